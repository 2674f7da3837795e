// The runner: selection, group objects, result recording, exceptions and exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gyts/gyts.h"

namespace {

// A test that records what the runner did with it.
class ProbeTest : public GxTest {
  public:
    ProbeTest(const char* name, const char* funcs = "gxProbe", int mode = GxTS::MODE_CORRECTNESS)
        : GxTest(name, funcs) {
        // run() is overridden and does not loop over cases, so this count does not multiply runs:
        // one selection adds 1.
        case_count = 3;
        mode_mask = mode;
    }
    void run(int) override {
        runs++;
        // Copied before anything can draw from the generator, so it is the state the runner handed
        // over.
        seen_state = ts->random_state;
        // The codes are recorded before a throw, under the fixed case number 7 that the failure
        // line is expected to name.
        for (int code : codes) ts->record_result(code, 7);
        if (throw_gx) GX_Error(GX_ERR_BAD_ARG, "probe failure");
        if (throw_std) throw std::runtime_error("plain failure");
    }
    int runs = 0;
    uint64_t seen_state = 0;
    std::vector<int> codes;
    bool throw_gx = false, throw_std = false;
};

// Standard output of the latest runWith call; the next call overwrites it, so check it before
// running again.
std::string last_output;

// Runs the runner as if from a command line and returns its exit code. args is taken by value
// because argv needs writable characters, and the copies live until the run has ended.
int runWith(GxTS& ts, std::vector<std::string> args) {
    std::vector<char*> argv;
    // The reproduce line of a failure starts with this program name.
    static char prog[] = "probe";
    argv.push_back(prog);
    for (std::string& a : args) argv.push_back(&a[0]);
    testing::internal::CaptureStdout();
    int code = ts.run((int)argv.size(), argv.data());
    last_output = testing::internal::GetCapturedStdout();
    return code;
}

} // namespace

TEST(GxTsRunner, TestsEnlistInConstructionOrderAndLeaveOnDestruction) {
    // Other tests may already be enlisted, so positions and counts are taken relative to this
    // size.
    size_t before = gxTsRegistry().size();
    {
        ProbeTest a("probe-a"), b("probe-b");
        ASSERT_EQ(gxTsRegistry().size(), before + 2);
        EXPECT_EQ(gxTsRegistry()[before], &a);
        EXPECT_EQ(gxTsRegistry()[before + 1], &b);
    }
    EXPECT_EQ(gxTsRegistry().size(), before);
}

TEST(GxTsRunner, SelectsByNameByPrefixAndByFamily) {
    // The empty function list makes "fam" a group object. The run counters are not reset between
    // the three selections below, so the expected values accumulate: two goes 1, 2, 3.
    ProbeTest group("fam", ""), one("fam-one"), two("fam-two"), other("other");
    GxTS ts;
    EXPECT_EQ(runWith(ts, {"fam-two"}), 0);
    EXPECT_EQ(one.runs, 0);
    EXPECT_EQ(two.runs, 1);
    EXPECT_EQ(other.runs, 0);
    EXPECT_NE(last_output.find("1 passed, 0 failed"), std::string::npos) << last_output;

    EXPECT_EQ(runWith(ts, {"fam-*"}), 0);
    EXPECT_EQ(one.runs, 1);
    EXPECT_EQ(two.runs, 2);
    EXPECT_EQ(other.runs, 0);

    // The bare family name selects the members, while the group object itself stays at 0 runs.
    EXPECT_EQ(runWith(ts, {"fam"}), 0);
    EXPECT_EQ(one.runs, 2);
    EXPECT_EQ(two.runs, 3);
    EXPECT_EQ(group.runs, 0);
}

TEST(GxTsRunner, GroupObjectsAreRegisteredButNotRun) {
    ProbeTest group("grp", ""), member("grp-member");
    GxTS ts;
    EXPECT_EQ(runWith(ts, {"grp*"}), 0);
    EXPECT_EQ(group.runs, 0);
    EXPECT_EQ(member.runs, 1);
    // The trailing space keeps "grp-member" from matching, so this looks for a result line of the
    // group itself.
    EXPECT_EQ(last_output.find("grp "), std::string::npos) << last_output;
}

TEST(GxTsRunner, UnknownTestAndBadOptionsAreErrors) {
    ProbeTest t("known");
    GxTS ts;
    testing::internal::CaptureStderr();
    // Exit code 2 marks a command line or setup that cannot be run; a failing test gives 1.
    EXPECT_EQ(runWith(ts, {"unknown"}), 2);
    EXPECT_EQ(runWith(ts, {"--bogus"}), 2);
    EXPECT_EQ(runWith(ts, {"--seed", "12x"}), 2);
    EXPECT_EQ(runWith(ts, {"--mode", "fast"}), 2);
    // "known" is a valid selection, so the 2 can come only from the configuration path; t.runs
    // staying 0 shows that the error is found before any test runs.
    EXPECT_EQ(runWith(ts, {"--config", "/nonexistent/dir/cfg.yml", "known"}), 2);
    EXPECT_EQ(runWith(ts, {"--seed"}), 2);
    EXPECT_EQ(runWith(ts, {"--data", "/nonexistent/data", "known"}), 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("no test matches \"unknown\""), std::string::npos) << err;
    EXPECT_EQ(t.runs, 0);
    EXPECT_EQ(runWith(ts, {"--data", "/tmp", "known"}), 0);
    // The runner appends the missing slash, so file names can be joined on directly.
    EXPECT_EQ(ts.get_data_path(), "/tmp/");
}

