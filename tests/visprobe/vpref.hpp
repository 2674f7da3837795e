// Reference routines shared by visprobe's image tests: derivative and Gaussian kernels,
// the minimum / maximum filter over a structuring element, and owned work matrices.
#pragma once

#include "gx/filters.h"
#include "gycore/array.h"
#include "gyts/gyts.h"

// A work matrix released when it goes out of scope.
struct VpMat {
    GxMat* m;
    VpMat(int rows, int cols, int type) : m(gxCreateMat(rows, cols, type)) {}
    explicit VpMat(const GxMat* src) : m(gxCloneMat(src)) {}
    ~VpMat() { gxReleaseMat(&m); }
    VpMat(const VpMat&) = delete;
    VpMat& operator=(const VpMat&) = delete;
    GxMat* operator&() const { return m; }
};

// Coefficients of a 1-D derivative of the order (length + 1 ints): aperture < 0 gives the
// Scharr rows 3 10 3 and -1 0 1; otherwise a binomial row differenced order times.
void calc_deriv_kernel_1d(int order, int aperture, int length, int* coefficients);
// kernel (32FC1, its size chosen by the caller) = kx(dx)[j] * ky(dy)[i], negated for odd
// dy when origin is set.
void calc_deriv_kernel(int dx, int dy, int aperture, int origin, GxMat* kernel);
// The Laplacian kernel: kx[j] ky[i] + ky[j] kx[i] with kx of order 2 and ky of order 0
// (0 1 0 for aperture 1).
void calc_laplace_kernel(GxMat* kernel, int aperture);
// n Gaussian coefficients (fixed rows for n <= 7 without sigma).
void calc_gaussian_kernel_1d(int n, double sigma, float* values);
void calc_gaussian_kernel(GxMat* kernel, double sigma);

// dst(y, x) = minimum (op 0) or maximum (op 1) of the bordered src over the element's
// points (row i, column j) at src(y + i, x + j).
void gxTsMinMaxFilter(const GxMat* src, GxMat* dst, const PxlConvKernel* element, int op);

// Element (row, col, channel) of a matrix as double, and its store (rounded, saturated).
double vpGet(const GxMat* m, int r, int c, int ch = 0);
void vpSet(GxMat* m, int r, int c, int ch, double v);
