// Random and extremely randomised tree forests: growing, voting, variable importance and the
// model files.
#include "lrn/rtrees.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <numeric>

#include "lrn/mldata.h"
#include "lrn_util.hpp"
#include "model_io.hpp"

using namespace gx::lrn;

// By default up to 50 trees are grown, fewer if the out-of-bag error falls to 0.1. An nactive_vars
// of 0 lets train derive the number from the variable count.
GxRTParams::GxRTParams() : calc_var_importance(false), nactive_vars(0) {
    max_depth = 5;
    min_sample_count = 10;
    regression_accuracy = 0;
    use_surrogates = false;
    max_categories = 10;
    priors = nullptr;
    cv_folds = 0;
    use_1se_rule = false;
    truncate_pruned_tree = false;
    term_crit = GxTermCriteria(GX_TERMCRIT_ITER | GX_TERMCRIT_EPS, 50, 0.1);
}

// The fixed 0, false, false turn off cross-validation folds and the pruning options, matching what
// GxRTrees::train enforces.
GxRTParams::GxRTParams(int max_depth_, int min_sample_count_, float regression_accuracy_,
                       bool use_surrogates_, int max_categories_, const float* priors_,
                       bool calc_var_importance_, int nactive_vars_, int max_trees,
                       float forest_accuracy, int termcrit_type)
    : GxDTreeParams(max_depth_, min_sample_count_, regression_accuracy_, use_surrogates_,
                    max_categories_, 0, false, false, priors_),
      calc_var_importance(calc_var_importance_), nactive_vars(nactive_vars_),
      term_crit(termcrit_type, max_trees, forest_accuracy) {}

// ---- trees of a forest -------------------------------------------------------------------------

GxForestTree::GxForestTree() : forest(nullptr) {}

GxForestTree::~GxForestTree() {
    clear();
}

// The forest has to be set before the base class trains, because find_best_split takes its
// generator and variable count from it while the tree grows.
bool GxForestTree::train(GxDTreeTrainData* train_data, const GxMat* subsample_idx, GxRTrees* f) {
    forest = f;
    return GxDTree::train(train_data, subsample_idx);
}

void GxForestTree::read(GxFileStorage* fs, GxFileNode* node, GxRTrees* f, GxDTreeTrainData* d) {
    forest = f;
    GxDTree::read(fs, node, d);
}

// Redraws the active variables for this node and then leaves the search to the base class;
// split_var_allowed reports the drawn set.
GxDTreeSplit* GxForestTree::find_best_split(GxDTreeNode* n) {
    // a partial shuffle draws nactive distinct variables
    int count = data->var_count, k = std::min(forest->get_active_var_count(), count);
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    active.assign(count, 0);
    gx::RNG& rng = *forest->get_rng();
    for (int i = 0; i < k; i++) {
        // Step i picks from the positions not yet fixed. With 4 variables, step 1 adds an offset
        // of 0 to 2 and so swaps with one of the positions 1 to 3; position 0 keeps its earlier
        // draw, hence no variable comes up twice.
        std::swap(order[i], order[i + rng((unsigned)(count - i))]);
        active[order[i]] = 1;
    }
    return GxDTree::find_best_split(n);
}

// Before the first draw active is empty and no variable is barred.
bool GxForestTree::split_var_allowed(int vi) const {
    return active.empty() || active[vi];
}

// A null generator marks the ordinary threshold search. Otherwise the trees draw from the forest's
// single generator, so the order in which nodes are processed affects the result.
gx::RNG* GxForestTree::random_split_rng() {
    return forest->extremely_randomized() ? forest->get_rng() : nullptr;
}

// ---- the forest
// ----------------------------------------------------------------------------------

GxRTrees::GxRTrees() : data(nullptr), var_importance(nullptr), oob_error(-1), nactive_vars(0) {
    default_model_name = "my_random_trees";
}

GxRTrees::~GxRTrees() {
    clear();
}

GxERTrees::GxERTrees() {
    default_model_name = "my_extremely_randomized_trees";
}

// The trees go first because they work on the shared data, which has to outlive them. The params
// are left as they are.
void GxRTrees::clear() {
    for (GxForestTree* t : trees) delete t;
    trees.clear();
    delete data;
    data = nullptr;
    release(var_importance);
    oob_error = -1;
    nactive_vars = 0;
}

// The forest keeps ownership: the pointer dies with the next clear, train or read.
GxForestTree* GxRTrees::get_tree(int i) const {
    if (i < 0 || i >= (int)trees.size()) GX_Error(GX_ERR_OUT_OF_RANGE, "no such tree");
    return trees[i];
}

