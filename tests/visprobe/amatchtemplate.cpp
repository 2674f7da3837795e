// Template matching: all six methods through either interface against a direct reference.
#include <algorithm>
#include <cmath>
#include <string>

#include "gx/matching.hpp"
#include "visprobe.hpp"

namespace {

// Compares template matching with a plain windowed reference, through the C function or the C++
// one. For a correctness case the size callback draws types, template size, method and interface,
// and keeps the last two in members. run_func, the reference and the error level then read the
// method, so the size callback must come first. Timing cases take method and template size from
// named parameters instead.
const GxSize match_timing_sizes[] = {{320, 240}, {1024, 768}, {-1, -1}};
const int match_timing_depths[] = {GX_8U, GX_32F, -1};
const int match_timing_channels[] = {1, 3, -1};
// Width and height pairs, 15 x 15 and 60 x 60, closed by -1. The first pair is also the starting
// value when a timing case looks up its template size.
const double template_size_rows[] = {15, 15, 60, 60, -1};
// The order follows the method numbers 0 to 5. timing_method's result is decoded from its prefix
// and the "_normed" part, so a renamed entry must still fit that decoding.
const char* const method_names[] = {"sqdiff", "sqdiff_normed", "ccorr", "ccorr_normed",
                                    "ccoeff", "ccoeff_normed", nullptr};

// result (32FC1) = the comparison of templ with every window of img by method.
void match_template_ref(const GxMat* img, const GxMat* templ, GxMat* result, int method) {
    int cn = GX_MAT_CN(img->type), depth = GX_MAT_DEPTH(img->type);
    double N = (double)templ->rows * templ->cols;
    GxScalar mean, sdv;
    gxTsMeanStdDevNonZero(templ, nullptr, &mean, &sdv, 0);
    double t2 = 0, var = 0;
    for (int k = 0; k < cn; k++) {
        // Builds the template's sum of squares from its statistics. For the values 1 and 3, N is
        // 2, the mean 2 and the deviation 1, so 2 * (4 + 1) = 10 = 1 + 9.
        t2 += N * (mean.val[k] * mean.val[k] + sdv.val[k] * sdv.val[k]);
    }
    for (int k = 0; k < 4; k++) var += sdv.val[k] * sdv.val[k];
    // A flat template has no variance to normalize by, so method 5 is defined as 1 everywhere and
    // the window loop is skipped.
    if (method == 5 && var < 2.220446049250313e-16) {
        gxSet(result, gxScalarAll(1));
        return;
    }
    double tnorm = 1;
    // Odd methods are the normalized ones. Method 5 scales by the template's spread about its
    // mean, methods 1 and 3 by its plain sum of squares; a zero norm becomes 1 so that the
    // window's own norm decides.
    if (method & 1) {
        double v = 0;
        for (int k = 0; k < cn; k++) v += N * sdv.val[k] * sdv.val[k];
        tnorm = std::sqrt(method == 5 ? v : t2);
        if (tnorm == 0) tnorm = 1;
    }
    // Methods 4 and 5 subtract a mean that differs by channel, so with several channels the sums
    // stay apart; otherwise every channel adds into slot 0.
    bool per_channel = cn > 1 && method >= 4;
    auto at = [&](const GxMat* m, int r, int c, int k) -> double {
        const uchar* p = m->data.ptr + m->step * r;
        return depth == GX_8U ? (double)p[c * cn + k] : (double)((const float*)p)[c * cn + k];
    };
    for (int y = 0; y < result->rows; y++)
        for (int x = 0; x < result->cols; x++) {
            // C sums image times template, S the image values and Q their squares, over one
            // window.
            double C[4] = {}, S[4] = {}, Q[4] = {};
            for (int i = 0; i < templ->rows; i++)
                for (int j = 0; j < templ->cols; j++)
                    for (int k = 0; k < cn; k++) {
                        int slot = per_channel ? k : 0;
                        double a = at(img, y + i, x + j, k), b = at(templ, i, j, k);
                        if (depth == GX_8U)
                            C[slot] += (int)a * (int)b, Q[slot] += (int)a * (int)a;
                        else
                            C[slot] += a * b, Q[slot] += a * a;
                        S[slot] += a;
                    }
            double value = 0, w2 = 0;
            // The squared difference is expanded as Q + t2 - 2C: for one pixel 5 against 3 that is
            // 25 + 9 - 30 = 4. For methods 4 and 5, C - S * mean equals the sum of products of
            // both deviations, so the window's mean need not be subtracted separately.
            if (method <= 1)
                value = Q[0] + t2 - 2 * C[0];
            else if (method <= 3)
                value = C[0];
            else if (per_channel)
                for (int k = 0; k < cn; k++) value += C[k] - S[k] * mean.val[k];
            else
                value = C[0] - S[0] * mean.val[0];
            if (method & 1) {
                // The window's squared deviations are Q - S * S / N: values 1 and 3 give 10 - 16 /
                // 2 = 2.
                if (method == 5)
                    for (int k = 0; k < (per_channel ? cn : 1); k++) w2 += Q[k] - S[k] * S[k] / N;
                else
                    w2 = Q[0];
                // Rounding can leave w2 slightly below zero on a flat window, and the square root
                // would then be NaN.
                double n = std::sqrt(std::max(w2, 0.0)) * tnorm;
                // Small overshoots from rounding are clamped to 1 or -1; larger ones, and a zero
                // norm, take the fixed value. With n = 8, a value of 4 gives 0.5, 8.5 gives 1, and
                // 9 gives 1 for method 1 but 0 for methods 3 and 5.
                if (std::fabs(value) < n)
                    value /= n;
                else if (std::fabs(value) < 1.125 * n)
                    value = value > 0 ? 1 : -1;
                else
                    value = method == 1 ? 1 : 0;
            }
            ((float*)(result->data.ptr + result->step * y))[x] = (float)value;
        }
}

class GX_TemplMatchTest : public GxArrTest {
  public:
    GX_TemplMatchTest() : GxArrTest("match-template", "gxMatchTemplate", "") {
        // Input 0 is the image and input 1 the template; the other methods rely on this order.
        array_groups[GROUP_IN].push_back(nullptr);
        array_groups[GROUP_IN].push_back(nullptr);
        array_groups[GROUP_OUT].push_back(nullptr);
        array_groups[GROUP_EXPECTED_OUT].push_back(nullptr);
        option_flag = 0;
        static const char* const names[] = {"template_size", "method", "size",
                                            "channels",      "depth",  nullptr};
        timing_param_names = names;
        timing_sizes = timing_whole_sizes = match_timing_sizes;
        timing_depths = match_timing_depths;
        timing_channels = match_timing_channels;
    }

