// gx, class interface: colour conversion.
#pragma once

#include "gx/color.h"
#include "gycore/mat.hpp"

namespace gx {

// dcn: destination channels (0: as the code gives; 3 or 4 for conversions out of a colour
// space, 3 when 0).
void cvtColor(const Mat& src, Mat& dst, int code, int dcn = 0);

} // namespace gx
