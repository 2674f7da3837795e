// The neighbourhood operations on a 1920 x 1080 8-bit image with 1 and 3 channels, in
// megapixels per second on one core.
#include <benchmark/benchmark.h>

#include <random>

#include "gx/gx.h"

namespace {

// Synthesizes a noisy image, hands it to run() with one library operation wrapped in a lambda, and
// reports the throughput. Each BM_ function only picks the operation and its parameters, while
// run() owns the source, the destination, the timed loop and the Mpx/s counter. The registrations
// at the end supply the channel count as the first argument; the cases registered without
// arguments are fixed at one channel.
const int kWidth = 1920, kHeight = 1080;

// Smooth gradients with noise, so that edges and medians are not trivial.
gx::Mat testImage(int cn) {
    gx::Mat m(kHeight, kWidth, GX_MAKETYPE(GX_8U, cn));
    // The fixed seed gives every case and every process the same pixels, so timings stay
    // comparable.
    std::mt19937 rng(11);
    for (int y = 0; y < kHeight; y++) {
        uchar* p = m.ptr<uchar>(y);
        // x counts samples, not pixels. The sum is at most 199 + 39 = 238, so the cast never
        // wraps.
        for (int x = 0; x < kWidth * cn; x++) p[x] = (uchar)((x / 7 + y / 3) % 200 + rng() % 40);
    }
    return m;
}

template <typename F> void run(benchmark::State& state, int cn, F op) {
    // Both images outlive the loop: the source is built outside the timing, and an operation may
    // reuse the destination it filled in the previous iteration.
    gx::Mat src = testImage(cn), dst;
    for (auto _ : state) {
        op(src, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    // The count is pixels, not samples: 1920 * 1080 / 1e6 = 2.0736 per iteration for one or three
    // channels alike. The flag multiplies it by the iterations and divides by the elapsed time.
    state.counters["Mpx/s"] = benchmark::Counter((double)kWidth * kHeight / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Gaussian13(benchmark::State& state) {
    run(state, (int)state.range(0),
        [](const gx::Mat& s, gx::Mat& d) { gx::GaussianBlur(s, d, gx::Size(13, 13), 2); });
}

void BM_Box5(benchmark::State& state) {
    run(state, (int)state.range(0),
        [](const gx::Mat& s, gx::Mat& d) { gx::blur(s, d, gx::Size(5, 5)); });
}

void BM_Median5(benchmark::State& state) {
    run(state, (int)state.range(0), [](const gx::Mat& s, gx::Mat& d) { gx::medianBlur(s, d, 5); });
}

void BM_Sobel3To16S(benchmark::State& state) {
    run(state, (int)state.range(0),
        [](const gx::Mat& s, gx::Mat& d) { gx::Sobel(s, d, GX_16S, 1, 0, 3); });
}

void BM_Erode(benchmark::State& state) {
    // The second argument is the side of the square element; it is built before run() so its cost
    // is not timed.
    int n = (int)state.range(1);
    gx::Mat element = gx::getStructuringElement(gx::MORPH_RECT, gx::Size(n, n));
    run(state, (int)state.range(0),
        [&](const gx::Mat& s, gx::Mat& d) { gx::erode(s, d, element); });
}

void BM_Canny(benchmark::State& state) {
    run(state, 1, [](const gx::Mat& s, gx::Mat& d) { gx::Canny(s, d, 50, 150); });
}

void BM_Integral(benchmark::State& state) {
    run(state, (int)state.range(0), [](const gx::Mat& s, gx::Mat& d) { gx::integral(s, d); });
}

// The 32-bit sum with the squared sum, as the cascade trainers take them.
void BM_IntegralSquared(benchmark::State& state) {
    // Captured by reference, so the squared sums land in the same matrix on every iteration.
    gx::Mat sq;
    run(state, 1, [&](const gx::Mat& s, gx::Mat& d) { gx::integral(s, d, sq, GX_32S); });
}

} // namespace

BENCHMARK(BM_Gaussian13)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Box5)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Median5)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sobel3To16S)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
// Pairs of channel count and element side: {3, 7} is three channels under a 7 x 7 square.
BENCHMARK(BM_Erode)->Args({1, 3})->Args({3, 3})->Args({1, 7})->Args({3, 7})->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_Canny)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integral)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntegralSquared)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
