// Weak learners of the training library: decision stumps, small CART trees grown from
// stumps, the four two-class boosting types and weight trimming.
//
// Vectors are GxMat headers of one row or one column. Sample index lists are GX_32FC1
// vectors of sample numbers (read back by truncation). Bit 0 of a training function's flags
// is the sample layout: set, every row of the training matrix is a sample; clear, every
// column.
#pragma once

#include "gycore/types.h"

#define GX_ROW_SAMPLE 1
#define GX_COL_SAMPLE 0
#define GX_IS_ROW_SAMPLE(flags) ((flags)&GX_ROW_SAMPLE)

struct GxWeakModel;

typedef float (*GxWeakEvalFunc)(GxWeakModel* model, GxMat* sample);
typedef void (*GxWeakTuneFunc)(GxWeakModel* model, GxMat* trainData, int flags, GxMat* trainClasses,
                               GxMat* typeMask, GxMat* missedMeasurementsMask, GxMat* compIdx,
                               GxMat* sampleIdx, GxMat* weights);
typedef int (*GxWeakSaveFunc)(GxWeakModel* model, const char* filename);
typedef void (*GxWeakReleaseFunc)(GxWeakModel** model);

// Common head of every classifier record of the library.
struct GxWeakModel {
    int flags = 0;
    GxWeakEvalFunc eval = nullptr;
    GxWeakTuneFunc tune = nullptr;
    GxWeakSaveFunc save = nullptr;
    GxWeakReleaseFunc release = nullptr;
};

// ---- stumps -------------------------------------------------------------------------

struct GxStumpModel : GxWeakModel {
    int compidx = 0;
    float lerror;
    float rerror;
    float threshold = 0;
    float left = 0;
    float right = 0;
};

// Supplies components first .. first + count - 1 of the listed samples (all when sampleIdx
// is null) into portion at the sample's place and position (component - first).
typedef void (*GxGetTrainDataFunc)(GxMat* portion, GxMat* sampleIdx, GxMat* compIdx, int first,
                                   int count, void* userdata);

#define GX_STUMP_CLASSIFICATION 1
#define GX_STUMP_REGRESSION 2
#define GX_ERR_MISCLASS 0
#define GX_ERR_GINI 1
#define GX_ERR_ENTROPY 2
#define GX_ERR_LSQ 3

struct GxStumpParams {
    int stumptype = GX_STUMP_CLASSIFICATION; // 1: output values become +1 / -1
    int error = GX_ERR_MISCLASS;
    int portion = 0; // components per portion; < 1: all at once
    int numcomp = 0; // total components when a callback supplies some of them
    GxGetTrainDataFunc getTrainData = nullptr;
    GxMat* sortedIdx = nullptr; // rows: components, entries: sample numbers by value
    void* userdata = nullptr;
};

typedef GxStumpModel* (*GxStumpTrainFunc)(GxMat* trainData, int flags, GxMat* trainClasses,
                                          GxMat* typeMask, GxMat* missedMeasurementsMask,
                                          GxMat* compIdx, GxMat* sampleIdx, GxMat* weights,
                                          void* trainParams);

// Split finder: index types (0 16S, 1 32S, 2 32F) by error measure (0..3).
typedef int (*GxFindSplitFunc)(const uchar* data, size_t datastep, const uchar* wdata, size_t wstep,
                               const uchar* ydata, size_t ystep, const uchar* idxdata,
                               size_t idxstep, int num, float* lerror, float* rerror,
                               float* threshold, float* left, float* right, float* sumw,
                               float* sumwy, float* sumwyy);
extern const GxFindSplitFunc igxFindStumpSplit[3][4];

// Reorders idx (16S, 32S or 32F entries) so that the values they point to ascend; the value
// of index k lies at data + k * step.
void igxSortIdxByValue_16s(short* idx, int num, const uchar* data, size_t step);
void igxSortIdxByValue_32s(int* idx, int num, const uchar* data, size_t step);
void igxSortIdxByValue_32f(float* idx, int num, const uchar* data, size_t step);

