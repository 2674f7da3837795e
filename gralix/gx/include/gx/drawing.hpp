// gx, class interface: drawing.
#pragma once

#include "gx/drawing.h"
#include "gycore/mat.hpp"

namespace gx {

void line(Mat& img, Point pt1, Point pt2, const Scalar& color, int thickness = 1, int lineType = 8,
          int shift = 0);
void rectangle(Mat& img, Point pt1, Point pt2, const Scalar& color, int thickness = 1,
               int lineType = 8, int shift = 0);

} // namespace gx
