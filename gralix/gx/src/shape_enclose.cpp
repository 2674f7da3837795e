// Enclosing shapes of point sets: the convex hull, the rectangle of least area and the
// smallest circle.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

#include "gx/shape.hpp"
#include "gycore/rng.h"
#include "points.hpp"

namespace gx {
namespace shape {

namespace {

struct P {
    double x, y;
};

double cross(const P& o, const P& a, const P& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

P at(const PointSet& ps, int i) {
    return P{ps.x(i), ps.y(i)};
}

} // namespace

// The points that may be hull vertices: all but those inside the polygon of the extreme
// points in eight directions (least and greatest x, y, x + y, x - y), which no hull
// vertex can be. A point is dropped only when it lies inside every edge by a margin far
// above the rounding of the turns, so the chain keeps exactly the vertices it would find
// among all the points. Duplicates share one fate, so the first of them survives.
std::vector<int> hullCandidates(const PointSet& ps) {
    const int n = ps.size();
    std::vector<int> kept((size_t)n);
    std::iota(kept.begin(), kept.end(), 0);
    if (n < 8) return kept;
    // Counter-clockwise from +x in steps of 45 degrees: the index of the first point that
    // reaches furthest in each direction.
    int best[8] = {};
    double reach[8];
    for (int i = 0; i < n; i++) {
        const double x = ps.x(i), y = ps.y(i);
        const double r[8] = {x, x + y, y, y - x, -x, -x - y, -y, x - y};
        for (int d = 0; d < 8; d++)
            if (i == 0 || r[d] > reach[d]) reach[d] = r[d], best[d] = i;
    }
    std::vector<P> poly;
    for (int d = 0; d < 8; d++) {
        const P v = at(ps, best[d]);
        if (poly.empty() || v.x != poly.back().x || v.y != poly.back().y) poly.push_back(v);
    }
    while (poly.size() > 1 && poly.back().x == poly[0].x && poly.back().y == poly[0].y)
        poly.pop_back();
    if (poly.size() < 3) return kept;
    // Edge e: from poly[e] along (dx, dy); the bound of |dx (y - y0)| + |dy (x - x0)| over
    // the points scales the margin.
    const double span = (reach[0] + reach[4]) + (reach[2] + reach[6]);
    struct Edge {
        double x0, y0, dx, dy, margin;
    };
    std::vector<Edge> edges;
    for (size_t e = 0; e < poly.size(); e++) {
        const P &a = poly[e], &b = poly[(e + 1) % poly.size()];
        const double dx = b.x - a.x, dy = b.y - a.y;
        edges.push_back({a.x, a.y, dx, dy, 1e-9 * (std::fabs(dx) + std::fabs(dy)) * span});
    }
    size_t k = 0;
    for (int i = 0; i < n; i++) {
        const double x = ps.x(i), y = ps.y(i);
        bool inside = true;
        for (const Edge& e : edges)
            if (e.dx * (y - e.y0) - e.dy * (x - e.x0) <= e.margin) {
                inside = false;
                break;
            }
        if (!inside) kept[k++] = i;
    }
    kept.resize(k);
    return kept;
}

// Indices of the hull's vertices with a positive turn at each (Andrew's monotone chain over
// the candidates); equal points keep the first of them.
std::vector<int> hullIndices(const PointSet& ps) {
    std::vector<int> order = hullCandidates(ps);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        if (ps.x(a) != ps.x(b)) return ps.x(a) < ps.x(b);
        if (ps.y(a) != ps.y(b)) return ps.y(a) < ps.y(b);
        return a < b;
    });
    order.erase(std::unique(order.begin(), order.end(),
                            [&](int a, int b) { return ps.x(a) == ps.x(b) && ps.y(a) == ps.y(b); }),
                order.end());
    if (order.size() < 3) return order;
    std::vector<int> hull(2 * order.size());
    size_t k = 0;
    for (int i : order) { // lower chain
        while (k >= 2 && cross(at(ps, hull[k - 2]), at(ps, hull[k - 1]), at(ps, i)) <= 0) k--;
        hull[k++] = i;
    }
    for (size_t j = order.size() - 1, lower = k + 1; j-- > 0;) { // upper chain
        int i = order[j];
        while (k >= lower && cross(at(ps, hull[k - 2]), at(ps, hull[k - 1]), at(ps, i)) <= 0) k--;
        hull[k++] = i;
    }
    hull.resize(k - 1); // the last point is the first again
    return hull;
}

} // namespace shape
} // namespace gx

