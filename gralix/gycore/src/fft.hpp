// The transform engine of gycore: complex FFTs of any length (mixed radix 2, 3, 4, 5, 8 and
// small odd primes, Bluestein's chirp convolution for lengths with a larger prime factor),
// real transforms done as half-length complex ones, and the orthonormal DCT-II / DCT-III
// through the real FFT. Everything works in double precision on contiguous vectors.
//
// Plans (factorisation, twiddles, chirps) are built once per length and cached; a plan is
// immutable and may be shared. Transforms are unscaled: an inverse after a forward gives
// n times the input, except the DCT, whose basis is orthonormal.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace gx {
namespace fft {

struct Cx {
    double re, im;
};
// A single-precision complex element, as the input of a transform.
struct Cf {
    float re, im;
};
inline Cx operator+(Cx a, Cx b) {
    return {a.re + b.re, a.im + b.im};
}
inline Cx operator-(Cx a, Cx b) {
    return {a.re - b.re, a.im - b.im};
}
inline Cx operator*(Cx a, double s) {
    return {a.re * s, a.im * s};
}
inline Cx mul(Cx a, Cx b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Cx conj(Cx a) {
    return {a.re, -a.im};
}

// Asks for the cache lines of the bytes bytes at p, to be read or (WRITE) written.
template <bool WRITE = false> inline void prefetchBytes(const void* p, size_t bytes) {
    const char* c = (const char*)p;
    for (size_t o = 0; o < bytes; o += 64) __builtin_prefetch(c + o, WRITE);
    __builtin_prefetch(c + bytes - 1, WRITE);
}

// Where a batch of transforms leaves its results when they go straight into the rows of a
// matrix of T: element i of vector j at values 2 j and 2 j + 1 of the row at data + i step
// bytes, each value times scale rounded to T.
template <typename T> struct RowSink {
    unsigned char* data;
    size_t step;
    double scale;
    RowSink operator+(size_t rows) const { return {data + rows * step, step, scale}; }
    RowSink column(int j) const { return {data + 2 * sizeof(T) * (size_t)j, step, scale}; }
    T* values() const { return (T*)data; }
    // Asks for the values of count vectors in the row that lies rows further down.
    void prefetch(size_t rows, int count) const {
        prefetchBytes<true>(data + rows * step, 2 * sizeof(T) * (size_t)count);
    }
};

class ComplexPlan;

// Forward (e^-2pi i jk/n) or inverse (e^+2pi i jk/n) transforms of one length.
class ComplexFft {
  public:
    static std::shared_ptr<const ComplexFft> get(int n);
    int size() const { return n; }
    // Complex elements of scratch that run (batch 1) or runBatch needs.
    size_t workSize(int batch = 1) const;
    // out may be in; work holds workSize() elements.
    void run(const Cx* in, Cx* out, bool inverse, Cx* work) const;
    // The same from single-precision input, which the first pass widens as it reads it; out
    // and work do not overlap in. Gives the values of run on the widened input.
    void run(const Cf* in, Cx* out, bool inverse, Cx* work) const;
    // The transforms of batch vectors stored interleaved, element i of vector j at
    // i batch + j; each gives the same values as run. out may be in; work holds
    // workSize(batch) elements.
    void runBatch(const Cx* in, Cx* out, int batch, bool inverse, Cx* work) const;
    // The same with element i of vector j at in + i in_step + j (in_step >= batch): columns
    // of a matrix read in place. out and work do not overlap in.
    void runBatch(const Cx* in, size_t in_step, Cx* out, int batch, bool inverse, Cx* work) const;
    // Whether the last pass can write into rows, for the runBatch below: a plan of two or
    // more passes, the last of radix 2, 3, 4, 5 or 8.
    bool writesRows() const;
    // The same as the one above, the results in the rows of out, each value scaled and
    // rounded there as a copy of them would be; buffer holds batch n elements besides work.
    void runBatch(const Cx* in, size_t in_step, const RowSink<float>& out, int batch, bool inverse,
                  Cx* buffer, Cx* work) const;
    void runBatch(const Cx* in, size_t in_step, const RowSink<double>& out, int batch, bool inverse,
                  Cx* buffer, Cx* work) const;
    // Where a caller with only out and work (workSize() elements) places the input of
    // runPlaced, which transforms it into out, clobbering work: out or work.
    Cx* placedInput(Cx* out, Cx* work) const;
    void runPlaced(Cx* out, Cx* work, bool inverse) const;

    explicit ComplexFft(int n);
    ~ComplexFft();

  private:
    int n;
    std::unique_ptr<ComplexPlan> plan;
};

// Used only within the library: called directly, not through the symbol table.
#define GX_FFT_INTERNAL __attribute__((visibility("hidden")))

// Transforms of real vectors of one length; the spectrum is its first n / 2 + 1 elements.
class GX_FFT_INTERNAL RealFft {
  public:
    static std::shared_ptr<const RealFft> get(int n);
    int size() const { return n; }
    size_t workSize() const;
    // The scratch in two parts: the complex vector of the inner transform, its own scratch.
    size_t vectorSize() const { return (size_t)inner->size(); }
    size_t innerWorkSize() const { return inner->workSize(); }
    // half receives n / 2 + 1 elements; it may be in. Single-precision input is widened
    // as the first pass reads it, with the values of the transform of the widened input.
    void forward(const double* in, Cx* half, Cx* work) const;
    void forward(const float* in, Cx* half, Cx* work) const;
    void forward(const double* in, Cx* half, Cx* vec, Cx* inner_work) const;
    // Even n: forward from the n values the caller has written to placedInput(vec,
    // inner_work), with vec as the inner transform's vector; half may overlap inner_work.
    double* placedInput(Cx* vec, Cx* inner_work) const {
        return (double*)inner->placedInput(vec, inner_work);
    }
    void forwardPlaced(Cx* half, Cx* vec, Cx* inner_work) const;
    // Even n: the same spectrum in the packed layout of gycore/dxt.h (re 0, re and im of
    // 1 .. n / 2 - 1, re n / 2) straight into packed; packed may be in.
    void forwardPacked(const double* in, double* packed, Cx* work) const;
    void forwardPacked(const float* in, double* packed, Cx* work) const;
    // The real vector of the Hermitian spectrum given by its first n / 2 + 1 elements; the
    // imaginary parts of element 0 and (even n) element n / 2 are taken as 0. out may be half.
    void inverse(const Cx* half, double* out, Cx* work) const;
    void inverse(const Cx* half, double* out, Cx* vec, Cx* inner_work) const;

    explicit RealFft(int n);

  private:
    template <typename T> void forwardFrom(const T* in, Cx* half, Cx* vec, Cx* inner_work) const;
    template <typename T> void packedFrom(const T* in, double* packed, Cx* work) const;
    // Even n: element 0 of the spectrum into first, 1 .. n / 2 - 1 into body, n / 2 into
    // last, from the transform spec of the even and odd elements as one complex vector.
    void split(const Cx* spec, Cx* first, Cx* body, Cx* last) const;

    int n;
    std::shared_ptr<const ComplexFft> inner; // length n / 2 (even n) or n (odd n)
    // Even n: e^-2pi i k/n for k <= n / 2 is table[k] for k < direct; when 8 divides n only
    // k <= n / 4 are kept, the others the exact mirrors (-re, im) of table[n / 2 - k].
    Cx twiddle(int k) const {
        return k < direct ? table[k] : Cx{-table[n / 2 - k].re, table[n / 2 - k].im};
    }
    std::vector<Cx> table;
    int direct = 0;
};

// w_N^k = e^(-2 pi i k / N) for k < count as products mul(coarse[q], fine[r]) (k = b q + r,
// b the least with b^2 >= count) of two exact roots: about 2 sqrt(count) cosines and sines,
// each product within a few units of the last place.
struct GX_FFT_INTERNAL RootFactors {
    RootFactors(long long N, int count);
    int b;
    std::vector<Cx> coarse, fine; // w_N^(b q), w_N^r
};

// Orthonormal DCT-II (forward) and its transpose DCT-III (inverse) of one length.
class GX_FFT_INTERNAL Dct {
  public:
    static std::shared_ptr<const Dct> get(int n);
    // Scratch of a transform in place (or any inverse), and of a forward one out of place.
    size_t workSize(bool in_place = true) const;
    // out may be in.
    void forward(const double* in, double* out, Cx* work) const;
    void inverse(const double* in, double* out, Cx* work) const;

    explicit Dct(int n);

  private:
    // The real FFT's vector and its inner scratch within work (and out).
    Cx* fftVector(double* out, Cx* work) const;
    Cx* fftWork(Cx* work) const;

    int n;
    std::shared_ptr<const RealFft> real;
    RootFactors shift; // e^(-i pi k / 2n), k <= n / 2
};

// The smallest 2^a 3^b 5^c not below n (1 for n <= 1); -1 when no int is that large.
int optimalSize(int n);

} // namespace fft
} // namespace gx
