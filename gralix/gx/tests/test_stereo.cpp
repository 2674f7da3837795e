// Stereo matchers: each recovers the disparity of a shifted random texture and of a textured
// square in front of it; argument errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gx/gx.h"
#include "gycore/arithm.hpp"
#include "gycore/matexpr.hpp"

namespace {

const int kW = 200, kH = 120, kDisparities = 32;
const int kBack = 7, kFront = 19; // disparities of the background and of the square
const int kSq0 = 90, kSq1 = 150;  // left-image columns and rows of the square: [kSq0, kSq1)

// Random texture (one value per pixel, a different pattern per layer).
uchar texel(int layer, int x, int y) {
    uint32_t h = (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u ^ (uint32_t)layer * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (uchar)(h & 0xFF);
}

bool inSquare(int x, int y) {
    return x >= kSq0 && x < kSq1 && y >= 30 && y < 90;
}

// Left and right views and the left disparity: with withSquare a textured square at kFront
// in front of the background at kBack, else the background alone.
void scene(bool withSquare, gx::Mat& left, gx::Mat& right, gx::Mat& truth) {
    left.create(kH, kW, GX_8UC1);
    right.create(kH, kW, GX_8UC1);
    truth.create(kH, kW, GX_32SC1);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            bool front = withSquare && inSquare(x, y);
            left.at<uchar>(y, x) = front ? texel(1, x, y) : texel(0, x - kBack, y);
            truth.at<int>(y, x) = front ? kFront : kBack;
            // The right pixel shows the square when its left point x + kFront is in the square.
            bool rfront = withSquare && inSquare(x + kFront, y);
            right.at<uchar>(y, x) = rfront ? texel(1, x + kFront, y) : texel(0, x, y);
        }
}

// Share of the pixels, away from the borders and with a match inside the right image and not
// occluded, whose disparity (disp16 / 16) lies within 1 px of the truth.
double recovered(const gx::Mat& disp16, const gx::Mat& truth, bool withSquare, int margin) {
    int good = 0, n = 0;
    for (int y = margin; y < kH - margin; y++)
        for (int x = margin; x < kW - margin; x++) {
            int d = truth.at<int>(y, x);
            if (x - d < margin) continue;
            // Background pixels hidden in the right view by the square.
            if (withSquare && !inSquare(x, y) && inSquare(x - kBack + kFront, y)) continue;
            n++;
            if (std::fabs(disp16.at<short>(y, x) / 16.0 - d) <= 1) good++;
        }
    return n ? (double)good / n : 0;
}

struct MatcherCase {
    std::string name;
    int margin; // border the matcher leaves unreliable
    std::function<gx::Mat(const gx::Mat&, const gx::Mat&)> match; // 16SC1, 16 x disparity
    bool square = true; // also the scene with the square (too small for the widest windows)
};

class StereoRecovery : public ::testing::TestWithParam<MatcherCase> {};

TEST_P(StereoRecovery, ShiftedTextureAndSquare) {
    for (bool withSquare : {false, true}) {
        if (withSquare && !GetParam().square) continue;
        gx::Mat left, right, truth;
        scene(withSquare, left, right, truth);
        gx::Mat disp = GetParam().match(left, right);
        ASSERT_EQ(disp.type(), GX_16SC1);
        ASSERT_EQ(disp.size(), left.size());
        EXPECT_GE(recovered(disp, truth, withSquare, GetParam().margin), 0.95)
            << (withSquare ? "with the square" : "background only");
    }
}

gx::Mat blockMatch(const gx::Mat& l, const gx::Mat& r, int window) {
    gx::StereoBM bm(gx::StereoBM::BASIC_PRESET, kDisparities, window);
    gx::Mat disp;
    bm(l, r, disp, GX_16S);
    return disp;
}

gx::Mat semiGlobal(const gx::Mat& l, const gx::Mat& r, bool fullDP) {
    gx::StereoSGBM sgbm(0, kDisparities, 3, 90, 360, 1, 63, 10, 100, 32, fullDP);
    gx::Mat disp;
    sgbm(l, r, disp);
    return disp;
}

// The graph-cut left map holds -d in whole pixels.
gx::Mat graphCut(const gx::Mat& l, const gx::Mat& r) {
    gx::Mat left(l.size(), GX_16SC1), right(l.size(), GX_16SC1);
    GxMat lh = l, rh = r, dlh = left, drh = right;
    GxStereoGCState* state = gxCreateStereoGCState(kDisparities, 3);
    gxFindStereoCorrespondenceGC(&lh, &rh, &dlh, &drh, state, 0);
    gxReleaseStereoGCState(&state);
    EXPECT_EQ(state, nullptr);
    return left * -16;
}

INSTANTIATE_TEST_SUITE_P(
    Matchers, StereoRecovery,
    ::testing::Values(
        MatcherCase{"BlockMatching", 5,
                    [](const gx::Mat& l, const gx::Mat& r) { return blockMatch(l, r, 9); }},
        // Window sums beyond 16 bits.
        MatcherCase{"BlockMatchingWide", 17,
                    [](const gx::Mat& l, const gx::Mat& r) { return blockMatch(l, r, 35); }, false},
        MatcherCase{"SemiGlobal5Paths", 2,
                    [](const gx::Mat& l, const gx::Mat& r) { return semiGlobal(l, r, false); }},
        MatcherCase{"SemiGlobal8Paths", 2,
                    [](const gx::Mat& l, const gx::Mat& r) { return semiGlobal(l, r, true); }},
        MatcherCase{"GraphCut", 1, graphCut}),
    [](const ::testing::TestParamInfo<MatcherCase>& info) { return info.param.name; });

TEST(StereoBM, FloatOutputAndInvalidValue) {
    gx::Mat left, right, truth, d16, d32;
    scene(false, left, right, truth);
    gx::StereoBM bm(gx::StereoBM::BASIC_PRESET, kDisparities, 9);
    bm(left, right, d16, GX_16S);
    bm(left, right, d32, GX_32F);
    ASSERT_EQ(d32.type(), GX_32FC1);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) EXPECT_EQ(d32.at<float>(y, x), d16.at<short>(y, x) / 16.f);
    // The border rows and the columns without any match hold minDisparity - 1.
    EXPECT_EQ(d16.at<short>(0, 100), -16);
    EXPECT_EQ(d16.at<short>(60, 2), -16);
    // A flat pair has no texture: every pixel is invalid.
    gx::Mat flat(kH, kW, GX_8UC1, gx::Scalar(90));
    bm(flat, flat, d16, GX_16S);
    EXPECT_EQ(gx::countNonZero(d16 != -16), 0);
}

