/*
 * Computes Haar-like features for training. Setup allocates one row per sample for the upright and
 * the tilted integral, then enumerates each rectangle pattern that fits the window and turns its
 * corners into offsets into such a row. Storing a sample fills its two rows and its normalisation
 * factor, so evaluating a feature later takes only a few table reads and one division. The feature
 * mode decides which patterns exist, and with them the feature numbering.
 */
#include "haarfeatures.hpp"

#include <cmath>
#include <iostream>

#include "gx/gx.h"
#include "gxmemorylimit.h"

// The order must match the mode enum, because a mode is used as an index here and a name's
// position is stored back as the mode.
const char* const haarModeNames[3] = {"BASIC", "CORE", "ALL"};

GxHaarFeatureParams::GxHaarFeatureParams() : GxHaarFeatureParams(BASIC) {}

GxHaarFeatureParams::GxHaarFeatureParams(int mode_) : mode(mode_) {
    name = "haarFeatureParams";
}

void GxHaarFeatureParams::storeParams(gx::FileStorage& fs) const {
    GxFeatureParams::storeParams(fs);
    std::string modeStr = tableText(haarModeNames, mode);
    // A mode of -1 left by an unknown option value has no name and stops here instead of being
    // written.
    GX_Assert(!modeStr.empty());
    fs << "mode" << modeStr;
}

bool GxHaarFeatureParams::loadParams(const gx::FileNode& node) {
    if (!GxFeatureParams::loadParams(node)) return false;
    gx::FileNode m = node["mode"];
    if (!m.isString()) return false;
    // The member is overwritten even on failure: an unknown name leaves -1 and returns false.
    mode = tableIndex(haarModeNames, (std::string)m);
    return mode >= 0;
}

void GxHaarFeatureParams::printUsage() const {
    GxFeatureParams::printUsage();
    std::cout << "  [-mode <" << haarModeNames[BASIC] << "(default) | " << haarModeNames[CORE]
              << " | " << haarModeNames[ALL] << std::endl;
}

void GxHaarFeatureParams::printValues() const {
    std::cout << "mode: " << tableText(haarModeNames, mode) << std::endl;
}

bool GxHaarFeatureParams::parseOption(const std::string& option, const std::string& value) {
    if (option != "-mode") return false;
    mode = tableIndex(haarModeNames, value); // an unknown name is refused by the settings check
    return true;
}

void GxHaarFeatureParams::copyFrom(const GxFeatureParams& other) {
    GxFeatureParams::copyFrom(other);
    // Parameters of another feature type leave the mode unchanged.
    if (const GxHaarFeatureParams* h = dynamic_cast<const GxHaarFeatureParams*>(&other))
        mode = h->mode;
}

// ---- features --------------------------------------------------------------------------------

HaarFeature::HaarFeature() : tilted(false), rect(), fastRect() {}

HaarFeature::HaarFeature(bool tilted_, GxRect r0, float w0, GxRect r1, float w1, GxRect r2,
                         float w2)
    : HaarFeature() {
    tilted = tilted_;
    rect[0] = {r0, w0};
    rect[1] = {r1, w1};
    rect[2] = {r2, w2};
}

// A zero weight ends the list, so an unused third rectangle keeps its zero offsets. The stride
// must be that of the integral rows, one more than the window width. With stride 25 the upright
// rectangle x 2, y 3, width 4, height 5 gives 77, 81, 202 and 206.
void HaarFeature::computeOffsets(int s) {
    for (int k = 0; k < 3 && rect[k].weight != 0; k++) {
        const GxRect& r = rect[k].r;
        Offsets& o = fastRect[k];
        if (tilted) {
            // A tilted rectangle hangs from its top corner (x, y): the width runs down to the
            // right and the height down to the left. p1 is the left corner, p2 the right and p3
            // the bottom one. With stride 25, x 5, y 0, width 2 and height 3 give 5, 77, 57 and
            // 129.
            o.p0 = r.y * s + r.x;
            o.p1 = (r.y + r.height) * s + r.x - r.height;
            o.p2 = (r.y + r.width) * s + r.x + r.width;
            o.p3 = (r.y + r.width + r.height) * s + r.x + r.width - r.height;
        } else {
            o.p0 = r.y * s + r.x;
            o.p1 = r.y * s + r.x + r.width;
            o.p2 = (r.y + r.height) * s + r.x;
            o.p3 = (r.y + r.height) * s + r.x + r.width;
        }
    }
}

// The same corner formula serves both kinds, provided the row comes from the integral that matches
// the tilted flag. The first two rectangles are read unconditionally, so a feature needs at least
// two.
float HaarFeature::sum(const int* row) const {
    auto rectSum = [row](const Offsets& o) {
        return row[o.p0] - row[o.p1] - row[o.p2] + row[o.p3];
    };
    float v =
        (float)(rectSum(fastRect[0]) * rect[0].weight + rectSum(fastRect[1]) * rect[1].weight);
    if (rect[2].weight != 0) v = (float)(v + rectSum(fastRect[2]) * rect[2].weight);
    return v;
}

