// Direct-summation reference transforms of the transform tests (adxt_reference.cpp).
//
// Arrays are GxMat headers of 32F or 64F elements, one channel (real) or two (complex:
// real, imaginary). A vector is a single row or column of a matrix, its length rows +
// cols - 1. Sums are accumulated in double and stored in the array's depth. Flags: 1
// inverse, 2 scale, 4 rows only, 8 conjugate the second factor (spectrum product only).
#pragma once

#include "gycore/types.h"

// 1 x n GX_64FC2 table of e^(-+2 pi i k / n) by the running product (the caller releases it).
GxMat* dft_twiddle_table(int n, int inverse);
// dst[i] = sum_k src[k] w[(i k) mod n], times 1 / n with the scale flag; table may be null.
void dft_1d_reference(const GxMat* src, GxMat* dst, const GxMat* table, int flags);
// Rows into the columns of a transposed temporary, then (without the rows flag) its rows
// into the columns of dst.
void dft_2d_reference(const GxMat* src, int flags, GxMat* dst);
// n x n GX_64FC1 orthonormal DCT-II basis (its transpose for the inverse).
GxMat* dct_basis_matrix(int n, int inverse);
void dct_1d_reference(const GxMat* src, GxMat* dst, const GxMat* basis, int flags);
void dct_2d_reference(const GxMat* src, int flags, GxMat* dst);
// The full complex spectrum (dst, two channels) of a packed real one (src; mirror gives
// the conjugate halves).
void ccs_to_complex(const GxMat* src, const GxMat* mirror, GxMat* dst, int flags);
// dst = a * b (or a * conj b with flag 8), element by element; dst may be b.
void mul_complex_spectra(const GxMat* a, const GxMat* b, GxMat* dst, int flags);
