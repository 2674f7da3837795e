// Whole-array fill, copy and depth conversion, for matrices, images and n-d arrays.
#include <cstring>

#include "array_impl.hpp"
#include "gycore/saturate.h"

namespace {

using gx::arr::load;
using gx::arr::store;
using gx::arr::View;

// Copies len elements of esz bytes between strided rows (optionally under a mask).
void copyRow(const uchar* s, size_t ss, uchar* d, size_t ds, const uchar* m, size_t ms, int len,
             size_t esz) {
    // When both rows are packed, the row moves as one block, and memmove allows the two to
    // overlap. A step wider than esz, as with one channel of an interleaved image, takes the loop
    // below.
    if (!m && ss == esz && ds == esz) {
        std::memmove(d, s, esz * len);
        return;
    }
    // A null m has to stay null while the loop advances, because null is what marks every element
    // as selected.
    for (int i = 0; i < len; i++, s += ss, d += ds, m += m ? ms : 0)
        if (!m || *m) std::memcpy(d, s, esz);
}

// Source and destination channels advance by their own sizes, and saturation comes after scaling:
// 200 with alpha 1.5 and beta 10 gives 310, which an 8-bit unsigned destination stores as 255.
template <typename S, typename D>
void convertRow(const uchar* s, size_t ss, uchar* d, size_t ds, int len, int cn, double alpha,
                double beta) {
    for (int i = 0; i < len; i++, s += ss, d += ds) {
        for (int c = 0; c < cn; c++)
            store(d + c * sizeof(D),
                  gx::saturate_cast<D>((double)load<S>(s + c * sizeof(S)) * alpha + beta));
    }
}

// Integer sources with scale 1 and shift 0 convert exactly without going through doubles.
template <typename S, typename D>
void castRow(const uchar* s, size_t ss, uchar* d, size_t ds, int len, int cn) {
    for (int i = 0; i < len; i++, s += ss, d += ds) {
        for (int c = 0; c < cn; c++)
            store(d + c * sizeof(D), gx::saturate_cast<D>(load<S>(s + c * sizeof(S))));
    }
}

} // namespace

void gxSet(GxArr* arr, GxScalar value, const GxArr* mask) {
    View v[2];
    v[0] = gx::arr::describe(arr, true);
    int n = 1;
    if (mask) v[n++] = gx::arr::describeMask(mask, v[0]);
    size_t esz = GX_ELEM_SIZE(v[0].type);
    uchar pattern[GX_CN_MAX * 8] = {};
    // gxScalarToRawData refuses more than four channels, so a non-zero value raises an error on
    // such arrays while zero skips the call. Negative zero also compares equal to 0 and is stored
    // as plain zero bytes.
    bool zero = value.val[0] == 0 && value.val[1] == 0 && value.val[2] == 0 && value.val[3] == 0;
    if (!zero) gxScalarToRawData(&value, pattern, v[0].type); // zero fills any channel count
    gx::arr::forEachRow(n, v, true, [&](uchar** p, const size_t* st, int len) {
        uchar* d = p[0];
        const uchar* m = n > 1 ? p[1] : nullptr;
        // One-byte elements alone are not enough for memset: those of a COI view lie st[0] bytes
        // apart, and a block fill would overwrite the other channels.
        if (!m && esz == 1 && st[0] == 1) {
            std::memset(d, pattern[0], len);
            return;
        }
        for (int i = 0; i < len; i++, d += st[0], m += m ? st[1] : 0)
            if (!m || *m) std::memcpy(d, pattern, esz);
    });
}

void gxSetZero(GxArr* arr) {
    gxSet(arr, GxScalar());
}

void gxCopy(const GxArr* src, GxArr* dst, const GxArr* mask) {
    View v[3];
    v[0] = gx::arr::describe(src, true);
    v[1] = gx::arr::describe(dst, true);
    // The types are compared with any COI applied, so one channel of an image can be copied to or
    // from a one-channel matrix of the same depth.
    if (v[0].type != v[1].type) GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "The arrays differ in type");
    gx::arr::checkSameShape(v[0], v[1]);
    int n = 2;
    if (mask) v[n++] = gx::arr::describeMask(mask, v[0]);
    size_t esz = GX_ELEM_SIZE(v[0].type);
    gx::arr::forEachRow(n, v, true, [&](uchar** p, const size_t* st, int len) {
        copyRow(p[0], st[0], p[1], st[1], n > 2 ? p[2] : nullptr, n > 2 ? st[2] : 0, len, esz);
    });
}

void gxConvertScale(const GxArr* src, GxArr* dst, double scale, double shift) {
    View v[2];
    v[0] = gx::arr::describe(src, true);
    v[1] = gx::arr::describe(dst, true);
    int cn = GX_MAT_CN(v[0].type);
    if (cn != GX_MAT_CN(v[1].type))
        GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "The arrays differ in the number of channels");
    gx::arr::checkSameShape(v[0], v[1]);
    int sdepth = GX_MAT_DEPTH(v[0].type), ddepth = GX_MAT_DEPTH(v[1].type);
    // Depth codes up to GX_32S are the integer ones; floating-point sources take the scaling path
    // even with scale 1 and shift 0.
    bool exact = scale == 1 && shift == 0 && sdepth <= GX_32S;
    if (exact && sdepth == ddepth) {
        gxCopy(src, dst);
        return;
    }
    // The nested dispatch fixes both element types before the walk starts, so the row loops
    // contain no switch on depth.
    gx::arr::withDepth(sdepth, [&](auto stag) {
        using S = decltype(stag);
        gx::arr::withDepth(ddepth, [&](auto dtag) {
            using D = decltype(dtag);
            gx::arr::forEachRow(2, v, true, [&](uchar** p, const size_t* st, int len) {
                if (exact)
                    castRow<S, D>(p[0], st[0], p[1], st[1], len, cn);
                else
                    convertRow<S, D>(p[0], st[0], p[1], st[1], len, cn, scale, shift);
            });
        });
    });
}
