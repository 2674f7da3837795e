// Corner measures from the covariance of image derivatives, and the pre-corner map.
#include <cmath>
#include <vector>

#include "gx/features.h"
#include "gx/features.hpp"
#include "sobel.hpp"

using gxi::OwnedPlane;
using gxi::Plane;

namespace {

// Computes corner measures for each pixel from Sobel or Scharr derivatives of a single-channel
// image. The two eigenvalue functions validate their arrays and build a Covariance, which converts
// the image to floats, differentiates it and sums the products of the derivatives over a square
// window; each pixel's symmetric 2 x 2 matrix is then solved in closed form. gxPreCornerDetect
// needs no window and combines first and second derivatives directly. The gx wrappers allocate the
// output in the type the C functions demand and forward to them.
[[noreturn]] void fail(const char* func, int code, const char* msg) {
    gxError(code, func, msg, __FILE__, __LINE__);
}

// The image as 32F (8-bit values scaled by 1/255).
void toFloat(const Plane& src, const Plane& dst) {
    for (int y = 0; y < src.height; y++) {
        float* d = dst.row<float>(y);
        if (src.depth() == GX_8U) {
            const uchar* s = src.row<uchar>(y);
            for (int x = 0; x < src.width; x++) d[x] = (float)(s[x] * 0.00392156862745098);
        } else {
            // A plain copy is enough because checkedImage has let through only 8U and 32F images.
            const float* s = src.row<float>(y);
            std::copy(s, s + src.width, d);
        }
    }
}

Plane checkedImage(const char* func, const GxArr* arr) {
    Plane p = gxi::planeOf(arr, func);
    if (p.type != GX_8UC1 && p.type != GX_32FC1)
        fail(func, GX_ERR_UNSUPPORTED_FORMAT, "the image must be 8UC1 or 32FC1");
    return p;
}

// gxPreCornerDetect passes false for scharr_allowed and depends on it: it later shifts by aperture
// - 1, and an aperture of -1 would make that count negative.
void checkAperture(const char* func, int aperture, bool scharr_allowed) {
    if (!(aperture == 1 || aperture == 3 || aperture == 5 || aperture == 7 ||
          (scharr_allowed && aperture == GX_SCHARR)))
        fail(func, GX_ERR_BAD_ARG, "the aperture must be 1, 3, 5, 7 (or -1 for Scharr)");
}

// The window sums A, B, C of the scaled derivative products, one plane each.
struct Covariance {
    // a sums dx * dx, b sums dx * dy and c sums dy * dy, so the matrix of a pixel is [a b; b c].
    OwnedPlane<float> a, b, c;
    Covariance(const char* func, const Plane& image, int block, int aperture)
        : a(image.width, image.height, GX_32FC1), b(image.width, image.height, GX_32FC1),
          c(image.width, image.height, GX_32FC1) {
        if (block < 1 || block % 2 == 0) fail(func, GX_ERR_BAD_SIZE, "the block size must be odd");
        checkAperture(func, aperture, true);
        int w = image.width, h = image.height;
        OwnedPlane<float> f(w, h, GX_32FC1), dx(w, h, GX_32FC1), dy(w, h, GX_32FC1);
        toFloat(image, f.plane);
        gxi::sobelInto<float, float>(f.plane, dx.plane, gxi::sobelTerm(1, 0, aperture));
        gxi::sobelInto<float, float>(f.plane, dy.plane, gxi::sobelTerm(0, 1, aperture));
        int s = aperture == GX_SCHARR ? 3 : aperture;
        // The scale divides out the gain of the derivative kernels and the window area. It is
        // squared because each product holds two derivatives: aperture 3 and block 3 give 4 * 3 =
        // 12, then 144.
        double d = (double)(1 << (s - 1)) * block;
        d *= d;
        // Scharr takes another factor of 2 per derivative, hence 4 per product: block 3 gives 576.
        if (aperture == GX_SCHARR) d *= 4;
        double scale = 1 / d;
        for (size_t i = 0; i < f.data.size(); i++) {
            // Both derivatives are read before they are overwritten. The float image is no longer
            // needed by now, so its buffer takes the mixed product.
            double x = dx.data[i], y = dy.data[i];
            dx.data[i] = (float)(x * x * scale);
            dy.data[i] = (float)(y * y * scale);
            f.data[i] = (float)(x * y * scale);
        }
        // Vectors of ones make an unweighted box sum. The division by block squared is already in
        // scale, so the sums come out as window means.
        gxi::SeparableTerm<double> ones = {std::vector<double>(block, 1.0),
                                           std::vector<double>(block, 1.0)};
        gxi::Window win = {block, block, block / 2, block / 2};
        gxi::separableFilter<float, double, float>(dx.plane, a.plane, win, {ones});
        gxi::separableFilter<float, double, float>(f.plane, b.plane, win, {ones});
        gxi::separableFilter<float, double, float>(dy.plane, c.plane, win, {ones});
    }
};

// The unit eigenvector of eigenvalue l.
void eigenvector(double A, double B, double C, double l, float* out) {
    // (B, l - A) solves the first row, (A - l) x + B y = 0. It vanishes when B is 0 and l equals
    // A, so near that case the second row supplies (l - C, B): A = 2, B = 0, C = 1, l = 2 gives
    // (1, 0).
    double x = B, y = l - A;
    if (std::fabs(A - l) + std::fabs(B) < 0.001) {
        x = l - C;
        y = B;
    }
    // The tiny term keeps the division finite: with A = C and B = 0 both candidates are zero, and
    // so is the output vector.
    double k = 1 / (std::sqrt(x * x + y * y) + 2.220446049250313e-16);
    out[0] = (float)(x * k);
    out[1] = (float)(y * k);
}

} // namespace

