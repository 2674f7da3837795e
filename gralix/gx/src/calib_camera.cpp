// Single-camera calibration (closed-form start for planar targets, then Levenberg-Marquardt
// over all parameters) and pose estimation from known points.
#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

#include "calib_camera.hpp"
#include "gycore/array.h"
#include "gycore/levmarq.hpp"

namespace gx {
namespace calib {

namespace {

// Parameter slots: fx, fy, cx, cy, k1, k2, p1, p2, k3, then (r, t) per view.
enum { P_FX, P_FY, P_CX, P_CY, P_K1, P_K2, P_P1, P_P2, P_K3, P_INTRINSICS };

// Focal lengths from the vanishing geometry of the homographies with the principal point
// at (cx, cy); returns false when the views do not determine them.
bool focalsFromHomographies(const std::vector<Mat3>& Hs, double cx, double cy, double aspect,
                            bool fixAspect, double* fx, double* fy) {
    // T moves the principal point to the origin, so only the two focal lengths remain unknown in
    // the camera matrix.
    Mat3 T;
    T << 1, 0, -cx, 0, 1, -cy, 0, 0, 1;
    Eigen::MatrixXd A(2 * Hs.size(), 2);
    Eigen::VectorXd b(2 * Hs.size());
    // The first two columns of H are images of perpendicular plane axes of equal length. That
    // gives two equations per view, linear in 1 / fx^2 and 1 / fy^2: one for the right angle and
    // one for the equal lengths.
    for (size_t i = 0; i < Hs.size(); i++) {
        Mat3 H = T * Hs[i];
        const Vec3 h1 = H.col(0), h2 = H.col(1);
        A(2 * i, 0) = h1(0) * h2(0), A(2 * i, 1) = h1(1) * h2(1);
        b(2 * i) = -h1(2) * h2(2);
        A(2 * i + 1, 0) = h1(0) * h1(0) - h2(0) * h2(0);
        A(2 * i + 1, 1) = h1(1) * h1(1) - h2(1) * h2(1);
        b(2 * i + 1) = -(h1(2) * h1(2) - h2(2) * h2(2));
    }
    double ix2, iy2; // 1 / fx^2, 1 / fy^2
    if (fixAspect) {
        // fx = aspect fy: one unknown 1 / fy^2.
        Eigen::VectorXd a = A.col(0) / (aspect * aspect) + A.col(1);
        // Least squares in one unknown is a.b / a.a. A zero sum, as with no homography at all,
        // leaves it undetermined.
        double s = a.squaredNorm();
        if (s == 0) return false;
        iy2 = a.dot(b) / s;
        ix2 = iy2 / (aspect * aspect);
    } else {
        // One view gives two equations for the two unknowns; more views give a least-squares fit.
        Eigen::Vector2d s = A.colPivHouseholderQr().solve(b);
        ix2 = s(0), iy2 = s(1);
    }
    // The roots below need positive finite values. The negated comparisons reject NaN as well.
    if (!(ix2 > 0) || !(iy2 > 0) || !std::isfinite(ix2) || !std::isfinite(iy2)) return false;
    *fx = 1 / std::sqrt(ix2), *fy = 1 / std::sqrt(iy2);
    return true;
}

} // namespace

// Finds starting intrinsics unless a guess is given, then a starting pose per view, then refines
// everything together with levMarq, whose error it returns. cam is both input and output: even
// without a guess, its fx and fy supply the aspect ratio.
double calibrate(const CalibrationData& data, Intrinsics* cam, std::vector<Vec3>* rvecs,
                 std::vector<Vec3>* tvecs, int flags, int ncoeffs, TermCriteria criteria) {
    const int nviews = (int)data.counts.size();
    std::vector<int> start(nviews + 1, 0);
    // start[v] is the index of a view's first point: counts of 4 and 6 give 0, 4, 10. Offsets into
    // X are three times that, into uv twice.
    for (int v = 0; v < nviews; v++) start[v + 1] = start[v] + data.counts[v];
    const double* X = data.object.data();
    const double* uv = data.image.data();
    const bool guess = flags & GX_CALIB_USE_INTRINSIC_GUESS;
    // This is read before cam is overwritten below. A zero focal length falls back to square
    // pixels.
    const double aspect = cam->fy != 0 && cam->fx != 0 ? cam->fx / cam->fy : 1;
    if (!guess) {
        // Pixel centres lie at whole numbers, so a width of 640 has its middle at 319.5.
        cam->cx = (data.size.width - 1) * 0.5, cam->cy = (data.size.height - 1) * 0.5;
        for (double& k : cam->k) k = 0;
        std::vector<Mat3> Hs;
        for (int v = 0; v < nviews; v++) {
            const int n = data.counts[v];
            Mat3 F;
            Vec3 c;
            // F and c move the view's points into the frame of their plane, where the first two
            // coordinates describe a flat target.
            planeFrame(X + 3 * start[v], n, &F, &c);
            std::vector<double> plane(2 * n);
            for (int i = 0; i < n; i++) {
                const double* p = X + 3 * (start[v] + i);
                Vec3 q = F * (Vec3(p[0], p[1], p[2]) - c);
                plane[2 * i] = q(0), plane[2 * i + 1] = q(1);
            }
            Mat3 H;
            // A view whose homography fails is left out of the focal estimate but still takes part
            // in the poses and the refinement.
            if (homographyDLT(plane.data(), uv + 2 * start[v], n, &H)) {
                refineHomography(plane.data(), uv + 2 * start[v], n, &H);
                Hs.push_back(H);
            }
        }
        double fx = 0, fy = 0;
        if (!focalsFromHomographies(Hs, cam->cx, cam->cy, aspect, flags & GX_CALIB_FIX_ASPECT_RATIO,
                                    &fx, &fy)) {
            // A single fronto-parallel view leaves the focal lengths open: take a
            // field of view of about 60 degrees.
            fx = fy = std::max(data.size.width, data.size.height) * 0.866;
            // With 640 pixels as the larger side, fy is about 554. fx then follows from the aspect
            // ratio instead of being equal to it.
            if (flags & GX_CALIB_FIX_ASPECT_RATIO) fx = aspect * fy;
        }
        cam->fx = fx, cam->fy = fy;
    }
    // This also applies to a caller's guess. The slots are marked fixed below and keep their
    // starting value, so they must be zero before p is filled.
    if (flags & GX_CALIB_ZERO_TANGENT_DIST) cam->k[2] = cam->k[3] = 0;
    if (ncoeffs < 5) cam->k[4] = 0;

    // Start poses through the undistorted normalised points of each view.
    rvecs->assign(nviews, Vec3::Zero());
    tvecs->assign(nviews, Vec3::Zero());
    for (int v = 0; v < nviews; v++) {
        const int n = data.counts[v];
        std::vector<double> xn(2 * n);
        // The pose start needs points free of the camera, so pixels are converted with the current
        // intrinsics and distortion. This is why the intrinsics come first.
        for (int i = 0; i < n; i++)
            undistortNormalized(uv[2 * (start[v] + i)], uv[2 * (start[v] + i) + 1], *cam,
                                &xn[2 * i], &xn[2 * i + 1]);
        Mat3 R = Mat3::Identity();
        Vec3 t(0, 0, 1);
        // Unlike a failed homography, a failed pose ends the calibration, because the view's six
        // parameters would have no start.
        if (!initPose(X + 3 * start[v], xn.data(), n, &R, &t))
            GX_Error(GX_ERR_BAD_ARG, "A view's points do not determine its pose");
        (*rvecs)[v] = rodriguesVector(R);
        (*tvecs)[v] = t;
    }

    // View v has its rotation at 9 + 6v and its translation three slots later: for v = 2 that is
    // 21 and 24.
    const int np = P_INTRINSICS + 6 * nviews, total = start[nviews];
    std::vector<double> p(np);
    // The order must match the slot enum, because p is read back by those names.
    double in[P_INTRINSICS] = {cam->fx,   cam->fy,   cam->cx,   cam->cy,  cam->k[0],
                               cam->k[1], cam->k[2], cam->k[3], cam->k[4]};
    std::copy(in, in + P_INTRINSICS, p.begin());
    for (int v = 0; v < nviews; v++)
        for (int k = 0; k < 3; k++)
            p[P_INTRINSICS + 6 * v + k] = (*rvecs)[v](k),
                                     p[P_INTRINSICS + 6 * v + 3 + k] = (*tvecs)[v](k);
    std::vector<bool> fixed(np, false);
    const bool fixAspect = flags & GX_CALIB_FIX_ASPECT_RATIO;
    // fx is not free here: f and the final read-back compute it from fy, and the value in its own
    // slot is ignored.
    if (fixAspect) fixed[P_FX] = true;
    if (flags & GX_CALIB_FIX_FOCAL_LENGTH) fixed[P_FX] = fixed[P_FY] = true;
    if (flags & GX_CALIB_FIX_PRINCIPAL_POINT) fixed[P_CX] = fixed[P_CY] = true;
    if (flags & GX_CALIB_ZERO_TANGENT_DIST) fixed[P_P1] = fixed[P_P2] = true;
    if (flags & GX_CALIB_FIX_K1) fixed[P_K1] = true;
    if (flags & GX_CALIB_FIX_K2) fixed[P_K2] = true;
    // With four coefficients k3 was set to zero above and has to stay there, since the caller has
    // no place for it.
    if ((flags & GX_CALIB_FIX_K3) || ncoeffs < 5) fixed[P_K3] = true;
    // What remains free are the poses.
    if (flags & GX_CALIB_FIX_INTRINSIC)
        for (int i = 0; i < P_INTRINSICS; i++) fixed[i] = true;
    // Taken from the starting values, so it holds the caller's aspect ratio with a guess and the
    // estimated one otherwise.
    const double ratio = cam->fx / cam->fy;

    // Fills two residuals per point and, when J is given, a dense row-major matrix of 2 * total
    // rows and np columns.
    auto f = [&](const std::vector<double>& q, double* res, double* J) {
        Intrinsics c;
        c.fy = q[P_FY], c.fx = fixAspect ? ratio * q[P_FY] : q[P_FX];
        c.cx = q[P_CX], c.cy = q[P_CY];
        for (int k = 0; k < 5; k++) c.k[k] = q[P_K1 + k];
        // A row gets values just for the intrinsics and its own view's pose, so the columns of the
        // other views must be cleared first.
        if (J) std::fill(J, J + (size_t)2 * total * np, 0.0);
        PointJacobian pj;
        for (int v = 0; v < nviews; v++) {
            const double* pv = &q[P_INTRINSICS + 6 * v];
            RowMatrix dRdr;
            // The rotation and its derivatives are the same for the whole view, so they are
            // computed once outside the point loop.
            const Mat3 R = rodriguesMatrix(Vec3(pv[0], pv[1], pv[2]), J ? &dRdr : nullptr);
            const Vec3 t(pv[3], pv[4], pv[5]);
            for (int i = start[v]; i < start[v + 1]; i++) {
                double proj[2];
                projectPoint(Vec3(X[3 * i], X[3 * i + 1], X[3 * i + 2]), R, t, c,
                             J ? &dRdr : nullptr, proj, J ? &pj : nullptr);
                res[2 * i] = proj[0] - uv[2 * i], res[2 * i + 1] = proj[1] - uv[2 * i + 1];
                if (!J) continue;
                for (int row = 0; row < 2; row++) {
                    double* j = J + (size_t)(2 * i + row) * np;
                    j[P_FX] = pj.df[2 * row];
                    j[P_FY] = pj.df[2 * row + 1];
                    // With fx = ratio * fy, a change of fy also moves fx, so the chain rule adds
                    // ratio times the fx derivative.
                    if (fixAspect) j[P_FY] += ratio * pj.df[2 * row];
                    j[P_CX] = pj.dc[2 * row], j[P_CY] = pj.dc[2 * row + 1];
                    for (int k = 0; k < 5; k++) j[P_K1 + k] = pj.dk[5 * row + k];
                    for (int k = 0; k < 3; k++) {
                        j[P_INTRINSICS + 6 * v + k] = pj.dr[3 * row + k];
                        j[P_INTRINSICS + 6 * v + 3 + k] = pj.dt[3 * row + k];
                    }
                }
            }
        }
    };
    // Criteria without a type mean 30 rounds and an epsilon of 1e-12.
    if (criteria.type == 0)
        criteria = TermCriteria(TermCriteria::COUNT + TermCriteria::EPS, 30, 1e-12);
    LevMarqResult res = levMarq(p, 2 * total, f, criteria, fixed);
    // fx must follow the same rule as in f, because with a fixed aspect ratio slot P_FX still
    // holds its starting value.
    cam->fy = p[P_FY], cam->fx = fixAspect ? ratio * p[P_FY] : p[P_FX];
    cam->cx = p[P_CX], cam->cy = p[P_CY];
    for (int k = 0; k < 5; k++) cam->k[k] = p[P_K1 + k];
    for (int v = 0; v < nviews; v++)
        for (int k = 0; k < 3; k++)
            (*rvecs)[v](k) = p[P_INTRINSICS + 6 * v + k],
            (*tvecs)[v](k) = p[P_INTRINSICS + 6 * v + 3 + k];
    return res.error;
}

// Each view is tested against its own plane, so differently placed flat targets pass. One view at
// or above the 1e-5 limit makes the result false.
bool isPlanarTarget(const CalibrationData& data) {
    int s = 0;
    for (int n : data.counts) {
        Mat3 F;
        Vec3 c;
        if (planeFrame(&data.object[3 * s], n, &F, &c) >= 1e-5) return false;
        s += n;
    }
    return true;
}

} // namespace calib
} // namespace gx

