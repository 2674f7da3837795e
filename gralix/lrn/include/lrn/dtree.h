// Decision trees: parameters, training data with its node buffer, nodes, splits and GxDTree.
//
// Training data layout. A node's data live in row `node->buf_idx` of `buf`, in column block
// b * sample_count + node->offset, b = 0 .. work_var_count; every subtree owns the contiguous
// range [offset, offset + n) of its parent. Blocks 0 .. work_var_count - 2 hold, per variable
// vi = b, the node's sample positions in ascending order of an ordered variable (valid values
// first, missing ones after them) or the category code of each sample of a categorical
// variable (missing: 65535 in 16-bit mode, -1 in 32-bit mode); block work_var_count - 1
// holds the fold labels (the cross-validation fold, or the sample's own index when the data
// serve an ensemble); block work_var_count holds the sample indices. A position is an index
// into the node's own sample order. Buffer elements are 16-bit unsigned when is_buf_16u,
// else 32-bit signed.
//
// The buffer has two rows when the data serve an ensemble or cross-validation: row 0 keeps
// data_root, every tree grows in row 1 (get_child_buf_idx), children in place of their
// parent; with one row everything happens in row 0.
//
// The learner reads every piece of data through the virtual accessors below, so a derived
// class may serve them from elsewhere (and keep fewer blocks). The learner stops at a node
// (makes it a leaf) when depth >= max_depth, sample_count <= min_sample_count, or the node
// is pure; so the variables' blocks of a split node are needed by its children only when
// depth + 1 < max_depth and a child holds more than min_sample_count samples, and
// split_node_samples fills them only then (the fold labels and sample indices always).
#pragma once

#include <memory>
#include <vector>

#include "gycore/rng.h"
#include "gycore/types.h"
#include "lrn/statmodel.h"

struct GxDTreeSplit {
    int var_idx;
    int condensed_idx;
    int inversed; // swaps the two directions
    float quality;
    GxDTreeSplit* next; // next surrogate split, best first
    union {
        // categorical: bit c set sends category c to the left; (max_c_count + 31) / 32 words,
        // which follow the split in its pool block
        int* subset;
        struct {
            float c;         // ordered: left when value <= c
            int split_point; // position of the last left sample in the sorted order
        } ord;
    };
};

struct GxDTreeNode {
    int class_idx; // class index of a classification node
    int Tn;        // first pruning step in which the node is a leaf (INT_MAX: never)
    double value;  // class label or mean response
    GxDTreeNode* parent;
    GxDTreeNode* left;
    GxDTreeNode* right;
    GxDTreeSplit* split;
    int sample_count;
    int depth;
    int* num_valid; // valid values per variable; null: all sample_count values are valid
    int offset;
    int buf_idx;
    double maxlr; // default direction when every split variable is missing: > 0 right

    // cost-complexity pruning
    int complexity;
    double alpha;
    double node_risk; // risk of the node as a leaf (misclassified weight or squared error)
    double tree_risk; // risk of the leaves below it in the current pruning step

    int get_num_valid(int vi) const { return num_valid ? num_valid[vi] : sample_count; }
};

// Tree parameters. Defaults: max_categories 10, max_depth INT_MAX (stored as at most 255),
// min_sample_count 10, cv_folds 10, surrogates, the 1-SE rule and truncation on,
// regression_accuracy 0.01, no priors.
struct GxDTreeParams {
    int max_categories;   // more categories are clustered before the subset search (3+ classes)
    int max_depth;        // the root has depth 0
    int min_sample_count; // a node of this many samples or fewer is a leaf
    int cv_folds;         // folds of the pruning's cross-validation (0 or 1: no pruning)
    bool use_surrogates;
    bool use_1se_rule;         // prune to the smallest tree within one standard error
    bool truncate_pruned_tree; // remove the pruned branches (else keep them unused)
    float regression_accuracy; // a regression node whose deviation is below this is a leaf
    const float* priors;       // one per class in ascending label order, or null

    GxDTreeParams();
    GxDTreeParams(int max_depth, int min_sample_count, float regression_accuracy,
                  bool use_surrogates, int max_categories, int cv_folds, bool use_1se_rule,
                  bool truncate_pruned_tree, const float* priors);
};

