// Colour spaces on known colours (primaries, white, black, mid-grey), round trips, the
// packed forms and the Bayer frame.
#include <gtest/gtest.h>

#include <cmath>

#include "gx/gx.h"

namespace {

struct Known {
    int code;
    // These are channels 0, 1 and 2 as stored. In the RGB2HSV row the first one is therefore red,
    // and 255, 0, 0 gives hue 0 there but 120 in the BGR row.
    int b, g, r;    // 8-bit BGR source
    int v0, v1, v2; // expected 8-bit result
};

// Values from the colour-space definitions (CIE D65 white, hue in degrees / 2, 8-bit Lab
// and Luv offsets), rounded to 8 bits.
const Known kKnown[] = {
    {GX_BGR2YCrCb, 255, 255, 255, 255, 128, 128},
    {GX_BGR2YCrCb, 0, 0, 0, 0, 128, 128},
    {GX_BGR2YCrCb, 0, 0, 255, 76, 255, 85},
    {GX_BGR2YCrCb, 128, 128, 128, 128, 128, 128},
    {GX_BGR2HSV, 0, 0, 255, 0, 255, 255},
    {GX_BGR2HSV, 0, 255, 0, 60, 255, 255},
    {GX_BGR2HSV, 255, 0, 0, 120, 255, 255},
    {GX_BGR2HSV, 255, 255, 255, 0, 0, 255},
    {GX_BGR2HSV, 0, 0, 0, 0, 0, 0},
    {GX_BGR2HSV, 128, 128, 128, 0, 0, 128},
    {GX_RGB2HSV, 255, 0, 0, 0, 255, 255},
    {GX_BGR2HLS, 0, 0, 255, 0, 128, 255},
    {GX_BGR2HLS, 255, 0, 0, 120, 128, 255},
    {GX_BGR2HLS, 255, 255, 255, 0, 255, 0},
    {GX_BGR2HLS, 128, 128, 128, 0, 128, 0},
    {GX_BGR2XYZ, 255, 255, 255, 242, 255, 255},
    {GX_BGR2XYZ, 0, 0, 255, 105, 54, 5},
    {GX_BGR2XYZ, 0, 0, 0, 0, 0, 0},
    {GX_BGR2Lab, 0, 0, 255, 136, 208, 195},
    {GX_BGR2Lab, 0, 255, 0, 224, 42, 211},
    {GX_BGR2Lab, 255, 0, 0, 82, 207, 20},
    {GX_BGR2Lab, 255, 255, 255, 255, 128, 128},
    {GX_BGR2Lab, 0, 0, 0, 0, 128, 128},
    {GX_BGR2Lab, 128, 128, 128, 194, 128, 128},
    {GX_BGR2Luv, 255, 255, 255, 255, 97, 139},
    {GX_BGR2Luv, 0, 0, 0, 0, 97, 139},
    {GX_BGR2Luv, 0, 0, 255, 136, 223, 177},
};

TEST(Colour, KnownColoursInEachSpace) {
    for (const Known& k : kKnown) {
        // Each row is tested as an image of one pixel, with the Scalar filling the channels in the
        // order b, g, r.
        gx::Mat src(1, 1, GX_8UC3, gx::Scalar(k.b, k.g, k.r)), dst;
        gx::cvtColor(src, dst, k.code);
        gx::Vec3b v = dst.at<gx::Vec3b>(0, 0);
        SCOPED_TRACE(testing::Message()
                     << "code " << k.code << " bgr " << k.b << "," << k.g << "," << k.r);
        // One level either way allows for rounding. Pure red has the luma 0.299 * 255 = 76.2,
        // listed as 76.
        EXPECT_NEAR(v[0], k.v0, 1);
        EXPECT_NEAR(v[1], k.v1, 1);
        EXPECT_NEAR(v[2], k.v2, 1);
    }
}

TEST(Colour, FloatHueAndLab) {
    // Float images hold colours from 0 to 1, so full red is 1 and not 255.
    gx::Mat red(1, 1, GX_32FC3, gx::Scalar(0, 0, 1)), green(1, 1, GX_32FC3, gx::Scalar(0, 1, 0));
    gx::Mat hsv, lab, xyz;
    gx::cvtColor(green, hsv, GX_BGR2HSV);
    EXPECT_NEAR(hsv.at<gx::Vec3f>(0, 0)[0], 120, 1e-4); // degrees for floats
    EXPECT_NEAR(hsv.at<gx::Vec3f>(0, 0)[1], 1, 1e-6);
    gx::cvtColor(red, lab, GX_BGR2Lab);
    gx::Vec3f l = lab.at<gx::Vec3f>(0, 0);
    // These are the unscaled values behind the 8-bit row for red: 53.24 * 2.55 gives 136, 80.09 +
    // 128 gives 208 and 67.20 + 128 gives 195.
    EXPECT_NEAR(l[0], 53.24, 0.05);
    EXPECT_NEAR(l[1], 80.09, 0.05);
    EXPECT_NEAR(l[2], 67.20, 0.05);
    gx::Mat white(1, 1, GX_32FC3, gx::Scalar(1, 1, 1));
    gx::cvtColor(white, xyz, GX_BGR2XYZ);
    EXPECT_NEAR(xyz.at<gx::Vec3f>(0, 0)[0], 0.950456, 1e-5);
    // Float results aren't cut off at 1. In 8 bits the same Z would be 277.6, which is why the
    // table has 255 for white.
    EXPECT_NEAR(xyz.at<gx::Vec3f>(0, 0)[2], 1.088754, 1e-5);
}

// Every space there and back on a float image of assorted colours, into four channels.
TEST(Colour, RoundTripsOfEverySpace) {
    const int pairs[][2] = {{GX_BGR2YCrCb, GX_YCrCb2BGR}, {GX_BGR2HSV, GX_HSV2BGR},
                            {GX_BGR2HLS, GX_HLS2BGR},     {GX_BGR2XYZ, GX_XYZ2BGR},
                            {GX_BGR2Lab, GX_Lab2BGR},     {GX_BGR2Luv, GX_Luv2BGR},
                            {GX_RGB2HSV, GX_HSV2RGB}};
    gx::Mat src(4, 8, GX_32FC3);
    // The three channels repeat after 11, 13 and 7 pixels, so all 32 colours differ. Pixel 3 is
    // (1.0, 0.167, 0.343). The added 0.01 keeps pixel 0 from being pure black and lets the third
    // channel reach 1.01.
    for (int i = 0; i < 32; i++)
        src.at<gx::Vec3f>(i / 8, i % 8) =
            gx::Vec3f((i * 7 % 11) / 10.f, (i * 5 % 13) / 12.f, (i * 3 % 7) / 6.f + 0.01f);
    for (const auto& p : pairs) {
        gx::Mat space, back;
        gx::cvtColor(src, space, p[0]);
        // The 4 asks for a four-channel result from a three-channel space, which adds the alpha
        // checked below.
        gx::cvtColor(space, back, p[1], 4);
        // Must hold before the pixels are read as Vec4f, since another type would have another
        // element size.
        ASSERT_EQ(back.type(), GX_32FC4);
        for (int i = 0; i < 32; i++) {
            gx::Vec3f s = src.at<gx::Vec3f>(i / 8, i % 8);
            gx::Vec4f b = back.at<gx::Vec4f>(i / 8, i % 8);
            // Lab's inverse has no linear branch for dark colours: a few thousandths there.
            double tolerance = p[0] == GX_BGR2Lab ? 4e-3 : 1e-3;
            for (int c = 0; c < 3; c++) EXPECT_NEAR(b[c], s[c], tolerance) << "code " << p[0];
            EXPECT_EQ(b[3], 0.f); // an added alpha is 0
        }
    }
}

TEST(Colour, InPlaceSpaceConversion) {
    // The clone has its own pixels, so converting img in place can't disturb the reference made
    // from it.
    gx::Mat img(2, 3, GX_8UC3, gx::Scalar(10, 200, 90)), copy = img.clone(), ref;
    gx::cvtColor(copy, ref, GX_BGR2HSV);
    // Source and destination are the same matrix. A conversion that wrote one channel before it
    // had read all three would differ from ref.
    gx::cvtColor(img, img, GX_BGR2HSV);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) EXPECT_EQ(img.at<gx::Vec3b>(y, x), ref.at<gx::Vec3b>(y, x));
}