  protected:
    int read_params(GxTsStorage* fs) override {
        int code = GxArrTest::read_params(fs);
        if (code < 0 || ts->testing_mode != GxTS::MODE_CORRECTNESS) return code;
        if (const GxTsNode* n = find_param(fs, "max_template_size"))
            max_template_size = std::min(std::max(node_to_int(n), 1), 100);
        return code;
    }
    int write_default_params(GxTsStorage* fs) override {
        int code = GxArrTest::write_default_params(fs);
        if (code < 0) return code;
        if (ts->testing_mode == GxTS::MODE_CORRECTNESS) {
            write_param(fs, "max_template_size", max_template_size);
            return code;
        }
        start_write_param(fs);
        write_table(fs, "template_size", template_size_rows, 2, 0, true);
        write_string_list(fs, "method", method_names);
        return code;
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types, whole_sizes,
                                                         use_roi);
        std::string name = timing_method();
        // A prefix selects 0, 2 or 4, and "_normed" adds 1, so "ccoeff_normed" becomes 5. A name
        // with neither of the first two prefixes is taken as 4.
        method = name.rfind("sqdiff", 0) == 0 ? 0 : name.rfind("ccorr", 0) == 0 ? 2 : 4;
        if (name.find("_normed") != std::string::npos) method++;
        double t[2] = {template_size_rows[0], template_size_rows[1]};
        node_to_reals(find_timing_param("template_size"), t, 2);
        GxSize img = sizes[GROUP_IN][0];
        // The template is held between 1 pixel and the image size, so the result has at least one
        // element. A 320 x 240 image with a 15 x 15 template gives 306 x 226.
        GxSize templ(std::min(std::max(gxRound(t[0]), 1), img.width),
                     std::min(std::max(gxRound(t[1]), 1), img.height));
        GxSize result(img.width - templ.width + 1, img.height - templ.height + 1);
        sizes[GROUP_IN][1] = whole_sizes[GROUP_IN][1] = templ;
        for (int g : {GROUP_OUT, GROUP_EXPECTED_OUT}) {
            sizes[g][0] = whole_sizes[g][0] = result;
            types[g][0] = GX_32FC1;
        }
    }
    void print_timing_params(int test_case_idx, char* ptr, int params_left) override {
        const GxMat* t = matrix_at(GROUP_IN, 1);
        ptr =
            vpPrint(ptr, 64, "%.16s,templ_size=%dx%d,", timing_method().c_str(), t->cols, t->rows);
        // Two parameters, method and template size, have been printed here, so the base class gets
        // two fewer to print.
        GxArrTest::print_timing_params(test_case_idx, ptr, params_left - 2);
    }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        // Cases are reproducible from the random state, so adding or reordering draws in this
        // method changes which cases a given state yields.
        int depth = gxTsRandomWord(rng) & 1 ? GX_32F : GX_8U;
        int cn = gxTsRandomWord(rng) & 1 ? 3 : 1;
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        types[GROUP_IN][0] = types[GROUP_IN][1] = GX_MAKETYPE(depth, cn);
        types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = GX_32FC1;
        GxSize img = sizes[GROUP_IN][0], drawn = sizes[GROUP_IN][1];
        // The modulo plus 1 gives 1 up to the smaller of the drawn size and the limit: a drawn
        // width of 200 with limit 100 gives 1 to 100. The result size below stays positive as long
        // as the drawn size does not exceed the image.
        GxSize t(gxTsRandomWord(rng) % std::min(drawn.width, max_template_size) + 1,
                 gxTsRandomWord(rng) % std::min(drawn.height, max_template_size) + 1);
        sizes[GROUP_IN][1] = t;
        sizes[GROUP_OUT][0] = sizes[GROUP_EXPECTED_OUT][0] =
            GxSize(img.width - t.width + 1, img.height - t.height + 1);
        method = gxTsRandomWord(rng) % 6;
        use_class_interface = (gxTsRandomWord(rng) & 256) == 0;
    }
    void get_minmax_bounds(int group, int index, int type, GxScalar* low, GxScalar* high) override {
        GxArrTest::get_minmax_bounds(group, index, type, low, high);
        if (GX_MAT_DEPTH(type) == GX_32F) *low = gxScalarAll(-10), *high = gxScalarAll(10);
    }
    void run_func() override {
        if (!use_class_interface) {
            gxMatchTemplate(array_at(GROUP_IN, 0), array_at(GROUP_IN, 1), array_at(GROUP_OUT, 0),
                            method);
            return;
        }
        // A header over the output array. Its size and type already match the result, so
        // matchTemplate fills it in place; a mismatch would make it allocate new memory and leave
        // the tested array untouched.
        gx::Mat result(matrix_at(GROUP_OUT, 0));
        gx::matchTemplate(gx::Mat(matrix_at(GROUP_IN, 0)), gx::Mat(matrix_at(GROUP_IN, 1)), result,
                          method);
    }
    void prepare_to_validation(int) override {
        GxMat* expected = matrix_at(GROUP_EXPECTED_OUT, 0);
        match_template_ref(matrix_at(GROUP_IN, 0), matrix_at(GROUP_IN, 1), expected, method);
        // For the mean-removed methods, whose results can lie around zero, 10 is added to both
        // arrays: -0.5 becomes 9.5. The shift must hit both sides alike, so that their difference
        // is kept up to rounding.
        if (method < 4) return;
        for (GxMat* m : {expected, matrix_at(GROUP_OUT, 0)})
            gxTsAdd(m, gxScalarAll(1), nullptr, gxScalarAll(0), gxScalarAll(10), m, 0);
    }
    double get_success_error_level(int, int, int) override {
        const GxMat* t = matrix_at(GROUP_IN, 1);
        if (GX_MAT_DEPTH(t->type) == GX_8U) return 0.01;
        // Tiny float templates get the wider tolerance with mean removal. A single pixel equals
        // its own mean, so the exact result of method 4 is 0 and what remains is rounding error.
        return method >= 4 && t->rows * t->cols <= 2 ? 0.01 : 0.001;
    }

  private:
    std::string timing_method() {
        const GxTsNode* n = find_timing_param("method");
        // A missing or non-string parameter falls back to plain correlation, method 2.
        return n && n->kind == GxTsNode::STRING ? n->str : "ccorr";
    }

    int max_template_size = 100;
    int method = 0;
    // Drawn anew for each correctness case. Timing setup does not touch it, so from this initial
    // value the C function is the one timed.
    bool use_class_interface = false;
};

} // namespace

VISPROBE_TEST(matchTemplateTest, GX_TemplMatchTest)
