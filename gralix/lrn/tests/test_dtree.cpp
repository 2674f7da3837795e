/*
 * Trains single decision trees on small synthetic sets whose best rule is known in advance, then
 * checks the splits, leaf counts and error rates against that rule. Data comes from make_set with
 * a fixed seed, sometimes altered afterwards; the tree is trained, and tree_error or a loop over
 * predict measures it on training or fresh samples. Most tolerances follow from sample size or
 * noise level, so a change to a seed, a size or a noise value means working the bounds out again.
 * The later tests cover subsets, bad arguments, degenerate input and sets too large for 16-bit
 * indices.
 */
#include <cfloat>

#include "lrn_test_util.hpp"

using namespace lrntest;

namespace {

// Bayes rule x0 > 0.5, labels flipped with probability `noise`.
DataSet noisy_step(int n, uint64 seed, double noise) {
    // The label depends on x0 alone; the second feature is pure noise that a fully grown tree can
    // still split on.
    return make_set(n, 2, seed, [noise](const float* x, gx::RNG& rng) {
        int c = x[0] > 0.5f;
        return (double)((double)rng < noise ? 1 - c : c);
    });
}

// Gives the share of samples whose predicted value differs from the label. When a mask is passed,
// its row i goes along with sample i, so both matrices need the same row order.
double tree_error(const GxDTree& t, const DataSet& s, const GxMat* missing = nullptr) {
    return error_rate(s, [&](int i) {
        GxMat r = row_of(s.x, i), mr;
        if (missing) gxGetRow(missing, &mr, i);
        return t.predict(&r, missing ? &mr : nullptr)->value;
    });
}

// Depth is unlimited and two samples are enough to split, so with 0 folds the tree grows until its
// leaves are pure or cannot be divided. A positive fold count adds cross-validated pruning, and
// the pruned branches are cut off.
GxDTreeParams grown(int cv_folds) {
    return GxDTreeParams(INT_MAX, 2, 0, false, 10, cv_folds, false, true, nullptr);
}

} // namespace

TEST(DTree, SeparableOrderedDataIsLearnedExactly) {
    DataSet train = make_set(400, 3, 1, [](const float* x, gx::RNG&) {
        // For example x1 = 0.5 and x2 = 0.7 give 1 + 2 = class 3.
        return (double)((x[1] > 0.3f) + 2 * (x[2] > 0.6f)); // four classes
    });
    DataSet test = make_set(400, 3, 2, [](const float* x, gx::RNG&) {
        return (double)((x[1] > 0.3f) + 2 * (x[2] > 0.6f));
    });
    GxDTree tree;
    ASSERT_TRUE(
        tree.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, nullptr, grown(0)));
    EXPECT_EQ(tree_error(tree, train), 0.0);
    // Each threshold falls somewhere in the gap between two neighbouring training values, so a few
    // fresh samples near 0.3 and 0.6 may land on the wrong side.
    EXPECT_LT(tree_error(tree, test), 0.03);
    EXPECT_EQ(count_leaves(tree.get_root(), 0), 4);
    // the two used features carry all the importance
    const GxMat* imp = tree.get_var_importance();
    ASSERT_TRUE(imp);
    // Exact comparison is fine here: a column that is never split on adds nothing to its sum.
    EXPECT_EQ(imp->data.db[0], 0.0);
    EXPECT_NEAR(imp->data.db[1] + imp->data.db[2], 1.0, 1e-12);
}

TEST(DTree, PruningReachesTheBayesErrorOfNoisyData) {
    const double noise = 0.2;
    DataSet train = noisy_step(2000, 3, noise), test = noisy_step(4000, 4, noise);
    GxDTree full, pruned;
    ASSERT_TRUE(
        full.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, nullptr, grown(0)));
    // Fixes the state of the shared generator so that the outcome of the cross-validated training
    // is repeatable.
    gx::theRNG() = gx::RNG(7);
    ASSERT_TRUE(pruned.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, nullptr,
                             grown(10)));
    // The second argument is the pruning level at which leaves are counted: 0 for the unpruned
    // tree, the selected level for the pruned one.
    int full_leaves = count_leaves(full.get_root(), 0);
    int pruned_leaves = count_leaves(pruned.get_root(), pruned.get_pruned_tree_idx());
    // About 400 of the 2000 labels are flipped, and isolating them takes a large number of small
    // leaves.
    EXPECT_GT(full_leaves, 100);
    EXPECT_LT(pruned_leaves, 15);
    double e_full = tree_error(full, test), e_pruned = tree_error(pruned, test);
    // an unpruned tree errs about 2p(1-p) = 0.32; the pruned one near the Bayes error 0.2
    EXPECT_GT(e_full, 0.27);
    // With 4000 test samples the standard error is sqrt(0.2 * 0.8 / 4000) = 0.006, so the
    // tolerance is about four of them.
    EXPECT_NEAR(e_pruned, noise, 0.025);
}

