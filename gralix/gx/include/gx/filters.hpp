// gx, class interface: morphology and smoothing.
#pragma once

#include "gx/filters.h"
#include "gycore/mat.hpp"

namespace gx {

// kernel: non-zero 8-bit entries form the element (empty: 3 x 3 rectangle); anchor
// (-1, -1) is its centre.
void erode(const Mat& src, Mat& dst, const Mat& kernel, Point anchor = Point(-1, -1),
           int iterations = 1);
void dilate(const Mat& src, Mat& dst, const Mat& kernel, Point anchor = Point(-1, -1),
            int iterations = 1);

// ksize odd; sigma <= 0 comes from the size; sigmaY 0 takes sigmaX.
void GaussianBlur(const Mat& src, Mat& dst, Size ksize, double sigmaX, double sigmaY = 0);

} // namespace gx
