// gxDFT, gxDCT, gxMulSpectrums and gxGetOptimalDFTSize: the array side of the transforms
// (shapes, packed layouts, passes over rows and columns) on top of the engine in fft.hpp.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fft.hpp"
#include "gycore/array.h"
#include "gycore/dxt.h"
#include "gycore/error.h"
#include "gycore/memory.hpp"
#include "memory_impl.hpp"

namespace {

using gx::fft::Cf;
using gx::fft::ComplexFft;
using gx::fft::Cx;
using gx::fft::Dct;
using gx::fft::RealFft;

// A strided vector of 32F or 64F values: element i at data + i * stride (a complex element
// is two values side by side).
struct Line {
    uchar* data;
    size_t stride;
    int len, depth;
};

// The element accessors sit in every per-element loop; their depth test is left to the
// branch predictor.
#define GX_DXT_INLINE __attribute__((always_inline)) inline

GX_DXT_INLINE double loadValue(const uchar* p, int depth) {
    if (depth == GX_32F) {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

GX_DXT_INLINE void storeValue(uchar* p, int depth, double v) {
    if (depth == GX_32F) {
        float f = (float)v;
        std::memcpy(p, &f, sizeof f);
    } else {
        std::memcpy(p, &v, sizeof v);
    }
}

GX_DXT_INLINE Cx loadCx(const Line& l, int i) {
    const uchar* p = l.data + l.stride * i;
    return {loadValue(p, l.depth), loadValue(p + GX_DEPTH_BYTES(l.depth), l.depth)};
}

GX_DXT_INLINE void storeCx(const Line& l, int i, Cx v) {
    uchar* p = l.data + l.stride * i;
    storeValue(p, l.depth, v.re);
    storeValue(p + GX_DEPTH_BYTES(l.depth), l.depth, v.im);
}

GX_DXT_INLINE double loadRe(const Line& l, int i) {
    return loadValue(l.data + l.stride * i, l.depth);
}

GX_DXT_INLINE void storeRe(const Line& l, int i, double v) {
    storeValue(l.data + l.stride * i, l.depth, v);
}

// Element k <= n / 2 of the spectrum packed in a line of length n (see gycore/dxt.h).
Cx packedAt(const Line& l, int k) {
    if (k == 0) return {loadRe(l, 0), 0};
    if (2 * k == l.len) return {loadRe(l, l.len - 1), 0};
    return {loadRe(l, 2 * k - 1), loadRe(l, 2 * k)};
}

// The arrays of one call as matrices (no channel of interest).
struct Operand {
    GxMat m;
    int depth, cn;
    Line row(int r) const {
        return {m.data.ptr + (size_t)m.step * r, (size_t)GX_ELEM_SIZE(m.type), m.cols, depth};
    }
    Line col(int c) const {
        return {m.data.ptr + (size_t)GX_ELEM_SIZE(m.type) * c, (size_t)m.step, m.rows, depth};
    }
    // One row, or one column without rows: one vector of this length.
    Line vector() const { return m.rows == 1 ? row(0) : col(0); }
    // The complex values of columns c and c + 1 of a one-channel matrix.
    Line columnPair(int c) const {
        return {m.data.ptr + (size_t)GX_DEPTH_BYTES(depth) * c, (size_t)m.step, m.rows, depth};
    }
    void zeroRows(int from) {
        for (int r = from; r < m.rows; r++)
            std::memset(m.data.ptr + (size_t)m.step * r, 0, (size_t)m.cols * GX_ELEM_SIZE(m.type));
    }
};

Operand operand(const GxArr* arr, const char* what) {
    if (!arr) GX_Error(GX_ERR_NULL_POINTER, std::string("The ") + what + " array is null");
    Operand o;
    o.m = *gxGetMat(arr, &o.m);
    o.depth = GX_MAT_DEPTH(o.m.type);
    o.cn = GX_MAT_CN(o.m.type);
    if (o.depth != GX_32F && o.depth != GX_64F)
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "Transforms need 32-bit or 64-bit floating point");
    if (o.cn > 2) GX_Error(GX_ERR_BAD_CHANNELS, "Transforms need one or two channels");
    if (o.m.rows < 1 || o.m.cols < 1) GX_Error(GX_ERR_BAD_SIZE, "The array is empty");
    return o;
}

void checkPair(const Operand& a, const Operand& b) {
    if (a.m.rows != b.m.rows || a.m.cols != b.m.cols)
        GX_Error(GX_ERR_UNMATCHED_SIZES, "The arrays differ in size");
    if (a.depth != b.depth) GX_Error(GX_ERR_UNMATCHED_FORMATS, "The arrays differ in depth");
}

// Scratch memory of the transforms, kept between calls in a small pool (smallest block
// first) so that a call neither maps fresh pages nor clears them; each thread has its own.
// Blocks above kKeptBytes (16 MB and the padding of a row-pass array's rows, see
// rowPassArray) are freed rather than kept.
class Scratch {
  public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { release(); }
    // At least n elements; earlier contents are not kept.
    Cx* get(size_t n) {
        if (n <= cap) return mem.get();
        release();
        std::vector<Block>& free = pool();
        auto fit =
            std::find_if(free.begin(), free.end(), [&](const Block& b) { return b.cap >= n; });
        if (fit != free.end()) {
            mem = std::move(fit->mem);
            cap = fit->cap;
            free.erase(fit);
        } else {
            mem = allocate(n);
            cap = n;
        }
        return mem.get();
    }

  private:
    struct Free {
        void operator()(Cx* p) const { gx::fastFree(p); }
    };
    using Memory = std::unique_ptr<Cx, Free>;
    struct Block {
        Memory mem;
        size_t cap;
    };
    // Large blocks are laid out on huge pages (see allocateBlock): the column passes read
    // them a row at a time, each row on pages of its own with small ones.
    static Memory allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(Cx)) noMemory();
        Memory m((Cx*)gx::arr::allocateBlock(n * sizeof(Cx)));
        if (!m) noMemory();
        return m;
    }
    [[noreturn]] static void noMemory() {
        GX_Error(GX_ERR_NO_MEMORY, "The transform's scratch memory could not be allocated");
    }
    static const size_t kKept = 8, kKeptBytes = (size_t)17 << 20;
    static std::vector<Block>& pool() {
        thread_local std::vector<Block> blocks;
        return blocks;
    }
    void release() {
        if (!mem) return;
        if (cap * sizeof(Cx) > kKeptBytes) {
            mem.reset();
            cap = 0;
            return;
        }
        std::vector<Block>& free = pool();
        if (free.size() == kKept) free.erase(free.begin());
        auto at =
            std::find_if(free.begin(), free.end(), [&](const Block& b) { return b.cap >= cap; });
        free.insert(at, Block{std::move(mem), cap});
        cap = 0;
    }

