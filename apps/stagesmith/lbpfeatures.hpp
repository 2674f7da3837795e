// Local binary patterns: an 8-bit code comparing the eight outer blocks of a 3 x 3 grid of
// equal blocks with the centre block.
#pragma once

#include <vector>

#include "features.hpp"

class GxLBPFeatureParams : public GxFeatureParams {
  public:
    GxLBPFeatureParams();
};

struct LbpFeature {
    LbpFeature() : rect(), p() {}
    LbpFeature(int x, int y, int blockWidth, int blockHeight, int stride);
    // The code of the feature on one integral row.
    int code(const int* row) const;

    GxRect rect; // top-left corner of the grid, size of one block
    int p[16];   // p[4r + c]: offset of the grid corner (x + c w, y + r h)
};

class GxLBPEvaluator : public GxFeatureEvaluator {
  public:
    void setupEvaluator(const GxFeatureParams* featureParams, int maxSampleCount,
                        gx::Size winSize) override;
    void setSample(const gx::Mat& img, uchar clsLabel, int idx) override;
    Footprint footprint(const GxFeatureParams* featureParams, gx::Size winSize) const override;
    void writeFeatureList(gx::FileStorage& fs, const gx::Mat& featureMap) const override;
    float featureValue(int featureIdx, int sampleIdx) const override;

  protected:
    void buildFeatures() override;

    std::vector<LbpFeature> lbpFeatures;
    gx::Mat sum;
};
