// Tests of the element-wise operations: arithmetic, minimum and maximum, memory
// operations, bitwise logic, comparison, conversion, matrix sort and symmetric completion.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "baseprobe.hpp"
#include "gycore/arithm.h"
#include "gycore/arithm.hpp"
#include "gycore/array.h"
#include "gycore/matnd.hpp"

const GxSize gycore_timing_sizes[] = {{10, 10}, {100, 100}, {720, 480}, {-1, -1}};
// Paired by index with the sizes above, so both lists need the same length and the same {-1, -1}
// end mark. The 100 x 100 case lies within a 720 x 480 array; the other two cases fill their
// arrays.
const GxSize gycore_timing_whole_sizes[] = {{10, 10}, {720, 480}, {720, 480}, {-1, -1}};
const int gycore_timing_depths[] = {GX_8U, GX_16U, GX_16S, GX_32S, GX_32F, GX_64F, -1};
const int gycore_timing_channels[] = {1, 2, 3, 4, -1};

namespace {

// Decides whether a scalar allows an exact comparison on integer depths: 3.0 passes, 2.5 does not,
// and NaN does not either because it differs from itself.
bool isInteger(double v) {
    return v == std::floor(v);
}

// ---- family base ---------------------------------------------------------------------

class GyCore_ArithmTestImpl : public GyCore_TimedArrTest {
  public:
    // Bits of scalar_flags select the scalars drawn at random for a case: 1 for alpha, 2 for beta,
    // 4 for gamma. Two inputs are set up here; derived constructors drop or add some afterwards.
    // The null entries just reserve one array each in a group, and the arrays themselves are made
    // later for each case.
    GyCore_ArithmTestImpl(const char* test_name, const char* test_funcs, int scalar_flags_,
                          bool mask_allowed, bool take_abs_)
        : GyCore_TimedArrTest(test_name, test_funcs), scalar_flags(scalar_flags_),
          take_abs(take_abs_) {
        array_groups[GROUP_IN].resize(2);
        in_place_result = mask_allowed;
        if (mask_allowed) {
            // Under a mask the elements left out must keep their earlier content, so the output is
            // also an input. It then needs an expected twin that starts with the same content, and
            // a scratch array for the unmasked reference result.
            for (int g : {GROUP_IN_OUT, GROUP_EXPECTED_IN_OUT, GROUP_SCRATCH, GROUP_MASK})
                array_groups[g].push_back(nullptr);
        } else {
            array_groups[GROUP_OUT].push_back(nullptr);
            array_groups[GROUP_EXPECTED_OUT].push_back(nullptr);
        }
    }

  protected:
    // The reference is alpha * a + beta * b + gamma, with the absolute value taken if take_abs is
    // set. Tests that fit this form just choose the scalars and inherit the method. With a mask
    // the full result goes to the scratch array first and is then copied through the mask, so the
    // untouched elements of the expected array survive.
    void prepare_to_validation(int) override {
        GxMat* target = masked() ? &group_matrices[GROUP_SCRATCH][0] : expected();
        gxTsAdd(input(0), alpha, input(1), beta, gamma, target, take_abs);
        if (masked()) gxTsCopy(target, expected(), mask_mat());
    }

    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        // The random state is shared by the whole run. Adding, removing or reordering draws here
        // or in an override changes the arrays and scalars of the cases that follow.
        uint64_t* rng = &ts->random_state;
        int depth, cn;
        random_depth_and_channels(&depth, &cn);
        GxArrTest::get_test_array_types_and_sizes(idx, sizes, types);
        generate_scalars(depth);
        // One depth and channel count for the whole case, whatever the base call chose; the mask
        // is the exception and stays a single 8-bit channel. Overrides that need differing types
        // change them after calling this method.
        for (int g = 0; g < GROUP_COUNT; g++)
            for (int& t : types[g]) t = g == GROUP_MASK ? GX_8UC1 : GX_MAKETYPE(depth, cn);
        // About one case in three goes through the C++ interface, the others through the C
        // functions.
        use_class_interface = gxTsRandomWord(rng) % 3 == 0;
    }

    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes, use_roi);
        // Tests without inputs take the depth of their output.
        int g = !types[GROUP_IN].empty()       ? GROUP_IN
                : !types[GROUP_IN_OUT].empty() ? GROUP_IN_OUT
                                               : GROUP_OUT;
        // The scalars depend on the depth, so they are drawn after the base has filled in the
        // types. A group is read just if it is not empty: a fill test, for example, has no input
        // and takes the depth of its in-out array.
        generate_scalars(GX_MAT_DEPTH(types[g][0]));
        use_class_interface = false;
    }

    // Draws the flagged scalars channel by channel. With no flags the loop does not run, so values
    // set in a constructor, such as the 1 and -1 of a subtraction, last through the whole run and
    // no random numbers are used up.
    void generate_scalars(int depth) {
        uint64_t* rng = &ts->random_state;
        for (int k = 0; k < 4 && scalar_flags; k++) {
            GxScalar* targets[] = {&alpha, &beta, &gamma};
            for (int s = 0; s < 3; s++) {
                if (!(scalar_flags & (1 << s))) continue;
                double f = gxTsRandomFraction(rng);
                // The magnitude is 2 to the power 6 * (f - 0.5), spread evenly on a logarithmic
                // scale: f = 0 gives 1/8, f = 0.5 gives 1, f near 1 gives almost 8.
                double magnitude = std::exp((f - 0.5) * 3 * 2 * std::log(2.0));
                double v = (gxTsRandomWord(rng) & 1) ? magnitude : -magnitude;
                // For timing, the two factors are limited to [-1, 1]; gamma, at s = 2, keeps its
                // full range.
                if (ts->testing_mode == GxTS::MODE_TIMING && s < 2)
                    v = std::min(std::max(v, -1.0), 1.0);
                targets[s]->val[k] = v;
            }
        }
        // Rounds the scalars to single precision and writes them back in place, because wide is a
        // header over s->val itself. Otherwise the reference would work with a double such as 0.1
        // while a single-precision routine works with its float neighbour, and the difference
        // would count as an error.
        if (depth == GX_32F) {
            for (GxScalar* s : {&alpha, &beta, &gamma}) {
                GxMat wide = gxMat(1, 4, GX_64FC1, s->val);
                GxMat narrow = gxMat(1, 4, GX_32FC1, rounding_scratch);
                gxTsConvert(&wide, &narrow);
                gxTsConvert(&narrow, &wide);
            }
        }
    }

    // Integral scalar operand for integer depths (halves to even).
    void round_scalar_to_int() {
        // Changes gamma itself, not a copy. Since the tested function runs before the reference is
        // computed, both sides see the same integral scalar: 2.5 becomes 2 and 3.5 becomes 4.
        // Floating-point depths keep the fraction. The test relies on the integer depth codes
        // lying below GX_32F.
        if (GX_MAT_DEPTH(group_matrices[GROUP_IN][0].type) >= GX_32F) return;
        for (double& v : gamma.val) v = std::nearbyint(v);
    }

    // ---- access to the arrays of the case ----
    const GxMat* input(size_t i) { return matrix_at(GROUP_IN, i); }
    // Tests set up with a mask, and the merge test, keep their result in the in-out group; the
    // others use the plain output group. Going through this choice lets one run_func serve both
    // layouts.
    int out_group() { return array_groups[GROUP_IN_OUT].empty() ? GROUP_OUT : GROUP_IN_OUT; }
    GxArr* out() { return arr(out_group()); }
    GxArr* mask() { return arr(GROUP_MASK); }
    // Checked for each case, not for each test: a test that allows a mask may still get a case
    // without one, and then the reference is written straight to the expected array.
    bool masked() { return mask() != nullptr; }
    const GxMat* mask_mat() { return masked() ? &group_matrices[GROUP_MASK][0] : nullptr; }
    GxMat* expected() {
        return array_groups[GROUP_EXPECTED_IN_OUT].empty()
                   ? &group_matrices[GROUP_EXPECTED_OUT][0]
                   : &group_matrices[GROUP_EXPECTED_IN_OUT][0];
    }
    // Class-interface matrix view of an array of the case (no copy); an absent array is empty.
    gx::Mat mat(int group, size_t i = 0) {
        GxArr* a = arr(group, i);
        return a ? gx::arrayToMat(a) : gx::Mat();
    }
    int input_depth() { return GX_MAT_DEPTH(group_matrices[GROUP_IN][0].type); }
    void set_all(GxScalar* s, double v) { *s = gxScalarAll(v); }
    void remove_last(int group) { array_groups[group].pop_back(); }

    // Backing storage for the 1 x 4 float matrix in generate_scalars; its contents have no meaning
    // between calls.
    float rounding_scratch[4] = {};
    // Scalars that are neither flagged nor set by a constructor keep their initial value for the
    // whole run, so a reference that uses them depends on that value.
    GxScalar alpha, beta, gamma;
    int scalar_flags;
    bool take_abs;
};

// Named tests of the family keep no timing lists of their own.
class GyCore_ArithmTest : public GyCore_ArithmTestImpl {
  public:
    GyCore_ArithmTest(const char* test_name, const char* test_funcs, int scalar_flags_,
                      bool mask_allowed, bool take_abs_)
        : GyCore_ArithmTestImpl(test_name, test_funcs, scalar_flags_, mask_allowed, take_abs_) {
        use_plain_timing(mask_allowed);
    }
};

// ---- arithmetic -----------------------------------------------------------------------

// Two-array sums and differences: alpha * a + beta * b under the optional mask.
class GyCore_AddSubTest : public GyCore_ArithmTest {
  public:
    // No scalar flags, so alpha = 1 and beta = 1 or -1 stay fixed and the inherited reference
    // gives a + b or a - b.
    GyCore_AddSubTest(const char* test_name, const char* test_funcs, bool subtract)
        : GyCore_ArithmTest(test_name, test_funcs, 0, true, false), add(!subtract) {
        set_all(&alpha, 1);
        set_all(&beta, subtract ? -1 : 1);
    }

