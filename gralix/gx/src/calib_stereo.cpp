// Stereo calibration (each camera alone, then one Levenberg-Marquardt over both cameras and
// their relative motion), calibrated rectification and rectification from a fundamental
// matrix.
#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

#include "calib_camera.hpp"
#include "gycore/array.h"
#include "gycore/levmarq.hpp"

using namespace gx::calib;

namespace {

// Recovers the relative pose of a camera pair and turns such geometry into transforms that make
// epipolar lines run along rows or columns. The calibration entry point gets start poses from
// separate runs per camera, packs the unknowns into one vector and refines them against the
// reprojection error of both images. Calibrated rectification takes intrinsics plus the motion (R,
// T) and derives rotations, projections and valid areas, while the uncalibrated variant works from
// point pairs and a fundamental matrix alone. The entry points share helpers but no state;
// arguments are checked first and results are written only after the numbers are final.
Mat3 crossMatrix(const Vec3& v) {
    Mat3 m;
    m << 0, -v(2), v(1), v(2), 0, -v(0), -v(1), v(0), 0;
    return m;
}

// Composition of (r1, t1) followed by (r2, t2) with its derivatives (3 x 3 each, row-major)
// by r1, t1 and r2, t2.
struct Composed {
    Vec3 r, t;
    // Three blocks of the full derivative set are left out: the composed rotation does not depend
    // on t1 or t2, and the derivative of t by t2 is the identity, which the residual code uses
    // directly.
    RowMatrix drdr1, drdr2, dtdr1, dtdt1, dtdr2;
};

// With each pose read as X' = R X + t, the result is R = R2 R1 and t = R2 t1 + t2, so giving a
// view's pose for camera 1 and then the stereo motion yields that view's pose for camera 2.
Composed compose(const Vec3& r1, const Vec3& t1, const Vec3& r2, const Vec3& t2) {
    Composed c;
    double a[3] = {r1(0), r1(1), r1(2)}, b[3] = {t1(0), t1(1), t1(2)}, e[3] = {r2(0), r2(1), r2(2)},
           f[3] = {t2(0), t2(1), t2(2)}, r3[3], t3[3], d[8][9];
    // These headers only wrap the local arrays, so the call leaves its results in r3, t3 and d,
    // from where they are copied below.
    GxMat h[6] = {gxMat(3, 1, GX_64FC1, a), gxMat(3, 1, GX_64FC1, b),  gxMat(3, 1, GX_64FC1, e),
                  gxMat(3, 1, GX_64FC1, f), gxMat(3, 1, GX_64FC1, r3), gxMat(3, 1, GX_64FC1, t3)};
    GxMat dh[8];
    for (int i = 0; i < 8; i++) dh[i] = gxMat(3, 3, GX_64FC1, d[i]);
    gxComposeRT(&h[0], &h[1], &h[2], &h[3], &h[4], &h[5], &dh[0], &dh[1], &dh[2], &dh[3], &dh[4],
                &dh[5], &dh[6], &dh[7]);
    c.r = Vec3(r3[0], r3[1], r3[2]), c.t = Vec3(t3[0], t3[1], t3[2]);
    // Returns a copy, not a map, because d goes out of scope when the function returns.
    auto m = [&](int i) { return RowMatrix(Eigen::Map<RowMatrix>(d[i], 3, 3)); };
    c.drdr1 = m(0), c.drdr2 = m(2), c.dtdr1 = m(4), c.dtdt1 = m(5), c.dtdr2 = m(6);
    return c;
}

// Layout of the parameter vector: the stereo rotation at 0 to 2, its translation at 3 to 5, then
// six pose values per view, then nine intrinsics for each camera. With 10 views the camera blocks
// start at 66 and 75 and the vector has 84 entries.
enum { S_R, S_T = 3, S_VIEWS = 6 };
const int kIntrinsics = 9; // fx, fy, cx, cy, k1, k2, p1, p2, k3

// Which intrinsic slots stay fixed under the flags.
void fixedIntrinsics(int flags, int ncoeffs, bool* fixed) {
    // The slots follow the order listed at kIntrinsics. A fixed slot merely keeps its start value;
    // nothing is reset here.
    for (int i = 0; i < kIntrinsics; i++) fixed[i] = (flags & GX_CALIB_FIX_INTRINSIC) != 0;
    if (flags & GX_CALIB_FIX_FOCAL_LENGTH) fixed[0] = fixed[1] = true;
    // Only the fx slot is held, since fx is then derived from fy, which stays free.
    if (flags & GX_CALIB_FIX_ASPECT_RATIO) fixed[0] = true;
    if (flags & GX_CALIB_FIX_PRINCIPAL_POINT) fixed[2] = fixed[3] = true;
    if (flags & GX_CALIB_ZERO_TANGENT_DIST) fixed[6] = fixed[7] = true;
    if (flags & GX_CALIB_FIX_K1) fixed[4] = true;
    if (flags & GX_CALIB_FIX_K2) fixed[5] = true;
    // A vector of four coefficients has no place for k3, so it must not be optimised.
    if ((flags & GX_CALIB_FIX_K3) || ncoeffs < 5) fixed[8] = true;
}

// Under a fixed aspect ratio the stored fx is ignored: a ratio of 1.1 and an fy of 500 give an fx
// of 550. Anything that reads intrinsics out of the parameter vector has to go through here, or it
// may pick up a stale fx.
Intrinsics intrinsicsAt(const std::vector<double>& p, int at, double ratio, bool fixAspect) {
    Intrinsics c;
    c.fy = p[at + 1], c.fx = fixAspect ? ratio * p[at + 1] : p[at];
    c.cx = p[at + 2], c.cy = p[at + 3];
    for (int k = 0; k < 5; k++) c.k[k] = p[at + 4 + k];
    return c;
}

// A null pointer passes, which lets optional outputs such as E, F and Q use the same check.
// Required matrices need their own null test beforehand.
void checkStereoMatrix(const GxMat* m, int rows, int cols, const char* func, const char* msg) {
    if (m && !isFloatMatOf(m, rows, cols)) gxError(GX_ERR_BAD_ARG, func, msg, __FILE__, __LINE__);
}

} // namespace

