// Delaunay triangulation by incremental insertion with edge flips over quad-edges, point
// location by a walk, Voronoi vertices, nearest-vertex search and the structure check.
#include <algorithm>
#include <cmath>

#include "gx/subdiv.h"

namespace {

using Edge = GxSubdiv2DEdge;

// An edge handle is the address of its quad-edge with a rotation from 0 to 3 in the low two bits,
// so clearing those bits gives the record. Even rotations are the primal edge and its reverse, odd
// ones the dual edge between the two faces beside it.
GxQuadEdge2D* quadOf(Edge e) {
    return (GxQuadEdge2D*)(e & ~(Edge)3);
}
Edge rot(Edge e) {
    return gxSubdiv2DRotateEdge(e, 1);
}
Edge invRot(Edge e) {
    return gxSubdiv2DRotateEdge(e, 3);
}
Edge sym(Edge e) {
    return gxSubdiv2DSymEdge(e);
}
Edge onext(Edge e) {
    return gxSubdiv2DNextEdge(e);
}
// Edges about an origin are linked in one direction, counter-clockwise. The clockwise neighbour is
// reached through the dual ring, so no search or back link is needed.
Edge oprev(Edge e) {
    return rot(onext(rot(e)));
}
Edge dprev(Edge e) {
    return invRot(onext(invRot(e)));
}
// Steps counter-clockwise round the face on the left, so the result starts where e ends. In a
// triangulation three steps return to e, which igxSubdiv2DCheck verifies.
Edge lnext(Edge e) {
    return rot(onext(invRot(e)));
}
Edge lprev(Edge e) {
    return sym(onext(e));
}
GxSubdiv2DPoint* org(Edge e) {
    return gxSubdiv2DEdgeOrg(e);
}
GxSubdiv2DPoint* dst(Edge e) {
    return gxSubdiv2DEdgeDst(e);
}

// Twice the signed area of (a, b, c): positive when they turn counter-clockwise in (x, y).
double orient(GxPoint2D32f a, GxPoint2D32f b, GxPoint2D32f c) {
    // Coordinates are widened to double before they are subtracted, so the differences keep digits
    // that float would drop.
    return ((double)b.x - a.x) * ((double)c.y - a.y) - ((double)b.y - a.y) * ((double)c.x - a.x);
}

// > 0 when p lies to the right of the edge, 0 on its line.
int rightOf(GxPoint2D32f p, Edge e) {
    // For an edge from (0, 0) to (1, 0), the point (0, -1) gives an area of 1 and a result of 1,
    // while (0, 1) gives -1. The zero test is exact, with no tolerance.
    double o = orient(p, dst(e)->pt, org(e)->pt);
    return (o > 0) - (o < 0);
}

// True when d lies inside the circle through a, b, c (counter-clockwise).
bool inCircle(GxPoint2D32f a, GxPoint2D32f b, GxPoint2D32f c, GxPoint2D32f d) {
    // Shifting d to the origin reduces the test to a 3 x 3 determinant.
    double adx = (double)a.x - d.x, ady = (double)a.y - d.y, bdx = (double)b.x - d.x,
           bdy = (double)b.y - d.y;
    double cdx = (double)c.x - d.x, cdy = (double)c.y - d.y;
    double det = (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) -
                 (bdx * bdx + bdy * bdy) * (adx * cdy - cdx * ady) +
                 (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
    // A point exactly on the circle counts as outside, so four corners of a square do not make
    // their diagonal flip back and forth.
    return det > 0;
}

bool samePoint(GxPoint2D32f a, GxPoint2D32f b) {
    return a.x == b.x && a.y == b.y;
}

// The virtual flag is added with an OR because flags also holds the element's index in the set,
// which gxFindNearestPoint2D reads back.
GxSubdiv2DPoint* newPoint(GxSubdiv2D* subdiv, GxPoint2D32f pt, bool isVirtual) {
    GxSubdiv2DPoint* p = (GxSubdiv2DPoint*)gxSetNew(subdiv);
    if (isVirtual) p->flags |= GX_SUBDIV2D_VIRTUAL_POINT_FLAG;
    p->first = 0;
    p->pt = pt;
    p->id = -1;
    return p;
}

// Each end's first is set to an edge that leaves it: e for the origin, its reverse for the
// destination. The ring walk in gxFindNearestPoint2D starts from there and needs this to hold
// after every change of the mesh.
void setEnds(Edge e, GxSubdiv2DPoint* from, GxSubdiv2DPoint* to) {
    GxQuadEdge2D* q = quadOf(e);
    q->pt[e & 3] = from;
    q->pt[(e + 2) & 3] = to;
    if (from) from->first = e;
    if (to) to->first = sym(e);
}

Edge makeEdge(GxSubdiv2D* subdiv) {
    GxQuadEdge2D* q = (GxQuadEdge2D*)gxSetNew(subdiv->edges);
    Edge e = (Edge)q;
    for (int i = 0; i < 4; i++) q->pt[i] = nullptr;
    // An isolated primal edge is alone in the ring at either end. Its two dual edges have the same
    // face on both sides, so each is the other's successor: 1 leads to 3 and 3 to 1.
    q->next[0] = e;
    q->next[1] = e + 3;
    q->next[2] = e + 2;
    q->next[3] = e + 1;
    subdiv->quad_edges++;
    return e;
}

// Joins the origin rings of a and b when they are separate and cuts the ring in two when they
// share one, with the opposite effect on the face rings. The same call therefore both attaches and
// detaches an edge.
void splice(Edge a, Edge b) {
    Edge& aNext = quadOf(a)->next[a & 3];
    Edge& bNext = quadOf(b)->next[b & 3];
    // The dual edges must be read before the swaps below, since they are derived from the old
    // successors.
    Edge alpha = rot(aNext), beta = rot(bNext);
    Edge& alphaNext = quadOf(alpha)->next[alpha & 3];
    Edge& betaNext = quadOf(beta)->next[beta & 3];
    std::swap(aNext, bNext);
    std::swap(alphaNext, betaNext);
}

// Adds an edge from the destination of a to the origin of b, leaving a, the new edge and b in
// sequence round one left face. Both edges must already border that face.
Edge connect(GxSubdiv2D* subdiv, Edge a, Edge b) {
    Edge e = makeEdge(subdiv);
    splice(e, lnext(a));
    splice(sym(e), b);
    setEnds(e, dst(a), org(b));
    return e;
}

void deleteEdge(GxSubdiv2D* subdiv, Edge e) {
    // The ends keep an edge that stays.
    if (oprev(e) != e) org(e)->first = oprev(e);
    if (oprev(sym(e)) != sym(e)) dst(e)->first = oprev(sym(e));
    // Splicing an edge with its clockwise neighbour takes it out of that origin ring. Both ends
    // are freed before the record goes back to the set, or the rings would keep links to a removed
    // element.
    splice(e, oprev(e));
    Edge s = sym(e);
    splice(s, oprev(s));
    gxSetRemoveByPtr(subdiv->edges, quadOf(e));
    subdiv->quad_edges--;
}

// Turns a diagonal inside the quadrilateral formed by its two triangles: it is detached at both
// ends, then attached to the two opposite corners. The record is reused, so the edge count and
// existing handles stay valid. Dual ends are not updated, hence the Voronoi data must be cleared
// beforehand.
void swapEdge(Edge e) {
    Edge a = oprev(e), b = oprev(sym(e));
    org(e)->first = a; // the old ends keep an edge that stays
    dst(e)->first = b;
    splice(e, a);
    splice(sym(e), b);
    setEnds(e, dst(a), dst(b));
    // lnext is taken after the detaching splices, when a and b already border the open
    // quadrilateral.
    splice(e, lnext(a));
    splice(sym(e), lnext(b));
}

// The right and bottom sides are excluded: with x from 0 to 100, a point at 0 is accepted and one
// at 100 is not.
bool inRect(const GxSubdiv2D* s, GxPoint2D32f p) {
    return p.x >= s->topleft.x && p.y >= s->topleft.y && p.x < s->bottomright.x &&
           p.y < s->bottomright.y;
}

// Every primal edge, once per quad-edge.
template <typename F> void forEachQuadEdge(GxSubdiv2D* subdiv, F&& f) {
    // The callback may add vertices, which live in another set, but must not add edges while this
    // loop runs.
    GxSet* edges = subdiv->edges;
    for (int i = 0; i < edges->total; i++) {
        GxQuadEdge2D* q = (GxQuadEdge2D*)gxGetSetElem(edges, i);
        if (q && q->pt[0]) f((Edge)q);
    }
}

// An edge with pt in the closed triangle on its left, by a walk from the recent edge (and
// a scan of every edge should the walk not settle).
Edge walkTo(GxSubdiv2D* subdiv, GxPoint2D32f pt) {
    // If pt is strictly right of e, the edge is reversed. Otherwise the other two sides of the
    // left triangle are tested, and the walk crosses whichever one has pt beyond it.
    Edge e = subdiv->recent_edge;
    // The step limit ends a walk that rounding might otherwise keep going in circles.
    const int steps = 4 * subdiv->quad_edges + 16;
    for (int i = 0; i < steps; i++) {
        if (samePoint(pt, org(e)->pt) || samePoint(pt, dst(e)->pt)) return e;
        if (rightOf(pt, e) > 0)
            e = sym(e);
        else if (rightOf(pt, onext(e)) < 0)
            e = onext(e);
        else if (rightOf(pt, dprev(e)) < 0)
            e = dprev(e);
        else
            return e; // pt is in the closed triangle on the left of e
    }
    Edge found = 0;
    forEachQuadEdge(subdiv, [&](Edge q) {
        for (Edge c : {q, sym(q)})
            if (!found && rightOf(pt, c) <= 0 && rightOf(pt, lnext(c)) <= 0 &&
                rightOf(pt, lprev(c)) <= 0)
                found = c;
    });
    return found;
}

} // namespace

GxSubdiv2D* gxCreateSubdiv2D(int subdiv_type, int header_size, int vtx_size, int quadedge_size,
                             GxMemStorage* storage) {
    if (!storage) GX_Error(GX_ERR_NULL_POINTER, "null storage");
    if ((subdiv_type & GX_SEQ_KIND_MASK) != GX_SEQ_KIND_SUBDIV2D)
        GX_Error(GX_ERR_BAD_ARG, "the type must be a planar subdivision");
    if (header_size < (int)sizeof(GxSubdiv2D) || vtx_size < (int)sizeof(GxSubdiv2DPoint) ||
        quadedge_size < (int)sizeof(GxQuadEdge2D))
        GX_Error(GX_ERR_BAD_SIZE, "a record size is too small");
    GxSubdiv2D* subdiv = (GxSubdiv2D*)gxCreateSet(subdiv_type, header_size, vtx_size, storage);
    subdiv->edges = gxCreateSet(GX_SEQ_KIND_GENERIC, (int)sizeof(GxSet), quadedge_size, storage);
    subdiv->quad_edges = 0;
    subdiv->is_geometry_valid = 0;
    // A zero edge marks the subdivision as not yet initialised; location and nearest search refuse
    // to run until gxInitSubdivDelaunay2D sets it.
    subdiv->recent_edge = 0;
    subdiv->topleft = subdiv->bottomright = GxPoint2D32f(0, 0);
    return subdiv;
}

void gxInitSubdivDelaunay2D(GxSubdiv2D* subdiv, GxRect rect) {
    if (!subdiv) GX_Error(GX_ERR_NULL_POINTER, "null subdivision");
    if (rect.width <= 0 || rect.height <= 0) GX_Error(GX_ERR_BAD_SIZE, "empty rectangle");
    gxClearSet(subdiv);
    gxClearSet(subdiv->edges);
    subdiv->quad_edges = 0;
    subdiv->is_geometry_valid = 0;
    subdiv->topleft = gxPoint2D32f(rect.x, rect.y);
    subdiv->bottomright = gxPoint2D32f((double)rect.x + rect.width, (double)rect.y + rect.height);
    // A counter-clockwise triangle far around the rectangle.
    double big = 3.0 * std::max(rect.width, rect.height), x = rect.x, y = rect.y;
    // For a rectangle of 100 x 50 at (0, 0) the corners are (300, 0), (0, 300) and (-300, -300).
    // They must be the first points added after clearing, because gxFindNearestPoint2D recognises
    // them by index.
    GxSubdiv2DPoint* a = newPoint(subdiv, gxPoint2D32f(x + big, y), false);
    GxSubdiv2DPoint* b = newPoint(subdiv, gxPoint2D32f(x, y + big), false);
    GxSubdiv2DPoint* c = newPoint(subdiv, gxPoint2D32f(x - big, y - big), false);
    Edge ab = makeEdge(subdiv), bc = makeEdge(subdiv), ca = makeEdge(subdiv);
    setEnds(ab, a, b);
    setEnds(bc, b, c);
    setEnds(ca, c, a);
    // Each splice joins the two edges that leave one corner, which closes the three loose edges
    // into a triangle with its inside on the left of ab.
    splice(sym(ab), bc);
    splice(sym(bc), ca);
    splice(sym(ca), ab);
    subdiv->recent_edge = ab;
}

GxSubdiv2DPointLocation gxSubdiv2DLocate(GxSubdiv2D* subdiv, GxPoint2D32f pt, GxSubdiv2DEdge* edge,
                                         GxSubdiv2DPoint** vertex) {
    if (!subdiv || !subdiv->recent_edge)
        GX_Error(GX_ERR_NULL_POINTER, "the subdivision is not initialised");
    if (edge) *edge = 0;
    if (vertex) *vertex = nullptr;
    if (!inRect(subdiv, pt)) return GX_PTLOC_OUTSIDE_RECT;
    Edge e = walkTo(subdiv, pt);
    if (!e) return GX_PTLOC_ERROR;
    // The next search starts here, so queries close to each other need few steps.
    subdiv->recent_edge = e;
    // Corners are tested before sides because a point on a corner also lies on the lines of two
    // sides. The three origins include both ends of e, which covers the early return of walkTo.
    for (Edge side : {e, lnext(e), lprev(e)}) {
        if (samePoint(pt, org(side)->pt)) {
            if (vertex) *vertex = org(side);
            return GX_PTLOC_VERTEX;
        }
    }
    for (Edge side : {e, lnext(e), lprev(e)}) {
        if (rightOf(pt, side) == 0) {
            if (edge) *edge = side;
            return GX_PTLOC_ON_EDGE;
        }
    }
    if (edge) *edge = e;
    return GX_PTLOC_INSIDE;
}

// Returns the existing vertex for a duplicate point. Otherwise the point is joined to the corners
// of the face around it, and edges that break the Delaunay rule are flipped.
GxSubdiv2DPoint* gxSubdivDelaunay2DInsert(GxSubdiv2D* subdiv, GxPoint2D32f pt) {
    if (!subdiv) GX_Error(GX_ERR_NULL_POINTER, "null subdivision");
    GxSubdiv2DEdge e;
    GxSubdiv2DPoint* existing;
    GxSubdiv2DPointLocation where = gxSubdiv2DLocate(subdiv, pt, &e, &existing);
    if (where == GX_PTLOC_OUTSIDE_RECT)
        GX_Error(GX_ERR_BAD_ARG, "the point is outside the subdivision's rectangle");
    if (where == GX_PTLOC_ERROR) GX_Error(GX_ERR_INTERNAL, "the point could not be located");
    if (where == GX_PTLOC_VERTEX) return existing;
    // Cleared before any edge changes, since new triangles would otherwise keep the circumcentres
    // of old ones. A duplicate has already returned and leaves the Voronoi data intact.
    if (subdiv->is_geometry_valid) gxClearSubdivVoronoi2D(subdiv);
    if (where == GX_PTLOC_ON_EDGE) {
        Edge gone = e;
        // The neighbour is taken while the edge is still linked. Deleting the edge merges its two
        // triangles into one quadrilateral, and this neighbour borders it.
        e = oprev(e);
        deleteEdge(subdiv, gone);
    }
    GxSubdiv2DPoint* p = newPoint(subdiv, pt, false);
    GxSubdiv2DPoint* first = org(e);
    Edge base = makeEdge(subdiv);
    setEnds(base, first, p);
    splice(base, e);
    // Goes round the face and adds a spoke from each further corner to the new point, ending when
    // the boundary edge returns to the first corner. A triangle gets three spokes in all, a
    // quadrilateral four.
    do {
        base = connect(subdiv, e, sym(base));
        e = oprev(base);
    } while (dst(e) != first);
    e = oprev(base);
    const int limit = 4 * subdiv->quad_edges + 16;
    for (int i = 0; i < limit; i++) {
        // The far end of t is the corner across e from the new point. On an outer side of the
        // enclosing triangle it is not to the right, so that side is never flipped.
        Edge t = oprev(e);
        if (rightOf(dst(t)->pt, e) > 0 && inCircle(org(e)->pt, dst(t)->pt, dst(e)->pt, pt)) {
            swapEdge(e);
            // The flip exposes two more edges opposite the new point, and the walk continues with
            // the first of them.
            e = oprev(e);
        } else if (org(e) == first) {
            break;
        } else {
            // Moves to the next boundary edge facing the new point. For a triangle F, G, H entered
            // at F, the order is HF, GH, FG, and the loop stops after FG passes because it starts
            // at F.
            e = lprev(onext(e));
        }
    }
    // The edge stored by the location step may be the one deleted above, so it has to be replaced
    // by a live one.
    subdiv->recent_edge = e;
    return p;
}

void gxClearSubdivVoronoi2D(GxSubdiv2D* subdiv) {
    if (!subdiv) GX_Error(GX_ERR_NULL_POINTER, "null subdivision");
    forEachQuadEdge(subdiv, [&](Edge e) {
        // The links are dropped together with the virtual points below, so no dual edge refers to
        // a removed vertex.
        GxQuadEdge2D* q = quadOf(e);
        q->pt[1] = q->pt[3] = nullptr;
    });
    for (int i = 0; i < subdiv->total; i++) {
        GxSubdiv2DPoint* p = (GxSubdiv2DPoint*)gxGetSetElem(subdiv, i);
        if (p && (p->flags & GX_SUBDIV2D_VIRTUAL_POINT_FLAG)) gxSetRemoveByPtr(subdiv, p);
    }
    subdiv->is_geometry_valid = 0;
}

void gxCalcSubdivVoronoi2D(GxSubdiv2D* subdiv) {
    if (!subdiv) GX_Error(GX_ERR_NULL_POINTER, "null subdivision");
    if (subdiv->is_geometry_valid) return;
    forEachQuadEdge(subdiv, [&](Edge q) {
        for (Edge e : {q, sym(q)}) {
            // The left face's circumcentre, the destination of the dual edge rot(e).
            if (quadOf(e)->pt[(e + 3) & 3]) continue;
            // The left face is treated as a triangle, and its centre is stored on all three sides,
            // so the check above skips it when the other sides come up. The outer face has the
            // corners of the enclosing triangle and gets that triangle's centre.
            Edge e1 = lnext(e), e2 = lnext(e1);
            GxPoint2D32f a = org(e)->pt, b = org(e1)->pt, c = org(e2)->pt;
            // For (0, 0), (2, 0), (0, 2) this is 8, and both coordinates below come to 8 / 8 = 1.
            // Collinear corners give 0 and keep the centroid, which avoids the division.
            double d = 2 * orient(a, b, c);
            double cx = (a.x + b.x + c.x) / 3.0, cy = (a.y + b.y + c.y) / 3.0;
            if (d != 0) {
                double a2 = (double)a.x * a.x + (double)a.y * a.y,
                       b2 = (double)b.x * b.x + (double)b.y * b.y,
                       c2 = (double)c.x * c.x + (double)c.y * c.y;
                cx = (a2 * ((double)b.y - c.y) + b2 * ((double)c.y - a.y) +
                      c2 * ((double)a.y - b.y)) /
                     d;
                cy = (a2 * ((double)c.x - b.x) + b2 * ((double)a.x - c.x) +
                      c2 * ((double)b.x - a.x)) /
                     d;
            }
            GxSubdiv2DPoint* v = newPoint(subdiv, gxPoint2D32f(cx, cy), true);
            for (Edge side : {e, e1, e2}) {
                quadOf(side)->pt[(side + 3) & 3] = v;
                v->first = invRot(side);
            }
        }
    });
    subdiv->is_geometry_valid = 1;
}

GxSubdiv2DPoint* gxFindNearestPoint2D(GxSubdiv2D* subdiv, GxPoint2D32f pt) {
    if (!subdiv || !subdiv->recent_edge)
        GX_Error(GX_ERR_NULL_POINTER, "the subdivision is not initialised");
    // A point outside the rectangle is allowed; the descent then starts at the recent edge instead
    // of a located triangle.
    Edge e = inRect(subdiv, pt) ? walkTo(subdiv, pt) : subdiv->recent_edge;
    if (!e) e = subdiv->recent_edge;
    auto dist2 = [&](const GxSubdiv2DPoint* p) {
        double dx = (double)p->pt.x - pt.x, dy = (double)p->pt.y - pt.y;
        return dx * dx + dy * dy;
    };
    // Greedy walk: a vertex with no nearer neighbour in a Delaunay triangulation is the
    // nearest of all its vertices.
    GxSubdiv2DPoint* v = org(e);
    for (Edge side : {e, lnext(e), lprev(e)})
        if (dist2(org(side)) < dist2(v)) v = org(side);
    for (;;) {
        GxSubdiv2DPoint* best = v;
        Edge start = v->first, around = start;
        // Looks at the whole ring before moving to the nearest neighbour. Since only a strictly
        // smaller distance counts, ties cannot cause a cycle and the descent ends.
        do {
            if (dist2(dst(around)) < dist2(best)) best = dst(around);
            around = onext(around);
        } while (around != start);
        if (best == v) break;
        v = best;
    }
    // The corners of the enclosing triangle (the first three points) are no answer: the walk
    // ends there only when no point was inserted.
    return (v->flags & GX_SET_ELEM_IDX_MASK) < 3 ? nullptr : v;
}

int igxSubdiv2DCheck(GxSubdiv2D* subdiv) {
    if (!subdiv) return 0;
    bool ok = true;
    forEachQuadEdge(subdiv, [&](Edge q) {
        // The visitor cannot stop early, so after the first failure the remaining quad-edges fall
        // through this condition.
        for (int r = 0; r < 4 && ok; r++) {
            Edge e = gxSubdiv2DRotateEdge(q, r);
            // The rings about origin and destination close on themselves.
            ok = onext(oprev(e)) == e && oprev(onext(e)) == e && lnext(lprev(e)) == e;
            if (!ok) break;
            // Primal edges must have two distinct ends, share their origin with the next edge and
            // border triangles. Dual edges have ends only while the Voronoi data is valid, so they
            // are checked only then.
            if (r % 2 == 0) {
                GxSubdiv2DPoint *o = org(e), *d = dst(e);
                ok = o && d && o != d && org(onext(e)) == o && dst(sym(e)) == o &&
                     org(sym(e)) == d && lnext(lnext(lnext(e))) == e && org(lnext(e)) == d;
            } else if (subdiv->is_geometry_valid) {
                ok = org(e) && dst(e) && org(onext(e)) == org(e);
            }
        }
    });
    return ok ? 1 : 0;
}
