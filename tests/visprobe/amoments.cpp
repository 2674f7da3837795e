// Image moments: raster moments of a channel of interest, and the Hu invariants.
#include <algorithm>
#include <cmath>

#include "gx/moments.h"
#include "gycore/array.h"
#include "visprobe.hpp"
#include "vpref.hpp"

namespace {

// Tests image moments and the Hu invariants against direct double sums. Both tests share one
// layout: 10 raw moments, 7 central moments and the inverse square root of the total, 18 doubles
// that are read as a GxMoments. The raster test appends 7 normalized central moments, making a row
// of 25. The Hu test feeds random numbers in the 18-double layout and compares the 7 invariants.
const GxSize moments_timing_sizes[] = {{30, 30}, {320, 240}, {720, 480}, {-1, -1}};
// Paired by index with the sizes above: the 30 x 30 case is a region inside a 320 x 240 array,
// while the others use the whole array.
const GxSize moments_timing_whole_sizes[] = {{320, 240}, {320, 240}, {720, 480}, {-1, -1}};
const int moments_timing_depths[] = {GX_8U, GX_32F, -1};

// Values below 0.001 in magnitude count as 0.
void zero_small(double* v, int n) {
    for (int i = 0; i < n; i++)
        if (std::fabs(v[i]) < 0.001) v[i] = 0;
}

// Each case produces one row of 25 doubles. The channel and the bilevel flag are drawn with the
// array types, and both the tested call and the reference must use the same choice.
class GX_MomentsTest : public GxArrTest {
  public:
    GX_MomentsTest() : GxArrTest("moments-raster", "gxMoments, gxGetNormalizedCentralMoment", "") {
        static const char* const names[] = {"size", "depth", nullptr};
        array_groups[GROUP_IN].push_back(nullptr);
        array_groups[GROUP_OUT].push_back(nullptr);
        array_groups[GROUP_EXPECTED_OUT].push_back(nullptr);
        timing_param_names = names;
        timing_sizes = moments_timing_sizes;
        timing_whole_sizes = moments_timing_whole_sizes;
        timing_depths = moments_timing_depths;
    }

