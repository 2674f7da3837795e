// Sequential minimal optimisation with second-order working-pair selection.
#include "svm_solver.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gx {
namespace lrn {

namespace {

const double tau = 1e-12;
// steps between two shrinking passes (fewer for fewer variables)
const int shrink_period = 50;

// The variables of a problem in the solver's order.
struct Vars {
    const double* ys;        // y as a double
    double* G;               // gradient
    double* v;               // -y G
    const double* self;      // K(s_t, s_t)
    const int64_t *up, *low; // all bits set where a_t may move up (down) along y_t
};

#if defined(__x86_64__)
// The lane holding the best value (ties: the lowest variable) of four lanes that each kept the
// first variable of their best, if better than best; lanes with a negative variable hold none.
template <typename Better>
__attribute__((target("avx2"))) void best_lane(__m256d value, __m256d var, double& best, int& at,
                                               Better better) {
    alignas(32) double bv[4], ba[4];
    _mm256_store_pd(bv, value);
    _mm256_store_pd(ba, var);
    for (int k = 0; k < 4; k++)
        if (ba[k] >= 0 && (better(bv[k], best) || (bv[k] == best && at >= 0 && ba[k] < at)))
            best = bv[k], at = (int)ba[k];
}

// The best value of a scan per lane and the first variable holding it (-1 for none), in two
// sets taking turns so that consecutive blocks do not wait on each other.
struct Lanes {
    __m256d best[2], at[2];
};

// Keeps value where mask is set and value is better than the lane's best so far.
template <int cmp>
__attribute__((target("avx2"), always_inline)) inline void keep(Lanes& l, int k, __m256d value,
                                                                __m256d var, __m256d mask) {
    const __m256d better = _mm256_and_pd(mask, _mm256_cmp_pd(value, l.best[k], cmp));
    l.best[k] = _mm256_blendv_pd(l.best[k], value, better);
    l.at[k] = _mm256_blendv_pd(l.at[k], var, better);
}

// One block of four of update_pick's scan.
__attribute__((target("avx2"), always_inline)) inline void update_block(const Vars& w, int t,
                                                                        const float* Ki, __m256d ci,
                                                                        const float* Kj, __m256d cj,
                                                                        Lanes& l, int k) {
    const __m256d ys = _mm256_loadu_pd(w.ys + t);
    __m256d g = _mm256_loadu_pd(w.G + t);
    if (Ki) {
        const __m256d ki = _mm256_cvtps_pd(_mm_loadu_ps(Ki + t)),
                      kj = _mm256_cvtps_pd(_mm_loadu_ps(Kj + t));
        g = _mm256_add_pd(
            g, _mm256_mul_pd(ys, _mm256_add_pd(_mm256_mul_pd(ki, ci), _mm256_mul_pd(kj, cj))));
        _mm256_storeu_pd(w.G + t, g);
    }
    const __m256d v = _mm256_mul_pd(_mm256_xor_pd(ys, _mm256_set1_pd(-0.0)), g);
    _mm256_storeu_pd(w.v + t, v);
    const __m256d up = _mm256_castsi256_pd(_mm256_loadu_si256((const __m256i*)(w.up + t)));
    keep<_CMP_GT_OQ>(l, k, v, _mm256_setr_pd(t, t + 1, t + 2, t + 3), up);
}

// The whole blocks of four of update_pick's scan from b; returns where they end.
__attribute__((target("avx2"))) int update_pick_avx2(const Vars& w, int b, int e, const float* Ki,
                                                     double ci, const float* Kj, double cj,
                                                     double& best, int& at) {
    const __m256d vci = _mm256_set1_pd(ci), vcj = _mm256_set1_pd(cj);
    Lanes l;
    for (int k = 0; k < 2; k++) l.best[k] = _mm256_set1_pd(best), l.at[k] = _mm256_set1_pd(-1);
    int t = b;
    for (; t + 8 <= e; t += 8) {
        update_block(w, t, Ki, vci, Kj, vcj, l, 0);
        update_block(w, t + 4, Ki, vci, Kj, vcj, l, 1);
    }
    if (t + 4 <= e) update_block(w, t, Ki, vci, Kj, vcj, l, 0), t += 4;
    for (int k = 0; k < 2; k++)
        best_lane(l.best[k], l.at[k], best, at, [](double x, double y) { return x > y; });
    _mm256_zeroupper();
    return t;
}

// One block of four of pick_partner's scan.
__attribute__((target("avx2"), always_inline)) inline void
partner_block(const Vars& w, int t, __m256d gmax, __m256d self_i, const float* Ki, Lanes& l, int k,
              __m256d& lowest) {
    const __m256d low = _mm256_castsi256_pd(_mm256_loadu_si256((const __m256i*)(w.low + t)));
    const __m256d v = _mm256_loadu_pd(w.v + t);
    lowest = _mm256_min_pd(_mm256_blendv_pd(_mm256_set1_pd(DBL_MAX), v, low), lowest);
    const __m256d gain = _mm256_sub_pd(gmax, v);
    const __m256d a =
        _mm256_sub_pd(_mm256_add_pd(self_i, _mm256_loadu_pd(w.self + t)),
                      _mm256_mul_pd(_mm256_set1_pd(2), _mm256_cvtps_pd(_mm_loadu_ps(Ki + t))));
    const __m256d o = _mm256_div_pd(_mm256_mul_pd(_mm256_xor_pd(gain, _mm256_set1_pd(-0.0)), gain),
                                    _mm256_max_pd(_mm256_set1_pd(tau), a));
    keep<_CMP_LT_OQ>(l, k, o, _mm256_setr_pd(t, t + 1, t + 2, t + 3),
                     _mm256_and_pd(low, _mm256_cmp_pd(gain, _mm256_setzero_pd(), _CMP_GT_OQ)));
}

// The whole blocks of four of pick_partner's scan from b; returns where they end.
__attribute__((target("avx2"))) int pick_partner_avx2(const Vars& w, int b, int e, double gmax,
                                                      double self_i, const float* Ki, double& obj,
                                                      int& at, double& gmin) {
    const __m256d vgmax = _mm256_set1_pd(gmax), vself = _mm256_set1_pd(self_i);
    Lanes l;
    for (int k = 0; k < 2; k++) l.best[k] = _mm256_set1_pd(obj), l.at[k] = _mm256_set1_pd(-1);
    __m256d lowest[2] = {_mm256_set1_pd(DBL_MAX), _mm256_set1_pd(DBL_MAX)};
    int t = b;
    for (; t + 8 <= e; t += 8) {
        partner_block(w, t, vgmax, vself, Ki, l, 0, lowest[0]);
        partner_block(w, t + 4, vgmax, vself, Ki, l, 1, lowest[1]);
    }
    if (t + 4 <= e) partner_block(w, t, vgmax, vself, Ki, l, 0, lowest[0]), t += 4;
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, _mm256_min_pd(lowest[0], lowest[1]));
    for (double x : lanes) gmin = std::min(gmin, x);
    for (int k = 0; k < 2; k++)
        best_lane(l.best[k], l.at[k], obj, at, [](double x, double y) { return x < y; });
    _mm256_zeroupper();
    return t;
}

bool has_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#else
bool has_avx2() {
    return false;
}
#endif

// Over the variables [b, e): G += y (Ki ci + Kj cj) unless Ki is null, v = -y G; returns the
// first variable of the up set with the largest v (-1 for none) and that v in gmax.
int update_pick(bool vec, const Vars& w, int b, int e, const float* Ki, double ci, const float* Kj,
                double cj, double& gmax) {
    double best = -DBL_MAX;
    int at = -1, t = b;
#if defined(__x86_64__)
    if (vec) t = update_pick_avx2(w, b, e, Ki, ci, Kj, cj, best, at);
#endif
    for (; t < e; t++) {
        if (Ki) w.G[t] += w.ys[t] * ((double)Ki[t] * ci + (double)Kj[t] * cj);
        const double v = -w.ys[t] * w.G[t];
        w.v[t] = v;
        if (w.up[t] && v > best) best = v, at = t;
    }
    gmax = best;
    return at;
}

// Over the low set of [b, e): lowers gmin to the smallest v, and returns the first variable t
// of the smallest objective change -(gmax - v_t)^2 / max(self_i + self_t - 2 Ki_t, tau) over
// gmax > v_t below obj, lowering obj to it (-1 when none is below obj).
int pick_partner(bool vec, const Vars& w, int b, int e, double gmax, double self_i, const float* Ki,
                 double& obj, double& gmin) {
    int at = -1, t = b;
#if defined(__x86_64__)
    if (vec) t = pick_partner_avx2(w, b, e, gmax, self_i, Ki, obj, at, gmin);
#endif
    for (; t < e; t++) {
        if (!w.low[t]) continue;
        const double v = w.v[t];
        gmin = std::min(gmin, v);
        const double gain = gmax - v;
        if (!(gain > 0)) continue;
        const double a = self_i + w.self[t] - 2.0 * Ki[t];
        const double o = -gain * gain / std::max(a, tau);
        if (o < obj) obj = o, at = t;
    }
    return at;
}

} // namespace

