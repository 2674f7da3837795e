// Sparse bundle adjustment: Levenberg-Marquardt over camera poses, distortions and points,
// each step solving the reduced camera system after eliminating the points.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gx/bundle.hpp"
#include "gycore/arithm.hpp"
#include "gycore/error.h"

namespace gx {

namespace {

// One camera: pose, fixed intrinsics and distortion.
struct Camera {
    // R is row-major and takes a point to the camera frame as R X + t.
    double R[9], t[3];
    double fx, fy, cx, cy;
    double k[5] = {0, 0, 0, 0, 0}; // k1, k2, p1, p2, k3
    int nk;                        // distortion values adjusted: 4 or 5
    // This gives 10 or 11, the width of the camera's Jacobian rows and of its block in the reduced
    // system.
    int params() const { return 6 + nk; }
};

// camera and point index the vectors given to Adjustment; u and v are the measured image position.
struct Observation {
    int camera, point;
    double u, v;
};

// Projection of X by camera c; with jc (2 x params, row-major) and jp (2 x 3) the derivatives
// by the camera's parameters (rotation increment, translation, distortion) and by X.
void project(const Camera& c, const Point3d& X, double uv[2], double* jc, double* jp) {
    const double* R = c.R;
    const double rx = R[0] * X.x + R[1] * X.y + R[2] * X.z;
    const double ry = R[3] * X.x + R[4] * X.y + R[5] * X.z;
    const double rz = R[6] * X.x + R[7] * X.y + R[8] * X.z;
    const double x = rx + c.t[0], y = ry + c.t[1], z = rz + c.t[2];
    // a and b are the normalised coordinates before distortion.
    const double iz = 1 / z, a = x * iz, b = y * iz;
    const double r2 = a * a + b * b, r4 = r2 * r2;
    const double k1 = c.k[0], k2 = c.k[1], p1 = c.k[2], p2 = c.k[3], k3 = c.k[4];
    const double radial = 1 + k1 * r2 + k2 * r4 + k3 * r4 * r2;
    const double xd = a * radial + 2 * p1 * a * b + p2 * (r2 + 2 * a * a);
    const double yd = b * radial + p1 * (r2 + 2 * b * b) + 2 * p2 * a * b;
    uv[0] = c.fx * xd + c.cx;
    uv[1] = c.fy * yd + c.cy;
    // Passing a null jc asks for the projection alone. When jc is given, jp must be given too,
    // since both are filled below.
    if (!jc) return;
    const int np = c.params();
    // d radial / d r2, then the distorted coordinates by the normalised ones.
    const double dr = k1 + 2 * k2 * r2 + 3 * k3 * r4;
    // Without distortion radial is 1 and dr is 0, so dxa and dyb are 1, dxb and dya are 0, and the
    // derivatives become those of a plain pinhole camera.
    const double dxa = radial + 2 * a * a * dr + 2 * p1 * b + 6 * p2 * a;
    const double dxb = 2 * a * b * dr + 2 * p1 * a + 2 * p2 * b;
    const double dya = 2 * a * b * dr + 2 * p1 * a + 2 * p2 * b;
    const double dyb = radial + 2 * b * b * dr + 6 * p1 * b + 2 * p2 * a;
    // Image coordinates by the camera-frame point.
    double du[3], dv[3];
    // Since a = x / z, its derivatives by x, y and z are 1 / z, 0 and -x / z^2, which is -a * iz.
    const double da[3] = {iz, 0, -a * iz}, db[3] = {0, iz, -b * iz};
    for (int i = 0; i < 3; i++) {
        du[i] = c.fx * (dxa * da[i] + dxb * db[i]);
        dv[i] = c.fy * (dya * da[i] + dyb * db[i]);
    }
    // A rotation increment w moves the point R X by w x R X, so g^T d/dw = (R X x g)^T.
    const double rX[3] = {rx, ry, rz};
    auto cross = [&](const double* g, double* out) {
        out[0] = rX[1] * g[2] - rX[2] * g[1];
        out[1] = rX[2] * g[0] - rX[0] * g[2];
        out[2] = rX[0] * g[1] - rX[1] * g[0];
    };
    // The u row starts at jc and the v row np values later. Both begin with the three rotation
    // columns.
    cross(du, jc);
    cross(dv, jc + np);
    // t is added directly to the camera-frame point, so its derivatives are du and dv unchanged.
    for (int i = 0; i < 3; i++) jc[3 + i] = du[i], jc[np + 3 + i] = dv[i];
    // The columns follow the order of Camera::k. k3 stands last, so a camera with nk = 4 simply
    // stops before it.
    const double ddist[2][5] = {{a * r2, a * r4, 2 * a * b, r2 + 2 * a * a, a * r4 * r2},
                                {b * r2, b * r4, r2 + 2 * b * b, 2 * a * b, b * r4 * r2}};
    for (int i = 0; i < c.nk; i++) {
        jc[6 + i] = c.fx * ddist[0][i];
        jc[np + 6 + i] = c.fy * ddist[1][i];
    }
    // X reaches the camera frame through R, so the chain rule gives du^T R and dv^T R.
    for (int i = 0; i < 3; i++) {
        jp[i] = du[0] * R[i] + du[1] * R[3 + i] + du[2] * R[6 + i];
        jp[3 + i] = dv[0] * R[i] + dv[1] * R[3 + i] + dv[2] * R[6 + i];
    }
}

// The result is the plain sum of squared distances, neither halved nor averaged. run compares
// these sums and divides by the observation count at the end.
double squaredError(const std::vector<Camera>& cams, const std::vector<Point3d>& pts,
                    const std::vector<Observation>& obs) {
    double e = 0;
    for (const Observation& o : obs) {
        double uv[2];
        project(cams[o.camera], pts[o.point], uv, nullptr, nullptr);
        e += (uv[0] - o.u) * (uv[0] - o.u) + (uv[1] - o.v) * (uv[1] - o.v);
    }
    return e;
}

// Inverse of a symmetric positive 3 x 3 matrix; false when it is singular.
bool invert3(const double* m, double* inv) {
    // These are the cofactors of the first row. They give the determinant and are reused as the
    // first column of the inverse.
    const double c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8],
                 c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    // Written this way, the test also rejects a NaN determinant.
    if (!(std::fabs(det) > 0)) return false;
    const double id = 1 / det;
    inv[0] = c00 * id;
    inv[1] = (m[2] * m[7] - m[1] * m[8]) * id;
    inv[2] = (m[1] * m[5] - m[2] * m[4]) * id;
    inv[3] = c01 * id;
    inv[4] = (m[0] * m[8] - m[2] * m[6]) * id;
    inv[5] = (m[2] * m[3] - m[0] * m[5]) * id;
    inv[6] = c02 * id;
    inv[7] = (m[1] * m[6] - m[0] * m[7]) * id;
    inv[8] = (m[0] * m[4] - m[1] * m[3]) * id;
    return true;
}

// The values of a matrix of n elements as doubles.
std::vector<double> valuesOf(const Mat& m, int n, const char* what) {
    // Channels count as values, so a 3 x 1 matrix and a single 3-channel element both pass for n =
    // 3.
    if (m.empty() || (int)m.total() * m.channels() != n ||
        (m.depth() != GX_32F && m.depth() != GX_64F))
        GX_Error_(GX_ERR_BAD_ARG, ("%s must hold %d floating-point values", what, n));
    Mat d;
    m.reshape(1, n).convertTo(d, GX_64F);
    return std::vector<double>((const double*)d.data, (const double*)d.data + n);
}

// v must hold rows * cols * channels values. m keeps its shape, channels and depth, so a 32F
// matrix from the caller gets 32F results back.
void storeValues(Mat& m, const double* v) {
    Mat d(m.rows, m.cols * m.channels(), GX_64FC1, const_cast<double*>(v));
    Mat out;
    d.convertTo(out, m.depth());
    out.reshape(m.channels(), m.rows).copyTo(m);
}

// Levenberg-Marquardt state over the caller's cameras and points. In each round linearise fills U,
// V, W, g and h, and step then reads them, so the order matters. cams and pts change only when a
// trial step lowers the error.
class Adjustment {
  public:
    Adjustment(std::vector<Camera>& cams, std::vector<Point3d>& pts,
               const std::vector<Observation>& obs)
        : cams(cams), pts(pts), obs(obs) {
        // Running sums of the parameter counts: cameras with 4 and 5 distortion values give 0, 10,
        // 21. The last entry is the size of the reduced system.
        offset.resize(cams.size() + 1, 0);
        for (size_t c = 0; c < cams.size(); c++) offset[c + 1] = offset[c] + cams[c].params();
        byPoint.resize(pts.size());
        for (size_t i = 0; i < obs.size(); i++) byPoint[obs[i].point].push_back((int)i);
    }

