/*
 * Checks matrix expressions against results computed separately by direct calls, by element loops
 * or by hand. The main concerns are destinations that share memory with operands, and several
 * operations combined into one evaluation, where intermediate rounding would show. Expected values
 * that depend on a matrix about to be overwritten are computed before the assignment.
 */
#include <gtest/gtest.h>

#include "gycore/gycore.h"

namespace {

using gx::Mat;

Mat filled(int rows, int cols, int type, const gx::Scalar& v) {
    return Mat(rows, cols, type, v);
}

// Small integers in floats, so products are exact and comparisons can be exact.
Mat counting(int rows, int cols, float start = 1) {
    Mat m(rows, cols, GX_32F);
    // Each diagonal element is lowered by 1; a 3x3 matrix from 1 has the rows 0 2 3, 4 4 6 and 7 8
    // 8.
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++) m.at<float>(y, x) = start + y * cols + x - (y == x);
    return m;
}

// Size and type are compared first, so norm only sees matching matrices; a largest difference of 0
// means that every element agrees.
bool same(const Mat& a, const Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && gx::norm(a, b, gx::NORM_INF) == 0;
}

TEST(MatExpr, ResultsThatAliasTheirOperandsAreComputedFromTheOldValues) {
    Mat a = counting(3, 3), product;
    gx::gemm(a, a, 1, Mat(), 0, product);
    a = a * a;
    EXPECT_TRUE(same(a, product));

    // shared is a second header on the buffer of sq, which shows whether the assignment kept that
    // buffer or replaced it.
    Mat sq = counting(3, 3), sqT, shared = sq;
    gx::transpose(sq, sqT);
    sq = sq.t();
    EXPECT_TRUE(same(sq, sqT));
    EXPECT_EQ(shared.data, sq.data) << "a square result is written into the matrix's data";

    Mat wide = counting(2, 3), wideT;
    gx::transpose(wide, wideT);
    wide = wide.t();
    EXPECT_TRUE(same(wide, wideT));

    Mat m = counting(3, 3), expected;
    // m * (2m + 5I) expands to 2 * m * m + 5 * m, which is this gemm call.
    gx::gemm(m, m, 2, m, 5, expected);
    m *= m * 2 + 5; // the shift acts as 5 * I in *=
    EXPECT_TRUE(same(m, expected));
}

TEST(MatExpr, ViewsAreReadAndWrittenInPlace) {
    Mat big = counting(6, 6);
    const Mat before = big.clone();
    Mat src = big(gx::Rect(0, 0, 3, 2)), other = big(gx::Rect(3, 4, 3, 2));
    // Filled before the assignment, because dst and src share the element in row 1, column 2 of
    // big.
    Mat expected(2, 3, GX_32F);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            expected.at<float>(y, x) = 2 * src.at<float>(y, x) - other.at<float>(y, x) + 1;

    Mat dst = big(gx::Rect(2, 1, 3, 2)); // overlaps src
    // The result has the size and type of dst, so it is written into big through the view.
    dst = src * 2 - other + 1;
    EXPECT_TRUE(same(dst, expected));
    EXPECT_TRUE(same(big(gx::Rect(2, 1, 3, 2)), expected));
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 6; x++) {
            if (!gx::Rect(2, 1, 3, 2).contains(gx::Point(x, y))) {
                EXPECT_EQ(big.at<float>(y, x), before.at<float>(y, x)) << y << "," << x;
            }
        }

    // Rows 3 and 4 lie below dst, so before still holds the right values for this transpose.
    const gx::Rect untouched(0, 3, 2, 2);
    Mat t = big(untouched).t(), tExpected(2, 2, GX_32F);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++) tExpected.at<float>(y, x) = before.at<float>(3 + x, y);
    EXPECT_TRUE(same(t, tExpected));
}

