// gx, plain interface: template matching.
#pragma once

#include "gycore/types.h"

#define GX_TM_SQDIFF 0
#define GX_TM_SQDIFF_NORMED 1
#define GX_TM_CCORR 2
#define GX_TM_CCORR_NORMED 3
#define GX_TM_CCOEFF 4
#define GX_TM_CCOEFF_NORMED 5

// result (32FC1, (W - w + 1) x (H - h + 1)) = the comparison of the template (w x h) with
// every window of the image (W x H) of the same type (8U or 32F, 1 to 4 channels):
// square difference, cross-correlation, or correlation of the mean-free template (its
// per-channel means removed); the normalised forms divide by the window's and the
// template's norms. A flat template under GX_TM_CCOEFF_NORMED gives 1 everywhere.
// Values beyond the norm product by up to 1/8 of it are clamped to +-1; further ones
// (flat windows) give 1 for GX_TM_SQDIFF_NORMED and 0 for the correlations. Sums are
// accumulated in double.
void gxMatchTemplate(const GxArr* image, const GxArr* templ, GxArr* result, int method);
