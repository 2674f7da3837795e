// Template matching. Every method is a function of three sums per window and channel: image
// times template, image, and image squared. Grey 8-bit images get the first as an exact
// integer correlation (sixty-four products per instruction with AVX-512 VNNI) and the other
// two from column sums carried down the image; other types sum each window directly in
// double. Both routes give the same sums, hence the same scores.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gx/matching.hpp"
#include "plane.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define GX_MATCH_VNNI __attribute__((target("avx512f,avx512vnni")))
#endif

using gxi::Plane;

namespace {

const int kMaxChannels = 4;

// Per-channel sums of a window against the template: image x template, image, image^2.
struct WindowSums {
    double c[kMaxChannels] = {}, s[kMaxChannels] = {}, q[kMaxChannels] = {};
};

// The score of a window from its sums, given the template's statistics.
class Scorer {
  public:
    template <typename T> struct Of {}; // the template's element type

    template <typename T> Scorer(Of<T>, const Plane& tpl, int method_) : method(method_) {
        cn = tpl.channels();
        N = (double)tpl.width * tpl.height;
        double var[kMaxChannels] = {}, vsum = 0;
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
        flat = method == GX_TM_CCOEFF_NORMED && vsum < 2.220446049250313e-16;
        if (method & 1) tnorm = std::sqrt(method == GX_TM_CCOEFF_NORMED ? N * vsum : t2);
        if (tnorm == 0) tnorm = 1;
    }

    // A flat template scores 1 everywhere under the normalised coefficient.
    bool flatTemplate() const { return flat; }