SmoSolver::SmoSolver(std::vector<int> group_, int group_count_, Fill fill_,
                     std::vector<double> diag_, size_t cache_bytes)
    : n((int)group_.size()), group_count(group_count_), group(std::move(group_)),
      offset(group_count + 1, 0), place(n), fill(std::move(fill_)),
      max_rows(std::max<size_t>(1, cache_bytes / (sizeof(float) * std::max(n, 1)))),
      diag(std::move(diag_)), vector_scans(has_avx2()) {
    for (int g : group) offset[g + 1]++;
    std::partial_sum(offset.begin(), offset.end(), offset.begin());
    std::vector<int> next(offset.begin(), offset.end() - 1);
    for (int s = 0; s < n; s++) place[s] = next[group[s]]++;
}

void SmoSolver::set_vector_scans(bool on) {
    vector_scans = on && has_avx2();
}

const float* SmoSolver::row(int s) {
    auto it = cache.find(s);
    if (it != cache.end()) {
        lru.splice(lru.begin(), lru, it->second.age);
    } else {
        if (cache.size() >= max_rows) {
            cache.erase(lru.back());
            lru.pop_back();
        }
        lru.push_front(s);
        it = cache
                 .emplace(
                     s, Row{std::vector<float>(n), std::vector<char>(group_count, 0), lru.begin()})
                 .first;
    }
    Row& r = it->second;
    for (int g : needed)
        if (!r.filled[g]) {
            fill(s, g, r.values.data() + offset[g]);
            r.filled[g] = 1;
        }
    return r.values.data();
}

