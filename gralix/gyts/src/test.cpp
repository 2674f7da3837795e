// GxTest: enlistment, parameters and the default case loop; GxBadArgTest.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

#include "gycore/saturate.h"
#include "gyts/gyts.h"

// Test objects enlist themselves in a shared registry and run their cases through a default loop
// around prepare, call and validate hooks. init stores the GxTS in ts and reads the parameters, so
// it has to come before run, get_test_case_count and the lookups that go through ts. In a
// correctness run a case is prepared, called once and validated; in a timing run its index picks
// one combination of the timing parameters and the call is repeated and timed instead. Failures go
// to GxTS::record_result, which holds the outcome of the test. GxBadArgTest adds a check that a
// call raises the expected error code.
std::vector<GxTest*>& gxTsRegistry() {
    // The function-local static is built on the first call, so tests defined as globals in other
    // source files can enlist whatever order those files are initialized in.
    static std::vector<GxTest*> registry;
    return registry;
}

GxTest::GxTest(const char* test_name, const char* test_funcs, const char* test_descr)
    : name(test_name ? test_name : ""), func_list(test_funcs ? test_funcs : ""),
      description(test_descr ? test_descr : "") {
    gxTsRegistry().push_back(this);
}

GxTest::~GxTest() {
    std::vector<GxTest*>& reg = gxTsRegistry();
    // The search runs from the back, where the newest tests are. base() of a reverse iterator
    // points one past its element, hence the std::next before erasing.
    auto it = std::find(reg.rbegin(), reg.rend(), this);
    if (it != reg.rend()) reg.erase(std::next(it).base());
}

int GxTest::init(GxTS* system) {
    ts = system;
    return read_params(ts->get_config_storage());
}

int GxTest::write_defaults(GxTS* system) {
    ts = system;
    return write_default_params(ts->get_config_storage());
}

bool GxTest::can_do_fast_forward() {
    return true;
}

void GxTest::clear() {}

int GxTest::write_default_params(GxTsStorage* fs) {
    if (ts->testing_mode == GxTS::MODE_CORRECTNESS) write_param(fs, "test_case_count", case_count);
    return 0;
}

int GxTest::read_params(GxTsStorage* fs) {
    const GxTsNode* node = find_param(fs, "test_case_count");
    // Without a configured count the member keeps its value. Negative counts become 0, and the
    // upper bound of 1000000 keeps the scaling below within int even at the largest scale the
    // command line accepts, 1000.
    if (node) case_count = std::min(std::max(node_to_int(node), 0), 1000000);
    // A count of 0 stays 0 at any scale, while a positive count keeps at least one case: 10 cases
    // at scale 0.01 round to 0 and become 1.
    if (case_count > 0 && ts->workload_scale != 1)
        case_count = std::max(1, gxRound(case_count * ts->workload_scale));
    return 0;
}

int GxTest::get_test_case_count() {
    return ts->testing_mode == GxTS::MODE_TIMING ? timing_case_count() : case_count;
}

int GxTest::prepare_test_case(int) {
    return 1;
}

int GxTest::validate_test_results(int) {
    return 0;
}

void GxTest::run_func() {}

void GxTest::print_time(int test_case_idx, double time_usecs) {
    ts->write_message(GxTS::STREAM_CONSOLE, "  %s case %d: %.3f us per call\n", get_name(),
                      test_case_idx, time_usecs);
}

int GxTest::update_progress(int progress, int test_case_idx, int count, double dt) {
    return ts->update_progress(progress, test_case_idx, count, dt);
}

// A negative code from preparation or validation is recorded and ends the whole test; the
// remaining cases are not run.
void GxTest::run(int start_from) {
    int count = get_test_case_count();
    auto start = std::chrono::steady_clock::now();
    int progress = 0;
    for (int i = start_from; i < count; i++) {
        // The case is announced before any hook runs, because record_result without an index and
        // the messages of safe_run name the current case.
        ts->enter_test_case(this, i, 0);
        // The parameter values must be chosen before prepare_test_case, which can then read them
        // through find_timing_param.
        if (ts->testing_mode == GxTS::MODE_TIMING) select_timing_case(i);
        int code = prepare_test_case(i);
        if (code < 0) {
            ts->record_result(code);
            return;
        }
        // Zero means that the case does not apply: it is neither called nor counted as progress,
        // and the loop goes on.
        if (code == 0) continue;
        if (ts->testing_mode == GxTS::MODE_TIMING) {
            // Repeat the call until it has taken a measurable time.
            auto t0 = std::chrono::steady_clock::now();
            int calls = 0;
            double elapsed = 0;
            // The call is made at least once, then until 20000 microseconds or 1000 calls are
            // reached. A call of 30 us stops after about 667 rounds, one of 5 us at the limit of
            // 1000.
            do {
                run_func();
                calls++;
                elapsed =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                        .count();
            } while (elapsed < 20000 && calls < 1000);
            print_time(i, elapsed / calls);
        } else {
            run_func();
            code = validate_test_results(i);
            if (code < 0) {
                ts->record_result(code);
                return;
            }
        }
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        progress = update_progress(progress, i, count, dt);
    }
}