// One row of uniform grey, brighter by 40 in the right view: every disparity costs the same
// (40 / 4 = 10 per path), and only the penalties shape the aggregated costs.
TEST(StereoSGBM, PenaltiesShapeTheCostsOfAUniformPair) {
    // With minDisparity -8 the left path starts where only disparities up to 0 are inside the
    // right view, the right path where only those from 0 on are: both agree on 0 and carry the
    // penalty of a change of k from it, min(k P1, P2). The five paths sum to
    // 50 + min(k P1, P2), so with uniqueness 10 % a disparity two or more away stays within
    // 10 % of 0's cost, and makes the pixel invalid, when min(2 P1, P2) <= 5.
    gx::Mat left(1, 200, GX_8UC1, gx::Scalar(100)), right(1, 200, GX_8UC1, gx::Scalar(140));
    const struct {
        int P1, P2;
        bool valid;
    } cases[] = {
        {2, 50, false}, // two steps of one cost 4
        {3, 50, true},  // two steps of one cost 6
        {3, 4, false},  // a jump costs 4, less than two steps
        {3, 6, true},   // either way 6
        {5, 5, false},
    };
    for (const auto& c : cases) {
        gx::StereoSGBM sgbm(-8, 16, 1, c.P1, c.P2, 0, 0, 10);
        gx::Mat disp;
        sgbm(left, right, disp);
        for (int x = 40; x < 160; x++)
            ASSERT_EQ(disp.at<short>(0, x), c.valid ? 0 : -9 * 16)
                << "P1 " << c.P1 << ", P2 " << c.P2 << ", x " << x;
    }
}

