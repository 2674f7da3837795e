// Stereo calibration and rectification, calibrated and uncalibrated, on generated views of a
// chessboard seen by two cameras.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framio/framio.hpp"
#include "gx/calib.hpp"
#include "gx/chessboard.hpp"
#include "gx/geometric.hpp"
#include "gycore/arithm.hpp"
#include "gycore/array.h"
#include "gycore/linalg.hpp"
#include "visprobe.hpp"

namespace {

using Views2 = std::vector<std::vector<gx::Point2f>>;
using Views3 = std::vector<std::vector<gx::Point3f>>;

// Runs one stereo chain on listed chessboard image pairs and judges the geometry it yields.
// Corners found in the pairs go into calibration, whose matrices feed rectification; its R1, R2,
// P1 and P2 are then checked for orthogonality, image coverage and alignment of matching corners.
// A second path aligns the same corners without the stereo calibration's matrices, from a
// fundamental matrix estimated from the points. The base class holds the sequence and the limits,
// while two derived classes supply only the library calls, one through the C functions and one
// through the C++ functions, so both interfaces face identical checks.
class GX_StereoCalibrationTest : public GxTest {
  public:
    // Restricts the test to correctness mode; the third argument to GxTest stays an empty string
    // for both derived tests.
    GX_StereoCalibrationTest(const char* name, const char* funcs) : GxTest(name, funcs, "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }
    // A virtual call made in a destructor binds to this class's clear, so an override in a derived
    // class would not run from here.
    ~GX_StereoCalibrationTest() override { clear(); }
    void clear() override { GxTest::clear(); }
    void run(int) override {
        // Case 1 is the only one run, and its number picks the data folder, stereo/case1/. Only
        // negative codes are recorded here, so runCase must return a negative code for a failure
        // to be noticed.
        const int code = runCase(1);
        if (code < 0) ts->record_result(code, -1);
    }

  protected:
    // The camera matrices and distortion vectors come in with starting values and go out with the
    // estimates; R, T, E and F arrive empty, so an implementation must give them storage. The
    // returned error is what runCase tests.
    virtual double calibrate_stereo(const Views3& objectPoints, const Views2& imagePoints1,
                                    const Views2& imagePoints2, gx::Mat& cameraMatrix1,
                                    gx::Mat& distCoeffs1, gx::Mat& cameraMatrix2,
                                    gx::Mat& distCoeffs2, gx::Size imageSize, gx::Mat& R,
                                    gx::Mat& T, gx::Mat& E, gx::Mat& F, gx::TermCriteria criteria,
                                    int flags) = 0;
    // Both ROI pointers must point to real rectangles, since the C version writes through them
    // without a test. An implementation must fill R1, R2, P1 and P2 as 64-bit matrices, because
    // runCase combines R1 and R2 with a 64-bit identity and reads P2 as double.
    virtual void rectify(const gx::Mat& cameraMatrix1, const gx::Mat& distCoeffs1,
                         const gx::Mat& cameraMatrix2, const gx::Mat& distCoeffs2,
                         gx::Size imageSize, const gx::Mat& R, const gx::Mat& T, gx::Mat& R1,
                         gx::Mat& R2, gx::Mat& P1, gx::Mat& P2, gx::Mat& Q, double alpha,
                         gx::Size newImageSize, gx::Rect* validPixROI1, gx::Rect* validPixROI2,
                         int flags) = 0;
    // Point k of points1 and point k of points2 must be the same board corner. H1 and H2 are
    // outputs that runCase applies to these same points to measure how well they line up.
    virtual bool rectify_uncalibrated(const gx::Mat& points1, const gx::Mat& points2,
                                      const gx::Mat& F, gx::Size imgSize, gx::Mat& H1, gx::Mat& H2,
                                      double threshold) = 0;

  private:
    int runCase(int testcase);
    bool check_rectified_roi(int testcase, const gx::Mat& cameraMatrix, const gx::Mat& distCoeffs,
                             const gx::Mat& R, const gx::Mat& P, int width, int height,
                             gx::Rect region);
};

// Lets the early returns in runCase close the list file. unique_ptr does not call its deleter on a
// null pointer, so fclose is not reached when the file failed to open.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Returns 0 when the limits are met and otherwise the code of the first failed step, after logging
// it. The order matters: each stage uses the matrices or points of the one before, so a failure
// ends the case at once.
int GX_StereoCalibrationTest::runCase(int testcase) {
    char buf[1000];
    std::snprintf(buf, sizeof buf, "%sstereo/case%d/stereo_calib.txt", ts->get_data_path().c_str(),
                  testcase);
    // The path is copied because buf is used again for the lines of the list and later for the
    // image folder, while the error messages still need the path.
    const std::string listPath = buf;
    std::unique_ptr<FILE, FileCloser> f(std::fopen(listPath.c_str(), "rt"));
    int nx = 0, ny = 0;
    // The tests run left to right, so fgets is reached only with an open file and sscanf only with
    // a line read. The first line must hold two integers, the corner counts per row and per
    // column, such as "9 6".
    if (!f || !std::fgets(buf, 997, f.get()) || std::sscanf(buf, "%d%d", &nx, &ny) != 2) {
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "The file %s can not be opened or has invalid content\n",
                          listPath.c_str());
        // A file that did not open counts as absent data, while one that opened but has an
        // unusable first line counts as bad data.
        return f ? GxTS::RESULT_BAD_TEST_DATA : GxTS::RESULT_NO_DATA;
    }
    // Besides rejecting boards too small to use, the upper limit keeps nx * ny at 10000 or less,
    // so the product cannot overflow int.
    if (nx < 3 || ny < 3 || nx > 100 || ny > 100) {
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "The file %s can not be opened or has invalid content\n",
                          listPath.c_str());
        return GxTS::RESULT_BAD_TEST_DATA;
    }
    std::vector<std::string> names;
    // Each remaining line is one image name, left and right in turn. Both '\n' and '\r' are
    // stripped from the end, so lists with Windows line ends also give usable names.
    while (std::fgets(buf, 997, f.get())) {
        size_t len = std::strlen(buf);
        while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) buf[--len] = 0;
        // Only a '#' in the first column marks a comment. A blank line is kept as an empty name
        // and takes a place in the left/right pairing, so the list must not contain one.
        if (buf[0] == '#') continue;
        names.push_back(buf);
    }
    f.reset();
    // Names are consumed in twos: 26 names give 13 pairs, and pair i uses names 2i and 2i + 1. An
    // odd count would leave a left image without its partner.
    if (names.empty() || names.size() % 2) {
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "The number of images is 0 or an odd number in the case #%d\n", testcase);
        return GxTS::RESULT_BAD_TEST_DATA;
    }
    // N is the number of corners on one board, for example 54 for a 9 by 6 board, and the
    // comparison loop at the end counts on exactly N corners in each view.
    const int N = nx * ny, pairs = (int)names.size() / 2;
    Views2 corners1(pairs), corners2(pairs);
    Views3 objects(pairs);
    gx::Size size;
    for (int i = 0; i < pairs; i++) {
        std::snprintf(buf, sizeof buf, "%sstereo/case%d/", ts->get_data_path().c_str(), testcase);
        // Adding a std::string to buf builds a new string, so buf keeps the bare folder for the
        // second name.
        const std::string left = buf + names[2 * i], right = buf + names[2 * i + 1];
        gx::Mat l = gx::imread(left, 1), r = gx::imread(right, 1);
        if (l.empty() || r.empty()) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "Can not load images %s and %s, testcase %d\n",
                              left.c_str(), right.c_str(), testcase);
            return GxTS::RESULT_NO_DATA;
        }
        const bool found1 = gx::findChessboardCorners(l, gx::Size(nx, ny), corners1[i], 3);
        const bool found2 = gx::findChessboardCorners(r, gx::Size(nx, ny), corners2[i], 3);
        // The images did load, so a board that is not found is blamed on the detector and reported
        // as bad output, not as absent data.
        if (!found1 || !found2) {
            ts->write_message(
                GxTS::STREAM_TEST_LOG,
                "The function could not detect boards on the images %s and %s, testcase %d\n",
                left.c_str(), right.c_str(), testcase);
            return GxTS::RESULT_BAD_OUTPUT;
        }
        // Board corners lie in the plane z = 0 with one square as the unit of length, so T also
        // comes out in squares. They run row by row, which must match the order of the detected
        // corners: with nx = 9, corner 10 is (1, 0 + 1, 0), that is column 1 of row 1.
        for (int j = 0; j < N; j++)
            objects[i].push_back(gx::Point3f((float)(j % nx), (float)(j / nx), 0));
        // Overwritten by each pair, so the last left image sets the size used from here on; the
        // images of a case therefore have to share one size.
        size = gx::Size(l.cols, l.rows);
    }
    gx::Mat M1 = gx::Mat::eye(3, 3, GX_64FC1), M2 = gx::Mat::eye(3, 3, GX_64FC1);
    // Both cameras start with the principal point at the image centre, counted between pixel
    // centres: a width of 640 gives 319.5. The focal entries stay at 1 from the identity matrix.
    for (gx::Mat* M : {&M1, &M2}) {
        M->at<double>(0, 2) = (size.width - 1) * 0.5;
        M->at<double>(1, 2) = (size.height - 1) * 0.5;
    }
    gx::Mat D1 = gx::Mat::zeros(5, 1, GX_64FC1), D2 = gx::Mat::zeros(5, 1, GX_64FC1), R, T, E, F;
    const double err = calibrate_stereo(objects, corners1, corners2, M1, D1, M2, D2, size, R, T, E,
                                        F, gx::TermCriteria(3, 30, 1e-6), 524);
    if (err / (N * pairs) > 2) {
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "The average reprojection error is too big (=%g), testcase %d\n",
                          err / (N * pairs), testcase);
        return GxTS::RESULT_BAD_OUTPUT;
    }
    gx::Mat R1, R2, P1, P2, Q;
    gx::Rect roi1(0, 0, 0, 0), roi2(0, 0, 0, 0);
    // The rectified images keep the source size, which is why check_rectified_roi can use the same
    // width and height for both the source and the result.
    rectify(M1, D1, M2, D2, size, R, T, R1, R2, P1, P2, Q, 1.0, size, &roi1, &roi2, 0);
    const gx::Mat eye = gx::Mat::eye(3, 3, GX_64FC1);
    // A rotation times its transpose is the identity, so the norm of the difference measures how
    // far R1 and R2 are from orthogonal. A fundamental matrix has rank 2, so the determinant of F
    // should be near 0.
    if (gx::norm(gx::Mat(R1 * R1.t() - eye), gx::NORM_L2) > 0.01 ||
        gx::norm(gx::Mat(R2 * R2.t() - eye), gx::NORM_L2) > 0.01 ||
        std::fabs(gx::determinant(F)) > 0.01) {
        ts->write_message(
            GxTS::STREAM_TEST_LOG,
            "The computed (by rectify) R1 and R2 are not orthogonal,or the computed (by "
            "calibrate) F is not singular, testcase %d\n",
            testcase);
        return GxTS::RESULT_BAD_OUTPUT;
    }
    // Each camera is checked with its own matrices and region. The second check is skipped when
    // the first fails, so the log then describes only the first camera.
    if (!check_rectified_roi(testcase, M1, D1, R1, P1, size.width, size.height, roi1) ||
        !check_rectified_roi(testcase, M2, D2, R2, P2, size.width, size.height, roi2))
        return GxTS::RESULT_INACCURATE;

    // Uncalibrated rectification of the undistorted corners.
    GX_Assert(corners1.size() == corners2.size());
    // Corners of all pairs are joined in pair order, so corner j of pair i sits at index i * N +
    // j. The loop counter k below relies on this layout, as does the matching between the two
    // lists.
    std::vector<gx::Point2f> all1, all2;
    for (int i = 0; i < pairs; i++) {
        GX_Assert(corners1[i].size() == corners2[i].size());
        all1.insert(all1.end(), corners1[i].begin(), corners1[i].end());
        all2.insert(all2.end(), corners2[i].begin(), corners2[i].end());
    }
    gx::Mat pts1 = gx::Mat(all1, true), pts2 = gx::Mat(all2, true);
    // Each camera is calibrated alone here, so this path does not lean on M1, D1, M2 or D2 from
    // the stereo calibration. Passing camera again as the last argument of undistortPoints brings
    // the corrected points back to pixel units, and they replace the distorted ones.
    for (int c = 0; c < 2; c++) {
        gx::Mat camera, dist;
        std::vector<gx::Mat> rv, tv;
        gx::calibrateCamera(objects, c ? corners2 : corners1, size, camera, dist, rv, tv, 0);
        gx::Mat& pts = c ? pts2 : pts1;
        gx::undistortPoints(pts, pts, camera, dist, gx::Mat(), camera);
    }
    // F2 is estimated from the corrected points alone. The F returned by calibrate_stereo is left
    // out, so that the uncalibrated result stands apart from the calibrated one.
    gx::Mat F2 = gx::findFundamentalMat(pts1, pts2, 8, 3.0, 0.99), H1, H2;
    rectify_uncalibrated(pts1, pts2, F2, size, H1, H2, 5.0);
    gx::Mat rect1, rect2;
    gx::perspectiveTransform(pts1, rect1, H1);
    gx::perspectiveTransform(pts2, rect2, H2);
    // The fourth column of P2 carries the shift between the rectified cameras. If P2(0,3) is -500
    // and P2(1,3) is 0, the cameras sit side by side, vertical is false, and matching corners must
    // agree in y. For cameras one above the other they must agree in x.
    const bool vertical = std::fabs(P2.at<double>(1, 3)) > std::fabs(P2.at<double>(0, 3));
    const int coord = vertical ? 0 : 1;
    double maxC = 0, maxU = 0;
    // Declared outside the pair loop because it indexes the joined point lists, whereas j starts
    // again at 0 for each pair.
    int k = 0;
    for (int i = 0; i < pairs; i++) {
        std::vector<gx::Point2f> p1, p2;
        // The raw corners are mapped with the rectifying rotation and projection of their own
        // camera, so p1 and p2 are pixel positions in the two rectified images and can be compared
        // directly.
        gx::undistortPoints(gx::Mat(corners1[i]), p1, M1, D1, R1, P1);
        gx::undistortPoints(gx::Mat(corners2[i]), p2, M2, D2, R2, P2);
        for (int j = 0; j < N; j++, k++) {
            const float dC = std::fabs(coord ? p1[j].y - p2[j].y : p1[j].x - p2[j].x);
            const gx::Point2f u1 = rect1.at<gx::Point2f>(k, 0), u2 = rect2.at<gx::Point2f>(k, 0);
            const float dU = std::fabs(coord ? u1.y - u2.y : u1.x - u2.x);
            maxC = std::max(maxC, (double)dC);
            maxU = std::max(maxU, (double)dU);
        }
        // The largest distance so far is reported (not the last corner's).
        if (maxC > 3) {
            ts->write_message(
                GxTS::STREAM_TEST_LOG,
                "The distance between %s coordinates is too big(=%g) (used calibrated "
                "stereo), testcase %d\n",
                coord ? "y" : "x", maxC, testcase);
            return GxTS::RESULT_INACCURATE;
        }
        // The uncalibrated path is allowed 4 pixels against 3 for the calibrated one. Both maxima
        // carry over from pair to pair, so one bad corner fails the case as soon as its pair has
        // been processed.
        if (maxU > 4) {
            ts->write_message(
                GxTS::STREAM_TEST_LOG,
                "The distance between %s coordinates is too big(=%g) (used uncalibrated "
                "stereo), testcase %d\n",
                coord ? "y" : "x", maxU, testcase);
            return GxTS::RESULT_INACCURATE;
        }
    }
    ts->write_message(
        GxTS::STREAM_TEST_LOG,
        "Testcase %d. Max distance (calibrated) =%g\nMax distance (uncalibrated) =%g\n", testcase,
        maxC, maxU);
    return 0;
}