// The camera matrices and distortion vectors are both input and output: they supply the start
// values when an intrinsic flag says so, and are overwritten with the refined ones. E and F may be
// null. The return value is the error reported by the joint solver.
double gxStereoCalibrate(const GxMat* object_points, const GxMat* image_points1,
                         const GxMat* image_points2, const GxMat* point_counts,
                         GxMat* camera_matrix1, GxMat* dist_coeffs1, GxMat* camera_matrix2,
                         GxMat* dist_coeffs2, GxSize image_size, GxMat* R, GxMat* T, GxMat* E,
                         GxMat* F, GxTermCriteria term_crit, int flags) {
    const char* func = "gxStereoCalibrate";
    if (!object_points || !image_points1 || !image_points2 || !point_counts || !camera_matrix1 ||
        !dist_coeffs1 || !camera_matrix2 || !dist_coeffs2 || !R || !T)
        gxError(GX_ERR_NULL_POINTER, func, "One of required arguments is NULL", __FILE__, __LINE__);
    if (image_size.width <= 0 || image_size.height <= 0)
        gxError(GX_ERR_OUT_OF_RANGE, func, "Bad image size", __FILE__, __LINE__);
    if (!GX_IS_MAT(point_counts) || (point_counts->type & GX_MAT_TYPE_MASK) != GX_32SC1 ||
        (point_counts->rows != 1 && point_counts->cols != 1))
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "Point counts must be a 32SC1 row or column",
                __FILE__, __LINE__);
    checkStereoMatrix(camera_matrix1, 3, 3, func, "Camera matrices must be 3x3 float");
    checkStereoMatrix(camera_matrix2, 3, 3, func, "Camera matrices must be 3x3 float");
    if (!isDistortion(dist_coeffs1) || !isDistortion(dist_coeffs2))
        gxError(GX_ERR_BAD_ARG, func, "Distortion must be 4 or 5 float coefficients", __FILE__,
                __LINE__);
    checkStereoMatrix(R, 3, 3, func, "R must be 3x3 float");
    if (!isVec3(T)) gxError(GX_ERR_BAD_ARG, func, "T must be a float 3-vector", __FILE__, __LINE__);
    checkStereoMatrix(E, 3, 3, func, "E must be 3x3 float");
    checkStereoMatrix(F, 3, 3, func, "F must be 3x3 float");

    // Both cameras see the same target points with the same counts per view, so the two records
    // differ only in their image points.
    CalibrationData d1, d2;
    d1.size = d2.size = image_size;
    long long total = 0;
    for (double c : readElems(point_counts)) {
        if (c < 4)
            gxError(GX_ERR_OUT_OF_RANGE, func, "Every view needs at least 4 points", __FILE__,
                    __LINE__);
        d1.counts.push_back((int)c);
        total += (long long)c;
    }
    d2.counts = d1.counts;
    int no = 0, n1 = 0, n2 = 0;
    d1.object = d2.object = readPoints(object_points, 3, &no);
    d1.image = readPoints(image_points1, 2, &n1);
    d2.image = readPoints(image_points2, 2, &n2);
    // All three sets must hold exactly the sum of the counts, because later loops index them by
    // running offsets without further checks.
    if (no != total || n1 != total || n2 != total)
        gxError(GX_ERR_BAD_ARG, func, "Point sets do not match the point counts", __FILE__,
                __LINE__);
    const int nviews = (int)d1.counts.size();
    const int nk1 = dist_coeffs1->rows * dist_coeffs1->cols,
              nk2 = dist_coeffs2->rows * dist_coeffs2->cols;

    // Each camera alone first, unless its parameters are given.
    const bool given = flags & (GX_CALIB_FIX_INTRINSIC | GX_CALIB_USE_INTRINSIC_GUESS);
    Intrinsics cams[2];
    std::vector<Vec3> rv[2], tv[2];
    const GxMat* A[2] = {camera_matrix1, camera_matrix2};
    const GxMat* D[2] = {dist_coeffs1, dist_coeffs2};
    const CalibrationData* data[2] = {&d1, &d2};
    const int nks[2] = {nk1, nk2};
    // Passes on only the flags that make sense for one camera. The shared focal length is left out
    // since it ties the two cameras together.
    const int single = flags & (GX_CALIB_FIX_ASPECT_RATIO | GX_CALIB_FIX_PRINCIPAL_POINT |
                                GX_CALIB_ZERO_TANGENT_DIST | GX_CALIB_FIX_K1 | GX_CALIB_FIX_K2 |
                                GX_CALIB_FIX_K3 | GX_CALIB_FIX_FOCAL_LENGTH);
    for (int c = 0; c < 2; c++) {
        cams[c] = given ? readIntrinsics(A[c], D[c]) : readIntrinsics(A[c], nullptr);
        // The caller's focal lengths are dropped unless the aspect ratio is fixed, in which case
        // their quotient is an input.
        if (!given && !(flags & GX_CALIB_FIX_ASPECT_RATIO)) cams[c].fx = cams[c].fy = 1;
        // Given intrinsics are held here, so this run only finds the view poses. With just a guess
        // flag they become free again in the joint stage, which looks at the original flags.
        const int f =
            given ? (single | GX_CALIB_USE_INTRINSIC_GUESS | GX_CALIB_FIX_INTRINSIC) : single;
        if (!given && !isPlanarTarget(*data[c]))
            gxError(GX_ERR_BAD_ARG, func, "A non-planar target needs initial camera matrices",
                    __FILE__, __LINE__);
        // Uses default stopping criteria; the caller's term_crit governs only the joint
        // refinement.
        calibrate(*data[c], &cams[c], &rv[c], &tv[c], f, nks[c], gx::TermCriteria());
    }
    // Has to happen before the parameters are packed and the aspect ratios taken, so that both
    // cameras start from the same focal lengths and the same ratio.
    if (flags & GX_CALIB_SAME_FOCAL_LENGTH) {
        const double fx = (cams[0].fx + cams[1].fx) / 2, fy = (cams[0].fy + cams[1].fy) / 2;
        cams[0].fx = cams[1].fx = fx, cams[0].fy = cams[1].fy = fy;
    }
    // The start motion: the median over the views of R2 R1^T and t2 - R t1.
    std::vector<double> comps[6];
    for (int v = 0; v < nviews; v++) {
        const Mat3 R1 = rodriguesMatrix(rv[0][v]), R2 = rodriguesMatrix(rv[1][v]);
        // From X1 = R1 X + t1 and X2 = R2 X + t2 follows X2 = R X1 + t with R = R2 R1^T and t = t2
        // - R t1. Every view gives its own estimate of this one motion.
        const Mat3 Rv = R2 * R1.transpose();
        const Vec3 r = rodriguesVector(Rv), t = tv[1][v] - Rv * tv[0][v];
        for (int k = 0; k < 3; k++) comps[k].push_back(r(k)), comps[3 + k].push_back(t(k));
    }
    std::vector<double> p(S_VIEWS + 6 * nviews + 2 * kIntrinsics);
    for (int k = 0; k < 6; k++) {
        // Each of the six components is ranked on its own, so a single badly estimated view cannot
        // drag the start value away. For an even count the upper middle is taken: 1, 2, 3, 9 gives
        // 3.
        std::nth_element(comps[k].begin(), comps[k].begin() + nviews / 2, comps[k].end());
        p[k] = comps[k][nviews / 2];
    }
    // Only camera 1's view poses become parameters. Those of camera 2 follow from the stereo
    // motion, which is what forces one rigid motion on all views.
    for (int v = 0; v < nviews; v++)
        for (int k = 0; k < 3; k++)
            p[S_VIEWS + 6 * v + k] = rv[0][v](k), p[S_VIEWS + 6 * v + 3 + k] = tv[0][v](k);
    const int in0 = S_VIEWS + 6 * nviews, in1 = in0 + kIntrinsics;
    for (int c = 0; c < 2; c++) {
        const double v[kIntrinsics] = {cams[c].fx,   cams[c].fy,   cams[c].cx,
                                       cams[c].cy,   cams[c].k[0], cams[c].k[1],
                                       cams[c].k[2], cams[c].k[3], cams[c].k[4]};
        std::copy(v, v + kIntrinsics, p.begin() + (c ? in1 : in0));
    }
    std::vector<bool> fixed(p.size(), false);
    bool f0[kIntrinsics], f1[kIntrinsics];
    fixedIntrinsics(flags, nk1, f0);
    fixedIntrinsics(flags, nk2, f1);
    const bool same = flags & GX_CALIB_SAME_FOCAL_LENGTH,
               fixAspect = flags & GX_CALIB_FIX_ASPECT_RATIO;
    if (same) f1[0] = f1[1] = true; // camera 2 takes camera 1's focal lengths
    for (int i = 0; i < kIntrinsics; i++) fixed[in0 + i] = f0[i], fixed[in1 + i] = f1[i];
    // Taken after any averaging, and constant from here on.
    const double ratio[2] = {cams[0].fx / cams[0].fy, cams[1].fx / cams[1].fy};
    // Each point gives four residuals: two image coordinates in each of two cameras.
    const int m = 4 * (int)total, np = (int)p.size();
    std::vector<int> start(nviews + 1, 0);
    // Offsets of the views in the flat point arrays: counts of 10 and 12 give 0, 10, 22, so view v
    // covers start[v] up to but not including start[v + 1].
    for (int v = 0; v < nviews; v++) start[v + 1] = start[v] + d1.counts[v];

    // Fills res with projected minus observed coordinates and, if J is not null, the row-major m x
    // np matrix of derivatives. Its column order must match the layout of the parameter vector
    // exactly.
    auto residuals = [&](const std::vector<double>& q, double* res, double* J) {
        Intrinsics c0 = intrinsicsAt(q, in0, ratio[0], fixAspect);
        Intrinsics c1 = intrinsicsAt(q, in1, ratio[1], fixAspect);
        if (same) c1.fx = c0.fx, c1.fy = c0.fy;
        // Each row writes only the columns it depends on, and the focal columns are accumulated
        // with +=, so the matrix has to start at zero.
        if (J) std::fill(J, J + (size_t)m * np, 0.0);
        const Vec3 r(q[S_R], q[S_R + 1], q[S_R + 2]), t(q[S_T], q[S_T + 1], q[S_T + 2]);
        PointJacobian pj;
        for (int v = 0; v < nviews; v++) {
            const int vp = S_VIEWS + 6 * v;
            const Vec3 r1(q[vp], q[vp + 1], q[vp + 2]), t1(q[vp + 3], q[vp + 4], q[vp + 5]);
            // One composition per view serves all its points. The rotation derivative dR2 below is
            // by the composed vector, not by the parameters, and still needs the chain rule.
            const Composed cm = compose(r1, t1, r, t);
            RowMatrix dR1, dR2;
            const Mat3 R1 = rodriguesMatrix(r1, J ? &dR1 : nullptr);
            const Mat3 R2 = rodriguesMatrix(cm.r, J ? &dR2 : nullptr);
            for (int i = start[v]; i < start[v + 1]; i++) {
                const Vec3 X(d1.object[3 * i], d1.object[3 * i + 1], d1.object[3 * i + 2]);
                for (int cam = 0; cam < 2; cam++) {
                    double uv[2];
                    const Intrinsics& ci = cam ? c1 : c0;
                    projectPoint(X, cam ? R2 : R1, cam ? cm.t : t1, ci,
                                 J ? (cam ? &dR2 : &dR1) : nullptr, uv, J ? &pj : nullptr);
                    const std::vector<double>& obs = cam ? d2.image : d1.image;
                    // The cameras alternate point by point, with two rows each: point 3 of the
                    // second camera uses rows 14 and 15.
                    const int row = 2 * (2 * i + cam);
                    res[row] = uv[0] - obs[2 * i], res[row + 1] = uv[1] - obs[2 * i + 1];
                    if (!J) continue;
                    for (int a = 0; a < 2; a++) {
                        // The cast comes before the multiplication because the row offset can
                        // exceed the range of int with many points and views.
                        double* j = J + (size_t)(row + a) * np;
                        const double* dr = pj.dr + 3 * a;
                        const double* dt = pj.dt + 3 * a;
                        if (cam == 0) {
                            // Camera 1 does not depend on the stereo motion, so those six columns
                            // stay zero in its rows.
                            for (int k = 0; k < 3; k++) j[vp + k] = dr[k], j[vp + 3 + k] = dt[k];
                        } else {
                            // Through the composition: (r2, t2) of (r1, t1) and (r, t).
                            for (int k = 0; k < 3; k++) {
                                // st needs no sum, since the composed translation changes one to
                                // one with t.
                                double s1 = 0, s2 = 0, st1 = 0, st = dt[k];
                                for (int l = 0; l < 3; l++) {
                                    // Chain rule: l runs over the components of the composed pose
                                    // and k over the parameter. The view rotation affects both the
                                    // composed rotation and the composed translation.
                                    s1 += dr[l] * cm.drdr1(l, k) + dt[l] * cm.dtdr1(l, k);
                                    s2 += dr[l] * cm.drdr2(l, k) + dt[l] * cm.dtdr2(l, k);
                                    st1 += dt[l] * cm.dtdt1(l, k);
                                }
                                j[vp + k] = s1, j[vp + 3 + k] = st1;
                                j[S_R + k] = s2, j[S_T + k] = st;
                            }
                        }
                        // With a shared focal length camera 2's focal derivatives go into camera
                        // 1's columns, while its centre and distortion keep their own block
                        // through ai.
                        const int at = cam && !same ? in1 : in0;
                        const int ai = cam ? in1 : in0;
                        j[at] += pj.df[2 * a];
                        j[at + 1] += pj.df[2 * a + 1];
                        // As fx = ratio * fy, a change of fy also moves fx, which adds ratio times
                        // the fx derivative. Without this term the fy column would describe only
                        // the vertical coordinate.
                        if (fixAspect) j[at + 1] += ratio[cam] * pj.df[2 * a];
                        j[ai + 2] = pj.dc[2 * a], j[ai + 3] = pj.dc[2 * a + 1];
                        for (int k = 0; k < 5; k++) j[ai + 4 + k] = pj.dk[5 * a + k];
                    }
                }
            }
        }
    };
    gx::TermCriteria crit(term_crit);
    // A criterion without a type means 30 iterations or a tolerance of 1e-6.
    if (crit.type == 0)
        crit = gx::TermCriteria(gx::TermCriteria::COUNT + gx::TermCriteria::EPS, 30, 1e-6);
    // Refines p in place; entries marked in fixed keep their start values.
    const gx::LevMarqResult res = gx::levMarq(p, m, residuals, crit, fixed);

    // Rebuilds the intrinsics by the same rules as the residuals, since slots for a tied fx or a
    // shared focal length may be out of date in p.
    Intrinsics c0 = intrinsicsAt(p, in0, ratio[0], fixAspect),
               c1 = intrinsicsAt(p, in1, ratio[1], fixAspect);
    if (same) c1.fx = c0.fx, c1.fy = c0.fy;
    writeIntrinsics(c0, camera_matrix1, dist_coeffs1);
    writeIntrinsics(c1, camera_matrix2, dist_coeffs2);
    const Mat3 Rm = rodriguesMatrix(Vec3(p[S_R], p[S_R + 1], p[S_R + 2]));
    const Vec3 Tv(p[S_T], p[S_T + 1], p[S_T + 2]);
    writeMatrix(R, RowMatrix(Rm));
    writeVec3(T, Tv);
    // The essential matrix [T]x R satisfies x2^T E x1 = 0 for normalised points. F below moves
    // this to pixels through the inverse camera matrices, and as these carry no distortion it
    // holds for undistorted pixels.
    const Mat3 Em = crossMatrix(Tv) * Rm;
    if (E) writeMatrix(E, RowMatrix(Em));
    if (F) {
        Mat3 K1, K2;
        K1 << c0.fx, 0, c0.cx, 0, c0.fy, c0.cy, 0, 0, 1;
        K2 << c1.fx, 0, c1.cx, 0, c1.fy, c1.cy, 0, 0, 1;
        Mat3 Fm = K2.inverse().transpose() * Em * K1.inverse();
        // F is defined up to scale, so its last entry is made 1 where possible. That entry
        // vanishes, for example, for identical cameras with a pure translation, and then the
        // matrix is left unscaled.
        if (std::fabs(Fm(2, 2)) > 1e-12 * Fm.norm()) Fm /= Fm(2, 2);
        writeMatrix(F, RowMatrix(Fm));
    }
    return res.error;
}

