// Tests of the reductions: sum, count of non-zeros, mean, mean and deviation, minimum and
// maximum with locations, norms.
#include <cfloat>
#include <cmath>
#include <string>

#include "baseprobe.hpp"
#include "gycore/arithm.h"
#include "gycore/arithm.hpp"
#include "gycore/array.h"
#include "gycore/mat.hpp"

namespace {

// Common base of the statistics tests. It chooses input types and an optional channel of interest,
// and stores each answer as one row of doubles, so scalars, counts and locations are all compared
// as arrays. Derived classes fill the row from result() in run_func, then fill the row from
// expected_result() in prepare_to_validation, where some also rescale the measured row. The
// channel chosen while sizes are set up is applied to the image headers in prepare_test_case and
// handed to the reference functions.
class GyCore_StatTestImpl : public GyCore_TimedArrTest {
  public:
    GyCore_StatTestImpl(const char* test_name, const char* test_funcs, int result_width_,
                        bool single_channel_only_, bool mask_allowed, bool two_inputs_)
        : GyCore_TimedArrTest(test_name, test_funcs), result_width(result_width_),
          single_channel_only(single_channel_only_), two_inputs(two_inputs_) {
        // The null entries only reserve slots in each group; one or two inputs depending on the
        // test.
        array_groups[GROUP_IN].resize(two_inputs ? 2 : 1);
        in_place_result = mask_allowed;
        if (mask_allowed) array_groups[GROUP_MASK].push_back(nullptr);
        array_groups[GROUP_OUT].push_back(nullptr);
        array_groups[GROUP_EXPECTED_OUT].push_back(nullptr);
    }

