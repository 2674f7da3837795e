// Reprojection of disparity maps to 3-D points.
#include <cmath>

#include "calib_impl.hpp"
#include "gx/calib.h"
#include "gycore/saturate.h"

using namespace gx::calib;

namespace {

template <typename T> void storePoint(uchar* row, int x, const double* p) {
    // Three interleaved channels per pixel, so pixel x starts at element 3x. Integer outputs
    // saturate instead of wrapping.
    T* q = (T*)row + 3 * x;
    for (int c = 0; c < 3; c++) q[c] = gx::saturate_cast<T>(p[c]);
}

template <typename D> double disparityAt(const uchar* row, int x) {
    return (double)((const D*)row)[x];
}

} // namespace

void gxReprojectImageTo3D(const GxArr* disparity, GxArr* image3d, const GxMat* Q,
                          int handle_missing_values) {
    const char* func = "gxReprojectImageTo3D";
    if (!GX_IS_MAT(disparity) || !GX_IS_MAT(image3d))
        gxError(GX_ERR_BAD_ARG, func, "The maps must be matrices", __FILE__, __LINE__);
    const GxMat* d = (const GxMat*)disparity;
    GxMat* out = (GxMat*)image3d;
    const int dt = d->type & GX_MAT_TYPE_MASK, ot = out->type & GX_MAT_TYPE_MASK;
    if (dt != GX_8UC1 && dt != GX_16SC1 && dt != GX_32SC1 && dt != GX_32FC1)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func,
                "The disparity must be 8U, 16S, 32S or 32F, one channel", __FILE__, __LINE__);
    if (ot != GX_16SC3 && ot != GX_32SC3 && ot != GX_32FC3)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "The points must be 16SC3, 32SC3 or 32FC3",
                __FILE__, __LINE__);
    if (d->rows != out->rows || d->cols != out->cols)
        gxError(GX_ERR_UNMATCHED_SIZES, func, "The maps differ in size", __FILE__, __LINE__);
    if (!isFloatMatOf(Q, 4, 4))
        gxError(GX_ERR_BAD_SIZE, func, "Q must be 4x4 float", __FILE__, __LINE__);
    const RowMatrix q = readMatrix(Q);
    // Reads one pixel of any accepted depth as a double. That holds 32-bit integers and floats
    // exactly, so the later equality test against the minimum is reliable.
    auto read = [&](int y, int x) {
        const uchar* row = d->data.ptr + (size_t)d->step * y;
        switch (GX_MAT_DEPTH(dt)) {
        case GX_8U:
            return disparityAt<uchar>(row, x);
        case GX_16S:
            return disparityAt<short>(row, x);
        case GX_32S:
            return disparityAt<int>(row, x);
        default:
            return disparityAt<float>(row, x);
        }
    };
    // Missing disparities hold the smallest value of the map.
    double missing = HUGE_VAL;
    // The minimum needs a full pass before the first point is written. A NaN disparity never
    // replaces it, because std::min keeps its first argument when the comparison is false.
    if (handle_missing_values)
        for (int y = 0; y < d->rows; y++)
            for (int x = 0; x < d->cols; x++) missing = std::min(missing, read(y, x));
    for (int y = 0; y < d->rows; y++) {
        uchar* row = out->data.ptr + (size_t)out->step * y;
        for (int x = 0; x < d->cols; x++) {
            const double v = read(y, x);
            double p[4];
            // Multiplies Q by the column (x, y, disparity, 1).
            for (int r = 0; r < 4; r++) p[r] = q(r, 0) * x + q(r, 1) * y + q(r, 2) * v + q(r, 3);
            // A zero fourth coordinate has no finite point; w = 0 yields (0, 0, 0) instead of a
            // division by zero. Otherwise p[3] = 2 halves the other three.
            const double w = p[3] != 0 ? 1 / p[3] : 0;
            double pt[3] = {p[0] * w, p[1] * w, p[2] * w};
            // Only z is replaced; x and y keep their computed values. The marker 10000 also fits
            // the 16-bit output. Each pixel equal to the minimum is marked, so a constant map is
            // marked throughout.
            if (handle_missing_values && v == missing) pt[2] = 10000;
            switch (GX_MAT_DEPTH(ot)) {
            case GX_16S:
                storePoint<short>(row, x, pt);
                break;
            case GX_32S:
                storePoint<int>(row, x, pt);
                break;
            default:
                storePoint<float>(row, x, pt);
                break;
            }
        }
    }
}
