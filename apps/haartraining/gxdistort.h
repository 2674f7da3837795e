// Random perspective distortion of one object image into training samples.
#pragma once

#include "gycore/types.h"

// Object image and its canvases, built once per object image.
struct GxDistortionState {
    PxlImage* source = nullptr;     // the object image, grey, its fringe rewritten
    PxlImage* eroded = nullptr;     // erosion of the object image
    PxlImage* dilated = nullptr;    // dilation of the object image
    PxlImage* mask = nullptr;       // 255 on object pixels, 0 on background pixels
    PxlImage* canvas = nullptr;     // (width + 2 dx) x (height + 2 dy)
    PxlImage* canvasMask = nullptr; // same size as canvas
    int dx = 0, dy = 0;             // integer halves of the object image's size
    int bgcolor = 0;
};

// Corner points top-left, top-right, bottom-right, bottom-left.
typedef GxPoint2D64f GxQuad[4];

// 1 when the state is ready, 0 when the image does not load as 8-bit grey.
int igxDistortionStart(const char* imgfilename, int bgcolor, int bgthreshold,
                       GxDistortionState* state);
void igxDistortionEnd(GxDistortionState* state);

// Random rotation of a w x h object, projected back to the image plane.
void igxRandomQuad(int width, int height, GxQuad quad, double maxxangle, double maxyangle,
                   double maxzangle);

// Coefficients c0..c8 mapping destination points of the quadrangle back to the w x h
// source; returns the solver's result.
int igxPerspectiveFromQuad(int width, int height, const GxQuad quad, double coeffs[9]);

// Warps an 8-bit grey source into the convex quadrangle of the 8-bit grey destination
// (destination coordinates); writes only destination pixels inside the quadrangle.
void gxWarpPerspective(const GxArr* src, GxArr* dst, const GxQuad quad);

// Blends one distorted copy of the object onto the sample's current content.
void igxDistortSample(GxArr* sample, int inverse, int maxintensitydev, double maxxangle,
                      double maxyangle, double maxzangle, int inscribe, double maxshiftf,
                      double maxscalef, GxDistortionState* state);
