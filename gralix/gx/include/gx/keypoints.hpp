// gx, class interface: keypoints and the SURF, star, FAST and MSER detectors
// (gx/keypoints.h).
#pragma once

#include <vector>

#include "gx/keypoints.h"
#include "gycore/mat.hpp"

namespace gx {

// A keypoint as it is stored byte-wise: 28 bytes, no padding.
struct KeyPoint {
    Point2f pt;
    float size = 0;
    float angle = -1; // degrees, -1 when the detector gives none
    float response = 0;
    int octave = 0;
    int class_id = -1;

    KeyPoint() = default;
    KeyPoint(Point2f p, float size_, float angle_ = -1, float response_ = 0, int octave_ = 0,
             int class_id_ = -1)
        : pt(p), size(size_), angle(angle_), response(response_), octave(octave_),
          class_id(class_id_) {}
};
static_assert(sizeof(KeyPoint) == 28, "keypoint records are 28 bytes");

// SURF detector and descriptor (see gxExtractSURF).
class SURF : public GxSURFParams {
  public:
    SURF();
    explicit SURF(double hessianThreshold, int nOctaves = 4, int nOctaveLayers = 2,
                  bool extended = false);

    int descriptorSize() const { return extended ? 128 : 64; }
    // Keypoints of an 8UC1 image.
    void operator()(const Mat& img, const Mat& mask, std::vector<KeyPoint>& keypoints) const;
    // Keypoints and descriptors (one row of descriptorSize() floats per keypoint in
    // descriptors); with useProvidedKeypoints the given keypoints are described.
    void operator()(const Mat& img, const Mat& mask, std::vector<KeyPoint>& keypoints,
                    std::vector<float>& descriptors, bool useProvidedKeypoints = false) const;
};

// Centre-surround detector: the difference of the mean inside a star (a square and the
// same square turned by 45 degrees) and the mean of the ring around it, at sizes up to
// maxSize (the strongest per pixel); the largest magnitudes above responseThreshold in a
// suppressNonmaxSize window that are not on an edge (the projected and binarized line
// thresholds bound the ratio of the squared trace to the determinant of the response's
// structure tensor).
class StarDetector {
  public:
    StarDetector(int maxSize = 45, int responseThreshold = 30, int lineThresholdProjected = 10,
                 int lineThresholdBinarized = 8, int suppressNonmaxSize = 5);
    void operator()(const Mat& image, std::vector<KeyPoint>& keypoints) const;

    int maxSize, responseThreshold, lineThresholdProjected, lineThresholdBinarized,
        suppressNonmaxSize;
};

// Corners of an 8UC1 image: pixels with 9 contiguous pixels of the 16 on the circle of
// radius 3 all brighter than the centre + threshold or all darker than centre - threshold.
// The response is the largest threshold at which the pixel stays a corner; with
// nonmaxSuppression only corners whose response beats their 8 neighbours remain (of equal
// neighbours the one to the right or below wins). Keypoints have size 7 and come in row order.
void FAST(const Mat& image, std::vector<KeyPoint>& keypoints, int threshold,
          bool nonmaxSuppression = true);

// Maximally stable extremal regions (see gxExtractMSER).
class MSER : public GxMSERParams {
  public:
    MSER();
    MSER(int delta, int min_area, int max_area, float max_variation, float min_diversity,
         int max_evolution, double area_threshold, double min_margin, int edge_blur_size);
    // Each region as the list of its pixels.
    void operator()(const Mat& image, std::vector<std::vector<Point>>& msers,
                    const Mat& mask = Mat()) const;
};

} // namespace gx
