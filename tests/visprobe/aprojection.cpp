// Calibration-matrix values and point projection with its five derivative matrices, through
// both interfaces, and the composition of rigid motions with its eight derivatives.
#include <cmath>
#include <vector>

#include "gx/calib.hpp"
#include "gycore/arithm.hpp"
#include "gycore/array.h"
#include "gycore/rng.h"
#include "visprobe.hpp"

namespace {

// The runner's state as a library generator (a zero state becomes 0xFFFFFFFF).
gx::RNG runnerRng(GxTS* ts) {
    // The generator works on a copy of the state, so draws do not advance the runner until the
    // caller writes rng.state back.
    return gx::RNG(ts->random_state);
}

// ---- calibration-matrix values -----------------------------------------------------------

class GX_CalibrationMatrixValuesTest : public GxTest {
  public:
    GX_CalibrationMatrixValuesTest(const char* name, const char* funcs) : GxTest(name, funcs, "") {}
    void run(int) override;

  protected:
    // Each subclass routes this call to one interface, while run supplies the input and the
    // expected values for both.
    virtual void compute_values(const gx::Mat& cameraMatrix, gx::Size imageSize,
                                double apertureWidth, double apertureHeight, double& fovx,
                                double& fovy, double& focalLength, gx::Point2d& principalPoint,
                                double& aspectRatio) = 0;
};

// Draws a random camera, computes the expected values from the pinhole formulas and compares them
// in turn. The comparisons form one else-if chain, so just the first mismatch is logged.
void GX_CalibrationMatrixValuesTest::run(int) {
    gx::RNG rng = runnerRng(ts);
    gx::Mat camera = gx::Mat::zeros(3, 3, GX_64FC1);
    double& fx = camera.at<double>(0, 0);
    double& fy = camera.at<double>(1, 1);
    double& ppx = camera.at<double>(0, 2);
    double& ppy = camera.at<double>(1, 2);
    // The added 0.00001 keeps both focal lengths above zero, as they are divisors further down.
    fx = (float)rng * 999.99999 + 0.00001;
    fy = (float)rng * 999.99999 + 0.00001;
    ppx = (float)rng * 999.99999 + 0.00001;
    ppy = (float)rng * 999.99999 + 0.00001;
    camera.at<double>(2, 2) = 1;
    const double apertureWidth = (double)rng * 0.01, apertureHeight = (double)rng * 0.01;
    const gx::Size size(600, 400);
    double fovx, fovy, focal, aspect;
    gx::Point2d pp;
    compute_values(camera, size, apertureWidth, apertureHeight, fovx, fovy, focal, pp, aspect);

    const double pi = 3.141592653589793, eps = 1.1920928955078125e-07;
    const double goodAspect = fy / fx;
    // These are scale factors in pixels per unit of aperture, used only if both apertures are
    // non-zero: a width of 0.006 gives 600 / 0.006 = 100000, and fx = 500 then means a focal
    // length of 0.005. Otherwise mx stays 1 and my is the aspect ratio.
    double mx = 1, my = goodAspect;
    if (apertureWidth != 0 && apertureHeight != 0)
        mx = 600 / apertureWidth, my = 400 / apertureHeight;
    // Half the image width over fx is the tangent of half the angle: fx = 300 gives atan(600 /
    // 600) = 45 degrees, so a field of view of 90.
    const double goodFovx = 2 * std::atan(600 / (2 * fx)) * 180 / pi;
    const double goodFovy = 2 * std::atan(400 / (2 * fy)) * 180 / pi;
    const double goodFocal = fx / mx;
    const double goodPx = ppx / mx, goodPy = ppy / my;
    int code = GxTS::RESULT_OK;
    if (std::fabs(fovx - goodFovx) > eps) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "bad fovx (real=%f, good = %f\n", fovx, goodFovx);
        code = GxTS::RESULT_INACCURATE;
    } else if (std::fabs(fovy - goodFovy) > eps) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "bad fovy (real=%f, good = %f\n", fovy, goodFovy);
        code = GxTS::RESULT_INACCURATE;
    } else if (std::fabs(focal - goodFocal) > eps) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "bad focalLength (real=%f, good = %f\n", focal,
                          goodFocal);
        code = GxTS::RESULT_INACCURATE;
    } else if (std::fabs(aspect - goodAspect) > eps) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "bad aspectRatio (real=%f, good = %f\n", aspect,
                          goodAspect);
        code = GxTS::RESULT_INACCURATE;
    } else if (std::hypot(pp.x - goodPx, pp.y - goodPy) > eps) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "bad principalPoint\n");
        code = GxTS::RESULT_INACCURATE;
    }
    // Handing the state back lets later draws continue the sequence instead of repeating it, and
    // it happens after a mismatch too.
    ts->random_state = rng.state;
    ts->record_result(code, -1);
}

