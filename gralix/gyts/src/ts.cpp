// GxTS: the command line, test selection, per-test reseeding, logs and the summary.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "gycore/array.h"
#include "gyts/gyts.h"

namespace {

// Runs the enlisted tests from a command line: options are parsed first, then the data folder and
// the configuration are checked, the tests are selected, and the run either lists them, saves
// their default parameters or executes them. For each executed test run_test resets the shared
// state (result, log, random state and option bits), and the test reports back through
// write_message, enter_test_case and record_result. run prints the outcome and returns 0 for
// success, 1 when a test failed and 2 for a usage or setup error. The two comparison helpers at
// the end log the worst mismatch between arrays.
const size_t max_test_log = 64 * 1024;

// A steady clock is used because only differences matter and adjustments of the system time must
// not distort them.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void printUsage(const char* prog) {
    printf("Usage: %s [options] [test ...]\n"
           "A test is a name, a prefix ending with '*', or a family's name (its tests).\n"
           "Without tests every test runs.\n"
           "  -d, --data DIR        folder of the test data\n"
           "  -c, --config FILE     configuration file\n"
           "  -s, --seed N          random seed, decimal or 0x-hexadecimal\n"
           "  -m, --mode MODE       correctness (default) or timing\n"
           "  -w, --workload X      scale of the case counts (default 1)\n"
           "  -W, --write-defaults FILE\n"
           "                        write the default parameters of the tests and exit\n"
           "  -l, --list            list the tests (with --mode, those that run in that mode)\n"
           "                        and exit\n"
           "  -v, --verbose         print the logs of passing tests too\n"
           "  -h, --help            this text\n",
           prog);
}

// Base 0 lets strtoull recognize the 0x prefix, so "0x10" gives 16. The seed is written only when
// the whole text is a valid number.
bool parseSeed(const char* text, uint64_t* seed) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 0);
    // errno catches values beyond 64 bits, *text an empty string and *end trailing characters. The
    // minus sign is checked separately because strtoull accepts it and wraps the value around.
    if (errno || !*text || *end || text[0] == '-') return false;
    *seed = v;
    return true;
}

// Whether the test runs in the mode (GxTS::MODE_CORRECTNESS or MODE_TIMING): its mode mask has
// the mode, and for a timing run an array test also needs a timing list.
bool runsIn(const GxTest* test, int mode) {
    if (!(test->get_mode_mask() & mode)) return false;
    const GxArrTest* arr = dynamic_cast<const GxArrTest*>(test);
    return mode != GxTS::MODE_TIMING || !arr || arr->has_timing_lists();
}

// Does the command-line pattern select the test?
bool selects(const std::string& pattern, const GxTest* test, const std::vector<GxTest*>& registry) {
    std::string name = test->get_name();
    // The star is left out of the comparison, so "core-*" compares five characters and a lone "*"
    // compares none and selects every test.
    if (!pattern.empty() && pattern.back() == '*')
        return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    if (name == pattern) return true;
    // A family's group name selects the tests of the family.
    for (const GxTest* g : registry)
        if (g->is_group() && pattern == g->get_name())
            return name.compare(0, pattern.size() + 1, pattern + "-") == 0;
    return false;
}

} // namespace

const char* GxTS::result_name(int code) {
    switch (code) {
    case RESULT_OK:
        return "ok";
    case RESULT_GENERIC:
        return "generic failure";
    case RESULT_NO_DATA:
        return "no test data";
    case RESULT_EXCEPTION:
        return "exception";
    case RESULT_BAD_ARG_CHECK:
        return "bad argument not reported";
    case RESULT_BAD_OUTPUT:
        return "bad output";
    case RESULT_DIFFERS:
        return "output differs";
    case RESULT_INACCURATE:
        return "inaccurate result";
    case RESULT_INVALID_OUTPUT:
        return "invalid output (NaN or infinity)";
    case RESULT_CHECK_FAILED:
        return "check failed";
    case RESULT_BAD_TEST_DATA:
        return "bad test data";
    }
    return "failure";
}

