// The image-warping family: its base, resizing, affine and perspective warping.
#include "awarp.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "gx/geometric.h"
#include "gycore/arithm.h"
#include "gycore/rng.h"

namespace {

// Tests image warping by running a library function on a synthetic sine pattern and comparing the
// output with a simple reference computed here. For a case, the sizing methods pick sizes, types
// and interpolation, prepare_test_case paints the source and builds any transform, run_func calls
// the library, and prepare_to_validation fills the expected image. The interpolation member is
// shared by these steps, so sizing must come before the run and the reference. Affine and
// perspective tests turn their inverse matrix into coordinate maps and sample through them, while
// resizing uses index tables. Timing runs take their parameters from the tables below instead of
// random draws.
const GxSize warp_timing_sizes[] = {{320, 240}, {1024, 768}, {-1, -1}};
// The integer lists end with -1 and the size list with a {-1, -1} entry, so new values go before
// the terminator.
const int warp_timing_depths[] = {GX_8U, GX_16U, GX_32F, -1};
const int warp_timing_channels[] = {1, 3, 4, -1};
// Two rows of four values: centre as fractions of width and height, angle in degrees, and scale.
// The first row doubles as the fallback in current_rotate_scale.
const double rotate_scale_rows[] = {0.5, 0.5, 30, 1.4, 0.5, 0.5, -130, 0.4, -1};
// One row of eight: an x and a y fraction for each of the four corners, in the corner order used
// by the perspective test.
const double shift_vtx_rows[] = {0.03, 0.01, 0.04, 0.02, 0.01, 0.01, 0.01, 0.02, -1};

} // namespace

GX_ImgWarpBaseTestImpl::GX_ImgWarpBaseTestImpl(const char* test_name, const char* test_funcs,
                                               bool with_matrix)
    : GxArrTest(test_name, test_funcs, "") {
    // A null entry reserves a slot. The image takes index 0 and the optional matrix index 1, and
    // the other methods rely on that order.
    array_groups[GROUP_IN].push_back(nullptr);
    if (with_matrix) array_groups[GROUP_IN].push_back(nullptr);
    array_groups[GROUP_IN_OUT].push_back(nullptr);
    array_groups[GROUP_EXPECTED_IN_OUT].push_back(nullptr);
    option_flag = 0;
    timing_param_names = nullptr;
    timing_sizes = timing_whole_sizes = warp_timing_sizes;
    timing_depths = warp_timing_depths;
    timing_channels = warp_timing_channels;
}

void GX_ImgWarpBaseTestImpl::get_test_array_types_and_sizes(int test_case_idx,
                                                            std::vector<GxSize>* sizes,
                                                            std::vector<int>* types) {
    // The draws come from the state shared through ts, so adding, removing or reordering one
    // changes the values of everything drawn later.
    uint64_t* rng = &ts->random_state;
    static const int depths[] = {GX_8U, GX_16U, GX_32F};
    int depth = depths[gxTsRandomWord(rng) % 3];
    int cn = gxTsRandomWord(rng) % 3 + 1;
    // The draw gives 1, 2 or 3, and 2 is turned into 3. Random cases thus have one or three
    // channels, and the pattern code can count on at least three when there is more than one.
    if (cn == 2) cn = 3;
    GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
    // Has to follow the base call, because it replaces the types chosen there. Source, output and
    // expected image share one type.
    types[GROUP_IN][0] = types[GROUP_IN_OUT][0] = types[GROUP_EXPECTED_IN_OUT][0] =
        GX_MAKETYPE(depth, cn);
    if (types[GROUP_IN].size() > 1)
        types[GROUP_IN][1] = gxTsRandomWord(rng) & 1 ? GX_32FC1 : GX_64FC1;
    interpolation = gxTsRandomWord(rng) % interpolation_count;
}

