// The window scan of a cascade over the integral images of a grey image.
#pragma once

#include <cstdint>
#include <vector>

#include "haar_model.h"

namespace gx::haar {

// Integral images of one grey image; stride is the row length of all of them in elements.
// tilted may be null when the cascade has no tilted feature, sqsum for LBP cascades. low, the
// low 16 bits of sum, is given only for an 8-bit image, and may be null.
struct Integrals {
    const int* sum = nullptr;
    const double* sqsum = nullptr;
    const int* tilted = nullptr;
    int stride = 0;
    const std::uint16_t* low = nullptr;
};

// The first `stages` stages of a cascade in contiguous arrays, ready to be placed at any scale.
class ScanCascade {
  public:
    ScanCascade(const Cascade& cascade, int stages);

    GxSize window() const { return window_; }
    bool needsTilted() const { return needs_tilted_; }
    bool needsSquares() const { return kind_ == FeatureKind::Haar; }
    // Whether the scan uses the low 16 bits of the sums of an 8-bit image.
    bool usesLowSums() const { return kind_ == FeatureKind::Lbp; }

    // 1 when the window of size window * scale with its corner at pt is accepted, else 0;
    // 0 when it does not lie inside the integral images of cols x rows.
    int acceptsWindow(const Integrals& in, int cols, int rows, GxPoint pt, double scale) const;

    // Every window accepted at the scales 1, f, f^2, ... while the window fits the image of
    // cols x rows, skipping windows smaller than min_size; one-pixel steps below scale 2,
    // two-pixel steps from there. In scan order: scale, then row, then column.
    std::vector<GxRect> scan(const Integrals& in, int cols, int rows, double scale_factor,
                             GxSize min_size) const;

    // Appends the windows of size window * scale accepted at the corners 0, step, 2 step, ...
    // of each row and column of the image of cols x rows.
    void scanScale(const Integrals& in, int cols, int rows, double scale, int step,
                   std::vector<GxRect>& found) const;

    struct Rect {
        GxRect r;
        double weight;
    };
    struct HaarFeature {
        Rect rect[GX_HAAR_FEATURE_MAX];
        int nrects;
        bool tilted;
    };
    struct TreeRef {
        int node, leaf, nodes; // first node, first leaf, node count
    };
    struct StageRef {
        int tree, trees;
        float threshold;
        int child, next, parent;
    };

    // The flattened cascade, read by the scan of each scale.
    GxSize window_;
    FeatureKind kind_;
    bool inclusive_split_;
    bool needs_tilted_ = false;
    bool chain_ = true; // every stage's only child is the next stage
    // Stages 0 .. prefix_ - 1 form a chain without siblings: a window any of them rejects is
    // rejected.
    int prefix_ = 0;
    int max_tree_nodes_ = 0;
    std::vector<HaarFeature> haar_;
    std::vector<GxRect> blocks_;
    std::vector<unsigned> subsets_; // kLbpSubsetWords per node
    std::vector<double> thresholds_;
    std::vector<int> lefts_, rights_;
    std::vector<float> leaves_;
    std::vector<TreeRef> trees_;
    std::vector<StageRef> stages_;
};

} // namespace gx::haar
