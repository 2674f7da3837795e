// gx, plain interface: chessboard detection and sub-pixel corner refinement over GxMat and
// PxlImage arrays.
#pragma once

#include "gycore/types.h"

// Detector flags.
#define GX_CALIB_CB_ADAPTIVE_THRESH 1 // binarise against the local mean (else a global level)
#define GX_CALIB_CB_NORMALIZE_IMAGE 2 // stretch the grey levels to the full range first
#define GX_CALIB_CB_FILTER_QUADS 4    // stricter shape checks on the candidate squares
#define GX_CALIB_CB_FAST_CHECK 8      // give up at once when gxCheckChessboard sees no board

// Finds the inner corners of a chessboard of pattern_size (inner corners per row, rows; both
// above 2) in an 8-bit image of 1, 3 or 4 channels. The board is found only when every
// corner is: then corners receives them row by row, each row along the board's first axis,
// with corner 0 at a black square where the board's colours tell, the rows going clockwise
// from the first (image y down), and 1 is returned. Otherwise 0, with the corners seen.
// *corner_count (may be null) receives the number written. Errors: null corners
// GX_ERR_NULL_POINTER; another image type GX_ERR_UNSUPPORTED_FORMAT; a pattern side
// below 3 GX_ERR_OUT_OF_RANGE.
int gxFindChessboardCorners(const void* image, GxSize pattern_size, GxPoint2D32f* corners,
                            int* corner_count = nullptr,
                            int flags = GX_CALIB_CB_ADAPTIVE_THRESH + GX_CALIB_CB_NORMALIZE_IMAGE);

// A quick look for a board of that pattern size in an 8-bit one-channel image: 1 when
// enough square blobs of both colours link into a grid, else 0.
int gxCheckChessboard(const GxArr* image, GxSize pattern_size);

// Draws the corners on an 8-bit image of 1, 3 or 4 channels: joined row by row in colour
// when the pattern was found, else each as a red circle with a cross.
void gxDrawChessboardCorners(GxArr* image, GxSize pattern_size, const GxPoint2D32f* corners,
                             int count, int pattern_was_found);

// Moves each corner, in place, to the point where the image gradients of the window (half
// sizes win, so (2 win + 1)^2 pixels, Gaussian weighted; the window is resampled about the
// estimate by cubic convolution and smoothed by a binomial of sigma 1.2) are orthogonal to
// the lines joining them to it, leaving out the central (2 zero_zone + 1)^2 pixels (zero_zone (-1,
// -1): none), until the step falls below criteria.epsilon or max_iter iterations; a corner that
// would leave its window keeps its start. 8-bit or 32F one-channel image.
void gxFindCornerSubPix(const GxArr* image, GxPoint2D32f* corners, int count, GxSize win,
                        GxSize zero_zone, GxTermCriteria criteria);
