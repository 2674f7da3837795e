// Graphs: a vertex set and an edge set; each vertex lists its edges, newest first.
#include <vector>

#include "gycore/graph.h"

namespace {

// Keeps each edge in two linked lists at once, one per endpoint: next[0] continues the list of
// vtx[0] and next[1] that of vtx[1], so a walk asks sideOf which link to follow. Functions taking
// indices look up the vertices and hand over to the ByPtr versions, which do the work. Adding an
// edge searches for an existing one first, and removing a vertex removes its edges first, so no
// neighbour keeps an edge to a vertex that is gone.
void checkGraph(const GxGraph* graph) {
    if (!graph) GX_ERROR(GX_ERR_NULL_POINTER, "Null graph pointer");
    if (!GX_IS_GRAPH(graph)) GX_ERROR(GX_ERR_BAD_ARG, "Invalid graph header");
}

GxGraphVtx* vertexAt(const GxGraph* graph, int index) {
    checkGraph(graph);
    GxGraphVtx* vtx = gxGetGraphVtx(graph, index);
    if (!vtx) GX_ERROR(GX_ERR_BAD_ARG, "The graph has no vertex of that index");
    return vtx;
}

// Which of the edge's lists the vertex's list runs through.
int sideOf(const GxGraphEdge* edge, const GxGraphVtx* vtx) {
    // Gives 0 for anything but vtx[1], so vtx must be an endpoint of the edge. The answer is
    // unambiguous because gxGraphAddEdgeByPtr refuses equal endpoints.
    return edge->vtx[1] == vtx;
}

// Takes edge out of the list of vtx.
void unlinkEdge(GxGraphVtx* vtx, GxGraphEdge* edge) {
    // link addresses the pointer that leads to the current edge, so the head of the list and a
    // later edge are taken out by the same assignment.
    GxGraphEdge** link = &vtx->first;
    while (*link != edge) {
        GxGraphEdge* cur = *link;
        if (!cur) GX_ERROR(GX_ERR_INTERNAL, "The edge is not in the vertex's list");
        link = &cur->next[sideOf(cur, vtx)];
    }
    *link = edge->next[sideOf(edge, vtx)];
}

void removeEdge(GxGraph* graph, GxGraphEdge* edge) {
    // Both lists are relinked before the set takes the element back, since unlinkEdge still reads
    // the edge's vtx and next.
    unlinkEdge(edge->vtx[0], edge);
    unlinkEdge(edge->vtx[1], edge);
    gxSetRemoveByPtr(graph->edges, edge);
}

} // namespace

GxGraph* gxCreateGraph(int graph_flags, int header_size, int vtx_size, int edge_size,
                       GxMemStorage* storage) {
    if (header_size < (int)sizeof(GxGraph) || vtx_size < (int)sizeof(GxGraphVtx) ||
        edge_size < (int)sizeof(GxGraphEdge))
        GX_ERROR(GX_ERR_BAD_SIZE, "Too small graph header, vertex or edge size");
    int flags = (graph_flags & ~GX_SEQ_KIND_MASK) | GX_SEQ_KIND_GRAPH;
    GxGraph* graph = (GxGraph*)gxCreateSet(flags, header_size, vtx_size, storage);
    graph->edges = gxCreateSet(GX_SEQ_KIND_GENERIC, (int)sizeof(GxSet), edge_size, storage);
    return graph;
}

int gxGraphAddVtx(GxGraph* graph, const GxGraphVtx* vtx, GxGraphVtx** inserted_vtx) {
    checkGraph(graph);
    GxSetElem* elem;
    int index = gxSetAdd(graph, nullptr, &elem);
    GxGraphVtx* added = (GxGraphVtx*)elem;
    // Copies just the bytes behind the GxGraphVtx part, so the new element keeps its own flags,
    // which hold its index. vtx must point at elem_size bytes.
    if (vtx) memcpy(added + 1, vtx + 1, (size_t)graph->elem_size - sizeof(GxGraphVtx));
    added->first = nullptr;
    if (inserted_vtx) *inserted_vtx = added;
    return index;
}

int gxGraphRemoveVtxByPtr(GxGraph* graph, GxGraphVtx* vtx) {
    checkGraph(graph);
    if (!vtx) GX_ERROR(GX_ERR_NULL_POINTER, "Null vertex pointer");
    if (!GX_IS_SET_ELEM(vtx)) GX_ERROR(GX_ERR_BAD_ARG, "The vertex has been removed");
    int count = 0;
    // removeEdge takes the head out of this list, so vtx->first moves on by itself until the list
    // is empty. The count of removed edges is the return value.
    for (; vtx->first; count++) removeEdge(graph, vtx->first);
    gxSetRemoveByPtr(graph, vtx);
    return count;
}

int gxGraphRemoveVtx(GxGraph* graph, int index) {
    return gxGraphRemoveVtxByPtr(graph, vertexAt(graph, index));
}