  protected:
    // Runs after the base class has chosen sizes and types, replacing its choice for the two
    // output groups with one row of result_width doubles, whatever the input depth is.
    void set_result_types(std::vector<GxSize>* sizes, std::vector<int>* types) {
        for (int g : {GROUP_OUT, GROUP_EXPECTED_OUT}) {
            sizes[g][0] = GxSize(result_width, 1);
            types[g][0] = GX_64FC1;
        }
    }
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        int depth, cn;
        random_depth_and_channels(&depth, &cn);
        GxArrTest::get_test_array_types_and_sizes(idx, sizes, types);
        // The inputs share one type, which the two-input norm relies on when it subtracts them.
        for (int& t : types[GROUP_IN]) t = GX_MAKETYPE(depth, cn);
        set_result_types(sizes, types);
        matrix_headers_allowed = true;
        channel_of_interest = 0;
        // Channel numbers start at 1, and 0 means the whole array. With three channels, a random
        // word whose remainder is 2 selects channel 3. Single-channel functions always get a
        // channel when the input has several; the others get one in about a quarter of such cases.
        if (cn > 1 && (single_channel_only || gxTsRandomWord(rng) % 4 == 0)) {
            channel_of_interest = gxTsRandomWord(rng) % cn + 1;
            // The channel of interest is stored in an image header, and prepare_test_case casts
            // the inputs to PxlImage, so plain matrix headers must be ruled out.
            matrix_headers_allowed = false;
        }
        use_class_interface = gxTsRandomWord(rng) % 3 == 0;
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes, use_roi);
        set_result_types(sizes, types);
        // The base call filled whole_sizes before the output got its final size, so the entry is
        // brought into line here, after set_result_types.
        whole_sizes[GROUP_OUT][0] = sizes[GROUP_OUT][0];
        channel_of_interest = 0;
        matrix_headers_allowed = true;
        // Functions limited to one channel default to "single", the rest to "all".
        // write_default_params offers the choice only to the latter.
        std::string coi = timing_string("coi", single_channel_only ? "single" : "all");
        if (coi == "single") {
            channel_of_interest =
                gxTsRandomWord(&ts->random_state) % GX_MAT_CN(types[GROUP_IN][0]) + 1;
            matrix_headers_allowed = false;
            *use_roi = true;
        }
        use_class_interface = false;
    }
    int write_default_params(GxTsStorage* fs) override {
        int code = GxArrTest::write_default_params(fs);
        // Stops on a base failure, outside timing mode, or when the test has no channel choice to
        // offer.
        if (code < 0 || ts->testing_mode != GxTS::MODE_TIMING || single_channel_only) return code;
        static const char* const cois[] = {"all", "single", nullptr};
        start_write_param(fs);
        write_string_list(fs, "coi", cois);
        return code;
    }
    void print_timing_params(int idx, char* ptr, int params_left) override {
        // A one-channel input is printed as "single" even with no channel selected, since nothing
        // distinguishes the two there.
        bool all = channel_of_interest == 0 && GX_MAT_CN(group_matrices[GROUP_IN][0].type) > 1;
        // The pointer moves past the text just written so that the base class appends its own
        // fields, with one fewer left to print.
        ptr += sprintf(ptr, "%s,", all ? "all" : "single");
        GxArrTest::print_timing_params(idx, ptr, params_left - 1);
    }
    int prepare_test_case(int idx) override {
        int code = GxArrTest::prepare_test_case(idx);
        if (code <= 0 || !channel_of_interest) return code;
        // Selecting the only channel of a one-channel array adds nothing over the whole-array
        // timing, so 0 is returned in place of the positive code.
        if (ts->testing_mode == GxTS::MODE_TIMING &&
            GX_MAT_CN(group_matrices[GROUP_IN][0].type) == 1)
            return 0;
        // Done after the base call, because the arrays must exist before their headers can be
        // changed. The null check covers an absent second input.
        for (GxArr* a : array_groups[GROUP_IN])
            if (a) gxSetImageCOI((PxlImage*)a, channel_of_interest);
        return code;
    }
    double get_success_error_level(int idx, int group, int index) override {
        // The output is always double, so the tolerance follows the input depth. Float inputs get
        // about 1.2e-4 and double inputs about 2.2e-11; other depths use the base class level.
        int depth = GX_MAT_DEPTH(group_matrices[GROUP_IN][0].type);
        if (depth == GX_32F) return FLT_EPSILON * 1000;
        if (depth == GX_64F) return DBL_EPSILON * 1e5;
        return GxArrTest::get_success_error_level(idx, group, index);
    }

    // The gx:: calls in these tests pass no channel number, so a case with a channel selected goes
    // through the C functions, which receive the array header carrying it.
    bool class_call() { return use_class_interface && channel_of_interest == 0; }
    double* result() { return group_matrices[GROUP_OUT][0].data.db; }
    // Clears the whole expected row on every call, so slots a test leaves unset compare as zero.
    // Call it once per case and keep the pointer: a second call would erase what was already
    // stored.
    double* expected_result() {
        double* r = group_matrices[GROUP_EXPECTED_OUT][0].data.db;
        for (int k = 0; k < result_width; k++) r[k] = 0;
        return r;
    }
    // Writes four values regardless of the channel count, so at least four slots must remain from
    // r onwards. The mean and deviation test has eight and passes r + 4 for its second scalar.
    void put_scalar(double* r, const GxScalar& s) {
        for (int k = 0; k < 4; k++) r[k] = s.val[k];
    }
    void put_scalar(double* r, const gx::Scalar& s) {
        for (int k = 0; k < 4; k++) r[k] = s[k];
    }

    int channel_of_interest = 0;
    int result_width;
    bool single_channel_only;
    bool two_inputs;
};

// Adds the timing column names to the shared behaviour. The name tables are static because
// timing_param_names keeps pointing at them after the constructor returns.
class GyCore_StatTest : public GyCore_StatTestImpl {
  public:
    GyCore_StatTest(const char* test_name, const char* test_funcs, int result_width_,
                    bool single_channel_only_, bool mask_allowed, bool two_inputs_)
        : GyCore_StatTestImpl(test_name, test_funcs, result_width_, single_channel_only_,
                              mask_allowed, two_inputs_) {
        static const char* const coi_names[] = {"size", "coi", "channels", "depth", nullptr};
        static const char* const coi_mask_names[] = {"size",  "coi",      "channels",
                                                     "depth", "use_mask", nullptr};
        // Single-channel functions use the tables declared here; the others take the inherited
        // ones. In both cases the mask flag decides whether a mask column is listed.
        timing_param_names = single_channel_only_ ? (mask_allowed ? coi_mask_names : coi_names)
                                                  : (mask_allowed ? names_masked : names_plain);
        drop_timing_lists();
    }
};

