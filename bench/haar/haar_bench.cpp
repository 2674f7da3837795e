// Detection speed in megapixels per second over the natural-like 640 x 480 scenes, with
// cascades trained by train_cascades.sh: Haar (older layout, run by the plain interface) and
// LBP (run by gx::CascadeClassifier), at scale factors 1.1 and 1.2, minimum neighbours 3 and the
// window as the minimum size.
//   haar_bench <scene folder> <Haar cascade.xml> <LBP cascade.xml> [benchmark options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "framio/framio.hpp"
#include "gx/objdetect.hpp"
#include "gycore/array.h"
#include "gycore/datastruct.h"

namespace {

std::vector<gx::Mat> scenes;
std::string haar_path, lbp_path;

double megapixels() {
    double px = 0;
    for (const gx::Mat& s : scenes) px += (double)s.cols * s.rows;
    return px / 1e6;
}

void rate(benchmark::State& state) {
    state.counters["Mpx/s"] =
        benchmark::Counter(megapixels() * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Haar(benchmark::State& state, double factor) {
    GxHaarClassifierCascade* cascade = gxLoadHaarClassifierCascade(haar_path.c_str(), GxSize());
    if (!cascade) {
        state.SkipWithError("the Haar cascade does not load");
        return;
    }
    const GxSize min_size = cascade->orig_window_size;
    GxMemStorage* storage = gxCreateMemStorage(0);
    size_t found = 0;
    for (auto _ : state)
        for (const gx::Mat& s : scenes) {
            gxClearMemStorage(storage);
            GxMat header = s;
            found += (size_t)gxHaarDetectObjects(&header, cascade, storage, factor, 3, 0, min_size)
                         ->total;
        }
    state.counters["found"] = (double)found / (double)state.iterations();
    rate(state);
    gxReleaseMemStorage(&storage);
    gxReleaseHaarClassifierCascade(&cascade);
}

void BM_Lbp(benchmark::State& state, double factor) {
    gx::CascadeClassifier cascade(lbp_path);
    if (cascade.empty()) {
        state.SkipWithError(cascade.loadError().c_str());
        return;
    }
    std::vector<gx::Rect> objects;
    size_t found = 0;
    for (auto _ : state)
        for (const gx::Mat& s : scenes) {
            cascade.detectMultiScale(s, objects, factor, 3, 0, cascade.getOriginalWindowSize());
            found += objects.size();
        }
    state.counters["found"] = (double)found / (double)state.iterations();
    rate(state);
}

BENCHMARK_CAPTURE(BM_Haar, sf1_1, 1.1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Haar, sf1_2, 1.2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lbp, sf1_1, 1.1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lbp, sf1_2, 1.2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 4) {
        fprintf(stderr, "usage: %s <scene folder> <Haar cascade.xml> <LBP cascade.xml>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    haar_path = argv[2];
    lbp_path = argv[3];
    std::ifstream list(folder + "/scenes.txt");
    for (std::string name; std::getline(list, name);) {
        gx::Mat img = gx::imread(folder + "/" + name, 0);
        if (img.empty()) {
            fprintf(stderr, "cannot read %s/%s\n", folder.c_str(), name.c_str());
            return 1;
        }
        scenes.push_back(img);
    }
    if (scenes.empty()) {
        fprintf(stderr, "no scenes in %s/scenes.txt\n", folder.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