    Memory mem;
    size_t cap = 0;
};

// The array that holds the row pass of a two-pass transform: the destination itself when
// it is 64F, else a 64F array of its shape in storage, so that 32F results are rounded
// once, by the column pass.
// Its rows are whole cache lines, each placed so that its complex pairs (from value 1 in the
// packed layout of real rows, from 0 in complex ones) start on a line: the column pass reads
// and the real row pass writes them a line at a time. Rows whose size is a multiple of 1 KB
// are padded by a line, so that the column pass, which reads many rows at a time, does not
// find them all in the same cache sets.
Operand rowPassArray(const Operand& dst, Scratch& storage) {
    if (dst.depth == GX_64F) return dst;
    const size_t line = 64;
    size_t step = ((size_t)dst.m.cols * dst.cn * sizeof(double) + line - 1) / line * line;
    if (dst.m.rows > 1 && step % 1024 == 0) step += line;
    Operand o = dst;
    unsigned char* base =
        (unsigned char*)storage.get((step * dst.m.rows + line + sizeof(Cx) - 1) / sizeof(Cx));
    const size_t pairs = dst.cn == 1 ? sizeof(double) : 0; // offset of the first pair
    unsigned char* data = base + (line - ((uintptr_t)base + pairs) % line) % line;
    gxInitMatHeader(&o.m, dst.m.rows, dst.m.cols, GX_MAKETYPE(GX_64F, dst.cn), data, (int)step);
    o.depth = GX_64F;
    return o;
}

// Lines of dense 64F real or complex elements, which the engine can read and write in place.
bool dense64(const Line& l) {
    return l.depth == GX_64F && l.stride == sizeof(double);
}
bool dense32(const Line& l) {
    return l.depth == GX_32F && l.stride == sizeof(float);
}
bool denseComplex64(const Line& l) {
    return l.depth == GX_64F && l.stride == sizeof(Cx);
}
bool denseComplex32(const Line& l) {
    return l.depth == GX_32F && l.stride == 2 * sizeof(float);
}

