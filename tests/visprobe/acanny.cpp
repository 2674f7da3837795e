// The Canny test: smoothed random images against the test's own detector, through the
// plain-function or the class interface.
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "gx/features.h"
#include "gx/features.hpp"
#include "visprobe.hpp"
#include "vpref.hpp"

namespace {

// Marks (x, y) and every pixel joined to it through neighbours above lo; depth first,
// with an explicit stack in place of recursion.
void trace_edge(int x, int y, float lo, const GxMat* m, GxMat* dst) {
    static const int offsets[8][2] = {{1, 0},  {1, -1}, {0, -1}, {-1, -1},
                                      {-1, 0}, {-1, 1}, {0, 1},  {1, 1}};
    // The seed is marked before the loop and each neighbour when it is pushed, so a pixel enters
    // the stack at most once and the walk must end.
    std::vector<std::pair<int, int>> stack = {{x, y}};
    vpSet(dst, y, x, 0, 255);
    while (!stack.empty()) {
        auto [px, py] = stack.back();
        stack.pop_back();
        for (const auto& o : offsets) {
            int nx = px + o[0], ny = py + o[1];
            if (nx < 0 || ny < 0 || nx >= m->cols || ny >= m->rows) continue;
            // Pixels that lost the neighbour comparison carry a negated magnitude, so with lo at
            // zero or above they fail this test and stop the walk.
            if (vpGet(m, ny, nx) > lo && vpGet(dst, ny, nx) == 0) {
                vpSet(dst, ny, nx, 0, 255);
                stack.push_back({nx, ny});
            }
        }
    }
}

// Builds the expected edge map in four steps: derivatives, magnitudes, thinning across the
// gradient, then tracing from strong pixels. Thinning negates a magnitude instead of clearing it,
// so the original value can still be compared.
void canny_reference(const GxMat* src, GxMat* dst, double t1, double t2, int ap, int l2) {
    int rows = src->rows, cols = src->cols, a = ap / 2;
    // The border adds ap - 1 rows and columns, a on each side: with ap = 5, a is 2 and each
    // dimension grows by 4.
    VpMat bordered(rows + ap - 1, cols + ap - 1, GX_16SC1), dx(rows, cols, GX_16SC1),
        dy(rows, cols, GX_16SC1), kernel(ap, ap, GX_32FC1), m(rows, cols, GX_32FC1);
    // The angles are 22.5 and 67.5 degrees, giving slopes of about 0.414 and 2.414 that split
    // gradients into four directions.
    const double tan_lo = std::tan(0.39269908169872414), tan_hi = std::tan(1.1780972450961724);
    float lo = (float)std::min(t1, t2), hi = (float)std::max(t1, t2);
    // dx first serves as the 16-bit copy of the source. Once bordered is filled from it, dx can be
    // overwritten, and both convolutions read bordered.
    gxTsConvert(src, &dx);
    gxTsPrepareToFilter(&dx, &bordered, GxPoint(a, a), GX_TS_BORDER_FILTER, gxScalarAll(0));
    calc_deriv_kernel(1, 0, ap, 0, &kernel);
    gxTsConvolve2D(&bordered, &dx, &kernel, GxPoint(a, a));
    calc_deriv_kernel(0, 1, ap, 0, &kernel);
    gxTsConvolve2D(&bordered, &dy, &kernel, GxPoint(a, a));
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            int x = (int)vpGet(&dx, i, j), y = (int)vpGet(&dy, i, j);
            // For x = 3 and y = 4 this stores 5 with l2 set and 7 without.
            vpSet(&m, i, j, 0, l2 ? std::sqrt((double)(x * x + y * y)) : std::abs(x) + std::abs(y));
        }
    // The absolute value undoes any earlier negation, so thinning in place does not depend on scan
    // order. Outside the image the magnitude counts as 0.
    auto mag = [&](int i, int j) {
        return i < 0 || j < 0 || i >= rows || j >= cols ? 0.f : std::fabs((float)vpGet(&m, i, j));
    };
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            float v = (float)vpGet(&m, i, j);
            if (!(v > lo)) continue;
            int x = (int)vpGet(&dx, i, j), y = (int)vpGet(&dy, i, j);
            // A zero x would divide by zero, so the slope becomes a huge value of y's sign, which
            // keeps the vertical neighbours set below.
            double t = x != 0 ? (double)y / x : y == 0 ? 0 : y > 0 ? DBL_MAX : -DBL_MAX;
            int bi = i - 1, bj = j, ai = i + 1, aj = j;
            // x = 10, y = 3 gives 0.3 and compares left with right; x = 10, y = 10 gives 1 and
            // compares upper left with lower right.
            if (std::fabs(t) < tan_lo)
                bi = ai = i, bj = j - 1, aj = j + 1;
            else if (tan_lo <= t && t <= tan_hi)
                bi = i - 1, bj = j - 1, ai = i + 1, aj = j + 1;
            else if (-tan_hi <= t && t <= -tan_lo)
                bi = i + 1, bj = j - 1, ai = i - 1, aj = j + 1;
            // Of two equal neighbours the one after the other gives way, in every direction.
            if (!(mag(ai, aj) <= v && mag(bi, bj) < v)) vpSet(&m, i, j, 0, -v);
        }
    // dst doubles as the visited map of trace_edge, so it must be zero before the first seed above
    // hi.
    gxTsZero(dst);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++)
            if (vpGet(&m, i, j) > hi && vpGet(dst, i, j) == 0) trace_edge(j, i, lo, &m, dst);
}