using namespace gx::calib;

namespace {

// Per-view vectors: n x 3 or n x 9 (one channel), or n x 1 / 1 x n with 3 channels.
bool isViewVectors(const GxMat* m, int n, bool allowMatrices) {
    if (!isFloatMat(m)) return false;
    const int cn = GX_MAT_CN(m->type);
    // Three channels may run along a column or a row. One channel needs a row per view, with nine
    // columns accepted only where rotation matrices are allowed.
    if (cn == 3) return (m->rows == n && m->cols == 1) || (m->rows == 1 && m->cols == n);
    return cn == 1 && m->rows == n && (m->cols == 3 || (allowMatrices && m->cols == 9));
}

// Wraps view v's place in m as a 1 x len one-channel row, so writeElems can fill it in m's own
// depth.
void writeViewVector(GxMat* m, int v, const double* values, int len) {
    const int n = len, depth = GX_MAT_DEPTH(m->type);
    // In a single-row matrix the views lie one element apart, otherwise one row step apart. For a
    // single view v is 0 and both give the same address.
    GxMat row = gxMat(1, n, GX_MAKETYPE(depth, 1),
                      m->rows == 1 ? m->data.ptr + (size_t)v * GX_ELEM_SIZE(m->type)
                                   : m->data.ptr + (size_t)m->step * v);
    writeElems(&row, values);
}

} // namespace

