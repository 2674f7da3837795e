// The chamfer distance transform: a forward and a backward pass of the mask over a work
// image with a far border.
#include <algorithm>
#include <vector>

#include "gx/distance.h"
#include "gx/distance.hpp"
#include "plane.h"

using gxi::Plane;

namespace {

// Approximates the distance from each pixel to the nearest zero pixel by adding up the weights of
// short steps. gxDistTransform picks the weights, runs a forward pass over neighbours already
// visited in scan order, then a backward pass with the same steps mirrored, which refines the
// values and writes the distances and optional labels. Both passes share one padded work image, so
// their order matters. The gx overloads allocate the outputs and call it.
struct Step {
    int dy, dx;
    float cost;
};

// Serves as both start and border value. With positive weights a step from it costs more than the
// value itself and is not taken, so an image without zero pixels comes out filled with it, and its
// labels are 0.
const float far_away = 1000000.f;

} // namespace

void gxDistTransform(const GxArr* srcarr, GxArr* dstarr, int type, int mask_size, const float* mask,
                     GxArr* labelsarr) {
    const char* func = "gxDistTransform";
    Plane src = gxi::planeOf(srcarr, func), dst = gxi::planeOf(dstarr, func), labels;
    if (src.type != GX_8UC1 || dst.type != GX_32FC1 || !gxi::sameSize(src, dst))
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "the image must be 8UC1, the distances 32FC1",
                __FILE__, __LINE__);
    if (labelsarr) {
        labels = gxi::planeOf(labelsarr, func);
        if (labels.type != GX_32SC1 || !gxi::sameSize(labels, src))
            gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "the labels must be 32SC1 of the image's size",
                    __FILE__, __LINE__);
    }
    if (mask_size != 3 && mask_size != 5)
        gxError(GX_ERR_BAD_SIZE, func, "the mask size must be 3 or 5", __FILE__, __LINE__);
    float a, b, c = 0;
    int n = mask_size;
    switch (type) {
    case GX_DIST_C:
    case GX_DIST_L1:
        // The 3 x 3 steps are enough for these weights, so n becomes 3 even when mask_size is 5.
        a = 1, b = type == GX_DIST_C ? 1.f : 2.f, n = 3;
        break;
    case GX_DIST_L2:
        if (n == 3)
            a = 0.955f, b = 1.3693f;
        else
            a = 1, b = 1.4f, c = 2.1969f;
        break;
    case GX_DIST_USER:
        if (!mask)
            gxError(GX_ERR_NULL_POINTER, func, "user weights need the mask", __FILE__, __LINE__);
        // The caller's mask must hold two weights for size 3 and three for size 5.
        a = mask[0], b = mask[1], c = n == 5 ? mask[2] : 0;
        break;
    default:
        gxError(GX_ERR_BAD_ARG, func, "unknown distance type", __FILE__, __LINE__);
    }
    std::vector<Step> forward = {{0, -1, a}, {-1, -1, b}, {-1, 0, a}, {-1, 1, b}};
    if (n == 5)
        forward = {{0, -1, a}, {-1, -2, c}, {-1, -1, b}, {-1, 0, a},
                   {-1, 1, b}, {-1, 2, c},  {-2, -1, c}, {-2, 1, c}};
    // The border is as wide as the longest step, which lets both passes read neighbours without
    // bounds checks.
    int r = n / 2, w = src.width, h = src.height, ww = w + 2 * r;
    std::vector<float> work((size_t)ww * (h + 2 * r), far_away);
    std::vector<int> lab(labelsarr ? work.size() : 0, 0);
    auto at = [&](int y, int x) { return (size_t)(y + r) * ww + (x + r); };
    int next_label = 1;
    for (int y = 0; y < h; y++) {
        const uchar* s = src.row<uchar>(y);
        for (int x = 0; x < w; x++) {
            size_t i = at(y, x);
            if (!s[x]) {
                work[i] = 0;
                // Each zero pixel starts its own label, counted from 1 in scan order. Other pixels
                // inherit the label of the neighbour that gave them their distance.
                if (labelsarr) lab[i] = next_label++;
                continue;
            }
            float best = far_away;
            for (const Step& st : forward) {
                size_t j = at(y + st.dy, x + st.dx);
                float v = work[j] + st.cost;
                if (v < best) {
                    best = v;
                    if (labelsarr) lab[i] = lab[j];
                }
            }
            work[i] = best;
        }
    }
    for (int y = h - 1; y >= 0; y--) {
        float* d = dst.row<float>(y);
        for (int x = w - 1; x >= 0; x--) {
            size_t i = at(y, x);
            float v = work[i];
            // When a is the smallest weight, a pixel at a or less cannot gain from any step, so
            // its neighbours need no look.
            if (v > a) {
                for (const Step& st : forward) {
                    // Negated offsets reach the pixels this pass has already finished. With a = 1,
                    // the row 255 255 0 leaves the forward pass as far, far, 0 and ends as 2, 1,
                    // 0.
                    size_t j = at(y - st.dy, x - st.dx);
                    float t = work[j] + st.cost;
                    if (t < v) {
                        v = t;
                        if (labelsarr) lab[i] = lab[j];
                    }
                }
                work[i] = v;
            }
            d[x] = v;
            if (labelsarr) labels.row<int>(y)[x] = lab[i];
        }
    }
}

namespace gx {

void distanceTransform(const Mat& src, Mat& dst, int distanceType, int maskSize) {
    dst.create(src.size(), GX_32FC1);
    GxMat s = toGxMat(src), d = toGxMat(dst);
    gxDistTransform(&s, &d, distanceType, maskSize);
}

void distanceTransform(const Mat& src, Mat& dst, Mat& labels, int distanceType, int maskSize) {
    dst.create(src.size(), GX_32FC1);
    labels.create(src.size(), GX_32SC1);
    GxMat s = toGxMat(src), d = toGxMat(dst), l = toGxMat(labels);
    // The mask is null here, so GX_DIST_USER ends in the null-pointer error.
    gxDistTransform(&s, &d, distanceType, maskSize, nullptr, &l);
}

} // namespace gx