int GX_ImgWarpBaseTestImpl::prepare_test_case(int test_case_idx) {
    int code = GxArrTest::prepare_test_case(test_case_idx);
    // Zero or a negative code is handed back before any array is touched.
    if (code <= 0) return code;
    GxMat* src = matrix_at(GROUP_IN, 0);
    const GxMat* out = matrix_at(GROUP_IN_OUT, 0);
    int depth = GX_MAT_DEPTH(src->type), cn = GX_MAT_CN(src->type);
    // The pattern is (sin + 1) * a, so it spans 0 to 255 for 8-bit and float images and 0 to 2000
    // for 16-bit ones.
    double a = depth == GX_16U ? 1000.0 : 127.5;
    // The zoom scale applies only when the output is at least as large as the source in both
    // directions; shrinking in either one selects the other scale.
    double s = out->cols >= src->cols && out->rows >= src->rows ? zoom_pattern_scale
                                                                : shrink_pattern_scale;
    // Holds one row, reused for each image row and freed after the loop.
    float* row = (float*)gxAlloc(sizeof(float) * src->cols * cn);
    auto S = [&](double t) { return (std::sin(t * s) + 1) * a; };
    for (int i = 0; i < src->rows; i++) {
        for (int j = 0; j < src->cols; j++) {
            float* p = row + j * cn;
            if (cn == 1) {
                // The product of two sines varies in both directions, so a single channel shows
                // shifts along either axis.
                p[0] = (float)((std::sin((j + 1) * s) * std::sin((i + 1) * s) + 1) * a);
                continue;
            }
            // The first channel varies by row, the second by column and the third along a
            // diagonal, so a mix-up of axes or channels shows. Writing p[2] requires at least
            // three channels.
            p[0] = (float)S(i + 1), p[1] = (float)S(j), p[2] = (float)S(i + j);
            if (cn == 4) p[3] = (float)S(i - j);
        }
        if (depth == GX_8U || depth == GX_16U || depth == GX_32F)
            for (int j = 0; j < src->cols; j++)
                for (int c = 0; c < cn; c++) vpSet(src, i, j, c, row[j * cn + c]);
    }
    gxFree_(row);
    return code;
}

void GX_ImgWarpBaseTestImpl::fill_array(int test_case_idx, int group, int index, GxMat* arr) {
    // The source is left alone because prepare_test_case paints it afterwards; the other arrays
    // get the base class filling.
    if (group == GROUP_IN && index == 0) return;
    GxArrTest::fill_array(test_case_idx, group, index, arr);
}

void GX_ImgWarpBaseTestImpl::get_minmax_bounds(int group, int index, int type, GxScalar* low,
                                               GxScalar* high) {
    GxArrTest::get_minmax_bounds(group, index, type, low, high);
    // Narrows floating-point data to the range -10 to 10, while other depths keep the base bounds.
    if (GX_MAT_DEPTH(type) == GX_32F) *low = gxScalarAll(-10), *high = gxScalarAll(10);
}

void GX_ImgWarpBaseTestImpl::validate_remapped(const GxMat* src, const GxMat* mapx,
                                               const GxMat* mapy, GxMat* expected, GxMat* output) {
    // The mask marks output pixels whose source position is outside the image or near its border.
    // Zeroing both images there makes them equal, so the comparison covers only interior pixels.
    VpMat mask(expected->rows, expected->cols, GX_8UC1);
    warp_remap_ref(src, expected, mapx, mapy, &mask, interpolation);
    gxTsZero(expected, &mask);
    gxTsZero(output, &mask);
}

double GX_ImgWarpBaseTestImpl::depth_tolerance(double float_level) {
    int depth = GX_MAT_DEPTH(matrix_at(GROUP_IN, 0)->type);
    // The caller's level is used only when the source is neither 8-bit nor 16-bit.
    return depth == GX_8U ? 16 : depth == GX_16U ? 1024 : float_level;
}

void GX_ImgWarpBaseTestImpl::write_rotate_scale(GxTsStorage* fs) {
    write_table(fs, "rotate_scale", rotate_scale_rows, 4, 0, false);
}

