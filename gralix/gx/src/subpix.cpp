// Sub-pixel sampling of rectangles and quadrangles (border pixels repeated) and
// undistortion maps.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gx/calib.h"
#include "gx/geometric.h"
#include "gycore/array.h"
#include "gycore/saturate.h"
#include "plane.h"

using gxi::Plane;

namespace {

// dst(i, j) = src at (j m0 + i m1 + m2, j m3 + i m4 + m5), bilinear, border repeated.
template <typename S, typename D> void subpix(const Plane& s, const Plane& d, const double* m) {
    // Each destination pixel is mapped back into the source, and four source pixels are blended
    // per channel. Offsets dx and dy lead to the right and lower neighbours, dx counted in
    // elements and dy in rows.
    int cn = s.channels();
    for (int i = 0; i < d.height; i++) {
        D* out = d.row<D>(i);
        for (int j = 0; j < d.width; j++, out += cn) {
            float x = (float)(j * m[0] + i * m[1] + m[2]);
            float y = (float)(j * m[3] + i * m[4] + m[5]);
            int ix, iy, dx = cn, dy = 1;
            float fx, fy;
            // Positions far outside clamp to the border (no integer overflow).
            float cx = std::min(std::max(x, -1.f), (float)s.width);
            float cy = std::min(std::max(y, -1.f), (float)s.height);
            ix = (int)std::floor(cx), iy = (int)std::floor(cy);
            // Fractions use the unclamped position; wherever clamping changed it, the border cases
            // below reset the fraction to 0.
            fx = x - ix, fy = y - iy;
            // On the border both neighbours become the same pixel, so nothing beyond the row is
            // read. With a width of 10, x = 8.25 blends columns 8 and 9 with weight 0.25, x = 9
            // reads column 9 alone and x = -0.5 reads column 0. A width of 1 also works.
            if (ix < 0 || ix >= s.width - 1) ix = ix < 0 ? 0 : s.width - 1, fx = 0, dx = 0;
            if (iy < 0 || iy >= s.height - 1) iy = iy < 0 ? 0 : s.height - 1, fy = 0, dy = 0;
            const S* p = s.row<S>(iy) + ix * cn;
            const S* r = s.row<S>(iy + dy) + ix * cn;
            for (int c = 0; c < cn; c++) {
                float top = p[c] + fx * ((float)p[c + dx] - p[c]);
                float bottom = r[c] + fx * ((float)r[c + dx] - r[c]);
                out[c] = gx::saturate_cast<D>(top + fy * (bottom - top));
            }
        }
    }
}

void subpixChecked(const GxArr* srcarr, GxArr* dstarr, const double* m, const char* func) {
    Plane s = gxi::planeOf(srcarr, func), d = gxi::planeOf(dstarr, func);
    if (s.channels() != d.channels())
        gxError(GX_ERR_UNMATCHED_FORMATS, func, "source and destination channels differ", __FILE__,
                __LINE__);
    // Repeating the border needs at least one source pixel. An empty destination is accepted and
    // simply runs no loop.
    if (s.width <= 0 || s.height <= 0)
        gxError(GX_ERR_BAD_SIZE, func, "empty source", __FILE__, __LINE__);
    int sd = s.depth(), dd = d.depth();
    // The depth pair picks the instantiation; a float source with an 8-bit destination falls
    // through to the error.
    if (sd == GX_8U && dd == GX_8U) return subpix<uchar, uchar>(s, d, m);
    if (sd == GX_8U && dd == GX_32F) return subpix<uchar, float>(s, d, m);
    if (sd == GX_32F && dd == GX_32F) return subpix<float, float>(s, d, m);
    gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "8U to 8U or 32F, or 32F to 32F", __FILE__, __LINE__);
}

} // namespace

void gxGetRectSubPix(const GxArr* src, GxArr* dst, GxPoint2D32f center) {
    Plane d = gxi::planeOf(dst, "gxGetRectSubPix");
    // The shift is the centre minus (width - 1) / 2, so the middle of the patch lands on the
    // centre. Around x = 10, a width of 5 samples 8 to 12, while a width of 4 samples 8.5 to 11.5
    // and interpolates even for a whole-number centre.
    double m[6] = {1, 0, center.x - 0.5 * d.width + 0.5, 0, 1, center.y - 0.5 * d.height + 0.5};
    subpixChecked(src, dst, m, "gxGetRectSubPix");
}

