// The spill tree of the plain interface: a metric tree whose nodes may let points near the
// split belong to both sides, searched nearest-split-first.
#include "gx/nearest.h"
#include "nearest_impl.hpp"

namespace gx {
namespace nn {
namespace {

// Builds a binary tree over the rows and answers k-nearest queries from it. The constructor runs
// build, which projects a node's points on the line between two distant ones, splits at the median
// and recurses; find hands each query row to search. Nodes sit in one vector, with the root at 0,
// and refer to their children by index. A point stored on both sides of a split is scored once
// through visited, which belongs to the tree, so searches on one tree must not overlap in time.
template <typename T> class SpillTree : public GxFeatureTree {
  public:
    SpillTree(const Rows<T>& pts, int naive, double rho, double tau)
        : pts(pts), naive(std::max(naive, 1)), rho(rho), tau(std::max(tau, 0.0)) {
        if (!(rho > 0 && rho <= 1)) GX_Error(GX_ERR_BAD_ARG, "rho must lie in (0, 1]");
        std::vector<int> all((size_t)pts.rows);
        for (int i = 0; i < pts.rows; i++) all[(size_t)i] = i;
        build(std::move(all));
    }

    void find(const GxMat* query, GxMat* results, GxMat* dist, int k, int emax) override {
        Rows<T> q = rowsOf<T>(query, "query");
        if (q.dims != pts.dims) GX_Error(GX_ERR_UNMATCHED_SIZES, "query has the wrong width");
        findEach(q, results, dist, k,
                 [&](const T* row, KnnList& best) { search(row, best, emax); });
    }

    int boxed(const GxMat*, const GxMat*, GxMat*) override {
        GX_Error(GX_ERR_BAD_ARG, "box queries need a k-d tree");
    }

  private:
    struct Node {
        std::vector<double> dir; // unit direction of the split; empty for a leaf
        double split = 0;        // median projection
        double overlap = 0;      // half-width of the band both sides hold (0: none)
        int left = -1, right = -1;
        std::vector<int> points; // leaf points
    };

    double project(const Node& nd, const T* p) const {
        double s = 0;
        for (int j = 0; j < pts.dims; j++) s += nd.dir[(size_t)j] * p[j];
        return s;
    }

    int farthestFrom(const std::vector<int>& ids, const T* from) const {
        int far = ids[0];
        double best = -1;
        for (int i : ids) {
            double d = squaredDistance(from, pts[i], pts.dims);
            if (d > best) best = d, far = i;
        }
        return far;
    }

    int leaf(std::vector<int> ids) {
        nodes.emplace_back();
        nodes.back().points = std::move(ids);
        return (int)nodes.size() - 1;
    }

    int build(std::vector<int> ids) {
        const size_t n = ids.size();
        if (n <= (size_t)naive) return leaf(std::move(ids));
        // Two scans find a pair that lies far apart without comparing all pairs: a is farthest
        // from the first point and b farthest from a.
        int a = farthestFrom(ids, pts[ids[0]]), b = farthestFrom(ids, pts[a]);
        Node nd;
        nd.dir.resize((size_t)pts.dims);
        double len = 0;
        for (int j = 0; j < pts.dims; j++) {
            nd.dir[(size_t)j] = (double)pts[b][j] - pts[a][j];
            len += nd.dir[(size_t)j] * nd.dir[(size_t)j];
        }
        if (len == 0) return leaf(std::move(ids)); // all points equal
        len = std::sqrt(len);
        // The bound in search relies on unit length: only then is a difference of projections no
        // larger than the real distance.
        for (double& v : nd.dir) v /= len;

        std::vector<std::pair<double, int>> proj(n);
        for (size_t i = 0; i < n; i++) proj[i] = {project(nd, pts[ids[i]]), ids[i]};
        std::sort(proj.begin(), proj.end());
        nd.split = proj[n / 2].first;
        std::vector<int> left, right;
        for (const auto& p : proj) {
            if (p.first <= nd.split + tau) left.push_back(p.second);
            if (p.first >= nd.split - tau) right.push_back(p.second);
        }
        nd.overlap = tau;
        // A side may hold at most rho * n points: with n = 8 and rho = 0.75, 6 pass and 7 do not.
        // left includes the median and so has at least n / 2 + 1 points, which means a rho of 0.5
        // or less ends in the split by order. The tests against n matter at rho = 1, since a side
        // with all the points would recurse without end.
        if (left.size() > rho * n || right.size() > rho * n || left.size() == n ||
            right.size() == n) {
            // Too much overlap: split by order without a shared band.
            left.clear();
            right.clear();
            // n is at least 2 here, so both halves are non-empty and smaller than n. Points level
            // with the split may land on either side.
            for (size_t i = 0; i < n; i++) (i < n / 2 ? left : right).push_back(proj[i].second);
            nd.split = proj[n / 2].first;
            nd.overlap = 0;
        }
        ids.clear();
        ids.shrink_to_fit();
        int self = (int)nodes.size();
        nodes.push_back(std::move(nd));
        // The result is stored through an index after the call returns, because building the child
        // can move the elements of nodes.
        int l = build(std::move(left));
        nodes[(size_t)self].left = l;
        int r = build(std::move(right));
        nodes[(size_t)self].right = r;
        return self;
    }

    // Leaves nearest-split-first; a side's bound is the query's distance from the band that
    // side holds, which no point of that side is nearer than.
    void search(const T* q, KnnList& best, int emax) {
        visited.start(pts.rows);
        using Entry = std::pair<double, int>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
        queue.push({0.0, 0});
        int leaves = 0;
        while (!queue.empty() && (emax <= 0 || leaves < emax)) {
            Entry e = queue.top();
            queue.pop();
            // The queue gives the smallest bound first, so the remaining entries cannot improve
            // the result either.
            if (e.first >= best.worst()) break;
            int node = e.second;
            while (!nodes[(size_t)node].dir.empty()) {
                const Node& nd = nodes[(size_t)node];
                double p = project(nd, q);
                bool goLeft = p <= nd.split;
                // The far side holds projections beyond split -/+ overlap.
                double gap = goLeft ? (nd.split - nd.overlap) - p : p - (nd.split + nd.overlap);
                // With split 5, overlap 1 and p = 3, the right side starts at 4, so gap and bound
                // are 1; at p = 4.5 the query is inside the band and gap adds nothing. The
                // parent's bound also holds for the far side, so the larger one is kept.
                double bound = std::max(e.first, gap > 0 ? gap * gap : 0.0);
                if (bound < best.worst()) queue.push({bound, goLeft ? nd.right : nd.left});
                node = goLeft ? nd.left : nd.right;
            }
            leaves++;
            for (int i : nodes[(size_t)node].points)
                if (visited.first(i)) best.add(squaredDistance(q, pts[i], pts.dims), i);
        }
    }

    Rows<T> pts;
    int naive;
    double rho, tau;
    std::vector<Node> nodes;
    VisitedSet visited;
};

} // namespace

// SpillTree is passed without its element type, which makeFeatureTree fills in.
GxFeatureTree* createSpillFeatureTree(const GxMat* data, int naive, double rho, double tau) {
    return makeFeatureTree<SpillTree>(data, naive, rho, tau);
}

} // namespace nn
} // namespace gx

GxFeatureTree* gxCreateSpillTree(const GxMat* raw_data, int naive, double rho, double tau) {
    return gx::nn::createSpillFeatureTree(raw_data, naive, rho, tau);
}
