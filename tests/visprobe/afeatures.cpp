// Corner-measure tests: the minimal eigenvalue, the eigenvalues and eigenvectors of the
// gradient covariance, and the pre-corner map.
#include <cmath>
#include <cstdio>
#include <string>

#include "afilter.hpp"
#include "gx/features.h"

namespace {

// Checks the library's corner measures against slower references built here from plain
// convolutions. The base class settles the aperture and block size and sizes the arrays, a leaf
// class calls the library function, and prepare_to_validation then fills the expected output.
// Aperture, block size and output width factor are the state these steps share, so they must be
// fixed before the function runs. A negative aperture selects the 3x3 Scharr kernel. The two
// eigenvalue tests share one reference routine, while the pre-corner test combines five
// derivatives itself.
const int features_timing_depths[] = {GX_8U, GX_32F, -1};

// Chooses parameters in two ways: correctness runs draw them from the random state within the
// max_* limits, while timing runs look them up by name. Both ways must leave the input at least
// aperture plus block size in each direction.
class GX_FeatureSelBaseTestImpl : public GxArrTest {
  public:
    GX_FeatureSelBaseTestImpl(const char* test_name, const char* test_funcs, int width_factor)
        : GxArrTest(test_name, test_funcs, ""), out_width_factor(width_factor) {
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT}) array_groups[g].push_back(nullptr);
        option_flag = 0;
        timing_sizes = filter_timing_sizes;
        timing_whole_sizes = filter_timing_whole_sizes;
        timing_depths = features_timing_depths;
        timing_channels = nullptr;
    }

  protected:
    // The limits matter only to the random draws, so other modes return before reading them.
    // Values are clamped rather than rejected: a max_aperture_size of 20 becomes 9 and a
    // max_block_size of 0 becomes 1.
    int read_params(GxTsStorage* fs) override {
        int code = GxArrTest::read_params(fs);
        if (code < 0 || ts->testing_mode != GxTS::MODE_CORRECTNESS) return code;
        if (const GxTsNode* n = find_param(fs, "max_aperture_size"))
            max_aperture_size = std::min(std::max(node_to_int(n), 1), 9);
        if (const GxTsNode* n = find_param(fs, "max_block_size"))
            max_block_size = std::min(std::max(node_to_int(n), 1), 100);
        return code;
    }
    int write_default_params(GxTsStorage* fs) override {
        int code = GxArrTest::write_default_params(fs);
        if (code < 0) return code;
        if (ts->testing_mode == GxTS::MODE_CORRECTNESS) {
            write_param(fs, "max_aperture_size", max_aperture_size);
            // An object with an empty function list is the group entry, and it alone writes the
            // shared timing lists; tests that name a function skip this branch.
            write_param(fs, "max_block_size", max_block_size);
        } else if (func_list.empty()) {
            static const int apertures[] = {-1, 3, 5, 7}, blocks[] = {3, 5, 11};
            start_write_param(fs);
            write_int_list(fs, "aperture", apertures, 4);
            write_int_list(fs, "block_size", blocks, 3);
        }
        return code;
    }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        // Every draw below advances the shared random state, so adding, removing or reordering one
        // changes all the cases that follow.
        uint64_t* rng = &ts->random_state;
        bool fp = gxTsRandomWord(rng) & 1;
        types[GROUP_IN][0] = fp ? GX_32FC1 : GX_8UC1;
        types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = GX_32FC1;
        // With the default limit of 7 the remainder is 0 to 8, minus one gives -1 to 7, and
        // setting the low bit makes it odd: 0 becomes 1, 4 becomes 5, and -1 stays -1 for Scharr.
        aperture = ((int)(gxTsRandomWord(rng) % (max_aperture_size + 2)) - 1) | 1;
        // Size 1 is replaced by 3, so the drawn aperture is either -1 or an odd number from 3 up.
        if (aperture == 1) aperture = 3;
        // Only float input is tried with kernels larger than 5x5.
        if (!fp) aperture = std::min(aperture, 5);
        // The low bit makes the block odd, so block / 2 is its exact centre in the reference; a
        // draw of 1 is raised to 3.
        block_size = std::max((int)(gxTsRandomWord(rng) % max_block_size + 1) | 1, 3);
        int m = aperture > 0 ? aperture : 3;
        GxSize& in = sizes[GROUP_IN][0];
        // Keeps the image larger than both windows together: aperture 5 with block 21 needs at
        // least 26 pixels each way. Scharr counts as 3.
        in.width = std::max(in.width, m + block_size);
        in.height = std::max(in.height, m + block_size);
        // The output is declared as single-channel floats, so several results per pixel are
        // expressed as extra width: a factor of 6 turns 100 columns into 600.
        sizes[GROUP_OUT][0] = sizes[GROUP_EXPECTED_OUT][0] =
            GxSize(in.width * out_width_factor, in.height);
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types, whole_sizes,
                                                         use_roi);
        const GxTsNode* a = find_timing_param("aperture");
        const GxTsNode* b = find_timing_param("block_size");
        aperture = a ? node_to_int(a) : 3;
        // Zero means that the test has no block size; it then adds nothing to the minimum input
        // size and is left out of the printed parameters.
        block_size = b ? node_to_int(b) : 0;
        int s = aperture > 0 ? aperture : 3;
        GxSize& in = sizes[GROUP_IN][0];
        in.width = std::max(in.width, block_size + s);
        in.height = std::max(in.height, block_size + s);
        GxSize& whole = whole_sizes[GROUP_IN][0];
        // The region was possibly enlarged above, so the whole image must grow with it to keep
        // containing it.
        whole = GxSize(std::max(whole.width, in.width), std::max(whole.height, in.height));
        for (int g : {GROUP_OUT, GROUP_EXPECTED_OUT}) {
            sizes[g][0] = GxSize(in.width * out_width_factor, in.height);
            whole_sizes[g][0] =
                GxSize(std::max(whole_sizes[g][0].width, sizes[g][0].width), whole.height);
            types[g][0] = GX_32FC1;
        }
    }
    // Without a configuration the timing run takes the lists the group writes.
    std::vector<GxTsNode> default_timing_values(const char* param_name) override {
        // The pre-corner function gets no -1 entry because its test does not use the Scharr
        // kernel. Names not handled here go on to the base class.
        std::vector<int> values;
        if (std::string(param_name) == "aperture")
            values = func_list == "gxPreCornerDetect" ? std::vector<int>{3, 5, 7}
                                                      : std::vector<int>{-1, 3, 5, 7};
        else if (std::string(param_name) == "block_size")
            values = {3, 5, 11};
        else
            return GxArrTest::default_timing_values(param_name);
        std::vector<GxTsNode> nodes;
        for (int v : values) nodes.push_back(GxTsNode::of_int(v));
        return nodes;
    }
    void get_minmax_bounds(int group, int index, int type, GxScalar* low, GxScalar* high) override {
        GxArrTest::get_minmax_bounds(group, index, type, low, high);
        // Float images are limited to -10..10, which keeps the squared and cubed derivative terms
        // in a range where the fixed error levels make sense.
        if (GX_MAT_DEPTH(type) == GX_32F) {
            *low = gxScalarAll(-10);
            *high = gxScalarAll(10);
        }
    }
    // The tolerance follows the input depth, not the output depth, which is float in every case:
    // 8-bit input is allowed 0.03 and float input 0.001.
    double get_success_error_level(int, int, int) override {
        int depth = GX_MAT_DEPTH(matrix_at(GROUP_IN, 0)->type);
        return depth == GX_8U ? 0.03 : depth == GX_32F ? 0.001 : 1e-10;
    }
    void print_timing_params(int test_case_idx, char* ptr, int params_left) override {
        int s = aperture < 0 ? 3 : aperture;
        ptr += sprintf(ptr, "%s(%dx%d),", aperture < 0 ? "Scharr" : "Sobel", s, s);
        if (block_size > 0) {
            // ptr moves past each piece written, and params_left drops once for the block size and
            // once for the aperture, so the base class continues with the right position and
            // count.
            ptr += sprintf(ptr, "block_size=%dx%d,", block_size, block_size);
            params_left--;
        }
        GxArrTest::print_timing_params(test_case_idx, ptr, params_left - 1);
    }

    int aperture = 0, block_size = 0, max_aperture_size = 7, max_block_size = 21;
    int out_width_factor;
};