// Checks the sum through the mean, which keeps the compared numbers at the scale of the elements
// whatever the array size.
class GyCore_SumTest : public GyCore_StatTest {
  public:
    GyCore_SumTest() : GyCore_StatTest("stat-sum", "gxSum", 4, false, false, false) {}

  protected:
    void run_func() override {
        if (class_call())
            put_scalar(result(), gx::sum(nd(GROUP_IN)));
        else
            put_scalar(result(), gxSum(arr(GROUP_IN)));
    }
    // Both rows hold means: the sum is divided by the element count.
    void prepare_to_validation(int) override {
        GxScalar mean;
        // The helper returns the number of elements it counted as well as filling the mean. Ten
        // elements equal to 3 give a measured sum of 30, which becomes 3 after the division below
        // and matches the mean.
        int n = gxTsMeanStdDevNonZero(matrix_at(GROUP_IN, 0), nullptr, &mean, nullptr,
                                      channel_of_interest);
        put_scalar(expected_result(), mean);
        // Changes the measured row in place, so it must run exactly once, after run_func.
        for (int k = 0; k < 4; k++) result()[k] /= n;
    }
    double get_success_error_level(int, int, int) override {
        int depth = GX_MAT_DEPTH(group_matrices[GROUP_IN][0].type);
        // Integer inputs also get the strict double tolerance here instead of the base class
        // level.
        return depth == GX_32F ? FLT_EPSILON * 1000 : DBL_EPSILON * 1e5;
    }
};

// Gets the expected count by building a mask of non-zero elements and counting what the mask
// selects. Scratch slot 0 holds that mask and slot 1 the extracted channel.
class GyCore_NonZeroTest : public GyCore_StatTest {
  public:
    GyCore_NonZeroTest()
        : GyCore_StatTest("stat-nonzero", "gxCountNonZero", 1, true, false, false) {
        array_groups[GROUP_SCRATCH].resize(2);
    }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GyCore_StatTest::get_test_array_types_and_sizes(idx, sizes, types);
        types[GROUP_SCRATCH][0] = GX_8UC1;
        int type = types[GROUP_IN][0];
        // The bare depth serves as a one-channel type for the extracted plane. One-channel inputs
        // need no plane, so their slot gets an empty size.
        if (GX_MAT_CN(type) > 1)
            types[GROUP_SCRATCH][1] = GX_MAT_DEPTH(type);
        else
            sizes[GROUP_SCRATCH][1] = GxSize(0, 0);
    }
    void run_func() override {
        result()[0] = class_call() ? gx::countNonZero(nd(GROUP_IN)) : gxCountNonZero(arr(GROUP_IN));
    }
    void prepare_to_validation(int) override {
        const GxMat* a = matrix_at(GROUP_IN, 0);
        const GxMat* plane = a;
        if (GX_MAT_CN(a->type) > 1) {
            // Extraction counts channels from 0 while the channel of interest counts from 1. This
            // test is single-channel only, so a multi-channel test case always has a channel
            // selected and the index does not go below 0.
            gxTsExtract(a, &group_matrices[GROUP_SCRATCH][1], channel_of_interest - 1);
            plane = &group_matrices[GROUP_SCRATCH][1];
        }
        GxMat* nonzero = &group_matrices[GROUP_SCRATCH][0];
        gxTsCmpS(plane, 0, nonzero, GX_TS_CMP_NE);
        // With both scalar outputs null only the returned count matters. A plane holding 0, 5, 0,
        // 7 gives a mask with two set elements and an expected result of 2.
        expected_result()[0] =
            gxTsMeanStdDevNonZero(a, nonzero, nullptr, nullptr, channel_of_interest);
    }
};

// Compares the mean over the masked elements directly, with no rescaling of the measured row,
// unlike the sum test.
class GyCore_MeanTest : public GyCore_StatTest {
  public:
    GyCore_MeanTest() : GyCore_StatTest("stat-mean", "gxAvg", 4, false, true, false) {}

