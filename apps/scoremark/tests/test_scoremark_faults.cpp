// scoremark under bad input: refused options and collections, empty results and names that
// point outside the collection's folder.
#include <gtest/gtest.h>

#include "file_limit.h"
#include "framio/framio.h"
#include "gxscoremark.h"
#include "haartest_util.h"

namespace {

// A one-stage cascade folder whose single stump accepts (or rejects) every window.
void writeCascade(const std::string& folder, bool acceptAll) {
    (void)!system(("mkdir -p '" + folder + "/0'").c_str());
    writeText(folder + "/0/AdaBoostCARTHaarClassifier.txt",
              std::string("1\n1\n2\n0 0 2 1 0 -1\n1 0 1 1 0 2\nhaar_x2\n0 0 -1\n") +
                  (acceptAll ? "1 1\n0\n" : "-1 -1\n0\n") + "\n-1\n-1\n");
}

TEST(ScoremarkFaults, Table) {
    TempDir dir;
    const std::string d = dir.path() + "/";
    writeCascade(d + "none", false);
    writeCascade(d + "all", true);
    (void)!system(("mkdir -p '" + d + "col' '" + d + "img'").c_str());
    TestImage picture(48, 48, [](int x, int y) { return (x * 5 + y * 3) % 256; });
    ASSERT_TRUE(gxSaveImage((d + "img/a.png").c_str(), &picture.mat));
    writeText(d + "col/sibling.txt", "../img/a.png 1 0 0 24 24\n");
    writeText(d + "col/missing.txt", "nothere.png 1 0 0 24 24\n");
    writeText(d + "col/garbage.txt", "\x01\x02 garbage here\n");
    const std::vector<std::string> none = {"-data", d + "none", "-w", "24", "-h", "24"};
    auto with = [&](std::vector<std::string> base, std::vector<std::string> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    const std::vector<ToolFault> cases = {
        {with(none, {"-info", d + "col"}), 1, "Unable to open collection file", {}},
        {with(none, {"-info", d + "col/garbage.txt"}), 1, "Damaged collection file", {}},
        {with(none, {"-info", d + "col/sibling.txt", "-sf", "1.0000001"}), 1, "-sf", {}},
        {with(none, {"-info", d + "col/sibling.txt", "-sf", "inf"}), 1, "-sf", {}},
        {with(none, {"-info", d + "col/sibling.txt", "-rs", "2000000000"}),
         1,
         "-rs must lie in 1 .. 100000, not 2000000000",
         {}},
        {with(none, {"-info", d + "col/sibling.txt", "-ni", "-numpos", "3"}),
         0,
         "unknown option -numpos",
         {}},
        // nothing marked was read: the ROC shares are 0, not the quotient 0 / 0
        {with(none, {"-info", d + "col/missing.txt", "-rs", "2"}),
         0,
         "\t0\t0\t0.000000\t0.000000",
         {}},
        // a name through ".." is read; its det- image stays inside the collection folder
        {with(none, {"-info", d + "col/sibling.txt"}),
         0,
         "|                    ../img/a.png|     0|     1|     0|",
         {d + "img/det-a.png", d + "col/det-../img/a.png"}},
    };
    checkToolFaults("scoremark", igxScoremarkMain, cases);
    EXPECT_TRUE(pathPresent(d + "col/det-.._img_a.png"));
}

// A detection image that cannot be written fails the run once the table is complete.
TEST(ScoremarkFaults, UnwrittenDetectionImageFailsTheRun) {
    TempDir dir;
    const std::string d = dir.path() + "/";
    writeCascade(d + "none", false);
    TestImage picture(48, 48, [](int x, int y) { return (x * 5 + y * 3) % 256; });
    ASSERT_TRUE(gxSaveImage((d + "a.png").c_str(), &picture.mat));
    ASSERT_TRUE(gxSaveImage((d + "b.png").c_str(), &picture.mat));
    writeText(d + "c.txt", "a.png 1 0 0 24 24\nb.png 1 0 0 24 24\n");
    (void)!system(("mkdir '" + d + "det-a.png'").c_str()); // not a file an image can go to
    const std::vector<ToolFault> cases = {
        {{"-data", d + "none", "-info", d + "c.txt"},
         1,
         "|                           Total|     0|     2|     0|",
         {}},
        {{"-data", d + "none", "-info", d + "c.txt"},
         1,
         "Unable to write image: " + d + "det-a.png is a folder\n",
         {}},
    };
    checkToolFaults("scoremark", igxScoremarkMain, cases);
    EXPECT_TRUE(pathPresent(d + "det-b.png"));

    // an image that outgrows what a file may hold keeps the earlier one
    const std::string earlier(50, 'e');
    writeText(d + "det-b.png", earlier);
    const std::string cascade = d + "none", info = d + "c.txt";
    const char* argv[] = {"scoremark", "-data", cascade.c_str(), "-info", info.c_str()};
    auto run = [&]() { return igxScoremarkMain(5, argv); };
    std::string text;
    EXPECT_EQ(runWithFileLimit(64, run, &text), 1);
    EXPECT_NE(text.find("Unable to write image: " + d + "det-b.png"), std::string::npos) << text;
    EXPECT_EQ(readText(d + "det-b.png"), earlier);
    EXPECT_FALSE(pathPresent(d + ".det-b-*"));
}

} // namespace
