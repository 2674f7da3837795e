// gx, class interface: colour conversion.
#pragma once

#include "gx/color.h"
#include "gycore/mat.hpp"

namespace gx {

// dcn: destination channels (0: as the code gives).
void cvtColor(const Mat& src, Mat& dst, int code, int dcn = 0);

} // namespace gx
