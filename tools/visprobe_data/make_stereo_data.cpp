// Writes the data of the stereo-matching tests: rectified colour pairs of layered scenes with
// their true disparities, the list of data sets and each matcher's list of cases.
//   make_stereo_data <stereomatching folder>
// Output: datasets/datasets.xml; datasets/<name>/im2.png, im6.png (left, right), disp2.png
// and, for "planes" only, disp6.png (8-bit, disparity x 4; 0 where it is unknown);
// algorithms/stereobm_params.xml, stereogc_params.xml, stereosgbm_params.xml.
//
// A scene is a stack of layers, each a rectangle (in left-image columns) of a surface whose
// disparity is a + b * x, textured or of one colour. A left pixel shows the layer of largest
// disparity that covers it; a right pixel x shows the layer whose point x + d(x + d) it is,
// so occlusions come from the geometry. Every number of the lists is written as text.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framio/framio.hpp"
#include "gycore/persistence.hpp"

namespace {

const int kWidth = 320, kHeight = 240;
const int kScale = 4;

struct Layer {
    double x0, x1, y0, y1; // covered left-image columns and rows, [x0, x1) x [y0, y1)
    double a, b;           // disparity a + b * x at left column x
    int texture;           // seed of the texture; -1: one flat colour
    double flat[3];        // that colour
};

uint32_t hash(int i, int j, int k) {
    uint32_t h = (uint32_t)i * 73856093u ^ (uint32_t)j * 19349663u ^ (uint32_t)k * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

// Fine random texture, linear between lattice points one column apart: a pixel-scale and a
// coarser octave per channel.
double texel(int seed, int channel, double x, int y) {
    double v = 0;
    const int cells[] = {1, 5};
    const double weights[] = {90, 50};
    for (int o = 0; o < 2; o++) {
        double u = x / cells[o];
        int i = (int)std::floor(u);
        double t = u - i;
        int yy = y / cells[o], k = seed * 16 + channel * 4 + o;
        double p = (hash(i, yy, k) & 0xFFFF) / 65536.0, q = (hash(i + 1, yy, k) & 0xFFFF) / 65536.0;
        v += weights[o] * (p + (q - p) * t - 0.5);
    }
    return 128 + v;
}

double colourOf(const Layer& l, int c, double x, int y) {
    return l.texture < 0 ? l.flat[c] : texel(l.texture, c, x, y);
}

struct Scene {
    std::string name;
    std::vector<Layer> layers;
    bool rightTruth;
    // A patch of unknown left ground truth (empty when w = 0).
    int unknownX, unknownY, unknownW, unknownH;
};

void render(const Scene& s, const std::string& folder) {
    gx::Mat left(kHeight, kWidth, GX_8UC3), right(kHeight, kWidth, GX_8UC3);
    gx::Mat dl(kHeight, kWidth, GX_8UC1), dr(kHeight, kWidth, GX_8UC1);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            // Left: the nearest layer at column x.
            const Layer* best = nullptr;
            double bd = -1;
            for (const Layer& l : s.layers) {
                double d = l.a + l.b * x;
                if (x >= l.x0 && x < l.x1 && y >= l.y0 && y < l.y1 && d > bd) best = &l, bd = d;
            }
            for (int c = 0; c < 3; c++)
                left.ptr<uint8_t>(y)[3 * x + c] =
                    gx::saturate_cast<uint8_t>(colourOf(*best, c, x, y));
            dl.ptr<uint8_t>(y)[x] = gx::saturate_cast<uint8_t>(bd * kScale);
            // Right: the nearest layer whose point u with u - d(u) = x is covered.
            best = nullptr;
            bd = -1;
            double bu = 0;
            for (const Layer& l : s.layers) {
                double u = (x + l.a) / (1 - l.b), d = l.a + l.b * u;
                if (u >= l.x0 && u < l.x1 && y >= l.y0 && y < l.y1 && d > bd)
                    best = &l, bd = d, bu = u;
            }
            for (int c = 0; c < 3; c++)
                right.ptr<uint8_t>(y)[3 * x + c] =
                    gx::saturate_cast<uint8_t>(colourOf(*best, c, bu, y));
            dr.ptr<uint8_t>(y)[x] = gx::saturate_cast<uint8_t>(bd * kScale);
        }
    for (int y = s.unknownY; y < s.unknownY + s.unknownH; y++)
        for (int x = s.unknownX; x < s.unknownX + s.unknownW; x++) dl.ptr<uint8_t>(y)[x] = 0;
    bool ok = gx::imwrite(folder + "im2.png", left) && gx::imwrite(folder + "im6.png", right) &&
              gx::imwrite(folder + "disp2.png", dl);
    if (s.rightTruth) ok = ok && gx::imwrite(folder + "disp6.png", dr);
    if (!ok) {
        std::fprintf(stderr, "make_stereo_data: cannot write the images of %s\n", s.name.c_str());
        std::exit(1);
    }
}

// A persistence file whose first top-level node is the sequence of texts.
void writeList(const std::string& path, const char* key, const std::vector<std::string>& items) {
    gx::FileStorage fs(path, gx::FileStorage::WRITE);
    if (!fs.isOpened()) {
        std::fprintf(stderr, "make_stereo_data: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    fs << key << "[";
    for (const std::string& item : items) fs << item;
    fs << "]";
    fs.release();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_stereo_data <stereomatching folder>\n");
        return 1;
    }
    const std::string root = std::string(argv[1]) + "/";
    const double grey[3] = {120, 130, 125}, pale[3] = {200, 190, 170};
    const double big = 1e4; // a background that reaches past every edge
    // Fronto-parallel planes at four depths, one of them without texture, and a patch of
    // unknown truth.
    Scene planes{"planes",
                 {{-big, big, -big, big, 6, 0, 1, {}},
                  {40, 150, 30, 200, 14, 0, -1, {pale[0], pale[1], pale[2]}},
                  {170, 290, 50, 170, 22, 0, 2, {}},
                  {200, 250, 120, 210, 34, 0, 3, {}}},
                 true,
                 60,
                 10,
                 12,
                 8};
    // A slanted background with vertical bars in front of it: steps at two depths.
    Scene steps{"steps",
                {{-big, big, -big, big, 5, 0.03, 4, {}},
                 {90, 130, -big, big, 20, 0, 5, {}},
                 {210, 240, 40, 220, 30, 0, 6, {}},
                 {150, 180, 0, 90, 26, 0, -1, {grey[0], grey[1], grey[2]}}},
                false,
                0,
                0,
                0,
                0};
    for (const Scene* s : {&planes, &steps}) render(*s, root + "datasets/" + s->name + "/");
    const std::string scale = std::to_string(kScale);
    writeList(root + "datasets/datasets.xml", "datasets",
              {"planes", scale, "0", "steps", scale, "0"});
    writeList(root + "algorithms/stereobm_params.xml", "params",
              {"planes_w15", "planes", "48", "15", "steps_w25", "steps", "48", "25"});
    writeList(root + "algorithms/stereogc_params.xml", "params",
              {"planes_gc", "planes", "48", "2", "steps_gc", "steps", "48", "2"});
    writeList(root + "algorithms/stereosgbm_params.xml", "params",
              {"planes_5paths", "planes", "48", "5", "0", "steps_8paths", "steps", "48", "7", "1"});
    return 0;
}
