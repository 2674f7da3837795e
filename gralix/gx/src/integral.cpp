// Integral images: the sum, the squared sum and the tilted (45-degree) sum.
//
// With src(i, j) the pixel of row i, column j and T the tilted sum ((W + 1) x (H + 1),
// row 0 zero), rows are built by
//   T(i + 1, 0) = T(i, 1)
//   T(i + 1, j) = src(i, j - 1) + T(i, j - 1)
//                 + [i > 0] (src(i - 1, j - 1) + [j < W] (T(i, j + 1) - T(i - 1, j)))
// so that T(y, x) sums the pixels (r, c) with r < y and x - (y - r) <= c <= x + (y - r) - 2,
// and T[p0] - T[p1] - T[p2] + T[p3] at a tilted rectangle's four corners gives its sum.
#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define GX_INTEGRAL_AVX2 __attribute__((target("avx2")))
#endif

#include "gx/integral.h"
#include "plane.h"

using gxi::Plane;

namespace {

#ifdef GX_INTEGRAL_AVX2
// The single-channel 8-bit row eight pixels at a time, in the same integer arithmetic as the
// scalar loop: running sums by prefix sums of the eight lanes, 32-bit lanes wrapping like the
// scalar sums. The row's running squared sum is kept in 32-bit lanes, exact while the row is
// at most kMaxSquaredRow pixels wide, and converted to double like the scalar one.
namespace row8 {

const int kMaxSquaredRow = 33000; // 255^2 * 33000 < 2^31

bool available() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// The running sums of the eight lanes of v, plus carry (all lanes).
GX_INTEGRAL_AVX2 inline __m256i prefixSums(__m256i v, __m256i carry) {
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    // The low half's total carries into the high half.
    const __m256i lowTotal = _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(3));
    v = _mm256_add_epi32(v, _mm256_blend_epi32(_mm256_setzero_si256(), lowTotal, 0xF0));
    return _mm256_add_epi32(v, carry);
}

GX_INTEGRAL_AVX2 inline __m256i lastLane(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7));
}

// Writes cur[1 .. n] (qcur too when given) for the leading n pixels, n a multiple of 8, and
// the running sums after them.
GX_INTEGRAL_AVX2 void run(const uchar* s, const uint32_t* prev, uint32_t* cur, const double* qprev,
                          double* qcur, int n, uint32_t* runOut, uint32_t* qrunOut) {
    __m256i carry = _mm256_setzero_si256(), qcarry = _mm256_setzero_si256();
    for (int j = 0; j < n; j += 8) {
        const __m256i px = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(s + j)));
        carry = prefixSums(px, carry);
        const __m256i above = _mm256_loadu_si256((const __m256i*)(prev + j + 1));
        _mm256_storeu_si256((__m256i*)(cur + j + 1), _mm256_add_epi32(above, carry));
        carry = lastLane(carry);
        if (!qcur) continue;
        qcarry = prefixSums(_mm256_mullo_epi32(px, px), qcarry);
        const __m256d lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(qcarry));
        const __m256d hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(qcarry, 1));
        _mm256_storeu_pd(qcur + j + 1, _mm256_add_pd(_mm256_loadu_pd(qprev + j + 1), lo));
        _mm256_storeu_pd(qcur + j + 5, _mm256_add_pd(_mm256_loadu_pd(qprev + j + 5), hi));
        qcarry = lastLane(qcarry);
    }
    *runOut = (uint32_t)_mm256_cvtsi256_si32(carry);
    *qrunOut = (uint32_t)_mm256_cvtsi256_si32(qcarry);
}

} // namespace row8
#endif

// 32-bit sums wrap like the stored integers (no signed overflow).
template <typename ST> struct Acc { typedef ST type; };
template <> struct Acc<int> { typedef uint32_t type; };

// One row of the sum and squared sum from the row above, any type and channel count.
template <typename T, typename ST, int CN> struct UprightRow {
    static void run(const T* s, const ST* prev, ST* cur, const double* qprev, double* qcur, int w,
                    int cn) {
        typedef typename Acc<ST>::type A;
        for (int c = 0; c < cn; c++) {
            A run = 0;
            double qrun = 0;
            cur[c] = 0;
            if (qcur) qcur[c] = 0;
            for (int j = 0; j < w; j++) {
                double v = (double)s[j * cn + c];
                run += (A)s[j * cn + c];
                cur[(j + 1) * cn + c] = (ST)((A)prev[(j + 1) * cn + c] + run);
                if (qcur) {
                    qrun += v * v;
                    qcur[(j + 1) * cn + c] = qprev[(j + 1) * cn + c] + qrun;
                }
            }
        }
    }
};

// The single-channel 8-bit row. The running sums are integers: the squared one stays far
// below 2^53, so converted to double it equals the double running sum exactly.
template <> struct UprightRow<uchar, int, 1> {
    static void run(const uchar* s, const int* prevs, int* curs, const double* qprev, double* qcur,
                    int w, int) {
        const uint32_t* prev = (const uint32_t*)prevs;
        uint32_t* cur = (uint32_t*)curs;
        cur[0] = 0;
        if (qcur) qcur[0] = 0;
        uint32_t run = 0;
        uint64_t qrun = 0;
        int j = 0;
#ifdef GX_INTEGRAL_AVX2
        if (row8::available() && (!qcur || w <= row8::kMaxSquaredRow)) {
            uint32_t q32 = 0;
            j = w - w % 8;
            row8::run(s, prev, cur, qprev, qcur, j, &run, &q32);
            qrun = q32;
        }
#endif
        if (!qcur) {
            for (; j < w; j++) {
                run += s[j];
                cur[j + 1] = prev[j + 1] + run;
            }
            return;
        }
        for (; j < w; j++) {
            const uint32_t v = s[j];
            run += v;
            qrun += v * v;
            cur[j + 1] = prev[j + 1] + run;
            qcur[j + 1] = qprev[j + 1] + (double)qrun;
        }
    }
};

