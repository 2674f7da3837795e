// Lines, rectangles, polygons, ellipses and contours, clipped to the image.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gx/drawing.h"
#include "gycore/saturate.h"
#include "plane.h"

using gxi::Plane;

namespace {

// Draws shapes into an image through a Canvas, which holds the target plane and the colour already
// converted to the pixel type. The public functions check their arguments, build a Canvas and turn
// fixed-point coordinates into whole pixels or, for anti-aliased lines and polygon fills, into
// doubles. Lines go through drawLine or drawLineAA, filled polygons through fillEvenOdd or
// fillCoverage, and circles and ellipses become polygons first. Clipping happens before or at the
// pixel write, so shapes may lie partly or wholly outside the image.
struct Canvas {
    Plane p;
    // Room for four channels of eight bytes. canvasOf rejects images with more channels before it
    // writes here.
    uchar color[4 * 8]; // one pixel of the image's type
    double value[4];    // the colour per channel, for blending
    size_t es;

    // The bounds test is per pixel, so callers such as brush may pass positions outside the image.
    // The 64-bit coordinates keep offsets added near the int limits from wrapping.
    void put(int64_t x, int64_t y) const {
        if (x < 0 || y < 0 || x >= p.width || y >= p.height) return;
        memcpy(p.data + p.step * y + es * x, color, es);
    }
    // Fills [x0, x1] x [y0, y1], clipped.
    void fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
        // Both ends are inclusive, and a reversed range paints nothing. fillEvenOdd relies on that
        // for spans that contain no pixel centre: crossings at 2.3 and 2.8 become x0 = 3, x1 = 2.
        x0 = std::max<int64_t>(x0, 0), y0 = std::max<int64_t>(y0, 0);
        x1 = std::min<int64_t>(x1, p.width - 1), y1 = std::min<int64_t>(y1, p.height - 1);
        for (int64_t y = y0; y <= y1; y++)
            for (int64_t x = x0; x <= x1; x++) memcpy(p.data + p.step * y + es * x, color, es);
    }
    // A disc of the given diameter centred on (x, y).
    void brush(int64_t x, int64_t y, int diameter) const {
        if (diameter <= 1) return put(x, y);
        // Comparing with r squared decides the corners: diameter 3 has r2 = 2.25 and keeps all
        // nine pixels, while diameter 5 has r2 = 6.25 and drops the four at (±2, ±2), whose sum is
        // 8.
        double r = diameter / 2.0, r2 = r * r;
        int reach = diameter / 2;
        for (int dy = -reach; dy <= reach; dy++)
            for (int dx = -reach; dx <= reach; dx++)
                if (dx * dx + dy * dy <= r2) put(x + dx, y + dy);
    }
    // Mixes the colour into pixel (x, y) (inside the image) by the coverage a in (0, 1].
    void blend(int x, int y, double a) const {
        uchar* px = p.data + p.step * y + es * x;
        // Full coverage copies the prepared pixel, which avoids the arithmetic and replaces
        // whatever was there.
        if (a >= 1) {
            memcpy(px, color, es);
            return;
        }
        gxi::withDepth(p.depth(), [&](auto zero) {
            using T = decltype(zero);
            // Each channel moves the fraction a of the way to the colour: 100 towards 200 at a =
            // 0.25 gives 125. Blending the same pixel twice therefore moves it further, which
            // matters wherever segments overlap.
            T* v = (T*)px;
            for (int k = 0; k < p.channels(); k++)
                v[k] = gx::saturate_cast<T>(v[k] + (value[k] - v[k]) * a);
        });
    }
};

Canvas canvasOf(GxArr* img, GxScalar color, const char* func) {
    Canvas c;
    c.p = gxi::planeOf(img, func);
    if (c.p.channels() > 4)
        gxError(GX_ERR_BAD_CHANNELS, func, "1 to 4 channels", __FILE__, __LINE__);
    c.es = GX_ELEM_SIZE(c.p.type);
    gxScalarToRawData(&color, c.color, c.p.type, 0);
    for (int k = 0; k < 4; k++) c.value[k] = color.val[k];
    return c;
}

// Rounds a fixed-point value to the nearest pixel, halves upwards: with shift 1, 3 gives 2 and -3
// gives -1. Adding the half in 64 bits avoids overflow near the int limits, and shift 0 is handled
// apart because shift - 1 would be negative.
int64_t unshift(int v, int shift) {
    return shift ? ((int64_t)v + (int64_t(1) << (shift - 1))) >> shift : v;
}

