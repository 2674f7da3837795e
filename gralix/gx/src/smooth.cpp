// Separable smoothing (normalised box and Gaussian) with a mirrored border.
#include <cmath>
#include <vector>

#include "gx/filters.h"
#include "gycore/saturate.h"
#include "plane.h"

using gxi::Plane;

namespace {

// Index i mirrored into 0..n-1 without repeating the border element.
int reflect101(int i, int n) {
    if (n == 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
    return i;
}

std::vector<double> gaussianKernel(int n, double sigma) {
    static const double k3[] = {0.25, 0.5, 0.25};
    static const double k5[] = {1 / 16., 4 / 16., 6 / 16., 4 / 16., 1 / 16.};
    static const double k7[] = {1 / 32., 3.5 / 32, 7 / 32., 9 / 32., 7 / 32., 3.5 / 32, 1 / 32.};
    if (sigma <= 0) {
        if (n == 1) return {1.0};
        if (n == 3) return std::vector<double>(k3, k3 + 3);
        if (n == 5) return std::vector<double>(k5, k5 + 5);
        if (n == 7) return std::vector<double>(k7, k7 + 7);
        sigma = (n / 2 - 1) * 0.3 + 0.8;
    }
    std::vector<double> k(n);
    double total = 0;
    for (int i = 0; i < n; i++) {
        double x = i - n / 2;
        total += k[i] = std::exp(-x * x / (2 * sigma * sigma));
    }
    for (double& v : k) v /= total;
    return k;
}

// dst = rows(src) * kx, then columns * ky; WT is the working precision.
template <typename T, typename WT>
void separable(const Plane& src, const Plane& dst, const std::vector<double>& kx,
               const std::vector<double>& ky) {
    int w = src.width, h = src.height, cn = src.channels();
    int ax = (int)kx.size() / 2, ay = (int)ky.size() / 2;
    std::vector<WT> tmp((size_t)w * h * cn);
    std::vector<int> xidx(kx.size() * w);
    for (int x = 0; x < w; x++)
        for (size_t k = 0; k < kx.size(); k++)
            xidx[x * kx.size() + k] = reflect101(x + (int)k - ax, w);
    for (int y = 0; y < h; y++) {
        const T* s = src.row<T>(y);
        WT* t = tmp.data() + (size_t)y * w * cn;
        for (int x = 0; x < w; x++)
            for (int c = 0; c < cn; c++) {
                WT v = 0;
                for (size_t k = 0; k < kx.size(); k++)
                    v += (WT)kx[k] * (WT)s[xidx[x * kx.size() + k] * cn + c];
                t[x * cn + c] = v;
            }
    }
    for (int y = 0; y < h; y++) {
        T* d = dst.row<T>(y);
        for (int i = 0; i < w * cn; i++) {
            WT v = 0;
            for (size_t k = 0; k < ky.size(); k++)
                v += (WT)ky[k] * tmp[(size_t)reflect101(y + (int)k - ay, h) * w * cn + i];
            d[i] = gx::saturate_cast<T>(v);
        }
    }
}

} // namespace

void gxSmooth(const GxArr* srcarr, GxArr* dstarr, int smoothtype, int size1, int size2,
              double sigma1, double sigma2) {
    Plane src = gxi::planeOf(srcarr, "gxSmooth"), dst = gxi::planeOf(dstarr, "gxSmooth");
    if (src.type != dst.type || !gxi::sameSize(src, dst))
        gxError(GX_ERR_UNMATCHED_FORMATS, "gxSmooth", "source and destination differ", __FILE__,
                __LINE__);
    if (src.depth() == GX_8S || src.depth() == GX_32S)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, "gxSmooth", "depth must be 8U, 16U, 16S, 32F or 64F",
                __FILE__, __LINE__);
    if (size2 <= 0) size2 = size1;
    if (size1 <= 0 || size1 % 2 == 0 || size2 % 2 == 0)
        gxError(GX_ERR_BAD_SIZE, "gxSmooth", "kernel sizes must be odd and positive", __FILE__,
                __LINE__);
    std::vector<double> kx, ky;
    if (smoothtype == GX_BLUR) {
        kx.assign(size1, 1.0 / size1);
        ky.assign(size2, 1.0 / size2);
    } else if (smoothtype == GX_GAUSSIAN) {
        kx = gaussianKernel(size1, sigma1);
        ky = gaussianKernel(size2, sigma2 > 0 ? sigma2 : sigma1);
    } else {
        gxError(GX_ERR_BAD_FLAG, "gxSmooth", "unknown smoothing type", __FILE__, __LINE__);
    }
    if (src.width == 0 || src.height == 0) return;
    gxi::withDepth(src.depth(), [&](auto v) {
        typedef decltype(v) T;
        if (src.depth() == GX_64F)
            separable<T, double>(src, dst, kx, ky);
        else
            separable<T, float>(src, dst, kx, ky);
    });
}