int gxGraphAddEdgeByPtr(GxGraph* graph, GxGraphVtx* start_vtx, GxGraphVtx* end_vtx,
                        const GxGraphEdge* edge, GxGraphEdge** inserted_edge) {
    checkGraph(graph);
    if (!start_vtx || !end_vtx) GX_ERROR(GX_ERR_NULL_POINTER, "Null vertex pointer");
    if (start_vtx == end_vtx) GX_ERROR(GX_ERR_BAD_ARG, "An edge needs two different vertices");
    // In an oriented graph an edge 1->2 does not stop 2->1 from being added; in an unoriented one
    // it is found, handed out unchanged and 0 is returned.
    if (GxGraphEdge* present = gxFindGraphEdgeByPtr(graph, start_vtx, end_vtx)) {
        if (inserted_edge) *inserted_edge = present;
        return 0;
    }
    GxSetElem* elem;
    gxSetAdd(graph->edges, nullptr, &elem);
    GxGraphEdge* added = (GxGraphEdge*)elem;
    if (edge) {
        memcpy(added + 1, edge + 1, (size_t)graph->edges->elem_size - sizeof(GxGraphEdge));
        // The weight lies inside GxGraphEdge, which the copy above skips, so it is set on its own.
        added->weight = edge->weight;
    } else {
        added->weight = 1.f;
    }
    added->vtx[0] = start_vtx;
    added->vtx[1] = end_vtx;
    // The old heads must be saved in next before first is overwritten, or both lists would lose
    // their earlier edges.
    added->next[0] = start_vtx->first;
    added->next[1] = end_vtx->first;
    start_vtx->first = end_vtx->first = added;
    if (inserted_edge) *inserted_edge = added;
    return 1;
}

int gxGraphAddEdge(GxGraph* graph, int start_idx, int end_idx, const GxGraphEdge* edge,
                   GxGraphEdge** inserted_edge) {
    return gxGraphAddEdgeByPtr(graph, vertexAt(graph, start_idx), vertexAt(graph, end_idx), edge,
                               inserted_edge);
}

void gxGraphRemoveEdgeByPtr(GxGraph* graph, GxGraphVtx* start_vtx, GxGraphVtx* end_vtx) {
    if (GxGraphEdge* edge = gxFindGraphEdgeByPtr(graph, start_vtx, end_vtx))
        removeEdge(graph, edge);
}

void gxGraphRemoveEdge(GxGraph* graph, int start_idx, int end_idx) {
    gxGraphRemoveEdgeByPtr(graph, vertexAt(graph, start_idx), vertexAt(graph, end_idx));
}

GxGraphEdge* gxFindGraphEdgeByPtr(const GxGraph* graph, const GxGraphVtx* start_vtx,
                                  const GxGraphVtx* end_vtx) {
    checkGraph(graph);
    if (!start_vtx || !end_vtx) GX_ERROR(GX_ERR_NULL_POINTER, "Null vertex pointer");
    bool oriented = GX_IS_GRAPH_ORIENTED(graph);
    for (GxGraphEdge* edge = start_vtx->first; edge; edge = edge->next[sideOf(edge, start_vtx)]) {
        int side = sideOf(edge, start_vtx);
        // With an edge 2->5, a search from 5 to 2 meets it with side 1: an unoriented graph
        // returns it, an oriented one goes on, as 5 is not its vtx[0].
        if (edge->vtx[1 - side] == end_vtx && (!oriented || side == 0)) return edge;
    }
    return nullptr;
}

GxGraphEdge* gxFindGraphEdge(const GxGraph* graph, int start_idx, int end_idx) {
    checkGraph(graph);
    const GxGraphVtx* start_vtx = gxGetGraphVtx(graph, start_idx);
    const GxGraphVtx* end_vtx = gxGetGraphVtx(graph, end_idx);
    // A missing vertex means there is no edge here, not an error as in vertexAt.
    return start_vtx && end_vtx ? gxFindGraphEdgeByPtr(graph, start_vtx, end_vtx) : nullptr;
}

int gxGraphVtxDegreeByPtr(const GxGraph* graph, const GxGraphVtx* vtx) {
    checkGraph(graph);
    if (!vtx) GX_ERROR(GX_ERR_NULL_POINTER, "Null vertex pointer");
    int count = 0;
    // Incoming and outgoing edges share the list, so an oriented graph's degree counts both.
    for (const GxGraphEdge* edge = vtx->first; edge; edge = edge->next[sideOf(edge, vtx)]) count++;
    return count;
}

int gxGraphVtxDegree(const GxGraph* graph, int index) {
    return gxGraphVtxDegreeByPtr(graph, vertexAt(graph, index));
}

void gxClearGraph(GxGraph* graph) {
    checkGraph(graph);
    gxClearSet(graph->edges);
    gxClearSet(graph);
}

GxGraph* gxCloneGraph(const GxGraph* graph, GxMemStorage* storage) {
    checkGraph(graph);
    if (!storage) storage = graph->storage;
    GxGraph* copy = gxCreateGraph(graph->flags & ~GX_MAGIC_MASK, graph->header_size,
                                  graph->elem_size, graph->edges->elem_size, storage);
    // The copy of each vertex, by the original's index.
    std::vector<GxGraphVtx*> copies((size_t)graph->total, nullptr);
    // Entries of indices without a vertex stay null. No edge refers to them, because a vertex
    // takes its edges with it when removed.
    for (int i = 0; i < graph->total; i++)
        if (const GxGraphVtx* vtx = gxGetGraphVtx(graph, i)) gxGraphAddVtx(copy, vtx, &copies[i]);
    for (int i = 0; i < graph->edges->total; i++) {
        const GxGraphEdge* edge = (const GxGraphEdge*)gxGetSetElem(graph->edges, i);
        if (!edge) continue;
        // The low bits of a vertex's flags hold its index in the original; going through copies
        // means the copy's indices need not match.
        int from = edge->vtx[0]->flags & GX_SET_ELEM_IDX_MASK;
        int to = edge->vtx[1]->flags & GX_SET_ELEM_IDX_MASK;
        gxGraphAddEdgeByPtr(copy, copies[from], copies[to], edge);
    }
    return copy;
}
