// Template matching by direct summation over each window, in double.
#include <cmath>
#include <vector>

#include "gx/matching.hpp"
#include "plane.h"

using gxi::Plane;

namespace {

const int kMaxChannels = 4;

// Per-channel sums of a window against the template: image x template, image, image^2.
struct WindowSums {
    double c[kMaxChannels] = {}, s[kMaxChannels] = {}, q[kMaxChannels] = {};
};

template <typename T>
void windowSums(const Plane& img, const Plane& tpl, int x0, int y0, WindowSums& w) {
    int cn = img.channels(), n = tpl.width * cn;
    for (int y = 0; y < tpl.height; y++) {
        const T* a = img.row<T>(y0 + y) + x0 * cn;
        const T* b = tpl.row<T>(y);
        for (int i = 0; i < n; i += cn)
            for (int k = 0; k < cn; k++) {
                double v = a[i + k];
                w.c[k] += v * (double)b[i + k];
                w.s[k] += v;
                w.q[k] += v * v;
            }
    }
}

template <typename T>
void matchRows(const Plane& img, const Plane& tpl, const Plane& res, int method) {
    int cn = img.channels();
    double N = (double)tpl.width * tpl.height;
    // The template's per-channel mean, variance and sum of squares.
    double mean[kMaxChannels] = {}, var[kMaxChannels] = {}, t2 = 0, vsum = 0;
    for (int k = 0; k < cn; k++) {
        double s = 0, q = 0;
        for (int y = 0; y < tpl.height; y++)
            for (int x = 0; x < tpl.width; x++) {
                double v = tpl.row<T>(y)[x * cn + k];
                s += v, q += v * v;
            }
        mean[k] = s / N;
        var[k] = std::max(q / N - mean[k] * mean[k], 0.0);
        t2 += q;
        vsum += var[k];
    }
    if (method == GX_TM_CCOEFF_NORMED && vsum < 2.220446049250313e-16) {
        for (int y = 0; y < res.height; y++)
            for (int x = 0; x < res.width; x++) res.row<float>(y)[x] = 1.f;
        return;
    }
    bool normed = method & 1;
    double tnorm = 1;
    if (normed) tnorm = std::sqrt(method == GX_TM_CCOEFF_NORMED ? N * vsum : t2);
    if (tnorm == 0) tnorm = 1;
    for (int y = 0; y < res.height; y++) {
        float* out = res.row<float>(y);
        for (int x = 0; x < res.width; x++) {
            WindowSums w;
            windowSums<T>(img, tpl, x, y, w);
            double c = 0, q = 0, value = 0, wn2 = 0;
            for (int k = 0; k < cn; k++) c += w.c[k], q += w.q[k];
            if (method <= GX_TM_SQDIFF_NORMED)
                value = q + t2 - 2 * c;
            else if (method <= GX_TM_CCORR_NORMED)
                value = c;
            else
                for (int k = 0; k < cn; k++) value += w.c[k] - w.s[k] * mean[k];
            if (normed) {
                if (method == GX_TM_CCOEFF_NORMED)
                    for (int k = 0; k < cn; k++) wn2 += w.q[k] - w.s[k] * w.s[k] / N;
                else
                    wn2 = q;
                double n = std::sqrt(std::max(wn2, 0.0)) * tnorm;
                if (std::fabs(value) < n)
                    value /= n;
                else if (std::fabs(value) < 1.125 * n)
                    value = value > 0 ? 1 : -1;
                else
                    value = method == GX_TM_SQDIFF_NORMED ? 1 : 0;
            }
            out[x] = (float)value;
        }
    }
}

} // namespace

void gxMatchTemplate(const GxArr* image, const GxArr* templ, GxArr* result, int method) {
    const char* func = "gxMatchTemplate";
    Plane img = gxi::planeOf(image, func), tpl = gxi::planeOf(templ, func);
    Plane res = gxi::planeOf(result, func);
    if (img.type != tpl.type)
        gxError(GX_ERR_UNMATCHED_FORMATS, func, "image and template types differ", __FILE__,
                __LINE__);
    if ((img.depth() != GX_8U && img.depth() != GX_32F) || img.channels() > kMaxChannels)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "8U or 32F with 1 to 4 channels", __FILE__,
                __LINE__);
    if (res.type != GX_32FC1)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "the result must be 32FC1", __FILE__, __LINE__);
    if (method < GX_TM_SQDIFF || method > GX_TM_CCOEFF_NORMED)
        gxError(GX_ERR_BAD_ARG, func, "unknown method", __FILE__, __LINE__);
    if (tpl.width <= 0 || tpl.height <= 0 || tpl.width > img.width || tpl.height > img.height)
        gxError(GX_ERR_BAD_SIZE, func, "the template must be non-empty and fit the image", __FILE__,
                __LINE__);
    if (res.width != img.width - tpl.width + 1 || res.height != img.height - tpl.height + 1)
        gxError(GX_ERR_UNMATCHED_SIZES, func, "the result must be (image - template + 1)", __FILE__,
                __LINE__);
    if (img.depth() == GX_8U)
        matchRows<uchar>(img, tpl, res, method);
    else
        matchRows<float>(img, tpl, res, method);
}

namespace gx {

void matchTemplate(const Mat& image, const Mat& templ, Mat& result, int method) {
    GX_Assert(image.rows >= templ.rows && image.cols >= templ.cols);
    result.create(image.rows - templ.rows + 1, image.cols - templ.cols + 1, GX_32FC1);
    GxMat i = toGxMat(image), t = toGxMat(templ), r = toGxMat(result);
    gxMatchTemplate(&i, &t, &r, method);
}

} // namespace gx
