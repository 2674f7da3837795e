// Semi-global matching against the plain matcher it started from, kept here as the
// reference: 32-bit path costs, one disparity at a time, every pixel's costs summed
// directly over the window. Random pairs of random parameters (both path widths of the
// library, 5 and 8 paths, 1 and 3 channels, negative minimum disparities) must give the
// same disparities. The speckle filter, which runs on the disparities alone, is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "gx/gx.h"

namespace {

// One image row with, for each pixel, the range of values met within half a pixel to either side.
// finish() derives lo and hi from v, so it must run after v is completely filled.
struct BTRow {
    std::vector<int> v, lo, hi;
    explicit BTRow(int w) : v(w), lo(w), hi(w) {}
    void finish() {
        const int w = (int)v.size();
        for (int x = 0; x < w; x++) {
            // Half-way values towards the two neighbours; at a row end the pixel stands in for the
            // missing one. For v = 10, 20, 40 the middle pixel gets a = 15 and b = 30, hence the
            // range 15..30.
            int a = (v[x] + v[x > 0 ? x - 1 : 0]) / 2,
                b = (v[x] + v[x < w - 1 ? x + 1 : w - 1]) / 2;
            lo[x] = std::min(v[x], std::min(a, b));
            hi[x] = std::max(v[x], std::max(a, b));
        }
    }
};

// Distance of each pixel's value from the other pixel's range, zero when inside it, and the
// smaller of the two directions. A left value of 50 against a right range of 20..40 gives a = 10.
int birchfieldTomasi(const BTRow& L, int x, const BTRow& R, int xr) {
    int a = std::max(0, std::max(L.v[x] - R.hi[xr], R.lo[xr] - L.v[x]));
    int b = std::max(0, std::max(R.v[xr] - L.hi[x], L.lo[x] - R.v[xr]));
    return std::min(a, b);
}

// Picks the cheapest of n costs, where c[0] belongs to disparity first, and returns it in
// sixteenths of a pixel, or invalid when the minimum is not distinct enough.
int16_t winner(const int32_t* c, int n, int first, int ratio, int16_t invalid) {
    int best = 0;
    // The strict comparison keeps the lowest disparity when costs tie.
    for (int i = 1; i < n; i++)
        if (c[i] < c[best]) best = i;
    // Direct neighbours of the minimum are exempt, since a smooth minimum has cheap neighbours.
    // With ratio 10 and a best cost of 100, a rival elsewhere costing 110 or less rejects the
    // pixel. The products are taken in 64 bits because path sums can be large.
    for (int i = 0; i < n; i++)
        if ((i < best - 1 || i > best + 1) &&
            (int64_t)c[i] * 100 <= (int64_t)c[best] * (100 + ratio))
            return invalid;
    int d16 = (first + best) * 16;
    // At either end of the range one neighbour is missing, so the disparity stays whole.
    if (best > 0 && best < n - 1) {
        // Vertex of the parabola through three costs, rounded to the nearest sixteenth. Costs 30,
        // 10, 20 give denom = 30 and (80 + 15) / 30 = 3, a shift of 3/16 towards the cheaper side.
        // Three equal costs give denom = 0 and no shift.
        int64_t a = c[best - 1], b = c[best + 1], denom = a + b - 2 * (int64_t)c[best];
        if (denom > 0) d16 += (int)((8 * (a - b) + (a > b ? denom / 2 : -denom / 2)) / denom);
    }
    return (int16_t)d16;
}

// Holds references to the parameters and both images, so these must outlive it. Volumes are
// indexed (y * w + x) * nd + d, where d counts from minDisparity.
struct Reference {
    const gx::StereoSGBM& par;
    int w, h, cn, nd;
    const gx::Mat &left, &right;
    std::vector<uint16_t> cost;

    // Range of d for which the right column x - minDisparity - d lies in 0..w-1. With w = 30, nd =
    // 16, minDisparity = -2 and x = 5 it is 0..7, and d = 7 reaches column 0. When no disparity
    // fits, lo is greater than hi.
    void inside(int x, int& lo, int& hi) const {
        lo = std::max(0, x - (w - 1) - par.minDisparity);
        hi = std::min(nd - 1, x - par.minDisparity);
    }

