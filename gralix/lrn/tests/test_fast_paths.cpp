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
