// The transform engine: plans, the mixed-radix Stockham passes, Bluestein's algorithm,
// the real FFT and the DCT (see fft.hpp).
#include "fft.hpp"
#include "fft_passes.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "gycore/error.h"

namespace gx {
namespace fft {

namespace {

const double kPi = 3.141592653589793238462643383279502884;

// e^(-2 pi i k / n), with k reduced so that the argument stays small.
Cx unitRoot(long long k, long long n) {
    k %= n;
    if (k < 0) k += n;
    double a = -2 * kPi * (double)k / (double)n;
    return {std::cos(a), std::sin(a)};
}

} // namespace

RootFactors::RootFactors(long long N, int count) : b(1) {
    while ((long long)b * b < count) b++;
    fine.resize((size_t)b);
    coarse.resize((size_t)((count + b - 1) / b));
    for (int r = 0; r < b; r++) fine[r] = unitRoot(r, N);
    for (size_t q = 0; q < coarse.size(); q++) coarse[q] = unitRoot((long long)q * b, N);
}

namespace {

// Calls fn(coarse, fine, kb, a, b) over the blocks of f within k0 <= k < k1: for a <= k < b,
// f[k] = mul(coarse, fine[k - kb]).
template <typename F> void forRootBlocks(const RootFactors& f, int k0, int k1, F&& fn) {
    for (int q = k0 / f.b; q * f.b < k1; q++) {
        const int kb = q * f.b;
        fn(f.coarse[q], f.fine.data(), kb, std::max(k0, kb), std::min(k1, kb + f.b));
    }
}

// w_n^k for k < count into w.
void rootPowers(long long n, int count, Cx* w) {
    forRootBlocks(RootFactors(n, count), 0, count, [&](Cx c, const Cx* fine, int kb, int a, int b) {
        for (int k = a; k < b; k++) w[k] = mul(c, fine[k - kb]);
    });
}

std::vector<Cx> rootPowers(long long n, int count) {
    std::vector<Cx> w((size_t)count);
    rootPowers(n, count, w.data());
    return w;
}

// w_n^k for k < n: when 8 divides n, a table of the first octant (k <= n / 8) mirrored
// exactly into the others on lookup; else a table of all n.
class UnitRoots {
  public:
    explicit UnitRoots(int n_)
        : n(n_), octant(n_ % 8 == 0), table(rootPowers(n, octant ? n / 8 + 1 : n)) {}
    Cx operator[](size_t k) const {
        if (!octant || 8 * k <= (size_t)n) return table[k];
        if (2 * k > (size_t)n) return conj((*this)[n - k]);
        if (4 * k > (size_t)n) {
            const Cx v = (*this)[n / 2 - k];
            return {-v.re, v.im};
        }
        return secondOctant(table[n / 4 - k]);
    }

    // Even n: the entries of k <= n / 2 that a real FFT keeps, those of k <= n / 4 when 8
    // divides n (the others are their exact mirrors as in operator[]); returns their count.
    // Built without a table of its own.
    static int halfTable(int n, std::vector<Cx>& entries) {
        if (n % 8) {
            const std::vector<Cx> all = rootPowers(n, n);
            entries.assign(all.begin(), all.begin() + n / 2 + 1);
            return n / 2 + 1;
        }
        const int e = n / 8, q = n / 4;
        entries.resize((size_t)q + 1);
        rootPowers(n, e + 1, entries.data());
        for (int k = e + 1; k <= q; k++) entries[k] = secondOctant(entries[q - k]);
        return q + 1;
    }

  private:
    // w_n^k for n / 8 < k <= n / 4 from v = w_n^(n / 4 - k).
    static Cx secondOctant(Cx v) { return {-v.im, -v.re}; }

