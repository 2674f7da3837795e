// The transforms of gycore on one core: 1-D complex double DFTs of smooth, mixed and prime
// lengths, 2-D real float DFTs and a 2-D DCT. The "flops" counter is the usual
// 5 n log2 n count per transform (n elements) divided by the time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "gycore/dxt.hpp"

namespace {

gx::Mat randomMat(int rows, int cols, int type) {
    gx::Mat m(rows, cols, type);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols * m.channels(); x++)
            if (m.depth() == GX_64F)
                m.ptr<double>(y)[x] = u(rng);
            else
                m.ptr<float>(y)[x] = (float)u(rng);
    return m;
}

void setFlops(benchmark::State& state, double n) {
    state.counters["flops"] =
        benchmark::Counter(5 * n * std::log2(n), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Dft1dComplexDouble(benchmark::State& state) {
    int n = (int)state.range(0);
    gx::Mat src = randomMat(1, n, GX_64FC2), dst(1, n, GX_64FC2);
    GxMat s = src, d = dst;
    for (auto _ : state) {
        gxDFT(&s, &d, GX_DXT_FORWARD);
        benchmark::DoNotOptimize(dst.data);
    }
    setFlops(state, n);
}
BENCHMARK(BM_Dft1dComplexDouble)->Arg(1024)->Arg(1000)->Arg(1021)->Arg(4096);

void BM_Dft2dRealFloat(benchmark::State& state) {
    int n = (int)state.range(0);
    gx::Mat src = randomMat(n, n, GX_32FC1), dst(n, n, GX_32FC1);
    GxMat s = src, d = dst;
    for (auto _ : state) {
        gxDFT(&s, &d, GX_DXT_FORWARD);
        benchmark::DoNotOptimize(dst.data);
    }
    setFlops(state, (double)n * n);
}
BENCHMARK(BM_Dft2dRealFloat)->Arg(512)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Dct2dFloat(benchmark::State& state) {
    int n = (int)state.range(0);
    gx::Mat src = randomMat(n, n, GX_32FC1), dst(n, n, GX_32FC1);
    GxMat s = src, d = dst;
    for (auto _ : state) {
        gxDCT(&s, &d, GX_DXT_FORWARD);
        benchmark::DoNotOptimize(dst.data);
    }
    setFlops(state, (double)n * n);
}
BENCHMARK(BM_Dct2dFloat)->Arg(512)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
