// Calibration of one camera on double-precision data, shared by the single-camera and
// stereo calibrations.
#pragma once

#include <vector>

#include "calib_impl.hpp"
#include "gx/calib.h"
#include "gycore/values.hpp"

namespace gx {
namespace calib {

struct CalibrationData {
    GxSize size;
    std::vector<int> counts;    // points per view
    std::vector<double> object; // 3 per point, all views
    std::vector<double> image;  // 2 per point
};

// True when the points of every view lie in a plane.
bool isPlanarTarget(const CalibrationData& data);
// Calibrates: *cam holds the start (with GX_CALIB_USE_INTRINSIC_GUESS; otherwise only the
// ratio fx / fy counts, for GX_CALIB_FIX_ASPECT_RATIO) and receives the result. ncoeffs
// 4 keeps k3 at 0. Returns the sum of the squared reprojection errors.
double calibrate(const CalibrationData& data, Intrinsics* cam, std::vector<Vec3>* rvecs,
                 std::vector<Vec3>* tvecs, int flags, int ncoeffs, TermCriteria criteria);

} // namespace calib
} // namespace gx
