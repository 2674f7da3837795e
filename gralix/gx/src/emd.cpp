// The earth mover's distance as a transportation problem, solved by successive shortest
// augmenting paths on the residual network.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "gx/emd.h"
#include "gx/shape.h"
#include "gycore/array.h"

namespace {

// Each matrix row is one element: column 0 is its weight and the other dims columns are its
// feature vector, so a 5-column matrix gives dims 4. The struct only borrows the matrix, which
// must outlive it.
struct Signature {
    const GxMat* mat;
    int rows, dims;
    float weight(int i) const { return row(i)[0]; }
    const float* features(int i) const { return row(i) + 1; }
    const float* row(int i) const { return (const float*)(mat->data.ptr + (size_t)mat->step * i); }
};

Signature signatureOf(const GxArr* arr, const char* what) {
    if (!GX_IS_MAT(arr)) GX_Error_(GX_ERR_NULL_POINTER, ("%s must be a matrix", what));
    const GxMat* m = (const GxMat*)arr;
    if (GX_MAT_TYPE(m->type) != GX_32FC1)
        GX_Error_(GX_ERR_UNSUPPORTED_FORMAT, ("%s must be GX_32FC1", what));
    return Signature{m, m->rows, m->cols - 1};
}

// For L1 the differences add up, for L2 their squares do, with one root at the end, and any other
// type takes the largest. Differences of 3 and 4 give 7, 5 and 4. With dims 0 the result is 0.
double builtInDistance(int type, const float* a, const float* b, int dims) {
    double s = 0;
    for (int k = 0; k < dims; k++) {
        double d = std::fabs((double)a[k] - b[k]);
        s = type == GX_DIST_L1 ? s + d : type == GX_DIST_L2 ? s + d * d : std::max(s, d);
    }
    return type == GX_DIST_L2 ? std::sqrt(s) : s;
}

// Min-cost flow from the supplies to the demands of a complete bipartite network: a source
// feeds every supply, every demand drains into a sink, and augmenting paths of least cost
// (Bellman-Ford on the residual network) carry the flow until the smaller total is sent.
class Transport {
  public:
    Transport(const std::vector<double>& supply, const std::vector<double>& demand,
              const std::vector<double>& cost)
        : n((int)supply.size()), m((int)demand.size()) {
        const int source = n + m, sink = n + m + 1;
        // transportEdge computes positions from the order of these loops, so the source edges must
        // stay first and the transport edges row by row.
        for (int i = 0; i < n; i++) addEdge(source, i, supply[(size_t)i], 0);
        // Transport edges have no limit of their own; the source and sink edges bound the flow
        // through them.
        for (int i = 0; i < n; i++)
            for (int j = 0; j < m; j++) addEdge(i, n + j, DBL_MAX, cost[(size_t)i * m + j]);
        for (int j = 0; j < m; j++) addEdge(n + j, sink, demand[(size_t)j], 0);
        for (double s : supply) totalSupply += s;
        for (double d : demand) totalDemand += d;
    }

