// gx, class interface: histogram-of-oriented-gradients descriptors and the linear window
// detector built on them, with the built-in people detector.
#pragma once

#include <vector>

#include "gycore/mat.hpp"

namespace gx {

// Descriptors of windows made of overlapping blocks of cells: every pixel's gradient votes
// into orientation bins of the cells around it, weighted by a Gaussian over its block, and
// each block is normalised on its own. A window's descriptor is its blocks in raster order,
// each the cells of the block in raster order, each nbins values.
class HOGDescriptor {
  public:
    enum { L2Hys = 0 };
    enum { DEFAULT_NLEVELS = 64 };

    // Window 64 x 128, block 16 x 16, block stride 8 x 8, cell 8 x 8, 9 bins, gamma correction.
    HOGDescriptor();
    HOGDescriptor(Size winSize, Size blockSize, Size blockStride, Size cellSize, int nbins,
                  int derivAperture = 1, double winSigma = -1, int histogramNormType = L2Hys,
                  double L2HysThreshold = 0.2, bool gammaCorrection = false,
                  int nlevels = DEFAULT_NLEVELS);

    // Values per window: blocks per window x cells per block x nbins.
    size_t getDescriptorSize() const;
    // True when the coefficients are absent or one per descriptor value plus the bias.
    bool checkDetectorSize() const;
    // The Gaussian's sigma over a block: winSigma, or (block width + height) / 8 when
    // winSigma is not positive.
    double getWinSigma() const;
    // Linear detector: getDescriptorSize() weights followed by the bias (raises otherwise);
    // an empty vector removes the detector.
    void setSVMDetector(const std::vector<float>& detector);

    // Descriptors of the windows at locations (top-left corners in the image), or of every
    // window at winStride steps over the image extended by padding on each side (a zero
    // stride means blockStride), back to back. An 8-bit image of 1 or 3 channels.
    void compute(const Mat& img, std::vector<float>& descriptors, Size winStride = Size(),
                 Size padding = Size(), const std::vector<Point>& locations = {}) const;
    // Top-left corners of the windows whose detector response (weights . descriptor + bias)
    // is at least hitThreshold, at the given locations or every winStride over the padded
    // image; corners of windows reaching into the padding are negative.
    void detect(const Mat& img, std::vector<Point>& foundLocations, double hitThreshold = 0,
                Size winStride = Size(), Size padding = Size(),
                const std::vector<Point>& searchLocations = {}) const;
    // detect over the image scaled down by scale, scale², ... while the window fits (at most
    // nlevels levels), the hits as rectangles of the original image; with groupThreshold > 0
    // they are grouped and only groups of more than groupThreshold windows stay, as their mean
    // rectangles.
    void detectMultiScale(const Mat& img, std::vector<Rect>& foundLocations,
                          double hitThreshold = 0, Size winStride = Size(), Size padding = Size(),
                          double scale = 1.05, int groupThreshold = 2) const;

    // Coefficients of the built-in upright-person detector for the default parameters.
    static std::vector<float> getDefaultPeopleDetector();

    Size winSize, blockSize, blockStride, cellSize;
    int nbins, derivAperture;
    double winSigma;
    int histogramNormType;
    double L2HysThreshold;
    bool gammaCorrection;
    int nlevels;
    std::vector<float> svmDetector;
};

// Groups of rectangles with sides within eps * (mean of the smaller sides) of each other;
// keeps the mean rectangle of every group of more than groupThreshold members (all
// rectangles unchanged when groupThreshold is 0), dropping groups nested in stronger ones.
void groupRectangles(std::vector<Rect>& rects, int groupThreshold, double eps = 0.2);

} // namespace gx
