// Camera calibration on stored cases, calibration-matrix values, point projection with its
// derivatives, and the composition of rigid motions.
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "acameracalibration.hpp"
#include "gx/calib.hpp"
#include "gycore/arithm.hpp"
#include "gycore/array.h"
#include "gycore/rng.h"
#include "visprobe.hpp"

namespace {

// Runs camera calibration on stored cases and compares the outcome with stored reference values.
// The run method walks a list of file names, and each file goes through runCase, which calibrates,
// projects the object points back with the values found, and checks parameters and reprojection.
// Calibration and projection are virtual steps with one C and one C++ implementation, so both are
// held to the same tolerances. The steps exchange flat double arrays owned by runCase. The closer
// ends each file when its handle goes out of scope, early returns included.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// ---- calibration on stored cases ------------------------------------------------------------

// Reads count values with fscanf's "%lf"; false on a short file.
bool readReals(FILE* f, double* v, size_t count) {
    // The format skips white space, so the numbers may be spread over lines in any way.
    for (size_t i = 0; i < count; i++)
        if (std::fscanf(f, "%lf", &v[i]) != 1) return false;
    return true;
}

} // namespace

// Returns 0 for a pass; run stops at a negative code. The file holds the image size, pattern size
// and number of views, then the object points, image points, focal lengths, principal point,
// distortion, rotations and translations. The reads below must keep that order.
int GX_CameraCalibrationTest::runCase(FILE* f) {
    int width = 0, height = 0, pw = 0, ph = 0, n = 0;
    if (std::fscanf(f, "%d %d\n", &width, &height) != 2 || width < 1 || height < 1) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "Image size in test file is incorrect\n");
        return GxTS::RESULT_BAD_TEST_DATA;
    }
    if (std::fscanf(f, "%d %d\n", &pw, &ph) != 2 || pw < 1 || ph < 1 ||
        (long long)pw * ph > 1000000) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "Pattern size in test file is incorrect\n");
        return GxTS::RESULT_BAD_TEST_DATA;
    }
    // The product is formed in long long, so it cannot wrap before the test. With at most 10000000
    // points in total, the int counts and the array sizes below stay in range: 20 views of a 10 x
    // 10 pattern give T = 2000.
    if (std::fscanf(f, "%d\n", &n) != 1 || n < 1 || (long long)n * pw * ph > 10000000) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "Number of images in test file is incorrect\n");
        return GxTS::RESULT_BAD_TEST_DATA;
    }
    const int N = pw * ph;
    const size_t T = (size_t)n * N;
    std::vector<double> image(2 * T), object(3 * T), reprojected(2 * T), tvecs(3 * n), rmats(9 * n),
        refT(3 * n), refR(9 * n);
    // Each view shows the whole pattern, so all the counts are N.
    std::vector<int> counts(n, N);
    double focal[2], principal[2], refDist[4];
    if (!readReals(f, object.data(), object.size()) || !readReals(f, image.data(), image.size()) ||
        !readReals(f, focal, 2) || !readReals(f, principal, 2) || !readReals(f, refDist, 4) ||
        !readReals(f, refR.data(), refR.size()) || !readReals(f, refT.data(), refT.size())) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "The test file is truncated\n");
        return GxTS::RESULT_BAD_TEST_DATA;
    }
    // Stored column by column: transpose each reference rotation to row-major.
    for (int v = 0; v < n; v++) {
        double* r = &refR[9 * v];
        std::swap(r[1], r[3]), std::swap(r[2], r[6]), std::swap(r[5], r[7]);
    }
    double camera[9] = {0}, dist[4] = {0};
    // Starting values for the camera matrix, with the principal point at the image centre: a width
    // of 640 gives 319.5. Only the C variant hands them to the calibration; the C++ one just
    // overwrites them.
    camera[0] = camera[4] = 807.0;
    camera[2] = (width - 1) * 0.5;
    camera[5] = (height - 1) * 0.5;
    camera[8] = 1.0;
    calibrate(n, counts.data(), width, height, image.data(), object.data(), dist, camera,
              tvecs.data(), rmats.data(), calibrationFlags);
    // Projects with the estimated values, not the reference ones, so the errors below show how
    // well the calibration explains its own input.
    for (int v = 0; v < n; v++)
        project(N, &object[3 * (size_t)v * N], &rmats[9 * v], &tvecs[3 * v], camera, dist,
                &reprojected[2 * (size_t)v * N]);
    // Largest deviation on each axis, in pixels; a single bad point in any view is enough to fail
    // the case.
    double maxDx = 0, maxDy = 0;
    for (size_t i = 0; i < T; i++) {
        maxDx = std::max(maxDx, std::fabs(image[2 * i] - reprojected[2 * i]));
        maxDy = std::max(maxDy, std::fabs(image[2 * i + 1] - reprojected[2 * i + 1]));
    }
    // Rotations and translations of all views are compared as one long array each, with a wider
    // tolerance than the camera values.
    struct Check {
        const double *val, *ref;
        int len;
        double eps;
        const char* name;
    } checks[] = {{&camera[0], &focal[0], 1, 0.01, "fx"},
                  {&camera[4], &focal[1], 1, 0.01, "fy"},
                  {&camera[2], &principal[0], 1, 0.01, "cx"},
                  {&camera[5], &principal[1], 1, 0.01, "cy"},
                  {dist, refDist, 4, 0.01, "[k1,k2,p1,p2]"},
                  {rmats.data(), refR.data(), 9 * n, 0.05, "rotation matrices"},
                  {tvecs.data(), refT.data(), 3 * n, 0.05, "translation vectors"}};
    // The first failing entry ends the case, so the reprojection limits are tested only when all
    // the parameters agree.
    for (const Check& c : checks) {
        int code = gxTsCmpEps2_64f(ts, c.val, c.ref, c.len, c.eps, c.name);
        if (code < 0) return code;
    }
    if (maxDx > 1.0) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "Error in reprojection maxDx=%f > 1.0\n", maxDx);
        return GxTS::RESULT_INACCURATE;
    }
    if (maxDy > 1.0) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "Error in reprojection maxDy=%f > 1.0\n", maxDy);
        return GxTS::RESULT_INACCURATE;
    }
    return 0;
}

