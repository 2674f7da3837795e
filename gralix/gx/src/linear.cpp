// Linear filters: correlation with a kernel, Sobel and Scharr derivatives, the Laplacian.
#include <vector>

#include "filter_engine.hpp"
#include "gx/filters.h"
#include "sobel.hpp"

using gxi::Plane;

// Writes n unnormalised integer taps to k, which the caller must provide. The kernel is a unit
// impulse convolved repeatedly with [1, 1] for smoothing and then, order times, with [-1, 1] for
// differencing.
void gxDerivKernel(int order, int aperture, int n, int* k) {
    if (aperture == GX_SCHARR) {
        if (order > 1 || n != 3)
            gxError(GX_ERR_BAD_ARG, "gxDerivKernel", "Scharr kernels are 3 long, of order 0 or 1",
                    __FILE__, __LINE__);
        static const int smooth[] = {3, 10, 3}, diff[] = {-1, 0, 1};
        std::copy(order ? diff : smooth, (order ? diff : smooth) + 3, k);
        return;
    }
    // Each of the n - 1 passes lengthens the kernel by one tap, and order of them are differences,
    // so order must stay below n.
    if (n <= 0 || order < 0 || order >= n)
        gxError(GX_ERR_BAD_ARG, "gxDerivKernel", "the order must be below the length", __FILE__,
                __LINE__);
    std::vector<int> v(n + 1, 0);
    v[0] = 1;
    // Going down from the end lets each tap add its left neighbour before that one changes. For n
    // = 5 and order 0, four passes give 1, 4, 6, 4, 1.
    for (int pass = 0; pass < n - order - 1; pass++)
        for (int i = n - 1; i >= 1; i--) v[i] += v[i - 1];
    // prev carries the left neighbour's old value, which the in-place update has just overwritten.
    // For n = 3 and order 2, 1, 0, 0 becomes -1, 1, 0 and then 1, -2, 1.
    for (int pass = 0; pass < order; pass++) {
        int prev = v[0];
        v[0] = -v[0];
        for (int i = 1; i < n; i++) {
            int cur = v[i];
            v[i] = prev - cur;
            prev = cur;
        }
    }
    std::copy(v.begin(), v.begin() + n, k);
}

namespace {

// The reported file and line are those of this helper, so func is what tells the user which call
// failed.
[[noreturn]] void fail(const char* func, int code, const char* msg) {
    gxError(code, func, msg, __FILE__, __LINE__);
}

// Sum of separable integer terms over src into dst, in the working type of src's depth.
void runTerms(const char* func, const Plane& src, const Plane& dst, gxi::Window win,
              const std::vector<gxi::SeparableTerm<int>>& terms) {
    int sd = src.depth(), dd = dst.depth();
    if (!gxi::sameSize(src, dst) || src.channels() != dst.channels())
        fail(func, GX_ERR_UNMATCHED_SIZES, "source and destination differ in size or channels");
    bool float_src = sd == GX_32F || sd == GX_64F;
    // Floating-point sources may not go to 16S, while integer sources may go to 16S, 32F or 64F.
    if (!(sd == GX_8U || sd == GX_16U || sd == GX_16S || float_src) ||
        !(dd == GX_32F || dd == GX_64F || (!float_src && dd == GX_16S)))
        fail(func, GX_ERR_UNSUPPORTED_FORMAT,
             "8U, 16U or 16S give 16S or 32F; 32F and 64F give 32F or 64F");
    gxi::withDepth(sd, [&](auto sv) {
        typedef decltype(sv) T;
        typedef gxi::LinearWork<T, int> WT;
        std::vector<gxi::SeparableTerm<WT>> t(terms.size());
        for (size_t i = 0; i < terms.size(); i++) {
            // The integer taps are converted only here because the working type is known only once
            // the source depth has been dispatched.
            t[i].kx.assign(terms[i].kx.begin(), terms[i].kx.end());
            t[i].ky.assign(terms[i].ky.begin(), terms[i].ky.end());
        }
        gxi::withDepth(dd, [&](auto dv) {
            typedef decltype(dv) D;
            // The lambda is compiled for each depth that withDepth can pass, so this keeps the
            // filter from being instantiated for destination types the check above has already
            // refused.
            if constexpr (std::is_same_v<D, short> || std::is_floating_point_v<D>)
                gxi::separableFilter<T, WT, D>(src, dst, win, t);
        });
    });
}

} // namespace

