// Writes the data of the detector pipeline: an object image on a black background and busy
// background images (clutter.h) with their lists, 100 of 640 x 480 to train on and 12 of
// 320 x 240 to paste test objects into.
//   make_detector_data <output folder>
// Output: object.png, bg/train_NN.png and bg/test_NN.png, bg-train.txt, bg-test.txt.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "clutter.h"
#include "framio/framio.h"
#include "gx/gx.h"
#include "gycore/array.h"

namespace {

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

GxMat* makeBackground(std::mt19937& rng, int width, int height) {
    clutter::Canvas canvas(width, height);
    clutter::paintBackground(canvas, rng);
    GxMat* m = gxCreateMat(height, width, GX_8UC1);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) setPixel(m, x, y, (int)std::lround(canvas.at(x, y)));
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

    // The first 40 training backgrounds and the test backgrounds come from one stream, the
    // further training backgrounds from a stream of their own, so that adding to them keeps
    // the test images.
    std::mt19937 shared(20261221), moreTraining(20261227);
    const struct {
        const char* kind;
        int first, count, width, height;
        std::mt19937& rng;
    } batches[] = {{"train", 0, 40, 640, 480, shared},
                   {"test", 0, 12, 320, 240, shared},
                   {"train", 40, 60, 640, 480, moreTraining}};
    for (const auto& batch : batches) {
        const std::string list = out + "/bg-" + batch.kind + ".txt";
        FILE* f = fopen(list.c_str(), batch.first == 0 ? "w" : "a");
        if (!f) {
            fprintf(stderr, "make_detector_data: cannot write %s\n", list.c_str());
            return 1;
        }
        for (int i = batch.first; i < batch.first + batch.count; i++) {
            char name[64];
            snprintf(name, sizeof(name), "bg/%s_%02d.png", batch.kind, i);
            GxMat* bg = makeBackground(batch.rng, batch.width, batch.height);
            ok = save(out + "/" + name, bg) && ok;
            gxReleaseMat(&bg);
            fprintf(f, "%s\n", name);
        }
        ok = fclose(f) == 0 && ok;
    }
    return ok ? 0 : 1;
}