  protected:
    void run_func() override {
        if (!use_class_interface) {
            (add ? gxAdd : gxSub)(arr(GROUP_IN, 0), arr(GROUP_IN, 1), out(), mask());
        } else if (add) {
            // The overload without a mask is called when the case has none, so both overloads get
            // exercised by the random cases.
            masked() ? gx::add(nd(GROUP_IN, 0), nd(GROUP_IN, 1), nd(out_group()), nd(GROUP_MASK))
                     : gx::add(nd(GROUP_IN, 0), nd(GROUP_IN, 1), nd(out_group()));
        } else {
            masked()
                ? gx::subtract(nd(GROUP_IN, 0), nd(GROUP_IN, 1), nd(out_group()), nd(GROUP_MASK))
                : gx::subtract(nd(GROUP_IN, 0), nd(GROUP_IN, 1), nd(out_group()));
        }
    }

    bool add;
};

class GyCore_AddSTest : public GyCore_ArithmTest {
  public:
    // One input with alpha = 1 and a random gamma, so the inherited reference is a + gamma under
    // the mask.
    GyCore_AddSTest() : GyCore_ArithmTest("arithm-adds", "gxAddS", 4, true, false) {
        remove_last(GROUP_IN);
        set_all(&alpha, 1);
    }

  protected:
    void run_func() override {
        // Must come before s is built from gamma, or the call would use the fractional scalar
        // while the reference uses the rounded one.
        round_scalar_to_int();
        gx::Scalar s(gamma);
        if (use_class_interface) {
            gx::add(nd(GROUP_IN), s, nd(out_group()), nd(GROUP_MASK));
        } else if (group_matrices[GROUP_IN][0].cols % 2 == 0) {
            // Even widths take this path and odd widths the subtraction below, so a 10-column case
            // adds the scalar directly and an 11-column case subtracts its negative.
            gxAddS(arr(GROUP_IN), gamma, out(), mask());
        } else {
            // The sum as the difference with the negated scalar.
            gx::Scalar neg(-s[0], -s[1], -s[2], -s[3]);
            // a - (-s) equals a + s, so the same reference applies. The views made by mat() refer
            // to the test's own arrays, which is how the result reaches the comparison.
            gx::subtract(mat(GROUP_IN), neg, mat(out_group()), mat(GROUP_MASK));
        }
    }
};

// Scalar minus array: alpha = -1 turns the inherited reference into gamma - a, and the scalar is
// rounded for integer depths as in the scalar addition.
class GyCore_SubRSTest : public GyCore_ArithmTest {
  public:
    GyCore_SubRSTest() : GyCore_ArithmTest("arithm-subrs", "gxSubRS", 4, true, false) {
        remove_last(GROUP_IN);
        set_all(&alpha, -1);
    }

  protected:
    void run_func() override {
        round_scalar_to_int();
        if (use_class_interface)
            gx::subtract(gx::Scalar(gamma), nd(GROUP_IN), nd(out_group()), nd(GROUP_MASK));
        else
            gxSubRS(arr(GROUP_IN), gamma, out(), mask());
    }
};

// Weighted sum with random alpha, beta and gamma (flags 1 + 2 + 4 = 7), checked against the
// inherited reference without a mask.
class GyCore_AddWeightedTest : public GyCore_ArithmTest {
  public:
    GyCore_AddWeightedTest()
        : GyCore_ArithmTest("arithm-addweighted", "gxAddWeighted", 7, false, false) {}

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GyCore_ArithmTest::get_test_array_types_and_sizes(idx, sizes, types);
        // The tested function takes one number per weight, while the reference works with a scalar
        // per channel. Spreading channel 0 over the other channels makes the two agree on
        // multi-channel arrays.
        for (GxScalar* s : {&alpha, &beta, &gamma}) set_all(s, s->val[0]);
    }
    void run_func() override {
        if (use_class_interface)
            gx::addWeighted(nd(GROUP_IN, 0), alpha.val[0], nd(GROUP_IN, 1), beta.val[0],
                            gamma.val[0], nd(out_group()));
        else
            gxAddWeighted(arr(GROUP_IN, 0), alpha.val[0], arr(GROUP_IN, 1), beta.val[0],
                          gamma.val[0], out());
    }
    // Integer results may differ by 2. Single-precision results get a bound that grows with the
    // largest possible terms: for weights 2 and -0.5, element bounds -100 and 100 and gamma 1 it
    // is (2.5 * 200 + 1) * 500 * FLT_EPSILON, about 0.03. Double precision keeps the level of the
    // base class.
    double get_success_error_level(int idx, int group, int index) override {
        int type = group_matrices[group][index].type, depth = GX_MAT_DEPTH(type);
        if (depth < GX_32F) return 2;
        if (depth == GX_64F) return GyCore_ArithmTest::get_success_error_level(idx, group, index);
        GxScalar low, high;
        get_minmax_bounds(group, index, type, &low, &high);
        // Bounds the sum of the term magnitudes, not the result. When alpha * a and beta * b
        // nearly cancel the result is small, but its rounding error still has the size of the
        // terms.
        return ((std::fabs(alpha.val[0]) + std::fabs(beta.val[0])) *
                    (std::fabs(low.val[0]) + std::fabs(high.val[0])) +
                std::fabs(gamma.val[0])) *
               500 * FLT_EPSILON;
    }
};

// With alpha = 1, beta = -1 and take_abs set, the inherited reference is |a - b|.
class GyCore_AbsDiffTest : public GyCore_ArithmTest {
  public:
    GyCore_AbsDiffTest() : GyCore_ArithmTest("arithm-absdiff", "gxAbsDiff", 0, false, true) {
        set_all(&alpha, 1);
        set_all(&beta, -1);
    }

  protected:
    void run_func() override {
        if (use_class_interface)
            gx::absdiff(nd(GROUP_IN, 0), nd(GROUP_IN, 1), nd(out_group()));
        else
            gxAbsDiff(arr(GROUP_IN, 0), arr(GROUP_IN, 1), out());
    }
};

// The reference is |gamma - a|, which equals |a - gamma|. Note the argument order of the C
// function: the output comes before the scalar.
class GyCore_AbsDiffSTest : public GyCore_ArithmTest {
  public:
    GyCore_AbsDiffSTest() : GyCore_ArithmTest("arithm-absdiffs", "gxAbsDiffS", 4, false, true) {
        remove_last(GROUP_IN);
        set_all(&alpha, -1);
    }

  protected:
    void run_func() override {
        round_scalar_to_int();
        if (use_class_interface)
            gx::absdiff(nd(GROUP_IN), gx::Scalar(gamma), nd(out_group()));
        else
            gxAbsDiffS(arr(GROUP_IN), out(), gamma);
    }
};

// Scaled product of two arrays. Just channel 0 of gamma is used, as the scale, and the reference
// is replaced because a product is not of the alpha * a + beta * b form.
class GyCore_MulTest : public GyCore_ArithmTest {
  public:
    GyCore_MulTest() : GyCore_ArithmTest("arithm-mul", "gxMul", 4, false, false) {
        timing_param_names = names;
    }

  protected:
    // Single source of the factor for the tested call, the reference, the tolerance and the timing
    // label, so these cannot drift apart.
    double scale() const { return gamma.val[0]; }
    void run_func() override {
        if (use_class_interface)
            gx::multiply(nd(GROUP_IN, 0), nd(GROUP_IN, 1), nd(out_group()), scale());
        else
            gxMul(arr(GROUP_IN, 0), arr(GROUP_IN, 1), out(), scale());
    }
    void prepare_to_validation(int) override {
        gxTsMul(input(0), input(1), gxScalarAll(scale()), expected());
    }
    // On integer depths a whole-number scale must give the exact result; a fractional one may
    // round differently by 1. Floating-point depths keep the base level.
    double get_success_error_level(int idx, int group, int index) override {
        if (GX_MAT_DEPTH(group_matrices[group][index].type) < GX_32F)
            return isInteger(scale()) ? 0 : 1;
        return GyCore_ArithmTest::get_success_error_level(idx, group, index);
    }
    int write_default_params(GxTsStorage* fs) override {
        int code = GyCore_ArithmTest::write_default_params(fs);
        // A negative code is passed on as a failure, and outside timing mode there is nothing to
        // add. The lists written here are the ones timing_string looks up later, so the names have
        // to match.
        if (code < 0 || ts->testing_mode != GxTS::MODE_TIMING) return code;
        static const char* const scales[] = {"scale==1", "scale!=1", nullptr};
        start_write_param(fs);
        write_string_list(fs, "scale", scales);
        return code;
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_ArithmTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                                 use_roi);
        std::string text = timing_string("scale", "scale==1");
        // Matches by substring, so a text containing "==1" selects the unscaled product; another
        // text falls through to the scaled one.
        if (text.find("==1") != std::string::npos) {
            gamma.val[0] = 1;
            return;
        }
        // A drawn factor of exactly 1 would time the unscaled product under the other label, so it
        // is replaced by 1 / pi, about 0.318.
        double x = gamma.val[0] == 1 ? 1 / M_PI : gamma.val[0];
        int depth = GX_MAT_DEPTH(types[GROUP_IN][0]);
        if (depth >= GX_16U && depth <= GX_32S) {
            // Keeps the product of two large values within the range of the depth. For a 16-bit
            // signed array the factor is at most 1 / 32767 in magnitude, so 32767 * 32767 scales
            // back to about 32767 instead of saturating.
            double m = 1 / gxTsMaxVal(depth);
            x = std::min(std::max(x, -m), m);
            // A negative factor would drive the unsigned products to 0 by saturation, so its sign
            // is dropped.
            if (depth == GX_16U) x = std::fabs(x);
        }
        gamma.val[0] = x;
        ts->write_message(GxTS::STREAM_TEST_LOG, "alpha = %g\n", x);
    }
    void print_timing_params(int idx, char* ptr, int params_left) override {
        // Writes this test's own column first, moves the pointer past it and hands the rest to the
        // base with one column fewer to print. The other print_timing_params overrides follow the
        // same pattern.
        ptr += sprintf(ptr, "%s,", scale() == 1 ? "scale==1" : "scale!=1");
        GyCore_ArithmTest::print_timing_params(idx, ptr, params_left - 1);
    }

  private:
    // Null-terminated, and static because timing_param_names keeps just the pointer.
    static constexpr const char* names[] = {"size", "scale", "channels", "depth", nullptr};
};

