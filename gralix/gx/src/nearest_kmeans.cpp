// The hierarchical k-means tree: nodes cluster their points into branching children until
// fewer than branching points remain; searches descend to the nearest centre and come back
// to the other clusters in the order of their centre distance less cb_index times their
// spread.
#include "nearest_index.hpp"

namespace gx {
namespace nn {
namespace {

using namespace flann;

// Answers nearest-neighbour queries over float rows by splitting them recursively into k-means
// clusters. A tree comes from build, which has addNode make the root and then each cluster below
// it, or from read, which restores what write put out. Nodes live in one vector and name their
// children by index, with the root at 0 and each child after its parent. A search runs explore
// from the root and then from queued clusters until keepSearching refuses. Leaves hold row numbers
// into pts, not coordinates, so a stored index needs the same rows again.
class KMeansIndex : public IndexImpl {
  public:
    KMeansIndex(const Rows<float>& pts, float cbIndex) : pts(pts), cbIndex(cbIndex) {}

    static std::unique_ptr<KMeansIndex> build(const Rows<float>& pts, int branching, int iterations,
                                              int centersInit, float cbIndex) {
        // With one branch the only cluster would hold the same points as its parent, and addNode
        // would recurse without end.
        if (branching < 2) GX_Error(GX_ERR_BAD_ARG, "branching must be at least 2");
        if (centersInit < FLANN_CENTERS_RANDOM || centersInit > FLANN_CENTERS_KMEANSPP)
            GX_Error(GX_ERR_BAD_ARG, "unknown centre initialisation");
        auto index = std::make_unique<KMeansIndex>(pts, cbIndex);
        index->branching = branching;
        // A negative count stands for 100. The loop in addNode runs from 0 up to and including
        // this value, so 0 still gives one assignment pass and 100 at most 101.
        index->iterations = iterations < 0 ? 100 : iterations;
        index->centersInit = centersInit;
        std::vector<int> all((size_t)pts.rows);
        for (int i = 0; i < pts.rows; i++) all[(size_t)i] = i;
        index->addNode(std::move(all));
        return index;
    }

    static std::unique_ptr<KMeansIndex> read(const Rows<float>& pts, ByteReader& in) {
        auto index = std::make_unique<KMeansIndex>(pts, in.f32());
        size_t count = in.count(16);
        if (count == 0) ByteReader::fail();
        index->nodes.resize(count);
        std::vector<char> referenced(count, 0);
        for (size_t i = 0; i < count; i++) {
            Node& nd = index->nodes[i];
            nd.variance = in.f64();
            nd.children.resize(in.count(4));
            for (int& c : nd.children) {
                c = in.i32();
                // A child must come after its parent and have no other parent, which rules out
                // cycles and makes each descent end: node 3 may name node 4, but not itself or
                // node 2.
                if (c <= (int)i || c >= (int)count || referenced[(size_t)c]) ByteReader::fail();
                referenced[(size_t)c] = 1;
            }
            nd.points.resize(in.count(4));
            for (int& p : nd.points) {
                p = in.i32();
                if (p < 0 || p >= pts.rows) ByteReader::fail();
            }
            // No length is stored for the centre, so pts must have the same dims as the rows the
            // index was written with.
            nd.centre.resize((size_t)pts.dims);
            in.raw(nd.centre.data(), sizeof(float) * pts.dims);
        }
        return index;
    }

    int kind() const override { return FLANN_INDEX_KMEANS; }

    void write(ByteWriter& out) const override {
        out.f32(cbIndex);
        out.u32((uint32_t)nodes.size());
        for (const Node& nd : nodes) {
            out.f64(nd.variance);
            out.u32((uint32_t)nd.children.size());
            for (int c : nd.children) out.i32(c);
            out.u32((uint32_t)nd.points.size());
            for (int p : nd.points) out.i32(p);
            out.raw(nd.centre.data(), sizeof(float) * nd.centre.size());
        }
    }

    // The first descent runs without asking keepSearching, so a leaf is reached even on a small
    // budget. Later descents take the lowest queued value first and may queue more clusters on
    // their way down.
    void search(const float* q, KnnList& best, SearchBudget& budget) override {
        using Entry = std::pair<double, int>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
        explore(0, q, best, budget, queue);
        while (!queue.empty() && keepSearching(budget, best)) {
            int node = queue.top().second;
            queue.pop();
            explore(node, q, best, budget, queue);
        }
    }

