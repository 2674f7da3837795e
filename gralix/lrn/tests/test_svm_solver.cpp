// The SVM solver with shrinking and vector scans against a plain solver over a dense matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <tuple>
#include <vector>

#include "../src/svm_solver.hpp"
#include "gycore/rng.h"

using gx::lrn::QuadProblem;
using gx::lrn::SmoSolver;

namespace {

// the plain solver's steps: enough for the problems that are not degenerate
const int plain_steps = 2000;

// Samples in groups and a kernel between them, the matrix in single precision as the
// solver caches it.
struct Samples {
    int n = 0, groups = 1, kernel = 0; // linear, polynomial, Gaussian, sigmoid
    std::vector<int> group;
    std::vector<float> K; // n x n
    std::vector<double> target;

    float k(int s, int t) const { return K[(size_t)s * n + t]; }
};

Samples random_samples(gx::RNG& rng, int n, int groups) {
    Samples S;
    S.n = n, S.groups = groups;
    const int d = rng.uniform(1, 6), kernel = S.kernel = rng.uniform(0, 4);
    const double gamma = rng.uniform(0.2, 2.0), coef0 = rng.uniform(0.0, 1.0),
                 degree = rng.uniform(2, 4);
    std::vector<double> x((size_t)n * d);
    for (double& v : x) v = rng.gaussian(1.0);
    for (int s = 0; s < n; s++) {
        S.group.push_back(s < groups ? s : rng.uniform(0, groups));
        S.target.push_back(std::sin(2 * x[(size_t)s * d]) + rng.gaussian(0.1));
    }
    S.K.resize((size_t)n * n);
    for (int s = 0; s < n; s++)
        for (int t = 0; t < n; t++) {
            double dot = 0, dist = 0;
            for (int v = 0; v < d; v++) {
                const double a = x[(size_t)s * d + v], b = x[(size_t)t * d + v];
                dot += a * b, dist += (a - b) * (a - b);
            }
            const double k = kernel == 0   ? dot
                             : kernel == 1 ? std::pow(gamma * dot + coef0, degree)
                             : kernel == 2 ? std::exp(-gamma * dist)
                                           : std::tanh(gamma * dot + coef0);
            S.K[(size_t)s * n + t] = (float)k;
        }
    // symmetric, as a kernel computed either way round
    for (int s = 0; s < n; s++)
        for (int t = 0; t < s; t++) S.K[(size_t)s * n + t] = S.K[(size_t)t * n + s];
    return S;
}

// The SVM forms as the library builds them, over the samples of the given groups, with the
// variables in a shuffled order.
enum Form { C_SVC, NU_SVC, ONE_CLASS, EPS_SVR, NU_SVR };

bool spread(QuadProblem& q, int sign, double total) {
    for (size_t t = 0; t < q.a.size(); t++)
        if (q.y[t] == sign) {
            q.a[t] = std::min(total, q.C[t]);
            total -= q.a[t];
        }
    return total <= 1e-12 * std::max(1.0, total);
}

bool make_problem(gx::RNG& rng, const Samples& S, Form form, QuadProblem& q) {
    const double C = rng.uniform(0.1, 10.0), nu = rng.uniform(0.05, 0.6);
    struct Var {
        int sample;
        signed char y;
        double p, C;
    };
    std::vector<Var> vars;
    if (form == C_SVC || form == NU_SVC) {
        // two of the groups: rows of the kernel cache hold a third one in between
        const int a = 0, b = S.groups - 1;
        q.groups = {a, b};
        const double weight = rng.uniform(0.5, 2.0);
        for (int s = 0; s < S.n; s++)
            if (S.group[s] == a || S.group[s] == b) {
                const bool positive = S.group[s] == b;
                vars.push_back({s, (signed char)(positive ? 1 : -1), form == NU_SVC ? 0.0 : -1.0,
                                form == NU_SVC ? 1.0 : C * (positive ? weight : 1.0)});
            }
    } else {
        q.groups.clear();
        for (int g = 0; g < S.groups; g++) q.groups.push_back(g);
        for (int sign : {1, -1}) {
            if (form == ONE_CLASS && sign < 0) break;
            for (int s = 0; s < S.n; s++) {
                const double p = form == ONE_CLASS ? 0.0
                                 : form == EPS_SVR ? 0.1 - sign * S.target[s]
                                                   : -sign * S.target[s];
                vars.push_back({s, (signed char)sign, p, form == ONE_CLASS ? 1.0 : C});
            }
        }
    }
    for (size_t i = vars.size(); i > 1; i--) std::swap(vars[i - 1], vars[rng((unsigned)i)]);
    q.nu = form == NU_SVC || form == NU_SVR;
    for (const Var& v : vars) {
        q.sample.push_back(v.sample);
        q.y.push_back(v.y);
        q.p.push_back(v.p);
        q.C.push_back(v.C);
    }
    const int l = (int)vars.size();
    q.a.assign(l, 0.0);
    if (form == NU_SVC) return spread(q, 1, nu * l / 2) && spread(q, -1, nu * l / 2);
    if (form == ONE_CLASS) return spread(q, 1, nu * S.n);
    if (form == NU_SVR) return spread(q, 1, C * nu * S.n / 2) && spread(q, -1, C * nu * S.n / 2);
    return true;
}

// The gradient of q's objective 0.5 a'Qa + p'a at q.a, computed afresh.
std::vector<double> gradient(const Samples& S, const QuadProblem& q) {
    const int l = (int)q.y.size();
    std::vector<double> G(q.p);
    for (int t = 0; t < l; t++)
        for (int s = 0; s < l; s++)
            G[t] += q.y[t] * q.y[s] * (double)S.k(q.sample[t], q.sample[s]) * q.a[s];
    return G;
}

double objective(const QuadProblem& q, const std::vector<double>& G) {
    double D = 0;
    for (size_t t = 0; t < q.a.size(); t++) D += 0.5 * q.a[t] * (G[t] + q.p[t]);
    return D;
}

// The largest violation of the optimality conditions over a range (all variables, or each
// sign for the nu forms).
double violation(const QuadProblem& q, const std::vector<double>& G) {
    double worst = 0;
    for (int sign : {1, -1}) {
        if (!q.nu && sign < 0) break;
        double gmax = -DBL_MAX, gmin = DBL_MAX;
        for (size_t t = 0; t < q.a.size(); t++) {
            if (q.nu && q.y[t] != sign) continue;
            const double v = -q.y[t] * G[t];
            if (q.y[t] > 0 ? q.a[t] < q.C[t] : q.a[t] > 0) gmax = std::max(gmax, v);
            if (q.y[t] > 0 ? q.a[t] > 0 : q.a[t] < q.C[t]) gmin = std::min(gmin, v);
        }
        if (gmax > -DBL_MAX && gmin < DBL_MAX) worst = std::max(worst, gmax - gmin);
    }
    return worst;
}

// Second-order working-pair selection over the whole dense matrix, variable after variable.
double plain_solve(const Samples& S, QuadProblem& q, double eps, double* r1, double* r2) {
    const int l = (int)q.y.size();
    std::vector<double> Qm((size_t)l * l);
    for (int i = 0; i < l; i++)
        for (int j = 0; j < l; j++)
            Qm[(size_t)i * l + j] = q.y[i] * q.y[j] * (double)S.k(q.sample[i], q.sample[j]);
    auto Q = [&](int i, int j) { return Qm[(size_t)i * l + j]; };
    auto up = [&](int t) { return q.y[t] > 0 ? q.a[t] < q.C[t] : q.a[t] > 0; };
    auto low = [&](int t) { return q.y[t] > 0 ? q.a[t] > 0 : q.a[t] < q.C[t]; };
    std::vector<double> G(q.p);
    for (int i = 0; i < l; i++)
        for (int t = 0; t < l; t++) G[t] += Q(t, i) * q.a[i];
    for (int iter = 0; iter < plain_steps; iter++) {
        int bi = -1, bj = -1;
        double best = DBL_MAX, violation = 0;
        for (int sign : {1, -1}) {
            if (!q.nu && sign < 0) break;
            auto in = [&](int t) { return !q.nu || q.y[t] == sign; };
            int i = -1;
            double gmax = -DBL_MAX, gmin = DBL_MAX;
            for (int t = 0; t < l; t++)
                if (in(t) && up(t) && -q.y[t] * G[t] > gmax) gmax = -q.y[t] * G[t], i = t;
            if (i < 0) continue;
            for (int t = 0; t < l; t++) {
                if (!in(t) || !low(t)) continue;
                const double v = -q.y[t] * G[t], b = gmax - v;
                gmin = std::min(gmin, v);
                if (b <= 0) continue;
                const double a = Q(i, i) + Q(t, t) - 2 * q.y[i] * q.y[t] * Q(i, t);
                const double obj = -b * b / std::max(a, 1e-12);
                if (obj < best) best = obj, bi = i, bj = t;
            }
            if (gmin < DBL_MAX) violation = std::max(violation, gmax - gmin);
        }
        if (bi < 0 || violation < eps) break;
        const int i = bi, j = bj;
        const double a = std::max(Q(i, i) + Q(j, j) - 2 * q.y[i] * q.y[j] * Q(i, j), 1e-12);
        double t = (q.y[j] * G[j] - q.y[i] * G[i]) / a;
        t = std::min(
            {t, q.y[i] > 0 ? q.C[i] - q.a[i] : q.a[i], q.y[j] > 0 ? q.a[j] : q.C[j] - q.a[j]});
        if (t <= 0) break;
        const double ai = q.a[i], aj = q.a[j];
        q.a[i] = std::min(std::max(ai + q.y[i] * t, 0.0), q.C[i]);
        q.a[j] = std::min(std::max(aj - q.y[j] * t, 0.0), q.C[j]);
        for (int s = 0; s < l; s++) G[s] += Q(s, i) * (q.a[i] - ai) + Q(s, j) * (q.a[j] - aj);
    }
    auto rho_of = [&](int sign) {
        double sum = 0, ub = DBL_MAX, lb = -DBL_MAX;
        int free = 0;
        for (int t = 0; t < l; t++) {
            if (q.nu && q.y[t] != sign) continue;
            const double yg = q.y[t] * G[t];
            if (q.a[t] > 0 && q.a[t] < q.C[t])
                sum += yg, free++;
            else {
                if (up(t)) ub = std::min(ub, yg);
                if (low(t)) lb = std::max(lb, yg);
            }
        }
        if (free) return sum / free;
        if (ub == DBL_MAX) ub = lb;
        if (lb == -DBL_MAX) lb = ub;
        return ub == DBL_MAX ? 0.0 : (ub + lb) / 2;
    };
    if (!q.nu) return rho_of(1);
    *r1 = rho_of(1), *r2 = -rho_of(-1);
    return (*r1 - *r2) / 2;
}

struct Solution {
    std::vector<double> a, f; // the variables; the decision value at every sample
    double rho = 0, r1 = 0, r2 = 0;
};

Solution decisions(const Samples& S, const QuadProblem& q, double rho, double r1, double r2) {
    Solution z{q.a, std::vector<double>(S.n, -rho), rho, r1, r2};
    for (size_t t = 0; t < q.a.size(); t++)
        for (int s = 0; s < S.n; s++) z.f[s] += q.y[t] * q.a[t] * S.k(s, q.sample[t]);
    return z;
}

Solution run(const Samples& S, QuadProblem q, double eps, bool shrinking, bool vector_scans,
             size_t cache_bytes) {
    std::vector<int> members[8];
    for (int s = 0; s < S.n; s++) members[S.group[s]].push_back(s);
    std::vector<double> diag(S.n);
    for (int s = 0; s < S.n; s++) diag[s] = S.k(s, s);
    SmoSolver solver(
        S.group, S.groups,
        [&](int s, int g, float* out) {
            for (size_t t = 0; t < members[g].size(); t++) out[t] = S.k(s, members[g][t]);
        },
        diag, cache_bytes);
    solver.set_shrinking(shrinking);
    solver.set_vector_scans(vector_scans);
    double r1 = 0, r2 = 0;
    const double rho = solver.solve(q, eps, 1000000, &r1, &r2);
    return decisions(S, q, rho, r1, r2);
}

// The plain solver over the variables in the order the solver takes them (positive y first,
// then by group and sample), which settles ties, and the sigmoid kernel's local optima, alike.
Solution run_plain(const Samples& S, QuadProblem q, double eps) {
    const int l = (int)q.y.size();
    std::vector<int> order(l);
    for (int t = 0; t < l; t++) order[t] = t;
    auto key = [&](int t) {
        return std::make_tuple(-q.y[t], S.group[q.sample[t]], q.sample[t], t);
    };
    std::sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
    QuadProblem sorted = q;
    for (int k = 0; k < l; k++) {
        const int t = order[k];
        sorted.y[k] = q.y[t], sorted.p[k] = q.p[t], sorted.C[k] = q.C[t];
        sorted.a[k] = q.a[t], sorted.sample[k] = q.sample[t];
    }
    double r1 = 0, r2 = 0;
    const double rho = plain_solve(S, sorted, eps, &r1, &r2);
    for (int k = 0; k < l; k++) q.a[order[k]] = sorted.a[k];
    return decisions(S, q, rho, r1, r2);
}

} // namespace

