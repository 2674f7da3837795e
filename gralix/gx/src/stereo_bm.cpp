// Block-matching stereo: prefiltered rows, sums of absolute differences kept per column and
// updated row by row (one row enters, one leaves), then summed across the window by a running
// sum, and the winner of each pixel's disparities.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "gx/stereo.hpp"
#include "gycore/error.h"
#include "stereo_post.hpp"

namespace gx {

namespace {

// Clipped horizontal derivative (3 x 3 Sobel) + cap, or the clipped difference to the mean of
// a size x size window + cap; borders repeat the edge pixel.
std::vector<uint8_t> prefilter(const Mat& img, int type, int size, int cap) {
    const int w = img.cols, h = img.rows;
    std::vector<uint8_t> out((size_t)w * h);
    auto px = [&](int y, int x) {
        y = std::min(std::max(y, 0), h - 1);
        x = std::min(std::max(x, 0), w - 1);
        return (int)img.ptr<uint8_t>(y)[x];
    };
    if (type == StereoBM::PREFILTER_XSOBEL) {
        // Results lie in 0..2 * cap and a zero derivative maps to cap: with cap 31, g = -100 gives
        // 0, g = 0 gives 31 and g = 100 gives 62. BlockMatcher::run relies on this offset when it
        // measures texture.
        auto clip = [cap](int g) { return (uint8_t)(std::min(std::max(g, -cap), cap) + cap); };
        for (int y = 0; y < h; y++) {
            uint8_t* o = &out[(size_t)y * w];
            const uint8_t* a = img.ptr<uint8_t>(std::max(y - 1, 0));
            const uint8_t* b = img.ptr<uint8_t>(y);
            const uint8_t* c = img.ptr<uint8_t>(std::min(y + 1, h - 1));
            for (int x = 1; x < w - 1; x++)
                o[x] = clip(a[x + 1] - a[x - 1] + 2 * (b[x + 1] - b[x - 1]) + c[x + 1] - c[x - 1]);
            for (int x : {0, w - 1}) {
                if (x < 0) continue;
                int g = px(y - 1, x + 1) - px(y - 1, x - 1) + 2 * (px(y, x + 1) - px(y, x - 1)) +
                        px(y + 1, x + 1) - px(y + 1, x - 1);
                o[x] = clip(g);
            }
        }
        return out;
    }
    const int r = size / 2, area = size * size;
    std::vector<int> colsum(w, 0);
    for (int x = 0; x < w; x++)
        for (int dy = -r; dy <= r; dy++) colsum[x] += px(dy, x);
    for (int y = 0; y < h; y++) {
        // Row y + r enters and row y - r - 1 leaves, both clamped like the rows of the initial
        // sum, which keeps colsum exact at the top and bottom borders.
        if (y > 0)
            for (int x = 0; x < w; x++) colsum[x] += px(y + r, x) - px(y - r - 1, x);
        auto col = [&](int x) { return colsum[std::min(std::max(x, 0), w - 1)]; };
        int sum = 0;
        for (int dx = -r; dx <= r; dx++) sum += col(dx);
        for (int x = 0; x < w; x++) {
            if (x > 0) sum += col(x + r) - col(x - r - 1);
            // The pixel minus the window mean, truncated toward zero. For size 5, a pixel of 100
            // and a window sum of 2400 give (2500 - 2400) / 25 = 4, stored as 35 when cap is 31.
            int v = (px(y, x) * area - sum) / area;
            out[(size_t)y * w + x] = (uint8_t)(std::min(std::max(v, -cap), cap) + cap);
        }
    }
    return out;
}

// cs[d] += |l - r[d]| (add) or -= (subtract) for d < n (a multiple of 16).
inline void accumulateAbsDiff(uint16_t* cs, uint8_t l, const uint8_t* r, int n, bool add) {
#ifdef __SSE2__
    const __m128i lv = _mm_set1_epi8((char)l), zero = _mm_setzero_si128();
    for (int d = 0; d < n; d += 16) {
        __m128i rv = _mm_loadu_si128((const __m128i*)(r + d));
        // Saturating subtraction gives 0 in the direction that would be negative, so the OR of
        // both is the absolute difference: 10 and 14 give 0 | 4 = 4.
        __m128i ad = _mm_or_si128(_mm_subs_epu8(lv, rv), _mm_subs_epu8(rv, lv));
        __m128i lo = _mm_unpacklo_epi8(ad, zero), hi = _mm_unpackhi_epi8(ad, zero);
        __m128i c0 = _mm_loadu_si128((const __m128i*)(cs + d));
        __m128i c1 = _mm_loadu_si128((const __m128i*)(cs + d + 8));
        if (add) {
            c0 = _mm_add_epi16(c0, lo);
            c1 = _mm_add_epi16(c1, hi);
        } else {
            c0 = _mm_sub_epi16(c0, lo);
            c1 = _mm_sub_epi16(c1, hi);
        }
        _mm_storeu_si128((__m128i*)(cs + d), c0);
        _mm_storeu_si128((__m128i*)(cs + d + 8), c1);
    }
#else
    for (int d = 0; d < n; d++) {
        uint16_t ad = (uint16_t)(l > r[d] ? l - r[d] : r[d] - l);
        cs[d] = add ? (uint16_t)(cs[d] + ad) : (uint16_t)(cs[d] - ad);
    }
#endif
}

// The matching of one pair; Sum holds window sums (uint16_t when they cannot overflow it).
template <typename Sum> class BlockMatcher {
  public:
    // front and rw keep rightAt(y, x)[d] inside its row for every column x and disparity index d.
    // With w = 640, minDisparity = -16 and 64 disparities, front is 16 and rw is 704: x = 639, d =
    // 0 reads element 0, and x = 0, d = 63 reads element 702.
    BlockMatcher(const StereoBM& p, int w, int h)
        : par(p), w(w), h(h), nd(p.numberOfDisparities), r(p.SADWindowSize / 2),
          front(std::max(0, -p.minDisparity)),
          rw(w + front + std::max(0, p.minDisparity + p.numberOfDisparities)) {}

    void run(const std::vector<uint8_t>& L, const std::vector<uint8_t>& R, int16_t* out,
             size_t outStride, int16_t invalid) {
        // Rows of the right image reversed and padded, so that the right pixels of the
        // disparities of one left pixel lie in increasing order.
        std::vector<uint8_t> rrev((size_t)rw * h, 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                rrev[(size_t)y * rw + front + (w - 1 - x)] = R[(size_t)y * w + x];
        // Element d of the result is right column x - minDisparity - d. Elements in the zero
        // padding stand for no pixel; their costs are summed all the same, and inside() keeps them
        // out of the choice.
        auto rightAt = [&](int y, int x) {
            return &rrev[(size_t)y * rw + front + (w - 1 - x + par.minDisparity)];
        };
        const int cap = par.preFilterCap;
        std::vector<uint16_t> colCost((size_t)w * nd, 0);
        std::vector<int> colTex(w, 0);
        std::vector<Sum> sad(nd);
        std::vector<int> rightBest(w);
        std::vector<Sum> rowCost;
        const bool lr = par.disp12MaxDiff > 0;
        if (lr) rowCost.assign((size_t)w * nd, 0);

        // The code below writes just the pixels that have a full window and pass the tests. The
        // margin of r pixels, or the whole map when the image is smaller than the window, keeps
        // this value.
        for (int y = 0; y < h; y++)
            std::fill(out + y * outStride, out + y * outStride + w, invalid);
        const int win = 2 * r + 1;
        if (h < win || w < win) return;
        // Rows 0..2r form the window of the first matched row, y = r, so the main loop starts
        // updating the sums at y = r + 1.
        for (int y = 0; y < win; y++)
            for (int x = 0; x < w; x++) {
                uint8_t l = L[(size_t)y * w + x];
                accumulateAbsDiff(&colCost[(size_t)x * nd], l, rightAt(y, x), nd, true);
                // cap is the prefiltered value of a pixel without contrast, so this adds up how
                // far the left pixels stand out from flat.
                colTex[x] += std::abs(l - cap);
            }
        for (int y = r; y < h - r; y++) {
            if (y > r) {
                const int ya = y + r, ys = y - r - 1;
                for (int x = 0; x < w; x++) {
                    uint16_t* cs = &colCost[(size_t)x * nd];
                    uint8_t la = L[(size_t)ya * w + x], ls = L[(size_t)ys * w + x];
                    accumulateAbsDiff(cs, la, rightAt(ya, x), nd, true);
                    accumulateAbsDiff(cs, ls, rightAt(ys, x), nd, false);
                    colTex[x] += std::abs(la - cap) - std::abs(ls - cap);
                }
            }
            matchRow(colCost, colTex, sad, rowCost, out + y * outStride, invalid);
            if (lr) {
                gxi::bestForRight(
                    rowCost.data(), w, nd, par.minDisparity,
                    [&](int x, int& lo, int& hi) {
                        // matchRow never writes the rowCost entries of these border columns, so
                        // they stay 0 and would look like perfect matches. The empty range 1..0
                        // excludes them; inside() alone can return a nonempty range here.
                        if (x < r || x >= w - r)
                            lo = 1, hi = 0;
                        else
                            inside(x, lo, hi);
                    },
                    rightBest);
                gxi::checkLeftRight(out + y * outStride, rightBest.data(), w, invalid,
                                    par.disp12MaxDiff);
            }
        }
    }

  private:
    void matchRow(const std::vector<uint16_t>& colCost, const std::vector<int>& colTex,
                  std::vector<Sum>& sad, std::vector<Sum>& rowCost, int16_t* out, int16_t invalid) {
        const int win = 2 * r + 1;
        std::fill(sad.begin(), sad.end(), 0);
        int tex = 0;
        for (int x = 0; x < win; x++) {
            const uint16_t* cs = &colCost[(size_t)x * nd];
            for (int d = 0; d < nd; d++) sad[d] += cs[d];
            tex += colTex[x];
        }
        Sum* s = sad.data();
        for (int x = r; x < w - r; x++) {
            if (x > r) {
                const uint16_t* in = &colCost[(size_t)(x + r) * nd];
                const uint16_t* outc = &colCost[(size_t)(x - r - 1) * nd];
                // The difference may be negative and wrap, but the unsigned sum wraps back: with
                // uint16_t, 100 + (3 - 5) is 100 + 65534, which becomes 98.
                for (int d = 0; d < nd; d++) s[d] += (Sum)(in[d] - outc[d]);
                tex += colTex[x + r] - colTex[x - r - 1];
            }
            // Copied before the tests below, so that a pixel rejected for low texture still holds
            // this row's sums, not the previous row's, when the left-right check reads them.
            if (!rowCost.empty()) std::copy(s, s + nd, &rowCost[(size_t)x * nd]);
            int lo, hi;
            inside(x, lo, hi);
            if (lo > hi || tex < par.textureThreshold) continue;
            // The first branch needs all nd windows inside the right image. Otherwise only lo..hi
            // takes part, and the base disparity rises by lo to match the shifted pointer.
            out[x] = lo == 0 && hi == nd - 1
                         ? fullRangeWinner(s, invalid)
                         : gxi::winnerDisparity(s + lo, hi - lo + 1, par.minDisparity + lo,
                                                par.uniquenessRatio, invalid);
        }
    }

    // winnerDisparity over all nd sums.
    int16_t fullRangeWinner(const Sum* s, int16_t invalid) const {
#ifdef __SSE2__
        // The test is made at compile time because winner16 does not accept uint32_t sums.
        // operator() picks the type from the largest possible window sum: with cap 31, size 21
        // gives 27342 and uint16_t, size 33 gives 67518 and uint32_t.
        if constexpr (std::is_same_v<Sum, uint16_t>) return winner16(s, invalid);
#endif
        return gxi::winnerDisparity(s, nd, par.minDisparity, par.uniquenessRatio, invalid);
    }

#ifdef __SSE2__
    // The same on 8 sums at a time (nd is a multiple of 16).
    int16_t winner16(const uint16_t* s, int16_t invalid) const {
        // Each lane starts at 65535 and is lowered by however much it exceeds v: from 500, v = 300
        // gives 500 - 200 = 300, and v = 700 gives 500 - 0 = 500.
        __m128i low = _mm_set1_epi16(-1);
        for (int d = 0; d < nd; d += 8) {
            __m128i v = _mm_loadu_si128((const __m128i*)(s + d));
            low = _mm_sub_epi16(low, _mm_subs_epu16(low, v)); // unsigned minimum
        }
        alignas(16) uint16_t lanes[8];
        _mm_store_si128((__m128i*)lanes, low);
        uint16_t m = *std::min_element(lanes, lanes + 8);
        // Sums c with c * 100 <= m * (100 + ratio), i.e. c <= bound.
        const uint32_t bound32 = (uint32_t)m * (100 + par.uniquenessRatio) / 100;
        // Cutting the bound at 65535 fits it to a lane and loses nothing, as no sum is larger. For
        // m = 1000 and a ratio of 15 it is 1150.
        const __m128i bound = _mm_set1_epi16((short)(uint16_t)std::min<uint32_t>(bound32, 65535));
        const __m128i target = _mm_set1_epi16((short)m), zero = _mm_setzero_si128();
        int best = -1;
        __m128i count = zero; // per lane, the sums within the bound
        for (int d = 0; d < nd; d += 8) {
            __m128i v = _mm_loadu_si128((const __m128i*)(s + d));
            if (best < 0) {
                // The mask has two bits per lane, so the trailing zeros are halved: a match in
                // lane 3 alone gives 0xC0, 6 zeros and index d + 3. The first match is kept, so
                // the smallest disparity wins ties.
                int eq = _mm_movemask_epi8(_mm_cmpeq_epi16(v, target));
                if (eq) best = d + __builtin_ctz(eq) / 2;
            }
            // A saturated difference of 0 means v <= bound; the compare then yields -1, and
            // subtracting that adds one.
            count = _mm_sub_epi16(count, _mm_cmpeq_epi16(_mm_subs_epu16(v, bound), zero));
        }
        _mm_store_si128((__m128i*)lanes, count);
        int close = 0;
        for (uint16_t c : lanes) close += c;
        // The best sum and its direct neighbours may lie within the bound.
        for (int i = std::max(best - 1, 0); i <= std::min(best + 1, nd - 1); i++)
            if (s[i] <= bound32) close--;
        // A sum still counted in close is a rival away from the minimum and makes the match
        // ambiguous. For a best sum of 900 and a ratio of 15 the bound is 1035: a sum of 1030
        // three places away rejects the pixel, the same sum next to best does not.
        return close > 0 ? invalid : gxi::refinedDisparity(s, nd, best, par.minDisparity);
    }
#endif

    // The disparity indices lo..hi of left column x whose window lies inside the right image.
    void inside(int x, int& lo, int& hi) const {
        // With w = 640, r = 10, minDisparity = 0 and 64 disparities, x = 30 gives 0..20, and the
        // upper end reaches 63 from x = 73 on. lo > hi means that no disparity fits.
        lo = std::max(0, x + r - (w - 1) - par.minDisparity);
        hi = std::min(nd - 1, x - r - par.minDisparity);
    }

    const StereoBM& par;
    const int w, h, nd, r;
    // The constructor computes rw from front, and members are initialised in declaration order, so
    // front must stay ahead of rw.
    const int front, rw; // front padding and length of a reversed right row
};

} // namespace

StereoBM::StereoBM() {
    init(BASIC_PRESET);
}

StereoBM::StereoBM(int preset, int ndisparities, int SADWindowSize) {
    init(preset, ndisparities, SADWindowSize);
}

// Sizes of zero or below select the defaults, 64 disparities and a window of 21. Other values are
// stored unchecked here; operator() validates the fields on each call.
void StereoBM::init(int preset, int ndisparities, int SADWindowSize_) {
    if (preset < BASIC_PRESET || preset > NARROW_PRESET)
        GX_Error(GX_ERR_BAD_ARG, "unknown block-matching preset");
    preFilterType = PREFILTER_XSOBEL;
    preFilterSize = 9;
    preFilterCap = 31;
    textureThreshold = 10;
    uniquenessRatio = 15;
    if (preset == FISH_EYE_PRESET) {
        preFilterType = PREFILTER_NORMALIZED_RESPONSE;
        uniquenessRatio = 10;
    } else if (preset == NARROW_PRESET) {
        uniquenessRatio = 20;
    }
    minDisparity = 0;
    numberOfDisparities = ndisparities > 0 ? ndisparities : 64;
    SADWindowSize = SADWindowSize_ > 0 ? SADWindowSize_ : 21;
    speckleWindowSize = 0;
    speckleRange = 0;
    disp12MaxDiff = 0;
}

void StereoBM::operator()(const Mat& left, const Mat& right, Mat& disparity, int disptype) {
    if (left.empty() || right.empty()) GX_Error(GX_ERR_BAD_ARG, "the images must not be empty");
    if (left.type() != GX_8UC1 || right.type() != GX_8UC1)
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "the images must be 8UC1");
    if (left.size() != right.size()) GX_Error(GX_ERR_UNMATCHED_SIZES, "the images differ in size");
    if (disptype != GX_16S && disptype != GX_32F)
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "the disparity type must be GX_16S or GX_32F");
    // The SSE2 loops take 16 disparities at a time and have no tail loop, so a remainder would run
    // past the end of the cost buffers.
    if (numberOfDisparities <= 0 || numberOfDisparities % 16 != 0)
        GX_Error(GX_ERR_BAD_ARG, "numberOfDisparities must be a positive multiple of 16");
    if (SADWindowSize < 5 || SADWindowSize > 255 || SADWindowSize % 2 == 0)
        GX_Error(GX_ERR_BAD_ARG, "SADWindowSize must be odd, from 5 to 255");
    // A prefiltered value is thus at most 126, and a column of 255 rows sums to at most 32130,
    // which fits the uint16_t of colCost.
    if (preFilterCap < 1 || preFilterCap > 63)
        GX_Error(GX_ERR_BAD_ARG, "preFilterCap must be from 1 to 63");
    if (preFilterType == PREFILTER_NORMALIZED_RESPONSE &&
        (preFilterSize < 5 || preFilterSize > 255 || preFilterSize % 2 == 0))
        GX_Error(GX_ERR_BAD_ARG, "preFilterSize must be odd, from 5 to 255");
    if (preFilterType != PREFILTER_XSOBEL && preFilterType != PREFILTER_NORMALIZED_RESPONSE)
        GX_Error(GX_ERR_BAD_ARG, "unknown prefilter type");
    if (uniquenessRatio < 0 || textureThreshold < 0)
        GX_Error(GX_ERR_BAD_ARG, "uniquenessRatio and textureThreshold must not be negative");

