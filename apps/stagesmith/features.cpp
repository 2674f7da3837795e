/*
 * Implements the shared half of the parameter objects and of the feature evaluators, plus the two
 * factories that turn a feature type number into its Haar or LBP class. An evaluator's setup
 * stores the window, the parameters and an empty label column, then hands over to the derived
 * class to list its features. Samples can be stored only after that, since their checks read this
 * state.
 */
#include "features.hpp"

#include <iostream>

#include "haarfeatures.hpp"
#include "lbpfeatures.hpp"

void GxParams::printUsage() const {
    std::cout << "--" << name << "--" << std::endl;
}

bool GxParams::parseOption(const std::string&, const std::string&) {
    return false;
}

GxFeatureParams::GxFeatureParams() : maxCatCount(0) {
    name = "featureParams";
}

void GxFeatureParams::storeParams(gx::FileStorage& fs) const {
    fs << "maxCatCount" << maxCatCount;
}

bool GxFeatureParams::loadParams(const gx::FileNode& node) {
    if (node.empty()) return false;
    // The category count is the feature type's own (set by its constructor).
    gx::FileNode n = node["maxCatCount"];
    // A count of another type or value is refused and the object stays as it was.
    return n.isInt() && (int)n == maxCatCount;
}

void GxFeatureParams::copyFrom(const GxFeatureParams& other) {
    maxCatCount = other.maxCatCount;
}

gx::RefPtr<GxFeatureParams> GxFeatureParams::createFeatureParams(int featureType) {
    if (featureType == HAAR) return gx::RefPtr<GxFeatureParams>(new GxHaarFeatureParams);
    if (featureType == LBP) return gx::RefPtr<GxFeatureParams>(new GxLBPFeatureParams);
    return gx::RefPtr<GxFeatureParams>();
}

void GxFeatureEvaluator::setupEvaluator(const GxFeatureParams* params, int maxSamples,
                                        gx::Size size) {
    GX_Assert(maxSamples > 0);
    // Only the pointer is kept, so the parameters must outlive the evaluator.
    featureParams = params;
    winSize = size;
    numFeatures = 0;
    cls = gx::Mat::zeros(maxSamples, 1, GX_32FC1);
    // Must run last, because the override reads winSize and featureParams.
    buildFeatures();
}

void GxFeatureEvaluator::setSample(const gx::Mat& img, uchar clsLabel, int idx) {
    GX_Assert(img.cols == winSize.width);
    GX_Assert(img.rows == winSize.height);
    GX_Assert(idx >= 0 && idx < cls.rows);
    cls.at<float>(idx, 0) = (float)clsLabel;
}

gx::RefPtr<GxFeatureEvaluator> GxFeatureEvaluator::createEvaluator(int featureType) {
    if (featureType == GxFeatureParams::HAAR)
        return gx::RefPtr<GxFeatureEvaluator>(new GxHaarEvaluator);
    if (featureType == GxFeatureParams::LBP)
        return gx::RefPtr<GxFeatureEvaluator>(new GxLBPEvaluator);
    // An unknown type gives an empty pointer, which the caller has to test.
    return gx::RefPtr<GxFeatureEvaluator>();
}
