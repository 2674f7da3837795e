// Cuts of ordered variables: one walk over a sorted column, or per-class counts of the values.
#include "dtree_cuts.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace gx {
namespace lrn {

namespace {

double max_of(const std::vector<double>& v, int m) {
    return *std::max_element(v.begin(), v.begin() + m);
}

// Sum of squares of a side's class counts; exact while the sums stay below 2^53.
double squares(const std::vector<double>& v, int m) {
    double s = 0;
    for (int k = 0; k < m; k++) s += v[k] * v[k];
    return s;
}

} // namespace

OrdCut sorted_cut(CutSearch& s, const float* vals, const int* sorted, int nv) {
    OrdCut cut;
    if (nv < 2 || !(vals[0] < vals[nv - 1])) return cut;
    const double* w = s.w;
    const int* cls = s.cls;
    const float* r = s.resp;
    const int m = s.classes;
    const bool classifier = m > 0;
    std::vector<double>&L = s.L, &R = s.R;
    // a random split: the gap that a uniform threshold in [min, max) falls into
    int only_j = -1;
    if (s.rng) {
        float t = vals[0] + (float)*s.rng * (vals[nv - 1] - vals[0]);
        only_j = (int)(std::upper_bound(vals, vals + nv, t) - vals) - 1;
        only_j = std::min(std::max(only_j, 0), nv - 2);
        while (only_j > 0 && !(vals[only_j] < vals[only_j + 1])) only_j--;
        while (!(vals[only_j] < vals[only_j + 1])) only_j++;
    }
    double WL = 0, WR = 0, SL = 0, SR = 0, base, best_crit = -DBL_MAX;
    int best_j = -1;
    if (classifier) {
        std::fill(L.begin(), L.end(), 0.0);
        std::fill(R.begin(), R.end(), 0.0);
        for (int j = 0; j < nv; j++) R[cls[sorted[j]]] += w[sorted[j]];
        for (int k = 0; k < m; k++) SR += R[k] * R[k], WR += R[k];
        base = s.misclass ? max_of(R, m) : SR / WR;
    } else {
        for (int j = 0; j < nv; j++) SR += w[sorted[j]] * r[sorted[j]], WR += w[sorted[j]];
        base = SR * SR / WR;
    }
    double eps = WR * 1e-9;
    // a random split needs the sums up to its gap only
    const int last = only_j >= 0 ? only_j : nv - 2;
    for (int j = 0; j <= last; j++) {
        int p = sorted[j];
        double wi = w[p];
        if (classifier) {
            int k = cls[p];
            SL += wi * (2 * L[k] + wi);
            SR -= wi * (2 * R[k] - wi);
            L[k] += wi, R[k] -= wi;
        } else {
            SL += wi * r[p], SR -= wi * r[p];
        }
        WL += wi, WR -= wi;
        if (!(vals[j] < vals[j + 1]) || WL <= eps || WR <= eps) continue;
        if (only_j >= 0 && j != only_j) continue;
        double crit = !classifier  ? SL * SL / WL + SR * SR / WR
                      : s.misclass ? max_of(L, m) + max_of(R, m)
                                   : SL / WL + SR / WR;
        if (crit > best_crit) best_crit = crit, best_j = j;
    }
    if (best_j >= 0) {
        cut.split_point = best_j;
        cut.below = vals[best_j];
        cut.above = vals[best_j + 1];
        cut.gain = best_crit - base;
    }
    return cut;
}

OrdCut ranked_cut(CutSearch& s, CountSearch& c, const ushort* ranks, const float* ranked_values,
                  int count) {
    OrdCut cut;
    const int m = s.classes, n = c.n, size = (count + 1) * m;
    const int *sids = c.sids, *cls = s.cls;
    // per value rank and class, the last row for the missing values; two interleaved
    // tables, summed into the first
    c.counts.assign((size_t)size * 2, 0);
    int *counts = c.counts.data(), *odd = counts + size;
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        counts[ranks[sids[i]] * m + cls[i]]++;
        odd[ranks[sids[i + 1]] * m + cls[i + 1]]++;
    }
    if (i < n) counts[ranks[sids[i]] * m + cls[i]]++;
    for (int j = 0; j < size; j++) counts[j] += odd[j];
    std::vector<double>&L = s.L, &R = s.R;
    std::fill(L.begin(), L.end(), 0.0);
    for (int k = 0; k < m; k++) R[k] = c.classes[k] - counts[count * m + k];
    double WL = 0, WR = 0, SL = 0, SR = 0;
    for (int k = 0; k < m; k++) SR += R[k] * R[k], WR += R[k];
    const double base = SR / WR, eps = WR * 1e-9;
    double best_crit = -DBL_MAX;
    int prev = -1, best_v = -1, best_next = -1, best_left = 0;
    // the gap after each present value but the last, as the sorted walk meets it
    for (int v = 0; v < count; v++) {
        const int* row = counts + (size_t)v * m;
        int here = 0;
        for (int k = 0; k < m; k++) here += row[k];
        if (!here) continue;
        if (prev >= 0 && WL > eps && WR > eps) {
            double crit = SL / WL + SR / WR;
            if (crit > best_crit)
                best_crit = crit, best_v = prev, best_next = v, best_left = (int)WL;
        }
        for (int k = 0; k < m; k++) {
            double n = row[k];
            SL += n * (2 * L[k] + n);
            SR -= n * (2 * R[k] - n);
            L[k] += n, R[k] -= n;
        }
        WL += here, WR -= here;
        prev = v;
    }
    if (best_v >= 0) {
        cut.split_point = best_left - 1;
        cut.below = ranked_values[best_v];
        cut.above = ranked_values[best_next];
        cut.gain = best_crit - base;
    }
    return cut;
}

