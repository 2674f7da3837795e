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

View floatMatrix(const GxArr* arr, int maxChannels, int status) {
    View v = gx::ew::operand(arr);
    int depth = GX_MAT_DEPTH(v.type), cn = GX_MAT_CN(v.type);
    if (v.dims != 2 || (depth != GX_32F && depth != GX_64F) || cn > maxChannels)
        GX_ERROR(status, "The matrix must be 32-bit or 64-bit floating point");
    return v;
}

Matrix load(const View& v) {
    Matrix m(v.size[0], v.size[1] * GX_MAT_CN(v.type));
    gx::ew::readReals(v, m.data());
    return m;
}

Matrix load(const GxArr* arr) {
    return load(floatMatrix(arr, 1, GX_ERR_UNSUPPORTED_FORMAT));
}

void store(const Matrix& m, const View& v) {
    if (m.rows() != v.size[0] || m.cols() != (Eigen::Index)v.size[1] * GX_MAT_CN(v.type))
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The destination has a wrong size");
    gx::ew::writeReals(m.data(), v);
}

void store(const Matrix& m, GxArr* arr) {
    store(m, floatMatrix(arr, 1, GX_ERR_UNMATCHED_FORMATS));
}

Matrix product(const Matrix& a, bool ta, const Matrix& b, bool tb) {
    const Eigen::Index m = ta ? a.cols() : a.rows(), k = ta ? a.rows() : a.cols();
    const Eigen::Index n = tb ? b.rows() : b.cols();
    Matrix d(m, n);
    if (m && n) {
        if (!k) return Matrix::Zero(m, n);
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

// Gaussian elimination with partial pivoting: solves A X = B in place (B becomes X).
// Returns false (with B unspecified) at an exactly zero pivot; det receives the
// determinant of A (0 when singular).
bool eliminate(Matrix& a, Matrix& b, double& det) {
    const int n = (int)a.rows();
    det = 1;
    for (int l = 0; l < n; l++) {
        int p = l;
        for (int i = l + 1; i < n; i++)
            if (std::fabs(a(i, l)) > std::fabs(a(p, l))) p = i;
        if (a(p, l) == 0) {
            det = 0;
            return false;
        }
        if (p != l) {
            a.row(p).swap(a.row(l));
            b.row(p).swap(b.row(l));
            det = -det;
        }
        det *= a(l, l);
        for (int i = l + 1; i < n; i++) {
            double f = a(i, l) / a(l, l);
            if (f == 0) continue;
            for (int k = l + 1; k < n; k++) a(i, k) -= f * a(l, k);
            b.row(i) -= f * b.row(l);
        }
    }
    for (int l = n - 1; l >= 0; l--) {
        for (int k = l + 1; k < n; k++) b.row(l) -= a(l, k) * b.row(k);
        b.row(l) /= a(l, l);
    }
    return true;
}

void requireSquare(const Matrix& a) {
    if (a.rows() != a.cols()) GX_ERROR(GX_ERR_BAD_SIZE, "The matrix must be square");
}

// The least-squares, minimum-norm solution through the singular value decomposition.
Matrix svdSolve(const Matrix& a, const Matrix& b, double* conditionRatio = nullptr) {
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
    if (conditionRatio) {
        const auto& s = svd.singularValues();
        *conditionRatio = s.size() && s(0) > 0 ? s(s.size() - 1) / s(0) : 0;
    }
    return svd.solve(b);
}

} // namespace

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
    // d starts as op(C) (complex elements are (re, im) pairs of doubles), then BLAS adds
    // alpha op(A) op(B) to beta d.
    Matrix d = Matrix::Zero(m, (Eigen::Index)n * cn);
    const bool useC = C && beta != 0;
    if (useC) {
        View vc = floatMatrix(C, 2, GX_ERR_UNSUPPORTED_FORMAT);
        if (vc.type != va.type) GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "The matrices differ in type");
        if ((tc ? vc.size[1] : vc.size[0]) != m || (tc ? vc.size[0] : vc.size[1]) != n)
            GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The matrix sizes do not agree");
        Matrix c = load(vc);
        for (int i = 0; i < m; i++)
            for (int j = 0; j < n; j++)
                for (int ch = 0; ch < cn; ch++)
                    d(i, j * cn + ch) = tc ? c(j, i * cn + ch) : c(i, j * cn + ch);
    }
    if (m && n && k) {
        Matrix a = load(va), b = load(vb);
        const auto opA = ta ? CblasTrans : CblasNoTrans, opB = tb ? CblasTrans : CblasNoTrans;
        const int lda = va.size[1], ldb = vb.size[1];
        if (cn == 1) {
            cblas_dgemm(CblasRowMajor, opA, opB, m, n, k, alpha, a.data(), lda, b.data(), ldb,
                        useC ? beta : 0.0, d.data(), n);
        } else {
            const double al[2] = {alpha, 0}, be[2] = {useC ? beta : 0.0, 0};
            cblas_zgemm(CblasRowMajor, opA, opB, m, n, k, al, a.data(), lda, b.data(), ldb, be,
                        d.data(), n);
        }
    } else if (useC) {
        d *= beta;
    }
    store(d, vd);
}

