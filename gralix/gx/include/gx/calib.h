// gx, plain interface: camera geometry: projection, calibration, pose, stereo calibration
// and rectification, fundamental matrices and epilines, homogeneous points, undistortion
// of points and maps, and reprojection of disparities.
//
// Camera model: a point X is moved by (R, t) to (x, y, z) = R X + t, seen at (x/z, y/z),
// distorted by k1, k2, p1, p2[, k3] (r^2 = x'^2 + y'^2):
//   x'' = x' (1 + k1 r^2 + k2 r^4 + k3 r^6) + 2 p1 x' y' + p2 (r^2 + 2 x'^2)
//   y'' = y' (1 + k1 r^2 + k2 r^4 + k3 r^6) + p1 (r^2 + 2 y'^2) + 2 p2 x' y'
// and mapped to pixels by the camera matrix ((fx, 0, cx), (0, fy, cy), (0, 0, 1)).
//
// Point sets are matrices of any float depth: one point per element (1 x N or N x 1 with
// one channel per coordinate), one point per row (N x d, one channel, N > d) or one point
// per column (d x N, one channel, d rows of coordinates).
#pragma once

#include "gycore/types.h"

// Flags of the calibration functions.
#define GX_CALIB_USE_INTRINSIC_GUESS 1
#define GX_CALIB_FIX_ASPECT_RATIO 2
#define GX_CALIB_FIX_PRINCIPAL_POINT 4
#define GX_CALIB_ZERO_TANGENT_DIST 8
#define GX_CALIB_FIX_FOCAL_LENGTH 16
#define GX_CALIB_FIX_K1 32
#define GX_CALIB_FIX_K2 64
#define GX_CALIB_FIX_K3 128
#define GX_CALIB_FIX_INTRINSIC 256
#define GX_CALIB_SAME_FOCAL_LENGTH 512
// Flag of gxStereoRectify: both principal points at the same pixel.
#define GX_CALIB_ZERO_DISPARITY 1024

// Methods of gxFindFundamentalMat (least-median and RANSAC may carry the 8-point bit).
#define GX_FM_7POINT 1
#define GX_FM_8POINT 2
#define GX_FM_LMEDS 4
#define GX_FM_RANSAC 8
// Methods of gxFindHomography.
#define GX_HOMOGRAPHY_LSQ 0
#define GX_HOMOGRAPHY_LMEDS 4
#define GX_HOMOGRAPHY_RANSAC 8

// Projects the object points (3 coordinates) into image_points (2 coordinates, as many
// points). rotation: a rotation vector (3 elements) or a 3 x 3 matrix; translation: 3
// elements; distortion: 4 or 5 coefficients (null: none). The optional Jacobians (rows
// 2k, 2k + 1 for point k): dpdrot and dpdt 2N x 3, dpdf and dpdc 2N x 2, dpddist 2N x
// the coefficient count; 32F or 64F. aspect_ratio != 0 projects with fx = aspect_ratio fy
// and puts the derivative by fy into both coordinates' column 1 of dpdf.
void gxProjectPoints2(const GxMat* object_points, const GxMat* rotation_vector,
                      const GxMat* translation_vector, const GxMat* camera_matrix,
                      const GxMat* distortion_coeffs, GxMat* image_points, GxMat* dpdrot = nullptr,
                      GxMat* dpdt = nullptr, GxMat* dpdf = nullptr, GxMat* dpdc = nullptr,
                      GxMat* dpddist = nullptr, double aspect_ratio = 0);

// The pose (rotation vector and translation, 3 elements each) of the object points
// seen at the image points (at least 4, planar, or 6). use_extrinsic_guess starts the
// refinement from the given pose.
void gxFindExtrinsicCameraParams2(const GxMat* object_points, const GxMat* image_points,
                                  const GxMat* camera_matrix, const GxMat* distortion_coeffs,
                                  GxMat* rotation_vector, GxMat* translation_vector,
                                  int use_extrinsic_guess = 0);

// Calibrates one camera from views of a target. object_points and image_points hold all
// views one after the other (3 and 2 coordinates); point_counts (1 x n or n x 1, 32SC1)
// the points of each view. camera_matrix (3 x 3) and distortion_coeffs (4 or 5) receive the
// result (with GX_CALIB_USE_INTRINSIC_GUESS they also give the start). rotation_vectors
// (n x 3, n x 1 with 3 channels, or n x 9 for rotation matrices) and translation_vectors
// (n x 3 or n x 1 with 3 channels) may be null. Without an intrinsic guess the target must
// be planar. Returns the sum of the squared reprojection errors (pixels^2) over all points.
double gxCalibrateCamera2(const GxMat* object_points, const GxMat* image_points,
                          const GxMat* point_counts, GxSize image_size, GxMat* camera_matrix,
                          GxMat* distortion_coeffs, GxMat* rotation_vectors = nullptr,
                          GxMat* translation_vectors = nullptr, int flags = 0);

