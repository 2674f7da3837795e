// The GUI-only test: a window, an image, a slider and a key wait in sequence.
#include <cstdio>

#include "framio/framio.h"
#include "framio/framio.hpp"
#include "visprobe.hpp"

namespace {

// Walks one window through creation, an image, a slider and a key wait, printing a number around
// each step so that the last one shows how far a run got.
void ignore_slider(int, void*) {}

class GX_FramioOnlyGuiTest : public GxTest {
  public:
    GX_FramioOnlyGuiTest() : GxTest("z-framio-gui-only", "?", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

    void run(int) override {
        std::printf("GUI 1\n");
        gx::namedWindow("Win", 1);
        std::printf("GUI 2\n");
        gx::Mat m(30, 30, GX_8UC1, gx::Scalar(128));
        std::printf("GUI 3\n");
        gx::imshow("Win", m);
        std::printf("GUI 4\n");
        int value = 50;
        std::printf("GUI 5\n");
        gx::createTrackbar("trackbar", "Win", &value, 100, ignore_slider, this);
        std::printf("GUI 6\n");
        gx::getTrackbarPos("trackbar", "Win");
        std::printf("GUI 7\n");
        gx::waitKey(500);
        std::printf("GUI 8\n");
        // The slider was given the address of the local value, so the windows go before run
        // returns.
        gxDestroyAllWindows();
        std::printf("GUI 9\n");
        // Reaching this line is the whole check; nothing shown is compared.
        ts->record_result(GxTS::RESULT_OK, -1);
    }
};

} // namespace

VISPROBE_TEST(guiOnlyTest, GX_FramioOnlyGuiTest)
