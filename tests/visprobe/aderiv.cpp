// Linear-filter and derivative tests: correlation with a random kernel, Sobel / Scharr
// derivatives and the Laplacian, each against the bordered input correlated with a kernel
// the test builds.
#include <cstdio>

#include "afilter.hpp"

namespace {

// Compares linear filters with a slow reference: generic correlation, Sobel or Scharr derivatives,
// and the Laplacian. For each case the type and size methods choose depths and window, run_func
// calls the function under test on filter_source(), and prepare_to_validation correlates the
// bordered input in the scratch group with the kernel in the second input slot, writing the
// expected output. The derivative tests build that kernel only at this last stage, from the orders
// and aperture chosen earlier, so those members must stay unchanged in between. Timing runs take
// their parameters from configured lists instead of random draws.
class GX_FilterTest : public GX_FilterBaseTest {
  public:
    GX_FilterTest() : GX_FilterBaseTest("filter-generic", "gxFilter2D", true) {
        static const char* const names[] = {"mask_size", "size", "channels", "depth", nullptr};
        timing_param_names = names;
    }

  protected:
    int write_default_params(GxTsStorage* fs) override {
        int code = GX_FilterBaseTest::write_default_params(fs);
        // The list of mask sizes is written for timing runs alone; correctness runs draw their
        // windows at random.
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
        static const int depths[] = {GX_8U, GX_16U, GX_32F};
        // The channel count drawn by the base class is read before the types are overwritten, so
        // only the depth changes.
        int cn = GX_MAT_CN(types[GROUP_IN][0]);
        set_image_types(types, GX_MAKETYPE(depths[gxTsRandomWord(&ts->random_state) % 3], cn));
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        // The call names GxArrTest directly, so the random window choice of the filter base class
        // plays no part in timing.
        GxArrTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types, whole_sizes,
                                                         use_roi);
        int n = timing_int("mask_size", 3);
        set_window(sizes, types, GxSize(n, n), GX_32FC1);
        // The whole sizes were filled in before the window was set, so those of the kernel and the
        // scratch array are copied again to match their new sizes.
        whole_sizes[GROUP_IN][1] = sizes[GROUP_IN][1];
        whole_sizes[GROUP_SCRATCH][0] = sizes[GROUP_SCRATCH][0];
    }
    void run_func() override {
        gxFilter2D(filter_source(), array_at(GROUP_OUT, 0), matrix_at(GROUP_IN, 1), anchor);
    }
    void prepare_to_validation(int test_case_idx) override {
        GX_FilterBaseTest::prepare_to_validation(test_case_idx);
        gxTsConvolve2D(matrix_at(GROUP_SCRATCH, 0), matrix_at(GROUP_EXPECTED_OUT, 0),
                       matrix_at(GROUP_IN, 1), anchor);
    }
    double get_success_error_level(int, int, int) override {
        int depth = GX_MAT_DEPTH(matrix_at(GROUP_IN, 0)->type);
        // The chain relies on depth codes rising from 8-bit through the wider integers to floating
        // point. Of the depths drawn above, 8-bit input allows a difference of 2, 16-bit 32 and
        // 32-bit float 1e-5.
        return depth <= GX_8S ? 2 : depth <= GX_32S ? 32 : depth == GX_32F ? 1e-5 : 1e-10;
    }
    void print_timing_params(int test_case_idx, char* ptr, int params_left) override {
        // Prints its own column, for example 5x5 and a comma, then moves the pointer past it and
        // tells the base class that one parameter fewer is left.
        ptr += sprintf(ptr, "%dx%d,", aperture_size.width, aperture_size.height);
        GxArrTest::print_timing_params(test_case_idx, ptr, params_left - 1);
    }
};

// The list ends with -1, which is not a depth.
const int deriv_timing_depths[] = {GX_8U, GX_32F, -1};

// Holds what the Sobel and Laplace tests share: the pairing of input and output types, the
// aperture draw, the tolerances and the window setup.
class GX_DerivBaseTest : public GX_FilterBaseTest {
  public:
    GX_DerivBaseTest(const char* test_name, const char* test_funcs)
        : GX_FilterBaseTest(test_name, test_funcs, true) {
        max_aperture_size = 7;
        timing_depths = deriv_timing_depths;
    }

