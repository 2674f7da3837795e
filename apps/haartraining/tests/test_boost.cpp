/*
 * Checks the stump split search, stump and CART training, sorted index lists and the boosting
 * steps against values worked out by hand or by a plain reference. The split tests call the table
 * igxFindStumpSplit directly, first by type of the index list and then by error measure; the
 * trainer tests go through gxTrainStump and gxTrainStumpByPortions, and the CART tests run
 * gxTrainCART on top of gxTrainStump. The boosting tests call start, next and end in that order
 * and read the results from vectors which those calls change in place. Matrix headers borrow the
 * memory of vectors throughout, so a vector has to outlive its header and keep its buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "gxboost.h"
#include "gxtrainutil.h"
#include "gycore/array.h"

namespace {

// A one-row float matrix that owns its numbers. The header points into v, so a copied Row would
// still refer to the buffer of its source, and v must not be resized.
struct Row {
    std::vector<float> v;
    GxMat m;
    explicit Row(std::vector<float> values) : v(std::move(values)) {
        gxInitMatHeader(&m, 1, (int)v.size(), GX_32FC1, v.data());
    }
    // Lets a test write &row where a GxMat pointer is expected; the address of the Row itself is
    // not what it yields.
    GxMat* operator&() { return &m; }
};

// GxWeakDeleter releases through the record's own release member, so stumps and trees need no
// deleter of their own.
typedef std::unique_ptr<GxStumpModel, GxWeakDeleter> Stump;
typedef std::unique_ptr<GxCartModel, GxWeakDeleter> Cart;

// Holds the in and out values of one split search. The errors start at FLT_MAX so that the first
// candidate beats them, and FLT_MAX in w, wy and wyy asks the search to compute the sums itself.
struct Split {
    float lerr = FLT_MAX, rerr = FLT_MAX, thr = 0, left = 0, right = 0;
    float w = FLT_MAX, wy = FLT_MAX, wyy = FLT_MAX;
    int found = 0;
};

// Runs the search on packed arrays: the 4s are byte steps, and row 1 of the table is the one for
// int index lists. order must list the samples by ascending value, because the search walks it as
// given.
Split findSplit(int measure, const std::vector<float>& values, const std::vector<float>& w,
                const std::vector<float>& y, std::vector<int> order) {
    Split s;
    s.found = igxFindStumpSplit[1][measure](
        (const uchar*)values.data(), 4, (const uchar*)w.data(), 4, (const uchar*)y.data(), 4,
        (const uchar*)order.data(), 4, (int)order.size(), &s.lerr, &s.rerr, &s.thr, &s.left,
        &s.right, &s.w, &s.wy, &s.wyy);
    return s;
}

TEST(StumpSplit, EqualValuesGiveOneCandidate) {
    std::vector<float> v = {3, 3, 3, 3}, w = {0.25f, 0.25f, 0.25f, 0.25f}, y = {1, -1, 1, 1};
    for (int measure = 0; measure < 4; measure++) {
        Split s = findSplit(measure, v, w, y, {0, 1, 2, 3});
        // With no change of value along the list, the split before the first sample is the sole
        // candidate: left is empty and right holds all four.
        EXPECT_EQ(s.found, 1);
        EXPECT_EQ(s.thr, 3.0f);
        EXPECT_EQ(s.lerr, 0.0f);
        // The empty left side reports a mean of 0 for least squares and an undecided share of 0.5
        // for the class measures. On the right the mean is (1 - 1 + 1 + 1) / 4 = 0.5 and the share
        // of class 1 is 3 / 4.
        EXPECT_EQ(s.left, measure == GX_ERR_LSQ ? 0.0f : 0.5f);
        EXPECT_FLOAT_EQ(s.right, measure == GX_ERR_LSQ ? 0.5f : 0.75f);
    }
}

TEST(StumpSplit, ThresholdHalfwayAndEarlierPositionWinsTies) {
    // Two perfect splits of equal error: between 1 and 2, and never later.
    std::vector<float> v = {0, 1, 2, 3}, w = {0.25f, 0.25f, 0.25f, 0.25f}, y = {-1, -1, 1, 1};
    Split s = findSplit(GX_ERR_MISCLASS, v, w, y, {0, 1, 2, 3});
    EXPECT_EQ(s.thr, 1.5f);
    EXPECT_EQ(s.lerr + s.rerr, 0.0f);
    // For the class measures left and right are shares of class 1, not class signs: nothing on the
    // left and everything on the right.
    EXPECT_EQ(s.left, 0.0f);
    EXPECT_EQ(s.right, 1.0f);
    // Equal error sums at positions 1, 2 and 3: position 1 is kept.
    std::vector<float> y2 = {-1, 1, -1, 1};
    // Position 1 puts -1 on the left and 1, -1, 1 on the right, an error of 0 + 0.25. Position 3
    // gives 0.25 + 0, and position 2 gives 0.25 + 0.25. A later split of equal error does not
    // replace an earlier one, so the threshold is (0 + 1) / 2.
    Split t = findSplit(GX_ERR_MISCLASS, v, w, y2, {0, 1, 2, 3});
    EXPECT_EQ(t.thr, 0.5f);
    EXPECT_FLOAT_EQ(t.lerr + t.rerr, 0.25f);
}

TEST(StumpSplit, SumsSentinel) {
    std::vector<float> v = {0, 1}, w = {0.5f, 0.5f}, y = {-1, 1};
    Split s = findSplit(GX_ERR_LSQ, v, w, y, {0, 1});
    // The computed sums are handed back: 0.5 + 0.5 for w, -0.5 + 0.5 for wy and 0.5 + 0.5 for wyy.
    EXPECT_EQ(s.w, 1.0f);
    EXPECT_EQ(s.wy, 0.0f);
    EXPECT_EQ(s.wyy, 1.0f);
    // Given sums are used as they are: a total weight of 2 makes the right side heavier.
    Split g;
    // Split after the first sample, the right side gets weight 2 - 0.5 = 1.5 and wy 0 + 0.5, so
    // its mean is 1/3 and its error 0.5 + 1.5 / 9 - 2 x 0.5 / 3 = 1/3. With the true weight of 1
    // that error is 0.
    g.w = 2.0f, g.wy = 0.0f, g.wyy = 1.0f;
    std::vector<int> order = {0, 1};
    igxFindStumpSplit[1][GX_ERR_LSQ]((const uchar*)v.data(), 4, (const uchar*)w.data(), 4,
                                     (const uchar*)y.data(), 4, (const uchar*)order.data(), 4, 2,
                                     &g.lerr, &g.rerr, &g.thr, &g.left, &g.right, &g.w, &g.wy,
                                     &g.wyy);
    EXPECT_EQ(g.w, 2.0f);
    EXPECT_NE(g.rerr, s.rerr);
}

TEST(StumpSplit, IndexTypesAgree) {
    std::vector<float> v = {5, 1, 4, 2, 3}, w = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f},
                       y = {1, -1, 1, -1, 1};
    // Read in this order the values are 1, 2, 3, 4, 5 and the classes -1, -1, 1, 1, 1, so the
    // split falls at 2.5.
    std::vector<short> i16 = {1, 3, 4, 2, 0};
    std::vector<int> i32(i16.begin(), i16.end());
    std::vector<float> i32f = {1.9f, 3.2f, 4.5f, 2.1f, 0.7f}; // truncated to 1, 3, 4, 2, 0
    // The order of the lists has to match the rows of the function table: short, int, float. The
    // byte steps below follow the same order.
    const void* lists[3] = {i16.data(), i32.data(), i32f.data()};
    size_t steps[3] = {2, 4, 4};
    for (int m = 0; m < 4; m++) {
        Split ref;
        for (int row = 0; row < 3; row++) {
            Split s;
            igxFindStumpSplit[row][m]((const uchar*)v.data(), 4, (const uchar*)w.data(), 4,
                                      (const uchar*)y.data(), 4, (const uchar*)lists[row],
                                      steps[row], 5, &s.lerr, &s.rerr, &s.thr, &s.left, &s.right,
                                      &s.w, &s.wy, &s.wyy);
            if (row == 0) ref = s;
            EXPECT_EQ(s.thr, ref.thr) << m;
            EXPECT_EQ(s.lerr, ref.lerr) << m;
            EXPECT_EQ(s.right, ref.right) << m;
        }
        EXPECT_EQ(ref.thr, 2.5f) << m;
    }
}

TEST(StumpSplit, ErrorMeasures) {
    // Left: weights 0.3 (+1), 0.1 (-1); right: 0.2 (+1), 0.4 (-1). Values ascend by index.
    std::vector<float> v = {0, 0, 1, 1}, w = {0.3f, 0.1f, 0.2f, 0.4f}, y = {1, -1, 1, -1};
    float P = 0.3f, N = 0.1f, p = 0.75f;
    // One entry for each measure, in the order of the table's second index. The left side has
    // weight 0.4 and wy 0.3 - 0.1 = 0.2, so its mean is 0.5 and the least-squares entry comes to
    // 0.1 + 0.4 - 0.2 = 0.3.
    float expect[4] = {std::min(P, N), 2 * P * (1 - p), -P * logf(p) - N * logf(1 - p),
                       0.4f * 0.5f * 0.5f + 0.4f - 2 * 0.5f * 0.2f};
    for (int m = 0; m < 4; m++) {
        Split s;
        // Start from the split at position 2 only: a running best that position 0 cannot beat.
        s.lerr = s.rerr = 1e-3f;
        std::vector<int> order = {0, 1, 2, 3};
        igxFindStumpSplit[1][m]((const uchar*)v.data(), 4, (const uchar*)w.data(), 4,
                                (const uchar*)y.data(), 4, (const uchar*)order.data(), 4, 4,
                                &s.lerr, &s.rerr, &s.thr, &s.left, &s.right, &s.w, &s.wy, &s.wyy);
        // Starting errors of 0.001 each are already below what the data can reach; the best
        // misclassification sum, for example, is 0.1 + 0.2. Nothing is found then, and the
        // caller's earlier best stays.
        EXPECT_EQ(s.found, 0) << m;
        Split t = findSplit(m, v, w, y, order);
        EXPECT_EQ(t.thr, 0.5f) << m;
        EXPECT_NEAR(t.lerr, expect[m], 1e-6f) << m;
    }
}

// Column-sample training matrix: 2 components x 6 samples.
struct TrainSet {
    // The second row is the first one reversed, so both components split the classes without error
    // at 2.5 and a trainer has to break the tie.
    std::vector<float> data = {0, 1, 2, 3, 4, 5,  // component 0: separates at 2.5
                               5, 4, 3, 2, 1, 0}; // component 1: mirror image
    std::vector<float> y = {-1, -1, -1, 1, 1, 1};
    std::vector<float> w = std::vector<float>(6, 1.0f / 6);
    // These headers point into the vectors above, so a TrainSet should be used where it was built
    // and not copied.
    GxMat mat, ym, wm;
    TrainSet() {
        gxInitMatHeader(&mat, 2, 6, GX_32FC1, data.data());
        gxInitMatHeader(&ym, 1, 6, GX_32FC1, y.data());
        gxInitMatHeader(&wm, 1, 6, GX_32FC1, w.data());
    }
};

TEST(StumpTrainer, LowerComponentWinsAndClassificationValues) {
    TrainSet t;
    GxStumpParams params;
    params.stumptype = GX_STUMP_CLASSIFICATION;
    Stump a(gxTrainStump(&t.mat, GX_COL_SAMPLE, &t.ym, nullptr, nullptr, nullptr, nullptr, &t.wm,
                         &params));
    // Component 1 reaches the same error of 0, so the answer 0 shows that a later component must
    // be strictly better to be taken.
    EXPECT_EQ(a->compidx, 0);
    EXPECT_EQ(a->threshold, 2.5f);
    // Classification stumps answer with class signs: the shares 0 and 1 of the two sides become -1
    // and 1.
    EXPECT_EQ(a->left, -1.0f);
    EXPECT_EQ(a->right, 1.0f);
    Stump b(gxTrainStumpByPortions(&t.mat, GX_COL_SAMPLE, &t.ym, nullptr, nullptr, nullptr, nullptr,
                                   &t.wm, &params));
    EXPECT_EQ(b->compidx, a->compidx);
    EXPECT_EQ(b->threshold, a->threshold);
    EXPECT_EQ(b->lerror, a->lerror);
    // A sample at the threshold goes right.
    float sample[2] = {2.5f, 0};
    GxMat sm;
    gxInitMatHeader(&sm, 1, 2, GX_32FC1, sample);
    EXPECT_EQ(igxStumpEval(a.get(), &sm), 1.0f);
}

TEST(StumpTrainer, EmptySampleListKeepsDefaults) {
    TrainSet t;
    GxStumpParams params;
    std::vector<float> none;
    GxMat idx;
    // A list of length 0 differs from a null list: null means that the samples are all used, while
    // this one leaves the search nothing to look at and the stump keeps its starting values.
    gxInitMatHeader(&idx, 1, 0, GX_32FC1, nullptr);
    Stump s(gxTrainStump(&t.mat, GX_COL_SAMPLE, &t.ym, nullptr, nullptr, nullptr, &idx, &t.wm,
                         &params));
    EXPECT_EQ(s->compidx, 0);
    EXPECT_EQ(s->threshold, 0.0f);
    EXPECT_EQ(s->left, -1.0f);
    EXPECT_EQ(s->right, -1.0f);
    EXPECT_EQ(s->lerror, FLT_MAX);
}

TEST(StumpTrainer, AssertionTexts) {
    TrainSet t;
    GxStumpParams params;
    try {
        // The fifth argument is the mask of missed measurements, which has to be null; a matrix in
        // its place raises the error.
        gxTrainStump(&t.mat, GX_COL_SAMPLE, &t.ym, nullptr, &t.mat, nullptr, nullptr, &t.wm,
                     &params);
        FAIL() << "no error";
    } catch (const gx::Exception& e) {
        EXPECT_EQ(e.code, GX_ERR_ASSERT);
        // The stump trainer reports the bare condition and no function name, unlike the CART and
        // boosted-tree calls, which wrap the condition in "Assertion: ... failed".
        EXPECT_EQ(e.err, "missedMeasurementsMask == NULL");
        EXPECT_EQ(e.func, "");
    }
}

// Values from a callback, a held part, a sorted-index cache and a sample list all give the
// stump of the whole matrix.
struct PortionData {
    int n = 7, m = 9;
    std::vector<float> vals; // row samples: m x n
    std::vector<float> y, w;
    // The sizes 9 and 7 repeat m and n. They have to change together, or the loops below run past
    // the end of vals.
    PortionData() : vals((size_t)9 * 7), y(9), w(9, 1.0f / 9) {
        for (int s = 0; s < m; s++) {
            y[s] = (s % 3 == 0) ? 1.0f : -1.0f;
            // Taking the remainder by 11 makes values repeat within a component, so ties occur:
            // sample 2 of component 3 gets (14 + 39 + 6) % 11 = 4.
            for (int c = 0; c < n; c++) vals[s * n + c] = (float)((s * 7 + c * 13 + s * c) % 11);
        }
    }
    // Fills a portion with components first to first + count - 1. Columns count from 0 within the
    // portion, while rows keep the sample's own number even when a list is given, so rows that are
    // not listed stay untouched. The list must hold floats in one packed row.
    static void callback(GxMat* portion, GxMat* idx, GxMat*, int first, int count, void* ud) {
        PortionData* d = (PortionData*)ud;
        int num = idx ? igxVectorLength(idx) : d->m;
        for (int i = 0; i < num; i++) {
            int s = idx ? (int)idx->data.fl[i] : i;
            for (int j = 0; j < count; j++)
                GX_MAT_ELEM(*portion, float, s, j) = d->vals[s * d->n + first + j];
        }
    }
};

TEST(StumpTrainer, PortionsCacheAndListAgreeWithWholeMatrix) {
    PortionData d;
    GxMat all, ym, wm;
    gxInitMatHeader(&all, d.m, d.n, GX_32FC1, d.vals.data());
    gxInitMatHeader(&ym, 1, d.m, GX_32FC1, d.y.data());
    gxInitMatHeader(&wm, 1, d.m, GX_32FC1, d.w.data());
    std::vector<float> listv = {0, 2, 3, 5, 6, 8};
    GxMat list;
    gxInitMatHeader(&list, 1, (int)listv.size(), GX_32FC1, listv.data());
    // Sorted indices of the first 4 components.
    GxMat* sorted = gxCreateMat(4, d.m, GX_16SC1);
    GxMat firstFour;
    gxGetCols(&all, &firstFour, 0, 4);
    // gxGetCols gives a view into the whole matrix; the clone is a separate matrix with its own
    // memory and has to be released below.
    GxMat* ff = gxCloneMat(&firstFour);
    igxSortedIndices(ff, sorted, 1);
    // Held part: the first 3 components.
    GxMat held;
    gxGetCols(&all, &held, 0, 3);
    GxMat* heldCopy = gxCloneMat(&held);

    // Goes through each mix of sample list, portion size, index cache and held part. The cache
    // ends after component 3 and the held part after component 2, so their limits do not coincide.
    for (GxMat* sampleIdx : {(GxMat*)nullptr, &list}) {
        GxStumpParams ref;
        ref.stumptype = GX_STUMP_REGRESSION;
        ref.error = GX_ERR_LSQ;
        Stump whole(gxTrainStump(&all, GX_ROW_SAMPLE, &ym, nullptr, nullptr, nullptr, sampleIdx,
                                 &wm, &ref));
        // 100 exceeds the 7 components, so a portion has to be cut to what remains.
        for (int portion : {0, 2, 3, 100}) {
            for (GxMat* cache : {(GxMat*)nullptr, sorted}) {
                GxStumpParams p = ref;
                p.portion = portion;
                p.numcomp = d.n;
                p.getTrainData = PortionData::callback;
                p.userdata = &d;
                p.sortedIdx = cache;
                for (GxMat* data : {(GxMat*)nullptr, heldCopy}) {
                    Stump s(gxTrainStumpByPortions(data, GX_ROW_SAMPLE, &ym, nullptr, nullptr,
                                                   nullptr, sampleIdx, &wm, &p));
                    EXPECT_EQ(s->compidx, whole->compidx) << portion;
                    EXPECT_EQ(s->threshold, whole->threshold) << portion;
                    // The sum of both errors is compared, since that is the quantity the search
                    // minimises.
                    EXPECT_FLOAT_EQ(s->lerror + s->rerror, whole->lerror + whole->rerror);
                    EXPECT_FLOAT_EQ(s->left, whole->left);
                }
            }
        }
    }
    // Only the created and cloned matrices are released; the others are headers over vectors or
    // views.
    gxReleaseMat(&sorted);
    gxReleaseMat(&ff);
    gxReleaseMat(&heldCopy);
}

// ---- CART --------------------------------------------------------------------------------

// A CART of the given split count over stumps of the whole matrix.
Cart trainCart(GxMat* data, GxMat* y, GxMat* w, int count) {
    // Both parameter records end with this function, so they serve the training call and not the
    // tree it returns.
    GxStumpParams sp;
    GxCartParams cp;
    cp.count = count;
    cp.stumpTrainParams = &sp;
    cp.stumpConstructor = gxTrainStump;
    return Cart(gxTrainCART(data, GX_COL_SAMPLE, y, nullptr, nullptr, nullptr, nullptr, w, &cp));
}

// Sorted indices of every component, from samples in rows or in columns, against a stable
// sort by value: equal values keep the order of their samples from 64 samples on (the radix
// sort), are in value order below. Values repeat often and carry every sign and magnitude.
TEST(SortedIndices, EveryLayoutMatchesAStableSortByValue) {
    std::mt19937 rng(3);
    int wrong = 0, cases = 0;
    // The fixed seed repeats the same cases in each run, and the loop stops after the first trial
    // with a wrong entry.
    for (int trial = 0; trial < 200 && wrong == 0; trial++) {
        // The first 30 trials use 2 to 63 samples and the later ones 64 to 763, so both sides of
        // the change of sorting method at 64 are covered.
        const int n = trial < 30 ? 2 + (int)(rng() % 62) : 64 + (int)(rng() % 700);
        const int k = 1 + (int)(rng() % 40);
        // Drawing up to 40 x 763 entries from a pool of at most 50 numbers makes equal values
        // common, which is what puts the order of ties to the test.
        std::vector<float> pool(1 + rng() % 50);
        for (float& v : pool)
            v = std::ldexp((float)((int)(rng() % 2001) - 1000), (int)(rng() % 40) - 30);
        GxMatPtr rows(gxCreateMat(n, k, GX_32FC1)), cols(gxCreateMat(k, n, GX_32FC1));
        for (int s = 0; s < n; s++)
            for (int c = 0; c < k; c++)
                GX_MAT_ELEM(*rows, float, s, c) = GX_MAT_ELEM(*cols, float, c, s) =
                    pool[rng() % pool.size()];
        for (int type : {GX_16SC1, GX_32SC1}) {
            GxMatPtr byRows(gxCreateMat(k, n, type)), byCols(gxCreateMat(k, n, type));
            igxSortedIndices(rows.get(), byRows.get(), 1);
            igxSortedIndices(cols.get(), byCols.get(), 0);
            for (int c = 0; c < k; c++) {
                std::vector<int> want(n);
                for (int s = 0; s < n; s++) want[s] = s;
                auto value = [&](int s) { return GX_MAT_ELEM(*rows, float, s, c); };
                // Comparing the sample numbers when values are equal turns std::sort into a stable
                // sort by value.
                std::sort(want.begin(), want.end(), [&](int a, int b) {
                    return value(a) < value(b) || (value(a) == value(b) && a < b);
                });
                for (const GxMat* got : {byRows.get(), byCols.get()})
                    for (int i = 0; i < n; i++) {
                        const int s = type == GX_16SC1 ? GX_MAT_ELEM(*got, short, c, i)
                                                       : GX_MAT_ELEM(*got, int, c, i);
                        // From 64 samples on the exact sample is required. Below that the order of
                        // equal values is left open, so only the values at each place are
                        // compared.
                        wrong += n >= 64 ? s != want[i] : value(s) != value(want[i]);
                    }
                cases++;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // Guards against a loop that hardly ran: 200 trials with about 20 components and two index
    // types should give some 8000 cases.
    EXPECT_GT(cases, 3000);
}

TEST(Cart, SplitCountOneAndPureNodes) {
    TrainSet t;
    Cart cart = trainCart(&t.mat, &t.ym, &t.wm, 1);
    EXPECT_EQ(cart->count, 1);
    // A child code above 0 is the number of another node; 0 or below it is a leaf, whose number is
    // the negated code. Here 0 means leaf 0 and -1 means leaf 1.
    EXPECT_EQ(cart->left[0], 0);
    EXPECT_EQ(cart->right[0], -1);
    EXPECT_EQ(cart->val[0], -1.0f);
    EXPECT_EQ(cart->val[1], 1.0f);
    // The set is separable: both errors of the root are 0, so no child is grown.
    EXPECT_EQ(trainCart(&t.mat, &t.ym, &t.wm, 3)->count, 1);
}

TEST(Cart, GrowsBestFirstAndEvaluates) {
    // One component: classes - - + + + - along the values; the root's left side is pure, its
    // right side needs a second split.
    std::vector<float> vals = {0, 1, 2, 3, 4, 5};
    std::vector<float> y = {-1, -1, 1, 1, 1, -1};
    std::vector<float> w(6, 1.0f / 6);
    GxMat mat, ym, wm;
    gxInitMatHeader(&mat, 1, 6, GX_32FC1, vals.data());
    gxInitMatHeader(&ym, 1, 6, GX_32FC1, y.data());
    gxInitMatHeader(&wm, 1, 6, GX_32FC1, w.data());
    Cart cart = trainCart(&mat, &ym, &wm, 2);
    ASSERT_EQ(cart->count, 2);
    // Splitting at 1.5 leaves one wrong sample, the last, while splitting at 4.5 first would leave
    // two.
    EXPECT_EQ(cart->threshold[0], 1.5f);
    EXPECT_EQ(cart->left[0], 0);
    // Code 1 leads to the second node, whose own codes -1 and -2 lead to leaves 1 and 2. The value
    // 5 passes 1.5 and 4.5 on the right and ends in leaf 2, which holds -1.
    EXPECT_EQ(cart->right[0], 1);
    EXPECT_EQ(cart->threshold[1], 4.5f);
    EXPECT_EQ(cart->left[1], -1);
    EXPECT_EQ(cart->right[1], -2);
    for (int s = 0; s < 6; s++) {
        float v = vals[s];
        GxMat sm;
        gxInitMatHeader(&sm, 1, 1, GX_32FC1, &v);
        EXPECT_EQ(gxEvalCARTClassifier(cart.get(), &sm), y[s]) << s;
        // Two splits make three leaves, so the leaf number lies between 0 and 2; it comes back as
        // a float.
        float leaf = gxEvalCARTClassifierIdx(cart.get(), &sm);
        EXPECT_GE(leaf, 0.0f);
        EXPECT_LE(leaf, 2.0f);
    }
    // The size is right and only the element type is wrong, so the type check alone can refuse the
    // sample.
    GxMat bad;
    int ints[1] = {0};
    gxInitMatHeader(&bad, 1, 1, GX_32SC1, ints);
    try {
        gxEvalCARTClassifier(cart.get(), &bad);
        FAIL();
    } catch (const gx::Exception& e) {
        EXPECT_EQ(e.code, GX_ERR_INTERNAL);
        EXPECT_EQ(e.err, "Assertion: GX_MAT_TYPE( sample->type ) == GX_32FC1 failed");
    }
}

// ---- boosting -------------------------------------------------------------------------------

TEST(Boost, LogitStartWeightsAndResponses) {
    // The weights of 9 are overwritten. From a starting probability of 0.5 the weight is 0.5 x 0.5
    // = 0.25 and the response (1 - 0.5) / 0.25 = 2 for class 1 and -2 for class 0.
    Row cls({1, 0, 1}), vals({0, 0, 0}), w({9, 9, 9});
    GxBoostState* st = igxBoostStart(&cls, &vals, &w, nullptr, GX_LBCLASS);
    EXPECT_EQ(w.v, std::vector<float>({0.25f, 0.25f, 0.25f}));
    EXPECT_EQ(vals.v, std::vector<float>({2, -2, 2}));
    igxBoostEnd(&st);
    EXPECT_EQ(st, nullptr);
}

TEST(Boost, StartWithListTouchesOnlyListed) {
    Row cls({1, 0, 1, 0}), vals({7, 7, 7, 7}), w({1, 1, 1, 1}), list({1, 2});
    GxBoostState* st = igxBoostStart(&cls, &vals, &w, &list, GX_GABCLASS);
    // Classes 0 and 1 become -1 and 1 for samples 1 and 2; the others keep their 7.
    EXPECT_EQ(vals.v, std::vector<float>({7, -1, 1, 7}));
    igxBoostEnd(&st);
}

TEST(Boost, DiscreteCoefficientIsClamped) {
    for (bool allRight : {true, false}) {
        Row cls({1, 0}), vals({0, 0}), w({0.5f, 0.5f});
        Row eval(allRight ? std::vector<float>{1, -1} : std::vector<float>{-1, 1});
        GxBoostState* st = igxBoostStart(&cls, &vals, &w, nullptr, GX_DABCLASS);
        float a = igxBoostNext(&eval, &cls, &vals, &w, st);
        // err 0 is clamped to 0.00001, err 1 to 0.99999 (in float arithmetic).
        float p = allRight ? 0.00001f : 0.99999f;
        // Without the clamp an error of 0 or 1 would give an infinite coefficient. A learner that
        // is wrong throughout gets about -11.5, which turns its answers round.
        EXPECT_FLOAT_EQ(a, -logf(p / (1.0f - p)));
        EXPECT_NEAR(std::fabs(a), 11.5129f, 2e-3f);
        EXPECT_TRUE(std::isfinite(a));
        EXPECT_FLOAT_EQ(w.v[0] + w.v[1], 1.0f);
        igxBoostEnd(&st);
    }
}

TEST(Boost, StepsUpdateWeights) {
    // GAB: w * exp(-(2y - 1) e), normalised.
    Row cls({1, 0}), vals({0, 0}), w({0.5f, 0.5f}), eval({0.5f, 0.5f});
    GxBoostState* st = igxBoostStart(&cls, &vals, &w, nullptr, GX_GABCLASS);
    // Gentle boosting does not scale its learners, so the returned coefficient is 1.
    EXPECT_EQ(igxBoostNext(&eval, &cls, &vals, &w, st), 1.0f);
    float a = expf(-0.5f), b = expf(0.5f);
    EXPECT_FLOAT_EQ(w.v[0], a / (a + b));
    igxBoostEnd(&st);
    // RAB: w * exp(logit(e) * (0.5 - y)).
    Row w2({0.5f, 0.5f}), eval2({0.8f, 0.8f});
    st = igxBoostStart(&cls, &vals, &w2, nullptr, GX_RABCLASS);
    igxBoostNext(&eval2, &cls, &vals, &w2, st);
    // The logit is ln 4, so the factors are 1/2 for class 1 and 2 for class 0, and the first
    // weight becomes 0.5 / 2.5 = 0.2.
    float l = logf(0.8f / 0.2f);
    float c = expf(-0.5f * l), d = expf(0.5f * l);
    EXPECT_FLOAT_EQ(w2.v[0], c / (c + d));
    igxBoostEnd(&st);
}

TEST(Boost, ClampedLogit) {
    // Arguments are brought into 0.00001 to 0.99999 before the logarithm, so 0 and -3 give the
    // same finite value, and 0.75 gives ln(0.75 / 0.25).
    struct Case {
        float p, expect;
    } cases[] = {{0.5f, 0.0f},
                 {0.0f, logf(0.00001f / (1 - 0.00001f))},
                 {-3.0f, logf(0.00001f / (1 - 0.00001f))},
                 {1.0f, logf(0.99999f / (1 - 0.99999f))},
                 {0.75f, logf(3.0f)}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(igxClampedLogit(c.p), c.expect) << c.p;
}

TEST(Boost, TrimWeights) {
    Row w({0.125f, 0.5f, 0.125f, 0.25f});
    // Leaving out is allowed below a total of 1 - 0.95 = 0.05. The lightest weight is 0.125, so
    // nothing goes and the given list, here null, comes back.
    EXPECT_EQ(gxTrimWeights(&w, nullptr, 0.95f), nullptr);
    // The two weights of 0.125 may go because 0.25 is below 0.5. Adding the 0.25 would reach 0.5
    // exactly, so samples 1 and 3 stay. The result is a new matrix that the caller releases.
    GxMat* kept = gxTrimWeights(&w, nullptr, 0.5f);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::vector<float>(kept->data.fl, kept->data.fl + kept->cols),
              std::vector<float>({1, 3}));
    gxReleaseMat(&kept);
    Row list({3, 2, 1, 0});
    // Rates outside the open range from 0 to 1 switch trimming off, and the caller's own list
    // comes back. A caller must therefore compare pointers before it releases the result.
    for (float rate : {0.0f, 1.0f, -2.0f, 1.5f}) EXPECT_EQ(gxTrimWeights(&w, &list, rate), &list);
    EXPECT_EQ(gxTrimWeights(&w, &list, 0.95f), &list);
    kept = gxTrimWeights(&w, &list, 0.5f);
    // The kept samples follow the order of the given list, not their numbers or weights.
    EXPECT_EQ(std::vector<float>(kept->data.fl, kept->data.fl + kept->cols),
              std::vector<float>({3, 1}));
    gxReleaseMat(&kept);
    // Ties with the lightest kept weight all stay.
    Row ties({0.1f, 0.3f, 0.3f, 0.3f});
    kept = gxTrimWeights(&ties, nullptr, 0.8f);
    EXPECT_EQ(kept->cols, 3);
    gxReleaseMat(&kept);
}

} // namespace