    // Returns the mean squared distance per observation, not its root.
    double run(const TermCriteria& criteria) {
        // Without COUNT the limit is 1000 rounds. A count of zero or less skips the loop and
        // returns the error of the starting values.
        const int maxIter =
            criteria.type & TermCriteria::COUNT ? std::max(criteria.maxCount, 0) : 1000;
        // eps is relative to the current error. At 0 it stops nothing, because an accepted step
        // has a decrease above zero.
        const double eps = criteria.type & TermCriteria::EPS ? std::max(criteria.epsilon, 0.) : 0;
        double err = squaredError(cams, pts, obs), lambda = 1e-3;
        for (int iter = 0; iter < maxIter && err > 0; iter++) {
            linearise();
            std::vector<Camera> trialCams = cams;
            std::vector<Point3d> trialPts = pts;
            // An unsolvable system is handled like a step that did not help: more damping, then
            // another try.
            if (!step(lambda, trialCams, trialPts)) {
                lambda *= 10;
            } else {
                double e = squaredError(trialCams, trialPts, obs);
                // A NaN error fails this comparison too, so such a step is rejected.
                if (e < err) {
                    // The decrease is compared with the old error, so this must come before err is
                    // updated. With err = 100, e = 99.9 and eps = 0.01, the drop of 0.1 is below
                    // 1: the step is kept and the loop ends.
                    bool small = err - e <= eps * err;
                    cams.swap(trialCams);
                    pts.swap(trialPts);
                    err = e;
                    // An accepted step moves towards Gauss-Newton. The floor keeps lambda above
                    // zero, so that multiplying by 10 can still raise it.
                    lambda = std::max(lambda / 10, 1e-12);
                    if (small) break;
                    continue;
                }
                lambda *= 10;
            }
            // From the starting 1e-3 it takes about twenty rejections in a row to get here. By
            // then the steps are too short to matter.
            if (lambda > 1e16) break;
        }
        // Without observations the error is 0, and the test avoids dividing 0 by 0.
        return obs.empty() ? 0 : err / obs.size();
    }

