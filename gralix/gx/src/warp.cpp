// Warping: every destination pixel samples the source at a mapped position. The mapping
// (affine, perspective or coordinate maps) fills a row of source positions; one sampler
// per interpolation turns the row into pixels. Taps outside the source repeat its border.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "gx/geometric.h"
#include "gycore/arithm.h"
#include "gycore/saturate.h"
#include "interp.h"
#include "plane.h"

using gxi::Plane;

namespace {

// The position of a point at infinity: an outlier.
const float kFar = 1 << 24;

// What the samplers share during one call. The planes are references to locals of warpRows, so a
// Warp must not outlive that call.
struct Warp {
    const Plane& s;
    const Plane& d;
    int interpolation;
    bool fill_outliers;
    GxScalar fill;
};

// Source value of channel c at (x, y), the nearest border pixel outside.
template <typename T> inline float tap(const Warp& w, int x, int y, int c) {
    // Clamping needs a source of at least one pixel, since an empty one would give index -1;
    // warpRows handles empty sources before any sampler runs.
    x = std::min(std::max(x, 0), w.s.width - 1);
    y = std::min(std::max(y, 0), w.s.height - 1);
    return (float)w.s.row<T>(y)[x * w.s.channels() + c];
}

// More than a pixel outside the source, or not a number; the rest has integer parts in
// range.
inline bool outlier(const Warp& w, float x, float y) {
    // Written as a negated conjunction because comparisons with NaN are false, which makes NaN an
    // outlier. Positions of exactly -1 or the width are out too, while -0.5 is still sampled from
    // the border.
    return !(x > -1 && y > -1 && x < w.s.width && y < w.s.height);
}

// Without fill_outliers the destination pixel keeps the value it had before the warp.
template <typename T> void fillPixel(const Warp& w, T* p) {
    if (!w.fill_outliers) return;
    for (int c = 0; c < w.s.channels(); c++) p[c] = gx::saturate_cast<T>(w.fill.val[c]);
}

template <typename T>
void sampleNearest(const Warp& w, const float* xs, const float* ys, T* out, int count) {
    int cn = w.s.channels();
    for (int i = 0; i < count; i++, out += cn) {
        float x = xs[i], y = ys[i];
        if (outlier(w, x, y)) {
            fillPixel(w, out);
            continue;
        }
        // Adding a half and flooring rounds halves up: 2.5 goes to 3 and -0.5 to 0. Near the edges
        // the result can be -1 or the width, which tap clamps.
        int ix = (int)std::floor(x + 0.5f), iy = (int)std::floor(y + 0.5f);
        for (int c = 0; c < cn; c++) out[c] = gx::saturate_cast<T>(tap<T>(w, ix, iy, c));
    }
}

// 10-bit fixed-point weight of a fraction in [0, 1).
inline int weight10(float f) {
    // The result runs from 0 to 1024 inclusive: 0.25 gives 256, and 0.9999 already rounds to 1024,
    // the full weight of the right or lower tap.
    return (int)(f * 1024 + 0.5f);
}

// Four 8-bit taps (p and its right neighbour, r below p and its right neighbour) blended
// with 10-bit fixed-point weights.
inline void blend8(const uchar* p, const uchar* r, int cn, int wx, int wy, uchar* out) {
    for (int c = 0; c < cn; c++) {
        // The sums carry a scale of 1024, so they reach 255 * 1024 = 261120. The vertical step
        // scales by 1024 again, which still fits an int, and 1 << 19 rounds. Taps 100 and 200 in
        // both rows with wx = 512 give 153600, then 150.
        int top = p[c] * 1024 + (p[c + cn] - p[c]) * wx;
        int bottom = r[c] * 1024 + (r[c + cn] - r[c]) * wx;
        out[c] = (uchar)((top * 1024 + (bottom - top) * wy + (1 << 19)) >> 20);
    }
}

// Bilinear with a fast path where all four taps lie inside. The source's geometry is held
// in locals: stores through out may alias anything.
template <typename T>
void sampleLinear(const Warp& w, const float* xs, const float* ys, T* out, int count) {
    const int cn = w.s.channels(), sw = w.s.width, sh = w.s.height, dw = count;
    const uchar* const data = w.s.data;
    const size_t step = w.s.step;
    for (int i = 0; i < dw; i++, out += cn) {
        float x = xs[i], y = ys[i];
        // The same test as outlier, spelled out on the local copies of the size.
        if (!(x > -1 && y > -1 && x < sw && y < sh)) {
            fillPixel(w, out);
            continue;
        }
        // x, y > -1: truncation of x + 1 floors.
        int ix = (int)(x + 1) - 1, iy = (int)(y + 1) - 1;
        // For x = -0.25, ix is -1 and fx is 0.75; plain truncation would have given ix = 0 and a
        // negative fraction.
        float fx = x - ix, fy = y - iy;
        // The right and lower neighbours are read too, so ix and iy must stop one short of the
        // last column and row.
        if (ix >= 0 && iy >= 0 && ix < sw - 1 && iy < sh - 1) {
            const T* p = (const T*)(data + step * iy) + ix * cn;
            const T* r = (const T*)(data + step * (iy + 1)) + ix * cn;
            if constexpr (std::is_same<T, uchar>::value) {
                // Bytes go through the integer blend here, so this function and sampleLinear8
                // agree on interior pixels.
                blend8(p, r, cn, weight10(fx), weight10(fy), out);
                continue;
            }
            for (int c = 0; c < cn; c++) {
                float top = p[c] + fx * ((float)p[c + cn] - p[c]);
                float bottom = r[c] + fx * ((float)r[c + cn] - r[c]);
                out[c] = gx::saturate_cast<T>(top + fy * (bottom - top));
            }
            continue;
        }
        // Some tap lies outside, so all four go through the clamp. At x = -0.25 both columns
        // resolve to column 0, and the horizontal blend returns that pixel's value unchanged.
        for (int c = 0; c < cn; c++) {
            float p = tap<T>(w, ix, iy, c), q = tap<T>(w, ix + 1, iy, c);
            float r = tap<T>(w, ix, iy + 1, c), s = tap<T>(w, ix + 1, iy + 1, c);
            float top = p + fx * (q - p), bottom = r + fx * (s - r);
            out[c] = gx::saturate_cast<T>(top + fy * (bottom - top));
        }
    }
}

#ifdef __SSE2__
// blend8 for CN = 2 to 4 channels at once, in the same integers: each tap pair by one
// multiply-add of 16-bit lanes; the vertical blend of the 18-bit sums split into their
// high and low bits, so that it too fits 16-bit lanes.
// The 2 CN bytes at p in the low bytes of a register, the rest zero.
template <int CN> inline __m128i loadPair(const uchar* p) {
    // Exactly 2 CN bytes are read, through memcpy because p has no alignment. A full register load
    // could run past the end of the source for a pair in its last columns.
    uint32_t lo;
    std::memcpy(&lo, p, 4);
    if constexpr (CN == 2) return _mm_cvtsi32_si128((int)lo);
    uint32_t hi = 0;
    std::memcpy(&hi, p + 4, 2 * CN - 4);
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128((int)lo), _mm_cvtsi32_si128((int)hi));
}

