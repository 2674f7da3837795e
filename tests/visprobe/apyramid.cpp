// Pyramid tests: one step down or up against the 5 x 5 binomial kernel.
#include "afilter.hpp"

namespace {

const int pyramid_timing_depths[] = {GX_8U, GX_32F, -1};
const int pyramid_timing_channels[] = {1, 3, -1};

// Prepares the sizes, the kernel and the tolerance for both directions; the derived classes call
// the function and compute the reference. The image arrays come in two sizes, full and half, and
// downsample decides which one is the input.
class GX_PyramidBaseTest : public GX_FilterBaseTestImpl {
  public:
    GX_PyramidBaseTest(const char* test_name, const char* test_funcs, bool downsample_)
        : GX_FilterBaseTestImpl(test_name, test_funcs, true), downsample(downsample_) {
        static const char* const names[] = {"size", "channels", "depth", nullptr};
        array_groups[GROUP_SCRATCH].push_back(nullptr);
        timing_sizes = filter_timing_sizes;
        timing_whole_sizes = filter_timing_whole_sizes;
        timing_depths = pyramid_timing_depths;
        timing_channels = pyramid_timing_channels;
        timing_param_names = nullptr;
        if (*test_funcs) {
            timing_param_names = names;
            timing_sizes = nullptr;
            timing_depths = timing_channels = nullptr;
        }
    }

  protected:
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_FilterBaseTestImpl::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        int depth = gxTsRandomWord(rng) & 1 ? GX_32F : GX_8U;
        int cn = gxTsRandomWord(rng) & 1 ? 3 : 1;
        set_pyramid_arrays(sizes, types, sizes[GROUP_IN][0], GX_MAKETYPE(depth, cn));
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types, whole_sizes,
                                                         use_roi);
        GxSize s = sizes[GROUP_IN][0];
        // set_pyramid_arrays takes a full-resolution size. Pyramid-up doubles the listed size
        // first so that its input ends up at the listed one: 320 x 240 becomes 640 x 480 and is
        // halved back.
        set_pyramid_arrays(sizes, types, downsample ? s : GxSize(s.width * 2, s.height * 2),
                           types[GROUP_IN][0]);
        // The arrays can now be larger than the whole sizes chosen before, so each whole size is
        // raised to hold its array.
        for (int g = 0; g < GROUP_COUNT; g++)
            for (size_t i = 0; i < sizes[g].size(); i++)
                whole_sizes[g][i] = GxSize(std::max(whole_sizes[g][i].width, sizes[g][i].width),
                                           std::max(whole_sizes[g][i].height, sizes[g][i].height));
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GX_FilterBaseTestImpl::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        static const int c[] = {1, 4, 6, 4, 1};
        // The weights 1 4 6 4 1 sum to 16, so their products sum to 256 and 1/256 keeps the
        // brightness. Pyramid-up filters an image with three zeros for each source pixel and needs
        // four times that gain: at even coordinates the weights that meet source pixels give (1 +
        // 6 + 1)^2 / 64 = 1, at odd ones (4 + 4)^2 / 64 = 1.
        double s = downsample ? 1 / 256. : 1 / 64.;
        GxMat* kernel = matrix_at(GROUP_IN, 1);
        for (int i = 0; i < 5; i++)
            for (int j = 0; j < 5; j++) vpSet(kernel, i, j, 0, c[i] * s * c[j]);
        return code;
    }
    double get_success_error_level(int, int, int) override {
        return GX_MAT_DEPTH(matrix_at(GROUP_IN, 0)->type) == GX_32F ? 1e-5 : 1;
    }

    bool downsample;

  private:
    // The arrays for a drawn (full-resolution) size: halved and doubled sides of at least 1.
    void set_pyramid_arrays(std::vector<GxSize>* sizes, std::vector<int>* types, GxSize drawn,
                            int type) {
        // The kernel slot, input 1, is skipped because it stays single-channel float whatever the
        // image type is.
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT, GROUP_SCRATCH})
            for (size_t i = 0; i < types[g].size(); i++)
                if (g != GROUP_IN || i == 0) types[g][i] = type;
        aperture_size = GxSize(5, 5);
        anchor = GxPoint(2, 2);
        types[GROUP_IN][1] = GX_32FC1;
        sizes[GROUP_IN][1] = aperture_size;
        // Full is rebuilt from half so that it is exactly twice as large: a drawn 7 x 1 gives half
        // 3 x 1 and full 6 x 2.
        GxSize half(std::max(drawn.width / 2, 1), std::max(drawn.height / 2, 1));
        GxSize full(half.width * 2, half.height * 2);
        sizes[GROUP_IN][0] = downsample ? full : half;
        sizes[GROUP_OUT][0] = sizes[GROUP_EXPECTED_OUT][0] = downsample ? half : full;
        sizes[GROUP_SCRATCH][1] = downsample ? full : GxSize(0, 0);
        // The 5 x 5 aperture anchored at its centre reaches two pixels past each side, so the
        // padded copy is 4 wider and 4 higher.
        sizes[GROUP_SCRATCH][0] = GxSize(full.width + 4, full.height + 4);
        inplace = false;
    }
};

