// Resizing: nearest, bilinear, bicubic and area interpolation. Destination pixel
// centre x maps to source position (x + 0.5) * src / dst - 0.5.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define GX_RESIZE_AVX2 __attribute__((target("avx2")))
#endif

#include "gx/geometric.h"
#include "gycore/saturate.h"
#include "interp.h"
#include "plane.h"

using gxi::Plane;

namespace {

double sourcePos(int i, double scale) {
    return (i + 0.5) * scale - 0.5;
}

// ---- nearest ----

// Destination index i takes source index (2 i src + min(src, dst) - 1) / (2 dst): the
// pixel under the centre when enlarging, the one under the left (top) edge when shrinking.
int nearestIndex(int i, int src, int dst) {
    int t = (int)((2 * (int64)i * src + std::min(src, dst) - 1) / (2 * (int64)dst));
    return t >= src ? src - 1 : t;
}

// Copies whole pixels of ES bytes from the source row by column offsets; where a later
// pixel follows, a store of W >= ES bytes (one move) is used, its excess overwritten next.
template <size_t ES, size_t W>
void gatherPixels(const uchar* srow, const int* xofs, int width, int wide_end, uchar* drow) {
    int x = 0;
    for (; x < wide_end; x++) std::memcpy(drow + x * ES, srow + (size_t)xofs[x] * ES, W);
    for (; x < width; x++) std::memcpy(drow + x * ES, srow + (size_t)xofs[x] * ES, ES);
}

template <size_t ES, size_t W> void resizeNearestRows(const Plane& s, const Plane& d) {
    std::vector<int> xofs(d.width);
    for (int x = 0; x < d.width; x++) xofs[x] = nearestIndex(x, s.width, d.width);
    // The wide stores read W bytes of the source pixel and write W bytes of the
    // destination: both must stay inside their rows.
    int wide_end = 0;
    if (W > ES)
        while (wide_end < d.width - 1 && (xofs[wide_end] + 1) * ES + (W - ES) <= s.width * ES)
            wide_end++;
    else
        wide_end = d.width;
    int prev = -1;
    for (int y = 0; y < d.height; y++) {
        int ys = nearestIndex(y, s.height, d.height);
        uchar* drow = d.row<uchar>(y);
        if (ys == prev) {
            std::memcpy(drow, d.row<uchar>(y - 1), d.width * ES);
            continue;
        }
        gatherPixels<ES, W>(s.row<uchar>(ys), xofs.data(), d.width, wide_end, drow);
        prev = ys;
    }
}

void resizeNearest(const Plane& s, const Plane& d) {
    switch (GX_ELEM_SIZE(s.type)) {
    case 1:
        return resizeNearestRows<1, 1>(s, d);
    case 2:
        return resizeNearestRows<2, 2>(s, d);
    case 3:
        return resizeNearestRows<3, 4>(s, d);
    case 4:
        return resizeNearestRows<4, 4>(s, d);
    case 6:
        return resizeNearestRows<6, 8>(s, d);
    case 8:
        return resizeNearestRows<8, 8>(s, d);
    case 12:
        return resizeNearestRows<12, 16>(s, d);
    case 16:
        return resizeNearestRows<16, 16>(s, d);
    case 24:
        return resizeNearestRows<24, 24>(s, d);
    default:
        return resizeNearestRows<32, 32>(s, d);
    }
}

// ---- bilinear ----

// 8-bit pixels interpolate in fixed point with 11-bit weights; others in float.
template <typename T> struct Linear {
    typedef float WT;
    static constexpr float kOne = 1.f;
    static WT weight(double f) { return (float)f; }
    static T cast(WT v) { return gx::saturate_cast<T>(v); }
};
template <> struct Linear<uchar> {
    typedef int WT;
    static constexpr int kOne = 2048;
    static WT weight(double f) { return gxRound(f * kOne); }
    // v / 2^22 rounded half to even.
    static uchar cast(WT v) { return (uchar)((v + (1 << 21) - 1 + ((v >> 22) & 1)) >> 22); }
};

struct Tap2 {
    int i0, i1;
    double f;
};

// The two source indices and the weight of the second one, per destination index.
std::vector<Tap2> linearTaps(int src, int dst) {
    std::vector<Tap2> taps(dst);
    double scale = (double)src / dst;
    for (int i = 0; i < dst; i++) {
        double p = sourcePos(i, scale);
        int i0 = (int)std::floor(p);
        double f = p - i0;
        if (i0 < 0) i0 = 0, f = 0;
        if (i0 >= src - 1) i0 = src - 1, f = 0;
        taps[i] = {i0, std::min(i0 + 1, src - 1), f};
    }
    return taps;
}

#ifdef GX_RESIZE_AVX2
// Both passes of single-channel 8-bit bilinear resizing, eight values at a time in the same
// integer arithmetic as the scalar loops.
namespace linear8 {

bool available() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// The pass across, out[i] = src[x] (2048 - a) + src[x + 1] a with x = xofs[i] and the weights
// packed as wpair[i] = (2048 - a) | a << 16: one 32-bit gather at x brings both pixels, one
// multiply-add of 16-bit pairs weighs them. Where the second tap is not x + 1 (the clamped
// edges) a is 0, so the pixel read beside it does not count. Every read must stay in the row:
// the caller passes n so that xofs[i] + 4 <= the row's width for i < n. Returns how many
// leading values it wrote, from value `from` on.
GX_RESIZE_AVX2 int horizontal(const uchar* src, const int* xofs, const int* wpair, int from, int n,
                              int* out) {
    const __m256i lowByte = _mm256_set1_epi32(0xff), secondByte = _mm256_set1_epi32(0xff00);
    int i = from;
    for (; i + 8 <= n; i += 8) {
        const __m256i at = _mm256_loadu_si256((const __m256i*)(xofs + i));
        const __m256i px = _mm256_i32gather_epi32((const int*)src, at, 1);
        const __m256i pairs = _mm256_or_si256(
            _mm256_and_si256(px, lowByte), _mm256_slli_epi32(_mm256_and_si256(px, secondByte), 8));
        const __m256i w = _mm256_loadu_si256((const __m256i*)(wpair + i));
        _mm256_storeu_si256((__m256i*)(out + i), _mm256_madd_epi16(pairs, w));
    }
    return i;
}

// The pass across by byte shuffles, for the leading groups of four values whose pixels lie in
// the 16 bytes from the group's first tap x0: pass[i] holds the shuffle control of value i,
// the bytes x - x0 and x + 1 - x0 as the 16-bit halves of its lane, so that one 16-byte load
// and one shuffle bring a group's pixel pairs, with no gather.
struct ShuffledAcross {
    int n = 0; // leading values taken, a multiple of 4
    std::vector<uint8_t> control;
};

// Every load stays in the row: x0 + 16 <= width.
ShuffledAcross shuffledAcross(const int* xofs, int n, int width) {
    ShuffledAcross p;
    for (; p.n + 4 <= n; p.n += 4) {
        const int x0 = xofs[p.n];
        if (x0 + 16 > width || xofs[p.n + 3] + 1 - x0 > 15) break;
        for (int k = 0; k < 4; k++) {
            const int x = xofs[p.n + k] - x0;
            p.control.insert(p.control.end(), {(uint8_t)x, 0x80, (uint8_t)(x + 1), 0x80});
        }
    }
    return p;
}

// The values of horizontal for the leading p.n values; returns p.n.
GX_RESIZE_AVX2 int shuffledHorizontal(const uchar* src, const int* xofs, const ShuffledAcross& p,
                                      const int* wpair, int* out) {
    for (int i = 0; i < p.n; i += 4) {
        const __m128i bytes = _mm_loadu_si128((const __m128i*)(src + xofs[i]));
        const __m128i pairs =
            _mm_shuffle_epi8(bytes, _mm_loadu_si128((const __m128i*)(p.control.data() + 4 * i)));
        _mm_storeu_si128((__m128i*)(out + i),
                         _mm_madd_epi16(pairs, _mm_loadu_si128((const __m128i*)(wpair + i))));
    }
    return p.n;
}

// dst[i] = Linear<uchar>::cast(r0[i] (2048 - b) + r1[i] b); returns how many leading values
// it wrote.
GX_RESIZE_AVX2 int vertical(const int* r0, const int* r1, int b, int n, uchar* dst) {
    const __m256i w0 = _mm256_set1_epi32(Linear<uchar>::kOne - b), w1 = _mm256_set1_epi32(b);
    const __m256i bias = _mm256_set1_epi32((1 << 21) - 1), one = _mm256_set1_epi32(1);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v =
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_loadu_si256((const __m256i*)(r0 + i)), w0),
                             _mm256_mullo_epi32(_mm256_loadu_si256((const __m256i*)(r1 + i)), w1));
        const __m256i odd = _mm256_and_si256(_mm256_srli_epi32(v, 22), one);
        const __m256i q = _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(v, bias), odd), 22);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(q, q), q);
        const int lo = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
        const int hi = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
        std::memcpy(dst + i, &lo, 4);
        std::memcpy(dst + i + 4, &hi, 4);
    }
    return i;
}

} // namespace linear8
#endif

