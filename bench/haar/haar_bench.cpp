// Detection speed in megapixels per second over the busy 640 x 480 scenes, with
// cascades trained by train_cascades.sh: Haar (older layout, run by the plain interface) and
// LBP (run by gx::CascadeClassifier), at scale factors 1.1 and 1.2, minimum neighbours 3 and the
// window as the minimum size; the cascade scaled over the image, and (Shrunk) the image shrunk
// under the cascade. The generated object is easy to tell from any background, so those
// cascades reject about 99 % of the windows with one stump; a fixed 20-stage cascade of 5
// stumps per stage, whose stages pass a window when three of the five stumps vote for it,
// stands in for a cascade on photographs: about two thirds of the windows reach its second
// stage and a third its fifth, and a few dozen per scene pass all twenty. The
// peer, a HOG face detector run with two upsamplings, is timed over the same scenes when it was
// found at build time; the table at the end gives each case's best rate against the peer's.
// --stages prints instead how many windows per scene reach each stage of the Haar cascade and
// of the fixed one.
//   haar_bench <scene folder> <Haar cascade.xml> <LBP cascade.xml> [--stages] [benchmark options]
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "face_peer.h"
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

// The best rate of each case, in Mpx/s, over all its iterations and repetitions.
std::map<std::string, double> best_rate;
const char* const kPeerName = "peer";

// A case's name in the table: the cascade, the scale factor and the scan mode.
std::string caseName(const char* cascade, double factor, int flags) {
    char name[64];
    snprintf(name, sizeof name, "%s sf %.1f%s", cascade, factor,
             flags & GX_HAAR_SCALE_IMAGE ? " shrunk" : "");
    return name;
}

// Runs pass() (one pass over the scenes) for each iteration, timing each pass.
template <typename Pass>
void timePasses(benchmark::State& state, const std::string& name, const Pass& pass) {
    double best = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        pass();
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        best = std::max(best, megapixels() / dt.count());
    }
    double& b = best_rate[name];
    b = std::max(b, best);
    state.counters["Mpx/s"] =
        benchmark::Counter(megapixels() * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void printRatios() {
    auto peer = best_rate.find(kPeerName);
    if (peer == best_rate.end()) {
        printf("\nthe peer face detector was %s; no ratios\n",
               facePeerAvailable() ? "not run" : "not found at build time");
        return;
    }
    printf("\n%-28s %10s %10s %7s\n", "case (best of all runs)", "Mpx/s", "peer", "ratio");
    for (const auto& [name, mpxs] : best_rate)
        if (name != kPeerName)
            printf("%-28s %10.2f %10.3f %7.2f\n", name.c_str(), mpxs, peer->second,
                   mpxs / peer->second);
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
        out << "0.5\n";
    }
    return dir;
}

void detectHaar(benchmark::State& state, const char* label, const std::string& path, GxSize window,
                double factor, int flags) {
    GxHaarClassifierCascade* cascade = gxLoadHaarClassifierCascade(path.c_str(), window);
    if (!cascade) {
        state.SkipWithError("the Haar cascade does not load");
        return;
    }
    const GxSize min_size = cascade->orig_window_size;
    GxMemStorage* storage = gxCreateMemStorage(0);
    size_t found = 0;
    timePasses(state, caseName(label, factor, flags), [&] {
        for (const gx::Mat& s : scenes) {
            gxClearMemStorage(storage);
            GxMat header = s;
            found +=
                (size_t)gxHaarDetectObjects(&header, cascade, storage, factor, 3, flags, min_size)
                    ->total;
        }
    });
    state.counters["found"] = (double)found / (double)state.iterations();
    gxReleaseMemStorage(&storage);
    gxReleaseHaarClassifierCascade(&cascade);
}

void BM_Haar(benchmark::State& state, double factor, int flags) {
    detectHaar(state, "Haar", haar_path, GxSize(), factor, flags);
}

void BM_Stumps20(benchmark::State& state, double factor, int flags) {
    const std::string dir = writeStumpCascade();
    detectHaar(state, "Stumps20", dir, GxSize(20, 20), factor, flags);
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
    timePasses(state, caseName("LBP", factor, flags), [&] {
        for (const gx::Mat& s : scenes) {
            cascade.detectMultiScale(s, objects, factor, 3, flags, cascade.getOriginalWindowSize());
            found += objects.size();
        }
    });
    state.counters["found"] = (double)found / (double)state.iterations();
}

void BM_FacePeer(benchmark::State& state) {
    if (!facePeerAvailable()) {
        state.SkipWithError("the peer face detector was not found at build time");
        return;
    }
    size_t found = 0;
    timePasses(state, kPeerName, [&] {
        for (const gx::Mat& s : scenes)
            found += facePeerDetect(s.data, s.cols, s.rows, (int)s.step);
    });
    state.counters["found"] = (double)found / (double)state.iterations();
}

// The windows of one pass over the scenes (one-pixel steps below scale 2, as the detector
// scans) that pass the first k stages of the cascade, for k = 1 .. its stage count, per scene.
void printStageCounts(const char* label, const std::string& path, GxSize window) {
    GxHaarClassifierCascade* cascade = gxLoadHaarClassifierCascade(path.c_str(), window);
    if (!cascade) {
        fprintf(stderr, "%s: the cascade does not load\n", label);
        return;
    }
    const int stages = cascade->count;
    GxMemStorage* storage = gxCreateMemStorage(0);
    printf("%s: windows per scene reaching each stage (scale factor 1.1)\n", label);
    for (int k = 0; k <= stages; k++) {
        cascade->count = k;
        size_t windows = 0;
        for (const gx::Mat& s : scenes) {
            gxClearMemStorage(storage);
            GxMat header = s;
            windows += (size_t)gxHaarDetectObjects(&header, cascade, storage, 1.1, 0, 0,
                                                   cascade->orig_window_size)
                           ->total;
        }
        printf("  stage %2d: %10.0f\n", k + 1, (double)windows / (double)scenes.size());
    }
    cascade->count = stages;
    gxReleaseMemStorage(&storage);
    gxReleaseHaarClassifierCascade(&cascade);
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
BENCHMARK(BM_FacePeer)->Unit(benchmark::kMillisecond)->MinTime(1e-3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const bool stage_counts = argc == 5 && std::string(argv[4]) == "--stages";
    if (argc != 4 && !stage_counts) {
        fprintf(stderr,
                "usage: %s <scene folder> <Haar cascade.xml> <LBP cascade.xml> [--stages]\n",
                argv[0]);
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
    if (stage_counts) {
        printStageCounts("Haar", haar_path, GxSize());
        const std::string dir = writeStumpCascade();
        printStageCounts("Stumps20", dir, GxSize(20, 20));
        (void)!system(("rm -rf '" + dir + "'").c_str());
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    printRatios();
    return 0;
}
