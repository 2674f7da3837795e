// Nearest-neighbour search speed (run by hand; not a test).
//
// nearest_bench: queries per second into 100,000 points of 128 dimensions, the k-d forest at
// the fewest checks that reach 90 % recall of the true nearest neighbour against the linear
// scan, then the forest's cost per checked point from 256 to 8192 checks (uniform points,
// 4 trees, k = 10) beside the linear scan's cost per query.
//
// nearest_bench kdtree <points> <queries> <dims> <k> <indices out>: the exact k-d tree
// (gx::KDTree) on raw 32F rows written by kdtree_vs_peer.py; prints the processor seconds of
// building and of answering every query, and writes the neighbours' indices (32S rows).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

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

// Processor time of the process, for the timings beside a peer on a shared machine.
double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

// The points come from 200 Gaussian clusters whose spread falls off over the dimensions (as
// descriptors of natural images do); the queries are further draws, not stored points.
void recallAtSpeed() {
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
}

// Uniform points: the forest's cost per check, fastest of three runs over 1000 queries.
void costPerCheck() {
    const int queries = 1000, k = 10;
    gx::RNG rng(7);
    gx::Mat pts(kPoints, kDims, GX_32FC1), q(queries, kDims, GX_32FC1);
    rng.fill(pts, gx::RNG::UNIFORM, gx::Scalar(0), gx::Scalar(1));
    rng.fill(q, gx::RNG::UNIFORM, gx::Scalar(0), gx::Scalar(1));
    auto fastest = [&](gx::flann::Index& index, int checks) {
        gx::Mat idx, dist;
        double best = 1e300;
        for (int r = 0; r < 3; r++) {
            auto start = std::chrono::steady_clock::now();
            index.knnSearch(q, idx, dist, k, gx::flann::SearchParams(checks));
            best = std::min(best, seconds(start));
        }
        return best / queries;
    };
    gx::flann::Index linear(pts, gx::flann::LinearIndexParams());
    double scan = fastest(linear, 0);
    gx::flann::Index forest(pts, gx::flann::KDTreeIndexParams(4));
    std::printf("k-d forest of 4 trees, %d uniform points of %d dimensions, k = %d:\n", kPoints,
                kDims, k);
    for (int checks = 256; checks <= 8192; checks *= 2) {
        double perQuery = fastest(forest, checks);
        std::printf("  %5d checks: %8.1f us per query, %.2f us per check, %.2f x the linear "
                    "scan's time\n",
                    checks, perQuery * 1e6, perQuery * 1e6 / checks, perQuery / scan);
    }
    std::printf("  linear scan: %8.1f us per query\n", scan * 1e6);
}

bool readRows(const char* path, int dims, std::vector<float>& out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || dims < 1) return false;
    size_t bytes = (size_t)in.tellg();
    if (bytes == 0 || bytes % (sizeof(float) * dims)) return false;
    out.resize(bytes / sizeof(float));
    in.seekg(0);
    return (bool)in.read((char*)out.data(), (std::streamsize)bytes);
}

int exactTree(char** argv) {
    const int dims = std::atoi(argv[4]), k = std::atoi(argv[5]);
    std::vector<float> p, q;
    if (!readRows(argv[2], dims, p) || !readRows(argv[3], dims, q) || k < 1) {
        std::fprintf(stderr, "nearest_bench kdtree: unreadable points or queries\n");
        return 2;
    }
    const int n = (int)(p.size() / dims), nq = (int)(q.size() / dims);
    gx::Mat pts(n, dims, GX_32FC1, p.data());
    double start = cpuSeconds();
    gx::KDTree tree(pts, false);
    double build = cpuSeconds() - start;
    std::vector<int> idx((size_t)nq * k);
    start = cpuSeconds();
    for (int i = 0; i < nq; i++)
        tree.findNearest(&q[(size_t)i * dims], k, 0, &idx[(size_t)i * k], nullptr, nullptr);
    double search = cpuSeconds() - start;
    std::ofstream out(argv[6], std::ios::binary);
    out.write((const char*)idx.data(), (std::streamsize)(idx.size() * sizeof(int)));
    std::printf("build %.6f search %.6f\n", build, search);
    return out ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "kdtree") return exactTree(argv);
    if (argc != 1) {
        std::fprintf(stderr, "usage: nearest_bench [kdtree <points> <queries> <dims> <k> <out>]\n");
        return 2;
    }
    recallAtSpeed();
    costPerCheck();
    return 0;
}
