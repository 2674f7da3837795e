// Canny non-maximum suppression where neighbours across the gradient tie: steps and lines in
// the four gradient directions, and a soft 45-degree step whose magnitude is flat across it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "gx/features.hpp"

namespace {

const int kSide = 16;

// An image of value(offset(x, y)) per pixel.
gx::Mat image(const std::function<int(int, int)>& offset, uchar (*value)(int)) {
    gx::Mat img(kSide, kSide, GX_8UC1);
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) img.at<uchar>(y, x) = value(offset(x, y));
    return img;
}

uchar step(int d) {
    return d < 0 ? 50 : 200;
}
uchar line(int d) {
    return d == 0 ? 200 : 50;
}

// Images with a pair of pixels tied across the gradient, at offsets -1 and the partner. On the
// axes a step from 50 to 200 between offsets -1 and 0: with the 3 x 3 aperture both pixels get
// the derivative 600 and all others 0. On the diagonals, where the neighbours across the
// gradient lie two offsets apart, a one-pixel line of 200 on 50: the pixels either side of it
// get both derivatives 300 (|dx| + |dy| = 600, L2 424.3), the line itself 0 and the next ones
// out both 150 (300, L2 212.1). Of each tied pair exactly one stays: offset -1, the pixel whose
// neighbour after it (at column + 1, or row + 1 for a vertical gradient) is its partner.
const struct TieCase {
    const char* what;
    std::function<int(int, int)> offset;
    uchar (*value)(int);
} kTies[] = {
    {"horizontal gradient", [](int x, int) { return x - kSide / 2; }, step},
    {"vertical gradient", [](int, int y) { return y - kSide / 2; }, step},
    {"falling diagonal", [](int x, int y) { return x - y; }, line},
    {"rising diagonal", [](int x, int y) { return x + y - kSide; }, line},
};

TEST(Canny, OfATiedPairAcrossTheGradientExactlyOneStays) {
    const struct {
        bool l2;
        double lo, hi;
    } norms[] = {{false, 400, 500}, {true, 300, 400}};
    for (const TieCase& tie : kTies)
        for (const auto& norm : norms) {
            gx::Mat img = image(tie.offset, tie.value), edges;
            gx::Canny(img, edges, norm.lo, norm.hi, 3, norm.l2);
            for (int y = 2; y < kSide - 2; y++)
                for (int x = 2; x < kSide - 2; x++)
                    ASSERT_EQ(edges.at<uchar>(y, x) != 0, tie.offset(x, y) == -1)
                        << tie.what << (norm.l2 ? ", L2" : ", L1") << " at x " << x << " y " << y;
        }
}

// The 8-connected groups of edge pixels, and whether one of them meets every row.
std::pair<int, bool> edgeGroups(const gx::Mat& edges) {
    std::vector<int> label((size_t)edges.total(), 0);
    int groups = 0;
    bool spans = false;
    for (int start = 0; start < (int)label.size(); start++) {
        if (!edges.data[start] || label[(size_t)start]) continue;
        std::vector<int> stack{start}, rows((size_t)edges.rows, 0);
        label[(size_t)start] = ++groups;
        while (!stack.empty()) {
            const int p = stack.back(), y = p / edges.cols, x = p % edges.cols;
            stack.pop_back();
            rows[(size_t)y] = 1;
            for (int ny = std::max(0, y - 1); ny <= std::min(edges.rows - 1, y + 1); ny++)
                for (int nx = std::max(0, x - 1); nx <= std::min(edges.cols - 1, x + 1); nx++) {
                    const int q = ny * edges.cols + nx;
                    if (edges.data[q] && !label[(size_t)q])
                        label[(size_t)q] = groups, stack.push_back(q);
                }
        }
        spans |= std::count(rows.begin(), rows.end(), 1) == edges.rows;
    }
    return {groups, spans};
}

// A 45-degree step that rises 20 grey levels a pixel over seven pixels: the 3 x 3 derivatives
// are 160 and -160 wherever the aperture lies on the ramp, so four neighbouring pixels across
// it tie at 320 in two interleaved pairs. One of each pair stays: a line two pixels wide from
// corner to corner, where suppressing both of every pair leaves nothing.
TEST(Canny, SoftDiagonalStepStaysOneConnectedLine) {
    gx::Mat img = image([](int x, int y) { return x - y; },
                        [](int d) { return (uchar)(40 + 20 * std::clamp(d + 2, 0, 7)); });
    gx::Mat edges;
    gx::Canny(img, edges, 100, 200, 3, false);
    const auto [groups, spans] = edgeGroups(edges);
    EXPECT_EQ(groups, 1);
    EXPECT_TRUE(spans);
    for (int y = 2; y < kSide - 2; y++)
        for (int x = 2; x < kSide - 2; x++)
            EXPECT_EQ(edges.at<uchar>(y, x) != 0, x - y == 0 || x - y == 1) << x << " " << y;
}

} // namespace
