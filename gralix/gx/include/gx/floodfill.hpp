// gx, class interface: flood fill.
#pragma once

#include "gx/floodfill.h"
#include "gycore/mat.hpp"

namespace gx {

enum {
    FLOODFILL_FIXED_RANGE = GX_FLOODFILL_FIXED_RANGE,
    FLOODFILL_MASK_ONLY = GX_FLOODFILL_MASK_ONLY
};

// The filled area; rect (may be null) gets the component's bounding rectangle. See
// gxFloodFill; an empty mask is made (image size + 2, zeros).
int floodFill(Mat& image, Point seedPoint, Scalar newVal, Rect* rect = nullptr,
              Scalar loDiff = Scalar(), Scalar upDiff = Scalar(), int flags = 4);
int floodFill(Mat& image, Mat& mask, Point seedPoint, Scalar newVal, Rect* rect = nullptr,
              Scalar loDiff = Scalar(), Scalar upDiff = Scalar(), int flags = 4);

} // namespace gx