void gxCornerMinEigenVal(const GxArr* image, GxArr* eigenv, int block, int aperture) {
    const char* func = "gxCornerMinEigenVal";
    Plane src = checkedImage(func, image), dst = gxi::planeOf(eigenv, func);
    if (dst.type != GX_32FC1 || !gxi::sameSize(src, dst))
        fail(func, GX_ERR_UNMATCHED_SIZES, "the output must be 32FC1 of the image's size");
    // All derivatives are computed before the first output write, so an output that shares the
    // image's memory does not disturb them.
    Covariance cov(func, src, block, aperture);
    for (int y = 0; y < src.height; y++) {
        float* d = dst.row<float>(y);
        for (int x = 0; x < src.width; x++) {
            double A = cov.a.plane.row<float>(y)[x], B = cov.b.plane.row<float>(y)[x],
                   C = cov.c.plane.row<float>(y)[x];
            // The smaller root of the characteristic polynomial: A = 5, B = 2, C = 2 gives (7 -
            // sqrt(9 + 16)) / 2 = 1.
            d[x] = (float)(((A + C) - std::sqrt((A - C) * (A - C) + 4 * B * B)) / 2);
        }
    }
}

void gxCornerEigenValsAndVecs(const GxArr* image, GxArr* eigenvv, int block, int aperture) {
    const char* func = "gxCornerEigenValsAndVecs";
    Plane src = checkedImage(func, image), dst = gxi::planeOf(eigenvv, func);
    // Both accepted layouts store six consecutive floats per pixel, so one loop serves them by
    // advancing d by 6.
    bool wide = dst.type == GX_32FC1 && dst.width == src.width * 6;
    bool six = dst.type == GX_MAKETYPE(GX_32F, 6) && dst.width == src.width;
    if (!(wide || six) || dst.height != src.height)
        fail(func, GX_ERR_UNMATCHED_SIZES,
             "the output must be 32FC6 of the image's size, or 32FC1 six times as wide");
    Covariance cov(func, src, block, aperture);
    for (int y = 0; y < src.height; y++) {
        float* d = dst.row<float>(y);
        for (int x = 0; x < src.width; x++, d += 6) {
            double A = cov.a.plane.row<float>(y)[x], B = cov.b.plane.row<float>(y)[x],
                   C = cov.c.plane.row<float>(y)[x];
            double D = std::sqrt((A - C) * (A - C) + 4 * B * B);
            double l1 = (A + C + D) / 2, l2 = (A + C - D) / 2;
            // The order within a pixel is larger eigenvalue, smaller eigenvalue, then x and y of
            // the eigenvector for each in turn.
            d[0] = (float)l1;
            d[1] = (float)l2;
            eigenvector(A, B, C, l1, d + 2);
            eigenvector(A, B, C, l2, d + 4);
        }
    }
}

