// Warping, sub-pixel sampling and undistortion: exact values on small images where the
// registered tests' smooth patterns and tolerances cannot tell methods apart.
#include <gtest/gtest.h>

#include <cmath>

#include "gx/gx.h"
#include "gycore/array.h"

namespace {

// A 32F image with value 10 x + y at (x, y): bilinear sampling reproduces it exactly.
gx::Mat ramp(int w, int h) {
    // Takes width first but builds the matrix rows first: ramp(8, 6) has 6 rows and 8 columns,
    // from 0 at (0, 0) to 75 at (7, 5).
    gx::Mat m(h, w, GX_32FC1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) m.at<float>(y, x) = (float)(10 * x + y);
    return m;
}

TEST(Warp, AffineSamplesAtTheInverseMappedPosition) {
    gx::Mat src = ramp(8, 6), dst;
    // Forward map: shift by (-1.25, -0.5); destination (x, y) samples (x + 1.25, y + 0.5).
    double m[6] = {1, 0, -1.25, 0, 1, -0.5};
    gx::Mat M(2, 3, GX_64FC1, m);
    for (int interpolation : {gx::INTER_LINEAR, gx::INTER_AREA}) {
        // The 5 x 4 output keeps the samples inside the 8 x 6 source: x reaches 4 + 1.25 = 5.25
        // and y reaches 3 + 0.5 = 3.5, so no border rule affects the result.
        gx::warpAffine(src, dst, M, gx::Size(5, 4), interpolation);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 5; x++)
                EXPECT_FLOAT_EQ(dst.at<float>(y, x), 10 * (x + 1.25f) + (y + 0.5f))
                    << x << "," << y;
    }
    // The same matrix given as the inverse map samples at (x - 1.25, y - 0.5).
    gx::warpAffine(src, dst, M, gx::Size(5, 4), gx::INTER_LINEAR | gx::WARP_INVERSE_MAP);
    // at() takes the row first, so this is x = 3, y = 2: it samples (1.75, 1.5) and gives 17.5 +
    // 1.5 = 19.
    EXPECT_FLOAT_EQ(dst.at<float>(2, 3), 10 * 1.75f + 1.5f);
}

TEST(Warp, RotationByNinetyDegreesPermutesPixelsExactly) {
    gx::Mat src(3, 3, GX_8UC1), dst;
    // Nine distinct values, so each output pixel reveals which source pixel it came from.
    for (int i = 0; i < 9; i++) src.data[i] = (uchar)(i + 1);
    gx::Mat M = gx::getRotationMatrix2D(gx::Point2f(1, 1), 90, 1);
    // x' = y, y' = 2 - x: counter-clockwise on screen.
    EXPECT_NEAR(M.at<double>(0, 0), 0, 1e-15);
    EXPECT_DOUBLE_EQ(M.at<double>(0, 1), 1);
    EXPECT_DOUBLE_EQ(M.at<double>(1, 0), -1);
    // The shift keeps the centre (1, 1) in place: y' = -1 + 2 = 1.
    EXPECT_NEAR(M.at<double>(1, 2), 2, 1e-15);
    // At whole positions each of these kernels gives its full weight to one pixel, so all four
    // must agree. The cosine of 90 degrees may come out as a tiny non-zero number, and that must
    // not disturb the result.
    for (int interpolation :
         {gx::INTER_NEAREST, gx::INTER_LINEAR, gx::INTER_CUBIC, gx::INTER_LANCZOS4}) {
        gx::warpAffine(src, dst, M, gx::Size(3, 3), interpolation);
        // Inverting the map, destination (x', y') reads source (2 - y', x'). The top row is
        // therefore the right source column from top to bottom: 3, 6, 9.
        const uchar expected[9] = {3, 6, 9, 2, 5, 8, 1, 4, 7};
        for (int i = 0; i < 9; i++)
            EXPECT_EQ(dst.data[i], expected[i]) << interpolation << " " << i;
    }
}

