// Measures of curves and regions: arc length, polygon area and the moments of polygons and
// images.
#include <algorithm>
#include <cmath>

#include "gx/moments.hpp"
#include "gx/shape.hpp"
#include "gycore/array.h"
#include "points.hpp"

using gx::shape::PointSet;

namespace {

// Points of the part [start, start + len] of a curve of t points, indices modulo t.
int partLength(GxSlice slice, int t, bool closed) {
    if (t == 0) return 0;
    long len = (long)slice.end_index - slice.start_index;
    if (len < 0) len += t;
    if (len > t) len = t;
    if (!closed && len == t) len = t - 1;
    return (int)len;
}

int wrapIndex(long i, int t) {
    long r = i % t;
    return (int)(r < 0 ? r + t : r);
}

} // namespace

double gxArcLength(const void* curve, GxSlice slice, int is_closed) {
    PointSet ps = gx::shape::readPoints(curve);
    const int t = ps.size();
    bool closed = is_closed < 0 ? (ps.seq && GX_IS_SEQ_CLOSED(ps.seq)) : is_closed != 0;
    int len = partLength(slice, t, closed);
    double sum = 0;
    for (int k = 0; k < len; k++) {
        int a = wrapIndex((long)slice.start_index + k, t),
            b = wrapIndex((long)slice.start_index + k + 1, t);
        sum += std::hypot(ps.x(b) - ps.x(a), ps.y(b) - ps.y(a));
    }
    return sum;
}

double gxContourArea(const GxArr* contour, GxSlice slice, int oriented) {
    PointSet ps = gx::shape::readPoints(contour);
    const int t = ps.size();
    // The polygon of the part's points, closed by the chord from its last point to its first.
    int len = partLength(slice, t, true);
    int count = len == t ? t : len + 1;
    double twice = 0;
    for (int k = 0; k < count; k++) {
        int a = wrapIndex((long)slice.start_index + k, t);
        int b = wrapIndex((long)slice.start_index + (k + 1) % count, t);
        twice += ps.x(a) * ps.y(b) - ps.x(b) * ps.y(a);
    }
    double area = twice / 2;
    return oriented ? area : std::fabs(area);
}

