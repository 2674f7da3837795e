// Decompositions, roots and element-wise functions on ill-conditioned and degenerate
// inputs that random cases rarely reach.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "gycore/linalg.h"
#include "gycore/linalg.hpp"
#include "gycore/mat.hpp"
#include "gycore/mathfuncs.h"
#include "gycore/mathfuncs.hpp"

namespace {

using gx::Mat;
using gx::Mat_;

// Entry (i, j) is 1 / (i + j + 1), so h(0, 0) = 1 and h(1, 2) = 1/4; the rows grow nearly parallel
// as n rises.
Mat_<double> hilbert(int n) {
    Mat_<double> h(n, n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) h(i, j) = 1.0 / (i + j + 1);
    return h;
}

// Plain product of a and b: the third matrix is empty with weight 0, so nothing is added. The
// flags transpose a factor, as GEMM_1_T does for a.
Mat product(const Mat& a, const Mat& b, int flags = 0) {
    Mat r;
    gx::gemm(a, b, 1, Mat(), 0, r, flags);
    return r;
}

TEST(Decomp, HilbertSystemThroughSvdHasSmallResidual) {
    // Condition number about 1.6e13: LU-grade accuracy is lost in X, not in A X - B.
    const int n = 10;
    // The right side is all ones, so each element of h * x is compared with 1 below.
    Mat_<double> h = hilbert(n), b(n, 1), x(n, 1);
    for (int i = 0; i < n; i++) b(i, 0) = 1;
    // The headers share the matrices' data, so what the C calls write through hx is read back from
    // x.
    GxMat hh = h, hb = b, hx = x;
    ASSERT_EQ(gxSolve(&hh, &hb, &hx, GX_SVD), 1);
    Mat residual = product(h, x);
    for (int i = 0; i < n; i++) EXPECT_LT(std::fabs(residual.at<double>(i, 0) - 1), 1e-6) << i;

    // The same through the explicit decomposition and back-substitution.
    Mat_<double> w(n, 1), u(n, n), v(n, n), x2(n, 1);
    GxMat hw = w, hu = u, hv = v, hx2 = x2;
    // Flags 0 here and in gxSVBkSb must agree, since they say whether u and v are stored
    // transposed.
    gxSVD(&hh, &hw, &hu, &hv, 0);
    gxSVBkSb(&hw, &hu, &hv, &hb, &hx2, 0);
    residual = product(h, x2);
    for (int i = 0; i < n; i++) EXPECT_LT(std::fabs(residual.at<double>(i, 0) - 1), 1e-6) << i;
}

TEST(Decomp, RankDeficientSvdCompletesTheBases) {
    // Rank 2 in a 5 x 3 matrix: the third column is the sum of the first two.
    Mat_<double> a(5, 3);
    const double c0[] = {1, 2, 0, -1, 3}, c1[] = {0, 1, 4, 2, -2};
    for (int i = 0; i < 5; i++) {
        a(i, 0) = c0[i];
        a(i, 1) = c1[i];
        a(i, 2) = c0[i] + c1[i];
    }
    // Both layouts are tested: u and v as they are, and both transposed.
    for (int flags : {0, GX_SVD_U_T | GX_SVD_V_T}) {
        // w has the shape of a, so the singular values lie on its diagonal and the rest must be
        // exactly zero.
        Mat_<double> w(5, 3), u(5, 5), v(3, 3);
        GxMat ha = a, hw = w, hu = u, hv = v;
        gxSVD(&ha, &hw, &hu, &hv, flags);
        // Undoes the transposition, so the checks below hold for either layout.
        Mat U = flags ? Mat(u.t()) : Mat(u), V = flags ? Mat(v.t()) : Mat(v);
        EXPECT_GT(w(0, 0), w(1, 1));
        EXPECT_GT(w(1, 1), 1e-3);
        EXPECT_LT(w(2, 2), 1e-12);
        for (int i = 0; i < 5; i++)
            for (int j = 0; j < 3; j++)
                if (i != j) {
                    EXPECT_EQ(w(i, j), 0) << i << "," << j;
                }
        // Full orthonormal U (5 x 5) and V, also in the null-space columns.
        Mat_<double> uu = product(U, U, gx::GEMM_1_T), vv = product(V, V, gx::GEMM_1_T);
        for (int i = 0; i < 5; i++)
            for (int j = 0; j < 5; j++) EXPECT_NEAR(uu(i, j), i == j, 1e-12) << i << "," << j;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) EXPECT_NEAR(vv(i, j), i == j, 1e-12);
        // Shapes 5x5, 5x3 and 3x3: U W V^T must give a back.
        Mat_<double> back = product(product(U, w), V, gx::GEMM_2_T);
        for (int i = 0; i < 5; i++)
            for (int j = 0; j < 3; j++) EXPECT_NEAR(back(i, j), a(i, j), 1e-12);
    }
    // The pseudo-inverse drops the zero singular value: A A+ A = A.
    Mat_<double> pinv(3, 5);
    GxMat ha = a, hp = pinv;
    EXPECT_LT(gxInvert(&ha, &hp, GX_SVD), 1e-12);
    Mat_<double> aaa = product(product(a, pinv), a);
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(aaa(i, j), a(i, j), 1e-12);
}

TEST(Decomp, EigenOrderAndSigns) {
    Mat_<double> s(3, 3);
    const double v[] = {2, -1, 0, -1, 2, -1, 0, -1, 2};
    for (int i = 0; i < 9; i++) s(i / 3, i % 3) = v[i];
    Mat values, vectors;
    gx::eigen(s, values, vectors);
    const double expected[] = {2 + std::sqrt(2.0), 2, 2 - std::sqrt(2.0)};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(values.at<double>(i, 0), expected[i], 1e-12);
        Mat_<double> e = vectors.row(i);
        int big = 0;
        // The margin makes the first of equal magnitudes win. The vector for eigenvalue 2 is (1,
        // 0, -1) / sqrt 2 up to sign, where rounding could otherwise pick either end; big stays 0,
        // so the first element must be positive.
        for (int j = 1; j < 3; j++)
            if (std::fabs(e(0, j)) > std::fabs(e(0, big)) + 1e-12) big = j;
        EXPECT_GT(e(0, big), 0) << "row " << i;
    }
}

