// Element-wise mathematical functions, coordinate conversions and polynomial roots of
// gycore, plain interface.
//
// Arrays are GxMat, GxMatND or PxlImage headers of any row step with one to four
// channels; the arrays of one call have the same size and type. The functions compute
// in double (32F exp and log in float, within a few units of the last place) and store
// the result once in the destination's depth.
#pragma once

#include "gycore/array.h"
#include "gycore/types.h"

// dst = e^src and dst = ln(src), 32F or 64F. Overflow gives +infinity, underflow 0;
// ln(0) is -infinity and the logarithm of a negative value NaN.
void gxExp(const GxArr* src, GxArr* dst);
void gxLog(const GxArr* src, GxArr* dst);

// dst = src^power for every depth. An integral power is computed by repeated
// multiplication (of 1/x for a negative power), so integer results are exact before
// they are rounded and saturated; 0 to a negative power gives infinity in the float
// depths and 0 in the integer ones. A power that is not integral is taken of |src|:
// dst = |src|^power.
void gxPow(const GxArr* src, GxArr* dst, double power);
// Square root (32F or 64F).
void gxSqrt(const GxArr* src, GxArr* dst);

// The real cube root of a value (negative for a negative value).
float gxCbrt(float value);
// The angle of the vector (x, y) in degrees, in [0, 360); 0 for (0, 0).
float gxFastArctan(float y, float x);

// Cartesian to polar coordinates, 32F or 64F: magnitude = sqrt(x^2 + y^2), angle in
// [0, 2 pi) (or [0, 360) with angle_in_degrees). Either output may be null.
void gxCartToPolar(const GxArr* x, const GxArr* y, GxArr* magnitude, GxArr* angle = nullptr,
                   int angle_in_degrees = 0);
// Polar to Cartesian coordinates: x = m cos(angle), y = m sin(angle). A null magnitude
// means 1; either output may be null.
void gxPolarToCart(const GxArr* magnitude, const GxArr* angle, GxArr* x, GxArr* y,
                   int angle_in_degrees = 0);

// Real roots of a0 x^3 + a1 x^2 + a2 x + a3 = 0 (coeffs: 4 elements, highest power first,
// or 3 elements for a0 = 1; one channel of 32F or 64F, a row or a column). roots (3
// elements, 32F or 64F) receives the real roots in its first elements; a repeated root
// appears as often as its multiplicity. Returns their number: 3 or 1 for a cubic, fewer
// when a0 = 0 reduces the degree, -1 when every coefficient is 0 (any x is a root).
int gxSolveCubic(const GxMat* coeffs, GxMat* roots);

// All complex roots of sum_m coeffs[m] x^m = 0 (n + 1 real or complex coefficients,
// lowest power first, 32F or 64F, a row or a column, coeffs[n] != 0). roots gets the n
// roots as n two-channel elements (32F or 64F, a row or a column). The simultaneous
// iteration stops after maxiter sweeps, or when every correction is below 10^-fig of
// its root's magnitude (or at the rounding level of double).
void gxSolvePoly(const GxMat* coeffs, GxMat* roots, int maxiter = 20, int fig = 100);
