// The class forms of the image operations: each allocates its output and calls the
// plain function over matrix headers.
#include <vector>

#include "gx/gx.h"

namespace gx {

void resize(const Mat& src, Mat& dst, Size dsize, double fx, double fy, int interpolation) {
    if (dsize.width <= 0 || dsize.height <= 0)
        dsize = Size(gxRound(src.cols * fx), gxRound(src.rows * fy));
    GX_Assert(dsize.width > 0 && dsize.height > 0);
    Mat source = src.data == dst.data ? src.clone() : src;
    dst.create(dsize, src.type());
    GxMat s = toGxMat(source), d = toGxMat(dst);
    gxResize(&s, &d, interpolation);
}

namespace {

// Makes the outputs that are given (non-null) and fills them.
void integralInto(const Mat& src, Mat* sum, Mat* sqsum, Mat* tilted, int sdepth) {
    if (sdepth < 0) sdepth = src.depth() == GX_8U ? GX_32S : GX_64F;
    int cn = src.channels();
    sum->create(src.rows + 1, src.cols + 1, GX_MAKETYPE(sdepth, cn));
    if (sqsum) sqsum->create(src.rows + 1, src.cols + 1, GX_MAKETYPE(GX_64F, cn));
    if (tilted) tilted->create(src.rows + 1, src.cols + 1, GX_MAKETYPE(sdepth, cn));
    GxMat s = toGxMat(src), su = toGxMat(*sum), sq, ti;
    if (sqsum) sq = toGxMat(*sqsum);
    if (tilted) ti = toGxMat(*tilted);
    gxIntegral(&s, &su, sqsum ? &sq : nullptr, tilted ? &ti : nullptr);
}

} // namespace

void integral(const Mat& src, Mat& sum, int sdepth) {
    integralInto(src, &sum, nullptr, nullptr, sdepth);
}

void integral(const Mat& src, Mat& sum, Mat& sqsum, int sdepth) {
    integralInto(src, &sum, &sqsum, nullptr, sdepth);
}

void integral(const Mat& src, Mat& sum, Mat& sqsum, Mat& tilted, int sdepth) {
    integralInto(src, &sum, &sqsum, &tilted, sdepth);
}

namespace {

template <typename F>
void morphology(F plain, const Mat& src, Mat& dst, const Mat& kernel, Point anchor,
                int iterations) {
    Mat source = src; // keeps the input alive when dst is src
    dst.create(src.size(), src.type());
    GxMat s = toGxMat(source), d = toGxMat(dst);
    if (kernel.empty()) return plain(&s, &d, nullptr, iterations);
    GX_Assert(kernel.type() == GX_8UC1);
    std::vector<int> values(kernel.total());
    for (int y = 0; y < kernel.rows; y++)
        for (int x = 0; x < kernel.cols; x++)
            values[(size_t)y * kernel.cols + x] = kernel.at<uchar>(y, x) != 0;
    int ax = anchor.x < 0 ? kernel.cols / 2 : anchor.x;
    int ay = anchor.y < 0 ? kernel.rows / 2 : anchor.y;
    PxlConvKernel* e = gxCreateStructuringElementEx(kernel.cols, kernel.rows, ax, ay,
                                                    GX_SHAPE_CUSTOM, values.data());
    try {
        plain(&s, &d, e, iterations);
    } catch (...) {
        gxReleaseStructuringElement(&e);
        throw;
    }
    gxReleaseStructuringElement(&e);
}

int channelsAfter(int code) {
    static const int kDcn[] = {4, 3, 4, 3, 3, 4, 1, 1, 3, 4, 1, 1};
    if (code < 0 || code >= (int)(sizeof kDcn / sizeof kDcn[0]))
        GX_Error(GX_ERR_BAD_FLAG, "unknown conversion code");
    return kDcn[code];
}

} // namespace

void erode(const Mat& src, Mat& dst, const Mat& kernel, Point anchor, int iterations) {
    morphology(gxErode, src, dst, kernel, anchor, iterations);
}

void dilate(const Mat& src, Mat& dst, const Mat& kernel, Point anchor, int iterations) {
    morphology(gxDilate, src, dst, kernel, anchor, iterations);
}

void GaussianBlur(const Mat& src, Mat& dst, Size ksize, double sigmaX, double sigmaY) {
    dst.create(src.size(), src.type());
    GxMat s = toGxMat(src), d = toGxMat(dst);
    gxSmooth(&s, &d, GX_GAUSSIAN, ksize.width, ksize.height, sigmaX, sigmaY);
}

void cvtColor(const Mat& src, Mat& dst, int code, int dcn) {
    int cn = channelsAfter(code);
    GX_Assert(dcn == 0 || dcn == cn);
    Mat source = src.data == dst.data && src.channels() != cn ? src.clone() : src;
    dst.create(src.size(), GX_MAKETYPE(src.depth(), cn));
    GxMat s = toGxMat(source), d = toGxMat(dst);
    gxCvtColor(&s, &d, code);
}

void line(Mat& img, Point pt1, Point pt2, const Scalar& color, int thickness, int lineType,
          int shift) {
    GxMat m = toGxMat(img);
    gxLine(&m, pt1, pt2, color, thickness, lineType, shift);
}

void rectangle(Mat& img, Point pt1, Point pt2, const Scalar& color, int thickness, int lineType,
               int shift) {
    GxMat m = toGxMat(img);
    gxRectangle(&m, pt1, pt2, color, thickness, lineType, shift);
}

} // namespace gx
