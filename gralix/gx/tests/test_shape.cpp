// Shape descriptors against independent oracles: hulls and enclosing circles by brute force
// on small sets (collinear, repeated and single points included), polygon moments in closed
// form, the earth mover's distance against an exhaustive assignment, line fitting with
// outliers, thresholds and filled polygons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include "gx/drawing.h"
#include "gx/emd.h"
#include "gx/moments.h"
#include "gx/shape.hpp"
#include "gx/threshold.h"
#include "gycore/array.h"
#include "gycore/rng.h"

namespace {

using Pts = std::vector<gx::Point>;

// Wraps the vector's memory without copying, so pts must outlive the header and must not be
// resized while it is in use.
GxMat asMat(Pts& pts) {
    return gxMat(1, (int)pts.size(), GX_32SC2, pts.data());
}

// Twice the signed area of triangle o, a, b: positive for a counter-clockwise turn with y pointing
// up, zero when the points are collinear.
double cross(gx::Point o, gx::Point a, gx::Point b) {
    return (double)(a.x - o.x) * (b.y - o.y) - (double)(a.y - o.y) * (b.x - o.x);
}

// Hull vertices by brute force: the distinct points that lie in no segment and no triangle
// of the other points.
std::set<std::pair<int, int>> bruteHull(const Pts& pts) {
    std::set<std::pair<int, int>> out;
    for (const gx::Point& p : pts) {
        Pts others;
        // Drops every copy of p, since a repeated vertex would otherwise lie on a segment ending
        // at its own twin.
        for (const gx::Point& q : pts)
            if (q != p) others.push_back(q);
        bool inside = false;
        for (size_t a = 0; a < others.size() && !inside; a++)
            for (size_t b = a + 1; b < others.size() && !inside; b++) {
                const gx::Point &A = others[a], &B = others[b];
                // Collinear and within the bounding box means on the segment. This removes points
                // in the middle of an edge, such as (2, 0) between (0, 0) and (4, 0).
                if (cross(A, B, p) == 0 && std::min(A.x, B.x) <= p.x && p.x <= std::max(A.x, B.x) &&
                    std::min(A.y, B.y) <= p.y && p.y <= std::max(A.y, B.y))
                    inside = true;
                for (size_t c = b + 1; c < others.size() && !inside; c++) {
                    const gx::Point& C = others[c];
                    // With A, B and C on one line all three cross products are zero for any p on
                    // that line, which would wrongly count a far end point as inside.
                    if (cross(A, B, C) == 0) continue;
                    double d1 = cross(A, B, p), d2 = cross(B, C, p), d3 = cross(C, A, p);
                    // Accepts both turning directions of the triangle; a zero means p is on an
                    // edge line, and counts as covered.
                    inside = (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
                }
            }
        if (!inside) out.insert({p.x, p.y});
    }
    return out;
}

TEST(Shape, ConvexHullMatchesBruteForce) {
    // Hand-made cases: a single point, one point repeated, a bare segment, a collinear run, and
    // shapes with interior, edge and repeated points.
    std::vector<Pts> sets = {{{3, 4}},
                             {{1, 1}, {1, 1}, {1, 1}},
                             {{0, 0}, {5, 5}},
                             {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
                             {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2}, {2, 0}, {4, 4}},
                             {{0, 0}, {10, 0}, {5, 3}, {5, 1}, {0, 0}}};
    gx::RNG rng(4);
    for (int s = 0; s < 20; s++) {
        Pts p;
        int n = 1 + (int)(rng.next() % 12);
        for (int i = 0; i < n; i++)
            p.push_back(gx::Point((int)(rng.next() % 7), (int)(rng.next() % 7)));
        sets.push_back(p);
    }
    for (Pts& pts : sets) {
        GxMat m = asMat(pts);
        for (int orientation : {GX_CLOCKWISE, GX_COUNTER_CLOCKWISE}) {
            std::vector<gx::Point> hull;
            gx::convexHull(gx::Mat(1, (int)pts.size(), GX_32SC2, pts.data()), hull,
                           orientation == GX_CLOCKWISE);
            std::set<std::pair<int, int>> got;
            for (const gx::Point& q : hull) got.insert({q.x, q.y});
            auto want = bruteHull(pts);
            EXPECT_EQ(got, want);
            EXPECT_EQ(got.size(), hull.size()); // no repeated vertex
            // Needs three vertices, and wraps round so that the closing corners are tested. The
            // strict sign also rejects a vertex left in the middle of an edge.
            for (size_t i = 0; hull.size() > 2 && i < hull.size(); i++) {
                double turn =
                    cross(hull[i], hull[(i + 1) % hull.size()], hull[(i + 2) % hull.size()]);
                EXPECT_TRUE(orientation == GX_CLOCKWISE ? turn < 0 : turn > 0);
            }
            // The matrix form writes indices in place and shortens the matrix.
            std::vector<int> room(pts.size(), -1);
            // Sized for the worst case in which every point is a vertex; the call then reduces
            // rows to the real count.
            GxMat dst = gxMat((int)pts.size(), 1, GX_32SC1, room.data());
            EXPECT_EQ(gxConvexHull2(&m, &dst, orientation, 0), nullptr);
            ASSERT_EQ(dst.rows, (int)hull.size());
            for (int i = 0; i < dst.rows; i++)
                EXPECT_EQ(pts[(size_t)room[(size_t)i]], hull[(size_t)i]);
        }
    }
}

// Andrew's monotone chain over every point, ties to the first index: the hull indices the
// library gave before it set aside the points inside the extreme points' polygon.
template <typename T> std::vector<int> chainOverAllPoints(const std::vector<T>& pts) {
    // Works on indices, because the result has to name input positions and not just coordinates.
    std::vector<int> order(pts.size());
    std::iota(order.begin(), order.end(), 0);
    // Equal points are ordered by index, so unique() keeps the lowest index of each group.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        if (pts[a].x != pts[b].x) return pts[a].x < pts[b].x;
        if (pts[a].y != pts[b].y) return pts[a].y < pts[b].y;
        return a < b;
    });
    order.erase(
        std::unique(order.begin(), order.end(), [&](int a, int b) { return pts[a] == pts[b]; }),
        order.end());
    // One or two distinct points are already their own hull.
    if (order.size() < 3) return order;
    // Converts to double before subtracting, so the same formula serves integer and float points.
    auto turn = [&](int o, int a, int b) {
        return ((double)pts[a].x - pts[o].x) * ((double)pts[b].y - pts[o].y) -
               ((double)pts[a].y - pts[o].y) * ((double)pts[b].x - pts[o].x);
    };
    std::vector<int> hull(2 * order.size());
    size_t k = 0;
    // Lower chain, left to right. A vertex is dropped unless the path turns strictly left at it,
    // so collinear points go as well.
    for (int i : order) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], i) <= 0) k--;
        hull[k++] = i;
    }
    // Upper chain, right to left. It skips the last point, which already ends the lower chain, and
    // the limit lower = k + 1 keeps that point from being popped.
    for (size_t j = order.size() - 1, lower = k + 1; j-- > 0;) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], order[j]) <= 0) k--;
        hull[k++] = order[j];
    }
    // The upper chain ends on the starting point again, so the last entry is cut. The corners of a
    // square 0..4 are stored as (0,0), (4,0), (4,4), (0,4), (0,0), and four remain.
    hull.resize(k - 1);
    return hull;
}

