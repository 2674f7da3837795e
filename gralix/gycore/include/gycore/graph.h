// Sets, graphs and the depth-first graph scanner of gycore.
//
// A set is a sequence of equally sized slots. Every slot starts with its flags word: the
// slot's index in the low 26 bits while the slot is in use, the sign bit set while it is
// free. A free slot links to the next free one through next_free; the data of a slot in
// use start right after the flags word. Removal keeps the slot (total never shrinks
// except on clear) and puts it on a LIFO free list. When that list is empty the set
// grows by a block whose slots are handed out in ascending order, so after a clear the
// indices run 0, 1, 2, ..., and the last freed index is always the next one taken.
//
// A graph is a set of vertices plus a set of edges (graph->edges). Each vertex keeps a
// list of the edges that touch it, newest first; an edge links into the lists of both of
// its ends (next[0] in the list of vtx[0], next[1] in that of vtx[1]). An oriented graph
// (GX_GRAPH_FLAG_ORIENTED) runs its edges from vtx[0] to vtx[1].
#pragma once

#include <cstring>

#include "gycore/datastruct.h"

// ---- sets ------------------------------------------------------------------------------

struct GxSetElem {
    int flags;
    GxSetElem* next_free; // while free
};

struct GxSet : GxSeq {
    GxSetElem* free_elems; // free list, last freed first
    int active_count;      // slots in use
};

#define GX_SET_ELEM_IDX_BITS 26
#define GX_SET_ELEM_IDX_MASK ((1 << GX_SET_ELEM_IDX_BITS) - 1)
#define GX_SET_ELEM_FREE_FLAG ((int)(1u << 31))
// Bits 26 to 30 of a slot's flags are left to algorithms that mark elements.
#define GX_IS_SET_ELEM(ptr) (((const GxSetElem*)(ptr))->flags >= 0)

// header_size >= sizeof(GxSet); elem_size >= sizeof(GxSetElem) and a multiple of the
// pointer size; else GX_ERR_BAD_SIZE.
GxSet* gxCreateSet(int set_flags, int header_size, int elem_size, GxMemStorage* storage);
// Takes a free slot, copies elem_size bytes of elem into it (elem may be null) and sets
// its flags to its index; returns the index and, in inserted_elem, the slot.
int gxSetAdd(GxSet* set, const GxSetElem* elem = nullptr, GxSetElem** inserted_elem = nullptr);
// Frees the slot of index; a free slot or an index outside the set is ignored.
void gxSetRemove(GxSet* set, int index);
// Removes every element and frees every block (kept for reuse).
void gxClearSet(GxSet* set);

// A slot in use at index (negative indices count from the end), or null.
inline GxSetElem* gxGetSetElem(const GxSet* set, int index) {
    GxSetElem* elem = (GxSetElem*)gxGetSeqElem(set, index);
    return elem && GX_IS_SET_ELEM(elem) ? elem : nullptr;
}

// A slot from the free list, or gxSetAdd's new one; its data are left as they are.
inline GxSetElem* gxSetNew(GxSet* set) {
    if (!set) GX_ERROR(GX_ERR_NULL_POINTER, "Null set pointer");
    GxSetElem* elem = set->free_elems;
    if (!elem) {
        gxSetAdd(set, nullptr, &elem);
        return elem;
    }
    set->free_elems = elem->next_free;
    elem->flags &= GX_SET_ELEM_IDX_MASK;
    set->active_count++;
    return elem;
}

// Frees a slot in use; freeing a free slot raises GX_ERR_BAD_ARG.
inline void gxSetRemoveByPtr(GxSet* set, void* elem) {
    GxSetElem* e = (GxSetElem*)elem;
    if (!set || !e) GX_ERROR(GX_ERR_NULL_POINTER, "Null set or element pointer");
    if (!GX_IS_SET_ELEM(e)) GX_ERROR(GX_ERR_BAD_ARG, "The set element is already free");
    e->next_free = set->free_elems;
    e->flags = (e->flags & GX_SET_ELEM_IDX_MASK) | GX_SET_ELEM_FREE_FLAG;
    set->free_elems = e;
    set->active_count--;
}

// ---- graphs ----------------------------------------------------------------------------

struct GxGraphEdge;

struct GxGraphVtx {
    int flags;
    GxGraphEdge* first; // newest edge touching the vertex
};

struct GxGraphEdge {
    int flags;
    float weight;
    GxGraphEdge* next[2]; // next edge of vtx[0]'s and of vtx[1]'s list
    GxGraphVtx* vtx[2];   // start and end
};

struct GxGraph : GxSet {
    GxSet* edges;
};

#define GX_GRAPH_FLAG_ORIENTED (1 << GX_SEQ_FLAG_SHIFT)
#define GX_IS_GRAPH(g) (GX_IS_SET(g) && GX_SEQ_KIND((const GxSet*)(g)) == GX_SEQ_KIND_GRAPH)
#define GX_IS_GRAPH_ORIENTED(g) (((g)->flags & GX_GRAPH_FLAG_ORIENTED) != 0)