using gx::shape::PointSet;

namespace {

// Writes the hull into a one-row / one-column matrix and cuts its length to the hull's.
void hullIntoMatrix(const PointSet& ps, const std::vector<int>& hull, GxMat* dst,
                    int return_points) {
    int type = GX_MAT_TYPE(dst->type);
    if (dst->rows != 1 && dst->cols != 1)
        GX_Error(GX_ERR_BAD_SIZE, "the hull matrix must have one row or one column");
    if (return_points ? type != ps.type : type != GX_32SC1)
        GX_Error(GX_ERR_UNMATCHED_FORMATS,
                 "the hull matrix must have the points' type (or GX_32SC1)");
    int room = dst->rows + dst->cols - 1;
    if ((int)hull.size() > room) GX_Error(GX_ERR_BAD_SIZE, "the hull matrix is too short");
    const size_t elemSize = GX_ELEM_SIZE(type);
    for (size_t i = 0; i < hull.size(); i++) {
        uchar* out = dst->data.ptr + (dst->rows == 1 ? elemSize * i : (size_t)dst->step * i);
        if (return_points)
            std::memcpy(out, ps.source[(size_t)hull[i]], elemSize);
        else
            *(int*)out = hull[i];
    }
    if (dst->rows > dst->cols)
        dst->rows = (int)hull.size();
    else
        dst->cols = (int)hull.size();
}

} // namespace

GxSeq* gxConvexHull2(const GxArr* input, void* hull_storage, int orientation, int return_points) {
    if (orientation != GX_CLOCKWISE && orientation != GX_COUNTER_CLOCKWISE)
        GX_Error(GX_ERR_BAD_ARG, "orientation must be GX_CLOCKWISE or GX_COUNTER_CLOCKWISE");
    if (!hull_storage) GX_Error(GX_ERR_NULL_POINTER, "null hull storage");
    PointSet ps = gx::shape::readPoints(input);
    std::vector<int> hull = gx::shape::hullIndices(ps);
    if (orientation == GX_CLOCKWISE) std::reverse(hull.begin(), hull.end());
    if (GX_IS_MAT_HDR(hull_storage)) {
        hullIntoMatrix(ps, hull, (GxMat*)hull_storage, return_points);
        return nullptr;
    }
    if (!GX_IS_STORAGE(hull_storage))
        GX_Error(GX_ERR_BAD_ARG, "the hull goes into a memory storage or a matrix");
    const int elemType = return_points ? ps.type : GX_SEQ_ELTYPE_PPOINT;
    const int elemSize = return_points ? GX_ELEM_SIZE(ps.type) : (int)sizeof(void*);
    GxSeq* seq = gxCreateSeq(GX_SEQ_KIND_CURVE | GX_SEQ_FLAG_CLOSED | GX_SEQ_FLAG_CONVEX | elemType,
                             (int)sizeof(GxContour), elemSize, (GxMemStorage*)hull_storage);
    for (int i : hull) {
        const schar* elem = ps.source[(size_t)i];
        gxSeqPush(seq, return_points ? (const void*)elem : (const void*)&elem);
    }
    return seq;
}

