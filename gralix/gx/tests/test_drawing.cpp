// Lines and rectangles: connectivity, thickness, clipping, colour and fixed-point shift;
// anti-aliasing, the line iterator, filled polygons against their area, and text boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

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

TEST(Line, AntiAliasedCoverage) {
    // On a whole row the band of width 1 covers that row alone; half a pixel lower it covers
    // two rows by half; the total colour matches the band's area either way.
    for (int half : {0, 1}) {
        gx::Mat img(9, 30, GX_8UC1, gx::Scalar(0));
        gx::line(img, gx::Point(2 * 5, 2 * 4 + half), gx::Point(2 * 25, 2 * 4 + half),
                 gx::Scalar(200), 1, GX_AA, 1);
        double total = 0;
        for (int y = 0; y < 9; y++)
            for (int x = 0; x < 30; x++) total += img.at<uchar>(y, x);
        EXPECT_NEAR(total / 200, 21, 1.5) << half;
        EXPECT_EQ(img.at<uchar>(4, 15), half ? 100 : 200);
        EXPECT_EQ(img.at<uchar>(5, 15), half ? 100 : 0);
        EXPECT_EQ(img.at<uchar>(3, 15), 0);
    }
    // A thick band blends over what is there: its middle takes the colour, its rim a mixture.
    gx::Mat img(20, 20, GX_8UC3, gx::Scalar(0, 0, 100));
    gx::line(img, gx::Point(3, 10), gx::Point(16, 10), gx::Scalar(200, 0, 0), 6, GX_AA);
    EXPECT_EQ(img.at<gx::Vec3b>(10, 10), gx::Vec3b(200, 0, 0));
    gx::Vec3b rim = img.at<gx::Vec3b>(13, 10); // 3 from the axis: half covered
    EXPECT_EQ(rim, gx::Vec3b(100, 0, 50));
    EXPECT_EQ(img.at<gx::Vec3b>(15, 10), gx::Vec3b(0, 0, 100));
}

TEST(ClipLine, KeepsThePartInsideTheImage) {
    struct Case {
        GxPoint a, b;
        bool inside;
        GxPoint ca, cb; // clipped end points
    };
    const Case cases[] = {
        {{1, 1}, {3, 3}, true, {1, 1}, {3, 3}},
        {{600, 1}, {600, 3}, false, {600, 1}, {600, 3}}, // just right of the last column
        {{599, 1}, {600, 3}, true, {599, 1}, {599, 1}},  // crosses x = 599 at its start
        {{-100, 200}, {700, 200}, true, {0, 200}, {599, 200}},
        {{1, 1}, {3, 1400}, true, {1, 1}, {2, 399}},
        {{-10, -10}, {-1, 500}, false, {-10, -10}, {-1, 500}},
    };
    for (const Case& c : cases) {
        GxPoint a = c.a, b = c.b;
        EXPECT_EQ(gxClipLine(GxSize(600, 400), &a, &b) != 0, c.inside) << c.a.x << "," << c.a.y;
        EXPECT_EQ(gx::Point(a), gx::Point(c.ca)) << c.a.x << "," << c.a.y;
        EXPECT_EQ(gx::Point(b), gx::Point(c.cb)) << c.a.x << "," << c.a.y;
    }
    gx::Point a(5, 5), b(50, 5);
    EXPECT_TRUE(gx::clipLine(gx::Rect(10, 0, 20, 10), a, b));
    EXPECT_EQ(a, gx::Point(10, 5));
    EXPECT_EQ(b, gx::Point(29, 5));
}