  protected:
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        int cn = gxTsRandomWord(rng) % 4 + 1;
        // Two channels are turned into one, so single-channel input comes up for half of the draws
        // and 3 or 4 channels for a quarter each.
        if (cn == 2) cn = 1;
        static const int depths[] = {GX_8U, GX_16U, GX_16S, GX_32F};
        types[GROUP_IN][0] = GX_MAKETYPE(depths[gxTsRandomWord(rng) % 4], cn);
        set_result_rows(sizes, types);
        bilevel = gxTsRandomWord(rng) & 1;
        coi = 0;
        matrix_headers_allowed = true;
        if (cn > 1) {
            // A channel of interest is kept in an image header and not in a matrix header, so
            // matrix headers are ruled out here; prepare_test_case relies on that when it casts
            // the array to PxlImage.
            matrix_headers_allowed = false;
            coi = gxTsRandomWord(rng) % cn;
        }
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types, whole_sizes,
                                                         use_roi);
        set_result_rows(sizes, types);
        // The whole sizes must follow the 25 x 1 result rows, as the base class filled them before
        // those rows were set.
        whole_sizes[GROUP_OUT][0] = whole_sizes[GROUP_EXPECTED_OUT][0] = GxSize(25, 1);
    }
    void get_minmax_bounds(int group, int index, int type, GxScalar* low, GxScalar* high) override {
        GxArrTest::get_minmax_bounds(group, index, type, low, high);
        int depth = GX_MAT_DEPTH(type);
        if (depth == GX_16U) *low = gxScalarAll(0), *high = gxScalarAll(1000);
        if (depth == GX_16S) *low = gxScalarAll(-1000), *high = gxScalarAll(1000);
        if (depth == GX_32F) *low = gxScalarAll(-1), *high = gxScalarAll(1);
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GxArrTest::prepare_test_case(test_case_idx);
        // The image channel setting counts from 1, with 0 meaning no selection, while coi counts
        // from 0: coi 2 selects channel 3. A case that was not prepared is left alone.
        if (code > 0 && GX_MAT_CN(matrix_at(GROUP_IN, 0)->type) > 1)
            gxSetImageCOI((PxlImage*)array_at(GROUP_IN, 0), coi + 1);
        return code;
    }
    void run_func() override {
        double* row = matrix_at(GROUP_OUT, 0)->data.db;
        // The structure is laid over the first 18 doubles of the output row, so the call writes
        // its results in place and index 18 is the first free slot.
        GxMoments* m = (GxMoments*)row;
        gxMoments(array_at(GROUP_IN, 0), m, bilevel);
        // The x and y orders follow e[10] to e[16] in the reference; both lists must change
        // together.
        static const int orders[7][2] = {{2, 0}, {1, 1}, {0, 2}, {3, 0}, {2, 1}, {1, 2}, {0, 3}};
        for (int i = 0; i < 7; i++)
            row[18 + i] = gxGetNormalizedCentralMoment(m, orders[i][0], orders[i][1]);
    }
    void prepare_to_validation(int) override {
        const GxMat* img = matrix_at(GROUP_IN, 0);
        double e[25] = {};
        // Names for the first ten slots, so filling the sums also fills the expected row.
        double &m00 = e[0], &m10 = e[1], &m01 = e[2], &m20 = e[3], &m11 = e[4], &m02 = e[5],
               &m30 = e[6], &m21 = e[7], &m12 = e[8], &m03 = e[9];
        auto value = [&](int y, int x) {
            double v = vpGet(img, y, x, coi);
            // In bilevel mode any nonzero pixel counts as 1, so -5 weighs the same as 200.
            return bilevel ? (double)(v != 0) : v;
        };
        for (int y = 0; y < img->rows; y++) {
            double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (int x = 0; x < img->cols; x++) {
                double v = value(y, x);
                // Each row sums powers of x first, and the powers of y are multiplied in
                // afterwards: m21, the sum of x * x * y * v, is s2 times y.
                s0 += v, s1 += x * v, s2 += (double)x * x * v, s3 += (double)x * x * x * v;
            }
            double yy = y;
            m00 += s0, m10 += s1, m01 += s0 * yy, m20 += s2, m11 += s1 * yy, m02 += s0 * yy * yy;
            m30 += s3, m21 += s2 * yy, m12 += s1 * yy * yy, m03 += s0 * yy * yy * yy;
        }
        double cx = 0, cy = 0, inv = 0;
        // Signed pixels can make the total negative, hence the absolute value. With m00 = 4 and
        // m10 = 6 the inverse root is 0.5 and cx is 1.5. A zero total leaves all three at 0, so
        // the normalized moments come out as 0 without a division.
        if (m00 != 0) inv = 1 / std::sqrt(std::fabs(m00)), cx = m10 / m00, cy = m01 / m00;
        // A second pass is needed because the centroid is known only after the first. The
        // first-order central moments vanish by definition and have no slot.
        for (int y = 0; y < img->rows; y++) {
            double t0 = 0, t1 = 0, t2 = 0, t3 = 0;
            for (int x = 0; x < img->cols; x++) {
                double v = value(y, x), dx = x - cx;
                t0 += v, t1 += dx * v, t2 += dx * dx * v, t3 += dx * dx * dx * v;
            }
            double dy = y - cy;
            e[10] += t2, e[11] += t1 * dy, e[12] += t0 * dy * dy, e[13] += t3;
            e[14] += t2 * dy, e[15] += t1 * dy * dy, e[16] += t0 * dy * dy * dy;
        }
        e[17] = inv;
        double s4 = inv * inv * inv * inv, s5 = s4 * inv;
        // Second-order moments are divided by the squared total, third-order ones by its power
        // 2.5. With a total of 4 the inverse root is 0.5, so the factors are 1/16 and 1/32.
        for (int i = 0; i < 7; i++) e[18 + i] = e[10 + i] * (i < 3 ? s4 : s5);
        zero_small(e, 25);
        std::copy(e, e + 25, matrix_at(GROUP_EXPECTED_OUT, 0)->data.db);
        // The same cutoff is applied to the tested row, so residues such as 1e-9 against 0 do not
        // count as differences.
        zero_small(matrix_at(GROUP_OUT, 0)->data.db, 25);
    }
    double get_success_error_level(int, int, int) override {
        // Float images are allowed 100 times the tolerance of integer ones.
        return GX_MAT_DEPTH(matrix_at(GROUP_IN, 0)->type) == GX_32F ? 1.1920928955078125e-05
                                                                    : 1.1920928955078125e-7;
    }

  private:
    static void set_result_rows(std::vector<GxSize>* sizes, std::vector<int>* types) {
        types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = GX_64FC1;
        sizes[GROUP_OUT][0] = sizes[GROUP_EXPECTED_OUT][0] = GxSize(25, 1);
    }

    int coi = -1;
    bool bilevel = false;
};