// A problem in the solver's order: positive y first, then by place in a row. Each sign is a
// range of positions (one range holds all for the forms without nu), its active variables
// first.
struct SmoSolver::Work {
    int l = 0, ranges = 1;
    std::vector<double> ys, G, v, self, A, C, p;
    std::vector<double> upper_part; // the part of G from the variables at their upper bound
    std::vector<int64_t> up, low;
    std::vector<int> var, sample, place; // the problem's variable, its sample, its place in a row
    int begin[2] = {0, 0}, end[2] = {0, 0}, active[2] = {0, 0};
    // runs of positions over consecutive places in a row: over the active positions, over all
    struct Run {
        int first, place, count;
    };
    std::vector<Run> runs[2];
    int sizes[2] = {0, 0}; // the active positions, all positions

    Vars vars() { return {ys.data(), G.data(), v.data(), self.data(), up.data(), low.data()}; }
    void flag(int k) {
        up[k] = (ys[k] > 0 ? A[k] < C[k] : A[k] > 0) ? -1 : 0;
        low[k] = (ys[k] > 0 ? A[k] > 0 : A[k] < C[k]) ? -1 : 0;
    }
    bool shrunk() const { return active[0] < end[0] || active[1] < end[1]; }
    // The runs and sizes for the active set as it stands.
    void index() {
        for (int all = 0; all < 2; all++) {
            std::vector<Run>& runs_ = runs[all];
            runs_.clear();
            sizes[all] = 0;
            for (int r = 0; r < ranges; r++)
                for (int k = begin[r], e = all ? end[r] : active[r]; k < e; k++, sizes[all]++) {
                    if (!runs_.empty() && runs_.back().first + runs_.back().count == k &&
                        runs_.back().place + runs_.back().count == place[k])
                        runs_.back().count++;
                    else
                        runs_.push_back({k, place[k], 1});
                }
        }
    }
    // The smallest v of the active low set of range r (DBL_MAX for none).
    double lowest(int r) const {
        double gmin = DBL_MAX;
        for (int k = begin[r]; k < active[r]; k++)
            if (low[k]) gmin = std::min(gmin, v[k]);
        return gmin;
    }
    // Moves the active variables of each range that sit at a bound and cannot be in a violating
    // pair (an up-only variable below the least of the low set, a low-only one above the
    // largest of the up set) behind the others, keeping the order of both.
    void shrink(const double* gmax) {
        std::vector<int> from;
        for (int r = 0; r < ranges; r++) {
            const double gmin = lowest(r);
            auto keep = [&](int k) {
                return up[k] ? (low[k] || v[k] >= gmin) : (low[k] && v[k] <= gmax[r]);
            };
            from.clear();
            for (int k = begin[r]; k < active[r]; k++)
                if (keep(k)) from.push_back(k);
            const int kept = (int)from.size();
            if (kept == active[r] - begin[r]) continue;
            for (int k = begin[r]; k < active[r]; k++)
                if (!keep(k)) from.push_back(k);
            reorder(begin[r], from);
            active[r] = begin[r] + kept;
        }
        index();
    }
    // Positions first.. take what was at positions from[0], from[1], ...
    void reorder(int first, const std::vector<int>& from) {
        const int count = (int)from.size();
        auto apply = [&](auto& a) {
            const std::vector<typename std::decay_t<decltype(a)>::value_type> old(
                a.begin() + first, a.begin() + first + count);
            for (int k = 0; k < count; k++) a[first + k] = old[from[k] - first];
        };
        apply(ys), apply(G), apply(v), apply(self), apply(A), apply(C), apply(p), apply(upper_part);
        apply(up), apply(low), apply(var), apply(sample), apply(place);
    }
};