class GX_CalibrationMatrixValuesTest_C : public GX_CalibrationMatrixValuesTest {
  public:
    GX_CalibrationMatrixValuesTest_C()
        : GX_CalibrationMatrixValuesTest("calibMatrixValues-c", "gxCalibrationMatrixValues") {}

  protected:
    void compute_values(const gx::Mat& cameraMatrix, gx::Size imageSize, double apertureWidth,
                        double apertureHeight, double& fovx, double& fovy, double& focalLength,
                        gx::Point2d& principalPoint, double& aspectRatio) override {
        GxMat a = gx::toGxMat(cameraMatrix);
        // The C function fills its own point type, so the principal point is copied over after the
        // call.
        GxPoint2D64f pp;
        gxCalibrationMatrixValues(&a, GxSize(imageSize.width, imageSize.height), apertureWidth,
                                  apertureHeight, &fovx, &fovy, &focalLength, &pp, &aspectRatio);
        principalPoint = gx::Point2d(pp.x, pp.y);
    }
};

class GX_CalibrationMatrixValuesTest_CPP : public GX_CalibrationMatrixValuesTest {
  public:
    GX_CalibrationMatrixValuesTest_CPP()
        : GX_CalibrationMatrixValuesTest("calibMatrixValues-cpp", "gx::calibrationMatrixValues") {}

  protected:
    void compute_values(const gx::Mat& cameraMatrix, gx::Size imageSize, double apertureWidth,
                        double apertureHeight, double& fovx, double& fovy, double& focalLength,
                        gx::Point2d& principalPoint, double& aspectRatio) override {
        gx::calibrationMatrixValues(cameraMatrix, imageSize, apertureWidth, apertureHeight, fovx,
                                    fovy, focalLength, principalPoint, aspectRatio);
    }
};

// ---- point projection ----------------------------------------------------------------------

using Projections = std::vector<std::vector<gx::Point2f>>;

// Central differences: column i, rows 2k and 2k + 1 from the projections of point k with
// parameter i lowered (left) and raised (right) by eps.
void numeric_point_jacobian(const Projections& left, const Projections& right, double eps,
                            gx::Mat& jac) {
    // The outer vectors are tested first, since the rest of this check and the lines below index
    // element 0.
    GX_Assert(!left.empty() && !right.empty() && !left[0].empty() && !right[0].empty());
    GX_Assert(left[0].size() == right[0].size());
    GX_Assert(std::fabs(eps) > 2.220446049250313e-16);
    const size_t fcount = left[0].size(), m = left.size();
    for (size_t i = 0; i < m; i++) GX_Assert(left[i].size() == fcount && right[i].size() == fcount);
    jac.create(2 * (int)fcount, (int)m, GX_64FC1);
    for (size_t i = 0; i < m; i++)
        for (size_t k = 0; k < fcount; k++) {
            // With eps = 0.001, x values of 99.7 and 100.3 give 0.5 * 0.6 / 0.001 = 300.
            jac.at<double>(2 * (int)k, (int)i) = 0.5 * (right[i][k].x - left[i][k].x) / eps;
            jac.at<double>(2 * (int)k + 1, (int)i) = 0.5 * (right[i][k].y - left[i][k].y) / eps;
        }
}

class GX_ProjectPointsTest : public GxTest {
  public:
    GX_ProjectPointsTest(const char* name, const char* funcs) : GxTest(name, funcs, "") {}
    void run(int) override;

  protected:
    // Fills the image points and five derivative matrices with two rows per point. Their columns
    // must follow the order of the parameter's elements, which the check table in run relies on.
    virtual void project(const gx::Mat& objectPoints, const gx::Mat& rvec, const gx::Mat& tvec,
                         const gx::Mat& cameraMatrix, const gx::Mat& distCoeffs,
                         std::vector<gx::Point2f>& imagePoints, gx::Mat& dpdrot, gx::Mat& dpdt,
                         gx::Mat& dpdf, gx::Mat& dpdc, gx::Mat& dpddist, double aspectRatio) = 0;
};

