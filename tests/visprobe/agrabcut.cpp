// GrabCut test: a photograph is segmented once from a rectangle and once from a stored
// class mask; each foreground must match its expected mask up to two pixels at the outline.
#include "framio/framio.hpp"
#include "gx/filters.hpp"
#include "gx/segmentation.hpp"
#include "gycore/arithm.hpp"
#include "gycore/matexpr.hpp"
#include "gycore/rng.h"
#include "visprobe.hpp"

namespace {

// Holds the default generator at all ones while it lives and restores its state after.
class FixedDefaultRNG {
  public:
    FixedDefaultRNG() : saved_(gx::theRNG().state) { gx::theRNG().state = 0xFFFFFFFFFFFFFFFFull; }
    ~FixedDefaultRNG() { gx::theRNG().state = saved_; }

  private:
    uint64 saved_;
};

class GX_GrabcutTest : public GxTest {
  public:
    GX_GrabcutTest() : GxTest("segmentation-grabcut", "gx::grabCut", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

    // Equal masks pass; otherwise each mask must lie within the other grown by two 3 x 3
    // dilations, so that only the outline may differ and an empty result fails.
    static bool verify_mask(const gx::Mat& mask, const gx::Mat& expected) {
        if (gx::norm(mask, expected, gx::NORM_INF) == 0) return true;
        gx::Mat grown_mask, grown_expected;
        gx::dilate(mask, grown_mask, gx::Mat(), gx::Point(-1, -1), 2);
        gx::dilate(expected, grown_expected, gx::Mat(), gx::Point(-1, -1), 2);
        gx::Mat outside_expected = mask - grown_expected, outside_mask = expected - grown_mask;
        return gx::countNonZero(outside_expected) + gx::countNonZero(outside_mask) == 0;
    }

    void run(int) override {
        FixedDefaultRNG fixed_rng;
        std::string root = ts->get_data_path();
        gx::Mat image = gx::imread(root + "shared/airplane.jpg", 1);
        gx::Mat mask_prob = gx::imread(root + "grabcut/mask_prob.png", 0);
        gx::Mat exp1 = gx::imread(root + "grabcut/exp_mask1.png", 0);
        gx::Mat exp2 = gx::imread(root + "grabcut/exp_mask2.png", 0);
        if (image.empty() || mask_prob.empty() || exp1.empty() || exp2.empty() ||
            image.size() != mask_prob.size() || image.size() != exp1.size() ||
            image.size() != exp2.size()) {
            ts->record_result(GxTS::RESULT_NO_DATA, -1);
            return;
        }
        gx::Rect rect(gx::Point(24, 126), gx::Point(483, 294));
        gx::Mat mask, bgd_model, fgd_model;
        gx::grabCut(image, mask, rect, bgd_model, fgd_model, 0, gx::GC_INIT_WITH_RECT);
        gx::grabCut(image, mask, rect, bgd_model, fgd_model, 2, gx::GC_EVAL);
        if (!verify_mask(mask & gx::Scalar(1), exp1)) {
            ts->record_result(GxTS::RESULT_DIFFERS, -1);
            return;
        }
        mask = mask_prob;
        bgd_model.release();
        fgd_model.release();
        gx::grabCut(image, mask, gx::Rect(), bgd_model, fgd_model, 0, gx::GC_INIT_WITH_MASK);
        gx::grabCut(image, mask, gx::Rect(), bgd_model, fgd_model, 1, gx::GC_EVAL);
        ts->record_result(
            verify_mask(mask & gx::Scalar(1), exp2) ? GxTS::RESULT_OK : GxTS::RESULT_DIFFERS, -1);
    }
};

} // namespace

VISPROBE_TEST(segmentationGrabcutTest, GX_GrabcutTest)