namespace {

// Normalised, rectified coordinates of the image outline (a grid of border points).
struct Outline {
    // outer is the bounding box of the mapped border; inner is the box that keeps inside all four
    // mapped sides.
    double inner[4], outer[4]; // x0, y0, x1, y1
};

// Lens distortion bends the borders, so corners alone would not do; each side is sampled at 17
// points that are undistorted, rotated by Rr and projected back to the plane z = 1.
Outline rectifiedOutline(const Intrinsics& cam, const Mat3& Rr, GxSize size) {
    const int steps = 16;
    Outline o;
    // The start values are inverted infinities, so the first sample replaces them in every min and
    // max.
    o.outer[0] = o.outer[1] = HUGE_VAL, o.outer[2] = o.outer[3] = -HUGE_VAL;
    o.inner[0] = o.inner[1] = -HUGE_VAL, o.inner[2] = o.inner[3] = HUGE_VAL;
    for (int side = 0; side < 4; side++)
        for (int s = 0; s <= steps; s++) {
            const double f = (double)s / steps;
            double u = 0, v = 0;
            // Coordinates refer to pixel centres, so a width of 640 runs from 0 to 639. Corners
            // are visited by both sides that meet there.
            if (side == 0) u = 0, v = f * (size.height - 1);
            if (side == 1) u = size.width - 1, v = f * (size.height - 1);
            if (side == 2) u = f * (size.width - 1), v = 0;
            if (side == 3) u = f * (size.width - 1), v = size.height - 1;
            double x, y;
            undistortNormalized(u, v, cam, &x, &y);
            const Vec3 q = Rr * Vec3(x, y, 1);
            x = q(0) / q(2), y = q(1) / q(2);
            o.outer[0] = std::min(o.outer[0], x), o.outer[1] = std::min(o.outer[1], y);
            o.outer[2] = std::max(o.outer[2], x), o.outer[3] = std::max(o.outer[3], y);
            // The inner limit is the most inward point of its own side. If the left border wanders
            // between -0.52 and -0.48, inner starts at -0.48 and outer at -0.52.
            if (side == 0) o.inner[0] = std::max(o.inner[0], x);
            if (side == 1) o.inner[2] = std::min(o.inner[2], x);
            if (side == 2) o.inner[1] = std::max(o.inner[1], y);
            if (side == 3) o.inner[3] = std::min(o.inner[3], y);
        }
    return o;
}

// Maps the inner box to pixels, rounding inwards so that no partly covered pixel counts: limits of
// 3.2 and 600.7 become 4 and 600, a width of 597. The box is then clipped to the image, and an
// empty result becomes a zero rectangle.
GxRect validRect(const Outline& o, double f, double cx, double cy, GxSize size) {
    const int x0 = (int)std::ceil(o.inner[0] * f + cx), y0 = (int)std::ceil(o.inner[1] * f + cy);
    const int x1 = (int)std::floor(o.inner[2] * f + cx), y1 = (int)std::floor(o.inner[3] * f + cy);
    const int l = std::max(x0, 0), t = std::max(y0, 0);
    const int r = std::min(x1, size.width - 1), b = std::min(y1, size.height - 1);
    return r >= l && b >= t ? GxRect(l, t, r - l + 1, b - t + 1) : GxRect(0, 0, 0, 0);
}

} // namespace

