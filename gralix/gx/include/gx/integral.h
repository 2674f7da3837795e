// gx, plain interface: integral images over GxMat and PxlImage arrays (an image is seen
// through its region of interest).
#pragma once

#include "gycore/types.h"

// For a W x H image (8U, 32F or 64F, any channels), (W + 1) x (H + 1) sums with a zero
// first row and column: sum (32S or 64F; 64F for float input), squared sum (64F) and
// the sum over the 45-degree triangle above each point (the depth of sum). Each
// output but sum may be null.
void gxIntegral(const GxArr* image, GxArr* sum, GxArr* sqsum = nullptr,
                GxArr* tilted_sum = nullptr);
