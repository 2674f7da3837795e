// Levenberg-Marquardt with Marquardt's diagonal scaling; the damped normal equations are
// solved by a Cholesky factorisation.
#include "gycore/levmarq.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include "gycore/error.h"

namespace gx {

namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// This plain sum, neither halved nor averaged, is what ends up in result.error.
double sumSquares(const std::vector<double>& r) {
    double s = 0;
    for (double v : r) s += v * v;
    return s;
}

} // namespace

// Updates params in place and only ever replaces them by a step that does not raise the error. The
// callback fills m residuals and a row-major m x n Jacobian that includes the columns of fixed
// parameters; it gets a null Jacobian when only the error is needed.
LevMarqResult levMarq(std::vector<double>& params, int m, const LevMarqResiduals& residuals,
                      TermCriteria criteria, const std::vector<bool>& fixed) {
    const int n = (int)params.size();
    if (m < 0 || (!fixed.empty() && (int)fixed.size() != n))
        GX_Error(GX_ERR_BAD_ARG, "levMarq: bad residual count or fixed-parameter mask");
    int maxIter = (criteria.type & TermCriteria::COUNT) ? std::max(criteria.maxCount, 1) : 30;
    double eps = (criteria.type & TermCriteria::EPS) ? std::max(criteria.epsilon, 0.0) : 1e-10;
    if (criteria.type == 0) maxIter = 30, eps = 1e-10;
    // With EPS alone the tolerance is meant to end the loop, so the iteration cap rises from 30 to
    // 1000. With COUNT alone eps stays 1e-10 and can still stop the loop early.
    if (criteria.type == TermCriteria::EPS) maxIter = 1000;

    // Maps a column of the reduced system to its parameter: with n = 4 and parameters 1 and 3
    // fixed, free is {0, 2}.
    std::vector<int> free;
    for (int i = 0; i < n; i++)
        if (fixed.empty() || !fixed[i]) free.push_back(i);
    const int k = (int)free.size();

    std::vector<double> r(m), rNew(m), jac((size_t)m * std::max(n, 1));
    residuals(params, r.data(), jac.data());
    LevMarqResult result;
    result.error = sumSquares(r);
    if (k == 0 || m == 0) return result;

    double lambda = 1e-3;
    std::vector<double> trial(params);
    for (int iter = 0; iter < maxIter; iter++) {
        Eigen::Map<const RowMajor> J(jac.data(), m, n);
        RowMajor Jf(m, k);
        for (int j = 0; j < k; j++) Jf.col(j) = J.col(free[j]);
        Eigen::Map<const Eigen::VectorXd> rv(r.data(), m);
        const Eigen::MatrixXd JtJ = Jf.transpose() * Jf;
        const Eigen::VectorXd Jtr = Jf.transpose() * rv;
        result.iterations = iter + 1;
        bool improved = false;
        double stepNorm = 0;
        // Raise the damping until a step lowers the error (or the damping is hopeless).
        while (lambda < 1e16) {
            Eigen::MatrixXd A = JtJ;
            // Damping in proportion to the diagonal makes the step independent of the parameters'
            // units: an entry of 4 with lambda 1e-3 becomes 4.004. The floor keeps some damping on
            // a parameter with a zero derivative.
            for (int j = 0; j < k; j++) A(j, j) += lambda * std::max(JtJ(j, j), 1e-12);
            Eigen::LDLT<Eigen::MatrixXd> ldlt(A);
            const Eigen::VectorXd step = ldlt.solve(-Jtr);
            if (ldlt.info() != Eigen::Success || !step.allFinite()) {
                lambda *= 10;
                continue;
            }
            // Each attempt restarts from params, as trial may hold a rejected step or, after a
            // swap, the previous parameters.
            trial = params;
            for (int j = 0; j < k; j++) trial[free[j]] += step(j);
            residuals(trial, rNew.data(), nullptr);
            const double e = sumSquares(rNew);
            if (std::isfinite(e) && e <= result.error) {
                stepNorm = step.norm();
                params.swap(trial);
                // Keeps r in step with params. The map rv now refers to the buffer of rNew, so it
                // must not be read again before the next iteration rebuilds it.
                r.swap(rNew);
                result.error = e;
                // Lambda carries over between iterations: two rejections take 1e-3 to 1e-1, and an
                // accepted step then lowers it to 1e-2.
                lambda = std::max(lambda * 0.1, 1e-12);
                improved = true;
                break;
            }
            lambda *= 10;
        }
        if (!improved) break;
        double pNorm = 0;
        for (int j = 0; j < k; j++) pNorm += params[free[j]] * params[free[j]];
        // The step is measured against the length of the free parameters; the added eps keeps the
        // bound above zero when they are all near 0.
        if (stepNorm <= eps * (std::sqrt(pNorm) + eps) || result.error == 0) break;
        residuals(params, r.data(), jac.data());
    }
    return result;
}

} // namespace gx
