// The "matrix-operations" test and the driver, checks and small methods of "operations".
#include "aoperations.hpp"

#include <algorithm>
#include <cmath>

namespace {

// The infinity norm of a - b is exactly 0 (a NaN norm is a difference).
bool equal(const gx::Mat& a, const gx::Mat& b) {
    return gx::norm(a, b, gx::NORM_INF) == 0;
}

// A check that fails records its own result through differs and returns false, so run stops there,
// and RESULT_OK is recorded only after the three checks pass.
class GX_MatrOpTest : public GxTest {
  public:
    GX_MatrOpTest() : GxTest("matrix-operations", "?", "") { mode_mask = GxTS::MODE_CORRECTNESS; }

  protected:
    void run(int) override {
        if (!test_mat_expressions() || !test_mat_nd() || !test_sparse_mat()) return;
        ts->record_result(GxTS::RESULT_OK, -1);
    }

  private:
    // Returns false so that a check can record the mismatch and fail in one statement, return
    // differs().
    bool differs() {
        ts->record_result(GxTS::RESULT_DIFFERS, -1);
        return false;
    }

    bool test_mat_expressions() {
        gx::Mat onesCol = filled(3, 1, GX_32F, gx::Scalar(1));
        gx::Mat biasCol = filled(3, 1, GX_32F, gx::Scalar(1.2));
        gx::Mat negCol = filled(2, 1, GX_32F, gx::Scalar(-1));
        const gx::Scalar offset15 = gx::Scalar::all(15);
        float affine[6];
        affine_values(affine);
        gx::Mat affineMat(2, 3, GX_32F, affine);

        // The bias is added one statement at a time, in the order explicit_affine_sum uses,
        // because the float results are compared exactly and another order could round
        // differently. Each element goes 1, 2.2, 3.4, 4.6.
        gx::Mat res = onesCol + biasCol;
        res = res + biasCol;
        res = res + biasCol;
        // Subtracting negCol adds 1 and the offset adds 15, so row 0 gives h * 4.6 - h * 4.6 + 4.6
        // + 16 = 20.6, up to float rounding.
        res = affineMat * res - negCol;
        res = res + offset15;

        gx::Mat res2 = explicit_affine_sum(affineMat, onesCol, biasCol, negCol, 1.0, offset15);
        if (!equal(res, res2)) return differs();

        gx::Mat mat4x4(4, 4, GX_32F);
        gx::theRNG().fill(mat4x4, gx::RNG::UNIFORM, gx::Scalar(0), gx::Scalar(10));
        gx::Mat roi1 = mat4x4(gx::Rect(1, 1, 2, 2));
        // Rect takes x, y, width and height while Range excludes its end, so both views cover rows
        // 1 and 2 and columns 1 and 2.
        gx::Mat roi2 = mat4x4(gx::Range(1, 3), gx::Range(1, 3));
        if (!equal(roi1, roi2)) return differs();
        if (!equal(mat4x4, mat4x4(gx::Rect(gx::Point(0, 0), mat4x4.size())))) return differs();
        return true;
    }

    bool test_mat_nd() {
        const int sizes[] = {3, 3, 3};
        // Nothing is compared here: the check passes once create and release have both returned.
        gx::MatND nd;
        nd.create(3, sizes, GX_32FC1);
        nd.release();
        return true;
    }

    bool test_sparse_mat() {
        const int sizes[] = {10, 10, 10};
        gx::SparseMat sparse;
        sparse.create(3, sizes, GX_32FC1);
        sparse.release();
        return true;
    }
};

} // namespace

void affine_values(float* values) {
    const float s = (float)std::sqrt(2.0), h = s * 0.5f, nh = -s * 0.5f;
    // Row by row these fill a 2 x 3 matrix: a 45 degree rotation followed by the column 1, 10. The
    // caller must provide room for six floats.
    const float v[] = {h, nh, 1, h, h, 10};
    std::copy(v, v + 6, values);
}

gx::Mat explicit_affine_sum(const gx::Mat& affine, const gx::Mat& ones, const gx::Mat& bias,
                            const gx::Mat& neg, double alpha, const gx::Scalar& offset) {
    gx::Mat sumCol, res;
    gx::add(ones, bias, sumCol);
    gx::add(sumCol, bias, sumCol);
    gx::add(sumCol, bias, sumCol);
    // The factor -1.0 on neg makes gemm compute alpha * affine * sumCol - neg.
    gx::gemm(affine, sumCol, alpha, neg, -1.0, res, 0);
    // The offset matrix takes its size and type from res, so gemm has to fill res first.
    gx::add(res, filled(res.rows, res.cols, res.type(), offset), res);
    return res;
}