// Zero and negative thickness pass here, since some shapes take a negative one as a request to
// fill; gxLine and gxPolyLine reject them on their own. The limit on shift keeps 1 << shift well
// within int.
void checkArgs(const char* func, int thickness, int line_type, int shift) {
    if (line_type != 4 && line_type != 8 && line_type != GX_AA)
        gxError(GX_ERR_BAD_ARG, func, "line type must be 4, 8 or 16", __FILE__, __LINE__);
    if (shift < 0 || shift > 16)
        gxError(GX_ERR_BAD_ARG, func, "shift must be 0..16", __FILE__, __LINE__);
    if (thickness > 32767)
        gxError(GX_ERR_BAD_ARG, func, "thickness is too large", __FILE__, __LINE__);
}

// The parameter range [t0, t1] of the segment from (x0, y0) by (dx, dy) that lies in
// [xlo, xhi] x [ylo, yhi] (Liang-Barsky); false when nothing is left.
bool clipRange(double x0, double y0, double dx, double dy, double xlo, double ylo, double xhi,
               double yhi, double& t0, double& t1) {
    t0 = 0, t1 = 1;
    // One entry per side of the window. A negative p means the segment enters across that side and
    // raises t0; a positive p means it leaves and lowers t1. From x0 = -5 with dx = 20 and x
    // limits 0 and 9, the range becomes 0.25 to 0.7.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - xlo, xhi - x0, y0 - ylo, yhi - y0};
    for (int i = 0; i < 4; i++) {
        // The segment runs parallel to this side, so it is either wholly outside or not limited by
        // it. A zero-length segment takes this path four times and keeps the full range when it
        // lies inside.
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
    return true;
}

// Clips the segment to [lo, hi] on both axes, the new end points rounded to pixels; false
// when nothing is left.
bool clipSegment(int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1, int64_t xlo, int64_t ylo,
                 int64_t xhi, int64_t yhi) {
    double t0, t1;
    double dx = (double)(x1 - x0), dy = (double)(y1 - y0);
    if (!clipRange((double)x0, (double)y0, dx, dy, (double)xlo, (double)ylo, (double)xhi,
                   (double)yhi, t0, t1))
        return false;
    // Both ends are computed from the original start before any argument is overwritten. A segment
    // already inside has t0 = 0 and t1 = 1 and keeps its exact end points.
    int64_t nx0 = x0 + (int64_t)std::llround(t0 * dx), ny0 = y0 + (int64_t)std::llround(t0 * dy);
    int64_t nx1 = x0 + (int64_t)std::llround(t1 * dx), ny1 = y0 + (int64_t)std::llround(t1 * dy);
    x0 = nx0, y0 = ny0, x1 = nx1, y1 = ny1;
    return true;
}

// An anti-aliased segment of the given width with round ends: every pixel takes the colour
// by its coverage, estimated from the distance of its centre to the segment.
void drawLineAA(const Canvas& c, double x0, double y0, double x1, double y1, int thickness) {
    // Coverage falls from 1 to 0 over one pixel around the edge of the line. For thickness 1 reach
    // is 1, so a centre on the line gets 1, one at distance 0.5 gets 0.5, and one at distance 1
    // gets nothing.
    double r = std::max(thickness, 1) / 2.0, reach = r + 0.5;
    double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    double t0, t1;
    // The window is wider than the image by more than reach, so a segment running just outside
    // still shades the border pixels. Clipping also bounds the values that are converted to int
    // below.
    if (!clipRange(x0, y0, dx, dy, -reach - 1, -reach - 1, c.p.width + reach, c.p.height + reach,
                   t0, t1))
        return;
    double cx0 = x0 + t0 * dx, cy0 = y0 + t0 * dy, cx1 = x0 + t1 * dx, cy1 = y0 + t1 * dy;
    int ylo = (int)std::max(0.0, std::floor(std::min(cy0, cy1) - reach));
    int yhi = (int)std::min(c.p.height - 1.0, std::ceil(std::max(cy0, cy1) + reach));
    for (int y = ylo; y <= yhi; y++) {
        // Points within reach of the segment on this row lie within reach, horizontally, of
        // the part of the (clipped) segment whose y is within reach of the row.
        double s0 = 0, s1 = 1;
        if (cy1 != cy0) {
            // Solves for the parameters where the clipped segment is reach above and below this
            // row. A horizontal segment is left out, since it would divide by zero, and keeps the
            // whole range.
            s0 = (y - reach - cy0) / (cy1 - cy0), s1 = (y + reach - cy0) / (cy1 - cy0);
            if (s0 > s1) std::swap(s0, s1);
            s0 = std::max(s0, 0.0), s1 = std::min(s1, 1.0);
            if (s0 > s1) continue;
        }
        double xa = cx0 + s0 * (cx1 - cx0), xb = cx0 + s1 * (cx1 - cx0);
        int xlo = (int)std::max(0.0, std::floor(std::min(xa, xb) - reach));
        int xhi = (int)std::min(c.p.width - 1.0, std::ceil(std::max(xa, xb) + reach));
        for (int x = xlo; x <= xhi; x++) {
            // The distance is measured to the original segment, not the clipped one, so no round
            // end appears where the clip cut it. A zero-length segment has t = 0 and draws a disc.
            double t = len2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / len2 : 0;
            t = std::min(1.0, std::max(0.0, t));
            double ex = x - (x0 + t * dx), ey = y - (y0 + t * dy);
            double a = reach - std::sqrt(ex * ex + ey * ey);
            if (a > 0) c.blend(x, y, std::min(a, 1.0));
        }
    }
}

void drawLine(const Canvas& c, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int thickness,
              int line_type) {
    if (line_type == GX_AA)
        return drawLineAA(c, (double)x0, (double)y0, (double)x1, (double)y1, thickness);
    // Widening the clip window by half the thickness keeps thick lines whose centre runs just
    // outside the image but whose edge still shows.
    int reach = thickness > 1 ? thickness / 2 : 0;
    if (!clipSegment(x0, y0, x1, y1, -reach, -reach, c.p.width - 1 + reach, c.p.height - 1 + reach))
        return;
    int64_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // Integer error stepping with dy held negative. The end test comes after the brush, so both
    // end points are painted. With 8-connectivity, (0,0) to (4,2) visits (0,0), (1,1), (2,1),
    // (3,2), (4,2).
    int64_t err = dx + dy;
    for (;;) {
        c.brush(x0, y0, thickness);
        if (x0 == x1 && y0 == y1) break;
        // Taken before either update, because both 8-connected tests must see the same error;
        // passing both gives a diagonal step.
        int64_t e2 = 2 * err;
        if (line_type == 4) {
            // One axis per step, to whichever of the two next pixels lies nearer the line:
            // each pixel shares a side with the previous one.
            if (e2 > dx + dy) {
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

// ---- polygons ---------------------------------------------------------------------------

struct Pt {
    int64_t x, y;
};
using Polygon = std::vector<Pt>;

// Paints the pixels whose centres lie inside an odd number of the polygons: on each row the
// crossings of the edges (each edge taken half-open in y) bound spans [ceil, floor].
void fillEvenOdd(const Canvas& c, const std::vector<Polygon>& polys) {
    // With no points at all the range stays reversed and the row loop does not run.
    int64_t ylo = INT64_MAX, yhi = INT64_MIN;
    for (const Polygon& p : polys)
        for (const Pt& q : p) ylo = std::min(ylo, q.y), yhi = std::max(yhi, q.y);
    ylo = std::max<int64_t>(ylo, 0), yhi = std::min<int64_t>(yhi, c.p.height - 1);
    std::vector<double> xs;
    for (int64_t y = ylo; y <= yhi; y++) {
        xs.clear();
        for (const Polygon& p : polys)
            for (size_t i = 0; i < p.size(); i++) {
                const Pt &a = p[i], &b = p[(i + 1) % p.size()];
                // Half-open edges count a vertex shared by two edges of a rising or falling chain
                // once, and skip horizontal edges, so the crossings of a closed polygon pair up.
                // The lowest row has no crossing: a square from y = 0 to 4 fills rows 0 to 3, and
                // fillPolygons adds row 4 with the outline.
                if ((a.y <= y && y < b.y) || (b.y <= y && y < a.y))
                    xs.push_back(a.x + (double)(y - a.y) * (b.x - a.x) / (double)(b.y - a.y));
            }
        std::sort(xs.begin(), xs.end());
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            c.fill((int64_t)std::ceil(xs[i]), y, (int64_t)std::floor(xs[i + 1]), y);
    }
}

// Anti-aliased even-odd fill: each pixel takes the colour in proportion to the share of its
// 4 x 4 sub-pixel samples inside an odd number of the polygons (vertices in pixel units,
// fractions allowed). 8-bit images blend; other depths paint pixels that are half covered.
void fillCoverage(const Canvas& c, const std::vector<std::vector<GxPoint2D64f>>& polys) {
    constexpr int S = 4;
    double ylo = HUGE_VAL, yhi = -HUGE_VAL;
    for (const auto& p : polys)
        for (const GxPoint2D64f& q : p) ylo = std::min(ylo, q.y), yhi = std::max(yhi, q.y);
    // Without vertices the limits are still infinite and must not reach the conversions to int.
    if (!(ylo <= yhi)) return;
    int y0 = (int)std::max(std::floor(ylo), 0.0);
    int y1 = (int)std::min(std::ceil(yhi), c.p.height - 1.0);
    int w = c.p.width;
    bool blend = c.p.depth() == GX_8U;
    std::vector<int> cover(w);
    std::vector<double> xs;
    for (int y = y0; y <= y1; y++) {
        std::fill(cover.begin(), cover.end(), 0);
        bool any = false;
        for (int s = 0; s < S; s++) {
            // The four sample rows sit at -0.375, -0.125, 0.125 and 0.375 from the pixel centre.
            double ys = y - 0.5 + (s + 0.5) / S;
            xs.clear();
            for (const auto& p : polys)
                for (size_t i = 0; i < p.size(); i++) {
                    const GxPoint2D64f &a = p[i], &b = p[(i + 1) % p.size()];
                    if ((a.y <= ys && ys < b.y) || (b.y <= ys && ys < a.y))
                        xs.push_back(a.x + (ys - a.y) * (b.x - a.x) / (b.y - a.y));
                }
            std::sort(xs.begin(), xs.end());
            for (size_t i = 0; i + 1 < xs.size(); i += 2) {
                // Sub-columns k with centres (k + 0.5) / S - 0.5 in [xs[i], xs[i + 1]).
                double k0 = std::ceil((xs[i] + 0.5) * S - 0.5);
                double k1 = std::ceil((xs[i + 1] + 0.5) * S - 0.5) - 1;
                // Limiting the doubles first keeps the conversion to int64_t in range and the
                // index into cover within the row.
                k0 = std::max(k0, 0.0), k1 = std::min(k1, (double)w * S - 1);
                for (int64_t k = (int64_t)k0; k <= (int64_t)k1; k++) cover[k / S]++, any = true;
            }
        }
        if (!any) continue;
        uchar* row = c.p.data + c.p.step * y;
        for (int x = 0; x < w; x++) {
            if (!cover[x]) continue;
            if (!blend) {
                if (2 * cover[x] >= S * S) memcpy(row + c.es * x, c.color, c.es);
                continue;
            }
            c.blend(x, y, (double)cover[x] / (S * S));
        }
    }
}

void drawOutline(const Canvas& c, const Polygon& p, bool closed, int thickness, int line_type) {
    if (p.empty()) return;
    if (p.size() == 1) return c.brush(p[0].x, p[0].y, thickness);
    // A closed outline gets one extra edge from the last point back to the first: four points give
    // edges 0 to 3 when closed and 0 to 2 when open. A single point was handled above as a dot.
    for (size_t i = 0; i + 1 < p.size() + (closed ? 1 : 0); i++) {
        const Pt &a = p[i], &b = p[(i + 1) % p.size()];
        drawLine(c, a.x, a.y, b.x, b.y, thickness, line_type);
    }
}

std::vector<Polygon> polygonsOf(GxPoint** pts, const int* npts, int contours, int shift,
                                const char* func) {
    if (contours < 0 || (contours > 0 && (!pts || !npts)))
        gxError(GX_ERR_NULL_POINTER, func, "null polygon arrays", __FILE__, __LINE__);
    std::vector<Polygon> polys;
    for (int k = 0; k < contours; k++) {
        if (npts[k] < 0 || (npts[k] > 0 && !pts[k]))
            gxError(GX_ERR_BAD_ARG, func, "bad polygon", __FILE__, __LINE__);
        Polygon p;
        for (int i = 0; i < npts[k]; i++)
            p.push_back(Pt{unshift(pts[k][i].x, shift), unshift(pts[k][i].y, shift)});
        // Empty polygons are dropped, so positions in the result may differ from those in pts.
        if (!p.empty()) polys.push_back(std::move(p));
    }
    return polys;
}

void fillPolygons(const Canvas& c, const std::vector<Polygon>& polys, int line_type) {
    fillEvenOdd(c, polys);
    // The outline adds pixels the fill leaves out, such as the bottom row and parts too thin to
    // hold a pixel centre. Anti-aliased requests are drawn 8-connected here.
    for (const Polygon& p : polys) drawOutline(c, p, true, 1, line_type == 4 ? 4 : 8);
}

// Points of an elliptic arc, angles in degrees, steps of delta degrees.
Polygon ellipsePoints(double cx, double cy, double a, double b, double angle, double start,
                      double end, double delta) {
    // Reversed arcs are swapped and longer spans cut to one full turn, which also bounds the
    // number of steps.
    if (end < start) std::swap(start, end);
    if (end - start > 360) start = 0, end = 360;
    double ca = std::cos(angle * M_PI / 180), sa = std::sin(angle * M_PI / 180);
    Polygon p;
    // Rounding the step count up keeps each step at delta or less and makes the last point fall
    // exactly on end: 0 to 90 with delta 20 gives five steps of 18 degrees.
    int steps = std::max(1, (int)std::ceil((end - start) / delta));
    for (int i = 0; i <= steps; i++) {
        double t = (start + (end - start) * i / steps) * M_PI / 180;
        double u = a * std::cos(t), v = b * std::sin(t);
        Pt q{(int64_t)std::llround(cx + u * ca - v * sa),
             (int64_t)std::llround(cy + u * sa + v * ca)};
        // Neighbouring angles often round to the same pixel; only consecutive repeats are removed,
        // so a full turn can still end on its first point.
        if (p.empty() || q.x != p.back().x || q.y != p.back().y) p.push_back(q);
    }
    return p;
}

// Points of a contour element sequence (points or chain codes) shifted by offset.
Polygon contourPoints(const GxSeq* seq, GxPoint offset) {
    Polygon p;
    GxSeqReader reader;
    gxStartReadSeq(seq, &reader, 0);
    if (GX_SEQ_ELTYPE(seq) == GX_SEQ_ELTYPE_CODE) {
        // Steps for codes 0 to 7, starting to the right and turning through up, which is negative
        // y, then left and down.
        static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
        const GxChain* chain = (const GxChain*)seq;
        int64_t x = chain->origin.x + offset.x, y = chain->origin.y + offset.y;
        p.push_back(Pt{x, y});
        for (int i = 0; i < seq->total; i++) {
            // The code must be read before the macro advances the reader; masking with 7 keeps the
            // table index in range.
            uchar code = (uchar)*reader.ptr & 7;
            GX_NEXT_SEQ_ELEM(seq->elem_size, reader);
            x += dx[code], y += dy[code];
            p.push_back(Pt{x, y});
        }
        // A chain that returns to its origin repeats it at the end. Codes 0, 6, 4, 2 from (0,0)
        // give five points, and dropping the last leaves the four corners for drawOutline to
        // close.
        if (p.size() > 1 && p.back().x == p.front().x && p.back().y == p.front().y) p.pop_back();
        return p;
    }
    if (GX_SEQ_ELTYPE(seq) != GX_32SC2)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, "gxDrawContours",
                "contours hold GX_32SC2 points or chain codes", __FILE__, __LINE__);
    for (int i = 0; i < seq->total; i++) {
        const int* q = (const int*)reader.ptr;
        p.push_back(Pt{(int64_t)q[0] + offset.x, (int64_t)q[1] + offset.y});
        GX_NEXT_SEQ_ELEM(seq->elem_size, reader);
    }
    return p;
}

// The contours gxDrawContours draws, each with whether it is a hole.
void collectContours(GxSeq* contour, int max_level, std::vector<GxSeq*>& out) {
    // -1 takes the contour alone, -2 adds its children, -3 their children too. Siblings of the
    // starting contour are left out.
    if (max_level < 0) { // the contour and its descendants
        out.push_back(contour);
        if (contour->v_next && max_level < -1) {
            for (GxSeq* child = contour->v_next; child; child = child->h_next)
                collectContours(child, max_level + 1, out);
        }
        return;
    }
    // 0 takes the contour alone, 1 adds the siblings that follow it, and 2 adds the children of
    // each of those. The recursion passes at least 1 down, so a whole sibling list is taken at
    // each level.
    for (GxSeq* s = contour; s; s = max_level > 0 ? s->h_next : nullptr) {
        out.push_back(s);
        if (max_level > 1 && s->v_next) collectContours(s->v_next, max_level - 1, out);
        if (max_level == 0) break;
    }
}

} // namespace

void gxLine(GxArr* img, GxPoint pt1, GxPoint pt2, GxScalar color, int thickness, int line_type,
            int shift) {
    checkArgs("gxLine", thickness, line_type, shift);
    if (thickness <= 0)
        gxError(GX_ERR_BAD_ARG, "gxLine", "thickness must be positive", __FILE__, __LINE__);
    Canvas c = canvasOf(img, color, "gxLine");
    if (line_type == GX_AA) {
        // Anti-aliased lines keep their fractions: with shift 4, a coordinate of 24 is drawn at
        // 1.5.
        double unit = 1.0 / (1 << shift);
        return drawLineAA(c, pt1.x * unit, pt1.y * unit, pt2.x * unit, pt2.y * unit, thickness);
    }
    drawLine(c, unshift(pt1.x, shift), unshift(pt1.y, shift), unshift(pt2.x, shift),
             unshift(pt2.y, shift), thickness, line_type);
}

int gxClipLine(GxSize img_size, GxPoint* pt1, GxPoint* pt2) {
    if (!pt1 || !pt2) gxError(GX_ERR_NULL_POINTER, "gxClipLine", "null point", __FILE__, __LINE__);
    if (img_size.width <= 0 || img_size.height <= 0) return 0;
    int64_t x0 = pt1->x, y0 = pt1->y, x1 = pt2->x, y1 = pt2->y;
    // The limits are inclusive, hence width - 1 and height - 1. When nothing is left the function
    // returns before writing, so the caller's points stay as they were.
    if (!clipSegment(x0, y0, x1, y1, 0, 0, img_size.width - 1, img_size.height - 1)) return 0;
    *pt1 = GxPoint((int)x0, (int)y0);
    *pt2 = GxPoint((int)x1, (int)y1);
    return 1;
}

void gxCircle(GxArr* img, GxPoint center, int radius, GxScalar color, int thickness, int line_type,
              int shift) {
    if (radius < 0) gxError(GX_ERR_BAD_ARG, "gxCircle", "negative radius", __FILE__, __LINE__);
    // Centre and radius both go through shift in gxEllipse, so a fractional radius needs the same
    // scaling as the centre.
    gxEllipse(img, center, GxSize(radius, radius), 0, 0, 360, color, thickness, line_type, shift);
}

int gxInitLineIterator(const GxArr* img, GxPoint pt1, GxPoint pt2, GxLineIterator* it,
                       int connectivity, int left_to_right) {
    if (!it)
        gxError(GX_ERR_NULL_POINTER, "gxInitLineIterator", "null iterator", __FILE__, __LINE__);
    if (connectivity != 4 && connectivity != 8)
        gxError(GX_ERR_BAD_ARG, "gxInitLineIterator", "connectivity must be 4 or 8", __FILE__,
                __LINE__);
    Plane p = gxi::planeOf(img, "gxInitLineIterator");
    int64_t x0 = pt1.x, y0 = pt1.y, x1 = pt2.x, y1 = pt2.y;
    *it = GxLineIterator();
    it->ptr = p.data;
    it->connectivity = connectivity;
    // A return of 0 means there are no pixels to visit; ptr is then just the start of the image
    // data.
    if (p.width <= 0 || p.height <= 0 ||
        !clipSegment(x0, y0, x1, y1, 0, 0, p.width - 1, p.height - 1))
        return 0;
    // Swapping comes after clipping, so the order applies to the part of the line that is visible.
    if (left_to_right && x0 > x1) std::swap(x0, x1), std::swap(y0, y1);
    int64_t es = (int64_t)GX_ELEM_SIZE(p.type), step = (int64_t)p.step;
    int64_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    // Steps are byte offsets, negative towards the left or the top, so ptr can be moved without
    // knowing coordinates.
    int64_t xstep = x1 < x0 ? -es : es, ystep = y1 < y0 ? -step : step;
    it->ptr = p.data + y0 * step + x0 * es;
    // The decisions of drawLine, with the same ties.
    if (connectivity == 4) {
        it->side_step = (int)xstep, it->side_delta = (int)(2 * dy);
        it->main_step = (int)ystep, it->main_delta = (int)(2 * dx);
        it->err = (int)(dy - dx);
        // Each 4-connected step moves along one axis, so the count is the sum of both distances
        // plus one: (0,0) to (4,2) gives 7 pixels, against 5 when 8-connected.
        return (int)(dx + dy + 1);
    }
    bool x_major = dx >= dy;
    int64_t major = x_major ? dx : dy, minor = x_major ? dy : dx;
    it->main_step = (int)(x_major ? xstep : ystep), it->main_delta = (int)(2 * minor);
    it->side_step = (int)(x_major ? ystep : xstep), it->side_delta = (int)(2 * major);
    it->err = (int)(major - 1);
    return (int)(major + 1);
}

GxScalar gxColorToScalar(double packed_color, int type) {
    GxScalar s;
    int depth = GX_MAT_DEPTH(type), cn = GX_MAT_CN(type);
    // Deeper types and single-channel images take the number itself in each channel; packed bytes
    // apply only to 8-bit images with several channels.
    if (depth > GX_8S || cn == 1) {
        for (int k = 0; k < cn && k < 4; k++) s.val[k] = packed_color;
        return s;
    }
    int v = gxRound(packed_color);
    for (int k = 0; k < cn && k < 4; k++) {
        // The lowest byte goes to channel 0: 0x112233 gives 51, 34, 17. For GX_8S the byte is
        // reinterpreted as signed, so 200 becomes -56.
        int byte = (v >> (8 * k)) & 255;
        s.val[k] = depth == GX_8S ? (schar)byte : byte;
    }
    return s;
}

void gxRectangle(GxArr* img, GxPoint pt1, GxPoint pt2, GxScalar color, int thickness, int line_type,
                 int shift) {
    checkArgs("gxRectangle", thickness, line_type, shift);
    Canvas c = canvasOf(img, color, "gxRectangle");
    int64_t x0 = unshift(pt1.x, shift), y0 = unshift(pt1.y, shift);
    int64_t x1 = unshift(pt2.x, shift), y1 = unshift(pt2.y, shift);
    // The fills below need ordered corners, while callers may pass any two opposite ones.
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    if (thickness < 0) return c.fill(x0, y0, x1, y1);
    int t = std::max(thickness, 1);
    // For an even width the extra pixel goes to the right and bottom: t = 3 gives 1 and 1, t = 4
    // gives 1 and 2. The four bands overlap at the corners, which does no harm because fill
    // overwrites instead of blending.
    int lo = (t - 1) / 2, hi = t / 2; // band of t pixels about the outline
    c.fill(x0 - lo, y0 - lo, x1 + hi, y0 + hi);
    c.fill(x0 - lo, y1 - lo, x1 + hi, y1 + hi);
    c.fill(x0 - lo, y0 - lo, x0 + hi, y1 + hi);
    c.fill(x1 - lo, y0 - lo, x1 + hi, y1 + hi);
}

void gxFillPoly(GxArr* img, GxPoint** pts, const int* npts, int contours, GxScalar color,
                int line_type, int shift) {
    checkArgs("gxFillPoly", 1, line_type, shift);
    Canvas c = canvasOf(img, color, "gxFillPoly");
    if (line_type == GX_AA) {
        // Shift 0 keeps the raw fixed-point numbers, so the scaling by unit below preserves the
        // fractions that rounding would lose.
        std::vector<Polygon> polys = polygonsOf(pts, npts, contours, 0, "gxFillPoly");
        std::vector<std::vector<GxPoint2D64f>> fine(polys.size());
        double unit = 1.0 / (1 << shift);
        for (size_t k = 0; k < polys.size(); k++)
            for (const Pt& q : polys[k]) fine[k].push_back(GxPoint2D64f(q.x * unit, q.y * unit));
        return fillCoverage(c, fine);
    }
    fillPolygons(c, polygonsOf(pts, npts, contours, shift, "gxFillPoly"), line_type);
}

void gxFillConvexPoly(GxArr* img, const GxPoint* pts, int npts, GxScalar color, int line_type,
                      int shift) {
    // The cast only matches the parameter type; gxFillPoly reads the points and does not write
    // them. Concave input is handled as well, since the same fill is used.
    GxPoint* list[1] = {(GxPoint*)pts};
    gxFillPoly(img, list, &npts, 1, color, line_type, shift);
}

void gxPolyLine(GxArr* img, GxPoint** pts, const int* npts, int contours, int is_closed,
                GxScalar color, int thickness, int line_type, int shift) {
    checkArgs("gxPolyLine", thickness, line_type, shift);
    if (thickness <= 0)
        gxError(GX_ERR_BAD_ARG, "gxPolyLine", "thickness must be positive", __FILE__, __LINE__);
    Canvas c = canvasOf(img, color, "gxPolyLine");
    if (line_type != GX_AA) {
        for (const Polygon& p : polygonsOf(pts, npts, contours, shift, "gxPolyLine"))
            drawOutline(c, p, is_closed != 0, thickness, line_type);
        return;
    }
    polygonsOf(pts, npts, contours, 0, "gxPolyLine"); // checks the arrays
    double unit = 1.0 / (1 << shift);
    for (int k = 0; k < contours; k++) {
        int n = npts[k];
        // A closing edge needs more than two points, as the way back over a two-point line would
        // blend it a second time. A single point passes as a zero-length segment and draws a dot.
        for (int i = 0; i < n && (i + 1 < n || (is_closed && n > 2) || n == 1); i++) {
            const GxPoint &a = pts[k][i], &b = pts[k][(i + 1) % n];
            drawLineAA(c, a.x * unit, a.y * unit, b.x * unit, b.y * unit, thickness);
        }
    }
}

int gxEllipse2Poly(GxPoint center, GxSize axes, int angle, int arc_start, int arc_end, GxPoint* pts,
                   int delta) {
    if (!pts) gxError(GX_ERR_NULL_POINTER, "gxEllipse2Poly", "null points", __FILE__, __LINE__);
    if (delta <= 0 || delta > 180)
        gxError(GX_ERR_BAD_ARG, "gxEllipse2Poly", "delta must be in 1..180", __FILE__, __LINE__);
    // The caller's buffer must hold up to ceil(span / delta) + 1 points: a full turn with delta 5
    // can give 73. The return value is the number actually written.
    Polygon p = ellipsePoints(center.x, center.y, std::abs(axes.width), std::abs(axes.height),
                              angle, arc_start, arc_end, delta);
    for (size_t i = 0; i < p.size(); i++) pts[i] = GxPoint((int)p[i].x, (int)p[i].y);
    return (int)p.size();
}

void gxEllipse(GxArr* img, GxPoint center, GxSize axes, double angle, double start_angle,
               double end_angle, GxScalar color, int thickness, int line_type, int shift) {
    checkArgs("gxEllipse", thickness, line_type, shift);
    if (axes.width < 0 || axes.height < 0)
        gxError(GX_ERR_BAD_ARG, "gxEllipse", "negative axes", __FILE__, __LINE__);
    Canvas c = canvasOf(img, color, "gxEllipse");
    double cx = (double)center.x / (1 << shift), cy = (double)center.y / (1 << shift);
    double a = (double)axes.width / (1 << shift), b = (double)axes.height / (1 << shift);
    // Steps of about one pixel along the outline.
    double delta = std::min(5.0, std::max(0.05, 180 / (M_PI * std::max(std::max(a, b), 1.0))));
    Polygon p = ellipsePoints(cx, cy, a, b, angle, start_angle, end_angle, delta);
    bool whole = std::fabs(end_angle - start_angle) >= 360;
    if (thickness < 0) {
        // Adding the centre turns a partial arc into a pie slice. The outline branch adds no
        // centre and leaves a partial arc open.
        if (!whole) p.push_back(Pt{(int64_t)std::llround(cx), (int64_t)std::llround(cy)});
        fillPolygons(c, {p}, line_type);
    } else {
        drawOutline(c, p, whole, std::max(thickness, 1), line_type);
    }
}

void gxDrawContours(GxArr* img, GxSeq* contour, GxScalar external_color, GxScalar hole_color,
                    int max_level, int thickness, int line_type, GxPoint offset) {
    checkArgs("gxDrawContours", thickness, line_type, 0);
    if (!contour) return;
    if (!GX_IS_SEQ(contour))
        gxError(GX_ERR_BAD_ARG, "gxDrawContours", "the contour must be a sequence", __FILE__,
                __LINE__);
    Canvas outer = canvasOf(img, external_color, "gxDrawContours");
    Canvas hole = canvasOf(img, hole_color, "gxDrawContours");
    std::vector<GxSeq*> drawn;
    collectContours(contour, max_level, drawn);
    std::vector<Polygon> polys;
    // Empty contours stay in the list, because polys[i] must belong to drawn[i] in the outline
    // loop.
    for (GxSeq* s : drawn) polys.push_back(contourPoints(s, offset));
    // All contours are filled together, so the inside of a hole lies in two polygons and stays
    // unpainted.
    if (thickness < 0) fillEvenOdd(outer, polys);
    // Outlines come after the fill and show on top of it, those of holes in hole_color. When
    // filling, they are one pixel wide and closed even for open sequences; anti-aliased requests
    // are drawn 8-connected.
    for (size_t i = 0; i < drawn.size(); i++)
        drawOutline(GX_IS_SEQ_HOLE(drawn[i]) ? hole : outer, polys[i],
                    GX_IS_SEQ_CLOSED(drawn[i]) || thickness < 0, thickness < 0 ? 1 : thickness,
                    line_type == 4 ? 4 : 8);
}
