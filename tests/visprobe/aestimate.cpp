// Estimation of 2-D affine transforms (point sets and an image pair), robust 3-D affine
// estimation, and reprojection of disparity maps to 3-D points.
#include <cmath>
#include <vector>

#include "framio/framio.hpp"
#include "gx/calib.hpp"
#include "gx/filters.hpp"
#include "gx/geometric.hpp"
#include "gycore/arithm.hpp"
#include "gycore/array.h"
#include "gycore/rng.h"
#include "visprobe.hpp"

namespace {

// Sets the default generator to all ones for the scope and restores it afterwards.
struct FixedDefaultRng {
    uint64_t saved;
    FixedDefaultRng() : saved(gx::theRNG().state) { gx::theRNG().state = ~(uint64_t)0; }
    ~FixedDefaultRng() { gx::theRNG().state = saved; }
};

// Checks estimateRigidTransform on matched points and then on images. Each check records its own
// failure and returns false, so OK is recorded only if both pass, and the images are not tried
// after a failure with points.
class GX_RigidTransform_Test : public GxTest {
  public:
    GX_RigidTransform_Test() : GxTest("optflow-estimate-rigid", "?", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }
    void run(int start_from) override {
        // The guard has to be a named object: it then lives until run returns, whichever way that
        // happens, and only then puts the old state back.
        FixedDefaultRng fixed;
        if (check_point_sets(start_from) && check_image_pair())
            ts->record_result(GxTS::RESULT_OK, -1);
    }

  private:
    bool check_point_sets(int start) {
        gx::RNG rng(ts->random_state);
        int progress = 0;
        for (int k = start; k < 10000; k++) {
            ts->enter_test_case(this, k, 1);
            progress = update_progress(progress, k, 10000, 0.0);
            gx::Mat aff(2, 3, GX_64FC1);
            rng.fill(aff, gx::RNG::UNIFORM, gx::Scalar(-2), gx::Scalar(2));
            // n runs from 3 to 102. Three point pairs give six equations, the least that fixes the
            // six entries of aff.
            const int n = (int)(rng.next() % 100) + 3;
            gx::Mat from(1, n, GX_32FC2), to(1, n, GX_32FC2), noise(1, n, GX_32FC2);
            rng.fill(from, gx::RNG::UNIFORM, gx::Scalar(0, 0), gx::Scalar(10, 10));
            for (int i = 0; i < n; i++) {
                const gx::Point2f p = from.at<gx::Point2f>(0, i);
                const double* a = (const double*)aff.data;
                to.at<gx::Point2f>(0, i) = gx::Point2f((float)(a[0] * p.x + a[1] * p.y + a[2]),
                                                       (float)(a[3] * p.x + a[4] * p.y + a[5]));
            }
            // Small sets get no noise, because few points cannot average it out. From 8 points the
            // deviation is 0.001 and from 31 it is 0.01.
            const double s = n <= 7 ? 0 : n <= 30 ? 0.001 : 0.01;
            rng.fill(noise, gx::RNG::NORMAL, gx::Scalar(0, 0), gx::Scalar(s, s));
            gx::add(to, noise, to);
            gx::Mat est = gx::estimateRigidTransform(from, to, true);
            const double thres = 0.03 * gx::norm(aff, gx::NORM_L2);
            // An empty estimate counts as an infinite error, so it fails unless the points turn
            // out degenerate below.
            const double d = est.empty() ? HUGE_VAL : gx::norm(est, aff, gx::NORM_L2);
            if (d <= thres) continue;
            if (n <= 4) {
                // Nearly collinear points leave the map open; four points are judged like three.
                gx::Mat A = from.reshape(1, n), A64;
                A.convertTo(A64, GX_64F);
                // Rows of B are offsets from the first point, and C is their 2 x 2 product matrix,
                // singular when the points share a line. For (0, 0), (1, 1), (2, 2) its entries
                // are all 5 and the determinant is 0, so the case is excused.
                gx::Mat B = A64 - gx::repeat(A64.row(0), n, 1);
                gx::Mat C = B.t() * B;
                if (std::fabs(gx::determinant(C)) < 0.01 * gx::norm(C, gx::NORM_L2)) continue;
            }
            ts->record_result(GxTS::RESULT_DIFFERS, -1);
            ts->write_message(GxTS::STREAM_TEST_LOG, "Threshold = %f, norm of difference = %f",
                              thres, d);
            return false;
        }
        return true;
    }
    bool check_image_pair() {
        gx::Mat image = gx::imread(ts->get_data_path() + "shared/graffiti.png", 1), small, moved;
        if (image.empty()) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "Can not load the image shared/graffiti.png\n");
            ts->record_result(GxTS::RESULT_NO_DATA, -1);
            return false;
        }
        gx::pyrDown(image, small);
        // A slight turn and a scale of 0.99 about the centre, then a shift of 3 pixels each way,
        // keep the motion small. warpAffine carries small to moved by this matrix, the same
        // direction the estimate is asked for, so the two compare directly.
        gx::Mat aff = gx::getRotationMatrix2D(
            gx::Point2f((float)(small.cols / 2), (float)(small.rows / 2)), 1.0, 0.99);
        aff.at<double>(0, 2) += 3;
        aff.at<double>(1, 2) += 3;
        gx::warpAffine(small, moved, aff, small.size(), gx::INTER_LINEAR, gx::Scalar());
        gx::Mat est = gx::estimateRigidTransform(small, moved, true);
        // The largest difference among the six entries is judged, so the limit applies to the
        // shifts in pixels as well as to the coefficients.
        const double d = est.empty() ? HUGE_VAL : gx::norm(est, aff, gx::NORM_INF);
        if (d > 0.03) {
            ts->record_result(GxTS::RESULT_DIFFERS, -1);
            ts->write_message(GxTS::STREAM_TEST_LOG, "Threshold = %f, norm of difference = %f",
                              0.03, d);
            return false;
        }
        return true;
    }
};

