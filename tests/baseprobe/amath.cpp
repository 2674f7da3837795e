// Tests of the element-wise mathematical functions: exponent, logarithm, power and the
// conversions between Cartesian and polar coordinates.
#include <cfloat>
#include <cmath>

#include "baseprobe.hpp"
#include "gycore/mat.hpp"
#include "gycore/mathfuncs.h"
#include "gycore/mathfuncs.hpp"

namespace {

// Checks exponent, logarithm, power and the two coordinate conversions against references computed
// in double with the C math library. A common base sets up one input, one output and one expected
// array, and draws a floating depth, a channel count and the interface to call. Each concrete test
// narrows the input range, calls the tested function and fills the expected array through a shared
// loop over single values. The exponent, unit and output type are drawn along with the array types
// and read by the later steps, so they must be set before bounds, calls and references use them.
const GxSize math_timing_sizes[] = {{10, 1}, {100, 1}, {10000, 1}, {-1, -1}};
// The list ends at -1, as the size list ends at the pair of -1, so neither needs a separate count.
const int math_timing_depths[] = {GX_32F, GX_64F, -1};

// Class-interface matrix view of an array (no copy); an absent array gives an empty one.
gx::Mat matView(GxArr* arr) {
    // An output dropped by draw_unit arrives here as null. The resulting empty matrix is what the
    // class-interface call tests to pick its function.
    return arr ? gx::arrayToMat(arr) : gx::Mat();
}

// Calls f(pointers) for every value (channels side by side) of N matrices of one shape
// and depth, the first present; an absent matrix gives null pointers.
template <size_t N, typename F> void forEachValue(GxMat* const (&m)[N], F f) {
    // The first matrix alone gives the loop its limits and element size, so callers must put one
    // that is present in front and give the others the same shape and depth.
    const GxMat* shape = m[0];
    // Taking the size from the bare depth gives the bytes of one channel value, not of a whole
    // element.
    const int esz = GX_ELEM_SIZE(GX_MAT_DEPTH(shape->type));
    const int n = shape->cols * GX_MAT_CN(shape->type);
    for (int r = 0; r < shape->rows; r++)
        for (int i = 0; i < n; i++) {
            uchar* p[N];
            // Each matrix uses its own step, so padded rows are handled. With step 64 and 4-byte
            // values, row 2 and value 5 lie at byte 128 + 20 = 148.
            for (size_t k = 0; k < N; k++)
                p[k] = m[k] ? m[k]->data.ptr + (size_t)m[k]->step * r + (size_t)i * esz : nullptr;
            f(p);
        }
}

// dst = f(src) value by value, in double.
template <typename F> void mapRows(GxMat* src, GxMat* dst, F f) {
    // The source depth is used for reading and writing, so both matrices must have the same depth.
    const int depth = GX_MAT_DEPTH(src->type);
    GxMat* const m[] = {src, dst};
    forEachValue(
        m, [&](uchar* const* p) { gxTsWriteElem(p[1], depth, f(gxTsReadElem(p[0], depth))); });
}

// ---- family base ---------------------------------------------------------------------

class GyCore_MathTestImpl : public GyCore_TimedArrTest {
  public:
    GyCore_MathTestImpl(const char* test_name, const char* test_funcs)
        : GyCore_TimedArrTest(test_name, test_funcs) {
        in_place_result = false;
        // Each null adds one array slot to its group; the arrays themselves are filled in later.
        // Derived classes may append more slots.
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT}) array_groups[g].push_back(nullptr);
        // Static, because only the pointer is stored and it is used after the constructor has
        // returned.
        static const char* const names[] = {"size", "depth", nullptr};
        timing_param_names = names;
        timing_sizes = math_timing_sizes;
        timing_whole_sizes = nullptr;
        timing_depths = math_timing_depths;
        timing_channels = nullptr;
    }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        // Two words are drawn before the base call and one after it. This order fixes which cases
        // a given random state leads to.
        uint64_t* rng = &ts->random_state;
        unsigned w1 = gxTsRandomWord(rng), w2 = gxTsRandomWord(rng);
        GxArrTest::get_test_array_types_and_sizes(idx, sizes, types);
        // Gives 32F or 64F with 1 to 4 channels. Only the sizes chosen by the base are kept: its
        // types are replaced in all groups, because the reference loop needs equal depths.
        const int type = GX_MAKETYPE(GX_32F + w1 % 2, w2 % 4 + 1);
        for (int g = 0; g < GROUP_COUNT; g++)
            for (int& t : types[g]) t = type;
        // About one case in three goes through the class interface.
        use_class_interface = gxTsRandomWord(rng) % 3 == 0;
    }
    // The limit is 2^-16 for float and 2^-42 for double results.
    double get_success_error_level(int, int group, int index) override {
        return GX_MAT_DEPTH(group_matrices[group][index].type) == GX_32F ? 1.52587890625e-05
                                                                         : 2.2737367544323206e-13;
    }

    GxMat* in(int i = 0) { return matrix_at(GROUP_IN, i); }
    GxMat* expected(int i = 0) { return matrix_at(GROUP_EXPECTED_OUT, i); }
    gx::Mat mat(int group, int i = 0) { return matView(arr(group, i)); }
};