template <typename T> void resizeLinear(const Plane& s, const Plane& d) {
    typedef Linear<T> L;
    typedef typename L::WT WT;
    int cn = s.channels();
    std::vector<Tap2> xt = linearTaps(s.width, d.width), yt = linearTaps(s.height, d.height);
    std::vector<int> xofs0(d.width * cn), xofs1(d.width * cn);
    std::vector<WT> alpha(d.width * cn);
    for (int x = 0; x < d.width; x++)
        for (int c = 0; c < cn; c++) {
            xofs0[x * cn + c] = xt[x].i0 * cn + c;
            xofs1[x * cn + c] = xt[x].i1 * cn + c;
            alpha[x * cn + c] = L::weight(xt[x].f);
        }
    int n = d.width * cn;
#ifdef GX_RESIZE_AVX2
    // The leading values that the vector passes across may take, and the packed weights.
    int vectorAcross = 0;
    std::vector<int> wpair;
    linear8::ShuffledAcross shuffled;
    if constexpr (std::is_same_v<T, uchar>)
        if (cn == 1 && linear8::available()) {
            while (vectorAcross < n && xofs0[vectorAcross] + 4 <= s.width) vectorAcross++;
            shuffled = linear8::shuffledAcross(xofs0.data(), n, s.width);
            wpair.resize(n);
            for (int i = 0; i < n; i++) wpair[i] = (L::kOne - alpha[i]) | alpha[i] << 16;
        }
#endif
    // Horizontally interpolated source rows, cached by row index.
    std::vector<WT> rows[2] = {std::vector<WT>(n), std::vector<WT>(n)};
    int cached[2] = {-1, -1};
    auto horizontal = [&](int ys, int slot) {
        if (cached[slot] == ys) return;
        const T* src = s.row<T>(ys);
        WT* out = rows[slot].data();
        int i = 0;
#ifdef GX_RESIZE_AVX2
        if constexpr (std::is_same_v<T, uchar>)
            if (!wpair.empty()) {
                i = linear8::shuffledHorizontal(src, xofs0.data(), shuffled, wpair.data(), out);
                i = linear8::horizontal(src, xofs0.data(), wpair.data(), i, vectorAcross, out);
            }
#endif
        for (; i < n; i++) {
            WT a = alpha[i];
            out[i] = (WT)src[xofs0[i]] * (L::kOne - a) + (WT)src[xofs1[i]] * a;
        }
        cached[slot] = ys;
    };
    for (int y = 0; y < d.height; y++) {
        const Tap2& t = yt[y];
        if (cached[1] == t.i0 && cached[0] != t.i0) {
            std::swap(rows[0], rows[1]);
            std::swap(cached[0], cached[1]);
        }
        horizontal(t.i0, 0);
        horizontal(t.i1, 1);
        WT b = L::weight(t.f);
        const WT* r0 = rows[0].data();
        const WT* r1 = rows[1].data();
        T* dst = d.row<T>(y);
        int i = 0;
#ifdef GX_RESIZE_AVX2
        if constexpr (std::is_same_v<T, uchar>)
            if (linear8::available()) i = linear8::vertical(r0, r1, b, n, dst);
#endif
        for (; i < n; i++) dst[i] = L::cast(r0[i] * (L::kOne - b) + r1[i] * b);
    }
}

