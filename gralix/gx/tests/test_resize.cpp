// Resizing: small hand-computed cases per method, area averages against box sums of
// the integral image, the source ROI onto the whole destination, and argument errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "gx/gx.h"
#include "gycore/array.h"

namespace {

// Fills the matrix as one run of values, which works because a freshly created matrix has no gaps
// between its rows. Any type other than GX_8UC1 is written as float, so only GX_32FC1 may be
// passed besides it.
gx::Mat fromValues(int rows, int cols, const std::vector<int>& v, int type = GX_8UC1) {
    gx::Mat m(rows, cols, type);
    for (int i = 0; i < rows * cols; i++) {
        if (type == GX_8UC1)
            m.data[i] = (uchar)v[i];
        else
            ((float*)m.data)[i] = (float)v[i];
    }
    return m;
}

// Reads one value per column, so an image with several channels must first be reshaped to one.
// Floats are rounded half to even, which lets 8-bit and float results share one expected list.
std::vector<int> valuesOf(const gx::Mat& m) {
    std::vector<int> v;
    for (int y = 0; y < m.rows; y++)
        for (int x = 0; x < m.cols; x++)
            v.push_back(m.depth() == GX_8U ? m.at<uchar>(y, x) : gxRound(m.at<float>(y, x)));
    return v;
}

// The target size is given, so the two scale factors are left at 0 and follow from the sizes.
gx::Mat resized(const gx::Mat& src, int w, int h, int method) {
    gx::Mat dst;
    gx::resize(src, dst, gx::Size(w, h), 0, 0, method);
    return dst;
}

// Width comes before height here, the reverse of the matrix constructor. Float values are
// multiples of 1/64 up to about 156.2, which a float holds exactly, and the same seed gives the
// same image.
gx::Mat randomImage(int w, int h, int type, unsigned seed) {
    gx::Mat m(h, w, type);
    std::mt19937 rng(seed);
    int n = w * GX_MAT_CN(type);
    for (int y = 0; y < h; y++)
        for (int i = 0; i < n; i++) {
            if (GX_MAT_DEPTH(type) == GX_8U)
                m.ptr<uchar>(y)[i] = (uchar)rng();
            else
                m.ptr<float>(y)[i] = (float)(rng() % 10000) / 64.f;
        }
    return m;
}

TEST(Resize, HandComputedCases) {
    struct Case {
        const char* what;
        int sw, sh;
        std::vector<int> src;
        int dw, dh, method;
        std::vector<int> want;
    };
    // Worked values: in the 2x enlargement, destination 1 sits at 1.5 / 2 - 0.5 = 0.25, giving
    // 0.75 * 0 + 0.25 * 40 = 10. In "area 3 to 2", each destination pixel covers 1.5 source
    // pixels, so the first is (0 + 0.5 * 30) / 1.5 = 10 and the second (0.5 * 30 + 60) / 1.5 = 50.
    // The second 2x2 block sums to 25, and 6.25 rounds to 6.
    const Case cases[] = {
        {"bilinear 2x up",
         2,
         2,
         {0, 40, 80, 120},
         4,
         4,
         GX_INTER_LINEAR,
         {0, 10, 30, 40, 20, 30, 50, 60, 60, 70, 90, 100, 80, 90, 110, 120}},
        // Exact halves round to even: 2.5 -> 2, 4.5 -> 4, 10.5 -> 10, 12.5 -> 12.
        {"bilinear 2x down",
         4,
         4,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         2,
         2,
         GX_INTER_LINEAR,
         {2, 4, 10, 12}},
        {"bilinear 1 row, 3 to 2", 3, 1, {0, 30, 90}, 2, 1, GX_INTER_LINEAR, {8, 75}},
        {"nearest 3 to 6", 3, 1, {1, 2, 3}, 6, 1, GX_INTER_NN, {1, 1, 2, 2, 3, 3}},
        {"nearest 6 to 3 (left edges)", 6, 1, {1, 2, 3, 4, 5, 6}, 3, 1, GX_INTER_NN, {1, 3, 5}},
        {"area 3 to 2", 3, 1, {0, 30, 60}, 2, 1, GX_INTER_AREA, {10, 50}},
        {"area 2x2 blocks", 4, 2, {0, 2, 4, 6, 2, 4, 6, 9}, 2, 1, GX_INTER_AREA, {2, 6}},
        {"area 2 to 4 (box upsampling)", 2, 1, {10, 50}, 4, 1, GX_INTER_AREA, {10, 10, 50, 50}},
        {"cubic of a constant", 3, 3, std::vector<int>(9, 77), 5, 4, GX_INTER_CUBIC,
         std::vector<int>(20, 77)},
        {"Lanczos of a constant", 5, 4, std::vector<int>(20, 91), 3, 7, GX_INTER_LANCZOS4,
         std::vector<int>(21, 91)},
    };
    for (const Case& c : cases) {
        gx::Mat src = fromValues(c.sh, c.sw, c.src);
        EXPECT_EQ(valuesOf(resized(src, c.dw, c.dh, c.method)), c.want) << c.what;
        // The float path rounds to the same values.
        gx::Mat f = fromValues(c.sh, c.sw, c.src, GX_32FC1);
        EXPECT_EQ(valuesOf(resized(f, c.dw, c.dh, c.method)), c.want) << c.what << " (float)";
    }
}

// Destination centres 0 and 1 sit at source positions 0.25 and 1.75.
TEST(Resize, BilinearWeightsFollowPixelCentres) {
    gx::Mat src = fromValues(1, 3, {0, 30, 90}, GX_32FC1);
    gx::Mat dst = resized(src, 2, 1, GX_INTER_LINEAR);
    // Position 0.25 gives 0.75 * 0 + 0.25 * 30 = 7.5, and 1.75 gives 0.25 * 30 + 0.75 * 90 = 75.
    // The float image shows the 7.5 that the 8-bit case rounds to 8.
    EXPECT_FLOAT_EQ(dst.at<float>(0, 0), 7.5f);
    EXPECT_FLOAT_EQ(dst.at<float>(0, 1), 75.f);
}

// 8-bit bilinear resizing is fixed point with 11-bit weights: source rows interpolated across,
// then down, rounded half to even. Random sizes up and down, one and three channels, cover the
// vector pass down and its row tails.
TEST(Resize, Bilinear8BitFollowsItsFixedPointFormula) {
    std::mt19937 rng(41);
    // Finds the two source pixels around destination x and returns the weight of the second in
    // 1/2048 units. From 3 to 2, x = 1 lies at 1.75, so i0 = 1, i1 = 2 and the weight is 1536.
    // Before the first centre or from the last one on, the weight is 0 and the edge pixel counts
    // alone.
    auto taps = [](int x, int src, int dst, int& i0, int& i1) {
        const double p = (x + 0.5) * src / dst - 0.5;
        i0 = (int)std::floor(p);
        double f = p - i0;
        if (i0 < 0) i0 = 0, f = 0;
        if (i0 >= src - 1) i0 = src - 1, f = 0;
        i1 = std::min(i0 + 1, src - 1);
        return gxRound(f * 2048);
    };
    // Only the first wrong pixel is reported, and the count then ends the loop over cases, so a
    // broken formula does not flood the log.
    int wrong = 0;
    // Small sizes of every kind, then single-channel rows up to 700 wide shrunk to 0.15 .. 1.2
    // of their width, as the cascade trainers' background walk does.
    for (int c = 0; c < 3600 && wrong == 0; c++) {
        // The last 600 cases are the wide ones, and they stay single-channel; among the others,
        // one in four has three channels.
        const bool wide = c >= 3000;
        const int cn = !wide && c % 4 == 3 ? 3 : 1;
        int sw = 1 + (int)(rng() % 70), sh = 1 + (int)(rng() % 40);
        int dw = 1 + (int)(rng() % 70), dh = 1 + (int)(rng() % 40);
        if (wide) {
            sw = 16 + (int)(rng() % 685), sh = 1 + (int)(rng() % 6), dh = 1 + (int)(rng() % 6);
            dw = std::max(1, (int)(sw * (0.15 + (rng() % 1000) * 0.00105)));
        }
        const gx::Mat src = randomImage(sw, sh, GX_MAKETYPE(GX_8U, cn), (unsigned)c);
        const gx::Mat dst = resized(src, dw, dh, GX_INTER_LINEAR);
        for (int y = 0; y < dh; y++) {
            int y0, y1;
            const int b = taps(y, sh, dh, y0, y1);
            for (int x = 0; x < dw; x++) {
                int x0, x1;
                const int a = taps(x, sw, dw, x0, x1);
                for (int k = 0; k < cn; k++) {
                    auto across = [&](int row) {
                        const uchar* r = src.ptr<uchar>(row);
                        return r[x0 * cn + k] * (2048 - a) + r[x1 * cn + k] * a;
                    };
                    // The two weights in each direction add up to 2048, so v is at most 255 * 2048
                    // * 2048 = 1069547520, which fits a 32-bit int even with the rounding term
                    // added.
                    const int v = across(y0) * (2048 - b) + across(y1) * b;
                    // Dividing by 2^22 removes both 11-bit weights. The added term is half minus
                    // one, plus one more when the whole part is odd, so an exact half goes to the
                    // even side: 2.5 stays at 2 and 3.5 becomes 4.
                    const int expected = (v + (1 << 21) - 1 + ((v >> 22) & 1)) >> 22;
                    if (dst.ptr<uchar>(y)[x * cn + k] != expected && wrong++ == 0)
                        ADD_FAILURE() << sw << "x" << sh << " to " << dw << "x" << dh << ", " << cn
                                      << " channels: pixel " << x << "," << y << " is "
                                      << (int)dst.ptr<uchar>(y)[x * cn + k] << ", not " << expected;
                }
            }
        }
    }
}

// The cubic kernel (a = -0.75) at offsets 0.25 and 0.75 weighs the four taps
// (-0.10546875, 0.87890625, 0.26171875, -0.03515625) and the mirror of it.
TEST(Resize, CubicImpulseResponse) {
    std::vector<int> impulse(10, 0);
    impulse[4] = 64;
    gx::Mat src = fromValues(1, 10, impulse, GX_32FC1);
    gx::Mat dst = resized(src, 20, 1, GX_INTER_CUBIC);
    const float want[] = {-0.03515625f, -0.10546875f, 0.26171875f,  0.87890625f,
                          0.87890625f,  0.26171875f,  -0.10546875f, -0.03515625f};
    // Destination j sits at (j + 0.5) / 2 - 0.5. For j = 5 that is 2.25, with taps 1 to 4, so the
    // impulse at 4 gets the last weight; at j = 9, position 4.25, it gets the second and largest
    // one.
    for (int j = 5; j <= 12; j++) EXPECT_FLOAT_EQ(dst.at<float>(0, j), 64 * want[j - 5]) << j;
    // Position 1.75 uses taps 0 to 3 and position 6.25 uses taps 5 to 8, so both just miss the
    // impulse and must be exactly zero.
    EXPECT_FLOAT_EQ(dst.at<float>(0, 4), 0.f);
    EXPECT_FLOAT_EQ(dst.at<float>(0, 13), 0.f);
}

TEST(Resize, SameSizeIsACopyForEveryMethod) {
    gx::Mat src = randomImage(7, 5, GX_8UC3, 4);
    for (int method :
         {GX_INTER_NN, GX_INTER_LINEAR, GX_INTER_CUBIC, GX_INTER_AREA, GX_INTER_LANCZOS4}) {
        gx::Mat dst = resized(src, 7, 5, method);
        // Reshaping to one channel turns the 7 three-channel columns into 21 plain ones, so that
        // valuesOf sees each channel.
        EXPECT_EQ(valuesOf(dst.reshape(1)), valuesOf(src.reshape(1))) << method;
    }
}

// Whole-factor area resizing is the box sum over the integral image divided by the box
// area, rounded half to even.
TEST(Resize, AreaMatchesBoxSumsOfTheIntegralImage) {
    // 24 and 18 are divisible by each factor pair below, so the boxes tile the image with no
    // partial pixels.
    gx::Mat src = randomImage(24, 18, GX_8UC1, 9);
    gx::Mat sum;
    gx::integral(src, sum);
    const int factors[][2] = {{2, 2}, {3, 2}, {2, 3}, {4, 6}, {6, 9}, {1, 3}};
    for (const auto& f : factors) {
        int fx = f[0], fy = f[1];
        gx::Mat dst = resized(src, 24 / fx, 18 / fy, GX_INTER_AREA);
        for (int y = 0; y < dst.rows; y++)
            for (int x = 0; x < dst.cols; x++) {
                int x0 = x * fx, y0 = y * fy;
                // The integral image has an extra zero row and column in front, so the indices may
                // run up to 24 and 18, and the four corners give the sum of the box without
                // special cases at the edges.
                int s = sum.at<int>(y0, x0) - sum.at<int>(y0, x0 + fx) - sum.at<int>(y0 + fy, x0) +
                        sum.at<int>(y0 + fy, x0 + fx);
                ASSERT_EQ(dst.at<uchar>(y, x), gxRound((double)s / (fx * fy)))
                    << fx << "x" << fy << " at " << x << "," << y;
            }
    }
}

// Area resizing of 8-bit pixels against the exact mean in whole numbers: with a source pixel
// dst units long, destination x covers [x src, (x + 1) src) and the mean is the sum of
// overlap-weighted pixels over src_w src_h, rounded half to even. The double-precision
// weighting that preceded the whole-number path agrees except on exact halves.
struct ExactArea {
    // The mean is sum / area. The two are kept apart so that the caller can tell an exact half
    // from the remainder, without any floating point.
    int64_t sum, area;
};

ExactArea exactAreaMean(const gx::Mat& src, int dw, int dh, int x, int y, int c) {
    // Length shared by the range [lo, hi) and source pixel k, which covers [k len, (k + 1) len).
    // From 3 to 2, destination 0 covers [0, 3) and shares 2 units with pixel 0 and 1 with pixel 1;
    // for the values 0 and 30 that makes 30 / 3 = 10.
    auto overlap = [](int64_t lo, int64_t hi, int64_t k, int64_t len) {
        return std::max<int64_t>(0, std::min(hi, (k + 1) * len) - std::max(lo, k * len));
    };
    const int sw = src.cols, sh = src.rows, cn = src.channels();
    int64_t sum = 0;
    for (int ys = 0; ys < sh; ys++) {
        int64_t wy = overlap((int64_t)y * sh, (int64_t)(y + 1) * sh, ys, dh);
        // A row that does not overlap the destination pixel has wy = 0, and its columns are
        // skipped altogether.
        for (int xs = 0; wy && xs < sw; xs++)
            sum += wy * overlap((int64_t)x * sw, (int64_t)(x + 1) * sw, xs, dw) *
                   src.ptr<uchar>(ys)[xs * cn + c];
    }
    // A destination pixel is sw units wide and sh units high, so its weights add up to sw * sh
    // whatever the destination size.
    return {sum, (int64_t)sw * sh};
}

// The double-precision area weighting kept as it was before the whole-number path.
int doubleAreaMean(const gx::Mat& src, int dw, int dh, int x, int y, int c) {
    auto taps = [](int s, int d, int i, std::vector<std::pair<int, double>>& out) {
        double scale = (double)s / d, a = i * scale, b = std::min((i + 1) * scale, (double)s);
        out.clear();
        for (int k = (int)std::floor(a); k < s && k < b; k++) {
            double ov = std::min(b, k + 1.0) - std::max(a, (double)k);
            // Because scale is rounded, a range can reach a hair into the next pixel; slivers this
            // thin are dropped instead of becoming taps.
            if (ov > 1e-9) out.push_back({k, ov});
        }
    };
    std::vector<std::pair<int, double>> xt, yt;
    taps(src.cols, dw, x, xt);
    taps(src.rows, dh, y, yt);
    double acc = 0, xtotal = 0, ytotal = 0;
    for (auto& t : xt) xtotal += t.second;
    for (auto& ty : yt) {
        ytotal += ty.second;
        for (auto& tx : xt)
            acc += ty.second * tx.second * src.ptr<uchar>(ty.first)[tx.first * src.channels() + c];
    }
    // Dividing by the weights actually gathered, not by the nominal area, keeps the mean right
    // when a sliver was dropped.
    return gx::saturate_cast<uchar>(acc / (xtotal * ytotal));
}

TEST(Resize, AreaIsTheExactMeanRoundedHalfToEven) {
    std::mt19937 rng(21);
    int ties = 0, checked = 0;
    for (int trial = 0; trial < 3000; trial++) {
        int sw = 1 + (int)(rng() % 40), sh = 1 + (int)(rng() % 30), cn = 1 + (int)(rng() % 4);
        // Three trials out of four shrink or keep the size; each fourth one draws up to 45 x 35
        // and so may enlarge, also in one direction only.
        int dw = 1 + (int)(rng() % (trial % 4 ? sw : 45)),
            dh = 1 + (int)(rng() % (trial % 4 ? sh : 35));
        // Flat regions make exact halves common.
        gx::Mat src = randomImage(sw, sh, GX_MAKETYPE(GX_8U, cn), (unsigned)trial);
        // A third of the images use just the values 0, 85, 170 and 255.
        if (trial % 3 == 0)
            for (int i = 0; i < sw * sh * cn; i++) src.data[i] = (uchar)(src.data[i] % 4 * 85);
        gx::Mat dst = resized(src, dw, dh, GX_INTER_AREA);
        for (int y = 0; y < dh; y++)
            for (int x = 0; x < dw; x++)
                for (int c = 0; c < cn; c++) {
                    ExactArea e = exactAreaMean(src, dw, dh, x, y, c);
                    // q is the mean rounded down, and r2 is twice the remainder, so comparing r2
                    // with the area tells below, at or above one half in whole numbers.
                    int64_t q = e.sum / e.area, r2 = 2 * (e.sum % e.area);
                    bool tie = r2 == e.area;
                    // A tie goes up only from an odd q: 5 / 2 gives q = 2 and stays 2, while 7 / 2
                    // gives q = 3 and becomes 4.
                    int want = (int)(q + (r2 > e.area || (tie && (q & 1))));
                    int got = dst.ptr<uchar>(y)[x * cn + c];
                    ASSERT_EQ(got, want) << sw << "x" << sh << " to " << dw << "x" << dh << " cn "
                                         << cn << " at " << x << "," << y << "," << c;
                    // On a tie, tiny errors in the double weights may push the value to either
                    // side of the half, so the two methods are compared only elsewhere.
                    if (tie)
                        ties++;
                    else
                        ASSERT_EQ(got, doubleAreaMean(src, dw, dh, x, y, c))
                            << sw << "x" << sh << " to " << dw << "x" << dh << " at " << x << ","
                            << y;
                    checked++;
                }
    }
    // Without these two bounds the test could pass without having met a tie or after checking very
    // few pixels.
    EXPECT_GT(ties, 0);
    EXPECT_GT(checked, 100000);
}

TEST(Resize, SourceRoiMapsOntoTheWholeDestination) {
    gx::Mat whole = randomImage(12, 10, GX_8UC1, 5);
    PxlImage img = (PxlImage)whole;
    // The region is set on the image header only, so whole keeps its full size and can be cut
    // again for the expected result.
    gxSetImageROI(&img, GxRect(3, 2, 6, 4));
    gx::Mat dst(2, 3, GX_8UC1);
    GxMat d = gx::toGxMat(dst);
    gxResize(&img, &d, GX_INTER_AREA);
    gxResetImageROI(&img);
    // The clone holds nothing but the region, so equal results also show that the call above read
    // no pixels around it.
    gx::Mat expected = resized(whole(gx::Rect(3, 2, 6, 4)).clone(), 3, 2, GX_INTER_AREA);
    EXPECT_EQ(valuesOf(dst), valuesOf(expected));
    // The region starts at column 3, row 2 and shrinks by 2 each way, so the first output pixel is
    // the mean of rows 2 and 3, columns 3 and 4.
    EXPECT_EQ(dst.at<uchar>(0, 0), gxRound((whole.at<uchar>(2, 3) + whole.at<uchar>(2, 4) +
                                            whole.at<uchar>(3, 3) + whole.at<uchar>(3, 4)) /
                                           4.0));
}

TEST(Resize, ChannelsAreResizedIndependently) {
    gx::Mat src = randomImage(9, 7, GX_8UC3, 6);
    for (int method : {GX_INTER_LINEAR, GX_INTER_AREA, GX_INTER_CUBIC, GX_INTER_LANCZOS4}) {
        // 9 x 7 to 5 x 4 is no whole factor in either direction, so the general weighting of each
        // method is used, not just block averages.
        gx::Mat dst = resized(src, 5, 4, method);
        for (int c = 0; c < 3; c++) {
            gx::Mat plane(7, 9, GX_8UC1);
            for (int y = 0; y < 7; y++)
                for (int x = 0; x < 9; x++) plane.at<uchar>(y, x) = src.at<gx::Vec3b>(y, x)[c];
            gx::Mat one = resized(plane, 5, 4, method);
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 5; x++)
                    ASSERT_EQ(dst.at<gx::Vec3b>(y, x)[c], one.at<uchar>(y, x)) << method;
        }
    }
}

TEST(Resize, ClassFormScalesAndPlainFormChecksTypes) {
    gx::Mat src = randomImage(8, 6, GX_8UC1, 2);
    gx::Mat dst;
    // An empty size makes the factors decide: 8 * 0.5 = 4 wide and 6 * 1.5 = 9 high.
    gx::resize(src, dst, gx::Size(), 0.5, 1.5);
    EXPECT_EQ(dst.size(), gx::Size(4, 9));
    gx::Mat other(3, 3, GX_32FC1);
    GxMat s = gx::toGxMat(src), o = gx::toGxMat(other);
    EXPECT_THROW(gxResize(&s, &o, GX_INTER_LINEAR), gx::Exception);
    gx::Mat same(3, 3, GX_8UC1);
    GxMat m = gx::toGxMat(same);
    // This destination has the same type as the source, so the exception must come from the method
    // number 7 and not from the type check.
    EXPECT_THROW(gxResize(&s, &m, 7), gx::Exception);
}

} // namespace
