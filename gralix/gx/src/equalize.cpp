// Histogram equalisation of 8-bit grey images.
#include <cmath>

#include "gx/histogram.hpp"
#include "gycore/array.h"

// Counts the grey levels, turns their running sum into a 256-entry table and maps each pixel
// through it. Counting ends before the first write and each pixel is read before its own is
// written, so source and destination may be the same image.
void gxEqualizeHist(const GxArr* src, GxArr* dst) {
    GxMat sh, dh;
    const GxMat* s = gxGetMat(src, &sh);
    GxMat* d = gxGetMat(dst, &dh);
    if (GX_MAT_TYPE(s->type) != GX_8UC1 || GX_MAT_TYPE(d->type) != GX_8UC1)
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "histogram equalisation needs 8-bit grey images");
    if (s->rows != d->rows || s->cols != d->cols)
        GX_Error(GX_ERR_UNMATCHED_SIZES, "source and destination differ in size");
    long long hist[256] = {};
    for (int y = 0; y < s->rows; y++) {
        const uchar* row = s->data.ptr + (size_t)y * s->step;
        for (int x = 0; x < s->cols; x++) hist[row[x]]++;
    }
    const long long total = (long long)s->rows * s->cols;
    uchar lut[256];
    long long below = 0;
    for (int v = 0; v < 256; v++) {
        below += hist[v];
        // Pixels 10, 10, 20, 30 map to 128, 128, 191 and 255, as 255 * 2 / 4 = 127.5 rounds up. An
        // empty image gets the identity table, which avoids dividing by zero.
        lut[v] = (uchar)(total ? std::lround(255.0 * below / total) : v);
    }
    for (int y = 0; y < s->rows; y++) {
        const uchar* in = s->data.ptr + (size_t)y * s->step;
        uchar* out = d->data.ptr + (size_t)y * d->step;
        for (int x = 0; x < s->cols; x++) out[x] = lut[in[x]];
    }
}

namespace gx {

void equalizeHist(const Mat& src, Mat& dst) {
    dst.create(src.size(), src.type());
    GxMat s = toGxMat(src), d = toGxMat(dst);
    gxEqualizeHist(&s, &d);
}

} // namespace gx