TEST(SvmSolver, ShrinkingAndVectorScansKeepTheSolution) {
    gx::RNG rng(40);
    const char* names[] = {"C_SVC", "NU_SVC", "ONE_CLASS", "EPS_SVR", "NU_SVR"};
    int solved[5] = {0, 0, 0, 0, 0};
    for (int trial = 0; trial < 3000; trial++) {
        const Form form = (Form)(trial % 5);
        const int n = rng.uniform(6, 50);
        const Samples S = random_samples(rng, n, form <= NU_SVC ? 3 : rng.uniform(1, 3));
        QuadProblem q;
        if (!make_problem(rng, S, form, q)) continue;
        SCOPED_TRACE(testing::Message() << names[form] << " trial " << trial << ", " << n
                                        << " samples, kernel " << S.kernel);
        // one row of cache up to all of them
        const size_t cache = rng.uniform(1, 2 * n) * sizeof(float) * n;
        const double eps = trial % 2 ? 1e-3 : 1e-6;
        // the problems the plain solver solves (degenerate ones it leaves after its steps)
        const Solution plain = run_plain(S, q, eps);
        QuadProblem at = q;
        at.a = plain.a;
        const std::vector<double> G_plain = gradient(S, at);
        if (!(violation(at, G_plain) < eps)) continue;
        // the vector scans give the scalar scans' results exactly
        const Solution fast = run(S, q, eps, true, true, cache);
        const Solution scalar = run(S, q, eps, true, false, cache);
        ASSERT_EQ(fast.a, scalar.a);
        ASSERT_EQ(fast.rho, scalar.rho);
        // optimal within eps over all variables, the ones shrunk away included
        at.a = fast.a;
        const std::vector<double> G_fast = gradient(S, at);
        double size = 1;
        for (double g : G_fast) size = std::max(size, std::fabs(g));
        ASSERT_LT(violation(at, G_fast), eps + 1e-12 * size);
        solved[form]++;
        if (S.kernel == 3) continue; // not convex: its local optima may differ
        // Both within eps of optimal: their objectives within eps sum(C) of the optimum, so
        // the weight vectors within 2 sqrt(2 eps sum(C)) of each other, and the decision values
        // within that times the largest norm of a sample, twice (the sum and rho) and eps.
        double sum_C = 0, norm = 0;
        for (double c : q.C) sum_C += c;
        for (int s = 0; s < n; s++) norm = std::max(norm, std::sqrt(std::fabs((double)S.k(s, s))));
        const double tol = 4 * std::sqrt(2 * eps * sum_C) * norm + eps;
        EXPECT_NEAR(objective(at, G_fast), objective(at, G_plain), eps * sum_C + 1e-12 * size);
        for (int s = 0; s < n; s++) ASSERT_NEAR(fast.f[s], plain.f[s], tol) << "sample " << s;
        if (q.nu) {
            ASSERT_NEAR(fast.r1, plain.r1, tol);
            ASSERT_NEAR(fast.r2, plain.r2, tol);
        }
        // the same support vectors but where a variable lies on the margin, free to be one or
        // not: y G at the threshold of its range
        for (size_t t = 0; t < q.a.size(); t++) {
            if ((fast.a[t] > 0) == (plain.a[t] > 0)) continue;
            const double edge = !q.nu ? plain.rho : q.y[t] > 0 ? plain.r1 : -plain.r2;
            ASSERT_NEAR(q.y[t] * G_plain[t], edge, tol)
                << "variable " << t << ": " << fast.a[t] << " / " << plain.a[t];
        }
    }
    for (int form = 0; form < 5; form++) EXPECT_GT(solved[form], 300) << names[form];
}