// Works in two stages: the projected points are compared with a formula written out here, then the
// analytic derivatives with central differences of project itself. The second stage is skipped if
// a point is wrong.
void GX_ProjectPointsTest::run(int) {
    gx::RNG rng = runnerRng(ts);
    const int n = 100;
    gx::Mat object(n, 3, GX_32FC1), rvec(1, 3, GX_32FC1), tvec(1, 3, GX_32FC1);
    gx::Mat camera = (gx::Mat_<float>(3, 3) << 300, 0, 300, 0, 300, 400, 0, 0, 1);
    gx::Mat dist = (gx::Mat_<float>(1, 4) << 0.1f, 0.01f, 0.001f, 0.001f);
    const float fx = 300, fy = 300, ppx = 300, ppy = 400;
    for (int i = 0; i < 3; i++) rvec.at<float>(0, i) = (float)rng * 0.6f - 0.3f;
    gx::Mat R;
    gx::Rodrigues(rvec, R);
    for (int i = 0; i < 3; i++) tvec.at<float>(0, i) = (float)rng * 4.0f - 2.0f;
    for (int k = 0; k < n; k++) {
        // Picks pixel and depth first and works back to the object point, which keeps the points
        // in front of the camera at depths of 10 to 100. With u = 450 and z = 20 the camera-space
        // x is 20 * 150 / 300 = 10. Distortion is left out here, so the projection need not land
        // exactly on (u, v).
        const float z = (float)rng * 90 + 10, u = (float)rng * 596 + 2, v = (float)rng * 796 + 2;
        const float P[3] = {z * (u - ppx) / fx - tvec.at<float>(0, 0),
                            z * (v - ppy) / fy - tvec.at<float>(0, 1), z - tvec.at<float>(0, 2)};
        // Using j as the column of R multiplies by its transpose, which for a rotation is the
        // inverse; together with the subtracted tvec this undoes the motion that project applies.
        for (int j = 0; j < 3; j++)
            object.at<float>(k, j) =
                P[0] * R.at<float>(0, j) + P[1] * R.at<float>(1, j) + P[2] * R.at<float>(2, j);
    }
    std::vector<gx::Point2f> image;
    gx::Mat dpdrot, dpdt, dpdf, dpdc, dpddist;
    project(object, rvec, tvec, camera, dist, image, dpdrot, dpdt, dpdf, dpdc, dpddist, 0);

    int code = GxTS::RESULT_OK;
    // These must repeat the values in dist, in the same order.
    const double k1 = 0.1, k2 = 0.01, p1 = 0.001, p2 = 0.001;
    for (int k = 0; k < n && code == GxTS::RESULT_OK; k++) {
        double X[3], Q[3];
        for (int j = 0; j < 3; j++) X[j] = object.at<float>(k, j);
        for (int i = 0; i < 3; i++)
            Q[i] = R.at<float>(i, 0) * X[0] + R.at<float>(i, 1) * X[1] + R.at<float>(i, 2) * X[2] +
                   tvec.at<float>(0, i);
        // Divides by depth, then applies radial and tangential distortion. For x = 0.5 and y = 0,
        // s is 0.25 and radial 1.025625, so u = 300 * (0.5128125 + 0.00075) + 300, about 454.07,
        // against 450 without distortion.
        const double x = Q[0] / Q[2], y = Q[1] / Q[2], s = x * x + y * y;
        const double radial = 1 + k1 * s + k2 * s * s;
        const float u = (float)(fx * (x * radial + 2 * p1 * x * y + p2 * (s + 2 * x * x)) + ppx);
        const float v = (float)(fy * (y * radial + p1 * (s + 2 * y * y) + 2 * p2 * x * y) + ppy);
        // The size is tested before image[k] is read, so a short or empty result counts as a
        // mismatch rather than an out-of-range access.
        if (image.size() != (size_t)n || std::fabs(image[k].x - u) > 0.001f ||
            std::fabs(image[k].y - v) > 0.001f) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "bad image point\n");
            code = GxTS::RESULT_INACCURATE;
        }
    }
    if (code == GxTS::RESULT_OK) {
        const float h = 0.001f;
        gx::Mat scratch[5];
        // Each row describes one derivative matrix. The elements are (column, row) points whose
        // order must match the analytic columns: {2, 0} and {2, 1} are ppx and ppy. NORM_INF
        // limits the largest single deviation, NORM_L2 the root of the squares summed over the
        // whole matrix.
        struct Check {
            const gx::Mat* param;
            std::vector<gx::Point> elements;
            const gx::Mat* analytic;
            int normType;
            double bound;
            const char* message;
        } checks[] = {
            {&rvec, {{0, 0}, {1, 0}, {2, 0}}, &dpdrot, gx::NORM_INF, 2.5, "bad dpdrot\n"},
            {&tvec, {{0, 0}, {1, 0}, {2, 0}}, &dpdt, gx::NORM_INF, 0.2, "bad dpdtvec\n"},
            {&camera, {{0, 0}, {1, 1}}, &dpdf, gx::NORM_L2, 0.2, "bad dpdf\n"},
            {&camera, {{2, 0}, {2, 1}}, &dpdc, gx::NORM_L2, 0.2, "bad dpdc\n"},
            {&dist, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, &dpddist, gx::NORM_L2, 0.3, "bad dpddist\n"},
        };
        // Image coordinates are floats, about 0.00006 apart between 512 and 1024. One such step in
        // a difference changes the quotient by 0.5 * 0.00006 / 0.001 = 0.03, so the bounds cannot
        // be very tight. A mismatch does not end the loop, so each bad matrix is logged.
        for (const Check& c : checks) {
            Projections left, right;
            for (const gx::Point& e : c.elements) { // (column, row)
                for (int side = 0; side < 2; side++) {
                    gx::Mat p = c.param->clone();
                    p.at<float>(e.y, e.x) =
                        side ? p.at<float>(e.y, e.x) + h : p.at<float>(e.y, e.x) - h;
                    const gx::Mat* args[4] = {&rvec, &tvec, &camera, &dist};
                    // The parameter to replace is found by address, so the param pointers in the
                    // table must point to these same four matrices.
                    for (const gx::Mat*& a : args)
                        if (a == c.param) a = &p;
                    std::vector<gx::Point2f> out;
                    project(object, *args[0], *args[1], *args[2], *args[3], out, scratch[0],
                            scratch[1], scratch[2], scratch[3], scratch[4], 0);
                    (side ? right : left).push_back(out);
                }
            }
            gx::Mat numeric;
            numeric_point_jacobian(left, right, h, numeric);
            if (gx::norm(*c.analytic, numeric, c.normType) > c.bound) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "%s", c.message);
                code = GxTS::RESULT_INACCURATE;
            }
        }
    }
    ts->random_state = rng.state;
    ts->record_result(code, -1);
}

