// Integral images: the sum, the squared sum and the tilted (45-degree) sum.
//
// With src(i, j) the pixel of row i, column j and T the tilted sum ((W + 1) x (H + 1),
// row 0 zero), rows are built by
//   T(i + 1, 0) = T(i, 1)
//   T(i + 1, j) = src(i, j - 1) + T(i, j - 1)
//                 + [i > 0] (src(i - 1, j - 1) + [j < W] (T(i, j + 1) - T(i - 1, j)))
// so that T(y, x) sums the pixels (r, c) with r < y and x - (y - r) <= c <= x + (y - r) - 2,
// and T[p0] - T[p1] - T[p2] + T[p3] at a tilted rectangle's four corners gives its sum.
#include <algorithm>
#include <cstdint>

#include "gx/integral.h"
#include "plane.h"

using gxi::Plane;

namespace {

// 32-bit sums wrap like the stored integers (no signed overflow).
template <typename ST> struct Acc { typedef ST type; };
template <> struct Acc<int> { typedef uint32_t type; };

// One row of the sum and squared sum from the row above, any type and channel count.
template <typename T, typename ST, int CN> struct UprightRow {
    static void run(const T* s, const ST* prev, ST* cur, const double* qprev, double* qcur, int w,
                    int cn) {
        typedef typename Acc<ST>::type A;
        for (int c = 0; c < cn; c++) {
            A run = 0;
            double qrun = 0;
            cur[c] = 0;
            if (qcur) qcur[c] = 0;
            for (int j = 0; j < w; j++) {
                double v = (double)s[j * cn + c];
                run += (A)s[j * cn + c];
                cur[(j + 1) * cn + c] = (ST)((A)prev[(j + 1) * cn + c] + run);
                if (qcur) {
                    qrun += v * v;
                    qcur[(j + 1) * cn + c] = qprev[(j + 1) * cn + c] + qrun;
                }
            }
        }
    }
};

// The single-channel 8-bit row. The running sums are integers: the squared one stays far
// below 2^53, so converted to double it equals the double running sum exactly.
template <> struct UprightRow<uchar, int, 1> {
    static void run(const uchar* s, const int* prevs, int* curs, const double* qprev, double* qcur,
                    int w, int) {
        const uint32_t* prev = (const uint32_t*)prevs;
        uint32_t* cur = (uint32_t*)curs;
        cur[0] = 0;
        uint32_t run = 0;
        if (!qcur) {
            for (int j = 0; j < w; j++) {
                run += s[j];
                cur[j + 1] = prev[j + 1] + run;
            }
            return;
        }
        qcur[0] = 0;
        uint64_t qrun = 0;
        for (int j = 0; j < w; j++) {
            const uint32_t v = s[j];
            run += v;
            qrun += v * v;
            cur[j + 1] = prev[j + 1] + run;
            qcur[j + 1] = qprev[j + 1] + (double)qrun;
        }
    }
};

// CN > 0 fixes the channel count at compile time (the single-channel case that the cascade
// trainers run per window), 0 takes it from the image.
template <typename T, typename ST, int CN>
void integralOf(const Plane& src, const Plane& sum, const Plane* sq, const Plane* tilted) {
    typedef typename Acc<ST>::type A;
    const int w = src.width, h = src.height, cn = CN > 0 ? CN : src.channels();
    size_t n = (size_t)(w + 1) * cn;
    auto S = [&](int i) { return sum.row<ST>(i); };
    std::fill(S(0), S(0) + n, ST(0));
    if (sq) std::fill(sq->row<double>(0), sq->row<double>(0) + n, 0.0);
    if (tilted) std::fill(tilted->row<ST>(0), tilted->row<ST>(0) + n, ST(0));
    for (int i = 1; w == 0 && i <= h; i++) {
        std::fill(S(i), S(i) + n, ST(0));
        if (sq) std::fill(sq->row<double>(i), sq->row<double>(i) + n, 0.0);
        if (tilted) std::fill(tilted->row<ST>(i), tilted->row<ST>(i) + n, ST(0));
    }
    if (w == 0) return;
    for (int i = 0; i < h; i++) {
        const T* s = src.row<T>(i);
        ST* prev = S(i);
        ST* cur = S(i + 1);
        double* qprev = sq ? sq->row<double>(i) : nullptr;
        double* qcur = sq ? sq->row<double>(i + 1) : nullptr;
        UprightRow<T, ST, CN>::run(s, prev, cur, qprev, qcur, w, cn);
        if (!tilted) continue;
        ST* t1 = tilted->row<ST>(i + 1);
        const ST* t0 = tilted->row<ST>(i);
        const ST* tm = i > 0 ? tilted->row<ST>(i - 1) : nullptr;
        const T* sp = i > 0 ? src.row<T>(i - 1) : nullptr;
        for (int c = 0; c < cn; c++) {
            t1[c] = t0[cn + c];
            for (int j = 1; j <= w; j++) {
                A v = (A)s[(j - 1) * cn + c] + (A)t0[(j - 1) * cn + c];
                if (i > 0) {
                    v += (A)sp[(j - 1) * cn + c];
                    if (j < w) v += (A)t0[(j + 1) * cn + c] - (A)tm[j * cn + c];
                }
                t1[j * cn + c] = (ST)v;
            }
        }
    }
}

[[noreturn]] void fail(int code, const char* msg) {
    gxError(code, "gxIntegral", msg, __FILE__, __LINE__);
}

void checkOutput(const Plane& out, const Plane& src, int depth, const char* what) {
    if (out.width != src.width + 1 || out.height != src.height + 1)
        fail(GX_ERR_UNMATCHED_SIZES, what);
    if (out.depth() != depth || out.channels() != src.channels())
        fail(GX_ERR_UNMATCHED_FORMATS, what);
}

} // namespace

void gxIntegral(const GxArr* image, GxArr* sumarr, GxArr* sqarr, GxArr* tiltedarr) {
    Plane src = gxi::planeOf(image, "gxIntegral");
    Plane sum = gxi::planeOf(sumarr, "gxIntegral");
    int d = src.depth(), sd = sum.depth();
    if (d != GX_8U && d != GX_32F && d != GX_64F)
        fail(GX_ERR_UNSUPPORTED_FORMAT, "the image must be 8U, 32F or 64F");
    if (!(sd == GX_64F || (sd == GX_32S && d == GX_8U)))
        fail(GX_ERR_UNSUPPORTED_FORMAT, "the sum must be 32S (8-bit images) or 64F");
    checkOutput(sum, src, sd, "the sum must be (W + 1) x (H + 1) with the image's channels");
    Plane sq, tilted;
    if (sqarr) {
        sq = gxi::planeOf(sqarr, "gxIntegral");
        checkOutput(sq, src, GX_64F, "the squared sum must be 64F, (W + 1) x (H + 1)");
    }
    if (tiltedarr) {
        tilted = gxi::planeOf(tiltedarr, "gxIntegral");
        checkOutput(tilted, src, sd, "the tilted sum must be like the sum");
    }
    const Plane* q = sqarr ? &sq : nullptr;
    const Plane* t = tiltedarr ? &tilted : nullptr;
    if (d == GX_8U && sd == GX_32S && src.channels() == 1)
        integralOf<uchar, int, 1>(src, sum, q, t);
    else if (d == GX_8U && sd == GX_32S)
        integralOf<uchar, int, 0>(src, sum, q, t);
    else if (d == GX_8U)
        integralOf<uchar, double, 0>(src, sum, q, t);
    else if (d == GX_32F)
        integralOf<float, double, 0>(src, sum, q, t);
    else
        integralOf<double, double, 0>(src, sum, q, t);
}
