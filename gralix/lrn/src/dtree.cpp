// GxDTree: growing (split search, surrogates), cost-complexity pruning with
// cross-validation, prediction and error measures.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>

#include "dtree_cuts.hpp"
#include "lrn/dtree.h"
#include "lrn/mldata.h"
#include "lrn_util.hpp"

using namespace gx::lrn;

namespace {

// Direction of one sample under a split: -1 left, 1 right, 0 when its value is missing.
inline int split_dir(const GxDTreeSplit* s, float v, bool categorical, int max_c) {
    int d;
    if (categorical) {
        // The subset keeps one bit per category, 32 to a word: category 37 is bit 5 of word 1, and
        // a set bit means left. A code below 0 or from max_c up counts as missing. That test must
        // come before the subset is read, because such a code could index outside it.
        int c = (int)v;
        if (v < 0 || c >= max_c) return 0;
        d = (s->subset[c >> 5] >> (c & 31)) & 1 ? -1 : 1;
    } else {
        // NaN fails every comparison, so without this test a missing value would go right instead
        // of being left to a surrogate or the default side.
        if (std::isnan(v)) return 0;
        d = v <= s->ord.c ? -1 : 1;
    }
    // Missing values have already returned 0, so inverting a split swaps its two sides and leaves
    // them undecided.
    return s->inversed ? -d : d;
}

// A threshold t with a <= t < b for a < b.
inline float mid_threshold(float a, float b) {
    // For 1 and 2 the result is 1.5. For neighbouring floats the mean can round up to b, and for
    // huge values the sum can overflow to infinity; both fail the test below and a is used. As
    // split_dir sends v <= t left, a still goes left and b right.
    float c = (a + b) * 0.5f;
    return c < b && c >= a ? c : a;
}

// Groups of categories for the exhaustive subset search: categories with similar class
// distributions share a group (weighted k-means, started from the heaviest categories).
std::vector<int> cluster_categories(const std::vector<int>& cats, const std::vector<double>& dist,
                                    int m, int groups) {
    // groups must not exceed the number of categories, as the first centres come from the heaviest
    // ones in order, and every listed category needs a positive total, as its row is divided by
    // it. find_best_split keeps both rules: it lists only categories with weight and clusters only
    // when they outnumber the groups.
    int n = (int)cats.size();
    std::vector<double> tot(n, 0), p((size_t)n * m);
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < m; k++) tot[i] += dist[(size_t)cats[i] * m + k];
        for (int k = 0; k < m; k++) p[(size_t)i * m + k] = dist[(size_t)cats[i] * m + k] / tot[i];
    }
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return tot[a] > tot[b]; });
    std::vector<double> centers((size_t)groups * m);
    for (int g = 0; g < groups; g++)
        std::copy(&p[(size_t)order[g] * m], &p[(size_t)order[g] * m] + m, &centers[(size_t)g * m]);
    // No group has the number -1, so the first pass counts as a change and the centres are
    // recomputed at least once.
    std::vector<int> label(n, -1);
    for (int iter = 0; iter < 20; iter++) {
        bool changed = false;
        for (int i = 0; i < n; i++) {
            int best = 0;
            double best_d = DBL_MAX;
            for (int g = 0; g < groups; g++) {
                double d = 0;
                for (int k = 0; k < m; k++) {
                    double t = p[(size_t)i * m + k] - centers[(size_t)g * m + k];
                    d += t * t;
                }
                if (d < best_d) best_d = d, best = g;
            }
            changed |= label[i] != best;
            label[i] = best;
        }
        if (!changed) break;
        std::vector<double> sum((size_t)groups * m, 0), w(groups, 0);
        for (int i = 0; i < n; i++) {
            w[label[i]] += tot[i];
            for (int k = 0; k < m; k++)
                sum[(size_t)label[i] * m + k] += p[(size_t)i * m + k] * tot[i];
        }
        // A centre becomes the mean of its members' distributions, weighted by category weight. A
        // group that lost all its members keeps its old centre, which avoids a division by zero
        // and lets it win members back in a later pass.
        for (int g = 0; g < groups; g++)
            if (w[g] > 0)
                for (int k = 0; k < m; k++)
                    centers[(size_t)g * m + k] = sum[(size_t)g * m + k] / w[g];
    }
    // renumber the groups in use 0, 1, ...
    std::vector<int> remap(groups, -1);
    // A group may end up empty, so labels are renumbered in order of first appearance: 2, 0, 2
    // becomes 0, 1, 0. The caller takes the largest label plus one as the number of groups and
    // relies on there being no gaps.
    int used = 0;
    for (int& l : label) {
        if (remap[l] < 0) remap[l] = used++;
        l = remap[l];
    }
    return label;
}

} // namespace

// Working memory for growing, with one entry per training sample in the plain buffers. They are
// not interchangeable: dirs must keep the primary split's directions until the surrogates are
// found, while sorted_column and split_directions overwrite fbuf, ibuf and ibuf2 in the meantime.
// dir and split_dir serve complete_node_dir.
struct GxDTreeScratch {
    std::vector<int> ibuf, ibuf2, cls, dirs, sids, dir, split_dir, new_idx, src, lbuf, rbuf;
    std::vector<float> fbuf, resp;
    std::vector<double> class_w;
    CutSearch cuts;
    CountSearch counts;
    void resize(int n) {
        for (auto* v :
             {&ibuf, &ibuf2, &cls, &dirs, &sids, &dir, &split_dir, &new_idx, &src, &lbuf, &rbuf})
            v->resize(n);
        fbuf.resize(n);
        resp.resize(n);
    }
};

// The buffers are made on first use and grow only when sample_count exceeds their size. While that
// count stays the same, pointers into them remain valid when a called method asks for the scratch
// again, which the growing code relies on.
GxDTreeScratch& GxDTree::scratch() {
    if (!work) work.reset(new GxDTreeScratch);
    if ((int)work->ibuf.size() < data->sample_count) work->resize(data->sample_count);
    return *work;
}