int gxSolve(const GxArr* A, const GxArr* B, GxArr* X, int method) {
    Matrix a = load(A), b = load(B);
    if (b.rows() != a.rows()) GX_ERROR(GX_ERR_UNMATCHED_SIZES, "A and B differ in rows");
    if (method & GX_NORMAL) {
        b = a.transpose() * b;
        a = a.transpose() * a;
        method &= ~GX_NORMAL;
    }
    Matrix x;
    int ok = 1;
    switch (method) {
    case GX_LU:
        requireSquare(a);
        x = b;
        if (double det; !eliminate(a, x, det)) {
            x.setZero();
            ok = 0;
        }
        break;
    case GX_CHOLESKY: {
        requireSquare(a);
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
        x = svdSolve(a, b);
        break;
    default:
        GX_ERROR(GX_ERR_BAD_FLAG, "Unknown method");
    }
    store(x, X);
    return ok;
}

double gxInvert(const GxArr* src, GxArr* dst, int method) {
    Matrix a = load(src);
    Matrix inv;
    double result = 0;
    switch (method) {
    case GX_LU:
        requireSquare(a);
        inv = Matrix::Identity(a.rows(), a.cols());
        if (!eliminate(a, inv, result)) inv.setZero();
        break;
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
        inv = svdSolve(a, Matrix::Identity(a.rows(), a.rows()), &result);
        break;
    default:
        GX_ERROR(GX_ERR_BAD_FLAG, "Unknown method");
    }
    store(inv, dst);
    return result;
}

double gxDet(const GxArr* mat) {
    Matrix a = load(mat);
    requireSquare(a);
    Matrix none(a.rows(), 0);
    double det;
    eliminate(a, none, det);
    return det;
}

namespace {

// The three elements of a rotation vector (3x1, 1x3 or 1x1 with 3 channels).
bool isVector(const View& v) {
    int n = v.size[0] * v.size[1] * GX_MAT_CN(v.type);
    return n == 3 && (v.size[0] == 1 || v.size[1] == 1);
}

void storeAny(const Matrix& m, const View& v) {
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
    if (theta < DBL_EPSILON) {
        if (jac) {
            *jac = Matrix::Zero(3, 9);
            for (int i = 0; i < 3; i++) {
                Eigen::Matrix3d d = cross(Eigen::Vector3d::Unit(i));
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
        const Eigen::Matrix3d dTheta =
            -s * Eigen::Matrix3d::Identity() + s * k * k.transpose() + c * cross(k);
        for (int i = 0; i < 3; i++) {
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
    const Eigen::Matrix3d R = svd.matrixU() * svd.matrixV().transpose();
    const Eigen::Vector3d r(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
    const double s = std::sqrt(r.squaredNorm() * 0.25);
    const double c = std::clamp((R.trace() - 1) * 0.5, -1.0, 1.0);
    // d r / d R of the antisymmetric part: +1 at (2,1), (0,2), (1,0), -1 at their mirrors.
    Matrix dr = Matrix::Zero(9, 3);
    const int plus[3] = {7, 2, 3}, minus[3] = {5, 6, 1};
    for (int i = 0; i < 3; i++) {
        dr(plus[i], i) = 1;
        dr(minus[i], i) = -1;
    }
    if (s >= 1e-5) {
        const double theta = std::atan2(s, c), f = theta / (2 * s);
        if (jac) {
            // r_out = f(c) r with c = (trace - 1) / 2 and sin = s.
            const double df = (1 / (2 * s) - theta * c / (2 * s * s)) * (-1 / s);
            *jac = f * dr;
            for (int k : {0, 4, 8}) jac->row(k) += 0.5 * df * r.transpose();
        }
        return r * f;
    }
    if (c > 0) {
        if (jac) *jac = 0.5 * dr;
        return Eigen::Vector3d::Zero();
    }
    if (jac) *jac = Matrix::Zero(9, 3);
    // Half a turn: the axis comes from the diagonal of (R + I) / 2, signs from the rest.
    Eigen::Vector3d axis(std::sqrt(std::max((R(0, 0) + 1) * 0.5, 0.0)),
                         std::sqrt(std::max((R(1, 1) + 1) * 0.5, 0.0)) * (R(0, 1) < 0 ? -1 : 1),
                         std::sqrt(std::max((R(2, 2) + 1) * 0.5, 0.0)) * (R(0, 2) < 0 ? -1 : 1));
    if (std::fabs(axis(0)) < std::fabs(axis(1)) && std::fabs(axis(0)) < std::fabs(axis(2)) &&
        (R(1, 2) > 0) != (axis(1) * axis(2) > 0))
        axis(2) = -axis(2);
    return axis * (M_PI / axis.norm());
}

View rodriguesArg(const GxMat* m, int formatStatus) {
    if (!m) GX_ERROR(GX_ERR_NULL_POINTER, "NULL matrix pointer is passed");
    if (!GX_IS_MAT(m)) GX_ERROR(GX_ERR_BAD_ARG, "The argument is not a valid matrix");
    View v = gx::ew::operand(m);
    int depth = GX_MAT_DEPTH(v.type);
    if ((depth != GX_32F && depth != GX_64F) || (GX_MAT_CN(v.type) != 1 && !isVector(v)))
        GX_ERROR(formatStatus, "The matrix must be 32-bit or 64-bit floating point");
    return v;
}

} // namespace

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
        if (jacobian) store(vj.size[0] == 3 ? jac : Matrix(jac.transpose()), vj);
    } else {
        Matrix jac;
        Eigen::Matrix3d R = load(vs);
        Eigen::Vector3d r = matrixToVector(R, jacobian ? &jac : nullptr);
        if (jacobian) store(vj.size[0] == 9 ? jac : Matrix(jac.transpose()), vj);
        storeAny(Matrix(r.transpose()), vd);
    }
    return 1;
}
