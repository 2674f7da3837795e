// Writes the data of the GrabCut test: a photograph-like scene of an aircraft against a
// clouded sky, a mask of likely classes made from the scene's true outline, and the true
// foreground as the expected mask of both runs.
//   make_grabcut_data <output folder>
// Output: shared/airplane.jpg, grabcut/mask_prob.png (classes 0 background, 1 foreground,
// 2 probable background, 3 probable foreground), grabcut/exp_mask1.png and exp_mask2.png
// (1 on the aircraft, 0 elsewhere).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framio/framio.h"
#include "gycore/array.h"

namespace {

const int kWidth = 512, kHeight = 384;

struct Pt {
    double x, y;
};

// Even-odd test of a point against a polygon.
bool inPolygon(const std::vector<Pt>& poly, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++)
        if ((poly[i].y > y) != (poly[j].y > y) &&
            x < (poly[j].x - poly[i].x) * (y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
            in = !in;
    return in;
}

// Parts of the aircraft, from the back to the front.
enum Part { kNone, kWing, kTail, kBody, kStripe };

Part partAt(int x, int y) {
    static const std::vector<Pt> nearWing = {{215, 214}, {300, 214}, {345, 282}, {300, 282}};
    static const std::vector<Pt> farWing = {{230, 200}, {290, 200}, {320, 150}, {285, 150}};
    static const std::vector<Pt> fin = {{78, 200}, {120, 200}, {100, 142}, {74, 142}};
    static const std::vector<Pt> tailplane = {{70, 205}, {125, 205}, {110, 232}, {85, 232}};
    double dx = (x - 255) / 190.0, dy = (y - 207) / 21.0;
    bool body = dx * dx + dy * dy <= 1;
    if (body) return std::abs(y - 205) <= 3 && x > 110 ? kStripe : kBody;
    if (inPolygon(nearWing, x, y) || inPolygon(farWing, x, y)) return kWing;
    if (inPolygon(fin, x, y) || inPolygon(tailplane, x, y)) return kTail;
    return kNone;
}

// A small deterministic texture in [-5, 5].
int grain(int x, int y) {
    uint32_t h = (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (int)(h % 11) - 5;
}

uchar clamp(double v) {
    return (uchar)(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
}

bool save(const std::string& path, const GxMat* m) {
    if (gxSaveImage(path.c_str(), m)) return true;
    std::fprintf(stderr, "make_grabcut_data: could not write %s\n", path.c_str());
    return false;
}

// Whether any pixel within a square of radius r around (x, y) has mask value v.
bool near(const std::vector<uchar>& mask, int x, int y, int r, uchar v) {
    for (int yy = std::max(0, y - r); yy <= std::min(kHeight - 1, y + r); yy++)
        for (int xx = std::max(0, x - r); xx <= std::min(kWidth - 1, x + r); xx++)
            if (mask[(size_t)yy * kWidth + xx] == v) return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_grabcut_data <output folder>\n");
        return 1;
    }
    std::string dir = argv[1];
    GxMat* scene = gxCreateMat(kHeight, kWidth, GX_8UC3);
    GxMat* truth = gxCreateMat(kHeight, kWidth, GX_8UC1);
    std::vector<uchar> fg((size_t)kWidth * kHeight);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            Part part = partAt(x, y);
            double shade = 0.25 * std::sin(y / 9.0); // the body's roundness
            double c[3];
            switch (part) {
            case kNone: {
                // Sky graded from the zenith, with soft cloud banks.
                double cloud = 0.5 + 0.25 * std::sin(x / 37.0 + std::sin(y / 23.0)) +
                               0.25 * std::sin(y / 19.0 - x / 53.0);
                cloud = cloud > 0.7 ? (cloud - 0.7) / 0.3 : 0;
                double sky[3] = {235 - y / 6.0, 175 - y / 10.0, 105 + y / 12.0};
                for (int k = 0; k < 3; k++) c[k] = sky[k] + cloud * (238 - sky[k]) * 0.8;
                break;
            }
            case kWing:
                c[0] = 120, c[1] = 122, c[2] = 128;
                break;
            case kTail:
                c[0] = 60, c[1] = 60, c[2] = 170;
                break;
            case kBody:
                c[0] = 215 * (1 - shade * 0.3), c[1] = 212 * (1 - shade * 0.3),
                c[2] = 205 * (1 - shade * 0.3);
                break;
            case kStripe:
                c[0] = 40, c[1] = 40, c[2] = 190;
                break;
            }
            uchar* p = scene->data.ptr + (size_t)y * scene->step + 3 * x;
            for (int k = 0; k < 3; k++) p[k] = clamp(c[k] + grain(x + 5 * k, y));
            fg[(size_t)y * kWidth + x] = part != kNone;
            truth->data.ptr[(size_t)y * truth->step + x] = part != kNone;
        }

    // Sure foreground well inside the outline, sure background far outside it, the two
    // probable classes in a band around it.
    GxMat* classes = gxCreateMat(kHeight, kWidth, GX_8UC1);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            bool in = fg[(size_t)y * kWidth + x];
            uchar v;
            if (in)
                v = near(fg, x, y, 6, 0) ? 3 : 1;
            else
                v = near(fg, x, y, 14, 1) ? 2 : 0;
            classes->data.ptr[(size_t)y * classes->step + x] = v;
        }

    bool ok = save(dir + "/shared/airplane.jpg", scene) &&
              save(dir + "/grabcut/mask_prob.png", classes) &&
              save(dir + "/grabcut/exp_mask1.png", truth) &&
              save(dir + "/grabcut/exp_mask2.png", truth);
    gxReleaseMat(&scene);
    gxReleaseMat(&truth);
    gxReleaseMat(&classes);
    return ok ? 0 : 1;
}