// The hull indices, in order, equal the chain's over all points on random sets: integer
// grids full of repeats and collinear runs, and float points in squares, discs and thin
// slivers.
TEST(Shape, ConvexHullEqualsTheChainOverAllPoints) {
    gx::RNG rng(39);
    for (int trial = 0; trial < 3000; trial++) {
        // Every tenth trial may have up to 3000 points, the others up to 300. kind selects integer
        // grid, square, disc or sliver.
        const int n = 1 + (int)(rng.next() % (trial % 10 == 0 ? 3000 : 300)), kind = trial % 4;
        std::vector<int> hull;
        if (kind == 0) {
            // Grids of 2 to 31 points a side are often small against n, which forces repeats.
            const int side = 2 + (int)(rng.next() % 30);
            Pts pts;
            for (int i = 0; i < n; i++)
                pts.push_back(gx::Point((int)(rng.next() % side), (int)(rng.next() % side)));
            gx::convexHull(gx::Mat(n, 1, GX_32SC2, pts.data()), hull);
            // Compares whole vectors, so the starting vertex, the direction and the index chosen
            // among repeats must agree too.
            ASSERT_EQ(hull, chainOverAllPoints(pts)) << trial;
            continue;
        }
        std::vector<gx::Point2f> pts;
        // Counts accepted points, because the disc case throws away samples outside the unit
        // circle.
        while ((int)pts.size() < n) {
            float x = (float)rng.uniform(-1.0, 1.0), y = (float)rng.uniform(-1.0, 1.0);
            if (kind == 2 && x * x + y * y > 1) continue;
            if (kind == 3) y = x * 0.5f + y * 1e-6f; // almost collinear
            pts.push_back(gx::Point2f(x * 1000, y * 1000));
        }
        gx::convexHull(gx::Mat(n, 1, GX_32FC2, pts.data()), hull);
        ASSERT_EQ(hull, chainOverAllPoints(pts)) << trial;
    }
}

