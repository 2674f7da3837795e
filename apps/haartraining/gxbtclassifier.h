// Boosted-tree classifier of the training library: ensembles of CART trees for two-class,
// k-class and regression problems, their text file, and the training-data text file.
//
// Types 0 to 3 boost two classes (0 and 1) with the boosting types of gxboost.h; type 4
// boosts the two-class logistic loss, type 5 the k-class logistic loss (classes 0 .. k-1),
// types 6 to 8 fit a response with squared, absolute or Huber loss. Training sets are
// shuffled in place with gxRandShuffle.
#pragma once

#include <memory>
#include <vector>

#include "gxboost.h"
#include "gxtrainutil.h"
#include "gycore/datastruct.h"
#include "gycore/rng.h"

#define GX_BINLOGCLASS 4
#define GX_MULTILOGCLASS 5
#define GX_SQREG 6
#define GX_ABSREG 7
#define GX_MREG 8

// Flags bit 1: the classifier stays trainable (trees in a sequence, trainer kept).
#define GX_TUNABLE 2
#define GX_IS_TUNABLE(flags) ((flags)&GX_TUNABLE)

struct GxBtParams {
    int type = GX_DABCLASS;
    int numiter = 1;
    float param[2] = {1.0f, 1.0f}; // shrinkage; trimming rate (type 8: Huber quantile)
    int numsplits = 1;             // inner nodes of every tree
};

struct GxBoostStateDeleter {
    void operator()(GxBoostState* state) const { igxBoostEnd(&state); }
};

// Training state of a trainable classifier. It refers to the caller's training matrix,
// classes and sample list, which must live as long as the trainer.
struct GxBtTrainer {
    GxMat* trainData = nullptr;
    int flags = 0; // bit 0: sample layout
    GxMat* trainClasses = nullptr;
    int m = 0; // length of trainClasses
    const uchar* ydata = nullptr;
    size_t ystep = 0;
    GxMat* sampleIdx = nullptr;
    int numsamples = 0; // samples taking part: length of sampleIdx, or m
    float param[2] = {1.0f, 1.0f};
    int type = 0;
    int numclasses = 1;
    GxStumpParams stumpParams;
    GxCartParams cartParams;
    std::vector<float> f; // types 4 to 8: model output F[s * numclasses + c]
    GxMatPtr y;           // 1 x m working responses
    GxMatPtr weights;     // 1 x m
    std::unique_ptr<GxBoostState, GxBoostStateDeleter> boost; // types 0 to 3
    std::vector<int> samples;                                 // the samples taking part
    GxMatPtr partIdx; // the same as a GX_32FC1 list; null without sampleIdx
};

struct GxBtModel : GxWeakModel {
    int type = 0;
    int numclasses = 1; // trees per iteration
    int numiter = 0;
    int numfeatures = 0;
    // Trainable: a sequence of GxCartModel pointers in a storage of its own; otherwise an
    // array of numclasses x numiter pointers. Iteration-major, class 0 first.
    union {
        GxSeq* seq;
        GxCartModel** array;
    } trees = {nullptr};
    GxBtTrainer* trainer = nullptr;
};

// Trains numiter iterations. trainParams is a GxBtParams; typeMask,
// missedMeasurementsMask, compIdx and weights must be null; sampleIdx is refused by the
// types 0 to 3. With flags bit 1 the classifier stays trainable.
GxBtModel* gxCreateBtClassifier(GxMat* trainData, int flags, GxMat* trainClasses, GxMat* typeMask,
                                GxMat* missedMeasurementsMask, GxMat* compIdx, GxMat* sampleIdx,
                                GxMat* weights, void* trainParams);

// Starts a trainer and fills trees with the numclasses trees of the first iteration.
// param: shrinkage and trimming rate.
GxBtTrainer* gxBtStart(GxCartModel** trees, GxMat* trainData, int flags, GxMat* trainClasses,
                       GxMat* sampleIdx, int numsplits, int type, int numclasses, float* param);
// Runs one iteration and fills trees with its numclasses new trees.
void igxBtNext(GxCartModel** trees, GxBtTrainer* trainer);
void gxBtEnd(GxBtTrainer** trainer);

// Flags bit 1: one more iteration; clear: ends training (trees into an array, trainer
// freed). The other arguments are ignored.
void gxTuneBtClassifier(GxWeakModel* classifier, GxMat* trainData, int flags, GxMat* trainClasses,
                        GxMat* typeMask, GxMat* missedMeasurementsMask, GxMat* compIdx,
                        GxMat* sampleIdx, GxMat* weights);

// Sum of all trees; 1 when that sum is at least 0, else 0; the class of the largest
// per-class sum (the lowest class on ties). The sample is a GX_32FC1 vector of at least
// numfeatures components.
float gxEvalBtClassifier(GxWeakModel* classifier, GxMat* sample);
float gxEvalBtClassifier2(GxWeakModel* classifier, GxMat* sample);
float gxEvalBtClassifierK(GxWeakModel* classifier, GxMat* sample);

// Writes the boosted-tree text file, creating missing folders; returns 1.
int gxSaveBtClassifier(GxWeakModel* classifier, const char* filename);
// Reads a boosted-tree text file into a final (not trainable) classifier.
GxBtModel* gxCreateBtClassifierFromFile(const char* filename);
void gxReleaseBtClassifier(GxWeakModel** classifier);

// Training-data text file: "m n", then per sample its n values and its class. flags bit 0
// is the sample layout of the matrix (m x n for row samples, else n x m); classes 1 x m.
void gxReadTrainData(const char* filename, int flags, GxMat** trainData, GxMat** trainClasses);
// Writes the samples of sampleIdx (all without one), in list order.
void gxWriteTrainData(const char* filename, int flags, GxMat* trainData, GxMat* trainClasses,
                      GxMat* sampleIdx);
