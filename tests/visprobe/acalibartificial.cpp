// Calibration of an invented camera from twenty rendered views of a board, with the exact
// corners, the detected ones and the detected ones refined by either refiner.
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "generator.hpp"
#include "gx/calib.hpp"
#include "gx/chessboard.hpp"
#include "gx/color.hpp"
#include "gx/filters.hpp"
#include "gycore/arithm.hpp"
#include "gycore/rng.h"
#include "visprobe.hpp"

namespace {

// These values tell run_method where its image points come from. They are compared for equality,
// not combined as bits, and any other value makes run_method throw.
enum { CORNERS_DETECTED = 0, CORNERS_SUBPIX = 1, CORNERS_QUAD_REFINED = 2, CORNERS_GENERATED = 4 };

// The exit functions of the cached camera model of reprojection_discrepancy.
gx::Mat* identityCamera = nullptr;
gx::Mat* zeroDistortion = nullptr;
// Registered with atexit when the matrix is created. Exit functions run in reverse order of
// registration, so the distortion goes first; neither matrix depends on the other.
void releaseIdentityCamera() {
    delete identityCamera;
    identityCamera = nullptr;
}
void releaseZeroDistortion() {
    delete zeroDistortion;
    zeroDistortion = nullptr;
}

// The rotation of a board whose inner corners are points, its rows along the first axis.
gx::Mat board_rotation(const std::vector<gx::Point3_<float>>& p, gx::Size grid) {
    // The edge from corner 0 to corner 1 is the board's x axis. It is used at its own length,
    // which relies on the squares of side one that prepare_views sets.
    double ex[3] = {(double)p[1].x - p[0].x, (double)p[1].y - p[0].y, (double)p[1].z - p[0].z};
    // Corners are stored row by row, so index grid.width is the first corner of the second row,
    // and p needs at least grid.width + 1 points.
    const gx::Point3_<float>& q = p[grid.width];
    double ey[3] = {(double)q.x - p[0].x, (double)q.y - p[0].y, (double)q.z - p[0].z};
    // The cross product gives the third axis of a right-handed frame: (1, 0, 0) and (0, 1, 0) give
    // (0, 0, 1). Its length is zero only if the three corners lie on one line.
    double n[3] = {ex[1] * ey[2] - ex[2] * ey[1], ex[2] * ey[0] - ex[0] * ey[2],
                   ex[0] * ey[1] - ex[1] * ey[0]};
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    gx::Mat rows(3, 3, GX_64FC1);
    for (int k = 0; k < 3; k++)
        rows.at<double>(0, k) = ex[k], rows.at<double>(1, k) = ey[k],
                           rows.at<double>(2, k) = n[k] / len;
    gx::Mat columns, rvec;
    // The axes were written as rows, but a rotation matrix holds the turned axes in its columns.
    // Without the transpose the result would be the inverse rotation.
    gx::transpose(rows, columns);
    gx::Rodrigues(columns, rvec);
    return rvec.reshape(1, 1);
}

// The three elements of a vector of any shape, as doubles.
void elements(const gx::Mat& v, double out[3]) {
    // The input may be 3 by 1, 1 by 3 or one three-channel element. One row of one-channel doubles
    // makes the at<double>(0, k) below valid for each of them.
    gx::Mat d;
    v.reshape(1, 1).convertTo(d, GX_64F);
    for (int k = 0; k < 3; k++) out[k] = d.at<double>(0, k);
}

// Each repetition invents one camera, renders its views once in prepare_views and then calls
// run_method four times on those same views, so the runs differ only in their corner source. The
// true poses read from the generator are the reference for both the calibration and the solvePnP
// results. The members carry views, points and poses between the methods, so prepare_views has to
// come first.
class GX_CalibrateCameraArtificialTest : public GxTest {
  public:
    GX_CalibrateCameraArtificialTest()
        : GxTest("calibrate-camera-artificial", "gxCalibrateCamera2", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

  private:
    void run(int) override {
        ts->record_result(0, -1);
        // All draws come from one shared generator in a fixed order: background, focal lengths,
        // centre, distortion. Moving or inserting a draw changes every later value for the same
        // seed.
        gx::RNG& rng = gx::theRNG();
        int progress = 0;
        for (repetition_index = 0; repetition_index < 3; repetition_index++) {
            gx::Mat bg(480, 640, GX_8UC3);
            rng.fill(bg, gx::RNG::UNIFORM, gx::Scalar::all(32), gx::Scalar::all(255));
            gx::GaussianBlur(bg, bg, gx::Size(5, 5), 2.0, 0);
            // A draw of 0.75 gives a focal length of 0.75 * 20 - 10 + 300 = 305. The centre below
            // stays within 20 pixels of (320, 240) in each direction.
            double fx = (double)rng * 20 - 10 + 300, fy = (double)rng * 20 - 10 + 300;
            double px = (double)rng * 40 - 20 + bg.cols / 2,
                   py = (double)rng * 40 - 20 + bg.rows / 2;
            gx::Mat camera(3, 3, GX_64FC1, gx::Scalar(0));
            camera.at<double>(0, 0) = fx, camera.at<double>(0, 2) = px;
            camera.at<double>(1, 1) = fy, camera.at<double>(1, 2) = py, camera.at<double>(2, 2) = 1;
            // A draw of 0.5 gives k1 = 0.6, k2 = k3 = 0.1 and p1 = p2 = 0.051. The added constants
            // keep k1, p1 and p2 above zero.
            double k1 = (double)rng / 5 + 0.5, k2 = (double)rng / 5, k3 = (double)rng / 5;
            double p1 = (double)rng / 10 + 0.001, p2 = (double)rng / 10 + 0.001;
            gx::Mat dist(1, 5, GX_64FC1, gx::Scalar(0));
            // The tangential terms p1 and p2 stand between k2 and k3, so k3 is the last element
            // although it was drawn with the radial ones.
            dist.at<double>(0, 0) = k1, dist.at<double>(0, 1) = k2, dist.at<double>(0, 2) = p1,
                               dist.at<double>(0, 3) = p2, dist.at<double>(0, 4) = k3;
            ChessboardImageGenerator generator(gx::Size(9, 8));
            generator.normal_cosine_limit = 0.9, generator.view_fraction = 0.8;
            progress = update_progress(progress, repetition_index, 3, 0.0);
            ts->write_message(GxTS::STREAM_TEST_LOG, "\n");
            prepare_views(bg, camera, dist, 20, generator);
            // Entry s of names describes entry s of sources, so the two arrays must be reordered
            // together.
            const char* names[] = {"artificial corners\n", "findChessboard corners\n",
                                   "cornersSubPix corners\n", "4quad corners\n"};
            const int sources[] = {CORNERS_GENERATED, CORNERS_DETECTED, CORNERS_SUBPIX,
                                   CORNERS_QUAD_REFINED};
            for (int s = 0; s < 4; s++) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "%s", names[s]);
                run_method(bg.size(), camera, dist, 20, generator.cornerGridSize(), sources[s]);
                progress = update_progress(progress, repetition_index, 3, 0.0);
            }
        }
    }

