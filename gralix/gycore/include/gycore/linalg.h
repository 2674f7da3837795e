// Matrix algebra of gycore beyond the product and the solvers of gycore/arithm.h, plain
// interface: traces and vector products, per-element transforms, the singular value
// and symmetric eigen decompositions, covariance, Mahalanobis distance and principal
// component analysis.
//
// Matrices are GxMat (or image) headers of any row step. Everything is computed in
// double and stored once in the destination's depth (rounded and saturated for integer
// depths).
#pragma once

#include "gycore/array.h"
#include "gycore/types.h"

// ---- traces and vector products ----------------------------------------------------

// Per-channel sum of the elements (i, i), i < min(rows, cols).
GxScalar gxTrace(const GxArr* mat);
// Sum of the products of all elements and channels of a and b (same size and type).
double gxDotProduct(const GxArr* a, const GxArr* b);
// dst = a x b for three-element vectors (3x1, 1x3, or 1x1 with three channels), 32F/64F.
void gxCrossProduct(const GxArr* a, const GxArr* b, GxArr* dst);
// dst = scale.val[0] * a + b on every channel.
void gxScaleAdd(const GxArr* a, GxScalar scale, const GxArr* b, GxArr* dst);

// dst = scale * (src - delta) (src - delta)^T (order 0) or scale * (src - delta)^T
// (src - delta) (order 1). src: one channel of any depth but 8S; dst 32F or 64F of at
// least src's depth. delta (dst's depth, may be null) has src's size or is a row, a
// column or a single element that is repeated to src's size; src - delta is rounded to
// dst's depth before the product.
void gxMulTransposed(const GxArr* src, GxArr* dst, int order, const GxArr* delta = nullptr,
                     double scale = 1);

// Per-element linear transform: dst channel i = sum_j M[i][j] src channel j (+ M[i][scn]
// when M has scn + 1 columns) + shift channel i. M: dcn x scn or dcn x (scn + 1), one
// channel of 32F or 64F; shift (may be null): dcn values, as a one-channel row or
// column or as one element of dcn channels, of M's depth. src and dst: the same size
// and depth, scn and dcn channels (1 to 4).
void gxTransform(const GxArr* src, GxArr* dst, const GxMat* transmat,
                 const GxMat* shiftvec = nullptr);
// Projective transform of 2-channel (3x3 M) or 3-channel (4x4 M) points of 32F or 64F;
// M is 32F or 64F. A point whose homogeneous coordinate is 0 maps to the origin.
void gxPerspectiveTransform(const GxArr* src, GxArr* dst, const GxMat* mat);

// ---- decompositions ----------------------------------------------------------------

#define GX_SVD_MODIFY_A 1
#define GX_SVD_U_T 2
#define GX_SVD_V_T 4

// A = U W V^T for an m x n matrix A (one channel, 32F or 64F), p = min(m, n). W holds the
// singular values in decreasing order, non-negative: a p x 1 or 1 x p vector, or a
// p x p or m x n matrix with zeros off the diagonal. U (m x m, or m x p) and V (n x n,
// or n x p) have orthonormal columns, completed to full orthonormal bases when they are
// square; they are stored transposed with GX_SVD_U_T and GX_SVD_V_T and may be null.
// GX_SVD_MODIFY_A allows A to be overwritten. All arrays have A's type.
void gxSVD(GxArr* A, GxArr* W, GxArr* U = nullptr, GxArr* V = nullptr, int flags = 0);
// X = V W^+ U^T B (U^T alone when B is null: the pseudo-inverse) from a decomposition of
// gxSVD in the same layout (flags GX_SVD_U_T, GX_SVD_V_T). A singular value counts as 0
// unless it is above 2 * (sum of W) * epsilon of the depth.
void gxSVBkSb(const GxArr* W, const GxArr* U, const GxArr* V, const GxArr* B, GxArr* X, int flags);

// Eigenvalues (decreasing, into a column or row of n values) and eigenvectors (the rows
// of an n x n matrix, in the same order) of a symmetric n x n matrix (32F or 64F; only
// its lower triangle is read). Each eigenvector has unit length and its component of
// largest magnitude (the first of those equal up to rounding) positive. evects may be null.
// lowindex, highindex >= 0 keep the eigenpairs lowindex..highindex (0-based, inclusive)
// in evals and evects of that many rows; -1 keeps all.
void gxEigenVV(const GxArr* mat, GxArr* evects, GxArr* evals, double eps = 0, int lowindex = -1,
               int highindex = -1);

// ---- statistics of vectors ---------------------------------------------------------

#define GX_COVAR_SCRAMBLED 0
#define GX_COVAR_NORMAL 1
#define GX_COVAR_USE_AVG 2
#define GX_COVAR_SCALE 4
#define GX_COVAR_ROWS 8
#define GX_COVAR_COLS 16

// Covariance of count vectors, each given by vects[i] (rows or columns of any size,
// matrix or image headers, one channel of 8U, 16U, 16S, 32F or 64F), or of the rows
// (GX_COVAR_ROWS) or columns (GX_COVAR_COLS) of the single matrix vects[0]. avg (32F or
// 64F, len elements) receives their mean, or is used as given with GX_COVAR_USE_AVG. D
// holds the deviations v_i - avg as rows (rounded to avg's depth): cov (32F or 64F) =
// D^T D (len x len) with GX_COVAR_NORMAL, else D D^T (count x count), times 1/count with
// GX_COVAR_SCALE.
void gxCalcCovarMatrix(const GxArr** vects, int count, GxArr* cov, GxArr* avg, int flags);
// sqrt((a - b)^T M (a - b)) for vectors a, b (n elements, 32F or 64F) and M (n x n).
double gxMahalanobis(const GxArr* a, const GxArr* b, const GxArr* mat);

#define GX_PCA_DATA_AS_ROW 0
#define GX_PCA_DATA_AS_COL 1
#define GX_PCA_USE_AVG 2

// Principal components of the vectors in data (rows, or columns with GX_PCA_DATA_AS_COL;
// one channel of 32F or 64F): avg (a row, or a column) receives the mean (or is used with
// GX_PCA_USE_AVG), evals the decreasing eigenvalues of the covariance (scaled by 1/N)
// and evects the eigenvectors as rows; their sizes (at most the vector length) give the
// number of components.
void gxCalcPCA(const GxArr* data, GxArr* avg, GxArr* eigenvals, GxArr* eigenvects, int flags);
// Projections of vectors (rows when avg is a row, columns when it is a column) on the
// first k eigenvectors, k being the result's width (rows layout) or height: (data - avg)
// evects^T, or evects (data - avg).
void gxProjectPCA(const GxArr* data, const GxArr* avg, const GxArr* eigenvects, GxArr* result);
// The reverse: proj evects + avg (rows), or evects^T proj + avg (columns).
void gxBackProjectPCA(const GxArr* proj, const GxArr* avg, const GxArr* eigenvects, GxArr* result);
