// Sequential minimal optimisation with second-order working-pair selection.
#include "svm_solver.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace gx {
namespace lrn {

SmoSolver::SmoSolver(int sample_count, std::function<double(int, int)> k, size_t cache_bytes)
    : n(sample_count), kernel(std::move(k)),
      max_rows(std::max<size_t>(2, cache_bytes / (sizeof(float) * std::max(n, 1)))), diag(n) {
    for (int s = 0; s < n; s++) diag[s] = kernel(s, s);
}

const std::vector<float>& SmoSolver::row(int s) {
    auto it = cache.find(s);
    if (it != cache.end()) {
        lru.splice(lru.begin(), lru, it->second.second);
        return it->second.first;
    }
    if (cache.size() >= max_rows) {
        cache.erase(lru.back());
        lru.pop_back();
    }
    lru.push_front(s);
    std::vector<float> r(n);
    for (int t = 0; t < n; t++) r[t] = (float)kernel(s, t);
    return cache.emplace(s, std::make_pair(std::move(r), lru.begin())).first->second.first;
}

double SmoSolver::solve(QuadProblem& q, double eps, int max_iter, double* r1, double* r2) {
    const int l = (int)q.y.size();
    const double tau = 1e-12;
    auto up = [&](int t) { return q.y[t] > 0 ? q.a[t] < q.C[t] : q.a[t] > 0; };
    auto low = [&](int t) { return q.y[t] > 0 ? q.a[t] > 0 : q.a[t] < q.C[t]; };
    // gradient G = Q a + p
    std::vector<double> G(q.p);
    for (int i = 0; i < l; i++) {
        if (q.a[i] == 0) continue;
        const std::vector<float>& K = row(q.sample[i]);
        for (int t = 0; t < l; t++) G[t] += q.y[t] * q.y[i] * K[q.sample[t]] * q.a[i];
    }
    for (int iter = 0; iter < max_iter; iter++) {
        // per group (all variables, or each sign of y for the nu forms) the most violating
        // variable i of the up set, then the partner j of the low set of the best gain
        int best_i = -1, best_j = -1;
        double best_obj = DBL_MAX, violation = 0;
        for (int group = 0; group < (q.nu ? 2 : 1); group++) {
            int sign = group == 0 ? 1 : -1;
            auto member = [&](int t) { return !q.nu || q.y[t] == sign; };
            double gmax = -DBL_MAX, gmin = DBL_MAX;
            int i = -1;
            for (int t = 0; t < l; t++)
                if (member(t) && up(t) && -q.y[t] * G[t] > gmax) gmax = -q.y[t] * G[t], i = t;
            if (i < 0) continue;
            const std::vector<float>& Ki = row(q.sample[i]);
            for (int t = 0; t < l; t++) {
                if (!member(t) || !low(t)) continue;
                double v = -q.y[t] * G[t];
                gmin = std::min(gmin, v);
                double b = gmax - v;
                if (b <= 0) continue;
                double a = diag[q.sample[i]] + diag[q.sample[t]] - 2 * Ki[q.sample[t]];
                double obj = -b * b / std::max(a, tau);
                if (obj < best_obj) best_obj = obj, best_i = i, best_j = t;
            }
            if (gmin < DBL_MAX) violation = std::max(violation, gmax - gmin);
        }
        if (best_i < 0 || violation < eps) break;
        int i = best_i, j = best_j;
        const std::vector<float> Ki = row(q.sample[i]);
        const std::vector<float>& Kj = row(q.sample[j]);
        // a_i += y_i t, a_j -= y_j t keeps y'a (and, with equal signs, the sum)
        double a = std::max(diag[q.sample[i]] + diag[q.sample[j]] - 2 * Ki[q.sample[j]], tau);
        double t = (q.y[j] * G[j] - q.y[i] * G[i]) / a;
        t = std::min(t, q.y[i] > 0 ? q.C[i] - q.a[i] : q.a[i]);
        t = std::min(t, q.y[j] > 0 ? q.a[j] : q.C[j] - q.a[j]);
        if (t <= 0) break;
        double dai = q.y[i] * t, daj = -q.y[j] * t;
        q.a[i] += dai, q.a[j] -= q.y[j] * t;
        // land exactly on a bound when the step was clipped there
        for (int v : {i, j}) q.a[v] = std::min(std::max(q.a[v], 0.0), q.C[v]);
        for (int s = 0; s < l; s++)
            G[s] += q.y[s] * (q.y[i] * Ki[q.sample[s]] * dai + q.y[j] * Kj[q.sample[s]] * daj);
    }
    // rho from the free variables of a group, else the middle of its feasible interval
    auto group_rho = [&](int sign) {
        double sum = 0, ub = DBL_MAX, lb = -DBL_MAX;
        int free = 0;
        for (int t = 0; t < l; t++) {
            if (q.nu && q.y[t] != sign) continue;
            double yg = q.y[t] * G[t];
            if (q.a[t] > 0 && q.a[t] < q.C[t]) {
                sum += yg, free++;
            } else {
                if (up(t)) ub = std::min(ub, yg);
                if (low(t)) lb = std::max(lb, yg);
            }
        }
        if (free) return sum / free;
        if (ub == DBL_MAX) ub = lb;
        if (lb == -DBL_MAX) lb = ub;
        return ub == DBL_MAX ? 0.0 : (ub + lb) / 2;
    };
    if (!q.nu) return group_rho(1);
    double p1 = group_rho(1), p2 = -group_rho(-1);
    if (r1) *r1 = p1;
    if (r2) *r2 = p2;
    return (p1 - p2) / 2;
}

} // namespace lrn
} // namespace gx
