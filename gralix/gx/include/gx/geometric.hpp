// gx, class interface: geometric transforms: resizing.
#pragma once

#include "gx/geometric.h"
#include "gycore/mat.hpp"

namespace gx {

enum { INTER_NEAREST = 0, INTER_LINEAR = 1, INTER_CUBIC = 2, INTER_AREA = 3, INTER_LANCZOS4 = 4 };

// dst gets dsize, or (when dsize is empty) the source size times fx and fy, rounded.
void resize(const Mat& src, Mat& dst, Size dsize, double fx = 0, double fy = 0,
            int interpolation = INTER_LINEAR);

} // namespace gx
