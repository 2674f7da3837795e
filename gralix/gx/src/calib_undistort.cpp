// Undistortion of point sets, undistort-rectify maps and conversions between map forms.
#include <cmath>

#include <Eigen/LU>

#include "calib_impl.hpp"
#include "gx/calib.h"
#include "gx/geometric.h"
#include "gycore/array.h"
#include "gycore/saturate.h"

using namespace gx::calib;

namespace {

// Applies the lens model in both directions: point sets go from distorted pixels to ideal
// positions, while rectification maps go from each ideal output pixel back to the place in the
// distorted image to sample. Camera and rotation matrices are reduced to 3 x 3 blocks, and the
// work is done in double precision. Map creation and map conversion share one routine that encodes
// a position in the destination format, so both produce the same encoding. Nothing is kept between
// calls.
bool isCoefficientVector(const GxMat* m) {
    if (!GX_IS_MAT(m) || (m->rows != 1 && m->cols != 1)) return false;
    const int n = m->rows * m->cols * GX_MAT_CN(m->type);
    return n == 4 || n == 5;
}

bool isPointVector(const GxMat* m) {
    return m->rows == 1 || m->cols == 1;
}

bool isFloat2(const GxMat* m) {
    const int t = m->type & GX_MAT_TYPE_MASK;
    return t == GX_32FC2 || t == GX_64FC2;
}

// Camera matrix entries of a 3 x 3 (or first three columns of a 3 x 4) matrix.
Mat3 leftBlock(const GxMat* m) {
    // The fourth column of a 3 x 4 projection is dropped, so a stereo offset stored there has no
    // effect on points or maps.
    RowMatrix a = readMatrix(m);
    return a.block(0, 0, 3, 3);
}

// Stores the map position (X, Y) of column u into rows of a map pair of type tx: two 32FC1
// maps, one 32FC2 map, or 16SC2 positions with (when rowy is given) 16UC1 table indices.
void storeMapPoint(int tx, uchar* rowx, uchar* rowy, int u, double X, double Y) {
    // The type is not checked here; whatever is not one of the two float forms is written as
    // 16SC2, so callers must validate it first.
    if (tx == GX_32FC1) {
        ((float*)rowx)[u] = (float)X, ((float*)rowy)[u] = (float)Y;
    } else if (tx == GX_32FC2) {
        ((float*)rowx)[2 * u] = (float)X, ((float*)rowx)[2 * u + 1] = (float)Y;
    } else if (rowy) {
        // Positions become whole steps of 1 / GX_INTER_TAB_SIZE. With a table size of 32, X =
        // 10.25 gives 328, which splits into pixel 10 and fraction 8. Negative values work too:
        // -0.25 gives -8, hence pixel -1 and fraction 24, which is -1 + 24 / 32.
        const int ix = gx::saturate_cast<int>(X * GX_INTER_TAB_SIZE);
        const int iy = gx::saturate_cast<int>(Y * GX_INTER_TAB_SIZE);
        ((short*)rowx)[2 * u] = gx::saturate_cast<short>(ix >> GX_INTER_BITS);
        ((short*)rowx)[2 * u + 1] = gx::saturate_cast<short>(iy >> GX_INTER_BITS);
        ((ushort*)rowy)[u] = (ushort)((iy & (GX_INTER_TAB_SIZE - 1)) * GX_INTER_TAB_SIZE +
                                      (ix & (GX_INTER_TAB_SIZE - 1)));
    } else {
        ((short*)rowx)[2 * u] = gx::saturate_cast<short>(X);
        ((short*)rowx)[2 * u + 1] = gx::saturate_cast<short>(Y);
    }
}

} // namespace