// Returns false for unusable parameters and throws on errors met while growing. The old forest is
// already gone in either case, as clear comes first.
bool GxRTrees::train(const GxMat* train_data, int tflag, const GxMat* responses,
                     const GxMat* var_idx, const GxMat* sample_idx, const GxMat* var_type,
                     const GxMat* missing_mask, GxRTParams p) {
    clear();
    if (p.max_depth < 1 || p.min_sample_count < 1 || p.nactive_vars < 0) return false;
    bool by_count = (p.term_crit.type & GX_TERMCRIT_ITER) != 0;
    // With the iteration flag at least one tree must be asked for; without it the error criterion
    // has to be set, or nothing would define the end.
    if (by_count ? p.term_crit.max_iter < 1 : !(p.term_crit.type & GX_TERMCRIT_EPS)) return false;
    params = p;
    // Pruning is switched off before the training data is built, since the data takes its own
    // parameters from this copy.
    params.cv_folds = 0;
    params.use_1se_rule = params.truncate_pruned_tree = false;
    // A throw from this constructor leaves data null, so it can stay outside the try block.
    data = new GxDTreeTrainData(train_data, tflag, responses, var_idx, sample_idx, var_type,
                                missing_mask, params, true, true);
    int vars = data->var_count;
    // A requested number is capped at the variable count. Otherwise the rounded square root is
    // used: 10 variables give 3, and there is at least 1.
    nactive_vars = params.nactive_vars > 0 ? std::min(params.nactive_vars, vars)
                                           : std::max(1, (int)std::lround(std::sqrt(vars)));
    try {
        // This sets flags on the shared data that the trees rely on, so it has to precede
        // grow_forest.
        choose_split_search();
        return grow_forest();
    } catch (...) {
        clear();
        throw;
    }
}

// Picks how nodes find thresholds by setting the size below which a node sorts its own columns.
// INT_MAX makes every node do so when needed, which is chosen where large nodes can work from
// counts instead.
void GxRTrees::choose_split_search() {
    // a node tries few variables: below this size sorting those beats partitioning all
    data->sort_on_demand_below = 256;
    const int m = data->get_num_classes();
    const double* pm = m > 0 ? data->priors_mult->data.db : nullptr;
    // every sample weighs 1: the thresholds come from counts, no node needs sorted columns
    // unless some variable would be sorted at large nodes (surrogates sort them all)
    if (m == 0 || !std::all_of(pm, pm + m, [](double x) { return x == 1.0; })) return;
    data->count_ord_splits = true;
    if (extremely_randomized()) {
        if (!params.use_surrogates) data->sort_on_demand_below = INT_MAX;
        return;
    }
    // variables of few distinct values against the samples are counted by value
    data->rank_ord_values((int)std::min<long long>(4096, 4LL * data->sample_count / m));
    bool all_ranked = !params.use_surrogates;
    // One variable with a negative type and no value ranks is enough to keep the limit of 256.
    for (int vi = 0; vi < data->var_count && all_ranked; vi++)
        all_ranked = data->get_var_type(vi) >= 0 || data->value_ranks(vi);
    if (all_ranked) data->sort_on_demand_below = INT_MAX;
}

// Only unpacks the data set; the main train overload does the checking and the growing.
bool GxRTrees::train(GxMLData* mld, GxRTParams p) {
    return train_on_data_set(mld, [&](const GxMat* values, const GxMat* responses,
                                      const GxMat* var_idx, const GxMat* train_idx,
                                      const GxMat* var_type, const GxMat* missing) {
        return train(values, GX_ROW_SAMPLE, responses, var_idx, train_idx, var_type, missing, p);
    });
}

