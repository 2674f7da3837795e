// The k-d tree: building, best-bin-first search over one tree or a forest, box queries, the
// plain feature-tree form and gx::KDTree.
#include <numeric>

#include "gx/nearest.hpp"
#include "nearest_impl.hpp"

namespace gx {
namespace nn {

// The view keeps only the data pointer, step and sizes of m, so the matrix memory must outlive the
// rows and any tree that stores them.
template <typename T> Rows<T> rowsOf(const GxMat* m, const char* what) {
    if (!GX_IS_MAT(m)) GX_Error_(GX_ERR_NULL_POINTER, ("%s must be a matrix", what));
    if (GX_MAT_TYPE(m->type) != DataType<T>::type)
        GX_Error_(GX_ERR_UNSUPPORTED_FORMAT, ("%s has the wrong element type", what));
    Rows<T> r;
    r.data = m->data.ptr;
    r.step = (size_t)m->step;
    r.rows = m->rows;
    r.dims = m->cols;
    return r;
}

// The tree permutes only its index list, never the points, so order starts as 0, 1, 2 and so on.
// With no points nodes stays empty, which the searches test for before touching a root.
template <typename T> KdTreeCore<T> KdTreeCore<T>::widest(const Rows<T>& pts, int leafSize) {
    KdTreeCore t;
    t.pts = pts;
    t.order.resize((size_t)pts.rows);
    std::iota(t.order.begin(), t.order.end(), 0);
    if (pts.rows > 0) t.build(0, pts.rows, std::max(leafSize, 1), nullptr);
    return t;
}

// The shuffle and the splits draw from the same rng, so trees built one after another from one
// generator come out different, which is what makes a forest useful.
template <typename T> KdTreeCore<T> KdTreeCore<T>::randomised(const Rows<T>& pts, RNG& rng) {
    KdTreeCore t;
    t.pts = pts;
    t.order.resize((size_t)pts.rows);
    std::iota(t.order.begin(), t.order.end(), 0);
    // Shuffled point order, so the variance samples of each cell differ between trees.
    for (int i = pts.rows - 1; i > 0; i--)
        std::swap(t.order[(size_t)i], t.order[rng((unsigned)i + 1)]);
    if (pts.rows > 0) t.build(0, pts.rows, 1, &rng);
    return t;
}

// The median of the cell's widest coordinate; false when all its points are equal.
template <typename T> bool KdTreeCore<T>::widestSplit(int begin, int end, int& dim, T& split) {
    double widestSpread = 0;
    dim = -1;
    for (int j = 0; j < pts.dims; j++) {
        T lo = pts[order[(size_t)begin]][j], hi = lo;
        for (int i = begin + 1; i < end; i++) {
            T v = pts[order[(size_t)i]][j];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // The cast comes before the subtraction, so two floats far apart cannot overflow. The
        // strict comparison keeps the lowest coordinate on a tie and leaves dim at -1 when no
        // coordinate has any spread.
        if ((double)hi - lo > widestSpread) widestSpread = (double)hi - lo, dim = j;
    }
    if (dim < 0) return false;
    int mid = begin + (end - begin) / 2;
    // Only the element at mid is sure to be in its sorted place. Values 7 1 5 3 9 give mid = 2 and
    // split = 5; build then does the actual partition.
    std::nth_element(order.begin() + begin, order.begin() + mid, order.begin() + end,
                     [&](int a, int b) { return pts[a][dim] < pts[b][dim]; });
    split = pts[order[(size_t)mid]][dim];
    return true;
}

// The mean of a coordinate drawn among the five of largest variance over up to 100 points
// of the cell; the widest split when those points are all equal.
template <typename T>
bool KdTreeCore<T>::randomSplit(int begin, int end, RNG& rng, int& dim, T& split) {
    const int dims = pts.dims, sample = std::min(end - begin, 100);
    std::vector<double> mean((size_t)dims, 0.0), var((size_t)dims, 0.0);
    for (int i = 0; i < sample; i++)
        for (int j = 0; j < dims; j++) mean[(size_t)j] += pts[order[(size_t)(begin + i)]][j];
    for (double& m : mean) m /= sample;
    for (int i = 0; i < sample; i++)
        for (int j = 0; j < dims; j++) {
            double d = pts[order[(size_t)(begin + i)]][j] - mean[(size_t)j];
            // The sums are left undivided, since they are only compared with each other and with
            // zero.
            var[(size_t)j] += d * d;
        }
    std::vector<int> byVar((size_t)dims);
    std::iota(byVar.begin(), byVar.end(), 0);
    int top = std::min(dims, 5);
    // Equal variances fall back to the lower coordinate, so the same cell and generator state give
    // the same choice.
    std::partial_sort(byVar.begin(), byVar.begin() + top, byVar.end(), [&](int a, int b) {
        return var[(size_t)a] > var[(size_t)b] || (var[(size_t)a] == var[(size_t)b] && a < b);
    });
    while (top > 1 && var[(size_t)byVar[(size_t)top - 1]] == 0) top--;
    // Constant coordinates were dropped from the draw, though at least one candidate stays.
    // Variances 4, 0, 9, 0 rank as coordinates 2, 0, 1, 3; top falls from 4 to 2, and the draw is
    // between 2 and 0.
    dim = byVar[rng((unsigned)top)];
    // Equal samples do not prove the whole cell equal when it has more than 100 points, so
    // widestSplit scans all of it before the cell is made a leaf.
    if (var[(size_t)dim] == 0) return widestSplit(begin, end, dim, split);
    // Rounding to T can land the mean on the smallest value of the cell, so one side may come out
    // empty; build deals with that.
    split = (T)mean[(size_t)dim];
    return true;
}

// Builds the cell of order[begin, end) and returns its node index.
template <typename T> int KdTreeCore<T>::build(int begin, int end, int leafSize, RNG* rng) {
    const int n = end - begin;
    int self = (int)nodes.size();
    // The node is added before its children, which gives the preorder that fromParts relies on. It
    // starts as a leaf and becomes an inner node only once dim is set below, so an early return
    // leaves a valid leaf.
    nodes.push_back(Node{-1, T(0), -1, -1, begin, end});
    if (n <= leafSize) return self;

    int dim = -1;
    T split = T(0);
    if (!(rng ? randomSplit(begin, end, *rng, dim, split) : widestSplit(begin, end, dim, split)))
        return self; // all points equal

    // Partition by the split value: left <= split <= right, neither side empty.
    auto first = order.begin() + begin, last = order.begin() + end;
    // Points equal to the split go right at first. If the split is the smallest value, the left
    // side is empty and the second pass sends them left instead: 1 1 2 with split 1 becomes 1 1 |
    // 2.
    auto mid = std::partition(first, last, [&](int i) { return pts[i][dim] < split; });
    if (mid == first || mid == last) {
        mid = std::partition(first, last, [&](int i) { return pts[i][dim] <= split; });
        if (mid == last)
            mid = std::partition(first, last, [&](int i) { return pts[i][dim] < split; });
    }
    // Rounding can also bring a cell here, when equal values get a mean just off them and a tiny
    // variance.
    if (mid == first || mid == last) {
        // Every point has the split value on this coordinate: halve the cell by order.
        mid = first + n / 2;
        // Taking the split from the point at mid restores left <= split <= right. As n is at least
        // 2 here, both halves are non-empty and smaller than the cell, so the recursion ends.
        std::nth_element(first, mid, last, [&](int a, int b) { return pts[a][dim] < pts[b][dim]; });
        split = pts[*mid][dim];
    }
    int midIndex = (int)(mid - order.begin());
    nodes[(size_t)self].dim = dim;
    nodes[(size_t)self].split = split;
    // The recursive call appends to nodes and may move them, so the parent is reached by index
    // after the call; a reference taken before it could dangle.
    int left = build(begin, midIndex, leafSize, rng);
    nodes[(size_t)self].left = left;
    int right = build(midIndex, end, leafSize, rng);
    nodes[(size_t)self].right = right;
    return self;
}

template <typename T>
KdTreeCore<T> KdTreeCore<T>::fromParts(const Rows<T>& pts, std::vector<Node> nodes,
                                       std::vector<int> order) {
    // A matching size, together with the range and duplicate checks below, makes order a
    // permutation of the point rows, so it can index the points directly.
    if (order.size() != (size_t)pts.rows || (pts.rows > 0 && nodes.empty()))
        GX_Error(GX_ERR_PARSE_ERROR, "the tree does not fit the points");
    std::vector<char> seen((size_t)pts.rows, 0);
    for (int i : order) {
        if (i < 0 || i >= pts.rows || seen[(size_t)i])
            GX_Error(GX_ERR_PARSE_ERROR, "bad point order");
        seen[(size_t)i] = 1;
    }
    for (size_t i = 0; i < nodes.size(); i++) {
        const Node& nd = nodes[i];
        if (nd.begin < 0 || nd.end > pts.rows || nd.begin > nd.end)
            GX_Error(GX_ERR_PARSE_ERROR, "bad node range");
        // Requiring children to come after their parent rules out cycles, so a descent must end at
        // a leaf. The bound on dim matters because searches use it to index the query and the
        // offsets.
        if (nd.dim >= 0) {
            if (nd.dim >= pts.dims || nd.left <= (int)i || nd.right <= (int)i ||
                nd.left >= (int)nodes.size() || nd.right >= (int)nodes.size())
                GX_Error(GX_ERR_PARSE_ERROR, "bad node links");
        } else if (nd.dim != -1) {
            GX_Error(GX_ERR_PARSE_ERROR, "bad node coordinate");
        }
    }
    KdTreeCore t;
    t.pts = pts;
    t.nodes = std::move(nodes);
    t.order = std::move(order);
    return t;
}

template <typename T>
void KdTreeCore<T>::box(const T* lo, const T* hi, std::vector<int>& out) const {
    if (nodes.empty()) return;
    std::vector<int> stack{0};
    while (!stack.empty()) {
        const Node& nd = nodes[(size_t)stack.back()];
        stack.pop_back();
        if (nd.dim < 0) {
            for (int i = nd.begin; i < nd.end; i++) {
                const T* p = pts[order[(size_t)i]];
                bool inside = true;
                for (int j = 0; j < pts.dims && inside; j++)
                    inside = lo[j] <= p[j] && p[j] <= hi[j];
                if (inside) out.push_back(order[(size_t)i]);
            }
            continue;
        }
        // Both tests include equality because points on the split may lie on either side. With
        // split 5 and a box from 5 to 8 both children are visited, as the left one may hold a 5.
        if (hi[nd.dim] >= nd.split) stack.push_back(nd.right);
        if (lo[nd.dim] <= nd.split) stack.push_back(nd.left);
    }
}

// The offsets need one zero per coordinate on entry. The recursion puts back what it changes, so
// they are zero again on return.
template <typename T>
void KdTreeCore<T>::nearest(const T* query, KnnList& best, std::vector<double>& offsets) const {
    if (!nodes.empty()) nearestBelow(0, 0.0, query, best, offsets.data());
}

// The near child first, then the far one while its bound (the cell's offsets, one of them
// replaced by the split's) reaches the k-th distance: a tied point of lower index counts.
template <typename T>
void KdTreeCore<T>::nearestBelow(int node, double dist, const T* query, KnnList& best,
                                 double* offsets) const {
    const Node& nd = nodes[(size_t)node];
    if (nd.dim >= 0) {
        double diff = (double)query[nd.dim] - nd.split;
        nearestBelow(diff <= 0 ? nd.left : nd.right, dist, query, best, offsets);
        // The old offset on this coordinate is replaced, not added to. With dist 9, of which an
        // offset of 3 gives all, and a split 5 away, the far bound is 9 - 9 + 25 = 25; keeping the
        // 9 would overstate it and prune cells wrongly.
        double off = offsets[nd.dim], farDist = dist - off * off + diff * diff;
        // The near child has been searched by now, so worst() is as tight as it can be before the
        // far side is judged.
        if (farDist > best.worst()) return;
        offsets[nd.dim] = diff;
        nearestBelow(diff <= 0 ? nd.right : nd.left, farDist, query, best, offsets);
        // Cells higher up still need their own offset on this coordinate for their bounds.
        offsets[nd.dim] = off;
        return;
    }
    for (int i = nd.begin; i < nd.end; i++) {
        int p = order[(size_t)i];
        best.add(squaredDistance(query, pts[p], pts.dims), p);
    }
}

// The queue, records, offsets and stamps are members reset on entry, so one object can serve many
// queries in turn but not two at the same time.
template <typename T>
void ForestSearch<T>::run(const T* query, KnnList& best, SearchBudget& budget,
                          VisitedSet* visited) {
    if (trees.empty() || trees[0]->points().rows == 0) return;
    const Rows<T>& pts = trees[0]->points();
    const int dims = pts.dims;
    // The standard heap functions keep the largest element on top; ordering by greater turns that
    // into the smallest distance.
    const auto later = std::greater<Branch>();
    queue.clear();
    records.clear();
    offsets.assign((size_t)dims, 0.0);
    // Stamp 0 belongs to no cell, as cells are numbered from 1, so at first every coordinate reads
    // as having no offset.
    stamps.assign((size_t)dims, 0u);
    for (size_t t = 0; t < trees.size(); t++)
        if (!trees[t]->nodes.empty()) {
            // All roots enter at distance 0, so the trees of a forest share one queue and one
            // budget, and the search moves to whichever tree has the nearest cell.
            queue.push_back(Branch{0.0, (int)t, 0, -1});
            std::push_heap(queue.begin(), queue.end(), later);
        }
    if (visited) visited->start(pts.rows);

    // an offset counts only where its stamp is the cell's
    for (unsigned cell = 1; !queue.empty() && !budget.spent(); cell++) {
        std::pop_heap(queue.begin(), queue.end(), later);
        Branch b = queue.back();
        queue.pop_back();
        // No remaining cell can hold a nearer point; one at the k-th distance may still hold
        // a tied point of lower index.
        if (b.dist > best.worst()) break;
        const KdTreeCore<T>& tree = *trees[(size_t)b.tree];
        // the cell's offsets: the newest record of each coordinate on its chain
        for (int r = b.record; r >= 0; r = records[(size_t)r].parent) {
            const Record& rec = records[(size_t)r];
            // The chain runs from newest to oldest, so the first record met for a coordinate wins.
            // Offsets 5 on coordinate 2, then 1 on 0, then 3 on 2 leave 5 for coordinate 2.
            if (stamps[(size_t)rec.dim] == cell) continue;
            stamps[(size_t)rec.dim] = cell;
            offsets[(size_t)rec.dim] = rec.offset;
        }
        double dist = b.dist;
        int node = b.node;
        while (tree.nodes[(size_t)node].dim >= 0) {
            const auto& nd = tree.nodes[(size_t)node];
            double diff = (double)query[nd.dim] - nd.split;
            int nearChild = diff <= 0 ? nd.left : nd.right;
            int farChild = diff <= 0 ? nd.right : nd.left;
            double off = stamps[(size_t)nd.dim] == cell ? offsets[(size_t)nd.dim] : 0.0;
            double farDist = dist - off * off + diff * diff;
            // Until the list is full worst() is DBL_MAX, so far cells are queued freely; later
            // this test keeps hopeless ones out of the heap.
            if (farDist <= best.worst()) {
                // Going to the near child changes no offset, so each far child on this descent
                // differs from the popped cell by one coordinate and links to b.record, however
                // deep it branches off. Records are only appended during a run, so these indices
                // stay valid.
                records.push_back(Record{b.record, nd.dim, diff});
                queue.push_back(Branch{farDist, b.tree, farChild, (int)records.size() - 1});
                std::push_heap(queue.begin(), queue.end(), later);
            }
            node = nearChild;
        }
        const auto& leaf = tree.nodes[(size_t)node];
        budget.leaves++;
        // The budget is tested between leaves, and a leaf once begun is finished. With maxChecks
        // 32 and 31 points compared, a leaf of 10 can bring the count to 41.
        for (int i = leaf.begin; i < leaf.end; i++) {
            int p = tree.order[(size_t)i];
            // A point already met through another tree is skipped before the counters, so it costs
            // no budget.
            if (visited && !visited->first(p)) continue;
            budget.checks++;
            budget.distances++;
            best.add(squaredDistance(query, pts[p], dims), p);
        }
    }
}

// The template bodies are in this source file, so other sources can link only against the element
// types instantiated here.
template class KdTreeCore<float>;
template class KdTreeCore<double>;
template class ForestSearch<float>;
template class ForestSearch<double>;
template Rows<float> rowsOf<float>(const GxMat*, const char*);
template Rows<double> rowsOf<double>(const GxMat*, const char*);

namespace {

// Leaves of the plain and class k-d trees.
constexpr int kKdLeafSize = 10;

// Owns the nodes and the index list but only refers to the points, so the caller's matrix must
// outlive it.
template <typename T> class KdFeatureTree : public GxFeatureTree {
  public:
    explicit KdFeatureTree(const Rows<T>& pts) : tree(KdTreeCore<T>::widest(pts, kKdLeafSize)) {}
    // An emax of 0 or less sets no leaf limit, which makes the search exact. Each query row gets a
    // fresh budget, while the search object and its buffers are reused.
    void find(const GxMat* query, GxMat* results, GxMat* dist, int k, int emax) override {
        Rows<T> q = rowsOf<T>(query, "query");
        if (q.dims != tree.points().dims)
            GX_Error(GX_ERR_UNMATCHED_SIZES, "query has the wrong width");
        ForestSearch<T> search({&tree});
        findEach(q, results, dist, k, [&](const T* row, KnnList& best) {
            SearchBudget budget;
            budget.maxLeaves = emax;
            search.run(row, best, budget, nullptr);
        });
    }
    int boxed(const GxMat* lo, const GxMat* hi, GxMat* out) override {
        Rows<T> l = rowsOf<T>(lo, "bounds_min"), h = rowsOf<T>(hi, "bounds_max");
        if (l.dims * l.rows != tree.points().dims || h.dims * h.rows != tree.points().dims)
            GX_Error(GX_ERR_UNMATCHED_SIZES, "the bounds must hold one value per coordinate");
        std::vector<int> inside;
        tree.box(l[0], h[0], inside);
        // The box query yields points in tree order; sorting makes the result independent of the
        // tree and lets the lowest indices survive when out is too small.
        std::sort(inside.begin(), inside.end());
        if (out) {
            if (!GX_IS_MAT(out) || GX_MAT_TYPE(out->type) != GX_32SC1)
                GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "out_indices must be a GX_32SC1 matrix");
            // The matrix is filled row by row: in a 2 x 3 out, item 4 goes to row 1, column 1.
            // With no columns room is 0, so the divisions below are not reached.
            size_t room = (size_t)out->rows * out->cols, n = std::min(room, inside.size());
            for (size_t i = 0; i < n; i++)
                ((int*)(out->data.ptr + (size_t)out->step * (i / out->cols)))[i % out->cols] =
                    inside[i];
        }
        // This is the full count, even when out held fewer: 7 matches with a 1 x 5 out write 5
        // indices and return 7. Entries of out beyond the matches are left untouched.
        return (int)inside.size();
    }

  private:
    KdTreeCore<T> tree;
};

} // namespace

GxFeatureTree* createKdFeatureTree(const GxMat* data) {
    return makeFeatureTree<KdFeatureTree>(data);
}

} // namespace nn

// ---- gx::KDTree ---------------------------------------------------------------------------

KDTree::KDTree() = default;
KDTree::KDTree(const Mat& pts, bool copyAndReorderPoints) {
    build(pts, copyAndReorderPoints);
}
KDTree::~KDTree() = default;

// The rows keep their order whatever the flag, so the indices returned later are rows of pts.
void KDTree::build(const Mat& pts, bool copyAndReorderPoints) {
    GX_Assert(pts.type() == GX_32FC1 && !pts.empty());
    points = copyAndReorderPoints ? pts.clone() : pts;
    // The header is only a temporary description. The tree keeps its data pointer, so the points
    // member must hold on to that data as long as the tree is used.
    GxMat header = points;
    tree = std::make_unique<nn::KdTreeCore<float>>(
        nn::KdTreeCore<float>::widest(nn::rowsOf<float>(&header, "points"), nn::kKdLeafSize));
}

int KDTree::dims() const {
    return points.cols;
}

// A positive Emax limits the leaves visited and may miss neighbours; otherwise the search is
// exact. The output arrays need room for K entries. With K = 5 and 3 points, an exact search
// returns 3 and fills the last two slots with -1, FLT_MAX and zero rows.
int KDTree::findNearest(const float* vec, int K, int Emax, int* neighborsIdx, Mat* neighbors,
                        float* dist) const {
    GX_Assert(tree && vec && K > 0 && neighborsIdx);
    nn::KnnList best(K);
    if (Emax > 0) {
        nn::SearchBudget budget;
        budget.maxLeaves = Emax;
        nn::ForestSearch<float>({tree.get()}).run(vec, best, budget, nullptr);
    } else {
        std::vector<double> offsets((size_t)points.cols, 0.0);
        tree->nearest(vec, best, offsets);
    }
    if (neighbors) neighbors->create(K, points.cols, GX_32FC1);
    for (int j = 0; j < K; j++) {
        bool found = j < best.size();
        neighborsIdx[j] = found ? best[j].second : -1;
        if (dist) dist[j] = found ? (float)std::sqrt(best[j].first) : FLT_MAX;
        if (neighbors) {
            float* row = neighbors->ptr<float>(j);
            if (found)
                std::memcpy(row, getPoint(best[j].second), sizeof(float) * points.cols);
            else
                std::fill(row, row + points.cols, 0.f);
        }
    }
    return best.size();
}

int KDTree::findNearest(const float* vec, int K, int Emax, std::vector<int>& neighborsIdx,
                        Mat* neighbors, std::vector<float>* dist) const {
    // Clamping keeps a negative K from turning into a huge size; the call below then rejects any K
    // under 1.
    neighborsIdx.resize((size_t)std::max(K, 0));
    if (dist) dist->resize((size_t)std::max(K, 0));
    return findNearest(vec, K, Emax, neighborsIdx.data(), neighbors, dist ? dist->data() : nullptr);
}

void KDTree::findOrthoRange(const std::vector<float>& minBounds,
                            const std::vector<float>& maxBounds, std::vector<int>* neighborsIdx,
                            Mat* neighbors) const {
    GX_Assert(tree && (int)minBounds.size() == points.cols && (int)maxBounds.size() == points.cols);
    std::vector<int> inside;
    tree->box(minBounds.data(), maxBounds.data(), inside);
    std::sort(inside.begin(), inside.end());
    // The points must be fetched before the next line moves the indices away.
    if (neighbors) getPoints(inside.data(), inside.size(), *neighbors);
    if (neighborsIdx) *neighborsIdx = std::move(inside);
}

const float* KDTree::getPoint(int ptidx) const {
    GX_Assert(tree && ptidx >= 0 && ptidx < points.rows);
    return points.ptr<float>(ptidx);
}

// A null idx is accepted for a count of zero, because an empty vector may give a null data
// pointer, as when a range query finds nothing.
void KDTree::getPoints(const int* idx, size_t nidx, Mat& pts) const {
    GX_Assert(tree && (idx || nidx == 0));
    pts.create((int)nidx, points.cols, GX_32FC1);
    for (size_t i = 0; i < nidx; i++)
        std::memcpy(pts.ptr<float>((int)i), getPoint(idx[i]), sizeof(float) * points.cols);
}

void KDTree::getPoints(const Mat& idxs, Mat& pts) const {
    // The indices are read as one flat array, hence the demand for a single row or column without
    // gaps.
    GX_Assert(idxs.type() == GX_32SC1 && (idxs.rows == 1 || idxs.cols == 1) && idxs.isContinuous());
    getPoints(idxs.ptr<int>(), (size_t)idxs.rows * idxs.cols, pts);
}

} // namespace gx

// ---- plain feature trees ------------------------------------------------------------------

GxFeatureTree* gxCreateKDTree(GxMat* desc) {
    return gx::nn::createKdFeatureTree(desc);
}

// The virtual destructor lets this release any kind of feature tree, and a null pointer does
// nothing.
void gxReleaseFeatureTree(GxFeatureTree* tr) {
    delete tr;
}

void gxFindFeatures(GxFeatureTree* tr, const GxMat* query, GxMat* results, GxMat* dist, int k,
                    int emax) {
    if (!tr) GX_Error(GX_ERR_NULL_POINTER, "null tree");
    tr->find(query, results, dist, k, emax);
}

// For a k-d tree, out_indices may be null when only the number of matches is wanted.
int gxFindFeaturesBoxed(GxFeatureTree* tr, GxMat* bounds_min, GxMat* bounds_max,
                        GxMat* out_indices) {
    if (!tr) GX_Error(GX_ERR_NULL_POINTER, "null tree");
    return tr->boxed(bounds_min, bounds_max, out_indices);
}