  protected:
    void run_func() override {
        if (class_call())
            put_scalar(result(), gx::mean(nd(GROUP_IN), nd(GROUP_MASK)));
        else
            put_scalar(result(), gxAvg(arr(GROUP_IN), arr(GROUP_MASK)));
    }
    void prepare_to_validation(int) override {
        GxScalar mean;
        gxTsMeanStdDevNonZero(matrix_at(GROUP_IN, 0), matrix_at(GROUP_MASK, 0), &mean, nullptr,
                              channel_of_interest);
        put_scalar(expected_result(), mean);
    }
};

// The row of eight holds the mean in slots 0 to 3 and the deviation in slots 4 to 7. Measured and
// expected rows must keep this layout.
class GyCore_MeanStdDevTest : public GyCore_StatTest {
  public:
    GyCore_MeanStdDevTest()
        : GyCore_StatTest("stat-mean_stddev", "gxAvgSdv", 8, false, true, false) {}

  protected:
    void run_func() override {
        double* r = result();
        if (class_call()) {
            gx::Scalar mean, sdv;
            gx::meanStdDev(nd(GROUP_IN), mean, sdv, nd(GROUP_MASK));
            put_scalar(r, mean);
            put_scalar(r + 4, sdv);
        } else {
            GxScalar mean, sdv;
            gxAvgSdv(arr(GROUP_IN), &mean, &sdv, arr(GROUP_MASK));
            put_scalar(r, mean);
            put_scalar(r + 4, sdv);
        }
    }
    // Squared means and squared deviations plus 1000: a deviation near zero is still
    // compared relative to a value near 1000.
    void prepare_to_validation(int) override {
        GxScalar mean, sdv;
        gxTsMeanStdDevNonZero(matrix_at(GROUP_IN, 0), matrix_at(GROUP_MASK, 0), &mean, &sdv,
                              channel_of_interest);
        double* e = expected_result();
        put_scalar(e, mean);
        put_scalar(e + 4, sdv);
        // Both rows get the same transform, otherwise they could not be compared. A mean of 3 and
        // a deviation of 2 become 9 and 1004. The pointer e is reused because calling
        // expected_result() again would clear it.
        for (double* r : {e, result()})
            for (int k = 0; k < 4; k++) {
                r[k] *= r[k];
                r[k + 4] = r[k + 4] * r[k + 4] + 1000;
            }
    }
    double get_success_error_level(int idx, int group, int index) override {
        int depth = GX_MAT_DEPTH(group_matrices[GROUP_IN][0].type);
        if (depth == GX_32F) return FLT_EPSILON * 1000;
        // Double and 32-bit integer inputs share a limit of about 2.2e-10, ten times wider than
        // the shared class gives double. Remaining depths go straight to GxArrTest.
        if (depth == GX_64F || depth == GX_32S) return DBL_EPSILON * 1e6;
        return GxArrTest::get_success_error_level(idx, group, index);
    }
};

// Values and positions are packed into one row of six. The positions are compared as numbers, so
// when an extreme value occurs more than once, both functions have to report the same element.
class GyCore_MinMaxLocTest : public GyCore_StatTest {
  public:
    GyCore_MinMaxLocTest()
        : GyCore_StatTest("stat-minmaxloc", "gxMinMaxLoc", 6, true, true, false) {}

  protected:
    // Slot order is minimum, maximum, then x and y of the minimum, then x and y of the maximum.
    // Using one packer for both rows keeps the order identical.
    static void put(double* r, double lo, double hi, GxPoint lo_at, GxPoint hi_at) {
        const double v[] = {
            lo, hi, (double)lo_at.x, (double)lo_at.y, (double)hi_at.x, (double)hi_at.y};
        for (int k = 0; k < 6; k++) r[k] = v[k];
    }
    void run_func() override {
        double lo = 0, hi = 0;
        GxPoint lo_at, hi_at;
        // Always the C call; the class interface choice is not consulted in this test.
        gxMinMaxLoc(arr(GROUP_IN), &lo, &hi, &lo_at, &hi_at, arr(GROUP_MASK));
        put(result(), lo, hi, lo_at, hi_at);
    }
    void prepare_to_validation(int) override {
        double lo = 0, hi = 0;
        GxPoint lo_at, hi_at;
        gxTsMinMaxLoc(matrix_at(GROUP_IN, 0), matrix_at(GROUP_MASK, 0), &lo, &hi, &lo_at, &hi_at,
                      channel_of_interest);
        put(expected_result(), lo, hi, lo_at, hi_at);
    }
};

