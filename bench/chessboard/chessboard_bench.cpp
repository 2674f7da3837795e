// findChessboardCorners on a rendered 640 x 480 board (9 x 6 inner corners), with every flag
// combination of interest, and on the same background without a board.
#include <benchmark/benchmark.h>

#include <vector>

#include "generator.hpp"
#include "gx/gx.h"
#include "gycore/rng.h"

namespace {

gx::Mat background() {
    gx::Mat bg(480, 640, GX_8UC1);
    gx::RNG rng(12345);
    rng.fill(bg, gx::RNG::UNIFORM, gx::Scalar(40), gx::Scalar(220));
    gx::GaussianBlur(bg, bg, gx::Size(9, 9), 4.0);
    return bg;
}

// A board that the detector finds (the first of up to 100 renderings), rendered from a fixed state
// of the default generator.
const gx::Mat& boardImage() {
    static gx::Mat image = [] {
        gx::theRNG().state = 20261227;
        gx::Mat a(3, 3, GX_64FC1, gx::Scalar(0));
        a.at<double>(0, 0) = a.at<double>(1, 1) = 600;
        a.at<double>(0, 2) = 320, a.at<double>(1, 2) = 240, a.at<double>(2, 2) = 1;
        gx::Mat d(1, 5, GX_64FC1, gx::Scalar(0));
        d.at<double>(0, 0) = 0.1;
        gx::Mat img;
        for (int attempt = 0; attempt < 100; attempt++) {
            ChessboardImageGenerator gen(gx::Size(10, 7));
            std::vector<gx::Point2f> truth, found;
            gx::GaussianBlur(gen(background(), a, d, truth), img, gx::Size(5, 5), 0.8);
            if (gx::findChessboardCorners(img, gen.cornerGridSize(), found, 3)) break;
        }
        return img;
    }();
    return image;
}

void BM_FindChessboardCorners(benchmark::State& state) {
    const gx::Mat& img = state.range(1) ? boardImage() : background();
    int flags = (int)state.range(0);
    std::vector<gx::Point2f> corners;
    bool found = false;
    for (auto _ : state) found = gx::findChessboardCorners(img, gx::Size(9, 6), corners, flags);
    state.counters["found"] = found;
    state.SetLabel(state.range(1) ? "board" : "no board");
}
BENCHMARK(BM_FindChessboardCorners)
    ->ArgsProduct({{0, 1, 3, 11}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
