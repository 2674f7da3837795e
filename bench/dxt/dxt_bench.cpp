// The transforms of gycore on one core: 1-D complex and real double DFTs of smooth, mixed
// and prime lengths, 2-D complex and real DFTs of double and float, and 1-D and 2-D DCTs;
// where the build found FFTW, its transforms of the same shapes under FFTW_MEASURE plans
// (BM_Fftw*). dxt_peer.py runs these beside scipy.fft. The "flops" counter is the usual
// 5 n log2 n count per transform (n elements) divided by the time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "gycore/dxt.hpp"

#ifdef GX_BENCH_FFTW
#include <fftw3.h>
#endif

namespace {

// The fixed seed gives equal data for equal shapes and types. A complex element counts as two
// numbers in a row, hence cols * channels; a depth other than GX_64F is filled as float.
gx::Mat randomMat(int rows, int cols, int type) {
    gx::Mat m(rows, cols, type);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols * m.channels(); x++)
            if (m.depth() == GX_64F)
                m.ptr<double>(y)[x] = u(rng);
            else
                m.ptr<float>(y)[x] = (float)u(rng);
    return m;
}

void setFlops(benchmark::State& state, double n) {
    // The rate counter multiplies the value by the number of iterations and divides by the time.
    // For n = 1024 one transform counts as 5 * 1024 * 10 = 51200. The same formula serves real,
    // cosine and prime-length transforms, so it is a scale for speed and not their true operation
    // count.
    state.counters["flops"] =
        benchmark::Counter(5 * n * std::log2(n), benchmark::Counter::kIsIterationInvariantRate);
}

// Forward transforms of a rows x cols matrix of the given type (rows 1: a 1-D transform).
void forward(benchmark::State& state, int rows, int cols, int type, bool dct = false) {
    // Input and output are set up once before the loop, so filling them is not timed. The output
    // has the input's type, also for real transforms.
    gx::Mat src = randomMat(rows, cols, type), dst(rows, cols, type);
    GxMat s = src, d = dst;
    for (auto _ : state) {
        dct ? gxDCT(&s, &d, GX_DXT_FORWARD) : gxDFT(&s, &d, GX_DXT_FORWARD);
        // Marks the result as used, so that the compiler cannot drop the work.
        benchmark::DoNotOptimize(dst.data);
    }
    // For a 2-D transform n is the number of elements: 512 x 512 gives n = 262144 and log2 n = 18.
    setFlops(state, (double)rows * cols);
}

void BM_Dft1dComplexDouble(benchmark::State& state) {
    forward(state, 1, (int)state.range(0), GX_64FC2);
}
void BM_Dft1dRealDouble(benchmark::State& state) {
    forward(state, 1, (int)state.range(0), GX_64FC1);
}
void BM_Dft2dComplexDouble(benchmark::State& state) {
    forward(state, (int)state.range(0), (int)state.range(0), GX_64FC2);
}
void BM_Dft2dRealDouble(benchmark::State& state) {
    forward(state, (int)state.range(0), (int)state.range(0), GX_64FC1);
}
void BM_Dft2dComplexFloat(benchmark::State& state) {
    forward(state, (int)state.range(0), (int)state.range(0), GX_32FC2);
}
void BM_Dft2dRealFloat(benchmark::State& state) {
    forward(state, (int)state.range(0), (int)state.range(0), GX_32FC1);
}
void BM_Dct1dDouble(benchmark::State& state) {
    // The last argument selects gxDCT; the wrappers that leave it out run gxDFT.
    forward(state, 1, (int)state.range(0), GX_64FC1, true);
}
void BM_Dct2dFloat(benchmark::State& state) {
    forward(state, (int)state.range(0), (int)state.range(0), GX_32FC1, true);
}

// 1000 is 2^3 * 5^3, 1021 is prime, and 1024 and 4096 are powers of two, so the lengths take in
// easy and hard factorizations.
BENCHMARK(BM_Dft1dComplexDouble)->Arg(1000)->Arg(1021)->Arg(1024)->Arg(4096);
BENCHMARK(BM_Dft1dRealDouble)->Arg(1000)->Arg(1024)->Arg(4096);
// The argument is the side of a square matrix.
BENCHMARK(BM_Dft2dComplexDouble)->Arg(512)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dft2dRealDouble)->Arg(512)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dft2dComplexFloat)->Arg(512)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dft2dRealFloat)->Arg(512)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dct1dDouble)->Arg(4096);
BENCHMARK(BM_Dct2dFloat)->Arg(512)->Unit(benchmark::kMillisecond);

