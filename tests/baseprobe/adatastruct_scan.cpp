// Graph scanner test ("ds-graphscan"): a fixed directed graph whose edges carry the kind
// the depth-first scan must report, and random graphs whose items must each be reported
// once.
#include <algorithm>

#include "adatastruct.hpp"
#include "baseprobe.hpp"
#include "gycore/arithm.h"

namespace {

// Tests the graph scanner on one fixed graph and on many random ones. In the fixed graph each edge
// carries its expected kind as its weight, which is compared with the code the scanner reports. In
// the random graphs each reported vertex or edge is marked in a byte mask, so repeats show at once
// and omissions show in the final count. Generation 0 runs the fixed scan first, and the storage
// is cleared after each random graph. The scanner and the masks are members so that they can still
// be released when a failed check returns early.
struct FixedEdge {
    int from, to;
    char kind;
};

// The letters mean tree, back, forward and cross, and they depend on row order. They fit a scan
// that starts at 0 and follows a vertex's later rows first: 0, 1, 2, 3, with 3 to 1 going back;
// then 4 from 1, whose edge to 3 crosses; and last 0 to 4 as a forward edge. Vertex 5 then starts
// a second tree. The row with -1 ends the loops.
const FixedEdge fixed_edges[] = {{0, 4, 'f'}, {0, 1, 't'}, {1, 4, 't'}, {1, 2, 't'}, {2, 3, 't'},
                                 {4, 3, 'c'}, {3, 1, 'b'}, {5, 7, 't'}, {7, 5, 'b'}, {5, 6, 't'},
                                 {6, 0, 'c'}, {7, 6, 'c'}, {6, 4, 'c'}, {-1, -1, 0}};

const int kOrientedGraphFlags = GX_SEQ_KIND_GRAPH | GX_GRAPH_FLAG_ORIENTED;

// Works for vertices and edges alike, because both keep their index in the low bits of flags.
int itemIndex(const void* item) {
    return ((const GxSetElem*)item)->flags & GX_SET_ELEM_IDX_MASK;
}

class GyCore_GraphScanTest : public GyCore_DynStructBaseTest {
  public:
    GyCore_GraphScanTest()
        : GyCore_DynStructBaseTest("ds-graphscan",
                                   "gxCreateGraph, gxGraphAddVtx, gxGraphAddEdge, gxNextGraphItem, "
                                   "gxCreateGraphScanner, gxReleaseGraphScanner") {
        // These replace the base defaults. A single entry is enough because only structs[0] is
        // used.
        iterations = 100;
        struct_count = 1;
    }
    // The base destructor does not know the scanner and the masks, so they are released here,
    // before it releases the storage that holds the graph.
    ~GyCore_GraphScanTest() override { release_scan_state(); }

    void run(int) override {
        // No reference structures are needed: the expected result is in the edge table or in the
        // graph's own counts.
        run_generations(false);
        release_scan_state();
    }

  protected:
    int create_random_graph(int _struct_idx);
    int scan_fixed_graph();
    int scan_random_graph(GxGraph* graph);
    int run_generation() override;
    // Makes *mask a zeroed one-row byte mask of at least width bytes.
    void prepare_mask(GxMat** mask, int width);
    void release_scan_state() {
        if (scanner) gxReleaseGraphScanner(&scanner);
        gxReleaseMat(&vtx_mask);
        gxReleaseMat(&edge_mask);
    }