TEST(Shape, HullInAStorageRefersToTheInput) {
    // (2, 1) is the only point inside the square formed by the others, so four vertices are
    // expected.
    Pts pts = {{0, 0}, {4, 0}, {2, 1}, {4, 4}, {0, 4}};
    GxMat m = asMat(pts);
    GxMemStorage* storage = gxCreateMemStorage(0);
    GxSeq* hull = gxConvexHull2(&m, storage, GX_COUNTER_CLOCKWISE, 0);
    ASSERT_EQ(hull->total, 4);
    for (int i = 0; i < hull->total; i++) {
        // The sequence holds pointers to points. They must lead into pts itself, because the
        // matrix header shares its memory.
        const gx::Point* ref = *(const gx::Point**)gxGetSeqElem(hull, i);
        EXPECT_TRUE(ref >= pts.data() && ref < pts.data() + pts.size());
        EXPECT_NE(ref, &pts[2]);
    }
    gxReleaseMemStorage(&storage);
}

TEST(Shape, EnclosingCircleIsTheSmallest) {
    gx::RNG rng(9);
    for (int s = 0; s < 40; s++) {
        Pts pts;
        int n = 1 + (int)(rng.next() % 9);
        for (int i = 0; i < n; i++)
            pts.push_back(gx::Point((int)(rng.next() % 50), (int)(rng.next() % 50)));
        // The first two rounds replace the random points with a repeated point and a collinear
        // triple, where no proper triangle exists.
        if (s == 0) pts = {{2, 2}, {2, 2}};
        if (s == 1) pts = {{0, 0}, {5, 0}, {10, 0}};
        GxMat m = asMat(pts);
        GxPoint2D32f c;
        float r;
        ASSERT_EQ(gxMinEnclosingCircle(&m, &c, &r), 1);
        // There is no tolerance here, so the returned radius must also cover the rounding of the
        // float centre.
        for (const gx::Point& p : pts) EXPECT_LE(std::hypot(p.x - c.x, p.y - c.y), r);
        // Brute force: the least circle through two points (as a diameter) or three that
        // holds all points.
        double best = 1e300;
        // Takes the radius that a given centre needs to reach the farthest point. Every candidate
        // therefore encloses all points, and the least one is the answer provided the true centre
        // is among them.
        auto consider = [&](double cx, double cy) {
            double rr = 0;
            for (const gx::Point& p : pts) rr = std::max(rr, std::hypot(p.x - cx, p.y - cy));
            best = std::min(best, rr);
        };
        for (size_t a = 0; a < pts.size(); a++) {
            // A point as its own centre gives radius 0 for single or coinciding points, which have
            // no pair to try.
            consider(pts[a].x, pts[a].y);
            for (size_t b = a + 1; b < pts.size(); b++) {
                consider((pts[a].x + pts[b].x) / 2.0, (pts[a].y + pts[b].y) / 2.0);
                for (size_t d = b + 1; d < pts.size(); d++) {
                    double bx = pts[b].x - pts[a].x, by = pts[b].y - pts[a].y;
                    double cx = pts[d].x - pts[a].x, cy = pts[d].y - pts[a].y;
                    // Circumcentre relative to point a; den is zero for collinear or repeated
                    // points. For (0,0), (4,0), (0,2): den = 16, b2 = 16, c2 = 4, and the centre
                    // is (32 / 16, 16 / 16) = (2, 1).
                    double den = 2 * (bx * cy - by * cx);
                    if (den == 0) continue;
                    double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
                    consider(pts[a].x + (cy * b2 - by * c2) / den,
                             pts[a].y + (bx * c2 - cx * b2) / den);
                }
            }
        }
        EXPECT_NEAR(r, best, 1e-4 * (1 + best));
    }
}

