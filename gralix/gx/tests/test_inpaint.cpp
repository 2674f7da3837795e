// Inpainting: both methods restore smooth content, keep the undamaged pixels, carry an edge
// through the damage, and reject bad arguments.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gx/gx.h"
#include "gycore/arithm.hpp"

namespace {

TEST(Inpaint, RestoresAGradientAndKeepsTheRest) {
    // A linear ramp with a round hole and a scratch; the restored values must stay within a
    // few grey levels of the ramp.
    gx::Mat ramp(60, 80, GX_8UC3);
    for (int y = 0; y < ramp.rows; y++)
        for (int x = 0; x < ramp.cols; x++)
            ramp.at<gx::Vec3b>(y, x) = gx::Vec3b(2 * x + y, 200 - 2 * y, 100);
    gx::Mat mask(ramp.size(), GX_8UC1, gx::Scalar(0));
    gx::circle(mask, gx::Point(40, 30), 9, gx::Scalar(255), GX_FILLED);
    gx::line(mask, gx::Point(5, 50), gx::Point(75, 45), gx::Scalar(255), 3);
    gx::Mat damaged = ramp.clone();
    damaged.setTo(gx::Scalar(0, 0, 255), mask);
    for (int method : {gx::INPAINT_FLUID, gx::INPAINT_MARCH}) {
        gx::Mat out;
        gx::inpaint(damaged, mask, out, 5, method);
        int worst = 0;
        for (int y = 0; y < ramp.rows; y++)
            for (int x = 0; x < ramp.cols; x++)
                for (int k = 0; k < 3; k++) {
                    int d = std::abs(out.at<gx::Vec3b>(y, x)[k] - ramp.at<gx::Vec3b>(y, x)[k]);
                    if (!mask.at<uchar>(y, x)) {
                        ASSERT_EQ(d, 0) << method << " " << x << "," << y;
                    }
                    worst = std::max(worst, d);
                }
        EXPECT_LE(worst, 3) << method;
    }
}

TEST(Inpaint, CarriesAnEdgeThroughTheDamage) {
    // Dark left half, light right half, a band of damage across the edge: well away from the
    // edge each side keeps its own value.
    gx::Mat img(40, 40, GX_8UC1, gx::Scalar(40));
    gx::rectangle(img, gx::Point(20, 0), gx::Point(39, 39), gx::Scalar(220), GX_FILLED);
    gx::Mat mask(img.size(), GX_8UC1, gx::Scalar(0));
    gx::rectangle(mask, gx::Point(5, 15), gx::Point(34, 24), gx::Scalar(1), GX_FILLED);
    for (int method : {gx::INPAINT_FLUID, gx::INPAINT_MARCH}) {
        gx::Mat out = img.clone();
        out.setTo(gx::Scalar(128), mask);
        gx::inpaint(out, mask, out, 5, method); // in place
        for (int y = 15; y <= 24; y++) {
            EXPECT_NEAR(out.at<uchar>(y, 8), 40, 12) << method << " " << y;
            EXPECT_NEAR(out.at<uchar>(y, 31), 220, 12) << method << " " << y;
        }
    }
}

TEST(Inpaint, RejectsBadArguments) {
    gx::Mat img(10, 10, GX_8UC3, gx::Scalar(1, 2, 3)), out;
    gx::Mat mask(10, 10, GX_8UC1, gx::Scalar(0));
    EXPECT_THROW(gx::inpaint(img, gx::Mat(9, 10, GX_8UC1, gx::Scalar(0)), out, 3, 0),
                 gx::Exception);
    EXPECT_THROW(gx::inpaint(img, gx::Mat(10, 10, GX_8UC3, gx::Scalar(0)), out, 3, 0),
                 gx::Exception);
    EXPECT_THROW(gx::inpaint(gx::Mat(10, 10, GX_32FC1, gx::Scalar(0)), mask, out, 3, 0),
                 gx::Exception);
    EXPECT_THROW(gx::inpaint(img, mask, out, 3, 2), gx::Exception);
    // An empty mask changes nothing.
    gx::inpaint(img, mask, out, 3, 1);
    EXPECT_EQ(gx::norm(img, out, gx::NORM_INF), 0);
}

} // namespace
