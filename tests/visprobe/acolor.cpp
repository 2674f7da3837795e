// The colour-conversion family: a random image converted into a colour space and back,
// through the plain-function or the class interface, against the test's own row
// converters; channel orders and packings, and the Bayer mosaics.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gx/color.h"
#include "gx/color.hpp"
#include "gycore/array.h"
#include "visprobe.hpp"

namespace {

// Generates random images, converts them into another layout and usually back again, and compares
// both results with references computed here in floating point or integer arithmetic. The base
// class picks depth, channel count, blue position, in-place use and interface at random, and
// run_func and the reference methods later read those same fields, so type selection must come
// first. Colour spaces supply two row converters working on normalised B, G, R floats, while the
// channel-order and mosaic tests replace the reference methods whole. The backward reference
// starts from the expected forward image, not from the tested one. In timing mode one direction is
// run at a time, selected by timed_code.
const GxSize color_timing_sizes[] = {{30, 30}, {320, 240}, {720, 480}, {-1, -1}};
// Has as many entries as color_timing_sizes and differs from it in the first: 30x30 there, 320x240
// here.
const GxSize color_timing_whole_sizes[] = {{320, 240}, {320, 240}, {720, 480}, {-1, -1}};
const int color_timing_depths[] = {GX_8U, GX_16U, GX_32F, -1};
const int color_timing_depths_8u_32f[] = {GX_8U, GX_32F, -1};
const int color_timing_depths_8u[] = {GX_8U, -1};

// Scale factors of a source depth: forward output s, backward input k (single) and d.
struct Scales {
    // k is 1/255 or 1/65535 rounded to single precision and d is the same value in double.
    // Converters choose one of them to fix the precision of their arithmetic, so the two are not
    // interchangeable in the last digits.
    float s, k;
    double d;
};
// Any depth other than 8U and 16U gets unit factors, because float images already hold normalised
// values.
Scales scales_of(int depth) {
    if (depth == GX_8U) return {255, 0.003921568859368563f, 0.00392156862745098};
    if (depth == GX_16U) return {65535, 1.5259021893143654e-05f, 1.5259021896696422e-05};
    return {1, 1, 1};
}

// Rows give X, Y and Z; columns weight R, G and B in that order, so code reading a B, G, R triple
// indexes it backwards. The middle row sums to 1, and white (1, 1, 1) therefore maps to about
// (0.950456, 1, 1.088754), the white point that the Lab and Luv constants rely on.
const double forward_matrix[3][3] = {
    {0.412453, 0.35758, 0.180423}, {0.212671, 0.71516, 0.072169}, {0.019334, 0.119193, 0.950227}};
// Rows give R, G and B; columns weight X, Y and Z. Results are stored at index 2 - i to get back
// to B, G, R order.
const double backward_matrix[3][3] = {{3.240479, -1.53715, -0.498535},
                                      {-0.969256, 1.875991, 0.041556},
                                      {0.055648, -0.204043, 1.057311}};

// The step is counted in bytes, so this works for any depth. The cast makes the product size_t,
// which keeps a large row offset from overflowing int.
uchar* row_ptr(const GxMat* m, int y) {
    return m->data.ptr + (size_t)y * m->step;
}

// Runs a forward and a backward conversion per case and builds references for both. Output slot 0
// holds the forward result and slot 1 the backward one, in the tested and expected groups alike. A
// subclass normally supplies codes and row converters; one that has no backward step must drop
// slot 1 and replace run_func and prepare_to_validation, since both use that slot here.
class GX_ColorCvtBaseTestImpl : public GxArrTest {
  public:
    // The 32F flag comes before the 16U flag here, although the members are declared the other way
    // round. Both are plain bools, so swapped arguments would compile unnoticed.
    GX_ColorCvtBaseTestImpl(const char* test_name, const char* test_funcs,
                            bool has_backward_reference, bool depth32f_allowed,
                            bool depth16u_allowed)
        : GxArrTest(test_name, test_funcs, ""), depth16u_allowed(depth16u_allowed),
          depth32f_allowed(depth32f_allowed), has_backward_reference(has_backward_reference) {
        array_groups[GROUP_IN].push_back(nullptr);
        for (int g : {GROUP_OUT, GROUP_EXPECTED_OUT}) array_groups[g].assign(2, nullptr);
        option_flag = 0;
        timing_sizes = color_timing_sizes;
        timing_whole_sizes = color_timing_whole_sizes;
        timing_depths = color_timing_depths;
    }