TEST(LineIterator, VisitsTheDrawnPixelsClippedToTheImage) {
    struct Case {
        gx::Point a, b;
        int connectivity;
        int count;
    };
    const Case cases[] = {
        {{0, 30}, {1000, 30}, 8, 60}, {{2, 3}, {15, 9}, 8, 14},    {{2, 3}, {15, 9}, 4, 20},
        {{40, 45}, {-20, 5}, 8, 32},  {{5, -10}, {5, 100}, 4, 40}, {{-5, 3}, {3, -5}, 8, 0},
        {{59, 39}, {59, 39}, 8, 1},   {{70, 0}, {100, 39}, 8, 0},
    };
    gx::Mat img(40, 60, GX_8UC3, gx::Scalar(0, 0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        gx::LineIterator it(img, c.a, c.b, c.connectivity);
        ASSERT_EQ(it.count, c.count);
        gx::Mat drawn(40, 60, GX_8UC1, gx::Scalar(0));
        gx::line(drawn, c.a, c.b, gx::Scalar(1), 1, c.connectivity);
        std::set<std::pair<int, int>> seen;
        gx::Point last;
        for (int i = 0; i < it.count; i++, ++it) {
            gx::Point p = it.pos();
            ASSERT_TRUE(p.x >= 0 && p.y >= 0 && p.x < 60 && p.y < 40) << i;
            EXPECT_EQ(*it, img.ptr(p.y) + 3 * p.x);
            EXPECT_EQ(drawn.at<uchar>(p.y, p.x), 1) << p.x << "," << p.y;
            if (i > 0) { // neighbours of the connectivity
                int dx = std::abs(p.x - last.x), dy = std::abs(p.y - last.y);
                EXPECT_TRUE(c.connectivity == 8 ? std::max(dx, dy) == 1 : dx + dy == 1);
            }
            seen.insert({p.x, p.y});
            last = p;
        }
        EXPECT_EQ((int)seen.size(), countSet(drawn));
    }
    // Left to right starts at the left end; the plain iterator walks the same pixels.
    gx::LineIterator rl(img, gx::Point(50, 20), gx::Point(10, 2), 8, true);
    EXPECT_EQ(rl.pos(), gx::Point(10, 2));
    GxMat m = gx::toGxMat(img);
    GxLineIterator it;
    ASSERT_EQ(gxInitLineIterator(&m, GxPoint(50, 20), GxPoint(10, 2), &it, 8, 0), 41);
    gx::LineIterator same(img, gx::Point(50, 20), gx::Point(10, 2));
    for (int i = 0; i < 41; i++, gxNextLinePoint(&it), ++same) EXPECT_EQ(it.ptr, same.ptr);
}

TEST(FillPoly, PixelCountMatchesTheArea) {
    // Lattice polygons: the fill covers every lattice point inside or on the outline (Pick:
    // area + boundary points / 2 + 1) and, beyond those, at most the pixels the outline
    // passes near (half the perimeter).
    struct Case {
        const char* name;
        std::vector<std::vector<gx::Point>> contours;
        double area, perimeter;
        int boundary_points;
    };
    const double diag = std::sqrt(5.0);
    const Case cases[] = {
        {"square", {{{10, 10}, {50, 10}, {50, 50}, {10, 50}}}, 1600, 160, 160},
        {"triangle", {{{0, 0}, {60, 30}, {0, 60}}}, 1800, 60 + 2 * 30 * diag, 60 + 2 * 30},
        {"concave", {{{0, 0}, {40, 0}, {40, 10}, {10, 10}, {10, 40}, {0, 40}}}, 700, 160, 160},
        {"with hole",
         {{{0, 0}, {60, 0}, {60, 60}, {0, 60}}, {{20, 20}, {40, 20}, {40, 40}, {20, 40}}},
         3600 - 400,
         320,
         320},
    };
    for (const Case& c : cases) {
        gx::Mat img(70, 70, GX_8UC1, gx::Scalar(0));
        std::vector<const gx::Point*> pts;
        std::vector<int> npts;
        for (const auto& contour : c.contours)
            pts.push_back(contour.data()), npts.push_back((int)contour.size());
        gx::fillPoly(img, pts.data(), npts.data(), (int)pts.size(), gx::Scalar(1));
        int lattice = (int)(c.area + c.boundary_points / 2.0 + 1) - (int)c.contours.size() + 1;
        int n = countSet(img);
        EXPECT_GE(n, lattice) << c.name;
        EXPECT_LE(n, c.area + c.perimeter / 2 + 1) << c.name;
    }
    // A rectangle's fill is exact; one offset by (5, 7) covers the same count.
    gx::Mat img(40, 40, GX_8UC1, gx::Scalar(0));
    std::vector<gx::Point> rect = {{0, 0}, {20, 0}, {20, 10}, {0, 10}};
    const gx::Point* p = rect.data();
    int four = 4;
    gx::fillPoly(img, &p, &four, 1, gx::Scalar(1), 8, 0, gx::Point(5, 7));
    EXPECT_EQ(countSet(img), 21 * 11);
    EXPECT_EQ(img.at<uchar>(7, 5), 1);
    EXPECT_EQ(img.at<uchar>(6, 5), 0);
    // A filled circle covers about pi r^2 pixels.
    gx::Mat disc(60, 60, GX_8UC1, gx::Scalar(0));
    gx::circle(disc, gx::Point(30, 30), 20, gx::Scalar(1), GX_FILLED);
    EXPECT_NEAR(countSet(disc), M_PI * 400, 2 * M_PI * 20 / 2 + 1);
}

TEST(Text, DrawsWithinItsMeasuredBox) {
    const std::string text = "Agjy|0Q";
    for (int face : {0, 1, 2, 3, 4, 5, 6, 7, 16, 6 + 16})
        for (bool flipped : {false, true}) {
            gx::Mat img(120, 300, GX_8UC1, gx::Scalar(0));
            int baseline = 0;
            gx::Size box = gx::getTextSize(text, face, 1.5, 2, &baseline);
            const gx::Point org(10, 60);
            gx::putText(img, text, org, face, 1.5, gx::Scalar(255), 2, GX_AA, flipped);
            int top = flipped ? org.y - baseline : org.y - box.height;
            int bottom = flipped ? org.y + box.height : org.y + baseline;
            int inside = 0, outside = 0, topmost = 1000, lowest = -1;
            for (int y = 0; y < img.rows; y++)
                for (int x = 0; x < img.cols; x++) {
                    if (!img.at<uchar>(y, x)) continue;
                    bool in = x >= org.x && x <= org.x + box.width && y >= top && y <= bottom;
                    (in ? inside : outside)++;
                    topmost = std::min(topmost, y), lowest = std::max(lowest, y);
                }
            EXPECT_EQ(outside, 0) << face << " " << flipped;
            EXPECT_GT(inside, box.width) << face; // strokes were drawn
            // The box is tight: the strokes reach near both its top and its bottom.
            EXPECT_LE(topmost - top, 2) << face << " " << flipped;
            EXPECT_LE(bottom - lowest, 2) << face << " " << flipped;
        }
    GxFont font;
    EXPECT_THROW(gxInitFont(&font, 8, 1, 1), gx::Exception);
    EXPECT_THROW(gxInitFont(&font, 0, 0, 1), gx::Exception);
    // Twice the horizontal scale: the glyphs' share of the width doubles, the height stays.
    GxSize size[2][2];
    for (int wide = 0; wide < 2; wide++) {
        gxInitFont(&font, 0, 1 + wide, 1);
        gxGetTextSize("ab", &font, &size[wide][0], nullptr);
        gxGetTextSize("abab", &font, &size[wide][1], nullptr);
    }
    EXPECT_NEAR(size[1][1].width - size[1][0].width, 2 * (size[0][1].width - size[0][0].width), 1);
    EXPECT_EQ(size[1][0].height, size[0][0].height);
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
