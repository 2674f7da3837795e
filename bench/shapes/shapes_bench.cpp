// The convex hull of a million random float points on one core, spread uniformly over a
// square (argument 0) or a disc (argument 1); hull_peer.py times the peer on the same
// kinds of sets.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "gx/gx.h"

namespace {

std::vector<gx::Point2f> randomPoints(int n, bool disc) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<gx::Point2f> pts;
    while ((int)pts.size() < n) {
        gx::Point2f p(u(rng), u(rng));
        if (!disc || p.x * p.x + p.y * p.y <= 1) pts.push_back(p);
    }
    return pts;
}

void BM_ConvexHull(benchmark::State& state) {
    const std::vector<gx::Point2f> pts = randomPoints(1000000, state.range(0) == 1);
    const gx::Mat points((int)pts.size(), 1, GX_32FC2, (void*)pts.data());
    std::vector<int> hull;
    for (auto _ : state) {
        gx::convexHull(points, hull);
        benchmark::DoNotOptimize(hull.data());
    }
    state.counters["vertices"] = (double)hull.size();
}
BENCHMARK(BM_ConvexHull)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
