// Training data of the decision trees: the node buffer, its accessors, nodes and splits.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>

#include "gycore/rng.h"
#include "lrn/dtree.h"
#include "lrn_util.hpp"

using namespace gx::lrn;

// ---- block pool ---------------------------------------------------------------------------

GxBlockPool::~GxBlockPool() {
    reset(elem);
}

// Frees the chunks all at once, so each pointer handed out earlier dies here, used or not. The
// element size is also set here and holds until the next reset.
void GxBlockPool::reset(size_t elem_size) {
    for (char* c : chunks) delete[] c;
    chunks.clear();
    free_list.clear();
    used_in_last = chunk_elems = 0;
    // At least one pointer wide and rounded up to a multiple of 8, so that neighbours in a chunk
    // stay aligned: a request of 20 bytes gives 27 & ~7 = 24.
    elem = (std::max(elem_size, sizeof(void*)) + 7) & ~(size_t)7;
}

// Serves freed elements first, then the next unused slot of the last chunk, and adds a chunk when
// that one is full. Chunks do not move or grow, so pointers stay valid until reset.
void* GxBlockPool::alloc() {
    void* p;
    if (!free_list.empty()) {
        p = free_list.back();
        free_list.pop_back();
    } else {
        if (chunks.empty() || used_in_last == chunk_elems) {
            // About 64 KB per chunk: elements of 24 bytes give 2730 of them. Elements above 4096
            // bytes still get 16 per chunk.
            chunk_elems = std::max<size_t>(16, 65536 / elem);
            chunks.push_back(new char[chunk_elems * elem]);
            used_in_last = 0;
        }
        p = chunks.back() + used_in_last++ * elem;
    }
    // Recycled elements carry old contents. new_node and the new_split functions set just some of
    // the fields and count on the rest, such as num_valid, split, left, right and next, being
    // null.
    memset(p, 0, elem);
    return p;
}

// Puts the element on the free list; the memory goes back to the heap at reset. Null is accepted
// because free_node_data passes num_valid, which is null for a node without missing values.
void GxBlockPool::free(void* p) {
    if (p) free_list.push_back(p);
}

// ---- parameters ---------------------------------------------------------------------------

GxDTreeParams::GxDTreeParams()
    : max_categories(10), max_depth(INT_MAX), min_sample_count(10), cv_folds(10),
      use_surrogates(true), use_1se_rule(true), truncate_pruned_tree(true),
      regression_accuracy(0.01f), priors(nullptr) {}

// Takes the values unchecked; set_params applies the ranges later. priors is kept as a pointer, so
// the array must live until set_data has copied it.
GxDTreeParams::GxDTreeParams(int max_depth_, int min_sample_count_, float regression_accuracy_,
                             bool use_surrogates_, int max_categories_, int cv_folds_,
                             bool use_1se_rule_, bool truncate_pruned_tree_, const float* priors_)
    : max_categories(max_categories_), max_depth(max_depth_), min_sample_count(min_sample_count_),
      cv_folds(cv_folds_), use_surrogates(use_surrogates_), use_1se_rule(use_1se_rule_),
      truncate_pruned_tree(truncate_pruned_tree_), regression_accuracy(regression_accuracy_),
      priors(priors_) {}

// ---- construction ---------------------------------------------------------------------------

GxDTreeTrainData::GxDTreeTrainData()
    : sample_count(0), var_all(0), var_count(0), max_c_count(1), ord_var_count(0), cat_var_count(0),
      work_var_count(0), have_labels(false), have_priors(false), is_classifier(false),
      is_buf_16u(false), buf_count(0), buf_size(0), shared(false), cat_count(nullptr),
      cat_ofs(nullptr), cat_map(nullptr), counts(nullptr), buf(nullptr), direction(nullptr),
      split_buf(nullptr), var_idx(nullptr), var_type(nullptr), priors(nullptr),
      priors_mult(nullptr), responses(nullptr), responses_copy(nullptr), data_root(nullptr),
      rng(~(uint64)0), own_responses(nullptr) {}

// Delegates to the default constructor first: set_data begins with clear, which releases every
// pointer member and therefore needs them null. It also means the destructor runs if set_data
// throws.
GxDTreeTrainData::GxDTreeTrainData(const GxMat* train_data, int tflag, const GxMat* responses_,
                                   const GxMat* var_idx_, const GxMat* sample_idx,
                                   const GxMat* var_type_, const GxMat* missing_mask,
                                   const GxDTreeParams& params_, bool shared_, bool add_labels)
    : GxDTreeTrainData() {
    set_data(train_data, tflag, responses_, var_idx_, sample_idx, var_type_, missing_mask, params_,
             shared_, add_labels);
}

GxDTreeTrainData::~GxDTreeTrainData() {
    clear();
}

