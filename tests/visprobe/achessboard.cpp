// Chessboard tests on rendered boards: sub-pixel refinement of detected corners, and the
// detector's and the corner drawing's argument checks.
#include <cmath>
#include <vector>

#include "generator.hpp"
#include "gx/chessboard.hpp"
#include "gycore/arithm.hpp"
#include "visprobe.hpp"

namespace {

// Root-mean-square distance of a one-to-one nearest-point matching; false when the sizes
// differ, a point has no finite nearest point, or one point is nearest to two.
bool compareCornerSets(const std::vector<gx::Point2f>& expected,
                       const std::vector<gx::Point2f>& actual, double& error) {
    if (expected.size() != actual.size()) return false;
    std::vector<char> used(actual.size(), 0);
    double sum = 0;
    for (const gx::Point2f& e : expected) {
        // Starting from the largest double means that a NaN or infinite distance is not below it.
        // The index then stays at actual.size() and the match fails.
        double best = 1.7976931348623157e308;
        size_t index = actual.size();
        for (size_t j = 0; j < actual.size(); j++) {
            float dx = e.x - actual[j].x, dy = e.y - actual[j].y;
            double d = std::sqrt((double)dx * dx + (double)dy * dy);
            if (d < best) best = d, index = j;
        }
        // A point whose nearest partner is already taken fails the whole match; it does not fall
        // back to its second nearest. Two expected points close to one detected corner are thus
        // reported as a mismatch.
        if (index == actual.size() || used[index]) return false;
        used[index] = 1;
        sum += best * best;
    }
    error = std::sqrt(sum / expected.size());
    return true;
}

// Renders random boards, detects their corners, refines them, and requires that refinement does
// not raise the error against the rendered positions.
class GX_ChessboardSubpixelTest : public GxTest {
  public:
    GX_ChessboardSubpixelTest()
        : GxTest("chessboard-subpixel", "gxFindCornerSubPix", ""), cameraMatrix(3, 3, GX_64FC1),
          distortion(4, 1, GX_64FC1), backgroundSize(640, 480) {
        mode_mask = GxTS::MODE_CORRECTNESS | GxTS::MODE_TIMING;
    }

  private:
    void drawCameraParameters() {
        uint64_t& state = ts->random_state;
        // The two focal lengths stay close together: fractions of 0.5 and 0.4 give 500 and 502.
        double fx = 1000 * gxTsLibRandomFraction(&state),
               fy = fx + 5 * gxTsLibRandomFraction(&state);
        // With the 640 x 480 background the principal point is (320, 240), the image centre.
        double x0 = backgroundSize.width / 2, y0 = backgroundSize.height / 2;
        cameraMatrix = gx::Mat(3, 3, GX_64FC1, gx::Scalar(0));
        cameraMatrix.at<double>(0, 0) = fx, cameraMatrix.at<double>(0, 2) = x0;
        cameraMatrix.at<double>(1, 1) = fy, cameraMatrix.at<double>(1, 2) = y0;
        cameraMatrix.at<double>(2, 2) = 1;
        // This replaces the 4 x 1 matrix from the constructor with five coefficients. The first is
        // scaled by 0.5, the next three by 0.05, and the fifth stays zero because the loop ends at
        // k = 3.
        distortion = gx::Mat(1, 5, GX_64FC1, gx::Scalar(0));
        distortion.at<double>(0, 0) = 0.5 * gxTsLibRandomFraction(&state);
        for (int k = 1; k < 4; k++)
            distortion.at<double>(0, k) = 0.05 * gxTsLibRandomFraction(&state);
    }

