// Haar-like features: weighted sums of two or three (upright or tilted) rectangles over the
// integral images of a sample, divided by the sample's normalisation factor.
#pragma once

#include <vector>

#include "features.hpp"

class GxHaarFeatureParams : public GxFeatureParams {
  public:
    enum { BASIC = 0, CORE = 1, ALL = 2 };
    GxHaarFeatureParams();
    explicit GxHaarFeatureParams(int mode);
    void storeParams(gx::FileStorage& fs) const override;
    bool loadParams(const gx::FileNode& node) override;
    void printUsage() const override;
    void printValues() const override;
    bool parseOption(const std::string& option, const std::string& value) override;
    void copyFrom(const GxFeatureParams& other) override;

    int mode; // -1 after an unknown "-mode" value
};

extern const char* const haarModeNames[3];

struct HaarFeature {
    struct Rect {
        GxRect r;
        float weight;
    };
    struct Offsets {
        int p0, p1, p2, p3;
    };
    HaarFeature();
    HaarFeature(bool tilted, GxRect r0, float w0, GxRect r1, float w1, GxRect r2 = GxRect(),
                float w2 = 0);
    // Offsets of the rectangles in an integral row of the given stride.
    void computeOffsets(int stride);
    float sum(const int* row) const;
    void write(gx::FileStorage& fs) const;

    bool tilted;
    Rect rect[3];
    Offsets fastRect[3];
};

class GxHaarEvaluator : public GxFeatureEvaluator {
  public:
    void setupEvaluator(const GxFeatureParams* featureParams, int maxSampleCount,
                        gx::Size winSize) override;
    void setSample(const gx::Mat& img, uchar clsLabel, int idx) override;
    Footprint footprint(const GxFeatureParams* featureParams, gx::Size winSize) const override;
    void writeFeatureList(gx::FileStorage& fs, const gx::Mat& featureMap) const override;
    float featureValue(int featureIdx, int sampleIdx) const override;
    // One feature's record ("rects", "tilted") into an open map.
    void writeFeature(gx::FileStorage& fs, int featureIdx) const;
    const HaarFeature& feature(int idx) const { return haarFeatures[(size_t)idx]; }
    float normFactor(int sampleIdx) const { return normfactor.at<float>(0, sampleIdx); }

  protected:
    void buildFeatures() override;

    std::vector<HaarFeature> haarFeatures;
    gx::Mat sum, tiltedSum; // maxSampleCount x (W + 1)(H + 1), 32S: one integral per row
    gx::Mat normfactor;     // 1 x maxSampleCount, 32F
};

// sqrt(A * sum(x^2) - (sum x)^2) over the window without its one-pixel border, A its area;
// sum and sqSum are the (H + 1) x (W + 1) integrals (32S and 64F) of one window.
float windowNormFactor(const gx::Mat& sum, const gx::Mat& sqSum);
