// Pyramid segmentation test: two noisy squares on a uniform background in one and three
// channels must give exactly the three regions with their areas and rectangles.
#include "gx/drawing.h"
#include "gx/segmentation.h"
#include "gycore/arithm.h"
#include "gycore/array.h"
#include "gycore/rng.h"
#include "visprobe.hpp"

namespace {

class GX_PyrSegmentationTest : public GxTest {
  public:
    GX_PyrSegmentationTest() : GxTest("segmentation-pyramid", "gxPyrSegmentation", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

    void run(int) override {
        GxMemStorage* storage = gxCreateMemStorage(1000);
        int code = 0;
        // The three-channel pass runs only if the one-channel pass succeeded. Both take memory
        // from one storage, which has to outlive the component sequence read in segment.
        for (int pass = 0; pass < 2 && code >= 0; pass++) code = segment(storage, pass ? 3 : 1);
        gxReleaseMemStorage(&storage);
        if (code < 0) ts->record_result(code, -1);
    }

  private:
    // Releases the images on each return path of segment, including the early failures.
    struct Images {
        PxlImage* image = nullptr;
        PxlImage* out = nullptr;
        PxlImage* noisy = nullptr;
        ~Images() {
            gxReleaseImage(&image);
            gxReleaseImage(&out);
            gxReleaseImage(&noisy);
        }
    };

    int segment(GxMemStorage* storage, int channels) {
        // The areas follow from inclusive corners: 50 to 70 is 21 pixels and 21 * 21 = 441, 33 to
        // 43 is 11 pixels and 11 * 11 = 121, and the background keeps 128 * 128 - 441 - 121 =
        // 15822. The rectangles use the same order.
        static const double areas[3] = {441, 15822, 121};
        static const GxRect rects[3] = {GxRect(50, 50, 21, 21), GxRect(0, 0, 128, 128),
                                        GxRect(33, 33, 11, 11)};
        GxPoint a[4] = {GxPoint(33, 33), GxPoint(43, 33), GxPoint(43, 43), GxPoint(33, 43)};
        GxPoint b[4] = {GxPoint(50, 50), GxPoint(70, 50), GxPoint(70, 70), GxPoint(50, 70)};
        GxPoint* pa = a;
        GxPoint* pb = b;
        const int four = 4;
        bool matched[3] = {false, false, false};
        Images im;
        im.image = gxCreateImage(GxSize(128, 128), PXL_DEPTH_8U, channels);
        im.out = gxCloneImage(im.image);
        im.noisy = gxCloneImage(im.image);
        if (channels == 1) {
            gxSet(im.image, GxScalar(30, 30, 30, 30));
            gxFillPoly(im.image, &pa, &four, 1, GxScalar(110, 0, 0, 0), 8, 0);
            gxFillPoly(im.image, &pb, &four, 1, GxScalar(180, 0, 0, 0), 8, 0);
        } else {
            gxSet(im.image, GxScalar(30, 30, 30, 0));
            gxFillPoly(im.image, &pa, &four, 1, GxScalar(0, 0, 255, 0), 8, 0);
            gxFillPoly(im.image, &pb, &four, 1, GxScalar(0, 255, 0, 0), 8, 0);
        }
        // Noise from 0 up to 40 is added and 20 subtracted, which centres it near zero. The grey
        // levels 30, 110 and 180 spread to about 10-50, 90-130 and 160-200, so they do not
        // overlap. In colour, 8-bit saturation clips the channels at 0 and 255.
        gxRandArr(&ts->random_state, im.noisy, GX_RAND_UNI, GxScalar(0, 0, 0, 0),
                  GxScalar(40, 40, 40, 40));
        gxAddWeighted(im.image, 1.0, im.noisy, 1.0, -20.0, im.noisy);
        GxSeq* comp = nullptr;
        gxPyrSegmentation(im.noisy, im.out, storage, &comp, 5, 50.0, 50.0);
        if (comp->total != 3) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "The segmentation function returned %d (not 3) components\n",
                              comp->total);
            return GxTS::RESULT_BAD_OUTPUT;
        }
        // The output is compared with the image before noise, so the segmentation has to flatten
        // each region to within 10 levels of its true colour.
        int c = gxTsCmpEps2(ts, im.image, im.out, 10.0, false, "the output image");
        if (c < 0) return c;
        for (int i = 0; i < 3; i++) {
            // The order of the components does not matter. Each one claims an unclaimed entry, so
            // two components cannot match the same region and three claims mean that all regions
            // were found. Comparing areas with == works because whole numbers of this size are
            // exact in double.
            const GxConnectedComp* cc = GX_GET_SEQ_ELEM(GxConnectedComp, comp, i);
            int j = 0;
            for (; j < 3; j++) {
                const GxRect& r = rects[j];
                if (!matched[j] && cc->area == areas[j] && cc->rect.x == r.x && cc->rect.y == r.y &&
                    cc->rect.width == r.width && cc->rect.height == r.height)
                    break;
            }
            if (j == 3) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "The component #%d is incorrect\n", i);
                return GxTS::RESULT_INACCURATE;
            }
            matched[j] = true;
        }
        return 0;
    }
};

} // namespace

VISPROBE_TEST(segmentationPyramidTest, GX_PyrSegmentationTest)
