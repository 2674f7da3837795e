// Chessboard tests over the stored board lists: the detector test (rendered boards, then the
// listed images against their stored corners) and the timing of the quick check and the
// detector on the timing list.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "framio/framio.h"
#include "framio/framio.hpp"
#include "generator.hpp"
#include "gx/chessboard.hpp"
#include "gx/color.h"
#include "gx/filters.hpp"
#include "gycore/arithm.hpp"
#include "gycore/persistence.h"
#include "gycore/persistence.hpp"
#include "gycore/rng.h"
#include "gycore/timing.h"
#include "visprobe.hpp"

namespace {

// Root-mean-square distance of found to expected corners (rows x columns of E, row order),
// paired directly or in reverse, whichever is smaller.
double grid_error(const std::vector<gx::Point2f>& found, const gx::Mat& expected) {
    // found must hold at least n points, because the loop indexes it without a check. expected is
    // read as one unbroken run of float pairs.
    int n = expected.rows * expected.cols;
    const gx::Point2f* e = (const gx::Point2f*)expected.data;
    double direct = 0, reversed = 0;
    for (int j = 0; j < n; j++) {
        float dx = found[j].x - e[j].x, dy = found[j].y - e[j].y;
        direct += dx * dx + dy * dy;
        // Reverse pairing matches a grid numbered from the opposite corner: in a 6 x 4 grid
        // found[0] is compared with e[23], found[1] with e[22].
        dx = found[j].x - e[n - 1 - j].x, dy = found[j].y - e[n - 1 - j].y;
        reversed += dx * dx + dy * dy;
    }
    // The smaller sum is chosen before averaging: sums of 96 and 2400 over 24 corners give sqrt(96
    // / 24) = 2.
    return std::sqrt(std::min(direct, reversed) / n);
}

// The smallest grid_error over the eight symmetries of the corner grid.
double symmetric_grid_error(gx::Size grid, const std::vector<gx::Point2f>& found,
                            const std::vector<gx::Point2f>& exact) {
    // The matrix is laid over the points of exact, which must therefore number width x height and
    // outlive m.
    gx::Mat m(grid.height, grid.width, GX_32FC2, (void*)exact.data());
    gx::Mat flipped, transposed, turned, a, b;
    // Four arrangements are enough for eight symmetries, because grid_error also tries each one
    // reversed. The grid itself covers the half turn, and the vertical flip covers the horizontal
    // one.
    gx::flip(m, flipped, 0);
    gx::transpose(m, transposed);
    // Transposing and then flipping gives a quarter turn, whose reverse is the three-quarter turn.
    gx::flip(transposed, turned, 1);
    // Flip, transpose and flip again mirror the grid across its second diagonal. Reversed, that is
    // the plain transpose, which completes the eight.
    gx::flip(m, a, 1);
    gx::transpose(a, b);
    gx::flip(b, a, 1);
    double e = std::min(grid_error(found, m), grid_error(found, flipped));
    return std::min(e, std::min(grid_error(found, turned), grid_error(found, a)));
}

// Checks the detector first on rendered boards, where the corner order is free up to symmetry,
// then on stored images, where only the stored order or its reverse is accepted.
class GX_ChessboardDetectorTest : public GxTest {
  public:
    GX_ChessboardDetectorTest() : GxTest("chessboard-detector", "gxFindChessboardCorners", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

  private:
    void run(int) override {
        // The return value is not needed here: failures are recorded inside, and both lists run
        // whatever the outcome.
        synthetic_check();
        run_list("chessboard_list.dat");
        run_list("chessboard_list_subpixel.dat");
    }

    bool synthetic_check() {
        gx::Mat bg(600, 800, GX_8UC3, gx::Scalar::all(255));
        // Random colour noise, softened by the blur, gives the boards an uneven background instead
        // of a flat one.
        gx::theRNG().fill(bg, gx::RNG::UNIFORM, gx::Scalar::all(0), gx::Scalar::all(255));
        gx::GaussianBlur(bg, bg, gx::Size(7, 7), 3.0, 0);
        gx::Mat camera(3, 3, GX_32FC1, gx::Scalar(0));
        camera.at<float>(0, 0) = 300, camera.at<float>(0, 2) = 400;
        camera.at<float>(1, 1) = 300, camera.at<float>(1, 2) = 300, camera.at<float>(2, 2) = 1;
        gx::Mat dist(1, 5, GX_32FC1, gx::Scalar(0));
        dist.at<float>(0, 0) = 1.2f, dist.at<float>(0, 1) = 0.2f;
        // Sizes are in squares; the detector is asked for the generator's corner grid instead.
        // Over 16 rounds each size comes up four times and each flag value from 0 to 7 twice:
        // round 13 uses the 8 x 6 board with flags 5.
        const gx::Size sizes[] = {{6, 6}, {8, 6}, {11, 12}, {5, 4}};
        bool pass = true;
        int progress = 0;
        for (int i = 0; i < 16; i++) {
            progress = update_progress(progress, i, 16, 0.0);
            ChessboardImageGenerator generator(sizes[i % 4]);
            gx::Size grid = generator.cornerGridSize();
            std::vector<gx::Point2f> exact, found;
            gx::Mat image = generator(bg, camera, dist, exact);
            if (!gx::findChessboardCorners(image, grid, found, i % 8)) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "Chess board corners not found\n");
                ts->record_result(GxTS::RESULT_INACCURATE, -1);
                pass = false;
                // Without a complete detection found may be too short for grid_error, so the
                // accuracy check is skipped.
                continue;
            }
            // The rendered corners may be numbered from another side than the detected ones, so
            // the best of all eight symmetries counts. A failure does not stop the loop.
            if (symmetric_grid_error(grid, found, exact) > 2.5) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "bad accuracy of corner guesses");
                ts->record_result(GxTS::RESULT_INACCURATE, -1);
                pass = false;
            }
        }
        return pass;
    }

    // Runs one list, a flat sequence of pairs: an image name followed by the name of its corner
    // file. A bad list ends the batch, while a bad image or corner file costs only its own case.
    void run_list(const char* list) {
        ts->record_result(GxTS::RESULT_OK, -1);
        ts->write_message(GxTS::STREAM_TEST_LOG, "\nRunning batch %s\n", list);
        std::string folder = ts->get_data_path() + "cameracalibration/";
        gx::FileStorage fs(folder + list, gx::FileStorage::READ);
        // An empty node stands in when the storage did not open, so the size and validity checks
        // below need no separate path.
        gx::FileNode boards = fs.isOpened() ? fs["boards"] : gx::FileNode();
        // A single value counts as 1, a container as its size. An odd count, such as 7, would
        // leave an image name without its corner file and is rejected.
        size_t count = boards.empty() ? 0 : boards.isSeq() || boards.isMap() ? boards.size() : 1;
        if (!fs.isOpened() || boards.empty() || !boards.isSeq() || count % 2) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "%s can not be readed or is not valid\n",
                              (folder + list).c_str());
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "fs.isOpened=%d, board_list.empty=%d, board_list.isSeq=%d,"
                              "board_list.size()%%2=%d\n",
                              fs.isOpened() ? 1 : 0, boards.empty() ? 1 : 0, boards.isSeq() ? 1 : 0,
                              (int)(count % 2));
            ts->record_result(GxTS::RESULT_NO_DATA, -1);
            return;
        }
        int n = (int)count / 2, progress = 0, refined = 0;
        double sum = 0;
        for (int k = 0; k < n; k++) {
            ts->enter_test_case(this, k, 1);
            std::string name = boards[2 * k], cornerName = boards[2 * k + 1];
            gx::Mat image = gx::imread(folder + name, 0);
            if (image.empty()) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "one of chessboard images can't be read: %s\n", name.c_str());
                ts->record_result(GxTS::RESULT_NO_DATA, -1);
                continue;
            }
            std::string cornerPath = folder + cornerName;
            GxMat* loaded = (GxMat*)gxLoad(cornerPath.c_str());
            // The type test matters because grid_error later reads the data as pairs of floats.
            if (!loaded || !GX_IS_MAT(loaded) || GX_MAT_TYPE(loaded->type) != GX_32FC2) {
                // The loaded object may not be a matrix at this point, so it is released through
                // the generic call, not gxReleaseMat.
                if (loaded) gxRelease((void**)&loaded);
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "one of chessboard corner files can't be read: %s\n",
                                  cornerPath.c_str());
                ts->record_result(GxTS::RESULT_NO_DATA, -1);
                continue;
            }
            // expected takes its own copy of the data, as loaded is released right after while
            // expected is used until the end of the round.
            gx::Mat expected(loaded, true);
            gxReleaseMat(&loaded);
            std::vector<gx::Point2f> corners;
            // The shape of the stored corner matrix defines the pattern searched for: columns are
            // the width, rows the height.
            bool found = gx::findChessboardCorners(image, gx::Size(expected.cols, expected.rows),
                                                   corners, 3);
            // The count is checked as well as the flag, since grid_error relies on one found
            // corner for each stored one.
            if (!found || (int)corners.size() != expected.rows * expected.cols) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "chessboard is not found in %s\n",
                                  name.c_str());
                ts->record_result(GxTS::RESULT_BAD_OUTPUT, -1);
                continue;
            }
            gx::cornerSubPix(image, corners, gx::Size(5, 5), gx::Size(-1, -1),
                             gx::TermCriteria(3, 30, 0.1));
            double e = grid_error(corners, expected);
            // Inaccurate images enter the average too; those skipped earlier count in neither sum
            // nor refined.
            sum += e;
            refined++;
            if (e > 2.0) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "Image %s: bad accuracy of adjusted corners %f\n", name.c_str(),
                                  e);
                ts->record_result(GxTS::RESULT_INACCURATE, -1);
            } else {
                ts->write_message(GxTS::STREAM_TEST_LOG, "Error on %s is %f\n", name.c_str(), e);
                progress = update_progress(progress, k, n, 0.0);
            }
        }
        ts->write_message(GxTS::STREAM_TEST_LOG, "Average error is %f\n", sum / refined);
    }
};

