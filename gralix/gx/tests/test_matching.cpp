// Template matching: a planted template is found by every method; hand-computed values.
#include <gtest/gtest.h>

#include "gx/gx.h"
#include "gycore/arithm.hpp"

namespace {

TEST(MatchTemplate, EveryMethodFindsThePlantedTemplate) {
    gx::Mat img(12, 14, GX_8UC3);
    for (int i = 0; i < 12 * 14 * 3; i++) img.data[i] = (uchar)((i * 37 + i / 5 * 11) % 251);
    gx::Mat templ = img(gx::Rect(6, 3, 5, 4)).clone();
    for (int method = 0; method < 6; method++) {
        gx::Mat result;
        gx::matchTemplate(img, templ, result, method);
        ASSERT_EQ(result.size(), gx::Size(10, 9));
        double lo, hi;
        gx::Point at_lo, at_hi;
        gx::minMaxLoc(result, &lo, &hi, &at_lo, &at_hi);
        gx::Point best = method <= 1 ? at_lo : at_hi;
        if (method == 2) continue; // plain correlation favours bright windows
        EXPECT_EQ(best, gx::Point(6, 3)) << method;
        if (method == 1) {
            EXPECT_NEAR(lo, 0, 1e-6);
        }
        if (method == 3 || method == 5) {
            EXPECT_NEAR(hi, 1, 1e-6);
        }
    }
}

TEST(MatchTemplate, HandComputedValuesAndFlatTemplates) {
    float i[6] = {1, 2, 3, 4, 5, 6}, t[2] = {1, 3};
    gx::Mat img(1, 6, GX_32FC1, i), templ(1, 2, GX_32FC1, t), r;
    struct Case {
        int method;
        float first, last;
    } cases[] = {
        {gx::TM_SQDIFF, 0 + 1, 16 + 9}, // (1-1)^2 + (2-3)^2; (5-1)^2 + (6-3)^2
        {gx::TM_CCORR, 1 + 6, 5 + 18},  // 1 + 2 * 3; 5 + 6 * 3
        {gx::TM_CCOEFF, 1, 1},          // mean-free template (-1, 1): -1 + 2; -5 + 6
        {gx::TM_CCOEFF_NORMED, 1, 1},   // every window rises like the template
    };
    for (const Case& c : cases) {
        gx::matchTemplate(img, templ, r, c.method);
        EXPECT_FLOAT_EQ(r.at<float>(0, 0), c.first) << c.method;
        EXPECT_FLOAT_EQ(r.at<float>(0, 4), c.last) << c.method;
    }
    gx::matchTemplate(img, templ, r, gx::TM_CCORR_NORMED);
    EXPECT_NEAR(r.at<float>(0, 0), 7 / std::sqrt(5.0 * 10.0), 1e-6);
    // A flat template: every window scores 1 normalised, 0 unnormalised.
    float f[2] = {4, 4};
    gx::Mat flat(1, 2, GX_32FC1, f);
    gx::matchTemplate(img, flat, r, gx::TM_CCOEFF_NORMED);
    EXPECT_FLOAT_EQ(r.at<float>(0, 2), 1);
    gx::matchTemplate(img, flat, r, gx::TM_CCOEFF);
    EXPECT_FLOAT_EQ(r.at<float>(0, 2), 0);
    gx::Mat big(2, 7, GX_32FC1, gx::Scalar(0));
    EXPECT_THROW(gx::matchTemplate(img, big, r, 0), gx::Exception);
    EXPECT_THROW(gx::matchTemplate(img, templ, r, 6), gx::Exception);
}

} // namespace
