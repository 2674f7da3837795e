// gx, class interface: drawing.
#pragma once

#include <string>
#include <vector>

#include "gx/drawing.h"
#include "gx/shape.hpp"
#include "gycore/mat.hpp"

namespace gx {

enum { FILLED = -1, LINE_4 = 4, LINE_8 = 8, LINE_AA = GX_AA };

void line(Mat& img, Point pt1, Point pt2, const Scalar& color, int thickness = 1, int lineType = 8,
          int shift = 0);
void rectangle(Mat& img, Point pt1, Point pt2, const Scalar& color, int thickness = 1,
               int lineType = 8, int shift = 0);
void circle(Mat& img, Point center, int radius, const Scalar& color, int thickness = 1,
            int lineType = 8, int shift = 0);
void ellipse(Mat& img, Point center, Size axes, double angle, double startAngle, double endAngle,
             const Scalar& color, int thickness = 1, int lineType = 8, int shift = 0);
// The ellipse inscribed in the rotated box (centre and half sizes rounded to pixels).
void ellipse(Mat& img, const RotatedRect& box, const Scalar& color, int thickness = 1,
             int lineType = 8);
// Replaces pts by the points of the elliptic arc (see gxEllipse2Poly).
void ellipse2Poly(Point center, Size axes, int angle, int arcStart, int arcEnd, int delta,
                  std::vector<Point>& pts);
void fillConvexPoly(Mat& img, const Point* pts, int npts, const Scalar& color, int lineType = 8,
                    int shift = 0);
// Polygons shifted by offset (in whole pixels).
void fillPoly(Mat& img, const Point** pts, const int* npts, int ncontours, const Scalar& color,
              int lineType = 8, int shift = 0, Point offset = Point());
void polylines(Mat& img, const Point** pts, const int* npts, int ncontours, bool isClosed,
               const Scalar& color, int thickness = 1, int lineType = 8, int shift = 0);
// Clips the segment to the rectangle (or to the image of the size), as gxClipLine does.
bool clipLine(Size imgSize, Point& pt1, Point& pt2);
bool clipLine(Rect imgRect, Point& pt1, Point& pt2);

// Text in a stroke font (faces as gxInitFont takes them); scale applies to both axes.
Size getTextSize(const std::string& text, int fontFace, double fontScale, int thickness,
                 int* baseLine);
// With bottomLeftOrigin the text is drawn upside down about org, for images whose rows run
// from the bottom up.
void putText(Mat& img, const std::string& text, Point org, int fontFace, double fontScale,
             Scalar color, int thickness = 1, int lineType = 8, bool bottomLeftOrigin = false);

// The pixels of a line clipped to the image (see gxInitLineIterator).
class LineIterator {
  public:
    LineIterator(const Mat& img, Point pt1, Point pt2, int connectivity = 8,
                 bool leftToRight = false);
    uchar* operator*() const { return ptr; }
    LineIterator& operator++() {
        gxNextLinePoint(&it);
        ptr = it.ptr;
        return *this;
    }
    // The current pixel's column and row.
    Point pos() const;

    uchar* ptr;
    int count; // pixels of the line

  private:
    GxLineIterator it;
    const uchar* data;
    size_t step, elemSize;
};

} // namespace gx
