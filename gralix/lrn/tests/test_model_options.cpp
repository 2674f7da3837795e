// Options of the simpler models: neighbour outputs, incremental statistics, sample and
// variable subsets, forest regression and its out-of-bag error, perceptron hidden layers.
#include <cmath>

#include "lrn_test_util.hpp"

using namespace lrntest;

// Covers the outputs for several queries at once, then an update of a classifier with three more
// samples near 2.2.
TEST(KNearest, NeighboursDistancesRegressionAndUpdates) {
    // samples on a line at 0, 1, .., 9 with responses 10 x
    Mat x(10, 1, GX_32FC1), y(10, 1, GX_32FC1);
    for (int i = 0; i < 10; i++) x.f(i, 0) = (float)i, y.f(i, 0) = 10.f * i;
    GxKNearest knn;
    ASSERT_TRUE(knn.train(x, y, nullptr, true, 4));
    float q[2] = {2.2f, 8.9f};
    GxMat query = gxMat(2, 1, GX_32FC1, q);
    Mat results(2, 1, GX_32FC1), resp(2, 3, GX_32FC1), dist(2, 3, GX_32FC1);
    // A flat table of 2 queries by 3 neighbours: those of query i start at 3 i, so nb[3] is the
    // nearest one to 8.9.
    const float* nb[6];
    // The return value is that of the last query, the mean of 90, 80 and 70; the mean of 20, 30
    // and 10 for the first query is found in results.
    EXPECT_FLOAT_EQ(knn.find_nearest(&query, 3, results, nb, resp, dist), 80); // 9, 8, 7
    EXPECT_FLOAT_EQ(results.f(0, 0), 20);                                      // 2, 3, 1
    EXPECT_FLOAT_EQ(resp.f(0, 0), 20);
    EXPECT_FLOAT_EQ(resp.f(0, 1), 30);
    // Distances are squared: 0.04 for the neighbour at 2, not 0.2.
    EXPECT_FLOAT_EQ(dist.f(0, 0), 0.2f * 0.2f);
    EXPECT_EQ(*nb[3], 9.f);
    EXPECT_THROW(knn.find_nearest(&query, 5), gx::Exception); // above max_k
    // an update adds samples; a classifier takes the majority of the k labels
    GxKNearest cls;
    Mat labels(10, 1, GX_32SC1);
    for (int i = 0; i < 10; i++) labels.m->data.i[i] = i < 5 ? 1 : 2;
    ASSERT_TRUE(cls.train(x, labels, nullptr, false, 5));
    Mat more(3, 1, GX_32FC1), more_labels(3, 1, GX_32SC1);
    for (int i = 0; i < 3; i++) more.f(i, 0) = 2.1f + 0.1f * i, more_labels.m->data.i[i] = 7;
    ASSERT_TRUE(cls.train(more, more_labels, nullptr, false, 5, true));
    EXPECT_EQ(cls.get_sample_count(), 13);
    float v = 2.2f;
    GxMat r = gxMat(1, 1, GX_32FC1, &v);
    // Three votes for 7 beat two for label 1. Before the update the neighbours of 2.2 were all
    // from the first ten samples, where 7 does not occur.
    EXPECT_EQ(cls.find_nearest(&r, 5), 7); // 2.2, 2.1, 2.3, then 2 and 3
    EXPECT_EQ(cls.find_nearest(&r, 1), 7);
}

TEST(NormalBayes, UpdatesAndSubsetsMatchOneTraining) {
    DataSet s = make_set(400, 3, 91, [](const float* x, gx::RNG& rng) {
        return (double)(x[0] + x[2] + 0.3 * rng.gaussian(1) > 1);
    });
    GxNormalBayesClassifier all, halves, subset;
    ASSERT_TRUE(all.train(s.x, s.y));
    std::vector<uchar> first(400, 0), second(400, 0);
    // The two masks complement each other, so training on one and updating with the other counts
    // each sample exactly once, as the single training does.
    for (int i = 0; i < 400; i++) (i < 200 ? first : second)[i] = 1;
    GxMat m1 = gxMat(1, 400, GX_8UC1, first.data()), m2 = gxMat(1, 400, GX_8UC1, second.data());
    ASSERT_TRUE(halves.train(s.x, s.y, nullptr, &m1));
    ASSERT_TRUE(halves.train(s.x, s.y, nullptr, &m2, true));
    int cols[] = {0, 2};
    GxMat vars = gxMat(1, 2, GX_32SC1, cols);
    ASSERT_TRUE(subset.train(s.x, s.y, &vars));
    EXPECT_EQ(subset.get_var_count(), 2);
    int same = 0, right = 0;
    for (int i = 0; i < 400; i++) {
        GxMat r = row_of(s.x, i);
        float a = all.predict(&r);
        // Merged statistics must give the same label as one training, with no sample excepted; the
        // subset model below may differ on a few, since it never saw x1.
        EXPECT_EQ(halves.predict(&r), a);
        same += subset.predict(&r) == a; // x1 carries nothing
        right += a == s.get_y(i);
    }
    EXPECT_GT(same, 380);
    EXPECT_GT(right, 320);
    // Statistics gathered over three variables cannot be extended with samples of two.
    EXPECT_THROW(halves.train(s.x, s.y, &vars, nullptr, true), gx::Exception); // other columns
    Mat one(3, 3, GX_32FC1), lab(3, 1, GX_32SC1);
    // The covariance divides by the sample count less one, which is zero for this class, so
    // training has to refuse it and leave the object untrained.
    lab.m->data.i[2] = 1; // a class of one sample
    GxNormalBayesClassifier bad;
    EXPECT_THROW(bad.train(one, lab), gx::Exception);
    GxMat r = row_of(one, 0);
    EXPECT_THROW(bad.predict(&r), gx::Exception);
}

