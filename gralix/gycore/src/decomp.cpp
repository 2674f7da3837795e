// Singular value decomposition, back-substitution through it, and the symmetric eigen
// decomposition.
#include <cfloat>
#include <cmath>

#include "gycore/linalg.h"
#include "linalg_impl.hpp"

namespace {

using gx::la::Matrix;
using gx::la::View;

// A view of a one-channel matrix of the given type.
View typedMatrix(const GxArr* arr, int type, const char* what) {
    View v = gx::la::floatMatrix(arr, 1, GX_ERR_UNMATCHED_FORMATS);
    if (v.type != type) GX_ERROR(GX_ERR_UNMATCHED_FORMATS, what);
    return v;
}

// Accepts a row or a column, but only with exactly p elements.
bool isVector(const View& v, int p) {
    return (v.size[0] == 1 || v.size[1] == 1) && v.size[0] * v.size[1] == p;
}

// Stores the first columns of a factor: all of them (full) or p (thin), as rows x cols
// or transposed.
void storeFactor(const Matrix& f, Eigen::Index p, const View& v, bool transposed,
                 const char* what) {
    // The sizes are read as if v were not transposed, so one check serves both layouts.
    const Eigen::Index rows = transposed ? v.size[1] : v.size[0];
    const Eigen::Index cols = transposed ? v.size[0] : v.size[1];
    // For a 5 x 3 matrix, where p is 3, U may be 5 x 5 or 5 x 3. The last test also refuses a
    // square U if only the thin factor was computed.
    if (rows != f.rows() || (cols != f.rows() && cols != p) || cols > f.cols())
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, what);
    Matrix part = f.leftCols(cols);
    gx::la::store(transposed ? Matrix(part.transpose()) : part, v);
}

// The first p columns of a stored factor (rows x p).
Matrix loadFactor(const View& v, bool transposed, Eigen::Index p) {
    // The factor may hold more columns than p, as a full one does; the extra ones are dropped
    // because no singular value belongs to them.
    Matrix f = gx::la::load(v);
    if (transposed) f.transposeInPlace();
    if (f.cols() < p) GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The factor has too few columns");
    return f.leftCols(p);
}

} // namespace

void gxSVD(GxArr* A, GxArr* W, GxArr* U, GxArr* V, int flags) {
    View va = gx::la::floatMatrix(A, 1, GX_ERR_UNSUPPORTED_FORMAT);
    const Eigen::Index m = va.size[0], n = va.size[1], p = std::min(m, n);
    View vw = typedMatrix(W, va.type, "W differs from A in type");
    const bool wVector = isVector(vw, (int)p);
    if (!wVector && !((vw.size[0] == p && vw.size[1] == p) || (vw.size[0] == m && vw.size[1] == n)))
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "W must be a vector of min(rows, cols) or a matrix");
    View vu, vv;
    if (U) vu = typedMatrix(U, va.type, "U differs from A in type");
    if (V) vv = typedMatrix(V, va.type, "V differs from A in type");
    const bool uT = flags & GX_SVD_U_T, vT = flags & GX_SVD_V_T;
    // Full factors are computed only when a square one is asked for.
    const bool fullU = U && (uT ? vu.size[0] : vu.size[1]) == m && m > p;
    const bool fullV = V && (vT ? vv.size[0] : vv.size[1]) == n && n > p;
    // One flag governs both factors, so asking for one full factor may yield more columns than the
    // other needs; storeFactor cuts each to the size of its destination.
    gx::la::Svd svd = gx::la::svd(gx::la::load(va), U || V, fullU || fullV);
    const Eigen::VectorXd& s = svd.s;
    if (wVector) {
        // Maps the values in W's own shape, so a row and a column are filled alike.
        gx::la::store(Matrix(Eigen::Map<const Matrix>(s.data(), vw.size[0], vw.size[1])), vw);
    } else {
        Matrix w = Matrix::Zero(vw.size[0], vw.size[1]);
        for (Eigen::Index i = 0; i < p; i++) w(i, i) = s(i);
        gx::la::store(w, vw);
    }
    if (U) storeFactor(svd.u, p, vu, uT, "U has a wrong size");
    // The decomposition yields V transposed, while storeFactor expects the vectors as columns.
    if (V) storeFactor(Matrix(svd.vt.transpose()), p, vv, vT, "V has a wrong size");
}