TEST(GxTsRunner, WorstResultStandsAndFailureLineNamesCaseAndSeed) {
    ProbeTest t("worst");
    // The code that must stand is neither the first nor the last recorded, so keeping either of
    // those would fail the test.
    t.codes = {GxTS::RESULT_DIFFERS, GxTS::RESULT_OK, GxTS::RESULT_BAD_TEST_DATA,
               GxTS::RESULT_BAD_OUTPUT};
    GxTS ts;
    EXPECT_EQ(runWith(ts, {"--seed", "0x2a", "worst"}), 1);
    EXPECT_EQ(ts.result_code, GxTS::RESULT_BAD_TEST_DATA);
    EXPECT_EQ(ts.result_case, 7);
    EXPECT_NE(last_output.find("FAILED at case 7: -15"), std::string::npos) << last_output;
    EXPECT_NE(last_output.find("--seed 0x2a worst"), std::string::npos) << last_output;
    EXPECT_NE(last_output.find("0 passed, 1 failed"), std::string::npos) << last_output;
    // The line repeats the options that shape the run.
    ProbeTest timed("worst-timed", "gxProbe", GxTS::MODE_TIMING);
    timed.codes = {GxTS::RESULT_BAD_OUTPUT};
    EXPECT_EQ(runWith(ts, {"--mode", "timing", "--data", "/tmp", "--seed", "0x2a", "worst-timed"}),
              1);
    EXPECT_NE(
        last_output.find("reproduce: probe --mode timing --data /tmp --seed 0x2a worst-timed"),
        std::string::npos)
        << last_output;
}

TEST(GxTsRunner, EveryTestStartsFromTheSeed) {
    ProbeTest a("seed-a"), b("seed-b");
    GxTS ts;
    // The state is set afresh for each test, not carried over from the one before. That is what
    // lets a failed test be repeated alone with the same seed.
    EXPECT_EQ(runWith(ts, {"--seed", "977", "seed-*"}), 0);
    EXPECT_EQ(a.seen_state, 977u);
    EXPECT_EQ(b.seen_state, 977u);
}

TEST(GxTsRunner, EscapingExceptionsAreCaughtLoggedAndRecorded) {
    ProbeTest a("throws-gx"), b("throws-std"), c("after");
    a.throw_gx = true;
    b.throw_std = true;
    GxTS ts;
    // Exit code 1 covers both kinds of exception, and the test that does not throw still runs and
    // passes.
    EXPECT_EQ(runWith(ts, {"throws-*", "after"}), 1);
    EXPECT_EQ(c.runs, 1);
    EXPECT_NE(last_output.find("probe failure"), std::string::npos) << last_output;
    EXPECT_NE(last_output.find("plain failure"), std::string::npos) << last_output;
    EXPECT_NE(last_output.find("1 passed, 2 failed"), std::string::npos) << last_output;
}

namespace {

// Counts the cases of the default loop; fails at fail_at.
class LoopTest : public GxTest {
  public:
    LoopTest() : GxTest("loop", "gxLoop") { case_count = 6; }
    int prepare_test_case(int idx) override {
        // Noted before the skip decision, so the skipped case 1 leaves an entry too and parities
        // holds all six cases.
        parities.push_back(ts->option_bits & 1);
        return idx == 1 ? 0 : 1; // case 1 is skipped
    }
    void run_func() override { calls++; }
    int validate_test_results(int idx) override {
        return idx == fail_at ? GxTS::RESULT_INACCURATE : 0;
    }
    std::vector<int> parities;
    // -1 matches no case index, so nothing fails by default.
    int calls = 0, fail_at = -1;
};

} // namespace

