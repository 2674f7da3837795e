// Element-wise operations, statistics, matrix sort and dense linear algebra of gycore,
// plain interface.
//
// Arrays are GxMat, GxMatND or PxlImage headers of any row step; an image is seen
// through its ROI. Unless stated otherwise the arrays of one call have the same size,
// the same element type (1 to 4 channels of any depth) and the destination may be one
// of the sources.
//
// Semantics shared by every function here:
// - Results stored in integer depths are rounded half to even and saturated
//   (gx::saturate_cast). Arithmetic computes in double and rounds the result once; a
//   scalar operand of arithmetic is used as the double it is.
// - Where a scalar is stored as an element (gxSet, gxSetIdentity, logic with a scalar)
//   it is first converted to the element type as gxScalarToRawData does: integer depths
//   round half to even and saturate, 32F takes the float value.
// - Division by zero gives 0 for every depth (gxDiv, also with a null first array).
// - Comparisons (gxCmp, gxCmpS, gxInRange, gxInRangeS) compare each element's value
//   exactly with the other element or with the double scalar (the scalar is never
//   rounded) and write 255 (true) or 0 (false). A range test is lo <= x < hi, the AND
//   over all channels, into one 8-bit channel.
// - Masks are 8UC1 of the array's size; elements under a zero mask byte keep the
//   destination's previous value. Reductions count only elements under a non-zero byte.
// - Channel of interest: element-wise operations work on the selected channel of an
//   image as on a one-channel array. gxSum, gxAvg, gxAvgSdv and gxNorm treat the
//   selected channel as a one-channel array and return its value in component 0
//   (other components 0). gxCountNonZero (like gxMinMaxLoc) needs one channel or a COI.
// - Reductions accumulate in double. The mean over no element (an empty mask) is 0;
//   the deviation of gxAvgSdv is the population deviation.
#pragma once

#include "gycore/array.h"
#include "gycore/error.h"
#include "gycore/types.h"

// ---- arithmetic ----------------------------------------------------------------

// dst = a + b / a - b (only under a non-zero mask byte when a mask is given).
void gxAdd(const GxArr* a, const GxArr* b, GxArr* dst, const GxArr* mask = nullptr);
void gxSub(const GxArr* a, const GxArr* b, GxArr* dst, const GxArr* mask = nullptr);
// dst = a + s, dst = a - s and dst = s - a, channel c with s.val[c].
void gxAddS(const GxArr* a, GxScalar s, GxArr* dst, const GxArr* mask = nullptr);
void gxSubS(const GxArr* a, GxScalar s, GxArr* dst, const GxArr* mask = nullptr);
void gxSubRS(const GxArr* a, GxScalar s, GxArr* dst, const GxArr* mask = nullptr);
// dst = a * alpha + b * beta + gamma.
void gxAddWeighted(const GxArr* a, double alpha, const GxArr* b, double beta, double gamma,
                   GxArr* dst);
// dst = |a - b| and dst = |a - s| (note the argument order of gxAbsDiffS).
void gxAbsDiff(const GxArr* a, const GxArr* b, GxArr* dst);
void gxAbsDiffS(const GxArr* a, GxArr* dst, GxScalar s);
#define gxAbs(src, dst) gxAbsDiffS((src), (dst), gxScalarAll(0))
// dst = scale * a * b.
void gxMul(const GxArr* a, const GxArr* b, GxArr* dst, double scale = 1);
// dst = scale * a / b, or scale / b when a is null; 0 where b is 0.
void gxDiv(const GxArr* a, const GxArr* b, GxArr* dst, double scale = 1);
// Element-wise minimum and maximum, of two arrays or with a scalar.
void gxMin(const GxArr* a, const GxArr* b, GxArr* dst);
void gxMax(const GxArr* a, const GxArr* b, GxArr* dst);
void gxMinS(const GxArr* a, double s, GxArr* dst);
void gxMaxS(const GxArr* a, double s, GxArr* dst);
// dst (8U, the channels of src) = |src * scale + shift|.
void gxConvertScaleAbs(const GxArr* src, GxArr* dst, double scale = 1, double shift = 0);
#define gxCvtScaleAbs gxConvertScaleAbs

// ---- bitwise logic (on the raw bytes of any depth) ---------------------------------

void gxAnd(const GxArr* a, const GxArr* b, GxArr* dst, const GxArr* mask = nullptr);
void gxOr(const GxArr* a, const GxArr* b, GxArr* dst, const GxArr* mask = nullptr);
void gxXor(const GxArr* a, const GxArr* b, GxArr* dst, const GxArr* mask = nullptr);
void gxAndS(const GxArr* a, GxScalar s, GxArr* dst, const GxArr* mask = nullptr);
void gxOrS(const GxArr* a, GxScalar s, GxArr* dst, const GxArr* mask = nullptr);
void gxXorS(const GxArr* a, GxScalar s, GxArr* dst, const GxArr* mask = nullptr);
void gxNot(const GxArr* a, GxArr* dst);

