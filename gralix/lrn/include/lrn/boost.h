// Boosted trees: Discrete, Real, LogitBoost and Gentle AdaBoost over two classes.
#pragma once

#include "lrn/dtree.h"

struct GxSeq;
struct GxMemStorage;
class GxBoost;

// Defaults: Real AdaBoost, 100 weak trees of depth 1 (stumps), weight trim rate 0.95,
// no surrogates, default split criterion, no priors; the tree part has min_sample_count 10,
// max_categories 10, no cross-validation, no 1-SE rule, no truncation.
struct GxBoostParams : public GxDTreeParams {
    int boost_type;
    int weak_count;
    int split_criteria;
    double weight_trim_rate;

    GxBoostParams();
    GxBoostParams(int boost_type, int weak_count, double weight_trim_rate, int max_depth,
                  bool use_surrogates, const float* priors);
};

class GxBoostTree : public GxDTree {
  public:
    GxBoostTree();
    ~GxBoostTree() override;
    using GxDTree::train;

    // Grows one weak tree on the ensemble's data; subsample_idx as for
    // GxDTreeTrainData::subsample_data. The fold labels name each sample's entry in the
    // ensemble's vectors: the weight of node position i is weights[fold_label[i]] (copied to
    // subtree_weights[i]), and every leaf writes its value to weak_eval[fold_label[i]] of its
    // samples. Node values: Discrete +-1 (the class), Real 0.5 log-odds of the class weights,
    // LogitBoost and Gentle the weighted mean of the responses copy.
    virtual bool train(GxDTreeTrainData* train_data, const GxMat* subsample_idx, GxBoost* ensemble);
    virtual void scale(double s); // multiplies every node value
    virtual void read(GxFileStorage* fs, GxFileNode* node, GxBoost* ensemble,
                      GxDTreeTrainData* data);

  protected:
    using GxDTree::read;
    void calc_node_value(GxDTreeNode* n) override;
    void get_node_weights(GxDTreeNode* n, const int* classes, double* w) override;
    void on_leaf(GxDTreeNode* n) override;
    bool use_misclass_criterion() const override;

    GxBoost* ensemble;
};

class GxBoost : public GxStatModel {
  public:
    enum { DISCRETE = 0, REAL = 1, LOGIT = 2, GENTLE = 3 };
    // Split criteria: DEFAULT is GINI for Discrete and Real AdaBoost; the regression trees of
    // LogitBoost and Gentle AdaBoost always use SQERR.
    enum { DEFAULT = 0, GINI = 1, MISCLASS = 3, SQERR = 4 };

    GxBoost();
    ~GxBoost() override;

    virtual bool train(const GxMat* train_data, int tflag, const GxMat* responses,
                       const GxMat* var_idx = nullptr, const GxMat* sample_idx = nullptr,
                       const GxMat* var_type = nullptr, const GxMat* missing_mask = nullptr,
                       GxBoostParams params = GxBoostParams(), bool update = false);
    virtual bool train(GxMLData* data, GxBoostParams params = GxBoostParams(), bool update = false);

    // The class label (weighted vote: sign of the sum), or the raw sum of the weak trees'
    // outputs with return_sum; weak_responses (1 x weak count, 32F) gets each tree's output.
    virtual float predict(const GxMat* sample, const GxMat* missing = nullptr,
                          GxMat* weak_responses = nullptr, GxSlice slice = GX_WHOLE_SEQ,
                          bool raw_mode = false, bool return_sum = false) const;
    // Percentage of misclassified samples of a part (-FLT_MAX for an empty part).
    virtual float calc_error(GxMLData* data, int type, std::vector<float>* resp = nullptr);
    // Keeps only the weak trees of the slice.
    virtual void prune(GxSlice slice);

    void clear() override;
    void write(GxFileStorage* fs, const char* name) const override;
    void read(GxFileStorage* fs, GxFileNode* node) override;

    GxSeq* get_weak_predictors() { return weak; }
    GxMat* get_weights() { return weights; }
    GxMat* get_subtree_weights() { return subtree_weights; }
    GxMat* get_weak_response() { return weak_eval; }
    const GxBoostParams& get_params() const { return params; }
    const GxDTreeTrainData* get_data() const { return data; }

  protected:
    virtual bool set_params(const GxBoostParams& params);
    // Initial weights (tree null) or the update after one more weak tree.
    virtual void reweight_samples(GxBoostTree* tree);
    // Marks in subsample_mask the heaviest samples that hold weight_trim_rate of the weight.
    virtual void trim_weights();
    virtual void write_params(GxFileStorage* fs) const;
    virtual void read_params(GxFileStorage* fs, GxFileNode* node);

    GxDTreeTrainData* data;
    GxBoostParams params;
    GxSeq* weak;           // GxBoostTree* in training order, kept in storage;
    GxMemStorage* storage; // clear() deletes the trees and releases both

    GxMat* orig_response;   // -1 / +1 per sample
    GxMat* sum_response;    // LogitBoost's running sum F
    GxMat* weak_eval;       // the last weak tree's output per sample
    GxMat* subsample_mask;  // 8U per sample
    GxMat* weights;         // per sample
    GxMat* subtree_weights; // per node position, sample_count + 2
    bool have_subsample;
};
