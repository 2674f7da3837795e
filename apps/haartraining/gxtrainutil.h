// Small helpers of the training library: vector access and owning pointers.
#pragma once

#include <memory>

#include "gxboost.h"
#include "gycore/array.h"

// Byte distance between consecutive entries of a one-row or one-column vector.
inline size_t gxVecStep(const GxMat* vec) {
    return vec->rows == 1 ? (size_t)GX_ELEM_SIZE(vec->type) : (size_t)vec->step;
}
inline uchar* gxVecPtr(const GxMat* vec, int i) {
    return vec->data.ptr + (size_t)i * gxVecStep(vec);
}
inline float& gxVecF(const GxMat* vec, int i) {
    return *(float*)gxVecPtr(vec, i);
}

struct GxMatDeleter {
    void operator()(GxMat* m) const { gxReleaseMat(&m); }
};
typedef std::unique_ptr<GxMat, GxMatDeleter> GxMatPtr;

// Releases a classifier record through its own release member.
struct GxWeakDeleter {
    void operator()(GxWeakModel* m) const {
        if (m) m->release(&m);
    }
};