GxBox2D gxMinAreaRect2(const GxArr* points, GxMemStorage*) {
    PointSet ps = gx::shape::readPoints(points);
    if (ps.size() == 0) GX_Error(GX_ERR_BAD_SIZE, "no points");
    std::vector<int> hull = gx::shape::hullIndices(ps);
    GxBox2D box;
    box.angle = 0;
    if (hull.size() == 1) {
        box.center = gxPoint2D32f(ps.x(hull[0]), ps.y(hull[0]));
        box.size = GxSize2D32f(0, 0);
        return box;
    }
    // The least area is reached with a side on a hull edge: try every edge.
    double bestArea = DBL_MAX, best[6] = {0, 0, 0, 0, 0, 0};
    for (size_t e = 0; e < hull.size(); e++) {
        int a = hull[e], b = hull[(e + 1) % hull.size()];
        double ux = ps.x(b) - ps.x(a), uy = ps.y(b) - ps.y(a), len = std::hypot(ux, uy);
        ux /= len, uy /= len;
        double umin = DBL_MAX, umax = -DBL_MAX, vmin = DBL_MAX, vmax = -DBL_MAX;
        for (int i : hull) {
            double pu = ps.x(i) * ux + ps.y(i) * uy, pv = -ps.x(i) * uy + ps.y(i) * ux;
            umin = std::min(umin, pu), umax = std::max(umax, pu);
            vmin = std::min(vmin, pv), vmax = std::max(vmax, pv);
        }
        double area = (umax - umin) * (vmax - vmin);
        if (area < bestArea) {
            bestArea = area;
            double cu = (umin + umax) / 2, cv = (vmin + vmax) / 2;
            best[0] = cu * ux - cv * uy, best[1] = cu * uy + cv * ux;
            best[2] = umax - umin, best[3] = vmax - vmin;
            best[4] = ux, best[5] = uy;
        }
    }
    box.center = gxPoint2D32f(best[0], best[1]);
    box.size = GxSize2D32f((float)best[2], (float)best[3]);
    box.angle = (float)(std::atan2(best[5], best[4]) * 180 / M_PI);
    return box;
}

void gxBoxPoints(GxBox2D box, GxPoint2D32f pt[4]) {
    if (!pt) GX_Error(GX_ERR_NULL_POINTER, "null corner array");
    double a = box.angle * M_PI / 180, ux = std::cos(a), uy = std::sin(a);
    double hw = box.size.width * 0.5, hh = box.size.height * 0.5;
    const double su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; i++)
        pt[i] = gxPoint2D32f(box.center.x + su[i] * hw * ux - sv[i] * hh * uy,
                             box.center.y + su[i] * hw * uy + sv[i] * hh * ux);
}

namespace {

struct Circle {
    double x, y, r;
    bool holds(const PointSet& ps, int i) const {
        return std::hypot(ps.x(i) - x, ps.y(i) - y) <= r * (1 + 1e-12) + 1e-12;
    }
};

Circle circleOf2(const PointSet& ps, int a, int b) {
    double x = (ps.x(a) + ps.x(b)) / 2, y = (ps.y(a) + ps.y(b)) / 2;
    return Circle{x, y, std::hypot(ps.x(a) - x, ps.y(a) - y)};
}

// The circle through three points; collinear points give the circle of the farthest pair.
Circle circleOf3(const PointSet& ps, int a, int b, int c) {
    double bx = ps.x(b) - ps.x(a), by = ps.y(b) - ps.y(a);
    double cx = ps.x(c) - ps.x(a), cy = ps.y(c) - ps.y(a);
    double d = 2 * (bx * cy - by * cx);
    if (std::fabs(d) < 1e-12 * (bx * bx + by * by + cx * cx + cy * cy)) {
        Circle best = circleOf2(ps, a, b);
        for (Circle c2 : {circleOf2(ps, a, c), circleOf2(ps, b, c)})
            if (c2.r > best.r) best = c2;
        return best;
    }
    double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    double ux = (cy * b2 - by * c2) / d, uy = (bx * c2 - cx * b2) / d;
    return Circle{ps.x(a) + ux, ps.y(a) + uy, std::hypot(ux, uy)};
}

} // namespace

