/*
 * Checks the whole-array operations: fill, zero, copy, scaled conversion and minimum/maximum
 * search. They run over matrices, images and n-dimensional arrays, combined with masks, ROIs,
 * channels of interest and unusual row steps. Most tests fill the target with a known value first,
 * so that elements an operation should leave alone can be checked along with those it should
 * change. PaddedMat supplies misaligned rows with marked padding for this purpose. Conversions are
 * driven by a table of depth pairs with expected rounding and saturation.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "test_array_helpers.hpp"

#include "gycore/array.h"

namespace {

// A matrix header over a byte buffer with a chosen row step (padding bytes set to 0xEE).
struct PaddedMat {
    // Storage that hdr points into, so a copied PaddedMat would have a header still aimed at the
    // original's buffer.
    std::vector<uchar> buf;
    GxMat hdr;
    // The 16 spare bytes leave room for the header starting one byte into the buffer.
    PaddedMat(int rows, int cols, int type, int step) : buf((size_t)rows * step + 16, 0xEE) {
        gxInitMatHeader(&hdr, rows, cols, type, buf.data() + 1, step); // deliberately unaligned
    }
};

TEST(ArrayOps, SetWithMaskAndCoi) {
    PxlImage* img = gxCreateImage(GxSize(4, 3), PXL_DEPTH_16S, 3);
    gxSetZero(img);
    GxMat* mask = gxCreateMat(2, 2, GX_8UC1);
    gxSetZero(mask);
    // Any nonzero mask byte selects its element, so 1 and 200 act alike.
    gxSetReal2D(mask, 0, 1, 1);
    gxSetReal2D(mask, 1, 0, 200);
    gxSetImageROI(img, GxRect(1, 1, 2, 2));
    gxSet(img, GxScalar(-1.5, 40000, 7), mask);
    gxResetImageROI(img);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) {
            // The 2x2 mask is laid over the ROI at (1, 1): mask row 0, column 1 is image row 1,
            // column 2, and mask row 1, column 0 is image row 2, column 1.
            bool hit = (y == 1 && x == 2) || (y == 2 && x == 1);
            GxScalar v = gxGet2D(img, y, x);
            // -1.5 rounds to the even -2, and 40000 saturates to 32767 in the next channel.
            EXPECT_EQ(v.val[0], hit ? -2 : 0) << y << "," << x;
            EXPECT_EQ(v.val[1], hit ? 32767 : 0);
            EXPECT_EQ(v.val[2], hit ? 7 : 0);
        }
    gxSetImageCOI(img, 3);
    // With a channel selected, the first scalar value goes into that channel alone, so channel 3
    // becomes 5.
    gxSet(img, GxScalar(5));
    gxSetImageCOI(img, 0);
    GxScalar v = gxGet2D(img, 0, 0);
    EXPECT_EQ(v.val[0], 0);
    EXPECT_EQ(v.val[2], 5);

    GxMat* wrong = gxCreateMat(3, 3, GX_8UC1);
    EXPECT_EQ(errorCode([&] { gxSet(img, GxScalar(1), wrong); }), GX_ERR_UNMATCHED_SIZES);
    GxMat* fmask = gxCreateMat(3, 4, GX_32FC1);
    // The size fits this time; the float depth alone makes the mask invalid.
    EXPECT_EQ(errorCode([&] { gxSet(img, GxScalar(1), fmask); }), GX_ERR_BAD_MASK);
    gxReleaseMat(&fmask);
    gxReleaseMat(&wrong);
    gxReleaseMat(&mask);
    gxReleaseImage(&img);
}

TEST(ArrayOps, SetZeroAnyChannelCount) {
    GxMat* m = gxCreateMat(2, 2, GX_32FC(6));
    // Fills the data with nonzero bytes so that a byte gxSetZero missed would show.
    std::memset(m->data.ptr, 0x7F, 2 * m->step);
    gxSetZero(m);
    for (int i = 0; i < 2 * m->step; i++) ASSERT_EQ(m->data.ptr[i], 0) << i;
    // A scalar carries four values and cannot describe six channels, whereas zeroing needs no
    // scalar.
    EXPECT_EQ(errorCode([&] { gxSet(m, GxScalar(1)); }), GX_ERR_BAD_CHANNELS);
    gxReleaseMat(&m);
}

TEST(ArrayOps, SetKeepsRowPadding) {
    PaddedMat m(3, 5, GX_8UC1, 9);
    gxSet(&m.hdr, GxScalar(3));
    // Rows start at 1 + y * 9; columns 0 to 4 are elements, and 5 to 8 are padding that must keep
    // 0xEE.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 9; x++) EXPECT_EQ(m.buf[1 + y * 9 + x], x < 5 ? 3 : 0xEE);
}

TEST(ArrayOps, CopyBetweenMatAndImageWithOddStepsAndMask) {
    // Four 16-bit elements take 8 bytes, so a step of 11 leaves 3 bytes of padding and an odd
    // distance between rows.
    PaddedMat src(3, 4, GX_16SC1, 11);
    for (int i = 0; i < 12; i++) gxSetReal1D(&src.hdr, i, i - 6);
    PxlImage* img = gxCreateImage(GxSize(6, 5), PXL_DEPTH_16S, 1);
    gxSet(img, GxScalar(99));
    gxSetImageROI(img, GxRect(2, 1, 4, 3));
    gxCopy(&src.hdr, img);
    gxResetImageROI(img);
    EXPECT_EQ(gxGetReal2D(img, 1, 2), -6);
    // The ROI's last element, row 2, column 3, lands at image row 3, column 5 and holds 11 - 6 =
    // 5.
    EXPECT_EQ(gxGetReal2D(img, 3, 5), 5);
    EXPECT_EQ(gxGetReal2D(img, 1, 1), 99);
    EXPECT_EQ(gxGetReal2D(img, 4, 2), 99);

    // Back into a plain matrix under a mask: only masked elements change.
    GxMat* dst = gxCreateMat(3, 4, GX_16SC1);
    gxSet(dst, GxScalar(-100));
    GxMat* mask = gxCreateMat(3, 4, GX_8UC1);
    // Selects linear elements 0, 3, 6 and 9; the others must keep the -100 set above.
    for (int i = 0; i < 12; i++) gxSetReal1D(mask, i, i % 3 == 0);
    gxSetImageROI(img, GxRect(2, 1, 4, 3));
    gxCopy(img, dst, mask);
    for (int i = 0; i < 12; i++) EXPECT_EQ(gxGetReal1D(dst, i), i % 3 == 0 ? i - 6 : -100) << i;

    GxMat* other = gxCreateMat(3, 4, GX_32SC1);
    // gxCopy does not convert between depths; that is left to gxConvertScale.
    EXPECT_EQ(errorCode([&] { gxCopy(dst, other); }), GX_ERR_UNMATCHED_FORMATS);
    gxReleaseMat(&other);
    gxReleaseMat(&mask);
    gxReleaseMat(&dst);
    gxReleaseImage(&img);
}

TEST(ArrayOps, CopyBetweenChannelsOfInterest) {
    PxlImage* a = gxCreateImage(GxSize(3, 2), PXL_DEPTH_8U, 3);
    PxlImage* b = gxCreateImage(GxSize(3, 2), PXL_DEPTH_8U, 1);
    gxSet(a, GxScalar(1, 2, 3));
    gxSetImageCOI(a, 2);
    gxCopy(a, b);
    EXPECT_EQ(gxGetReal2D(b, 1, 2), 2);
    gxSet(b, GxScalar(9));
    gxSetImageCOI(a, 3);
    // In this direction the selected channel is the target: channel 3 receives the nines, and
    // channels 1 and 2 keep 1 and 2.
    gxCopy(b, a);
    gxSetImageCOI(a, 0);
    GxScalar v = gxGet2D(a, 1, 1);
    EXPECT_EQ(v.val[0], 1);
    EXPECT_EQ(v.val[1], 2);
    EXPECT_EQ(v.val[2], 9);
    gxReleaseImage(&b);
    gxReleaseImage(&a);
}

TEST(ArrayOps, CopyNDArrays) {
    int sizes[] = {2, 3, 4};
    GxMatND* a = gxCreateMatND(3, sizes, GX_32FC1);
    GxMatND* b = gxCreateMatND(3, sizes, GX_32FC1);
    // Multiples of 0.5 this small are exact in float, so the copies can be compared for equality.
    for (int i = 0; i < 24; i++) gxSetReal1D(a, i, i * 0.5);
    gxCopy(a, b);
    for (int i = 0; i < 24; i++) EXPECT_EQ(gxGetReal1D(b, i), i * 0.5);
    gxReleaseMatND(&b);
    gxReleaseMatND(&a);
}

TEST(ArrayOps, ConvertScaleRoundsHalfToEvenAndSaturates) {
    // Each expected value is in * scale + shift, rounded once at the end and then clamped. With
    // scale 0.25 and shift 0.5, 1 gives 0.75 and so 1; with scale 2 and shift 1, 16383 just
    // reaches 32767 and 16384 is clamped there.
    struct Case {
        int sdepth, ddepth;
        double scale, shift;
        double in[4];
        double out[4];
    } cases[] = {
        {GX_32F, GX_8U, 1, 0, {-1.5, 0.5, 2.5, 255.5}, {0, 0, 2, 255}},
        {GX_32F, GX_8U, 1, 0, {1.5, 3.5, 254.5, 1e9}, {2, 4, 254, 255}},
        {GX_8U, GX_8U, 0.5, 0, {3, 5, 7, 255}, {2, 2, 4, 128}},
        {GX_8U, GX_8S, 1, -128, {0, 255, 100, 128}, {-128, 127, -28, 0}},
        {GX_16S, GX_8U, 1, 0, {-5, 300, 17, 255}, {0, 255, 17, 255}},
        {GX_32S, GX_16U, 1, 0, {-1, 70000, 65535, 4}, {0, 65535, 65535, 4}},
        {GX_64F,
         GX_32S,
         1,
         0,
         {-2.5, -3.5, 2147483648.0, -1e20},
         {-2, -4, 2147483647, -2147483648.0}},
        {GX_32S, GX_64F, 1, 0, {2147483647, -7, 0, 1}, {2147483647, -7, 0, 1}},
        {GX_32S, GX_32S, 0.25, 0.5, {1, 2, 6, -10}, {1, 1, 2, -2}},
        {GX_64F, GX_32F, 1, 0, {0.1, -1e300, 3, 0.5}, {(double)0.1f, -INFINITY, 3, 0.5}},
        {GX_16U, GX_16S, 2, 1, {0, 16383, 16384, 5}, {1, 32767, 32767, 11}},
    };
    for (const Case& c : cases) {
        GxMat* s = gxCreateMat(2, 2, c.sdepth);
        GxMat* d = gxCreateMat(2, 2, c.ddepth);
        for (int i = 0; i < 4; i++) gxSetReal1D(s, i, c.in[i]);
        gxConvertScale(s, d, c.scale, c.shift);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(gxGetReal1D(d, i), c.out[i])
                << c.sdepth << "->" << c.ddepth << " element " << i;
        gxReleaseMat(&d);
        gxReleaseMat(&s);
    }
}

TEST(ArrayOps, ConvertMultiChannelImageToPaddedMat) {
    PxlImage* img = gxCreateImage(GxSize(3, 2), PXL_DEPTH_32F, 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) gxSet2D(img, y, x, GxScalar(x + 0.5, -y - 0.5));
    // Three elements of two 16-bit channels take 12 bytes, leaving 3 bytes of padding in each
    // 15-byte row.
    PaddedMat m(2, 3, GX_16SC2, 15);
    gxConvert(img, &m.hdr);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            GxScalar v = gxGet2D(&m.hdr, y, x);
            // In the default rounding mode nearbyint sends halves to the even neighbour, the same
            // rule the conversion must follow: 0.5 gives 0, and both 1.5 and 2.5 give 2.
            EXPECT_EQ(v.val[0], std::nearbyint(x + 0.5));
            EXPECT_EQ(v.val[1], std::nearbyint(-y - 0.5));
        }
    EXPECT_EQ(m.buf[1 + 12], 0xEE); // padding untouched
    GxMat* one = gxCreateMat(2, 3, GX_16SC1);
    EXPECT_EQ(errorCode([&] { gxConvert(img, one); }), GX_ERR_UNMATCHED_FORMATS);
    gxReleaseMat(&one);
    gxReleaseImage(&img);
}

TEST(ArrayOps, MinMaxLocTiesMaskAndCoi) {
    // The extremes -4 and 9 each appear twice, so the reported positions show which tie wins.
    float vals[12] = {3, 1, 7, 7, 1, 2, 0, 9, 9, -4, 5, -4};
    GxMat m = gxMat(3, 4, GX_32FC1, vals);
    double lo, hi;
    GxPoint lo_at, hi_at;
    gxMinMaxLoc(&m, &lo, &hi, &lo_at, &hi_at);
    EXPECT_EQ(lo, -4);
    EXPECT_EQ(hi, 9);
    EXPECT_EQ(lo_at.x, 1); // first -4 in row-major order: row 2, column 1
    EXPECT_EQ(lo_at.y, 2);
    EXPECT_EQ(hi_at.x, 3); // first 9: row 1, column 3
    EXPECT_EQ(hi_at.y, 1);

    // Selects only the 1 and the 7 at columns 1 and 2 of row 0, so the overall extremes must be
    // ignored.
    uchar mbytes[12] = {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    GxMat mask = gxMat(3, 4, GX_8UC1, mbytes);
    gxMinMaxLoc(&m, &lo, &hi, &lo_at, &hi_at, &mask);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(lo_at.x, 1);
    EXPECT_EQ(hi, 7);
    EXPECT_EQ(hi_at.x, 2);

    uchar none[12] = {};
    GxMat empty_mask = gxMat(3, 4, GX_8UC1, none);
    // Preset to 5 so that the zeros below prove the outputs are written even when the mask selects
    // nothing. The positions then become -1.
    lo = hi = 5;
    gxMinMaxLoc(&m, &lo, &hi, &lo_at, &hi_at, &empty_mask);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    EXPECT_EQ(lo_at.x, -1);
    EXPECT_EQ(lo_at.y, -1);
    EXPECT_EQ(hi_at.x, -1);
    EXPECT_EQ(hi_at.y, -1);

    PxlImage* img = gxCreateImage(GxSize(3, 3), PXL_DEPTH_8U, 2);
    gxSet(img, GxScalar(10, 20));
    gxSet2D(img, 2, 1, GxScalar(0, 200));
    EXPECT_EQ(errorCode([&] { gxMinMaxLoc(img, &lo, &hi); }), GX_ERR_BAD_CHANNELS);
    gxSetImageCOI(img, 2);
    gxSetImageROI(img, GxRect(1, 1, 2, 2));
    gxMinMaxLoc(img, &lo, &hi, &lo_at, &hi_at);
    // The 0 in channel 1 is not considered, because only channel 2 is searched; its minimum is 20,
    // first met at the ROI's corner.
    EXPECT_EQ(lo, 20);
    EXPECT_EQ(lo_at.x, 0);
    EXPECT_EQ(lo_at.y, 0);
    EXPECT_EQ(hi, 200);
    EXPECT_EQ(hi_at.x, 0); // (row 2, column 1) of the image is (1, 0) of the ROI
    EXPECT_EQ(hi_at.y, 1);
    gxReleaseImage(&img);
}

} // namespace
