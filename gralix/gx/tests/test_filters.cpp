// Morphology, smoothing and colour conversion on small images with known results.
#include <gtest/gtest.h>

#include "gx/gx.h"

namespace {

// Fills the pixels as one run through data, which relies on a newly made matrix having no padding
// between rows. The list must hold at least rows * cols values, since its length is not checked.
gx::Mat grid(int rows, int cols, const std::vector<int>& v) {
    gx::Mat m(rows, cols, GX_8UC1);
    for (int i = 0; i < rows * cols; i++) m.data[i] = (uchar)v[i];
    return m;
}

// Goes through row pointers, so it also works when rows are padded. Channels come out interleaved,
// and the elements must be 8-bit.
std::vector<int> valuesOf(const gx::Mat& m) {
    std::vector<int> v;
    for (int y = 0; y < m.rows; y++)
        for (int x = 0; x < m.cols * m.channels(); x++) v.push_back(m.ptr<uchar>(y)[x]);
    return v;
}

TEST(Morphology, ThreeByThreeRectangleAtTheBorder) {
    // A single bright pixel grows into a 3 x 3 block; at the corner it is clipped.
    gx::Mat dot = grid(4, 5, {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0});
    gx::Mat d;
    GxMat s = gx::toGxMat(dot);
    gx::Mat out(4, 5, GX_8UC1);
    GxMat o = gx::toGxMat(out);
    // With no element given, the 3 x 3 square is used. The 5 at row 2, column 3 spreads over rows
    // 1 to 3 and columns 2 to 4, while the 9 in the corner reaches only four pixels.
    gxDilate(&s, &o);
    EXPECT_EQ(valuesOf(out),
              std::vector<int>({9, 9, 0, 0, 0, 9, 9, 5, 5, 5, 0, 0, 5, 5, 5, 0, 0, 5, 5, 5}));
    // Erosion: a pixel stays only when its whole neighbourhood (border reflected) is set.
    gx::Mat block = grid(4, 5, {7, 7, 7, 7, 0, 7, 7, 7, 7, 0, 7, 7, 7, 7, 0, 7, 7, 7, 7, 7});
    s = gx::toGxMat(block);
    // Writes over the dilation result, because o still refers to out. The zeros in column 4 clear
    // columns 3 and 4; even the 7 at (3, 4) goes, as (2, 4) above it is 0. Column 0 survives
    // because the outside does not count as zero.
    gxErode(&s, &o);
    EXPECT_EQ(valuesOf(out),
              std::vector<int>({7, 7, 7, 0, 0, 7, 7, 7, 0, 0, 7, 7, 7, 0, 0, 7, 7, 7, 0, 0}));
}

TEST(Morphology, IterationsInPlaceAndCustomElements) {
    std::vector<int> v(49, 0);
    v[3 * 7 + 3] = 200;
    gx::Mat img = grid(7, 7, v);
    gx::Mat twice = img.clone(), once;
    GxMat t = gx::toGxMat(twice);
    // Source and destination share pixels, so a pass that read its own fresh output would smear
    // the block beyond rows and columns 1 to 5.
    gxDilate(&t, &t, nullptr, 2); // in place, two passes: a 5 x 5 block
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 7; x++)
            EXPECT_EQ(twice.at<uchar>(y, x), (y >= 1 && y <= 5 && x >= 1 && x <= 5) ? 200 : 0);
    // A cross element.
    PxlConvKernel* cross = gxCreateStructuringElementEx(3, 3, 1, 1, GX_SHAPE_CROSS);
    gx::Mat out(7, 7, GX_8UC1);
    GxMat s = gx::toGxMat(img), o = gx::toGxMat(out);
    gxDilate(&s, &o, cross);
    gxReleaseStructuringElement(&cross);
    EXPECT_EQ(cross, nullptr);
    int set = 0;
    for (int i = 0; i < 49; i++) set += out.data[i] == 200;
    EXPECT_EQ(set, 5);
    EXPECT_EQ(out.at<uchar>(2, 3), 200);
    EXPECT_EQ(out.at<uchar>(2, 2), 0);
    // The class form with a kernel matrix: one-sided element shifts the image.
    gx::Mat kernel(1, 2, GX_8UC1, gx::Scalar(1));
    // With the anchor on the left cell, each output pixel takes the maximum of itself and its
    // right neighbour, so the 200 in column 3 also appears in column 2 but not in column 4.
    gx::dilate(img, once, kernel, gx::Point(0, 0));
    EXPECT_EQ(once.at<uchar>(3, 3), 200);
    EXPECT_EQ(once.at<uchar>(3, 2), 200);
    EXPECT_EQ(once.at<uchar>(3, 4), 0);
}