    void run(int) override {
        gx::Mat background;
        if (backgroundSize.width > 0 && backgroundSize.height > 0)
            background =
                gx::Mat(backgroundSize.height, backgroundSize.width, GX_8UC1, gx::Scalar(0));
        int code = 0, progress = 0, measured = 0;
        double sum = 0;
        for (int i = 0; i < 20; i++) {
            // Each side is 5, 6 or 7 corners. A board has one more square than inner corners along
            // each side, so draws of 7 and 5 give a 5 x 7 corner grid on 6 x 8 squares.
            unsigned a = gxTsLibRandomWord(&ts->random_state) % 3 + 5,
                     b = gxTsLibRandomWord(&ts->random_state) % 3 + 5;
            int lo = (int)std::min(a, b), hi = (int)std::max(a, b);
            ChessboardImageGenerator generator(gx::Size(lo + 1, hi + 1));
            drawCameraParameters();
            std::vector<gx::Point2f> expected, detected;
            gx::Mat image = generator(background, cameraMatrix, distortion, expected);
            // A board that is not detected is skipped, not failed, and stays out of both sum and
            // measured. This test judges refinement, so it needs detected corners to start from.
            if (!gx::findChessboardCorners(image, gx::Size(lo, hi), detected, 15)) continue;
            double errorDetected, errorRefined;
            // The detected corners must pair one to one with the rendered ones before refinement,
            // since errorDetected is the baseline for the comparison below.
            if (!compareCornerSets(expected, detected, errorDetected)) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "findChessboardCorners returns invalid corner coordinates!\n");
                code = GxTS::RESULT_BAD_OUTPUT;
                break;
            }
            PxlImage plain = image;
            // The plain function works on its own point type, so the corners are copied out,
            // refined in place and copied back.
            std::vector<GxPoint2D32f> points(detected.size());
            for (size_t k = 0; k < detected.size(); k++)
                points[k] = GxPoint2D32f(detected[k].x, detected[k].y);
            gxFindCornerSubPix(&plain, points.data(), (int)points.size(), GxSize(3, 3),
                               GxSize(1, 1), GxTermCriteria(3, 300, 0.10000000149011612));
            for (size_t k = 0; k < detected.size(); k++)
                detected[k] = gx::Point2f(points[k].x, points[k].y);
            // The second refinement starts from the result of the first, so errorRefined measures
            // both together.
            gx::find4QuadCornerSubpix(image, detected, gx::Size(5, 5));
            if (!compareCornerSets(expected, detected, errorRefined)) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "findCornerSubpix returns invalid corner coordinates!\n");
                code = GxTS::RESULT_BAD_OUTPUT;
                break;
            }
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "Error after findChessboardCorners: %f, after findCornerSubPix: %f\n",
                              errorDetected, errorRefined);
            measured++;
            sum += errorRefined;
            // The comparison is made for each board, not on the average, and an equal error
            // passes. One worse board ends the run.
            if (errorRefined > errorDetected) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "findCornerSubPix increases average error!\n");
                code = GxTS::RESULT_BAD_OUTPUT;
                break;
            }
            progress = update_progress(progress, i - 1, 20, 0.0);
        }
        ts->write_message(GxTS::STREAM_TEST_LOG, "Average error after findCornerSubpix: %f\n",
                          sum / measured);
        // code stays 0 unless a board failed, so a result is recorded here only for a failure.
        if (code < 0) ts->record_result(code, -1);
    }

    gx::Mat cameraMatrix, distortion;
    gx::Size backgroundSize;
};

