// Internal helpers of the array layer: header kinds, element tables and a generic
// n-dimensional view that the whole-array operations walk row by row.
#pragma once

#include <cstring>
#include <functional>

#include "gycore/array.h"

namespace gx {
namespace arr {

enum Kind { KIND_NONE, KIND_MAT, KIND_MATND, KIND_IMAGE, KIND_SPARSE };
Kind kindOf(const void* arr);

// Element type of an image header (GX_8UC3...); raises for unknown depths.
int imageType(const PxlImage* img);

// An array as n dimensions with byte steps; step[dims - 1] is the element stride (it is
// larger than the element size when an image's COI selects one channel).
struct View {
    uchar* data = nullptr;
    int type = 0;
    int dims = 0;
    int size[GX_MAX_DIM] = {};
    size_t step[GX_MAX_DIM] = {};
    size_t total() const;
};

// Describes any array. useCoi: an image's COI reduces the view to that channel.
View describe(const GxArr* arr, bool useCoi);
// Raises unless both views have the same shape (a matrix and a 2-d array agree).
void checkSameShape(const View& a, const View& b);
// The mask's view, checked to be 8UC1 of the shape of ref.
View describeMask(const GxArr* mask, const View& ref);

// Calls f(pointers, element strides, length) for each innermost row of n views of one shape, in
// row-major order. collapse: rows that follow each other in memory in every view are joined.
void forEachRow(int n, const View* views, bool collapse,
                const std::function<void(uchar** ptrs, const size_t* strides, int len)>& f);

// a * b, raising GX_ERR_NO_MEMORY when the byte count overflows.
size_t mulBytes(size_t a, size_t b);
// Data of the class matrices: bytes of elements followed by an aligned counter set to 1.
uchar* allocateCounted(size_t bytes, int** refcount);

// Unaligned-safe element loads and stores (rows may have any byte step).
template <typename T> inline T load(const uchar* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <typename T> inline void store(uchar* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

// Calls f(T()) with the C++ type of a depth code.
template <typename F> void withDepth(int depth, F&& f) {
    switch (GX_MAT_DEPTH(depth)) {
    case GX_8U:
        f(uchar());
        break;
    case GX_8S:
        f(schar());
        break;
    case GX_16U:
        f(ushort());
        break;
    case GX_16S:
        f(short());
        break;
    case GX_32S:
        f(int());
        break;
    case GX_32F:
        f(float());
        break;
    case GX_64F:
        f(double());
        break;
    default:
        GX_ERROR(GX_ERR_UNSUPPORTED_FORMAT, "Unsupported element depth");
    }
}

} // namespace arr
} // namespace gx
