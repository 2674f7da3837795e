// gx, plain interface: the distance transform over GxMat and PxlImage arrays (an image is
// seen through its region of interest).
#pragma once

#include "gx/distances.h"
#include "gycore/types.h"

// For every pixel of src (8UC1) the distance (dst, 32FC1) to the nearest zero pixel, by
// a two-pass chamfer transform with a 3 x 3 or 5 x 5 mask (mask_size 3 or 5). Step costs
// (a: horizontal or vertical, b: diagonal, c: knight's move of the 5 x 5 mask):
// GX_DIST_C a = b = 1 and GX_DIST_L1 a = 1, b = 2 (both with the 3 x 3 mask whatever
// mask_size says); GX_DIST_L2 a = 0.955, b = 1.3693 (3 x 3) or a = 1, b = 1.4,
// c = 2.1969 (5 x 5); GX_DIST_USER the three values of mask. Sums are single precision;
// pixels beyond the image count as 1e6 away. labels (32SC1, may be null) receive for every
// pixel the label of the zero pixel its distance comes from: zero pixels are labelled 1,
// 2, ... in row-major order.
void gxDistTransform(const GxArr* src, GxArr* dst, int distance_type = GX_DIST_L2,
                     int mask_size = 3, const float* mask = nullptr, GxArr* labels = nullptr);
