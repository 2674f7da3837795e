// Smoothing: box filters by running sums, the separable Gaussian and the median by a
// sliding histogram.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "filter_engine.hpp"
#include "gx/filters.h"

using gxi::Plane;

void gxGaussianKernel(int n, double sigma, float* k) {
    static const float fixed[4][7] = {
        {1},
        {0.25f, 0.5f, 0.25f},
        {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
        {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};
    if (n <= 0 || n % 2 == 0)
        gxError(GX_ERR_BAD_SIZE, "gxGaussianKernel", "the size must be odd and positive", __FILE__,
                __LINE__);
    if (n <= 7 && sigma <= 0) {
        std::copy(fixed[n / 2], fixed[n / 2] + n, k);
        return;
    }
    if (sigma <= 0) sigma = (n / 2 - 1) * 0.3 + 0.8;
    int c = n / 2;
    double s = -0.5 / (sigma * sigma), sum = 1;
    std::vector<float> t(n);
    t[c] = 1;
    for (int i = 1; i <= c; i++) {
        t[c - i] = t[c + i] = (float)std::exp(s * i * i);
        sum += 2.0 * t[c + i];
    }
    double scale = 1 / sum;
    for (int i = 0; i < n; i++) k[i] = (float)(t[i] * scale);
}

namespace {

// Box sums: running sums along the row, then running column sums over the window's rows,
// times scale (1: plain sums).
template <typename T, typename WT, typename D>
void boxFilter(const Plane& src, const Plane& dst, gxi::Window win, double scale) {
    int cn = src.channels();
    size_t n = (size_t)src.width * cn;
    std::vector<WT> colsum(n);
    auto row_pass = [&](const T* b, WT* out) {
        for (int c = 0; c < cn; c++) {
            WT s = 0;
            for (int k = 0; k < win.width; k++) s += (WT)b[(size_t)k * cn + c];
            out[c] = s;
            for (size_t i = c + cn; i < n; i += cn) {
                s += (WT)b[i + (size_t)(win.width - 1) * cn] - (WT)b[i - cn];
                out[i] = s;
            }
        }
    };
    auto column_pass = [&](const WT* const* rows, D* out, int y) {
        if (y == 0) {
            std::fill(colsum.begin(), colsum.end(), WT(0));
            for (int i = 0; i < win.height; i++)
                for (size_t x = 0; x < n; x++) colsum[x] += rows[i][x];
        } else {
            const WT* gone = rows[-1];
            const WT* added = rows[win.height - 1];
            for (size_t x = 0; x < n; x++) colsum[x] += added[x] - gone[x];
        }
        if (scale == 1) {
            for (size_t x = 0; x < n; x++) out[x] = gxi::castTo<D>(colsum[x]);
        } else if constexpr (std::is_floating_point_v<WT>) {
            for (size_t x = 0; x < n; x++) out[x] = gxi::castTo<D>(colsum[x] * scale);
        } else {
            float f = (float)scale;
            for (size_t x = 0; x < n; x++) out[x] = gxi::castTo<D>((float)colsum[x] * f);
        }
    };
    gxi::runFilter<T, WT, D>(src, dst, win, n, row_pass, column_pass);
}

// A compare-exchange network that leaves the median of `wires` values in wire `median`:
// Batcher's odd-even merge sort (in its form for any number of wires), pruned to the
// exchanges that reach the median.
struct MedianNetwork {
    int wires, median;
    std::vector<std::pair<int, int>> exchanges;

    explicit MedianNetwork(int count) : wires(count), median(count / 2) {
        std::vector<std::pair<int, int>> all;
        for (int p = 1; p < wires; p *= 2)
            for (int k = p; k >= 1; k /= 2)
                for (int j = k % p; j + k < wires; j += 2 * k)
                    for (int i = 0; i < std::min(k, wires - j - k); i++)
                        if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                            all.push_back({i + j, i + j + k});
        std::vector<bool> needed(wires, false);
        needed[median] = true;
        for (size_t e = all.size(); e-- > 0;) {
            auto [a, b] = all[e];
            if (!needed[a] && !needed[b]) continue;
            needed[a] = needed[b] = true;
            exchanges.push_back(all[e]);
        }
        std::reverse(exchanges.begin(), exchanges.end());
    }
};

// Median of the n x n window (n * n <= 25) through the network, for a block of pixels
// at a time: each exchange is one vectorisable pass of min and max over the block.
void medianByNetwork(const Plane& src, const Plane& dst, int n) {
    static const MedianNetwork net9(9), net25(25);
    const MedianNetwork& net = n == 3 ? net9 : net25;
    const int block = 128;
    int cn = src.channels(), w = src.width;
    std::vector<uchar> v((size_t)net.wires * block);
    auto row_pass = [&](const uchar* b, uchar* out) {
        std::copy(b, b + (size_t)(w + n - 1) * cn, out);
    };
    // Lanes are the interleaved elements of the row: the window of element e takes
    // rows[i][e + j * cn], so every wire is filled by one contiguous copy.
    size_t len = (size_t)w * cn;
    auto column_pass = [&](const uchar* const* rows, uchar* out, int) {
        for (size_t e0 = 0; e0 < len; e0 += block) {
            size_t m = std::min((size_t)block, len - e0);
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++) {
                    const uchar* r = rows[i] + e0 + (size_t)j * cn;
                    std::copy(r, r + m, &v[(size_t)(i * n + j) * block]);
                }
            for (auto [a, b] : net.exchanges) {
                uchar* pa = &v[(size_t)a * block];
                uchar* pb = &v[(size_t)b * block];
                for (int x = 0; x < block; x++) {
                    uchar lo = std::min(pa[x], pb[x]), hi = std::max(pa[x], pb[x]);
                    pa[x] = lo;
                    pb[x] = hi;
                }
            }
            std::copy(&v[(size_t)net.median * block], &v[(size_t)net.median * block] + m, out + e0);
        }
    };
    gxi::runFilter<uchar, uchar, uchar>(src, dst, {n, n, n / 2, n / 2}, (size_t)(w + n - 1) * cn,
                                        row_pass, column_pass);
}

// Median of the n x n window per channel: a histogram of the window slides along each
// row, and the median moves from its last place by the count of values below it.
void medianFilter(const Plane& src, const Plane& dst, int n) {
    int cn = src.channels(), w = src.width;
    int k = n * n / 2; // values before the median
    auto row_pass = [&](const uchar* b, uchar* out) {
        std::copy(b, b + (size_t)(w + n - 1) * cn, out);
    };
    auto column_pass = [&](const uchar* const* rows, uchar* out, int) {
        for (int c = 0; c < cn; c++) {
            int hist[256] = {0};
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++) hist[rows[i][j * cn + c]]++;
            int m = 0, below = 0;
            while (below + hist[m] <= k) below += hist[m++];
            out[c] = (uchar)m;
            for (int x = 1; x < w; x++) {
                for (int i = 0; i < n; i++) {
                    int gone = rows[i][(x - 1) * cn + c], added = rows[i][(x + n - 1) * cn + c];
                    hist[gone]--;
                    hist[added]++;
                    below += (added < m) - (gone < m);
                }
                while (below > k) below -= hist[--m];
                while (below + hist[m] <= k) below += hist[m++];
                out[x * cn + c] = (uchar)m;
            }
        }
    };
    gxi::runFilter<uchar, uchar, uchar>(src, dst, {n, n, n / 2, n / 2}, (size_t)(w + n - 1) * cn,
                                        row_pass, column_pass);
}

[[noreturn]] void fail(int code, const char* msg) {
    gxError(code, "gxSmooth", msg, __FILE__, __LINE__);
}

} // namespace

