// The comparison rule of the framework.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gycore/array.h"
#include "gyts/tsref.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

// An infinite expected value marks pairs that no finite level may accept.
struct ErrorCase {
    double a, b;
    int depth;
    double expected;
};

} // namespace

TEST(GxTsCompare, ElementErrorTable) {
    const ErrorCase cases[] = {
        {5, 5, GX_8U, 0},
        {5, 6, GX_8U, 1}, // integers: absolute, never relative
        {100000, 100001, GX_32S, 1},
        {0.25, 0.5, GX_32F, 0.25},        // below 1: absolute
        {1000, 1001, GX_64F, 1.0 / 1001}, // above 1: relative to the larger
        {-1000, -1001, GX_64F, 1.0 / 1001},
        {1e-20, -1e-20, GX_64F, 2e-20},
        {nan_, nan_, GX_32F, 0}, // the same special value on both sides
        {inf, inf, GX_64F, 0},
        {-inf, -inf, GX_64F, 0},
        {nan_, 1, GX_64F, inf}, // a special value against a number
        {1, nan_, GX_32F, inf},
        {inf, -inf, GX_64F, inf},
        {inf, nan_, GX_64F, inf},
        {inf, 1e308, GX_64F, inf},
    };
    for (const ErrorCase& c : cases) {
        double err = gxTsElemError(c.a, c.b, c.depth);
        // EXPECT_DOUBLE_EQ tolerates a few units in the last place and would accept the largest
        // finite double as infinity, so infinite errors are tested separately.
        if (std::isinf(c.expected))
            EXPECT_TRUE(std::isinf(err)) << c.a << " vs " << c.b;
        else
            EXPECT_DOUBLE_EQ(err, c.expected) << c.a << " vs " << c.b;
    }
}

// The arrays differ only at index 4, which is row 1, column 1 of a 2x3 matrix. The relative error
// is 0.5 / 5.5, about 0.091, so level 0.1 passes and level 0.05 returns -12 with the position and
// both values filled in.
TEST(GxTsCompare, ArraysWithinAndBeyondTheLevel) {
    double a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {1, 2, 3, 4, 5.5, 6};
    GxMat ma = gxMat(2, 3, GX_64FC1, a), mb = gxMat(2, 3, GX_64FC1, b);
    GxTsMismatch m;
    EXPECT_EQ(gxTsCmpEps(&ma, &mb, 0.1, &m), 0);
    EXPECT_EQ(gxTsCmpEps(&ma, &mb, 0.05, &m), -12);
    EXPECT_EQ(m.row, 1);
    EXPECT_EQ(m.col, 1);
    EXPECT_DOUBLE_EQ(m.max_err, 0.5 / 5.5);
    EXPECT_EQ(m.a, 5);
    EXPECT_EQ(m.b, 5.5);
}

// A NaN against a number gives an infinite error, so even level 1e30 fails, with -13 instead of
// -12. Comparing mb with itself passes at level 0, since the same special value on both sides
// counts as equal.
TEST(GxTsCompare, NaNFailsWhateverTheLevel) {
    float a[3] = {1, 2, 3}, b[3] = {1, std::numeric_limits<float>::quiet_NaN(), 3};
    GxMat ma = gxMat(1, 3, GX_32FC1, a), mb = gxMat(1, 3, GX_32FC1, b);
    GxTsMismatch m;
    EXPECT_EQ(gxTsCmpEps(&ma, &mb, 1e30, &m), -13);
    EXPECT_EQ(m.col, 1);
    EXPECT_EQ(gxTsCmpEps(&mb, &mb, 0, &m), 0);
}

// With one column of two channels, index 3 is row 1, channel 1. There 9 against 10 is an error of
// 1, which fails at level 0 and passes at level 1: an error equal to the level is accepted.
TEST(GxTsCompare, IntegerArraysAreExactAtLevelZero) {
    uchar a[4] = {0, 255, 7, 9}, b[4] = {0, 255, 7, 10};
    GxMat ma = gxMat(2, 1, GX_8UC2, a), mb = gxMat(2, 1, GX_8UC2, b);
    GxTsMismatch m;
    EXPECT_EQ(gxTsCmpEps(&ma, &mb, 0, &m), -12);
    EXPECT_EQ(m.row, 1);
    EXPECT_EQ(m.channel, 1);
    EXPECT_EQ(gxTsCmpEps(&ma, &mb, 1, &m), 0);
}