GxDTree::GxDTree() : root(nullptr), var_importance(nullptr), data(nullptr), pruned_tree_idx(0) {
    default_model_name = "my_tree";
}

GxDTree::~GxDTree() {
    clear();
}

// Nodes are handed back to data, so data must still exist here; clear() therefore calls this
// before it deletes data.
void GxDTree::free_tree() {
    if (root && data) data->free_node(root);
    root = nullptr;
    pruned_tree_idx = 0;
}

void GxDTree::clear() {
    free_tree();
    release(var_importance);
    // Shared data belongs to the caller of train(), so only the pointer is dropped.
    if (data && !data->shared) delete data;
    data = nullptr;
}

bool GxDTree::train(const GxMat* train_data, int tflag, const GxMat* responses,
                    const GxMat* var_idx, const GxMat* sample_idx, const GxMat* var_type,
                    const GxMat* missing_mask, GxDTreeParams params) {
    clear();
    data = new GxDTreeTrainData(train_data, tflag, responses, var_idx, sample_idx, var_type,
                                missing_mask, params, false, false);
    return do_train(nullptr);
}

bool GxDTree::train(GxMLData* mld, GxDTreeParams params) {
    return train_on_data_set(mld, [&](const GxMat* values, const GxMat* responses,
                                      const GxMat* var_idx, const GxMat* train_idx,
                                      const GxMat* var_type, const GxMat* missing) {
        return train(values, GX_ROW_SAMPLE, responses, var_idx, train_idx, var_type, missing,
                     params);
    });
}

// Trains on data the caller owns. The shared flag stops clear() from deleting it and do_train from
// freeing its training part. The data must outlive the tree, because prediction and free_tree go
// through it. clear() comes before the assignment so that old nodes return to the data they came
// from.
bool GxDTree::train(GxDTreeTrainData* train_data, const GxMat* subsample_idx) {
    if (!train_data || !train_data->buf || train_data->buf->rows < 2)
        GX_Error(GX_ERR_BAD_ARG, "the training data must be made for sharing (two buffer rows)");
    clear();
    data = train_data;
    data->shared = true;
    return do_train(subsample_idx);
}

// Cross-validated pruning needs a root that was split and at least two folds. Otherwise
// pruned_tree_idx stays 0, and since pruning steps are numbered from 1, prediction then uses the
// full tree. Any importance row is released here so that it is computed afresh for the new tree.
bool GxDTree::do_train(const GxMat* subsample_idx) {
    root = data->subsample_data(subsample_idx);
    try_split_node(root);
    if (root->split && data->params.cv_folds > 1) {
        prune_cv();
        if (data->params.truncate_pruned_tree) free_prune_data(true);
    }
    release(var_importance);
    work.reset();
    if (!data->shared) data->free_train_data();
    return root != nullptr;
}

// ---- node values ------------------------------------------------------------------------------

void GxDTree::get_node_weights(GxDTreeNode* n, const int* classes, double* w) {
    // In classification a sample weighs as much as the multiplier of its class. Regression passes
    // no classes and gets weights of 1.
    if (classes) {
        const double* pm = data->priors_mult->data.db;
        for (int i = 0; i < n->sample_count; i++) w[i] = pm[classes[i]];
    } else {
        std::fill(w, w + n->sample_count, 1.0);
    }
}

// Works on what try_split_node has just loaded into node_w and into sc.cls or sc.resp, so it must
// run after those are filled for this same node.
void GxDTree::calc_node_value(GxDTreeNode* node) {
    GxDTreeScratch& sc = scratch();
    int n = node->sample_count;
    const double* w = node_w.data();
    if (data->is_classifier) {
        const int* cls = sc.cls.data();
        int m = data->get_num_classes();
        std::vector<double>& cnt = sc.class_w;
        cnt.assign(m, 0.0);
        for (int i = 0; i < n; i++) cnt[cls[i]] += w[i];
        // On a tie max_element returns the first maximum, so the lowest class index wins.
        int best = (int)(std::max_element(cnt.begin(), cnt.end()) - cnt.begin());
        double total = std::accumulate(cnt.begin(), cnt.end(), 0.0);
        node->class_idx = best;
        // The value is the class label, not its index: the labels of the classes follow those of
        // the categorical variables in cat_map, starting at the offset stored for cat_var_count.
        node->value = data->cat_map->data.i[data->cat_ofs->data.i[data->cat_var_count] + best];
        // The risk is the weight of the samples outside the chosen class: class weights 5 and 3
        // give a risk of 3.
        node->node_risk = total - cnt[best];
    } else {
        const float* r = sc.resp.data();
        double s1 = 0, s2 = 0, sw = 0;
        for (int i = 0; i < n; i++) {
            double t = r[i], wt = w[i];
            s1 += wt * t, s2 += wt * t * t, sw += wt;
        }
        node->value = sw > 0 ? s1 / sw : 0;
        // This is the weighted sum of squared deviations from the mean: responses 1 and 3 of
        // weight 1 give s1 = 4 and s2 = 10, so 10 - 16 / 2 = 2. Rounding can push it slightly
        // below zero, and try_split_node takes a square root of it, hence the clamp.
        node->node_risk = sw > 0 ? std::max(0.0, s2 - s1 * s1 / sw) : 0;
    }
}

// ---- growing ------------------------------------------------------------------------------------