// Division: s * a / b, or s / a with one input.
class GyCore_DivTest : public GyCore_ArithmTest {
  public:
    // The reciprocal form is made by dropping an input; reciprocal() later reads the mode back
    // from the input count, so no flag is stored.
    GyCore_DivTest(const char* test_name, bool reciprocal)
        : GyCore_ArithmTest(test_name, "gxDiv", 4, false, false) {
        if (reciprocal) remove_last(GROUP_IN);
    }

  protected:
    bool reciprocal() { return array_groups[GROUP_IN].size() == 1; }
    void run_func() override {
        double s = gamma.val[0];
        // With one input the array is the divisor and the scale is the numerator. The C function
        // expresses this with a null first argument, the C++ interface with a separate overload.
        if (reciprocal())
            use_class_interface ? gx::divide(s, nd(GROUP_IN), nd(out_group()))
                                : gxDiv(nullptr, arr(GROUP_IN), out(), s);
        else
            use_class_interface ? gx::divide(nd(GROUP_IN, 0), nd(GROUP_IN, 1), nd(out_group()), s)
                                : gxDiv(arr(GROUP_IN, 0), arr(GROUP_IN, 1), out(), s);
    }
    // Follows the same split as run_func: in the reciprocal form input 0 is the divisor and the
    // numerator is null. The scale is spread over the channels because the tested call takes a
    // single number.
    void prepare_to_validation(int) override {
        if (reciprocal())
            gxTsDiv(nullptr, input(0), gxScalarAll(gamma.val[0]), expected());
        else
            gxTsDiv(input(0), input(1), gxScalarAll(gamma.val[0]), expected());
    }
    void print_timing_params(int idx, char* ptr, int params_left) override {
        ptr += sprintf(ptr, "%s,", reciprocal() ? "s/B(i)" : "s*A(i)/B(i)");
        GyCore_ArithmTest::print_timing_params(idx, ptr, params_left - 1);
    }
};

// Minimum and maximum on one-channel arrays, exact.
class GyCore_MinMaxBaseTest : public GyCore_ArithmTest {
  public:
    // A nonzero scalar_flags_ also means that the second operand is a scalar, so the second input
    // array is removed. max_op selects the maximum when nonzero and the minimum when zero.
    GyCore_MinMaxBaseTest(const char* test_name, const char* test_funcs, int max_op_,
                          int scalar_flags_)
        : GyCore_ArithmTest(test_name, test_funcs, scalar_flags_, false, false), max_op(max_op_) {
        if (scalar_flags_) remove_last(GROUP_IN);
        timing_param_names = names;
    }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GyCore_ArithmTest::get_test_array_types_and_sizes(idx, sizes, types);
        // A bare depth code is also the type code of a one-channel array, so stripping the channel
        // count makes the arrays single-channel.
        for (int g = 0; g < GROUP_COUNT; g++)
            for (int& t : types[g]) t = GX_MAT_DEPTH(t);
    }
    double get_success_error_level(int, int, int) override { return 0; }
    void run_func() override {
        bool with_scalar = array_groups[GROUP_IN].size() == 1;
        // The scalar is not rounded for integer depths here. The same fractional value goes to the
        // reference, and the tolerance is 0, so both sides must convert it alike.
        double s = gamma.val[0];
        if (use_class_interface) {
            if (with_scalar)
                max_op ? gx::max(nd(GROUP_IN), s, nd(out_group()))
                       : gx::min(nd(GROUP_IN), s, nd(out_group()));
            else
                max_op ? gx::max(nd(GROUP_IN, 0), nd(GROUP_IN, 1), nd(out_group()))
                       : gx::min(nd(GROUP_IN, 0), nd(GROUP_IN, 1), nd(out_group()));
        } else if (with_scalar) {
            (max_op ? gxMaxS : gxMinS)(arr(GROUP_IN), s, out());
        } else {
            (max_op ? gxMax : gxMin)(arr(GROUP_IN, 0), arr(GROUP_IN, 1), out());
        }
    }
    void prepare_to_validation(int) override {
        if (array_groups[GROUP_IN].size() == 1)
            gxTsMinMaxS(input(0), gamma.val[0], expected(), max_op);
        else
            gxTsMinMax(input(0), input(1), expected(), max_op);
    }

    int max_op;

  private:
    static constexpr const char* names[] = {"size", "depth", nullptr};
};

// ---- memory operations ----------------------------------------------------------------

class GyCore_MemTestImpl : public GyCore_ArithmTestImpl {
  public:
    // Base of the memory operations. They move or set values without arithmetic, so the tolerance
    // below is 0 for every depth.
    GyCore_MemTestImpl(const char* test_name, const char* test_funcs, int scalar_flags_,
                       bool mask_allowed)
        : GyCore_ArithmTestImpl(test_name, test_funcs, scalar_flags_, mask_allowed, false) {}

  protected:
    double get_success_error_level(int, int, int) override { return 0; }
};

class GyCore_MemTest : public GyCore_MemTestImpl {
  public:
    GyCore_MemTest(const char* test_name, const char* test_funcs, int scalar_flags_,
                   bool mask_allowed, int inputs)
        : GyCore_MemTestImpl(test_name, test_funcs, scalar_flags_, mask_allowed) {
        use_plain_timing(mask_allowed);
        // Overrides the two inputs set up by the base constructor. Tests that fill an array have
        // none; copying, flipping, transposing and the like have one.
        array_groups[GROUP_IN].resize(inputs);
    }
};

// Writes gamma on the diagonal and zero elsewhere. Having no input, it checks that earlier content
// of the output is overwritten completely, as the reference sets the whole array.
class GyCore_SetIdentityTest : public GyCore_MemTest {
  public:
    GyCore_SetIdentityTest() : GyCore_MemTest("mem-setidentity", "gxSetIdentity", 4, false, 0) {}

  protected:
    void run_func() override {
        if (use_class_interface)
            gx::setIdentity(mat(out_group()), gx::Scalar(gamma));
        else
            gxSetIdentity(out(), gamma);
    }
    void prepare_to_validation(int) override { gxTsSetIdentity(expected(), gamma); }
};

class GyCore_SetZeroTest : public GyCore_MemTest {
  public:
    GyCore_SetZeroTest() : GyCore_MemTest("mem-setzero", "gxSetZero", 0, false, 0) {}

  protected:
    void run_func() override {
        if (use_class_interface) {
            // The view is a named object because setTo is called on it; it writes through to the
            // test's output array. The empty MatND as mask means that all elements are set.
            gx::MatND view = nd(out_group());
            view.setTo(gx::Scalar(0), gx::MatND());
        } else {
            gxSetZero(out());
        }
    }
    void prepare_to_validation(int) override { gxTsZero(expected()); }
};

// gamma in every element under the mask (the base reference with no inputs).
class GyCore_FillTest : public GyCore_MemTest {
  public:
    GyCore_FillTest() : GyCore_MemTest("mem-fill", "gxSet", 4, true, 0) {}

  protected:
    // The reference is inherited: with no input arrays the sum reduces to gamma, and the scratch
    // array carries it through the mask. In the C++ branch the mask goes through nd() whether or
    // not the case has one.
    void run_func() override {
        if (use_class_interface) {
            gx::MatND view = nd(out_group());
            view.setTo(gx::Scalar(gamma), nd(GROUP_MASK));
        } else {
            gxSet(out(), gamma, mask());
        }
    }
};

// Copy under an optional mask. The reference copies straight into the expected array, without the
// scratch step, because a masked copy already leaves the other elements alone.
class GyCore_CopyTest : public GyCore_MemTest {
  public:
    GyCore_CopyTest() : GyCore_MemTest("mem-copy", "gxCopy", 0, true, 1) {}

  protected:
    void run_func() override {
        if (use_class_interface) {
            gx::MatND dst = nd(out_group());
            // Chooses between the two copyTo overloads, so the form without a mask is tested too.
            if (masked())
                nd(GROUP_IN).copyTo(dst, nd(GROUP_MASK));
            else
                nd(GROUP_IN).copyTo(dst);
        } else {
            gxCopy(arr(GROUP_IN), out(), mask());
        }
    }
    void prepare_to_validation(int) override { gxTsCopy(input(0), expected(), mask_mat()); }
};

// Transposition and flipping; in place, the input is first copied into the output.
class GyCore_InPlaceMemTest : public GyCore_MemTest {
  public:
    GyCore_InPlaceMemTest(const char* test_name, const char* test_funcs)
        : GyCore_MemTest(test_name, test_funcs, 0, false, 1) {}

  protected:
    int prepare_test_case(int idx) override {
        int code = GyCore_MemTest::prepare_test_case(idx);
        // The input must be in the output before the tested function runs on the output alone. The
        // input array itself is not modified, so the reference can still be computed from it. A
        // code of 0 or less means no case was prepared and there is nothing to copy.
        if (code > 0 && in_place) gxTsCopy(input(0), &group_matrices[GROUP_OUT][0]);
        return code;
    }
    bool in_place = false;
};

