// Roots of polynomials: the real roots of a cubic in closed form, and all complex roots
// of a polynomial of any degree by simultaneous (Aberth) iteration.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <vector>

#include "arithm_impl.hpp"
#include "gycore/mathfuncs.h"

namespace {

using gx::arr::View;
using Complex = std::complex<double>;

// The elements of a one-channel or two-channel 32F / 64F vector as doubles.
std::vector<double> vectorValues(const GxMat* m, int channels, const char* what) {
    View v = gx::ew::operand(m);
    const int depth = GX_MAT_DEPTH(v.type);
    if ((depth != GX_32F && depth != GX_64F) || GX_MAT_CN(v.type) != channels ||
        (v.size[0] != 1 && v.size[1] != 1))
        GX_ERROR(GX_ERR_UNSUPPORTED_FORMAT, what);
    std::vector<double> values((size_t)v.size[0] * v.size[1] * channels);
    gx::ew::readReals(v, values.data());
    return values;
}

// Writes values into the first elements of a 32F / 64F vector of the given channels.
void storeVector(GxMat* m, int channels, const std::vector<double>& values, const char* what) {
    View v = gx::ew::operand(m);
    const int depth = GX_MAT_DEPTH(v.type);
    if ((depth != GX_32F && depth != GX_64F) || GX_MAT_CN(v.type) != channels ||
        (v.size[0] != 1 && v.size[1] != 1) ||
        (size_t)v.size[0] * v.size[1] * channels < values.size())
        GX_ERROR(GX_ERR_UNMATCHED_FORMATS, what);
    std::vector<double> all((size_t)v.size[0] * v.size[1] * channels);
    gx::ew::readReals(v, all.data());
    std::copy(values.begin(), values.end(), all.begin());
    gx::ew::writeReals(all.data(), v);
}

// Real roots of x^3 + a x^2 + b x + c.
std::vector<double> monicCubicRoots(double a, double b, double c) {
    const double q = (a * a - 3 * b) / 9, r = (a * (2 * a * a - 9 * b) + 27 * c) / 54;
    const double q3 = q * q * q, r2 = r * r;
    // A discriminant within rounding of zero is a repeated root: three real roots.
    if (r2 <= q3 || r2 - q3 <= 64 * DBL_EPSILON * std::max(r2, std::fabs(q3))) {
        if (q <= 0) return {-a / 3, -a / 3, -a / 3};
        const double t = std::acos(std::clamp(r / std::sqrt(q3), -1.0, 1.0));
        const double s = -2 * std::sqrt(q);
        return {s * std::cos(t / 3) - a / 3, s * std::cos((t + 2 * M_PI) / 3) - a / 3,
                s * std::cos((t - 2 * M_PI) / 3) - a / 3};
    }
    double u = -std::cbrt(std::fabs(r) + std::sqrt(r2 - q3));
    if (r < 0) u = -u;
    return {u + (u != 0 ? q / u : 0) - a / 3};
}

// Real roots of a x^2 + b x + c (a may be 0); null when every coefficient is 0.
bool lowDegreeRoots(double a, double b, double c, std::vector<double>& roots) {
    if (a == 0) {
        if (b == 0) return c != 0;
        roots = {-c / b};
        return true;
    }
    const double d = b * b - 4 * a * c;
    if (d < 0) return true;
    // The form that avoids cancellation.
    const double s = -0.5 * (b + std::copysign(std::sqrt(d), b));
    if (s == 0) {
        roots = {0, 0};
    } else {
        roots = {s / a, c / s};
    }
    return true;
}

// p(z) and p'(z) for coefficients lowest power first.
void evaluate(const std::vector<Complex>& c, Complex z, Complex& p, Complex& dp) {
    p = c.back();
    dp = 0;
    for (size_t i = c.size() - 1; i-- > 0;) {
        dp = dp * z + p;
        p = p * z + c[i];
    }
}

} // namespace