void gxSmooth(const GxArr* srcarr, GxArr* dstarr, int smoothtype, int size1, int size2,
              double sigma1, double sigma2) {
    Plane src = gxi::planeOf(srcarr, "gxSmooth"), dst = gxi::planeOf(dstarr, "gxSmooth");
    int sd = src.depth(), dd = dst.depth();
    bool sums_to_16s = smoothtype == GX_BLUR_NO_SCALE && sd == GX_8U && dd == GX_16S;
    if (!gxi::sameSize(src, dst) || src.channels() != dst.channels() || (sd != dd && !sums_to_16s))
        fail(GX_ERR_UNMATCHED_FORMATS, "source and destination differ");
    if (sd == GX_8S || sd == GX_32S)
        fail(GX_ERR_UNSUPPORTED_FORMAT, "depth must be 8U, 16U, 16S, 32F or 64F");
    if (smoothtype == GX_MEDIAN) size2 = size1;
    if (size2 <= 0) size2 = size1;
    if (size1 <= 0 || size1 % 2 == 0 || size2 % 2 == 0)
        fail(GX_ERR_BAD_SIZE, "kernel sizes must be odd and positive");
    gxi::Window win = {size1, size2, size1 / 2, size2 / 2};
    switch (smoothtype) {
    case GX_BLUR_NO_SCALE:
    case GX_BLUR: {
        double scale = smoothtype == GX_BLUR ? 1.0 / ((double)size1 * size2) : 1.0;
        gxi::withDepth(sd, [&](auto v) {
            typedef decltype(v) T;
            typedef gxi::LinearWork<T, int> WT;
            if (sums_to_16s)
                boxFilter<T, WT, short>(src, dst, win, scale);
            else
                boxFilter<T, WT, T>(src, dst, win, scale);
        });
        return;
    }
    case GX_GAUSSIAN: {
        std::vector<float> kx(size1), ky(size2);
        gxGaussianKernel(size1, sigma1, kx.data());
        gxGaussianKernel(size2, sigma2 > 0 ? sigma2 : sigma1, ky.data());
        gxi::withDepth(sd, [&](auto v) {
            typedef decltype(v) T;
            typedef gxi::LinearWork<T, float> WT;
            std::vector<gxi::SeparableTerm<WT>> terms(1);
            terms[0].kx.assign(kx.begin(), kx.end());
            terms[0].ky.assign(ky.begin(), ky.end());
            gxi::separableFilter<T, WT, T>(src, dst, win, terms);
        });
        return;
    }
    case GX_MEDIAN:
        if (sd != GX_8U) fail(GX_ERR_UNSUPPORTED_FORMAT, "the median needs 8U");
        if (size1 == 3 || size1 == 5)
            medianByNetwork(src, dst, size1);
        else
            medianFilter(src, dst, size1);
        return;
    }
    fail(GX_ERR_BAD_FLAG, "unknown smoothing type");
}