// T is the translation of X2 = R X1 + T. Both cameras are turned to a common orientation with the
// baseline on one axis, then given one focal length so that matching points share a row, or a
// column for a vertical pair. Q and the two rectangles are optional.
void gxStereoRectify(const GxMat* camera_matrix1, const GxMat* camera_matrix2,
                     const GxMat* dist_coeffs1, const GxMat* dist_coeffs2, GxSize image_size,
                     const GxMat* R, const GxMat* T, GxMat* R1, GxMat* R2, GxMat* P1, GxMat* P2,
                     GxMat* Q, int flags, double alpha, GxSize new_image_size,
                     GxRect* valid_pix_ROI1, GxRect* valid_pix_ROI2) {
    const char* func = "gxStereoRectify";
    if (!camera_matrix1 || !camera_matrix2 || !R || !T || !R1 || !R2 || !P1 || !P2)
        gxError(GX_ERR_NULL_POINTER, func, "One of required arguments is NULL", __FILE__, __LINE__);
    checkStereoMatrix(camera_matrix1, 3, 3, func, "Camera matrices must be 3x3 float");
    checkStereoMatrix(camera_matrix2, 3, 3, func, "Camera matrices must be 3x3 float");
    if ((dist_coeffs1 && !isDistortion(dist_coeffs1)) ||
        (dist_coeffs2 && !isDistortion(dist_coeffs2)))
        gxError(GX_ERR_BAD_ARG, func, "Distortion must be 4 or 5 float coefficients", __FILE__,
                __LINE__);
    if (!isVec3(R) && !isFloatMatOf(R, 3, 3))
        gxError(GX_ERR_BAD_ARG, func, "R must be a rotation vector or a 3x3 matrix", __FILE__,
                __LINE__);
    if (!isVec3(T)) gxError(GX_ERR_BAD_ARG, func, "T must be a float 3-vector", __FILE__, __LINE__);
    checkStereoMatrix(R1, 3, 3, func, "R1 must be 3x3 float");
    checkStereoMatrix(R2, 3, 3, func, "R2 must be 3x3 float");
    checkStereoMatrix(P1, 3, 4, func, "P1 must be 3x4 float");
    checkStereoMatrix(P2, 3, 4, func, "P2 must be 3x4 float");
    checkStereoMatrix(Q, 4, 4, func, "Q must be 4x4 float");
    if (image_size.width <= 0 || image_size.height <= 0)
        gxError(GX_ERR_OUT_OF_RANGE, func, "Bad image size", __FILE__, __LINE__);
    // The new size counts only if both sides are positive; otherwise the output keeps the input
    // size.
    const GxSize out =
        new_image_size.width > 0 && new_image_size.height > 0 ? new_image_size : image_size;

    // Half of the motion for each camera, then the rotation taking the baseline onto an axis.
    Vec3 om;
    rotationOf(R, &om);
    // Halving the rotation vector halves the angle about the same axis: for a 10 degree turn each
    // camera moves 5 degrees, in opposite directions, which shares out the image warping.
    const Mat3 half = rodriguesMatrix(om * -0.5);
    const Vec3 t = half * readVec3(T);
    const bool horizontal = std::fabs(t(0)) >= std::fabs(t(1));
    // The axis takes the sign of the baseline, so the extra rotation never has to swing it round
    // to the opposite side.
    const Vec3 axis = horizontal ? Vec3(t(0) > 0 ? 1 : -1, 0, 0) : Vec3(0, t(1) > 0 ? 1 : -1, 0);
    Vec3 w = t.cross(axis);
    const double nw = w.norm();
    // Rescales the cross product to a rotation vector whose length is the angle between t and the
    // axis: t = (-4, 3, 0) gives acos(4 / 5), about 36.9 degrees. A zero cross product needs no
    // turn and would divide by zero; the min keeps rounding from pushing acos out of its domain.
    if (nw > 0) w *= std::acos(std::min(1.0, std::fabs(t.dot(axis)) / t.norm())) / nw;
    const Mat3 wR = rodriguesMatrix(w);
    // Since half is the inverse square root of R, Rr2 * R equals Rr1, so both rectified frames
    // have the same orientation.
    const Mat3 Rr1 = wR * half.transpose(), Rr2 = wR * half;
    // The baseline in the rectified frame, with just the component along the chosen axis left,
    // apart from rounding.
    const Vec3 tr = Rr2 * readVec3(T);

    const Intrinsics c[2] = {readIntrinsics(camera_matrix1, dist_coeffs1),
                             readIntrinsics(camera_matrix2, dist_coeffs2)};
    const Outline o[2] = {rectifiedOutline(c[0], Rr1, image_size),
                          rectifiedOutline(c[1], Rr2, image_size)};
    // Focal length: all source pixels inside (alpha 1) or only valid pixels (alpha 0).
    double fIn = 0, fOut = HUGE_VAL;
    for (const Outline& l : o) {
        // A width of 1.28 in normalised units on 640 pixels allows a focal length of 639 / 1.28,
        // about 499. fOut takes the smallest over both cameras and directions so that everything
        // fits; fIn takes the largest so that no empty border shows.
        fOut = std::min(fOut, std::min((out.width - 1) / (l.outer[2] - l.outer[0]),
                                       (out.height - 1) / (l.outer[3] - l.outer[1])));
        fIn = std::max(fIn, std::max((out.width - 1) / (l.inner[2] - l.inner[0]),
                                     (out.height - 1) / (l.inner[3] - l.inner[1])));
    }
    double f;
    if (alpha < 0)
        f = std::min(c[0].fy, c[1].fy);
    else
        f = fIn * (1 - std::min(alpha, 1.0)) + fOut * std::min(alpha, 1.0);
    // Principal points centre the chosen rectangles; the aligned coordinate is shared.
    const double a = alpha < 0 ? 0 : std::min(alpha, 1.0);
    double cx[2], cy[2];
    for (int k = 0; k < 2; k++) {
        const double mx =
            (1 - a) * (o[k].inner[0] + o[k].inner[2]) / 2 + a * (o[k].outer[0] + o[k].outer[2]) / 2;
        const double my =
            (1 - a) * (o[k].inner[1] + o[k].inner[3]) / 2 + a * (o[k].outer[1] + o[k].outer[3]) / 2;
        // Solves f * mx + cx = (width - 1) / 2, which puts the middle of the box in the middle of
        // the output.
        cx[k] = (out.width - 1) * 0.5 - f * mx, cy[k] = (out.height - 1) * 0.5 - f * my;
    }
    // Rows must agree for a horizontal pair and columns for a vertical one, so that coordinate is
    // averaged. The zero disparity flag shares the other one too, which gives infinitely distant
    // points the same position in both images.
    if (horizontal || (flags & GX_CALIB_ZERO_DISPARITY)) cy[0] = cy[1] = (cy[0] + cy[1]) / 2;
    if (!horizontal || (flags & GX_CALIB_ZERO_DISPARITY)) cx[0] = cx[1] = (cx[0] + cx[1]) / 2;
    writeMatrix(R1, RowMatrix(Rr1));
    writeMatrix(R2, RowMatrix(Rr2));
    RowMatrix p1 = RowMatrix::Zero(3, 4), p2 = RowMatrix::Zero(3, 4);
    // The second projection also gets f times the baseline in its fourth column, so it takes
    // points in the first rectified camera's frame straight to the second image.
    p1(0, 0) = p2(0, 0) = f, p1(1, 1) = p2(1, 1) = f, p1(2, 2) = p2(2, 2) = 1;
    p1(0, 2) = cx[0], p1(1, 2) = cy[0], p2(0, 2) = cx[1], p2(1, 2) = cy[1];
    (horizontal ? p2(0, 3) : p2(1, 3)) = f * (horizontal ? tr(0) : tr(1));
    writeMatrix(P1, p1);
    writeMatrix(P2, p2);
    if (Q) {
        const double b = horizontal ? tr(0) : tr(1);
        RowMatrix q = RowMatrix::Zero(4, 4);
        q(0, 0) = q(1, 1) = 1;
        q(0, 3) = -cx[0], q(1, 3) = -cy[0], q(2, 3) = f;
        // Q turns (x, y, d, 1) with d = x1 - x2 into homogeneous coordinates whose last entry is f
        // / Z. With f = 500, b = -0.1, d = 10 and equal centres, that entry is 100 and Z = 500 /
        // 100 = 5. The next entry removes the offset between unequal centres.
        q(3, 2) = b != 0 ? -1 / b : 0;
        q(3, 3) = b != 0 ? (horizontal ? cx[0] - cx[1] : cy[0] - cy[1]) / b : 0;
        writeMatrix(Q, q);
    }
    if (valid_pix_ROI1) *valid_pix_ROI1 = validRect(o[0], f, cx[0], cy[0], out);
    if (valid_pix_ROI2) *valid_pix_ROI2 = validRect(o[1], f, cx[1], cy[1], out);
}

