// k-means clustering of matrix rows with k-means++ seeding.
#include <Eigen/Dense>
#include <algorithm>
#include <cfloat>
#include <vector>

#include "arithm_impl.hpp"
#include "gycore/rng.h"

namespace {

using gx::ew::View;
using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The label vector: n 32-bit integers along a row or down a column.
struct Labels {
    // A view into memory it does not own. The stride counts bytes, not elements, so one index
    // operator serves both row and column layouts.
    uchar* data;
    size_t stride;
    int& operator[](int i) const { return *(int*)(data + stride * i); }
};

// Rejects anything but n integers in a single row or column. For a 1 x n array neighbouring labels
// lie step[1] bytes apart, for n x 1 they lie step[0] apart, a whole row step.
Labels labelVector(const GxArr* arr, int n) {
    View v = gx::ew::operand(arr);
    if (v.type != GX_32SC1 || v.dims != 2 || (v.size[0] != 1 && v.size[1] != 1) ||
        (int)v.total() != n)
        GX_ERROR(GX_ERR_BAD_SIZE, "The labels must be a 32SC1 vector of one label per sample");
    return Labels{v.data, v.size[0] == 1 ? v.step[1] : v.step[0]};
}

// Holds the centres that seed or centersFrom sets and that run then refines by alternating assign
// and centersFrom. One of the first two has to precede run, because the constructor sizes the
// centres without filling them. Both overwrite every centre, so one object serves several
// attempts.
class KMeans {
  public:
    KMeans(const Matrix& samples, int k) : x(samples), k(k), centers(k, samples.cols()) {}

    // k-means++: the first centre uniformly, each further one with probability
    // proportional to the squared distance to the nearest centre chosen so far.
    void seed(GxRNG& rng) {
        const int n = (int)x.rows();
        std::vector<double> d2(n, DBL_MAX);
        // The min keeps the index valid should the product come out as n.
        int pick = std::min((int)(gxRandReal(&rng) * n), n - 1);
        for (int c = 0; c < k; c++) {
            centers.row(c) = x.row(pick);
            double total = 0;
            for (int i = 0; i < n; i++) {
                // d2 keeps the distance to the nearest centre so far, so each round compares with
                // the new centre only; DBL_MAX makes the first round take its own distance.
                d2[i] = std::min(d2[i], (x.row(i) - centers.row(c)).squaredNorm());
                total += d2[i];
            }
            if (c + 1 == k) break;
            double target = gxRandReal(&rng) * total;
            // The fallback when the walk below never drops under zero: the total is 0 because
            // every sample coincides with a centre, or rounding leaves a remainder.
            pick = n - 1;
            // Walks the cumulative sum. With d2 = {0, 1, 3} and a draw of 0.5, target starts at 2
            // and goes 2, 1, -2, which picks sample 2. The strict comparison keeps samples at
            // distance 0 from being picked here.
            for (int i = 0; i < n; i++) {
                target -= d2[i];
                if (target < 0) {
                    pick = i;
                    break;
                }
            }
        }
    }

    // Means of the clusters; an empty cluster takes the sample farthest from its mean
    // (among clusters of more than one sample).
    void centersFrom(const std::vector<int>& labels) {
        const int n = (int)x.rows();
        std::vector<int> count(k, 0);
        centers.setZero();
        for (int i = 0; i < n; i++) {
            centers.row(labels[i]) += x.row(i);
            count[labels[i]]++;
        }
        for (int c = 0; c < k; c++)
            if (count[c]) centers.row(c) /= count[c];
        // Runs after all the divisions, since the distances below need finished means and not
        // sums.
        for (int c = 0; c < k; c++) {
            if (count[c]) continue;
            int far = -1;
            double best = -1;
            for (int i = 0; i < n; i++) {
                // Taking the only member of a cluster would just empty that one instead.
                if (count[labels[i]] < 2) continue;
                double d = (x.row(i) - centers.row(labels[i])).squaredNorm();
                if (d > best) {
                    best = d;
                    far = i;
                }
            }
            if (far < 0) continue; // fewer distinct samples than clusters
            // The move shows in the counts alone; labels stays as given until the next assign.
            count[labels[far]]--;
            count[c] = 1;
            centers.row(c) = x.row(far);
        }
    }

    // Nearest centre of every sample (the lowest index on ties); returns the compactness.
    double assign(std::vector<int>& labels) const {
        double compactness = 0;
        for (int i = 0; i < (int)x.rows(); i++) {
            double best = DBL_MAX;
            for (int c = 0; c < k; c++) {
                double d = (x.row(i) - centers.row(c)).squaredNorm();
                if (d < best) {
                    best = d;
                    labels[i] = c;
                }
            }
            compactness += best;
        }
        return compactness;
    }

