// Steps that the stereo matchers share: Birchfield-Tomasi dissimilarities, the winner of a row
// of matching costs (with the uniqueness test and a sub-pixel parabola), the speckle filter and
// the left-right check.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gxi {

// A row of one channel with the half-pixel extremes of Birchfield-Tomasi: lo[x] / hi[x] are the
// smallest and largest of v[x] and its means with both neighbours (finish() fills them).
struct BTRow {
    std::vector<int> v, lo, hi;
    explicit BTRow(int w) : v(w), lo(w), hi(w) {}
    void finish() {
        const int w = (int)v.size();
        for (int x = 0; x < w; x++) {
            int a = (v[x] + v[x > 0 ? x - 1 : 0]) / 2,
                b = (v[x] + v[x < w - 1 ? x + 1 : w - 1]) / 2;
            lo[x] = std::min(v[x], std::min(a, b));
            hi[x] = std::max(v[x], std::max(a, b));
        }
    }
};

// The dissimilarity of left pixel x and right pixel xr: the smaller distance of either value to
// the other row's half-pixel interval.
inline int birchfieldTomasi(const BTRow& L, int x, const BTRow& R, int xr) {
    int a = std::max(0, std::max(L.v[x] - R.hi[xr], R.lo[xr] - L.v[x]));
    int b = std::max(0, std::max(R.v[xr] - L.hi[x], L.lo[x] - R.v[xr]));
    return std::min(a, b);
}

// Disparity first + best in 1/16 px, moved to the vertex of the parabola through the costs of
// best and its two neighbours when both exist.
template <typename Cost> int16_t refinedDisparity(const Cost* c, int n, int best, int first) {
    int d16 = (first + best) * 16;
    if (best > 0 && best < n - 1) {
        int64_t a = c[best - 1], b = c[best + 1], denom = a + b - 2 * (int64_t)c[best];
        if (denom > 0) d16 += (int)((8 * (a - b) + (a > b ? denom / 2 : -denom / 2)) / denom);
    }
    return (int16_t)d16;
}

// The disparity of the lowest of n costs c[0..n) (c[i] belongs to disparity first + i; on
// ties the smaller disparity), in 1/16 px, refined by the parabola through its neighbours; or
// invalid when a cost more than one step away comes within uniquenessRatio percent of it.
template <typename Cost>
int16_t winnerDisparity(const Cost* c, int n, int first, int uniquenessRatio, int16_t invalid) {
    int best = 0;
    Cost low = c[0];
    for (int i = 1; i < n; i++)
        if (c[i] < low) low = c[i], best = i;
    uint64_t bound = (uint64_t)low * (100 + uniquenessRatio);
    for (int i = 0; i < n; i++)
        if ((i < best - 1 || i > best + 1) && (uint64_t)c[i] * 100 <= bound) return invalid;
    return refinedDisparity(c, n, best, first);
}

// Sets to invalid every 4-connected component of valid pixels (neighbours differing by at most
// maxDiff) that has fewer than maxSize pixels. stride in elements.
void filterSpeckles(int16_t* disp, int width, int height, size_t stride, int16_t invalid,
                    int maxSize, int maxDiff);

// Invalidates the left disparities (1/16 px) of a row whose match in the right view has a
// different best disparity: rightBest[x] holds the best whole disparity found for right pixel
// x (or a negative value when none), maxDiff is in pixels.
void checkLeftRight(int16_t* disp, const int* rightBest, int width, int16_t invalid, int maxDiff);

// The best whole disparity of every right pixel of a row of costs (nd per left pixel, those
// of left pixel x in cost[x * nd ..]), over the left pixels that see it; range(x, lo, hi)
// gives the disparity indices that left pixel x may take. -1 where no left pixel sees it.
template <typename Cost, typename Range>
void bestForRight(const Cost* cost, int width, int nd, int minDisparity, Range range,
                  std::vector<int>& best) {
    std::vector<uint64_t> low(width, UINT64_MAX);
    best.assign(width, -1);
    for (int x = 0; x < width; x++) {
        int lo, hi;
        range(x, lo, hi);
        for (int d = lo; d <= hi; d++) {
            int xr = x - minDisparity - d;
            uint64_t c = (uint64_t)cost[(size_t)x * nd + d];
            if (c < low[xr]) low[xr] = c, best[xr] = minDisparity + d;
        }
    }
}

} // namespace gxi