// Source and destination may differ in float precision and in row or column shape, as long as they
// hold the same number of points.
void gxUndistortPoints(const GxMat* src, GxMat* dst, const GxMat* camera_matrix,
                       const GxMat* dist_coeffs, const GxMat* R, const GxMat* P) {
    GX_Assert(GX_IS_MAT(src) && GX_IS_MAT(dst));
    GX_Assert(isPointVector(src) && isPointVector(dst));
    GX_Assert(src->rows * src->cols == dst->rows * dst->cols);
    GX_Assert(isFloat2(src) && isFloat2(dst));
    GX_Assert(GX_IS_MAT(camera_matrix) && camera_matrix->rows == 3 && camera_matrix->cols == 3 &&
              GX_MAT_CN(camera_matrix->type) == 1);
    GX_Assert(!dist_coeffs || isCoefficientVector(dist_coeffs));
    GX_Assert(!R || (GX_IS_MAT(R) && R->rows == 3 && R->cols == 3));
    GX_Assert(!P || (GX_IS_MAT(P) && P->rows == 3 && (P->cols == 3 || P->cols == 4)));
    Intrinsics cam = readIntrinsics(camera_matrix, dist_coeffs);
    const Mat3 Rm = R ? leftBlock(R) : Mat3::Identity();
    // Without P the results stay in normalised coordinates; pixels come out only when P supplies a
    // focal length and centre.
    const Mat3 Pm = P ? leftBlock(P) : Mat3::Identity();
    // The points are read in full before any are written, so dst may be the same matrix as src.
    std::vector<double> p = readElems(src);
    const int n = src->rows * src->cols;
    for (int i = 0; i < n; i++) {
        double x, y;
        undistortNormalized(p[2 * i], p[2 * i + 1], cam, &x, &y);
        Vec3 q = Pm * (Rm * Vec3(x, y, 1));
        // A point whose third coordinate is zero has no finite projection and is left undivided.
        const double w = q(2) ? 1 / q(2) : 1;
        p[2 * i] = q(0) * w, p[2 * i + 1] = q(1) * w;
    }
    writeElems(dst, p.data());
}

// For each output pixel the map holds the source position to read from, so the chain runs
// backwards: undo the new camera and R, apply distortion, then apply the original camera.
void gxInitUndistortRectifyMap(const GxMat* camera_matrix, const GxMat* dist_coeffs, const GxMat* R,
                               const GxMat* new_camera_matrix, GxArr* mapx, GxArr* mapy) {
    GX_Assert(GX_IS_MAT(camera_matrix) && camera_matrix->rows == 3 && camera_matrix->cols == 3 &&
              GX_MAT_CN(camera_matrix->type) == 1);
    GX_Assert(!dist_coeffs || isCoefficientVector(dist_coeffs));
    GX_Assert(!R || (GX_IS_MAT(R) && R->rows == 3 && R->cols == 3));
    GX_Assert(!new_camera_matrix ||
              (GX_IS_MAT(new_camera_matrix) && new_camera_matrix->rows == 3 &&
               (new_camera_matrix->cols == 3 || new_camera_matrix->cols == 4)));
    GX_Assert(GX_IS_MAT(mapx) && (!mapy || GX_IS_MAT(mapy)));
    GxMat* mx = (GxMat*)mapx;
    GxMat* my = (GxMat*)mapy;
    const int tx = mx->type & GX_MAT_TYPE_MASK, ty = my ? my->type & GX_MAT_TYPE_MASK : -1;
    // A missing second map counts as type -1. Two float planes need both maps, interleaved floats
    // allow only one, and 16SC2 takes a table of fractions or none.
    GX_Assert((tx == GX_32FC1 && ty == GX_32FC1) || (tx == GX_32FC2 && ty < 0) ||
              (tx == GX_16SC2 && (ty == GX_16UC1 || ty < 0)));
    GX_Assert(!my || (my->rows == mx->rows && my->cols == mx->cols));
    const Intrinsics cam = readIntrinsics(camera_matrix, dist_coeffs);
    // Skew is taken from the matrix directly and added by hand when X is computed.
    const double skew = readMatrix(camera_matrix)(0, 1);
    const Mat3 Rm = R ? leftBlock(R) : Mat3::Identity();
    // Without a new matrix the original camera matrix is used, so the output keeps its scale and
    // centre.
    const Mat3 Pm = leftBlock(new_camera_matrix ? new_camera_matrix : camera_matrix);
    // One inverse takes output pixels straight to viewing rays in the original camera frame, so it
    // is computed once outside the loops.
    const Mat3 iPR = (Pm * Rm).inverse();
    for (int v = 0; v < mx->rows; v++) {
        uchar* rowx = mx->data.ptr + (size_t)mx->step * v;
        uchar* rowy = my ? my->data.ptr + (size_t)my->step * v : nullptr;
        for (int u = 0; u < mx->cols; u++) {
            const Vec3 q = iPR * Vec3(u, v, 1);
            const double w = q(2) ? 1 / q(2) : 1;
            double xd, yd;
            distortNormalized(q(0) * w, q(1) * w, cam.k, &xd, &yd);
            const double X = cam.fx * xd + skew * yd + cam.cx, Y = cam.fy * yd + cam.cy;
            storeMapPoint(tx, rowx, rowy, u, X, Y);
        }
    }
}