    void loadRow(const gx::Mat& img, int y, int c, int cap, BTRow& deriv, BTRow& raw) const {
        // Coordinates are clamped, so pixels beyond the border repeat the nearest edge pixel.
        auto px = [&](int yy, int x) {
            yy = std::min(std::max(yy, 0), h - 1);
            x = std::min(std::max(x, 0), w - 1);
            return (int)img.ptr<uint8_t>(yy)[x * cn + c];
        };
        for (int x = 0; x < w; x++) {
            // Horizontal Sobel derivative, clamped to [-cap, cap] and shifted to start at 0. With
            // cap = 15, a derivative of -40 is stored as 0 and 4 as 19.
            int g = px(y - 1, x + 1) - px(y - 1, x - 1) + 2 * (px(y, x + 1) - px(y, x - 1)) +
                    px(y + 1, x + 1) - px(y + 1, x - 1);
            deriv.v[x] = std::min(std::max(g, -cap), cap) + cap;
            raw.v[x] = px(y, x);
        }
        deriv.finish();
        raw.finish();
    }

    void costVolume() {
        const int cap = par.preFilterCap, r = par.SADWindowSize / 2;
        // Exceeds what a pixel inside the image can cost: per channel the derivative part is at
        // most 2 * cap and the raw part 255 >> 2 = 63.
        const uint16_t outside = (uint16_t)std::min(65535, cn * (2 * cap + 64));
        std::vector<uint16_t> pix((size_t)w * h * nd, 0);
        std::vector<BTRow> rows(4, BTRow(w));
        for (int y = 0; y < h; y++)
            for (int c = 0; c < cn; c++) {
                loadRow(left, y, c, cap, rows[0], rows[1]);
                loadRow(right, y, c, cap, rows[2], rows[3]);
                for (int x = 0; x < w; x++) {
                    int lo, hi;
                    inside(x, lo, hi);
                    uint16_t* cx = &pix[((size_t)y * w + x) * nd];
                    for (int d = lo; d <= hi; d++) {
                        int xr = x - par.minDisparity - d;
                        // Channels add up in the same entry. The raw intensity difference counts a
                        // quarter as much as the derivative one.
                        cx[d] = (uint16_t)(cx[d] + birchfieldTomasi(rows[0], x, rows[2], xr) +
                                           (birchfieldTomasi(rows[1], x, rows[3], xr) >> 2));
                    }
                    if (c == cn - 1) {
                        // The bounds keep both loops within the volume when the range is empty.
                        // With minDisparity = 6 and x = 2, hi is -4, so the second loop starts at
                        // 0 and fills all nd entries.
                        for (int d = 0; d < std::min(lo, nd); d++) cx[d] = outside;
                        for (int d = std::max(hi + 1, 0); d < nd; d++) cx[d] = outside;
                    }
                }
            }
        cost.assign(pix.size(), 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int d = 0; d < nd; d++) {
                    uint32_t s = 0;
                    for (int dy = -r; dy <= r; dy++)
                        for (int dx = -r; dx <= r; dx++) {
                            // Window positions past the border are clamped, so edge pixels are
                            // counted repeatedly and every sum has the same number of terms.
                            int yy = std::min(std::max(y + dy, 0), h - 1),
                                xx = std::min(std::max(x + dx, 0), w - 1);
                            s += pix[((size_t)yy * w + xx) * nd + d];
                        }
                    // The sum can exceed 16 bits: radius 5, three channels and a cap of 63 allow
                    // 121 * 570 = 68970. It saturates instead of wrapping to a small cost.
                    cost[((size_t)y * w + x) * nd + d] = (uint16_t)std::min<uint32_t>(s, 65535);
                }
    }

