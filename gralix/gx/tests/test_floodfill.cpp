// Flood fill on a small maze: connectivity, fixed and floating ranges, masks and mask-only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gx/gx.h"
#include "gycore/arithm.hpp"

namespace {

// '#' walls (0), '.' corridors (200), digits corridors of brightness 200 + 10 * digit.
gx::Mat maze(const std::vector<std::string>& rows) {
    gx::Mat m((int)rows.size(), (int)rows[0].size(), GX_8UC1);
    for (int y = 0; y < m.rows; y++)
        for (int x = 0; x < m.cols; x++) {
            char c = rows[y][x];
            m.at<uchar>(y, x) = c == '#' ? 0 : c == '.' ? 200 : (uchar)(200 + 10 * (c - '0'));
        }
    return m;
}

const std::vector<std::string> kMaze = {
    "..#....", //
    "#.#.##.", //
    "#...#..", //
    "####.#.", //
    "..1#..#", //
};

TEST(FloodFill, ConnectivityDecidesWhichCorridorsJoin) {
    struct Case {
        int flags, area;
        gx::Rect rect;
    } cases[] = {
        {4, 15, gx::Rect(0, 0, 7, 4)}, // the diagonal step to (4, 3) needs 8-connectivity
        {8, 18, gx::Rect(0, 0, 7, 5)}, // through (4, 3) into the bottom corridor
    };
    for (const Case& c : cases) {
        gx::Mat img = maze(kMaze);
        gx::Rect rect;
        int area = gx::floodFill(img, gx::Point(0, 0), gx::Scalar(77), &rect, gx::Scalar(),
                                 gx::Scalar(), c.flags);
        EXPECT_EQ(area, c.area) << c.flags;
        EXPECT_EQ(rect, c.rect) << c.flags;
        EXPECT_EQ(img.at<uchar>(2, 3), 77);
        EXPECT_EQ(img.at<uchar>(0, 2), 0);   // walls stay
        EXPECT_EQ(img.at<uchar>(4, 0), 200); // the cut-off corner stays
        EXPECT_EQ(img.at<uchar>(4, 4), c.flags == 8 ? 77 : 200);
    }
}

TEST(FloodFill, RangesCompareWithTheSeedOrTheNeighbour) {
    // A ramp 10, 13, 16, ... : floating range 3 walks along it, fixed range 3 stops early.
    gx::Mat ramp(1, 8, GX_32FC1);
    for (int x = 0; x < 8; x++) ramp.at<float>(0, x) = 10.f + 3 * x;
    gx::Mat a = ramp.clone(), b = ramp.clone();
    EXPECT_EQ(
        gx::floodFill(a, gx::Point(0, 0), gx::Scalar(-1), nullptr, gx::Scalar(0), gx::Scalar(3)),
        8);
    EXPECT_EQ(gx::floodFill(b, gx::Point(0, 0), gx::Scalar(-1), nullptr, gx::Scalar(0),
                            gx::Scalar(3), 4 | gx::FLOODFILL_FIXED_RANGE),
              2);
    EXPECT_FLOAT_EQ(b.at<float>(0, 1), -1);
    EXPECT_FLOAT_EQ(b.at<float>(0, 2), 16);
}

TEST(FloodFill, MaskBlocksMarksAndMaskOnlyAverages) {
    gx::Mat img = maze(kMaze), before = img.clone();
    gx::Mat mask = gx::Mat::zeros(img.rows + 2, img.cols + 2, GX_8UC1);
    mask.at<uchar>(2 + 1, 2 + 1) = 1; // block (2, 2): the left part is cut off
    GxMat i = gx::toGxMat(img), m = gx::toGxMat(mask);
    GxConnectedComp comp;
    gxFloodFill(&i, GxPoint(0, 0), GxScalar(9), GxScalar(0), GxScalar(0), &comp,
                4 | (5 << 8) | GX_FLOODFILL_MASK_ONLY, &m);
    EXPECT_EQ(comp.area, 4);
    EXPECT_DOUBLE_EQ(comp.value.val[0], 200);
    EXPECT_EQ(comp.rect.width, 2);
    EXPECT_EQ(comp.rect.height, 3);
    EXPECT_EQ(gx::norm(img, before, gx::NORM_INF), 0); // the image is untouched
    EXPECT_EQ(mask.at<uchar>(1 + 1, 1 + 1), 5);
    EXPECT_EQ(mask.at<uchar>(2 + 1, 2 + 1), 1);
    // A seed on a marked pixel fills nothing.
    gxFloodFill(&i, GxPoint(1, 1), GxScalar(9), GxScalar(0), GxScalar(0), &comp, 4, &m);
    EXPECT_EQ(comp.area, 0);
    EXPECT_EQ(img.at<uchar>(1, 1), 200);
    // The digit corridor differs by 10: joins with a range of 10 only.
    gx::Mat img2 = maze(kMaze);
    EXPECT_EQ(gx::floodFill(img2, gx::Point(0, 4), gx::Scalar(1), nullptr, gx::Scalar(10),
                            gx::Scalar(10)),
              3);
    EXPECT_THROW(gx::floodFill(img2, gx::Point(7, 0), gx::Scalar(1)), gx::Exception);
    EXPECT_THROW(
        gx::floodFill(img2, gx::Point(0, 0), gx::Scalar(1), nullptr, gx::Scalar(), gx::Scalar(), 6),
        gx::Exception);
}

} // namespace
