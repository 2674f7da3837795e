// The Stockham passes two complex elements at a time; built with AVX2 where the compiler
// targets x86 (fft.cpp chooses at run time). No multiply is fused with an add, so every
// element rounds as in the scalar passes.
#include "fft_passes.hpp"

#if defined(__AVX2__)
#include <immintrin.h>

namespace gx {
namespace fft {

namespace {

// Two complex elements: (re0, im0, re1, im1).
struct Cx2 {
    __m256d v;
};
inline Cx2 operator+(Cx2 a, Cx2 b) {
    return {_mm256_add_pd(a.v, b.v)};
}
inline Cx2 operator-(Cx2 a, Cx2 b) {
    return {_mm256_sub_pd(a.v, b.v)};
}
inline Cx2 operator*(Cx2 a, double s) {
    return {_mm256_mul_pd(a.v, _mm256_set1_pd(s))};
}
// Negates the real (mask even) or imaginary (mask odd) parts.
inline __m256d negateEven(__m256d v) {
    return _mm256_xor_pd(v, _mm256_setr_pd(-0.0, 0.0, -0.0, 0.0));
}
inline __m256d negateOdd(__m256d v) {
    return _mm256_xor_pd(v, _mm256_setr_pd(0.0, -0.0, 0.0, -0.0));
}
template <bool INV> inline Cx2 rotate(Cx2 a) {
    const __m256d swapped = _mm256_permute_pd(a.v, 0x5); // (im, re)
    return {INV ? negateEven(swapped) : negateOdd(swapped)};
}
template <bool INV> inline Cx2 mulTw(Cx2 a, Cx2 w) {
    const __m256d re = _mm256_movedup_pd(w.v), im = _mm256_permute_pd(w.v, 0xF);
    const __m256d p1 = _mm256_mul_pd(a.v, re);                         // (ar wr, ai wr)
    const __m256d p2 = _mm256_mul_pd(_mm256_permute_pd(a.v, 0x5), im); // (ai wi, ar wi)
    return {_mm256_addsub_pd(p1, INV ? _mm256_xor_pd(p2, _mm256_set1_pd(-0.0)) : p2)};
}

struct Avx2Lane {
    using V = Cx2;
    static constexpr int lanes = 2;
    static V load(const Cx* p) { return {_mm256_loadu_pd(&p->re)}; }
    static V load(const Cf* p) { return {_mm256_cvtps_pd(_mm_loadu_ps(&p->re))}; }
    static void store(Cx* p, V v) { _mm256_storeu_pd(&p->re, v.v); }
    static void store(const RowSink<double>& y, V v) {
        _mm256_storeu_pd(y.values(), _mm256_mul_pd(v.v, _mm256_set1_pd(y.scale)));
    }
    static void store(const RowSink<float>& y, V v) {
        _mm_storeu_ps(y.values(), _mm256_cvtpd_ps(_mm256_mul_pd(v.v, _mm256_set1_pd(y.scale))));
    }
    static V splat(Cx w) { return {_mm256_setr_pd(w.re, w.im, w.re, w.im)}; }
    // lo and hi, wherever they lie, as one vector.
    static V pair(const Cx& lo, const Cx& hi) {
        return {_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&lo.re)),
                                     _mm_loadu_pd(&hi.re), 1)};
    }
};

// The first pass (stride 1) of radix 4 or 8: sub-transforms p and p + 1 side by side,
// their outputs interleaved on the way out; p = 0 and an odd last one go through the
// scalar butterfly.
template <bool INV, template <bool, typename> class Radix, typename In>
void firstPass(const Stage& st, const In* x, Cx* y) {
    using B = Radix<INV, Avx2Lane>;
    using BS = Radix<INV, ScalarLane>;
    constexpr int R = B::R;
    const int m = st.m;
    BS::template apply<false>(x, m, y, 1, nullptr);
    int p = 1;
    for (; p + 2 <= m; p += 2) {
        Cx2 a[R], w[R - 1];
        for (int k = 0; k < R; k++) a[k] = Avx2Lane::load(x + p + (size_t)k * m);
        const Cx* tw = &st.tw[(size_t)(R - 1) * p];
        for (int t = 0; t < R - 1; t++) w[t] = Avx2Lane::pair(tw[t], tw[t + R - 1]);
        B::template butterfly<true>(a, w);
        // Output t of p goes to y[R p + t], of p + 1 to y[R (p + 1) + t].
        double* out = &y[(size_t)R * p].re;
        for (int t = 0; t < R; t += 2) {
            _mm256_storeu_pd(out + 2 * t, _mm256_permute2f128_pd(a[t].v, a[t + 1].v, 0x20));
            _mm256_storeu_pd(out + 2 * (R + t), _mm256_permute2f128_pd(a[t].v, a[t + 1].v, 0x31));
        }
    }
    for (; p < m; p++)
        BS::template apply<true>(x + p, m, y + (size_t)R * p, 1, &st.tw[(size_t)(R - 1) * p]);
}

} // namespace

