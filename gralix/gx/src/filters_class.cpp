// The class forms of the neighbourhood operations: each makes its output and calls the
// plain function over matrix headers.
#include <vector>

#include "gx/filters.hpp"

namespace gx {

namespace {

// The element of a kernel matrix (non-zero 8-bit entries), released on every path.
struct Element {
    // Stays null when the kernel matrix is empty, and the morphology calls below then receive that
    // null.
    PxlConvKernel* e = nullptr;
    // Copies the kernel into a flat array of 0 and 1 and builds the element from it. e is assigned
    // last, so nothing is held yet if the assertion or the allocation throws.
    Element(const Mat& kernel, Point anchor) {
        if (kernel.empty()) return;
        GX_Assert(kernel.type() == GX_8UC1);
        std::vector<int> values(kernel.total());
        for (int y = 0; y < kernel.rows; y++)
            for (int x = 0; x < kernel.cols; x++)
                values[(size_t)y * kernel.cols + x] = kernel.at<uchar>(y, x) != 0;
        // A negative coordinate picks the centre, separately for each axis: a width of 5 gives 2,
        // and so does a width of 4.
        int ax = anchor.x < 0 ? kernel.cols / 2 : anchor.x;
        int ay = anchor.y < 0 ? kernel.rows / 2 : anchor.y;
        e = gxCreateStructuringElementEx(kernel.cols, kernel.rows, ax, ay, GX_SHAPE_CUSTOM,
                                         values.data());
    }
    ~Element() { gxReleaseStructuringElement(&e); }
    // A copy would hold the same pointer, and both destructors would release it.
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
};

// Makes dst (size of src, type) and calls f with headers of both; src is kept alive
// when dst is src.
template <typename F> void intoNew(const Mat& src, Mat& dst, int type, F f) {
    Mat source = src;
    // The size comes from source, because src may be the very object that create is changing.
    // Callers work out type from src before this call for the same reason.
    dst.create(source.size(), type);
    GxMat s = toGxMat(source), d = toGxMat(dst);
    f(&s, &d);
}

// Any negative ddepth selects the fallback, not just -1.
int depthOr(int ddepth, int fallback) {
    return ddepth < 0 ? fallback : ddepth;
}

} // namespace

// The result holds only 0 and 1. The anchor is not stored in it, so a caller with an off-centre
// anchor must pass it again to erode or dilate.
Mat getStructuringElement(int shape, Size ksize, Point anchor) {
    int ax = anchor.x < 0 ? ksize.width / 2 : anchor.x;
    int ay = anchor.y < 0 ? ksize.height / 2 : anchor.y;
    PxlConvKernel* e = gxCreateStructuringElementEx(ksize.width, ksize.height, ax, ay, shape);
    Mat m(ksize, GX_8UC1);
    // The element's values lie row by row, so (x, y) is at y * width + x. They are copied out
    // before the element is released.
    for (int y = 0; y < ksize.height; y++)
        for (int x = 0; x < ksize.width; x++)
            m.at<uchar>(y, x) = e->values[y * ksize.width + x] != 0;
    gxReleaseStructuringElement(&e);
    return m;
}

void erode(const Mat& src, Mat& dst, const Mat& kernel, Point anchor, int iterations) {
    // Built before intoNew creates dst, so the kernel has already been read by then, and it lives
    // until the call has returned.
    Element e(kernel, anchor);
    intoNew(src, dst, src.type(), [&](GxMat* s, GxMat* d) { gxErode(s, d, e.e, iterations); });
}

void dilate(const Mat& src, Mat& dst, const Mat& kernel, Point anchor, int iterations) {
    Element e(kernel, anchor);
    intoNew(src, dst, src.type(), [&](GxMat* s, GxMat* d) { gxDilate(s, d, e.e, iterations); });
}

void morphologyEx(const Mat& src, Mat& dst, int op, const Mat& kernel, Point anchor,
                  int iterations) {
    Element e(kernel, anchor);
    intoNew(src, dst, src.type(),
            [&](GxMat* s, GxMat* d) { gxMorphologyEx(s, d, nullptr, e.e, op, iterations); });
}

// The channel count follows src and only the depth can change. Without normalisation the sums
// outgrow 8 bits quickly: a 3 x 3 window of 255 adds up to 2295, so such callers should ask for a
// deeper ddepth.
void boxFilter(const Mat& src, Mat& dst, int ddepth, Size ksize, bool normalize) {
    int type = GX_MAKETYPE(depthOr(ddepth, src.depth()), src.channels());
    intoNew(src, dst, type, [&](GxMat* s, GxMat* d) {
        gxSmooth(s, d, normalize ? GX_BLUR : GX_BLUR_NO_SCALE, ksize.width, ksize.height);
    });
}

void blur(const Mat& src, Mat& dst, Size ksize) {
    boxFilter(src, dst, -1, ksize, true);
}

void GaussianBlur(const Mat& src, Mat& dst, Size ksize, double sigmaX, double sigmaY) {
    intoNew(src, dst, src.type(), [&](GxMat* s, GxMat* d) {
        gxSmooth(s, d, GX_GAUSSIAN, ksize.width, ksize.height, sigmaX, sigmaY);
    });
}

void medianBlur(const Mat& src, Mat& dst, int ksize) {
    intoNew(src, dst, src.type(),
            [&](GxMat* s, GxMat* d) { gxSmooth(s, d, GX_MEDIAN, ksize, ksize); });
}

// The kernel is converted through a separate header k, so the caller's matrix keeps its type. km
// refers to k's data, so k has to outlive the filter call. A negative anchor is passed on as it
// is, not resolved here as Element does.
void filter2D(const Mat& src, Mat& dst, const Mat& kernel, Point anchor) {
    Mat k = kernel;
    if (k.type() != GX_32FC1) kernel.convertTo(k, GX_32FC1);
    GxMat km = toGxMat(k);
    intoNew(src, dst, src.type(),
            [&](GxMat* s, GxMat* d) { gxFilter2D(s, d, &km, GxPoint(anchor.x, anchor.y)); });
}

void Sobel(const Mat& src, Mat& dst, int ddepth, int dx, int dy, int ksize) {
    // Derivatives are signed and exceed 8 bits: a 3 x 3 Sobel on 8-bit data reaches 1020 either
    // way. So 8U input defaults to 16S, while other depths are kept.
    int depth = depthOr(ddepth, src.depth() == GX_8U ? GX_16S : src.depth());
    intoNew(src, dst, GX_MAKETYPE(depth, src.channels()),
            [&](GxMat* s, GxMat* d) { gxSobel(s, d, dx, dy, ksize); });
}

void Scharr(const Mat& src, Mat& dst, int ddepth, int dx, int dy) {
    // GX_SCHARR travels in the ksize argument and selects the kernel there.
    Sobel(src, dst, ddepth, dx, dy, GX_SCHARR);
}

void Laplacian(const Mat& src, Mat& dst, int ddepth, int ksize) {
    int depth = depthOr(ddepth, src.depth() == GX_8U ? GX_16S : src.depth());
    intoNew(src, dst, GX_MAKETYPE(depth, src.channels()),
            [&](GxMat* s, GxMat* d) { gxLaplace(s, d, ksize); });
}

void pyrDown(const Mat& src, Mat& dst) {
    Mat source = src;
    // Halves are rounded up, so 5 rows become 3 and a single row stays 1. The size differs from
    // src, which is why intoNew does not fit here.
    dst.create((source.rows + 1) / 2, (source.cols + 1) / 2, source.type());
    GxMat s = toGxMat(source), d = toGxMat(dst);
    gxPyrDown(&s, &d);
}

void pyrUp(const Mat& src, Mat& dst) {
    Mat source = src;
    // Plain doubling does not undo the rounding of pyrDown: 5 rows go to 3 and come back as 6.
    dst.create(source.rows * 2, source.cols * 2, source.type());
    GxMat s = toGxMat(source), d = toGxMat(dst);
    gxPyrUp(&s, &d);
}

} // namespace gx
