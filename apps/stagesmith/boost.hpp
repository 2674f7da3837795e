// The boosted stage: stage parameters, the training data served from a feature evaluator,
// the weak trees and the stage ensemble with its threshold and file layout.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "features.hpp"
#include "lrn/boost.h"

extern const char* const boostTypeNames[4];

class GxCascadeBoostParams : public GxBoostParams {
  public:
    GxCascadeBoostParams();
    virtual ~GxCascadeBoostParams() {}
    void storeParams(gx::FileStorage& fs) const;
    bool loadParams(const gx::FileNode& node);
    virtual void printUsage() const;
    virtual void printValues() const;
    virtual bool parseOption(const std::string& option, const std::string& value);
    // Empty when the values can train a stage, else what is wrong with them.
    std::string rangeError() const;

    float minHitRate;
    float maxFalseAlarm;
};

class GxCascadeBoostTrainData : public GxDTreeTrainData {
  public:
    // For a stage read from a file: no samples, no caches.
    GxCascadeBoostTrainData(const GxFeatureEvaluator* featureEvaluator,
                            const GxDTreeParams& params);
    // Over the first sampleCount samples of the evaluator, with feature values and sorted
    // orders computed ahead within the two buffer sizes (megabytes).
    GxCascadeBoostTrainData(const GxFeatureEvaluator* featureEvaluator, int sampleCount,
                            int precalcValBufSize, int precalcIdxBufSize,
                            const GxDTreeParams& params);
    ~GxCascadeBoostTrainData() override;

    float sampleFeatureValue(int featureIdx, int sampleIdx) const;
    const GxFeatureEvaluator* evaluator() const { return featureEvaluator; }
    int precalcValCount() const { return numPrecalcVal; }
    int precalcIdxCount() const { return numPrecalcIdx; }

    const int* get_node_classes(GxDTreeNode* n, int* labelsBuf) override;
    const int* get_cat_var_data(GxDTreeNode* n, int vi, int* catValuesBuf) override;
    void get_ord_column(GxDTreeNode* n, int vi, float* ordValuesBuf, int* sortedIndicesBuf,
                        const float** ordValues, const int** sortedIndices,
                        int* sampleIndicesBuf) override;
    void free_train_data() override;

  private:
    void setVariables(const GxFeatureEvaluator* evaluator, const GxDTreeParams& params);
    void bindSamples(int sampleCount, int precalcValBufSize, int precalcIdxBufSize);
    void precalcFeatures();
    // Sample positions 0 .. count - 1 sorted by ascending values[position].
    static void sortByValue(int* idx, int count, const float* values);

    const GxFeatureEvaluator* featureEvaluator;
    gx::Mat valueCache; // numPrecalcVal x sampleCount, 32F
    GxMat labelsHeader;
    int numPrecalcVal = 0, numPrecalcIdx = 0;
};

class GxCascadeBoost;

// The stage threshold that keeps minHitRate of the positives' sums: the k-th smallest sum,
// k = (int)((1 - minHitRate) * count); hitRate gets the share of sums at or above it (sums
// within FLT_EPSILON below it count).
float stageThresholdFor(std::vector<float> sums, float minHitRate, float& hitRate);

class GxCascadeBoostTree : public GxBoostTree {
  public:
    // The leaf that evaluator sample sampleIdx reaches.
    const GxDTreeNode* predictSample(int sampleIdx) const;
    void writeTree(gx::FileStorage& fs, const gx::Mat& featureMap) const;
    void readTree(const gx::FileNode& node, GxCascadeBoost* ensemble,
                  GxCascadeBoostTrainData* trainData);
    void markUsedFeatures(gx::Mat& featureMap) const;
    const GxDTreeNode* rootNode() const { return root; }
};

class GxCascadeBoost : public GxBoost {
  public:
    GxCascadeBoost() : threshold(0), minHitRate(0), maxFalseAlarm(0) {}
    void trainStage(const GxFeatureEvaluator* featureEvaluator, int sampleCount,
                    int precalcValBufSize, int precalcIdxBufSize,
                    const GxCascadeBoostParams& params);
    // The sum of the weak trees' leaf values, or 1 / 0 for accepted / rejected.
    float predictSample(int sampleIdx, bool returnSum = false) const;
    float stageThreshold() const { return threshold; }
    int weakCount() const;
    const GxCascadeBoostTree* weakTree(int i) const;

    void writeStage(gx::FileStorage& fs, const gx::Mat& featureMap) const;
    void readStage(const gx::FileNode& node, const GxFeatureEvaluator* featureEvaluator,
                   const GxCascadeBoostParams& params);
    void markUsedFeatures(gx::Mat& featureMap) const;

  protected:
    bool stageTargetsReached();
    void setStageParams(const GxCascadeBoostParams& params);
    void reweight_samples(GxBoostTree* tree) override;
    const GxCascadeBoostTrainData* trainData() const {
        return static_cast<const GxCascadeBoostTrainData*>(data);
    }

    float threshold, minHitRate, maxFalseAlarm;
};

// Breadth-first walk of a tree's internal nodes: calls visit(node, leftCode, rightCode) with
// the children's codes (an internal child: its number 1, 2, ... in queueing order; a leaf:
// 0, -1, -2, ... in the order met) and leaf(value) for every leaf in code order.
template <typename Visit, typename Leaf>
void walkInternalNodes(const GxDTreeNode* root, Visit visit, Leaf leaf) {
    std::deque<const GxDTreeNode*> queue{root};
    int nextInternal = 1, nextLeaf = 0;
    while (!queue.empty()) {
        const GxDTreeNode* tempNode = queue.front();
        queue.pop_front();
        GX_Assert(tempNode->left);
        GX_Assert(tempNode->right);
        int codes[2];
        const GxDTreeNode* children[2] = {tempNode->left, tempNode->right};
        for (int k = 0; k < 2; k++) {
            if (children[k]->left) {
                codes[k] = nextInternal++;
                queue.push_back(children[k]);
            } else {
                codes[k] = -(nextLeaf++);
                leaf(children[k]->value);
            }
        }
        visit(tempNode, codes[0], codes[1]);
    }
}