bool disjointOrSame(const Line& a, const Line& b) {
    const uchar *a1 = a.data + a.stride * a.len, *b1 = b.data + b.stride * b.len;
    return a.data == b.data || a1 <= b.data || b1 <= a.data;
}

// Transforms of strided lines of one length; plans are fetched on first use.
class Lines {
  public:
    explicit Lines(int n_) : n(n_) {}

    void complex(const Line& src, const Line& dst, bool inverse, double scale) {
        const ComplexFft& f = complexPlan();
        Cx* w = work.get(f.workSize());
        if (denseComplex64(src) && denseComplex64(dst) && disjointOrSame(src, dst)) {
            Cx* out = (Cx*)dst.data;
            f.run((const Cx*)src.data, out, inverse, w);
            if (scale != 1)
                for (int i = 0; i < n; i++) out[i] = out[i] * scale;
            return;
        }
        // Dense 32F sources are widened by the first pass; the 64F destination of one is the
        // row pass's own array, apart from it.
        Cx* b = buf.get(n);
        const bool widen = denseComplex32(src);
        if (!widen) loadComplex(src, b);
        const auto run = [&](Cx* out) {
            widen ? f.run((const Cf*)src.data, out, inverse, w) : f.run(b, out, inverse, w);
        };
        if (denseComplex64(dst)) {
            Cx* out = (Cx*)dst.data;
            run(out);
            if (scale != 1)
                for (int i = 0; i < n; i++) out[i] = out[i] * scale;
            return;
        }
        run(b);
        if (denseComplex32(dst)) {
            float* out = (float*)dst.data;
            for (int i = 0; i < n; i++) {
                out[2 * i] = (float)(b[i].re * scale);
                out[2 * i + 1] = (float)(b[i].im * scale);
            }
            return;
        }
        for (int i = 0; i < n; i++) storeCx(dst, i, b[i] * scale);
    }
    // A complex vector already in memory, transformed in place.
    void complex(Cx* v, bool inverse, double scale) {
        const ComplexFft& f = complexPlan();
        f.run(v, v, inverse, work.get(f.workSize()));
        if (scale != 1)
            for (int i = 0; i < n; i++) v[i] = v[i] * scale;
    }
    // Complex transforms of k neighbouring complex columns of one matrix, the first of
    // them src (dst): the k elements of each row read and written together, the columns
    // transformed as one interleaved batch into a block of their own. The first pass reads
    // 64F rows whose step is a whole number of complex elements in place, unless the step is
    // a multiple of 1 KB (rows in few cache sets, see rowPassArray); other sources are
    // gathered first.
    void complexBlock(const Line& src, const Line& dst, int k, bool inverse, double scale) {
        const ComplexFft& f = complexPlan();
        Cx* w = work.get(f.workSize(k));
        Cx* t = block.get((size_t)k * n);
        const Cx* in = (const Cx*)src.data;
        size_t step = src.stride / sizeof(Cx);
        if (src.depth != GX_64F || src.stride % sizeof(Cx) != 0 || src.stride % 1024 == 0) {
            Cx* b = gathered.get((size_t)k * n);
            if (src.depth == GX_32F)
                gatherColumns<float>(src, k, b);
            else
                gatherColumns<double>(src, k, b);
            in = b;
            step = (size_t)k;
        }
        // The last pass writes dst itself where it can, else the block is copied there.
        if (f.writesRows()) {
            if (dst.depth == GX_32F)
                f.runBatch(in, step, gx::fft::RowSink<float>{dst.data, dst.stride, scale}, k,
                           inverse, t, w);
            else
                f.runBatch(in, step, gx::fft::RowSink<double>{dst.data, dst.stride, scale}, k,
                           inverse, t, w);
            return;
        }
        f.runBatch(in, step, t, k, inverse, w);
        if (dst.depth == GX_32F)
            scatterColumns<float>(t, k, scale, dst);
        else
            scatterColumns<double>(t, k, scale, dst);
    }
    void realToPacked(const Line& src, const Line& dst, double scale) {
        // Dense 32F sources are widened by the first pass, as in complex.
        const RealFft& f = realPlan();
        const float* narrow = dense32(src) ? (const float*)src.data : nullptr;
        const double* v = (const double*)src.data;
        if (!narrow && !dense64(src)) {
            double* copy = values();
            loadReals(src, copy);
            v = copy;
        }
        Cx* w = work.get(f.workSize());
        if (dense64(dst) && scale == 1 && n % 2 == 0) {
            double* packed = (double*)dst.data;
            return narrow ? f.forwardPacked(narrow, packed, w) : f.forwardPacked(v, packed, w);
        }
        Cx* b = buf.get(n / 2 + 1);
        narrow ? f.forward(narrow, b, w) : f.forward(v, b, w);
        // The packed layout: re 0, then re and im of 1 .. (n - 1) / 2, then re n / 2 (even n).
        const double* packed = &b[0].im;
        if (dense64(dst)) {
            double* out = (double*)dst.data;
            out[0] = b[0].re * scale;
            if (scale == 1)
                std::memcpy(out + 1, packed + 1, sizeof(double) * (n - 1));
            else
                for (int i = 1; i < n; i++) out[i] = packed[i] * scale;
            return;
        }
        storeRe(dst, 0, b[0].re * scale);
        for (int i = 1; i < n; i++) storeRe(dst, i, packed[i] * scale);
    }
    void packedToReal(const Line& src, const Line& dst, double scale) {
        Cx* b = buf.get(n / 2 + 1);
        for (int k = 0; 2 * k <= n; k++) b[k] = packedAt(src, k);
        halfToReal(b, dst, scale);
    }
    // The real vector of a Hermitian spectrum given by its first n / 2 + 1 elements.
    void halfToReal(const Cx* half, const Line& dst, double scale) {
        const RealFft& f = realPlan();
        if (dense64(dst)) { // half is the caller's copy, never dst
            double* out = (double*)dst.data;
            f.inverse(half, out, work.get(f.workSize()));
            if (scale != 1)
                for (int i = 0; i < n; i++) out[i] *= scale;
            return;
        }
        double* v = values();
        f.inverse(half, v, work.get(f.workSize()));
        for (int i = 0; i < n; i++) storeRe(dst, i, v[i] * scale);
    }
    void dct(const Line& src, const Line& dst, bool inverse) {
        if (!dctp) dctp = Dct::get(n);
        if (dense64(src) && dense64(dst) && disjointOrSame(src, dst)) {
            const double* in = (const double*)src.data;
            double* out = (double*)dst.data;
            Cx* w = work.get(dctp->workSize(inverse || in == out));
            inverse ? dctp->inverse(in, out, w) : dctp->forward(in, out, w);
            return;
        }
        Cx* w = work.get(dctp->workSize());
        double* v = values();
        loadReals(src, v);
        if (inverse)
            dctp->inverse(v, v, w);
        else
            dctp->forward(v, v, w);
        for (int i = 0; i < n; i++) storeRe(dst, i, v[i]);
    }