void gxSVBkSb(const GxArr* W, const GxArr* U, const GxArr* V, const GxArr* B, GxArr* X, int flags) {
    if (!W || !U || !V || !X) GX_ERROR(GX_ERR_NULL_POINTER, "NULL matrix pointer is passed");
    View vu = gx::la::floatMatrix(U, 1, GX_ERR_UNSUPPORTED_FORMAT);
    const int type = vu.type;
    View vw = typedMatrix(W, type, "W differs from U in type");
    View vv = typedMatrix(V, type, "V differs from U in type");
    const bool uT = flags & GX_SVD_U_T, vT = flags & GX_SVD_V_T;
    // The size of the original matrix is recovered from the factors: U gives its rows and V its
    // columns.
    const Eigen::Index m = uT ? vu.size[1] : vu.size[0], n = vT ? vv.size[1] : vv.size[0];
    const Eigen::Index p = std::min(m, n);
    Matrix w = gx::la::load(vw);
    Eigen::VectorXd s(p);
    if (isVector(vw, (int)p)) {
        for (Eigen::Index i = 0; i < p; i++) s(i) = w.data()[i];
    } else {
        if (w.rows() < p || w.cols() < p) GX_ERROR(GX_ERR_UNMATCHED_SIZES, "W has a wrong size");
        s = w.diagonal().head(p);
    }
    const double eps = GX_MAT_DEPTH(type) == GX_32F ? FLT_EPSILON : DBL_EPSILON;
    // Values at or below this count as zero. For 32F values 3, 1 and 1e-8 the threshold is about
    // 9.5e-7, so their factors become 1/3, 1 and 0 and the tiny value cannot blow up the result.
    const double threshold = 2 * w.sum() * eps;
    for (Eigen::Index i = 0; i < p; i++) s(i) = s(i) > threshold ? 1 / s(i) : 0;
    Matrix u = loadFactor(vu, uT, p), v = loadFactor(vv, vT, p);
    Matrix t;
    if (B) {
        View vb = typedMatrix(B, type, "B differs from U in type");
        if (vb.size[0] != m) GX_ERROR(GX_ERR_UNMATCHED_SIZES, "B must have U's rows");
        t = gx::la::product(u, true, gx::la::load(vb), false);
    } else {
        // Without B the identity takes its place, so X becomes the n x m pseudo-inverse.
        t = u.transpose();
    }
    // Scales row i by the inverted singular value i, so t must already have been projected onto
    // the columns of u.
    t = s.asDiagonal() * t;
    View vx = typedMatrix(X, type, "X differs from U in type");
    if (vx.size[0] != n || vx.size[1] != t.cols())
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "X has a wrong size");
    gx::la::store(gx::la::product(v, false, t, false), vx);
}

// The unnamed double is accepted but has no effect on the result.
void gxEigenVV(const GxArr* mat, GxArr* evects, GxArr* evals, double, int lowindex, int highindex) {
    View va = gx::la::floatMatrix(mat, 1, GX_ERR_UNSUPPORTED_FORMAT);
    const int n = va.size[0];
    if (va.size[1] != n) GX_ERROR(GX_ERR_BAD_SIZE, "The matrix must be square");
    int lo = 0, hi = n - 1;
    // Two negative indexes select all values. As soon as one is non-negative both must be valid,
    // so -1 with 2 is refused.
    if (lowindex >= 0 || highindex >= 0) {
        lo = lowindex;
        hi = highindex;
        if (lo < 0 || hi >= n || lo > hi)
            GX_ERROR(GX_ERR_OUT_OF_RANGE, "Bad eigenvalue index range");
    }
    const int k = hi - lo + 1;
    Matrix all;
    const Eigen::VectorXd values =
        gx::la::symmetricEigen(gx::la::load(va), evects ? &all : nullptr);
    View vl = typedMatrix(evals, va.type, "The eigenvalues differ from the matrix in type");
    if (!isVector(vl, k))
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The eigenvalues need a vector of their count");
    Matrix kept(vl.size[0], vl.size[1]);
    // The indexes count positions in the order symmetricEigen returns, and both bounds are
    // included: 1 to 3 stores three values.
    for (int i = 0; i < k; i++) kept.data()[i] = values(lo + i);
    gx::la::store(kept, vl);
    if (!evects) return;
    View vv = typedMatrix(evects, va.type, "The eigenvectors differ from the matrix in type");
    if (vv.size[0] != k || vv.size[1] != n)
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The eigenvectors need a matrix of one row per value");
    Matrix rows(k, n);
    for (int i = 0; i < k; i++) {
        Eigen::RowVectorXd e = all.row(lo + i);
        // The first component whose magnitude is the largest up to rounding.
        const double largest = e.cwiseAbs().maxCoeff();
        Eigen::Index big = 0;
        while (std::fabs(e(big)) < largest * (1 - 64 * DBL_EPSILON)) big++;
        // An eigenvector is determined only up to its sign, so the dominant component is made
        // non-negative: (-0.8, 0.6) is stored as (0.8, -0.6). On a tie within rounding the first
        // one decides, so noise does not flip the sign.
        rows.row(i) = e(big) < 0 ? Eigen::RowVectorXd(-e) : e;
    }
    gx::la::store(rows, vv);
}
