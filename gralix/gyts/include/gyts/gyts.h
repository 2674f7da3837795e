// The gyts test framework: the runner GxTS, the test base classes GxTest, GxArrTest and
// GxBadArgTest, and the registry that every test joins when it is constructed.
//
// Tests are global objects. Their base constructor enlists them in construction order
// (the registry exists on first use, so it works during static initialisation, before
// the runner object is built). A test with an empty function list is a group object:
// it is registered but never run as a test.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "gycore/error.h"
#include "gycore/types.h"
#include "gyts/tsconfig.h"
#include "gyts/tsref.h"

class GxTest;

// The tests enlisted so far, in construction order.
std::vector<GxTest*>& gxTsRegistry();

class GxTS {
  public:
    enum Mode { MODE_CORRECTNESS = 1, MODE_TIMING = 2 };
    enum Stream { STREAM_CONSOLE = 1, STREAM_TEST_LOG = 2 };
    enum Result {
        RESULT_OK = 0,
        RESULT_GENERIC = -1,
        RESULT_NO_DATA = -2,
        RESULT_EXCEPTION = -3,     // an exception escaped the test
        RESULT_BAD_ARG_CHECK = -4, // a bad argument was not reported as expected
        RESULT_BAD_OUTPUT = -10,
        RESULT_DIFFERS = -11,
        RESULT_INACCURATE = -12,
        RESULT_INVALID_OUTPUT = -13, // NaN or infinity where a number was expected
        RESULT_CHECK_FAILED = -14,
        RESULT_BAD_TEST_DATA = -15,
    };
    static const char* result_name(int code);

    GxTS();
    ~GxTS();
    GxTS(const GxTS&) = delete;
    GxTS& operator=(const GxTS&) = delete;

    // Parses the command line, runs the selected tests and returns the exit code.
    int run(int argc, char** argv);

    // printf-style message to the selected streams (STREAM_* bits).
    void write_message(int streams, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void vwrite_message(int streams, const char* fmt, va_list args);
    // Announces a case of the running test; bit 0 of option_bits becomes the parity of
    // the case index. flag != 0 also writes a line to the test log.
    void enter_test_case(GxTest* test, int test_case_idx, int flag);
    // Progress report of a long loop; cheap, prints at most once per second with -v.
    // Returns the new progress value.
    int update_progress(int progress, int test_case_idx, int count, double dt);
    // Records a result of the running test; the worst (lowest) code stands.
    // test_case_idx -1 means the current case.
    void record_result(int code, int test_case_idx = -1);

    // Data folder with a trailing separator, or "" when none was given.
    std::string get_data_path() const;
    const char* data_root_or_empty() const { return data_root.c_str(); }
    GxTsStorage* get_config_storage() { return &config_storage; }

    // Runs one test as the runner does (reseeding, parameters, exception capture) and
    // returns its recorded result. Used by run and by unit tests of the framework.
    int run_test(GxTest* test);

    uint64_t random_state = 0;
    double workload_scale = 1;
    int option_bits = 0;
    int testing_mode = MODE_CORRECTNESS;
    std::string data_root;
    GxTsStorage config_storage;
    uint64_t seed = 0x12345678u;
    bool verbose = false;

    // Current test and case, and the recorded outcome of the current test.
    GxTest* current_test = nullptr;
    int current_case = -1;
    int result_code = RESULT_OK;
    int result_case = -1;
    std::string test_log;

  private:
    double last_progress_time = 0;
};

// Compares two arrays of the same size and type under the comparison rule of gxTsCmpEps
// (element-wise, so element_wise_relative_error changes nothing); a failure is logged with
// desc and the worst element. Returns 0 or the failure code.
int gxTsCmpEps2(GxTS* ts, const GxArr* a, const GxArr* b, double success_err_level,
                bool element_wise_relative_error, const char* desc);

// Compares len doubles with their references under the comparison rule; a failure is
// logged with the parameter name and the worst element. Returns 0 or the failure code.
int gxTsCmpEps2_64f(GxTS* ts, const double* val, const double* ref, int len, double eps,
                    const char* param_name);

class GxTest {
  public:
    GxTest(const char* test_name, const char* test_funcs, const char* test_descr = "");
    virtual ~GxTest();
    GxTest(const GxTest&) = delete;
    GxTest& operator=(const GxTest&) = delete;