  private:
    // Blocks of J^T J and J^T r at the current values.
    void linearise() {
        // The blocks are sums over observations, so they are reset to zero before each pass.
        const size_t nc = cams.size();
        U.assign(nc, {});
        g.assign(nc, {});
        for (size_t c = 0; c < nc; c++) {
            int np = cams[c].params();
            U[c].assign((size_t)np * np, 0);
            g[c].assign(np, 0);
        }
        V.assign(pts.size() * 9, 0);
        h.assign(pts.size() * 3, 0);
        W.assign(obs.size(), {});
        for (size_t i = 0; i < obs.size(); i++) {
            const Observation& o = obs[i];
            const Camera& cam = cams[o.camera];
            const int np = cam.params();
            // jc has room for two rows of 11 parameters, the larger camera size.
            double uv[2], jc[22], jp[6];
            project(cam, pts[o.point], uv, jc, jp);
            // The residual is projected minus measured, so g and h are gradients of half the
            // squared error and step solves with their negatives.
            const double r[2] = {uv[0] - o.u, uv[1] - o.v};
            double* Uc = U[o.camera].data();
            double* Vj = &V[(size_t)o.point * 9];
            W[i].assign((size_t)np * 3, 0);
            for (int k = 0; k < 2; k++) {
                const double* a = jc + k * np;
                const double* b = jp + k * 3;
                // W[i] is the camera-by-point block of this one observation, while U, V, g and h
                // add up over the observations that share a camera or point.
                for (int p = 0; p < np; p++) {
                    for (int q = 0; q < np; q++) Uc[p * np + q] += a[p] * a[q];
                    for (int q = 0; q < 3; q++) W[i][p * 3 + q] += a[p] * b[q];
                    g[o.camera][p] += a[p] * r[k];
                }
                for (int p = 0; p < 3; p++) {
                    for (int q = 0; q < 3; q++) Vj[p * 3 + q] += b[p] * b[q];
                    h[(size_t)o.point * 3 + p] += b[p] * r[k];
                }
            }
        }
    }