class GX_CannyTest : public GxArrTest {
  public:
    GX_CannyTest() : GxArrTest("canny", "gxCanny, gxSobel", "") {
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT}) array_groups[g].push_back(nullptr);
        option_flag = 1;
        mode_mask = 1;
        timing_param_names = nullptr;
    }

  protected:
    int prepare_test_case(int test_case_idx) override {
        int code = GxArrTest::prepare_test_case(test_case_idx);
        if (code > 0)
            gxSmooth(array_at(GROUP_IN, 0), array_at(GROUP_IN, 0), GX_GAUSSIAN, 11, 11, 5.0, 5.0);
        return code;
    }
    void run_func() override {
        // The top bit of the aperture argument carries the L2 choice on both paths: aperture 3
        // with L2 becomes 0x80000003.
        int arg = use_l2 ? (int)((unsigned)aperture | 0x80000000u) : aperture;
        if (!use_class_interface) {
            gxCanny(array_at(GROUP_IN, 0), array_at(GROUP_OUT, 0), threshold1, threshold2, arg);
            return;
        }
        gx::Mat src = gx::arrayToMat(array_at(GROUP_IN, 0));
        gx::Mat dst = gx::arrayToMat(array_at(GROUP_OUT, 0));
        gx::Canny(src, dst, threshold1, threshold2, arg, false);
    }
    void prepare_to_validation(int) override {
        canny_reference(matrix_at(GROUP_IN, 0), matrix_at(GROUP_EXPECTED_OUT, 0), threshold1,
                        threshold2, aperture, use_l2);
    }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT}) types[g][0] = GX_8UC1;
        uint64_t* rng = &ts->random_state;
        aperture = gxTsRandomWord(rng) & 1 ? 5 : 3;
        double range = aperture == 5 ? 1000 : 300;
        // For aperture 3 the fractions are scaled by 300 and 90, for aperture 5 by 1000 and 300.
        // The swap then presents the thresholds in either order.
        threshold1 = gxTsRandomFraction(rng) * range;
        threshold2 = gxTsRandomFraction(rng) * range * 0.3;
        if (gxTsRandomWord(rng) & 1) std::swap(threshold1, threshold2);
        use_l2 = gxTsRandomWord(rng) & 1;
        use_class_interface = (gxTsRandomWord(rng) & 256) == 0;
    }
    // No difference is tolerated: the edge map must equal the reference.
    double get_success_error_level(int, int, int) override { return 0; }

    int aperture = 0, use_l2 = 0;
    double threshold1 = 0, threshold2 = 0;
    bool use_class_interface = false;
};

} // namespace

VISPROBE_TEST(cannyTest, GX_CannyTest)
