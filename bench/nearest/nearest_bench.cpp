// Queries per second into 100,000 points of 128 dimensions: the k-d forest at the fewest
// checks that reach 90 % recall of the true nearest neighbour, against the linear scan.
// The points come from 200 Gaussian clusters whose spread falls off over the dimensions
// (as descriptors of natural images do); the queries are further draws, not stored points.
#include <chrono>
#include <cstdio>

#include "gx/nearest.hpp"
#include "gycore/rng.h"

namespace {

const int kPoints = 100000, kQueries = 10000, kDims = 128, kClusters = 200;

gx::Mat draw(int rows, gx::RNG& rng, const gx::Mat& centres) {
    gx::Mat m(rows, kDims, GX_32FC1);
    for (int i = 0; i < rows; i++) {
        const float* c = centres.ptr<float>((int)(rng.next() % kClusters));
        for (int j = 0; j < kDims; j++)
            m.at<float>(i, j) = c[j] + (float)rng.gaussian(0.6 / (1 + j / 16.0));
    }
    return m;
}

double seconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main() {
    gx::RNG rng(99);
    gx::Mat centres(kClusters, kDims, GX_32FC1);
    rng.fill(centres, gx::RNG::UNIFORM, gx::Scalar(0), gx::Scalar(4));
    gx::Mat pts = draw(kPoints, rng, centres), queries = draw(kQueries, rng, centres);

    // The truth for every query, by the linear scan (timed on all of them).
    gx::flann::Index linear(pts, gx::flann::LinearIndexParams());
    gx::Mat truth, dist;
    auto start = std::chrono::steady_clock::now();
    linear.knnSearch(queries, truth, dist, 1, gx::flann::SearchParams());
    double linearSeconds = seconds(start);

    for (int trees : {4, 8}) {
        start = std::chrono::steady_clock::now();
        gx::flann::Index forest(pts, gx::flann::KDTreeIndexParams(trees));
        double buildSeconds = seconds(start);
        for (int checks = 32; checks <= kPoints; checks *= 2) {
            gx::Mat idx;
            start = std::chrono::steady_clock::now();
            forest.knnSearch(queries, idx, dist, 1, gx::flann::SearchParams(checks));
            double searchSeconds = seconds(start);
            int hits = 0;
            for (int i = 0; i < kQueries; i++) hits += idx.at<int>(i, 0) == truth.at<int>(i, 0);
            double recall = (double)hits / kQueries;
            if (recall < 0.9) continue;
            std::printf("k-d forest of %d trees: build %.2f s; %d checks give recall %.3f at %.0f "
                        "queries/s\n",
                        trees, buildSeconds, checks, recall, kQueries / searchSeconds);
            break;
        }
    }
    std::printf("linear scan: %.0f queries/s\n", kQueries / linearSeconds);
    return 0;
}
