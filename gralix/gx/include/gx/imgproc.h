// gx, plain interface: geometric transforms, integral images, morphology, smoothing,
// colour conversion and drawing over GxMat and PxlImage arrays (an image is seen through
// its region of interest).
#pragma once

#include "gycore/types.h"

// ---- resize -------------------------------------------------------------------------

#define GX_INTER_NN 0
#define GX_INTER_LINEAR 1
#define GX_INTER_CUBIC 2
#define GX_INTER_AREA 3
#define GX_INTER_LANCZOS4 4

// Maps the whole source (its ROI) onto the whole destination; pixel centres map onto
// pixel centres. Source and destination have the same type (8U, 16U, 16S or 32F,
// 1 to 4 channels). Area interpolation averages the source over each destination
// pixel's footprint; nearest, linear, cubic and Lanczos (8 x 8 taps) sample the source.
void gxResize(const GxArr* src, GxArr* dst, int interpolation = GX_INTER_LINEAR);

// ---- integral images ----------------------------------------------------------------

// For a W x H image (8U, 32F or 64F, any channels), (W + 1) x (H + 1) sums with a zero
// first row and column: sum (32S or 64F; 64F for float input), squared sum (64F) and
// the sum over the 45-degree triangle above each point (the depth of sum). Each
// output but sum may be null.
void gxIntegral(const GxArr* image, GxArr* sum, GxArr* sqsum = nullptr,
                GxArr* tilted_sum = nullptr);

// ---- morphology ---------------------------------------------------------------------

#define GX_SHAPE_RECT 0
#define GX_SHAPE_CROSS 1
#define GX_SHAPE_ELLIPSE 2
#define GX_SHAPE_CUSTOM 100

struct PxlConvKernel {
    int nCols;
    int nRows;
    int anchorX;
    int anchorY;
    int* values; // nRows x nCols, non-zero where the element is set
    int nShiftR; // the shape the element was made with
};

// values is used for GX_SHAPE_CUSTOM (non-zero entries belong to the element).
PxlConvKernel* gxCreateStructuringElementEx(int cols, int rows, int anchor_x, int anchor_y,
                                            int shape, int* values = nullptr);
void gxReleaseStructuringElement(PxlConvKernel** element);

// Minimum (erode) or maximum (dilate) over the element (null: 3 x 3 rectangle), applied
// iterations times; pixels outside the image repeat the nearest border pixel. src may
// be dst. Types 8U, 16U, 16S, 32F with 1 to 4 channels.
void gxErode(const GxArr* src, GxArr* dst, PxlConvKernel* element = nullptr, int iterations = 1);
void gxDilate(const GxArr* src, GxArr* dst, PxlConvKernel* element = nullptr, int iterations = 1);

// ---- smoothing ----------------------------------------------------------------------

#define GX_BLUR 1
#define GX_GAUSSIAN 2

// GX_BLUR: normalised size1 x size2 box; GX_GAUSSIAN: size1 x size2 Gaussian (size2 0:
// size1) with sigma1 (<= 0: from the size) and sigma2 (0: sigma1). Sizes are odd.
// Pixels outside the image mirror those inside (without repeating the border pixel).
// src may be dst; same type (8U, 16U, 16S, 32F, 64F; 1 to 4 channels).
void gxSmooth(const GxArr* src, GxArr* dst, int smoothtype = GX_GAUSSIAN, int size1 = 3,
              int size2 = 0, double sigma1 = 0, double sigma2 = 0);

// ---- colour conversion --------------------------------------------------------------

#define GX_BGR2BGRA 0
#define GX_RGB2RGBA GX_BGR2BGRA
#define GX_BGRA2BGR 1
#define GX_RGBA2RGB GX_BGRA2BGR
#define GX_BGR2RGBA 2
#define GX_RGB2BGRA GX_BGR2RGBA
#define GX_RGBA2BGR 3
#define GX_BGRA2RGB GX_RGBA2BGR
#define GX_BGR2RGB 4
#define GX_RGB2BGR GX_BGR2RGB
#define GX_BGRA2RGBA 5
#define GX_RGBA2BGRA GX_BGRA2RGBA
#define GX_BGR2GRAY 6
#define GX_RGB2GRAY 7
#define GX_GRAY2BGR 8
#define GX_GRAY2RGB GX_GRAY2BGR
#define GX_GRAY2BGRA 9
#define GX_GRAY2RGBA GX_GRAY2BGRA
#define GX_BGRA2GRAY 10
#define GX_RGBA2GRAY 11

// Converts between grey, BGR, RGB and their four-channel forms (8U, 16U or 32F; same
// depth and size). Grey = 0.299 R + 0.587 G + 0.114 B; an added alpha is opaque (255,
// 65535 or 1). src may be dst when the channel counts agree.
void gxCvtColor(const GxArr* src, GxArr* dst, int code);

// ---- drawing ------------------------------------------------------------------------

#define GX_FILLED -1
#define GX_AA 16

// Lines are 8-connected (line_type 8, the default, and GX_AA for now) or 4-connected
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
