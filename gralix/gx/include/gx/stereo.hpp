// gx, class interface: dense stereo correspondence on rectified pairs (the match of left pixel
// (y, x) with disparity d lies at (y, x - d) in the right image).
//
// Both matchers write 16SC1 disparities in fixed point with four fractional bits (16 x d), or,
// where a call asks for 32FC1, disparities in pixels. A pixel without a reliable match holds
// the invalid value: minDisparity - 1 (times 16 in fixed point).
#pragma once

#include "gycore/mat.hpp"

namespace gx {

// Block matching: sums of absolute differences of prefiltered 8UC1 images over square windows,
// the lowest sum winning, with a sub-pixel parabola through its neighbours.
class StereoBM {
  public:
    enum { BASIC_PRESET = 0, FISH_EYE_PRESET = 1, NARROW_PRESET = 2 };
    enum { PREFILTER_NORMALIZED_RESPONSE = 0, PREFILTER_XSOBEL = 1 };

    StereoBM();
    // ndisparities: a positive multiple of 16 (0: 64); SADWindowSize: odd, 5 to 255 (0: 21).
    StereoBM(int preset, int ndisparities = 0, int SADWindowSize = 21);
    void init(int preset, int ndisparities = 0, int SADWindowSize = 21);
    // left, right: 8UC1 of one size; disparity is created of that size, 16SC1 or 32FC1
    // (disptype GX_16S or GX_32F).
    void operator()(const Mat& left, const Mat& right, Mat& disparity, int disptype = GX_16S);

    int preFilterType = PREFILTER_XSOBEL;
    int preFilterSize = 9; // window of the normalised response, odd, 5 to 255
    int preFilterCap = 31; // prefiltered values are clipped to [-cap, cap], 1 to 63
    int SADWindowSize = 21;
    int minDisparity = 0;
    int numberOfDisparities = 64;
    // Windows whose summed prefiltered contrast |p - cap| stays below this are invalid.
    int textureThreshold = 10;
    // The best sum must beat every sum of a disparity more than 1 away by this percentage.
    int uniquenessRatio = 15;
    int speckleWindowSize = 0; // components of fewer pixels become invalid (0: off)
    int speckleRange = 0;      // largest step inside a component, in 1/16 px
    // Largest difference to the right-to-left match, in pixels (0 or less: no check).
    int disp12MaxDiff = 0;
};

// Semi-global matching: pixel costs of Birchfield-Tomasi dissimilarities (of the clipped
// horizontal derivative and of the intensity, summed over the channels and over the window),
// aggregated along 5 paths (8 with fullDP) with penalties P1 for a disparity step of 1 and P2
// for larger steps.
class StereoSGBM {
  public:
    StereoSGBM();
    // numDisparities: a positive multiple of 16; SADWindowSize: odd, 1 to 11; P2 >= P1 >= 0.
    StereoSGBM(int minDisparity, int numDisparities, int SADWindowSize, int P1 = 0, int P2 = 0,
               int disp12MaxDiff = 0, int preFilterCap = 0, int uniquenessRatio = 0,
               int speckleWindowSize = 0, int speckleRange = 0, bool fullDP = false);
    virtual ~StereoSGBM();
    // left, right: 8-bit with 1 or 3 channels, of one size and type; disp is created 16SC1.
    virtual void operator()(const Mat& left, const Mat& right, Mat& disp);

    int minDisparity, numberOfDisparities, SADWindowSize;
    int preFilterCap;      // clip of the derivative (0: 15)
    int uniquenessRatio;   // percentage, as in StereoBM
    int P1, P2;            // smoothness penalties
    int speckleWindowSize; // as in StereoBM
    int speckleRange;      // as in StereoBM, in 1/16 px
    int disp12MaxDiff;     // as in StereoBM; 0 or less: no check
    bool fullDP;           // 8 paths instead of 5
};

} // namespace gx
