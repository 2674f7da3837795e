// The butterfly passes (radices 2, 3, 4, 5 and 8) of the Stockham transform, written once over a
// lane type: ScalarLane (one complex element at a time) or a vector of complex elements
// (fft_avx2.cpp). A pass reads x and writes y; at sub-transform p it applies the same twiddles to
// the S columns q of its stride, which the lanes take side by side. A batch of k vectors stored
// interleaved (element i of vector j at i k + j) runs the same passes with every stride times k.
// Lane types provide load (of Cx, and of Cf widened exactly, for first passes that read single
// precision), store and splat and, for their value type V, +, -, * double, rotate<INV> and
// mulTw<INV> rounding as the scalar forms do, so that every lane type gives the same results.
#pragma once

#include <cstddef>
#include <vector>

#include "fft.hpp"

namespace gx {
namespace fft {

// One pass of a length-L sub-transform stage: radix R, m = L / R, stride S.
struct Stage {
    int radix, m, stride;
    const Cx* tw;          // w_L^(p t), p < m, 1 <= t < R (held by the plan)
    std::vector<Cx> roots; // w_R^j, j < R (generic radices)
};

// a * w for the forward transform, a * conj(w) for the inverse.
template <bool INV> inline Cx mulTw(Cx a, Cx w) {
    return INV ? Cx{a.re * w.re + a.im * w.im, a.im * w.re - a.re * w.im} : mul(a, w);
}
// a * (-i) forward, a * i inverse.
template <bool INV> inline Cx rotate(Cx a) {
    return INV ? Cx{-a.im, a.re} : Cx{a.im, -a.re};
}

struct ScalarLane {
    using V = Cx;
    static constexpr int lanes = 1;
    static V load(const Cx* p) { return *p; }
    static V load(const Cf* p) { return {p->re, p->im}; }
    static void store(Cx* p, V v) { *p = v; }
    template <typename T> static void store(const RowSink<T>& y, V v) {
        T* p = y.values();
        p[0] = (T)(v.re * y.scale);
        p[1] = (T)(v.im * y.scale);
    }
    static V splat(Cx w) { return w; }
};

namespace passes {

// Butterflies of R inputs at x + k sm into outputs at y + t S; w holds the R - 1 twiddles.
template <bool INV, typename L> struct Radix2 {
    enum { R = 2 };
    template <bool TW, typename In, typename Y>
    static void apply(const In* x, size_t sm, Y y, size_t S, const typename L::V* w) {
        auto a0 = L::load(x), a1 = L::load(x + sm);
        L::store(y, a0 + a1);
        L::store(y + S, mulTw<INV>(a0 - a1, w[0]));
    }
};

template <bool INV, typename L> struct Radix3 {
    enum { R = 3 };
    template <bool TW, typename In, typename Y>
    static void apply(const In* x, size_t sm, Y y, size_t S, const typename L::V* w) {
        const double h = 0.86602540378443864676; // sin(2 pi / 3)
        auto a0 = L::load(x), a1 = L::load(x + sm), a2 = L::load(x + 2 * sm);
        auto t1 = a1 + a2, t2 = a1 - a2;
        auto mid = a0 - t1 * 0.5, s = rotate<INV>(t2 * h);
        L::store(y, a0 + t1);
        L::store(y + S, mulTw<INV>(mid + s, w[0]));
        L::store(y + 2 * S, mulTw<INV>(mid - s, w[1]));
    }
};

// Radix 4 leaves out the twiddles of p = 0 (all 1).
template <bool INV, typename L> struct Radix4 {
    enum { R = 4 };
    using V = typename L::V;
    // a holds the inputs and receives the outputs.
    template <bool TW> static void butterfly(V* a, const V* w) {
        V t0 = a[0] + a[2], t1 = a[0] - a[2], t2 = a[1] + a[3], t3 = rotate<INV>(a[1] - a[3]);
        a[0] = t0 + t2;
        if (TW) {
            a[1] = mulTw<INV>(t1 + t3, w[0]);
            a[2] = mulTw<INV>(t0 - t2, w[1]);
            a[3] = mulTw<INV>(t1 - t3, w[2]);
        } else {
            a[1] = t1 + t3;
            a[2] = t0 - t2;
            a[3] = t1 - t3;
        }
    }
    template <bool TW, typename In, typename Y>
    static void apply(const In* x, size_t sm, Y y, size_t S, const V* w) {
        V a[4] = {L::load(x), L::load(x + sm), L::load(x + 2 * sm), L::load(x + 3 * sm)};
        butterfly<TW>(a, w);
        for (int t = 0; t < 4; t++) L::store(y + t * S, a[t]);
    }
};

// Radix 8 as two radix-4 butterflies over the sums and the twiddled differences of the
// halves; it leaves out the twiddles of p = 0 like radix 4.
template <bool INV, typename L> struct Radix8 {
    enum { R = 8 };
    using V = typename L::V;
    template <bool TW> static void butterfly(V* a, const V* w) {
        const double h = 0.70710678118654752440; // 1 / sqrt 2
        V b0 = a[0] + a[4], b1 = a[0] - a[4], c0 = a[2] + a[6], c1 = a[2] - a[6];
        V d0 = a[1] + a[5], d1 = a[1] - a[5], e0 = a[3] + a[7], e1 = a[3] - a[7];
        // The differences times w8^k, k = 0 .. 3.
        V dr = (d1 + rotate<INV>(d1)) * h, cr = rotate<INV>(c1), er = (rotate<INV>(e1) - e1) * h;
        V s0 = b0 + c0, s1 = b0 - c0, s2 = d0 + e0, s3 = rotate<INV>(d0 - e0);
        V u0 = b1 + cr, u1 = b1 - cr, u2 = dr + er, u3 = rotate<INV>(dr - er);
        a[0] = s0 + s2;
        if (TW) {
            a[1] = mulTw<INV>(u0 + u2, w[0]);
            a[2] = mulTw<INV>(s1 + s3, w[1]);
            a[3] = mulTw<INV>(u1 + u3, w[2]);
            a[4] = mulTw<INV>(s0 - s2, w[3]);
            a[5] = mulTw<INV>(u0 - u2, w[4]);
            a[6] = mulTw<INV>(s1 - s3, w[5]);
            a[7] = mulTw<INV>(u1 - u3, w[6]);
        } else {
            a[1] = u0 + u2;
            a[2] = s1 + s3;
            a[3] = u1 + u3;
            a[4] = s0 - s2;
            a[5] = u0 - u2;
            a[6] = s1 - s3;
            a[7] = u1 - u3;
        }
    }
    template <bool TW, typename In, typename Y>
    static void apply(const In* x, size_t sm, Y y, size_t S, const V* w) {
        V a[8];
        for (int k = 0; k < 8; k++) a[k] = L::load(x + k * sm);
        butterfly<TW>(a, w);
        for (int t = 0; t < 8; t++) L::store(y + t * S, a[t]);
    }
};

template <bool INV, typename L> struct Radix5 {
    enum { R = 5 };
    template <bool TW, typename In, typename Y>
    static void apply(const In* x, size_t sm, Y y, size_t S, const typename L::V* w) {
        const double c1 = 0.30901699437494742410, c2 = -0.80901699437494742410; // cos 2pi/5, 4pi/5
        const double s1 = 0.95105651629515357212, s2 = 0.58778525229247312917;  // sin 2pi/5, 4pi/5
        auto a0 = L::load(x), a1 = L::load(x + sm), a2 = L::load(x + 2 * sm),
             a3 = L::load(x + 3 * sm), a4 = L::load(x + 4 * sm);
        auto t1 = a1 + a4, t2 = a2 + a3, t3 = a1 - a4, t4 = a2 - a3;
        auto m1 = a0 + t1 * c1 + t2 * c2, m2 = a0 + t1 * c2 + t2 * c1;
        auto n1 = rotate<INV>(t3 * s1 + t4 * s2), n2 = rotate<INV>(t3 * s2 - t4 * s1);
        L::store(y, a0 + t1 + t2);
        L::store(y + S, mulTw<INV>(m1 + n1, w[0]));
        L::store(y + 2 * S, mulTw<INV>(m2 + n2, w[1]));
        L::store(y + 3 * S, mulTw<INV>(m2 - n2, w[2]));
        L::store(y + 4 * S, mulTw<INV>(m1 - n1, w[3]));
    }
};

// Rows of the input that a first pass reading rows far apart (Sx != S) fetches ahead, which
// the hardware does not.
const int kRowsAhead = 2;

// The pass of butterfly B over lane type L at stride S, the columns that do not fill a
// vector one by one with the scalar butterfly BS. Input rows (the S elements that the
// outputs of one butterfly position take) lie Sx elements apart: S, or the row step of a
// matrix whose rows a first pass (stride 1) reads in place.
template <typename B, typename BS, typename L, typename In>
void run(const Stage& st, size_t S, const In* x, size_t Sx, Cx* y) {
    const int R = B::R, m = st.m;
    const size_t sm = Sx * m;
    typename L::V w[R - 1];
    Cx ws[R - 1];
    for (int p = 0; p < m; p++) {
        for (int t = 0; t < R - 1; t++) {
            ws[t] = st.tw[(size_t)(R - 1) * p + t];
            w[t] = L::splat(ws[t]);
        }
        const In* xp = x + Sx * p;
        Cx* yp = y + S * R * p;
        if (Sx != S && p + kRowsAhead < m)
            for (int k = 0; k < R; k++)
                prefetchBytes(xp + Sx * kRowsAhead + k * sm, S * sizeof(In));
        size_t q = 0;
        if (p == 0 && (R == 4 || R == 8)) {
            for (; q + L::lanes <= S; q += L::lanes)
                B::template apply<false>(xp + q, sm, yp + q, S, w);
            for (; q < S; q++) BS::template apply<false>(xp + q, sm, yp + q, S, ws);
        } else {
            for (; q + L::lanes <= S; q += L::lanes)
                B::template apply<true>(xp + q, sm, yp + q, S, w);
            for (; q < S; q++) BS::template apply<true>(xp + q, sm, yp + q, S, ws);
        }
    }
}

// Output rows that runInto asks for ahead of each of its R rows: they lie far apart.
const int kOutputRowsAhead = 8;

// The last pass (m = 1) of a batch of interleaved vectors into the rows of y: its S / batch
// input rows each give R output rows S / batch apart, as in run.
template <typename B, typename BS, typename L, typename Y>
void runInto(const Stage& st, size_t S, const Cx* x, const Y& y, int batch) {
    constexpr int R = B::R;
    constexpr bool TW = R != 4 && R != 8; // p = 0
    typename L::V w[R - 1];
    Cx ws[R - 1];
    for (int t = 0; t < R - 1; t++) {
        ws[t] = st.tw[t];
        w[t] = L::splat(ws[t]);
    }
    const size_t rows = S / batch;
    for (size_t r = 0; r < rows; r++) {
        const Cx* xr = x + r * batch;
        const Y yr = y + r;
        if (r + kOutputRowsAhead < rows)
            for (int t = 0; t < R; t++) yr.prefetch(kOutputRowsAhead + t * rows, batch);
        int j = 0;
        for (; j + L::lanes <= batch; j += L::lanes)
            B::template apply<TW>(xr + j, S, yr.column(j), rows, w);
        for (; j < batch; j++) BS::template apply<TW>(xr + j, S, yr.column(j), rows, ws);
    }
}

// Calls pass(B(), BS()) with the butterflies of radix 2, 3, 4, 5 or 8 over lane type L and
// over ScalarLane; false for other radices.
template <bool INV, typename L, typename Pass> bool withSmallRadix(int radix, Pass&& pass) {
    using Scalar = ScalarLane;
    switch (radix) {
    case 2:
        pass(Radix2<INV, L>(), Radix2<INV, Scalar>());
        return true;
    case 3:
        pass(Radix3<INV, L>(), Radix3<INV, Scalar>());
        return true;
    case 4:
        pass(Radix4<INV, L>(), Radix4<INV, Scalar>());
        return true;
    case 5:
        pass(Radix5<INV, L>(), Radix5<INV, Scalar>());
        return true;
    case 8:
        pass(Radix8<INV, L>(), Radix8<INV, Scalar>());
        return true;
    default:
        return false;
    }
}

inline bool isSmallRadix(int radix) {
    return withSmallRadix<false, ScalarLane>(radix, [](auto, auto) {});
}

// The pass of a stage with radix 2, 3, 4, 5 or 8 over lane type L at stride S; false for
// other radices.
template <bool INV, typename L, typename In>
bool runSmallRadix(const Stage& st, size_t S, const In* x, size_t Sx, Cx* y) {
    return withSmallRadix<INV, L>(
        st.radix, [&](auto b, auto bs) { run<decltype(b), decltype(bs), L>(st, S, x, Sx, y); });
}

// The same for the last pass of a batch into rows (runInto).
template <bool INV, typename L, typename Y>
bool runSmallRadixInto(const Stage& st, size_t S, const Cx* x, const Y& y, int batch) {
    return withSmallRadix<INV, L>(st.radix, [&](auto b, auto bs) {
        runInto<decltype(b), decltype(bs), L>(st, S, x, y, batch);
    });
}

} // namespace passes

// Element k <= h of the spectrum of a real vector of length 2h from the transform spec of its
// even and odd elements as one complex vector, t = e^-2pi i k / 2h.
inline Cx realSplitAt(const Cx* spec, int h, int k, Cx t) {
    Cx zk = spec[k < h ? k : 0], zm = conj(spec[k > 0 ? h - k : 0]); // indices mod h
    Cx even = (zk + zm) * 0.5, odd = zk - zm;                        // odd = 2i O_k
    Cx o = {odd.im * 0.5, -odd.re * 0.5};                            // O_k
    return even + mul(t, o);
}

// Elements k and h - k for k0 <= k < k1 (k < h - k) into body[k - 1] and body[h - k - 1] from
// twiddle[k] alone: that of h - k is (-re, im) of it. Each element takes its own sums, so that
// even the signs of zero results are those of realSplitAt.
inline void realSplitMirrored(const Cx* spec, const Cx* twiddle, int h, Cx* body, int k0, int k1) {
    for (int k = k0; k < k1; k++) {
        const Cx t = twiddle[k];
        body[k - 1] = realSplitAt(spec, h, k, t);
        body[h - k - 1] = realSplitAt(spec, h, h - k, {-t.re, t.im});
    }
}

// The vector passes (fft_avx2.cpp), called only within the library: whether they were built,
// and one pass at stride S with two complex elements per vector; false when the stage has no
// vector form (odd radices above 5, or stride 1 but for radices 4 and 8).
GX_FFT_INTERNAL bool avx2PassesBuilt();
// Input rows lie Sx elements apart, as in passes::run; single-precision input is widened exactly.
GX_FFT_INTERNAL bool runPassAvx2(const Stage& st, size_t S, const Cx* x, size_t Sx, Cx* y,
                                 bool inverse);
GX_FFT_INTERNAL bool runPassAvx2(const Stage& st, size_t S, const Cf* x, size_t Sx, Cx* y,
                                 bool inverse);
// The last pass of a batch into rows, as passes::runSmallRadixInto; false without a vector form.
GX_FFT_INTERNAL bool runPassAvx2(const Stage& st, size_t S, const Cx* x, const RowSink<float>& y,
                                 int batch, bool inverse);
GX_FFT_INTERNAL bool runPassAvx2(const Stage& st, size_t S, const Cx* x, const RowSink<double>& y,
                                 int batch, bool inverse);
// realSplitAt from k = 1 (into out[k - 1]) in pairs, as far as pairs fit below h; returns the
// first k left.
GX_FFT_INTERNAL int realSplitAvx2(const Cx* spec, const Cx* twiddle, int h, Cx* out);
// realSplitMirrored in pairs from k0 as far as they fit below k1; returns the first k left.
GX_FFT_INTERNAL int realSplitMirroredAvx2(const Cx* spec, const Cx* twiddle, int h, Cx* body,
                                          int k0, int k1);
// The DCT's reordering of its input (v = x0 x2 x4 ... x5 x3 x1) and its inverse, in groups of
// four values as far as they fit; return the first p left (of v[p], v[n - 1 - p]).
GX_FFT_INTERNAL int dctReorderAvx2(const double* in, int n, double* v);
GX_FFT_INTERNAL int dctUnorderAvx2(const double* v, int n, double* out);
// The DCT's outputs for k0 <= k < k1 (2 k1 <= n + 1) from its half spectrum and the shifts
// of those k, in pairs as far as they fit; returns the first k left.
GX_FFT_INTERNAL int dctOutputsAvx2(const Cx* spec, const RootFactors& shift, int k0, int k1,
                                   double s, int n, double* out);
// The inverse DCT's half spectrum for k0 <= k < k1 (2 k1 <= n + 2) alike.
GX_FFT_INTERNAL int dctInputsAvx2(const double* in, const RootFactors& shift, int k0, int k1,
                                  double s, int n, Cx* spec);

} // namespace fft
} // namespace gx