class GyCore_TransposeTest : public GyCore_InPlaceMemTest {
  public:
    GyCore_TransposeTest() : GyCore_InPlaceMemTest("mem-transpose", "gxTranspose") {}

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        // One draw supplies two decisions: bit 0 makes the case square, and bit 1 then makes it
        // run in place. About half of the cases are square and a quarter run in place.
        unsigned r = gxTsRandomWord(&ts->random_state);
        GyCore_InPlaceMemTest::get_test_array_types_and_sizes(idx, sizes, types);
        in_place = false;
        // In place requires a square array, because source and destination share one header and
        // therefore one shape.
        if (r & 1) {
            sizes[GROUP_IN][0].height = sizes[GROUP_IN][0].width;
            in_place = (r & 2) != 0;
        }
        // GxSize takes the width first, so passing the height first swaps them: an input 5 wide
        // and 3 high gets an output 3 wide and 5 high. This follows the squaring above, which
        // changes the input height.
        GxSize t(sizes[GROUP_IN][0].height, sizes[GROUP_IN][0].width);
        sizes[GROUP_OUT][0] = sizes[GROUP_EXPECTED_OUT][0] = t;
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_InPlaceMemTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                                     use_roi);
        GxSize s = sizes[GROUP_IN][0], w = whole_sizes[GROUP_IN][0];
        // The enclosing arrays are swapped along with the views; otherwise a tall output view
        // might not fit into a wide enclosing array. The expected array is not touched here.
        sizes[GROUP_OUT][0] = GxSize(s.height, s.width);
        whole_sizes[GROUP_OUT][0] = GxSize(w.height, w.width);
        in_place = false;
    }
    void run_func() override {
        if (in_place)
            gxTranspose(out(), out());
        else
            gxTranspose(arr(GROUP_IN), out());
    }
    // Reads the input group in both modes; after an in-place run the output no longer holds the
    // original values.
    void prepare_to_validation(int) override { gxTsTranspose(input(0), expected()); }
};

class GyCore_FlipTest : public GyCore_InPlaceMemTest {
  public:
    GyCore_FlipTest() : GyCore_InPlaceMemTest("mem-flip", "gxFlip") { timing_param_names = names; }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        // Bits 0 and 1 choose the direction and bit 2 the in-place mode, so the two are
        // independent.
        unsigned r = gxTsRandomWord(&ts->random_state);
        GyCore_InPlaceMemTest::get_test_array_types_and_sizes(idx, sizes, types);
        // -1 flips around both axes and appears twice, so it gets half of the cases; 0 and 1 get a
        // quarter each.
        static const int codes[] = {-1, -1, 0, 1};
        flip_code = codes[r % 4];
        in_place = (r & 4) != 0;
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_InPlaceMemTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                                     use_roi);
        std::string op = timing_string("flip_op", "center");
        // Inverse of the labels in print_timing_params: "vert" is 0, "horiz" is 1, and "center" or
        // an unknown text is -1.
        flip_code = op == "vert" ? 0 : op == "horiz" ? 1 : -1;
        in_place = false;
    }
    int write_default_params(GxTsStorage* fs) override {
        int code = GyCore_InPlaceMemTest::write_default_params(fs);
        if (code < 0 || ts->testing_mode != GxTS::MODE_TIMING) return code;
        static const char* const ops[] = {"vert", "horiz", "center", nullptr};
        start_write_param(fs);
        write_string_list(fs, "flip_op", ops);
        return code;
    }
    void print_timing_params(int idx, char* ptr, int params_left) override {
        ptr += sprintf(ptr, "%s,", flip_code == 0 ? "vert" : flip_code > 0 ? "horiz" : "center");
        GyCore_InPlaceMemTest::print_timing_params(idx, ptr, params_left - 1);
    }
    // In place, the output is passed as both source and destination; prepare_test_case has already
    // copied the input there.
    void run_func() override { gxFlip(in_place ? out() : arr(GROUP_IN), out(), flip_code); }
    void prepare_to_validation(int) override { gxTsFlip(input(0), expected(), flip_code); }

    int flip_code = 0;

  private:
    static constexpr const char* names[] = {"size", "flip_op", "channels", "depth", nullptr};
};

// Splitting a multi-channel array M into planes of S, or merging them back. With one
// plane S has M's size; with all planes S stacks them, plane i in rows i*h .. (i+1)*h-1.
class GyCore_SplitMergeBaseTest : public GyCore_MemTest {
  public:
    GyCore_SplitMergeBaseTest(const char* test_name, const char* test_funcs, bool split)
        : GyCore_MemTest(test_name, test_funcs, 0, false, 1), is_split(split) {
        // Merging a single plane must leave the other channels of M as they were, so M is an
        // in-out array with an expected twin. The plain output arrays added by the base
        // constructor are removed again.
        if (!split) {
            remove_last(GROUP_OUT);
            remove_last(GROUP_EXPECTED_OUT);
            array_groups[GROUP_IN_OUT].push_back(nullptr);
            array_groups[GROUP_EXPECTED_IN_OUT].push_back(nullptr);
        }
        timing_param_names = names;
        // Replaces the common channel list: one-channel arrays have nothing to split or merge.
        timing_channels = plane_channels;
    }
    ~GyCore_SplitMergeBaseTest() override { release_planes(); }

  protected:
    // Map the roles M and S to groups for the current direction. A split reads M from the inputs
    // and writes S to the outputs; a merge reads S from the inputs and updates M in the in-out
    // group. The rest of the class uses roles, so it does not repeat this choice.
    int m_group() { return is_split ? GROUP_IN : GROUP_IN_OUT; }
    int s_group() { return is_split ? GROUP_OUT : GROUP_IN; }
    // Groups of the reference: M' and S'.
    int m_ref_group() { return is_split ? GROUP_IN : GROUP_EXPECTED_IN_OUT; }
    // The side that is only read has no expected twin, so the reference takes the input array
    // itself.
    int s_ref_group() { return is_split ? GROUP_EXPECTED_OUT : GROUP_IN; }

    // m_size must be passed by value: callers hand in an element of sizes, which the loop
    // overwrites.
    void set_plane_types(std::vector<GxSize>* sizes, std::vector<int>* types, int depth, int cn,
                         GxSize m_size) {
        GxSize s_size = m_size;
        // Stacks the planes vertically: M of 4 x 3 with 3 channels gives S of 4 x 9. With one
        // plane chosen, S keeps the size of M.
        if (plane_index < 0) s_size.height *= cn;
        for (int g = 0; g < GROUP_COUNT; g++)
            for (size_t i = 0; i < types[g].size(); i++) {
                // True where the group plays the role of M. In a split that is the input and in a
                // merge it is everything but the input.
                bool multi = g == GROUP_IN ? is_split : !is_split;
                types[g][i] = GX_MAKETYPE(depth, multi ? cn : 1);
                sizes[g][i] = multi ? m_size : s_size;
            }
    }
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GyCore_MemTest::get_test_array_types_and_sizes(idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        // 2, 3 or 4 channels; four is also the size of plane_headers and the number of planes the
        // C functions take.
        int cn = gxTsRandomWord(rng) % 3 + 2;
        int depth = GX_MAT_DEPTH(types[GROUP_IN][0]);
        // Three cases in four use one random plane; the rest use the whole set, marked by -1. The
        // second draw is made just when a single plane is chosen.
        plane_index = gxTsRandomWord(rng) % 4 != 0 ? (int)(gxTsRandomWord(rng) % cn) : -1;
        set_plane_types(sizes, types, depth, cn, sizes[GROUP_IN][0]);
        image_planes = gxTsRandomWord(rng) & 1;
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_MemTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                              use_roi);
        int cn = GX_MAT_CN(types[GROUP_IN][0]), depth = GX_MAT_DEPTH(types[GROUP_IN][0]);
        bool single = timing_string("planes", "") == "single";
        plane_index = single ? (int)(gxTsRandomWord(&ts->random_state) % cn) : -1;
        set_plane_types(sizes, types, depth, cn, sizes[GROUP_IN][0]);
        // The stacked S is taller than the sizes chosen by the base: 720 x 480 with 3 planes needs
        // 1440 rows. Making the whole size equal to the view size keeps the view within its array.
        for (int g = 0; g < GROUP_COUNT; g++)
            for (size_t i = 0; i < sizes[g].size(); i++) whole_sizes[g][i] = sizes[g][i];
        image_planes = false;
    }
    int write_default_params(GxTsStorage* fs) override {
        int code = GyCore_MemTest::write_default_params(fs);
        if (code < 0 || ts->testing_mode != GxTS::MODE_TIMING) return code;
        static const char* const planes[] = {"all", "single", nullptr};
        start_write_param(fs);
        write_string_list(fs, "planes", planes);
        return code;
    }
    void print_timing_params(int idx, char* ptr, int params_left) override {
        ptr += sprintf(ptr, "%s,", plane_index < 0 ? "all" : "single");
        GyCore_MemTest::print_timing_params(idx, ptr, params_left - 1);
        // Releases the plane headers once the line is printed. They are also released before a
        // reference is computed and before a new case is prepared; an entry already cleared is
        // skipped.
        release_planes();
    }

    int channels() { return GX_MAT_CN(group_matrices[m_group()][0].type); }
    // A channel takes part if the whole set is in use or if it is the chosen one.
    bool used(int i) { return plane_index < 0 || plane_index == i; }

    int prepare_test_case(int idx) override {
        // Headers left from the previous case point into arrays that the base call may replace, so
        // they go first.
        release_planes();
        int code = GyCore_MemTest::prepare_test_case(idx);
        if (code <= 0) return code;
        const GxMat& m = group_matrices[m_group()][0];
        const GxMat& s = group_matrices[s_group()][0];
        int depth = GX_MAT_DEPTH(m.type), made = 0;
        for (int i = 0; i < channels(); i++) {
            if (!used(i)) continue;
            // made counts the planes placed so far, not the channel number. With just channel 2 in
            // use its header starts at the top of S yet is stored in plane_headers[2]; with the
            // whole set and 3 rows per plane, plane 1 starts at row 3.
            uchar* data = s.data.ptr + (size_t)s.step * m.rows * made++;
            // The planes are presented as image headers or matrix headers over the same memory, so
            // the tested functions see both kinds of array. The headers do not allocate element
            // data; the data stays with S.
            if (image_planes) {
                PxlImage* img =
                    gxCreateImageHeader(GxSize(m.cols, m.rows), gxDepthToPxlDepth(depth), 1);
                gxSetData(img, data, s.step);
                plane_headers[i] = img;
            } else {
                GxMat* hdr = gxCreateMatHeader(m.rows, m.cols, GX_MAKETYPE(depth, 1));
                gxSetData(hdr, data, s.step);
                plane_headers[i] = hdr;
            }
        }
        return code;
    }
    // The headers go before the arrays they point into.
    void clear() override {
        release_planes();
        GyCore_MemTest::clear();
    }
    void release_planes() {
        // The reference to the pointer lets gxRelease clear the member itself, which is what makes
        // repeated calls harmless.
        for (GxArr*& p : plane_headers)
            if (p) gxRelease(&p);
    }
    void run_func() override {
        int cn = channels();
        bool all = plane_index < 0;
        // The C++ functions take a full set of planes, so single-plane cases go through the C
        // functions even when the C++ interface was drawn.
        if (use_class_interface && all) {
            gx::MatND planes[4];
            for (int i = 0; i < cn; i++) planes[i] = gx::arrayToMatND(plane_headers[i]);
            if (is_split) {
                gx::split(nd(GROUP_IN), planes);
            } else {
                gx::MatND dst = nd(GROUP_IN_OUT);
                gx::merge(planes, cn, dst);
            }
        } else if (is_split) {
            // A null entry tells the C function to skip that channel. Channels beyond the count of
            // M are null as well, since prepare_test_case fills just the ones in use.
            gxSplit(arr(GROUP_IN), plane_headers[0], plane_headers[1], plane_headers[2],
                    plane_headers[3]);
        } else {
            gxMerge(plane_headers[0], plane_headers[1], plane_headers[2], plane_headers[3], out());
        }
    }
    void prepare_to_validation(int) override {
        GxMat* m = &group_matrices[m_ref_group()][0];
        const GxMat& s = group_matrices[s_ref_group()][0];
        int made = 0;
        for (int i = 0; i < channels(); i++) {
            if (!used(i)) continue;
            GxMat plane = gxMat(m->rows, m->cols, GX_MAKETYPE(GX_MAT_DEPTH(m->type), 1));
            // Uses the same offset rule as prepare_test_case; the two must stay in step, or the
            // reference would look at a different part of S than the tested function.
            gxSetData(&plane, s.data.ptr + (size_t)s.step * m->rows * made++, s.step);
            if (is_split)
                gxTsExtract(m, &plane, i);
            else
                gxTsInsert(&plane, m, i);
        }
        // The tested function has run by now, so the headers are no longer needed.
        release_planes();
    }

    bool image_planes = false;
    bool is_split;
    // Channel split off or merged in, or -1 for the whole set.
    int plane_index = 0;
    GxArr* plane_headers[4] = {nullptr, nullptr, nullptr, nullptr};

  private:
    static constexpr const char* names[] = {"size", "planes", "channels", "depth", nullptr};
    static constexpr int plane_channels[] = {2, 3, 4, -1};
};

