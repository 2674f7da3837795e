// The fixed-level threshold test: every threshold type on 8-bit and float images of one
// to four channels.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gx/threshold.h"
#include "visprobe.hpp"
#include "vpref.hpp"

namespace {

// Checks gxThreshold against a plain element-by-element reference. For each case the type and size
// hook draws depth, channels, threshold type, level and maximum; run_func and
// prepare_to_validation then pass the same members to the library and to threshold_reference, so
// both sides see identical parameters. Timing cases take the type by name and use fixed levels
// instead. The order of these names must match the values of the threshold constants, because the
// timing hook uses a name's index as the type.
const char* const thresh_type_names[] = {"binary", "binary_inv", "trunc",
                                         "tozero", "tozero_inv", nullptr};
const GxSize thresh_timing_sizes[] = {{30, 30}, {320, 240}, {720, 480}, {-1, -1}};
// Paired by index with thresh_timing_sizes: the 30x30 entry is a region within a 320x240 array,
// the others fill their arrays. The -1 pair ends the list.
const GxSize thresh_timing_whole_sizes[] = {{320, 240}, {320, 240}, {720, 480}, {-1, -1}};
const int thresh_timing_depths[] = {GX_8U, GX_32F, -1};

// The result of threshold type `type` for a value that passes (above) or not.
template <typename T> T thresholded(int type, bool above, T v, T level, T maxval) {
    switch (type) {
    case GX_THRESH_BINARY:
        return above ? maxval : T(0);
    case GX_THRESH_BINARY_INV:
        return above ? T(0) : maxval;
    case GX_THRESH_TRUNC:
        return above ? level : v;
    case GX_THRESH_TOZERO:
        return above ? v : T(0);
    default:
        return above ? T(0) : v;
    }
}

void threshold_reference(const GxMat* src, GxMat* dst, float level, float maxval, int type) {
    // Channels are treated alike, so a row is simply cols times channels values.
    int n = src->cols * GX_MAT_CN(src->type);
    bool byte = GX_MAT_DEPTH(src->type) == GX_8U;
    // For whole-number pixels, v > level and v > floor(level) agree: at level 100.7, 101 passes
    // and 100 does not.
    double il = std::floor(level);
    for (int i = 0; i < src->rows; i++) {
        const uchar* s = src->data.ptr + (size_t)i * src->step;
        uchar* d = dst->data.ptr + (size_t)i * dst->step;
        for (int j = 0; j < n; j++) {
            if (byte) {
                // Only the written value is clamped; the comparison keeps the unclamped il. At
                // level -20 every byte passes and trunc writes 0, at level 300 none passes.
                uchar trunc = (uchar)std::min(255.0, std::max(0.0, il));
                // The maximum is rounded, not floored, before clamping: 254.6 becomes 255 and -30
                // becomes 0.
                uchar mx = (uchar)std::min(255.0, std::max(0.0, std::nearbyint((double)maxval)));
                d[j] = thresholded<uchar>(type, s[j] > il, s[j], trunc, mx);
            } else {
                float v = ((const float*)s)[j];
                ((float*)d)[j] = thresholded<float>(type, v > level, v, level, maxval);
            }
        }
    }
}

class GX_ThreshTest : public GxArrTest {
  public:
    GX_ThreshTest() : GxArrTest("thresh-simple", "gxThreshold", "") {
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT}) array_groups[g].push_back(nullptr);
        in_place_result = false;
        option_flag = 1;
        timing_param_names = names;
        timing_sizes = thresh_timing_sizes;
        timing_whole_sizes = thresh_timing_whole_sizes;
        timing_depths = thresh_timing_depths;
        timing_channels = nullptr;
    }

  protected:
    static constexpr const char* names[] = {"size", "depth", "thresh_type", nullptr};

    int write_default_params(GxTsStorage* fs) override {
        int code = GxArrTest::write_default_params(fs);
        if (code >= 0 && ts->testing_mode == GxTS::MODE_TIMING) {
            start_write_param(fs);
            write_string_list(fs, "thresh_type", thresh_type_names, -1);
        }
        return code;
    }
    void run_func() override {
        gxThreshold(array_at(GROUP_IN, 0), array_at(GROUP_OUT, 0), threshold_level, threshold_max,
                    threshold_type);
    }
    void prepare_to_validation(int) override {
        threshold_reference(matrix_at(GROUP_IN, 0), matrix_at(GROUP_EXPECTED_OUT, 0),
                            threshold_level, threshold_max, threshold_type);
    }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        int depth = gxTsRandomWord(rng) & 1 ? GX_32F : GX_8U;
        int cn = (gxTsRandomWord(rng) & 3) + 1;
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        // Set after the base call so that its choice of types does not replace this one; source,
        // output and expected output must share one type.
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT})
            types[g][0] = GX_MAKETYPE(depth, cn);
        threshold_type = gxTsRandomWord(rng) % 5;
        // Bytes get levels from -50 to 300, beyond both ends of their range, to exercise the
        // clamping; floats get -500 to 500.
        double scale = depth == GX_8U ? 350 : 1000, offset = depth == GX_8U ? 50 : 500;
        threshold_level = (float)(gxTsRandomFraction(rng) * scale - offset);
        threshold_max = (float)(gxTsRandomFraction(rng) * scale - offset);
        // About a quarter of the byte cases use the usual full-scale maximum, which a random draw
        // would rarely hit.
        if (depth == GX_8U && gxTsRandomWord(rng) % 4 == 0) threshold_max = 255;
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types, whole_sizes,
                                                         use_roi);
        std::string type = timing_type_name();
        // The loop tries only the first four names, so tozero_inv is what remains when none of
        // them matches.
        threshold_type = GX_THRESH_TOZERO_INV;
        for (int t = 0; t < 4; t++)
            if (type == thresh_type_names[t]) threshold_type = t;
        bool fp = GX_MAT_DEPTH(types[GROUP_IN][0]) == GX_32F;
        threshold_level = fp ? 500 : 128;
        threshold_max = fp ? 1 : 255;
    }
    // Ten times the float epsilon, for both depths.
    double get_success_error_level(int, int, int) override { return 1.1920928955078125e-06; }
    void print_timing_params(int test_case_idx, char* ptr, int params_left) override {
        // Writes the type ahead of the base's columns and moves ptr past it; params_left drops by
        // one for the column already printed.
        ptr += sprintf(ptr, "%s,", timing_type_name().c_str());
        GxArrTest::print_timing_params(test_case_idx, ptr, params_left - 1);
    }

    std::string timing_type_name() {
        const GxTsNode* n = find_timing_param("thresh_type");
        // A missing or non-string parameter falls back to binary.
        return n && n->kind == GxTsNode::STRING ? n->str : "binary";
    }

    int threshold_type = 0;
    float threshold_level = 0, threshold_max = 0;
};

} // namespace

VISPROBE_TEST(threshTest, GX_ThreshTest)
