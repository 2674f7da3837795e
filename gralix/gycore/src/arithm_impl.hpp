// Internal engine of the element-wise operations: one typed walk over the elements of
// up to two sources, a destination and an optional mask, for any depth and row step.
#pragma once

#include <cmath>

#include "array_impl.hpp"
#include "gycore/arithm.h"
#include "gycore/saturate.h"

namespace gx {
namespace ew {

using arr::View;

// The view of an operand: an image's COI makes it a one-channel array.
inline View operand(const GxArr* arr) {
    if (!arr) GX_ERROR(GX_ERR_NULL_POINTER, "NULL array pointer is passed");
    return arr::describe(arr, true);
}

// Raises unless b has a's shape and (with sameType) a's element type.
inline void requireLike(const View& a, const View& b, bool sameType = true) {
    if (sameType && a.type != b.type)
        GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "The arrays differ in type");
    arr::checkSameShape(a, b);
}

// Raises unless dst is 8-bit with the channels of src and of src's shape.
inline void requireMaskLike(const View& src, const View& dst, int channels) {
    if (dst.type != GX_8UC(channels))
        GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "The destination must be 8-bit unsigned");
    arr::checkSameShape(src, dst);
}

enum DstKind { DST_SAME, DST_8U };

// dst = f(x0[, x1], channel) element by element and channel by channel, stored with
// rounding and saturation. NSRC is 1 or 2 sources of one type; dst has that type
// (DST_SAME) or 8-bit depth with the same channels (DST_8U). Elements under a zero
// mask byte are left alone.
template <int NSRC, DstKind KIND, typename F>
void map(const GxArr* const (&src)[NSRC], GxArr* dst, const GxArr* mask, F f) {
    static_assert(NSRC == 1 || NSRC == 2, "one or two sources");
    View v[4];
    for (int k = 0; k < NSRC; k++) v[k] = operand(src[k]);
    if (NSRC == 2) requireLike(v[0], v[1]);
    v[NSRC] = operand(dst);
    int cn = GX_MAT_CN(v[0].type);
    if (KIND == DST_SAME)
        requireLike(v[0], v[NSRC]);
    else
        requireMaskLike(v[0], v[NSRC], cn);
    int n = NSRC + 1;
    if (mask) v[n++] = arr::describeMask(mask, v[0]);
    const bool masked = mask != nullptr;
    arr::withDepth(v[0].type, [&](auto zero) {
        using T = decltype(zero);
        using D = std::conditional_t<KIND == DST_SAME, T, uchar>;
        arr::forEachRow(n, v, true, [&](uchar** p, const size_t* st, int len) {
            for (int i = 0; i < len; i++) {
                if (masked && !p[NSRC + 1][st[NSRC + 1] * i]) continue;
                const T* x0 = (const T*)(p[0] + st[0] * i);
                const T* x1 = (const T*)(p[NSRC - 1] + st[NSRC - 1] * i);
                D* d = (D*)(p[NSRC] + st[NSRC] * i);
                for (int c = 0; c < cn; c++) {
                    if constexpr (NSRC == 1)
                        d[c] = saturate_cast<D>(f(x0[c], c));
                    else
                        d[c] = saturate_cast<D>(f(x0[c], x1[c], c));
                }
            }
        });
    });
}

// The same walk over raw bytes: dst byte = f(a byte, b byte or the scalar pattern's
// byte) for the element size of the type. b null: pattern (one element's bytes) is used.
template <typename F>
void mapBytes(const GxArr* a, const GxArr* b, const uchar* pattern, GxArr* dst, const GxArr* mask,
              F f) {
    View v[4];
    int n = 0;
    v[n++] = operand(a);
    if (b) {
        v[n] = operand(b);
        requireLike(v[0], v[n++]);
    }
    v[n] = operand(dst);
    requireLike(v[0], v[n]);
    const int dsti = n++;
    if (mask) v[n++] = arr::describeMask(mask, v[0]);
    const size_t esz = GX_ELEM_SIZE(v[0].type);
    arr::forEachRow(n, v, true, [&](uchar** p, const size_t* st, int len) {
        for (int i = 0; i < len; i++) {
            if (mask && !p[n - 1][st[n - 1] * i]) continue;
            const uchar* x = p[0] + st[0] * i;
            const uchar* y = b ? p[1] + st[1] * i : pattern;
            uchar* d = p[dsti] + st[dsti] * i;
            for (size_t k = 0; k < esz; k++) d[k] = f(x[k], y[k]);
        }
    });
}

// Calls f(element pointer, channels) for every element of arr under the mask, in
// row-major order.
template <typename F> void forEachElem(const View& v, const GxArr* mask, F f) {
    View views[2] = {v, View()};
    int n = 1;
    if (mask) views[n++] = arr::describeMask(mask, v);
    const int cn = GX_MAT_CN(v.type);
    arr::withDepth(v.type, [&](auto zero) {
        using T = decltype(zero);
        arr::forEachRow(n, views, true, [&](uchar** p, const size_t* st, int len) {
            for (int i = 0; i < len; i++)
                if (n == 1 || p[1][st[1] * i]) f((const T*)(p[0] + st[0] * i), cn);
        });
    });
}

// Calls f(channel value reference) for every channel of every element of a 2-d view,
// row-major.
template <typename F> void forEachChannel(const View& v, F f) {
    const int cn = GX_MAT_CN(v.type);
    arr::withDepth(v.type, [&](auto zero) {
        using T = decltype(zero);
        for (int y = 0; y < v.size[0]; y++)
            for (int x = 0; x < v.size[1]; x++)
                for (int c = 0; c < cn; c++) f(((T*)(v.data + v.step[0] * y + v.step[1] * x))[c]);
    });
}

// The elements of a 2-d view as doubles, row-major with the channels interleaved.
inline void readReals(const View& v, double* out) {
    forEachChannel(v, [&](const auto& e) { *out++ = e; });
}

// The reverse of readReals, rounding and saturating to the view's depth.
inline void writeReals(const double* in, const View& v) {
    forEachChannel(
        v, [&](auto& e) { e = saturate_cast<std::remove_reference_t<decltype(e)>>(*in++); });
}

} // namespace ew
} // namespace gx
