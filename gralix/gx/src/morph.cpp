// Erosion and dilation by a structuring element, with the border pixels repeated.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gx/filters.h"
#include "gycore/saturate.h"
#include "plane.h"

using gxi::Plane;

PxlConvKernel* gxCreateStructuringElementEx(int cols, int rows, int anchor_x, int anchor_y,
                                            int shape, int* values) {
    if (cols <= 0 || rows <= 0 || anchor_x < 0 || anchor_x >= cols || anchor_y < 0 ||
        anchor_y >= rows)
        gxError(GX_ERR_BAD_SIZE, "gxCreateStructuringElementEx",
                "the element needs a positive size and an anchor inside it", __FILE__, __LINE__);
    if (shape == GX_SHAPE_CUSTOM && !values)
        gxError(GX_ERR_NULL_POINTER, "gxCreateStructuringElementEx",
                "a custom element needs its values", __FILE__, __LINE__);
    if (shape != GX_SHAPE_RECT && shape != GX_SHAPE_CROSS && shape != GX_SHAPE_ELLIPSE &&
        shape != GX_SHAPE_CUSTOM)
        gxError(GX_ERR_BAD_ARG, "gxCreateStructuringElementEx", "unknown shape", __FILE__,
                __LINE__);
    size_t n = (size_t)rows * cols;
    PxlConvKernel* e = (PxlConvKernel*)gxAlloc(sizeof(PxlConvKernel) + n * sizeof(int));
    e->nCols = cols;
    e->nRows = rows;
    e->anchorX = anchor_x;
    e->anchorY = anchor_y;
    e->nShiftR = shape;
    e->values = (int*)(e + 1);
    int r = rows / 2, c = cols / 2;
    for (int i = 0; i < rows; i++) {
        // Ellipse rows span the half-width that the ellipse equation gives at that row.
        int half = 0;
        if (shape == GX_SHAPE_ELLIPSE && std::abs(i - r) <= r) {
            double dy = i - r;
            half = r > 0 ? gxRound(c * std::sqrt((double)(r * r - dy * dy)) / r) : c;
        }
        for (int j = 0; j < cols; j++) {
            int v = 1;
            if (shape == GX_SHAPE_CROSS) v = i == anchor_y || j == anchor_x;
            if (shape == GX_SHAPE_ELLIPSE) v = std::abs(i - r) <= r && std::abs(j - c) <= half;
            if (shape == GX_SHAPE_CUSTOM) v = values[i * cols + j] != 0;
            e->values[i * cols + j] = v;
        }
    }
    return e;
}

void gxReleaseStructuringElement(PxlConvKernel** element) {
    if (!element) return;
    gxFree_(*element);
    *element = nullptr;
}

namespace {

struct MinOp {
    template <typename T> static T apply(T a, T b) { return std::min(a, b); }
};
struct MaxOp {
    template <typename T> static T apply(T a, T b) { return std::max(a, b); }
};

// One pass: src is copied with a repeated border, then every pixel takes Op over the
// element's offsets.
template <typename T, typename Op>
void morphPass(const Plane& src, const Plane& dst, const PxlConvKernel& e) {
    int cn = src.channels(), w = src.width, h = src.height;
    int pw = w + e.nCols - 1, ph = h + e.nRows - 1;
    std::vector<T> pad((size_t)pw * ph * cn);
    for (int y = 0; y < ph; y++) {
        const T* s = src.row<T>(std::min(std::max(y - e.anchorY, 0), h - 1));
        T* p = pad.data() + (size_t)y * pw * cn;
        for (int x = 0; x < pw; x++) {
            int sx = std::min(std::max(x - e.anchorX, 0), w - 1);
            for (int c = 0; c < cn; c++) p[x * cn + c] = s[sx * cn + c];
        }
    }
    std::vector<size_t> offsets;
    for (int i = 0; i < e.nRows; i++)
        for (int j = 0; j < e.nCols; j++)
            if (e.values[i * e.nCols + j]) offsets.push_back(((size_t)i * pw + j) * cn);
    for (int y = 0; y < h; y++) {
        T* d = dst.row<T>(y);
        const T* base = pad.data() + (size_t)y * pw * cn;
        for (int i = 0; i < w * cn; i++) {
            const T* p = base + i;
            T v = p[offsets[0]];
            for (size_t k = 1; k < offsets.size(); k++) v = Op::apply(v, p[offsets[k]]);
            d[i] = v;
        }
    }
}

template <typename Op>
void morphology(const char* func, const GxArr* srcarr, GxArr* dstarr, PxlConvKernel* element,
                int iterations) {
    Plane src = gxi::planeOf(srcarr, func), dst = gxi::planeOf(dstarr, func);
    if (src.type != dst.type || !gxi::sameSize(src, dst))
        gxError(GX_ERR_UNMATCHED_FORMATS, func, "source and destination differ", __FILE__,
                __LINE__);
    int d = src.depth();
    if (d != GX_8U && d != GX_16U && d != GX_16S && d != GX_32F)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "depth must be 8U, 16U, 16S or 32F", __FILE__,
                __LINE__);
    int rect3[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    PxlConvKernel fallback = {3, 3, 1, 1, rect3, GX_SHAPE_RECT};
    const PxlConvKernel& e = element ? *element : fallback;
    bool any = std::any_of(e.values, e.values + e.nRows * e.nCols, [](int v) { return v != 0; });
    if (src.width == 0 || src.height == 0) return;
    // An empty element or no iteration copies.
    if (!any || iterations < 1) {
        int one[1] = {1};
        PxlConvKernel identity = {1, 1, 0, 0, one, GX_SHAPE_RECT};
        gxi::withDepth(d, [&](auto v) { morphPass<decltype(v), Op>(src, dst, identity); });
        return;
    }
    gxi::withDepth(d, [&](auto v) {
        morphPass<decltype(v), Op>(src, dst, e);
        for (int it = 1; it < iterations; it++) morphPass<decltype(v), Op>(dst, dst, e);
    });
}

} // namespace

void gxErode(const GxArr* src, GxArr* dst, PxlConvKernel* element, int iterations) {
    morphology<MinOp>("gxErode", src, dst, element, iterations);
}

void gxDilate(const GxArr* src, GxArr* dst, PxlConvKernel* element, int iterations) {
    morphology<MaxOp>("gxDilate", src, dst, element, iterations);
}
