// Tests of the accumulation functions: sum, squared sum, product sum and running average
// of images into an accumulator, under an optional mask.
#include "gx/motion.h"
#include "gycore/array.h"
#include "visprobe.hpp"

namespace {

// Compares each accumulation function with a plain reference computation over random or fixed
// timing inputs. The shared base chooses element types and the tolerance, and each leaf class
// calls its function in run_func. prepare_to_validation then rebuilds the expected accumulator: it
// computes the result for every pixel in the scratch array and lets commit_expected copy over just
// the masked ones. Until that copy, the expected array must still hold the accumulator's old
// values, because the reference formulas read them.
const GxSize accum_timing_sizes[] = {{30, 30}, {320, 240}, {720, 480}, {-1, -1}};
// Paired by index with accum_timing_sizes: the 30 x 30 case goes with a 320 x 240 whole image,
// while the other sizes equal theirs. The -1 entries end the lists.
const GxSize accum_timing_whole_sizes[] = {{320, 240}, {320, 240}, {720, 480}, {-1, -1}};
const int accum_timing_depths[] = {GX_8U, GX_32F, GX_64F, -1};
const int accum_timing_channels[] = {1, 3, -1};

class GX_AccumBaseTestImpl : public GxArrTest {
  public:
    GX_AccumBaseTestImpl(const char* test_name, const char* test_funcs)
        : GxArrTest(test_name, test_funcs, "") {
        for (int g : {GROUP_IN, GROUP_IN_OUT, GROUP_EXPECTED_IN_OUT, GROUP_SCRATCH, GROUP_MASK})
            array_groups[g].push_back(nullptr);
        in_place_result = true;
        option_flag = 0;
        timing_param_names = nullptr;
        timing_sizes = accum_timing_sizes;
        timing_whole_sizes = accum_timing_whole_sizes;
        timing_depths = accum_timing_depths;
        timing_channels = accum_timing_channels;
    }

  protected:
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        unsigned w1 = gxTsRandomWord(rng);
        static const int source_depths[] = {GX_8U, GX_32F, GX_64F};
        int depth = source_depths[w1 % 3];
        int cn = gxTsRandomWord(rng) % 2 == 0 ? 1 : 3;
        // code 1 stands for a 32F accumulator and 2 for 64F, raised where needed so that it is no
        // narrower than the source. An 8U or 32F source can get either; a 64F source (w1 % 3 == 2)
        // forces code 2.
        int code = (int)(gxTsRandomWord(rng) & 1) + 1;
        if (code < (int)(w1 % 3)) code = (int)(w1 % 3);
        int acc_depth = code == 1 ? GX_32F : GX_64F;
        if (acc_depth < depth) acc_depth = depth;
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        set_types(types, GX_MAKETYPE(depth, cn), GX_MAKETYPE(acc_depth, cn));
        // Drawn for every accumulation test, though only the running average reads it. Moving or
        // dropping a draw changes the random values that follow.
        alpha = gxTsRandomFraction(rng);
    }

    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types, whole_sizes,
                                                         use_roi);
        int type = types[GROUP_IN][0];
        int acc_depth = GX_MAT_DEPTH(type) == GX_64F ? GX_64F : GX_32F;
        set_types(types, type, GX_MAKETYPE(acc_depth, GX_MAT_CN(type)));
        alpha = 0.333333333333333;
    }

    // The levels are ten times FLT_EPSILON and a hundred times DBL_EPSILON. A 32F source keeps the
    // looser one even with a 64F accumulator, while 8U into 64F gets the tighter one.
    double get_success_error_level(int, int, int) override {
        int acc_depth = GX_MAT_DEPTH(matrix_at(GROUP_IN_OUT, 0)->type);
        int src_depth = GX_MAT_DEPTH(matrix_at(GROUP_IN, 0)->type);
        return acc_depth == GX_32F || src_depth == GX_32F ? 1.1920928955078125e-6
                                                          : 2.220446049250313e-14;
    }

    // The expected accumulator takes the scratch array's values where the mask is set.
    void commit_expected() {
        // Computing straight into the expected array would also change pixels outside the mask,
        // which must keep their old values; hence the detour through the scratch array.
        gxTsCopy(matrix_at(GROUP_SCRATCH, 0), matrix_at(GROUP_EXPECTED_IN_OUT, 0),
                 matrix_at(GROUP_MASK, 0));
    }
    GxArr* mask() { return array_at(GROUP_MASK, 0); }

    double alpha = 0;

  private:
    static void set_types(std::vector<int>* types, int src_type, int acc_type) {
        // Covers each input, so the second factor of the product test gets the same type as the
        // first.
        for (int& t : types[GROUP_IN]) t = src_type;
        for (int g : {GROUP_IN_OUT, GROUP_EXPECTED_IN_OUT, GROUP_SCRATCH}) types[g][0] = acc_type;
    }
};

