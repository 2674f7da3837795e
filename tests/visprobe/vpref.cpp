// Reference kernels and the minimum / maximum filter of the image tests.
#include "vpref.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

// Computes derivative, Laplacian and Gaussian kernels and a brute-force minimum or maximum filter.
// A 1-D routine fills one row of coefficients per axis, and its 2-D partner multiplies those rows
// into a matrix the caller has already sized. Matrix elements pass as double through vpGet and
// vpSet, which take the depth from the matrix type, so the loops need no code per depth.
double vpGet(const GxMat* m, int r, int c, int ch) {
    int depth = GX_MAT_DEPTH(m->type);
    // step counts bytes per row, while channels are interleaved within it: with 3 one-byte
    // channels, column 2, channel 1 lies 2 * 3 + 1 = 7 bytes into the row.
    return gxTsReadElem(m->data.ptr + (size_t)m->step * r +
                            ((size_t)c * GX_MAT_CN(m->type) + ch) * GX_DEPTH_BYTES(depth),
                        depth);
}

void vpSet(GxMat* m, int r, int c, int ch, double v) {
    int depth = GX_MAT_DEPTH(m->type);
    gxTsWriteElem(m->data.ptr + (size_t)m->step * r +
                      ((size_t)c * GX_MAT_CN(m->type) + ch) * GX_DEPTH_BYTES(depth),
                  depth, v);
}

void calc_deriv_kernel_1d(int order, int aperture, int length, int* k) {
    if (aperture < 0) {
        static const int smooth[] = {3, 10, 3}, diff[] = {-1, 0, 1};
        std::copy(order ? diff : smooth, (order ? diff : smooth) + 3, k);
        return;
    }
    std::fill(k, k + length + 1, 0);
    k[0] = 1;
    // Each pass multiplies the row by (1 1). Running i downwards keeps k[i - 1] at its value from
    // before the pass.
    for (int pass = 0; pass < length - order - 1; pass++)
        for (int i = length - 1; i >= 1; i--) k[i] = k[i - 1] + k[i];
    // Each pass replaces k[i] by k[i - 1] - k[i]; going upwards, the overwritten neighbour must be
    // kept in old_prev. Length 3, order 2 gives 1 0 0, then -1 1 0, then 1 -2 1.
    for (int pass = 0; pass < order; pass++) {
        int old_prev = k[0];
        k[0] = -k[0];
        for (int i = 1; i < length; i++) {
            int old = k[i];
            k[i] = old_prev - old;
            old_prev = old;
        }
    }
}

void calc_deriv_kernel(int dx, int dy, int aperture, int origin, GxMat* kernel) {
    int rows = kernel->rows, cols = kernel->cols;
    // The 1-D routine writes three values for a negative aperture and length + 1 otherwise, so the
    // buffers cover both.
    std::vector<int> kx(std::max(cols, 3) + 1), ky(std::max(rows, 3) + 1);
    calc_deriv_kernel_1d(dx, aperture, cols, kx.data());
    calc_deriv_kernel_1d(dy, aperture, rows, ky.data());
    float sign = origin && dy % 2 == 1 ? -1.f : 1.f;
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) vpSet(kernel, i, j, 0, (float)kx[j] * ((float)ky[i] * sign));
}

void calc_laplace_kernel(GxMat* kernel, int aperture) {
    int rows = kernel->rows, cols = kernel->cols;
    std::vector<int> kx(std::max(cols, 3) + 1), ky(std::max(rows, 3) + 1, 0);
    calc_deriv_kernel_1d(2, aperture, cols, kx.data());
    if (aperture > 1)
        calc_deriv_kernel_1d(0, aperture, rows, ky.data());
    else
        ky[1] = 1;
    // Both rows are indexed by i and by j, so the kernel has to be square. Aperture 1 at 3 x 3
    // gives -4 in the centre, 1 beside it and 0 in the corners.
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) vpSet(kernel, i, j, 0, kx[j] * ky[i] + ky[j] * kx[i]);
}

void calc_gaussian_kernel_1d(int n, double sigma, float* v) {
    static const float rows[4][7] = {
        {1},
        {0.25f, 0.5f, 0.25f},
        {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
        {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};
    if (n <= 7 && sigma <= 0) {
        std::copy(rows[n / 2], rows[n / 2] + n, v);
        return;
    }
    // For n = 9 this gives 3 * 0.3 + 0.8 = 1.7.
    if (sigma <= 0) sigma = (n / 2 - 1) * 0.3 + 0.8;
    int c = n / 2;
    double s = -0.5 / (sigma * sigma), sum = 1;
    v[c] = 1;
    // n must be odd: for an even n, c + i would reach v[n], past the end.
    for (int i = 1; i <= c; i++) {
        float t = (float)std::exp(s * i * i);
        v[c - i] = v[c + i] = t;
        sum += 2.0 * t;
    }
    double scale = 1 / sum;
    for (int i = 0; i < n; i++) v[i] = (float)(v[i] * scale);
}

void calc_gaussian_kernel(GxMat* kernel, double sigma) {
    std::vector<float> kx(kernel->cols), ky(kernel->rows);
    calc_gaussian_kernel_1d(kernel->cols, sigma, kx.data());
    calc_gaussian_kernel_1d(kernel->rows, sigma, ky.data());
    for (int i = 0; i < kernel->rows; i++)
        for (int j = 0; j < kernel->cols; j++) vpSet(kernel, i, j, 0, kx[j] * ky[i]);
}

void gxTsMinMaxFilter(const GxMat* src, GxMat* dst, const PxlConvKernel* e, int op) {
    GX_Assert(dst->rows == src->rows - e->nRows + 1 && dst->cols == src->cols - e->nCols + 1);
    int cn = GX_MAT_CN(src->type);
    for (int y = 0; y < dst->rows; y++)
        for (int x = 0; x < dst->cols; x++)
            for (int ch = 0; ch < cn; ch++) {
                // Starts at the infinity that loses to every finite value, so the first selected
                // point replaces it.
                double best = op ? -HUGE_VAL : HUGE_VAL;
                for (int i = 0; i < e->nRows; i++)
                    for (int j = 0; j < e->nCols; j++) {
                        if (!e->values[i * e->nCols + j]) continue;
                        double v = vpGet(src, y + i, x + j, ch);
                        best = op ? std::max(best, v) : std::min(best, v);
                    }
                vpSet(dst, y, x, ch, best);
            }
}
