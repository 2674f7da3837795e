// Smoothing tests: the box filter (normalised or not), the Gaussian and the median.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "afilter.hpp"

namespace {

// Both depth lists end in -1. The median list leaves out GX_32F because its test always forces
// 8-bit data.
const int smooth_timing_depths[] = {GX_8U, GX_32F, -1};
const int median_timing_depths[] = {GX_8U, -1};

// Common base of the three smoothing tests. It picks an 8-bit or float image and an odd-sized
// aperture, sizes the kernel and scratch arrays to match, and sets the tolerance. Each derived
// class calls gxSmooth in run_func and builds its own reference result in prepare_to_validation,
// from the same aperture and anchor fields. A derived class that changes the aperture, the anchor
// or the types must do so after calling the base version, which would otherwise overwrite them.
class GX_SmoothBaseTest : public GX_FilterBaseTest {
  public:
    GX_SmoothBaseTest(const char* test_name, const int* depths, const char* const* names)
        : GX_FilterBaseTest(test_name, "gxSmooth", true) {
        timing_depths = depths;
        timing_param_names = names;
    }

  protected:
    int write_default_params(GxTsStorage* fs) override {
        int code = GX_FilterBaseTest::write_default_params(fs);
        // The mask sizes are written for timing runs only; correctness runs draw their apertures
        // at random.
        if (code >= 0 && ts->testing_mode == GxTS::MODE_TIMING) {
            static const int mask_sizes[] = {3, 5, 11};
            start_write_param(fs);
            write_int_list(fs, "mask_size", mask_sizes, 3);
        }
        return code;
    }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_FilterBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        int depth = gxTsRandomWord(rng) & 1 ? GX_32F : GX_8U;
        // Replaces the depth chosen by the parent with 8U or 32F, on one random bit, and keeps the
        // channel count.
        set_image_types(types, GX_MAKETYPE(depth, GX_MAT_CN(types[GROUP_IN][0])));
        // The anchor is drawn first and the aperture derived from it, so both sides are odd and
        // the anchor is the exact centre. For example, anchor (2, 1) gives a 5x3 aperture.
        anchor.x = gxTsRandomWord(rng) % (max_aperture_size / 2 + 1);
        anchor.y = gxTsRandomWord(rng) % (max_aperture_size / 2 + 1);
        aperture_size = GxSize(anchor.x * 2 + 1, anchor.y * 2 + 1);
        // The parent sized these arrays for its own aperture, so the kernel and the scratch image
        // must be resized to the new one.
        sizes[GROUP_IN][1] = aperture_size;
        size_scratch(sizes);
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        // Calls GxArrTest directly and skips the GX_FilterBaseTest version; the window is set here
        // from mask_size, which falls back to 3.
        GxArrTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types, whole_sizes,
                                                         use_roi);
        int n = timing_int("mask_size", 3);
        set_window(sizes, types, GxSize(n, n), GX_32FC1);
        // The whole sizes were filled in before the window was known, so the kernel and scratch
        // entries are copied again to agree with the final sizes.
        whole_sizes[GROUP_IN][1] = sizes[GROUP_IN][1];
        whole_sizes[GROUP_SCRATCH][0] = sizes[GROUP_SCRATCH][0];
    }
    double get_success_error_level(int, int, int) override {
        // Float results may differ by 1e-5; integer results, including the 16-bit sums, may differ
        // by 1 for rounding.
        return GX_MAT_DEPTH(matrix_at(GROUP_IN, 0)->type) == GX_32F ? 1e-5 : 1;
    }
    void print_timing_params(int test_case_idx, char* ptr, int params_left) override {
        // Two fields are written here, such as "5x5,Gaussian,", so ptr moves past them and the
        // parent gets two fewer parameters to print.
        ptr +=
            sprintf(ptr, "%dx%d,%s,", aperture_size.width, aperture_size.height, smooth_type_name);
        GxArrTest::print_timing_params(test_case_idx, ptr, params_left - 2);
    }

    // Label for the timing output. The Gaussian and median tests set it once in their
    // constructors; the blur test sets it for each timing case, as it depends on normalize.
    const char* smooth_type_name = "";
};

class GX_BlurTest : public GX_SmoothBaseTest {
  public:
    GX_BlurTest() : GX_SmoothBaseTest("filter-blur", smooth_timing_depths, names) {}

  protected:
    static constexpr const char* names[] = {"normalize", "mask_size", "size",
                                            "channels",  "depth",     nullptr};

