// Where the registered image tests look loosely: 1-pixel sides under the border rule,
// in-place calls, the last rows of pyrUp and the labels of the distance transform.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "gx/gx.h"

namespace {

gx::Mat randomImage(int rows, int cols, int type, unsigned seed) {
    gx::Mat m(rows, cols, type);
    std::mt19937 rng(seed);
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols * m.channels(); x++) {
            if (m.depth() == GX_8U)
                m.ptr<uchar>(y)[x] = (uchar)(rng() % 256);
            else
                m.ptr<float>(y)[x] = (float)(rng() % 2001) / 100 - 10;
        }
    return m;
}

bool same(const gx::Mat& a, const gx::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    size_t row = (size_t)a.cols * a.elemSize();
    for (int y = 0; y < a.rows; y++)
        if (memcmp(a.ptr<uchar>(y), b.ptr<uchar>(y), row) != 0) return false;
    return true;
}

// An operation from src into dst (src may be dst).
struct Op {
    const char* name;
    int type;
    std::function<void(const gx::Mat&, gx::Mat&)> run;
};

std::vector<Op> sameTypeOps() {
    gx::Mat custom = (gx::Mat_<uchar>(2, 3) << 1, 0, 1, 0, 1, 1);
    return {
        {"gaussian 7x5", GX_8UC3,
         [](const gx::Mat& s, gx::Mat& d) { gx::GaussianBlur(s, d, gx::Size(7, 5), 0); }},
        {"box 5x3", GX_32FC1, [](const gx::Mat& s, gx::Mat& d) { gx::blur(s, d, gx::Size(5, 3)); }},
        {"median 5", GX_8UC3, [](const gx::Mat& s, gx::Mat& d) { gx::medianBlur(s, d, 5); }},
        {"erode custom", GX_8UC1,
         [custom](const gx::Mat& s, gx::Mat& d) { gx::erode(s, d, custom, gx::Point(2, 0)); }},
        {"gradient", GX_32FC1,
         [custom](const gx::Mat& s, gx::Mat& d) {
             gx::morphologyEx(s, d, gx::MORPH_GRADIENT, custom);
         }},
        {"filter2D", GX_8UC1,
         [](const gx::Mat& s, gx::Mat& d) {
             gx::Mat k = (gx::Mat_<float>(2, 2) << 0.5f, -1, 2, 0.25f);
             gx::filter2D(s, d, k, gx::Point(1, 0));
         }},
        {"sobel 32F", GX_32FC1, [](const gx::Mat& s, gx::Mat& d) { gx::Sobel(s, d, -1, 1, 1, 5); }},
        {"laplacian 32F", GX_32FC1,
         [](const gx::Mat& s, gx::Mat& d) { gx::Laplacian(s, d, -1, 3); }},
    };
}

TEST(Neighbourhood, InPlaceCallsMatchSeparateOutputs) {
    for (const Op& op : sameTypeOps()) {
        gx::Mat src = randomImage(9, 11, op.type, 3), out, inplace = src.clone();
        op.run(src, out);
        op.run(inplace, inplace);
        EXPECT_TRUE(same(out, inplace)) << op.name;
    }
}

TEST(Neighbourhood, OnePixelSidesRepeatTheirPixel) {
    // Under the reflecting border a 1-pixel side only ever sees its own pixel: smoothing and
    // morphology keep a 1 x n image's values along that side, and derivatives across it
    // vanish.
    for (const Op& op : sameTypeOps()) {
        if (op.type != GX_8UC1 && op.type != GX_8UC3) continue;
        gx::Mat src = randomImage(1, 1, op.type, 5), out;
        if (std::string(op.name) == "filter2D") continue; // not a smoothing kernel
        op.run(src, out);
        EXPECT_TRUE(same(src, out)) << op.name;
    }
    gx::Mat row = randomImage(1, 6, GX_32FC1, 7), dy, dx;
    gx::Sobel(row, dy, -1, 0, 1, 3);
    for (int x = 0; x < 6; x++) EXPECT_EQ(dy.at<float>(0, x), 0.f);
    gx::Mat column = randomImage(5, 1, GX_8UC1, 8);
    gx::Sobel(column, dx, GX_16S, 1, 0, 3);
    for (int y = 0; y < 5; y++) EXPECT_EQ(dx.at<short>(y, 0), 0);
}

TEST(Neighbourhood, PyrUpKeepsAConstantUpToTheLastRowsAndColumns) {
    for (gx::Size size : {gx::Size(1, 1), gx::Size(3, 2), gx::Size(1, 4), gx::Size(5, 3)}) {
        gx::Mat c(size, GX_8UC3, gx::Scalar(10, 100, 250)), up;
        gx::pyrUp(c, up);
        ASSERT_EQ(up.size(), gx::Size(size.width * 2, size.height * 2));
        for (int y = 0; y < up.rows; y++)
            for (int x = 0; x < up.cols; x++)
                ASSERT_EQ(up.at<gx::Vec3b>(y, x), gx::Vec3b(10, 100, 250))
                    << size.width << "x" << size.height << " at " << x << "," << y;
    }
    // A ramp along x, zeros between its samples [0 _ 8 _ 16 _], reflected at the end:
    // x = 4 sees 8, 16 and the mirrored 16 ((8 + 6 * 16 + 16) / 8), x = 5 the two 16s.
    gx::Mat ramp = (gx::Mat_<float>(1, 3) << 0, 8, 16), up;
    gx::pyrUp(ramp, up);
    EXPECT_FLOAT_EQ(up.at<float>(1, 4), 15);
    EXPECT_FLOAT_EQ(up.at<float>(1, 5), 16);
    EXPECT_FLOAT_EQ(up.at<float>(0, 3), 12);
}

TEST(DistanceTransform, LabelsNameTheNearestZeroPixel) {
    gx::Mat img(3, 7, GX_8UC1, gx::Scalar(1)), dist, labels;
    img.at<uchar>(1, 0) = 0;
    img.at<uchar>(1, 6) = 0;
    gx::distanceTransform(img, dist, labels, GX_DIST_L1, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 7; x++) {
            if (x == 3) continue; // as far from both
            EXPECT_EQ(labels.at<int>(y, x), x < 3 ? 1 : 2) << x << "," << y;
            EXPECT_EQ(dist.at<float>(y, x), std::min(x, 6 - x) + std::abs(y - 1));
        }
}

} // namespace
