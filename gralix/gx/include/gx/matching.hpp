// gx, class interface: template matching.
#pragma once

#include "gx/matching.h"
#include "gycore/mat.hpp"

namespace gx {

enum {
    TM_SQDIFF = GX_TM_SQDIFF,
    TM_SQDIFF_NORMED = GX_TM_SQDIFF_NORMED,
    TM_CCORR = GX_TM_CCORR,
    TM_CCORR_NORMED = GX_TM_CCORR_NORMED,
    TM_CCOEFF = GX_TM_CCOEFF,
    TM_CCOEFF_NORMED = GX_TM_CCOEFF_NORMED
};

// result gets the size (image - templ + 1) and type 32FC1; see gxMatchTemplate.
void matchTemplate(const Mat& image, const Mat& templ, Mat& result, int method);

} // namespace gx
