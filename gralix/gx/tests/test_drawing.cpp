// Lines and rectangles: connectivity, thickness, clipping, colour and fixed-point shift;
// anti-aliasing, the line iterator, filled polygons against their area, and text boxes; the
// pixels of lines, thick lines, polygons, polylines and a glyph worked out by hand, and
// circles, ellipses, arcs and sectors against their ideal curves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>
#include <vector>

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

using PixelSet = std::set<std::pair<int, int>>; // (x, y)

PixelSet setPixels(const gx::Mat& m) {
    PixelSet s;
    for (int y = 0; y < m.rows; y++)
        for (int x = 0; x < m.cols; x++)
            if (m.at<uchar>(y, x)) s.insert({x, y});
    return s;
}

// The pixels for which the predicate holds.
PixelSet pixelsWhere(int cols, int rows, const std::function<bool(int, int)>& in) {
    PixelSet s;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++)
            if (in(x, y)) s.insert({x, y});
    return s;
}

TEST(Line, PixelsWorkedOutByHand) {
    // 8-connected: the pixel nearest the line in every column (row) of the longer axis;
    // 4-connected: every pixel whose square the segment crosses.
    struct {
        gx::Point a, b;
        int connectivity;
        PixelSet want;
    } const rows[] = {
        {{0, 0}, {5, 2}, 8, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {{5, 2}, {0, 0}, 8, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {{4, 2},
         {6, 11},
         8,
         {{4, 2}, {4, 3}, {4, 4}, {5, 5}, {5, 6}, {5, 7}, {5, 8}, {6, 9}, {6, 10}, {6, 11}}},
        {{0, 0}, {5, 2}, 4, {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {4, 2}, {5, 2}}},
        {{5, 2}, {0, 0}, 4, {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {4, 2}, {5, 2}}},
        {{3, 7}, {3, 7}, 8, {{3, 7}}},
    };
    for (const auto& r : rows) {
        gx::Mat img(14, 14, GX_8UC1, gx::Scalar(0));
        gx::line(img, r.a, r.b, gx::Scalar(255), 1, r.connectivity);
        EXPECT_EQ(setPixels(img), r.want)
            << r.a.x << "," << r.a.y << " to " << r.b.x << "," << r.b.y << " / " << r.connectivity;
    }
}

TEST(Line, ThickLinesCoverTheirBrushes) {
    // A brush of diameter 3 is a 3 x 3 square; one of diameter 5 drops its corners.
    gx::Mat three(20, 20, GX_8UC1, gx::Scalar(0));
    gx::line(three, gx::Point(4, 8), gx::Point(14, 8), gx::Scalar(1), 3);
    EXPECT_EQ(setPixels(three), pixelsWhere(20, 20, [](int x, int y) {
                  return x >= 3 && x <= 15 && std::abs(y - 8) <= 1;
              }));
    gx::Mat five(20, 20, GX_8UC1, gx::Scalar(0));
    gx::line(five, gx::Point(4, 8), gx::Point(14, 8), gx::Scalar(1), 5);
    EXPECT_EQ(setPixels(five), pixelsWhere(20, 20, [](int x, int y) {
                  int dx = x < 4 ? 4 - x : x > 14 ? x - 14 : 0, dy = std::abs(y - 8);
                  return dx * dx + dy * dy <= 6;
              }));
    // Diagonal: the 3 x 3 squares on (k, k), k = 4 .. 12.
    gx::Mat diag(20, 20, GX_8UC1, gx::Scalar(0));
    gx::line(diag, gx::Point(4, 4), gx::Point(12, 12), gx::Scalar(1), 3);
    EXPECT_EQ(setPixels(diag), pixelsWhere(20, 20, [](int x, int y) {
                  return std::abs(x - y) <= 2 && std::max(x, y) - 1 <= 12 &&
                         std::min(x, y) + 1 >= 4;
              }));
}

// The distance of (x, y) from the closest of the points.
double distanceTo(const std::vector<gx::Point2d>& curve, double x, double y) {
    double best = 1e9;
    for (const gx::Point2d& p : curve) best = std::min(best, std::hypot(p.x - x, p.y - y));
    return best;
}

// Dense points of the elliptic arc of centre c, semi-axes (a, b) turned by phi degrees, from
// t0 to t1 degrees.
std::vector<gx::Point2d> arcPoints(gx::Point2d c, double a, double b, double phi, double t0,
                                   double t1) {
    std::vector<gx::Point2d> pts;
    const double cp = std::cos(phi * M_PI / 180), sp = std::sin(phi * M_PI / 180);
    for (int i = 0; i <= 2000; i++) {
        double t = (t0 + (t1 - t0) * i / 2000) * M_PI / 180, u = a * std::cos(t),
               v = b * std::sin(t);
        pts.push_back({c.x + u * cp - v * sp, c.y + u * sp + v * cp});
    }
    return pts;
}

// A one-pixel outline of the curve: every set pixel within a pixel of it, and every point of
// it within a pixel of a set pixel.
void expectOutline(const gx::Mat& img, const std::vector<gx::Point2d>& curve) {
    PixelSet drawn = setPixels(img);
    ASSERT_FALSE(drawn.empty());
    double worst = 0;
    for (const auto& p : drawn) worst = std::max(worst, distanceTo(curve, p.first, p.second));
    EXPECT_LE(worst, 1.0) << "a pixel off the curve";
    double gap = 0;
    for (const gx::Point2d& q : curve) {
        double nearest = 9;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                int x = (int)std::lround(q.x) + dx, y = (int)std::lround(q.y) + dy;
                if (drawn.count({x, y})) nearest = std::min(nearest, std::hypot(x - q.x, y - q.y));
            }
        gap = std::max(gap, nearest);
    }
    EXPECT_LE(gap, 1.0) << "a gap in the outline";
}

// Every pixel where covered holds is set and every pixel where clear holds is not.
void expectCovers(const gx::Mat& img, const std::function<bool(int, int)>& covered,
                  const std::function<bool(int, int)>& clear) {
    for (int y = 0; y < img.rows; y++)
        for (int x = 0; x < img.cols; x++) {
            const bool set = img.at<uchar>(y, x) != 0;
            EXPECT_FALSE(covered(x, y) && !set) << "unset at " << x << "," << y;
            EXPECT_FALSE(clear(x, y) && set) << "set at " << x << "," << y;
        }
}

TEST(Circle, OutlineThickAndFilled) {
    const gx::Point2d c(15, 15);
    const double r = 9;
    gx::Mat img(31, 31, GX_8UC1, gx::Scalar(0));
    gx::circle(img, gx::Point(15, 15), 9, gx::Scalar(255));
    expectOutline(img, arcPoints(c, r, r, 0, 0, 360));
    // Not thinner than a closed 8-connected curve round it can be: 8 r / sqrt 2 diagonal steps.
    EXPECT_GE(countSet(img), (int)(8 * r / std::sqrt(2.0)));
    for (gx::Point p : {gx::Point(24, 15), gx::Point(6, 15), gx::Point(15, 24), gx::Point(15, 6)})
        EXPECT_EQ(img.at<uchar>(p.y, p.x), 255) << p.x << "," << p.y;
    auto radial = [&](int x, int y) { return std::hypot(x - c.x, y - c.y) - r; };
    // Thickness 3: the band of half a pixel about the circle is covered, nothing lies
    // further than the brush's corner from the outline.
    gx::Mat thick(31, 31, GX_8UC1, gx::Scalar(0));
    gx::circle(thick, gx::Point(15, 15), 9, gx::Scalar(255), 3);
    expectCovers(
        thick, [&](int x, int y) { return std::fabs(radial(x, y)) <= 0.5; },
        [&](int x, int y) { return std::fabs(radial(x, y)) > 1 + std::sqrt(2.0); });
    // Filled: a pixel takes the colour when its centre is a pixel inside the circle, never
    // when it lies a pixel outside.
    gx::Mat disc(31, 31, GX_8UC1, gx::Scalar(0));
    gx::circle(disc, gx::Point(15, 15), 9, gx::Scalar(255), GX_FILLED);
    expectCovers(
        disc, [&](int x, int y) { return radial(x, y) <= -1; },
        [&](int x, int y) { return radial(x, y) >= 1; });
}

TEST(Ellipse, TurnedOutlineArcsAndSectors) {
    const gx::Point2d c(25, 20);
    gx::Mat img(41, 51, GX_8UC1, gx::Scalar(0));
    gx::ellipse(img, gx::Point(25, 20), gx::Size(16, 7), 30, 0, 360, gx::Scalar(255));
    expectOutline(img, arcPoints(c, 16, 7, 30, 0, 360));
    // The end of the major axis, turned by 30 degrees: (25 + 16 cos 30, 20 + 16 sin 30).
    EXPECT_EQ(img.at<uchar>(28, 39), 255);
    EXPECT_EQ(img.at<uchar>(12, 11), 255);
    // A quarter arc from the major axis's end to the minor axis's end (angle 0: below the
    // centre, y growing downwards); the rest of the ellipse stays blank.
    gx::Mat arc(41, 51, GX_8UC1, gx::Scalar(0));
    gx::ellipse(arc, gx::Point(25, 20), gx::Size(16, 7), 0, 0, 90, gx::Scalar(255));
    expectOutline(arc, arcPoints(c, 16, 7, 0, 0, 90));
    EXPECT_EQ(arc.at<uchar>(20, 41), 255);
    EXPECT_EQ(arc.at<uchar>(27, 25), 255);
    // Its sector: the quarter of the ellipse right of and below the centre.
    gx::Mat sector(41, 51, GX_8UC1, gx::Scalar(0));
    gx::ellipse(sector, gx::Point(25, 20), gx::Size(16, 7), 0, 0, 90, gx::Scalar(255), GX_FILLED);
    auto inside = [&](int x, int y, double a, double b) {
        double u = x - c.x, v = y - c.y;
        return u >= 0 && v >= 0 && u * u / (a * a) + v * v / (b * b) <= 1;
    };
    expectCovers(
        sector, [&](int x, int y) { return inside(x, y, 15, 6); },
        [&](int x, int y) { return !inside(x, y, 17, 8); });
}

TEST(FillPoly, PixelsWorkedOutByHand) {
    // A pixel is filled when its centre lies inside the polygon or on its outline.
    struct {
        const char* name;
        std::vector<gx::Point> pts;
        std::function<bool(int, int)> in;
    } const rows[] = {
        {"triangle",
         {{2, 2}, {12, 2}, {2, 12}},
         [](int x, int y) { return x >= 2 && y >= 2 && x + y <= 14; }},
        {"L",
         {{2, 2}, {12, 2}, {12, 5}, {5, 5}, {5, 12}, {2, 12}},
         [](int x, int y) {
             return (x >= 2 && x <= 12 && y >= 2 && y <= 5) ||
                    (x >= 2 && x <= 5 && y >= 2 && y <= 12);
         }},
    };
    for (const auto& r : rows) {
        gx::Mat img(16, 16, GX_8UC1, gx::Scalar(0));
        const gx::Point* p = r.pts.data();
        int n = (int)r.pts.size();
        gx::fillPoly(img, &p, &n, 1, gx::Scalar(255));
        EXPECT_EQ(setPixels(img), pixelsWhere(16, 16, r.in)) << r.name;
    }
    gx::Mat convex(16, 16, GX_8UC1, gx::Scalar(0));
    const gx::Point tri[] = {{2, 2}, {12, 2}, {2, 12}};
    gx::fillConvexPoly(convex, tri, 3, gx::Scalar(255));
    EXPECT_EQ(setPixels(convex), pixelsWhere(16, 16, rows[0].in));
}

TEST(PolyLine, OpenAndClosedWorkedOutByHand) {
    const std::vector<gx::Point> pts = {{2, 2}, {12, 2}, {12, 10}};
    PixelSet open;
    for (int x = 2; x <= 12; x++) open.insert({x, 2});
    for (int y = 2; y <= 10; y++) open.insert({12, y});
    // The closing edge from (12, 10) to (2, 2): y = 10 - 0.8 (12 - x), rounded.
    PixelSet closed = open;
    for (auto p :
         {std::make_pair(11, 9), {10, 8}, {9, 8}, {8, 7}, {7, 6}, {6, 5}, {5, 4}, {4, 4}, {3, 3}})
        closed.insert(p);
    for (bool isClosed : {false, true}) {
        gx::Mat img(14, 14, GX_8UC1, gx::Scalar(0));
        const gx::Point* p = pts.data();
        int n = 3;
        gx::polylines(img, &p, &n, 1, isClosed, gx::Scalar(255));
        EXPECT_EQ(setPixels(img), isClosed ? closed : open) << isClosed;
    }
}

TEST(Text, AGlyphWorkedOutByHand) {
    // The plain face at scale 1 has 3.5 pixels per grid unit and strokes reach a pixel beyond
    // the glyph grid; "I" is the bars (1, 0)-(3, 0) and (1, 6)-(3, 6) and the stem (2, 0)-(2, 6)
    // on a grid 6 units high that advances 5 units.
    int baseline = 0;
    EXPECT_EQ(gx::getTextSize("I", 0, 1.0, 1, &baseline), gx::Size(13, 22)); // 1 + 3.5 * 3 + 1
    EXPECT_EQ(baseline, 8);                                                  // 2 * 3.5 + 0.5
    EXPECT_EQ(gx::getTextSize("II", 0, 1.0, 1, nullptr), gx::Size(30, 22));
    // At (10, 40) the grid starts at x 11 and the cap line lies at 40 - 21; the bars run
    // from 11 + 3.5 to 11 + 10.5 (rounded up), the stem is the column 11 + 7.
    for (bool flipped : {false, true}) {
        gx::Mat img(70, 40, GX_8UC1, gx::Scalar(0));
        gx::putText(img, "I", gx::Point(10, 40), 0, 1.0, gx::Scalar(255), 1, 8, flipped);
        const int cap = flipped ? 61 : 19;
        EXPECT_EQ(setPixels(img), pixelsWhere(40, 70,
                                              [&](int x, int y) {
                                                  bool bar =
                                                      (y == cap || y == 40) && x >= 15 && x <= 22;
                                                  bool stem = x == 18 && y >= std::min(cap, 40) &&
                                                              y <= std::max(cap, 40);
                                                  return bar || stem;
                                              }))
            << flipped;
    }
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