// Correlation: the kernel is applied as it stands, not flipped. The result has the type of the
// source.
void gxFilter2D(const GxArr* srcarr, GxArr* dstarr, const GxMat* kernel, GxPoint anchor) {
    const char* func = "gxFilter2D";
    Plane src = gxi::planeOf(srcarr, func), dst = gxi::planeOf(dstarr, func);
    if (!kernel || GX_MAT_TYPE(kernel->type) != GX_32FC1 || kernel->rows < 1 || kernel->cols < 1)
        fail(func, GX_ERR_BAD_ARG, "the kernel must be a non-empty 32FC1 matrix");
    // The centre is chosen only when both coordinates are negative; a single negative one fails
    // the next check. A kernel 4 wide and 3 high gets the anchor (2, 1).
    if (anchor.x < 0 && anchor.y < 0) anchor = GxPoint(kernel->cols / 2, kernel->rows / 2);
    if (anchor.x < 0 || anchor.x >= kernel->cols || anchor.y < 0 || anchor.y >= kernel->rows)
        fail(func, GX_ERR_OUT_OF_RANGE, "the anchor must lie inside the kernel");
    if (src.type != dst.type || !gxi::sameSize(src, dst))
        fail(func, GX_ERR_UNMATCHED_FORMATS, "source and destination differ");
    int sd = src.depth();
    if (sd == GX_8S || sd == GX_32S)
        fail(func, GX_ERR_UNSUPPORTED_FORMAT, "depth must be 8U, 16U, 16S, 32F or 64F");
    gxi::Window win = {kernel->cols, kernel->rows, anchor.x, anchor.y};
    int cn = src.channels();
    gxi::withDepth(sd, [&](auto v) {
        typedef decltype(v) T;
        typedef gxi::LinearWork<T, float> WT;
        // A non-zero kernel element: its window row, its column offset in elements (channels
        // included) and its weight.
        struct Tap {
            int row;
            size_t offset;
            WT k;
        };
        std::vector<Tap> taps;
        for (int i = 0; i < kernel->rows; i++)
            for (int j = 0; j < kernel->cols; j++) {
                float k = ((const float*)(kernel->data.ptr + (size_t)kernel->step * i))[j];
                // Zero elements cost nothing later, and a kernel of zeros leaves the list empty,
                // so the output is zero.
                if (k != 0) taps.push_back({i, (size_t)j * cn, (WT)k});
            }
        // n counts the elements of an output row, bn those of a row widened by the border. A width
        // of 10 with 3 channels and a kernel 5 wide gives 30 and 42.
        size_t n = (size_t)src.width * cn, bn = (size_t)(src.width + win.width - 1) * cn;
        std::vector<WT> acc(n);
        // A general kernel does not split into row and column factors, so this pass only converts
        // the whole bordered row and leaves the weighting to the column pass.
        auto row_pass = [&](const T* b, WT* out) {
            for (size_t i = 0; i < bn; i++) out[i] = (WT)b[i];
        };
        auto column_pass = [&](const WT* const* rows, T* out, int) {
            std::fill(acc.begin(), acc.end(), WT(0));
            for (const Tap& t : taps) {
                // Shifted by the tap's column, p[x] is the sample under this tap for output
                // element x, in the same channel.
                const WT* p = rows[t.row] + t.offset;
                for (size_t x = 0; x < n; x++) acc[x] += t.k * p[x];
            }
            // Conversion to T waits until every tap is summed, so partial sums are not rounded or
            // clipped.
            for (size_t x = 0; x < n; x++) out[x] = gxi::castTo<T>(acc[x]);
        };
        gxi::runFilter<T, WT, T>(src, dst, win, bn, row_pass, column_pass);
    });
}

