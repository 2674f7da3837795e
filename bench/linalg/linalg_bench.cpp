// Matrix products, solvers, decompositions and element-wise functions of gycore on one
// core; the BLAS entries give the single-threaded OpenBLAS figures for the same products,
// the LAPACK entries its LU solve, inverse and determinant of the same systems (the copy
// that keeps the matrix, which LAPACK overwrites, included).
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <vector>

#include "gycore/arithm.h"
#include "gycore/linalg.h"
#include "gycore/mat.hpp"
#include "gycore/mathfuncs.h"
#include "gycore/rng.h"

extern "C" {
// LAPACK's Fortran routines, declared by hand: each argument goes by pointer, matrices are
// column-major and lda is the distance between columns. getrf replaces a with its L and U factors
// and fills ipiv with one-based row swaps.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// Needs the factors and ipiv left by getrf. b holds the right-hand side on entry and the solution
// on return.
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info);
// Turns the factors from getrf into the inverse in place, using work as scratch space of lwork
// elements.
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
             const int* lwork, int* info);
void sgetrf_(const int* m, const int* n, float* a, const int* lda, int* ipiv, int* info);
void sgetrs_(const char* trans, const int* n, const int* nrhs, const float* a, const int* lda,
             const int* ipiv, float* b, const int* ldb, int* info);
void sgetri_(const int* n, float* a, const int* lda, const int* ipiv, float* work, const int* lwork,
             int* info);
}

