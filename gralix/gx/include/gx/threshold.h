// gx, plain interface: fixed-level thresholding.
#pragma once

#include "gycore/types.h"

#define GX_THRESH_BINARY 0     // max_value where src > threshold, else 0
#define GX_THRESH_BINARY_INV 1 // 0 where src > threshold, else max_value
#define GX_THRESH_TRUNC 2      // threshold where src > threshold, else src
#define GX_THRESH_TOZERO 3     // src where src > threshold, else 0
#define GX_THRESH_TOZERO_INV 4 // 0 where src > threshold, else src

// Per element of an 8U or 32F array of any channels; src may be dst. For 8-bit data the
// threshold compares as its floor and max_value is saturated to the depth. Returns the
// threshold.
double gxThreshold(const GxArr* src, GxArr* dst, double threshold, double max_value,
                   int threshold_type);
