// Model fitting to point sets: the least-squares ellipse and the robust line.
#include <algorithm>
#include <cmath>

#include "gx/shape.hpp"
#include "points.hpp"

using gx::shape::PointSet;

namespace {

// Solves the n x n system a x = b in place by elimination with partial pivoting; false when
// it is singular.
bool solveLinear(std::vector<double>& a, std::vector<double>& b, int n) {
    // Elimination leaves a upper triangular. On success b holds the solution; a is destroyed
    // either way.
    for (int c = 0; c < n; c++) {
        int pivot = c;
        // Taking the largest entry as pivot keeps every factor f at magnitude 1 or less, which
        // limits the growth of rounding errors.
        for (int r = c + 1; r < n; r++)
            if (std::fabs(a[(size_t)r * n + c]) > std::fabs(a[(size_t)pivot * n + c])) pivot = r;
        // No usable divisor is left in this column. Both arrays are then half reduced, so the
        // caller must discard them.
        if (std::fabs(a[(size_t)pivot * n + c]) < 1e-300) return false;
        for (int k = 0; k < n; k++) std::swap(a[(size_t)c * n + k], a[(size_t)pivot * n + k]);
        std::swap(b[(size_t)c], b[(size_t)pivot]);
        for (int r = c + 1; r < n; r++) {
            double f = a[(size_t)r * n + c] / a[(size_t)c * n + c];
            for (int k = c; k < n; k++) a[(size_t)r * n + k] -= f * a[(size_t)c * n + k];
            b[(size_t)r] -= f * b[(size_t)c];
        }
    }
    // Back substitution from the last row: the entries of b beyond r already hold solved unknowns.
    // Rows (4, 2 | 10) and (0, 2 | 6) give 3, then (10 - 2 * 3) / 4 = 1.
    for (int r = n - 1; r >= 0; r--) {
        double s = b[(size_t)r];
        for (int k = r + 1; k < n; k++) s -= a[(size_t)r * n + k] * b[(size_t)k];
        b[(size_t)r] = s / a[(size_t)r * n + r];
    }
    return true;
}

// Eigenvalues (descending) and unit eigenvectors (rows of vec) of a symmetric matrix by
// Jacobi rotations.
void symmetricEigen(int n, std::vector<double> a, std::vector<double>& val,
                    std::vector<double>& vec) {
    // The eigenvectors start as the identity and receive every rotation applied to a, which is a
    // private copy.
    vec.assign((size_t)n * n, 0.0);
    for (int i = 0; i < n; i++) vec[(size_t)i * n + i] = 1;
    for (int sweep = 0; sweep < 60; sweep++) {
        double off = 0;
        for (int p = 0; p < n; p++)
            for (int q = p + 1; q < n; q++) off += a[(size_t)p * n + q] * a[(size_t)p * n + q];
        // The matrix stays symmetric, so the upper triangle alone tells whether it is diagonal by
        // now.
        if (off < 1e-30) break;
        for (int p = 0; p < n; p++)
            for (int q = p + 1; q < n; q++) {
                double apq = a[(size_t)p * n + q];
                if (std::fabs(apq) < 1e-300) continue;
                // Picks the rotation of at most 45 degrees that zeroes a[p][q]. For (2, 1; 1, 2)
                // theta is 0, t is 1 and c = s = 0.707, which turns the diagonal into 1 and 3.
                double theta = (a[(size_t)q * n + q] - a[(size_t)p * n + p]) / (2 * apq);
                double t =
                    (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < n; k++) { // columns p and q
                    double akp = a[(size_t)k * n + p], akq = a[(size_t)k * n + q];
                    a[(size_t)k * n + p] = c * akp - s * akq;
                    a[(size_t)k * n + q] = s * akp + c * akq;
                }
                // The row pass must work on the result of the column pass; only both together keep
                // the matrix symmetric and its eigenvalues unchanged.
                for (int k = 0; k < n; k++) { // rows p and q
                    double apk = a[(size_t)p * n + k], aqk = a[(size_t)q * n + k];
                    a[(size_t)p * n + k] = c * apk - s * aqk;
                    a[(size_t)q * n + k] = s * apk + c * aqk;
                }
                for (int k = 0; k < n; k++) { // eigenvectors as rows
                    double vpk = vec[(size_t)p * n + k], vqk = vec[(size_t)q * n + k];
                    vec[(size_t)p * n + k] = c * vpk - s * vqk;
                    vec[(size_t)q * n + k] = s * vpk + c * vqk;
                }
            }
    }
    // Sorting indices instead of values lets each eigenvector row move along with its eigenvalue.
    std::vector<int> order((size_t)n);
    for (int i = 0; i < n; i++) order[(size_t)i] = i;
    std::sort(order.begin(), order.end(),
              [&](int x, int y) { return a[(size_t)x * n + x] > a[(size_t)y * n + y]; });
    std::vector<double> sortedVec((size_t)n * n);
    val.resize((size_t)n);
    for (int i = 0; i < n; i++) {
        val[(size_t)i] = a[(size_t)order[(size_t)i] * n + order[(size_t)i]];
        std::copy(vec.begin() + (long)order[(size_t)i] * n,
                  vec.begin() + (long)(order[(size_t)i] + 1) * n, sortedVec.begin() + (long)i * n);
    }
    vec = sortedVec;
}

// An axis has no sign, so opposite directions fold to one angle in [0, 180): (0, -1) gives -90,
// then 90. The second test also catches a tiny negative angle that rounds to exactly 180 after the
// addition.
double normalisedAngle(double vx, double vy) {
    double a = std::atan2(vy, vx) * 180 / M_PI;
    if (a < 0) a += 180;
    if (a >= 180) a -= 180;
    return a;
}

// The ellipse of the points' second moments, for sets that no conic fits as an ellipse.
GxBox2D momentEllipse(const PointSet& ps, double mx, double my) {
    double sxx = 0, sxy = 0, syy = 0;
    for (int i = 0; i < ps.size(); i++) {
        double dx = ps.x(i) - mx, dy = ps.y(i) - my;
        sxx += dx * dx, sxy += dx * dy, syy += dy * dy;
    }
    int n = ps.size();
    std::vector<double> val, vec;
    // Eigenvalues come in descending order, so index 1 is the minor axis: it gives the width and
    // the angle, index 0 the height. Points spread evenly on a circle of radius 3 have variance
    // 4.5 and yield 2 * sqrt(2 * 4.5) = 6. Rounding can push a zero variance below 0, hence the
    // clamp.
    symmetricEigen(2, {sxx / n, sxy / n, sxy / n, syy / n}, val, vec);
    GxBox2D box;
    box.center = gxPoint2D32f(mx, my);
    // A uniform density on an ellipse's outline has variance a^2 / 2 along a semi-axis a.
    box.size = GxSize2D32f((float)(2 * std::sqrt(2 * std::max(val[1], 0.0))),
                           (float)(2 * std::sqrt(2 * std::max(val[0], 0.0))));
    box.angle = (float)normalisedAngle(vec[2], vec[3]);
    return box;
}

} // namespace

