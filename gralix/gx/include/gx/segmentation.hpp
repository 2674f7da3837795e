// gx, class interface: image segmentation (gx/segmentation.h).
#pragma once

#include "gx/segmentation.h"
#include "gycore/mat.hpp"

namespace gx {

// markers: 32SC1 of the image's size, labelled in place.
void watershed(const Mat& image, Mat& markers);

// Pixel classes of grabCut's mask.
enum { GC_BGD = 0, GC_FGD = 1, GC_PR_BGD = 2, GC_PR_FGD = 3 };
// grabCut's modes: start from a rectangle (outside background, inside probably
// foreground), start from the mask's classes, or continue from the models.
enum { GC_INIT_WITH_RECT = 0, GC_INIT_WITH_MASK = 1, GC_EVAL = 2 };

// Separates the foreground of an 8UC3 image. mask (8UC1, the image's size; created from
// rect with GC_INIT_WITH_RECT) holds the classes; its probable pixels are relabelled by
// iterCount rounds of colour-model fitting and a minimum cut. bgdModel and fgdModel are the
// colour mixtures (1 x 65 64F), made by either initialisation and kept between calls.
void grabCut(const Mat& image, Mat& mask, Rect rect, Mat& bgdModel, Mat& fgdModel, int iterCount,
             int mode = GC_EVAL);

} // namespace gx