TEST(Warp, OutliersTakeTheFillValueOrKeepTheirs) {
    gx::Mat src(4, 4, GX_8UC1, gx::Scalar(100));
    double m[6] = {1, 0, 10, 0, 1, 0}; // everything maps beyond the right edge
    GxMat M = gxMat(2, 3, GX_64FC1, m);
    // The 7 differs from both the source's 100 and the fill value 50, so a pixel tells whether it
    // was kept, sampled or filled.
    gx::Mat dst(4, 4, GX_8UC1, gx::Scalar(7));
    GxMat s = gx::toGxMat(src), d = gx::toGxMat(dst);
    // Without GX_WARP_FILL_OUTLIERS the 50 is ignored and the destination keeps its old contents.
    gxWarpAffine(&s, &d, &M, GX_INTER_LINEAR, GxScalar(50));
    EXPECT_EQ(dst.at<uchar>(2, 2), 7);
    gxWarpAffine(&s, &d, &M, GX_INTER_LINEAR + GX_WARP_FILL_OUTLIERS, GxScalar(50));
    EXPECT_EQ(dst.at<uchar>(2, 2), 50);
    // Column 3 samples -0.5, within a pixel of the edge: the border pixel repeats; column 2
    // samples -1.5.
    m[2] = 3.5;
    // M is a header over m, so the new shift in m[2] takes effect without building the matrix
    // again.
    gxWarpAffine(&s, &d, &M, GX_INTER_LINEAR + GX_WARP_FILL_OUTLIERS, GxScalar(50));
    EXPECT_EQ(dst.at<uchar>(0, 3), 100);
    EXPECT_EQ(dst.at<uchar>(0, 2), 50);
}

TEST(Warp, AnEmptySourceFillsEveryPixel) {
    // One real byte gives the header a non-null pointer. Its 0 differs from the expected 50 and
    // from the destination's initial 7.
    uchar none[1] = {0};
    GxMat s = gxMat(0, 4, GX_8UC1, none);  // no rows: nothing may be read
    double m[6] = {1, 0, 0.5, 0, 1, -0.5}; // (0, 0) samples (0.5, -0.5)
    GxMat M = gxMat(2, 3, GX_64FC1, m);
    for (int interpolation : {GX_INTER_NN, GX_INTER_LINEAR, GX_INTER_CUBIC}) {
        gx::Mat dst(3, 3, GX_8UC1, gx::Scalar(7));
        GxMat d = gx::toGxMat(dst);
        // The flags hold only the interpolation method, without GX_WARP_FILL_OUTLIERS, and 50 is
        // still expected in every pixel.
        gxWarpAffine(&s, &d, &M, interpolation, GxScalar(50));
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 3; x++) EXPECT_EQ(dst.at<uchar>(y, x), 50) << interpolation;
    }
}

TEST(Warp, PerspectiveTransformMapsTheFourPoints) {
    // Neither quadrilateral is a parallelogram, so no affine map could fit all four pairs and the
    // perspective row of H has to matter.
    gx::Point2f s[4] = {{0, 0}, {9, 1}, {8, 7}, {1, 9}},
                d[4] = {{2, 3}, {20, 0}, {15, 12}, {0, 10}};
    gx::Mat H = gx::getPerspectiveTransform(s, d);
    for (int i = 0; i < 4; i++) {
        // H acts on (x, y, 1). The point is recovered only after dividing X and Y by W, which
        // changes from corner to corner.
        double X = H.at<double>(0, 0) * s[i].x + H.at<double>(0, 1) * s[i].y + H.at<double>(0, 2);
        double Y = H.at<double>(1, 0) * s[i].x + H.at<double>(1, 1) * s[i].y + H.at<double>(1, 2);
        double W = H.at<double>(2, 0) * s[i].x + H.at<double>(2, 1) * s[i].y + H.at<double>(2, 2);
        EXPECT_NEAR(X / W, d[i].x, 1e-9);
        EXPECT_NEAR(Y / W, d[i].y, 1e-9);
    }
    // Three point pairs fix the six affine coefficients, so only the first three are checked; the
    // fourth need not fit.
    gx::Mat A = gx::getAffineTransform(s, d);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(A.at<double>(0, 0) * s[i].x + A.at<double>(0, 1) * s[i].y + A.at<double>(0, 2),
                    d[i].x, 1e-9);
        EXPECT_NEAR(A.at<double>(1, 0) * s[i].x + A.at<double>(1, 1) * s[i].y + A.at<double>(1, 2),
                    d[i].y, 1e-9);
    }
    // A pure scaling homography warps the ramp exactly.
    gx::Point2f u[4] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, v[4] = {{0, 0}, {8, 0}, {8, 8}, {0, 8}};
    gx::Mat dst;
    gx::warpPerspective(ramp(6, 6), dst, gx::getPerspectiveTransform(u, v), gx::Size(8, 8));
    // The homography doubles coordinates, so destination (5, 3) samples (2.5, 1.5), giving 26.5.
    EXPECT_FLOAT_EQ(dst.at<float>(3, 5), 10 * 2.5f + 1.5f);
    // Four points on one line do not determine a homography, so the equations for it have no
    // unique solution.
    gx::Point2f line[4] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    EXPECT_THROW(gx::getPerspectiveTransform(line, d), gx::Exception);
}