// Parent of the concrete tests. It drops the timing sizes and depths, which stay with the base
// class registered as the group; the power test then sets a depth list of its own.
class GyCore_MathTest : public GyCore_MathTestImpl {
  public:
    GyCore_MathTest(const char* test_name, const char* test_funcs)
        : GyCore_MathTestImpl(test_name, test_funcs) {
        timing_sizes = nullptr;
        timing_depths = nullptr;
    }
};

// ---- exponent and logarithm -------------------------------------------------------------

class GyCore_ExpTest : public GyCore_MathTest {
  public:
    GyCore_ExpTest() : GyCore_MathTest("math-exp", "gxExp") {}

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GyCore_MathTest::get_test_array_types_and_sizes(idx, sizes, types);
        // Kept because the bounds below depend on the output depth, which their arguments do not
        // give.
        out_type = types[GROUP_OUT][0];
    }
    void get_minmax_bounds(int, int, int, GxScalar* low, GxScalar* high) override {
        uint64_t* rng = &ts->random_state;
        // The lower bound is -l * l, between -121 and -1. The upper one lies in [1, 121) for
        // double and is halved for float: e^60.5 is about 1.9e26 and fits, while e^121, about
        // 3.5e52, would overflow a float.
        double l = 1 + 10 * gxTsRandomFraction(rng), h = 1 + 10 * gxTsRandomFraction(rng);
        h *= h;
        if (GX_MAT_DEPTH(out_type) != GX_64F) h *= 0.5;
        *low = GxScalar(-l * l, -l * l, -l * l, -l * l);
        *high = GxScalar(h, h, h, h);
    }
    // Up to nine elements become +-max, whose results are +infinity and 0.
    int prepare_test_case(int idx) override {
        // The base has to fill the arrays first, or the extreme values written below would be
        // overwritten. A negative code is passed on before the matrices are touched.
        int code = GyCore_MathTest::prepare_test_case(idx);
        if (code < 0) return code;
        uint64_t* rng = &ts->random_state;
        GxMat* a = in();
        const int depth = GX_MAT_DEPTH(a->type);
        const double max = depth == GX_64F ? DBL_MAX : FLT_MAX;
        // Zero to nine writes, whose positions may coincide. The column counts single channel
        // values, so any channel of an element can be hit.
        for (int n = gxTsRandomWord(rng) % 10; n > 0; n--) {
            int r = gxTsRandomWord(rng) % a->rows;
            int c = gxTsRandomWord(rng) % (a->cols * GX_MAT_CN(a->type));
            double v = gxTsRandomWord(rng) % 2 ? max : -max;
            gxTsWriteElem(a->data.ptr + (size_t)a->step * r + c * GX_ELEM_SIZE(depth), depth, v);
        }
        return code;
    }
    void run_func() override {
        if (use_class_interface)
            gx::exp(nd(GROUP_IN), nd(GROUP_OUT));
        else
            gxExp(arr(GROUP_IN), arr(GROUP_OUT));
    }
    void prepare_to_validation(int) override {
        // The reference reads the input after the extreme values were put in, so it holds the same
        // infinities and zeros the function should give.
        mapRows(in(), expected(), [](double x) { return std::exp(x); });
    }
    double get_success_error_level(int, int, int) override {
        // The smaller depth code is the less precise type, so a float on either side selects the
        // looser limit.
        int depth = std::min(GX_MAT_DEPTH(out_type), GX_MAT_DEPTH(in()->type));
        return depth == GX_32F ? 1e-05 : 1e-08;
    }

    int out_type = 0;
};