  protected:
    // Adds the "op" list in timing mode for tests that have a forward name. Null and empty names
    // are left out, so a one-way conversion lists a single operation. An error from the base class
    // is returned before anything is written.
    int write_default_params(GxTsStorage* fs) override {
        int code = GxArrTest::write_default_params(fs);
        if (code >= 0 && ts->testing_mode == GxTS::MODE_TIMING && forward_op_name) {
            std::vector<const char*> ops;
            for (const char* op : {forward_op_name, backward_op_name})
                if (op && *op) ops.push_back(op);
            start_write_param(fs);
            write_string_list(fs, "op", ops.data(), (int)ops.size());
        }
        return code;
    }
    // Fills in what run_func expects to find in the forward output before it starts. The base
    // class must run first because it provides the matrices; a result of zero or less from it ends
    // the preparation.
    int prepare_test_case(int test_case_idx) override {
        int code = GxArrTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        // An in-place run reads its source from output slot 0, so the input is copied there. The
        // input matrix itself stays untouched, which the reference needs later.
        if (in_place) gxTsCopy(matrix_at(GROUP_IN, 0), matrix_at(GROUP_OUT, 0));
        // Timing the backward direction needs a converted image in slot 0. run_func selects the
        // direction by timed_code, so the code is switched to forward for one run and then
        // restored, leaving the measured runs to do the backward step.
        if (ts->testing_mode == GxTS::MODE_TIMING && timed_code != forward_code) {
            int saved = timed_code;
            timed_code = forward_code;
            run_func();
            timed_code = saved;
        }
        return code;
    }
    // In timing mode it makes a single conversion per call. Otherwise it converts forward and then
    // back, feeding the tested forward result into the second step, so the backward error includes
    // whatever error the forward step made.
    void run_func() override {
        GxArr* fwd = array_at(GROUP_OUT, 0);
        GxArr* bwd = array_at(GROUP_OUT, 1);
        if (ts->testing_mode == GxTS::MODE_TIMING) {
            if (timed_code == forward_code)
                gxCvtColor(array_at(GROUP_IN, 0), fwd, timed_code);
            else
                gxCvtColor(fwd, bwd, timed_code);
            return;
        }
        GxArr* src = in_place ? fwd : array_at(GROUP_IN, 0);
        gx::Mat fwd_hdr = gx::arrayToMat(fwd), bwd_hdr = gx::arrayToMat(bwd);
        // The class interface receives the destination's channel count as its last argument; the
        // plain function is given only the arrays and the code.
        if (use_class_interface)
            gx::cvtColor(gx::arrayToMat(src), fwd_hdr, forward_code, fwd_hdr.channels());
        else
            gxCvtColor(src, fwd, forward_code);
        GxArr* back_src = fwd;
        // The backward step would overwrite its source here, and slot 0 still has to be compared
        // with the forward reference. Its contents are therefore copied to slot 1 and converted
        // there. In-place cases have three channels on both sides, so the types match.
        if (in_place) {
            gxCopy(fwd, bwd, nullptr);
            back_src = bwd;
        }
        if (use_class_interface)
            gx::cvtColor(gx::arrayToMat(back_src), bwd_hdr, backward_code, bwd_hdr.channels());
        else
            gxCvtColor(back_src, bwd, backward_code);
    }
    // The order matters: the backward reference reads the expected forward image that the first
    // call has just written. Both start from the input matrix, which in-place runs do not modify.
    void prepare_to_validation(int) override {
        reference_forward(matrix_at(GROUP_IN, 0), matrix_at(GROUP_EXPECTED_OUT, 0));
        reference_backward(matrix_at(GROUP_IN, 0), matrix_at(GROUP_EXPECTED_OUT, 0),
                           matrix_at(GROUP_EXPECTED_OUT, 1));
    }
    // Draws the random choices in a fixed order after the base class has drawn its own, so
    // inserting or removing a draw changes the cases produced from a given seed. Subclasses call
    // this first and then adjust types, codes and in_place to suit their conversion.
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        int depth = GX_8U;
        // With both extra depths allowed, the three depths are equally likely choices of a
        // remainder by 3. With one allowed, the low bit chooses between it and 8U; with none, no
        // word is drawn and the depth stays 8U.
        if (depth16u_allowed && depth32f_allowed) {
            unsigned w = gxTsRandomWord(rng) % 3;
            depth = w == 0 ? GX_8U : w == 1 ? GX_16U : GX_32F;
        } else if (depth16u_allowed || depth32f_allowed) {
            depth = gxTsRandomWord(rng) & 1 ? (depth16u_allowed ? GX_16U : GX_32F) : GX_8U;
        }
        int cn = 3 + (gxTsRandomWord(rng) & 1);
        // Either 0 for blue first or 2 for red first. XOR with 2 gives the position of red, and
        // green stays at 1.
        blue_index = 2 * (gxTsRandomWord(rng) & 1);
        types[GROUP_IN][0] = GX_MAKETYPE(depth, cn);
        types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = GX_MAKETYPE(depth, 3);
        // The backward result has the type of the source, including a fourth channel. The size
        // check covers tests that have removed the second slot.
        if (types[GROUP_OUT].size() > 1)
            types[GROUP_OUT][1] = types[GROUP_EXPECTED_OUT][1] = types[GROUP_IN][0];
        // The forward image has three channels, so only a three-channel source can share its
        // storage. For four channels no random word is drawn at all.
        in_place = cn == 3 ? (gxTsRandomWord(rng) & 1) != 0 : false;
        use_class_interface = (gxTsRandomWord(rng) & 256) == 0;
    }
    // Timed images have three channels on both sides, whatever the base class chose; only the
    // depth is kept from it.
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types, whole_sizes,
                                                         use_roi);
        std::string op = timing_op("none");
        // An operation that does not match the backward name falls through to the forward code,
        // including the "none" used when no parameter is found.
        timed_code = backward_op_name && op == backward_op_name ? backward_code : forward_code;
        int type = GX_MAKETYPE(GX_MAT_DEPTH(types[GROUP_IN][0]), 3);
        types[GROUP_IN][0] = types[GROUP_OUT][0] = type;
        if (types[GROUP_OUT].size() > 1) types[GROUP_OUT][1] = type;
    }
    // The upper bounds for 8U and 16U are one past the largest value, while floats run from 0 to
    // 1. The row converters count on normalised input: the HLS saturation, for instance, divides
    // by 2 - vmax - vmin.
    void get_minmax_bounds(int group, int index, int type, GxScalar* low, GxScalar* high) override {
        GxArrTest::get_minmax_bounds(group, index, type, low, high);
        if (group != GROUP_IN) return;
        int depth = GX_MAT_DEPTH(type);
        *low = gxScalarAll(0);
        *high = gxScalarAll(depth == GX_8U ? 256 : depth == GX_16U ? 65536 : 1);
    }
    // Prints the operation itself and moves ptr past it, so the base class continues after the
    // comma with one parameter fewer to print.
    void print_timing_params(int test_case_idx, char* ptr, int params_left) override {
        ptr += sprintf(ptr, "%s,", timing_op(forward_op_name ? forward_op_name : "").c_str());
        GxArrTest::print_timing_params(test_case_idx, ptr, params_left - 1);
    }

    // Forward reference, row by row through row_to_space.
    virtual void reference_forward(const GxMat* src, GxMat* dst) {
        int depth = GX_MAT_DEPTH(src->type), scn = GX_MAT_CN(src->type);
        int dcn = GX_MAT_CN(dst->type), n = src->cols;
        // The 16U factor is also selected for 32F, but it is not applied there because float
        // samples are taken as they are.
        float scale = depth == GX_8U ? 0.003921568859368563f : 1.5259021893143654e-05f;
        std::vector<float> bgr(3 * (size_t)n), out(3 * (size_t)n);
        for (int y = 0; y < src->rows; y++) {
            const uchar* s = row_ptr(src, y);
            for (int x = 0; x < n; x++)
                for (int c = 0; c < 3; c++) {
                    // Gathers the samples in B, G, R order whatever the source order is. With
                    // blue_index 2 an RGBA pixel is read at positions 2, 1, 0 and its fourth
                    // channel is skipped.
                    int ch = c == 0 ? blue_index : c == 1 ? 1 : blue_index ^ 2;
                    float v =
                        (float)gxTsReadElem(s + GX_ELEM_SIZE1(src->type) * (x * scn + ch), depth);
                    bgr[3 * x + c] = depth == GX_32F ? v : v * scale;
                }
            row_to_space(bgr.data(), out.data(), n);
            uchar* d = row_ptr(dst, y);
            // Works for one-channel as well as three-channel results, since dcn sets how many
            // values are taken from the start of the row. The converter has already scaled them to
            // the depth's range.
            for (int i = 0; i < n * dcn; i++)
                gxTsWriteElem(d + GX_ELEM_SIZE1(dst->type) * i, depth, out[i]);
        }
    }
    // Backward reference from the expected forward result.
    virtual void reference_backward(const GxMat* src, const GxMat* fwd, GxMat* dst) {
        int depth = GX_MAT_DEPTH(src->type), dcn = GX_MAT_CN(dst->type), n = src->cols;
        int fcn = GX_MAT_CN(fwd->type);
        size_t esz = GX_ELEM_SIZE1(dst->type);
        double scale = depth == GX_8U ? 255 : depth == GX_16U ? 65535 : 1;
        std::vector<float> in(4 * (size_t)n), bgr(3 * (size_t)n);
        for (int y = 0; y < src->rows; y++) {
            uchar* d = row_ptr(dst, y);
            // Without a backward converter the expected round trip is the source itself, with the
            // fourth channel, if there is one, set to 0.
            if (!has_backward_reference) {
                for (int x = 0; x < n; x++)
                    for (int c = 0; c < dcn; c++)
                        gxTsWriteElem(
                            d + esz * (x * dcn + c), depth,
                            c == 3 ? 0
                                   : gxTsReadElem(row_ptr(src, y) + esz * (x * dcn + c), depth));
                continue;
            }
            // Values are passed on in the depth's own range; row_from_space removes the scale, and
            // the factor 255 or 65535 is applied again when the pixel is written.
            for (int i = 0; i < n * fcn; i++)
                in[i] = (float)gxTsReadElem(row_ptr(fwd, y) + esz * i, depth);
            row_from_space(in.data(), bgr.data(), n);
            for (int x = 0; x < n; x++) {
                uchar* p = d + esz * x * dcn;
                // Puts blue, green and red back at their places in the source order. This must use
                // the same blue_index as the forward reference, or red and blue would come back
                // exchanged.
                const int ch[3] = {blue_index, 1, blue_index ^ 2};
                for (int c = 0; c < 3; c++)
                    gxTsWriteElem(p + esz * ch[c], depth,
                                  depth == GX_32F ? bgr[3 * x + c] : bgr[3 * x + c] * scale);
                if (dcn == 4) gxTsWriteElem(p + esz * 3, depth, 0);
            }
        }
    }
    // Converts n pixels of B, G, R floats, nominally 0 to 1, into values already scaled for the
    // source depth. The empty bodies serve tests that override the reference methods and so never
    // reach the row converters.
    virtual void row_to_space(const float*, float*, int) {}
    virtual void row_from_space(const float*, float*, int) {}

    int src_depth() { return GX_MAT_DEPTH(matrix_at(GROUP_IN, 0)->type); }
    Scales scales() { return scales_of(src_depth()); }
    std::string timing_op(const char* fallback) {
        const GxTsNode* n = find_timing_param("op");
        return n && n->kind == GxTsNode::STRING ? n->str : fallback;
    }
    // Sets the codes of a space from the BGR pair (the RGB pair follows each code).
    void set_space_codes(int fwd, int bwd) {
        // Must be called after blue_index has been drawn for the case. It adds 0 for blue first
        // and 1 for red first.
        forward_code = fwd + (blue_index == 2);
        backward_code = bwd + (blue_index == 2);
    }

    const char* forward_op_name = nullptr;
    const char* backward_op_name = nullptr;
    bool depth16u_allowed, depth32f_allowed;
    int blue_index = 0;
    bool in_place = false;
    bool has_backward_reference;
    int forward_code = -1, backward_code = -1, timed_code = -1;
    bool use_class_interface = false;
};

