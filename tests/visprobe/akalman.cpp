// Kalman filter test: a 7-dimensional random walk measured exactly must be followed.
#include "gx/tracking.h"
#include "gycore/arithm.h"
#include "gycore/array.h"
#include "gycore/rng.h"
#include "visprobe.hpp"

namespace {

// Drives a filter with 7 states and 7 measurements through one correction and 100 predict and
// correct rounds, then compares its state with the last measurement. The matrix headers write
// straight into the filter's buffers, so they must be filled before the first correction. Zero
// measurement noise makes each correction land on the measurement, up to rounding.
class GX_KalmanTest : public GxTest {
  public:
    GX_KalmanTest() : GxTest("kalman", "gxKalmanPredict, gxKalmanCorrect", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

    void run(int) override {
        const int D = 7;
        GxMat* z = gxCreateMat(D, 1, GX_32FC1);
        GxMat* temp = gxCreateMat(D, 1, GX_32FC1);
        // The 0 asks for no control input, which is why the predict call below passes a null
        // control vector.
        GxKalman* kalman = gxCreateKalman(D, D, 0);
        // Headers over the filter's own buffers.
        GxMat dynam = gxMat(D, D, GX_32FC1, kalman->DynamMatr);
        GxMat measure = gxMat(D, D, GX_32FC1, kalman->MeasurementMatr);
        GxMat pnoise = gxMat(D, D, GX_32FC1, kalman->PNCovariance);
        GxMat mnoise = gxMat(D, D, GX_32FC1, kalman->MNCovariance);
        GxMat prior_cov = gxMat(D, D, GX_32FC1, kalman->PriorErrorCovariance);
        GxMat post_cov = gxMat(D, D, GX_32FC1, kalman->PosterErrorCovariance);
        GxMat prior_state = gxMat(D, 1, GX_32FC1, kalman->PriorState);
        GxMat post_state = gxMat(D, 1, GX_32FC1, kalman->PosterState);
        gxSetIdentity(&pnoise);
        gxSetIdentity(&prior_cov);
        gxSetIdentity(&post_cov);
        gxSetZero(&mnoise);
        gxSetZero(&prior_state);
        gxSetZero(&post_state);
        gxSetIdentity(&measure);
        gxSetIdentity(&dynam);
        GxRNG rng = ts->random_state;
        gxRandArr(&rng, z, GX_RAND_UNI, gxScalarAll(-1), gxScalarAll(1));
        // Store the advanced generator back, or the noise draws below would start again from the
        // state that filled z.
        ts->random_state = rng;
        gxKalmanCorrect(kalman, z);
        for (int i = 0; i < 100; i++) {
            gxKalmanPredict(kalman, nullptr);
            for (int j = 0; j < D; j++) {
                float t = 0;
                for (int k = 0; k < D; k++) t += dynam.data.fl[j * D + k] * z->data.fl[k];
                // The noise lies between -0.1 and 0.1: a fraction of 0.75 gives (1.5 - 1) * 0.1 =
                // 0.05.
                temp->data.fl[j] =
                    (float)(t + (gxTsRandomFraction(&ts->random_state) * 2 - 1) * 0.1);
            }
            // The new vector is built in temp because each row of the product reads the whole old
            // z.
            gxCopy(temp, z);
            gxKalmanCorrect(kalman, temp);
        }
        int code = gxTsCmpEps2(ts, z, kalman->state_post, 1.0, false, "The final estimated state");
        gxReleaseMat(&z);
        gxReleaseMat(&temp);
        gxReleaseKalman(&kalman);
        if (code < 0) ts->record_result(code, -1);
    }
};

} // namespace

VISPROBE_TEST(kalmanTest, GX_KalmanTest)
