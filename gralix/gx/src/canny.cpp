// The Canny edge detector: Sobel derivatives, non-maximum suppression across the
// gradient and hysteresis by 8-connected growth from the strong pixels.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "gx/features.h"
#include "gx/features.hpp"
#include "sobel.hpp"

using gxi::OwnedPlane;
using gxi::Plane;

namespace {

// Suppresses, in place, every magnitude above lo that is not a maximum across the gradient
// (suppressed values turn negative, so later comparisons take their magnitude). Of two equal
// neighbours the one after the other (to the right, or below for a vertical gradient) gives
// way: a pixel must exceed the neighbour before it and match at least the one after it.
void suppress(std::vector<float>& m, const short* dx, const short* dy, int w, int h, float lo) {
    const double tan_lo = std::tan(0.39269908169872414), tan_hi = std::tan(1.1780972450961724);
    auto at = [&](int i, int j) {
        return i < 0 || i >= h || j < 0 || j >= w ? 0.f : std::fabs(m[(size_t)i * w + j]);
    };
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
            size_t k = (size_t)i * w + j;
            float v = m[k];
            if (!(v > lo)) continue;
            double t = dx[k] != 0  ? (double)dy[k] / dx[k]
                       : dy[k] > 0 ? DBL_MAX
                       : dy[k] < 0 ? -DBL_MAX
                                   : 0;
            int bi, bj, ai, aj; // before and after neighbours
            if (std::fabs(t) < tan_lo) {
                bi = ai = i, bj = j - 1, aj = j + 1;
            } else if (t >= tan_lo && t <= tan_hi) {
                bi = i - 1, bj = j - 1, ai = i + 1, aj = j + 1;
            } else if (t >= -tan_hi && t <= -tan_lo) {
                bi = i + 1, bj = j - 1, ai = i - 1, aj = j + 1;
            } else {
                bi = i - 1, ai = i + 1, bj = aj = j;
            }
            if (!(at(ai, aj) <= v && at(bi, bj) < v)) m[k] = -v;
        }
}

} // namespace

void gxCanny(const GxArr* image, GxArr* edges, double threshold1, double threshold2,
             int aperture_size) {
    const char* func = "gxCanny";
    Plane src = gxi::planeOf(image, func), dst = gxi::planeOf(edges, func);
    if (src.type != GX_8UC1 || dst.type != GX_8UC1 || !gxi::sameSize(src, dst))
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "image and edges must be 8UC1 of one size",
                __FILE__, __LINE__);
    bool l2 = (aperture_size & GX_CANNY_L2_GRADIENT) != 0;
    int aperture = aperture_size & ~GX_CANNY_L2_GRADIENT;
    if (aperture != 3 && aperture != 5 && aperture != 7)
        gxError(GX_ERR_BAD_ARG, func, "the aperture must be 3, 5 or 7", __FILE__, __LINE__);
    int w = src.width, h = src.height;
    if (w == 0 || h == 0) return;
    OwnedPlane<short> dx(w, h, GX_16SC1), dy(w, h, GX_16SC1);
    gxi::sobelInto<uchar, short>(src, dx.plane, gxi::sobelTerm(1, 0, aperture));
    gxi::sobelInto<uchar, short>(src, dy.plane, gxi::sobelTerm(0, 1, aperture));
    std::vector<float> m((size_t)w * h);
    for (size_t k = 0; k < m.size(); k++) {
        int x = dx.data[k], y = dy.data[k];
        m[k] = l2 ? (float)std::sqrt((double)(x * x + y * y)) : (float)(std::abs(x) + std::abs(y));
    }
    float lo = (float)std::min(threshold1, threshold2),
          hi = (float)std::max(threshold1, threshold2);
    suppress(m, dx.data.data(), dy.data.data(), w, h, lo);
    for (int i = 0; i < h; i++) std::fill(dst.row<uchar>(i), dst.row<uchar>(i) + w, (uchar)0);
    std::vector<std::pair<int, int>> stack;
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
            if (!(m[(size_t)i * w + j] > hi) || dst.row<uchar>(i)[j]) continue;
            dst.row<uchar>(i)[j] = 255;
            stack.push_back({i, j});
            while (!stack.empty()) {
                auto [y, x] = stack.back();
                stack.pop_back();
                for (int ny = y - 1; ny <= y + 1; ny++)
                    for (int nx = x - 1; nx <= x + 1; nx++) {
                        if (ny < 0 || ny >= h || nx < 0 || nx >= w) continue;
                        uchar& e = dst.row<uchar>(ny)[nx];
                        if (e || !(m[(size_t)ny * w + nx] > lo)) continue;
                        e = 255;
                        stack.push_back({ny, nx});
                    }
            }
        }
}

namespace gx {

void Canny(const Mat& image, Mat& edges, double threshold1, double threshold2, int apertureSize,
           bool L2gradient) {
    Mat source = image;
    edges.create(source.size(), GX_8UC1);
    GxMat s = toGxMat(source), d = toGxMat(edges);
    gxCanny(&s, &d, threshold1, threshold2, apertureSize | (L2gradient ? GX_CANNY_L2_GRADIENT : 0));
}

} // namespace gx
