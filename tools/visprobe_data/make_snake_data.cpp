// Writes the images of the snake test, and on request its replay files.
//   make_snake_data <output folder>
//       snakes/ring.bmp: a dark ring on a light ground; snakes/square.bmp: a light square
//       on a dark ground; both 8-bit grey, softened at their edges.
//   make_snake_data --replays <folder>
//       ring.txt and square.txt: the point count, the weights, the number of calls and
//       their iteration limit, a start contour around the shape, and the contour after
//       every call of this library's gxSnakeImage (the square with the gradient energy).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "framio/framio.h"
#include "gx/segmentation.h"
#include "gycore/array.h"

namespace {

const int kSide = 200;

struct DataSet {
    const char* name;
    bool gradient;
    int points;
    float alpha, beta, gamma;
    int steps, max_iter;
    double start_radius;
};

const DataSet kSets[] = {
    {"ring", false, 40, 0.6f, 0.4f, 1.0f, 5, 12, 85},
    {"square", true, 32, 0.6f, 0.4f, 1.2f, 4, 15, 80},
};

// Grey value of a data set's image: the shape's coverage of the pixel, sampled 4 x 4.
GxMat* render(const DataSet& set) {
    GxMat* img = gxCreateMat(kSide, kSide, GX_8UC1);
    const double c = kSide / 2.0;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            int hits = 0;
            for (int sy = 0; sy < 4; sy++)
                for (int sx = 0; sx < 4; sx++) {
                    double px = x + (sx + 0.5) / 4 - c, py = y + (sy + 0.5) / 4 - c;
                    bool in;
                    if (set.gradient) {
                        in = std::fabs(px) <= 40 && std::fabs(py) <= 40;
                    } else {
                        double r = std::hypot(px, py);
                        in = r >= 44 && r <= 54;
                    }
                    hits += in;
                }
            double cover = hits / 16.0;
            double v = set.gradient ? 30 + 170 * cover : 220 - 180 * cover;
            img->data.ptr[(size_t)y * img->step + x] = (uchar)std::lround(v);
        }
    return img;
}

int writeImages(const std::string& dir) {
    for (const DataSet& set : kSets) {
        GxMat* img = render(set);
        std::string path = dir + "/snakes/" + set.name + ".bmp";
        bool ok = gxSaveImage(path.c_str(), img) != 0;
        gxReleaseMat(&img);
        if (!ok) {
            std::fprintf(stderr, "make_snake_data: could not write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

int writeReplays(const std::string& dir) {
    for (const DataSet& set : kSets) {
        std::string path = dir + "/" + set.name + ".txt";
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "make_snake_data: could not write %s\n", path.c_str());
            return 1;
        }
        std::fprintf(f, "%d\n%g %g %g\n%d\n%d\n", set.points, set.alpha, set.beta, set.gamma,
                     set.steps, set.max_iter);
        std::vector<GxPoint> contour((size_t)set.points);
        for (int i = 0; i < set.points; i++) {
            double a = 2 * M_PI * i / set.points;
            contour[(size_t)i] =
                GxPoint((int)std::lround(kSide / 2.0 + set.start_radius * std::cos(a)),
                        (int)std::lround(kSide / 2.0 + set.start_radius * std::sin(a)));
        }
        auto writePoints = [&]() {
            for (const GxPoint& p : contour) std::fprintf(f, "%d %d\n", p.x, p.y);
        };
        writePoints();
        GxMat* img = render(set);
        float alpha = set.alpha, beta = set.beta, gamma = set.gamma;
        for (int s = 0; s < set.steps; s++) {
            gxSnakeImage(img, contour.data(), set.points, &alpha, &beta, &gamma, GX_VALUE,
                         GxSize(3, 3), gxTermCriteria(GX_TERMCRIT_ITER, set.max_iter, 0),
                         set.gradient);
            writePoints();
        }
        gxReleaseMat(&img);
        if (std::fclose(f) != 0) return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2) return writeImages(argv[1]);
    if (argc == 3 && std::string(argv[1]) == "--replays") return writeReplays(argv[2]);
    std::fprintf(stderr, "usage: make_snake_data <output folder> | --replays <folder>\n");
    return 1;
}
