// Dense linear algebra on 32F / 64F matrices: product, solve, inverse, determinant.
// Everything is computed in double; results are stored in the destination's depth.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include <cblas.h>

#include "linalg_impl.hpp"

namespace gx {
namespace la {

// The caller chooses the status, so that a bad input and a bad destination can report different
// codes.
View floatMatrix(const GxArr* arr, int maxChannels, int status) {
    View v = gx::ew::operand(arr);
    int depth = GX_MAT_DEPTH(v.type), cn = GX_MAT_CN(v.type);
    if (v.dims != 2 || (depth != GX_32F && depth != GX_64F) || cn > maxChannels)
        GX_ERROR(status, "The matrix must be 32-bit or 64-bit floating point");
    return v;
}

// Channels are unfolded into neighbouring columns: a 2x3 view with two channels becomes a 2x6
// matrix.
Matrix load(const View& v) {
    const Eigen::Index rows = v.size[0], n = (Eigen::Index)v.size[1] * GX_MAT_CN(v.type);
    Matrix m(rows, n);
    // Elements that are not adjacent within a row cannot be walked with a plain pointer, so they
    // go through the general reader.
    if (v.step[1] != (size_t)GX_ELEM_SIZE(v.type)) {
        gx::ew::readReals(v, m.data());
        return m;
    }
    arr::withDepth(v.type, [&](auto zero) {
        using T = decltype(zero);
        for (Eigen::Index y = 0; y < rows; y++) {
            const T* p = (const T*)(v.data + v.step[0] * y);
            double* o = m.data() + y * n;
            for (Eigen::Index i = 0; i < n; i++) o[i] = p[i];
        }
    });
    return m;
}

Matrix load(const GxArr* arr) {
    return load(floatMatrix(arr, 1, GX_ERR_UNSUPPORTED_FORMAT));
}

// The counterpart of load: m must have one column per channel of each element, and the values are
// converted to the view's depth.
void store(const Matrix& m, const View& v) {
    const Eigen::Index n = (Eigen::Index)v.size[1] * GX_MAT_CN(v.type);
    if (m.rows() != v.size[0] || m.cols() != n)
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The destination has a wrong size");
    if (v.step[1] != (size_t)GX_ELEM_SIZE(v.type)) return gx::ew::writeReals(m.data(), v);
    arr::withDepth(v.type, [&](auto zero) {
        using T = decltype(zero);
        for (Eigen::Index y = 0; y < m.rows(); y++) {
            T* p = (T*)(v.data + v.step[0] * y);
            const double* in = m.data() + y * n;
            for (Eigen::Index i = 0; i < n; i++) p[i] = saturate_cast<T>(in[i]);
        }
    });
}

void store(const Matrix& m, GxArr* arr) {
    store(m, floatMatrix(arr, 1, GX_ERR_UNMATCHED_FORMATS));
}

namespace {

// dst[c * dstep + r] = src[r * sstep + c] (r < rows, c < cols), tile by tile so that both
// sides stay in the cache.
template <typename S, typename D>
void transposeCopy(const S* src, size_t sstep, D* dst, size_t dstep, int rows, int cols) {
    // With 100 rows the tiles start at 0, 32, 64 and 96, and the last one is cut to 4 rows by the
    // min below.
    const int kTile = 32;
    for (int r0 = 0; r0 < rows; r0 += kTile)
        for (int c0 = 0; c0 < cols; c0 += kTile) {
            const int r1 = std::min(rows, r0 + kTile), c1 = std::min(cols, c0 + kTile);
            for (int r = r0; r < r1; r++)
                for (int c = c0; c < c1; c++)
                    dst[(size_t)c * dstep + r] = saturate_cast<D>(src[(size_t)r * sstep + c]);
        }
}

// The view's elements are dense in each row and its row step is a whole number of them.
bool denseRows(const View& v) {
    const size_t esz = GX_ELEM_SIZE(v.type);
    // transposeCopy takes its strides in elements, hence the demand that the row step divide
    // evenly.
    return GX_MAT_CN(v.type) == 1 && v.step[1] == esz && v.step[0] % esz == 0;
}

} // namespace

// Both paths give the same matrix; the direct one converts and reorders in a single pass, without
// a row-major copy in between.
Eigen::MatrixXd loadColumnMajor(const View& v) {
    if (!denseRows(v)) return Eigen::MatrixXd(load(v));
    Eigen::MatrixXd m(v.size[0], v.size[1]);
    arr::withDepth(v.type, [&](auto zero) {
        using T = decltype(zero);
        transposeCopy((const T*)v.data, v.step[0] / sizeof(T), m.data(), (size_t)m.rows(),
                      v.size[0], v.size[1]);
    });
    return m;
}

void storeColumnMajor(const Eigen::MatrixXd& m, const View& v) {
    // A size mismatch is sent to store on purpose, since that is where the error is raised.
    if (!denseRows(v) || m.rows() != v.size[0] || m.cols() != v.size[1]) return store(Matrix(m), v);
    arr::withDepth(v.type, [&](auto zero) {
        using T = decltype(zero);
        // Column-major data reads as a row-major matrix of the transpose, so the counts are
        // swapped: a 2x3 m is passed as 3 rows of 2 elements.
        transposeCopy(m.data(), (size_t)m.rows(), (T*)v.data, v.step[0] / sizeof(T), (int)m.cols(),
                      (int)m.rows());
    });
}

Matrix product(const Matrix& a, bool ta, const Matrix& b, bool tb) {
    const Eigen::Index m = ta ? a.cols() : a.rows(), k = ta ? a.rows() : a.cols();
    const Eigen::Index n = tb ? b.rows() : b.cols();
    Matrix d(m, n);
    if (m && n) {
        // With an inner dimension of 0 each element is an empty sum, hence zeros; d itself is
        // uninitialised at this point.
        if (!k) return Matrix::Zero(m, n);
        // The leading dimensions are the stored column counts, before any transposition, and at
        // least 1 as BLAS requires.
        cblas_dgemm(CblasRowMajor, ta ? CblasTrans : CblasNoTrans, tb ? CblasTrans : CblasNoTrans,
                    (int)m, (int)n, (int)k, 1.0, a.data(), (int)std::max<Eigen::Index>(a.cols(), 1),
                    b.data(), (int)std::max<Eigen::Index>(b.cols(), 1), 0.0, d.data(), (int)n);
    }
    return d;
}

} // namespace la
} // namespace gx