bool avx2PassesBuilt() {
    return true;
}

namespace {

// realSplitAt of k and k + 1 into out[k - k0]; with MIRROR (k < h - k) out is the body
// (element k at out[k - 1]) and receives elements h - k and h - k - 1 as well, from the same
// loads and twiddles (see realSplitMirrored).
template <bool MIRROR>
int realSplitPairs(const Cx* spec, const Cx* twiddle, int h, Cx* out, int k0, int k1) {
    int k = k0;
    for (; k + 2 <= k1; k += 2) {
        const Cx2 zk = Avx2Lane::load(spec + k);
        const __m256d back = _mm256_loadu_pd(&spec[h - k - 1].re); // elements h - k - 1, h - k
        const Cx2 zm = {negateOdd(_mm256_permute2f128_pd(back, back, 0x01))};
        const Cx2 even = (zk + zm) * 0.5, odd = zk - zm;
        const Cx2 o = rotate<false>(odd) * 0.5;
        const Cx2 w = Avx2Lane::load(twiddle + k);
        const Cx2 m = mulTw<false>(o, w);
        Avx2Lane::store(out + (MIRROR ? k - 1 : k - k0), even + m);
        if (MIRROR) {
            // Elements h - k - 1 and h - k on sums of their own: inputs back and the conjugates
            // of k + 1 and k, twiddles (-re, im) of those of k + 1 and k.
            const Cx2 zk2 = {back};
            const Cx2 zm2 = {negateOdd(_mm256_permute2f128_pd(zk.v, zk.v, 0x01))};
            const Cx2 w2 = {negateEven(_mm256_permute2f128_pd(w.v, w.v, 0x01))};
            const Cx2 even2 = (zk2 + zm2) * 0.5, odd2 = zk2 - zm2;
            const Cx2 m2 = mulTw<false>(rotate<false>(odd2) * 0.5, w2);
            Avx2Lane::store(out + (h - k - 2), even2 + m2);
        }
    }
    return k;
}

} // namespace

int realSplitAvx2(const Cx* spec, const Cx* twiddle, int h, Cx* out) {
    return realSplitPairs<false>(spec, twiddle, h, out, 1, h);
}

int realSplitMirroredAvx2(const Cx* spec, const Cx* twiddle, int h, Cx* body, int k0, int k1) {
    return realSplitPairs<true>(spec, twiddle, h, body, k0, k1);
}

namespace {

// Calls fn(k, w) for the pairs k, k + 1 from k0 while k + 2 <= k1, w their roots from f:
// fine[r], fine[r + 1] times coarse[q] within a block (k = b q + r), fine[b - 1], fine[0] times
// coarse[q], coarse[q + 1] across two. Returns the first k left. The factors are read into
// locals once, since the stores of fn may alias anything.
template <typename F> int forRootPairs(const RootFactors& f, int k0, int k1, F&& fn) {
    const Cx* coarse = f.coarse.data();
    const Cx* fine = f.fine.data();
    const int b = f.b;
    int k = k0, q = k0 / b, r = k0 % b;
    while (k + 2 <= k1) {
        const Cx2 c = Avx2Lane::splat(coarse[q]);
        for (; r + 1 < b && k + 2 <= k1; r += 2, k += 2)
            fn(k, mulTw<false>(Avx2Lane::load(fine + r), c));
        if (k + 2 > k1) break;
        if (r == b - 1) {
            fn(k, mulTw<false>(Avx2Lane::pair(fine[r], fine[0]),
                               Avx2Lane::pair(coarse[q], coarse[q + 1])));
            k += 2;
            r = 1;
        } else {
            r = 0;
        }
        q++;
    }
    return k;
}

} // namespace

// mul(coarse, fine) and mul(shift, spec) as the scalar forms round them.
int dctOutputsAvx2(const Cx* spec, const RootFactors& shift, int k0, int k1, double s, int n,
                   double* out) {
    const __m256d scale = _mm256_setr_pd(s, -s, s, -s);
    return forRootPairs(shift, k0, k1, [&](int k, Cx2 w) {
        const Cx2 u = mulTw<false>(Avx2Lane::load(spec + k), w);
        // (re0 s, -im0 s, re1 s, -im1 s) as out[k], out[k + 1] and out[n - k - 1], out[n - k].
        const __m256d v = _mm256_permute4x64_pd(_mm256_mul_pd(u.v, scale), 0x78); // 0, 2, 3, 1
        _mm_storeu_pd(out + k, _mm256_castpd256_pd128(v));
        _mm_storeu_pd(out + (n - k - 1), _mm256_extractf128_pd(v, 1));
    });
}