    const int w = left.cols, h = left.rows;
    std::vector<uint8_t> L = prefilter(left, preFilterType, preFilterSize, preFilterCap);
    std::vector<uint8_t> R = prefilter(right, preFilterType, preFilterSize, preFilterCap);
    // One whole disparity below the smallest searched, in sixteenths: minDisparity = 0 gives -16,
    // which becomes -1.0 in the float map.
    const int16_t invalid = (int16_t)((minDisparity - 1) * 16);
    Mat fixed(h, w, GX_16SC1);
    const size_t stride = fixed.step / sizeof(int16_t);
    int16_t* out = fixed.ptr<int16_t>(0);
    // A column sum never exceeds SADWindowSize * 2 * cap < 65536; a window sum may.
    if ((long)SADWindowSize * SADWindowSize * 2 * preFilterCap < 65536)
        BlockMatcher<uint16_t>(*this, w, h).run(L, R, out, stride, invalid);
    else
        BlockMatcher<uint32_t>(*this, w, h).run(L, R, out, stride, invalid);
    gxi::filterSpeckles(out, w, h, stride, invalid, speckleWindowSize, speckleRange);
    if (disptype == GX_16S)
        disparity = fixed;
    else
        fixed.convertTo(disparity, GX_32FC1, 1.0 / 16);
}

} // namespace gx