// Real roots in ascending order, so callers need not know the solver's order. A count of -1 skips
// the copy loop and gives an empty vector.
std::vector<double> cubicRoots(std::vector<double> coeffs, int* count) {
    Mat_<double> c(1, (int)coeffs.size()), r(3, 1);
    for (size_t i = 0; i < coeffs.size(); i++) c(0, (int)i) = coeffs[i];
    *count = gx::solveCubic(c, r);
    std::vector<double> roots;
    for (int i = 0; i < *count; i++) roots.push_back(r(i, 0));
    std::sort(roots.begin(), roots.end());
    return roots;
}

TEST(Roots, CubicWithRepeatedRoots) {
    struct Case {
        // Coefficients run from the highest power down; roots are listed ascending to match
        // cubicRoots.
        std::vector<double> coeffs, roots;
    } cases[] = {
        {{1, -4, 5, -2}, {1, 1, 2}},  // (x - 1)^2 (x - 2)
        {{1, -6, 12, -8}, {2, 2, 2}}, // (x - 2)^3
        {{2, 6, 6, 2}, {-1, -1, -1}}, // 2 (x + 1)^3
        {{1, 0, -3, 2}, {-2, 1, 1}},  // (x + 2)(x - 1)^2
        {{0, 1, -2, 1}, {1, 1}},      // a quadratic: (x - 1)^2
        {{1, 0, 1, 0}, {0}},          // x (x^2 + 1): one real root
    };
    for (const Case& c : cases) {
        int count;
        std::vector<double> roots = cubicRoots(c.coeffs, &count);
        ASSERT_EQ(count, (int)c.roots.size()) << c.coeffs[1];
        // The tolerance is loose because repeated roots magnify rounding: an error near 1e-16
        // moves a double root by about 1e-8 and a triple one by about 5e-6.
        for (size_t i = 0; i < roots.size(); i++)
            EXPECT_NEAR(roots[i], c.roots[i], 1e-5) << c.coeffs[1] << " root " << i;
    }
    int count;
    // With all coefficients zero every x is a solution, reported as -1.
    cubicRoots({0, 0, 0, 0}, &count);
    EXPECT_EQ(count, -1);
}

TEST(Roots, PolynomialWithAClusterAndAComplexPair) {
    // (x - 1)(x - 1.001)(x^2 + 4) = x^4 - 2.001 x^3 + 5.001 x^2 - 8.004 x + 4.004
    Mat_<double> c(5, 1);
    // Lowest power first, the reverse of the order solveCubic takes.
    const double coeffs[] = {4.004, -8.004, 5.001, -2.001, 1};
    for (int i = 0; i < 5; i++) c(i, 0) = coeffs[i];
    Mat roots;
    gx::solvePoly(c, roots, 200);
    ASSERT_EQ(roots.type(), GX_64FC2);
    std::vector<std::complex<double>> found;
    for (int i = 0; i < 4; i++)
        found.emplace_back(roots.ptr<double>(i)[0], roots.ptr<double>(i)[1]);
    const std::complex<double> expected[] = {{1, 0}, {1.001, 0}, {0, 2}, {0, -2}};
    // Roots may come in any order, so each expected one is matched to its nearest. The 1e-6 bound
    // is far below the 0.001 gap in the cluster, so one found root cannot serve for two.
    for (const auto& e : expected) {
        double best = 1e9;
        for (const auto& f : found) best = std::min(best, std::abs(f - e));
        EXPECT_LT(best, 1e-6) << e;
    }
}

TEST(MathFuncs, IntegerPowersSaturateAndFloatsKeepInfinity) {
    Mat_<uchar> a(1, 4);
    a << 0, 1, 3, 200;
    Mat_<uchar> p2;
    gx::pow(a, 2, p2);
    EXPECT_EQ(p2(0, 2), 9);
    // 200 squared is 40000, clipped to the uchar maximum.
    EXPECT_EQ(p2(0, 3), 255);
    EXPECT_EQ(p2(0, 0), 0);
    Mat_<uchar> inv;
    gx::pow(a, -1, inv); // 0 stays 0 in an integer depth
    EXPECT_EQ(inv(0, 0), 0);
    EXPECT_EQ(inv(0, 1), 1);
    Mat_<int> big(1, 1);
    big(0, 0) = 50000;
    Mat_<int> sq;
    gx::pow(big, 2, sq); // 2.5e9 saturates in 32 bits
    EXPECT_EQ(sq(0, 0), 2147483647);
    Mat_<float> f(1, 2);
    f << 0.f, -8.f;
    Mat_<float> r;
    gx::pow(f, -1, r);
    EXPECT_TRUE(std::isinf(r(0, 0)));
    gx::pow(f, 1.0 / 3, r); // taken of |x|
    // The cube root of |-8| is 2, where a plain pow of a negative base would give NaN.
    EXPECT_NEAR(r(0, 1), 2, 1e-6);
    Mat_<float> e;
    // e^100 is about 2.7e43, above the float maximum of about 3.4e38, and e^-200 is below the
    // smallest denormal, so the results are infinity and exactly 0.
    f << 100.f, -200.f;
    gx::exp(f, e);
    EXPECT_TRUE(std::isinf(e(0, 0)));
    EXPECT_EQ(e(0, 1), 0);
}

} // namespace
