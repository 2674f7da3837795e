// Semi-global stereo matching: a volume of window-summed pixel costs, aggregated along
// straight paths (left, upper left, up, upper right and right; with fullDP also lower right,
// down and lower left) with penalties for disparity changes, and the winner of each pixel.
// The pixel costs take sixteen disparities at a time (with AVX2 where the processor has it);
// where the path costs and their sums fit 16 bits, as they do for the usual penalties, so do
// the paths, otherwise they run in 32 bits one disparity at a time. Both give the same
// disparities.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define GX_SGBM_AVX2 __attribute__((target("avx2")))
#define GX_SGBM_INLINE __attribute__((always_inline)) inline
#else
#define GX_SGBM_INLINE inline
#endif

#include "gx/stereo.hpp"
#include "gycore/error.h"
#include "stereo_post.hpp"

namespace gx {

namespace {

using Cost = uint16_t;

bool hasAvx2() {
#ifdef GX_SGBM_AVX2
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}

// Disparity indices of left column x whose match lies inside the right image.
void insideRange(int x, int w, int nd, int minDisparity, int& lo, int& hi) {
    lo = std::max(0, x - (w - 1) - minDisparity);
    hi = std::min(nd - 1, x - minDisparity);
}

// Birchfield-Tomasi of one channel for the nd disparities of left pixel x at once: the
// right row reversed (rev[j] is the right pixel w - 1 - j + pad) so that the disparities
// read it forwards from rev + j0.
struct RevRow {
    std::vector<int16_t> v, lo, hi;
};

GX_SGBM_INLINE int btOf(int lv, int llo, int lhi, int rv, int rlo, int rhi) {
    int a = std::max(0, std::max(lv - rhi, rlo - lv));
    int b = std::max(0, std::max(rv - lhi, llo - rv));
    return std::min(a, b);
}

// Adds to pc[x * nd + d] the cost of left pixel x at disparity index d for every x and d:
// the dissimilarity of the derivatives plus a quarter of that of the intensities. j0 is
// the reversed index of disparity index 0 at x = 0 (it falls by one per column).
GX_SGBM_INLINE void addPixelCostsBody(const gxi::BTRow& ld, const gxi::BTRow& lr, const RevRow& rd,
                                      const RevRow& rr, int w, int nd, int j0, Cost* pc) {
    for (int x = 0; x < w; x++) {
        const int j = j0 - x;
        const int dv = ld.v[x], dlo = ld.lo[x], dhi = ld.hi[x];
        const int iv = lr.v[x], ilo = lr.lo[x], ihi = lr.hi[x];
        const int16_t *rdv = &rd.v[j], *rdlo = &rd.lo[j], *rdhi = &rd.hi[j];
        const int16_t *riv = &rr.v[j], *rilo = &rr.lo[j], *rihi = &rr.hi[j];
        Cost* c = pc + (size_t)x * nd;
        for (int d = 0; d < nd; d++)
            c[d] = (Cost)(c[d] + btOf(dv, dlo, dhi, rdv[d], rdlo[d], rdhi[d]) +
                          (btOf(iv, ilo, ihi, riv[d], rilo[d], rihi[d]) >> 2));
    }
}

void addPixelCosts(const gxi::BTRow& ld, const gxi::BTRow& lr, const RevRow& rd, const RevRow& rr,
                   int w, int nd, int j0, Cost* pc) {
    addPixelCostsBody(ld, lr, rd, rr, w, nd, j0, pc);
}

#ifdef GX_SGBM_AVX2
GX_SGBM_AVX2 void addPixelCostsAvx2(const gxi::BTRow& ld, const gxi::BTRow& lr, const RevRow& rd,
                                    const RevRow& rr, int w, int nd, int j0, Cost* pc) {
    addPixelCostsBody(ld, lr, rd, rr, w, nd, j0, pc);
}
#endif

// The window sum along a row: out[x] = the sum of p over columns x - r .. x + r (the edge
// repeated), nd values per column.
GX_SGBM_INLINE void rowWindowBody(const Cost* p, int w, int nd, int r, Cost* out) {
    for (int x = 0; x < w; x++) {
        Cost* o = out + (size_t)x * nd;
        std::fill(o, o + nd, (Cost)0);
        for (int dx = -r; dx <= r; dx++) {
            const Cost* q = p + (size_t)std::min(std::max(x + dx, 0), w - 1) * nd;
            for (int d = 0; d < nd; d++) o[d] = (Cost)(o[d] + q[d]);
        }
    }
}

void rowWindow(const Cost* p, int w, int nd, int r, Cost* out) {
    rowWindowBody(p, w, nd, r, out);
}

#ifdef GX_SGBM_AVX2
GX_SGBM_AVX2 void rowWindowAvx2(const Cost* p, int w, int nd, int r, Cost* out) {
    rowWindowBody(p, w, nd, r, out);
}
#endif

// One row of the running window sum down the columns: vert takes row in and loses row gone
// (in null: neither), o is kept in keep and becomes vert capped at 65535.
GX_SGBM_INLINE void columnStepBody(uint32_t* vert, const Cost* in, const Cost* gone, Cost* o,
                                   Cost* keep, size_t n) {
    if (in)
        for (size_t i = 0; i < n; i++) vert[i] += (uint32_t)in[i] - gone[i];
    std::copy(o, o + n, keep);
    for (size_t i = 0; i < n; i++) o[i] = (Cost)std::min<uint32_t>(vert[i], 65535);
}

void columnStep(uint32_t* vert, const Cost* in, const Cost* gone, Cost* o, Cost* keep, size_t n) {
    columnStepBody(vert, in, gone, o, keep, n);
}

#ifdef GX_SGBM_AVX2
GX_SGBM_AVX2 void columnStepAvx2(uint32_t* vert, const Cost* in, const Cost* gone, Cost* o,
                                 Cost* keep, size_t n) {
    columnStepBody(vert, in, gone, o, keep, n);
}
#endif

// One step of a path over nd disparities: lr = c + min(prev[d], prev[d +- 1] + P1,
// low + P2) - low with low = min(prev); adds lr to sum and returns min(lr). prev null: the
// path starts here (lr = c). In 32 bits (P and S int32_t), one disparity at a time.
struct ScalarStep {
    typedef int32_t P;
    typedef int32_t S;
    int nd;
    int64_t p1, p2;
    static int16_t winner(const S* c, int n, int, int first, int ratio, int16_t invalid) {
        return gxi::winnerDisparity(c, n, first, ratio, invalid);
    }
    static void bestForRight(const S* sum, int w, int nd, int minD, std::vector<int>& best) {
        auto range = [&](int x, int& lo, int& hi) { insideRange(x, w, nd, minD, lo, hi); };
        gxi::bestForRight(sum, w, nd, minD, range, best);
    }
    P operator()(const Cost* c, const P* prev, P low, P* lr, S* sum) const {
        P best = INT32_MAX;
        for (int d = 0; d < nd; d++) {
            int64_t m = c[d];
            if (prev) {
                int64_t t = std::min<int64_t>(prev[d], low + p2);
                if (d > 0) t = std::min(t, prev[d - 1] + p1);
                if (d < nd - 1) t = std::min(t, prev[d + 1] + p1);
                m += t - low;
            }
            lr[d] = (P)m;
            sum[d] += lr[d];
            best = std::min(best, lr[d]);
        }
        return best;
    }
};

#ifdef GX_SGBM_AVX2
// The same in 16 bits, sixteen disparities at a time, for path costs and sums that never
// exceed 65535: the terms above the path cost, prev + P1 and low + P2, saturate (a saturated
// term is never the minimum), and lr and sum are exact. prev is read one element before and
// after the nd values (the buffers are padded); those lanes are set to the maximum.
GX_SGBM_AVX2 uint16_t step16(const Cost* c, const uint16_t* prev, uint16_t low, uint16_t* lr,
                             uint16_t* sum, int nd, uint16_t p1, uint16_t p2) {
    __m256i best = _mm256_set1_epi16(-1);
    if (!prev) {
        for (int d = 0; d < nd; d += 16) {
            __m256i v = _mm256_loadu_si256((const __m256i*)(c + d));
            _mm256_storeu_si256((__m256i*)(lr + d), v);
            __m256i s = _mm256_loadu_si256((const __m256i*)(sum + d));
            _mm256_storeu_si256((__m256i*)(sum + d), _mm256_add_epi16(s, v));
            best = _mm256_min_epu16(best, v);
        }
    } else {
        const __m256i vlow = _mm256_set1_epi16((short)low), vp1 = _mm256_set1_epi16((short)p1);
        const __m256i jump = _mm256_adds_epu16(vlow, _mm256_set1_epi16((short)p2));
        const __m256i first = _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m256i last = _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
        for (int d = 0; d < nd; d += 16) {
            __m256i mid = _mm256_loadu_si256((const __m256i*)(prev + d));
            __m256i below = _mm256_loadu_si256((const __m256i*)(prev + d - 1));
            __m256i above = _mm256_loadu_si256((const __m256i*)(prev + d + 1));
            if (d == 0) below = _mm256_or_si256(below, first);
            if (d + 16 == nd) above = _mm256_or_si256(above, last);
            __m256i m = _mm256_min_epu16(mid, jump);
            m = _mm256_min_epu16(m, _mm256_adds_epu16(below, vp1));
            m = _mm256_min_epu16(m, _mm256_adds_epu16(above, vp1));
            __m256i v = _mm256_add_epi16(_mm256_loadu_si256((const __m256i*)(c + d)),
                                         _mm256_sub_epi16(m, vlow));
            _mm256_storeu_si256((__m256i*)(lr + d), v);
            __m256i s = _mm256_loadu_si256((const __m256i*)(sum + d));
            _mm256_storeu_si256((__m256i*)(sum + d), _mm256_add_epi16(s, v));
            best = _mm256_min_epu16(best, v);
        }
    }
    __m128i b = _mm_min_epu16(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
    return (uint16_t)_mm_cvtsi128_si32(_mm_minpos_epu16(b));
}

// gxi::winnerDisparity of n (a multiple of 16) 16-bit sums, sixteen at a time: the first
// lowest sum, then any sum more than one step away at or below low (100 + ratio) / 100.
GX_SGBM_AVX2 int16_t winner16(const uint16_t* c, int n, int first, int ratio, int16_t invalid) {
    __m256i m = _mm256_set1_epi16(-1);
    for (int i = 0; i < n; i += 16)
        m = _mm256_min_epu16(m, _mm256_loadu_si256((const __m256i*)(c + i)));
    __m128i h = _mm_min_epu16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    const uint16_t low = (uint16_t)_mm_cvtsi128_si32(_mm_minpos_epu16(h));
    const __m256i vlow = _mm256_set1_epi16((short)low);
    int best = 0;
    for (int i = 0; i < n; i += 16) {
        unsigned eq = (unsigned)_mm256_movemask_epi8(
            _mm256_cmpeq_epi16(_mm256_loadu_si256((const __m256i*)(c + i)), vlow));
        if (eq) {
            best = i + __builtin_ctz(eq) / 2;
            break;
        }
    }
    const uint64_t bound = (uint64_t)low * (100 + ratio) / 100;
    const __m256i vb = _mm256_set1_epi16((short)std::min<uint64_t>(bound, 65535));
    for (int i = 0; i < n; i += 16) {
        __m256i v = _mm256_loadu_si256((const __m256i*)(c + i));
        unsigned near =
            (unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(v, vb), vb));
        for (int k = best - 1; k <= best + 1; k++)
            if (k >= i && k < i + 16) near &= ~(3u << (2 * (k - i)));
        if (near) return invalid;
    }
    return gxi::refinedDisparity(c, n, best, first);
}

// gxi::bestForRight of 16-bit sums: the best of each right pixel kept in reversed rows so
// that the disparities of a left column, where all of them see the right image, update
// sixteen right pixels at a time; in the same order (columns, then disparities), so the
// first lowest sum wins as there. kUnseen marks a right pixel no column has seen yet.
GX_SGBM_AVX2 void bestForRight16(const uint16_t* sum, int w, int nd, int minD,
                                 std::vector<int>& best) {
    const int16_t kUnseen = INT16_MIN;
    // Right pixel xr at index w - 1 - xr + pad; column x, index d at j0 - x + d.
    const int pad = std::max(0, -minD), j0 = pad + w - 1 + minD;
    const size_t len = (size_t)pad + w + std::max(0, minD) + nd;
    std::vector<uint16_t> low(len, 0xFFFF);
    std::vector<int16_t> arg(len, kUnseen);
    const __m256i flip = _mm256_set1_epi16(INT16_MIN), unseen = _mm256_set1_epi16(kUnseen);
    const __m256i step = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int x = 0; x < w; x++) {
        int lo, hi;
        insideRange(x, w, nd, minD, lo, hi);
        const uint16_t* c = sum + (size_t)x * nd;
        const size_t j = (size_t)(j0 - x);
        if (lo == 0 && hi == nd - 1) {
            for (int d = 0; d < nd; d += 16) {
                __m256i v = _mm256_loadu_si256((const __m256i*)(c + d));
                __m256i l = _mm256_loadu_si256((const __m256i*)&low[j + d]);
                __m256i a = _mm256_loadu_si256((const __m256i*)&arg[j + d]);
                __m256i upd = _mm256_or_si256(
                    _mm256_cmpgt_epi16(_mm256_xor_si256(l, flip), _mm256_xor_si256(v, flip)),
                    _mm256_cmpeq_epi16(a, unseen));
                __m256i disp = _mm256_add_epi16(step, _mm256_set1_epi16((short)(minD + d)));
                _mm256_storeu_si256((__m256i*)&low[j + d], _mm256_blendv_epi8(l, v, upd));
                _mm256_storeu_si256((__m256i*)&arg[j + d], _mm256_blendv_epi8(a, disp, upd));
            }
        } else {
            for (int d = lo; d <= hi; d++)
                if (arg[j + d] == kUnseen || c[d] < low[j + d])
                    low[j + d] = c[d], arg[j + d] = (int16_t)(minD + d);
        }
    }
    best.assign(w, -1);
    for (int xr = 0; xr < w; xr++) {
        const int16_t a = arg[(size_t)pad + w - 1 - xr];
        if (a != kUnseen) best[xr] = a;
    }
}

struct Step16 {
    typedef uint16_t P;
    typedef uint16_t S;
    int nd;
    uint16_t p1, p2;
    P operator()(const Cost* c, const P* prev, P low, P* lr, S* sum) const {
        return step16(c, prev, low, lr, sum, nd, p1, p2);
    }
    static int16_t winner(const S* c, int n, int nd, int first, int ratio, int16_t invalid) {
        return n == nd ? winner16(c, n, first, ratio, invalid)
                       : gxi::winnerDisparity(c, n, first, ratio, invalid);
    }
    static void bestForRight(const S* sum, int w, int nd, int minD, std::vector<int>& best) {
        bestForRight16(sum, w, nd, minD, best);
    }
};
#endif

// A row of path costs with 16 elements of padding on either side.
template <typename P> struct PaddedRow {
    std::vector<P> buf;
    explicit PaddedRow(size_t n) : buf(n + 32, 0) {}
    P* data() { return buf.data() + 16; }
};

class SemiGlobalMatcher {
  public:
    SemiGlobalMatcher(const StereoSGBM& p, const Mat& left, const Mat& right)
        : par(p), w(left.cols), h(left.rows), cn(left.channels()), nd(p.numberOfDisparities),
          left(left), right(right) {}