  private:
    // The n complex elements of l; dense 32F rows in a loop of their own.
    void loadComplex(const Line& l, Cx* b) const {
        if (denseComplex32(l)) {
            const float* p = (const float*)l.data;
            for (int i = 0; i < n; i++) b[i] = {p[2 * i], p[2 * i + 1]};
            return;
        }
        for (int i = 0; i < n; i++) b[i] = loadCx(l, i);
    }
    // The n real values of l as doubles; dense 32F rows in a loop of their own.
    void loadReals(const Line& l, double* v) const {
        if (dense32(l)) {
            const float* p = (const float*)l.data;
            for (int i = 0; i < n; i++) v[i] = p[i];
            return;
        }
        for (int i = 0; i < n; i++) v[i] = loadRe(l, i);
    }
    // Row i of the block b (k elements from b + i k) holds the complex elements at
    // l.data + 2 j values, j < k, in row i of l.
    template <typename T> void gatherColumns(const Line& l, int k, Cx* b) const {
        for (int i = 0; i < n; i++) {
            const T* row = (const T*)(l.data + l.stride * i);
            if (i + kRowsAhead < n) prefetchRow<false>(row, k * 2 * sizeof(T), l.stride);
            Cx* out = b + (size_t)i * k;
            for (int j = 0; j < k; j++) out[j] = {row[2 * j], row[2 * j + 1]};
        }
    }
    template <typename T>
    void scatterColumns(const Cx* b, int k, double scale, const Line& l) const {
        for (int i = 0; i < n; i++) {
            T* row = (T*)(l.data + l.stride * i);
            if (i + kRowsAhead < n) prefetchRow<true>(row, k * 2 * sizeof(T), l.stride);
            const Cx* in = b + (size_t)i * k;
            for (int j = 0; j < k; j++) {
                const Cx v = in[j];
                row[2 * j] = (T)(v.re * scale);
                row[2 * j + 1] = (T)(v.im * scale);
            }
        }
    }
    // The bytes of row i + kRowsAhead that the column loops read or write at row i: rows lie
    // too far apart for the hardware to fetch them ahead.
    static const int kRowsAhead = 32;
    template <bool WRITE> static void prefetchRow(const void* row, size_t bytes, size_t stride) {
        gx::fft::prefetchBytes<WRITE>((const char*)row + stride * kRowsAhead, bytes);
    }
    const ComplexFft& complexPlan() {
        if (!cfft) cfft = ComplexFft::get(n);
        return *cfft;
    }
    const RealFft& realPlan() {
        if (!rfft) rfft = RealFft::get(n);
        return *rfft;
    }
    // n doubles in the room of complex elements.
    double* values() { return (double*)real_values.get((size_t)(n + 1) / 2); }

