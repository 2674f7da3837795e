// gx, class interface: camera geometry (see gx/calib.h for the camera model, the point-set
// layouts and the flags). Every function calls its plain form over headers of the matrices.
#pragma once

#include <vector>

#include "gx/calib.h"
#include "gycore/mat.hpp"

namespace gx {

enum {
    CALIB_USE_INTRINSIC_GUESS = GX_CALIB_USE_INTRINSIC_GUESS,
    CALIB_FIX_ASPECT_RATIO = GX_CALIB_FIX_ASPECT_RATIO,
    CALIB_FIX_PRINCIPAL_POINT = GX_CALIB_FIX_PRINCIPAL_POINT,
    CALIB_ZERO_TANGENT_DIST = GX_CALIB_ZERO_TANGENT_DIST,
    CALIB_FIX_FOCAL_LENGTH = GX_CALIB_FIX_FOCAL_LENGTH,
    CALIB_FIX_K1 = GX_CALIB_FIX_K1,
    CALIB_FIX_K2 = GX_CALIB_FIX_K2,
    CALIB_FIX_K3 = GX_CALIB_FIX_K3,
    CALIB_FIX_INTRINSIC = GX_CALIB_FIX_INTRINSIC,
    CALIB_SAME_FOCAL_LENGTH = GX_CALIB_SAME_FOCAL_LENGTH,
    CALIB_ZERO_DISPARITY = GX_CALIB_ZERO_DISPARITY
};
enum {
    FM_7POINT = GX_FM_7POINT,
    FM_8POINT = GX_FM_8POINT,
    FM_LMEDS = GX_FM_LMEDS,
    FM_RANSAC = GX_FM_RANSAC
};
enum { LMEDS = GX_HOMOGRAPHY_LMEDS, RANSAC = GX_HOMOGRAPHY_RANSAC };

// Projects objectPoints (N x 3, or N 3-channel elements; 32F or 64F) into imagePoints. The
// Jacobians are created 2N x 3, 2N x 3, 2N x 2, 2N x 2 and 2N x (coefficient count), 64F.
void projectPoints(const Mat& objectPoints, const Mat& rvec, const Mat& tvec,
                   const Mat& cameraMatrix, const Mat& distCoeffs,
                   std::vector<Point2f>& imagePoints);
void projectPoints(const Mat& objectPoints, const Mat& rvec, const Mat& tvec,
                   const Mat& cameraMatrix, const Mat& distCoeffs,
                   std::vector<Point2f>& imagePoints, Mat& dpdrot, Mat& dpdt, Mat& dpdf, Mat& dpdc,
                   Mat& dpddist, double aspectRatio = 0);

// Outputs are created 3 x 1 (and 3 x 3 derivatives), in the depth of rvec1.
void composeRT(const Mat& rvec1, const Mat& tvec1, const Mat& rvec2, const Mat& tvec2, Mat& rvec3,
               Mat& tvec3);
void composeRT(const Mat& rvec1, const Mat& tvec1, const Mat& rvec2, const Mat& tvec2, Mat& rvec3,
               Mat& tvec3, Mat& dr3dr1, Mat& dr3dt1, Mat& dr3dr2, Mat& dr3dt2, Mat& dt3dr1,
               Mat& dt3dt1, Mat& dt3dr2, Mat& dt3dt2);

void calibrationMatrixValues(const Mat& cameraMatrix, Size imageSize, double apertureWidth,
                             double apertureHeight, double& fovx, double& fovy, double& focalLength,
                             Point2d& principalPoint, double& aspectRatio);

// cameraMatrix is created 3 x 3 64F (an input only with CALIB_USE_INTRINSIC_GUESS or
// CALIB_FIX_ASPECT_RATIO); distCoeffs keeps 4 or 5 coefficients when it has them, else it is
// created 5 x 1 64F; rvecs and tvecs get one 3 x 1 64F vector per view. Returns the sum of
// the squared reprojection errors.
double calibrateCamera(const std::vector<std::vector<Point3f>>& objectPoints,
                       const std::vector<std::vector<Point2f>>& imagePoints, Size imageSize,
                       Mat& cameraMatrix, Mat& distCoeffs, std::vector<Mat>& rvecs,
                       std::vector<Mat>& tvecs, int flags = 0);

// rvec and tvec are created 3 x 1 64F (inputs too with useExtrinsicGuess).
void solvePnP(const Mat& objectPoints, const Mat& imagePoints, const Mat& cameraMatrix,
              const Mat& distCoeffs, Mat& rvec, Mat& tvec, bool useExtrinsicGuess = false);

// Ideal coordinates of the distorted positions src (1 x N or N x 1, 32FC2, continuous): normalised,
// or rotated by R and projected by P when these are not empty. dst is created like src in 32FC2 (it
// may be src).
void undistortPoints(const Mat& src, Mat& dst, const Mat& cameraMatrix, const Mat& distCoeffs,
                     const Mat& R = Mat(), const Mat& P = Mat());
void undistortPoints(const Mat& src, std::vector<Point2f>& dst, const Mat& cameraMatrix,
                     const Mat& distCoeffs, const Mat& R = Mat(), const Mat& P = Mat());

// The camera matrix of undistorted images: a copy of cameraMatrix, with the principal point
// moved to the image centre ((width - 1) / 2, (height - 1) / 2) when centerPrincipalPoint.
Mat getDefaultNewCameraMatrix(const Mat& cameraMatrix, Size imgsize = Size(),
                              bool centerPrincipalPoint = false);

// Maps of size: m1type GX_32FC1 (or -1): two 32FC1 maps; GX_32FC2: one map, map2 released;
// GX_16SC2: integer positions and a 16UC1 map of interpolation-table indices. An empty
// newCameraMatrix means cameraMatrix, an empty R the identity.
void initUndistortRectifyMap(const Mat& cameraMatrix, const Mat& distCoeffs, const Mat& R,
                             const Mat& newCameraMatrix, Size size, int m1type, Mat& map1,
                             Mat& map2);
// Converts a map pair to the form of dstmap1type (GX_32FC1, GX_32FC2 or GX_16SC2;
// nninterpolation drops the fractional map of the fixed-point form).
void convertMaps(const Mat& map1, const Mat& map2, Mat& dstmap1, Mat& dstmap2, int dstmap1type,
                 bool nninterpolation = false);

} // namespace gx