    float operator()(const WindowSums& w) const {
        double c = 0, q = 0, value = 0, wn2 = 0;
        for (int k = 0; k < cn; k++) c += w.c[k], q += w.q[k];
        if (method <= GX_TM_SQDIFF_NORMED)
            value = q + t2 - 2 * c;
        else if (method <= GX_TM_CCORR_NORMED)
            value = c;
        else
            for (int k = 0; k < cn; k++) value += w.c[k] - w.s[k] * mean[k];
        if (method & 1) {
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
        return (float)value;
    }

  private:
    int method, cn = 1;
    double N = 1, mean[kMaxChannels] = {}, t2 = 0, tnorm = 1;
    bool flat = false;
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
void matchDirect(const Plane& img, const Plane& tpl, const Plane& res, const Scorer& score) {
    for (int y = 0; y < res.height; y++) {
        float* out = res.row<float>(y);
        for (int x = 0; x < res.width; x++) {
            WindowSums w;
            windowSums<T>(img, tpl, x, y, w);
            out[x] = score(w);
        }
    }
}

// Largest template area of the grey 8-bit route: 255 * 255 * area stays below 2^31.
const int kMaxGreyArea = 1 << 15;

const int kVectorWidth = 32;

int roundUp(int v, int to) {
    return (v + to - 1) / to * to;
}

// The correlation rows of a grey 8-bit image with a template:
// out[x] = sum over (i, j) of image(y + i, x + j) * (templ(i, j) - bias()), exact in int32.
// Rows narrower than kVectorWidth use the plain loop, which wastes no lanes.
class GreyCorrelation {
  public:
    GreyCorrelation(const Plane& img_, const Plane& tpl_, int width_)
        : img(img_), tpl(tpl_), width(width_) {
#ifdef GX_MATCH_VNNI
        static const bool vnni =
            __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vnni");
        if (vnni && width >= kVectorWidth) prepareQuads();
#endif
    }
    // Elements that out of row() must hold.
    int outSize() const {
        return roundUp(width, 64);
    }
    int bias() const {
        return quads.empty() ? 0 : 128;
    }

    void row(int y, int32_t* out) const {
#ifdef GX_MATCH_VNNI
        if (!quads.empty()) return rowVnni(y, out);
#endif
        rowScalar(y, out);
    }

  private:
    void rowScalar(int y, int32_t* out) const {
        std::fill(out, out + width, 0);
        for (int i = 0; i < tpl.height; i++) {
            const uchar* t = tpl.row<uchar>(i);
            for (int j = 0; j < tpl.width; j++) {
                const uchar* p = img.row<uchar>(y + i) + j;
                const int tv = t[j];
                for (int x = 0; x < width; x++) out[x] += p[x] * tv;
            }
        }
    }

#ifdef GX_MATCH_VNNI
    // quads holds, for each image row, the word of bytes (x .. x + 3) at x (zero past the
    // row's end); tquads the template rows as words of four signed bytes templ - 128 (zero
    // past its width).
    void prepareQuads() {
        groups = (tpl.width + 3) / 4;
        stride = outSize() + 4 * groups;
        quads.assign((size_t)stride * img.height, 0);
        for (int y = 0; y < img.height; y++) {
            const uchar* p = img.row<uchar>(y);
            uint32_t* q = &quads[(size_t)stride * y];
            for (int x = 0; x < std::min(stride, img.width); x++) {
                uint32_t v = 0;
                for (int b = 3; b >= 0; b--) v = v << 8 | (x + b < img.width ? p[x + b] : 0);
                q[x] = v;
            }
        }
        tquads.assign((size_t)groups * tpl.height, 0);
        for (int i = 0; i < tpl.height; i++)
            for (int j = 0; j < tpl.width; j++)
                tquads[(size_t)i * groups + j / 4] |= (uint32_t)(uchar)(tpl.row<uchar>(i)[j] - 128)
                                                      << (8 * (j % 4));
    }

    GX_MATCH_VNNI void rowVnni(int y, int32_t* out) const {
        for (int x = 0; x < width; x += 64) {
            __m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0, a3 = a0;
            for (int i = 0; i < tpl.height; i++) {
                const uint32_t* q = &quads[(size_t)stride * (y + i) + x];
                const uint32_t* t = &tquads[(size_t)groups * i];
                for (int g = 0; g < groups; g++, q += 4) {
                    const __m512i w = _mm512_set1_epi32((int)t[g]);
                    a0 = _mm512_dpbusd_epi32(a0, _mm512_loadu_si512(q), w);
                    a1 = _mm512_dpbusd_epi32(a1, _mm512_loadu_si512(q + 16), w);
                    a2 = _mm512_dpbusd_epi32(a2, _mm512_loadu_si512(q + 32), w);
                    a3 = _mm512_dpbusd_epi32(a3, _mm512_loadu_si512(q + 48), w);
                }
            }
            _mm512_storeu_si512(out + x, a0);
            _mm512_storeu_si512(out + x + 16, a1);
            _mm512_storeu_si512(out + x + 32, a2);
            _mm512_storeu_si512(out + x + 48, a3);
        }
    }
#endif

    const Plane &img, &tpl;
    int width, groups = 0, stride = 0;
    std::vector<uint32_t> quads, tquads;
};

// Grey 8-bit: the correlation row by row, the window sums of the image and its squares
// from column sums over the template's height moved down one row at a time.
void matchGrey8(const Plane& img, const Plane& tpl, const Plane& res, const Scorer& score) {
    const int W = img.width, tw = tpl.width, th = tpl.height;
    GreyCorrelation corr(img, tpl, res.width);
    std::vector<int32_t> c((size_t)corr.outSize()), cs(W, 0), cq(W, 0);
    for (int i = 0; i < th; i++) {
        const uchar* p = img.row<uchar>(i);
        for (int x = 0; x < W; x++) cs[x] += p[x], cq[x] += p[x] * p[x];
    }
    const double bias = corr.bias();
    for (int y = 0; y < res.height; y++) {
        if (y > 0) {
            const uchar *gone = img.row<uchar>(y - 1), *come = img.row<uchar>(y + th - 1);
            for (int x = 0; x < W; x++) {
                cs[x] += come[x] - gone[x];
                cq[x] += come[x] * come[x] - gone[x] * gone[x];
            }
        }
        corr.row(y, c.data());
        int64_t s = 0, q = 0;
        for (int x = 0; x < tw - 1; x++) s += cs[x], q += cq[x];
        float* out = res.row<float>(y);
        for (int x = 0; x < res.width; x++) {
            s += cs[x + tw - 1], q += cq[x + tw - 1];
            WindowSums w;
            w.s[0] = (double)s;
            w.q[0] = (double)q;
            w.c[0] = c[x] + bias * w.s[0];
            out[x] = score(w);
            s -= cs[x], q -= cq[x];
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
    const bool bytes = img.depth() == GX_8U;
    const Scorer score =
        bytes ? Scorer(Scorer::Of<uchar>(), tpl, method) : Scorer(Scorer::Of<float>(), tpl, method);
    if (score.flatTemplate()) {
        for (int y = 0; y < res.height; y++) std::fill_n(res.row<float>(y), res.width, 1.f);
    } else if (bytes && img.channels() == 1 && (double)tpl.width * tpl.height <= kMaxGreyArea) {
        matchGrey8(img, tpl, res, score);
    } else if (bytes) {
        matchDirect<uchar>(img, tpl, res, score);
    } else {
        matchDirect<float>(img, tpl, res, score);
    }
}

namespace gx {

void matchTemplate(const Mat& image, const Mat& templ, Mat& result, int method) {
    GX_Assert(image.rows >= templ.rows && image.cols >= templ.cols);
    result.create(image.rows - templ.rows + 1, image.cols - templ.cols + 1, GX_32FC1);
    GxMat i = toGxMat(image), t = toGxMat(templ), r = toGxMat(result);
    gxMatchTemplate(&i, &t, &r, method);
}

} // namespace gx
