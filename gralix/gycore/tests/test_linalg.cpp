/*
 * Tests matrix products, linear solving, inversion, determinants and the conversion between
 * rotation vectors and matrices. Expected values are either worked out by hand or come from two
 * independent helpers, a plain Gaussian elimination and a numeric derivative. Most checks pass
 * through expectNear, which compares as double whatever the depth of the operands. The plain
 * functions write through GxMat headers into matrices the test owns, while the class forms
 * allocate their outputs when needed.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "test_array_helpers.hpp"

#include "gycore/arithm.hpp"

namespace {

using gx::Mat;
using gx::Mat_;

// Builds a matrix from row-major values: with 3 columns, v[4] lands in row 1, column 1. v must
// hold at least rows * cols values.
Mat_<double> matrix(int rows, int cols, std::vector<double> v) {
    Mat_<double> m(rows, cols);
    for (int i = 0; i < rows * cols; i++) m(i / cols, i % cols) = v[i];
    return m;
}

// A size mismatch ends this helper before b is indexed by a's dimensions, but the calling test
// goes on. A tolerance of 0 demands equal values.
void expectNear(const Mat& a, const Mat& b, double tol, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    Mat_<double> da = a, db = b;
    for (int y = 0; y < a.rows; y++)
        for (int x = 0; x < a.cols; x++)
            EXPECT_NEAR(da(y, x), db(y, x), tol) << what << " at " << y << "," << x;
}

TEST(Linalg, GemmWithTranspositionsAndAddend) {
    Mat_<double> A = matrix(2, 3, {1, 2, 3, 4, 5, 6});
    Mat_<double> B = matrix(3, 2, {7, 8, 9, 10, 11, 12});
    Mat_<double> C = matrix(2, 2, {1, 1, 1, -1});
    GxMat a = A, b = B, c = C;
    Mat_<double> D(2, 2);
    GxMat d = D;
    // A B is {58, 64, 139, 154}; doubled and less C, the first element is 116 - 1 = 115 and the
    // last 308 + 1 = 309.
    gxGEMM(&a, &b, 2, &c, -1, &d, 0); // 2 A B - C
    expectNear(D, matrix(2, 2, {115, 127, 277, 309}), 0, "A B");
    // A^T (3x2) times B^T (2x3): 3x3; C^T with a non-symmetric C.
    Mat_<double> D3(3, 3), At = A.t(), Bt = B.t();
    GxMat d3 = D3;
    gxGEMM(&a, &b, 1, nullptr, 0, &d3, GX_GEMM_A_T | GX_GEMM_B_T);
    Mat_<double> ref(3, 3);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) ref(i, j) = At(i, 0) * Bt(0, j) + At(i, 1) * Bt(1, j);
    expectNear(D3, ref, 0, "At Bt");
    gxGEMM(&a, &b, 1, &c, 3, &d, GX_GEMM_C_T);
    expectNear(D, matrix(2, 2, {61, 67, 142, 151}), 0, "A B + 3 C^T");

    // beta 0 ignores C, even of a wrong size; a size mismatch otherwise raises.
    GxMat wrong = A;
    gxGEMM(&a, &b, 1, &wrong, 0, &d, 0);
    EXPECT_EQ(errorCode([&] { gxGEMM(&a, &b, 1, &wrong, 1, &d, 0); }), GX_ERR_UNMATCHED_SIZES);
    // A 2x3 matrix cannot multiply another 2x3 one, since 3 columns meet 2 rows.
    EXPECT_EQ(errorCode([&] { gxGEMM(&a, &a, 1, nullptr, 0, &d, 0); }), GX_ERR_UNMATCHED_SIZES);
}

TEST(Linalg, GemmComplexAndInPlace) {
    // (1 + 2i)(3 - i) + (0 + 1i)(2 + 2i) = 5 + 5i - 2 + 2i = 3 + 7i
    Mat a(1, 2, GX_32FC2), b(2, 1, GX_32FC2), d;
    // Each complex element is a real and imaginary pair, so these four floats make two elements.
    float av[] = {1, 2, 0, 1}, bv[] = {3, -1, 2, 2};
    std::memcpy(a.data, av, sizeof av);
    std::memcpy(b.data, bv, sizeof bv);
    gx::gemm(a, b, 1, Mat(), 0, d);
    ASSERT_EQ(d.type(), GX_32FC2);
    EXPECT_EQ(d.at<gx::Vec2f>(0, 0), gx::Vec2f(3, 7));

    // The class form writes into one of its inputs.
    Mat_<float> m(2, 2), t(2, 2);
    m << 1, 2, 3, 4;
    t << 0, 1, 1, 0;
    // The product must land in m's own buffer, hence the pointer check. Multiplying by t swaps the
    // columns, so the new m(0, 1) needs the old m(0, 0), which a direct overwrite would already
    // have replaced by 2.
    uchar* before = m.data;
    gx::gemm(m, t, 1, Mat(), 0, m);
    EXPECT_EQ(m.data, before);
    expectNear(m, matrix(2, 2, {2, 1, 4, 3}), 0, "in place");
}

TEST(Linalg, SolveLuAndReportSingular) {
    Mat_<double> A = matrix(3, 3, {2, 1, -1, -3, -1, 2, -2, 1, 2});
    Mat_<double> B = matrix(3, 1, {8, -11, -3});
    Mat_<double> X(3, 1);
    GxMat a = A, b = B, x = X;
    EXPECT_EQ(gxSolve(&a, &b, &x, GX_LU), 1);
    expectNear(X, matrix(3, 1, {2, 3, -1}), 1e-12, "LU");

    // A singular system is reported and the solution zeroed, never a crash.
    Mat_<double> S = matrix(3, 3, {1, 2, 3, 2, 4, 6, 1, 0, 1});
    GxMat s = S;
    // Filling X with 5 first makes sure the zeros expected below were really written by the
    // solver.
    X = 5.0;
    EXPECT_EQ(gxSolve(&s, &b, &x, GX_LU), 0);
    expectNear(X, Mat_<double>::zeros(3, 1), 0, "singular");
    Mat_<float> Z = Mat_<float>::zeros(2, 2), zb = Mat_<float>::ones(2, 1), zx;
    EXPECT_FALSE(gx::solve(Z, zb, zx));

    // Single precision goes through the same double elimination.
    Mat_<float> Af = A, Bf = B, Xf;
    EXPECT_TRUE(gx::solve(Af, Bf, Xf));
    expectNear(Xf, matrix(3, 1, {2, 3, -1}), 1e-5, "LU 32F");
}

TEST(Linalg, SolveOtherMethods) {
    // Over-determined: the least-squares line through (0,1), (1,3), (2,5), (3,8).
    Mat_<double> A = matrix(4, 2, {0, 1, 1, 1, 2, 1, 3, 1});
    Mat_<double> B = matrix(4, 1, {1, 3, 5, 8});
    // The sums over the points give the normal equations 14 a + 6 b = 37 and 6 a + 4 b = 17, hence
    // slope a = 2.3 and intercept b = 0.8.
    Mat_<double> expected = matrix(2, 1, {2.3, 0.8});
    // SVD and QR take the 4x2 system as it is; LU and Cholesky work on square matrices, so they
    // are combined with DECOMP_NORMAL, which solves the 2x2 normal equations instead.
    for (int method : {(int)gx::DECOMP_SVD, (int)gx::DECOMP_QR, gx::DECOMP_LU | gx::DECOMP_NORMAL,
                       gx::DECOMP_CHOLESKY | gx::DECOMP_NORMAL}) {
        Mat_<double> X;
        EXPECT_TRUE(gx::solve(A, B, X, method)) << method;
        expectNear(X, expected, 1e-10, "least squares");
    }
    // Under-determined: SVD gives the minimum-norm solution x + y = 2 -> (1, 1).
    Mat_<double> X;
    gx::solve(matrix(1, 2, {1, 1}), matrix(1, 1, {2}), X, gx::DECOMP_SVD);
    expectNear(X, matrix(2, 1, {1, 1}), 1e-12, "minimum norm");
    // Cholesky refuses a matrix that is not positive definite.
    EXPECT_FALSE(
        gx::solve(matrix(2, 2, {1, 2, 2, 1}), matrix(2, 1, {1, 1}), X, gx::DECOMP_CHOLESKY));
}

TEST(Linalg, InvertAndDeterminant) {
    Mat_<double> A = matrix(3, 3, {4, 7, 2, 3, 6, 1, 2, 5, 3});
    Mat_<double> inv;
    // With LU the return value is the determinant: 4 * 13 - 7 * 7 + 2 * 3 = 9.
    EXPECT_NEAR(gx::invert(A, inv, gx::DECOMP_LU), 9, 1e-12);
    Mat_<double> prod;
    gx::gemm(A, inv, 1, Mat(), 0, prod);
    expectNear(prod, Mat_<double>::eye(3, 3), 1e-12, "A A^-1");
    EXPECT_NEAR(gx::determinant(A), 9, 1e-12);
    // The zero in the top left corner forces a row exchange, and that exchange must flip the sign.
    EXPECT_NEAR(gx::determinant(matrix(2, 2, {0, 1, 1, 0})), -1, 0);
    EXPECT_EQ(gx::determinant(matrix(2, 2, {1, 2, 2, 4})), 0);
    EXPECT_EQ(errorCode([&] {
                  gx::determinant(matrix(2, 3, {1, 2, 3, 4, 5, 6}));
              }),
              GX_ERR_BAD_SIZE);

    // Singular under LU: 0 and a zero result.
    Mat_<double> sing;
    EXPECT_EQ(gx::invert(matrix(2, 2, {1, 2, 2, 4}), sing, gx::DECOMP_LU), 0);
    expectNear(sing, Mat_<double>::zeros(2, 2), 0, "singular inverse");

    // SVD: pseudo-inverse of a rectangular matrix, returning smallest / largest singular value.
    Mat_<double> R = matrix(3, 2, {1, 0, 0, 2, 0, 0}), pinv;
    // The singular values are 2 and 1, so the ratio is 0.5.
    EXPECT_NEAR(gx::invert(R, pinv, gx::DECOMP_SVD), 0.5, 1e-12);
    expectNear(pinv, matrix(2, 3, {1, 0, 0, 0, 0.5, 0}), 1e-12, "pseudo-inverse");
    Mat_<float> Rf = R, pinvf;
    gx::invert(Rf, pinvf, gx::DECOMP_SVD);
    EXPECT_EQ(pinvf.type(), GX_32FC1);
    // For a zero matrix the ratio would be 0 / 0; the result has to be 0.
    EXPECT_EQ(gx::invert(matrix(2, 2, {0, 0, 0, 0}), pinv, gx::DECOMP_SVD), 0);
}

// The derivative of R(r) by central differences, row i = dR / dr_i.
Mat_<double> numericJacobian(const Mat_<double>& r) {
    // Column k is the element of R at row k / 3, column k % 3, the layout the tested Jacobians are
    // compared in.
    Mat_<double> J(3, 9);
    for (int i = 0; i < 3; i++) {
        // Separate copies keep the two shifts from touching r or each other; the shifted points
        // are 2e-6 apart, which is the divisor below.
        Mat_<double> p = r.clone(), m = r.clone(), Rp, Rm;
        p(i) += 1e-6;
        m(i) -= 1e-6;
        gx::Rodrigues(p, Rp);
        gx::Rodrigues(m, Rm);
        for (int k = 0; k < 9; k++) J(i, k) = (Rp(k / 3, k % 3) - Rm(k / 3, k % 3)) / 2e-6;
    }
    return J;
}

// Gaussian elimination with row pivoting on a row-major copy: the determinant, and
// A^-1 B in b (n x m) when A is not singular.
double referenceLu(std::vector<double> a, int n, std::vector<double>* b, int m) {
    // a is taken by value because the elimination destroys it; b is changed in place and is
    // accessed only in the loops over its m columns.
    double det = 1;
    for (int k = 0; k < n; k++) {
        int p = k;
        for (int i = k + 1; i < n; i++)
            if (std::fabs(a[i * n + k]) > std::fabs(a[p * n + k])) p = i;
        // If even the largest candidate is 0, the matrix is singular. This returns before the back
        // substitution, so b then holds no solution.
        if (a[p * n + k] == 0) return 0;
        if (p != k) {
            // Each row exchange changes the determinant's sign; the pivots multiplied in below
            // supply its magnitude.
            det = -det;
            for (int j = 0; j < n; j++) std::swap(a[k * n + j], a[p * n + j]);
            for (int j = 0; j < m; j++) std::swap((*b)[k * m + j], (*b)[p * m + j]);
        }
        det *= a[k * n + k];
        for (int i = k + 1; i < n; i++) {
            const double f = a[i * n + k] / a[k * n + k];
            // Starting at column k is enough, as the columns to the left were eliminated in
            // earlier rounds and are not read again.
            for (int j = k; j < n; j++) a[i * n + j] -= f * a[k * n + j];
            for (int j = 0; j < m; j++) (*b)[i * m + j] -= f * (*b)[k * m + j];
        }
    }
    // Goes from the last row upwards, because row k needs the solutions of all rows below it,
    // which b already holds by then.
    for (int k = n - 1; k >= 0; k--)
        for (int j = 0; j < m; j++) {
            double v = (*b)[k * m + j];
            for (int i = k + 1; i < n; i++) v -= a[k * n + i] * (*b)[i * m + j];
            (*b)[k * m + j] = v / a[k * n + k];
        }
    return det;
}

// LU solve, inverse and determinant of well-conditioned random systems of either depth, all
// held in regions of larger matrices (row steps wider than the rows, sizes across the
// transposition's tiles), against the reference elimination.
TEST(Linalg, LuOfRandomRegionsMatchesReferenceElimination) {
    std::mt19937 rng(40);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 1500; trial++) {
        // Even trials use 32F and odd ones 64F, with 1 to 70 unknowns and 1 to 3 right-hand sides.
        const int n = 1 + rng() % 70, m = 1 + rng() % 3, type = trial % 2 ? GX_64FC1 : GX_32FC1;
        const int pad = rng() % 5;
        Mat whole(n + pad, n + pad + 3, type), bw(n + pad, m + pad, type);
        Mat a = whole(gx::Rect(pad, pad, n, n)), b = bw(gx::Rect(pad, 0, m, n));
        std::vector<double> av(n * n), bv(n * m), iv(n * n, 0);
        for (int i = 0; i < n * n; i++) {
            // i % (n + 1) == 0 picks the diagonal. Adding n there lifts it to at least n - 1,
            // while the other n - 1 entries of a row stay within 1 in size, which keeps the
            // systems well conditioned.
            double v = u(rng) + (i % (n + 1) == 0 ? n : 0);
            if (type == GX_32FC1) {
                a.at<float>(i / n, i % n) = (float)v;
                // The reference gets the value after rounding to float, so both sides solve
                // exactly the same system.
                av[i] = (float)v;
            } else {
                a.at<double>(i / n, i % n) = v;
                av[i] = v;
            }
        }
        for (int i = 0; i < n * m; i++) {
            double v = u(rng);
            type == GX_32FC1 ? (void)(b.at<float>(i / m, i % m) = (float)v)
                             : (void)(b.at<double>(i / m, i % m) = v);
            bv[i] = type == GX_32FC1 ? (float)v : v;
        }
        // Solving against the identity turns iv into the inverse. referenceLu works on copies of
        // av, so the same matrix serves both calls.
        for (int i = 0; i < n; i++) iv[i * n + i] = 1;
        const double det = referenceLu(av, n, &bv, m);
        referenceLu(av, n, &iv, n);
        const double tol = type == GX_32FC1 ? 1e-6 : 1e-12;
        GxMat ha = a, hb = b;
        // The ratio is compared with 1 because determinants grow enormously with n, so an absolute
        // tolerance would mean nothing.
        EXPECT_NEAR(gxDet(&ha) / det, 1, 1e-12) << trial;
        // The outputs are regions inside matrices filled with 7: x starts at row 2, column 1 of
        // xw, and the inverse at row 1, column 2 of iw. Row 0 of xw and column 0 of iw therefore
        // lie outside them.
        Mat xw(n + 2, m + 4, type, gx::Scalar(7)), iw(n + 1, n + 2, type, gx::Scalar(7));
        Mat x = xw(gx::Rect(1, 2, m, n)), inv = iw(gx::Rect(2, 1, n, n));
        GxMat hx = x, hi = inv;
        ASSERT_EQ(gxSolve(&ha, &hb, &hx, GX_LU), 1);
        EXPECT_NEAR(gxInvert(&ha, &hi, GX_LU) / det, 1, 1e-12) << trial;
        Mat_<double> dx = x, di = inv;
        for (int i = 0; i < n * m; i++)
            ASSERT_NEAR(dx(i / m, i % m), bv[i], tol) << trial << " x " << i;
        for (int i = 0; i < n * n; i++)
            ASSERT_NEAR(di(i / n, i % n), iv[i], tol) << trial << " inverse " << i;
        // The margins around the results stay as they were.
        EXPECT_EQ(gx::norm(xw.row(0), gx::NORM_INF), 7) << trial;
        EXPECT_EQ(gx::norm(iw.col(0), gx::NORM_INF), 7) << trial;
    }
}

TEST(Linalg, RodriguesKnownRotations) {
    const double h = M_PI / 2;
    struct Case {
        std::vector<double> r, R;
    } cases[] = {
        {{0, 0, h}, {0, -1, 0, 1, 0, 0, 0, 0, 1}},
        {{h, 0, 0}, {1, 0, 0, 0, 0, -1, 0, 1, 0}},
        {{0, M_PI, 0}, {-1, 0, 0, 0, 1, 0, 0, 0, -1}},
        {{0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        Mat_<double> r = matrix(3, 1, c.r), R;
        gx::Rodrigues(r, R);
        expectNear(R, matrix(3, 3, c.R), 1e-12, "vector to matrix");
        Mat_<double> back;
        gx::Rodrigues(R, back);
        ASSERT_EQ(back.size(), gx::Size(1, 3));
        // For the half turn about y, r and -r describe the same rotation, so this also expects the
        // positive axis to be returned.
        expectNear(back, r, 1e-9, "matrix to vector");
    }
    // A half turn about a skewed axis comes back as the same rotation.
    Mat_<double> r =
        matrix(3, 1, {M_PI / std::sqrt(3.0), -M_PI / std::sqrt(3.0), M_PI / std::sqrt(3.0)});
    Mat_<double> R, back, R2;
    gx::Rodrigues(r, R);
    // At a half turn the axis may come back negated, so the matrices are compared rather than the
    // vectors.
    gx::Rodrigues(R, back);
    gx::Rodrigues(back, R2);
    expectNear(R2, R, 1e-9, "half turn");
}

TEST(Linalg, RodriguesPlainFormsAndJacobian) {
    float rv[3] = {0.3f, -0.2f, 0.5f}, Rv[9], J[27];
    GxMat r = gxMat(1, 3, GX_32FC1, rv), R = gxMat(3, 3, GX_32FC1, Rv),
          jac = gxMat(3, 9, GX_32FC1, J);
    EXPECT_EQ(gxRodrigues2(&r, &R, &jac), 1);
    Mat_<double> rd = matrix(3, 1, {0.3, -0.2, 0.5});
    expectNear(gx::Mat(&jac), numericJacobian(rd), 1e-4, "jacobian");
    // At angle 0 the axis is undefined and dividing by the angle is impossible, so this point is
    // checked separately.
    Mat_<double> zero = Mat_<double>::zeros(3, 1), R0, J0;
    gx::Rodrigues(zero, R0, J0);
    expectNear(J0, numericJacobian(zero), 1e-6, "jacobian at 0");

    // The two Jacobians are inverse to each other on rotations, also near angle 0.
    for (const std::vector<double>& v :
         {std::vector<double>{0.3, -0.2, 0.5}, std::vector<double>{1e-9, 0, 0},
          std::vector<double>{2, 1, -0.5}}) {
        // Jvm is 3x9 and Jmv 9x3. By the chain rule their product is the derivative of vector to
        // matrix and back, which is the identity as long as the angle is below pi; the largest
        // here is about 2.29.
        Mat_<double> rv = matrix(3, 1, v), Rm, Jvm, back, Jmv, prod;
        gx::Rodrigues(rv, Rm, Jvm);
        gx::Rodrigues(Rm, back, Jmv);
        ASSERT_EQ(Jmv.size(), gx::Size(3, 9));
        gx::gemm(Jvm, Jmv, 1, Mat(), 0, prod);
        expectNear(prod, Mat_<double>::eye(3, 3), 1e-6, "jacobian product");
    }
    Mat_<double> eye = Mat_<double>::eye(3, 3), rz, Jz;
    gx::Rodrigues(eye, rz, Jz);
    // Near the identity the x component of the vector is (R(2,1) - R(1,2)) / 2. Those are elements
    // 7 and 5 in row-major order, hence 0.5 and -0.5.
    EXPECT_EQ(Jz(7, 0), 0.5);
    EXPECT_EQ(Jz(5, 0), -0.5);

    // One element with three channels is a rotation vector too.
    float rc[3] = {0, 0, (float)M_PI / 2};
    GxMat r3 = gxMat(1, 1, GX_32FC3, rc);
    gxRodrigues2(&r3, &R, nullptr);
    // R still writes to Rv, and Rv[1] is R(0,1), which is -sin(pi / 2) = -1 for this turn about z.
    EXPECT_NEAR(Rv[1], -1, 1e-6);

    // The contents are left unset, since the calls must fail on the element type before the values
    // matter.
    uchar bytes[9];
    GxMat r8 = gxMat(3, 1, GX_8UC1, bytes), R8 = gxMat(3, 3, GX_8UC1, bytes);
    GxMat bad = gxMat(2, 2, GX_32FC1, Rv);
    GxMat zeroHeader{};
    EXPECT_EQ(errorCode([&] { gxRodrigues2(nullptr, &R, nullptr); }), GX_ERR_NULL_POINTER);
    EXPECT_EQ(errorCode([&] { gxRodrigues2(&r8, &R, nullptr); }), GX_ERR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(errorCode([&] { gxRodrigues2(&r, &R8, nullptr); }), GX_ERR_UNMATCHED_FORMATS);
    EXPECT_EQ(errorCode([&] { gxRodrigues2(&r, &bad, nullptr); }), GX_ERR_BAD_SIZE);
    // A null Jacobian means none is wanted, but a pointer to a zeroed header is an error.
    EXPECT_EQ(errorCode([&] { gxRodrigues2(&r, &R, &zeroHeader); }), GX_ERR_BAD_ARG);
}

} // namespace
