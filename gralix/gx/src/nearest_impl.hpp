// Pieces shared by the nearest-neighbour searches: point rows, squared distances, the list
// of the k best, the visited set, and the k-d tree with its best-bin-first search.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <queue>
#include <vector>

#include "gycore/error.h"
#include "gycore/rng.h"
#include "gycore/types.h"
#include "gycore/values.hpp"

// A plain-interface feature tree: a k-d tree or a spill tree over 32F or 64F rows.
struct GxFeatureTree {
    virtual ~GxFeatureTree() = default;
    virtual void find(const GxMat* query, GxMat* results, GxMat* dist, int k, int emax) = 0;
    virtual int boxed(const GxMat* lo, const GxMat* hi, GxMat* out) = 0;
};

namespace gx {
namespace nn {

// The rows of a matrix of points, seen without copying.
template <typename T> struct Rows {
    const uchar* data = nullptr;
    size_t step = 0;
    int rows = 0;
    int dims = 0;
    const T* operator[](int i) const { return (const T*)(data + step * (size_t)i); }
};

// A one-channel matrix of depth T seen as rows; raises for another type or an empty matrix.
template <typename T> Rows<T> rowsOf(const GxMat* m, const char* what);

template <typename T> double squaredDistance(const T* a, const T* b, int dims) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int j = 0;
    for (; j + 4 <= dims; j += 4) {
        double d0 = (double)a[j] - b[j], d1 = (double)a[j + 1] - b[j + 1];
        double d2 = (double)a[j + 2] - b[j + 2], d3 = (double)a[j + 3] - b[j + 3];
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    for (; j < dims; j++) {
        double d = (double)a[j] - b[j];
        s0 += d * d;
    }
    return (s0 + s1) + (s2 + s3);
}

// The k nearest seen so far, nearest first; equal distances keep the lower index first.
class KnnList {
  public:
    explicit KnnList(int k) : k(k) { items.reserve((size_t)k + 1); }
    // The distance a new point must beat (DBL_MAX until the list is full).
    double worst() const { return (int)items.size() < k ? DBL_MAX : items.back().first; }
    void add(double dist, int idx) {
        if (k <= 0 || dist > worst()) return;
        std::pair<double, int> item(dist, idx);
        auto at = std::upper_bound(items.begin(), items.end(), item);
        items.insert(at, item);
        if ((int)items.size() > k) items.pop_back();
    }
    // Joins the list of another search for the same query: a point both hold counts once,
    // at the smaller of its distances.
    void merge(const KnnList& other) {
        std::vector<std::pair<double, int>> all = items;
        all.insert(all.end(), other.items.begin(), other.items.end());
        auto byIndex = [](const std::pair<double, int>& a, const std::pair<double, int>& b) {
            return a.second != b.second ? a.second < b.second : a.first < b.first;
        };
        std::sort(all.begin(), all.end(), byIndex);
        auto sameIndex = [](const std::pair<double, int>& a, const std::pair<double, int>& b) {
            return a.second == b.second;
        };
        all.erase(std::unique(all.begin(), all.end(), sameIndex), all.end());
        std::sort(all.begin(), all.end());
        if ((int)all.size() > k) all.resize((size_t)k);
        items = std::move(all);
    }
    int capacity() const { return k; }
    int size() const { return (int)items.size(); }
    const std::pair<double, int>& operator[](int i) const { return items[(size_t)i]; }

  private:
    int k;
    std::vector<std::pair<double, int>> items;
};

// Which points one search has compared already (points may sit in several leaves).
class VisitedSet {
  public:
    void start(int n) {
        if ((int)stamps.size() != n) stamps.assign((size_t)n, 0);
        if (++epoch == 0) {
            std::fill(stamps.begin(), stamps.end(), 0u);
            epoch = 1;
        }
    }
    // True the first time a point is offered in this search.
    bool first(int i) {
        if (stamps[(size_t)i] == epoch) return false;
        stamps[(size_t)i] = epoch;
        return true;
    }

