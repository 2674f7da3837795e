// POSIT: the pose of a rigid object from the scaled orthographic projection of its points,
// corrected round by round by their depths along the estimated optical axis.
#include "gx/posit.h"

#include <cmath>
#include <vector>

#include "gycore/error.h"

// Recovers a rotation and translation from one view of known 3D points. gxCreatePOSITObject does
// the work that depends on the model alone, and gxPOSIT only reads the result, so one object
// serves many views until gxReleasePOSITObject frees it. Point 0 is the reference throughout, and
// image points must come in the order and number of the model points.
struct GxPOSITObject {
    int n = 0;
    std::vector<double> offsets; // (n - 1) x 3: points minus the reference point
    std::vector<double> inverse; // 3 x (n - 1): the pseudo-inverse of offsets
};

GxPOSITObject* gxCreatePOSITObject(const GxPoint3D32f* points, int point_count) {
    const char* func = "gxCreatePOSITObject";
    if (!points) gxError(GX_ERR_NULL_POINTER, func, "null points", __FILE__, __LINE__);
    // Three offsets from the reference are the fewest that can span space.
    if (point_count < 4) gxError(GX_ERR_BAD_SIZE, func, "at least 4 points", __FILE__, __LINE__);
    int m = point_count - 1;
    std::vector<double> a((size_t)m * 3);
    for (int i = 0; i < m; i++) {
        a[i * 3] = (double)points[i + 1].x - points[0].x;
        a[i * 3 + 1] = (double)points[i + 1].y - points[0].y;
        a[i * 3 + 2] = (double)points[i + 1].z - points[0].z;
    }
    // (A^T A)^-1 A^T through the cofactors of the 3 x 3 normal matrix.
    double n[9] = {0};
    for (int i = 0; i < m; i++)
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) n[r * 3 + c] += a[i * 3 + r] * a[i * 3 + c];
    // This is the adjugate, still to be divided by det, which the loop filling inverse does.
    double inv[9] = {
        n[4] * n[8] - n[5] * n[7], n[2] * n[7] - n[1] * n[8], n[1] * n[5] - n[2] * n[4],
        n[5] * n[6] - n[3] * n[8], n[0] * n[8] - n[2] * n[6], n[2] * n[3] - n[0] * n[5],
        n[3] * n[7] - n[4] * n[6], n[1] * n[6] - n[0] * n[7], n[0] * n[4] - n[1] * n[3]};
    double det = n[0] * inv[0] + n[1] * inv[3] + n[2] * inv[6];
    // The trace cubed grows with model size just as det does, so the flatness test does not depend
    // on units. Three unit offsets along the axes give det 1 against 1e-10 * 27. The negated
    // comparison also rejects NaN.
    double scale = n[0] + n[4] + n[8];
    if (!(std::fabs(det) > 1e-10 * scale * scale * scale))
        gxError(GX_ERR_BAD_ARG, func, "the points lie in one plane", __FILE__, __LINE__);
    GxPOSITObject* obj = new GxPOSITObject;
    obj->n = point_count;
    obj->offsets = a;
    obj->inverse.assign((size_t)3 * m, 0);
    for (int r = 0; r < 3; r++)
        for (int i = 0; i < m; i++)
            for (int c = 0; c < 3; c++)
                obj->inverse[r * m + i] += inv[r * 3 + c] / det * a[i * 3 + c];
    return obj;
}