    int n;
    bool octant;
    std::vector<Cx> table;
};

// Largest prime radix with a butterfly of its own; larger prime factors use Bluestein.
const int kMaxRadix = 13;

} // namespace

// A plan: the Stockham stages of a smooth length, or Bluestein's convolution.
class ComplexPlan {
  public:
    explicit ComplexPlan(int n);
    size_t workSize(int batch) const {
        return bluestein ? 2 * (size_t)conv_len + inner->workSize() : (size_t)batch * n;
    }
    // Element i of vector j of the batch at in + i in_step + j (in_step >= batch, batch for
    // interleaved vectors). In is Cx or Cf; out may be in only with Cx and in_step batch,
    // else out and work do not overlap in.
    template <typename In>
    void run(const In* in, size_t in_step, Cx* out, int batch, bool inverse, Cx* work) const;
    // Whether run (batch 1) may read its input from work: an odd number of passes, the
    // first of which writes out.
    bool readsInputFromWork() const { return !bluestein && stages.size() % 2 == 1; }
    bool writesRows() const {
        return !bluestein && stages.size() >= 2 && passes::isSmallRadix(stages.back().radix);
    }
    // writesRows(): the passes but the last alternate between buffer and work, the last
    // writes the rows of out.
    template <typename T>
    void runInto(const Cx* in, size_t in_step, const RowSink<T>& out, int batch, bool inverse,
                 Cx* buffer, Cx* work) const;

  private:
    template <bool INV, typename In>
    GX_FFT_INTERNAL void runStages(const In* in, size_t in_step, Cx* out, int batch,
                                   Cx* work) const;
    template <bool INV, typename In>
    GX_FFT_INTERNAL void runBluestein(const In* in, size_t in_step, Cx* out, int batch,
                                      Cx* work) const;

