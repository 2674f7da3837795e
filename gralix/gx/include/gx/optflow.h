// gx, plain interface: optical flow between two 8-bit (8UC1) or float (32FC1) grey images of
// one size. Dense flows are written as two 32FC1 planes of x and y displacement; sparse
// trackers follow points from the first image into the second.
#pragma once

#include "gycore/types.h"

// Flags of the sparse trackers. The pyramids are built internally on every call, so the
// pyramid buffers and their ready flags are accepted but not needed.
#define GX_LKFLOW_PYR_A_READY 1
#define GX_LKFLOW_PYR_B_READY 2
// curr_features holds the starting guesses of the tracked positions.
#define GX_LKFLOW_INITIAL_GUESSES 4

// Flags of the Farneback flow.
#define GX_OPTFLOW_USE_INITIAL_FLOW 4
#define GX_OPTFLOW_FARNEBACK_GAUSSIAN 256

// Lucas-Kanade flow at every pixel: one least-squares step over a win_size window (odd sides)
// of Scharr derivatives of prev and the difference curr - prev. Pixels whose window has too
// little texture get zero flow.
void gxCalcOpticalFlowLK(const GxArr* prev, const GxArr* curr, GxSize win_size, GxArr* velx,
                         GxArr* vely);

// Block matching: the block_size block with top-left corner (j * shift.width,
// i * shift.height) of prev is searched in curr within max_range in x and y by the smallest
// sum of absolute differences (the smaller displacement on ties; with use_previous the
// search starts at the planes' previous value). velx, vely: 32FC1 of
// ((rows - block.height) / shift.height) x ((cols - block.width) / shift.width).
void gxCalcOpticalFlowBM(const GxArr* prev, const GxArr* curr, GxSize block_size, GxSize shift_size,
                         GxSize max_range, int use_previous, GxArr* velx, GxArr* vely);

// Horn-Schunck flow: the data term weighted by lambda against the smoothness of the flow,
// solved by Jacobi iterations until criteria (iterations, or the largest change below
// epsilon). use_previous starts from the planes' values, otherwise from zero.
void gxCalcOpticalFlowHS(const GxArr* prev, const GxArr* curr, int use_previous, GxArr* velx,
                         GxArr* vely, double lambda, GxTermCriteria criteria);

// Pyramidal Lucas-Kanade tracking of count points with a translation model over
// win_size windows (a window of side 2 * (side / 2) + 1), from level (coarsest) down to 0.
// status[i] = 1 when point i was tracked, 0 when its window lost texture or the point left
// the image; track_error (may be null) receives the mean absolute difference over the
// final window. The pyramid buffers may be null.
void gxCalcOpticalFlowPyrLK(const GxArr* prev, const GxArr* curr, GxArr* prev_pyr, GxArr* curr_pyr,
                            const GxPoint2D32f* prev_features, GxPoint2D32f* curr_features,
                            int count, GxSize win_size, int level, char* status, float* track_error,
                            GxTermCriteria criteria, int flags);

// The same with an affine window model: matrices (6 floats per point, may be null) receive
// the linear part and the displacement of each point as the rows (a11 a12 dx; a21 a22 dy),
// so a window offset w maps to curr_feature + A w.
void gxCalcAffineFlowPyrLK(const GxArr* prev, const GxArr* curr, GxArr* prev_pyr, GxArr* curr_pyr,
                           const GxPoint2D32f* prev_features, GxPoint2D32f* curr_features,
                           float* matrices, int count, GxSize win_size, int level, char* status,
                           float* track_error, GxTermCriteria criteria, int flags);

// Farneback dense flow into flow (32FC2 of prev's size): quadratic polynomial expansion over
// (2 poly_n + 1)^2 Gaussian-weighted neighbourhoods (sigma poly_sigma), levels pyramid levels
// scaled by pyr_scale (below 1), iterations displacement updates per level averaged over a
// winsize box (or Gaussian with GX_OPTFLOW_FARNEBACK_GAUSSIAN) window.
void gxCalcOpticalFlowFarneback(const GxArr* prev, const GxArr* next, GxArr* flow, double pyr_scale,
                                int levels, int winsize, int iterations, int poly_n,
                                double poly_sigma, int flags);
