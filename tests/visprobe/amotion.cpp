// Motion-template tests: updating the motion history, its gradient orientation and the
// global orientation of a region.
#include <cmath>
#include <cstdio>

#include "gx/motion.h"
#include "gycore/arithm.h"
#include "gycore/saturate.h"
#include "visprobe.hpp"
#include "vpref.hpp"

namespace {

// Checks three motion-history functions against plain per-pixel references, with random settings
// for correctness and listed settings for timing. The shared base class picks duration and
// timestamp, types the history array and reshapes its random values; each derived class names the
// group holding the history, calls its function and judges the result. Types, sizes and parameters
// are settled first, then value bounds, then the history is adjusted, and the call and the
// reference both read the same member fields. Two tests compare arrays through the framework,
// while the global orientation test compares a single angle itself.
const GxSize mhi_timing_sizes[] = {{320, 240}, {720, 480}, {-1, -1}};

class GX_MHIBaseTest : public GxArrTest {
  public:
    GX_MHIBaseTest(const char* test_name, const char* test_funcs)
        : GxArrTest(test_name, test_funcs, "") {
        timing_param_names = nullptr;
        timing_depths = timing_channels = nullptr;
        // An instance created without function names gets the size table; one with names leaves
        // these pointers null.
        timing_sizes = timing_whole_sizes = *test_funcs ? nullptr : mhi_timing_sizes;
    }

  protected:
    int write_default_params(GxTsStorage* fs) override {
        int code = GxArrTest::write_default_params(fs);
        // The shared ratio and duration lists are written just for an instance with an empty
        // function list, so the tests of single functions do not write them again.
        if (code >= 0 && ts->testing_mode == GxTS::MODE_TIMING && func_list.empty()) {
            static const int ratios[] = {10, 50}, durations[] = {200, 2000};
            start_write_param(fs);
            write_int_list(fs, "silh_ratio", ratios, 2);
            write_int_list(fs, "duration", durations, 2);
        }
        return code;
    }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        types[GROUP_IN][0] = GX_8UC1;
        // This must follow the line above: when the history lives in GROUP_IN, element 0 is the
        // history itself and its float type has to replace the 8-bit one.
        types[mhi_ref_group][0] = types[mhi_group][0] = GX_32FC1;
        draw_times();
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types, whole_sizes,
                                                         use_roi);
        types[GROUP_IN][0] = GX_8UC1;
        // The reference history too: the framework copies the history into it.
        types[mhi_ref_group][0] = types[mhi_group][0] = GX_32FC1;
        const GxTsNode* d = find_timing_param("duration");
        const GxTsNode* r = find_timing_param("silh_ratio");
        duration = d ? node_to_int(d) : 500;
        // The parameter is a percentage, so the default 25 becomes 0.25.
        silh_ratio = (r ? node_to_int(r) : 25) * 0.01;
        // With both equal, the expiry limit timestamp - duration is 0, and a history clamped at 0
        // has nothing older than that.
        timestamp = duration;
    }
    void get_minmax_bounds(int group, int index, int type, GxScalar* low, GxScalar* high) override {
        GxArrTest::get_minmax_bounds(group, index, type, low, high);
        // The range is about 1 / silh_ratio wide and ends at 2, so a smaller ratio pushes more of
        // it below zero: 0.25 gives -2 to 2, 0.1 gives -8 to 2. The depth test matters because a
        // mask and the history can share GROUP_IN.
        if (group == GROUP_IN && GX_MAT_DEPTH(type) == GX_8U) {
            *low = gxScalarAll(gxRound(-1 / silh_ratio) + 2);
            *high = gxScalarAll(2);
        } else if (group == mhi_group || group == mhi_ref_group) {
            *low = gxScalarAll(-std::exp(max_log_duration));
            *high = gxScalarAll(0);
        }
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GxArrTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        GxMat* mhi = matrix_at(mhi_group, 0);
        // The raw history lies between -exp(9), about -8103, and 0. Adding duration and clamping
        // at 0 leaves values from 0 to duration: with duration 500, -100 becomes 400 and -700
        // becomes 0.
        gxTsAdd(mhi, gxScalarAll(1), nullptr, gxScalarAll(0), gxScalarAll(duration), mhi, 0);
        gxTsMinMaxS(mhi, 0, mhi, 1);
        // The reference must start from the adjusted history, so it is copied again after the
        // clamp. Tests that only read the history use one group for both and need no copy.
        if (ts->testing_mode == GxTS::MODE_CORRECTNESS && mhi_ref_group != mhi_group)
            gxTsCopy(mhi, matrix_at(mhi_ref_group, 0));
        return code;
    }
    void print_timing_params(int test_case_idx, char* ptr, int params_left) override {
        // Moving ptr past the printed text lets the parent append to it, and params_left drops by
        // the two parameters printed here.
        ptr +=
            sprintf(ptr, "ratio=%d%%,duration=%dms,", gxRound(silh_ratio * 100), gxRound(duration));
        GxArrTest::print_timing_params(test_case_idx, ptr, params_left - 2);
    }
    // duration, then timestamp, each one draw.
    void draw_times() {
        uint64_t* rng = &ts->random_state;
        // Drawing the exponent spreads durations evenly over magnitudes, from 1 up to about 8103.
        duration = std::exp(gxTsRandomFraction(rng) * max_log_duration);
        // The expiry limit timestamp - duration falls between -10 and 20, so some cases expire
        // nothing and others clear the oldest entries. Duration 100 and a fraction of 0.5 give
        // timestamp 105 and limit 5.
        timestamp = gxTsRandomFraction(rng) * 30 + duration - 10;
    }

    double timestamp = 0, duration = 0, max_log_duration = 9;
    // Both are used as array indices during setup, so a derived constructor has to replace the -1
    // before a case is prepared.
    int mhi_group = -1, mhi_ref_group = -1;
    double silh_ratio = 0.25;
};

