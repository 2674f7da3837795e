/*
 * Checks sums, means, deviations, nonzero counts and norms, first against numbers worked out by
 * hand and then between the two interfaces. Inputs are small matrices or an image, and per-channel
 * results come back in the components of a GxScalar, with 0 in those that have no channel. The
 * last test compares the class forms with the plain functions only, so it relies on the earlier
 * ones for the correctness of the numbers themselves.
 */
#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "test_arithm_helpers.hpp"
#include "test_array_helpers.hpp"

namespace {

TEST(Stat, SumMeanDeviationPerChannel) {
    // The channels are interleaved: the first holds 1, 2, 3, 6 and the second -10, 10, -10, 10.
    // The second sums to 0 yet has a deviation of 10.
    MatPtr a = matOf(2, 2, GX_16SC2, {1, -10, 2, 10, 3, -10, 6, 10});
    GxScalar s = gxSum(a.get());
    EXPECT_EQ(s.val[0], 12);
    EXPECT_EQ(s.val[1], 0);
    EXPECT_EQ(s.val[2], 0);
    GxScalar mean, sdv;
    gxAvgSdv(a.get(), &mean, &sdv);
    EXPECT_EQ(mean.val[0], 3);
    EXPECT_NEAR(sdv.val[0], std::sqrt((4 + 1 + 0 + 9) / 4.0), 1e-15); // population deviation
    EXPECT_EQ(sdv.val[1], 10);

    MatPtr mask = matOf(2, 2, GX_8UC1, {0, 1, 1, 0});
    GxScalar m = gxAvg(a.get(), mask.get());
    // The mask keeps the two middle elements, (2, 10) and (3, -10), which gives means of 2.5 and 0
    // and a first deviation of 0.5.
    EXPECT_EQ(m.val[0], 2.5);
    EXPECT_EQ(m.val[1], 0);
    gxAvgSdv(a.get(), &mean, &sdv, mask.get());
    EXPECT_EQ(sdv.val[0], 0.5);

    // An empty mask gives 0, never a division by zero.
    gxSetZero(mask.get());
    m = gxAvg(a.get(), mask.get());
    EXPECT_EQ(m.val[0], 0);
    gxAvgSdv(a.get(), &mean, &sdv, mask.get());
    EXPECT_EQ(sdv.val[1], 0);
}

TEST(Stat, DeviationOfDataFarFromZero) {
    MatPtr a = matOf(1, 4, GX_64FC1, {1e9 + 1, 1e9 + 2, 1e9 + 3, 1e9 + 4});
    GxScalar mean, sdv;
    gxAvgSdv(a.get(), &mean, &sdv);
    // The squares are near 1e18, where neighbouring doubles are 128 apart, so subtracting the
    // squared mean from the mean of squares would lose the variance of 1.25.
    EXPECT_NEAR(sdv.val[0], std::sqrt(1.25), 1e-12);
}

TEST(Stat, CountNonZeroNeedsOneChannel) {
    // Negative zero equals zero and is not counted, while 1e-30 is tiny but nonzero in a float.
    MatPtr a = matOf(2, 3, GX_32FC1, {0, -0.0, 1e-30, 2, 0, -3});
    EXPECT_EQ(gxCountNonZero(a.get()), 3);
    MatPtr c2(gxCreateMat(2, 2, GX_8UC2));
    EXPECT_EQ(errorCode([&] { gxCountNonZero(c2.get()); }), GX_ERR_BAD_CHANNELS);
}

TEST(Stat, Norms) {
    MatPtr a = matOf(1, 3, GX_8UC1, {3, 0, 4}), b = matOf(1, 3, GX_8UC1, {1, 2, 4});
    EXPECT_EQ(gxNorm(a.get(), nullptr, GX_C), 4);
    EXPECT_EQ(gxNorm(a.get(), nullptr, GX_L1), 7);
    EXPECT_EQ(gxNorm(a.get(), nullptr, GX_L2), 5);
    EXPECT_EQ(gxNorm(a.get(), b.get(), GX_C), 2); // |3-1|, |0-2|, 0 without wrap-around
    EXPECT_EQ(gxNorm(a.get(), b.get(), GX_DIFF_L1), 4);
    // The differences 2, -2 and 0 give sqrt(8), and the second array alone gives sqrt(1 + 4 + 16).
    // The added epsilon keeps the divisor above zero for an all-zero reference.
    EXPECT_NEAR(gxNorm(a.get(), b.get(), GX_RELATIVE_L2),
                std::sqrt(8.0) / (std::sqrt(21.0) + DBL_EPSILON), 1e-15);
    MatPtr mask = matOf(1, 3, GX_8UC1, {0, 1, 1});
    EXPECT_EQ(gxNorm(a.get(), nullptr, GX_L1, mask.get()), 4);
    EXPECT_EQ(gxNorm(a.get(), b.get(), GX_C, mask.get()), 2);
    EXPECT_EQ(errorCode([&] { gxNorm(a.get(), nullptr, 3); }), GX_ERR_BAD_FLAG);
}

TEST(Stat, ChannelOfInterestComesBackInComponentZero) {
    PxlImage* img = gxCreateImage(GxSize(3, 2), PXL_DEPTH_32F, 3);
    gxSet(img, GxScalar(1, 2, 3));
    // The second channel now holds five 2s and one -4: sum 6, mean 1, squared deviations 5 * 1 +
    // 25.
    gxSet2D(img, 1, 2, GxScalar(1, -4, 3));
    gxSetImageCOI(img, 2);
    GxScalar s = gxSum(img);
    EXPECT_EQ(s.val[0], 6);
    EXPECT_EQ(s.val[1], 0);
    EXPECT_EQ(s.val[2], 0);
    GxScalar mean, sdv;
    gxAvgSdv(img, &mean, &sdv);
    EXPECT_EQ(mean.val[0], 1);
    EXPECT_NEAR(sdv.val[0], std::sqrt((5 * 1 + 25) / 6.0), 1e-12);
    EXPECT_EQ(mean.val[1], 0);
    EXPECT_EQ(gxCountNonZero(img), 6);
    EXPECT_EQ(gxNorm(img, nullptr, GX_C), 4);
    // Channel 0 ends the selection, so the third component again holds its own sum, 6 * 3 = 18.
    gxSetImageCOI(img, 0);
    EXPECT_EQ(gxSum(img).val[2], 18);
    gxReleaseImage(&img);
}

TEST(Stat, ClassFormsMatchPlain) {
    for (int type : {GX_8UC1, GX_16SC2, GX_32SC3, GX_32FC4, GX_64FC1}) {
        MatPtr a = matOf(3, 4, type, pattern(12 * GX_MAT_CN(type), GX_MAT_DEPTH(type), type));
        MatPtr b = matOf(3, 4, type, pattern(12 * GX_MAT_CN(type), GX_MAT_DEPTH(type), type + 9));
        MatPtr mask = matOf(3, 4, GX_8UC1, pattern(12, GX_8U, 5));
        gx::MatND na = gx::arrayToMatND(a.get()), nb = gx::arrayToMatND(b.get()),
                  nm = gx::arrayToMatND(mask.get());
        GxScalar s = gxSum(a.get()), m = gxAvg(a.get(), mask.get()), mean, sdv;
        gxAvgSdv(a.get(), &mean, &sdv, mask.get());
        gx::Scalar cm, cs;
        gx::meanStdDev(na, cm, cs, nm);
        for (int c = 0; c < 4; c++) {
            // The comparisons are exact, so both interfaces must give the same rounding and not
            // merely close results.
            EXPECT_EQ(gx::sum(na)[c], s.val[c]);
            EXPECT_EQ(gx::mean(na, nm)[c], m.val[c]);
            EXPECT_EQ(cm[c], mean.val[c]);
            EXPECT_EQ(cs[c], sdv.val[c]);
        }
        for (int kind : {GX_C, GX_L1, GX_L2, GX_RELATIVE_L1}) {
            EXPECT_EQ(gx::norm(na, nb, kind, nm), gxNorm(a.get(), b.get(), kind, mask.get()));
            EXPECT_EQ(gx::norm(na, kind), gxNorm(a.get(), nullptr, kind));
        }
        // The count is defined for one channel only and raises an error for the other types.
        if (GX_MAT_CN(type) == 1) {
            EXPECT_EQ(gx::countNonZero(na), gxCountNonZero(a.get()));
        }
    }
}

} // namespace
