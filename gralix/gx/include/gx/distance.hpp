// gx, class interface: the distance transform (gx/distance.h).
#pragma once

#include "gx/distance.h"
#include "gycore/mat.hpp"

namespace gx {

// dst: 32FC1; labels: 32SC1.
void distanceTransform(const Mat& src, Mat& dst, int distanceType, int maskSize);
void distanceTransform(const Mat& src, Mat& dst, Mat& labels, int distanceType, int maskSize);

} // namespace gx
