// rectsmith under bad input: refused options, output folders that cannot be written, damaged
// stage files, backgrounds that run out or give no image.
#include <gtest/gtest.h>

#include "rectsmith_testdata.h"

namespace {

// One run and what it must leave behind. The paths in absent and present are looked up after the
// run and may hold a wildcard, as in afile/0*.
struct RectsmithFault {
    std::string args; // after -vec and the small training settings
    int code;
    std::string fragment;
    std::vector<std::string> absent, present;
    std::string never = ""; // a text the run must not print
};

// The rows share one folder and run in order. Those that demand that c1 does not exist stand
// before the row that passes c1 with usable options, so a new refusal row for c1 belongs above
// that one.
TEST(RectsmithFaults, Table) {
    TempDir dir;
    const std::string d = dir.path() + "/";
    writeTrainingData(dir, 20, 20, 60, false, 3, 77);
    // An ordinary file, used where a cascade folder is wanted, so neither it nor anything below it
    // can become a folder.
    writeText(d + "afile", "x");
    // backgrounds of exactly one window each: the same three windows on every pass
    std::string tiny;
    // The fixed seed makes the images, and with them the outcome, the same on every run.
    Lcg r{5};
    for (int i = 0; i < 3; i++) {
        writePgm(d + "t" + std::to_string(i) + ".pgm", backgroundImage(r, 20, 20));
        tiny += "t" + std::to_string(i) + ".pgm\n";
    }
    writeText(d + "tiny.txt", tiny);
    writeText(d + "nobg.txt", "missing.png\n");
    (void)!system(("mkdir -p '" + d + "trunc/0'").c_str());
    // This stage file breaks off after its first rectangle line, which makes it incomplete.
    writeText(d + "trunc/0/AdaBoostCARTHaarClassifier.txt", "1\n1\n2\n0 0 2 1 0 -1\n");
    const std::string train = " -vec '" + d + "pos.vec" + "' -npos 60 -nneg 60 -w 20 -h 20 -mem 0 ";
    const std::string bg = " -bg '" + d + "bg.txt' ";
    // Exit code 0 also belongs to runs that only warn: an unknown option, an incomplete stage
    // file, or backgrounds that run out. In the last row three windows cannot supply 60 negatives,
    // and the run must not report this as the false-alarm goal being reached. The path ending in a
    // backslash has to give cas.xml, without the backslash.
    const RectsmithFault cases[] = {
        {"-data '" + d + "afile'" + bg + "-nstages 1",
         1,
         "Unable to write the cascade folder",
         {d + "afile.xml", d + "afile/0*"},
         {}},
        {"-data '" + d + "afile/sub'" + bg + "-nstages 1",
         1,
         "Unable to write the cascade folder",
         {d + "afile/sub.xml"},
         {}},
        {"-data '" + d + "cas\\'" + bg + "-nstages 1",
         0,
         "Cascade performance",
         {},
         {d + "cas.xml"}},
        {"-data '" + d + "c1'" + bg + "-minhitrate 2", 1, "-minhitrate", {d + "c1"}, {}},
        {"-data '" + d + "c1'" + bg + "-maxfalsealarm nan", 1, "-maxfalsealarm", {d + "c1"}, {}},
        {"-data '" + d + "c1'" + bg + "-weighttrimming -1", 1, "-weighttrimming", {d + "c1"}, {}},
        {"-data '" + d + "c1'" + bg + "-mem -5", 1, "-mem", {d + "c1"}, {}},
        {"-data '" + d + "c1'" + bg + "-mode EDGES", 1, "-mode", {d + "c1"}, {}},
        {"-data '" + d + "c1'" + bg + "-bt XAB", 1, "-bt", {d + "c1"}, {}},
        {"-data '" + d + "c1'" + bg + "-nstages 0 -numpos 5", 0, "unknown option -numpos", {}, {}},
        {"-data '" + d + "trunc'" + bg + "-nstages 0",
         0,
         "stage file " + d + "trunc/0/AdaBoostCARTHaarClassifier.txt is incomplete",
         {},
         {}},
        {"-data '" + d + "c2' -bg '" + d + "nobg.txt' -nstages 1",
         1,
         "Invalid background description file.",
         {d + "c2/0*", d + "c2.xml"},
         {}},
        {"-data '" + d + "c3' -bg '" + d + "tiny.txt' -nstages 3 -maxfalsealarm 0.5",
         0,
         "Background windows ran out",
         {},
         {d + "c3.xml"},
         "Required leaf false alarm rate achieved"},
    };
    for (const RectsmithFault& c : cases) {
        ToolRun run = rectsmith(dir, train + c.args);
        // Both streams are joined, so a row need not say which one carries its message.
        const std::string text = run.out + run.err;
        EXPECT_EQ(run.code, c.code) << c.args << "\n" << text;
        EXPECT_NE(text.find(c.fragment), std::string::npos) << c.args << "\n" << text;
        // An empty text is found in any string, so rows without a forbidden text have to skip this
        // check.
        if (!c.never.empty()) {
            EXPECT_EQ(text.find(c.never), std::string::npos) << c.args;
        }
        for (const std::string& f : c.absent) EXPECT_FALSE(pathPresent(f)) << f;
        for (const std::string& f : c.present) EXPECT_TRUE(pathPresent(f)) << f;
    }
}

} // namespace