// Gives the same bytes as blend8, provided p and r each have a right neighbour and the weights lie
// in 0 .. 1024.
template <int CN>
inline void blend8Lanes(const uchar* p, const uchar* r, int wx, int wy, uchar* out) {
    const __m128i zero = _mm_setzero_si128();
    __m128i pq = _mm_unpacklo_epi8(loadPair<CN>(p), zero);
    __m128i rs = _mm_unpacklo_epi8(loadPair<CN>(r), zero);
    // Each 32-bit lane holds two 16-bit weights, the left tap's in the low half. That order must
    // match the interleaving below, where the left tap is also the low half.
    __m128i wxv = _mm_set1_epi32((wx << 16) | (1024 - wx));
    // p c and its right neighbour side by side: top = p (1024 - wx) + q wx.
    __m128i top = _mm_madd_epi16(_mm_unpacklo_epi16(pq, _mm_srli_si128(pq, 2 * CN)), wxv);
    __m128i bottom = _mm_madd_epi16(_mm_unpacklo_epi16(rs, _mm_srli_si128(rs, 2 * CN)), wxv);
    const __m128i low8 = _mm_set1_epi32(255);
    // The sums reach 261120, too large for a signed 16-bit lane. Split at bit 8, the parts are at
    // most 1020 and 255, so the signed packs never saturate. Each pack leaves the top row in the
    // low half and the bottom row in the high half.
    __m128i hi = _mm_packs_epi32(_mm_srli_epi32(top, 8), _mm_srli_epi32(bottom, 8));
    __m128i lo = _mm_packs_epi32(_mm_and_si128(top, low8), _mm_and_si128(bottom, low8));
    __m128i wyv = _mm_set1_epi32((wy << 16) | (1024 - wy));
    // Shifting by 8 bytes brings the bottom row beside the top one, so one multiply-add does the
    // vertical blend per channel.
    __m128i h = _mm_madd_epi16(_mm_unpacklo_epi16(hi, _mm_srli_si128(hi, 8)), wyv);
    __m128i l = _mm_madd_epi16(_mm_unpacklo_epi16(lo, _mm_srli_si128(lo, 8)), wyv);
    // Rejoins the two parts before rounding, so no bits are lost. For 153600 in both rows, hi is
    // 600 and lo is 0: h is 614400, and h * 256 + (1 << 19) shifted by 20 gives 150, as in blend8.
    __m128i v = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(h, 8), l), _mm_set1_epi32(1 << 19));
    v = _mm_packs_epi32(_mm_srli_epi32(v, 20), zero);
    int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(v, zero));
    // Copies CN bytes only. With three channels the fourth lane holds a leftover of the
    // neighbouring tap, which must not reach the next pixel.
    std::memcpy(out, &bytes, CN);
}
#endif