namespace {

using gx::la::floatMatrix;
using gx::la::load;
using gx::la::Matrix;
using gx::la::store;
using gx::la::View;

void requireSquare(const Matrix& a) {
    if (a.rows() != a.cols()) GX_ERROR(GX_ERR_BAD_SIZE, "The matrix must be square");
}

// The least-squares, minimum-norm solution through the singular value decomposition;
// singular values up to max(rows, cols) * epsilon * the largest count as 0.
Matrix svdSolve(const Matrix& a, const Matrix& b, double* conditionRatio = nullptr) {
    gx::la::Svd svd = gx::la::svd(a, true, false);
    const Eigen::VectorXd& s = svd.s;
    // The singular values come in decreasing order, so this is the smallest over the largest: 0.25
    // for (4, 1), and 0 for an empty or all-zero matrix.
    if (conditionRatio) *conditionRatio = s.size() && s(0) > 0 ? s(s.size() - 1) / s(0) : 0;
    // For a 3x3 matrix whose largest singular value is 2 the limit is about 1.3e-15. Inverting
    // anything below it would only amplify rounding noise.
    const double tol = s.size() ? std::max(a.rows(), a.cols()) * DBL_EPSILON * s(0) : 0;
    Eigen::VectorXd inv(s.size());
    for (Eigen::Index i = 0; i < s.size(); i++) inv(i) = s(i) > tol ? 1 / s(i) : 0;
    // Computes V diag(inv) U^T b from the right, so the intermediate t has just min(rows, cols)
    // rows.
    Matrix t = inv.asDiagonal() * gx::la::product(svd.u, true, b, false);
    return gx::la::product(svd.vt, true, t, false);
}

} // namespace

namespace {

// The elements of a 32F / 64F matrix as doubles for BLAS: in place for 64F rows of dense
// elements, else converted. ld counts elements (complex ones for two channels).
struct BlasOperand {
    Matrix owned;
    // Points either into the view's memory, which must then outlive this object, or into owned. A
    // copy of the struct would still point into the original's owned.
    const double* data;
    int ld;

