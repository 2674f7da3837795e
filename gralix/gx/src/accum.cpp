// Accumulation of images into 32F or 64F accumulators, under an optional mask.
#include "gx/motion.h"
#include "gx/motion.hpp"
#include "plane.h"

using gxi::Plane;

namespace {

// The value picks the update in accumulateRows, so the four gx functions below share one set of
// checks and one loop.
enum Op { ACC, SQUARE, PRODUCT, RUNNING };

template <typename T, typename A>
void accumulateRows(Op op, const Plane& s1, const Plane* s2, const Plane& acc, const Plane* mask,
                    double alpha) {
    int cn = acc.channels();
    // b comes from the already rounded a, so with a float accumulator both weights have float
    // precision and still add up to 1 within rounding.
    A a = (A)alpha, b = (A)(1.0 - (double)a);
    for (int y = 0; y < acc.height; y++) {
        const T* p = s1.row<T>(y);
        const T* q = s2 ? s2->row<T>(y) : nullptr;
        const uchar* m = mask ? mask->row<uchar>(y) : nullptr;
        A* d = acc.row<A>(y);
        for (int x = 0; x < acc.width; x++) {
            // One mask byte decides for a whole pixel. A zero leaves the accumulator as it was, so
            // RUNNING does not decay there either.
            if (m && !m[x]) continue;
            // Channels are interleaved: with cn = 3, pixel x = 2 covers elements 6 to 8.
            for (int c = x * cn; c < (x + 1) * cn; c++) {
                double v = (double)p[c];
                switch (op) {
                case ACC:
                    d[c] = (A)(d[c] + v);
                    break;
                case SQUARE:
                    // The square is rounded to A before the sum, and the sum is rounded again when
                    // stored. PRODUCT does the same.
                    d[c] = (A)(d[c] + (double)(A)(v * v));
                    break;
                case PRODUCT:
                    d[c] = (A)(d[c] + (double)(A)(v * (double)q[c]));
                    break;
                case RUNNING:
                    // With alpha 0.25, a source value of 8 and an accumulator of 4, the result is
                    // 2 + 3 = 5.
                    d[c] = (A)((double)a * v + (double)b * d[c]);
                    break;
                }
            }
        }
    }
}

void accumulate(const char* func, Op op, const GxArr* src1, const GxArr* src2, GxArr* accarr,
                const GxArr* maskarr, double alpha) {
    Plane s1 = gxi::planeOf(src1, func), acc = gxi::planeOf(accarr, func), s2, mask;
    if (src2) s2 = gxi::planeOf(src2, func);
    if (maskarr) mask = gxi::planeOf(maskarr, func);
    int sd = s1.depth(), ad = acc.depth();
    // An 8U or 32F source may go into either accumulator depth. A 64F source needs a 64F
    // accumulator.
    if (!(sd == GX_8U || sd == GX_32F || sd == GX_64F) || !(ad == GX_32F || ad == GX_64F) ||
        (sd == GX_64F && ad == GX_32F))
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func,
                "the source must be 8U, 32F or 64F and the accumulator 32F or 64F, no "
                "shallower than the source",
                __FILE__, __LINE__);
    // src2 must match src1 in its full type, because accumulateRows reads both through the same T.
    if (!gxi::sameSize(s1, acc) || s1.channels() != acc.channels() ||
        (src2 && (s2.type != s1.type || !gxi::sameSize(s1, s2))))
        gxError(GX_ERR_UNMATCHED_SIZES, func, "the arrays differ in size or channels", __FILE__,
                __LINE__);
    if (maskarr && (mask.type != GX_8UC1 || !gxi::sameSize(mask, acc)))
        gxError(GX_ERR_BAD_ARG, func, "the mask must be 8UC1 of the accumulator's size", __FILE__,
                __LINE__);
    // A null pointer tells the row loop that the operand is absent, since s2 and mask exist as
    // planes either way.
    const Plane* q = src2 ? &s2 : nullptr;
    const Plane* m = maskarr ? &mask : nullptr;
    // The argument sv serves just to carry the source type. The accumulator type is chosen inside,
    // so one call settles both template parameters.
    gxi::withDepth(sd, [&](auto sv) {
        typedef decltype(sv) T;
        if (ad == GX_32F)
            accumulateRows<T, float>(op, s1, q, acc, m, alpha);
        else
            accumulateRows<T, double>(op, s1, q, acc, m, alpha);
    });
}

} // namespace

void gxAcc(const GxArr* src, GxArr* acc, const GxArr* mask) {
    accumulate("gxAcc", ACC, src, nullptr, acc, mask, 0);
}

void gxSquareAcc(const GxArr* src, GxArr* acc, const GxArr* mask) {
    accumulate("gxSquareAcc", SQUARE, src, nullptr, acc, mask, 0);
}

void gxMultiplyAcc(const GxArr* src1, const GxArr* src2, GxArr* acc, const GxArr* mask) {
    // accumulate takes a null src2 to mean that there is no second source, and PRODUCT would then
    // read through a null q, so null is caught here.
    if (!src2) gxError(GX_ERR_NULL_POINTER, "gxMultiplyAcc", "null array", __FILE__, __LINE__);
    accumulate("gxMultiplyAcc", PRODUCT, src1, src2, acc, mask, 0);
}

void gxRunningAvg(const GxArr* src, GxArr* acc, double alpha, const GxArr* mask) {
    accumulate("gxRunningAvg", RUNNING, src, nullptr, acc, mask, alpha);
}

namespace gx {

namespace {

// The plain call over headers of the matrices; an empty mask passes null.
template <typename F> void withMask(const Mat& mask, F f) {
    // m lives in this frame, so the pointer given to f is valid just until f returns.
    GxMat m;
    if (!mask.empty()) m = toGxMat(mask);
    f(mask.empty() ? nullptr : &m);
}

} // namespace

// dst must already have the source's size and channels and a 32F or 64F depth, as it is not
// allocated here. The three functions below work alike.
void accumulate(const Mat& src, Mat& dst, const Mat& mask) {
    GxMat s = toGxMat(src), d = toGxMat(dst);
    withMask(mask, [&](GxMat* m) { gxAcc(&s, &d, m); });
}

void accumulateSquare(const Mat& src, Mat& dst, const Mat& mask) {
    GxMat s = toGxMat(src), d = toGxMat(dst);
    withMask(mask, [&](GxMat* m) { gxSquareAcc(&s, &d, m); });
}

void accumulateProduct(const Mat& src1, const Mat& src2, Mat& dst, const Mat& mask) {
    GxMat s1 = toGxMat(src1), s2 = toGxMat(src2), d = toGxMat(dst);
    withMask(mask, [&](GxMat* m) { gxMultiplyAcc(&s1, &s2, &d, m); });
}

void accumulateWeighted(const Mat& src, Mat& dst, double alpha, const Mat& mask) {
    GxMat s = toGxMat(src), d = toGxMat(dst);
    withMask(mask, [&](GxMat* m) { gxRunningAvg(&s, &d, alpha, m); });
}

} // namespace gx
