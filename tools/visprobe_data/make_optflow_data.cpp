// Writes the data of the optical-flow tests: a textured grey image pair whose content moves
// by (20, 15) (25 pixels), and the points to track with their true positions.
//   make_optflow_data <output folder>
// Output: rock_1.bmp, rock_2.bmp, lk_prev.dat and lk_next.dat (N x 2 32FC1 matrices; the
// expected x is NaN where the tracking window would leave the second image).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "framio/framio.h"
#include "gycore/array.h"
#include "gycore/persistence.h"

namespace {

const int kWidth = 320, kHeight = 240;
const double kShiftX = 20, kShiftY = 15;
const int kMargin = 10; // half the side of the tracking window

// Value noise at the lattice point (i, j) of one octave: a hash of the coordinates in [0, 1).
double lattice(int i, int j, int octave) {
    uint32_t h = (uint32_t)i * 73856093u ^ (uint32_t)j * 19349663u ^ (uint32_t)octave * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 0xFFFF) / 65536.0;
}

double smooth(double t) {
    return t * t * (3 - 2 * t);
}

// A rock-like texture: three octaves of smoothly interpolated value noise, 0..255.
double texture(double x, double y) {
    const double cells[] = {28, 13, 6};
    const double weights[] = {0.5, 0.3, 0.2};
    double v = 0;
    for (int o = 0; o < 3; o++) {
        double fx = x / cells[o] + 100, fy = y / cells[o] + 100;
        int ix = (int)std::floor(fx), iy = (int)std::floor(fy);
        double ax = smooth(fx - ix), ay = smooth(fy - iy);
        double top = lattice(ix, iy, o) * (1 - ax) + lattice(ix + 1, iy, o) * ax;
        double bottom = lattice(ix, iy + 1, o) * (1 - ax) + lattice(ix + 1, iy + 1, o) * ax;
        v += weights[o] * (top * (1 - ay) + bottom * ay);
    }
    return 20 + 215 * v;
}

bool writeImage(const std::string& path, double dx, double dy) {
    GxMat* m = gxCreateMat(kHeight, kWidth, GX_8UC1);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            m->data.ptr[(size_t)y * m->step + x] = (uchar)std::lround(texture(x - dx, y - dy));
    bool ok = gxSaveImage(path.c_str(), m) != 0;
    gxReleaseMat(&m);
    if (!ok) std::fprintf(stderr, "make_optflow_data: could not write %s\n", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_optflow_data <output folder>\n");
        return 1;
    }
    std::string dir = std::string(argv[1]) + "/";
    if (!writeImage(dir + "rock_1.bmp", 0, 0) || !writeImage(dir + "rock_2.bmp", kShiftX, kShiftY))
        return 1;
    // A grid of points over the whole image; the ones whose shifted window leaves the image
    // have no expected position.
    const int cols = 16, rows = 12;
    GxMat* prev = gxCreateMat(cols * rows, 2, GX_32FC1);
    GxMat* next = gxCreateMat(cols * rows, 2, GX_32FC1);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            int k = r * cols + c;
            float x = 12.5f + c * 19.25f, y = 12.25f + r * 18.5f;
            float nx = (float)(x + kShiftX), ny = (float)(y + kShiftY);
            bool inside = nx >= kMargin && ny >= kMargin && nx <= kWidth - 1 - kMargin &&
                          ny <= kHeight - 1 - kMargin;
            GX_MAT_ELEM(*prev, float, k, 0) = x;
            GX_MAT_ELEM(*prev, float, k, 1) = y;
            GX_MAT_ELEM(*next, float, k, 0) = inside ? nx : std::numeric_limits<float>::quiet_NaN();
            GX_MAT_ELEM(*next, float, k, 1) = ny;
        }
    gxSave((dir + "lk_prev.dat").c_str(), prev);
    gxSave((dir + "lk_next.dat").c_str(), next);
    gxReleaseMat(&prev);
    gxReleaseMat(&next);
    return 0;
}