// Covers plain, difference and relative norms. norm_kind combines the norm in its low three bits
// (1, 2 or 4) with flags above them, and it decides whether a second input and a scratch array are
// needed. It is therefore set before set_mask_and_scratch runs.
class GyCore_NormTest : public GyCore_StatTest {
  public:
    GyCore_NormTest() : GyCore_StatTest("stat-norm", "gxNorm", 1, false, true, true) {
        array_groups[GROUP_SCRATCH].push_back(nullptr);
        static const char* const names[] = {"size",  "coi",      "norm_type", "channels",
                                            "depth", "use_mask", nullptr};
        // Replaces the table chosen by the parent constructor, adding the norm type column.
        timing_param_names = names;
    }

  protected:
    // A relative norm also measures a difference, so both flags lead to the subtraction in
    // prepare_to_validation.
    bool of_difference() { return norm_kind & (GX_RELATIVE | GX_DIFF); }
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GyCore_StatTest::get_test_array_types_and_sizes(idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        int t = gxTsRandomWord(rng) % 3, u = gxTsRandomWord(rng) % 3;
        // A plain norm takes one array; the empty size leaves the second input null, which
        // run_func tests for.
        if (u == 0) sizes[GROUP_IN][1] = GxSize(0, 0);
        // For example t = 2 and u = 1 give 4 + 8 = 12: the low bits select L2 and the remaining 8
        // is the flag part.
        norm_kind = (1 << t) + 8 * u;
        set_mask_and_scratch(sizes, types);
    }
    // Needs the input types, the channel of interest and norm_kind already settled. A mask is
    // dropped for multi-channel input with no channel selected.
    void set_mask_and_scratch(std::vector<GxSize>* sizes, std::vector<int>* types) {
        int type = types[GROUP_IN][0], depth = GX_MAT_DEPTH(type), cn = GX_MAT_CN(type);
        if (cn > 1 && channel_of_interest == 0) sizes[GROUP_MASK][0] = GxSize(0, 0);
        if (of_difference() && depth <= GX_32F) {
            sizes[GROUP_SCRATCH][0] = sizes[GROUP_IN][0];
            // The difference needs a wider type than the input: 10 - 200 = -190 does not fit in an
            // unsigned byte. Integer depths use 32-bit integers and float uses double. Double
            // input has no wider type here and takes the branch without scratch.
            types[GROUP_SCRATCH][0] = GX_MAKETYPE(depth < GX_32F ? GX_32S : GX_64F, cn);
        } else {
            sizes[GROUP_SCRATCH][0] = GxSize(0, 0);
        }
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_StatTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                               use_roi);
        std::string name = timing_string("norm_type", "L2");
        norm_kind = 0;
        // The prefix selects the two-array form and is cut off before the norm is matched:
        // "diff_L1" becomes GX_DIFF plus 2. Without it, the second input is removed. Timing does
        // not cover relative norms.
        if (name.compare(0, 5, "diff_") == 0) {
            norm_kind = GX_DIFF;
            name = name.substr(5);
        } else {
            sizes[GROUP_IN][1] = GxSize(0, 0);
        }
        // Any name other than L1 or L2 counts as the infinity norm.
        norm_kind += name == "L1" ? 2 : name == "L2" ? 4 : 1;
        set_mask_and_scratch(sizes, types);
    }
    int prepare_test_case(int idx) override {
        int code = GyCore_StatTest::prepare_test_case(idx);
        if (code > 0 && ts->testing_mode == GxTS::MODE_TIMING && arr(GROUP_MASK) &&
            GX_MAT_CN(group_matrices[GROUP_IN][0].type) > 1 && channel_of_interest == 0)
            return 0;
        return code;
    }
    int write_default_params(GxTsStorage* fs) override {
        int code = GyCore_StatTest::write_default_params(fs);
        if (code < 0 || ts->testing_mode != GxTS::MODE_TIMING) return code;
        static const char* const kinds[] = {"Inf",     "L1",      "L2",   "diff_Inf",
                                            "diff_L1", "diff_L2", nullptr};
        write_string_list(fs, "norm_type", kinds);
        return code;
    }
    void print_timing_params(int idx, char* ptr, int params_left) override {
        // Drops the flag bits so that only the norm itself is compared; the difference flag is
        // printed separately as a prefix.
        int kind = norm_kind & 7;
        ptr += sprintf(ptr, "%s%s,", norm_kind & GX_DIFF ? "diff_" : "",
                       kind == 1   ? "Inf"
                       : kind == 2 ? "L1"
                                   : "L2");
        GyCore_StatTest::print_timing_params(idx, ptr, params_left - 1);
    }
    void run_func() override {
        GxArr* b = arr(GROUP_IN, 1);
        // The class interface has separate overloads for one and two arrays, while the C function
        // takes a possibly null second array.
        if (class_call())
            result()[0] = b ? gx::norm(nd(GROUP_IN, 0), nd(GROUP_IN, 1), norm_kind, nd(GROUP_MASK))
                            : gx::norm(nd(GROUP_IN, 0), norm_kind, nd(GROUP_MASK));
        else
            result()[0] = gxNorm(arr(GROUP_IN, 0), b, norm_kind, arr(GROUP_MASK));
    }
    void prepare_to_validation(int) override {
        const GxMat* a = matrix_at(GROUP_IN, 0);
        const GxMat* b = matrix_at(GROUP_IN, 1);
        const GxMat* mask = matrix_at(GROUP_MASK, 0);
        const GxMat* src = a;
        // The subtraction may overwrite the first input, which is acceptable only because run_func
        // has already used it. The second input stays intact, as the relative norm still needs it
        // below.
        if (of_difference()) {
            // a - b into the scratch array, or over the first input (64-bit float).
            GxMat* diff = arr(GROUP_SCRATCH) ? &group_matrices[GROUP_SCRATCH][0]
                                             : &group_matrices[GROUP_IN][0];
            gxTsAdd(a, gxScalarAll(1), b, gxScalarAll(-1), GxScalar(), diff, 0);
            src = diff;
        }
        double n = gxTsNorm(src, mask, norm_kind & 7, channel_of_interest);
        // Divides by the norm of the second array. The tiny added term keeps the quotient finite
        // when that array is all zeros and the difference is not too large.
        if (norm_kind & GX_RELATIVE)
            n /= gxTsNorm(b, mask, norm_kind & 7, channel_of_interest) + DBL_EPSILON;
        expected_result()[0] = n;
    }
    double get_success_error_level(int idx, int group, int index) override {
        int depth = GX_MAT_DEPTH(group_matrices[GROUP_IN][0].type);
        // 16-bit inputs get a fixed limit; the other depths follow the shared rules.
        if (depth == GX_16U || depth == GX_16S) return 1e-4;
        return GyCore_StatTest::get_success_error_level(idx, group, index);
    }

    int norm_kind = 0;
};

} // namespace

// Registers the shared class itself: result width 0, single-channel only, no mask, one input. It
// bypasses the GyCore_StatTest constructor, so neither the column names nor the drop_timing_lists
// call there apply to it.
BASEPROBE_TEST(statGroup, GyCore_StatTestImpl, "stat", "", 0, true, false, false)
BASEPROBE_TEST(statSumTest, GyCore_SumTest)
BASEPROBE_TEST(statNonZeroTest, GyCore_NonZeroTest)
BASEPROBE_TEST(statMeanTest, GyCore_MeanTest)
BASEPROBE_TEST(statMeanStdDevTest, GyCore_MeanStdDevTest)
BASEPROBE_TEST(statMinMaxLocTest, GyCore_MinMaxLocTest)
BASEPROBE_TEST(statNormTest, GyCore_NormTest)