    // Sets the runner and reads the parameters; a negative result fails the test.
    virtual int init(GxTS* system);
    // Writes this test's defaults into the runner's configuration storage.
    virtual int write_defaults(GxTS* system);
    // The case loop: for each case prepare_test_case, run_func, validate_test_results;
    // stops at the first failing case.
    virtual void run(int start_from);
    // run with every escaping exception caught, logged and recorded.
    virtual void safe_run(int start_from);
    virtual bool can_do_fast_forward();
    virtual void clear();
    virtual int write_default_params(GxTsStorage* fs);
    virtual int read_params(GxTsStorage* fs);
    virtual int get_test_case_count();
    // > 0 run the case, 0 skip it, < 0 error.
    virtual int prepare_test_case(int test_case_idx);
    virtual int validate_test_results(int test_case_idx);
    virtual void run_func();
    virtual void print_time(int test_case_idx, double time_usecs);
    virtual int update_progress(int progress, int test_case_idx, int count, double dt);

    const char* get_name() const { return name.c_str(); }
    const char* get_func_list() const { return func_list.c_str(); }
    const char* get_description() const { return description.c_str(); }
    bool is_group() const { return func_list.empty(); }
    GxTS* get_test_system() const { return ts; }
    int get_case_count() const { return case_count; }
    int get_mode_mask() const { return mode_mask; }

  protected:
    // The value of key for this test (its section, then its family's), or null.
    const GxTsNode* find_param(GxTsStorage* fs, const char* key);
    // Integer reading of a node: an integer's value, a real rounded to nearest,
    // anything else 2147483647.
    static int node_to_int(const GxTsNode* node);
    // The configured integer of key (as node_to_int reads it); a missing key keeps *value.
    void read_int_param(GxTsStorage* fs, const char* key, int* value);
    void start_write_param(GxTsStorage* fs);
    void write_param(GxTsStorage* fs, const char* key, int value);
    void write_param(GxTsStorage* fs, const char* key, double value);
    void write_param(GxTsStorage* fs, const char* key, const char* value);
    // count values, or (count -1) values up to the stop value.
    void write_int_list(GxTsStorage* fs, const char* key, const int* values, int count,
                        int stop = -2147483647 - 1);
    void write_real_list(GxTsStorage* fs, const char* key, const double* values, int count,
                         double stop = 2.2250738585072014e-308);
    // count strings, or a null-terminated list with count -1.
    void write_string_list(GxTsStorage* fs, const char* key, const char* const* values,
                           int count = -1);
    // A table of rows of row_len numbers (integers when integers is set), each a
    // sequence; the rows end at the first whose first value is below stop.
    void write_table(GxTsStorage* fs, const char* key, const double* values, int row_len,
                     double stop, bool integers);
    // The first n numbers of a sequence node (a row of a table) into out; false, with out
    // untouched, when the node is not a sequence of at least n numbers.
    static bool node_to_reals(const GxTsNode* node, double* out, int n);
    // In a timing run: the value of the named timing parameter for the current timing
    // case, or null (the test's default applies).
    const GxTsNode* find_timing_param(const char* param_name);
    // Values a timing parameter takes when the configuration gives none; empty: the
    // test's own default.
    virtual std::vector<GxTsNode> default_timing_values(const char* param_name);
    // Number of timing cases: every combination of the timing parameters' values.
    int timing_case_count();
    // Makes the parameter values of timing case idx current.
    void select_timing_case(int idx);

    GxTS* ts = nullptr;
    std::string name, func_list, description;
    int case_count = 100;
    int mode_mask = 1; // 1 correctness, 2 timing, 3 both
    const char* const* timing_param_names = nullptr;
    // Values of the timing parameters of the current timing case, by name.
    std::vector<std::pair<std::string, GxTsNode>> timing_param_values;
};

class GxArrTest : public GxTest {
  public:
    enum {
        GROUP_IN = 0,
        GROUP_IN_OUT,
        GROUP_OUT,
        GROUP_EXPECTED_IN_OUT,
        GROUP_EXPECTED_OUT,
        GROUP_SCRATCH,
        GROUP_MASK,
        GROUP_COUNT
    };

