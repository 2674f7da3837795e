// scoremark: object entries, detection matching, the ROC histogram and the command line.
#include <gtest/gtest.h>

#include <cmath>

#include "gxscoremark.h"

namespace {

TEST(Scoremark, ObjectEntriesAndMatching) {
    ObjectEntry e = igxObjectEntry(GxRect(10, 20, 30, 40), 3);
    EXPECT_FLOAT_EQ(e.centreX, 25.0f);
    EXPECT_FLOAT_EQ(e.centreY, 40.0f);
    EXPECT_FLOAT_EQ(e.size, std::sqrt(1250.0f));
    EXPECT_EQ(e.neighbours, 3);

    // One detection between two close marks matches both.
    std::vector<ObjectEntry> marks = {igxObjectEntry(GxRect(0, 0, 40, 40), 0),
                                      igxObjectEntry(GxRect(6, 0, 40, 40), 0)};
    EXPECT_TRUE(igxMatchDetection(igxObjectEntry(GxRect(3, 0, 40, 40), 5), marks, 0.3f, 1.5f));
    EXPECT_EQ(marks[0].found + marks[1].found, 2);
    // Two detections on one object: the larger neighbour count stays.
    EXPECT_TRUE(igxMatchDetection(igxObjectEntry(GxRect(1, 1, 40, 40), 2), marks, 0.3f, 1.5f));
    EXPECT_EQ(marks[0].neighbours, 5);
    // Too small, too big, too far.
    for (GxRect r : {GxRect(10, 10, 20, 20), GxRect(0, 0, 80, 80), GxRect(30, 30, 40, 40)})
        EXPECT_FALSE(igxMatchDetection(igxObjectEntry(r, 1), marks, 0.3f, 1.5f));
}

TEST(Scoremark, RocHistogram) {
    GxRocHistogram roc(3);
    for (int n : {0, 1, 1, 2, 7}) roc.addHit(n);
    roc.addFalseAlarm(9);
    roc.accumulate();
    EXPECT_EQ(roc.hits, (std::vector<int>{5, 4, 2}));
    EXPECT_EQ(roc.falseAlarms, (std::vector<int>{1, 1, 1}));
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
    EXPECT_FALSE(igxParseScoremarkArgs(5, bad_rs, &s, &error));
    const char* last[] = {"scoremark", "-info"};
    GxScoremarkSettings t;
    error.clear();
    EXPECT_FALSE(igxParseScoremarkArgs(2, last, &t, &error));

    const char* usage[] = {"scoremark"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(igxScoremarkMain(1, usage), 0);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("[-maxPosDiff <max_position_difference = 0.300000>]"), std::string::npos);
    EXPECT_NE(text.find("[-rs <roc_size = 40>]"), std::string::npos);

    const char* missing[] = {"scoremark", "-data", "/nonexistent/cascade", "-info", "x"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(igxScoremarkMain(5, missing), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unable to load classifier from /nonexistent/cascade\n");
}

} // namespace
