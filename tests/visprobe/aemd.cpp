// Earth mover's distance test: two fixed signatures under a tabulated cost function whose
// optimum is known.
#include <cmath>

#include "gx/emd.h"
#include "gycore/array.h"
#include "visprobe.hpp"

namespace {

struct EmdTable {
    const float* w1;
    const float* w2;
    const float (*cost)[5];
    int rows, cols;
};

// With 0 feature dimensions a row is its weight alone, so the pointers received serve only to find
// the row and are not read through. For a = w1 + 3 the row is 3 - 1 = 2.
float emd_dist(const float* a, const float* b, void* user) {
    const EmdTable* t = (const EmdTable*)user;
    // The feature part of a signature row lies one float after its weight.
    long i = (long)(a - t->w1) - 1, j = (long)(b - t->w2) - 1;
    return t->cost[i][j];
}

float calc_emd(const float* s1, int n1, const float* s2, int n2, int dims, int dist_type,
               GxDistanceFunction dist, float* lower_bound, void* user) {
    GxMat a = gxMat(n1, dims + 1, GX_32FC1, (void*)s1),
          b = gxMat(n2, dims + 1, GX_32FC1, (void*)s2);
    return (float)gxCalcEMD2(&a, &b, dist_type, dist, nullptr, nullptr, lower_bound, user);
}

class GX_EMDTest : public GxTest {
  public:
    GX_EMDTest() : GxTest("emd", "gxCalcEMD", "") { mode_mask = GxTS::MODE_CORRECTNESS; }

    void run(int) override {
        static const float w1[] = {50, 60, 50, 50};
        static const float w2[] = {30, 20, 70, 30, 60};
        // A single unit of weight on a 10000 route would already cost more than the whole optimum
        // of 2460, so those routes are in effect forbidden.
        static const float cost[4][5] = {{16, 16, 13, 22, 17},
                                         {14, 14, 13, 19, 15},
                                         {19, 19, 20, 23, 10000},
                                         {10000, 0, 10000, 0, 0}};
        EmdTable table{w1, w2, cost, 4, 5};
        // Both signatures weigh 210 in total, so all weight is moved; the distance is the total
        // cost 2460 divided by that flow, about 11.71.
        const double expected = 2460.0 / 210;
        float d = calc_emd(w1, 4, w2, 5, 0, GX_DIST_USER, emd_dist, nullptr, &table);
        if (std::fabs(d - expected) > expected * 1e-6) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "The computed distance is %.2f, while it should be %.2f\n", d,
                              expected);
            ts->record_result(GxTS::RESULT_INACCURATE, -1);
        }
    }
};

} // namespace

VISPROBE_TEST(emdTest, GX_EMDTest)
