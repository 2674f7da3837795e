// gx, plain interface: SURF keypoints with their descriptors and maximally stable extremal
// regions, into sequences of a memory storage.
#pragma once

#include "gycore/datastruct.h"
#include "gycore/types.h"

// A SURF keypoint: the point, the sign of the Laplacian (1 for a bright blob, -1 for a dark
// one), the filter size in pixels, the direction in degrees [0, 360) and the Hessian
// response.
struct GxSURFPoint {
    GxPoint2D32f pt;
    int laplacian;
    int size;
    float dir;
    float hessian;
};

struct GxSURFParams {
    int extended; // 128-value descriptors instead of 64
    double hessianThreshold;
    int nOctaves;      // octaves of filter sizes (each doubles the sampling step)
    int nOctaveLayers; // layers per octave
};

// Threshold and descriptor length with 3 octaves of 4 layers.
GxSURFParams gxSURFParams(double hessianThreshold, int extended = 0);

// Keypoints (GxSURFPoint) and, when descriptors is not null, their descriptors (64 or 128
// floats each, unit length) of an 8UC1 image, in scan order of scale, row and column. With
// useProvidedKeyPts the keypoints in *keypoints are described instead of detected. A mask
// (8UC1, same size) keeps the keypoints at its non-zero pixels.
void gxExtractSURF(const GxArr* image, const GxArr* mask, GxSeq** keypoints, GxSeq** descriptors,
                   GxMemStorage* storage, GxSURFParams params, int useProvidedKeyPts = 0);

struct GxMSERParams {
    int delta;            // grey-level step over which a region's growth is measured
    int minArea, maxArea; // region size limits in pixels
    float maxVariation;   // largest relative growth over delta levels
    float minDiversity;   // smallest relative size difference to a nested stable region
    int maxEvolution;     // colour images: merge steps
    double areaThreshold; // colour images: growth that restarts a region's margin
    double minMargin;     // colour images: smallest stable span of merge distances
    int edgeBlurSize;     // colour images: Gaussian kernel size smoothing the image first
};

GxMSERParams gxMSERParams(int delta = 5, int min_area = 60, int max_area = 14400,
                          float max_variation = 0.25f, float min_diversity = 0.2f,
                          int max_evolution = 200, double area_threshold = 1.01,
                          double min_margin = 0.003, int edge_blur_size = 5);

// Regions of an 8UC1 image (dark and bright extremal regions) or of an 8UC3 image (colour
// regions grown by increasing colour distance): *contours becomes a sequence of point
// sequences (GxPoint), one per region, each listing the region's pixels. A mask (8UC1)
// keeps the pixels at its non-zero values.
void gxExtractMSER(GxArr* image, GxArr* mask, GxSeq** contours, GxMemStorage* storage,
                   GxMSERParams params);