// Falls back to momentEllipse whenever the system is singular or the fitted conic is not a real
// ellipse. Five points are the minimum for the five unknowns.
GxBox2D gxFitEllipse2(const GxArr* points) {
    PointSet ps = gx::shape::readPoints(points);
    const int n = ps.size();
    if (n < 5) GX_Error(GX_ERR_BAD_SIZE, "Number of points should be >= 5");
    // Normalise to zero mean and unit spread for a well-conditioned system.
    double mx = 0, my = 0;
    for (int i = 0; i < n; i++) mx += ps.x(i), my += ps.y(i);
    mx /= n, my /= n;
    // Mean distance from the centroid. It is the divisor of the normalisation, and the centre and
    // the axes are multiplied by it again at the end.
    double spread = 0;
    for (int i = 0; i < n; i++) spread += std::hypot(ps.x(i) - mx, ps.y(i) - my);
    spread /= n;
    if (spread == 0) GX_Error(GX_ERR_BAD_ARG, "the points coincide");
    // Conic A u^2 + B uv + C v^2 + D u + E v + F = 0 with A + C = 1, by least squares in
    // (A, B, D, E, F): (u^2 - v^2) A + uv B + u D + v E + F = -v^2.
    std::vector<double> ata(25, 0.0), atb(5, 0.0);
    // Accumulates the normal equations, so the system stays 5 x 5 for any number of points.
    for (int i = 0; i < n; i++) {
        double u = (ps.x(i) - mx) / spread, v = (ps.y(i) - my) / spread;
        double row[5] = {u * u - v * v, u * v, u, v, 1}, rhs = -v * v;
        for (int r = 0; r < 5; r++) {
            for (int c = 0; c < 5; c++) ata[(size_t)r * 5 + c] += row[r] * row[c];
            atb[(size_t)r] += row[r] * rhs;
        }
    }
    if (!solveLinear(ata, atb, 5)) return momentEllipse(ps, mx, my);
    double A = atb[0], B = atb[1], C = 1 - A, D = atb[2], E = atb[3], F = atb[4];
    // Positive only for an ellipse; zero is a parabola and negative a hyperbola. With A + C = 1 it
    // also makes both eigenvalues below positive.
    double det = 4 * A * C - B * B;
    if (det <= 0) return momentEllipse(ps, mx, my);
    // The centre is where both partial derivatives of the conic vanish.
    double u0 = (B * E - 2 * C * D) / det, v0 = (B * D - 2 * A * E) / det;
    // Value of the conic at its centre. Seen from there the curve is val[0] p^2 + val[1] q^2 =
    // -f0, so it has real points only for a negative f0.
    double f0 = A * u0 * u0 + B * u0 * v0 + C * v0 * v0 + D * u0 + E * v0 + F;
    std::vector<double> val, vec;
    symmetricEigen(2, {A, B / 2, B / 2, C}, val, vec);
    // The larger eigenvalue belongs to the shorter semi-axis. With A = C = 0.5, B = 0 and f0 = -2
    // both squares are 4, a circle of radius 2 in normalised units.
    double minorSq = -f0 / val[0], majorSq = -f0 / val[1];
    // The negated form sends NaN to the fallback too.
    if (!(minorSq > 0) || !(majorSq > 0)) return momentEllipse(ps, mx, my);
    GxBox2D box;
    box.center = gxPoint2D32f(mx + u0 * spread, my + v0 * spread);
    box.size = GxSize2D32f((float)(2 * std::sqrt(minorSq) * spread),
                           (float)(2 * std::sqrt(majorSq) * spread));
    // Direction of the minor axis, matching the width as in momentEllipse; the uniform scaling by
    // spread leaves it unchanged.
    box.angle = (float)normalisedAngle(vec[0], vec[1]);
    return box;
}