class GX_UpdateMHITest : public GX_MHIBaseTest {
  public:
    GX_UpdateMHITest() : GX_MHIBaseTest("mhi-update", "gxUpdateMotionHistory") {
        static const char* const names[] = {"silh_ratio", "duration", "size", nullptr};
        for (int g : {GROUP_IN, GROUP_IN_OUT, GROUP_EXPECTED_IN_OUT})
            array_groups[g].push_back(nullptr);
        mhi_group = GROUP_IN_OUT;
        mhi_ref_group = GROUP_EXPECTED_IN_OUT;
        timing_param_names = names;
    }

  protected:
    void run_func() override {
        gxUpdateMotionHistory(array_at(GROUP_IN, 0), array_at(GROUP_IN_OUT, 0), timestamp,
                              duration);
    }
    // Updates the expected history in place, starting from the copy made in prepare_test_case
    // rather than from the array the tested function has already changed.
    void prepare_to_validation(int) override {
        const GxMat* silh = matrix_at(GROUP_IN, 0);
        GxMat* mhi = matrix_at(GROUP_EXPECTED_IN_OUT, 0);
        for (int y = 0; y < mhi->rows; y++)
            for (int x = 0; x < mhi->cols; x++) {
                // A set silhouette pixel takes the timestamp, cast to float so that it equals what
                // a float array can store. Otherwise strictly older entries are cleared: with
                // limit 5, a value of 3 becomes 0 while 5 stays.
                double v = vpGet(mhi, y, x);
                if (vpGet(silh, y, x) != 0)
                    v = (float)timestamp;
                else if (v < timestamp - duration)
                    v = 0;
                vpSet(mhi, y, x, 0, v);
            }
    }
    double get_success_error_level(int, int, int) override { return 0; }
};

