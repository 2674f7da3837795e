// The depth-first graph scanner: one event per call, every vertex and edge once.
#include <vector>

#include "gycore/graph.h"

namespace {

// Walks the graph depth first with an explicit stack instead of recursion, so that the search can
// stop after an event and go on at the next call. A phase records what comes next: choosing a
// root, reporting the vertex on top of the stack, or looking at its edges. Progress is also marked
// in the flags of the graph's own vertices and edges, so two scanners cannot work on one graph at
// the same time. Creating a scanner clears these marks, and releasing it clears them again.
const int kScanMarks = GX_GRAPH_ITEM_VISITED_FLAG | GX_GRAPH_SEARCH_TREE_NODE_FLAG;

int indexOf(const void* elem) {
    return ((const GxSetElem*)elem)->flags & GX_SET_ELEM_IDX_MASK;
}

int sideOf(const GxGraphEdge* edge, const GxGraphVtx* vtx) {
    return edge->vtx[1] == vtx;
}

void clearMarks(GxSet* set) {
    if (set->total == 0) return;
    GxSeqReader reader;
    gxStartReadSeq(set, &reader);
    for (int i = 0; i < set->total; i++) {
        GxSetElem* elem = (GxSetElem*)reader.ptr;
        // The sequence still holds the slots of removed elements; their flags are left as they
        // are.
        if (GX_IS_SET_ELEM(elem)) elem->flags &= ~kScanMarks;
        GX_NEXT_SEQ_ELEM(set->elem_size, reader);
    }
}

} // namespace

struct GxGraphScanState {
    struct Frame {
        GxGraphVtx* vtx;
        GxGraphEdge* next_edge; // next edge of vtx's list to look at
        GxGraphEdge* tree_edge; // edge that led to vtx (null at a root)
    };
    enum Phase { ROOT, VERTEX, EDGES, OVER };
    std::vector<Frame> stack;
    // Numbers run on from one tree to the next and are compared only to tell forward from cross
    // edges.
    std::vector<int> discovery; // discovery order by vertex index
    int discovered = 0;
    int next_root = 0; // next vertex index to try as a root
    GxGraphVtx* start = nullptr;
    Phase phase = ROOT;

    void discover(GxGraphVtx* vtx, GxGraphEdge* tree_edge) {
        // The visited mark stays for the whole scan, while the tree node mark is dropped when the
        // vertex leaves the stack. Together they tell unseen, open and finished vertices apart.
        vtx->flags |= kScanMarks;
        size_t index = (size_t)indexOf(vtx);
        if (index >= discovery.size()) discovery.resize(index + 1); // a vertex added meanwhile
        discovery[index] = discovered++;
        stack.push_back({vtx, vtx->first, tree_edge});
    }
};

GxGraphScanner* gxCreateGraphScanner(GxGraph* graph, GxGraphVtx* start, int mask) {
    if (!graph) GX_ERROR(GX_ERR_NULL_POINTER, "Null graph pointer");
    if (!GX_IS_GRAPH(graph)) GX_ERROR(GX_ERR_BAD_ARG, "Invalid graph header");
    // Looking the vertex up again by its own index shows whether it belongs to this graph or to
    // another one.
    if (start && (!GX_IS_SET_ELEM(start) || gxGetGraphVtx(graph, indexOf(start)) != start))
        GX_ERROR(GX_ERR_BAD_ARG, "The start vertex is not a vertex of the graph");
    clearMarks(graph);
    clearMarks(graph->edges);
    GxGraphScanner* scanner = new GxGraphScanner{};
    scanner->graph = graph;
    scanner->mask = mask;
    scanner->state = new GxGraphScanState;
    scanner->state->discovery.assign((size_t)graph->total, 0);
    scanner->state->start = start;
    return scanner;
}

