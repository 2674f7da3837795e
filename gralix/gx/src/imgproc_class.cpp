// The class forms of the image operations: each allocates its output and calls the
// plain function over matrix headers.

#include "gx/gx.h"

namespace gx {

// Both sides come from the scale factors as soon as either side of dsize is not positive: a
// 640x480 source with fx = fy = 0.5 gives 320x240. With a full dsize, fx and fy are ignored here.
void resize(const Mat& src, Mat& dst, Size dsize, double fx, double fy, int interpolation) {
    if (dsize.width <= 0 || dsize.height <= 0)
        dsize = Size(gxRound(src.cols * fx), gxRound(src.rows * fy));
    GX_Assert(dsize.width > 0 && dsize.height > 0);
    // When both matrices share their pixels, the source is cloned first, so that gxResize does not
    // read pixels it has already overwritten.
    Mat source = src.data == dst.data ? src.clone() : src;
    dst.create(dsize, src.type());
    GxMat s = toGxMat(source), d = toGxMat(dst);
    gxResize(&s, &d, interpolation);
}

namespace {

// Makes the outputs that are given (non-null) and fills them.
void integralInto(const Mat& src, Mat* sum, Mat* sqsum, Mat* tilted, int sdepth) {
    // A negative sdepth picks a depth that gxIntegral accepts: 32S for 8-bit images, 64F for the
    // others.
    if (sdepth < 0) sdepth = src.depth() == GX_8U ? GX_32S : GX_64F;
    int cn = src.channels();
    // The extra row and column hold zeros, so a 4x3 image gets a 5x4 sum and a window touching the
    // top or left edge needs no special case.
    sum->create(src.rows + 1, src.cols + 1, GX_MAKETYPE(sdepth, cn));
    // The squared sum is 64F whatever sdepth is, while the tilted sum shares the sum's depth;
    // gxIntegral rejects other combinations.
    if (sqsum) sqsum->create(src.rows + 1, src.cols + 1, GX_MAKETYPE(GX_64F, cn));
    if (tilted) tilted->create(src.rows + 1, src.cols + 1, GX_MAKETYPE(sdepth, cn));
    // The output headers are taken after the create calls, which may replace the buffers they
    // describe.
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

void circle(Mat& img, Point center, int radius, const Scalar& color, int thickness, int lineType,
            int shift) {
    GxMat m = toGxMat(img);
    gxCircle(&m, center, radius, color, thickness, lineType, shift);
}

void ellipse(Mat& img, Point center, Size axes, double angle, double startAngle, double endAngle,
             const Scalar& color, int thickness, int lineType, int shift) {
    GxMat m = toGxMat(img);
    gxEllipse(&m, center, axes, angle, startAngle, endAngle, color, thickness, lineType, shift);
}

void ellipse(Mat& img, const RotatedRect& box, const Scalar& color, int thickness, int lineType) {
    // Centre and half sizes are rounded to whole pixels, as shift is 0. The box holds full side
    // lengths but the axes are half lengths: a 100x40 box gives axes 50x20.
    Point center(gxRound(box.center.x), gxRound(box.center.y));
    Size axes(gxRound(box.size.width * 0.5), gxRound(box.size.height * 0.5));
    ellipse(img, center, axes, box.angle, 0, 360, color, thickness, lineType, 0);
}

void ellipse2Poly(Point center, Size axes, int angle, int arcStart, int arcEnd, int delta,
                  std::vector<Point>& pts) {
    // Also keeps the division below from dividing by zero.
    if (delta <= 0 || delta > 180)
        gxError(GX_ERR_BAD_ARG, "gx::ellipse2Poly", "delta must be in 1..180", __FILE__, __LINE__);
    // gxEllipse2Poly gets only a raw pointer, so the buffer must be large enough beforehand. An
    // arc of 0 to 360 with delta 5 reserves 72 + 3 = 75 points.
    std::vector<GxPoint> out((size_t)(std::abs(arcEnd - arcStart) / delta + 2) + 1);
    int n = gxEllipse2Poly(center, axes, angle, arcStart, arcEnd, out.data(), delta);
    // Replaces the old contents of pts with just the n points produced.
    pts.assign(out.begin(), out.begin() + n);
}

namespace {

// Plain copies of class-interface polygons, each point moved by offset.
struct PlainPolygons {
    // Owns the points that lists refers to. A copy of this object would still have lists pointing
    // into the original's points.
    std::vector<std::vector<GxPoint>> points;
    std::vector<GxPoint*> lists;
    PlainPolygons(const Point** pts, const int* npts, int ncontours, Point offset) {
        // Null arrays are accepted only with zero contours, and below a null polygon only with
        // zero points.
        if (ncontours < 0 || (ncontours > 0 && (!pts || !npts)))
            gxError(GX_ERR_NULL_POINTER, "gx::fillPoly", "null polygon arrays", __FILE__, __LINE__);
        for (int k = 0; k < ncontours; k++) {
            if (npts[k] < 0 || (npts[k] > 0 && !pts[k]))
                gxError(GX_ERR_BAD_ARG, "gx::fillPoly", "bad polygon", __FILE__, __LINE__);
            std::vector<GxPoint> p;
            for (int i = 0; i < npts[k]; i++) p.push_back(pts[k][i] + offset);
            points.push_back(std::move(p));
        }
        for (auto& p : points) lists.push_back(p.data());
    }
};

} // namespace

void fillConvexPoly(Mat& img, const Point* pts, int npts, const Scalar& color, int lineType,
                    int shift) {
    // The addresses of pts and npts serve as arrays of one contour. The general fill is used, so
    // nothing here relies on the polygon being convex.
    fillPoly(img, &pts, &npts, 1, color, lineType, shift);
}

void fillPoly(Mat& img, const Point** pts, const int* npts, int ncontours, const Scalar& color,
              int lineType, int shift, Point offset) {
    // The offset is in whole pixels but the points carry shift fractional bits, so it is scaled to
    // match: 3 with shift 4 becomes 48.
    PlainPolygons polys(pts, npts, ncontours,
                        Point(offset.x * (1 << shift), offset.y * (1 << shift)));
    GxMat m = toGxMat(img);
    gxFillPoly(&m, polys.lists.data(), npts, ncontours, color, lineType, shift);
}

void polylines(Mat& img, const Point** pts, const int* npts, int ncontours, bool isClosed,
               const Scalar& color, int thickness, int lineType, int shift) {
    PlainPolygons polys(pts, npts, ncontours, Point());
    GxMat m = toGxMat(img);
    gxPolyLine(&m, polys.lists.data(), npts, ncontours, isClosed, color, thickness, lineType,
               shift);
}

bool clipLine(Size imgSize, Point& pt1, Point& pt2) {
    // Clipping works on copies, so pt1 and pt2 stay unchanged when the result is false.
    GxPoint a = pt1, b = pt2;
    if (!gxClipLine(imgSize, &a, &b)) return false;
    pt1 = Point(a.x, a.y), pt2 = Point(b.x, b.y);
    return true;
}

bool clipLine(Rect imgRect, Point& pt1, Point& pt2) {
    // Moves the rectangle's corner to the origin for the size-only overload, then back: with a
    // corner at (10, 20), point (12, 25) is clipped as (2, 5).
    Point corner(imgRect.x, imgRect.y);
    Point a = pt1 - corner, b = pt2 - corner;
    if (!clipLine(Size(imgRect.width, imgRect.height), a, b)) return false;
    pt1 = a + corner, pt2 = b + corner;
    return true;
}

LineIterator::LineIterator(const Mat& img, Point pt1, Point pt2, int connectivity,
                           bool leftToRight) {
    GxMat m = toGxMat(img);
    count = gxInitLineIterator(&m, pt1, pt2, &it, connectivity, leftToRight);
    ptr = it.ptr;
    // The image's start, step and element size are kept so that pos() can turn ptr back into
    // coordinates; the image's pixels must outlive the iterator.
    data = img.data;
    step = img.step;
    elemSize = img.elemSize();
}

Point LineIterator::pos() const {
    // With step 100 and 3-byte elements, byte offset 206 is row 2, remainder 6, hence column 2.
    size_t offset = (size_t)(ptr - data);
    return Point((int)(offset % step / elemSize), (int)(offset / step));
}

} // namespace gx
