// The matrix-product paths of the models against plain per-sample reference routines, on
// random data with many exact ties.
#include <algorithm>
#include <numeric>

#include "lrn_test_util.hpp"

using namespace lrntest;

namespace {

// Samples on a coarse grid (many equal distances) or uniform, in d dimensions.
Mat random_points(int n, int d, gx::RNG& rng, bool grid) {
    Mat m(n, d, GX_32FC1);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < d; j++) m.f(i, j) = grid ? (float)(rng.next() % 4) : (float)rng;
    return m;
}

// The k nearest rows of s to x by a full scan: float differences squared and summed in double,
// ties to the earlier row.
std::vector<int> scan_nearest(const Mat& s, const float* x, int k, std::vector<double>& d) {
    const int n = s.m->rows, dims = s.m->cols;
    d.assign(n, 0);
    for (int j = 0; j < n; j++) {
        const float* p = (const float*)(s.m->data.ptr + (size_t)j * s.m->step);
        for (int v = 0; v < dims; v++) d[j] += (double)(x[v] - p[v]) * (x[v] - p[v]);
    }
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::partial_sort(order.begin(), order.begin() + k, order.end(),
                      [&](int a, int b) { return d[a] < d[b] || (d[a] == d[b] && a < b); });
    order.resize(k);
    return order;
}

} // namespace

TEST(KNearest, NeighboursAreThoseOfAFullScan) {
    gx::RNG rng(2024);
    int cases = 0;
    for (int trial = 0; trial < 24; trial++) {
        const int n = 1 + (int)(rng.next() % 300), d = 1 + (int)(rng.next() % 20);
        const int k = 1 + (int)(rng.next() % std::min(n, 12)), queries = 150;
        const bool grid = trial % 2 == 0;
        Mat s = random_points(n, d, rng, grid), q = random_points(queries, d, rng, grid);
        // offset far from the origin: the product form then cancels badly
        if (trial % 3 == 0)
            for (Mat* m : {&s, &q})
                for (int i = 0; i < m->m->rows; i++)
                    for (int j = 0; j < d; j++) m->f(i, j) += 1000;
        // every sample's response is its row, so the responses name the neighbours
        Mat rows(n, 1, GX_32FC1), dist(queries, k, GX_32FC1), resp(queries, k, GX_32FC1);
        for (int i = 0; i < n; i++) rows.f(i, 0) = (float)i;
        GxKNearest knn(s, rows, nullptr, false, k);
        knn.find_nearest(q, k, nullptr, nullptr, resp, dist);
        std::vector<double> ref_d;
        for (int i = 0; i < queries; i++, cases++) {
            std::vector<int> ref = scan_nearest(s, &q.f(i, 0), k, ref_d);
            for (int j = 0; j < k; j++) {
                ASSERT_EQ(resp.f(i, j), (float)ref[j])
                    << "trial " << trial << " query " << i << " neighbour " << j;
                ASSERT_EQ(dist.f(i, j), (float)ref_d[ref[j]]);
            }
        }
    }
    EXPECT_EQ(cases, 24 * 150);
}

namespace {

// The per-sample decision of the normal Bayes classifier from its statistics: the class of
// the least Mahalanobis distance plus log determinant minus twice the log prior, and the
// gap to the runner-up.
struct BayesProbe : GxNormalBayesClassifier {
    using GxNormalBayesClassifier::GxNormalBayesClassifier;
    int decide(const float* p, double* gap) const {
        const int d = var_count, m = (int)labels.size();
        std::vector<double> score(m);
        for (int k = 0; k < m; k++) {
            const double *mu = &mean[(size_t)k * d], *ic = &inv_cov[(size_t)k * d * d];
            double maha = 0;
            for (int a = 0; a < d; a++)
                for (int b = 0; b < d; b++)
                    maha += (p[var_idx[a]] - mu[a]) * ic[a * d + b] * (p[var_idx[b]] - mu[b]);
            score[k] = maha + log_det[k] - 2 * log_prior[k];
        }
        std::vector<int> order(m);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return score[a] < score[b]; });
        *gap = m > 1 ? score[order[1]] - score[order[0]] : 1;
        return labels[order[0]];
    }
};

} // namespace

TEST(NormalBayes, PredictionsAreThoseOfPerSampleScores) {
    gx::RNG rng(77);
    int cases = 0;
    for (int trial = 0; trial < 8; trial++) {
        const int d = 2 + trial * 3, classes = 2 + trial % 4, n = 40 * classes + 10 * d;
        const int queries = 500;
        Mat x(n, d, GX_32FC1), y(n, 1, GX_32FC1), q(queries, d, GX_32FC1);
        for (int i = 0; i < n; i++) {
            y.f(i, 0) = (float)(i % classes);
            for (int j = 0; j < d; j++)
                x.f(i, j) = (float)(rng.gaussian(1.0) + (i % classes) * (j % 3));
        }
        for (int i = 0; i < queries; i++)
            for (int j = 0; j < d; j++) q.f(i, j) = (float)rng.gaussian(2.0);
        // every other trial skips the first column
        Mat cols(1, d - trial % 2, GX_32SC1);
        for (int j = 0; j < cols.m->cols; j++) cols.m->data.i[j] = j + trial % 2;
        BayesProbe nb(x, y, cols, nullptr);
        Mat out(queries, 1, GX_32FC1);
        nb.predict(q, out);
        for (int i = 0; i < queries; i++, cases++) {
            double gap;
            int label = nb.decide(&q.f(i, 0), &gap);
            if (gap > 1e-9) {
                ASSERT_EQ(out.f(i, 0), (float)label) << "trial " << trial << " query " << i;
            }
        }
    }
    EXPECT_EQ(cases, 8 * 500);
}