    void run(Mat& disp) {
        costVolume();
        disp.create(h, w, GX_16SC1);
#ifdef GX_SGBM_AVX2
        // The largest path cost is at most the largest cost + P2; the sums add 5 or 8 paths.
        Cost top = 0;
        for (Cost v : cost) top = std::max(top, v);
        const int64_t largest = top + (int64_t)par.P2;
        if (hasAvx2() && largest * (par.fullDP ? 8 : 5) <= 65535)
            match(disp, Step16{nd, (uint16_t)par.P1, (uint16_t)par.P2});
        else
#endif
            match(disp, ScalarStep{nd, par.P1, par.P2});
        const int16_t invalid = (int16_t)((par.minDisparity - 1) * 16);
        gxi::filterSpeckles(disp.ptr<int16_t>(0), w, h, disp.step / sizeof(int16_t), invalid,
                            par.speckleWindowSize, par.speckleRange);
    }

  private:
    void inside(int x, int& lo, int& hi) const {
        insideRange(x, w, nd, par.minDisparity, lo, hi);
    }

    template <class Step> void match(Mat& disp, const Step& step) {
        typedef typename Step::S S;
        const int16_t invalid = (int16_t)((par.minDisparity - 1) * 16);
        if (par.fullDP) {
            std::vector<S> sums((size_t)w * h * nd, 0);
            aggregate(step, true, sums.data());
            aggregate(step, false, sums.data());
            for (int y = 0; y < h; y++)
                finishRow<Step>(&sums[(size_t)y * w * nd], disp, y, invalid);
        } else {
            std::vector<S> rowSum((size_t)w * nd);
            aggregate(step, true, nullptr, &rowSum, &disp, invalid);
        }
    }