// Brings the data back to the empty state, for the destructor and for a new set_data alike. Nodes
// and splits from the pools die with it, including those of trees grown from this data. params,
// priors_store and rng keep their values.
void GxDTreeTrainData::clear() {
    release(cat_count);
    release(cat_ofs);
    release(cat_map);
    release(counts);
    release(buf);
    release(direction);
    release(split_buf);
    release(var_idx);
    release(var_type);
    release(priors);
    release(priors_mult);
    release(responses_copy);
    release(own_responses);
    // set_data makes this an alias of own_responses, which is released just above, so it is reset
    // and not released itself.
    responses = nullptr;
    values.clear();
    class_idx.clear();
    ranks.clear();
    distinct.clear();
    count_ord_splits = false;
    node_heap.reset(sizeof(GxDTreeNode));
    split_heap.reset(sizeof(GxDTreeSplit));
    nv_heap.reset(sizeof(int));
    data_root = nullptr;
    sample_count = var_all = var_count = ord_var_count = cat_var_count = work_var_count = 0;
    max_c_count = 1;
    buf_count = buf_size = 0;
    have_labels = have_priors = is_classifier = is_buf_16u = shared = false;
}

// The checks come before the assignment, so a rejected set does not replace params. The stored
// copy can differ from the argument: max_depth is capped at 255.
bool GxDTreeTrainData::set_params(const GxDTreeParams& p) {
    if (p.max_categories < 2) GX_Error(GX_ERR_OUT_OF_RANGE, "max_categories should be >= 2");
    if (p.max_depth < 0) GX_Error(GX_ERR_OUT_OF_RANGE, "max_depth should be >= 0");
    if (p.min_sample_count < 1) GX_Error(GX_ERR_OUT_OF_RANGE, "min_sample_count should be >= 1");
    if (p.cv_folds < 0) GX_Error(GX_ERR_OUT_OF_RANGE, "cv_folds should be >= 0");
    if (p.regression_accuracy < 0)
        GX_Error(GX_ERR_OUT_OF_RANGE, "regression_accuracy should be >= 0");
    params = p;
    params.max_depth = std::min(params.max_depth, 255);
    // A single fold would hold out every sample at once, so 1 is treated as no cross-validation.
    params.cv_folds = params.cv_folds == 1 ? 0 : params.cv_folds;
    return true;
}

// Sizes the pools from max_c_count and var_count, so it must run after both are final and before
// the first new_node. Resetting drops all existing nodes, hence the null data_root.
void GxDTreeTrainData::init_heaps() {
    // One bit per category, rounded up to whole words: 33 categories take (33 + 31) / 32 = 2. The
    // words lie directly behind each split, where new_split_cat points subset.
    int words = (max_c_count + 31) / 32;
    node_heap.reset(sizeof(GxDTreeNode));
    split_heap.reset(sizeof(GxDTreeSplit) + words * sizeof(int));
    nv_heap.reset(std::max(var_count, 1) * sizeof(int));
    data_root = nullptr;
}

