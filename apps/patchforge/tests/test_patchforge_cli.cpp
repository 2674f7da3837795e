// patchforge's command line: options, job rules, printed settings and failed jobs.
#include <gtest/gtest.h>

#include <climits>

#include "haartest_util.h"
#include "patchforge_cli.h"

namespace {
// Feeds option lists to the parser and checks the resulting settings, the job they select, the
// printed settings and the exit code of failed jobs. The helper puts a program name in front,
// because the options start at the second argument, and begins each call from default settings, so
// no case inherits values from another. A refused list marks the test as failed with the parser's
// error but still returns the settings.
GxPatchforgeSettings parse(std::vector<const char*> args) {
    args.insert(args.begin(), "patchforge");
    GxPatchforgeSettings s;
    std::string error;
    EXPECT_TRUE(igxParsePatchforgeArgs((int)args.size(), args.data(), &s, &error)) << error;
    return s;
}

TEST(Patchforge, OptionsAndJobRules) {
    // The scale after -show is optional: -w is not a number, so the scale keeps its default 4.0
    // and -w 20 is still read as an option.
    GxPatchforgeSettings s = parse({"-show", "-w", "20"});
    EXPECT_EQ(s.showsamples, 1);
    EXPECT_EQ(s.scale, 4.0);
    EXPECT_EQ(s.width, 20);
    EXPECT_EQ(parse({"-show", "2.5"}).scale, 2.5);
    EXPECT_EQ(parse({"-show", "0", "-h", "30"}).height, 30);
    // A scale of 0 leaves the default 4.0 in place.
    EXPECT_EQ(parse({"-show", "0"}).scale, 4.0);
    // Both options write the same field, so the later one wins; INT_MAX is the value later printed
    // as RANDOM.
    EXPECT_EQ(parse({"-randinv", "-inv"}).invert, 1);
    EXPECT_EQ(parse({"-inv", "-randinv"}).invert, INT_MAX);
    EXPECT_EQ(parse({"-num", "5", "stray", "-bgcolor", "7"}).bgcolor, 7);
    // Both ends of the 0 to 255 range must be accepted: 255 + 0 + 255 = 510, while the untouched
    // defaults would add up to 120.
    const GxPatchforgeSettings ends =
        parse({"-bgcolor", "255", "-bgthresh", "0", "-maxidev", "255"});
    EXPECT_EQ(ends.bgcolor + ends.bgthreshold + ends.maxintensitydev, 510);

    // An image with a vec name wins even when a background and an info name are also given; an
    // image with a background but no output name selects nothing.
    struct {
        std::vector<const char*> args;
        GxPatchforgeJob job;
    } const rules[] = {
        {{"-vec", "v"}, GX_PATCHFORGE_VIEW},
        {{"-img", "i", "-vec", "v", "-bg", "b", "-info", "c"}, GX_PATCHFORGE_FROM_IMAGE},
        {{"-img", "i", "-bg", "b"}, GX_PATCHFORGE_NOTHING},
        {{"-img", "i", "-bg", "b", "-info", "c"}, GX_PATCHFORGE_TEST_IMAGES},
        {{"-info", "c", "-vec", "v"}, GX_PATCHFORGE_FROM_COLLECTION},
        {{"-img", "i"}, GX_PATCHFORGE_NOTHING},
        {{"-info", "c"}, GX_PATCHFORGE_NOTHING},
    };
    for (const auto& r : rules) EXPECT_EQ(igxPatchforgeJob(parse(r.args)), r.job);

    // With argc 2, -num has no argument after it to take as its value.
    const char* last[] = {"patchforge", "-num"};
    GxPatchforgeSettings t;
    std::string error;
    EXPECT_FALSE(igxParsePatchforgeArgs(2, last, &t, &error));
}

TEST(Patchforge, SettingsTextAndFailedJobs) {
    testing::internal::CaptureStdout();
    igxPrintPatchforgeSettings(parse({"-vec", "x.vec", "-randinv", "-show", "2"}));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Info file name: (NULL)\n"), std::string::npos);
    EXPECT_NE(out.find("Vec file name: x.vec\n"), std::string::npos);
    EXPECT_NE(out.find("BG  file name: (NULL)\n"), std::string::npos);
    EXPECT_NE(out.find("Invert: RANDOM\n"), std::string::npos);
    EXPECT_NE(out.find("Show samples: TRUE\nScale: 2\n"), std::string::npos);
    EXPECT_NE(out.find("Max z angle: 0.5\n"), std::string::npos);

    TempDir dir;
    const std::string vec = dir.file("s.vec");
    const char* from_missing[] = {"patchforge", "-img", "/nonexistent.png", "-vec", vec.c_str()};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(igxPatchforgeMain(5, from_missing), 1);
    // Ending this capture is required before the next CaptureStdout, since gtest allows one
    // capture per stream at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to load object image"),
              std::string::npos);
    const char* view_missing[] = {"patchforge", "-vec", "/nonexistent.vec"};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(igxPatchforgeMain(3, view_missing), 1);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

} // namespace
