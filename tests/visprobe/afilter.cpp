// The filter family: the base with its random window, anchor and bordered reference copy,
// and the morphology tests.
#include "afilter.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// Provides the base for filter tests and, on top of it, the morphology tests. For each case the
// base draws a window, an anchor and an in-place flag, and sizes a scratch image with room for the
// border. The morphology layer turns the window into a structuring element, runs the library
// function on source(), and rebuilds the expected result from simple minimum and maximum passes
// over the bordered scratch copy. The element is created in prepare_test_case and must live until
// validation has used it. The size tables end with a -1 entry and are used by other filter tests
// too.
const GxSize filter_timing_sizes[] = {{30, 30}, {320, 240}, {720, 480}, {-1, -1}};
const GxSize filter_timing_whole_sizes[] = {{320, 240}, {320, 240}, {720, 480}, {-1, -1}};

namespace {
const int filter_timing_depths[] = {GX_8U, GX_16U, GX_32F, -1};
const int filter_timing_channels[] = {1, 3, 4, -1};
} // namespace

// The input group has two slots, the image at index 0 and the kernel at index 1. The scratch slot
// takes the bordered copy that the reference filters read.
GX_FilterBaseTestImpl::GX_FilterBaseTestImpl(const char* test_name, const char* test_funcs,
                                             bool fp_kernel_)
    : GxArrTest(test_name, test_funcs, ""), fp_kernel(fp_kernel_) {
    array_groups[GROUP_IN].push_back(nullptr);
    array_groups[GROUP_IN].push_back(nullptr);
    array_groups[GROUP_SCRATCH].push_back(nullptr);
    array_groups[GROUP_OUT].push_back(nullptr);
    array_groups[GROUP_EXPECTED_OUT].push_back(nullptr);
    option_flag = 0;
    timing_sizes = filter_timing_sizes;
    timing_whole_sizes = filter_timing_whole_sizes;
    timing_depths = filter_timing_depths;
    timing_channels = filter_timing_channels;
}

// The aperture limit is clamped to 1..100, so the remainder taken with it later never divides by
// zero.
int GX_FilterBaseTestImpl::read_params(GxTsStorage* fs) {
    int code = GxArrTest::read_params(fs);
    if (code < 0 || ts->testing_mode != GxTS::MODE_CORRECTNESS) return code;
    if (const GxTsNode* n = find_param(fs, "max_aperture_size"))
        max_aperture_size = std::min(std::max(node_to_int(n), 1), 100);
    return code;
}

int GX_FilterBaseTestImpl::write_default_params(GxTsStorage* fs) {
    int code = GxArrTest::write_default_params(fs);
    if (code >= 0 && ts->testing_mode == GxTS::MODE_CORRECTNESS)
        write_param(fs, "max_aperture_size", max_aperture_size);
    return code;
}

void GX_FilterBaseTestImpl::get_test_array_types_and_sizes(int test_case_idx,
                                                           std::vector<GxSize>* sizes,
                                                           std::vector<int>* types) {
    // The draws share one random state, also used by the base class call between them, so their
    // order fixes the whole sequence of cases.
    uint64_t* rng = &ts->random_state;
    int depth = gxTsRandomWord(rng) % 5;
    int cn = gxTsRandomWord(rng) % 3 + 1;
    GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
    // Depth code 1 is replaced by GX_16U, and two channels by three, so three-channel images turn
    // up for two of the three channel draws.
    if (depth == 1) depth = GX_16U;
    if (cn == 2) cn = 3;
    set_image_types(types, GX_MAKETYPE(depth, cn));
    aperture_size.width = gxTsRandomWord(rng) % max_aperture_size + 1;
    aperture_size.height = gxTsRandomWord(rng) % max_aperture_size + 1;
    // The anchor can be any cell of the window, not just the centre: a width of 5 gives x from 0
    // to 4. The border must be built with this same anchor.
    anchor.x = gxTsRandomWord(rng) % aperture_size.width;
    anchor.y = gxTsRandomWord(rng) % aperture_size.height;
    types[GROUP_IN][1] = fp_kernel ? GX_32FC1 : GX_8UC1;
    sizes[GROUP_IN][1] = aperture_size;
    // Must follow the choice of aperture, since the scratch size depends on it.
    size_scratch(sizes);
    inplace = gxTsRandomWord(rng) & 1;
}

// The four images change type together. A subclass that picks another depth should go through
// here, or the scratch copy would no longer match the source.
void GX_FilterBaseTestImpl::set_image_types(std::vector<int>* types, int type) {
    types[GROUP_IN][0] = types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] =
        types[GROUP_SCRATCH][0] = type;
}