    // Renders n views and fills the members that run_method and the comparisons read. Old contents
    // are cleared or reassigned, since each repetition calls this again with a new camera.
    void prepare_views(const gx::Mat& bg, const gx::Mat& camera, const gx::Mat& dist, int n,
                       ChessboardImageGenerator& generator) {
        square_size = gx::Size_<float>(1.0f, 1.0f);
        gx::Size g = generator.cornerGridSize();
        // The model points lie in the plane z = 0, row by row, and must match the order of the
        // image points. With a grid 8 wide, index 9 is i = 1, j = 1, the point (1, 1, 0).
        board_points.clear();
        for (int j = 0; j < g.height; j++)
            for (int i = 0; i < g.width; i++)
                board_points.push_back(
                    gx::Point3_<float>(i * square_size.width, j * square_size.height, 0));
        board_images.assign(n, gx::Mat());
        rotations_expected.assign(n, gx::Mat());
        translations_expected.assign(n, gx::Mat());
        object_points.assign(n, board_points);
        image_points_generated.clear(), image_points_detected.clear();
        for (int v = 0; v < n; v++) {
            std::vector<gx::Point2f> exact, detected;
            // A view the detector misses is rendered again, a bounded number of times.
            for (int attempt = 0;; attempt++) {
                // The limit is tested before rendering, so attempts 0 to 99 make 100 renderings
                // and the next pass throws.
                if (attempt == 100)
                    throw std::runtime_error("no detectable view in 100 renderings");
                board_images[v] = generator(bg, camera, dist, square_size, exact);
                // On leaving the loop, the image, exact and the generator's inner_corners_3d all
                // belong to the last rendering. They must be read before the next view replaces
                // them.
                if (gx::findChessboardCorners(board_images[v], g, detected, 3)) break;
            }
            image_points_generated.push_back(exact);
            image_points_detected.push_back(detected);
            // Board point 0 is the origin, which no rotation moves, so its position in camera
            // coordinates is the translation itself: R * 0 + t = t.
            const gx::Point3_<float>& c = generator.inner_corners_3d[0];
            gx::Mat t(1, 3, GX_64FC1);
            t.at<double>(0, 0) = c.x, t.at<double>(0, 1) = c.y, t.at<double>(0, 2) = c.z;
            translations_expected[v] = t;
            rotations_expected[v] = board_rotation(generator.inner_corners_3d, g);
        }
    }

