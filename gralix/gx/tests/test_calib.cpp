// Camera geometry on synthetic scenes with known answers: calibration of a planar target,
// projection Jacobians against central differences, and inversion of the distortion model.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gx/gx.h"
#include "gycore/array.h"
#include "gycore/rng.h"

namespace {

struct Scene {
    gx::Size size{800, 600};
    double fx = 760, fy = 752, cx = 405, cy = 297;
    double k[5] = {-0.18, 0.07, 0.0015, -0.0009, 0.0};
    gx::Mat camera() const { return (gx::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1); }
    gx::Mat dist(int n) const { return gx::Mat(1, n, GX_64FC1, (void*)k).clone(); }
};

// A 9 x 6 board of unit squares in views spread in orientation and position.
void boardViews(const Scene& s, int views, std::vector<std::vector<gx::Point3f>>* object,
                std::vector<std::vector<gx::Point2f>>* image) {
    gx::RNG rng(12345);
    std::vector<gx::Point3f> board;
    for (int j = 0; j < 54; j++) board.push_back(gx::Point3f((float)(j % 9), (float)(j / 9), 0));
    gx::Mat obj(54, 1, GX_32FC3, board.data());
    while ((int)object->size() < views) {
        gx::Mat r = (gx::Mat_<double>(3, 1) << rng.uniform(-0.6, 0.6), rng.uniform(-0.6, 0.6),
                     rng.uniform(-0.3, 0.3));
        gx::Mat t = (gx::Mat_<double>(3, 1) << rng.uniform(-6.0, -2.0), rng.uniform(-4.0, -1.0),
                     rng.uniform(11.0, 18.0));
        std::vector<gx::Point2f> pts;
        gx::projectPoints(obj, r, t, s.camera(), s.dist(5), pts);
        bool inside = true;
        for (const gx::Point2f& p : pts)
            inside = inside && p.x > 0 && p.y > 0 && p.x < s.size.width && p.y < s.size.height;
        if (!inside) continue;
        object->push_back(board);
        image->push_back(pts);
    }
}

TEST(Calibration, PlanarTargetRecoversTheCamera) {
    Scene s;
    std::vector<std::vector<gx::Point3f>> object;
    std::vector<std::vector<gx::Point2f>> image;
    boardViews(s, 12, &object, &image);
    gx::Mat camera, dist = gx::Mat::zeros(1, 5, GX_64FC1);
    std::vector<gx::Mat> rvecs, tvecs;
    double err = gx::calibrateCamera(object, image, s.size, camera, dist, rvecs, tvecs, 0);
    // Float image points leave a residual of their rounding only.
    EXPECT_LT(err / (12 * 54), 1e-6);
    EXPECT_NEAR(camera.at<double>(0, 0), s.fx, s.fx * 1e-3);
    EXPECT_NEAR(camera.at<double>(1, 1), s.fy, s.fy * 1e-3);
    EXPECT_NEAR(camera.at<double>(0, 2), s.cx, 0.5);
    EXPECT_NEAR(camera.at<double>(1, 2), s.cy, 0.5);
    for (int i = 0; i < 5; i++) EXPECT_NEAR(dist.at<double>(0, i), s.k[i], 1e-3) << "k" << i;
    // The same views through the plain interface with fixed parameters keep them.
    gx::Mat camera2 = s.camera(), dist2 = gx::Mat::zeros(1, 4, GX_64FC1);
    gx::calibrateCamera(object, image, s.size, camera2, dist2, rvecs, tvecs,
                        gx::CALIB_USE_INTRINSIC_GUESS | gx::CALIB_FIX_PRINCIPAL_POINT |
                            gx::CALIB_ZERO_TANGENT_DIST);
    EXPECT_EQ(camera2.at<double>(0, 2), s.cx);
    EXPECT_EQ(dist2.at<double>(0, 2), 0.0);
    EXPECT_EQ(dist2.at<double>(0, 3), 0.0);
}

TEST(Calibration, PoseFromKnownCamera) {
    Scene s;
    std::vector<std::vector<gx::Point3f>> object;
    std::vector<std::vector<gx::Point2f>> image;
    boardViews(s, 1, &object, &image);
    gx::Mat obj(54, 1, GX_32FC3, object[0].data()), img(54, 1, GX_32FC2, image[0].data()), r, t;
    gx::solvePnP(obj, img, s.camera(), s.dist(5), r, t);
    std::vector<gx::Point2f> back;
    gx::projectPoints(obj, r, t, s.camera(), s.dist(5), back);
    for (int i = 0; i < 54; i++) {
        EXPECT_NEAR(back[i].x, image[0][i].x, 1e-3);
        EXPECT_NEAR(back[i].y, image[0][i].y, 1e-3);
    }
}

// The five Jacobians of the projection against central differences in double precision.
TEST(Projection, JacobiansMatchCentralDifferences) {
    Scene s;
    gx::Mat obj = (gx::Mat_<double>(4, 3) << 0.3, -0.2, 4, -1, 0.5, 6, 0.8, 0.9, 5, 0, 0, 3);
    gx::Mat r = (gx::Mat_<double>(3, 1) << 0.2, -0.3, 0.1),
            t = (gx::Mat_<double>(3, 1) << 0.1, 0.2, 0.5);
    gx::Mat A = s.camera(), d = s.dist(5);
    std::vector<gx::Point2f> pts;
    gx::Mat dr, dt, df, dc, dk;
    gx::projectPoints(obj, r, t, A, d, pts, dr, dt, df, dc, dk);
    auto project = [&](const gx::Mat& r_, const gx::Mat& t_, const gx::Mat& A_, const gx::Mat& d_) {
        GxMat o = gx::toGxMat(obj), rh = gx::toGxMat(r_), th = gx::toGxMat(t_),
              ah = gx::toGxMat(A_), dh = gx::toGxMat(d_);
        std::vector<double> uv(8);
        GxMat out = gxMat(4, 1, GX_64FC2, uv.data());
        gxProjectPoints2(&o, &rh, &th, &ah, &dh, &out);
        return uv;
    };
    const double h = 1e-6;
    struct Param {
        const gx::Mat* m;
        std::vector<gx::Point> elems; // (column, row)
        const gx::Mat* jac;
    } params[] = {{&r, {{0, 0}, {0, 1}, {0, 2}}, &dr},
                  {&t, {{0, 0}, {0, 1}, {0, 2}}, &dt},
                  {&A, {{0, 0}, {1, 1}}, &df},
                  {&A, {{2, 0}, {2, 1}}, &dc},
                  {&d, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, &dk}};
    for (const Param& p : params)
        for (size_t c = 0; c < p.elems.size(); c++) {
            gx::Mat lo = p.m->clone(), hi = p.m->clone();
            lo.at<double>(p.elems[c].y, p.elems[c].x) -= h;
            hi.at<double>(p.elems[c].y, p.elems[c].x) += h;
            auto pick = [&](const gx::Mat& m, const gx::Mat& orig) {
                return p.m == &orig ? m : orig;
            };
            std::vector<double> a = project(pick(lo, r), pick(lo, t), pick(lo, A), pick(lo, d));
            std::vector<double> b = project(pick(hi, r), pick(hi, t), pick(hi, A), pick(hi, d));
            for (int row = 0; row < 8; row++) {
                double numeric = (b[row] - a[row]) / (2 * h);
                EXPECT_NEAR(p.jac->at<double>(row, (int)c), numeric,
                            1e-4 * (1 + std::fabs(numeric)))
                    << "row " << row << " column " << c;
            }
        }
}

// Points undistorted by the library and distorted again by the model land where they began.
TEST(Undistortion, PointsInvertTheDistortionModel) {
    Scene s;
    std::vector<double> pix;
    for (int y = 0; y <= 600; y += 60)
        for (int x = 0; x <= 800; x += 80) pix.insert(pix.end(), {(double)x, (double)y});
    const int n = (int)pix.size() / 2;
    std::vector<double> ideal(pix.size());
    GxMat src = gxMat(1, n, GX_64FC2, pix.data()), dst = gxMat(1, n, GX_64FC2, ideal.data());
    gx::Mat A = s.camera(), d = s.dist(5);
    GxMat a = gx::toGxMat(A), k = gx::toGxMat(d);
    gxUndistortPoints(&src, &dst, &a, &k);
    for (int i = 0; i < n; i++) {
        const double x = ideal[2 * i], y = ideal[2 * i + 1], r2 = x * x + y * y;
        const double radial = 1 + s.k[0] * r2 + s.k[1] * r2 * r2 + s.k[4] * r2 * r2 * r2;
        const double xd = x * radial + 2 * s.k[2] * x * y + s.k[3] * (r2 + 2 * x * x);
        const double yd = y * radial + s.k[2] * (r2 + 2 * y * y) + 2 * s.k[3] * x * y;
        EXPECT_NEAR(s.fx * xd + s.cx, pix[2 * i], 1e-6);
        EXPECT_NEAR(s.fy * yd + s.cy, pix[2 * i + 1], 1e-6);
    }
}

} // namespace