// Checks one rectified camera in two ways: a grid of source points must land in or near the image,
// and the valid region must lie inside the image and be covered by source pixels. The first
// violation is logged and gives false.
bool GX_StereoCalibrationTest::check_rectified_roi(int testcase, const gx::Mat& cameraMatrix,
                                                   const gx::Mat& distCoeffs, const gx::Mat& R,
                                                   const gx::Mat& P, int width, int height,
                                                   gx::Rect region) {
    std::vector<gx::Point2f> grid, mapped;
    // Builds 21 by 21 points from edge to edge. At a width of 640 they are 32 pixels apart, and
    // the last column lies at x = 640, one past the last pixel. Dividing by 20.f keeps fractions
    // that integer division would drop.
    for (int i = 0; i <= 20; i++)
        for (int j = 0; j <= 20; j++)
            grid.push_back(gx::Point2f(width * j / 20.f, height * i / 20.f));
    gx::undistortPoints(gx::Mat(grid), mapped, cameraMatrix, distCoeffs, R, P);
    for (size_t i = 0; i < grid.size(); i++) {
        const gx::Point2f u = mapped[i];
        // Allows a margin of 5% of the image on each side: at a width of 640, x may run from -32
        // to 672.
        if (u.x < -0.05 * width || u.x > 1.05 * width || u.y < -0.05 * height ||
            u.y > 1.05 * height) {
            ts->write_message(
                GxTS::STREAM_TEST_LOG,
                "Test #%d. The point (%g, %g) was mapped to (%g, %g) which is out of image\n",
                testcase, grid[i].x, grid[i].y, u.x, u.y);
            return false;
        }
    }
    // The source is filled with ones, so after remapping a pixel is 1 where source data reaches it
    // and 0 where the map points outside. Summing a region then counts its covered pixels.
    gx::Mat image(height, width, GX_8UC1, gx::Scalar(1)), rectified, map1, map2;
    gx::initUndistortRectifyMap(cameraMatrix, distCoeffs, R, P, gx::Size(width, height), GX_16SC2,
                                map1, map2);
    gx::remap(image, rectified, map1, map2, gx::INTER_LINEAR, gx::Scalar(0));
    // Must come before the region is cut out of rectified below, since that needs a rectangle
    // lying within the image.
    if (region.x < 0 || region.y < 0 || region.x + region.width > width ||
        region.y + region.height > height) {
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "Test #%d. The ROI=(%d, %d, %d, %d) is outside of the imge rectangle\n",
                          testcase, region.x, region.y, region.width, region.height);
        return false;
    }
    // s is the covered area and A the full area, computed in double to avoid an int overflow. For
    // a 100 by 100 region A is 10000, and the check fails once s drops below 500.
    const double s = gx::sum(rectified(region))[0], A = (double)region.width * region.height;
    if (s > A || A - s > 0.95 * A) {
        ts->write_message(
            GxTS::STREAM_TEST_LOG,
            "Test #%d. The ratio of black pixels inside the valid ROI (~%g%%) is too large\n",
            testcase, A > 0 ? 100 * (A - s) / A : 100.0);
        return false;
    }
    return true;
}

