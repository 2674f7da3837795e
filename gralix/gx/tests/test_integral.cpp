// Integral images against brute-force sums: upright boxes for the sum and squared sum,
// and 45-degree rectangles for the tilted sum, over every rectangle of every Haar
// feature kind that fits a small window.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "gx/gx.h"

namespace {

gx::Mat randomGrey(int w, int h, unsigned seed, int cn = 1) {
    gx::Mat m(h, w, GX_MAKETYPE(GX_8U, cn));
    std::mt19937 rng(seed);
    for (int y = 0; y < h; y++)
        for (int i = 0; i < w * cn; i++) m.ptr<uchar>(y)[i] = (uchar)rng();
    return m;
}

// Pixel sum of the upright box (x, y, w, h) of channel c.
double boxSum(const gx::Mat& img, int x, int y, int w, int h, int c = 0, bool squared = false) {
    double s = 0;
    int cn = img.channels();
    for (int r = y; r < y + h; r++)
        for (int k = x; k < x + w; k++) {
            double v = img.ptr<uchar>(r)[k * cn + c];
            s += squared ? v * v : v;
        }
    return s;
}

// Pixel sum of the 45-degree rectangle with top corner (x, y) (pixel corners), side w
// running down-right and side h running down-left: pixel centres p with
// 0 <= a < w and 0 < b <= h, a and b the coordinates along the two sides.
int64_t tiltedSum(const gx::Mat& img, int x, int y, int w, int h) {
    int64_t s = 0;
    for (int r = 0; r < img.rows; r++)
        for (int c = 0; c < img.cols; c++) {
            int a2 = (c - x) + (r - y) + 1; // 2a
            int b2 = (x - c) + (r - y);     // 2b
            if (a2 >= 0 && a2 < 2 * w && b2 > 0 && b2 <= 2 * h) s += img.at<uchar>(r, c);
        }
    return s;
}

// The four-corner read of a tilted rectangle in a tilted sum.
int64_t tiltedRead(const gx::Mat& t, int x, int y, int w, int h) {
    auto T = [&](int row, int col) { return (int64_t)t.at<int>(row, col); };
    return T(y, x) - T(y + h, x - h) - T(y + w, x + w) + T(y + w + h, x + w - h);
}

struct Rect {
    int x, y, w, h;
};

// The rectangles of every tilted feature kind placed at (x, y) with sizes dx, dy in a
// W x H window, when the kind's placement condition holds.
void tiltedFeatureRects(int W, int H, const std::function<void(const Rect&)>& visit) {
    for (int x = 0; x < W; x++)
        for (int y = 0; y < H; y++)
            for (int dx = 1; dx <= W; dx++)
                for (int dy = 1; dy <= H; dy++) {
                    if (x + 2 * dx <= W && y + 2 * dx + dy <= H && x >= dy) {
                        visit({x, y, 2 * dx, dy});
                        visit({x, y, dx, dy});
                    }
                    if (x + dx <= W && y + dx + 2 * dy <= H && x >= 2 * dy) {
                        visit({x, y, dx, 2 * dy});
                    }
                    if (x + 3 * dx <= W && y + 3 * dx + dy <= H && x >= dy) {
                        visit({x, y, 3 * dx, dy});
                        visit({x + dx, y + dx, dx, dy});
                    }
                    if (x + dx <= W && y + dx + 3 * dy <= H && x >= 3 * dy) {
                        visit({x, y, dx, 3 * dy});
                        visit({x - dy, y + dy, dx, dy});
                    }
                    if (x + 4 * dx <= W && y + 4 * dx + dy <= H && x >= dy) {
                        visit({x, y, 4 * dx, dy});
                        visit({x + dx, y + dx, 2 * dx, dy});
                    }
                    if (x + dx <= W && y + dx + 4 * dy <= H && x >= 4 * dy) {
                        visit({x, y, dx, 4 * dy});
                        visit({x - dy, y + dy, dx, 2 * dy});
                    }
                }
}

TEST(Integral, TiltedSumGivesEveryTiltedFeatureRectangle) {
    const int W = 11, H = 12;
    gx::Mat img = randomGrey(W, H, 7);
    gx::Mat ones(H, W, GX_8UC1, gx::Scalar(1));
    gx::Mat sum, sq, tilted, tilted_ones;
    gx::integral(img, sum, sq, tilted);
    gx::integral(ones, sum, sq, tilted_ones);
    ASSERT_EQ(tilted.type(), GX_32SC1);
    int count = 0;
    tiltedFeatureRects(W, H, [&](const Rect& r) {
        ASSERT_TRUE(r.x - r.h >= 0 && r.x + r.w <= W && r.y + r.w + r.h <= H);
        ASSERT_EQ(tiltedRead(tilted, r.x, r.y, r.w, r.h), tiltedSum(img, r.x, r.y, r.w, r.h))
            << r.x << "," << r.y << " " << r.w << "x" << r.h;
        ASSERT_EQ(tiltedRead(tilted_ones, r.x, r.y, r.w, r.h), 2 * r.w * r.h);
        count++;
    });
    EXPECT_GT(count, 1000);
}

TEST(Integral, TiltedRowsFollowTheRecurrenceEdges) {
    gx::Mat img = randomGrey(6, 5, 3);
    gx::Mat sum, sq, t;
    gx::integral(img, sum, sq, t);
    for (int j = 0; j <= 6; j++) EXPECT_EQ(t.at<int>(0, j), 0);
    for (int j = 1; j <= 6; j++) EXPECT_EQ(t.at<int>(1, j), img.at<uchar>(0, j - 1));
    for (int i = 0; i < 5; i++) EXPECT_EQ(t.at<int>(i + 1, 0), t.at<int>(i, 1));
}

TEST(Integral, UprightSumsAndSquaredSumsForEveryBox) {
    for (int cn : {1, 3}) {
        gx::Mat img = randomGrey(9, 7, 11 + cn, cn);
        for (int sdepth : {GX_32S, GX_64F}) {
            gx::Mat sum, sq;
            gx::integral(img, sum, sq, sdepth);
            ASSERT_EQ(sum.type(), GX_MAKETYPE(sdepth, cn));
            ASSERT_EQ(sq.type(), GX_MAKETYPE(GX_64F, cn));
            ASSERT_EQ(sum.size(), gx::Size(10, 8));
            auto S = [&](int y, int x, int c) {
                return sdepth == GX_32S ? (double)sum.ptr<int>(y)[x * cn + c]
                                        : sum.ptr<double>(y)[x * cn + c];
            };
            auto Q = [&](int y, int x, int c) { return sq.ptr<double>(y)[x * cn + c]; };
            for (int c = 0; c < cn; c++)
                for (int y = 0; y < 7; y++)
                    for (int x = 0; x < 9; x++)
                        for (int h = 1; y + h <= 7; h++)
                            for (int w = 1; x + w <= 9; w++) {
                                double s = S(y, x, c) - S(y, x + w, c) - S(y + h, x, c) +
                                           S(y + h, x + w, c);
                                double q = Q(y, x, c) - Q(y, x + w, c) - Q(y + h, x, c) +
                                           Q(y + h, x + w, c);
                                ASSERT_EQ(s, boxSum(img, x, y, w, h, c));
                                ASSERT_EQ(q, boxSum(img, x, y, w, h, c, true));
                            }
        }
    }
}

TEST(Integral, FloatInputGivesDoubleSums) {
    gx::Mat f(2, 2, GX_32FC1);
    f.at<float>(0, 0) = 0.5f, f.at<float>(0, 1) = -1.25f;
    f.at<float>(1, 0) = 2.f, f.at<float>(1, 1) = 4.f;
    gx::Mat sum, sq, t;
    gx::integral(f, sum, sq, t);
    ASSERT_EQ(sum.type(), GX_64FC1);
    EXPECT_DOUBLE_EQ(sum.at<double>(2, 2), 5.25);
    EXPECT_DOUBLE_EQ(sq.at<double>(2, 2), 0.25 + 1.5625 + 4 + 16);
    // The triangle above (x 1, y 2): src(1, 0), src(0, 0) and src(0, 1).
    EXPECT_DOUBLE_EQ(t.at<double>(2, 1), 2.0 + 0.5 - 1.25);
}

TEST(Integral, PlainFormChecksItsOutputs) {
    gx::Mat img = randomGrey(4, 3, 1);
    gx::Mat good(4, 5, GX_32SC1), bad(3, 5, GX_32SC1), wrongdepth(4, 5, GX_32FC1);
    GxMat s = gx::toGxMat(img), g = gx::toGxMat(good), b = gx::toGxMat(bad),
          w = gx::toGxMat(wrongdepth);
    EXPECT_NO_THROW(gxIntegral(&s, &g));
    EXPECT_EQ(good.at<int>(3, 4), boxSum(img, 0, 0, 4, 3));
    EXPECT_THROW(gxIntegral(&s, &b), gx::Exception);
    EXPECT_THROW(gxIntegral(&s, &w), gx::Exception);
    EXPECT_THROW(gxIntegral(&s, &g, &g), gx::Exception); // squared sum must be 64F
    gx::Mat f(3, 4, GX_32FC1, gx::Scalar(1));
    GxMat ff = gx::toGxMat(f);
    EXPECT_THROW(gxIntegral(&ff, &g), gx::Exception); // float images need 64F sums
}

// Plain integrals by the four-term recurrence in 64-bit integers, the sum wrapped to 32 bits
// like the stored one.
void plainIntegrals(const gx::Mat& img, std::vector<int64_t>& sum, std::vector<int64_t>& sq) {
    const int w = img.cols, h = img.rows;
    sum.assign((size_t)(w + 1) * (h + 1), 0);
    sq.assign(sum.size(), 0);
    auto at = [&](int y, int x) { return (size_t)y * (w + 1) + x; };
    for (int y = 1; y <= h; y++)
        for (int x = 1; x <= w; x++) {
            const int64_t v = img.at<uchar>(y - 1, x - 1);
            sum[at(y, x)] = sum[at(y - 1, x)] + sum[at(y, x - 1)] - sum[at(y - 1, x - 1)] + v;
            sq[at(y, x)] = sq[at(y - 1, x)] + sq[at(y, x - 1)] - sq[at(y - 1, x - 1)] + v * v;
        }
}

void expectPlainIntegrals(const gx::Mat& img, bool withTilted) {
    std::vector<int64_t> rs, rq;
    plainIntegrals(img, rs, rq);
    gx::Mat sum, sq, tilted;
    if (withTilted)
        gx::integral(img, sum, sq, tilted, GX_32S);
    else
        gx::integral(img, sum, sq, GX_32S);
    ASSERT_EQ(sum.type(), GX_32SC1);
    for (int y = 0; y <= img.rows; y++)
        for (int x = 0; x <= img.cols; x++) {
            const size_t k = (size_t)y * (img.cols + 1) + x;
            ASSERT_EQ(sum.at<int>(y, x), (int)(uint32_t)rs[k])
                << img.cols << "x" << img.rows << " at " << x << "," << y;
            ASSERT_EQ(sq.at<double>(y, x), (double)rq[k])
                << img.cols << "x" << img.rows << " at " << x << "," << y;
        }
}

TEST(Integral, EightBitSumsMatchPlainSumsOnRandomImages) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 3000; trial++) {
        const int w = (int)(rng() % 70), h = (int)(rng() % 40);
        gx::Mat img(h, w, GX_8UC1);
        const int kind = trial % 3; // random, all 255, random near 255
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                img.at<uchar>(y, x) = kind == 1   ? 255
                                      : kind == 2 ? (uchar)(250 + rng() % 6)
                                                  : (uchar)rng();
        expectPlainIntegrals(img, trial % 2 == 0);
        if (HasFatalFailure()) return;
    }
}

TEST(Integral, EightBitSumsWrapAndSquaredSumsStayExactOnLargeImages) {
    // A row 70000 wide at 255 passes 2^32 in the row's running squared sum.
    expectPlainIntegrals(gx::Mat(2, 70000, GX_8UC1, gx::Scalar(255)), false);
    // 4100 x 4100 at 255 passes 2^32 in the sum: the last row and column against 255 x y.
    const int n = 4100;
    gx::Mat sum, sq;
    gx::integral(gx::Mat(n, n, GX_8UC1, gx::Scalar(255)), sum, sq, GX_32S);
    for (int k = 0; k <= n; k++)
        for (auto [y, x] : {std::pair<int, int>{n, k}, {k, n}}) {
            const int64_t area = (int64_t)x * y;
            ASSERT_EQ(sum.at<int>(y, x), (int)(uint32_t)(255 * area)) << x << "," << y;
            ASSERT_EQ(sq.at<double>(y, x), (double)(255 * 255 * area)) << x << "," << y;
        }
}

} // namespace