void GX_ImgWarpBaseTestImpl::current_rotate_scale(double* v) {
    // Without a usable four-value parameter the first table row applies: centre 0.5, 0.5, angle 30
    // and scale 1.4.
    if (!node_to_reals(find_timing_param("rotate_scale"), v, 4))
        std::copy(rotate_scale_rows, rotate_scale_rows + 4, v);
}

char* GX_ImgWarpBaseTestImpl::print_rotate_scale(char* ptr) {
    double v[4];
    current_rotate_scale(v);
    // Returns the advanced position so that the caller can go on printing after these four values.
    return vpPrint(ptr, 96, "fx=%.2f,fy=%.2f,angle=%.1fdeg,scale=%.1f,", v[0], v[1], v[2], v[3]);
}

GX_ImgWarpBaseTest::GX_ImgWarpBaseTest(const char* test_name, const char* test_funcs,
                                       bool with_matrix)
    : GX_ImgWarpBaseTestImpl(test_name, test_funcs, with_matrix) {
    // Clears the tables set by the base constructor. Only an object of the Impl class itself, such
    // as the "warp" group registered at the end, keeps them.
    timing_sizes = timing_whole_sizes = nullptr;
    timing_depths = timing_channels = nullptr;
}

// Samples bilinearly whatever the interpolation is; cubic only widens the excluded border. Pixels
// with no full 2 x 2 neighbourhood in the source keep their old value in dst.
void warp_remap_ref(const GxMat* src, GxMat* dst, const GxMat* mapx, const GxMat* mapy, GxMat* mask,
                    int interpolation) {
    int delta = interpolation == GX_INTER_CUBIC ? 1 : 0;
    // Number of usable left-hand columns. With 10 columns, linear gives 9, so ix runs from 0 to 8;
    // cubic gives 7 and, shifted by delta, ix runs from 1 to 7.
    unsigned lx = delta ? std::max(src->cols - 3, 0) : src->cols - 1;
    unsigned ly = delta ? std::max(src->rows - 3, 0) : src->rows - 1;
    // The same range less one position at each end: with 10 columns, ix from 1 to 7 for linear and
    // from 2 to 6 for cubic.
    unsigned inner_x = std::max((int)lx - 2, 0), inner_y = std::max((int)ly - 2, 0);
    int cn = GX_MAT_CN(src->type), depth = GX_MAT_DEPTH(src->type);
    if (mask) gxTsZero(mask);
    for (int y = 0; y < dst->rows; y++)
        for (int x = 0; x < dst->cols; x++) {
            float xs = (float)vpGet(mapx, y, x), ys = (float)vpGet(mapy, y, x);
            // Floor rather than truncation: -0.5 must become -1, both to be recognised as outside
            // and to keep the fractions below from going negative.
            int ix = (int)std::floor(xs), iy = (int)std::floor(ys);
            // The unsigned cast turns a negative index into a huge number, so one comparison
            // covers both ends of the range.
            if ((unsigned)(ix - delta - 1) >= inner_x || (unsigned)(iy - delta - 1) >= inner_y) {
                if (mask) mask->data.ptr[mask->step * y + x] = 1;
                // Border pixels that still have all four neighbours are computed although they are
                // masked; only those without them are skipped. This check also keeps ix + 1 and iy
                // + 1 inside the source.
                if ((unsigned)(ix - delta) >= lx || (unsigned)(iy - delta) >= ly) continue;
            }
            float fx = xs - ix, fy = ys - iy;
            for (int c = 0; c < cn; c++) {
                float p = (float)vpGet(src, iy, ix, c), q = (float)vpGet(src, iy, ix + 1, c);
                float r = (float)vpGet(src, iy + 1, ix, c);
                float s = (float)vpGet(src, iy + 1, ix + 1, c);
                // Blends along x in both rows, then along y. With p, q, r, s = 10, 20, 30, 40, fx
                // = 0.5 and fy = 0.25, top is 15, bottom is 35 and the result is 20.
                float top = p + fx * (q - p), bottom = r + fx * (s - r);
                double v = top + fy * (bottom - top);
                if (depth == GX_8U || depth == GX_16U || depth == GX_32F) vpSet(dst, y, x, c, v);
            }
        }
}

