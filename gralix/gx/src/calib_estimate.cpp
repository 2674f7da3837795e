// Estimation of 2-D affine (or similarity) transforms between point sets or images, and
// robust estimation of 3-D affine transforms.
#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

#include "calib_impl.hpp"
#include "gx/calib.hpp"
#include "gx/color.hpp"
#include "gx/features.hpp"
#include "gx/optflow.hpp"
#include "gycore/arithm.hpp"

using namespace gx::calib;

namespace {

// Least-squares 2 x 3 map of the correspondences idx: full affine (6 unknowns) or a
// similarity (rotation, uniform scale, shift). False when the points do not determine it.
bool fitAffine2D(const std::vector<double>& a, const std::vector<double>& b,
                 const std::vector<int>& idx, bool full, RowMatrix* M) {
    // Each correspondence contributes two rows, one per output coordinate, so three points fix the
    // six affine unknowns and two fix the four of a similarity.
    const int n = (int)idx.size(), u = full ? 6 : 4;
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(2 * n, u);
    Eigen::VectorXd y(2 * n);
    for (int r = 0; r < n; r++) {
        const int i = idx[r];
        const double x0 = a[2 * i], y0 = a[2 * i + 1];
        if (full) {
            A.row(2 * r) << x0, y0, 1, 0, 0, 0;
            A.row(2 * r + 1) << 0, 0, 0, x0, y0, 1;
        } else {
            // The unknowns are ordered p0, p1, shift x, shift y, with x' = p0 x - p1 y + p2 and y'
            // = p1 x + p0 y + p3. Sharing p0 and p1 between both rows is what restricts the map to
            // a rotation with one scale.
            A.row(2 * r) << x0, -y0, 1, 0;
            A.row(2 * r + 1) << y0, x0, 0, 1;
        }
        y(2 * r) = b[2 * i], y(2 * r + 1) = b[2 * i + 1];
    }
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(A);
    // Collinear points (full map) or coincident ones (similarity) leave the columns dependent.
    // Without this test the solver would still return one of infinitely many solutions.
    if (qr.rank() < u) return false;
    Eigen::VectorXd p = qr.solve(y);
    *M = RowMatrix(2, 3);
    if (full)
        *M << p(0), p(1), p(2), p(3), p(4), p(5);
    else
        *M << p(0), -p(1), p(2), p(1), p(0), p(3);
    return M->allFinite();
}

// The strongest corners of a grey 8-bit image: local maxima of the smaller eigenvalue of
// the gradient covariance above 1 % of the strongest, at least minDistance apart.
std::vector<gx::Point2f> strongCorners(const gx::Mat& gray, int maxCorners, double minDistance) {
    gx::Mat eig;
    gx::cornerMinEigenVal(gray, eig, 3, 3);
    double maxVal = 0;
    gx::minMaxLoc(eig, nullptr, &maxVal);
    struct Candidate {
        float v;
        int x, y;
    };
    std::vector<Candidate> cand;
    // The outermost pixels are skipped so that the 3 x 3 neighbourhood test stays inside the
    // image.
    for (int y = 1; y < eig.rows - 1; y++)
        for (int x = 1; x < eig.cols - 1; x++) {
            const float v = eig.at<float>(y, x);
            // The second condition matters for a flat image: maxVal is then 0, the relative
            // threshold is 0 too, and pixels with no response would otherwise pass.
            if (v < 0.01 * maxVal || v <= 0) continue;
            bool peak = true;
            // Only a strictly larger neighbour rejects a pixel, so equal values on a plateau all
            // survive here and are thinned by the distance test below.
            for (int dy = -1; dy <= 1 && peak; dy++)
                for (int dx = -1; dx <= 1 && peak; dx++)
                    if ((dx || dy) && eig.at<float>(y + dy, x + dx) > v) peak = false;
            if (peak) cand.push_back({v, x, y});
        }
    // The strongest come first, so a weak corner cannot displace a stronger neighbour; the stable
    // sort keeps ties in scan order and the selection repeatable.
    std::stable_sort(cand.begin(), cand.end(),
                     [](const Candidate& p, const Candidate& q) { return p.v > q.v; });
    std::vector<gx::Point2f> out;
    for (const Candidate& c : cand) {
        bool far = true;
        for (const gx::Point2f& p : out)
            if (std::hypot(p.x - c.x, p.y - c.y) < minDistance) {
                far = false;
                break;
            }
        if (far) out.push_back(gx::Point2f((float)c.x, (float)c.y));
        if ((int)out.size() >= maxCorners) break;
    }
    return out;
}

// Corresponding points of two images: corners of a tracked by pyramidal optical flow into b.
void imageCorrespondences(const GxMat* A, const GxMat* B, std::vector<double>* a,
                          std::vector<double>* b, gx::Mat& ga, gx::Mat& gb) {
    gx::Mat ma(A), mb(B);
    // Both images need the same size, depth and channel count, because the tracker and the later
    // intensity refinement compare them pixel against pixel.
    GX_Assert(ma.depth() == GX_8U && mb.depth() == GX_8U && ma.size() == mb.size());
    GX_Assert(ma.channels() == mb.channels() && (ma.channels() == 1 || ma.channels() == 3));
    if (ma.channels() == 3) {
        gx::cvtColor(ma, ga, GX_BGR2GRAY);
        gx::cvtColor(mb, gb, GX_BGR2GRAY);
    } else {
        ga = ma, gb = mb;
    }
    std::vector<gx::Point2f> pa = strongCorners(ga, 1000, 3), pb;
    std::vector<uchar> status;
    std::vector<float> err;
    // An image without corners leaves a and b empty; the caller then counts zero points and
    // reports failure.
    if (pa.empty()) return;
    gx::calcOpticalFlowPyrLK(
        ga, gb, pa, pb, status, err, gx::Size(21, 21), 3,
        gx::TermCriteria(gx::TermCriteria::COUNT + gx::TermCriteria::EPS, 50, 1e-4));
    // A lost track is dropped from both lists at once, so entry i of a still belongs to entry i of
    // b. Coordinates are stored interleaved as x, y.
    for (size_t i = 0; i < pa.size(); i++)
        if (status[i]) {
            a->insert(a->end(), {pa[i].x, pa[i].y});
            b->insert(b->end(), {pb[i].x, pb[i].y});
        }
}

// Bilinear value and gradient of a float image at (x, y), inside by at least one pixel.
bool sampleWithGradient(const gx::Mat& img, double x, double y, double* v, double* gx_,
                        double* gy) {
    // The gradient samples half a pixel either side and bilinear reading needs the next column,
    // hence the wider margin on the right and below: with 10 columns x stays under 8, x + 0.5
    // truncates to at most 8, and column 9 is the last one read. The negated form also rejects
    // NaN.
    if (!(x >= 1 && y >= 1 && x < img.cols - 2 && y < img.rows - 2)) return false;
    const int ix = (int)x, iy = (int)y;
    const double fx = x - ix, fy = y - iy;
    auto at = [&](int r, int c) { return (double)img.at<float>(r, c); };
    // Bilinear value at an offset from (x, y). The two samples used for each derivative lie
    // exactly one pixel apart, so their difference needs no divisor: on a ramp of value 3x it
    // gives (3x + 1.5) - (3x - 1.5) = 3.
    auto bil = [&](double ox, double oy) {
        const double X = x + ox, Y = y + oy;
        const int jx = (int)X, jy = (int)Y;
        const double ax = X - jx, ay = Y - jy;
        return (1 - ay) * ((1 - ax) * at(jy, jx) + ax * at(jy, jx + 1)) +
               ay * ((1 - ax) * at(jy + 1, jx) + ax * at(jy + 1, jx + 1));
    };
    *v = (1 - fy) * ((1 - fx) * at(iy, ix) + fx * at(iy, ix + 1)) +
         fy * ((1 - fx) * at(iy + 1, ix) + fx * at(iy + 1, ix + 1));
    *gx_ = (bil(0.5, 0) - bil(-0.5, 0));
    *gy = (bil(0, 0.5) - bil(0, -0.5));
    return true;
}

// Gauss-Newton refinement of the affine map T (2 x 3) minimising the intensity differences
// b(T x) - a(x) over the pixels of a that T keeps inside b.
void refineAffineDirect(const gx::Mat& ga, const gx::Mat& gb, RowMatrix* T) {
    gx::Mat a, b;
    ga.convertTo(a, GX_32F);
    gb.convertTo(b, GX_32F);
    // The iteration works on a copy, so the early returns below leave the caller's map as it came
    // in. All six entries move independently, which would not preserve the form of a similarity.
    RowMatrix M = *T;
    for (int it = 0; it < 15; it++) {
        Eigen::Matrix<double, 6, 6> H = Eigen::Matrix<double, 6, 6>::Zero();
        Eigen::Matrix<double, 6, 1> g = Eigen::Matrix<double, 6, 1>::Zero();
        int used = 0;
        for (int y = 1; y < a.rows - 1; y++)
            for (int x = 1; x < a.cols - 1; x++) {
                const double u = M(0, 0) * x + M(0, 1) * y + M(0, 2),
                             w = M(1, 0) * x + M(1, 1) * y + M(1, 2);
                double v, dx, dy;
                // Pixels mapped outside b are left out of this iteration; as M changes, the set of
                // contributing pixels can change too.
                if (!sampleWithGradient(b, u, w, &v, &dx, &dy)) continue;
                const double r = v - a.at<float>(y, x);
                // Derivatives of b(M x) by the six entries of M in row-major order, from the chain
                // rule. At pixel (10, 20) with dx = 2 and dy = 0 this is {20, 40, 2, 0, 0, 0}.
                const double j[6] = {dx * x, dx * y, dx, dy * x, dy * y, dy};
                for (int p = 0; p < 6; p++) {
                    g(p) += j[p] * r;
                    for (int q = 0; q < 6; q++) H(p, q) += j[p] * j[q];
                }
                used++;
            }
        // Fewer pixels than unknowns cannot determine a step.
        if (used < 6) return;
        // Solves the normal equations H step = -g, where H approximates the second derivatives by
        // products of first ones.
        const Eigen::Matrix<double, 6, 1> step = H.ldlt().solve(-g);
        if (!step.allFinite()) return;
        // Index p runs through M row by row, matching the order of j: p = 5 is M(1, 2), the
        // vertical shift.
        for (int p = 0; p < 6; p++) M(p / 3, p % 3) += step(p);
        if (step.cwiseAbs().maxCoeff() < 1e-7) break;
    }
    if (M.allFinite()) *T = M;
}

} // namespace

