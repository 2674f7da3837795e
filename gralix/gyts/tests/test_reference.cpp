// The reference routines on small hand-made arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gycore/array.h"
#include "gyts/tsref.h"

// Checks the reference array routines against results small enough to work out by hand. GxMat
// headers are laid over local C arrays, so a routine writes straight into the array that the
// expectations read next. Within a test the order of calls can matter: arrays are reused and some
// routines run in place, so a later call may read what an earlier one left.
TEST(GxTsReference, AddRoundsHalfToEvenAndSaturates) {
    uchar a[4] = {1, 2, 3, 250};
    uchar d[4];
    GxMat ma = gxMat(1, 4, GX_8UC1, a), md = gxMat(1, 4, GX_8UC1, d);
    gxTsAdd(&ma, gxScalarAll(0.5), nullptr, GxScalar(), gxScalarAll(0.5), &md, 0);
    // 1, 1.5, 2, 125.5 -> 1, 2, 2, 126
    EXPECT_EQ(std::vector<uchar>(d, d + 4), (std::vector<uchar>{1, 2, 2, 126}));
    // 2 * 250 + 250 = 750 does not fit a uchar and is clamped to 255, not wrapped to 238.
    gxTsAdd(&ma, gxScalarAll(2), &ma, gxScalarAll(1), GxScalar(), &md, 0);
    EXPECT_EQ(d[3], 255);
    // The absolute value is taken before the clamp: 2 - 250 = -248 gives 248, where clamping first
    // would give 0.
    gxTsAdd(&ma, gxScalarAll(-1), nullptr, GxScalar(), gxScalarAll(2), &md, 1); // |2 - a|
    EXPECT_EQ(std::vector<uchar>(d, d + 4), (std::vector<uchar>{1, 0, 1, 248}));
}

TEST(GxTsReference, ScalarsIndexTheChannels) {
    short a[4] = {10, 20, 30, 40};
    short d[4];
    GxMat ma = gxMat(1, 2, GX_16SC2, a), md = gxMat(1, 2, GX_16SC2, d);
    // Channel 0 gets a * 1 + 5 (10 -> 15), channel 1 gets a * -1 + 7 (20 -> -13).
    gxTsAdd(&ma, GxScalar(1, -1), nullptr, GxScalar(), GxScalar(5, 7), &md, 0);
    EXPECT_EQ(std::vector<short>(d, d + 4), (std::vector<short>{15, -13, 35, -33}));
}

TEST(GxTsReference, DivisionByZeroGivesZero) {
    float a[3] = {1, 2, 3}, b[3] = {2, 0, -4}, d[3];
    GxMat ma = gxMat(1, 3, GX_32FC1, a), mb = gxMat(1, 3, GX_32FC1, b),
          md = gxMat(1, 3, GX_32FC1, d);
    gxTsDiv(&ma, &mb, gxScalarAll(2), &md);
    EXPECT_EQ(std::vector<float>(d, d + 3), (std::vector<float>{1, 0, -1.5f}));
    // A null numerator stands for ones: 3 / 2, 0 for the zero divisor, 3 / -4.
    gxTsDiv(nullptr, &mb, gxScalarAll(3), &md);
    EXPECT_EQ(std::vector<float>(d, d + 3), (std::vector<float>{1.5f, 0, -0.75f}));
}

TEST(GxTsReference, ComparisonWithAFractionalScalarIsExact) {
    uchar a[4] = {2, 3, 3, 4};
    uchar d[4];
    GxMat ma = gxMat(1, 4, GX_8UC1, a), md = gxMat(1, 4, GX_8UC1, d);
    gxTsCmpS(&ma, 3.0, &md, GX_TS_CMP_EQ);
    EXPECT_EQ(std::vector<uchar>(d, d + 4), (std::vector<uchar>{0, 255, 255, 0}));
    // The scalar must not be converted to uchar first: 2.5 rounded to 2 or 3 would match some
    // elements.
    gxTsCmpS(&ma, 2.5, &md, GX_TS_CMP_EQ);
    EXPECT_EQ(std::vector<uchar>(d, d + 4), (std::vector<uchar>{0, 0, 0, 0}));
    gxTsCmpS(&ma, 2.5, &md, GX_TS_CMP_GT);
    EXPECT_EQ(std::vector<uchar>(d, d + 4), (std::vector<uchar>{0, 255, 255, 255}));
}