    // The total cost and the flow sent.
    std::pair<double, double> solve() {
        const int source = n + m, sink = n + m + 1, nodes = n + m + 2;
        // Capacities and remainders up to this fraction of the wanted flow count as zero, so
        // rounding residue cannot keep the loop running.
        const double want = std::min(totalSupply, totalDemand), tiny = want * 1e-12;
        double sent = 0, total = 0;
        while (want - sent > tiny) {
            std::vector<double> dist((size_t)nodes, DBL_MAX);
            std::vector<int> via((size_t)nodes, -1);
            dist[(size_t)source] = 0;
            // Reverse edges have negative cost, which Bellman-Ford accepts. A shortest path visits
            // no node twice, so this many rounds are enough, and a round without change ends the
            // search early.
            for (int round = 0; round < nodes; round++) {
                bool changed = false;
                for (size_t e = 0; e < edges.size(); e++) {
                    const Edge& ed = edges[e];
                    if (ed.cap <= tiny || dist[(size_t)ed.from] == DBL_MAX) continue;
                    double d = dist[(size_t)ed.from] + ed.cost;
                    // The relative margin keeps rounding noise from passing as an improvement.
                    // Without it, via could close into a cycle and the walks back from the sink
                    // would not end.
                    if (d < dist[(size_t)ed.to] - 1e-12 * (1 + std::fabs(d))) {
                        dist[(size_t)ed.to] = d, via[(size_t)ed.to] = (int)e, changed = true;
                    }
                }
                if (!changed) break;
            }
            if (via[(size_t)sink] < 0) break;
            // The path carries the least of the flow still wanted and the residual capacities
            // along it.
            double amount = want - sent;
            for (int v = sink; v != source; v = edges[(size_t)via[(size_t)v]].from)
                amount = std::min(amount, edges[(size_t)via[(size_t)v]].cap);
            if (amount <= tiny) break;
            for (int v = sink; v != source; v = edges[(size_t)via[(size_t)v]].from) {
                int e = via[(size_t)v];
                edges[(size_t)e].cap -= amount;
                // The partner edge gains what this one loses, so a later path can send flow back.
                // Doing so adds a negative cost to total, which refunds what the cancelled flow
                // had cost.
                edges[(size_t)(e ^ 1)].cap += amount;
                total += amount * edges[(size_t)e].cost;
            }
            sent += amount;
        }
        return {total, sent};
    }

    // Flow from supply i to demand j.
    double flowOf(int i, int j) const { return edges[(size_t)transportEdge(i, j) ^ 1].cap; }

  private:
    struct Edge {
        int from, to;
        double cap, cost;
    };
    void addEdge(int from, int to, double cap, double cost) {
        edges.push_back(Edge{from, to, cap, cost});
        // The reverse edge starts empty, so its capacity is the net flow sent forward, which
        // flowOf reads. Pushing both together puts the forward edge at an even index and makes e ^
        // 1 its partner.
        edges.push_back(Edge{to, from, 0, -cost});
    }
    // Edges are added in pairs: n source edges first, then the transport edges row by row.
    size_t transportEdge(int i, int j) const { return 2 * ((size_t)n + (size_t)i * m + j); }

    int n, m;
    // With n = 2 and m = 3, the edge from supply 1 to demand 2 is at 2 * (2 + 1 * 3 + 2) = 14 and
    // its partner at 15.
    std::vector<Edge> edges;
    double totalSupply = 0, totalDemand = 0;
};

} // namespace

