// Greedy snake: a contour started around a shape settles onto it, by grey value and by
// gradient; bad arguments are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gx/segmentation.h"
#include "gycore/array.h"
#include "gycore/error.h"

namespace {

// Runs gxSnakeImage on synthetic images whose outlines are known exactly and checks where the
// contour points end up. The shapes and the starting circles share the centre (80, 80), so
// distance from that centre is the measure of success. The points are moved in place, and each
// test reads its result from the vector it passed in.
const int kSide = 160;

// A dark ring of radii 34..42 on a light ground, or a light square of half side 30 on dark.
GxMat* shapeImage(bool square) {
    GxMat* img = gxCreateMat(kSide, kSide, GX_8UC1);
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            double dx = x - 80, dy = y - 80, r = std::hypot(dx, dy);
            bool in = square ? std::fabs(dx) <= 30 && std::fabs(dy) <= 30 : r >= 34 && r <= 42;
            // Rows are addressed through step, the row length in bytes, which may be larger than
            // the width.
            img->data.ptr[(size_t)y * img->step + x] = square ? (in ? 200 : 30) : (in ? 40 : 220);
        }
    return img;
}

std::vector<GxPoint> circle(int n, double radius) {
    std::vector<GxPoint> pts;
    for (int i = 0; i < n; i++) {
        double a = 2 * M_PI * i / n;
        // The largest radius used, 70, gives coordinates from 10 to 150, inside the 160-pixel
        // image, as the snake refuses points outside it.
        pts.push_back(GxPoint((int)std::lround(80 + radius * std::cos(a)),
                              (int)std::lround(80 + radius * std::sin(a))));
    }
    return pts;
}

void runSnake(GxMat* img, std::vector<GxPoint>& pts, bool gradient, int iterations) {
    // With GX_VALUE each pointer leads to a single weight that serves the whole contour, not to
    // one weight per point.
    float alpha = 0.6f, beta = 0.4f, gamma = 1.2f;
    gxSnakeImage(img, pts.data(), (int)pts.size(), &alpha, &beta, &gamma, GX_VALUE, GxSize(5, 5),
                 gxTermCriteria(GX_TERMCRIT_ITER, iterations, 0), gradient);
}

TEST(Snake, SettlesOnADarkRing) {
    GxMat* img = shapeImage(false);
    // The contour starts 28 pixels outside the ring's outer radius of 42, so it has to travel
    // before it can settle.
    std::vector<GxPoint> pts = circle(36, 70);
    runSnake(img, pts, false, 100);
    for (const GxPoint& p : pts) {
        double r = std::hypot(p.x - 80.0, p.y - 80.0);
        EXPECT_GE(r, 33.0) << p.x << "," << p.y;
        EXPECT_LE(r, 43.0) << p.x << "," << p.y;
    }
    gxReleaseMat(&img);
}

TEST(Snake, SettlesOnASquaresEdgeByGradient) {
    GxMat* img = shapeImage(true);
    std::vector<GxPoint> pts = circle(32, 65);
    runSnake(img, pts, true, 100);
    for (const GxPoint& p : pts) {
        // The larger of the two axis distances is 30 all along the square's edge, corners
        // included: (110, 95) gives max(30, 15) = 30. Since d is whole, the tolerance of 1.5
        // accepts 29, 30 and 31.
        double d = std::max(std::fabs(p.x - 80.0), std::fabs(p.y - 80.0));
        EXPECT_NEAR(d, 30.0, 1.5) << p.x << "," << p.y;
    }
    gxReleaseMat(&img);
}

TEST(Snake, StopsWhenNoPointMoves) {
    // On a flat image with a regular contour nothing is strictly better than staying.
    GxMat* img = gxCreateMat(50, 50, GX_8UC1);
    gxSet(img, gxScalarAll(100));
    std::vector<GxPoint> square = {{20, 20}, {30, 20}, {30, 30}, {20, 30}};
    // The call overwrites its points, so a copy is needed for the comparison.
    std::vector<GxPoint> before = square;
    float alpha = 1, beta = 0, gamma = 1;
    gxSnakeImage(img, square.data(), 4, &alpha, &beta, &gamma, GX_VALUE, GxSize(3, 3),
                 gxTermCriteria(GX_TERMCRIT_ITER, 50, 0), 0);
    for (size_t i = 0; i < square.size(); i++) {
        EXPECT_EQ(square[i].x, before[i].x);
        EXPECT_EQ(square[i].y, before[i].y);
    }
    gxReleaseMat(&img);
}

TEST(Snake, RefusesBadArguments) {
    GxMat* img = shapeImage(false);
    GxMat* colour = gxCreateMat(10, 10, GX_8UC3);
    std::vector<GxPoint> pts = circle(8, 20);
    float a = 1, b = 1, g = 1;
    GxTermCriteria crit = gxTermCriteria(GX_TERMCRIT_ITER, 5, 0);
    EXPECT_THROW(gxSnakeImage(colour, pts.data(), 8, &a, &b, &g, GX_VALUE, GxSize(3, 3), crit, 0),
                 gx::Exception);
    // Two points do not make a closed contour.
    EXPECT_THROW(gxSnakeImage(img, pts.data(), 2, &a, &b, &g, GX_VALUE, GxSize(3, 3), crit, 0),
                 gx::Exception);
    // A window of even width has no centre pixel.
    EXPECT_THROW(gxSnakeImage(img, pts.data(), 8, &a, &b, &g, GX_VALUE, GxSize(4, 3), crit, 0),
                 gx::Exception);
    EXPECT_THROW(gxSnakeImage(img, pts.data(), 8, &a, &b, &g, 3, GxSize(3, 3), crit, 0),
                 gx::Exception);
    EXPECT_THROW(gxSnakeImage(img, pts.data(), 8, &a, nullptr, &g, GX_VALUE, GxSize(3, 3), crit, 0),
                 gx::Exception);
    // Column 160 is one past the last. This comes at the end because pts stays altered, and any
    // later call would be refused for this point.
    pts[3] = GxPoint(kSide, 5);
    EXPECT_THROW(gxSnakeImage(img, pts.data(), 8, &a, &b, &g, GX_VALUE, GxSize(3, 3), crit, 0),
                 gx::Exception);
    gxReleaseMat(&img);
    gxReleaseMat(&colour);
}

} // namespace
