// The cascade builder: trains stage after stage with negative mining, writes params.xml,
// the stage files and cascade.xml, and resumes from the stage files.
#pragma once

#include <string>
#include <vector>

#include "boost.hpp"
#include "imagestorage.hpp"

extern const char* const stageTypeNames[1];
extern const char* const featureTypeNames[2];

class GxCascadeParams : public GxParams {
  public:
    enum { BOOST = 0 };
    GxCascadeParams();
    GxCascadeParams(int stageType, int featureType);
    void storeParams(gx::FileStorage& fs) const override;
    bool loadParams(const gx::FileNode& node) override;
    void printUsage() const override;
    void printValues() const override;
    bool parseOption(const std::string& option, const std::string& value) override;
    // "" or what makes the window size unusable.
    std::string rangeError() const;

    int stageType;
    int featureType;
    gx::Size winSize;
};

// The folder text followed by "/" (the platform's separator).
std::string cascadePathPrefix(const std::string& folder);

class GxCascadeBuilder {
  public:
    // Trains (or resumes) the cascade; false when the sources or a params or stage file could
    // not be opened, or when cascade.xml could not be written.
    bool buildCascade(const std::string& cascadeDirName, const std::string& vecFileName,
                      const std::string& bgFileName, int numPos, int numNeg, int precalcValBufSize,
                      int precalcIdxBufSize, int numStages, const GxCascadeParams& cascadeParams,
                      const GxFeatureParams& featureParams, const GxCascadeBoostParams& stageParams,
                      bool baseFormatSave = false);

    int stageCount() const { return (int)stageClassifiers.size(); }
    const GxCascadeBoost& stage(int i) const { return *stageClassifiers[(size_t)i]; }
    const GxFeatureEvaluator* evaluator() const { return featureEvaluator.get(); }
    // Stage files loaded by the last buildCascade (resuming).
    int loadedStages() const { return numLoaded; }

  private:
    bool refillSamples(double& acceptanceRatio, int64 negDrawLimit);
    int collectPassingSamples(int first, int count, bool positive, int64& consumed,
                              int64 drawLimit);
    bool passesAllStages(int slot) const;
    bool resumeFromFiles(const std::string& prefix);
    bool readParamsNode(const gx::FileNode& node);
    void writeParamsNode(gx::FileStorage& fs) const;
    void buildUsedFeatureMap(gx::Mat& featureMap) const;
    void writeStageList(gx::FileStorage& fs, const gx::Mat& featureMap) const;
    void writeUsedFeatures(gx::FileStorage& fs, const gx::Mat& featureMap) const;
    void writeOldLayout(gx::FileStorage& fs) const;
    bool saveCascade(const std::string& filename, bool baseFormat) const;
    // The evaluator of the training's feature type with room for numPos + numNeg samples;
    // raises GX_ERR_NO_MEMORY when that and the precalculation buffers need more memory than
    // this process may use.
    void createEvaluator();
    void setupNewTraining(const GxCascadeParams& cascadeParams,
                          const GxFeatureParams& featureParams,
                          const GxCascadeBoostParams& stageParams);

    GxCascadeParams cascadeParams;
    gx::RefPtr<GxFeatureParams> featureParams;
    gx::RefPtr<GxCascadeBoostParams> stageParams;
    gx::RefPtr<GxFeatureEvaluator> featureEvaluator;
    std::vector<gx::RefPtr<GxCascadeBoost>> stageClassifiers;
    GxCascadeImageReader imgReader;
    int numStages = 0;
    int curNumSamples = 0;
    int numPos = 0, numNeg = 0;
    int valBufMB = 0, idxBufMB = 0;
    int numLoaded = 0;
};