void SmoSolver::load(const Work& w, int k, bool all, float* out) {
    const float* r = row(w.sample[k]);
    // long runs copied whole, else value by value
    const std::vector<Work::Run>& runs = w.runs[all];
    if (runs.size() * 8 <= (size_t)w.sizes[all]) {
        for (const Work::Run& u : runs)
            std::memcpy(out + u.first, r + u.place, sizeof(float) * u.count);
        return;
    }
    for (int g = 0; g < w.ranges; g++)
        for (int t = w.begin[g], e = all ? w.end[g] : w.active[g]; t < e; t++)
            out[t] = r[w.place[t]];
}

void SmoSolver::move_upper_part(Work& w, int j, double sign) {
    const float* r = row(w.sample[j]);
    const double c = sign * w.ys[j] * w.C[j];
    for (int t = 0; t < w.l; t++) w.upper_part[t] += w.ys[t] * c * r[w.place[t]];
}

void SmoSolver::rebuild_gradient(Work& w) {
    for (int g = 0; g < w.ranges; g++)
        for (int t = w.active[g]; t < w.end[g]; t++) w.G[t] = w.p[t] + w.upper_part[t];
    for (int j = 0; j < w.l; j++) {
        if (w.A[j] == 0 || w.A[j] >= w.C[j]) continue;
        const float* r = row(w.sample[j]);
        for (int g = 0; g < w.ranges; g++)
            for (int t = w.active[g]; t < w.end[g]; t++)
                w.G[t] += w.ys[t] * w.ys[j] * r[w.place[t]] * w.A[j];
    }
    for (int g = 0; g < w.ranges; g++) w.active[g] = w.end[g];
    w.index();
}

