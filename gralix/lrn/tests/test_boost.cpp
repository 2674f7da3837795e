#include <cfloat>

#include "gycore/datastruct.h"
#include "lrn_test_util.hpp"

using namespace lrntest;

namespace {

DataSet diagonal(int n, uint64 seed) {
    return make_set(n, 3, seed, [](const float* x, gx::RNG&) { return (double)(x[0] + x[1] > 1); });
}

double boost_error(const GxBoost& b, const DataSet& s) {
    return error_rate(s, [&](int i) {
        GxMat r = row_of(s.x, i);
        return b.predict(&r);
    });
}

GxBoostTree* weak_tree(GxBoost& b, int i) {
    return *(GxBoostTree**)gxGetSeqElem(b.get_weak_predictors(), i);
}

// Exposes the weight trimming of the base.
struct TrimmingBoost : GxBoost {
    void trim(const std::vector<double>& w, double rate) {
        std::copy(w.begin(), w.end(), weights->data.db);
        params.weight_trim_rate = rate;
        trim_weights();
    }
    const uchar* mask() const { return subsample_mask->data.ptr; }
    bool subsampled() const { return have_subsample; }
};

} // namespace

TEST(Boost, EveryTypeLearnsADiagonalWithStumps) {
    DataSet train = diagonal(2000, 21), test = diagonal(2000, 22);
    const char* names[] = {"Discrete", "Real", "Logit", "Gentle"};
    for (int type = GxBoost::DISCRETE; type <= GxBoost::GENTLE; type++) {
        GxBoost boost;
        ASSERT_TRUE(boost.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, nullptr,
                                GxBoostParams(type, 100, 0.95, 1, false, nullptr)));
        EXPECT_EQ(boost.get_weak_predictors()->total, 100);
        // one stump errs 25 % on this boundary; the ensemble follows the diagonal
        EXPECT_LT(boost_error(boost, test), 0.05) << names[type];
    }
}

TEST(Boost, NoisyDataStaysNearTheBayesError) {
    auto f = [](const float* x, gx::RNG& rng) {
        int c = x[2] > 0.4f;
        return (double)((double)rng < 0.1 ? 1 - c : c);
    };
    DataSet train = make_set(3000, 3, 23, f), test = make_set(4000, 3, 24, f);
    GxBoost boost;
    ASSERT_TRUE(boost.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, nullptr,
                            GxBoostParams(GxBoost::GENTLE, 50, 0.95, 2, false, nullptr)));
    EXPECT_NEAR(boost_error(boost, test), 0.10, 0.02);
}

TEST(Boost, CategoricalAndMissingValues) {
    // class = category in {1, 3, 4} of eight; the category is missing for 10 % and an
    // ordered copy of the rule (x1) serves through surrogates
    auto make = [](uint64 seed, Mat& miss) {
        DataSet s = make_set(1500, 2, seed, [](const float* x, gx::RNG&) {
            int c = (int)(x[0] * 8);
            return (double)(c == 1 || c == 3 || c == 4);
        });
        gx::RNG rng(seed + 7);
        miss = Mat(s.n, 2, GX_8UC1);
        for (int i = 0; i < s.n; i++) {
            s.x.f(i, 1) = (float)s.get_y(i) + (float)rng * 0.5f;
            s.x.f(i, 0) = (float)(int)(s.x.f(i, 0) * 8);
            miss.u(i, 0) = (float)rng < 0.1f;
        }
        return s;
    };
    Mat mtrain, mtest;
    DataSet train = make(25, mtrain), test = make(26, mtest);
    std::vector<uchar> types{1, 0, 1};
    GxMat vt = var_types(types);
    GxBoost boost;
    ASSERT_TRUE(boost.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, &vt, mtrain,
                            GxBoostParams(GxBoost::REAL, 10, 0.95, 1, true, nullptr)));
    int err = 0;
    for (int i = 0; i < test.n; i++) {
        GxMat r = row_of(test.x, i), m = row_of(mtest, i);
        err += boost.predict(&r, &m) != test.get_y(i);
    }
    EXPECT_EQ(err, 0);
}

TEST(Boost, DiscreteStumpValuesAreTheLogOddsOfItsError) {
    DataSet train = diagonal(500, 27);
    GxBoost boost;
    ASSERT_TRUE(boost.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, nullptr,
                            GxBoostParams(GxBoost::DISCRETE, 1, 0, 1, false, nullptr)));
    GxBoostTree* t = weak_tree(boost, 0);
    const GxDTreeNode* root = t->get_root();
    ASSERT_TRUE(root->left);
    // the stump's error with equal weights, measured here from its own decisions
    int wrong = 0;
    for (int i = 0; i < train.n; i++) {
        GxMat r = row_of(train.x, i);
        double v = t->predict(&r)->value;
        wrong += (v > 0) != (train.get_y(i) > 0);
    }
    double e = (double)wrong / train.n, c = std::log((1 - e) / e);
    EXPECT_NEAR(std::fabs(root->left->value), c, 1e-12);
    EXPECT_NEAR(root->left->value, -root->right->value, 1e-12);
}