void GxDTree::try_split_node(GxDTreeNode* node) {
    // The whole recursion shares one scratch and one node_w. Everything that depends on this
    // node's classes, weights or directions has to be finished before the first recursive call,
    // and each child loads its own values on entry.
    GxDTreeScratch& sc = scratch();
    int n = node->sample_count;
    node_w.resize(std::max((int)node_w.size(), data->sample_count));
    const int* cls = nullptr;
    if (data->is_classifier) {
        const int* c = data->get_node_classes(node, sc.cls.data());
        // The getter may return a pointer to storage other than the buffer it was given. The copy
        // makes sure sc.cls is filled, since calc_node_value and find_best_split read the classes
        // from there.
        if (c != sc.cls.data()) std::copy(c, c + n, sc.cls.data());
        cls = sc.cls.data();
    } else {
        const float* r = data->get_ord_responses(node, sc.resp.data(), sc.ibuf.data());
        if (r != sc.resp.data()) std::copy(r, r + n, sc.resp.data());
    }
    get_node_weights(node, cls, node_w.data());
    calc_node_value(node);

    double wsum = 0;
    for (int i = 0; i < n; i++) wsum += node_w[i];
    // The comparison is strict: a node with exactly min_sample_count samples stays a leaf.
    bool can_split = n > data->params.min_sample_count && node->depth < data->params.max_depth;
    // A class node is not split once it is pure, with a risk of up to 1e-12 of the weight taken as
    // zero. A regression node needs a root mean square deviation above regression_accuracy: risk 2
    // over weight 2 gives 1.
    if (can_split && data->is_classifier)
        can_split = node->node_risk > wsum * 1e-12;
    else if (can_split)
        can_split =
            wsum > 0 && std::sqrt(node->node_risk / wsum) > data->params.regression_accuracy;

    GxDTreeSplit* best = can_split ? find_best_split(node) : nullptr;
    if (!best) {
        on_leaf(node);
        return;
    }
    node->split = best;
    // default direction: the heavier side of the samples with the split variable present
    split_directions(node, best, sc.dirs.data());
    double wl = 0, wr = 0;
    for (int i = 0; i < n; i++) {
        if (sc.dirs[i] < 0) wl += node_w[i];
        if (sc.dirs[i] > 0) wr += node_w[i];
    }
    // Later only the sign matters: a positive value sends samples that no split can decide to the
    // right, zero or a negative value to the left, both in complete_node_dir and in
    // predict_prepared.
    node->maxlr = wr - wl;
    // Surrogates must be found before split_node_samples, which uses them to place samples and
    // ends by freeing this node's data.
    if (data->params.use_surrogates) find_surrogate_splits(node);
    split_node_samples(node);
    try_split_node(node->left);
    try_split_node(node->right);
}