// 8-bit bilinear in blocks: the taps and weights of four positions at a time, then the
// blends; CN 0 takes the source's channel count. The same numbers as sampleLinear.
template <int CN>
void sampleLinear8(const Warp& w, const float* xs, const float* ys, uchar* out, int count) {
    const int cn = CN ? CN : w.s.channels(), sw = w.s.width, sh = w.s.height, dw = count;
    const uchar* const data = w.s.data;
    const size_t step = w.s.step;
    // The values matter: the vector code below computes them arithmetically instead of naming
    // them.
    enum { kOutside = 0, kBorder = 1, kInside = 2 };
    constexpr int kBlock = 64;
    // The vector loop uses aligned stores, which hold because the arrays are 16-byte aligned and k
    // moves in steps of four.
    alignas(16) int ixs[kBlock], iys[kBlock], wxs[kBlock], wys[kBlock], kinds[kBlock];
    // Each block is worked in two passes: first classify every position and compute its weights,
    // then write the pixels. Only the second pass touches out.
    for (int i0 = 0; i0 < dw; i0 += kBlock) {
        const int n = std::min(kBlock, dw - i0);
        const float* bx = xs + i0;
        const float* by = ys + i0;
        int k = 0;
#ifdef __SSE2__
        const __m128 one = _mm_set1_ps(1), minus_one = _mm_set1_ps(-1);
        const __m128 fw = _mm_set1_ps((float)sw), fh = _mm_set1_ps((float)sh);
        const __m128i ione = _mm_set1_epi32(1), iminus_one = _mm_set1_epi32(-1);
        const __m128i last_x = _mm_set1_epi32(sw - 1), last_y = _mm_set1_epi32(sh - 1);
        for (; k + 4 <= n; k += 4) {
            __m128 x = _mm_loadu_ps(bx + k), y = _mm_loadu_ps(by + k);
            // Ordered comparisons are false for NaN, so such positions fall outside just as in the
            // scalar test.
            __m128 in =
                _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(x, minus_one), _mm_cmpgt_ps(y, minus_one)),
                           _mm_and_ps(_mm_cmplt_ps(x, fw), _mm_cmplt_ps(y, fh)));
            // The conversion of NaN or a huge position gives a meaningless integer. That does no
            // harm, since such a lane gets kind 0 and its stored index is never used.
            __m128i ix = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(x, one)), ione);
            __m128i iy = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(y, one)), ione);
            __m128 fx = _mm_sub_ps(x, _mm_cvtepi32_ps(ix)), fy = _mm_sub_ps(y, _mm_cvtepi32_ps(iy));
            const __m128 scale = _mm_set1_ps(1024), half = _mm_set1_ps(0.5f);
            __m128i wx = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(fx, scale), half));
            __m128i wy = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(fy, scale), half));
            __m128i inside = _mm_and_si128(
                _mm_and_si128(_mm_cmpgt_epi32(ix, iminus_one), _mm_cmpgt_epi32(iy, iminus_one)),
                _mm_and_si128(_mm_cmplt_epi32(ix, last_x), _mm_cmplt_epi32(iy, last_y)));
            __m128i inm = _mm_castps_si128(in);
            // An inside lane must also be an in lane, or the sum below would label an outlier as
            // border.
            inside = _mm_and_si128(inside, inm);
            // A true mask is -1, so the negated sum counts the conditions met: neither gives 0
            // (kOutside), in alone gives 1 (kBorder), both give 2 (kInside).
            __m128i kind = _mm_sub_epi32(_mm_setzero_si128(), _mm_add_epi32(inm, inside));
            _mm_store_si128((__m128i*)(ixs + k), ix);
            _mm_store_si128((__m128i*)(iys + k), iy);
            _mm_store_si128((__m128i*)(wxs + k), wx);
            _mm_store_si128((__m128i*)(wys + k), wy);
            _mm_store_si128((__m128i*)(kinds + k), kind);
        }