    // Pixel costs per channel: the dissimilarity of the clipped derivatives plus a quarter of
    // that of the intensities; then summed over the window (borders repeat the edge).
    void costVolume() {
        const int cap = par.preFilterCap, r = par.SADWindowSize / 2;
        const Cost outside = (Cost)std::min(65535, cn * (2 * cap + 64));
        const size_t rowLen = (size_t)w * nd;
        // Reversed right rows: disparity index d of left column x reads index j0 - x + d,
        // from pad + min(0, minDisparity) up.
        const int pad = std::max(0, -par.minDisparity), j0 = pad + w - 1 + par.minDisparity;
        const size_t revLen = (size_t)pad + w + std::max(0, par.minDisparity) + nd;
        std::vector<RevRow> rev(2);
        for (RevRow& rr : rev)
            rr.v.assign(revLen, 0), rr.lo.assign(revLen, 0), rr.hi.assign(revLen, 0);
        std::vector<gxi::BTRow> rows(4, gxi::BTRow(w));
        std::vector<Cost> pix(rowLen);
        cost.assign(rowLen * h, 0);
        [[maybe_unused]] const bool avx2 = hasAvx2();
        for (int y = 0; y < h; y++) {
            std::fill(pix.begin(), pix.end(), (Cost)0);
            for (int c = 0; c < cn; c++) {
                loadRow(left, y, c, cap, rows[0], rows[1]);
                loadRow(right, y, c, cap, rows[2], rows[3]);
                for (int k = 0; k < 2; k++)
                    for (int xr = 0; xr < w; xr++) {
                        const size_t j = (size_t)pad + w - 1 - xr;
                        rev[k].v[j] = (int16_t)rows[2 + k].v[xr];
                        rev[k].lo[j] = (int16_t)rows[2 + k].lo[xr];
                        rev[k].hi[j] = (int16_t)rows[2 + k].hi[xr];
                    }
#ifdef GX_SGBM_AVX2
                if (avx2)
                    addPixelCostsAvx2(rows[0], rows[1], rev[0], rev[1], w, nd, j0, pix.data());
                else
#endif
                    addPixelCosts(rows[0], rows[1], rev[0], rev[1], w, nd, j0, pix.data());
            }
            for (int x = 0; x < w; x++) {
                int lo, hi;
                inside(x, lo, hi);
                Cost* cx = &pix[(size_t)x * nd];
                for (int d = 0; d < std::min(lo, nd); d++) cx[d] = outside;
                for (int d = std::max(hi + 1, 0); d < nd; d++) cx[d] = outside;
            }
            Cost* out = &cost[y * rowLen];
#ifdef GX_SGBM_AVX2
            if (avx2)
                rowWindowAvx2(pix.data(), w, nd, r, out);
            else
#endif
                rowWindow(pix.data(), w, nd, r, out);
        }
        if (r > 0) columnWindow(r);
    }