namespace {

void completeMoments(GxMoments* m) {
    double cx = 0, cy = 0;
    if (std::fabs(m->m00) > 0) {
        cx = m->m10 / m->m00;
        cy = m->m01 / m->m00;
        m->inv_sqrt_m00 = 1 / std::sqrt(std::fabs(m->m00));
    } else {
        m->inv_sqrt_m00 = 0;
    }
    m->mu20 = m->m20 - m->m10 * cx;
    m->mu11 = m->m11 - m->m10 * cy;
    m->mu02 = m->m02 - m->m01 * cy;
    m->mu30 = m->m30 - cx * (3 * m->mu20 + cx * m->m10);
    m->mu21 = m->m21 - cx * (2 * m->mu11 + cx * m->m01) - cy * m->mu20;
    m->mu12 = m->m12 - cy * (2 * m->mu11 + cy * m->m10) - cx * m->mu02;
    m->mu03 = m->m03 - cy * (3 * m->mu02 + cy * m->m01);
}

// Moments of the region a polygon encloses, by Green's theorem over its edges.
void polygonMoments(const PointSet& ps, GxMoments* m) {
    *m = GxMoments();
    const int n = ps.size();
    double a00 = 0, a10 = 0, a01 = 0, a20 = 0, a11 = 0, a02 = 0, a30 = 0, a21 = 0, a12 = 0, a03 = 0;
    for (int i = 0; i < n; i++) {
        double x0 = ps.x(i), y0 = ps.y(i), x1 = ps.x((i + 1) % n), y1 = ps.y((i + 1) % n);
        double c = x0 * y1 - x1 * y0;
        a00 += c;
        a10 += c * (x0 + x1);
        a01 += c * (y0 + y1);
        a20 += c * (x0 * x0 + x0 * x1 + x1 * x1);
        a02 += c * (y0 * y0 + y0 * y1 + y1 * y1);
        a11 += c * (2 * x0 * y0 + x0 * y1 + x1 * y0 + 2 * x1 * y1);
        a30 += c * (x0 + x1) * (x0 * x0 + x1 * x1);
        a03 += c * (y0 + y1) * (y0 * y0 + y1 * y1);
        a21 += c * (x0 * x0 * (3 * y0 + y1) + 2 * x0 * x1 * (y0 + y1) + x1 * x1 * (y0 + 3 * y1));
        a12 += c * (y0 * y0 * (3 * x0 + x1) + 2 * y0 * y1 * (x0 + x1) + y1 * y1 * (x0 + 3 * x1));
    }
    double s = a00 < 0 ? -1 : 1; // the same region whatever the turn
    m->m00 = s * a00 / 2;
    m->m10 = s * a10 / 6;
    m->m01 = s * a01 / 6;
    m->m20 = s * a20 / 12;
    m->m11 = s * a11 / 24;
    m->m02 = s * a02 / 12;
    m->m30 = s * a30 / 20;
    m->m21 = s * a21 / 60;
    m->m12 = s * a12 / 60;
    m->m03 = s * a03 / 20;
    completeMoments(m);
}

template <typename T> double pixelValue(const uchar* row, int x) {
    return (double)((const T*)row)[x];
}

void imageMoments(const GxArr* arr, GxMoments* m, bool binary) {
    GxMat header;
    int coi = 0;
    const GxMat* mat = gxGetMat(arr, &header, &coi);
    int type = GX_MAT_TYPE(mat->type);
    if (GX_MAT_CN(type) != 1 && coi == 0)
        GX_Error(GX_ERR_BAD_CHANNELS, "moments need one channel (or a channel of interest)");
    const int cn = GX_MAT_CN(type), channel = coi ? coi - 1 : 0;
    double (*value)(const uchar*, int) = nullptr;
    switch (GX_MAT_DEPTH(type)) {
    case GX_8U:
        value = pixelValue<uchar>;
        break;
    case GX_8S:
        value = pixelValue<schar>;
        break;
    case GX_16U:
        value = pixelValue<ushort>;
        break;
    case GX_16S:
        value = pixelValue<short>;
        break;
    case GX_32F:
        value = pixelValue<float>;
        break;
    case GX_64F:
        value = pixelValue<double>;
        break;
    default:
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "unsupported image depth");
    }
    *m = GxMoments();
    for (int y = 0; y < mat->rows; y++) {
        const uchar* row = mat->data.ptr + (size_t)mat->step * y;
        // Row sums of x^p f first, then weighted by powers of y.
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int x = 0; x < mat->cols; x++) {
            double f = value(row, x * cn + channel);
            if (binary) f = f != 0;
            s0 += f, s1 += f * x, s2 += f * x * x, s3 += f * x * x * x;
        }
        double yy = y, y2 = yy * yy;
        m->m00 += s0, m->m10 += s1, m->m20 += s2, m->m30 += s3;
        m->m01 += s0 * yy, m->m11 += s1 * yy, m->m21 += s2 * yy;
        m->m02 += s0 * y2, m->m12 += s1 * y2;
        m->m03 += s0 * y2 * yy;
    }
    completeMoments(m);
    // Central moments summed about the centre: no cancellation of large spatial terms.
    double cx = m->m00 != 0 ? m->m10 / m->m00 : 0, cy = m->m00 != 0 ? m->m01 / m->m00 : 0;
    m->mu20 = m->mu11 = m->mu02 = m->mu30 = m->mu21 = m->mu12 = m->mu03 = 0;
    for (int y = 0; y < mat->rows; y++) {
        const uchar* row = mat->data.ptr + (size_t)mat->step * y;
        double t0 = 0, t1 = 0, t2 = 0, t3 = 0;
        for (int x = 0; x < mat->cols; x++) {
            double f = value(row, x * cn + channel), dx = x - cx;
            if (binary) f = f != 0;
            t0 += f, t1 += f * dx, t2 += f * dx * dx, t3 += f * dx * dx * dx;
        }
        double dy = y - cy, dy2 = dy * dy;
        m->mu20 += t2, m->mu11 += t1 * dy, m->mu02 += t0 * dy2;
        m->mu30 += t3, m->mu21 += t2 * dy, m->mu12 += t1 * dy2, m->mu03 += t0 * dy2 * dy;
    }
}

bool isPointCurve(const GxArr* arr) {
    if (GX_IS_SEQ(arr)) return true;
    if (!GX_IS_MAT(arr)) return false;
    const GxMat* m = (const GxMat*)arr;
    int type = GX_MAT_TYPE(m->type);
    return (type == GX_32SC2 || type == GX_32FC2) && (m->rows == 1 || m->cols == 1);
}

} // namespace

void gxMoments(const GxArr* arr, GxMoments* moments, int binary) {
    if (!arr || !moments) GX_Error(GX_ERR_NULL_POINTER, "null array or moments");
    if (isPointCurve(arr))
        polygonMoments(gx::shape::readPoints(arr), moments);
    else
        imageMoments(arr, moments, binary != 0);
}

