// Tests of the discrete transforms: DFT, DCT and the product of spectra, checked against
// the direct sums of adxt_reference.cpp. Forward transforms go through the plain
// functions, inverse ones through the class interface.
#include <string>

#include "adxt.hpp"
#include "baseprobe.hpp"
#include "gycore/dxt.h"
#include "gycore/dxt.hpp"
#include "gycore/mat.hpp"

namespace {

// Timing lists end with a negative entry, {-1, -1} here and -1 for the depths, so new entries go
// before it.
const GxSize dxt_timing_sizes[] = {{16, 1},    {256, 1},     {1024, 1}, {65536, 1},
                                   {10, 1},    {100, 1},     {1000, 1}, {100000, 1},
                                   {256, 256}, {1024, 1024}, {-1, -1}};
const int dxt_timing_depths[] = {GX_32F, GX_64F, -1};

enum { FLAG_INVERSE = 1, FLAG_SCALE = 2, FLAG_ROWS = 4 };

// Each case starts in get_test_array_types_and_sizes, which draws the flags, the sizes and the
// roles of the scratch arrays. prepare_test_case then preloads the destination for in-place runs.
// The derived run_func and prepare_to_validation read flags, in_place and packed_output to pick
// the same arrays, so a change to an array's role has to be made in all of these places.
class GyCore_DXTBaseTestImpl : public GyCore_TimedArrTest {
  public:
    GyCore_DXTBaseTestImpl(const char* test_name, const char* test_funcs, bool allow_complex_,
                           bool allow_odd_, bool spectrum_mode_)
        : GyCore_TimedArrTest(test_name, test_funcs), allow_complex(allow_complex_),
          allow_odd(allow_odd_), spectrum_mode(spectrum_mode_) {
        array_groups[GROUP_IN].resize(spectrum_mode ? 2 : 1);
        array_groups[GROUP_OUT].push_back(nullptr);
        array_groups[GROUP_EXPECTED_OUT].push_back(nullptr);
        array_groups[GROUP_SCRATCH].resize(2);
        option_value = 9;
        option_flag = spectrum_mode;
        timing_sizes = dxt_timing_sizes;
        timing_depths = dxt_timing_depths;
        timing_whole_sizes = nullptr;
        timing_channels = nullptr;
    }

  protected:
    int write_default_params(GxTsStorage* fs) override {
        int code = GxArrTest::write_default_params(fs);
        // The transform list is written for timing runs only, and only by objects that have one;
        // the group object leaves transform_types null.
        if (code < 0 || ts->testing_mode != GxTS::MODE_TIMING || !transform_types) return code;
        start_write_param(fs);
        write_string_list(fs, "transform_type", transform_types, -1);
        return code;
    }

    // Without a configuration the timing run goes through every transform type.
    std::vector<GxTsNode> default_timing_values(const char* param_name) override {
        if (std::string(param_name) != "transform_type" || !transform_types)
            return GxArrTest::default_timing_values(param_name);
        std::vector<GxTsNode> values;
        for (int i = 0; transform_types[i]; i++)
            values.push_back(GxTsNode::of_string(transform_types[i]));
        return values;
    }

    int prepare_test_case(int idx) override {
        int code = GxArrTest::prepare_test_case(idx);
        if (code > 0 && ts->testing_mode == GxTS::MODE_CORRECTNESS && in_place) {
            // An in-place run reads its source from the destination array, so the input is copied
            // there first and GROUP_IN stays intact for the reference computation. The choice of
            // destination has to match run_func: scratch 1 for a packed forward DFT, the output
            // when the types agree, otherwise scratch 0, which takes the packed spectrum product.
            const GxMat* src = mat(GROUP_IN, spectrum_mode ? idx & 1 : 0);
            GxMat* dst = packed_output ? mat(GROUP_SCRATCH, 1)
                         : GX_MAT_TYPE(mat(GROUP_IN)->type) == GX_MAT_TYPE(mat(GROUP_OUT)->type)
                             ? mat(GROUP_OUT)
                             : mat(GROUP_SCRATCH, 0);
            gxTsCopy(src, dst);
        }
        return code;
    }

    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        // One random word decides the whole case: bits 0-3 are the flags, 0x10 picks row or
        // column, 0x40 in-place, 0x100 complex input and 0x400 the kind of size. Both words are
        // drawn before the base call uses the generator, so reordering the draws changes every
        // generated case.
        unsigned bits = gxTsRandomWord(rng);
        int depth = gxTsRandomWord(rng) % 2 == 0 ? GX_32F : GX_64F;
        int cn = allow_complex && (bits & 0x100) ? 2 : 1;
        GxArrTest::get_test_array_types_and_sizes(idx, sizes, types);
        flags = bits & 15;
        // A product of spectra has no direction. Bit 8, conjugation of the second factor, stays
        // possible.
        if (spectrum_mode) flags &= ~FLAG_INVERSE;
        const int type = GX_MAKETYPE(depth, cn), complex_type = GX_MAKETYPE(depth, 2);
        types[GROUP_IN][0] = types[GROUP_OUT][0] = type;
        types[GROUP_SCRATCH][0] = types[GROUP_SCRATCH][1] = type;