// Each allowed variable offers at most one candidate, and the one with the largest gain over not
// splitting is kept. The loser goes back to split_heap at once, so just one split is held. The
// comparison is strict, so on a tie the earlier variable wins. Null means no variable gains
// anything, and the node becomes a leaf.
GxDTreeSplit* GxDTree::find_best_split(GxDTreeNode* node) {
    GxDTreeScratch& sc = scratch();
    int n = node->sample_count;
    const double* w = node_w.data();
    const int* cls = sc.cls.data();
    const float* r = sc.resp.data();
    bool classifier = data->is_classifier;
    int m = classifier ? data->get_num_classes() : 0;
    // classes: Gini index (sum of squared class weights per side) or the weight of each
    // side's majority; regression: sum of squared weighted sums per side
    bool misclass = classifier && use_misclass_criterion();
    auto max_of = [m](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.begin() + m);
    };
    GxDTreeSplit* best = nullptr;
    std::vector<double> L(std::max(m, 1)), R(std::max(m, 1));

    gx::RNG* rng = random_split_rng();
    CutSearch& search = sc.cuts;
    search.w = w, search.cls = cls, search.resp = r, search.classes = m;
    search.misclass = misclass, search.rng = rng;
    search.L.resize(std::max(m, 1));
    search.R.resize(std::max(m, 1));
    // counts serve classes whose samples all weigh 1
    const bool counted = data->count_ord_splits && classifier && !misclass &&
                         std::all_of(w, w + n, [](double x) { return x == 1.0; });
    CountSearch& counts = sc.counts;
    if (counted) {
        counts.sids = data->get_node_sample_ids(node, sc.sids.data());
        counts.n = n;
        counts.classes.assign(m, 0);
        for (int i = 0; i < n; i++) counts.classes[cls[i]]++;
    }
    for (int vi = 0; vi < data->var_count; vi++) {
        if (!split_var_allowed(vi)) continue;
        int ci = data->get_var_type(vi);
        GxDTreeSplit* cand = nullptr;
        if (ci < 0) {
            OrdCut cut;
            int count = 0;
            // ranks stays null unless the node is counted, and a counted node with a random
            // generator takes the first branch. The ranked cut is thus reached only without a
            // generator and when ranks_pay agrees. Regression and weighted samples go through the
            // sorted column.
            const ushort* ranks = counted ? data->value_ranks(vi) : nullptr;
            const float* ranked = ranks ? data->ranked_values(vi, &count) : nullptr;
            if (counted && rng) {
                cut = random_counted_cut(search, counts, data->ord_column(vi));
            } else if (ranked && ranks_pay(count, m, n)) {
                cut = ranked_cut(search, counts, ranks, ranked, count);
            } else {
                const float* vals;
                const int* sorted;
                sorted_column(node, vi, &vals, &sorted);
                cut = sorted_cut(search, vals, sorted, node->get_num_valid(vi));
            }
            if (cut.split_point >= 0 && cut.gain > 0)
                cand = data->new_split_ord(vi, mid_threshold(cut.below, cut.above), cut.split_point,
                                           0, (float)cut.gain);
        } else {
            const int* codes = data->get_cat_var_data(node, vi, sc.ibuf.data());
            int mi = data->cat_count->data.i[ci];
            int mm = classifier ? m : 2; // regression: weight, weighted sum
            // One row per category: the weight of each class, or for regression the weight and the
            // weighted response sum. Samples with a missing code are left out, so W and base below
            // cover only those that have this variable.
            std::vector<double> dist((size_t)mi * mm, 0);
            for (int i = 0; i < n; i++) {
                int c = codes[i];
                if (c < 0 || c >= mi) continue;
                if (classifier)
                    dist[(size_t)c * m + cls[i]] += w[i];
                else
                    dist[(size_t)c * 2] += w[i], dist[(size_t)c * 2 + 1] += w[i] * r[i];
            }
            std::vector<int> cats;
            std::vector<double> tot(mi, 0);
            for (int c = 0; c < mi; c++) {
                for (int k = 0; k < (classifier ? m : 1); k++) tot[c] += dist[(size_t)c * mm + k];
                if (tot[c] > 0) cats.push_back(c);
            }
            // Only categories with weight in this node are listed, and fewer than two cannot be
            // separated.
            if (cats.size() < 2) continue;
            double W = 0;
            for (int c : cats) W += tot[c];
            std::vector<char> left_cat(mi, 0);
            double best_crit = -DBL_MAX, base;
            // Class weights 3 and 1 give a base of 10 / 4 = 2.5. Separating the classes fully
            // scores 9 / 3 + 1 / 1 = 4, a gain of 1.5. With the misclassification criterion the
            // same split scores 3 + 1 against a base of 3, a gain of 1.
            auto crit_of = [&](const std::vector<double>& A, double WA,
                               const std::vector<double>& B, double WB) {
                double a = 0, b = 0;
                if (misclass) return max_of(A) + max_of(B);
                if (classifier) {
                    for (int k = 0; k < m; k++) a += A[k] * A[k], b += B[k] * B[k];
                    return a / WA + b / WB;
                }
                return A[0] * A[0] / WA + B[0] * B[0] / WB;
            };
            if (classifier) {
                std::fill(R.begin(), R.end(), 0.0);
                for (int c : cats)
                    for (int k = 0; k < m; k++) R[k] += dist[(size_t)c * m + k];
                base = 0;
                for (int k = 0; k < m; k++) base += R[k] * R[k];
                base = misclass ? max_of(R) : base / W;
            } else {
                R.assign(1, 0.0);
                for (int c : cats) R[0] += dist[(size_t)c * 2 + 1];
                base = R[0] * R[0] / W;
            }
            // Side weights are kept by adding and subtracting, so an empty side may come out
            // slightly off zero. Up to this limit a side counts as empty, which protects the
            // divisions in crit_of.
            double eps = W * 1e-9;
            if (rng) {
                // a random subset of the present categories, neither side empty
                std::vector<double> A(R.size(), 0.0), B = R;
                double WA = 0, WB = W;
                std::vector<char> side(cats.size());
                for (char& c : side) c = (char)(rng->next() & 1);
                // If all draws agree, one side would be empty. Flipping a single entry is enough,
                // as there are at least two categories here.
                if (std::count(side.begin(), side.end(), side[0]) == (long)side.size())
                    side[0] ^= 1;
                for (size_t j = 0; j < cats.size(); j++) {
                    if (!side[j]) continue;
                    int c = cats[j];
                    left_cat[c] = 1;
                    if (classifier)
                        for (int k = 0; k < m; k++)
                            A[k] += dist[(size_t)c * m + k], B[k] -= dist[(size_t)c * m + k];
                    else
                        A[0] += dist[(size_t)c * 2 + 1], B[0] -= dist[(size_t)c * 2 + 1];
                    WA += tot[c], WB -= tot[c];
                }
                // The one random subset is scored, not searched for; if it does not beat base,
                // this variable offers no candidate.
                if (WA > eps && WB > eps) best_crit = crit_of(A, WA, B, WB);
            } else if (!classifier || m == 2) {
                // ordering the categories by class-1 share (or mean) makes a prefix optimal
                std::vector<double> key(mi);
                // Categories with class-1 shares 0.1, 0.5 and 0.9 need just two trials, the first
                // alone and the first two together, instead of all three ways to divide them. In
                // general k categories take k - 1 trials rather than 2^(k-1) - 1.
                for (int c : cats) key[c] = dist[(size_t)c * mm + 1] / tot[c];
                std::stable_sort(cats.begin(), cats.end(),
                                 [&](int a, int b) { return key[a] < key[b]; });
                std::vector<double> A(R.size(), 0.0), B = R;
                double WA = 0, WB = W;
                int best_j = -1;
                for (size_t j = 0; j + 1 < cats.size(); j++) {
                    int c = cats[j];
                    if (classifier)
                        for (int k = 0; k < m; k++)
                            A[k] += dist[(size_t)c * m + k], B[k] -= dist[(size_t)c * m + k];
                    else
                        A[0] += dist[(size_t)c * 2 + 1], B[0] -= dist[(size_t)c * 2 + 1];
                    WA += tot[c], WB -= tot[c];
                    if (WA <= eps || WB <= eps) continue;
                    double crit = crit_of(A, WA, B, WB);
                    if (crit > best_crit) best_crit = crit, best_j = (int)j;
                }
                for (int j = 0; j <= best_j; j++) left_cat[cats[j]] = 1;
            } else {
                // The cap of 16 groups bounds the walk below at 2^15 - 1 = 32767 subsets. When the
                // categories fit under the cap, each forms a group of its own.
                int groups = std::min<int>({(int)cats.size(), data->params.max_categories, 16});
                std::vector<int> label(cats.size());
                if ((int)cats.size() > groups)
                    label = cluster_categories(cats, dist, m, groups);
                else
                    std::iota(label.begin(), label.end(), 0);
                // Clustering may use fewer groups than it was allowed, and a single group leaves
                // nothing to split.
                groups = *std::max_element(label.begin(), label.end()) + 1;
                if (groups < 2) continue;
                std::vector<double> gd((size_t)groups * m, 0), gw(groups, 0);
                for (size_t i = 0; i < cats.size(); i++) {
                    gw[label[i]] += tot[cats[i]];
                    for (int k = 0; k < m; k++)
                        gd[(size_t)label[i] * m + k] += dist[(size_t)cats[i] * m + k];
                }
                // Gray-code walk over the subsets of groups 0 .. groups-2 (the last stays right)
                std::vector<double> A(m, 0.0), B = R;
                std::vector<char> in_left(groups, 0);
                double WA = 0, WB = W;
                unsigned best_code = 0;
                // Step i moves only the group given by the trailing zeros of i, so the sums change
                // by one row. The left set is then i ^ (i >> 1): steps 1, 2, 3 toggle groups 0, 1,
                // 0, which leaves group 1 alone, and 3 ^ 1 = 2 has just bit 1 set. Fixing the last
                // group on the right avoids trying mirror images.
                for (unsigned i = 1; i < (1u << (groups - 1)); i++) {
                    int g = __builtin_ctz(i);
                    double s = in_left[g] ? -1 : 1;
                    in_left[g] ^= 1;
                    for (int k = 0; k < m; k++)
                        A[k] += s * gd[(size_t)g * m + k], B[k] -= s * gd[(size_t)g * m + k];
                    WA += s * gw[g], WB -= s * gw[g];
                    if (WA <= eps || WB <= eps) continue;
                    double crit = crit_of(A, WA, B, WB);
                    if (crit > best_crit) best_crit = crit, best_code = i ^ (i >> 1);
                }
                for (size_t i = 0; i < cats.size(); i++)
                    left_cat[cats[i]] = label[i] < groups - 1 && ((best_code >> label[i]) & 1);
            }
            // If no division had weight on both sides, best_crit is still -DBL_MAX and no
            // candidate is made.
            if (best_crit - base > 0) {
                cand = data->new_split_cat(vi, (float)(best_crit - base));
                for (int c = 0; c < mi; c++)
                    if (left_cat[c]) cand->subset[c >> 5] |= 1 << (c & 31);
            }
        }
        if (!cand) continue;
        if (!best || cand->quality > best->quality) {
            if (best) data->split_heap.free(best);
            best = cand;
        } else {
            data->split_heap.free(cand);
        }
    }
    return best;
}

