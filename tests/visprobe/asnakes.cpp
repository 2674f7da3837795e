// Snake test: two stored active-contour runs are replayed call by call and every contour is
// compared with the stored points.
#include <cstdio>
#include <string>

#include "framio/framio.h"
#include "gx/segmentation.h"
#include "gycore/array.h"
#include "visprobe.hpp"

namespace {

// Bounds on the stored counts, far above what the data sets hold.
const int kMaxPoints = 100000, kMaxSteps = 10000;

// Each data set is an image plus a text file with the parameters, the starting contour and the
// contour expected after each call. Differences are summed over both sets and reported once at the
// end, while unusable data ends the run at once.
class GX_SnakeTest : public GxTest {
  public:
    GX_SnakeTest() : GxTest("snakes", "gxSnakeImage", "") { mode_mask = GxTS::MODE_CORRECTNESS; }

    void run(int) override {
        static const char* const names[] = {"ring", "square"};
        const std::string prefix = ts->get_data_path() + "snakes/";
        int errors = 0, progress = 0;
        for (int i = 0; i < 2; i++) {
            progress = update_progress(progress, i, 2, 0.0);
            ts->enter_test_case(this, i, 0);
            // Only the second set, "square", runs with the gradient flag on.
            int code = replay(prefix + names[i], i == 1, &errors);
            if (code < 0) {
                ts->record_result(code, -1);
                return;
            }
        }
        if (errors > 0) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "Total fixed %d errors", errors);
            ts->record_result(GxTS::RESULT_INACCURATE, -1);
        }
    }

  private:
    // Replays one data set, adding its differing coordinates to *errors. Returns a result
    // code below 0 when the data cannot be used.
    int replay(const std::string& base, bool gradient, int* errors) {
        std::string image_path = base + ".bmp", text_path = base + ".txt";
        PxlImage* image = gxLoadImage(image_path.c_str(), -1);
        if (!image) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "can not load %s\n", image_path.c_str());
            return GxTS::RESULT_NO_DATA;
        }
        FILE* f = std::fopen(text_path.c_str(), "r");
        if (!f) {
            // The shared cleanup at the end is not reached from here, so the image is released
            // before returning.
            gxReleaseImage(&image);
            ts->write_message(GxTS::STREAM_TEST_LOG, "can not load %s\n", text_path.c_str());
            return GxTS::RESULT_NO_DATA;
        }
        int code = GxTS::RESULT_OK;
        // Both stay null until the header has been checked, because the cleanup below also runs
        // when nothing was allocated.
        GxPoint* contour = nullptr;
        GxPoint* expected = nullptr;
        int n = 0, steps = 0, max_iter = 0;
        float alpha = 0, beta = 0, gamma = 0;
        // Setting code is what stops the replay: the step loop tests it, and it becomes the return
        // value.
        auto bad_data = [&](const char* what) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "%s: %s\n", text_path.c_str(), what);
            code = GxTS::RESULT_BAD_TEST_DATA;
        };
        auto read_points = [&](GxPoint* p) {
            for (int k = 0; k < n; k++)
                if (std::fscanf(f, "%d%d", &p[k].x, &p[k].y) != 2) return false;
            return true;
        };
        // The file holds the point count, three weights, the step count, the iteration limit, the
        // starting points and then n points per step. Counts are checked before they size an
        // allocation or drive a loop.
        if (std::fscanf(f, "%d", &n) != 1 || n < 3 || n > kMaxPoints) {
            bad_data("the point count is missing or out of range");
        } else if (std::fscanf(f, "%f%f%f", &alpha, &beta, &gamma) != 3 ||
                   std::fscanf(f, "%d%d", &steps, &max_iter) != 2 || steps < 0 ||
                   steps > kMaxSteps || max_iter < 0) {
            bad_data("the weights or call counts are missing or out of range");
        } else {
            contour = (GxPoint*)gxAlloc((size_t)n * sizeof(GxPoint));
            expected = (GxPoint*)gxAlloc((size_t)n * sizeof(GxPoint));
            if (!read_points(contour)) bad_data("the file ends inside the initial points");
        }
        for (int step = 0; code == GxTS::RESULT_OK && step < steps; step++) {
            // The contour is updated in place, so each call starts from the previous result and an
            // early difference can carry into later steps. GX_VALUE makes each weight a single
            // number shared by all points, and only the iteration limit ends a call.
            gxSnakeImage(image, contour, n, &alpha, &beta, &gamma, GX_VALUE, GxSize(3, 3),
                         gxTermCriteria(GX_TERMCRIT_ITER, max_iter, 0), gradient);
            if (!read_points(expected)) {
                bad_data("the file ends inside the expected points");
                break;
            }
            // Coordinates must match exactly and are counted separately, so a point wrong in both
            // x and y adds 2.
            for (int k = 0; k < n; k++)
                *errors += (contour[k].x != expected[k].x) + (contour[k].y != expected[k].y);
        }
        // Reached by every path that opened the file, whether or not its data was good.
        std::fclose(f);
        gxFree_(contour);
        gxFree_(expected);
        gxReleaseImage(&image);
        return code;
    }
};

} // namespace

VISPROBE_TEST(snakeTest, GX_SnakeTest)
