// Reference routines of the test framework: plain loops in double over GxMat headers.
#include "gyts/tsref.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "gycore/error.h"
#include "gycore/saturate.h"

namespace {

// Computes expected results for array operations with simple element loops that tests can compare
// library output against. Most routines read values as double through valueAt, calculate in double
// and store through storeAt, which rounds and saturates once at the end; copying and logic work on
// raw bytes instead. Sizes are asserted at the start, and results go into arrays the caller has
// allocated. gxTsElemError defines the error of one value and gxTsCmpEps the verdict for a whole
// array. gxTsPrepareToFilter and gxTsConvolve2D form a pair: the first builds the bordered image,
// the second filters it without a border.
int depthOf(const GxMat* m) {
    return GX_MAT_DEPTH(m->type);
}
int cnOf(const GxMat* m) {
    return GX_MAT_CN(m->type);
}
// Rows are reached through step, which may exceed the bytes of the elements. The cast makes the
// product size_t, so large arrays do not overflow int.
uchar* rowOf(const GxMat* m, int r) {
    return m->data.ptr + (size_t)m->step * r;
}
void checkSize(const GxMat* a, const GxMat* b) {
    GX_Assert(a->rows == b->rows && a->cols == b->cols);
}
void checkSizeAndChannels(const GxMat* a, const GxMat* b) {
    checkSize(a, b);
    GX_Assert(GX_MAT_CN(a->type) == GX_MAT_CN(b->type));
}
// A GxScalar has four values, so per-channel scalars cannot serve more channels than that.
void checkScalarChannels(const GxMat* m) {
    GX_Assert(cnOf(m) <= 4);
}

// Calls f(row, col, channel) for every channel value of m in row-major order.
template <typename F> void forEachValue(const GxMat* m, F f) {
    int cn = cnOf(m);
    for (int r = 0; r < m->rows; r++)
        for (int c = 0; c < m->cols; c++)
            for (int k = 0; k < cn; k++) f(r, c, k);
}

// Channels are interleaved: in a 3-channel array, channel 1 of column 2 is value 2 * 3 + 1 = 7 of
// the row.
double valueAt(const GxMat* m, int r, int c, int k) {
    int depth = depthOf(m);
    return gxTsReadElem(rowOf(m, r) + ((size_t)c * cnOf(m) + k) * GX_DEPTH_BYTES(depth), depth);
}
void storeAt(GxMat* m, int r, int c, int k, double v) {
    int depth = depthOf(m);
    gxTsWriteElem(rowOf(m, r) + ((size_t)c * cnOf(m) + k) * GX_DEPTH_BYTES(depth), depth, v);
}
uchar* elemAt(const GxMat* m, int r, int c) {
    return rowOf(m, r) + (size_t)c * GX_ELEM_SIZE(m->type);
}
// A null mask selects everything. The mask is read as one byte per element, and any nonzero byte
// selects.
bool maskAt(const GxMat* mask, int r, int c) {
    return !mask || rowOf(mask, r)[c] != 0;
}

// The channels a statistic visits and the result component of each.
std::vector<int> statChannels(const GxMat* a, int coi) {
    // coi counts from 1 here, with 0 for all channels. A single chosen channel puts its result
    // into component 0, whatever its number, and may lie beyond the fourth.
    if (coi > 0) {
        GX_Assert(coi <= cnOf(a));
        return {coi - 1};
    }
    checkScalarChannels(a);
    std::vector<int> ch(cnOf(a));
    for (int k = 0; k < cnOf(a); k++) ch[k] = k;
    return ch;
}

// One element of dst's type holding the scalar (one value per channel).
std::vector<uchar> scalarElem(GxScalar s, int type) {
    int depth = GX_MAT_DEPTH(type), cn = GX_MAT_CN(type), esz1 = GX_DEPTH_BYTES(depth);
    GX_Assert(cn <= 4);
    std::vector<uchar> buf((size_t)cn * esz1);
    // Each value is converted like an array element, so 300 becomes 255 in an 8-bit unsigned type.
    for (int k = 0; k < cn; k++) gxTsWriteElem(buf.data() + (size_t)k * esz1, depth, s.val[k]);
    return buf;
}

uchar logicByte(uchar a, uchar b, int op) {
    switch (op) {
    case GX_TS_LOGIC_AND:
        return a & b;
    case GX_TS_LOGIC_OR:
        return a | b;
    case GX_TS_LOGIC_XOR:
        return a ^ b;
    case GX_TS_LOGIC_NOT:
        return (uchar)~a;
    }
    GX_Error(GX_ERR_BAD_ARG, "Unknown logic operation");
}

bool relation(double a, double b, int cmp_op) {
    switch (cmp_op) {
    case GX_TS_CMP_EQ:
        return a == b;
    case GX_TS_CMP_GT:
        return a > b;
    case GX_TS_CMP_GE:
        return a >= b;
    case GX_TS_CMP_LT:
        return a < b;
    case GX_TS_CMP_LE:
        return a <= b;
    case GX_TS_CMP_NE:
        return a != b;
    }
    GX_Error(GX_ERR_BAD_ARG, "Unknown comparison code");
}

} // namespace

