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
    std::vector<int> groups; // the sample groups the variables' samples belong to
    bool nu = false;
};

// The kernel matrix is kept as rows of all samples, each row laid out group by group (the
// samples of a group in increasing order), filled group by group as problems over those groups
// need them, the least recently used rows dropped first.
class SmoSolver {
  public:
    // fill(s, g, out) writes the kernel of sample s with each sample of group g, in increasing
    // order of the samples, to out; group[t] is the group of sample t; diag holds the kernel of
    // every sample with itself.
    using Fill = std::function<void(int, int, float*)>;
    SmoSolver(std::vector<int> group, int group_count, Fill fill, std::vector<double> diag,
              size_t cache_bytes);

    // Solves prob in place; returns rho (nu forms: r1 and r2 through the pointers, rho as
    // (r1 - r2) / 2). Stops when the optimality conditions hold within eps or after max_iter
    // steps.
    double solve(QuadProblem& prob, double eps, int max_iter, double* r1 = nullptr,
                 double* r2 = nullptr);

    // The scans over the variables in vector instructions where the processor has them (the
    // default) or one variable at a time: the two give the same results.
    void set_vector_scans(bool on);
    // Shrinking (the default): variables at a bound that cannot be part of a violating pair are
    // left out of the scans, their gradient rebuilt before the solution is accepted.
    void set_shrinking(bool on) { shrinking = on; }

  private:
    struct Row {
        std::vector<float> values;
        std::vector<char> filled; // per group
        std::list<int>::iterator age;
    };
    struct Work;
    // Row s with the groups of the problem being solved filled in; valid until the next call.
    const float* row(int s);
    // The row of the variable at position k over the active positions (all: over all of them).
    void load(const Work& w, int k, bool all, float* out);
    // Adds (sign 1) or takes away (-1) the part of the gradient from variable j at its upper
    // bound, over all variables.
    void move_upper_part(Work& w, int j, double sign);
    // The gradient of the inactive variables from the part of the variables at their upper
    // bound and from the free ones; all become active.
    void rebuild_gradient(Work& w);

    int n, group_count;
    std::vector<int> group;
    std::vector<int> offset; // per group: where its samples start in a row
    std::vector<int> place;  // per sample: its place in a row
    Fill fill;
    size_t max_rows;
    std::vector<int> needed; // the groups of the problem being solved
    std::list<int> lru;
    std::unordered_map<int, Row> cache;
    std::vector<double> diag;
    bool vector_scans, shrinking = true;
};

} // namespace lrn
} // namespace gx
