// The FAST row scan 32 columns at a time; built with AVX2 where the compiler targets x86
// (see fast.cpp for the choice at run time).
#include "fast_scan.hpp"

#if defined(__AVX2__)
#include <immintrin.h>

namespace {

struct Avx2 {
    typedef __m256i V;
    enum { N = 32 };
    static V load(const unsigned char* p) { return _mm256_loadu_si256((const __m256i*)p); }
    static void store(unsigned char* p, V v) { _mm256_storeu_si256((__m256i*)p, v); }
    static V set1(int v) { return _mm256_set1_epi8((char)v); }
    static V zero() { return _mm256_setzero_si256(); }
    static V subs(V a, V b) { return _mm256_subs_epu8(a, b); }
    static V min(V a, V b) { return _mm256_min_epu8(a, b); }
    static V max(V a, V b) { return _mm256_max_epu8(a, b); }
    static V notAbove(V v, V t) { return _mm256_cmpeq_epi8(_mm256_subs_epu8(v, t), zero()); }
    static bool anyAbove(V v, V t) { return _mm256_movemask_epi8(notAbove(v, t)) != -1; }
    static V keepAbove(V v, V t) { return _mm256_andnot_si256(notAbove(v, t), v); }
};

} // namespace
#endif

namespace gxi {

bool fastAvx2Built() {
#if defined(__AVX2__)
    return true;
#else
    return false;
#endif
}

int fastScanRowAvx2(const unsigned char* src, const int* offsets, int x, int end, int threshold,
                    unsigned char* row) {
#if defined(__AVX2__)
    return fastScanRow<Avx2>(src, offsets, x, end, threshold, row);
#else
    (void)src, (void)offsets, (void)end, (void)threshold, (void)row;
    return x;
#endif
}

} // namespace gxi