GxTS::GxTS() = default;
GxTS::~GxTS() = default;

void GxTS::vwrite_message(int streams, const char* fmt, va_list args) {
    char buf[4096];
    // The message is formatted once for both streams; text beyond 4095 characters is cut off.
    vsnprintf(buf, sizeof buf, fmt, args);
    if (streams & STREAM_CONSOLE) {
        fputs(buf, stdout);
        fflush(stdout);
    }
    if (streams & STREAM_TEST_LOG) {
        // The limit is tested before appending, so the log may pass it by one message. The note is
        // added by the message that crosses the limit, and later ones are dropped.
        if (test_log.size() < max_test_log) {
            test_log += buf;
            if (test_log.size() >= max_test_log) test_log += "\n... (log truncated)\n";
        }
    }
}

void GxTS::write_message(int streams, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vwrite_message(streams, fmt, args);
    va_end(args);
}

void GxTS::enter_test_case(GxTest*, int test_case_idx, int flag) {
    current_case = test_case_idx;
    // Bit 0 of the option bits follows the parity of the case index, so neighbouring cases run
    // with different settings of it; the other bits are kept.
    option_bits = (option_bits & ~1) | (test_case_idx & 1);
    if (flag) write_message(STREAM_TEST_LOG, "case %d\n", test_case_idx);
}

// The progress line goes to stderr at most once per second, apart from the results on stdout. The
// return value is the new progress, which the caller passes in again.
int GxTS::update_progress(int progress, int test_case_idx, int count, double) {
    if (verbose) {
        double now = nowSeconds();
        if (now - last_progress_time >= 1) {
            last_progress_time = now;
            fprintf(stderr, "  %s: case %d of %d\n", current_test ? current_test->get_name() : "",
                    test_case_idx, count);
        }
    }
    return progress + 1;
}

void GxTS::record_result(int code, int test_case_idx) {
    // Without an index the failure belongs to the case last announced by enter_test_case, or to -1
    // when no case has started yet.
    if (test_case_idx < 0) test_case_idx = current_case;
    // The lowest code wins, and the strict comparison keeps the first case that reported it: -5 at
    // case 2 is not replaced by -5 at case 7, but -6 at case 7 replaces both code and case.
    if (code < result_code) {
        result_code = code;
        result_case = test_case_idx;
    }
}

// Ends a non-empty path with a slash so that a file name can be appended directly; an empty root
// stays empty rather than becoming the root folder.
std::string GxTS::get_data_path() const {
    if (data_root.empty() || data_root.back() == '/') return data_root;
    return data_root + "/";
}

int GxTS::run_test(GxTest* test) {
    current_test = test;
    current_case = -1;
    result_code = RESULT_OK;
    result_case = -1;
    test_log.clear();
    // Each test starts from the same seed, so its random data does not depend on which tests ran
    // before it. This is what lets a single failing test be run again alone.
    random_state = seed;
    option_bits = 0;
    try {
        // A negative code from init is recorded and the cases are skipped, but clear is still
        // called. safe_run handles exceptions of the cases itself; the handler below covers init
        // and clear.
        int code = test->init(this);
        if (code < 0)
            record_result(code);
        else
            test->safe_run(0);
        test->clear();
    } catch (const std::exception& e) {
        write_message(STREAM_TEST_LOG, "Exception outside the cases: %s\n", e.what());
        record_result(RESULT_EXCEPTION);
    }
    current_test = nullptr;
    return result_code;
}