class GX_ProjectPointsTest_C : public GX_ProjectPointsTest {
  public:
    GX_ProjectPointsTest_C() : GX_ProjectPointsTest("projectPoints-c", "gxProjectPoints") {}

  protected:
    void project(const gx::Mat& objectPoints, const gx::Mat& rvec, const gx::Mat& tvec,
                 const gx::Mat& cameraMatrix, const gx::Mat& distCoeffs,
                 std::vector<gx::Point2f>& imagePoints, gx::Mat& dpdrot, gx::Mat& dpdt,
                 gx::Mat& dpdf, gx::Mat& dpdc, gx::Mat& dpddist, double aspectRatio) override {
        // Counts points for either layout: 100 rows of 3 single-channel values and 100
        // three-channel elements both give 300 / 3 = 100.
        const int c = objectPoints.channels() * objectPoints.rows * objectPoints.cols / 3;
        // The vector needs its final size before the header below takes its data pointer; a later
        // resize could leave that header on freed memory.
        imagePoints.resize(c);
        dpdrot.create(2 * c, 3, GX_64FC1);
        dpdt.create(2 * c, 3, GX_64FC1);
        dpdf.create(2 * c, 2, GX_64FC1);
        dpdc.create(2 * c, 2, GX_64FC1);
        // Gives one column per coefficient for a row or a column vector alike: 1 by 4 yields 1 + 4
        // - 1 = 4.
        dpddist.create(2 * c, distCoeffs.rows + distCoeffs.cols - 1, GX_64FC1);
        gx::Mat image(c, 1, GX_32FC2, imagePoints.data());
        GxMat o = gx::toGxMat(objectPoints), r = gx::toGxMat(rvec), t = gx::toGxMat(tvec),
              a = gx::toGxMat(cameraMatrix), d = gx::toGxMat(distCoeffs), ip = gx::toGxMat(image),
              j0 = gx::toGxMat(dpdrot), j1 = gx::toGxMat(dpdt), j2 = gx::toGxMat(dpdf),
              j3 = gx::toGxMat(dpdc), j4 = gx::toGxMat(dpddist);
        gxProjectPoints2(&o, &r, &t, &a, &d, &ip, &j0, &j1, &j2, &j3, &j4, aspectRatio);
    }
};