namespace {

// Has no matrix slot. The expected image copies one source pixel per output pixel, whatever
// interpolation the library call used.
class GX_ResizeTest : public GX_ImgWarpBaseTest {
  public:
    GX_ResizeTest() : GX_ImgWarpBaseTest("warp-resize", "gxResize", false) {
        static const char* const names[] = {"method",   "coeff", "size",
                                            "channels", "depth", nullptr};
        timing_param_names = names;
    }

  protected:
    int write_default_params(GxTsStorage* fs) override {
        int code = GX_ImgWarpBaseTest::write_default_params(fs);
        // The defaults below matter only for timing, so other modes and base class errors return
        // here.
        if (code < 0 || ts->testing_mode != GxTS::MODE_TIMING) return code;
        static const double coeffs[] = {0.5, 0.333, 2.0, 2.9};
        static const char* const methods[] = {"nearest", "linear", "cubic", "area", nullptr};
        start_write_param(fs);
        write_real_list(fs, "coeff", coeffs, 4);
        write_string_list(fs, "method", methods);
        return code;
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GX_ImgWarpBaseTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types,
                                                                  whole_sizes, use_roi);
        std::string method = timing_method();
        // A name other than nearest, linear or cubic selects area interpolation.
        interpolation = method == "nearest"  ? GX_INTER_NN
                        : method == "linear" ? GX_INTER_LINEAR
                        : method == "cubic"  ? GX_INTER_CUBIC
                                             : GX_INTER_AREA;
        double coeff = timing_coeff();
        GxSize src = sizes[GROUP_IN][0];
        // Sizes are rounded and kept at one pixel or more: 320 x 240 with 0.333 gives 107 x 80.
        GxSize out(std::max(gxRound(src.width * coeff), 1),
                   std::max(gxRound(src.height * coeff), 1));
        // Output and expected image change together, and the whole size equals the used size, so
        // neither is part of a larger array.
        for (int g : {GROUP_IN_OUT, GROUP_EXPECTED_IN_OUT}) sizes[g][0] = whole_sizes[g][0] = out;
    }
    void print_timing_params(int test_case_idx, char* ptr, int params_left) override {
        ptr = vpPrint(ptr, 64, "coeff=%.3f,method=%.16s,", timing_coeff(), timing_method().c_str());
        // Two parameters, coeff and method, have been printed already.
        GX_ImgWarpBaseTest::print_timing_params(test_case_idx, ptr, params_left - 2);
    }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_ImgWarpBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        GxSize src = sizes[GROUP_IN][0];
        // Between 1 and the source width, so the second size never exceeds the first at this
        // point.
        int w = gxTsRandomWord(rng) % src.width + 1;
        int h = gxTsRandomWord(rng) % src.height + 1;
        // About half of the cases get an exact integer ratio. A width of 100 with fx = 3 gives w =
        // 33, and the larger side is trimmed to 99. If fx exceeds the width, w is 1 and the larger
        // side becomes fx, so it can grow.
        if (gxTsRandomWord(rng) & 1) {
            int fx = gxTsRandomWord(rng) % 10 + 1, fy = gxTsRandomWord(rng) % 10 + 1;
            if (gxTsRandomWord(rng) & 1) fy = fx;
            w = std::max(src.width / fx, 1), h = std::max(src.height / fy, 1);
            src = GxSize(fx * w, fy * h);
        }
        GxSize other(w, h);
        // The same pair of sizes serves both directions: the draw decides which of the two is the
        // source.
        bool shrink = gxTsRandomWord(rng) & 1;
        sizes[GROUP_IN][0] = shrink ? src : other;
        sizes[GROUP_IN_OUT][0] = sizes[GROUP_EXPECTED_IN_OUT][0] = shrink ? other : src;
        // Interpolation 4 is replaced by 2 when a side of either image is shorter than 4. The
        // check has to come after the sizes are final.
        if (interpolation == 4 && (std::min(src.width, w) < 4 || std::min(src.height, h) < 4))
            interpolation = 2;
    }
    void run_func() override {
        gxResize(array_at(GROUP_IN, 0), array_at(GROUP_IN_OUT, 0), interpolation);
    }
    void prepare_to_validation(int) override {
        const GxMat* src = matrix_at(GROUP_IN, 0);
        GxMat* dst = matrix_at(GROUP_EXPECTED_IN_OUT, 0);
        // Rows and columns are independent, so two one-dimensional tables are enough to locate
        // each source pixel.
        std::vector<int> cols = table(src->cols, dst->cols), rows = table(src->rows, dst->rows);
        // The element size covers all channels, so whole pixels are copied without regard to
        // depth.
        size_t es = GX_ELEM_SIZE(src->type);
        for (int y = 0; y < dst->rows; y++)
            for (int x = 0; x < dst->cols; x++)
                std::copy_n(src->data.ptr + src->step * rows[y] + es * cols[x], es,
                            dst->data.ptr + dst->step * y + es * x);
    }
    // The reference does no blending, so this tolerance has to absorb its difference from the
    // interpolating methods.
    double get_success_error_level(int, int, int) override { return depth_tolerance(0.1); }

  private:
    std::string timing_method() {
        const GxTsNode* n = find_timing_param("method");
        // A missing parameter, or one that is not a string, means linear.
        return n && n->kind == GxTsNode::STRING ? n->str : "linear";
    }
    double timing_coeff() {
        const GxTsNode* n = find_timing_param("coeff");
        // Stays 1.0, meaning an unchanged size, unless the parameter is a real or an integer.
        double c = 1.0;
        if (n && n->kind == GxTsNode::REAL) c = n->real;
        if (n && n->kind == GxTsNode::INT) c = (double)n->i;
        return c;
    }
    // Source index of each destination index.
    std::vector<int> table(int s, int d) const {
        std::vector<int> t(d);
        for (int j = 0; j < d; j++) {
            if (interpolation == 0) {
                // Integer arithmetic that rounds down. Shrinking 4 to 2 gives indices 0 and 2 (1 /
                // 4 and 9 / 4); enlarging 2 to 4 gives 0, 0, 1, 1.
                t[j] = (2 * j * s + std::min(s, d) - 1) / (2 * d);
                if (t[j] >= s) t[j]--;
            } else {
                // Maps pixel centres rather than corners: for 6 to 2 the indices are 0.5 * 3 - 0.5
                // = 1 and 1.5 * 3 - 0.5 = 4. The result is clamped to the valid indices.
                t[j] = std::min(std::max(gxRound((j + 0.5) * ((double)s / d) - 0.5), 0), s - 1);
            }
        }
        return t;
    }
};