int dctInputsAvx2(const double* in, const RootFactors& shift, int k0, int k1, double s, int n,
                  Cx* spec) {
    return forRootPairs(shift, k0, k1, [&](int k, Cx2 w) {
        const __m128d x = _mm_loadu_pd(in + k), back = _mm_loadu_pd(in + (n - k - 1));
        const __m128d y = _mm_xor_pd(_mm_shuffle_pd(back, back, 1), _mm_set1_pd(-0.0));
        // (in[k], -in[n - k], in[k + 1], -in[n - k - 1]) times s, then 0.5.
        const Cx2 d = Cx2{_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpacklo_pd(x, y)),
                                               _mm_unpackhi_pd(x, y), 1)} *
                      s * 0.5;
        Avx2Lane::store(spec + k, mulTw<true>(d, w));
    });
}

int dctReorderAvx2(const double* in, int n, double* v) {
    int p = 0;
    for (; 2 * p + 4 <= n; p += 2) {
        // in[2p .. 2p + 3] as v[p], v[p + 1] and v[n - p - 2], v[n - p - 1].
        const __m256d x = _mm256_permute4x64_pd(_mm256_loadu_pd(in + 2 * p), 0x78); // 0, 2, 3, 1
        _mm_storeu_pd(v + p, _mm256_castpd256_pd128(x));
        _mm_storeu_pd(v + (n - p - 2), _mm256_extractf128_pd(x, 1));
    }
    return p;
}

int dctUnorderAvx2(const double* v, int n, double* out) {
    int p = 0;
    for (; 2 * p + 4 <= n; p += 2) {
        // v[p], v[p + 1], v[n - p - 2], v[n - p - 1] as out[2p .. 2p + 3].
        const __m256d x = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(v + p)),
                                               _mm_loadu_pd(v + (n - p - 2)), 1);
        _mm256_storeu_pd(out + 2 * p, _mm256_permute4x64_pd(x, 0x9C)); // 0, 3, 1, 2
    }
    return p;
}

namespace {

template <typename In>
bool runPass(const Stage& st, size_t S, const In* x, size_t Sx, Cx* y, bool inverse) {
    if (S == 1 && Sx == 1 && st.radix == 4) {
        inverse ? firstPass<true, passes::Radix4>(st, x, y)
                : firstPass<false, passes::Radix4>(st, x, y);
        return true;
    }
    if (S == 1 && Sx == 1 && st.radix == 8) {
        inverse ? firstPass<true, passes::Radix8>(st, x, y)
                : firstPass<false, passes::Radix8>(st, x, y);
        return true;
    }
    if (S < 2) return false;
    return inverse ? passes::runSmallRadix<true, Avx2Lane>(st, S, x, Sx, y)
                   : passes::runSmallRadix<false, Avx2Lane>(st, S, x, Sx, y);
}

template <typename T>
bool runPassInto(const Stage& st, size_t S, const Cx* x, const RowSink<T>& y, int batch,
                 bool inverse) {
    if (batch < 2) return false;
    return inverse ? passes::runSmallRadixInto<true, Avx2Lane>(st, S, x, y, batch)
                   : passes::runSmallRadixInto<false, Avx2Lane>(st, S, x, y, batch);
}

} // namespace

bool runPassAvx2(const Stage& st, size_t S, const Cx* x, const RowSink<float>& y, int batch,
                 bool inverse) {
    return runPassInto(st, S, x, y, batch, inverse);
}

bool runPassAvx2(const Stage& st, size_t S, const Cx* x, const RowSink<double>& y, int batch,
                 bool inverse) {
    return runPassInto(st, S, x, y, batch, inverse);
}

bool runPassAvx2(const Stage& st, size_t S, const Cx* x, size_t Sx, Cx* y, bool inverse) {
    return runPass(st, S, x, Sx, y, inverse);
}

bool runPassAvx2(const Stage& st, size_t S, const Cf* x, size_t Sx, Cx* y, bool inverse) {
    return runPass(st, S, x, Sx, y, inverse);
}

} // namespace fft
} // namespace gx

#else

namespace gx {
namespace fft {

bool avx2PassesBuilt() {
    return false;
}

bool runPassAvx2(const Stage&, size_t, const Cx*, size_t, Cx*, bool) {
    return false;
}

bool runPassAvx2(const Stage&, size_t, const Cf*, size_t, Cx*, bool) {
    return false;
}

bool runPassAvx2(const Stage&, size_t, const Cx*, const RowSink<float>&, int, bool) {
    return false;
}

bool runPassAvx2(const Stage&, size_t, const Cx*, const RowSink<double>&, int, bool) {
    return false;
}

int realSplitAvx2(const Cx*, const Cx*, int, Cx*) {
    return 1;
}

int realSplitMirroredAvx2(const Cx*, const Cx*, int, Cx*, int k0, int) {
    return k0;
}

int dctReorderAvx2(const double*, int, double*) {
    return 0;
}

int dctUnorderAvx2(const double*, int, double*) {
    return 0;
}

int dctOutputsAvx2(const Cx*, const RootFactors&, int k0, int, double, int, double*) {
    return k0;
}

int dctInputsAvx2(const double*, const RootFactors&, int k0, int, double, int, Cx*) {
    return k0;
}

} // namespace fft
} // namespace gx

#endif
