// Element-wise mathematical functions and coordinate conversions.
#include "gycore/mathfuncs.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "arithm_impl.hpp"

namespace {

using gx::arr::View;

// Applies exponentials, logarithms, roots and powers to the values of arrays and converts between
// Cartesian and polar coordinates. The array functions put their arguments in a short list and
// pass it to walk, which checks them, picks the element type and calls a small kernel on runs of
// values. A kernel knows an array by its position in that list and treats channels as plain
// consecutive values. Two scalar helpers, for cube roots and angles, work without walk.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegPerRad = 57.29577951308232;

// Walks up to four arrays of one shape and one type, inputs first; a null array is
// absent and its pointer in the kernel is null. kernel(T** p, int count) gets runs of
// count values (channels side by side) with the same offset in every present array.
template <typename F> void walk(const GxArr* const* arrs, int n, bool floatOnly, F kernel) {
    View views[4];
    // Maps the packed index in views back to the caller's position. For {x, y, null, angle} it
    // becomes {0, 1, 3}, so the third view feeds p[3] and p[2] stays null.
    int present[4], m = 0;
    for (int k = 0; k < n; k++) {
        if (!arrs[k]) continue;
        views[m] = gx::ew::operand(arrs[k]);
        // The first array present sets the shape and type that the later ones must match.
        if (m) gx::ew::requireLike(views[0], views[m]);
        present[m++] = k;
    }
    if (!m) GX_ERROR(GX_ERR_NULL_POINTER, "NULL array pointer is passed");
    const int depth = GX_MAT_DEPTH(views[0].type), cn = GX_MAT_CN(views[0].type);
    if (floatOnly && depth != GX_32F && depth != GX_64F)
        GX_ERROR(GX_ERR_UNSUPPORTED_FORMAT, "The arrays must be 32-bit or 64-bit floating point");
    gx::arr::withDepth(depth, [&](auto zero) {
        using T = decltype(zero);
        // Size of a whole element with its channels; a step equal to it means that there is no gap
        // between neighbours.
        const size_t esz = sizeof(T) * cn;
        gx::arr::forEachRow(m, views, true, [&](uchar** ptrs, const size_t* st, int len) {
            T* p[4] = {};
            bool dense = true;
            for (int k = 0; k < m; k++) dense = dense && st[k] == esz;
            if (dense) {
                for (int k = 0; k < m; k++) p[present[k]] = (T*)ptrs[k];
                kernel(p, len * cn);
                return;
            }
            // At least one array has gaps between its elements, so each run covers the channels of
            // a single element.
            for (int i = 0; i < len; i++) {
                for (int k = 0; k < m; k++) p[present[k]] = (T*)(ptrs[k] + st[k] * i);
                kernel(p, cn);
            }
        });
    });
}

// x^n for n >= 0 by repeated squaring, in double.
double powInt(double x, long long n) {
    double r = 1;
    // An odd n moves one factor into r, an even n squares x and halves n. For n = 5: r = x, then x
    // becomes x^2 and x^4, then r = x * x^4 = x^5. With n = 0 the result is 1.
    while (n > 0) {
        if (n & 1) {
            r *= x;
            n--;
        } else {
            x *= x;
            n >>= 1;
        }
    }
    return r;
}

// Whole powers keep the sign of the base, so -2 cubed is -8. Other powers use the absolute value,
// because std::pow of a negative base would give NaN: -4 to the power 1.5 gives 8.
double powValue(double x, double power) {
    if (power != std::floor(power)) return std::pow(std::fabs(x), power);
    if (power >= 0) return powInt(x, (long long)power);
    // The base is inverted first, so powInt gets a positive exponent: 2 to the power -3 becomes
    // 0.5 cubed, 0.125.
    return powInt(1 / x, (long long)-power);
}

} // namespace

void gxExp(const GxArr* src, GxArr* dst) {
    const GxArr* a[] = {src, dst};
    walk(a, 2, true, [](auto** p, int n) {
        for (int i = 0; i < n; i++) p[1][i] = std::exp(p[0][i]);
    });
}

