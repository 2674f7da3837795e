// A training data class that keeps no variable blocks and computes every value on demand,
// as an application with its own sample store does: the learner must reach all data
// through the virtual accessors and grow the same trees.
#include <algorithm>
#include <numeric>

#include "gycore/datastruct.h"
#include "lrn_test_util.hpp"

using namespace lrntest;

namespace {

// The constructor fills by hand the fields of a finished training set, and the two overrides
// answer from the samples of the node they are asked about. The set is held by reference, so the
// DataSet must outlive this object.
struct ComputedData : GxDTreeTrainData {
    const DataSet& s;
    std::vector<float> labels;
    // Points into labels while responses points here, so once the constructor is done the vector
    // must not grow and the object must not be copied.
    GxMat resp_hdr;

    ComputedData(const DataSet& set, const GxDTreeParams& p) : s(set) {
        int n = s.n, d = s.d;
        set_params(p);
        sample_count = n;
        var_all = var_count = ord_var_count = d;
        cat_var_count = 0;
        max_c_count = 2;
        is_classifier = have_labels = shared = true;
        is_buf_16u = true;
        work_var_count = 1; // fold labels and sample indices only
        buf_count = 2;
        // One row per buffer, each with two blocks of n: the work_var_count block plus one. 400
        // samples give 2 x 800. The 16-bit elements limit sample indices to 65535.
        buf = gxCreateMat(2, 2 * n, GX_16UC1);
        var_idx = gxCreateMat(1, d, GX_32SC1);
        var_type = gxCreateMat(1, d + 2, GX_32SC1);
        for (int i = 0; i < d; i++) var_idx->data.i[i] = i, var_type->data.i[i] = -(i + 1);
        var_type->data.i[d] = 0;
        var_type->data.i[d + 1] = 1;
        // With no categorical predictor these tables describe just the two classes. The map takes
        // 0 to 0 and 1 to 1, which lets get_node_classes use a label directly as the class index.
        cat_count = gxCreateMat(1, 1, GX_32SC1);
        cat_count->data.i[0] = 2;
        cat_ofs = gxCreateMat(1, 1, GX_32SC1);
        cat_ofs->data.i[0] = 0;
        cat_map = gxCreateMat(1, 2, GX_32SC1);
        cat_map->data.i[0] = 0, cat_map->data.i[1] = 1;
        priors = gxCreateMat(1, 2, GX_64FC1);
        priors_mult = gxCreateMat(1, 2, GX_64FC1);
        priors->data.db[0] = priors->data.db[1] = 0.5;
        priors_mult->data.db[0] = priors_mult->data.db[1] = 1;
        direction = gxCreateMat(1, n, GX_8UC1);
        split_buf = gxCreateMat(1, n, GX_32SC1);
        for (int i = 0; i < n; i++) labels.push_back((float)s.get_y(i));
        resp_hdr = gxMat(1, n, GX_32FC1, labels.data());
        responses = &resp_hdr;
        init_heaps();
        data_root = new_node(nullptr, n, 0, 0);
        std::vector<int> ids(n);
        // Both blocks of the root start as 0..n-1, so position i in the root is sample i.
        std::iota(ids.begin(), ids.end(), 0);
        write_block(data_root, 0, ids.data(), n);
        write_block(data_root, 1, ids.data(), n);
    }
    float value(int sid, int vi) const { return const_cast<Mat&>(s.x).f(sid, vi); }

    const int* get_node_classes(GxDTreeNode* n, int* buf_) override {
        get_node_sample_ids(n, buf_);
        // One buffer serves twice: a slot holds a sample id, is read once and is then replaced by
        // that sample's class, so id 7 with label 1 becomes 1.
        for (int i = 0; i < n->sample_count; i++) buf_[i] = (int)labels[buf_[i]];
        return buf_;
    }
    // idx receives positions inside the node, not sample ids: node values 0.7, 0.2, 0.5 give idx
    // 1, 2, 0 and vals 0.2, 0.5, 0.7. The stable sort keeps equal values in node order.
    void get_ord_column(GxDTreeNode* n, int vi, float* vals, int* idx, const float** out_vals,
                        const int** out_idx, int* sid_buf) override {
        const int* sid = get_node_sample_ids(n, sid_buf);
        std::iota(idx, idx + n->sample_count, 0);
        std::stable_sort(idx, idx + n->sample_count,
                         [&](int a, int b) { return value(sid[a], vi) < value(sid[b], vi); });
        for (int i = 0; i < n->sample_count; i++) vals[i] = value(sid[idx[i]], vi);
        *out_vals = vals;
        *out_idx = idx;
    }
};

struct CountingTree : GxBoostTree {
    static int splits;
    void split_node_samples(GxDTreeNode* n) override {
        splits++;
        GxBoostTree::split_node_samples(n);
    }
};
int CountingTree::splits = 0;

// Trains weak trees on outside data the way a derived ensemble does.
struct OutsideBoost : GxBoost {
    void train_on(GxDTreeTrainData* d, const GxBoostParams& p) {
        clear();
        ASSERT_TRUE(set_params(p));
        data = d;
        storage = gxCreateMemStorage(0);
        weak = gxCreateSeq(0, sizeof(GxSeq), sizeof(GxBoostTree*), storage);
        if (p.boost_type == GENTLE) data->do_responses_copy();
        // Runs once without a tree before the loop, then after each tree, so the next tree trains
        // on weights that reflect the one before.
        reweight_samples(nullptr);
        // Gentle boosting fits regression trees, so the flag stays off while they grow and is
        // restored after the loop.
        data->is_classifier = p.boost_type != GENTLE;
        for (int i = 0; i < p.weak_count; i++) {
            GxBoostTree* t = new CountingTree;
            ASSERT_TRUE(t->train(data, subsample_mask, this));
            gxSeqPush(weak, &t);
            reweight_samples(t);
        }
        data->is_classifier = true;
    }
};

} // namespace

TEST(DerivedData, ComputedValuesGrowTheSameEnsemble) {
    DataSet s =
        make_set(400, 3, 51, [](const float* x, gx::RNG&) { return (double)(x[0] + x[1] > 1); });
    for (int type : {GxBoost::DISCRETE, GxBoost::REAL, GxBoost::GENTLE}) {
        SCOPED_TRACE(type);
        GxBoostParams p(type, 8, 0, 3, false, nullptr);
        GxBoost reference;
        ASSERT_TRUE(
            reference.train(s.x, GX_ROW_SAMPLE, s.y, nullptr, nullptr, nullptr, nullptr, p));
        OutsideBoost outside;
        CountingTree::splits = 0;
        outside.train_on(new ComputedData(s, p), p); // the ensemble owns its data
        // Eight trees with more than eight splits in total: the override is reached through the
        // base pointer, and at least one tree splits below its root.
        EXPECT_GT(CountingTree::splits, 8);
        for (int i = 0; i < s.n; i++) {
            GxMat r = row_of(s.x, i);
            ASSERT_EQ(outside.predict(&r, nullptr, nullptr, GX_WHOLE_SEQ, false, true),
                      reference.predict(&r, nullptr, nullptr, GX_WHOLE_SEQ, false, true))
                << i;
        }
    }
}