// A smooth texture seen shifted by a fractional disparity: the parabola through the costs
// next to the best whole disparity places the match between them.
TEST(StereoSGBM, SubPixelDisparityOfAFractionalShift) {
    auto texture = [](double x, double y) {
        return 128 + 50 * std::sin(0.31 * x + 0.7 * std::sin(0.05 * y)) +
               35 * std::sin(0.13 * x - 0.21 * y + 1.0) + 20 * std::cos(0.47 * x + 0.11 * y);
    };
    for (double shift : {7.0, 7.25, 7.5, 7.75}) {
        gx::Mat left(kH, kW, GX_8UC1), right(kH, kW, GX_8UC1);
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                left.at<uchar>(y, x) = gx::saturate_cast<uchar>(texture(x, y));
                right.at<uchar>(y, x) = gx::saturate_cast<uchar>(texture(x + shift, y));
            }
        gx::Mat disp;
        gx::StereoSGBM(0, kDisparities, 5, 8, 32)(left, right, disp);
        std::vector<double> d;
        for (int y = 10; y < kH - 10; y++)
            for (int x = kDisparities + 10; x < kW - 10; x++)
                d.push_back(disp.at<short>(y, x) / 16.0);
        std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
        EXPECT_NEAR(d[d.size() / 2], shift, 1.0 / 16) << "shift " << shift;
    }
}

TEST(StereoMatchers, RefuseBadArguments) {
    gx::Mat grey(40, 60, GX_8UC1, gx::Scalar(0)), other(40, 61, GX_8UC1, gx::Scalar(0)), disp;
    gx::Mat colour(40, 60, GX_8UC3, gx::Scalar(0));
    auto bmCode = [&](int ndisp, int win, const gx::Mat& l, const gx::Mat& r, int type) {
        try {
            gx::StereoBM bm(0, ndisp, win);
            bm(l, r, disp, type);
        } catch (const gx::Exception& e) {
            return e.code;
        }
        return 0;
    };
    EXPECT_EQ(bmCode(20, 9, grey, grey, GX_16S), GX_ERR_BAD_ARG);
    EXPECT_EQ(bmCode(16, 8, grey, grey, GX_16S), GX_ERR_BAD_ARG);
    EXPECT_EQ(bmCode(16, 9, grey, other, GX_16S), GX_ERR_UNMATCHED_SIZES);
    EXPECT_EQ(bmCode(16, 9, colour, colour, GX_16S), GX_ERR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(bmCode(16, 9, grey, grey, GX_8U), GX_ERR_UNSUPPORTED_FORMAT);
    auto sgbmCode = [&](int ndisp, int win, int p1, int p2, const gx::Mat& l, const gx::Mat& r) {
        try {
            gx::StereoSGBM sgbm(0, ndisp, win, p1, p2);
            sgbm(l, r, disp);
        } catch (const gx::Exception& e) {
            return e.code;
        }
        return 0;
    };
    EXPECT_EQ(sgbmCode(16, 3, 10, 5, grey, grey), GX_ERR_BAD_ARG);
    EXPECT_EQ(sgbmCode(16, 13, 10, 40, grey, grey), GX_ERR_BAD_ARG);
    EXPECT_EQ(sgbmCode(16, 3, 10, 40, grey, colour), GX_ERR_UNMATCHED_SIZES);
    EXPECT_EQ(sgbmCode(16, 3, 10, 40, colour, colour), 0);
}

} // namespace
