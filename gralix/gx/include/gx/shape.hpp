// gx, class interface: shape descriptors.
#pragma once

#include <vector>

#include "gx/shape.h"
#include "gycore/mat.hpp"

namespace gx {

enum {
    DIST_L1 = 1,
    DIST_L2 = 2,
    DIST_C = 3,
    DIST_L12 = 4,
    DIST_FAIR = 5,
    DIST_WELSCH = 6,
    DIST_HUBER = 7
};

class RotatedRect {
  public:
    RotatedRect() : angle(0) {}
    RotatedRect(const Point2f& center, const Size2f& size, float angle)
        : center(center), size(size), angle(angle) {}
    RotatedRect(const GxBox2D& box)
        : center(box.center), size(box.size.width, box.size.height), angle(box.angle) {}
    operator GxBox2D() const;
    // The corners in order round the rectangle.
    void points(Point2f pts[]) const;

    Point2f center;
    Size2f size;
    float angle;
};

// The hull of a point matrix (see gxConvexHull2) as indices or as points of either type.
void convexHull(const Mat& points, std::vector<int>& hull, bool clockwise = false);
void convexHull(const Mat& points, std::vector<Point>& hull, bool clockwise = false);
void convexHull(const Mat& points, std::vector<Point2f>& hull, bool clockwise = false);

RotatedRect minAreaRect(const Mat& points);
void minEnclosingCircle(const Mat& points, Point2f& center, float& radius);
double arcLength(const Mat& curve, bool closed);
double contourArea(const Mat& contour, bool oriented = false);
RotatedRect fitEllipse(const Mat& points);
void fitLine(const Mat& points, Vec4f& line, int distType, double param, double reps, double aeps);
void fitLine(const Mat& points, Vec6f& line, int distType, double param, double reps, double aeps);

} // namespace gx