namespace {

// Weight of a residual r under an M-estimator with constant c.
double weightOf(int distType, double r, double c) {
    switch (distType) {
    case GX_DIST_L1:
        // The floor caps the weight at 1e6 for points lying on the line, where r is 0.
        return 1 / std::max(r, 1e-6);
    case GX_DIST_L12:
        return 1 / std::sqrt(1 + r * r / 2);
    case GX_DIST_FAIR:
        return 1 / (1 + r / c);
    case GX_DIST_WELSCH:
        return std::exp(-(r / c) * (r / c));
    case GX_DIST_HUBER:
        // Full weight up to c, then falling with distance: c = 1.345 and r = 2.69 give 0.5.
        return r < c ? 1 : c / r;
    default:
        return 1;
    }
}

double defaultConstant(int distType) {
    switch (distType) {
    case GX_DIST_FAIR:
        return 1.3998;
    case GX_DIST_WELSCH:
        return 2.9846;
    case GX_DIST_HUBER:
        return 1.345;
    default:
        return 1;
    }
}

// Weighted least-squares line: the weighted mean and the principal direction.
void weightedLine(const PointSet& ps, const std::vector<double>& w, double* dir, double* pt) {
    const int d = ps.dims, n = ps.size();
    double total = 0;
    std::fill(pt, pt + d, 0.0);
    for (int i = 0; i < n; i++) {
        total += w[(size_t)i];
        for (int k = 0; k < d; k++) pt[k] += w[(size_t)i] * ps.v[(size_t)i * d + k];
    }
    // Keeps the division defined if every weight has vanished, as the Welsch exponential can
    // underflow to 0.
    if (total <= 0) total = 1;
    for (int k = 0; k < d; k++) pt[k] /= total;
    // Not divided by the total weight, since scaling the matrix does not change its eigenvectors.
    std::vector<double> cov((size_t)d * d, 0.0);
    for (int i = 0; i < n; i++)
        for (int r = 0; r < d; r++)
            for (int c = 0; c < d; c++)
                cov[(size_t)r * d + c] += w[(size_t)i] * (ps.v[(size_t)i * d + r] - pt[r]) *
                                          (ps.v[(size_t)i * d + c] - pt[c]);
    std::vector<double> val, vec;
    symmetricEigen(d, cov, val, vec);
    // The first row has the greatest eigenvalue and so the direction of widest scatter. Its sign
    // is arbitrary.
    for (int k = 0; k < d; k++) dir[k] = vec[(size_t)k];
}

// Subtracts the part along dir, which must have unit length. For pt (0, 0), dir (0.6, 0.8) and
// point (5, 0), along is 3, the rest is (3.2, -2.4) and the distance 4.
double distanceToLine(const PointSet& ps, int i, const double* dir, const double* pt) {
    const int d = ps.dims;
    double along = 0, sq = 0;
    for (int k = 0; k < d; k++) along += (ps.v[(size_t)i * d + k] - pt[k]) * dir[k];
    for (int k = 0; k < d; k++) {
        double e = ps.v[(size_t)i * d + k] - pt[k] - along * dir[k];
        sq += e * e;
    }
    return std::sqrt(sq);
}

} // namespace

