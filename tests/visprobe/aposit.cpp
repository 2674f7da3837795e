// POSIT test: a cube at a random pose is projected through an ideal pinhole camera and its
// pose is recovered from the image.
#include <cmath>

#include "gx/posit.h"
#include "gycore/arithm.h"
#include "gycore/array.h"
#include "visprobe.hpp"

namespace {

// Draws a random rotation and translation per case, projects the cube corners through them, hands
// the image points to gxPOSIT and compares the estimated pose with the drawn one. The first
// failing case ends the loop and its code is recorded afterwards; when no case fails, nothing is
// recorded here.
class GX_POSITTest : public GxTest {
  public:
    GX_POSITTest() : GxTest("posit", "gxPOSIT", "") {
        case_count = 20;
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

  private:
    void run(int start_from) override {
        // The first corner is the origin because POSIT measures the object from its first point,
        // so the estimated translation can be compared with trueT directly.
        const float cube[8][3] = {{0, 0, 0},  {10, 0, 0},  {10, 10, 0},  {0, 10, 0},
                                  {0, 0, 10}, {10, 0, 10}, {10, 10, 10}, {0, 10, 10}};
        const float focal = 760;
        const GxTermCriteria criteria(3, 10000, 0.10000000149011612);
        GxPoint3D32f object[8];
        GxPoint2D32f image[8];
        for (int k = 0; k < 8; k++) object[k] = GxPoint3D32f(cube[k][0], cube[k][1], cube[k][2]);
        float rx[9], ry[9], rz[9], partial[9], trueR[9], estR[9], estT[3], trueT[3];
        GxMat mx, my, mz, mp, mt, me, te, tt;
        // Each header wraps one of the local arrays, so filling rx or letting gxPOSIT write estR
        // changes the matrix as well.
        gxInitMatHeader(&mx, 3, 3, GX_32FC1, rx), gxInitMatHeader(&my, 3, 3, GX_32FC1, ry);
        gxInitMatHeader(&mz, 3, 3, GX_32FC1, rz), gxInitMatHeader(&mp, 3, 3, GX_32FC1, partial);
        gxInitMatHeader(&mt, 3, 3, GX_32FC1, trueR), gxInitMatHeader(&me, 3, 3, GX_32FC1, estR);
        gxInitMatHeader(&te, 3, 1, GX_32FC1, estT), gxInitMatHeader(&tt, 3, 1, GX_32FC1, trueT);
        int code = 0, progress = 0;
        for (int i = start_from; i < case_count; i++) {
            ts->enter_test_case(this, i, 1);
            progress = update_progress(progress, i, case_count, 0.0);
            gxSetZero(&mx), gxSetZero(&my), gxSetZero(&mz);
            float angleA = (float)(2 * 3.141592653589793 * gxTsRandomFraction(&ts->random_state));
            float angleB = (float)(2 * 3.141592653589793 * gxTsRandomFraction(&ts->random_state));
            float angleC = (float)(2 * 3.141592653589793 * gxTsRandomFraction(&ts->random_state));
            float ca = std::cos(angleA), sa = std::sin(angleA), cb = std::cos(angleB),
                  sb = std::sin(angleB), cc = std::cos(angleC), sc = std::sin(angleC);
            const float x[9] = {1, 0, 0, 0, ca, -sa, 0, sa, ca};
            const float y[9] = {cb, 0, -sb, 0, 1, 0, sb, 0, cb};
            const float z[9] = {cc, -sc, 0, sc, cc, 0, 0, 0, 1};
            for (int k = 0; k < 9; k++) rx[k] = x[k], ry[k] = y[k], rz[k] = z[k];
            // With no third matrix the two calls are plain products: partial = X * Y, then trueR =
            // partial * Z.
            gxGEMM(&mx, &my, 1, nullptr, 1, &mp, 0);
            gxGEMM(&mp, &mz, 1, nullptr, 1, &mt, 0);
            float u4 = (float)gxTsLibRandomFraction(&ts->random_state),
                  u5 = (float)gxTsLibRandomFraction(&ts->random_state),
                  u6 = (float)gxTsLibRandomFraction(&ts->random_state);
            // For fractions from 0 to 1 the depth runs from 40 to 1520. No corner is farther than
            // 10 * sqrt(3), about 17.3, from the first one, so q[2] stays above 22 and the
            // division below is defined.
            float tz = 1480 * u4 + 40;
            trueT[0] = (2 * u5 - 1) * tz, trueT[1] = (2 * u6 - 1) * tz, trueT[2] = tz;
            for (int k = 0; k < 8; k++) {
                float q[3];
                GxMat p, mq;
                gxInitMatHeader(&p, 3, 1, GX_32FC1, (void*)cube[k]);
                gxInitMatHeader(&mq, 3, 1, GX_32FC1, q);
                gxGEMM(&mt, &p, 1, nullptr, 1, &mq, 0);
                for (int r = 0; r < 3; r++) q[r] += trueT[r];
                // No centre offset is added, so the image origin is the optical axis; focal must
                // equal the 760.0 given to gxPOSIT.
                image[k] = GxPoint2D32f(focal * q[0] / q[2], focal * q[1] / q[2]);
            }
            GxPOSITObject* posit = gxCreatePOSITObject(object, 8);
            gxPOSIT(posit, image, 760.0, criteria, estR, estT);
            gxReleasePOSITObject(&posit);
            code = gxTsCmpEps2(ts, &me, &mt, 0.10000000149011612, false, "rotation matrix");
            if (code < 0) break;
            code = gxTsCmpEps2(ts, &te, &tt, 0.10000000149011612, false, "translation vector");
            if (code < 0) break;
        }
        if (code < 0) ts->record_result(code, -1);
    }
};

} // namespace

VISPROBE_TEST(positTest, GX_POSITTest)