// Every supported depth, including 32-bit integers, fits a double exactly, so reading loses
// nothing.
double gxTsReadElem(const uchar* p, int depth) {
    switch (depth) {
    case GX_8U:
        return *p;
    case GX_8S:
        return *(const schar*)p;
    case GX_16U:
        return *(const ushort*)p;
    case GX_16S:
        return *(const short*)p;
    case GX_32S:
        return *(const int*)p;
    case GX_32F:
        return *(const float*)p;
    case GX_64F:
        return *(const double*)p;
    }
    GX_Error(GX_ERR_BAD_DEPTH, "Unknown depth");
}

// Integer depths saturate instead of wrapping: -5 is stored as 0 in GX_8U and as -5 in GX_8S.
void gxTsWriteElem(uchar* p, int depth, double v) {
    switch (depth) {
    case GX_8U:
        *p = gx::saturate_cast<uchar>(v);
        return;
    case GX_8S:
        *(schar*)p = gx::saturate_cast<schar>(v);
        return;
    case GX_16U:
        *(ushort*)p = gx::saturate_cast<ushort>(v);
        return;
    case GX_16S:
        *(short*)p = gx::saturate_cast<short>(v);
        return;
    case GX_32S:
        *(int*)p = gx::saturate_cast<int>(v);
        return;
    case GX_32F:
        *(float*)p = (float)v;
        return;
    case GX_64F:
        *(double*)p = v;
        return;
    }
    GX_Error(GX_ERR_BAD_DEPTH, "Unknown depth");
}

double gxTsMaxVal(int depth) {
    // The entries are indexed by depth, so their order must follow the GX_8U to GX_64F constants,
    // here as well as in min_vals and type_names.
    static const double max_vals[] = {255, 127, 65535, 32767, 2147483647., FLT_MAX, DBL_MAX};
    GX_Assert(depth >= 0 && depth <= GX_64F);
    return max_vals[depth];
}
double gxTsMinVal(int depth) {
    static const double min_vals[] = {0, -128, 0, -32768, -2147483648., -FLT_MAX, -DBL_MAX};
    GX_Assert(depth >= 0 && depth <= GX_64F);
    return min_vals[depth];
}

static const char* const type_names[] = {"8u", "8s", "16u", "16s", "32s", "32f", "64f"};

const char* gxTsGetTypeName(int depth) {
    return depth >= 0 && depth <= GX_64F ? type_names[depth] : nullptr;
}
// The inverse of gxTsGetTypeName; an unknown or null name gives -1.
int gxTsTypeByName(const char* name) {
    for (int d = 0; name && d <= GX_64F; d++)
        if (strcmp(name, type_names[d]) == 0) return d;
    return -1;
}

