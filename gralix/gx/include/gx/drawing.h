// gx, plain interface: drawing over GxMat and PxlImage arrays (an image is seen
// through its region of interest).
#pragma once

#include "gycore/curves.h"
#include "gycore/types.h"

#define GX_FILLED -1
#define GX_AA 16

// Lines are 8-connected (line_type 8, the default, and GX_AA) or 4-connected
// (line_type 4) and clipped to the image; thickness above 1 draws with a round brush of
// that diameter. Coordinates carry shift fractional bits. color is converted to the
// image's type.
void gxLine(GxArr* img, GxPoint pt1, GxPoint pt2, GxScalar color, int thickness = 1,
            int line_type = 8, int shift = 0);
// The rectangle with opposite corners pt1 and pt2 (both included); thickness GX_FILLED
// (any negative value) fills it, a thickness above 1 widens the border symmetrically
// about the outline with square corners.
void gxRectangle(GxArr* img, GxPoint pt1, GxPoint pt2, GxScalar color, int thickness = 1,
                 int line_type = 8, int shift = 0);

// Filled polygons: pixels whose centres lie inside an odd number of the contours, and every
// pixel of the contours' outlines (so a filled square of corners (a, a) and (b, b) covers
// (b - a + 1)^2 pixels). Points are rounded to whole pixels when shift is set. With line_type
// GX_AA the points keep their shift fractional bits and the fill is anti-aliased without an
// outline: a pixel takes the colour in proportion to its share (in 4 x 4 samples) inside the
// polygons, for 8-bit images (other depths: painted when at least half covered).
void gxFillPoly(GxArr* img, GxPoint** pts, const int* npts, int contours, GxScalar color,
                int line_type = 8, int shift = 0);
void gxFillConvexPoly(GxArr* img, const GxPoint* pts, int npts, GxScalar color, int line_type = 8,
                      int shift = 0);
// Polylines (closed: the last point joined to the first) drawn as gxLine draws.
void gxPolyLine(GxArr* img, GxPoint** pts, const int* npts, int contours, int is_closed,
                GxScalar color, int thickness = 1, int line_type = 8, int shift = 0);

// The points of an elliptic arc (axes are the semi-axes, angles in degrees, the arc from
// arc_start to arc_end in steps of delta degrees), rounded to pixels; pts needs room for
// (arc_end - arc_start) / delta + 2 points. Returns the number written.
int gxEllipse2Poly(GxPoint center, GxSize axes, int angle, int arc_start, int arc_end, GxPoint* pts,
                   int delta);
// An elliptic arc, or with thickness GX_FILLED the sector it bounds (the whole ellipse for
// an arc of 360 degrees).
void gxEllipse(GxArr* img, GxPoint center, GxSize axes, double angle, double start_angle,
               double end_angle, GxScalar color, int thickness = 1, int line_type = 8,
               int shift = 0);

// Draws contour (points or chain codes) shifted by offset, in external_color, or hole_color
// for holes. max_level 0 draws the contour alone, n > 0 also its followers on its level
// (h_next) and their descendants down to n - 1 levels below, -n the contour and its
// descendants down to n - 1 levels. thickness GX_FILLED fills all the drawn contours
// together, a pixel being inside when it lies inside an odd number of them, and draws
// their outlines.
void gxDrawContours(GxArr* img, GxSeq* contour, GxScalar external_color, GxScalar hole_color,
                    int max_level, int thickness = 1, int line_type = 8,
                    GxPoint offset = GxPoint(0, 0));
