/*
 * Runs k-means on three generated point groups and checks the labels, centres and compactness it
 * returns. Sample i belongs to group i % 3, and since the numbering of clusters is arbitrary, the
 * checks compare labels with each other instead of with fixed values. The plain functions are
 * tested with label vectors of several layouts and with bad arguments, the class form with outputs
 * it allocates itself.
 */
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "test_array_helpers.hpp"

#include "gycore/arithm.hpp"

namespace {

// Three tight, well-separated groups of 2-d points, interleaved in row order.
struct Clusters {
    static constexpr int n = 90;
    float pts[n][2];
    // A fixed seed and wrapping unsigned arithmetic give the same points on every run. dx and dy
    // lie in [-0.5, 0.5), so after the factor 3 a point is at most 1.5 from its group's middle
    // along each axis.
    Clusters() {
        const float cx[3] = {0, 50, -40}, cy[3] = {0, 40, 60};
        unsigned s = 7;
        for (int i = 0; i < n; i++) {
            s = s * 1103515245u + 12345u;
            float dx = ((s >> 8) % 1000) / 1000.0f - 0.5f;
            s = s * 1103515245u + 12345u;
            float dy = ((s >> 8) % 1000) / 1000.0f - 0.5f;
            pts[i][0] = cx[i % 3] + 3 * dx;
            pts[i][1] = cy[i % 3] + 3 * dy;
        }
    }
};

// Every group has one label, and the groups have different labels.
void expectGroupsFound(const int* labels, int stride, int n) {
    // The first three samples supply the reference label of each group; three distinct values in
    // the set prove that no two groups were merged. stride is the distance between labels in ints.
    std::set<int> seen;
    for (int g = 0; g < 3; g++) {
        int l = labels[g * stride];
        EXPECT_GE(l, 0);
        EXPECT_LT(l, 3);
        seen.insert(l);
        for (int i = g; i < n; i += 3) EXPECT_EQ(labels[i * stride], l) << "sample " << i;
    }
    EXPECT_EQ(seen.size(), 3u);
}

TEST(KMeans, SeparatedClustersIntoAShrunkRowHeader) {
    Clusters data;
    GxMat samples = gxMat(Clusters::n, 2, GX_32FC1, data.pts);
    // The trainer's layout: a row vector over a longer buffer, its column count lowered.
    std::vector<int> buf(Clusters::n + 10, -7);
    // The header first spans all n + 10 entries. Lowering cols must keep the function off the last
    // ten, which hold -7 to show any write.
    GxMat labels = gxMat(1, Clusters::n + 10, GX_32SC1, buf.data());
    labels.cols = Clusters::n;
    GxTermCriteria crit(GX_TERMCRIT_EPS, 1000, 1e-5);
    float centres[3][2];
    GxMat c = gxMat(3, 2, GX_32FC1, centres);
    double compactness = -1;
    gxKMeans2(&samples, 3, &labels, crit, 1, nullptr, 0, &c, &compactness);
    expectGroupsFound(buf.data(), 1, Clusters::n);
    for (int i = Clusters::n; i < Clusters::n + 10; i++) EXPECT_EQ(buf[i], -7);
    EXPECT_GT(compactness, 0);
    EXPECT_LT(compactness, Clusters::n * 4.5); // each point within 3/sqrt(2) of its centre
    // Sample 1 is in the group around (50, 40), so its label tells which row of centres to look
    // at.
    EXPECT_NEAR(centres[buf[1]][0], 50, 1);
    EXPECT_NEAR(centres[buf[1]][1], 40, 1);

    // Without a generator the result is the same on every run.
    std::vector<int> again(Clusters::n + 10, -7);
    GxMat labels2 = gxMat(1, Clusters::n, GX_32SC1, again.data());
    gxKMeans2(&samples, 3, &labels2, crit, 1);
    // Comparing the whole buffers covers the untouched tails as well.
    EXPECT_EQ(again, buf);
}

TEST(KMeans, ColumnLabelsWithStepAndInitialLabels) {
    Clusters data;
    GxMat samples = gxMat(Clusters::n, 2, GX_32FC1, data.pts);
    std::vector<int> buf(Clusters::n * 2, 0);
    GxMat labels;
    gxInitMatHeader(&labels, Clusters::n, 1, GX_32SC1, buf.data(), 2 * sizeof(int));
    // Group 0 starts as cluster 2 and the other two share cluster 0, so cluster 1 starts empty and
    // the run has to fill it. Odd entries are the gaps between labels and must stay 0.
    for (int i = 0; i < Clusters::n; i++) buf[2 * i] = i % 3 == 0 ? 2 : 0; // rough start
    GxRNG rng = 12345;
    gxKMeans2(&samples, 3, &labels, GxTermCriteria(GX_TERMCRIT_ITER, 50, 0), 3, &rng,
              GX_KMEANS_USE_INITIAL_LABELS);
    expectGroupsFound(buf.data(), 2, Clusters::n);
    for (int i = 0; i < Clusters::n; i++) EXPECT_EQ(buf[2 * i + 1], 0);

    // With three clusters the valid initial labels are 0 to 2.
    buf[0] = 3;
    EXPECT_EQ(errorCode([&] {
                  gxKMeans2(&samples, 3, &labels, GxTermCriteria(GX_TERMCRIT_ITER, 5, 0), 1,
                            nullptr, GX_KMEANS_USE_INITIAL_LABELS);
              }),
              GX_ERR_OUT_OF_RANGE);
    EXPECT_EQ(errorCode([&] { gxKMeans2(&samples, 0, &labels, GxTermCriteria(), 1); }),
              GX_ERR_OUT_OF_RANGE);
    GxMat shortLabels = gxMat(1, 5, GX_32SC1, buf.data());
    EXPECT_EQ(errorCode([&] { gxKMeans2(&samples, 3, &shortLabels, GxTermCriteria(), 1); }),
              GX_ERR_BAD_SIZE);
}

TEST(KMeans, ClassForm) {
    Clusters data;
    gx::Mat samples(Clusters::n, 2, GX_32FC1, data.pts), labels, centres;
    double compactness =
        gx::kmeans(samples, 3, labels, gx::TermCriteria(gx::TermCriteria::COUNT, 100, 0), 2,
                   gx::KMEANS_PP_CENTERS, &centres);
    // Size is width by height: labels come back as a column of 90 rows, centres as 3 rows of 2
    // coordinates.
    ASSERT_EQ(labels.size(), gx::Size(1, Clusters::n));
    ASSERT_EQ(centres.size(), gx::Size(2, 3));
    expectGroupsFound((const int*)labels.data, 1, Clusters::n);
    EXPECT_LT(compactness, Clusters::n * 4.5);
}

} // namespace