    // The window sum down the columns of cost (row sums so far), in place, capped at 65535:
    // the running sum takes row y + r in and row y - r - 1 out, whose row sums a ring of
    // r + 2 rows keeps.
    void columnWindow(int r) {
        const size_t rowLen = (size_t)w * nd;
        auto rowOf = [&](int y) { return &cost[(size_t)std::min(std::max(y, 0), h - 1) * rowLen]; };
        std::vector<uint32_t> vert(rowLen, 0);
        std::vector<Cost> ring((size_t)(r + 2) * rowLen);
        for (int dy = -r; dy <= r; dy++) {
            const Cost* q = rowOf(dy);
            for (size_t i = 0; i < rowLen; i++) vert[i] += q[i];
        }
        [[maybe_unused]] const bool avx2 = hasAvx2();
        for (int y = 0; y < h; y++) {
            const Cost* in = y > 0 ? rowOf(y + r) : nullptr;
            const Cost* gone = &ring[(size_t)(std::max(y - r - 1, 0) % (r + 2)) * rowLen];
            Cost* keep = &ring[(size_t)(y % (r + 2)) * rowLen];
#ifdef GX_SGBM_AVX2
            if (avx2)
                columnStepAvx2(vert.data(), in, gone, rowOf(y), keep, rowLen);
            else
#endif
                columnStep(vert.data(), in, gone, rowOf(y), keep, rowLen);
        }
    }