// The affine and perspective tests: independent source and output sizes, and a reference
// through the inverse map.
class GX_WarpTest : public GX_ImgWarpBaseTest {
  public:
    GX_WarpTest(const char* test_name, const char* test_funcs, int matrix_rows)
        : GX_ImgWarpBaseTest(test_name, test_funcs, true), matrix_rows(matrix_rows) {
        // Two scratch arrays hold the x and y coordinate maps of the reference.
        array_groups[GROUP_SCRATCH].push_back(nullptr);
        array_groups[GROUP_SCRATCH].push_back(nullptr);
        // With both scales equal, the pattern no longer depends on how the two sizes compare.
        shrink_pattern_scale = zoom_pattern_scale;
    }

  protected:
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_ImgWarpBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        GxSize src = sizes[GROUP_IN][0];
        // The second call draws a new size for the output, and the source size saved from the
        // first call is put back. Types and interpolation are those of the second call.
        GX_ImgWarpBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        sizes[GROUP_IN][0] = src;
        sizes[GROUP_IN][1] = GxSize(3, matrix_rows);
        for (int k = 0; k < 2; k++) {
            // The maps hold one source coordinate per output pixel, so they must match the output
            // size.
            sizes[GROUP_SCRATCH][k] = sizes[GROUP_IN_OUT][0];
            types[GROUP_SCRATCH][k] = GX_32FC1;
        }
    }
    void prepare_to_validation(int) override {
        GxMat* m = matrix_at(GROUP_IN, 1);
        // The final 1 completes the affine case: the 2 x 3 header covers only the first six
        // values, so the last row stays 0, 0, 1. A perspective inverse overwrites all nine.
        double inv[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
        GxMat minv = gxMat(matrix_rows, 3, GX_64FC1, inv);
        inverse(m, &minv);
        GxMat* mapx = matrix_at(GROUP_SCRATCH, 0);
        GxMat* mapy = matrix_at(GROUP_SCRATCH, 1);
        for (int y = 0; y < mapx->rows; y++)
            for (int x = 0; x < mapx->cols; x++) {
                // Maps an output pixel back to the source. With inverse rows 0.5, 0, 10 and 0,
                // 0.5, 20, pixel (4, 6) comes from (12, 23).
                double X = x * inv[0] + y * inv[1] + inv[2], Y = x * inv[3] + y * inv[4] + inv[5];
                double W = matrix_rows == 3 ? x * inv[6] + y * inv[7] + inv[8] : 1;
                // A zero W would divide by zero, so the pixel is sent to (0, 0). That position is
                // in the border that warp_remap_ref masks, so it does not affect the comparison.
                vpSet(mapx, y, x, 0, W != 0 ? X / W : 0);
                vpSet(mapy, y, x, 0, W != 0 ? Y / W : 0);
            }
        interpolation_for_reference();
        validate_remapped(matrix_at(GROUP_IN, 0), mapx, mapy, matrix_at(GROUP_EXPECTED_IN_OUT, 0),
                          matrix_at(GROUP_IN_OUT, 0));
        // Restores the interpolation used for the run; it must come after the reference has been
        // sampled.
        interpolation = saved_interpolation;
    }
    double get_success_error_level(int, int, int) override { return depth_tolerance(0.05); }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GX_ImgWarpBaseTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types,
                                                                  whole_sizes, use_roi);
        sizes[GROUP_IN][1] = whole_sizes[GROUP_IN][1] = GxSize(3, matrix_rows);
        // The timing matrix has a fixed double type instead of a random one.
        types[GROUP_IN][1] = GX_64FC1;
        // Timing needs no reference, so the coordinate maps are left empty.
        for (int k = 0; k < 2; k++) sizes[GROUP_SCRATCH][k] = whole_sizes[GROUP_SCRATCH][k] = {};
        interpolation = GX_INTER_LINEAR;
    }

    // The inverse of the forward matrix m into inv (64F, m's size).
    virtual void inverse(const GxMat* m, GxMat* inv) = 0;

    // Two for affine and three for perspective; it sets the matrix shape and decides whether the
    // reference divides by W.
    int matrix_rows;

  private:
    // The references sample bilinearly with the linear margin.
    void interpolation_for_reference() {
        // Must be paired with the restore in prepare_to_validation, which reads the saved value.
        saved_interpolation = interpolation;
        interpolation = GX_INTER_LINEAR;
    }
    int saved_interpolation = 0;
};

