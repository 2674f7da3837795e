// Fundamental matrices (7-point, 8-point, RANSAC, least median), homographies, epipolar
// lines and the conversion of points between Euclidean and homogeneous coordinates.
#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

#include "calib_impl.hpp"
#include "gx/calib.h"
#include "gycore/mathfuncs.h"

using namespace gx::calib;

namespace {

// Euclidean points (x, y) of a set of 2 or 3 coordinates.
std::vector<double> euclidean(const GxMat* m, int* count, const char* func) {
    int dims = 0;
    PointLayout l =
        pointLayout(m, 0, GX_ERR_BAD_ARG, "Points must be a float set of 2 or 3 coordinates");
    if (l.dims > 3)
        gxError(GX_ERR_BAD_ARG, func, "Points must have 2 or 3 coordinates", __FILE__, __LINE__);
    dims = l.dims;
    std::vector<double> v = readPoints(m, l), out(2 * (size_t)l.count);
    for (int i = 0; i < l.count; i++) {
        double w = dims == 3 ? v[3 * i + 2] : 1;
        // A point at infinity keeps its x and y undivided: (4, 6, 2) becomes (2, 3), while (4, 6,
        // 0) becomes (4, 6).
        if (w == 0) w = 1;
        out[2 * i] = v[dims * i] / w, out[2 * i + 1] = v[dims * i + 1] / w;
    }
    *count = l.count;
    return out;
}

// F is defined only up to scale. The last element is made 1 unless it is negligible against the
// whole matrix, in which case the Frobenius norm is made 1. The test is relative, so the incoming
// scale does not affect the choice. Homographies use it as well.
Mat3 normaliseScale(const Mat3& F) {
    if (std::fabs(F(2, 2)) > 1e-12 * F.norm()) return F / F(2, 2);
    return F / F.norm();
}

// Hartley normalisation of the points idx: translation to the centroid, mean distance sqrt 2.
Mat3 normaliser(const std::vector<double>& p, const std::vector<int>& idx) {
    // The index list must not be empty, as its size is a divisor.
    double mx = 0, my = 0;
    for (int i : idx) mx += p[2 * i], my += p[2 * i + 1];
    mx /= idx.size(), my /= idx.size();
    double d = 0;
    for (int i : idx) d += std::hypot(p[2 * i] - mx, p[2 * i + 1] - my);
    d /= idx.size();
    // Coincident points have mean distance 0 and are only shifted. For (0, 0) and (2, 0) the
    // centroid is (1, 0), the mean distance 1 and s = sqrt 2, so they land at -sqrt 2 and +sqrt 2
    // on the x axis.
    const double s = d > 0 ? std::sqrt(2.0) / d : 1;
    Mat3 T;
    T << s, 0, -s * mx, 0, s, -s * my, 0, 0, 1;
    return T;
}

// Rows of the epipolar constraint x2^T F x1 = 0 of the normalised points.
Eigen::MatrixXd constraintRows(const std::vector<double>& a, const std::vector<double>& b,
                               const std::vector<int>& idx, const Mat3& Ta, const Mat3& Tb) {
    Eigen::MatrixXd A(idx.size(), 9);
    for (size_t r = 0; r < idx.size(); r++) {
        const int i = idx[r];
        const Vec3 p = Ta * Vec3(a[2 * i], a[2 * i + 1], 1),
                   q = Tb * Vec3(b[2 * i], b[2 * i + 1], 1);
        // The coefficients follow F row by row; toMat3 relies on the same order to turn a solution
        // vector back into a matrix.
        A.row(r) << q(0) * p(0), q(0) * p(1), q(0), q(1) * p(0), q(1) * p(1), q(1), p(0), p(1), 1;
    }
    return A;
}

Mat3 toMat3(const Eigen::VectorXd& f) {
    Mat3 F;
    F << f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8);
    return F;
}

