// Array access, rotations and the camera model shared by the camera-geometry sources.
#include <cmath>

#include "calib_impl.hpp"
#include "gycore/arithm.h"
#include "gycore/saturate.h"

namespace gx {
namespace calib {

namespace {

// Turns a run-time depth code into a compile-time type: f gets a zero of the element type and uses
// only its type. Codes without a case of their own are handled as double.
template <typename F> void forDepth(int depth, F f) {
    switch (depth) {
    case GX_8U:
        return f((uchar)0);
    case GX_8S:
        return f((schar)0);
    case GX_16U:
        return f((ushort)0);
    case GX_16S:
        return f((short)0);
    case GX_32S:
        return f((int)0);
    case GX_32F:
        return f((float)0);
    default:
        return f((double)0);
    }
}

} // namespace

bool isFloatMat(const GxMat* m) {
    if (!GX_IS_MAT(m)) return false;
    int d = GX_MAT_DEPTH(m->type);
    return d == GX_32F || d == GX_64F;
}

// Copies the elements into a packed array of doubles, row after row with channels interleaved. A 2
// x 3 two-channel matrix gives n = 6 and 12 values, with row 1 starting at v[6].
std::vector<double> readElems(const GxMat* m) {
    const int cn = GX_MAT_CN(m->type), n = m->cols * cn;
    std::vector<double> v((size_t)m->rows * n);
    forDepth(GX_MAT_DEPTH(m->type), [&](auto zero) {
        using T = decltype(zero);
        for (int y = 0; y < m->rows; y++) {
            // Rows are found through step because a matrix may have padding between them; the
            // packed result has none.
            const T* p = (const T*)(m->data.ptr + (size_t)m->step * y);
            for (int i = 0; i < n; i++) v[(size_t)y * n + i] = (double)p[i];
        }
    });
    return v;
}

// Inverse of readElems: v must hold rows * cols * channels doubles in the same order. For integer
// depths saturate_cast rounds and clamps to the range of the type.
void writeElems(GxMat* m, const double* v) {
    const int cn = GX_MAT_CN(m->type), n = m->cols * cn;
    forDepth(GX_MAT_DEPTH(m->type), [&](auto zero) {
        using T = decltype(zero);
        for (int y = 0; y < m->rows; y++) {
            T* p = (T*)(m->data.ptr + (size_t)m->step * y);
            for (int i = 0; i < n; i++) p[i] = saturate_cast<T>(v[(size_t)y * n + i]);
        }
    });
}

// Works out how a matrix stores its points and reports a bad shape through gxError with the
// caller's status and message. With dims 0 it accepts 2 to 4 coordinates, otherwise exactly dims.
PointLayout pointLayout(const GxMat* m, int dims, int status, const char* msg, bool allowInt) {
    if (!GX_IS_MAT(m)) gxError(status, "pointLayout", msg, __FILE__, __LINE__);
    const int depth = GX_MAT_DEPTH(m->type), cn = GX_MAT_CN(m->type);
    if (!allowInt && depth != GX_32F && depth != GX_64F)
        gxError(status, "pointLayout", msg, __FILE__, __LINE__);
    PointLayout l;
    // More rows than columns means a point per row: 10 x 3 gives 10 points of 3. The second test
    // catches a single point stored as one multi-channel element, where rows do not exceed
    // columns.
    if (m->rows > m->cols || (m->cols == 1 && cn > 1)) {
        l.perRow = true, l.count = m->rows, l.dims = m->cols * cn;
    } else if (m->rows == 1) {
        l.count = m->cols, l.dims = cn;
    } else {
        // What is left has a coordinate per row, as in 3 x 10 for 10 points. A square 3 x 3 matrix
        // also lands here and is read by columns.
        if (cn != 1) gxError(status, "pointLayout", msg, __FILE__, __LINE__);
        l.perColumnPlanar = true, l.count = m->cols, l.dims = m->rows;
    }
    if (dims ? l.dims != dims : (l.dims < 2 || l.dims > 4))
        gxError(status, "pointLayout", msg, __FILE__, __LINE__);
    return l;
}

// Returns the points interleaved whatever the layout. Planar data is transposed: in a 2 x 5 matrix
// point 3 sits at e[3] and e[8] and moves to v[6] and v[7].
std::vector<double> readPoints(const GxMat* m, const PointLayout& l) {
    std::vector<double> e = readElems(m), v((size_t)l.count * l.dims);
    if (!l.perColumnPlanar) return e;
    for (int i = 0; i < l.count; i++)
        for (int c = 0; c < l.dims; c++) v[(size_t)i * l.dims + c] = e[(size_t)c * l.count + i];
    return v;
}

// Inverse of readPoints, using the layout taken from the destination; v holds count * dims
// interleaved values.
void writePoints(GxMat* m, const PointLayout& l, const double* v) {
    if (!l.perColumnPlanar) return writeElems(m, v);
    std::vector<double> e((size_t)l.count * l.dims);
    for (int i = 0; i < l.count; i++)
        for (int c = 0; c < l.dims; c++) e[(size_t)c * l.count + i] = v[(size_t)i * l.dims + c];
    writeElems(m, e.data());
}

std::vector<double> readPoints(const GxMat* m, int dims, int* count, int* dimsOut) {
    PointLayout l = pointLayout(m, dims, GX_ERR_BAD_ARG, "Bad point set");
    *count = l.count;
    if (dimsOut) *dimsOut = l.dims;
    return readPoints(m, l);
}

// Accepts 3 x 1, 1 x 3, or a single three-channel element, in 32F or 64F.
bool isVec3(const GxMat* m) {
    return isFloatMat(m) && m->rows * m->cols * GX_MAT_CN(m->type) == 3 &&
           (GX_MAT_CN(m->type) == 1 ? (m->rows == 1 || m->cols == 1) : m->rows * m->cols == 1);
}

// Reads three elements without checking, so test with isVec3 first.
Vec3 readVec3(const GxMat* m) {
    std::vector<double> v = readElems(m);
    return Vec3(v[0], v[1], v[2]);
}

void writeVec3(GxMat* m, const Vec3& v) {
    writeElems(m, v.data());
}

bool isDistortion(const GxMat* m) {
    if (!isFloatMat(m) || GX_MAT_CN(m->type) != 1 || (m->rows != 1 && m->cols != 1)) return false;
    const int n = m->rows * m->cols;
    return n == 4 || n == 5;
}

bool isFloatMatOf(const GxMat* m, int rows, int cols) {
    return isFloatMat(m) && GX_MAT_CN(m->type) == 1 && m->rows == rows && m->cols == cols;
}

// Channels are laid out as extra columns. The returned matrix is a copy, since the mapped vector
// ends with the function.
RowMatrix readMatrix(const GxMat* m) {
    std::vector<double> v = readElems(m);
    return Eigen::Map<RowMatrix>(v.data(), m->rows, m->cols * GX_MAT_CN(m->type));
}

void writeMatrix(GxMat* m, const RowMatrix& v) {
    writeElems(m, v.data());
}

// With jac, row c of the 3 x 9 result holds the derivatives of the nine entries of R by r(c),
// which is the order projectPoint reads.
Mat3 rodriguesMatrix(const Vec3& r, RowMatrix* jac) {
    double rv[3] = {r(0), r(1), r(2)}, R[9], J[27];
    GxMat src = gxMat(3, 1, GX_64FC1, rv), dst = gxMat(3, 3, GX_64FC1, R),
          j = gxMat(3, 9, GX_64FC1, J);
    gxRodrigues2(&src, &dst, jac ? &j : nullptr);
    if (jac) *jac = Eigen::Map<RowMatrix>(J, 3, 9);
    return Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(R);
}

Vec3 rodriguesVector(const Mat3& R, RowMatrix* jac) {
    // The row-major copy makes the raw data match the row-by-row order of the header, however Mat3
    // is stored.
    Eigen::Matrix<double, 3, 3, Eigen::RowMajor> Rr = R;
    double rv[3], J[27];
    GxMat src = gxMat(3, 3, GX_64FC1, Rr.data()), dst = gxMat(3, 1, GX_64FC1, rv),
          j = gxMat(9, 3, GX_64FC1, J);
    gxRodrigues2(&src, &dst, jac ? &j : nullptr);
    if (jac) *jac = Eigen::Map<RowMatrix>(J, 9, 3);
    return Vec3(rv[0], rv[1], rv[2]);
}

// Takes a rotation vector or, failing that, a 3 x 3 matrix. A given vector is passed on unchanged
// in rvec; for a matrix it is computed.
Mat3 rotationOf(const GxMat* m, Vec3* rvec) {
    if (isVec3(m)) {
        Vec3 r = readVec3(m);
        if (rvec) *rvec = r;
        return rodriguesMatrix(r);
    }
    RowMatrix R = readMatrix(m);
    Mat3 M = R;
    if (rvec) *rvec = rodriguesVector(M);
    return M;
}

int readDistortion(const GxMat* dist, double k[5]) {
    // Zeroing first means that four coefficients leave k[4] at 0 and a null dist gives no
    // distortion.
    for (int i = 0; i < 5; i++) k[i] = 0;
    if (!dist) return 0;
    std::vector<double> v = readElems(dist);
    for (size_t i = 0; i < v.size() && i < 5; i++) k[i] = v[i];
    return (int)v.size();
}

void distortNormalized(double x, double y, const double k[5], double* xd, double* yd) {
    // k[0], k[1] and k[4] are radial, k[2] and k[3] tangential. With k[0] = 0.1 alone, the point
    // (0.5, 0) has r2 = 0.25 and radial 1.025, so xd = 0.5125.
    double r2 = x * x + y * y, radial = 1 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]));
    *xd = x * radial + 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
    *yd = y * radial + k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y;
}

