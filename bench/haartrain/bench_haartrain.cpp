// Times the training of one stage: 1000 positives and 1000 negatives of 24 x 24, BASIC
// features, -mem 1000, the trainer's other defaults. Prints the time and the feature
// evaluations per second (precalculation, the per-round evaluations of the features beyond
// the cache over the trimmed samples, and the trees' evaluations).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gxrectsmith.h"
#include "gycore/array.h"

namespace {

const int W = 24, H = 24, NPOS = 1000, NNEG = 1000, MEM = 1000;

unsigned g_state = 7;
int next(int n) {
    g_state = g_state * 1103515245u + 12345u;
    return (int)((g_state >> 16) % (unsigned)n);
}

// A dark band over a bright lower part, with random contrast, shift and noise.
void objectPixels(std::vector<uchar>& px) {
    int dark = 40 + next(80), bright = 120 + next(100), dy = next(3) - 1;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            bool band = y + dy >= 6 && y + dy < 11 && x >= 3 && x < W - 3;
            int v = band ? dark : (y + dy >= 13 ? bright : (dark + bright) / 2);
            px[y * W + x] = (uchar)std::min(255, std::max(0, v + next(101) - 50));
        }
}

// Horizontal bands of random grey levels with noise.
void backgroundPixels(std::vector<uchar>& px, int w, int h) {
    int level = 0;
    for (int y = 0, left = 0; y < h; y++, left--) {
        if (left <= 0) level = next(256), left = 2 + next(9);
        for (int x = 0; x < w; x++)
            px[y * w + x] = (uchar)std::min(255, std::max(0, level + next(41) - 20));
    }
}

void writeFile(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

} // namespace

int main() {
    char tmpl[] = "/tmp/bench_haartrain_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    std::string vec = dir + "/pos.vec", list = dir + "/bg.txt", names;
    FILE* f = fopen(vec.c_str(), "wb");
    igxWriteVecHeader(f, NPOS, W, H);
    std::vector<uchar> px(W * H);
    GxMat sample;
    gxInitMatHeader(&sample, H, W, GX_8UC1, px.data());
    for (int i = 0; i < NPOS; i++) {
        objectPixels(px);
        igxWriteVecRecord(f, &sample);
    }
    fclose(f);
    for (int i = 0; i < 10; i++) {
        int w = 160 + 8 * i, h = 120 + 6 * i;
        std::vector<uchar> bg((size_t)w * h);
        backgroundPixels(bg, w, h);
        std::string name = "bg" + std::to_string(i) + ".pgm";
        writeFile(dir + "/" + name, "P5\n" + std::to_string(w) + " " + std::to_string(h) +
                                        "\n255\n" + std::string(bg.begin(), bg.end()));
        names += name + "\n";
    }
    writeFile(list, names);

    GxRectsmithSettings s; // the trainer's defaults
    GxHaarFeatureSet* features = igxEnumerateHaarFeatures(W, H, GX_HAAR_MODE_BASIC, s.symmetric);
    GxHaarSampleSet* data = igxCreateRectsmithData(W, H, NPOS + NNEG);
    GxHaarOps* cascade = igxCreateStageTree(); // empty: accepts every sample
    igxStartBgReaders(list.c_str(), W, H);
    int drawn = 0;
    double ratio = 0;
    int pos = igxGetRectsmithDataFromVec(vec.c_str(), data, 0, NPOS, cascade, &drawn);
    int neg = igxGetRectsmithDataFromBG(nullptr, NNEG, data, pos, cascade, &ratio);
    igxSetSampleCount(data, pos + neg);
    igxSetLabelsWeights(data, pos, 0.5f / pos, 1.0f, neg, 0.5f / neg, 0.0f);

    fflush(stdout);
    std::string table = dir + "/table.txt";
    int saved = dup(1);
    FILE* out = freopen(table.c_str(), "w", stdout);
    auto start = std::chrono::steady_clock::now();
    igxPrecalculate(data, features, MEM);
    auto precalcEnd = std::chrono::steady_clock::now();
    GxHaarStage* stage =
        igxTrainHaarStage(s.nsplits, s.boosttype, data, nullptr, features, s.minhitrate,
                          s.maxfalsealarm, s.symmetric, s.weightfraction, s.stumperror, 0);
    auto end = std::chrono::steady_clock::now();
    fflush(stdout);
    dup2(saved, 1);
    (void)out;

    // Evaluations: the cache, then per round the uncached features over the trimmed share of
    // the samples (the %SMP column, rounded down) and the new tree over all samples twice.
    int n = pos + neg, cached = std::min(features->count, (MEM / 100) * 100);
    double evals = (double)cached * n;
    FILE* t = fopen(table.c_str(), "r");
    char line[256];
    int rounds = 0;
    while (t && fgets(line, sizeof(line), t)) {
        int trees, smp;
        char flip;
        if (sscanf(line, "|%d|%d%%|%c|", &trees, &smp, &flip) == 3) {
            evals += (double)(features->count - cached) * n * smp / 100.0 + 2.0 * n;
            rounds++;
        }
    }
    if (t) fclose(t);
    double seconds = std::chrono::duration<double>(end - start).count();
    double precalc = std::chrono::duration<double>(precalcEnd - start).count();
    printf("samples: %d positives, %d negatives; features: %d (BASIC, symmetric), cached: %d\n",
           pos, neg, features->count, cached);
    printf("stage: %s, %d trees; precalculation %.2f s; stage training %.2f s; total %.2f s\n",
           stage ? "trained" : "not trained", rounds, precalc, seconds - precalc, seconds);
    printf("feature evaluations: %.3g (at least), %.3g per second\n", evals, evals / seconds);

    if (stage) stage->release((GxHaarOps**)&stage);
    cascade->release(&cascade);
    igxStopBgReaders();
    igxFreeRectsmithData(&data);
    igxReleaseHaarFeatures(&features);
    (void)!system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
