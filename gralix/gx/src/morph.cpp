// Structuring elements, erosion, dilation and the compound morphological operations.
#include <algorithm>
#include <cmath>
#include <vector>

#include "filter_engine.hpp"
#include "gx/filters.h"
#include "gycore/saturate.h"

using gxi::Plane;

// Returns an element the caller owns and hands back to gxReleaseStructuringElement. Custom values
// are copied, so the caller's array may go away afterwards.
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
    // Header and values share one block, so a single free releases both; values must never be
    // freed on its own.
    PxlConvKernel* e = (PxlConvKernel*)gxAlloc(sizeof(PxlConvKernel) + n * sizeof(int));
    e->nCols = cols;
    e->nRows = rows;
    e->anchorX = anchor_x;
    e->anchorY = anchor_y;
    e->nShiftR = shape;
    e->values = (int*)(e + 1);
    // The ellipse is centred on the middle of the element wherever the anchor lies, whereas the
    // cross below runs through the anchor.
    int r = rows / 2, c = cols / 2;
    for (int i = 0; i < rows; i++) {
        // Ellipse rows span the half-width that the ellipse equation gives at that row.
        int half = 0;
        if (shape == GX_SHAPE_ELLIPSE && std::abs(i - r) <= r) {
            double dy = i - r;
            // In a 5 x 5 element r = c = 2: row 0 gives half 0, just the middle column, and row 1
            // gives 1.73, rounded to 2, the full row. A single-row element has r = 0 and takes the
            // full width instead of dividing by zero.
            half = r > 0 ? gxRound(c * std::sqrt((double)(r * r - dy * dy)) / r) : c;
        }
        for (int j = 0; j < cols; j++) {
            int v = 1;
            if (shape == GX_SHAPE_CROSS) v = i == anchor_y || j == anchor_x;
            if (shape == GX_SHAPE_ELLIPSE) v = std::abs(i - r) <= r && std::abs(j - c) <= half;
            // Custom values are reduced to 0 or 1, so they act as a mask and not as weights.
            if (shape == GX_SHAPE_CUSTOM) v = values[i * cols + j] != 0;
            e->values[i * cols + j] = v;
        }
    }
    return e;
}

// Accepts a null address, and clears the caller's pointer so that it does not dangle.
void gxReleaseStructuringElement(PxlConvKernel** element) {
    if (!element) return;
    gxFree_(*element);
    *element = nullptr;
}

