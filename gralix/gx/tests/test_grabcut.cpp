// GrabCut: a two-colour object on a two-colour noisy background is separated from a
// rectangle and from a rough mask; bad arguments are refused.
#include <gtest/gtest.h>

#include "gx/segmentation.hpp"
#include "gycore/error.h"
#include "gycore/rng.h"

namespace {

struct Scene {
    gx::Mat image; // 8UC3
    gx::Mat truth; // 8UC1, 1 on the object
};

// A red disc joined to a yellow bar, on blue with green stripes, with noise.
Scene makeScene() {
    const int w = 160, h = 120;
    Scene s{gx::Mat(h, w, GX_8UC3), gx::Mat(h, w, GX_8UC1)};
    gx::RNG rng(77);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int dx = x - 70, dy = y - 60;
            bool disc = dx * dx + dy * dy <= 25 * 25;
            bool bar = x >= 85 && x < 125 && y >= 52 && y < 68;
            gx::Vec3b c;
            if (disc)
                c = gx::Vec3b(30, 40, 200);
            else if (bar)
                c = gx::Vec3b(40, 210, 220);
            else if ((x / 12) % 2)
                c = gx::Vec3b(60, 170, 50);
            else
                c = gx::Vec3b(190, 90, 40);
            for (int a = 0; a < 3; a++)
                c[a] = (uchar)std::min(255, std::max(0, c[a] + rng.uniform(-25, 26)));
            s.image.at<gx::Vec3b>(y, x) = c;
            s.truth.at<uchar>(y, x) = disc || bar;
        }
    return s;
}

double agreement(const gx::Mat& mask, const gx::Mat& truth) {
    int right = 0;
    for (int y = 0; y < mask.rows; y++)
        for (int x = 0; x < mask.cols; x++)
            right += (mask.at<uchar>(y, x) & 1) == truth.at<uchar>(y, x);
    return (double)right / (double)(mask.rows * mask.cols);
}

TEST(GrabCut, SeparatesATwoColourObjectFromARectangle) {
    Scene s = makeScene();
    gx::Mat mask, bgd, fgd;
    gx::grabCut(s.image, mask, gx::Rect(35, 25, 100, 70), bgd, fgd, 0, gx::GC_INIT_WITH_RECT);
    EXPECT_EQ(bgd.cols, 65);
    EXPECT_EQ(fgd.cols, 65);
    // Outside the rectangle nothing may become foreground.
    EXPECT_EQ(mask.at<uchar>(5, 5), gx::GC_BGD);
    gx::grabCut(s.image, mask, gx::Rect(), bgd, fgd, 3, gx::GC_EVAL);
    EXPECT_GE(agreement(mask, s.truth), 0.98);
}

TEST(GrabCut, StartsFromAMaskAndKeepsSureLabels) {
    Scene s = makeScene();
    // Sure background at the left third, sure foreground at the disc's centre, the rest
    // probable background: the object must still be found.
    gx::Mat mask(s.image.rows, s.image.cols, GX_8UC1, gx::Scalar(gx::GC_PR_BGD));
    for (int y = 0; y < mask.rows; y++)
        for (int x = 0; x < 30; x++) mask.at<uchar>(y, x) = gx::GC_BGD;
    for (int y = 55; y < 65; y++)
        for (int x = 65; x < 75; x++) mask.at<uchar>(y, x) = gx::GC_FGD;
    for (int y = 45; y < 75; y++)
        for (int x = 50; x < 120; x++)
            if (mask.at<uchar>(y, x) == gx::GC_PR_BGD) mask.at<uchar>(y, x) = gx::GC_PR_FGD;
    gx::Mat bgd, fgd;
    gx::grabCut(s.image, mask, gx::Rect(), bgd, fgd, 3, gx::GC_INIT_WITH_MASK);
    EXPECT_GE(agreement(mask, s.truth), 0.98);
    EXPECT_EQ(mask.at<uchar>(60, 70), gx::GC_FGD);
    EXPECT_EQ(mask.at<uchar>(10, 10), gx::GC_BGD);
}

TEST(GrabCut, RefusesBadArguments) {
    Scene s = makeScene();
    gx::Mat mask, bgd, fgd, grey(10, 10, GX_8UC1, gx::Scalar(0));
    EXPECT_THROW(gx::grabCut(grey, mask, gx::Rect(1, 1, 5, 5), bgd, fgd, 1, gx::GC_INIT_WITH_RECT),
                 gx::Exception);
    EXPECT_THROW(gx::grabCut(s.image, mask, gx::Rect(), bgd, fgd, 1, gx::GC_EVAL), gx::Exception);
    EXPECT_THROW(gx::grabCut(s.image, mask, gx::Rect(), bgd, fgd, 1, 7), gx::Exception);
    gx::Mat bad(s.image.rows, s.image.cols, GX_8UC1, gx::Scalar(4));
    EXPECT_THROW(gx::grabCut(s.image, bad, gx::Rect(), bgd, fgd, 1, gx::GC_INIT_WITH_MASK),
                 gx::Exception);
    // A rectangle covering the whole image leaves no background to learn from.
    EXPECT_THROW(gx::grabCut(s.image, mask, gx::Rect(0, 0, s.image.cols, s.image.rows), bgd, fgd, 1,
                             gx::GC_INIT_WITH_RECT),
                 gx::Exception);
}

} // namespace