    int write_default_params(GxTsStorage* fs) override {
        int code = GX_SmoothBaseTest::write_default_params(fs);
        if (code >= 0 && ts->testing_mode == GxTS::MODE_TIMING) {
            static const int normalize_values[] = {0, 1};
            write_int_list(fs, "normalize", normalize_values, 2);
        }
        return code;
    }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_SmoothBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        normalize = gxTsRandomWord(&ts->random_state) & 1;
        // Must follow the parent call, since it rewrites the types chosen there.
        if (!normalize) unscaled_types(types);
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GX_SmoothBaseTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types,
                                                                 whole_sizes, use_roi);
        normalize = timing_int("normalize", 1) != 0;
        smooth_type_name = normalize ? "Blur" : "Blur_NoScale";
        // Only single-channel 8-bit input needs a wider output here. With the largest default mask
        // the sum reaches at most 11 * 11 * 255 = 30855, which fits in 16S. Float input keeps its
        // own type, and multi-channel input is dropped in prepare_test_case.
        if (!normalize && types[GROUP_IN][0] == GX_8UC1)
            types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = types[GROUP_SCRATCH][0] = GX_16SC1;
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GX_SmoothBaseTest::prepare_test_case(test_case_idx);
        // Sums are tested on one channel only, so a multi-channel case returns 0 instead of the
        // positive code. Random cases are already reduced to one channel by unscaled_types, so
        // this matters for timing cases.
        if (code > 0 && !normalize && GX_MAT_CN(matrix_at(GROUP_IN, 0)->type) > 1) return 0;
        return code;
    }
    void run_func() override {
        gxSmooth(filter_source(), array_at(GROUP_OUT, 0), normalize ? GX_BLUR : GX_BLUR_NO_SCALE,
                 aperture_size.width, aperture_size.height, 0, 0);
    }
    void prepare_to_validation(int test_case_idx) override {
        GX_SmoothBaseTest::prepare_to_validation(test_case_idx);
        GxMat* kernel = matrix_at(GROUP_IN, 1);
        // Each kernel element is 1/area when normalised, so a 3x5 aperture gives 1/15, and 1 for
        // plain sums.
        double k = normalize ? 1.0 / (aperture_size.width * aperture_size.height) : 1.0;
        // With no source arrays only the constant term is left, so this fills the whole kernel
        // with k.
        gxTsAdd(nullptr, gxScalarAll(0), nullptr, gxScalarAll(0), gxScalarAll(k), kernel, 0);
        gxTsConvolve2D(matrix_at(GROUP_SCRATCH, 0), matrix_at(GROUP_EXPECTED_OUT, 0), kernel,
                       anchor);
    }

  private:
    // Sums: one channel in, 16S (8-bit input) or 32F out.
    static void unscaled_types(std::vector<int>* types) {
        int depth = GX_MAT_DEPTH(types[GROUP_IN][0]);
        types[GROUP_IN][0] = GX_MAKETYPE(depth, 1);
        types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = types[GROUP_SCRATCH][0] =
            depth == GX_32F ? GX_32FC1 : GX_16SC1;
    }

    bool normalize = false;
};

class GX_GaussianBlurTest : public GX_SmoothBaseTest {
  public:
    GX_GaussianBlurTest() : GX_SmoothBaseTest("filter-gaussian", smooth_timing_depths, names) {
        smooth_type_name = "Gaussian";
    }

  protected:
    static constexpr const char* names[] = {"mask_size", "size", "channels", "depth", nullptr};

    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        // Drawn before the parent call, so it takes the first place in the random sequence; its
        // lowest bit decides below whether sigma is zero.
        unsigned w1 = gxTsRandomWord(rng);
        GX_SmoothBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        anchor = GxPoint(aperture_size.width / 2, aperture_size.height / 2);
        size_scratch(sizes);
        // Spreads sigma evenly on a log scale: a fraction of 0 gives exp(-2), about 0.14, and 1
        // gives exp(3), about 20.
        sigma = std::exp(gxTsRandomFraction(rng) * 5 - 2);
        param1 = aperture_size.width;
        param2 = aperture_size.height;
        // About half the cases use sigma 0. The same zero goes to gxSmooth and to
        // calc_gaussian_kernel, so the two must derive the same kernel from it. Sigma is drawn
        // before being cleared, so both kinds of case use up the same number of random values.
        if (w1 % 2 == 0) sigma = 0;
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GX_SmoothBaseTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types,
                                                                 whole_sizes, use_roi);
        param1 = aperture_size.width;
        param2 = aperture_size.height;
        sigma = std::sqrt(2.0);
    }
    void run_func() override {
        gxSmooth(filter_source(), array_at(GROUP_OUT, 0), GX_GAUSSIAN, param1, param2, sigma, 0);
    }
    void prepare_to_validation(int test_case_idx) override {
        GX_SmoothBaseTest::prepare_to_validation(test_case_idx);
        calc_gaussian_kernel(matrix_at(GROUP_IN, 1), sigma);
        gxTsConvolve2D(matrix_at(GROUP_SCRATCH, 0), matrix_at(GROUP_EXPECTED_OUT, 0),
                       matrix_at(GROUP_IN, 1), anchor);
    }
    double get_success_error_level(int, int, int) override {
        // 8-bit results may be off by up to 8 levels here, against 1 in the base class.
        return GX_MAT_DEPTH(matrix_at(GROUP_IN, 0)->type) == GX_32F ? 1e-5 : 8;
    }

    double sigma = 0;
    // Aperture width and height as passed to gxSmooth; both size methods must refresh them
    // whenever the aperture changes.
    int param1 = 0, param2 = 0;
};