int GxTS::run(int argc, char** argv) {
    const char* prog = argc > 0 ? argv[0] : "gyts";
    std::vector<std::string> patterns;
    std::string config_path, defaults_path;
    bool list_only = false, mode_given = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and advances i past it. When nothing is
        // left it reports the error and returns null, and the caller exits with 2.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                fprintf(stderr, "%s: option %s needs %s\n", prog, a.c_str(), what);
                return nullptr;
            }
            return argv[++i];
        };
        const char* v = nullptr;
        if (a == "-h" || a == "--help") {
            printUsage(prog);
            return 0;
        } else if (a == "-l" || a == "--list") {
            list_only = true;
        } else if (a == "-v" || a == "--verbose") {
            verbose = true;
        } else if (a == "-d" || a == "--data") {
            if (!(v = value("a folder"))) return 2;
            data_root = v;
        } else if (a == "-c" || a == "--config") {
            if (!(v = value("a file"))) return 2;
            config_path = v;
        } else if (a == "-W" || a == "--write-defaults") {
            if (!(v = value("a file"))) return 2;
            defaults_path = v;
        } else if (a == "-s" || a == "--seed") {
            if (!(v = value("a number"))) return 2;
            if (!parseSeed(v, &seed)) {
                fprintf(stderr, "%s: invalid seed \"%s\"\n", prog, v);
                return 2;
            }
        } else if (a == "-m" || a == "--mode") {
            if (!(v = value("correctness or timing"))) return 2;
            mode_given = true;
            if (strcmp(v, "correctness") == 0)
                testing_mode = MODE_CORRECTNESS;
            else if (strcmp(v, "timing") == 0)
                testing_mode = MODE_TIMING;
            else {
                fprintf(stderr, "%s: unknown mode \"%s\"\n", prog, v);
                return 2;
            }
        } else if (a == "-w" || a == "--workload") {
            if (!(v = value("a number"))) return 2;
            char* end = nullptr;
            workload_scale = strtod(v, &end);
            // Written as a negated range check so that NaN, for which both comparisons are false,
            // is refused along with 0 and values above 1000.
            if (*end || !(workload_scale > 0 && workload_scale <= 1000)) {
                fprintf(stderr, "%s: invalid workload scale \"%s\"\n", prog, v);
                return 2;
            }
        } else if (!a.empty() && a[0] == '-') {
            fprintf(stderr, "%s: unknown option %s (try --help)\n", prog, a.c_str());
            return 2;
        } else {
            patterns.push_back(a);
        }
    }

    struct stat st;
    if (!data_root.empty() && (stat(data_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        fprintf(stderr, "%s: the data folder \"%s\" is not a folder\n", prog, data_root.c_str());
        return 2;
    }
    if (!config_path.empty()) {
        std::string error;
        if (!config_storage.load(config_path, &error)) {
            fprintf(stderr, "%s: %s\n", prog, error.c_str());
            return 2;
        }
    }

    // The list is a copy, so the loops below are not disturbed if the registry changes while tests
    // run.
    const std::vector<GxTest*> registry = gxTsRegistry();
    std::vector<GxTest*> selected;
    // Every pattern must match at least one test that is not a group; a mistyped name stops the
    // program here instead of quietly running fewer tests.
    for (const std::string& p : patterns) {
        bool any = false;
        for (GxTest* t : registry)
            if (!t->is_group() && selects(p, t, registry)) any = true;
        if (!any) {
            fprintf(stderr, "%s: no test matches \"%s\"\n", prog, p.c_str());
            return 2;
        }
    }
    // Walking the registry rather than the patterns keeps the order of enlistment and takes a test
    // once even if several patterns select it.
    for (GxTest* t : registry) {
        if (t->is_group()) continue;
        bool chosen = patterns.empty();
        for (const std::string& p : patterns) chosen = chosen || selects(p, t, registry);
        if (chosen) selected.push_back(t);
    }

    // The mode filters the list when it was given explicitly; otherwise tests of both modes are
    // shown.
    if (list_only) {
        for (GxTest* t : selected)
            if (!mode_given || runsIn(t, testing_mode))
                printf("%s\t%s\n", t->get_name(), t->get_func_list());
        return 0;
    }
    // Groups are written even when not selected, because find_param falls back to the family's
    // section. The whole storage is saved: entries loaded with --config stay in the file unless a
    // test writes the same key.
    if (!defaults_path.empty()) {
        for (GxTest* t : registry)
            if (t->is_group() || std::find(selected.begin(), selected.end(), t) != selected.end())
                t->write_defaults(this);
        std::string error;
        if (!config_storage.save(defaults_path, &error)) {
            fprintf(stderr, "%s: %s\n", prog, error.c_str());
            return 2;
        }
        return 0;
    }

    // A failing test is reproduced with the options of this run that shape it.
    std::string rerun = prog;
    if (testing_mode == MODE_TIMING) rerun += " --mode timing";
    if (!config_path.empty()) rerun += " --config " + config_path;
    if (!data_root.empty()) rerun += " --data " + data_root;
    int passed = 0, failed = 0, skipped = 0;
    for (GxTest* t : selected) {
        // A selected test that does not fit the mode is reported as skipped and does not affect
        // the exit code.
        if (!runsIn(t, testing_mode)) {
            printf("%-28s skipped (not a %s test)\n", t->get_name(),
                   testing_mode == MODE_TIMING ? "timing" : "correctness");
            skipped++;
            continue;
        }
        double t0 = nowSeconds();
        int code = run_test(t);
        double dt = nowSeconds() - t0;
        if (code >= 0) {
            passed++;
            printf("%-28s ok (%.2f s)\n", t->get_name(), dt);
        } else {
            failed++;
            printf("%-28s FAILED at case %d: %d (%s); reproduce: %s --seed 0x%" PRIx64 " %s\n",
                   t->get_name(), result_case, code, result_name(code), rerun.c_str(), seed,
                   t->get_name());
        }
        if ((code < 0 || verbose) && !test_log.empty()) {
            size_t pos = 0;
            // Prints the log line by line to indent it; a last line without a line break ends at
            // the end of the log.
            while (pos < test_log.size()) {
                size_t end = test_log.find('\n', pos);
                if (end == std::string::npos) end = test_log.size();
                printf("    %.*s\n", (int)(end - pos), test_log.c_str() + pos);
                pos = end + 1;
            }
        }
        fflush(stdout);
    }
    printf("%d passed, %d failed", passed, failed);
    if (skipped) printf(", %d skipped", skipped);
    printf("\n");
    return failed ? 1 : 0;
}

// Returns a negative code when the arrays differ and logs the reason under the name desc. Type and
// size are compared first, since gxTsCmpEps asserts that they match and would raise an error
// instead of reporting bad output.
int gxTsCmpEps2(GxTS* ts, const GxArr* a, const GxArr* b, double success_err_level, bool,
                const char* desc) {
    GxMat ha, hb;
    int coi = 0;
    const GxMat* ma = gxGetMat(a, &ha, &coi);
    const GxMat* mb = gxGetMat(b, &hb, &coi);
    if (!GX_ARE_TYPES_EQ(ma, mb) || !GX_ARE_SIZES_EQ(ma, mb)) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "%s: the arrays differ in size or type\n", desc);
        return GxTS::RESULT_BAD_OUTPUT;
    }
    GxTsMismatch m;
    int code = gxTsCmpEps(ma, mb, success_err_level, &m);
    if (code < 0)
        ts->write_message(
            GxTS::STREAM_TEST_LOG,
            "%s: element (row %d, col %d, channel %d) is %.17g, expected %.17g; error "
            "%g > %g\n",
            desc, m.row, m.col, m.channel, m.a, m.b, m.max_err, success_err_level);
    return code;
}

// Compares two plain arrays of len doubles by wrapping them in one-row headers without copying.
// The casts drop const for the header; the comparison only reads the data.
int gxTsCmpEps2_64f(GxTS* ts, const double* val, const double* ref, int len, double eps,
                    const char* param_name) {
    GxMat a = gxMat(1, len, GX_64FC1, (void*)val), b = gxMat(1, len, GX_64FC1, (void*)ref);
    return gxTsCmpEps2(ts, &a, &b, eps, true, param_name);
}
