// gx, class interface: corner measures and the Canny edge detector (gx/features.h); each
// makes its 32F or 8U output.
#pragma once

#include "gx/features.h"
#include "gycore/mat.hpp"

namespace gx {

void cornerMinEigenVal(const Mat& src, Mat& dst, int blockSize, int ksize = 3);
// dst: 32FC6.
void cornerEigenValsAndVecs(const Mat& src, Mat& dst, int blockSize, int ksize);
void preCornerDetect(const Mat& src, Mat& dst, int ksize);
// L2gradient (or GX_CANNY_L2_GRADIENT in apertureSize) selects the L2 magnitude.
void Canny(const Mat& image, Mat& edges, double threshold1, double threshold2, int apertureSize = 3,
           bool L2gradient = false);

} // namespace gx
