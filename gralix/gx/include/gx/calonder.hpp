// gx, class interface: the randomized-tree keypoint classifier whose responses form a
// keypoint's signature, and the generator of random affine views of an image patch that
// trains it.
#pragma once

#include <vector>

#include "gycore/mat.hpp"
#include "gycore/rng.h"

namespace gx {

// A training keypoint: a point of an 8UC1 image.
struct BaseKeypoint {
    int x = 0, y = 0;
    PxlImage* image = nullptr;

    BaseKeypoint() = default;
    BaseKeypoint(int x_, int y_, PxlImage* image_) : x(x_), y(y_), image(image_) {}
};

// Random affine views of the neighbourhood of a point: the view is the image seen through
// A = R(theta) R(-phi) diag(lambda1, lambda2) R(phi) about the point, the pixels outside
// the image drawn from the background range, uniform noise of +-noiseRange added and, with
// randomBlur, a 3 x 3 box blur applied to every other view.
class PatchGenerator {
  public:
    PatchGenerator();
    PatchGenerator(double backgroundMin, double backgroundMax, double noiseRange,
                   bool randomBlur = true, double lambdaMin = 0.6, double lambdaMax = 1.5,
                   double thetaMin = -3.14159265358979323846,
                   double thetaMax = 3.14159265358979323846,
                   double phiMin = -3.14159265358979323846, double phiMax = 3.14159265358979323846);

    // A random 2 x 3 matrix (64F) mapping image points to view points, taking srcCenter to
    // dstCenter; with inverse the matrix maps view points to image points.
    void generateRandomTransform(Point2f srcCenter, Point2f dstCenter, Mat& transform, RNG& rng,
                                 bool inverse = false) const;
    // A view (8UC1 of patchSize) of the 8UC1 image centred on pt.
    void operator()(const Mat& image, Point2f pt, Mat& patch, Size patchSize, RNG& rng) const;

    double backgroundMin, backgroundMax, noiseRange;
    bool randomBlur;
    double lambdaMin, lambdaMax, thetaMin, thetaMax, phiMin, phiMax;
};

// An ensemble of randomized trees over 32 x 32 patches: every inner node compares two
// pixels of the smoothed patch, every leaf holds the class distribution of the training
// views that reached it, quantised to the given bits relative to its largest value. The
// signature of a patch is the mean of the leaves it reaches, projected to the reduced
// dimension by a fixed random matrix when that is smaller than the class count.
class RTreeClassifier {
  public:
    enum { PATCH_SIZE = 32, DEFAULT_TREES = 48, DEFAULT_DEPTH = 9, DEFAULT_VIEWS = 5000 };

    RTreeClassifier();

    // One class per base keypoint; views random views of each train every tree.
    void train(const std::vector<BaseKeypoint>& base_set, RNG& rng, PatchGenerator& make_patch,
               int num_trees = DEFAULT_TREES, int depth = DEFAULT_DEPTH, int views = DEFAULT_VIEWS,
               size_t reduced_num_dim = 0, int num_quant_bits = 4, bool print_status = false);
    // classes() floats for a PATCH_SIZE x PATCH_SIZE 8UC1 patch.
    void getSignature(PxlImage* patch, float* sig) const;
    void getSignature(const Mat& patch, float* sig) const;
    // The signature length.
    int classes() const { return signature_size; }
    int original_num_classes() const { return num_classes; }

  private:
    struct Tree {
        std::vector<short> tests;  // per inner node: two pixel offsets in the patch
        std::vector<float> leaves; // per leaf: num_classes values
    };
    int leafOf(const Tree& t, const uchar* patch) const;
    static void smooth(const Mat& patch, std::vector<uchar>& out);

    int num_classes = 0, signature_size = 0, depth = 0;
    std::vector<Tree> trees;
    std::vector<float> projection; // signature_size x num_classes, empty for none
};

} // namespace gx
