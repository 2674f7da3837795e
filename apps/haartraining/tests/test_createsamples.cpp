// Sample distortion, sample creation, the collection file and the vec viewer.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>

#include "framio/framio.h"
#include "gxcollection.h"
#include "gxcreatesamples.h"
#include "gxdistort.h"
#include "gycore/error.h"
#include "gycore/rng.h"
#include "haartest_util.h"

namespace {

// Destination pixels the warp writes: a written pixel does not depend on the destination's
// former content, an unwritten one keeps it.
std::set<std::pair<int, int>> warpedPixels(const GxQuad quad, int w = 20, int h = 20) {
    TestImage src(8, 8, [](int x, int y) { return 50 + x + y; });
    TestImage one(w, h, [](int, int) { return 1; }), two(w, h, [](int, int) { return 2; });
    gxWarpPerspective(&src.mat, &one.mat, quad);
    gxWarpPerspective(&src.mat, &two.mat, quad);
    std::set<std::pair<int, int>> written;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (one.px[(size_t)y * w + x] == two.px[(size_t)y * w + x]) written.insert({x, y});
    return written;
}

TEST(Warp, CoversTheQuadrangleRows) {
    // An axis-aligned square from (2, 2) to (9, 9): rows and columns 2..9.
    GxQuad square = {{2, 2}, {9, 2}, {9, 9}, {2, 9}};
    std::set<std::pair<int, int>> got = warpedPixels(square);
    std::set<std::pair<int, int>> want;
    for (int y = 2; y <= 9; y++)
        for (int x = 2; x <= 9; x++) want.insert({x, y});
    EXPECT_EQ(got, want);

    // The same quadrangle given the other way round writes the same pixels.
    GxQuad reversed = {{2, 2}, {2, 9}, {9, 9}, {9, 2}};
    EXPECT_EQ(warpedPixels(reversed), want);

    // Three collinear points on a horizontal top edge are accepted; the top row spans the
    // whole edge.
    GxQuad collinear = {{2, 2}, {6, 2}, {10, 2}, {6, 10}};
    std::set<std::pair<int, int>> tri = warpedPixels(collinear);
    EXPECT_TRUE(tri.count({2, 2}) && tri.count({10, 2}) && tri.count({6, 10}));
    EXPECT_FALSE(tri.count({1, 3}) || tri.count({11, 2}) || tri.count({6, 11}));

    // Destination row 0 is never written.
    GxQuad at_top = {{1, 0}, {8, 0}, {8, 6}, {1, 6}};
    std::set<std::pair<int, int>> top = warpedPixels(at_top);
    EXPECT_FALSE(top.count({4, 0}));
    EXPECT_TRUE(top.count({4, 1}));
}

TEST(Warp, RefusesBadInput) {
    GxQuad line = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    GxQuad bowtie = {{0, 0}, {9, 9}, {9, 0}, {0, 9}};
    for (const GxPoint2D64f* q : {line, bowtie}) {
        try {
            warpedPixels(q);
            ADD_FAILURE() << "accepted a degenerate quadrangle";
        } catch (const gx::Exception& e) {
            EXPECT_EQ(e.code, GX_ERR_BAD_ARG);
            EXPECT_EQ(e.err, "Quadrangle is nonconvex or degenerated.");
            EXPECT_EQ(e.func, "gxWarpPerspective");
        }
    }
    TestImage src(4, 4, [](int, int) { return 1; });
    GxMat* wide = gxCreateMat(4, 4, GX_16UC1);
    GxQuad square = {{0, 0}, {3, 0}, {3, 3}, {0, 3}};
    EXPECT_THROW(gxWarpPerspective(&src.mat, wide, square), gx::Exception);
    EXPECT_THROW(gxWarpPerspective(wide, &src.mat, square), gx::Exception);
    gxReleaseMat(&wide);
}

TEST(Warp, StretchesByTheSourceCorners) {
    // With no rotation the quadrangle is the object's rectangle; source column 0 maps to the
    // left edge and column w - 1 to the right edge.
    GxQuad quad;
    gxSrand15(1);
    igxRandomQuad(10, 6, quad, 0, 0, 0);
    const double want[4][2] = {{0, 0}, {10, 0}, {10, 6}, {0, 6}};
    for (int k = 0; k < 4; k++) {
        EXPECT_NEAR(quad[k].x, want[k][0], 1e-9);
        EXPECT_NEAR(quad[k].y, want[k][1], 1e-9);
    }
    TestImage src(10, 6, [](int x, int) { return 20 * x; });
    TestImage dst(12, 8, [](int, int) { return 0; });
    gxWarpPerspective(&src.mat, &dst.mat, quad);
    // u = 0.9 x: column 0 reads source column 0, column 10 the last column 9.
    EXPECT_EQ(dst.px[3 * 12 + 0], 0);
    EXPECT_NEAR(dst.px[3 * 12 + 9], 162, 1); // u = 8.1: 160 + 0.1 * 20
    EXPECT_NEAR(dst.px[3 * 12 + 10], 180, 1);
    EXPECT_EQ(dst.px[3 * 12 + 11], 0); // outside the quadrangle
}

TEST(Distortion, MaskFringeAndCanvas) {
    TempDir dir;
    // Background 0; an object of 200 with a fringe ring of 60 and 100.
    TestImage img(25, 24, [](int x, int y) {
        if (x >= 8 && x < 16 && y >= 8 && y < 16) return 200;
        if (x >= 6 && x < 18 && y >= 6 && y < 18) return x < 12 ? 60 : 100;
        return 0;
    });
    writePgm(dir.file("object.pgm"), img);
    GxDistortionState state;
    ASSERT_EQ(igxDistortionStart(dir.file("object.pgm").c_str(), 0, 80, &state), 1);
    EXPECT_EQ(state.dx, 12);
    EXPECT_EQ(state.dy, 12);
    EXPECT_EQ(state.canvas->width, 49);
    EXPECT_EQ(state.canvas->height, 48);
    auto at = [](PxlImage* im, int x, int y) {
        return ((uchar*)im->imageData)[(size_t)y * im->widthStep + x];
    };
    EXPECT_EQ(at(state.mask, 10, 10), 255); // 200 is object
    EXPECT_EQ(at(state.mask, 7, 7), 0);     // 60 is background (0 .. 80)
    EXPECT_EQ(at(state.mask, 16, 7), 255);  // 100 is object
    // Background pixel 60 beside the 200 square: de = (0 - 60) mod 256 = 196 is below
    // dd = 200 - 0, and 200 > 80: it takes the dilated value.
    EXPECT_EQ(at(state.source, 7, 7), 200);
    // A background pixel far from the object keeps its value.
    EXPECT_EQ(at(state.source, 1, 1), 0);
    igxDistortionEnd(&state);
    EXPECT_EQ(state.source, nullptr);
    EXPECT_EQ(state.canvasMask, nullptr);
    EXPECT_EQ(igxDistortionStart(dir.file("missing.pgm").c_str(), 0, 80, &state), 0);
}

TEST(Distortion, UsesEightDrawsAndStaysInTheSample) {
    TempDir dir;
    TestImage img(16, 16, [](int x, int y) { return (x / 4 + y / 4) % 2 ? 220 : 120; });
    writePgm(dir.file("object.pgm"), img);
    GxDistortionState state;
    ASSERT_EQ(igxDistortionStart(dir.file("object.pgm").c_str(), 0, 10, &state), 1);
    TestImage sample(12, 12, [](int, int) { return 0; });
    gxSrand15(7);
    igxDistortSample(&sample.mat, 0, 20, 0.5, 0.5, 0.3, 0, 0.0, 0.0, &state);
    const int after = gxRand15();
    gxSrand15(7);
    for (int i = 0; i < 8; i++) gxRand15();
    EXPECT_EQ(after, gxRand15());
    int object = 0;
    for (uchar v : sample.px) object += v > 60;
    EXPECT_GT(object, 40); // the object covers most of the sample
    // A sample from the test-image mode (inscribed) on a tiny background region.
    TestImage small(3, 3, [](int, int) { return 50; });
    igxDistortSample(&small.mat, 1, 0, 1.0, 1.0, 0.5, 1, 0.0, 0.0, &state);
    igxDistortionEnd(&state);
}

TEST(Collection, FolderAndNames) {
    EXPECT_EQ(igxCollectionFolder("a/b/info.txt"), "a/b/");
    EXPECT_EQ(igxCollectionFolder("a\\b/c\\info.txt"), "a\\b/c\\");
    EXPECT_EQ(igxCollectionFolder("info.txt"), "");
    struct {
        const char* name;
        bool local;
    } const rows[] = {{"img.jpg", true},    {"sub/img.jpg", true},  {"../img.jpg", false},
                      {"a/../../x", false}, {"/etc/passwd", false}, {"\\x.jpg", false},
                      {"C:\\x.jpg", false}, {"..x/y.jpg", true},    {"a/..", false}};
    for (const auto& r : rows) EXPECT_EQ(igxCollectionNameIsLocal(r.name), r.local) << r.name;
}

TEST(Collection, ReaderAcrossLines) {
    TempDir dir;
    writeText(dir.file("info.txt"), "a.png 2 1 2 3 4\n 5 6\n7 8\nb.png\n0\nc.png 1 1 2 x 4\n");
    FILE* f = fopen(dir.file("info.txt").c_str(), "r");
    GxCollectionReader reader(f);
    std::string name;
    int count = 0;
    GxRect r;
    ASSERT_TRUE(reader.readHead("", name, count));
    EXPECT_EQ(name, "a.png");
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(reader.readRect(r));
    ASSERT_TRUE(reader.readRect(r));
    EXPECT_EQ(r.x, 5);
    EXPECT_EQ(r.height, 8);
    ASSERT_TRUE(reader.readHead("", name, count));
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(reader.readHead("", name, count));
    EXPECT_FALSE(reader.readRect(r));
    fclose(f);

    writeText(dir.file("long.txt"), std::string(600, 'n') + " 1 0 0 1 1\n");
    f = fopen(dir.file("long.txt").c_str(), "r");
    GxCollectionReader long_reader(f);
    EXPECT_FALSE(long_reader.readHead("", name, count));
    fclose(f);
}

// Three 40 x 30 grey images with one marked object each, and a collection file.
void writeCollection(const TempDir& dir, const std::string& text) {
    for (const char* name : {"a.pgm", "b.pgm", "c.pgm"})
        writePgm(dir.file(name),
                 TestImage(40, 30, [](int x, int y) { return (x * 7 + y * 3) % 256; }));
    writeText(dir.file("info.txt"), text);
}

TEST(SamplesFromCollection, CountsAndParseErrors) {
    TempDir dir;
    writeCollection(dir, "a.pgm 1 0 0 20 20\nb.pgm 1 5 5 10 10\n");
    const std::string info = dir.file("info.txt"), vec = dir.file("out/s.vec");
    testing::internal::CaptureStderr();
    EXPECT_EQ(gxSamplesFromCollection(info.c_str(), vec.c_str(), 5, 0, 12, 12), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), info + "(3) : parse error");
    std::string data = readText(vec);
    ASSERT_EQ(data.size(), 12u + 2 * (1 + 2 * 144));
    EXPECT_EQ((uchar)data[0], 2); // the header tells the samples written, not the 5 asked for