// Adds one pixel less than the window in each direction, enough for the window to sit at every
// image position: a 30x30 image with a 5x3 window needs 34x32.
void GX_FilterBaseTestImpl::size_scratch(std::vector<GxSize>* sizes) {
    sizes[GROUP_SCRATCH][0] = GxSize(sizes[GROUP_IN][0].width + aperture_size.width - 1,
                                     sizes[GROUP_IN][0].height + aperture_size.height - 1);
}

// Sets a centred window for subclasses with fixed sizes. The image size must already be in sizes,
// because the scratch size is computed from it.
void GX_FilterBaseTestImpl::set_window(std::vector<GxSize>* sizes, std::vector<int>* types,
                                       GxSize window, int kernel_type) {
    aperture_size = window;
    anchor = GxPoint(window.width / 2, window.height / 2);
    sizes[GROUP_IN][1] = window;
    types[GROUP_IN][1] = kernel_type;
    size_scratch(sizes);
}

void GX_FilterBaseTestImpl::get_minmax_bounds(int group, int index, int type, GxScalar* low,
                                              GxScalar* high) {
    GxArrTest::get_minmax_bounds(group, index, type, low, high);
    if (group != GROUP_IN) return;
    double lo = low->val[0], hi = high->val[0];
    if (index == 1) {
        if (!fp_kernel) {
            // An integer kernel serves as a mask, so small values are enough: what counts is
            // whether a cell is zero.
            lo = 0;
            hi = 2;
        } else if (ts->testing_mode == GxTS::MODE_TIMING) {
            lo = -1;
            hi = 1;
        } else {
            // The exponent runs from -4 to 6, so the kernel range varies between about 0.018 and
            // 403 on a logarithmic scale. This takes one more random draw in correctness runs.
            hi = std::exp(gxTsRandomFraction(&ts->random_state) * 10 - 4);
            lo = -hi;
        }
    } else if (GX_MAT_DEPTH(type) == GX_32F) {
        lo = -10;
        hi = 10;
    }
    *low = gxScalarAll(lo);
    *high = gxScalarAll(hi);
}

int GX_FilterBaseTestImpl::prepare_test_case(int test_case_idx) {
    int code = GxArrTest::prepare_test_case(test_case_idx);
    // A zero or negative code means there is no case to run, so the arrays are not touched.
    if (code <= 0) return code;
    GxMat* in = matrix_at(GROUP_IN, 0);
    GxMat* out = matrix_at(GROUP_OUT, 0);
    // For an in-place case the output starts as a copy of the input, and the function can read and
    // write that one array while the original stays intact for the reference. If the types differ
    // the flag is cleared, so later code can rely on it.
    if (inplace && out && GX_MAT_TYPE(in->type) == GX_MAT_TYPE(out->type))
        gxTsCopy(in, out);
    else
        inplace = false;
    return code;
}

void GX_FilterBaseTestImpl::prepare_to_validation(int) {
    GxMat* src = matrix_at(GROUP_IN, 0);
    GxMat* scratch = matrix_at(GROUP_SCRATCH, 0);
    // When the scratch type differs from the source, the expected output serves as a temporary for
    // the converted image. It holds no result yet; the subclass writes that afterwards.
    if (GX_MAT_TYPE(scratch->type) != GX_MAT_TYPE(src->type)) {
        gxTsConvert(src, matrix_at(GROUP_EXPECTED_OUT, 0));
        src = matrix_at(GROUP_EXPECTED_OUT, 0);
    }
    gxTsPrepareToFilter(src, scratch, anchor, GX_TS_BORDER_FILTER, gxScalarAll(0));
}

// Clears the timing arrays that the group-level parent fills in.
GX_FilterBaseTest::GX_FilterBaseTest(const char* test_name, const char* test_funcs, bool fp_kernel_)
    : GX_FilterBaseTestImpl(test_name, test_funcs, fp_kernel_) {
    timing_sizes = timing_whole_sizes = nullptr;
    timing_depths = timing_channels = nullptr;
}

int GX_FilterBaseTest::timing_int(const char* name, int fallback) {
    const GxTsNode* n = find_timing_param(name);
    return n ? node_to_int(n) : fallback;
}

std::string GX_FilterBaseTest::timing_string(const char* name, const char* fallback) {
    const GxTsNode* n = find_timing_param(name);
    // A node of another kind is treated like a missing one and gives the fallback.
    return n && n->kind == GxTsNode::STRING ? n->str : fallback;
}

// ---- morphology ---------------------------------------------------------------------------

