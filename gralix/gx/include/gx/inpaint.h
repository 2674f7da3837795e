// gx, plain interface: inpainting over GxMat and PxlImage arrays (an image is seen through
// its region of interest).
#pragma once

#include "gycore/types.h"

// Methods of gxInpaint. Both fill the damage from its border inwards in the order of the
// distance to the undamaged part (fast marching); each pixel becomes a weighted mean of
// the known pixels within the radius, each extrapolated by its gradient. GX_INPAINT_FLUID
// favours known pixels that lie along the image's level lines through them, so edges run
// on into the damage; GX_INPAINT_MARCH favours those along the normal of the front.
enum { GX_INPAINT_FLUID = 0, GX_INPAINT_MARCH = 1 };

// dst = src with the pixels where mask (8UC1, the size of src) is non-zero restored; the
// others are copied unchanged. src and dst are 8-bit with 1 to 4 channels, of one type and
// size (dst may be src). inpaint_range is the radius of the neighbourhood (at least 1).
void gxInpaint(const GxArr* src, const GxArr* mask, GxArr* dst, double inpaint_range, int flags);