int gxMinEnclosingCircle(const GxArr* points, GxPoint2D32f* center, float* radius) {
    if (!center || !radius) GX_Error(GX_ERR_NULL_POINTER, "null centre or radius");
    PointSet ps = gx::shape::readPoints(points);
    const int n = ps.size();
    *center = gxPoint2D32f(0, 0);
    *radius = 0;
    if (n == 0) return 0;
    // Incremental construction over a shuffled order (expected linear time).
    std::vector<int> order((size_t)n);
    std::iota(order.begin(), order.end(), 0);
    gx::RNG rng;
    for (int i = n - 1; i > 0; i--) std::swap(order[(size_t)i], order[rng((unsigned)i + 1)]);
    Circle c{ps.x(order[0]), ps.y(order[0]), 0};
    for (int i = 1; i < n; i++) {
        int p = order[(size_t)i];
        if (c.holds(ps, p)) continue;
        c = Circle{ps.x(p), ps.y(p), 0};
        for (int j = 0; j < i; j++) {
            int q = order[(size_t)j];
            if (c.holds(ps, q)) continue;
            c = circleOf2(ps, p, q);
            for (int k = 0; k < j; k++) {
                int s = order[(size_t)k];
                if (!c.holds(ps, s)) c = circleOf3(ps, p, q, s);
            }
        }
    }
    // Round the centre to floats and the radius up until every point is within it, measured
    // in double and in single precision.
    *center = gxPoint2D32f(c.x, c.y);
    float r = (float)c.r;
    for (int i = 0; i < n; i++) {
        float fx = (float)ps.x(i) - center->x, fy = (float)ps.y(i) - center->y;
        double dd =
            std::hypot((double)(float)ps.x(i) - center->x, (double)(float)ps.y(i) - center->y);
        float df = std::sqrt(fx * fx + fy * fy);
        while (dd > r || df > r) r = std::nextafter(r, FLT_MAX);
    }
    *radius = r;
    return 1;
}

// ---- class interface ----------------------------------------------------------------------

namespace gx {

RotatedRect::operator GxBox2D() const {
    GxBox2D box;
    box.center = center;
    box.size = GxSize2D32f(size.width, size.height);
    box.angle = angle;
    return box;
}

void RotatedRect::points(Point2f pts[]) const {
    GxPoint2D32f corners[4];
    gxBoxPoints(*this, corners);
    for (int i = 0; i < 4; i++) pts[i] = Point2f(corners[i].x, corners[i].y);
}

namespace {

template <typename Out> void hullAs(const Mat& points, std::vector<Out>& hull, bool clockwise) {
    GxMat header = points;
    shape::PointSet ps = shape::readPoints(&header);
    std::vector<int> idx = shape::hullIndices(ps);
    if (clockwise) std::reverse(idx.begin(), idx.end());
    hull.clear();
    for (int i : idx) {
        if constexpr (std::is_same<Out, int>::value)
            hull.push_back(i);
        else
            hull.push_back(Out(saturate_cast<decltype(Out().x)>(ps.x(i)),
                               saturate_cast<decltype(Out().x)>(ps.y(i))));
    }
}

} // namespace

void convexHull(const Mat& points, std::vector<int>& hull, bool clockwise) {
    hullAs(points, hull, clockwise);
}
void convexHull(const Mat& points, std::vector<Point>& hull, bool clockwise) {
    hullAs(points, hull, clockwise);
}
void convexHull(const Mat& points, std::vector<Point2f>& hull, bool clockwise) {
    hullAs(points, hull, clockwise);
}

RotatedRect minAreaRect(const Mat& points) {
    GxMat header = points;
    return RotatedRect(gxMinAreaRect2(&header));
}

void minEnclosingCircle(const Mat& points, Point2f& center, float& radius) {
    GxMat header = points;
    GxPoint2D32f c;
    gxMinEnclosingCircle(&header, &c, &radius);
    center = Point2f(c.x, c.y);
}

} // namespace gx