// Copies the chosen samples and variables into dense columns, recodes categories and classes, then
// fills the root's blocks. From there on a sample is known by its position in the sample_idx list
// and a variable by its position in the var_idx list; var_idx keeps the original variable numbers
// for prepare_sample.
void GxDTreeTrainData::set_data(const GxMat* train_data, int tflag, const GxMat* responses_,
                                const GxMat* var_idx_, const GxMat* sample_idx,
                                const GxMat* var_type_, const GxMat* missing_mask,
                                const GxDTreeParams& params_, bool shared_, bool add_labels) {
    clear();
    set_params(params_);
    if (!GX_IS_MAT(train_data) || GX_MAT_TYPE(train_data->type) != GX_32FC1)
        GX_Error(GX_ERR_BAD_ARG, "train_data must be a 32FC1 matrix");
    bool by_rows = tflag == GX_ROW_SAMPLE;
    int total = by_rows ? train_data->rows : train_data->cols;
    var_all = by_rows ? train_data->cols : train_data->rows;
    // The length is compared with all samples of train_data, not with the selected ones, because
    // responses are looked up by original sample number.
    if (vector_length(responses_, "responses") != total)
        GX_Error(GX_ERR_UNMATCHED_SIZES, "responses must hold one value per sample");
    if (missing_mask && (!GX_IS_MAT(missing_mask) || GX_MAT_TYPE(missing_mask->type) != GX_8UC1 ||
                         !GX_ARE_SIZES_EQ(missing_mask, train_data)))
        GX_Error(GX_ERR_BAD_ARG, "missing_mask must be 8UC1 of the size of train_data");
    std::vector<int> vars = index_list(var_idx_, var_all, "var_idx", false);
    std::vector<int> samples = index_list(sample_idx, total, "sample_idx", false);
    var_count = (int)vars.size();
    sample_count = (int)samples.size();
    if (var_count == 0 || sample_count == 0)
        GX_Error(GX_ERR_BAD_SIZE, "no active variables or no samples");
    std::vector<uchar> types(var_all + 1, GX_VAR_ORDERED);
    // The extra last entry describes the response. Integer responses mean classification unless
    // var_type is given, which then overrides this default.
    types[var_all] = GX_MAT_DEPTH(responses_->type) == GX_32S ? GX_VAR_CATEGORICAL : 0;
    if (var_type_) {
        if (vector_length(var_type_, "var_type") != var_all + 1 ||
            GX_MAT_DEPTH(var_type_->type) != GX_8U)
            GX_Error(GX_ERR_BAD_ARG, "var_type must be 8U with var_all + 1 entries");
        for (int i = 0; i <= var_all; i++) types[i] = vector_at(var_type_, i) != 0;
    }
    is_classifier = types[var_all] == GX_VAR_CATEGORICAL;
    shared = shared_;
    have_labels = add_labels;

    // Address of the value of original sample s and variable c. The matrix step counts bytes, so
    // the other index is scaled by 4, the size of a 32F element.
    auto elem = [&](int s, int c) -> const uchar* {
        return by_rows ? train_data->data.ptr + (size_t)s * train_data->step + c * 4
                       : train_data->data.ptr + (size_t)c * train_data->step + s * 4;
    };
    // NaN counts as missing even without a mask. The mask has the layout of train_data but one
    // byte per element, so its index is not scaled.
    auto is_missing = [&](int s, int c, float v) {
        if (std::isnan(v)) return true;
        if (!missing_mask) return false;
        return (by_rows ? missing_mask->data.ptr[(size_t)s * missing_mask->step + c]
                        : missing_mask->data.ptr[(size_t)c * missing_mask->step + s]) != 0;
    };

    // variable types, category tables and the sample values
    var_idx = make_row(var_count, GX_32SC1);
    var_type = make_row(var_count + 2, GX_32SC1);
    // One column per active variable, sample_count values each: with 3 samples, variable 2 starts
    // at element 6. Ordered columns mark a missing value by NaN, categorical ones by -1.
    values.assign((size_t)var_count * sample_count, 0.f);
    std::vector<std::vector<int>> cat_labels;
    for (int vi = 0; vi < var_count; vi++) {
        int c = vars[vi];
        var_idx->data.i[vi] = c;
        float* col = &values[(size_t)vi * sample_count];
        if (types[c] == GX_VAR_CATEGORICAL) {
            // The distinct labels in ascending order; a value's code is its position among them.
            // Values 7, 3, 7, 5 give the labels 3, 5, 7 and the codes 2, 0, 2, 1.
            std::vector<int> labels;
            for (int i = 0; i < sample_count; i++) {
                float v = *(const float*)elem(samples[i], c);
                if (!is_missing(samples[i], c, v)) labels.push_back((int)lrintf(v));
            }
            std::sort(labels.begin(), labels.end());
            labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
            // Keeps every code below 65535, which marks a missing category in a 16-bit buffer.
            if (labels.size() >= 65535)
                GX_Error(GX_ERR_OUT_OF_RANGE, "too many categories of a variable");
            for (int i = 0; i < sample_count; i++) {
                float v = *(const float*)elem(samples[i], c);
                // The search must hit, since the labels were gathered from these same values with
                // the same rounding.
                col[i] =
                    is_missing(samples[i], c, v)
                        ? -1.f
                        : (float)(std::lower_bound(labels.begin(), labels.end(), (int)lrintf(v)) -
                                  labels.begin());
            }
            // The sign tells the kinds apart: categorical variables get the index of their label
            // table from 0 up, ordered ones count down from -1. Ordered, categorical, ordered
            // gives -1, 0, -2.
            var_type->data.i[vi] = cat_var_count++;
            cat_labels.push_back(std::move(labels));
        } else {
            for (int i = 0; i < sample_count; i++) {
                float v = *(const float*)elem(samples[i], c);
                col[i] = is_missing(samples[i], c, v) ? NAN : v;
            }
            var_type->data.i[vi] = -(++ord_var_count);
        }
    }
    // The response comes after the variables and owns the label table after theirs, the one that
    // class_labels fills below.
    var_type->data.i[var_count] = cat_var_count;
    var_type->data.i[var_count + 1] = cat_var_count + 1;

    // Responses reordered to match the columns of values, so that one sample index serves both.
    own_responses = make_row(sample_count, GX_32FC1);
    for (int i = 0; i < sample_count; i++) {
        double r = vector_at(responses_, samples[i]);
        if (std::isnan(r)) GX_Error(GX_ERR_BAD_ARG, "responses must not be missing");
        own_responses->data.fl[i] = (float)r;
    }
    responses = own_responses;
    std::vector<int> class_labels;
    if (is_classifier) {
        for (int i = 0; i < sample_count; i++)
            class_labels.push_back((int)lrintf(own_responses->data.fl[i]));
        std::sort(class_labels.begin(), class_labels.end());
        class_labels.erase(std::unique(class_labels.begin(), class_labels.end()),
                           class_labels.end());
        // Class codes work like category codes: responses 1, -1, 1 give the labels -1, 1 and the
        // codes 1, 0, 1.
        class_idx.resize(sample_count);
        for (int i = 0; i < sample_count; i++)
            class_idx[i] = (int)(std::lower_bound(class_labels.begin(), class_labels.end(),
                                                  (int)lrintf(own_responses->data.fl[i])) -
                                 class_labels.begin());
    }
    // Appended for regression too, where it is empty, so there are cat_var_count + 1 tables in
    // both cases and the loops below may run up to and including cat_var_count.
    cat_labels.push_back(class_labels);

    cat_count = make_row(cat_var_count + 1, GX_32SC1);
    cat_ofs = make_row(cat_var_count + 1, GX_32SC1);
    int total_labels = 0;
    // Starting from 2 gives each split at least one word for its subset, even when there are no
    // categories.
    max_c_count = 2;
    for (int ci = 0; ci <= cat_var_count; ci++) {
        cat_count->data.i[ci] = (int)cat_labels[ci].size();
        // The tables lie end to end in cat_map: sizes 3 and 2 get the offsets 0 and 3, with 5
        // labels in total.
        cat_ofs->data.i[ci] = total_labels;
        total_labels += (int)cat_labels[ci].size();
        max_c_count = std::max(max_c_count, (int)cat_labels[ci].size());
    }
    cat_map = make_row(total_labels, GX_32SC1);
    for (int ci = 0; ci <= cat_var_count; ci++)
        std::copy(cat_labels[ci].begin(), cat_labels[ci].end(),
                  cat_map->data.i + cat_ofs->data.i[ci]);

    // priors
    if (is_classifier) {
        int m = (int)class_labels.size();
        counts = make_row(m, GX_32SC1);
        priors = make_row(m, GX_64FC1);
        priors_mult = make_row(m, GX_64FC1);
        for (int i = 0; i < sample_count; i++) counts->data.i[class_idx[i]]++;
        have_priors = params.priors != nullptr;
        double sum = 0;
        for (int k = 0; k < m; k++) {
            // Given priors must hold one entry per class, in ascending order of the class labels.
            // Without them the class counts stand in, and both are scaled to sum to 1 below.
            double p = have_priors ? params.priors[k] : counts->data.i[k];
            if (p < 0) GX_Error(GX_ERR_OUT_OF_RANGE, "priors must be non-negative");
            priors->data.db[k] = p;
            sum += p;
        }
        if (sum <= 0) GX_Error(GX_ERR_OUT_OF_RANGE, "priors must not all be zero");
        for (int k = 0; k < m; k++) {
            priors->data.db[k] /= sum;
            int cnt = counts->data.i[k];
            // The weight of one sample that makes its class as heavy as its prior says. For 100
            // samples split 80 and 20 with priors of 0.5, the weights are 0.625 and 2.5, so each
            // class weighs 50. Without given priors each weight comes to 1, up to rounding.
            priors_mult->data.db[k] = cnt ? priors->data.db[k] * sample_count / cnt : 0;
        }
        // params.priors is redirected to a copy owned by this object, so the caller's array is no
        // longer needed afterwards.
        if (have_priors) priors_store.assign(params.priors, params.priors + m);
        params.priors = have_priors ? priors_store.data() : nullptr;
    }

    // node buffer and the root's blocks
    is_buf_16u = sample_count < 65536;
    ord_missing = false;
    // One block more than the variables, for the fold labels.
    work_var_count = var_count + 1;
    // two rows keep the root's data while trees grow in the second: for ensembles and for
    // the trees of cross-validation
    buf_count = shared || params.cv_folds > 1 ? 2 : 1;
    // A row holds the variables' blocks, then the fold labels at block work_var_count - 1 and the
    // sample indices at block work_var_count. With 3 variables and 100 samples it has 500 entries,
    // labels from 300 and indices from 400.
    buf_size = (work_var_count + 1) * sample_count;
    buf = gxCreateMat(buf_count, buf_size, is_buf_16u ? GX_16UC1 : GX_32SC1);
    direction = make_row(sample_count, GX_8UC1);
    split_buf = make_row(sample_count, GX_32SC1);
    init_heaps();
    data_root = new_node(nullptr, sample_count, 0, 0);

    std::vector<int> tmp(sample_count);
    for (int vi = 0; vi < var_count; vi++) {
        const float* col = &values[(size_t)vi * sample_count];
        if (var_type->data.i[vi] >= 0) {
            int nv = 0;
            for (int i = 0; i < sample_count; i++) {
                // A 16-bit buffer cannot hold -1, so the marker becomes 65535 there;
                // get_cat_var_data turns it back.
                tmp[i] = col[i] < 0 ? (is_buf_16u ? 65535 : -1) : (int)col[i];
                nv += col[i] >= 0;
            }
            write_block(data_root, vi, tmp.data(), sample_count);
            set_num_valid(data_root, vi, nv);
        } else {
            int nv = 0;
            for (int i = 0; i < sample_count; i++)
                if (!std::isnan(col[i])) tmp[nv++] = i;
            // Ties keep the sample order, which the key sort in get_ord_column reproduces. The
            // values 2, NaN, 1, 2 give the block 2, 0, 3, 1 with three valid entries.
            std::stable_sort(tmp.begin(), tmp.begin() + nv,
                             [col](int a, int b) { return col[a] < col[b]; });
            // Gathers over all ordered variables; while it stays false, count_valid_values has
            // nothing to do.
            ord_missing |= nv < sample_count;
            for (int i = 0, j = nv; i < sample_count; i++)
                if (std::isnan(col[i])) tmp[j++] = i;
            write_block(data_root, vi, tmp.data(), sample_count);
            set_num_valid(data_root, vi, nv);
        }
    }
    // fold labels: the sample indices for an ensemble, else the cross-validation folds
    if (add_labels) {
        std::iota(tmp.begin(), tmp.end(), 0);
    } else if (params.cv_folds > 1) {
        std::vector<int> perm(sample_count);
        std::iota(perm.begin(), perm.end(), 0);
        // A shuffle from the end down. The cast to unsigned keeps the remainder in [0, i] when the
        // random integer is negative.
        for (int i = sample_count - 1; i > 0; i--)
            std::swap(perm[i], perm[(unsigned)gxRandInt(&rng) % (unsigned)(i + 1)]);
        // Dealing the folds out in turn over the shuffled samples makes their sizes differ by at
        // most one: 10 samples in 3 folds give 4, 3 and 3.
        for (int i = 0; i < sample_count; i++) tmp[perm[i]] = i % params.cv_folds;
    } else {
        std::fill(tmp.begin(), tmp.end(), 0);
    }
    write_block(data_root, work_var_count - 1, tmp.data(), sample_count);
    // In the root, node position and sample index are the same number. rank_ord_values and
    // subsample_data depend on that when they read the root's sorted blocks.
    std::iota(tmp.begin(), tmp.end(), 0);
    write_block(data_root, work_var_count, tmp.data(), sample_count);
}

