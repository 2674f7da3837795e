// The case flow of GxArrTest: arrays, headers, masks, expected copies and validation.
#include <gtest/gtest.h>

#include <set>

#include "gycore/array.h"
#include "gyts/gyts.h"

namespace {

// Doubles its in/out array (as its "library call") and checks the framework's setup.
class FlowProbe : public GxArrTest {
  public:
    explicit FlowProbe(bool images) : GxArrTest("flow-probe", "gxProbe") {
        for (int g : {GROUP_IN, GROUP_IN_OUT, GROUP_EXPECTED_IN_OUT, GROUP_MASK, GROUP_SCRATCH})
            array_groups[g].push_back(nullptr);
        array_groups[GROUP_IN].push_back(nullptr); // second input: left out every case
        in_place_result = true;
        // With matrix headers disallowed, the arrays have to arrive under image headers; the 'i'
        // and 'm' marks in kinds tell the two apart.
        matrix_headers_allowed = !images;
        case_count = 60;
    }
    // The base call goes first, so that the zero size is written over whatever it chose. A 0x0
    // size leaves the array out of the case, and prepare_test_case checks that its pointer is then
    // null.
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GxArrTest::get_test_array_types_and_sizes(idx, sizes, types);
        sizes[GROUP_IN][1] = GxSize(0, 0);
    }
    // The checks need the arrays of the current case, so they follow the base call, whose code is
    // passed on unchanged. Flags are raised here and never lowered, so one bad case among the 60
    // still shows after the run.
    int prepare_test_case(int idx) override {
        int code = GxArrTest::prepare_test_case(idx);
        if (array_groups[GROUP_IN][1] != nullptr) missing_not_null = true;
        masks.insert(array_groups[GROUP_MASK][0] != nullptr);
        const GxMat& io = group_matrices[GROUP_IN_OUT][0];
        const GxMat& exp = group_matrices[GROUP_EXPECTED_IN_OUT][0];
        GxTsMismatch m;
        // Level 0 demands exact equality. The comparison belongs here, before run_func doubles the
        // in/out array and the two differ by design.
        if (gxTsCmpEps(&io, &exp, 0, &m) != 0) copies_differ = true;
        if (!GX_IS_MAT_CONT(io.type)) steps_padded = true;
        for (GxArr* a : {array_groups[GROUP_IN][0], array_groups[GROUP_IN_OUT][0]})
            kinds.insert(GX_IS_IMAGE_HDR(a) ? 'i' : 'm');
        return code;
    }
    // Channels are treated as extra columns, so a row has cols * channels scalars. With skip_last
    // the very last scalar keeps its old value, which is the error the faulty run plants.
    void double_it(GxMat* m, bool skip_last) {
        for (int r = 0; r < m->rows; r++)
            for (int c = 0; c < m->cols * GX_MAT_CN(m->type); c++) {
                if (skip_last && r == m->rows - 1 && c == m->cols * GX_MAT_CN(m->type) - 1)
                    continue;
                // Rows are reached through step because they may be padded. With a step of 16 and
                // 4-byte scalars, r = 2 and c = 3 give byte 2 * 16 + 3 * 4 = 44.
                uchar* p = m->data.ptr + (size_t)m->step * r + c * GX_ELEM_SIZE1(m->type);
                gxTsWriteElem(p, GX_MAT_DEPTH(m->type), 2 * gxTsReadElem(p, GX_MAT_DEPTH(m->type)));
            }
    }
    void run_func() override { double_it(&group_matrices[GROUP_IN_OUT][0], faulty); }
    // The reference result is computed with the same routine but never skips a scalar, so it
    // departs from the in/out array only when faulty is set.
    void prepare_to_validation(int) override {
        double_it(&group_matrices[GROUP_EXPECTED_IN_OUT][0], false);
    }

    // The test sets faulty before the run; the other flags and the two sets are findings gathered
    // over all cases and read afterwards.
    bool faulty = false, missing_not_null = false, copies_differ = false, steps_padded = false;
    std::set<bool> masks;
    std::set<char> kinds;
};

} // namespace

