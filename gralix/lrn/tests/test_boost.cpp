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

namespace {

// x = 0, 1, 1, 1 with classes 0, 1, 1, 0: the only split puts sample 0 alone on the left
// and samples 1 to 3 on the right, so every round's stump is known in advance.
DataSet four_samples() {
    DataSet s(4, 1, GX_32SC1);
    const int cls[4] = {0, 1, 1, 0};
    for (int i = 0; i < 4; i++) s.x.f(i, 0) = i == 0 ? 0.f : 1.f, s.set_y(i, cls[i]);
    return s;
}

GxBoostParams stumps(int type, int rounds) {
    GxBoostParams p(type, rounds, 0, 1, false, nullptr); // no trimming
    p.min_sample_count = 1;
    return p;
}

// Replaces the start weights and working responses of a Gentle ensemble, so its first tree
// is a weighted least-squares fit of chosen responses.
struct WeightedGentle : GxBoost {
    std::vector<double> start_w;
    std::vector<float> start_z;
    void reweight_samples(GxBoostTree* tree) override {
        GxBoost::reweight_samples(tree);
        if (tree) return;
        std::copy(start_w.begin(), start_w.end(), weights->data.db);
        std::copy(start_z.begin(), start_z.end(), data->responses_copy->data.fl);
    }
};

} // namespace

TEST(Boost, FirstTwoRoundsOfEveryTypeOnFourSamples) {
    // Worked by hand from the start weights 1/4 and responses y = -1, 1, 1, -1:
    // Discrete: round 1 errs on sample 3 (err 1/4, c = log 3, its weight times 3), round 2
    //   votes -1 on both sides (err 1/3, c = log 2, samples 1 and 2 times 2).
    // Real: leaves 0.5 log((W1 + 1/4) / (W0 + 1/4)), weights times exp(-y f).
    // Logit: z = 2y; leaves the weighted mean of z; F += f / 2, p = 1 / (1 + exp(-2F)),
    //   weights p (1 - p), z = 1 / p or -1 / (1 - p). Round 2's left leaf is sample 0's
    //   z at F = -1: -(1 + exp(-2)).
    // Gentle: z = y; leaves the weighted mean of z, weights times exp(-y f).
    // The round-2 figures follow from the same rules with the round-1 weights.
    struct Case {
        int type;
        double leaves[2][2]; // round, left / right
        double weights[4];   // after round 2, normalised
    } cases[] = {
        {GxBoost::DISCRETE,
         {{-std::log(3.0), std::log(3.0)}, {-std::log(2.0), -std::log(2.0)}},
         {0.125, 0.25, 0.25, 0.375}},
        {GxBoost::REAL,
         {{-0.5 * std::log(2.0), 0.5 * std::log(1.5)}, {-0.292062827647998, 0.0882095775057225}},
         {0.157108205010722, 0.222433695226663, 0.222433695226663, 0.398024404535952}},
        {GxBoost::LOGIT,
         {{-2, 2.0 / 3}, {-(1 + std::exp(-2.0)), 0.0263667323368358}},
         {0.0565168024447177, 0.314494399185094, 0.314494399185094, 0.314494399185094}},
        {GxBoost::GENTLE,
         {{-1, 1.0 / 3}, {-1, 0.0132394833091037}},
         {0.045663337544215, 0.238584350191612, 0.238584350191612, 0.477167962072561}},
    };
    DataSet s = four_samples();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        GxBoost boost;
        ASSERT_TRUE(boost.train(s.x, GX_ROW_SAMPLE, s.y, nullptr, nullptr, nullptr, nullptr,
                                stumps(c.type, 2)));
        ASSERT_EQ(boost.get_weak_predictors()->total, 2);
        for (int round = 0; round < 2; round++) {
            const GxDTreeNode* root = weak_tree(boost, round)->get_root();
            ASSERT_TRUE(root->left && root->right);
            EXPECT_NEAR(root->left->value, c.leaves[round][0], 1e-6) << "round " << round;
            EXPECT_NEAR(root->right->value, c.leaves[round][1], 1e-6) << "round " << round;
        }
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(boost.get_weights()->data.db[i], c.weights[i], 1e-6) << "sample " << i;
        GxMat x0 = row_of(s.x, 0), x1 = row_of(s.x, 1);
        EXPECT_NEAR(boost.predict(&x0, nullptr, nullptr, GX_WHOLE_SEQ, false, true),
                    c.leaves[0][0] + c.leaves[1][0], 1e-5);
        EXPECT_NEAR(boost.predict(&x1, nullptr, nullptr, GX_WHOLE_SEQ, false, true),
                    c.leaves[0][1] + c.leaves[1][1], 1e-5);
    }
}

TEST(Boost, WeightedLeastSquaresSplitAndLeafValues) {
    // responses 0, 4, 6, 10 at x = 0 .. 3. Unweighted, the best split is {0, 4} | {6, 10}
    // (squared error 16); with sample 2 ten times heavier it is {0} | {4, 6, 10}: squared
    // error 19.67 against 22.55 and 34.67 for the others, right value (4 + 60 + 10) / 12.
    DataSet s(4, 1, GX_32SC1);
    for (int i = 0; i < 4; i++) s.x.f(i, 0) = (float)i, s.set_y(i, i >= 2);
    WeightedGentle boost;
    boost.start_w = {1 / 13.0, 1 / 13.0, 10 / 13.0, 1 / 13.0};
    boost.start_z = {0, 4, 6, 10};
    ASSERT_TRUE(boost.train(s.x, GX_ROW_SAMPLE, s.y, nullptr, nullptr, nullptr, nullptr,
                            stumps(GxBoost::GENTLE, 1)));
    const GxDTreeNode* root = weak_tree(boost, 0)->get_root();
    ASSERT_TRUE(root->split && root->left && root->right);
    EXPECT_FLOAT_EQ(root->split->ord.c, 0.5f);
    EXPECT_NEAR(root->left->value, 0, 1e-6);
    EXPECT_NEAR(root->right->value, 74.0 / 12, 1e-6);
    EXPECT_NEAR(root->value, (0 + 4 + 60 + 10) / 13.0, 1e-6); // the root's weighted mean
}