TEST(Forests, RegressionAndOutOfBagError) {
    auto sine = [](const float* x, gx::RNG& rng) {
        return std::sin(6.283185307 * x[0]) + rng.gaussian(0.1);
    };
    DataSet train = make_set(1000, 2, 92, sine, GX_32FC1),
            test = make_set(1000, 2, 93, sine, GX_32FC1);
    // With GX_TERMCRIT_ITER alone the forest grows its full 40 trees. Variable importance is
    // switched off, hence the null pointer expected below.
    GxRTParams p(10, 5, 0, false, 10, nullptr, false, 2, 40, 0, GX_TERMCRIT_ITER);
    GxRTrees rt;
    GxERTrees et;
    // Both forests are trained and queried through the base class, so the same checks serve the
    // two.
    for (GxRTrees* f : {(GxRTrees*)&rt, (GxRTrees*)&et}) {
        ASSERT_TRUE(
            f->train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, nullptr, p));
        double mse = 0;
        for (int i = 0; i < test.n; i++) {
            GxMat r = row_of(test.x, i);
            mse += std::pow(f->predict(&r) - test.get_y(i), 2) / test.n;
        }
        EXPECT_LT(mse, 0.02); // noise variance 0.01, variance of the sine 0.5
        EXPECT_EQ(f->get_var_importance(), nullptr);
    }
    EXPECT_NEAR(rt.get_train_error(), 0.015, 0.01); // out of bag, like a test error
    EXPECT_EQ(et.get_train_error(), -1);            // every tree sees every sample
    // a forest that stops once its out-of-bag error is low enough
    DataSet cls =
        make_set(500, 2, 94, [](const float* x, gx::RNG&) { return (double)(x[0] > 0.5f); });
    // Both criteria are on: growth ends at 200 trees or once the error reaches 0.05, whichever
    // comes first. A count below 200 therefore shows that the error stopped it.
    GxRTParams early(10, 2, 0, false, 10, nullptr, false, 1, 200, 0.05f,
                     GX_TERMCRIT_ITER | GX_TERMCRIT_EPS);
    ASSERT_TRUE(rt.train(cls.x, GX_ROW_SAMPLE, cls.y, nullptr, nullptr, nullptr, nullptr, early));
    EXPECT_LT(rt.get_tree_count(), 200);
    EXPECT_LE(rt.get_train_error(), 0.05);
}

TEST(Perceptron, HiddenLayerLearnsExclusiveOr) {
    Mat x(4, 2, GX_32FC1), y(4, 1, GX_32FC1);
    // The two bits of i are the inputs: rows 00, 10, 01, 11 with targets 0, 1, 1, 0. No single
    // line separates these, so a net without a hidden layer could not fit them.
    for (int i = 0; i < 4; i++) {
        x.f(i, 0) = (float)(i & 1), x.f(i, 1) = (float)(i >> 1);
        y.f(i, 0) = (float)((i & 1) ^ (i >> 1));
    }
    int sizes[] = {2, 4, 1};
    GxMat layers = gxMat(1, 3, GX_32SC1, sizes);
    for (int method : {GxANN_MLP_TrainParams::BACKPROP, GxANN_MLP_TrainParams::RPROP}) {
        SCOPED_TRACE(method);
        GxANN_MLP mlp(&layers);
        GxANN_MLP_TrainParams p(GxTermCriteria(GX_TERMCRIT_ITER, 2000, 0), method, 0, 0);
        // With the iteration criterion alone nothing ends training early, so the count returned is
        // exactly the limit.
        EXPECT_EQ(mlp.train(x, y, nullptr, nullptr, p), 2000);
        Mat out(4, 1, GX_32FC1);
        mlp.predict(x, out);
        for (int i = 0; i < 4; i++) EXPECT_NEAR(out.f(i, 0), y.f(i, 0), 0.1) << i;
        // going on from the trained weights keeps the fit
        EXPECT_GT(mlp.train(x, y, nullptr, nullptr, p, GxANN_MLP::UPDATE_WEIGHTS), 0);
        mlp.predict(x, out);
        for (int i = 0; i < 4; i++) EXPECT_NEAR(out.f(i, 0), y.f(i, 0), 0.1) << i;
    }
    // A net without layers cannot predict, and a layer of zero neurons is refused on creation.
    GxANN_MLP empty;
    EXPECT_THROW(empty.predict(x, y), gx::Exception);
    int bad[] = {2, 0, 1};
    GxMat bad_layers = gxMat(1, 3, GX_32SC1, bad);
    EXPECT_THROW(empty.create(&bad_layers), gx::Exception);
}