// Base of the tests that call a function. It clears the timing arrays set by its parent and names
// the parameters instead; the name list is static because only its pointer is stored.
class GX_FeatureSelBaseTest : public GX_FeatureSelBaseTestImpl {
  public:
    GX_FeatureSelBaseTest(const char* test_name, const char* test_funcs, int width_factor)
        : GX_FeatureSelBaseTestImpl(test_name, test_funcs, width_factor) {
        static const char* const names[] = {"block_size", "aperture", "size", "depth", nullptr};
        timing_sizes = timing_whole_sizes = nullptr;
        timing_depths = nullptr;
        timing_param_names = names;
    }
};

// A derivative: the kernel of orders dx, dy correlated with the bordered source into d.
void derivative(GxMat* bordered, GxMat* d, int dx, int dy, int aperture) {
    int s = aperture < 0 ? 3 : aperture;
    VpMat kernel(s, s, GX_32FC1);
    calc_deriv_kernel(dx, dy, aperture, 0, &kernel);
    gxTsConvolve2D(bordered, d, &kernel, GxPoint(s / 2, s / 2));
}

// The input as the source of the derivatives: an 8-bit one scaled by 1/255 into scaled.
const GxMat* scaled_source(const GxMat* src, GxMat* scaled) {
    if (GX_MAT_DEPTH(src->type) != GX_8U) return src;
    gxTsAdd(src, gxScalarAll(0.00392156862745098), nullptr, gxScalarAll(0), gxScalarAll(0), scaled,
            0);
    return scaled;
}