double gxTsElemError(double a, double b, int depth) {
    // Equal infinities and a pair of NaNs count as equal. Any other pair with a non-finite value
    // gets an infinite error, so no finite tolerance accepts it.
    if (!std::isfinite(a) || !std::isfinite(b)) {
        bool same = (std::isnan(a) && std::isnan(b)) || a == b;
        return same ? 0 : INFINITY;
    }
    double diff = std::fabs(a - b);
    // Integers are compared by absolute difference.
    if (depth < GX_32F) return diff;
    // Floating-point errors are relative for large values and absolute for small ones: 1000
    // against 1001 gives 1 / 1001, about 0.001, and 0.25 against 0.5 gives 0.25, because the
    // divisor is at least 1.
    return diff / std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

// Finds the largest element error and compares it with level; an error equal to level still
// passes. where, if given, receives the position and both values of the worst element.
int gxTsCmpEps(const GxMat* a, const GxMat* b, double level, GxTsMismatch* where) {
    checkSize(a, b);
    GX_Assert(GX_ARE_TYPES_EQ(a, b));
    int depth = depthOf(a);
    GxTsMismatch worst;
    bool stop = false;
    forEachValue(a, [&](int r, int c, int k) {
        // forEachValue cannot be left early, so after an infinite error the remaining calls return
        // at once and that element stays the reported one.
        if (stop) return;
        double va = valueAt(a, r, c, k), vb = valueAt(b, r, c, k);
        double err = gxTsElemError(va, vb, depth);
        if (err > worst.max_err) {
            worst = {err, va, vb, r, c, k};
            stop = std::isinf(err);
        }
    });
    if (where) *where = worst;
    // -13 is kept for a mismatch that involves NaN or infinity. Two finite values can also reach
    // an infinite error when their difference overflows, and those count as an ordinary
    // inaccuracy, -12.
    if (std::isinf(worst.max_err) && !(std::isfinite(worst.a) && std::isfinite(worst.b)))
        return -13;
    return worst.max_err > level ? -12 : 0;
}

// Computes alpha * a + beta * b + gamma for each channel; a null a or b drops its term.
void gxTsAdd(const GxMat* a, GxScalar alpha, const GxMat* b, GxScalar beta, GxScalar gamma,
             GxMat* dst, int take_abs) {
    checkScalarChannels(dst);
    if (a) checkSizeAndChannels(a, dst);
    if (b) checkSizeAndChannels(b, dst);
    forEachValue(dst, [&](int r, int c, int k) {
        // The sum is held in double until the end, so intermediate values may leave the range of
        // dst: 200 + 100 - 100 is stored as 200 in 8 bits, not as 155.
        double v = gamma.val[k];
        if (a) v += alpha.val[k] * valueAt(a, r, c, k);
        if (b) v += beta.val[k] * valueAt(b, r, c, k);
        storeAt(dst, r, c, k, take_abs ? std::fabs(v) : v);
    });
}

void gxTsMul(const GxMat* a, const GxMat* b, GxScalar scale, GxMat* dst) {
    checkScalarChannels(dst);
    checkSize(a, dst);
    checkSize(b, dst);
    // a and b are read at the channel numbers of dst, so they need at least as many channels as
    // dst.
    forEachValue(dst, [&](int r, int c, int k) {
        storeAt(dst, r, c, k, scale.val[k] * valueAt(a, r, c, k) * valueAt(b, r, c, k));
    });
}

void gxTsDiv(const GxMat* a, const GxMat* b, GxScalar scale, GxMat* dst) {
    checkScalarChannels(dst);
    if (a) checkSize(a, dst);
    checkSize(b, dst);
    forEachValue(dst, [&](int r, int c, int k) {
        double den = valueAt(b, r, c, k);
        // Without a the routine gives the scaled reciprocal, scale / b.
        double num = a ? scale.val[k] * valueAt(a, r, c, k) : scale.val[k];
        // Division by zero is defined as 0 for all depths, floating-point ones included.
        storeAt(dst, r, c, k, den != 0 ? num / den : 0.);
    });
}

void gxTsMinMax(const GxMat* a, const GxMat* b, GxMat* dst, int max_op) {
    checkSize(a, dst);
    checkSize(b, dst);
    forEachValue(dst, [&](int r, int c, int k) {
        double va = valueAt(a, r, c, k), vb = valueAt(b, r, c, k);
        storeAt(dst, r, c, k, max_op ? std::max(va, vb) : std::min(va, vb));
    });
}

// The comparison is made in double before the result is stored, so s may lie outside the range of
// dst: the minimum of 8-bit values and 300 leaves them unchanged.
void gxTsMinMaxS(const GxMat* a, double s, GxMat* dst, int max_op) {
    checkSize(a, dst);
    forEachValue(dst, [&](int r, int c, int k) {
        double va = valueAt(a, r, c, k);
        storeAt(dst, r, c, k, max_op ? std::max(va, s) : std::min(va, s));
    });
}

void gxTsCopy(const GxMat* src, GxMat* dst, const GxMat* mask) {
    checkSize(src, dst);
    // Bytes are copied without conversion, so the types may differ as long as the element sizes
    // agree. Elements not selected by the mask keep their old contents.
    GX_Assert(GX_ELEM_SIZE(src->type) == GX_ELEM_SIZE(dst->type));
    if (mask) checkSize(mask, dst);
    size_t esz = GX_ELEM_SIZE(dst->type);
    for (int r = 0; r < dst->rows; r++)
        for (int c = 0; c < dst->cols; c++)
            if (maskAt(mask, r, c)) memmove(elemAt(dst, r, c), elemAt(src, r, c), esz);
}

void gxTsZero(GxMat* dst, const GxMat* mask) {
    if (mask) checkSize(mask, dst);
    size_t esz = GX_ELEM_SIZE(dst->type);
    for (int r = 0; r < dst->rows; r++)
        for (int c = 0; c < dst->cols; c++)
            if (maskAt(mask, r, c)) memset(elemAt(dst, r, c), 0, esz);
}

// The array need not be square: elements with equal row and column get the scalar, all others
// become 0.
void gxTsSetIdentity(GxMat* dst, GxScalar value) {
    std::vector<uchar> diag = scalarElem(value, dst->type);
    for (int r = 0; r < dst->rows; r++)
        for (int c = 0; c < dst->cols; c++) {
            if (r == c)
                memcpy(elemAt(dst, r, c), diag.data(), diag.size());
            else
                memset(elemAt(dst, r, c), 0, diag.size());
        }
}

void gxTsTranspose(const GxMat* src, GxMat* dst) {
    GX_Assert(src->rows == dst->cols && src->cols == dst->rows);
    GX_Assert(GX_ELEM_SIZE(src->type) == GX_ELEM_SIZE(dst->type));
    size_t esz = GX_ELEM_SIZE(dst->type);
    // In place, each pair across the diagonal is swapped once, starting at c = r + 1; covering
    // both halves would swap everything back. This needs a square array.
    if (src->data.ptr == dst->data.ptr) {
        GX_Assert(src->rows == src->cols && src->step == dst->step);
        std::vector<uchar> t(esz);
        for (int r = 0; r < dst->rows; r++)
            for (int c = r + 1; c < dst->cols; c++) {
                memcpy(t.data(), elemAt(dst, r, c), esz);
                memcpy(elemAt(dst, r, c), elemAt(dst, c, r), esz);
                memcpy(elemAt(dst, c, r), t.data(), esz);
            }
        return;
    }
    for (int r = 0; r < dst->rows; r++)
        for (int c = 0; c < dst->cols; c++) memcpy(elemAt(dst, r, c), elemAt(src, c, r), esz);
}

void gxTsFlip(const GxMat* src, GxMat* dst, int flip_code) {
    checkSize(src, dst);
    GX_Assert(GX_ELEM_SIZE(src->type) == GX_ELEM_SIZE(dst->type));
    size_t esz = GX_ELEM_SIZE(dst->type), row_bytes = esz * dst->cols;
    // Work from a copy of the source so that src may be dst.
    std::vector<uchar> copy(row_bytes * src->rows);
    for (int r = 0; r < src->rows; r++) memcpy(&copy[row_bytes * r], rowOf(src, r), row_bytes);
    for (int r = 0; r < dst->rows; r++) {
        // Zero reverses the rows, a positive code the columns and a negative code both.
        int sr = flip_code <= 0 ? dst->rows - 1 - r : r;
        for (int c = 0; c < dst->cols; c++) {
            // Columns are mirrored about the middle: with 3 columns, column 0 is taken from column
            // 2 and column 1 from itself.
            int sc = flip_code != 0 ? dst->cols - 1 - c : c;
            memcpy(elemAt(dst, r, c), &copy[row_bytes * sr + esz * sc], esz);
        }
    }
}

void gxTsExtract(const GxMat* src, GxMat* dst, int coi) {
    checkSize(src, dst);
    // coi counts from 0 here and in gxTsInsert, unlike in the statistics routines, where 1 is the
    // first channel.
    GX_Assert(cnOf(dst) == 1 && coi >= 0 && coi < cnOf(src));
    GX_Assert(depthOf(src) == depthOf(dst));
    size_t esz1 = GX_DEPTH_BYTES(depthOf(src));
    for (int r = 0; r < dst->rows; r++)
        for (int c = 0; c < dst->cols; c++)
            memcpy(elemAt(dst, r, c), elemAt(src, r, c) + esz1 * coi, esz1);
}

// Replaces one channel of dst and leaves the others as they are.
void gxTsInsert(const GxMat* src, GxMat* dst, int coi) {
    checkSize(src, dst);
    GX_Assert(cnOf(src) == 1 && coi >= 0 && coi < cnOf(dst));
    GX_Assert(depthOf(src) == depthOf(dst));
    size_t esz1 = GX_DEPTH_BYTES(depthOf(src));
    for (int r = 0; r < dst->rows; r++)
        for (int c = 0; c < dst->cols; c++)
            memcpy(elemAt(dst, r, c) + esz1 * coi, elemAt(src, r, c), esz1);
}

// Converts between depths without scaling; values outside the range of an integer dst are
// saturated by gxTsWriteElem.
void gxTsConvert(const GxMat* src, GxMat* dst) {
    checkSize(src, dst);
    GX_Assert(cnOf(src) == cnOf(dst));
    forEachValue(dst, [&](int r, int c, int k) { storeAt(dst, r, c, k, valueAt(src, r, c, k)); });
}

void gxTsLogic(const GxMat* a, const GxMat* b, GxMat* dst, int logic_op) {
    checkSize(a, dst);
    if (logic_op != GX_TS_LOGIC_NOT) checkSize(b, dst);
    size_t row_bytes = (size_t)GX_ELEM_SIZE(dst->type) * dst->cols;
    for (int r = 0; r < dst->rows; r++) {
        const uchar* pa = rowOf(a, r);
        // For NOT b is not touched and may be null; pa stands in so that the loop has a readable
        // second operand.
        const uchar* pb = logic_op != GX_TS_LOGIC_NOT ? rowOf(b, r) : pa;
        uchar* pd = rowOf(dst, r);
        for (size_t i = 0; i < row_bytes; i++) pd[i] = logicByte(pa[i], pb[i], logic_op);
    }
}

void gxTsLogicS(const GxMat* a, GxScalar s, GxMat* dst, int logic_op) {
    checkSize(a, dst);
    // The scalar is first converted to an element of a's type, because the operation acts on the
    // stored bits and not on numeric values.
    std::vector<uchar> elem = scalarElem(s, a->type);
    size_t esz = elem.size();
    for (int r = 0; r < dst->rows; r++) {
        const uchar* pa = rowOf(a, r);
        uchar* pd = rowOf(dst, r);
        // Each row starts at an element boundary, so i % esz picks the matching byte of the
        // scalar's element. dst must have the element size of a.
        for (size_t i = 0; i < esz * dst->cols; i++)
            pd[i] = logicByte(pa[i], elem[i % esz], logic_op);
    }
}

// The result is a mask of 255 where the relation holds and 0 elsewhere, for one-channel inputs.
void gxTsCmp(const GxMat* a, const GxMat* b, GxMat* dst, int cmp_op) {
    checkSize(a, dst);
    checkSize(b, dst);
    GX_Assert(cnOf(a) == 1 && cnOf(b) == 1 && GX_MAT_TYPE(dst->type) == GX_8UC1);
    for (int r = 0; r < dst->rows; r++)
        for (int c = 0; c < dst->cols; c++)
            rowOf(dst, r)[c] = relation(valueAt(a, r, c, 0), valueAt(b, r, c, 0), cmp_op) ? 255 : 0;
}

void gxTsCmpS(const GxMat* a, double s, GxMat* dst, int cmp_op) {
    checkSize(a, dst);
    GX_Assert(cnOf(a) == 1 && GX_MAT_TYPE(dst->type) == GX_8UC1);
    for (int r = 0; r < dst->rows; r++)
        for (int c = 0; c < dst->cols; c++)
            rowOf(dst, r)[c] = relation(valueAt(a, r, c, 0), s, cmp_op) ? 255 : 0;
}

// Returns the number of elements the mask selects, counted once per element and not per channel.
// mean and sdv may each be null.
int gxTsMeanStdDevNonZero(const GxMat* a, const GxMat* mask, GxScalar* mean, GxScalar* sdv,
                          int coi) {
    if (mask) checkSize(mask, a);
    std::vector<int> channels = statChannels(a, coi);
    int count = 0;
    double sum[4] = {0, 0, 0, 0}, sq[4] = {0, 0, 0, 0};
    for (int r = 0; r < a->rows; r++)
        for (int c = 0; c < a->cols; c++)
            if (maskAt(mask, r, c)) {
                count++;
                for (size_t i = 0; i < channels.size(); i++)
                    sum[i] += valueAt(a, r, c, channels[i]);
            }
    GxScalar m, d;
    // With nothing selected the division is skipped, and m and d keep their initial values.
    for (size_t i = 0; i < channels.size() && count > 0; i++) m.val[i] = sum[i] / count;
    // Second pass around the mean: the population deviation without cancellation.
    for (int r = 0; r < a->rows; r++)
        for (int c = 0; c < a->cols; c++)
            if (maskAt(mask, r, c))
                for (size_t i = 0; i < channels.size(); i++) {
                    double t = valueAt(a, r, c, channels[i]) - m.val[i];
                    sq[i] += t * t;
                }
    for (size_t i = 0; i < channels.size() && count > 0; i++) d.val[i] = std::sqrt(sq[i] / count);
    if (mean) *mean = m;
    if (sdv) *sdv = d;
    return count;
}

// The position gives the column in x and the row in y. If the mask selects nothing, both values
// are 0 and both positions are (-1, -1).
void gxTsMinMaxLoc(const GxMat* a, const GxMat* mask, double* min_val, double* max_val,
                   GxPoint* min_loc, GxPoint* max_loc, int coi) {
    if (mask) checkSize(mask, a);
    GX_Assert(coi > 0 || cnOf(a) == 1);
    int k = coi > 0 ? coi - 1 : 0;
    double lo = 0, hi = 0;
    GxPoint lo_at(-1, -1), hi_at(-1, -1);
    for (int r = 0; r < a->rows; r++)
        for (int c = 0; c < a->cols; c++) {
            if (!maskAt(mask, r, c)) continue;
            double v = valueAt(a, r, c, k);
            // A negative x marks that no element has been seen, so the first one is taken whatever
            // its value. The strict comparisons keep the first of several equal extremes in
            // row-major order.
            if (lo_at.x < 0 || v < lo) lo = v, lo_at = GxPoint(c, r);
            if (hi_at.x < 0 || v > hi) hi = v, hi_at = GxPoint(c, r);
        }
    if (min_val) *min_val = lo;
    if (max_val) *max_val = hi;
    if (min_loc) *min_loc = lo_at;
    if (max_loc) *max_loc = hi_at;
}

// Type 1 is the largest absolute value, 2 their sum and 4 the root of the sum of squares: the
// values 3 and -4 give 4, 7 and 5. All visited channels go into the one result.
double gxTsNorm(const GxMat* a, const GxMat* mask, int norm_type, int coi) {
    if (mask) checkSize(mask, a);
    std::vector<int> channels = statChannels(a, coi);
    double n = 0;
    for (int r = 0; r < a->rows; r++)
        for (int c = 0; c < a->cols; c++) {
            if (!maskAt(mask, r, c)) continue;
            for (int k : channels) {
                double v = std::fabs(valueAt(a, r, c, k));
                if (norm_type == 1)
                    n = std::max(n, v);
                else if (norm_type == 2)
                    n += v;
                else
                    n += v * v;
            }
        }
    GX_Assert(norm_type == 1 || norm_type == 2 || norm_type == 4);
    return norm_type == 4 ? std::sqrt(n) : n;
}

// Computes alpha * a * b + beta * c, where bits 1, 2 and 4 of flags transpose a, b and c. Two
// channels are treated as the real and imaginary parts of a complex number; transposing does not
// conjugate.
void gxTsGEMM(const GxMat* a, const GxMat* b, double alpha, const GxMat* c, double beta, GxMat* dst,
              int flags) {
    const int cn = cnOf(a);
    GX_Assert((cn == 1 || cn == 2) && cnOf(b) == cn && cnOf(dst) == cn && (!c || cnOf(c) == cn));
    using Complex = std::complex<double>;
    auto at = [cn](const GxMat* m, bool t, int i, int j) {
        // Transposing only swaps the indices of the read, so no transposed copy is made.
        int r = t ? j : i, col = t ? i : j;
        return Complex(valueAt(m, r, col, 0), cn == 2 ? valueAt(m, r, col, 1) : 0.);
    };
    bool ta = flags & 1, tb = flags & 2, tc = flags & 4;
    // The sizes are those after transposing: a 2x3 a with bit 1 set gives 3 rows and an inner
    // length of 2.
    int rows = ta ? a->cols : a->rows, inner = ta ? a->rows : a->cols;
    int cols = tb ? b->rows : b->cols;
    GX_Assert((tb ? b->cols : b->rows) == inner && dst->rows == rows && dst->cols == cols);
    if (c) GX_Assert((tc ? c->cols : c->rows) == rows && (tc ? c->rows : c->cols) == cols);
    // The whole product is collected before anything is stored, so dst may be the same array as a,
    // b or c.
    std::vector<Complex> out((size_t)rows * cols);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            Complex s = 0;
            for (int k = 0; k < inner; k++) s += at(a, ta, i, k) * at(b, tb, k, j);
            out[(size_t)i * cols + j] = alpha * s + (c ? beta * at(c, tc, i, j) : Complex(0));
        }
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            storeAt(dst, i, j, 0, out[(size_t)i * cols + j].real());
            if (cn == 2) storeAt(dst, i, j, 1, out[(size_t)i * cols + j].imag());
        }
}