    // Channel c of row y: the clipped horizontal derivative + cap, and the intensity.
    void loadRow(const Mat& img, int y, int c, int cap, gxi::BTRow& deriv, gxi::BTRow& raw) const {
        auto px = [&](int yy, int x) {
            yy = std::min(std::max(yy, 0), h - 1);
            x = std::min(std::max(x, 0), w - 1);
            return (int)img.ptr<uint8_t>(yy)[x * cn + c];
        };
        for (int x = 0; x < w; x++) {
            int g = px(y - 1, x + 1) - px(y - 1, x - 1) + 2 * (px(y, x + 1) - px(y, x - 1)) +
                    px(y + 1, x + 1) - px(y + 1, x - 1);
            deriv.v[x] = std::min(std::max(g, -cap), cap) + cap;
            raw.v[x] = px(y, x);
        }
        deriv.finish();
        raw.finish();
    }

    // The paths of one sweep: forward runs rows top to bottom and columns left to right with
    // the paths from the left, upper left, above and upper right; backward the mirror image.
    // With sums (fullDP) every pixel's path costs are added there; otherwise each row also
    // takes the path from the right and is finished at once into disp.
    template <class Step>
    void aggregate(const Step& step, bool forward, typename Step::S* sums,
                   std::vector<typename Step::S>* rowSum = nullptr, Mat* disp = nullptr,
                   int16_t invalid = 0) {
        typedef typename Step::P P;
        typedef typename Step::S S;
        const size_t rowLen = (size_t)w * nd;
        // Per diagonal / vertical path: the previous and current rows of path costs and their
        // minima per pixel.
        std::vector<PaddedRow<P>> prev(3, PaddedRow<P>(rowLen)), cur(3, PaddedRow<P>(rowLen));
        std::vector<std::vector<P>> prevLow(3, std::vector<P>(w)), curLow(3, std::vector<P>(w));
        PaddedRow<P> along(rowLen);
        P alongLow = 0;
        const int dir = forward ? 1 : -1;
        for (int i = 0; i < h; i++) {
            const int y = forward ? i : h - 1 - i;
            S* sum = sums ? sums + y * rowLen : rowSum->data();
            if (!sums) std::fill(rowSum->begin(), rowSum->end(), (S)0);
            const Cost* c = &cost[y * rowLen];
            for (int j = 0; j < w; j++) {
                const int x = forward ? j : w - 1 - j;
                const size_t o = (size_t)x * nd;
                alongLow = step(c + o, j > 0 ? along.data() + o - dir * nd : nullptr, alongLow,
                                along.data() + o, sum + o);
                for (int k = 0; k < 3; k++) {
                    const int px = x + (k - 1) * dir; // the predecessor's column in row y - dir
                    const bool has = i > 0 && px >= 0 && px < w;
                    curLow[k][x] = step(c + o, has ? prev[k].data() + (size_t)px * nd : nullptr,
                                        has ? prevLow[k][px] : 0, cur[k].data() + o, sum + o);
                }
            }
            std::swap(prev, cur);
            std::swap(prevLow, curLow);
            if (!sums) {
                for (int j = 0; j < w; j++) {
                    const int x = w - 1 - j;
                    const size_t o = (size_t)x * nd;
                    alongLow = step(c + o, j > 0 ? along.data() + o + nd : nullptr, alongLow,
                                    along.data() + o, sum + o);
                }
                finishRow<Step>(sum, *disp, y, invalid);
            }
        }
    }