// Fixed-size blocks with a free list; nodes, splits and per-node arrays come from it.
class GxBlockPool {
  public:
    explicit GxBlockPool(size_t elem_size = 8) : elem(elem_size) {}
    ~GxBlockPool();
    GxBlockPool(const GxBlockPool&) = delete;
    GxBlockPool& operator=(const GxBlockPool&) = delete;
    void reset(size_t elem_size); // frees everything, new element size
    void* alloc();                // zero-filled
    void free(void* p);
    size_t elem_size() const { return elem; }

  private:
    size_t elem;
    std::vector<char*> chunks;
    std::vector<void*> free_list;
    size_t used_in_last = 0, chunk_elems = 0;
};

struct GxDTreeTrainData {
    GxDTreeTrainData();
    GxDTreeTrainData(const GxMat* train_data, int tflag, const GxMat* responses,
                     const GxMat* var_idx = nullptr, const GxMat* sample_idx = nullptr,
                     const GxMat* var_type = nullptr, const GxMat* missing_mask = nullptr,
                     const GxDTreeParams& params = GxDTreeParams(), bool shared = false,
                     bool add_labels = false);
    virtual ~GxDTreeTrainData();

    // Samples are rows (tflag GX_ROW_SAMPLE) or columns of 32-bit float train_data;
    // responses one per sample (32F or 32S); var_idx / sample_idx: 32S index lists or 8U
    // masks; var_type: 8U, var_all + 1 entries (the last one is the response's);
    // missing_mask: 8U like train_data, non-zero = missing. add_labels: the fold labels
    // hold the sample indices (ensembles).
    virtual void set_data(const GxMat* train_data, int tflag, const GxMat* responses,
                          const GxMat* var_idx = nullptr, const GxMat* sample_idx = nullptr,
                          const GxMat* var_type = nullptr, const GxMat* missing_mask = nullptr,
                          const GxDTreeParams& params = GxDTreeParams(), bool shared = false,
                          bool add_labels = false);

    // The responses as floats into responses_copy (1 x sample_count), which
    // get_ord_responses reads from then on.
    virtual void do_responses_copy();
    // A new root over the samples of subsample_idx (32S indices, repeats allowed, or an
    // 8U mask of sample_count entries; null: all of data_root's), in the buffer's last row.
    virtual GxDTreeNode* subsample_data(const GxMat* subsample_idx);

    virtual void write_params(GxFileStorage* fs) const;
    virtual void read_params(GxFileStorage* fs, GxFileNode* node);

    virtual void clear();

    int get_num_classes() const;
    // >= 0 categorical index, < 0 ordered
    int get_var_type(int vi) const { return var_type->data.i[vi]; }
    int get_work_var_count() const { return work_var_count; }

    // Per node position: regression response, class index, fold label, sample index.
    virtual const float* get_ord_responses(GxDTreeNode* n, float* values_buf,
                                           int* sample_indices_buf);
    virtual const int* get_node_classes(GxDTreeNode* n, int* labels_buf);
    virtual const int* get_node_fold_labels(GxDTreeNode* n, int* labels_buf);
    virtual const int* get_node_sample_ids(GxDTreeNode* n, int* indices_buf);
    // Category code per node position (-1: missing).
    virtual const int* get_cat_var_data(GxDTreeNode* n, int vi, int* cat_values_buf);
    // Value of ordered variable vi per node position (NaN: missing).
    void get_ord_values(GxDTreeNode* n, int vi, float* values_buf, int* sample_indices_buf);
    // The node's valid values of ordered variable vi in ascending order (*ord_values) and
    // the node position of each (*sorted_indices), valid ones first. Buffers hold
    // sample_count entries.
    virtual void get_ord_column(GxDTreeNode* n, int vi, float* ord_values_buf,
                                int* sorted_indices_buf, const float** ord_values,
                                const int** sorted_indices, int* sample_indices_buf);
    virtual int get_child_buf_idx(GxDTreeNode* n);

    virtual bool set_params(const GxDTreeParams& params);
    virtual GxDTreeNode* new_node(GxDTreeNode* parent, int count, int storage_idx, int offset);
    virtual GxDTreeSplit* new_split_ord(int vi, float cmp_val, int split_point, int inversed,
                                        float quality);
    virtual GxDTreeSplit* new_split_cat(int vi, float quality);
    virtual void free_node_data(GxDTreeNode* node);
    virtual void free_train_data();
    virtual void free_node(GxDTreeNode* node); // the node, its splits, its subtree

