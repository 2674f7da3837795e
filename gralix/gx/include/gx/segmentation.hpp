// gx, class interface: image segmentation (gx/segmentation.h).
#pragma once

#include "gx/segmentation.h"
#include "gycore/mat.hpp"

namespace gx {

// markers: 32SC1 of the image's size, labelled in place.
void watershed(const Mat& image, Mat& markers);

} // namespace gx