int gxNextGraphItem(GxGraphScanner* scanner) {
    if (!scanner || !scanner->state) GX_ERROR(GX_ERR_NULL_POINTER, "Null graph scanner");
    GxGraphScanState& st = *scanner->state;
    GxGraph* graph = scanner->graph;
    bool oriented = GX_IS_GRAPH_ORIENTED(graph);
    for (;;) {
        // Code 0 matches no mask, so a step without an event, such as leaving a finished root,
        // just runs the loop again.
        int code = 0;
        switch (st.phase) {
        case GxGraphScanState::ROOT: {
            GxGraphVtx* root = st.start;
            // The given start serves once; later roots come from next_root, which only moves
            // forward and skips gaps and visited vertices.
            st.start = nullptr;
            while (!root && st.next_root < graph->total) {
                GxGraphVtx* vtx = gxGetGraphVtx(graph, st.next_root++);
                if (vtx && !(vtx->flags & GX_GRAPH_ITEM_VISITED_FLAG)) root = vtx;
            }
            scanner->dst = nullptr;
            scanner->edge = nullptr;
            scanner->vtx = root;
            if (!root) {
                st.phase = GxGraphScanState::OVER;
                return GX_GRAPH_OVER;
            }
            st.discover(root, nullptr);
            st.phase = GxGraphScanState::VERTEX;
            code = GX_GRAPH_NEW_TREE;
            break;
        }
        case GxGraphScanState::VERTEX:
            scanner->vtx = st.stack.back().vtx;
            scanner->dst = nullptr;
            scanner->edge = nullptr;
            st.phase = GxGraphScanState::EDGES;
            code = GX_GRAPH_VERTEX;
            break;
        case GxGraphScanState::EDGES: {
            GxGraphScanState::Frame& frame = st.stack.back();
            GxGraphVtx* vtx = frame.vtx;
            GxGraphEdge* edge = frame.next_edge;
            // A visited edge was already reported from its other end, so in an unoriented graph
            // the edge back to the parent is not taken for a back edge. In an oriented graph
            // incoming edges are left to their vtx[0].
            while (edge && ((edge->flags & GX_GRAPH_ITEM_VISITED_FLAG) ||
                            (oriented && edge->vtx[0] != vtx)))
                edge = edge->next[sideOf(edge, vtx)];
            if (!edge) {
                // Read before pop_back, which ends the life of the frame.
                GxGraphEdge* tree_edge = frame.tree_edge;
                vtx->flags &= ~GX_GRAPH_SEARCH_TREE_NODE_FLAG;
                st.stack.pop_back();
                if (st.stack.empty()) {
                    st.phase = GxGraphScanState::ROOT;
                    break;
                }
                // On backtracking vtx is the parent, dst the finished child and edge the tree edge
                // between them.
                scanner->vtx = st.stack.back().vtx;
                scanner->dst = vtx;
                scanner->edge = tree_edge;
                code = GX_GRAPH_BACKTRACKING;
                break;
            }
            int side = sideOf(edge, vtx);
            // Must be stored before discover: its push_back may move the stack and leave frame
            // dangling.
            frame.next_edge = edge->next[side];
            edge->flags |= GX_GRAPH_ITEM_VISITED_FLAG;
            GxGraphVtx* dst = edge->vtx[1 - side];
            scanner->vtx = vtx;
            scanner->dst = dst;
            scanner->edge = edge;
            if (!(dst->flags & GX_GRAPH_ITEM_VISITED_FLAG)) {
                code = GX_GRAPH_TREE_EDGE;
                st.discover(dst, edge);
                st.phase = GxGraphScanState::VERTEX;
            } else if (dst->flags & GX_GRAPH_SEARCH_TREE_NODE_FLAG) {
                code = GX_GRAPH_BACK_EDGE;
            } else {
                // dst is finished here. With 0->1, 0->2 and 2->1 visited in that order, 2->1
                // compares 1 > 2 and is a cross edge; with 0->1, 1->2 and then 0->2, the last
                // compares 2 > 0 and is a forward edge.
                bool descendant =
                    st.discovery[(size_t)indexOf(dst)] > st.discovery[(size_t)indexOf(vtx)];
                code = descendant ? GX_GRAPH_FORWARD_EDGE : GX_GRAPH_CROSS_EDGE;
            }
            break;
        }
        case GxGraphScanState::OVER:
            return GX_GRAPH_OVER;
        }
        // Events outside the mask still advance the search. GX_GRAPH_OVER is returned above
        // whatever the mask, and again on each later call.
        if (code & scanner->mask) return code;
    }
}

void gxReleaseGraphScanner(GxGraphScanner** scanner) {
    if (!scanner) GX_ERROR(GX_ERR_NULL_POINTER, "Null pointer to the scanner pointer");
    GxGraphScanner* sc = *scanner;
    *scanner = nullptr;
    if (!sc) return;
    // The marks are in the graph itself, so the graph must still exist when its scanner is
    // released.
    clearMarks(sc->graph);
    clearMarks(sc->graph->edges);
    delete sc->state;
    delete sc;
}
