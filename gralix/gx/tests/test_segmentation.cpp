// Pyramid segmentation: exact regions of noisy step images, merging by the colour
// threshold, and argument errors.
#include <gtest/gtest.h>

#include <vector>

#include "gx/gx.h"
#include "gycore/array.h"
#include "gycore/rng.h"

namespace {

// A grey image with value left of column split and right otherwise, plus noise in [-n, n].
PxlImage* stepImage(int w, int h, int split, int left, int right, int n, uint64 seed) {
    // The caller owns the returned image and has to release it.
    PxlImage* img = gxCreateImage(GxSize(w, h), PXL_DEPTH_8U, 1);
    gx::RNG rng(seed);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The remainder runs from 0 to 2n, so subtracting n centres it: for n = 15 the values
            // 0..30 become -15..15. For n = 0 the remainder is always 0 and the image is exact.
            int noise = (int)(rng.next() % (2 * n + 1)) - n;
            // Rows are widthStep bytes apart, which may be more than w because of row padding.
            img->imageData[y * img->widthStep + x] =
                (char)(uchar)((x < split ? left : right) + noise);
        }
    return img;
}

// Holds one result and owns its output image. A copy would release the same image a second time,
// so the helper fills it through a pointer.
struct Segmented {
    std::vector<GxConnectedComp> comps;
    PxlImage* out = nullptr;
    ~Segmented() { gxReleaseImage(&out); }
};

// Runs the segmentation on a clone of the input, which gives the output the matching size and
// type. The component sequence lives in the storage, so its elements are copied into comps before
// the storage is released.
void segment(PxlImage* img, int level, double t1, double t2, Segmented* s) {
    GxMemStorage* storage = gxCreateMemStorage(0);
    s->out = gxCloneImage(img);
    GxSeq* comp = nullptr;
    gxPyrSegmentation(img, s->out, storage, &comp, level, t1, t2);
    for (int i = 0; i < comp->total; i++)
        s->comps.push_back(*(GxConnectedComp*)gxGetSeqElem(comp, i));
    gxReleaseMemStorage(&storage);
}

TEST(PyrSegmentation, SplitsANoisyStepAtItsExactColumn) {
    // 13 and 21 are odd, so the edge cuts through blocks of every pyramid level. 32 falls on a
    // boundary of the 16-pixel blocks of level 4.
    for (int split : {13, 21, 32}) {
        PxlImage* img = stepImage(64, 32, split, 40, 160, 15, 7 + split);
        Segmented s;
        // With noise up to 15 the sides span 25..55 and 145..175. Pixels of one side differ by at
        // most 30, under the threshold of 50, and the two sides by at least 90, over it.
        segment(img, 4, 50, 50, &s);
        // Fatal on failure, because the checks below index both components.
        ASSERT_EQ(s.comps.size(), 2u) << split;
        EXPECT_EQ(s.comps[0].area, split * 32.0);
        EXPECT_EQ(s.comps[0].rect.x, 0);
        EXPECT_EQ(s.comps[0].rect.width, split);
        EXPECT_EQ(s.comps[1].rect.x, split);
        EXPECT_EQ(s.comps[1].rect.width, 64 - split);
        // The noise averages out over at least 13 * 32 = 416 pixels, so the mean stays well within
        // 2 of the noiseless value.
        EXPECT_NEAR(s.comps[0].value.val[0], 40, 2);
        EXPECT_NEAR(s.comps[1].value.val[0], 160, 2);
        // Every output pixel holds its region's mean.
        uchar l = (uchar)s.out->imageData[5 * s.out->widthStep + 0];
        uchar r = (uchar)s.out->imageData[5 * s.out->widthStep + 63];
        EXPECT_EQ(l, gx::saturate_cast<uchar>(s.comps[0].value.val[0]));
        EXPECT_EQ(r, gx::saturate_cast<uchar>(s.comps[1].value.val[0]));
        gxReleaseImage(&img);
    }
}

TEST(PyrSegmentation, MergesRegionsCloserThanTheColourThreshold) {
    // No noise, so the sides are exactly 60 and 90, a difference of 30 that lies between the two
    // values of t1 tried below.
    PxlImage* img = stepImage(32, 32, 16, 60, 90, 0, 1);
    Segmented apart, merged;
    segment(img, 3, 20, 20, &apart);
    segment(img, 3, 40, 20, &merged);
    EXPECT_EQ(apart.comps.size(), 2u);
    ASSERT_EQ(merged.comps.size(), 1u);
    EXPECT_EQ(merged.comps[0].area, 1024.0);
    // Both halves have 512 pixels, so the merged mean is (60 + 90) / 2.
    EXPECT_DOUBLE_EQ(merged.comps[0].value.val[0], 75.0);
    gxReleaseImage(&img);
}

