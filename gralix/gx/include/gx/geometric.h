// gx, plain interface: geometric transforms: resizing over GxMat and PxlImage arrays (an image is
// seen through its region of interest).
#pragma once

#include "gycore/types.h"

#define GX_INTER_NN 0
#define GX_INTER_LINEAR 1
#define GX_INTER_CUBIC 2
#define GX_INTER_AREA 3
#define GX_INTER_LANCZOS4 4

// Maps the whole source (its ROI) onto the whole destination; pixel centres map onto
// pixel centres. Source and destination have the same type (8U, 16U, 16S or 32F,
// 1 to 4 channels). Area interpolation averages the source over each destination
// pixel's footprint; nearest, linear, cubic and Lanczos (8 x 8 taps) sample the source.
void gxResize(const GxArr* src, GxArr* dst, int interpolation = GX_INTER_LINEAR);

// ---- warping ----

// Added to the interpolation code of the warping functions: destination pixels whose source
// position lies more than a pixel outside the source get the fill value (otherwise they keep
// their values), and the matrix maps destination to source coordinates (otherwise it maps
// source to destination and is inverted).
#define GX_WARP_FILL_OUTLIERS 8
#define GX_WARP_INVERSE_MAP 16

// Source and destination have the same type (8U, 16U, 16S or 32F, 1 to 4 channels). A
// destination pixel samples the source at its mapped position with the interpolation of
// flags & 7 (area samples bilinearly); taps outside the source repeat its border pixels.
// map_matrix: 2 x 3 (affine) or 3 x 3 (perspective), 32F or 64F.
void gxWarpAffine(const GxArr* src, GxArr* dst, const GxMat* map_matrix,
                  int flags = GX_INTER_LINEAR + GX_WARP_FILL_OUTLIERS,
                  GxScalar fillval = GxScalar());
void gxWarpPerspective(const GxArr* src, GxArr* dst, const GxMat* map_matrix,
                       int flags = GX_INTER_LINEAR + GX_WARP_FILL_OUTLIERS,
                       GxScalar fillval = GxScalar());
// dst(x, y) = src(mapx(x, y), mapy(x, y)): two 32FC1 maps, or one 32FC2 map (x, y) with a
// null mapy; maps have the destination's size.
void gxRemap(const GxArr* src, GxArr* dst, const GxArr* mapx, const GxArr* mapy,
             int flags = GX_INTER_LINEAR + GX_WARP_FILL_OUTLIERS, GxScalar fillval = GxScalar());

// The 2 x 3 matrix (32F or 64F) of a rotation by angle degrees (counter-clockwise for a
// y axis pointing down) about center, with isotropic scale. Returns map_matrix.
GxMat* gx2DRotationMatrix(GxPoint2D32f center, double angle, double scale, GxMat* map_matrix);
// The 3 x 3 homography (32F or 64F) taking the four src points onto the four dst points, and
// the 2 x 3 affine map taking three src points onto three dst points. Degenerate point
// sets raise GX_ERR_BAD_ARG. Return map_matrix.
GxMat* gxGetPerspectiveTransform(const GxPoint2D32f* src, const GxPoint2D32f* dst,
                                 GxMat* map_matrix);
GxMat* gxGetAffineTransform(const GxPoint2D32f* src, const GxPoint2D32f* dst, GxMat* map_matrix);

// ---- sub-pixel sampling ----

// The dst-sized rectangle of src centred at center, sampled bilinearly with the border
// pixels repeated. src 8U or 32F; dst of the same depth or 32F; same channels.
void gxGetRectSubPix(const GxArr* src, GxArr* dst, GxPoint2D32f center);
// dst(x, y) = src(M (x - (w - 1) / 2, y - (h - 1) / 2, 1)) with M 2 x 3 (32F or 64F), sampled
// as gxGetRectSubPix.
void gxGetQuadrangleSubPix(const GxArr* src, GxArr* dst, const GxMat* map_matrix);

// ---- undistortion ----

// Maps from undistorted to distorted pixel positions for the camera matrix A (3 x 3) and the
// distortion coefficients k1, k2, p1, p2[, k3] (4 or 5 values, one row or column; null: none):
// two 32FC1 maps, or one 32FC2 map with a null mapy. new_camera (3 x 3, or null for A) is the
// camera of the undistorted image.
void gxInitUndistortMap(const GxMat* camera_matrix, const GxMat* distortion_coeffs, GxArr* mapx,
                        GxArr* mapy, const GxMat* new_camera_matrix = nullptr);
// Undistorts src into dst (same type and size, else GX_ERR_ASSERT) through those maps,
// bilinearly; pixels that map outside the source become 0.
void gxUndistort2(const GxArr* src, GxArr* dst, const GxMat* camera_matrix,
                  const GxMat* distortion_coeffs, const GxMat* new_camera_matrix = nullptr);