// mode 1: the minimal eigenvalue into dst; mode 0: eigenvalues and vectors, the vectors'
// signs taken from the library's output out.
void gxTsCornerEigenValsVecs(const GxMat* src, GxMat* dst, const GxMat* out, int block,
                             int aperture, int mode) {
    int s = aperture < 0 ? 3 : aperture, a = s / 2, b = block / 2;
    int rows = src->rows, cols = src->cols;
    VpMat Dx(rows, cols, GX_32FC1), Dy(rows, cols, GX_32FC1), Dxy(rows, cols, GX_32FC1);
    {
        VpMat bordered(rows + s - 1, cols + s - 1, GX_32FC1);
        // Dx doubles as the buffer for the scaled input. That works only because the bordered copy
        // is made before the first derivative overwrites Dx.
        const GxMat* source = scaled_source(src, &Dx);
        gxTsPrepareToFilter(source, &bordered, GxPoint(a, a), GX_TS_BORDER_FILTER, gxScalarAll(0));
        derivative(&bordered, &Dx, 1, 0, aperture);
        derivative(&bordered, &Dy, 0, 1, aperture);
    }
    // Removes the kernel gain and the block sum in one factor. For Sobel 3 and block 3 it is (4 *
    // 3) squared, or 144; Scharr multiplies this by 4, giving 576.
    double d = (double)((1 << (s - 1)) * block);
    d *= d;
    if (aperture < 0) d *= 4;
    double f = 1 / d;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++) {
            // Both derivatives are read before any store, because the squares replace them in the
            // same matrices. From here on Dx, Dy and Dxy hold products.
            double dx = vpGet(&Dx, y, x), dy = vpGet(&Dy, y, x);
            vpSet(&Dxy, y, x, 0, dx * dy * f);
            vpSet(&Dx, y, x, 0, dx * dx * f);
            vpSet(&Dy, y, x, 0, dy * dy * f);
        }
    {
        VpMat bordered(rows + block - 1, cols + block - 1, GX_32FC1), ones(block, block, GX_32FC1);
        // Scaling nothing and adding 1 fills the kernel with ones, so the convolution is a plain
        // block sum; the division by the block area is already in f.
        gxTsAdd(nullptr, gxScalarAll(0), nullptr, gxScalarAll(0), gxScalarAll(1), &ones, 0);
        for (GxMat* m : {&Dx, &Dy, &Dxy}) {
            // The border is made from the products, not from the source image, and each matrix is
            // copied to bordered before it receives its own sum.
            gxTsPrepareToFilter(m, &bordered, GxPoint(b, b), GX_TS_BORDER_FILTER, gxScalarAll(0));
            gxTsConvolve2D(&bordered, m, &ones, GxPoint(b, b));
        }
    }
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++) {
            double A = vpGet(&Dx, y, x), B = vpGet(&Dxy, y, x), C = vpGet(&Dy, y, x);
            // The eigenvalues are (A + C + D) / 2 and (A + C - D) / 2. For A = 2, B = 0, C = 1, D
            // is 1 and they are 2 and 1.
            double D = std::sqrt((A - C) * (A - C) + 4 * B * B);
            if (mode == 1) {
                vpSet(dst, y, x, 0, ((A + C) - D) / 2);
                continue;
            }
            double l[2] = {(A + C + D) / 2, (A + C - D) / 2};
            vpSet(dst, y, x * 6, 0, l[0]);
            vpSet(dst, y, x * 6 + 1, 0, l[1]);
            for (int k = 0; k < 2; k++) {
                double vx = B, vy = l[k] - A;
                // (B, l - A) solves the first row of the matrix but vanishes when B is 0 and l
                // equals A, so the second row's solution is used. With A = 2, B = 0, C = 1 and l =
                // 2 it gives (1, 0).
                if (std::fabs(A - l[k]) + std::fabs(B) < 0.001) vx = l[k] - C, vy = B;
                // The tiny term avoids a division by zero when A equals C and B is 0; the vector
                // then stays (0, 0).
                double n = 1 / (std::sqrt(vx * vx + vy * vy) + 2.220446049250313e-16);
                vx *= n;
                vy *= n;
                double ox = vpGet(out, y, x * 6 + 2 + 2 * k), oy = vpGet(out, y, x * 6 + 3 + 2 * k);
                // An eigenvector is defined only up to its sign, so the expected one is flipped to
                // agree with the library's. The larger component decides, because the sign of a
                // nearly zero one is unreliable.
                if (std::fabs(vx) >= std::fabs(vy) ? vx * ox < 0 : vy * oy < 0) vx = -vx, vy = -vy;
                vpSet(dst, y, x * 6 + 2 + 2 * k, 0, vx);
                vpSet(dst, y, x * 6 + 3 + 2 * k, 0, vy);
            }
        }
}