    // Extends a path by one pixel and adds its costs to sum. Without a predecessor the path starts
    // with the matching cost alone.
    void step(const uint16_t* c, const int32_t* prev, int32_t* lr, int32_t* sum) const {
        if (!prev) {
            for (int d = 0; d < nd; d++) lr[d] = c[d], sum[d] += c[d];
            return;
        }
        int32_t low = INT32_MAX;
        for (int d = 0; d < nd; d++) low = std::min(low, prev[d]);
        for (int d = 0; d < nd; d++) {
            // Keeping the disparity is free, a change by one costs P1 and any other P2. For prev =
            // 5, 9, 20, P1 = 3, P2 = 10 and c[2] = 4, the best m for d = 2 is 9 + 3 = 12, so lr[2]
            // = 4 + 12 - 5 = 11. Subtracting low bounds lr by c + P2 however long the path is.
            int32_t m = std::min(prev[d], low + par.P2);
            if (d > 0) m = std::min(m, prev[d - 1] + par.P1);
            if (d < nd - 1) m = std::min(m, prev[d + 1] + par.P1);
            lr[d] = c[d] + m - low;
            sum[d] += lr[d];
        }
    }

    // Path costs of every pixel for the path directions (dx, dy) that a sweep meets.
    void path(int dx, int dy, std::vector<int32_t>& sums) const {
        std::vector<int32_t> lr((size_t)w * h * nd);
        // The sweep runs along the direction, so the predecessor (x - dx, y - dy) is finished
        // before it is read. For (-1, 1) rows go down and columns go right to left.
        const int ys = dy >= 0 ? 0 : h - 1, ye = dy >= 0 ? h : -1, sy = dy >= 0 ? 1 : -1;
        const int xs = dx >= 0 ? 0 : w - 1, xe = dx >= 0 ? w : -1, sx = dx >= 0 ? 1 : -1;
        for (int y = ys; y != ye; y += sy)
            for (int x = xs; x != xe; x += sx) {
                int px = x - dx, py = y - dy;
                size_t o = ((size_t)y * w + x) * nd;
                const int32_t* p = px >= 0 && px < w && py >= 0 && py < h
                                       ? &lr[((size_t)py * w + px) * nd]
                                       : nullptr;
                step(&cost[o], p, &lr[o], &sums[o]);
            }
    }

