/*
 * Checks the two ways settings reach the trainer: command-line arguments and the params map of an
 * XML file. The option tests pass an argument list to the parser, which returns an empty string on
 * success or a message on refusal, and then inspect the settings object it filled. The file tests
 * write parameter maps into a temporary folder, load them into fresh objects and compare values,
 * or expect a false return or a raised error. Small text helpers build a valid map and change one
 * piece of it at a time, so a refusal points to that piece.
 */
#include <gtest/gtest.h>

#include "stagesmith_cli.hpp"
#include "stagesmith_test_util.hpp"

using namespace sstest;

namespace {

// The list is taken by value so that the program name can be put in front, as in a real argv,
// without changing the caller's copy. The result is the parser's message, empty when all went
// well.
std::string parse(std::vector<const char*> args, StagesmithSettings& s) {
    args.insert(args.begin(), "stagesmith");
    return parseStagesmithArgs((int)args.size(), args.data(), s);
}

// The cast is unchecked, so it relies on entry 0 of featureParams being the Haar object, whichever
// feature type is selected.
const GxHaarFeatureParams& haar(const StagesmithSettings& s) {
    return static_cast<const GxHaarFeatureParams&>(*s.featureParams[0]);
}

} // namespace

// Each text is turned into a number: LBP gives 1, RAB gives 1 and ALL gives 2.
TEST(Options, TypesAndModesAreTakenExactlyAndConsumeTheirValue) {
    StagesmithSettings s;
    EXPECT_EQ(parse({"-featureType", "LBP", "-bt", "RAB", "-mode", "ALL", "-data", "d/"}, s), "");
    EXPECT_EQ(s.cascadeParams.featureType, 1);
    EXPECT_EQ(s.stageParams.boost_type, 1);
    EXPECT_EQ(haar(s).mode, 2); // asked whatever the feature type
    EXPECT_EQ(s.cascadeDirName, "d/");
}

// Option names are case-sensitive, so -numpos is not -numPos and the count keeps its default of
// 2000. If only the name were skipped, "5" would be taken as the next unknown name and would
// swallow -data, leaving the folder unset.
TEST(Options, UnknownArgumentIsSkippedWithTheArgumentAfterIt) {
    StagesmithSettings s;
    EXPECT_EQ(parse({"-numpos", "5", "-data", "d/"}, s), "");
    EXPECT_EQ(s.numPos, 2000);
    EXPECT_EQ(s.cascadeDirName, "d/");
}

TEST(Options, NumbersReachTheirObjects) {
    StagesmithSettings s;
    EXPECT_EQ(parse({"-maxFalseAlarmRate", "0.4", "-numPos", "7", "-numNeg", "9", "-w", "12", "-h",
                     "10", "-maxDepth", "2", "-maxWeakCount", "5", "-baseFormatSave"},
                    s),
              "");
    EXPECT_FLOAT_EQ(s.stageParams.maxFalseAlarm, 0.4f);
    // No option sets the trim rate here, so this also shows that the default survives parsing.
    EXPECT_DOUBLE_EQ(s.stageParams.weight_trim_rate, 0.95);
    EXPECT_EQ(s.numPos, 7);
    EXPECT_EQ(s.numNeg, 9);
    EXPECT_EQ(s.cascadeParams.winSize.width, 12);
    EXPECT_EQ(s.cascadeParams.winSize.height, 10);
    EXPECT_EQ(s.stageParams.max_depth, 2);
    EXPECT_EQ(s.stageParams.weak_count, 5);
    EXPECT_TRUE(s.baseFormatSave);
    // The nearest float to 0.4 is about 0.400000006, so the printed text must be rounded to the
    // short form the user typed.
    CoutCapture out;
    s.stageParams.printValues();
    EXPECT_NE(out.text().find("maxFalseAlarmRate: 0.4\n"), std::string::npos);
    EXPECT_NE(out.text().find("weightTrimRate: 0.95\n"), std::string::npos);
}