    writeCollection(dir, "a.pgm 3 0 0 20 20 1 1 12 12 2 2 13 13\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(gxSamplesFromCollection(info.c_str(), vec.c_str(), 2, 0, 12, 12), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    writeCollection(dir, "a.pgm 1 0 0 20 20\nb.pgm 0\nc.pgm 1 0 0 12 12\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(gxSamplesFromCollection(info.c_str(), vec.c_str(), 2, 0, 12, 12), 2);
    testing::internal::GetCapturedStderr();

    testing::internal::CaptureStderr();
    EXPECT_EQ(gxSamplesFromCollection(dir.file("none.txt").c_str(), vec.c_str(), 2, 0, 12, 12), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to open file"),
              std::string::npos);
}

TEST(ViewVecSamples, SizeGuesses) {
    TempDir dir;
    struct {
        int vecsize;
        const char* message;
        int ok;
    } const rows[] = {{600, "Guessed width=24, guessed height=25", 1},
                      {7, "Error: failed to guess sample width and height", 0},
                      {576, "", 1}};
    for (const auto& r : rows) {
        std::string header(12, '\0');
        header[0] = 1;
        header[4] = (char)(r.vecsize & 255);
        header[5] = (char)(r.vecsize >> 8);
        writeText(dir.file("v.vec"), header + std::string((size_t)1 + 2 * r.vecsize, '\0'));
        testing::internal::CaptureStderr();
        EXPECT_EQ(gxViewVecSamples(dir.file("v.vec").c_str(), 24, 24, 4.0), r.ok);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
    }
}

} // namespace
