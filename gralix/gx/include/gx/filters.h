// gx, plain interface: morphology and smoothing over GxMat and PxlImage arrays (an image is seen
// through its region of interest).
#pragma once

#include "gycore/types.h"

// ---- morphology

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

// ---- smoothing

#define GX_BLUR 1
#define GX_GAUSSIAN 2

// GX_BLUR: normalised size1 x size2 box; GX_GAUSSIAN: size1 x size2 Gaussian (size2 0:
// size1) with sigma1 (<= 0: from the size) and sigma2 (0: sigma1). Sizes are odd.
// Pixels outside the image mirror those inside (without repeating the border pixel).
// src may be dst; same type (8U, 16U, 16S, 32F, 64F; 1 to 4 channels).
void gxSmooth(const GxArr* src, GxArr* dst, int smoothtype = GX_GAUSSIAN, int size1 = 3,
              int size2 = 0, double sigma1 = 0, double sigma2 = 0);