class GX_MinEigenValTest : public GX_FeatureSelBaseTest {
  public:
    GX_MinEigenValTest() : GX_FeatureSelBaseTest("features-mineval", "gxCornerMinEigenVal", 1) {}

  protected:
    void run_func() override {
        gxCornerMinEigenVal(array_at(GROUP_IN, 0), array_at(GROUP_OUT, 0), block_size, aperture);
    }
    void prepare_to_validation(int) override {
        gxTsCornerEigenValsVecs(matrix_at(GROUP_IN, 0), matrix_at(GROUP_EXPECTED_OUT, 0),
                                matrix_at(GROUP_OUT, 0), block_size, aperture, 1);
    }
};

// Uses width factor 6: each pixel holds the larger eigenvalue, the smaller one, then the x and y
// of their two vectors in the same order.
class GX_EigenValVecTest : public GX_FeatureSelBaseTest {
  public:
    GX_EigenValVecTest()
        : GX_FeatureSelBaseTest("features-evalvec", "gxCornerEigenValsAndVecs", 6) {}

  protected:
    void run_func() override {
        gxCornerEigenValsAndVecs(array_at(GROUP_IN, 0), array_at(GROUP_OUT, 0), block_size,
                                 aperture);
    }
    void prepare_to_validation(int) override {
        gxTsCornerEigenValsVecs(matrix_at(GROUP_IN, 0), matrix_at(GROUP_EXPECTED_OUT, 0),
                                matrix_at(GROUP_OUT, 0), block_size, aperture, 0);
    }
};