// ---- matrix sort and symmetric completion --------------------------------------------------

int compareValues(const void* a, const void* b) {
    // The elements being sorted are pointers to doubles, hence the double indirection. The
    // difference is turned into a sign explicitly: returning 0.5 as an int would give 0 and treat
    // unequal values as equal.
    double d = **(const double* const*)a - **(const double* const*)b;
    return d < -1e-30 ? -1 : d > 1e-30 ? 1 : 0;
}
int compareInts(const void* a, const void* b) {
    // The plain difference cannot overflow for positions, which are not negative.
    return *(const int*)a - *(const int*)b;
}

class GyCore_SortTest : public GyCore_MemTest {
  public:
    GyCore_SortTest() : GyCore_MemTest("matrix-sort", "gxSort", 0, false, 1) {
        // Output 0 holds the sorted values and output 1 the original positions; each has an
        // expected twin.
        array_groups[GROUP_OUT].push_back(nullptr);
        array_groups[GROUP_EXPECTED_OUT].push_back(nullptr);
    }
    ~GyCore_SortTest() override { gxReleaseMat(&input_copy); }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GyCore_MemTest::get_test_array_types_and_sizes(idx, sizes, types);
        // Gives the case the transposed shape: a drawn size of 5 wide and 3 high is sorted as 3
        // wide and 5 high.
        sortTypes(GxSize(sizes[GROUP_IN][0].height, sizes[GROUP_IN][0].width), sizes, types);
    }
    // A timing case sorts one channel of its size, with 32-bit indices likewise.
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_MemTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                              use_roi);
        sortTypes(sizes[GROUP_IN][0], sizes, types);
    }
    // Every array of the given size; the values one channel of the input's depth, the
    // indices GX_32SC1.
    void sortTypes(GxSize size, std::vector<GxSize>* sizes, std::vector<int>* types) {
        // Read before the loop, which overwrites the type it comes from.
        int depth = GX_MAT_DEPTH(types[GROUP_IN][0]);
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT})
            for (size_t i = 0; i < sizes[g].size(); i++) {
                sizes[g][i] = size;
                types[g][i] = i == 0 ? GX_MAKETYPE(depth, 1) : GX_32SC1;
            }
    }
    int prepare_test_case(int idx) override {
        // Both switches carry over from case to case, so a new run must reset them to repeat the
        // same sequence.
        if (idx == 0) {
            with_indices = true;
            in_place = false;
        }
        int code = GyCore_MemTest::prepare_test_case(idx);
        if (code <= 0) return code;
        const GxMat* in = input(0);
        gxReleaseMat(&input_copy);
        // Keeps the unsorted values in double precision, which represents the values of the other
        // depths exactly. The reference is built from this copy after the tested function has run.
        input_copy = gxCreateMat(in->rows, in->cols, GX_64FC1);
        gxConvertScale(in, input_copy, 1, 0);
        unsigned r = gxTsLibRandomWord(&ts->random_state);
        // Bit 1 of the value sorts columns instead of rows and 16 sorts in descending order; the
        // four entries are the combinations.
        static const int flags[] = {16, 0, 17, 1};
        sort_flags = flags[r % 4];
        // Toggles rather than sets: the index output is switched in about two cases of three and
        // the in-place mode in about four of five. All three choices come from the one number r.
        if (r % 3) with_indices = !with_indices;
        if (r % 5) in_place = !in_place;
        return code;
    }
    void run_func() override {
        GxArr* values = arr(GROUP_OUT, 0);
        GxArr* indices = with_indices ? arr(GROUP_OUT, 1) : nullptr;
        if (in_place) {
            // A conversion with scale 1 and shift 0 is a copy, so the sort then has the same array
            // as source and destination. The input group stays unsorted.
            gxConvertScale(arr(GROUP_IN), values, 1, 0);
            gxSort(values, values, indices, sort_flags);
        } else {
            gxSort(arr(GROUP_IN), values, indices, sort_flags);
        }
    }
    // Builds the expected result from the saved input D. A receives the reference positions, B the
    // positions returned by the tested function, and C the values of D in the order given by A.
    // Positions within runs of equal values are then normalized in A and B, as their order is not
    // defined.
    void prepare_to_validation(int) override {
        GxMat* D = input_copy;
        GxMat* A = gxCreateMat(D->rows, D->cols, GX_32SC1);
        GxMat* B = gxCreateMat(D->rows, D->cols, GX_32SC1);
        GxMat* C = gxCreateMat(D->rows, D->cols, GX_64FC1);
        gxTsCopy(&group_matrices[GROUP_OUT][1], B);
        bool by_column = sort_flags & 1, descending = sort_flags & 16;
        int lines = by_column ? D->cols : D->rows, len = by_column ? D->rows : D->cols;
        // Addresses element k of a line, where a line is a column or a row depending on the flag.
        // The rest of the method need not know the direction.
        auto at = [by_column](GxMat* m, int line, int k) -> uchar* {
            return by_column ? GX_MAT_ELEM_PTR(*m, k, line) : GX_MAT_ELEM_PTR(*m, line, k);
        };
        // Sorts pointers instead of values, so the original position of each value can be
        // recovered from its address.
        std::vector<const double*> order(len);
        for (int line = 0; line < lines; line++) {
            for (int k = 0; k < len; k++) order[k] = (const double*)at(D, line, k);
            qsort(order.data(), len, sizeof(order[0]), compareValues);
            for (int k = 0; k < len; k++) {
                // The pointer difference counts doubles. Along a row that is the position itself;
                // along a column it is divided by the doubles per row: with 4 doubles per row a
                // difference of 8 means position 2. In descending order the result is stored from
                // the far end of the line.
                int pos = (int)((order[k] - (const double*)at(D, line, 0)) /
                                (by_column ? D->step / (int)sizeof(double) : 1));
                *(int*)at(A, line, descending ? len - 1 - k : k) = pos;
            }
            // Reads the values through the positions, so the expected values and positions are
            // consistent by construction.
            for (int k = 0; k < len; k++)
                *(double*)at(C, line, k) = *(const double*)at(D, line, *(int*)at(A, line, k));
            // Without an index output B holds nothing to compare, and equal values need no special
            // treatment in C.
            if (!with_indices) continue;
            // Runs of equal values: both index lists in ascending order.
            for (int k = 0; k < len;) {
                // qsort does not promise an order for equal values. Sorting 5, 2, 5 may give
                // positions 1, 2, 0 in one list and 1, 0, 2 in the other; ordering each run makes
                // both 1, 0, 2. A wrong position still shows, because a run keeps its own set of
                // numbers.
                int end = k + 1;
                while (end < len && *(double*)at(C, line, end) == *(double*)at(C, line, k)) end++;
                if (end - k > 1)
                    for (GxMat* m : {A, B}) {
                        std::vector<int> run(end - k);
                        for (int j = k; j < end; j++) run[j - k] = *(int*)at(m, line, j);
                        qsort(run.data(), run.size(), sizeof(int), compareInts);
                        for (int j = k; j < end; j++) *(int*)at(m, line, j) = run[j - k];
                    }
                k = end;
            }
        }
        gxConvertScale(A, &group_matrices[GROUP_EXPECTED_OUT][1], 1, 0);
        // Also writes the output side. With indices it stores the normalized positions; without
        // them it stores the reference, so that the unused output compares equal.
        gxConvertScale(with_indices ? B : A, &group_matrices[GROUP_OUT][1], 1, 0);
        // Back to the depth of the test; the values came from that depth, so nothing is lost.
        gxConvertScale(C, &group_matrices[GROUP_EXPECTED_OUT][0], 1, 0);
        gxReleaseMat(&C);
        // Releasing through the address also clears the member, so the destructor and the next
        // prepare_test_case find a null pointer.
        gxReleaseMat(&input_copy);
        gxReleaseMat(&B);
        gxReleaseMat(&A);
    }

    int sort_flags = 0;
    bool with_indices = true, in_place = false;
    GxMat* input_copy = nullptr;
};

