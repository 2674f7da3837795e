// The filter engine of every neighbourhood operation (linear filters, derivatives,
// smoothing, morphology, median): bordered source rows, a row pass into a ring of
// working rows and a column pass that makes each output row.
#pragma once

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "gycore/saturate.h"
#include "plane.h"

namespace gxi {

// The border of every neighbourhood operation: reflection without repeating the edge
// element ("dcb|abcd|cba"), repeated as often as a window needs; a 1-element side
// repeats its element.
inline int borderIndex(int i, int n) {
    if (n == 1) return 0;
    if (i >= 0 && i < n) return i;
    int period = 2 * n - 2;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

// A window of width x height with its anchor (ax, ay) inside.
struct Window {
    int width, height, ax, ay;
};

// Converts a working value to the output type: integers round half to even and
// saturate. Floats take a fast path that is exact for the ranges of the integer types.
template <typename D, typename WT> inline D castTo(WT v) {
    if constexpr (std::is_floating_point_v<D>) {
        return (D)v;
    } else if constexpr (std::is_same_v<WT, float> && sizeof(D) <= 2) {
        const float lo = (float)gx::SaturateLimits<D>::lo, hi = (float)gx::SaturateLimits<D>::hi;
        v = std::max(lo, std::min(hi, v));              // NaN becomes hi
        return (D)(int)((v + 12582912.f) - 12582912.f); // ties to even below 2^22
    } else if constexpr (std::is_integral_v<WT>) {
        return gx::saturate_cast<D>((int64_t)v);
    } else {
        return gx::saturate_cast<D>((double)v);
    }
}

// Whether two planes share bytes.
inline bool overlaps(const Plane& a, const Plane& b) {
    auto end = [](const Plane& p) {
        return p.data + p.step * (p.height - 1) + (size_t)p.width * GX_ELEM_SIZE(p.type);
    };
    return a.data < end(b) && b.data < end(a);
}

// Runs a filter of window win from src (element type T) into dst (element type D), row
// by row. row_pass(const T* bordered, WT* out) turns one bordered source row, whose
// (width + win.width - 1) * channels elements start at column -win.ax, into row_len
// working values. column_pass(const WT* const* rows, D* out, int y) makes output row y
// from the window's win.height working rows (rows[0] the top); rows[-1], the row above
// the window, stays valid for y > 0, so running sums can drop it. src may be dst.
template <typename T, typename WT, typename D, typename RowPass, typename ColumnPass>
void runFilter(const Plane& src, const Plane& dst, Window win, size_t row_len, RowPass row_pass,
               ColumnPass column_pass) {
    int w = src.width, h = src.height, cn = src.channels();
    if (w == 0 || h == 0) return;
    Plane s = src;
    std::vector<T> copy;
    if (overlaps(src, dst)) {
        copy.resize((size_t)w * h * cn);
        for (int y = 0; y < h; y++)
            memcpy(&copy[(size_t)y * w * cn], src.row<T>(y), (size_t)w * cn * sizeof(T));
        s.data = (uchar*)copy.data();
        s.step = (size_t)w * cn * sizeof(T);
    }
    int bw = w + win.width - 1;
    std::vector<int> xmap(bw);
    for (int x = 0; x < bw; x++) xmap[x] = borderIndex(x - win.ax, w);
    std::vector<T> bordered((size_t)bw * cn);
    int ring = win.height + 1;
    std::vector<WT> buf((size_t)ring * row_len);
    auto slot = [&](int j) { return &buf[(size_t)(((j % ring) + ring) % ring) * row_len]; };
    std::vector<const WT*> rows(win.height + 1);
    int next = -win.ay;
    for (int y = 0; y < h; y++) {
        for (int last = y - win.ay + win.height - 1; next <= last; next++) {
            const T* r = s.row<T>(borderIndex(next, h));
            for (int x = 0; x < win.ax; x++)
                for (int c = 0; c < cn; c++) bordered[x * cn + c] = r[xmap[x] * cn + c];
            memcpy(&bordered[(size_t)win.ax * cn], r, (size_t)w * cn * sizeof(T));
            for (int x = win.ax + w; x < bw; x++)
                for (int c = 0; c < cn; c++) bordered[x * cn + c] = r[xmap[x] * cn + c];
            row_pass(bordered.data(), slot(next));
        }
        rows[0] = y > 0 ? slot(y - win.ay - 1) : nullptr;
        for (int i = 0; i < win.height; i++) rows[i + 1] = slot(y - win.ay + i);
        column_pass(rows.data() + 1, dst.row<D>(y), y);
    }
}

// A term kx (row) times ky (column) of a separable linear filter.
template <typename K> struct SeparableTerm { std::vector<K> kx, ky; };

// out[x] (+)= sum over j of k[j] * line(j)[x] for x < n; a symmetric k adds the lines of
// equal coefficients first, halving the products.
template <typename WT, typename Line>
void accumulateTaps(const std::vector<WT>& k, Line line, WT* out, size_t n, bool add) {
    int len = (int)k.size(), c = len / 2;
    bool symmetric = len % 2 == 1;
    for (int j = 0; j < c && symmetric; j++) symmetric = k[j] == k[len - 1 - j];
    int first = symmetric ? c : 0;
    const WT* p = line(first);
    WT k0 = k[first];
    if (add)
        for (size_t x = 0; x < n; x++) out[x] += k0 * p[x];
    else
        for (size_t x = 0; x < n; x++) out[x] = k0 * p[x];
    if (symmetric) {
        for (int j = 0; j < c; j++) {
            if (k[j] == 0) continue;
            const WT* a = line(j);
            const WT* b = line(len - 1 - j);
            WT kj = k[j];
            for (size_t x = 0; x < n; x++) out[x] += kj * (a[x] + b[x]);
        }
        return;
    }
    for (int j = 1; j < len; j++) {
        if (k[j] == 0) continue;
        const WT* a = line(j);
        WT kj = k[j];
        for (size_t x = 0; x < n; x++) out[x] += kj * a[x];
    }
}

// dst = the sum of the separable terms correlated with src, in working type WT. Every
// term has win.width row and win.height column coefficients.
template <typename T, typename WT, typename D>
void separableFilter(const Plane& src, const Plane& dst, Window win,
                     const std::vector<SeparableTerm<WT>>& terms) {
    int cn = src.channels();
    size_t n = (size_t)src.width * cn, bn = (size_t)(src.width + win.width - 1) * cn;
    std::vector<WT> wide(bn), acc(n);
    auto row_pass = [&](const T* b, WT* out) {
        for (size_t i = 0; i < bn; i++) wide[i] = (WT)b[i];
        for (size_t t = 0; t < terms.size(); t++) {
            const std::vector<WT>& k = terms[t].kx;
            WT* o = out + t * n;
            accumulateTaps(
                k, [&](int j) { return wide.data() + (size_t)j * cn; }, o, n, false);
        }
    };
    auto column_pass = [&](const WT* const* rows, D* out, int) {
        for (size_t t = 0; t < terms.size(); t++)
            accumulateTaps(
                terms[t].ky, [&](int i) { return rows[i] + t * n; }, acc.data(), n, t > 0);
        for (size_t x = 0; x < n; x++) out[x] = castTo<D>(acc[x]);
    };
    runFilter<T, WT, D>(src, dst, win, terms.size() * n, row_pass, column_pass);
}

// Working type of the linear filters: double for float data, else WT.
template <typename T, typename WT>
using LinearWork = std::conditional_t<std::is_floating_point_v<T>, double, WT>;

} // namespace gxi