void gxPreCornerDetect(const GxArr* image, GxArr* corners, int aperture) {
    const char* func = "gxPreCornerDetect";
    Plane src = checkedImage(func, image), dst = gxi::planeOf(corners, func);
    if (dst.type != GX_32FC1 || !gxi::sameSize(src, dst))
        fail(func, GX_ERR_UNMATCHED_SIZES, "the output must be 32FC1 of the image's size");
    checkAperture(func, aperture, false);
    int w = src.width, h = src.height;
    OwnedPlane<float> f(w, h, GX_32FC1);
    toFloat(src, f.plane);
    // The x and y derivative orders. Their sequence fixes what d[0] to d[4] mean in the final
    // loop: dx, dy, dxx, dyy, dxy.
    static const int orders[5][2] = {{1, 0}, {0, 1}, {2, 0}, {0, 2}, {1, 1}};
    std::vector<std::vector<float>> d(5);
    for (int k = 0; k < 5; k++) {
        OwnedPlane<float> out(w, h, GX_32FC1);
        gxi::sobelInto<float, float>(f.plane, out.plane,
                                     gxi::sobelTerm(orders[k][0], orders[k][1], aperture));
        d[k] = out.data;
    }
    // Each term of the result multiplies three derivatives, so the gain of one enters cubed:
    // aperture 3 gives s = 4 and a scale of 1 / 64.
    double s = (double)(1 << (aperture - 1));
    double scale = 1 / (s * s * s);
    for (int y = 0; y < h; y++) {
        float* o = dst.row<float>(y);
        for (int x = 0; x < w; x++) {
            size_t i = (size_t)y * w + x;
            double dx = d[0][i], dy = d[1][i], dxx = d[2][i], dyy = d[3][i], dxy = d[4][i];
            o[x] = (float)((dx * dx * dyy + dy * dy * dxx - 2 * dx * dy * dxy) * scale);
        }
    }
}

namespace gx {

namespace {

template <typename F> void intoFloat(const Mat& src, Mat& dst, int type, F f) {
    // If src and dst are the same Mat, create changes both names at once; this separate header
    // still describes the input.
    Mat source = src;
    dst.create(source.size(), type);
    GxMat s = toGxMat(source), d = toGxMat(dst);
    f(&s, &d);
}

} // namespace

void cornerMinEigenVal(const Mat& src, Mat& dst, int blockSize, int ksize) {
    intoFloat(src, dst, GX_32FC1,
              [&](GxMat* s, GxMat* d) { gxCornerMinEigenVal(s, d, blockSize, ksize); });
}

void cornerEigenValsAndVecs(const Mat& src, Mat& dst, int blockSize, int ksize) {
    intoFloat(src, dst, GX_MAKETYPE(GX_32F, 6),
              [&](GxMat* s, GxMat* d) { gxCornerEigenValsAndVecs(s, d, blockSize, ksize); });
}

void preCornerDetect(const Mat& src, Mat& dst, int ksize) {
    intoFloat(src, dst, GX_32FC1, [&](GxMat* s, GxMat* d) { gxPreCornerDetect(s, d, ksize); });
}

} // namespace gx