// Adapts the C functions to the base class. They write through matrix headers, so each method
// first gives its output matrices storage and then passes headers onto it.
class GX_StereoCalibrationTest_C : public GX_StereoCalibrationTest {
  public:
    GX_StereoCalibrationTest_C()
        : GX_StereoCalibrationTest(
              "calibrate-stereo-c",
              "gxStereoCalibrate, gxStereoRectify, gxStereoRectifyUncalibrated") {}

  protected:
    double calibrate_stereo(const Views3& objectPoints, const Views2& imagePoints1,
                            const Views2& imagePoints2, gx::Mat& cameraMatrix1,
                            gx::Mat& distCoeffs1, gx::Mat& cameraMatrix2, gx::Mat& distCoeffs2,
                            gx::Size imageSize, gx::Mat& R, gx::Mat& T, gx::Mat& E, gx::Mat& F,
                            gx::TermCriteria criteria, int flags) override {
        // The C call takes one row of points for all views plus a count per view. Three views of
        // 54 corners become counts of 54, 54, 54 and rows of 162 points.
        std::vector<int> counts;
        std::vector<gx::Point3f> obj;
        std::vector<gx::Point2f> p1, p2;
        for (size_t v = 0; v < objectPoints.size(); v++) {
            counts.push_back((int)objectPoints[v].size());
            obj.insert(obj.end(), objectPoints[v].begin(), objectPoints[v].end());
            p1.insert(p1.end(), imagePoints1[v].begin(), imagePoints1[v].end());
            p2.insert(p2.end(), imagePoints2[v].begin(), imagePoints2[v].end());
        }
        const int T_ = (int)obj.size();
        // These headers point into the vectors, which must therefore neither grow nor go out of
        // scope before the call returns.
        GxMat c = gxMat(1, (int)counts.size(), GX_32SC1, counts.data());
        GxMat o = gxMat(1, T_, GX_32FC3, obj.data()), i1 = gxMat(1, T_, GX_32FC2, p1.data()),
              i2 = gxMat(1, T_, GX_32FC2, p2.data());
        cameraMatrix1.create(3, 3, GX_64FC1);
        cameraMatrix2.create(3, 3, GX_64FC1);
        // The library reads the coefficients only with an intrinsic guess; they start at 0.
        distCoeffs1.create(1, 5, GX_64FC1);
        distCoeffs2.create(1, 5, GX_64FC1);
        distCoeffs1 = gx::Scalar(0);
        distCoeffs2 = gx::Scalar(0);
        R.create(3, 3, GX_64FC1);
        T.create(3, 1, GX_64FC1);
        E.create(3, 3, GX_64FC1);
        F.create(3, 3, GX_64FC1);
        GxMat a1 = gx::toGxMat(cameraMatrix1), d1 = gx::toGxMat(distCoeffs1),
              a2 = gx::toGxMat(cameraMatrix2), d2 = gx::toGxMat(distCoeffs2), r = gx::toGxMat(R),
              t = gx::toGxMat(T), e = gx::toGxMat(E), f = gx::toGxMat(F);
        // Narrows the epsilon to single precision, so the 1e-6 from runCase reaches the library as
        // the nearest float.
        GxTermCriteria crit = criteria;
        crit.epsilon = (float)crit.epsilon;
        return gxStereoCalibrate(&o, &i1, &i2, &c, &a1, &d1, &a2, &d2,
                                 GxSize(imageSize.width, imageSize.height), &r, &t, &e, &f, crit,
                                 flags);
    }
    void rectify(const gx::Mat& cameraMatrix1, const gx::Mat& distCoeffs1,
                 const gx::Mat& cameraMatrix2, const gx::Mat& distCoeffs2, gx::Size imageSize,
                 const gx::Mat& R, const gx::Mat& T, gx::Mat& R1, gx::Mat& R2, gx::Mat& P1,
                 gx::Mat& P2, gx::Mat& Q, double alpha, gx::Size newImageSize,
                 gx::Rect* validPixROI1, gx::Rect* validPixROI2, int flags) override {
        R1.create(3, 3, GX_64FC1);
        R2.create(3, 3, GX_64FC1);
        P1.create(3, 4, GX_64FC1);
        P2.create(3, 4, GX_64FC1);
        Q.create(4, 4, GX_64FC1);
        GxMat a1 = gx::toGxMat(cameraMatrix1), a2 = gx::toGxMat(cameraMatrix2),
              d1 = gx::toGxMat(distCoeffs1), d2 = gx::toGxMat(distCoeffs2), r = gx::toGxMat(R),
              t = gx::toGxMat(T), r1 = gx::toGxMat(R1), r2 = gx::toGxMat(R2), p1 = gx::toGxMat(P1),
              p2 = gx::toGxMat(P2), q = gx::toGxMat(Q);
        GxRect roi1, roi2;
        // The argument order differs from the method's own: both camera matrices come first, then
        // both distortion vectors, and flags stands before alpha.
        gxStereoRectify(&a1, &a2, &d1, &d2, GxSize(imageSize.width, imageSize.height), &r, &t, &r1,
                        &r2, &p1, &p2, &q, flags, alpha,
                        GxSize(newImageSize.width, newImageSize.height), &roi1, &roi2);
        *validPixROI1 = gx::Rect(roi1.x, roi1.y, roi1.width, roi1.height);
        *validPixROI2 = gx::Rect(roi2.x, roi2.y, roi2.width, roi2.height);
    }
    bool rectify_uncalibrated(const gx::Mat& points1, const gx::Mat& points2, const gx::Mat& F,
                              gx::Size imgSize, gx::Mat& H1, gx::Mat& H2,
                              double threshold) override {
        H1.create(3, 3, GX_64FC1);
        H2.create(3, 3, GX_64FC1);
        GxMat a = gx::toGxMat(points1), b = gx::toGxMat(points2), f = gx::toGxMat(F),
              h1 = gx::toGxMat(H1), h2 = gx::toGxMat(H2);
        // An F that is not 3 by 3 is passed as a null pointer instead of a header of the wrong
        // shape.
        const bool square = F.rows == 3 && F.cols == 3;
        return gxStereoRectifyUncalibrated(&a, &b, square ? &f : nullptr,
                                           GxSize(imgSize.width, imgSize.height), &h1, &h2,
                                           threshold) > 0;
    }
};

