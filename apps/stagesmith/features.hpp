// Parameter objects and the feature evaluator base of the stage-cascade trainer.
#pragma once

#include <string>

#include "gycore/mat.hpp"
#include "gycore/persistence.hpp"

// Text of a value of a fixed table, or "" when the value is outside it.
template <int N> std::string tableText(const char* const (&table)[N], int value) {
    return value >= 0 && value < N ? table[value] : "";
}
// Index of a text in a fixed table (exact comparison), or -1.
template <int N> int tableIndex(const char* const (&table)[N], const std::string& text) {
    for (int i = 0; i < N; i++)
        if (text == table[i]) return i;
    return -1;
}

// An object that knows its own options and stores itself into a map of the file storage.
class GxParams {
  public:
    GxParams() : name("params") {}
    virtual ~GxParams() {}
    virtual void storeParams(gx::FileStorage& fs) const = 0;
    virtual bool loadParams(const gx::FileNode& node) = 0;
    virtual void printUsage() const;
    virtual void printValues() const {}
    virtual bool parseOption(const std::string& option, const std::string& value);

    std::string name;
};

class GxFeatureParams : public GxParams {
  public:
    enum { HAAR = 0, LBP = 1 };
    GxFeatureParams();
    void storeParams(gx::FileStorage& fs) const override;
    bool loadParams(const gx::FileNode& node) override;
    virtual void copyFrom(const GxFeatureParams& other);
    // A new object of the feature type's class; empty for an unknown type.
    static gx::RefPtr<GxFeatureParams> createFeatureParams(int featureType);

    int maxCatCount; // 0: ordered feature values, else that many categories
};

// Holds the training samples in the form features are computed from and evaluates feature
// i on sample j. Samples are stored by index with their class label (1 positive, 0 negative).
class GxFeatureEvaluator {
  public:
    GxFeatureEvaluator() : numFeatures(0), featureParams(nullptr) {}
    virtual ~GxFeatureEvaluator() {}
    virtual void setupEvaluator(const GxFeatureParams* featureParams, int maxSampleCount,
                                gx::Size winSize);
    virtual void setSample(const gx::Mat& img, uchar clsLabel, int idx);
    // What setupEvaluator allocates for a window: the bytes of one sample, the features and the
    // bytes of one feature.
    struct Footprint {
        double sampleBytes, features, featureBytes;
    };
    virtual Footprint footprint(const GxFeatureParams* featureParams, gx::Size winSize) const = 0;
    // Writes "features": the records of the features whose map entry is 0 or more.
    virtual void writeFeatureList(gx::FileStorage& fs, const gx::Mat& featureMap) const = 0;
    virtual float featureValue(int featureIdx, int sampleIdx) const = 0;
    float operator()(int featureIdx, int sampleIdx) const {
        return featureValue(featureIdx, sampleIdx);
    }

    int featureCount() const { return numFeatures; }
    int maxSampleCount() const { return cls.rows; }
    float sampleLabel(int idx) const { return cls.at<float>(idx, 0); }
    const gx::Mat& labels() const { return cls; }
    gx::Size windowSize() const { return winSize; }
    const GxFeatureParams* params() const { return featureParams; }

    // A new evaluator of the feature type (0 Haar, 1 LBP); empty for another type.
    static gx::RefPtr<GxFeatureEvaluator> createEvaluator(int featureType);

  protected:
    virtual void buildFeatures() = 0;

    int numFeatures;
    gx::Size winSize;
    const GxFeatureParams* featureParams; // not owned
    gx::Mat cls;                          // maxSampleCount x 1, 32F
};