    // Solves the damped normal equations and applies the step to the trial values; false when
    // the reduced system cannot be solved.
    bool step(double lambda, std::vector<Camera>& trialCams, std::vector<Point3d>& trialPts) {
        // The trial values must come in as copies of cams and pts, because the increments are
        // added to them.
        const int n = offset.back();
        Mat S(n, n, GX_64FC1, Scalar(0)), e(n, 1, GX_64FC1, Scalar(0));
        // The first term scales with the diagonal and the second lifts a zero entry: with lambda =
        // 1e-3, v = 2 becomes about 2.002 and v = 0 becomes 1e-12. A camera without observations
        // thus still has a non-zero diagonal.
        auto damp = [lambda](double v) { return v * (1 + lambda) + lambda * 1e-9; };
        // The reduced matrix starts with the damped camera blocks on its diagonal. Blocks between
        // different cameras stay zero until a point seen by both links them.
        for (size_t c = 0; c < cams.size(); c++) {
            const int np = cams[c].params(), o = offset[c];
            for (int p = 0; p < np; p++) {
                for (int q = 0; q < np; q++)
                    S.at<double>(o + p, o + q) = p == q ? damp(U[c][p * np + q]) : U[c][p * np + q];
                e.at<double>(o + p) = g[c][p];
            }
        }
        std::vector<double> Vinv(pts.size() * 9, 0);
        for (size_t j = 0; j < pts.size(); j++) {
            // A point without observations has a zero block that says nothing about it. It is left
            // out here and below and keeps its position.
            if (byPoint[j].empty()) continue;
            double Vd[9];
            std::copy(&V[j * 9], &V[j * 9] + 9, Vd);
            // Indices 0, 4 and 8 are the diagonal of the 3 x 3 block.
            for (int p = 0; p < 3; p++) Vd[p * 4] = damp(Vd[p * 4]);
            if (!invert3(Vd, &Vinv[j * 9])) return false;
            const double* Vi = &Vinv[j * 9];
            const double* hj = &h[j * 3];
            // Eliminating the point subtracts W V^-1 W^T from S and W V^-1 h from e, with the
            // damped V in both.
            for (int i1 : byPoint[j]) {
                const Observation& o1 = obs[i1];
                const int n1 = cams[o1.camera].params(), off1 = offset[o1.camera];
                // Y = W1 V^-1 (n1 x 3).
                std::vector<double> Y((size_t)n1 * 3, 0);
                for (int p = 0; p < n1; p++)
                    for (int q = 0; q < 3; q++)
                        for (int k = 0; k < 3; k++)
                            Y[p * 3 + q] += W[i1][p * 3 + k] * Vi[k * 3 + q];
                for (int p = 0; p < n1; p++)
                    for (int k = 0; k < 3; k++) e.at<double>(off1 + p) -= Y[p * 3 + k] * hj[k];
                // i2 runs over the full list, including i1 itself, so both triangles of S are
                // filled. A point seen by three cameras updates nine blocks.
                for (int i2 : byPoint[j]) {
                    const Observation& o2 = obs[i2];
                    const int n2 = cams[o2.camera].params(), off2 = offset[o2.camera];
                    for (int p = 0; p < n1; p++)
                        for (int q = 0; q < n2; q++) {
                            double s = 0;
                            for (int k = 0; k < 3; k++) s += Y[p * 3 + k] * W[i2][q * 3 + k];
                            S.at<double>(off1 + p, off2 + q) -= s;
                        }
                }
            }
        }
        Mat dc;
        // S is symmetric and should be positive definite, which suits Cholesky. LU is tried when
        // rounding has spoiled that.
        if (!solve(S, -e, dc, DECOMP_CHOLESKY) && !solve(S, -e, dc, DECOMP_LU)) return false;
        for (size_t c = 0; c < cams.size(); c++)
            applyCamera(trialCams[c], &dc.at<double>(offset[c]));
        for (size_t j = 0; j < pts.size(); j++) {
            if (byPoint[j].empty()) continue;
            // Back substitution: with the camera steps known, each point solves V dX = -h - W^T dc
            // on its own, using the inverse kept from the elimination.
            double rhs[3] = {-h[j * 3], -h[j * 3 + 1], -h[j * 3 + 2]};
            for (int i : byPoint[j]) {
                const Observation& o = obs[i];
                const int np = cams[o.camera].params();
                const double* d = &dc.at<double>(offset[o.camera]);
                for (int q = 0; q < 3; q++)
                    for (int p = 0; p < np; p++) rhs[q] -= W[i][p * 3 + q] * d[p];
            }
            const double* Vi = &Vinv[j * 9];
            trialPts[j].x += Vi[0] * rhs[0] + Vi[1] * rhs[1] + Vi[2] * rhs[2];
            trialPts[j].y += Vi[3] * rhs[0] + Vi[4] * rhs[1] + Vi[5] * rhs[2];
            trialPts[j].z += Vi[6] * rhs[0] + Vi[7] * rhs[1] + Vi[8] * rhs[2];
        }
        return true;
    }