// Medians of one plane: the window's (value, column) pairs stay sorted; each step merges
// the entering column and drops the leaving one.
void median_plane(const GxMat* bordered, GxMat* plane, int n) {
    // Pairs sort by value first; the column is kept so that a pair can be recognised as stale once
    // the window has moved past it.
    typedef std::pair<int, int> Pair; // value, column
    std::vector<Pair> window, merged, column(n);
    for (int y = 0; y < plane->rows; y++) {
        window.clear();
        // Seeds each row with columns 0 to n - 2 only, since the step at x = 0 adds column n - 1.
        // The bordered image must therefore be n - 1 wider and taller than the plane.
        for (int x = 0; x < n - 1; x++)
            for (int i = 0; i < n; i++) window.push_back({(int)vpGet(bordered, y + i, x), x});
        std::sort(window.begin(), window.end());
        for (int x = 0; x < plane->cols; x++) {
            for (int i = 0; i < n; i++)
                column[i] = {(int)vpGet(bordered, y + i, x + n - 1), x + n - 1};
            std::sort(column.begin(), column.end());
            merged.clear();
            size_t a = 0, b = 0;
            while (a < window.size() || b < column.size()) {
                // Pairs left of the window are skipped instead of copied. With n = 3 and x = 1,
                // the three pairs of column 0 go, six stay and column 3 brings three, so nine
                // remain. The entering column never holds stale pairs.
                if (a < window.size() && window[a].second < x) {
                    a++;
                    continue;
                }
                // Comparing values alone is enough, as the order among equal values does not
                // change the median.
                bool take_window =
                    b == column.size() || (a < window.size() && window[a].first <= column[b].first);
                merged.push_back(take_window ? window[a++] : column[b++]);
            }
            window.swap(merged);
            // The window holds exactly n * n pairs here. For odd n the index is the true middle: n
            // = 3 reads index 4, the fifth of nine.
            vpSet(plane, y, x, 0, window[n * n / 2].first);
        }
    }
}

class GX_MedianBlurTest : public GX_SmoothBaseTest {
  public:
    GX_MedianBlurTest() : GX_SmoothBaseTest("filter-median", median_timing_depths, names) {
        // Adds a second scratch array, which holds one channel at a time when the image has
        // several.
        array_groups[GROUP_SCRATCH].push_back(nullptr);
        smooth_type_name = "Median";
    }

  protected:
    static constexpr const char* names[] = {"mask_size", "size", "channels", "depth", nullptr};

    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_SmoothBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        int cn = GX_MAT_CN(types[GROUP_IN][0]);
        types[GROUP_IN][0] = types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] =
            GX_MAKETYPE(GX_8U, cn);
        // Scratch images have one channel because the reference is worked out plane by plane.
        types[GROUP_SCRATCH][0] = types[GROUP_SCRATCH][1] = types[GROUP_IN][1] = GX_8UC1;
        // gxSmooth receives only the width for a median, so the aperture is made square: 5x3
        // becomes 5x5. Anchor, kernel size and scratch size must then be set again.
        int n = aperture_size.width;
        aperture_size = GxSize(n, n);
        anchor = GxPoint(n / 2, n / 2);
        sizes[GROUP_IN][1] = aperture_size;
        sizes[GROUP_OUT][0] = sizes[GROUP_EXPECTED_OUT][0] = sizes[GROUP_IN][0];
        size_scratch(sizes);
        sizes[GROUP_SCRATCH][1] = cn > 1 ? sizes[GROUP_IN][0] : GxSize(0, 0);
        // The reference is computed from the input array after the run, so the filter must not
        // write its output over it.
        inplace = false;
    }
    void run_func() override {
        gxSmooth(array_at(GROUP_IN, 0), array_at(GROUP_OUT, 0), GX_MEDIAN, aperture_size.width, 0,
                 0, 0);
    }
    void prepare_to_validation(int) override {
        GxMat* src = matrix_at(GROUP_IN, 0);
        GxMat* expected = matrix_at(GROUP_EXPECTED_OUT, 0);
        int cn = GX_MAT_CN(src->type);
        for (int c = 0; c < cn; c++) {
            // A single-channel image is filtered straight into the expected output; otherwise the
            // scratch plane serves as both input and result for each channel.
            GxMat* plane = cn == 1 ? expected : matrix_at(GROUP_SCRATCH, 1);
            if (cn > 1) gxTsExtract(src, plane, c);
            // The bordered copy is taken before median_plane runs, which is why the plane can then
            // be overwritten with its own medians.
            gxTsPrepareToFilter(cn == 1 ? src : plane, matrix_at(GROUP_SCRATCH, 0), anchor,
                                GX_TS_BORDER_FILTER, gxScalarAll(0));
            median_plane(matrix_at(GROUP_SCRATCH, 0), plane, aperture_size.width);
            if (cn > 1) gxTsInsert(plane, expected, c);
        }
    }
    // A median is one of the input values and involves no rounding, so the results must match
    // exactly.
    double get_success_error_level(int, int, int) override { return 0; }
};

} // namespace

VISPROBE_TEST(filterBlurTest, GX_BlurTest)
VISPROBE_TEST(filterGaussianTest, GX_GaussianBlurTest)
VISPROBE_TEST(filterMedianTest, GX_MedianBlurTest)