TEST(GxTsRunner, CaseLoopSetsParitySkipsAndStopsAtFirstFailure) {
    LoopTest t;
    GxTS ts;
    // run_test is called directly, without a command line, and returns the test's result code
    // instead of an exit code.
    EXPECT_EQ(ts.run_test(&t), 0);
    EXPECT_EQ(t.parities, (std::vector<int>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(t.calls, 5);

    t.parities.clear();
    t.calls = 0;
    t.fail_at = 3;
    EXPECT_EQ(ts.run_test(&t), GxTS::RESULT_INACCURATE);
    EXPECT_EQ(ts.result_case, 3);
    // Cases 0, 2 and 3 make calls, case 1 is skipped, and the failure at 3 ends the loop before 4
    // and 5.
    EXPECT_EQ(t.calls, 3);
}

TEST(GxTsRunner, CaseCountComesFromConfigurationAndWorkload) {
    LoopTest t;
    GxTS ts;
    std::string error;
    // The entry under the test's name replaces its own count of 6; the scale then makes 10 * 0.5 =
    // 5 cases.
    ASSERT_TRUE(ts.config_storage.parse("loop:\n  test_case_count: 10\n", "cfg", &error)) << error;
    ts.workload_scale = 0.5;
    EXPECT_EQ(ts.run_test(&t), 0);
    EXPECT_EQ(t.calls, 4); // 5 cases, one skipped
}

namespace {

class BadArgProbe : public GxBadArgTest {
  public:
    BadArgProbe() : GxBadArgTest("badarg-probe", "gxProbe") {}
    void run(int) override {
        // run_test_case gives 0 when the call raises the expected code and -1 otherwise, including
        // when nothing is raised. Calls are numbered from 0 in order, so the first mismatch is
        // case 1.
        results.push_back(run_test_case(GX_ERR_BAD_SIZE, "raises the right code",
                                        [] { GX_Error(GX_ERR_BAD_SIZE, "size"); }));
        results.push_back(run_test_case(GX_ERR_BAD_SIZE, "raises another code",
                                        [] { GX_Error(GX_ERR_BAD_ARG, "arg"); }));
        results.push_back(run_test_case(GX_ERR_BAD_SIZE, "raises nothing", [] {}));
    }
    std::vector<int> results;
};

} // namespace

TEST(GxTsRunner, BadArgumentCasesCheckTheErrorCode) {
    BadArgProbe t;
    GxTS ts;
    EXPECT_EQ(ts.run_test(&t), GxTS::RESULT_BAD_ARG_CHECK);
    EXPECT_EQ(t.results, (std::vector<int>{0, -1, -1}));
    // Case 2 fails in the same way but does not displace the first failure; both are still
    // described in the log.
    EXPECT_EQ(ts.result_case, 1);
    EXPECT_NE(ts.test_log.find("raises another code"), std::string::npos);
    EXPECT_NE(ts.test_log.find("raises nothing"), std::string::npos);
}

namespace {

// An array test with the given timing sizes (null: none).
class ListProbe : public GxArrTest {
  public:
    ListProbe(const char* name, const char* funcs, const GxSize* sizes) : GxArrTest(name, funcs) {
        timing_sizes = sizes;
    }
};

// The list is passed as a bare pointer without a length, so the {-1, -1} entry marks its end.
const GxSize kProbeSizes[] = {{4, 4}, {-1, -1}};

// The name must start a line and be followed by a tab, so "lstfam" is not found in
// "lstfam-member". The second comparison covers the first line, which has no newline before it.
bool lists(const std::string& name) {
    return last_output.find("\n" + name + "\t") != std::string::npos ||
           last_output.compare(0, name.size() + 1, name + "\t") == 0;
}

} // namespace

// An array test has a timing run only with timing lists of its own or of its family's group
// object; with --mode, --list names the tests that run in that mode.
TEST(GxTsRunner, TimingRunsNeedTheTimingModeAndForArrayTestsTimingLists) {
    // The member has no sizes of its own and depends on the group's; bare has neither, which is
    // what keeps it out of the timing list.
    ListProbe group("lstfam", "", kProbeSizes), member("lstfam-member", "gxProbe", nullptr),
        bare("lstbare", "gxProbe", nullptr);
    ProbeTest correctness("lstcorrect");
    GxTS ts;
    EXPECT_EQ(runWith(ts, {"--list"}), 0);
    for (const char* name : {"lstfam-member", "lstbare", "lstcorrect"})
        EXPECT_TRUE(lists(name)) << name << "\n" << last_output;
    EXPECT_EQ(runWith(ts, {"--list", "--mode", "timing"}), 0);
    EXPECT_TRUE(lists("lstfam-member")) << last_output;
    EXPECT_FALSE(lists("lstbare")) << last_output;
    EXPECT_FALSE(lists("lstcorrect")) << last_output;
    EXPECT_EQ(runWith(ts, {"--list", "--mode", "correctness"}), 0);
    for (const char* name : {"lstfam-member", "lstbare", "lstcorrect"})
        EXPECT_TRUE(lists(name)) << name << "\n" << last_output;

    // Naming tests that cannot run in the chosen mode is no error: they are counted as skipped,
    // apart from passed and failed, and the exit code stays 0.
    EXPECT_EQ(runWith(ts, {"--mode", "timing", "lstbare", "lstcorrect"}), 0);
    EXPECT_NE(last_output.find("lstbare                      skipped (not a timing test)"),
              std::string::npos)
        << last_output;
    EXPECT_EQ(correctness.runs, 0);
    EXPECT_NE(last_output.find("0 passed, 0 failed, 2 skipped"), std::string::npos) << last_output;
}