TEST(Colour, PackedFormsLoseTheLowBits) {
    gx::Mat src(1, 1, GX_8UC3, gx::Scalar(0xFF, 0x87, 0x4B)), packed, back;
    gx::cvtColor(src, packed, GX_BGR2BGR565);
    ASSERT_EQ(packed.type(), GX_8UC2);
    // The low byte comes first. The fields are 31, 33 and 9, so the value is 31 + 33 * 32 + 9 *
    // 2048 = 19519, or 0x4C3F, stored as 0x3F, 0x4C.
    ushort v = (ushort)(packed.at<uchar>(0, 0) | packed.at<uchar>(0, 1) << 8);
    EXPECT_EQ(v, (0xFF >> 3) | ((0x87 >> 2) << 5) | ((0x4B >> 3) << 11));
    gx::cvtColor(packed, back, GX_BGR5652BGR);
    // Unpacking leaves the lost low bits at 0. Blue and red keep five bits and green six: 0x87
    // becomes 0x84.
    EXPECT_EQ(back.at<gx::Vec3b>(0, 0), gx::Vec3b(0xF8, 0x84, 0x48));
    gx::cvtColor(src, packed, GX_BGR2BGR555);
    gx::cvtColor(packed, back, GX_BGR5552RGB);
    // Green has only five bits here, so 0x87 falls to 0x80. The RGB code also swaps the ends,
    // which puts red's 0x48 first.
    EXPECT_EQ(back.at<gx::Vec3b>(0, 0), gx::Vec3b(0x48, 0x80, 0xF8));
}

