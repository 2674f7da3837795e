// The stereo quality measures on tiny hand-made maps: known RMS and bad-pixel fractions, the
// occlusion, texture and border masks, empty regions and malformed inputs.
#include <gtest/gtest.h>

#include <cmath>

#include "astereoquality.hpp"
#include "gycore/arithm.hpp"

namespace {

gx::Mat floats(int rows, int cols, std::initializer_list<float> v) {
    gx::Mat m(rows, cols, GX_32FC1);
    auto it = v.begin();
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) m.at<float>(i, j) = *it++;
    return m;
}

gx::Mat bytes(int rows, int cols, std::initializer_list<int> v) {
    gx::Mat m(rows, cols, GX_8UC1);
    auto it = v.begin();
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) m.at<uchar>(i, j) = (uchar)*it++;
    return m;
}

TEST(StereoQuality, RmsAndBadPixelFraction) {
    const gx::Mat truth = floats(2, 4, {2, 2, 2, 2, 5, 5, 5, 5});
    // Errors 0, 0.5, 1, 3 in the first row, 0, 0, 0, -4 in the second.
    const gx::Mat computed = floats(2, 4, {2, 2.5f, 3, 5, 5, 5, 5, 1});
    // Whole map: sqrt((0.25 + 1 + 9 + 16) / 8); errors above 1: two of eight.
    EXPECT_FLOAT_EQ(disparityRms(computed, truth, gx::Mat()), std::sqrt(26.25f / 8));
    EXPECT_FLOAT_EQ(badPixelFraction(computed, truth, gx::Mat(), 1), 0.25f);
    // The first row: sqrt((0.25 + 1 + 9) / 4); one of four above 1, none above 3.
    const gx::Mat firstRow = bytes(2, 4, {255, 255, 255, 255, 0, 0, 0, 0});
    EXPECT_FLOAT_EQ(disparityRms(computed, truth, firstRow), std::sqrt(10.25f / 4));
    EXPECT_FLOAT_EQ(badPixelFraction(computed, truth, firstRow, 1), 0.25f);
    EXPECT_FLOAT_EQ(badPixelFraction(computed, truth, firstRow, 3), 0.f);
    // A region without pixels gives NaN for both measures.
    const gx::Mat none(2, 4, GX_8UC1, gx::Scalar(0));
    EXPECT_TRUE(std::isnan(disparityRms(computed, truth, none)));
    EXPECT_TRUE(std::isnan(badPixelFraction(computed, truth, none, 1)));
}

TEST(StereoQuality, OcclusionMasks) {
    // Row 0: a surface at disparity 1 left of a step up to 3; column 0 with disparity 1 has its
    // match left of the right image. The pixels at disparity 1 in columns 3 and 4 map onto the
    // right columns 2 and 3, where columns 5 and 6 at disparity 3 land too: both hidden.
    const gx::Mat left = floats(1, 8, {1, 1, 1, 1, 1, 3, 3, 3});
    gx::Mat occluded, visible;
    buildOcclusionMasks(left, gx::Mat(), &occluded, &visible, gx::Mat(), gx::Mat(), 1.f);
    const gx::Mat expectOccluded = bytes(1, 8, {255, 0, 0, 255, 255, 0, 0, 0});
    EXPECT_EQ(gx::norm(occluded, expectOccluded, gx::NORM_INF), 0);
    gx::Mat notOccluded;
    gx::bitwise_not(expectOccluded, notOccluded);
    EXPECT_EQ(gx::norm(visible, notOccluded, gx::NORM_INF), 0);
    // Unknown pixels belong to neither mask and hide nothing: the rebuilt right map no longer
    // holds disparity 3 at columns 2 and 3.
    const gx::Mat unknown = bytes(1, 8, {0, 0, 0, 0, 0, 255, 255, 0});
    buildOcclusionMasks(left, gx::Mat(), &occluded, &visible, unknown, gx::Mat(), 1.f);
    EXPECT_EQ(gx::norm(occluded, bytes(1, 8, {255, 0, 0, 0, 0, 0, 0, 0}), gx::NORM_INF), 0);
    EXPECT_EQ(gx::norm(visible, bytes(1, 8, {0, 255, 255, 255, 255, 0, 0, 255}), gx::NORM_INF), 0);
}

TEST(StereoQuality, TextureDiscontinuityAndBorderMasks) {
    // Flat on the left, strong vertical stripes two pixels wide on the right.
    gx::Mat image(6, 12, GX_8UC1, gx::Scalar(100));
    for (int i = 0; i < 6; i++)
        for (int j = 6; j < 12; j++) image.at<uchar>(i, j) = j / 2 % 2 ? 200 : 0;
    gx::Mat textureless, textured;
    buildTextureMasks(image, &textureless, &textured, 3, 4.f);
    EXPECT_EQ(textureless.at<uchar>(3, 1), 255);
    EXPECT_EQ(textured.at<uchar>(3, 1), 0);
    EXPECT_EQ(textured.at<uchar>(3, 9), 255);
    // A jump of 3 between columns 3 and 4 marks both, widened by 1 with width 3; a jump of 2
    // does not count.
    const gx::Mat disp = floats(1, 9, {1, 1, 1, 1, 4, 4, 4, 6, 6});
    gx::Mat discont;
    buildDiscontinuityMask(disp, discont, gx::Mat(), 2.f, 3);
    EXPECT_EQ(gx::norm(discont, bytes(1, 9, {0, 0, 255, 255, 255, 255, 0, 0, 0}), gx::NORM_INF), 0);
    const gx::Mat border = makeBorderMask(gx::Size(5, 4), 1);
    EXPECT_EQ(gx::countNonZero(border), 6);
    EXPECT_EQ(border.at<uchar>(1, 1), 255);
    EXPECT_EQ(gx::countNonZero(makeBorderMask(gx::Size(5, 4), 3)), 0);
}

TEST(StereoQuality, MalformedInputsRaise) {
    const gx::Mat truth = floats(1, 2, {1, 2});
    auto code = [](auto f) {
        try {
            f();
        } catch (const gx::Exception& e) {
            return e.code;
        }
        return 0;
    };
    EXPECT_EQ(code([&] { disparityRms(gx::Mat(), truth, gx::Mat()); }), GX_ERR_BAD_ARG);
    EXPECT_EQ(code([&] { disparityRms(gx::Mat(1, 2, GX_8UC1), truth, gx::Mat()); }),
              GX_ERR_BAD_ARG);
    EXPECT_EQ(code([&] { disparityRms(floats(1, 1, {1}), truth, gx::Mat()); }), GX_ERR_BAD_ARG);
    EXPECT_EQ(code([&] { badPixelFraction(truth, truth, gx::Mat(1, 3, GX_8UC1), 1); }),
              GX_ERR_BAD_ARG);
    EXPECT_EQ(code([&] { makeBorderMask(gx::Size(4, 4), -1); }), GX_ERR_ASSERT);
    gx::Mat occluded;
    EXPECT_EQ(code([&] {
                  buildOcclusionMasks(floats(1, 2, {1, -1}), gx::Mat(), &occluded, nullptr,
                                      gx::Mat(), gx::Mat(), 1.f);
              }),
              GX_ERR_BAD_ARG);
    EXPECT_EQ(code([&] {
                  buildOcclusionMasks(truth, gx::Mat(), &occluded, nullptr, gx::Mat(),
                                      bytes(1, 2, {0, 0}), 1.f);
              }),
              GX_ERR_BAD_ARG);
}

} // namespace