GX_OperationsTest::GX_OperationsTest() : GxTest("operations", "?", "") {
    mode_mask = GxTS::MODE_CORRECTNESS;
}

void GX_OperationsTest::run(int) {
    if (!test_mat_expressions() || !test_mix_channels() || !test_typed_mat() ||
        !test_sparse_mat() || !test_small_vec())
        return;
    ts->record_result(GxTS::RESULT_OK, -1);
}

void GX_OperationsTest::check_exact(const gx::Mat& a, const gx::Mat& b,
                                    const std::string& message) {
    if (!equal(a, b)) throw test_excep(message);
}

void GX_OperationsTest::check_near(const gx::Mat& a, const gx::Mat& b, const std::string& message) {
    // The limit applies to the largest absolute difference of a single element: 2e-6 passes, 2e-5
    // throws.
    if (gx::norm(a, b, gx::NORM_INF) > 1e-5) throw test_excep(message);
}

void GX_OperationsTest::report(const test_excep& e) {
    // The text goes in as an argument, not as the format, so a percent sign in it would print as
    // it is.
    ts->write_message(GxTS::STREAM_TEST_LOG, "%s\n", e.message.c_str());
    ts->record_result(GxTS::RESULT_DIFFERS, -1);
}

bool GX_OperationsTest::test_mix_channels() {
    try {
        gx::Mat rgba = filled(10, 10, 24, gx::Scalar(1, 2, 3, 4));
        gx::Mat bgr(rgba.rows, rgba.cols, 16), alpha(rgba.rows, rgba.cols, 0);
        gx::Mat out[] = {bgr, alpha};
        // Pairs of source and destination channel, with the destinations numbered through out: 0
        // to 2 lie in bgr, 3 is alpha. The pixel 1, 2, 3, 4 therefore becomes 3, 2, 1 in bgr and 4
        // in alpha.
        const int from_to[] = {0, 2, 1, 1, 2, 0, 3, 3};
        gx::mixChannels(&rgba, 1, out, 2, from_to, 4);
        gx::Mat bgr_exp = filled(rgba.rows, rgba.cols, 16, gx::Scalar(3, 2, 1));
        gx::Mat alpha_exp = filled(rgba.rows, rgba.cols, 0, gx::Scalar(4));
        if (!equal(bgr_exp, bgr)) throw test_excep("(bgr_exp)  !=  (bgr)  at l.425");
        if (!equal(alpha_exp, alpha)) throw test_excep("(alpha_exp)  !=  (alpha)  at l.426");
    } catch (const test_excep& e) {
        report(e);
        return false;
    }
    return true;
}

bool GX_OperationsTest::test_sparse_mat() {
    try {
        const int sizes[] = {10, 10, 10};
        gx::SparseMat mat;
        mat.create(3, sizes, GX_32FC2);
        if (mat.dims() != 3) throw test_excep();
        if (GX_MAT_CN(mat.type()) != 2) throw test_excep();
        if (GX_MAT_DEPTH(mat.type()) != GX_32F) throw test_excep();
        gx::SparseMat copy;
        mat.copyTo(copy);
    } catch (const test_excep&) {
        ts->record_result(GxTS::RESULT_DIFFERS, -1);
        return false;
    }
    return true;
}

bool GX_OperationsTest::test_small_vec() {
    try {
        if (!(gx::Vec<double, 3>(4, 4, 4) == gx::Vec<double, 3>(4, 4, 4))) throw test_excep();
        for (int i = 0; i < 3; i++)
            if (!(gx::Vec<double, 2>(4, 4) == gx::Vec<double, 2>(4, 4))) throw test_excep();
        // Generic, so that one body serves the vectors of 2, 3 and 4 elements. The product 1 * 2.0
        // is exact in double, so == needs no tolerance.
        auto doubled = [](auto v) {
            auto w = v * 2.0;
            for (int i = 0; i < decltype(v)::channels; i++)
                if (!(w[i] == 2)) return false;
            return true;
        };
        if (!doubled(gx::Vec<double, 2>(1, 1)) || !doubled(gx::Vec<double, 3>(1, 1, 1)) ||
            !doubled(gx::Vec<double, 4>(1, 1, 1, 1)))
            throw test_excep();
        gx::Vec<double, 10> zeros;
        for (int i = 0; i < 10; i++)
            if (zeros[i] != 0) throw test_excep();
    } catch (const test_excep&) {
        ts->record_result(GxTS::RESULT_DIFFERS, -1);
        return false;
    }
    return true;
}

BASEPROBE_TEST(matrOpTest, GX_MatrOpTest)
BASEPROBE_TEST(operationsTest, GX_OperationsTest)