void projectPoint(const Vec3& X, const Mat3& R, const Vec3& t, const Intrinsics& cam,
                  const RowMatrix* dRdr, double uv[2], PointJacobian* jac) {
    const Vec3 Y = R * X + t;
    // A point at depth 0 is divided by 1 instead, which avoids infinite coordinates.
    const double iz = Y(2) ? 1 / Y(2) : 1;
    const double x = Y(0) * iz, y = Y(1) * iz;
    const double* k = cam.k;
    const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
    const double radial = 1 + k[0] * r2 + k[1] * r4 + k[4] * r6;
    const double xd = x * radial + 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
    const double yd = y * radial + k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y;
    uv[0] = cam.fx * xd + cam.cx;
    uv[1] = cam.fy * yd + cam.cy;
    if (!jac) return;
    // d(xd, yd) / d(x, y)
    const double dradial = 2 * (k[0] + 2 * k[1] * r2 + 3 * k[4] * r4); // d radial / d(r2) * 2
    // dradial already contains the factor 2 from d(r2)/dx = 2x, so multiplying by x * x completes
    // the product rule. The two mixed derivatives come out equal.
    const double dxdx = radial + x * x * dradial + 2 * k[2] * y + 6 * k[3] * x;
    const double dxdy = x * y * dradial + 2 * k[2] * x + 2 * k[3] * y;
    const double dydx = y * x * dradial + 2 * k[2] * x + 2 * k[3] * y;
    const double dydy = radial + y * y * dradial + 6 * k[2] * y + 2 * k[3] * x;
    // d(u, v) / dY through (x, y) = (Y0 / Y2, Y1 / Y2)
    double dxY[3] = {iz, 0, -x * iz}, dyY[3] = {0, iz, -y * iz};
    double duY[3], dvY[3];
    for (int i = 0; i < 3; i++) {
        duY[i] = cam.fx * (dxdx * dxY[i] + dxdy * dyY[i]);
        dvY[i] = cam.fy * (dydx * dxY[i] + dydy * dyY[i]);
    }
    // Y = R * X + t, so the derivative by t equals the one by Y. The first three entries belong to
    // u, the last three to v.
    for (int i = 0; i < 3; i++) jac->dt[i] = duY[i], jac->dt[3 + i] = dvY[i];
    for (int c = 0; c < 3; c++) {
        // dY / dr_c = (dR / dr_c) X
        Vec3 d = Vec3::Zero();
        // Column 3 * i + j addresses entry (i, j) of R. Without dRdr the rotation part stays zero.
        if (dRdr)
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) d(i) += (*dRdr)(c, 3 * i + j) * X(j);
        jac->dr[c] = duY[0] * d(0) + duY[1] * d(1) + duY[2] * d(2);
        jac->dr[3 + c] = dvY[0] * d(0) + dvY[1] * d(1) + dvY[2] * d(2);
    }
    jac->df[0] = xd, jac->df[1] = 0, jac->df[2] = 0, jac->df[3] = yd;
    jac->dc[0] = 1, jac->dc[1] = 0, jac->dc[2] = 0, jac->dc[3] = 1;
    // Columns follow the order of k, which puts the r6 term last, after the tangential pair.
    const double dk[2][5] = {{x * r2, x * r4, 2 * x * y, r2 + 2 * x * x, x * r6},
                             {y * r2, y * r4, r2 + 2 * y * y, 2 * x * y, y * r6}};
    for (int i = 0; i < 5; i++) jac->dk[i] = cam.fx * dk[0][i], jac->dk[5 + i] = cam.fy * dk[1][i];
}

