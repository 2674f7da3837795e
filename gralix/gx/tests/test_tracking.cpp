// Window trackers on a drawn ellipse, and the Kalman filter on a noisy constant-velocity
// track.
#include <gtest/gtest.h>

#include <cmath>

#include "gx/drawing.h"
#include "gx/tracking.hpp"
#include "gycore/arithm.h"
#include "gycore/array.h"
#include "gycore/rng.h"

namespace {

TEST(Tracking, ShiftsSettleOnAnEllipse) {
    gx::Mat img(120, 160, GX_8UC1, gx::Scalar(0));
    GxMat m = img;
    // Semi-axes 30 (at 30 degrees from the x axis towards y) and 12, centred at (90, 60).
    gxEllipse(&m, GxPoint(90, 60), GxSize(30, 12), 30, 0, 360, gxScalarAll(1), -1);
    GxConnectedComp comp;
    GxBox2D box;
    GxTermCriteria crit(GX_TERMCRIT_ITER | GX_TERMCRIT_EPS, 20, 0.1);
    gxCamShift(&m, GxRect(60, 40, 40, 40), crit, &comp, &box);
    EXPECT_NEAR(box.center.x, 90, 1);
    EXPECT_NEAR(box.center.y, 60, 1);
    EXPECT_NEAR(box.size.height, 60, 3);
    EXPECT_NEAR(box.size.width, 24, 2);
    EXPECT_NEAR(box.angle, 30, 2);
    EXPECT_NEAR(comp.area, gxCountNonZero(&m), 1); // the rectangle holds the whole ellipse
    gx::Rect window(45, 35, 80, 60); // larger than the ellipse, so only its centre is stable
    EXPECT_GT(gx::meanShift(img, window, gx::TermCriteria(crit)), 0);
    EXPECT_NEAR(window.x + window.width / 2.0, 90, 1.5);
    EXPECT_NEAR(window.y + window.height / 2.0, 60, 1.5);
    // A window on empty ground stays where it is.
    GxConnectedComp none;
    gxMeanShift(&m, GxRect(0, 0, 10, 10), crit, &none);
    EXPECT_EQ(none.area, 0);
    EXPECT_EQ(none.rect.x, 0);
    EXPECT_THROW(gxMeanShift(&m, GxRect(0, 0, 0, 10), crit, &none), gx::Exception);
}

TEST(Tracking, KalmanFollowsAConstantVelocityTrack) {
    // State (position, velocity), position measured with noise of deviation 2.
    GxKalman* k = gxCreateKalman(2, 1, 0);
    float a[4] = {1, 1, 0, 1}, h[2] = {1, 0};
    std::copy(a, a + 4, k->DynamMatr);
    std::copy(h, h + 2, k->MeasurementMatr);
    k->PNCovariance[0] = k->PNCovariance[3] = 1e-4f;
    k->MNCovariance[0] = 4;
    k->PosterErrorCovariance[0] = k->PosterErrorCovariance[3] = 100;
    gx::RNG rng(5);
    GxMat* z = gxCreateMat(1, 1, GX_32FC1);
    double position = 3, velocity = 0.7;
    for (int step = 0; step < 200; step++) {
        gxKalmanPredict(k);
        position += velocity;
        z->data.fl[0] = (float)(position + rng.gaussian(2));
        gxKalmanCorrect(k, z);
    }
    EXPECT_NEAR(k->PosterState[1], velocity, 0.05);
    EXPECT_NEAR(k->PosterState[0], position, 1.0);
    EXPECT_LT(k->PosterErrorCovariance[0], 1.0); // far below the measurement noise
    GxMat* wrong = gxCreateMat(2, 1, GX_32FC1);
    EXPECT_THROW(gxKalmanCorrect(k, wrong), gx::Exception);
    gxReleaseMat(&wrong);
    gxReleaseMat(&z);
    gxReleaseKalman(&k);
    EXPECT_EQ(k, nullptr);
}

} // namespace