TEST(Boost, WeakOutputsOfTrainedSamplesAreTheirLeafValues) {
    DataSet train = diagonal(300, 28);
    GxBoost boost;
    ASSERT_TRUE(boost.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, nullptr,
                            GxBoostParams(GxBoost::REAL, 1, 0, 2, false, nullptr)));
    GxBoostTree* t = weak_tree(boost, 0);
    const double* eval = boost.get_weak_response()->data.db;
    for (int i = 0; i < train.n; i++) {
        GxMat r = row_of(train.x, i);
        ASSERT_EQ(eval[i], t->predict(&r)->value) << i;
    }
}

TEST(Boost, PredictGivesTheSumAndItsSign) {
    DataSet train = diagonal(400, 29), test = diagonal(50, 30);
    GxBoost boost;
    ASSERT_TRUE(boost.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, nullptr,
                            GxBoostParams(GxBoost::GENTLE, 20, 0.9, 1, false, nullptr)));
    Mat weak(1, 20, GX_32FC1);
    for (int i = 0; i < test.n; i++) {
        GxMat r = row_of(test.x, i);
        float sum = boost.predict(&r, nullptr, weak, GX_WHOLE_SEQ, false, true);
        double s = 0;
        for (int k = 0; k < 20; k++) s += weak.m->data.fl[k];
        EXPECT_NEAR(sum, s, 1e-5);
        EXPECT_EQ(boost.predict(&r), sum >= 0 ? 1.f : 0.f);
        // a slice sums its trees only
        float head = boost.predict(&r, nullptr, nullptr, GxSlice(0, 5), false, true);
        double s5 = 0;
        for (int k = 0; k < 5; k++) s5 += weak.m->data.fl[k];
        EXPECT_NEAR(head, s5, 1e-5);
    }
}

TEST(Boost, SplitCriteriaChooseTheirOwnBestSplit) {
    // x0 splits (310, 90) / (90, 310): 180 errors, Gini 521; x1 splits (400, 200) / (0, 200):
    // 200 errors, Gini 533.3
    DataSet s(800, 2, GX_32SC1);
    for (int i = 0; i < 800; i++) {
        int cls = i >= 400, k = i % 400;
        s.set_y(i, cls);
        s.x.f(i, 0) = cls ? (k < 90 ? 0.f : 1.f) : (k < 310 ? 0.f : 1.f);
        s.x.f(i, 1) = cls && k < 200 ? 1.f : 0.f;
    }
    for (int crit : {GxBoost::GINI, GxBoost::MISCLASS}) {
        GxBoostParams p(GxBoost::DISCRETE, 1, 0, 1, false, nullptr);
        p.split_criteria = crit;
        GxBoost boost;
        ASSERT_TRUE(boost.train(s.x, GX_ROW_SAMPLE, s.y, nullptr, nullptr, nullptr, nullptr, p));
        EXPECT_EQ(weak_tree(boost, 0)->get_root()->split->var_idx, crit == GxBoost::GINI ? 1 : 0);
    }
}

TEST(Boost, TrimmingKeepsTheHeaviestShare) {
    DataSet train = diagonal(10, 31);
    TrimmingBoost boost;
    ASSERT_TRUE(boost.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, nullptr,
                            GxBoostParams(GxBoost::REAL, 1, 0, 1, false, nullptr)));
    std::vector<double> w{0.02, 0.5, 0.02, 0.1, 0.02, 0.2, 0.02, 0.06, 0.02, 0.04};
    boost.trim(w, 0.75); // 0.5 + 0.2 + 0.1 pass 75 %
    std::vector<int> kept(boost.mask(), boost.mask() + 10);
    EXPECT_EQ(kept, (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 0, 0, 0}));
    EXPECT_TRUE(boost.subsampled());
    boost.trim(w, 0); // no trimming
    EXPECT_EQ(std::count(boost.mask(), boost.mask() + 10, 1), 10);
    EXPECT_FALSE(boost.subsampled());
}

TEST(Boost, UpdateAddsTreesToTheEnsemble) {
    DataSet train = diagonal(1000, 35);
    GxBoost boost;
    GxBoostParams p(GxBoost::REAL, 5, 0.95, 1, false, nullptr);
    ASSERT_TRUE(
        boost.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, nullptr, p));
    double e5 = boost_error(boost, train);
    p.weak_count = 45;
    ASSERT_TRUE(
        boost.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, nullptr, p, true));
    EXPECT_EQ(boost.get_weak_predictors()->total, 50);
    EXPECT_LT(boost_error(boost, train), e5 / 2);
}

TEST(Boost, RefusesWhatItCannotLearn) {
    DataSet three =
        make_set(60, 2, 32, [](const float* x, gx::RNG&) { return (double)(int)(x[0] * 3); });
    GxBoost boost;
    EXPECT_THROW(boost.train(three.x, GX_ROW_SAMPLE, three.y), gx::Exception);
    DataSet reg = make_set(
        60, 2, 33, [](const float* x, gx::RNG&) { return (double)x[0]; }, GX_32FC1);
    EXPECT_THROW(boost.train(reg.x, GX_ROW_SAMPLE, reg.y), gx::Exception);
    DataSet two = diagonal(60, 34);
    EXPECT_FALSE(boost.train(two.x, GX_ROW_SAMPLE, two.y, nullptr, nullptr, nullptr, nullptr,
                             GxBoostParams(7, 10, 0.95, 1, false, nullptr)));
    GxMat r = row_of(two.x, 0);
    EXPECT_THROW(boost.predict(&r), gx::Exception);
}
