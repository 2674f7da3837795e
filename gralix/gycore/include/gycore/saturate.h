// Rounding (half to even) and saturating conversion between element types.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "gycore/types.h"

// Nearest integer, ties to even (the FPU's default rounding mode).
inline int gxRound(double v) {
    // nearbyint follows the current rounding mode, by default ties to even, so 2.5 gives 2 and 3.5
    // gives 4.
    double r = std::nearbyint(v);
    // The negated comparison is deliberate: every comparison with NaN is false, so NaN lands here
    // too and becomes INT_MIN.
    if (!(r >= (double)INT_MIN)) return INT_MIN;
    // Both int limits are exact in double, so after these two tests the cast below is always in
    // range.
    if (r > (double)INT_MAX) return INT_MAX;
    return (int)r;
}
inline int gxFloor(double v) {
    double f = std::floor(v);
    // Clamps while the value is still a double, because casting an out-of-range double to int is
    // undefined. -1.5 gives -2.
    return f < (double)INT_MIN ? INT_MIN : f > (double)INT_MAX ? INT_MAX : (int)f;
}
inline int gxCeil(double v) {
    double c = std::ceil(v);
    return c < (double)INT_MIN ? INT_MIN : c > (double)INT_MAX ? INT_MAX : (int)c;
}
inline int gxIsNaN(double v) {
    return std::isnan(v) ? 1 : 0;
}
inline int gxIsInf(double v) {
    return std::isinf(v) ? 1 : 0;
}

namespace gx {

// Left undefined on purpose: a target type without a specialization below fails to compile instead
// of getting wrong limits.
template <typename T> struct SaturateLimits;
template <> struct SaturateLimits<uchar> { static constexpr int lo = 0, hi = UCHAR_MAX; };
template <> struct SaturateLimits<schar> { static constexpr int lo = SCHAR_MIN, hi = SCHAR_MAX; };
template <> struct SaturateLimits<ushort> { static constexpr int lo = 0, hi = USHRT_MAX; };
template <> struct SaturateLimits<short> { static constexpr int lo = SHRT_MIN, hi = SHRT_MAX; };

// Converts v to T: integer targets round half to even and clamp; float targets cast.
template <typename T> inline T saturate_cast(double v) {
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
        return (T)v;
    } else if constexpr (std::is_same_v<T, int>) {
        return gxRound(v);
    } else if constexpr (std::is_same_v<T, unsigned>) {
        double r = std::nearbyint(v);
        return r <= 0 ? 0u : r >= (double)UINT_MAX ? UINT_MAX : (unsigned)r;
    } else if constexpr (std::is_same_v<T, int64_t>) {
        double r = std::nearbyint(v);
        // INT64_MAX has no exact double, so the upper test uses 2^63, the first double beyond the
        // range. Any smaller double casts without overflow.
        return r <= (double)INT64_MIN       ? INT64_MIN
               : r >= 9.2233720368547758e18 ? INT64_MAX
                                            : (int64_t)r;
    } else {
        // Two clamps in a row: first to int, then to the range of T. For uchar, 300.7 becomes 301
        // and then 255, while NaN becomes INT_MIN and then 0.
        int r = gxRound(v);
        return (T)(r < SaturateLimits<T>::lo   ? SaturateLimits<T>::lo
                   : r > SaturateLimits<T>::hi ? SaturateLimits<T>::hi
                                               : r);
    }
}

// Integer sources convert exactly; only the range is clamped.
template <typename T> inline T saturate_cast(int64_t v) {
    if constexpr (std::is_floating_point_v<T>) {
        return (T)v;
    } else if constexpr (std::is_same_v<T, int>) {
        return (T)(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
    } else if constexpr (std::is_same_v<T, unsigned>) {
        return (T)(v < 0 ? 0 : v > (int64_t)UINT_MAX ? UINT_MAX : v);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return v;
    } else {
        return (T)(v < SaturateLimits<T>::lo   ? SaturateLimits<T>::lo
                   : v > SaturateLimits<T>::hi ? SaturateLimits<T>::hi
                                               : v);
    }
}
template <typename T> inline T saturate_cast(float v) {
    // Widening a float to double is exact, so rounding still happens only once.
    return saturate_cast<T>((double)v);
}
template <typename T> inline T saturate_cast(int v) {
    return saturate_cast<T>((int64_t)v);
}
template <typename T> inline T saturate_cast(unsigned v) {
    // int64_t holds every unsigned value, so 3000000000 cast to int clamps to INT_MAX instead of
    // turning negative.
    return saturate_cast<T>((int64_t)v);
}
template <typename T> inline T saturate_cast(short v) {
    return saturate_cast<T>((int64_t)v);
}
template <typename T> inline T saturate_cast(ushort v) {
    return saturate_cast<T>((int64_t)v);
}
template <typename T> inline T saturate_cast(uchar v) {
    return saturate_cast<T>((int64_t)v);
}
template <typename T> inline T saturate_cast(schar v) {
    return saturate_cast<T>((int64_t)v);
}

} // namespace gx