// Adds trees one by one to the shared data. In a bootstrap forest the samples a tree did not see
// are run through it, and their votes pile up over the trees, so the out-of-bag error after each
// tree judges the whole forest so far.
bool GxRTrees::grow_forest() {
    const int n = data->sample_count, m = data->get_num_classes();
    const bool bootstrap = !extremely_randomized();
    // Without an iteration limit the error criterion may stop the growth, and 1000 trees are the
    // ceiling.
    const int max_trees =
        (params.term_crit.type & GX_TERMCRIT_ITER) ? params.term_crit.max_iter : 1000;
    // An extremely randomised forest grows the full max_trees, for it has no unseen samples to
    // measure an error on.
    const bool stop_by_error = bootstrap && (params.term_crit.type & GX_TERMCRIT_EPS);
    // out-of-bag votes per sample and class (classes) or sum and count (regression)
    std::vector<double> votes((size_t)n * std::max(m, 2), 0.0);
    std::vector<int> drawn(n);
    std::vector<float> x(data->var_count);
    GxMat* subsample = bootstrap ? make_row(n, GX_32SC1) : nullptr;
    for (int t = 0; t < max_trees; t++) {
        std::fill(drawn.begin(), drawn.end(), 0);
        // Draws n samples with replacement and counts the draws of each. For n = 5, drawing 0, 2,
        // 2, 4, 0 gives the counts 2, 0, 2, 0, 1, so samples 1 and 3 are out of bag for this tree.
        if (bootstrap)
            for (int i = 0; i < n; i++) drawn[subsample->data.i[i] = (int)rng((unsigned)n)]++;
        GxForestTree* tree = new GxForestTree;
        // The tree joins the list before it trains, so that clear frees it if training throws.
        trees.push_back(tree);
        if (!tree->train(data, subsample, this)) {
            release(subsample);
            return false;
        }
        // Each tree saw every sample here, so no vote would be independent and oob_error stays at
        // -1.
        if (!bootstrap) continue;
        int judged = 0;
        double err = 0;
        // Samples drawn this time get no new vote but are still judged by the votes of earlier
        // trees.
        for (int i = 0; i < n; i++) {
            double* v = &votes[(size_t)i * std::max(m, 2)];
            if (!drawn[i]) {
                data->get_sample(i, x.data());
                const GxDTreeNode* leaf = tree->predict_prepared(x.data());
                if (m > 0)
                    v[leaf->class_idx] += 1;
                else
                    v[0] += leaf->value, v[1] += 1;
            }
            double total = m > 0 ? std::accumulate(v, v + m, 0.0) : v[1];
            // A sample drawn for every tree so far has no votes; skipping it also avoids a
            // division by zero in regression.
            if (total == 0) continue;
            judged++;
            double r = vector_at(data->responses, i);
            if (m > 0) {
                // An equal number of votes goes to the lower class index.
                int best = (int)(std::max_element(v, v + m) - v);
                // The class labels follow those of the categorical variables in cat_map. If they
                // start at 5, class index 2 is the label at position 7.
                int label =
                    data->cat_map->data.i[data->cat_ofs->data.i[data->cat_var_count] + best];
                err += label != (int)lrint(r);
            } else {
                double d = v[0] / v[1] - r;
                err += d * d;
            }
        }
        // This is the share of wrong labels for classes and the mean squared error for regression.
        oob_error = judged ? err / judged : -1;
        // The test of judged matters: an error of -1 for want of judged samples would otherwise
        // pass as a very good one and end the growth.
        if (stop_by_error && judged && oob_error <= params.term_crit.epsilon) break;
    }
    release(subsample);
    if (params.calc_var_importance) compute_var_importance();
    return true;
}

// Adds up the importances of the trees and scales them to a total of 1, so sums of 3 and 1 become
// 0.75 and 0.25.
void GxRTrees::compute_var_importance() {
    release(var_importance);
    var_importance = make_row(data->var_count, GX_64FC1);
    double* imp = var_importance->data.db;
    for (GxForestTree* t : trees) {
        const GxMat* ti = t->get_var_importance();
        for (int i = 0; i < data->var_count; i++) imp[i] += ti->data.db[i];
    }
    double sum = std::accumulate(imp, imp + data->var_count, 0.0);
    // If no tree found a useful split the total is 0, and the zeros stay instead of being divided.
    if (sum > 0)
        for (int i = 0; i < data->var_count; i++) imp[i] /= sum;
}

// The sample is prepared once and passed to each tree in that form. Regression returns the mean of
// the leaf values, classification the label with the most votes.
float GxRTrees::predict(const GxMat* sample, const GxMat* missing) const {
    if (trees.empty() || !data) GX_Error(GX_ERR_GENERAL, "The forest has not been trained yet");
    std::vector<float> x(data->var_count);
    data->prepare_sample(sample, missing, x.data());
    int m = data->get_num_classes();
    if (m == 0) {
        double sum = 0;
        for (const GxForestTree* t : trees) sum += t->predict_prepared(x.data())->value;
        return (float)(sum / trees.size());
    }
    std::vector<int> votes(m, 0);
    for (const GxForestTree* t : trees) votes[t->predict_prepared(x.data())->class_idx]++;
    // Ties fall to the lower class index, as in the out-of-bag estimate.
    int best = (int)(std::max_element(votes.begin(), votes.end()) - votes.begin());
    return (float)data->cat_map->data.i[data->cat_ofs->data.i[data->cat_var_count] + best];
}