#ifdef GX_BENCH_FFTW
// FFTW's out-of-place transforms of the same shapes; planning is outside the timing.
enum FftwKind { COMPLEX, REAL };

// Runs one double precision plan, 1-D when rows is 1. The input is allocated for n complex
// numbers; a real transform reads only the first n doubles. Its output is cols / 2 + 1 complex
// values per row, which fits in the n allocated.
void fftwDouble(benchmark::State& state, int rows, int cols, FftwKind kind) {
    const size_t n = (size_t)rows * cols;
    double* in = fftw_alloc_real(2 * n);
    fftw_complex* out = fftw_alloc_complex(n);
    fftw_plan plan = kind == COMPLEX
                         ? (rows == 1 ? fftw_plan_dft_1d(cols, (fftw_complex*)in, out, FFTW_FORWARD,
                                                         FFTW_MEASURE)
                                      : fftw_plan_dft_2d(rows, cols, (fftw_complex*)in, out,
                                                         FFTW_FORWARD, FFTW_MEASURE))
                         : (rows == 1 ? fftw_plan_dft_r2c_1d(cols, in, out, FFTW_MEASURE)
                                      : fftw_plan_dft_r2c_2d(rows, cols, in, out, FFTW_MEASURE));
    // The input is filled after planning because FFTW_MEASURE runs trial transforms that overwrite
    // the arrays. The out-of-place forward transforms then leave the input intact, so each
    // iteration works on the same data.
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    for (size_t i = 0; i < 2 * n; i++) in[i] = u(rng);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    // Real transforms are counted like complex ones of the same n, as in forward(), so the figures
    // compare like with like between the two libraries.
    setFlops(state, (double)n);
}

// The single precision counterpart, with FFTW's fftwf_ functions, whose types and plans do not mix
// with the fftw_ ones. It plans 2-D transforms only, which is what its two callers ask for.
void fftwFloat(benchmark::State& state, int rows, int cols, FftwKind kind) {
    const size_t n = (size_t)rows * cols;
    float* in = fftwf_alloc_real(2 * n);
    fftwf_complex* out = fftwf_alloc_complex(n);
    fftwf_plan plan = kind == COMPLEX ? fftwf_plan_dft_2d(rows, cols, (fftwf_complex*)in, out,
                                                          FFTW_FORWARD, FFTW_MEASURE)
                                      : fftwf_plan_dft_r2c_2d(rows, cols, in, out, FFTW_MEASURE);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    // Filled after planning here too, for the same reason as in fftwDouble().
    for (size_t i = 0; i < 2 * n; i++) in[i] = u(rng);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    setFlops(state, (double)n);
}

void BM_Fftw1dComplexDouble(benchmark::State& state) {
    fftwDouble(state, 1, (int)state.range(0), COMPLEX);
}
void BM_Fftw1dRealDouble(benchmark::State& state) {
    fftwDouble(state, 1, (int)state.range(0), REAL);
}
void BM_Fftw2dComplexDouble(benchmark::State& state) {
    fftwDouble(state, (int)state.range(0), (int)state.range(0), COMPLEX);
}
void BM_Fftw2dRealDouble(benchmark::State& state) {
    fftwDouble(state, (int)state.range(0), (int)state.range(0), REAL);
}
void BM_Fftw2dComplexFloat(benchmark::State& state) {
    fftwFloat(state, (int)state.range(0), (int)state.range(0), COMPLEX);
}
void BM_Fftw2dRealFloat(benchmark::State& state) {
    fftwFloat(state, (int)state.range(0), (int)state.range(0), REAL);
}

// The sizes and units repeat those of the gycore DFT benchmarks above, so each result has a
// partner; the cosine transforms have none here.
BENCHMARK(BM_Fftw1dComplexDouble)->Arg(1000)->Arg(1021)->Arg(1024)->Arg(4096);
BENCHMARK(BM_Fftw1dRealDouble)->Arg(1000)->Arg(1024)->Arg(4096);
BENCHMARK(BM_Fftw2dComplexDouble)->Arg(512)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fftw2dRealDouble)->Arg(512)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fftw2dComplexFloat)->Arg(512)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fftw2dRealFloat)->Arg(512)->Arg(1000)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