void HaarFeature::write(gx::FileStorage& fs) const {
    fs << "rects"
       << "[";
    // Here a zero width, not a zero weight, marks the unused rectangle.
    for (int k = 0; k < 3 && rect[k].r.width != 0; k++) {
        const GxRect& r = rect[k].r;
        fs << "[:" << r.x << r.y << r.width << r.height << rect[k].weight << "]";
    }
    fs << "]"
       << "tilted" << (int)tilted;
}

// ---- evaluator -------------------------------------------------------------------------------

void GxHaarEvaluator::setupEvaluator(const GxFeatureParams* params, int maxSamples, gx::Size size) {
    GX_Assert(maxSamples > 0);
    // An integral has one extra row and column of zeros, so a 24 x 24 window takes 625 values.
    int cols = (size.width + 1) * (size.height + 1);
    sum.create(maxSamples, cols, GX_32SC1);
    tiltedSum.create(maxSamples, cols, GX_32SC1);
    normfactor = gx::Mat::zeros(1, maxSamples, GX_32FC1);
    // Comes last because it calls buildFeatures and allocates the labels.
    GxFeatureEvaluator::setupEvaluator(params, maxSamples, size);
}

GxFeatureEvaluator::Footprint GxHaarEvaluator::footprint(const GxFeatureParams* params,
                                                         gx::Size size) const {
    // The cast is unchecked: params must be Haar parameters.
    const int mode = static_cast<const GxHaarFeatureParams*>(params)->mode;
    const double area = (double)(size.width + 1) * (size.height + 1);
    // Per sample: two integrals, one factor and one label. A 24 x 24 window needs 2 * 625 * 4 + 8
    // = 5008 bytes with 4-byte values.
    return {2 * area * sizeof(int) + 2 * sizeof(float),
            (double)gxHaarFeatureCount(size.width, size.height, mode, false),
            (double)sizeof(HaarFeature)};
}

float windowNormFactor(const gx::Mat& sum, const gx::Mat& sqSum) {
    int W = sum.cols - 1, H = sum.rows - 1;
    auto S = [&](int x, int y) { return sum.at<int>(y, x); };
    auto Q = [&](int x, int y) { return sqSum.at<double>(y, x); };
    // Corners at 1 and W - 1 leave out the border, so a 24 x 24 window is measured over 22 x 22
    // pixels.
    int valSum = S(1, 1) - S(W - 1, 1) - S(1, H - 1) + S(W - 1, H - 1);
    double sqs = Q(1, 1) - Q(W - 1, 1) - Q(1, H - 1) + Q(W - 1, H - 1);
    double area = (double)(W - 2) * (H - 2);
    // This is the squared area times the variance. Two inner pixels 1 and 3 give 2 * 10 - 4 * 4 =
    // 4, so the factor is 2.
    double var = area * sqs - (double)valSum * valSum;
    // Clamping keeps a rounding error below zero out of the root; a uniform window yields 0.
    return (float)std::sqrt(var > 0 ? var : 0.0);
}

void GxHaarEvaluator::setSample(const gx::Mat& img, uchar clsLabel, int idx) {
    GxFeatureEvaluator::setSample(img, clsLabel, idx);
    // These headers lie over the sample's own rows, so the integrals are written in place without
    // a copy.
    gx::Mat s(winSize.height + 1, winSize.width + 1, GX_32SC1, sum.ptr<int>(idx));
    gx::Mat t(winSize.height + 1, winSize.width + 1, GX_32SC1, tiltedSum.ptr<int>(idx));
    gx::Mat sq;
    gx::integral(img, s, sq, t, -1);
    // Had integral() reallocated an output, the rows would have stayed unfilled; the pointers
    // prove they were not replaced.
    GX_Assert(s.data == sum.ptr(idx) && t.data == tiltedSum.ptr(idx));
    normfactor.at<float>(0, idx) = windowNormFactor(s, sq);
}

float GxHaarEvaluator::featureValue(int featureIdx, int sampleIdx) const {
    const HaarFeature& f = haarFeatures[(size_t)featureIdx];
    const int* row = (f.tilted ? tiltedSum : sum).ptr<int>(sampleIdx);
    float nf = normfactor.at<float>(0, sampleIdx);
    // A flat window has factor 0; its features count as 0 instead of dividing by zero.
    return nf == 0 ? 0.f : (float)(f.sum(row) / nf);
}

void GxHaarEvaluator::writeFeature(gx::FileStorage& fs, int featureIdx) const {
    haarFeatures[(size_t)featureIdx].write(fs);
}

// Records are written in ascending feature index and the map is tested only for sign. A reader
// finds a record by its map value only if the map numbers the used features in that same order.
void GxHaarEvaluator::writeFeatureList(gx::FileStorage& fs, const gx::Mat& featureMap) const {
    fs << "features"
       << "[";
    for (int i = 0; i < featureMap.cols; i++)
        if (featureMap.at<int>(0, i) >= 0) {
            fs << "{";
            writeFeature(fs, i);
            fs << "}";
        }
    fs << "]";
}

