// Minimum cut: the flow equals a breadth-first augmenting-path reference on random graphs,
// and the reported segments form a cut of exactly that capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <string>
#include <vector>

#include "../src/maxflow.hpp"
#include "gycore/error.h"
#include "gycore/rng.h"

namespace {

// Dense capacities; node n is the source, n + 1 the sink.
struct DenseGraph {
    int n;
    std::vector<std::vector<long long>> cap;
    // Two extra rows and columns hold the source and the sink. All capacities start at zero.
    explicit DenseGraph(int nodes) : n(nodes), cap(nodes + 2, std::vector<long long>(nodes + 2)) {}
};

// Repeatedly finds a shortest path with spare capacity and fills it. The graph is taken by value
// because the search uses up the capacities, while the caller still needs the original ones to
// measure the cut.
long long referenceFlow(DenseGraph g) {
    int s = g.n, t = g.n + 1, total = g.n + 2;
    long long flow = 0;
    for (;;) {
        // prev also marks visited nodes. The source is its own predecessor, so the search does not
        // enter it again.
        std::vector<int> prev(total, -1);
        prev[s] = s;
        std::queue<int> q;
        q.push(s);
        while (!q.empty() && prev[t] < 0) {
            int u = q.front();
            q.pop();
            for (int v = 0; v < total; v++)
                if (prev[v] < 0 && g.cap[u][v] > 0) {
                    prev[v] = u;
                    q.push(v);
                }
        }
        // The sink can no longer be reached, so the flow is maximal.
        if (prev[t] < 0) return flow;
        // The path is walked backwards from the sink to find its narrowest edge; -1 means no edge
        // seen yet. Capacities 5, 3 and 4 give b = 3.
        long long b = -1;
        for (int v = t; v != s; v = prev[v])
            b = b < 0 ? g.cap[prev[v]][v] : std::min(b, g.cap[prev[v]][v]);
        for (int v = t; v != s; v = prev[v]) {
            g.cap[prev[v]][v] -= b;
            // The reverse edge gains what the forward edge loses, so a later path can undo a bad
            // choice.
            g.cap[v][prev[v]] += b;
        }
        flow += b;
    }
}

// For a grid, nodes is the side length, and edges goes to the graph's constructor without deciding
// how many are added.
struct Case {
    int nodes;
    int edges;
    int maxCap;
    bool grid; // 4-connected grid of nodes x nodes instead of random edges
};

class MaxFlowRandom : public ::testing::TestWithParam<Case> {};

TEST_P(MaxFlowRandom, MatchesReferenceAndCut) {
    const Case c = GetParam();
    gx::RNG rng(0x5eed + (uint64)c.nodes * 31 + (uint64)c.edges);
    for (int trial = 0; trial < 20; trial++) {
        int n = c.grid ? c.nodes * c.nodes : c.nodes;
        DenseGraph ref(n);
        gx::detail::MaxFlowGraph<int> g(n, c.edges);
        for (int i = 0; i < n; i++) g.addNode();
        // Both 0 and maxCap can occur, so some edges carry nothing.
        auto capOf = [&]() { return (int)(rng.next() % (uint64)(c.maxCap + 1)); };
        for (int i = 0; i < n; i++) {
            int toSource = capOf(), toSink = capOf();
            // one split call and one whole call must add up the same way
            g.addTerminalWeights(i, toSource / 2, toSink / 2);
            // The remainder rather than a second half, so that odd weights add up: 5 is split into
            // 2 and 3.
            g.addTerminalWeights(i, toSource - toSource / 2, toSink - toSink / 2);
            ref.cap[n][i] += toSource;
            ref.cap[i][n + 1] += toSink;
        }
        // One edge has a capacity for each direction. The reference adds instead of assigning,
        // since random pairs may repeat and parallel edges sum up.
        auto edge = [&](int i, int j) {
            int a = capOf(), b = capOf();
            g.addEdge(i, j, a, b);
            ref.cap[i][j] += a;
            ref.cap[j][i] += b;
        };
        if (c.grid) {
            for (int y = 0; y < c.nodes; y++)
                for (int x = 0; x < c.nodes; x++) {
                    // Linking just the right and lower neighbours adds each adjacent pair once:
                    // 264 edges for the 12 x 12 grid, although its case passes 0 to the
                    // constructor.
                    if (x + 1 < c.nodes) edge(y * c.nodes + x, y * c.nodes + x + 1);
                    if (y + 1 < c.nodes) edge(y * c.nodes + x, (y + 1) * c.nodes + x);
                }
        } else {
            for (int e = 0; e < c.edges; e++) {
                int i = (int)(rng.next() % (uint64)n), j = (int)(rng.next() % (uint64)n);
                // Loops are skipped because addEdge rejects them.
                if (i != j) edge(i, j);
            }
        }
        long long expected = referenceFlow(ref);
        ASSERT_EQ(g.maxFlow(), expected) << "trial " << trial;

        // The capacity of the reported cut is the flow.
        std::vector<bool> src(n + 2);
        // The segments are read after maxFlow, which determines them. The sink's entry stays
        // false.
        for (int i = 0; i < n; i++) src[i] = g.inSourceSegment(i);
        src[n] = true;
        long long cut = 0;
        // Only edges leaving the source side count, at their original capacities. No cut can be
        // smaller than the flow, so equality shows that this one is minimal.
        for (int u = 0; u < n + 2; u++)
            for (int v = 0; v < n + 2; v++)
                if (src[u] && !src[v]) cut += ref.cap[u][v];
        ASSERT_EQ(cut, expected) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Graphs, MaxFlowRandom,
                         ::testing::Values(Case{1, 0, 5, false}, Case{6, 10, 3, false},
                                           Case{30, 120, 10, false}, Case{60, 600, 100, false},
                                           Case{12, 0, 20, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Test names may hold only letters, digits and underscores, for
                             // example Grid12x12_Cap20 or Nodes30_Edges120_Cap10.
                             const Case& c = info.param;
                             std::string n = std::to_string(c.nodes);
                             return (c.grid ? "Grid" + n + "x" + n
                                            : "Nodes" + n + "_Edges" + std::to_string(c.edges)) +
                                    "_Cap" + std::to_string(c.maxCap);
                         });

TEST(MaxFlow, FloatingCapacitiesAndIsolatedNodes) {
    // source -> 0 -> 1 -> sink with a narrow middle; node 2 has no capacity at all.
    gx::detail::MaxFlowGraph<double> g;
    for (int i = 0; i < 3; i++) g.addNode();
    g.addTerminalWeights(0, 2.5, 0);
    g.addTerminalWeights(1, 0, 4.0);
    // The backward capacity of 10 must not help: the flow is the smallest of 2.5, 0.75 and 4.
    g.addEdge(0, 1, 0.75, 10.0);
    EXPECT_DOUBLE_EQ(g.maxFlow(), 0.75);
    // The source edge of node 0 still has 1.75 to spare, so node 0 stays on the source side, while
    // the full middle edge cuts off node 1. Node 2 is reached by nothing and counts as sink side.
    EXPECT_TRUE(g.inSourceSegment(0));
    EXPECT_FALSE(g.inSourceSegment(1));
    EXPECT_FALSE(g.inSourceSegment(2));
}

TEST(MaxFlow, RejectsBadEdges) {
    gx::detail::MaxFlowGraph<int> g;
    g.addNode();
    g.addNode();
    EXPECT_THROW(g.addEdge(0, 2, 1, 1), gx::Exception);
    EXPECT_THROW(g.addEdge(1, 1, 1, 1), gx::Exception);
    EXPECT_THROW(g.addEdge(0, 1, -1, 1), gx::Exception);
    EXPECT_THROW(g.addTerminalWeights(-1, 1, 1), gx::Exception);
    EXPECT_THROW(g.inSourceSegment(5), gx::Exception);
}

} // namespace
