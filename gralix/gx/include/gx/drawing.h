// gx, plain interface: drawing over GxMat and PxlImage arrays (an image is seen
// through its region of interest).
#pragma once

#include "gycore/types.h"

#define GX_FILLED -1
#define GX_AA 16

// Lines are 8-connected (line_type 8, the default, and GX_AA for now) or 4-connected
// (line_type 4) and clipped to the image; thickness above 1 draws with a round brush of
// that diameter. Coordinates carry shift fractional bits. color is converted to the
// image's type.
void gxLine(GxArr* img, GxPoint pt1, GxPoint pt2, GxScalar color, int thickness = 1,
            int line_type = 8, int shift = 0);
// The rectangle with opposite corners pt1 and pt2 (both included); thickness GX_FILLED
// (any negative value) fills it, a thickness above 1 widens the border symmetrically
// about the outline with square corners.
void gxRectangle(GxArr* img, GxPoint pt1, GxPoint pt2, GxScalar color, int thickness = 1,
                 int line_type = 8, int shift = 0);