// Takes a float snapshot of responses, replacing an earlier one. While it exists get_ord_responses
// reads it, so later changes to responses are not seen there until the copy is renewed.
void GxDTreeTrainData::do_responses_copy() {
    release(responses_copy);
    responses_copy = make_row(sample_count, GX_32FC1);
    for (int i = 0; i < sample_count; i++)
        responses_copy->data.fl[i] = (float)vector_at(responses, i);
}

// The size of the response's label table, the last one; 0 for regression and before the tables are
// built.
int GxDTreeTrainData::get_num_classes() const {
    return is_classifier && cat_count ? cat_count->data.i[cat_var_count] : 0;
}

// ---- buffer access ----------------------------------------------------------------------------

const int* GxDTreeTrainData::read_block(GxDTreeNode* n, int b, int* out) const {
    // Blocks are as wide as the whole training set, and a node owns the same range, from offset
    // on, in each of them. The unqualified sample_count is the full width, not the node's count.
    size_t start = (size_t)b * sample_count + n->offset;
    const uchar* row = buf->data.ptr + (size_t)n->buf_idx * buf->step;
    if (is_buf_16u) {
        const ushort* p = (const ushort*)row + start;
        // Entries widen without a sign, so a stored 65535 arrives as 65535 and not as -1.
        for (int i = 0; i < n->sample_count; i++) out[i] = p[i];
    } else {
        memcpy(out, (const int*)row + start, n->sample_count * sizeof(int));
    }
    return out;
}