    // Calibrates from one corner source, checks the intrinsics and poses against the truth,
    // compares the poses again through projected points, and then tests solvePnP on the same
    // points. A failed check is recorded and the remaining ones still run.
    void run_method(gx::Size size, const gx::Mat& K, const gx::Mat& D, int n, gx::Size g,
                    int source) {
        std::vector<std::vector<gx::Point2f>> points;
        if (source == CORNERS_GENERATED) {
            points = image_points_generated;
        } else if (source == CORNERS_DETECTED) {
            points = image_points_detected;
        } else if (source == CORNERS_SUBPIX || source == CORNERS_QUAD_REFINED) {
            for (int v = 0; v < n; v++) {
                gx::Mat grey;
                gx::cvtColor(board_images[v], grey, GX_BGR2GRAY);
                // The refiners change their corner list in place, so they get a copy.
                // image_points_detected stays as found and the next source starts from the same
                // corners.
                std::vector<gx::Point2f> c = image_points_detected[v];
                if (source == CORNERS_SUBPIX)
                    gx::cornerSubPix(grey, c, gx::Size(5, 5), gx::Size(-1, -1),
                                     gx::TermCriteria(3, 30, 0.1));
                else
                    gx::find4QuadCornerSubpix(grey, c, gx::Size(5, 5));
                points.push_back(c);
            }
        } else {
            throw std::exception();
        }
        // Both are double matrices, because compare_camera_matrix reads its arguments with
        // at<double>, which does not convert.
        gx::Mat camera = gx::Mat::eye(3, 3, GX_64FC1), dist(1, 5, GX_64FC1, gx::Scalar(0));
        std::vector<gx::Mat> rvecs, tvecs;
        double err =
            gx::calibrateCamera(object_points, points, size, camera, dist, rvecs, tvecs, 0);
        unsigned N = (unsigned)(g.width * g.height * n);
        if (err / N > 1) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "%d) Too big reproject error = %f\n",
                              repetition_index, err / N);
            ts->record_result(GxTS::RESULT_INACCURATE, -1);
        }
        // The expected value goes first and the estimate second in all these comparisons; where
        // there is a tolerance, it scales with the expected one.
        compare_camera_matrix(K, camera);
        compare_distortion(D, dist);
        compare_translations(translations_expected, tvecs);
        compare_rotations(rotations_expected, rvecs);
        double e = reprojection_discrepancy(board_points, rotations_expected, translations_expected,
                                            rvecs, tvecs);
        // e is a sum of distances, so e / N is the mean per corner. It was measured with an
        // identity camera: at a focal length of 300, a distance of 0.01 corresponds to 3 pixels.
        if (e / N > 0.01) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "%d) Too big reproject error without intrinsics = %f\n",
                              repetition_index, e / N);
            ts->record_result(GxTS::RESULT_INACCURATE, -1);
        }
        ts->write_message(GxTS::STREAM_TEST_LOG, "%d) Testing solvePnP...\n", repetition_index);
        rotations_pnp.assign(n, gx::Mat()), translations_pnp.assign(n, gx::Mat());
        for (int v = 0; v < n; v++) {
            // obj and img are headers over the vectors' memory, not copies, so the vectors must
            // keep their size while the headers are in use.
            gx::Mat obj((int)object_points[v].size(), 1, GX_32FC3, object_points[v].data());
            gx::Mat img((int)points[v].size(), 1, GX_32FC2, points[v].data());
            // The true K and D go in, not the estimates, so errors of the calibration above cannot
            // leak into these poses.
            gx::solvePnP(obj, img, K, D, rotations_pnp[v], translations_pnp[v], false);
        }
        compare_translations(translations_expected, translations_pnp);
        compare_rotations(rotations_expected, rotations_pnp);
    }

    // A relative test in which c keeps the limit above zero when x is zero. For x = 300 and t =
    // 0.01 the limit is about 3, so 302 passes and 304 differs.
    static bool differs(double e, double x, double t, double c) {
        return std::fabs(e - x) > t * (std::fabs(x) + c);
    }

    void compare_camera_matrix(const gx::Mat& K, const gx::Mat& E) {
        auto e = [&](int r, int c) { return E.at<double>(r, c); };
        auto k = [&](int r, int c) { return K.at<double>(r, c); };
        // These entries are constants of the camera model and not estimates, so they are compared
        // exactly. The accuracy check and the log lines follow even when the shape is bad.
        if (e(0, 1) != 0 || e(1, 0) != 0 || e(2, 0) != 0 || e(2, 1) != 0 || e(2, 2) != 1) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "Bad shape of camera matrix returned \n");
            ts->record_result(GxTS::RESULT_DIFFERS, -1);
        }
        if (differs(e(0, 0), k(0, 0), 0.01, 1e-5) || differs(e(1, 1), k(1, 1), 0.01, 1e-5) ||
            differs(e(0, 2), k(0, 2), 0.01, 1e-5) || differs(e(1, 2), k(1, 2), 0.01, 1e-5))
            ts->record_result(GxTS::RESULT_INACCURATE, -1);
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "%d) Expected  [Fx Fy Cx Cy] = [%.3f %.3f %.3f %.3f]\n", repetition_index,
                          k(0, 0), k(1, 1), k(0, 2), k(1, 2));
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "%d) Estimated [Fx Fy Cx Cy] = [%.3f %.3f %.3f %.3f]\n", repetition_index,
                          e(0, 0), e(1, 1), e(0, 2), e(1, 2));
    }

    // Writes both coefficient sets and their absolute errors to the log. It records no result, so
    // a difference here does not by itself change the outcome of the test.
    void compare_distortion(const gx::Mat& D, const gx::Mat& E) {
        gx::Mat d, e;
        D.reshape(1, 1).convertTo(d, GX_64F);
        E.reshape(1, 1).convertTo(e, GX_64F);
        // Coefficients past the end of a shorter vector count as zero, so a vector of four logs
        // its fifth as 0.00.
        auto at = [](const gx::Mat& m, int i) { return i < m.cols ? m.at<double>(0, i) : 0.0; };
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "%d) DistCoeff exp=(%.2f, %.2f, %.4f, %.4f %.2f)\n", repetition_index,
                          at(d, 0), at(d, 1), at(d, 2), at(d, 3), at(d, 4));
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "%d) DistCoeff est=(%.2f, %.2f, %.4f, %.4f %.2f)\n", repetition_index,
                          at(e, 0), at(e, 1), at(e, 2), at(e, 3), at(e, 4));
        ts->write_message(GxTS::STREAM_TEST_LOG, "%d) AbsError = [%.5f %.5f %.5f %.5f %.5f]\n",
                          repetition_index, std::fabs(at(d, 0) - at(e, 0)),
                          std::fabs(at(d, 1) - at(e, 1)), std::fabs(at(d, 2) - at(e, 2)),
                          std::fabs(at(d, 3) - at(e, 3)), std::fabs(at(d, 4) - at(e, 4)));
    }

    // Rotations are compared as matrices because different vectors can mean the same rotation,
    // such as half turns about an axis and about its opposite. Y needs at least as many entries as
    // X.
    void compare_rotations(const std::vector<gx::Mat>& X, const std::vector<gx::Mat>& Y) {
        int bad = 0;
        for (size_t k = 0; k < X.size(); k++) {
            gx::Mat A, B, x, y;
            X[k].reshape(1, 1).convertTo(x, GX_64F);
            Y[k].reshape(1, 1).convertTo(y, GX_64F);
            gx::Rodrigues(x, A);
            gx::Rodrigues(y, B);
            double d = gx::norm(B, A, gx::NORM_L2), a = gx::norm(A, gx::NORM_L2);
            // The L2 norm of a rotation matrix is the square root of 3, so the limit is about
            // 0.0346, a turn of roughly 1.4 degrees. A NaN fails this comparison and is therefore
            // reported.
            if (d <= 0.02 * (a + 1e-4)) continue;
            // Details are logged for three views, then one line of dots, but every bad view is
            // recorded: six bad views give three details, one line of dots and six records.
            if (bad < 3) {
                ts->write_message(
                    GxTS::STREAM_TEST_LOG,
                    "%d) Bad accuracy in returned rvecs (rotation matrs). Index = %d\n",
                    repetition_index, (int)k);
                ts->write_message(
                    GxTS::STREAM_TEST_LOG,
                    "%d) norm(rot_mat_est - rot_mat_exp) = %f, norm(rot_mat_exp) = %f \n",
                    repetition_index, d, a);
            } else if (bad == 3) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "%d) ...\n", repetition_index);
            }
            bad++;
            ts->record_result(GxTS::RESULT_INACCURATE, -1);
        }
    }

    // The limit is one percent of the expected length, so a translation of length 20 may be off by
    // about 0.2. Logging is cut short as in compare_rotations.
    void compare_translations(const std::vector<gx::Mat>& X, const std::vector<gx::Mat>& Y) {
        int bad = 0;
        for (size_t k = 0; k < X.size(); k++) {
            double x[3], y[3];
            elements(X[k], x);
            elements(Y[k], y);
            double d = std::sqrt((y[0] - x[0]) * (y[0] - x[0]) + (y[1] - x[1]) * (y[1] - x[1]) +
                                 (y[2] - x[2]) * (y[2] - x[2]));
            double a = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
            if (d <= 0.01 * (a + 1e-4)) continue;
            if (bad < 3) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "%d) Bad accuracy in returned tvecs. Index = %d\n",
                                  repetition_index, (int)k);
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "%d) norm(tvec_est - tvec) = %f, norm(tvec_exp) = %f \n",
                                  repetition_index, d, a);
            } else if (bad == 3) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "%d) ...\n", repetition_index);
            }
            bad++;
            ts->record_result(GxTS::RESULT_INACCURATE, -1);
        }
    }

    // Projects the board under both sets of poses with the same ideal camera and sums the
    // distances between matching corners. The caller divides by the corner count. All four pose
    // lists must be equally long.
    double reprojection_discrepancy(const std::vector<gx::Point3_<float>>& points,
                                    const std::vector<gx::Mat>& R, const std::vector<gx::Mat>& T,
                                    const std::vector<gx::Mat>& R2,
                                    const std::vector<gx::Mat>& T2) {
        // Built on first use and shared by later calls, so neither matrix may be changed here. The
        // null test also keeps the exit function from being registered twice.
        if (!identityCamera) {
            identityCamera = new gx::Mat(gx::Mat::eye(3, 3, GX_64FC1));
            std::atexit(releaseIdentityCamera);
        }
        if (!zeroDistortion) {
            zeroDistortion = new gx::Mat(1, 5, GX_64FC1, gx::Scalar(0));
            std::atexit(releaseZeroDistortion);
        }
        gx::Mat obj((int)points.size(), 1, GX_32FC3, (void*)points.data());
        double sum = 0;
        for (size_t i = 0; i < R.size(); i++) {
            std::vector<gx::Point2f> a, b;
            gx::projectPoints(obj, R[i], T[i], *identityCamera, *zeroDistortion, a);
            gx::projectPoints(obj, R2[i], T2[i], *identityCamera, *zeroDistortion, b);
            for (size_t k = 0; k < a.size(); k++)
                sum += std::hypot(a[k].x - b[k].x, a[k].y - b[k].y);
        }
        return sum;
    }

    // A member and not a local of the loop, because run_method and the comparisons print it at the
    // start of their log lines.
    int repetition_index = 0;
    gx::Size_<float> square_size{0, 0};
    std::vector<gx::Point3_<float>> board_points;
    // Each list has one entry per view, at the index of its image. The expected poses last for a
    // repetition, the solvePnP ones for one corner source.
    std::vector<gx::Mat> board_images, rotations_expected, translations_expected, rotations_pnp,
        translations_pnp;
    std::vector<std::vector<gx::Point3_<float>>> object_points;
    std::vector<std::vector<gx::Point2f>> image_points_generated, image_points_detected;
};

} // namespace

VISPROBE_TEST(calibrateCameraArtificialTest, GX_CalibrateCameraArtificialTest)
