// Element access by index and the conversions between raw elements and scalars.
#include <cstring>

#include "array_impl.hpp"
#include "gycore/saturate.h"
#include "gycore/sparse.h"

namespace {

using gx::arr::View;

// Errors name the public function that was called.
#define FAIL_IN(func, code, msg) gxError((code), (func), (msg), __FILE__, __LINE__)

// The full index of a sparse matrix from n indices (a 1-d index counts elements in
// row-major order).
void sparseIndex(const char* func, const GxSparseMat* m, int n, const int* idx, int* full) {
    // A single index into a matrix of several dimensions is a flat position. The product of the
    // sizes is taken in 64 bits, since it can pass the int range although idx[0] itself is an int.
    if (n == 1 && m->dims > 1) {
        int64_t total = 1;
        for (int d = 0; d < m->dims; d++) total *= m->size[d];
        if (idx[0] < 0 || idx[0] >= total)
            FAIL_IN(func, GX_ERR_OUT_OF_RANGE, "index is out of range");
        int64_t i = idx[0];
        // The last dimension varies fastest, so it is peeled off first: with sizes 3 x 4, index 7
        // gives full[1] = 7 % 4 = 3, then i = 1 gives full[0] = 1.
        for (int d = m->dims - 1; d >= 0; d--) {
            full[d] = (int)(i % m->size[d]);
            i /= m->size[d];
        }
        return;
    }
    if (n != m->dims) GX_ERROR(GX_ERR_BAD_ARG, "The number of indices does not match the array");
    for (int d = 0; d < n; d++) {
        // The unsigned comparison catches negative indices too: -1 turns into 4294967295, which is
        // not below any size.
        if ((unsigned)idx[d] >= (unsigned)m->size[d])
            FAIL_IN(func, GX_ERR_OUT_OF_RANGE, "index is out of range");
        full[d] = idx[d];
    }
}

// Address of an element given n indices (n = -1: one per dimension). A 1-d index counts
// elements in row-major order. An image's COI narrows the element to that channel. A missing
// element of a sparse matrix is created when create is set, else the result is null.
uchar* elemPtr(const char* func, const GxArr* arr, int n, const int* idx, int* type,
               bool create = true, const unsigned* hash = nullptr) {
    if (GX_IS_SPARSE_MAT_HDR(arr)) {
        GxSparseMat* m = (GxSparseMat*)arr;
        int full[GX_MAX_DIM];
        sparseIndex(func, m, n < 0 ? m->dims : n, idx, full);
        // The type is set before the lookup, so a caller gets it even when the element is missing
        // and the result is null; getRealAt relies on this.
        if (type) *type = GX_MAT_TYPE(m->type);
        GxSparseNode* node = gxSparseMatNode(m, full, create, hash);
        return node ? (uchar*)GX_NODE_VAL(m, node) : nullptr;
    }
    // With a COI the view is already one-channel, so the address and type below are those of the
    // selected channel.
    View v = gx::arr::describe(arr, true);
    if (n < 0) n = v.dims;
    uchar* p = v.data;
    if (n == 1 && v.dims > 1) {
        size_t i = (size_t)(unsigned)idx[0];
        if (idx[0] < 0 || i >= v.total())
            FAIL_IN(func, GX_ERR_OUT_OF_RANGE, "index is out of range");
        // Offsets are summed through the steps, so padding between rows is stepped over. With
        // sizes 3 x 4 and steps 20 and 4, index 6 adds 4 * 2 = 8, then 20 * 1, for offset 28.
        for (int d = v.dims - 1; d >= 0; d--) {
            p += v.step[d] * (i % (size_t)v.size[d]);
            i /= (size_t)v.size[d];
        }
    } else {
        if (n != v.dims) GX_ERROR(GX_ERR_BAD_ARG, "The number of indices does not match the array");
        for (int d = 0; d < n; d++) {
            if ((unsigned)idx[d] >= (unsigned)v.size[d])
                FAIL_IN(func, GX_ERR_OUT_OF_RANGE, "index is out of range");
            p += v.step[d] * idx[d];
        }
    }
    if (type) *type = v.type;
    return p;
}

void checkSingleChannel(const char* func, int type) {
    if (GX_MAT_CN(type) != 1)
        FAIL_IN(func, GX_ERR_BAD_CHANNELS,
                "gxGetReal* and gxSetReal* support only one-channel arrays");
}

// Reads never create sparse elements: a missing one reads as 0.
GxScalar getAt(const char* func, const GxArr* arr, int n, const int* idx) {
    int type;
    uchar* p = elemPtr(func, arr, n, idx, &type, false);
    GxScalar s;
    if (p) gxRawDataToScalar(p, type, &s);
    return s;
}

// The channel check follows elemPtr, which reports the type with any COI applied, and precedes the
// null test, so a multi-channel sparse matrix is refused whether or not the element exists.
double getRealAt(const char* func, const GxArr* arr, int n, const int* idx) {
    int type;
    uchar* p = elemPtr(func, arr, n, idx, &type, false);
    checkSingleChannel(func, type);
    GxScalar s;
    if (p) gxRawDataToScalar(p, type, &s);
    return s.val[0];
}

// Leaves create at its default, so writing to a missing sparse element inserts it, even when the
// value is zero.
void setAt(const char* func, GxArr* arr, int n, const int* idx, const GxScalar& value) {
    int type;
    uchar* p = elemPtr(func, arr, n, idx, &type);
    gxScalarToRawData(&value, p, type);
}

void setRealAt(const char* func, GxArr* arr, int n, const int* idx, double value) {
    int type;
    if (GX_IS_SPARSE_MAT_HDR(arr)) // checked first: a refused call creates no element
        checkSingleChannel(func, gxGetElemType(arr));
    uchar* p = elemPtr(func, arr, n, idx, &type);
    // For dense arrays this is the check that counts: the type comes from the view, so a
    // three-channel image with a COI passes as one-channel.
    checkSingleChannel(func, type);
    GxScalar s(value);
    gxScalarToRawData(&s, p, type);
}

// Keeps the channel loops of the two conversions within the four entries of GxScalar::val.
void checkScalarChannels(int type) {
    if (GX_MAT_CN(type) > 4) GX_ERROR(GX_ERR_BAD_CHANNELS, "A scalar holds at most 4 channels");
}

} // namespace

