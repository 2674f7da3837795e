// Boosting: weak trees over shared training data, the four weight updates and trimming.
#include "lrn/boost.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

#include "gycore/datastruct.h"
#include "lrn/mldata.h"
#include "lrn_util.hpp"

using namespace gx::lrn;

// A depth of 1 makes each weak tree a single split. Cross-validation and pruning options are off,
// so trees are used as grown.
GxBoostParams::GxBoostParams()
    : boost_type(GxBoost::REAL), weak_count(100), split_criteria(GxBoost::DEFAULT),
      weight_trim_rate(0.95) {
    max_depth = 1;
    min_sample_count = 10;
    max_categories = 10;
    cv_folds = 0;
    use_surrogates = false;
    use_1se_rule = false;
    truncate_pruned_tree = false;
    regression_accuracy = 0;
    priors = nullptr;
}

GxBoostParams::GxBoostParams(int boost_type_, int weak_count_, double weight_trim_rate_,
                             int max_depth_, bool use_surrogates_, const float* priors_)
    : GxBoostParams() {
    boost_type = boost_type_;
    weak_count = weak_count_;
    weight_trim_rate = weight_trim_rate_;
    max_depth = max_depth_;
    use_surrogates = use_surrogates_;
    priors = priors_;
}

// ---- weak trees -------------------------------------------------------------------------------

GxBoostTree::GxBoostTree() : ensemble(nullptr) {}

GxBoostTree::~GxBoostTree() {
    clear();
}

// The ensemble must be set before the base class starts, because the overrides below read weights
// and parameters through it while the tree grows.
bool GxBoostTree::train(GxDTreeTrainData* train_data, const GxMat* subsample_idx, GxBoost* ens) {
    ensemble = ens;
    return GxDTree::train(train_data, subsample_idx);
}

// The fold labels of the shared data serve as sample numbers here: f[i] is the position of the
// node's i-th sample in the ensemble's arrays. This is how a node that holds a subset finds its
// own weights.
void GxBoostTree::get_node_weights(GxDTreeNode* n, const int* classes, double* w) {
    std::vector<int> fold(n->sample_count);
    const int* f = data->get_node_fold_labels(n, fold.data());
    const double* weights = ensemble->get_weights()->data.db;
    double* sub = ensemble->get_subtree_weights()->data.db;
    for (int i = 0; i < n->sample_count; i++) sub[i] = w[i] = weights[f[i]];
    (void)classes;
}

// The base class runs first, since DISCRETE needs the class_idx it leaves. LOGIT and GENTLE keep
// the base value, because their trees are fitted to numeric responses.
void GxBoostTree::calc_node_value(GxDTreeNode* n) {
    GxDTree::calc_node_value(n);
    int type = ensemble->get_params().boost_type;
    if (type == GxBoost::DISCRETE) {
        n->value = n->class_idx == 1 ? 1.0 : -1.0;
    } else if (type == GxBoost::REAL) {
        std::vector<int> buf(n->sample_count);
        const int* cls = data->get_node_classes(n, buf.data());
        double w[2] = {0, 0};
        for (int i = 0; i < n->sample_count; i++) w[cls[i]] += node_w[i];
        // smoothed log-odds: weights sum to 1, so 1 / n keeps a pure leaf's value bounded
        double eps = 1.0 / data->sample_count;
        // With 100 samples eps is 0.01. A leaf with weights 0.1 and 0.3 gets 0.5 * log(0.31 /
        // 0.11), about 0.52; without eps a leaf holding one class would give an infinite value.
        n->value = 0.5 * std::log((w[1] + eps) / (w[0] + eps));
    }
}

// Records the response of the samples that reached this leaf, which saves a prediction pass over
// them later. Samples trimmed from the tree's training set get no entry here, and reweight_samples
// fills those in.
void GxBoostTree::on_leaf(GxDTreeNode* n) {
    std::vector<int> fold(n->sample_count);
    const int* f = data->get_node_fold_labels(n, fold.data());
    double* eval = ensemble->get_weak_response()->data.db;
    for (int i = 0; i < n->sample_count; i++) eval[f[i]] = n->value;
}

bool GxBoostTree::use_misclass_criterion() const {
    return ensemble->get_params().split_criteria == GxBoost::MISCLASS;
}

// Multiplies inner nodes as well as leaves, so a value read at any depth is on the same scale. An
// explicit stack replaces recursion, and null children or a null root are skipped.
void GxBoostTree::scale(double s) {
    std::vector<GxDTreeNode*> stack{root};
    while (!stack.empty()) {
        GxDTreeNode* n = stack.back();
        stack.pop_back();
        if (!n) continue;
        n->value *= s;
        stack.push_back(n->left);
        stack.push_back(n->right);
    }
}

