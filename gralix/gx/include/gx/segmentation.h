// gx, plain interface: image segmentation.
#pragma once

#include "gycore/datastruct.h"
#include "gycore/types.h"

// Pyramid segmentation of an 8-bit image of 1 or 3 channels whose sides are multiples of
// 2^level (level 1 to 10) into dst (same type and size), each pixel set to the mean colour of
// its segment. Segments grow bottom-up through level averaging levels: every node links to
// the closest of its four candidate parents, or starts a segment of its own when that one is
// at least threshold2 away (Euclidean colour distance); neighbouring segments whose mean
// colours are closer than threshold1 are then merged. comp receives, in storage, a
// sequence of GxConnectedComp: the area, mean colour and bounding rectangle of each segment.
void gxPyrSegmentation(PxlImage* src, PxlImage* dst, GxMemStorage* storage, GxSeq** comp, int level,
                       double threshold1, double threshold2);

// Marker-based watershed of an 8UC3 image: markers (32SC1 of its size) holds seed labels
// (> 0) and 0 for unknown pixels. The unknown pixels are flooded from the seeds in the order
// of the colour step to their flooded 4-neighbour (the largest channel difference; the
// earliest first among equals); a pixel reached from two labels becomes -1, the watershed
// line. Pixels that no seed reaches stay 0; negative markers are kept as barriers.
void gxWatershed(const GxArr* image, GxArr* markers);

// Coefficient usage of gxSnakeImage: one weight for all points, or one per point.
#define GX_VALUE 1
#define GX_ARRAY 2

// Greedy active contour over an 8-bit one-channel image or matrix. points (length >= 3, a closed
// contour inside the image) move in place: in each iteration every point in turn takes the
// position of its win-sized search window (odd sides, clipped to the image) with the least
// alpha * continuity + beta * curvature + gamma * image energy, each term scaled to [0, 1]
// over the window. Continuity is the distance to the previous point's difference from the
// mean gap, curvature the squared second difference, image energy the grey value, or with
// calc_gradient the negated Sobel gradient magnitude. A point moves only to a strictly better
// position. Stops after criteria.max_iter iterations (GX_TERMCRIT_ITER) and, with
// GX_TERMCRIT_EPS, once no more than epsilon * length points moved; always when none moved.
void gxSnakeImage(const GxArr* image, GxPoint* points, int length, float* alpha, float* beta,
                  float* gamma, int coeff_usage, GxSize win, GxTermCriteria criteria,
                  int calc_gradient);
