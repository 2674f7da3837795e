/*
 * Exercises the matrix classes through the memory they manage: who owns a buffer, how many headers
 * share it and when a call writes in place or allocates. Many tests take a view or a second
 * header, write through one and read through the other, and watch the reference count or the data
 * pointer. Others check conversion with scaling, rounding and masks, and the passage between class
 * headers and the plain structures, images and sequences. Headers made over foreign memory carry
 * no counter, so that memory has to outlive them.
 */
#include <gtest/gtest.h>

#include <climits>

#include "test_array_helpers.hpp"

#include "gycore/datastruct.h"
#include "gycore/matnd.hpp"

namespace {

TEST(Mat, OwnedDataIsCountedAndSharedByCopies) {
    gx::Mat a(3, 4, GX_32FC1);
    EXPECT_EQ((unsigned)a.flags, 0x42FF4000u | GX_32FC1);
    ASSERT_NE(a.refcount, nullptr);
    EXPECT_EQ(*a.refcount, 1);
    // A row is 4 floats of 4 bytes, 16 in all, and three rows give the 48 bytes checked next.
    EXPECT_EQ(a.step, 16u);
    EXPECT_EQ(a.dataend - a.datastart, 48);
    {
        gx::Mat b = a;
        gx::Mat c(b);
        // a, b and c each hold one reference. Releasing b brings the count to 2, and the end of
        // the scope destroys c and brings it to 1.
        EXPECT_EQ(*a.refcount, 3);
        EXPECT_EQ(c.data, a.data);
        c.at<float>(2, 3) = 5;
        EXPECT_EQ(a.at<float>(2, 3), 5);
        b.release();
        EXPECT_EQ(b.data, nullptr);
        EXPECT_EQ(b.rows, 0);
        EXPECT_EQ(*a.refcount, 2);
    }
    EXPECT_EQ(*a.refcount, 1);
    // Moving hands the reference over instead of adding one, so the count stays at 1 and the
    // source is left empty.
    gx::Mat moved(std::move(a));
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(*moved.refcount, 1);
}

TEST(Mat, OversizedCreateIsRefused) {
    // The size is 2^30 * 2^30 * 512 = 2^69 bytes, which would wrap to 0 in a 64-bit size_t, so the
    // overflow must be noticed before allocating. The 2^90 bytes below wrap to 0 as well.
    EXPECT_EQ(errorCode([] { gx::Mat m(1 << 30, 1 << 30, GX_64FC(64)); }), GX_ERR_NO_MEMORY);
    int sizes[] = {1 << 30, 1 << 30, 1 << 30};
    EXPECT_EQ(errorCode([&] { gx::MatND m(3, sizes, GX_8UC1); }), GX_ERR_NO_MEMORY);
}

TEST(Mat, HeaderOverCallerDataNeverFrees) {
    double buf[6] = {1, 2, 3, 4, 5, 6};
    {
        gx::Mat m(2, 3, GX_64FC1, buf);
        EXPECT_EQ((unsigned)m.flags, 0x42FF4000u | GX_64FC1);
        // A null counter marks memory the matrix does not own; copies inherit it, and release only
        // detaches the header.
        EXPECT_EQ(m.refcount, nullptr);
        gx::Mat copy = m;
        EXPECT_EQ(copy.refcount, nullptr);
        copy.at<double>(1, 0) = 40;
        copy.release();
    }
    EXPECT_EQ(buf[3], 40); // still valid memory (ASan would flag a free)

    // A step of 24 bytes is three doubles for rows of two, so (1, 1) is buf[3 + 1] = 5 and the
    // unused third double breaks continuity.
    gx::Mat padded(2, 2, GX_64FC1, buf, 24);
    EXPECT_FALSE(padded.isContinuous());
    EXPECT_EQ(padded.at<double>(1, 1), 5);
}

TEST(Mat, RoiViewsWriteThrough) {
    gx::Mat m = gx::Mat::zeros(4, 5, GX_8UC1);
    // Rect takes x, y, width, height: the view covers columns 1 to 3 of rows 2 and 3, so its (1,
    // 2) is (3, 3) in m.
    gx::Mat roi = m(gx::Rect(1, 2, 3, 2));
    EXPECT_FALSE(roi.isContinuous());
    EXPECT_EQ(*m.refcount, 2);
    roi.setTo(gx::Scalar(7));
    roi.at<uchar>(1, 2) = 9;
    EXPECT_EQ(m.at<uchar>(2, 1), 7);
    EXPECT_EQ(m.at<uchar>(3, 3), 9);
    // One neighbour above the view and one to its right show that the fill stayed inside.
    EXPECT_EQ(m.at<uchar>(1, 1), 0);
    EXPECT_EQ(m.at<uchar>(2, 4), 0);

    gx::Mat r = m.row(3);
    EXPECT_TRUE(r.isContinuous());
    EXPECT_EQ(r.ptr<uchar>()[3], 9);
    gx::Mat c = m.colRange(4, 5);
    // Assigning a Scalar fills the viewed elements; it does not detach the header from m.
    c = gx::Scalar(1);
    EXPECT_EQ(m.at<uchar>(0, 4), 1);
    gx::Mat rr = m(gx::Range(1, 3), gx::Range::all());
    EXPECT_EQ(rr.rows, 2);
    EXPECT_EQ(rr.cols, 5);
    gx::Size whole;
    gx::Point ofs;
    // The view still knows its parent: Size is width by height, so the 4-row, 5-column matrix
    // reports (5, 4).
    roi.locateROI(whole, ofs);
    EXPECT_EQ(whole, gx::Size(5, 4));
    EXPECT_EQ(ofs, gx::Point(1, 2));
    // Columns 3 to 5 are asked for, but the last one is 4.
    EXPECT_EQ(errorCode([&] { m(gx::Rect(3, 0, 3, 1)); }), GX_ERR_ASSERT);
}

TEST(Mat, CreateKeepsMatchingBuffer) {
    gx::Mat m(3, 3, GX_32FC1);
    gx::Mat view = m.rowRange(0, 2);
    uchar* before = view.data;
    view.create(2, 3, GX_32FC1); // same size and type: the view keeps writing into m
    EXPECT_EQ(view.data, before);
    // A new element type cannot use the old buffer, so view allocates its own and drops its
    // reference, leaving m with a count of 1.
    view.create(2, 3, GX_64FC1);
    EXPECT_NE(view.data, before);
    EXPECT_EQ(*m.refcount, 1);

    // dst already has the size and type convertTo will ask for, so the result lands in column 1 of
    // m: 1 * 3 + 0.5 = 3.5, with column 0 still 2.
    gx::Mat dst = m.col(1);
    m.setTo(gx::Scalar(2));
    gx::Mat src = gx::Mat::ones(3, 1, GX_32FC1);
    src.convertTo(dst, GX_32F, 3, 0.5);
    EXPECT_EQ(m.at<float>(2, 1), 3.5f);
    EXPECT_EQ(m.at<float>(2, 0), 2.f);
}

TEST(Mat, CloneCopyConvertSetReshape) {
    gx::Mat_<float> a(2, 3);
    for (int i = 0; i < 6; i++) a(i / 3, i % 3) = i - 2.5f;
    gx::Mat c = a.clone();
    EXPECT_NE(c.data, a.data);
    EXPECT_EQ(c.at<float>(1, 2), 2.5f);

    gx::Mat u;
    a.convertTo(u, GX_8U);
    EXPECT_EQ(u.type(), GX_8UC1);
    const uchar expected[6] = {0, 0, 0, 0, 2, 2}; // -2.5..2.5 rounded half to even, saturated
    for (int i = 0; i < 6; i++) EXPECT_EQ(u.at<uchar>(i / 3, i % 3), expected[i]) << i;

    gx::Mat inplace = u;
    inplace.convertTo(inplace, -1, 0.25); // same type in place: shares u's data
    // The element was 2; 2 * 0.25 = 0.5 rounds half to even, to 0.
    EXPECT_EQ(u.at<uchar>(1, 1), 0);
    gx::Mat wider = a;
    // The type changes, so wider moves to a new buffer while the old one, still held by a, is read
    // as the source.
    wider.convertTo(wider, GX_64F, 2);
    EXPECT_EQ(wider.type(), GX_64FC1);
    EXPECT_EQ(wider.at<double>(0, 0), -5);
    EXPECT_EQ(a(0, 0), -2.5f); // the source kept its data

    gx::Mat mask = gx::Mat::zeros(2, 3, GX_8UC1);
    mask.at<uchar>(0, 2) = 1;
    gx::Mat target(2, 3, GX_32FC1, gx::Scalar(-9));
    // target matches in size and type and keeps its buffer, so elements outside the mask stay at
    // -9.
    a.copyTo(target, mask);
    EXPECT_EQ(target.at<float>(0, 2), -0.5f);
    EXPECT_EQ(target.at<float>(0, 1), -9.f);
    gx::Mat fresh;
    a.copyTo(fresh, mask);
    EXPECT_EQ(fresh.at<float>(1, 1), 0.f); // newly created output starts at zero
    target.setTo(gx::Scalar(4), mask);
    EXPECT_EQ(target.at<float>(0, 2), 4.f);

    gx::Mat r = c.reshape(1, 1);
    EXPECT_EQ(r.rows, 1);
    EXPECT_EQ(r.cols, 6);
    EXPECT_EQ(r.data, c.data);
    // Two channels in 3 rows: 6 floats / (3 * 2) leaves one column.
    gx::Mat two = c.reshape(2, 3);
    EXPECT_EQ(two.channels(), 2);
    EXPECT_EQ(two.cols, 1);
    // Two columns out of three leave a gap after each row, so the elements cannot become a single
    // row without a copy.
    EXPECT_EQ(errorCode([&] { a(gx::Range::all(), gx::Range(0, 2)).reshape(1, 1); }),
              GX_ERR_BAD_STEP);
}

TEST(Mat, TransposeEyeOnesDiag) {
    gx::Mat_<int> m = (gx::Mat_<int>(2, 3) << 1, 2, 3, 4, 5, 6);
    gx::Mat_<int> t = m.t();
    EXPECT_EQ(t.rows, 3);
    EXPECT_EQ(t(2, 1), 6);
    EXPECT_EQ(t(0, 1), 4);
    gx::Mat e = gx::Mat::eye(3, 4, GX_64FC1);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(e.at<double>(y, x), x == y ? 1 : 0);
    // The fill value is a scalar with only its first channel set to 1, hence the 0 in the second
    // channel.
    gx::Mat o = gx::Mat::ones(2, 2, GX_8UC2);
    EXPECT_EQ(o.at<gx::Vec2b>(1, 1)[0], 1);
    EXPECT_EQ(o.at<gx::Vec2b>(1, 1)[1], 0);
    // Diagonal 1 starts one column to the right: m(0, 1) = 2 and m(1, 2) = 6, as a column of two.
    gx::Mat d = m.diag(1);
    EXPECT_EQ(d.rows, 2);
    EXPECT_EQ(d.at<int>(1, 0), 6);
    EXPECT_EQ(gx::Mat_<double>::eye(2, 2).reshape(1)(0, 3), 1.0);
}

TEST(Mat, TypedMatrixAndValueTypes) {
    gx::Mat_<gx::Vec2f> v(2, 2, gx::Vec2f(1, 2));
    EXPECT_EQ(v.type(), GX_32FC2);
    // Two elements of 8 bytes each make a row.
    EXPECT_EQ(v.step / 8, 2u);
    int count = 0;
    for (const gx::Vec2f& e : v) count += e == gx::Vec2f(1, 2);
    EXPECT_EQ(count, 4);
    gx::Mat_<uchar> b(gx::Mat_<double>(1, 2, 300.0)); // converts with saturation
    EXPECT_EQ(b(0, 1), 255);
    gx::Mat_<float> f(2, 2);
    f = gx::Scalar(1.5);
    EXPECT_EQ(f(1, 1), 1.5f);
    EXPECT_EQ((int)gx::DataType<gx::Vec3d>::type, GX_64FC3);
    EXPECT_EQ((int)gx::DataDepth<short>::value, GX_16S);

    GxScalar s = gx::Scalar(1, 2, 3, 4);
    EXPECT_EQ(s.val[3], 4);
    gx::Scalar back(GxScalar(5, 6));
    EXPECT_EQ(back[1], 6);
    GxRect r = gx::Rect(gx::Point(1, 2), gx::Size(3, 4));
    EXPECT_EQ(r.height, 4);
    // The overlap runs from x = 2 to 4 and from y = 1 to 4, so it is 2 wide and 3 high.
    EXPECT_EQ(gx::Rect(0, 0, 4, 4) & gx::Rect(2, 1, 5, 5), gx::Rect(2, 1, 2, 3));
    gx::TermCriteria tc(GxTermCriteria(3, 10, 0.5));
    EXPECT_EQ(tc.maxCount, 10);
    // The whole range is [INT_MIN, INT_MAX) and becomes the whole-sequence slice.
    EXPECT_EQ(gx::Range::all(), gx::Range(INT_MIN, INT_MAX));
    EXPECT_NE(gx::Range::all(), gx::Range(INT_MIN, INT_MAX - 1));
    GxSlice whole = gx::Range::all();
    EXPECT_EQ(whole.start_index, 0);
    EXPECT_EQ(whole.end_index, GX_WHOLE_SEQ_END_INDEX);
}

TEST(Mat, ConversionsBetweenPlainAndClassHeaders) {
    float buf[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    GxMat plain;
    // The step of 16 bytes skips one float after each row of three, so (1, 2) is buf[4 + 2] = 6.
    gxInitMatHeader(&plain, 2, 3, GX_32FC1, buf, 16);
    gx::Mat m(&plain);
    EXPECT_EQ(m.data, (uchar*)buf);
    EXPECT_EQ(m.step, 16u);
    EXPECT_EQ(m.refcount, nullptr);
    EXPECT_EQ(m.at<float>(1, 2), 6);
    // With true the elements are copied into a buffer of its own, packed without the gap: the copy
    // is continuous although the source is not.
    gx::Mat copy(&plain, true);
    EXPECT_NE(copy.data, (uchar*)buf);
    EXPECT_TRUE(copy.isContinuous());
    EXPECT_EQ(copy.at<float>(1, 0), 4);

    GxMat zero_step = gxMat(1, 4, GX_32FC1, buf);
    // A zero step in a plain header is replaced by the packed row size, 4 * 4 = 16 bytes.
    zero_step.step = 0;
    EXPECT_EQ(gx::Mat(&zero_step).step, 16u);

    gx::Mat owned(2, 2, GX_16SC1, gx::Scalar(3));
    GxMat back = owned;
    EXPECT_EQ(back.data.ptr, owned.data);
    // The plain header takes no reference, so owned has to stay alive while back or img is used.
    EXPECT_EQ(back.refcount, nullptr);
    EXPECT_EQ(gxGetReal2D(&back, 1, 1), 3);
    PxlImage img = owned;
    EXPECT_EQ(img.depth, PXL_DEPTH_16S);
    EXPECT_EQ(img.imageData, (char*)owned.data);

    PxlImage* image = gxCreateImage(GxSize(5, 4), PXL_DEPTH_8U, 3);
    gxSetZero(image);
    gxSetImageROI(image, GxRect(1, 1, 2, 2));
    gx::Mat view = gx::arrayToMat(image);
    EXPECT_EQ(view.size(), gx::Size(2, 2));
    EXPECT_EQ(view.type(), GX_8UC3);
    view.setTo(gx::Scalar(1, 2, 3));
    // The view starts at pixel (1, 1), which is widthStep + 3 bytes into the image; its third
    // channel is 2 bytes further.
    EXPECT_EQ(((uchar*)image->imageData)[image->widthStep + 5], 3);
    // A selected channel is refused by default, since a matrix header cannot express it. Passing 1
    // as the last argument below lets it through, and the view still has all three channels.
    gxSetImageCOI(image, 2);
    try {
        gx::arrayToMat(image);
        FAIL() << "COI accepted";
    } catch (const gx::Exception& e) {
        EXPECT_EQ(e.code, GX_ERR_COI_UNSUPPORTED);
        EXPECT_EQ(e.err, "COI is not supported by the function");
    }
    EXPECT_EQ(gx::arrayToMat(image, false, true, 1).channels(), 3);
    gxReleaseImage(&image);

    int sizes[] = {2, 2, 3};
    GxMatND* nd = gxCreateMatND(3, sizes, GX_32SC1);
    gxSetZero(nd);
    gx::MatND ndv = gx::arrayToMatND(nd);
    EXPECT_EQ(ndv.dims, 3);
    EXPECT_EQ(ndv.refcount, nullptr);
    ndv.at<int>(1, 1, 2) = 8;
    EXPECT_EQ(gxGetReal3D(nd, 1, 1, 2), 8);
    // The first dimension becomes the rows and the others are folded into columns: 2 * 3 = 6. With
    // the third argument false, the same array is refused.
    gx::Mat flat = gx::arrayToMat(nd);
    EXPECT_EQ(flat.rows, 2);
    EXPECT_EQ(flat.cols, 6);
    EXPECT_EQ(errorCode([&] { gx::arrayToMat(nd, false, false); }), GX_ERR_BAD_ARG);
    gxReleaseMatND(&nd);
    EXPECT_TRUE(gx::arrayToMat(nullptr).empty());
}

TEST(Mat, SequenceToMat) {
    GxMemStorage* storage = gxCreateMemStorage(GX_STORAGE_MIN_BLOCK_SIZE);
    GxSeq* seq = gxCreateSeq(GX_32SC2, sizeof(GxSeq), 8, storage);
    // The refusal has to be tested before the first push, as one element is enough to make the
    // conversion work.
    EXPECT_EQ(errorCode([&] { gx::arrayToMat(seq); }), GX_ERR_ASSERT); // empty
    int pt[2] = {0, 0};
    gxSeqPush(seq, pt);
    gx::Mat one = gx::arrayToMat(seq);
    EXPECT_EQ(one.data, (uchar*)seq->first->data); // one block: a header
    EXPECT_EQ(one.type(), GX_32SC2);
    for (int i = 1; i < 100; i++) {
        int p[2] = {i, -i};
        gxSeqPush(seq, p);
    }
    // Blocks form a ring, so a first block that is not its own successor proves there are at least
    // two; the copy checked below depends on that.
    ASSERT_NE(seq->first->next, seq->first);
    gx::Mat all = gx::arrayToMat(seq);
    EXPECT_EQ(all.rows, 100);
    EXPECT_EQ(all.cols, 1);
    ASSERT_NE(all.refcount, nullptr); // more blocks: a copy
    for (int i = 0; i < 100; i++) EXPECT_EQ(all.at<gx::Vec2i>(i, 0), gx::Vec2i(i, -i)) << i;

    GxSeq* generic = gxCreateSeq(0, sizeof(GxSeq), 8, storage); // no element type
    gxSeqPush(generic, pt);
    EXPECT_EQ(errorCode([&] { gx::arrayToMat(generic); }), GX_ERR_ASSERT);
    gxReleaseMemStorage(&storage);
}

TEST(MatND, CountingViewsAndOperations) {
    int sizes[] = {3, 4, 5};
    gx::MatND a(3, sizes, GX_16SC1, gx::Scalar(2));
    ASSERT_NE(a.refcount, nullptr);
    EXPECT_TRUE(a.isContinuous());
    // One step along the first dimension skips 4 * 5 shorts, 40 bytes.
    EXPECT_EQ(a.step[0], 40u);
    {
        gx::MatND b = a;
        EXPECT_EQ(*a.refcount, 2);
    }
    EXPECT_EQ(*a.refcount, 1);

    // Selects plane 1, all four rows, and columns 2 and 3; the elements checked after the fill lie
    // just inside, one column past, and one plane before.
    gx::Range ranges[] = {gx::Range(1, 2), gx::Range::all(), gx::Range(2, 4)};
    gx::MatND part = a(ranges);
    EXPECT_FALSE(part.isContinuous());
    part.setTo(gx::Scalar(-1));
    EXPECT_EQ(a.at<short>(1, 3, 3), -1);
    EXPECT_EQ(a.at<short>(1, 3, 4), 2);
    EXPECT_EQ(a.at<short>(0, 3, 3), 2);

    gx::MatND f;
    a.convertTo(f, GX_32F, 0.5, 0.25);
    EXPECT_EQ(f.type(), GX_32FC1);
    // This element was set to -1 through part: -1 * 0.5 + 0.25 = -0.25.
    EXPECT_EQ(f.at<float>(1, 0, 2), -0.25f);
    gx::MatND mask(3, sizes, GX_8UC1, gx::Scalar(0));
    mask.at<uchar>(2, 2, 2) = 1;
    gx::MatND target(3, sizes, GX_16SC1, gx::Scalar(5));
    uchar* keep = target.data;
    a.copyTo(target, mask);
    // The target already fits, so the masked copy must not reallocate, or the 5s outside the mask
    // would be lost.
    EXPECT_EQ(target.data, keep);
    EXPECT_EQ(target.at<short>(2, 2, 2), 2);
    EXPECT_EQ(target.at<short>(2, 2, 1), 5);

    GxMatND plain = a;
    EXPECT_EQ(gxGetReal3D(&plain, 1, 3, 3), -1);
    // The five shorts of the last dimension become the channels of one element, so that dimension
    // shrinks to 1.
    gx::MatND r = a.reshape(5);
    EXPECT_EQ(r.size[2], 1);
    EXPECT_EQ(r.channels(), 5);

    gx::Mat m(2, 3, GX_8UC1, gx::Scalar(4));
    gx::MatND over(m);
    EXPECT_EQ(over.dims, 2);
    // Wrapping a Mat shares its buffer and its counter, and converting back adds a third
    // reference.
    EXPECT_EQ(*m.refcount, 2);
    gx::Mat again = over;
    EXPECT_EQ(again.data, m.data);
    EXPECT_EQ(*m.refcount, 3);
}

} // namespace