// Checks the completion of a square matrix from one of its triangles. The function works in place
// on a copy of the input, and it derives from GxArrTest directly, so it has none of the scalars,
// masks and interface choice of the arithmetic family.
class GyCore_CompleteSymm : public GxArrTest {
  public:
    GyCore_CompleteSymm()
        : GxArrTest("matrix-symm", "gxCompleteSymm", "Test of gxCompleteSymm function") {
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT}) array_groups[g].push_back(nullptr);
    }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GxArrTest::get_test_array_types_and_sizes(idx, sizes, types);
        static const int case_types[] = {GX_32FC1, GX_32SC1, GX_64FC1};
        // Mirroring needs equal sides, so the drawn height is used for both. The three element
        // types take turns with the case index.
        int side = sizes[GROUP_IN][0].height;
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT}) {
            sizes[g][0] = GxSize(side, side);
            types[g][0] = case_types[idx % 3];
        }
    }
    int prepare_test_case(int idx) override {
        int code = GxArrTest::prepare_test_case(idx);
        if (code <= 0) return code;
        lower_to_upper = gxTsLibRandomWord(&ts->random_state) & 1;
        // Copies the input to the output, where the tested function then works; the untouched
        // input serves the reference.
        gxConvertScale(array_groups[GROUP_IN][0], array_groups[GROUP_OUT][0], 1, 0);
        return code;
    }
    void run_func() override { gxCompleteSymm((GxMat*)array_groups[GROUP_OUT][0], lower_to_upper); }
    void prepare_to_validation(int) override {
        const GxMat* in = &group_matrices[GROUP_IN][0];
        GxMat* S = gxCreateMat(in->rows, in->cols, GX_64FC1);
        GxMat* R = gxCreateMat(in->rows, in->cols, GX_64FC1);
        gxConvertScale(in, S, 1, 0);
        for (int i = 0; i < S->rows; i++) {
            // The diagonal belongs to both triangles and is carried over unchanged.
            GX_MAT_ELEM(*R, double, i, i) = GX_MAT_ELEM(*S, double, i, i);
            for (int j = 0; j < i; j++) {
                // Here j < i, so (i, j) lies in the lower triangle and (j, i) in the upper. For i
                // = 2, j = 0 the source is element (2, 0) when copying from lower to upper and (0,
                // 2) otherwise; it is written to both places.
                double v =
                    lower_to_upper ? GX_MAT_ELEM(*S, double, i, j) : GX_MAT_ELEM(*S, double, j, i);
                GX_MAT_ELEM(*R, double, i, j) = GX_MAT_ELEM(*R, double, j, i) = v;
            }
        }
        gxConvertScale(R, &group_matrices[GROUP_EXPECTED_OUT][0], 1, 0);
        gxReleaseMat(&S);
        gxReleaseMat(&R);
    }

    int lower_to_upper = 0;
};

// ---- bitwise logic ----------------------------------------------------------------------

class GyCore_LogicTestImpl : public GyCore_ArithmTestImpl {
  public:
    GyCore_LogicTestImpl(const char* test_name, const char* test_funcs, int logic_op_,
                         int scalar_flags_, bool mask_allowed)
        : GyCore_ArithmTestImpl(test_name, test_funcs, scalar_flags_, mask_allowed, false),
          logic_op(logic_op_) {
        // A scalar operand replaces the second input. The NOT test also passes a scalar flag,
        // which leaves it with the one input it needs.
        if (scalar_flags_) remove_last(GROUP_IN);
    }

  protected:
    // Computes the reference like the arithmetic base, through the scratch array when masked, and
    // then reinterprets both the result and its expected twin as bytes. The reinterpretation must
    // come last, since the operations before it need the real element type.
    void prepare_to_validation(int) override {
        GxMat* target = masked() ? &group_matrices[GROUP_SCRATCH][0] : expected();
        if (array_groups[GROUP_IN].size() == 1)
            gxTsLogicS(input(0), gamma, target, logic_op);
        else
            gxTsLogic(input(0), input(1), target, logic_op);
        if (masked()) gxTsCopy(target, expected(), mask_mat());
        // Compare the bytes, whatever the element type.
        int og = out_group(), eg = og == GROUP_OUT ? GROUP_EXPECTED_OUT : GROUP_EXPECTED_IN_OUT;
        for (GxArr* a : {arr(og), arr(eg)}) {
            GxMat* m = (GxMat*)a;
            // The row length in bytes takes the place of the column count: 5 columns of three
            // floats become 60 columns of one byte. The step and the data pointer stay valid. Bit
            // patterns of floating-point arrays may be NaN after a bitwise operation, and as bytes
            // they still compare equal when identical.
            m->cols *= GX_ELEM_SIZE(m->type);
            m->type = (m->type & ~GX_MAT_TYPE_MASK) | GX_8UC1;
        }
    }

    // Selects the operation in the reference and indexes the tables in run_func.
    int logic_op;
};

class GyCore_LogicTest : public GyCore_LogicTestImpl {
  public:
    GyCore_LogicTest(const char* test_name, const char* test_funcs, int logic_op_,
                     int scalar_flags_, bool mask_allowed)
        : GyCore_LogicTestImpl(test_name, test_funcs, logic_op_, scalar_flags_, mask_allowed) {
        use_plain_timing(mask_allowed);
    }

  protected:
    void run_func() override {
        bool with_scalar = array_groups[GROUP_IN].size() == 1;
        gx::Scalar s(gamma);
        // Handled first because the tables below have three entries, for AND, OR and XOR in that
        // order; NOT must not be used as an index into them. It takes neither a scalar nor a mask.
        if (logic_op == GX_TS_LOGIC_NOT) {
            use_class_interface ? gx::bitwise_not(nd(GROUP_IN), nd(out_group()))
                                : gxNot(arr(GROUP_IN), out());
        } else if (use_class_interface) {
            // gx::bitwise_and and its companions are overloaded on array and scalar operands. The
            // element types of the two tables pick the matching overload, which a bare function
            // name could not do.
            typedef void (*ArrOp)(const gx::InputArr&, const gx::InputArr&, const gx::OutputArr&,
                                  const gx::InputArr&);
            typedef void (*ScalarOp)(const gx::InputArr&, const gx::Scalar&, const gx::OutputArr&,
                                     const gx::InputArr&);
            static const ArrOp arr_ops[] = {gx::bitwise_and, gx::bitwise_or, gx::bitwise_xor};
            static const ScalarOp scalar_ops[] = {gx::bitwise_and, gx::bitwise_or, gx::bitwise_xor};
            if (with_scalar)
                scalar_ops[logic_op](nd(GROUP_IN), s, nd(out_group()), nd(GROUP_MASK));
            else
                arr_ops[logic_op](nd(GROUP_IN, 0), nd(GROUP_IN, 1), nd(out_group()),
                                  nd(GROUP_MASK));
        } else if (with_scalar) {
            static void (*const ops[])(const GxArr*, GxScalar, GxArr*,
                                       const GxArr*) = {gxAndS, gxOrS, gxXorS};
            ops[logic_op](arr(GROUP_IN), gamma, out(), mask());
        } else {
            static void (*const ops[])(const GxArr*, const GxArr*, GxArr*,
                                       const GxArr*) = {gxAnd, gxOr, gxXor};
            // The mask may be null here, which the C functions take as no mask. The entries must
            // stay in the order of the GX_TS_LOGIC codes.
            ops[logic_op](arr(GROUP_IN, 0), arr(GROUP_IN, 1), out(), mask());
        }
    }
};

// ---- comparison -----------------------------------------------------------------------

const char* const cmp_op_names[] = {"eq", "gt", "ge", "lt", "le", "ne"};

