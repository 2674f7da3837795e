// gx, class interface: accumulation of images. An empty mask means every pixel.
#pragma once

#include "gx/motion.h"
#include "gycore/mat.hpp"

namespace gx {

void accumulate(const Mat& src, Mat& dst, const Mat& mask = Mat());
void accumulateSquare(const Mat& src, Mat& dst, const Mat& mask = Mat());
void accumulateProduct(const Mat& src1, const Mat& src2, Mat& dst, const Mat& mask = Mat());
// With alpha 0.25, a src value of 200 moves a dst value of 100 to 0.25 * 200 + 0.75 * 100 = 125.
void accumulateWeighted(const Mat& src, Mat& dst, double alpha, const Mat& mask = Mat());

} // namespace gx

namespace gx {

// At timestamp 10 and duration 3, an unset pixel holding 6 is cleared, while one holding 7 stays.
void updateMotionHistory(const Mat& silhouette, Mat& mhi, double timestamp, double duration);
void calcMotionGradient(const Mat& mhi, Mat& mask, Mat& orientation, double delta1, double delta2,
                        int apertureSize = 3);
// Takes orientation before mask, the reverse of calcMotionGradient; both are Mat, so swapped
// arguments still compile.
double calcGlobalOrientation(const Mat& orientation, const Mat& mask, const Mat& mhi,
                             double timestamp, double duration);

} // namespace gx