// Adds operation names, conversion codes and timing parameters to the base behaviour. Its
// constructor replaces the timing tables that the base constructor has just set, and keeps a depth
// table only if the caller passes one.
class GX_ColorCvtBaseTest : public GX_ColorCvtBaseTestImpl {
  public:
    GX_ColorCvtBaseTest(const char* test_name, bool has_backward_reference, bool depth32f_allowed,
                        bool depth16u_allowed, const char* fwd_name, const char* bwd_name,
                        int fwd_code, int bwd_code, const int* depths = nullptr)
        : GX_ColorCvtBaseTestImpl(test_name, "gxCvtColor", has_backward_reference, depth32f_allowed,
                                  depth16u_allowed) {
        timing_sizes = timing_whole_sizes = nullptr;
        timing_depths = depths;
        timing_channels = nullptr;
        timing_param_names = names;
        forward_op_name = fwd_name;
        backward_op_name = bwd_name;
        forward_code = fwd_code;
        backward_code = bwd_code;
    }

  protected:
    static constexpr const char* names[] = {"op", "size", "depth", nullptr};
};

// Error levels by depth (8U, 16U, 32F), forward and backward.
struct Levels {
    double fwd[3], bwd[3];
};

// A colour space: its codes, levels and row converters.
class GX_ColorSpaceTest : public GX_ColorCvtBaseTest {
  public:
    GX_ColorSpaceTest(const char* test_name, bool depth16u_allowed, const char* fwd_name,
                      const char* bwd_name, int fwd_code, int bwd_code, Levels levels)
        : GX_ColorCvtBaseTest(test_name, true, true, depth16u_allowed, fwd_name, bwd_name, fwd_code,
                              bwd_code, depth16u_allowed ? nullptr : color_timing_depths_8u_32f),
          bgr_forward_code(fwd_code), bgr_backward_code(bwd_code), levels(levels) {}

  protected:
    // The base call draws blue_index, so the codes can be set only afterwards. They are recomputed
    // for each case from the stored blue-first pair, because forward_code and backward_code hold
    // the previous case's choice.
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_ColorCvtBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        set_space_codes(bgr_forward_code, bgr_backward_code);
    }
    // The depth is read from the tested output matrix: 8U takes entry 0, 16U entry 1 and anything
    // else entry 2. Index 0 is the forward result; any other index uses the backward levels.
    double get_success_error_level(int, int, int index) override {
        int depth = GX_MAT_DEPTH(matrix_at(GROUP_OUT, index)->type);
        int d = depth == GX_8U ? 0 : depth == GX_16U ? 1 : 2;
        return index == 0 ? levels.fwd[d] : levels.bwd[d];
    }

    int bgr_forward_code, bgr_backward_code;
    Levels levels;
};