TEST(GxTsReference, LogicWithAScalarUsesTheConvertedElement) {
    short a[2] = {0x0F0F, -1};
    short d[2];
    GxMat ma = gxMat(1, 2, GX_16SC1, a), md = gxMat(1, 2, GX_16SC1, d);
    gxTsLogicS(&ma, gxScalarAll(255.5), &md, GX_TS_LOGIC_AND); // 255.5 -> 256
    EXPECT_EQ(d[0], 0x0F0F & 256);
    EXPECT_EQ(d[1], 256);
    gxTsLogic(&ma, nullptr, &md, GX_TS_LOGIC_NOT);
    EXPECT_EQ(d[0], (short)~0x0F0F);
    EXPECT_EQ(d[1], 0);
}

TEST(GxTsReference, MinMaxLocTiesAndEmptyMask) {
    int a[6] = {5, 1, 9, 1, 9, 3};
    uchar mask[6] = {0, 0, 0, 0, 0, 0};
    GxMat ma = gxMat(2, 3, GX_32SC1, a), mm = gxMat(2, 3, GX_8UC1, mask);
    double lo, hi;
    GxPoint lo_at, hi_at;
    gxTsMinMaxLoc(&ma, nullptr, &lo, &hi, &lo_at, &hi_at, 0);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 9);
    EXPECT_EQ(lo_at.x, 1); // first in row-major order
    EXPECT_EQ(lo_at.y, 0);
    EXPECT_EQ(hi_at.x, 2);
    EXPECT_EQ(hi_at.y, 0);
    gxTsMinMaxLoc(&ma, &mm, &lo, &hi, &lo_at, &hi_at, 0);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    EXPECT_EQ(lo_at.x, -1);
    EXPECT_EQ(hi_at.y, -1);
    // Index 5 is column 2 of row 1; as the sole selected element, its 3 is both minimum and
    // maximum.
    mask[5] = 1;
    gxTsMinMaxLoc(&ma, &mm, &lo, &hi, &lo_at, &hi_at, 0);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi_at.x, 2);
    EXPECT_EQ(hi_at.y, 1);
}

TEST(GxTsReference, MeanDeviationAndNormOfAChannel) {
    double a[8] = {1, 10, 3, 20, 5, 30, 7, 40}; // channel 0: 1 3 5 7
    GxMat ma = gxMat(2, 2, GX_64FC2, a);
    GxScalar mean, sdv;
    // The last argument counts channels from 1, with 0 for all. A single channel's statistics land
    // in val[0] and val[1] is zeroed. The squared deviations 9 + 1 + 1 + 9 over 4 give the
    // variance 5.
    EXPECT_EQ(gxTsMeanStdDevNonZero(&ma, nullptr, &mean, &sdv, 1), 4);
    EXPECT_EQ(mean.val[0], 4);
    EXPECT_DOUBLE_EQ(sdv.val[0], std::sqrt(5.0)); // population deviation
    EXPECT_EQ(mean.val[1], 0);
    EXPECT_EQ(gxTsMeanStdDevNonZero(&ma, nullptr, &mean, &sdv, 0), 4);
    EXPECT_EQ(mean.val[1], 25);
    // The third argument picks the norm, the fourth the channel: the sum 10 + 20 + 30 + 40, then
    // the largest value of both channels, then the root of 1 + 9 + 25 + 49.
    EXPECT_DOUBLE_EQ(gxTsNorm(&ma, nullptr, 2, 2), 100);
    EXPECT_DOUBLE_EQ(gxTsNorm(&ma, nullptr, 1, 0), 40);
    EXPECT_DOUBLE_EQ(gxTsNorm(&ma, nullptr, 4, 1), std::sqrt(84.0));
    uchar mask[4] = {0, 0, 0, 0};
    GxMat mm = gxMat(2, 2, GX_8UC1, mask);
    EXPECT_EQ(gxTsMeanStdDevNonZero(&ma, &mm, &mean, &sdv, 0), 0);
    EXPECT_EQ(mean.val[0], 0);
}

TEST(GxTsReference, FlipTransposeAndPlanes) {
    int a[6] = {1, 2, 3, 4, 5, 6}, d[6];
    GxMat ma = gxMat(2, 3, GX_32SC1, a), md = gxMat(2, 3, GX_32SC1, d);
    gxTsFlip(&ma, &md, 0);
    EXPECT_EQ(std::vector<int>(d, d + 6), (std::vector<int>{4, 5, 6, 1, 2, 3}));
    gxTsFlip(&ma, &md, 1);
    EXPECT_EQ(std::vector<int>(d, d + 6), (std::vector<int>{3, 2, 1, 6, 5, 4}));
    gxTsFlip(&ma, &ma, -1); // in place
    EXPECT_EQ(std::vector<int>(a, a + 6), (std::vector<int>{6, 5, 4, 3, 2, 1}));
    GxMat mt = gxMat(3, 2, GX_32SC1, d);
    // The in-place flip left a as 6 5 4 / 3 2 1, whose columns become the rows 6 3, 5 2 and 4 1.
    gxTsTranspose(&ma, &mt);
    EXPECT_EQ(std::vector<int>(d, d + 6), (std::vector<int>{6, 3, 5, 2, 4, 1}));
    int sq[4] = {1, 2, 3, 4};
    GxMat ms = gxMat(2, 2, GX_32SC1, sq);
    gxTsTranspose(&ms, &ms);
    EXPECT_EQ(std::vector<int>(sq, sq + 4), (std::vector<int>{1, 3, 2, 4}));
    int two[4] = {1, 2, 3, 4}, plane[2];
    GxMat m2 = gxMat(1, 2, GX_32SC2, two), mp = gxMat(1, 2, GX_32SC1, plane);
    // Planes count from 0 here, unlike the channel argument of gxTsNorm.
    gxTsExtract(&m2, &mp, 1);
    EXPECT_EQ(plane[1], 4);
    plane[0] = 9;
    gxTsInsert(&mp, &m2, 0);
    EXPECT_EQ(std::vector<int>(two, two + 4), (std::vector<int>{9, 2, 4, 4}));
}

