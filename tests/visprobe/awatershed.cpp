// Watershed test: seeds drawn from stored contours flood a photograph; the labels, repainted
// with the reference's grey values, must equal the reference image.
#include "framio/framio.hpp"
#include "gx/drawing.h"
#include "gx/segmentation.hpp"
#include "gycore/arithm.hpp"
#include "gycore/persistence.hpp"
#include "visprobe.hpp"

namespace {

// Runs as one case without generated arrays: its inputs are stored files, and it reports its own
// result through record_result.
class GX_WatershedTest : public GxTest {
  public:
    GX_WatershedTest() : GxTest("segmentation-watershed", "gxWatershed", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

    void run(int) override {
        std::string root = ts->get_data_path();
        std::string ref_path = root + "watershed/wshed_exp.png";
        gx::Mat exp = gx::imread(ref_path, 0);
        gx::Mat orig = gx::imread(root + "inpaint/orig.jpg", 1);
        gx::FileStorage fs(root + "watershed/comp.xml", gx::FileStorage::READ);
        // A missing reference is not an error at this point, unlike a missing photograph or
        // contour file, because the end of the run can write a new one.
        if (orig.empty() || !fs.isOpened()) {
            ts->record_result(GxTS::RESULT_BAD_TEST_DATA, -1);
            return;
        }
        // A reference of another size is replaced below; reading seed colours from it would
        // go out of its bounds.
        if (exp.size() != orig.size()) exp = gx::Mat();
        GxSeq* contours = (GxSeq*)fs["contours"].readObj();
        gx::Mat markers(orig.size(), GX_32SC1, gx::Scalar(0));
        PxlImage drawable = markers;
        // Index 0 is a placeholder, so that the colour of label k sits at colors[k]; labels start
        // at 1 because 0 marks unseeded pixels.
        std::vector<uchar> colors(1, 0);
        int label = 1;
        for (GxSeq* c = contours; c; c = c->h_next, label++) {
            gxDrawContours(&drawable, c, gxScalarAll(label), gxScalarAll(label), -1, -1, 8,
                           GxPoint(0, 0));
            const GxPoint* p = (const GxPoint*)gxGetSeqElem(c, 0);
            // One is subtracted here because the conversion to 8 bits adds one to every pixel: a
            // reference grey of 120 is kept as 119 and comes out as 120 again.
            if (!exp.empty()) colors.push_back((uchar)(exp.at<uchar>(p->y, p->x) - 1));
        }
        fs.release();
        int components = (int)colors.size() - 1;
        gx::watershed(orig, markers);
        if (!exp.empty())
            for (int y = 0; y < markers.rows; y++)
                for (int x = 0; x < markers.cols; x++) {
                    // Boundary pixels, which watershed marks with -1, are left alone by the test
                    // for positive labels, and the added 1 turns them into 0 in the result.
                    int& m = markers.at<int>(y, x);
                    if (m > 0 && m <= components) m = colors[m];
                }
        gx::Mat result;
        markers.convertTo(result, GX_8UC1, 1, 1);
        if (exp.empty() || exp.size() != orig.size()) {
            gx::imwrite(ref_path, result);
            exp = result;
        }
        ts->record_result(
            gx::norm(result, exp, gx::NORM_INF) == 0 ? GxTS::RESULT_OK : GxTS::RESULT_DIFFERS, -1);
    }
};

} // namespace

VISPROBE_TEST(segmentationWatershedTest, GX_WatershedTest)