// Vertex and edge sizes include their heads (at least sizeof(GxGraphVtx) and
// sizeof(GxGraphEdge), multiples of the pointer size); header_size >= sizeof(GxGraph).
GxGraph* gxCreateGraph(int graph_flags, int header_size, int vtx_size, int edge_size,
                       GxMemStorage* storage);
// A new vertex with the data of vtx behind its head (vtx may be null) and no edges;
// returns its index.
int gxGraphAddVtx(GxGraph* graph, const GxGraphVtx* vtx = nullptr,
                  GxGraphVtx** inserted_vtx = nullptr);
// Removes the vertex and every edge touching it; returns the number of edges removed. A
// missing vertex raises GX_ERR_BAD_ARG.
int gxGraphRemoveVtx(GxGraph* graph, int index);
int gxGraphRemoveVtxByPtr(GxGraph* graph, GxGraphVtx* vtx);
// Adds the edge start -> end with the data and weight of edge (weight 1 without one).
// Returns 1 when added, 0 when the edge was present (inserted_edge then receives the
// present one). Equal ends or a missing vertex raise GX_ERR_BAD_ARG.
int gxGraphAddEdge(GxGraph* graph, int start_idx, int end_idx, const GxGraphEdge* edge = nullptr,
                   GxGraphEdge** inserted_edge = nullptr);
int gxGraphAddEdgeByPtr(GxGraph* graph, GxGraphVtx* start_vtx, GxGraphVtx* end_vtx,
                        const GxGraphEdge* edge = nullptr, GxGraphEdge** inserted_edge = nullptr);
// Removes the edge if there is one.
void gxGraphRemoveEdge(GxGraph* graph, int start_idx, int end_idx);
void gxGraphRemoveEdgeByPtr(GxGraph* graph, GxGraphVtx* start_vtx, GxGraphVtx* end_vtx);
// The edge start -> end (either way round in a graph that is not oriented), or null; a
// missing vertex gives null.
GxGraphEdge* gxFindGraphEdge(const GxGraph* graph, int start_idx, int end_idx);
GxGraphEdge* gxFindGraphEdgeByPtr(const GxGraph* graph, const GxGraphVtx* start_vtx,
                                  const GxGraphVtx* end_vtx);
// Number of edges touching the vertex (outgoing plus incoming).
int gxGraphVtxDegree(const GxGraph* graph, int index);
int gxGraphVtxDegreeByPtr(const GxGraph* graph, const GxGraphVtx* vtx);
// Removes every vertex and edge.
void gxClearGraph(GxGraph* graph);
// A copy in storage (null: the graph's own) with the same flags, sizes, vertex and edge
// data and weights. The vertices keep their order and are numbered 0, 1, ... in it (a graph
// without removed vertices keeps its indices); the edges keep their order too.
GxGraph* gxCloneGraph(const GxGraph* graph, GxMemStorage* storage = nullptr);

inline GxGraphVtx* gxGetGraphVtx(const GxGraph* graph, int index) {
    return (GxGraphVtx*)gxGetSetElem(graph, index);
}

// ---- depth-first scanner ---------------------------------------------------------------

// Events of gxNextGraphItem; a scanner reports those of its mask.
#define GX_GRAPH_VERTEX 1       // vtx discovered
#define GX_GRAPH_TREE_EDGE 2    // edge from vtx leads to the undiscovered dst
#define GX_GRAPH_BACK_EDGE 4    // dst is an ancestor of vtx still being explored
#define GX_GRAPH_FORWARD_EDGE 8 // dst is an explored descendant of vtx
#define GX_GRAPH_CROSS_EDGE 16  // dst was explored before vtx was discovered
#define GX_GRAPH_ANY_EDGE 30
#define GX_GRAPH_NEW_TREE 32     // vtx is the root of a new search tree
#define GX_GRAPH_BACKTRACKING 64 // the search returns along edge from dst to vtx
#define GX_GRAPH_OVER -1         // every vertex and edge has been reported
#define GX_GRAPH_ALL_ITEMS -1

// Marker bits of the scanner in the flags of vertices and edges.
#define GX_GRAPH_ITEM_VISITED_FLAG (1 << 30)
#define GX_GRAPH_SEARCH_TREE_NODE_FLAG (1 << 29)

struct GxGraphScanState;

struct GxGraphScanner {
    GxGraphVtx* vtx;   // current vertex
    GxGraphVtx* dst;   // other end of the current edge
    GxGraphEdge* edge; // current edge
    GxGraph* graph;
    int mask;
    GxGraphScanState* state;
};

// A scanner over graph from start (null: vertex 0); further search trees start at the
// undiscovered vertices in ascending index. A directed scan follows edges from start to
// end only. The graph must not change while the scanner exists.
GxGraphScanner* gxCreateGraphScanner(GxGraph* graph, GxGraphVtx* start = nullptr,
                                     int mask = GX_GRAPH_ALL_ITEMS);
// The next event of the scanner's mask, or GX_GRAPH_OVER. Every vertex and every edge is
// reported exactly once.
int gxNextGraphItem(GxGraphScanner* scanner);
// Clears the scanner's marks from the graph, frees the scanner, *scanner = null.
void gxReleaseGraphScanner(GxGraphScanner** scanner);