TEST(Smooth, GaussianThreeByThreeOfAnImpulseAndOfAConstant) {
    std::vector<int> v(25, 0);
    v[12] = 160;
    gx::Mat img = grid(5, 5, v);
    GxMat s = gx::toGxMat(img);
    // The weights per axis are 1/4, 1/2, 1/4, so 160 gives 40 at the centre, 20 beside it and 10
    // diagonally.
    gxSmooth(&s, &s, GX_GAUSSIAN, 3, 3, 0, 0); // in place
    EXPECT_EQ(img.at<uchar>(2, 2), 40);
    EXPECT_EQ(img.at<uchar>(1, 2), 20);
    EXPECT_EQ(img.at<uchar>(1, 1), 10);
    EXPECT_EQ(img.at<uchar>(0, 0), 0);
    // A mirrored border keeps a constant image constant, also on 1-pixel sides.
    for (gx::Size size : {gx::Size(6, 4), gx::Size(1, 5), gx::Size(5, 1)}) {
        gx::Mat c(size, GX_8UC3, gx::Scalar(10, 20, 30)), blurred;
        // The 5 x 5 window reaches two pixels past the edge, so a side of length 1 has no
        // neighbour to mirror and needs its own handling.
        gx::GaussianBlur(c, blurred, gx::Size(5, 5), 0);
        for (int y = 0; y < blurred.rows; y++)
            for (int x = 0; x < blurred.cols; x++)
                ASSERT_EQ(blurred.at<gx::Vec3b>(y, x), gx::Vec3b(10, 20, 30));
    }
    // The mirrored neighbour of a border pixel is the pixel beside it: row [0 8] -> [4 4].
    gx::Mat edge = grid(1, 2, {0, 8});
    GxMat e = gx::toGxMat(edge);
    // Pixel 0 is 8/4 + 0/2 + 8/4 = 4. Repeating the edge pixel instead would give [2 6].
    gxSmooth(&e, &e, GX_GAUSSIAN, 3, 1);
    EXPECT_EQ(valuesOf(edge), std::vector<int>({4, 4}));
}

TEST(Smooth, RejectsEvenSizesAndUnknownTypes) {
    gx::Mat img(4, 4, GX_8UC1, gx::Scalar(0));
    GxMat s = gx::toGxMat(img);
    EXPECT_THROW(gxSmooth(&s, &s, GX_GAUSSIAN, 4, 4), gx::Exception);
    EXPECT_THROW(gxSmooth(&s, &s, 9, 3, 3), gx::Exception);
}

TEST(Colour, GreyAndChannelOrderConversions) {
    gx::Mat bgr(1, 2, GX_8UC3);
    bgr.at<gx::Vec3b>(0, 0) = gx::Vec3b(255, 0, 0);
    bgr.at<gx::Vec3b>(0, 1) = gx::Vec3b(10, 100, 200);
    gx::Mat grey, rgbgrey, bgra, back, rgb;
    gx::cvtColor(bgr, grey, GX_BGR2GRAY);
    ASSERT_EQ(grey.type(), GX_8UC1);
    EXPECT_EQ(grey.at<uchar>(0, 0), 29);  // 0.114 * 255
    EXPECT_EQ(grey.at<uchar>(0, 1), 120); // 1.14 + 58.7 + 59.8
    gx::cvtColor(bgr, rgbgrey, GX_RGB2GRAY);
    EXPECT_EQ(rgbgrey.at<uchar>(0, 0), 76); // the first channel read as red
    gx::cvtColor(grey, bgra, GX_GRAY2BGRA);
    // The added fourth channel is 0, not 255.
    EXPECT_EQ(bgra.at<gx::Vec4b>(0, 1), gx::Vec4b(120, 120, 120, 0));
    gx::cvtColor(bgr, bgra, GX_BGR2RGBA);
    EXPECT_EQ(bgra.at<gx::Vec4b>(0, 1), gx::Vec4b(200, 100, 10, 0));
    gx::cvtColor(bgra, back, GX_RGBA2BGR);
    EXPECT_EQ(valuesOf(back), valuesOf(bgr));
    rgb = bgr.clone();
    // Both outer channels must be read before either is written, or one value would be lost.
    gx::cvtColor(rgb, rgb, GX_BGR2RGB); // in place
    EXPECT_EQ(rgb.at<gx::Vec3b>(0, 1), gx::Vec3b(200, 100, 10));

    // Float input is neither rescaled nor rounded, so the weighted sum 0.48225 is expected as it
    // stands.
    gx::Mat f(1, 1, GX_32FC3, gx::Scalar(1, 0.5, 0.25)), fg;
    gx::cvtColor(f, fg, GX_BGR2GRAY);
    EXPECT_NEAR(fg.at<float>(0, 0), 0.114 + 0.2935 + 0.07475, 1e-6);
    gx::Mat w(1, 1, GX_16UC3, gx::Scalar(0, 65535, 0)), wg;
    gx::cvtColor(w, wg, GX_BGR2GRAY);
    EXPECT_NEAR(wg.at<ushort>(0, 0), 0.587 * 65535, 1);
}

TEST(Colour, ChannelCountsMustFitTheCode) {
    gx::Mat bgr(2, 2, GX_8UC3), grey(2, 2, GX_8UC1);
    GxMat s = gx::toGxMat(bgr), d = gx::toGxMat(grey);
    EXPECT_THROW(gxCvtColor(&s, &d, GX_BGR2BGRA), gx::Exception);
    EXPECT_THROW(gxCvtColor(&s, &d, 99), gx::Exception);
    // The same pair of headers works with a fitting code, so the throws above come from the codes
    // and not from the matrices.
    EXPECT_NO_THROW(gxCvtColor(&s, &d, GX_BGR2GRAY));
}

} // namespace
