// The integral-image test: sum, squared sum and tilted sum against row recurrences in
// double.
#include <cstdio>
#include <string>

#include "gx/integral.h"
#include "gycore/persistence.h"
#include "visprobe.hpp"
#include "vpref.hpp"

namespace {

// A size of -1 by -1 or a depth or channel count of -1 closes each list. The two size lists have
// matching entries: 30x30 stands beside 320x240, while the other entries are equal in both.
const GxSize integral_timing_sizes[] = {{30, 30}, {320, 240}, {720, 480}, {-1, -1}};
const GxSize integral_timing_whole_sizes[] = {{320, 240}, {320, 240}, {720, 480}, {-1, -1}};
const int integral_timing_depths[] = {GX_8U, GX_32F, -1};
const int integral_timing_channels[] = {1, 3, 4, -1};

// A case is shaped by set_arrays, run through run_func, and checked against planes that sums_of
// computes in double, one channel at a time. An output left out of a case has size 0x0 and shows
// up later as a null matrix, which is why the methods test matrix_at before using outputs 1 and 2.
class GX_IntegralTest : public GxArrTest {
  public:
    GX_IntegralTest() : GxArrTest("integral", "gxIntegral", "") {
        static const char* const names[] = {"output",    "size",  "channels",
                                            "sum_depth", "depth", nullptr};
        array_groups[GROUP_IN].push_back(nullptr);
        // Index 0 is the sum, 1 the squared sum and 2 the tilted sum, in both output groups. The
        // scratch slots hold the extracted channel (0), the float copy of 8-bit input (1) and the
        // double reference planes for those three outputs (2 to 4).
        array_groups[GROUP_OUT].resize(3);
        array_groups[GROUP_EXPECTED_OUT].resize(3);
        array_groups[GROUP_SCRATCH].resize(5);
        option_flag = 0;
        timing_sizes = integral_timing_sizes;
        timing_whole_sizes = integral_timing_whole_sizes;
        timing_depths = integral_timing_depths;
        timing_channels = integral_timing_channels;
        timing_param_names = names;
    }

