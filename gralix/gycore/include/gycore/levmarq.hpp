// Levenberg-Marquardt minimisation of a sum of squared residuals: the one non-linear
// least-squares solver of the layer (calibration, pose, stereo and model refinement).
#pragma once

#include <functional>
#include <vector>

#include "gycore/values.hpp"

namespace gx {

// Fills the m residuals at params and, when jacobian is not null, their m x n Jacobian
// (row-major, one row per residual). n is params' length.
using LevMarqResiduals =
    std::function<void(const std::vector<double>& params, double* residuals, double* jacobian)>;

struct LevMarqResult {
    double error = 0; // sum of squared residuals at the returned parameters
    int iterations = 0;
};

// Minimises the sum of squares of m residuals over params, starting from its value.
// fixed (empty, or one flag per parameter) keeps flagged parameters at their start value.
// Stops after criteria.maxCount iterations (COUNT) or when a step changes the parameters
// by less than criteria.epsilon relative to their norm (EPS); both bits may be set, and
// a criteria of type 0 means 30 iterations and 1e-10.
LevMarqResult levMarq(std::vector<double>& params, int m, const LevMarqResiduals& residuals,
                      TermCriteria criteria = TermCriteria(),
                      const std::vector<bool>& fixed = std::vector<bool>());

} // namespace gx