#endif
        // Takes the positions left over after the groups of four, or all of them without SSE2.
        for (; k < n; k++) {
            float x = bx[k], y = by[k];
            // Set before the test so that the continue leaves a valid kind; the other arrays stay
            // unset for this position and are not read.
            kinds[k] = kOutside;
            if (!(x > -1 && y > -1 && x < sw && y < sh)) continue;
            int ix = (int)(x + 1) - 1, iy = (int)(y + 1) - 1;
            ixs[k] = ix, iys[k] = iy;
            wxs[k] = weight10(x - ix), wys[k] = weight10(y - iy);
            kinds[k] = ix >= 0 && iy >= 0 && ix < sw - 1 && iy < sh - 1 ? kInside : kBorder;
        }
        // out advances in the loop header for every kind, so a pixel left unfilled still takes up
        // its place.
        for (k = 0; k < n; k++, out += cn) {
            if (kinds[k] == kInside) {
                // kInside guarantees iy < sh - 1, so p + step is a real source row.
                const uchar* p = data + step * iys[k] + (size_t)ixs[k] * cn;
#ifdef __SSE2__
                // Instantiations 3 and 4 take the lanes; 1 and the generic 0 use the scalar blend.
                if constexpr (CN >= 2) {
                    blend8Lanes<CN>(p, p + step, wxs[k], wys[k], out);
                    continue;
                }
#endif
                blend8(p, p + step, cn, wxs[k], wys[k], out);
            } else if (kinds[k] == kBorder) {
                // Border positions are rare enough to go one by one through sampleLinear, whose
                // taps clamp.
                sampleLinear<uchar>(w, bx + k, by + k, out, 1);
            } else {
                fillPixel(w, out);
            }
        }
    }
}

// n x n taps (cubic 4, Lanczos 8) from floor(p) - (n / 2 - 1) on.
template <typename T>
void sampleKernel(const Warp& w, const float* xs, const float* ys, T* out, int count, int n,
                  void (*weights)(double, float*)) {
    int cn = w.s.channels();
    // Eight entries, the largest n that sampleRow passes.
    float wx[8], wy[8];
    for (int i = 0; i < count; i++, out += cn) {
        float x = xs[i], y = ys[i];
        if (outlier(w, x, y)) {
            fillPixel(w, out);
            continue;
        }
        int ix = (int)std::floor(x), iy = (int)std::floor(y);
        weights(x - ix, wx);
        weights(y - iy, wy);
        // For a position with floor 10, four taps cover 9 .. 12 and eight cover 7 .. 14, so the
        // position falls between the two middle taps. Those beyond the source are clamped by tap.
        int x0 = ix - (n / 2 - 1), y0 = iy - (n / 2 - 1);
        for (int c = 0; c < cn; c++) {
            float v = 0;
            for (int a = 0; a < n; a++) {
                float h = 0;
                // The kernel is separable: each row of taps is reduced with wx, and the row
                // results are then weighted by wy.
                for (int b = 0; b < n; b++) h += wx[b] * tap<T>(w, x0 + b, y0 + a, c);
                v += wy[a] * h;
            }
            out[c] = gx::saturate_cast<T>(v);
        }
    }
}

// Samples pixels x0 .. x0 + count - 1 of destination row y at the positions xs, ys.
template <typename T>
void sampleRow(const Warp& w, const float* xs, const float* ys, int y, int x0, int count) {
    // The source's channel count also serves the destination, because warpRows insists on equal
    // types.
    T* out = w.d.row<T>(y) + (size_t)x0 * w.s.channels();
    switch (w.interpolation) {
    case GX_INTER_NN:
        return sampleNearest<T>(w, xs, ys, out, count);
    case GX_INTER_CUBIC:
        return sampleKernel<T>(w, xs, ys, out, count, 4, gxi::cubicWeights);
    case GX_INTER_LANCZOS4:
        return sampleKernel<T>(w, xs, ys, out, count, 8, gxi::lanczos4Weights);
    // Any accepted interpolation not named above is sampled bilinearly.
    default:
        if constexpr (std::is_same<T, uchar>::value) {
            // The channel count becomes a template argument where a specialised version exists;
            // two channels fall to the generic one.
            switch (w.s.channels()) {
            case 1:
                return sampleLinear8<1>(w, xs, ys, out, count);
            case 3:
                return sampleLinear8<3>(w, xs, ys, out, count);
            case 4:
                return sampleLinear8<4>(w, xs, ys, out, count);
            default:
                return sampleLinear8<0>(w, xs, ys, out, count);
            }
        }
        return sampleLinear<T>(w, xs, ys, out, count);
    }
}

