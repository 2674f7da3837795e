// Sorting the rows or columns of a matrix, and symmetric completion.
#include <algorithm>
#include <cstring>
#include <vector>

#include "arithm_impl.hpp"

namespace {

using gx::ew::View;

// Sorts each row or column of a single-channel matrix, optionally reporting where the values came
// from, and mirrors one triangle of a square matrix onto the other. gxSort passes its arrays
// through plane, which accepts only two-dimensional single-channel ones, then sorts one line at a
// time in a buffer. Since a line is read whole before it is written, the output may be the source
// itself.
View plane(const GxArr* arr) {
    View v = gx::ew::operand(arr);
    if (v.dims != 2 || GX_MAT_CN(v.type) != 1)
        GX_ERROR(GX_ERR_BAD_SIZE, "The array must be a two-dimensional single-channel array");
    return v;
}

} // namespace

void gxSort(const GxArr* src, GxArr* dst, GxArr* idx, int flags) {
    // Without dst the sorted values go back into src.
    View s = plane(src), d = dst ? plane(dst) : s;
    gx::ew::requireLike(s, d);
    View ix;
    if (idx) {
        ix = plane(idx);
        if (ix.type != GX_32SC1)
            GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "The index array must be 32SC1");
        gx::arr::checkSameShape(s, ix);
    }
    const bool byColumn = (flags & GX_SORT_EVERY_COLUMN) != 0;
    const bool descending = (flags & GX_SORT_DESCENDING) != 0;
    // Line l, position k: along a row or down a column.
    const int lines = byColumn ? s.size[1] : s.size[0];
    const int len = byColumn ? s.size[0] : s.size[1];
    auto offset = [&](const View& v, int l, int k) {
        return byColumn ? v.step[0] * k + v.step[1] * l : v.step[0] * l + v.step[1] * k;
    };
    gx::arr::withDepth(s.type, [&](auto zero) {
        using T = decltype(zero);
        std::vector<std::pair<T, int>> line(len);
        for (int l = 0; l < lines; l++) {
            // Each value carries its old position, which becomes the index output: 30, 10, 20 in
            // ascending order gives 10, 20, 30 with indices 1, 2, 0.
            for (int k = 0; k < len; k++) line[k] = {*(const T*)(s.data + offset(s, l, k)), k};
            // Stable, so that equal values keep their original order in either direction;
            // NaNs go last, which keeps the order strict and weak.
            std::stable_sort(line.begin(), line.end(), [descending](const auto& a, const auto& b) {
                // NaN is the value that differs from itself. When b is NaN, a goes first unless it
                // is NaN too; when just a is NaN, the comparison below is false.
                if (b.first != b.first) return a.first == a.first;
                return descending ? a.first > b.first : a.first < b.first;
            });
            for (int k = 0; k < len; k++) {
                *(T*)(d.data + offset(d, l, k)) = line[k].first;
                if (idx) *(int*)(ix.data + offset(ix, l, k)) = line[k].second;
            }
        }
    });
}

void gxCompleteSymm(GxMat* matrix, int lower_to_upper) {
    View m = gx::ew::operand(matrix);
    if (m.dims != 2 || m.size[0] != m.size[1])
        GX_ERROR(GX_ERR_BAD_SIZE, "The matrix must be square");
    const size_t esz = GX_ELEM_SIZE(m.type);
    auto at = [&](int y, int x) { return m.data + m.step[0] * y + m.step[1] * x; };
    // Visits the cells below the diagonal and pairs (i, j) with (j, i); a 3 x 3 matrix gives (1,
    // 0), (2, 0) and (2, 1). The diagonal is left as it is.
    for (int i = 0; i < m.size[0]; i++)
        for (int j = 0; j < i; j++) {
            if (lower_to_upper)
                std::memcpy(at(j, i), at(i, j), esz);
            else
                std::memcpy(at(i, j), at(j, i), esz);
        }
}
