// Writes the data of the detector pipeline: an object image on a black background and
// textured background images with their lists.
//   make_detector_data <output folder>
// Output: object.png, bg/train_NN.png and bg/test_NN.png, bg-train.txt, bg-test.txt.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "framio/framio.h"
#include "gx/gx.h"
#include "gycore/array.h"

namespace {

const int kTrainImages = 80, kTestImages = 12;
const int kBgWidth = 320, kBgHeight = 240;

void setPixel(GxMat* m, int x, int y, int v) {
    if (x >= 0 && y >= 0 && x < m->cols && y < m->rows)
        m->data.ptr[(size_t)y * m->step + x] = (uchar)std::min(255, std::max(0, v));
}

// A bright disc with two dark eyes and a dark mouth; everything outside is 0.
GxMat* makeObject(int size) {
    GxMat* m = gxCreateMat(size, size, GX_8UC1);
    gxSetZero(m);
    const double c = (size - 1) / 2.0, r = size * 0.47;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            double dx = x - c, dy = y - c;
            if (dx * dx + dy * dy > r * r) continue;
            int v = 200;
            auto inEye = [&](double ex) {
                return std::hypot(x - ex, y - size * 0.36) < size * 0.11;
            };
            if (inEye(size * 0.32) || inEye(size * 0.68)) v = 40;
            if (y > size * 0.64 && y < size * 0.76 && x > size * 0.28 && x < size * 0.72) v = 40;
            setPixel(m, x, y, v);
        }
    return m;
}

// Smooth noise with random boxes, lines and blobs.
GxMat* makeBackground(std::mt19937& rng) {
    GxMat* m = gxCreateMat(kBgHeight, kBgWidth, GX_8UC1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double fx = 0.02 + 0.08 * unit(rng), fy = 0.02 + 0.08 * unit(rng);
    const double px = 6.28 * unit(rng), py = 6.28 * unit(rng), base = 60 + 120 * unit(rng);
    for (int y = 0; y < kBgHeight; y++)
        for (int x = 0; x < kBgWidth; x++) {
            double v =
                base + 40 * std::sin(fx * x + px) * std::cos(fy * y + py) + 30 * (unit(rng) - 0.5);
            setPixel(m, x, y, (int)v);
        }
    const int shapes = 16 + (int)(unit(rng) * 24);
    for (int s = 0; s < shapes; s++) {
        const int v = (int)(255 * unit(rng));
        const int x = (int)(unit(rng) * kBgWidth), y = (int)(unit(rng) * kBgHeight);
        const int w = 4 + (int)(unit(rng) * 40), h = 4 + (int)(unit(rng) * 40);
        if (s % 4 == 3) {
            // A decoy: a disc like the object's with only some of its dark parts.
            const int r = w / 2 + 5, parts = (int)(unit(rng) * 4);
            for (int yy = y - r; yy <= y + r; yy++)
                for (int xx = x - r; xx <= x + r; xx++) {
                    const double dx = (xx - x) / (double)r, dy = (yy - y) / (double)r;
                    if (dx * dx + dy * dy > 1) continue;
                    const bool left_eye = std::hypot(dx + 0.38, dy + 0.3) < 0.23;
                    const bool right_eye = std::hypot(dx - 0.38, dy + 0.3) < 0.23;
                    const bool mouth = dy > 0.3 && dy < 0.55 && std::fabs(dx) < 0.45;
                    const bool dark = (parts == 0 && (left_eye || right_eye)) ||
                                      (parts == 1 && mouth) || (parts == 2 && (left_eye || mouth));
                    setPixel(m, xx, yy, dark ? 40 : v);
                }
        } else if (s % 3 == 0) {
            gxLine(m, GxPoint(x, y), GxPoint(x + w, y + h - 20), GxScalar(v), 1 + s % 4, 8, 0);
        } else if (s % 3 == 1) {
            for (int yy = y; yy < y + h; yy++)
                for (int xx = x; xx < x + w; xx++) setPixel(m, xx, yy, v);
        } else {
            for (int yy = y - h / 2; yy < y + h / 2; yy++)
                for (int xx = x - w / 2; xx < x + w / 2; xx++) {
                    double ex = (xx - x) / (w * 0.5), ey = (yy - y) / (h * 0.5);
                    if (ex * ex + ey * ey <= 1) setPixel(m, xx, yy, v);
                }
        }
    }
    return m;
}

bool save(const std::string& path, const GxMat* m) {
    if (gxSaveImage(path.c_str(), m)) return true;
    fprintf(stderr, "make_detector_data: cannot write %s\n", path.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    mkdir(out.c_str(), 0755);
    mkdir((out + "/bg").c_str(), 0755);
    GxMat* object = makeObject(40);
    bool ok = save(out + "/object.png", object);
    gxReleaseMat(&object);

    std::mt19937 rng(20261221);
    const struct {
        const char* kind;
        int count;
    } lists[] = {{"train", kTrainImages}, {"test", kTestImages}};
    for (const auto& list : lists) {
        FILE* f = fopen((out + "/bg-" + list.kind + ".txt").c_str(), "w");
        if (!f) return 1;
        for (int i = 0; i < list.count; i++) {
            char name[64];
            snprintf(name, sizeof(name), "bg/%s_%02d.png", list.kind, i);
            GxMat* bg = makeBackground(rng);
            ok = save(out + "/" + name, bg) && ok;
            gxReleaseMat(&bg);
            fprintf(f, "%s\n", name);
        }
        ok = fclose(f) == 0 && ok;
    }
    return ok ? 0 : 1;
}