    GxGraphScanner* scanner = nullptr;
    GxMat* vtx_mask = nullptr;
    GxMat* edge_mask = nullptr;
};

// Builds a graph of random size and orientation in the current storage and leaves it in structs.
// The graph belongs to the storage and is not freed on its own.
int GyCore_GraphScanTest::create_random_graph(int _struct_idx) {
    static const char* const method = "GyCore_GraphScanTest::create_random_graph";
    struct_idx = _struct_idx;
    int oriented = word() & 1;
    int nv = (int)(word() % (unsigned)max_struct_size);
    // With nv = 0 the modulus is 1, so ne is 0 and the edge loop, which divides by nv, does not
    // run. Otherwise there are up to 20 * nv - 1 attempts.
    int ne = (int)(word() % (unsigned)std::max(20 * nv, 1));
    GxGraph* graph =
        gxCreateGraph(oriented ? kOrientedGraphFlags : GX_SEQ_KIND_GRAPH, (int)sizeof(GxGraph),
                      (int)sizeof(GxGraphVtx), (int)sizeof(GxGraphEdge), storage);
    GXDS_CHECK(method);
    structs[struct_idx] = graph;
    for (int i = 0; i < nv; i++) {
        gxGraphAddVtx(graph, nullptr, nullptr);
        GXDS_CHECK(method);
    }
    for (int i = 0; i < ne; i++) {
        int a = (int)(word() % (unsigned)nv);
        int b = (int)(word() % (unsigned)nv);
        // Skipping self-loops makes ne only an upper bound, so the scan compares against the
        // graph's active_count and not against ne.
        if (a == b) continue;
        gxGraphAddEdge(graph, a, b, nullptr, nullptr);
        GXDS_CHECK(method);
    }
    return 0;
}

int GyCore_GraphScanTest::scan_fixed_graph() {
    static const char* const method = "GyCore_GraphScanTest::run";
    int vtx_count = 0, edge_count = 0;
    // Derives the expected numbers from the table, here 8 vertices and 13 edges, so a new row
    // needs no other change.
    for (const FixedEdge* e = fixed_edges; e->from >= 0; e++) {
        vtx_count = std::max({vtx_count, e->from + 1, e->to + 1});
        edge_count++;
    }
    GxGraph* graph = gxCreateGraph(kOrientedGraphFlags, (int)sizeof(GxGraph),
                                   (int)sizeof(GxGraphVtx), (int)sizeof(GxGraphEdge), storage);
    GXDS_CHECK(method);
    // The edges name vertices by index, so the vertices must exist before the first edge is added.
    for (int i = 0; i < vtx_count; i++) {
        gxGraphAddVtx(graph, nullptr, nullptr);
        GXDS_CHECK(method);
    }
    for (const FixedEdge* e = fixed_edges; e->from >= 0; e++) {
        GxGraphEdge* edge = nullptr;
        gxGraphAddEdge(graph, e->from, e->to, nullptr, &edge);
        GXDS_CHECK(method);
        // Character codes are small integers that a float holds exactly, so the comparisons with
        // == below are reliable.
        edge->weight = (float)e->kind;
    }
    scanner = gxCreateGraphScanner(graph, nullptr, GX_GRAPH_ALL_ITEMS);
    GXDS_CHECK(method);
    for (;;) {
        int code = gxNextGraphItem(scanner);
        GXDS_CHECK(method);
        const char* name = nullptr;
        int values = 0;
        switch (code) {
        case GX_GRAPH_VERTEX:
            // The counters run down as items are reported and must end at 0. A missed item leaves
            // a positive rest, a surplus one goes negative.
            vtx_count--;
            name = "Vertex";
            values = 1;
            break;
        case GX_GRAPH_TREE_EDGE:
        case GX_GRAPH_BACK_EDGE:
        case GX_GRAPH_FORWARD_EDGE:
        case GX_GRAPH_CROSS_EDGE: {
            // Both ends of an edge are logged, hence two values. The edge is counted before its
            // kind is compared.
            edge_count--;
            values = 2;
            float weight = scanner->edge->weight;
            if (code == GX_GRAPH_TREE_EDGE) {
                name = "Tree Edge";
                GXDS_EXPECT(weight == (float)'t', "scanner->edge->weight == (float)'t'",
                            "Invalid edge type", method);
            } else if (code == GX_GRAPH_BACK_EDGE) {
                name = "Back Edge";
                GXDS_EXPECT(weight == (float)'b', "scanner->edge->weight == (float)'b'",
                            "Invalid edge type", method);
            } else if (code == GX_GRAPH_FORWARD_EDGE) {
                name = "Forward Edge";
                GXDS_EXPECT(weight == (float)'f', "scanner->edge->weight == (float)'f'",
                            "Invalid edge type", method);
            } else {
                name = "Cross Edge";
                GXDS_EXPECT(weight == (float)'c', "scanner->edge->weight == (float)'c'",
                            "Invalid edge type", method);
            }
            break;
        }
        case GX_GRAPH_NEW_TREE:
            name = "New search tree";
            break;
        case GX_GRAPH_BACKTRACKING:
            name = "Backtracking";
            values = 1;
            break;
        case GX_GRAPH_OVER:
            name = "End of procedure";
            break;
        default:
            // Returns before the log call, which would otherwise get a null name.
            GXDS_EXPECT(false, "0", "Invalid code appeared during graph scan", method);
        }
        ts->write_message(GxTS::STREAM_TEST_LOG, "%s", name);
        if (values == 1) ts->write_message(GxTS::STREAM_TEST_LOG, ": %d", itemIndex(scanner->vtx));
        if (values == 2)
            ts->write_message(GxTS::STREAM_TEST_LOG, ": (%d,%d)", itemIndex(scanner->vtx),
                              itemIndex(scanner->dst));
        ts->write_message(GxTS::STREAM_TEST_LOG, "\n");
        if (code == GX_GRAPH_OVER) {
            GXDS_EXPECT(vtx_count == 0 && edge_count == 0, "vtx_count == 0 && edge_count == 0",
                        "Not every vertex/edge has been visited", method);
            step_progress();
            // The random scans store their own scanner in the same member, so this one has to be
            // released first.
            gxReleaseGraphScanner(&scanner);
            return 0;
        }
    }
}

void GyCore_GraphScanTest::prepare_mask(GxMat** mask, int width) {
    // A zero-sized mask is not an array: keep at least one byte.
    width = std::max(width, 1);
    // Reallocates only when the mask is too narrow. A wider one from an earlier graph is kept,
    // which is harmless because its surplus bytes are zero and add nothing to the norm.
    if (!*mask || (*mask)->cols < width) {
        gxReleaseMat(mask);
        *mask = gxCreateMat(1, width, GX_8UC1);
    }
    gxSetZero(*mask);
}

int GyCore_GraphScanTest::scan_random_graph(GxGraph* graph) {
    static const char* const method = "GyCore_GraphScanTest::run";
    unsigned w = word();
    // In about half of the scans the start stays null; otherwise a random vertex is used. An empty
    // graph always gets null, which also avoids a modulus of zero.
    GxGraphVtx* start = nullptr;
    if (!(w & 1) && graph->active_count > 0)
        start = gxGetGraphVtx(graph, (int)(word() % (unsigned)graph->active_count));
    scanner = gxCreateGraphScanner(graph, start, GX_GRAPH_ALL_ITEMS);
    GXDS_CHECK(method);
    // Masks are indexed by item index. Nothing is removed from these graphs, so active_count is
    // enough as their width.
    prepare_mask(&vtx_mask, graph->active_count);
    prepare_mask(&edge_mask, graph->edges->active_count);
    GXDS_CHECK(method);
    for (;;) {
        int code = gxNextGraphItem(scanner);
        GXDS_CHECK(method);
        if (code == GX_GRAPH_OVER) break;
        // Codes for a new tree or for backtracking match neither test and leave the masks alone.
        if (code & GX_GRAPH_ANY_EDGE) {
            int edge_idx = itemIndex(scanner->edge);
            // The index test comes first so that the mask is not read past its last entry.
            GXDS_EXPECT(edge_idx < graph->edges->active_count && edge_mask->data.ptr[edge_idx] == 0,
                        "edge_idx < graph->edges->active_count && edge_mask->data.ptr[edge_idx] "
                        "== 0",
                        "The edge is not found or visited for the second time", method);
            edge_mask->data.ptr[edge_idx] = 1;
        } else if (code & GX_GRAPH_VERTEX) {
            int vtx_idx = itemIndex(scanner->vtx);
            GXDS_EXPECT(vtx_idx < graph->active_count && vtx_mask->data.ptr[vtx_idx] == 0,
                        "vtx_idx < graph->active_count && vtx_mask->data.ptr[vtx_idx] == 0",
                        "The vtx is not found or visited for the second time", method);
            vtx_mask->data.ptr[vtx_idx] = 1;
        }
    }
    gxReleaseGraphScanner(&scanner);
    GXDS_CHECK(method);
    // The masks hold only 0 and 1, so the L1 norm is the number of marked items. As repeats were
    // rejected above, equal counts mean that nothing was left out.
    GXDS_EXPECT(gxNorm(vtx_mask, nullptr, GX_L1) == graph->active_count &&
                    gxNorm(edge_mask, nullptr, GX_L1) == graph->edges->active_count,
                "gxNorm(vtx_mask,0,GX_L1) == graph->active_count && "
                "gxNorm(edge_mask,0,GX_L1) == graph->edges->active_count",
                "Some vertices or edges have not been visited", method);
    step_progress();
    return 0;
}

int GyCore_GraphScanTest::run_generation() {
    static const char* const method = "GyCore_GraphScanTest::run";
    storage = create_storage();
    if (gen == 0 && scan_fixed_graph() < 0) return -1;
    for (iter = 0; iter < iterations; iter++) {
        if (create_random_graph(0) < 0) return -1;
        GxGraph* graph = (GxGraph*)structs[0];
        // The second scan of the same graph would reveal marks that the first one left in its
        // items.
        for (int k = 0; k < 2; k++)
            if (scan_random_graph(graph) < 0) return -1;
        // Drops the graph, so structs[0] is stale until the next create_random_graph. The scanner
        // has already been released by then.
        gxClearMemStorage(storage);
        GXDS_CHECK(method);
    }
    // The next generation creates a storage with a new random block size. After a failure the
    // storage is left for clear.
    gxReleaseMemStorage(&storage);
    return 0;
}

} // namespace

BASEPROBE_TEST(dsGraphScanTest, GyCore_GraphScanTest)