// Every position is decoded to doubles and encoded again, so any accepted source form can go to
// any accepted destination form. Going to 16SC2 limits the precision to the table step, or drops
// the separate fraction if dsty is null.
void gxConvertMaps(const GxArr* mapx, const GxArr* mapy, GxArr* dstx, GxArr* dsty) {
    GX_Assert(GX_IS_MAT(mapx) && (!mapy || GX_IS_MAT(mapy)));
    GX_Assert(GX_IS_MAT(dstx) && (!dsty || GX_IS_MAT(dsty)));
    const GxMat *sx = (const GxMat*)mapx, *sy = (const GxMat*)mapy;
    GxMat *dx = (GxMat*)dstx, *dy = (GxMat*)dsty;
    const int st = sx->type & GX_MAT_TYPE_MASK, sty = sy ? sy->type & GX_MAT_TYPE_MASK : -1;
    const int dt = dx->type & GX_MAT_TYPE_MASK, dty = dy ? dy->type & GX_MAT_TYPE_MASK : -1;
    GX_Assert((st == GX_32FC1 && sty == GX_32FC1) || (st == GX_32FC2 && sty < 0) ||
              (st == GX_16SC2 && (sty == GX_16UC1 || sty < 0)));
    GX_Assert((dt == GX_32FC1 && dty == GX_32FC1) || (dt == GX_32FC2 && dty < 0) ||
              (dt == GX_16SC2 && (dty == GX_16UC1 || dty < 0)));
    // Source and destination must match in size, since the loops below run over the source and
    // write the same indices.
    GX_Assert(sx->rows == dx->rows && sx->cols == dx->cols);
    GX_Assert((!sy || (sy->rows == sx->rows && sy->cols == sx->cols)) &&
              (!dy || (dy->rows == dx->rows && dy->cols == dx->cols)));
    const double inv = 1.0 / GX_INTER_TAB_SIZE;
    for (int v = 0; v < sx->rows; v++) {
        const uchar* ax = sx->data.ptr + (size_t)sx->step * v;
        const uchar* ay = sy ? sy->data.ptr + (size_t)sy->step * v : nullptr;
        uchar* bx = dx->data.ptr + (size_t)dx->step * v;
        uchar* by = dy ? dy->data.ptr + (size_t)dy->step * v : nullptr;
        for (int u = 0; u < sx->cols; u++) {
            double X, Y;
            if (st == GX_32FC1) {
                X = ((const float*)ax)[u], Y = ((const float*)ay)[u];
            } else if (st == GX_32FC2) {
                X = ((const float*)ax)[2 * u], Y = ((const float*)ax)[2 * u + 1];
            } else {
                // The table index holds the y fraction in its high part and the x fraction in its
                // low part. With a table size of 32, 515 = 16 * 32 + 3 means y + 0.5 and x + 3 /
                // 32. Without a table the positions are whole pixels.
                const int frac =
                    ay ? ((const ushort*)ay)[u] & (GX_INTER_TAB_SIZE * GX_INTER_TAB_SIZE - 1) : 0;
                X = ((const short*)ax)[2 * u] + (frac & (GX_INTER_TAB_SIZE - 1)) * inv;
                Y = ((const short*)ax)[2 * u + 1] + (frac >> GX_INTER_BITS) * inv;
            }
            storeMapPoint(dt, bx, by, u, X, Y);
        }
    }
}
