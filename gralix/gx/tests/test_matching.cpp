// Template matching: a planted template is found by every method; hand-computed values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "gx/gx.h"
#include "gycore/arithm.hpp"

namespace {

// The score of every window of a grey 8-bit image by direct summation in double: the
// formulas of the original one-window-at-a-time implementation.
gx::Mat directScores(const gx::Mat& img, const gx::Mat& tpl, int method) {
    const double N = (double)tpl.rows * tpl.cols;
    double ts = 0, t2 = 0;
    for (int y = 0; y < tpl.rows; y++)
        for (int x = 0; x < tpl.cols; x++) {
            double v = tpl.at<uchar>(y, x);
            ts += v, t2 += v * v;
        }
    // Rounding can leave t2 / N a hair below mean * mean. The clamp keeps the square root below
    // from turning into NaN. For the template (1, 3): ts 4, t2 10, mean 2, var 5 - 4 = 1.
    const double mean = ts / N, var = std::max(t2 / N - mean * mean, 0.0);
    gx::Mat res(img.rows - tpl.rows + 1, img.cols - tpl.cols + 1, GX_32FC1);
    // A flat template has no variation to normalise by, so each position scores 1 by definition
    // and the sums are skipped.
    if (method == gx::TM_CCOEFF_NORMED && var < 2.220446049250313e-16) return res = 1.0;
    // The normalised methods are the odd ones, so bit 0 selects them. N * var is the sum of
    // squared deviations from the mean: 2 for (1, 3), against t2 = 10 for the other two.
    double tnorm = method & 1 ? std::sqrt(method == gx::TM_CCOEFF_NORMED ? N * var : t2) : 1;
    // With an all-zero template, the divisor n below then depends on the window alone.
    if (tnorm == 0) tnorm = 1;
    for (int y = 0; y < res.rows; y++)
        for (int x = 0; x < res.cols; x++) {
            double c = 0, s = 0, q = 0;
            for (int i = 0; i < tpl.rows; i++)
                for (int j = 0; j < tpl.cols; j++) {
                    double v = img.at<uchar>(y + i, x + j);
                    c += v * tpl.at<uchar>(i, j), s += v, q += v * v;
                }
            // The squared difference is expanded, so one pass over the window serves every method:
            // window (1, 2) and template (1, 3) give 5 + 10 - 2 * 7 = 1. Subtracting s * mean
            // equals correlating with the mean-free template: 7 - 3 * 2 = 1.
            double value = method <= 1 ? q + t2 - 2 * c : method <= 3 ? c : c - s * mean;
            if (method & 1) {
                double n = std::sqrt(std::max(method == 5 ? q - s * s / N : q, 0.0)) * tnorm;
                // A quotient at or slightly beyond 1 in size is put down to rounding and clamped
                // to 1 or -1. When n is zero, as for a flat window with method 5, both comparisons
                // fail and the fallback applies: 1 (no match) for the squared difference, 0 for
                // the others.
                if (std::fabs(value) < n)
                    value /= n;
                else if (std::fabs(value) < 1.125 * n)
                    value = value > 0 ? 1 : -1;
                else
                    value = method == 1 ? 1 : 0;
            }
            res.at<float>(y, x) = (float)value;
        }
    return res;
}

// Grey 8-bit images take the integer correlation route (vector or plain by result width);
// its scores equal the direct sums' on random images, templates and methods, flat regions
// and templates included.
TEST(MatchTemplate, GreyRouteEqualsDirectSumsOnRandomCases) {
    std::mt19937 rng(39);
    for (int trial = 0; trial < 2000; trial++) {
        gx::Mat img(1 + rng() % 40, 1 + rng() % 110, GX_8UC1);
        const int levels = trial % 4 == 0 ? 2 : 256; // few levels: flat windows and ties
        // Two levels give the pixels 0 and 255, 256 levels give the whole range from 0 to 255.
        for (int i = 0; i < img.rows * img.cols; i++)
            img.data[i] = (uchar)(rng() % levels * 255 / (levels - 1));
        // Taking the smaller of the image size and the limit keeps the template inside the image.
        // It may shrink to a single pixel, which is flat by nature.
        gx::Mat tpl(1 + rng() % std::min(img.rows, 12), 1 + rng() % std::min(img.cols, 24),
                    GX_8UC1);
        if (trial % 3 == 0) {
            // The template is cut from the image at a position that keeps the window inside it, so
            // a perfect match exists.
            img(gx::Rect(rng() % (img.cols - tpl.cols + 1), rng() % (img.rows - tpl.rows + 1),
                         tpl.cols, tpl.rows))
                .copyTo(tpl);
        } else {
            for (int i = 0; i < tpl.rows * tpl.cols; i++)
                tpl.data[i] = (uchar)(rng() % levels * 255 / (levels - 1));
        }
        const int method = trial % 6;
        gx::Mat result;
        gx::matchTemplate(img, tpl, result, method);
        gx::Mat expected = directScores(img, tpl, method);
        // The tolerance is zero: the largest absolute difference must vanish, so both sides have
        // to round to the same float.
        ASSERT_EQ(gx::norm(result, expected, gx::NORM_INF), 0)
            << "trial " << trial << " method " << method << " image " << img.cols << "x" << img.rows
            << " template " << tpl.cols << "x" << tpl.rows;
    }
}

// The largest template of the integer route over saturated pixels: the sums reach 2^31 - 2^24
// without overflowing.
TEST(MatchTemplate, GreyRouteHoldsTheLargestSumsExactly) {
    gx::Mat img(130, 300, GX_8UC1, gx::Scalar(255)), tpl(128, 256, GX_8UC1, gx::Scalar(255));
    tpl.at<uchar>(5, 7) = 0;
    // In TM_SQDIFF these large sums cancel down to 65025, the squared difference at the single
    // zero pixel.
    for (int method : {gx::TM_SQDIFF, gx::TM_CCORR, gx::TM_CCOEFF}) {
        gx::Mat result;
        gx::matchTemplate(img, tpl, result, method);
        EXPECT_EQ(gx::norm(result, directScores(img, tpl, method), gx::NORM_INF), 0) << method;
    }
    gx::Mat result;
    gx::matchTemplate(img, tpl, result, gx::TM_CCORR);
    // All but one of the 32768 products are 65025, which makes 2130674175, just below the 32-bit
    // signed limit of 2147483647.
    EXPECT_EQ(result.at<float>(0, 0), (float)(255.0 * 255 * (128 * 256 - 1)));
}

TEST(MatchTemplate, EveryMethodFindsThePlantedTemplate) {
    gx::Mat img(12, 14, GX_8UC3);
    for (int i = 0; i < 12 * 14 * 3; i++) img.data[i] = (uchar)((i * 37 + i / 5 * 11) % 251);
    gx::Mat templ = img(gx::Rect(6, 3, 5, 4)).clone();
    for (int method = 0; method < 6; method++) {
        gx::Mat result;
        gx::matchTemplate(img, templ, result, method);
        // Size is width first: 14 - 5 + 1 = 10 columns and 12 - 4 + 1 = 9 rows.
        ASSERT_EQ(result.size(), gx::Size(10, 9));
        double lo, hi;
        gx::Point at_lo, at_hi;
        gx::minMaxLoc(result, &lo, &hi, &at_lo, &at_hi);
        // Methods 0 and 1 measure a difference, so their best match is the minimum.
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
    // Six pixels and a template of two leave five scores, so column 4 is the last window, (5, 6).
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
    // Larger than the 1 x 6 image in both directions, so no window exists.
    gx::Mat big(2, 7, GX_32FC1, gx::Scalar(0));
    EXPECT_THROW(gx::matchTemplate(img, big, r, 0), gx::Exception);
    EXPECT_THROW(gx::matchTemplate(img, templ, r, 6), gx::Exception);
}

} // namespace
