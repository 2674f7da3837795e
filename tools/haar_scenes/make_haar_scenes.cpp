// Writes busy grey scenes of 640 x 480 for the detection benchmark, as busy as photographs:
// the clutter backgrounds of the detector pipeline (shading, textures, shapes and edges of
// every size, orientation and contrast, thin lines, object-like decoys, noise).
//   make_haar_scenes <output folder>
// Output: scene_NN.png and scenes.txt (their names, one a line).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "clutter.h"
#include "framio/framio.h"
#include "gycore/array.h"

namespace {

const int kScenes = 16, kWidth = 640, kHeight = 480;

GxMat* makeScene(std::mt19937& rng) {
    clutter::Canvas canvas(kWidth, kHeight);
    clutter::paintBackground(canvas, rng);
    GxMat* m = gxCreateMat(kHeight, kWidth, GX_8UC1);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            m->data.ptr[(size_t)y * m->step + x] =
                (uchar)std::clamp(std::lround(canvas.at(x, y)), 0L, 255L);
    return m;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    std::mt19937 rng(20261226);
    std::string list;
    for (int i = 0; i < kScenes; i++) {
        GxMat* scene = makeScene(rng);
        char name[32];
        snprintf(name, sizeof name, "scene_%02d.png", i);
        const bool ok = gxSaveImage((out + "/" + name).c_str(), scene) != 0;
        gxReleaseMat(&scene);
        if (!ok) {
            fprintf(stderr, "cannot write %s/%s\n", out.c_str(), name);
            return 1;
        }
        list += std::string(name) + "\n";
    }
    FILE* f = fopen((out + "/scenes.txt").c_str(), "w");
    if (!f || fputs(list.c_str(), f) < 0 || fclose(f) != 0) {
        fprintf(stderr, "cannot write %s/scenes.txt\n", out.c_str());
        return 1;
    }
    return 0;
}