// Differs from the other spaces in having one channel on the converted side, which changes the
// output type, rules out in-place runs and makes the codes depend on the channel count.
class GX_ColorGrayTest : public GX_ColorSpaceTest {
  public:
    GX_ColorGrayTest()
        : GX_ColorSpaceTest("color-gray", true, "BGR2GRAY", "GRAY2BGR", GX_BGR2GRAY, GX_GRAY2BGR,
                            {{2, 16, 1e-5}, {2, 16, 1e-5}}) {}

  protected:
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        // Calls the grandparent version on purpose: the codes here depend on three or four
        // channels as well as on blue_index, so the simple rule in set_space_codes does not fit.
        GX_ColorCvtBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        int depth = GX_MAT_DEPTH(types[GROUP_IN][0]);
        types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = GX_MAKETYPE(depth, 1);
        in_place = false;
        bool four = GX_MAT_CN(types[GROUP_IN][0]) == 4;
        // The grey value goes equally into blue, green and red, so the channel order does not
        // matter on the way back, only whether a fourth channel is needed.
        backward_code = four ? GX_GRAY2BGRA : GX_GRAY2BGR;
        forward_code = four ? (blue_index == 2 ? GX_RGBA2GRAY : GX_BGRA2GRAY)
                            : (blue_index == 2 ? GX_RGB2GRAY : GX_BGR2GRAY);
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GX_ColorCvtBaseTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types,
                                                                   whole_sizes, use_roi);
        // The inherited method makes the forward output three-channel, so its type is corrected
        // here. That buffer is also the source of the timed backward conversion.
        types[GROUP_OUT][0] = GX_MAKETYPE(GX_MAT_DEPTH(types[GROUP_IN][0]), 1);
    }
    void row_to_space(const float* bgr, float* out, int n) override {
        double s = scales().s;
        // The weights add up to 1, so 8-bit white gives 255 and an evenly grey pixel keeps its
        // level.
        for (int x = 0; x < n; x++, bgr += 3)
            out[x] = (float)(s * 0.114 * bgr[0] + s * 0.587 * bgr[1] + s * 0.299 * bgr[2]);
    }
    void row_from_space(const float* in, float* bgr, int n) override {
        float k = scales().k;
        for (int x = 0; x < n; x++) bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = k * in[x];
    }
};

class GX_ColorYCrCbTest : public GX_ColorSpaceTest {
  public:
    GX_ColorYCrCbTest()
        : GX_ColorSpaceTest("color-ycc", true, "BGR2YCrCb", "YCrCb2BGR", GX_BGR2YCrCb, GX_YCrCb2BGR,
                            {{2, 32, 0.001}, {2, 32, 0.001}}) {}

  protected:
    // The middle of the depth's range, added to both chroma channels so that negative differences
    // can be stored in unsigned depths. Both directions must use the same value.
    double offset() {
        int depth = src_depth();
        return depth == GX_8U ? 128 : depth == GX_16U ? 32768 : 0.5;
    }
    void row_to_space(const float* bgr, float* out, int n) override {
        double s = scales().s, o = offset();
        for (int x = 0; x < n; x++, bgr += 3, out += 3) {
            double b = bgr[0], g = bgr[1], r = bgr[2];
            // The weights of Cr cancel out and those of Cb do so to within 0.00001, so grey lands
            // on the offset. For pure 8-bit red, Y is 255 * 0.299 = 76.2, Cr is 128 + 127.5 =
            // 255.5 and Cb is 128 - 43 = 85.
            out[0] = (float)(s * 0.299 * r + s * 0.587 * g + s * 0.114 * b);
            out[1] = (float)(o + s * 0.49981 * r - s * 0.41853 * g - s * 0.08128 * b);
            out[2] = (float)(o - s * 0.16864 * r - s * 0.33107 * g + s * 0.4997 * b);
        }
    }
    void row_from_space(const float* in, float* bgr, int n) override {
        double d = scales().d, o = offset();
        for (int x = 0; x < n; x++, in += 3, bgr += 3) {
            double y = in[0], cr = in[1] - o, cb = in[2] - o;
            // Removes the offset first and the depth scale with d. For the pure red example, (76.2
            // + 1.40252 * 127.5) / 255 brings red back to about 1.
            bgr[0] = (float)(d * y + d * 1.77305 * cb);
            bgr[1] = (float)(d * y - d * 0.7144 * cr - d * 0.34434 * cb);
            bgr[2] = (float)(d * y + d * 1.40252 * cr);
        }
    }
};

// HSV and HLS share the hue.
class GX_ColorHueTest : public GX_ColorSpaceTest {
  public:
    using GX_ColorSpaceTest::GX_ColorSpaceTest;

  protected:
    // Hue is computed in sixths of a turn. A factor of 30 maps it to 0 to 180 so that it fits in a
    // byte, and 60 gives degrees for float images. hue_unscale holds the matching reciprocals in
    // single precision.
    float hue_scale() { return src_depth() == GX_8U ? 30.f : 60.f; }
    float hue_unscale() {
        return src_depth() == GX_8U ? 0.03333333507180214f : 0.01666666753590107f;
    }
    // Hue in [0, 6) of a pixel with spread diff > 0; red is tested before green.
    static float hue(float b, float g, float r, float vmax, float diff) {
        float t = 1 / diff, h;
        if (vmax == r)
            h = (g - b) * t;
        else if (vmax == g)
            h = (b - r) * t + 2;
        else
            h = (r - g) * t + 4;
        if (h < 0) h += 6;
        return h;
    }
    // Corrects by at most one turn, which suits stored hues less than a full turn out of range. An
    // 8-bit hue of 180 becomes about 6 and wraps to about 0, meaning red again.
    float backward_hue(float h) {
        h *= hue_unscale();
        if (h < 0)
            h += 6;
        else if (h >= 6)
            h -= 6;
        return h;
    }
};

