// Bundle adjustment: a ring of eight distorted cameras around a cloud of points, with disturbed
// poses, distortions and points, is brought back to an exact fit; argument errors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gx/bundle.hpp"
#include "gycore/arithm.hpp"
#include "gycore/matexpr.hpp"
#include "gycore/rng.h"

namespace {

// image[c][j] and visible[c][j] go by camera first and point second, and K, R, T and D hold one
// matrix per camera in the same order. A hidden observation still has an entry, so the inner lists
// stay as long as points.
struct Scene {
    std::vector<gx::Point3d> points;
    std::vector<std::vector<gx::Point2d>> image;
    std::vector<std::vector<int>> visible;
    std::vector<gx::Mat> K, R, T, D;
};

// The pinhole projection with radial (k1, k2) and tangential (p1, p2) distortion.
gx::Point2d projectPoint(const gx::Mat& K, const gx::Mat& R, const gx::Mat& T, const gx::Mat& D,
                         const gx::Point3d& X) {
    // The division by the depth c[2] needs it nonzero. In the ring it is at least 0.75: the
    // nearest cameras stand 1 from the origin and a point comes at most 0.25 closer.
    double c[3];
    for (int i = 0; i < 3; i++)
        c[i] = R.at<double>(i, 0) * X.x + R.at<double>(i, 1) * X.y + R.at<double>(i, 2) * X.z +
               T.at<double>(i);
    double a = c[0] / c[2], b = c[1] / c[2], r2 = a * a + b * b;
    double k1 = D.at<double>(0), k2 = D.at<double>(1), p1 = D.at<double>(2), p2 = D.at<double>(3);
    double radial = 1 + k1 * r2 + k2 * r2 * r2;
    double x = a * radial + 2 * p1 * a * b + p2 * (r2 + 2 * a * a);
    double y = b * radial + p1 * (r2 + 2 * b * b) + 2 * p2 * a * b;
    return gx::Point2d(K.at<double>(0, 0) * x + K.at<double>(0, 2),
                       K.at<double>(1, 1) * y + K.at<double>(1, 2));
}

Scene ring() {
    Scene s;
    gx::RNG rng(7);
    for (int j = 0; j < 50; j++)
        s.points.emplace_back(rng.uniform(-0.25, 0.25), rng.uniform(-0.25, 0.25),
                              rng.uniform(-0.25, 0.25));
    // Half the image width, 320 pixels, subtends 15 degrees, so f is about 1194.
    const double f = 320 / std::tan(15 * M_PI / 180);
    const double centres[8][2] = {{1, 1},   {0, 1},  {-1, 1}, {-1, 0},
                                  {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
    for (int c = 0; c < 8; c++) {
        double cx = centres[c][0], cy = centres[c][1], len = std::hypot(cx, cy);
        // Rows: the sideways axis, down, and the viewing direction towards the origin.
        double rows[9] = {-cy / len, cx / len, 0, 0, 0, -1, -cx / len, -cy / len, 0};
        // R is laid over the local array, hence the clone when it is stored. For the camera at (1,
        // 0) the rows are (0, 1, 0), (0, 0, -1), (-1, 0, 0) and T is (0, 0, 1): the origin lies at
        // depth 1.
        gx::Mat R(3, 3, GX_64FC1, rows);
        gx::Mat C = (gx::Mat_<double>(3, 1) << cx, cy, 0);
        gx::Mat T = -(R * C);
        s.R.push_back(R.clone());
        s.T.push_back(T);
        s.K.push_back((gx::Mat_<double>(3, 3) << f, 0, 319.5, 0, f, 239.5, 0, 0, 1));
        s.D.push_back((gx::Mat_<double>(4, 1) << -0.5, -0.5, 0.001 * c, -0.001 * c));
        std::vector<gx::Point2d> img;
        std::vector<int> vis;
        // A point is missed by one or two of the eight cameras, so at least six constrain it;
        // point 0 is missed by cameras 0 and 5.
        for (int j = 0; j < 50; j++) {
            img.push_back(projectPoint(s.K[c], s.R[c], s.T[c], s.D[c], s.points[j]));
            vis.push_back((j + c) % 5 != 0); // every camera misses a fifth of the points
        }
        s.image.push_back(img);
        s.visible.push_back(vis);
    }
    return s;
}

// Mean squared pixel distance over the 8 x 40 = 320 visible observations, with no square root
// taken. It projects with the test's own projectPoint, not with the library.
double reprojectionError(const Scene& s) {
    double e = 0;
    int n = 0;
    for (size_t c = 0; c < s.K.size(); c++)
        for (size_t j = 0; j < s.points.size(); j++) {
            if (!s.visible[c][j]) continue;
            gx::Point2d p = projectPoint(s.K[c], s.R[c], s.T[c], s.D[c], s.points[j]);
            e += std::pow(p.x - s.image[c][j].x, 2) + std::pow(p.y - s.image[c][j].y, 2);
            n++;
        }
    return e / n;
}

TEST(BundleAdjust, RecoversAnExactFitFromDisturbedStart) {
    const Scene truth = ring();
    Scene s = truth;
    gx::RNG rng(11);
    for (size_t c = 0; c < s.K.size(); c++) {
        s.R[c] = s.R[c].clone();
        s.T[c] = s.T[c].clone();
        s.D[c] = s.D[c] * 1.05;
        gx::Mat r;
        gx::Rodrigues(s.R[c], r);
        // Stretching the rotation vector keeps its axis and adds 0.1 rad to the angle. The length
        // is nonzero because no camera of the ring has the identity rotation.
        r *= (gx::norm(r) + 0.1) / gx::norm(r);
        gx::Rodrigues(r, s.R[c]);
        for (int i = 0; i < 3; i++) s.T[c].at<double>(i) += rng.uniform(-0.01, 0.01);
    }
    for (gx::Point3d& p : s.points)
        p = p + gx::Point3d(rng.gaussian(0.01), rng.gaussian(0.01), rng.gaussian(0.01));
    // More than 10 pixels RMS at the start, so a call that changed nothing would fail below.
    ASSERT_GT(reprojectionError(s), 100.0);
    double err = gx::LevMarqSparse::bundleAdjust(
        s.points, s.image, s.visible, s.K, s.R, s.T, s.D,
        gx::TermCriteria(gx::TermCriteria::COUNT + gx::TermCriteria::EPS, 200, 1e-16));
    // Poses and points are not compared with truth: moving, turning or scaling the whole scene
    // together with its cameras leaves the images unchanged.
    EXPECT_LT(reprojectionError(s), 1e-12);
    EXPECT_NEAR(err, reprojectionError(s), 1e-12);
    // The distortions do not depend on the choice of the world frame, so they return exactly.
    for (size_t c = 0; c < s.D.size(); c++)
        EXPECT_LT(gx::norm(s.D[c], truth.D[c], gx::NORM_INF), 1e-6) << "camera " << c;
    // The rotations stay rotations.
    gx::Mat I = s.R[3] * s.R[3].t();
    EXPECT_LT(gx::norm(I, gx::Mat::eye(3, 3, GX_64FC1), gx::NORM_INF), 1e-12);
}

TEST(BundleAdjust, RefusesMismatchedInputs) {
    Scene s = ring();
    // Gives the code of the thrown exception, or 0 when the call accepts the scene.
    auto code = [](Scene t) {
        try {
            gx::LevMarqSparse::bundleAdjust(t.points, t.image, t.visible, t.K, t.R, t.T, t.D);
        } catch (const gx::Exception& e) {
            return e.code;
        }
        return 0;
    };
    Scene fewer = s;
    fewer.T.pop_back();
    EXPECT_EQ(code(fewer), GX_ERR_UNMATCHED_SIZES);
    Scene shortVis = s;
    // Leaves 49 flags for camera 2 against 50 points.
    shortVis.visible[2].pop_back();
    EXPECT_EQ(code(shortVis), GX_ERR_UNMATCHED_SIZES);
    Scene badDist = s;
    badDist.D[0] = gx::Mat(3, 1, GX_64FC1, gx::Scalar(0));
    EXPECT_EQ(code(badDist), GX_ERR_BAD_ARG);
}

} // namespace