TEST(Shape, PolygonMomentsInClosedForm) {
    // The rectangle [2, 7] x [1, 4] in both turning directions.
    Pts ccw = {{2, 1}, {7, 1}, {7, 4}, {2, 4}}, cw(ccw.rbegin(), ccw.rend());
    // Both directions must give the same positive moments; only the signed contour area below
    // changes sign.
    for (Pts* p : {&ccw, &cw}) {
        GxMat m = asMat(*p);
        GxMoments mo;
        gxMoments(&m, &mo);
        const double w = 5, h = 3, x0 = 2, y0 = 1;
        // Integral of x^k over the rectangle's width; py does the same for y, and each raw moment
        // is a product of the two. For m10: px(1) = (49 - 4) / 2 = 22.5, py(0) = 3, together 67.5.
        auto px = [&](int k) { return (std::pow(x0 + w, k + 1) - std::pow(x0, k + 1)) / (k + 1); };
        auto py = [&](int k) { return (std::pow(y0 + h, k + 1) - std::pow(y0, k + 1)) / (k + 1); };
        EXPECT_NEAR(mo.m00, px(0) * py(0), 1e-9);
        EXPECT_NEAR(mo.m10, px(1) * py(0), 1e-9);
        EXPECT_NEAR(mo.m01, px(0) * py(1), 1e-9);
        EXPECT_NEAR(mo.m20, px(2) * py(0), 1e-9);
        EXPECT_NEAR(mo.m11, px(1) * py(1), 1e-9);
        EXPECT_NEAR(mo.m02, px(0) * py(2), 1e-9);
        EXPECT_NEAR(mo.m30, px(3) * py(0), 1e-9);
        EXPECT_NEAR(mo.m21, px(2) * py(1), 1e-9);
        EXPECT_NEAR(mo.m12, px(1) * py(2), 1e-9);
        EXPECT_NEAR(mo.m03, px(0) * py(3), 1e-9);
        // Central moments of a rectangle: w^3 * h / 12 = 31.25 here, while mu11 and mu30 vanish by
        // symmetry.
        EXPECT_NEAR(mo.mu20, w * w * w * h / 12, 1e-9);
        EXPECT_NEAR(mo.mu11, 0, 1e-9);
        EXPECT_NEAR(mo.mu30, 0, 1e-9);
        EXPECT_NEAR(gxContourArea(&m, GX_WHOLE_SEQ, 1), p == &ccw ? 15 : -15, 1e-12);
    }
    // Raster moments of the filled rectangle count its pixels: 6 x 4.
    GxMat* img = gxCreateMat(8, 10, GX_8UC1);
    gxSetZero(img);
    // The fill takes an array of contours with an array of lengths, so a single polygon is passed
    // as the address of its pointer and count.
    GxPoint* poly = (GxPoint*)ccw.data();
    int n = 4;
    gxFillPoly(img, &poly, &n, 1, gxScalarAll(255));
    GxMoments raster;
    // The last argument makes each nonzero pixel count as 1; otherwise the fill value 255 would
    // scale the sums.
    gxMoments(img, &raster, 1);
    EXPECT_EQ(raster.m00, 24);
    // Both border columns and rows are filled, so x runs over 2..7 in each of 4 rows: 27 * 4 =
    // 108.
    EXPECT_EQ(raster.m10, (2 + 3 + 4 + 5 + 6 + 7) * 4);
    gxReleaseMat(&img);
}

