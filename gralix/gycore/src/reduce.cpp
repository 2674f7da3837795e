// Reduction of a 2-d array to one row or one column.
#include <cfloat>
#include <vector>

#include "array_impl.hpp"
#include "gycore/arithm.h"
#include "gycore/saturate.h"

namespace {

using gx::arr::View;

// Each start value gives way to the first ordinary element: the lowest finite double for a
// maximum, the highest for a minimum. Sums and averages start at 0.
double startValue(int op) {
    return op == GX_REDUCE_MAX ? -DBL_MAX : op == GX_REDUCE_MIN ? DBL_MAX : 0.;
}

// Folds every element of src into acc (one value per output element and channel).
void accumulate(const View& s, int dim, int op, std::vector<double>& acc) {
    const int cn = GX_MAT_CN(s.type);
    gx::arr::withDepth(s.type, [&](auto tag) {
        using T = decltype(tag);
        for (int y = 0; y < s.size[0]; y++) {
            const uchar* row = s.data + s.step[0] * y;
            for (int x = 0; x < s.size[1]; x++) {
                // With dim 0 all rows of a column share an accumulator, with dim 1 all columns of
                // a row do. For dim 0, three channels and x = 2 the values start at index 6.
                double* a = acc.data() + (size_t)(dim == 0 ? x : y) * cn;
                const uchar* e = row + s.step[1] * x;
                for (int c = 0; c < cn; c++) {
                    double v = (double)gx::arr::load<T>(e + c * sizeof(T));
                    // Comparisons with NaN are false, so a maximum or minimum passes over NaN
                    // elements. An average is only summed here; gxReduce divides it afterwards.
                    if (op == GX_REDUCE_MAX)
                        a[c] = v > a[c] ? v : a[c];
                    else if (op == GX_REDUCE_MIN)
                        a[c] = v < a[c] ? v : a[c];
                    else
                        a[c] += v;
                }
            }
        }
    });
}

} // namespace

void gxReduce(const GxArr* src, GxArr* dst, int dim, int op) {
    View s = gx::arr::describe(src, false), d = gx::arr::describe(dst, false);
    if (s.dims != 2 || d.dims != 2) GX_ERROR(GX_ERR_BAD_SIZE, "Both arrays must be 2-d");
    if (GX_MAT_CN(s.type) != GX_MAT_CN(d.type))
        GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "The arrays must have the same number of channels");
    // The range test relies on the operation codes lying between GX_REDUCE_SUM and GX_REDUCE_MIN.
    if (op < GX_REDUCE_SUM || op > GX_REDUCE_MIN) GX_ERROR(GX_ERR_BAD_FLAG, "Unknown reduction");
    const int rows = s.size[0], cols = s.size[1];
    if (rows == 0 || cols == 0) GX_ERROR(GX_ERR_BAD_SIZE, "The source is empty");
    // A negative dim is derived from the destination's shape. One row of the source's width means
    // dim 0, and this wins when both readings fit, as for a 1x1 destination and a one-column
    // source.
    if (dim < 0) dim = d.size[0] == 1 && d.size[1] == cols ? 0 : 1;
    if (dim > 1) GX_ERROR(GX_ERR_BAD_ARG, "dim must be -1, 0 or 1");
    const int len = dim == 0 ? cols : rows;
    if (d.size[0] != (dim == 0 ? 1 : rows) || d.size[1] != (dim == 0 ? cols : 1))
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The destination must be one row (dim 0) or one column "
                                         "(dim 1) of the source's length");
    const int cn = GX_MAT_CN(s.type);
    std::vector<double> acc((size_t)len * cn, startValue(op));
    accumulate(s, dim, op, acc);
    // The divisor is the number of elements folded into each output: 4 for a 4x3 source with dim
    // 0, 3 with dim 1.
    if (op == GX_REDUCE_AVG)
        for (double& a : acc) a /= dim == 0 ? rows : cols;
    // The destination's own depth is used here, so it may differ from the source's; the doubles
    // are converted only at this point.
    gx::arr::withDepth(d.type, [&](auto tag) {
        using T = decltype(tag);
        for (int i = 0; i < len; i++) {
            uchar* e = d.data + d.step[0] * (dim == 0 ? 0 : i) + d.step[1] * (dim == 0 ? i : 0);
            for (int c = 0; c < cn; c++)
                gx::arr::store(e + c * sizeof(T), gx::saturate_cast<T>(acc[(size_t)i * cn + c]));
        }
    });
}
