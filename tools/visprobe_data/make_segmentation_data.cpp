// Writes the data of the watershed and inpainting tests: a colour scene of shaded shapes on
// a graded background, the contours of seed regions (one inside every shape and two in the
// background), and a damage mask of strokes and blots.
//   make_segmentation_data <output folder>
// Output: inpaint/orig.jpg, inpaint/mask.png (3 channels, every pixel black or white) and
// watershed/comp.xml (node "contours": the seed contours, linked from one to the next).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "framio/framio.h"
#include "gx/contours.h"
#include "gx/drawing.h"
#include "gycore/array.h"
#include "gycore/datastruct.h"
#include "gycore/persistence.h"

namespace {

const int kWidth = 320, kHeight = 240;

struct Shape {
    int kind; // 0 disc, 1 rectangle
    int cx, cy, rx, ry;
    uchar b, g, r;
};

const Shape kShapes[] = {
    {0, 70, 70, 40, 40, 40, 60, 200},   {1, 200, 60, 50, 30, 210, 120, 30},
    {0, 250, 170, 45, 45, 60, 190, 80}, {1, 110, 180, 55, 35, 180, 180, 200},
    {0, 170, 125, 18, 18, 20, 20, 90},
};

// A small deterministic texture in [-6, 6].
int grain(int x, int y) {
    uint32_t h = (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (int)(h % 13) - 6;
}

bool inside(const Shape& s, int x, int y) {
    if (s.kind == 1) return std::abs(x - s.cx) <= s.rx && std::abs(y - s.cy) <= s.ry;
    double dx = (x - s.cx) / (double)s.rx, dy = (y - s.cy) / (double)s.ry;
    return dx * dx + dy * dy <= 1;
}

uchar clamp(int v) {
    return (uchar)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Damage: scratches of several widths across shapes, edges and background, and round blots.
bool writeMask(const std::string& path) {
    GxMat* mask = gxCreateMat(kHeight, kWidth, GX_8UC3);
    gxSetZero(mask);
    const GxScalar white = gxScalarAll(255);
    const int scratches[][5] = {{20, 30, 300, 50, 3},
                                {40, 200, 280, 120, 5},
                                {160, 10, 150, 230, 4},
                                {230, 130, 310, 210, 7},
                                {10, 120, 120, 110, 2}};
    for (const auto& s : scratches)
        gxLine(mask, GxPoint(s[0], s[1]), GxPoint(s[2], s[3]), white, s[4], 8, 0);
    const int blots[][3] = {{70, 70, 9}, {200, 60, 6}, {250, 170, 12}, {110, 180, 8}};
    for (const auto& b : blots) gxCircle(mask, GxPoint(b[0], b[1]), b[2], white, -1, 8, 0);
    bool ok = gxSaveImage(path.c_str(), mask) != 0;
    gxReleaseMat(&mask);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_segmentation_data <output folder>\n");
        return 1;
    }
    std::string dir = argv[1];
    GxMat* scene = gxCreateMat(kHeight, kWidth, GX_8UC3);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            int c[3] = {90 + x / 8, 100 + y / 6, 110 - x / 10};
            for (const Shape& s : kShapes)
                if (inside(s, x, y)) {
                    // Shaded from the top left of the shape.
                    int shade = ((x - s.cx) + (y - s.cy)) / 6;
                    c[0] = s.b - shade, c[1] = s.g - shade, c[2] = s.r - shade;
                }
            uchar* p = scene->data.ptr + (size_t)y * scene->step + 3 * x;
            for (int k = 0; k < 3; k++) p[k] = clamp(c[k] + grain(x + 7 * k, y));
        }
    bool ok = gxSaveImage((dir + "/inpaint/orig.jpg").c_str(), scene) != 0;
    gxReleaseMat(&scene);
    if (!ok || !writeMask(dir + "/inpaint/mask.png")) {
        std::fprintf(stderr, "make_segmentation_data: could not write the images of %s/inpaint\n",
                     dir.c_str());
        return 1;
    }

    // Seeds: a disc in every shape and two in the background.
    GxMat* seeds = gxCreateMat(kHeight, kWidth, GX_8UC1);
    gxSetZero(seeds);
    auto disc = [&](int cx, int cy, int r) {
        for (int y = cy - r; y <= cy + r; y++)
            for (int x = cx - r; x <= cx + r; x++)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    seeds->data.ptr[(size_t)y * seeds->step + x] = 255;
    };
    for (const Shape& s : kShapes) disc(s.cx - s.rx / 3, s.cy - s.ry / 3, 5);
    disc(15, 225, 6);
    disc(300, 15, 6);
    GxMemStorage* storage = gxCreateMemStorage(0);
    GxSeq* contours = nullptr;
    gxFindContours(seeds, storage, &contours, sizeof(GxContour), GX_RETR_EXTERNAL,
                   GX_CHAIN_APPROX_SIMPLE);
    std::string path = dir + "/watershed/comp.xml";
    GxFileStorage* fs = gxOpenFileStorage(path.c_str(), nullptr, GX_STORAGE_WRITE);
    if (!fs) {
        std::fprintf(stderr, "make_segmentation_data: could not write %s\n", path.c_str());
        return 1;
    }
    const char* attrs[] = {"recursive", "1", nullptr};
    gxWrite(fs, "contours", contours, gxAttrList(attrs));
    gxReleaseFileStorage(&fs);
    gxReleaseMemStorage(&storage);
    gxReleaseMat(&seeds);
    return 0;
}