namespace {

// The generator is local and its seed fixed, so runs are repeatable and two calls with the same
// arguments give equal matrices. In the square products a and b therefore hold the same values.
gx::Mat randomMat(int rows, int cols, int type, double low = -1, double high = 1) {
    gx::Mat m(rows, cols, type);
    gx::RNG rng(12345);
    rng.fill(m, gx::RNG::UNIFORM, gx::Scalar::all(low), gx::Scalar::all(high));
    return m;
}

// Square products (n, n, n) and the tall 1000 x 3 times 3 x 3 shape (rows 1000, k 3).
void gemmArgs(benchmark::internal::Benchmark* b) {
    for (int n : {256, 512, 1024}) b->Args({n, n});
    b->Args({1000, 3});
}

// Because n is k, b is always square: the arguments {1000, 3} multiply 1000 x 3 by 3 x 3 into 1000
// x 3. Matrices and headers are made before the loop, which leaves only the product in the timing.
template <int Type> void BM_gxGEMM(benchmark::State& state) {
    const int m = state.range(0), k = state.range(1), n = k;
    gx::Mat a = randomMat(m, k, Type), b = randomMat(k, n, Type), d(m, n, Type);
    GxMat ha = a, hb = b, hd = d;
    for (auto _ : state) {
        // The null third matrix with factor 0 means nothing is added to the product, and flags 0
        // means neither factor is transposed.
        gxGEMM(&ha, &hb, 1, nullptr, 0, &hd, 0);
        benchmark::ClobberMemory();
    }
    // Each of the m * n results takes k multiplications and k additions. Starting with 2.0 makes
    // the whole chain double: for n = 1024 the count is 2147483648, one more than a 32-bit int
    // holds. kIsRate then divides the total by the measured time.
    state.counters["GFLOPS"] = benchmark::Counter(2.0 * m * n * k * state.iterations() * 1e-9,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK_TEMPLATE(BM_gxGEMM, GX_32FC1)->Apply(gemmArgs)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_gxGEMM, GX_64FC1)->Apply(gemmArgs)->Unit(benchmark::kMillisecond);

// Same shapes, inputs and operation count as BM_gxGEMM, so the two rates compare directly. The
// leading dimensions are the column counts k, n and n, which requires rows stored without padding.
template <int Type> void BM_blasGEMM(benchmark::State& state) {
    const int m = state.range(0), k = state.range(1), n = k;
    gx::Mat a = randomMat(m, k, Type), b = randomMat(k, n, Type), d(m, n, Type);
    for (auto _ : state) {
        // An ordinary if, so both branches are compiled for either Type and must stay valid for
        // both; the constant condition picks the one that matches the stored elements.
        if (Type == GX_32FC1)
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1, a.ptr<float>(), k,
                        b.ptr<float>(), n, 0, d.ptr<float>(), n);
        else
            cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1, a.ptr<double>(), k,
                        b.ptr<double>(), n, 0, d.ptr<double>(), n);
        benchmark::ClobberMemory();
    }
    state.counters["GFLOPS"] = benchmark::Counter(2.0 * m * n * k * state.iterations() * 1e-9,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK_TEMPLATE(BM_blasGEMM, GX_32FC1)->Apply(gemmArgs)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_blasGEMM, GX_64FC1)->Apply(gemmArgs)->Unit(benchmark::kMillisecond);

// A well-conditioned square matrix: random plus n on the diagonal.
gx::Mat system(int n, int type) {
    // Entries lie between -1 and 1, so adding n makes the diagonal outweigh the rest of its row.
    // For n = 100 a diagonal entry is at least 99, while the other 99 entries add up to at most 99
    // in magnitude.
    gx::Mat a = randomMat(n, n, type);
    for (int i = 0; i < n; i++) {
        if (type == GX_32FC1)
            a.at<float>(i, i) += n;
        else
            a.at<double>(i, i) += n;
    }
    return a;
}

// The system is built once, outside the timing. DoNotOptimize keeps the returned value alive so
// that the call counts as used.
template <int Type> void BM_solve(benchmark::State& state) {
    const int n = state.range(0), method = state.range(1);
    gx::Mat a = system(n, Type), b = randomMat(n, 1, Type), x(n, 1, Type);
    GxMat ha = a, hb = b, hx = x;
    for (auto _ : state) benchmark::DoNotOptimize(gxSolve(&ha, &hb, &hx, method));
}
// ArgsProduct crosses the two lists, giving four runs: sizes 100 and 500, each with GX_LU and
// GX_SVD. The order of the lists must match range(0) and range(1).
BENCHMARK_TEMPLATE(BM_solve, GX_32FC1)
    ->ArgsProduct({{100, 500}, {GX_LU, GX_SVD}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_solve, GX_64FC1)
    ->ArgsProduct({{100, 500}, {GX_LU, GX_SVD}})
    ->Unit(benchmark::kMillisecond);

template <int Type> void BM_invert(benchmark::State& state) {
    const int n = state.range(0), method = state.range(1);
    gx::Mat a = system(n, Type), inv(n, n, Type);
    GxMat ha = a, hi = inv;
    for (auto _ : state) benchmark::DoNotOptimize(gxInvert(&ha, &hi, method));
}
BENCHMARK_TEMPLATE(BM_invert, GX_32FC1)
    ->ArgsProduct({{100, 500}, {GX_LU, GX_SVD}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_invert, GX_64FC1)
    ->ArgsProduct({{100, 500}, {GX_LU, GX_SVD}})
    ->Unit(benchmark::kMillisecond);

// Takes the size alone, as gxDet has no method argument; its LAPACK counterpart is the DET job of
// BM_lapackLu.
template <int Type> void BM_det(benchmark::State& state) {
    const int n = state.range(0);
    gx::Mat a = system(n, Type);
    GxMat ha = a;
    for (auto _ : state) benchmark::DoNotOptimize(gxDet(&ha));
}
BENCHMARK_TEMPLATE(BM_det, GX_32FC1)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_det, GX_64FC1)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// The same three jobs through LAPACK's getrf, getrs and getri.
enum LuJob { SOLVE, INVERT, DET };

// The overloads choose the double or float routine from the pointer type, so BM_lapackLu needs one
// body for both. n serves as rows, columns and lda, hence a must be square and packed.
void getrf(int n, double* a, int* ipiv) {
    int info;
    dgetrf_(&n, &n, a, &n, ipiv, &info);
}
void getrf(int n, float* a, int* ipiv) {
    int info;
    sgetrf_(&n, &n, a, &n, ipiv, &info);
}
// "T" solves with the transpose of the factored matrix. The single right-hand side in b is
// overwritten by the solution.
void getrs(int n, const double* a, const int* ipiv, double* b) {
    int one = 1, info;
    dgetrs_("T", &n, &one, a, &n, ipiv, b, &n, &info);
}
void getrs(int n, const float* a, const int* ipiv, float* b) {
    int one = 1, info;
    sgetrs_("T", &n, &one, a, &n, ipiv, b, &n, &info);
}
// Must follow getrf on the same a and ipiv. lwork has to be at least n; more room lets LAPACK work
// in blocks.
void getri(int n, double* a, const int* ipiv, double* work, int lwork) {
    int info;
    dgetri_(&n, a, &n, ipiv, work, &lwork, &info);
}
void getri(int n, float* a, const int* ipiv, float* work, int lwork) {
    int info;
    sgetri_(&n, a, &n, ipiv, work, &lwork, &info);
}

// Each iteration copies a afresh, factors the copy and finishes with the step its job asks for.
// Only that last step differs, so the gap between jobs shows its cost.
template <int Type> void BM_lapackLu(benchmark::State& state) {
    using T = std::conditional_t<Type == GX_32FC1, float, double>;
    const int n = state.range(0), job = state.range(1), lwork = 64 * n;
    gx::Mat a = system(n, Type), b = randomMat(n, 1, Type);
    std::vector<T> lu((size_t)n * n), x(n), work(lwork);
    std::vector<int> ipiv(n);
    for (auto _ : state) {
        // Row-major a is the column-major transpose: solve with it transposed.
        std::copy(a.ptr<T>(), a.ptr<T>() + (size_t)n * n, lu.begin());
        // Works on the fresh copy: without it the second iteration would factor the factors of the
        // first.
        getrf(n, lu.data(), ipiv.data());
        if (job == SOLVE) {
            // getrs overwrites its right-hand side, so b is copied again for each solve.
            std::copy(b.ptr<T>(), b.ptr<T>() + n, x.begin());
            getrs(n, lu.data(), ipiv.data(), x.data());
        } else if (job == INVERT) {
            // No transposing is needed here: the inverse of a transpose is the transpose of the
            // inverse, so lu read by rows is the inverse of a.
            getri(n, lu.data(), ipiv.data(), work.data(), lwork);
        } else {
            // The determinant is the product of U's diagonal, negated once per row swap;
            // transposing does not change it. ipiv is one-based, so ipiv[i] == i + 1 means no
            // swap. For rows (0, 2) and (3, 0) the one swap and the diagonal 3, 2 give -3 * 2 =
            // -6.
            double d = 1;
            for (int i = 0; i < n; i++)
                d *= ipiv[i] != i + 1 ? -lu[(size_t)i * n + i] : lu[(size_t)i * n + i];
            benchmark::DoNotOptimize(d);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK_TEMPLATE(BM_lapackLu, GX_32FC1)
    ->ArgsProduct({{100, 500}, {SOLVE, INVERT, DET}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_lapackLu, GX_64FC1)
    ->ArgsProduct({{100, 500}, {SOLVE, INVERT, DET}})
    ->Unit(benchmark::kMillisecond);

// Full decomposition: W, U and V.
template <int Type> void BM_svd(benchmark::State& state) {
    const int n = state.range(0);
    gx::Mat a = randomMat(n, n, Type), w(n, 1, Type), u(n, n, Type), v(n, n, Type);
    GxMat ha = a, hw = w, hu = u, hv = v;
    for (auto _ : state) gxSVD(&ha, &hw, &hu, &hv, 0);
}
BENCHMARK_TEMPLATE(BM_svd, GX_32FC1)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_svd, GX_64FC1)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// Multiplying r by its own transpose gives a symmetric matrix with no negative eigenvalues, up to
// rounding. This happens once before the loop, so the product is not timed. Note that gxEigenVV
// takes the vectors before the values.
template <int Type> void BM_eigen(benchmark::State& state) {
    const int n = state.range(0);
    gx::Mat r = randomMat(n, n, Type), s(n, n, Type), values(n, 1, Type), vectors(n, n, Type);
    GxMat hr = r, hs = s, hl = values, hv = vectors;
    gxGEMM(&hr, &hr, 1, nullptr, 0, &hs, GX_GEMM_B_T);
    for (auto _ : state) gxEigenVV(&hs, &hv, &hl);
}
BENCHMARK_TEMPLATE(BM_eigen, GX_32FC1)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_eigen, GX_64FC1)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// Element-wise functions on 1e6 floats.
enum Func { EXP, LOG, POW, SQRT };
void BM_elementwise(benchmark::State& state) {
    const int n = 1000000;
    // The range 0.01 to 10 stays above zero, which keeps the logarithm finite and the root and the
    // power 2.5 real.
    gx::Mat src = randomMat(1, n, GX_32FC1, 0.01, 10), dst(1, n, GX_32FC1);
    GxMat hs = src, hd = dst;
    for (auto _ : state) {
        // Choosing the function inside the loop costs next to nothing beside a million elements.
        switch (state.range(0)) {
        case EXP:
            gxExp(&hs, &hd);
            break;
        case LOG:
            gxLog(&hs, &hd);
            break;
        case POW:
            gxPow(&hs, &hd, 2.5);
            break;
        default:
            gxSqrt(&hs, &hd);
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)n);
}
// DenseRange runs every value from EXP to SQRT inclusive, so it relies on these being the first
// and last of consecutive enumerators. A function added between them is registered at once, but
// runs as the square root until it has its own case.
BENCHMARK(BM_elementwise)->DenseRange(EXP, SQRT)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