// Derives mask and orientation from derivative and min/max filters run over a bordered copy of the
// history. The border adds ap / 2 pixels on each side, so edge pixels have a full window and the
// results keep the size of mhi.
void motion_gradient_reference(const GxMat* mhi, GxMat* mask, GxMat* orientation, double delta1,
                               double delta2, int ap) {
    int a = ap / 2, rows = mhi->rows, cols = mhi->cols;
    VpMat bordered(rows + ap - 1, cols + ap - 1, GX_32FC1), dx(rows, cols, GX_32FC1),
        dy(rows, cols, GX_32FC1), lo(rows, cols, GX_32FC1), hi(rows, cols, GX_32FC1);
    PxlConvKernel* e = gxCreateStructuringElementEx(ap, ap, a, a, GX_SHAPE_RECT);
    // The smallest derivative that counts grows with the window area: 0.0009 for aperture 3 and
    // 0.0025 for aperture 5.
    double least = ap * ap * 0.0001;
    gxTsPrepareToFilter(mhi, &bordered, GxPoint(a, a), GX_TS_BORDER_FILTER, gxScalarAll(0));
    {
        VpMat kernel(ap, ap, GX_32FC1);
        calc_deriv_kernel(1, 0, ap, 0, &kernel);
        gxTsConvolve2D(&bordered, &dx, &kernel, GxPoint(a, a));
        calc_deriv_kernel(0, 1, ap, 0, &kernel);
        gxTsConvolve2D(&bordered, &dy, &kernel, GxPoint(a, a));
    }
    gxTsMinMaxFilter(&bordered, &lo, e, 0);
    gxTsMinMaxFilter(&bordered, &hi, e, 1);
    gxReleaseStructuringElement(&e);
    // The two deltas are drawn independently and may come in either order, so they are sorted
    // before serving as limits.
    double min_delta = std::min(delta1, delta2), max_delta = std::max(delta1, delta2);
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++) {
            double r = vpGet(&hi, y, x) - vpGet(&lo, y, x);
            double gx = vpGet(&dx, y, x), gy = vpGet(&dy, y, x);
            // A pixel counts when the spread of history values in its window lies within the
            // limits, both included, and at least one derivative is large enough to give a
            // direction.
            bool valid = min_delta <= r && r <= max_delta &&
                         (std::fabs(gx) > least || std::fabs(gy) > least);
            double angle = valid ? std::atan2(gy, gx) * 57.29577951308232 : 0;
            vpSet(mask, y, x, 0, valid);
            // atan2 yields -180 to 180 degrees and negative angles gain a turn, so gx = 0 with gy
            // = -1 gives -90 and is stored as 270. Rejected pixels hold 0.
            vpSet(orientation, y, x, 0, (float)(angle < 0 ? angle + 360 : angle));
        }
}

class GX_MHIGradientTest : public GX_MHIBaseTest {
  public:
    GX_MHIGradientTest() : GX_MHIBaseTest("mhi-gradient", "gxCalcMotionGradient") {
        static const char* const names[] = {"silh_ratio", "duration", "aperture", "size", nullptr};
        array_groups[GROUP_IN].push_back(nullptr);
        array_groups[GROUP_OUT].resize(2);
        array_groups[GROUP_EXPECTED_OUT].resize(2);
        mhi_group = mhi_ref_group = GROUP_IN;
        timing_param_names = names;
    }