int gxSolveCubic(const GxMat* coeffs, GxMat* roots) {
    if (!coeffs || !roots) GX_ERROR(GX_ERR_NULL_POINTER, "NULL matrix pointer is passed");
    std::vector<double> c = vectorValues(coeffs, 1, "The coefficients must be a 32F or 64F vector");
    if (c.size() != 3 && c.size() != 4)
        GX_ERROR(GX_ERR_BAD_SIZE, "The coefficients must have 3 or 4 elements");
    if (c.size() == 3) c.insert(c.begin(), 1.0);
    std::vector<double> found;
    int count;
    if (c[0] != 0) {
        found = monicCubicRoots(c[1] / c[0], c[2] / c[0], c[3] / c[0]);
        count = (int)found.size();
    } else {
        count = lowDegreeRoots(c[1], c[2], c[3], found) ? (int)found.size() : -1;
    }
    storeVector(roots, 1, found, "The roots must be a 32F or 64F vector of 3 elements");
    return count;
}

void gxSolvePoly(const GxMat* coeffs, GxMat* roots, int maxiter, int fig) {
    if (!coeffs || !roots) GX_ERROR(GX_ERR_NULL_POINTER, "NULL matrix pointer is passed");
    View cv = gx::ew::operand(coeffs);
    const int ccn = GX_MAT_CN(cv.type);
    std::vector<double> raw =
        vectorValues(coeffs, ccn == 2 ? 2 : 1, "The coefficients must be a 32F or 64F vector");
    std::vector<Complex> c(raw.size() / ccn);
    for (size_t i = 0; i < c.size(); i++)
        c[i] = Complex(raw[i * ccn], ccn == 2 ? raw[i * 2 + 1] : 0);
    const int n = (int)c.size() - 1;
    if (n < 1) GX_ERROR(GX_ERR_BAD_SIZE, "The polynomial must have a degree of at least 1");
    if (c[n] == 0.0) GX_ERROR(GX_ERR_BAD_ARG, "The highest coefficient must not be 0");
    View rv = gx::ew::operand(roots);
    if ((size_t)rv.size[0] * rv.size[1] != (size_t)n)
        GX_ERROR(GX_ERR_BAD_SIZE, "The roots must have one element per degree");

    // Start on a circle of the roots' geometric mean radius, at angles that avoid symmetry.
    double radius = 0;
    for (int i = 0; i < n && radius == 0; i++)
        if (c[i] != 0.0) radius = std::pow(std::abs(c[i] / c[n]), 1.0 / (n - i));
    if (radius == 0) radius = 1;
    std::vector<Complex> z(n);
    for (int k = 0; k < n; k++) z[k] = std::polar(radius, 2 * M_PI * k / n + 0.4);

    const double tol = std::max(std::pow(10.0, -std::max(fig, 0)), 4 * DBL_EPSILON);
    for (int iter = 0; iter < std::max(maxiter, 1); iter++) {
        bool converged = true;
        for (int k = 0; k < n; k++) {
            Complex p, dp;
            evaluate(c, z[k], p, dp);
            if (p == 0.0) continue;
            Complex sum = 0;
            for (int j = 0; j < n; j++)
                if (j != k && z[k] != z[j]) sum += 1.0 / (z[k] - z[j]);
            const Complex ratio = dp == 0.0 ? Complex(0) : p / dp;
            Complex w =
                dp == 0.0 ? Complex(tol * (1 + std::abs(z[k]))) : ratio / (1.0 - ratio * sum);
            if (!std::isfinite(w.real()) || !std::isfinite(w.imag())) w = ratio;
            z[k] -= w;
            if (std::abs(w) > tol * std::max(std::abs(z[k]), DBL_MIN)) converged = false;
        }
        if (converged) break;
    }
    std::vector<double> out(2 * (size_t)n);
    for (int k = 0; k < n; k++) {
        out[2 * k] = z[k].real();
        out[2 * k + 1] = z[k].imag();
    }
    storeVector(roots, 2, out, "The roots must be a two-channel 32F or 64F vector");
}
