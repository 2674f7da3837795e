// Random generator, comparison rule and reference routines (gxTs*) of the test framework.
//
// The references work on GxMat headers of any row step, compute every element in double
// and store into integer depths with rounding half to even and saturation, exactly as the
// library must. Channels index the scalars (component k for channel k, up to 4).
//
// Fixed semantics shared with the library:
//  - x / 0 = 0 for every depth (division and reciprocal);
//  - comparisons compare the element value exactly with the double scalar; inRange is
//    lo <= x < hi, an AND over the channels; comparison masks hold 255 or 0;
//  - a scalar stored into an array (set, identity, logic with a scalar) is first converted
//    to the element type (round half to even and saturate for integer depths);
//  - with a channel of interest, sum / mean / deviation / norm see one channel and give
//    its value in component 0 (the others 0);
//  - minMaxLoc ties take the first element in row-major order; a mask without a non-zero
//    byte gives min = max = 0 and both locations (-1, -1);
//  - the mean of an empty mask is 0; the deviation is the population deviation.
//
// The comparison rule (gxTsElemError):
//  - integer depths: the absolute difference |a - b|, exact (a tolerance of 0 means equal);
//  - float depths: |a - b| / max(1, |a|, |b|): absolute below 1, relative above;
//  - NaN or infinity: error 0 when both sides hold the same special value (both NaN, or
//    the same infinity), otherwise an infinite error, which no tolerance accepts.
#pragma once

#include <cstdint>

#include "gycore/types.h"

// ---- random generator over the runner's 64-bit state --------------------------------

// state = low word * 1554115554 + high word (unsigned 64 bits); the new low word.
inline unsigned gxTsRandomWord(uint64_t* state) {
    uint64_t s = *state;
    s = (uint64_t)(unsigned)s * 1554115554u + (s >> 32);
    *state = s;
    return (unsigned)s;
}
// The same step; the word times 2^-32, in [0, 1).
inline double gxTsRandomFraction(uint64_t* state) {
    return gxTsRandomWord(state) * 2.3283064365386963e-10;
}
// The library generator's plain step on the same state (multiplier 4164903690).
inline unsigned gxTsLibRandomWord(uint64_t* state) {
    uint64_t s = *state;
    s = (uint64_t)(unsigned)s * 4164903690u + (s >> 32);
    *state = s;
    return (unsigned)s;
}
// The same step; the word times 2^-32, in [0, 1).
inline double gxTsLibRandomFraction(uint64_t* state) {
    return gxTsLibRandomWord(state) * 2.3283064365386963e-10;
}

// ---- element access -----------------------------------------------------------------------

double gxTsReadElem(const uchar* ptr, int depth);
// Stores v with rounding half to even and saturation for integer depths.
void gxTsWriteElem(uchar* ptr, int depth, double v);
// Largest value of a depth (integer depths; FLT_MAX / DBL_MAX for floats).
double gxTsMaxVal(int depth);
double gxTsMinVal(int depth);
// "8u", "8s", "16u", "16s", "32s", "32f", "64f"; null for an unknown depth.
const char* gxTsGetTypeName(int depth);
// Depth of a name of gxTsGetTypeName, -1 when unknown.
int gxTsTypeByName(const char* name);

// ---- comparison ---------------------------------------------------------------------------

// Error of one element pair under the comparison rule (see above).
double gxTsElemError(double a, double b, int depth);

// Where two arrays differ most.
struct GxTsMismatch {
    double max_err = 0;
    double a = 0, b = 0; // the values there
    int row = -1, col = -1, channel = -1;
};
// Compares a and b (same size and type) under the comparison rule. Returns 0 when the
// largest error is within level, RESULT_INVALID_OUTPUT (-13) when a special value
// differs, RESULT_INACCURATE (-12) otherwise; *where receives the worst element.
int gxTsCmpEps(const GxMat* a, const GxMat* b, double level, GxTsMismatch* where);

// ---- reference routines ---------------------------------------------------------------------

// dst = alpha * a + beta * b + gamma per channel (|.| when take_abs); a and b may be null.
void gxTsAdd(const GxMat* a, GxScalar alpha, const GxMat* b, GxScalar beta, GxScalar gamma,
             GxMat* dst, int take_abs);
