// gx, class interface: the k-d tree and the approximate nearest-neighbour indices.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gx/nearest.h"
#include "gycore/mat.hpp"

namespace gx {

namespace nn {
template <typename T> class KdTreeCore;
class IndexImpl;
} // namespace nn

// A k-d tree over the rows of a GX_32FC1 matrix. Without copyAndReorderPoints the tree
// refers to the caller's matrix (which must stay unchanged); with it the tree keeps its
// own copy. Searches visit leaves nearest-cell-first and stop after emax leaves (emax <= 0:
// exact). Distances are Euclidean.
class KDTree {
  public:
    KDTree();
    explicit KDTree(const Mat& points, bool copyAndReorderPoints = false);
    ~KDTree();
    KDTree(const KDTree&) = delete;
    KDTree& operator=(const KDTree&) = delete;

    void build(const Mat& points, bool copyAndReorderPoints = false);

    // The K nearest points of vec (dims() values): their indices (nearest first, -1 past the
    // points found), optionally their rows and distances. Returns the number found.
    int findNearest(const float* vec, int K, int Emax, int* neighborsIdx, Mat* neighbors = nullptr,
                    float* dist = nullptr) const;
    int findNearest(const float* vec, int K, int Emax, std::vector<int>& neighborsIdx,
                    Mat* neighbors = nullptr, std::vector<float>* dist = nullptr) const;
    // The points inside the box minBounds <= p <= maxBounds (dims() values each).
    void findOrthoRange(const std::vector<float>& minBounds, const std::vector<float>& maxBounds,
                        std::vector<int>* neighborsIdx, Mat* neighbors = nullptr) const;

    const float* getPoint(int ptidx) const;
    // Rows of the given indices, one per row of pts.
    void getPoints(const int* idx, size_t nidx, Mat& pts) const;
    void getPoints(const Mat& idxs, Mat& pts) const;

    int dims() const;

    Mat points;

  private:
    std::unique_ptr<nn::KdTreeCore<float>> tree;
};

namespace flann {

enum flann_algorithm_t {
    FLANN_INDEX_LINEAR = 0,
    FLANN_INDEX_KDTREE = 1,
    FLANN_INDEX_KMEANS = 2,
    FLANN_INDEX_COMPOSITE = 3,
    FLANN_INDEX_SAVED = 254,
    FLANN_INDEX_AUTOTUNED = 255,
};

enum flann_centers_init_t {
    FLANN_CENTERS_RANDOM = 0,
    FLANN_CENTERS_GONZALES = 1,
    FLANN_CENTERS_KMEANSPP = 2,
};

struct IndexParams {
    virtual ~IndexParams() = default;
    int algorithm = FLANN_INDEX_LINEAR;
};

struct LinearIndexParams : IndexParams {
    LinearIndexParams() { algorithm = FLANN_INDEX_LINEAR; }
};

// A forest of randomised k-d trees: each splits on a coordinate drawn among the five of
// largest variance, at its mean.
struct KDTreeIndexParams : IndexParams {
    explicit KDTreeIndexParams(int trees = 4) : trees(trees) { algorithm = FLANN_INDEX_KDTREE; }
    int trees;
};

// A hierarchical k-means tree: branching clusters per node, refined for iterations rounds
// (< 0: until stable); cb_index weighs a cluster's radius into the order of the search.
struct KMeansIndexParams : IndexParams {
    KMeansIndexParams(int branching = 32, int iterations = 11,
                      int centers_init = FLANN_CENTERS_RANDOM, float cb_index = 0.2f)
        : branching(branching), iterations(iterations), centers_init(centers_init),
          cb_index(cb_index) {
        algorithm = FLANN_INDEX_KMEANS;
    }
    int branching;
    int iterations;
    int centers_init;
    float cb_index;
};

// Both of the above, searched together.
struct CompositeIndexParams : IndexParams {
    CompositeIndexParams(int trees = 4, int branching = 32, int iterations = 11,
                         int centers_init = FLANN_CENTERS_RANDOM, float cb_index = 0.2f)
        : trees(trees), branching(branching), iterations(iterations), centers_init(centers_init),
          cb_index(cb_index) {
        algorithm = FLANN_INDEX_COMPOSITE;
    }
    int trees;
    int branching;
    int iterations;
    int centers_init;
    float cb_index;
};

// Chooses among the linear scan, k-d forests and k-means trees (and their search effort)
// the configuration of least cost that reaches target_precision on a sample_fraction of
// the points; the cost counts distance computations per query plus build_weight times
// those of building (memory_weight times the index's size in points). The tuned index
// searches with the effort it chose, whatever the search parameters ask.
struct AutotunedIndexParams : IndexParams {
    AutotunedIndexParams(float target_precision = 0.9f, float build_weight = 0.01f,
                         float memory_weight = 0, float sample_fraction = 0.1f)
        : target_precision(target_precision), build_weight(build_weight),
          memory_weight(memory_weight), sample_fraction(sample_fraction) {
        algorithm = FLANN_INDEX_AUTOTUNED;
    }
    float target_precision;
    float build_weight;
    float memory_weight;
    float sample_fraction;
};

// An index read back from a file that Index::save wrote over the same points.
struct SavedIndexParams : IndexParams {
    explicit SavedIndexParams(std::string filename) : filename(std::move(filename)) {
        algorithm = FLANN_INDEX_SAVED;
    }
    std::string filename;
};

// checks: how many points a search compares at most (the linear scan compares all).
struct SearchParams {
    explicit SearchParams(int checks = 32) : checks(checks) {}
    int checks;
};

// An index over the rows of a GX_32FC1 matrix, which it refers to (the caller keeps it
// alive and unchanged). Distances are squared Euclidean.
class Index {
  public:
    Index(const Mat& features, const IndexParams& params);
    ~Index();
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    // knn nearest per query (nearest first; -1 and FLT_MAX past the points found).
    void knnSearch(const std::vector<float>& query, std::vector<int>& indices,
                   std::vector<float>& dists, int knn, const SearchParams& params);
    void knnSearch(const Mat& queries, Mat& indices, Mat& dists, int knn,
                   const SearchParams& params);
    // The nearest points within radius (a squared distance) of one query, at most as many as
    // indices holds (its size, or a matrix header's element count), nearest first; returns
    // how many were written.
    int radiusSearch(const std::vector<float>& query, std::vector<int>& indices,
                     std::vector<float>& dists, float radius, const SearchParams& params);
    int radiusSearch(const Mat& query, Mat& indices, Mat& dists, float radius,
                     const SearchParams& params);

    // Writes the index (not the points) to a file; a failed write raises.
    void save(std::string filename) const;

    int veclen() const;
    int size() const;

  private:
    Mat features;
    std::unique_ptr<nn::IndexImpl> impl;
};

} // namespace flann
} // namespace gx