// Turns an exception from any hook into a recorded RESULT_EXCEPTION with a log line, so the caller
// can go on to clear the test and start the next one.
void GxTest::safe_run(int start_from) {
    try {
        run(start_from);
    } catch (const gx::Exception& e) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "Exception in case %d: %s\n", ts->current_case,
                          e.what());
        ts->record_result(GxTS::RESULT_EXCEPTION);
    } catch (const std::exception& e) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "Exception in case %d: %s\n", ts->current_case,
                          e.what());
        ts->record_result(GxTS::RESULT_EXCEPTION);
    } catch (...) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "Unknown exception in case %d\n",
                          ts->current_case);
        ts->record_result(GxTS::RESULT_EXCEPTION);
    }
}

// The test's own section wins over the family's: "core-add" is looked up first, then "core". The
// pointer refers to an entry inside the storage, so it must not be kept across later changes of
// the storage.
const GxTsNode* GxTest::find_param(GxTsStorage* fs, const char* key) {
    if (!fs) return nullptr;
    if (const GxTsNode* node = fs->find(name, key)) return node;
    // A family's section (the name up to its first '-') holds defaults for its tests.
    size_t dash = name.find('-');
    return dash == std::string::npos ? nullptr : fs->find(name.substr(0, dash), key);
}

// Integers are clamped to the range of int, so 5000000000 gives 2147483647, and reals are rounded.
// A string or a list yields INT_MAX, which read_params then cuts to its own maximum.
int GxTest::node_to_int(const GxTsNode* node) {
    if (node->kind == GxTsNode::INT)
        return (int)std::min<int64_t>(std::max<int64_t>(node->i, INT_MIN), INT_MAX);
    if (node->kind == GxTsNode::REAL) return gxRound(node->real);
    return INT_MAX;
}

void GxTest::read_int_param(GxTsStorage* fs, const char* key, int* value) {
    if (const GxTsNode* node = find_param(fs, key)) *value = node_to_int(node);
}

void GxTest::start_write_param(GxTsStorage* fs) {
    fs->begin_section(name);
}

void GxTest::write_param(GxTsStorage* fs, const char* key, int value) {
    fs->set(name, key, GxTsNode::of_int(value));
}
void GxTest::write_param(GxTsStorage* fs, const char* key, double value) {
    fs->set(name, key, GxTsNode::of_real(value));
}
void GxTest::write_param(GxTsStorage* fs, const char* key, const char* value) {
    fs->set(name, key, GxTsNode::of_string(value));
}

// With a negative count the list must end with stop; with a count, stop still ends it early. The
// stop value itself is not written.
void GxTest::write_int_list(GxTsStorage* fs, const char* key, const int* values, int count,
                            int stop) {
    std::vector<GxTsNode> items;
    for (int i = 0; (count < 0 || i < count) && values[i] != stop; i++)
        items.push_back(GxTsNode::of_int(values[i]));
    fs->set(name, key, GxTsNode::of_seq(items));
}

void GxTest::write_real_list(GxTsStorage* fs, const char* key, const double* values, int count,
                             double stop) {
    std::vector<GxTsNode> items;
    for (int i = 0; (count < 0 || i < count) && values[i] != stop; i++)
        items.push_back(GxTsNode::of_real(values[i]));
    fs->set(name, key, GxTsNode::of_seq(items));
}

// A negative count reads up to a null pointer; otherwise exactly count strings are taken.
void GxTest::write_string_list(GxTsStorage* fs, const char* key, const char* const* values,
                               int count) {
    std::vector<GxTsNode> items;
    for (int i = 0; count < 0 ? values[i] != nullptr : i < count; i++)
        items.push_back(GxTsNode::of_string(values[i]));
    fs->set(name, key, GxTsNode::of_seq(items));
}