// Camera characteristics of a camera matrix for an image size and a sensor aperture (any
// unit; 0 x 0 gives pixels): fields of view in degrees, focal length and principal point in
// aperture units, and the pixel aspect ratio fy / fx. Any output may be null.
void gxCalibrationMatrixValues(const GxMat* camera_matrix, GxSize image_size, double aperture_width,
                               double aperture_height, double* fovx, double* fovy,
                               double* focal_length, GxPoint2D64f* principal_point,
                               double* pixel_aspect_ratio);

// (r3, t3) = the motion (r1, t1) followed by (r2, t2): R3 = R2 R1, t3 = R2 t1 + t2. The
// optional derivatives are 3 x 3 each.
void gxComposeRT(const GxMat* rvec1, const GxMat* tvec1, const GxMat* rvec2, const GxMat* tvec2,
                 GxMat* rvec3, GxMat* tvec3, GxMat* dr3dr1 = nullptr, GxMat* dr3dt1 = nullptr,
                 GxMat* dr3dr2 = nullptr, GxMat* dr3dt2 = nullptr, GxMat* dt3dr1 = nullptr,
                 GxMat* dt3dt1 = nullptr, GxMat* dt3dr2 = nullptr, GxMat* dt3dt2 = nullptr);

// Calibrates a camera pair: both cameras (unless GX_CALIB_FIX_INTRINSIC) and the motion
// (R, T) from camera 1 to camera 2; E and F (may be null) get the essential and
// fundamental matrices. Without GX_CALIB_USE_INTRINSIC_GUESS or GX_CALIB_FIX_INTRINSIC each
// camera is first calibrated alone. Returns the sum of the squared reprojection errors of
// both cameras.
double gxStereoCalibrate(const GxMat* object_points, const GxMat* image_points1,
                         const GxMat* image_points2, const GxMat* point_counts,
                         GxMat* camera_matrix1, GxMat* dist_coeffs1, GxMat* camera_matrix2,
                         GxMat* dist_coeffs2, GxSize image_size, GxMat* R, GxMat* T,
                         GxMat* E = nullptr, GxMat* F = nullptr,
                         GxTermCriteria term_crit = GxTermCriteria(3, 30, 1e-6),
                         int flags = GX_CALIB_FIX_INTRINSIC);

// Rectifying rotations R1, R2 (3 x 3), projections P1, P2 (3 x 4) and the disparity-to-depth
// matrix Q (4 x 4, may be null) of a calibrated pair. alpha in [0, 1] scales between only
// valid pixels (0) and all source pixels (1); a negative alpha keeps the focal length.
// new_image_size (0 x 0: image_size) is the size of the rectified images; the optional
// rectangles receive the regions of valid pixels.
void gxStereoRectify(const GxMat* camera_matrix1, const GxMat* camera_matrix2,
                     const GxMat* dist_coeffs1, const GxMat* dist_coeffs2, GxSize image_size,
                     const GxMat* R, const GxMat* T, GxMat* R1, GxMat* R2, GxMat* P1, GxMat* P2,
                     GxMat* Q = nullptr, int flags = GX_CALIB_ZERO_DISPARITY, double alpha = -1,
                     GxSize new_image_size = GxSize(0, 0), GxRect* valid_pix_ROI1 = nullptr,
                     GxRect* valid_pix_ROI2 = nullptr);

// Rectifying homographies H1, H2 (3 x 3) of an uncalibrated pair from corresponding points
// and their fundamental matrix F (null: estimated from the points). threshold > 0 drops
// points farther than that from their epipolar lines. Returns 1, or 0 on failure.
int gxStereoRectifyUncalibrated(const GxMat* points1, const GxMat* points2, const GxMat* F,
                                GxSize image_size, GxMat* H1, GxMat* H2, double threshold = 5);