// Each row holds arguments with one value or combination that must be refused, and a fragment that
// ties the message to the right option. The rows reach past both ends of a range, as with
// -maxDepth 0 and 40, and the last one ends the list where a value is due.
TEST(Options, ValuesThatCannotWorkAreRefused) {
    struct Case {
        std::vector<const char*> args;
        const char* expected; // part of the message
    } cases[] = {
        {{"-w", "0"}, "-w and -h"},
        {{"-h", "0"}, "-w and -h"},
        {{"-minHitRate", "0"}, "-minHitRate"},
        {{"-minHitRate", "1.5"}, "-minHitRate"},
        {{"-maxDepth", "0"}, "-maxDepth"},
        {{"-maxDepth", "40"}, "-maxDepth"},
        {{"-bt", "XYZ"}, "boost type"},
        {{"-mode", "EDGES"}, "-mode"},
        {{"-stageType", "CASCADE"}, "-stageType"},
        {{"-featureType", "lbp"}, "-featureType"},
        {{"-featureType", "LBP", "-baseFormatSave"}, "Haar-like features only"},
        {{"-data"}, "needs a value"},
    };
    for (const Case& c : cases) {
        // Fresh settings for each row keep one row's accepted values from influencing the next.
        StagesmithSettings s;
        std::string msg = parse(c.args, s);
        EXPECT_NE(msg.find(c.expected), std::string::npos) << c.args[0] << ": " << msg;
    }
    StagesmithSettings s;
    EXPECT_EQ(parse({"-featureType", "lbp"}, s).empty(), false);
    EXPECT_EQ(s.cascadeParams.featureType, 0); // unchanged
    // A hit rate of exactly 1 is accepted while 0 and 1.5 are refused, so the range leaves out 0
    // and includes 1. The same settings object is still usable after the refusal above.
    EXPECT_EQ(parse({"-minHitRate", "1"}, s), "");
}

// The exit code is 1 for refused values and for sources that cannot be opened, but 0 when no
// arguments are given and the usage text is printed.
TEST(Options, ProgramRefusesBadValuesBeforeTrainingAndPrintsUsageWithoutArguments) {
    const char* bad[] = {"stagesmith", "-data", "x", "-vec", "v", "-bg", "b", "-w", "0"};
    // The count must match the array, program name included: here 9 entries, and 7 in the next
    // one.
    EXPECT_EQ(runStagesmith(9, bad), 1);
    // sources that cannot be opened fail the job
    const char* missing[] = {"stagesmith",       "-data", "/nonexistent",    "-vec",
                             "/nonexistent.vec", "-bg",   "/nonexistent.txt"};
    {
        // The inner block ends this capture before the usage capture starts, so the error text
        // cannot mix with the text compared in full below.
        CoutCapture quiet;
        EXPECT_EQ(runStagesmith(7, missing), 1);
        EXPECT_NE(quiet.text().find("Image reader can not be created from -vec "),
                  std::string::npos);
    }
    const char* none[] = {"stagesmith"};
    CoutCapture out;
    EXPECT_EQ(runStagesmith(1, none), 0);
    // The comparison covers the whole output, so a changed default, option or space in the usage
    // text must be repeated here.
    const std::string expected =
        "Usage: stagesmith\n"
        "  -data <cascade_dir_name>\n"
        "  -vec <vec_file_name>\n"
        "  -bg <background_file_name>\n"
        "  [-numPos <number_of_positive_samples = 2000>]\n"
        "  [-numNeg <number_of_negative_samples = 1000>]\n"
        "  [-numStages <number_of_stages = 20>]\n"
        "  [-precalcValBufSize <precalculated_vals_buffer_size_in_Mb = 256>]\n"
        "  [-precalcIdxBufSize <precalculated_idxs_buffer_size_in_Mb = 256>]\n"
        "  [-baseFormatSave]\n"
        "--cascadeParams--\n"
        "  [-stageType <BOOST(default)>]\n"
        "  [-featureType <{HAAR(default), LBP}>]\n"
        "  [-w <sampleWidth = 24>]\n"
        "  [-h <sampleHeight = 24>]\n"
        "--boostParams--\n"
        "  [-bt <{DAB, RAB, LB, GAB(default)}>]\n"
        "  [-minHitRate <min_hit_rate> = 0.995>]\n"
        "  [-maxFalseAlarmRate <max_false_alarm_rate = 0.5>]\n"
        "  [-weightTrimRate <weight_trim_rate = 0.95>]\n"
        "  [-maxDepth <max_depth_of_weak_tree = 1>]\n"
        "  [-maxWeakCount <max_weak_tree_count = 100>]\n"
        "--haarFeatureParams--\n"
        "  [-mode <BASIC(default) | CORE | ALL\n"
        "--lbpFeatureParams--\n";
    EXPECT_EQ(out.text(), expected);
}