TEST(DTree, OneSeRuleAndTruncationKeepTheSamePrediction) {
    DataSet train = noisy_step(1000, 5, 0.15), test = noisy_step(1000, 6, 0.15);
    GxDTreeParams p = grown(5);
    // The rule takes the smallest tree whose cross-validation error lies within one standard error
    // of the best, so it prunes harder than the plain minimum.
    p.use_1se_rule = true;
    p.truncate_pruned_tree = false;
    GxDTree kept, cut;
    ASSERT_TRUE(kept.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, nullptr, p));
    p.truncate_pruned_tree = true;
    ASSERT_TRUE(cut.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, nullptr, p));
    // same folds (same generator state) give the same pruned tree, with or without cutting
    EXPECT_GT(kept.get_pruned_tree_idx(), 0);
    // Level -1 counts the leaves physically present: the kept tree still has its pruned branches,
    // the cut one has lost them.
    EXPECT_GT(count_leaves(kept.get_root(), -1), count_leaves(cut.get_root(), -1));
    for (int i = 0; i < test.n; i++) {
        GxMat r = row_of(test.x, i);
        // The kept tree has to stop at the pruned level by itself, although deeper nodes still
        // hang below it.
        ASSERT_EQ(kept.predict(&r)->value, cut.predict(&r)->value);
    }
    // The true rule needs two leaves; four leaves some room for noise.
    EXPECT_LE(count_leaves(kept.get_root(), kept.get_pruned_tree_idx()), 4);
}

TEST(DTree, CategoricalPredictorsTwoAndManyClasses) {
    // eight categories with labels 10..17; two classes: categories {11, 13, 14}
    std::vector<uchar> types{1, 0, 1};
    GxMat vt = var_types(types);
    for (int classes : {2, 3}) {
        auto f = [classes](const float* x, gx::RNG&) {
            int c = (int)(x[0] * 8);
            // For three classes, categories 0 to 7 map to 0, 2, 1, 0, 2, 1, 0, 2, so neighbouring
            // categories always differ in class.
            return classes == 2 ? (double)(c == 1 || c == 3 || c == 4) : (double)(c * 5 % 3);
        };
        DataSet train = make_set(600, 2, 8, f), test = make_set(600, 2, 9, f);
        // Has to follow make_set, because f derives the class from the raw x0. The new labels
        // start at 10, so a category label cannot double as its index.
        for (DataSet* s : {&train, &test})
            for (int i = 0; i < s->n; i++) s->x.f(i, 0) = 10 + (int)(s->x.f(i, 0) * 8);
        GxDTreeParams p = grown(0);
        // A single subset split separates two classes; three classes need a second level.
        p.max_depth = classes == 2 ? 1 : 2;
        p.max_categories = 4; // eight categories are clustered for three classes
        GxDTree tree;
        ASSERT_TRUE(tree.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, &vt, nullptr, p));
        EXPECT_EQ(tree_error(tree, test), 0.0) << classes << " classes";
        EXPECT_EQ(tree.get_root()->split->var_idx, 0);
    }
}

