// stagesmith under bad input: sources that do not fill the training set, output folders it
// cannot write, damaged params.xml files and unknown options; no empty cascade is left.
#include <gtest/gtest.h>

#include <random>

#include "cascadeclassifier.hpp"
#include "stagesmith_test_util.hpp"

using namespace sstest;

namespace {

struct StagesmithFault {
    std::string args;
    int code;
    std::string fragment;
    std::vector<std::string> absent;
};

// The rows run in sequence over one shared folder, so a cascade or params file left in out by one
// row would also fail the later rows that list it.
TEST(StagesmithFaults, Table) {
    TempDir dir;
    writeTrainingData(dir.path, 12, 12, 60, 3, 15);
    const std::string d = dir.path + "/";
    // A 12 x 12 sample has 144 pixels, so the 100 bytes kept after the 12-byte header cannot hold
    // even one.
    writeFile(d + "cut.vec", readFile(d + "pos.vec").substr(0, 12 + 100)); // inside record 0
    // These give two lists whose only entry is unusable: one names a file that is not there, the
    // other a file that is no image. A further row passes the bg folder itself as the list.
    writeFile(d + "bg/missing.txt", "nothere.png\n");
    writeFile(d + "bg/junk.png", "not an image");
    writeFile(d + "bg/junk.txt", "junk.png\n");
    writeFile(d + "afile", "x");
    (void)!system(("mkdir -p '" + d + "out' '" + d + "damaged'").c_str());
    // The height is the damaged value. The text is kept in a variable so that the file can be
    // compared with it after the runs.
    const std::string params = "<?xml version=\"1.0\"?>\n<gralix_storage>\n<params>\n"
                               "<stageType>BOOST</stageType><featureType>HAAR</featureType>"
                               "<height>abc</height><width>12</width>\n"
                               "</params>\n</gralix_storage>\n";
    writeFile(d + "damaged/params.xml", params);
    // The closing space lets a row append options. A repeated option overrides the earlier one:
    // the row adding -w 200 -h 200 is expected to report the feature count of a 200 x 200 window,
    // not of 12 x 12.
    auto run = [&](const std::string& data, const std::string& vec, const std::string& bg) {
        return "-data '" + d + data + "' -vec '" + d + vec + "' -bg '" + d + bg +
               "' -numPos 40 -numNeg 40 -numStages 2 -w 12 -h 12 -maxWeakCount 4 ";
    };
    const std::string out = d + "out/";
    // The first four rows fail while samples are gathered, the next three at the output folder or
    // its params file. The last one asks for no stages and must succeed, because an unknown option
    // is reported but does not stop the run.
    const StagesmithFault cases[] = {
        {run("out", "cut.vec", "bg/bg.txt"),
         1,
         "cut.vec ends before its first sample",
         {out + "cascade.xml", out + "params.xml"}},
        {run("out", "pos.vec", "bg/missing.txt"),
         1,
         "do not fill the training set",
         {out + "cascade.xml", out + "params.xml"}},
        {run("out", "pos.vec", "bg/junk.txt"),
         1,
         "do not fill the training set",
         {out + "cascade.xml", out + "params.xml"}},
        {run("out", "pos.vec", "bg"),
         1,
         "do not fill the training set",
         {out + "cascade.xml", out + "params.xml"}},
        {run("afile", "pos.vec", "bg/bg.txt"), 1, "is not a writable folder", {d + "afile/*"}},
        {run("nofolder", "pos.vec", "bg/bg.txt"), 1, "is not a writable folder", {d + "nofolder"}},
        {run("damaged", "pos.vec", "bg/bg.txt"),
         1,
         "The parameters file " + d + "damaged/params.xml is damaged",
         {d + "damaged/cascade.xml", d + "damaged/stage0.xml"}},
        // sizes refused before anything is allocated, with what they would need (768646600:
        // 2 x 10000 x 20100 two-rectangle edges, 2 x 6633 x 20100 three-rectangle lines and
        // 10000 x 10000 four-squares)
        {run("out", "pos.vec", "bg/bg.txt") + "-w 200 -h 200",
         1,
         "-numNeg 40 needs 86.9 GB (80 samples of 323.2 kB, 768646600 features of 112 B",
         {out + "cascade.xml", out + "params.xml"}},
        {run("out", "pos.vec", "bg/bg.txt") + "-numPos 2000000000",
         1,
         "A 12 x 12 window with -numPos 2000000000 and -numNeg 40 needs",
         {out + "cascade.xml", out + "params.xml"}},
        {run("out", "pos.vec", "bg/bg.txt") + "-numStages 0 -numpos 5",
         0,
         "unknown option -numpos",
         {}},
    };
    for (const StagesmithFault& c : cases) {
        ToolRun r = stagesmith(dir, c.args);
        // Both streams are joined, so a row does not depend on which of them carries the message.
        const std::string text = r.out + r.err;
        EXPECT_EQ(r.rc, c.code) << c.args << "\n" << text;
        EXPECT_NE(text.find(c.fragment), std::string::npos) << c.args << "\n" << text;
        for (const std::string& f : c.absent) {
            const bool any = f.back() == '*';
            const std::string path = any ? f.substr(0, f.size() - 2) : f;
            EXPECT_TRUE(any ? readFile(path).size() == 1 : !std::ifstream(path)) << f;
        }
    }
    EXPECT_EQ(readFile(d + "damaged/params.xml"), params); // refused, not overwritten
}

// Seeded mutations of valid params.xml files through the readers of its three maps: every
// file is refused or gives values inside their ranges (run under the sanitizer build, this
// is the params.xml fuzz target).
TEST(StagesmithFaults, ParamsReadersOverMutatedFiles) {
    TempDir dir;
    // One seed per feature type, since the category count has to agree with it: 0 for HAAR and 256
    // for LBP. Even rounds use the first and odd rounds the second, 300 each.
    const std::string seeds[] = {
        "<?xml version=\"1.0\"?>\n<gralix_storage>\n<params>\n<stageType>BOOST</stageType>"
        "<featureType>HAAR</featureType><height>24</height><width>20</width>\n<stageParams>"
        "<boostType>GAB</boostType><minHitRate>0.995</minHitRate><maxFalseAlarm>0.5"
        "</maxFalseAlarm><weightTrimRate>0.95</weightTrimRate><maxDepth>1</maxDepth>"
        "<maxWeakCount>100</maxWeakCount></stageParams>\n<featureParams><maxCatCount>0"
        "</maxCatCount><mode>BASIC</mode></featureParams>\n</params>\n</gralix_storage>\n",
        "<?xml version=\"1.0\"?>\n<gralix_storage>\n<params>\n<stageType>BOOST</stageType>"
        "<featureType>LBP</featureType><height>12</height><width>12</width>\n<stageParams>"
        "<boostType>DAB</boostType><minHitRate>0.99</minHitRate><maxFalseAlarm>0.4"
        "</maxFalseAlarm><weightTrimRate>0.9</weightTrimRate><maxDepth>2</maxDepth>"
        "<maxWeakCount>10</maxWeakCount></stageParams>\n<featureParams><maxCatCount>256"
        "</maxCatCount></featureParams>\n</params>\n</gralix_storage>\n"};
    // Digits, signs, the exponent letter and markup characters let an edit damage either a number
    // or the structure around it.
    const char alphabet[] = "0123456789-.e<>/x ";
    // The standard fixes this generator's output for a given seed, and plain remainders are used
    // instead of library distributions, so a failing round can be repeated elsewhere.
    std::mt19937 rng(15);
    const std::string path = dir / "params.xml";
    int accepted = 0;
    for (int round = 0; round < 600; round++) {
        std::string text = seeds[round % 2];
        // One to three edits per round; about one in four deletes up to 6 characters and the
        // others overwrite one. At most 18 characters go, so the text never becomes empty and the
        // remainder by its size stays defined.
        for (int e = 1 + (int)(rng() % 3); e > 0; e--) {
            size_t at = rng() % text.size();
            if (rng() % 4 == 0)
                text.erase(at, 1 + rng() % 6);
            else
                text[at] = alphabet[rng() % (sizeof(alphabet) - 1)];
        }
        writeFile(path, text);
        try {
            gx::FileStorage fs(path, gx::FileStorage::READ);
            if (!fs.isOpened()) continue;
            gx::FileNode top = fs.getFirstTopLevelNode();
            GxCascadeParams cp;
            GxCascadeBoostParams sp;
            // The order matters: top must be a map before its entries are looked up, and cp must
            // have loaded before its feature type selects the parameter object below. A false load
            // counts as a refusal, just like the exception caught at the end.
            if (!top.isMap() || !cp.loadParams(top) || !sp.loadParams(top["stageParams"])) continue;
            gx::RefPtr<GxFeatureParams> fp = GxFeatureParams::createFeatureParams(cp.featureType);
            if (!fp->loadParams(top["featureParams"])) continue;
            accepted++;
            EXPECT_EQ(cp.rangeError(), "") << text;
            EXPECT_EQ(sp.rangeError(), "") << text;
            // An edit may have changed the category count, so an accepted file must still pair it
            // with the feature type that was read.
            EXPECT_EQ(fp->maxCatCount, cp.featureType == GxFeatureParams::LBP ? 256 : 0) << text;
        } catch (const gx::Exception&) {
        }
    }
    // Without this check the test would also pass if the loaders refused every file and the range
    // checks never ran.
    EXPECT_GT(accepted, 0); // the mutations leave some files whole
}

} // namespace
