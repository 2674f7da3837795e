// Test of the principal component analysis, class and plain interfaces, against a
// reference decomposition of the covariance with the symmetric eigen solver.
#include "baseprobe.hpp"
#include "gycore/arithm.hpp"
#include "gycore/linalg.h"
#include "gycore/linalg.hpp"
#include "gycore/mat.hpp"
#include "gycore/rng.h"

namespace {

// The third operand is empty with weight 0, so the result is the bare product. The flags transpose
// an input: GEMM_1_T gives a'b and GEMM_2_T gives ab'.
gx::Mat product(const gx::Mat& a, const gx::Mat& b, int flags = 0) {
    gx::Mat r;
    gx::gemm(a, b, 1, gx::Mat(), 0, r, flags);
    return r;
}

// Converting to the matrix's own type with a factor multiplies the elements and leaves a
// unchanged.
gx::Mat scaled(const gx::Mat& a, double s) {
    gx::Mat r;
    a.convertTo(r, a.type(), s);
    return r;
}

// Computes a + beta * b. The factor applies to b, so beta = -1 subtracts b from a.
gx::Mat sum(const gx::Mat& a, const gx::Mat& b, double beta = 1) {
    gx::Mat r;
    gx::scaleAdd(b, beta, a, r);
    return r;
}

class GX_PCATest : public GxTest {
  public:
    GX_PCATest() : GxTest("pca", "PCA funcs", "") {}

  protected:
    void run(int) override {
        // The generator starts from the suite's random state, and its advanced state is stored
        // back after the check so that later draws continue the sequence.
        gx::RNG rng(ts->random_state);
        const int code = check(rng);
        ts->random_state = rng.state;
        ts->record_result(code, -1);
    }

    // Fails with the message and the error when err exceeds the bound.
    bool fails(double err, double bound, const char* message) {
        // Written as "within the bound" so that a NaN error, which compares false, counts as a
        // failure.
        if (err <= bound) return false;
        ts->write_message(GxTS::STREAM_TEST_LOG, message, err);
        return true;
    }