class GyCore_LogTest : public GyCore_MathTest {
  public:
    GyCore_LogTest() : GyCore_MathTest("math-log", "gxLog") {}

  protected:
    void get_minmax_bounds(int, int, int, GxScalar* low, GxScalar* high) override {
        uint64_t* rng = &ts->random_state;
        // Both ends are e^u with u in [-5, 10), about 0.0067 to 22026, so the input stays positive
        // and the logarithm is defined. They are drawn independently and must be sorted before
        // use.
        double a = std::exp(15 * gxTsRandomFraction(rng) - 5);
        double b = std::exp(15 * gxTsRandomFraction(rng) - 5);
        double l = std::min(a, b), h = std::max(a, b);
        *low = GxScalar(l, l, l, l);
        *high = GxScalar(h, h, h, h);
    }
    void run_func() override {
        if (use_class_interface)
            gx::log(nd(GROUP_IN), nd(GROUP_OUT));
        else
            gxLog(arr(GROUP_IN), arr(GROUP_OUT));
    }
    void prepare_to_validation(int) override {
        mapRows(in(), expected(), [](double x) { return std::log(x); });
    }
};

// ---- power ------------------------------------------------------------------------------

bool isIntegral(double v) {
    // Works for negative values as well: -3 is whole, while -0.5 has floor -1 and is not.
    return v == std::floor(v);
}

// x^n for n >= 0 by repeated squaring.
double repeatedSquaring(double x, int n) {
    // The product r * x^n stays the same through the loop and ends in r when n reaches 0. For n =
    // 5, r becomes x, x is squared twice to x^4, and r becomes x^5. With n = 0 the result is 1,
    // even for x = 0.
    double r = 1;
    while (n > 0) {
        if (n & 1) {
            r *= x;
            n--;
        } else {
            x *= x;
            n >>= 1;
        }
    }
    return r;
}

// The reference power of an element of an integer depth (stored with saturation).
double integerPower(double x, int p, bool is_signed) {
    // A negative power of an integer is a fraction that rounds to 0 except for a few bases. 0 is
    // kept as 0 here instead of becoming infinite, and 1 stays 1.
    if (p >= 0) return repeatedSquaring(x, p);
    if (x == 0 || x == 1) return x;
    // An odd negative p leaves the remainder -1, which still counts as true: for p = -3 the result
    // is -1.
    if (is_signed && x == -1) return p % 2 ? -1 : 1;
    // 2^-1 is 0.5 and is taken as 1, while 2^-2 = 0.25 and 3^-1 = 0.33 give 0.
    return x == 2 && p == -1 ? 1 : 0;
}

