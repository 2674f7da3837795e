// gx, class interface: window trackers.
#pragma once

#include "gx/shape.hpp"
#include "gx/tracking.h"
#include "gycore/mat.hpp"

namespace gx {

// window moves as gxMeanShift moves it; returns the number of rounds.
int meanShift(const Mat& probImage, Rect& window, TermCriteria criteria);
// window becomes the box's bounding rectangle (see gxCamShift); returns the box.
RotatedRect CamShift(const Mat& probImage, Rect& window, TermCriteria criteria);

} // namespace gx