// ---- params maps -----------------------------------------------------------------------------

namespace {

// Writes a params map with the given stage entries (key, value text) over the defaults.
std::string paramsXml(const std::string& stageEntries, const std::string& featureEntries) {
    // Stage and feature values sit in sub-maps of their own, while the types and the window size
    // lie directly in params. Other tests search for the exact texts <width>20 and <height>24, so
    // those must change together with this string.
    return "<?xml version=\"1.0\"?>\n<gralix_storage>\n<params>\n"
           "<stageType>BOOST</stageType><featureType>HAAR</featureType>"
           "<height>24</height><width>20</width>\n<stageParams>" +
           stageEntries + "</stageParams>\n<featureParams>" + featureEntries +
           "</featureParams>\n</params>\n</gralix_storage>\n";
}

// All six values are in range, so a case that swaps one of them fails because of that one alone.
const char* goodStage = "<boostType>GAB</boostType><minHitRate>0.995</minHitRate>"
                        "<maxFalseAlarm>0.5</maxFalseAlarm><weightTrimRate>0.95</weightTrimRate>"
                        "<maxDepth>1</maxDepth><maxWeakCount>100</maxWeakCount>";

// Changes the first match only. If the searched text is absent, find gives npos and replace throws
// std::out_of_range, so an outdated pattern stops the test instead of quietly leaving the map
// intact.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
}

} // namespace

// The values set here differ from the defaults, so a loader that ignored the file would be
// noticed. Storing and loading must use the same nesting: cascade values at the top, stage and
// feature values in their sub-maps.
TEST(ParamsFile, StoreThenLoadGivesTheSameValues) {
    TempDir dir;
    GxCascadeParams cp;
    cp.featureType = 1;
    cp.winSize = gx::Size(18, 12);
    GxCascadeBoostParams sp;
    sp.parseOption("-bt", "LB");
    sp.parseOption("-minHitRate", "0.99");
    sp.parseOption("-maxDepth", "3");
    GxHaarFeatureParams hp(GxHaarFeatureParams::CORE);
    {
        // The writer has to go out of scope, and so finish the file, before the reader opens the
        // same path.
        gx::FileStorage fs(dir / "p.xml", gx::FileStorage::WRITE);
        fs << "p"
           << "{";
        cp.storeParams(fs);
        fs << "stageParams"
           << "{";
        sp.storeParams(fs);
        fs << "}"
           << "featureParams"
           << "{";
        hp.storeParams(fs);
        fs << "}"
           << "}";
    }
    gx::FileStorage fs(dir / "p.xml", gx::FileStorage::READ);
    gx::FileNode top = fs.getFirstTopLevelNode();
    GxCascadeParams cp2;
    GxCascadeBoostParams sp2;
    GxHaarFeatureParams hp2;
    ASSERT_TRUE(cp2.loadParams(top));
    ASSERT_TRUE(sp2.loadParams(top["stageParams"]));
    ASSERT_TRUE(hp2.loadParams(top["featureParams"]));
    EXPECT_EQ(cp2.featureType, 1);
    EXPECT_EQ(cp2.winSize.width, 18);
    EXPECT_EQ(cp2.winSize.height, 12);
    EXPECT_EQ(sp2.boost_type, 2);
    // This is exact equality on a float, so the stored text must carry enough digits to bring back
    // the same bits.
    EXPECT_EQ(sp2.minHitRate, 0.99f);
    EXPECT_EQ(sp2.max_depth, 3);
    EXPECT_EQ(sp2.weight_trim_rate, sp.weight_trim_rate);
    EXPECT_EQ(hp2.mode, 1);
    EXPECT_FALSE(GxFeatureParams().loadParams(gx::FileNode()));
}