class GyCore_PowTest : public GyCore_MathTest {
  public:
    GyCore_PowTest() : GyCore_MathTest("math-pow", "gxPow") {
        static const char* const names[] = {"size", "power", "depth", nullptr};
        static const int depths[] = {GX_8U, GX_16U, GX_16S, GX_32S, GX_32F, GX_64F, -1};
        timing_param_names = names;
        timing_depths = depths;
    }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        unsigned w1 = gxTsRandomWord(rng), w2 = gxTsRandomWord(rng);
        // Calls the array base directly, past the version of the family, because integer depths
        // are wanted here too and a different set of random words is drawn.
        GxArrTest::get_test_array_types_and_sizes(idx, sizes, types);
        int depth = w1 % 7;
        // 8S is replaced by 16U, which therefore comes up twice as often as the other depths.
        if (depth == GX_8S) depth = GX_16U;
        bool integer_power = true;
        // Integer depths stop at the first test, so they draw no word here and get a whole power.
        // One floating case in eight gets a whole power as well.
        if (depth >= GX_32F && gxTsRandomWord(rng) % 8 != 0) {
            // Of 17 outcomes, three pick the cube root, the square root and its inverse, which may
            // take special paths. The other 14 give a power in [-5, 5).
            unsigned w4 = gxTsRandomWord(rng) % 17;
            power = w4 == 16   ? 0.3333333333333333
                    : w4 == 15 ? 0.5
                    : w4 == 14 ? -0.5
                               : 10 * gxTsRandomFraction(rng) - 5;
            integer_power = false;
        }
        // A whole power from -10 to 10. The cast comes before the subtraction so that the result
        // can be negative.
        if (integer_power) power = (int)(gxTsRandomWord(rng) % 21) - 10;
        for (int g = 0; g < GROUP_COUNT; g++)
            for (int& t : types[g]) t = GX_MAKETYPE(depth, w2 % 4 + 1);
        use_class_interface = gxTsRandomWord(rng) % 3 == 0;
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_MathTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                               use_roi);
        const GxTsNode* p = find_timing_param("power");
        // In timing the power comes from the parameter list and not from a random word. Whole and
        // real entries are both accepted, since the list can hold 2 next to 0.5, and a missing one
        // means 0.2.
        power = !p                          ? 0.2
                : p->kind == GxTsNode::INT  ? (double)p->i
                : p->kind == GxTsNode::REAL ? p->real
                                            : 1e300;
    }
    int write_default_params(GxTsStorage* fs) override {
        int code = GyCore_MathTest::write_default_params(fs);
        // The list of powers is written only in timing mode, and only if the base could write its
        // own parameters.
        if (code < 0 || ts->testing_mode != GxTS::MODE_TIMING) return code;
        static const double powers[] = {
            2, 5, 0.5, -0.5, 0.3333333333333333, -0.3333333333333333, 3.141592653589793};
        start_write_param(fs);
        write_real_list(fs, "power", powers, 7);
        return code;
    }
    void print_timing_params(int idx, char* ptr, int params_left) override {
        // Moves past the printed text so that the base appends after it, with one parameter fewer
        // left to print.
        ptr += sprintf(ptr, "%g,", power);
        GyCore_MathTest::print_timing_params(idx, ptr, params_left - 1);
    }
    void get_minmax_bounds(int, int, int type, GxScalar* low, GxScalar* high) override {
        double d = gxTsRandomWord(&ts->random_state) % 1000 + 1;
        if (power > 0) {
            // e is the largest base whose power still fits the depth. Allowing up to 2 * e keeps
            // most inputs useful but reaches saturation too: for 8U squared, e is about 15.97, so
            // inputs go up to about 31.9, whose square is about 1020.
            double e = std::pow(gxTsMaxVal(GX_MAT_DEPTH(type)), 1 / power);
            if (2 * e < d) d = 2 * e;
        }
        // Whole powers also take negative bases. Others start just above 0, where a real result
        // exists.
        double l = isIntegral(power) ? -d : 1.1920928955078125e-07;
        *low = GxScalar(l, l, l, l);
        *high = GxScalar(d, d, d, d);
    }
    int prepare_test_case(int idx) override {
        int code = GyCore_MathTest::prepare_test_case(idx);
        // Timing can pair a fractional power with an integer depth. Such a pair returns 0 in place
        // of the base's code. The base call comes first because the depth is read from the
        // prepared matrix.
        if (ts->testing_mode == GxTS::MODE_TIMING && !isIntegral(power) &&
            GX_MAT_DEPTH(in()->type) < GX_32F)
            return 0;
        return code;
    }
    void run_func() override {
        if (use_class_interface) {
            if (power == 0.5)
                gx::sqrt(nd(GROUP_IN), nd(GROUP_OUT));
            else
                gx::pow(nd(GROUP_IN), power, nd(GROUP_OUT));
        } else if (std::fabs(power - 0.3333333333333333) <= DBL_EPSILON &&
                   GX_MAT_DEPTH(in()->type) == GX_32F) {
            // The two single-value cube roots instead of the array function.
            gx::Mat a = gx::Mat(in()).reshape(1), b = gx::Mat(matrix_at(GROUP_OUT, 0)).reshape(1);
            // After reshaping to one channel, each column is a single value. The first column goes
            // through the C function and the rest through the class one, so both are covered. The
            // views share the output's data, so the results land in the array being checked.
            for (int r = 0; r < a.rows; r++)
                for (int c = 0; c < a.cols; c++) {
                    float v = a.at<float>(r, c);
                    b.at<float>(r, c) = std::fabs(c == 0 ? gxCbrt(v) : gx::cubeRoot(v));
                }
        } else {
            gxPow(arr(GROUP_IN), arr(GROUP_OUT), power);
        }
    }
    void prepare_to_validation(int) override {
        const int depth = GX_MAT_DEPTH(in()->type);
        // The rounded power is used only in the branches for integer depths and whole powers,
        // where rounding loses nothing.
        const int p = (int)std::lround(power);
        const double pw = power;
        if (depth < GX_32F) {
            const bool is_signed = depth == GX_8S || depth == GX_16S || depth == GX_32S;
            mapRows(in(), expected(), [&](double x) { return integerPower(x, p, is_signed); });
        } else if (isIntegral(power)) {
            // A negative whole power inverts the base first and then multiplies, which keeps the
            // sign: (-2)^-3 becomes (-0.5)^3 = -0.125.
            mapRows(in(), expected(), [&](double x) {
                return p >= 0 ? repeatedSquaring(x, p) : repeatedSquaring(1 / x, -p);
            });
        } else {
            // The reference uses the absolute value, as the cube root branch of run_func does with
            // its results.
            mapRows(in(), expected(), [&](double x) { return std::pow(std::fabs(x), pw); });
        }
    }
    double get_success_error_level(int idx, int group, int index) override {
        if (GX_MAT_DEPTH(in()->type) >= GX_32F)
            return GyCore_MathTest::get_success_error_level(idx, group, index);
        // Whole powers from 0 up must be exact for integer depths. Negative ones may differ by 1,
        // because a result such as 0.5 can be rounded either way.
        return isIntegral(power) && power >= 0 ? 0 : 1;
    }

    double power = 0;
};