// Returns 1 after writing both homographies, or 0 with H1 and H2 untouched. F is taken in the
// sense q^T F p = 0, with p from the first image and q from the second.
int gxStereoRectifyUncalibrated(const GxMat* points1, const GxMat* points2, const GxMat* F,
                                GxSize image_size, GxMat* H1, GxMat* H2, double threshold) {
    const char* func = "gxStereoRectifyUncalibrated";
    if (!points1 || !points2 || !H1 || !H2)
        gxError(GX_ERR_NULL_POINTER, func, "One of required arguments is NULL", __FILE__, __LINE__);
    checkStereoMatrix(H1, 3, 3, func, "H1 must be 3x3 float");
    checkStereoMatrix(H2, 3, 3, func, "H2 must be 3x3 float");
    int n1 = 0, n2 = 0;
    std::vector<double> a = readPoints(points1, 2, &n1), b = readPoints(points2, 2, &n2);
    if (n1 != n2 || n1 < 8)
        gxError(GX_ERR_BAD_ARG, func, "At least 8 corresponding points are needed", __FILE__,
                __LINE__);
    Mat3 Fm;
    if (F) {
        checkStereoMatrix(F, 3, 3, func, "F must be 3x3 float");
        Fm = readMatrix(F);
    } else {
        double f[9];
        GxMat fh = gxMat(3, 3, GX_64FC1, f);
        if (!gxFindFundamentalMat(points1, points2, &fh, GX_FM_8POINT)) return 0;
        Fm = Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(f);
    }
    // Keep the points close to their epipolar lines.
    std::vector<int> keep;
    for (int i = 0; i < n1; i++) {
        const Vec3 p(a[2 * i], a[2 * i + 1], 1), q(b[2 * i], b[2 * i + 1], 1);
        const Vec3 l = Fm * p;
        // Distance of the second point from the line its partner induces, in the units of the
        // points. The lower bound avoids dividing by zero for a degenerate line, and a threshold
        // of zero or less keeps every pair.
        const double d = std::fabs(q.dot(l)) / std::max(std::hypot(l(0), l(1)), 1e-300);
        if (threshold <= 0 || d <= threshold) keep.push_back(i);
    }
    if (keep.size() < 8) return 0;
    // Epipole of image 2: the left null vector of F.
    Eigen::JacobiSVD<Mat3> svd(Fm, Eigen::ComputeFullU);
    // Singular values come in decreasing order, so the last column of U belongs to the smallest
    // one.
    Vec3 e2 = svd.matrixU().col(2);
    const double cx = (image_size.width - 1) * 0.5, cy = (image_size.height - 1) * 0.5;
    Mat3 Tc;
    // Moves the image centre to the origin so that the rotation that follows turns about the
    // centre, not the corner.
    Tc << 1, 0, -cx, 0, 1, -cy, 0, 0, 1;
    Vec3 e = Tc * e2;
    // An epipole already at infinity has no finite position and keeps its direction only.
    if (std::fabs(e(2)) > 1e-12 * e.norm()) e /= e(2);
    const bool horizontal = std::fabs(e(0)) >= std::fabs(e(1));
    // Rotate the epipole onto the x (or y) axis, then send it to infinity.
    const double ang = horizontal ? -std::atan2(e(1), e(0)) : std::atan2(e(0), e(1));
    Mat3 Rz;
    Rz << std::cos(ang), -std::sin(ang), 0, std::sin(ang), std::cos(ang), 0, 0, 0, 1;
    const Vec3 er = Rz * e;
    const double fe = horizontal ? er(0) : er(1);
    Mat3 G = Mat3::Identity();
    // The last row (-1 / fe, 0, 1) gives the point (fe, 0, 1) a third coordinate of zero, which
    // makes the epipolar lines parallel to the axis. An epipole that is already at infinity needs
    // no such step.
    if (std::fabs(e(2)) > 1e-12 && fe != 0) (horizontal ? G(2, 0) : G(2, 1)) = -1 / fe;
    const Mat3 Hb = G * Rz * Tc;
    // The matching homography of image 1, then the affine correction of the free coordinate.
    const Mat3 M = crossMatrix(e2) * Fm + e2 * Vec3(1, 1, 1).transpose();
    const Mat3 H0 = Hb * M;
    const int fc = horizontal ? 0 : 1; // the coordinate left free by the epipolar alignment
    Eigen::MatrixXd A(keep.size(), 3);
    Eigen::VectorXd y(keep.size());
    for (size_t r = 0; r < keep.size(); r++) {
        const int i = keep[r];
        Vec3 p = H0 * Vec3(a[2 * i], a[2 * i + 1], 1), q = Hb * Vec3(b[2 * i], b[2 * i + 1], 1);
        p /= p(2), q /= q(2);
        // Each kept pair gives one equation s0 x + s1 y + s2 = the free coordinate in image 2,
        // solved by least squares to bring the images close together along the epipolar lines.
        A.row(r) << p(0), p(1), 1;
        y(r) = q(fc);
    }
    const Eigen::Vector3d s = A.colPivHouseholderQr().solve(y);
    Mat3 HA = Mat3::Identity();
    // Only the row of the free coordinate is replaced, so the alignment of the other coordinate is
    // preserved.
    HA.row(fc) << s(0), s(1), s(2);
    const Mat3 Ha = HA * H0;
    // Catches infinities and NaNs from the divisions above before anything is written.
    if (!Ha.allFinite() || !Hb.allFinite()) return 0;
    writeMatrix(H1, RowMatrix(Ha));
    writeMatrix(H2, RowMatrix(Hb));
    return 1;
}
