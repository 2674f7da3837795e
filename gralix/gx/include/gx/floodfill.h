// gx, plain interface: flood fill.
#pragma once

#include "gycore/types.h"

// Added to the connectivity (4 or 8) and the mask value shifted left by 8 in the flags:
// compare every pixel with the seed rather than with its filled neighbour, and mark the
// mask only, leaving the image as it is.
#define GX_FLOODFILL_FIXED_RANGE (1 << 16)
#define GX_FLOODFILL_MASK_ONLY (1 << 17)

// Fills the component of seed in image (8U or 32F, 1 or 3 channels): a neighbour joins
// when its mask pixel is 0 and every channel lies within [base - lo_diff, base + up_diff],
// base being the seed (fixed range) or the filled neighbour it is reached from. mask (8UC1,
// two pixels wider and higher than the image; pixel (x, y) at (x + 1, y + 1)) may be null;
// filled pixels get the flags' mask value (1 when it is 0). A seed on a non-zero mask pixel
// fills nothing. comp (may be null) gets the area, the value given (8U: rounded) or, with
// GX_FLOODFILL_MASK_ONLY, the component's mean, and the bounding rectangle; no contour.
void gxFloodFill(GxArr* image, GxPoint seed_point, GxScalar new_val, GxScalar lo_diff = GxScalar(),
                 GxScalar up_diff = GxScalar(), GxConnectedComp* comp = nullptr, int flags = 4,
                 GxArr* mask = nullptr);