namespace {

const int morph_timing_depths[] = {GX_8U, GX_32F, -1};

// Adds a shape, an operation code and an owned structuring element to the filter base. The codes
// are 0 erode, 1 dilate, 2 open, 3 close, 4 gradient, 5 top hat and 6 black hat.
class GX_MorphologyBaseTestImpl : public GX_FilterBaseTest {
  public:
    GX_MorphologyBaseTestImpl(const char* test_name, const char* test_funcs)
        : GX_FilterBaseTest(test_name, test_funcs, false) {
        timing_sizes = filter_timing_sizes;
        timing_whole_sizes = filter_timing_whole_sizes;
        timing_depths = morph_timing_depths;
        timing_channels = filter_timing_channels;
    }
    // The object owns the element, so it is released here and in clear as well as around each
    // case.
    ~GX_MorphologyBaseTestImpl() override { gxReleaseStructuringElement(&element); }

    void clear() override {
        gxReleaseStructuringElement(&element);
        GX_FilterBaseTest::clear();
    }

  protected:
    int write_default_params(GxTsStorage* fs) override {
        int code = GX_FilterBaseTest::write_default_params(fs);
        if (code >= 0 && ts->testing_mode == GxTS::MODE_TIMING && func_list.empty()) {
            static const int mask_sizes[] = {3, 5, 11};
            static const char* const shapes[] = {"rect", "ellipse", nullptr};
            start_write_param(fs);
            write_int_list(fs, "mask_size", mask_sizes, 3);
            write_string_list(fs, "shape", shapes);
        }
        return code;
    }

    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_FilterBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        static const int depths[] = {GX_8U, GX_16U, GX_16S, GX_32F};
        int cn = GX_MAT_CN(types[GROUP_IN][0]);
        // Replaces the depth drawn by the base class but keeps its channel count.
        set_image_types(types, GX_MAKETYPE(depths[gxTsRandomWord(rng) & 3], cn));
        shape = gxTsRandomWord(rng) & 3;
        // Values 0 to 2 are passed on as built-in shapes and need no kernel array, so its size is
        // zero; aperture_size still holds the window. The value 3 becomes a custom mask read from
        // that array.
        if (shape < 3)
            sizes[GROUP_IN][1] = GxSize(0, 0);
        else
            shape = GX_SHAPE_CUSTOM;
        // The range is inclusive: 0 to 6 gives seven operations, while equal ends always give that
        // one operation.
        optype = optype_min + gxTsRandomWord(rng) % (optype_max - optype_min + 1);
    }

    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types, whole_sizes,
                                                         use_roi);
        shape = timing_string("shape", "rect") == "rect" ? GX_SHAPE_RECT : GX_SHAPE_ELLIPSE;
        int n = timing_int("mask_size", 3);
        set_window(sizes, types, GxSize(n, n), GX_8UC1);
        // set_window also sized the kernel array, which is not needed because the element is made
        // from a built-in shape. The scratch size computed from the window stays.
        sizes[GROUP_IN][1] = GxSize(0, 0);
        whole_sizes[GROUP_SCRATCH][0] = sizes[GROUP_SCRATCH][0];
        // Timing set-up does not draw an operation, so an unset one takes the lowest of the range.
        if (optype < 0) optype = optype_min;
    }

    int prepare_test_case(int test_case_idx) override {
        int code = GX_FilterBaseTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        std::vector<int> values;
        if (shape == GX_SHAPE_CUSTOM) {
            GxMat* k = matrix_at(GROUP_IN, 1);
            for (int i = 0; i < k->rows; i++)
                for (int j = 0; j < k->cols; j++)
                    values.push_back(k->data.ptr[(size_t)k->step * i + j]);
            // A mask without any set cell would leave nothing to take a minimum or maximum over,
            // so the anchor cell is set. In a window 4 wide with anchor (1, 2) that is index 2 * 4
            // + 1 = 9.
            if (std::none_of(values.begin(), values.end(), [](int v) { return v != 0; }))
                values[anchor.y * aperture_size.width + anchor.x] = 1;
        }
        // Drops an element left from an earlier case before its pointer is overwritten.
        gxReleaseStructuringElement(&element);
        element = gxCreateStructuringElementEx(aperture_size.width, aperture_size.height, anchor.x,
                                               anchor.y, shape,
                                               shape == GX_SHAPE_CUSTOM ? values.data() : nullptr);
        return code;
    }

    void prepare_to_validation(int test_case_idx) override {
        // Must run first: it fills the scratch image that every branch below filters.
        GX_FilterBaseTest::prepare_to_validation(test_case_idx);
        GxMat* s = matrix_at(GROUP_SCRATCH, 0);
        GxMat* d = matrix_at(GROUP_EXPECTED_OUT, 0);
        GxMat* input = matrix_at(GROUP_IN, 0);
        if (optype <= 1) {
            gxTsMinMaxFilter(s, d, element, optype);
        } else {
            VpMat t(d), t2(s);
            // first operation of the pair: erosion for opening, gradient and top hat
            int first = optype == 2 || optype == 4 || optype == 5 ? 0 : 1;
            gxTsMinMaxFilter(s, &t, element, first);
            if (optype == 4) {
                // Gradient needs both passes on the original image, so the dilation reads s again
                // and not the eroded t.
                gxTsMinMaxFilter(s, d, element, 1);
            } else {
                // The second pass works on the first one's result, which has no border yet, so a
                // fresh bordered copy is made with the same anchor.
                gxTsPrepareToFilter(&t, &t2, anchor, GX_TS_BORDER_FILTER, gxScalarAll(0));
                gxTsMinMaxFilter(&t2, d, element, 1 - first);
            }
            const GxMat* a = optype == 5 ? input : d;
            // Picks the subtraction a - b: gradient is dilation minus erosion, top hat is input
            // minus opening, black hat is closing minus input. Opening and closing leave b null,
            // as d is already final.
            const GxMat* b = optype == 4 ? &t : optype == 5 ? d : optype == 6 ? input : nullptr;
            if (b) gxTsAdd(a, gxScalarAll(1), b, gxScalarAll(-1), gxScalarAll(0), d, 0);
        }
        gxReleaseStructuringElement(&element);
    }

    double get_success_error_level(int, int, int) override {
        int depth = GX_MAT_DEPTH(matrix_at(GROUP_IN, 0)->type);
        // Codes up to 3 only select existing pixel values, so they must match exactly, as must
        // integer images. Float differences are allowed 1e-5.
        return depth < GX_32F || optype <= 3 ? 0 : 1e-5;
    }

    void print_timing_params(int test_case_idx, char* ptr, int params_left) override {
        ptr += sprintf(ptr, "%dx%d,%s,", aperture_size.width, aperture_size.height,
                       shape != GX_SHAPE_RECT ? "ellipse" : "rect");
        GxArrTest::print_timing_params(test_case_idx, ptr, params_left - 2);
    }

    // In-place cases read from the output array, which prepare_test_case has filled with the
    // input.
    GxArr* source() { return array_at(inplace ? GROUP_OUT : GROUP_IN, 0); }

    int optype = -1, optype_min = -1, optype_max = -1, shape = -1;
    PxlConvKernel* element = nullptr;
};