// The plain sum of products over all elements and channels, without subtracting means or
// normalizing.
double gxTsCrossCorr(const GxMat* a, const GxMat* b) {
    checkSizeAndChannels(a, b);
    double s = 0;
    for (int r = 0; r < a->rows; r++)
        for (int col = 0; col < a->cols; col++)
            for (int k = 0; k < cnOf(a); k++) s += valueAt(a, r, col, k) * valueAt(b, r, col, k);
    return s;
}

void gxTsTransform(const GxMat* src, GxMat* dst, const GxMat* transmat, const GxMat* shift) {
    checkSize(src, dst);
    const int scn = cnOf(src), dcn = cnOf(dst);
    GX_Assert(depthOf(src) == depthOf(dst) && cnOf(transmat) == 1 && transmat->rows == dcn &&
              (transmat->cols == scn || transmat->cols == scn + 1));
    std::vector<double> offset(dcn, 0.);
    for (int i = 0; i < dcn; i++) {
        // An extra last column of transmat is a constant offset for each output channel; shift, if
        // given, is added to it.
        if (transmat->cols == scn + 1) offset[i] = valueAt(transmat, i, scn, 0);
        if (shift) {
            // A one-channel row or column, or one element of dcn channels.
            bool multi = cnOf(shift) > 1;
            GX_Assert(multi ? cnOf(shift) == dcn && shift->rows * shift->cols == 1
                            : shift->rows * shift->cols == dcn);
            offset[i] += multi              ? valueAt(shift, 0, 0, i)
                         : shift->rows == 1 ? valueAt(shift, 0, i, 0)
                                            : valueAt(shift, i, 0, 0);
        }
    }
    for (int r = 0; r < src->rows; r++)
        for (int col = 0; col < src->cols; col++) {
            double v[4];
            for (int i = 0; i < dcn; i++) {
                v[i] = offset[i];
                for (int j = 0; j < scn; j++)
                    v[i] += valueAt(transmat, i, j, 0) * valueAt(src, r, col, j);
            }
            // All output channels are computed before the first is stored, since dst may be src
            // and each of them reads every input channel.
            for (int i = 0; i < dcn; i++) storeAt(dst, r, col, i, v[i]);
        }
}

