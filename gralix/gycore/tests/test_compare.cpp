/*
 * Checks the comparisons that write 255 for true and 0 for false into an 8-bit result. Plain calls
 * are tested against hand-written tables for array and scalar operands, and range checks against
 * both constant and per-element bounds. The gx:: class forms are then held to the same results,
 * partly by listed values and partly by comparing them with the plain calls on generated data.
 */
#include <gtest/gtest.h>

#include "test_arithm_helpers.hpp"
#include "test_array_helpers.hpp"

namespace {

TEST(Compare, CodesAgainstArrayAndExactScalar) {
    MatPtr a = matOf(1, 3, GX_8UC1, {1, 2, 3}), b = matOf(1, 3, GX_8UC1, {2, 2, 2});
    MatPtr d(gxCreateMat(1, 3, GX_8UC1));
    // Indexed by the comparison code, so the order of the rows matters: equal, greater, greater or
    // equal, less, less or equal, not equal, each for 1, 2, 3 against 2.
    const std::vector<double> expected[6] = {{0, 255, 0}, {0, 0, 255},   {0, 255, 255},
                                             {255, 0, 0}, {255, 255, 0}, {255, 0, 255}};
    for (int op = GX_CMP_EQ; op <= GX_CMP_NE; op++) {
        gxCmp(a.get(), b.get(), d.get(), op);
        EXPECT_EQ(valuesOf(d.get()), expected[op]) << op;
        gxCmpS(a.get(), 2, d.get(), op);
        EXPECT_EQ(valuesOf(d.get()), expected[op]) << op;
    }
    // The scalar is not rounded: 2 < 2.5 and 3 > 2.5, nothing equals it.
    gxCmpS(a.get(), 2.5, d.get(), GX_CMP_LT);
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{255, 255, 0}));
    gxCmpS(a.get(), 2.5, d.get(), GX_CMP_EQ);
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{0, 0, 0}));
    gxCmpS(a.get(), 2.5, d.get(), GX_CMP_NE);
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{255, 255, 255}));
    // Valid codes run from 0 to 5, so 6 is the first one refused.
    EXPECT_EQ(errorCode([&] { gxCmpS(a.get(), 1, d.get(), 6); }), GX_ERR_BAD_FLAG);
    MatPtr d16(gxCreateMat(1, 3, GX_16UC1));
    EXPECT_EQ(errorCode([&] { gxCmpS(a.get(), 1, d16.get(), 0); }), GX_ERR_UNMATCHED_FORMATS);
}

TEST(Compare, RangeIsHalfOpenAndOverAllChannels) {
    MatPtr a = matOf(1, 4, GX_32FC2, {1, 5, 2, 5, 1, 6, 0.5, 5.5});
    MatPtr d(gxCreateMat(1, 4, GX_8UC1));
    gxInRangeS(a.get(), GxScalar(1, 5), GxScalar(2, 6), d.get());
    // x in [1, 2) and y in [5, 6): the upper bounds are outside.
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{255, 0, 0, 0}));
    // Each element has its own bounds here. The last one equals its lower bound (0.5, 5.5) and
    // still passes, while the second fails because 2 is below 3.
    MatPtr lo = matOf(1, 4, GX_32FC2, {0, 0, 3, 0, 0, 0, 0.5, 5.5});
    MatPtr hi = matOf(1, 4, GX_32FC2, {2, 6, 9, 9, 2, 6, 1, 6});
    gxInRange(a.get(), lo.get(), hi.get(), d.get());
    EXPECT_EQ(valuesOf(d.get()), (std::vector<double>{255, 0, 0, 255}));

    gx::MatND na = gx::arrayToMatND(a.get()), nl = gx::arrayToMatND(lo.get()),
              nh = gx::arrayToMatND(hi.get());
    gx::MatND nd;
    gx::inRange(na, nl, nh, nd);
    ASSERT_EQ(nd.type(), GX_8UC1);
    for (int i = 0; i < 4; i++) EXPECT_EQ(nd.at<uchar>(0, i), valuesOf(d.get())[i]);
    gx::Mat m;
    gx::inRange(gx::arrayToMat(a.get()), gx::Scalar(1, 5), gx::Scalar(2, 6), m);
    EXPECT_EQ(m.at<uchar>(0, 0), 255);
    EXPECT_EQ(m.at<uchar>(0, 1), 0);
}

TEST(Compare, ClassCompareMatchesPlain) {
    MatPtr a = matOf(2, 3, GX_16SC1, pattern(6, GX_16S, 3)),
           b = matOf(2, 3, GX_16SC1, pattern(6, GX_16S, 4));
    // Copies one element across so that the two generated matrices agree somewhere and the
    // equality codes have a true case.
    gxSet2D(b.get(), 1, 1, gxGet2D(a.get(), 1, 1));
    MatPtr d(gxCreateMat(2, 3, GX_8UC1));
    gx::MatND na = gx::arrayToMatND(a.get()), nb = gx::arrayToMatND(b.get()),
              nd = gx::arrayToMatND(d.get());
    for (int op = 0; op < 6; op++) {
        gxCmp(a.get(), b.get(), d.get(), op);
        std::vector<double> plain = valuesOf(d.get());
        // nd writes into the memory of d, so the plain result is saved first and then cleared;
        // otherwise it could pass for the output of gx::compare.
        gxSetZero(d.get());
        gx::compare(na, nb, nd, op);
        EXPECT_EQ(valuesOf(d.get()), plain) << op;
        gxCmpS(a.get(), -100.5, d.get(), op);
        plain = valuesOf(d.get());
        gx::compare(na, -100.5, nd, op);
        EXPECT_EQ(valuesOf(d.get()), plain) << op;
    }
}

} // namespace