// ---- the ensemble -------------------------------------------------------------------------------

GxBoost::GxBoost()
    : data(nullptr), weak(nullptr), storage(nullptr), orig_response(nullptr), sum_response(nullptr),
      weak_eval(nullptr), subsample_mask(nullptr), weights(nullptr), subtree_weights(nullptr),
      have_subsample(false) {
    default_model_name = "my_boost_tree";
}

GxBoost::~GxBoost() {
    clear();
}

// The trees are separate heap objects and the sequence holds just pointers to them, so they are
// deleted while the storage that backs the sequence still exists. The sequence header lives in
// that storage too and needs no release of its own.
void GxBoost::clear() {
    if (weak) {
        for (int i = 0; i < weak->total; i++) delete *(GxBoostTree**)gxGetSeqElem(weak, i);
        weak = nullptr;
    }
    gxReleaseMemStorage(&storage);
    delete data;
    data = nullptr;
    for (GxMat** m :
         {&orig_response, &sum_response, &weak_eval, &subsample_mask, &weights, &subtree_weights})
        gxReleaseMat(m);
    have_subsample = false;
}

bool GxBoost::set_params(const GxBoostParams& p) {
    if (p.boost_type < DISCRETE || p.boost_type > GENTLE) return false;
    if (p.split_criteria != DEFAULT && p.split_criteria != GINI && p.split_criteria != MISCLASS &&
        p.split_criteria != SQERR)
        return false;
    // The negated comparison also refuses a NaN trim rate. params is assigned only after the last
    // check, so a refused set leaves the old one in place.
    if (p.weak_count <= 0 || p.max_depth <= 0 || !(p.weight_trim_rate >= 0) ||
        p.weight_trim_rate > 1)
        return false;
    params = p;
    params.cv_folds = 0;
    return true;
}

bool GxBoost::train(const GxMat* train_data, int tflag, const GxMat* responses,
                    const GxMat* var_idx, const GxMat* sample_idx, const GxMat* var_type,
                    const GxMat* missing_mask, GxBoostParams p, bool update) {
    // An update adds trees to the existing ensemble and goes on with its sample weights and mask;
    // the matrices passed in are not looked at. Otherwise the old ensemble is gone even when the
    // new parameters are refused.
    if (update && data && data->buf) {
        if (!set_params(p)) return false;
    } else {
        clear();
        if (!set_params(p)) return false;
        data = new GxDTreeTrainData(train_data, tflag, responses, var_idx, sample_idx, var_type,
                                    missing_mask, params, true, true);
        if (!data->is_classifier) GX_Error(GX_ERR_BAD_ARG, "boosting needs a categorical response");
        if (data->get_num_classes() != 2)
            GX_Error(GX_ERR_BAD_ARG, "boosting supports two-class problems only");
        storage = gxCreateMemStorage(0);
        weak = gxCreateSeq(0, sizeof(GxSeq), sizeof(GxBoostTree*), storage);
        reweight_samples(nullptr);
    }
    // LOGIT and GENTLE fit regression trees to responses_copy, so the shared data poses as a
    // regression problem while they grow. The flag is put back after the loop and in the handler,
    // because the response is in truth categorical.
    data->is_classifier = params.boost_type == DISCRETE || params.boost_type == REAL;
    for (int i = 0; i < params.weak_count; i++) {
        GxBoostTree* tree = new GxBoostTree;
        bool ok;
        try {
            ok = tree->train(data, subsample_mask, this);
        } catch (...) {
            delete tree;
            data->is_classifier = true;
            throw;
        }
        if (!ok) {
            delete tree;
            break;
        }
        gxSeqPush(weak, &tree);
        // The order matters: reweight_samples needs the mask this tree was trained with to know
        // which responses are absent, and trim_weights then overwrites it with the mask for the
        // next tree.
        reweight_samples(tree);
        trim_weights();
    }
    data->is_classifier = true;
    return true;
}

bool GxBoost::train(GxMLData* mld, GxBoostParams p, bool update) {
    return train_on_data_set(mld, [&](const GxMat* values, const GxMat* responses,
                                      const GxMat* var_idx, const GxMat* train_idx,
                                      const GxMat* var_type, const GxMat* missing) {
        return train(values, GX_ROW_SAMPLE, responses, var_idx, train_idx, var_type, missing, p,
                     update);
    });
}