// ---- comparison ---------------------------------------------------------------------

#define GX_CMP_EQ 0
#define GX_CMP_GT 1
#define GX_CMP_GE 2
#define GX_CMP_LT 3
#define GX_CMP_LE 4
#define GX_CMP_NE 5

// dst (8U with the channels of a) = 255 where a cmp b holds, else 0.
void gxCmp(const GxArr* a, const GxArr* b, GxArr* dst, int cmp_op);
void gxCmpS(const GxArr* a, double s, GxArr* dst, int cmp_op);
// dst (8UC1) = 255 where lo <= a < hi in every channel, else 0.
void gxInRange(const GxArr* a, const GxArr* lo, const GxArr* hi, GxArr* dst);
void gxInRangeS(const GxArr* a, GxScalar lo, GxScalar hi, GxArr* dst);

// ---- statistics ------------------------------------------------------------------

#define GX_C 1
#define GX_L1 2
#define GX_L2 4
#define GX_NORM_MASK 7
#define GX_RELATIVE 8
#define GX_DIFF 16
#define GX_DIFF_C (GX_DIFF | GX_C)
#define GX_DIFF_L1 (GX_DIFF | GX_L1)
#define GX_DIFF_L2 (GX_DIFF | GX_L2)
#define GX_RELATIVE_C (GX_RELATIVE | GX_C)
#define GX_RELATIVE_L1 (GX_RELATIVE | GX_L1)
#define GX_RELATIVE_L2 (GX_RELATIVE | GX_L2)

// Per-channel sum.
GxScalar gxSum(const GxArr* arr);
// Number of non-zero elements of a one-channel array (or an image with a COI).
int gxCountNonZero(const GxArr* arr);
// Per-channel mean.
GxScalar gxAvg(const GxArr* arr, const GxArr* mask = nullptr);
// Per-channel mean and population standard deviation; either output may be null.
void gxAvgSdv(const GxArr* arr, GxScalar* mean, GxScalar* std_dev, const GxArr* mask = nullptr);
// Norm of a (b null) or of a - b (GX_C largest absolute value, GX_L1 sum of absolute
// values, GX_L2 square root of the sum of squares, over all channels). With GX_RELATIVE
// the norm of a - b is divided by (norm of b + DBL_EPSILON).
double gxNorm(const GxArr* a, const GxArr* b = nullptr, int norm_type = GX_L2,
              const GxArr* mask = nullptr);

#define GX_REDUCE_SUM 0
#define GX_REDUCE_AVG 1
#define GX_REDUCE_MAX 2
#define GX_REDUCE_MIN 3
// Collapses a non-empty 2-d array per channel to one row (dim 0: a value per column) or one
// column (dim 1: a value per row) by sum, mean, maximum or minimum; dim -1 takes the
// direction from dst's shape. Accumulates in double and stores into dst's depth (rounded
// half to even and saturated); dst has src's channel count.
void gxReduce(const GxArr* src, GxArr* dst, int dim = -1, int op = GX_REDUCE_SUM);

// ---- memory operations ------------------------------------------------------------------

// The diagonal set to value (converted as gxSet does), every other element 0.
void gxSetIdentity(GxArr* arr, GxScalar value = gxRealScalar(1));
// flip_mode 0 reverses the rows, > 0 the columns, < 0 both. dst null: in place.
void gxFlip(const GxArr* src, GxArr* dst = nullptr, int flip_mode = 0);
#define gxMirror gxFlip
// Channel i of src into the one-channel dst_i; null destinations are skipped.
void gxSplit(const GxArr* src, GxArr* dst0, GxArr* dst1, GxArr* dst2, GxArr* dst3);
// The one-channel src_i into channel i of dst; null sources leave their channel alone.
void gxMerge(const GxArr* src0, const GxArr* src1, const GxArr* src2, const GxArr* src3,
             GxArr* dst);
// dst tiled with copies of src: dst(i, j) = src(i mod rows, j mod cols).
void gxRepeat(const GxArr* src, GxArr* dst);
// dst = the transpose of src; dst == src (square) transposes in place.
void gxTranspose(const GxArr* src, GxArr* dst);
#define gxT gxTranspose

// ---- matrix sort and symmetric completion ---------------------------------------------

#define GX_SORT_EVERY_ROW 0
#define GX_SORT_EVERY_COLUMN 1
#define GX_SORT_ASCENDING 0
#define GX_SORT_DESCENDING 16

