// Homographies and camera poses from point correspondences.
#include <cmath>

#include <Eigen/SVD>

#include "calib_impl.hpp"
#include "gycore/levmarq.hpp"

namespace gx {
namespace calib {

namespace {

// Translation and scale taking the points to the origin at mean distance sqrt(2).
Mat3 normaliser(const double* p, int n) {
    double mx = 0, my = 0;
    for (int i = 0; i < n; i++) mx += p[2 * i], my += p[2 * i + 1];
    mx /= n, my /= n;
    double d = 0;
    for (int i = 0; i < n; i++) d += std::hypot(p[2 * i] - mx, p[2 * i + 1] - my);
    d /= n;
    // The mean distance is zero when all points coincide; a scale of 1 then avoids dividing by
    // zero. For the corners (0,0), (2,0), (0,2), (2,2) the centroid is (1,1), the mean distance
    // sqrt(2) and s is 1.
    const double s = d > 0 ? std::sqrt(2.0) / d : 1;
    Mat3 T;
    T << s, 0, -s * mx, 0, s, -s * my, 0, 0, 1;
    return T;
}

// Drops the singular values and keeps U V^T, the closest orthogonal matrix. Negating a 3 x 3
// matrix flips the sign of its determinant, so the result is a rotation and not a reflection.
Mat3 orthonormal(const Mat3& M) {
    Eigen::JacobiSVD<Mat3> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Mat3 R = svd.matrixU() * svd.matrixV().transpose();
    if (R.determinant() < 0) R = -R;
    return R;
}

} // namespace

bool homographyDLT(const double* src, const double* dst, int n, Mat3* H) {
    // Each point gives two equations, and a homography has eight unknowns up to scale.
    if (n < 4) return false;
    const Mat3 Ts = normaliser(src, n), Td = normaliser(dst, n);
    Eigen::MatrixXd A(2 * n, 9);
    for (int i = 0; i < n; i++) {
        Vec3 s = Ts * Vec3(src[2 * i], src[2 * i + 1], 1),
             d = Td * Vec3(dst[2 * i], dst[2 * i + 1], 1);
        const double x = s(0), y = s(1), u = d(0), v = d(1);
        // Multiplying u = (h0 x + h1 y + h2) / (h6 x + h7 y + h8) by its denominator gives an
        // equation linear in h; the next row does the same for v.
        A.row(2 * i) << x, y, 1, 0, 0, 0, -u * x, -u * y, -u;
        A.row(2 * i + 1) << 0, 0, 0, x, y, 1, -v * x, -v * y, -v;
    }
    // The product is 9 x 9 for any n. Singular values come sorted in decreasing order, so column 8
    // of V is the unit vector h that minimises |A h|.
    Eigen::MatrixXd AtA = A.transpose() * A;
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(AtA, Eigen::ComputeFullV);
    Eigen::VectorXd h = svd.matrixV().col(8);
    Mat3 Hn;
    Hn << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), h(8);
    // Hn maps normalised src to normalised dst, so both normalisations are undone here.
    Mat3 M = Td.inverse() * Hn * Ts;
    if (!M.allFinite() || M.norm() == 0) return false;
    // The test is relative to the norm because the scale of M is arbitrary. When h22 is near zero,
    // M stays unscaled.
    if (std::fabs(M(2, 2)) > 1e-12 * M.norm()) M /= M(2, 2);
    *H = M;
    return true;
}

void refineHomography(const double* src, const double* dst, int n, Mat3* H) {
    Mat3 M = *H;
    // The eight parameters below assume h22 = 1, so an H that cannot be scaled that way is left as
    // it came.
    if (std::fabs(M(2, 2)) < 1e-12 * M.norm()) return;
    M /= M(2, 2);
    std::vector<double> p(8);
    for (int i = 0; i < 8; i++) p[i] = M(i / 3, i % 3);
    auto f = [&](const std::vector<double>& q, double* r, double* J) {
        for (int i = 0; i < n; i++) {
            const double x = src[2 * i], y = src[2 * i + 1];
            const double w = q[6] * x + q[7] * y + 1;
            const double u = (q[0] * x + q[1] * y + q[2]) / w, v = (q[3] * x + q[4] * y + q[5]) / w;
            r[2 * i] = u - dst[2 * i], r[2 * i + 1] = v - dst[2 * i + 1];
            if (!J) continue;
            // J is 2n x 8, row-major, with the u row of a point before its v row: point 3 starts
            // at J[48] and its v row at J[56].
            double* a = J + 16 * i;
            double* b = a + 8;
            const double iw = 1 / w;
            // Quotient rule: the last two entries carry -u or -v because q[6] and q[7] act only
            // through w.
            double ja[8] = {x * iw, y * iw, iw, 0, 0, 0, -u * x * iw, -u * y * iw};
            double jb[8] = {0, 0, 0, x * iw, y * iw, iw, -v * x * iw, -v * y * iw};
            for (int k = 0; k < 8; k++) a[k] = ja[k], b[k] = jb[k];
        }
    };
    levMarq(p, 2 * n, f, TermCriteria(TermCriteria::COUNT + TermCriteria::EPS, 20, 1e-12));
    for (int i = 0; i < 8; i++) M(i / 3, i % 3) = p[i];
    M(2, 2) = 1;
    // A diverged refinement leaves the caller's H unchanged.
    if (M.allFinite()) *H = M;
}

double planeFrame(const double* X, int n, Mat3* F, Vec3* c) {
    Vec3 m = Vec3::Zero();
    for (int i = 0; i < n; i++) m += Vec3(X[3 * i], X[3 * i + 1], X[3 * i + 2]);
    // The max keeps an empty set from dividing by zero.
    m /= std::max(n, 1);
    Mat3 C = Mat3::Zero();
    for (int i = 0; i < n; i++) {
        Vec3 d = Vec3(X[3 * i], X[3 * i + 1], X[3 * i + 2]) - m;
        C += d * d.transpose();
    }
    Eigen::JacobiSVD<Mat3> svd(C, Eigen::ComputeFullU);
    Mat3 U = svd.matrixU();
    // F must be a rotation, since initPose multiplies it into the pose. Flipping the axis of least
    // spread leaves the plane itself unchanged.
    if (U.determinant() < 0) U.col(2) = -U.col(2);
    *F = U.transpose();
    *c = m;
    const Vec3 s = svd.singularValues();
    // The singular values are sums of squared distances, so the root turns their ratio into one of
    // lengths: 100 and 0.01 give 0.01. Coincident points return 0.
    return s(0) > 0 ? std::sqrt(s(2) / s(0)) : 0;
}

bool initPose(const double* X, const double* xn, int n, Mat3* R, Vec3* t) {
    Mat3 F;
    Vec3 c;
    // Fewer than four points skip this branch and fail at the n < 6 test below.
    if (n >= 4 && planeFrame(X, n, &F, &c) < 1e-5) {
        std::vector<double> plane(2 * n);
        for (int i = 0; i < n; i++) {
            Vec3 p = F * (Vec3(X[3 * i], X[3 * i + 1], X[3 * i + 2]) - c);
            plane[2 * i] = p(0), plane[2 * i + 1] = p(1);
        }
        Mat3 H;
        if (!homographyDLT(plane.data(), xn, n, &H)) return false;
        refineHomography(plane.data(), xn, n, &H);
        // H is a multiple of [r1 r2 t], so the mean norm of its first two columns gives the scale:
        // norms 1.9 and 2.1 make l = 0.5. The plane's origin is the centroid, so H(2,2) * l is the
        // centroid's depth, whose sign settles that of l.
        double l = 2 / (H.col(0).norm() + H.col(1).norm());
        // The board lies in front of the camera.
        if (H(2, 2) * l < 0) l = -l;
        Mat3 M;
        M.col(0) = H.col(0) * l;
        M.col(1) = H.col(1) * l;
        M.col(2) = M.col(0).cross(M.col(1));
        const Mat3 Rp = orthonormal(M);
        // The plane pose acts on F (X - c), so Rp F (X - c) + tp expands to the rotation Rp F and
        // the translation tp - Rp F c.
        const Vec3 tp = H.col(2) * l;
        *R = Rp * F;
        *t = tp - Rp * F * c;
        return R->allFinite() && t->allFinite();
    }
    // The 3 x 4 projection matrix has 11 unknowns up to scale, which takes six points at two
    // equations each.
    if (n < 6) return false;
    Eigen::MatrixXd A(2 * n, 12);
    for (int i = 0; i < n; i++) {
        const double x = X[3 * i], y = X[3 * i + 1], z = X[3 * i + 2];
        const double u = xn[2 * i], v = xn[2 * i + 1];
        A.row(2 * i) << x, y, z, 1, 0, 0, 0, 0, -u * x, -u * y, -u * z, -u;
        A.row(2 * i + 1) << 0, 0, 0, 0, x, y, z, 1, -v * x, -v * y, -v * z, -v;
    }
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(A.transpose() * A, Eigen::ComputeFullV);
    Eigen::VectorXd p = svd.matrixV().col(11);
    Mat3 M;
    Vec3 tt;
    M << p(0), p(1), p(2), p(4), p(5), p(6), p(8), p(9), p(10);
    tt << p(3), p(7), p(11);
    Eigen::JacobiSVD<Mat3> s3(M);
    // p has unit length, so M is only a multiple of a rotation. The mean singular value gives the
    // factor and the determinant its sign; the translation must be divided by the same number.
    double scale = s3.singularValues().mean();
    if (scale == 0) return false;
    if (M.determinant() < 0) scale = -scale;
    *R = orthonormal(M / scale);
    *t = tt / scale;
    return R->allFinite() && t->allFinite();
}

void refinePose(const double* X, const double* uv, int n, const Intrinsics& cam, Vec3* r, Vec3* t) {
    std::vector<double> p = {(*r)(0), (*r)(1), (*r)(2), (*t)(0), (*t)(1), (*t)(2)};
    auto f = [&](const std::vector<double>& q, double* res, double* J) {
        RowMatrix dRdr;
        // The rotation and its derivative are the same for all points, so they are computed once
        // per evaluation.
        const Mat3 R = rodriguesMatrix(Vec3(q[0], q[1], q[2]), J ? &dRdr : nullptr);
        const Vec3 tv(q[3], q[4], q[5]);
        PointJacobian pj;
        for (int i = 0; i < n; i++) {
            double proj[2];
            projectPoint(Vec3(X[3 * i], X[3 * i + 1], X[3 * i + 2]), R, tv, cam,
                         J ? &dRdr : nullptr, proj, J ? &pj : nullptr);
            res[2 * i] = proj[0] - uv[2 * i], res[2 * i + 1] = proj[1] - uv[2 * i + 1];
            if (!J) continue;
            for (int row = 0; row < 2; row++)
                for (int k = 0; k < 3; k++) {
                    // J is 2n x 6 with rotation columns 0 to 2 and translation columns 3 to 5; the
                    // v row of point 2 starts at J[30].
                    J[(2 * i + row) * 6 + k] = pj.dr[3 * row + k];
                    J[(2 * i + row) * 6 + 3 + k] = pj.dt[3 * row + k];
                }
        }
    };
    levMarq(p, 2 * n, f, TermCriteria(TermCriteria::COUNT + TermCriteria::EPS, 50, 1e-12));
    *r = Vec3(p[0], p[1], p[2]);
    *t = Vec3(p[3], p[4], p[5]);
}

Intrinsics readIntrinsics(const GxMat* camera, const GxMat* dist) {
    Intrinsics cam;
    RowMatrix A = readMatrix(camera);
    cam.fx = A(0, 0), cam.fy = A(1, 1), cam.cx = A(0, 2), cam.cy = A(1, 2);
    readDistortion(dist, cam.k);
    return cam;
}

void writeIntrinsics(const Intrinsics& cam, GxMat* camera, GxMat* dist) {
    if (camera) {
        double a[9] = {cam.fx, 0, cam.cx, 0, cam.fy, cam.cy, 0, 0, 1};
        writeElems(camera, a);
    }
    // The element count comes from dist, so a matrix of four coefficients takes the first four of
    // cam.k and leaves out k3.
    if (dist) writeElems(dist, cam.k);
}

} // namespace calib
} // namespace gx