// dst = scale * a * b.
void gxTsMul(const GxMat* a, const GxMat* b, GxScalar scale, GxMat* dst);
// dst = scale * a / b (scale / b when a is null); 0 where b is 0.
void gxTsDiv(const GxMat* a, const GxMat* b, GxScalar scale, GxMat* dst);
// Element-wise minimum (max_op 0) or maximum (1).
void gxTsMinMax(const GxMat* a, const GxMat* b, GxMat* dst, int max_op);
void gxTsMinMaxS(const GxMat* a, double s, GxMat* dst, int max_op);
// Copies elements where mask (8UC1, may be null) is non-zero.
void gxTsCopy(const GxMat* src, GxMat* dst, const GxMat* mask = nullptr);
void gxTsZero(GxMat* dst, const GxMat* mask = nullptr);
// value (converted to the element type) on the diagonal, 0 elsewhere.
void gxTsSetIdentity(GxMat* dst, GxScalar value);
// src may be dst for a square matrix.
void gxTsTranspose(const GxMat* src, GxMat* dst);
// flip_code 0: around the x axis (rows reversed), > 0: around the y axis, < 0: both.
void gxTsFlip(const GxMat* src, GxMat* dst, int flip_code);
// Channel coi (0-based) of src into the one-channel dst, and back.
void gxTsExtract(const GxMat* src, GxMat* dst, int coi);
void gxTsInsert(const GxMat* src, GxMat* dst, int coi);
// Converts to dst's depth (same channels).
void gxTsConvert(const GxMat* src, GxMat* dst);

enum { GX_TS_LOGIC_AND = 0, GX_TS_LOGIC_OR = 1, GX_TS_LOGIC_XOR = 2, GX_TS_LOGIC_NOT = 3 };
// Bitwise on the raw bytes; not ignores b.
void gxTsLogic(const GxMat* a, const GxMat* b, GxMat* dst, int logic_op);
// The scalar is first converted to the element type (one value per channel).
void gxTsLogicS(const GxMat* a, GxScalar s, GxMat* dst, int logic_op);

enum { GX_TS_CMP_EQ = 0, GX_TS_CMP_GT, GX_TS_CMP_GE, GX_TS_CMP_LT, GX_TS_CMP_LE, GX_TS_CMP_NE };
// One-channel a against b or s; dst (8UC1) gets 255 where the relation holds, else 0.
void gxTsCmp(const GxMat* a, const GxMat* b, GxMat* dst, int cmp_op);
void gxTsCmpS(const GxMat* a, double s, GxMat* dst, int cmp_op);

// Mean and population deviation per channel over the elements under the mask (all
// without a mask); coi > 0 (1-based) uses that channel only, its values in component 0.
// mean and sdv may be null. Returns the number of elements counted.
int gxTsMeanStdDevNonZero(const GxMat* a, const GxMat* mask, GxScalar* mean, GxScalar* sdv,
                          int coi);
// Minimum and maximum of a one-channel array (or channel coi, 1-based) under the mask.
void gxTsMinMaxLoc(const GxMat* a, const GxMat* mask, double* min_val, double* max_val,
                   GxPoint* min_loc, GxPoint* max_loc, int coi);
// norm_type 1 infinity, 2 L1, 4 L2, over all channels (or channel coi, 1-based).
double gxTsNorm(const GxMat* a, const GxMat* mask, int norm_type, int coi);
// dst = alpha * op(a) * op(b) + beta * op(c); flags 1, 2, 4 transpose a, b, c; c may be
// null. One-channel matrices, or two-channel complex ones (transposition does not
// conjugate).
void gxTsGEMM(const GxMat* a, const GxMat* b, double alpha, const GxMat* c, double beta, GxMat* dst,
              int flags);
// Sum of the products of all elements and channels of a and b (same size and type).
double gxTsCrossCorr(const GxMat* a, const GxMat* b);
// dst channel i = sum_j M[i][j] src channel j (+ M[i][scn] when M has scn + 1 columns)
// + shift value i; shift (may be null) is a one-channel row or column of dcn values or
// one element of dcn channels.
void gxTsTransform(const GxMat* src, GxMat* dst, const GxMat* transmat, const GxMat* shift);

// ---- neighbourhood references -------------------------------------------------------------

// Border modes of gxTsPrepareToFilter. Both are the border of the library's neighbourhood
// operations (filters, morphology, smoothing, derivatives, pyramids): reflection without
// repeating the edge element, "dcb|abcd|cba", repeated as often as a window needs, and a
// 1-element side repeats its element. Mode 0 is the filters' border, mode 1 the pyramids'.
enum { GX_TS_BORDER_FILTER = 0, GX_TS_BORDER_PYRAMID = 1 };
// Index i (any integer) of a side of n elements under that border.
int gxTsBorderIndex(int i, int n);
// dst = src at offset anchor (dst larger by the window less one in each direction), the
// border filled by the mode. fill is the value of a constant border; the two modes above
// do not use it.
void gxTsPrepareToFilter(const GxMat* src, GxMat* dst, GxPoint anchor, int border_mode,
                         GxScalar fill);
// Correlation of the bordered src with kernel (32FC1), per channel, summed in double:
// dst(y, x) = sum kernel(i, j) * src(y + i, x + j). dst is src less the kernel size plus
// one; anchor is the kernel's anchor that the border was made with (inside the kernel).
void gxTsConvolve2D(const GxMat* src, GxMat* dst, const GxMat* kernel, GxPoint anchor);