void gxLog(const GxArr* src, GxArr* dst) {
    const GxArr* a[] = {src, dst};
    walk(a, 2, true, [](auto** p, int n) {
        for (int i = 0; i < n; i++) p[1][i] = std::log(p[0][i]);
    });
}

void gxSqrt(const GxArr* src, GxArr* dst) {
    const GxArr* a[] = {src, dst};
    walk(a, 2, true, [](auto** p, int n) {
        for (int i = 0; i < n; i++) p[1][i] = std::sqrt(p[0][i]);
    });
}

void gxPow(const GxArr* src, GxArr* dst, double power) {
    if (power == 0.5) return gxSqrt(src, dst);
    const GxArr* a[] = {src, dst};
    // Integer arrays are accepted here, unlike in the other functions that use walk.
    walk(a, 2, false, [power](auto** p, int n) {
        using T = std::remove_reference_t<decltype(**p)>;
        for (int i = 0; i < n; i++) {
            // Integer depths have no infinity: 0 to a negative power gives 0 there.
            const bool zeroPole = std::is_integral_v<T> && p[0][i] == 0 && power < 0;
            p[1][i] = zeroPole ? T(0) : gx::saturate_cast<T>(powValue(p[0][i], power));
        }
    });
}

float gxCbrt(float value) {
    return std::cbrt(value);
}

float gxFastArctan(float y, float x) {
    double a = std::atan2((double)y, (double)x) * kDegPerRad;
    // atan2 gives -180 to 180 degrees; negative angles move up a full turn, so -90 becomes 270.
    if (a < 0) a += 360;
    float r = (float)a;
    // A tiny negative angle plus 360 can round up to 360 when narrowed to float; it is turned into
    // 0 to keep the result below 360.
    return r >= 360.f ? 0.f : r;
}

void gxCartToPolar(const GxArr* x, const GxArr* y, GxArr* magnitude, GxArr* angle,
                   int angle_in_degrees) {
    if (!x || !y) GX_ERROR(GX_ERR_NULL_POINTER, "NULL array pointer is passed");
    if (!magnitude && !angle) return;
    const double scale = angle_in_degrees ? kDegPerRad : 1;
    const GxArr* a[] = {x, y, magnitude, angle};
    walk(a, 4, true, [scale](auto** p, int n) {
        for (int i = 0; i < n; i++) {
            // Both inputs are read before either output is written, so an output may be the same
            // array as an input. Working in double also keeps the squares of large 32-bit floats
            // from overflowing.
            const double vx = p[0][i], vy = p[1][i];
            if (p[2]) p[2][i] = std::sqrt(vx * vx + vy * vy);
            if (p[3]) {
                double t = std::atan2(vy, vx);
                // Moves the lower half plane above pi: the point (0, -1) gives 3 pi / 2, or 270
                // after scaling to degrees.
                if (t < 0) t += kTwoPi;
                p[3][i] = t * scale;
            }
        }
    });
}

void gxPolarToCart(const GxArr* magnitude, const GxArr* angle, GxArr* x, GxArr* y,
                   int angle_in_degrees) {
    if (!angle) GX_ERROR(GX_ERR_NULL_POINTER, "NULL angle array is passed");
    if (!x && !y) return;
    const double scale = angle_in_degrees ? 1 / kDegPerRad : 1;
    // The angle goes first because it is the one required input. A null magnitude stays null in
    // the kernel, which then uses a length of 1.
    const GxArr* a[] = {angle, magnitude, x, y};
    walk(a, 4, true, [scale](auto** p, int n) {
        for (int i = 0; i < n; i++) {
            const double t = p[0][i] * scale, m = p[1] ? (double)p[1][i] : 1.0;
            if (p[2]) p[2][i] = m * std::cos(t);
            if (p[3]) p[3][i] = m * std::sin(t);
        }
    });
}
