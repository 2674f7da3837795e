// Boosting 100 stumps on 10000 samples x 100 ordered features, for each boosting type, and
// one unpruned tree on the same data.
#include <benchmark/benchmark.h>

#include "gycore/array.h"
#include "gycore/rng.h"
#include "lrn/lrn.h"

namespace {

const int kSamples = 10000, kFeatures = 100;

// Features uniform in [0, 1); the class depends on five of them with 5 % label noise.
struct Data {
    GxMat* x = gxCreateMat(kSamples, kFeatures, GX_32FC1);
    GxMat* y = gxCreateMat(kSamples, 1, GX_32SC1);
    Data() {
        gx::RNG rng(12345);
        for (int i = 0; i < kSamples; i++) {
            float* row = (float*)(x->data.ptr + (size_t)i * x->step);
            for (int j = 0; j < kFeatures; j++) row[j] = (float)rng;
            float s = row[3] + row[17] - row[42] + 0.5f * row[64] - row[99];
            y->data.i[i] = (s > 0.25f) ^ ((float)rng < 0.05f);
        }
    }
    ~Data() {
        gxReleaseMat(&x);
        gxReleaseMat(&y);
    }
};

const Data& data() {
    static Data d;
    return d;
}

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

} // namespace

BENCHMARK_MAIN();