    gx::Mat run() {
        // Must come first, as the paths read the cost volume.
        costVolume();
        std::vector<int32_t> sums((size_t)w * h * nd, 0);
        const int dirs[8][2] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
        // The first five directions have predecessors in the same row or the row above; the last
        // three come from below and are used only with fullDP.
        for (int k = 0; k < (par.fullDP ? 8 : 5); k++) path(dirs[k][0], dirs[k][1], sums);
        // One whole disparity below the minimum, so no valid result can equal it: -112 for a
        // minimum of -6, where valid values start at -96.
        const int16_t invalid = (int16_t)((par.minDisparity - 1) * 16);
        gx::Mat disp(h, w, GX_16SC1);
        for (int y = 0; y < h; y++) {
            const int32_t* sum = &sums[(size_t)y * w * nd];
            int16_t* out = disp.ptr<int16_t>(y);
            for (int x = 0; x < w; x++) {
                int lo, hi;
                inside(x, lo, hi);
                // Only disparities that land inside the right image compete, so the costs and the
                // first disparity are both offset by lo.
                out[x] = lo > hi ? invalid
                                 : winner(sum + (size_t)x * nd + lo, hi - lo + 1,
                                          par.minDisparity + lo, par.uniquenessRatio, invalid);
            }
            if (par.disp12MaxDiff <= 0) continue;
            // Left-right check: for each right column, the cheapest left match is read off the
            // sums already computed, without a second matching run.
            std::vector<int64_t> low(w, INT64_MAX);
            std::vector<int> best(w, -1);
            for (int x = 0; x < w; x++) {
                int lo, hi;
                inside(x, lo, hi);
                for (int d = lo; d <= hi; d++) {
                    int xr = x - par.minDisparity - d;
                    if (sum[(size_t)x * nd + d] < low[xr])
                        low[xr] = sum[(size_t)x * nd + d], best[xr] = par.minDisparity + d;
                }
            }
            for (int x = 0; x < w; x++) {
                if (out[x] == invalid) continue;
                // Rounds sixteenths to the nearest whole disparity: 27 gives 35 >> 4 = 2.
                int d = (out[x] + 8) >> 4, xr = x - d;
                if (xr < 0 || xr >= w || best[xr] < 0 || std::abs(best[xr] - d) > par.disp12MaxDiff)
                    out[x] = invalid;
            }
        }
        return disp;
    }
};

// A textured pair: the right view is the left one shifted by a disparity that changes in
// steps across the rows, with noise; or two unrelated noise images.
void randomPair(std::mt19937& rng, int w, int h, int cn, int maxShift, gx::Mat& l, gx::Mat& r) {
    l.create(h, w, GX_MAKETYPE(GX_8U, cn));
    r.create(h, w, GX_MAKETYPE(GX_8U, cn));
    // About three pairs in four are related; the rest make the matchers agree on input with no
    // true match as well.
    const bool related = rng() % 4 != 0;
    const int levels = 1 + (int)(rng() % 4), noise = 1 + (int)(rng() % 12);
    // Rounds values down to multiples of levels, so 203 becomes 200 for levels = 4.
    for (int i = 0; i < w * h * cn; i++) l.data[i] = (uchar)(rng() % 256 / levels * levels);
    for (int y = 0; y < h; y++) {
        // The base shift grows every 7 rows and each row may jump one step further: row 14 gets 6
        // or 9 before the wrap at maxShift + 1.
        int shift = (int)((y / 7 + rng() % 2) * 3 % (maxShift + 1));
        for (int x = 0; x < w; x++)
            for (int c = 0; c < cn; c++) {
                int xs = std::min(w - 1, std::max(0, x + shift));
                // The offset centres the noise: noise = 5 gives -2..2.
                int v = related ? l.ptr<uchar>(y)[xs * cn + c] + (int)(rng() % noise) - noise / 2
                                : (int)(rng() % 256);
                r.ptr<uchar>(y)[x * cn + c] = (uchar)std::min(255, std::max(0, v));
            }
    }
}

TEST(StereoSGBM, SameDisparitiesAsTheReferenceMatcher) {
    std::mt19937 rng(39);
    int pixels = 0, wide = 0;
    for (int trial = 0; trial < 160; trial++) {
        // Widths start at 24 while nd reaches 48, so some images are narrower than the disparity
        // range.
        const int w = 24 + (int)(rng() % 40), h = 6 + (int)(rng() % 16);
        const int cn = rng() % 3 ? 1 : 3, nd = 16 * (1 + (int)(rng() % 3));
        const int minD = (int)(rng() % 13) - 6, win = 1 + 2 * (int)(rng() % 6);
        int p1 = (int)(rng() % 200), p2 = p1 + (int)(rng() % 800);
        // Penalties whose path sums no longer fit 16 bits.
        if (trial % 5 == 0) p1 = (int)(rng() % 3000), p2 = p1 + 8000 + (int)(rng() % 30000);
        wide += trial % 5 == 0;
        gx::StereoSGBM sgbm(minD, nd, win, p1, p2, (int)(rng() % 3), (int)(rng() % 64),
                            (int)(rng() % 20), 0, 0, rng() % 2 == 0);
        gx::Mat l, r, disp;
        randomPair(rng, w, h, cn, nd + std::min(minD, 0), l, r);
        sgbm(l, r, disp);
        gx::StereoSGBM used = sgbm;
        // The reference uses the cap as it stands, so the default that the library is expected to
        // apply for 0 is put in here.
        if (used.preFilterCap == 0) used.preFilterCap = 15;
        gx::Mat want = Reference{used, w, h, cn, nd, l, r, {}}.run();
        ASSERT_EQ(disp.type(), GX_16SC1);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                ASSERT_EQ(disp.at<int16_t>(y, x), want.at<int16_t>(y, x))
                    << "trial " << trial << " at " << x << "," << y << ": " << w << "x" << h
                    << " cn " << cn << " nd " << nd << " min " << minD << " win " << win << " P1 "
                    << p1 << " P2 " << p2 << " fullDP " << sgbm.fullDP;
        pixels += w * h;
    }
    // Every fifth of the 160 trials uses large penalties, 32 in all. The two limits fail if later
    // edits shrink the coverage.
    EXPECT_GT(wide, 20);
    EXPECT_GT(pixels, 20000);
}

} // namespace
