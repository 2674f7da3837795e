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