// Counterpart of read_block; ofs allows a node's range to be written in pieces. The assertion
// keeps a write inside the node's own range, since the neighbouring entries can belong to other
// nodes.
void GxDTreeTrainData::write_block(GxDTreeNode* n, int b, const int* vals, int count, int ofs) {
    GX_Assert(ofs >= 0 && ofs + count <= n->sample_count);
    size_t start = (size_t)b * sample_count + n->offset + ofs;
    uchar* row = buf->data.ptr + (size_t)n->buf_idx * buf->step;
    if (is_buf_16u) {
        ushort* p = (ushort*)row + start;
        for (int i = 0; i < count; i++) p[i] = (ushort)vals[i];
    } else {
        memcpy((int*)row + start, vals, count * sizeof(int));
    }
}

// The array of counts is created on the first variable with missing values; a node without one has
// all its values valid. Once it exists, full counts are stored as well, because they may replace a
// smaller one.
void GxDTreeTrainData::set_num_valid(GxDTreeNode* n, int vi, int count) {
    if (!n->num_valid) {
        if (count == n->sample_count) return;
        n->num_valid = (int*)nv_heap.alloc();
        for (int i = 0; i < var_count; i++) n->num_valid[i] = n->sample_count;
    }
    n->num_valid[vi] = count;
}

const int* GxDTreeTrainData::get_node_sample_ids(GxDTreeNode* n, int* buf_) {
    return read_block(n, work_var_count, buf_);
}

const int* GxDTreeTrainData::get_node_fold_labels(GxDTreeNode* n, int* buf_) {
    return read_block(n, work_var_count - 1, buf_);
}

// Classes have no block of their own: the sample indices are read and replaced in place by their
// class codes. Needs a classifier, as class_idx is empty for regression.
const int* GxDTreeTrainData::get_node_classes(GxDTreeNode* n, int* buf_) {
    read_block(n, work_var_count, buf_);
    for (int i = 0; i < n->sample_count; i++) buf_[i] = class_idx[buf_[i]];
    return buf_;
}

const int* GxDTreeTrainData::get_cat_var_data(GxDTreeNode* n, int vi, int* buf_) {
    read_block(n, vi, buf_);
    if (is_buf_16u)
        for (int i = 0; i < n->sample_count; i++)
            if (buf_[i] == 65535) buf_[i] = -1;
    return buf_;
}

