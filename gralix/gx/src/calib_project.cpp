// Point projection with its Jacobians, composition of rigid motions and the camera
// characteristics of a camera matrix.
#include <cmath>

#include "calib_impl.hpp"
#include "gx/calib.h"

using namespace gx::calib;

namespace {

bool isJacobian(const GxMat* m, int rows, int cols) {
    return isFloatMatOf(m, rows, cols);
}

void storeJacobian(GxMat* m, const std::vector<double>& v) {
    // A null matrix means the caller did not ask for this derivative; its buffer is then empty.
    if (m) writeElems(m, v.data());
}

} // namespace

// Checks the arguments, copies the inputs to doubles, projects the points one by one into local
// buffers, and stores those buffers at the end. Outputs are therefore written only after the last
// input has been read. The derivative matrices are optional, and each has two rows per point, u
// before v.
void gxProjectPoints2(const GxMat* object_points, const GxMat* rotation_vector,
                      const GxMat* translation_vector, const GxMat* camera_matrix,
                      const GxMat* distortion_coeffs, GxMat* image_points, GxMat* dpdrot,
                      GxMat* dpdt, GxMat* dpdf, GxMat* dpdc, GxMat* dpddist, double aspect_ratio) {
    const char* func = "gxProjectPoints2";
    if (!object_points || !rotation_vector || !translation_vector || !camera_matrix ||
        !image_points)
        gxError(GX_ERR_BAD_ARG, func, "One of required arguments is NULL", __FILE__, __LINE__);
    const bool rmat = isFloatMatOf(rotation_vector, 3, 3);
    if (!isVec3(rotation_vector) && !rmat)
        gxError(GX_ERR_BAD_ARG, func, "Rotation must be a 3-vector or a 3x3 float matrix", __FILE__,
                __LINE__);
    if (!isVec3(translation_vector))
        gxError(GX_ERR_BAD_ARG, func, "Translation must be a float 3-vector", __FILE__, __LINE__);
    if (!isFloatMatOf(camera_matrix, 3, 3))
        gxError(GX_ERR_BAD_ARG, func, "Camera matrix must be 3x3 float", __FILE__, __LINE__);
    if (distortion_coeffs && !isDistortion(distortion_coeffs))
        gxError(GX_ERR_BAD_ARG, func, "Distortion must be 4 or 5 float coefficients", __FILE__,
                __LINE__);
    PointLayout ol = pointLayout(object_points, 3, GX_ERR_BAD_ARG,
                                 "Object points must be a float set of 3-D points");
    PointLayout il = pointLayout(image_points, 2, GX_ERR_BAD_ARG,
                                 "Image points must be a float set of 2-D points");
    const int n = ol.count;
    if (il.count != n)
        gxError(GX_ERR_BAD_ARG, func, "Object and image point counts differ", __FILE__, __LINE__);
    // The width of dpddist follows the number of coefficients given, 4 or 5.
    const int nk = distortion_coeffs ? distortion_coeffs->rows * distortion_coeffs->cols : 0;
    struct Out {
        GxMat* m;
        int cols;
        const char* msg;
    } outs[5] = {{dpdrot, 3, "dpdrot must be 2N x 3 float"},
                 {dpdt, 3, "dpdt must be 2N x 3 float"},
                 {dpdf, 2, "dpdf must be 2N x 2 float"},
                 {dpdc, 2, "dpdc must be 2N x 2 float"},
                 {dpddist, nk, "dpddist must be 2N x (number of coefficients) float"}};
    // dpddist is left out of this loop because its width nk is meaningful only with coefficients,
    // which the next check establishes first.
    for (int i = 0; i < 4; i++)
        if (outs[i].m && !isJacobian(outs[i].m, 2 * n, outs[i].cols))
            gxError(GX_ERR_BAD_ARG, func, outs[i].msg, __FILE__, __LINE__);
    if (dpddist && !distortion_coeffs)
        gxError(GX_ERR_NULL_POINTER, func, "distCoeffs is NULL while dpddist is not", __FILE__,
                __LINE__);
    if (dpddist && !isJacobian(dpddist, 2 * n, nk))
        gxError(GX_ERR_BAD_ARG, func, outs[4].msg, __FILE__, __LINE__);

    Vec3 r;
    Mat3 R = rotationOf(rotation_vector, &r);
    const bool wantRot = dpdrot != nullptr;
    RowMatrix dRdr;
    // R is rebuilt from r so that it and dRdr describe the same rotation. When the caller passed a
    // matrix, dpdrot is thus the derivative by the rotation vector derived from it.
    if (wantRot) R = rodriguesMatrix(r, &dRdr);
    (void)rmat;
    const Vec3 t = readVec3(translation_vector);
    RowMatrix A = readMatrix(camera_matrix);
    Intrinsics cam;
    cam.fx = A(0, 0), cam.fy = A(1, 1), cam.cx = A(0, 2), cam.cy = A(1, 2);
    // A nonzero ratio overrides the fx of the matrix: fy = 800 with ratio 1.25 gives fx = 1000.
    if (aspect_ratio != 0) cam.fx = cam.fy * aspect_ratio;
    readDistortion(distortion_coeffs, cam.k);

    std::vector<double> X = readPoints(object_points, ol), uv((size_t)n * 2);
    const bool anyJac = dpdrot || dpdt || dpdf || dpdc || dpddist;
    std::vector<double> jr, jt, jf, jc, jk;
    // Only requested derivatives get a buffer, so each write in the loop below must repeat the
    // null test of its matrix. The cast to size_t comes first so that the product is not computed
    // in int.
    if (dpdrot) jr.assign((size_t)n * 6, 0);
    if (dpdt) jt.assign((size_t)n * 6, 0);
    if (dpdf) jf.assign((size_t)n * 4, 0);
    if (dpdc) jc.assign((size_t)n * 4, 0);
    if (dpddist) jk.assign((size_t)n * 2 * nk, 0);
    PointJacobian pj;
    for (int i = 0; i < n; i++) {
        Vec3 p(X[3 * i], X[3 * i + 1], X[3 * i + 2]);
        projectPoint(p, R, t, cam, wantRot ? &dRdr : nullptr, &uv[2 * i], anyJac ? &pj : nullptr);
        if (!anyJac) continue;
        for (int row = 0; row < 2; row++) {
            for (int c = 0; c < 3; c++) {
                // Rows of the output interleave the points: the v row of point 4 is row 9.
                if (dpdrot) jr[(2 * i + row) * 3 + c] = pj.dr[3 * row + c];
                if (dpdt) jt[(2 * i + row) * 3 + c] = pj.dt[3 * row + c];
            }
            for (int c = 0; c < 2; c++) {
                if (dpdc) jc[(2 * i + row) * 2 + c] = pj.dc[2 * row + c];
                if (dpdf) {
                    // With a fixed ratio, fy is the only free focal length. The fx column becomes
                    // zero, and u depends on fy through fx = ratio * fy. For ratio 1.25 and df =
                    // {0.4, 0, 0, 0.2} the stored rows are (0, 0.5) and (0, 0.2).
                    double d = pj.df[2 * row + c];
                    if (aspect_ratio != 0) // fx follows fy
                        d = c == 0 ? 0 : (row == 0 ? aspect_ratio * pj.df[0] : pj.df[3]);
                    jf[(2 * i + row) * 2 + c] = d;
                }
            }
            // dk has five columns per row whatever nk is, so the strides differ; with four
            // coefficients the k3 column is skipped.
            for (int c = 0; c < nk; c++)
                if (dpddist) jk[(size_t)(2 * i + row) * nk + c] = pj.dk[5 * row + c];
        }
    }
    writePoints(image_points, il, uv.data());
    storeJacobian(dpdrot, jr);
    storeJacobian(dpdt, jt);
    storeJacobian(dpdf, jf);
    storeJacobian(dpdc, jc);
    storeJacobian(dpddist, jk);
}