// Iteratively reweighted least squares: each round weights the points by their distance to the
// last line and fits again. line must have room for 2 * d floats.
void gxFitLine(const GxArr* points, int dist_type, double param, double reps, double aeps,
               float* line) {
    if (!line) GX_Error(GX_ERR_NULL_POINTER, "null line");
    const int known[] = {GX_DIST_L1,   GX_DIST_L2,     GX_DIST_L12,
                         GX_DIST_FAIR, GX_DIST_WELSCH, GX_DIST_HUBER};
    if (std::find(std::begin(known), std::end(known), dist_type) == std::end(known))
        GX_Error(GX_ERR_BAD_ARG, "unsupported distance type");
    PointSet ps = gx::shape::readPoints(points, 2, 3);
    const int n = ps.size(), d = ps.dims;
    if (n < 2) GX_Error(GX_ERR_BAD_SIZE, "at least two points are needed");
    const double c = param > 0 ? param : defaultConstant(dist_type);
    if (reps <= 0) reps = 0.01;
    if (aeps <= 0) aeps = 0.01;
    // Equal weights make the first fit the plain least-squares line, which is already the answer
    // for GX_DIST_L2.
    std::vector<double> w((size_t)n, 1.0);
    double dir[3], pt[3];
    weightedLine(ps, w, dir, pt);
    for (int iter = 0; dist_type != GX_DIST_L2 && iter < 30; iter++) {
        for (int i = 0; i < n; i++)
            w[(size_t)i] = weightOf(dist_type, distanceToLine(ps, i, dir, pt), c);
        double newDir[3], newPt[3];
        weightedLine(ps, w, newDir, newPt);
        double dot = 0, move = 0;
        for (int k = 0; k < d; k++)
            dot += newDir[k] * dir[k], move += (newPt[k] - pt[k]) * (newPt[k] - pt[k]);
        std::copy(newDir, newDir + d, dir);
        std::copy(newPt, newPt + d, pt);
        // Stops when both the angle in radians and the shift of the point are small. fabs ignores
        // a flipped direction, and min keeps acos from returning NaN when rounding lifts the
        // product above 1.
        if (std::acos(std::min(1.0, std::fabs(dot))) < aeps && std::sqrt(move) < reps) break;
    }
    // Direction first, then the point: entries 0-1 and 2-3 in the plane, 0-2 and 3-5 in space.
    for (int k = 0; k < d; k++) {
        line[k] = (float)dir[k];
        line[d + k] = (float)pt[k];
    }
}

// ---- class interface ----------------------------------------------------------------------

namespace gx {

RotatedRect fitEllipse(const Mat& points) {
    GxMat header = points;
    return RotatedRect(gxFitEllipse2(&header));
}

void fitLine(const Mat& points, Vec4f& line, int distType, double param, double reps, double aeps) {
    GxMat header = points;
    // Three-dimensional points would make gxFitLine write six floats, more than a Vec4f holds.
    GX_Assert(GX_MAT_CN(header.type) == 2);
    gxFitLine(&header, distType, param, reps, aeps, &line[0]);
}

void fitLine(const Mat& points, Vec6f& line, int distType, double param, double reps, double aeps) {
    GxMat header = points;
    GX_Assert(GX_MAT_CN(header.type) == 3);
    gxFitLine(&header, distType, param, reps, aeps, &line[0]);
}

} // namespace gx
