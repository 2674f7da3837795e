// Bitwise logic on the raw bytes of arrays of any depth.
#include "arithm_impl.hpp"

namespace {

constexpr auto AND = [](uchar x, uchar y) { return uchar(x & y); };
constexpr auto OR = [](uchar x, uchar y) { return uchar(x | y); };
constexpr auto XOR = [](uchar x, uchar y) { return uchar(x ^ y); };

// b null: the second operand is the scalar s as one element of a's type (converted as
// gxScalarToRawData does), or zero bytes when s is null too.
template <typename F>
void logic(const GxArr* a, const GxArr* b, const GxScalar* s, GxArr* dst, const GxArr* mask, F f) {
    uchar pattern[GX_CN_MAX * 8] = {};
    if (s) gxScalarToRawData(s, pattern, gx::ew::operand(a).type);
    gx::ew::mapBytes(a, b, pattern, dst, mask, f);
}

} // namespace

void gxAnd(const GxArr* a, const GxArr* b, GxArr* dst, const GxArr* mask) {
    logic(a, b, nullptr, dst, mask, AND);
}

void gxOr(const GxArr* a, const GxArr* b, GxArr* dst, const GxArr* mask) {
    logic(a, b, nullptr, dst, mask, OR);
}

void gxXor(const GxArr* a, const GxArr* b, GxArr* dst, const GxArr* mask) {
    logic(a, b, nullptr, dst, mask, XOR);
}

void gxAndS(const GxArr* a, GxScalar s, GxArr* dst, const GxArr* mask) {
    logic(a, nullptr, &s, dst, mask, AND);
}

void gxOrS(const GxArr* a, GxScalar s, GxArr* dst, const GxArr* mask) {
    logic(a, nullptr, &s, dst, mask, OR);
}

void gxXorS(const GxArr* a, GxScalar s, GxArr* dst, const GxArr* mask) {
    logic(a, nullptr, &s, dst, mask, XOR);
}

void gxNot(const GxArr* a, GxArr* dst) {
    logic(a, nullptr, nullptr, dst, nullptr, [](uchar x, uchar) { return uchar(~x); });
}