// ---- coordinate conversions ---------------------------------------------------------------

constexpr double kTwoPi = 6.283185307179586;

// The two conversions: two arrays in each group, angles in radians or degrees.
class GyCore_CoordinateTest : public GyCore_MathTest {
  public:
    GyCore_CoordinateTest(const char* test_name, const char* test_funcs)
        : GyCore_MathTest(test_name, test_funcs) {
        // Adds a second slot to the one from the base class, so index 0 and index 1 are both valid
        // in each group.
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT}) array_groups[g].push_back(nullptr);
    }

  protected:
    // One word for the unit; then, where another word says so, an absent output.
    void draw_unit(std::vector<GxSize>* sizes, bool absent_input) {
        // A size of 0 by 0 marks an array as absent. At most one output is dropped, so there is
        // something left to compute, and its expected array goes with it to keep the pairs alike.
        // The input word is drawn only if an absent input is allowed.
        uint64_t* rng = &ts->random_state;
        use_degrees = gxTsRandomWord(rng) % 2;
        if (absent_input && gxTsRandomWord(rng) % 4 == 0) sizes[GROUP_IN][1] = GxSize(0, 0);
        if (gxTsRandomWord(rng) % 4 == 0) {
            int j = gxTsRandomWord(rng) % 2;
            sizes[GROUP_OUT][j] = sizes[GROUP_EXPECTED_OUT][j] = GxSize(0, 0);
        }
    }

    int use_degrees = 0;
};

class GyCore_CartToPolarTest : public GyCore_CoordinateTest {
  public:
    GyCore_CartToPolarTest() : GyCore_CoordinateTest("math-cart2polar", "gxCartToPolar") {}

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        // The base sets all sizes, so it must run before draw_unit clears some of them. Both
        // inputs are needed here, hence the false.
        GyCore_CoordinateTest::get_test_array_types_and_sizes(idx, sizes, types);
        draw_unit(sizes, false);
    }
    void run_func() override {
        if (!use_class_interface) {
            gxCartToPolar(arr(GROUP_IN, 0), arr(GROUP_IN, 1), arr(GROUP_OUT, 0), arr(GROUP_OUT, 1),
                          use_degrees);
            return;
        }
        gx::Mat x = mat(GROUP_IN, 0), y = mat(GROUP_IN, 1);
        gx::Mat m = mat(GROUP_OUT, 0), a = mat(GROUP_OUT, 1);
        // The C function takes a null for an output that is not wanted, while the class interface
        // has a separate function for each combination. Both outputs cannot be empty at once.
        if (m.empty())
            gx::phase(x, y, a, use_degrees);
        else if (!a.empty())
            gx::cartToPolar(x, y, m, a, use_degrees);
        else
            gx::magnitude(x, y, m);
    }
    void prepare_to_validation(int) override {
        GxMat *x = in(0), *y = in(1), *m = expected(0), *a = expected(1);
        const int depth = GX_MAT_DEPTH(x->type);
        GxMat* const all[] = {x, y, m, a};
        forEachValue(all, [&](uchar* const* p) {
            const double vx = gxTsReadElem(p[0], depth), vy = gxTsReadElem(p[1], depth);
            // The matrix pointer is tested, since the value pointer of an absent matrix is null
            // and must not be written.
            if (m) gxTsWriteElem(p[2], depth, std::sqrt(vx * vx + vy * vy));
            if (a) {
                double t = std::atan2(vy, vx);
                // atan2 gives values from -pi to pi, and the negative ones are moved up a full
                // turn: x = 0, y = -1 gives -1.571, which becomes 4.712, or 270 degrees.
                if (t < 0) t += kTwoPi;
                gxTsWriteElem(p[3], depth, t * (use_degrees ? 57.29577951308232 : 1));
            }
        });
        // Angles near 0 are compared as values near 1.
        if (a) {
            GxScalar one(1, 1, 1, 1);
            // Adds 1 to the actual and the expected angles alike, so the difference stays while
            // the error relative to the value no longer blows up near 0. This changes the tested
            // output, so it must happen after the function has run and just once.
            gxTsAdd(matrix_at(GROUP_OUT, 1), one, nullptr, GxScalar(), one, matrix_at(GROUP_OUT, 1),
                    0);
            gxTsAdd(a, one, nullptr, GxScalar(), one, a, 0);
        }
    }
    double get_success_error_level(int idx, int group, int index) override {
        // The angle may be off by half a degree, given in the unit in use: 0.5 degrees is about
        // 0.0087 radians. The magnitude keeps the limit set by depth.
        if (index == 1) return use_degrees ? 0.5 : 0.008726646259971648;
        return GyCore_MathTest::get_success_error_level(idx, group, index);
    }
};

