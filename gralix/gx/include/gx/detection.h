// Haar cascade runtime: the cascade record, its loader and the multi-scale detector.
//
// A cascade is a tree of stages. Each stage sums the leaf values of its weak trees and
// accepts a window when the sum is at least its threshold - 0.00001. Stages are linked by
// parent / next / child indices (-1 = none); the stages whose parent is -1 form the root
// level. A window is an object when some root-to-leaf path accepts it (siblings are tried in
// order). A linear chain is the special case parent = i - 1, no siblings.
//
// Feature thresholds are in normalised units: a window's raw feature value v goes left when
// v < threshold * f, where f = sqrt(A * sum(x^2) - sum(x)^2) over the window without its
// one-pixel border and A is that region's area (the trainers' normalisation). A flat window
// (f = 0) gives every feature the value 0, as the trainers do: it goes left when 0 < threshold.
#pragma once

#include "gycore/mat.hpp"
#include "gycore/persistence.h"
#include "gycore/types.h"

struct GxMemStorage;
struct GxSeq;

#define GX_HAAR_FEATURE_MAX 3
#define GX_HAAR_MAGIC_VAL 0x42500000
#define GX_TYPE_NAME_HAAR "gralix-haar-classifier"

// Detector flags; only the ones listed change the search.
#define GX_HAAR_DO_CANNY_PRUNING 1 // accepted, no effect
#define GX_HAAR_SCALE_IMAGE 2      // shrink the image instead of growing the cascade
#define GX_HAAR_FIND_BIGGEST_OBJECT 4
#define GX_HAAR_DO_ROUGH_SEARCH 8 // accepted, no effect

struct GxHaarFeature {
    int tilted;
    struct {
        GxRect r;
        float weight; // 0: entry not in use
    } rect[GX_HAAR_FEATURE_MAX];
};

// One weak tree: count inner nodes; a child entry > 0 is a node index, an entry <= 0 is
// the leaf -entry, whose value is alpha[-entry].
struct GxHaarClassifier {
    int count;
    GxHaarFeature* haar_feature;
    float* threshold;
    int* left;
    int* right;
    float* alpha; // count + 1 leaf values
};

struct GxHaarStageClassifier {
    int count; // weak trees
    float threshold;
    GxHaarClassifier* classifier;
    int next;   // next sibling, -1 none
    int child;  // first child, -1 none
    int parent; // -1 on the root level
};

struct GxHaarClassifierCascade {
    int flags; // GX_HAAR_MAGIC_VAL
    int count; // stages in use; callers may lower it to use a prefix of the stages
    GxSize orig_window_size;
    GxHaarStageClassifier* stage_classifier;
    void* owner; // storage behind the arrays above
};

// One detection as stored in the result sequence.
struct GxAvgComp {
    GxRect rect;
    int neighbors;
};

#define GX_IS_HAAR_CLASSIFIER(c)                                                                   \
    ((c) != nullptr &&                                                                             \
     (((const GxHaarClassifierCascade*)(c))->flags & GX_MAGIC_MASK) == GX_HAAR_MAGIC_VAL)

// Loads a cascade directory (dir/0/AdaBoostCARTHaarClassifier.txt, dir/1/..., with or without
// tree links; the window size is orig_window_size) or a cascade XML file in the older layout
// (its window size is the file's). Window sides lie in 3 .. 16384 pixels. Returns null when
// nothing can be loaded, a stage file is damaged or the window is out of range;
// gx::loadHaarClassifierCascade also tells why.
GxHaarClassifierCascade* gxLoadHaarClassifierCascade(const char* directory,
                                                     GxSize orig_window_size);
void gxReleaseHaarClassifierCascade(GxHaarClassifierCascade** cascade);

// Runs the first cascade->count stages on the window of size orig_window_size * scale at pt
// over the integral images of a grey image; returns 1 when accepted, else 0.
int gxRunHaarClassifierCascade(const GxHaarClassifierCascade* cascade, const GxArr* sum,
                               const GxArr* sqsum, const GxArr* tilted_sum, GxPoint pt,
                               double scale = 1.0);

// Multi-scale detection. The image is 8-bit with 1 or 3 (BGR) channels. Windows accepted
// by the cascade are grouped; a group with at least min_neighbors windows gives one GxAvgComp
// (its average rectangle and window count). min_neighbors 0 returns every accepted window with
// a count of 1. Windows smaller than min_size are skipped. By default the cascade is scaled by
// 1, f, f^2, ... over the image (one-pixel steps below scale 2, two-pixel steps from there);
// with GX_HAAR_SCALE_IMAGE the image is shrunk by those factors instead (bilinear), the cascade
// run at its own size in one-pixel steps, and each window mapped back.
GxSeq* gxHaarDetectObjects(const GxArr* image, GxHaarClassifierCascade* cascade,
                           GxMemStorage* storage, double scale_factor = 1.1, int min_neighbors = 3,
                           int flags = 0, GxSize min_size = GxSize());
