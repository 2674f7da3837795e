// Douglas-Peucker approximation on hand-worked curves: the corners of a noisy square, an open
// and a closed reading of the same points, the bound on every dropped point, and nesting of
// the results as the precision grows.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gx/shape.h"
#include "gycore/array.h"
#include "gycore/rng.h"

// Found by argument lookup for the library's global point types.
static bool operator==(GxPoint a, GxPoint b) {
    return a.x == b.x && a.y == b.y;
}
static bool operator==(GxPoint2D32f a, GxPoint2D32f b) {
    return a.x == b.x && a.y == b.y;
}

namespace {

struct Storage {
    GxMemStorage* s = gxCreateMemStorage(0);
    ~Storage() { gxReleaseMemStorage(&s); }
};

template <typename P> constexpr int pointType();
template <> constexpr int pointType<GxPoint>() {
    return GX_32SC2;
}
template <> constexpr int pointType<GxPoint2D32f>() {
    return GX_32FC2;
}

template <typename P> GxSeq* curve(GxMemStorage* st, const std::vector<P>& pts, bool closed) {
    const int flags = GX_SEQ_KIND_CURVE | pointType<P>() | (closed ? GX_SEQ_FLAG_CLOSED : 0);
    GxSeq* s = gxCreateSeq(flags, (int)sizeof(GxContour), (int)sizeof(P), st);
    for (const P& p : pts) gxSeqPush(s, &p);
    return s;
}

template <typename P> std::vector<P> approx(GxMemStorage* st, const GxSeq* src, double eps) {
    GxSeq* out = gxApproxPoly(src, (int)sizeof(GxContour), st, GX_POLY_APPROX_DP, eps);
    EXPECT_EQ(GX_IS_SEQ_CLOSED(out), GX_IS_SEQ_CLOSED(src));
    std::vector<P> v((size_t)out->total);
    if (out->total) gxCvtSeqToArray(out, v.data(), GX_WHOLE_SEQ);
    return v;
}

// Indices of the vertices among the source points, found in order; empty when a vertex is
// not the next matching source point.
template <typename P>
std::vector<int> indicesIn(const std::vector<P>& src, const std::vector<P>& v) {
    std::vector<int> at;
    size_t i = 0;
    for (const P& p : v) {
        while (i < src.size() && !(src[i] == p)) i++;
        if (i == src.size()) return {};
        at.push_back((int)i++);
    }
    return at;
}

double segmentDistance(GxPoint2D32f p, GxPoint2D32f a, GxPoint2D32f b) {
    double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = std::min(1.0, std::max(0.0, t));
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

TEST(ApproxPoly, NoisySquareGivesItsCorners) {
    // A 40 x 40 square traced pixel by pixel from its top-left corner; the points between the
    // corners wander up to two pixels inwards off the edge.
    std::vector<GxPoint> pts;
    const GxPoint corners[] = {{10, 10}, {50, 10}, {50, 50}, {10, 50}};
    for (int side = 0; side < 4; side++) {
        GxPoint a = corners[side], b = corners[(side + 1) % 4];
        int dx = (b.x - a.x) / 40, dy = (b.y - a.y) / 40;
        for (int k = 0; k < 40; k++) {
            int off = k % 3;
            pts.push_back({a.x + dx * k - dy * off, a.y + dy * k + dx * off});
        }
    }
    Storage st;
    GxSeq* src = curve(st.s, pts, true);
    EXPECT_EQ(approx<GxPoint>(st.s, src, 2.5),
              std::vector<GxPoint>(std::begin(corners), std::end(corners)));
    // The same points as a matrix are read as a closed polygon.
    GxMat m = gxMat(1, (int)pts.size(), GX_32SC2, pts.data());
    GxSeq* fromMat = gxApproxPoly(&m, (int)sizeof(GxContour), st.s, GX_POLY_APPROX_DP, 2.5);
    ASSERT_EQ(fromMat->total, 4);
    EXPECT_TRUE(GX_IS_SEQ_CLOSED(fromMat));
    for (int i = 0; i < 4; i++) EXPECT_EQ(*(GxPoint*)gxGetSeqElem(fromMat, i), corners[i]) << i;
}

TEST(ApproxPoly, OpenAndClosedReadingsOfTheSamePoints) {
    // Eight points round a square, without the closing point.
    const std::vector<GxPoint> pts = {{0, 0},   {10, 0},  {20, 0}, {20, 10},
                                      {20, 20}, {10, 20}, {0, 20}, {0, 10}};
    Storage st;
    // Closed: (0, 10) lies on the closing edge from (0, 20) back to (0, 0).
    EXPECT_EQ(approx<GxPoint>(st.s, curve(st.s, pts, true), 1.0),
              (std::vector<GxPoint>{{0, 0}, {20, 0}, {20, 20}, {0, 20}}));
    // Open: both ends stay.
    EXPECT_EQ(approx<GxPoint>(st.s, curve(st.s, pts, false), 1.0),
              (std::vector<GxPoint>{{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 10}}));
    // A bend deeper than the precision stays, a shallower one goes.
    const std::vector<GxPoint> bend = {{0, 0}, {5, 2}, {10, 3}, {15, 2}, {20, 0}};
    EXPECT_EQ(approx<GxPoint>(st.s, curve(st.s, bend, false), 2.5),
              (std::vector<GxPoint>{{0, 0}, {10, 3}, {20, 0}}));
    EXPECT_EQ(approx<GxPoint>(st.s, curve(st.s, bend, false), 3.5),
              (std::vector<GxPoint>{{0, 0}, {20, 0}}));
    // One and two points come back as they are.
    EXPECT_EQ(approx<GxPoint>(st.s, curve(st.s, std::vector<GxPoint>{{4, 7}}, true), 1.0),
              (std::vector<GxPoint>{{4, 7}}));
    EXPECT_EQ(approx<GxPoint>(st.s, curve(st.s, std::vector<GxPoint>{{4, 7}, {9, 1}}, false), 9),
              (std::vector<GxPoint>{{4, 7}, {9, 1}}));
}

// Noisy curves: an open wave and a closed loop of float points.
std::vector<GxPoint2D32f> wave(gx::RNG& rng, bool closed) {
    std::vector<GxPoint2D32f> pts;
    for (int i = 0; i < 240; i++) {
        double t = i * 2 * M_PI / 240, r = 60 + 15 * std::sin(5 * t) + rng.uniform(-1.5, 1.5);
        if (closed)
            pts.push_back(gxPoint2D32f(100 + r * std::cos(t), 100 + r * std::sin(t)));
        else
            pts.push_back(gxPoint2D32f(i, r));
    }
    return pts;
}

TEST(ApproxPoly, DroppedPointsLieWithinEpsilonOfTheResult) {
    gx::RNG rng(7);
    Storage st;
    for (bool closed : {false, true}) {
        const std::vector<GxPoint2D32f> pts = wave(rng, closed);
        const int n = (int)pts.size();
        GxSeq* src = curve(st.s, pts, closed);
        for (double eps : {0.5, 1.0, 2.0, 4.0, 8.0, 16.0}) {
            std::vector<GxPoint2D32f> v = approx<GxPoint2D32f>(st.s, src, eps);
            std::vector<int> at = indicesIn(pts, v);
            ASSERT_EQ(at.size(), v.size()) << "vertices are not source points in order";
            ASSERT_GE(at.size(), 2u);
            // Beyond the noise of 1.5 most points go.
            if (eps >= 2) {
                EXPECT_LT((int)at.size(), n / 4) << closed << " eps " << eps;
            }
            EXPECT_EQ(at.front(), 0);
            if (!closed) {
                EXPECT_EQ(at.back(), n - 1);
            }
            // Each edge of the result, the closing one included, spans the source points
            // between its ends.
            const size_t edges = closed ? at.size() : at.size() - 1;
            double worst = 0;
            for (size_t e = 0; e < edges; e++) {
                int a = at[e], b = e + 1 < at.size() ? at[e + 1] : at[0] + n;
                for (int k = a + 1; k < b; k++)
                    worst = std::max(worst, segmentDistance(pts[(size_t)(k % n)], pts[(size_t)a],
                                                            pts[(size_t)(b % n)]));
            }
            EXPECT_LE(worst, eps) << closed << " eps " << eps;
        }
    }
}

TEST(ApproxPoly, LargerEpsilonKeepsASubsetOfTheVertices) {
    gx::RNG rng(11);
    Storage st;
    for (bool closed : {false, true}) {
        const std::vector<GxPoint2D32f> pts = wave(rng, closed);
        GxSeq* src = curve(st.s, pts, closed);
        std::vector<GxPoint2D32f> prev = pts;
        for (double eps = 0.25; eps < 64; eps *= 1.5) {
            std::vector<GxPoint2D32f> v = approx<GxPoint2D32f>(st.s, src, eps);
            EXPECT_EQ(indicesIn(prev, v).size(), v.size()) << closed << " eps " << eps;
            EXPECT_LE(v.size(), prev.size());
            prev = v;
        }
    }
}

} // namespace