// Both checks draw from the default generator in one fixed sequence, so adding or removing a draw
// in check_four_points changes the matrix and points that check_many_points gets.
class GX_Affine3D_EstTest : public GxTest {
  public:
    GX_Affine3D_EstTest() : GxTest("algorithm-estimateAffine3D", "gx::estimateAffine3D", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }
    void run(int) override {
        FixedDefaultRng fixed;
        if (check_four_points() && check_many_points()) ts->record_result(GxTS::RESULT_OK, -1);
    }

  private:
    static float uniform_in(float from, float to) {
        // The factor is 1 / 2^32, which brings a 32-bit value into the range 0 to 1.
        const float u = (float)(gx::theRNG().next() * 2.3283064365386963e-10);
        return from + (to - from) * u;
    }
    static gx::Point3f transform(const gx::Mat& A, const gx::Point3f& p) {
        // A is read as three rows of four doubles without gaps; entries 3, 7 and 11 are the
        // translation.
        const double* a = (const double*)A.data;
        return gx::Point3f((float)(a[0] * p.x + a[1] * p.y + a[2] * p.z + a[3]),
                           (float)(a[4] * p.x + a[5] * p.y + a[6] * p.z + a[7]),
                           (float)(a[8] * p.x + a[9] * p.y + a[10] * p.z + a[11]));
    }
    // Four point pairs give twelve equations for the twelve entries of A, so the matrix is just
    // determined, with no surplus points to average over.
    bool check_four_points() {
        gx::Mat A(3, 4, GX_64FC1);
        gx::theRNG().fill(A, gx::RNG::UNIFORM, gx::Scalar(1), gx::Scalar(3));
        gx::Mat from(1, 4, GX_32FC3), to(1, 4, GX_32FC3);
        // The x and y ranges put the points near the corners of a square, with any pair at least 1
        // apart in x or y, so no two coincide.
        const float ranges[4][2] = {{1, 2}, {3, 4}, {1, 2}, {3, 4}};
        const float yranges[4][2] = {{1, 2}, {3, 4}, {3, 4}, {1, 2}};
        for (int i = 0; i < 4; i++) {
            // The coordinates are drawn in separate statements because the evaluation order of
            // function arguments is unspecified and could change which draw becomes x, y or z.
            const float x = uniform_in(ranges[i][0], ranges[i][1]);
            const float y = uniform_in(yranges[i][0], yranges[i][1]);
            const float z = uniform_in(5, 6);
            from.at<gx::Point3f>(0, i) = gx::Point3f(x, y, z);
            to.at<gx::Point3f>(0, i) = transform(A, from.at<gx::Point3f>(0, i));
        }
        gx::Mat est;
        std::vector<uchar> inliers;
        gx::estimateAffine3D(from, to, est, inliers, 3.0, 0.99);
        if (est.empty() || gx::norm(est, A, gx::NORM_INF) > 0.001) {
            ts->record_result(GxTS::RESULT_DIFFERS, -1);
            return false;
        }
        return true;
    }
    bool check_many_points() {
        const int n = 100;
        gx::Mat A(3, 4, GX_64FC1);
        gx::theRNG().fill(A, gx::RNG::UNIFORM, gx::Scalar(-2), gx::Scalar(2));
        gx::Mat from(1, n, GX_32FC3), to(1, n, GX_32FC3);
        gx::theRNG().fill(from, gx::RNG::UNIFORM, gx::Scalar::all(0), gx::Scalar::all(100));
        for (int i = 0; i < n; i++)
            to.at<gx::Point3f>(0, i) = transform(A, from.at<gx::Point3f>(0, i));
        for (int i = 60; i < n; i++) {
            gx::Point3f& p = to.at<gx::Point3f>(0, i);
            // Points 60 to 99 become outliers: each coordinate moves by 15 to 35 in all, a
            // distance of at least 15 * sqrt(3), about 26, well beyond the 3.0 given to the
            // estimator.
            p.x += 15, p.y += 15, p.z += 15;
            p.z += 20 * (float)(gx::theRNG().next() * 2.3283064365386963e-10);
            p.y += 20 * (float)(gx::theRNG().next() * 2.3283064365386963e-10);
            p.x += 20 * (float)(gx::theRNG().next() * 2.3283064365386963e-10);
        }
        gx::Mat est;
        std::vector<uchar> inliers;
        const int r = gx::estimateAffine3D(from, to, est, inliers, 3.0, 0.99);
        int ones = 0, first = 0;
        // ones counts the marked points, first those among the leading 60. When both equal 60, the
        // untouched points were all accepted and the displaced ones all rejected.
        for (size_t i = 0; i < inliers.size(); i++)
            ones += inliers[i] == 1, first += i < 60 ? inliers[i] : 0;
        if (r == 0 || gx::norm(est, A, gx::NORM_INF) > 0.0001 || inliers.empty() || ones != 60 ||
            first != 60) {
            ts->record_result(GxTS::RESULT_DIFFERS, -1);
            return false;
        }
        return true;
    }
};

