// gx, class interface: inpainting.
#pragma once

#include "gx/inpaint.h"
#include "gycore/mat.hpp"

namespace gx {

enum { INPAINT_FLUID = GX_INPAINT_FLUID, INPAINT_MARCH = GX_INPAINT_MARCH };

// dst (made the size and type of src) = src with the masked pixels restored (see gxInpaint).
void inpaint(const Mat& src, const Mat& inpaintMask, Mat& dst, double inpaintRadius, int flags);

} // namespace gx