class GX_PreCornerDetectTest : public GX_FeatureSelBaseTest {
  public:
    GX_PreCornerDetectTest() : GX_FeatureSelBaseTest("features-precorner", "gxPreCornerDetect", 1) {
        static const char* const names[] = {"aperture", "size", "depth", nullptr};
        timing_param_names = names;
    }

  protected:
    int write_default_params(GxTsStorage* fs) override {
        int code = GX_FeatureSelBaseTest::write_default_params(fs);
        // Writes its own aperture list, without -1, in place of relying on the group's.
        if (code >= 0 && ts->testing_mode == GxTS::MODE_TIMING) {
            static const int apertures[] = {3, 5, 7};
            start_write_param(fs);
            write_int_list(fs, "aperture", apertures, 3);
        }
        return code;
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GX_FeatureSelBaseTest::prepare_test_case(test_case_idx);
        // Folds Scharr into Sobel 3 before both the call and the reference read the field. The
        // minimum image size already counted -1 as 3, so it still holds.
        if (aperture < 0) aperture = 3;
        return code;
    }
    void run_func() override {
        gxPreCornerDetect(array_at(GROUP_IN, 0), array_at(GROUP_OUT, 0), aperture);
    }
    void prepare_to_validation(int) override {
        const GxMat* src = matrix_at(GROUP_IN, 0);
        int s = aperture, a = s / 2, rows = src->rows, cols = src->cols;
        static const int orders[5][2] = {{1, 0}, {0, 1}, {2, 0}, {0, 2}, {1, 1}};
        VpMat Dx(rows, cols, GX_32FC1), Dy(rows, cols, GX_32FC1), Dxx(rows, cols, GX_32FC1),
            Dyy(rows, cols, GX_32FC1), Dxy(rows, cols, GX_32FC1);
        GxMat* d[5] = {&Dx, &Dy, &Dxx, &Dyy, &Dxy};
        VpMat bordered(rows + s - 1, cols + s - 1, GX_32FC1);
        const GxMat* source = scaled_source(src, &Dx);
        // As in the eigenvalue reference, this copy must come before the loop, whose first
        // derivative overwrites the scaled input in Dx.
        gxTsPrepareToFilter(source, &bordered, GxPoint(a, a), GX_TS_BORDER_FILTER, gxScalarAll(0));
        for (int k = 0; k < 5; k++) derivative(&bordered, d[k], orders[k][0], orders[k][1], s);
        double p = (double)(1 << (s - 1));
        GxMat* expected = matrix_at(GROUP_EXPECTED_OUT, 0);
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < cols; x++) {
                double dx = vpGet(&Dx, y, x), dy = vpGet(&Dy, y, x), dxx = vpGet(&Dxx, y, x),
                       dyy = vpGet(&Dyy, y, x), dxy = vpGet(&Dxy, y, x);
                // Each term multiplies three derivatives, so the kernel scale is divided out three
                // times: for aperture 3, p is 4 and the divisor 64.
                vpSet(expected, y, x, 0,
                      (dx * dx * dyy + dy * dy * dxx - 2 * dx * dy * dxy) / (p * p * p));
            }
    }
};

} // namespace

// Registers the group itself, with no function name, so that it supplies the shared timing lists.
VISPROBE_TEST(featuresGroup, GX_FeatureSelBaseTestImpl, "features", "", 0)
VISPROBE_TEST(featuresMinEigenValTest, GX_MinEigenValTest)
VISPROBE_TEST(featuresEigenValVecTest, GX_EigenValVecTest)
VISPROBE_TEST(featuresPreCornerTest, GX_PreCornerDetectTest)
