// gx, plain interface: corner measures and the Canny edge detector over GxMat and PxlImage
// arrays (an image is seen through its region of interest). Derivatives are the Sobel
// kernels of gxSobel (GX_SCHARR: the 3 x 3 Scharr kernels) with the border of
// gx/filters.h.
#pragma once

#include "gycore/types.h"

// Corner measures of an 8U or 32F one-channel image into 32F. An 8-bit image is first
// scaled by 1/255. With s the aperture (3 for Scharr), the products of the derivatives
// are scaled by 1 / (2^(s - 1) * block_size)^2 (4 times smaller for Scharr) and summed
// over the block_size x block_size window, giving A = sum dx^2, B = sum dx dy,
// C = sum dy^2 at each pixel.

// The smaller eigenvalue ((A + C) - sqrt((A - C)^2 + 4 B^2)) / 2.
void gxCornerMinEigenVal(const GxArr* image, GxArr* eigenvv, int block_size, int aperture_size = 3);
// Six values per pixel (a 32FC1 array 6 times as wide, or 32FC6): the eigenvalues
// l1 >= l2, then the unit eigenvectors (x1, y1) of l1 and (x2, y2) of l2. The vector of
// l is (B, l - A), or (l - C, B) when |A - l| + |B| < 0.001, divided by its length plus
// 2.2e-16.
void gxCornerEigenValsAndVecs(const GxArr* image, GxArr* eigenvv, int block_size,
                              int aperture_size = 3);
// (Dx^2 Dyy + Dy^2 Dxx - 2 Dx Dy Dxy) / (2^(s - 1))^3 with the derivatives of the
// aperture s (1, 3, 5 or 7).
void gxPreCornerDetect(const GxArr* image, GxArr* corners, int aperture_size = 3);

// Canny edges of an 8UC1 image into an 8UC1 map of 255 (edge) and 0. The aperture (3, 5
// or 7) gives 16-bit Sobel derivatives; with GX_CANNY_L2_GRADIENT or'ed into it the
// magnitude is sqrt(dx^2 + dy^2), else |dx| + |dy|. A pixel survives when its magnitude
// is above the smaller threshold and no smaller than its two neighbours across the
// gradient (one of four directions, split at 22.5 and 67.5 degrees; of two equal
// magnitudes the one to the right, or below for a vertical gradient, gives way). Edges
// start at survivors above the larger threshold and grow through 8-connected survivors.
#define GX_CANNY_L2_GRADIENT ((int)0x80000000u)
void gxCanny(const GxArr* image, GxArr* edges, double threshold1, double threshold2,
             int aperture_size = 3);