// ---- reprojection to 3-D ----------------------------------------------------------------------

class GX_ReprojectImageTo3DTest : public GxTest {
  public:
    GX_ReprojectImageTo3DTest() : GxTest("reprojectImageTo3D", "gxReprojectImageTo3D", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }
    // OK is recorded up front and a failing case records its own code later; the remaining cases
    // still run. They pair four disparity types with three output types.
    void run(int) override {
        ts->record_result(GxTS::RESULT_OK, -1);
        int progress = 0, step = 0;
        auto next = [&](int s) { progress = update_progress(progress, s, 14, 0.0); };
        // These are positions on a progress scale of 14, not case numbers: 9 is skipped, so case 9
        // reports 10.
        const int steps[12] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13};
        next(steps[step++]), runTypedCase<float, float>(1, -100, 100);
        next(steps[step++]), runTypedCase<int, float>(2, -100, 100);
        next(steps[step++]), runTypedCase<short, float>(3, -100, 100);
        // An unsigned type cannot hold -100, and the minimum must leave room for minimum - 1, here
        // 9, as the missing mark.
        next(steps[step++]), runTypedCase<uchar, float>(4, 10, 100);
        next(steps[step++]), runTypedCase<float, int>(5, -100, 100);
        next(steps[step++]), runTypedCase<int, int>(6, -100, 100);
        next(steps[step++]), runTypedCase<short, int>(7, -100, 100);
        next(steps[step++]), runTypedCase<uchar, int>(8, 10, 100);
        next(steps[step++]), runTypedCase<float, short>(9, -100, 100);
        next(steps[step++]), runTypedCase<int, short>(10, -100, 100);
        next(steps[step++]), runTypedCase<short, short>(11, -100, 100);
        next(steps[step++]), runTypedCase<uchar, short>(12, 10, 100);
        next(14);
    }

  private:
    template <typename T> static double asDouble(T v) { return (double)v; }
    // Integer outputs are rounded, so they need a far wider limit than float ones.
    template <typename P> static double errorLimit() {
        return std::is_same<P, float>::value ? 1e-5 : 1;
    }

    template <typename D, typename P> void runTypedCase(int caseNumber, D minimum, D maximum) {
        const bool handleMissing = (gx::theRNG().next() % 2) == 0;
        const int rows = 240, cols = 320;
        gx::Mat disp(rows, cols, gx::DataType<D>::type), Q(4, 4, GX_64FC1),
            image(rows, cols, GX_MAKETYPE(gx::DataType<P>::depth, 3));
        gx::theRNG().fill(disp, gx::RNG::UNIFORM, gx::Scalar(asDouble(minimum)),
                          gx::Scalar(asDouble(maximum)));
        // One pixel gets a value below the range of all others, which makes it the single smallest
        // disparity and so the one to be treated as missing.
        if (handleMissing) disp.at<D>(rows / 2, cols / 2) = (D)(minimum - 1);
        gx::theRNG().fill(Q, gx::RNG::UNIFORM, gx::Scalar(-5), gx::Scalar(5));
        GxMat dh = gx::toGxMat(disp), ih = gx::toGxMat(image), qh = gx::toGxMat(Q);
        gxReprojectImageTo3D(&dh, &ih, &qh, handleMissing);
        gx::reprojectImageTo3D(disp, image, Q, handleMissing);
        const double* q = (const double*)Q.data;
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < cols; x++) {
                const double d = asDouble(disp.at<D>(y, x)), v[4] = {(double)x, (double)y, d, 1};
                double res[4];
                // Q is applied to (x, y, d, 1); dividing by the fourth component then turns the
                // homogeneous result into a 3-D point.
                for (int r = 0; r < 4; r++)
                    res[r] = q[4 * r] * v[0] + q[4 * r + 1] * v[1] + q[4 * r + 2] * v[2] +
                             q[4 * r + 3] * v[3];
                const double w = res[3];
                for (double& c : res) c /= w;
                const P* out = &image.at<P>(y, 3 * x);
                if (handleMissing && y == rows / 2 && x == cols / 2) {
                    // A missing pixel is recognised by a third coordinate of 10000; the other two
                    // are not checked, and the formula below is skipped for it.
                    if (asDouble(out[2]) != 10000) {
                        ts->write_message(GxTS::STREAM_TEST_LOG,
                                          "Missing values are handled improperly\n");
                        ts->record_result(GxTS::RESULT_INACCURATE, -1);
                        return;
                    }
                    continue;
                }
                double expected[3], diff = 0, norm = 0;
                for (int c = 0; c < 3; c++) {
                    // The expected value goes through the output type's saturation: 40000 becomes
                    // 32767 for short.
                    expected[c] = asDouble(gx::saturate_cast<P>(res[c]));
                    diff += std::pow(asDouble(out[c]) - expected[c], 2);
                    norm += std::pow(asDouble(out[c]), 2);
                }
                // The added 1 keeps the quotient finite for a zero output. With output (0, 0, 0)
                // and expected (1, 0, 0) the error is 1 / (0 + 1) = 1, just within the integer
                // limit.
                const double err = std::sqrt(diff) / (std::sqrt(norm) + 1);
                if (err > errorLimit<P>()) {
                    ts->write_message(
                        GxTS::STREAM_TEST_LOG,
                        "case %d. too big error at (%d, %d): %g vs expected %g: res = "
                        "(%g, %g, %g, w=%g) vs pixel_out = (%g, %g, %g)\n",
                        caseNumber, x, y, err, errorLimit<P>(), res[0], res[1], res[2], res[3],
                        asDouble(out[0]), asDouble(out[1]), asDouble(out[2]));
                    ts->record_result(GxTS::RESULT_INACCURATE, -1);
                    return;
                }
            }
    }
};

} // namespace

VISPROBE_TEST(estimateRigidTest, GX_RigidTransform_Test)
VISPROBE_TEST(estimateAffine3DTest, GX_Affine3D_EstTest)
VISPROBE_TEST(reprojectImageTo3DTest, GX_ReprojectImageTo3DTest)
