// Mpx/s on one core of FAST (threshold 30, with suppression), SURF (threshold 1000, three
// octaves, keypoints and 64-value descriptors) and grey and colour MSER on a 640 x 480
// scene of 300 discs over a gradient with fine noise.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "gx/gx.h"

namespace {

// Draws a reproducible scene of overlapping discs and times three feature detectors on it. Each
// case builds its scene and detector before the loop, reuses the same output vectors in every
// iteration, and afterwards records how many features they hold. setRate() comes last because it
// needs the final iteration count.
gx::Mat scene(int cn) {
    const int w = 640, h = 480;
    gx::Mat m(h, w, GX_MAKETYPE(GX_8U, cn));
    std::mt19937 rng(5);
    // The brightest sample is 70 + 79 + 79 + 7 = 235, so the cast never wraps. Noise is drawn per
    // sample, so a colour scene advances the generator further and its discs differ from the grey
    // one's.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w * cn; x++)
            m.ptr<uchar>(y)[x] = (uchar)(70 + x / cn / 8 + y / 6 + rng() % 8);
    for (int i = 0; i < 300; i++) {
        // Radii run from 3 to 16. Centres may lie near the border, so the loops below clip: cx = 2
        // with r = 10 covers columns 0 to 12.
        int cx = rng() % w, cy = rng() % h, r = 3 + rng() % 14;
        uchar v[3] = {(uchar)(rng() % 256), (uchar)(rng() % 256), (uchar)(rng() % 256)};
        for (int y = std::max(0, cy - r); y < std::min(h, cy + r + 1); y++)
            for (int x = std::max(0, cx - r); x < std::min(w, cx + r + 1); x++)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    for (int c = 0; c < cn; c++) m.ptr<uchar>(y)[x * cn + c] = v[c];
    }
    return m;
}

void setRate(benchmark::State& state) {
    // kIsRate only divides by time, so the iterations are multiplied in here: 0.3072 megapixels
    // for each.
    state.counters["Mpx/s"] =
        benchmark::Counter(640.0 * 480 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_Fast(benchmark::State& state) {
    gx::Mat img = scene(1);
    std::vector<gx::KeyPoint> kps;
    for (auto _ : state) gx::FAST(img, kps, 30, true);
    // The size of the vector after the last iteration, not an average.
    state.counters["keypoints"] = (double)kps.size();
    setRate(state);
}

void BM_Surf(benchmark::State& state) {
    gx::Mat img = scene(1);
    gx::SURF surf(1000, 3, 4, false);
    std::vector<gx::KeyPoint> kps;
    std::vector<float> desc;
    for (auto _ : state) surf(img, gx::Mat(), kps, desc);
    state.counters["keypoints"] = (double)kps.size();
    setRate(state);
}

void BM_Mser(benchmark::State& state) {
    // The argument selects the grey (1) or colour (3) scene.
    gx::Mat img = scene((int)state.range(0));
    gx::MSER mser;
    std::vector<std::vector<gx::Point>> regions;
    for (auto _ : state) mser(img, regions);
    state.counters["regions"] = (double)regions.size();
    setRate(state);
}

} // namespace

BENCHMARK(BM_Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Surf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mser)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
