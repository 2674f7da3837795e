// gx, plain interface: drawing over GxMat and PxlImage arrays (an image is seen
// through its region of interest).
#pragma once

#include "gycore/curves.h"
#include "gycore/types.h"

#define GX_FILLED -1
#define GX_AA 16

// Lines are 8-connected (line_type 8, the default) or 4-connected (line_type 4) and clipped
// to the image; thickness above 1 draws with a round brush of that diameter. GX_AA lines
// are anti-aliased: a band of width thickness with round ends, each pixel mixed with the
// colour by how much of it the band covers (sub-pixel end points kept). Coordinates carry
// shift fractional bits. color is converted to the image's type.
void gxLine(GxArr* img, GxPoint pt1, GxPoint pt2, GxScalar color, int thickness = 1,
            int line_type = 8, int shift = 0);
// Clips the segment to the image [0, width - 1] x [0, height - 1], the new end points rounded
// to pixels. Returns 0 (points unchanged) when no part of it lies in the image.
int gxClipLine(GxSize img_size, GxPoint* pt1, GxPoint* pt2);
// A circle, as gxEllipse draws one of equal axes.
void gxCircle(GxArr* img, GxPoint center, int radius, GxScalar color, int thickness = 1,
              int line_type = 8, int shift = 0);

// The colour of an image type from a packed value: on 8-bit images of several channels the
// bytes of the value from the lowest up, channel by channel (255 on a 3-channel image is
// (255, 0, 0)); otherwise the value in every channel.
GxScalar gxColorToScalar(double packed_color, int type);

// Walks the pixels of a line (8- or 4-connected) clipped to the image, the pixels gxLine
// draws; ptr points at the current pixel. Advance with gxNextLinePoint.
struct GxLineIterator {
    uchar* ptr = nullptr;
    int err = 0;
    int main_step = 0, main_delta = 0; // taken on every 8-connected step, else while err >= 0
    int side_step = 0, side_delta = 0; // taken while err < 0
    int connectivity = 8;
};
// Starts the iterator at pt1's end of the clipped line (at its left end with left_to_right
// set) and returns the number of pixels (0 when the line misses the image).
int gxInitLineIterator(const GxArr* img, GxPoint pt1, GxPoint pt2, GxLineIterator* it,
                       int connectivity = 8, int left_to_right = 0);
inline void gxNextLinePoint(GxLineIterator* it) {
    if (it->connectivity == 8) {
        it->ptr += it->main_step;
        it->err -= it->main_delta;
        if (it->err < 0) it->ptr += it->side_step, it->err += it->side_delta;
    } else if (it->err < 0) {
        it->ptr += it->side_step, it->err += it->side_delta;
    } else {
        it->ptr += it->main_step, it->err -= it->main_delta;
    }
}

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

// Stroke fonts. Faces: 0 plain, 1 small, 2 bold, 3 wide bold, 4 heavy, 5 small bold,
// 6 slanted, 7 slanted bold; GX_FONT_ITALIC added to a face slants it.
enum {
    GX_FONT_PLAIN = 0,
    GX_FONT_SMALL = 1,
    GX_FONT_BOLD = 2,
    GX_FONT_WIDE = 3,
    GX_FONT_HEAVY = 4,
    GX_FONT_SMALL_BOLD = 5,
    GX_FONT_SLANTED = 6,
    GX_FONT_SLANTED_BOLD = 7,
    GX_FONT_ITALIC = 16
};
struct GxFont {
    int font_face = 0;
    double hscale = 1, vscale = 1; // glyph width and height factors
    double shear = 0;              // extra slant: x offset per unit of height above the baseline
    int thickness = 1;
    int line_type = 8;
};
void gxInitFont(GxFont* font, int font_face, double hscale, double vscale, double shear = 0,
                int thickness = 1, int line_type = 8);
// The text's box: width, height above the baseline (text_size), and the depth below the
// baseline that descenders reach (baseline), all in pixels and including the strokes' width.
void gxGetTextSize(const char* text, const GxFont* font, GxSize* text_size, int* baseline);
// Draws the text with its baseline's left end at org. Characters outside printable ASCII are
// drawn as '?'.
void gxPutText(GxArr* img, const char* text, GxPoint org, const GxFont* font, GxScalar color);
