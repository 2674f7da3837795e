// Graphs (edges, degrees, vertex removal, oriented and not) and the depth-first scanner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gycore/graph.h"

namespace {

// Each test gets its own storage. Graphs are created in it and not released one by one, so graph,
// vertex and edge pointers must not be used after the fixture is gone.
struct GraphFixture : ::testing::Test {
    GxMemStorage* storage = gxCreateMemStorage(512);
    ~GraphFixture() override { gxReleaseMemStorage(&storage); }
    // Vertices are added in order, so a new graph has the indices 0 to vertices - 1 that the tests
    // use as names. edge_size may exceed GxGraphEdge to make room for user data behind it.
    GxGraph* makeGraph(bool oriented, int vertices, int edge_size = (int)sizeof(GxGraphEdge)) {
        int flags = GX_SEQ_KIND_GRAPH | (oriented ? GX_GRAPH_FLAG_ORIENTED : 0);
        GxGraph* graph =
            gxCreateGraph(flags, (int)sizeof(GxGraph), (int)sizeof(GxGraphVtx), edge_size, storage);
        for (int i = 0; i < vertices; i++) gxGraphAddVtx(graph);
        return graph;
    }
};

TEST_F(GraphFixture, UndirectedEdgeIsFoundBothWays) {
    GxGraph* graph = makeGraph(false, 6);
    EXPECT_EQ(gxGraphAddEdge(graph, 2, 5), 1);
    EXPECT_EQ(gxGraphVtxDegree(graph, 2), 1);
    EXPECT_EQ(gxGraphVtxDegree(graph, 5), 1);
    GxGraphEdge* edge = gxFindGraphEdge(graph, 2, 5);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(gxFindGraphEdge(graph, 5, 2), edge);
    GxGraphEdge* present = nullptr;
    // Adding the same pair again, even reversed, returns 0 and hands back the edge already there.
    EXPECT_EQ(gxGraphAddEdge(graph, 5, 2, nullptr, &present), 0);
    EXPECT_EQ(present, edge);
    EXPECT_EQ(graph->edges->active_count, 1);
}

TEST_F(GraphFixture, DirectedEdgesHaveADirection) {
    GxGraph* graph = makeGraph(true, 6);
    GxGraphEdge* forward = nullptr;
    EXPECT_EQ(gxGraphAddEdge(graph, 2, 5, nullptr, &forward), 1);
    EXPECT_EQ(gxFindGraphEdge(graph, 5, 2), nullptr);
    EXPECT_EQ(gxFindGraphEdge(graph, 2, 5), forward);
    EXPECT_EQ(gxGraphVtxDegree(graph, 2), 1);
    EXPECT_EQ(gxGraphVtxDegree(graph, 5), 1);
    GxGraphEdge* backward = nullptr;
    EXPECT_EQ(gxGraphAddEdge(graph, 5, 2, nullptr, &backward), 1);
    EXPECT_NE(backward, forward);
    // The degree counts both directions: 2->5 comes in and 5->2 goes out, which makes 2 for vertex
    // 5.
    EXPECT_EQ(gxGraphVtxDegree(graph, 5), 2);
    gxGraphRemoveEdge(graph, 2, 5);
    EXPECT_EQ(gxFindGraphEdge(graph, 2, 5), nullptr);
    EXPECT_EQ(gxFindGraphEdge(graph, 5, 2), backward);
}

TEST_F(GraphFixture, EdgeDataAndWeightAreCopied) {
    // head has to be the first member, because the graph functions deal in GxGraphEdge pointers
    // and the test casts the result back to Edge. The payload is copied only because the graph is
    // created with sizeof(Edge).
    struct Edge {
        GxGraphEdge head;
        double payload;
    } edge = {};
    edge.head.weight = 7.5f;
    edge.payload = 3.25;
    GxGraph* graph = makeGraph(false, 2, (int)sizeof(Edge));
    GxGraphEdge* added = nullptr;
    gxGraphAddEdge(graph, 0, 1, &edge.head, &added);
    EXPECT_EQ(added->weight, 7.5f);
    EXPECT_EQ(((Edge*)added)->payload, 3.25);
    // The edge exists already, so this call without edge data must not reset its weight to the
    // default of 1.
    gxGraphAddEdge(graph, 0, 1);
    EXPECT_EQ(added->weight, 7.5f);
    GxGraph* plain = makeGraph(false, 2);
    gxGraphAddEdge(plain, 0, 1, nullptr, &added);
    EXPECT_EQ(added->weight, 1.f);
}

TEST_F(GraphFixture, RemovingAVertexRemovesItsEdgesInBothDirections) {
    GxGraph* graph = makeGraph(true, 5);
    for (int v : {0, 2, 4}) gxGraphAddEdge(graph, 1, v);
    gxGraphAddEdge(graph, 3, 1);
    gxGraphAddEdge(graph, 0, 4);
    EXPECT_EQ(gxGraphVtxDegree(graph, 1), 4);
    // Three edges out and one in make 4, which is also the returned count; only 0->4 is left.
    EXPECT_EQ(gxGraphRemoveVtx(graph, 1), 4);
    EXPECT_EQ(graph->edges->active_count, 1);
    EXPECT_EQ(gxGetGraphVtx(graph, 1), nullptr);
    EXPECT_EQ(gxFindGraphEdge(graph, 3, 1), nullptr);
    EXPECT_NE(gxFindGraphEdge(graph, 0, 4), nullptr);
    EXPECT_EQ(gxGraphVtxDegree(graph, 0), 1);
    EXPECT_EQ(gxGraphVtxDegree(graph, 3), 0);
    EXPECT_EQ(gxGraphAddVtx(graph), 1); // the freed index is taken again
}

TEST_F(GraphFixture, BadEdgesRaise) {
    GxGraph* graph = makeGraph(false, 3);
    // A self-loop, an index that was never added and a removed vertex all raise when adding an
    // edge, whereas looking up an edge to the removed vertex just returns null.
    EXPECT_THROW(gxGraphAddEdge(graph, 1, 1), gx::Exception);
    EXPECT_THROW(gxGraphAddEdge(graph, 0, 9), gx::Exception);
    gxGraphRemoveVtx(graph, 2);
    EXPECT_THROW(gxGraphAddEdge(graph, 0, 2), gx::Exception);
    EXPECT_EQ(gxFindGraphEdge(graph, 0, 2), nullptr);
    EXPECT_THROW(gxCreateGraph(GX_SEQ_KIND_GRAPH, (int)sizeof(GxGraph), 8, 40, storage),
                 gx::Exception);
}

// Events of a whole scan as "code:vtx>dst" items.
std::string scanLog(GxGraph* graph, GxGraphVtx* start, int mask) {
    GxGraphScanner* scanner = gxCreateGraphScanner(graph, start, mask);
    std::string log;
    for (int code; (code = gxNextGraphItem(scanner)) != GX_GRAPH_OVER;) {
        log += std::to_string(code) + ":";
        // While a scan runs, flags can hold visit marks besides the index, so the mask is needed
        // to print the index alone.
        if (scanner->vtx) log += std::to_string(scanner->vtx->flags & GX_SET_ELEM_IDX_MASK);
        if (scanner->dst) log += ">" + std::to_string(scanner->dst->flags & GX_SET_ELEM_IDX_MASK);
        log += " ";
    }
    gxReleaseGraphScanner(&scanner);
    EXPECT_EQ(scanner, nullptr);
    return log;
}

TEST_F(GraphFixture, ScannerClassifiesEdgesDepthFirst) {
    GxGraph* graph = makeGraph(true, 5);
    // 0 -> 2 first, so the newer 0 -> 1 is followed first and 0 -> 2 becomes a forward edge.
    for (auto e : {std::make_pair(0, 2), {0, 1}, {1, 2}, {2, 0}, {3, 2}})
        gxGraphAddEdge(graph, e.first, e.second);
    // Codes: 32 new tree, 1 vertex, 2 tree edge, 4 back edge, 64 backtracking, 8 forward edge, 16
    // cross edge. From 0 the scan goes down to 1 and 2, where 2->0 meets a vertex still open (4).
    // It backs out over 1->2 and 0->1, then finds 0->2 leading to a finished vertex below 0 (8).
    // Vertex 3 starts a new tree, and its edge to 2 enters a finished one (16).
    EXPECT_EQ(scanLog(graph, nullptr, GX_GRAPH_ALL_ITEMS),
              "32:0 1:0 2:0>1 1:1 2:1>2 1:2 4:2>0 64:1>2 64:0>1 8:0>2 "
              "32:3 1:3 16:3>2 32:4 1:4 ");
    // Only the asked events; the marks are gone after each scan.
    EXPECT_EQ(scanLog(graph, gxGetGraphVtx(graph, 2), GX_GRAPH_TREE_EDGE | GX_GRAPH_NEW_TREE),
              "32:2 2:2>0 2:0>1 32:3 32:4 ");
    for (int i = 0; i < 5; i++) EXPECT_EQ(gxGetGraphVtx(graph, i)->flags, i);
}

TEST_F(GraphFixture, UndirectedScanReportsEveryEdgeOnce) {
    GxGraph* graph = makeGraph(false, 4);
    for (auto e : {std::make_pair(0, 1), {1, 2}, {2, 0}, {2, 3}})
        gxGraphAddEdge(graph, e.first, e.second);
    // Edges appear in the direction walked, not as added: (2, 0) is followed as 0>2 and (0, 1)
    // closes the cycle as 1>0. Three tree edges and one back edge account for the four edges.
    EXPECT_EQ(scanLog(graph, nullptr, GX_GRAPH_VERTEX | GX_GRAPH_ANY_EDGE),
              "1:0 2:0>2 1:2 2:2>3 1:3 2:2>1 1:1 4:1>0 ");
    GxGraph* empty = makeGraph(false, 0);
    EXPECT_EQ(scanLog(empty, nullptr, GX_GRAPH_ALL_ITEMS), "");
}

} // namespace
