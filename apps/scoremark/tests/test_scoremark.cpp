// scoremark: object entries, detection matching, the ROC histogram and the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "framio/framio.h"
#include "gycore/array.h"

#include "gxscoremark.h"

namespace {

TEST(Scoremark, ObjectEntriesAndMatching) {
    ObjectEntry e = igxObjectEntry(GxRect(10, 20, 30, 40), 3);
    // The centre is the corner plus half a side, so 10 + 15 = 25 and 20 + 20 = 40. The size is the
    // root mean square of the sides: (900 + 1600) / 2 = 1250 under the root.
    EXPECT_FLOAT_EQ(e.centreX, 25.0f);
    EXPECT_FLOAT_EQ(e.centreY, 40.0f);
    EXPECT_FLOAT_EQ(e.size, std::sqrt(1250.0f));
    EXPECT_EQ(e.neighbours, 3);

    // One detection between two close marks matches both.
    std::vector<ObjectEntry> marks = {igxObjectEntry(GxRect(0, 0, 40, 40), 0),
                                      igxObjectEntry(GxRect(6, 0, 40, 40), 0)};
    // The marks are centred at (20, 20) and (26, 20) and the detection at (23, 20), so it lies 3
    // pixels from both and has their size. Matching must not stop at the first mark that fits.
    EXPECT_TRUE(igxMatchDetection(igxObjectEntry(GxRect(3, 0, 40, 40), 5), marks, 0.3f, 1.5f));
    EXPECT_EQ(marks[0].found + marks[1].found, 2);
    // Two detections on one object: the larger neighbour count stays.
    EXPECT_TRUE(igxMatchDetection(igxObjectEntry(GxRect(1, 1, 40, 40), 2), marks, 0.3f, 1.5f));
    // The second detection matches with a count of 2, which must not lower the 5 that the first
    // one left.
    EXPECT_EQ(marks[0].neighbours, 5);
    // Too small, too big, too far.
    for (GxRect r : {GxRect(10, 10, 20, 20), GxRect(0, 0, 80, 80), GxRect(30, 30, 40, 40)})
        EXPECT_FALSE(igxMatchDetection(igxObjectEntry(r, 1), marks, 0.3f, 1.5f));
}

TEST(Scoremark, RocHistogram) {
    GxRocHistogram roc(3);
    // With three bins the 7 goes into bin 2, giving 1, 2, 2 before accumulation. Summing from the
    // top then gives 2, 2 + 2 = 4 and 4 + 1 = 5.
    for (int n : {0, 1, 1, 2, 7}) roc.addHit(n);
    roc.addFalseAlarm(9);
    roc.accumulate();
    EXPECT_EQ(roc.hits, (std::vector<int>{5, 4, 2}));
    EXPECT_EQ(roc.falseAlarms, (std::vector<int>{1, 1, 1}));
    // A single bin takes every count, so accumulation has no higher bin to add and must leave it
    // unchanged.
    GxRocHistogram one(1);
    one.addHit(4);
    one.addFalseAlarm(0);
    one.accumulate();
    EXPECT_EQ(one.hits[0], 1);
}

TEST(Scoremark, CommandLineAndFailures) {
    GxScoremarkSettings s;
    std::string error;
    const char* bad_rs[] = {"scoremark", "-data", "d", "-rs", "0"};
    // A histogram needs at least one bin, because GxRocHistogram::bin returns 0 even for an empty
    // one.
    EXPECT_FALSE(igxParseScoremarkArgs(5, bad_rs, &s, &error));
    const char* last[] = {"scoremark", "-info"};
    GxScoremarkSettings t;
    error.clear();
    // The option is the last argument, so there is no value after it to read.
    EXPECT_FALSE(igxParseScoremarkArgs(2, last, &t, &error));

    const char* usage[] = {"scoremark"};
    testing::internal::CaptureStdout();
    // Without arguments the program prints its usage and counts that as success. The searches
    // below pin the defaults as they are printed, the float with six decimals.
    EXPECT_EQ(igxScoremarkMain(1, usage), 0);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("[-maxPosDiff <max_position_difference = 0.300000>]"), std::string::npos);
    EXPECT_NE(text.find("[-rs <roc_size = 40>]"), std::string::npos);

    const char* missing[] = {"scoremark", "-data", "/nonexistent/cascade", "-info", "x"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(igxScoremarkMain(5, missing), 1);
    // The whole of stdout is compared, so any extra line printed there before the failure breaks
    // this test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unable to load classifier from /nonexistent/cascade\n");
}

} // namespace