TEST(Warp, RemapTakesTwoMapsOrOneTwoChannelMap) {
    gx::Mat src = ramp(6, 5), xmap(3, 4, GX_32FC1), ymap(3, 4, GX_32FC1), xy(3, 4, GX_32FC2);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) {
            // Maps hold absolute source positions, not offsets. Here x runs from 0.25 to 1.75 and
            // y falls from 3.75 to 1.75, all inside the 6 x 5 source, so the ramp stays exact.
            xmap.at<float>(y, x) = xy.at<gx::Vec2f>(y, x)[0] = 0.5f * x + 0.25f;
            ymap.at<float>(y, x) = xy.at<gx::Vec2f>(y, x)[1] = 3.75f - y;
        }
    gx::Mat a, b;
    gx::remap(src, a, xmap, ymap, gx::INTER_LINEAR);
    gx::remap(src, b, xy, gx::Mat(), gx::INTER_LINEAR);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) {
            float expected = 10 * (0.5f * x + 0.25f) + 3.75f - y;
            EXPECT_FLOAT_EQ(a.at<float>(y, x), expected);
            EXPECT_FLOAT_EQ(b.at<float>(y, x), expected);
        }
    // The two-channel map already carries y, so a second map beside it is refused.
    EXPECT_THROW(gx::remap(src, a, xy, ymap, gx::INTER_LINEAR), gx::Exception);
    // The y map is cut to 2 rows while the x map has 3; the two must have the same size.
    EXPECT_THROW(gx::remap(src, a, xmap, ymap(gx::Range(0, 2), gx::Range::all()), 1),
                 gx::Exception);
}

// Bilinear value at (x, y) from the four taps around it, taps outside repeating the border.
double bilinear(const gx::Mat& m, int c, double x, double y) {
    auto at = [&](int xi, int yi) {
        // Clamping makes index -1 read column 0 and, with 3 columns, index 3 read column 2.
        xi = std::min(std::max(xi, 0), m.cols - 1), yi = std::min(std::max(yi, 0), m.rows - 1);
        return m.depth() == GX_8U ? (double)m.ptr<uchar>(yi)[xi * m.channels() + c]
                                  : (double)m.ptr<float>(yi)[xi * m.channels() + c];
    };
    // Floor is needed for negative positions: -0.75 gives x0 = -1 and fx = 0.25, while a plain
    // cast would give 0 and a negative weight.
    int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
    double fx = x - x0, fy = y - y0;
    return (1 - fx) * (1 - fy) * at(x0, y0) + fx * (1 - fy) * at(x0 + 1, y0) +
           (1 - fx) * fy * at(x0, y0 + 1) + fx * fy * at(x0 + 1, y0 + 1);
}