TEST(GxTsReference, CopyUnderMaskAndIdentity) {
    uchar s[4] = {1, 2, 3, 4}, d[4] = {9, 9, 9, 9}, mask[4] = {1, 0, 7, 0};
    GxMat ms = gxMat(2, 2, GX_8UC1, s), md = gxMat(2, 2, GX_8UC1, d),
          mm = gxMat(2, 2, GX_8UC1, mask);
    // A non-zero mask byte selects, 7 as well as 1; unselected elements keep their 9.
    gxTsCopy(&ms, &md, &mm);
    EXPECT_EQ(std::vector<uchar>(d, d + 4), (std::vector<uchar>{1, 9, 3, 9}));
    // 2.5 is a tie and rounds to the even 2; the old off-diagonal values are overwritten with 0.
    gxTsSetIdentity(&md, gxScalarAll(2.5));
    EXPECT_EQ(std::vector<uchar>(d, d + 4), (std::vector<uchar>{2, 0, 0, 2}));
}

TEST(GxTsReference, GemmWithTransposes) {
    double a[6] = {1, 2, 3, 4, 5, 6}; // 2x3
    double c[4] = {1, 1, 1, 1}, d[4];
    GxMat ma = gxMat(2, 3, GX_64FC1, a), mc = gxMat(2, 2, GX_64FC1, c),
          md = gxMat(2, 2, GX_64FC1, d);
    // Flag 2 transposes the second operand: a * a^T is 14 32 / 32 77, and 2 * c adds 2 to each
    // element.
    gxTsGEMM(&ma, &ma, 1, &mc, 2, &md, 2); // a * a^T + 2
    EXPECT_EQ(std::vector<double>(d, d + 4), (std::vector<double>{16, 34, 34, 79}));
}

TEST(GxTsReference, BorderReflectsWithoutRepeatingTheEdge) {
    struct Case {
        int n;
        std::vector<int> from_minus3; // indices of -3 .. 6
    } cases[] = {{1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                 {2, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
                 {4, {3, 2, 1, 0, 1, 2, 3, 2, 1, 0}}};
    // Indices repeat with period 2 (n - 1), which is 6 for n = 4, so -3 maps to 3 and 6 to 0. For
    // n = 1 that period is 0, and index 0 must come back for every position.
    for (const Case& c : cases) {
        std::vector<int> got;
        for (int i = -3; i <= 6; i++) got.push_back(gxTsBorderIndex(i, c.n));
        EXPECT_EQ(got, c.from_minus3) << "n = " << c.n;
    }
}

TEST(GxTsReference, BorderedCopyAndCorrelation) {
    uchar a[3] = {10, 20, 40};
    uchar b[5];
    GxMat ma = gxMat(1, 3, GX_8UC1, a), mb = gxMat(1, 5, GX_8UC1, b);
    gxTsPrepareToFilter(&ma, &mb, GxPoint(1, 0), GX_TS_BORDER_FILTER, GxScalar());
    EXPECT_EQ(std::vector<uchar>(b, b + 5), (std::vector<uchar>{20, 10, 20, 40, 20}));
    // Correlation, not convolution: the kernel is not flipped.
    float k[3] = {0, 0, 1};
    short d[3];
    GxMat mk = gxMat(1, 3, GX_32FC1, k), md = gxMat(1, 3, GX_16SC1, d);
    // The kernel picks the right-hand neighbour, so d[i] is b[i + 2]: 20, 40, 20. A flipped kernel
    // would pick b[i] and give 20, 10, 20.
    gxTsConvolve2D(&mb, &md, &mk, GxPoint(1, 0));
    EXPECT_EQ(std::vector<short>(d, d + 3), (std::vector<short>{20, 40, 20}));
}
