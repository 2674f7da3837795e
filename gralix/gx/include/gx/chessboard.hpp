// gx, class interface: chessboard detection and sub-pixel corner refinement.
#pragma once

#include <vector>

#include "gx/chessboard.h"
#include "gycore/mat.hpp"

namespace gx {

enum {
    CALIB_CB_ADAPTIVE_THRESH = GX_CALIB_CB_ADAPTIVE_THRESH,
    CALIB_CB_NORMALIZE_IMAGE = GX_CALIB_CB_NORMALIZE_IMAGE,
    CALIB_CB_FILTER_QUADS = GX_CALIB_CB_FILTER_QUADS,
    CALIB_CB_FAST_CHECK = GX_CALIB_CB_FAST_CHECK
};

// See gxFindChessboardCorners; corners receives the corners seen.
bool findChessboardCorners(const Mat& image, Size patternSize, std::vector<Point2f>& corners,
                           int flags = CALIB_CB_ADAPTIVE_THRESH + CALIB_CB_NORMALIZE_IMAGE);
bool checkChessboard(const Mat& image, Size patternSize);
void drawChessboardCorners(Mat& image, Size patternSize, const std::vector<Point2f>& corners,
                           bool patternWasFound);
// See gxFindCornerSubPix; winSize holds the half sizes of the window.
void cornerSubPix(const Mat& image, std::vector<Point2f>& corners, Size winSize, Size zeroZone,
                  TermCriteria criteria);
// Refines corners of a chessboard (an 8-bit grey or colour image) in place: each corner moves
// to the centre of point symmetry of its regionSize half-window (where the image at c + v
// matches the image at c - v). A corner that would leave its region keeps its place. Returns
// true when every corner was refined.
bool find4QuadCornerSubpix(const Mat& image, std::vector<Point2f>& corners, Size regionSize);

} // namespace gx
