// Flood fill: the closure of the seed under "neighbour within range of a filled pixel",
// grown with an explicit stack.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "gx/floodfill.hpp"
#include "gycore/saturate.h"
#include "plane.h"

using gxi::Plane;

namespace {

// Only kFree pixels can be entered. kBlocked comes from a non-zero mask entry, and kFilled marks
// pixels already reached, which finish later paints.
enum : uchar { kFree = 0, kBlocked = 1, kFilled = 2 };

// lo and hi are offsets added to a reference pixel, with lo stored negated: differences of 5 down
// and 10 up are kept as -5 and 10. img is a reference, so the plane must outlive the struct.
struct Fill {
    const Plane& img;
    int cn;
    float lo[3], hi[3];
    bool fixed;
};

// Values are widened to float so that bounds around an 8-bit pixel may pass below 0 or above 255
// without wrapping.
template <typename T> void pixelValue(const Plane& img, int x, int y, int cn, float* v) {
    const T* p = img.row<T>(y) + x * cn;
    for (int k = 0; k < cn; k++) v[k] = (float)p[k];
}

// Marks the reachable pixels in state and never writes the image, so every comparison sees
// original values. The seed must lie inside the image and be free; gxFloodFill checks both first.
template <typename T>
void grow(const Fill& f, std::vector<uchar>& state, GxPoint seed, int connectivity) {
    int w = f.img.width, h = f.img.height, cn = f.cn;
    static const int d4[][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
    static const int d8[][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    const int(*dirs)[2] = connectivity == 8 ? d8 : d4;
    int nd = connectivity == 8 ? 8 : 4;
    float base[3], lo[3], hi[3], v[3];
    // With a fixed range these bounds around the seed serve the whole fill: a seed of 100 with
    // differences 5 and 10 accepts 95 to 110.
    pixelValue<T>(f.img, seed.x, seed.y, cn, base);
    for (int k = 0; k < cn; k++) lo[k] = base[k] + f.lo[k], hi[k] = base[k] + f.hi[k];
    std::vector<GxPoint> stack{seed};
    // Pixels are marked when pushed, not when popped, so each one enters the stack at most once
    // and the stack cannot outgrow the image.
    state[(size_t)seed.y * w + seed.x] = kFilled;
    while (!stack.empty()) {
        GxPoint p = stack.back();
        stack.pop_back();
        // With a floating range the bounds move to the pixel being expanded, so a fill can follow
        // a gradient: with differences of 4, a row of 100, 104, 108 fills completely from 100,
        // while a fixed range stops after 104.
        if (!f.fixed) {
            pixelValue<T>(f.img, p.x, p.y, cn, base);
            for (int k = 0; k < cn; k++) lo[k] = base[k] + f.lo[k], hi[k] = base[k] + f.hi[k];
        }
        for (int d = 0; d < nd; d++) {
            int x = p.x + dirs[d][0], y = p.y + dirs[d][1];
            // As unsigned, -1 becomes a huge number, so one comparison rejects both sides of each
            // axis.
            if ((unsigned)x >= (unsigned)w || (unsigned)y >= (unsigned)h) continue;
            uchar& s = state[(size_t)y * w + x];
            if (s != kFree) continue;
            pixelValue<T>(f.img, x, y, cn, v);
            bool inside = true;
            // Every channel must lie in its range, ends included. A float NaN fails the comparison
            // and is not entered.
            for (int k = 0; k < cn && inside; k++) inside = v[k] >= lo[k] && v[k] <= hi[k];
            if (!inside) continue;
            s = kFilled;
            stack.push_back(GxPoint(x, y));
        }
    }
}

// Writes the filled pixels (row order) and gathers the component's statistics.
template <typename T>
void finish(const Plane& img, int cn, const std::vector<uchar>& state, const Plane* mask,
            uchar mask_value, bool mask_only, GxScalar new_val, GxPoint seed,
            GxConnectedComp* comp) {
    T fill[3];
    for (int k = 0; k < cn; k++) fill[k] = gx::saturate_cast<T>(new_val.val[k]);
    // Used only when just the mask is written; the image then still holds its original values to
    // average.
    double sum[3] = {0, 0, 0};
    // The box starts at the seed, which grow has marked as filled. Hence area is at least 1 and
    // can divide the sums below.
    int area = 0, x0 = seed.x, x1 = seed.x, y0 = seed.y, y1 = seed.y;
    for (int y = 0; y < img.height; y++) {
        T* row = img.row<T>(y);
        for (int x = 0; x < img.width; x++) {
            if (state[(size_t)y * img.width + x] != kFilled) continue;
            // The mask has a border of one pixel, so image pixel (x, y) is mask pixel (x + 1, y +
            // 1).
            if (mask) mask->row<uchar>(y + 1)[x + 1] = mask_value;
            for (int k = 0; k < cn; k++) {
                if (mask_only)
                    sum[k] += row[x * cn + k];
                else
                    row[x * cn + k] = fill[k];
            }
            area++;
            x0 = std::min(x0, x), x1 = std::max(x1, x);
            y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    }
    if (!comp) return;
    comp->area = area;
    // x1 and y1 are inclusive, hence the + 1: a single pixel gives a 1 x 1 box.
    comp->rect = GxRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    comp->value = GxScalar();
    // A float image's value is the one asked for; an 8-bit one's is rounded and clamped.
    for (int k = 0; k < cn; k++)
        comp->value.val[k] = mask_only                  ? sum[k] / area
                             : std::is_same<T, float>() ? new_val.val[k]
                                                        : (double)fill[k];
}

} // namespace

// Checks all arguments before changing any pixel, turns the mask into blocked states, lets grow
// find the region and finish write it. grow and finish must be instantiated with the same element
// type, the one matching the image's depth.
void gxFloodFill(GxArr* image, GxPoint seed, GxScalar new_val, GxScalar lo_diff, GxScalar up_diff,
                 GxConnectedComp* comp, int flags, GxArr* maskarr) {
    const char* func = "gxFloodFill";
    Plane img = gxi::planeOf(image, func);
    int cn = img.channels(), depth = img.depth();
    if ((depth != GX_8U && depth != GX_32F) || (cn != 1 && cn != 3))
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "8U or 32F with 1 or 3 channels", __FILE__,
                __LINE__);
    if ((unsigned)seed.x >= (unsigned)img.width || (unsigned)seed.y >= (unsigned)img.height)
        gxError(GX_ERR_OUT_OF_RANGE, func, "the seed lies outside the image", __FILE__, __LINE__);
    // The low 8 bits of flags hold the connectivity, and 0 there means 4.
    int connectivity = flags & 255;
    if (connectivity == 0) connectivity = 4;
    if (connectivity != 4 && connectivity != 8)
        gxError(GX_ERR_BAD_FLAG, func, "connectivity must be 4 or 8", __FILE__, __LINE__);
    Fill f{img, cn, {}, {}, (flags & GX_FLOODFILL_FIXED_RANGE) != 0};
    for (int k = 0; k < cn; k++) {
        if (lo_diff.val[k] < 0 || up_diff.val[k] < 0)
            gxError(GX_ERR_BAD_ARG, func, "the ranges must not be negative", __FILE__, __LINE__);
        f.lo[k] = (float)-lo_diff.val[k], f.hi[k] = (float)up_diff.val[k];
    }
    std::vector<uchar> state((size_t)img.width * img.height, kFree);
    Plane mask;
    if (maskarr) {
        mask = gxi::planeOf(maskarr, func);
        if (mask.type != GX_8UC1 || mask.width != img.width + 2 || mask.height != img.height + 2)
            gxError(GX_ERR_UNMATCHED_SIZES, func,
                    "the mask must be 8UC1, two pixels wider and higher than the image", __FILE__,
                    __LINE__);
        // Any non-zero mask entry is a wall. The outer border of the mask is neither read nor
        // written.
        for (int y = 0; y < img.height; y++)
            for (int x = 0; x < img.width; x++)
                if (mask.row<uchar>(y + 1)[x + 1]) state[(size_t)y * img.width + x] = kBlocked;
    }
    // Reset before the early return below, so a blocked seed leaves a fresh component and not the
    // caller's earlier contents.
    if (comp) *comp = GxConnectedComp();
    if (state[(size_t)seed.y * img.width + seed.x] != kFree) return;
    // Bits 8 to 15 of flags: 4 | (255 << 8) marks with 255. A zero is replaced by 1 below, as a
    // mark of 0 would not block later fills that use the same mask.
    int mask_value = (flags >> 8) & 255;
    bool mask_only = (flags & GX_FLOODFILL_MASK_ONLY) != 0;
    const Plane* m = maskarr ? &mask : nullptr;
    if (depth == GX_8U) {
        grow<uchar>(f, state, seed, connectivity);
        finish<uchar>(img, cn, state, m, mask_value ? mask_value : 1, mask_only, new_val, seed,
                      comp);
    } else {
        grow<float>(f, state, seed, connectivity);
        finish<float>(img, cn, state, m, mask_value ? mask_value : 1, mask_only, new_val, seed,
                      comp);
    }
}

namespace gx {

namespace {

// Shared by both overloads. A null mask means no mask, and a null rect means the caller does not
// want the box; the return value is the number of filled pixels.
int fillInto(Mat& image, Mat* mask, Point seed, Scalar newVal, Rect* rect, Scalar lo, Scalar up,
             int flags) {
    GxMat img = toGxMat(image), m;
    if (mask) m = toGxMat(*mask);
    GxConnectedComp comp;
    gxFloodFill(&img, GxPoint(seed.x, seed.y), GxScalar(newVal[0], newVal[1], newVal[2], newVal[3]),
                GxScalar(lo[0], lo[1], lo[2], lo[3]), GxScalar(up[0], up[1], up[2], up[3]), &comp,
                flags, mask ? &m : nullptr);
    if (rect) *rect = Rect(comp.rect.x, comp.rect.y, comp.rect.width, comp.rect.height);
    return (int)comp.area;
}

} // namespace

int floodFill(Mat& image, Point seedPoint, Scalar newVal, Rect* rect, Scalar loDiff, Scalar upDiff,
              int flags) {
    return fillInto(image, nullptr, seedPoint, newVal, rect, loDiff, upDiff, flags);
}

int floodFill(Mat& image, Mat& mask, Point seedPoint, Scalar newVal, Rect* rect, Scalar loDiff,
              Scalar upDiff, int flags) {
    // An empty mask becomes a zeroed one, which blocks nothing, and returns to the caller with the
    // filled region marked. Passing it in again keeps that region closed to the next fill.
    if (mask.empty()) mask = Mat::zeros(image.rows + 2, image.cols + 2, GX_8UC1);
    return fillInto(image, &mask, seedPoint, newVal, rect, loDiff, upDiff, flags);
}

} // namespace gx