// Fills every row of idx with the sample numbers sorted by that component of val.
// layout 1: each column of val is a component; 0: each row.
void igxSortedIndices(GxMat* val, GxMat* idx, int layout);

GxStumpModel* gxTrainStump(GxMat* trainData, int flags, GxMat* trainClasses, GxMat* typeMask,
                           GxMat* missedMeasurementsMask, GxMat* compIdx, GxMat* sampleIdx,
                           GxMat* weights, void* trainParams);
GxStumpModel* gxTrainStumpByPortions(GxMat* trainData, int flags, GxMat* trainClasses,
                                     GxMat* typeMask, GxMat* missedMeasurementsMask, GxMat* compIdx,
                                     GxMat* sampleIdx, GxMat* weights, void* trainParams);
float igxStumpEval(GxWeakModel* stump, GxMat* sample);
void igxStumpRelease(GxWeakModel** stump);

// ---- CART -----------------------------------------------------------------------------

// Divides the node's samples (all when idx is null) by value of comp below threshold.
typedef void (*GxSplitIdxFunc)(int comp, float threshold, GxMat* idx, GxMat** left, GxMat** right,
                               void* userdata);

struct GxCartParams {
    int count = 1; // inner nodes to grow
    GxStumpParams* stumpTrainParams = nullptr;
    GxStumpTrainFunc stumpConstructor = nullptr;
    GxSplitIdxFunc splitIdx = nullptr; // null: split by the training matrix
    void* userdata = nullptr;
};

struct GxCartModel : GxWeakModel {
    int count = 0; // inner nodes in use
    int* compidx;
    float* threshold;
    int* left; // > 0: node, <= 0: leaf -entry
    int* right;
    float* val; // count + 1 leaf values
};

GxCartModel* gxTrainCART(GxMat* trainData, int flags, GxMat* trainClasses, GxMat* typeMask,
                         GxMat* missedMeasurementsMask, GxMat* compIdx, GxMat* sampleIdx,
                         GxMat* weights, void* trainParams);
float gxEvalCARTClassifier(GxWeakModel* classifier, GxMat* sample);
float gxEvalCARTClassifierIdx(GxWeakModel* classifier, GxMat* sample);
void igxCartRelease(GxWeakModel** classifier);
void igxSplitRowSamples(int comp, float threshold, GxMat* idx, GxMat** left, GxMat** right,
                        void* userdata);
void igxSplitColSamples(int comp, float threshold, GxMat* idx, GxMat** left, GxMat** right,
                        void* userdata);

// ---- boosting ---------------------------------------------------------------------------

#define GX_DABCLASS 0
#define GX_RABCLASS 1
#define GX_LBCLASS 2
#define GX_GABCLASS 3

struct GxBoostState;

GxBoostState* igxBoostStart(GxMat* trainClasses, GxMat* weakTrainVals, GxMat* weights,
                            GxMat* sampleIdx, int type);
// Updates the weights (LB: also the working responses) and returns the coefficient of the
// newest weak classifier.
float igxBoostNext(GxMat* weakEvalVals, GxMat* trainClasses, GxMat* weakTrainVals, GxMat* weights,
                   GxBoostState* state);
void igxBoostEnd(GxBoostState** state);

float igxClampedLogit(float p);
// Entry i of an index vector of any element type, truncated; i itself without a vector.
int igxIndexAt(const GxMat* idx, int i);
// Length of a vector: its column count with one row, else its row count.
int igxVectorLength(const GxMat* vec);

// The samples to train the next weak classifier on: the lightest samples carrying less than
// (1 - rate) of the total weight are left out. Returns idx itself (null: all) when nothing
// is trimmed, else a new GX_32FC1 list released with gxReleaseMat.
GxMat* gxTrimWeights(GxMat* weights, GxMat* idx, float factor);