    // Block `b` of the node (block layout above) copied into buf as ints.
    const int* read_block(GxDTreeNode* n, int b, int* buf) const;
    void write_block(GxDTreeNode* n, int b, const int* values, int count, int offset = 0);
    // Sets a node's valid-value count of vi (allocates the per-node array on demand).
    void set_num_valid(GxDTreeNode* n, int vi, int count);
    // Whether the node keeps its ordered variables' sorted blocks; the others sort a
    // column when it is asked for (same order: by value, then node position).
    bool keeps_sorted_blocks(const GxDTreeNode* n) const {
        return n == data_root || n->sample_count >= sort_on_demand_below;
    }
    // The valid-value counts of a node without sorted blocks, from the values.
    void count_valid_values(GxDTreeNode* n);
    // Ranks every ordered variable of at most max_distinct (< 65535) distinct valid values,
    // none of them a zero of both signs: per sample, the rank of its value among those
    // values (missing: their count). For data whose ordered columns are the base class's.
    void rank_ord_values(int max_distinct);
    // Ordered variable vi's rank per sample and its distinct values in ascending order
    // (*count of them); null when vi has no ranks.
    const ushort* value_ranks(int vi) const;
    const float* ranked_values(int vi, int* count) const;
    // Ordered variable vi's value per sample (NaN: missing), for data of the base class.
    const float* ord_column(int vi) const { return &values[(size_t)vi * sample_count]; }
    // (Re)initialises the node, split and per-node array heaps for the current var_count
    // and max_c_count; frees every node made so far.
    void init_heaps();

    // Data of training sample sid in prepared form (one float per active variable:
    // the ordered value, or the category code; NaN or -1 when missing).
    void get_sample(int sid, float* values) const;
    // A raw sample row of var_all floats (32F, optional 8U missing mask) in prepared form.
    // With preprocessed the row already holds the var_count prepared values.
    void prepare_sample(const GxMat* sample, const GxMat* missing, float* values,
                        bool preprocessed = false) const;

    int sample_count, var_all, var_count, max_c_count;
    int ord_var_count, cat_var_count, work_var_count;
    bool have_labels, have_priors;
    bool is_classifier;
    bool is_buf_16u;
    int buf_count, buf_size;
    bool shared;

    GxMat* cat_count; // categories per categorical variable; the last entry: classes
    GxMat* cat_ofs;   // start of each categorical variable's labels in cat_map
    GxMat* cat_map;   // sorted category labels of all categorical variables, then classes
    GxMat* counts;    // samples per class
    GxMat* buf;
    GxMat* direction; // 8U per node position: 0 left, 1 right
    GxMat* split_buf;
    GxMat* var_idx;  // active variable -> column (null: all columns)
    GxMat* var_type; // var_count + 2 ints: >= 0 categorical index, -(k+1) ordered index k
    GxMat* priors;
    GxMat* priors_mult;
    const GxMat* responses; // one float per sample (header or own copy), not owned
    GxMat* responses_copy;
    GxDTreeParams params;

    GxBlockPool node_heap, split_heap, nv_heap;
    GxDTreeNode* data_root;
    uint64 rng;
    // Nodes of fewer samples keep no sorted blocks (0: every node keeps them); for data
    // whose ordered columns are the base class's (its values, its get_ord_column).
    int sort_on_demand_below = 0;
    // The split search of classes whose samples all weigh 1 takes an ordered variable's
    // thresholds from per-class counts of the node's values instead of a sorted column:
    // a random threshold always, the best one for a variable with ranks (the same splits).
    // For data whose ordered columns are the base class's.
    bool count_ord_splits = false;

  protected:
    GxMat* own_responses;
    std::vector<float> values;  // [vi * sample_count + sid], ordered value or category code
    std::vector<int> class_idx; // class index per sample
    // per ordered variable (empty: no ranks): rank per sample, distinct values
    std::vector<std::vector<ushort>> ranks;
    std::vector<std::vector<float>> distinct;
    bool ord_missing = false; // some ordered value is missing
    std::vector<float> priors_store;
};

struct GxDTreeScratch;

class GxDTree : public GxStatModel {
  public:
    GxDTree();
    ~GxDTree() override;