float GxRTrees::calc_error(GxMLData* mld, int type, std::vector<float>* resp) {
    return part_error(mld, type, resp,
                      [this](const GxMat* row, const GxMat* miss) { return predict(row, miss); });
}

// ---- model files
// ---------------------------------------------------------------------------------

void GxRTrees::write(GxFileStorage* fs, const char* name) const {
    // What the trees share is written once by write_params at the forest level; each tree then
    // adds its own map, nameless because it is an element of a sequence.
    if (trees.empty() || !data) GX_Error(GX_ERR_GENERAL, "The forest has not been trained yet");
    gxStartWriteStruct(fs, name, GX_NODE_MAP);
    gxWriteInt(fs, "nclasses", data->get_num_classes());
    gxWriteInt(fs, "nactive_vars", nactive_vars);
    gxWriteReal(fs, "oob_error", oob_error);
    gxWriteInt(fs, "calc_var_importance", params.calc_var_importance ? 1 : 0);
    gxWriteInt(fs, "max_trees", params.term_crit.max_iter);
    gxWriteReal(fs, "forest_accuracy", params.term_crit.epsilon);
    gxWriteInt(fs, "termcrit_type", params.term_crit.type);
    // The importances exist only if they were computed, so read treats this field as optional.
    if (var_importance) write_reals(fs, "var_importance", var_importance->data.db, data->var_count);
    data->write_params(fs);
    gxStartWriteStruct(fs, "trees", GX_NODE_SEQ);
    for (const GxForestTree* t : trees) {
        gxStartWriteStruct(fs, nullptr, GX_NODE_MAP);
        t->write(fs);
        gxEndWriteStruct(fs);
    }
    gxEndWriteStruct(fs);
    gxEndWriteStruct(fs);
}

// Rebuilds the forest from the shared part outwards, and a failure at any point leaves it empty.
void GxRTrees::read(GxFileStorage* fs, GxFileNode* node) {
    clear();
    try {
        data = new GxDTreeTrainData;
        // This must come first, as the checks below compare with the class and variable counts it
        // restores.
        data->read_params(fs, node);
        data->shared = true;
        if (read_int(fs, node, "nclasses", 0, INT_MAX) != data->get_num_classes())
            GX_Error(GX_ERR_PARSE_ERROR, "model file: nclasses does not match the class map");
        // Copies just the tree part of the parameters; the forest's own fields are filled in one
        // at a time below.
        static_cast<GxDTreeParams&>(params) = data->params;
        nactive_vars = read_int(fs, node, "nactive_vars", 1, data->var_count);
        // The stored number is the resolved one, so an original request of 0 comes back as the
        // count actually used.
        params.nactive_vars = nactive_vars;
        oob_error = read_real(fs, node, "oob_error");
        params.calc_var_importance = read_int(fs, node, "calc_var_importance", 0, 1) != 0;
        // Zero is accepted because a forest stopped by error alone may have been trained with no
        // tree limit set.
        params.term_crit.max_iter = read_int(fs, node, "max_trees", 0, INT_MAX);
        params.term_crit.epsilon = read_real(fs, node, "forest_accuracy");
        params.term_crit.type = read_int(fs, node, "termcrit_type", 1, 3);
        if (gxGetFileNodeByName(fs, node, "var_importance")) {
            // The length must equal the variable count, or the copy would not fit the row made for
            // it.
            std::vector<double> imp = read_reals(fs, node, "var_importance", data->var_count);
            var_importance = make_row(data->var_count, GX_64FC1);
            std::copy(imp.begin(), imp.end(), var_importance->data.db);
        }
        GxFileNode* seq = read_struct(fs, node, "trees", GX_NODE_SEQ);
        int count = gxGetFileNodeCount(seq);
        if (count < 1) GX_Error(GX_ERR_PARSE_ERROR, "model file: a forest without trees");
        for (int i = 0; i < count; i++) {
            GxFileNode* tm = gxGetFileNode(seq, i);
            if (!GX_NODE_IS_MAP(tm->tag))
                GX_Error(GX_ERR_PARSE_ERROR, "model file: a tree is not a map");
            GxForestTree* t = new GxForestTree;
            // Listed before it is read, so a tree that fails halfway is freed by clear.
            trees.push_back(t);
            t->read(fs, tm, this, data);
        }
    } catch (...) {
        clear();
        throw;
    }
}
