// Delaunay subdivisions: the empty-circle property of every triangle on random points,
// repeated and collinear points, location results, Voronoi vertices and bad input.
#include <gtest/gtest.h>

#include <vector>

#include "gx/subdiv.h"
#include "gycore/rng.h"

namespace {

// Builds Delaunay subdivisions in a rectangle and checks them by brute force against the
// empty-circle rule, then by point location, nearest-point queries and the Voronoi step. Each test
// holds one Subdivision, whose storage member must stay declared before subdiv, because members
// are initialised in that order and the constructor passes the storage on. Releasing the storage
// is the only cleanup, so vertices and edges must not be used after the object is gone.
struct Subdivision {
    GxMemStorage* storage = gxCreateMemStorage(0);
    GxSubdiv2D* subdiv;
    explicit Subdivision(GxRect rect) : subdiv(gxCreateSubdivDelaunay2D(rect, storage)) {}
    ~Subdivision() { gxReleaseMemStorage(&storage); }
};

// Set indices 0 to 2 belong to the three helper corners, and inserted points start at 3. The mask
// strips the other bits of flags before the comparison.
bool isCorner(const GxSubdiv2DPoint* p) {
    return (p->flags & GX_SET_ELEM_IDX_MASK) < 3;
}

TEST(Subdiv, TrianglesHaveEmptyCircumcircles) {
    gx::RNG rng(3);
    for (int trial = 0; trial < 5; trial++) {
        Subdivision s(GxRect(0, 0, 100, 80));
        std::vector<GxPoint2D32f> pts;
        for (int i = 0; i < 150; i++) {
            // Points on a coarse grid too, so that collinear and co-circular sets occur.
            GxPoint2D32f p = trial % 2
                                 ? gxPoint2D32f(rng.next() % 10 * 10, rng.next() % 8 * 10)
                                 : gxPoint2D32f(rng.uniform(0.f, 100.f), rng.uniform(0.f, 80.f));
            // Odd trials draw 150 points from 10 x 8 = 80 grid positions, so at least 70 inserts
            // repeat an earlier point and must still return a vertex with those coordinates.
            GxSubdiv2DPoint* v = gxSubdivDelaunay2DInsert(s.subdiv, p);
            EXPECT_EQ(v->pt.x, p.x);
            EXPECT_EQ(v->pt.y, p.y);
            pts.push_back(p);
        }
        ASSERT_TRUE(igxSubdiv2DCheck(s.subdiv));
        int triangles = 0;
        GxSet* edges = s.subdiv->edges;
        for (int i = 0; i < edges->total; i++) {
            GxQuadEdge2D* q = (GxQuadEdge2D*)gxGetSetElem(edges, i);
            // A slot without a live edge yields null.
            if (!q) continue;
            // One stored edge serves both directions, and taking both visits the faces on its two
            // sides. A triangle is therefore met three times, once per side.
            for (GxSubdiv2DEdge e : {(GxSubdiv2DEdge)q, gxSubdiv2DSymEdge((GxSubdiv2DEdge)q)}) {
                // The face on the left of e: e, its next edge about the left face, ...
                GxSubdiv2DEdge e1 =
                    gxSubdiv2DRotateEdge(gxSubdiv2DNextEdge(gxSubdiv2DRotateEdge(e, 3)), 1);
                // The rotations of 3 and 1 make a full turn, so e1 again joins points, not faces.
                // It starts at b, and its far end is the triangle's third vertex.
                GxSubdiv2DPoint *a = gxSubdiv2DEdgeOrg(e), *b = gxSubdiv2DEdgeDst(e),
                                *c = gxSubdiv2DEdgeDst(e1);
                if (isCorner(a) || isCorner(b) || isCorner(c)) continue;
                triangles++;
                double ax = a->pt.x, ay = a->pt.y, bx = b->pt.x, by = b->pt.y, cx = c->pt.x,
                       cy = c->pt.y;
                // This is four times the signed area and also the divisor for the centre, so it
                // must be positive before going on. For (0,0), (1,0), (0,1) it is 2, the centre is
                // (0.5, 0.5) and r2 is 0.5.
                double d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
                ASSERT_GT(d, 0) << "triangles turn counter-clockwise";
                double ux = ((ax * ax + ay * ay) * (by - cy) + (bx * bx + by * by) * (cy - ay) +
                             (cx * cx + cy * cy) * (ay - by)) /
                            d;
                double uy = ((ax * ax + ay * ay) * (cx - bx) + (bx * bx + by * by) * (ax - cx) +
                             (cx * cx + cy * cy) * (bx - ax)) /
                            d;
                double r2 = (ax - ux) * (ax - ux) + (ay - uy) * (ay - uy);
                // The triangle's own vertices and co-circular grid points lie exactly on the
                // circle, so the bound needs a little slack for rounding.
                for (const GxPoint2D32f& p : pts)
                    EXPECT_GE((p.x - ux) * (p.x - ux) + (p.y - uy) * (p.y - uy),
                              r2 * (1 - 1e-9) - 1e-9);
            }
        }
        // Counted three times each, more than 20 means at least seven distinct triangles.
        EXPECT_GT(triangles, 20);
    }
}

TEST(Subdiv, LocationAndNearestPoints) {
    Subdivision s(GxRect(0, 0, 10, 10));
    EXPECT_EQ(gxFindNearestPoint2D(s.subdiv, gxPoint2D32f(5, 5)), nullptr); // nothing inserted
    GxSubdiv2DPoint* a = gxSubdivDelaunay2DInsert(s.subdiv, gxPoint2D32f(2, 2));
    GxSubdiv2DPoint* b = gxSubdivDelaunay2DInsert(s.subdiv, gxPoint2D32f(8, 2));
    gxSubdivDelaunay2DInsert(s.subdiv, gxPoint2D32f(5, 8));
    EXPECT_EQ(gxSeqElemIdx(s.subdiv, a), 3); // inserted points follow the three corners
    EXPECT_EQ(gxSeqElemIdx(s.subdiv, b), 4);
    EXPECT_EQ(gxSubdivDelaunay2DInsert(s.subdiv, gxPoint2D32f(2, 2)), a);
    GxSubdiv2DPoint* v = nullptr;
    GxSubdiv2DEdge e = 0;
    EXPECT_EQ(gxSubdiv2DLocate(s.subdiv, gxPoint2D32f(8, 2), &e, &v), GX_PTLOC_VERTEX);
    EXPECT_EQ(v, b);
    // (5, 2) is the midpoint of the edge from a to b.
    EXPECT_EQ(gxSubdiv2DLocate(s.subdiv, gxPoint2D32f(5, 2), &e, &v), GX_PTLOC_ON_EDGE);
    EXPECT_EQ(gxSubdiv2DLocate(s.subdiv, gxPoint2D32f(5, 4), &e, &v), GX_PTLOC_INSIDE);
    // The right border x = 10 already counts as outside, so the rectangle is half open.
    EXPECT_EQ(gxSubdiv2DLocate(s.subdiv, gxPoint2D32f(10, 4), &e, &v), GX_PTLOC_OUTSIDE_RECT);
    EXPECT_THROW(gxSubdivDelaunay2DInsert(s.subdiv, gxPoint2D32f(-1, 4)), gx::Exception);
    gxSubdivDelaunay2DInsert(s.subdiv, gxPoint2D32f(5, 2)); // on an edge
    ASSERT_TRUE(igxSubdiv2DCheck(s.subdiv));
    gxCalcSubdivVoronoi2D(s.subdiv);
    ASSERT_TRUE(igxSubdiv2DCheck(s.subdiv));
    // The squared distance to b is 0.25 + 1 = 1.25, against 7.25 to the point just inserted at (5,
    // 2).
    EXPECT_EQ(gxFindNearestPoint2D(s.subdiv, gxPoint2D32f(7.5f, 1)), b);
    EXPECT_EQ(gxFindNearestPoint2D(s.subdiv, gxPoint2D32f(0.5f, 0.5f)), a);
    // Inserting again drops the Voronoi vertices.
    gxSubdivDelaunay2DInsert(s.subdiv, gxPoint2D32f(9, 9));
    EXPECT_FALSE(s.subdiv->is_geometry_valid);
    ASSERT_TRUE(igxSubdiv2DCheck(s.subdiv));
}

} // namespace