// CN > 0 fixes the channel count at compile time (the single-channel case that the cascade
// trainers run per window), 0 takes it from the image.
template <typename T, typename ST, int CN>
void integralOf(const Plane& src, const Plane& sum, const Plane* sq, const Plane* tilted) {
    typedef typename Acc<ST>::type A;
    const int w = src.width, h = src.height, cn = CN > 0 ? CN : src.channels();
    size_t n = (size_t)(w + 1) * cn;
    auto S = [&](int i) { return sum.row<ST>(i); };
    std::fill(S(0), S(0) + n, ST(0));
    if (sq) std::fill(sq->row<double>(0), sq->row<double>(0) + n, 0.0);
    if (tilted) std::fill(tilted->row<ST>(0), tilted->row<ST>(0) + n, ST(0));
    for (int i = 1; w == 0 && i <= h; i++) {
        std::fill(S(i), S(i) + n, ST(0));
        if (sq) std::fill(sq->row<double>(i), sq->row<double>(i) + n, 0.0);
        if (tilted) std::fill(tilted->row<ST>(i), tilted->row<ST>(i) + n, ST(0));
    }
    if (w == 0) return;
    for (int i = 0; i < h; i++) {
        const T* s = src.row<T>(i);
        ST* prev = S(i);
        ST* cur = S(i + 1);
        double* qprev = sq ? sq->row<double>(i) : nullptr;
        double* qcur = sq ? sq->row<double>(i + 1) : nullptr;
        UprightRow<T, ST, CN>::run(s, prev, cur, qprev, qcur, w, cn);
        if (!tilted) continue;
        ST* t1 = tilted->row<ST>(i + 1);
        const ST* t0 = tilted->row<ST>(i);
        const ST* tm = i > 0 ? tilted->row<ST>(i - 1) : nullptr;
        const T* sp = i > 0 ? src.row<T>(i - 1) : nullptr;
        for (int c = 0; c < cn; c++) {
            t1[c] = t0[cn + c];
            for (int j = 1; j <= w; j++) {
                A v = (A)s[(j - 1) * cn + c] + (A)t0[(j - 1) * cn + c];
                if (i > 0) {
                    v += (A)sp[(j - 1) * cn + c];
                    if (j < w) v += (A)t0[(j + 1) * cn + c] - (A)tm[j * cn + c];
                }
                t1[j * cn + c] = (ST)v;
            }
        }
    }
}

[[noreturn]] void fail(int code, const char* msg) {
    gxError(code, "gxIntegral", msg, __FILE__, __LINE__);
}

void checkOutput(const Plane& out, const Plane& src, int depth, const char* what) {
    if (out.width != src.width + 1 || out.height != src.height + 1)
        fail(GX_ERR_UNMATCHED_SIZES, what);
    if (out.depth() != depth || out.channels() != src.channels())
        fail(GX_ERR_UNMATCHED_FORMATS, what);
}

} // namespace

void gxIntegral(const GxArr* image, GxArr* sumarr, GxArr* sqarr, GxArr* tiltedarr) {
    Plane src = gxi::planeOf(image, "gxIntegral");
    Plane sum = gxi::planeOf(sumarr, "gxIntegral");
    int d = src.depth(), sd = sum.depth();
    if (d != GX_8U && d != GX_32F && d != GX_64F)
        fail(GX_ERR_UNSUPPORTED_FORMAT, "the image must be 8U, 32F or 64F");
    if (!(sd == GX_64F || (sd == GX_32S && d == GX_8U)))
        fail(GX_ERR_UNSUPPORTED_FORMAT, "the sum must be 32S (8-bit images) or 64F");
    checkOutput(sum, src, sd, "the sum must be (W + 1) x (H + 1) with the image's channels");
    Plane sq, tilted;
    if (sqarr) {
        sq = gxi::planeOf(sqarr, "gxIntegral");
        checkOutput(sq, src, GX_64F, "the squared sum must be 64F, (W + 1) x (H + 1)");
    }
    if (tiltedarr) {
        tilted = gxi::planeOf(tiltedarr, "gxIntegral");
        checkOutput(tilted, src, sd, "the tilted sum must be like the sum");
    }
    const Plane* q = sqarr ? &sq : nullptr;
    const Plane* t = tiltedarr ? &tilted : nullptr;
    if (d == GX_8U && sd == GX_32S && src.channels() == 1)
        integralOf<uchar, int, 1>(src, sum, q, t);
    else if (d == GX_8U && sd == GX_32S)
        integralOf<uchar, int, 0>(src, sum, q, t);
    else if (d == GX_8U)
        integralOf<uchar, double, 0>(src, sum, q, t);
    else if (d == GX_32F)
        integralOf<float, double, 0>(src, sum, q, t);
    else
        integralOf<double, double, 0>(src, sum, q, t);
}
