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
    const int m = s.classes;
    // the last row gathers the missing values
    c.counts.assign((size_t)(count + 1) * m, 0);
    int* counts = c.counts.data();
    for (int i = 0; i < c.n; i++) counts[(size_t)ranks[c.sids[i]] * m + s.cls[i]]++;
    std::vector<double>&L = s.L, &R = s.R;
    std::fill(L.begin(), L.end(), 0.0);
    std::fill(R.begin(), R.end(), 0.0);
    for (int v = 0; v < count; v++)
        for (int k = 0; k < m; k++) R[k] += counts[(size_t)v * m + k];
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

OrdCut random_counted_cut(CutSearch& s, CountSearch& c, const float* column) {
    OrdCut cut;
    const int m = s.classes, n = c.n;
    const int* cls = s.cls;
    c.vals.resize((size_t)std::max(n, 1));
    float* vals = c.vals.data();
    // the first least and the last greatest value, where a sorted column (ties in node
    // order) starts and ends; NaN (missing) compares false
    float lo = INFINITY, hi = -INFINITY;
    int nv = 0;
    for (int i = 0; i < n; i++) {
        const float v = vals[i] = column[c.sids[i]];
        nv += v == v;
        lo = v < lo ? v : lo;
        hi = v >= hi ? v : hi;
    }
    if (nv < 2 || !(lo < hi)) return cut;
    const float t = lo + (float)*s.rng * (hi - lo);
    // left: the values up to t, or below the greatest when t reaches it
    const bool up_to_t = t < hi;
    const float bound = up_to_t ? t : hi;
    std::vector<int>& left = c.counts;
    left.assign((size_t)m * 2, 0);
    int* lc = left.data();
    int* tc = lc + m;
    float below = -INFINITY, above = INFINITY;
    for (int i = 0; i < n; i++) {
        const float v = vals[i];
        const bool l = up_to_t ? v <= bound : v < bound;
        lc[cls[i]] += l;
        below = l && v >= below ? v : below;
        above = !l && v < above ? v : above;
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