class GX_ColorHSVTest : public GX_ColorHueTest {
  public:
    GX_ColorHSVTest()
        : GX_ColorHueTest("color-hsv", false, "BGR2HSV", "HSV2BGR", GX_BGR2HSV, GX_HSV2BGR,
                          {{4, 32, 0.001}, {16, 32, 0.001}}) {}

  protected:
    void row_to_space(const float* bgr, float* out, int n) override {
        float s = scales().s, c = hue_scale();
        for (int x = 0; x < n; x++, bgr += 3, out += 3) {
            float b = bgr[0], g = bgr[1], r = bgr[2];
            float v = std::max(std::max(b, g), r), diff = v - std::min(std::min(b, g), r);
            float h = 0, sat = 0;
            // Grey and black pixels have no hue, so both hue and saturation stay 0 and the
            // division in hue is not reached.
            if (diff != 0) {
                // The small constant is the single-precision epsilon. It puts the saturation very
                // slightly below diff / v, so the reference for float images depends on it in the
                // last digits.
                sat = diff / (v + 1.1920928955078125e-07f);
                h = hue(b, g, r, v, diff);
            }
            out[0] = h * c, out[1] = sat * s, out[2] = v * s;
        }
    }
    void row_from_space(const float* in, float* bgr, int n) override {
        float k = scales().k;
        for (int x = 0; x < n; x++, in += 3, bgr += 3) {
            float h = backward_hue(in[0]), sat = k * in[1], v = k * in[2];
            // Without saturation the hue has no effect and all three channels equal the value.
            if (sat == 0) {
                bgr[0] = bgr[1] = bgr[2] = v;
                continue;
            }
            // The whole part selects one sixth of the colour circle and f is the position within
            // it. p is the lowest channel, q falls and t rises across the sector. Pure 8-bit green
            // has hue 60, so i = 2 and f = 0; with full saturation t and p are 0 and the result is
            // b = 0, g = 1, r = 0.
            int i = (int)std::floor(h);
            float f = h - i, p = v * (1 - sat), q = v * (1 - f * sat), t = v * (1 - (1 - f) * sat);
            float b, g, r;
            switch (i) {
            case 0:
                b = p, g = t, r = v;
                break;
            case 1:
                b = p, g = v, r = q;
                break;
            case 2:
                b = t, g = v, r = p;
                break;
            case 3:
                b = v, g = q, r = p;
                break;
            case 4:
                b = v, g = p, r = t;
                break;
            // Takes sector 5, and as the default branch it also ensures that b, g and r are
            // assigned for every i.
            default:
                b = q, g = p, r = v;
                break;
            }
            bgr[0] = b, bgr[1] = g, bgr[2] = r;
        }
    }
};

class GX_ColorHLSTest : public GX_ColorHueTest {
  public:
    GX_ColorHLSTest()
        : GX_ColorHueTest("color-hls", false, "BGR2HLS", "HLS2BGR", GX_BGR2HLS, GX_HLS2BGR,
                          {{4, 32, 0.0001}, {16, 32, 0.0001}}) {}

  protected:
    void row_to_space(const float* bgr, float* out, int n) override {
        float s = scales().s, c = hue_scale();
        for (int x = 0; x < n; x++, bgr += 3, out += 3) {
            float b = bgr[0], g = bgr[1], r = bgr[2];
            float vmax = std::max(std::max(b, g), r), vmin = std::min(std::min(b, g), r);
            // For a grey pixel the maximum is also the average of both extremes, so starting l
            // from vmax already gives the right lightness.
            float diff = vmax - vmin, h = 0, sat = 0, l = vmax;
            if (diff != 0) {
                l = (vmin + vmax) * 0.5f;
                // Neither divisor can be zero for inputs between 0 and 1 once diff is nonzero: the
                // sum of the extremes is then above 0 and below 2. For b = g = 0.5 and r = 1, l is
                // 0.75 and sat is 0.5 / 0.5 = 1.
                sat = l <= 0.5f ? diff / (vmin + vmax) : diff / (2 - vmax - vmin);
                h = hue(b, g, r, vmax, diff);
            }
            // Lightness is the second channel and saturation the third, unlike HSV, where
            // saturation comes second.
            out[0] = h * c, out[1] = l * s, out[2] = sat * s;
        }
    }
    void row_from_space(const float* in, float* bgr, int n) override {
        float k = scales().k;
        for (int x = 0; x < n; x++, in += 3, bgr += 3) {
            float h = backward_hue(in[0]), l = k * in[1], sat = k * in[2];
            if (sat == 0) {
                bgr[0] = bgr[1] = bgr[2] = l;
                continue;
            }
            // p2 is the highest channel and p1 the lowest, placed evenly around l. With l = 0.75
            // and sat = 1 they become 1 and 0.5.
            float p2 = l <= 0.5f ? l * (1 + sat) : l + sat - l * sat, p1 = 2 * l - p2;
            // Gives a channel's level from its position on the hue circle: rising from 0 to 1,
            // high up to 3, falling up to 4 and low from there to 6.
            auto ramp = [p1, p2](float t) {
                if (t < 1) return p1 + t * (p2 - p1);
                if (t < 3) return p2;
                if (t < 4) return p1 + (4 - t) * (p2 - p1);
                return p1;
            };
            // Red and blue use the same ramp shifted by a third of a turn either way, then wrapped
            // into 0 to 6. For h = 0 red is at 2 (high), green at 0 and blue at 4 (both low),
            // which gives back r = 1 and g = b = 0.5 in the example above.
            float hr = h + 2, hb = h - 2;
            if (hr >= 6) hr -= 6;
            if (hb < 0) hb += 6;
            bgr[0] = ramp(hb), bgr[1] = ramp(h), bgr[2] = ramp(hr);
        }
    }
};

class GX_ColorXYZTest : public GX_ColorSpaceTest {
  public:
    GX_ColorXYZTest()
        : GX_ColorSpaceTest("color-xyz", true, "BGR2XYZ", "XYZ2BGR", GX_BGR2XYZ, GX_XYZ2BGR,
                            {{2, 64, 0.1}, {8, 128, 0.1}}) {}