TEST(MatExpr, EightBitResultsRoundOnceAndSaturate) {
    const Mat a4 = filled(2, 2, GX_8U, gx::Scalar(4)), a200 = filled(2, 2, GX_8U, gx::Scalar(200));
    // In the first case, 4 + 0.5 + 0.5 gives 5; rounding after each shift would give 4 twice, as
    // 4.5 rounds to even. The weighted sum is 200 * 1.3 + 4 = 264, saturated to 255.
    struct Case {
        const char* what;
        Mat value;
        double expected;
    } cases[] = {
        {"a chain of shifts rounds once", (a4 | a4) * 1.0 + 0.5 + 0.5, 5},
        {"halves round to even", a4 * 0.625, 2}, // 2.5
        {"halves round to even", a4 * 0.875, 4}, // 3.5
        {"sums saturate", a200 + a200, 255},
        {"weighted sums saturate", a200 * 1.3 + a4, 255},
        {"differences saturate", a4 - a200, 0},
        {"negation saturates", -a200, 0},
        {"shifts saturate", 100.0 - a200, 0},
        {"products saturate", a200.mul(a4), 255},
        {"quotients round", a200 / (a4 * 8.0), 6}, // 200 / 32 = 6.25
        {"bitwise not", ~a4, 251},
        {"xor with a number", a4 ^ 0xFF, 251},
    };
    for (const Case& c : cases) {
        // The type must be settled before at<uchar> reads the element, so a mismatch stops the
        // test.
        ASSERT_EQ(c.value.type(), GX_8U) << c.what;
        EXPECT_EQ(c.value.at<uchar>(1, 1), c.expected) << c.what;
    }
}

TEST(MatExpr, ComparisonsMarkOnlyTheElementsWhereTheyHold) {
    Mat a(1, 4, GX_32S), b(1, 4, GX_32S);
    const int av[] = {1, 2, 3, 4}, bv[] = {4, 2, 2, 1};
    for (int i = 0; i < 4; i++) a.at<int>(i) = av[i], b.at<int>(i) = bv[i];
    // With the number on the left the relation keeps its direction: 2.5 < a holds for 3 and 4. In
    // the last case the minimum is {1, 2, 2, 1}, so only the middle two exceed 1.
    struct Case {
        const char* what;
        Mat mask;
        uchar expected[4];
    } cases[] = {
        {"a < b", a < b, {255, 0, 0, 0}},
        {"a >= b", a >= b, {0, 255, 255, 255}},
        {"a != b", a != b, {255, 0, 255, 255}},
        {"2.5 < a", 2.5 < a, {0, 0, 255, 255}},
        {"2.0 >= a", 2.0 >= a, {255, 255, 0, 0}},
        {"3 == a", 3.0 == a, {0, 0, 255, 0}},
        {"min(a, b) > 1", gx::min(a, b) > 1.0, {0, 255, 255, 0}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.mask.type(), GX_8U) << c.what;
        for (int i = 0; i < 4; i++) EXPECT_EQ(c.mask.at<uchar>(i), c.expected[i]) << c.what << i;
    }
}

TEST(MatExpr, ProductsTakeTransposesAndScalesAsGemmArguments) {
    Mat a = counting(2, 3), b = counting(2, 3, 5), c = counting(3, 3, -3);
    Mat aT, cT, expected;
    gx::transpose(a, aT);
    gx::transpose(c, cT);
    // The factors of the expression below fold into one: -(3) * 0.5 = -1.5. A 3x2 transpose times
    // a 2x3 matrix gives the 3x3 shape of cT.
    gx::gemm(aT, b, -1.5, cT, 0.5, expected);
    Mat value = -(a.t() * 3 * b) * 0.5 + c.t() * 0.5;
    EXPECT_TRUE(same(value, expected));

    // A per-channel shift on a three-channel matrix.
    Mat rgb = filled(2, 2, GX_8UC3, gx::Scalar(10, 20, 30));
    Mat shifted = rgb * 2 + gx::Scalar(1, 2, 3);
    // Each channel gets its own shift: 10 * 2 + 1, 20 * 2 + 2 and 30 * 2 + 3.
    EXPECT_EQ(shifted.at<gx::Vec3b>(1, 0), gx::Vec3b(21, 42, 63));
}

} // namespace