// Looks in every other variable for the split that best repeats the primary's directions in
// sc.dirs. Samples the primary cannot place count for neither side. A surrogate is kept only if it
// agrees on more weight than sending everything to the primary's heavier side. Its quality is that
// agreed weight, not a gain, so it is not comparable with the primary's.
void GxDTree::find_surrogate_splits(GxDTreeNode* node) {
    GxDTreeScratch& sc = scratch();
    const int* pd = sc.dirs.data();
    const double* w = node_w.data();
    int n = node->sample_count, primary = node->split->var_idx;
    std::vector<GxDTreeSplit*> found;
    for (int vi = 0; vi < data->var_count; vi++) {
        if (vi == primary) continue;
        int ci = data->get_var_type(vi);
        GxDTreeSplit* s = nullptr;
        if (ci < 0) {
            const float* vals;
            const int* sorted;
            sorted_column(node, vi, &vals, &sorted);
            int nv = node->get_num_valid(vi);
            double wl = 0, wr = 0;
            for (int j = 0; j < nv; j++) {
                int p = sorted[j];
                if (pd[p] < 0) wl += w[p];
                if (pd[p] > 0) wr += w[p];
            }
            // agree starts at wr, the agreement when every sample goes right, and changes as
            // samples move left in value order. With unit weights and primary directions right,
            // right, left it runs 2, 1, 0. After the second sample the inverted split agrees on 3
            // - 0 = 3, which beats the baseline of 2, so inv becomes 1.
            double both = wl + wr, baseline = std::max(wl, wr), agree = wr, best = baseline;
            int best_j = -1, inv = 0;
            for (int j = 0; j < nv - 1; j++) {
                int p = sorted[j];
                agree += pd[p] < 0 ? w[p] : pd[p] > 0 ? -w[p] : 0;
                // Equal neighbours cannot be separated by a threshold. The sum above is updated
                // first all the same, because later cuts depend on it.
                if (!(vals[j] < vals[j + 1])) continue;
                if (agree > best) best = agree, best_j = j, inv = 0;
                if (both - agree > best) best = both - agree, best_j = j, inv = 1;
            }
            if (best_j >= 0 && best > baseline + both * 1e-9)
                s = data->new_split_ord(vi, mid_threshold(vals[best_j], vals[best_j + 1]), best_j,
                                        inv, (float)best);
        } else {
            const int* codes = data->get_cat_var_data(node, vi, sc.ibuf.data());
            int mi = data->cat_count->data.i[ci];
            std::vector<double> wl(mi, 0), wr(mi, 0);
            double tl = 0, tr = 0;
            for (int i = 0; i < n; i++) {
                int c = codes[i];
                if (c < 0 || c >= mi || !pd[i]) continue;
                (pd[i] < 0 ? wl[c] : wr[c]) += w[i];
                (pd[i] < 0 ? tl : tr) += w[i];
            }
            double agree = 0;
            // Each category follows the side to which the primary sends more of its weight. On a
            // tie it goes right, since its bit is set only for wl > wr.
            for (int c = 0; c < mi; c++) agree += std::max(wl[c], wr[c]);
            double both = tl + tr;
            if (agree > std::max(tl, tr) + both * 1e-9) {
                s = data->new_split_cat(vi, (float)agree);
                for (int c = 0; c < mi; c++)
                    if (wl[c] > wr[c]) s->subset[c >> 5] |= 1 << (c & 31);
            }
        }
        if (s) found.push_back(s);
    }
    std::stable_sort(found.begin(), found.end(), [](const GxDTreeSplit* a, const GxDTreeSplit* b) {
        return a->quality > b->quality;
    });
    // The primary stays at the head and the surrogates follow by falling agreement, with ties in
    // variable order. complete_node_dir and predict_prepared try the splits in this order.
    GxDTreeSplit* tail = node->split;
    for (GxDTreeSplit* s : found) tail = tail->next = s;
}

// sorted lists positions within the node by rising value, and vals[j] belongs to position
// sorted[j]; only the first get_num_valid(vi) entries have a value. Treat both pointers as good
// only until fbuf, ibuf or ibuf2 is used again, since these are handed over as buffers.
void GxDTree::sorted_column(GxDTreeNode* node, int vi, const float** vals, const int** sorted) {
    GxDTreeScratch& sc = scratch();
    data->get_ord_column(node, vi, sc.fbuf.data(), sc.ibuf.data(), vals, sorted, sc.ibuf2.data());
}