void gxSobel(const GxArr* srcarr, GxArr* dstarr, int dx, int dy, int aperture) {
    const char* func = "gxSobel";
    Plane src = gxi::planeOf(srcarr, func), dst = gxi::planeOf(dstarr, func);
    if (!(aperture == GX_SCHARR || aperture == 1 || aperture == 3 || aperture == 5 ||
          aperture == 7))
        fail(func, GX_ERR_BAD_ARG, "the aperture must be -1 (Scharr), 1, 3, 5 or 7");
    // Aperture 1 still differentiates with 3 taps, so it allows order 2 just as aperture 3 does;
    // aperture 5 allows 4, and Scharr only 1.
    int max_order = aperture == GX_SCHARR ? 1 : std::max(aperture, 3) - 1;
    if (dx < 0 || dy < 0 || dx + dy == 0 || dx > max_order || dy > max_order ||
        (aperture == GX_SCHARR && dx + dy != 1))
        fail(func, GX_ERR_BAD_ARG, "unsupported derivative orders for the aperture");
    // Only image headers carry an origin, so the type is tested before the cast.
    bool bottom_left = GX_IS_IMAGE_HDR(srcarr) && ((const PxlImage*)srcarr)->origin == 1;
    gxi::SeparableTerm<int> t = gxi::sobelTerm(dx, dy, aperture, bottom_left);
    runTerms(func, src, dst, gxi::centredWindow(t), {t});
}

// Sums the second derivatives in x and y as two separable terms, each smoothed across the other
// axis. Aperture 1 gives the 4-neighbour kernel with -4 in the centre; aperture 3 gives -8 in the
// centre, 2 in the corners and 0 elsewhere.
void gxLaplace(const GxArr* srcarr, GxArr* dstarr, int aperture) {
    const char* func = "gxLaplace";
    Plane src = gxi::planeOf(srcarr, func), dst = gxi::planeOf(dstarr, func);
    if (!(aperture == 1 || aperture == 3 || aperture == 5 || aperture == 7))
        fail(func, GX_ERR_BAD_ARG, "the aperture must be 1, 3, 5 or 7");
    int n = aperture == 1 ? 3 : aperture;
    std::vector<int> d2(n), d0(n);
    gxDerivKernel(2, aperture == 1 ? 3 : aperture, n, d2.data());
    // gxDerivKernel would return 1, 2, 1 for this length. The padded identity avoids smoothing
    // while keeping both terms in the same n x n window.
    if (aperture == 1)
        d0 = {0, 1, 0};
    else
        gxDerivKernel(0, aperture, n, d0.data());
    runTerms(func, src, dst, {n, n, n / 2, n / 2}, {{d2, d0}, {d0, d2}});
}

namespace gxi {

SeparableTerm<int> sobelTerm(int dx, int dy, int aperture, bool bottom_left) {
    auto axis = [aperture](int order) {
        // With aperture 1 the axis that is not differentiated gets a single tap, so dx = 1, dy = 0
        // gives -1, 0, 1 across and 1 down.
        int n = aperture == GX_SCHARR ? 3 : aperture == 1 ? (order > 0 ? 3 : 1) : aperture;
        std::vector<int> k(n);
        gxDerivKernel(order, aperture, n, k.data());
        return k;
    };
    SeparableTerm<int> t = {axis(dx), axis(dy)};
    // Rows stored bottom-up reverse the y direction, which changes the sign of odd derivatives
    // only; even ones are symmetric.
    if (bottom_left && dy % 2 == 1)
        for (int& k : t.ky) k = -k;
    return t;
}

} // namespace gxi