class GX_WarpAffineTest : public GX_WarpTest {
  public:
    GX_WarpAffineTest() : GX_WarpTest("warp-affine", "gxWarpAffine", 2) {
        static const char* const names[] = {"rotate_scale", "size", "channels", "depth", nullptr};
        timing_param_names = names;
    }

  protected:
    int write_default_params(GxTsStorage* fs) override {
        int code = GX_WarpTest::write_default_params(fs);
        if (code < 0 || ts->testing_mode != GxTS::MODE_TIMING) return code;
        start_write_param(fs);
        write_rotate_scale(fs);
        return code;
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GX_WarpTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        const GxMat* src = matrix_at(GROUP_IN, 0);
        const GxMat* dst = matrix_at(GROUP_IN_OUT, 0);
        GxMat* m = matrix_at(GROUP_IN, 1);
        // Outside correctness mode the transform comes from the parameters, so it is repeatable.
        // For a 320 x 240 source the default centre is (160, 120).
        if (ts->testing_mode != GxTS::MODE_CORRECTNESS) {
            double v[4];
            current_rotate_scale(v);
            GxPoint2D32f center;
            center.x = (float)(src->cols * v[0]);
            center.y = (float)(src->rows * v[1]);
            gx2DRotationMatrix(center, v[2], v[3], m);
            return code;
        }
        uint64_t* rng = &ts->random_state;
        GxPoint2D32f center;
        // The centre may lie up to a tenth of the image size outside the source.
        center.x = (float)((gxTsRandomFraction(rng) * 1.2 - 0.1) * src->cols);
        center.y = (float)((gxTsRandomFraction(rng) * 1.2 - 0.1) * src->rows);
        double angle = gxTsRandomFraction(rng) * 360;
        // Mean of the two size ratios: from 100 x 50 to 200 x 150 it is (2 + 3) / 2 = 2.5. This
        // keeps the warped source roughly as large as the output.
        double scale = ((double)dst->cols / src->cols + (double)dst->rows / src->rows) / 2;
        gx2DRotationMatrix(center, angle, scale, m);
        // Takes the type of m, which may be float or double, so that both operands of the product
        // match.
        VpMat noise(2, 3, GX_MAT_TYPE(m->type));
        gxRandArr(&ts->random_state, &noise, GX_RAND_NORMAL, gxScalarAll(1), gxScalarAll(0.01));
        // Limits the factors to 0.9 to 1.1, so no coefficient changes by more than a tenth, yet
        // the matrix is no longer a pure rotation and scale.
        gxMaxS(&noise, 0.9, &noise);
        gxMinS(&noise, 1.1, &noise);
        gxMul(m, &noise, m, 1);
        return code;
    }
    void run_func() override {
        // The zero fill value does not influence the check, as validate_remapped blanks pixels
        // that come from outside the source.
        gxWarpAffine(array_at(GROUP_IN, 0), array_at(GROUP_IN_OUT, 0), matrix_at(GROUP_IN, 1),
                     interpolation, gxScalarAll(0));
    }
    void print_timing_params(int test_case_idx, char* ptr, int params_left) override {
        ptr = print_rotate_scale(ptr);
        // Four values have been printed already by print_rotate_scale.
        GX_WarpTest::print_timing_params(test_case_idx, ptr, params_left - 4);
    }
    void inverse(const GxMat* m, GxMat* inv) override {
        double a[6];
        GxMat m64 = gxMat(2, 3, GX_64FC1, a);
        // The input may be float or double; the rest works on a double copy.
        gxTsConvert(m, &m64);
        double ai[4], b[2] = {a[2], a[5]}, a2[4] = {a[0], a[1], a[3], a[4]};
        GxMat A = gxMat(2, 2, GX_64FC1, a2), Ai = gxMat(2, 2, GX_64FC1, ai);
        GxMat B = gxMat(2, 1, GX_64FC1, b);
        double t[2];
        GxMat T = gxMat(2, 1, GX_64FC1, t);
        gxInvert(&A, &Ai, GX_SVD);
        // For y = A x + b the inverse is x = Ai y - Ai b, hence the factor -1. With a scale of 2
        // and shifts 4 and 6, Ai has 0.5 on its diagonal and the new shifts are -2 and -3.
        gxGEMM(&Ai, &B, -1, nullptr, 0, &T, 0);
        // Writing through a flat index requires inv to be a double matrix with its rows stored
        // back to back.
        double* o = inv->data.db;
        o[0] = ai[0], o[1] = ai[1], o[2] = t[0], o[3] = ai[2], o[4] = ai[3], o[5] = t[1];
    }
};