  protected:
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_FilterBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        bool fp = gxTsRandomWord(rng) & 1;
        // Sets the image types to the output type first and then corrects the source, so the order
        // matters. Integer cases read 8-bit pixels and write signed 16-bit, which has room for
        // negative derivatives.
        set_image_types(types, fp ? GX_32FC1 : GX_16SC1);
        types[GROUP_IN][0] = fp ? GX_32FC1 : GX_8UC1;
        // The remainder 0 to 4 becomes -1, 1, 3, 5 or 7. The value -1 selects the Scharr kernel,
        // and the window set on the next line is provisional until a derived class calls
        // use_window.
        aperture = (int)(gxTsRandomWord(rng) % 5) * 2 - 1;
        aperture_size = GxSize(aperture, aperture);
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types, whole_sizes,
                                                         use_roi);
        aperture = timing_int("aperture", 3);
        // A negative aperture has no size of its own and is given a 3x3 window.
        int n = aperture < 0 ? 3 : aperture;
        set_window(sizes, types, GxSize(n, n), GX_32FC1);
        whole_sizes[GROUP_IN][1] = sizes[GROUP_IN][1];
        whole_sizes[GROUP_SCRATCH][0] = sizes[GROUP_SCRATCH][0];
        // For 8-bit sources the output, the expected output and the scratch array are all switched
        // to signed 16-bit, as in the integer correctness cases.
        if (types[GROUP_IN][0] == GX_8UC1)
            types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = types[GROUP_SCRATCH][0] = GX_16SC1;
    }
    double get_success_error_level(int, int, int) override {
        return GX_MAT_DEPTH(matrix_at(GROUP_IN, 0)->type) == GX_32F ? 0.0005 : 2;
    }
    // The window of the case with its anchor at the centre.
    void use_window(std::vector<GxSize>* sizes, GxSize window) {
        aperture_size = window;
        sizes[GROUP_IN][1] = window;
        size_scratch(sizes);
        // Halving rounds down: a 7x7 window has its anchor at (3, 3), and a 3x1 window at (1, 0).
        anchor = GxPoint(window.width / 2, window.height / 2);
    }

    int aperture = 0;
};

// Adds the derivative orders and the image origin to the shared setup. All of them go both to
// gxSobel and to the kernel builder, so the two sides describe the same derivative.
class GX_SobelTest : public GX_DerivBaseTest {
  public:
    GX_SobelTest() : GX_DerivBaseTest("filter-sobel", "gxSobel") {
        static const char* const names[] = {"deriv_type", "aperture", "size", "depth", nullptr};
        timing_param_names = names;
    }

  protected:
    int write_default_params(GxTsStorage* fs) override {
        int code = GX_DerivBaseTest::write_default_params(fs);
        if (code >= 0 && ts->testing_mode == GxTS::MODE_TIMING) {
            static const int apertures[] = {-1, 3, 5, 7};
            static const char* const types[] = {"dx", "dy", "d2x", "d2y", "dxdy", nullptr};
            start_write_param(fs);
            write_int_list(fs, "aperture", apertures, 4);
            write_string_list(fs, "deriv_type", types);
        }
        return code;
    }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_DerivBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        origin = gxTsRandomWord(rng) & 1;
        // Draws orders whose sum is at most 2, or at most 1 for Scharr. With dx = 2 the modulus
        // for dy is 1, which forces dy to 0.
        dx = aperture > 0 ? gxTsRandomWord(rng) % 3 : gxTsRandomWord(rng) % 2;
        dy = aperture > 0 ? gxTsRandomWord(rng) % (3 - dx) : gxTsRandomWord(rng) % (2 - dx);
        // Order (0, 0) would be no derivative at all, so it becomes a first derivative in x.
        if (dx == 0 && dy == 0) dx = 1;
        // Since dx is drawn first it takes high orders more often than dy; the random swap evens
        // this out.
        if (gxTsRandomWord(rng) & 1) std::swap(dx, dy);
        GxSize window(aperture, aperture);
        if (aperture == -1) {
            window = GxSize(3, 3);
        } else if (aperture == 1) {
            // Aperture 1 means a one-dimensional kernel of length 3 along the derivative: dx = 0,
            // dy = 2 gives a window 1 wide and 3 high. A mixed derivative needs both directions,
            // so the aperture is raised to 3.
            if (dx == 0)
                window = GxSize(1, 3);
            else if (dy == 0)
                window = GxSize(3, 1);
            else {
                aperture = 3;
                window = GxSize(3, 3);
            }
        }
        use_window(sizes, window);
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GX_DerivBaseTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types,
                                                                whole_sizes, use_roi);
        deriv_type = timing_string("deriv_type", "dx");
        static const struct {
            const char* name;
            int dx, dy;
        } orders[] = {{"dx", 1, 0}, {"dy", 0, 1}, {"d2x", 2, 0}, {"d2y", 0, 2}};
        // The mixed derivative is the default, which is why dxdy has no entry in the table.
        dx = dy = 1;
        for (const auto& o : orders)
            if (deriv_type == o.name) dx = o.dx, dy = o.dy;
        origin = 0;
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GX_DerivBaseTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        // The Scharr kernel covers first derivatives only. The random draw already respects this,
        // so the skip matters for timing lists, which can combine aperture -1 with d2x, d2y or
        // dxdy.
        if (aperture == -1 && dx + dy != 1) return 0;
        // Set anew for each case, because the previous one may have left it pointing at the
        // private header.
        src_arg = filter_source();
        if (origin) {
            // The header shares the pixels of the source array, so a different origin can be set
            // without touching the array itself. It is a member because run_func uses it after
            // this method has returned.
            gxGetImage(src_arg, &src_header);
            src_header.origin = 1;
            src_arg = &src_header;
        }
        return code;
    }
    void run_func() override { gxSobel(src_arg, array_at(GROUP_OUT, 0), dx, dy, aperture); }
    void prepare_to_validation(int test_case_idx) override {
        GX_DerivBaseTest::prepare_to_validation(test_case_idx);
        calc_deriv_kernel(dx, dy, aperture, origin, matrix_at(GROUP_IN, 1));
        gxTsConvolve2D(matrix_at(GROUP_SCRATCH, 0), matrix_at(GROUP_EXPECTED_OUT, 0),
                       matrix_at(GROUP_IN, 1), anchor);
    }
    void print_timing_params(int test_case_idx, char* ptr, int params_left) override {
        // Two columns are printed at once, such as 3x3 and Sobel_dx, hence the 2 taken from the
        // remaining parameters. The name is cut at 16 characters, which keeps the text well below
        // 64 and the returned length equal to what was written.
        ptr += snprintf(ptr, 64, "%dx%d,%s_%.16s,", aperture_size.width, aperture_size.height,
                        aperture > 0 ? "Sobel" : "Scharr", deriv_type.c_str());
        GxArrTest::print_timing_params(test_case_idx, ptr, params_left - 2);
    }

    int dx = 0, dy = 0, origin = 0;
    PxlImage src_header;
    GxArr* src_arg = nullptr;
    std::string deriv_type;
};

