// Raw pixel access for the image operations: an array (its ROI) as data, row step,
// size and type.
#pragma once

#include <cstddef>

#include "gycore/array.h"

namespace gxi {

struct Plane {
    uchar* data = nullptr;
    size_t step = 0;
    int width = 0, height = 0, type = 0;

    int depth() const { return GX_MAT_DEPTH(type); }
    int channels() const { return GX_MAT_CN(type); }
    template <typename T> T* row(int y) const { return (T*)(data + step * y); }
};

// The array's pixels; null arrays raise GX_ERR_NULL_POINTER under func.
inline Plane planeOf(const GxArr* arr, const char* func) {
    if (!arr) gxError(GX_ERR_NULL_POINTER, func, "null array", __FILE__, __LINE__);
    GxMat hdr;
    int coi = 0;
    const GxMat* m = gxGetMat(arr, &hdr, &coi);
    Plane p;
    p.data = m->data.ptr;
    p.step = (size_t)m->step;
    p.width = m->cols;
    p.height = m->rows;
    p.type = GX_MAT_TYPE(m->type);
    return p;
}

inline bool sameSize(const Plane& a, const Plane& b) {
    return a.width == b.width && a.height == b.height;
}

// Calls f with a value of the element type of depth (8U, 8S, 16U, 16S, 32S, 32F, 64F).
template <typename F> void withDepth(int depth, F&& f) {
    switch (depth) {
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
    default:
        f(double());
        break;
    }
}

} // namespace gxi