// Destination tiles of a mapping that may rotate: the source pixels one tile reads stay
// in the cache.
const int kTileWidth = 64, kTileHeight = 32;

// Runs the sampler over the destination in tiles of tile_width columns (whole rows when
// it is 0); positions(y, x0, count, xs, ys) fills the positions of pixels
// x0 .. x0 + count - 1 of row y.
template <typename F>
void warpRows(const char* func, const GxArr* srcarr, GxArr* dstarr, int flags, GxScalar fill,
              int tile_width, F&& positions) {
    // All checks come before any pixel is written. The interpolation and fill settings are taken
    // from flags here, whereas the callers deal with the inverse flag themselves.
    Plane s = gxi::planeOf(srcarr, func), d = gxi::planeOf(dstarr, func);
    if (s.type != d.type)
        gxError(GX_ERR_UNMATCHED_FORMATS, func, "source and destination types differ", __FILE__,
                __LINE__);
    int depth = s.depth();
    if (s.channels() > 4 ||
        (depth != GX_8U && depth != GX_16U && depth != GX_16S && depth != GX_32F))
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "8U, 16U, 16S or 32F with 1 to 4 channels",
                __FILE__, __LINE__);
    // A destination pixel may read source pixels anywhere, so writing over the source would feed
    // finished pixels into later ones.
    if (s.data == d.data)
        gxError(GX_ERR_INPLACE_UNSUPPORTED, func, "in-place warping is not supported", __FILE__,
                __LINE__);
    int interpolation = flags & 7;
    if (interpolation > GX_INTER_LANCZOS4)
        gxError(GX_ERR_BAD_FLAG, func, "unknown interpolation", __FILE__, __LINE__);
    if (d.width <= 0 || d.height <= 0) return;
    // Filling starts switched on so that an empty source below fills the destination whatever the
    // flags say; the caller's choice is applied after that case.
    Warp w{s, d, interpolation, true, fill};
    if (s.width <= 0 || s.height <= 0) {
        // Nothing to sample: every pixel is an outlier.
        gxi::withDepth(depth, [&](auto v) {
            // v only carries the element type; its value is not used.
            typedef decltype(v) T;
            for (int y = 0; y < d.height; y++)
                for (int x = 0; x < d.width; x++) fillPixel(w, d.row<T>(y) + x * s.channels());
        });
        return;
    }
    w.fill_outliers = (flags & GX_WARP_FILL_OUTLIERS) != 0;
    // With 64 x 32 tiles, a 100 x 50 destination is covered by columns of 64 and 36 and rows of 32
    // and 18. A tile width of 0 makes the whole destination one tile.
    const int tile_w = tile_width > 0 ? std::min(tile_width, d.width) : d.width;
    const int tile_h = tile_width > 0 ? kTileHeight : d.height;
    // Room for one tile row of positions, reused for every row, so positions must write all count
    // entries each time.
    std::vector<float> xbuf(tile_w), ybuf(tile_w);
    float* xs = xbuf.data();
    float* ys = ybuf.data();
    gxi::withDepth(depth, [&](auto v) {
        typedef decltype(v) T;
        for (int y0 = 0; y0 < d.height; y0 += tile_h)
            for (int x0 = 0; x0 < d.width; x0 += tile_w) {
                int count = std::min(tile_w, d.width - x0);
                for (int y = y0; y < std::min(y0 + tile_h, d.height); y++) {
                    // The positions of a row segment are computed just before it is sampled, as
                    // the next row overwrites them.
                    positions(y, x0, count, xs, ys);
                    sampleRow<T>(w, xs, ys, y, x0, count);
                }
            }
    });
}

// Checks that m is rows x 3, 32F or 64F.
void checkMatrix(const GxMat* m, int rows, const char* func) {
    if (!m) gxError(GX_ERR_NULL_POINTER, func, "null matrix", __FILE__, __LINE__);
    int type = GX_MAT_TYPE(m->type);
    if (m->rows != rows || m->cols != 3 || (type != GX_32FC1 && type != GX_64FC1))
        gxError(GX_ERR_BAD_SIZE, func,
                rows == 2 ? "the matrix must be 2 x 3, 32F or 64F"
                          : "the matrix must be 3 x 3, 32F or 64F",
                __FILE__, __LINE__);
}