    // R <- exp(w) R, t += dt, distortion += dk.
    static void applyCamera(Camera& c, const double* d) {
        // The first three values of d are a rotation vector, which Rodrigues turns into a 3 x 3
        // matrix.
        Mat w(3, 1, GX_64FC1, const_cast<double*>(d)), dR;
        Rodrigues(w, dR);
        // The product goes to a separate array because c.R is still being read while it is formed.
        double R[9];
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                // The increment multiplies from the left, which must agree with the rotation
                // derivatives in project, where w acts on R X.
                double s = 0;
                for (int k = 0; k < 3; k++) s += dR.at<double>(i, k) * c.R[k * 3 + j];
                R[i * 3 + j] = s;
            }
        std::copy(R, R + 9, c.R);
        for (int i = 0; i < 3; i++) c.t[i] += d[3 + i];
        for (int i = 0; i < c.nk; i++) c.k[i] += d[6 + i];
    }

    // cams, pts and obs are references, so the caller's vectors must outlive this object. An
    // accepted step swaps its result into them.
    std::vector<Camera>& cams;
    std::vector<Point3d>& pts;
    const std::vector<Observation>& obs;
    std::vector<int> offset;               // first parameter of each camera
    std::vector<std::vector<int>> byPoint; // observations of each point
    // U holds params x params blocks, row-major, and g the matching gradient parts.
    std::vector<std::vector<double>> U, g; // per camera
    std::vector<double> V, h;              // per point, 3 x 3 and 3
    std::vector<std::vector<double>> W;    // per observation, params x 3
};

} // namespace

// Refines points, R, T and distortion in place; the camera matrices are just read. The points are
// adjusted directly in the caller's vector, while cameras are copied into cams and stored back at
// the end.
double LevMarqSparse::bundleAdjust(std::vector<Point3d>& points,
                                   const std::vector<std::vector<Point2d>>& imagePoints,
                                   const std::vector<std::vector<int>>& visibility,
                                   std::vector<Mat>& cameraMatrix, std::vector<Mat>& R,
                                   std::vector<Mat>& T, std::vector<Mat>& distortion,
                                   const TermCriteria& criteria) {
    const size_t nc = cameraMatrix.size();
    if (R.size() != nc || T.size() != nc || distortion.size() != nc || imagePoints.size() != nc ||
        visibility.size() != nc)
        GX_Error(GX_ERR_UNMATCHED_SIZES, "every camera needs its matrix, pose, distortion, "
                                         "image points and visibility");
    std::vector<Camera> cams(nc);
    std::vector<Observation> obs;
    for (size_t c = 0; c < nc; c++) {
        Camera& cam = cams[c];
        std::vector<double> K = valuesOf(cameraMatrix[c], 9, "a camera matrix");
        std::vector<double> r = valuesOf(R[c], 9, "a rotation");
        std::vector<double> t = valuesOf(T[c], 3, "a translation");
        // The count is checked before the values are copied, since cam.k has room for five. With
        // four, k3 keeps its initial 0.
        const int nk = (int)(distortion[c].total() * distortion[c].channels());
        if (nk != 4 && nk != 5) GX_Error(GX_ERR_BAD_ARG, "a distortion holds 4 or 5 values");
        std::vector<double> k = valuesOf(distortion[c], nk, "a distortion");
        std::copy(r.begin(), r.end(), cam.R);
        std::copy(t.begin(), t.end(), cam.t);
        std::copy(k.begin(), k.end(), cam.k);
        cam.nk = nk;
        // K is row-major: fx at 0, cx at 2, fy at 4, cy at 5. The other entries are not used.
        cam.fx = K[0], cam.cx = K[2], cam.fy = K[4], cam.cy = K[5];
        if (imagePoints[c].size() != points.size() || visibility[c].size() != points.size())
            GX_Error(GX_ERR_UNMATCHED_SIZES, "every camera needs an image point and a visibility "
                                             "for every point");
        // An image point marked as not visible is not read, but it must still have a place in the
        // list so that j stays the point index.
        for (size_t j = 0; j < points.size(); j++)
            if (visibility[c][j])
                obs.push_back({(int)c, (int)j, imagePoints[c][j].x, imagePoints[c][j].y});
    }
    double err = Adjustment(cams, points, obs).run(criteria);
    for (size_t c = 0; c < nc; c++) {
        storeValues(R[c], cams[c].R);
        storeValues(T[c], cams[c].t);
        // The matrix's own size decides how many values are stored, so k3 is left out for a camera
        // with four.
        storeValues(distortion[c], cams[c].k);
    }
    return err;
}

} // namespace gx
