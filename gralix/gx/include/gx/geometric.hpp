// gx, class interface: geometric transforms: resizing, warping, sub-pixel sampling and
// undistortion.
#pragma once

#include "gx/geometric.h"
#include "gycore/mat.hpp"

namespace gx {

enum { INTER_NEAREST = 0, INTER_LINEAR = 1, INTER_CUBIC = 2, INTER_AREA = 3, INTER_LANCZOS4 = 4 };
enum { WARP_FILL_OUTLIERS = GX_WARP_FILL_OUTLIERS, WARP_INVERSE_MAP = GX_WARP_INVERSE_MAP };

// dst gets dsize, or (when dsize is empty) the source size times fx and fy, rounded.
void resize(const Mat& src, Mat& dst, Size dsize, double fx = 0, double fy = 0,
            int interpolation = INTER_LINEAR);

// dst (dsize, the source type) = the source warped by M (2 x 3 or 3 x 3), see gxWarpAffine.
void warpAffine(const Mat& src, Mat& dst, const Mat& M, Size dsize, int flags = INTER_LINEAR,
                const Scalar& borderValue = Scalar());
void warpPerspective(const Mat& src, Mat& dst, const Mat& M, Size dsize, int flags = INTER_LINEAR,
                     const Scalar& borderValue = Scalar());
// dst (the maps' size) = src at (map1, map2): two 32FC1 maps, one 32FC2 map and an empty
// map2, or the fixed-point pair of initUndistortRectifyMap (16SC2 and 16UC1).
void remap(const Mat& src, Mat& dst, const Mat& map1, const Mat& map2, int interpolation,
           const Scalar& borderValue = Scalar());

// 2 x 3, 64F.
Mat getRotationMatrix2D(Point2f center, double angle, double scale);
// 3 x 3 and 2 x 3, 64F.
Mat getPerspectiveTransform(const Point2f src[], const Point2f dst[]);
Mat getAffineTransform(const Point2f src[], const Point2f dst[]);

// patch (patchSize, depth patchType or the source's when < 0, the source's channels).
void getRectSubPix(const Mat& image, Size patchSize, Point2f center, Mat& patch,
                   int patchType = -1);

// An empty distCoeffs means no distortion; an empty newCameraMatrix means cameraMatrix.
void undistort(const Mat& src, Mat& dst, const Mat& cameraMatrix, const Mat& distCoeffs,
               const Mat& newCameraMatrix = Mat());
// map1 and map2 (size, 32FC1 each).
void initUndistortMap(const Mat& cameraMatrix, const Mat& distCoeffs, Size size, Mat& map1,
                      Mat& map2, const Mat& newCameraMatrix = Mat());

} // namespace gx