// A missing sparse element is created by this call and by the 2-d and 3-d forms, even if the
// caller only reads through the pointer. gxPtrND with create_node 0 returns null instead.
uchar* gxPtr1D(const GxArr* arr, int idx0, int* type) {
    return elemPtr(__func__, arr, 1, &idx0, type);
}
uchar* gxPtr2D(const GxArr* arr, int idx0, int idx1, int* type) {
    int idx[] = {idx0, idx1};
    return elemPtr(__func__, arr, 2, idx, type);
}
uchar* gxPtr3D(const GxArr* arr, int idx0, int idx1, int idx2, int* type) {
    int idx[] = {idx0, idx1, idx2};
    return elemPtr(__func__, arr, 3, idx, type);
}
// idx must hold one index per dimension of the array. The precomputed hash is used only for the
// sparse lookup; dense arrays ignore it.
uchar* gxPtrND(const GxArr* arr, const int* idx, int* type, int create_node,
               const unsigned* precalc_hash) {
    if (!idx) GX_ERROR(GX_ERR_NULL_POINTER, "Null index pointer");
    return elemPtr(__func__, arr, -1, idx, type, create_node != 0, precalc_hash);
}

// A sparse element is removed rather than zeroed, and reads as 0 afterwards. A dense one has its
// bytes cleared, under a COI only those of the selected channel.
void gxClearND(GxArr* arr, const int* idx) {
    if (!idx) GX_ERROR(GX_ERR_NULL_POINTER, "Null index pointer");
    if (GX_IS_SPARSE_MAT_HDR(arr)) {
        gxSparseMatRemove((GxSparseMat*)arr, idx);
        return;
    }
    int type;
    uchar* p = elemPtr(__func__, arr, -1, idx, &type);
    std::memset(p, 0, GX_ELEM_SIZE(type));
}

// On an array of several dimensions idx0 is a row-major position: on a 3 x 4 array, index 5 reads
// row 1, column 1.
GxScalar gxGet1D(const GxArr* arr, int idx0) {
    return getAt(__func__, arr, 1, &idx0);
}
GxScalar gxGet2D(const GxArr* arr, int idx0, int idx1) {
    int idx[] = {idx0, idx1};
    return getAt(__func__, arr, 2, idx);
}
GxScalar gxGet3D(const GxArr* arr, int idx0, int idx1, int idx2) {
    int idx[] = {idx0, idx1, idx2};
    return getAt(__func__, arr, 3, idx);
}
// The -1 makes elemPtr read as many indices as the array has dimensions, so idx must not be
// shorter than that.
GxScalar gxGetND(const GxArr* arr, const int* idx) {
    if (!idx) GX_ERROR(GX_ERR_NULL_POINTER, "Null index pointer");
    return getAt(__func__, arr, -1, idx);
}

