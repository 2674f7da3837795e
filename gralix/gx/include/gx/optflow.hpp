// gx, class interface: optical flow (gx/optflow.h); each makes its output.
#pragma once

#include <vector>

#include "gx/optflow.h"
#include "gycore/mat.hpp"

namespace gx {

enum {
    OPTFLOW_USE_INITIAL_FLOW = GX_OPTFLOW_USE_INITIAL_FLOW,
    OPTFLOW_FARNEBACK_GAUSSIAN = GX_OPTFLOW_FARNEBACK_GAUSSIAN
};

// Pyramidal Lucas-Kanade tracking of prevPts; nextPts, status and err are resized to match.
// derivLambda (in [0, 1]) is accepted for the interface; the tracker matches intensities.
void calcOpticalFlowPyrLK(
    const Mat& prevImg, const Mat& nextImg, const std::vector<Point2f>& prevPts,
    std::vector<Point2f>& nextPts, std::vector<uchar>& status, std::vector<float>& err,
    Size winSize = Size(15, 15), int maxLevel = 3,
    TermCriteria criteria = TermCriteria(TermCriteria::COUNT + TermCriteria::EPS, 30, 0.01),
    double derivLambda = 0.5, int flags = 0);

// flow: 32FC2 of prev's size (read first with OPTFLOW_USE_INITIAL_FLOW).
void calcOpticalFlowFarneback(const Mat& prev, const Mat& next, Mat& flow, double pyr_scale,
                              int levels, int winsize, int iterations, int poly_n,
                              double poly_sigma, int flags);

} // namespace gx
