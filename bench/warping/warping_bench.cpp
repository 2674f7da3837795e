// Mpx/s on one core: bilinear 8-bit warpAffine, warpPerspective and remap of a
// 1920 x 1080 image, and normalised-correlation template matching of a 32 x 32 template
// over a 640 x 480 image.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "gx/gx.h"

namespace {

gx::Mat testImage(int w, int h, int cn) {
    gx::Mat m(h, w, GX_MAKETYPE(GX_8U, cn));
    std::mt19937 rng(3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w * cn; x++)
            m.ptr<uchar>(y)[x] = (uchar)((x / 3 + y / 2) % 200 + rng() % 50);
    return m;
}

void setRate(benchmark::State& state, double pixels) {
    state.counters["Mpx/s"] =
        benchmark::Counter(pixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_WarpAffineLinear(benchmark::State& state) {
    gx::Mat src = testImage(1920, 1080, (int)state.range(0)), dst;
    gx::Mat M = gx::getRotationMatrix2D(gx::Point2f(960, 540), 17, 1.1);
    for (auto _ : state) gx::warpAffine(src, dst, M, src.size(), gx::INTER_LINEAR);
    setRate(state, 1920.0 * 1080);
}

void BM_WarpPerspectiveLinear(benchmark::State& state) {
    gx::Mat src = testImage(1920, 1080, (int)state.range(0)), dst;
    gx::Point2f s[4] = {{0, 0}, {1919, 0}, {1919, 1079}, {0, 1079}};
    gx::Point2f d[4] = {{40, 30}, {1850, 10}, {1900, 1060}, {10, 1000}};
    gx::Mat H = gx::getPerspectiveTransform(s, d);
    for (auto _ : state) gx::warpPerspective(src, dst, H, src.size(), gx::INTER_LINEAR);
    setRate(state, 1920.0 * 1080);
}

void BM_RemapLinear(benchmark::State& state) {
    gx::Mat src = testImage(1920, 1080, (int)state.range(0)), dst;
    gx::Mat mx(1080, 1920, GX_32FC1), my(1080, 1920, GX_32FC1);
    for (int y = 0; y < 1080; y++)
        for (int x = 0; x < 1920; x++) {
            mx.at<float>(y, x) = x + 3.f * std::sin(y * 0.01f);
            my.at<float>(y, x) = y + 2.f * std::cos(x * 0.013f);
        }
    for (auto _ : state) gx::remap(src, dst, mx, my, gx::INTER_LINEAR);
    setRate(state, 1920.0 * 1080);
}

void BM_MatchTemplateCcorrNormed(benchmark::State& state) {
    gx::Mat img = testImage(640, 480, 1), result;
    gx::Mat templ = img(gx::Rect(300, 200, 32, 32)).clone();
    for (auto _ : state) gx::matchTemplate(img, templ, result, gx::TM_CCORR_NORMED);
    setRate(state, 640.0 * 480);
}

} // namespace

BENCHMARK(BM_WarpAffineLinear)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarpPerspectiveLinear)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapLinear)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchTemplateCcorrNormed)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