void readMatrix(const GxMat* m, int rows, double* out, const char* func) {
    checkMatrix(m, rows, func);
    // k walks the matrix row by row, so k = 5 is row 1, column 2. Reading through the accessor
    // lets 32F and 64F matrices share this loop.
    for (int k = 0; k < rows * 3; k++) out[k] = gxGetReal2D(m, k / 3, k % 3);
}

void writeMatrix(GxMat* m, int rows, const double* v, const char* func) {
    // The output matrix is checked before its first element is written.
    checkMatrix(m, rows, func);
    for (int k = 0; k < rows * 3; k++) gxSetReal2D(m, k / 3, k % 3, v[k]);
}

// Inverts a 3 x 3 matrix in place; false when singular.
bool invert3(double* m) {
    double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], k = m[8];
    // Cofactors of the first row. They give the determinant and then serve again as the first
    // column of the inverse.
    double A = e * k - f * h, B = f * g - d * k, C = d * h - e * g;
    double det = a * A + b * B + c * C;
    // The finiteness test also catches NaN or infinite entries. On false, m is left untouched.
    if (det == 0 || !std::isfinite(det)) return false;
    double r = 1 / det;
    // The transposed cofactors over the determinant. A scale by 2 with an x shift of 10 has
    // determinant 4, and its inverse has 0.5 and -5 in the first row: x / 2 - 5.
    double inv[9] = {A * r, (c * h - b * k) * r, (b * f - c * e) * r,
                     B * r, (a * k - c * g) * r, (c * d - a * f) * r,
                     C * r, (b * g - a * h) * r, (a * e - b * d) * r};
    std::copy(inv, inv + 9, m);
    return true;
}

// The inverse map of a forward map (rows 2: affine, 3: perspective), unless flags say the
// matrix already is the inverse.
void inverseMap(const GxMat* matrix, int rows, int flags, double* m, const char* func) {
    readMatrix(matrix, rows, m, func);
    // An affine map gets the row 0 0 1, so the same 3 x 3 inversion serves both kinds.
    if (rows == 2) m[6] = m[7] = 0, m[8] = 1;
    // The inversion happens inside this condition and is skipped when the flag is set, so a matrix
    // passed as an inverse is not tested for singularity.
    if (!(flags & GX_WARP_INVERSE_MAP) && !invert3(m))
        gxError(GX_ERR_BAD_ARG, func, "the matrix is singular", __FILE__, __LINE__);
}

} // namespace

void gxWarpAffine(const GxArr* src, GxArr* dst, const GxMat* matrix, int flags, GxScalar fill) {
    double m[9];
    inverseMap(matrix, 2, flags, m, "gxWarpAffine");
    warpRows("gxWarpAffine", src, dst, flags, fill, kTileWidth,
             [&](int y, int x0, int count, float* xs, float* ys) {
                 // The part of the mapping that is constant along a row; only the x term changes
                 // from pixel to pixel.
                 double bx = m[1] * y + m[2], by = m[4] * y + m[5];
                 int i = 0;
#ifdef __SSE2__
                 const __m128d a = _mm_set1_pd(m[0]), c = _mm_set1_pd(m[3]);
                 const __m128d bxv = _mm_set1_pd(bx), byv = _mm_set1_pd(by), two = _mm_set1_pd(2);
                 // _mm_set_pd takes the high element first, so xv holds x0 and x0 + 1 in ascending
                 // order. Each pass covers xv and the two columns after it.
                 for (__m128d xv = _mm_set_pd(x0 + 1, x0); i + 4 <= count; i += 4) {
                     __m128d xv2 = _mm_add_pd(xv, two);
                     // Each conversion yields two floats in the low half, and movelh joins them
                     // into four consecutive positions. The sums stay in double until then, as in
                     // the loop below.
                     __m128 px = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(a, xv), bxv)),
                                               _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(a, xv2), bxv)));
                     __m128 py = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(c, xv), byv)),
                                               _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(c, xv2), byv)));
                     _mm_storeu_ps(xs + i, px);
                     _mm_storeu_ps(ys + i, py);
                     xv = _mm_add_pd(xv2, two);
                 }
#endif
                 // Finishes the last positions of the row, up to three after the vector loop, or
                 // all of them without SSE2.
                 for (; i < count; i++) {
                     xs[i] = (float)(m[0] * (x0 + i) + bx);
                     ys[i] = (float)(m[3] * (x0 + i) + by);
                 }
             });
}