namespace {

// A key that orders floats as numbers (no NaN), with -0 and 0 equal.
inline uint32_t order_key(float v) {
    uint32_t bits;
    // Adding zero turns -0 into +0 and changes no other number, so both zeros get the same bits.
    v += 0.0f;
    std::memcpy(&bits, &v, sizeof bits);
    // Positive numbers get the top bit set, negative ones all bits flipped, which reverses their
    // order. So -2, -1 and 1 become 0x3FFFFFFF, 0x407FFFFF and 0xBF800000, ascending as unsigned
    // integers.
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

} // namespace

// Gives the node's valid values in ascending order with their node positions, from the stored
// block or by sorting afresh. Both output pointers refer to the caller's buffers, and
// sample_indices_buf is left holding the node's sample indices. Each buffer needs room for the
// node's sample count; values past the valid ones are not written.
void GxDTreeTrainData::get_ord_column(GxDTreeNode* n, int vi, float* ord_values_buf,
                                      int* sorted_indices_buf, const float** ord_values,
                                      const int** sorted_indices, int* sample_indices_buf) {
    const int* sids = get_node_sample_ids(n, sample_indices_buf);
    const float* col = &values[(size_t)vi * sample_count];
    *ord_values = ord_values_buf;
    *sorted_indices = sorted_indices_buf;
    if (keeps_sorted_blocks(n)) {
        read_block(n, vi, sorted_indices_buf);
        int nv = n->get_num_valid(vi);
        for (int j = 0; j < nv; j++) ord_values_buf[j] = col[sids[sorted_indices_buf[j]]];
        return;
    }
    // by value, then node position, as the sorted blocks keep them; missing values last
    thread_local std::vector<uint64_t> keys;
    // The vector is kept per thread, so repeated calls reuse its capacity and concurrent calls do
    // not share it.
    keys.resize((size_t)n->sample_count);
    int nv = 0;
    for (int i = 0; i < n->sample_count; i++) {
        float v = col[sids[i]];
        // The value fills the upper 32 bits and the node position the lower 32, so one integer
        // comparison sorts by value and breaks ties by position. The value 1 at position 3 becomes
        // 0xBF80000000000003.
        if (!std::isnan(v)) keys[(size_t)nv++] = (uint64_t)order_key(v) << 32 | (uint32_t)i;
    }
    std::sort(keys.begin(), keys.begin() + nv);
    for (int j = 0; j < nv; j++) {
        int i = (int)(uint32_t)keys[(size_t)j];
        sorted_indices_buf[j] = i;
        // Read from the column and not decoded from the key, which has lost the sign of a zero.
        ord_values_buf[j] = col[sids[i]];
    }
    for (int i = 0, j = nv; i < n->sample_count; i++)
        if (std::isnan(col[sids[i]])) sorted_indices_buf[j++] = i;
}

// The values in node order, not sorted; missing ones stay NaN, so the caller has to test for them.
void GxDTreeTrainData::get_ord_values(GxDTreeNode* n, int vi, float* values_buf,
                                      int* sample_indices_buf) {
    const int* sids = get_node_sample_ids(n, sample_indices_buf);
    const float* col = &values[(size_t)vi * sample_count];
    for (int i = 0; i < n->sample_count; i++) values_buf[i] = col[sids[i]];
}

// Counts from the column itself, for nodes that have no sorted blocks to count from. The node's
// sample index block must be written first. Categorical variables are left out; their counts are
// set where their codes are written.
void GxDTreeTrainData::count_valid_values(GxDTreeNode* n) {
    if (!ord_missing) return;
    std::vector<int> sids((size_t)n->sample_count);
    get_node_sample_ids(n, sids.data());
    for (int vi = 0; vi < var_count; vi++) {
        if (get_var_type(vi) >= 0) continue;
        const float* col = &values[(size_t)vi * sample_count];
        int nv = 0;
        for (int sid : sids) nv += !std::isnan(col[sid]);
        set_num_valid(n, vi, nv);
    }
}

// Replaces the values of ordered variables by their rank among the distinct ones, for variables
// with at most max_distinct of them. The column 5, NaN, 2, 5 has the distinct values 2 and 5 and
// the ranks 1, 2, 0, 1. The bound below 65535 lets each rank, including the one for missing
// values, fit in 16 bits.
void GxDTreeTrainData::rank_ord_values(int max_distinct) {
    GX_Assert(data_root && buf && max_distinct < 65535);
    ranks.assign(var_count, {});
    distinct.assign(var_count, {});
    // data_root's positions are the sample indices: its sorted blocks order them by value
    std::vector<int> order(sample_count);
    for (int vi = 0; vi < var_count; vi++) {
        if (get_var_type(vi) >= 0) continue;
        const float* col = ord_column(vi);
        read_block(data_root, vi, order.data());
        const int nv = data_root->get_num_valid(vi);
        std::vector<float> vals;
        bool zero_signs[2] = {false, false};
        // Stops as soon as one value too many is found, which is enough to reject the variable.
        for (int j = 0; j < nv && (int)vals.size() <= max_distinct; j++) {
            float v = col[order[j]];
            if (vals.empty() || vals.back() < v) vals.push_back(v);
            if (v == 0) zero_signs[std::signbit(v)] = true;
        }
        // A column with both -0 and 0 is left unranked: they compare equal and would share one
        // entry, which can keep only one of the two signs.
        if ((int)vals.size() > max_distinct || (zero_signs[0] && zero_signs[1])) continue;
        // Missing samples keep this initial rank, one past the last distinct value; ranked_cut
        // counts them in its last row.
        std::vector<ushort> rank(sample_count, (ushort)vals.size());
        for (int j = 0, r = 0; j < nv; j++) {
            // One step at a time suffices, because the distinct values were collected from this
            // same ascending walk.
            if (vals[r] < col[order[j]]) r++;
            rank[order[j]] = (ushort)r;
        }
        ranks[vi] = std::move(rank);
        distinct[vi] = std::move(vals);
    }
}

// Null means that the variable has no ranks: it is categorical, was rejected by rank_ord_values,
// or no ranking was made.
const ushort* GxDTreeTrainData::value_ranks(int vi) const {
    return vi < (int)ranks.size() && !ranks[vi].empty() ? ranks[vi].data() : nullptr;
}

// count is written only when the result is not null.
const float* GxDTreeTrainData::ranked_values(int vi, int* count) const {
    if (!value_ranks(vi)) return nullptr;
    *count = (int)distinct[vi].size();
    return distinct[vi].data();
}

const float* GxDTreeTrainData::get_ord_responses(GxDTreeNode* n, float* values_buf,
                                                 int* sample_indices_buf) {
    const int* sids = get_node_sample_ids(n, sample_indices_buf);
    const GxMat* src = responses_copy ? responses_copy : responses;
    // The plain float row is read directly; other layouts go through vector_at, which finds the
    // element for each sample.
    if (GX_MAT_TYPE(src->type) == GX_32FC1 && src->rows == 1) {
        for (int i = 0; i < n->sample_count; i++) values_buf[i] = src->data.fl[sids[i]];
    } else {
        for (int i = 0; i < n->sample_count; i++) values_buf[i] = (float)vector_at(src, sids[i]);
    }
    return values_buf;
}

// With two rows the root's row 0 leads to row 1, and row 1 leads to itself, so row 0 is not
// overwritten by children. When parent and child share a row, the parent's blocks have to be read
// before the child's are written.
int GxDTreeTrainData::get_child_buf_idx(GxDTreeNode* n) {
    int rows = buf ? buf->rows : buf_count, idx = n->buf_idx + 1;
    if (idx >= rows) idx = rows > 1 ? 1 : 0;
    return idx;
}

// ---- nodes and splits
// -----------------------------------------------------------------------------

GxDTreeNode* GxDTreeTrainData::new_node(GxDTreeNode* parent, int count, int storage_idx,
                                        int offset) {
    // Sets the link to the parent but not the parent's link to the node; the caller has to store
    // it in left or right.
    GxDTreeNode* node = (GxDTreeNode*)node_heap.alloc();
    node->sample_count = count;
    node->depth = parent ? parent->depth + 1 : 0;
    node->parent = parent;
    node->buf_idx = storage_idx;
    node->offset = offset;
    node->Tn = INT_MAX;
    node->class_idx = -1;
    return node;
}

GxDTreeSplit* GxDTreeTrainData::new_split_ord(int vi, float cmp_val, int split_point, int inversed,
                                              float quality) {
    GxDTreeSplit* s = (GxDTreeSplit*)split_heap.alloc();
    s->var_idx = vi;
    s->condensed_idx = INT_MIN;
    s->ord.c = cmp_val;
    s->ord.split_point = split_point;
    s->inversed = inversed;
    s->quality = quality;
    return s;
}

GxDTreeSplit* GxDTreeTrainData::new_split_cat(int vi, float quality) {
    GxDTreeSplit* s = (GxDTreeSplit*)split_heap.alloc();
    s->var_idx = vi;
    s->condensed_idx = INT_MIN;
    s->quality = quality;
    // The pool element is larger than the struct by the words that init_heaps reserved, and subset
    // points at them. They start zeroed, so the set of categories is empty.
    s->subset = (int*)(s + 1);
    return s;
}

// Clearing the pointer makes a second call harmless; otherwise the same array would enter the free
// list twice and be handed to two nodes.
void GxDTreeTrainData::free_node_data(GxDTreeNode* node) {
    nv_heap.free(node->num_valid);
    node->num_valid = nullptr;
}

// Releases the whole subtree with its chain of splits. A pointer to the node held by its parent or
// the caller is not cleared.
void GxDTreeTrainData::free_node(GxDTreeNode* node) {
    if (!node) return;
    free_node(node->left);
    free_node(node->right);
    for (GxDTreeSplit* s = node->split; s;) {
        // Read before the split goes back to the pool, where the next alloc may zero and reuse it.
        GxDTreeSplit* next = s->next;
        split_heap.free(s);
        s = next;
    }
    free_node_data(node);
    node_heap.free(node);
}

// Drops what growing trees needs and keeps what prediction needs: the node pools, var_idx,
// var_type and the category tables that prepare_sample reads. No subsample can be drawn
// afterwards.
void GxDTreeTrainData::free_train_data() {
    release(buf);
    release(direction);
    release(split_buf);
    release(responses_copy);
    values.clear();
    // clear alone keeps the capacity, so the memory is given up explicitly.
    values.shrink_to_fit();
    class_idx.clear();
    class_idx.shrink_to_fit();
    ranks.clear();
    ranks.shrink_to_fit();
    distinct.clear();
    distinct.shrink_to_fit();
    if (data_root) {
        // Not free_node: that would follow left, right and the splits, while here just the root
        // and its counts are returned.
        free_node_data(data_root);
        node_heap.free(data_root);
        data_root = nullptr;
    }
}

// Builds a new root from chosen samples, repeats allowed, without sorting again. With three
// samples and the indices 0, 2, 2, cnt is 1, 0, 2 and start is 0, 1, 1, 3. A sorted block 2, 0, 1
// then becomes 1, 2, 0, as sample 2 now holds positions 1 and 2.
GxDTreeNode* GxDTreeTrainData::subsample_data(const GxMat* subsample_idx) {
    GX_Assert(data_root && buf);
    int n = data_root->sample_count;
    std::vector<int> cnt(n, 1);
    if (subsample_idx) {
        std::fill(cnt.begin(), cnt.end(), 0);
        for (int i : index_list(subsample_idx, n, "subsample_idx", true)) cnt[i]++;
    }
    std::vector<int> start(n + 1, 0);
    for (int i = 0; i < n; i++) start[i + 1] = start[i] + cnt[i];
    int total = start[n];
    if (total == 0) GX_Error(GX_ERR_BAD_SIZE, "the subsample is empty");
    // Goes to the second row where there is one, which leaves data_root's blocks intact for the
    // next subsample.
    GxDTreeNode* root = new_node(nullptr, total, buf->rows > 1 ? 1 : 0, 0);
    bool repeats = std::any_of(cnt.begin(), cnt.end(), [](int c) { return c > 1; });
    int missing_code = is_buf_16u ? 65535 : -1;
    std::vector<int> src(n), dst(total);
    const bool sorted_blocks = keeps_sorted_blocks(root);
    for (int b = 0; b <= work_var_count; b++) {
        bool sorted_block = b < work_var_count - 1 && get_var_type(b) < 0;
        // Nodes that keep no sorted blocks have their values sorted on demand by get_ord_column,
        // so filling these would be wasted work.
        if (sorted_block && !sorted_blocks) continue;
        read_block(data_root, b, src.data());
        int k = 0;
        bool var_block = b < work_var_count - 1;
        int nv = data_root->get_num_valid(b < var_count ? b : 0), valid = 0;
        if (sorted_block && !repeats) {
            for (int j = 0; j < n; j++) {
                int p = src[j];
                if (cnt[p]) dst[k++] = start[p];
                // The valid entries come first in a sorted block, so the output length after
                // source entry nv - 1 is the new valid count. With nv of 0 the condition is not
                // met and the count stays 0.
                if (j == nv - 1) valid = k;
            }
        } else if (sorted_block) {
            for (int j = 0; j < n; j++) {
                int p = src[j];
                for (int r = 0; r < cnt[p]; r++) dst[k++] = start[p] + r;
                if (j == nv - 1) valid = k;
            }
        } else {
            for (int p = 0; p < n; p++)
                for (int r = 0; r < cnt[p]; r++) {
                    dst[k++] = src[p];
                    // Meant for categorical blocks. The count also runs over the label and index
                    // blocks, but var_block keeps it from being stored for those.
                    valid += src[p] != missing_code;
                }
        }
        if (var_block) set_num_valid(root, b, valid);
        write_block(root, b, dst.data(), total);
    }
    // Placed after the loop because it reads the sample index block, the last one written.
    if (!sorted_blocks) count_valid_values(root);
    return root;
}

// ---- samples ------------------------------------------------------------------------------------

void GxDTreeTrainData::get_sample(int sid, float* out) const {
    // sid is a position within the training samples, not a row of the original matrix. The result
    // has the form that prepare_sample gives: NaN for missing ordered values, -1 for missing
    // categories.
    for (int vi = 0; vi < var_count; vi++) out[vi] = values[(size_t)vi * sample_count + sid];
}

// Brings a sample into the form of the training columns, one float per active variable. A
// preprocessed one is taken to be in that form already: it is copied unchanged and its missing
// mask is not looked at.
void GxDTreeTrainData::prepare_sample(const GxMat* sample, const GxMat* missing, float* out,
                                      bool preprocessed) const {
    if (preprocessed) {
        if (vector_length(sample, "sample") != var_count || GX_MAT_DEPTH(sample->type) != GX_32F)
            GX_Error(GX_ERR_BAD_ARG, "a preprocessed sample holds one float per active variable");
        for (int i = 0; i < var_count; i++) out[i] = (float)vector_at(sample, i);
        return;
    }
    if (vector_length(sample, "sample") != var_all || GX_MAT_DEPTH(sample->type) != GX_32F)
        GX_Error_(GX_ERR_BAD_ARG, ("sample must be a 32F vector of %d values", var_all));
    if (missing &&
        (vector_length(missing, "missing mask") != var_all || GX_MAT_DEPTH(missing->type) != GX_8U))
        GX_Error(GX_ERR_BAD_ARG, "missing mask must be an 8U vector like the sample");
    for (int vi = 0; vi < var_count; vi++) {
        int c = var_idx->data.i[vi];
        float v = (float)vector_at(sample, c);
        bool miss = std::isnan(v) || (missing && vector_at(missing, c) != 0);
        int ci = var_type->data.i[vi];
        if (ci < 0) {
            out[vi] = miss ? NAN : v;
            continue;
        }
        // Stays -1 for a missing value and also for a label that training did not see. With the
        // labels 3, 5, 7 the value 5 becomes 1, while for 4 the search stops at 5, finds no match
        // and leaves -1.
        out[vi] = -1.f;
        if (miss) continue;
        const int* labels = cat_map->data.i + cat_ofs->data.i[ci];
        const int* end = labels + cat_count->data.i[ci];
        int iv = (int)lrintf(v);
        const int* it = std::lower_bound(labels, end, iv);
        if (it != end && *it == iv) out[vi] = (float)(it - labels);
    }
}