// Fills d by position in the node, whichever layout the variable is read from. ibuf and, for
// ordered variables, fbuf are overwritten, so d must not be one of them.
void GxDTree::split_directions(GxDTreeNode* node, const GxDTreeSplit* s, int* d) {
    GxDTreeScratch& sc = scratch();
    int n = node->sample_count, vi = s->var_idx;
    if (data->get_var_type(vi) >= 0) {
        const int* codes = data->get_cat_var_data(node, vi, sc.ibuf.data());
        for (int i = 0; i < n; i++) d[i] = split_dir(s, (float)codes[i], true, data->max_c_count);
        return;
    }
    if (!data->keeps_sorted_blocks(node)) {
        // no sorting wanted: the directions follow from the values in node order
        float* vals = sc.fbuf.data();
        data->get_ord_values(node, vi, vals, sc.ibuf.data());
        for (int i = 0; i < n; i++) d[i] = split_dir(s, vals[i], false, 0);
        return;
    }
    const float* vals;
    const int* sorted;
    sorted_column(node, vi, &vals, &sorted);
    // The loop below visits only positions with a value, so this fill is what marks the others as
    // missing.
    std::fill(d, d + n, 0);
    for (int j = 0, nv = node->get_num_valid(vi); j < nv; j++)
        d[sorted[j]] = split_dir(s, vals[j], false, 0);
}

// Writes one direction per sample to data->direction, 0 for left and 1 for right. Splits are asked
// in list order and the first answer other than 0 stands; whatever stays undecided takes the
// default side. predict_prepared follows the same rule, and changing one alone would send training
// samples to different nodes at prediction.
void GxDTree::complete_node_dir(GxDTreeNode* node) {
    GxDTreeScratch& sc = scratch();
    int n = node->sample_count;
    int* dir = sc.dir.data();
    std::fill(dir, dir + n, 0);
    int* d = sc.split_dir.data();
    for (const GxDTreeSplit* s = node->split; s; s = s->next) {
        split_directions(node, s, d);
        int missing = 0;
        for (int i = 0; i < n; i++) {
            if (!dir[i]) dir[i] = d[i];
            missing += !dir[i];
        }
        // Later splits are consulted only while some sample is undecided, and not at all when
        // surrogates are turned off.
        if (!missing || !data->params.use_surrogates) break;
    }
    uchar* out = data->direction->data.ptr;
    int dflt = node->maxlr > 0 ? 1 : 0;
    for (int i = 0; i < n; i++) out[i] = dir[i] ? dir[i] > 0 : dflt;
}

// Creates both children and deals the node's blocks out to them. The children divide the parent's
// range, in the buffer get_child_buf_idx names: nl entries at node->offset for the left, and the
// right's directly after.
void GxDTree::split_node_samples(GxDTreeNode* node) {
    GxDTreeScratch& sc = scratch();
    int n = node->sample_count;
    complete_node_dir(node);
    const uchar* dir = data->direction->data.ptr;
    int *new_idx = sc.new_idx.data(), *src = sc.src.data(), *lbuf = sc.lbuf.data(),
        *rbuf = sc.rbuf.data();
    int nl = 0, nr = 0;
    // Each child numbers its samples from 0: directions 0, 1, 1, 0 give the new positions 0, 0, 1,
    // 1.
    for (int i = 0; i < n; i++) new_idx[i] = dir[i] ? nr++ : nl++;
    int child_buf = data->get_child_buf_idx(node);
    GxDTreeNode* left = node->left = data->new_node(node, nl, child_buf, node->offset);
    GxDTreeNode* right = node->right = data->new_node(node, nr, child_buf, node->offset + nl);
    int wvc = data->work_var_count, missing_code = data->is_buf_16u ? 65535 : -1;
    // the variables' blocks only matter for a child that may be split again
    const GxDTreeParams& p = data->params;
    // These are the depth and size limits try_split_node will apply to the children. They must
    // stay in step, or a child could search blocks that were never written for it.
    bool split_more = node->depth + 1 < p.max_depth && std::max(nl, nr) > p.min_sample_count;
    const bool sorted_left = data->keeps_sorted_blocks(left),
               sorted_right = data->keeps_sorted_blocks(right);
    // When no child can be split again, the loop starts at wvc - 1 and passes on just the last two
    // blocks, which hold no variable.
    for (int b = split_more ? 0 : wvc - 1; b <= wvc; b++) {
        const bool sorted_block = b < wvc - 1 && data->get_var_type(b) < 0;
        if (sorted_block && !sorted_left && !sorted_right) continue;
        data->read_block(node, b, src);
        // every value goes to both sides' next place and advances one of them: no branch on
        // the direction
        int li = 0, ri = 0, lv = 0, rv = 0;
        if (sorted_block) {
            int nv = node->get_num_valid(b);
            for (int j = 0; j < n; j++) {
                // A sorted block holds node positions, so each entry is translated to the child's
                // numbering while its order is kept. With directions 0, 1, 1, 0 the block 2, 0, 3,
                // 1 becomes 0, 1 on the left and 1, 0 on the right, both still sorted by value.
                const int p = src[j], right = dir[p] != 0, valid = j < nv;
                // li + ri equals j, so neither write passes the n entries of its buffer. The copy
                // on the wrong side is overwritten by that side's next value or lies beyond its
                // final length.
                rbuf[ri] = lbuf[li] = new_idx[p];
                ri += right, li += 1 - right;
                rv += right & valid, lv += (1 - right) & valid;
            }
        } else {
            for (int i = 0; i < n; i++) {
                const int right = dir[i] != 0, valid = src[i] != missing_code;
                rbuf[ri] = lbuf[li] = src[i];
                ri += right, li += 1 - right;
                rv += right & valid, lv += (1 - right) & valid;
            }
        }
        if (!sorted_block || sorted_left) {
            data->write_block(left, b, lbuf, nl);
            if (b < wvc - 1) data->set_num_valid(left, b, lv);
        }
        if (!sorted_block || sorted_right) {
            data->write_block(right, b, rbuf, nr);
            if (b < wvc - 1) data->set_num_valid(right, b, rv);
        }
    }
    if (split_more) {
        // The loop above sets no count for an ordered variable of a child without sorted blocks,
        // so the counts are made here.
        if (!sorted_left) data->count_valid_values(left);
        if (!sorted_right) data->count_valid_values(right);
    }
    // This has to come last, as the directions and every block copied above are read from the
    // node's data.
    data->free_node_data(node);
}