// Checks just the arithmetic from moments to invariants; the input is random and need not belong
// to any real image.
class GX_HuMomentsTest : public GxArrTest {
  public:
    GX_HuMomentsTest() : GxArrTest("moments-hu", "gxHuMoments", "") {
        array_groups[GROUP_IN].push_back(nullptr);
        array_groups[GROUP_OUT].push_back(nullptr);
        array_groups[GROUP_EXPECTED_OUT].push_back(nullptr);
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

  protected:
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        types[GROUP_IN][0] = types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = GX_64FC1;
        // The 18 doubles match the GxMoments layout of the raster test; the reference reads
        // indices 10 to 17.
        sizes[GROUP_IN][0] = GxSize(18, 1);
        sizes[GROUP_OUT][0] = sizes[GROUP_EXPECTED_OUT][0] = GxSize(7, 1);
    }
    void get_minmax_bounds(int group, int index, int type, GxScalar* low, GxScalar* high) override {
        GxArrTest::get_minmax_bounds(group, index, type, low, high);
        *low = gxScalarAll(-10000), *high = gxScalarAll(10000);
    }
    void run_func() override {
        gxGetHuMoments((const GxMoments*)matrix_at(GROUP_IN, 0)->data.db,
                       (GxHuMoments*)matrix_at(GROUP_OUT, 0)->data.db);
    }
    void prepare_to_validation(int) override {
        const double* m = matrix_at(GROUP_IN, 0)->data.db;
        double* h = matrix_at(GROUP_EXPECTED_OUT, 0)->data.db;
        // m[17] is the inverse square root of the total, so its 4th and 5th powers normalize the
        // second- and third-order moments, as in the raster reference.
        double s = m[17], s4 = s * s * s * s, s5 = s4 * s;
        double nu20 = m[10] * s4, nu11 = m[11] * s4, nu02 = m[12] * s4;
        double nu30 = m[13] * s5, nu21 = m[14] * s5, nu12 = m[15] * s5, nu03 = m[16] * s5;
        double a = nu30 + nu12, b = nu21 + nu03;
        h[0] = nu20 + nu02;
        // With nu20 = 3, nu02 = 1 and nu11 = 2, h[0] is 4 and h[1] is 4 + 16 = 20.
        h[1] = (nu20 - nu02) * (nu20 - nu02) + 4 * nu11 * nu11;
        h[2] = (nu30 - 3 * nu12) * (nu30 - 3 * nu12) + (3 * nu21 - nu03) * (3 * nu21 - nu03);
        h[3] = a * a + b * b;
        h[4] = (nu30 - 3 * nu12) * a * (a * a - 3 * b * b) +
               (3 * nu21 - nu03) * b * (3 * a * a - b * b);
        h[5] = (nu20 - nu02) * (a * a - b * b) + 4 * nu11 * a * b;
        // Mirroring the image in x negates nu11, nu30 and nu12, which flips the sign of this value
        // and leaves the other six unchanged, so its sign must be compared too.
        h[6] = (3 * nu21 - nu03) * a * (a * a - 3 * b * b) -
               (nu30 - 3 * nu12) * b * (3 * a * a - b * b);
    }
    double get_success_error_level(int, int, int) override { return 1.1920928955078125e-7; }
};

} // namespace

VISPROBE_TEST(momentsRasterTest, GX_MomentsTest)
VISPROBE_TEST(momentsHuTest, GX_HuMomentsTest)