namespace {

// Erosion and dilation share the passes below and differ only in this template argument.
struct MinOp {
    template <typename T> static T apply(T a, T b) { return std::min(a, b); }
};
struct MaxOp {
    template <typename T> static T apply(T a, T b) { return std::max(a, b); }
};

// out[i] = Op over b[i + k * cn] for k < n, for i < count, by doubling spans:
// O(log n) vectorisable passes over the row.
template <typename T, typename Op>
void runOfRow(const T* b, T* out, std::vector<T>& work, size_t len, size_t count, int n, int cn) {
    // The doubling passes overwrite their input, so they run on a copy. The caller keeps the
    // vector between rows to reuse its storage.
    work.assign(b, b + len);
    int span = 1;
    for (; span * 2 <= n; span *= 2) {
        size_t off = (size_t)span * cn;
        // After this pass work[i] covers twice as many pixels. Going upwards, work[i + off] is
        // still the value of the previous pass when it is read.
        for (size_t i = 0; i + off < len; i++) work[i] = Op::apply(work[i], work[i + off]);
    }
    // Two overlapping spans cover the remaining length, which is harmless because a minimum or
    // maximum may count a sample twice. For n = 5 the span stops at 4 and rest is one pixel,
    // joining pixels 0 to 3 with 1 to 4.
    size_t rest = (size_t)(n - span) * cn;
    for (size_t i = 0; i < count; i++) out[i] = Op::apply(work[i], work[i + rest]);
}

// One pass of Op over the element: a rectangle runs separably (rows, then columns);
// any other shape visits its points, each point one vectorisable pass over the row.
template <typename T, typename Op>
void morphPass(const Plane& src, const Plane& dst, const PxlConvKernel& e) {
    int cn = src.channels();
    size_t n = (size_t)src.width * cn, bn = (size_t)(src.width + e.nCols - 1) * cn;
    gxi::Window win = {e.nCols, e.nRows, e.anchorX, e.anchorY};
    // Decided by the values and not by the stored shape, so a custom element without zeros takes
    // the fast path too.
    bool rect = std::all_of(e.values, e.values + e.nRows * e.nCols, [](int v) { return v != 0; });
    if (rect) {
        std::vector<T> work;
        // Each output already combines nCols neighbours, so the rows handed to the column pass are
        // n long, without the border.
        auto row_pass = [&](const T* b, T* out) {
            runOfRow<T, Op>(b, out, work, bn, n, e.nCols, cn);
        };
        auto column_pass = [&](const T* const* rows, T* out, int) {
            std::copy(rows[0], rows[0] + n, out);
            for (int i = 1; i < e.nRows; i++)
                for (size_t x = 0; x < n; x++) out[x] = Op::apply(out[x], rows[i][x]);
        };
        gxi::runFilter<T, T, T>(src, dst, win, n, row_pass, column_pass);
        return;
    }
    // The anchor plays no part in these offsets; it reaches the filter through win alone.
    std::vector<std::pair<int, size_t>> points; // (row, column offset) of each point
    for (int i = 0; i < e.nRows; i++)
        for (int j = 0; j < e.nCols; j++)
            if (e.values[i * e.nCols + j]) points.push_back({i, (size_t)j * cn});
    // Each point reads at its own column offset, so the full bordered row has to be kept.
    auto row_pass = [&](const T* b, T* out) { std::copy(b, b + bn, out); };
    auto column_pass = [&](const T* const* rows, T* out, int) {
        // Relies on at least one non-zero value; elementOrDefault ensures that by replacing empty
        // elements. Starting from the first point avoids the need for a neutral start value per
        // type.
        const T* first = rows[points[0].first] + points[0].second;
        std::copy(first, first + n, out);
        for (size_t k = 1; k < points.size(); k++) {
            const T* p = rows[points[k].first] + points[k].second;
            for (size_t x = 0; x < n; x++) out[x] = Op::apply(out[x], p[x]);
        }
    };
    gxi::runFilter<T, T, T>(src, dst, win, bn, row_pass, column_pass);
}

// Called before the depth dispatch, so the templates below can assume equal types and sizes.
void checkMorphology(const char* func, const Plane& src, const Plane& dst) {
    if (src.type != dst.type || !gxi::sameSize(src, dst))
        gxError(GX_ERR_UNMATCHED_FORMATS, func, "source and destination differ", __FILE__,
                __LINE__);
    int d = src.depth();
    if (d != GX_8U && d != GX_16U && d != GX_16S && d != GX_32F)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "depth must be 8U, 16U, 16S or 32F", __FILE__,
                __LINE__);
}

// Erosion (max_op false) or dilation of src into dst, iterations times.
template <typename T>
void morphRepeat(const Plane& src, const Plane& dst, const PxlConvKernel& e, int iterations,
                 bool max_op) {
    auto pass = max_op ? morphPass<T, MaxOp> : morphPass<T, MinOp>;
    pass(src, dst, e);
    // Later passes work in place on dst, so src is read only by the first one. The first pass runs
    // whatever the count, which is why elementOrDefault raises counts below 1 to 1.
    for (int it = 1; it < iterations; it++) pass(dst, dst, e);
}

// The tables lose their const in elementOrDefault to fit the element's pointer type, so nothing
// may write through an element's values there.
const int rect3_values[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
const int point_value[1] = {1};

// The element to use: the 3 x 3 rectangle for null; a single point (a copy) when the
// element is empty or iterations < 1.
PxlConvKernel elementOrDefault(const PxlConvKernel* element, int* iterations) {
    PxlConvKernel rect3 = {3, 3, 1, 1, (int*)rect3_values, GX_SHAPE_RECT};
    // A shallow copy: values still points to the caller's array or to a static table, so the
    // result must not be freed or outlive the element.
    PxlConvKernel e = element ? *element : rect3;
    bool any = std::any_of(e.values, e.values + e.nRows * e.nCols, [](int v) { return v != 0; });
    // The count is changed in the caller's variable too. With iterations = 0, one pass of a 1 x 1
    // element runs, and each pixel, being the minimum or maximum of itself, is copied.
    if (!any || *iterations < 1) {
        *iterations = 1;
        return PxlConvKernel{1, 1, 0, 0, (int*)point_value, GX_SHAPE_RECT};
    }
    return e;
}

void morphology(const char* func, const GxArr* srcarr, GxArr* dstarr, PxlConvKernel* element,
                int iterations, bool max_op) {
    Plane src = gxi::planeOf(srcarr, func), dst = gxi::planeOf(dstarr, func);
    checkMorphology(func, src, dst);
    // May rewrite iterations, so it has to run before the passes are started.
    PxlConvKernel e = elementOrDefault(element, &iterations);
    gxi::withDepth(src.depth(),
                   [&](auto v) { morphRepeat<decltype(v)>(src, dst, e, iterations, max_op); });
}

// dst = a - b (saturated), element by element.
template <typename T> void subtract(const Plane& a, const Plane& b, const Plane& dst) {
    int n = a.width * a.channels();
    for (int y = 0; y < a.height; y++) {
        const T* p = a.row<T>(y);
        const T* q = b.row<T>(y);
        T* d = dst.row<T>(y);
        // The difference is taken in double and then saturated, so in 8U 10 - 20 gives 0 instead
        // of wrapping. Each element is read before the same position is written, so dst may be a
        // or b.
        for (int x = 0; x < n; x++) d[x] = gx::saturate_cast<T>((double)p[x] - (double)q[x]);
    }
}

} // namespace