    explicit BlasOperand(const View& v) {
        const size_t esz = GX_ELEM_SIZE(v.type);
        if (GX_MAT_DEPTH(v.type) == GX_64F && v.step[1] == esz && v.step[0] % esz == 0) {
            data = (const double*)v.data;
            // BLAS rejects a leading dimension smaller than the column count or than 1, hence the
            // floor.
            ld = std::max<int>((int)(v.step[0] / esz), std::max(v.size[1], 1));
        } else {
            owned = load(v);
            data = owned.data();
            // load gives two doubles per complex element, but zgemm counts complex elements, so
            // this is the view's width and not owned.cols().
            ld = std::max(v.size[1], 1);
        }
    }
};

// The bytes a matrix view spans.
bool overlaps(const View& a, const View& b) {
    // One past the last element of the last row. Gaps between rows are included, so two separate
    // column ranges of the same multi-row matrix count as overlapping; in gxGEMM that merely costs
    // a buffer.
    auto end = [](const View& v) {
        return v.data + v.step[0] * (v.size[0] - 1) + v.step[1] * v.size[1];
    };
    return a.size[0] && b.size[0] && a.data < end(b) && b.data < end(a);
}

} // namespace

// Computes D = alpha op(A) op(B) + beta op(C), where the bits of tABC select the transposed
// operands. A, B, D and a C that is used must share one type, channels included.
void gxGEMM(const GxArr* A, const GxArr* B, double alpha, const GxArr* C, double beta, GxArr* D,
            int tABC) {
    View va = floatMatrix(A, 2, GX_ERR_UNSUPPORTED_FORMAT);
    View vb = floatMatrix(B, 2, GX_ERR_UNSUPPORTED_FORMAT);
    View vd = floatMatrix(D, 2, GX_ERR_UNMATCHED_FORMATS);
    const int cn = GX_MAT_CN(va.type);
    if (vb.type != va.type || vd.type != va.type)
        GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "The matrices differ in type");
    const bool ta = tABC & GX_GEMM_A_T, tb = tABC & GX_GEMM_B_T, tc = tABC & GX_GEMM_C_T;
    const int m = ta ? va.size[1] : va.size[0], k = ta ? va.size[0] : va.size[1];
    const int kb = tb ? vb.size[1] : vb.size[0], n = tb ? vb.size[0] : vb.size[1];
    if (k != kb || vd.size[0] != m || vd.size[1] != n)
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The matrix sizes do not agree");
    // With beta = 0, C is neither read nor checked.
    const bool useC = C && beta != 0;
    View vc;
    if (useC) {
        vc = floatMatrix(C, 2, GX_ERR_UNSUPPORTED_FORMAT);
        if (vc.type != va.type) GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "The matrices differ in type");
        if ((tc ? vc.size[1] : vc.size[0]) != m || (tc ? vc.size[0] : vc.size[1]) != n)
            GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The matrix sizes do not agree");
    }
    // The result goes straight into a 64F destination that shares no memory with the
    // operands; otherwise into a buffer that is stored afterwards.
    const size_t esz = GX_ELEM_SIZE(vd.type);
    const bool direct = GX_MAT_DEPTH(vd.type) == GX_64F && vd.step[1] == esz &&
                        vd.step[0] % esz == 0 && !overlaps(vd, va) && !overlaps(vd, vb) &&
                        !(useC && overlaps(vd, vc));
    // Stays empty when the result is written directly. Otherwise D is untouched until the final
    // store, so it may share memory with the operands.
    Matrix buffer;
    double* d;
    int ldd;
    if (direct) {
        d = (double*)vd.data;
        ldd = std::max<int>((int)(vd.step[0] / esz), std::max(n, 1));
    } else {
        buffer.resize(m, (Eigen::Index)n * cn);
        d = buffer.data();
        ldd = std::max(n, 1);
    }
    // d starts as op(C) (complex elements are (re, im) pairs of doubles), then BLAS adds
    // alpha op(A) op(B) to beta d.
    if (useC) {
        Matrix c = load(vc);
        // The row stride is ldd elements of cn doubles. With cn = 2 and ldd = 4, the imaginary
        // part of element (1, 2) is at 1 * 8 + 2 * 2 + 1 = 13.
        for (int i = 0; i < m; i++)
            for (int j = 0; j < n; j++)
                for (int ch = 0; ch < cn; ch++)
                    d[(size_t)i * ldd * cn + j * cn + ch] =
                        tc ? c(j, i * cn + ch) : c(i, j * cn + ch);
    }
    if (m && n && k) {
        // The operands are wrapped only here, after D is known not to overlap them or a buffer has
        // taken its place.
        BlasOperand a(va), b(vb);
        const auto opA = ta ? CblasTrans : CblasNoTrans, opB = tb ? CblasTrans : CblasNoTrans;
        if (cn == 1) {
            // A beta of 0 makes BLAS overwrite d without reading it, which matters because d is
            // uninitialised when C is not used.
            cblas_dgemm(CblasRowMajor, opA, opB, m, n, k, alpha, a.data, a.ld, b.data, b.ld,
                        useC ? beta : 0.0, d, ldd);
        } else {
            // The complex routine takes alpha and beta as (re, im) pairs. CblasTrans transposes
            // without conjugating.
            const double al[2] = {alpha, 0}, be[2] = {useC ? beta : 0.0, 0};
            cblas_zgemm(CblasRowMajor, opA, opB, m, n, k, al, a.data, a.ld, b.data, b.ld, be, d,
                        ldd);
        }
    } else {
        // With k = 0 the product vanishes and only beta op(C), or zeros, remains. If m or n is 0
        // the loops do nothing.
        for (int i = 0; i < m; i++)
            for (int j = 0; j < n * cn; j++) {
                double& e = d[(size_t)i * ldd * cn + j];
                e = useC ? e * beta : 0;
            }
    }
    if (!direct) store(buffer, vd);
}