class GX_ProjectPointsTest_CPP : public GX_ProjectPointsTest {
  public:
    GX_ProjectPointsTest_CPP() : GX_ProjectPointsTest("projectPoints-cpp", "gx::projectPoints") {}

  protected:
    void project(const gx::Mat& objectPoints, const gx::Mat& rvec, const gx::Mat& tvec,
                 const gx::Mat& cameraMatrix, const gx::Mat& distCoeffs,
                 std::vector<gx::Point2f>& imagePoints, gx::Mat& dpdrot, gx::Mat& dpdt,
                 gx::Mat& dpdf, gx::Mat& dpdc, gx::Mat& dpddist, double aspectRatio) override {
        gx::projectPoints(objectPoints, rvec, tvec, cameraMatrix, distCoeffs, imagePoints, dpdrot,
                          dpdt, dpdf, dpdc, dpddist, aspectRatio);
    }
};

// ---- composition of rigid motions ----------------------------------------------------------

// Central differences of the composed motion by each input vector.
class ComposeRTNumericDerivatives {
  public:
    ComposeRTNumericDerivatives(double eps_, const gx::Mat& r1, const gx::Mat& t1,
                                const gx::Mat& r2, const gx::Mat& t2)
        : rv1(r1), tv1(t1), rv2(r2), tv2(t2), eps(eps_), ev(3, 1, GX_64FC1) {}

    // The number selects a slot in the order r1, t1, r2, t2 that composeRT takes, which is why r2
    // is 2 and t1 is 1.
    void derivs_by_r1(gx::Mat& dr, gx::Mat& dt) { derivs(0, dr, dt); }
    void derivs_by_r2(gx::Mat& dr, gx::Mat& dt) { derivs(2, dr, dt); }
    void derivs_by_t1(gx::Mat& dr, gx::Mat& dt) { derivs(1, dr, dt); }
    void derivs_by_t2(gx::Mat& dr, gx::Mat& dt) { derivs(3, dr, dt); }

  private:
    // Moves one component of the chosen vector by eps each way and stores the difference of the
    // composed motions as column i, with the other three inputs fixed. The rows stand for the
    // components of the result.
    void derivs(int which, gx::Mat& dr, gx::Mat& dt) {
        dr.create(3, 3, GX_64FC1);
        dt.create(3, 3, GX_64FC1);
        for (int i = 0; i < 3; i++) {
            // Clears the component set in the previous pass, so that only component i is shifted.
            ev = gx::Scalar(0);
            ev.at<double>(i, 0) = eps;
            const gx::Mat base[4] = {rv1, tv1, rv2, tv2};
            const gx::Mat plus = base[which] + ev, minus = base[which] - ev;
            gx::Mat in[4] = {rv1, tv1, rv2, tv2};
            in[which] = plus;
            gx::composeRT(in[0], in[1], in[2], in[3], r3Plus, t3Plus);
            in[which] = minus;
            gx::composeRT(in[0], in[1], in[2], in[3], r3Minus, t3Minus);
            gx::Mat drCol = dr.col(i), dtCol = dt.col(i);
            gx::Mat(r3Plus - r3Minus).copyTo(drCol);
            gx::Mat(t3Plus - t3Minus).copyTo(dtCol);
        }
        // Turns differences into slopes; eps = 0.001 makes the factor 500. Shifting t2 by 0.001
        // each way changes the matching t3 component by 0.002, and 0.002 * 500 = 1, which agrees
        // with t3 = R2 * t1 + t2.
        dr.convertTo(dr, dr.type(), 1 / (2 * eps));
        dt.convertTo(dt, dt.type(), 1 / (2 * eps));
    }

    // Refers to the caller's matrix, so the r1 passed in must outlive this object.
    const gx::Mat& rv1;
    gx::Mat tv1, rv2, tv2;
    double eps;
    gx::Mat ev;
    gx::Mat r3Minus, t3Minus, r3Plus, t3Plus;
};