// The fundamental matrix (3 x 3, element (2,2) = 1) of corresponding points (2 or 3
// coordinates). GX_FM_7POINT takes exactly 7 points and may find up to 3 matrices (a 9 x 3
// destination receives them all); GX_FM_8POINT at least 8; the robust methods at least 8,
// with param1 the largest distance of an inlier from its epipolar line (pixels) and param2
// the confidence. status (1 x N or N x 1, 8U) receives 1 for inliers. Draws from the
// library's default generator. Returns the number of matrices found (0 or more).
int gxFindFundamentalMat(const GxMat* points1, const GxMat* points2, GxMat* fundamental_matrix,
                         int method = GX_FM_RANSAC, double param1 = 3, double param2 = 0.99,
                         GxMat* status = nullptr);

// Epipolar lines (a, b, c) with a^2 + b^2 = 1 in the other image of points of image
// which_image (1 or 2). Lines is a point set of 3 coordinates.
void gxComputeCorrespondEpilines(const GxMat* points, int which_image,
                                 const GxMat* fundamental_matrix, GxMat* correspondent_lines);

// Converts points between Euclidean and homogeneous coordinates (2, 3 or 4, differing by at
// most 1): dividing by the last coordinate (a 0 divides by 1), or appending 1.
void gxConvertPointsHomogeneous(const GxMat* src, GxMat* dst);

// The homography (3 x 3, element (2,2) = 1) taking src points to dst points (at least 4),
// least squares or robust (threshold in pixels). mask (8U) receives the inliers. Returns 1,
// or 0 when none was found.
int gxFindHomography(const GxMat* src_points, const GxMat* dst_points, GxMat* homography,
                     int method = GX_HOMOGRAPHY_LSQ, double ransac_reproj_threshold = 3,
                     GxMat* mask = nullptr);

// Ideal coordinates of distorted pixel positions src (1 x N or N x 1, 32FC2 or 64FC2):
// normalised, rotated by R (3 x 3) and projected by P (3 x 3 or 3 x 4) when given. dst has
// src's size; it may be src.
void gxUndistortPoints(const GxMat* src, GxMat* dst, const GxMat* camera_matrix,
                       const GxMat* dist_coeffs, const GxMat* R = nullptr,
                       const GxMat* P = nullptr);

// Maps for remapping a distorted image into the undistorted image rotated by R and seen by
// new_camera_matrix (3 x 3 or 3 x 4; null: camera_matrix): two 32FC1 maps, one 32FC2 map
// (null mapy), or a 16SC2 map of integer positions with a 16UC1 map of interpolation-table
// indices (GX_INTER_TAB_SIZE steps per pixel).
void gxInitUndistortRectifyMap(const GxMat* camera_matrix, const GxMat* dist_coeffs, const GxMat* R,
                               const GxMat* new_camera_matrix, GxArr* mapx, GxArr* mapy);

// Sub-pixel steps per pixel of the fixed-point maps.
#define GX_INTER_BITS 5
#define GX_INTER_TAB_SIZE (1 << GX_INTER_BITS)

// Converts maps between the forms of gxInitUndistortRectifyMap: (mapx, mapy) is the source
// pair (32FC1 + 32FC1, 32FC2 + null, or 16SC2 + 16UC1/null), (dstx, dsty) the destination
// pair of another form.
void gxConvertMaps(const GxArr* mapx, const GxArr* mapy, GxArr* dstx, GxArr* dsty);

// 3-D points (3 channels, 16S, 32S or 32F) of a disparity map (8U, 16S, 32S or 32F):
// Q (4 x 4) times (x, y, d, 1), divided by its fourth coordinate. handle_missing_values
// sets the depth of pixels holding the smallest disparity of the map to 10000.
void gxReprojectImageTo3D(const GxArr* disparity, GxArr* image3d, const GxMat* Q,
                          int handle_missing_values = 0);

// The 2 x 3 map M (float) taking the points A to the points B (2 coordinates, at least 3)
// by least squares, or the corners of the 8-bit image A to where they move in the image B
// (tracked by pyramidal optical flow, with a robust search): a full affine map, or a
// similarity (rotation, uniform scale and shift) when full_affine is 0. Returns 1, or 0
// when the points do not determine the map.
int gxEstimateRigidTransform(const GxArr* A, const GxArr* B, GxMat* M, int full_affine);

// The 3 x 4 affine map (float) taking from to to (3-D points, at least 4) with RANSAC:
// points within ransac_threshold of their image are inliers (inliers: 8U, one per point,
// may be null). Draws from the library's default generator. Returns 1, or 0 when none was
// found.
int gxEstimateAffine3D(const GxMat* from, const GxMat* to, GxMat* out, GxMat* inliers,
                       double ransac_threshold = 3, double confidence = 0.99);
