// Element-wise mathematical functions, coordinate conversions and polynomial roots of
// gycore, class interface: each creates its outputs and calls its plain form of
// gycore/mathfuncs.h (same semantics); outputs whose size and type already match keep
// their data, so views are written in place.
#pragma once

#include "gycore/arithm.hpp"
#include "gycore/mathfuncs.h"

namespace gx {

void exp(const InputArr& src, const OutputArr& dst);
void log(const InputArr& src, const OutputArr& dst);
void pow(const InputArr& src, double power, const OutputArr& dst);
void sqrt(const InputArr& src, const OutputArr& dst);
float cubeRoot(float value);
float fastAtan2(float y, float x);

void cartToPolar(const InputArr& x, const InputArr& y, const OutputArr& magnitude,
                 const OutputArr& angle, bool angleInDegrees = false);
// The angle (or the magnitude) alone.
void phase(const InputArr& x, const InputArr& y, const OutputArr& angle,
           bool angleInDegrees = false);
void magnitude(const InputArr& x, const InputArr& y, const OutputArr& magnitude);
// An empty magnitude means 1; an empty x or y output is left out.
void polarToCart(const InputArr& magnitude, const InputArr& angle, const OutputArr& x,
                 const OutputArr& y, bool angleInDegrees = false);

// roots is created 3 x 1 of the coefficients' depth unless it already holds 3 elements.
int solveCubic(const InputArr& coeffs, const OutputArr& roots);
// roots is created n x 1 two-channel of the coefficients' depth unless it holds n
// two-channel elements.
void solvePoly(const InputArr& coeffs, const OutputArr& roots, int maxIters = 300);

} // namespace gx