// Like the affine warp, but each position is divided by a denominator that varies with x and y,
// and a zero denominator has no finite source point.
void gxWarpPerspective(const GxArr* src, GxArr* dst, const GxMat* matrix, int flags,
                       GxScalar fill) {
    double m[9];
    inverseMap(matrix, 3, flags, m, "gxWarpPerspective");
    warpRows("gxWarpPerspective", src, dst, flags, fill, kTileWidth,
             [&](int y, int x0, int count, float* xs, float* ys) {
                 int i = 0;
#ifdef __SSE2__
                 // The same sums in the same order, two positions at a time.
                 const __m128d ax = _mm_set1_pd(m[0]), ay = _mm_set1_pd(m[1] * y);
                 const __m128d bx = _mm_set1_pd(m[3]), by = _mm_set1_pd(m[4] * y);
                 const __m128d cx = _mm_set1_pd(m[6]), cy = _mm_set1_pd(m[7] * y);
                 const __m128d a0 = _mm_set1_pd(m[2]), b0 = _mm_set1_pd(m[5]);
                 const __m128d c0 = _mm_set1_pd(m[8]), zero = _mm_setzero_pd();
                 const __m128d one = _mm_set1_pd(1), far = _mm_set1_pd(-kFar);
                 for (; i + 2 <= count; i += 2) {
                     __m128d x = _mm_set_pd(x0 + i + 1, x0 + i);
                     __m128d X = _mm_add_pd(_mm_add_pd(_mm_mul_pd(ax, x), ay), a0);
                     __m128d Y = _mm_add_pd(_mm_add_pd(_mm_mul_pd(bx, x), by), b0);
                     __m128d W = _mm_add_pd(_mm_add_pd(_mm_mul_pd(cx, x), cy), c0);
                     // Division by zero yields an infinity here, which the mask clears to 0. Both
                     // operands use the old W, so the comparison sees the denominator and not its
                     // reciprocal.
                     W = _mm_and_pd(_mm_div_pd(one, W), _mm_cmpneq_pd(W, zero));
                     __m128d ok = _mm_cmpneq_pd(W, zero);
                     // Selects without branching: the projected coordinate where ok, -kFar
                     // elsewhere. As -kFar is below -1, the samplers treat that pixel as an
                     // outlier for any source size.
                     X = _mm_or_pd(_mm_and_pd(ok, _mm_mul_pd(X, W)), _mm_andnot_pd(ok, far));
                     Y = _mm_or_pd(_mm_and_pd(ok, _mm_mul_pd(Y, W)), _mm_andnot_pd(ok, far));
                     _mm_storel_pi((__m64*)(xs + i), _mm_cvtpd_ps(X));
                     _mm_storel_pi((__m64*)(ys + i), _mm_cvtpd_ps(Y));
                 }
#endif
                 for (; i < count; i++) {
                     int x = x0 + i;
                     double X = m[0] * x + m[1] * y + m[2], Y = m[3] * x + m[4] * y + m[5];
                     double W = m[6] * x + m[7] * y + m[8];
                     // The scalar form of the same rule: a zero W marks the point at infinity.
                     W = W != 0 ? 1 / W : 0;
                     xs[i] = W != 0 ? (float)(X * W) : -kFar;
                     ys[i] = W != 0 ? (float)(Y * W) : -kFar;
                 }
             });
}

void gxRemap(const GxArr* src, GxArr* dst, const GxArr* mapx, const GxArr* mapy, int flags,
             GxScalar fill) {
    const char* func = "gxRemap";
    Plane d = gxi::planeOf(dst, func), mx = gxi::planeOf(mapx, func);
    // With a single interleaved map, my is a copy of mx, so the size check below holds for both
    // forms.
    Plane my = mapy ? gxi::planeOf(mapy, func) : mx;
    bool pair = mapy != nullptr;
    if (pair ? mx.type != GX_32FC1 || my.type != GX_32FC1 : mx.type != GX_32FC2)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "maps are two 32FC1 or one 32FC2", __FILE__,
                __LINE__);
    if (!gxi::sameSize(mx, d) || !gxi::sameSize(my, d))
        gxError(GX_ERR_UNMATCHED_SIZES, func, "maps and destination differ in size", __FILE__,
                __LINE__);
    // The maps already lead from destination to source, so there is nothing to invert and the flag
    // is dropped.
    flags &= ~GX_WARP_INVERSE_MAP;
    // The maps are read row by row: whole rows.
    warpRows(func, src, dst, flags, fill, 0, [&](int y, int x0, int count, float* xs, float* ys) {
        if (pair) {
            const float* px = mx.row<float>(y) + x0;
            const float* py = my.row<float>(y) + x0;
            std::copy(px, px + count, xs);
            std::copy(py, py + count, ys);
            return;
        }
        // x and y alternate in the two-channel map, so pixel x0 starts at float 2 * x0.
        const float* p = mx.row<float>(y) + 2 * x0;
        for (int i = 0; i < count; i++) xs[i] = p[2 * i], ys[i] = p[2 * i + 1];
    });
}

