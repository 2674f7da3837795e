// gx, plain interface: neighbourhood operations over GxMat and PxlImage arrays (an image is
// seen through its region of interest): morphology, smoothing, linear filters,
// derivatives and pyramids.
//
// Border: every operation here sees pixels outside the image by reflection without
// repeating the edge pixel ("dcb|abcd|cba"), repeated as often as a window needs; a
// 1-pixel side repeats its pixel. Windows are given with their anchor, the window's point
// that lies on the output pixel. src may be dst wherever their types agree.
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
// Frees the element and clears the pointer; null is allowed.
void gxReleaseStructuringElement(PxlConvKernel** element);

// Minimum (erode) or maximum (dilate) over the element (null: 3 x 3 rectangle), applied
// iterations times; an element without points or iterations < 1 copies. Types 8U, 16U,
// 16S, 32F with 1 to 4 channels.
void gxErode(const GxArr* src, GxArr* dst, PxlConvKernel* element = nullptr, int iterations = 1);
void gxDilate(const GxArr* src, GxArr* dst, PxlConvKernel* element = nullptr, int iterations = 1);

#define GX_MOP_ERODE 0
#define GX_MOP_DILATE 1
#define GX_MOP_OPEN 2     // dilate(erode(src))
#define GX_MOP_CLOSE 3    // erode(dilate(src))
#define GX_MOP_GRADIENT 4 // dilate(src) - erode(src)
#define GX_MOP_TOPHAT 5   // src - open(src)
#define GX_MOP_BLACKHAT 6 // close(src) - src

// One of the operations above, each erosion and dilation run iterations times and each
// bordered anew. temp is not needed and may be null.
void gxMorphologyEx(const GxArr* src, GxArr* dst, GxArr* temp, PxlConvKernel* element,
                    int operation, int iterations = 1);

// ---- smoothing

#define GX_BLUR_NO_SCALE 0
#define GX_BLUR 1
#define GX_GAUSSIAN 2
#define GX_MEDIAN 3

// GX_BLUR_NO_SCALE: sums over a size1 x size2 box (size2 0: size1); 8U gives 16S (src
// and dst of other types: the same type). GX_BLUR: the normalised box. GX_GAUSSIAN:
// size1 x size2 Gaussian (size2 0: size1) with sigma1 (<= 0: from the size, see
// gxGaussianKernel) and sigma2 (0: sigma1). GX_MEDIAN: median of the size1 x size1
// window, 8U only. Sizes are odd; the anchor is the window's centre. Types 8U, 16U, 16S,
// 32F, 64F with 1 to 4 channels.
void gxSmooth(const GxArr* src, GxArr* dst, int smoothtype = GX_GAUSSIAN, int size1 = 3,
              int size2 = 0, double sigma1 = 0, double sigma2 = 0);
// The n Gaussian coefficients (n odd), summing to 1: for n <= 7 and sigma <= 0 the
// binomial rows 1; 1/4 (1 2 1); 1/16 (1 4 6 4 1); 1/32 (1 3.5 7 9 7 3.5 1); otherwise
// exp(-i^2 / (2 sigma^2)) (each rounded to float) scaled by 1 / their sum (in double),
// with sigma = (n / 2 - 1) * 0.3 + 0.8 when it is not above 0.
void gxGaussianKernel(int n, double sigma, float* coefficients);

// ---- linear filters and derivatives

// Correlation with kernel (32FC1, its anchor (-1, -1): the centre). Types 8U, 16U, 16S,
// 32F, 64F, src and dst of one type.
void gxFilter2D(const GxArr* src, GxArr* dst, const GxMat* kernel,
                GxPoint anchor = GxPoint(-1, -1));

#define GX_SCHARR -1

// The n coefficients of a 1-D derivative of the given order: aperture GX_SCHARR gives
// 3 10 3 (order 0) or -1 0 1 (order 1); otherwise the binomial row of n - order - 1
// smoothing steps, differenced order times (n 3: 1 2 1, -1 0 1, 1 -2 1).
void gxDerivKernel(int order, int aperture, int n, int* coefficients);

// Derivative of order dx, dy with the aperture x aperture Sobel kernel (aperture 1, 3, 5
// or 7), or the 3 x 3 Scharr kernel (GX_SCHARR, first orders only). Aperture 1 takes 3
// coefficients along an axis of non-zero order and 1 along the other. An image whose
// origin is bottom-left gets odd y derivatives negated. 8U gives 16S (or 32F), 32F gives
// 32F; one channel or more.
void gxSobel(const GxArr* src, GxArr* dst, int dx, int dy, int aperture_size = 3);
// d2/dx2 + d2/dy2: aperture 1 the cross 0 1 0 / 1 -4 1 / 0 1 0, else the sum of the
// two second-order Sobel kernels. Types as gxSobel.
void gxLaplace(const GxArr* src, GxArr* dst, int aperture_size = 3);

// ---- pyramids

#define GX_GAUSSIAN_5x5 7

// Down: the 5 x 5 binomial (1 4 6 4 1)^2 / 256 at every second pixel, dst half the size
// of src (odd sides rounded up). Up: the image with zeros between its pixels, twice the
// size, correlated with (1 4 6 4 1)^2 / 64. filter must be GX_GAUSSIAN_5x5; types 8U,
// 16U, 16S, 32F, 64F.
void gxPyrDown(const GxArr* src, GxArr* dst, int filter = GX_GAUSSIAN_5x5);
void gxPyrUp(const GxArr* src, GxArr* dst, int filter = GX_GAUSSIAN_5x5);