        int w = sizes[GROUP_IN][0].width, h = sizes[GROUP_IN][0].height;
        packed_output = false;
        // A rows-only case with 0x400 set becomes a single row or column. The rows flag is
        // dropped, as it would turn a column into separate transforms of length 1.
        if ((flags & FLAG_ROWS) && (bits & 0x400)) {
            if (bits & 0x10)
                w = 1;
            else
                h = 1;
            flags &= ~FLAG_ROWS;
        } else if (!(bits & 0x400)) {
            // Without 0x400 the sides are rounded down to multiples of 32 but kept at 1 or more:
            // 70 becomes 64, while 20 gives 0 and then 1. The remaining cases keep the size drawn
            // by the base class.
            w = std::max(w / 32 * 32, 1);
            h = std::max(h / 32 * 32, 1);
        }
        // The DCT takes even lengths or 1, so 7 grows to 8. With the rows flag the height may stay
        // odd, because columns are then not transformed.
        if (!allow_odd) {
            if (w > 1 && w % 2) w++;
            if (h > 1 && h % 2 && !(flags & FLAG_ROWS)) h++;
        }
        sizes[GROUP_IN][0] = sizes[GROUP_OUT][0] = GxSize(w, h);
        // Scratch arrays are empty unless a branch below needs them. The product test tells packed
        // from complex input by whether scratch 0 exists.
        sizes[GROUP_SCRATCH][0] = sizes[GROUP_SCRATCH][1] = GxSize(0, 0);

        if (spectrum_mode) {
            // With real inputs the library writes its packed product to scratch 0, and the output
            // array is made complex to hold the same product unpacked for the comparison.
            if (cn == 1) {
                types[GROUP_OUT][0] = complex_type;
                sizes[GROUP_SCRATCH][0] = GxSize(w, h);
            }
            types[GROUP_IN][1] = types[GROUP_IN][0];
            sizes[GROUP_IN][1] = sizes[GROUP_IN][0];
        } else if (cn == 1 && allow_complex) {
            // A real DFT is checked through complex arithmetic, and scratch 0 holds the complex
            // source of the reference. For an inverse, scratch 1 takes the complex reference
            // result. For a forward transform, scratch 1 is the library's packed real output and
            // GROUP_OUT receives its unpacked spectrum.
            types[GROUP_SCRATCH][0] = complex_type;
            sizes[GROUP_SCRATCH][0] = GxSize(w, h);
            if (flags & FLAG_INVERSE) {
                types[GROUP_SCRATCH][1] = complex_type;
            } else {
                types[GROUP_OUT][0] = complex_type;
                types[GROUP_SCRATCH][1] = type;
                packed_output = true;
            }
            sizes[GROUP_SCRATCH][1] = GxSize(w, h);
        }
        // In-place needs a destination of the input's type. A packed forward DFT qualifies through
        // scratch 1 although GROUP_OUT is complex; in spectrum mode the destination has the input
        // type in both layouts.
        int dst_type = packed_output ? types[GROUP_SCRATCH][1] : types[GROUP_OUT][0];
        in_place = (spectrum_mode || dst_type == types[GROUP_IN][0]) && (bits & 0x40);
        // Copied last, since the branches above may have made the output complex.
        types[GROUP_EXPECTED_OUT][0] = types[GROUP_OUT][0];
        sizes[GROUP_EXPECTED_OUT][0] = sizes[GROUP_OUT][0];
    }

    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes, use_roi);
        std::string s = timing_string("transform_type", "");
        // Starts from the bare depth, so packed and DCT runs stay real; only the two CToC names
        // switch to the complex type.
        int type = GX_MAT_DEPTH(types[GROUP_IN][0]);
        if (s == "Fwd_CToC" || s == "Inv_CToC") type += 8;
        // The direction comes from the first three letters of the name. Inverse timings also
        // scale, forward ones run with no flags.
        flags = s.compare(0, 3, "Fwd") == 0 ? 0 : FLAG_INVERSE | FLAG_SCALE;
        types[GROUP_IN][0] = types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = type;
        if (spectrum_mode) types[GROUP_IN][1] = type;
        sizes[GROUP_SCRATCH][0] = GxSize(0, 0);
        in_place = false;
    }

    // Inputs in [-1, 1): the direct sums are exact to about 1e-15 of the array's scale, which
    // must stay below the framework's 64F level also for elements near zero.
    void get_minmax_bounds(int, int, int, GxScalar* low, GxScalar* high) override {
        *low = gxScalarAll(-1);
        *high = gxScalarAll(1);
    }

    void print_timing_params(int idx, char* ptr, int params_left) override {
        ptr += sprintf(ptr, "%s,", timing_string("transform_type", "").c_str());
        // One parameter has been printed here, so the base gets the advanced pointer and a count
        // lowered by one.
        GxArrTest::print_timing_params(idx, ptr, params_left - 1);
    }

    // ---- the arrays of a case ----
    GxMat* mat(int group, size_t i = 0) { return matrix_at(group, i); }
    gx::Mat view(GxMat* m) { return gx::Mat(m); }
    // One row, or one column without the rows flag: the one-dimensional reference.
    bool one_dimensional() {
        // A single column with the rows flag is not one vector but many of length 1, so it goes to
        // the two-dimensional reference, which honours the flag.
        const GxMat* in = mat(GROUP_IN);
        return in->rows == 1 || (in->cols == 1 && !(flags & FLAG_ROWS));
    }

    int flags = 0;
    bool allow_complex, allow_odd, spectrum_mode;
    // packed_output is set for a forward DFT of real input in correctness runs: the library result
    // is then in scratch 1, not in GROUP_OUT.
    bool in_place = false, packed_output = false;
    const char* const* transform_types = nullptr;
};