    template <class Step>
    void finishRow(const typename Step::S* sum, Mat& disp, int y, int16_t invalid) const {
        int16_t* out = disp.ptr<int16_t>(y);
        for (int x = 0; x < w; x++) {
            int lo, hi;
            inside(x, lo, hi);
            out[x] = lo > hi ? invalid
                             : Step::winner(sum + (size_t)x * nd + lo, hi - lo + 1, nd,
                                            par.minDisparity + lo, par.uniquenessRatio, invalid);
        }
        if (par.disp12MaxDiff > 0) {
            std::vector<int> rightBest;
            Step::bestForRight(sum, w, nd, par.minDisparity, rightBest);
            gxi::checkLeftRight(out, rightBest.data(), w, invalid, par.disp12MaxDiff);
        }
    }

    const StereoSGBM& par;
    const int w, h, cn, nd;
    const Mat &left, &right;
    std::vector<Cost> cost; // window-summed costs, nd per pixel
};

} // namespace

StereoSGBM::StereoSGBM() : StereoSGBM(0, 64, 5) {}

StereoSGBM::StereoSGBM(int minDisparity_, int numDisparities, int SADWindowSize_, int P1_, int P2_,
                       int disp12MaxDiff_, int preFilterCap_, int uniquenessRatio_,
                       int speckleWindowSize_, int speckleRange_, bool fullDP_)
    : minDisparity(minDisparity_), numberOfDisparities(numDisparities),
      SADWindowSize(SADWindowSize_), preFilterCap(preFilterCap_), uniquenessRatio(uniquenessRatio_),
      P1(P1_), P2(P2_), speckleWindowSize(speckleWindowSize_), speckleRange(speckleRange_),
      disp12MaxDiff(disp12MaxDiff_), fullDP(fullDP_) {}