// Forwards to the C++ functions, which take the nested vectors and matrices directly, so no
// flattening or allocation is needed here.
class GX_StereoCalibrationTest_CPP : public GX_StereoCalibrationTest {
  public:
    GX_StereoCalibrationTest_CPP()
        : GX_StereoCalibrationTest("calibrate-stereo-cpp",
                                   "stereoCalibrate, stereoRectify, stereoRectifyUncalibrated") {}

  protected:
    double calibrate_stereo(const Views3& objectPoints, const Views2& imagePoints1,
                            const Views2& imagePoints2, gx::Mat& cameraMatrix1,
                            gx::Mat& distCoeffs1, gx::Mat& cameraMatrix2, gx::Mat& distCoeffs2,
                            gx::Size imageSize, gx::Mat& R, gx::Mat& T, gx::Mat& E, gx::Mat& F,
                            gx::TermCriteria criteria, int flags) override {
        return gx::stereoCalibrate(objectPoints, imagePoints1, imagePoints2, cameraMatrix1,
                                   distCoeffs1, cameraMatrix2, distCoeffs2, imageSize, R, T, E, F,
                                   criteria, flags);
    }
    void rectify(const gx::Mat& cameraMatrix1, const gx::Mat& distCoeffs1,
                 const gx::Mat& cameraMatrix2, const gx::Mat& distCoeffs2, gx::Size imageSize,
                 const gx::Mat& R, const gx::Mat& T, gx::Mat& R1, gx::Mat& R2, gx::Mat& P1,
                 gx::Mat& P2, gx::Mat& Q, double alpha, gx::Size newImageSize,
                 gx::Rect* validPixROI1, gx::Rect* validPixROI2, int flags) override {
        gx::stereoRectify(cameraMatrix1, distCoeffs1, cameraMatrix2, distCoeffs2, imageSize, R, T,
                          R1, R2, P1, P2, Q, alpha, newImageSize, validPixROI1, validPixROI2,
                          flags);
    }
    bool rectify_uncalibrated(const gx::Mat& points1, const gx::Mat& points2, const gx::Mat& F,
                              gx::Size imgSize, gx::Mat& H1, gx::Mat& H2,
                              double threshold) override {
        return gx::stereoRectifyUncalibrated(points1, points2, F, imgSize, H1, H2, threshold);
    }
};

} // namespace

// Registers one test per interface; the two differ only in the overrides, so a failure in just one
// of them points to that interface.
VISPROBE_TEST(calibrateStereoCTest, GX_StereoCalibrationTest_C)
VISPROBE_TEST(calibrateStereoCppTest, GX_StereoCalibrationTest_CPP)