namespace {

// Index of moment (p, q) of order 2 or 3 in the record's mu20 ... mu03 (or m20 ... m03).
int momentIndex(int p, int q, const char* func) {
    if (p < 0 || q < 0 || p + q > 3)
        gxError(GX_ERR_OUT_OF_RANGE, func, "orders must be non-negative with a sum up to 3",
                __FILE__, __LINE__);
    static const int first[] = {0, 1, 3, 6}; // of m00, m10, m20, m30 in the spatial list
    return first[p + q] + q;
}

} // namespace

double gxGetSpatialMoment(const GxMoments* m, int p, int q) {
    if (!m) GX_Error(GX_ERR_NULL_POINTER, "null moments");
    return (&m->m00)[momentIndex(p, q, "gxGetSpatialMoment")];
}

double gxGetCentralMoment(const GxMoments* m, int p, int q) {
    if (!m) GX_Error(GX_ERR_NULL_POINTER, "null moments");
    int i = momentIndex(p, q, "gxGetCentralMoment");
    if (i == 0) return m->m00;
    return i < 3 ? 0 : (&m->mu20)[i - 3];
}

double gxGetNormalizedCentralMoment(const GxMoments* m, int p, int q) {
    double mu = gxGetCentralMoment(m, p, q), s = m->inv_sqrt_m00, s2 = s * s;
    double scale = p + q == 0 ? s2 : p + q == 1 ? s2 * s : s2 * s2 * (p + q == 3 ? s : 1);
    return mu * scale;
}

void gxGetHuMoments(const GxMoments* m, GxHuMoments* hu) {
    if (!m || !hu) GX_Error(GX_ERR_NULL_POINTER, "null moments");
    double s = m->inv_sqrt_m00, s2 = s * s, s4 = s2 * s2, s5 = s4 * s;
    double n20 = m->mu20 * s4, n11 = m->mu11 * s4, n02 = m->mu02 * s4;
    double n30 = m->mu30 * s5, n21 = m->mu21 * s5, n12 = m->mu12 * s5, n03 = m->mu03 * s5;
    double a = n30 + n12, b = n21 + n03, d = n20 - n02;
    double u = n30 - 3 * n12, v = 3 * n21 - n03;
    hu->hu1 = n20 + n02;
    hu->hu2 = d * d + 4 * n11 * n11;
    hu->hu3 = u * u + v * v;
    hu->hu4 = a * a + b * b;
    hu->hu5 = u * a * (a * a - 3 * b * b) + v * b * (3 * a * a - b * b);
    hu->hu6 = d * (a * a - b * b) + 4 * n11 * a * b;
    hu->hu7 = v * a * (a * a - 3 * b * b) - u * b * (3 * a * a - b * b);
}

// ---- class interface ----------------------------------------------------------------------

namespace gx {

Moments::Moments()
    : m00(0), m10(0), m01(0), m20(0), m11(0), m02(0), m30(0), m21(0), m12(0), m03(0), mu20(0),
      mu11(0), mu02(0), mu30(0), mu21(0), mu12(0), mu03(0) {}

Moments::Moments(const GxMoments& m)
    : m00(m.m00), m10(m.m10), m01(m.m01), m20(m.m20), m11(m.m11), m02(m.m02), m30(m.m30),
      m21(m.m21), m12(m.m12), m03(m.m03), mu20(m.mu20), mu11(m.mu11), mu02(m.mu02), mu30(m.mu30),
      mu21(m.mu21), mu12(m.mu12), mu03(m.mu03) {}

Moments::operator GxMoments() const {
    GxMoments m{m00, m10,  m01,  m20,  m11,  m02,  m30,  m21,  m12,
                m03, mu20, mu11, mu02, mu30, mu21, mu12, mu03, 0};
    m.inv_sqrt_m00 = m00 != 0 ? 1 / std::sqrt(std::fabs(m00)) : 0;
    return m;
}

void HuMoments(const Moments& moments, double hu[7]) {
    GxMoments m = moments;
    GxHuMoments h;
    gxGetHuMoments(&m, &h);
    std::copy(&h.hu1, &h.hu1 + 7, hu);
}

Moments moments(const Mat& array, bool binaryImage) {
    GxMat header = array;
    GxMoments m;
    gxMoments(&header, &m, binaryImage);
    return Moments(m);
}

double arcLength(const Mat& curve, bool closed) {
    GxMat header = curve;
    return gxArcLength(&header, GX_WHOLE_SEQ, closed);
}

double contourArea(const Mat& contour, bool oriented) {
    GxMat header = contour;
    return gxContourArea(&header, GX_WHOLE_SEQ, oriented);
}

} // namespace gx