double SmoSolver::solve(QuadProblem& q, double eps, int max_iter, double* r1, double* r2) {
    Work w;
    const int l = w.l = (int)q.y.size();
    needed = q.groups;
    w.var.resize(l);
    std::iota(w.var.begin(), w.var.end(), 0);
    auto before = [&](int a, int b) {
        if (q.y[a] != q.y[b]) return q.y[a] > q.y[b];
        const int pa = place[q.sample[a]], pb = place[q.sample[b]];
        return pa != pb ? pa < pb : a < b;
    };
    if (!std::is_sorted(w.var.begin(), w.var.end(), before))
        std::sort(w.var.begin(), w.var.end(), before);
    for (auto* a : {&w.ys, &w.G, &w.v, &w.self, &w.A, &w.C, &w.p}) a->resize(l);
    w.up.resize(l), w.low.resize(l), w.sample.resize(l), w.place.resize(l);
    int positives = 0;
    for (int k = 0; k < l; k++) {
        const int t = w.var[k];
        w.ys[k] = q.y[t], w.p[k] = w.G[k] = q.p[t], w.A[k] = q.a[t], w.C[k] = q.C[t];
        w.sample[k] = q.sample[t], w.place[k] = place[q.sample[t]];
        w.self[k] = diag[q.sample[t]];
        w.flag(k);
        positives += q.y[t] > 0;
    }
    // the ranges the working pair is chosen in: all variables, or each sign for the nu forms
    w.ranges = q.nu ? 2 : 1;
    w.end[0] = w.active[0] = q.nu ? positives : l;
    w.begin[1] = w.end[0], w.end[1] = w.active[1] = q.nu ? l : w.end[0];
    w.index();
    // Q rows of the two candidates of i (one per range) and of j
    std::vector<float> rows((size_t)3 * l);
    float *Ki_of[2] = {rows.data(), rows.data() + l}, *Kj = rows.data() + 2 * (size_t)l;
    int loaded[2] = {-1, -1};
    // gradient G = Q a + p
    w.upper_part.assign(l, 0.0);
    for (int i = 0; i < l; i++) {
        if (w.A[i] == 0) continue;
        load(w, i, true, Kj);
        for (int t = 0; t < l; t++) w.G[t] += w.ys[t] * w.ys[i] * Kj[t] * w.A[i];
        if (w.A[i] >= w.C[i]) move_upper_part(w, i, 1);
    }
    const Vars vars = w.vars();
    const bool vec = vector_scans;
    // per range the most violating variable of the active up set, the gradient first moved by
    // the last step when Ki is given
    int pick[2];
    double gmax[2];
    auto scan = [&](const float* Ki, double ci, const float* Kj_, double cj) {
        for (int r = 0; r < w.ranges; r++)
            pick[r] = update_pick(vec, vars, w.begin[r], w.active[r], Ki, ci, Kj_, cj, gmax[r]);
    };
    scan(nullptr, 0, nullptr, 0);
    // the partner j of the low set of the best gain; false when the active variables are
    // optimal within eps
    int best_i = -1, best_j = -1, best_r = 0;
    auto select = [&] {
        best_i = best_j = -1;
        double best_obj = DBL_MAX, violation = 0;
        for (int r = 0; r < w.ranges; r++) {
            const int i = pick[r];
            if (i < 0) continue;
            if (loaded[r] != i) load(w, i, false, Ki_of[r]), loaded[r] = i;
            double gmin = DBL_MAX;
            const int j = pick_partner(vec, vars, w.begin[r], w.active[r], gmax[r], w.self[i],
                                       Ki_of[r], best_obj, gmin);
            if (j >= 0) best_i = i, best_j = j, best_r = r;
            if (gmin < DBL_MAX) violation = std::max(violation, gmax[r] - gmin);
        }
        return best_i >= 0 && violation >= eps;
    };
    // all variables active again, their gradient rebuilt
    auto unshrink = [&] {
        rebuild_gradient(w);
        scan(nullptr, 0, nullptr, 0);
        loaded[0] = loaded[1] = -1;
    };
    const int period = std::min(l, shrink_period);
    int countdown = period;
    bool unshrunk = false;
    for (int steps = 0; steps < max_iter; steps++) {
        if (shrinking && --countdown == 0) {
            countdown = period;
            // near the end, the variables shrunk early are taken back once: some may have
            // been shrunk wrongly, and the active set would then close in slowly
            double violation = 0;
            for (int r = 0; r < w.ranges; r++)
                if (pick[r] >= 0) violation = std::max(violation, gmax[r] - w.lowest(r));
            if (!unshrunk && violation <= 10 * eps) {
                unshrunk = true;
                if (w.shrunk()) unshrink();
            }
            w.shrink(gmax);
            scan(nullptr, 0, nullptr, 0);
            loaded[0] = loaded[1] = -1;
        }
        if (!select()) {
            // optimal over the active variables: accepted when that holds over all of them
            if (!w.shrunk()) break;
            unshrink();
            if (!select()) break;
            countdown = 1;
        }
        const int i = best_i, j = best_j;
        const float* Ki = Ki_of[best_r];
        load(w, j, false, Kj);
        const double *ys = w.ys.data(), *G = w.G.data(), *C = w.C.data();
        double* A = w.A.data();
        // a_i += y_i t, a_j -= y_j t keeps y'a (and, with equal signs, the sum)
        double a = std::max(w.self[i] + w.self[j] - 2.0 * Ki[j], tau);
        double t = (ys[j] * G[j] - ys[i] * G[i]) / a;
        t = std::min(t, ys[i] > 0 ? C[i] - A[i] : A[i]);
        t = std::min(t, ys[j] > 0 ? A[j] : C[j] - A[j]);
        if (t <= 0) break;
        const double dai = ys[i] * t, daj = -ys[j] * t;
        const bool was_upper[2] = {A[i] >= C[i], A[j] >= C[j]};
        A[i] += dai, A[j] += daj;
        // land exactly on a bound when the step was clipped there
        for (int k : {i, j}) {
            A[k] = std::min(std::max(A[k], 0.0), C[k]);
            w.flag(k);
        }
        if (shrinking)
            for (int e = 0; e < 2; e++) {
                const int k = e ? j : i;
                if ((A[k] >= C[k]) != was_upper[e]) move_upper_part(w, k, was_upper[e] ? -1 : 1);
            }
        // y_s (y_i K_is da_i + y_j K_js da_j), the signs applied where they are exact
        scan(Ki, ys[i] * dai, Kj, ys[j] * daj);
    }
    if (w.shrunk()) rebuild_gradient(w);
    // back to the problem's order
    std::vector<double> yg(l);
    for (int k = 0; k < l; k++) q.a[w.var[k]] = w.A[k], yg[w.var[k]] = w.ys[k] * w.G[k];
    // rho from the free variables of a range, else the middle of its feasible interval
    auto range_rho = [&](int sign) {
        double sum = 0, ub = DBL_MAX, lb = -DBL_MAX;
        int free = 0;
        for (int t = 0; t < l; t++) {
            if (q.nu && q.y[t] != sign) continue;
            const double at = q.a[t], ct = q.C[t];
            if (at > 0 && at < ct) {
                sum += yg[t], free++;
            } else {
                if (q.y[t] > 0 ? at < ct : at > 0) ub = std::min(ub, yg[t]);
                if (q.y[t] > 0 ? at > 0 : at < ct) lb = std::max(lb, yg[t]);
            }
        }
        if (free) return sum / free;
        if (ub == DBL_MAX) ub = lb;
        if (lb == -DBL_MAX) lb = ub;
        return ub == DBL_MAX ? 0.0 : (ub + lb) / 2;
    };
    if (!q.nu) return range_rho(1);
    double p1 = range_rho(1), p2 = -range_rho(-1);
    if (r1) *r1 = p1;
    if (r2) *r2 = p2;
    return (p1 - p2) / 2;
}

} // namespace lrn
} // namespace gx
