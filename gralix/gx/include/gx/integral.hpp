// gx, class interface: integral images.
#pragma once

#include "gx/integral.h"
#include "gycore/mat.hpp"

namespace gx {

// sdepth: depth of sum (and tilted); -1 gives 32S for 8-bit images, else 64F.
void integral(const Mat& src, Mat& sum, int sdepth = -1);
void integral(const Mat& src, Mat& sum, Mat& sqsum, int sdepth = -1);
void integral(const Mat& src, Mat& sum, Mat& sqsum, Mat& tilted, int sdepth = -1);

} // namespace gx