// ---- pruning ------------------------------------------------------------------------------------

namespace {

// Risk and leaf count of the current subtree below n; min_alpha gets the weakest link.
std::pair<double, int> subtree_risk(GxDTreeNode* n, double& min_alpha) {
    // A node that was already cut counts as one leaf. For the rest, alpha is the risk saved per
    // extra leaf: a node risk of 10 over three leaves with total risk 6 gives (10 - 6) / (3 - 1) =
    // 2. An unpruned inner node has at least two leaves, so the divisor is never 0.
    if (!n->left || n->Tn != INT_MAX) return {n->node_risk, 1};
    auto l = subtree_risk(n->left, min_alpha), r = subtree_risk(n->right, min_alpha);
    n->tree_risk = l.first + r.first;
    n->complexity = l.second + r.second;
    n->alpha = (n->node_risk - n->tree_risk) / (n->complexity - 1);
    min_alpha = std::min(min_alpha, n->alpha);
    return {n->tree_risk, n->complexity};
}

// Marks the topmost nodes whose alpha is within the limit and does not go below them, since their
// descendants are no longer part of the subtree.
void cut_weakest(GxDTreeNode* n, double limit, int step) {
    if (!n->left || n->Tn != INT_MAX) return;
    if (n->alpha <= limit) {
        n->Tn = step;
        return;
    }
    cut_weakest(n->left, limit, step);
    cut_weakest(n->right, limit, step);
}

// Weakest-link pruning: node->Tn = the step k in which the node becomes a leaf; alphas[k]
// is the complexity from which subtree k is optimal.
std::vector<double> prune_sequence(GxDTreeNode* root) {
    std::vector<double> alphas{0.0};
    for (int step = 1; root->left && root->Tn == INT_MAX; step++) {
        double min_alpha = DBL_MAX;
        subtree_risk(root, min_alpha);
        // The small margin lets links that tie except for rounding fall in the same step. fabs
        // keeps the limit from dropping below min_alpha when that is negative, so each step cuts
        // at least one node and the loop ends.
        cut_weakest(root, min_alpha + std::fabs(min_alpha) * 1e-9 + 1e-300, step);
        // Taking the maximum keeps the sequence from falling, which the upper_bound search in
        // prune_cv requires.
        alphas.push_back(std::max(min_alpha, alphas.back()));
    }
    return alphas;
}

} // namespace

void GxDTree::prune_cv() {
    int folds = data->params.cv_folds, n = data->data_root->sample_count;
    std::vector<double> alphas = prune_sequence(root);
    int K = (int)alphas.size();
    std::vector<double> beta(K);
    // Each subtree is represented by the geometric mean of the ends of its complexity range:
    // alphas 0, 2, 8 give beta 0, 4 and DBL_MAX, the last standing for everything from 8 up.
    for (int k = 0; k < K; k++)
        beta[k] = k + 1 < K ? std::sqrt(alphas[k] * alphas[k + 1]) : DBL_MAX;

    std::vector<int> fold(n), cls(n), sid(n);
    std::vector<float> resp(n), x(data->var_count);
    std::copy_n(data->get_node_fold_labels(data->data_root, fold.data()), n, fold.data());
    std::copy_n(data->get_node_sample_ids(data->data_root, sid.data()), n, sid.data());
    if (data->is_classifier)
        std::copy_n(data->get_node_classes(data->data_root, cls.data()), n, cls.data());
    else
        std::copy_n(data->get_ord_responses(data->data_root, resp.data(), cls.data()), n,
                    resp.data());
    std::vector<std::vector<double>> err(K, std::vector<double>(folds, 0));
    GxMat* mask = make_row(n, GX_8UC1);
    GxDTree fold_tree;
    try {
        for (int j = 0; j < folds; j++) {
            // The mask selects every sample outside fold j for training; those inside are used
            // below to measure the error.
            for (int i = 0; i < n; i++) mask->data.ptr[i] = fold[i] != j;
            if (std::count(fold.begin(), fold.end(), j) == 0) continue;
            // The fold tree only borrows data from this tree. Its pointer has to be cleared on
            // every way out, or its destructor would delete data that is not shared.
            fold_tree.data = data;
            fold_tree.root = data->subsample_data(mask);
            fold_tree.try_split_node(fold_tree.root);
            std::vector<double> fa = prune_sequence(fold_tree.root);
            std::vector<int> m(K);
            // Step numbers of a fold's tree do not match those of the full tree, so they are
            // paired by complexity: m[k] is the last fold step whose alpha does not exceed
            // beta[k]. For fold alphas 0, 3, 5 and a beta of 4 this is step 1.
            for (int k = 0; k < K; k++)
                m[k] = std::max(
                    0, (int)(std::upper_bound(fa.begin(), fa.end(), beta[k]) - fa.begin()) - 1);
            std::vector<const GxDTreeNode*> path;
            for (int i = 0; i < n; i++) {
                if (fold[i] != j) continue;
                data->get_sample(sid[i], x.data());
                // the path down the fold's full tree, then the leaf of every subtree
                path.clear();
                // No node has a Tn of -1 or less, so the descent ignores pruning and ends in a
                // leaf of the full fold tree. Following the parents then gives the whole path,
                // leaf first and root last.
                fold_tree.pruned_tree_idx = -1;
                for (const GxDTreeNode* nd = fold_tree.predict_prepared(x.data()); nd;
                     nd = nd->parent)
                    path.push_back(nd);
                for (int k = 0; k < K; k++) {
                    const GxDTreeNode* leaf = path.front();
                    // The search runs from the root down, because the topmost node cut by step
                    // m[k] hides anything below it. If none was cut by then, the full tree's leaf
                    // stays.
                    for (size_t q = path.size(); q-- > 0;)
                        if (path[q]->Tn <= m[k]) {
                            leaf = path[q];
                            break;
                        }
                    double e;
                    // A misclassified sample costs the multiplier of its true class, the same
                    // weighting as in the node risks; regression uses the squared error.
                    if (data->is_classifier)
                        e = leaf->class_idx != cls[i] ? data->priors_mult->data.db[cls[i]] : 0;
                    else
                        e = (leaf->value - resp[i]) * (leaf->value - resp[i]);
                    err[k][j] += e;
                }
            }
            data->free_node(fold_tree.root);
            fold_tree.root = nullptr;
        }
    } catch (...) {
        // The nodes are freed while data is still reachable, and then the pointer is cleared so
        // that destroying fold_tree leaves data alone.
        if (fold_tree.root) data->free_node(fold_tree.root);
        fold_tree.root = nullptr;
        fold_tree.data = nullptr;
        release(mask);
        throw;
    }
    fold_tree.data = nullptr;
    release(mask);

    std::vector<double> total(K);
    for (int k = 0; k < K; k++) total[k] = std::accumulate(err[k].begin(), err[k].end(), 0.0);
    // min_element returns the first minimum, so on a tie the least pruned subtree is taken.
    int best = (int)(std::min_element(total.begin(), total.end()) - total.begin());
    if (data->params.use_1se_rule) {
        // standard error of the cross-validated risk from its per-fold parts
        double mean = total[best] / folds, var = 0;
        for (int j = 0; j < folds; j++) var += (err[best][j] - mean) * (err[best][j] - mean);
        // The total is a sum over folds, so its standard error is the root of folds times the
        // sample variance of the parts. Two folds with errors 3 and 5 have mean 4 and squared
        // deviations of 2, giving sqrt(2 * 2 / 1) = 2.
        double se = std::sqrt(folds * var / std::max(folds - 1, 1));
        // Going down from the last step finds the smallest tree whose error is within one standard
        // error: with a best total of 8 and an error of 2, the highest k with a total up to 10.
        for (int k = K - 1; k > best; k--)
            if (total[k] <= total[best] + se) {
                best = k;
                break;
            }
    }
    pruned_tree_idx = best;
}