class GX_AccumBaseTest : public GX_AccumBaseTestImpl {
  public:
    // Undoes the timing tables that the parent constructor has just set, so these tests carry only
    // the parameter names. The names are static because the pointer is kept after the constructor
    // returns.
    GX_AccumBaseTest(const char* test_name, const char* test_funcs)
        : GX_AccumBaseTestImpl(test_name, test_funcs) {
        static const char* const names[] = {"size", "channels", "depth", "use_mask", nullptr};
        timing_sizes = timing_whole_sizes = nullptr;
        timing_depths = timing_channels = nullptr;
        timing_param_names = names;
    }
};

class GX_AccTest : public GX_AccumBaseTest {
  public:
    GX_AccTest() : GX_AccumBaseTest("accum-acc", "gxAcc") {}

  protected:
    void run_func() override { gxAcc(array_at(GROUP_IN, 0), array_at(GROUP_IN_OUT, 0), mask()); }
    void prepare_to_validation(int) override {
        GxMat* s = matrix_at(GROUP_SCRATCH, 0);
        gxTsAdd(matrix_at(GROUP_IN, 0), gxScalarAll(1), matrix_at(GROUP_EXPECTED_IN_OUT, 0),
                gxScalarAll(1), gxScalarAll(0), s, 0);
        commit_expected();
    }
};

// S = src1 x src2 + E, the two accumulating tests of products.
class GX_ProductAccTest : public GX_AccumBaseTest {
  public:
    using GX_AccumBaseTest::GX_AccumBaseTest;

  protected:
    void prepare_to_validation(int) override {
        GxMat* s = matrix_at(GROUP_SCRATCH, 0);
        // The last input serves as second factor: with one input that is index 0 again, giving a
        // square; with the two of GX_MultiplyAccTest it is index 1.
        GxMat* second = matrix_at(GROUP_IN, array_groups[GROUP_IN].size() - 1);
        gxTsMul(matrix_at(GROUP_IN, 0), second, gxScalarAll(1), s);
        gxTsAdd(s, gxScalarAll(1), matrix_at(GROUP_EXPECTED_IN_OUT, 0), gxScalarAll(1),
                gxScalarAll(0), s, 0);
        commit_expected();
    }
};

class GX_SquareAccTest : public GX_ProductAccTest {
  public:
    GX_SquareAccTest() : GX_ProductAccTest("accum-squareacc", "gxSquareAcc") {}

  protected:
    void run_func() override {
        gxSquareAcc(array_at(GROUP_IN, 0), array_at(GROUP_IN_OUT, 0), mask());
    }
};

class GX_MultiplyAccTest : public GX_ProductAccTest {
  public:
    GX_MultiplyAccTest() : GX_ProductAccTest("accum-mulacc", "gxMultiplyAcc") {
        array_groups[GROUP_IN].push_back(nullptr);
    }

  protected:
    void run_func() override {
        gxMultiplyAcc(array_at(GROUP_IN, 0), array_at(GROUP_IN, 1), array_at(GROUP_IN_OUT, 0),
                      mask());
    }
};

class GX_RunningAvgTest : public GX_AccumBaseTest {
  public:
    GX_RunningAvgTest() : GX_AccumBaseTest("accum-runavg", "gxRunningAvg") {}

  protected:
    void run_func() override {
        gxRunningAvg(array_at(GROUP_IN, 0), array_at(GROUP_IN_OUT, 0), alpha, mask());
    }
    void prepare_to_validation(int) override {
        GxMat* e = matrix_at(GROUP_EXPECTED_IN_OUT, 0);
        int acc_type = GX_MAKETYPE(GX_MAT_DEPTH(e->type), 1);
        // a and b rounded through 1 x 1 matrices of the accumulator's depth.
        double a = roundThrough(acc_type, alpha);
        // Taken from the rounded a, not from alpha. For a 32F accumulator and alpha 1/3, a is
        // about 0.33333334 and b about 0.66666663; unrounded weights would give a slightly
        // different reference.
        double b = roundThrough(acc_type, 1 - a);
        GxMat* s = matrix_at(GROUP_SCRATCH, 0);
        gxTsAdd(matrix_at(GROUP_IN, 0), gxScalarAll(a), e, gxScalarAll(b), gxScalarAll(0), s, 0);
        commit_expected();
    }

  private:
    static double roundThrough(int type, double v) {
        // One double has room for a single 32F or 64F element, so the type passed in must have one
        // channel.
        double storage = 0;
        GxMat m = gxMat(1, 1, type, &storage);
        gxSetReal1D(&m, 0, v);
        return gxGetReal1D(&m, 0);
    }
};

} // namespace

VISPROBE_TEST(accumGroup, GX_AccumBaseTestImpl, "accum", "")
VISPROBE_TEST(accumAccTest, GX_AccTest)
VISPROBE_TEST(accumSquareAccTest, GX_SquareAccTest)
VISPROBE_TEST(accumMultiplyAccTest, GX_MultiplyAccTest)
VISPROBE_TEST(accumRunningAvgTest, GX_RunningAvgTest)
