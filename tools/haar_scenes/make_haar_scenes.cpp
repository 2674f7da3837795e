// Writes natural-like grey scenes of 640 x 480 for the detection benchmark: smooth shading,
// textured regions, flat areas with sharp edges (boxes, discs) and thin lines.
//   make_haar_scenes <output folder>
// Output: scene_NN.png and scenes.txt (their names, one a line).
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "framio/framio.h"
#include "gycore/array.h"

namespace {

const int kScenes = 16, kWidth = 640, kHeight = 480;

GxMat* makeScene(std::mt19937& rng) {
    GxMat* m = gxCreateMat(kHeight, kWidth, GX_8UC1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> v((size_t)kWidth * kHeight);
    const double fx = 0.005 + 0.02 * unit(rng), fy = 0.005 + 0.02 * unit(rng);
    const double base = 70 + 110 * unit(rng), px = 6.28 * unit(rng);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            v[(size_t)y * kWidth + x] = base + 50 * std::sin(fx * x + px) * std::cos(fy * y);
    // Shapes: flat boxes and discs, textured boxes, lines.
    for (int s = 0; s < 60; s++) {
        const int kind = (int)(unit(rng) * 4);
        const int x0 = (int)(unit(rng) * kWidth), y0 = (int)(unit(rng) * kHeight);
        const int w = 8 + (int)(unit(rng) * 160), h = 8 + (int)(unit(rng) * 120);
        const double level = 255 * unit(rng), freq = 0.2 + unit(rng), amp = 10 + 40 * unit(rng);
        for (int y = std::max(0, y0); y < std::min(kHeight, y0 + h); y++)
            for (int x = std::max(0, x0); x < std::min(kWidth, x0 + w); x++) {
                double& p = v[(size_t)y * kWidth + x];
                const double dx = (x - x0 - w / 2.0) / (w / 2.0),
                             dy = (y - y0 - h / 2.0) / (h / 2.0);
                switch (kind) {
                case 0:
                    p = level;
                    break;
                case 1:
                    if (dx * dx + dy * dy <= 1) p = level;
                    break;
                case 2:
                    p = level + amp * std::sin(freq * x) * std::sin(freq * 0.7 * y);
                    break;
                default:
                    if (std::abs(y - y0 - (x - x0) * h / (double)w) < 1.5) p = level;
                    break;
                }
            }
    }
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const double p = v[(size_t)y * kWidth + x] + 6 * (unit(rng) - 0.5);
            m->data.ptr[(size_t)y * m->step + x] = (uchar)std::max(0.0, std::min(255.0, p));
        }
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