    int n;
    std::shared_ptr<const ComplexFft> cfft;
    std::shared_ptr<const RealFft> rfft;
    std::shared_ptr<const Dct> dctp;
    Scratch buf, work, block, gathered, real_values;
};

// Columns transformed together by Lines::complexBlock.
const int kColumnBlock = 8;

// The complex transforms of count neighbouring complex columns of one matrix, the first of
// them src (dst), kColumnBlock at a time.
void complexColumns(Lines& lines, int count, Line src, Line dst, bool inverse, double scale) {
    const size_t src_step = 2 * (size_t)GX_DEPTH_BYTES(src.depth) * kColumnBlock,
                 dst_step = 2 * (size_t)GX_DEPTH_BYTES(dst.depth) * kColumnBlock;
    for (int c0 = 0; c0 < count; c0 += kColumnBlock) {
        lines.complexBlock(src, dst, std::min(kColumnBlock, count - c0), inverse, scale);
        src.data += src_step;
        dst.data += dst_step;
    }
}

// ---- the DFT cases ------------------------------------------------------------------------

struct DftJob {
    Operand src, dst;
    bool inverse, scale, rows;
    int nonzero_rows; // rows of the source (forward) or result (inverse) that count
    double factor(int n) const { return scale ? 1.0 / n : 1.0; }
    bool vector() const { return src.m.rows == 1 || (src.m.cols == 1 && !rows); }
};

void complexDft(DftJob& j) {
    const int M = j.src.m.rows, N = j.src.m.cols;
    if (j.vector()) {
        Line s = j.src.vector(), d = j.dst.vector();
        Lines(s.len).complex(s, d, j.inverse, j.factor(s.len));
        return;
    }
    Scratch storage;
    Operand mid = j.rows ? j.dst : rowPassArray(j.dst, storage);
    Lines rows(N);
    int active = j.inverse ? M : j.nonzero_rows;
    for (int r = 0; r < active; r++) rows.complex(j.src.row(r), mid.row(r), j.inverse, j.factor(N));
    if (!j.inverse) mid.zeroRows(active);
    if (!j.rows) {
        Lines cols(M);
        complexColumns(cols, N, mid.col(0), j.dst.col(0), j.inverse, j.factor(M));
    }
    if (j.inverse) j.dst.zeroRows(j.nonzero_rows);
}

void realForwardDft(DftJob& j) {
    const int M = j.src.m.rows, N = j.src.m.cols;
    if (j.vector()) {
        Line s = j.src.vector(), d = j.dst.vector();
        Lines(s.len).realToPacked(s, d, j.factor(s.len));
        return;
    }
    Scratch storage;
    Operand mid = j.rows ? j.dst : rowPassArray(j.dst, storage);
    Lines rows(N);
    for (int r = 0; r < j.nonzero_rows; r++)
        rows.realToPacked(j.src.row(r), mid.row(r), j.factor(N));
    mid.zeroRows(j.nonzero_rows);
    if (j.rows) return;
    // Column 0 and (even width) the last column are real; the others pair up as complex.
    Lines cols(M);
    cols.realToPacked(mid.col(0), j.dst.col(0), j.factor(M));
    if (N % 2 == 0) cols.realToPacked(mid.col(N - 1), j.dst.col(N - 1), j.factor(M));
    complexColumns(cols, (N - 1) / 2, mid.columnPair(1), j.dst.columnPair(1), false, j.factor(M));
}

