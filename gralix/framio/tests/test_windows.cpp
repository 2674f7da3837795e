// Windows without a display: images kept, trackbars with bound values and callbacks,
// waitKey returning at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "framio/framio.hpp"
#include "test_support.h"

using namespace framio_test;

namespace {

struct Calls {
    int count = 0, last = -1;
};
void record(int pos, void* userdata) {
    Calls* c = (Calls*)userdata;
    c->count++;
    c->last = pos;
}
int plainCalls = 0;
void plainRecord(int) {
    plainCalls++;
}

TEST(Windows, ShowKeepsACopyOfTheImage) {
    gx::namedWindow("Win", GX_WINDOW_AUTOSIZE);
    gx::Mat img = randomImage(6, 4, GX_8U, 3, 1);
    gx::imshow("Win", img);
    gx::Mat kept = gx::getWindowImage("Win");
    EXPECT_TRUE(sameImage(kept, img));
    img.setTo(gx::Scalar(0)); // the window holds its own copy
    EXPECT_TRUE(sameImage(gx::getWindowImage("Win"), kept));
    // The plain form shows an image's ROI; showing into an unknown window creates it.
    PxlImage hdr = (PxlImage)kept;
    gxSetImageROI(&hdr, GxRect(1, 1, 2, 2));
    gxShowImage("Other", &hdr);
    gxResetImageROI(&hdr);
    EXPECT_EQ(gx::getWindowImage("Other").size(), gx::Size(2, 2));
    gx::destroyWindow("Win");
    EXPECT_TRUE(gx::getWindowImage("Win").empty());
    gxDestroyAllWindows();
    EXPECT_TRUE(gx::getWindowImage("Other").empty());
}

TEST(Windows, WaitKeyReturnsAtOnce) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(gx::waitKey(0), -1);
    EXPECT_EQ(gxWaitKey(500), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

// The display is looked for once per process, at the first window. ctest runs each test
// in a process of its own; where a display is set, an earlier test of the same process
// may already have reached it.
TEST(Windows, AnUnreachableDisplayLeavesThemHeadless) {
    const char* display = getenv("DISPLAY");
    if (display && *display) GTEST_SKIP() << "a display is set";
    setenv("DISPLAY", ":59999", 1);
    gx::namedWindow("Win");
    gx::Mat img = randomImage(5, 3, GX_8U, 1, 2);
    gx::imshow("Win", img);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(gx::waitKey(0), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(sameImage(gx::getWindowImage("Win"), img));
    gxDestroyAllWindows();
}

TEST(Windows, TrackbarsKeepPositionsAndCallBack) {
    gx::namedWindow("Win");
    int value = 50;
    Calls calls;
    EXPECT_EQ(gx::createTrackbar("trackbar", "Win", &value, 100, record, &calls), 1);
    EXPECT_EQ(gx::getTrackbarPos("trackbar", "Win"), 50);
    gx::setTrackbarPos("trackbar", "Win", 70);
    EXPECT_EQ(value, 70);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.last, 70);
    gx::setTrackbarPos("trackbar", "Win", 1000); // clamped to the count
    EXPECT_EQ(gx::getTrackbarPos("trackbar", "Win"), 100);
    EXPECT_EQ(value, 100);

    int start = -20;
    EXPECT_EQ(gxCreateTrackbar("plain", "Win", &start, 10, plainRecord), 1);
    EXPECT_EQ(gxGetTrackbarPos("plain", "Win"), 0);
    gxSetTrackbarPos("plain", "Win", 3);
    EXPECT_EQ(plainCalls, 1);
    EXPECT_EQ(start, 3);

    // Unknown windows and trackbars.
    EXPECT_EQ(gx::createTrackbar("t", "NoSuchWindow", &value, 10), 0);
    EXPECT_EQ(gx::getTrackbarPos("nothing", "Win"), -1);
    EXPECT_EQ(gx::getTrackbarPos("trackbar", "NoSuchWindow"), -1);
    gxDestroyAllWindows();
    EXPECT_EQ(gx::getTrackbarPos("trackbar", "Win"), -1);
}

} // namespace