void gxErode(const GxArr* src, GxArr* dst, PxlConvKernel* element, int iterations) {
    morphology("gxErode", src, dst, element, iterations, false);
}

void gxDilate(const GxArr* src, GxArr* dst, PxlConvKernel* element, int iterations) {
    morphology("gxDilate", src, dst, element, iterations, true);
}

// The third array is ignored; the working images are allocated here. Each compound operation
// finishes all iterations of its first step before it starts the second.
void gxMorphologyEx(const GxArr* srcarr, GxArr* dstarr, GxArr*, PxlConvKernel* element,
                    int operation, int iterations) {
    const char* func = "gxMorphologyEx";
    Plane src = gxi::planeOf(srcarr, func), dst = gxi::planeOf(dstarr, func);
    checkMorphology(func, src, dst);
    if (operation < GX_MOP_ERODE || operation > GX_MOP_BLACKHAT)
        gxError(GX_ERR_BAD_FLAG, func, "unknown morphological operation", __FILE__, __LINE__);
    PxlConvKernel e = elementOrDefault(element, &iterations);
    if (src.width == 0 || src.height == 0) return;
    gxi::withDepth(src.depth(), [&](auto v) {
        typedef decltype(v) T;
        // The source is kept while the result is built: dst may be src.
        int cn = src.channels();
        std::vector<T> keep((size_t)src.width * src.height * cn), temp(keep.size());
        // Both planes take size and type from src, then are pointed at the packed buffers with a
        // matching step.
        Plane orig = src, t = src;
        orig.data = (uchar*)keep.data();
        orig.step = t.step = (size_t)src.width * cn * sizeof(T);
        t.data = (uchar*)temp.data();
        // Copied row by row because the rows of src may be further apart than their width.
        for (int y = 0; y < src.height; y++)
            std::copy(src.row<T>(y), src.row<T>(y) + src.width * cn, orig.row<T>(y));
        switch (operation) {
        case GX_MOP_ERODE:
        case GX_MOP_DILATE:
            morphRepeat<T>(orig, dst, e, iterations, operation == GX_MOP_DILATE);
            break;
        case GX_MOP_OPEN:
        case GX_MOP_TOPHAT:
            // Opening erodes into t and then dilates into dst, so bright details smaller than the
            // element vanish.
            morphRepeat<T>(orig, t, e, iterations, false);
            morphRepeat<T>(t, dst, e, iterations, true);
            // Needs the kept copy: if dst is src, the original pixels are gone by now.
            if (operation == GX_MOP_TOPHAT) subtract<T>(orig, dst, dst);
            break;
        case GX_MOP_CLOSE:
        case GX_MOP_BLACKHAT:
            morphRepeat<T>(orig, t, e, iterations, true);
            morphRepeat<T>(t, dst, e, iterations, false);
            // The operands are swapped against the top-hat, because here the closing is the
            // minuend and the source is taken from it.
            if (operation == GX_MOP_BLACKHAT) subtract<T>(dst, orig, dst);
            break;
        case GX_MOP_GRADIENT:
            morphRepeat<T>(orig, t, e, iterations, false);
            // Both steps start from the source, not from each other; dst holds the dilation until
            // the erosion in t is subtracted from it.
            morphRepeat<T>(orig, dst, e, iterations, true);
            subtract<T>(dst, t, dst);
            break;
        }
    });
}