    int check(gx::RNG& rng) {
        const int count = 500, length = 200, components = 100;
        const int bad = GxTS::RESULT_INACCURATE;
        gx::Mat train(count, length, GX_32FC1), test(count, length, GX_32FC1);
        rng.fill(train, gx::RNG::UNIFORM, gx::Scalar::all(0), gx::Scalar::all(1));
        rng.fill(test, gx::RNG::UNIFORM, gx::Scalar::all(0), gx::Scalar::all(1));

        // The empty mean makes PCA compute the mean itself. Only 100 of the 200 possible
        // components are kept.
        gx::PCA rPCA(train, gx::Mat(), gx::PCA_DATA_AS_ROW, components), cPCA;
        gx::Mat rPrj = rPCA.project(test), rBack = rPCA.backProject(rPrj);

        // Reference: the eigen decomposition of the covariance scaled by 1/count.
        gx::Mat avg;
        gx::reduce(train, avg, 0, gx::REDUCE_AVG, -1);
        // The 1 x 200 mean is repeated 500 times to match the samples, then subtracted through
        // beta = -1.
        gx::Mat deviations = sum(train, gx::repeat(avg, count, 1), -1);
        // Transposing the first factor gives a 200 x 200 matrix, one row and column for each
        // coordinate.
        gx::Mat Q = scaled(product(deviations, deviations, gx::GEMM_1_T), 1.0 / count);
        gx::Mat eval, evec;
        gx::eigen(Q, eval, evec, -1, -1);
        // Eigenvectors are stored as rows in falling order of eigenvalue, so the first 100 rows
        // match the kept components.
        gx::Mat subEval = eval.rowRange(0, components), subEvec = evec.rowRange(0, components);

        for (int j = 0; j < length; j++) {
            // The solver is checked before it serves as the reference: Q * v must equal lambda *
            // v, with v turned into a column.
            gx::Mat v = evec.row(j).t();
            const float lambda = eval.at<float>(j, 0);
            if (fails(gx::norm(product(Q, v), scaled(v, lambda), gx::NORM_L2), 1e-6,
                      "bad accuracy of eigen(); err = %f\n"))
                return bad;
        }
        // Eigenvectors are defined only up to sign, hence the loose bound of 1. The 100 unit rows
        // have a total norm of 10, and k flipped rows give an error of 2 * sqrt(k) / 10, so up to
        // 25 flips pass.
        if (fails(gx::norm(rPCA.eigenvalues, subEval, gx::NORM_L2), 1e-6,
                  "pca.eigenvalues is incorrect (GX_PCA_DATA_AS_ROW); err = %f\n") ||
            fails(gx::norm(rPCA.eigenvectors, subEvec, gx::NORM_L2 | gx::NORM_RELATIVE), 1,
                  "pca.eigenvectors is incorrect (GX_PCA_DATA_AS_ROW); err = %f\n"))
            return bad;
        const int rel = gx::NORM_L2 | gx::NORM_RELATIVE;
        for (int i = 0; i < count; i++) {
            // Centring comes first: (1 x 200) times (200 x 100) gives the 100 coordinates of the
            // sample.
            gx::Mat p = product(sum(test.row(i), avg, -1), subEvec, gx::GEMM_2_T);
            if (fails(gx::norm(rPrj.row(i), p, rel), 1.265,
                      "bad accuracy of project() (GX_PCA_DATA_AS_ROW); err = %f\n"))
                return bad;
            // Starts from the projection of the class, not from p, and adds the mean back after
            // the product.
            gx::Mat b = sum(product(rPrj.row(i), subEvec), avg);
            if (fails(gx::norm(rBack.row(i), b, rel), 1.265,
                      "bad accuracy of backProject() (GX_PCA_DATA_AS_ROW); err = %f\n"))
                return bad;
        }

        // Column layout, class interface.
        cPCA(train.t(), gx::Mat(), gx::PCA_DATA_AS_COL, components);
        // The row results, already checked above, now serve as the reference after transposing.
        if (fails(gx::norm(cPCA.project(test.t()), rPrj.t(), rel), 1,
                  "bad accuracy of project() (GX_PCA_DATA_AS_COL); err = %f\n") ||
            fails(gx::norm(cPCA.backProject(rPrj.t()), rBack.t(), rel), 1,
                  "bad accuracy of backProject() (GX_PCA_DATA_AS_COL); err = %f\n"))
            return bad;

        // Plain functions, rows then columns.
        gx::Mat prjC(count, components, GX_32FC1), backC(count, length, GX_32FC1);
        // Rows must come first, because the column pass transposes the matrices left by the row
        // pass.
        for (int layout : {GX_PCA_DATA_AS_ROW, GX_PCA_DATA_AS_COL}) {
            const bool cols = layout == GX_PCA_DATA_AS_COL;
            gx::Mat data = cols ? train.t() : train, samples = cols ? test.t() : test;
            if (cols) {
                avg = avg.t();
                eval = eval.t();
                evec = evec.t();
                prjC = prjC.t();
                backC = backC.t();
            }
            // These headers refer to the matrices' data, so results written through p and b show
            // up in prjC and backC. They are made after the transposes, which replace that data.
            GxMat d = data, s = samples, a = avg, l = eval, e = evec, p = prjC, b = backC;
            gxCalcPCA(&d, &a, &l, &e, layout);
            // The vectors in e number 200 but p has room for 100 components, so the comparison
            // with rPrj covers the leading ones.
            gxProjectPCA(&s, &a, &e, &p);
            gxBackProjectPCA(&p, &a, &e, &b);
            if (fails(gx::norm(prjC, cols ? rPrj.t() : rPrj, rel), 1,
                      cols ? "bad accuracy of gxProjectPCA() (GX_PCA_DATA_AS_COL); err = %f\n"
                           : "bad accuracy of gxProjectPCA() (GX_PCA_DATA_AS_ROW); err = %f\n") ||
                fails(gx::norm(backC, cols ? rBack.t() : rBack, rel), 1,
                      cols ? "bad accuracy of gxBackProjectPCA() (GX_PCA_DATA_AS_COL); err = %f\n"
                           : "bad accuracy of gxBackProjectPCA() (GX_PCA_DATA_AS_ROW); err = %f\n"))
                return bad;
        }
        return 0;
    }
};

} // namespace

BASEPROBE_TEST(pcaTest, GX_PCATest)