class GX_PyramidDownTest : public GX_PyramidBaseTest {
  public:
    GX_PyramidDownTest() : GX_PyramidBaseTest("pyramid-down", "gxPyrDown", true) {}

  protected:
    void run_func() override { gxPyrDown(array_at(GROUP_IN, 0), array_at(GROUP_OUT, 0), 7); }
    // Pads the input, filters it at full resolution into the second scratch array and keeps the
    // pixels with even coordinates. The full sides are twice the half sides, so 2 * y and 2 * x
    // stay in range.
    void prepare_to_validation(int) override {
        GxMat* full = matrix_at(GROUP_SCRATCH, 1);
        GxMat* expected = matrix_at(GROUP_EXPECTED_OUT, 0);
        gxTsPrepareToFilter(matrix_at(GROUP_IN, 0), matrix_at(GROUP_SCRATCH, 0), anchor,
                            GX_TS_BORDER_PYRAMID, gxScalarAll(0));
        gxTsConvolve2D(matrix_at(GROUP_SCRATCH, 0), full, matrix_at(GROUP_IN, 1), anchor);
        int cn = GX_MAT_CN(expected->type);
        for (int y = 0; y < expected->rows; y++)
            for (int x = 0; x < expected->cols; x++)
                for (int c = 0; c < cn; c++) vpSet(expected, y, x, c, vpGet(full, 2 * y, 2 * x, c));
    }
};

class GX_PyramidUpTest : public GX_PyramidBaseTest {
  public:
    GX_PyramidUpTest() : GX_PyramidBaseTest("pyramid-up", "gxPyrUp", false) {}

  protected:
    void run_func() override { gxPyrUp(array_at(GROUP_IN, 0), array_at(GROUP_OUT, 0), 7); }
    // Spreads the source over the even positions with zeros between, then filters. The array
    // expected can be both source and destination because the convolution reads the padded copy in
    // scratch.
    void prepare_to_validation(int) override {
        GxMat* src = matrix_at(GROUP_IN, 0);
        GxMat* expected = matrix_at(GROUP_EXPECTED_OUT, 0);
        GxMat* out = matrix_at(GROUP_OUT, 0);
        int cn = GX_MAT_CN(expected->type);
        for (int y = 0; y < expected->rows; y++)
            for (int x = 0; x < expected->cols; x++)
                for (int c = 0; c < cn; c++)
                    vpSet(expected, y, x, c,
                          y % 2 == 0 && x % 2 == 0 ? vpGet(src, y / 2, x / 2, c) : 0);
        gxTsPrepareToFilter(expected, matrix_at(GROUP_SCRATCH, 0), anchor, GX_TS_BORDER_PYRAMID,
                            gxScalarAll(0));
        gxTsConvolve2D(matrix_at(GROUP_SCRATCH, 0), expected, matrix_at(GROUP_IN, 1), anchor);
        // The last two columns and rows are not compared: the output takes them.
        for (GxRect r : {GxRect(expected->cols - 2, 0, 2, expected->rows),
                         GxRect(0, expected->rows - 2, expected->cols, 2)}) {
            // Both are headers onto the image data, so the copy writes into the output itself.
            // Full sides are at least 2, so the offsets cols - 2 and rows - 2 cannot be negative.
            GxMat a, b;
            gxGetSubRect(expected, &a, r);
            gxGetSubRect(out, &b, r);
            gxTsCopy(&a, &b);
        }
    }
};

} // namespace

VISPROBE_TEST(pyramidGroup, GX_PyramidBaseTest, "pyramid", "", false)
VISPROBE_TEST(pyramidDownTest, GX_PyramidDownTest)
VISPROBE_TEST(pyramidUpTest, GX_PyramidUpTest)
