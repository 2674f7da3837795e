// Contour-finding test: contours of random blob images retrieved directly and as chain codes
// approximated afterwards must agree point for point; exact contours redrawn must give back
// the image and its outline map.
#include <cmath>

#include "gx/contours.h"
#include "gx/drawing.h"
#include "gx/threshold.h"
#include "gycore/arithm.h"
#include "gycore/array.h"
#include "visprobe.hpp"

namespace {

// Finds the contours of random blob images in two ways, directly and through chain codes, and
// demands identical results. In prepare_test_case the blob image and a separately computed outline
// map are made, run_func does both searches and redraws the contours, and validate_test_results
// compares images, contour counts and points. The four images are reused between these steps:
// img[0] holds the blobs, img[1] the expected outline, img[2] first the search input and then the
// drawn outline, and img[3] the filled redraw. The steps must therefore run in that order.
class GX_FindContourTest : public GxTest {
  public:
    GX_FindContourTest()
        : GxTest("contour-find", "gxFindContours, gxDrawContours, gxApproxChains", "") {
        case_count = 300;
    }
    ~GX_FindContourTest() override { release(); }

    void clear() override {
        GxTest::clear();
        release();
    }

    int write_default_params(GxTsStorage* fs) override {
        GxTest::write_default_params(fs);
        if (ts->testing_mode != GxTS::MODE_TIMING) {
            write_param(fs, "test_case_count", case_count);
            write_param(fs, "min_blob_size", min_blob_size);
            write_param(fs, "max_blob_size", max_blob_size);
            write_param(fs, "max_log_blob_count", max_log_blob_count);
            write_param(fs, "min_log_img_size", min_log_img_size);
            write_param(fs, "max_log_img_size", max_log_img_size);
        }
        return 0;
    }

    int read_params(GxTsStorage* fs) override {
        int code = GxTest::read_params(fs);
        if (code < 0) return code;
        // Pairs each key with the member it fills, so a new setting needs an entry here, a
        // write_param line above and a clamp below.
        for (auto [key, value] : {std::pair<const char*, int*>{"min_blob_size", &min_blob_size},
                                  {"max_blob_size", &max_blob_size},
                                  {"max_log_blob_count", &max_log_blob_count},
                                  {"min_log_img_size", &min_log_img_size},
                                  {"max_log_img_size", &max_log_img_size}})
            read_int_param(fs, key, value);
        // The file's values are forced into range before use: clamped first, then swapped if the
        // two limits are reversed.
        min_blob_size = std::max(1, std::min(min_blob_size, 100));
        max_blob_size = std::max(1, std::min(max_blob_size, 100));
        if (min_blob_size > max_blob_size) std::swap(min_blob_size, max_blob_size);
        // An empty size range would leave the axis draw without a modulus: widen it by one.
        if (min_blob_size == max_blob_size) max_blob_size = min_blob_size + 1;
        max_log_blob_count = std::max(1, std::min(max_log_blob_count, 10));
        // These are base-2 logarithms, so the clamp to 1..10 keeps image sides between 2 and 1024
        // pixels before the minimum of 3 is applied.
        min_log_img_size = std::max(1, std::min(min_log_img_size, 10));
        max_log_img_size = std::max(1, std::min(max_log_img_size, 10));
        if (min_log_img_size > max_log_img_size) std::swap(min_log_img_size, max_log_img_size);
        return 0;
    }

    int prepare_test_case(int test_case_idx) override {
        int code = GxTest::prepare_test_case(test_case_idx);
        if (code < 0) return code;
        // Frees the images and storage of the previous case before new ones are assigned to the
        // same members.
        clear();
        uint64_t* rng = &ts->random_state;
        // The exponent is random rather than the count, so small and large counts are about
        // equally likely: a fraction of 0.5 with a maximum of 10 gives 2 to the power 5, or 32
        // blobs.
        blob_count = vpNearest(std::pow(2.0, gxTsRandomFraction(rng) * max_log_blob_count));
        int width =
            vpNearest(std::pow(2.0, min_log_img_size + (max_log_img_size - min_log_img_size) *
                                                           gxTsRandomFraction(rng)));
        int height =
            vpNearest(std::pow(2.0, min_log_img_size + (max_log_img_size - min_log_img_size) *
                                                           gxTsRandomFraction(rng)));
        // The blob centres are drawn inside a one-pixel frame, which needs 3 pixels a side.
        img_size = GxSize(std::max(width, 3), std::max(height, 3));
        // Methods run from 1 to 4 and retrieval modes from 0 to 3. Method 0 is left out because
        // the messages use it for the chain code search.
        approx_method = (int)(gxTsRandomWord(rng) & 3) + 1;
        retr_mode = (int)(gxTsRandomWord(rng) & 3);
        storage = gxCreateMemStorage(1024);
        for (PxlImage*& im : img) im = gxCreateImage(img_size, 8, 1);
        // With the value range 0 to 2, exclusive at the top, a blob is painted with 0 or 1. Blobs
        // of value 0 cut holes into earlier ones, which gives nested contours.
        gen_blob_image(img[0], min_blob_size, max_blob_size, blob_count, 0, 2);
        gxCopy(img[0], img[1]);
        gxCopy(img[0], img[2]);
        mark_contours(img[1], 255);
        return 1;
    }