  private:
    std::vector<unsigned> stamps;
    unsigned epoch = 0;
};

// How far a search may go: leaves visited and points compared (<= 0: no bound). Counts
// what it spent, so callers can weigh configurations.
struct SearchBudget {
    int maxLeaves = 0;
    int maxChecks = 0;
    int leaves = 0;
    int checks = 0;
    double distances = 0; // every distance computed, points and cluster centres alike
    bool spent() const {
        return (maxLeaves > 0 && leaves >= maxLeaves) || (maxChecks > 0 && checks >= maxChecks);
    }
};

// A k-d tree over point rows, which it refers to. Nodes are stored in preorder, so a child
// always follows its parent.
template <typename T> class KdTreeCore {
  public:
    struct Node {
        int dim;   // split coordinate; -1 for a leaf
        T split;   // left holds coordinates <= split, right >= split
        int left;  // child node indices
        int right; //
        int begin; // leaf: its points are order[begin, end)
        int end;
    };

    KdTreeCore() = default;
    // Cells split at the median of their widest coordinate; leaves of up to leafSize points.
    static KdTreeCore widest(const Rows<T>& pts, int leafSize);
    // Cells split at the mean of a coordinate drawn among the five of largest variance;
    // leaves of one point (or of equal points).
    static KdTreeCore randomised(const Rows<T>& pts, RNG& rng);
    // A tree read back from a file, checked against the points (raises when inconsistent).
    static KdTreeCore fromParts(const Rows<T>& pts, std::vector<Node> nodes,
                                std::vector<int> order);

    // Indices of the points inside lo <= p <= hi.
    void box(const T* lo, const T* hi, std::vector<int>& out) const;
    // The exact nearest points, depth first; offsets holds a zero per coordinate.
    void nearest(const T* query, KnnList& best, std::vector<double>& offsets) const;

    const Rows<T>& points() const { return pts; }
    const std::vector<Node>& nodeList() const { return nodes; }
    const std::vector<int>& pointOrder() const { return order; }

  private:
    void nearestBelow(int node, double dist, const T* query, KnnList& best, double* offsets) const;
    template <typename U> friend class ForestSearch;
    int build(int begin, int end, int leafSize, RNG* rng);
    bool widestSplit(int begin, int end, int& dim, T& split);
    bool randomSplit(int begin, int end, RNG& rng, int& dim, T& split);
    Rows<T> pts;
    std::vector<Node> nodes;
    std::vector<int> order;
};

// Best-bin-first search over one or more k-d trees on the same points: cells are visited
// in the order of their exact distance from the query until the budget is spent or no
// cell can hold a nearer point. A point sits in one leaf of each tree, so only a forest
// needs a visited set (null for a single tree).
template <typename T> class ForestSearch {
  public:
    explicit ForestSearch(std::vector<const KdTreeCore<T>*> trees) : trees(std::move(trees)) {}
    void run(const T* query, KnnList& best, SearchBudget& budget, VisitedSet* visited);

  private:
    // A queued cell: its distance bound and its per-coordinate offsets from the query, kept
    // as a chain of records, each of one coordinate changed from the cell it branched from.
    struct Branch {
        double dist;
        int tree;
        int node;
        int record; // newest record of the chain; -1: all offsets zero
        bool operator>(const Branch& o) const { return dist > o.dist; }
    };
    struct Record {
        int parent;
        int dim;
        double offset;
    };
    std::vector<const KdTreeCore<T>*> trees;
    std::vector<Branch> queue; // a heap, nearest on top
    std::vector<Record> records;
    std::vector<double> offsets; // of the cell being descended, where its stamp is current
    std::vector<unsigned> stamps;
};

// Checks the result matrices of a plain search (queries x k, GX_32SC1 and GX_64FC1) and
// fills them row by row from search(query row, list of the k best), writing Euclidean
// distances.
template <typename T, typename Search>
void findEach(const Rows<T>& queries, GxMat* results, GxMat* dist, int k, Search&& search) {
    if (k < 1) GX_Error(GX_ERR_BAD_ARG, "k must be positive");
    if (!GX_IS_MAT(results) || !GX_IS_MAT(dist))
        GX_Error(GX_ERR_NULL_POINTER, "results and dist must be matrices");
    if (GX_MAT_TYPE(results->type) != GX_32SC1 || GX_MAT_TYPE(dist->type) != GX_64FC1)
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "results must be GX_32SC1 and dist GX_64FC1");
    if (results->rows != queries.rows || dist->rows != queries.rows || results->cols != k ||
        dist->cols != k)
        GX_Error(GX_ERR_UNMATCHED_SIZES, "results and dist must be queries x k");
    for (int i = 0; i < queries.rows; i++) {
        KnnList best(k);
        search(queries[i], best);
        int* r = (int*)(results->data.ptr + (size_t)results->step * i);
        double* d = (double*)(dist->data.ptr + (size_t)dist->step * i);
        for (int j = 0; j < k; j++) {
            bool found = j < best.size();
            r[j] = found ? best[j].second : -1;
            d[j] = found ? std::sqrt(best[j].first) : DBL_MAX;
        }
    }
}

// The plain trees' constructors choose the element type once.
template <template <typename> class Tree, typename... Args>
GxFeatureTree* makeFeatureTree(const GxMat* data, Args... args) {
    if (!GX_IS_MAT(data)) GX_Error(GX_ERR_NULL_POINTER, "the points must be a matrix");
    switch (GX_MAT_TYPE(data->type)) {
    case GX_32FC1:
        return new Tree<float>(rowsOf<float>(data, "points"), args...);
    case GX_64FC1:
        return new Tree<double>(rowsOf<double>(data, "points"), args...);
    default:
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "the points must be GX_32FC1 or GX_64FC1");
    }
}

GxFeatureTree* createKdFeatureTree(const GxMat* data);
GxFeatureTree* createSpillFeatureTree(const GxMat* data, int naive, double rho, double tau);

} // namespace nn
} // namespace gx