// Up to three fundamental matrices of exactly seven correspondences.
void sevenPoint(const std::vector<double>& a, const std::vector<double>& b,
                const std::vector<int>& idx, std::vector<Model>* out) {
    const Mat3 Ta = normaliser(a, idx), Tb = normaliser(b, idx);
    Eigen::MatrixXd A = constraintRows(a, b, idx, Ta, Tb);
    // Seven equations in nine unknowns leave a null space of at least two dimensions, spanned by
    // the last two columns of V. The full V is required, because the thin one would stop at seven
    // columns.
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullV);
    const Mat3 F1 = toMat3(svd.matrixV().col(7)), F2 = toMat3(svd.matrixV().col(8));
    // det(t F1 + (1 - t) F2) = c3 t^3 + c2 t^2 + c1 t + c0, from four samples of t.
    double d[4];
    // With d(t) the determinant, d(0) = c0, d(1) + d(-1) = 2 (c0 + c2) and d(2) - 2 d(1) + d(0) =
    // 6 c3 + 2 c2; c1 follows from d(1). For t^3 - t the samples are 0, 0, 0, 6, giving c3 = 1, c2
    // = 0, c1 = -1, c0 = 0.
    const double ts[4] = {0, 1, -1, 2};
    for (int i = 0; i < 4; i++) d[i] = (ts[i] * F1 + (1 - ts[i]) * F2).determinant();
    const double c0 = d[0], c2 = (d[1] + d[2]) / 2 - d[0];
    const double c3 = (d[3] - 2 * d[1] + d[0] - 2 * c2) / 6, c1 = d[1] - c0 - c2 - c3;
    double coeffs[4] = {c3, c2, c1, c0}, roots[3];
    GxMat cm = gxMat(1, 4, GX_64FC1, coeffs), rm = gxMat(1, 3, GX_64FC1, roots);
    // Stays zero when the cubic term vanishes, and then no matrix is added to out.
    int nroots = 0;
    if (std::fabs(c3) > 1e-300 * (std::fabs(c2) + std::fabs(c1) + std::fabs(c0)))
        nroots = gxSolveCubic(&cm, &rm);
    for (int i = 0; i < nroots; i++) {
        // Each real root makes the combination singular, as a fundamental matrix must be. The
        // outer factors undo the normalisation, since (Tb x2)^T F (Ta x1) = x2^T (Tb^T F Ta) x1.
        const Mat3 F = Tb.transpose() * (roots[i] * F1 + (1 - roots[i]) * F2) * Ta;
        if (F.allFinite()) out->push_back(normaliseScale(F));
    }
}

// Least-squares fundamental matrix of at least eight correspondences, made singular.
bool eightPoint(const std::vector<double>& a, const std::vector<double>& b,
                const std::vector<int>& idx, Mat3* F) {
    if (idx.size() < 8) return false;
    const Mat3 Ta = normaliser(a, idx), Tb = normaliser(b, idx);
    Eigen::MatrixXd A = constraintRows(a, b, idx, Ta, Tb);
    // The product is 9 x 9 however many points there are, and has the same right singular vectors
    // as A. Singular values come in decreasing order, so column 8 is the unit vector that
    // minimises |A f|.
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(A.transpose() * A, Eigen::ComputeFullV);
    Mat3 Fn = toMat3(svd.matrixV().col(8));
    Eigen::JacobiSVD<Mat3> s3(Fn, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Vec3 w = s3.singularValues();
    // Dropping the smallest singular value gives the closest matrix of rank 2. It is done before
    // the normalisation is undone, so that closeness is measured in balanced coordinates;
    // multiplying by the invertible Ta and Tb keeps the rank.
    w(2) = 0;
    Fn = s3.matrixU() * w.asDiagonal() * s3.matrixV().transpose();
    const Mat3 M = Tb.transpose() * Fn * Ta;
    if (!M.allFinite()) return false;
    *F = normaliseScale(M);
    return true;
}

// Squared distances of each point from the epipolar line of its partner, the larger one.
void epipolarErrors(const std::vector<double>& a, const std::vector<double>& b, const Mat3& F,
                    std::vector<double>* err) {
    const int n = (int)a.size() / 2;
    err->resize(n);
    for (int i = 0; i < n; i++) {
        const Vec3 p(a[2 * i], a[2 * i + 1], 1), q(b[2 * i], b[2 * i + 1], 1);
        // l2 is the line of p in the second image, l1 the line of q in the first.
        const Vec3 l2 = F * p, l1 = F.transpose() * q;
        // The algebraic residual is the same seen from either image; only the line's normal length
        // differs. With s = 10 and a line starting (3, 4), the squared distance is 100 / 25 = 4,
        // so the point lies 2 away.
        const double s = q.dot(l2), s2 = s * s;
        // The lower bound avoids a division by zero when the line has no direction, as for a point
        // at the epipole.
        const double d2 = s2 / std::max(l2(0) * l2(0) + l2(1) * l2(1), 1e-300);
        const double d1 = s2 / std::max(l1(0) * l1(0) + l1(1) * l1(1), 1e-300);
        (*err)[i] = std::max(d1, d2);
    }
}

void storeStatus(GxMat* status, const std::vector<uchar>& mask, int n) {
    if (!status) return;
    std::vector<double> v(mask.begin(), mask.end());
    // Pads to one value per point, because writeElems receives only a pointer.
    v.resize(n, 0);
    writeElems(status, v.data());
}

} // namespace

