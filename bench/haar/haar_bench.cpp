// Detection speed over a 640 x 480 image with a 20-stage cascade of 5 stumps per stage.
// "all" accepts every window at every stage (the whole cascade runs everywhere); "selective" lets
// each stage pass the windows on which at least four of its five stumps vote for the object.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "gx/detection.h"
#include "gycore/array.h"
#include "gycore/datastruct.h"

namespace {

const int kStages = 20, kStumps = 5, kWindow = 24;

// Writes a random cascade directory; returns its path.
std::string writeCascade(bool half) {
    char tmpl[] = "/tmp/haarbenchXXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(0, kWindow / 2 - 1), size(2, kWindow / 4);
    for (int s = 0; s < kStages; s++) {
        std::string sub = dir + "/" + std::to_string(s);
        mkdir(sub.c_str(), 0700);
        std::ofstream out(sub + "/AdaBoostCARTHaarClassifier.txt");
        out << kStumps << "\n";
        for (int t = 0; t < kStumps; t++) {
            int x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
            out << "1\n2\n"
                << x << " " << y << " " << 2 * w << " " << h << " 0 -1\n"
                << x + w << " " << y << " " << w << " " << h << " 0 2\nhaar_x2\n"
                << "0.0 0 -1\n"
                << (half ? "-1 1\n" : "1 1\n");
        }
        out << (half ? "2.5\n" : "0.0\n");
    }
    return dir;
}

GxMat* randomImage() {
    GxMat* img = gxCreateMat(480, 640, GX_8UC1);
    std::mt19937 rng(3);
    for (int y = 0; y < img->rows; y++)
        for (int x = 0; x < img->cols; x++)
            img->data.ptr[(size_t)y * img->step + x] = (uchar)((x / 8 + y / 8) * 13 + rng() % 40);
    return img;
}

void detect(benchmark::State& state, bool half) {
    std::string dir = writeCascade(half);
    GxHaarClassifierCascade* cascade =
        gxLoadHaarClassifierCascade(dir.c_str(), GxSize(kWindow, kWindow));
    GxMat* img = randomImage();
    GxMemStorage* storage = gxCreateMemStorage(0);
    for (auto _ : state) {
        gxClearMemStorage(storage);
        benchmark::DoNotOptimize(gxHaarDetectObjects(img, cascade, storage, 1.2, 3));
    }
    state.counters["MPix/s"] =
        benchmark::Counter(640.0 * 480.0 / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
    gxReleaseMemStorage(&storage);
    gxReleaseMat(&img);
    gxReleaseHaarClassifierCascade(&cascade);
    (void)!system(("rm -rf '" + dir + "'").c_str());
}

void BM_DetectAllStagesRun(benchmark::State& state) {
    detect(state, false);
}
void BM_DetectSelectiveStages(benchmark::State& state) {
    detect(state, true);
}
BENCHMARK(BM_DetectAllStagesRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectSelectiveStages)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