  protected:
    // Scales inside the products in double precision and rounds once to float. For 8-bit white Z
    // comes to 255 * 1.088754 = 277.6, beyond the byte range, so such a pixel cannot survive the
    // round trip exactly.
    void row_to_space(const float* bgr, float* out, int n) override {
        double s = scales().s;
        for (int x = 0; x < n; x++, bgr += 3, out += 3)
            for (int i = 0; i < 3; i++)
                out[i] =
                    (float)(s * forward_matrix[i][0] * bgr[2] + s * forward_matrix[i][1] * bgr[1] +
                            s * forward_matrix[i][2] * bgr[0]);
    }
    void row_from_space(const float* in, float* bgr, int n) override {
        double d = scales().d;
        for (int x = 0; x < n; x++, in += 3, bgr += 3)
            for (int i = 0; i < 3; i++)
                bgr[2 - i] =
                    (float)(d * backward_matrix[i][0] * in[0] + d * backward_matrix[i][1] * in[1] +
                            d * backward_matrix[i][2] * in[2]);
    }
};

// Lab and Luv: single-precision matrices and the lightness scales.
class GX_ColorLightTest : public GX_ColorSpaceTest {
  public:
    using GX_ColorSpaceTest::GX_ColorSpaceTest;

  protected:
    // Only 8-bit images shift and rescale the channels; float values keep the natural ranges of
    // the space. The 2.55 factor maps lightness 0 to 100 onto 0 to 255, and light_unscale is its
    // reciprocal.
    bool byte() { return src_depth() == GX_8U; }
    float light_scale() { return byte() ? 2.55f : 1.f; }
    float light_unscale() { return byte() ? 0.3921568691730499f : 1.f; }
    // Casts the matrix entries to float before multiplying, so the whole sum is in single
    // precision, unlike the XYZ test, which multiplies in double.
    static void to_xyz(const float* bgr, float* xyz) {
        for (int i = 0; i < 3; i++)
            xyz[i] = (float)forward_matrix[i][0] * bgr[2] + (float)forward_matrix[i][1] * bgr[1] +
                     (float)forward_matrix[i][2] * bgr[0];
    }
    static void from_xyz(const float* xyz, float* bgr) {
        for (int i = 0; i < 3; i++)
            bgr[2 - i] = (float)backward_matrix[i][0] * xyz[0] +
                         (float)backward_matrix[i][1] * xyz[1] +
                         (float)backward_matrix[i][2] * xyz[2];
    }
    // The straight line takes over for small y, where the cube root is too steep. The branches
    // meet closely: at 0.008856 both give about 8, the limit that the Luv backward step tests.
    static float lightness(float y) {
        return y > 0.008856f ? 116 * (float)std::pow(y, 0.333333333333) - 16 : 903.3f * y;
    }
};

class GX_ColorLabTest : public GX_ColorLightTest {
  public:
    GX_ColorLabTest()
        : GX_ColorLightTest("color-lab", false, "BGR2Lab", "Lab2BGR", GX_BGR2Lab, GX_Lab2BGR,
                            {{16, 32, 0.0001}, {16, 32, 0.0001}}) {}

  protected:
    // The cube root with a linear piece near zero. Multiplied by 116 the linear piece is about
    // 903.3 * t + 16, which agrees with the separate lightness formula used for dark pixels.
    static float g(float t) {
        return t > 0.008856f ? (float)std::pow(t, 0.333333333333) : 7.787f * t + 0.13793103f;
    }
    void row_to_space(const float* bgr, float* out, int n) override {
        float m = light_scale(), o = byte() ? 128.f : 0.f;
        for (int x = 0; x < n; x++, bgr += 3, out += 3) {
            float xyz[3];
            to_xyz(bgr, xyz);
            // Divides X and Z by their values for white, 0.950456 and 1.088754; Y needs no factor
            // because white has Y = 1. White thus gives three ones, L = 116 - 16 = 100 and zero
            // colour differences, stored as 255, 128, 128 in 8 bits.
            xyz[0] *= (float)1.0521265324997369;
            xyz[2] *= (float)0.9184810772997781;
            float l = xyz[1] > 0.008856f ? 116 * g(xyz[1]) - 16 : 903.3f * xyz[1];
            out[0] = l * m;
            out[1] = 500 * (g(xyz[0]) - g(xyz[1])) + o;
            out[2] = 200 * (g(xyz[1]) - g(xyz[2])) + o;
        }
    }
    void row_from_space(const float* in, float* bgr, int n) override {
        float m = light_unscale(), o = byte() ? 128.f : 0.f;
        for (int x = 0; x < n; x++, in += 3, bgr += 3) {
            // Undoes the forward formulas: 0.00862069 is 1/116, 0.002 is 1/500 and 0.005 is 1/200.
            // Cubing reverses the roots, and the two leading factors restore the white point that
            // the forward step divided out.
            float fy = (in[0] * m + 16) * 0.00862069f;
            float fx = (in[1] - o) * 0.002f + fy, fz = fy - (in[2] - o) * 0.005f;
            float xyz[3] = {0.950456f * fx * fx * fx, fy * fy * fy, 1.088754f * fz * fz * fz};
            from_xyz(xyz, bgr);
        }
    }
};

class GX_ColorLuvTest : public GX_ColorLightTest {
  public:
    GX_ColorLuvTest()
        : GX_ColorLightTest("color-luv", false, "BGR2Luv", "Luv2BGR", GX_BGR2Luv, GX_Luv2BGR,
                            {{48, 32, 0.005}, {48, 32, 0.005}}) {}

