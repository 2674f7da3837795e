// Test of the polynomial root finders: roots are made up, multiplied out into
// coefficients and found again (all degrees), and found by the cubic solver (degree 3).
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "baseprobe.hpp"
#include "gycore/arithm.h"
#include "gycore/array.h"
#include "gycore/mat.hpp"
#include "gycore/mathfuncs.h"
#include "gycore/mathfuncs.hpp"
#include "gycore/rng.h"

namespace {

using Complex = std::complex<double>;

// Orders by real part, then by imaginary part when the real parts agree within a tolerance
// relative to q. Conjugate pairs share a real part, so the member with the negative imaginary part
// comes first, even if the solver's real parts differ slightly.
bool rootBefore(const Complex& p, const Complex& q) {
    if (std::fabs(p.real() - q.real()) > std::fabs(q.real()) * 1.1920928955078125e-07)
        return p.real() < q.real();
    return p.imag() < q.imag();
}

class GX_SolvePolyTest : public GxTest {
  public:
    GX_SolvePolyTest() : GxTest("solve-poly", "gxSolvePoly", "") {}

  protected:
    void run(int) override {
        // The fixed seed gives the same polynomials on each run.
        gx::RNG rng(~0ULL);
        auto u = [&rng] { return rng.next() * 2.3283064365386963e-10; };
        int progress = 0;
        for (int i = 0; i < 1000; i++) {
            progress = update_progress(progress, i - 1, 1000, 0.0);
            // The degree lies between 1 and 13.
            const int n = rng.next() % 13 + 1;
            std::vector<Complex> r(n), ar(n), cplx_coeffs(n + 1);
            for (int k = 0; k < n;) {
                // A conjugate pair needs two free slots, so the last slot always takes a real
                // root. Pairs keep the coefficients real.
                if (rng.next() % 3 != 0 && k != n - 1) {
                    // The imaginary part is at least 1, which keeps pairs clearly apart from real
                    // roots in cubic_check.
                    const double im = 50 * u() + 1, re = 50 * u();
                    r[k] = Complex(re, im);
                    r[k + 1] = Complex(re, -im);
                    k += 2;
                } else {
                    r[k++] = Complex(50 * u(), 0);
                }
            }
            // The coefficients of the product of (x - r[k]), lowest power first.
            for (unsigned s = 0; s < (1u << n); s++) {
                // Each bit set in s takes -r[k] from a factor and each clear bit takes x. For
                // roots 2 and 3 the four subsets give 1 for x squared, -2 - 3 = -5 for x and 6 for
                // the constant. The empty subset makes the leading coefficient 1.
                Complex p = 1;
                int size = 0;
                for (int k = 0; k < n; k++)
                    if (s & (1u << k)) {
                        p *= -r[k];
                        size++;
                    }
                cplx_coeffs[n - size] += p;
            }
            if (!solve_case(n, i & 1, r, ar, cplx_coeffs)) return;
        }
    }