// Checks the arguments, runs calibrate on copies in double, and writes the results back in the
// caller's own formats. Rotations and translations are optional outputs.
double gxCalibrateCamera2(const GxMat* object_points, const GxMat* image_points,
                          const GxMat* point_counts, GxSize image_size, GxMat* camera_matrix,
                          GxMat* distortion_coeffs, GxMat* rotation_vectors,
                          GxMat* translation_vectors, int flags) {
    const char* func = "gxCalibrateCamera2";
    if (!object_points || !image_points || !point_counts || !camera_matrix || !distortion_coeffs)
        gxError(GX_ERR_BAD_ARG, func, "One of required arguments is NULL", __FILE__, __LINE__);
    if (image_size.width <= 0)
        gxError(GX_ERR_OUT_OF_RANGE, func, "Bad image width", __FILE__, __LINE__);
    if (image_size.height <= 0)
        gxError(GX_ERR_OUT_OF_RANGE, func, "Bad image height", __FILE__, __LINE__);
    if (!GX_IS_MAT(point_counts) || (point_counts->type & GX_MAT_TYPE_MASK) != GX_32SC1)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "Point counts must be 32SC1", __FILE__, __LINE__);
    if (point_counts->rows != 1 && point_counts->cols != 1)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "Point counts must be a row or a column", __FILE__,
                __LINE__);
    // The number of counts defines the number of views, which the output vectors are checked
    // against.
    const int nviews = point_counts->rows * point_counts->cols;
    if (rotation_vectors && !isViewVectors(rotation_vectors, nviews, true))
        gxError(GX_ERR_BAD_ARG, func, "Bad rotation vectors: n x 3, n x 9 or n 3-channel elements",
                __FILE__, __LINE__);
    if (translation_vectors && !isViewVectors(translation_vectors, nviews, false))
        gxError(GX_ERR_BAD_ARG, func, "Bad translation vectors: n x 3 or n 3-channel elements",
                __FILE__, __LINE__);
    if (!isFloatMatOf(camera_matrix, 3, 3))
        gxError(GX_ERR_BAD_ARG, func, "Camera matrix must be 3x3 float", __FILE__, __LINE__);
    if (!isDistortion(distortion_coeffs))
        gxError(GX_ERR_BAD_ARG, func, "Distortion must be 4 or 5 float coefficients", __FILE__,
                __LINE__);
    CalibrationData data;
    data.size = image_size;
    std::vector<double> counts = readElems(point_counts);
    long long total = 0;
    for (double c : counts) {
        // Four points are the least that fix a plane homography.
        if (c < 4)
            gxError(GX_ERR_OUT_OF_RANGE, func, "Every view needs at least 4 points", __FILE__,
                    __LINE__);
        data.counts.push_back((int)c);
        // The sum is kept in 64 bits, because many large counts could exceed an int.
        total += (long long)c;
    }
    int no = 0, ni = 0;
    data.object = readPoints(object_points, 3, &no);
    data.image = readPoints(image_points, 2, &ni);
    // The points of all views lie one after another, so the totals must agree exactly or the views
    // would be cut at the wrong places.
    if (no != total || ni != total)
        gxError(GX_ERR_BAD_ARG, func, "Point sets do not match the point counts", __FILE__,
                __LINE__);
    RowMatrix A = readMatrix(camera_matrix);
    Intrinsics cam = readIntrinsics(camera_matrix, distortion_coeffs);
    if (flags & GX_CALIB_USE_INTRINSIC_GUESS) {
        if (A(0, 0) <= 0 || A(1, 1) <= 0)
            gxError(GX_ERR_OUT_OF_RANGE, func, "Focal length must be positive", __FILE__, __LINE__);
        // The upper bounds are exclusive: for a width of 640, cx may be 639.5 but not 640.
        if (A(0, 2) < 0 || A(0, 2) >= image_size.width || A(1, 2) < 0 ||
            A(1, 2) >= image_size.height)
            gxError(GX_ERR_OUT_OF_RANGE, func, "Principal point must be within the image", __FILE__,
                    __LINE__);
        if (A(0, 1) != 0 || A(1, 0) != 0 || A(2, 0) != 0 || A(2, 1) != 0 || A(2, 2) != 1)
            gxError(GX_ERR_OUT_OF_RANGE, func,
                    "Camera matrix must have the form (fx 0 cx; 0 fy cy; 0 0 1)", __FILE__,
                    __LINE__);
    } else {
        // The start without a guess rests on plane homographies, which a target with depth does
        // not provide.
        if (!isPlanarTarget(data))
            gxError(GX_ERR_BAD_ARG, func,
                    "A non-planar target needs an initial camera matrix (intrinsic guess)",
                    __FILE__, __LINE__);
        // The ratio is taken from the matrix passed in, so both entries must be meaningful even
        // though no guess is used.
        if ((flags & GX_CALIB_FIX_ASPECT_RATIO) && !(A(0, 0) > 0 && A(1, 1) > 0))
            gxError(GX_ERR_OUT_OF_RANGE, func, "The fixed aspect ratio needs positive fx and fy",
                    __FILE__, __LINE__);
        // The matrix is pure output in this case and may hold anything. Setting both to 1 gives
        // calibrate an aspect ratio of 1 instead of leftover values.
        if (!(flags & GX_CALIB_FIX_ASPECT_RATIO)) cam.fx = cam.fy = 1;
    }
    const int ncoeffs = distortion_coeffs->rows * distortion_coeffs->cols;
    std::vector<Vec3> rvecs, tvecs;
    double err = calibrate(data, &cam, &rvecs, &tvecs, flags, ncoeffs, gx::TermCriteria());
    writeIntrinsics(cam, camera_matrix, nullptr);
    // The matrix takes as many values as it has elements. With four, the k3 left out is zero.
    writeElems(distortion_coeffs, cam.k);
    for (int v = 0; v < nviews; v++) {
        if (rotation_vectors) {
            // The caller's shape selects the format: nine columns of one channel receive rotation
            // matrices, other shapes rotation vectors.
            const bool matrices =
                GX_MAT_CN(rotation_vectors->type) == 1 && rotation_vectors->cols == 9;
            if (matrices) {
                // The row-major type makes R.data() list the matrix row by row; Eigen's default
                // order would write the transpose.
                Eigen::Matrix<double, 3, 3, Eigen::RowMajor> R = rodriguesMatrix(rvecs[v]);
                writeViewVector(rotation_vectors, v, R.data(), 9);
            } else {
                writeViewVector(rotation_vectors, v, rvecs[v].data(), 3);
            }
        }
        if (translation_vectors) writeViewVector(translation_vectors, v, tvecs[v].data(), 3);
    }
    return err;
}

