// Discrete Fourier and cosine transforms of gycore, plain interface.
//
// Arrays are GxMat headers (or images without a channel of interest) of 32F or 64F
// elements and any row step; source and destination have the same size and depth and the
// destination may be the source (in place). Every transform computes in double and
// rounds once per pass into the destination's depth.
//
// Shape: a single row, or a single column without GX_DXT_ROWS, is one vector; any other
// matrix is transformed in two dimensions (rows, then columns), or row by row with
// GX_DXT_ROWS. Lengths may be any positive size; lengths whose prime factors are 2, 3
// and 5 (see gxGetOptimalDFTSize) are the fastest.
//
// Packed real spectrum (CCS, one channel) of a real vector of length n: position 0 holds
// Re X[0]; positions 2k - 1 and 2k hold Re X[k] and Im X[k] for 1 <= k < (n + 1) / 2;
// for even n the last position holds Re X[n / 2]. The other half of the spectrum is the
// complex conjugate (X[n - k] = conj X[k]). In two dimensions every row is packed so,
// except that column 0 and, for an even width, the last column hold columns packed the
// same way down the rows. With GX_DXT_ROWS every row is packed on its own.
#pragma once

#include "gycore/types.h"

#define GX_DXT_FORWARD 0
#define GX_DXT_INVERSE 1
// Divides the result by the number of elements transformed (each pass by its length).
#define GX_DXT_SCALE 2
#define GX_DXT_INV_SCALE (GX_DXT_INVERSE + GX_DXT_SCALE)
#define GX_DXT_INVERSE_SCALE GX_DXT_INV_SCALE
// Transforms every row on its own.
#define GX_DXT_ROWS 4
// gxMulSpectrums: multiplies by the complex conjugate of the second spectrum.
#define GX_DXT_MUL_CONJ 8

// The DFT (forward: e^(-2 pi i jk / n); inverse: e^(+2 pi i jk / n)). Channels of
// (src, dst): (2, 2) complex to complex; (1, 1) real to packed spectrum (forward) or
// packed spectrum to real (inverse: the real vector whose spectrum is the Hermitian
// completion of the packed one); (1, 2) real to its full complex spectrum (forward only);
// (2, 1) the real part of the inverse of a complex spectrum (inverse only).
// nonzero_rows > 0: a forward transform takes the source rows from nonzero_rows on as
// zeros; an inverse computes only the first nonzero_rows rows of the result and sets the
// others to zero. GX_DXT_MUL_CONJ is ignored.
void gxDFT(const GxArr* src, GxArr* dst, int flags, int nonzero_rows = 0);
// The orthonormal DCT-II (forward) and its transpose, the DCT-III (GX_DXT_INVERSE), of
// one-channel arrays. GX_DXT_SCALE and GX_DXT_MUL_CONJ are ignored.
void gxDCT(const GxArr* src, GxArr* dst, int flags);
// The element-wise product of two spectra of the same size and type: two-channel complex
// arrays, or one-channel packed spectra laid out as gxDFT writes them for the given
// GX_DXT_ROWS flag. GX_DXT_MUL_CONJ conjugates b. dst may be a or b.
void gxMulSpectrums(const GxArr* a, const GxArr* b, GxArr* dst, int flags);
// The smallest size not below size0 whose prime factors are 2, 3 and 5 (1 for size0 <= 1);
// -1 when no int is that large.
int gxGetOptimalDFTSize(int size0);
