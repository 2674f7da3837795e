// Time measurement: a monotonic tick counter and the processor's cycle counter.
#pragma once

#include "gycore/types.h"

namespace gx {

// Ticks of a monotonic clock since an arbitrary start.
int64 getTickCount();
// Ticks per second of getTickCount.
double getTickFrequency();
// Processor cycles (the cycle counter where there is one, else getTickCount).
int64 getCPUTickCount();

} // namespace gx
