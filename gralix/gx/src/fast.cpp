// FAST corners: the 16-pixel circle of radius 3 is tested 32 columns at a time with AVX2
// where the processor has it and 16 at a time with SSE2 (fast_scan.hpp), one at a time
// without SSE2. A 3 x 3 non-maximum suppression runs one row behind.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fast_scan.hpp"
#include "gx/keypoints.hpp"

namespace gxi {
bool fastAvx2Built();
int fastScanRowAvx2(const unsigned char* src, const int* offsets, int x, int end, int threshold,
                    unsigned char* row);
} // namespace gxi

namespace {

const int kCircle[16][2] = {{0, -3}, {1, -3},  {2, -2},  {3, -1}, {3, 0},  {3, 1},
                            {2, 2},  {1, 3},   {0, 3},   {-1, 3}, {-2, 2}, {-3, 1},
                            {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}};

// The largest t for which the pixel is a corner (9 contiguous circle pixels all differ
// from the centre by more than t, on the same side), or -1 when there is none.
int cornerScore(const uchar* p, const int* offsets) {
    // Differences around the circle, repeated so every arc of 9 is contiguous; the window
    // minima and maxima of 9 are built from those of 2, 4 and 8.
    int d[32];
    for (int k = 0; k < 16; k++) d[k] = d[k + 16] = (int)p[offsets[k]] - (int)p[0];
    int lo[30], hi[30];
    for (int k = 0; k < 30; k++) {
        lo[k] = std::min(d[k], d[k + 1]);
        hi[k] = std::max(d[k], d[k + 1]);
    }
    for (int k = 0; k < 26; k++) {
        lo[k] = std::min(lo[k], lo[k + 2]);
        hi[k] = std::max(hi[k], hi[k + 2]);
    }
    int best = 0;
    for (int k = 0; k < 16; k++) {
        int mn = std::min(std::min(lo[k], lo[k + 4]), d[k + 8]);
        int mx = std::max(std::max(hi[k], hi[k + 4]), d[k + 8]);
        best = std::max(best, std::max(mn, -mx));
    }
    return best - 1;
}

#if defined(__SSE2__)
struct Sse2 {
    typedef __m128i V;
    enum { N = 16 };
    static V load(const unsigned char* p) { return _mm_loadu_si128((const __m128i*)p); }
    static void store(unsigned char* p, V v) { _mm_storeu_si128((__m128i*)p, v); }
    static V set1(int v) { return _mm_set1_epi8((char)v); }
    static V zero() { return _mm_setzero_si128(); }
    static V subs(V a, V b) { return _mm_subs_epu8(a, b); }
    static V min(V a, V b) { return _mm_min_epu8(a, b); }
    static V max(V a, V b) { return _mm_max_epu8(a, b); }
    static V notAbove(V v, V t) { return _mm_cmpeq_epi8(_mm_subs_epu8(v, t), zero()); }
    static bool anyAbove(V v, V t) { return _mm_movemask_epi8(notAbove(v, t)) != 0xFFFF; }
    static V keepAbove(V v, V t) { return _mm_andnot_si128(notAbove(v, t), v); }
};
#endif

bool useAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool yes = gxi::fastAvx2Built() && __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}

// Scores + 1 of the corners of row y at or above threshold (0 elsewhere) into row: AVX2,
// then SSE2 blocks, then single columns (in images narrower than 22 columns).
void scoreRow(const gx::Mat& img, int y, const int* offsets, int threshold, uchar* row) {
    int w = img.cols;
    const uchar* src = img.ptr<uchar>(y);
    std::memset(row, 0, (size_t)w);
    int x = 3;
    if (useAvx2()) x = gxi::fastScanRowAvx2(src, offsets, x, w - 3, threshold, row);
#if defined(__SSE2__)
    x = gxi::fastScanRow<Sse2>(src, offsets, x, w - 3, threshold, row);
    // The last columns as one block that overlaps the done ones (which it writes again
    // with the same values).
    if (x < w - 3 && w - 6 >= Sse2::N)
        x = gxi::fastScanRow<Sse2>(src, offsets, w - 3 - Sse2::N, w - 3, threshold, row);
#endif
    for (; x < w - 3; x++) {
        int s = cornerScore(src + x, offsets);
        if (s >= threshold) row[x] = (uchar)(s + 1);
    }
}

} // namespace

namespace gx {

void FAST(const Mat& image, std::vector<KeyPoint>& keypoints, int threshold,
          bool nonmaxSuppression) {
    if (image.type() != GX_8UC1)
        gxError(GX_ERR_BAD_DEPTH, "gx::FAST", "the image must be 8UC1", __FILE__, __LINE__);
    keypoints.clear();
    threshold = std::max(0, std::min(threshold, 254));
    int w = image.cols, h = image.rows;
    if (w < 7 || h < 7) return;
    int offsets[16];
    for (int k = 0; k < 16; k++) offsets[k] = kCircle[k][1] * (int)image.step + kCircle[k][0];
    std::vector<uchar> ring((size_t)3 * w, 0);
    auto row = [&](int y) { return &ring[(size_t)(y % 3) * w]; };
    auto emit = [&](int y) {
        const uchar* cur = row(y);
        const uchar* prev = y > 3 ? row(y - 1) : nullptr;
        const uchar* next = y < h - 4 ? row(y + 1) : nullptr;
        for (int x = 3; x < w - 3; x++) {
            // Eight empty columns at a time are skipped.
            uint64_t word;
            if (x + 8 <= w - 3 && (std::memcpy(&word, cur + x, 8), word == 0)) {
                x += 7;
                continue;
            }
            int s = cur[x];
            if (!s) continue;
            if (nonmaxSuppression) {
                // Equal neighbours: the later one (right, below) wins.
                if (s < cur[x - 1] || s <= cur[x + 1]) continue;
                if (prev && (s < prev[x - 1] || s < prev[x] || s < prev[x + 1])) continue;
                if (next && (s <= next[x - 1] || s <= next[x] || s <= next[x + 1])) continue;
            }
            keypoints.push_back(KeyPoint(Point2f((float)x, (float)y), 7.f, -1.f, (float)(s - 1)));
        }
    };
    for (int y = 3; y < h - 3; y++) {
        scoreRow(image, y, offsets, threshold, row(y));
        if (y > 3) emit(y - 1);
    }
    emit(h - 4);
}

} // namespace gx