// Sorts every row (or every column) of a one-channel src into dst; idx (32SC1) gets the
// original positions along the sort direction. src == dst (or dst null) sorts in place.
// Equal values keep their original order; NaNs come last in either direction.
void gxSort(const GxArr* src, GxArr* dst = nullptr, GxArr* idx = nullptr, int flags = 0);
// Makes a square matrix symmetric: lower_to_upper != 0 copies the part below the
// diagonal above it, else the part above it below.
void gxCompleteSymm(GxMat* matrix, int lower_to_upper = 0);

// ---- linear algebra (32F or 64F matrices, computed in double) ----------------------------

#define GX_GEMM_A_T 1
#define GX_GEMM_B_T 2
#define GX_GEMM_C_T 4

// D = alpha * op(A) * op(B) + beta * op(C), op transposing by flags. One channel, or two
// channels for complex matrices (transposition never conjugates). C may be null (or is
// ignored when beta is 0). D may be one of the inputs.
void gxGEMM(const GxArr* A, const GxArr* B, double alpha, const GxArr* C, double beta, GxArr* D,
            int tABC = 0);
#define gxMatMulAdd(src1, src2, src3, dst) gxGEMM((src1), (src2), 1., (src3), 1., (dst), 0)
#define gxMatMul(src1, src2, dst) gxMatMulAdd((src1), (src2), nullptr, (dst))

#define GX_LU 0
#define GX_SVD 1
#define GX_SVD_SYM 2
#define GX_CHOLESKY 3
#define GX_QR 4
#define GX_NORMAL 16

// Solves A X = B. GX_LU (square A, partial pivoting) returns 0 for a singular A (X is
// then zeroed); GX_CHOLESKY (symmetric positive definite A) returns 0 when A is not;
// GX_SVD and GX_SVD_SYM give the least-squares, minimum-norm solution of any A; GX_QR the
// least-squares solution of a full-rank A with rows >= cols; GX_NORMAL added to a method
// solves the normal equations A^T A X = A^T B with it. Returns 1 otherwise.
int gxSolve(const GxArr* A, const GxArr* B, GxArr* X, int method = GX_LU);
// dst = the inverse of src. GX_LU (square) returns the determinant and zeroes dst when
// it is 0; GX_SVD / GX_SVD_SYM give the pseudo-inverse (dst of the transposed size) and
// return the ratio of the smallest to the largest singular value (0 when all are 0);
// GX_CHOLESKY returns 1, or 0 (dst zeroed) when src is not positive definite.
double gxInvert(const GxArr* src, GxArr* dst, int method = GX_LU);
#define gxInv gxInvert
// Determinant of a square matrix (LU with partial pivoting in double).
double gxDet(const GxArr* mat);

// Rotation vector (3x1 or 1x3, or 1x1 with 3 channels) to rotation matrix (3x3) or back.
// The vector's direction is the axis and its length the angle (radians). jacobian, when
// given, receives the derivatives: 3x9 (or 9x3) dR/dr for vector to matrix (row i holds
// dR/dr_i with R's elements in row-major order), 9x3 (or 3x9) dr/dR for matrix to vector
// (row k holds dr/dR_k), so that the product of the two is the identity. Returns 1.
int gxRodrigues2(const GxMat* src, GxMat* dst, GxMat* jacobian = nullptr);

// ---- clustering -----------------------------------------------------------------------

// The plain generator state of gycore/rng.h (the same declaration).
typedef uint64 GxRNG;

#define GX_KMEANS_RANDOM_CENTERS 0
#define GX_KMEANS_USE_INITIAL_LABELS 1
#define GX_KMEANS_PP_CENTERS 2

// k-means of the rows of samples (32FC1, or n x 1 with the dimensions as channels) into
// cluster_count clusters. labels (32SC1, n elements as a row or a column vector, any
// row step) receives each row's cluster 0..k-1 (with GX_KMEANS_USE_INITIAL_LABELS it
// holds the starting labels of the first attempt). Every other attempt seeds its centres
// with k-means++ (GX_KMEANS_RANDOM_CENTERS and GX_KMEANS_PP_CENTERS alike) from rng, or
// from a fixed generator state when rng is null, so the result is then the same on
// every run. An attempt stops after termcrit.max_iter iterations (whatever the type
// says; 100 when it is not positive, never more than 10000), when no centre moves, or,
// with GX_TERMCRIT_EPS, when no centre moves more than termcrit.epsilon. The attempt of
// least compactness (sum of squared distances to the centres) wins; centers (k x dims,
// 32F) and compactness receive its result when given. Returns 1.
int gxKMeans2(const GxArr* samples, int cluster_count, GxArr* labels, GxTermCriteria termcrit,
              int attempts = 1, GxRNG* rng = nullptr, int flags = 0, GxArr* centers = nullptr,
              double* compactness = nullptr);