    GxArrTest(const char* test_name, const char* test_funcs, const char* test_descr = "");
    ~GxArrTest() override;

    void clear() override;
    int write_default_params(GxTsStorage* fs) override;
    int read_params(GxTsStorage* fs) override;
    // Draws sizes and types, creates and fills the arrays of the case.
    int prepare_test_case(int test_case_idx) override;
    // Compares every output array with its expected partner (see gxTsCmpEps2).
    int validate_test_results(int test_case_idx) override;

    virtual void prepare_to_validation(int test_case_idx);
    // sizes and types are arrays of GROUP_COUNT lists, one entry per declared array.
    // The base draws one size for all arrays, random types, and (with in_place_result)
    // whether the optional mask is present; size 0 x 0 leaves an array out.
    virtual void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                                std::vector<int>* types);
    virtual void get_timing_test_array_types_and_sizes(int test_case_idx,
                                                       std::vector<GxSize>* sizes,
                                                       std::vector<int>* types,
                                                       std::vector<GxSize>* whole_sizes,
                                                       bool* use_roi);
    virtual void fill_array(int test_case_idx, int group, int index, GxMat* arr);
    // Bounds of the random input values of an array (only the first components count).
    virtual void get_minmax_bounds(int group, int index, int type, GxScalar* low, GxScalar* high);
    // Tolerated error of an output array under the comparison rule of gxTsCmpEps.
    virtual double get_success_error_level(int test_case_idx, int group, int index);
    virtual void print_timing_params(int test_case_idx, char* ptr, int params_left);
    void print_time(int test_case_idx, double time_usecs) override;
    // Whether the test, or its family's group object, has a timing list of sizes, depths or
    // channels: an array test without one has no timing run.
    bool has_timing_lists() const;

  protected:
    std::vector<GxTsNode> default_timing_values(const char* param_name) override;
    // Array index of a group, or null when it is not declared or absent in this case.
    GxArr* array_at(int group, size_t index) const {
        return index < array_groups[group].size() ? array_groups[group][index] : nullptr;
    }
    // The matrix header of that array, or null likewise.
    GxMat* matrix_at(int group, size_t index) {
        return array_at(group, index) ? &group_matrices[group][index] : nullptr;
    }
    // Frees the arrays of the current case.
    void release_arrays();

    std::vector<GxArr*> array_groups[GROUP_COUNT];
    std::vector<GxMat> group_matrices[GROUP_COUNT];
    bool in_place_result = false; // an optional mask may be present
    bool matrix_headers_allowed = true;
    int option_flag = 0, option_value = 0;
    int max_log_array_size = 8;
    // Timing lists: sizes end with (-1, -1), depths and channels with -1.
    const GxSize* timing_sizes = nullptr;
    const GxSize* timing_whole_sizes = nullptr;
    const int* timing_depths = nullptr;
    const int* timing_channels = nullptr;

  private:
    struct Owned {
        GxArr* header;
        void* data;
    };
    std::vector<Owned> owned;
};

// A test of the library's error reporting: each case calls the library with a bad
// argument and expects a gx::Exception with a given code.
class GxBadArgTest : public GxTest {
  public:
    GxBadArgTest(const char* test_name, const char* test_funcs, const char* test_descr = "");

    // Runs run_func and checks that it raises expected_code. Returns 0 when it does;
    // otherwise logs the case (descr), records RESULT_BAD_ARG_CHECK and returns -1.
    virtual int run_test_case(int expected_code, const std::string& descr);
    // The same with a callable in place of run_func.
    template <typename F> int run_test_case(int expected_code, const std::string& descr, F f) {
        int code = 0;
        bool raised = false;
        try {
            f();
        } catch (const gx::Exception& e) {
            raised = true;
            code = e.code;
        }
        return check_bad_arg_result(raised, code, expected_code, descr);
    }

  protected:
    int check_bad_arg_result(bool raised, int code, int expected_code, const std::string& descr);
    int test_case_idx = 0;
};
