// Calibration of one camera from 20 noise-free views of a 9 x 6 point board.
#include <benchmark/benchmark.h>

#include <vector>

#include "gx/gx.h"
#include "gycore/rng.h"

namespace {

void BM_CalibrateCamera_20Views_9x6(benchmark::State& state) {
    const gx::Size size(800, 600);
    // The focal lengths are 760 and 752 pixels, with the principal point at (405, 297), slightly
    // off the middle of the 800 x 600 image.
    gx::Mat A = (gx::Mat_<double>(3, 3) << 760, 0, 405, 0, 752, 297, 0, 0, 1);
    gx::Mat D = (gx::Mat_<double>(1, 5) << -0.18, 0.07, 0.0015, -0.0009, 0);
    std::vector<gx::Point3f> board;
    // Points run row by row at unit spacing in the plane z = 0: j = 10 gives (1, 1, 0).
    for (int j = 0; j < 54; j++) board.push_back(gx::Point3f((float)(j % 9), (float)(j / 9), 0));
    gx::Mat obj(54, 1, GX_32FC3, board.data());
    std::vector<std::vector<gx::Point3f>> object;
    std::vector<std::vector<gx::Point2f>> image;
    // The fixed seed makes each run calibrate from the same views.
    gx::RNG rng(7);
    while (object.size() < 20) {
        gx::Mat r = (gx::Mat_<double>(3, 1) << rng.uniform(-0.6, 0.6), rng.uniform(-0.6, 0.6),
                     rng.uniform(-0.3, 0.3));
        gx::Mat t = (gx::Mat_<double>(3, 1) << rng.uniform(-6.0, -2.0), rng.uniform(-4.0, -1.0),
                     rng.uniform(11.0, 18.0));
        std::vector<gx::Point2f> pts;
        gx::projectPoints(obj, r, t, A, D, pts);
        bool inside = true;
        for (const gx::Point2f& p : pts)
            inside = inside && p.x > 0 && p.y > 0 && p.x < size.width && p.y < size.height;
        // A pose that puts a point on or outside the image border is dropped and another is drawn,
        // so the loop counts accepted views only.
        if (!inside) continue;
        object.push_back(board);
        image.push_back(pts);
    }
    for (auto _ : state) {
        // The outputs are created anew in each iteration, so no calibration starts from the result
        // of the one before.
        gx::Mat camera, dist = gx::Mat::zeros(1, 5, GX_64FC1);
        std::vector<gx::Mat> rvecs, tvecs;
        double err = gx::calibrateCamera(object, image, size, camera, dist, rvecs, tvecs, 0);
        benchmark::DoNotOptimize(err);
    }
}
BENCHMARK(BM_CalibrateCamera_20Views_9x6)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