    // Attempts with more and more iterations; false after a failure is recorded.
    bool solve_case(int n, int flip, std::vector<Complex>& r, std::vector<Complex>& ar,
                    const std::vector<Complex>& cplx_coeffs) {
        std::vector<double> real_coeffs(n + 1), solver_roots(2 * n), ar2(n, 0.0);
        double diff = 0;
        // The limit runs 100, 200, 400 and so on to 6400, seven attempts at most. Toggling flip
        // lets a cubic be tried with both coefficient precisions.
        for (int maxiter = 100; maxiter < 10000; maxiter *= 2, flip = (flip + 1) % 2) {
            // Only the real parts are kept, since the imaginary parts of conjugate pairs cancel up
            // to rounding.
            for (int m = 0; m <= n; m++) real_coeffs[m] = cplx_coeffs[m].real();
            // Both headers point into the vectors, so the solver writes its real and imaginary
            // parts straight into solver_roots.
            GxMat coeffs = gxMat(n + 1, 1, GX_64FC1, real_coeffs.data());
            GxMat roots = gxMat(n, 1, GX_64FC2, solver_roots.data());
            gxSolvePoly(&coeffs, &roots, maxiter, 100);
            for (int k = 0; k < n; k++)
                ar[k] = Complex(solver_roots[2 * k], solver_roots[2 * k + 1]);
            // The solver returns roots in its own order. Sorting both lists by the same rule lets
            // them be compared index by index.
            std::sort(r.begin(), r.end(), rootBefore);
            std::sort(ar.begin(), ar.end(), rootBefore);
            const bool ok = n != 3 || cubic_check(coeffs, flip, r, ar2);
            double err = 0, size = 0;
            for (int k = 0; k < n; k++) {
                err += std::abs(r[k] - ar[k]);
                size += std::fabs(r[k].real()) + std::fabs(r[k].imag());
            }
            // The summed distance between matching roots, relative to the summed size of the true
            // ones.
            diff = err / size;
            if (ok && diff < 0.0001) return true;
        }
        ts->record_result(GxTS::RESULT_BAD_OUTPUT, -1);
        ts->write_message(GxTS::STREAM_TEST_LOG, "too big diff = %g\n", diff);
        // For degrees other than 3 this list still holds its initial zeros; for cubics it holds
        // the roots found in the last attempt.
        for (size_t k = 0; k < ar2.size(); k++)
            ts->write_message(GxTS::STREAM_TEST_LOG, "ar2[%d]=%g\n", (int)k, ar2[k]);
        ts->write_message(GxTS::STREAM_TEST_LOG, "\n");
        for (int k = 0; k < n; k++)
            ts->write_message(GxTS::STREAM_TEST_LOG, "r[%d]=(%g, %g)\n", k, r[k].real(),
                              r[k].imag());
        ts->write_message(GxTS::STREAM_TEST_LOG, "\n");
        for (int k = 0; k < n; k++)
            ts->write_message(GxTS::STREAM_TEST_LOG, "ar[%d]=(%g, %g)\n", k, ar[k].real(),
                              ar[k].imag());
        return false;
    }

    // The real roots of gx::solveCubic (from 64-bit or, with flip, 32-bit coefficients,
    // highest power first) against the real made-up roots.
    bool cubic_check(GxMat& coeffs, int flip, const std::vector<Complex>& r,
                     std::vector<double>& ar2) {
        ar2.assign(3, 0.0);
        // The matrix writes into the storage of ar2, so the vector must keep its three elements
        // until the solver is done.
        gx::Mat roots(3, 1, GX_64FC1, ar2.data());
        // Reverses the column in place because the cubic solver expects the highest power first.
        // The second flip restores the caller's order.
        gxFlip(&coeffs, nullptr, 0);
        gx::Mat c(&coeffs, false);
        int count;
        if (flip == 0) {
            count = gx::solveCubic(c, roots);
        } else {
            gx::Mat c32;
            c.convertTo(c32, GX_32F);
            count = gx::solveCubic(c32, roots);
        }
        gxFlip(&coeffs, nullptr, 0);
        if (count > 0) std::sort(ar2.begin(), ar2.begin() + count);
        // A negative count is treated as an empty list.
        ar2.resize(std::max(count, 0));
        std::vector<double> ar1;
        // r is already sorted, so the real roots are collected in rising order, as in ar2.
        for (int k = 0; k < 3; k++)
            if (std::fabs(r[k].imag()) < 2.220446049250313e-16) ar1.push_back(r[k].real());
        // The counts must match before values are compared, which also keeps the index into ar2
        // within range.
        bool ok = count == (int)ar1.size();
        if (ok && count > 0) {
            double err = 0, size = 0;
            for (size_t m = 0; m < ar1.size(); m++) {
                err += std::fabs(ar1[m] - ar2[m]);
                size += std::fabs(ar1[m]);
            }
            ok = err / size < 0.0001;
        }
        return ok;
    }
};

} // namespace

BASEPROBE_TEST(solvePolyTest, GX_SolvePolyTest)
