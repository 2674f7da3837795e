// Haar cascade records of the training library: trees over feature copies, stages, the linear
// chain and the tree cascade; their evaluation; the stage text files of a cascade directory.
//
// A cascade directory D holds stage i in D/i/AdaBoostCARTHaarClassifier.txt; a tree cascade
// appends to every stage file the parent's and the next sibling's stage numbers.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gxboost.h"
#include "gxhaarfeatures.h"

#define GX_STAGE_FILE_NAME "AdaBoostCARTHaarClassifier.txt"

struct GxHaarOps;
typedef float (*GxHaarEvalFunc)(GxHaarOps* self, const int* sum, const int* tilted,
                                float normfactor);
typedef void (*GxHaarSaveFunc)(GxHaarOps* self, FILE* file);
typedef void (*GxHaarReleaseFunc)(GxHaarOps** self);

// Operations head of every record below.
struct GxHaarOps {
    GxHaarEvalFunc eval = nullptr;
    GxHaarSaveFunc save = nullptr;
    GxHaarReleaseFunc release = nullptr;
};

// Owning pointer that releases a record through its release member.
struct GxHaarOpsDeleter {
    void operator()(GxHaarOps* p) const {
        if (p) p->release(&p);
    }
};
template <typename T> using GxHaarPtr = std::unique_ptr<T, GxHaarOpsDeleter>;

struct GxHaarTree : GxHaarOps {
    int count = 0; // inner nodes in use
    int* compidx;
    GxHaarFeatureSpec* feature;
    GxHaarFeatureOffsets* fastfeature;
    float* threshold; // normalised units
    int* left;        // > 0: node, <= 0: leaf -entry
    int* right;
    float* val; // count + 1 leaf values
    std::vector<GxHaarFeatureSpec> specs;
    std::vector<GxHaarFeatureOffsets> offsets;
    std::vector<int> ints;
    std::vector<float> floats;
};

struct GxHaarStage : GxHaarOps {
    int count = 0;
    float threshold = 0;
    GxHaarTree** classifier;
    std::vector<GxHaarTree*> trees;
};

struct GxHaarStageChain : GxHaarOps {
    int count = 0;
    GxHaarStage** classifier;
    std::vector<GxHaarStage*> stages;
};

struct GxStageTreeNode {
    GxHaarStage* stage = nullptr;
    GxStageTreeNode* next = nullptr;  // next sibling
    GxStageTreeNode* child = nullptr; // first child
    GxStageTreeNode* parent = nullptr;
    GxStageTreeNode* next_leaf = nullptr;
    GxStageTreeNode* next_on_path = nullptr;
    int idx = 0; // stage number
};

struct GxStageTree : GxHaarOps {
    GxStageTreeNode* root = nullptr;
    GxStageTreeNode* path = nullptr;
    int next_idx = 0; // number of nodes
};

GxHaarTree* igxCreateHaarTree(int count);
GxHaarStage* igxCreateHaarStage(int count, float threshold);
GxHaarStageChain* igxCreateStageChain(int count);
GxStageTreeNode* igxCreateTreeCascadeNode();
GxStageTree* igxCreateStageTree();

void igxHaarTreeFromCART(GxHaarTree* tree, const GxCartModel* cart,
                         const GxHaarFeatureSet* features);

float igxEvalHaarTree(GxHaarOps* tree, const int* sum, const int* tilted, float normfactor);
float igxEvalHaarStage(GxHaarOps* stage, const int* sum, const int* tilted, float normfactor);
float igxEvalStageChain(GxHaarOps* chain, const int* sum, const int* tilted, float normfactor);
float igxEvalStagePath(GxHaarOps* tcc, const int* sum, const int* tilted, float normfactor);
float igxEvalStageTree(GxHaarOps* tcc, const int* sum, const int* tilted, float normfactor);
// Calls visit on every tree of a cascade record (tree, stage, chain or stage tree); false for
// any other record, whose trees it cannot reach.
bool igxForEachHaarTree(GxHaarOps* cascade, const std::function<void(GxHaarTree*)>& visit);
// Computes the feature offsets of every tree of a cascade record for integral images of row
// step `step`, from the trees' features: window width + 1 gives the window's own offsets.
void igxSetCascadeSumStep(GxHaarOps* cascade, int step);
// sum >= threshold - 0.00001
bool igxStageAccepts(float sum, float threshold);

void igxSaveHaarFeature(const GxHaarFeatureSpec* feature, FILE* file);
void igxSaveHaarTree(GxHaarOps* tree, FILE* file);
void igxSaveHaarStage(GxHaarOps* stage, FILE* file);

void igxReleaseHaarTree(GxHaarOps** tree);
void igxReleaseHaarStage(GxHaarOps** stage);
void igxReleaseStageChain(GxHaarOps** chain);
void igxReleaseStageTree(GxHaarOps** tcc);
void igxReleaseTreeNodes(GxStageTreeNode** first);

// Result of reading a stage from a text file.
enum GxStageReadStatus {
    GX_STAGE_READ_OK = 0,
    GX_STAGE_READ_INCOMPLETE = 1, // the file ends early or a field is missing
    GX_STAGE_READ_DAMAGED = 2     // a count, child code or rectangle is out of range
};

// Reads one stage for a window of the given size; *status (optional) tells why it failed.
// A damaged stage is never returned: counts, child codes and rectangles are checked.
GxHaarStage* igxLoadHaarStage(FILE* file, GxSize window, GxStageReadStatus* status = nullptr,
                              const char** what = nullptr);
// Opens, reads and closes a stage file: null when it cannot be opened or is incomplete; a
// damaged stage raises GX_ERR_GENERAL naming the file.
GxHaarStage* igxLoadCARTStageHaarClassifier(const char* filename, GxSize window);
// Loads the stages of directory D with their tree links (loading stops quietly at a missing or
// incomplete stage file). Invalid links or a damaged stage raise GX_ERR_GENERAL.
GxStageTree* igxLoadTreeCascadeClassifier(const char* directory, GxSize window,
                                          int* splits = nullptr);

void igxSetLeafNode(GxStageTree* tcc, GxStageTreeNode* leaf);
GxStageTreeNode* igxFindDeepestLeaves(GxStageTree* tcc);
void igxPrintStageTree(const GxStageTreeNode* root);

// Path of stage i in directory D (D/i/AdaBoostCARTHaarClassifier.txt).
std::string igxStageFilePath(const char* directory, int i);