    double buildCost() const override { return buildDistances; }
    double memoryCost() const override { return (double)nodes.size() * (pts.dims + 4); }

  private:
    struct Node {
        std::vector<float> centre;
        double variance = 0; // mean squared distance of the node's points from its centre
        std::vector<int> children;
        std::vector<int> points; // a leaf's points
    };

    // Walks down from node to one leaf, adds its points to best and queues the siblings passed
    // over at each level. In a built tree a point lies in one leaf only, so repeats need no check.
    template <typename Queue>
    void explore(int node, const float* q, KnnList& best, SearchBudget& budget, Queue& queue) {
        for (;;) {
            const Node& nd = nodes[(size_t)node];
            if (nd.children.empty()) {
                budget.leaves++;
                for (int p : nd.points) {
                    budget.checks++;
                    budget.distances++;
                    best.add(squaredDistance(q, pts[p], pts.dims), p);
                }
                return;
            }
            int nearest = -1;
            double nearestDist = DBL_MAX;
            std::vector<double> dist(nd.children.size());
            for (size_t c = 0; c < nd.children.size(); c++) {
                dist[c] = squaredDistance(q, nodes[(size_t)nd.children[c]].centre.data(), pts.dims);
                budget.distances++;
                if (dist[c] < nearestDist) nearestDist = dist[c], nearest = (int)c;
            }
            // A spread-out cluster moves forward, since its points may lie far from its centre.
            // With cbIndex 0.5, distance 10 and variance 8 give 6, ahead of distance 7 and
            // variance 1 at 6.5. The value only sets the order; it is no bound on the points'
            // distances, so nothing is pruned by it.
            for (size_t c = 0; c < nd.children.size(); c++)
                if ((int)c != nearest)
                    queue.push({dist[c] - cbIndex * nodes[(size_t)nd.children[c]].variance,
                                nd.children[c]});
            node = nd.children[(size_t)nearest];
        }
    }

    // Index of the nearest centre, counting the distances computed.
    int nearestCentre(const float* p, const std::vector<std::vector<double>>& centres, double* d) {
        int best = 0;
        double bestDist = DBL_MAX;
        for (size_t c = 0; c < centres.size(); c++) {
            double s = 0;
            for (int j = 0; j < pts.dims; j++) {
                double v = p[j] - centres[c][(size_t)j];
                s += v * v;
            }
            // Strictly less, so equal distances go to the lower index and repeated centres leave
            // the later ones without points.
            if (s < bestDist) bestDist = s, best = (int)c;
        }
        buildDistances += (double)centres.size();
        if (d) *d = bestDist;
        return best;
    }

    std::vector<std::vector<double>> initialCentres(const std::vector<int>& ids) {
        std::vector<std::vector<double>> centres;
        auto take = [&](int id) { centres.emplace_back(pts[id], pts[id] + pts.dims); };
        if (centersInit == FLANN_CENTERS_RANDOM) {
            std::vector<int> pool = ids;
            for (int c = 0; c < branching; c++) {
                // Draws without replacement: the first c slots hold what was taken, and the next
                // pick comes from the rest. With 5 ids, the third pick chooses among slots 2 to 4.
                size_t pick = c + rng((unsigned)(pool.size() - c));
                std::swap(pool[(size_t)c], pool[pick]);
                take(pool[(size_t)c]);
            }
            return centres;
        }
        take(ids[rng((unsigned)ids.size())]);
        std::vector<double> nearest(ids.size(), DBL_MAX);
        while ((int)centres.size() < branching) {
            double total = 0, farthest = -1;
            size_t far = 0;
            for (size_t i = 0; i < ids.size(); i++) {
                double d = 0;
                for (int j = 0; j < pts.dims; j++) {
                    double v = pts[ids[i]][j] - centres.back()[(size_t)j];
                    d += v * v;
                }
                // nearest[i] keeps the squared distance to the closest centre so far, so each pass
                // has to compare with the newest centre only.
                nearest[i] = std::min(nearest[i], d);
                total += nearest[i];
                if (nearest[i] > farthest) farthest = nearest[i], far = i;
            }
            buildDistances += (double)ids.size();
            // k-means++ draws a point with a chance proportional to nearest; otherwise the
            // farthest one is taken. With nearest 0, 1, 3 and u = 2, the walk leaves 2, then 1,
            // and stops at index 2. When total is 0 the points all coincide with centres, and the
            // pick stays at far.
            if (centersInit == FLANN_CENTERS_KMEANSPP && total > 0) {
                double u = rng.uniform(0.0, total);
                size_t i = 0;
                while (i + 1 < ids.size() && (u -= nearest[i]) > 0) i++;
                far = i;
            }
            take(ids[far]);
        }
        return centres;
    }