void gxPOSIT(GxPOSITObject* object, const GxPoint2D32f* image_points, double focal_length,
             GxTermCriteria criteria, float* rotation, float* translation) {
    const char* func = "gxPOSIT";
    if (!object || !image_points || !rotation || !translation)
        gxError(GX_ERR_NULL_POINTER, func, "null argument", __FILE__, __LINE__);
    if (!(focal_length > 0))
        gxError(GX_ERR_OUT_OF_RANGE, func, "the focal length must be positive", __FILE__, __LINE__);
    if (!(criteria.type & (GX_TERMCRIT_ITER | GX_TERMCRIT_EPS)))
        gxError(GX_ERR_BAD_ARG, func, "no termination criteria", __FILE__, __LINE__);
    int m = object->n - 1;
    // Without an iteration limit 1000 rounds is the cap; without an epsilon only a round that
    // changes nothing stops the loop early.
    int rounds = (criteria.type & GX_TERMCRIT_ITER) ? criteria.max_iter : 1000;
    double eps = (criteria.type & GX_TERMCRIT_EPS) ? criteria.epsilon : 0;
    const double* a = object->offsets.data();
    const double* b = object->inverse.data();
    double x0 = image_points[0].x, y0 = image_points[0].y;
    std::vector<double> depth(m, 0.0); // epsilon_i: depth offsets over the reference depth
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, z0 = focal_length;
    // At least one round runs, even for max_iter 0, so that the pose comes from the image points.
    for (int round = 0; round < std::max(rounds, 1); round++) {
        double I[3] = {0, 0, 0}, J[3] = {0, 0, 0};
        for (int i = 0; i < m; i++) {
            // With depth 0 in the first round this is the plain offset from the reference image
            // point; later rounds stretch each point by its estimated relative depth.
            double xi = image_points[i + 1].x * (1 + depth[i]) - x0;
            double yi = image_points[i + 1].y * (1 + depth[i]) - y0;
            for (int r = 0; r < 3; r++) I[r] += b[r * m + i] * xi, J[r] += b[r * m + i] * yi;
        }
        double ni = std::sqrt(I[0] * I[0] + I[1] * I[1] + I[2] * I[2]);
        double nj = std::sqrt(J[0] * J[0] + J[1] * J[1] + J[2] * J[2]);
        if (!(ni > 0 && nj > 0))
            gxError(GX_ERR_BAD_ARG, func, "degenerate image points", __FILE__, __LINE__);
        double s = (ni + nj) / 2;
        // These point at the rows of R, so writing the axes updates the matrix copied out at the
        // end.
        double* i_ = R;
        double* j_ = R + 3;
        double* k_ = R + 6;
        for (int r = 0; r < 3; r++) i_[r] = I[r] / ni, j_[r] = J[r] / nj;
        k_[0] = i_[1] * j_[2] - i_[2] * j_[1];
        k_[1] = i_[2] * j_[0] - i_[0] * j_[2];
        k_[2] = i_[0] * j_[1] - i_[1] * j_[0];
        // Measured axes i and j are rarely exactly perpendicular, so their cross product must be
        // normalised. Recomputing j from k and i then gives a unit vector, and i keeps its
        // direction.
        double nk = std::sqrt(k_[0] * k_[0] + k_[1] * k_[1] + k_[2] * k_[2]);
        for (int r = 0; r < 3; r++) k_[r] /= nk;
        // j orthogonal to i and k.
        j_[0] = k_[1] * i_[2] - k_[2] * i_[1];
        j_[1] = k_[2] * i_[0] - k_[0] * i_[2];
        j_[2] = k_[0] * i_[1] - k_[1] * i_[0];
        z0 = focal_length / s;
        double moved = 0;
        for (int i = 0; i < m; i++) {
            // A point 25 units beyond the reference at z0 = 250 gets d = 0.1, so an image x of 100
            // counts as 110 in the next round.
            double d = (a[i * 3] * k_[0] + a[i * 3 + 1] * k_[1] + a[i * 3 + 2] * k_[2]) / z0;
            // The change is weighed in image units, the same as eps: a depth change of 0.01 at x =
            // 100 counts as 1.
            double shift = std::fabs(d - depth[i]) * std::max(std::fabs(image_points[i + 1].x),
                                                              std::fabs(image_points[i + 1].y));
            moved = std::max(moved, shift);
            depth[i] = d;
        }
        if (moved <= eps) break;
    }
    for (int r = 0; r < 9; r++) rotation[r] = (float)R[r];
    // This is the camera position of model point 0, not of the model origin: x0 = 50, z0 = 250 and
    // focal length 500 give 25. Image coordinates are therefore measured from the optical axis.
    translation[0] = (float)(x0 * z0 / focal_length);
    translation[1] = (float)(y0 * z0 / focal_length);
    translation[2] = (float)z0;
}

// Clearing the caller's pointer makes a second call delete null, which does nothing.
void gxReleasePOSITObject(GxPOSITObject** object) {
    if (!object) return;
    delete *object;
    *object = nullptr;
}
