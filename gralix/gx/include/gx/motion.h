// gx, plain interface: accumulation of images over GxMat and PxlImage arrays (an image is
// seen through its region of interest).
#pragma once

#include "gycore/types.h"

// Accumulators are 32F or 64F, at least as deep as the source (8U, 32F or 64F); source
// and accumulator have the same size and channels. Only pixels where mask (8UC1, may be
// null) is non-zero change. Sums are formed in double; a product is first rounded to the
// accumulator's depth.

// acc += src
void gxAcc(const GxArr* src, GxArr* acc, const GxArr* mask = nullptr);
// acc += src * src
void gxSquareAcc(const GxArr* src, GxArr* acc, const GxArr* mask = nullptr);
// acc += src1 * src2 (src1 and src2 of one type)
void gxMultiplyAcc(const GxArr* src1, const GxArr* src2, GxArr* acc, const GxArr* mask = nullptr);
// acc = a * src + b * acc with a = alpha and b = 1 - a, both first rounded to the
// accumulator's depth (b computed from the rounded a).
void gxRunningAvg(const GxArr* src, GxArr* acc, double alpha, const GxArr* mask = nullptr);

// ---- motion templates

// Motion history mhi (32FC1) from the silhouette (8UC1): where the silhouette is set the
// value becomes timestamp; elsewhere a value below timestamp - duration becomes 0, the
// others stay.
void gxUpdateMotionHistory(const GxArr* silhouette, GxArr* mhi, double timestamp, double duration);
// The gradient orientation of mhi (32FC1) in degrees [0, 360) from atan2 of its
// aperture x aperture Sobel derivatives (aperture 3, 5 or 7), and the mask (8UC1) of the
// pixels where it is valid (1, else 0 with orientation 0): the range of mhi over the
// aperture x aperture window lies between delta1 and delta2 (either order) and a
// derivative exceeds aperture^2 * 1e-4 in magnitude.
void gxCalcMotionGradient(const GxArr* mhi, GxArr* mask, GxArr* orientation, double delta1,
                          double delta2, int aperture_size = 3);
// The dominant orientation in degrees [0, 360) of the pixels of mask: the peak of a
// 12-bin histogram of orientation, moved by the weighted mean of the deviations within
// 90 degrees of it; recent motion weighs more, from 1/255 at t0 = latest - duration to 1
// at the latest time in the region (older pixels count 0). The region's own latest time
// stands for timestamp, which is accepted for the interface's sake.
double gxCalcGlobalOrientation(const GxArr* orientation, const GxArr* mask, const GxArr* mhi,
                               double timestamp, double duration);