// Narrows the parent to a range of operation codes and replaces its timing arrays with named
// parameters.
class GX_MorphologyBaseTest : public GX_MorphologyBaseTestImpl {
  public:
    GX_MorphologyBaseTest(const char* test_name, const char* test_funcs, int op_min, int op_max)
        : GX_MorphologyBaseTestImpl(test_name, test_funcs) {
        static const char* const names[] = {"mask_size", "shape", "size",
                                            "channels",  "depth", nullptr};
        timing_sizes = nullptr;
        timing_depths = timing_channels = nullptr;
        timing_param_names = names;
        optype_min = op_min;
        optype_max = op_max;
    }
};

class GX_ErodeTest : public GX_MorphologyBaseTest {
  public:
    GX_ErodeTest() : GX_MorphologyBaseTest("morph-erode", "gxErode", 0, 0) {}
    void run_func() override { gxErode(source(), array_at(GROUP_OUT, 0), element, 1); }
};

class GX_DilateTest : public GX_MorphologyBaseTest {
  public:
    GX_DilateTest() : GX_MorphologyBaseTest("morph-dilate", "gxDilate", 1, 1) {}
    void run_func() override { gxDilate(source(), array_at(GROUP_OUT, 0), element, 1); }
};

// Covers all seven codes, including plain erosion and dilation, and passes no temporary image to
// the library.
class GX_MorphExTest : public GX_MorphologyBaseTest {
  public:
    GX_MorphExTest() : GX_MorphologyBaseTest("morph-ex", "gxMorphologyEx", 0, 6) {}
    void run_func() override {
        gxMorphologyEx(source(), array_at(GROUP_OUT, 0), nullptr, element, optype, 1);
    }
};

} // namespace

// The two group entries have empty function lists; for morphology that is what makes the group
// write the shared mask size and shape lists.
VISPROBE_TEST(filterGroup, GX_FilterBaseTestImpl, "filter", "", false)
VISPROBE_TEST(morphGroup, GX_MorphologyBaseTestImpl, "morph", "")
VISPROBE_TEST(morphErodeTest, GX_ErodeTest)
VISPROBE_TEST(morphDilateTest, GX_DilateTest)
VISPROBE_TEST(morphExTest, GX_MorphExTest)