TEST(Colour, BayerInteriorAndBlackFrame) {
    // A BG mosaic of a flat colour: blue sites 40, green 100, red 200.
    gx::Mat mosaic(5, 6, GX_8UC1), dst;
    // Even rows read 200, 100, 200 and odd rows 100, 40, 100. Neighbours of one colour are equal,
    // so any average of them is exact and the interior needs no tolerance.
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++)
            mosaic.at<uchar>(y, x) = (uchar)((x + y) % 2 ? 100 : (y % 2 ? 40 : 200));
    gx::cvtColor(mosaic, dst, GX_BayerBG2BGR);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++) {
            // Border pixels lack some neighbours and are expected black; the other 3 x 4 pixels
            // carry the full colour.
            bool frame = y == 0 || y == 4 || x == 0 || x == 5;
            EXPECT_EQ(dst.at<gx::Vec3b>(y, x), frame ? gx::Vec3b(0, 0, 0) : gx::Vec3b(40, 100, 200))
                << x << "," << y;
        }
}

TEST(Colour, RefusedDepthsAndCounts) {
    gx::Mat w(2, 2, GX_16UC3), hsv(2, 2, GX_16UC3), grey(2, 2, GX_8UC1), bgr(2, 2, GX_8UC3);
    GxMat s = gx::toGxMat(w), d = gx::toGxMat(hsv), g = gx::toGxMat(grey), b = gx::toGxMat(bgr);
    // The plain function writes into the matrix it is given, so it has to refuse types that don't
    // fit. Here the channel counts are right and the 16-bit depth is the reason.
    EXPECT_THROW(gxCvtColor(&s, &d, GX_BGR2HSV), gx::Exception);
    EXPECT_THROW(gxCvtColor(&b, &b, GX_BayerBG2BGR), gx::Exception); // one-channel source
    EXPECT_THROW(gxCvtColor(&g, &b, 42), gx::Exception);
    // Lab needs three channels, but the destination has one.
    EXPECT_THROW(gxCvtColor(&b, &g, GX_BGR2Lab), gx::Exception);
}

} // namespace