// The named tests: timing parameters of their own, the group object's timing lists.
class GyCore_DXTBaseTest : public GyCore_DXTBaseTestImpl {
  public:
    GyCore_DXTBaseTest(const char* test_name, const char* test_funcs, bool allow_complex_,
                       bool allow_odd_, bool spectrum_mode_, const char* const* types)
        : GyCore_DXTBaseTestImpl(test_name, test_funcs, allow_complex_, allow_odd_,
                                 spectrum_mode_) {
        // The base constructor has just set these lists, so they are cleared here, after it has
        // run.
        timing_sizes = nullptr;
        timing_depths = nullptr;
        timing_param_names = names;
        transform_types = types;
    }

  private:
    static constexpr const char* names[] = {"size", "depth", "transform_type", nullptr};
};

// Null-terminated, as default_timing_values loops up to the null. A new name must begin with Fwd
// to be timed as forward, and must be one of the two CToC names to get complex arrays.
const char* const dft_types[] = {"Fwd_CToC", "Inv_CToC", "Fwd_RToPack", "Inv_PackToR", nullptr};
const char* const dct_types[] = {"Fwd", "Inv", nullptr};
const char* const mul_types[] = {"Fwd_CToC", "Fwd_RToPack", nullptr};

class GyCore_DFTTest : public GyCore_DXTBaseTest {
  public:
    GyCore_DFTTest() : GyCore_DXTBaseTest("dxt-dft", "gxDFT", true, true, false, dft_types) {}

  protected:
    void run_func() override {
        GxMat* dst = packed_output ? mat(GROUP_SCRATCH, 1) : mat(GROUP_OUT);
        GxMat* src = in_place ? dst : mat(GROUP_IN);
        if (flags & FLAG_INVERSE) {
            // The class interface implies the direction, so the inverse bit is removed and only
            // the remaining flags are passed.
            gx::Mat s = view(src), d = view(dst);
            gx::idft(s, d, flags & ~FLAG_INVERSE, 0);
        } else {
            gxDFT(src, dst, flags, 0);
        }
    }

