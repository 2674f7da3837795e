// Rotation vectors, fundamental matrices, homogeneous conversion and epipolar lines on random
// arrays, against reference routines of their own in double precision.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gx/calib.hpp"
#include "gycore/arithm.h"
#include "gycore/arithm.hpp"
#include "gycore/array.h"
#include "gycore/linalg.h"
#include "gycore/rng.h"
#include "visprobe.hpp"
#include "vpref.hpp"

namespace {

// Double-precision pi. It scales the random angles drawn below and marks the half turn at which
// wrapAngle folds a rotation.
const double kPi = 3.141592653589793;

// ---- reference routines ---------------------------------------------------------------------

void cross(const double a[3], double m[9]) {
    // Row-major skew-symmetric matrix of a, so that multiplying it by x gives the cross product a
    // x x. For a = (0, 0, 1) the rows are (0, -1, 0), (1, 0, 0) and (0, 0, 0).
    const double v[9] = {0, -a[2], a[1], a[2], 0, -a[0], -a[1], a[0], 0};
    std::copy(v, v + 9, m);
}

// Writes the 3 x 9 array j (row k, column 3i + j) into jacobian, transposed when it is 9 x 3.
void storeJacobian(const double j[27], GxMat* jacobian) {
    // Scratch for the transposed copy. It is declared at function scope because src may point into
    // it until the conversion at the end has run.
    double t[27];
    const double* src = j;
    // The caller's row count alone selects the orientation: 9 rows means one row per matrix
    // element, otherwise j is passed on as it stands with one row per vector component.
    if (jacobian->rows == 9) {
        for (int k = 0; k < 3; k++)
            for (int m = 0; m < 9; m++) t[m * 3 + k] = j[k * 9 + m];
        src = t;
    }
    // The header wraps src without copying it. The cast drops const because gxMat takes a plain
    // pointer, and the array serves only as the source of the conversion to the jacobian's own
    // depth.
    GxMat h = gxMat(jacobian->rows, jacobian->cols, GX_64FC1, (void*)src);
    gxTsConvert(&h, jacobian);
}

// Rotation vector <-> rotation matrix with the optional Jacobian; 1 on success, 0 (nothing
// written) for an unusable source.
int rodrigues_ref(const GxMat* src, GxMat* dst, GxMat* jacobian) {
    // Counting scalars rather than elements lets 1 x 3, 3 x 1 and a single three-channel element
    // all pass as a vector, since each gives n = 3.
    const int n = src->rows * src->cols * GX_MAT_CN(src->type);
    const bool vector = (src->rows == 1 || src->cols == 1) && n == 3;
    const bool matrix = src->rows == 3 && src->cols == 3 && GX_MAT_CN(src->type) == 1;
    if (!vector && !matrix) return 0;
    // Starts at zero because several branches set only some entries. For a matrix at an angle near
    // pi nothing is added, so the Jacobian written out is all zeros.
    double j[27] = {0};
    if (vector) {
        double r[3];
        // The wrapper takes the source's own shape and channel count and changes only the depth,
        // so the conversion fills r[0..2] in order for each accepted vector layout.
        GxMat rh = gxMat(src->rows, src->cols, GX_MAKETYPE(GX_64F, GX_MAT_CN(src->type)), r);
        gxTsConvert(src, &rh);
        const double theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        // Below double epsilon the axis r / theta is undefined. R stays the identity, and the
        // derivative is the limit at zero: the skew-symmetric matrix of each unit vector.
        if (theta < 2.220446049250313e-16) {
            j[0 * 9 + 5] = -1, j[0 * 9 + 7] = 1; // dR/dr0: -1 at R12, +1 at R21
            j[1 * 9 + 2] = 1, j[1 * 9 + 6] = -1;
            j[2 * 9 + 1] = -1, j[2 * 9 + 3] = 1;
        } else {
            // Rodrigues' formula for a unit axis w: R = cos I + sin [w]x + (1 - cos) w w^T. In the
            // loop, i % 4 == 0 picks the diagonal elements 0, 4 and 8, while i / 3 and i % 3 are
            // the row and column.
            const double w[3] = {r[0] / theta, r[1] / theta, r[2] / theta};
            const double c = std::cos(theta), s = std::sin(theta);
            double W[9];
            cross(w, W);
            for (int i = 0; i < 9; i++)
                R[i] = c * (i % 4 == 0) + s * W[i] + (1 - c) * w[i / 3] * w[i % 3];
            for (int k = 0; k < 3; k++) {
                double dw[3], DW[9];
                // Derivative of the normalised axis with respect to r[k]. Changing r[k] also
                // changes theta, at the rate w[k], which is where the -w[k] * w[i] term comes
                // from.
                for (int i = 0; i < 3; i++) dw[i] = ((i == k) - w[k] * w[i]) / theta;
                cross(dw, DW);
                for (int m = 0; m < 9; m++) {
                    const int a = m / 3, b = m % 3;
                    // Product rule on the formula for R. The bracket times w[k] is the change
                    // through the angle, and the DW and dw terms are the change through the axis
                    // at a fixed angle.
                    j[k * 9 + m] = w[k] * (-s * (a == b) + c * W[m] + s * w[a] * w[b]) + s * DW[m] +
                                   (1 - c) * (dw[a] * w[b] + w[a] * dw[b]);
                }
            }
        }
        GxMat Rh = gxMat(3, 3, GX_64FC1, R);
        gxTsConvert(&Rh, dst);
    } else {
        double R[9], W[3], U[9], V[9];
        GxMat Rh = gxMat(3, 3, GX_64FC1, R), Wh = gxMat(3, 1, GX_64FC1, W),
              Uh = gxMat(3, 3, GX_64FC1, U), Vh = gxMat(3, 3, GX_64FC1, V);
        gxTsConvert(src, &Rh);
        // The decomposition may overwrite R, which is rebuilt below from U and V. The singular
        // values in W are dropped, which amounts to setting them to 1, so R becomes the orthogonal
        // matrix closest to the source.
        gxSVD(&Rh, &Wh, &Uh, &Vh, GX_SVD_MODIFY_A | GX_SVD_U_T | GX_SVD_V_T);
        // R = U V^T with U and V stored transposed.
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++) {
                double v = 0;
                for (int k = 0; k < 3; k++) v += U[k * 3 + a] * V[k * 3 + b];
                R[a * 3 + b] = v;
            }
        // Largest absolute entry of R R^T - I, that is, how far the rows are from being
        // orthonormal.
        double worst = 0;
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++) {
                double v = -(a == b);
                for (int k = 0; k < 3; k++) v += R[a * 3 + k] * R[b * 3 + k];
                worst = std::max(worst, std::fabs(v));
            }
        const double det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
                           R[2] * (R[3] * R[7] - R[4] * R[6]);
        // A reflection is orthogonal too but has determinant -1, so the second test turns it away
        // with a difference of 2. The return comes before dst or the Jacobian is touched, which
        // keeps the promise that nothing is written on failure.
        if (worst > 0.001 || std::fabs(det - 1) > 0.001) return 0;
        // The trace of a rotation is 1 + 2 cos(theta). Rounding can push the result slightly past
        // 1 or -1, where acos gives NaN, hence the clamp.
        const double c = std::max(-1.0, std::min(1.0, (R[0] + R[4] + R[8] - 1) * 0.5));
        const double theta = std::acos(c), s = std::sin(theta);
        double omega[3] = {0, 0, 0};
        // The general case divides by the sine, so angles close to 0 and to pi are split off here
        // and told apart afterwards by the sign of the cosine.
        if (s >= 1e-5) {
            // The differences of mirrored off-diagonal elements equal 2 sin(theta) times the axis.
            // Multiplying by a = 1 / (2 sin) gives the unit axis, and by theta the rotation
            // vector.
            const double v[3] = {R[7] - R[5], R[2] - R[6], R[3] - R[1]};
            const double a = 1 / (2 * s), g = -1 / std::sqrt(1 - c * c);
            // Both are derivatives with respect to one diagonal element, which moves the cosine at
            // rate 0.5: d2 is that of theta, with g as the derivative of acos, and d1 is that of a
            // by the chain rule.
            const double d2 = 0.5 * g, d1 = 0.5 * g * (-a * std::cos(theta) / s);
            // Flat indices of the elements added and subtracted in v. Component 0 is R[7] - R[5],
            // so its Jacobian row gets +theta * a at 7 and -theta * a at 5.
            const int plus[3] = {7, 2, 3}, minus[3] = {5, 6, 1};
            for (int k = 0; k < 3; k++) {
                omega[k] = v[k] * a * theta;
                j[k * 9 + plus[k]] += theta * a;
                j[k * 9 + minus[k]] -= theta * a;
                // The diagonal acts on omega[k] = v[k] * a * theta through both a and theta, so
                // the product rule gives two terms, the same for the three diagonal elements.
                for (int d : {0, 4, 8}) j[k * 9 + d] += v[k] * (theta * d1 + a * d2);
            }
        } else if (c > 0) {
            // Near angle zero omega stays zero, and the factor theta / (2 sin(theta)) from the
            // general case tends to 0.5, which is used here directly.
            j[0 * 9 + 7] = 0.5, j[0 * 9 + 5] = -0.5;
            j[1 * 9 + 2] = 0.5, j[1 * 9 + 6] = -0.5;
            j[2 * 9 + 3] = 0.5, j[2 * 9 + 1] = -0.5;
        } else {
            // Near a half turn the off-diagonal differences vanish, so the axis comes from the
            // diagonal, where R[i][i] is about 2 w[i]^2 - 1. The x component is taken as
            // non-negative, and R[1] and R[2], about 2 w[0] w[1] and 2 w[0] w[2], give the signs
            // of the others. For diag(1, -1, -1) the result is (pi, 0, 0).
            omega[0] = std::sqrt((R[0] + 1) * 0.5) * theta;
            omega[1] = std::sqrt((R[4] + 1) * 0.5) * theta * (R[1] < 0 ? -1 : 1);
            omega[2] = std::sqrt((R[8] + 1) * 0.5) * theta * (R[2] < 0 ? -1 : 1);
        }
        // Same wrapping as on the input side: omega takes the shape and channel count of dst, so a
        // row, a column or one three-channel element is filled alike.
        GxMat oh = gxMat(dst->rows, dst->cols, GX_MAKETYPE(GX_64F, GX_MAT_CN(dst->type)), omega);
        gxTsConvert(&oh, dst);
    }
    if (jacobian) storeJacobian(j, jacobian);
    return 1;
}