void undistortNormalized(double u, double v, const Intrinsics& cam, double* xo, double* yo) {
    const double xd = (u - cam.cx) / cam.fx, yd = (v - cam.cy) / cam.fy;
    double x = xd, y = yd;
    const double* k = cam.k;
    // Fixed-point start, then Newton steps on the distortion map.
    for (int it = 0; it < 20; it++) {
        double r2 = x * x + y * y, radial = 1 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]));
        // The tangential shift is taken at the old x and y, before either is updated. For xd =
        // 0.5125 and k[0] = 0.1 the first step gives about 0.49938, near the solution 0.5.
        double dx = 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
        double dy = k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y;
        if (radial == 0) break;
        x = (xd - dx) / radial, y = (yd - dy) / radial;
    }
    for (int it = 0; it < 20; it++) {
        double r2 = x * x + y * y, radial = 1 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]));
        // fx and fy are the remaining errors of the distorted estimate here, not focal lengths.
        double fx = x * radial + 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x) - xd;
        double fy = y * radial + k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y - yd;
        double dradial = 2 * (k[0] + 2 * k[1] * r2 + 3 * k[4] * r2 * r2);
        double a = radial + x * x * dradial + 2 * k[2] * y + 6 * k[3] * x;
        double b = x * y * dradial + 2 * k[2] * x + 2 * k[3] * y;
        double d = radial + y * y * dradial + 6 * k[2] * y + 2 * k[3] * x;
        // The Jacobian is symmetric, so b serves twice. A vanishing or non-finite determinant ends
        // the loop with the last estimate kept.
        double det = a * d - b * b;
        if (!std::isfinite(det) || std::fabs(det) < 1e-300) break;
        double sx = (d * fx - b * fy) / det, sy = (a * fy - b * fx) / det;
        x -= sx, y -= sy;
        if (std::fabs(sx) + std::fabs(sy) < 1e-15) break;
    }
    *xo = x, *yo = y;
}

} // namespace calib
} // namespace gx