// Common part of comparisons (range_mode 0) and range checks (nonzero). The result is a
// one-channel 8-bit array whatever the input type, and it must match the reference exactly.
class GyCore_CmpBaseTestImpl : public GyCore_ArithmTestImpl {
  public:
    GyCore_CmpBaseTestImpl(const char* test_name, const char* test_funcs, int range_mode_,
                           int scalar_flags_)
        : GyCore_ArithmTestImpl(test_name, test_funcs, scalar_flags_, false, false),
          range_mode(range_mode_) {
        if (range_mode != 0) {
            // A range check has a source, a lower and an upper bound. With scalar bounds one array
            // is dropped below, leaving two inputs of which the first is used.
            array_groups[GROUP_IN].push_back(nullptr);
            // Scratch 0 holds one comparison result, scratch 1 one channel of the source and
            // scratch 2 one channel of an array bound. Scalar bounds need no third array.
            array_groups[GROUP_SCRATCH].resize(scalar_flags_ ? 2 : 3);
        }
        if (scalar_flags_) remove_last(GROUP_IN);
        timing_param_names = range_mode == 1 ? names_plain : names_cmp;
    }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GyCore_ArithmTestImpl::get_test_array_types_and_sizes(idx, sizes, types);
        types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = GX_8UC1;
        int depth = GX_MAT_DEPTH(types[GROUP_IN][0]);
        if (range_mode == 0) {
            // Comparisons work on one channel, and a bare depth code is the one-channel type.
            for (int& t : types[GROUP_IN]) t = depth;
            cmp_code = gxTsRandomWord(&ts->random_state) % 6;
        } else {
            // The result scratch has the type of the output; the channel scratches have the
            // input's depth with a single channel, as an extraction needs.
            for (size_t i = 0; i < types[GROUP_SCRATCH].size(); i++)
                types[GROUP_SCRATCH][i] = i == 0 ? GX_8UC1 : depth;
        }
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_ArithmTestImpl::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                                     use_roi);
        types[GROUP_OUT][0] = GX_8UC1;
        if (range_mode != 0) return;
        std::string op = timing_string("cmp_op", "ge");
        // The fallback for a name that is not in the table. The position of a name in cmp_op_names
        // is its comparison code, so the table must keep that order.
        cmp_code = GX_TS_CMP_GE;
        for (int c = 0; c < 6; c++)
            if (op == cmp_op_names[c]) cmp_code = c;
    }
    int write_default_params(GxTsStorage* fs) override {
        int code = GyCore_ArithmTestImpl::write_default_params(fs);
        if (code < 0 || ts->testing_mode != GxTS::MODE_TIMING || range_mode != 0) return code;
        static const char* const ops[] = {"ge", "eq", "ne", nullptr};
        start_write_param(fs);
        write_string_list(fs, "cmp_op", ops);
        return code;
    }
    void print_timing_params(int idx, char* ptr, int params_left) override {
        if (range_mode == 0) {
            ptr += sprintf(ptr, "%s,", cmp_op_names[cmp_code]);
            // One column has been printed; in a range check no column is added and the count
            // passes unchanged.
            params_left--;
        }
        GyCore_ArithmTestImpl::print_timing_params(idx, ptr, params_left);
    }
    double get_success_error_level(int, int, int) override { return 0; }

    void prepare_to_validation(int) override {
        GxMat* dst = expected();
        const GxMat* a = input(0);
        // A comparison with a scalar has one input and a range check with scalar bounds has two,
        // as set up in the constructor; the count alone is ambiguous without range_mode.
        bool with_scalar = array_groups[GROUP_IN].size() == 1 ||
                           (range_mode != 0 && array_groups[GROUP_IN].size() == 2);
        if (range_mode == 0) {
            if (with_scalar)
                gxTsCmpS(a, gamma.val[0], dst, cmp_code);
            else
                gxTsCmp(a, input(1), dst, cmp_code);
            return;
        }
        int cn = GX_MAT_CN(a->type);
        GxMat* scratch = group_matrices[GROUP_SCRATCH].data();
        // Two comparisons per channel: even i tests against the lower bound and odd i against the
        // upper. A 3-channel element therefore takes 6 comparisons, and it is in range just when
        // it passes every one.
        for (int i = 0; i < 2 * cn; i++) {
            // The lower bound is included and the upper excluded: with bounds 3 and 7 the value 3
            // is inside and 7 is outside.
            int k = i / 2, code = i % 2 == 0 ? GX_TS_CMP_GE : GX_TS_CMP_LT;
            const GxMat* src = a;
            const GxMat* bound = with_scalar ? nullptr : input(i % 2 == 0 ? 1 : 2);
            // One-channel arrays are compared directly; otherwise the channel is extracted first,
            // from an array bound as well as from the source.
            if (cn > 1) {
                gxTsExtract(a, &scratch[1], k);
                src = &scratch[1];
                if (bound) {
                    gxTsExtract(bound, &scratch[2], k);
                    bound = &scratch[2];
                }
            }
            // The first comparison initializes the result, and the later ones go to scratch 0 and
            // are combined by AND. Without that start the AND would read undefined content.
            GxMat* target = i == 0 ? dst : &scratch[0];
            if (with_scalar)
                gxTsCmpS(src, i % 2 == 0 ? alpha.val[k] : gamma.val[k], target, code);
            else
                gxTsCmp(src, bound, target, code);
            if (i > 0) gxTsLogic(dst, &scratch[0], dst, GX_TS_LOGIC_AND);
        }
    }

    int range_mode;
    int cmp_code = -1;

  private:
    static constexpr const char* names_cmp[] = {"size", "cmp_op", "depth", nullptr};
};

class GyCore_CmpBaseTest : public GyCore_CmpBaseTestImpl {
  public:
    GyCore_CmpBaseTest(const char* test_name, const char* test_funcs, int range_mode_,
                       int scalar_flags_)
        : GyCore_CmpBaseTestImpl(test_name, test_funcs, range_mode_, scalar_flags_) {
        drop_timing_lists();
    }
};

class GyCore_CmpTest : public GyCore_CmpBaseTest {
  public:
    GyCore_CmpTest() : GyCore_CmpBaseTest("cmp-cmp", "gxCmp", 0, 0) {}

  protected:
    void run_func() override {
        if (use_class_interface)
            gx::compare(nd(GROUP_IN, 0), nd(GROUP_IN, 1), nd(GROUP_OUT), cmp_code);
        else
            gxCmp(arr(GROUP_IN, 0), arr(GROUP_IN, 1), out(), cmp_code);
    }
};

class GyCore_CmpSTest : public GyCore_CmpBaseTest {
  public:
    GyCore_CmpSTest() : GyCore_CmpBaseTest("cmp-cmps", "gxCmpS", 0, 4) {}

  protected:
    // gamma is passed unrounded for integer depths as well. Rounding would change results: 2 < 2.5
    // holds, but 2 < 2 does not. The reference compares with the same number.
    void run_func() override {
        if (use_class_interface)
            gx::compare(nd(GROUP_IN), gamma.val[0], nd(GROUP_OUT), cmp_code);
        else
            gxCmpS(arr(GROUP_IN), gamma.val[0], out(), cmp_code);
    }
};

class GyCore_InRangeTest : public GyCore_CmpBaseTest {
  public:
    GyCore_InRangeTest() : GyCore_CmpBaseTest("cmp-inrange", "gxInRange", 1, 0) {}

  protected:
    void run_func() override {
        if (use_class_interface)
            gx::inRange(nd(GROUP_IN, 0), nd(GROUP_IN, 1), nd(GROUP_IN, 2), nd(GROUP_OUT));
        else
            gxInRange(arr(GROUP_IN, 0), arr(GROUP_IN, 1), arr(GROUP_IN, 2), out());
    }
};

class GyCore_InRangeSTest : public GyCore_CmpBaseTest {
  public:
    // Flags 1 + 4 draw alpha as the lower and gamma as the upper bound. They are independent, so
    // the lower may exceed the upper, and then no element is expected to be in range.
    GyCore_InRangeSTest() : GyCore_CmpBaseTest("cmp-inranges", "gxInRangeS", 1, 5) {}

  protected:
    void run_func() override {
        if (use_class_interface)
            gx::inRange(nd(GROUP_IN), gx::Scalar(alpha), gx::Scalar(gamma), nd(GROUP_OUT));
        else
            gxInRangeS(arr(GROUP_IN), alpha, gamma, out());
    }
};

// ---- conversion -------------------------------------------------------------------------

class GyCore_CvtBaseTestImpl : public GyCore_ArithmTestImpl {
  public:
    // One input, scaled by alpha and shifted by gamma (flags 1 + 4). The timing lists are cleared
    // here; the named tests set their own parameter names afterwards.
    GyCore_CvtBaseTestImpl(const char* test_name, const char* test_funcs, bool take_abs_)
        : GyCore_ArithmTestImpl(test_name, test_funcs, 5, false, take_abs_) {
        remove_last(GROUP_IN);
        timing_param_names = nullptr;
        timing_channels = nullptr;
    }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GyCore_ArithmTestImpl::get_test_array_types_and_sizes(idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        int cn = GX_MAT_CN(types[GROUP_IN][0]);
        // Input and output depths are drawn separately over the seven depth codes, so many type
        // pairs occur, equal ones included. With take_abs the output is 8-bit.
        types[GROUP_IN][0] = GX_MAKETYPE(gxTsRandomWord(rng) % 7, cn);
        int out_depth = take_abs ? GX_8U : (int)(gxTsRandomWord(rng) % 7);
        types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = GX_MAKETYPE(out_depth, cn);
        unsigned r3 = gxTsRandomWord(rng);
        // Tests separate bits of one number, so the events are independent: no shift in a quarter
        // of the cases, no scaling in a quarter, and a pure type conversion in about one of
        // sixteen.
        if (r3 % 4 == 0) gamma.val[0] = 0;
        if ((r3 & 12) == 0) alpha.val[0] = 1;
    }
    // The conversion takes a single scale and shift, so channel 0 of each scalar is spread over
    // the channels. The second array is null, so beta has no part in the sum.
    void prepare_to_validation(int) override {
        gxTsAdd(input(0), gxScalarAll(alpha.val[0]), nullptr, beta, gxScalarAll(gamma.val[0]),
                expected(), take_abs);
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_ArithmTestImpl::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                                     use_roi);
        int out_depth = GX_8U;
        bool scaling = true;
        if (!take_abs) {
            const GxTsNode* scale = find_timing_param("scale");
            // A missing "scale" entry counts as scaling switched on.
            scaling = scale ? node_to_int(scale) != 0 : true;
            int d = gxTsTypeByName(timing_string("dst_depth", "8u").c_str());
            // A depth name that is not recognized gives a negative code and falls back to 8-bit.
            out_depth = d >= 0 ? d : GX_8U;
        }
        int cn = GX_MAT_CN(types[GROUP_IN][0]);
        types[GROUP_OUT][0] = GX_MAKETYPE(out_depth, cn);
        // These constants produce both saturated and ordinary 8-bit results: 100 becomes 110,
        // while 20 becomes -58 and is clipped to 0.
        alpha.val[0] = scaling ? 2.1 : 1;
        gamma.val[0] = scaling ? -100 : 0;
    }
    int prepare_test_case(int idx) override {
        int code = GyCore_ArithmTestImpl::prepare_test_case(idx);
        // Equal types without scale and shift would time a plain copy, so such a timing case is
        // dropped by returning 0. The condition needs the prepared matrices, hence the call to the
        // base first.
        if (code > 0 && ts->testing_mode == GxTS::MODE_TIMING && !take_abs &&
            GX_MAT_TYPE(group_matrices[GROUP_IN][0].type) ==
                GX_MAT_TYPE(group_matrices[GROUP_OUT][0].type) &&
            alpha.val[0] == 1 && gamma.val[0] == 0)
            return 0;
        return code;
    }
    int write_default_params(GxTsStorage* fs) override {
        int code = GyCore_ArithmTestImpl::write_default_params(fs);
        // With take_abs the output depth is fixed and scaling is always on, so there are no lists
        // to offer.
        if (code < 0 || ts->testing_mode != GxTS::MODE_TIMING || take_abs) return code;
        static const char* const depth_names[] = {gxTsGetTypeName(GX_8U),
                                                  gxTsGetTypeName(GX_16U),
                                                  gxTsGetTypeName(GX_16S),
                                                  gxTsGetTypeName(GX_32S),
                                                  gxTsGetTypeName(GX_32F),
                                                  gxTsGetTypeName(GX_64F),
                                                  nullptr};
        // Passed with an explicit count, as this list has no end mark.
        static const int scales[] = {0, 1};
        start_write_param(fs);
        write_string_list(fs, "dst_depth", depth_names);
        write_int_list(fs, "scale", scales, 2);
        return code;
    }
    void print_timing_params(int idx, char* ptr, int params_left) override {
        ptr += sprintf(ptr, "%s,", alpha.val[0] != 1 || gamma.val[0] != 0 ? "scale" : "no_scale");
        GyCore_ArithmTestImpl::print_timing_params(idx, ptr, params_left - 1);
    }
    // Integer outputs must be exact when the scalars are whole numbers and may be off by 1
    // otherwise. For floating-point outputs the bound grows with the scale and with the largest
    // magnitude the input or output may hold.
    double get_success_error_level(int, int group, int index) override {
        int out_depth = GX_MAT_DEPTH(group_matrices[group][index].type);
        if (out_depth < GX_32F)
            return isInteger(alpha.val[0]) && isInteger(beta.val[0]) && isInteger(gamma.val[0]) ? 0
                                                                                                : 1;
        int in_type = group_matrices[GROUP_IN][0].type,
            out_type = group_matrices[group][index].type;
        double e =
            GX_MAT_DEPTH(in_type) == GX_64F || out_depth == GX_64F ? DBL_EPSILON : FLT_EPSILON;
        double m = 0;
        GxScalar lo, hi;
        get_minmax_bounds(GROUP_IN, 0, in_type, &lo, &hi);
        for (int k = 0; k < 4; k++) m = std::max({m, std::fabs(lo.val[k]), std::fabs(hi.val[k])});
        get_minmax_bounds(GROUP_OUT, 0, out_type, &lo, &hi);
        for (int k = 0; k < 4; k++) m = std::max({m, std::fabs(lo.val[k]), std::fabs(hi.val[k])});
        // For single precision with alpha = 0.5 and magnitudes up to 1000 this is 100 *
        // FLT_EPSILON * 1 * 1000, about 0.012. A scale below 1 does not tighten the bound, because
        // the shift and the output range still contribute.
        return 100 * e * std::max(std::fabs(alpha.val[0]), 1.0) * m;
    }
};

