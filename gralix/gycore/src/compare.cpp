// Element comparisons and range tests into 8-bit masks (255 true, 0 false).
#include "arithm_impl.hpp"

namespace {

template <typename A, typename B> bool holds(A x, B y, int op) {
    switch (op) {
    case GX_CMP_EQ:
        return x == y;
    case GX_CMP_GT:
        return x > y;
    case GX_CMP_GE:
        return x >= y;
    case GX_CMP_LT:
        return x < y;
    case GX_CMP_LE:
        return x <= y;
    // Stands for GX_CMP_NE. Unknown codes would land here too, so callers run checkOp first.
    default:
        return x != y;
    }
}

void checkOp(int op) {
    if (op < GX_CMP_EQ || op > GX_CMP_NE) GX_ERROR(GX_ERR_BAD_FLAG, "Unknown comparison operation");
}

// dst (8UC1) = 255 where lo <= x < hi in every channel; lo/hi are arrays, or the scalars
// slo/shi when the arrays are null.
void inRange(const GxArr* a, const GxArr* lo, const GxArr* hi, const GxScalar* slo,
             const GxScalar* shi, GxArr* dst) {
    using gx::ew::View;
    // Slots are a, then lo and hi if given, then dst. So dst has index 3 with array bounds and 1
    // with scalars, and the row function relies on lo and hi being 1 and 2.
    View v[4];
    int n = 0;
    v[n++] = gx::ew::operand(a);
    if (lo) {
        v[n] = gx::ew::operand(lo);
        gx::ew::requireLike(v[0], v[n++]);
        v[n] = gx::ew::operand(hi);
        gx::ew::requireLike(v[0], v[n++]);
    }
    v[n] = gx::ew::operand(dst);
    gx::ew::requireMaskLike(v[0], v[n], 1);
    const int d = n++;
    const int cn = GX_MAT_CN(v[0].type);
    gx::arr::withDepth(v[0].type, [&](auto zero) {
        using T = decltype(zero);
        // Rows may be joined, since the test does not depend on an element's position.
        gx::arr::forEachRow(n, v, true, [&](uchar** p, const size_t* st, int len) {
            for (int i = 0; i < len; i++) {
                const T* x = (const T*)(p[0] + st[0] * i);
                bool inside = true;
                for (int c = 0; c < cn && inside; c++) {
                    if (lo)
                        inside = ((const T*)(p[1] + st[1] * i))[c] <= x[c] &&
                                 x[c] < ((const T*)(p[2] + st[2] * i))[c];
                    else
                        inside = slo->val[c] <= x[c] && x[c] < shi->val[c];
                }
                // One failing channel clears the whole element. As hi is exclusive, an 8-bit 255
                // fails against any 8-bit hi array, while a scalar hi of 256 lets it pass.
                p[d][st[d] * i] = inside ? 255 : 0;
            }
        });
    });
}

} // namespace

void gxCmp(const GxArr* a, const GxArr* b, GxArr* dst, int cmp_op) {
    checkOp(cmp_op);
    gx::ew::map<2, gx::ew::DST_8U>(
        {a, b}, dst, nullptr, [=](auto x, auto y, int) { return holds(x, y, cmp_op) ? 255 : 0; });
}

void gxCmpS(const GxArr* a, double s, GxArr* dst, int cmp_op) {
    checkOp(cmp_op);
    // The comparison is done in double, so a fractional s works on integer elements: 3 > 2.5 holds
    // and 2 > 2.5 does not.
    gx::ew::map<1, gx::ew::DST_8U>(
        {a}, dst, nullptr, [=](auto x, int) { return holds((double)x, s, cmp_op) ? 255 : 0; });
}

void gxInRange(const GxArr* a, const GxArr* lo, const GxArr* hi, GxArr* dst) {
    // A null lo would send inRange to the scalar bounds, which are null in this call.
    if (!lo || !hi) GX_ERROR(GX_ERR_NULL_POINTER, "NULL array pointer is passed");
    inRange(a, lo, hi, nullptr, nullptr, dst);
}

void gxInRangeS(const GxArr* a, GxScalar lo, GxScalar hi, GxArr* dst) {
    inRange(a, nullptr, nullptr, &lo, &hi, dst);
}