// Checks the arguments, keeps the elements of positive weight, tries the cheap centroid bound,
// then fills a dense cost table for Transport and returns the mean cost per unit of flow.
float gxCalcEMD2(const GxArr* signature1, const GxArr* signature2, int distance_type,
                 GxDistanceFunction distance_func, const GxArr* cost_matrix, GxArr* flow,
                 float* lower_bound, void* userdata) {
    Signature s1 = signatureOf(signature1, "signature1"),
              s2 = signatureOf(signature2, "signature2");
    const bool user = distance_type == GX_DIST_USER;
    if (!user && distance_type != GX_DIST_L1 && distance_type != GX_DIST_L2 &&
        distance_type != GX_DIST_C)
        GX_Error(GX_ERR_BAD_ARG, "unknown distance type");
    if (user && !distance_func && !cost_matrix)
        GX_Error(GX_ERR_NULL_POINTER, "a user distance needs a function or a cost matrix");
    if (!user && (cost_matrix || distance_func))
        GX_Error(GX_ERR_BAD_ARG, "a cost matrix or function goes with GX_DIST_USER only");
    // A cost matrix replaces the features, so only without one must their counts agree.
    if (!cost_matrix && s1.dims != s2.dims)
        GX_Error(GX_ERR_UNMATCHED_SIZES, "the signatures have different feature counts");
    const GxMat* costs = nullptr;
    if (cost_matrix) {
        if (!GX_IS_MAT(cost_matrix) || GX_MAT_TYPE(((const GxMat*)cost_matrix)->type) != GX_32FC1)
            GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "the cost matrix must be GX_32FC1");
        costs = (const GxMat*)cost_matrix;
        if (costs->rows != s1.rows || costs->cols != s2.rows)
            GX_Error(GX_ERR_UNMATCHED_SIZES, "the cost matrix must be rows1 x rows2");
    }
    GxMat* flowMat = nullptr;
    if (flow) {
        if (!GX_IS_MAT(flow) || GX_MAT_TYPE(((GxMat*)flow)->type) != GX_32FC1 ||
            ((GxMat*)flow)->rows != s1.rows || ((GxMat*)flow)->cols != s2.rows)
            GX_Error(GX_ERR_UNMATCHED_SIZES, "the flow matrix must be rows1 x rows2 GX_32FC1");
        flowMat = (GxMat*)flow;
    }

    // Elements of positive weight take part.
    std::vector<int> rows1, rows2;
    // supply[a] belongs to original row rows1[a], and demand[b] to rows2[b]. The solver sees only
    // these compact indices; costs and flow are addressed through the row lists.
    std::vector<double> supply, demand;
    for (int i = 0; i < s1.rows; i++)
        if (s1.weight(i) > 0) rows1.push_back(i), supply.push_back(s1.weight(i));
    for (int j = 0; j < s2.rows; j++)
        if (s2.weight(j) > 0) rows2.push_back(j), demand.push_back(s2.weight(j));
    if (rows1.empty() || rows2.empty())
        GX_Error(GX_ERR_BAD_ARG, "a signature has no positive weight");

    double total1 = 0, total2 = 0;
    for (double w : supply) total1 += w;
    for (double w : demand) total2 += w;
    // With equal totals and a norm as distance, the distance between the weighted means cannot
    // exceed the result. Neither holds for unequal totals or a user distance, so those skip the
    // bound.
    if (lower_bound && !user && std::fabs(total1 - total2) <= 1e-6 * std::max(total1, total2)) {
        std::vector<float> c1((size_t)s1.dims, 0.f), c2((size_t)s1.dims, 0.f);
        // Weights 1 and 3 at features 0 and 4 give a mean of 0.25 * 0 + 0.75 * 4 = 3.
        for (size_t a = 0; a < rows1.size(); a++)
            for (int k = 0; k < s1.dims; k++)
                c1[(size_t)k] += (float)(supply[a] / total1) * s1.features(rows1[a])[k];
        for (size_t b = 0; b < rows2.size(); b++)
            for (int k = 0; k < s2.dims; k++)
                c2[(size_t)k] += (float)(demand[b] / total2) * s2.features(rows2[b])[k];
        float bound = (float)builtInDistance(distance_type, c1.data(), c2.data(), s1.dims);
        // The caller's value is the cut-off on entry. Reaching it returns the bound itself, before
        // the solver runs or flow is written.
        if (bound >= *lower_bound) return bound;
        *lower_bound = bound;
    }

    std::vector<double> cost(rows1.size() * rows2.size());
    for (size_t a = 0; a < rows1.size(); a++)
        for (size_t b = 0; b < rows2.size(); b++) {
            int i = rows1[a], j = rows2[b];
            // A cost matrix takes precedence when a function is given too.
            double c =
                costs  ? ((const float*)(costs->data.ptr + (size_t)costs->step * i))[j]
                : user ? distance_func(s1.features(i), s2.features(j), userdata)
                       : builtInDistance(distance_type, s1.features(i), s2.features(j), s1.dims);
            cost[a * rows2.size() + b] = c;
        }
    Transport transport(supply, demand, cost);
    std::pair<double, double> result = transport.solve();
    if (flowMat) {
        // Elements left out for their weight keep zero rows or columns.
        gxSetZero(flowMat);
        for (size_t a = 0; a < rows1.size(); a++)
            for (size_t b = 0; b < rows2.size(); b++)
                ((float*)(flowMat->data.ptr + (size_t)flowMat->step * rows1[a]))[rows2[b]] =
                    (float)transport.flowOf((int)a, (int)b);
    }
    // Moving 2 units at cost 3 and 1 unit at cost 0 gives 6 / 3 = 2.
    return result.second > 0 ? (float)(result.first / result.second) : 0.f;
}