// Point layout of a set: count, coordinates, and the element of coordinate c of point i.
struct RefLayout {
    // dims counts the scalars of one point, channels included. planar means that each coordinate
    // has its own row, so the points run along the columns.
    int count, dims;
    bool planar;
    RefLayout(const GxMat* m) {
        const int cn = GX_MAT_CN(m->type);
        // The longer side is taken as the point direction, and a tie counts as columns. An n x k
        // set is therefore read correctly only when n is greater than k. A 10 x 2 array gives 10
        // points of 2 coordinates, a 3 x 10 array gives 10 points of 3 in planar form.
        if (m->rows > m->cols) {
            count = m->rows, dims = m->cols * cn, planar = false;
        } else {
            count = m->cols, dims = (m->rows == 1 ? 1 : m->rows) * cn, planar = m->rows > 1;
        }
    }
    // Offset of the coordinate in the 64F copy (rows x cols x cn, row-major).
    int at(const GxMat* m, int i, int c) const {
        const int cn = GX_MAT_CN(m->type);
        // In a 3 x 10 single-channel set, coordinate 2 of point 4 lies at 2 * 10 + 4 = 24. In a 10
        // x 2 set, coordinate 1 of point 4 lies at 4 * 2 + 1 = 9.
        if (planar) return c * m->cols * cn + i * cn;
        if (m->rows > m->cols) return i * m->cols * cn + c;
        return i * cn + c;
    }
};