    int n;
    std::vector<Stage> stages;
    std::unique_ptr<Cx[]> twiddles; // the stages' tw, one after another
    // Bluestein: chirp w_k = e^(-i pi k^2 / n) and the transformed conjugate chirp over
    // the convolution length, divided by that length.
    bool bluestein = false;
    int conv_len = 0;
    std::shared_ptr<const ComplexFft> inner;
    std::vector<Cx> chirp, chirp_spectrum;
};

namespace {

// Whether the vector passes and loops of fft_avx2.cpp run here.
bool avx2() {
    static const bool on = avx2PassesBuilt() && __builtin_cpu_supports("avx2");
    return on;
}

// Any odd radix up to kMaxRadix, pairing the terms r and R - r.
template <bool INV, typename In>
void radixOdd(const Stage& st, size_t S, const In* x, size_t Sx, Cx* y) {
    const int R = st.radix, m = st.m, half = (R - 1) / 2;
    const size_t sm = Sx * m;
    Cx sum[kMaxRadix], diff[kMaxRadix];
    for (int p = 0; p < m; p++) {
        const Cx* w = &st.tw[(size_t)(R - 1) * p];
        const In* xp = x + Sx * p;
        Cx* yp = y + S * R * p;
        for (size_t q = 0; q < S; q++) {
            Cx a0 = ScalarLane::load(xp + q), b0 = a0;
            for (int r = 1; r <= half; r++) {
                Cx a = ScalarLane::load(xp + q + sm * r),
                   b = ScalarLane::load(xp + q + sm * (R - r));
                sum[r] = a + b;
                diff[r] = a - b;
                b0 = b0 + sum[r];
            }
            yp[q] = b0;
            for (int t = 1; t <= half; t++) {
                Cx pe = a0, qo = {0, 0};
                for (int r = 1; r <= half; r++) {
                    Cx root = st.roots[(size_t)r * t % R]; // (cos, -sin) of 2 pi r t / R
                    pe = pe + sum[r] * root.re;
                    qo = qo + diff[r] * -root.im;
                }
                Cx rq = rotate<INV>(qo);
                yp[q + S * t] = mulTw<INV>(pe + rq, w[t - 1]);
                yp[q + S * (R - t)] = mulTw<INV>(pe - rq, w[R - t - 1]);
            }
        }
    }
}

// The pass of a stage over a batch of interleaved vectors: radices 2 to 5 and 8 two columns
// at a time with AVX2 where the stride allows, else one by one. Input rows lie Sx elements
// apart (see passes::run).
template <bool INV, typename In>
void runStage(const Stage& st, int batch, const In* x, size_t Sx, Cx* y) {
    const size_t S = (size_t)st.stride * batch;
    if (avx2() && runPassAvx2(st, S, x, Sx, y, INV)) return;
    if (!passes::runSmallRadix<INV, ScalarLane>(st, S, x, Sx, y)) radixOdd<INV>(st, S, x, Sx, y);
}

// The last pass of a batch into rows (see ComplexPlan::writesRows).
template <bool INV, typename T>
void runStageInto(const Stage& st, int batch, const Cx* x, const RowSink<T>& y) {
    const size_t S = (size_t)st.stride * batch;
    if (avx2() && runPassAvx2(st, S, x, y, batch, INV)) return;
    passes::runSmallRadixInto<INV, ScalarLane>(st, S, x, y, batch);
}

// Radices of n, powers of two first; none when a prime factor exceeds kMaxRadix.
struct Radices {
    int radix[32]; // at most 31 factors of an int
    int count = 0;
    void add(int r) { radix[count++] = r; }
};

Radices factorize(int n) {
    Radices f;
    // The power of two 2^e as eights, with one or two fours for e mod 3 = 2 or 1 (a single
    // two for e = 1): the fewest passes without a radix-2 one.
    int e = 0;
    while (n % 2 == 0) n /= 2, e++;
    const int fours = e == 1 ? 0 : e % 3 == 2 ? 1 : e % 3 == 1 ? 2 : 0;
    for (int i = 0; i < (e - 2 * fours) / 3; i++) f.add(8);
    for (int i = 0; i < fours; i++) f.add(4);
    if (e == 1) f.add(2);
    for (int p = 3; p <= kMaxRadix && n > 1; p += 2)
        while (n % p == 0) {
            f.add(p);
            n /= p;
        }
    if (n > 1) f.count = 0;
    return f;
}

// A cache of immutable plans by length, emptied on reaching its bound; plans in use stay
// alive through their pointers.
template <typename P> std::shared_ptr<const P> cachedPlan(int n) {
    struct Entry {
        int n;
        std::shared_ptr<const P> plan;
    };
    static const int kBound = 64;
    static std::mutex lock;
    static Entry plans[kBound];
    static int count = 0;
    if (n < 1) GX_Error(GX_ERR_BAD_SIZE, "The transform length must be positive");
    {
        std::lock_guard<std::mutex> guard(lock);
        for (int i = 0; i < count; i++)
            if (plans[i].n == n) return plans[i].plan;
    }
    auto plan = std::make_shared<const P>(n); // built unlocked: plans build inner plans
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < count; i++)
        if (plans[i].n == n) return plans[i].plan;
    if (count == kBound) {
        for (Entry& e : plans) e.plan.reset();
        count = 0;
    }
    plans[count] = {n, plan};
    return plans[count++].plan;
}

} // namespace

ComplexPlan::ComplexPlan(int n_) : n(n_) {
    const Radices radices = factorize(n);
    if (n > 1 && radices.count == 0) {
        bluestein = true;
        long long needed = 2LL * n - 1;
        conv_len = needed > INT_MAX ? -1 : optimalSize((int)needed);
        if (conv_len < 0) GX_Error(GX_ERR_BAD_SIZE, "The transform length is too large");
        inner = ComplexFft::get(conv_len);
        chirp.resize(n);
        for (int k = 0; k < n; k++) {
            long long k2 = (long long)k * k % (2LL * n);
            double a = -kPi * (double)k2 / n;
            chirp[k] = {std::cos(a), std::sin(a)};
        }
        std::vector<Cx> b(conv_len, Cx{0, 0}), work(inner->workSize());
        double s = 1.0 / conv_len;
        b[0] = conj(chirp[0]) * s;
        for (int k = 1; k < n; k++) b[k] = b[conv_len - k] = conj(chirp[k]) * s;
        chirp_spectrum.resize(conv_len);
        inner->run(b.data(), chirp_spectrum.data(), false, work.data());
        return;
    }
    // Stage twiddle w_len^(p t) is w_n^(p t stride), p t < len; all stages' in one block.
    const UnitRoots roots(n);
    size_t total = 0;
    for (int i = 0, len = n; i < radices.count; i++) {
        len /= radices.radix[i];
        total += (size_t)len * (radices.radix[i] - 1);
    }
    twiddles.reset(new Cx[total]);
    stages.reserve(radices.count);
    Cx* tw = twiddles.get();
    int len = n, stride = 1;
    for (int i = 0; i < radices.count; i++) {
        const int r = radices.radix[i];
        Stage st;
        st.radix = r;
        st.m = len / r;
        st.stride = stride;
        st.tw = tw;
        for (int p = 0; p < st.m; p++)
            for (int t = 1; t < r; t++) *tw++ = roots[(size_t)p * t * stride];
        if (r % 2 && r > 5)
            for (int j = 0; j < r; j++) st.roots.push_back(unitRoot(j, r));
        stages.push_back(std::move(st));
        len /= r;
        stride *= r;
    }
}

template <typename In>
void ComplexPlan::run(const In* in, size_t in_step, Cx* out, int batch, bool inverse,
                      Cx* work) const {
    if (bluestein)
        inverse ? runBluestein<true>(in, in_step, out, batch, work)
                : runBluestein<false>(in, in_step, out, batch, work);
    else
        inverse ? runStages<true>(in, in_step, out, batch, work)
                : runStages<false>(in, in_step, out, batch, work);
}

template <bool INV, typename In>
void ComplexPlan::runStages(const In* in, size_t in_step, Cx* out, int batch, Cx* work) const {
    const size_t k = stages.size(), total = (size_t)batch * n;
    if (k == 0) { // n is 1
        for (int j = 0; j < batch; j++) out[j] = ScalarLane::load(in + j);
        return;
    }
    // Passes alternate between out and work so that the last one writes out; a pass never
    // writes its own input, so with in == out and an odd count the result is copied.
    bool copy_back = (const void*)in == (const void*)out && k % 2 == 1;
    Cx* dst = copy_back ? work : (k % 2 == 1 ? out : work);
    runStage<INV>(stages[0], batch, in, in_step, dst);
    const Cx* src = dst;
    dst = dst == work ? out : work;
    for (size_t i = 1; i < k; i++) {
        runStage<INV>(stages[i], batch, src, (size_t)stages[i].stride * batch, dst);
        src = dst;
        dst = dst == work ? out : work;
    }
    if (copy_back) std::memcpy(out, work, sizeof(Cx) * total);
}

template <typename T>
void ComplexPlan::runInto(const Cx* in, size_t in_step, const RowSink<T>& out, int batch,
                          bool inverse, Cx* buffer, Cx* work) const {
    const size_t k = stages.size();
    Cx* dst = buffer;
    const Cx* src = in;
    size_t step = in_step;
    for (size_t i = 0; i + 1 < k; i++) {
        inverse ? runStage<true>(stages[i], batch, src, step, dst)
                : runStage<false>(stages[i], batch, src, step, dst);
        src = dst;
        dst = dst == buffer ? work : buffer;
        step = (size_t)stages[i + 1].stride * batch;
    }
    inverse ? runStageInto<true>(stages[k - 1], batch, src, out)
            : runStageInto<false>(stages[k - 1], batch, src, out);
}

// Vector b of the batch is read whole before it is written, so out may be in.
template <bool INV, typename In>
void ComplexPlan::runBluestein(const In* in, size_t in_step, Cx* out, int batch, Cx* work) const {
    const int M = conv_len;
    Cx* a = work;
    Cx* spec = work + M;
    Cx* inner_work = work + 2 * (size_t)M;
    for (int b = 0; b < batch; b++) {
        // The inverse is the conjugate of the forward transform of the conjugate.
        for (int j = 0; j < n; j++) {
            const Cx x = ScalarLane::load(in + (size_t)j * in_step + b);
            a[j] = mul(INV ? conj(x) : x, chirp[j]);
        }
        std::fill(a + n, a + M, Cx{0, 0});
        inner->run(a, spec, false, inner_work);
        for (int k = 0; k < M; k++) spec[k] = mul(spec[k], chirp_spectrum[k]);
        inner->run(spec, a, true, inner_work);
        for (int k = 0; k < n; k++) {
            Cx v = mul(a[k], chirp[k]);
            out[(size_t)k * batch + b] = INV ? conj(v) : v;
        }
    }
}

// ---- ComplexFft ---------------------------------------------------------------------------

ComplexFft::ComplexFft(int n_) : n(n_), plan(new ComplexPlan(n_)) {}
ComplexFft::~ComplexFft() = default;

std::shared_ptr<const ComplexFft> ComplexFft::get(int n) {
    return cachedPlan<ComplexFft>(n);
}

size_t ComplexFft::workSize(int batch) const {
    return plan->workSize(batch);
}

void ComplexFft::run(const Cx* in, Cx* out, bool inverse, Cx* work) const {
    plan->run(in, 1, out, 1, inverse, work);
}

void ComplexFft::run(const Cf* in, Cx* out, bool inverse, Cx* work) const {
    plan->run(in, 1, out, 1, inverse, work);
}

void ComplexFft::runBatch(const Cx* in, Cx* out, int batch, bool inverse, Cx* work) const {
    plan->run(in, (size_t)batch, out, batch, inverse, work);
}

void ComplexFft::runBatch(const Cx* in, size_t in_step, Cx* out, int batch, bool inverse,
                          Cx* work) const {
    plan->run(in, in_step, out, batch, inverse, work);
}

bool ComplexFft::writesRows() const {
    return plan->writesRows();
}

void ComplexFft::runBatch(const Cx* in, size_t in_step, const RowSink<float>& out, int batch,
                          bool inverse, Cx* buffer, Cx* work) const {
    plan->runInto(in, in_step, out, batch, inverse, buffer, work);
}

void ComplexFft::runBatch(const Cx* in, size_t in_step, const RowSink<double>& out, int batch,
                          bool inverse, Cx* buffer, Cx* work) const {
    plan->runInto(in, in_step, out, batch, inverse, buffer, work);
}

Cx* ComplexFft::placedInput(Cx* out, Cx* work) const {
    return plan->readsInputFromWork() ? work : out;
}

void ComplexFft::runPlaced(Cx* out, Cx* work, bool inverse) const {
    plan->run(placedInput(out, work), 1, out, 1, inverse, work);
}

// ---- RealFft --------------------------------------------------------------------------------

RealFft::RealFft(int n_) : n(n_) {
    if (n % 2 == 0) {
        inner = ComplexFft::get(n / 2);
        direct = UnitRoots::halfTable(n, table);
    } else {
        inner = ComplexFft::get(n);
    }
}

std::shared_ptr<const RealFft> RealFft::get(int n) {
    return cachedPlan<RealFft>(n);
}

// The inner transform's vector, then its own scratch.
size_t RealFft::workSize() const {
    return vectorSize() + innerWorkSize();
}

namespace {

// A real vector of even length as the complex vector of its even and odd elements.
const Cx* asComplex(const double* v) {
    return (const Cx*)v;
}
const Cf* asComplex(const float* v) {
    return (const Cf*)v;
}

} // namespace

void RealFft::forward(const double* in, Cx* half, Cx* work) const {
    forwardFrom(in, half, work, work + vectorSize());
}

void RealFft::forward(const float* in, Cx* half, Cx* work) const {
    forwardFrom(in, half, work, work + vectorSize());
}

void RealFft::forward(const double* in, Cx* half, Cx* spec, Cx* inner_work) const {
    forwardFrom(in, half, spec, inner_work);
}

template <typename T>
void RealFft::forwardFrom(const T* in, Cx* half, Cx* spec, Cx* inner_work) const {
    if (n % 2) {
        for (int j = 0; j < n; j++) spec[j] = {in[j], 0};
        inner->run(spec, spec, false, inner_work);
        std::memcpy(half, spec, sizeof(Cx) * (n / 2 + 1));
        return;
    }
    // The even and odd elements, read as one complex vector of half the length, then split.
    const int h = n / 2;
    inner->run(asComplex(in), spec, false, inner_work);
    split(spec, half, half + 1, half + h);
}

void RealFft::forwardPlaced(Cx* half, Cx* vec, Cx* inner_work) const {
    inner->runPlaced(vec, inner_work, false);
    split(vec, half, half + 1, half + n / 2);
}

void RealFft::forwardPacked(const double* in, double* packed, Cx* work) const {
    packedFrom(in, packed, work);
}

void RealFft::forwardPacked(const float* in, double* packed, Cx* work) const {
    packedFrom(in, packed, work);
}

template <typename T> void RealFft::packedFrom(const T* in, double* packed, Cx* work) const {
    Cx* spec = work;
    inner->run(asComplex(in), spec, false, work + inner->size());
    Cx first, last;
    split(spec, &first, (Cx*)(packed + 1), &last);
    packed[0] = first.re;
    packed[n - 1] = last.re;
}

void RealFft::split(const Cx* spec, Cx* first, Cx* body, Cx* last) const {
    const int h = n / 2;
    const Cx* t = table.data();
    if (direct > h) {
        const int k = avx2() ? realSplitAvx2(spec, t, h, body) : 1;
        for (int j = k; j < h; j++) body[j - 1] = realSplitAt(spec, h, j, t[j]);
    } else {
        // k and h - k together below n / 4, then n / 4 itself.
        const int q = n / 4;
        const int k = avx2() ? realSplitMirroredAvx2(spec, t, h, body, 1, q) : 1;
        realSplitMirrored(spec, t, h, body, k, q);
        body[q - 1] = realSplitAt(spec, h, q, t[q]);
    }
    *first = realSplitAt(spec, h, 0, twiddle(0));
    *last = realSplitAt(spec, h, h, twiddle(h));
}

void RealFft::inverse(const Cx* half, double* out, Cx* work) const {
    inverse(half, out, work, work + vectorSize());
}

void RealFft::inverse(const Cx* half, double* out, Cx* spec, Cx* inner_work) const {
    const int h = n / 2;
    auto at = [&](int k) {
        Cx v = half[k];
        if (k == 0 || 2 * k == n) v.im = 0;
        return v;
    };
    if (n % 2) {
        spec[0] = at(0);
        for (int k = 1; k <= h; k++) {
            spec[k] = at(k);
            spec[n - k] = conj(at(k));
        }
        inner->run(spec, spec, true, inner_work);
        for (int j = 0; j < n; j++) out[j] = spec[j].re;
        return;
    }
    // Z_k = (X_k + conj X_(h-k)) + i (X_k - conj X_(h-k)) e^(2 pi i k / n).
    auto merge = [&](int k, Cx t) {
        Cx xk = at(k), xm = conj(at(h - k));
        Cx even = xk + xm, odd = mulTw<true>(xk - xm, t);
        spec[k] = {even.re - odd.im, even.im + odd.re};
    };
    if (direct > h) {
        for (int k = 0; k < h; k++) merge(k, twiddle(k));
    } else {
        // k and h - k together below n / 4, the twiddle of h - k (-re, im) of that of k.
        const int q = n / 4;
        merge(0, twiddle(0));
        for (int k = 1; k < q; k++) {
            const Cx t = table[k];
            merge(k, t);
            merge(h - k, {-t.re, t.im});
        }
        merge(q, twiddle(q));
    }
    // The even and odd outputs are the real and imaginary parts of the inverse.
    inner->run(spec, (Cx*)out, true, inner_work);
}

// ---- Dct ------------------------------------------------------------------------------------

Dct::Dct(int n_) : n(n_), real(RealFft::get(n_)), shift(4LL * n_, n_ / 2 + 1) {}

std::shared_ptr<const Dct> Dct::get(int n) {
    return cachedPlan<Dct>(n);
}

// The reordered vector (n doubles) and in its place the half spectrum, then the real FFT's
// scratch. For even n the FFT's vector (n / 2 elements) is out, free once in has been read.
// Out of place and forward, an even length needs only the half spectrum and the FFT's scratch,
// which may overlap: the reordered vector goes where the FFT's input is placed (out or its
// scratch) and the FFT's vector is out.
size_t Dct::workSize(bool in_place) const {
    if (!in_place && n % 2 == 0) return std::max((size_t)n / 2 + 1, real->innerWorkSize());
    return (size_t)n / 2 + 1 + (n % 2 ? real->vectorSize() : 0) + real->innerWorkSize();
}

Cx* Dct::fftVector(double* out, Cx* work) const {
    return n % 2 ? work + n / 2 + 1 : (Cx*)out;
}

Cx* Dct::fftWork(Cx* work) const {
    return work + n / 2 + 1 + (n % 2 ? real->vectorSize() : 0);
}

// The even elements in order, then the odd ones backwards: v = x0 x2 x4 ... x5 x3 x1.
void Dct::forward(const double* in, double* out, Cx* work) const {
    const bool placed = in != out && n % 2 == 0;
    double* v = placed ? real->placedInput((Cx*)out, work) : (double*)work;
    Cx* spec = work;
    const int p0 = avx2() ? dctReorderAvx2(in, n, v) : 0;
    for (int p = p0; 2 * p < n; p++) v[p] = in[2 * p];
    for (int p = p0; 2 * p + 1 < n; p++) v[n - 1 - p] = in[2 * p + 1];
    if (placed)
        real->forwardPlaced(spec, (Cx*)out, work);
    else
        real->forward(v, spec, fftVector(out, work), fftWork(work));
    const double s0 = std::sqrt(1.0 / n), s = std::sqrt(2.0 / n);
    out[0] = spec[0].re * s0;
    // Pairs below (n + 1) / 2 write out[k] and out[n - k] apart.
    const int k = avx2() ? dctOutputsAvx2(spec, shift, 1, (n + 1) / 2, s, n, out) : 1;
    forRootBlocks(shift, k, n / 2 + 1, [&](Cx c, const Cx* fine, int kb, int a, int b) {
        for (int j = a; j < b; j++) {
            Cx u = mul(mul(c, fine[j - kb]), spec[j]);
            out[j] = u.re * s;
            out[n - j] = -u.im * s;
        }
    });
}

void Dct::inverse(const double* in, double* out, Cx* work) const {
    double* v = (double*)work;
    Cx* spec = work;
    const double s0 = std::sqrt(1.0 / n), s = std::sqrt(2.0 / n);
    spec[0] = {in[0] * s0, 0};
    // H_k = e^(i pi k / 2n) (D_k - i D_(n-k)) / 2 with D the unscaled coefficients.
    const int k = avx2() ? dctInputsAvx2(in, shift, 1, n / 2 + 1, s, n, spec) : 1;
    forRootBlocks(shift, k, n / 2 + 1, [&](Cx c, const Cx* fine, int kb, int a, int b) {
        for (int j = a; j < b; j++) {
            Cx d = {in[j] * s * 0.5, -in[n - j] * s * 0.5};
            spec[j] = mulTw<true>(d, mul(c, fine[j - kb]));
        }
    });
    real->inverse(spec, v, fftVector(out, work), fftWork(work));
    const int p0 = avx2() ? dctUnorderAvx2(v, n, out) : 0;
    for (int p = p0; 2 * p < n; p++) out[2 * p] = v[p];
    for (int p = p0; 2 * p + 1 < n; p++) out[2 * p + 1] = v[n - 1 - p];
}

// ---- sizes ------------------------------------------------------------------------------------

int optimalSize(int n) {
    static const std::vector<int> sizes = [] {
        std::vector<int> v;
        for (long long a = 1; a <= INT_MAX; a *= 2)
            for (long long b = a; b <= INT_MAX; b *= 3)
                for (long long c = b; c <= INT_MAX; c *= 5) v.push_back((int)c);
        std::sort(v.begin(), v.end());
        return v;
    }();
    auto it = std::lower_bound(sizes.begin(), sizes.end(), std::max(n, 1));
    return it == sizes.end() ? -1 : *it;
}

} // namespace fft
} // namespace gx