class GyCore_CvtBaseTest : public GyCore_CvtBaseTestImpl {
  public:
    GyCore_CvtBaseTest(const char* test_name, const char* test_funcs, bool take_abs_)
        : GyCore_CvtBaseTestImpl(test_name, test_funcs, take_abs_) {
        drop_timing_lists();
    }
};

class GyCore_CvtScaleTest : public GyCore_CvtBaseTest {
  public:
    GyCore_CvtScaleTest() : GyCore_CvtBaseTest("cvt-scale", "gxCvtScale", false) {
        // Set after the base constructor, which has cleared the lists; the same holds for the
        // absolute-value test below.
        timing_param_names = names;
    }

  protected:
    void run_func() override {
        if (use_class_interface) {
            gx::MatND dst = nd(GROUP_OUT);
            // The destination view already has the requested size and type, so the result is
            // written into the test's array rather than into a new one.
            nd(GROUP_IN).convertTo(dst, GX_MAT_TYPE(group_matrices[GROUP_OUT][0].type),
                                   alpha.val[0], gamma.val[0]);
        } else {
            gxConvertScale(arr(GROUP_IN), out(), alpha.val[0], gamma.val[0]);
        }
    }

  private:
    static constexpr const char* names[] = {"size", "scale", "dst_depth", "depth", nullptr};
};

// Computes |alpha * a + gamma| into 8 bits. take_abs makes the inherited code fix the output depth
// and take the absolute value in the reference.
class GyCore_CvtScaleAbsTest : public GyCore_CvtBaseTest {
  public:
    GyCore_CvtScaleAbsTest() : GyCore_CvtBaseTest("cvt-scaleabs", "gxCvtScaleAbs", true) {
        timing_param_names = names;
    }

  protected:
    void run_func() override {
        if (use_class_interface)
            gx::convertScaleAbs(mat(GROUP_IN), mat(GROUP_OUT), alpha.val[0], gamma.val[0]);
        else
            gxConvertScaleAbs(arr(GROUP_IN), out(), alpha.val[0], gamma.val[0]);
    }

  private:
    static constexpr const char* names[] = {"size", "depth", nullptr};
};

} // namespace

// Each entry gives an instance name, a class and that class's constructor arguments. The five
// group entries use the Impl classes with an empty function name, while the entries for single
// functions use the derived classes. In the minimum and maximum entries the last two numbers are
// max_op and the scalar flags, so 1, 4 is the maximum with a scalar.
BASEPROBE_TEST(arithmGroup, GyCore_ArithmTestImpl, "arithm", "", 0, false, false)
BASEPROBE_TEST(arithmAddTest, GyCore_AddSubTest, "arithm-add", "gxAdd", false)
BASEPROBE_TEST(arithmSubTest, GyCore_AddSubTest, "arithm-sub", "gxSub", true)
BASEPROBE_TEST(arithmAddSTest, GyCore_AddSTest)
BASEPROBE_TEST(arithmSubRSTest, GyCore_SubRSTest)
BASEPROBE_TEST(arithmAddWeightedTest, GyCore_AddWeightedTest)
BASEPROBE_TEST(arithmAbsDiffTest, GyCore_AbsDiffTest)
BASEPROBE_TEST(arithmAbsDiffSTest, GyCore_AbsDiffSTest)
BASEPROBE_TEST(arithmMulTest, GyCore_MulTest)
BASEPROBE_TEST(arithmDivTest, GyCore_DivTest, "arithm-div", false)
BASEPROBE_TEST(arithmRecipTest, GyCore_DivTest, "arithm-recip", true)
BASEPROBE_TEST(memGroup, GyCore_MemTestImpl, "mem", "", 0, false)
BASEPROBE_TEST(memSetIdentityTest, GyCore_SetIdentityTest)
BASEPROBE_TEST(memSetZeroTest, GyCore_SetZeroTest)
BASEPROBE_TEST(memFillTest, GyCore_FillTest)
BASEPROBE_TEST(memCopyTest, GyCore_CopyTest)
BASEPROBE_TEST(memTransposeTest, GyCore_TransposeTest)
BASEPROBE_TEST(memFlipTest, GyCore_FlipTest)
BASEPROBE_TEST(memSplitTest, GyCore_SplitMergeBaseTest, "mem-split", "gxSplit", true)
BASEPROBE_TEST(memMergeTest, GyCore_SplitMergeBaseTest, "mem-merge", "gxMerge", false)
BASEPROBE_TEST(matrixSymmTest, GyCore_CompleteSymm)
BASEPROBE_TEST(matrixSortTest, GyCore_SortTest)
BASEPROBE_TEST(arithmMinTest, GyCore_MinMaxBaseTest, "arithm-min", "gxMin", 0, 0)
BASEPROBE_TEST(arithmMaxTest, GyCore_MinMaxBaseTest, "arithm-max", "gxMax", 1, 0)
BASEPROBE_TEST(arithmMinSTest, GyCore_MinMaxBaseTest, "arithm-mins", "gxMinS", 0, 4)
BASEPROBE_TEST(arithmMaxSTest, GyCore_MinMaxBaseTest, "arithm-maxs", "gxMaxS", 1, 4)
BASEPROBE_TEST(logicGroup, GyCore_LogicTestImpl, "logic", "", -1, 0, false)
BASEPROBE_TEST(logicAndTest, GyCore_LogicTest, "logic-and", "gxAnd", GX_TS_LOGIC_AND, 0, true)
BASEPROBE_TEST(logicAndSTest, GyCore_LogicTest, "logic-ands", "gxAndS", GX_TS_LOGIC_AND, 4, true)
BASEPROBE_TEST(logicOrTest, GyCore_LogicTest, "logic-or", "gxOr", GX_TS_LOGIC_OR, 0, true)
BASEPROBE_TEST(logicOrSTest, GyCore_LogicTest, "logic-ors", "gxOrS", GX_TS_LOGIC_OR, 4, true)
BASEPROBE_TEST(logicXorTest, GyCore_LogicTest, "logic-xor", "gxXor", GX_TS_LOGIC_XOR, 0, true)
BASEPROBE_TEST(logicXorSTest, GyCore_LogicTest, "logic-xors", "gxXorS", GX_TS_LOGIC_XOR, 4, true)
BASEPROBE_TEST(logicNotTest, GyCore_LogicTest, "logic-not", "gxNot", GX_TS_LOGIC_NOT, 4, false)
BASEPROBE_TEST(cmpGroup, GyCore_CmpBaseTestImpl, "cmp", "", -1, 0)
BASEPROBE_TEST(cmpCmpTest, GyCore_CmpTest)
BASEPROBE_TEST(cmpCmpSTest, GyCore_CmpSTest)
BASEPROBE_TEST(cmpInRangeTest, GyCore_InRangeTest)
BASEPROBE_TEST(cmpInRangeSTest, GyCore_InRangeSTest)
BASEPROBE_TEST(cvtGroup, GyCore_CvtBaseTestImpl, "cvt", "", true)
BASEPROBE_TEST(cvtScaleTest, GyCore_CvtScaleTest)
BASEPROBE_TEST(cvtScaleAbsTest, GyCore_CvtScaleAbsTest)