    // Builds the node of ids and returns its index; children follow their parent.
    int addNode(std::vector<int> ids) {
        int self = (int)nodes.size();
        nodes.emplace_back();
        std::vector<double> mean((size_t)pts.dims, 0.0);
        for (int i : ids)
            for (int j = 0; j < pts.dims; j++) mean[(size_t)j] += pts[i][j];
        for (double& m : mean) m /= std::max<size_t>(ids.size(), 1);
        double variance = 0;
        for (int i : ids)
            for (int j = 0; j < pts.dims; j++) {
                double v = pts[i][j] - mean[(size_t)j];
                variance += v * v;
            }
        nodes[(size_t)self].centre.assign(mean.begin(), mean.end());
        nodes[(size_t)self].variance = ids.empty() ? 0 : variance / ids.size();
        // Equal points end in a leaf whatever their number. Without that test, 10 equal points at
        // branching 4 would split into 7, 1, 1 and 1, and the tree would grow deep for nothing.
        if ((int)ids.size() < branching || variance == 0) {
            nodes[(size_t)self].points = std::move(ids);
            return self;
        }

        std::vector<std::vector<double>> centres = initialCentres(ids);
        std::vector<int> assign(ids.size(), -1);
        for (int round = 0; round <= iterations; round++) {
            bool changed = false;
            for (size_t i = 0; i < ids.size(); i++) {
                int c = nearestCentre(pts[ids[i]], centres, nullptr);
                changed |= c != assign[i];
                assign[i] = c;
            }
            // An empty cluster takes the point farthest from its centre in the largest one.
            std::vector<int> sizes((size_t)branching, 0);
            for (int c : assign) sizes[(size_t)c]++;
            for (int c = 0; c < branching; c++) {
                if (sizes[(size_t)c]) continue;
                // At least branching points are shared by fewer clusters here, so the largest has
                // two or more and is not emptied by giving one away.
                int largest = (int)(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
                size_t far = 0;
                double farDist = -1;
                for (size_t i = 0; i < ids.size(); i++) {
                    if (assign[i] != largest) continue;
                    double d = 0;
                    for (int j = 0; j < pts.dims; j++) {
                        double v = pts[ids[i]][j] - centres[(size_t)largest][(size_t)j];
                        d += v * v;
                    }
                    if (d > farDist) farDist = d, far = i;
                }
                assign[far] = c;
                sizes[(size_t)largest]--;
                sizes[(size_t)c]++;
                changed = true;
            }
            for (auto& centre : centres) std::fill(centre.begin(), centre.end(), 0.0);
            for (size_t i = 0; i < ids.size(); i++)
                for (int j = 0; j < pts.dims; j++)
                    centres[(size_t)assign[i]][(size_t)j] += pts[ids[i]][j];
            for (int c = 0; c < branching; c++)
                for (double& v : centres[(size_t)c]) v /= sizes[(size_t)c];
            if (!changed) break;
        }

        std::vector<std::vector<int>> clusters((size_t)branching);
        for (size_t i = 0; i < ids.size(); i++) clusters[(size_t)assign[i]].push_back(ids[i]);
        ids.clear();
        ids.shrink_to_fit();
        // Each cluster is non-empty and smaller than the parent, so the recursion ends. The child
        // computes its own centre as the mean of its points; the centres above served only to form
        // the clusters.
        for (auto& cluster : clusters) {
            // Must finish before nodes is indexed again, since it can reallocate the vector.
            int child = addNode(std::move(cluster));
            nodes[(size_t)self].children.push_back(child);
        }
        return self;
    }

    Rows<float> pts;
    float cbIndex;
    int branching = 2, iterations = 0, centersInit = FLANN_CENTERS_RANDOM;
    std::vector<Node> nodes;
    RNG rng;
    double buildDistances = 0;
};

} // namespace

std::unique_ptr<IndexImpl> makeKMeansIndex(const Rows<float>& pts, int branching, int iterations,
                                           int centersInit, float cbIndex) {
    return KMeansIndex::build(pts, branching, iterations, centersInit, cbIndex);
}

std::unique_ptr<IndexImpl> readKMeansIndex(const Rows<float>& pts, ByteReader& in) {
    return KMeansIndex::read(pts, in);
}

} // namespace nn
} // namespace gx