// ---- bicubic and Lanczos: n-tap kernels ----

struct Kernel {
    int n; // taps, from floor(p) - (n / 2 - 1) on
    void (*weights)(double f, float* w);
};

struct TapN {
    int i[8];
    float w[8];
};

std::vector<TapN> kernelTaps(const Kernel& kern, int src, int dst) {
    std::vector<TapN> taps(dst);
    double scale = (double)src / dst;
    for (int k = 0; k < dst; k++) {
        double p = sourcePos(k, scale);
        int i0 = (int)std::floor(p);
        kern.weights(p - i0, taps[k].w);
        for (int j = 0; j < kern.n; j++)
            taps[k].i[j] = std::min(std::max(i0 - (kern.n / 2 - 1) + j, 0), src - 1);
    }
    return taps;
}

// v rounded half to even and saturated into T, for the values an n-tap kernel makes of
// integer pixels (far inside the int range).
template <typename T> inline T roundKernelValue(float v) {
#ifdef __SSE2__
    if constexpr (!std::is_floating_point<T>::value) {
        int r = _mm_cvtss_si32(_mm_set_ss(v)); // rounds to nearest even
        return (T)std::min(std::max(r, (int)std::numeric_limits<T>::min()),
                           (int)std::numeric_limits<T>::max());
    }
#endif
    return gx::saturate_cast<T>(v);
}