namespace {

// A temporary folder, removed with its files.
struct Folder {
    std::string path;
    Folder() {
        char tmpl[] = "/tmp/scoremarkXXXXXX";
        // mkdtemp replaces the X characters in place, which is why the template is a writable
        // array and not a pointer to a literal.
        path = mkdtemp(tmpl);
    }
    ~Folder() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
    void write(const std::string& name, const std::string& text) const {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the tool opens the file.
        std::ofstream(path + "/" + name) << text;
    }
};

struct ToolRun {
    int rc;
    std::string out, err;
};

// Takes the arguments without the program name, which is inserted in front as argv[0]. Both
// streams are captured around the call, so a test can tell results on stdout from reasons on
// stderr.
ToolRun scoremark(std::vector<const char*> args) {
    args.insert(args.begin(), "scoremark");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ToolRun r;
    r.rc = igxScoremarkMain((int)args.size(), args.data());
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(Scoremark, LoadFailuresTellWhy) {
    Folder f;
    const std::string empty = f.path + "/empty";
    mkdir(empty.c_str(), 0700);
    // A sound cascade in stagesmith's own layout: one stump.
    f.write("cascade.xml",
            "<?xml version=\"1.0\"?>\n<gralix_storage>\n<cascade>\n<stageType>BOOST</stageType>"
            "<featureType>HAAR</featureType><height>12</height><width>12</width>"
            "<featureParams><maxCatCount>0</maxCatCount></featureParams><stageNum>1</stageNum>"
            "<stages><_><maxWeakCount>1</maxWeakCount><stageThreshold>0.</stageThreshold>"
            "<weakClassifiers><_><internalNodes>0 -1 0 0.1</internalNodes>"
            "<leafValues>1. -1.</leafValues></_></weakClassifiers></_></stages>"
            "<features><_><rects><_>0 0 12 12 -1.</_><_>6 0 6 12 2.</_></rects>"
            "<tilted>0</tilted></_></features></cascade>\n</gralix_storage>\n");
    const std::string trainer = f.path + "/cascade.xml";
    struct Case {
        std::string cascade;
        const char* reason;
    } cases[] = {
        {trainer, "-baseFormatSave"},
        {empty, "no sound cascade"},
        {f.path + "/none", "no such file"},
    };
    // The line on stdout is the same for each case; what differs is the reason on stderr. The
    // collection name "x" is a dummy, as the run is expected to end at the cascade.
    for (const Case& k : cases) {
        ToolRun r = scoremark({"-data", k.cascade.c_str(), "-info", "x", "-w", "12", "-h", "12"});
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.out, "Unable to load classifier from " + k.cascade + "\n");
        EXPECT_NE(r.err.find(k.reason), std::string::npos) << r.err;
    }
}

// A collection entry with no object is scored: every detection on it is a false alarm, and
// the entries after it are read too.
TEST(Scoremark, EntriesWithoutObjectsAreScored) {
    Folder f;
    const std::string cascade = f.path + "/cascade";
    mkdir(cascade.c_str(), 0700);
    // The cascade is a folder with one numbered subfolder per stage, here just stage 0.
    mkdir((cascade + "/0").c_str(), 0700);
    // Accepts every window.
    std::ofstream(cascade + "/0/AdaBoostCARTHaarClassifier.txt")
        << "1\n1\n2\n0 0 12 12 0 -1\n6 0 6 12 0 2\nhaar_x2\n0 0 -1\n1 1\n0\n";
    GxMat* img = gxCreateMat(36, 36, GX_8UC1);
    gxSet(img, GxScalar(90));
    for (const char* name : {"a.png", "empty.png", "b.png"})
        ASSERT_TRUE(gxSaveImage((f.path + "/" + name).c_str(), img));
    gxReleaseMat(&img);
    // The entry with count 0 stands between two ordinary ones, so a reader that takes 0 for the
    // end of the list would lose b.png.
    f.write("info.txt", "a.png 1 0 0 36 36\nempty.png 0\nb.png 1 0 0 36 36\n");
    const std::string info = f.path + "/info.txt";
    ToolRun r =
        scoremark({"-data", cascade.c_str(), "-info", info.c_str(), "-w", "12", "-h", "12"});
    ASSERT_EQ(r.rc, 0) << r.err;
    int hits = -1, missed = -1, falseAlarms = -1;
    const size_t row = r.out.find("empty.png|");
    ASSERT_NE(row, std::string::npos) << r.out;
    // Scanning starts at the name inside the row, and %d skips the blanks that pad the columns.
    ASSERT_EQ(sscanf(r.out.c_str() + row, "empty.png|%d|%d|%d|", &hits, &missed, &falseAlarms), 3);
    EXPECT_EQ(hits, 0);
    EXPECT_EQ(missed, 0);
    // Windows of 12 x 12 fit into the 36 x 36 picture and the stump accepts them, so there are
    // detections but no mark to match.
    EXPECT_GT(falseAlarms, 0);
    EXPECT_NE(r.out.find("b.png|"), std::string::npos) << r.out;
    EXPECT_TRUE(std::ifstream(f.path + "/det-empty.png").good());
}

} // namespace