// Finds one view's pose with the camera held fixed. The rotation and translation are inputs too
// when use_extrinsic_guess is set; otherwise their old contents are ignored.
void gxFindExtrinsicCameraParams2(const GxMat* object_points, const GxMat* image_points,
                                  const GxMat* camera_matrix, const GxMat* distortion_coeffs,
                                  GxMat* rotation_vector, GxMat* translation_vector,
                                  int use_extrinsic_guess) {
    const char* func = "gxFindExtrinsicCameraParams2";
    if (!object_points || !image_points || !camera_matrix || !rotation_vector ||
        !translation_vector)
        gxError(GX_ERR_BAD_ARG, func, "One of required arguments is NULL", __FILE__, __LINE__);
    if (!isFloatMatOf(camera_matrix, 3, 3))
        gxError(GX_ERR_BAD_ARG, func, "Camera matrix must be 3x3 float", __FILE__, __LINE__);
    if (distortion_coeffs && !isDistortion(distortion_coeffs))
        gxError(GX_ERR_BAD_ARG, func, "Distortion must be 4 or 5 float coefficients", __FILE__,
                __LINE__);
    if (!isVec3(rotation_vector) || !isVec3(translation_vector))
        gxError(GX_ERR_BAD_ARG, func, "Rotation and translation must be float 3-vectors", __FILE__,
                __LINE__);
    int no = 0, ni = 0;
    std::vector<double> X = readPoints(object_points, 3, &no),
                        uv = readPoints(image_points, 2, &ni);
    // The counts are compared first because the points are matched by index.
    if (no != ni || no < 4)
        gxError(GX_ERR_BAD_ARG, func, "At least 4 corresponding points are needed", __FILE__,
                __LINE__);
    Intrinsics cam = readIntrinsics(camera_matrix, distortion_coeffs);
    Vec3 r, t;
    if (use_extrinsic_guess) {
        r = readVec3(rotation_vector), t = readVec3(translation_vector);
    } else {
        // initPose works on normalised points, while refinePose below gets the original pixels and
        // applies cam itself.
        std::vector<double> xn(2 * no);
        for (int i = 0; i < no; i++)
            undistortNormalized(uv[2 * i], uv[2 * i + 1], cam, &xn[2 * i], &xn[2 * i + 1]);
        Mat3 R;
        if (!initPose(X.data(), xn.data(), no, &R, &t))
            gxError(GX_ERR_BAD_ARG, func, "The points do not determine a pose", __FILE__, __LINE__);
        r = rodriguesVector(R);
    }
    // Both starts end here, so a caller's guess is refined rather than returned as given.
    refinePose(X.data(), uv.data(), no, cam, &r, &t);
    writeVec3(rotation_vector, r);
    writeVec3(translation_vector, t);
}