namespace {

// x = A^-1 b and 1, or zeros and 0 when A is singular.
int luSolve(const gx::la::Lu& lu, const Matrix& b, Matrix& x) {
    // The zeros still get the full shape of a solution, so the caller can store x whatever the
    // outcome.
    if (lu.singular()) {
        x = Matrix::Zero(lu.size(), b.cols());
        return 0;
    }
    x = lu.solve(b);
    return 1;
}

void requireRows(Eigen::Index a, const Matrix& b) {
    if (b.rows() != a) GX_ERROR(GX_ERR_UNMATCHED_SIZES, "A and B differ in rows");
}

} // namespace

// Returns 1 on success, or 0 with X zeroed when LU meets a singular matrix or Cholesky one that is
// not positive definite. X is written last, after A and B have been read, so it may share memory
// with them.
int gxSolve(const GxArr* A, const GxArr* B, GxArr* X, int method) {
    if (method == GX_LU) {
        // A straight into column order for LAPACK.
        const View va = floatMatrix(A, 1, GX_ERR_UNSUPPORTED_FORMAT);
        Matrix b = load(B), x;
        requireRows(va.size[0], b);
        const int ok = luSolve(gx::la::Lu(gx::la::loadColumnMajor(va)), b, x);
        store(x, X);
        return ok;
    }
    Matrix a = load(A), b = load(B);
    requireRows(a.rows(), b);
    if (method & GX_NORMAL) {
        // b has to be multiplied first, while a still holds the original matrix. A 5x2 system with
        // one right-hand side turns into a 2x2 one, which lets the methods for square matrices
        // solve it in the least-squares sense.
        b = a.transpose() * b;
        a = a.transpose() * a;
        method &= ~GX_NORMAL;
    }
    Matrix x;
    int ok = 1;
    switch (method) {
    // Reached only when GX_NORMAL was combined with LU, as plain LU has returned above.
    case GX_LU:
        ok = luSolve(gx::la::Lu(a), b, x);
        break;
    case GX_CHOLESKY: {
        requireSquare(a);
        // Eigen's LLT reads only the lower triangle, so an asymmetric a is not noticed.
        Eigen::LLT<Eigen::MatrixXd> llt(a);
        ok = llt.info() == Eigen::Success;
        x = ok ? Matrix(llt.solve(b)) : Matrix::Zero(a.cols(), b.cols());
        break;
    }
    case GX_QR:
        if (a.rows() < a.cols())
            GX_ERROR(GX_ERR_BAD_SIZE, "QR needs at least as many rows as columns");
        x = Eigen::ColPivHouseholderQR<Eigen::MatrixXd>(a).solve(b);
        break;
    case GX_SVD:
    case GX_SVD_SYM:
        // ok stays 1 even for a singular a, because the minimum-norm solution exists for any
        // matrix.
        x = svdSolve(a, b);
        break;
    default:
        GX_ERROR(GX_ERR_BAD_FLAG, "Unknown method");
    }
    store(x, X);
    return ok;
}