// Feeds one invalid argument at a time to the detector and the drawing function. run() prepares
// the member fields, and run_func() makes the call they describe, so the fields must be set before
// each run_test_case().
class GX_ChessboardDetectorBadArgTest : public GxBadArgTest {
  public:
    GX_ChessboardDetectorBadArgTest()
        : GxBadArgTest("chessboard-detector-badarg", "gxFindChessboardCorners", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

  private:
    void run_func() override {
        // useClassInterface takes precedence; drawMode matters only when it is false.
        if (useClassInterface)
            gx::findChessboardCorners(image, cornerGrid, foundCorners, findFlags);
        else if (!drawMode)
            gxFindChessboardCorners(&plainImage, cornerGrid, plainCorners, plainCount, findFlags);
        else
            gxDrawChessboardCorners(&drawImage, cornerGrid,
                                    reinterpret_cast<const GxPoint2D32f*>(foundCorners.data()),
                                    (int)foundCorners.size(), drawFound);
    }

    void run(int) override {
        // The background has 800 rows and 600 columns, so the principal point below is (300, 400).
        gx::Mat background(800, 600, GX_8UC1, gx::Scalar(0));
        gx::Mat camera(3, 3, GX_32FC1, gx::Scalar(0));
        camera.at<float>(0, 0) = 300, camera.at<float>(0, 2) = (float)(background.cols * 0.5);
        camera.at<float>(1, 1) = 300, camera.at<float>(1, 2) = (float)(background.rows * 0.5);
        camera.at<float>(2, 2) = 1;
        gx::Mat dist(1, 5, GX_32FC1, gx::Scalar(0));
        dist.at<float>(0, 0) = 1.2f, dist.at<float>(0, 1) = 0.2f;
        ChessboardImageGenerator generator(gx::Size(8, 6));
        std::vector<gx::Point2f> trueCorners;
        gx::Mat board = generator(background, camera, dist, trueCorners);

        findFlags = 3;
        useClassInterface = true;
        // Cases work on copies or converted images, and board stays intact as the source for the
        // later ones.
        image = board.clone();
        int errors = 0;
        cornerGrid = gx::Size(2, 2);
        errors += run_test_case(GX_ERR_OUT_OF_RANGE, "Invlid pattern size") != 0;
        // The valid grid size is restored before the image is spoiled, so that the next error can
        // come only from the pixel format.
        cornerGrid = generator.cornerGridSize();
        board.convertTo(image, GX_32FC1, 1, 0);
        errors += run_test_case(GX_ERR_UNSUPPORTED_FORMAT, "Not 8-bit image") != 0;
        // Merging the board with itself keeps the size and 8-bit depth and changes only the
        // channel count.
        std::vector<gx::Mat> pair{board, board};
        gx::merge(pair, image);
        errors += run_test_case(GX_ERR_UNSUPPORTED_FORMAT, "2 channel image") != 0;
        useClassInterface = false, drawMode = false;
        image = board.clone();
        // The header is taken after image has been reset to the valid board; taken earlier it
        // would describe the two-channel image.
        plainImage = image;
        // Image and grid are valid again here, which leaves the null output pointers as the only
        // error.
        plainCorners = nullptr, plainCount = nullptr;
        errors += run_test_case(GX_ERR_NULL_POINTER, "Null pointer to corners") != 0;
        drawMode = true;
        // drawMat is declared outside the if so that it lasts until the drawing case has run
        // through drawImage.
        gx::Mat drawMat;
        if (image.rows > 0 && image.cols > 0) drawMat = gx::Mat(image.rows, image.cols, GX_8UC2);
        drawImage = drawMat;
        drawFound = true;
        errors += run_test_case(GX_ERR_UNSUPPORTED_FORMAT, "2 channel image") != 0;
        // The five cases share one result: a single mismatch is enough to record a difference, but
        // all of them run first.
        ts->record_result(errors != 0 ? GxTS::RESULT_DIFFERS : GxTS::RESULT_OK, -1);
    }

    bool useClassInterface = false;
    gx::Mat image;
    gx::Size cornerGrid{0, 0};
    int findFlags = 0;
    std::vector<gx::Point2f> foundCorners;
    GxMat plainImage{};
    GxPoint2D32f* plainCorners = nullptr;
    int* plainCount = nullptr;
    bool drawMode = false;
    GxMat drawImage{};
    bool drawFound = false;
};

} // namespace

VISPROBE_TEST(chessboardSubpixelTest, GX_ChessboardSubpixelTest)
VISPROBE_TEST(chessboardDetectorBadArgTest, GX_ChessboardDetectorBadArgTest)
