// Helpers of the element-wise tests: small matrices from value lists and back.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "gycore/arithm.hpp"

// Deleter for MatPtr. gxReleaseMat takes the address of a pointer and nulls it, so it gets the
// address of the by-value parameter, and only that local copy is cleared.
struct MatFree {
    void operator()(GxMat* m) const { gxReleaseMat(&m); }
};
using MatPtr = std::unique_ptr<GxMat, MatFree>;

// A matrix of the given type holding vals (channels interleaved, row-major).
inline MatPtr matOf(int rows, int cols, int type, const std::vector<double>& vals) {
    MatPtr m(gxCreateMat(rows, cols, type));
    const int cn = GX_MAT_CN(type);
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++) {
            GxScalar s;
            // vals must hold at least rows * cols * cn numbers. For a 2x3 two-channel matrix, y =
            // 1, x = 2, c = 1 reads index (1 * 3 + 2) * 2 + 1 = 11, the last one.
            for (int c = 0; c < cn; c++) s.val[c] = vals[((size_t)y * cols + x) * cn + c];
            gxSet2D(m.get(), y, x, s);
        }
    return m;
}

// Inverse of matOf: elements are read one by one through gxGet2D, so row padding never reaches the
// result.
inline std::vector<double> valuesOf(const GxArr* arr) {
    GxSize size = gxGetSize(arr);
    const int cn = GX_MAT_CN(gxGetElemType(arr));
    std::vector<double> v;
    for (int y = 0; y < size.height; y++)
        for (int x = 0; x < size.width; x++) {
            GxScalar s = gxGet2D(arr, y, x);
            for (int c = 0; c < cn; c++) v.push_back(s.val[c]);
        }
    return v;
}

// Deterministic test data in a depth's range.
inline std::vector<double> pattern(size_t n, int depth, unsigned seed) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        // The shift keeps the upper 24 bits of a 32-bit seed, so f lies in [0, 1) and floor(f *
        // 256) cannot exceed 255.
        double f = (seed >> 8) / 16777216.0;
        switch (depth) {
        case GX_8U:
            v[i] = std::floor(f * 256);
            break;
        case GX_8S:
            v[i] = std::floor(f * 256) - 128;
            break;
        case GX_16U:
            v[i] = std::floor(f * 65536);
            break;
        case GX_16S:
            v[i] = std::floor(f * 65536) - 32768;
            break;
        case GX_32S:
            v[i] = std::floor(f * 2e6) - 1e6;
            break;
        default:
            // Rounded to float first, so that a GX_32F matrix holds exactly this value.
            v[i] = (float)(f * 200 - 100);
        }
    }
    return v;
}