// Element (u, k) of the full spectrum of a two-dimensional packed array: for k = 0 and
// (even N) k = N / 2 from the packed columns (u <= M / 2), else from row u (2k < N).
Cx packed2dAt(const Operand& s, int u, int k) {
    const int N = s.m.cols;
    if (k == 0) return packedAt(s.col(0), u);
    if (2 * k == N) return packedAt(s.col(N - 1), u);
    Line r = s.row(u);
    return {loadRe(r, 2 * k - 1), loadRe(r, 2 * k)};
}

void realInverseDft(DftJob& j) {
    const int M = j.src.m.rows, N = j.src.m.cols;
    if (j.vector()) {
        Line s = j.src.vector(), d = j.dst.vector();
        Lines(s.len).packedToReal(s, d, j.factor(s.len));
    } else if (j.rows) {
        Lines rows(N);
        for (int r = 0; r < M; r++) rows.packedToReal(j.src.row(r), j.dst.row(r), j.factor(N));
    } else {
        // Rows first, as the forward transform: the complex inverses of the rows u <= M / 2
        // of the full spectrum (rows u and M - u are conjugate), then the real inverses of
        // the columns, whose lower halves those rows hold.
        const int half = M / 2 + 1;
        std::vector<Cx> rows_out((size_t)half * N);
        Lines rows(N);
        for (int u = 0; u < half; u++) {
            Cx* f = &rows_out[(size_t)u * N];
            const int mirror = (M - u) % M;
            f[0] = packed2dAt(j.src, u, 0);
            for (int k = 1; 2 * k < N; k++) {
                f[k] = packed2dAt(j.src, u, k);
                Cx m = packed2dAt(j.src, mirror, k);
                f[N - k] = {m.re, -m.im};
            }
            if (N % 2 == 0) f[N / 2] = packed2dAt(j.src, u, N / 2);
            rows.complex(f, true, j.factor(N));
        }
        Lines cols(M);
        std::vector<Cx> column(half);
        for (int x = 0; x < N; x++) {
            for (int u = 0; u < half; u++) column[u] = rows_out[(size_t)u * N + x];
            cols.halfToReal(column.data(), j.dst.col(x), j.factor(M));
        }
    }
    j.dst.zeroRows(j.nonzero_rows);
}

} // namespace

void gxDFT(const GxArr* src_arr, GxArr* dst_arr, int flags, int nonzero_rows) {
    DftJob j{operand(src_arr, "source"),    operand(dst_arr, "destination"),
             (flags & GX_DXT_INVERSE) != 0, (flags & GX_DXT_SCALE) != 0,
             (flags & GX_DXT_ROWS) != 0,    0};
    checkPair(j.src, j.dst);
    const int M = j.src.m.rows;
    j.nonzero_rows = nonzero_rows > 0 && !j.vector() ? std::min(nonzero_rows, M) : M;
    if (j.src.cn == 2 && j.dst.cn == 2) return complexDft(j);
    if (j.src.cn == 1 && j.dst.cn == 1) return j.inverse ? realInverseDft(j) : realForwardDft(j);
    if (j.src.cn == 1 && !j.inverse) {
        // Real to full complex spectrum: the complex transform of the real values.
        for (int r = 0; r < M; r++) {
            Line s = j.src.row(r), d = j.dst.row(r);
            for (int c = 0; c < s.len; c++) storeCx(d, c, {loadRe(s, c), 0});
        }
        j.src = j.dst;
        return complexDft(j);
    }
    if (j.src.cn == 2 && j.inverse) {
        // The real part of the complex inverse.
        std::vector<uchar> full((size_t)M * j.src.m.cols * GX_ELEM_SIZE(j.src.m.type));
        GxMat tmp = gxMat(M, j.src.m.cols, j.src.m.type, full.data());
        gxDFT(src_arr, &tmp, flags, nonzero_rows);
        Operand t = operand(&tmp, "temporary");
        for (int r = 0; r < M; r++) {
            Line s = t.row(r), d = j.dst.row(r);
            for (int c = 0; c < s.len; c++) storeRe(d, c, loadCx(s, c).re);
        }
        return;
    }
    GX_Error(GX_ERR_UNMATCHED_FORMATS,
             "A real source gives a complex spectrum only forward, a complex one a real "
             "result only inverse");
}