TEST(Warp, BilinearSamplesAtFractionsInBothAxesUpToTheBorder) {
    // Destination (x, y) samples (x - 0.75, y - 0.25): columns -0.75 (left of the source, the
    // border repeats), 0.25, 1.25, 2.25 (right of the last column) and 3.25 (outlier), rows
    // -0.25 .. 3.75 likewise. Values are multiples of 16, so quarter steps blend exactly in
    // 8 bits too; the source has no linear structure that would hide a misweighted tap.
    const float v[3][3] = {{0, 160, 32}, {64, 16, 240}, {128, 48, 96}};
    // Used with GX_WARP_INVERSE_MAP below, so the shifts are applied directly to destination
    // coordinates, and the affine and remap passes sample the same positions.
    double m[6] = {1, 0, -0.75, 0, 1, -0.25};
    GxMat M = gxMat(2, 3, GX_64FC1, m);
    gx::Mat xmap(5, 5, GX_32FC1), ymap(5, 5, GX_32FC1);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 5; x++)
            xmap.at<float>(y, x) = x - 0.75f, ymap.at<float>(y, x) = y - 0.25f;
    GxMat mx = gx::toGxMat(xmap), my = gx::toGxMat(ymap);
    for (int type : {GX_8UC1, GX_8UC3, GX_32FC1}) {
        gx::Mat src(3, 3, type);
        int cn = src.channels();
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 3; x++)
                for (int c = 0; c < cn; c++) {
                    // Channel 1 holds the complement to 240, so mixing up channels changes the
                    // result. The values stay multiples of 16 between 0 and 240 and fit 8 bits.
                    float value = c == 1 ? 240 - v[y][x] : v[y][x];
                    if (src.depth() == GX_8U)
                        src.ptr<uchar>(y)[x * cn + c] = (uchar)value;
                    else
                        src.ptr<float>(y)[x * cn + c] = value;
                }
        GxMat s = gx::toGxMat(src);
        for (bool fill : {false, true}) {
            for (bool by_map : {false, true}) {
                SCOPED_TRACE(testing::Message() << "type " << type << (fill ? ", fill" : ", keep")
                                                << (by_map ? ", remap" : ", affine"));
                // Created afresh for each pass, because the keep passes expect the initial 7 to
                // survive in the outliers.
                gx::Mat dst(5, 5, type, gx::Scalar::all(7));
                GxMat d = gx::toGxMat(dst);
                int flags = GX_INTER_LINEAR + (fill ? GX_WARP_FILL_OUTLIERS : 0);
                if (by_map)
                    gxRemap(&s, &d, &mx, &my, flags, gxScalarAll(50));
                else
                    gxWarpAffine(&s, &d, &M, flags + GX_WARP_INVERSE_MAP, gxScalarAll(50));
                for (int y = 0; y < 5; y++)
                    for (int x = 0; x < 5; x++)
                        for (int c = 0; c < cn; c++) {
                            double got = dst.depth() == GX_8U ? dst.ptr<uchar>(y)[x * cn + c]
                                                              : dst.ptr<float>(y)[x * cn + c];
                            // Column 4 samples 3.25 and row 4 samples 3.75, more than a pixel past
                            // the last index 2, so they are outliers. Column 0 at -0.75 is within
                            // a pixel and is still blended.
                            double expected = x == 4 || y == 4
                                                  ? (fill ? 50 : 7)
                                                  : bilinear(src, c, x - 0.75, y - 0.25);
                            EXPECT_NEAR(got, expected, 1e-4) << x << "," << y << " channel " << c;
                        }
                if (type == GX_8UC1) {
                    // by hand: (0.25, 0.75) blends 0, 160 over 64, 16: 40 + 0.75 (52 - 40);
                    // (2.25, 0.75) repeats column 2: 32 + 0.75 (240 - 32)
                    EXPECT_EQ(dst.at<uchar>(1, 1), 49);
                    EXPECT_EQ(dst.at<uchar>(1, 3), 188);
                }
            }
        }
    }
}

TEST(Warp, RefusesBadArguments) {
    gx::Mat src(4, 4, GX_8UC1, gx::Scalar(1)), dst;
    // The zero 2 x 3 matrix has no inverse, which the forward map needs; the other has the wrong
    // shape and an integer depth.
    gx::Mat singular(2, 3, GX_64FC1, gx::Scalar(0)), wrong(3, 3, GX_32SC1, gx::Scalar(0));
    EXPECT_THROW(gx::warpAffine(src, dst, singular, gx::Size(4, 4)), gx::Exception);
    EXPECT_THROW(gx::warpAffine(src, dst, wrong, gx::Size(4, 4)), gx::Exception);
    // A homography is 3 x 3, so a 2 x 3 matrix does not fit here.
    EXPECT_THROW(gx::warpPerspective(src, dst, singular, gx::Size(4, 4)), gx::Exception);
    // Rotation by 0 at scale 1 is the identity, a valid matrix, so the two refusals below must
    // come from the interpolation value and the 64F source.
    gx::Mat M = gx::getRotationMatrix2D(gx::Point2f(1, 1), 0, 1);
    EXPECT_THROW(gx::warpAffine(src, dst, M, gx::Size(4, 4), 7), gx::Exception);
    gx::Mat s64(4, 4, GX_64FC1, gx::Scalar(1));
    EXPECT_THROW(gx::warpAffine(s64, dst, M, gx::Size(4, 4)), gx::Exception);
}

