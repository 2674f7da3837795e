// gx, plain interface: planar subdivisions by quad-edges: the Delaunay triangulation of
// points inside a rectangle and its Voronoi diagram.
#pragma once

#include "gycore/graph.h"
#include "gycore/types.h"

// An edge of a subdivision: the address of its quad-edge with the rotation (0 to 3) in the
// low bits. Rotation 0 and 2 are the primal edge and its reverse, 1 and 3 the dual edges.
typedef size_t GxSubdiv2DEdge;

#define GX_SEQ_KIND_SUBDIV2D (4 << GX_SEQ_KIND_SHIFT)
// Flag of the Voronoi vertices among a subdivision's points.
#define GX_SUBDIV2D_VIRTUAL_POINT_FLAG (1 << 30)

struct GxSubdiv2DPoint {
    int flags;
    GxSubdiv2DEdge first; // an edge starting at the point
    GxPoint2D32f pt;
    int id;
};

struct GxQuadEdge2D {
    int flags;
    GxSubdiv2DPoint* pt[4]; // origins of the four rotations
    GxSubdiv2DEdge next[4]; // the next edge counter-clockwise about each origin
};

// A subdivision is the set of its points (the Delaunay vertices first, in insertion order
// after the three corners of the enclosing triangle, then the Voronoi vertices) and the set
// of its quad-edges.
struct GxSubdiv2D : GxGraph {
    int quad_edges;
    int is_geometry_valid; // the Voronoi vertices are up to date
    GxSubdiv2DEdge recent_edge;
    GxPoint2D32f topleft;
    GxPoint2D32f bottomright;
};

enum GxSubdiv2DPointLocation {
    GX_PTLOC_ERROR = -2,
    GX_PTLOC_OUTSIDE_RECT = -1,
    GX_PTLOC_INSIDE = 0,
    GX_PTLOC_VERTEX = 1,
    GX_PTLOC_ON_EDGE = 2
};

// subdiv_type must carry GX_SEQ_KIND_SUBDIV2D; the sizes are at least those of the records.
GxSubdiv2D* gxCreateSubdiv2D(int subdiv_type, int header_size, int vtx_size, int quadedge_size,
                             GxMemStorage* storage);
// Starts a Delaunay triangulation of points inside rect: one triangle holding the rectangle
// well inside it.
void gxInitSubdivDelaunay2D(GxSubdiv2D* subdiv, GxRect rect);
inline GxSubdiv2D* gxCreateSubdivDelaunay2D(GxRect rect, GxMemStorage* storage) {
    GxSubdiv2D* subdiv = gxCreateSubdiv2D(GX_SEQ_KIND_SUBDIV2D, sizeof(GxSubdiv2D),
                                          sizeof(GxSubdiv2DPoint), sizeof(GxQuadEdge2D), storage);
    gxInitSubdivDelaunay2D(subdiv, rect);
    return subdiv;
}

// Where pt lies: on a vertex (exactly equal coordinates; *vertex receives it), on an edge,
// inside a triangle (*edge receives an edge with the triangle on its left), or outside the
// rectangle.
GxSubdiv2DPointLocation gxSubdiv2DLocate(GxSubdiv2D* subdiv, GxPoint2D32f pt, GxSubdiv2DEdge* edge,
                                         GxSubdiv2DPoint** vertex = nullptr);
// Inserts pt (inside the rectangle, else GX_ERR_BAD_ARG) and restores the Delaunay property
// by edge flips; a point equal to a vertex returns that vertex.
GxSubdiv2DPoint* gxSubdivDelaunay2DInsert(GxSubdiv2D* subdiv, GxPoint2D32f pt);
// The Voronoi vertices (the triangles' circumcentres) as the origins of the dual edges.
void gxCalcSubdivVoronoi2D(GxSubdiv2D* subdiv);
void gxClearSubdivVoronoi2D(GxSubdiv2D* subdiv);
// The Delaunay vertex nearest to pt, by a walk over the triangulation (null when no point
// was inserted).
GxSubdiv2DPoint* gxFindNearestPoint2D(GxSubdiv2D* subdiv, GxPoint2D32f pt);

// Edge navigation.
inline GxSubdiv2DEdge gxSubdiv2DRotateEdge(GxSubdiv2DEdge edge, int rotate) {
    return (edge & ~(GxSubdiv2DEdge)3) + ((edge + rotate) & 3);
}
inline GxSubdiv2DEdge gxSubdiv2DSymEdge(GxSubdiv2DEdge edge) {
    return edge ^ 2;
}
inline GxSubdiv2DEdge gxSubdiv2DNextEdge(GxSubdiv2DEdge edge) {
    GxQuadEdge2D* q = (GxQuadEdge2D*)(edge & ~(GxSubdiv2DEdge)3);
    return q->next[edge & 3];
}
inline GxSubdiv2DPoint* gxSubdiv2DEdgeOrg(GxSubdiv2DEdge edge) {
    return ((GxQuadEdge2D*)(edge & ~(GxSubdiv2DEdge)3))->pt[edge & 3];
}
inline GxSubdiv2DPoint* gxSubdiv2DEdgeDst(GxSubdiv2DEdge edge) {
    return ((GxQuadEdge2D*)(edge & ~(GxSubdiv2DEdge)3))->pt[(edge + 2) & 3];
}

// Checks the quad-edge structure: every edge's ring about its origin closes and shares the
// origin, reverse edges swap the ends, every face is a triangle. Returns 1 when consistent.
int igxSubdiv2DCheck(GxSubdiv2D* subdiv);