void gxDCT(const GxArr* src_arr, GxArr* dst_arr, int flags) {
    Operand src = operand(src_arr, "source"), dst = operand(dst_arr, "destination");
    checkPair(src, dst);
    if (src.cn != 1 || dst.cn != 1) GX_Error(GX_ERR_BAD_CHANNELS, "The DCT needs one channel");
    const bool inverse = (flags & GX_DXT_INVERSE) != 0, rows = (flags & GX_DXT_ROWS) != 0;
    const int M = src.m.rows, N = src.m.cols;
    if (M == 1 || (N == 1 && !rows)) {
        Line s = src.vector();
        Lines(s.len).dct(s, dst.vector(), inverse);
        return;
    }
    Scratch storage;
    Operand mid = rows ? dst : rowPassArray(dst, storage);
    Lines row_lines(N);
    for (int r = 0; r < M; r++) row_lines.dct(src.row(r), mid.row(r), inverse);
    if (rows) return;
    Lines col_lines(M);
    for (int c = 0; c < N; c++) col_lines.dct(mid.col(c), dst.col(c), inverse);
}

namespace {

// d[re], d[im] = a * b (or a * conj b) at two positions of three lines; both factors are
// read before the product is written.
void mulPair(const Line& a, const Line& b, const Line& d, int re, int im, bool conj) {
    double ar = loadRe(a, re), ai = loadRe(a, im), br = loadRe(b, re), bi = loadRe(b, im);
    storeRe(d, re, conj ? ar * br + ai * bi : ar * br - ai * bi);
    storeRe(d, im, conj ? ai * br - ar * bi : ai * br + ar * bi);
}

void mulReal(const Line& a, const Line& b, const Line& d, int i) {
    storeRe(d, i, loadRe(a, i) * loadRe(b, i));
}

// The product of two spectra packed in lines of length n.
void mulPacked(const Line& a, const Line& b, const Line& d, bool conj) {
    const int n = a.len;
    mulReal(a, b, d, 0);
    for (int k = 1; 2 * k < n; k++) mulPair(a, b, d, 2 * k - 1, 2 * k, conj);
    if (n % 2 == 0 && n > 1) mulReal(a, b, d, n - 1);
}

// A row of a complex matrix as a line of 2 x cols values.
Line valuesOfRow(const Operand& o, int r) {
    Line l = o.row(r);
    l.stride = GX_DEPTH_BYTES(o.depth);
    l.len *= 2;
    return l;
}

} // namespace

void gxMulSpectrums(const GxArr* a_arr, const GxArr* b_arr, GxArr* dst_arr, int flags) {
    Operand a = operand(a_arr, "first"), b = operand(b_arr, "second"),
            d = operand(dst_arr, "destination");
    checkPair(a, b);
    checkPair(a, d);
    if (a.cn != b.cn || a.cn != d.cn)
        GX_Error(GX_ERR_UNMATCHED_FORMATS, "The spectra differ in channels");
    const bool conj = (flags & GX_DXT_MUL_CONJ) != 0, rows = (flags & GX_DXT_ROWS) != 0;
    const int M = a.m.rows, N = a.m.cols;
    if (a.cn == 2) {
        for (int r = 0; r < M; r++) {
            Line la = valuesOfRow(a, r), lb = valuesOfRow(b, r), ld = valuesOfRow(d, r);
            for (int c = 0; c < N; c++) mulPair(la, lb, ld, 2 * c, 2 * c + 1, conj);
        }
        return;
    }
    if (M == 1 || (N == 1 && !rows)) return mulPacked(a.vector(), b.vector(), d.vector(), conj);
    if (!rows) {
        mulPacked(a.col(0), b.col(0), d.col(0), conj);
        if (N % 2 == 0) mulPacked(a.col(N - 1), b.col(N - 1), d.col(N - 1), conj);
    }
    for (int r = 0; r < M; r++) {
        Line la = a.row(r), lb = b.row(r), ld = d.row(r);
        if (rows) {
            mulPacked(la, lb, ld, conj);
            continue;
        }
        for (int c = 1; c + 1 < N; c += 2) mulPair(la, lb, ld, c, c + 1, conj);
    }
}

int gxGetOptimalDFTSize(int size0) {
    return gx::fft::optimalSize(size0);
}
