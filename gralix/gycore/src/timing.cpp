// Tick counters.
#include <ctime>

#include "gycore/timing.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace gx {

int64 getTickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying, so the product is computed in 64 bits.
    return (int64)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

double getTickFrequency() {
    return 1e9;
}

int64 getCPUTickCount() {
#if defined(__x86_64__) || defined(__i386__)
    // Counts processor time-stamp ticks, so getTickFrequency does not apply to it.
    return (int64)__rdtsc();
#else
    return getTickCount();
#endif
}

} // namespace gx