// Copies points between any two layouts and depths while adapting the coordinate count. Fewer
// coordinates in dst means division by the last one of the source, one more means an appended 1,
// and an equal count is a plain copy. The other reference routines use it for that last case as
// well, merely to change layout.
void convert_homogeneous_ref(const GxMat* src, GxMat* dst) {
    VpMat s(src->rows, src->cols, GX_MAKETYPE(GX_64F, GX_MAT_CN(src->type)));
    VpMat d(dst->rows, dst->cols, GX_MAKETYPE(GX_64F, GX_MAT_CN(dst->type)));
    gxTsConvert(src, &s);
    // dst is loaded first, so a coordinate that the loop does not set goes back with the value it
    // had.
    gxTsConvert(dst, &d);
    const RefLayout ls(src), ld(dst);
    const double* sp = (&s)->data.db;
    double* dp = (&d)->data.db;
    for (int i = 0; i < ls.count; i++) {
        auto in = [&](int c) { return sp[ls.at(src, i, c)]; };
        auto out = [&](int c) -> double& { return dp[ld.at(dst, i, c)]; };
        if (ls.dims > ld.dims) {
            // A point with last coordinate 0 is copied undivided rather than producing infinities.
            // Otherwise (2, 4, 6, 2) becomes (1, 2, 3).
            const double w = in(ls.dims - 1), f = w != 0 ? 1 / w : 1;
            out(0) = in(0) * f, out(1) = in(1) * f;
            if (ld.dims == 3) out(2) = in(2) * f;
        } else {
            // The 1 has to be written before the copies. With equal counts the last coordinate is
            // then overwritten by the source's own value, and with one more coordinate in dst the
            // 1 remains.
            out(ld.dims - 1) = 1;
            out(0) = in(0), out(1) = in(1);
            if (ls.dims >= 3) out(2) = in(2);
            if (ls.dims == 4) out(3) = in(3);
        }
    }
    gxTsConvert(&d, dst);
}

// The point-set layout of three words a, b, c for n points with k coordinates and depth.
void drawLayout(uint64_t* rng, int n, int k, int depth, GxSize* size, int* type) {
    *type = GX_MAKETYPE(depth, 1);
    // GxSize takes width before height. The first draw chooses the planar form with one coordinate
    // per row. Failing that, the set has one point per row.
    if (gxTsRandomWord(rng) & 1) {
        *size = GxSize(n, k); // k rows x n columns
        return;
    }
    *size = GxSize(k, n);
    // A second draw packs the k coordinates into channels of a single row or a single column, and
    // a third draw decides which of the two.
    if (gxTsRandomWord(rng) & 1) {
        *type = GX_MAKETYPE(depth, k);
        *size = gxTsRandomWord(rng) & 1 ? GxSize(n, 1) : GxSize(1, n);
    }
}

int drawDepth(uint64_t* rng) {
    return gxTsRandomWord(rng) & 1 ? GX_64F : GX_32F;
}

int drawPointCount(uint64_t* rng, int minimum) {
    // The exponential spreads the counts evenly over orders of magnitude: a fraction of 0 gives
    // about 3 points before the minimum applies, 0.5 gives exp(4), about 55, and values near 1
    // give about 1100. Callers pass 5, which stays above the largest coordinate count of 4, as
    // RefLayout needs to recognise the point direction.
    return std::max(minimum, vpNearest(std::exp(gxTsRandomFraction(rng) * 6 + 1)));
}

// ---- rotation vectors -------------------------------------------------------------------------

