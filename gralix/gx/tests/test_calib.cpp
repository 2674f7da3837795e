// Camera geometry on synthetic scenes with known answers: calibration of a planar target,
// projection Jacobians against central differences, inversion of the distortion model, and
// reprojection of disparities to points worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gx/gx.h"
#include "gycore/array.h"
#include "gycore/linalg.hpp"
#include "gycore/rng.h"

namespace {

// The known camera that the tests project with and then try to get back. The two focal lengths
// differ, and the centre is off the middle of the image, so swapped axes or an assumed centre
// would show.
struct Scene {
    gx::Size size{800, 600};
    double fx = 760, fy = 752, cx = 405, cy = 297;
    // In the order k1, k2, p1, p2, k3: the undistortion test below uses elements 0, 1 and 4 as
    // radial terms and 2 and 3 as tangential ones.
    double k[5] = {-0.18, 0.07, 0.0015, -0.0009, 0.0};
    gx::Mat camera() const { return (gx::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1); }
    // Takes the first n coefficients, so n may be at most 5. The clone detaches the matrix from k,
    // and writing to the result leaves the scene as it was.
    gx::Mat dist(int n) const { return gx::Mat(1, n, GX_64FC1, (void*)k).clone(); }
};

// A 9 x 6 board of unit squares in views spread in orientation and position.
void boardViews(const Scene& s, int views, std::vector<std::vector<gx::Point3f>>* object,
                std::vector<std::vector<gx::Point2f>>* image) {
    // The fixed seed makes the same views come up in each run, and a call for one view gets the
    // first of those a call for twelve gets.
    gx::RNG rng(12345);
    std::vector<gx::Point3f> board;
    // Corners run along the rows of nine: corner 10 is (1, 1, 0). The board lies in the plane z =
    // 0.
    for (int j = 0; j < 54; j++) board.push_back(gx::Point3f((float)(j % 9), (float)(j / 9), 0));
    gx::Mat obj(54, 1, GX_32FC3, board.data());
    // Poses are drawn until enough of them show the whole board. A view with even one corner
    // outside the image is dropped, and object and image grow together, so equal indices belong to
    // the same view.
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
    // The flags are 0, so no parameter is held fixed. The check below divides err by the 12 x 54 =
    // 648 image points, which treats it as a sum of squares over all views.
    double err = gx::calibrateCamera(object, image, s.size, camera, dist, rvecs, tvecs, 0);
    // Float image points leave a residual of their rounding only.
    EXPECT_LT(err / (12 * 54), 1e-6);
    // A thousandth of the focal length: 0.76 pixels for fx.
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
    // Exact equality, since a fixed parameter has to come back untouched and not merely close. The
    // centre was given in camera2, and the tangential terms at positions 2 and 3 started at zero.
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
    // The pose is judged by where it puts the corners, because boardViews does not hand out the r
    // and t it drew.
    for (int i = 0; i < 54; i++) {
        EXPECT_NEAR(back[i].x, image[0][i].x, 1e-3);
        EXPECT_NEAR(back[i].y, image[0][i].y, 1e-3);
    }
}

// The five Jacobians of the projection against central differences in double precision.
TEST(Projection, JacobiansMatchCentralDifferences) {
    Scene s;
    // Four points at depths 3 to 6 in front of the board's own rotation and shift. Each gives two
    // Jacobian rows, first u and then v, so there are eight rows.
    gx::Mat obj = (gx::Mat_<double>(4, 3) << 0.3, -0.2, 4, -1, 0.5, 6, 0.8, 0.9, 5, 0, 0, 3);
    gx::Mat r = (gx::Mat_<double>(3, 1) << 0.2, -0.3, 0.1),
            t = (gx::Mat_<double>(3, 1) << 0.1, 0.2, 0.5);
    gx::Mat A = s.camera(), d = s.dist(5);
    std::vector<gx::Point2f> pts;
    gx::Mat dr, dt, df, dc, dk;
    gx::projectPoints(obj, r, t, A, d, pts, dr, dt, df, dc, dk);
    // Projects through the C interface to get the pixels in double. As floats, pixels between 256
    // and 512 are about 3e-5 apart, and dividing that by 2h = 2e-6 would put errors of about 15
    // into the differences.
    auto project = [&](const gx::Mat& r_, const gx::Mat& t_, const gx::Mat& A_, const gx::Mat& d_) {
        GxMat o = gx::toGxMat(obj), rh = gx::toGxMat(r_), th = gx::toGxMat(t_),
              ah = gx::toGxMat(A_), dh = gx::toGxMat(d_);
        std::vector<double> uv(8);
        // The header lies over uv, so the projection writes u0, v0, u1, v1 and so on straight into
        // the vector, in the row order of the Jacobians.
        GxMat out = gxMat(4, 1, GX_64FC2, uv.data());
        gxProjectPoints2(&o, &rh, &th, &ah, &dh, &out);
        return uv;
    };
    const double h = 1e-6;
    struct Param {
        // The parameter matrix that is disturbed. Its address also tells pick below which argument
        // to replace.
        const gx::Mat* m;
        std::vector<gx::Point> elems; // (column, row)
        // Column c of this Jacobian belongs to elems[c]. The camera matrix is listed twice, since
        // its focal lengths (diagonal) and its centre (third column) have separate Jacobians.
        const gx::Mat* jac;
    } params[] = {{&r, {{0, 0}, {0, 1}, {0, 2}}, &dr},
                  {&t, {{0, 0}, {0, 1}, {0, 2}}, &dt},
                  {&A, {{0, 0}, {1, 1}}, &df},
                  {&A, {{2, 0}, {2, 1}}, &dc},
                  {&d, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, &dk}};
    for (const Param& p : params)
        for (size_t c = 0; c < p.elems.size(); c++) {
            gx::Mat lo = p.m->clone(), hi = p.m->clone();
            // A Point holds the column in x and the row in y, while at takes the row first, hence
            // the swapped order.
            lo.at<double>(p.elems[c].y, p.elems[c].x) -= h;
            hi.at<double>(p.elems[c].y, p.elems[c].x) += h;
            // Puts the disturbed copy in the place of the one matrix that p.m points to and passes
            // the other three through unchanged, so a single element differs between the runs a
            // and b.
            auto pick = [&](const gx::Mat& m, const gx::Mat& orig) {
                return p.m == &orig ? m : orig;
            };
            std::vector<double> a = project(pick(lo, r), pick(lo, t), pick(lo, A), pick(lo, d));
            std::vector<double> b = project(pick(hi, r), pick(hi, t), pick(hi, A), pick(hi, d));
            for (int row = 0; row < 8; row++) {
                // The error of a central difference falls with h squared. The tolerance is
                // absolute for small derivatives and relative for large ones: at 200 it is 1e-4 x
                // 201 = 0.0201.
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
    // An 11 x 11 grid, 121 points, that includes the image borders, where the distortion is
    // strongest.
    for (int y = 0; y <= 600; y += 60)
        for (int x = 0; x <= 800; x += 80) pix.insert(pix.end(), {(double)x, (double)y});
    const int n = (int)pix.size() / 2;
    std::vector<double> ideal(pix.size());
    GxMat src = gxMat(1, n, GX_64FC2, pix.data()), dst = gxMat(1, n, GX_64FC2, ideal.data());
    gx::Mat A = s.camera(), d = s.dist(5);
    GxMat a = gx::toGxMat(A), k = gx::toGxMat(d);
    // No rotation or new camera matrix is passed, so ideal receives normalised coordinates and not
    // pixels. That is why fx, fy, cx and cy are applied by hand in the checks.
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

// Undistorting a ramp image samples it at the distorted position of each pixel, so the
// output is that position's coordinate. Camera fx = fy = 50, centre (32, 24), k1 = 0.1,
// p1 = 0.01: the pixel (u, v) has x = (u - 32) / 50, y = (v - 24) / 50, and its source is
// 32 + 50 (x (1 + 0.1 r2) + 0.02 x y), 24 + 50 (y (1 + 0.1 r2) + 0.01 (r2 + 2 y2)).
TEST(Undistortion, ImageSamplesTheDistortedPositions) {
    const gx::Mat A = (gx::Mat_<double>(3, 3) << 50, 0, 32, 0, 50, 24, 0, 0, 1);
    const gx::Mat k = (gx::Mat_<double>(1, 4) << 0.1, 0, 0.01, 0);
    // Interpolating linearly between neighbours of a ramp gives the position itself: 57.625 lies
    // between columns 57 and 58 and yields 0.375 x 57 + 0.625 x 58. One ramp tells the source
    // column, the other the source row.
    gx::Mat rampX(48, 64, GX_32FC1), rampY(48, 64, GX_32FC1);
    for (int v = 0; v < 48; v++)
        for (int u = 0; u < 64; u++)
            rampX.at<float>(v, u) = (float)u, rampY.at<float>(v, u) = (float)v;
    // The last case in full: r2 = 0.25 + 0.09 = 0.34 and radial is 1.034. The column is 32 + 50
    // (-0.517 + 0.02 x 0.15) = 6.3, the row 24 + 50 (-0.3102 + 0.01 (0.34 + 0.18)) = 8.75. The
    // sources lie inside the 64 x 48 image, so no border value enters.
    struct {
        int u, v;
        double x, y;
    } const cases[] = {
        {32, 24, 32, 24},         // the centre stays
        {57, 24, 57.625, 24.125}, // x 0.5, y 0: radial 1.025
        {42, 34, 42.12, 34.16},   // x y 0.2: radial 1.008
        {7, 9, 6.3, 8.75},        // x -0.5, y -0.3: radial 1.034
    };
    gx::Mat outX, outY;
    gx::undistort(rampX, outX, A, k);
    gx::undistort(rampY, outY, A, k);
    for (const auto& c : cases) {
        EXPECT_NEAR(outX.at<float>(c.v, c.u), c.x, 1e-3) << c.u << "," << c.v;
        EXPECT_NEAR(outY.at<float>(c.v, c.u), c.y, 1e-3) << c.u << "," << c.v;
    }
    // The plain form with the same coefficients agrees; without coefficients nothing moves.
    gx::Mat plain(48, 64, GX_32FC1), none;
    GxMat s = gx::toGxMat(rampX), d = gx::toGxMat(plain), a = gx::toGxMat(A), kk = gx::toGxMat(k);
    // The output is allocated beforehand because a GxMat header only describes existing memory.
    // The difference must be exactly 0: both forms have to sample the same positions.
    gxUndistort2(&s, &d, &a, &kk);
    EXPECT_EQ(gx::norm(plain, outX, gx::NORM_INF), 0);
    gx::undistort(rampX, none, A, gx::Mat());
    EXPECT_LT(gx::norm(none, rampX, gx::NORM_INF), 1e-4);
}

// Images of different sizes are refused with an assertion, not remapped into the wrong shape.
TEST(Undistortion, ImageSizesMustMatch) {
    Scene s;
    gx::Mat A = s.camera(), d = s.dist(4);
    GxMat a = gx::toGxMat(A), k = gx::toGxMat(d);
    std::vector<float> in(600 * 800), out(601 * 800);
    // gxMat takes rows before columns, so the output is one column wider than the input, and each
    // buffer is as large as its header says.
    GxMat src = gxMat(800, 600, GX_32FC1, in.data()), dst = gxMat(800, 601, GX_32FC1, out.data());
    try {
        gxUndistort2(&src, &dst, &a, &k);
        // Reached only when the call returns without throwing.
        ADD_FAILURE() << "no error raised";
    } catch (const gx::Exception& e) {
        EXPECT_EQ(e.code, GX_ERR_ASSERT);
    }
}

// Two cameras see 100 points; 30 of the correspondences are replaced by random positions.
// RANSAC must keep exactly the true pairs and fit them to rounding.
TEST(FundamentalMatrix, RansacWithThirtyPercentOutliers) {
    gx::RNG rng(99);
    const int n = 100, outliers = 30;
    std::vector<double> p1, p2;
    // A turn of about 0.1 rad around z, rounded to four decimals. The rounding does no harm to the
    // exact fit: Y = R X + t satisfies the epipolar constraint for any matrix R, not only for a
    // true rotation.
    const double R[9] = {0.9950, -0.0998, 0.0, 0.0998, 0.9950, 0.0, 0.0, 0.0, 1.0};
    const double t[3] = {-1.2, 0.1, 0.2}, f = 700, cx = 320, cy = 240;
    for (int i = 0; i < n; i++) {
        const double X[3] = {rng.uniform(-3.0, 3.0), rng.uniform(-2.0, 2.0),
                             rng.uniform(6.0, 12.0)};
        double Y[3];
        for (int r = 0; r < 3; r++)
            Y[r] = R[3 * r] * X[0] + R[3 * r + 1] * X[1] + R[3 * r + 2] * X[2] + t[r];
        // The first image always gets the true projection. The first 30 pairs get a random partner
        // in the second image, so the index alone tells outliers (i < 30) from true pairs.
        p1.insert(p1.end(), {f * X[0] / X[2] + cx, f * X[1] / X[2] + cy});
        if (i < outliers)
            p2.insert(p2.end(), {rng.uniform(0.0, 640.0), rng.uniform(0.0, 480.0)});
        else
            p2.insert(p2.end(), {f * Y[0] / Y[2] + cx, f * Y[1] / Y[2] + cy});
    }
    double F[9];
    std::vector<uchar> status(n);
    GxMat a = gxMat(1, n, GX_64FC2, p1.data()), b = gxMat(1, n, GX_64FC2, p2.data()),
          fm = gxMat(3, 3, GX_64FC1, F), st = gxMat(1, n, GX_8UC1, status.data());
    // The threshold of 0.5 pixels decides which pairs count as fitting, and 0.999 is the
    // confidence asked for. The result 1 is the number of matrices found.
    ASSERT_EQ(gxFindFundamentalMat(&a, &b, &fm, GX_FM_RANSAC, 0.5, 0.999, &st), 1);
    // F is defined only up to a factor. Fixing its last element at 1 gives the bound of 1e-9 on
    // the products below a definite scale.
    EXPECT_DOUBLE_EQ(F[8], 1.0);
    int kept = 0;
    for (int i = 0; i < n; i++) {
        kept += status[i];
        if (i >= outliers) {
            EXPECT_EQ(status[i], 1) << "true pair " << i;
        }
        const double x1[3] = {p1[2 * i], p1[2 * i + 1], 1}, x2[3] = {p2[2 * i], p2[2 * i + 1], 1};
        // The epipolar constraint x2^T F x1, zero for a true pair. F is stored row by row, with
        // the second image on the left.
        double s = 0;
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) s += x2[r] * F[3 * r + c] * x1[c];
        if (i >= outliers) {
            EXPECT_LT(std::fabs(s), 1e-9) << "pair " << i;
        }
    }
    // Together with the checks above this excludes every outlier: the 70 true pairs already
    // contribute 70, so the other flags must be 0.
    EXPECT_EQ(kept, n - outliers);
    // The same draws repeat from the same generator state.
    const uint64 state = gx::theRNG().state;
    double F2[9];
    GxMat fm2 = gxMat(3, 3, GX_64FC1, F2);
    // The state is set back before both calls, so they draw the same samples. The last one
    // overwrites F, so the comparison is between these two runs and not with the first fit.
    gx::theRNG().state = state;
    gxFindFundamentalMat(&a, &b, &fm2, GX_FM_RANSAC, 0.5, 0.999, nullptr);
    gx::theRNG().state = state;
    gxFindFundamentalMat(&a, &b, &fm, GX_FM_RANSAC, 0.5, 0.999, nullptr);
    for (int i = 0; i < 9; i++) EXPECT_EQ(F[i], F2[i]);
}

// A camera pair sees a board in several poses: stereo calibration recovers the motion between
// the cameras, and both rectifications put corresponding points on the same row.
TEST(StereoCalibration, RecoversTheMotionAndAlignsRows) {
    Scene s;
    gx::Mat A2 = (gx::Mat_<double>(3, 3) << 745, 0, 398, 0, 741, 305, 0, 0, 1);
    gx::Mat D2 = (gx::Mat_<double>(1, 5) << -0.12, 0.04, -0.001, 0.0008, 0);
    gx::Mat r12 = (gx::Mat_<double>(3, 1) << 0.02, -0.04, 0.01), R12;
    gx::Rodrigues(r12, R12);
    // The motion takes points from the frame of camera 1 to that of camera 2: x2 = R12 x1 + t12.
    // The shift is mainly along x, as for cameras standing side by side.
    gx::Mat t12 = (gx::Mat_<double>(3, 1) << -3.0, 0.1, 0.05);
    std::vector<std::vector<gx::Point3f>> object;
    std::vector<std::vector<gx::Point2f>> image1, image2;
    std::vector<gx::Point3f> board;
    for (int j = 0; j < 54; j++) board.push_back(gx::Point3f((float)(j % 9), (float)(j / 9), 0));
    gx::Mat obj(54, 1, GX_32FC3, board.data());
    gx::RNG rng(4321);
    while (object.size() < 10) {
        gx::Mat r = (gx::Mat_<double>(3, 1) << rng.uniform(-0.5, 0.5), rng.uniform(-0.5, 0.5),
                     rng.uniform(-0.2, 0.2));
        gx::Mat t = (gx::Mat_<double>(3, 1) << rng.uniform(-3.0, 0.0), rng.uniform(-4.0, -1.0),
                     rng.uniform(12.0, 18.0));
        gx::Mat R, r2, t2;
        // The order matters: the board pose r, t is applied first and the motion between the
        // cameras second, which gives the board pose seen from camera 2.
        gx::composeRT(r, t, r12, t12, r2, t2);
        std::vector<gx::Point2f> p1, p2;
        gx::projectPoints(obj, r, t, s.camera(), s.dist(5), p1);
        gx::projectPoints(obj, r2, t2, A2, D2, p2);
        // A view counts only if both cameras see all 54 corners, because the calibration pairs the
        // points of the two images by index.
        bool inside = true;
        for (size_t i = 0; i < p1.size(); i++)
            inside = inside && p1[i].x > 0 && p1[i].y > 0 && p1[i].x < 800 && p1[i].y < 600 &&
                     p2[i].x > 0 && p2[i].y > 0 && p2[i].x < 800 && p2[i].y < 600;
        if (!inside) continue;
        object.push_back(board);
        image1.push_back(p1);
        image2.push_back(p2);
    }
    gx::Mat M1, K1, M2, K2, R, T, E, F;
    // The camera matrices and distortions go in empty and are estimated along with the motion. The
    // bound below averages over 2 x 10 x 54 = 1080 image points.
    double err = gx::stereoCalibrate(object, image1, image2, M1, K1, M2, K2, s.size, R, T, E, F,
                                     gx::TermCriteria(3, 50, 1e-10), 0);
    EXPECT_LT(err / (2 * 10 * 54), 1e-6);
    EXPECT_LT(gx::norm(R, R12, gx::NORM_INF), 1e-4);
    EXPECT_LT(gx::norm(T, t12, gx::NORM_INF), 1e-3);
    EXPECT_NEAR(M2.at<double>(0, 0), 745, 0.745);
    gx::Mat R1, R2, P1, P2, Q;
    gx::Rect roi1, roi2;
    // Works from the estimated parameters, not the true ones, so the row check below covers
    // calibration and rectification together.
    gx::stereoRectify(M1, K1, M2, K2, s.size, R, T, R1, R2, P1, P2, Q, 1.0, s.size, &roi1, &roi2,
                      0);
    EXPECT_GT(roi1.area(), 0);
    std::vector<gx::Point2f> all1, all2;
    for (int v = 0; v < 10; v++) {
        std::vector<gx::Point2f> q1, q2;
        // With R1 and P1 the points come out as pixels of the rectified image. Each camera needs
        // its own pair of matrices for the rows to agree.
        gx::undistortPoints(gx::Mat(image1[v]), q1, M1, K1, R1, P1);
        gx::undistortPoints(gx::Mat(image2[v]), q2, M2, K2, R2, P2);
        for (int i = 0; i < 54; i++) EXPECT_NEAR(q1[i].y, q2[i].y, 1e-3) << v << ":" << i;
        // The ten views are pooled into 540 pairs because the points of a single flat board do not
        // determine a fundamental matrix; boards in different poses do not share a plane.
        all1.insert(all1.end(), image1[v].begin(), image1[v].end());
        all2.insert(all2.end(), image2[v].begin(), image2[v].end());
    }
    // Without the calibration: undistorted points and their fundamental matrix.
    gx::Mat u1, u2, H1, H2, w1, w2;
    // An empty rotation and the camera's own matrix as the new one remove the distortion but keep
    // pixel coordinates, the units in which s.size is given.
    gx::undistortPoints(gx::Mat(all1), u1, M1, K1, gx::Mat(), M1);
    gx::undistortPoints(gx::Mat(all2), u2, M2, K2, gx::Mat(), M2);
    gx::Mat F2 = gx::findFundamentalMat(u1, u2, gx::FM_8POINT);
    ASSERT_TRUE(gx::stereoRectifyUncalibrated(u1, u2, F2, s.size, H1, H2, 5));
    gx::perspectiveTransform(u1, w1, H1);
    gx::perspectiveTransform(u2, w2, H2);
    for (int i = 0; i < w1.rows; i++)
        EXPECT_NEAR(w1.at<gx::Point2f>(i, 0).y, w2.at<gx::Point2f>(i, 0).y, 1e-2) << i;
}

// Q takes (x, y, d, 1) to (x + 97.3, y - 41.7, 60000, (d + 2) / 4), so a pixel reprojects to
// 4 (x + 97.3, y - 41.7, 60000) / (d + 2). The disparities of the 2 x 3 map give these points.
struct Reprojected {
    // Pixel position and disparity, followed by the point expected from them.
    int x, y, d;
    double X, Y, Z;
    int iX, iY, iZ; // to the nearest integer
};
// The last row in full: the divisor is (98 + 2) / 4 = 25, so X = (2 + 97.3) / 25 = 3.972, Y = (1 -
// 41.7) / 25 = -1.628 and Z = 60000 / 25 = 2400.
const Reprojected kReprojected[] = {
    {0, 0, 2, 97.3, -41.7, 60000, 97, -42, 60000},
    {1, 0, 6, 49.15, -20.85, 30000, 49, -21, 30000},
    {2, 0, 14, 24.825, -10.425, 15000, 25, -10, 15000},
    {0, 1, 38, 9.73, -4.07, 6000, 10, -4, 6000},
    {1, 1, 0, 196.6, -81.4, 120000, 197, -81, 120000}, // the smallest: missing when handled
    {2, 1, 98, 3.972, -1.628, 2400, 4, -2, 2400},
};

// T must be the element type of m, since at reads the memory as three values of T. The row comes
// before the column.
template <typename T> gx::Vec<T, 3> pointAt(const gx::Mat& m, int y, int x) {
    return m.at<gx::Vec<T, 3>>(y, x);
}

TEST(ReprojectImageTo3D, PointsWorkedOutByHandForEveryType) {
    gx::Mat Q =
        (gx::Mat_<double>(4, 4) << 1, 0, 0, 97.3, 0, 1, 0, -41.7, 0, 0, 0, 60000, 0, 0, 0.25, 0.5);
    // The disparities run from 0 to 98, so they fit each of the tested types, 8-bit included,
    // without change.
    gx::Mat map(2, 3, GX_32SC1);
    for (const Reprojected& r : kReprojected) map.at<int>(r.y, r.x) = r.d;
    for (int dispType : {GX_8UC1, GX_16SC1, GX_32SC1, GX_32FC1})
        for (int outType : {GX_16SC3, GX_32SC3, GX_32FC3})
            for (int handleMissing : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "disparity " << dispType << " points " << outType
                                                << " missing " << handleMissing);
                // No expected coordinate is -7, so a pixel that the call leaves unwritten is
                // noticed.
                gx::Mat disparity, out(2, 3, outType, gx::Scalar::all(-7));
                map.convertTo(disparity, dispType);
                GxMat d = gx::toGxMat(disparity), o = gx::toGxMat(out), q = gx::toGxMat(Q);
                gxReprojectImageTo3D(&d, &o, &q, handleMissing);
                for (const Reprojected& r : kReprojected) {
                    // 0 is the smallest disparity of the map, and with the handling on it marks a
                    // missing pixel. Only Z changes, to 10000; X and Y keep their computed values.
                    const bool missing = handleMissing && r.d == 0;
                    const double Z = missing ? 10000 : r.Z;
                    if (outType == GX_32FC3) {
                        gx::Vec3f p = pointAt<float>(out, r.y, r.x);
                        EXPECT_FLOAT_EQ(p[0], (float)r.X) << r.x << "," << r.y;
                        EXPECT_FLOAT_EQ(p[1], (float)r.Y) << r.x << "," << r.y;
                        EXPECT_FLOAT_EQ(p[2], (float)Z) << r.x << "," << r.y;
                        continue;
                    }
                    // 16-bit points saturate.
                    const int lim = outType == GX_16SC3 ? 32767 : INT32_MAX;
                    // Only Z can reach the 16-bit limit: 60000 and 120000 become 32767, while
                    // 30000 stays. The 32-bit limit changes nothing here.
                    const int iZ = missing ? 10000 : std::min(r.iZ, lim);
                    gx::Vec3i p = outType == GX_32SC3 ? pointAt<int>(out, r.y, r.x)
                                                      : gx::Vec3i(pointAt<short>(out, r.y, r.x));
                    EXPECT_EQ(p, gx::Vec3i(r.iX, r.iY, iZ)) << r.x << "," << r.y;
                }
            }
    // The class form keeps a fitting output type and makes float points otherwise.
    gx::Mat disparity, points;
    map.convertTo(disparity, GX_16SC1);
    // points is empty and so has no fitting type to keep, hence the float points checked next.
    gx::reprojectImageTo3D(disparity, points, Q, true);
    ASSERT_EQ(points.type(), GX_32FC3);
    EXPECT_FLOAT_EQ(pointAt<float>(points, 1, 1)[2], 10000);
    EXPECT_FLOAT_EQ(pointAt<float>(points, 1, 2)[0], 3.972f);
}

TEST(FundamentalMatrix, EpilinesOfEitherImage) {
    // F p for points of image 1, F^T q for points of image 2, scaled to a^2 + b^2 = 1. By hand:
    // F (1, 2, 1) = (0, 3, -4), the line y = 4/3; F^T (3, 1, 1) = (1, 0, -2), the line x = 2.
    const double F[9] = {0, 1, -2, -1, 0, 4, 2, -3, 0};
    GxMat fm = gxMat(3, 3, GX_64FC1, (void*)F);
    const struct {
        int image;
        double point[3]; // the last 0: a Euclidean point
        double line[3];
    } cases[] = {
        {1, {1, 2, 0}, {0, 1, -4.0 / 3}},
        {1, {2, 4, 2}, {0, 1, -4.0 / 3}}, // homogeneous, the same point
        {2, {3, 1, 0}, {1, 0, -2}},
        // F (0, 1, 1) = (-1, 4, -3) over sqrt(17); F^T (0, 1, 1) = (1, -3, 4) over sqrt(10)
        {1, {0, 1, 0}, {-1 / std::sqrt(17.0), 4 / std::sqrt(17.0), -3 / std::sqrt(17.0)}},
        {2, {0, 1, 0}, {1 / std::sqrt(10.0), -3 / std::sqrt(10.0), 4 / std::sqrt(10.0)}},
    };
    for (const auto& c : cases) {
        // A third value of 0 selects a two-channel point, and the 0 itself is not passed on. With
        // three channels (2, 4, 2) gives (0, 6, -8), which scales to the same line as (1, 2).
        const int dims = c.point[2] != 0 ? 3 : 2;
        double line[3];
        GxMat p = gxMat(1, 1, GX_MAKETYPE(GX_64F, dims), (void*)c.point),
              l = gxMat(1, 1, GX_64FC3, line);
        gxComputeCorrespondEpilines(&p, c.image, &fm, &l);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(line[k], c.line[k], 1e-12)
                << "image " << c.image << " point " << c.point[0] << "," << c.point[1];
    }
}

TEST(Homography, FourPointsWithUnequalAxisScales) {
    // Points spread 100 wide and 10 high, onto a map that scales x and y differently.
    const gx::Point2f src[4] = {{0, 0}, {100, 0}, {100, 10}, {0, 10}};
    // Both maps end in 1, so the matrices found can be compared element by element only if they
    // are scaled that way too. The second sends the corner (100, 10) to w = 1.3 and thus to (206 /
    // 1.3, 53 / 1.3).
    const double maps[][9] = {
        {4, 0, 2, 0, 0.5, 3, 0, 0, 1},            // x' = 4 x + 2, y' = y / 2 + 3
        {2, 0.5, 1, 0.25, 3, -2, 0.001, 0.02, 1}, // a full perspective map
    };
    for (const auto& H : maps) {
        gx::Point2f dst[4];
        for (int i = 0; i < 4; i++) {
            double x = src[i].x, y = src[i].y, w = H[6] * x + H[7] * y + H[8];
            dst[i] = gx::Point2f((float)((H[0] * x + H[1] * y + H[2]) / w),
                                 (float)((H[3] * x + H[4] * y + H[5]) / w));
        }
        gx::Mat a(4, 1, GX_32FC2, (void*)src), b(4, 1, GX_32FC2, dst);
        // Four point pairs give eight equations for the eight free elements, so both functions
        // must arrive at the same matrix. The tolerance below leaves room for the rounding of dst
        // to float.
        const gx::Mat found[2] = {gx::findHomography(a, b), gx::getPerspectiveTransform(src, dst)};
        for (const gx::Mat& G : found) {
            ASSERT_EQ(G.rows, 3);
            for (int k = 0; k < 9; k++)
                EXPECT_NEAR(G.at<double>(k / 3, k % 3), H[k], 1e-5 * (1 + std::fabs(H[k])))
                    << "element " << k;
        }
    }
}

} // namespace