  protected:
    int write_default_params(GxTsStorage* fs) override {
        // Calls GxArrTest directly, bypassing the MHI base version, so only the aperture list is
        // added here.
        int code = GxArrTest::write_default_params(fs);
        if (code >= 0 && ts->testing_mode == GxTS::MODE_TIMING) {
            static const int apertures[] = {3, 5};
            start_write_param(fs);
            write_int_list(fs, "aperture", apertures, 2);
        }
        return code;
    }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_MHIBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        set_output_types(types);
        uint64_t* rng = &ts->random_state;
        // Each delta lies between e, about 2.7, and exp(5), about 148. The draws come after those
        // of the base class, and reordering them would change the cases a given random state
        // produces.
        delta1 = std::exp(gxTsRandomFraction(rng) * max_log_delta + 1);
        delta2 = std::exp(gxTsRandomFraction(rng) * max_log_delta + 1);
        // Gives an aperture of 3, 5 or 7; it stays odd so that the window has a centre pixel.
        aperture = (int)(gxTsRandomWord(rng) % 3) * 2 + 3;
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GX_MHIBaseTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types,
                                                              whole_sizes, use_roi);
        set_output_types(types);
        const GxTsNode* a = find_timing_param("aperture");
        aperture = a ? node_to_int(a) : 3;
        // The limits scale with the history span: duration 500 gives 10 and 100.
        delta1 = duration * 0.02;
        delta2 = duration * 0.2;
    }
    void run_func() override {
        gxCalcMotionGradient(array_at(GROUP_IN, 0), array_at(GROUP_OUT, 0), array_at(GROUP_OUT, 1),
                             delta1, delta2, aperture);
    }
    void prepare_to_validation(int) override {
        motion_gradient_reference(matrix_at(GROUP_IN, 0), matrix_at(GROUP_EXPECTED_OUT, 0),
                                  matrix_at(GROUP_EXPECTED_OUT, 1), delta1, delta2, aperture);
        // Orientations compared away from 0, where the comparison is relative.
        for (int g : {GROUP_EXPECTED_OUT, GROUP_OUT}) {
            GxMat* o = matrix_at(g, 1);
            // Both sides get the same shift, so 0 becomes 1 and 359 becomes 360 while their
            // difference stays the same.
            gxTsAdd(o, gxScalarAll(1), nullptr, gxScalarAll(0), gxScalarAll(1), o, 0);
        }
    }
    // Output 0 is the mask and must match exactly; output 1 is the shifted orientation.
    double get_success_error_level(int, int, int index) override { return index == 0 ? 0 : 0.2; }
    void print_timing_params(int test_case_idx, char* ptr, int params_left) override {
        ptr += sprintf(ptr, "aperture=%d,", aperture);
        GX_MHIBaseTest::print_timing_params(test_case_idx, ptr, params_left - 1);
    }

  private:
    static void set_output_types(std::vector<int>* types) {
        types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = GX_8UC1;
        types[GROUP_OUT][1] = types[GROUP_EXPECTED_OUT][1] = GX_32FC1;
    }

    double delta1 = 0, delta2 = 0, max_log_delta = 4;
    int aperture = 0;
};

// Finds the fullest of twelve 30-degree bins, then corrects its lower edge by a time-weighted mean
// of the offsets from it. An empty mask gives 0.
double global_orientation_reference(const GxMat* orient, const GxMat* mask, const GxMat* mhi,
                                    double duration) {
    int hist[12] = {0};
    double t_max = 0;
    for (int y = 0; y < orient->rows; y++)
        for (int x = 0; x < orient->cols; x++) {
            if (vpGet(mask, y, x) == 0) continue;
            // An orientation of 95 falls in bin 3; exactly 360 would give 12 and is clamped to 11.
            int bin = (int)std::floor(vpGet(orient, y, x) * 12 / 360);
            hist[std::min(std::max(bin, 0), 11)]++;
            t_max = std::max(t_max, vpGet(mhi, y, x));
        }
    int peak = 0;
    // The strict comparison lets the lowest bin win a tie.
    for (int i = 1; i < 12; i++)
        if (hist[i] > hist[peak]) peak = i;
    double base = 30.0 * peak, t0 = t_max - duration, s = 0, w = 0;
    for (int y = 0; y < orient->rows; y++)
        for (int x = 0; x < orient->cols; x++) {
            if (vpGet(mask, y, x) == 0) continue;
            double t = vpGet(mhi, y, x);
            // The newest masked time weighs 1, a time exactly duration older weighs 1/255, and
            // older ones weigh nothing.
            double weight = t >= t0 ? ((t - t0) / duration * 254 + 1) / 255 : 0;
            double d = vpGet(orient, y, x) - base;
            // Offsets are taken the short way round, so 350 against base 0 counts as -10.
            if (d < -180) d += 360;
            if (d > 180) d -= 360;
            if (weight > 0 && std::fabs(d) < 90) {
                s += weight * d;
                w += weight;
            }
        }
    // No pixel contributed, so the bin edge is returned and a division by zero avoided.
    if (w == 0) return base;
    double r = base + gxRound(s / w);
    return r < 0 ? r + 360 : r > 360 ? r - 360 : r;
}

