// FAST corners: the 16-pixel circle of radius 3 is tested 16 columns at a time with SSE2
// (a scalar loop where it is missing), the response of each corner is found by a scan of
// the 16 arcs of 9 pixels, and a 3 x 3 non-maximum suppression runs one row behind.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gx/keypoints.hpp"

namespace {

const int kCircle[16][2] = {{0, -3}, {1, -3},  {2, -2},  {3, -1}, {3, 0},  {3, 1},
                            {2, 2},  {1, 3},   {0, 3},   {-1, 3}, {-2, 2}, {-3, 1},
                            {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}};
const int kArc = 9;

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

// Scores + 1 of the corners of row y at or above threshold (0 elsewhere) into row.
void scoreRow(const gx::Mat& img, int y, const int* offsets, int threshold, uchar* row) {
    int w = img.cols;
    const uchar* src = img.ptr<uchar>(y);
    std::memset(row, 0, (size_t)w);
    int x = 3;
#if defined(__SSE2__)
    const __m128i sign = _mm_set1_epi8((char)0x80);
    const __m128i t = _mm_set1_epi8((char)std::min(threshold, 255));
    const __m128i eight = _mm_set1_epi8(8);
    auto at = [&](int k, int xx) {
        return _mm_xor_si128(_mm_loadu_si128((const __m128i*)(src + xx + offsets[k])), sign);
    };
    for (; x + 16 <= w - 3; x += 16) {
        __m128i c = _mm_loadu_si128((const __m128i*)(src + x));
        __m128i hi = _mm_xor_si128(_mm_adds_epu8(c, t), sign);
        __m128i lo = _mm_xor_si128(_mm_subs_epu8(c, t), sign);
        // A 9-pixel arc holds two neighbouring compass pixels (0-4, 4-8, 8-12, 12-0).
        __m128i b[4], d[4];
        for (int q = 0; q < 4; q++) {
            __m128i v = at(4 * q, x);
            b[q] = _mm_cmpgt_epi8(v, hi);
            d[q] = _mm_cmplt_epi8(v, lo);
        }
        __m128i any = _mm_setzero_si128();
        for (int q = 0; q < 4; q++)
            any = _mm_or_si128(any, _mm_or_si128(_mm_and_si128(b[q], b[(q + 1) & 3]),
                                                 _mm_and_si128(d[q], d[(q + 1) & 3])));
        if (!_mm_movemask_epi8(any)) continue;
        // It also holds four neighbouring even pixels.
        __m128i v[16], be[8], de[8];
        for (int k = 0; k < 16; k++) v[k] = at(k, x);
        for (int q = 0; q < 8; q++) {
            be[q] = _mm_cmpgt_epi8(v[2 * q], hi);
            de[q] = _mm_cmplt_epi8(v[2 * q], lo);
        }
        any = _mm_setzero_si128();
        for (int q = 0; q < 8; q++) {
            __m128i b4 = _mm_and_si128(_mm_and_si128(be[q], be[(q + 1) & 7]),
                                       _mm_and_si128(be[(q + 2) & 7], be[(q + 3) & 7]));
            __m128i d4 = _mm_and_si128(_mm_and_si128(de[q], de[(q + 1) & 7]),
                                       _mm_and_si128(de[(q + 2) & 7], de[(q + 3) & 7]));
            any = _mm_or_si128(any, _mm_or_si128(b4, d4));
        }
        if (!_mm_movemask_epi8(any)) continue;
        __m128i runB = _mm_setzero_si128(), runD = runB, maxB = runB, maxD = runB;
        for (int k = 0; k < 16 + kArc - 1; k++) {
            __m128i mb = _mm_cmpgt_epi8(v[k & 15], hi), md = _mm_cmplt_epi8(v[k & 15], lo);
            runB = _mm_and_si128(_mm_sub_epi8(runB, mb), mb);
            runD = _mm_and_si128(_mm_sub_epi8(runD, md), md);
            maxB = _mm_max_epu8(maxB, runB);
            maxD = _mm_max_epu8(maxD, runD);
        }
        int mask = _mm_movemask_epi8(_mm_cmpgt_epi8(_mm_max_epu8(maxB, maxD), eight));
        for (; mask; mask &= mask - 1) {
            int xx = x + __builtin_ctz((unsigned)mask);
            row[xx] = (uchar)(cornerScore(src + xx, offsets) + 1);
        }
    }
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