TEST(DTree, SurrogatesServeSamplesWithMissingValues) {
    // x1 is x0 blurred by +-0.2 (a weaker rule, a good surrogate); x0 is missing for 10 %
    auto make = [](uint64 seed, Mat& miss) {
        DataSet s =
            make_set(4000, 3, seed, [](const float* x, gx::RNG&) { return (double)(x[0] > 0.5f); });
        // A generator of its own keeps the blur and the mask independent of the features drawn
        // from seed.
        gx::RNG rng(seed + 100);
        miss = Mat(s.n, 3, GX_8UC1);
        for (int i = 0; i < s.n; i++) {
            // A draw of 0.9 adds 0.4 * 0.4 = 0.16, so x0 = 0.45 becomes x1 = 0.61, on the other
            // side of the threshold. The class was already fixed from x0.
            s.x.f(i, 1) = s.x.f(i, 0) + ((float)rng - 0.5f) * 0.4f;
            miss.u(i, 0) = (float)rng < 0.1f;
        }
        return s;
    };
    Mat mtrain, mtest;
    DataSet train = make(10, mtrain), test = make(11, mtest);
    // Depth 1 leaves a single split, so the whole effect on missing samples comes from the root
    // and its surrogates.
    GxDTreeParams p(1, 2, 0, true, 10, 0, false, false, nullptr);
    GxDTree with, without;
    ASSERT_TRUE(with.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, mtrain, p));
    p.use_surrogates = false;
    ASSERT_TRUE(
        without.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, mtrain, p));
    const GxDTreeSplit* s = with.get_root()->split;
    // Surrogates are chained behind the primary split through next, best first.
    ASSERT_TRUE(s && s->next);
    EXPECT_EQ(s->var_idx, 0);
    EXPECT_EQ(s->next->var_idx, 1); // the best surrogate is the blurred copy
    EXPECT_EQ(s->next->inversed, 0);
    EXPECT_NEAR(s->next->ord.c, 0.5, 0.05);
    EXPECT_FALSE(without.get_root()->split->next);
    // missing samples: 5 % of them wrong through the surrogate, half of them without one
    double e_with = tree_error(with, test, mtest), e_without = tree_error(without, test, mtest);
    EXPECT_LT(e_with, 0.015);
    // Without a surrogate the samples lacking x0 are right about half the time: 0.1 * 0.5 = 0.05
    // overall.
    EXPECT_GT(e_without, 0.035);
    // a mirrored copy is found as an inversed surrogate
    for (int i = 0; i < train.n; i++) train.x.f(i, 1) = -train.x.f(i, 1);
    p.use_surrogates = true;
    ASSERT_TRUE(with.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, mtrain, p));
    ASSERT_TRUE(with.get_root()->split->next);
    EXPECT_EQ(with.get_root()->split->next->var_idx, 1);
    // Negation reverses the order: x0 = 0.3 lies below 0.5, but its copy -0.3 lies above -0.5, so
    // the sides must be swapped.
    EXPECT_EQ(with.get_root()->split->next->inversed, 1);
}

TEST(DTree, RegressionFitsAStepWithinTheNoise) {
    auto f = [](const float* x, gx::RNG& rng) {
        return (x[0] > 0.5f ? 2.0 : -1.0) + rng.gaussian(0.1);
    };
    DataSet train = make_set(1000, 2, 12, f, GX_32FC1), test = make_set(1000, 2, 13, f, GX_32FC1);
    // The last 0 marks the response as ordered, which makes this a regression tree.
    std::vector<uchar> types{0, 0, 0};
    GxMat vt = var_types(types);
    GxDTreeParams p(3, 10, 0.01f, false, 10, 0, false, false, nullptr);
    GxDTree tree;
    ASSERT_TRUE(tree.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, &vt, nullptr, p));
    EXPECT_EQ(tree.get_root()->split->var_idx, 0);
    EXPECT_NEAR(tree.get_root()->split->ord.c, 0.5, 0.01);
    double mse = 0;
    for (int i = 0; i < test.n; i++) {
        GxMat r = row_of(test.x, i);
        double d = tree.predict(&r)->value - test.get_y(i);
        mse += d * d;
    }
    mse /= test.n;
    EXPECT_NEAR(mse, 0.01, 0.003); // the noise variance
}