StereoSGBM::~StereoSGBM() = default;

void StereoSGBM::operator()(const Mat& left, const Mat& right, Mat& disp) {
    if (left.empty() || right.empty()) GX_Error(GX_ERR_BAD_ARG, "the images must not be empty");
    if (left.depth() != GX_8U || (left.channels() != 1 && left.channels() != 3))
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "the images must be 8-bit with 1 or 3 channels");
    if (left.type() != right.type() || left.size() != right.size())
        GX_Error(GX_ERR_UNMATCHED_SIZES, "the images differ in size or type");
    if (numberOfDisparities <= 0 || numberOfDisparities % 16 != 0)
        GX_Error(GX_ERR_BAD_ARG, "numberOfDisparities must be a positive multiple of 16");
    if (SADWindowSize < 1 || SADWindowSize > 11 || SADWindowSize % 2 == 0)
        GX_Error(GX_ERR_BAD_ARG, "SADWindowSize must be odd, from 1 to 11");
    if (P1 < 0 || P2 < P1) GX_Error(GX_ERR_BAD_ARG, "the penalties must satisfy 0 <= P1 <= P2");
    if (preFilterCap < 0 || preFilterCap > 63)
        GX_Error(GX_ERR_BAD_ARG, "preFilterCap must be from 0 to 63");
    if (uniquenessRatio < 0) GX_Error(GX_ERR_BAD_ARG, "uniquenessRatio must not be negative");
    StereoSGBM p = *this;
    if (p.preFilterCap == 0) p.preFilterCap = 15;
    SemiGlobalMatcher(p, left, right).run(disp);
}

} // namespace gx