void gxGetQuadrangleSubPix(const GxArr* src, GxArr* dst, const GxMat* matrix) {
    const char* func = "gxGetQuadrangleSubPix";
    Plane d = gxi::planeOf(dst, func);
    if (!matrix) gxError(GX_ERR_NULL_POINTER, func, "null matrix", __FILE__, __LINE__);
    int type = GX_MAT_TYPE(matrix->type);
    if (matrix->rows != 2 || matrix->cols != 3 || (type != GX_32FC1 && type != GX_64FC1))
        gxError(GX_ERR_BAD_SIZE, func, "the matrix must be 2 x 3, 32F or 64F", __FILE__, __LINE__);
    double m[6];
    for (int k = 0; k < 6; k++) m[k] = gxGetReal2D(matrix, k / 3, k % 3);
    // The matrix applies to offsets from the middle of the destination, so its last column is
    // where that middle lands. For a 5 x 3 destination, the identity with translation (10, 20)
    // becomes a shift of (8, 19), and pixel (2, 1) reads (10, 20).
    double w = (d.width - 1) * 0.5, h = (d.height - 1) * 0.5;
    m[2] -= m[0] * w + m[1] * h;
    m[5] -= m[3] * w + m[4] * h;
    subpixChecked(src, dst, m, func);
}

namespace {

void checkCamera(const GxMat* a, const char* func) {
    if (!a) gxError(GX_ERR_NULL_POINTER, func, "null camera matrix", __FILE__, __LINE__);
    int type = GX_MAT_TYPE(a->type);
    if (a->rows != 3 || a->cols != 3 || (type != GX_32FC1 && type != GX_64FC1))
        gxError(GX_ERR_BAD_SIZE, func, "the camera matrix must be 3 x 3, 32F or 64F", __FILE__,
                __LINE__);
    // The two focal lengths on the diagonal must be nonzero because projecting back from pixels
    // divides by them.
    if (gxGetReal2D(a, 0, 0) == 0 || gxGetReal2D(a, 1, 1) == 0)
        gxError(GX_ERR_BAD_ARG, func, "zero focal length", __FILE__, __LINE__);
}

// 4 or 5 coefficients k1, k2, p1, p2[, k3], or none.
void checkDistortion(const GxMat* dist, const char* func) {
    // A null matrix is valid and means no distortion.
    if (!dist) return;
    int n = dist->rows * dist->cols, type = GX_MAT_TYPE(dist->type);
    if ((dist->rows != 1 && dist->cols != 1) || (n != 4 && n != 5) ||
        (type != GX_32FC1 && type != GX_64FC1))
        gxError(GX_ERR_BAD_SIZE, func,
                "4 or 5 distortion coefficients, 32F or 64F, in a row or "
                "column",
                __FILE__, __LINE__);
}

} // namespace

void gxInitUndistortMap(const GxMat* camera, const GxMat* dist, GxArr* mapx, GxArr* mapy,
                        const GxMat* new_camera) {
    const char* func = "gxInitUndistortMap";
    checkCamera(camera, func);
    // Without a new camera matrix the original one serves for both directions, which is the same
    // fallback in the check.
    checkCamera(new_camera ? new_camera : camera, func);
    checkDistortion(dist, func);
    Plane mx = gxi::planeOf(mapx, func);
    // With a single interleaved map, the second plane stands for the first, so the size test below
    // holds without a special case.
    Plane my = mapy ? gxi::planeOf(mapy, func) : mx;
    bool pair = mapy != nullptr;
    if (pair ? mx.type != GX_32FC1 || my.type != GX_32FC1 : mx.type != GX_32FC2)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "maps are two 32FC1 or one 32FC2", __FILE__,
                __LINE__);
    if (!gxi::sameSize(mx, my))
        gxError(GX_ERR_UNMATCHED_SIZES, func, "maps differ in size", __FILE__, __LINE__);
    // The maps as matrix headers (images are seen through their ROI).
    GxMat hx = gxMat(mx.height, mx.width, mx.type, mx.data), hy;
    // The plane's own row step replaces the one gxMat derives from the width, because rows of an
    // image region may lie further apart. The headers share the caller's memory, so the results
    // are written straight into the maps.
    hx.step = (int)mx.step;
    if (pair) {
        hy = gxMat(my.height, my.width, my.type, my.data);
        hy.step = (int)my.step;
    }
    // The null argument is the rectification, so the view is not rotated.
    gxInitUndistortRectifyMap(camera, dist, nullptr, new_camera, &hx, pair ? &hy : nullptr);
}

void gxUndistort2(const GxArr* src, GxArr* dst, const GxMat* camera, const GxMat* dist,
                  const GxMat* new_camera) {
    Plane s = gxi::planeOf(src, "gxUndistort2"), d = gxi::planeOf(dst, "gxUndistort2");
    GX_Assert(gxi::sameSize(s, d) && s.type == d.type);
    // An empty image returns before the camera and distortion are checked.
    if (d.width <= 0 || d.height <= 0) return;
    // Two floats per pixel, x and y. The product starts in size_t, so large images do not overflow
    // int.
    std::vector<float> xy((size_t)std::max(d.width, 0) * std::max(d.height, 0) * 2);
    GxMat map = gxMat(d.height, d.width, GX_32FC2, xy.data());
    gxInitUndistortMap(camera, dist, &map, nullptr, new_camera);
    // The map gives a source position for each destination pixel; positions outside the source
    // take the fill value.
    gxRemap(src, dst, &map, nullptr, GX_INTER_LINEAR + GX_WARP_FILL_OUTLIERS, GxScalar());
}