// The return value depends on the method: the determinant for LU, 1 or 0 for Cholesky, and the
// smallest singular value over the largest for SVD.
double gxInvert(const GxArr* src, GxArr* dst, int method) {
    if (method == GX_LU) {
        gx::la::Lu lu(gx::la::loadColumnMajor(floatMatrix(src, 1, GX_ERR_UNSUPPORTED_FORMAT)));
        // Has to come before inverse(), which overwrites the factors.
        const double det = lu.determinant();
        const View vd = floatMatrix(dst, 1, GX_ERR_UNMATCHED_FORMATS);
        if (lu.singular())
            store(Matrix::Zero(lu.size(), lu.size()), vd);
        else
            gx::la::storeColumnMajor(std::move(lu).inverse(), vd);
        return det;
    }
    Matrix a = load(src);
    Matrix inv;
    double result = 0;
    switch (method) {
    case GX_CHOLESKY: {
        requireSquare(a);
        Eigen::LLT<Eigen::MatrixXd> llt(a);
        result = llt.info() == Eigen::Success;
        inv = result ? Matrix(llt.solve(Eigen::MatrixXd::Identity(a.rows(), a.cols())))
                     : Matrix::Zero(a.rows(), a.cols());
        break;
    }
    case GX_SVD:
    case GX_SVD_SYM:
        // The identity has one row per row of a, so a rectangular matrix gets its pseudo-inverse:
        // a 3x2 input gives a 2x3 result.
        inv = svdSolve(a, Matrix::Identity(a.rows(), a.rows()), &result);
        break;
    default:
        GX_ERROR(GX_ERR_BAD_FLAG, "Unknown method");
    }
    store(inv, dst);
    return result;
}

double gxDet(const GxArr* mat) {
    return gx::la::Lu(gx::la::loadColumnMajor(floatMatrix(mat, 1, GX_ERR_UNSUPPORTED_FORMAT)))
        .determinant();
}

