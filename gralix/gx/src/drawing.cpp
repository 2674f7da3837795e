// Lines and rectangles, clipped to the image.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gx/drawing.h"
#include "plane.h"

using gxi::Plane;

namespace {

struct Canvas {
    Plane p;
    uchar color[4 * 8]; // one pixel of the image's type
    size_t es;

    void put(int64_t x, int64_t y) const {
        if (x < 0 || y < 0 || x >= p.width || y >= p.height) return;
        memcpy(p.data + p.step * y + es * x, color, es);
    }
    // Fills [x0, x1] x [y0, y1], clipped.
    void fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
        x0 = std::max<int64_t>(x0, 0), y0 = std::max<int64_t>(y0, 0);
        x1 = std::min<int64_t>(x1, p.width - 1), y1 = std::min<int64_t>(y1, p.height - 1);
        for (int64_t y = y0; y <= y1; y++)
            for (int64_t x = x0; x <= x1; x++) memcpy(p.data + p.step * y + es * x, color, es);
    }
    // A disc of the given diameter centred on (x, y).
    void brush(int64_t x, int64_t y, int diameter) const {
        if (diameter <= 1) return put(x, y);
        double r = diameter / 2.0, r2 = r * r;
        int reach = diameter / 2;
        for (int dy = -reach; dy <= reach; dy++)
            for (int dx = -reach; dx <= reach; dx++)
                if (dx * dx + dy * dy <= r2) put(x + dx, y + dy);
    }
};

Canvas canvasOf(GxArr* img, GxScalar color, const char* func) {
    Canvas c;
    c.p = gxi::planeOf(img, func);
    if (c.p.channels() > 4)
        gxError(GX_ERR_BAD_CHANNELS, func, "1 to 4 channels", __FILE__, __LINE__);
    c.es = GX_ELEM_SIZE(c.p.type);
    gxScalarToRawData(&color, c.color, c.p.type, 0);
    return c;
}

int64_t unshift(int v, int shift) {
    return shift ? ((int64_t)v + (int64_t(1) << (shift - 1))) >> shift : v;
}

void checkArgs(const char* func, int thickness, int line_type, int shift) {
    if (line_type != 4 && line_type != 8 && line_type != GX_AA)
        gxError(GX_ERR_BAD_ARG, func, "line type must be 4, 8 or 16", __FILE__, __LINE__);
    if (shift < 0 || shift > 16)
        gxError(GX_ERR_BAD_ARG, func, "shift must be 0..16", __FILE__, __LINE__);
    if (thickness > 32767)
        gxError(GX_ERR_BAD_ARG, func, "thickness is too large", __FILE__, __LINE__);
}

// Clips the segment to [lo, hi] on both axes (Liang-Barsky); false when nothing is left.
bool clipSegment(int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1, int64_t xlo, int64_t ylo,
                 int64_t xhi, int64_t yhi) {
    double t0 = 0, t1 = 1;
    double dx = (double)(x1 - x0), dy = (double)(y1 - y0);
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {(double)(x0 - xlo), (double)(xhi - x0), (double)(y0 - ylo),
                         (double)(yhi - y0)};
    for (int i = 0; i < 4; i++) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    int64_t nx0 = x0 + (int64_t)std::llround(t0 * dx), ny0 = y0 + (int64_t)std::llround(t0 * dy);
    int64_t nx1 = x0 + (int64_t)std::llround(t1 * dx), ny1 = y0 + (int64_t)std::llround(t1 * dy);
    x0 = nx0, y0 = ny0, x1 = nx1, y1 = ny1;
    return true;
}

void drawLine(const Canvas& c, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int thickness,
              int line_type) {
    int reach = thickness > 1 ? thickness / 2 : 0;
    if (!clipSegment(x0, y0, x1, y1, -reach, -reach, c.p.width - 1 + reach, c.p.height - 1 + reach))
        return;
    int64_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    for (;;) {
        c.brush(x0, y0, thickness);
        if (x0 == x1 && y0 == y1) break;
        int64_t e2 = 2 * err;
        if (line_type == 4) {
            // One axis per step: each pixel shares a side with the previous one.
            if (e2 - dy > dx - e2) {
                err += dy;
                x0 += sx;
            } else {
                err += dx;
                y0 += sy;
            }
            continue;
        }
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

} // namespace

void gxLine(GxArr* img, GxPoint pt1, GxPoint pt2, GxScalar color, int thickness, int line_type,
            int shift) {
    checkArgs("gxLine", thickness, line_type, shift);
    if (thickness <= 0)
        gxError(GX_ERR_BAD_ARG, "gxLine", "thickness must be positive", __FILE__, __LINE__);
    Canvas c = canvasOf(img, color, "gxLine");
    drawLine(c, unshift(pt1.x, shift), unshift(pt1.y, shift), unshift(pt2.x, shift),
             unshift(pt2.y, shift), thickness, line_type);
}

void gxRectangle(GxArr* img, GxPoint pt1, GxPoint pt2, GxScalar color, int thickness, int line_type,
                 int shift) {
    checkArgs("gxRectangle", thickness, line_type, shift);
    Canvas c = canvasOf(img, color, "gxRectangle");
    int64_t x0 = unshift(pt1.x, shift), y0 = unshift(pt1.y, shift);
    int64_t x1 = unshift(pt2.x, shift), y1 = unshift(pt2.y, shift);
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    if (thickness < 0) return c.fill(x0, y0, x1, y1);
    int t = std::max(thickness, 1);
    int lo = (t - 1) / 2, hi = t / 2; // band of t pixels about the outline
    c.fill(x0 - lo, y0 - lo, x1 + hi, y0 + hi);
    c.fill(x0 - lo, y1 - lo, x1 + hi, y1 + hi);
    c.fill(x0 - lo, y0 - lo, x0 + hi, y1 + hi);
    c.fill(x1 - lo, y0 - lo, x1 + hi, y1 + hi);
}