// Called with null it sets up the arrays for a new ensemble; called with a tree it turns that
// tree's responses into the weights for the next one.
void GxBoost::reweight_samples(GxBoostTree* tree) {
    int n = data->sample_count;
    double* w;
    if (!tree) {
        std::vector<int> buf(n);
        const int* cls = data->get_node_classes(data->data_root, buf.data());
        for (GxMat** m : {&orig_response, &sum_response, &weak_eval, &subsample_mask, &weights,
                          &subtree_weights})
            gxReleaseMat(m);
        orig_response = make_row(n, GX_32SC1);
        weak_eval = make_row(n, GX_64FC1);
        subsample_mask = make_row(n, GX_8UC1);
        weights = make_row(n, GX_64FC1);
        subtree_weights = make_row(n + 2, GX_64FC1);
        w = weights->data.db;
        const double* pm = data->priors_mult->data.db;
        double sum = 0;
        for (int i = 0; i < n; i++) {
            // Classes 0 and 1 become -1 and +1, so the product of label and response is positive
            // exactly when they agree in sign.
            orig_response->data.i[i] = 2 * cls[i] - 1;
            subsample_mask->data.ptr[i] = 1;
            sum += w[i] = pm[cls[i]];
        }
        for (int i = 0; i < n; i++) w[i] /= sum;
        have_subsample = false;
        if (params.boost_type == LOGIT || params.boost_type == GENTLE) {
            data->do_responses_copy();
            float* z = data->responses_copy->data.fl;
            // For LOGIT these are the working responses at probability 0.5, where 1 / p = 2.
            // GENTLE fits the labels themselves, and its targets stay the same from tree to tree.
            for (int i = 0; i < n; i++)
                z[i] = (float)(orig_response->data.i[i] * (params.boost_type == LOGIT ? 2 : 1));
            if (params.boost_type == LOGIT) sum_response = make_row(n, GX_64FC1);
        }
        return;
    }
    double* f = weak_eval->data.db;
    const int* y = orig_response->data.i;
    w = weights->data.db;
    // on_leaf covered only the samples the tree was trained on. The trimmed ones are predicted
    // here, so their weights are updated too and they can return to a later training set.
    if (have_subsample) {
        std::vector<float> x(data->var_count);
        for (int i = 0; i < n; i++)
            if (!subsample_mask->data.ptr[i]) {
                data->get_sample(i, x.data());
                f[i] = tree->predict_prepared(x.data())->value;
            }
    }
    switch (params.boost_type) {
    case DISCRETE: {
        double err = 0, total = 0;
        for (int i = 0; i < n; i++) {
            total += w[i];
            if (f[i] != y[i]) err += w[i];
        }
        if (total > 0) err /= total;
        // For err = 0.2, c = log(4) and missed samples are multiplied by 4. Their total goes from
        // 0.2 to 0.8, equal to the rest, so after normalising each group holds half. The clamp
        // keeps c finite, at most about 11.5, for a tree without mistakes.
        double e = std::min(std::max(err, 1e-5), 1 - 1e-5), c = std::log((1 - e) / e);
        double scale = std::exp(c);
        for (int i = 0; i < n; i++)
            if (f[i] != y[i]) w[i] *= scale;
        // Must come after the comparisons above, which need responses of exactly -1 or 1. The vote
        // weight is stored in the tree itself, so predict can simply add values.
        tree->scale(c);
        break;
    }
    case REAL:
    case GENTLE:
        for (int i = 0; i < n; i++) w[i] *= std::exp(-y[i] * f[i]);
        break;
    case LOGIT: {
        double* F = sum_response->data.db;
        float* z = data->responses_copy->data.fl;
        for (int i = 0; i < n; i++) {
            // F is the running sum of half responses and p the probability of class 1 it implies.
            // The weights are computed afresh from p, not multiplied. At F = 0, p is 0.5 and the
            // weight 0.25; the floor stops confident samples from reaching zero.
            F[i] += 0.5 * f[i];
            double p = 1 / (1 + std::exp(-2 * F[i]));
            w[i] = std::max(p * (1 - p), (double)FLT_EPSILON);
            // The response grows without limit as the model gets a sample more wrong: p = 0.05 for
            // a positive one gives 20, cut to 10. The cap also handles a p that has rounded to 0
            // or 1.
            z[i] = (float)(y[i] > 0 ? std::min(1 / p, 10.0) : -std::min(1 / (1 - p), 10.0));
        }
        break;
    }
    }
    // Brings the weights back to a sum of 1, which the smoothing in calc_node_value counts on. A
    // vanishing sum is left alone to avoid dividing by almost zero.
    double sum = std::accumulate(w, w + n, 0.0);
    if (sum > FLT_EPSILON)
        for (int i = 0; i < n; i++) w[i] /= sum;
}