TEST(DTree, ImportanceIsTheShareOfErrorReduction) {
    // y = 2 [x0 > 0.5] + [x1 > 0.5] on four equal cells: the x0 split removes N, the two x1
    // splits N / 8 each, so the importances are 0.8 and 0.2
    DataSet s(100, 2, GX_32FC1);
    for (int i = 0; i < 100; i++) {
        // i % 4 runs through the cells (0,0), (1,0), (0,1), (1,1), 25 samples in each.
        int a = i % 2, b = (i / 2) % 2;
        s.x.f(i, 0) = a ? 0.75f : 0.25f;
        s.x.f(i, 1) = b ? 0.75f : 0.25f;
        s.set_y(i, 2 * a + b);
    }
    std::vector<uchar> types{0, 0, 0};
    GxMat vt = var_types(types);
    GxDTree tree;
    ASSERT_TRUE(tree.train(s.x, GX_ROW_SAMPLE, s.y, nullptr, nullptr, &vt, nullptr,
                           GxDTreeParams(2, 2, 0, false, 10, 0, false, false, nullptr)));
    // The responses 0, 1, 2, 3 have a squared error of 125 around their mean 1.5. The x0 split
    // removes 100 and the two x1 splits 12.5 each, giving 100 / 125 and 25 / 125.
    const GxMat* imp = tree.get_var_importance();
    EXPECT_NEAR(imp->data.db[0], 0.8, 1e-6);
    EXPECT_NEAR(imp->data.db[1], 0.2, 1e-6);
    EXPECT_EQ(count_leaves(tree.get_root(), 0), 4);
}

TEST(DTree, PriorsShiftTheDecision) {
    // p(class 1 | x) = x on a grid of 100 values with 20 samples each
    DataSet train(2000, 1, GX_32SC1);
    for (int k = 0; k < 100; k++)
        for (int j = 0; j < 20; j++) {
            train.x.f(k * 20 + j, 0) = (k + 0.5f) / 100;
            // lrint rounds halves to even: k = 46 gives 9.3, so 9 ones, and k = 47 gives 9.5, so
            // 10. The class share therefore jumps between x = 0.465 and 0.475, whose midpoint is
            // the 0.47 expected below.
            train.set_y(k * 20 + j, j < (int)lrint(20 * (k + 0.5) / 100));
        }
    GxDTreeParams p(1, 2, 0, false, 10, 0, false, false, nullptr);
    // class 1 three times as heavy moves the Gini optimum of this grid from 0.47 to 0.37
    float priors[2] = {1, 3};
    // Lies between the two expected thresholds, so the heavier class 1 must turn its prediction
    // from 0 to 1.
    float x = 0.42f;
    GxMat probe = gxMat(1, 1, GX_32FC1, &x);
    for (int k = 0; k < 2; k++) {
        p.priors = k ? priors : nullptr;
        GxDTree tree;
        ASSERT_TRUE(
            tree.train(train.x, GX_ROW_SAMPLE, train.y, nullptr, nullptr, nullptr, nullptr, p));
        EXPECT_NEAR(tree.get_root()->split->ord.c, k ? 0.37 : 0.47, 1e-6);
        EXPECT_EQ(tree.predict(&probe)->value, k ? 1.0 : 0.0);
    }
}

TEST(DTree, SampleAndVariableSubsets) {
    DataSet s =
        make_set(300, 3, 15, [](const float* x, gx::RNG&) { return (double)(x[2] > 0.5f); });
    int vars[] = {0, 2};
    GxMat vidx = gxMat(1, 2, GX_32SC1, vars);
    std::vector<uchar> mask(300, 0);
    for (int i = 0; i < 300; i += 2) mask[i] = 1;
    GxMat sidx = gxMat(1, 300, GX_8UC1, mask.data());
    GxDTree tree;
    ASSERT_TRUE(tree.train(s.x, GX_ROW_SAMPLE, s.y, &vidx, &sidx, nullptr, nullptr, grown(0)));
    EXPECT_EQ(tree.get_root()->sample_count, 150);
    EXPECT_EQ(tree.get_root()->split->var_idx, 1); // active variable 1 is column 2
    // Measured on all 300 rows, including the 150 left out of training. The rows keep their three
    // columns, so predict has to map active variables back to columns.
    EXPECT_LT(tree_error(tree, s), 0.02);
}

