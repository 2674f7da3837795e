// The class forms of the image operations: each allocates its output and calls the
// plain function over matrix headers.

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