TEST(PyrSegmentation, RefusesBadArguments) {
    PxlImage* img = gxCreateImage(GxSize(48, 32), PXL_DEPTH_8U, 1);
    PxlImage* out = gxCloneImage(img);
    PxlImage* c2 = gxCreateImage(GxSize(48, 32), PXL_DEPTH_8U, 2);
    PxlImage* f = gxCreateImage(GxSize(48, 32), PXL_DEPTH_32F, 1);
    GxMemStorage* storage = gxCreateMemStorage(0);
    GxSeq* comp = nullptr;
    // A constant image makes the one accepted call below yield exactly one component.
    gxSetZero(img);
    EXPECT_THROW(gxPyrSegmentation(img, out, storage, &comp, 5, 50, 50), gx::Exception); // 48 % 32
    EXPECT_THROW(gxPyrSegmentation(img, out, storage, &comp, 0, 50, 50), gx::Exception);
    EXPECT_THROW(gxPyrSegmentation(c2, c2, storage, &comp, 2, 50, 50), gx::Exception);
    EXPECT_THROW(gxPyrSegmentation(f, f, storage, &comp, 2, 50, 50), gx::Exception);
    EXPECT_THROW(gxPyrSegmentation(img, c2, storage, &comp, 2, 50, 50), gx::Exception);
    EXPECT_THROW(gxPyrSegmentation(img, out, nullptr, &comp, 2, 50, 50), gx::Exception);
    // Level 4 is accepted because 48 and 32 are both multiples of 16.
    EXPECT_NO_THROW(gxPyrSegmentation(img, out, storage, &comp, 4, 50, 50));
    EXPECT_EQ(comp->total, 1);
    gxReleaseMemStorage(&storage);
    gxReleaseImage(&img);
    gxReleaseImage(&out);
    gxReleaseImage(&c2);
    gxReleaseImage(&f);
}

} // namespace

namespace {

// An 8UC3 image of colour a left of column split and b from it on.
gx::Mat twoColours(int w, int h, int split, gx::Scalar a, gx::Scalar b) {
    gx::Mat img(h, w, GX_8UC3, a);
    // The submatrix shares its pixels with img, so filling it paints the right part of img.
    gx::Mat right = img(gx::Rect(split, 0, w - split, h));
    right.setTo(b);
    return img;
}

TEST(Watershed, DrawsTheLineWhereTheColourChanges) {
    // Only the first channel differs, by 190, so the edge must be found from a single channel.
    gx::Mat img = twoColours(20, 10, 12, gx::Scalar(10, 20, 30), gx::Scalar(200, 20, 30));
    gx::Mat markers(10, 20, GX_32SC1, gx::Scalar(0));
    // Element access takes the row first: the seeds are in row 5, at columns 2 and 17.
    markers.at<int>(5, 2) = 1;
    markers.at<int>(5, 17) = 2;
    gx::watershed(img, markers);
    // Each row: label 1 up to the colour edge, one line pixel on either side of it, label 2.
    for (int y = 0; y < 10; y++) {
        int line = -1;
        for (int x = 0; x < 20; x++)
            if (markers.at<int>(y, x) == -1) {
                ASSERT_EQ(line, -1) << "two line pixels in row " << y;
                line = x;
            }
        // Column 11 is the last of the first colour and 12 the first of the second. A row without
        // any line pixel fails here too, since line is still -1.
        ASSERT_TRUE(line == 11 || line == 12) << y;
        for (int x = 0; x < 20; x++) {
            if (x == line) continue;
            ASSERT_EQ(markers.at<int>(y, x), x < line ? 1 : 2) << x << " " << y;
        }
    }
}

TEST(Watershed, KeepsBarriersAndLeavesUnreachedPixels) {
    gx::Mat img(8, 8, GX_8UC3, gx::Scalar(50, 50, 50));
    gx::Mat markers(8, 8, GX_32SC1, gx::Scalar(0));
    // A full-height column of -1 at x = 4. The image is uniform, so only this wall can stop label
    // 3, and the pixels behind it have to stay 0.
    gx::Mat wall = markers(gx::Rect(4, 0, 1, 8));
    wall.setTo(gx::Scalar(-1));
    markers.at<int>(0, 0) = 3;
    gx::watershed(img, markers);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            ASSERT_EQ(markers.at<int>(y, x), x < 4 ? 3 : x == 4 ? -1 : 0) << x << " " << y;
}

TEST(Watershed, RefusesBadArguments) {
    // Each bad argument has one defect: a one-channel image, markers with half the rows, and
    // markers of float type.
    gx::Mat grey(8, 8, GX_8UC1, gx::Scalar(0)), img(8, 8, GX_8UC3, gx::Scalar(0));
    gx::Mat m(8, 8, GX_32SC1, gx::Scalar(0)), small(4, 8, GX_32SC1, gx::Scalar(0)),
        wrong(8, 8, GX_32FC1, gx::Scalar(0));
    EXPECT_THROW(gx::watershed(grey, m), gx::Exception);
    EXPECT_THROW(gx::watershed(img, small), gx::Exception);
    EXPECT_THROW(gx::watershed(img, wrong), gx::Exception);
}

} // namespace
