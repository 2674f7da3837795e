// The quadratic problem behind every SVM type, solved by sequential minimal optimisation.
#pragma once

#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

namespace gx {
namespace lrn {

// min 0.5 a'Qa + p'a over 0 <= a_i <= C_i with y'a fixed (and, for the nu forms, the sum of
// a over each sign of y fixed as well), Q_ij = y_i y_j K(s_i, s_j): variable i stands for
// sample s_i. The start a must be feasible.
struct QuadProblem {
    std::vector<signed char> y;
    std::vector<double> p, C, a;
    std::vector<int> sample; // sample of each variable
    bool nu = false;
};

class SmoSolver {
  public:
    // kernel(s, t) of two samples; sample_count samples.
    SmoSolver(int sample_count, std::function<double(int, int)> kernel, size_t cache_bytes);

    // Solves prob in place; returns rho (nu forms: r1 and r2 through the pointers, rho as
    // (r1 - r2) / 2). Stops when the optimality conditions hold within eps or after max_iter
    // steps.
    double solve(QuadProblem& prob, double eps, int max_iter, double* r1 = nullptr,
                 double* r2 = nullptr);

  private:
    const std::vector<float>& row(int s);

    int n;
    std::function<double(int, int)> kernel;
    size_t max_rows;
    std::list<int> lru;
    std::unordered_map<int, std::pair<std::vector<float>, std::list<int>::iterator>> cache;
    std::vector<double> diag;
};

} // namespace lrn
} // namespace gx