TEST(GxArrTestFlow, ArraysHeadersMasksAndExpectedCopies) {
    FlowProbe t(false);
    GxTS ts;
    EXPECT_EQ(ts.run_test(&t), 0) << ts.test_log;
    EXPECT_FALSE(t.missing_not_null);
    EXPECT_FALSE(t.copies_differ);
    EXPECT_TRUE(t.steps_padded);
    // Both values must turn up: some cases run with a mask and some without.
    EXPECT_EQ(t.masks, (std::set<bool>{false, true}));
    EXPECT_EQ(t.kinds, (std::set<char>{'m'}));
}

TEST(GxArrTestFlow, ImageHeadersWhereMatrixHeadersAreNotAllowed) {
    FlowProbe t(true);
    GxTS ts;
    EXPECT_EQ(ts.run_test(&t), 0) << ts.test_log;
    EXPECT_EQ(t.kinds, (std::set<char>{'i'}));
}

TEST(GxArrTestFlow, AWrongElementFailsTheCaseAndIsLogged) {
    FlowProbe t(false);
    t.faulty = true;
    GxTS ts;
    int code = ts.run_test(&t);
    // Either failure code will do, but the run must also name the failing case and log which array
    // was wrong.
    EXPECT_TRUE(code == GxTS::RESULT_INACCURATE || code == GxTS::RESULT_INVALID_OUTPUT) << code;
    EXPECT_GE(ts.result_case, 0);
    EXPECT_NE(ts.test_log.find("in/out array 0"), std::string::npos) << ts.test_log;
}

// Both runs share one GxTS. They can end in the same random state only if the second starts again
// from the seed instead of carrying on from after_a, and draws as many words as the first.
TEST(GxArrTestFlow, SameSeedSameCases) {
    FlowProbe a(false), b(false);
    GxTS ts;
    ts.run_test(&a);
    uint64_t after_a = ts.random_state;
    ts.run_test(&b);
    EXPECT_EQ(ts.random_state, after_a);
}

namespace {

class TimingProbe : public GxArrTest {
  public:
    TimingProbe() : GxArrTest("timing-probe", "gxProbe") {
        array_groups[GROUP_IN].push_back(nullptr);
        // The lists carry no length; each ends in a -1 entry. Being static, they outlive the probe
        // that points at them.
        timing_sizes = sizes;
        timing_depths = depths;
        timing_channels = channels;
    }
    void run_func() override {
        // Keys read columns x rows, depth, channels, as in "8x2,5,1". A set absorbs repeated calls
        // for the same combination.
        seen.insert(gx::format("%dx%d,%d,%d", group_matrices[GROUP_IN][0].cols,
                               group_matrices[GROUP_IN][0].rows,
                               GX_MAT_DEPTH(group_matrices[GROUP_IN][0].type),
                               GX_MAT_CN(group_matrices[GROUP_IN][0].type)));
    }
    std::set<std::string> seen;
    static const GxSize sizes[];
    static constexpr int depths[] = {GX_8U, GX_32F, -1};
    static constexpr int channels[] = {1, -1};
};

const GxSize TimingProbe::sizes[] = {{4, 3}, {8, 2}, {-1, -1}};

} // namespace

TEST(GxArrTestFlow, TimingRunVisitsEveryListCombination) {
    TimingProbe t;
    GxTS ts;
    ts.testing_mode = GxTS::MODE_TIMING;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ts.run_test(&t), 0) << ts.test_log;
    std::string out = testing::internal::GetCapturedStdout();
    // Two sizes, two depths and one channel count make 2 * 2 * 1 = 4 combinations; the terminators
    // must not appear as a fifth.
    EXPECT_EQ(t.seen, (std::set<std::string>{"4x3,0,1", "8x2,0,1", "4x3,5,1", "8x2,5,1"}));
    EXPECT_NE(out.find("timing-probe 8x2,C1,32f"), std::string::npos) << out;
}
