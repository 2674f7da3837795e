// Thresholds of an ordered variable for the decision tree's split search: from the node's
// sorted column, or from per-class counts of its values when every sample weighs 1. Both give
// the same cut: the criteria of unit weights are sums of integers, exact in any order.
#pragma once

#include <vector>

#include "gycore/rng.h"

namespace gx {
namespace lrn {

// A cut between two adjacent values of the node; split_point < 0: none.
struct OrdCut {
    int split_point = -1; // sorted position of the last sample on the left
    float below = 0;      // largest value on the left
    float above = 0;      // smallest value on the right
    double gain = 0;      // criterion of the cut minus the node's
};

// What the search of one node knows. Classes: the Gini criterion (sum of squared class
// weights per side over the side's weight) or, with misclass, the weight of each side's
// majority; regression (classes == 0): the squared weighted response sum per side over its
// weight. rng: one uniform threshold in [min, max) per variable in place of the best one.
struct CutSearch {
    const double* w;   // weight per node position
    const int* cls;    // class per node position (classes > 0)
    const float* resp; // response per node position (classes == 0)
    int classes;
    bool misclass;
    gx::RNG* rng;
    std::vector<double> L, R; // scratch, classes entries
};

// From the nv valid values in ascending order and their node positions.
OrdCut sorted_cut(CutSearch& s, const float* vals, const int* sorted, int nv);

// The same cuts for classes of unit weight from counts, the node's samples given by their
// indices sids (n of them).
struct CountSearch {
    const int* sids;
    int n;
    std::vector<int> classes; // samples per class
    std::vector<int> counts;  // scratch: per value rank and class
    std::vector<float> vals;  // scratch: per node position
};
// The best cut from the ranks of the variable's values (ranked_values: count distinct ones).
OrdCut ranked_cut(CutSearch& s, CountSearch& c, const ushort* ranks, const float* ranked_values,
                  int count);
// The random cut from the variable's values per sample (NaN: missing); draws no threshold
// when the node's values are all equal.
OrdCut random_counted_cut(CutSearch& s, CountSearch& c, const float* column);
// Whether counting over count distinct values costs less than sorting n of them.
inline bool ranks_pay(int count, int classes, int n) {
    return (count + 1) * classes <= 4 * n;
}

} // namespace lrn
} // namespace gx
