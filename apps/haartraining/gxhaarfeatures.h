// Haar-like features of a detection window and the training data that they are evaluated on.
//
// A feature is two or three weighted rectangles; its raw value on a sample is the weighted
// sum of the rectangles' pixel sums, read from the sample's integral image (or its tilted
// integral image for the 45-degree kinds). Integral images of a W x H window have
// (W + 1) x (H + 1) entries, row step W + 1.
#pragma once

#include <memory>
#include <vector>

#include "gycore/types.h"

#define GX_HAAR_FEATURE_NAME_MAX 20 // with the terminating NUL
#define GX_HAAR_RECTS 3

#define GX_HAAR_MODE_BASIC 0
#define GX_HAAR_MODE_CORE 1
#define GX_HAAR_MODE_ALL 2

struct GxHaarFeatureSpec {
    char desc[GX_HAAR_FEATURE_NAME_MAX];
    int tilted;
    struct {
        GxRect r;
        float weight; // 0 ends the list
    } rect[GX_HAAR_RECTS];
};

struct GxHaarFeatureOffsets {
    int tilted;
    struct {
        int p0, p1, p2, p3;
        float weight;
    } rect[GX_HAAR_RECTS];
};

struct GxHaarFeatureSet {
    int winw = 0, winh = 0;
    int count = 0;
    GxHaarFeatureSpec* feature = nullptr;
    GxHaarFeatureOffsets* fastfeature = nullptr;
    std::vector<GxHaarFeatureSpec> specs;
    std::vector<GxHaarFeatureOffsets> offsets;
};

GxHaarFeatureSpec igxMakeHaarFeature(const char* desc, int x0, int y0, int w0, int h0, float wt0,
                                     int x1, int y1, int w1, int h1, float wt1, int x2 = 0,
                                     int y2 = 0, int w2 = 0, int h2 = 0, float wt2 = 0.0f);
GxHaarFeatureSet* igxEnumerateHaarFeatures(int winw, int winh, int mode, int symmetric);
void igxHaarFeaturesToOffsets(const GxHaarFeatureSpec* features, GxHaarFeatureOffsets* fast,
                              int count, int step);
float igxEvalHaarOffsets(const GxHaarFeatureOffsets* feature, const int* sum, const int* tilted);
void igxReleaseHaarFeatures(GxHaarFeatureSet** features);

// Normalisation factor of a sample: sqrt(A * sum(x^2) - sum(x)^2) over the window without
// its one-pixel border (A its area), from the integral and squared-integral images.
float igxNormFactor(const int* sum, const double* sqsum, int winw, int winh);
// The factor from the pixel sum s and the squared sum q of the window's inner
// (W - 2) x (H - 2) rectangle.
float igxNormFactorOfSums(double s, double q, int winw, int winh);

// ---- training data -------------------------------------------------------------------

struct GxHaarSampleSet {
    int winw = 0, winh = 0;
    int maxnum = 0;
    GxMat sum;                 // 32SC1, one integral image per row
    GxMat tilted;              // 32SC1, one tilted integral image per row
    GxMat normfactor;          // 32FC1, one row
    GxMat cls;                 // 32FC1, one row: 1 object, 0 non-object
    GxMat weights;             // 32FC1, one row
    GxMat* valcache = nullptr; // 32FC1, samples x precalculated features
    GxMat* idxcache = nullptr; // 16SC1, precalculated features x samples (sorted)
    std::vector<int> intdata;
    std::vector<float> floatdata;
};

// User data of the training data's callbacks.
struct GxHaarUserData {
    GxHaarSampleSet* data;
    GxHaarFeatureSet* features;
};

GxHaarSampleSet* igxCreateRectsmithData(int winw, int winh, int maxnum);
void igxSetSampleCount(GxHaarSampleSet* data, int num);
inline int igxSampleCount(const GxHaarSampleSet* data) {
    return data->cls.cols;
}
void igxSetLabelsWeights(GxHaarSampleSet* data, int num1, float weight1, float cls1, int num2,
                         float weight2, float cls2);
void igxReleaseCaches(GxHaarSampleSet** data);
void igxFreeRectsmithData(GxHaarSampleSet** data);

// Raw and normalised value of feature f on sample s.
float igxSampleFeature(const GxHaarSampleSet* data, const GxHaarFeatureOffsets* feature, int s);
float igxNormalizedFeature(const GxHaarSampleSet* data, const GxHaarFeatureOffsets* feature, int s);

// Precalculates the first (limit / 100) * 100 features (at most all) into both caches.
void igxPrecalculate(GxHaarSampleSet* data, GxHaarFeatureSet* features, int limit);
void igxPrecalcValues(GxMat* mat, GxMat* sampleIdx, GxMat* compIdx, int first, int num,
                      void* userdata);
void igxSplitByHaarFeature(int compidx, float threshold, GxMat* idx, GxMat** left, GxMat** right,
                           void* userdata);

// Owning pointers of the feature set and the training data.
struct GxHaarFeatureSetDeleter {
    void operator()(GxHaarFeatureSet* f) const { igxReleaseHaarFeatures(&f); }
};
struct GxHaarSampleSetDeleter {
    void operator()(GxHaarSampleSet* d) const { igxFreeRectsmithData(&d); }
};
typedef std::unique_ptr<GxHaarFeatureSet, GxHaarFeatureSetDeleter> GxHaarFeatureSetPtr;
typedef std::unique_ptr<GxHaarSampleSet, GxHaarSampleSetDeleter> GxHaarSampleSetPtr;