// Turns every node that is a leaf under pruned_tree_idx into a real one by freeing its children
// and its whole split list, surrogates included. Predictions at that index stay the same, but a
// less pruned subtree can no longer be chosen.
void GxDTree::free_prune_data(bool cut_tree) {
    if (!cut_tree) return;
    std::vector<GxDTreeNode*> stack{root};
    while (!stack.empty()) {
        GxDTreeNode* n = stack.back();
        stack.pop_back();
        if (!n->left) continue;
        if (n->Tn <= pruned_tree_idx) {
            data->free_node(n->left);
            data->free_node(n->right);
            n->left = n->right = nullptr;
            for (GxDTreeSplit* s = n->split; s;) {
                // The link is read before the split is freed, as it is part of the freed split.
                GxDTreeSplit* next = s->next;
                data->split_heap.free(s);
                s = next;
            }
            n->split = nullptr;
        } else {
            stack.push_back(n->left);
            stack.push_back(n->right);
        }
    }
}

// Sums the primary splits' gains per variable over the inner nodes of the pruned tree and scales
// them to a total of 1: gains of 3 and 1 on two variables become 0.75 and 0.25. Surrogates are
// left out, and without any gain the scaling is skipped.
void GxDTree::calc_var_importance() {
    release(var_importance);
    var_importance = make_row(data->var_count, GX_64FC1);
    double* imp = var_importance->data.db;
    std::vector<const GxDTreeNode*> stack{root};
    while (!stack.empty()) {
        const GxDTreeNode* n = stack.back();
        stack.pop_back();
        if (!n || !n->left || n->Tn <= pruned_tree_idx) continue;
        imp[n->split->var_idx] += n->split->quality;
        stack.push_back(n->left);
        stack.push_back(n->right);
    }
    double sum = std::accumulate(imp, imp + data->var_count, 0.0);
    if (sum > 0)
        for (int i = 0; i < data->var_count; i++) imp[i] /= sum;
}

const GxMat* GxDTree::get_var_importance() {
    // computed on demand: ensembles of many trees over many variables never hold it
    if (!var_importance && root) calc_var_importance();
    return var_importance;
}

// ---- prediction
// -------------------------------------------------------------------------------------

GxDTreeNode* GxDTree::predict_prepared(const float* x) const {
    if (!root) GX_Error(GX_ERR_GENERAL, "The tree has not been trained yet");
    GxDTreeNode* node = root;
    const int* vt = data->var_type->data.i;
    // A node acts as a leaf once its Tn is at or below pruned_tree_idx, so the index selects a
    // subtree without changing any node.
    while (node->left && node->Tn > pruned_tree_idx) {
        int d = 0;
        // The first split that can place the sample decides, the primary before its surrogates; if
        // none can, the sign of maxlr picks the side.
        for (const GxDTreeSplit* s = node->split; s && !d; s = s->next)
            d = split_dir(s, x[s->var_idx], vt[s->var_idx] >= 0, data->max_c_count);
        if (!d) d = node->maxlr > 0 ? 1 : -1;
        node = d < 0 ? node->left : node->right;
    }
    return node;
}

// Converts the sample into one float per variable, the form predict_prepared expects, and returns
// the reached node itself. The node belongs to the tree and goes away with it.
GxDTreeNode* GxDTree::predict(const GxMat* sample, const GxMat* missing, bool preprocessed) const {
    if (!root || !data) GX_Error(GX_ERR_GENERAL, "The tree has not been trained yet");
    std::vector<float> x(data->var_count);
    data->prepare_sample(sample, missing, x.data(), preprocessed);
    return predict_prepared(x.data());
}

float GxDTree::calc_error(GxMLData* mld, int type, std::vector<float>* resp) {
    return part_error(mld, type, resp, [this](const GxMat* row, const GxMat* miss) {
        return (float)predict(row, miss)->value;
    });
}
