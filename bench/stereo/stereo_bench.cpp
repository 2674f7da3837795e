// The stereo matchers on a 640 x 480 grey pair with 64 disparities: a random texture at
// disparity 12 with a textured square at disparity 40 in front of it; semi-global matching
// also on a 741 x 500 pair of the same make.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "gx/gx.h"

namespace {

// Times three stereo matchers on generated pairs whose true disparities are known. pair draws both
// views from the hash in texel, with inSquare deciding whether a pixel shows the near square or
// the background. Images and matcher objects are set up before each timed loop.
const int kWidth = 640, kHeight = 480, kDisparities = 64;

// The value depends only on the arguments, so both views get the same grey for the same surface
// point. Unsigned arithmetic wraps, which keeps the negative x that pair passes near the left edge
// well defined.
uint8_t texel(int layer, int x, int y) {
    uint32_t h = (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u ^ (uint32_t)layer * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (uint8_t)(h & 0xFF);
}

// The bounds are half open, giving a square of 200 x 200 pixels in left image coordinates.
bool inSquare(int x, int y) {
    return x >= 250 && x < 450 && y >= 140 && y < 340;
}

void pair(gx::Mat& left, gx::Mat& right, int width = kWidth, int height = kHeight) {
    left.create(height, width, GX_8UC1);
    right.create(height, width, GX_8UC1);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // Left column 100 shows background texel 88, which the right image has at column 88:
            // disparity 12. The square's left edge, column 250, lies at column 210 on the right:
            // disparity 40.
            left.at<uchar>(y, x) = inSquare(x, y) ? texel(1, x, y) : texel(0, x - 12, y);
            right.at<uchar>(y, x) = inSquare(x + 40, y) ? texel(1, x + 40, y) : texel(0, x, y);
        }
}

void BM_BlockMatching(benchmark::State& state) {
    gx::Mat left, right, disp;
    pair(left, right);
    gx::StereoBM bm(gx::StereoBM::BASIC_PRESET, kDisparities, (int)state.range(0));
    for (auto _ : state) {
        bm(left, right, disp, GX_16S);
        benchmark::DoNotOptimize(disp.data);
    }
}
BENCHMARK(BM_BlockMatching)->Arg(9)->Arg(21)->Unit(benchmark::kMillisecond);

// Arguments: fullDP, width, height.
void BM_SemiGlobal(benchmark::State& state) {
    gx::Mat left, right, disp;
    pair(left, right, (int)state.range(1), (int)state.range(2));
    const int w = 5;
    // With w = 5 the two penalties are 10 * 25 = 250 and 40 * 25 = 1000.
    gx::StereoSGBM sgbm(0, kDisparities, w, 10 * w * w, 40 * w * w, 1, 63, 10, 100, 32,
                        state.range(0) != 0);
    for (auto _ : state) {
        sgbm(left, right, disp);
        benchmark::DoNotOptimize(disp.data);
    }
}
BENCHMARK(BM_SemiGlobal)
    ->Args({0, kWidth, kHeight})
    ->Args({1, kWidth, kHeight})
    ->Args({0, 741, 500})
    ->Args({1, 741, 500})
    ->Unit(benchmark::kMillisecond);

void BM_GraphCut(benchmark::State& state) {
    gx::Mat left, right;
    pair(left, right);
    gx::Mat dl(left.size(), GX_16SC1), dr(left.size(), GX_16SC1);
    GxMat lh = left, rh = right, dlh = dl, drh = dr;
    // The state is created once and reused by the loop, so its creation and release are not timed.
    GxStereoGCState* gc = gxCreateStereoGCState(kDisparities, (int)state.range(0));
    for (auto _ : state) {
        gxFindStereoCorrespondenceGC(&lh, &rh, &dlh, &drh, gc, 0);
        benchmark::DoNotOptimize(dl.data);
    }
    gxReleaseStereoGCState(&gc);
}
// A fixed count of one stops the library from choosing its own number of repetitions.
BENCHMARK(BM_GraphCut)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