namespace {

// Four independent lanes of a running reduction over n values, merged at the end: keep(v, acc)
// returns the new accumulator.
template <class T, class Keep> T reduce4(const float* v, int n, T init, Keep keep) {
    T acc[4] = {init, init, init, init};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; k++) acc[k] = keep(v[i + k], acc[k]);
    for (; i < n; i++) acc[0] = keep(v[i], acc[0]);
    return keep(acc[3], keep(acc[2], keep(acc[1], acc[0])));
}

// Samples per class whose value is_left, counted in two interleaved tables (m entries each,
// zeroed) that are summed into the first.
template <class IsLeft>
void count_left(const float* vals, const int* cls, int n, int m, int* lc, IsLeft is_left) {
    int* odd = lc + m;
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        lc[cls[i]] += is_left(vals[i]);
        odd[cls[i + 1]] += is_left(vals[i + 1]);
    }
    if (i < n) lc[cls[i]] += is_left(vals[i]);
    for (int k = 0; k < m; k++) lc[k] += odd[k];
}

} // namespace

OrdCut random_counted_cut(CutSearch& s, CountSearch& c, const float* column) {
    OrdCut cut;
    const int m = s.classes, n = c.n;
    const int* cls = s.cls;
    c.vals.resize((size_t)std::max(n, 1));
    float* vals = c.vals.data();
    for (int i = 0; i < n; i++) vals[i] = column[c.sids[i]];
    // the least and greatest valid value (NaN, missing, compares false); the sign of a zero
    // among them changes no threshold drawn between them
    const float lo = reduce4(vals, n, INFINITY, [](float v, float a) { return v < a ? v : a; });
    const float hi = reduce4(vals, n, -INFINITY, [](float v, float a) { return v > a ? v : a; });
    int nv = 0;
    for (int i = 0; i < n; i++) nv += vals[i] == vals[i];
    if (nv < 2 || !(lo < hi)) return cut;
    const float t = lo + (float)*s.rng * (hi - lo);
    // left: the values up to t, or below the greatest when t reaches it
    const bool up_to_t = t < hi;
    const float bound = up_to_t ? t : hi;
    std::vector<int>& tables = c.counts;
    tables.assign((size_t)m * 3, 0);
    int *lc = tables.data(), *tc = lc + 2 * m;
    float below, above;
    if (up_to_t) {
        count_left(vals, cls, n, m, lc, [bound](float v) { return v <= bound; });
        below = reduce4(vals, n, -INFINITY,
                        [bound](float v, float a) { return v <= bound && v > a ? v : a; });
        above = reduce4(vals, n, INFINITY,
                        [bound](float v, float a) { return v > bound && v < a ? v : a; });
    } else {
        count_left(vals, cls, n, m, lc, [bound](float v) { return v < bound; });
        below = reduce4(vals, n, -INFINITY,
                        [bound](float v, float a) { return v < bound && v > a ? v : a; });
        above = bound;
    }
    // the threshold between the sides is the lower value itself only below infinity, and
    // then the sign of a zero is that of the last left one in node order
    if (below == 0 && above == INFINITY) {
        int i = n - 1;
        while (!(vals[i] == 0)) i--;
        below = vals[i];
    }
    if (nv == n) {
        std::copy(c.classes.begin(), c.classes.end(), tc);
    } else {
        for (int i = 0; i < n; i++) tc[cls[i]] += vals[i] == vals[i];
    }
    std::vector<double>&L = s.L, &R = s.R;
    int nl = 0;
    for (int k = 0; k < m; k++) {
        nl += lc[k];
        L[k] = lc[k];
        R[k] = tc[k];
    }
    const double WR = nv, eps = WR * 1e-9, WL = nl, WRight = nv - nl;
    const double base = squares(R, m) / WR;
    if (!(WL > eps && WRight > eps)) return cut;
    for (int k = 0; k < m; k++) R[k] -= L[k];
    cut.split_point = nl - 1;
    cut.below = below;
    cut.above = above;
    cut.gain = squares(L, m) / WL + squares(R, m) / WRight - base;
    return cut;
}

} // namespace lrn
} // namespace gx
