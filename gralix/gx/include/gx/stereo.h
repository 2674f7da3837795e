// gx, plain interface: graph-cut stereo correspondence on a rectified pair of 8UC1 images.
//
// The left disparities minimise the sum of a data term (the Birchfield-Tomasi dissimilarity of
// a pixel and its match, truncated at K; occlusionCost where the match lies outside the right
// image) and a Potts smoothness term between 4-neighbours (lambda1 where their intensities
// differ by less than Ithreshold, lambda2 elsewhere), by passes of alpha-expansion moves, each
// the minimum cut of a graph over the pixels. Every pixel gets a whole disparity; the maps hold
// 16SC1 offsets to the matching pixel of the other image: the left map -d (the match of left
// (y, x) lies at (y, x - d)), the right map +d. The right map follows from the left one: each
// right pixel takes the largest disparity that lands on it, and right pixels that none reaches
// the smaller disparity of their nearest reached neighbours in the row.
#pragma once

#include "gycore/types.h"

struct GxStereoGCState {
    int Ithreshold;          // intensity difference that separates weak from strong edges
    int K;                   // truncation of the data term, 1 to 255
    int lambda1, lambda2;    // Potts penalties across weak and strong edges
    int occlusionCost;       // data cost of a match outside the right image, 0 to 255
    int minDisparity;        // smallest disparity
    int numberOfDisparities; // labels minDisparity .. minDisparity + numberOfDisparities - 1
    int maxIters;            // passes of expansion moves over all labels
};

// A state with the defaults (Ithreshold 5, K 30, lambda1 15, lambda2 5, occlusionCost 30,
// minDisparity 0) for numberOfDisparities labels and at most maxIters passes (the passes stop
// early when one lowers the energy no more).
GxStereoGCState* gxCreateStereoGCState(int numberOfDisparities, int maxIters);
// Frees the state and clears the pointer; null is allowed.
void gxReleaseStereoGCState(GxStereoGCState** state);

// left, right: 8UC1 of one size; dispLeft, dispRight: 16SC1 of that size (dispRight may be
// null). useDisparityGuess != 0 starts from the labels in dispLeft (-d, clamped to the range),
// otherwise from each pixel's lowest data cost.
void gxFindStereoCorrespondenceGC(const GxArr* left, const GxArr* right, GxArr* dispLeft,
                                  GxArr* dispRight, GxStereoGCState* state,
                                  int useDisparityGuess = 0);