// Horizontal pass of one source row: N taps per destination column and channel.
template <typename T, int N>
void kernelRow(const T* src, const std::vector<TapN>& xt, int cn, float* out) {
    for (size_t x = 0; x < xt.size(); x++) {
        const TapN& t = xt[x];
        int ofs[N];
        for (int k = 0; k < N; k++) ofs[k] = t.i[k] * cn;
        for (int c = 0; c < cn; c++) {
            float h = 0;
            for (int k = 0; k < N; k++) h += t.w[k] * (float)src[ofs[k] + c];
            out[x * cn + c] = h;
        }
    }
}

// Vertical pass: dst[i] = the rows h[0..N) weighted by w, summed in tap order from 0.
template <typename T, int N>
void kernelColumn(const float* const* h, const float* w, int len, T* dst) {
    int i = 0;
#ifdef __SSE2__
    if constexpr (std::is_same<T, uchar>::value) {
        for (; i + 8 <= len; i += 8) {
            __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
            for (int j = 0; j < N; j++) {
                __m128 wj = _mm_set1_ps(w[j]);
                a = _mm_add_ps(a, _mm_mul_ps(wj, _mm_loadu_ps(h[j] + i)));
                b = _mm_add_ps(b, _mm_mul_ps(wj, _mm_loadu_ps(h[j] + i + 4)));
            }
            __m128i v = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
            _mm_storel_epi64((__m128i*)(dst + i), _mm_packus_epi16(v, v));
        }
    }
#endif
    for (; i < len; i++) {
        float v = 0;
        for (int j = 0; j < N; j++) v += w[j] * h[j][i];
        dst[i] = roundKernelValue<T>(v);
    }
}

// Separable N-tap resizing; each source row's horizontal pass is made once and kept in a
// ring of N rows (the rows of one destination row are consecutive, so none collide).
template <typename T, int N>
void resizeKernel(const Plane& s, const Plane& d, void (*weights)(double, float*)) {
    Kernel kern{N, weights};
    int cn = s.channels(), len = d.width * cn;
    std::vector<TapN> xt = kernelTaps(kern, s.width, d.width);
    std::vector<TapN> yt = kernelTaps(kern, s.height, d.height);
    std::vector<float> ring((size_t)N * len);
    int held[N];
    std::fill(held, held + N, -1);
    for (int y = 0; y < d.height; y++) {
        const float* h[N];
        for (int j = 0; j < N; j++) {
            int ys = yt[y].i[j], slot = ys % N;
            float* row = ring.data() + (size_t)slot * len;
            if (held[slot] != ys) {
                kernelRow<T, N>(s.row<T>(ys), xt, cn, row);
                held[slot] = ys;
            }
            h[j] = row;
        }
        kernelColumn<T, N>(h, yt[y].w, len, d.row<T>(y));
    }
}

// ---- area ----

struct AreaTap {
    int dst, src;
    double overlap; // length of the source pixel inside the destination footprint
};