class GX_RodriguesTest : public GxArrTest {
  public:
    GX_RodriguesTest() : GxArrTest("_3d-rodrigues", "gxRodrigues2", "") {
        array_groups[GROUP_IN].push_back(nullptr);
        // The output slots are, in order, the matrix made from the vector, its Jacobian, the
        // vector recovered from that matrix, the Jacobian of the way back, and the product of the
        // two Jacobians.
        for (int i = 0; i < 5; i++) {
            array_groups[GROUP_OUT].push_back(nullptr);
            array_groups[GROUP_EXPECTED_OUT].push_back(nullptr);
        }
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

  protected:
    void get_test_array_types_and_sizes(int, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        const int depth = gxTsRandomWord(rng) & 1 ? GX_64F : GX_32F;
        // Three source shapes: one three-channel element, a 1 x 3 row or a 3 x 1 column.
        const unsigned shape = gxTsRandomWord(rng) % 3;
        types[GROUP_IN][0] = GX_MAKETYPE(depth, shape == 0 ? 3 : 1);
        sizes[GROUP_IN][0] = shape == 0 ? GxSize(1, 1) : shape == 1 ? GxSize(3, 1) : GxSize(1, 3);
        for (int i : {0, 1, 3, 4}) types[GROUP_OUT][i] = GX_MAKETYPE(depth, 1);
        sizes[GROUP_OUT][0] = GxSize(3, 3);
        sizes[GROUP_OUT][1] = gxTsRandomWord(rng) & 1 ? GxSize(3, 9) : GxSize(9, 3);
        types[GROUP_OUT][2] = types[GROUP_IN][0];
        sizes[GROUP_OUT][2] = sizes[GROUP_IN][0];
        // The second Jacobian gets the transposed shape of the first, so that the two can be
        // multiplied to a 3 x 3 matrix in prepare_to_validation.
        sizes[GROUP_OUT][3] = GxSize(sizes[GROUP_OUT][1].height, sizes[GROUP_OUT][1].width);
        sizes[GROUP_OUT][4] = GxSize(3, 3);
        with_jacobians = gxTsRandomWord(rng) % 3 != 0;
        // Without Jacobians the three slots that depend on them get size 0 x 0. The choice is kept
        // in with_jacobians, since run_func and prepare_to_validation must follow it.
        if (!with_jacobians)
            sizes[GROUP_OUT][1] = sizes[GROUP_OUT][3] = sizes[GROUP_OUT][4] = GxSize(0, 0);
        for (int i = 0; i < 5; i++) {
            types[GROUP_EXPECTED_OUT][i] = types[GROUP_OUT][i];
            sizes[GROUP_EXPECTED_OUT][i] = sizes[GROUP_OUT][i];
        }
        use_class_interface = (gxTsRandomWord(rng) & 256) == 0;
    }
    void fill_array(int test_case_idx, int group, int index, GxMat* arr) override {
        // Only the input vector needs special values; the remaining arrays are left to the base
        // class.
        if (group != GROUP_IN || index != 0)
            return GxArrTest::fill_array(test_case_idx, group, index, arr);
        uint64_t* rng = &ts->random_state;
        double r[3];
        // Components of up to 2 pi can give an angle well above pi, which could not be recovered
        // from the matrix, so the vector is reduced before it is stored.
        for (double& v : r) v = gxTsRandomFraction(rng) * 2 * kPi;
        wrapAngle(r);
        GxMat h = gxMat(arr->rows, arr->cols, GX_MAKETYPE(GX_64F, GX_MAT_CN(arr->type)), r);
        gxTsConvert(&h, arr);
    }
    double get_success_error_level(int, int, int) override { return 0.01; }
    void run_func() override {
        GxMat* jac = with_jacobians ? matrix_at(GROUP_OUT, 1) : nullptr;
        GxMat* back = with_jacobians ? matrix_at(GROUP_OUT, 3) : nullptr;
        if (!use_class_interface) {
            gxRodrigues2(matrix_at(GROUP_IN, 0), matrix_at(GROUP_OUT, 0), jac);
            // The second call takes the matrix just computed by the first, so the two have to run
            // in this order and the recovered vector carries the error of both.
            gxRodrigues2(matrix_at(GROUP_OUT, 0), matrix_at(GROUP_OUT, 2), back);
            return;
        }
        gx::Mat vecIn(matrix_at(GROUP_IN, 0)), matOut(matrix_at(GROUP_OUT, 0)),
            vecOut(matrix_at(GROUP_OUT, 2)), jacOut, jacBack;
        // These second headers remember the original output buffers. A call may leave matOut or
        // vecOut with other data, and the store helpers compare the data pointers to find out
        // whether a copy back is needed.
        gx::Mat keptMat = matOut, keptVec = vecOut;
        gx::Mat keptJac, keptBack;
        if (with_jacobians) {
            jacOut = gx::Mat(jac), jacBack = gx::Mat(back);
            keptJac = jacOut, keptBack = jacBack;
            gx::Rodrigues(vecIn, matOut, jacOut);
            gx::Rodrigues(matOut, vecOut, jacBack);
            storeJacobianResult(jacOut, keptJac);
            storeJacobianResult(jacBack, keptBack);
        } else {
            gx::Rodrigues(vecIn, matOut);
            gx::Rodrigues(matOut, vecOut);
        }
        storeResult(matOut, keptMat);
        storeResult(vecOut, keptVec);
    }
    void prepare_to_validation(int) override {
        GxMat* in = matrix_at(GROUP_IN, 0);
        rodrigues_ref(in, matrix_at(GROUP_EXPECTED_OUT, 0),
                      with_jacobians ? matrix_at(GROUP_EXPECTED_OUT, 1) : nullptr);
        // This run supplies the expected Jacobian of the way back. The vector it writes is
        // replaced just below by the input itself.
        rodrigues_ref(matrix_at(GROUP_EXPECTED_OUT, 0), matrix_at(GROUP_EXPECTED_OUT, 2),
                      with_jacobians ? matrix_at(GROUP_EXPECTED_OUT, 3) : nullptr);
        // The expected round trip is the input vector itself (angle within (-pi, pi]).
        double r[3];
        GxMat h = gxMat(in->rows, in->cols, GX_MAKETYPE(GX_64F, GX_MAT_CN(in->type)), r);
        gxTsConvert(in, &h);
        wrapAngle(r);
        gxTsConvert(&h, matrix_at(GROUP_EXPECTED_OUT, 2));
        if (!with_jacobians) return;
        GxMat* j1 = matrix_at(GROUP_OUT, 1);
        GxMat* j3 = matrix_at(GROUP_OUT, 3);
        // Close to a half turn the factor 1 / (2 sin) makes the Jacobian of the way back very
        // large, and v and -v describe nearly the same rotation. In that case the product and the
        // recovered vector are set to their expected values, so neither decides the result.
        if (gxNorm(j3, nullptr, GX_C) < 1000) {
            const bool rows3 = matrix_at(GROUP_EXPECTED_OUT, 1)->rows == 3;
            VpMat a(3, 9, GX_64FC1), b(9, 3, GX_64FC1);
            // A 3 x 9 first Jacobian comes with a 9 x 3 second one and can be multiplied directly.
            // In the opposite orientation both are transposed first, so the same product is
            // formed.
            if (rows3) {
                gxTsConvert(j1, &a);
                gxTsConvert(j3, &b);
            } else {
                VpMat ta(9, 3, GX_64FC1), tb(3, 9, GX_64FC1);
                gxTsConvert(j1, &ta);
                gxTsConvert(j3, &tb);
                gxTsTranspose(&ta, &a);
                gxTsTranspose(&tb, &b);
            }
            VpMat p(3, 3, GX_64FC1);
            // By the chain rule, going from vector to matrix and back is the identity map, so the
            // product of the Jacobians must be the 3 x 3 identity.
            gxTsGEMM(&a, &b, 1, nullptr, 0, &p, 0);
            gxTsConvert(&p, matrix_at(GROUP_OUT, 4));
        } else {
            gxTsSetIdentity(matrix_at(GROUP_OUT, 4), gxRealScalar(1));
            gxTsCopy(matrix_at(GROUP_EXPECTED_OUT, 2), matrix_at(GROUP_OUT, 2));
        }
        gxTsSetIdentity(matrix_at(GROUP_EXPECTED_OUT, 4), gxRealScalar(1));
    }

  private:
    // Reduces the angle of r into (-pi, pi] (a negative angle reverses the direction).
    static void wrapAngle(double r[3]) {
        const double theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        // An angle of 1.5 pi is above pi and becomes -0.5 pi. The factor is then -1/3, which
        // reverses the vector and leaves it with length 0.5 pi, the same rotation.
        double t = std::fmod(theta, 2 * kPi);
        if (t > kPi) t -= 2 * kPi;
        // For a zero vector t is 0 as well, so the factor is 0 and the division is avoided.
        const double f = theta != 0 ? t / theta : t;
        for (int i = 0; i < 3; i++) r[i] *= f;
    }
    static void storeJacobianResult(gx::Mat& out, gx::Mat& kept) {
        // Equal pointers mean that the call wrote into the buffer it was given, and there is
        // nothing to copy.
        if (out.data == kept.data) return;
        gx::Mat m = out;
        // A replaced Jacobian may have the other orientation, 3 x 9 against 9 x 3, so it is
        // transposed to the shape of the kept array before the depth conversion.
        if (m.rows != kept.rows || m.cols != kept.cols) m = gx::Mat(out.t());
        m.convertTo(kept, kept.type());
    }
    static void storeResult(gx::Mat& out, gx::Mat& kept) {
        if (out.data == kept.data) return;
        // The reshape restores the channel count and rows of the kept array, as a returned vector
        // may spread its three values differently over rows, columns and channels.
        out.reshape(kept.channels(), kept.rows).convertTo(kept, kept.type());
    }

    // Both flags are drawn anew for each case in get_test_array_types_and_sizes.
    bool with_jacobians = false;
    bool use_class_interface = false;
};

// ---- fundamental matrix ---------------------------------------------------------------------

// dst (2 or 3 coordinates per point) = the projections of the 3-D points through camera [R|t];
// sigma > 0 adds normal pixel noise (after the division) from the runner's state.
void project_points_ref(const GxMat* points3d, const GxMat* rt, const GxMat* camera, GxMat* dst,
                        uint64_t* state, double sigma) {
    double P[12], A[9], RT[12];
    GxMat Ph = gxMat(3, 4, GX_64FC1, P), Ah = gxMat(3, 3, GX_64FC1, A),
          RTh = gxMat(3, 4, GX_64FC1, RT);
    gxTsConvert(camera, &Ah);
    gxTsConvert(rt, &RTh);
    // P = A [R|t], the 3 x 4 projection matrix. Working in doubles throughout keeps the routine
    // independent of the depth of its arguments.
    gxGEMM(&Ah, &RTh, 1, nullptr, 0, &Ph, 0);
    const int n = points3d->cols * points3d->rows;
    VpMat X(1, n, GX_64FC3), out(1, n, GX_64FC3), noise(1, n, GX_64FC2);
    gxTsConvert(points3d, &X);
    const bool noisy = state && sigma != 0;
    if (noisy) {
        // The generator runs on a local copy whose state is written back, so the next draw
        // continues the sequence instead of repeating it.
        GxRNG r = *state;
        gxRandArr(&r, &noise, GX_RAND_NORMAL, gxScalarAll(0), gxScalarAll(sigma));
        *state = r;
    }
    for (int i = 0; i < n; i++) {
        const double* p = (&X)->data.db + 3 * i;
        double* q = (&out)->data.db + 3 * i;
        for (int r = 0; r < 3; r++)
            q[r] = P[4 * r] * p[0] + P[4 * r + 1] * p[1] + P[4 * r + 2] * p[2] + P[4 * r + 3];
        // The noise is multiplied by the depth q[2] because the division comes later. For q = (4,
        // 6, 2) and a noise of 0.5 in x, q[0] becomes 5 and the projected x is 2.5, which is 2
        // plus the noise.
        if (noisy)
            q[0] += q[2] * (&noise)->data.db[2 * i], q[1] += q[2] * (&noise)->data.db[2 * i + 1];
    }
    // With two coordinates in dst this divides by the depth; with three it stores the homogeneous
    // point undivided.
    convert_homogeneous_ref(&out, dst);
}

class GX_FundamentalMatTest : public GxArrTest {
  public:
    GX_FundamentalMatTest() : GxArrTest("_3d-fundam", "gxFindFundamentalMatrix", "") {
        // Inputs 0 and 1 are the image points of the two views, 2 the 3-D points, 3 the pose [R|t]
        // of the second view, 4 and 5 the two camera matrices. The scratch pair holds the
        // estimated matrix and the point mask, and the outputs hold checks derived from them.
        for (int i = 0; i < 6; i++) array_groups[GROUP_IN].push_back(nullptr);
        for (int i = 0; i < 2; i++) {
            array_groups[GROUP_SCRATCH].push_back(nullptr);
            array_groups[GROUP_OUT].push_back(nullptr);
            array_groups[GROUP_EXPECTED_OUT].push_back(nullptr);
        }
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

  protected:
    void get_test_array_types_and_sizes(int, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        const int depth = drawDepth(rng);
        const int m = vpNearest(std::exp(gxTsRandomFraction(rng) * 6 + 1));
        point_dims = 2 + gxTsRandomWord(rng) % 2;
        // One of four single-bit methods. The seven-point method gets exactly 7 points, the
        // eight-point method at least 9 and the others at least 8, and the eight-point bit may be
        // added to the latter.
        fm_method = 1 << (gxTsRandomWord(rng) % 4);
        int n = 7;
        if (fm_method != GX_FM_7POINT) {
            n = std::max(m, fm_method == GX_FM_8POINT ? 9 : 8);
            if (gxTsRandomWord(rng) & 1) fm_method |= GX_FM_8POINT;
        }
        drawLayout(rng, n, point_dims, depth, &sizes[GROUP_IN][0], &types[GROUP_IN][0]);
        // Both views share one layout and depth.
        sizes[GROUP_IN][1] = sizes[GROUP_IN][0], types[GROUP_IN][1] = types[GROUP_IN][0];
        sizes[GROUP_IN][2] = GxSize(n, 1), types[GROUP_IN][2] = GX_64FC3;
        sizes[GROUP_IN][3] = GxSize(4, 3), types[GROUP_IN][3] = GX_64FC1;
        sizes[GROUP_IN][4] = sizes[GROUP_IN][5] = GxSize(3, 3);
        types[GROUP_IN][4] = types[GROUP_IN][5] = GX_64FC1;
        sizes[GROUP_SCRATCH][0] = GxSize(3, 3), types[GROUP_SCRATCH][0] = GX_64FC1;
        sizes[GROUP_SCRATCH][1] = GxSize(n, 1), types[GROUP_SCRATCH][1] = GX_8UC1;
        sizes[GROUP_OUT][0] = sizes[GROUP_EXPECTED_OUT][0] = GxSize(3, 1);
        types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = GX_64FC1;
        sizes[GROUP_OUT][1] = sizes[GROUP_EXPECTED_OUT][1] = GxSize(n, 1);
        types[GROUP_OUT][1] = types[GROUP_EXPECTED_OUT][1] = GX_8UC1;
    }
    void fill_array(int test_case_idx, int group, int index, GxMat* arr) override {
        if (group != GROUP_IN) return GxArrTest::fill_array(test_case_idx, group, index, arr);
        uint64_t* rng = &ts->random_state;
        const double h = image_size.height, w = image_size.width;
        auto u = [&] { return gxTsRandomFraction(rng); };
        if (index == 2) {
            VpMat p(arr->rows, arr->cols, GX_64FC3);
            for (int i = 0; i < arr->cols * arr->rows; i++) {
                double* q = (&p)->data.db + 3 * i;
                // x and y lie between 0 and h, and the depth starts at h. The first camera looks
                // from the origin along z, so its projection divides by at least 10 with the
                // current image size.
                q[0] = u() * h;
                q[1] = u() * h;
                q[2] = h + u() * h;
            }
            gxTsConvert(&p, arr);
        } else if (index == 3) {
            double r[3], R[9], rt[12];
            for (double& v : r) v = u() * 2 * kPi;
            GxMat rh = gxMat(3, 1, GX_64FC1, r), Rh = gxMat(3, 3, GX_64FC1, R);
            rodrigues_ref(&rh, &Rh, nullptr);
            for (int i = 0; i < 3; i++) {
                for (int j = 0; j < 3; j++) rt[4 * i + j] = R[3 * i + j];
            }
            // The fourth column of [R|t] is the translation, in the same range as the x and y of
            // the points.
            for (int i = 0; i < 3; i++) rt[4 * i + 3] = u() * h;
            GxMat th = gxMat(3, 4, GX_64FC1, rt);
            gxTsConvert(&th, arr);
        } else if (index == 4 || index == 5) {
            const double f = focal_min + u() * (focal_max - focal_min);
            // With a width of 10 the bracket runs from 3 to 7, and the principal point is that
            // value times the focal length.
            const double px = (4 * u() + w / 2 - 2) * f, py = (4 * u() + w / 2 - 2) * f;
            double a[9] = {f, 0, px, 0, f, py, 0, 0, 1};
            GxMat ah = gxMat(3, 3, GX_64FC1, a);
            gxTsConvert(&ah, arr);
        }
    }
    int prepare_test_case(int test_case_idx) override {
        // The base class has to run first, since the projections need the 3-D points, pose and
        // cameras that it fills in. Inputs 0 and 1 get no values in fill_array and are computed
        // here. A code of 0 or less is handed on before any projection.
        const int code = GxArrTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        // [I|0] places the first camera at the origin, so input 3 is the pose of the second view
        // relative to the first.
        double id[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        GxMat I = gxMat(3, 4, GX_64FC1, id);
        project_points_ref(matrix_at(GROUP_IN, 2), &I, matrix_at(GROUP_IN, 4),
                           matrix_at(GROUP_IN, 0), &ts->random_state, noise_sigma);
        project_points_ref(matrix_at(GROUP_IN, 2), matrix_at(GROUP_IN, 3), matrix_at(GROUP_IN, 5),
                           matrix_at(GROUP_IN, 1), &ts->random_state, noise_sigma);
        return code;
    }
    void run_func() override {
        // The distance threshold is three standard deviations of the noise, but at least 0.01, so
        // it stays positive when noise_sigma is 0.
        found_count = gxFindFundamentalMat(
            matrix_at(GROUP_IN, 0), matrix_at(GROUP_IN, 1), matrix_at(GROUP_SCRATCH, 0), fm_method,
            std::max(3 * noise_sigma, 0.01), 0, matrix_at(GROUP_SCRATCH, 1));
    }
    double get_success_error_level(int, int, int) override { return 0.03; }
    void prepare_to_validation(int test_case_idx) override {
        double rt[12], A1[9], A2[9], iA1[9], iA2[9], F0[9], F[9];
        GxMat rth = gxMat(3, 4, GX_64FC1, rt), a1 = gxMat(3, 3, GX_64FC1, A1),
              a2 = gxMat(3, 3, GX_64FC1, A2), ia1 = gxMat(3, 3, GX_64FC1, iA1),
              ia2 = gxMat(3, 3, GX_64FC1, iA2), f0 = gxMat(3, 3, GX_64FC1, F0),
              fh = gxMat(3, 3, GX_64FC1, F);
        gxTsConvert(matrix_at(GROUP_IN, 3), &rth);
        gxTsConvert(matrix_at(GROUP_IN, 4), &a1);
        gxTsConvert(matrix_at(GROUP_IN, 5), &a2);
        gxInvert(&a1, &ia1, GX_SVD);
        gxInvert(&a2, &ia2, GX_SVD);
        // tx is the cross-product matrix of the translation (rt[3], rt[7], rt[11]). The true
        // matrix is then built as A2^-T [t]x R A1^-1, which satisfies x2^T F x1 = 0 for matching
        // points.
        double R[9], tx[9] = {0, -rt[11], rt[7], rt[11], 0, -rt[3], -rt[7], rt[3], 0}, L[9], Rr[9];
        // Drops the translation column: i = 5 is row 1, column 2 and reads rt[6].
        for (int i = 0; i < 9; i++) R[i] = rt[4 * (i / 3) + i % 3];
        GxMat Rh = gxMat(3, 3, GX_64FC1, R), txh = gxMat(3, 3, GX_64FC1, tx),
              Lh = gxMat(3, 3, GX_64FC1, L), Rrh = gxMat(3, 3, GX_64FC1, Rr);
        gxGEMM(&ia2, &txh, 1, nullptr, 0, &Lh, GX_GEMM_A_T);
        gxGEMM(&Rh, &ia1, 1, nullptr, 0, &Rrh, 0);
        gxGEMM(&Lh, &Rrh, 1, nullptr, 0, &f0, 0);
        // Scaled like the estimate, so that its (2,2) element is 1.
        if (F0[8] != 0)
            for (double& v : F0) v /= F0[8];
        const double level = get_success_error_level(test_case_idx, GROUP_OUT, 1);
        const int n = matrix_at(GROUP_SCRATCH, 1)->cols;
        // The residuals below use pixel coordinates with an implied third value of 1, so sets
        // stored with three coordinates are divided down to two here.
        VpMat p1(1, n, GX_64FC2), p2(1, n, GX_64FC2);
        convert_homogeneous_ref(matrix_at(GROUP_IN, 0), &p1);
        convert_homogeneous_ref(matrix_at(GROUP_IN, 1), &p2);
        gxTsConvert(matrix_at(GROUP_SCRATCH, 0), &fh);
        GxMat* status = matrix_at(GROUP_SCRATCH, 1);
        // For the single-bit methods 1 and 2 the mask is filled with ones, so each point counts in
        // the check below.
        if (fm_method <= 2)
            for (int i = 0; i < n; i++) vpSet(status, 0, i, 0, 1);
        for (int i = 0; i < n; i++) {
            const double* a = (&p1)->data.db + 2 * i;
            const double* b = (&p2)->data.db + 2 * i;
            // The absolute value of x2^T M x1, which is zero when the second point lies exactly on
            // the epipolar line of the first.
            auto residual = [&](const double* M) {
                double s = 0;
                const double x1[3] = {a[0], a[1], 1}, x2[3] = {b[0], b[1], 1};
                for (int r = 0; r < 3; r++)
                    for (int c = 0; c < 3; c++) s += x2[r] * M[3 * r + c] * x1[c];
                return std::fabs(s);
            };
            const double t0 = residual(F0), t = residual(F);
            vpSet(matrix_at(GROUP_EXPECTED_OUT, 1), 0, i, 0, 1);
            // A point fails only if the mask keeps it, the true matrix fits it to within the
            // level, and the estimate does not. With a level of 0.03, residuals of 0.001 for the
            // truth and 0.05 for the estimate give 0 against the expected 1.
            const bool fine = vpGet(status, 0, i) == 0 || t0 > level || t < level;
            vpSet(matrix_at(GROUP_OUT, 1), 0, i, 0, fine ? 1 : 0);
        }
        const double det = F[0] * (F[4] * F[8] - F[5] * F[7]) - F[1] * (F[3] * F[8] - F[5] * F[6]) +
                           F[2] * (F[3] * F[7] - F[4] * F[6]);
        // Three conditions on the estimate: at least one solution was reported, its last element
        // is 1, and its determinant is 0, since a fundamental matrix has rank 2.
        const double expected[3] = {1, 1, 0}, got[3] = {found_count != 0 ? 1.0 : 0.0, F[8], det};
        for (int i = 0; i < 3; i++) {
            vpSet(matrix_at(GROUP_EXPECTED_OUT, 0), 0, i, 0, expected[i]);
            vpSet(matrix_at(GROUP_OUT, 0), 0, i, 0, got[i]);
        }
    }

  private:
    int fm_method = 0;
    // The height also sets the scale of the 3-D points and the translation in fill_array.
    GxSize image_size = GxSize(10, 10);
    int point_dims = 2;
    int found_count = 0;
    // With a noise_sigma of 0 project_points_ref adds nothing and draws no random numbers.
    double focal_min = 1.0, focal_max = 3.0, noise_sigma = 0.0;
};

// ---- homogeneous conversion and epipolar lines ----------------------------------------------

class GX_ConvertHomogeneousTest : public GxArrTest {
  public:
    GX_ConvertHomogeneousTest() : GxArrTest("_3d-cvt-homogen", "gxConvertPointsHomogeniuos", "") {
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT}) array_groups[g].push_back(nullptr);
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

  protected:
    void get_test_array_types_and_sizes(int, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        const int din = drawDepth(rng), dout = drawDepth(rng);
        point_count = drawPointCount(rng, 5);
        in_dims = 2 + gxTsRandomWord(rng) % 3;
        out_dims = 2 + gxTsRandomWord(rng) % 3;
        // Keeps the two counts at most one apart: 4 to 2 becomes 3 to 2, and 2 to 4 becomes 3 to
        // 4. The reference routine handles one added or removed coordinate. The swap afterwards
        // exchanges the direction in about half the cases.
        if (in_dims == out_dims + 2) in_dims--;
        if (in_dims == out_dims - 2) in_dims++;
        if (gxTsRandomWord(rng) & 1) std::swap(in_dims, out_dims);
        drawLayout(rng, point_count, in_dims, din, &sizes[GROUP_IN][0], &types[GROUP_IN][0]);
        drawLayout(rng, point_count, out_dims, dout, &sizes[GROUP_OUT][0], &types[GROUP_OUT][0]);
        sizes[GROUP_EXPECTED_OUT][0] = sizes[GROUP_OUT][0];
        types[GROUP_EXPECTED_OUT][0] = types[GROUP_OUT][0];
    }
    void fill_array(int, int, int, GxMat* arr) override {
        // Points are drawn as a single row with one channel per coordinate and then spread into
        // whatever layout and depth arr has.
        VpMat p(1, point_count, GX_MAKETYPE(GX_64F, in_dims));
        GxScalar low = gxScalarAll(0), high = gxScalarAll(10);
        // When a coordinate is removed the last one is a divisor, so its range starts at 1 to keep
        // the quotients bounded.
        if (in_dims > out_dims) low.val[in_dims - 1] = 1;
        GxRNG r = ts->random_state;
        gxRandArr(&r, &p, GX_RAND_UNI, low, high);
        ts->random_state = r;
        convert_homogeneous_ref(&p, arr);
    }
    double get_success_error_level(int, int, int) override { return 1e-5; }
    void run_func() override {
        gxConvertPointsHomogeneous(matrix_at(GROUP_IN, 0), matrix_at(GROUP_OUT, 0));
    }
    void prepare_to_validation(int) override {
        // The expected result is computed from the stored input rather than from the drawn
        // doubles, so rounding to a 32-bit input affects both sides equally.
        convert_homogeneous_ref(matrix_at(GROUP_IN, 0), matrix_at(GROUP_EXPECTED_OUT, 0));
    }

  private:
    int in_dims = 0, out_dims = 0, point_count = 0;
};

class GX_ComputeEpilinesTest : public GxArrTest {
  public:
    GX_ComputeEpilinesTest() : GxArrTest("_3d-epilines", "gxComputeCorrespondingEpilines", "") {
        array_groups[GROUP_IN].push_back(nullptr);
        array_groups[GROUP_IN].push_back(nullptr);
        array_groups[GROUP_OUT].push_back(nullptr);
        array_groups[GROUP_EXPECTED_OUT].push_back(nullptr);
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

  protected:
    void get_test_array_types_and_sizes(int, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        // Matrix, points and lines get independent depths, so mixed combinations occur as well.
        const int dm = drawDepth(rng), dp = drawDepth(rng), dl = drawDepth(rng);
        point_count = drawPointCount(rng, 5);
        image_index = 1 + gxTsRandomWord(rng) % 2;
        point_dims = 2 + gxTsRandomWord(rng) % 2;
        drawLayout(rng, point_count, point_dims, dp, &sizes[GROUP_IN][0], &types[GROUP_IN][0]);
        sizes[GROUP_IN][1] = GxSize(3, 3), types[GROUP_IN][1] = GX_MAKETYPE(dm, 1);
        drawLayout(rng, point_count, 3, dl, &sizes[GROUP_OUT][0], &types[GROUP_OUT][0]);
        sizes[GROUP_EXPECTED_OUT][0] = sizes[GROUP_OUT][0];
        types[GROUP_EXPECTED_OUT][0] = types[GROUP_OUT][0];
    }
    void fill_array(int test_case_idx, int group, int index, GxMat* arr) override {
        if (group != GROUP_IN) return GxArrTest::fill_array(test_case_idx, group, index, arr);
        GxRNG r = ts->random_state;
        if (index == 0) {
            VpMat p(1, point_count, GX_MAKETYPE(GX_64F, point_dims));
            // The lower bound of 1 applies to the third channel, the homogeneous coordinate of
            // three-dimensional sets. Sets with two coordinates use just the first two bounds,
            // both 0.
            gxRandArr(&r, &p, GX_RAND_UNI, gxScalar(0, 0, 1, 0), gxScalarAll(10));
            convert_homogeneous_ref(&p, arr);
        } else {
            // The matrix entries are arbitrary and need not form a rank 2 matrix, because
            // computing a line is a plain matrix-vector product.
            gxRandArr(&r, arr, GX_RAND_UNI, gxScalarAll(0), gxScalarAll(10));
        }
        ts->random_state = r;
    }
    double get_success_error_level(int, int, int) override { return 1e-5; }
    void run_func() override {
        gxComputeCorrespondEpilines(matrix_at(GROUP_IN, 0), image_index, matrix_at(GROUP_IN, 1),
                                    matrix_at(GROUP_OUT, 0));
    }
    void prepare_to_validation(int) override {
        VpMat pts(1, point_count, GX_64FC3), lines(1, point_count, GX_64FC3), F(3, 3, GX_64FC1);
        // Points with two coordinates gain a third of 1, and those with three are copied
        // unchanged.
        convert_homogeneous_ref(matrix_at(GROUP_IN, 0), &pts);
        gxTsConvert(matrix_at(GROUP_IN, 1), &F);
        double* f = (&F)->data.db;
        // Lines for points of the second image use the transposed matrix. The three swaps exchange
        // the off-diagonal pairs in place, so the loop below serves both images.
        if (image_index == 2) std::swap(f[1], f[3]), std::swap(f[2], f[6]), std::swap(f[5], f[7]);
        for (int i = 0; i < point_count; i++) {
            const double* p = (&pts)->data.db + 3 * i;
            double* l = (&lines)->data.db + 3 * i;
            for (int r = 0; r < 3; r++)
                l[r] = f[3 * r] * p[0] + f[3 * r + 1] * p[1] + f[3 * r + 2] * p[2];
            // Scales the line so that its first two coefficients have unit length, which makes a x
            // + b y + c a distance. The line (3, 4, 10) becomes (0.6, 0.8, 2). If both are zero
            // the line has no direction and is left as computed.
            const double s = std::sqrt(l[0] * l[0] + l[1] * l[1]);
            if (s != 0)
                for (int r = 0; r < 3; r++) l[r] /= s;
        }
        // Both sides have three coordinates here, so nothing is divided and the call just writes
        // the lines in the layout and depth drawn for the output.
        convert_homogeneous_ref(&lines, matrix_at(GROUP_EXPECTED_OUT, 0));
    }

  private:
    // All three are drawn along with the array sizes. fill_array, run_func and
    // prepare_to_validation read them and rely on them staying unchanged within a case.
    int image_index = 0, point_dims = 0, point_count = 0;
};

} // namespace

VISPROBE_TEST(rodriguesTest, GX_RodriguesTest)
VISPROBE_TEST(fundamentalTest, GX_FundamentalMatTest)
VISPROBE_TEST(convertHomogeneousTest, GX_ConvertHomogeneousTest)
VISPROBE_TEST(epilinesTest, GX_ComputeEpilinesTest)