  protected:
    void row_to_space(const float* bgr, float* out, int n) override {
        float m = light_scale();
        for (int x = 0; x < n; x++, bgr += 3, out += 3) {
            float xyz[3], l = 0, u = 0, v = 0;
            to_xyz(bgr, xyz);
            float den = xyz[0] + 15 * xyz[1] + 3 * xyz[2];
            // Black makes the denominator 0, so l, u and v keep their initial zeros. In 8 bits the
            // offsets are still added below, which puts u and v at about 96.5 and 139.5.
            if (den != 0) {
                l = lightness(xyz[1]);
                float r = 1 / den;
                // The subtracted constants are the two chromaticity ratios of white, for example 4
                // * 0.950456 / 19.2167 = 0.19784. White and neutral greys therefore come out with
                // u and v near 0.
                u = 13 * l * (4 * xyz[0] * r - 0.19783941f);
                v = 13 * l * (9 * xyz[1] * r - 0.46834219f);
            }
            out[0] = l * m;
            // Maps u from -134 to 220 and v from -140 to 116 onto 0 to 255. For example, 220 *
            // 0.720339 + 96.52542 = 255. The backward step subtracts the same offsets and
            // multiplies by 354/255 and 256/255.
            out[1] = byte() ? u * 0.720339f + 96.52542f : u;
            out[2] = byte() ? v * 0.99609375f + 139.453125f : v;
        }
    }
    void row_from_space(const float* in, float* bgr, int n) override {
        float m = light_unscale();
        for (int x = 0; x < n; x++, in += 3, bgr += 3) {
            float l = in[0] * m;
            float u = byte() ? (in[1] - 96.52542f) * 1.3882352f : in[1];
            float v = byte() ? (in[2] - 139.453125f) * 1.0039216f : in[2];
            float xyz[3];
            // Lightness 8 is where the two forward branches meet, so the inverse switches there
            // too: the cube above it and division by 903.3 below. At 8, t is 24/116 and its cube
            // is 0.008856.
            if (l >= 8) {
                float t = (l + 16) * 0.00862069f;
                xyz[1] = t * t * t;
            } else {
                xyz[1] = 0.001107052f * l;
                // Avoids dividing by zero when u and v are divided by 13 * l. The replacement
                // comes after Y has been computed, so Y stays 0 and the pixel remains black.
                if (l == 0) l = 0.001f;
            }
            float up = u / (13 * l) + 0.19783941f, vp = v / (13 * l) + 0.46834219f;
            // The divisor simplifies to -4 * vp, so X is 9 * Y * up / (4 * vp). Z then follows
            // from X + 15 * Y + 3 * Z = 9 * Y / vp, the relation the forward step started from.
            xyz[0] = -9 * xyz[1] * up / ((up - 4) * vp - up * vp);
            xyz[2] = (9 * xyz[1] - 15 * vp * xyz[1] - vp * xyz[0]) / (3 * vp);
            from_xyz(xyz, bgr);
        }
    }
};

// Checks plain channel reordering and the 16-bit packed formats with zero tolerance. packed_bits,
// set together with the codes, tells both reference methods which layout applies: 24 for three
// separate channels, 16 for 5-6-5 bits and 15 for 5-5-5.
class GX_ColorRGBTest : public GX_ColorCvtBaseTest {
  public:
    GX_ColorRGBTest()
        : GX_ColorCvtBaseTest("color-rgb", true, true, true, nullptr, nullptr, -1, -1) {
        mode_mask = 1;
    }

  protected:
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_ColorCvtBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        int cn = GX_MAT_CN(types[GROUP_IN][0]);
        packed_bits = 24;
        if (gxTsRandomWord(rng) % 3 != 0) {
            if (cn == 3) {
                // Swapping red and blue undoes itself, so one code serves both directions.
                // blue_index is forced to 2 whatever was drawn; with 0 the reference would copy
                // the pixels without swapping them.
                forward_code = backward_code = GX_BGR2RGB;
                blue_index = 2;
            } else {
                forward_code = blue_index == 2 ? GX_RGBA2BGR : GX_BGRA2BGR;
                backward_code = blue_index == 2 ? GX_BGR2RGBA : GX_BGR2BGRA;
            }
        } else {
            // Packed formats are built from bytes, so the depth drawn by the base class is
            // replaced by 8U for the source and both backward images. The packed image is
            // described as two byte channels.
            types[GROUP_IN][0] = types[GROUP_OUT][1] = types[GROUP_EXPECTED_OUT][1] =
                GX_MAKETYPE(GX_8U, cn);
            types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = GX_8UC2;
            bool rgb = blue_index == 2;
            if (gxTsRandomWord(rng) & 1) {
                forward_code = rgb ? GX_RGB2BGR565 : GX_BGR2BGR565;
                backward_code = rgb ? GX_BGR5652RGB : GX_BGR5652BGR;
                packed_bits = 16;
            } else {
                forward_code = rgb ? GX_RGB2BGR555 : GX_BGR2BGR555;
                backward_code = rgb ? GX_BGR5552RGB : GX_BGR5552BGR;
                packed_bits = 15;
            }
        }
        // Packing turns three channels into two, so the shared buffer chosen by the base class
        // would no longer fit. Plain three-channel swaps keep their in-place choice.
        if (GX_MAT_CN(types[GROUP_IN][0]) != GX_MAT_CN(types[GROUP_OUT][0])) in_place = false;
    }
    double get_success_error_level(int, int, int) override { return 0; }

    void reference_forward(const GxMat* src, GxMat* dst) override {
        int depth = GX_MAT_DEPTH(src->type), scn = GX_MAT_CN(src->type);
        size_t esz = GX_ELEM_SIZE1(src->type);
        const int ch[3] = {blue_index, 1, blue_index ^ 2};
        for (int y = 0; y < src->rows; y++) {
            const uchar* s = row_ptr(src, y);
            uchar* d = row_ptr(dst, y);
            for (int x = 0; x < src->cols; x++) {
                const uchar* p = s + esz * x * scn;
                if (packed_bits == 24) {
                    for (int c = 0; c < 3; c++)
                        gxTsWriteElem(d + esz * (3 * x + c), depth,
                                      gxTsReadElem(p + esz * ch[c], depth));
                    continue;
                }
                // Plain byte access is enough because this branch is reached only with 8U sources.
                // Low bits are dropped, not rounded: b = 200, g = 100, r = 50 in 5-6-5 give 25 |
                // 25 << 5 | 6 << 11 = 13113.
                unsigned b = p[ch[0]], g = p[1], r = p[ch[2]];
                unsigned v = packed_bits == 16 ? (b >> 3) | ((g >> 2) << 5) | ((r >> 3) << 11)
                                               : (b >> 3) | ((g >> 3) << 5) | ((r >> 3) << 10);
                ushort packed = (ushort)v;
                // Stores the 16-bit value in the machine's own byte order without needing the row
                // pointer to be aligned for it. The backward reference reads it the same way.
                std::memcpy(d + 2 * x, &packed, 2);
            }
        }
    }
    void reference_backward(const GxMat*, const GxMat* fwd, GxMat* dst) override {
        int depth = GX_MAT_DEPTH(dst->type), dcn = GX_MAT_CN(dst->type);
        size_t esz = GX_ELEM_SIZE1(dst->type);
        const int ch[3] = {blue_index, 1, blue_index ^ 2};
        for (int y = 0; y < dst->rows; y++) {
            const uchar* s = row_ptr(fwd, y);
            uchar* d = row_ptr(dst, y);
            for (int x = 0; x < dst->cols; x++) {
                uchar* q = d + esz * x * dcn;
                double v[3];
                if (packed_bits == 24) {
                    for (int c = 0; c < 3; c++) v[c] = gxTsReadElem(s + esz * (3 * x + c), depth);
                } else {
                    ushort p;
                    std::memcpy(&p, s + 2 * x, 2);
                    // The mask removes the bits of the higher fields left after shifting. From
                    // 13113 this recovers 200 and 100, while red comes back as 48 instead of 50:
                    // the low bits stay zero and are not filled in.
                    v[0] = (p << 3) & 255;
                    v[1] = (packed_bits == 16 ? (p >> 5) << 2 : (p >> 5) << 3) & 255;
                    v[2] = (packed_bits == 16 ? (p >> 11) << 3 : (p >> 10) << 3) & 255;
                }
                for (int c = 0; c < 3; c++) gxTsWriteElem(q + esz * ch[c], depth, v[c]);
                // A fourth channel lost in the forward step is expected to be 0 afterwards, not
                // the source's value.
                if (dcn == 4) gxTsWriteElem(q + esz * 3, depth, 0);
            }
        }
    }

    int packed_bits = 0;
};

