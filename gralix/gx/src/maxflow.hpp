// Minimum s-t cut of a graph with terminal weights: augmenting paths found by growing a
// search tree from each terminal and reusing both trees after every augmentation, which is
// fast on the grid graphs of image labelling.
#pragma once

#include <algorithm>
#include <deque>
#include <limits>
#include <vector>

#include "gycore/error.h"

namespace gx {
namespace detail {

template <typename Cap> class MaxFlowGraph {
  public:
    explicit MaxFlowGraph(int nodeHint = 0, int edgeHint = 0) {
        nodes_.reserve((size_t)std::max(nodeHint, 0));
        arcs_.reserve(2 * (size_t)std::max(edgeHint, 0));
    }

    int addNode() {
        nodes_.push_back(Node());
        return (int)nodes_.size() - 1;
    }

    int nodeCount() const { return (int)nodes_.size(); }

    // Adds capacities from the source to the node and from the node to the sink; the part
    // both share is flow that any cut must pay, so only the difference is kept.
    void addTerminalWeights(int node, Cap toSource, Cap toSink) {
        checkNode(node);
        Node& n = nodes_[(size_t)node];
        if (n.trCap > 0)
            toSource += n.trCap;
        else
            toSink -= n.trCap;
        flow_ += std::min(toSource, toSink);
        n.trCap = toSource - toSink;
    }

    // Adds the arc i -> j of capacity cap and the arc j -> i of capacity revCap.
    void addEdge(int i, int j, Cap cap, Cap revCap) {
        checkNode(i);
        checkNode(j);
        if (i == j || cap < 0 || revCap < 0)
            GX_Error(GX_ERR_BAD_ARG,
                     "an edge joins two different nodes with non-negative capacities");
        int a = (int)arcs_.size();
        arcs_.push_back(Arc{j, nodes_[(size_t)i].first, cap});
        arcs_.push_back(Arc{i, nodes_[(size_t)j].first, revCap});
        nodes_[(size_t)i].first = a;
        nodes_[(size_t)j].first = a + 1;
    }

    Cap maxFlow() {
        initTrees();
        int current = kNone;
        for (;;) {
            int i = current;
            if (i != kNone && nodes_[(size_t)i].parent == kNone) i = kNone;
            if (i == kNone && (i = nextActive()) == kNone) break;
            int bridge = grow(i);
            time_++;
            if (bridge == kNone) {
                current = kNone;
                continue;
            }
            current = i;
            augment(bridge);
            adoptOrphans();
        }
        return flow_;
    }

    // After maxFlow: whether the node lies on the source side of the minimum cut. Nodes that
    // neither tree reached count as the sink side.
    bool inSourceSegment(int node) const {
        checkNode(node);
        const Node& n = nodes_[(size_t)node];
        return n.parent != kNone && !n.isSink;
    }

  private:
    static constexpr int kNone = -1;
    static constexpr int kTerminal = -2;
    static constexpr int kOrphan = -3;
    static constexpr int kInfinite = std::numeric_limits<int>::max();

    struct Node {
        int first = kNone;  // first outgoing arc
        int parent = kNone; // arc towards the parent, or a marker above
        int stamp = 0;      // time of the last distance check
        int dist = 0;       // distance to the terminal when stamp is current
        bool isSink = false;
        bool queued = false;
        Cap trCap = 0; // > 0: residual from the source, < 0: residual to the sink
    };
    struct Arc {
        int head;
        int next;
        Cap rCap;
    };

    void checkNode(int node) const {
        if (node < 0 || node >= (int)nodes_.size())
            GX_Error(GX_ERR_OUT_OF_RANGE, "graph node index out of range");
    }
    static int sister(int a) { return a ^ 1; }
    Node& headOf(int a) { return nodes_[(size_t)arcs_[(size_t)a].head]; }

    void activate(int i) {
        if (!nodes_[(size_t)i].queued) {
            nodes_[(size_t)i].queued = true;
            active_.push_back(i);
        }
    }
    int nextActive() {
        while (!active_.empty()) {
            int i = active_.front();
            active_.pop_front();
            nodes_[(size_t)i].queued = false;
            if (nodes_[(size_t)i].parent != kNone) return i;
        }
        return kNone;
    }

    void initTrees() {
        active_.clear();
        orphans_.clear();
        time_ = 0;
        for (size_t i = 0; i < nodes_.size(); i++) {
            Node& n = nodes_[i];
            n.queued = false;
            n.stamp = 0;
            if (n.trCap != 0) {
                n.isSink = n.trCap < 0;
                n.parent = kTerminal;
                n.dist = 1;
                activate((int)i);
            } else {
                n.parent = kNone;
            }
        }
    }

    // Grows the tree of node i by one layer. Returns the arc from the source tree into the
    // sink tree when the trees meet, else kNone.
    int grow(int i) {
        Node& n = nodes_[(size_t)i];
        for (int a = n.first; a != kNone; a = arcs_[(size_t)a].next) {
            // residual in the direction the tree of i grows
            Cap r = n.isSink ? arcs_[(size_t)sister(a)].rCap : arcs_[(size_t)a].rCap;
            if (r == 0) continue;
            Node& j = headOf(a);
            if (j.parent == kNone) {
                j.isSink = n.isSink;
                j.parent = sister(a);
                j.stamp = n.stamp;
                j.dist = n.dist + 1;
                activate(arcs_[(size_t)a].head);
            } else if (j.isSink != n.isSink) {
                return n.isSink ? sister(a) : a;
            } else if (j.stamp <= n.stamp && j.dist > n.dist) {
                // a shorter path to the terminal: re-hang j below i
                j.parent = sister(a);
                j.stamp = n.stamp;
                j.dist = n.dist + 1;
            }
        }
        return kNone;
    }

    void makeOrphan(int i, bool front) {
        nodes_[(size_t)i].parent = kOrphan;
        if (front)
            orphans_.push_front(i);
        else
            orphans_.push_back(i);
    }

    // Pushes the bottleneck flow along source tree -> bridge -> sink tree.
    void augment(int bridge) {
        Cap bottleneck = arcs_[(size_t)bridge].rCap;
        int tail = arcs_[(size_t)sister(bridge)].head, headNode = arcs_[(size_t)bridge].head;
        for (int i = tail;;) {
            int p = nodes_[(size_t)i].parent;
            if (p == kTerminal) {
                bottleneck = std::min(bottleneck, nodes_[(size_t)i].trCap);
                break;
            }
            bottleneck = std::min(bottleneck, arcs_[(size_t)sister(p)].rCap);
            i = arcs_[(size_t)p].head;
        }
        for (int i = headNode;;) {
            int p = nodes_[(size_t)i].parent;
            if (p == kTerminal) {
                bottleneck = std::min(bottleneck, -nodes_[(size_t)i].trCap);
                break;
            }
            bottleneck = std::min(bottleneck, arcs_[(size_t)p].rCap);
            i = arcs_[(size_t)p].head;
        }

        arcs_[(size_t)sister(bridge)].rCap += bottleneck;
        arcs_[(size_t)bridge].rCap -= bottleneck;
        for (int i = tail;;) {
            int p = nodes_[(size_t)i].parent;
            if (p == kTerminal) {
                nodes_[(size_t)i].trCap -= bottleneck;
                if (nodes_[(size_t)i].trCap == 0) makeOrphan(i, true);
                break;
            }
            arcs_[(size_t)p].rCap += bottleneck;
            arcs_[(size_t)sister(p)].rCap -= bottleneck;
            int next = arcs_[(size_t)p].head;
            if (arcs_[(size_t)sister(p)].rCap == 0) makeOrphan(i, true);
            i = next;
        }
        for (int i = headNode;;) {
            int p = nodes_[(size_t)i].parent;
            if (p == kTerminal) {
                nodes_[(size_t)i].trCap += bottleneck;
                if (nodes_[(size_t)i].trCap == 0) makeOrphan(i, true);
                break;
            }
            arcs_[(size_t)sister(p)].rCap += bottleneck;
            arcs_[(size_t)p].rCap -= bottleneck;
            int next = arcs_[(size_t)p].head;
            if (arcs_[(size_t)p].rCap == 0) makeOrphan(i, true);
            i = next;
        }
        flow_ += bottleneck;
    }

    // Distance from node j to its terminal through valid parents, or kInfinite when the
    // path ends in an orphan. Stamps the nodes on a valid path with their distances.
    int originDistance(int j) {
        int d = 0;
        int k = j;
        for (;;) {
            Node& n = nodes_[(size_t)k];
            if (n.stamp == time_) {
                d += n.dist;
                break;
            }
            int a = n.parent;
            d++;
            if (a == kTerminal) {
                n.stamp = time_;
                n.dist = 1;
                break;
            }
            if (a == kOrphan) return kInfinite;
            k = arcs_[(size_t)a].head;
        }
        int dist = d;
        for (k = j; nodes_[(size_t)k].stamp != time_;
             k = arcs_[(size_t)nodes_[(size_t)k].parent].head) {
            nodes_[(size_t)k].stamp = time_;
            nodes_[(size_t)k].dist = dist--;
        }
        return d;
    }

    // Finds orphan i a new parent in its own tree, or frees it and orphans its children.
    void adopt(int i) {
        bool sink = nodes_[(size_t)i].isSink;
        int best = kNone, bestDist = kInfinite;
        for (int a = nodes_[(size_t)i].first; a != kNone; a = arcs_[(size_t)a].next) {
            // residual from the candidate parent towards i
            Cap r = sink ? arcs_[(size_t)a].rCap : arcs_[(size_t)sister(a)].rCap;
            const Node& j = headOf(a);
            if (r == 0 || j.isSink != sink || j.parent == kNone) continue;
            int d = originDistance(arcs_[(size_t)a].head);
            if (d < bestDist) {
                best = a;
                bestDist = d;
            }
        }
        Node& n = nodes_[(size_t)i];
        if (best != kNone) {
            n.parent = best;
            n.stamp = time_;
            n.dist = bestDist + 1;
            return;
        }
        for (int a = n.first; a != kNone; a = arcs_[(size_t)a].next) {
            int jn = arcs_[(size_t)a].head;
            Node& j = nodes_[(size_t)jn];
            if (j.isSink != sink || j.parent == kNone) continue;
            Cap r = sink ? arcs_[(size_t)a].rCap : arcs_[(size_t)sister(a)].rCap;
            if (r != 0) activate(jn);
            int p = j.parent;
            if (p != kTerminal && p != kOrphan && arcs_[(size_t)p].head == i) makeOrphan(jn, false);
        }
        n.parent = kNone;
    }

    void adoptOrphans() {
        while (!orphans_.empty()) {
            int i = orphans_.front();
            orphans_.pop_front();
            adopt(i);
        }
    }

    std::vector<Node> nodes_;
    std::vector<Arc> arcs_;
    std::deque<int> active_;
    std::deque<int> orphans_;
    Cap flow_ = 0;
    int time_ = 0;
};

} // namespace detail
} // namespace gx
