/*
 * Checks how single elements are converted and addressed. The first tests pass scalars through raw
 * bytes and back to pin down rounding, saturation and channel repetition. The later ones write
 * elements of matrices, n-dimensional arrays and images by index, then read them back through
 * another accessor or a raw pointer, so the address arithmetic is checked as well. Bad indices,
 * dimension counts and channel counts must raise particular error codes.
 */
#include <cfloat>
#include <cstring>

#include <gtest/gtest.h>

#include "test_array_helpers.hpp"

#include "gycore/array.h"

namespace {

TEST(ArrayAccess, ScalarToRawRoundsHalfToEvenAndSaturates) {
    struct Case {
        int depth;
        double in;
        double out;
    } cases[] = {
        {GX_8U, 2.5, 2},
        {GX_8U, 3.5, 4},
        {GX_8U, -0.5, 0},
        {GX_8U, -3, 0},
        {GX_8U, 255.5, 255},
        {GX_8U, 1e10, 255},
        {GX_8S, -128.5, -128},
        {GX_8S, 127.5, 127},
        {GX_8S, -2.5, -2},
        {GX_16U, 65535.4, 65535},
        {GX_16U, 70000, 65535},
        {GX_16U, 0.5, 0},
        {GX_16S, -32768.9, -32768},
        {GX_16S, 1.5, 2},
        {GX_16S, 40000, 32767},
        {GX_32S, 2147483647.6, 2147483647},
        {GX_32S, -2.5, -2},
        {GX_32S, -1e12, -2147483648.0},
        {GX_32F, 0.1, (double)0.1f},
        {GX_32F, 1e39, (double)(float)1e39},
        {GX_64F, 0.1, 0.1},
    };
    for (const Case& c : cases) {
        // An array of doubles is suitably aligned for an element of each depth in the table.
        double buf[4] = {};
        GxScalar in(c.in);
        gxScalarToRawData(&in, buf, c.depth);
        GxScalar back;
        gxRawDataToScalar(buf, c.depth, &back);
        EXPECT_EQ(back.val[0], c.out) << "depth " << c.depth << " value " << c.in;
    }
}

TEST(ArrayAccess, RawDataChannelsAndExtension) {
    uchar buf[12] = {};
    GxScalar s(1, 2, 3, 4);
    // The last argument repeats the three-byte pixel until twelve bytes are filled, four copies in
    // all.
    gxScalarToRawData(&s, buf, GX_8UC3, 1);
    const uchar expected[12] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
    EXPECT_EQ(std::memcmp(buf, expected, 12), 0);
    GxScalar back;
    gxRawDataToScalar(buf, GX_8UC3, &back);
    EXPECT_EQ(back.val[2], 3);
    EXPECT_EQ(back.val[3], 0); // unused channel
    // A GxScalar has four values, so five channels cannot be unpacked into one.
    EXPECT_EQ(errorCode([&] { gxRawDataToScalar(buf, GX_8UC(5), &back); }), GX_ERR_BAD_CHANNELS);
}

TEST(ArrayAccess, GetSetAllDimsAndChecks) {
    GxMat* m = gxCreateMat(3, 4, GX_32FC2);
    gxSet2D(m, 2, 3, GxScalar(1.5, -2));
    GxScalar v = gxGet2D(m, 2, 3);
    EXPECT_EQ(v.val[0], 1.5);
    EXPECT_EQ(v.val[1], -2);
    EXPECT_EQ(gxGet1D(m, 11).val[1], -2); // row-major linear index
    int type = -1;
    uchar* p = gxPtr2D(m, 1, 2, &type);
    EXPECT_EQ(type, GX_32FC2);
    // Row 1 adds one step, and column 2 adds two elements of two 4-byte floats, 16 bytes.
    EXPECT_EQ(p, m->data.ptr + m->step + 16);
    // The Real accessors handle one number, so a two-channel matrix is refused without a channel
    // of interest.
    EXPECT_EQ(errorCode([&] { gxGetReal2D(m, 0, 0); }), GX_ERR_BAD_CHANNELS);
    EXPECT_EQ(errorCode([&] { gxGet2D(m, 3, 0); }), GX_ERR_OUT_OF_RANGE);
    try {
        gxSetReal2D(m, 0, 9, 1);
    } catch (const gx::Exception& e) {
        EXPECT_EQ(e.func, "gxSetReal2D"); // errors name the called function
    }
    EXPECT_EQ(errorCode([&] { gxGet2D(m, 0, -1); }), GX_ERR_OUT_OF_RANGE);
    EXPECT_EQ(errorCode([&] { gxGet1D(m, 12); }), GX_ERR_OUT_OF_RANGE);
    EXPECT_EQ(errorCode([&] { gxGet3D(m, 0, 0, 0); }), GX_ERR_BAD_ARG);
    gxReleaseMat(&m);

    int sizes[] = {2, 3, 4};
    GxMatND* nd = gxCreateMatND(3, sizes, GX_16SC1);
    gxSetReal3D(nd, 1, 2, 3, -7.5); // rounds to -8
    int idx[] = {1, 2, 3};
    EXPECT_EQ(gxGetRealND(nd, idx), -8);
    // The last index varies fastest: 1 * 12 + 2 * 4 + 3 = 23.
    EXPECT_EQ(gxGetReal1D(nd, 23), -8);
    gxSetND(nd, idx, GxScalar(100000));
    EXPECT_EQ(gxGetReal3D(nd, 1, 2, 3), 32767);
    gxReleaseMatND(&nd);
}

TEST(ArrayAccess, ImageRoiAndCoiAccess) {
    PxlImage* img = gxCreateImage(GxSize(5, 4), PXL_DEPTH_8U, 3);
    gxSetZero(img);
    gxSetImageROI(img, GxRect(1, 2, 3, 2));
    gxSet2D(img, 1, 2, GxScalar(10, 20, 30));
    // Indices are relative to the ROI at x = 1, y = 2, so row 1, column 2 is row 3, column 3 of
    // the image, at three bytes per pixel.
    uchar* raw = (uchar*)img->imageData + 3 * img->widthStep + 3 * 3;
    EXPECT_EQ(raw[0], 10);
    EXPECT_EQ(raw[2], 30);
    gxSetImageCOI(img, 2);
    // Channels of interest count from 1, so 2 selects raw[1].
    EXPECT_EQ(gxGetReal2D(img, 1, 2), 20);
    gxSetReal2D(img, 1, 2, 300); // saturates into channel 2 only
    EXPECT_EQ(raw[0], 10);
    EXPECT_EQ(raw[1], 255);
    EXPECT_EQ(raw[2], 30);
    // Row 2 exists in the image, but the ROI is only two rows high.
    EXPECT_EQ(errorCode([&] { gxGet2D(img, 2, 0); }), GX_ERR_OUT_OF_RANGE);
    gxReleaseImage(&img);
}

} // namespace