namespace {

// The three elements of a rotation vector (3x1, 1x3 or 1x1 with 3 channels).
bool isVector(const View& v) {
    int n = v.size[0] * v.size[1] * GX_MAT_CN(v.type);
    return n == 3 && (v.size[0] == 1 || v.size[1] == 1);
}

void storeAny(const Matrix& m, const View& v) {
    // Regroups the elements, in row order, by the rows of the destination: three values become 3x1
    // for a column, and 1x3 for a row or for a single three-channel element.
    Matrix shaped = Eigen::Map<const Matrix>(m.data(), v.size[0], m.size() / v.size[0]);
    store(shaped, v);
}

// Skew-symmetric cross-product matrix of k.
Eigen::Matrix3d cross(const Eigen::Vector3d& k) {
    Eigen::Matrix3d s;
    s << 0, -k(2), k(1), k(2), 0, -k(0), -k(1), k(0), 0;
    return s;
}

// R = cos(t) I + (1 - cos(t)) k k^T + sin(t) [k]x, with t = |r|, k = r / t; jac (3x9)
// receives dR/dr_i in row i.
Eigen::Matrix3d vectorToMatrix(const Eigen::Vector3d& r, Matrix* jac) {
    const double theta = r.norm();
    // Below this the axis r / theta is meaningless. The limit at zero is used instead: R is the
    // identity and its derivative along axis i is the cross-product matrix of that axis.
    if (theta < DBL_EPSILON) {
        if (jac) {
            *jac = Matrix::Zero(3, 9);
            for (int i = 0; i < 3; i++) {
                Eigen::Matrix3d d = cross(Eigen::Vector3d::Unit(i));
                // Eigen stores d by columns, so it is converted to row order before being
                // flattened. The temporary lives until the end of this statement, by which time
                // the row has been copied.
                jac->row(i) = Eigen::Map<const Eigen::Matrix<double, 1, 9>>(
                    Eigen::Matrix<double, 3, 3, Eigen::RowMajor>(d).data());
            }
        }
        return Eigen::Matrix3d::Identity();
    }
    const Eigen::Vector3d k = r / theta;
    const double c = std::cos(theta), s = std::sin(theta), c1 = 1 - c;
    Eigen::Matrix3d R = c * Eigen::Matrix3d::Identity() + c1 * k * k.transpose() + s * cross(k);
    if (jac) {
        *jac = Matrix(3, 9);
        // The derivative of R by the angle with the axis held fixed; (1 - cos) differentiates to
        // sin.
        const Eigen::Matrix3d dTheta =
            -s * Eigen::Matrix3d::Identity() + s * k * k.transpose() + c * cross(k);
        for (int i = 0; i < 3; i++) {
            // The chain rule in two parts: the angle changes by k(i) per unit of r(i), and the
            // loop adds the effect of the axis turning.
            Eigen::Matrix3d d = dTheta * k(i);
            for (int j = 0; j < 3; j++) {
                const double dk = ((i == j) - k(i) * k(j)) / theta; // dk_j / dr_i
                const Eigen::Vector3d e = Eigen::Vector3d::Unit(j);
                d += dk * (c1 * (e * k.transpose() + k * e.transpose()) + s * cross(e));
            }
            jac->row(i) = Eigen::Map<const Eigen::Matrix<double, 1, 9>>(
                Eigen::Matrix<double, 3, 3, Eigen::RowMajor>(d).data());
        }
    }
    return R;
}

// The rotation vector of the nearest rotation to m (orthonormalised through the SVD);
// jac (9x3) receives dr_i / dR_k in row k (R's elements in row-major order), taken
// with respect to the elements of the orthonormalised matrix.
Eigen::Vector3d matrixToVector(const Eigen::Matrix3d& m, Matrix* jac) {
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    // Dropping the singular values leaves the orthogonal matrix nearest to m.
    const Eigen::Matrix3d R = svd.matrixU() * svd.matrixV().transpose();
    // The symmetric terms cancel in these differences, leaving 2 sin(t) k. Its length is therefore
    // 2 sin(t), which is where the 0.25 under the root comes from.
    const Eigen::Vector3d r(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
    const double s = std::sqrt(r.squaredNorm() * 0.25);
    // The trace is 1 + 2 cos(t). Rounding can push the quotient slightly outside the range of a
    // cosine, hence the clamp.
    const double c = std::clamp((R.trace() - 1) * 0.5, -1.0, 1.0);
    // d r / d R of the antisymmetric part: +1 at (2,1), (0,2), (1,0), -1 at their mirrors.
    Matrix dr = Matrix::Zero(9, 3);
    // Flat indices 3 * row + column: 7 is (2,1), 2 is (0,2) and 3 is (1,0), in the order of the
    // components of r.
    const int plus[3] = {7, 2, 3}, minus[3] = {5, 6, 1};
    for (int i = 0; i < 3; i++) {
        dr(plus[i], i) = 1;
        dr(minus[i], i) = -1;
    }
    if (s >= 1e-5) {
        // For a quarter turn about z, r is (0, 0, 2), s = 1 and c = 0, so theta is pi/2, f is pi/4
        // and the result is (0, 0, pi/2).
        const double theta = std::atan2(s, c), f = theta / (2 * s);
        if (jac) {
            // r_out = f(c) r with c = (trace - 1) / 2 and sin = s.
            const double df = (1 / (2 * s) - theta * c / (2 * s * s)) * (-1 / s);
            *jac = f * dr;
            // The diagonal elements enter only through the trace, and each moves c by 0.5; df is
            // the derivative of f by c.
            for (int k : {0, 4, 8}) jac->row(k) += 0.5 * df * r.transpose();
        }
        return r * f;
    }
    // A tiny sine means an angle near 0 or near pi, and the cosine tells them apart. Near 0 the
    // factor f tends to 1/2, which gives the Jacobian used here.
    if (c > 0) {
        if (jac) *jac = 0.5 * dr;
        return Eigen::Vector3d::Zero();
    }
    if (jac) *jac = Matrix::Zero(9, 3);
    // Half a turn: the axis comes from the diagonal of (R + I) / 2, signs from the rest.
    Eigen::Vector3d axis(std::sqrt(std::max((R(0, 0) + 1) * 0.5, 0.0)),
                         std::sqrt(std::max((R(1, 1) + 1) * 0.5, 0.0)) * (R(0, 1) < 0 ? -1 : 1),
                         std::sqrt(std::max((R(2, 2) + 1) * 0.5, 0.0)) * (R(0, 2) < 0 ? -1 : 1));
    // The signs above are relative to the first component. When that is the smallest, R(0,1) and
    // R(0,2) say little, so the sign of R(1,2) decides whether the other two components agree.
    if (std::fabs(axis(0)) < std::fabs(axis(1)) && std::fabs(axis(0)) < std::fabs(axis(2)) &&
        (R(1, 2) > 0) != (axis(1) * axis(2) > 0))
        axis(2) = -axis(2);
    // Normalising first makes the length exactly half a turn, even if rounding left the axis
    // slightly off unit length.
    return axis * (M_PI / axis.norm());
}

View rodriguesArg(const GxMat* m, int formatStatus) {
    if (!m) GX_ERROR(GX_ERR_NULL_POINTER, "NULL matrix pointer is passed");
    if (!GX_IS_MAT(m)) GX_ERROR(GX_ERR_BAD_ARG, "The argument is not a valid matrix");
    View v = gx::ew::operand(m);
    // The depth is the format; a wrong channel count counts as a wrong size (checked later).
    int depth = GX_MAT_DEPTH(v.type);
    if (depth != GX_32F && depth != GX_64F)
        GX_ERROR(formatStatus, "The matrix must be 32-bit or 64-bit floating point");
    return v;
}

} // namespace

// The shape of src selects the direction: a vector gives a matrix and a 3x3 matrix gives a vector.
// The checks precede any store, so a rejected call leaves the outputs unwritten.
int gxRodrigues2(const GxMat* src, GxMat* dst, GxMat* jacobian) {
    if (!src || !dst) GX_ERROR(GX_ERR_NULL_POINTER, "NULL matrix pointer is passed");
    View vs = rodriguesArg(src, GX_ERR_UNSUPPORTED_FORMAT);
    View vd = rodriguesArg(dst, GX_ERR_UNMATCHED_FORMATS);
    View vj;
    if (jacobian) vj = rodriguesArg(jacobian, GX_ERR_UNMATCHED_FORMATS);
    if (jacobian && GX_MAT_CN(vj.type) != 1)
        GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "The Jacobian must have one channel");
    const bool square = vs.size[0] == 3 && vs.size[1] == 3 && GX_MAT_CN(vs.type) == 1;
    if (!isVector(vs) && !square) GX_ERROR(GX_ERR_BAD_SIZE, "Input matrix must be 1x3, 3x1 or 3x3");
    if (isVector(vs) ? !(vd.size[0] == 3 && vd.size[1] == 3 && GX_MAT_CN(vd.type) == 1)
                     : !isVector(vd))
        GX_ERROR(GX_ERR_BAD_SIZE, "The output has a wrong size");
    if (jacobian && !((vj.size[0] == 3 && vj.size[1] == 9) || (vj.size[0] == 9 && vj.size[1] == 3)))
        GX_ERROR(GX_ERR_BAD_SIZE, "The Jacobian must be 3x9 or 9x3");
    if (isVector(vs)) {
        Matrix r = load(vs), jac; // three elements in either layout
        const double* p = r.data();
        Eigen::Matrix3d R =
            vectorToMatrix(Eigen::Vector3d(p[0], p[1], p[2]), jacobian ? &jac : nullptr);
        store(Matrix(R), vd);
        // The Jacobian is built here as 3x9, one row per vector component, and transposed for a
        // 9x3 destination.
        if (jacobian) store(vj.size[0] == 3 ? jac : Matrix(jac.transpose()), vj);
    } else {
        Matrix jac;
        Eigen::Matrix3d R = load(vs);
        Eigen::Vector3d r = matrixToVector(R, jacobian ? &jac : nullptr);
        // In this direction the natural layout is 9x3, one row per matrix element, so the 3x9
        // destination is the transposed one.
        if (jacobian) store(vj.size[0] == 9 ? jac : Matrix(jac.transpose()), vj);
        storeAny(Matrix(r.transpose()), vd);
    }
    return 1;
}
