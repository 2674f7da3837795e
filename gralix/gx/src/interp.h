// Interpolation kernels shared by resizing and warping: the weights of the taps around a
// fractional offset f in [0, 1).
#pragma once

#include <cmath>

namespace gxi {

// Weights of the 4 taps around offset f in [0, 1): the cubic convolution kernel, a = -0.75.
inline void cubicWeights(double f, float* w) {
    const double a = -0.75;
    double x0 = 1 + f, x1 = f, x2 = 1 - f;
    w[0] = (float)(((a * x0 - 5 * a) * x0 + 8 * a) * x0 - 4 * a);
    w[1] = (float)(((a + 2) * x1 - (a + 3)) * x1 * x1 + 1);
    w[2] = (float)(((a + 2) * x2 - (a + 3)) * x2 * x2 + 1);
    w[3] = 1.f - w[0] - w[1] - w[2];
}

// Weights of the 8 taps: sinc(x) sinc(x / 4), normalised to sum 1.
inline void lanczos4Weights(double f, float* w) {
    const double pi = 3.14159265358979323846;
    double total = 0, v[8];
    for (int k = 0; k < 8; k++) {
        double x = f + 3 - k;
        v[k] = std::fabs(x) < 1e-12
                   ? 1.0
                   : 4 * std::sin(pi * x) * std::sin(pi * x / 4) / (pi * pi * x * x);
        total += v[k];
    }
    for (int k = 0; k < 8; k++) w[k] = (float)(v[k] / total);
}

} // namespace gxi