void GxBoost::trim_weights() {
    int n = data->sample_count;
    const double* w = weights->data.db;
    uchar* mask = subsample_mask->data.ptr;
    double rate = params.weight_trim_rate;
    // A rate of 0 or 1 turns trimming off, so the next tree sees the full set.
    if (rate <= 0 || rate >= 1) {
        std::fill(mask, mask + n, 1);
        have_subsample = false;
        return;
    }
    std::vector<double> sorted(w, w + n);
    std::sort(sorted.begin(), sorted.end(), std::greater<double>());
    double total = std::accumulate(sorted.begin(), sorted.end(), 0.0), acc = 0, threshold = 0;
    // Takes the heaviest samples until they hold the wanted share. With rate 0.95 and weights 0.5,
    // 0.3, 0.17 and 0.03 the sum reaches 0.97 at the third, so the threshold is 0.17 and the last
    // sample is dropped. Samples tied with the threshold all stay.
    for (double v : sorted) {
        acc += v;
        threshold = v;
        if (acc >= rate * total) break;
    }
    int count = 0;
    for (int i = 0; i < n; i++) count += mask[i] = w[i] >= threshold;
    have_subsample = count < n;
}

// Adds up the responses of the trees in the slice, clipped to the ensemble. It needs the training
// data object as well as the trees, to prepare the sample and to turn the class index back into a
// label.
float GxBoost::predict(const GxMat* sample, const GxMat* missing, GxMat* weak_responses,
                       GxSlice slice, bool raw_mode, bool return_sum) const {
    if (!weak || !data || weak->total == 0)
        GX_Error(GX_ERR_GENERAL, "The boosted tree ensemble has not been trained yet");
    std::vector<float> x(data->var_count);
    data->prepare_sample(sample, missing, x.data(), raw_mode);
    int start = std::max(0, slice.start_index);
    int end = std::min(weak->total, slice.end_index);
    if (weak_responses &&
        (!GX_IS_MAT(weak_responses) || GX_MAT_TYPE(weak_responses->type) != GX_32FC1 ||
         vector_length(weak_responses, "weak_responses") < end - start))
        GX_Error(GX_ERR_BAD_ARG, "weak_responses must be a 32FC1 vector of one value per tree");
    double sum = 0;
    for (int i = start; i < end; i++) {
        double v = (*(GxBoostTree**)gxGetSeqElem(weak, i))->predict_prepared(x.data())->value;
        if (weak_responses) {
            // Entries count from the start of the slice, not from tree 0. A row vector is stepped
            // by element, a column vector by the matrix step, which may include padding.
            uchar* p = weak_responses->rows == 1
                           ? weak_responses->data.ptr + (size_t)(i - start) * sizeof(float)
                           : weak_responses->data.ptr + (size_t)(i - start) * weak_responses->step;
            *(float*)p = (float)v;
        }
        sum += v;
    }
    if (return_sum) return (float)sum;
    // The labels of the response follow those of the categorical variables in cat_map, hence the
    // offset at cat_var_count. A sum of exactly 0, including that of an empty slice, goes to the
    // second class.
    const int* labels = data->cat_map->data.i + data->cat_ofs->data.i[data->cat_var_count];
    return (float)labels[sum >= 0 ? 1 : 0];
}

float GxBoost::calc_error(GxMLData* mld, int type, std::vector<float>* resp) {
    return part_error(mld, type, resp,
                      [this](const GxMat* row, const GxMat* miss) { return predict(row, miss); });
}

// Keeps the trees from start up to but not including end and deletes the others; a slice that
// misses the ensemble leaves none. The kept pointers are collected first because the sequence is
// emptied and refilled, in the same order.
void GxBoost::prune(GxSlice slice) {
    if (!weak) return;
    int start = std::max(0, slice.start_index), end = std::min(weak->total, slice.end_index);
    std::vector<GxBoostTree*> keep;
    for (int i = 0; i < weak->total; i++) {
        GxBoostTree* t = *(GxBoostTree**)gxGetSeqElem(weak, i);
        if (i >= start && i < end)
            keep.push_back(t);
        else
            delete t;
    }
    gxClearSeq(weak);
    for (GxBoostTree* t : keep) gxSeqPush(weak, &t);
}