// A multi-channel array raises an error here instead of yielding its first channel.
double gxGetReal1D(const GxArr* arr, int idx0) {
    return getRealAt(__func__, arr, 1, &idx0);
}
double gxGetReal2D(const GxArr* arr, int idx0, int idx1) {
    int idx[] = {idx0, idx1};
    return getRealAt(__func__, arr, 2, idx);
}
double gxGetReal3D(const GxArr* arr, int idx0, int idx1, int idx2) {
    int idx[] = {idx0, idx1, idx2};
    return getRealAt(__func__, arr, 3, idx);
}
double gxGetRealND(const GxArr* arr, const int* idx) {
    if (!idx) GX_ERROR(GX_ERR_NULL_POINTER, "Null index pointer");
    return getRealAt(__func__, arr, -1, idx);
}

// Only as many entries of value as the element has channels are used, each rounded and saturated
// to the array's depth.
void gxSet1D(GxArr* arr, int idx0, GxScalar value) {
    setAt(__func__, arr, 1, &idx0, value);
}
void gxSet2D(GxArr* arr, int idx0, int idx1, GxScalar value) {
    int idx[] = {idx0, idx1};
    setAt(__func__, arr, 2, idx, value);
}
void gxSet3D(GxArr* arr, int idx0, int idx1, int idx2, GxScalar value) {
    int idx[] = {idx0, idx1, idx2};
    setAt(__func__, arr, 3, idx, value);
}
void gxSetND(GxArr* arr, const int* idx, GxScalar value) {
    if (!idx) GX_ERROR(GX_ERR_NULL_POINTER, "Null index pointer");
    setAt(__func__, arr, -1, idx, value);
}

void gxSetReal1D(GxArr* arr, int idx0, double value) {
    setRealAt(__func__, arr, 1, &idx0, value);
}
void gxSetReal2D(GxArr* arr, int idx0, int idx1, double value) {
    int idx[] = {idx0, idx1};
    setRealAt(__func__, arr, 2, idx, value);
}
void gxSetReal3D(GxArr* arr, int idx0, int idx1, int idx2, double value) {
    int idx[] = {idx0, idx1, idx2};
    setRealAt(__func__, arr, 3, idx, value);
}
void gxSetRealND(GxArr* arr, const int* idx, double value) {
    if (!idx) GX_ERROR(GX_ERR_NULL_POINTER, "Null index pointer");
    setRealAt(__func__, arr, -1, idx, value);
}

void gxRawDataToScalar(const void* data, int type, GxScalar* scalar) {
    if (!data || !scalar) GX_ERROR(GX_ERR_NULL_POINTER, "Null pointer");
    // Checked before the scalar is cleared, so a refused type leaves the caller's scalar
    // untouched.
    checkScalarChannels(type);
    int cn = GX_MAT_CN(type);
    *scalar = GxScalar();
    gx::arr::withDepth(type, [&](auto tag) {
        using T = decltype(tag);
        // Entries past the channel count stay cleared: a two-channel element fills val[0] and
        // val[1] only.
        for (int i = 0; i < cn; i++) {
            scalar->val[i] = (double)gx::arr::load<T>((const uchar*)data + i * sizeof(T));
        }
    });
}

void gxScalarToRawData(const GxScalar* scalar, void* data, int type, int extend_to_12) {
    if (!data || !scalar) GX_ERROR(GX_ERR_NULL_POINTER, "Null pointer");
    checkScalarChannels(type);
    int cn = GX_MAT_CN(type);
    gx::arr::withDepth(type, [&](auto tag) {
        using T = decltype(tag);
        for (int i = 0; i < cn; i++) {
            // Out-of-range values are clamped: in an 8-bit unsigned element 300 is stored as 255
            // and -5 as 0.
            gx::arr::store((uchar*)data + i * sizeof(T), gx::saturate_cast<T>(scalar->val[i]));
        }
    });
    // Repeats the element until twelve channel values are filled, so data must have room for
    // twelve. The allowed channel counts 1 to 4 all divide 12: three 8-bit channels give pix 3 and
    // whole 12, with copies at offsets 3, 6 and 9.
    if (extend_to_12) {
        size_t pix = GX_ELEM_SIZE(type), whole = (size_t)GX_ELEM_SIZE1(type) * 12;
        for (size_t off = pix; off + pix <= whole; off += pix)
            std::memcpy((uchar*)data + off, data, pix);
    }
}
