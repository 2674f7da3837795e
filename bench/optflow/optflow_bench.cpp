// Pyramidal Lucas-Kanade tracking of 500 points and the Farneback flow on a 640 x 480 pair
// whose content moves by (3.4, -2.2).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "gx/gx.h"

namespace {

// Times two optical flow methods on a synthetic pair of images. Both benchmarks call frame twice,
// once unshifted and once shifted, before their timed loop, so only the flow computation is
// measured.
const int kWidth = 640, kHeight = 480;

gx::Mat frame(double dx, double dy) {
    gx::Mat m(kHeight, kWidth, GX_8UC1);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            // Sampling the pattern at x - dx moves its content by +dx: what sits at x = 10 in the
            // unshifted frame appears at 13.4 for dx = 3.4.
            double u = x - dx, v = y - dy;
            double t = 128 + 40 * std::sin(0.105 * u + 0.065 * v) +
                       35 * std::sin(-0.085 * u + 0.145 * v + 1) +
                       30 * std::sin(0.165 * u - 0.035 * v);
            // The amplitudes add up to 105, so t stays within 23..233 and no peak is clipped.
            m.at<uchar>(y, x) = gx::saturate_cast<uchar>(t);
        }
    return m;
}

void BM_PyrLK_500Points(benchmark::State& state) {
    gx::Mat a = frame(0, 0), b = frame(3.4, -2.2);
    std::vector<gx::Point2f> pts, next;
    // The points form 25 columns by 20 rows, x from 20 to 596 and y from 20 to 438, all inside the
    // image.
    for (int i = 0; i < 500; i++)
        pts.push_back(gx::Point2f(20 + (i % 25) * 24.f, 20 + (i / 25) * 22.f));
    std::vector<uchar> status;
    std::vector<float> err;
    for (auto _ : state) {
        gx::calcOpticalFlowPyrLK(a, b, pts, next, status, err, gx::Size(15, 15), 3);
        benchmark::DoNotOptimize(next.data());
    }
}
BENCHMARK(BM_PyrLK_500Points)->Unit(benchmark::kMillisecond);

void BM_Farneback(benchmark::State& state) {
    gx::Mat a = frame(0, 0), b = frame(3.4, -2.2), flow;
    for (auto _ : state) {
        gx::calcOpticalFlowFarneback(a, b, flow, 0.5, 3, 15, 3, 5, 1.1, 0);
        benchmark::DoNotOptimize(flow.data);
    }
}
BENCHMARK(BM_Farneback)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