class GX_WarpPerspectiveTest : public GX_WarpTest {
  public:
    GX_WarpPerspectiveTest() : GX_WarpTest("warp-perspective", "gxWarpPerspective", 3) {
        static const char* const names[] = {"shift_vtx", "size", "channels", "depth", nullptr};
        timing_param_names = names;
    }

  protected:
    int write_default_params(GxTsStorage* fs) override {
        int code = GX_WarpTest::write_default_params(fs);
        if (code < 0 || ts->testing_mode != GxTS::MODE_TIMING) return code;
        start_write_param(fs);
        write_table(fs, "shift_vtx", shift_vtx_rows, 8, 0, false);
        return code;
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GX_WarpTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        const GxMat* src = matrix_at(GROUP_IN, 0);
        const GxMat* dst = matrix_at(GROUP_IN_OUT, 0);
        float sw = (float)src->cols, sh = (float)src->rows;
        float dw = (float)dst->cols, dh = (float)dst->rows;
        // Corners run from top left through top right and bottom right to bottom left. Both lists
        // and the sign table must keep this order, since points are paired by index.
        GxPoint2D32f s[4] = {{0, 0}, {sw - 1, 0}, {sw - 1, sh - 1}, {0, sh - 1}};
        GxPoint2D32f d[4] = {{0, 0}, {dw - 1, 0}, {dw - 1, dh - 1}, {0, dh - 1}};
        if (ts->testing_mode != GxTS::MODE_CORRECTNESS) {
            double e[8];
            // A missing or unusable parameter falls back to the built-in row.
            if (!node_to_reals(find_timing_param("shift_vtx"), e, 8))
                std::copy(shift_vtx_rows, shift_vtx_rows + 8, e);
            // Corners move inwards by fractions of the source size.
            static const int sign[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
            for (int k = 0; k < 4; k++) {
                // For a 320 x 240 source and output, the top right corner moves from (319, 0) by
                // 320 * 0.04 and 240 * 0.02 to about (306.2, 4.8).
                d[k].x += (float)(sign[k][0] * sw * e[2 * k]);
                d[k].y += (float)(sign[k][1] * sh * e[2 * k + 1]);
            }
        } else {
            // Four values per corner: x and y shifts for the source point, then for the output
            // point.
            float r[16];
            GxMat rm = gxMat(1, 16, GX_32FC1, r);
            gxRandArr(&ts->random_state, &rm, GX_RAND_NORMAL, gxScalarAll(0), gxScalarAll(0.1));
            for (int k = 0; k < 4; k++) {
                // With a deviation of 0.1 and the factor 0.5, a typical shift is 5 percent of the
                // image size, inwards or outwards.
                s[k].x += sw * r[4 * k] * 0.5f, s[k].y += sh * r[4 * k + 1] * 0.5f;
                d[k].x += dw * r[4 * k + 2] * 0.5f, d[k].y += dh * r[4 * k + 3] * 0.5f;
            }
        }
        // Builds the forward transform from source to output; inverse() reverses it for the
        // reference.
        gxGetPerspectiveTransform(s, d, matrix_at(GROUP_IN, 1));
        return code;
    }
    void run_func() override {
        gxWarpPerspective(array_at(GROUP_IN, 0), array_at(GROUP_IN_OUT, 0), matrix_at(GROUP_IN, 1),
                          interpolation, gxScalarAll(0));
    }
    void inverse(const GxMat* m, GxMat* inv) override {
        double a[9];
        GxMat m64 = gxMat(3, 3, GX_64FC1, a);
        gxTsConvert(m, &m64);
        // Fills all nine values. The scale of the result does not matter, because the maps divide
        // X and Y by W.
        gxInvert(&m64, inv, GX_SVD);
    }
};

} // namespace

// Registers the base implementation itself as the "warp" entry, with no function names and no
// matrix slot.
VISPROBE_TEST(warpGroup, GX_ImgWarpBaseTestImpl, "warp", "", false)
VISPROBE_TEST(warpResizeTest, GX_ResizeTest)
VISPROBE_TEST(warpAffineTest, GX_WarpAffineTest)
VISPROBE_TEST(warpPerspectiveTest, GX_WarpPerspectiveTest)