    void prepare_to_validation(int) override {
        GxMat* src = mat(GROUP_IN);
        GxMat* expected = mat(GROUP_EXPECTED_OUT);
        GxMat* target = expected;
        // True for real input, in either direction; complex to complex goes straight to the
        // reference.
        if (GX_MAT_CN(src->type) != 2 || GX_MAT_CN(src->type) != GX_MAT_CN(expected->type)) {
            GxMat* complex_src = mat(GROUP_SCRATCH, 0);
            if (flags & FLAG_INVERSE) {
                // The random real input is read as a packed spectrum and expanded to its full
                // conjugate-symmetric form. The reference result is complex, so it goes to scratch
                // 1 first.
                ccs_to_complex(src, src, complex_src, flags);
                target = mat(GROUP_SCRATCH, 1);
            } else {
                // The library's packed result as a full spectrum, against the transform of
                // a complex copy of the real input.
                ccs_to_complex(mat(GROUP_SCRATCH, 1), mat(GROUP_SCRATCH, 1), mat(GROUP_OUT), flags);
                // The clearing supplies the zero imaginary parts; the insert then fills channel 0
                // only.
                gxTsZero(complex_src);
                gxTsInsert(src, complex_src, 0);
            }
            src = complex_src;
        }
        if (one_dimensional())
            dft_1d_reference(src, target, nullptr, flags);
        else
            dft_2d_reference(src, flags, target);
        // Keeps the real channel. The inverse of a conjugate-symmetric spectrum is real, so the
        // dropped channel holds no more than rounding error.
        if (target != expected) gxTsExtract(target, expected, 0);
    }
};

// Input, output and reference share one real type, so no scratch array is used and the reference
// is written directly to the expected array.
class GyCore_DCTTest : public GyCore_DXTBaseTest {
  public:
    GyCore_DCTTest() : GyCore_DXTBaseTest("dxt-dct", "gxDCT", false, false, false, dct_types) {}

  protected:
    void run_func() override {
        GxMat* dst = mat(GROUP_OUT);
        GxMat* src = in_place ? dst : mat(GROUP_IN);
        if (flags & FLAG_INVERSE) {
            gx::Mat s = view(src), d = view(dst);
            gx::idct(s, d, flags & ~FLAG_INVERSE);
        } else {
            gxDCT(src, dst, flags);
        }
    }

    void prepare_to_validation(int) override {
        if (one_dimensional())
            dct_1d_reference(mat(GROUP_IN), mat(GROUP_EXPECTED_OUT), nullptr, flags);
        else
            dct_2d_reference(mat(GROUP_IN), flags, mat(GROUP_EXPECTED_OUT));
    }
};

class GyCore_MulSpectrumsTest : public GyCore_DXTBaseTest {
  public:
    GyCore_MulSpectrumsTest()
        : GyCore_DXTBaseTest("dxt-mulspectrums", "gxMulSpectrums", true, true, true, mul_types) {}

  protected:
    void run_func() override {
        // Packed inputs give their packed product in scratch 0.
        GxMat* dst = mat(GROUP_SCRATCH, 0) ? mat(GROUP_SCRATCH, 0) : mat(GROUP_OUT);
        GxMat* src1 = mat(GROUP_IN, 0);
        GxMat* src2 = mat(GROUP_IN, 1);
        if (in_place) (ts->option_bits & 1 ? src2 : src1) = dst;
        gxMulSpectrums(src1, src2, dst, flags);
    }

    void prepare_to_validation(int) override {
        GxMat* a = mat(GROUP_IN, 0);
        GxMat* b = mat(GROUP_IN, 1);
        GxMat* expected = mat(GROUP_EXPECTED_OUT);
        const bool packed = GX_MAT_CN(a->type) == 1;
        if (packed) {
            // The output and expected arrays serve as temporaries for the expanded factors. The
            // product then overwrites b in place, and only after that may GROUP_OUT, which still
            // holds a, be replaced by the library's unpacked product.
            ccs_to_complex(a, a, mat(GROUP_OUT), flags);
            ccs_to_complex(b, b, expected, flags);
            a = mat(GROUP_OUT);
            b = expected;
        }
        mul_complex_spectra(a, b, expected, flags);
        if (packed)
            ccs_to_complex(mat(GROUP_SCRATCH, 0), mat(GROUP_SCRATCH, 0), mat(GROUP_OUT), flags);
    }
};

} // namespace

BASEPROBE_TEST(dxtGroup, GyCore_DXTBaseTestImpl, "dxt", "", false, false, false)
BASEPROBE_TEST(dxtDftTest, GyCore_DFTTest)
BASEPROBE_TEST(dxtDctTest, GyCore_DCTTest)
BASEPROBE_TEST(dxtMulSpecTest, GyCore_MulSpectrumsTest)
