// Colour conversions, thresholding and a 256-bin histogram of a 1920 x 1080 8-bit image,
// in Mpx/s.
#include <benchmark/benchmark.h>

#include <random>

#include "gx/gx.h"

namespace {

// Measures per-pixel operations on random images that are generated before the timed loops. Each
// benchmark ends in countPixels, which turns its iteration count into a pixel rate, so the results
// can be compared.
const int kWidth = 1920, kHeight = 1080;

gx::Mat noiseImage(int cn) {
    gx::Mat m(kHeight, kWidth, GX_MAKETYPE(GX_8U, cn));
    // The fixed seed repeats the same noise in every run.
    std::mt19937 rng(11);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth * cn; x++) m.ptr<uchar>(y)[x] = (uchar)rng();
    return m;
}

void countPixels(benchmark::State& state) {
    // One iteration adds 1920 * 1080 / 1e6 = 2.0736; kIsRate then divides the total by the elapsed
    // time. Pixels are counted, not channels.
    state.counters["Mpx/s"] = benchmark::Counter(
        (double)state.iterations() * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

void BM_CvtColor(benchmark::State& state) {
    gx::Mat src = noiseImage(3), dst;
    int code = (int)state.range(0);
    for (auto _ : state) {
        gx::cvtColor(src, dst, code);
        benchmark::DoNotOptimize(dst.data);
    }
    countPixels(state);
}
BENCHMARK(BM_CvtColor)->Arg(GX_BGR2GRAY)->Arg(GX_BGR2YCrCb)->Arg(GX_BGR2HSV)->Arg(GX_BGR2Lab)->ArgName("code");

void BM_Threshold(benchmark::State& state) {
    gx::Mat src = noiseImage(1), dst;
    for (auto _ : state) {
        gx::threshold(src, dst, 128, 255, gx::THRESH_BINARY);
        benchmark::DoNotOptimize(dst.data);
    }
    countPixels(state);
}
BENCHMARK(BM_Threshold);

void BM_Histogram256(benchmark::State& state) {
    gx::Mat src = noiseImage(1);
    // A span of 256 over 256 bins leaves one bin for each 8-bit value.
    float range[] = {0, 256}, *ranges[] = {range};
    int size = 256;
    GxHistogram* hist = gxCreateHist(1, &size, GX_HIST_ARRAY, ranges, 1);
    GxMat plane = gx::toGxMat(src);
    // planes holds the address of plane, so plane must outlive the loop.
    GxArr* planes[] = {&plane};
    for (auto _ : state) {
        gxCalcArrHist(planes, hist);
        benchmark::DoNotOptimize(hist->bins);
    }
    gxReleaseHist(&hist);
    countPixels(state);
}
BENCHMARK(BM_Histogram256);

} // namespace

BENCHMARK_MAIN();
