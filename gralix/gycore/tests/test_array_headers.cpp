/*
 * Checks array headers: how they describe memory, who owns that memory, and how views of it are
 * derived. Step sizes, flags, reference counts and data pointers are compared with values computed
 * from the element size and shape. Further tests cover cloning, image ROI and channel of interest,
 * sub-matrix and reshape views, and conversion between matrix, image and n-dimensional headers.
 * What owns its data is released by its own release call, while headers over caller buffers leave
 * the data alone.
 */
#include <gtest/gtest.h>

#include "test_array_helpers.hpp"

#include "gycore/array.h"
#include "gycore/persistence.h"

namespace {

TEST(ArrayHeaders, InPlaceMatHeaderLayout) {
    float buf[6] = {};
    GxMat m = gxMat(2, 3, GX_32FC1, buf);
    EXPECT_EQ((unsigned)m.type, 0x42424000u | GX_32FC1);
    // Without an explicit step, rows are packed: 3 floats of 4 bytes. The reference count is null
    // because the caller owns buf.
    EXPECT_EQ(m.step, 12);
    EXPECT_EQ(m.refcount, nullptr);
    EXPECT_EQ(m.data.fl, buf);

    GxMat padded;
    gxInitMatHeader(&padded, 2, 3, GX_8UC3, buf, 16);
    // A row of 3 three-byte pixels takes 9 bytes, so a step of 16 leaves gaps and the matrix is
    // not continuous.
    EXPECT_EQ(padded.type & GX_MAT_CONT_FLAG, 0);
    EXPECT_EQ(padded.step, 16);
    // A step of 8 is shorter than the 9-byte row, so rows would overlap.
    EXPECT_EQ(errorCode([&] { gxInitMatHeader(&padded, 2, 3, GX_8UC3, buf, 8); }), GX_ERR_BAD_STEP);
    EXPECT_EQ(errorCode([&] { gxInitMatHeader(&padded, -1, 3, GX_8UC1, buf); }), GX_ERR_BAD_SIZE);
}

TEST(ArrayHeaders, CreateAndReleaseClearPointers) {
    GxMat* m = gxCreateMat(3, 4, GX_16SC2);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(GX_IS_MAT(m));
    EXPECT_TRUE(GX_IS_MAT_CONT(m->type));
    // Matrix rows are not padded here: 4 columns * 2 channels * 2 bytes = 16.
    EXPECT_EQ(m->step, 16);
    ASSERT_NE(m->refcount, nullptr);
    EXPECT_EQ(*m->refcount, 1);
    gxReleaseMat(&m);
    EXPECT_EQ(m, nullptr);
    gxReleaseMat(&m); // releasing null is harmless

    PxlImage* img = gxCreateImage(GxSize(5, 3), PXL_DEPTH_8U, 3);
    EXPECT_EQ(img->widthStep, 16); // 15 bytes padded to 4
    EXPECT_EQ(img->imageSize, 48);
    gxReleaseImage(&img);
    EXPECT_EQ(img, nullptr);

    int sizes[] = {2, 3, 4};
    GxMatND* nd = gxCreateMatND(3, sizes, GX_64FC1);
    // Steps grow from the last dimension outwards: 8 bytes per double, then 4 * 8 = 32, then 3 *
    // 32 = 96.
    EXPECT_EQ(nd->dim[0].step, 96);
    EXPECT_EQ(nd->dim[2].step, 8);
    void* any = nd;
    // gxRelease receives an untyped pointer and must find out from the object itself what to free.
    gxRelease(&any);
    EXPECT_EQ(any, nullptr);
}

// Stand-alone object that none of the array types describes; the magic value lets the type
// callback below recognise it.
struct Widget {
    int magic = 0x5157;
};
// Counts runs of the release callback. It is global because a lambda without captures cannot reach
// a local of the test.
int widgetsReleased = 0;

TEST(ArrayHeaders, ReleaseOfOtherObjectsGoesThroughTheirType) {
    // Constructing the GxType is enough for gxRelease to find it, since the object is not passed
    // on. The callbacks test for an instance, release, read and write; the last two are stubs
    // because this test does no storage.
    GxType type(
        "test-widget", [](const void* p) { return ((const Widget*)p)->magic == 0x5157 ? 1 : 0; },
        [](void** p) {
            // The cast is needed: deleting through a void pointer is undefined and would not run
            // the destructor.
            delete (Widget*)*p;
            *p = nullptr;
            widgetsReleased++;
        },
        [](GxFileStorage*, GxFileNode*) -> void* { return nullptr; },
        [](GxFileStorage*, const char*, const void*, GxAttrList) {});
    void* w = new Widget;
    gxRelease(&w);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(widgetsReleased, 1);
    long long unknown[32] = {}; // large enough for any type's instance check
    void* p = unknown;
    // A zeroed block matches no type's instance check, so the release is refused.
    EXPECT_EQ(errorCode([&] { gxRelease(&p); }), GX_ERR_BAD_ARG);
}

TEST(ArrayHeaders, EmptyMatrix) {
    GxMat* m = gxCreateMat(1, 0, GX_8UC1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cols, 0);
    EXPECT_EQ(gxGetSize(m).width, 0);
    gxSetZero(m); // nothing to do, no fault
    GxMat hdr;
    // For something that is already a GxMat, the input pointer itself comes back and hdr is not
    // the result.
    EXPECT_EQ(gxGetMat(m, &hdr), m);
    gxReleaseMat(&m);
}

TEST(ArrayHeaders, CloneKeepsValuesRoiAndCoi) {
    PxlImage* img = gxCreateImage(GxSize(4, 3), PXL_DEPTH_16S, 2);
    // Each value encodes its position, so a misplaced element shows: row 2, column 3 holds 23 and
    // -3.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) gxSet2D(img, y, x, GxScalar(y * 10 + x, -x));
    gxSetImageROI(img, GxRect(1, 1, 2, 2));
    gxSetImageCOI(img, 2);
    PxlImage* copy = gxCloneImage(img);
    EXPECT_NE(copy->imageData, img->imageData);
    EXPECT_EQ(gxGetImageCOI(copy), 2);
    GxRect r = gxGetImageROI(copy);
    EXPECT_EQ(r.x, 1);
    EXPECT_EQ(r.width, 2);
    gxResetImageROI(copy);
    // This element lies outside the ROI, which covers rows and columns 1 to 2, so the clone must
    // have copied the whole image and not just the ROI.
    EXPECT_EQ(gxGet2D(copy, 2, 3).val[0], 23);
    EXPECT_EQ(gxGet2D(copy, 2, 3).val[1], -3);
    gxReleaseImage(&copy);
    gxReleaseImage(&img);

    GxMat* m = gxCreateMat(2, 2, GX_32FC1);
    gxSetReal2D(m, 1, 0, 2.5);
    GxMat* mc = gxCloneMat(m);
    EXPECT_EQ(gxGetReal2D(mc, 1, 0), 2.5);
    EXPECT_NE(mc->data.ptr, m->data.ptr);
    gxReleaseMat(&mc);
    gxReleaseMat(&m);
}

TEST(ArrayHeaders, RoiIsClippedAndNegativeSizeRefused) {
    PxlImage* img = gxCreateImage(GxSize(10, 8), PXL_DEPTH_8U, 1);
    // Rectangles are cut to the 10x8 image. (-3, -2, 6, 5) ends at x = 3, y = 3, so it becomes (0,
    // 0, 3, 3). One starting at x = 12 lies wholly outside and becomes an empty ROI at x = 10,
    // without an error.
    struct Case {
        GxRect in, out;
    } cases[] = {
        {GxRect(2, 3, 4, 2), GxRect(2, 3, 4, 2)},   {GxRect(-3, -2, 6, 5), GxRect(0, 0, 3, 3)},
        {GxRect(7, 6, 10, 10), GxRect(7, 6, 3, 2)}, {GxRect(0, 0, 10, 8), GxRect(0, 0, 10, 8)},
        {GxRect(12, 1, 3, 3), GxRect(10, 1, 0, 3)},
    };
    for (const Case& c : cases) {
        gxSetImageROI(img, c.in);
        GxRect r = gxGetImageROI(img);
        EXPECT_EQ(r.x, c.out.x);
        EXPECT_EQ(r.y, c.out.y);
        EXPECT_EQ(r.width, c.out.width);
        EXPECT_EQ(r.height, c.out.height);
        // gxGetSize reports the ROI and not the full image, so both must agree.
        GxSize s = gxGetSize(img);
        EXPECT_EQ(s.width, c.out.width);
        EXPECT_EQ(s.height, c.out.height);
    }
    gxSetImageROI(img, GxRect(1, 1, 3, 3));
    EXPECT_EQ(errorCode([&] { gxSetImageROI(img, GxRect(0, 0, -1, 4)); }), GX_ERR_BAD_SIZE);
    EXPECT_EQ(gxGetImageROI(img).width, 3); // unchanged after the refusal
    EXPECT_EQ(errorCode([&] { gxSetImageCOI(img, 2); }), GX_ERR_OUT_OF_RANGE);
    gxResetImageROI(img);
    EXPECT_EQ(img->roi, nullptr);
    gxReleaseImage(&img);
}

TEST(ArrayHeaders, GetMatOfImageGivesRoiAndCoi) {
    PxlImage* img = gxCreateImage(GxSize(7, 5), PXL_DEPTH_32F, 3);
    gxSetImageROI(img, GxRect(2, 1, 3, 2));
    GxMat hdr;
    // Starts at -1 so that the 0 expected below, meaning no channel selected, proves the call
    // wrote it.
    int coi = -1;
    GxMat* m = gxGetMat(img, &hdr, &coi);
    EXPECT_EQ(m, &hdr);
    EXPECT_EQ(coi, 0);
    EXPECT_EQ(m->rows, 2);
    EXPECT_EQ(m->cols, 3);
    EXPECT_EQ(m->step, img->widthStep);
    EXPECT_EQ(GX_MAT_TYPE(m->type), GX_32FC3);
    // The data starts at the ROI corner: one row down and two pixels of 12 bytes across. The step
    // stays that of the full image, because the ROI rows are still that far apart.
    EXPECT_EQ(m->data.ptr, (uchar*)img->imageData + img->widthStep + 2 * 12);
    EXPECT_EQ(m->refcount, nullptr);

    gxSetImageCOI(img, 3);
    gxGetMat(img, &hdr, &coi);
    EXPECT_EQ(coi, 3);
    // A caller that passes no coi pointer could not learn of the selected channel, so the call
    // fails.
    EXPECT_EQ(errorCode([&] { gxGetMat(img, &hdr); }), GX_ERR_COI_UNSUPPORTED);
    gxReleaseImage(&img);
}

TEST(ArrayHeaders, ImageHeaderOverCallerDataWithOddStep) {
    unsigned char buf[3 * 11] = {};
    PxlImage* img = gxCreateImageHeader(GxSize(3, 3), PXL_DEPTH_8U, 2);
    gxSetData(img, buf, 11);
    EXPECT_EQ(img->widthStep, 11);
    gxSet2D(img, 2, 1, GxScalar(7, 9));
    // Row 2 starts at 2 * 11, and column 1 adds one two-byte pixel.
    EXPECT_EQ(buf[2 * 11 + 2], 7);
    EXPECT_EQ(buf[2 * 11 + 3], 9);
    // Three two-byte pixels need 6 bytes per row, so a step of 5 is refused.
    EXPECT_EQ(errorCode([&] { gxSetData(img, buf, 5); }), GX_ERR_BAD_STEP);
    gxReleaseImageHeader(&img);
    EXPECT_EQ(img, nullptr);

    // A matrix header over caller data is never freed by its release.
    GxMat* m = gxCreateMatHeader(2, 2, GX_8UC1);
    gxSetData(m, buf, 11);
    EXPECT_FALSE(GX_IS_MAT_CONT(m->type));
    gxReleaseMat(&m);
    EXPECT_EQ(buf[2 * 11 + 2], 7);
}

TEST(ArrayHeaders, ViewsShareData) {
    GxMat* m = gxCreateMat(4, 5, GX_32SC1);
    // Each element equals its linear index, which makes the expected view values below easy to
    // derive as row * 5 + column.
    for (int i = 0; i < 20; i++) gxSetReal1D(m, i, i);
    GxMat sub;
    gxGetSubRect(m, &sub, GxRect(1, 2, 3, 2));
    // The rectangle starts at column 1, row 2: 2 * 5 + 1 = 11. Its last element is row 3, column
    // 3, which is 18.
    EXPECT_EQ(gxGetReal2D(&sub, 0, 0), 11);
    EXPECT_EQ(gxGetReal2D(&sub, 1, 2), 18);
    EXPECT_FALSE(GX_IS_MAT_CONT(sub.type));
    gxSetReal2D(&sub, 1, 1, -1);
    EXPECT_EQ(gxGetReal2D(m, 3, 2), -1);
    // Columns 3 to 5 pass the right edge. Unlike an image ROI, a sub-rectangle is refused and not
    // clipped.
    EXPECT_EQ(errorCode([&] { gxGetSubRect(m, &sub, GxRect(3, 0, 3, 1)); }), GX_ERR_BAD_SIZE);

    GxMat rows;
    gxGetRows(m, &rows, 0, 4, 2);
    EXPECT_EQ(rows.rows, 2);
    // Taking every second row doubles the 20-byte step; row 1 of the view is row 2 of the matrix.
    EXPECT_EQ(rows.step, 40);
    EXPECT_EQ(gxGetReal2D(&rows, 1, 4), 14);
    GxMat col;
    gxGetCol(m, &col, 3);
    EXPECT_EQ(col.cols, 1);
    EXPECT_EQ(gxGetReal1D(&col, 2), 13);
    GxMat row;
    gxGetRow(m, &row, 1);
    // A single row has no gap to cross, so it counts as continuous.
    EXPECT_TRUE(GX_IS_MAT_CONT(row.type));
    EXPECT_EQ(errorCode([&] { gxGetRows(m, &rows, 3, 5); }), GX_ERR_OUT_OF_RANGE);

    GxMat r;
    gxReshape(m, &r, 1, 2);
    EXPECT_EQ(r.rows, 2);
    EXPECT_EQ(r.cols, 10);
    gxReshape(m, &r, 5);
    // Five channels turn each row of five integers into one element, and the row count stays 4.
    EXPECT_EQ(r.cols, 1);
    EXPECT_EQ(GX_MAT_CN(r.type), 5);
    // Five numbers per row cannot be grouped into threes.
    EXPECT_EQ(errorCode([&] { gxReshape(m, &r, 3); }), GX_ERR_BAD_ARG);
    // Changing the row count needs continuous data, and sub has gaps between its rows.
    EXPECT_EQ(errorCode([&] { gxReshape(&sub, &r, 1, 3); }), GX_ERR_BAD_STEP);
    gxReleaseMat(&m);
}

TEST(ArrayHeaders, CallerShrunkHeaderKeepsItsRowStep) {
    // Callers lower cols in place; the stale continuity flag must not join the rows.
    GxMat* m = gxCreateMat(3, 5, GX_32SC1);
    for (int i = 0; i < 15; i++) gxSetReal1D(m, i, i);
    m->cols = 3;
    GxMat* dst = gxCreateMat(3, 3, GX_32SC1);
    gxCopy(m, dst);
    // Row 1 starts at linear position 5. Treating the nine elements as one run would give 3 here.
    EXPECT_EQ(gxGetReal2D(dst, 1, 0), 5);
    EXPECT_EQ(gxGetReal2D(dst, 2, 2), 12);
    EXPECT_EQ(gxGetReal1D(m, 3), 5); // linear index follows the row step
    m->cols = 5;
    gxReleaseMat(&dst);
    gxReleaseMat(&m);
}

TEST(ArrayHeaders, ShapeQueries) {
    PxlImage* img = gxCreateImage(GxSize(6, 4), PXL_DEPTH_16U, 2);
    EXPECT_EQ(gxGetElemType(img), GX_16UC2);
    int sizes[GX_MAX_DIM];
    EXPECT_EQ(gxGetDims(img, sizes), 2);
    // Dimensions are listed rows first, so height comes before width.
    EXPECT_EQ(sizes[0], 4);
    EXPECT_EQ(sizes[1], 6);
    gxSetImageROI(img, GxRect(1, 1, 2, 2));
    uchar* data;
    int step;
    GxSize size;
    gxGetRawData(img, &data, &step, &size);
    // One row down plus one pixel of two 16-bit channels, 4 bytes.
    EXPECT_EQ(data, (uchar*)img->imageData + img->widthStep + 4);
    EXPECT_EQ(step, img->widthStep);
    EXPECT_EQ(size.width, 2);
    gxReleaseImage(&img);

    int nd_sizes[] = {2, 3, 4};
    GxMatND* nd = gxCreateMatND(3, nd_sizes, GX_8SC1);
    EXPECT_EQ(gxGetDims(nd, sizes), 3);
    EXPECT_EQ(gxGetDimSize(nd, 2), 4);
    EXPECT_EQ(errorCode([&] { gxGetDimSize(nd, 3); }), GX_ERR_OUT_OF_RANGE);
    GxMat hdr;
    // The last argument permits more than two dimensions: the first stays as rows and the others
    // fold into 3 * 4 = 12 columns. Without it the call below is refused.
    GxMat* flat = gxGetMat(nd, &hdr, nullptr, 1);
    EXPECT_EQ(flat->rows, 2);
    EXPECT_EQ(flat->cols, 12);
    EXPECT_EQ(errorCode([&] { gxGetMat(nd, &hdr); }), GX_ERR_BAD_ARG);
    gxReleaseMatND(&nd);

    GxMat* m = gxCreateMat(2, 3, GX_64FC1);
    PxlImage ihdr;
    // The image header borrows the matrix data, so only the matrix is released.
    PxlImage* view = gxGetImage(m, &ihdr);
    EXPECT_EQ(view->depth, PXL_DEPTH_64F);
    EXPECT_EQ(view->widthStep, 24);
    EXPECT_EQ(view->imageData, (char*)m->data.ptr);
    gxReleaseMat(&m);
}

} // namespace
