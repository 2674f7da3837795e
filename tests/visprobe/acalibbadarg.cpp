// Bad-argument tests of the camera-geometry functions, each case a callable holding the
// arguments of one call.
#include <vector>

#include "badarg_callable.hpp"
#include "gycore/arithm.h"
#include "gycore/mat.hpp"

namespace {

// Every field zero: not a valid matrix header.
GxMat zeroHeader() {
    GxMat m;
    std::memset(&m, 0, sizeof m);
    return m;
}

struct Rodrigues2Call {
    const GxMat* src;
    GxMat* dst;
    GxMat* jacobian;
    void operator()() const { gxRodrigues2(src, dst, jacobian); }
};

class GX_Rodrigues2BadArgTest : public GX_CallableBadArgTest {
  public:
    GX_Rodrigues2BadArgTest() : GX_CallableBadArgTest("_3d-rodrigues-badarg", "gxRodrigues2", "") {}

  private:
    void run(int) override {
        start_cases();
        GxMat zero = zeroHeader();
        gx::Mat src(3, 1, GX_32FC1), dst(3, 3, GX_32FC1), jac(3, 9, GX_32FC1);
        GxMat s = src, d = dst, j = jac;
        // Each row spoils one argument of the valid call (src, dst, jacobian).
        struct Row {
            int code;
            const char* description;
            int rows, cols, type; // the replacement matrix; rows 0: a null or the zero header
            int slot;             // 0 src, 1 dst, 2 jacobian
        };
        const Row rows[] = {
            {GX_ERR_NULL_POINTER, "Src is zero pointer", 0, 0, 0, 0},
            {GX_ERR_NULL_POINTER, "Dst is zero pointer", 0, 0, 0, 1},
            {GX_ERR_UNSUPPORTED_FORMAT, "Bad src formart", 3, 1, GX_8UC1, 0},
            {GX_ERR_UNMATCHED_FORMATS, "Bad dst formart", 3, 1, GX_8UC1, 1},
            {GX_ERR_BAD_ARG, "Bad jacobian ", -1, 0, 0, 2},
            {GX_ERR_UNMATCHED_FORMATS, "Bad jacobian format", 3, 1, GX_8UC1, 2},
            {GX_ERR_UNMATCHED_FORMATS, "Bad jacobian format", 3, 1, GX_32FC2, 2},
            {GX_ERR_BAD_SIZE, "Bad jacobian format", 3, 1, GX_32FC1, 2},
            {GX_ERR_BAD_SIZE, "Bad src format", 1, 1, GX_32FC1, 0},
            {GX_ERR_BAD_SIZE, "Bad dst format", 2, 1, GX_32FC1, 1},
            {GX_ERR_BAD_SIZE, "Bad dst format", 3, 2, GX_32FC1, 1},
            {GX_ERR_BAD_SIZE, "Bad dst format", 3, 3, GX_32FC2, 1},
        };
        int errors = 0;
        for (const Row& r : rows) {
            Rodrigues2Call call{&s, &d, &j};
            gx::Mat spoiled;
            GxMat header;
            GxMat* replacement = r.rows < 0 ? &zero : nullptr;
            if (r.rows > 0) {
                spoiled = gx::Mat(r.rows, r.cols, r.type);
                header = spoiled;
                replacement = &header;
            }
            if (r.slot == 0) call.src = replacement;
            if (r.slot == 1) call.dst = replacement;
            if (r.slot == 2) call.jacobian = replacement;
            errors += run_functor_case(r.code, r.description, call);
        }
        // The matrix-to-vector direction with a destination of the wrong size.
        gx::Mat rotation(3, 3, GX_32FC1), wide(5, 5, GX_32FC1);
        GxMat rm = rotation, wm = wide;
        errors += run_functor_case(GX_ERR_BAD_SIZE, "Bad dst format", Rodrigues2Call{&rm, &wm, &j});
        ts->record_result(errors != 0 ? GxTS::RESULT_DIFFERS : GxTS::RESULT_OK, -1);
    }
};

} // namespace

VISPROBE_TEST(rodriguesBadArgTest, GX_Rodrigues2BadArgTest)