// Composes X -> R2 (R1 X + t1) + t2, that is motion 1 followed by motion 2, which gives R3 = R2 R1
// and t3 = R2 t1 + t2. The derivatives of r3 go through the matrices by the chain rule: from r1 or
// r2 to its matrix, to R3, and back to a vector.
void gxComposeRT(const GxMat* rvec1, const GxMat* tvec1, const GxMat* rvec2, const GxMat* tvec2,
                 GxMat* rvec3, GxMat* tvec3, GxMat* dr3dr1, GxMat* dr3dt1, GxMat* dr3dr2,
                 GxMat* dr3dt2, GxMat* dt3dr1, GxMat* dt3dt1, GxMat* dt3dr2, GxMat* dt3dt2) {
    const char* func = "gxComposeRT";
    const GxMat* in[4] = {rvec1, tvec1, rvec2, tvec2};
    for (const GxMat* m : in)
        if (!isVec3(m))
            gxError(GX_ERR_BAD_ARG, func, "Inputs must be float 3-vectors", __FILE__, __LINE__);
    if (!isVec3(rvec3) || !isVec3(tvec3))
        gxError(GX_ERR_BAD_ARG, func, "Outputs must be float 3-vectors", __FILE__, __LINE__);
    GxMat* d[8] = {dr3dr1, dr3dt1, dr3dr2, dr3dt2, dt3dr1, dt3dt1, dt3dr2, dt3dt2};
    for (GxMat* m : d)
        if (m && !isFloatMatOf(m, 3, 3))
            gxError(GX_ERR_BAD_ARG, func, "Derivatives must be 3x3 float", __FILE__, __LINE__);
    RowMatrix dR1dr1, dR2dr2, dr3dR3;
    // The inputs are copied before anything is written, so an output vector may share storage with
    // an input.
    const Vec3 r1 = readVec3(rvec1), t1 = readVec3(tvec1), r2 = readVec3(rvec2),
               t2 = readVec3(tvec2);
    const Mat3 R1 = rodriguesMatrix(r1, &dR1dr1), R2 = rodriguesMatrix(r2, &dR2dr2);
    const Mat3 R3 = R2 * R1;
    const Vec3 r3 = rodriguesVector(R3, &dr3dR3), t3 = R2 * t1 + t2;
    writeVec3(rvec3, r3);
    writeVec3(tvec3, t3);
    bool any = false;
    for (GxMat* m : d) any = any || m;
    // The Kronecker products below serve the derivatives only.
    if (!any) return;
    // Row-major 9-vectors: d vec(R2 R1) / d vec(R1) = R2 (x) I, / d vec(R2) = I (x) R1^T.
    RowMatrix dR3dR1 = RowMatrix::Zero(9, 9), dR3dR2 = RowMatrix::Zero(9, 9);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) {
                // R3(i,j) is the sum over k of R2(i,k) R1(k,j), so its derivative by R1(k,j) is
                // R2(i,k), and by R2(i,k) it is R1(k,j). For example, R3(1,2) is row 5 and R1(0,2)
                // is column 2, and that entry holds R2(1,0).
                dR3dR1(3 * i + j, 3 * k + j) = R2(i, k);
                dR3dR2(3 * i + j, 3 * i + k) = R1(k, j);
            }
    // The two conversions store their derivatives in opposite orientations: dr3dR3 is 9 x 3,
    // dR1dr1 is 3 x 9. Transposing both makes the chain (3 x 9)(9 x 9)(9 x 3), with outputs in
    // rows and parameters in columns.
    const RowMatrix dr3dR3t = dr3dR3.transpose();              // 3 x 9
    const RowMatrix a = dr3dR3t * dR3dR1 * dR1dr1.transpose(); // 3 x 3
    const RowMatrix b = dr3dR3t * dR3dR2 * dR2dr2.transpose();
    RowMatrix dt3r2(3, 3);
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 3; i++) {
            double s = 0;
            // Row c of dR2dr2 is the matrix dR2/dr2(c); applied to t1 it gives column c of
            // dt3/dr2.
            for (int j = 0; j < 3; j++) s += dR2dr2(c, 3 * i + j) * t1(j);
            dt3r2(i, c) = s;
        }
    // r3 depends on neither translation and t3 does not depend on r1, hence the zero blocks; t2
    // enters t3 unchanged, hence the identity.
    const RowMatrix zero = RowMatrix::Zero(3, 3), eye = RowMatrix::Identity(3, 3);
    const RowMatrix R2m = R2;
    // The order must match the array d above, since the two are paired by index.
    const RowMatrix* values[8] = {&a, &zero, &b, &zero, &zero, &R2m, &dt3r2, &eye};
    for (int i = 0; i < 8; i++)
        if (d[i]) writeMatrix(d[i], *values[i]);
}

