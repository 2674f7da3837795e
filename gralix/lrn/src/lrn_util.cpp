/*
 * Reads, writes and checks the small matrices that pass through the learning code, and does a
 * little dense linear algebra for it. Vector access goes through a byte offset, so one set of
 * calls serves rows, columns and several element types. Index lists and label sets come out
 * sorted, which later code can rely on. Bad arguments raise an error, while a matrix that cannot
 * be factorised is reported by a return value. Nothing here keeps state between calls.
 */
#include "lrn_util.hpp"

#include <algorithm>
#include <cmath>

#include "gycore/arithm.h"

namespace gx {
namespace lrn {

int vector_length(const GxMat* m, const char* what) {
    if (!GX_IS_MAT(m) || (m->rows != 1 && m->cols != 1))
        GX_Error_(GX_ERR_BAD_ARG, ("%s must be a row or column vector", what));
    return m->rows * m->cols;
}

// A row advances by the element size, a column by the matrix step, so a column cut from a wider
// matrix also reads correctly. The index is not checked.
double vector_at(const GxMat* m, int i) {
    const uchar* p = m->rows == 1 ? m->data.ptr + (size_t)i * GX_ELEM_SIZE(m->type)
                                  : m->data.ptr + (size_t)i * m->step;
    GxScalar value;
    gxRawDataToScalar(p, GX_MAT_DEPTH(m->type), &value);
    return value.val[0];
}

// The depth decides the meaning: with n = 3, the 8U mask 0,1,1 gives 1,2, while the 32S list 2,0
// gives 0,2. An all-zero mask gives an empty list without an error.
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
    // Sorting puts equal indices side by side, which the adjacent_find test depends on.
    std::sort(idx.begin(), idx.end());
    if (!allow_repeats && std::adjacent_find(idx.begin(), idx.end()) != idx.end())
        GX_Error_(GX_ERR_BAD_ARG, ("%s holds repeated indices", what));
    return idx;
}

void check_samples(const GxMat* m, int cols) {
    if (!GX_IS_MAT(m) || GX_MAT_TYPE(m->type) != GX_32FC1 || m->rows < 1)
        GX_Error(GX_ERR_BAD_ARG, "samples must be a non-empty 32FC1 matrix");
    if (cols >= 0 && m->cols != cols)
        GX_Error_(GX_ERR_BAD_SIZE, ("samples must have %d columns", cols));
}

void set_vector(GxMat* m, int i, double value) {
    uchar* p = m->rows == 1 ? m->data.ptr + (size_t)i * GX_ELEM_SIZE(m->type)
                            : m->data.ptr + (size_t)i * m->step;
    switch (GX_MAT_DEPTH(m->type)) {
    case GX_32F:
        *(float*)p = (float)value;
        break;
    case GX_32S:
        *(int*)p = (int)std::lrint(value);
        break;
    case GX_64F:
        *(double*)p = value;
        break;
    default:
        GX_Error(GX_ERR_BAD_ARG, "result vectors must be 32F, 32S or 64F");
    }
}

// With diff (1, 2) and inverse covariance diag(1, 0.25), the product row is (1, 0.5) and the
// result 1 + 1 = 2.
void mahalanobis_rows(const double* diff, int rows, int n, const double* inv_cov,
                      std::vector<double>& work, double* out) {
    work.resize((size_t)rows * n);
    GxMat dm = gxMat(rows, n, GX_64FC1, (void*)diff), wm = gxMat(rows, n, GX_64FC1, work.data());
    GxMat ic = gxMat(n, n, GX_64FC1, (void*)inv_cov);
    gxGEMM(&dm, &ic, 1, nullptr, 0, &wm);
    for (int i = 0; i < rows; i++) {
        const double *a = diff + (size_t)i * n, *b = &work[(size_t)i * n];
        double s = 0;
        for (int v = 0; v < n; v++) s += a[v] * b[v];
        out[i] = s;
    }
}

// Reads just the lower triangle, and leaves both a and log_det untouched when it returns false.
bool invert_spd(std::vector<double>& a, int n, double* log_det) {
    // a = L L^T, L in the lower triangle
    std::vector<double> L(a.size(), 0.0);
    double ld = 0;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j <= i; j++) {
            double s = a[(size_t)i * n + j];
            for (int k = 0; k < j; k++) s -= L[(size_t)i * n + k] * L[(size_t)j * n + k];
            if (i == j) {
                // Written as a negated test so that a NaN pivot is rejected as well.
                if (!(s > 0)) return false;
                L[(size_t)i * n + i] = std::sqrt(s);
                // s is the squared diagonal element of L, so the logs add up to log det a. For
                // rows (4, 2) and (2, 3) the pivots are 4 and 2, giving log 8.
                ld += std::log(s);
            } else {
                L[(size_t)i * n + j] = s / L[(size_t)j * n + j];
            }
        }
    }
    // L^-1 column by column, then a^-1 = L^-T L^-1
    std::vector<double> Li(a.size(), 0.0);
    for (int j = 0; j < n; j++) {
        Li[(size_t)j * n + j] = 1 / L[(size_t)j * n + j];
        for (int i = j + 1; i < n; i++) {
            double s = 0;
            for (int k = j; k < i; k++) s -= L[(size_t)i * n + k] * Li[(size_t)k * n + j];
            Li[(size_t)i * n + j] = s / L[(size_t)i * n + i];
        }
    }
    for (int i = 0; i < n; i++)
        for (int j = 0; j <= i; j++) {
            double s = 0;
            // Starts at k = i because L^-1 is zero above its diagonal.
            for (int k = i; k < n; k++) s += Li[(size_t)k * n + i] * Li[(size_t)k * n + j];
            a[(size_t)i * n + j] = a[(size_t)j * n + i] = s;
        }
    if (log_det) *log_det = ld;
    return true;
}

std::vector<int> class_labels(const GxMat* responses, const std::vector<int>& samples) {
    std::vector<int> labels;
    for (int s : samples) labels.push_back((int)std::lrint(vector_at(responses, s)));
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    return labels;
}

// With n = 0 the matrix still has one zero element, so its width is not the logical length.
GxMat* make_row(int n, int type) {
    GxMat* m = gxCreateMat(1, std::max(n, 1), type);
    gxSetZero(m);
    return m;
}

} // namespace lrn
} // namespace gx
