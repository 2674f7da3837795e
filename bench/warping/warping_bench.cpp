// Mpx/s on one core: bilinear 8-bit warpAffine, warpPerspective and remap of a
// 1920 x 1080 image, and template matching of grey 8-bit images: normalised correlation of
// a 32 x 32 template over 640 x 480, and the normalised correlation coefficient of the
// sizes that match_peer.py times beside the peer.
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

// A grey pattern that match_peer.py reproduces: bands plus a hash-like texture.
gx::Mat matchImage(int w, int h) {
    gx::Mat m(h, w, GX_8UC1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            m.at<uchar>(y, x) = (uchar)((x / 3 + y / 2) % 200 + (x * 31 + y * 17 + x * y) % 50);
    return m;
}

// Arguments: image width, height and the side of the square template cut from its middle.
void BM_MatchTemplateCcoeffNormed(benchmark::State& state) {
    const int w = (int)state.range(0), h = (int)state.range(1), t = (int)state.range(2);
    gx::Mat img = matchImage(w, h), result;
    gx::Mat templ = img(gx::Rect(w / 2, h / 2, t, t)).clone();
    for (auto _ : state) gx::matchTemplate(img, templ, result, gx::TM_CCOEFF_NORMED);
    setRate(state, (double)w * h);
}

} // namespace

BENCHMARK(BM_WarpAffineLinear)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarpPerspectiveLinear)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapLinear)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchTemplateCcorrNormed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchTemplateCcoeffNormed)
    ->Args({640, 480, 16})
    ->Args({1920, 1080, 32})
    ->Args({1920, 1080, 64})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
