// Quality measures of the stereo-matching tests: region masks of a ground-truth disparity map
// (bordered known pixels, their occluded and non-occluded parts, and the textured, textureless
// and depth-discontinuity parts of the non-occluded pixels) and the root-mean-square error and
// bad-pixel fraction of a computed map in each region. Malformed inputs raise gx::Exception.
#pragma once

#include <vector>

#include "gycore/mat.hpp"

struct StereoQualityParams {
    explicit StereoQualityParams(int borderWidth);

    float badPixelThreshold;
    int texturelessWindow;
    float texturelessThreshold;
    float occlusionThreshold;
    float discontinuityGap;
    int discontinuityWidth;
    int borderWidth;
};

// Output masks may be null (not produced); an empty mask argument stands for no mask.
void buildTextureMasks(const gx::Mat& image, gx::Mat* texturelessMask, gx::Mat* texturedMask,
                       int window, float threshold);
void checkDisparityMap(const gx::Mat& dispMap, const gx::Size_<int>* expectedSize);
void checkRegionMask(const gx::Mat& mask, gx::Size_<int> expectedSize);
void checkDisparityInputs(const gx::Mat& leftDisp, const gx::Mat& rightDisp,
                          const gx::Mat& leftUnknownMask, const gx::Mat& rightUnknownMask);
void buildOcclusionMasks(const gx::Mat& leftDisp, const gx::Mat& rightDisp, gx::Mat* occludedMask,
                         gx::Mat* nonOccludedMask, const gx::Mat& leftUnknownMask,
                         const gx::Mat& rightUnknownMask, float threshold);
void buildDiscontinuityMask(const gx::Mat& disp, gx::Mat& discontinuityMask,
                            const gx::Mat& unknownMask, float gap, int width);
gx::Mat makeBorderMask(gx::Size_<int> size, int border);
float disparityRms(const gx::Mat& computedDisp, const gx::Mat& groundTruthDisp,
                   const gx::Mat& mask);
float badPixelFraction(const gx::Mat& computedDisp, const gx::Mat& groundTruthDisp,
                       const gx::Mat& mask, int threshold);
// rms and badFractions get one value per region, in region order.
void computeRegionErrors(const gx::Mat& leftImage, const gx::Mat& rightImage,
                         const gx::Mat& trueLeftDisp, const gx::Mat& trueRightDisp,
                         const gx::Mat& leftUnknownMask, const gx::Mat& rightUnknownMask,
                         const gx::Mat& computedLeftDisp, const gx::Mat& computedRightDisp,
                         std::vector<float>& rms, std::vector<float>& badFractions,
                         const StereoQualityParams& params);