void GxHaarEvaluator::buildFeatures() {
    int mode = static_cast<const GxHaarFeatureParams*>(featureParams)->mode;
    // Modes are nested: CORE adds to BASIC and ALL adds to CORE.
    bool core = mode >= GxHaarFeatureParams::CORE, all = mode == GxHaarFeatureParams::ALL;
    int W = winSize.width, H = winSize.height;
    haarFeatures.clear();
    haarFeatures.reserve((size_t)gxHaarFeatureCount(W, H, mode, false));
    // The first rectangle covers the whole pattern with weight -1, and the other weights cancel
    // its area, so a uniform region sums to 0. For two halves that is -2 * dx * dy + 2 * dx * dy.
    auto add = [&](bool tilted, GxRect r0, GxRect r1, float w1, GxRect r2 = GxRect(),
                   float w2 = 0) { haarFeatures.emplace_back(tilted, r0, -1.f, r1, w1, r2, w2); };
    // A feature's index is its place in this enumeration, so changing the loops or the order of
    // the tests renumbers the features and shifts the columns of every feature map.
    for (int x = 0; x < W; x++)
        for (int y = 0; y < H; y++)
            for (int dx = 1; dx <= W; dx++)
                for (int dy = 1; dy <= H; dy++) {
                    // The right and bottom edges may equal W and H, since the integral has that
                    // extra column and row.
                    if (x + 2 * dx <= W && y + dy <= H)
                        add(false, {x, y, 2 * dx, dy}, {x + dx, y, dx, dy}, 2);
                    if (x + dx <= W && y + 2 * dy <= H)
                        add(false, {x, y, dx, 2 * dy}, {x, y + dy, dx, dy}, 2);
                    if (x + 3 * dx <= W && y + dy <= H)
                        add(false, {x, y, 3 * dx, dy}, {x + dx, y, dx, dy}, 3);
                    if (x + dx <= W && y + 3 * dy <= H)
                        add(false, {x, y, dx, 3 * dy}, {x, y + dy, dx, dy}, 3);
                    if (core && x + 4 * dx <= W && y + dy <= H)
                        add(false, {x, y, 4 * dx, dy}, {x + dx, y, 2 * dx, dy}, 2);
                    if (core && x + dx <= W && y + 4 * dy <= H)
                        add(false, {x, y, dx, 4 * dy}, {x, y + dy, dx, 2 * dy}, 2);
                    // Two diagonal quarters of weight 2 balance the whole: -4 + 2 + 2 cells.
                    if (x + 2 * dx <= W && y + 2 * dy <= H)
                        add(false, {x, y, 2 * dx, 2 * dy}, {x, y, dx, dy}, 2,
                            {x + dx, y + dy, dx, dy}, 2);
                    // The centre is one cell of nine, hence the weight 9.
                    if (core && x + 3 * dx <= W && y + 3 * dy <= H)
                        add(false, {x, y, 3 * dx, 3 * dy}, {x + dx, y + dy, dx, dy}, 9);
                    if (!all) continue;
                    // Three corners limit a tilted pattern: the right one at x + width, the bottom
                    // one at y + width + height, and the left one at x - height, which must not be
                    // negative.
                    if (x + 2 * dx <= W && y + 2 * dx + dy <= H && x - dy >= 0)
                        add(true, {x, y, 2 * dx, dy}, {x, y, dx, dy}, 2);
                    if (x + dx <= W && y + dx + 2 * dy <= H && x - 2 * dy >= 0)
                        add(true, {x, y, dx, 2 * dy}, {x, y, dx, dy}, 2);
                    // One step along the width moves by (dx, dx), so the middle third starts
                    // there.
                    if (x + 3 * dx <= W && y + 3 * dx + dy <= H && x - dy >= 0)
                        add(true, {x, y, 3 * dx, dy}, {x + dx, y + dx, dx, dy}, 3);
                    // One step along the height moves by (-dy, dy), so the middle third starts
                    // down to the left.
                    if (x + dx <= W && y + dx + 3 * dy <= H && x - 3 * dy >= 0)
                        add(true, {x, y, dx, 3 * dy}, {x - dy, y + dy, dx, dy}, 3);
                    if (x + 4 * dx <= W && y + 4 * dx + dy <= H && x - dy >= 0)
                        add(true, {x, y, 4 * dx, dy}, {x + dx, y + dx, 2 * dx, dy}, 2);
                    if (x + dx <= W && y + dx + 4 * dy <= H && x - 4 * dy >= 0)
                        add(true, {x, y, dx, 4 * dy}, {x - dy, y + dy, dx, 2 * dy}, 2);
                }
    // W + 1 is the row length of the integrals allocated in setupEvaluator; the two must agree.
    for (HaarFeature& f : haarFeatures) f.computeOffsets(W + 1);
    numFeatures = (int)haarFeatures.size();
}