// The footprint of destination pixel i is [i * scale, (i + 1) * scale) in the source.
std::vector<AreaTap> areaTaps(int src, int dst, std::vector<double>& total) {
    std::vector<AreaTap> taps;
    total.assign(dst, 0.0);
    double scale = (double)src / dst;
    for (int i = 0; i < dst; i++) {
        double a = i * scale, b = std::min((i + 1) * scale, (double)src);
        for (int k = (int)std::floor(a); k < src && k < b; k++) {
            double ov = std::min(b, k + 1.0) - std::max(a, (double)k);
            if (ov <= 1e-9) continue;
            taps.push_back({i, k, ov});
            total[i] += ov;
        }
    }
    return taps;
}

// S / A rounded half to even for 8-bit weighted sums S <= 255 A, A < 2048: with N = 2S + A,
// floor(N / 2A) by a multiply (exact while N (M 2A - 2^32) < 2^32), less one on an odd tie.
struct BlockMean {
    uint32_t twoA, a;
    uint64_t m;
    explicit BlockMean(int area)
        : twoA(2 * (uint32_t)area), a((uint32_t)area), m((1ull << 32) / twoA + 1) {}
    static bool fits(int area) { return area < 2048; }
    uchar operator()(uint32_t sum) const {
        uint32_t n = 2 * sum + a, q = (uint32_t)((n * m) >> 32);
        return (uchar)(q - ((q * twoA == n) & q & 1));
    }
};

// The area weights of one axis in whole numbers: with g = gcd(src, dst), a source pixel is
// dst / g units long and a destination footprint src / g units (span). Destination i takes
// the source pixels from first[i] on with weights w[i * taps ..] (0 past its footprint).
struct AreaWeights {
    int span = 0, taps = 0;
    std::vector<int> first, w;
};

AreaWeights areaWeights(int src, int dst) {
    const int g = std::gcd(src, dst), pix = dst / g;
    AreaWeights a;
    a.span = src / g;
    for (int i = 0; i < dst; i++) {
        const int64 lo = (int64)i * a.span, hi = lo + a.span;
        a.taps = std::max(a.taps, (int)((hi + pix - 1) / pix - lo / pix));
    }
    a.first.resize(dst);
    a.w.assign((size_t)dst * a.taps, 0);
    for (int i = 0; i < dst; i++) {
        const int64 lo = (int64)i * a.span, hi = lo + a.span;
        a.first[i] = (int)(lo / pix);
        for (int t = 0; t < a.taps; t++) {
            const int64 k = a.first[i] + t,
                        ov = std::min(hi, (k + 1) * pix) - std::max(lo, k * pix);
            if (ov > 0) a.w[(size_t)i * a.taps + t] = (int)ov;
        }
    }
    return a;
}

// The horizontal pass of the area sums of one row: TAPS source pixels per destination pixel
// (0: xw.taps at run time).
template <int TAPS>
void areaRow(const uint32_t* col, const AreaWeights& xw, int cn, const BlockMean& mean, int width,
             uchar* dst) {
    const int taps = TAPS ? TAPS : xw.taps;
    for (int x = 0; x < width; x++) {
        const int* wx = &xw.w[(size_t)x * taps];
        const uint32_t* c = &col[(size_t)xw.first[x] * cn];
        for (int ch = 0; ch < cn; ch++) {
            uint32_t sum = 0;
            for (int t = 0; t < taps; t++) sum += (uint32_t)wx[t] * c[t * cn + ch];
            dst[x * cn + ch] = mean(sum);
        }
    }
}