// Returns the number of matrices written. On 0 the matrix argument is left untouched, while a
// given status array is cleared.
int gxFindFundamentalMat(const GxMat* points1, const GxMat* points2, GxMat* fundamental_matrix,
                         int method, double param1, double param2, GxMat* status) {
    const char* func = "gxFindFundamentalMat";
    if (!points1 || !points2 || !fundamental_matrix)
        gxError(GX_ERR_NULL_POINTER, func, "NULL argument", __FILE__, __LINE__);
    int n1 = 0, n2 = 0;
    std::vector<double> a = euclidean(points1, &n1, func), b = euclidean(points2, &n2, func);
    if (n1 != n2) gxError(GX_ERR_UNMATCHED_SIZES, func, "Point counts differ", __FILE__, __LINE__);
    const int n = n1;
    // A 9 x 3 result has room for three stacked solutions; a 3 x 3 one receives only the first.
    const bool many = fundamental_matrix->rows == 9;
    if (!isFloatMat(fundamental_matrix) || fundamental_matrix->cols != 3 ||
        (fundamental_matrix->rows != 3 && !many))
        gxError(GX_ERR_BAD_SIZE, func, "The matrix must be 3x3 (or 9x3 for 7 points), float",
                __FILE__, __LINE__);
    if (status &&
        (!GX_IS_MAT(status) || status->rows * status->cols != n || GX_MAT_CN(status->type) != 1))
        gxError(GX_ERR_BAD_SIZE, func, "The status must hold one value per point", __FILE__,
                __LINE__);
    std::vector<int> all(n);
    for (int i = 0; i < n; i++) all[i] = i;
    std::vector<Model> found;
    // Starts with every point marked as used, which is what the methods without outlier rejection
    // report.
    std::vector<uchar> mask(n, 1);
    const int robust = method & (GX_FM_LMEDS | GX_FM_RANSAC);
    // Robust flags take precedence over the 7-point flag. Asking for 7 points with any other count
    // falls through to the 8-point method, which raises an error below 8.
    if (!robust && (method & GX_FM_7POINT) && n == 7) {
        sevenPoint(a, b, all, &found);
    } else if (!robust) {
        if (n < 8)
            gxError(GX_ERR_BAD_ARG, func, "At least 8 points are needed", __FILE__, __LINE__);
        Mat3 F;
        if (eightPoint(a, b, all, &F)) found.push_back(F);
    } else {
        if (n < 7)
            gxError(GX_ERR_BAD_ARG, func, "At least 7 points are needed", __FILE__, __LINE__);
        // A single sample may propose up to three candidate matrices, each to be scored on all
        // points.
        FitModels fit = [&](const std::vector<int>& s, std::vector<Model>* ms) {
            sevenPoint(a, b, s, ms);
        };
        ModelErrors errs = [&](const Model& m, std::vector<double>* e) {
            epipolarErrors(a, b, Mat3(m), e);
        };
        Model best;
        const double confidence = param2 > 0 && param2 < 1 ? param2 : 0.99;
        // If both robust bits are set, RANSAC is chosen. The distance threshold param1 is used
        // only there; the least-median search gets none.
        bool ok = (method & GX_FM_RANSAC)
                      ? ransacSearch(n, 7, param1 > 0 ? param1 : 3, confidence, 2000, fit, errs,
                                     &best, &mask)
                      : lmedsSearch(n, 7, confidence, 2000, fit, errs, &best, &mask);
        if (ok) {
            // Refit on the inliers; RANSAC then takes the inliers of the refined matrix.
            std::vector<int> in;
            for (int i = 0; i < n; i++)
                if (mask[i]) in.push_back(i);
            Mat3 F = best, refined;
            // With just seven inliers eightPoint declines, and both the sample's matrix and the
            // mask from the search stand.
            if (eightPoint(a, b, in, &refined)) {
                F = refined;
                if (method & GX_FM_RANSAC) {
                    std::vector<double> e;
                    epipolarErrors(a, b, F, &e);
                    const double t = param1 > 0 ? param1 : 3;
                    // epipolarErrors returns squared distances, hence the squared threshold: 3
                    // pixels compare against 9. The default must match the one passed to
                    // ransacSearch above.
                    for (int i = 0; i < n; i++) mask[i] = e[i] <= t * t;
                }
            }
            found.push_back(F);
        }
    }
    if (found.empty()) {
        storeStatus(status, std::vector<uchar>(n, 0), n);
        return 0;
    }
    const int count = many ? std::min((int)found.size(), 3) : 1;
    // Starting from zeros leaves the unused blocks of a 9 x 3 result zero when fewer than three
    // solutions exist; solution k fills rows 3k to 3k + 2.
    RowMatrix out = RowMatrix::Zero(fundamental_matrix->rows, 3);
    for (int k = 0; k < count; k++) out.block(3 * k, 0, 3, 3) = found[k];
    writeMatrix(fundamental_matrix, out);
    storeStatus(status, mask, n);
    return count;
}