void GX_CameraCalibrationTest::run(int start_from) {
    const std::string folder = ts->get_data_path() + "cameracalibration/";
    const std::string listPath = folder + "datafiles.txt";
    File list(std::fopen(listPath.c_str(), "rt"));
    if (!list) {
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "Could not open file with list of test files: %s\n", listPath.c_str());
        ts->record_result(GxTS::RESULT_NO_DATA, -1);
        return;
    }
    int count = 0;
    if (std::fscanf(list.get(), "%d", &count) != 1 || count < 1) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "The list of test files is empty: %s\n",
                          listPath.c_str());
        ts->record_result(GxTS::RESULT_BAD_TEST_DATA, -1);
        return;
    }
    int progress = 0, missing = 0;
    for (int i = 0; i < count; i++) {
        // The flag chooses whether progress is reported before a case or after it. Reported after,
        // a case whose file is missing does not advance it.
        if (progressBeforeCase && i >= start_from)
            progress = update_progress(progress, i, count, 0.0);
        char name[256];
        // Names are read for skipped cases too, as this keeps the position in the list. The limit
        // of 255 leaves room for the terminating zero; a name cannot contain blanks.
        if (std::fscanf(list.get(), "%255s", name) != 1) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "The list of test files is truncated: %s\n",
                              listPath.c_str());
            ts->record_result(GxTS::RESULT_BAD_TEST_DATA, -1);
            return;
        }
        if (i < start_from) continue; // case i is the i-th name of the list
        const std::string path = folder + name;
        File f(std::fopen(path.c_str(), "rt"));
        ts->enter_test_case(this, i, 1);
        if (!f) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "Can't open current test file: %s\n",
                              path.c_str());
            // The remaining cases still run, and the result is recorded after the loop.
            missing++;
            continue;
        }
        int code = runCase(f.get());
        if (code < 0) {
            ts->record_result(code, -1);
            return;
        }
        if (!progressBeforeCase) progress = update_progress(progress, i, count, 0.0);
    }
    // A case that could not be read is not a pass.
    if (missing > 0) ts->record_result(GxTS::RESULT_NO_DATA, -1);
}

// The matrices are headers over the caller's arrays, so the results land there without copying.
// Points of all views lie end to end, and the counts tell where one view stops. Nine columns per
// row of rmats ask for full rotation matrices, the form that runCase compares and project takes.
void GX_CameraCalibrationTest_C::calibrate(int imageCount, int* pointCounts, int width, int height,
                                           double* imagePoints, double* objectPoints,
                                           double* distortion, double* cameraMatrix,
                                           double* translationVectors, double* rotationMatrices,
                                           int flags) {
    int total = 0;
    for (int i = 0; i < imageCount; i++) total += pointCounts[i];
    GxMat counts = gxMat(imageCount, 1, GX_32SC1, pointCounts);
    GxMat dist = gxMat(4, 1, GX_64FC1, distortion);
    GxMat camera = gxMat(3, 3, GX_64FC1, cameraMatrix);
    GxMat rmats = gxMat(imageCount, 9, GX_64FC1, rotationMatrices);
    GxMat tvecs = gxMat(imageCount, 3, GX_64FC1, translationVectors);
    GxMat image = gxMat(total, 1, GX_64FC2, imagePoints);
    GxMat object = gxMat(total, 1, GX_64FC3, objectPoints);
    gxCalibrateCamera2(&object, &image, &counts, GxSize(width, height), &camera, &dist, &rmats,
                       &tvecs, flags);
}

