// The k-d forest and the exact k-d tree against a full scan, over many queries and widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gx/nearest.hpp"
#include "gycore/rng.h"

namespace {

// The k nearest rows of pts to q (ties: the lower index first).
std::vector<int> scan(const gx::Mat& pts, const float* q, int k) {
    std::vector<std::pair<double, int>> d((size_t)pts.rows);
    for (int i = 0; i < pts.rows; i++) {
        double s = 0;
        for (int j = 0; j < pts.cols; j++) {
            double e = (double)pts.at<float>(i, j) - q[j];
            s += e * e;
        }
        // A pair compares by distance first and by index second, so putting the index last is what
        // makes equal distances come out with the lower row first.
        d[(size_t)i] = {s, i};
    }
    // Only the first k entries are put in order, which needs k to be no larger than pts.rows; here
    // 7 of 1000.
    std::partial_sort(d.begin(), d.begin() + k, d.end());
    std::vector<int> out;
    for (int i = 0; i < k; i++) out.push_back(d[(size_t)i].second);
    return out;
}

} // namespace

TEST(NearestForest, UnboundedSearchesAreThoseOfAFullScan) {
    gx::RNG rng(41);
    const int k = 7;
    for (int dims : {2, 9, 64}) {
        gx::Mat pts(1000, dims, GX_32FC1), q(300, dims, GX_32FC1);
        rng.fill(pts, gx::RNG::UNIFORM, gx::Scalar(0), gx::Scalar(1));
        rng.fill(q, gx::RNG::UNIFORM, gx::Scalar(0), gx::Scalar(1));
        gx::flann::Index forest(pts, gx::flann::KDTreeIndexParams(4));
        gx::KDTree tree(pts, false);
        gx::Mat idx, dist;
        // The search budget equals the number of points, 1000, so the forest may look at each row
        // and has to match the scan exactly, order included.
        forest.knnSearch(q, idx, dist, k, gx::flann::SearchParams(pts.rows));
        for (int i = 0; i < q.rows; i++) {
            std::vector<int> want = scan(pts, q.ptr<float>(i), k), got(k), exact;
            for (int j = 0; j < k; j++) got[(size_t)j] = idx.at<int>(i, j);
            ASSERT_EQ(got, want) << "forest, " << dims << " dimensions, query " << i;
            // The exact tree gets the same query and is held to the same list, so a mismatch here
            // but not above points at the tree alone.
            tree.findNearest(q.ptr<float>(i), k, 0, exact);
            ASSERT_EQ(exact, want) << "tree, " << dims << " dimensions, query " << i;
        }
    }
}