// Writes for each point its line (a, b, c) in the other image, scaled so that a^2 + b^2 = 1. The
// product of such a line with (x, y, 1) is then the signed distance in pixels.
void gxComputeCorrespondEpilines(const GxMat* points, int which_image,
                                 const GxMat* fundamental_matrix, GxMat* correspondent_lines) {
    const char* func = "gxComputeCorrespondEpilines";
    if (which_image != 1 && which_image != 2)
        gxError(GX_ERR_OUT_OF_RANGE, func, "which_image must be 1 or 2", __FILE__, __LINE__);
    if (!isFloatMatOf(fundamental_matrix, 3, 3))
        gxError(GX_ERR_BAD_ARG, func, "The fundamental matrix must be 3x3 float", __FILE__,
                __LINE__);
    PointLayout pl = pointLayout(points, 0, GX_ERR_BAD_ARG, "Points must have 2 or 3 coordinates");
    PointLayout ll =
        pointLayout(correspondent_lines, 3, GX_ERR_BAD_ARG, "Lines must have 3 coordinates");
    if (pl.dims > 3 || ll.count != pl.count)
        gxError(GX_ERR_UNMATCHED_SIZES, func, "Points and lines do not match", __FILE__, __LINE__);
    Mat3 F = readMatrix(fundamental_matrix);
    // Points of the second image map to lines of the first through the transpose. It is done in
    // place because assigning F.transpose() to F would overwrite elements still to be read in
    // Eigen.
    if (which_image == 2) F.transposeInPlace();
    std::vector<double> p = readPoints(points, pl), lines(3 * (size_t)pl.count);
    for (int i = 0; i < pl.count; i++) {
        // Homogeneous points are used without dividing by their third coordinate, since a line's
        // scale is fixed afterwards.
        const Vec3 x(p[pl.dims * i], p[pl.dims * i + 1], pl.dims == 3 ? p[3 * i + 2] : 1);
        Vec3 l = F * x;
        const double s = std::hypot(l(0), l(1));
        // A line without direction, such as the zero vector produced at the epipole, is stored
        // unscaled.
        if (s > 0) l /= s;
        for (int c = 0; c < 3; c++) lines[3 * i + c] = l(c);
    }
    writePoints(correspondent_lines, ll, lines.data());
}

// The dimensions of src and dst choose the operation: one fewer in dst divides by the last
// coordinate, one more appends a 1, and equal dimensions copy.
void gxConvertPointsHomogeneous(const GxMat* src, GxMat* dst) {
    const char* func = "gxConvertPointsHomogeneous";
    PointLayout sl =
        pointLayout(src, 0, GX_ERR_BAD_ARG, "Points must have 2 to 4 coordinates", true);
    PointLayout dl =
        pointLayout(dst, 0, GX_ERR_BAD_ARG, "Points must have 2 to 4 coordinates", true);
    if (sl.count != dl.count)
        gxError(GX_ERR_UNMATCHED_SIZES, func, "Point counts differ", __FILE__, __LINE__);
    if (std::abs(sl.dims - dl.dims) > 1)
        gxError(GX_ERR_UNMATCHED_SIZES, func, "Coordinate counts differ by more than 1", __FILE__,
                __LINE__);
    std::vector<double> s = readPoints(src, sl), d((size_t)dl.count * dl.dims);
    for (int i = 0; i < sl.count; i++) {
        const double* p = &s[(size_t)i * sl.dims];
        double* q = &d[(size_t)i * dl.dims];
        if (sl.dims > dl.dims) {
            // A zero last coordinate leaves the others undivided: (2, 4, 2) becomes (1, 2), and
            // (2, 4, 0) becomes (2, 4).
            const double w = p[sl.dims - 1], f = w != 0 ? 1 / w : 1;
            for (int c = 0; c < dl.dims; c++) q[c] = p[c] * f;
        } else {
            // The 1 must be set before the copy: with equal dimensions the loop then overwrites it
            // with the real last coordinate, and only an added dimension keeps it.
            q[dl.dims - 1] = 1;
            for (int c = 0; c < sl.dims; c++) q[c] = p[c];
        }
    }
    writePoints(dst, dl, d.data());
}

