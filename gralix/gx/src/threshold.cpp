// Fixed-level thresholding of 8-bit and float arrays.
#include <cmath>

#include "gx/threshold.hpp"
#include "gycore/saturate.h"
#include "plane.h"

namespace {

// above: whether the value exceeds the threshold (compared in Cmp); trunc: the value that
// GX_THRESH_TRUNC writes.
template <typename T, typename Cmp>
void thresholdPlane(const gxi::Plane& s, const gxi::Plane& d, Cmp t, T trunc, T maxval, int type) {
    // Channels are thresholded independently, so a row is simply width times channels values.
    const int n = s.width * s.channels();
    for (int y = 0; y < s.height; y++) {
        const T* in = s.row<T>(y);
        T* out = d.row<T>(y);
        for (int x = 0; x < n; x++) {
            T v = in[x];
            // The comparison is strict: a value equal to the threshold counts as not above, and so
            // does a NaN pixel.
            bool above = (Cmp)v > t;
            switch (type) {
            case GX_THRESH_BINARY:
                out[x] = above ? maxval : T(0);
                break;
            case GX_THRESH_BINARY_INV:
                out[x] = above ? T(0) : maxval;
                break;
            case GX_THRESH_TRUNC:
                out[x] = above ? trunc : v;
                break;
            case GX_THRESH_TOZERO:
                out[x] = above ? v : T(0);
                break;
            // Only GX_THRESH_TOZERO_INV arrives here, because gxThreshold rejects types outside
            // the range first.
            default:
                out[x] = above ? T(0) : v;
                break;
            }
        }
    }
}

} // namespace

// Checks the arguments, then picks the element type by depth. Source and destination may be the
// same array, since each element is read before its slot is written. The return value is the
// threshold as passed in, not the floored one.
double gxThreshold(const GxArr* src, GxArr* dst, double threshold, double max_value,
                   int threshold_type) {
    gxi::Plane s = gxi::planeOf(src, "gxThreshold"), d = gxi::planeOf(dst, "gxThreshold");
    if (s.type != d.type || !gxi::sameSize(s, d))
        GX_Error(GX_ERR_UNMATCHED_FORMATS, "src and dst must have the same size and type");
    if (threshold_type < GX_THRESH_BINARY || threshold_type > GX_THRESH_TOZERO_INV)
        GX_Error(GX_ERR_BAD_ARG, "unknown threshold type");
    if (s.depth() == GX_8U) {
        // An integer exceeds threshold exactly when it exceeds floor(threshold).
        int t = (int)std::max(-1.0, std::min(255.0, std::floor(threshold)));
        // Here t lies in -1 .. 255. A threshold of 127.5 gives 127, so 128 is above and 127 is
        // not; -3 gives -1, which puts every byte above.
        thresholdPlane<uchar, int>(s, d, t, gx::saturate_cast<uchar>(t),
                                   gx::saturate_cast<uchar>(max_value), threshold_type);
    } else if (s.depth() == GX_32F) {
        // The threshold is narrowed to float first, so a pixel holding 0.1f is not above a
        // threshold of 0.1.
        thresholdPlane<float, float>(s, d, (float)threshold, (float)threshold, (float)max_value,
                                     threshold_type);
    } else {
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "thresholding takes 8U or 32F data");
    }
    return threshold;
}

namespace gx {

double threshold(const Mat& src, Mat& dst, double thresh, double maxval, int type) {
    dst.create(src.rows, src.cols, src.type());
    // The headers are made after create, so d describes the final buffer.
    GxMat s = src, d = dst;
    return gxThreshold(&s, &d, thresh, maxval, type);
}

} // namespace gx
