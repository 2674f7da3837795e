/*
 * Checks the enumeration of Haar features and the values computed from them against counts, direct
 * pixel sums and hand-worked numbers. Most tests follow one path: create a sample set, set its
 * sample count, store images with putSample, which fills the integral sums and the normalisation
 * factor, then evaluate features through their precomputed offsets. Those offsets depend on the
 * window width, so features and samples in a test must share one window size. Later tests cover
 * the value cache and the split that use the same evaluation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "gxhaarfeatures.h"
#include "gxmemorylimit.h"
#include "gxrectsmith.h"
#include "haartest_util.h"

namespace {

typedef GxHaarFeatureSetPtr Features;
typedef GxHaarSampleSetPtr Data;

TEST(HaarFeatures, CountsByModeAndSymmetry) {
    struct Case {
        // Each mode contains more features than the one before. Symmetry does not simply halve a
        // count: half of 162336 is 81168, but 85848 features remain.
        int mode, sym, count;
    } cases[] = {{GX_HAAR_MODE_BASIC, 0, 162336}, {GX_HAAR_MODE_CORE, 0, 210400},
                 {GX_HAAR_MODE_ALL, 0, 261600},   {GX_HAAR_MODE_BASIC, 1, 85848},
                 {GX_HAAR_MODE_CORE, 1, 111360},  {GX_HAAR_MODE_ALL, 1, 138694}};
    for (const Case& c : cases) {
        Features f(igxEnumerateHaarFeatures(24, 24, c.mode, c.sym));
        EXPECT_EQ(f->count, c.count) << "mode " << c.mode << " sym " << c.sym;
    }
}

// The count the trainers reserve and check their memory with agrees with the enumeration.
TEST(HaarFeatures, CountWithoutEnumeration) {
    // Besides the usual square window these include an odd, a non-square and a one-pixel-wide one,
    // where a count formula is most likely to differ from the enumeration at the edges.
    const GxSize windows[] = {GxSize(24, 24), GxSize(13, 7), GxSize(1, 6), GxSize(9, 16)};
    for (const GxSize& w : windows)
        for (int mode : {GX_HAAR_MODE_BASIC, GX_HAAR_MODE_CORE, GX_HAAR_MODE_ALL})
            for (int sym : {0, 1}) {
                Features f(igxEnumerateHaarFeatures(w.width, w.height, mode, sym));
                EXPECT_EQ(gxHaarFeatureCount(w.width, w.height, mode, sym != 0), f->count)
                    << w.width << "x" << w.height << " mode " << mode << " sym " << sym;
            }
}

TEST(HaarFeatures, FirstFeaturesOfAWindow) {
    Features f(igxEnumerateHaarFeatures(24, 24, GX_HAAR_MODE_BASIC, 0));
    struct Expect {
        const char* name;
        GxRect r0, r1;
        float w1;
    } expect[] = {{"haar_x2", {0, 0, 2, 1}, {1, 0, 1, 1}, 2},
                  {"haar_y2", {0, 0, 1, 2}, {0, 1, 1, 1}, 2},
                  {"haar_x3", {0, 0, 3, 1}, {1, 0, 1, 1}, 3}};
    // The second weight balances the first rectangle on even brightness: for haar_x2, 2 * -1 + 1 *
    // 2 = 0, and for haar_x3, 3 * -1 + 1 * 3 = 0. A zero third weight marks that rectangle as
    // unused.
    for (int i = 0; i < 3; i++) {
        const GxHaarFeatureSpec& s = f->feature[i];
        EXPECT_STREQ(s.desc, expect[i].name);
        EXPECT_EQ(s.tilted, 0);
        EXPECT_EQ(s.rect[0].r.x, expect[i].r0.x);
        EXPECT_EQ(s.rect[0].r.width, expect[i].r0.width);
        EXPECT_EQ(s.rect[0].r.height, expect[i].r0.height);
        EXPECT_EQ(s.rect[0].weight, -1.0f);
        EXPECT_EQ(s.rect[1].r.x, expect[i].r1.x);
        EXPECT_EQ(s.rect[1].r.y, expect[i].r1.y);
        EXPECT_EQ(s.rect[1].weight, expect[i].w1);
        EXPECT_EQ(s.rect[2].weight, 0.0f);
    }
}

TEST(HaarFeatures, OnePixelWideWindowHasOnlyVerticalKinds) {
    for (int mode : {GX_HAAR_MODE_BASIC, GX_HAAR_MODE_ALL}) {
        // Kinds that place parts side by side need at least two columns, and so do tilted
        // rectangles, so a single column leaves the stacked kinds. The four-part one appears only
        // beyond the basic mode.
        Features f(igxEnumerateHaarFeatures(1, 6, mode, 0));
        ASSERT_GT(f->count, 0);
        bool sawY4 = false;
        for (int i = 0; i < f->count; i++) {
            std::string name = f->feature[i].desc;
            EXPECT_TRUE(name == "haar_y2" || name == "haar_y3" || name == "haar_y4") << name;
            sawY4 |= name == "haar_y4";
        }
        EXPECT_EQ(sawY4, mode != GX_HAAR_MODE_BASIC);
    }
}

TEST(HaarFeatures, TiltedOffsets) {
    GxHaarFeatureSpec spec = igxMakeHaarFeature("tilted_haar_x2", 1, 0, 2, 1, -1, 1, 0, 1, 1, 2);
    EXPECT_EQ(spec.tilted, 1);
    GxHaarFeatureOffsets fast;
    // For a tilted rectangle the offsets are p0 = step * y + x, p1 = step * (y + h) + x - h, p2 =
    // step * (y + w) + x + w and p3 = step * (y + w + h) + x + w - h.
    igxHaarFeaturesToOffsets(&spec, &fast, 1, 25);
    // First rectangle (1, 0, 2, 1): p0 = 1, p1 = 25 + 1 - 1, p2 = 2 * 25 + 3, p3 = 3 * 25 + 2.
    EXPECT_EQ(fast.rect[0].p0, 1);
    EXPECT_EQ(fast.rect[0].p1, 25);
    EXPECT_EQ(fast.rect[0].p2, 53);
    EXPECT_EQ(fast.rect[0].p3, 77);
    EXPECT_EQ(fast.tilted, 1);
}

// Every upright feature's raw value equals the weighted pixel sums of its rectangles.
TEST(HaarFeatures, UprightEvaluationMatchesDirectSums) {
    const int W = 8, H = 7;
    // The x * y term keeps the image from being a plain slope on which different rectangles could
    // give equal sums, and the unequal sides of the window expose swapped width and height.
    TestImage img(W, H, [](int x, int y) { return (x * 37 + y * 91 + x * y * 13) % 256; });
    Data data(igxCreateRectsmithData(W, H, 1));
    igxSetSampleCount(data.get(), 1);
    putSample(data.get(), 0, img);
    // Adds the pixels themselves, without integral images, so an error in the sums or offsets
    // can't cancel out in the comparison.
    auto direct = [&](const GxRect& r) {
        long s = 0;
        for (int y = r.y; y < r.y + r.height; y++)
            for (int x = r.x; x < r.x + r.width; x++) s += img.px[y * W + x];
        return s;
    };
    Features f(igxEnumerateHaarFeatures(W, H, GX_HAAR_MODE_CORE, 0));
    for (int i = 0; i < f->count; i++) {
        const GxHaarFeatureSpec& s = f->feature[i];
        double expect = 0;
        // Rectangles are filled from the front, so the first zero weight ends the list.
        for (int j = 0; j < 3 && s.rect[j].weight != 0; j++)
            expect += s.rect[j].weight * direct(s.rect[j].r);
        ASSERT_FLOAT_EQ(igxSampleFeature(data.get(), f->fastfeature + i, 0), (float)expect)
            << s.desc << " #" << i;
    }
}

// Pixel weights of every tilted rectangle, found with one-pixel images: each rectangle covers
// 2 w h pixels at weight 1 inside the window. A tilted rectangle with top corner x reaches
// columns x - h .. x + w - 2 of this integral convention, so the mirrored feature (corner
// W - x, sides exchanged) covers the mirror image of the pixels shifted by one column.
TEST(HaarFeatures, TiltedRectanglesCoverTwiceTheirAreaAndMirror) {
    const int W = 8, H = 8;
    Data data(igxCreateRectsmithData(W, H, W * H));
    igxSetSampleCount(data.get(), W * H);
    // Sample p is black except for pixel p, which is 1. A rectangle sum over sample p is therefore
    // the weight with which the rectangle counts that pixel, and all samples together give its
    // full mask.
    for (int p = 0; p < W * H; p++)
        putSample(data.get(), p,
                  TestImage(W, H, [p](int x, int y) { return y * W + x == p ? 1 : 0; }));
    auto weights = [&](const GxHaarFeatureSpec& spec, int j) {
        GxHaarFeatureOffsets fast;
        igxHaarFeaturesToOffsets(&spec, &fast, 1, W + 1);
        std::vector<int> w(W * H);
        for (int p = 0; p < W * H; p++) {
            const int* T = (const int*)GX_MAT_ELEM_PTR(data->tilted, p, 0);
            const auto& o = fast.rect[j];
            w[p] = T[o.p0] - T[o.p1] - T[o.p2] + T[o.p3];
        }
        return w;
    };
    Features f(igxEnumerateHaarFeatures(W, H, GX_HAAR_MODE_ALL, 0));
    int checked = 0;
    for (int i = 0; i < f->count; i++) {
        if (!f->feature[i].tilted) continue;
        // Mirroring works on trees, so the feature is copied into a tree with one node. The
        // enumerated set stays unchanged for the comparison.
        GxHaarTree* tree = igxCreateHaarTree(1);
        tree->count = 1;
        tree->feature[0] = f->feature[i];
        igxMirrorHaarTree(tree, W);
        for (int j = 0; j < 2; j++) {
            const GxRect& r = f->feature[i].rect[j].r;
            std::vector<int> w = weights(f->feature[i], j), m = weights(tree->feature[0], j);
            int covered = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    ASSERT_TRUE(w[y * W + x] == 0 || w[y * W + x] == 1) << f->feature[i].desc;
                    covered += w[y * W + x];
                    // Column x corresponds to W - 2 - x, which for W = 8 pairs 0 with 6 and leaves
                    // column 7 without a partner.
                    if (x < W - 1) {
                        ASSERT_EQ(w[y * W + x], m[y * W + (W - 2 - x)]) << f->feature[i].desc;
                    }
                }
            int mirrored = 0;
            for (int v : m) mirrored += v;
            // The weights were just shown to be 0 or 1, so this total counts pixels; a smaller one
            // would mean that part of the rectangle lies outside the window.
            ASSERT_EQ(covered, 2 * r.width * r.height) << f->feature[i].desc << " #" << i;
            ASSERT_EQ(mirrored, covered) << f->feature[i].desc << " #" << i;
        }
        // The release function expects the address of a base-type pointer, so the tree is passed
        // through one.
        GxHaarOps* ops = tree;
        igxReleaseHaarTree(&ops);
        checked++;
    }
    // Guards against passing without having met a reasonable number of tilted features.
    EXPECT_GT(checked, 100);
}

TEST(HaarFeatures, FlatWindowNormalisesToZero) {
    const int W = 6, H = 6;
    Data data(igxCreateRectsmithData(W, H, 2));
    igxSetSampleCount(data.get(), 2);
    // Flat inside the border, different on the border.
    putSample(data.get(), 0, TestImage(W, H, [](int x, int y) {
                  return (x == 0 || y == 0 || x == W - 1 || y == H - 1) ? 200 : 50;
              }));
    putSample(data.get(), 1, TestImage(W, H, [](int x, int) { return x * 40; }));
    // The factor is taken from the inner pixels only, so the bright border of sample 0 does not
    // count and the factor is zero.
    EXPECT_EQ(data->normfactor.data.fl[0], 0.0f);
    // Inner pixels x = 1..4: 40, 80, 120, 160 on four rows, A = 16.
    double s = 4 * (40 + 80 + 120 + 160), q = 4 * (1600 + 6400 + 14400 + 25600);
    // In numbers, s = 1600 and q = 192000, so the factor is the root of 16 * 192000 - 1600 * 1600
    // = 512000, about 715.5.
    EXPECT_FLOAT_EQ(data->normfactor.data.fl[1], (float)std::sqrt(16 * q - s * s));
    Features f(igxEnumerateHaarFeatures(W, H, GX_HAAR_MODE_BASIC, 0));
    // Features touching the border can have raw values other than zero here, yet a zero factor
    // must give exactly 0 and not a division by zero. Every seventh feature is enough of a sample.
    for (int i = 0; i < f->count; i += 7)
        EXPECT_EQ(igxNormalizedFeature(data.get(), f->fastfeature + i, 0), 0.0f);
}

TEST(HaarFeatures, PrecalculationLimit) {
    const int W = 6, H = 6, n = 5;
    Features f(igxEnumerateHaarFeatures(W, H, GX_HAAR_MODE_BASIC, 0));
    Data data(igxCreateRectsmithData(W, H, n));
    igxSetSampleCount(data.get(), n);
    for (int s = 0; s < n; s++)
        putSample(data.get(), s, TestImage(W, H, [s](int x, int y) {
                      return (x * (s + 3) + y * y * (5 - s)) % 200;
                  }));
    struct Case {
        // The limit is rounded down to whole hundreds, so 299 caches 200 and 99 caches nothing;
        // negative limits also give nothing, and large ones stop at the feature count. All cases
        // reuse one sample set, so each call must also replace or drop the caches of the call
        // before.
        int limit, cached;
    } cases[] = {{200, 200}, {299, 200}, {99, 0}, {0, 0}, {-500, 0}, {1000000, f->count}};
    for (const Case& c : cases) {
        igxPrecalculate(data.get(), f.get(), c.limit);
        if (c.cached == 0) {
            EXPECT_EQ(data->valcache, nullptr) << c.limit;
            EXPECT_EQ(data->idxcache, nullptr) << c.limit;
            continue;
        }
        ASSERT_NE(data->valcache, nullptr);
        EXPECT_EQ(data->valcache->cols, c.cached);
        EXPECT_EQ(data->idxcache->rows, c.cached);
        EXPECT_EQ(GX_MAT_TYPE(data->idxcache->type), GX_16SC1);
        for (int k = 0; k < c.cached; k += 37) {
            // The value cache has a row per sample and a column per feature, while the index cache
            // is the other way round, with a row per feature.
            EXPECT_EQ(GX_MAT_ELEM(*data->valcache, float, 3, k),
                      igxNormalizedFeature(data.get(), f->fastfeature + k, 3));
            // Each index row lists sample numbers by rising feature value. Equal values may stand
            // in either order, hence the comparison that allows equality.
            for (int j = 1; j < n; j++) {
                int a = GX_MAT_ELEM(*data->idxcache, short, k, j - 1);
                int b = GX_MAT_ELEM(*data->idxcache, short, k, j);
                EXPECT_LE(GX_MAT_ELEM(*data->valcache, float, a, k),
                          GX_MAT_ELEM(*data->valcache, float, b, k));
            }
        }
    }
}

TEST(HaarFeatures, SplitByFeatureComparesRawAgainstScaledThreshold) {
    const int W = 4, H = 4;
    Features f(igxEnumerateHaarFeatures(W, H, GX_HAAR_MODE_BASIC, 0));
    Data data(igxCreateRectsmithData(W, H, 3));
    igxSetSampleCount(data.get(), 3);
    // The inner pixels of every sample here are uniform, so all three factors are 0 and normalised
    // values would be 0 throughout. Raw values still differ: -(10 + 200) + 2 * 200 = 190 for
    // sample 0 and -(200 + 10) + 2 * 10 = -190 for sample 1. Comparing raw values with threshold
    // times factor is what separates them.
    putSample(data.get(), 0, TestImage(W, H, [](int x, int) { return x < 1 ? 10 : 200; }));
    putSample(data.get(), 1, TestImage(W, H, [](int x, int) { return x < 1 ? 200 : 10; }));
    putSample(data.get(), 2, TestImage(W, H, [](int, int) { return 90; })); // factor 0, raw 0
    GxHaarUserData ud{data.get(), f.get()};
    GxMat *left = nullptr, *right = nullptr;
    igxSplitByHaarFeature(0, 0.0f, nullptr, &left, &right, &ud); // haar_x2 at (0,0): -p0 + p1
    ASSERT_EQ(left->cols + right->cols, 3);
    std::vector<float> l(left->data.fl, left->data.fl + left->cols);
    std::vector<float> r(right->data.fl, right->data.fl + right->cols);
    // The matrices hold sample numbers as floats. Only values below the threshold go left, so
    // sample 2 with its raw value of 0 goes right.
    EXPECT_EQ(l, std::vector<float>({1.0f}));
    EXPECT_EQ(r, std::vector<float>({0.0f, 2.0f}));
    // The split allocates both matrices, and the caller has to release them.
    gxReleaseMat(&left);
    gxReleaseMat(&right);
}

} // namespace