class GyCore_PolarToCartTest : public GyCore_CoordinateTest {
  public:
    GyCore_PolarToCartTest() : GyCore_CoordinateTest("math-polar2cart", "gxPolarToCart") {}

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GyCore_CoordinateTest::get_test_array_types_and_sizes(idx, sizes, types);
        // Only the second input, the magnitude, may be absent; the angle stays.
        draw_unit(sizes, true);
    }
    // Inputs: angle, magnitude; outputs: x, y.
    void run_func() override {
        // The functions take the magnitude before the angle, so the two inputs are passed in
        // reverse order of their slots.
        if (use_class_interface)
            gx::polarToCart(mat(GROUP_IN, 1), mat(GROUP_IN, 0), mat(GROUP_OUT, 0),
                            mat(GROUP_OUT, 1), use_degrees);
        else
            gxPolarToCart(arr(GROUP_IN, 1), arr(GROUP_IN, 0), arr(GROUP_OUT, 0), arr(GROUP_OUT, 1),
                          use_degrees);
    }
    void prepare_to_validation(int) override {
        GxMat *a = in(0), *m = in(1), *x = expected(0), *y = expected(1);
        const int depth = GX_MAT_DEPTH(a->type);
        // The angle comes first because it is present in all cases and sets the shape for the
        // loop.
        GxMat* const all[] = {a, m, x, y};
        forEachValue(all, [&](uchar* const* p) {
            // An absent magnitude counts as 1, giving points on the unit circle. With magnitude 2
            // and 60 degrees the outputs are x = 1 and y = 1.732.
            const double mag = m ? gxTsReadElem(p[1], depth) : 1;
            const double t = gxTsReadElem(p[0], depth) * (use_degrees ? 0.017453292519943295 : 1);
            if (x) gxTsWriteElem(p[2], depth, mag * std::cos(t));
            if (y) gxTsWriteElem(p[3], depth, mag * std::sin(t));
        });
    }
    // One limit serves both depths and both outputs, in place of the one the base picks by depth.
    double get_success_error_level(int, int, int) override { return 1.1920928955078125e-05; }
};

} // namespace

// Registers the family base itself as the group, with an empty function list; it is the class that
// holds the shared timing sizes and depths.
BASEPROBE_TEST(mathGroup, GyCore_MathTestImpl, "math", "")
BASEPROBE_TEST(mathExpTest, GyCore_ExpTest)
BASEPROBE_TEST(mathLogTest, GyCore_LogTest)
BASEPROBE_TEST(mathPowTest, GyCore_PowTest)
BASEPROBE_TEST(mathCartToPolarTest, GyCore_CartToPolarTest)
BASEPROBE_TEST(mathPolarToCartTest, GyCore_PolarToCartTest)