    void run_func() override {
        // The pointers may still refer to sequences in a storage that has been released, so they
        // are reset before the searches.
        contours = contours2 = chain = nullptr;
        count = gxFindContours(img[2], storage, &contours, (int)sizeof(GxContour), retr_mode,
                               approx_method);
        gxSetZero(img[3]);
        // Redrawing is limited to nonzero retrieval modes and methods below 3. The same condition
        // stands before the second drawing and in validate_test_results, and the three must agree,
        // or blank images would be compared with real ones.
        if (contours && retr_mode != 0 && approx_method < 3)
            gxDrawContours(img[3], contours, gxScalarAll(255), gxScalarAll(255), 0x7fffffff, -1, 8);
        // Refills the search input from the blob image, so that the second search sees the same
        // pixels whatever the first one left there.
        gxCopy(img[0], img[2]);
        count2 =
            gxFindContours(img[2], storage, &chain, (int)sizeof(GxChain), retr_mode, GX_CHAIN_CODE);
        if (chain) contours2 = gxApproxChains(chain, storage, approx_method, 0, 0, 1);
        // From here on img[2] is a canvas for the outline, drawn with thickness 1 from the
        // chain-based contours, while img[3] was filled from the direct ones.
        gxSetZero(img[2]);
        if (contours && retr_mode != 0 && approx_method < 3)
            gxDrawContours(img[2], contours2, gxScalarAll(255), gxScalarAll(255), 0x7fffffff, 1, 8);
    }

    int validate_test_results(int) override {
        int code = 0;
        // Turns blob pixels from 1 into 255 in place, because the contours were drawn with 255 and
        // the comparison below allows no difference.
        gxCmpS(img[0], 0, img[0], GX_CMP_GT);
        // A count mismatch is only noted here. The checks go on, and the code is recorded at the
        // end unless a later check fails first with its own.
        if (count != count2) {
            ts->write_message(
                GxTS::STREAM_TEST_LOG,
                "The number of contours retrieved with different approximation methods is not "
                "the same\n(%d contour(s) for method %d vs %d contour(s) for method %d)\n",
                count, approx_method, count2, 0);
            code = GxTS::RESULT_BAD_OUTPUT;
        }
        if (retr_mode != 0 && approx_method < 3) {
            int r = gxTsCmpEps2(ts, img[0], img[3], 0, true,
                                "Comparing original image with the map of filled contours");
            if (r >= 0)
                r = gxTsCmpEps2(ts, img[1], img[2], 0, true,
                                "Comparing contour outline vs manually produced edge map");
            if (r < 0) return finish(r);
        }
        // An image without blobs gives no contours, and there is then nothing to walk.
        if (contours) {
            for (int which = 0; which < 2; which++) {
                GxSeq* root = which == 0 ? contours : contours2;
                GxTreeNodeIterator it;
                // The large level limit makes the iterator visit the whole tree, nested contours
                // included, so the number of nodes can be held against the returned count.
                gxInitTreeNodeIterator(&it, root, 0x7fffffff);
                int nodes = 0;
                while (gxNextTreeNode(&it)) nodes++;
                if (nodes != count) {
                    ts->write_message(GxTS::STREAM_TEST_LOG,
                                      "The returned number of retrieved contours (using the "
                                      "approx_method = %d) does "
                                      "not match\nto the actual number of contours in the "
                                      "tree/list (returned %d, "
                                      "actual %d)\n",
                                      which == 0 ? approx_method : 0, count, nodes);
                    return finish(GxTS::RESULT_BAD_OUTPUT);
                }
            }
            GxTreeNodeIterator it1, it2;
            gxInitTreeNodeIterator(&it1, contours, 0x7fffffff);
            gxInitTreeNodeIterator(&it2, contours2, 0x7fffffff);
            // Both trees are walked in step, so contours are paired by their position in the
            // traversal and must come out in the same order.
            for (int j = 0; j < count; j++) {
                GxSeq* a = (GxSeq*)gxNextTreeNode(&it1);
                GxSeq* b = (GxSeq*)gxNextTreeNode(&it2);
                if (!a || !b) {
                    ts->write_message(GxTS::STREAM_TEST_LOG,
                                      "There are NULL pointers in the original contour tree or the "
                                      "tree produced by "
                                      "gxApproxChains\n");
                    return finish(GxTS::RESULT_BAD_OUTPUT);
                }
                // Equal lengths are required first, since the point loop takes its bound from the
                // first contour alone.
                if (a->total != b->total) {
                    ts->write_message(GxTS::STREAM_TEST_LOG,
                                      "The original contour #%d has %d points, while the "
                                      "corresponding contour has "
                                      "%d point\n",
                                      j, a->total, b->total);
                    return finish(GxTS::RESULT_BAD_OUTPUT);
                }
                GxSeqReader ra, rb;
                gxStartReadSeq(a, &ra, 0);
                gxStartReadSeq(b, &rb, 0);
                for (int i = 0; i < a->total; i++) {
                    const int* pa = (const int*)ra.ptr;
                    const int* pb = (const int*)rb.ptr;
                    if (pa[0] != pb[0] || pa[1] != pb[1]) {
                        ts->write_message(
                            GxTS::STREAM_TEST_LOG,
                            "The point #%d in the contour #%d is different from the corresponding "
                            "point in the approximated chain ((%d,%d) vs (%d,%d)",
                            i, j, pa[0], pa[1], pb[0], pb[1]);
                        return finish(GxTS::RESULT_BAD_OUTPUT);
                    }
                    // Each reader advances by the element size of its own sequence.
                    GX_NEXT_SEQ_ELEM(a->elem_size, ra);
                    GX_NEXT_SEQ_ELEM(b->elem_size, rb);
                }
            }
        }
        return finish(code);
    }

