// Optical flow: the trackers and dense flows on rendered textures with a known motion, lost
// points, and argument errors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gx/gx.h"
#include "gycore/array.h"
#include "gycore/rng.h"

namespace {

// A smooth texture with structure in every direction and no period within the images.
double texture(double x, double y) {
    // The five amplitudes add up to 134 around 128, so values stay within -6 and 262 and only rare
    // extremes are clipped when rendered to 8 bits. The last term multiplies x by y, which keeps
    // the pattern from repeating.
    return 128 + 38 * std::sin(0.105 * x + 0.065 * y) + 34 * std::sin(-0.085 * x + 0.145 * y + 1) +
           28 * std::sin(0.165 * x - 0.035 * y + 2) + 22 * std::cos(0.055 * x + 0.205 * y) +
           12 * std::sin(0.31 * x + 0.23 * y) * std::cos(0.019 * x * y / 40);
}

// The texture seen through a motion: pixel q shows the texture at back(q).
template <typename Back> gx::Mat render(int w, int h, Back back) {
    // The texture is evaluated afresh at each mapped position instead of resampling an image, so a
    // sub-pixel motion carries no interpolation error, only the rounding to 8 bits.
    gx::Mat m(h, w, GX_8UC1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // back works in place: it receives the output pixel and must overwrite it with the
            // texture position, so it is the inverse of the motion under test.
            double sx = x, sy = y;
            back(&sx, &sy);
            m.at<uchar>(y, x) = gx::saturate_cast<uchar>(texture(sx, sy));
        }
    return m;
}

// Subtracting the shift moves the content forward by it: with dx = 6.35, pixel 10 shows the
// texture at 3.65, so what was at p is found at p + (dx, dy).
gx::Mat shifted(int w, int h, double dx, double dy) {
    return render(w, h, [=](double* x, double* y) { *x -= dx, *y -= dy; });
}

// The offsets 0.3 and 0.6 keep the points off the pixel centres, so the trackers must interpolate.
// A 160 x 120 image with margin 20 and step 15 gives 8 columns by 6 rows, 48 points.
std::vector<gx::Point2f> grid(int w, int h, int margin, int step) {
    std::vector<gx::Point2f> pts;
    for (int y = margin; y < h - margin; y += step)
        for (int x = margin; x < w - margin; x += step)
            pts.push_back(gx::Point2f(x + 0.3f, y + 0.6f));
    return pts;
}

TEST(PyrLK, RecoversASubPixelShift) {
    const double dx = 6.35, dy = -4.65;
    gx::Mat a = shifted(160, 120, 0, 0), b = shifted(160, 120, dx, dy);
    std::vector<gx::Point2f> from = grid(160, 120, 20, 15), to;
    std::vector<uchar> status;
    std::vector<float> err;
    // Three levels above the full image halve the motion three times: 6.35 pixels become about 0.8
    // at the coarsest, well inside the 15-pixel window.
    gx::calcOpticalFlowPyrLK(a, b, from, to, status, err, gx::Size(15, 15), 3);
    ASSERT_EQ(to.size(), from.size());
    for (size_t i = 0; i < from.size(); i++) {
        ASSERT_TRUE(status[i]) << i;
        EXPECT_NEAR(to[i].x - from[i].x, dx, 0.05) << i;
        EXPECT_NEAR(to[i].y - from[i].y, dy, 0.05) << i;
        EXPECT_LT(err[i], 2.f) << i;
    }
}

TEST(PyrLK, StartsFromInitialGuesses) {
    // Without a pyramid a 9-pixel motion is out of reach unless the guess brings it close.
    gx::Mat a = shifted(120, 100, 0, 0), b = shifted(120, 100, 9, 0);
    std::vector<gx::Point2f> from{gx::Point2f(50.5f, 50.5f)};
    // The true position is 50.5 + 9 = 59.5, so this guess leaves one pixel of motion to find.
    std::vector<gx::Point2f> guess{gx::Point2f(58.5f, 50.5f)};
    std::vector<uchar> status;
    std::vector<float> err;
    // With the initial-guess flag, guess is read as the starting position and then overwritten
    // with the result; the level count of 0 keeps the search on the full image.
    gx::calcOpticalFlowPyrLK(a, b, from, guess, status, err, gx::Size(15, 15), 0,
                             gx::TermCriteria(3, 30, 0.01), 0.5, GX_LKFLOW_INITIAL_GUESSES);
    ASSERT_TRUE(status[0]);
    EXPECT_NEAR(guess[0].x, 59.5f, 0.05);
    EXPECT_NEAR(guess[0].y, 50.5f, 0.05);
}

TEST(PyrLK, LosesPointsOnFlatImagesAndOutside) {
    gx::Mat flat(60, 60, GX_8UC1, gx::Scalar(90));
    gx::Mat tex = shifted(60, 60, 0, 0);
    std::vector<gx::Point2f> from{gx::Point2f(30, 30)}, to;
    std::vector<uchar> status;
    std::vector<float> err;
    // A constant image has no gradient, so the flow equations have no unique solution: the point
    // must be reported lost, yet its output still holds the input position.
    gx::calcOpticalFlowPyrLK(flat, flat, from, to, status, err, gx::Size(9, 9), 2);
    EXPECT_EQ(status[0], 0);
    EXPECT_FLOAT_EQ(to[0].x, 30.f);
    // The point lies 40 pixels left of the image, far more than half the 9-pixel window, so the
    // window does not touch a single pixel even though the image is textured.
    from[0] = gx::Point2f(-40, 10);
    gx::calcOpticalFlowPyrLK(tex, tex, from, to, status, err, gx::Size(9, 9), 2);
    EXPECT_EQ(status[0], 0);
}

TEST(AffinePyrLK, RecoversRotationAndScale) {
    const int w = 160, h = 120;
    // The scale 1.03 is folded into c and s, so the matrix is S = [c -s; s c] and its determinant
    // is 1.03 squared, about 1.061, not 1.
    const double c = std::cos(0.05) * 1.03, s = std::sin(0.05) * 1.03, cx = 80, cy = 60;
    const double tx = 3.2, ty = -2.1;
    // Forward map q = S (p - centre) + centre + t; pixel q of the second image shows S^-1.
    gx::Mat a = shifted(w, h, 0, 0);
    gx::Mat b = render(w, h, [&](double* x, double* y) {
        // For a scaled rotation the inverse is the transpose over the determinant, hence the
        // changed signs of s below. The translation and centre come off first, and the centre is
        // added back last.
        double qx = *x - cx - tx, qy = *y - cy - ty, det = c * c + s * s;
        *x = (c * qx + s * qy) / det + cx;
        *y = (-s * qx + c * qy) / det + cy;
    });
    std::vector<gx::Point2f> from = grid(w, h, 30, 20);
    size_t n = from.size();
    std::vector<gx::Point2f> to(n);
    std::vector<char> status(n);
    // Each point owns six consecutive floats in m, a 2 x 3 matrix stored by rows.
    std::vector<float> err(n), m(6 * n);
    GxMat ca = a, cb = b;
    gxCalcAffineFlowPyrLK(&ca, &cb, nullptr, nullptr, (const GxPoint2D32f*)from.data(),
                          (GxPoint2D32f*)to.data(), m.data(), (int)n, GxSize(21, 21), 2,
                          status.data(), err.data(), GxTermCriteria(3, 50, 0.001), 0);
    for (size_t i = 0; i < n; i++) {
        ASSERT_TRUE(status[i]) << i;
        // The expected position uses the forward map, while the image was rendered with its
        // inverse; mixing up the two would reverse the rotation.
        double ex = c * (from[i].x - cx) - s * (from[i].y - cy) + cx + tx;
        double ey = s * (from[i].x - cx) + c * (from[i].y - cy) + cy + ty;
        EXPECT_NEAR(to[i].x, ex, 0.1) << i;
        EXPECT_NEAR(to[i].y, ey, 0.1) << i;
        const float* A = &m[6 * i];
        EXPECT_NEAR(A[0], c, 0.01);
        EXPECT_NEAR(A[1], -s, 0.01);
        EXPECT_NEAR(A[3], s, 0.01);
        EXPECT_NEAR(A[4], c, 0.01);
        // The third column is the displacement of the point itself, not the translation of the map
        // about the origin, so it is compared with to - from and not with tx.
        EXPECT_NEAR(A[2], to[i].x - from[i].x, 1e-4);
        EXPECT_NEAR(A[5], to[i].y - from[i].y, 1e-4);
    }
}

// Mean end-point error of a 32FC2 flow against truth(x, y) over the interior.
template <typename Truth> double meanFlowError(const gx::Mat& flow, int margin, Truth truth) {
    // The border is left out because windows there reach past the image. The margin must leave at
    // least one pixel inside, since the sum is divided by the count n.
    double sum = 0;
    int n = 0;
    for (int y = margin; y < flow.rows - margin; y++)
        for (int x = margin; x < flow.cols - margin; x++) {
            double u, v;
            truth(x, y, &u, &v);
            sum += std::hypot(flow.at<float>(y, 2 * x) - u, flow.at<float>(y, 2 * x + 1) - v);
            n++;
        }
    return sum / n;
}

TEST(Farneback, FollowsAnAffineMotion) {
    const int w = 160, h = 120;
    // p -> M p + t about the centre: a slight zoom and shear with a translation.
    const double m11 = 1.02, m12 = 0.01, m21 = -0.015, m22 = 0.99, tx = 2.5, ty = 1.5;
    // The determinant is 1.02 * 0.99 + 0.01 * 0.015 = 1.00995; the render below needs it to invert
    // M.
    const double cx = 80, cy = 60, det = m11 * m22 - m12 * m21;
    gx::Mat a = shifted(w, h, 0, 0);
    gx::Mat b = render(w, h, [&](double* x, double* y) {
        double qx = *x - cx - tx, qy = *y - cy - ty;
        *x = (m22 * qx - m12 * qy) / det + cx;
        *y = (-m21 * qx + m11 * qy) / det + cy;
    });
    // The flow is the mapped position minus the pixel. At the centre it is (2.5, 1.5), at the
    // corner (0, 0) it is (0.3, 3.3), so a single constant flow would not fit.
    auto truth = [&](int x, int y, double* u, double* v) {
        *u = m11 * (x - cx) + m12 * (y - cy) + cx + tx - x;
        *v = m21 * (x - cx) + m22 * (y - cy) + cy + ty - y;
    };
    // Both ways of weighting the averaging window, the plain box and the Gaussian, have to meet
    // the same error bound.
    for (int flags : {0, (int)gx::OPTFLOW_FARNEBACK_GAUSSIAN}) {
        gx::Mat flow;
        gx::calcOpticalFlowFarneback(a, b, flow, 0.5, 3, 15, 5, 5, 1.1, flags);
        ASSERT_EQ(flow.type(), GX_32FC2);
        EXPECT_LT(meanFlowError(flow, 16, truth), 0.2) << flags;
    }
}

// The dense methods of two planes, on a small smooth translation.
TEST(DenseFlow, LucasKanadeAndHornSchunckFollowASmallShift) {
    const int w = 80, h = 60;
    const double dx = 0.4, dy = -0.25;
    gx::Mat a = shifted(w, h, 0, 0), b = shifted(w, h, dx, dy);
    gx::Mat vx(h, w, GX_32FC1), vy(h, w, GX_32FC1);
    // The headers cx and cy share the pixels of vx and vy, so the C calls write straight into the
    // matrices that check reads.
    GxMat ca = a, cb = b, cx = vx, cy = vy;
    // Interleaves the two planes into one two-channel flow so that meanFlowError can be used. It
    // reads whatever the latest call left in vx and vy, so it must run right after each method.
    auto check = [&](const char* what) {
        gx::Mat flow(h, w, GX_32FC2);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                flow.at<float>(y, 2 * x) = vx.at<float>(y, x);
                flow.at<float>(y, 2 * x + 1) = vy.at<float>(y, x);
            }
        EXPECT_LT(
            meanFlowError(flow, 10, [&](int, int, double* u, double* v) { *u = dx, *v = dy; }), 0.1)
            << what;
    };
    gxCalcOpticalFlowLK(&ca, &cb, GxSize(9, 9), &cx, &cy);
    check("LK");
    // The 0 asks for a start without the previous velocities, so the Lucas-Kanade result still in
    // vx and vy does not help this method.
    gxCalcOpticalFlowHS(&ca, &cb, 0, &cx, &cy, 0.05, GxTermCriteria(3, 300, 1e-4));
    check("HS");
}

