// Moment getters and Hu invariants: a blob and its rotations by 90 degrees.
#include <gtest/gtest.h>

#include <cmath>

#include "gx/gx.h"
#include "gycore/arithm.hpp"

namespace {

// An asymmetric blob of grey levels.
gx::Mat blob() {
    gx::Mat m = gx::Mat::zeros(9, 11, GX_8UC1);
    for (int y = 1; y < 7; y++)
        for (int x = 2; x < 9; x++) m.at<uchar>(y, x) = (uchar)((x * 7 + y * y * 5) % 97 + 20);
    m.at<uchar>(7, 8) = 250;
    return m;
}

// The image turned a quarter counter-clockwise: (x, y) goes to (y, W - 1 - x).
gx::Mat quarterTurn(const gx::Mat& m) {
    gx::Mat r(m.cols, m.rows, m.type());
    for (int y = 0; y < m.rows; y++)
        for (int x = 0; x < m.cols; x++) r.at<uchar>(m.cols - 1 - x, y) = m.at<uchar>(y, x);
    return r;
}

void hu(const gx::Mat& m, double* h) {
    gx::HuMoments(gx::moments(m), h);
}

TEST(HuMoments, InvariantUnderQuarterTurns) {
    gx::Mat a = blob();
    double h0[7], h[7];
    hu(a, h0);
    for (int turn = 1; turn <= 3; turn++) {
        a = quarterTurn(a);
        hu(a, h);
        for (int i = 0; i < 7; i++)
            EXPECT_NEAR(h[i], h0[i], 1e-9 * std::fabs(h0[i]) + 1e-300)
                << "turn " << turn << " hu" << i + 1;
    }
    // A mirror image flips the sign of hu7 only.
    gx::Mat mirrored;
    gx::flip(blob(), mirrored, 1);
    hu(mirrored, h);
    EXPECT_NEAR(h[6], -h0[6], 1e-9 * std::fabs(h0[6]));
    EXPECT_NEAR(h[0], h0[0], 1e-9 * h0[0]);
    EXPECT_GT(std::fabs(h0[6]), 0);
}

TEST(Moments, GettersAndNormalisedCentralMoments) {
    // Two unit pixels at (1, 0) and (3, 2): m00 2, centre (2, 1).
    gx::Mat m = gx::Mat::zeros(3, 4, GX_32FC1);
    m.at<float>(0, 1) = m.at<float>(2, 3) = 1;
    GxMat hdr = gx::toGxMat(m);
    GxMoments mo;
    gxMoments(&hdr, &mo);
    EXPECT_DOUBLE_EQ(gxGetSpatialMoment(&mo, 0, 0), 2);
    EXPECT_DOUBLE_EQ(gxGetSpatialMoment(&mo, 2, 1), 1 * 0 + 9 * 2);
    EXPECT_DOUBLE_EQ(gxGetCentralMoment(&mo, 0, 0), 2);
    EXPECT_DOUBLE_EQ(gxGetCentralMoment(&mo, 1, 0), 0);
    EXPECT_DOUBLE_EQ(gxGetCentralMoment(&mo, 1, 1), 2);
    EXPECT_DOUBLE_EQ(gxGetCentralMoment(&mo, 0, 3), 0);
    EXPECT_DOUBLE_EQ(gxGetNormalizedCentralMoment(&mo, 2, 0), 2 / 4.0);
    EXPECT_DOUBLE_EQ(gxGetNormalizedCentralMoment(&mo, 0, 0), 1);
    EXPECT_THROW(gxGetCentralMoment(&mo, 2, 2), gx::Exception);
    EXPECT_THROW(gxGetSpatialMoment(&mo, -1, 1), gx::Exception);
    // Central moments far from the origin keep their precision.
    gx::Mat far = gx::Mat::zeros(1, 4000, GX_8UC1);
    far.at<uchar>(0, 3998) = far.at<uchar>(0, 3999) = 255;
    hdr = gx::toGxMat(far);
    gxMoments(&hdr, &mo, 1);
    EXPECT_DOUBLE_EQ(mo.mu20, 0.5);
    EXPECT_DOUBLE_EQ(mo.mu30, 0);
}

} // namespace