// The rows lie one after another in values, and the table ends at the first row whose first cell
// is below stop. A first cell equal to stop still belongs to the table, unlike in the lists above.
void GxTest::write_table(GxTsStorage* fs, const char* key, const double* values, int row_len,
                         double stop, bool integers) {
    std::vector<GxTsNode> rows;
    for (const double* row = values; row[0] >= stop; row += row_len) {
        std::vector<GxTsNode> items;
        for (int k = 0; k < row_len; k++)
            items.push_back(integers ? GxTsNode::of_int(gxRound(row[k]))
                                     : GxTsNode::of_real(row[k]));
        rows.push_back(GxTsNode::of_seq(items));
    }
    fs->set(name, key, GxTsNode::of_seq(rows));
}

bool GxTest::node_to_reals(const GxTsNode* node, double* out, int n) {
    if (!node || node->kind != GxTsNode::SEQ || node->seq.size() < (size_t)n) return false;
    // All n items are checked before the first one is stored, so out is left untouched when the
    // function returns false. Items beyond n are ignored.
    for (int k = 0; k < n; k++) {
        const GxTsNode& v = node->seq[k];
        if (v.kind != GxTsNode::INT && v.kind != GxTsNode::REAL) return false;
    }
    for (int k = 0; k < n; k++) {
        const GxTsNode& v = node->seq[k];
        out[k] = v.kind == GxTsNode::INT ? (double)v.i : v.real;
    }
    return true;
}

// The result points into timing_param_values and is valid until select_timing_case fills that list
// for the next case.
const GxTsNode* GxTest::find_timing_param(const char* param_name) {
    if (!ts || ts->testing_mode != GxTS::MODE_TIMING) return nullptr;
    for (const auto& p : timing_param_values)
        if (p.first == param_name) return &p.second;
    return nullptr;
}

std::vector<GxTsNode> GxTest::default_timing_values(const char*) {
    return {};
}

namespace {

// The values of one timing parameter: the configured ones, else the test's defaults.
std::vector<GxTsNode> timingValues(const GxTsNode* configured, std::vector<GxTsNode> defaults) {
    if (!configured) return defaults;
    if (configured->kind == GxTsNode::SEQ) return configured->seq;
    return {*configured};
}

} // namespace

// The number of cases is the product of the value counts of the parameters: 3 sizes and 2 depths
// give 6 cases.
int GxTest::timing_case_count() {
    int64_t count = 1;
    for (int p = 0; timing_param_names && timing_param_names[p]; p++) {
        const char* pname = timing_param_names[p];
        size_t n =
            timingValues(find_param(ts->get_config_storage(), pname), default_timing_values(pname))
                .size();
        // A parameter without values counts as 1 so that it does not wipe out the product, and the
        // cap after each factor keeps the product from overflowing.
        count = std::min<int64_t>(count * (int64_t)std::max<size_t>(n, 1), 1000000);
    }
    return (int)count;
}

// Reads the index as a mixed-radix number in which the first parameter changes fastest. With 3 and
// 2 values, index 4 takes value 4 % 3 = 1 of the first, then 4 / 3 = 1 takes value 1 of the
// second. The value lists must be the ones timing_case_count multiplied.
void GxTest::select_timing_case(int idx) {
    timing_param_values.clear();
    for (int p = 0; timing_param_names && timing_param_names[p]; p++) {
        const char* pname = timing_param_names[p];
        std::vector<GxTsNode> values =
            timingValues(find_param(ts->get_config_storage(), pname), default_timing_values(pname));
        if (values.empty()) continue;
        timing_param_values.emplace_back(pname, values[idx % values.size()]);
        idx /= (int)values.size();
    }
}

// ---- GxBadArgTest ------------------------------------------------------------------------

GxBadArgTest::GxBadArgTest(const char* test_name, const char* test_funcs, const char* test_descr)
    : GxTest(test_name, test_funcs, test_descr) {}

int GxBadArgTest::run_test_case(int expected_code, const std::string& descr) {
    return run_test_case(expected_code, descr, [this] { run_func(); });
}

int GxBadArgTest::check_bad_arg_result(bool raised, int code, int expected_code,
                                       const std::string& descr) {
    // The number advances for passing checks too, so the logged index is the position of the check
    // within the test.
    int idx = test_case_idx++;
    if (raised && code == expected_code) return 0;
    if (raised)
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "%s (bad-argument case %d): the error code %d differs from the "
                          "expected %d\n",
                          descr.c_str(), idx, code, expected_code);
    else
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "%s (bad-argument case %d): no error raised, expected %d\n",
                          descr.c_str(), idx, expected_code);
    // The index is passed explicitly, since the check number is separate from the current case of
    // the run loop.
    ts->record_result(GxTS::RESULT_BAD_ARG_CHECK, idx);
    return -1;
}
