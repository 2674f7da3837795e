// Generic n-dimensional views of arrays and the row walk behind the whole-array operations.
#include "array_impl.hpp"

namespace gx {
namespace arr {

// Zero dimensions count as no elements, not as the empty product 1.
size_t View::total() const {
    size_t n = dims > 0 ? 1 : 0;
    for (int i = 0; i < dims; i++) n *= (size_t)size[i];
    return n;
}

View describe(const GxArr* arr, bool useCoi) {
    View v;
    if (kindOf(arr) == KIND_MATND) {
        const GxMatND* m = (const GxMatND*)arr;
        if (!m->data.ptr) GX_ERROR(GX_ERR_NULL_POINTER, "The array has NULL data pointer");
        v.data = m->data.ptr;
        v.type = GX_MAT_TYPE(m->type);
        v.dims = m->dims;
        for (int i = 0; i < m->dims; i++) {
            v.size[i] = m->dim[i].size;
            v.step[i] = (size_t)m->dim[i].step;
        }
        return v;
    }
    GxMat stub;
    int coi = 0;
    const GxMat* m = gxGetMat(arr, &stub, &coi);
    v.data = m->data.ptr;
    v.type = GX_MAT_TYPE(m->type);
    v.dims = 2;
    v.size[0] = m->rows;
    v.size[1] = m->cols;
    v.step[0] = (size_t)m->step;
    v.step[1] = GX_ELEM_SIZE(m->type);
    if (coi > 0 && useCoi) {
        // The COI counts from 1: channel 2 of 8UC3 starts one byte in. step[1] was set from the
        // full type and stays 3, so a walk hops from pixel to pixel.
        v.data += (size_t)(coi - 1) * GX_ELEM_SIZE1(v.type);
        v.type = GX_MAT_DEPTH(v.type);
    } else if (coi > 0) {
        GX_ERROR(GX_ERR_COI_UNSUPPORTED, "COI is not supported by the function");
    }
    return v;
}

// Trailing ones are dropped from the longer shape only: 5 matches 5 x 1 but not 1 x 5. Element
// types are not compared.
void checkSameShape(const View& a, const View& b) {
    // A 1-d array of n elements matches an n x 1 matrix.
    int da = a.dims, db = b.dims;
    while (da > 1 && a.size[da - 1] == 1 && da > db) da--;
    while (db > 1 && b.size[db - 1] == 1 && db > da) db--;
    bool same = da == db;
    for (int i = 0; same && i < da; i++) same = a.size[i] == b.size[i];
    if (!same) GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The arrays differ in size");
}

View describeMask(const GxArr* mask, const View& ref) {
    View m = describe(mask, false);
    if (m.type != GX_8UC1) GX_ERROR(GX_ERR_BAD_MASK, "The mask must be 8-bit single-channel");
    checkSameShape(m, ref);
    return m;
}

void forEachRow(int n, const View* views, bool collapse,
                const std::function<void(uchar** ptrs, const size_t* strides, int len)>& f) {
    // The step, pointer and stride tables below have room for four views.
    if (n < 1 || n > 4) GX_ERROR(GX_ERR_INTERNAL, "Bad number of arrays to walk");
    const View& shape = views[0];
    // An empty shape must leave here, because the loop below calls f before it tests for the end.
    if (shape.total() == 0) return;
    int dims = shape.dims;
    int size[GX_MAX_DIM];
    for (int d = 0; d < dims; d++) size[d] = shape.size[d];
    // Per view: steps aligned to the shape's dimensions (a trailing 1 pads shorter views).
    size_t step[4][GX_MAX_DIM];
    for (int k = 0; k < n; k++)
        for (int d = 0; d < dims; d++) step[k][d] = d < views[k].dims ? views[k].step[d] : 0;
    if (collapse) {
        while (dims > 1) {
            bool joinable = true;
            // Two dimensions join when the outer step equals the inner step times the inner size
            // in every view. Three rows of 4 bytes with step 4 become one row of 12; a step of 8
            // in a single view keeps the rows apart for all.
            for (int k = 0; k < n && joinable; k++)
                joinable = step[k][dims - 2] == step[k][dims - 1] * size[dims - 1];
            if (!joinable) break;
            size[dims - 2] *= size[dims - 1];
            for (int k = 0; k < n; k++) step[k][dims - 2] = step[k][dims - 1];
            dims--;
        }
    }
    int idx[GX_MAX_DIM] = {};
    uchar* ptrs[4];
    size_t strides[4];
    for (int k = 0; k < n; k++) strides[k] = step[k][dims - 1];
    for (;;) {
        for (int k = 0; k < n; k++) {
            ptrs[k] = views[k].data;
            for (int d = 0; d < dims - 1; d++) ptrs[k] += step[k][d] * idx[d];
        }
        f(ptrs, strides, size[dims - 1]);
        // Advances like an odometer over all but the innermost dimension: for 2 x 3 x 4, idx runs
        // (0, 0), (0, 1), (0, 2), (1, 0) and so on, six calls of length 4. With one dimension d
        // starts at -1, so a single call ends the walk.
        int d = dims - 2;
        while (d >= 0 && ++idx[d] == size[d]) idx[d--] = 0;
        if (d < 0) break;
    }
}

} // namespace arr
} // namespace gx
