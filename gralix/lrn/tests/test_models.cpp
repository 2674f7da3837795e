// Every classifier of the module on a separable set and a noisy one.
#include <memory>

#include "lrn_test_util.hpp"

using namespace lrntest;

namespace {

// Two classes (labels 3 and 8) split at x0 = 0.5 with no sample closer than 0.1 to it;
// `flip` of the labels swapped.
DataSet split_set(int n, uint64 seed, double flip) {
    // Supplies the random features; the zero responses are placeholders that the loop below
    // overwrites.
    DataSet s = make_set(n, 2, seed, [](const float*, gx::RNG&) { return 0.0; });
    gx::RNG rng(seed + 1000);
    for (int i = 0; i < n; i++) {
        float& x0 = s.x.f(i, 0);
        // Squeezes each half away from the middle: below 0.5 the values end under 0.4, the others
        // start at 0.6. For example 0.45 becomes 0.36 and 0.5 becomes 0.6.
        x0 = x0 < 0.5f ? x0 * 0.8f : x0 * 0.8f + 0.2f;
        bool upper = x0 > 0.5f;
        // The flip comes after the position is fixed, so it makes a label wrong without moving the
        // sample. With flip 0 the comparison never holds.
        if ((double)rng < flip) upper = !upper;
        s.set_y(i, upper ? 8 : 3);
    }
    return s;
}

using Predictor = std::function<float(const GxMat* row)>;
// train fits a new model and returns a function that shares ownership of it, so the model lives as
// long as its predictor does.
struct Learner {
    const char* name;
    std::function<Predictor(const DataSet&)> train;
};

template <typename Model> std::shared_ptr<Model> make() {
    return std::make_shared<Model>();
}

// A 2-8-2 perceptron with one output per class (3, 8).
Predictor train_mlp(const DataSet& s, int method) {
    auto m = make<GxANN_MLP>();
    int sizes[] = {2, 8, 2};
    GxMat layers = gxMat(1, 3, GX_32SC1, sizes);
    m->create(&layers);
    Mat out(s.n, 2, GX_32FC1);
    // The comparison serves as the column index: label 3 sets column 0 and label 8 column 1.
    for (int i = 0; i < s.n; i++) out.f(i, s.get_y(i) > 5) = 1;
    GxANN_MLP_TrainParams p(GxTermCriteria(GX_TERMCRIT_ITER, 300, 0), method, 0, 0);
    EXPECT_GT(m->train(s.x, out, nullptr, nullptr, p), 0);
    return [m](const GxMat* r) {
        float o[2];
        GxMat out_row = gxMat(1, 2, GX_32FC1, o);
        // The value returned for a single row is the index of the strongest output, mapped back to
        // the labels here.
        return m->predict(r, &out_row) == 1 ? 8.f : 3.f;
    };
}

Predictor train_forest(std::shared_ptr<GxRTrees> m, const DataSet& s) {
    GxRTParams p(10, 2, 0, false, 10, nullptr, true, 2, 30, 0, GX_TERMCRIT_ITER);
    EXPECT_TRUE(m->train(s.x, GX_ROW_SAMPLE, s.y, nullptr, nullptr, nullptr, nullptr, p));
    EXPECT_EQ(m->get_tree_count(), 30);
    return [m](const GxMat* r) { return m->predict(r); };
}

// Both tests below run through this table, so a classifier added here has to pass the exact fit
// and the noisy one.
const Learner learners[] = {
    {"normal Bayes",
     [](const DataSet& s) {
         auto m = make<GxNormalBayesClassifier>();
         EXPECT_TRUE(m->train(s.x, s.y));
         return Predictor([m](const GxMat* r) { return m->predict(r); });
     }},
    {"3 nearest neighbours",
     [](const DataSet& s) {
         auto m = make<GxKNearest>();
         EXPECT_TRUE(m->train(s.x, s.y, nullptr, false, 5));
         return Predictor([m](const GxMat* r) { return m->find_nearest(r, 3); });
     }},
    {"linear C-SVC",
     [](const DataSet& s) {
         auto m = make<GxSVM>();
         GxSVMParams p;
         p.kernel_type = GxSVM::LINEAR;
         // A high price on violations, as the separable test allows no training error at all.
         p.C = 100;
         EXPECT_TRUE(m->train(s.x, s.y, nullptr, nullptr, p));
         return Predictor([m](const GxMat* r) { return m->predict(r); });
     }},
    {"RBF nu-SVC",
     [](const DataSet& s) {
         auto m = make<GxSVM>();
         GxSVMParams p;
         p.svm_type = GxSVM::NU_SVC;
         p.gamma = 2;
         // A nu-SVC has a solution only while nu is at most 2 min(n1, n2) / n; the nearly even
         // classes put that limit close to 1.
         p.nu = 0.4;
         EXPECT_TRUE(m->train(s.x, s.y, nullptr, nullptr, p));
         return Predictor([m](const GxMat* r) { return m->predict(r); });
     }},
    {"perceptron, RPROP",
     [](const DataSet& s) { return train_mlp(s, GxANN_MLP_TrainParams::RPROP); }},
    {"perceptron, back-propagation",
     [](const DataSet& s) { return train_mlp(s, GxANN_MLP_TrainParams::BACKPROP); }},
    {"random trees", [](const DataSet& s) { return train_forest(make<GxRTrees>(), s); }},
    {"extremely randomised trees",
     [](const DataSet& s) { return train_forest(make<GxERTrees>(), s); }},
};

} // namespace

double error_of(const Predictor& predict, const DataSet& s) {
    // error_rate gives a fraction from 0 to 1, not a percentage.
    return error_rate(s, [&](int i) {
        GxMat r = row_of(s.x, i);
        return predict(&r);
    });
}

TEST(Models, EveryClassifierFitsASeparableSetExactly) {
    DataSet train = split_set(300, 51, 0);
    for (const Learner& l : learners) {
        SCOPED_TRACE(l.name);
        // Measured on the training samples themselves; the gap around 0.5 makes zero errors
        // attainable.
        EXPECT_EQ(error_of(l.train(train), train), 0);
    }
}

TEST(Models, EveryClassifierBeatsChanceOnNoisyData) {
    // 15 % of the labels flipped: the best error is 15 %, chance 50 %
    DataSet train = split_set(400, 52, 0.15), test = split_set(2000, 53, 0.15);
    for (const Learner& l : learners) {
        SCOPED_TRACE(l.name);
        // Of 2000 test samples about 300 are wrong by their flipped labels alone, and fewer than
        // 500 may be missed in all.
        EXPECT_LT(error_of(l.train(train), test), 0.25);
    }
}