// Returns 1 with M written, or 0 with M left as it was. The lines after the checks dereference
// what the checks reject, so they count on gxError not returning.
int gxEstimateRigidTransform(const GxArr* A, const GxArr* B, GxMat* M, int full_affine) {
    const char* func = "gxEstimateRigidTransform";
    if (!A || !B || !M) gxError(GX_ERR_NULL_POINTER, func, "NULL argument", __FILE__, __LINE__);
    if (!GX_IS_MAT(A) || !GX_IS_MAT(B))
        gxError(GX_ERR_BAD_ARG, func, "The inputs must be matrices", __FILE__, __LINE__);
    if (!isFloatMatOf(M, 2, 3))
        gxError(GX_ERR_BAD_SIZE, func, "The result must be 2x3 float", __FILE__, __LINE__);
    const GxMat *ma = (const GxMat*)A, *mb = (const GxMat*)B;
    std::vector<double> a, b;
    gx::Mat ga, gb;
    // The depth of A alone decides how both inputs are read: 8-bit means images, anything else
    // means point sets.
    const bool images = GX_MAT_DEPTH(ma->type) == GX_8U;
    if (images) {
        imageCorrespondences(ma, mb, &a, &b, ga, gb);
    } else {
        int na = 0, nb = 0;
        a = readPoints(ma, 2, &na), b = readPoints(mb, 2, &nb);
        if (na != nb)
            gxError(GX_ERR_UNMATCHED_SIZES, func, "Point counts differ", __FILE__, __LINE__);
    }
    const int n = (int)a.size() / 2;
    std::vector<int> all(n);
    for (int i = 0; i < n; i++) all[i] = i;
    RowMatrix T;
    // Minimal counts for the two models; fewer points could not pass the rank test of the fit
    // anyway.
    bool ok = n >= (full_affine ? 3 : 2);
    // Only tracked correspondences go through outlier rejection. Points passed in directly all
    // enter a single least-squares fit, so one wrong pair shifts the result.
    if (ok && images) {
        // Tracked corners may fail: a robust search, then least squares on the inliers.
        FitModels fit = [&](const std::vector<int>& s, std::vector<Model>* ms) {
            RowMatrix m;
            if (fitAffine2D(a, b, s, full_affine != 0, &m)) ms->push_back(m);
        };
        // Errors are squared distances in pixels of the second image, one per correspondence,
        // including those outside the sample.
        ModelErrors errs = [&](const Model& m, std::vector<double>* e) {
            e->resize(n);
            for (int i = 0; i < n; i++) {
                const double x = a[2 * i], y = a[2 * i + 1];
                (*e)[i] = std::pow(m(0, 0) * x + m(0, 1) * y + m(0, 2) - b[2 * i], 2) +
                          std::pow(m(1, 0) * x + m(1, 1) * y + m(1, 2) - b[2 * i + 1], 2);
            }
        };
        std::vector<uchar> mask;
        ok = ransacSearch(n, full_affine ? 3 : 2, 0.5, 0.995, 1000, fit, errs, &T, &mask);
        std::vector<int> in;
        // The mask is read only after a successful search.
        for (int i = 0; ok && i < n; i++)
            if (mask[i]) in.push_back(i);
        // A separate matrix keeps the model found by the search in T when the refit on the inliers
        // is degenerate.
        RowMatrix refined;
        if (ok && fitAffine2D(a, b, in, full_affine != 0, &refined)) T = refined;
        // The tracked corners leave a small bias; the intensities settle the full map.
        if (ok && full_affine) refineAffineDirect(ga, gb, &T);
    } else if (ok) {
        ok = fitAffine2D(a, b, all, full_affine != 0, &T);
    }
    if (!ok) return 0;
    writeMatrix(M, T);
    return 1;
}

