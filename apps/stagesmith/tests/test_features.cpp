/*
 * Checks the Haar and LBP evaluators against values worked out independently. Expected Haar sums
 * are added up pixel by pixel, without integral images, so an error in the corner arithmetic can't
 * cancel itself out. The tests follow the evaluators' order of use: set up for a window and a
 * number of slots, store a sample in a slot, then read values by feature and slot. Generated
 * images use fixed seeds, so each run sees the same pixels.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gx/gx.h"
#include "haarfeatures.hpp"
#include "lbpfeatures.hpp"
#include "stagesmith_test_util.hpp"

using namespace sstest;

namespace {

// An evaluator that exposes its features.
struct HaarProbe : GxHaarEvaluator {
    using GxHaarEvaluator::haarFeatures;
};

int rectSum(const gx::Mat& img, const GxRect& r) {
    int s = 0;
    for (int y = r.y; y < r.y + r.height; y++)
        for (int x = r.x; x < r.x + r.width; x++) s += img.at<uchar>(y, x);
    return s;
}

// Tilted integral at (X, Y) by its definition: the pixels (r, c) with r < Y and
// X - (Y - r) <= c <= X + (Y - r) - 2.
int tiltedAt(const gx::Mat& img, int X, int Y) {
    int s = 0;
    // Row r spans 2(Y - r) - 1 pixels: one at distance 1, column X - 1, and three at distance 2.
    // Clamping to the image lets a corner lie outside it, where missing pixels count as 0.
    for (int r = 0; r < Y && r < img.rows; r++)
        for (int c = std::max(0, X - (Y - r)); c <= X + (Y - r) - 2 && c < img.cols; c++)
            s += img.at<uchar>(r, c);
    return s;
}

// A 45-degree rectangle from its corners: top (x, y), left (x - h, y + h), right
// (x + w, y + w), bottom (x + w - h, y + w + h).
int tiltedSum(const gx::Mat& img, const GxRect& r) {
    // Adds the top and bottom corners and subtracts the left and right ones, which leaves 2 * w *
    // h pixels. With w = h = 1 these are column x - 1 in rows y and y + 1.
    return tiltedAt(img, r.x, r.y) - tiltedAt(img, r.x - r.height, r.y + r.height) -
           tiltedAt(img, r.x + r.width, r.y + r.width) +
           tiltedAt(img, r.x + r.width - r.height, r.y + r.width + r.height);
}

} // namespace

TEST(HaarFeatures, CountsPerModeAndWindow) {
    struct Case {
        int w, h, mode, count;
    } cases[] = {{24, 24, 0, 162336}, {24, 24, 1, 210400}, {24, 24, 2, 261600},
                 {12, 12, 0, 10344},  {12, 12, 1, 13168},  {12, 12, 2, 15846}};
    for (const Case& c : cases) {
        GxHaarFeatureParams p(c.mode);
        GxHaarEvaluator e;
        e.setupEvaluator(&p, 1, gx::Size(c.w, c.h));
        EXPECT_EQ(e.featureCount(), c.count) << c.w << " " << c.mode;
        // the memory check counts them without building them
        EXPECT_EQ(e.footprint(&p, gx::Size(c.w, c.h)).features, c.count) << c.w << " " << c.mode;
    }
    GxLBPFeatureParams lp;
    GxLBPEvaluator l;
    l.setupEvaluator(&lp, 1, gx::Size(24, 24));
    EXPECT_EQ(l.featureCount(), 8464);
    EXPECT_EQ(l.footprint(&lp, gx::Size(24, 24)).features, 8464);
    // No side here is divisible by 2 or 3, so the count has to treat leftover pixels just as the
    // building loops do.
    for (gx::Size size : {gx::Size(13, 7), gx::Size(5, 17)}) {
        GxHaarFeatureParams p(2);
        GxHaarEvaluator e;
        e.setupEvaluator(&p, 1, size);
        EXPECT_EQ(e.footprint(&p, size).features, e.featureCount()) << size.width;
        // The same evaluator is set up again; its features must replace those of the previous
        // window, not add to them.
        l.setupEvaluator(&lp, 1, size);
        EXPECT_EQ(l.footprint(&lp, size).features, l.featureCount()) << size.width;
    }
}

TEST(HaarFeatures, ValuesAreWeightedRectangleSumsOverTheNormFactor) {
    GxHaarFeatureParams p(GxHaarFeatureParams::ALL);
    HaarProbe e;
    e.setupEvaluator(&p, 2, gx::Size(8, 8));
    Lcg rng(7);
    gx::Mat img = makeImage(8, 8, [&](int, int) { return rng.next(256); });
    // Slot 1 of 2 is used, so a mistake in the offset of a sample's row would show.
    e.setSample(img, 1, 1);
    EXPECT_EQ(e.sampleLabel(1), 1.f);
    // the norm factor from the pixels of the window less its border
    double s = 0, sq = 0;
    // Leaving out a one-pixel border of the 8 x 8 window gives 6 x 6 = 36 pixels, the 36 in the
    // formula below. The factor is thus 36 times the standard deviation of those pixels.
    for (int y = 1; y < 7; y++)
        for (int x = 1; x < 7; x++)
            s += img.at<uchar>(y, x), sq += std::pow(img.at<uchar>(y, x), 2);
    EXPECT_FLOAT_EQ(e.normFactor(1), (float)std::sqrt(36 * sq - s * s));
    int tiltedChecked = 0;
    // A step of 7 samples the features; the count of tilted ones makes sure that the sample still
    // reaches that branch.
    for (int i = 0; i < e.featureCount(); i += 7) {
        const HaarFeature& f = e.haarFeatures[(size_t)i];
        double v = 0;
        // A weight of 0 marks an unused rectangle.
        for (const auto& r : f.rect)
            if (r.weight != 0) v += r.weight * (f.tilted ? tiltedSum(img, r.r) : rectSum(img, r.r));
        tiltedChecked += f.tilted;
        ASSERT_NEAR(e.featureValue(i, 1), v / e.normFactor(1), 1e-5) << i << " tilted " << f.tilted;
    }
    EXPECT_GT(tiltedChecked, 0);
}

TEST(HaarFeatures, FlatWindowHasNormFactorZeroAndZeroValues) {
    GxHaarFeatureParams p;
    GxHaarEvaluator e;
    e.setupEvaluator(&p, 1, gx::Size(6, 6));
    e.setSample(makeImage(6, 6, [](int, int) { return 128; }), 0, 0);
    // The inner 16 pixels give 16 * 16 * 128^2 - (16 * 128)^2 = 0 exactly. Feature values must
    // then be 0 rather than the result of a division by zero.
    EXPECT_EQ(e.normFactor(0), 0.f);
    for (int i = 0; i < e.featureCount(); i++) ASSERT_EQ(e.featureValue(i, 0), 0.f);
    // a bright 24 x 24 window does not overflow the factor
    gx::Mat sum, sq;
    Lcg rng(3);
    // With 22 x 22 = 484 inner pixels of at least 200, the count times the sum of squares exceeds
    // 9.3e9, too much for a 32-bit integer.
    gx::integral(makeImage(24, 24, [&](int, int) { return 200 + rng.next(56); }), sum, sq);
    EXPECT_GT(windowNormFactor(sum, sq), 0.f);
}

TEST(FeatureEvaluator, SamplesOfTheWrongSizeOrSlotAreRefused) {
    GxHaarFeatureParams p;
    GxHaarEvaluator e;
    // A refused setup must leave the evaluator usable, since the next line sets up the same
    // object.
    EXPECT_THROW(e.setupEvaluator(&p, 0, gx::Size(6, 6)), gx::Exception);
    e.setupEvaluator(&p, 2, gx::Size(6, 6));
    // Returns the text of the failed condition, or an empty string if the sample was accepted, so
    // the checks below can tell which condition refused it.
    auto raised = [&](const gx::Mat& img, int idx) {
        try {
            e.setSample(img, 1, idx);
        } catch (const gx::Exception& ex) {
            return ex.err;
        }
        return std::string();
    };
    // Mat takes rows before columns, so this image is 7 wide and 6 high. The pixels are never set,
    // as the size alone must cause the refusal.
    EXPECT_EQ(raised(gx::Mat(6, 7, GX_8UC1), 0), "img.cols == winSize.width");
    EXPECT_EQ(raised(gx::Mat(5, 6, GX_8UC1), 0), "img.rows == winSize.height");
    // Slot 2 is the first one past the end of the two slots.
    EXPECT_NE(raised(gx::Mat(6, 6, GX_8UC1), 2).find("idx"), std::string::npos);
    EXPECT_TRUE(GxFeatureEvaluator::createEvaluator(2).empty());
}

TEST(LbpFeatures, BitsRunClockwiseFromTheTopLeftMostSignificantFirst) {
    // 3 x 3 blocks of one pixel; the centre is 100; block k of the clockwise order brighter
    static const int order[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}};
    GxLBPFeatureParams p;
    GxLBPEvaluator e;
    e.setupEvaluator(&p, 1, gx::Size(3, 3));
    ASSERT_EQ(e.featureCount(), 1);
    // Only block k, at 150, reaches the centre's 100, while the others stay at 50. One bit is
    // therefore set: 128 for k = 0 at the top left, down to 1 for k = 7 at the middle left.
    for (int k = 0; k < 8; k++) {
        gx::Mat img = makeImage(3, 3, [&](int x, int y) {
            return y == order[k][0] && x == order[k][1] ? 150 : x == 1 && y == 1 ? 100 : 50;
        });
        e.setSample(img, 0, 0);
        EXPECT_EQ(e.featureValue(0, 0), (float)(1 << (7 - k))) << k;
    }
    // Equal blocks count as reaching the centre, so all eight bits are set.
    e.setSample(makeImage(3, 3, [](int, int) { return 9; }), 0, 0);
    EXPECT_EQ(e.featureValue(0, 0), 255.f);
}

TEST(FeatureList, OnlyMappedFeaturesAreWrittenInIndexOrder) {
    TempDir dir;
    GxHaarFeatureParams hp;
    GxHaarEvaluator h;
    h.setupEvaluator(&hp, 1, gx::Size(6, 6));
    GxLBPFeatureParams lp;
    GxLBPEvaluator l;
    l.setupEvaluator(&lp, 1, gx::Size(6, 6));
    for (GxFeatureEvaluator* e : {(GxFeatureEvaluator*)&h, (GxFeatureEvaluator*)&l}) {
        gx::Mat map(1, e->featureCount(), GX_32SC1);
        // -1 marks a feature as unused. The two mapped numbers run against the index order, so
        // writing by mapped number would put feature 5 first and fail below.
        map.setTo(gx::Scalar(-1));
        map.at<int>(0, 5) = 0;
        map.at<int>(0, 2) = 1;
        {
            // The inner scope destroys the writer, which finishes the file before it is opened for
            // reading.
            gx::FileStorage fs(dir / "f.xml", gx::FileStorage::WRITE);
            fs << "f"
               << "{";
            e->writeFeatureList(fs, map);
            fs << "}";
        }
        gx::FileStorage fs(dir / "f.xml", gx::FileStorage::READ);
        gx::FileNode list = fs.getFirstTopLevelNode()["features"];
        ASSERT_EQ(list.size(), 2u);
        if (e == &h) {
            // features 2 and 5 of a 6 x 6 window at (0, 0): edge kinds with dy = 1 and 2
            // at (0, 0): feature 2 the horizontal line of three with dx = dy = 1, feature 5
            // the horizontal edge with dy = 2
            gx::FileNode r0 = list[0]["rects"], r1 = list[1]["rects"];
            // In a stored rectangle, index 2 is the width, 3 the height and 4 the weight. The line
            // feature has -1 over three columns and 3 over one of them, so it sums to 0 on a flat
            // area.
            ASSERT_EQ(r0.size(), 2u);
            EXPECT_EQ((int)r0[0][2], 3);
            EXPECT_EQ((float)r0[0][4], -1.f);
            EXPECT_EQ((float)r0[1][4], 3.f);
            EXPECT_EQ((int)r1[0][3], 2);
            EXPECT_EQ((float)r1[1][4], 2.f);
            EXPECT_EQ((int)list[0]["tilted"], 0);
        } else {
            // Four block sizes fit at (0, 0) and take indices 0 to 3, with the height varying
            // fastest. At (0, 1) a block height of 2 no longer fits, as 1 + 3 * 2 > 6, so 1 x 1
            // gets index 4 and 2 x 1 gets index 5.
            EXPECT_EQ((int)list[0]["rect"][2], 2); // feature 2: (0, 0), blocks 2 x 1
            EXPECT_EQ((int)list[0]["rect"][3], 1);
            EXPECT_EQ((int)list[1]["rect"][1], 1); // feature 5: (0, 1), blocks 2 x 1
            EXPECT_EQ((int)list[1]["rect"][2], 2);
        }
    }
}