// Times the quick check and the full detector on each listed board, and fails when the quick check
// disagrees with the stored answer.
class GX_ChessboardDetectorTimingTest : public GxTest {
  public:
    GX_ChessboardDetectorTimingTest()
        : GxTest("chessboard-detector-timing", "gxFindChessboardCorners", "") {
        mode_mask = GxTS::MODE_TIMING;
    }

  private:
    void run(int start_from) override {
        std::string folder = ts->get_data_path() + "cameracalibration/";
        std::string listPath = folder + "chessboard_timing_list.dat";
        printf("Reading file %s\n", listPath.c_str());
        int code = 0;
        GxFileStorage* fs = gxOpenFileStorage(listPath.c_str(), nullptr, GX_STORAGE_READ);
        // A storage that cannot be opened leaves boards null, and the test below then stops at
        // !boards before it asks list for anything.
        GxFileNode* boards = fs ? gxGetFileNodeByName(fs, nullptr, "boards") : nullptr;
        gx::FileNode list(fs, boards);
        if (!boards || !list.isSeq() || list.size() % 4) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "chessboard_timing_list.dat can not be readed or is not valid");
            code = GxTS::RESULT_NO_DATA;
        } else {
            // Each board takes four entries: image name, expected answer, width and height. Board
            // 2 thus reads entries 8 to 11, and start_from lets a run begin at a later board.
            int boardCount = (int)list.size() / 4, progress = 0;
            for (int b = start_from; b < boardCount; b++) {
                const GxFileNode* nameNode = list[4 * b].node;
                std::string name = nameNode && GX_NODE_IS_STRING(nameNode->tag)
                                       ? gxReadString(nameNode, "dummy.txt")
                                       : "";
                int expected = gxReadInt(list[4 * b + 1].node, 0);
                // The default of -1 lies under the lower bound of 3, so a side that falls back to
                // it is rejected by the size check.
                int width = gxReadInt(list[4 * b + 2].node, -1);
                int height = gxReadInt(list[4 * b + 3].node, -1);
                ts->enter_test_case(this, b - 1, 1);
                std::string imagePath = folder + name;
                PxlImage* img = gxLoadImage(imagePath.c_str(), 1);
                if (!img) {
                    ts->write_message(GxTS::STREAM_TEST_LOG,
                                      "one of chessboard images can't be read: %s\n",
                                      imagePath.c_str());
                    // An unreadable image is normally logged and skipped. With a single board
                    // nothing would be left to measure, so that case becomes a missing-data
                    // result.
                    if (boardCount == 1) {
                        code = GxTS::RESULT_NO_DATA;
                        break;
                    }
                    continue;
                }
                // Pattern sides from the file are bounded so that the corner buffer's size
                // cannot overflow.
                if (width < 3 || height < 3 || width > 1000 || height > 1000) {
                    ts->write_message(GxTS::STREAM_TEST_LOG, "bad pattern size in %s\n",
                                      name.c_str());
                    // The image is held by a raw pointer, so each way out of the round has to
                    // release it first.
                    gxReleaseImage(&img);
                    code = GxTS::RESULT_BAD_TEST_DATA;
                    break;
                }
                ts->write_message(GxTS::STREAM_TEST_LOG, "%s: chessboard %d:\n", name.c_str(),
                                  expected);
                gx::Mat grey(img->height, img->width, GX_8UC1);
                // greyHeader describes the pixels of grey, so the conversion fills grey. It is
                // done before the first tick, as is the buffer allocation, to keep both out of the
                // timings.
                GxMat greyHeader = grey;
                gxCvtColor(img, &greyHeader, GX_BGR2GRAY);
                std::vector<GxPoint2D32f> buffer((size_t)width * height);
                // count tells the detector how many points the buffer holds; at the largest sides
                // it is 1000 x 1000 = 1,000,000, well within int.
                int count = width * height;
                // Three readings bracket two calls: t1 ends the quick check and starts the
                // detector, so nothing else may be put between them.
                int64 t0 = gx::getTickCount();
                int check = gxCheckChessboard(&greyHeader, GxSize(width, height));
                int64 t1 = gx::getTickCount();
                int found = gxFindChessboardCorners(&greyHeader, GxSize(width, height),
                                                    buffer.data(), &count, 15);
                int64 t2 = gx::getTickCount();
                // The colour image is no longer needed once grey is filled, and releasing it here
                // covers the break below.
                gxReleaseImage(&img);
                // Only the quick check is judged against the list, and the first mismatch ends the
                // run.
                if (check != expected) {
                    ts->write_message(GxTS::STREAM_TEST_LOG,
                                      "Error: chessboard was %sdetected in the image %s\n",
                                      check ? "" : "not ", name.c_str());
                    code = GxTS::RESULT_BAD_OUTPUT;
                    break;
                }
                // A disagreement between the two functions is only a warning and does not change
                // the result.
                if (check != found)
                    ts->write_message(GxTS::STREAM_TEST_LOG,
                                      "Warning: results differ gxCheckChessboard %d, "
                                      "gxFindChessboardCorners %d\n",
                                      check, found);
                // This is ticks per microsecond, so both times are in microseconds. At 1e9 ticks
                // per second it is 1000: 5,000,000 ticks make 5000 us, logged as 0.005 s, or 0.01
                // us per pixel for 500,000 pixels.
                double frequency = gx::getTickFrequency() * 1e-6;
                float pixels = (float)grey.cols * grey.rows;
                float checkTime = (float)((t1 - t0) / frequency);
                float findTime = (float)((t2 - t1) / frequency);
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "    gxCheckChessboard time s: %f, us per pixel: %f\n",
                                  checkTime * 1e-6, checkTime / pixels);
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "    gxFindChessboard time s: %f, us per pixel: %f\n",
                                  findTime * 1e-6, findTime / pixels);
                progress = update_progress(progress, b - 1, boardCount, 0.0);
            }
        }
        // Every break above leads here, so the storage is closed on failure as well. It must stay
        // open until the loop ends, because list reads its nodes.
        if (fs) gxReleaseFileStorage(&fs);
        if (code < 0) ts->record_result(code, -1);
    }
};

} // namespace

VISPROBE_TEST(chessboardDetectorTest, GX_ChessboardDetectorTest)
VISPROBE_TEST(chessboardDetectorTimingTest, GX_ChessboardDetectorTimingTest)