namespace {

// All three output coordinates share the same design matrix of rows (x, y, z, 1), so one
// factorisation solves them together. The solution is 4 x 3, one column per output coordinate, and
// is transposed into the 3 x 4 map. Coplanar points give rank below 4 and are refused.
bool fitAffine3D(const std::vector<double>& a, const std::vector<double>& b,
                 const std::vector<int>& idx, RowMatrix* M) {
    const int n = (int)idx.size();
    Eigen::MatrixXd X(n, 4), Y(n, 3);
    for (int r = 0; r < n; r++) {
        const int i = idx[r];
        X.row(r) << a[3 * i], a[3 * i + 1], a[3 * i + 2], 1;
        Y.row(r) << b[3 * i], b[3 * i + 1], b[3 * i + 2];
    }
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(X);
    if (qr.rank() < 4) return false;
    *M = RowMatrix(qr.solve(Y).transpose());
    return M->allFinite();
}

} // namespace

// Returns 1 with out written, or 0 with out untouched; the optional inlier mask is written in both
// cases.
int gxEstimateAffine3D(const GxMat* from, const GxMat* to, GxMat* out, GxMat* inliers,
                       double ransac_threshold, double confidence) {
    const char* func = "gxEstimateAffine3D";
    if (!from || !to || !out)
        gxError(GX_ERR_NULL_POINTER, func, "NULL argument", __FILE__, __LINE__);
    int na = 0, nb = 0;
    std::vector<double> a = readPoints(from, 3, &na), b = readPoints(to, 3, &nb);
    if (na != nb || na < 4)
        gxError(GX_ERR_BAD_ARG, func, "At least 4 corresponding points are needed", __FILE__,
                __LINE__);
    if (!isFloatMatOf(out, 3, 4))
        gxError(GX_ERR_BAD_SIZE, func, "The result must be 3x4 float", __FILE__, __LINE__);
    if (inliers && (!GX_IS_MAT(inliers) || inliers->rows * inliers->cols != na))
        gxError(GX_ERR_BAD_SIZE, func, "The inlier mask must hold one value per point", __FILE__,
                __LINE__);
    const int n = na;
    FitModels fit = [&](const std::vector<int>& s, std::vector<Model>* ms) {
        RowMatrix m;
        if (fitAffine3D(a, b, s, &m)) ms->push_back(m);
    };
    // Squared 3-D distance between each mapped source point and its target, in the units of the
    // target points.
    ModelErrors errs = [&](const Model& m, std::vector<double>* e) {
        e->resize(n);
        for (int i = 0; i < n; i++) {
            double s = 0;
            for (int r = 0; r < 3; r++) {
                const double v = m(r, 0) * a[3 * i] + m(r, 1) * a[3 * i + 1] +
                                 m(r, 2) * a[3 * i + 2] + m(r, 3) - b[3 * i + r];
                s += v * v;
            }
            (*e)[i] = s;
        }
    };
    RowMatrix M;
    std::vector<uchar> mask;
    // A threshold that is not positive becomes 3, and a confidence outside the open interval from
    // 0 to 1 becomes 0.99, so callers may pass 0 for either default.
    bool ok = ransacSearch(n, 4, ransac_threshold > 0 ? ransac_threshold : 3,
                           confidence > 0 && confidence < 1 ? confidence : 0.99, 2000, fit, errs,
                           &M, &mask);
    if (ok) {
        // The final matrix is refitted on the whole consensus set. The mask is not recomputed, so
        // it describes the model from the search, not the refined one.
        std::vector<int> in;
        for (int i = 0; i < n; i++)
            if (mask[i]) in.push_back(i);
        RowMatrix refined;
        if (fitAffine3D(a, b, in, &refined)) M = refined;
        writeMatrix(out, M);
    } else {
        // The mask gets exactly n zeros, because writeElems below takes a bare pointer and needs a
        // value for every element.
        mask.assign(n, 0);
    }
    if (inliers) {
        std::vector<double> v(mask.begin(), mask.end());
        writeElems(inliers, v.data());
    }
    return ok ? 1 : 0;
}

