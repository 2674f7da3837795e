// Forests of decision trees: random trees (bootstrap samples, a random subset of the
// variables at every split) and extremely randomised trees (all samples, a random subset of
// the variables and one random threshold or category subset per variable).
#pragma once

#include <vector>

#include "lrn/dtree.h"

class GxRTrees;

// Defaults: trees of depth 5 with min_sample_count 10, max_categories 10, no surrogates,
// regression_accuracy 0, no priors, no variable importance, sqrt(active variables) tried
// per split, 50 trees (GX_TERMCRIT_ITER) and an out-of-bag accuracy of 0.1 (GX_TERMCRIT_EPS,
// random trees only).
struct GxRTParams : public GxDTreeParams {
    bool calc_var_importance;
    int nactive_vars;         // variables tried per split; 0: sqrt of the active ones
    GxTermCriteria term_crit; // max_iter: trees; epsilon: out-of-bag error (share) to stop at

    GxRTParams();
    GxRTParams(int max_depth, int min_sample_count, float regression_accuracy, bool use_surrogates,
               int max_categories, const float* priors, bool calc_var_importance, int nactive_vars,
               int max_num_of_trees_in_the_forest, float forest_accuracy, int termcrit_type);
};

// One tree of a forest: its split search sees the variables that the forest draws for each
// node, and draws its thresholds at random when the forest is extremely randomised.
class GxForestTree : public GxDTree {
  public:
    GxForestTree();
    ~GxForestTree() override;
    using GxDTree::read;
    using GxDTree::train;

    virtual bool train(GxDTreeTrainData* train_data, const GxMat* subsample_idx, GxRTrees* forest);
    virtual void read(GxFileStorage* fs, GxFileNode* node, GxRTrees* forest,
                      GxDTreeTrainData* data);

  protected:
    GxDTreeSplit* find_best_split(GxDTreeNode* n) override;
    bool split_var_allowed(int vi) const override;
    gx::RNG* random_split_rng() override;

    GxRTrees* forest;
    std::vector<char> active; // the variables drawn for the node being split
};

class GxRTrees : public GxStatModel {
  public:
    GxRTrees();
    ~GxRTrees() override;

    virtual bool train(const GxMat* train_data, int tflag, const GxMat* responses,
                       const GxMat* var_idx = nullptr, const GxMat* sample_idx = nullptr,
                       const GxMat* var_type = nullptr, const GxMat* missing_mask = nullptr,
                       GxRTParams params = GxRTParams());
    virtual bool train(GxMLData* data, GxRTParams params = GxRTParams());

    // The majority class of the trees' leaves (ties: the lower label) or their mean value,
    // for a raw sample row (var_all floats) with an optional 8U missing mask.
    virtual float predict(const GxMat* sample, const GxMat* missing = nullptr) const;
    // Percentage of misclassified samples or mean squared error of a part of the data set.
    virtual float calc_error(GxMLData* data, int type, std::vector<float>* resp = nullptr);
    // Mean share of the primary splits' quality per active variable (1 x var_count, 64F,
    // summing to 1); null unless trained with calc_var_importance.
    virtual const GxMat* get_var_importance() const { return var_importance; }
    // Out-of-bag error of the forest (share of misclassified samples or mean squared
    // error); -1 when no sample was left out of every tree.
    double get_train_error() const { return oob_error; }

    int get_tree_count() const { return (int)trees.size(); }
    GxForestTree* get_tree(int i) const;
    const GxRTParams& get_params() const { return params; }
    int get_active_var_count() const { return nactive_vars; }
    gx::RNG* get_rng() { return &rng; }
    virtual bool extremely_randomized() const { return false; }

    void clear() override;
    void write(GxFileStorage* fs, const char* name) const override;
    void read(GxFileStorage* fs, GxFileNode* node) override;

  protected:
    virtual bool grow_forest();
    // How the trees find their thresholds: from counts where the samples weigh 1, else
    // from columns sorted at large nodes and on demand at small ones.
    void choose_split_search();
    void compute_var_importance();

    GxDTreeTrainData* data;
    GxRTParams params;
    std::vector<GxForestTree*> trees;
    GxMat* var_importance;
    double oob_error;
    int nactive_vars;
    gx::RNG rng;
};

class GxERTrees : public GxRTrees {
  public:
    GxERTrees();
    bool extremely_randomized() const override { return true; }
};