// A one-way test: it drops the second output slot, so run_func and the reference must not use the
// backward code or image. The names array declared here hides the inherited one, and the
// constructor has to assign it again because the base constructor stored its own.
class GX_ColorBayerTest : public GX_ColorCvtBaseTest {
  public:
    GX_ColorBayerTest()
        : GX_ColorCvtBaseTest("color-bayer", false, false, false, "BayerBG2BGR", "", GX_BayerBG2BGR,
                              -1, color_timing_depths_8u) {
        array_groups[GROUP_OUT].pop_back();
        array_groups[GROUP_EXPECTED_OUT].pop_back();
        timing_param_names = names;
    }

  protected:
    static constexpr const char* names[] = {"size", "depth", nullptr};

    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_ColorCvtBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        types[GROUP_IN][0] = GX_8UC1;
        types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = GX_8UC3;
        in_place = false;
        // Relies on the four mosaic codes being consecutive, starting with GX_BayerBG2BGR. The low
        // two bits of a new random word choose among them.
        forward_code = GX_BayerBG2BGR + (gxTsRandomWord(&ts->random_state) & 3);
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GX_ColorCvtBaseTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types,
                                                                   whole_sizes, use_roi);
        types[GROUP_IN][0] = GX_MAKETYPE(GX_MAT_DEPTH(types[GROUP_IN][0]), 1);
    }
    // Has no separate timing branch, since forward_code is the single conversion in both modes.
    void run_func() override {
        GxArr* dst = array_at(GROUP_OUT, 0);
        if (use_class_interface) {
            gx::Mat hdr = gx::arrayToMat(dst);
            gx::cvtColor(gx::arrayToMat(array_at(GROUP_IN, 0)), hdr, forward_code, hdr.channels());
        } else {
            gxCvtColor(array_at(GROUP_IN, 0), dst, forward_code);
        }
    }
    double get_success_error_level(int, int, int) override { return 1; }
    void prepare_to_validation(int) override {
        const GxMat* src = matrix_at(GROUP_IN, 0);
        GxMat* dst = matrix_at(GROUP_EXPECTED_OUT, 0);
        int rows = src->rows, cols = src->cols, code = forward_code;
        // The outermost rows and columns lack a full set of neighbours and are expected to be
        // black, so they are cleared here and skipped by the loops. An image with fewer than three
        // rows or columns stays entirely zero.
        gxTsZero(dst);
        auto S = [&](int x, int y) { return (int)row_ptr(src, y)[x]; };
        for (int y = 1; y < rows - 1; y++) {
            // e is the channel, 0 or 2, of the non-green colour sampled in this row, and e ^ 2 is
            // the one sampled in the rows above and below. It flips from row to row, with the
            // starting value set by the code.
            int e = ((code == GX_BayerRG2BGR || code == GX_BayerGR2BGR) ^ ((y - 1) & 1)) ? 2 : 0;
            // Says whether the pixel at x = 1 is a green sample. It depends on the lowest bit of
            // the code's numeric value and on the row, and then alternates along the row.
            bool green = (code & 1) ^ ((y - 1) & 1);
            for (int x = 1; x < cols - 1; x++, green = !green) {
                uchar* d = row_ptr(dst, y) + 3 * x;
                // At a green sample the row's own colour lies left and right and the other colour
                // above and below. Shifting truncates: neighbours 10 and 13 give 23 >> 1 = 11.
                if (green) {
                    d[e] = (uchar)((S(x - 1, y) + S(x + 1, y)) >> 1);
                    d[1] = (uchar)S(x, y);
                    d[e ^ 2] = (uchar)((S(x, y - 1) + S(x, y + 1)) >> 1);
                } else {
                    // At a red or blue sample, green is the average of the four direct neighbours
                    // and the remaining colour that of the four diagonal ones, truncated as well.
                    d[e] = (uchar)S(x, y);
                    d[1] = (uchar)((S(x - 1, y) + S(x + 1, y) + S(x, y - 1) + S(x, y + 1)) >> 2);
                    d[e ^ 2] = (uchar)((S(x - 1, y - 1) + S(x + 1, y - 1) + S(x - 1, y + 1) +
                                        S(x + 1, y + 1)) >>
                                       2);
                }
            }
        }
    }
};

} // namespace

// This entry names the implementation class itself and passes its five constructor arguments, with
// both extra depths switched off; the classes in the entries below have constructors that take
// none.
VISPROBE_TEST(colorGroup, GX_ColorCvtBaseTestImpl, "color", "", false, false, false)
VISPROBE_TEST(colorGrayTest, GX_ColorGrayTest)
VISPROBE_TEST(colorYCrCbTest, GX_ColorYCrCbTest)
VISPROBE_TEST(colorHSVTest, GX_ColorHSVTest)
VISPROBE_TEST(colorHLSTest, GX_ColorHLSTest)
VISPROBE_TEST(colorXYZTest, GX_ColorXYZTest)
VISPROBE_TEST(colorLabTest, GX_ColorLabTest)
VISPROBE_TEST(colorLuvTest, GX_ColorLuvTest)
VISPROBE_TEST(colorRGBTest, GX_ColorRGBTest)
VISPROBE_TEST(colorBayerTest, GX_ColorBayerTest)