// Mirrors an index into 0..n-1 without repeating the edge element. For n = 4 the period is 6:
// index -1 becomes 5 and then 6 - 5 = 1, and index 4 becomes 6 - 4 = 2.
int gxTsBorderIndex(int i, int n) {
    GX_Assert(n > 0);
    // One element would make the period 0 and the remainder below a division by zero.
    if (n == 1) return 0;
    int period = 2 * n - 2;
    i %= period;
    // The remainder of a negative number is zero or negative in C++, so it is moved into
    // 0..period-1.
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

// Places src inside the larger dst with its first element at anchor and fills the margins by
// mirroring. The assertions make sure that src fits there completely.
void gxTsPrepareToFilter(const GxMat* src, GxMat* dst, GxPoint anchor, int border_mode, GxScalar) {
    GX_Assert(border_mode == GX_TS_BORDER_FILTER || border_mode == GX_TS_BORDER_PYRAMID);
    GX_Assert(GX_ARE_TYPES_EQ(src, dst) && dst->rows >= src->rows && dst->cols >= src->cols);
    GX_Assert(anchor.x >= 0 && anchor.y >= 0 && anchor.x <= dst->cols - src->cols &&
              anchor.y <= dst->rows - src->rows);
    size_t esz = GX_ELEM_SIZE(src->type);
    for (int r = 0; r < dst->rows; r++) {
        // Inside the src area the index maps to itself, so the same lines copy the image and build
        // its border.
        int sr = gxTsBorderIndex(r - anchor.y, src->rows);
        for (int c = 0; c < dst->cols; c++)
            memcpy(elemAt(dst, r, c), elemAt(src, sr, gxTsBorderIndex(c - anchor.x, src->cols)),
                   esz);
    }
}

// Sums kernel times src without flipping the kernel, so this is a correlation. The window for an
// output element starts at the same row and column of src whatever the anchor, which is only
// checked for range.
void gxTsConvolve2D(const GxMat* src, GxMat* dst, const GxMat* kernel, GxPoint anchor) {
    GX_Assert(GX_MAT_TYPE(kernel->type) == GX_32FC1 && cnOf(src) == cnOf(dst));
    GX_Assert(anchor.x >= 0 && anchor.x < kernel->cols && anchor.y >= 0 && anchor.y < kernel->rows);
    // Only positions where the kernel lies wholly inside src are computed: 12 rows and a kernel of
    // 3 rows leave 10. The border must already be part of src.
    GX_Assert(dst->rows == src->rows - kernel->rows + 1 &&
              dst->cols == src->cols - kernel->cols + 1);
    std::vector<double> k((size_t)kernel->rows * kernel->cols);
    for (int i = 0; i < kernel->rows; i++)
        for (int j = 0; j < kernel->cols; j++)
            k[(size_t)i * kernel->cols + j] = valueAt(kernel, i, j, 0);
    forEachValue(dst, [&](int r, int c, int ch) {
        double s = 0;
        for (int i = 0; i < kernel->rows; i++)
            for (int j = 0; j < kernel->cols; j++)
                s += k[(size_t)i * kernel->cols + j] * valueAt(src, r + i, c + j, ch);
        storeAt(dst, r, c, ch, s);
    });
}