void GX_CameraCalibrationTest_C::project(int pointCount, const double* objectPoints,
                                         const double* rotation, const double* translation,
                                         const double* cameraMatrix, const double* distortion,
                                         double* imagePoints) {
    // The casts are needed because the header takes a plain pointer; the object points are input
    // only.
    GxMat object = gxMat(pointCount, 1, GX_64FC3, (void*)objectPoints);
    GxMat image = gxMat(pointCount, 1, GX_64FC2, imagePoints);
    GxMat r = gxMat(3, 3, GX_64FC1, (void*)rotation);
    GxMat t = gxMat(3, 1, GX_64FC1, (void*)translation);
    GxMat a = gxMat(3, 3, GX_64FC1, (void*)cameraMatrix);
    GxMat d = gxMat(4, 1, GX_64FC1, (void*)distortion);
    gxProjectPoints2(&object, &r, &t, &a, &d, &image);
}

namespace {

class GX_CameraCalibrationTest_CPP : public GX_CameraCalibrationTest {
  public:
    GX_CameraCalibrationTest_CPP()
        : GX_CameraCalibrationTest("calibrate-camera-cpp", "gx::calibrateCamera") {}

  protected:
    // Splits the flat arrays into one list per view and narrows the points to float. k runs on
    // across the views, as their points lie end to end: with 100 points per view, view 1 starts at
    // k = 100.
    void calibrate(int imageCount, int* pointCounts, int width, int height, double* imagePoints,
                   double* objectPoints, double* distortion, double* cameraMatrix,
                   double* translationVectors, double* rotationMatrices, int flags) override {
        std::vector<std::vector<gx::Point3f>> object(imageCount);
        std::vector<std::vector<gx::Point2f>> image(imageCount);
        size_t k = 0;
        for (int v = 0; v < imageCount; v++)
            for (int j = 0; j < pointCounts[v]; j++, k++) {
                object[v].push_back(gx::Point3f((float)objectPoints[3 * k],
                                                (float)objectPoints[3 * k + 1],
                                                (float)objectPoints[3 * k + 2]));
                image[v].push_back(
                    gx::Point2f((float)imagePoints[2 * k], (float)imagePoints[2 * k + 1]));
            }
        // The camera matrix starts out empty, so the values in cameraMatrix are not used as a
        // guess.
        gx::Mat camera, dist = gx::Mat::zeros(1, 4, GX_64FC1);
        std::vector<gx::Mat> rvecs, tvecs;
        gx::calibrateCamera(object, image, gx::Size(width, height), camera, dist, rvecs, tvecs,
                            flags);
        for (int i = 0; i < 9; i++) cameraMatrix[i] = camera.at<double>(i / 3, i % 3);
        // Accepts the coefficients as a row or a column: element i is at (0, i) of a 1 x 4 matrix
        // and at (i, 0) of a 4 x 1 one.
        for (int i = 0; i < 4; i++)
            distortion[i] = dist.at<double>(i < dist.rows ? i : 0, dist.rows > 1 ? 0 : i);
        for (int v = 0; v < imageCount; v++) {
            // R is a header over the caller's array, with the size and type Rodrigues needs to
            // fill it in place. If R got new memory instead, rotationMatrices would not receive
            // the result.
            gx::Mat R(3, 3, GX_64FC1, rotationMatrices + 9 * v);
            gx::Rodrigues(rvecs[v], R);
            for (int i = 0; i < 3; i++) translationVectors[3 * v + i] = tvecs[v].at<double>(i, 0);
        }
    }
    void project(int pointCount, const double* objectPoints, const double* rotation,
                 const double* translation, const double* cameraMatrix, const double* distortion,
                 double* imagePoints) override {
        gx::Mat R(3, 3, GX_64FC1, (void*)rotation), t(1, 3, GX_64FC1, (void*)translation);
        gx::Mat A(3, 3, GX_64FC1, (void*)cameraMatrix), d(1, 4, GX_64FC1, (void*)distortion);
        gx::Mat rvec(1, 3, GX_64FC1), object;
        // The projection takes a rotation vector, so the matrix made in calibrate is turned back
        // into one.
        gx::Rodrigues(R, rvec);
        // The points become float here as they do in calibrate, so both steps see the same values.
        gx::Mat(pointCount, 3, GX_64FC1, (void*)objectPoints).convertTo(object, GX_32F);
        std::vector<gx::Point2f> image;
        gx::projectPoints(object, rvec, t, A, d, image);
        for (int i = 0; i < pointCount; i++)
            imagePoints[2 * i] = image[i].x, imagePoints[2 * i + 1] = image[i].y;
    }
};

} // namespace

VISPROBE_TEST(calibrateCameraCTest, GX_CameraCalibrationTest_C)
VISPROBE_TEST(calibrateCameraCppTest, GX_CameraCalibrationTest_CPP)