TEST(DenseFlow, BlockMatchingFindsAnIntegerShift) {
    gx::Mat a(50, 60, GX_8UC1);
    // Independent random pixels make each block practically unique, so a wrong offset cannot match
    // as well as the true one.
    gx::RNG rng(5);
    for (int y = 0; y < a.rows; y++)
        for (int x = 0; x < a.cols; x++) a.at<uchar>(y, x) = (uchar)rng.next();
    gx::Mat b(a.size(), GX_8UC1, gx::Scalar(0));
    // 57 x 48 is the 60 x 50 image less the shift (3, 2), the largest part that still fits after
    // moving. The strips of b left uncovered stay 0.
    gx::Mat src = a(gx::Rect(0, 0, 57, 48)), dst = b(gx::Rect(3, 2, 57, 48));
    src.copyTo(dst); // content moves by (3, 2)
    const int bw = 8, bh = 8, sw = 4, sh = 4;
    // One vector per block position: (50 - 8) / 4 = 10 rows and (60 - 8) / 4 = 13 columns.
    gx::Mat vx((a.rows - bh) / sh, (a.cols - bw) / sw, GX_32FC1), vy(vx.size(), GX_32FC1);
    GxMat ca = a, cb = b, cx = vx, cy = vy;
    // The search range of 4 in each direction covers the shift of 3 and 2.
    gxCalcOpticalFlowBM(&ca, &cb, GxSize(bw, bh), GxSize(sw, sh), GxSize(4, 4), 0, &cx, &cy);
    for (int i = 0; i < vx.rows; i++)
        for (int j = 0; j < vx.cols; j++) {
            if (j * sw + 3 + bw > a.cols || i * sh + 2 + bh > a.rows) continue;
            EXPECT_EQ(vx.at<float>(i, j), 3.f) << i << " " << j;
            EXPECT_EQ(vy.at<float>(i, j), 2.f) << i << " " << j;
        }
}