// 8-bit area resizing in whole numbers: each destination pixel is the weighted sum of its
// source pixels (columns of rows first) over the footprint area, rounded by BlockMean; so
// the result is the exact mean rounded half to even. False where the area is too large.
template <typename T> bool resizeAreaExact(const Plane& s, const Plane& d) {
    if (!std::is_same<T, uchar>::value) return false;
    const AreaWeights xw = areaWeights(s.width, d.width), yw = areaWeights(s.height, d.height);
    if (!BlockMean::fits(xw.span * yw.span)) return false;
    const BlockMean mean(xw.span * yw.span);
    const int cn = s.channels(), n = s.width * cn;
    // Padded so that the zero weights past a footprint read inside the buffer.
    std::vector<uint32_t> col((size_t)n + (size_t)xw.taps * cn, 0);
    for (int y = 0; y < d.height; y++) {
        const int* wy = &yw.w[(size_t)y * yw.taps];
        const int ty = (int)(std::find(wy, wy + yw.taps, 0) - wy), y0 = yw.first[y];
        std::fill(col.begin(), col.begin() + n, 0u);
        for (int t = 0; t < ty; t++) {
            const uchar* src = s.row<uchar>(y0 + t);
            const uint32_t w = (uint32_t)wy[t];
            for (int i = 0; i < n; i++) col[i] += w * src[i];
        }
        uchar* dst = d.row<uchar>(y);
        switch (xw.taps) {
        case 1:
            areaRow<1>(col.data(), xw, cn, mean, d.width, dst);
            break;
        case 2:
            areaRow<2>(col.data(), xw, cn, mean, d.width, dst);
            break;
        case 3:
            areaRow<3>(col.data(), xw, cn, mean, d.width, dst);
            break;
        case 4:
            areaRow<4>(col.data(), xw, cn, mean, d.width, dst);
            break;
        default:
            areaRow<0>(col.data(), xw, cn, mean, d.width, dst);
        }
    }
    return true;
}

template <typename T> void resizeArea(const Plane& s, const Plane& d) {
    if (resizeAreaExact<T>(s, d)) return;
    int cn = s.channels();
    std::vector<double> xtotal, ytotal;
    std::vector<AreaTap> xt = areaTaps(s.width, d.width, xtotal);
    std::vector<AreaTap> yt = areaTaps(s.height, d.height, ytotal);
    std::vector<double> acc(d.width * cn);
    size_t k = 0;
    for (int y = 0; y < d.height; y++) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (; k < yt.size() && yt[k].dst == y; k++) {
            const T* src = s.row<T>(yt[k].src);
            double wy = yt[k].overlap;
            for (const AreaTap& t : xt) {
                double w = wy * t.overlap;
                for (int c = 0; c < cn; c++) acc[t.dst * cn + c] += w * src[t.src * cn + c];
            }
        }
        T* dst = d.row<T>(y);
        for (int x = 0; x < d.width; x++) {
            // One division per pixel: whole-factor cases round exact halves to even.
            double area = xtotal[x] * ytotal[y];
            for (int c = 0; c < cn; c++)
                dst[x * cn + c] = gx::saturate_cast<T>(acc[x * cn + c] / area);
        }
    }
}

} // namespace

void gxResize(const GxArr* srcarr, GxArr* dstarr, int interpolation) {
    Plane s = gxi::planeOf(srcarr, "gxResize"), d = gxi::planeOf(dstarr, "gxResize");
    if (s.type != d.type)
        gxError(GX_ERR_UNMATCHED_FORMATS, "gxResize", "source and destination types differ",
                __FILE__, __LINE__);
    if (s.channels() > 4)
        gxError(GX_ERR_BAD_CHANNELS, "gxResize", "1 to 4 channels", __FILE__, __LINE__);
    if (s.width <= 0 || s.height <= 0 || d.width <= 0 || d.height <= 0) return;
    int depth = s.depth();
    if (interpolation == GX_INTER_NN) return resizeNearest(s, d);
    if (depth != GX_8U && depth != GX_16U && depth != GX_16S && depth != GX_32F)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, "gxResize", "depth must be 8U, 16U, 16S or 32F",
                __FILE__, __LINE__);
    gxi::withDepth(depth, [&](auto v) {
        typedef decltype(v) T;
        switch (interpolation) {
        case GX_INTER_LINEAR:
            resizeLinear<T>(s, d);
            break;
        case GX_INTER_CUBIC:
            resizeKernel<T, 4>(s, d, gxi::cubicWeights);
            break;
        case GX_INTER_LANCZOS4:
            resizeKernel<T, 8>(s, d, gxi::lanczos4Weights);
            break;
        case GX_INTER_AREA:
            resizeArea<T>(s, d);
            break;
        default:
            gxError(GX_ERR_BAD_FLAG, "gxResize", "unknown interpolation", __FILE__, __LINE__);
        }
    });
}
