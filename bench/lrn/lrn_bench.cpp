// Boosting 100 stumps on 10000 samples x 100 ordered features, for each boosting type, and
// one unpruned tree on the same data; training of every other model on 10000 samples x 50
// features.
#include <benchmark/benchmark.h>

#include "gycore/array.h"
#include "gycore/rng.h"
#include "lrn/lrn.h"

namespace {

// Sets the rows of both data sets and of the perceptron's targets, which must agree.
const int kSamples = 10000;

// Features uniform in [0, 1); the class depends on five of them with 5 % label noise.
struct Data {
    const int features;
    GxMat* x;
    GxMat* y;
    // The fixed seed gives the same samples in every run. Feature 44 is read below, so n_features
    // must be at least 45.
    explicit Data(int n_features)
        : features(n_features), x(gxCreateMat(kSamples, n_features, GX_32FC1)),
          y(gxCreateMat(kSamples, 1, GX_32SC1)) {
        gx::RNG rng(12345);
        for (int i = 0; i < kSamples; i++) {
            // step counts bytes, so the row offset is added before the cast to float*.
            float* row = (float*)(x->data.ptr + (size_t)i * x->step);
            for (int j = 0; j < features; j++) row[j] = (float)rng;
            // With uniform features the mean of s is 0.5 + 0.5 - 0.5 + 0.25 - 0.5 = 0.25, the
            // threshold below, so the two classes come out about equal in size.
            float s = row[3] + row[17] - row[42] + 0.5f * row[44] - row[features - 1];
            // The exclusive or flips the label when the extra draw is below 0.05: s = 0.4 gives 1,
            // and a draw of 0.03 turns it into 0.
            y->data.i[i] = (s > 0.25f) ^ ((float)rng < 0.05f);
        }
    }
    // Frees both matrices, so a Data must not be copied; the accessors below hand out references.
    ~Data() {
        gxReleaseMat(&x);
        gxReleaseMat(&y);
    }
};

// Built at the first call and then shared. Benchmarks call it before their timed loop, which keeps
// the generation out of the figures.
const Data& data() {
    static Data d(100);
    return d;
}

const Data& data50() {
    static Data d(50);
    return d;
}

// A new booster per iteration makes every training start from nothing; its construction and
// destruction are timed too.
void BM_Boost100Stumps(benchmark::State& state) {
    const Data& d = data();
    GxBoostParams params((int)state.range(0), 100, 0.95, 1, false, nullptr);
    for (auto _ : state) {
        GxBoost boost;
        bool ok = boost.train(d.x, GX_ROW_SAMPLE, d.y, nullptr, nullptr, nullptr, nullptr, params);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_Boost100Stumps)
    ->ArgName("type")
    ->Arg(GxBoost::DISCRETE)
    ->Arg(GxBoost::REAL)
    ->Arg(GxBoost::LOGIT)
    ->Arg(GxBoost::GENTLE)
    ->Unit(benchmark::kMillisecond);

void BM_Tree(benchmark::State& state) {
    const Data& d = data();
    GxDTreeParams params(10, 10, 0, false, 10, 0, false, false, nullptr);
    for (auto _ : state) {
        GxDTree tree;
        bool ok = tree.train(d.x, GX_ROW_SAMPLE, d.y, nullptr, nullptr, nullptr, nullptr, params);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_Tree)->Unit(benchmark::kMillisecond);

void BM_NormalBayes(benchmark::State& state) {
    const Data& d = data50();
    for (auto _ : state) {
        GxNormalBayesClassifier nb;
        benchmark::DoNotOptimize(nb.train(d.x, d.y));
    }
}
BENCHMARK(BM_NormalBayes)->Unit(benchmark::kMillisecond);

void BM_KNearest(benchmark::State& state) {
    const Data& d = data50();
    for (auto _ : state) {
        GxKNearest knn;
        benchmark::DoNotOptimize(knn.train(d.x, d.y));
    }
}
BENCHMARK(BM_KNearest)->Unit(benchmark::kMillisecond);

// gamma is 1 / 50 = 0.02. nu matters to NU_SVC alone, and 0.2 is feasible because the classes are
// nearly balanced.
void BM_SVM(benchmark::State& state) {
    const Data& d = data50();
    GxSVMParams p;
    p.svm_type = (int)state.range(0);
    p.kernel_type = GxSVM::RBF;
    p.gamma = 1.0 / d.features;
    p.nu = 0.2;
    for (auto _ : state) {
        GxSVM svm;
        benchmark::DoNotOptimize(svm.train(d.x, d.y, nullptr, nullptr, p));
    }
}
BENCHMARK(BM_SVM)
    ->ArgName("type")
    ->Arg(GxSVM::C_SVC)
    ->Arg(GxSVM::NU_SVC)
    ->Unit(benchmark::kMillisecond);

void BM_Perceptron(benchmark::State& state) {
    const Data& d = data50();
    int sizes[] = {d.features, 20, 2};
    GxMat layers = gxMat(1, 3, GX_32SC1, sizes);
    GxMat* out = gxCreateMat(kSamples, 2, GX_32FC1);
    gxSetZero(out);
    // Each sample has two targets, 1 at its class and 0 at the other: label 1 in sample 3 sets
    // element 7. The index assumes rows without padding.
    for (int i = 0; i < kSamples; i++) out->data.fl[2 * i + d.y->data.i[i]] = 1;
    // 50 epochs
    GxANN_MLP_TrainParams p(GxTermCriteria(GX_TERMCRIT_ITER, 50, 0), (int)state.range(0), 0, 0);
    for (auto _ : state) {
        // The network is constructed anew each time, so no iteration continues from trained
        // weights.
        GxANN_MLP mlp(&layers);
        benchmark::DoNotOptimize(mlp.train(d.x, out, nullptr, nullptr, p));
    }
    gxReleaseMat(&out);
}
BENCHMARK(BM_Perceptron)
    ->ArgName("method")
    ->Arg(GxANN_MLP_TrainParams::BACKPROP)
    ->Arg(GxANN_MLP_TrainParams::RPROP)
    ->Unit(benchmark::kMillisecond);

// 50 trees of depth 10 with variable importance; argument 1: extremely randomised.
void BM_Forest(benchmark::State& state) {
    const Data& d = data50();
    // The iteration flag alone is set, so the count of 50 trees ends the training.
    GxRTParams p(10, 10, 0, false, 10, nullptr, true, 0, 50, 0, GX_TERMCRIT_ITER);
    for (auto _ : state) {
        GxRTrees rt;
        GxERTrees et;
        // Both forests are constructed in each iteration, but only the one chosen by the argument
        // is trained, through the base class reference.
        GxRTrees& f = state.range(0) ? et : rt;
        benchmark::DoNotOptimize(
            f.train(d.x, GX_ROW_SAMPLE, d.y, nullptr, nullptr, nullptr, nullptr, p));
    }
}
BENCHMARK(BM_Forest)->ArgName("extra")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Five clusters, diagonal covariances, at most 100 iterations.
void BM_EM(benchmark::State& state) {
    // The null argument means no sample subset is given, and the labels are not used: EM clusters
    // the features alone.
    const Data& d = data50();
    GxEMParams p(5, GxEM::COV_MAT_DIAGONAL);
    for (auto _ : state) {
        GxEM em;
        benchmark::DoNotOptimize(em.train(d.x, nullptr, p));
    }
}
BENCHMARK(BM_EM)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