TEST(SubPix, RectangleRepeatsTheBorderAndQuadrangleIsCentred) {
    gx::Mat src = ramp(5, 4), patch;
    // The first sample lies (size - 1) / 2 before the centre: 2.25 - 1 = 1.25 across and 1.5 - 0.5
    // = 1 down.
    gx::getRectSubPix(src, gx::Size(3, 2), gx::Point2f(2.25f, 1.5f), patch);
    // Top-left sample at (1.25, 1).
    EXPECT_FLOAT_EQ(patch.at<float>(0, 0), 10 * 1.25f + 1);
    EXPECT_FLOAT_EQ(patch.at<float>(1, 2), 10 * 3.25f + 2);
    // Centred at the right edge: columns beyond it repeat the last one, rows beyond the
    // bottom the last row.
    gx::getRectSubPix(src, gx::Size(3, 3), gx::Point2f(4.5f, 3.25f), patch);
    EXPECT_FLOAT_EQ(patch.at<float>(0, 0), 10 * 3.5f + 2.25f);
    EXPECT_FLOAT_EQ(patch.at<float>(0, 2), 10 * 4 + 2.25f);
    EXPECT_FLOAT_EQ(patch.at<float>(2, 2), 10 * 4 + 3);
    // 8U source into a 32F patch keeps the fractions.
    gx::Mat bytes(4, 5, GX_8UC1);
    src.convertTo(bytes, GX_8U);
    // A 1 x 1 patch samples the centre itself: halfway between 10 and 20 in row 0, which is 15.
    gx::getRectSubPix(bytes, gx::Size(1, 1), gx::Point2f(1.5f, 0), patch, GX_32F);
    EXPECT_FLOAT_EQ(patch.at<float>(0, 0), 15);
    // A quadrangle under a rotation by 90 degrees about its centre.
    double m[6] = {0, -1, 2, 1, 0, 1.5};
    GxMat M = gxMat(2, 3, GX_64FC1, m);
    // Allocated beforehand, since the plain interface receives only a header and takes the patch
    // size from it.
    gx::Mat quad(3, 3, GX_32FC1);
    GxMat s = gx::toGxMat(src), q = gx::toGxMat(quad);
    // The matrix is applied to offsets from the patch centre, not to pixel indices. For i = 0, j =
    // 2 the offset (1, -1) samples (3, 2.5), giving 32.5.
    gxGetQuadrangleSubPix(&s, &q, &M);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_FLOAT_EQ(quad.at<float>(i, j), 10 * (2 - (i - 1)) + 1.5f + (j - 1));
}

TEST(Undistort, NoDistortionIsTheIdentityAndMapsInvertTheModel) {
    gx::Mat src(6, 7, GX_8UC3), dst;
    for (int i = 0; i < 6 * 7 * 3; i++) src.data[i] = (uchar)(i * 7);
    double a[9] = {100, 0, 3, 0, 120, 2.5, 0, 0, 1};
    gx::Mat A(3, 3, GX_64FC1, a);
    // An empty coefficient matrix means no distortion; every sample then falls on a whole pixel,
    // so the bytes must match exactly.
    gx::undistort(src, dst, A, gx::Mat());
    ASSERT_EQ(dst.size(), src.size());
    for (int i = 0; i < 6 * 7 * 3; i++) EXPECT_EQ(dst.data[i], src.data[i]);
    // Radial k1 only: the map of (u, v) is the distorted position of its normalised point.
    float k[4] = {0.5f, 0, 0, 0};
    gx::Mat K(1, 4, GX_32FC1, k), map1, map2;
    gx::initUndistortMap(A, K, gx::Size(7, 6), map1, map2);
    // For pixel (6, 1) this gives x = 0.03, y = -0.0125 and r of about 1.00053. The maps then hold
    // about 6.0016 and 0.9992, shifts well above the 1e-4 tolerance, so ignoring k1 would fail.
    double x = (6 - 3) / 100.0, y = (1 - 2.5) / 120.0, r = 1 + 0.5 * (x * x + y * y);
    EXPECT_NEAR(map1.at<float>(1, 6), x * r * 100 + 3, 1e-4);
    EXPECT_NEAR(map2.at<float>(1, 6), y * r * 120 + 2.5, 1e-4);
    // Both vectors are all zero, so only the number of coefficients can cause the refusal; five in
    // a column are accepted as well as four in a row.
    gx::Mat five(5, 1, GX_64FC1, gx::Scalar(0)), six(6, 1, GX_64FC1, gx::Scalar(0));
    EXPECT_NO_THROW(gx::undistort(src, dst, A, five));
    EXPECT_THROW(gx::undistort(src, dst, A, six), gx::Exception);
}

} // namespace
