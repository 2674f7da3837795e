// The family base of the matrix algebra tests (amatrix*.cpp).
#pragma once

#include <algorithm>
#include <string>

#include "baseprobe.hpp"

// Supplies the setup that the matrix tests share: array counts, random types, scalar results,
// error tolerances and timing parameters. GyCore_MatrixTestImpl makes the choices for a case, and
// GyCore_MatrixTest on top of it clears the timing tables and adds helpers for tests with timing
// parameters of their own. Derived tests usually call the base size and type step first and then
// overwrite single entries, so that order matters. Timing lists are kept as pointers and must
// outlive the constructor that sets them.
extern const GxSize matrix_timing_sizes[];
extern const int matrix_timing_depths[];

// The constructor flags steer the later steps: allow_int_depths widens the choice of depths,
// scalar_output replaces the outputs by four doubles, and max_channels must be at least 1 for a
// test that generates random cases.
class GyCore_MatrixTestImpl : public GyCore_TimedArrTest {
  public:
    GyCore_MatrixTestImpl(const char* test_name, const char* test_funcs, int in_count,
                          int out_count, bool allow_int_depths_, bool scalar_output_,
                          int max_channels_)
        : GyCore_TimedArrTest(test_name, test_funcs), allow_int_depths(allow_int_depths_),
          scalar_output(scalar_output_), max_channels(max_channels_) {
        array_groups[GROUP_IN].resize(in_count);
        array_groups[GROUP_OUT].resize(out_count);
        array_groups[GROUP_EXPECTED_OUT].resize(out_count);
        option_flag = 0;
        static const char* const names[] = {"size", "depth", nullptr};
        timing_param_names = names;
        timing_sizes = matrix_timing_sizes;
        timing_whole_sizes = nullptr;
        timing_depths = matrix_timing_depths;
        timing_channels = nullptr;
    }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        unsigned w1 = gxTsRandomWord(rng), w2 = gxTsRandomWord(rng);
        // Gives 1 to max_channels channels; a limit of 0 would make this a division by zero.
        const int cn = w2 % max_channels + 1;
        int depth = GX_32F + w1 % 2;
        if (allow_int_depths) {
            depth = w1 % 7;
            // 8S is not tested and its share goes to 16U, which therefore comes up twice as often
            // as the other depths.
            if (depth == GX_8S) depth = GX_16U;
        }
        GxArrTest::get_test_array_types_and_sizes(idx, sizes, types);
        // Overwrites the type in every group, so a test that needs mixed types changes them after
        // this call.
        for (int g = 0; g < GROUP_COUNT; g++)
            for (int& t : types[g]) t = GX_MAKETYPE(depth, cn);
        // Must follow the loop above, which would otherwise replace the 64F type of the scalar
        // outputs.
        if (scalar_output) set_scalar_outputs(sizes, types);
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes, use_roi);
        if (!scalar_output) return;
        set_scalar_outputs(sizes, types);
        // The surrounding arrays get the same 4x1 size, so the four doubles lie at the start of
        // their own array.
        for (int g : {GROUP_OUT, GROUP_EXPECTED_OUT})
            for (GxSize& s : whole_sizes[g]) s = GxSize(4, 1);
    }
    double get_success_error_level(int idx, int group, int index) override {
        const int depth = GX_MAT_DEPTH(group_matrices[GROUP_IN][0].type);
        // The tolerance follows the depth of the first input, not of the output: none for
        // integers, 5e-05 for 32F and 5e-11 for 64F. A larger tolerance from the base wins. At
        // least one input is required.
        const double own = depth < GX_32F ? 0 : depth == GX_32F ? 5e-05 : 5e-11;
        return std::max(GxArrTest::get_success_error_level(idx, group, index), own);
    }

    // The case count and the size limit (log2 of the largest side) of a test.
    void set_case_limits(int cases, int max_log_size) {
        case_count = cases;
        option_value = max_log_size;
        // Lowers the limit but never raises it, so a smaller one set earlier stays in force.
        max_log_array_size = std::min(max_log_array_size, max_log_size);
    }
    // A scalar result: the four doubles of the first output.
    double* result() { return group_matrices[GROUP_OUT][0].data.db; }
    // Like result(), meaningful only with scalar_output set, when the array is one row of four 64F
    // values.
    double* expected_result() { return group_matrices[GROUP_EXPECTED_OUT][0].data.db; }
    void put_result(double* r, double v) {
        r[0] = v;
        r[1] = r[2] = r[3] = 0;
    }
    // Yields null for an array left out of the case by a zero size, so tests with optional inputs
    // check for that.
    GxMat* in(int i = 0) { return matrix_at(GROUP_IN, i); }
    GxMat* out(int i = 0) { return matrix_at(GROUP_OUT, i); }
    GxMat* expected(int i = 0) { return matrix_at(GROUP_EXPECTED_OUT, i); }
    GxMat* scratch(int i) { return matrix_at(GROUP_SCRATCH, i); }

    // Zeroes a random number of random elements of a one-channel float matrix.
    void zero_random_elements(GxMat* m) {
        uint64_t* rng = &ts->random_state;
        // The number is below the element count and positions may repeat, so at least one element
        // is left untouched: a 3x3 matrix gets 0 to 8 writes. The matrix must not be empty, as the
        // remainder would divide by zero.
        unsigned n = gxTsRandomWord(rng) % (unsigned)(m->rows * m->cols);
        for (unsigned i = 0; i < n; i++) {
            int r = gxTsRandomWord(rng) % m->rows, c = gxTsRandomWord(rng) % m->cols;
            gxTsWriteElem(m->data.ptr + (size_t)m->step * r + (size_t)c * GX_ELEM_SIZE(m->type),
                          GX_MAT_DEPTH(m->type), 0);
        }
    }
    // A GxScalar with one value on all four components.
    static GxScalar all(double v) { return GxScalar(v, v, v, v); }

    bool allow_int_depths;
    bool scalar_output;
    int max_channels;

  private:
    void set_scalar_outputs(std::vector<GxSize>* sizes, std::vector<int>* types) {
        for (int g : {GROUP_OUT, GROUP_EXPECTED_OUT})
            for (size_t i = 0; i < sizes[g].size(); i++) {
                // Width 4 and height 1 with one 64F channel is the layout that result() and
                // expected_result() read directly.
                sizes[g][i] = GxSize(4, 1);
                types[g][i] = GX_64FC1;
            }
    }
};