TEST(DTree, BadArgumentsRaise) {
    DataSet s = make_set(20, 2, 16, [](const float* x, gx::RNG&) { return (double)(x[0] > 0.5f); });
    GxDTree tree;
    // Column 5 does not exist in a set of two columns.
    int bad[] = {0, 5};
    GxMat vidx = gxMat(1, 2, GX_32SC1, bad);
    EXPECT_THROW(tree.train(s.x, GX_ROW_SAMPLE, s.y, &vidx), gx::Exception);
    Mat short_y(10, 1, GX_32SC1);
    EXPECT_THROW(tree.train(s.x, GX_ROW_SAMPLE, short_y), gx::Exception);
    GxDTreeParams p;
    p.min_sample_count = 0;
    EXPECT_THROW(tree.train(s.x, GX_ROW_SAMPLE, s.y, nullptr, nullptr, nullptr, nullptr, p),
                 gx::Exception);
    GxMat row = row_of(s.x, 0);
    EXPECT_THROW(tree.predict(&row), gx::Exception); // not trained
    // The same object must still train normally after the failed attempts above.
    ASSERT_TRUE(tree.train(s.x, GX_ROW_SAMPLE, s.y));
    float three[3] = {0, 0, 0};
    GxMat wrong = gxMat(1, 3, GX_32FC1, three);
    EXPECT_THROW(tree.predict(&wrong), gx::Exception);
}

TEST(DTree, DegenerateSetsGiveOneLeaf) {
    struct Case {
        const char* name;
        int n;
        std::function<double(const float*, gx::RNG&)> f;
        bool constant_x;
    };
    const Case cases[] = {
        {"one class", 50, [](const float*, gx::RNG&) { return 3.0; }, false},
        {"constant features", 50, [](const float*, gx::RNG& r) { return (double)(r.next() & 1); },
         true},
        {"fewer samples than folds", 3,
         [](const float* x, gx::RNG&) { return (double)(x[0] > 0.5f); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataSet s = make_set(c.n, 2, 17, c.f);
        // Done after make_set, so the random labels stay while nothing remains to split on.
        if (c.constant_x)
            for (int i = 0; i < s.n; i++) s.x.f(i, 0) = s.x.f(i, 1) = 1.f;
        GxDTree tree;
        ASSERT_TRUE(tree.train(s.x, GX_ROW_SAMPLE, s.y, nullptr, nullptr, nullptr, nullptr,
                               GxDTreeParams(INT_MAX, 1, 0, true, 10, 10, true, true, nullptr)));
        // The three-sample set is left out because its features may allow a split; it just has to
        // train and survive the round trip.
        if (c.n > 3) {
            EXPECT_EQ(count_leaves(tree.get_root(), tree.get_pruned_tree_idx()), 1);
        }
        TempFile f(".yml");
        tree.save(f.c_str());
        GxDTree loaded;
        loaded.load(f.c_str());
        for (int i = 0; i < s.n; i++) {
            GxMat r = row_of(s.x, i);
            EXPECT_EQ(loaded.predict(&r)->value, tree.predict(&r)->value);
        }
    }
}

TEST(DTree, LargeSetsUseThirtyTwoBitBlocks) {
    // 70000 samples need 32-bit index blocks; one ordered and one categorical variable with
    // missing values, the class from either
    const int n = 70000;
    // 16-bit indices reach 65535, below the 70000 samples used here.
    DataSet s = make_set(n, 2, 18, [](const float* x, gx::RNG&) { return (double)(x[0] > 0.3f); });
    Mat miss(n, 2, GX_8UC1);
    for (int i = 0; i < n; i++) {
        // Class 1 with i = 5 gives 4 + 2 = 6. The two classes share no category, so this column
        // alone also determines the class.
        s.x.f(i, 1) = (float)(int)s.get_y(i) * 4 + (i % 3); // categories 0-2 / 4-6
        miss.u(i, i % 2) = i % 10 == 0;
    }
    std::vector<uchar> types{0, 1, 1};
    GxMat vt = var_types(types);
    EXPECT_FALSE(GxDTreeTrainData(s.x, GX_ROW_SAMPLE, s.y, nullptr, nullptr, &vt, miss).is_buf_16u);
    GxDTree tree;
    ASSERT_TRUE(tree.train(s.x, GX_ROW_SAMPLE, s.y, nullptr, nullptr, &vt, miss,
                           GxDTreeParams(1, 10, 0, true, 10, 0, false, false, nullptr)));
    const GxDTreeSplit* sp = tree.get_root()->split;
    ASSERT_TRUE(sp && sp->next);
    EXPECT_EQ(tree_error(tree, s, miss), 0.0); // every sample has one of the two rules
}