void gxCalibrationMatrixValues(const GxMat* camera_matrix, GxSize image_size, double aperture_width,
                               double aperture_height, double* fovx, double* fovy,
                               double* focal_length, GxPoint2D64f* principal_point,
                               double* pixel_aspect_ratio) {
    const char* func = "gxCalibrationMatrixValues";
    if (!camera_matrix)
        gxError(GX_ERR_NULL_POINTER, func, "NULL camera matrix", __FILE__, __LINE__);
    if (!isFloatMatOf(camera_matrix, 3, 3))
        gxError(GX_ERR_BAD_ARG, func, "Camera matrix must be 3x3 float", __FILE__, __LINE__);
    if (image_size.width <= 0 || image_size.height <= 0)
        gxError(GX_ERR_OUT_OF_RANGE, func, "Image size must be positive", __FILE__, __LINE__);
    RowMatrix A = readMatrix(camera_matrix);
    const double fx = A(0, 0), fy = A(1, 1), cx = A(0, 2), cy = A(1, 2);
    const double pi = 3.141592653589793;
    const double aspect = fy / fx;
    // mx and my are pixels per aperture unit. Without both aperture sizes, results stay in
    // horizontal pixels, and dividing cy by the aspect brings it to that unit. With a width of 640
    // and an aperture of 6.4, mx is 100, so fx = 800 becomes a focal length of 8.
    double mx = 1, my = aspect;
    if (aperture_width != 0 && aperture_height != 0)
        mx = image_size.width / aperture_width, my = image_size.height / aperture_height;
    // Twice the angle of half the image, as if the principal point were at the centre; cx and cy
    // are not used. A width of 640 with fx = 320 gives 2 * atan(1), or 90 degrees.
    if (fovx) *fovx = 2 * std::atan(image_size.width / (2 * fx)) * 180 / pi;
    if (fovy) *fovy = 2 * std::atan(image_size.height / (2 * fy)) * 180 / pi;
    if (focal_length) *focal_length = fx / mx;
    if (principal_point) *principal_point = GxPoint2D64f(cx / mx, cy / my);
    if (pixel_aspect_ratio) *pixel_aspect_ratio = aspect;
}
