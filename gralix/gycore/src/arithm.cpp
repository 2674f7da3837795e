// Element-wise arithmetic, minimum and maximum, and the absolute scaled conversion.
#include <algorithm>

#include "arithm_impl.hpp"

using gx::ew::DST_8U;
using gx::ew::DST_SAME;
using gx::ew::map;

void gxAdd(const GxArr* a, const GxArr* b, GxArr* dst, const GxArr* mask) {
    // Casting x first makes the sum run in double, so two 32-bit integer elements of 2000000000
    // reach map as 4000000000 instead of overflowing.
    map<2, DST_SAME>({a, b}, dst, mask, [](auto x, auto y, int) { return (double)x + y; });
}

void gxSub(const GxArr* a, const GxArr* b, GxArr* dst, const GxArr* mask) {
    map<2, DST_SAME>({a, b}, dst, mask, [](auto x, auto y, int) { return (double)x - y; });
}

void gxAddS(const GxArr* a, GxScalar s, GxArr* dst, const GxArr* mask) {
    // Each channel c reads its own entry of s.val, so one scalar can shift the channels by
    // different amounts.
    map<1, DST_SAME>({a}, dst, mask, [&](auto x, int c) { return x + s.val[c]; });
}

void gxSubS(const GxArr* a, GxScalar s, GxArr* dst, const GxArr* mask) {
    map<1, DST_SAME>({a}, dst, mask, [&](auto x, int c) { return x - s.val[c]; });
}

void gxSubRS(const GxArr* a, GxScalar s, GxArr* dst, const GxArr* mask) {
    // The scalar is the left operand: element 3 with scalar 10 gives 7, where gxSubS gives -7.
    map<1, DST_SAME>({a}, dst, mask, [&](auto x, int c) { return s.val[c] - x; });
}

void gxAddWeighted(const GxArr* a, double alpha, const GxArr* b, double beta, double gamma,
                   GxArr* dst) {
    map<2, DST_SAME>({a, b}, dst, nullptr,
                     [=](auto x, auto y, int) { return x * alpha + y * beta + gamma; });
}

void gxAbsDiff(const GxArr* a, const GxArr* b, GxArr* dst) {
    map<2, DST_SAME>({a, b}, dst, nullptr,
                     [](auto x, auto y, int) { return std::fabs((double)x - y); });
}

void gxAbsDiffS(const GxArr* a, GxArr* dst, GxScalar s) {
    map<1, DST_SAME>({a}, dst, nullptr, [&](auto x, int c) { return std::fabs(x - s.val[c]); });
}

void gxMul(const GxArr* a, const GxArr* b, GxArr* dst, double scale) {
    // The product is evaluated from the left, so scale * x is already double when y joins in and
    // integer elements cannot overflow.
    map<2, DST_SAME>({a, b}, dst, nullptr,
                     [=](auto x, auto y, int) { return scale * x * (double)y; });
}

void gxDiv(const GxArr* a, const GxArr* b, GxArr* dst, double scale) {
    // A null a selects the reciprocal form, scale / b, with b as the only source.
    if (!a) {
        map<1, DST_SAME>({b}, dst, nullptr,
                         [=](auto y, int) { return y == 0 ? 0.0 : scale / (double)y; });
        return;
    }
    // A zero divisor yields 0 in both forms, for floating-point elements too, instead of an
    // infinity or NaN.
    map<2, DST_SAME>({a, b}, dst, nullptr,
                     [=](auto x, auto y, int) { return y == 0 ? 0.0 : scale * x / (double)y; });
}

void gxMin(const GxArr* a, const GxArr* b, GxArr* dst) {
    // std::min needs x and y of one type, and the result stays in that type without passing
    // through double.
    map<2, DST_SAME>({a, b}, dst, nullptr, [](auto x, auto y, int) { return std::min(x, y); });
}

void gxMax(const GxArr* a, const GxArr* b, GxArr* dst) {
    map<2, DST_SAME>({a, b}, dst, nullptr, [](auto x, auto y, int) { return std::max(x, y); });
}

// The comparison is made in double, so an integer array against a fractional scalar
// keeps its elements where they win and takes the rounded scalar elsewhere.
void gxMinS(const GxArr* a, double s, GxArr* dst) {
    map<1, DST_SAME>({a}, dst, nullptr, [=](auto x, int) { return std::min((double)x, s); });
}

void gxMaxS(const GxArr* a, double s, GxArr* dst) {
    map<1, DST_SAME>({a}, dst, nullptr, [=](auto x, int) { return std::max((double)x, s); });
}

void gxConvertScaleAbs(const GxArr* src, GxArr* dst, double scale, double shift) {
    // The absolute value is taken after scaling and shifting: -100 with scale 2 and shift 50 gives
    // -150, then 150.
    map<1, DST_8U>({src}, dst, nullptr, [=](auto x, int) { return std::fabs(x * scale + shift); });
}
