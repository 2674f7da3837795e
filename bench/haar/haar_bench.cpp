// Detection speed in megapixels per second over the natural-like 640 x 480 scenes, with
// cascades trained by train_cascades.sh: Haar (older layout, run by the plain interface) and
// LBP (run by gx::CascadeClassifier), at scale factors 1.1 and 1.2, minimum neighbours 3 and the
// window as the minimum size; the cascade scaled over the image, and (Shrunk) the image shrunk
// under the cascade. The generated training data is easy, so those cascades reject
// most windows with one stump; a fixed 20-stage cascade of 5 stumps per stage, whose stages
// pass a window when all five stumps vote for it, stands in for a cascade on hard data.
//   haar_bench <scene folder> <Haar cascade.xml> <LBP cascade.xml> [benchmark options]
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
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

// Writes the fixed 20-stage cascade as a directory of stage files; returns its path.
std::string writeStumpCascade() {
    const int stages = 20, stumps = 5, window = 20;
    char tmpl[] = "/tmp/haarbenchXXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(0, window / 2 - 1), size(2, window / 4);
    std::uniform_real_distribution<double> threshold(-0.05, 0.05);
    for (int s = 0; s < stages; s++) {
        std::string sub = dir + "/" + std::to_string(s);
        mkdir(sub.c_str(), 0700);
        std::ofstream out(sub + "/AdaBoostCARTHaarClassifier.txt");
        out << stumps << "\n";
        for (int t = 0; t < stumps; t++) {
            int x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
            out << "1\n2\n"
                << x << " " << y << " " << 2 * w << " " << h << " 0 -1\n"
                << x + w << " " << y << " " << w << " " << h << " 0 2\nhaar_x2\n"
                << threshold(rng) << " 0 -1\n-1 1\n";
        }
        out << "4.5\n";
    }
    return dir;
}

void detectHaar(benchmark::State& state, const std::string& path, GxSize window, double factor,
                int flags) {
    GxHaarClassifierCascade* cascade = gxLoadHaarClassifierCascade(path.c_str(), window);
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
            found +=
                (size_t)gxHaarDetectObjects(&header, cascade, storage, factor, 3, flags, min_size)
                    ->total;
        }
    state.counters["found"] = (double)found / (double)state.iterations();
    rate(state);
    gxReleaseMemStorage(&storage);
    gxReleaseHaarClassifierCascade(&cascade);
}

void BM_Haar(benchmark::State& state, double factor, int flags) {
    detectHaar(state, haar_path, GxSize(), factor, flags);
}

void BM_Stumps20(benchmark::State& state, double factor, int flags) {
    const std::string dir = writeStumpCascade();
    detectHaar(state, dir, GxSize(20, 20), factor, flags);
    (void)!system(("rm -rf '" + dir + "'").c_str());
}

void BM_Lbp(benchmark::State& state, double factor, int flags) {
    gx::CascadeClassifier cascade(lbp_path);
    if (cascade.empty()) {
        state.SkipWithError(cascade.loadError().c_str());
        return;
    }
    std::vector<gx::Rect> objects;
    size_t found = 0;
    for (auto _ : state)
        for (const gx::Mat& s : scenes) {
            cascade.detectMultiScale(s, objects, factor, 3, flags, cascade.getOriginalWindowSize());
            found += objects.size();
        }
    state.counters["found"] = (double)found / (double)state.iterations();
    rate(state);
}

const int kShrink = gx::CASCADE_SCALE_IMAGE;
BENCHMARK_CAPTURE(BM_Haar, sf1_1, 1.1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Haar, sf1_2, 1.2, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Haar, Shrunk_sf1_1, 1.1, kShrink)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Haar, Shrunk_sf1_2, 1.2, kShrink)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stumps20, sf1_1, 1.1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stumps20, sf1_2, 1.2, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stumps20, Shrunk_sf1_1, 1.1, kShrink)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stumps20, Shrunk_sf1_2, 1.2, kShrink)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lbp, sf1_1, 1.1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lbp, sf1_2, 1.2, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lbp, Shrunk_sf1_1, 1.1, kShrink)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lbp, Shrunk_sf1_2, 1.2, kShrink)->Unit(benchmark::kMillisecond);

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