namespace gx {

// The result is read back through M, so its header m has to refer to the same data. A failed
// estimate is reported as an empty matrix.
Mat estimateRigidTransform(const Mat& src, const Mat& dst, bool fullAffine) {
    Mat M(2, 3, GX_64FC1);
    GxMat a = toGxMat(src), b = toGxMat(dst), m = toGxMat(M);
    if (!gxEstimateRigidTransform(&a, &b, &m, fullAffine)) return Mat();
    return M;
}

int estimateAffine3D(const Mat& from, const Mat& to, Mat& out, std::vector<uchar>& inliers,
                     double ransacThreshold, double confidence) {
    out.create(3, 4, GX_64FC1);
    GxMat a = toGxMat(from), b = toGxMat(to), o = toGxMat(out);
    // Counts points for either layout: a 5 x 3 single-channel matrix gives 15 * 1 / 3 = 5, and 1 x
    // 5 with three channels gives 5 * 3 / 3 = 5.
    const int n = (int)from.total() * from.channels() / 3;
    // The resize must come before the header below takes the data pointer, since resizing may move
    // the storage.
    inliers.resize(n);
    GxMat in = gxMat(1, std::max(n, 1), GX_8UC1, inliers.data());
    return gxEstimateAffine3D(&a, &b, &o, n ? &in : nullptr, ransacThreshold, confidence);
}

} // namespace gx