class GX_MHIGlobalOrientTest : public GX_MHIBaseTest {
  public:
    GX_MHIGlobalOrientTest() : GX_MHIBaseTest("mhi-global", "gxCalcGlobalOrientation") {
        static const char* const names[] = {"silh_ratio", "duration", "size", nullptr};
        array_groups[GROUP_IN].resize(3);
        mhi_group = mhi_ref_group = GROUP_IN;
        timing_param_names = names;
    }

  protected:
    // The tested function returns a number rather than filling an array, so this replaces the
    // array comparison and checks the angle saved by run_func.
    int validate_test_results(int test_case_idx) override {
        double ref = global_orientation_reference(matrix_at(GROUP_IN, 2), matrix_at(GROUP_IN, 1),
                                                  matrix_at(GROUP_IN, 0), duration);
        double err = get_success_error_level(test_case_idx, 0, 0);
        // The range check needs more than 32 masked pixels; the comparison with the reference runs
        // whatever the count.
        if (gxCountNonZero(array_at(GROUP_IN, 1)) > 32) {
            // The range holds the angle or one turn of it either way (a region with
            // orientations near 0 and 360 may average just below 0).
            bool inside = false;
            for (double turn : {0.0, 360.0, -360.0})
                inside =
                    inside || (min_angle - err <= angle + turn && angle + turn <= max_angle + err);
            if (!inside) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "The angle=%g is outside (%g,%g) range\n",
                                  angle, min_angle - err, max_angle + err);
                ts->record_result(GxTS::RESULT_INACCURATE, -1);
                return GxTS::RESULT_INACCURATE;
            }
        }
        double d = std::fabs(angle - ref);
        // The second test handles the wrap at 360: 359 against 1 gives d = 358, which is only 2
        // degrees apart.
        if (d > err && std::fabs(360 - d) > err) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "The angle=%g differs too much from reference value=%g\n", angle,
                              ref);
            ts->record_result(GxTS::RESULT_INACCURATE, -1);
            return GxTS::RESULT_INACCURATE;
        }
        return 0;
    }
    void run_func() override {
        angle = gxCalcGlobalOrientation(array_at(GROUP_IN, 2), array_at(GROUP_IN, 1),
                                        array_at(GROUP_IN, 0), timestamp, duration);
    }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_MHIBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        GxSize s = sizes[GROUP_IN][0];
        // The input arrays must share one size, here at least 8 by 8.
        s = GxSize(std::max(s.width, 8), std::max(s.height, 8));
        for (GxSize& size : sizes[GROUP_IN]) size = s;
        types[GROUP_IN][1] = GX_8UC1;
        types[GROUP_IN][2] = GX_32FC1;
        uint64_t* rng = &ts->random_state;
        double a1 = gxTsRandomFraction(rng) * 359.9, a2 = gxTsRandomFraction(rng) * 359.9;
        min_angle = std::min(a1, a2);
        // The added 0.1 keeps the range from being empty when both draws coincide, and the top
        // stays within 360.
        max_angle = std::max(a1, a2) + 0.1;
        // Replaces the times the base call has already drawn, so the values in use come from the
        // random state after the angles.
        draw_times();
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GX_MHIBaseTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types,
                                                              whole_sizes, use_roi);
        types[GROUP_IN][1] = GX_8UC1;
        types[GROUP_IN][2] = GX_32FC1;
    }
    void get_minmax_bounds(int group, int index, int type, GxScalar* low, GxScalar* high) override {
        GX_MHIBaseTest::get_minmax_bounds(group, index, type, low, high);
        // Runs after the base call, which gives the float orientation array the bounds of the
        // history because both are in GROUP_IN.
        if (group == GROUP_IN && index == 2) {
            *low = gxScalarAll(min_angle);
            *high = gxScalarAll(max_angle);
        }
    }
    double get_success_error_level(int, int, int) override { return 30; }

    double angle = 0, min_angle = 0, max_angle = 0;
};

} // namespace

VISPROBE_TEST(mhiGroup, GX_MHIBaseTest, "mhi", "")
VISPROBE_TEST(mhiUpdateTest, GX_UpdateMHITest)
VISPROBE_TEST(mhiGradientTest, GX_MHIGradientTest)
VISPROBE_TEST(mhiGlobalTest, GX_MHIGlobalOrientTest)