// Reuses the derivative setup with a single number, the aperture, describing the kernel.
class GX_LaplaceTest : public GX_DerivBaseTest {
  public:
    GX_LaplaceTest() : GX_DerivBaseTest("filter-laplace", "gxLaplace") {
        static const char* const names[] = {"aperture", "size", "depth", nullptr};
        timing_param_names = names;
    }

  protected:
    int write_default_params(GxTsStorage* fs) override {
        int code = GX_DerivBaseTest::write_default_params(fs);
        if (code >= 0 && ts->testing_mode == GxTS::MODE_TIMING) {
            static const int apertures[] = {3, 5, 7};
            start_write_param(fs);
            write_int_list(fs, "aperture", apertures, 3);
        }
        return code;
    }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_DerivBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        // Draws of -1 and 1 both become aperture 1, whose kernel still covers 3x3 pixels; the
        // larger apertures use a window of their own size.
        if (aperture <= 1) {
            aperture = 1;
            use_window(sizes, GxSize(3, 3));
        } else {
            use_window(sizes, GxSize(aperture, aperture));
        }
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GX_DerivBaseTest::prepare_test_case(test_case_idx);
        // Negative apertures can reach this point only through timing parameters and give 0, while
        // error codes from the base class pass through unchanged.
        return code > 0 && aperture < 0 ? 0 : code;
    }
    void run_func() override { gxLaplace(filter_source(), array_at(GROUP_OUT, 0), aperture); }
    void prepare_to_validation(int test_case_idx) override {
        GX_DerivBaseTest::prepare_to_validation(test_case_idx);
        calc_laplace_kernel(matrix_at(GROUP_IN, 1), aperture);
        gxTsConvolve2D(matrix_at(GROUP_SCRATCH, 0), matrix_at(GROUP_EXPECTED_OUT, 0),
                       matrix_at(GROUP_IN, 1), anchor);
    }
    void print_timing_params(int test_case_idx, char* ptr, int params_left) override {
        ptr += sprintf(ptr, "%dx%d,", aperture_size.width, aperture_size.height);
        GxArrTest::print_timing_params(test_case_idx, ptr, params_left - 1);
    }
};

} // namespace

VISPROBE_TEST(filterGenericTest, GX_FilterTest)
VISPROBE_TEST(filterSobelTest, GX_SobelTest)
VISPROBE_TEST(filterLaplaceTest, GX_LaplaceTest)