    // Lloyd iterations from the current centres.
    double run(std::vector<int>& labels, int maxIter, double eps) {
        for (int iter = 0; iter < maxIter; iter++) {
            assign(labels);
            Matrix old = centers;
            centersFrom(labels);
            double shift = 0;
            for (int c = 0; c < k; c++)
                shift = std::max(shift, (centers.row(c) - old.row(c)).squaredNorm());
            // The shift is a squared distance, hence eps squared. With eps = 0 the loop ends early
            // only once no centre moves at all.
            if (shift <= eps * eps) break;
        }
        // The loop leaves with centres newer than the labels, so this last assignment makes labels
        // and compactness belong to the final centres.
        return assign(labels);
    }

    // A reference, so the samples must outlive this object.
    const Matrix& x;
    int k;
    Matrix centers;
};

// Each channel becomes a column of its own: an n x 1 array of two channels loads as n x 2.
Matrix loadSamples(const GxArr* arr) {
    View v = gx::ew::operand(arr);
    int depth = GX_MAT_DEPTH(v.type);
    if (v.dims != 2 || (depth != GX_32F && depth != GX_64F))
        GX_ERROR(GX_ERR_UNSUPPORTED_FORMAT, "The samples must be 32-bit or 64-bit floating point");
    Matrix m(v.size[0], v.size[1] * GX_MAT_CN(v.type));
    gx::ew::readReals(v, m.data());
    return m;
}

} // namespace

int gxKMeans2(const GxArr* samples, int cluster_count, GxArr* labels, GxTermCriteria termcrit,
              int attempts, GxRNG* rng, int flags, GxArr* centers, double* compactness) {
    const Matrix x = loadSamples(samples);
    const int n = (int)x.rows();
    if (cluster_count < 1 || cluster_count > n)
        GX_ERROR(GX_ERR_OUT_OF_RANGE, "The number of clusters must lie in [1, number of samples]");
    Labels out = labelVector(labels, n);
    // The count bounds the iterations also when only the accuracy is asked for.
    const int maxIter = std::clamp(termcrit.max_iter > 0 ? termcrit.max_iter : 100, 1, 10000);
    // Without the EPS flag the epsilon is ignored, and a negative one counts as 0.
    const double eps = termcrit.type & GX_TERMCRIT_EPS ? std::max(termcrit.epsilon, 0.0) : 0;
    // Without a generator from the caller every call starts from this same state, so its draws
    // repeat. A given one is used by reference and advances from attempt to attempt.
    GxRNG fixedState = ~(GxRNG)0;
    GxRNG& state = rng ? *rng : fixedState;

    KMeans km(x, cluster_count);
    std::vector<int> current(n), best(n);
    Matrix bestCenters;
    double bestCompactness = DBL_MAX;
    for (int a = 0; a < std::max(attempts, 1); a++) {
        // Only the first attempt can start from the caller's labels; further ones are seeded.
        if (a == 0 && (flags & GX_KMEANS_USE_INITIAL_LABELS)) {
            for (int i = 0; i < n; i++) {
                current[i] = out[i];
                // Checked before centersFrom, which uses the labels as indices into its counts and
                // centres.
                if (current[i] < 0 || current[i] >= cluster_count)
                    GX_ERROR(GX_ERR_OUT_OF_RANGE, "An initial label is out of range");
            }
            km.centersFrom(current);
        } else {
            km.seed(state);
        }
        double c = km.run(current, maxIter, eps);
        // Strict, so the earliest of equally good attempts is kept. The centres are copied along
        // with the labels because the next attempt overwrites them.
        if (c < bestCompactness) {
            bestCompactness = c;
            best = current;
            bestCenters = km.centers;
        }
    }
    for (int i = 0; i < n; i++) out[i] = best[i];
    if (centers) {
        View v = gx::ew::operand(centers);
        int depth = GX_MAT_DEPTH(v.type);
        if (v.dims != 2 || v.size[0] != cluster_count ||
            v.size[1] * GX_MAT_CN(v.type) != x.cols() || (depth != GX_32F && depth != GX_64F))
            GX_ERROR(GX_ERR_BAD_SIZE, "The centres must be a k x dims floating-point matrix");
        gx::ew::writeReals(bestCenters.data(), v);
    }
    if (compactness) *compactness = bestCompactness;
    return 1;
}
