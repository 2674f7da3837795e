// gx, plain interface: shape descriptors of point sets and curves: convex hulls, enclosing
// rectangles and circles, lengths and areas, ellipse and line fitting, polygon
// approximation.
//
// A point set is a sequence of GX_32SC2 or GX_32FC2 elements, or a one-row or one-column
// matrix of that type (line fitting also takes 3-channel points). Coordinates are image
// coordinates (y grows downwards); computations are in double precision.
#pragma once

#include "gx/distances.h"
#include "gycore/curves.h"
#include "gycore/types.h"

#define GX_CLOCKWISE 1
#define GX_COUNTER_CLOCKWISE 2

// A rotated rectangle (or the box of an ellipse): centre, size, and the angle in degrees
// from the x axis towards the y axis of the side whose length is width.
struct GxBox2D {
    GxPoint2D32f center;
    GxSize2D32f size;
    float angle;
};

// The convex hull, strictly convex (no repeated or collinear vertices), every vertex an
// input point. With GX_CLOCKWISE the turn (b - a) x (c - b) at every vertex is negative in
// (x, y) coordinates, with GX_COUNTER_CLOCKWISE positive. hull_storage is a memory storage
// (the result is a new sequence in it holding points, or with return_points 0 pointers to
// the input's elements) or a one-row / one-column matrix with room for every point (of the
// points' type, or GX_32SC1 for indices), whose length is cut to the hull's and which
// makes the function return null.
GxSeq* gxConvexHull2(const GxArr* input, void* hull_storage = nullptr,
                     int orientation = GX_CLOCKWISE, int return_points = 0);

// The rectangle of least area holding every point (a point set of one point gives size 0);
// storage is unused and may be null.
GxBox2D gxMinAreaRect2(const GxArr* points, GxMemStorage* storage = nullptr);
// The corners of a box in order round it.
void gxBoxPoints(GxBox2D box, GxPoint2D32f pt[4]);
// The smallest circle holding every point; its radius is rounded up so that every point is
// within it also in single precision. Returns 1 (0 for an empty set).
int gxMinEnclosingCircle(const GxArr* points, GxPoint2D32f* center, float* radius);

// Length of the part of a curve from point slice.start_index to slice.end_index (indices
// modulo the point count; a part that runs past the last point goes on at the first).
// is_closed -1 takes a sequence's closed flag (a matrix is then open); a whole closed curve
// has as many segments as points, a whole open one one fewer.
double gxArcLength(const void* curve, GxSlice slice = GX_WHOLE_SEQ, int is_closed = -1);
inline double gxContourPerimeter(const void* contour) {
    return gxArcLength(contour, GX_WHOLE_SEQ, 1);
}
// Area of the polygon (of a part: closed by its chord); oriented keeps the sign (positive
// for a counter-clockwise turn in (x, y) coordinates).
double gxContourArea(const GxArr* contour, GxSlice slice = GX_WHOLE_SEQ, int oriented = 0);

// Least-squares ellipse through at least 5 points: width is the minor axis, height the
// major one, angle the direction of the width axis in [0, 180).
GxBox2D gxFitEllipse2(const GxArr* points);

// Robust line fit minimising the sum of rho(distance) for the distance type (L2 exactly,
// the others by reweighted least squares; param 0 picks each M-estimator's usual constant);
// iterations stop when the point moves less than reps and the direction less than aeps.
// line receives the unit direction then a point on the line (4 floats for 2-D points, 6
// for 3-D).
void gxFitLine(const GxArr* points, int dist_type, double param, double reps, double aeps,
               float* line);

#define GX_POLY_APPROX_DP 0

// Douglas-Peucker approximation of a polyline or polygon sequence (or a point matrix) to
// eps: every vertex of the result is a point of the source, in the source's order. A closed
// source gives a closed result. recursive also approximates the h_next chain of sequences.
GxSeq* gxApproxPoly(const void* src_seq, int header_size, GxMemStorage* storage, int method,
                    double eps, int recursive = 0);
