// patchforge under bad input: refused options, unusable lists and files, and no output left
// behind by a failed job; the vec viewer over damaged files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "gxcreatesamples.h"
#include "gxsamples.h"
#include "haartest_util.h"
#include "patchforge_cli.h"

namespace {

std::string vecText(int count, int vecsize, int records) {
    std::string s;
    for (int v : {count, vecsize, 0})
        for (int k = 0; k < 4; k++) s.push_back((char)((unsigned)v >> (8 * k)));
    for (int r = 0; r < records; r++) s += std::string((size_t)1 + 2 * vecsize, (char)r);
    return s;
}

TEST(PatchforgeFaults, Table) {
    TempDir dir;
    const std::string d = dir.path() + "/";
    writePgm(d + "obj.pgm", TestImage(16, 16, [](int x, int y) { return (x * 13 + y * 7) % 256; }));
    writePgm(d + "small.pgm", TestImage(8, 8, [](int, int) { return 9; }));
    writeText(d + "nobg.txt", "missing.png small.pgm\n");
    writeText(d + "empty.txt", "");
    writeText(d + "good.vec", vecText(2, 24 * 24, 2));
    writeText(d + "huge.vec", vecText(1, 2147483647, 0)); // a 12-byte file
    writeText(d + "short.vec", vecText(3, 24 * 24, 0) + "xyz");
    (void)!system(("mkdir -p '" + d + "out/col' '" + d + "bgdir'").c_str());
    const std::string vec = d + "s.vec";
    const std::vector<std::string> img = {"-img", d + "obj.pgm", "-vec", vec, "-num", "3"};
    auto with = [&](std::vector<std::string> base, std::vector<std::string> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    const std::vector<ToolFault> cases = {
        // backgrounds that give no image: no vec file, no collection, no images
        {with(img, {"-bg", d + "nobg.txt"}), 1, "Invalid background description file.", {vec}},
        {{"-img", d + "obj.pgm", "-bg", d + "nobg.txt", "-info", d + "out/c.txt"},
         1,
         "Invalid background description file.",
         {d + "out/c.txt", d + "out/0001_*"}},
        {with(img, {"-bg", d + "empty.txt"}), 1, "Unable to read background list", {vec}},
        {with(img, {"-bg", d + "bgdir"}), 1, "Unable to read background list", {vec}},
        // -info naming a folder writes nothing into the folder above
        {{"-img", d + "obj.pgm", "-bg", d + "nobg.txt", "-info", d + "out/col"},
         1,
         "Unable to open file",
         {d + "out/0001_*"}},
        // counts, sizes, angles and scales out of range name their option
        {with(img, {"-num", "-5"}), 1, "-num", {vec}},
        {with(img, {"-num", "0"}), 1, "-num", {vec}},
        {with(img, {"-num", "abc"}), 1, "-num", {vec}},
        {with(img, {"-num", "99999999999"}), 1, "-num", {vec}},
        {with(img, {"-w", "0"}), 1, "-w", {vec}},
        {with(img, {"-h", "-3"}), 1, "-h", {vec}},
        {with(img, {"-w", "100000"}), 1, "-w", {vec}},
        {with(img, {"-show", "1e300"}), 1, "-show", {vec}},
        {with(img, {"-maxidev", "-1000"}), 1, "-maxidev needs a whole number from 0 to 255", {vec}},
        {with(img, {"-bgcolor", "999"}), 1, "-bgcolor needs a whole number from 0 to 255", {vec}},
        {with(img, {"-bgthresh", "-7"}), 1, "-bgthresh needs a whole number from 0 to 255", {vec}},
        {with(img, {"-bgcolor", "256"}), 1, "-bgcolor needs a whole number from 0 to 255", {vec}},
        {with(img, {"-maxxangle", "nan"}), 1, "-maxxangle", {vec}},
        {with(img, {"-maxyangle", "1e300"}), 1, "-maxyangle", {vec}},
        // the viewer checks the header against the file before it allocates
        {{"-vec", d + "huge.vec"}, 1, "Damaged vec file", {}},
        {{"-vec", d + "short.vec"}, 1, "Damaged vec file", {}},
        // an unknown option is ignored with a warning
        {{"-vec", d + "good.vec", "-numpos", "5"}, 0, "unknown option -numpos", {}},
    };
    checkToolFaults("patchforge", igxPatchforgeMain, cases);
}

// A failed job leaves what its target held before: an earlier file byte for byte, a FIFO as a
// FIFO, and no temporary file beside them.
TEST(PatchforgeFaults, FailedJobsKeepEarlierTargets) {
    TempDir dir;
    const std::string d = dir.path() + "/";
    writePgm(d + "obj.pgm", TestImage(16, 16, [](int x, int y) { return (x * 13 + y * 7) % 256; }));
    writePgm(d + "small.pgm", TestImage(8, 8, [](int, int) { return 9; }));
    writeText(d + "nobg.txt", "missing.png small.pgm\n");
    writeText(d + "nothing.txt", "missing.png 1 0 0 8 8\n");
    const std::string earlier("earlier work\0\x01\xff", 15);
    writeText(d + "s.vec", earlier);
    writeText(d + "c.txt", earlier);
    ASSERT_EQ(mkfifo((d + "read.vec").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((d + "unread.vec").c_str(), 0600), 0);
    const int reader = open((d + "read.vec").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::vector<std::string> img = {"-img", d + "obj.pgm", "-num", "3"};
    auto with = [&](std::vector<std::string> base, std::vector<std::string> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    const std::vector<ToolFault> cases = {
        {with(img, {"-vec", d + "s.vec", "-bg", d + "nobg.txt"}),
         1,
         "Invalid background description file.",
         {d + ".s-*"}},
        {with(img, {"-info", d + "c.txt", "-bg", d + "nobg.txt"}),
         1,
         "Invalid background description file.",
         {d + ".c-*", d + "0001_*", d + ".0001_*"}},
        {{"-info", d + "nothing.txt", "-vec", d + "s.vec"}, 1, "Created 0 samples", {d + ".s-*"}},
        {with(img, {"-vec", d + "read.vec", "-bg", d + "nobg.txt"}),
         1,
         "Invalid background description file.",
         {}},
        {with(img, {"-vec", d + "unread.vec"}), 1, "is a FIFO that no process reads", {}},
    };
    checkToolFaults("patchforge", igxPatchforgeMain, cases);
    close(reader);
    EXPECT_EQ(readText(d + "s.vec"), earlier);
    EXPECT_EQ(readText(d + "c.txt"), earlier);
    for (const char* fifo : {"read.vec", "unread.vec"}) {
        struct stat st;
        EXPECT_TRUE(lstat((d + fifo).c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << fifo;
    }
}

// Seeded mutations of a valid vec file through the viewer: every outcome is a clean
// success or refusal (run under the sanitizer build, this is the viewer's fuzz target).
TEST(PatchforgeFaults, ViewerOverMutatedVecFiles) {
    TempDir dir;
    const std::string path = dir.file("m.vec");
    const std::string seed = vecText(3, 12 * 12, 3);
    std::mt19937 rng(15);
    for (int round = 0; round < 400; round++) {
        std::string bytes = seed;
        const int edits = 1 + (int)(rng() % 4);
        for (int e = 0; e < edits; e++) {
            size_t at = rng() % (round % 2 ? 12 : bytes.size());
            switch (rng() % 3) {
            case 0:
                bytes[at] = (char)rng();
                break;
            case 1:
                bytes.resize(at);
                break;
            default:
                bytes[at] = (char)0xFF;
                break;
            }
            if (bytes.empty()) break;
        }
        writeText(path, bytes);
        testing::internal::CaptureStderr();
        const int ok = gxViewVecSamples(path.c_str(), 12, 12, round % 3 ? 1.0 : 2.0);
        testing::internal::GetCapturedStderr();
        // A header that the file cannot back is always refused.
        auto word = [&](size_t at) {
            unsigned v = 0;
            for (int k = 0; k < 4; k++) v |= (unsigned)(unsigned char)bytes[at + k] << (8 * k);
            return (int)v;
        };
        const bool backed = bytes.size() >= 12 && word(4) >= 1 && word(0) >= 0 &&
                            (word(0) == 0 || bytes.size() - 12 >= 1 + 2 * (size_t)word(4));
        if (!backed) {
            EXPECT_EQ(ok, 0) << round;
        }
        EXPECT_TRUE(ok == 0 || ok == 1) << round;
    }
}

} // namespace
