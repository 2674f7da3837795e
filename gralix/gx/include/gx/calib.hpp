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

// The fundamental matrix (3 x 3 64F; empty when none was found); mask gets 1 for inliers.
Mat findFundamentalMat(const Mat& points1, const Mat& points2, int method = FM_RANSAC,
                       double param1 = 3, double param2 = 0.99);
Mat findFundamentalMat(const Mat& points1, const Mat& points2, std::vector<uchar>& mask,
                       int method = FM_RANSAC, double param1 = 3, double param2 = 0.99);
// The homography (3 x 3 64F; empty when none was found).
Mat findHomography(const Mat& srcPoints, const Mat& dstPoints, int method = 0,
                   double ransacReprojThreshold = 3);
Mat findHomography(const Mat& srcPoints, const Mat& dstPoints, std::vector<uchar>& mask,
                   int method = 0, double ransacReprojThreshold = 3);
// One line (a, b, c) per point, a^2 + b^2 = 1.
void computeCorrespondEpilines(const Mat& points, int whichImage, const Mat& F,
                               std::vector<Point3f>& lines);
// dst gets one more (or one fewer) coordinate per point than src, 32F.
void convertPointsHomogeneous(const Mat& src, std::vector<Point3f>& dst);
void convertPointsHomogeneous(const Mat& src, std::vector<Point2f>& dst);

// 2 x 3 64F, empty when the points do not determine the map (see gxEstimateRigidTransform).
Mat estimateRigidTransform(const Mat& src, const Mat& dst, bool fullAffine);
// out is created 3 x 4 64F; inliers gets one flag per point.
int estimateAffine3D(const Mat& from, const Mat& to, Mat& out, std::vector<uchar>& inliers,
                     double ransacThreshold = 3, double confidence = 0.99);

// _3dImage keeps its type when it is a 3-channel 16S, 32S or 32F map of the disparity's
// size; otherwise it is created 32FC3.
void reprojectImageTo3D(const Mat& disparity, Mat& _3dImage, const Mat& Q,
                        bool handleMissingValues = false);

// Class forms of gxStereoCalibrate (outputs created 64F: cameras 3 x 3, coefficients 5 x 1
// unless they hold 4 or 5, R and E and F 3 x 3, T 3 x 1), gxStereoRectify (R1, R2 3 x 3,
// P1, P2 3 x 4, Q 4 x 4) and gxStereoRectifyUncalibrated (H1, H2 3 x 3).
double stereoCalibrate(const std::vector<std::vector<Point3f>>& objectPoints,
                       const std::vector<std::vector<Point2f>>& imagePoints1,
                       const std::vector<std::vector<Point2f>>& imagePoints2, Mat& cameraMatrix1,
                       Mat& distCoeffs1, Mat& cameraMatrix2, Mat& distCoeffs2, Size imageSize,
                       Mat& R, Mat& T, Mat& E, Mat& F,
                       TermCriteria criteria = TermCriteria(TermCriteria::COUNT + TermCriteria::EPS,
                                                            30, 1e-6),
                       int flags = CALIB_FIX_INTRINSIC);
void stereoRectify(const Mat& cameraMatrix1, const Mat& distCoeffs1, const Mat& cameraMatrix2,
                   const Mat& distCoeffs2, Size imageSize, const Mat& R, const Mat& T, Mat& R1,
                   Mat& R2, Mat& P1, Mat& P2, Mat& Q, double alpha = -1, Size newImageSize = Size(),
                   Rect* validPixROI1 = nullptr, Rect* validPixROI2 = nullptr,
                   int flags = CALIB_ZERO_DISPARITY);
bool stereoRectifyUncalibrated(const Mat& points1, const Mat& points2, const Mat& F, Size imgSize,
                               Mat& H1, Mat& H2, double threshold = 5);

} // namespace gx
