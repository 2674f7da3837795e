// Lines and rectangles: connectivity, thickness, clipping, colour and fixed-point shift.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gx/gx.h"

namespace {

int countSet(const gx::Mat& m) {
    int n = 0;
    for (int y = 0; y < m.rows; y++)
        for (int x = 0; x < m.cols; x++) n += m.at<uchar>(y, x) != 0;
    return n;
}

TEST(Line, EightAndFourConnected) {
    gx::Mat img(20, 20, GX_8UC1, gx::Scalar(0));
    gx::line(img, gx::Point(2, 3), gx::Point(15, 9), gx::Scalar(255));
    // 8-connected: one pixel per column over the longer axis, end points included.
    EXPECT_EQ(countSet(img), 14);
    EXPECT_EQ(img.at<uchar>(3, 2), 255);
    EXPECT_EQ(img.at<uchar>(9, 15), 255);
    for (int x = 2; x <= 15; x++) {
        int in_column = 0;
        for (int y = 0; y < 20; y++) in_column += img.at<uchar>(y, x) != 0;
        EXPECT_EQ(in_column, 1) << x;
    }
    gx::Mat four(20, 20, GX_8UC1, gx::Scalar(0));
    gx::line(four, gx::Point(2, 3), gx::Point(15, 9), gx::Scalar(255), 1, 4);
    EXPECT_EQ(countSet(four), 13 + 6 + 1);
    // Every set pixel but the last has a side neighbour further along the line.
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) {
            if (!four.at<uchar>(y, x) || (x == 15 && y == 9)) continue;
            bool next = (x + 1 < 20 && four.at<uchar>(y, x + 1)) ||
                        (y + 1 < 20 && four.at<uchar>(y + 1, x));
            EXPECT_TRUE(next) << x << "," << y;
        }
}

TEST(Line, ClippedToTheImage) {
    gx::Mat img(10, 10, GX_8UC1, gx::Scalar(0));
    gx::line(img, gx::Point(-100, -100), gx::Point(1000, 1000), gx::Scalar(9));
    EXPECT_EQ(countSet(img), 10);
    for (int i = 0; i < 10; i++) EXPECT_EQ(img.at<uchar>(i, i), 9);
    gx::line(img, gx::Point(-5, 50), gx::Point(50, -5), gx::Scalar(1)); // misses the image
    EXPECT_EQ(countSet(img), 10);
    gx::line(img, gx::Point(INT_MIN / 2, 4), gx::Point(INT_MAX / 2, 4), gx::Scalar(3));
    for (int x = 0; x < 10; x++) EXPECT_NE(img.at<uchar>(4, x), 0);
}

TEST(Line, ThicknessAndShift) {
    gx::Mat img(21, 21, GX_8UC1, gx::Scalar(0));
    gx::line(img, gx::Point(5, 10), gx::Point(15, 10), gx::Scalar(1), 5);
    // A round brush of diameter 5: 5 rows thick in the middle, rounded ends.
    for (int y = 8; y <= 12; y++) EXPECT_EQ(img.at<uchar>(y, 10), 1) << y;
    EXPECT_EQ(img.at<uchar>(7, 10), 0);
    EXPECT_EQ(img.at<uchar>(13, 10), 0);
    EXPECT_EQ(img.at<uchar>(10, 3), 1);
    EXPECT_EQ(img.at<uchar>(8, 3), 0); // corner of the cap is rounded off
    gx::Mat shifted(8, 8, GX_8UC1, gx::Scalar(0));
    gx::line(shifted, gx::Point(2 * 4, 1 * 4), gx::Point(6 * 4 + 1, 1 * 4), gx::Scalar(1), 1, 8, 2);
    EXPECT_EQ(countSet(shifted), 5);
    EXPECT_EQ(shifted.at<uchar>(1, 6), 1);
}

TEST(Rectangle, OutlineThicknessFillAndClipping) {
    gx::Mat img(12, 12, GX_8UC3, gx::Scalar(0, 0, 0));
    gx::rectangle(img, gx::Point(2, 3), gx::Point(8, 9), gx::Scalar(0, 0, 255));
    EXPECT_EQ(img.at<gx::Vec3b>(3, 2), gx::Vec3b(0, 0, 255)); // BGR: red
    EXPECT_EQ(img.at<gx::Vec3b>(9, 8), gx::Vec3b(0, 0, 255));
    EXPECT_EQ(img.at<gx::Vec3b>(6, 5), gx::Vec3b(0, 0, 0));
    int outline = 0;
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 12; x++) outline += img.at<gx::Vec3b>(y, x)[2] != 0;
    EXPECT_EQ(outline, 2 * 7 + 2 * 5);

    // Thickness 3 widens the outline by one pixel each side, corners square.
    gx::Mat thick(14, 14, GX_8UC1, gx::Scalar(0));
    gx::rectangle(thick, gx::Point(3, 3), gx::Point(10, 10), gx::Scalar(1), 3);
    EXPECT_EQ(thick.at<uchar>(2, 2), 1);
    EXPECT_EQ(thick.at<uchar>(4, 4), 1);
    EXPECT_EQ(thick.at<uchar>(5, 5), 0);
    EXPECT_EQ(thick.at<uchar>(1, 1), 0);
    EXPECT_EQ(countSet(thick), 10 * 10 - 4 * 4);

    gx::Mat filled(6, 6, GX_8UC1, gx::Scalar(0));
    gx::rectangle(filled, gx::Point(4, 4), gx::Point(-3, 20), gx::Scalar(7), GX_FILLED);
    EXPECT_EQ(countSet(filled), 5 * 2); // columns 0..4, rows 4..5
    gx::Mat clipped(6, 6, GX_8UC1, gx::Scalar(0));
    GxMat m = gx::toGxMat(clipped);
    gxRectangle(&m, GxPoint(-10, -10), GxPoint(100, 100), GxScalar(5), 3);
    EXPECT_EQ(countSet(clipped), 0); // the outline lies outside
}

TEST(Drawing, RejectsBadArguments) {
    gx::Mat img(4, 4, GX_8UC1, gx::Scalar(0));
    EXPECT_THROW(gx::line(img, gx::Point(0, 0), gx::Point(3, 3), gx::Scalar(1), 0), gx::Exception);
    EXPECT_THROW(gx::line(img, gx::Point(0, 0), gx::Point(3, 3), gx::Scalar(1), 1, 5),
                 gx::Exception);
    EXPECT_THROW(gx::rectangle(img, gx::Point(0, 0), gx::Point(3, 3), gx::Scalar(1), 1, 8, -1),
                 gx::Exception);
}

} // namespace