// Builds a forward map whose last column keeps center fixed. For 90 degrees, scale 1 and center
// (10, 20) the rows are 0 1 -10 and -1 0 30: (10, 20) stays put, and (11, 20) goes to (10, 19),
// counter-clockwise with y pointing down.
GxMat* gx2DRotationMatrix(GxPoint2D32f center, double angle, double scale, GxMat* matrix) {
    double a = angle * (3.14159265358979323846 / 180);
    double alpha = std::cos(a) * scale, beta = std::sin(a) * scale;
    double m[6] = {alpha, beta,  (1 - alpha) * center.x - beta * center.y,
                   -beta, alpha, beta * center.x + (1 - alpha) * center.y};
    writeMatrix(matrix, 2, m, "gx2DRotationMatrix");
    return matrix;
}

namespace {

// Solves the n x n system (row-major a, right side b) for the transform coefficients.
void solveTransform(double* a, double* b, int n, const char* func) {
    // a and b are the callers' own arrays. On success the solution replaces the right side in b;
    // on failure the error is raised before b is overwritten.
    GxMat A = gxMat(n, n, GX_64FC1, a), B = gxMat(n, 1, GX_64FC1, b);
    std::vector<double> x(n);
    GxMat X = gxMat(n, 1, GX_64FC1, x.data());
    if (!gxSolve(&A, &B, &X, GX_LU))
        gxError(GX_ERR_BAD_ARG, func, "the points are degenerate", __FILE__, __LINE__);
    std::copy(x.begin(), x.end(), b);
}

} // namespace

GxMat* gxGetPerspectiveTransform(const GxPoint2D32f* src, const GxPoint2D32f* dst, GxMat* matrix) {
    const char* func = "gxGetPerspectiveTransform";
    if (!src || !dst) gxError(GX_ERR_NULL_POINTER, func, "null points", __FILE__, __LINE__);
    // u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), v likewise with h3 h4 h5.
    double a[64] = {}, b[8];
    // With the ninth coefficient fixed at 1, eight unknowns remain, and each of the four point
    // pairs gives two equations: row i for u and row i + 4 for v.
    for (int i = 0; i < 4; i++) {
        double x = src[i].x, y = src[i].y, u = dst[i].x, v = dst[i].y;
        double* r = a + i * 8;
        double* q = a + (i + 4) * 8;
        r[0] = q[3] = x;
        r[1] = q[4] = y;
        r[2] = q[5] = 1;
        // Multiplying out the denominator moves the h6 and h7 terms to the left side. The pair (1,
        // 0) to (2, 0) gives the row 1 0 1 0 0 0 -2 0 with right side 2.
        r[6] = -x * u, r[7] = -y * u;
        q[6] = -x * v, q[7] = -y * v;
        b[i] = u, b[i + 4] = v;
    }
    solveTransform(a, b, 8, func);
    double m[9] = {b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], 1};
    writeMatrix(matrix, 3, m, func);
    return matrix;
}

// Three point pairs fix the six coefficients, with no denominator involved. Source points on one
// line make the system singular, which solveTransform reports as an error.
GxMat* gxGetAffineTransform(const GxPoint2D32f* src, const GxPoint2D32f* dst, GxMat* matrix) {
    const char* func = "gxGetAffineTransform";
    if (!src || !dst) gxError(GX_ERR_NULL_POINTER, func, "null points", __FILE__, __LINE__);
    double a[36] = {}, b[6];
    for (int i = 0; i < 3; i++) {
        // Row i carries the equation for the destination x and row i + 3 the one for y, so the
        // unknowns come out in row order.
        double* r = a + i * 6;
        double* q = a + (i + 3) * 6;
        r[0] = q[3] = src[i].x;
        r[1] = q[4] = src[i].y;
        r[2] = q[5] = 1;
        b[i] = dst[i].x, b[i + 3] = dst[i].y;
    }
    solveTransform(a, b, 6, func);
    // b now holds the solution, already laid out as the two rows of the matrix.
    writeMatrix(matrix, 2, b, func);
    return matrix;
}