// The loaders refuse in two ways: the boost parameters raise an error, while the cascade and
// feature parameters return false. A missing boost type gives the same message as an unknown one.
TEST(ParamsFile, BadRowsAreRefused) {
    TempDir dir;
    struct Case {
        std::string stage;
        const char* error; // message of the raised error, or "" for a false load
    } cases[] = {
        {replaced(goodStage, "0.995", "1.5"), "bad parameters range"},
        {replaced(goodStage, "<maxDepth>1", "<maxDepth>0"), "bad parameters range"},
        {replaced(goodStage, "<maxWeakCount>100", "<maxWeakCount>0"), "bad parameters range"},
        {replaced(goodStage, "GAB", "XAB"), "unsupported Boost type"},
        {replaced(goodStage, "<boostType>GAB</boostType>", ""), "unsupported Boost type"},
    };
    for (const Case& c : cases) {
        writeFile(dir / "params.xml", paramsXml(c.stage, "<maxCatCount>0</maxCatCount>"));
        gx::FileStorage fs(dir / "params.xml", gx::FileStorage::READ);
        GxCascadeBoostParams sp;
        try {
            sp.loadParams(fs.getFirstTopLevelNode()["stageParams"]);
            // Reached if loadParams returns at all, true or false, since these rows must raise.
            ADD_FAILURE() << c.error;
        } catch (const gx::Exception& e) {
            EXPECT_EQ(e.code, GX_ERR_BAD_ARG);
            EXPECT_EQ(e.err, c.error);
        }
    }
    // wrong texts make the cascade and feature parameters fail
    for (const auto& edit :
         {std::make_pair("HAAR", "haar"), std::make_pair("BOOST", "TREE"),
          std::make_pair("<width>20", "<width>0"), std::make_pair("<width>20", "<width>abc"),
          std::make_pair("<height>24", "<height>5000")}) {
        // Each edit touches a value that the cascade parameters read: type texts in the wrong case
        // or of another kind, a zero or non-numeric width, and a height above the limit.
        writeFile(dir / "params.xml", replaced(paramsXml(goodStage, ""), edit.first, edit.second));
        gx::FileStorage fs(dir / "params.xml", gx::FileStorage::READ);
        EXPECT_FALSE(GxCascadeParams().loadParams(fs.getFirstTopLevelNode())) << edit.second;
    }
    writeFile(dir / "params.xml",
              paramsXml(goodStage, "<maxCatCount>0</maxCatCount><mode>EDGES</mode>"));
    gx::FileStorage fs(dir / "params.xml", gx::FileStorage::READ);
    EXPECT_FALSE(GxHaarFeatureParams().loadParams(fs.getFirstTopLevelNode()["featureParams"]));
    // a category count other than the feature type's own, or not a number
    for (const char* cats : {"<maxCatCount>300</maxCatCount>", "<maxCatCount>x</maxCatCount>"}) {
        writeFile(dir / "params.xml", paramsXml(goodStage, cats));
        gx::FileStorage lbp(dir / "params.xml", gx::FileStorage::READ);
        EXPECT_FALSE(GxLBPFeatureParams().loadParams(lbp.getFirstTopLevelNode()["featureParams"]))
            << cats;
    }
    writeFile(dir / "params.xml",
              paramsXml(replaced(goodStage, "<maxDepth>1", "<maxDepth>deep"), ""));
    // A depth that is not a number raises an error, as an out-of-range depth does, rather than
    // falling back to a default.
    gx::FileStorage deep(dir / "params.xml", gx::FileStorage::READ);
    EXPECT_THROW(GxCascadeBoostParams().loadParams(deep.getFirstTopLevelNode()["stageParams"]),
                 gx::Exception);
}

// The value -1 matches no mode and no boost type, so there is no text to write. Storing and
// printing must both raise, as a file without a usable name could not be loaded again.
TEST(ParamsFile, TextlessValuesAreNotStored) {
    TempDir dir;
    gx::FileStorage fs(dir / "p.xml", gx::FileStorage::WRITE);
    fs << "p"
       << "{";
    GxHaarFeatureParams hp(-1);
    GxCascadeBoostParams sp;
    sp.boost_type = -1;
    EXPECT_THROW(hp.storeParams(fs), gx::Exception);
    EXPECT_THROW(sp.storeParams(fs), gx::Exception);
    EXPECT_THROW(sp.printValues(), gx::Exception);
}