TEST(Shape, ArcLengthOfParts) {
    Pts square = {{0, 0}, {3, 0}, {3, 3}, {0, 3}};
    GxMat m = asMat(square);
    // A slice may wrap: from 3 to 1 it follows the edges 3-0 and 0-1, length 6. The last row shows
    // that the closed flag adds no closing edge to a partial slice.
    struct {
        GxSlice slice;
        int closed;
        double length;
    } const rows[] = {{GX_WHOLE_SEQ, 1, 12},
                      {GX_WHOLE_SEQ, 0, 9},
                      {GxSlice(1, 1), 0, 0},
                      {GxSlice(3, 1), 0, 6},
                      {GxSlice(2, 3), 1, 3}};
    for (const auto& r : rows) EXPECT_DOUBLE_EQ(gxArcLength(&m, r.slice, r.closed), r.length);
}

// Cheapest transport of unit-weight elements by trying every assignment.
double bruteTransport(const std::vector<int>& w1, const std::vector<int>& w2,
                      const std::vector<double>& c) {
    // Splits every weight into single units, so weights {2, 1} become sources 0, 0, 1. Both totals
    // must be equal, since each source unit is paired with one target unit.
    std::vector<int> from, to;
    for (size_t i = 0; i < w1.size(); i++) from.insert(from.end(), (size_t)w1[i], (int)i);
    for (size_t j = 0; j < w2.size(); j++) to.insert(to.end(), (size_t)w2[j], (int)j);
    // next_permutation visits every distinct order only when it starts from the sorted one.
    std::sort(to.begin(), to.end());
    double best = 1e300;
    do {
        double s = 0;
        for (size_t k = 0; k < from.size(); k++)
            s += c[(size_t)from[k] * w2.size() + (size_t)to[k]];
        best = std::min(best, s);
    } while (std::next_permutation(to.begin(), to.end()));
    // Dividing by the number of units gives the cost per unit of flow, the form in which the
    // distance is returned.
    return best / from.size();
}

TEST(Shape, EarthMoversDistanceMatchesExhaustiveTransport) {
    gx::RNG rng(12);
    for (int trial = 0; trial < 15; trial++) {
        int n1 = 1 + (int)(rng.next() % 3), n2 = 1 + (int)(rng.next() % 3);
        std::vector<int> w1((size_t)n1, 1), w2((size_t)n2, 1);
        // Equal totals of at most 7 units.
        int total = std::max(n1, n2) + (int)(rng.next() % 3);
        // Every weight starts at 1 and the remaining units are spread at random, so no weight is
        // zero and both sides reach the same total.
        for (int k = n1; k < total; k++) w1[rng.next() % (unsigned)n1]++;
        for (int k = n2; k < total; k++) w2[rng.next() % (unsigned)n2]++;
        std::vector<float> s1, s2, cost;
        std::vector<double> c;
        // Each signature row is a weight followed by a single coordinate.
        for (int i = 0; i < n1; i++)
            s1.insert(s1.end(), {(float)w1[(size_t)i], (float)(rng.next() % 20)});
        for (int j = 0; j < n2; j++)
            s2.insert(s2.end(), {(float)w2[(size_t)j], (float)(rng.next() % 20)});
        // Stored row by row with n2 columns, the layout bruteTransport indexes.
        for (int i = 0; i < n1; i++)
            for (int j = 0; j < n2; j++)
                c.push_back(std::fabs(s1[(size_t)i * 2 + 1] - s2[(size_t)j * 2 + 1]));
        GxMat a = gxMat(n1, 2, GX_32FC1, s1.data()), b = gxMat(n2, 2, GX_32FC1, s2.data());
        EXPECT_NEAR(gxCalcEMD2(&a, &b, GX_DIST_L1), bruteTransport(w1, w2, c), 1e-4) << trial;
        std::vector<float> flow((size_t)n1 * n2);
        GxMat f = gxMat(n1, n2, GX_32FC1, flow.data());
        // In one dimension the L2 distance equals the L1 distance, so only the flow matrix is of
        // interest here.
        gxCalcEMD2(&a, &b, GX_DIST_L2, nullptr, nullptr, &f);
        for (int i = 0; i < n1; i++) // every supply is shipped
            EXPECT_NEAR(std::accumulate(flow.begin() + i * n2, flow.begin() + (i + 1) * n2, 0.f),
                        w1[(size_t)i], 1e-4);
    }
    // The user distance needs a cost matrix or a function and neither is given, so the call must
    // be refused without touching the null data.
    GxMat a = gxMat(1, 2, GX_32FC1, nullptr);
    EXPECT_THROW(gxCalcEMD2(&a, &a, GX_DIST_USER), gx::Exception);
}

