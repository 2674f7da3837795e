// gx, class interface: sparse bundle adjustment of calibrated cameras and 3-D points.
#pragma once

#include <vector>

#include "gycore/mat.hpp"

namespace gx {

class LevMarqSparse {
  public:
    // Refines in place the points and, per camera, the rotation R (3 x 3 matrix, world to
    // camera), the translation T (3 x 1) and the distortion (k1, k2, p1, p2 and optionally k3;
    // 4 or 5 values) so that the projections of the points fit the image points in the least-
    // squares sense; the camera matrices (3 x 3) are kept. imagePoints[c][j] and
    // visibility[c][j] (non-zero: seen) belong to camera c and point j; points that no camera
    // sees keep their places. The matrices may be 32F or 64F and keep their types. A
    // Levenberg-Marquardt iteration solves the normal equations through the camera block that
    // remains after eliminating the points (the Schur complement). It stops after
    // criteria.maxCount iterations (COUNT) or when the error falls by less than the relative
    // amount criteria.epsilon (EPS). Returns the final mean squared reprojection error.
    static double bundleAdjust(
        std::vector<Point3d>& points, const std::vector<std::vector<Point2d>>& imagePoints,
        const std::vector<std::vector<int>>& visibility, std::vector<Mat>& cameraMatrix,
        std::vector<Mat>& R, std::vector<Mat>& T, std::vector<Mat>& distortion,
        const TermCriteria& criteria = TermCriteria(TermCriteria::COUNT + TermCriteria::EPS, 30,
                                                    2.220446049250313e-16));
};

} // namespace gx