  protected:
    int write_default_params(GxTsStorage* fs) override {
        int code = GxArrTest::write_default_params(fs);
        if (code >= 0 && ts->testing_mode == GxTS::MODE_TIMING) {
            static const char* const outputs[] = {"sum", "sum+sqsum", "all", nullptr};
            static const char* const sum_depths[] = {gxTsGetTypeName(GX_32S),
                                                     gxTsGetTypeName(GX_64F), nullptr};
            start_write_param(fs);
            write_string_list(fs, "sum_depth", sum_depths);
            write_string_list(fs, "output", outputs);
        }
        return code;
    }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        unsigned w1 = gxTsRandomWord(rng);
        int cn = gxTsRandomWord(rng) % 3 + 1;
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        int depth = w1 & 1 ? GX_32F : GX_8U;
        // Two channels become three, so about a third of the cases have one channel and the rest
        // have three.
        if (cn == 2) cn = 3;
        int sum_depth = depth == GX_32F ? GX_64F : gxTsRandomWord(rng) & 1 ? GX_32S : GX_64F;
        GxSize s = sizes[GROUP_IN][0], sum(s.width + 1, s.height + 1), none(0, 0);
        GxSize sq = none, tilted = none;
        // A tilted sum is asked for only together with a squared sum: roughly a third of the cases
        // have the sum alone, a third add the squares and a third have all three.
        if (gxTsRandomWord(rng) % 3 != 0) {
            sq = sum;
            if (gxTsRandomWord(rng) & 1) tilted = sum;
        }
        set_arrays(sizes, types, GX_MAKETYPE(depth, cn), sum_depth, sum, sq, tilted);
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types, whole_sizes,
                                                         use_roi);
        const GxTsNode* o = find_timing_param("output");
        const GxTsNode* d = find_timing_param("sum_depth");
        // Without a string parameter the case falls back to the plain sum in GX_64F. Any value
        // other than "sum" adds the squared sum, and only "all" adds the tilted one.
        output = o && o->kind == GxTsNode::STRING ? o->str : "sum";
        std::string sd = d && d->kind == GxTsNode::STRING ? d->str : "64f";
        GxSize s = sizes[GROUP_IN][0], sum(s.width + 1, s.height + 1), none(0, 0);
        GxSize sq = output != "sum" ? sum : none, tilted = output == "all" ? sum : none;
        set_arrays(sizes, types, types[GROUP_IN][0], sd == "32s" ? GX_32S : GX_64F, sum, sq,
                   tilted);
        // Only the input may lie inside a larger array; the other groups get a whole size equal to
        // their own, since set_arrays has just changed those sizes.
        for (int g = 0; g < GROUP_COUNT; g++)
            for (size_t i = 0; i < sizes[g].size(); i++)
                if (g != GROUP_IN) whole_sizes[g][i] = sizes[g][i];
        for (GxSize& scratch : sizes[GROUP_SCRATCH]) scratch = none;
    }
    void get_minmax_bounds(int group, int index, int type, GxScalar* low, GxScalar* high) override {
        GxArrTest::get_minmax_bounds(group, index, type, low, high);
        if (GX_MAT_DEPTH(type) == GX_32F) {
            *low = gxScalarAll(-10);
            *high = gxScalarAll(10);
        }
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GxArrTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        const GxMat* in = matrix_at(GROUP_IN, 0);
        // Multi-channel input with a tilted sum is dropped here, although the size selection can
        // produce it.
        if (matrix_at(GROUP_OUT, 2) && GX_MAT_CN(in->type) > 1) return 0;
        // Depth codes are compared as numbers. Random cases always give float input a GX_64F sum,
        // but timing parameters can pair GX_32F input with GX_32S.
        if (GX_MAT_DEPTH(matrix_at(GROUP_OUT, 0)->type) < GX_MAT_DEPTH(in->type)) return 0;
        return code;
    }
    void run_func() override {
        gxIntegral(array_at(GROUP_IN, 0), array_at(GROUP_OUT, 0), array_at(GROUP_OUT, 1),
                   array_at(GROUP_OUT, 2));
    }
    void prepare_to_validation(int) override {
        const GxMat* in = matrix_at(GROUP_IN, 0);
        int cn = GX_MAT_CN(in->type), w = in->cols, h = in->rows;
        for (int c = 0; c < cn; c++) {
            const GxMat* plane = in;
            if (cn > 1) {
                gxTsExtract(in, matrix_at(GROUP_SCRATCH, 0), c);
                plane = matrix_at(GROUP_SCRATCH, 0);
            }
            GxMat fview;
            if (GX_MAT_DEPTH(in->type) == GX_8U) {
                // Scratch 1 is one row and one column larger than the input because it later
                // carries a whole sum plane too, so only its w by h corner takes the pixels.
                gxGetSubRect(matrix_at(GROUP_SCRATCH, 1), &fview, GxRect(0, 0, w, h));
                gxTsConvert(plane, &fview);
                plane = &fview;
            }
            GxMat* sums[3];
            for (int k = 0; k < 3; k++) {
                GxMat* expected = matrix_at(GROUP_EXPECTED_OUT, k);
                GxMat* scratch = matrix_at(GROUP_SCRATCH, 2 + k);
                // With no scratch plane, the expected array is itself single-channel GX_64F, so
                // sums_of writes straight into it and the copy loop below skips it.
                sums[k] = !expected ? nullptr : scratch ? scratch : expected;
            }
            sums_of(plane, sums[0], sums[1], sums[2]);
            for (int k = 0; k < 3; k++) {
                GxMat* expected = matrix_at(GROUP_EXPECTED_OUT, k);
                if (!expected || sums[k] == expected) continue;
                if (cn == 1) {
                    gxTsConvert(sums[k], expected);
                } else if (GX_MAT_DEPTH(expected->type) == GX_32S) {
                    // through a 32-bit integer view of the float scratch plane
                    GxMat* f = matrix_at(GROUP_SCRATCH, 1);
                    // Reusing scratch 1 is possible because sums_of has finished reading the
                    // pixels in it, and its float elements are as wide as 32-bit integers. It
                    // exists here because GX_32S sums are checked only for 8-bit input.
                    GxMat view = gxMat(f->rows, f->cols, GX_32SC1, f->data.ptr);
                    view.step = f->step;
                    gxTsConvert(sums[k], &view);
                    gxTsInsert(&view, expected, c);
                } else {
                    gxTsInsert(sums[k], expected, c);
                }
            }
        }
    }
    double get_success_error_level(int, int group, int index) override {
        // Integer sums must match exactly; the double outputs are allowed 2^-23, about 1.2e-7.
        return GX_MAT_DEPTH(matrix_at(group, index)->type) == GX_32S ? 0 : 1.1920928955078125e-07;
    }
    void print_timing_params(int test_case_idx, char* ptr, int params_left) override {
        // At most 16 characters and a comma are written, which fits the limit of 24, so the
        // returned length is the true distance to advance ptr.
        ptr += snprintf(ptr, 24, "%.16s,", output.c_str());
        GxArrTest::print_timing_params(test_case_idx, ptr, params_left - 1);
    }

  private:
    // S, Q and T (any may be null) of one float plane by the row recurrences.
    static void sums_of(const GxMat* src, GxMat* S, GxMat* Q, GxMat* T) {
        int w = src->cols, h = src->rows;
        // Row 0 is zero in every requested plane, as each later row builds on the one above.
        for (int j = 0; j <= w; j++)
            for (GxMat* m : {S, Q, T})
                if (m) vpSet(m, 0, j, 0, 0);
        for (int i = 0; i < h; i++) {
            double s = 0, q = 0;
            for (int j = 0; j <= w; j++) {
                if (j > 0) {
                    double v = vpGet(src, i, j - 1);
                    s += v;
                    q += v * v;
                }
                // The row prefix is added to the value above. For rows (1 2) and (3 4), S gets
                // rows 0 1 3 and 0 4 10, and Q gets 0 1 5 and 0 10 30.
                if (S) vpSet(S, i + 1, j, 0, vpGet(S, i, j) + s);
                if (Q) vpSet(Q, i + 1, j, 0, vpGet(Q, i, j) + q);
            }
            if (!T) continue;
            // Column 0 has no pixel to its left, so it takes the upper right neighbour.
            vpSet(T, i + 1, 0, 0, vpGet(T, i, 1));
            for (int j = 1; j <= w; j++) {
                double t = vpGet(src, i, j - 1) + vpGet(T, i, j - 1);
                if (i > 0) {
                    t += vpGet(src, i - 1, j - 1);
                    // At j == w there is no column j + 1; the two omitted terms would cancel,
                    // since beyond the edge they cover the same pixels. For the pixels 1 2 / 3 4,
                    // T gets rows 0 1 2 and 1 6 7, where 6 = 3 + 0 + 1 + 2 - 0.
                    if (j < w) t += vpGet(T, i, j + 1) - vpGet(T, i - 1, j);
                }
                vpSet(T, i + 1, j, 0, t);
            }
        }
    }

    // Must run after the base class has chosen the input size, which it reads from sizes. Expected
    // arrays get the same shape and type as the outputs, and the squared sum is GX_64F whatever
    // the sum depth.
    void set_arrays(std::vector<GxSize>* sizes, std::vector<int>* types, int in_type, int sum_depth,
                    GxSize sum, GxSize sq, GxSize tilted) {
        int depth = GX_MAT_DEPTH(in_type), cn = GX_MAT_CN(in_type);
        GxSize in = sizes[GROUP_IN][0], none(0, 0);
        types[GROUP_IN][0] = in_type;
        const GxSize out_sizes[3] = {sum, sq, tilted};
        const int out_depths[3] = {sum_depth, GX_64F, sum_depth};
        for (int k = 0; k < 3; k++)
            for (int g : {GROUP_OUT, GROUP_EXPECTED_OUT}) {
                sizes[g][k] = out_sizes[k];
                types[g][k] = GX_MAKETYPE(out_depths[k], cn);
            }
        bool several = cn > 1, int_sum = sum_depth == GX_32S;
        sizes[GROUP_SCRATCH][0] = several ? in : none;
        types[GROUP_SCRATCH][0] = GX_MAKETYPE(depth, 1);
        sizes[GROUP_SCRATCH][1] = depth == GX_8U ? sum : none;
        types[GROUP_SCRATCH][1] = GX_32FC1;
        // A double plane is needed when channels must be interleaved or the result converted to
        // integers. The squared sum is never an integer, so slot 3 depends on the channel count
        // alone.
        sizes[GROUP_SCRATCH][2] = several || int_sum ? sum : none;
        sizes[GROUP_SCRATCH][3] = several ? sq : none;
        sizes[GROUP_SCRATCH][4] = several || int_sum ? tilted : none;
        for (int k = 2; k < 5; k++) types[GROUP_SCRATCH][k] = GX_64FC1;
    }

    // Set for each timing case and read back by print_timing_params.
    std::string output = "sum";
};

} // namespace

VISPROBE_TEST(integralTest, GX_IntegralTest)
