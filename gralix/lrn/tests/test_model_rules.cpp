// Rules of the simpler models, each on a case small enough to work out by hand: the
// perceptron's activation and its derivative, the k-nearest vote on a tie and the weight
// of the class prior in the normal Bayes score.
#include <cmath>

#include "lrn_test_util.hpp"

using namespace lrntest;

TEST(Perceptron, SymmetricSigmoidAndItsDerivativeUseBothParameters) {
    const double alpha = 0.8, beta = 2.5, x = 1.5, target = 0.5;
    int sizes[] = {1, 1};
    GxMat layers = gxMat(1, 2, GX_32SC1, sizes);
    GxANN_MLP mlp(&layers, GxANN_MLP::SIGMOID_SYM, alpha, beta);
    // an untrained net leaves inputs and outputs unscaled: out = f(w x + b)
    const std::vector<double> w0 = mlp.get_weights(1);
    const double s = w0[0] * x + w0[1], t = std::tanh(alpha * s / 2);
    float in = (float)x, out = 0, goal = (float)target;
    GxMat inm = gxMat(1, 1, GX_32FC1, &in), outm = gxMat(1, 1, GX_32FC1, &out);
    GxMat goalm = gxMat(1, 1, GX_32FC1, &goal);
    mlp.predict(&inm, &outm);
    EXPECT_NEAR(out, beta * t, 1e-6);

    // one back-propagation step on one sample: the error times
    // d/ds beta tanh(alpha s / 2) = beta alpha / 2 (1 - tanh^2), times the step 0.1 / sqrt(2)
    GxANN_MLP_TrainParams p(GxTermCriteria(GX_TERMCRIT_ITER, 1, 0), GxANN_MLP_TrainParams::BACKPROP,
                            0.1);
    ASSERT_EQ(mlp.train(&inm, &goalm, nullptr, nullptr, p, GxANN_MLP::UPDATE_WEIGHTS), 1);
    const double delta = (beta * t - target) * beta * alpha / 2 * (1 - t * t);
    const double rate = 0.1 / std::sqrt(2.0);
    const std::vector<double>& w1 = mlp.get_weights(1);
    EXPECT_NEAR(w1[0], w0[0] - rate * x * delta, 1e-9);
    EXPECT_NEAR(w1[1], w0[1] - rate * delta, 1e-9);

    // parameters of 0 take the defaults alpha 2/3, beta 1.7159
    GxANN_MLP dflt(&layers, GxANN_MLP::SIGMOID_SYM, 0, 0);
    const std::vector<double>& wd = dflt.get_weights(1);
    dflt.predict(&inm, &outm);
    EXPECT_NEAR(out, 1.7159 * std::tanh((wd[0] * x + wd[1]) / 3), 1e-6);
}

TEST(KNearest, TiedVotesGoToTheNearerNeighbour) {
    // on a line: label 3 at x = 2 and 4 (stored first), label 7 at x = 1 and 3
    const float xs[4] = {2, 4, 1, 3}, labels[4] = {3, 3, 7, 7};
    Mat x(4, 1, GX_32FC1), y(4, 1, GX_32FC1);
    for (int i = 0; i < 4; i++) x.f(i, 0) = xs[i], y.f(i, 0) = labels[i];
    GxKNearest knn(x, y);
    // every query sees two votes for each label among its four neighbours; the nearest
    // decides, whichever label is lower or stored first
    const struct { float at, expected; } cases[] = {{0, 7}, {5, 3}, {2.4f, 3}, {2.6f, 7}};
    for (const auto& c : cases) {
        float q = c.at;
        GxMat qm = gxMat(1, 1, GX_32FC1, &q);
        EXPECT_EQ(knn.find_nearest(&qm, 4), c.expected) << "at " << c.at;
    }
    // without a tie the majority wins over the nearest: at 2.6 the three nearest are 7, 3, 3
    float q = 2.6f;
    GxMat qm = gxMat(1, 1, GX_32FC1, &q);
    EXPECT_EQ(knn.find_nearest(&qm, 3), 3);
}

TEST(NormalBayes, ThePriorWeighsTwiceItsLogInTheScore) {
    // label 1: x = -1, 1 (mean 0, variance 2); label 2: x = 2, 5, 5, 4 (mean 4, variance 2).
    // Equal variances leave (x - mu)^2 / 2 - 2 log(prior): the classes meet where
    // 4 x - 8 = 2 log(1/3) - 2 log(2/3), at x = 2 - log(2) / 2 = 1.6534 (at 2 without the
    // prior, at 1.8267 with log(prior) weighed once).
    const float xs[6] = {-1, 1, 2, 5, 5, 4};
    Mat x(6, 1, GX_32FC1), y(6, 1, GX_32SC1);
    for (int i = 0; i < 6; i++) x.f(i, 0) = xs[i], y.m->data.i[i] = i < 2 ? 1 : 2;
    GxNormalBayesClassifier nb(x, y);
    const struct {
        float at, expected;
    } cases[] = {{1.62f, 1}, {1.68f, 2}, {1.9f, 2}, {-3, 1}, {6, 2}};
    for (const auto& c : cases) {
        float q = c.at;
        GxMat qm = gxMat(1, 1, GX_32FC1, &q);
        EXPECT_EQ(nb.predict(&qm), c.expected) << "at " << c.at;
    }
}