    virtual bool train(const GxMat* train_data, int tflag, const GxMat* responses,
                       const GxMat* var_idx = nullptr, const GxMat* sample_idx = nullptr,
                       const GxMat* var_type = nullptr, const GxMat* missing_mask = nullptr,
                       GxDTreeParams params = GxDTreeParams());
    virtual bool train(GxMLData* data, GxDTreeParams params = GxDTreeParams());
    // Trains on data owned by the caller (an ensemble's), restricted to subsample_idx.
    virtual bool train(GxDTreeTrainData* train_data, const GxMat* subsample_idx);

    // The leaf reached by a raw sample row (var_all floats) with optional 8U missing mask;
    // with preprocessed_input the row holds var_count prepared values.
    virtual GxDTreeNode* predict(const GxMat* sample, const GxMat* missing_data_mask = nullptr,
                                 bool preprocessed_input = false) const;
    // The leaf reached by prepared values (GxDTreeTrainData::get_sample's form).
    GxDTreeNode* predict_prepared(const float* values) const;

    // Percentage of misclassified samples (categorical response) or mean squared error on
    // the training (GX_TRAIN_ERROR) or test (GX_TEST_ERROR) part; -FLT_MAX for an empty part.
    virtual float calc_error(GxMLData* data, int type, std::vector<float>* resp = nullptr);

    // Share of the primary splits' quality per active variable (1 x var_count, 64F), of the
    // tree as it predicts; null before training.
    virtual const GxMat* get_var_importance();

    void clear() override;
    void write(GxFileStorage* fs, const char* name) const override;
    void read(GxFileStorage* fs, GxFileNode* node) override;
    // The tree alone (no training-data parameters), into an open map / from a map node.
    virtual void write(GxFileStorage* fs) const;
    virtual void read(GxFileStorage* fs, GxFileNode* node, GxDTreeTrainData* data);

    const GxDTreeNode* get_root() const { return root; }
    int get_pruned_tree_idx() const { return pruned_tree_idx; }
    GxDTreeTrainData* get_data() { return data; }

  protected:
    virtual bool do_train(const GxMat* subsample_idx);
    virtual void try_split_node(GxDTreeNode* n);
    virtual void split_node_samples(GxDTreeNode* n);
    virtual void calc_node_value(GxDTreeNode* n);
    // Weight of each node position in the split search.
    virtual void get_node_weights(GxDTreeNode* n, const int* classes, double* w);
    // Splits of classes by misclassification instead of the Gini index.
    virtual bool use_misclass_criterion() const { return false; }
    // Called for every node that stays a leaf during training.
    virtual void on_leaf(GxDTreeNode*) {}
    virtual GxDTreeSplit* find_best_split(GxDTreeNode* n);
    // Whether the split search may use active variable vi (every one by default).
    virtual bool split_var_allowed(int) const { return true; }
    // A generator for randomised splits: one random threshold per ordered variable and one
    // random subset per categorical one in place of the exhaustive search (null: exhaustive).
    virtual gx::RNG* random_split_rng() { return nullptr; }
    virtual void find_surrogate_splits(GxDTreeNode* n);
    // Fills data->direction (0 left, 1 right) for the node's samples: the primary split,
    // then the surrogates, then the default direction.
    virtual void complete_node_dir(GxDTreeNode* n);
    // The node's sorted values of ordered variable vi, in the learner's scratch buffers.
    void sorted_column(GxDTreeNode* n, int vi, const float** vals, const int** sorted);
    // Per node position: -1 left, 1 right, 0 when the split's variable is missing.
    void split_directions(GxDTreeNode* n, const GxDTreeSplit* s, int* d);
    // Cost-complexity pruning; the subtree is chosen by cross-validation: one tree grown
    // per fold without that fold's samples, judged on them.
    virtual void prune_cv();
    virtual void free_prune_data(bool cut_tree);
    virtual void free_tree();
    void calc_var_importance();

    void write_node(GxFileStorage* fs, const GxDTreeNode* node) const;
    GxDTreeNode* read_node(GxFileStorage* fs, GxFileNode* seq, int& pos, GxDTreeNode* parent,
                           int depth);

    GxDTreeNode* root;
    GxMat* var_importance;
    GxDTreeTrainData* data;
    int pruned_tree_idx;
    std::vector<double> node_w; // weights of the node being split

  private:
    // Buffers of the node being split, for data->sample_count samples; kept while training.
    GxDTreeScratch& scratch();
    std::unique_ptr<GxDTreeScratch> work;
};
