// Gaussian pyramid steps with the 5 x 5 binomial kernel.
#include <vector>

#include "filter_engine.hpp"
#include "gx/filters.h"

using gxi::Plane;

namespace {

// Smooths an image while halving or doubling its size. Both entry points go through pyramidStep,
// which validates the arrays, copies the source if it overlaps the destination, and picks the
// pixel type for pyramid. That template handles both directions by treating enlargement as
// filtering a double-size grid whose odd positions are empty.
const int binomial5[5] = {1, 4, 6, 4, 1};

[[noreturn]] void fail(const char* func, int code, const char* msg) {
    gxError(code, func, msg, __FILE__, __LINE__);
}

// withDepth still instantiates pyramid for 8S and 32S, so this run-time test is what keeps those
// depths out.
void check(const char* func, const Plane& src, const Plane& dst, int filter) {
    if (filter != GX_GAUSSIAN_5x5) fail(func, GX_ERR_BAD_ARG, "only GX_GAUSSIAN_5x5 is supported");
    if (src.type != dst.type) fail(func, GX_ERR_UNMATCHED_FORMATS, "source and destination differ");
    int d = src.depth();
    if (d == GX_8S || d == GX_32S)
        fail(func, GX_ERR_UNSUPPORTED_FORMAT, "depth must be 8U, 16U, 16S, 32F or 64F");
}

// dst(y, x) = sum over the 5 x 5 binomial of z(2y + i - 2, 2x + j - 2) / divisor, where z
// is src (down) or src with zeros between its pixels (up), both bordered.
template <typename T> void pyramid(const Plane& src, const Plane& dst, bool up) {
    typedef gxi::LinearWork<T, int> WT;
    int cn = src.channels();
    int zw = up ? src.width * 2 : src.width, zh = up ? src.height * 2 : src.height;
    int step = up ? 1 : 2;
    // The weights sum to 16 per axis, hence 256. When enlarging, only every other tap meets a
    // pixel, and both 1 + 6 + 1 and 4 + 4 make 8, hence 64.
    double divisor = up ? 64 : 256;
    // z(r, c) of the bordered grid: a source pixel, or none between them.
    auto source_index = [&](int i, int n) {
        int b = gxi::borderIndex(i, n);
        if (!up) return b;
        // Grid position 6 is source pixel 3; position 7 has none, and -1 makes the loops skip it.
        return b % 2 == 0 ? b / 2 : -1;
    };
    // Five source indices per destination column and row, so borders are resolved once rather than
    // for each pixel.
    std::vector<int> xs((size_t)dst.width * 5), ys((size_t)dst.height * 5);
    for (int x = 0; x < dst.width; x++)
        for (int j = 0; j < 5; j++) xs[x * 5 + j] = source_index(x * step + j - 2, zw);
    for (int y = 0; y < dst.height; y++)
        for (int i = 0; i < 5; i++) ys[y * 5 + i] = source_index(y * step + i - 2, zh);
    std::vector<WT> rowsum((size_t)dst.width * cn);
    for (int y = 0; y < dst.height; y++) {
        std::fill(rowsum.begin(), rowsum.end(), WT(0));
        for (int i = 0; i < 5; i++) {
            int sy = ys[y * 5 + i];
            if (sy < 0) continue;
            const T* s = src.row<T>(sy);
            for (int x = 0; x < dst.width; x++)
                for (int j = 0; j < 5; j++) {
                    int sx = xs[x * 5 + j];
                    if (sx < 0) continue;
                    WT k = (WT)(binomial5[i] * binomial5[j]);
                    for (int c = 0; c < cn; c++) rowsum[x * cn + c] += k * (WT)s[sx * cn + c];
                }
        }
        T* d = dst.row<T>(y);
        // Dividing once at the end keeps the sums unrounded until then: a flat area of 100 shrinks
        // as 25600 / 256 = 100.
        for (size_t k = 0; k < rowsum.size(); k++)
            d[k] = gx::saturate_cast<T>((double)rowsum[k] / divisor);
    }
}

void pyramidStep(const char* func, const GxArr* srcarr, GxArr* dstarr, int filter, bool up) {
    Plane src = gxi::planeOf(srcarr, func), dst = gxi::planeOf(dstarr, func);
    check(func, src, dst, filter);
    // Halving rounds up, so width 5 needs 3, and enlarging that gives 6, not 5.
    bool sizes = up ? dst.width == src.width * 2 && dst.height == src.height * 2
                    : dst.width == (src.width + 1) / 2 && dst.height == (src.height + 1) / 2;
    if (!sizes)
        fail(func, GX_ERR_UNMATCHED_SIZES,
             up ? "the destination must be twice the source"
                : "the destination must be half the source");
    if (src.width == 0 || src.height == 0) return;
    Plane s = src;
    std::vector<uchar> copy;
    // Each output row draws on several source rows, so writing into shared memory could change
    // pixels still to be read. The copy drops row padding, so its step is the bare row length.
    if (gxi::overlaps(src, dst)) {
        size_t row = (size_t)src.width * GX_ELEM_SIZE(src.type);
        copy.resize(row * src.height);
        for (int y = 0; y < src.height; y++)
            std::copy(src.row<uchar>(y), src.row<uchar>(y) + row, &copy[row * y]);
        s.data = copy.data();
        s.step = row;
    }
    // The value v serves only to carry the element type.
    gxi::withDepth(src.depth(), [&](auto v) { pyramid<decltype(v)>(s, dst, up); });
}

} // namespace

void gxPyrDown(const GxArr* src, GxArr* dst, int filter) {
    pyramidStep("gxPyrDown", src, dst, filter, false);
}

void gxPyrUp(const GxArr* src, GxArr* dst, int filter) {
    pyramidStep("gxPyrUp", src, dst, filter, true);
}
