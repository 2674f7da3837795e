#include "lrn_util.hpp"

#include <algorithm>

namespace gx {
namespace lrn {

int vector_length(const GxMat* m, const char* what) {
    if (!GX_IS_MAT(m) || (m->rows != 1 && m->cols != 1))
        GX_Error_(GX_ERR_BAD_ARG, ("%s must be a row or column vector", what));
    return m->rows * m->cols;
}

double vector_at(const GxMat* m, int i) {
    const uchar* p = m->rows == 1 ? m->data.ptr + (size_t)i * GX_ELEM_SIZE(m->type)
                                  : m->data.ptr + (size_t)i * m->step;
    GxScalar value;
    gxRawDataToScalar(p, GX_MAT_DEPTH(m->type), &value);
    return value.val[0];
}

std::vector<int> index_list(const GxMat* m, int n, const char* what, bool allow_repeats) {
    std::vector<int> idx;
    if (!m) {
        idx.resize(n);
        for (int i = 0; i < n; i++) idx[i] = i;
        return idx;
    }
    int len = vector_length(m, what);
    int depth = GX_MAT_DEPTH(m->type);
    if (depth == GX_8U || depth == GX_8S) {
        if (len != n) GX_Error_(GX_ERR_BAD_SIZE, ("%s mask must have %d elements", what, n));
        for (int i = 0; i < n; i++)
            if (vector_at(m, i) != 0) idx.push_back(i);
        return idx;
    }
    if (depth != GX_32S) GX_Error_(GX_ERR_BAD_ARG, ("%s must be 8U mask or 32S list", what));
    idx.resize(len);
    for (int i = 0; i < len; i++) {
        int v = (int)vector_at(m, i);
        if (v < 0 || v >= n)
            GX_Error_(GX_ERR_OUT_OF_RANGE, ("%s holds index %d out of range", what, v));
        idx[i] = v;
    }
    std::sort(idx.begin(), idx.end());
    if (!allow_repeats && std::adjacent_find(idx.begin(), idx.end()) != idx.end())
        GX_Error_(GX_ERR_BAD_ARG, ("%s holds repeated indices", what));
    return idx;
}

GxMat* make_row(int n, int type) {
    GxMat* m = gxCreateMat(1, std::max(n, 1), type);
    gxSetZero(m);
    return m;
}

} // namespace lrn
} // namespace gx