class GyCore_MatrixTest : public GyCore_MatrixTestImpl {
  public:
    GyCore_MatrixTest(const char* test_name, const char* test_funcs, int in_count, int out_count,
                      bool allow_int_depths_, bool scalar_output_, int max_channels_)
        : GyCore_MatrixTestImpl(test_name, test_funcs, in_count, out_count, allow_int_depths_,
                                scalar_output_, max_channels_) {
        // Cleared so that a test has no size or depth list unless its own constructor sets one
        // afterwards.
        timing_sizes = nullptr;
        timing_depths = nullptr;
    }

  protected:
    // The framework's defaults, and in timing runs a string list (and an integer list)
    // of the test's own timing parameters.
    int write_timing_lists(GxTsStorage* fs, const char* key, const char* const* values,
                           const char* int_key = nullptr, const int* ints = nullptr,
                           int int_count = 0) {
        int code = GyCore_MatrixTestImpl::write_default_params(fs);
        // An error from the defaults is passed on, and outside timing mode the extra lists are not
        // written.
        if (code < 0 || ts->testing_mode != GxTS::MODE_TIMING) return code;
        start_write_param(fs);
        write_string_list(fs, key, values);
        if (int_key) write_int_list(fs, int_key, ints, int_count);
        return code;
    }
    // The timing lists of the per-element transforms, with their channel list.
    void use_transform_timing(const int* channels) {
        static const GxSize sizes[] = {{10, 10}, {100, 100}, {720, 480}, {-1, -1}};
        // Runs parallel to sizes, with no entry smaller than its partner: 100x100 stands beside
        // 720x480, a region inside a larger array.
        static const GxSize whole_sizes[] = {{10, 10}, {720, 480}, {720, 480}, {-1, -1}};
        static const char* const names[] = {"size", "channels", "depth", nullptr};
        timing_param_names = names;
        timing_sizes = sizes;
        timing_whole_sizes = whole_sizes;
        timing_channels = channels;
    }
    // Timing arrays are whole: no region of a larger array.
    static void whole_arrays(const std::vector<GxSize>* sizes, std::vector<GxSize>* whole_sizes) {
        // Copies the sizes as they are now, so it belongs after the last change to them.
        for (int g = 0; g < GROUP_COUNT; g++) whole_sizes[g] = sizes[g];
    }
    // The timing parameters of the tests that add one of their own before "depth".
    void set_timing_names(const char* extra) {
        // Fills the gap between "size" and "depth". The list pointer then refers to a member of
        // this object, so it is valid only as long as the object is.
        timing_names[1] = extra;
        timing_param_names = timing_names;
    }
    // The same with two.
    void set_timing_names(const char* first, const char* second) {
        timing_names[1] = first;
        timing_names[2] = second;
        // The second name takes the slot that held "depth", which moves up by one; the fifth slot
        // stays null and ends the list.
        timing_names[3] = "depth";
        timing_param_names = timing_names;
    }

  private:
    // Until a name is set, the null in the second slot would end the list right after "size".
    const char* timing_names[5] = {"size", nullptr, "depth", nullptr, nullptr};
};
