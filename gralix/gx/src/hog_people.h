// Coefficients of the built-in people detector (written by tools/hog_training).
#pragma once

#include <cstddef>

namespace gxi {

extern const float kPeopleDetector[];
extern const size_t kPeopleDetectorSize;

} // namespace gxi