class GX_composeRT_Test : public GxTest {
  public:
    GX_composeRT_Test() : GxTest("composeRT", "gxComposeRT", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }
    void run(int) override {
        // Recorded first so that a mismatch found later is recorded after it; at the end of run it
        // would follow the failure instead.
        ts->record_result(GxTS::RESULT_OK, -1);
        gx::Mat r1(3, 1, GX_64FC1), r2(3, 1, GX_64FC1), t1(3, 1, GX_64FC1), t2(3, 1, GX_64FC1);
        gx::RNG& rng = gx::theRNG();
        // The length of the vector is the rotation angle, and with three components of up to 6.29
        // it can pass a full turn, reaching about 10.9.
        rng.fill(r1, gx::RNG::UNIFORM, gx::Scalar(0), gx::Scalar(6.29));
        rng.fill(r2, gx::RNG::UNIFORM, gx::Scalar(0), gx::Scalar(6.29));
        rng.fill(t1, gx::RNG::UNIFORM, gx::Scalar(-2), gx::Scalar(2));
        rng.fill(t2, gx::RNG::UNIFORM, gx::Scalar(-2), gx::Scalar(2));
        gx::Mat r3, t3;
        gx::composeRT(r1, t1, r2, t2, r3, t3);
        gx::Mat R1, R2, r3ref;
        gx::Rodrigues(r1, R1);
        gx::Rodrigues(r2, R2);
        // Motion 1 is applied first: R2 * (R1 * x + t1) + t2 expands to the rotation R2 * R1 and
        // the translation R2 * t1 + t2. One rotation has many vectors, so the comparison relies on
        // composeRT returning the same form as Rodrigues.
        gx::Rodrigues(gx::Mat(R2 * R1), r3ref);
        gx::Mat t3ref = R2 * t1 + t2;
        if (gx::norm(r3ref, r3, gx::NORM_L2) > 1e-5 || gx::norm(t3ref, t3, gx::NORM_L2) > 1e-5)
            ts->record_result(GxTS::RESULT_INACCURATE, -1);
        ComposeRTNumericDerivatives nd(0.001, r1, t1, r2, t2);
        gx::Mat dr3dr1, dr3dt1, dr3dr2, dr3dt2, dt3dr1, dt3dt1, dt3dr2, dt3dt2;
        // The four derivatives of r3 come before those of t3, each group in the order r1, t1, r2,
        // t2.
        gx::composeRT(r1, t1, r2, t2, r3, t3, dr3dr1, dr3dt1, dr3dr2, dr3dt2, dt3dr1, dt3dt1,
                      dt3dr2, dt3dt2);
        // Pairs each numeric method with the analytic matrices for the same input. The derivatives
        // of r3 by t1 and t2 should be zero, because translations do not affect the composed
        // rotation.
        struct Check {
            void (ComposeRTNumericDerivatives::*numeric)(gx::Mat&, gx::Mat&);
            const gx::Mat *dr, *dt;
            const char* message;
        } checks[] = {{&ComposeRTNumericDerivatives::derivs_by_r1, &dr3dr1, &dt3dr1,
                       "Invalid derivates by r1\n"},
                      {&ComposeRTNumericDerivatives::derivs_by_r2, &dr3dr2, &dt3dr2,
                       "Invalid derivates by r2\n"},
                      {&ComposeRTNumericDerivatives::derivs_by_t1, &dr3dt1, &dt3dt1,
                       "Invalid derivates by t1\n"},
                      {&ComposeRTNumericDerivatives::derivs_by_t2, &dr3dt2, &dt3dt2,
                       "Invalid derivates by t2\n"}};
        for (const Check& c : checks) {
            gx::Mat dr, dt;
            (nd.*c.numeric)(dr, dt);
            if (gx::norm(dr, *c.dr, gx::NORM_L2) > 1e-5 ||
                gx::norm(dt, *c.dt, gx::NORM_L2) > 1e-5) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "%s", c.message);
                ts->record_result(GxTS::RESULT_INACCURATE, -1);
            }
        }
    }
};

} // namespace

VISPROBE_TEST(calibMatrixValuesCTest, GX_CalibrationMatrixValuesTest_C)
VISPROBE_TEST(calibMatrixValuesCppTest, GX_CalibrationMatrixValuesTest_CPP)
VISPROBE_TEST(projectPointsCTest, GX_ProjectPointsTest_C)
VISPROBE_TEST(projectPointsCppTest, GX_ProjectPointsTest_CPP)
VISPROBE_TEST(composeRTTest, GX_composeRT_Test)