TEST(Shape, RobustLinesResistOutliers) {
    std::vector<gx::Point2f> pts;
    // Forty exact points of y = 2x + 1; the four outliers sit at height 200 above x = 10..13.
    for (int i = 0; i < 40; i++) pts.push_back(gx::Point2f((float)i, 2.f * i + 1));
    for (int i = 0; i < 4; i++) pts.push_back(gx::Point2f(10.f + i, 200.f)); // outliers
    GxMat m = gxMat(1, (int)pts.size(), GX_32FC2, pts.data());
    // The first two output values are the line's direction, which may point either way; the ratio
    // cancels that sign. The result is the distance of the slope's magnitude from 2.
    auto slopeError = [&](int type) {
        float line[4];
        gxFitLine(&m, type, 0, 0.01, 0.01, line);
        return std::fabs(std::fabs(line[1] / line[0]) - 2.0);
    };
    const double l2 = slopeError(GX_DIST_L2);
    EXPECT_GT(l2, 0.5); // least squares is pulled away
    // The estimators whose weight falls like 1 / r recover the line; those that cap the
    // weight of small residuals at 1 are still far less pulled than least squares.
    for (int type : {GX_DIST_L1, GX_DIST_WELSCH}) EXPECT_LT(slopeError(type), 0.01) << type;
    for (int type : {GX_DIST_L12, GX_DIST_FAIR, GX_DIST_HUBER})
        EXPECT_LT(slopeError(type), l2 / 2) << type;
    float line[4];
    EXPECT_THROW(gxFitLine(&m, GX_DIST_C, 0, 0.01, 0.01, line), gx::Exception);
}

TEST(Shape, ThresholdTypes) {
    // The values 100 and 101 lie on either side of the threshold 100.7 used below.
    uchar in[5] = {0, 100, 101, 200, 255}, out[5];
    GxMat s = gxMat(1, 5, GX_8UC1, in), d = gxMat(1, 5, GX_8UC1, out);
    struct {
        int type;
        uchar want[5];
    } const rows[] = {{GX_THRESH_BINARY, {0, 0, 9, 9, 9}},
                      {GX_THRESH_BINARY_INV, {9, 9, 0, 0, 0}},
                      {GX_THRESH_TRUNC, {0, 100, 100, 100, 100}},
                      {GX_THRESH_TOZERO, {0, 0, 101, 200, 255}},
                      {GX_THRESH_TOZERO_INV, {0, 100, 0, 0, 0}}};
    for (const auto& r : rows) {
        // For 8-bit pixels the fraction has no effect beyond separating 100 from 101, and
        // truncation yields 100. The value 9 appears only in the two binary types.
        gxThreshold(&s, &d, 100.7, 9, r.type);
        EXPECT_TRUE(std::equal(out, out + 5, r.want)) << r.type;
    }
    // Rounding the threshold towards zero would give 0 and leave the pixel of value 0 unset; it
    // has to be rounded down to -1.
    gxThreshold(&s, &d, -0.5, 7, GX_THRESH_BINARY); // everything is above
    EXPECT_EQ(std::count(out, out + 5, 7), 5);
}

} // namespace