  private:
    // Reports negative codes to the test system and passes the code through, so that each exit of
    // the validation can be a single return.
    int finish(int code) {
        if (code < 0) ts->record_result(code, -1);
        return code;
    }

    // The contour sequences are allocated in the storage and vanish with it, so nothing may follow
    // those pointers until run_func has set them anew.
    void release() {
        for (PxlImage*& im : img) gxReleaseImage(&im);
        gxReleaseMemStorage(&storage);
    }

    void gen_blob_image(PxlImage* image, int min_size, int max_size, int blobs, int min_value,
                        int max_value) {
        uint64_t* rng = &ts->random_state;
        gxSetZero(image);
        // Drawing is confined to the area inside a one-pixel frame, which stays 0. The size read
        // next is that of this area, so the centres are relative to it.
        gxSetImageROI(image, GxRect(1, 1, image->width - 2, image->height - 2));
        GxSize size = gxGetSize(image);
        for (int i = 0; i < blobs; i++) {
            unsigned w[6];
            // Six words are drawn per blob before any is used, which fixes how far the random
            // state advances for each blob.
            for (unsigned& v : w) v = gxTsRandomWord(rng);
            GxPoint center((int)(w[2] % (unsigned)size.width), (int)(w[3] % (unsigned)size.height));
            unsigned range = (unsigned)(max_size - min_size);
            // With sizes 1 and 50 the remainder is 0 to 48, so the half axes run from (0 + 1 + 1)
            // / 2 = 1 to (48 + 1 + 1) / 2 = 25.
            GxSize axes((int)((w[4] % range + min_size + 1) / 2),
                        (int)((w[5] % range + min_size + 1) / 2));
            double angle = w[0] % 180;
            int value = (int)(w[1] % (unsigned)(max_value - min_value)) + min_value;
            gxEllipse(image, center, axes, angle, 0, 360, gxScalar(value, 0, 0, 0), -1, 8, 0);
        }
        gxResetImageROI(image);
    }

    static void mark_contours(PxlImage* image, int marker) {
        // Skipping the outermost rows and columns keeps the four neighbour reads inside the image.
        // Marking in place does not disturb the scan, because a marked pixel is still nonzero to
        // its neighbours.
        for (int y = 1; y < image->height - 1; y++) {
            uchar* row = (uchar*)image->imageData + (size_t)y * image->widthStep;
            for (int x = 1; x < image->width - 1; x++)
                if (row[x] == 1 && (row[x - image->widthStep] == 0 || row[x - 1] == 0 ||
                                    row[x + 1] == 0 || row[x + image->widthStep] == 0))
                    row[x] = (uchar)marker;
        }
        // With marker 255 the threshold is 253: marked pixels stay 255 and inner blob pixels of
        // value 1 drop to 0, which leaves the outline alone.
        gxThreshold(image, image, marker - 2, marker, GX_THRESH_BINARY);
    }

    int min_blob_size = 1, max_blob_size = 50, blob_count = 0, max_log_blob_count = 10;
    int retr_mode = 0, approx_method = 1, min_log_img_size = 3, max_log_img_size = 10;
    GxSize img_size;
    int count = 0, count2 = 0;
    PxlImage* img[4] = {nullptr, nullptr, nullptr, nullptr};
    GxMemStorage* storage = nullptr;
    GxSeq *contours = nullptr, *contours2 = nullptr, *chain = nullptr;
};

} // namespace

VISPROBE_TEST(contourFindTest, GX_FindContourTest)
