// Sequential minimal optimisation with second-order working-pair selection.
#include "svm_solver.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace gx {
namespace lrn {

SmoSolver::SmoSolver(std::vector<int> group_, int group_count_, Fill fill_,
                     std::vector<double> diag_, size_t cache_bytes)
    : n((int)group_.size()), group_count(group_count_), group(std::move(group_)),
      fill(std::move(fill_)),
      max_rows(std::max<size_t>(2, cache_bytes / (sizeof(float) * std::max(n, 1)))),
      diag(std::move(diag_)) {}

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
            fill(s, g, r.values.data());
            r.filled[g] = 1;
        }
    return r.values.data();
}

double SmoSolver::solve(QuadProblem& q, double eps, int max_iter, double* r1, double* r2) {
    const int l = (int)q.y.size();
    const double tau = 1e-12;
    needed = q.groups;
    const signed char* y = q.y.data();
    const double* C = q.C.data();
    const int* sample = q.sample.data();
    double* A = q.a.data();
    auto up = [&](int t) { return y[t] > 0 ? A[t] < C[t] : A[t] > 0; };
    auto low = [&](int t) { return y[t] > 0 ? A[t] > 0 : A[t] < C[t]; };
    std::vector<double> self(l), sign_of(l); // K(s_t, s_t); y_t as a double
    for (int t = 0; t < l; t++) self[t] = diag[sample[t]], sign_of[t] = y[t];
    const double* ys = sign_of.data();
    // gradient G = Q a + p
    std::vector<double> gradient(q.p);
    double* G = gradient.data();
    for (int i = 0; i < l; i++) {
        if (A[i] == 0) continue;
        const float* K = row(sample[i]);
        for (int t = 0; t < l; t++) G[t] += y[t] * y[i] * K[sample[t]] * A[i];
    }
    for (int iter = 0; iter < max_iter; iter++) {
        // per group (all variables, or each sign of y for the nu forms) the most violating
        // variable i of the up set, then the partner j of the low set of the best gain
        int best_i = -1, best_j = -1;
        double best_obj = DBL_MAX, violation = 0;
        for (int group = 0; group < (q.nu ? 2 : 1); group++) {
            const int sign = group == 0 ? 1 : -1;
            const bool all = !q.nu;
            double gmax = -DBL_MAX, gmin = DBL_MAX;
            int i = -1;
            for (int t = 0; t < l; t++)
                if ((all || y[t] == sign) && up(t) && -ys[t] * G[t] > gmax)
                    gmax = -ys[t] * G[t], i = t;
            if (i < 0) continue;
            const float* Ki = row(sample[i]);
            const double self_i = self[i];
            for (int t = 0; t < l; t++) {
                if (!(all || y[t] == sign) || !low(t)) continue;
                double v = -ys[t] * G[t];
                gmin = std::min(gmin, v);
                double b = gmax - v;
                if (b <= 0) continue;
                double a = self_i + self[t] - 2 * Ki[sample[t]];
                double obj = -b * b / std::max(a, tau);
                if (obj < best_obj) best_obj = obj, best_i = i, best_j = t;
            }
            if (gmin < DBL_MAX) violation = std::max(violation, gmax - gmin);
        }
        if (best_i < 0 || violation < eps) break;
        int i = best_i, j = best_j;
        // row i stays cached while row j is fetched: it is the most recent of at least two
        const float* Ki = row(sample[i]);
        const float* Kj = row(sample[j]);
        // a_i += y_i t, a_j -= y_j t keeps y'a (and, with equal signs, the sum)
        double a = std::max(self[i] + self[j] - 2 * Ki[sample[j]], tau);
        double t = (y[j] * G[j] - y[i] * G[i]) / a;
        t = std::min(t, y[i] > 0 ? C[i] - A[i] : A[i]);
        t = std::min(t, y[j] > 0 ? A[j] : C[j] - A[j]);
        if (t <= 0) break;
        double dai = y[i] * t, daj = -y[j] * t;
        A[i] += dai, A[j] -= y[j] * t;
        // land exactly on a bound when the step was clipped there
        for (int v : {i, j}) A[v] = std::min(std::max(A[v], 0.0), C[v]);
        // y_s (y_i K_is da_i + y_j K_js da_j), the signs applied where they are exact
        const double ci = y[i] * dai, cj = y[j] * daj;
        for (int s = 0; s < l; s++)
            G[s] += ys[s] * ((double)Ki[sample[s]] * ci + (double)Kj[sample[s]] * cj);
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
