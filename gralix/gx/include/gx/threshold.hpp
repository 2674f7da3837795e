// gx, class interface: thresholding.
#pragma once

#include "gx/threshold.h"
#include "gycore/mat.hpp"

namespace gx {

enum {
    THRESH_BINARY = 0,
    THRESH_BINARY_INV = 1,
    THRESH_TRUNC = 2,
    THRESH_TOZERO = 3,
    THRESH_TOZERO_INV = 4
};

// dst gets src's size and type.
double threshold(const Mat& src, Mat& dst, double thresh, double maxval, int type);

} // namespace gx
