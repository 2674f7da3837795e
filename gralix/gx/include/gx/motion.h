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
