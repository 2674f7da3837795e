// Drawing of found or partly found chessboard corners.
#include <vector>

#include "gx/chessboard.h"
#include "gx/chessboard.hpp"
#include "gx/drawing.h"
#include "gycore/array.h"
#include "gycore/error.h"

// Draws separate red marks for a partial result, or marks coloured by row and joined in array
// order when the whole grid is there. A zero count passes the checks, even with null corners, and
// draws nothing.
void gxDrawChessboardCorners(GxArr* image, GxSize pattern_size, const GxPoint2D32f* corners,
                             int count, int pattern_was_found) {
    const char* func = "gxDrawChessboardCorners";
    GxMat hdr;
    GxMat* m = gxGetMat(image, &hdr);
    int depth = GX_MAT_DEPTH(m->type), cn = GX_MAT_CN(m->type);
    if (depth != GX_8U || (cn != 1 && cn != 3 && cn != 4))
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "the image must be 8-bit with 1, 3 or 4 channels",
                __FILE__, __LINE__);
    if (count < 0) gxError(GX_ERR_BAD_ARG, func, "negative corner count", __FILE__, __LINE__);
    if (count > 0 && !corners)
        gxError(GX_ERR_NULL_POINTER, func, "null corner array", __FILE__, __LINE__);
    // Coordinates carry 8 fractional bits, so marks keep sub-pixel positions: x = 10.25 becomes
    // 2624, and r is 4 pixels or 1024 units. Every point and radius must use this scale, because
    // shift goes with each call.
    const int shift = 8, r = 4 << shift;
    auto fixed = [&](const GxPoint2D32f& p) {
        return GxPoint((int)(p.x * (1 << shift) + 0.5f), (int)(p.y * (1 << shift) + 0.5f));
    };
    // The count must match the grid exactly, 54 for 9 by 6, because the coloured loop below
    // indexes corners by the grid and not by count.
    bool whole = pattern_was_found && pattern_size.width > 0 &&
                 count == pattern_size.width * pattern_size.height;
    if (!whole) {
        GxScalar red(0, 0, 255, 0);
        for (int i = 0; i < count; i++) {
            GxPoint p = fixed(corners[i]);
            gxLine(m, GxPoint(p.x - r, p.y - r), GxPoint(p.x + r, p.y + r), red, 1, 8, shift);
            gxLine(m, GxPoint(p.x - r, p.y + r), GxPoint(p.x + r, p.y - r), red, 1, 8, shift);
            gxEllipse(m, p, GxSize(r, r), 0, 0, 360, red, 1, 8, shift);
        }
        return;
    }
    static const GxScalar colours[] = {GxScalar(0, 0, 255, 0),   GxScalar(0, 128, 255, 0),
                                       GxScalar(0, 200, 200, 0), GxScalar(0, 255, 0, 0),
                                       GxScalar(200, 200, 0, 0), GxScalar(255, 0, 0, 0),
                                       GxScalar(255, 0, 255, 0)};
    GxPoint previous;
    for (int j = 0, i = 0; j < pattern_size.height; j++) {
        // The eighth row starts the seven colours again.
        const GxScalar& colour = colours[j % 7];
        for (int k = 0; k < pattern_size.width; k++, i++) {
            GxPoint p = fixed(corners[i]);
            // The line from the end of one row to the start of the next takes the new row's
            // colour. The first corner has no predecessor.
            if (i > 0) gxLine(m, previous, p, colour, 1, 8, shift);
            gxLine(m, GxPoint(p.x - r, p.y - r), GxPoint(p.x + r, p.y + r), colour, 1, 8, shift);
            gxLine(m, GxPoint(p.x - r, p.y + r), GxPoint(p.x + r, p.y - r), colour, 1, 8, shift);
            gxEllipse(m, p, GxSize(r, r), 0, 0, 360, colour, 1, 8, shift);
            previous = p;
        }
    }
}

namespace gx {

// Copies the points into the C point type and leaves the checks to gxDrawChessboardCorners, which
// accepts an empty set.
void drawChessboardCorners(Mat& image, Size patternSize, const std::vector<Point2f>& corners,
                           bool patternWasFound) {
    GxMat m = image;
    std::vector<GxPoint2D32f> buf(corners.size());
    for (size_t i = 0; i < corners.size(); i++) buf[i] = GxPoint2D32f(corners[i].x, corners[i].y);
    gxDrawChessboardCorners(&m, patternSize, buf.data(), (int)buf.size(), patternWasFound);
}

} // namespace gx