// Returns 1 with the homography written, or 0 with it untouched; a given mask is filled either
// way, with zeros on failure.
int gxFindHomography(const GxMat* src_points, const GxMat* dst_points, GxMat* homography,
                     int method, double ransac_reproj_threshold, GxMat* mask) {
    const char* func = "gxFindHomography";
    if (!src_points || !dst_points || !homography)
        gxError(GX_ERR_NULL_POINTER, func, "NULL argument", __FILE__, __LINE__);
    int n1 = 0, n2 = 0;
    std::vector<double> a = euclidean(src_points, &n1, func), b = euclidean(dst_points, &n2, func);
    if (n1 != n2 || n1 < 4)
        gxError(GX_ERR_BAD_ARG, func, "At least 4 corresponding points are needed", __FILE__,
                __LINE__);
    if (!isFloatMatOf(homography, 3, 3))
        gxError(GX_ERR_BAD_SIZE, func, "The homography must be 3x3 float", __FILE__, __LINE__);
    const int n = n1;
    if (mask && (!GX_IS_MAT(mask) || mask->rows * mask->cols != n))
        gxError(GX_ERR_BAD_SIZE, func, "The mask must hold one value per point", __FILE__,
                __LINE__);
    auto subset = [&](const std::vector<double>& p, const std::vector<int>& idx) {
        std::vector<double> out;
        for (int i : idx) out.insert(out.end(), {p[2 * i], p[2 * i + 1]});
        return out;
    };
    // Shared by the minimal samples and the final fit. Four pairs determine the homography on
    // their own, so the refinement runs only when extra points leave a residual to reduce.
    auto fitIdx = [&](const std::vector<int>& idx, Mat3* H) {
        std::vector<double> s = subset(a, idx), d = subset(b, idx);
        if (!homographyDLT(s.data(), d.data(), (int)idx.size(), H)) return false;
        if (idx.size() > 4) refineHomography(s.data(), d.data(), (int)idx.size(), H);
        return true;
    };
    std::vector<int> all(n);
    for (int i = 0; i < n; i++) all[i] = i;
    std::vector<uchar> inliers(n, 1);
    Mat3 H;
    bool ok;
    // The method is compared as a whole value here, not tested bit by bit; any other value fits
    // all points directly.
    if (method == GX_HOMOGRAPHY_RANSAC || method == GX_HOMOGRAPHY_LMEDS) {
        FitModels fit = [&](const std::vector<int>& s, std::vector<Model>* ms) {
            Mat3 h;
            if (fitIdx(s, &h)) ms->push_back(h);
        };
        ModelErrors errs = [&](const Model& m, std::vector<double>* e) {
            const Mat3 h = m;
            e->resize(n);
            for (int i = 0; i < n; i++) {
                Vec3 q = h * Vec3(a[2 * i], a[2 * i + 1], 1);
                // A point sent to infinity has no finite image; the zero factor avoids the
                // division and scores it as if it landed at the origin.
                const double w = q(2) ? 1 / q(2) : 0;
                (*e)[i] = std::pow(q(0) * w - b[2 * i], 2) + std::pow(q(1) * w - b[2 * i + 1], 2);
            }
        };
        Model best;
        ok = method == GX_HOMOGRAPHY_RANSAC
                 ? ransacSearch(n, 4, ransac_reproj_threshold > 0 ? ransac_reproj_threshold : 3,
                                0.995, 2000, fit, errs, &best, &inliers)
                 : lmedsSearch(n, 4, 0.995, 2000, fit, errs, &best, &inliers);
        if (ok) {
            H = best;
            std::vector<int> in;
            for (int i = 0; i < n; i++)
                if (inliers[i]) in.push_back(i);
            Mat3 refined;
            // The refit replaces the sampled model only if it succeeds. The inlier mask stays the
            // one from the search and is not recomputed for the refined matrix.
            if (in.size() >= 4 && fitIdx(in, &refined)) H = refined;
        }
    } else {
        ok = fitIdx(all, &H);
    }
    if (ok) writeMatrix(homography, RowMatrix(normaliseScale(H)));
    if (mask) {
        std::vector<double> v(inliers.begin(), inliers.end());
        // After a failed fit the vector may still hold its initial ones, so it is cleared before
        // being written.
        if (!ok) std::fill(v.begin(), v.end(), 0.0);
        writeElems(mask, v.data());
    }
    return ok ? 1 : 0;
}
