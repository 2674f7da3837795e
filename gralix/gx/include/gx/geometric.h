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
