// Class interface of the cascade runtime: the loader with its failure reason, grouping, and
// gx::CascadeClassifier, which runs every cascade layout the trainers write.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gx/detection.h"

namespace gx {

// Why a cascade did not load. newer_layout: the file holds a cascade in the stage trainer's
// own layout, which gx::CascadeClassifier reads but the plain loader does not.
struct CascadeLoadError {
    std::string reason;
    bool newer_layout = false;
};

// gxLoadHaarClassifierCascade with the reason of a failure in *error (when not null).
GxHaarClassifierCascade* loadHaarClassifierCascade(const std::string& path, Size window,
                                                   CascadeLoadError* error);

// Groups rectangles whose sides lie within eps * (mean of the smaller width and height) of
// each other; returns the average rectangle of every group of at least min_neighbors members
// with the group size, dropping groups nested inside a group with at least as many members.
std::vector<GxAvgComp> groupDetections(const std::vector<GxRect>& rects, int min_neighbors,
                                       double eps = 0.2);

// detectMultiScale flags (the values of the GX_HAAR_* flags).
enum {
    CASCADE_DO_CANNY_PRUNING = GX_HAAR_DO_CANNY_PRUNING,
    CASCADE_SCALE_IMAGE = GX_HAAR_SCALE_IMAGE,
    CASCADE_FIND_BIGGEST_OBJECT = GX_HAAR_FIND_BIGGEST_OBJECT,
    CASCADE_DO_ROUGH_SEARCH = GX_HAAR_DO_ROUGH_SEARCH,
};

// A cascade from an XML file: the older Haar layout, or the stage trainer's own layout with
// Haar or LBP features. A cascade directory is refused, since its window size is not in it
// (gxLoadHaarClassifierCascade takes it as an argument). A window side outside 3 .. 16384
// pixels is refused, and loadError() names the file node and the value.
class CascadeClassifier {
  public:
    CascadeClassifier();
    explicit CascadeClassifier(const std::string& filename);
    ~CascadeClassifier();
    CascadeClassifier(const CascadeClassifier&) = delete;
    CascadeClassifier& operator=(const CascadeClassifier&) = delete;

    // False when the file cannot be loaded; loadError() then tells why.
    bool load(const std::string& filename);
    bool empty() const;
    const std::string& loadError() const;
    // The window size of the loaded cascade (0 x 0 when empty).
    Size getOriginalWindowSize() const;
    // Multi-scale detection as gxHaarDetectObjects does it, on an 8-bit image of 1, 3 or 4
    // channels; flags CASCADE_SCALE_IMAGE (2) shrinks the image instead of growing the cascade.
    void detectMultiScale(const Mat& image, std::vector<Rect>& objects, double scaleFactor = 1.1,
                          int minNeighbors = 3, int flags = 0, Size minSize = Size());

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string error_;
};

} // namespace gx