TEST(OpticalFlow, RefusesBadArguments) {
    gx::Mat a(40, 40, GX_8UC1, gx::Scalar(0)), b(30, 40, GX_8UC1, gx::Scalar(0));
    gx::Mat c3(40, 40, GX_8UC3, gx::Scalar(0));
    gx::Mat vx(40, 40, GX_32FC1), vy(40, 40, GX_32FC1), small(10, 10, GX_32FC1), flow;
    GxMat ca = a, cb = b, c3m = c3, cx = vx, cy = vy, cs = small;
    // The calls each break one rule: here the heights differ, 40 against 30, then come three
    // channels, an even window side and a velocity plane of the wrong size.
    EXPECT_THROW(gxCalcOpticalFlowLK(&ca, &cb, GxSize(5, 5), &cx, &cy), gx::Exception);
    EXPECT_THROW(gxCalcOpticalFlowLK(&ca, &c3m, GxSize(5, 5), &cx, &cy), gx::Exception);
    EXPECT_THROW(gxCalcOpticalFlowLK(&ca, &ca, GxSize(4, 5), &cx, &cy), gx::Exception);
    EXPECT_THROW(gxCalcOpticalFlowHS(&ca, &ca, 0, &cs, &cy, 1, GxTermCriteria(1, 5, 0)),
                 gx::Exception);
    // With 8 x 8 blocks and a step of 1 the velocity planes would have to be 32 x 32, so the 40 x
    // 40 ones do not fit.
    EXPECT_THROW(
        gxCalcOpticalFlowBM(&ca, &ca, GxSize(8, 8), GxSize(1, 1), GxSize(2, 2), 0, &cx, &cy),
        gx::Exception);
    // The pyramid scale must be below 1 for the levels to shrink; 1.5 would enlarge them.
    EXPECT_THROW(gx::calcOpticalFlowFarneback(a, a, flow, 1.5, 3, 9, 3, 5, 1.1, 0), gx::Exception);
    GxPoint2D32f p(5, 5), q;
    char st = 0;
    EXPECT_THROW(gxCalcOpticalFlowPyrLK(&ca, &ca, nullptr, nullptr, &p, &q, -1, GxSize(9, 9), 1,
                                        &st, nullptr, GxTermCriteria(1, 5, 0), 0),
                 gx::Exception);
    // The count is valid this time, so the refusal has to come from the differing image heights.
    EXPECT_THROW(gxCalcOpticalFlowPyrLK(&ca, &cb, nullptr, nullptr, &p, &q, 1, GxSize(9, 9), 1, &st,
                                        nullptr, GxTermCriteria(1, 5, 0), 0),
                 gx::Exception);
}

} // namespace
