/*
 * Computes 8-bit local binary pattern codes from integral images, so a block sum costs four
 * lookups whatever its size. Setting up an evaluator allocates one flattened integral row per
 * sample; setSample fills a row, and featureValue later reads it through the offsets stored in
 * each feature. Those offsets hold only for rows of window width + 1, so the features and the
 * sample rows must come from the same window size.
 */
#include "lbpfeatures.hpp"

#include "gx/gx.h"
#include "gxmemorylimit.h"

namespace {

// Grids of 3 x 3 equal blocks inside the window.
long long lbpFeatureCount(gx::Size size) {
    // Horizontal and vertical placements are independent, so their counts multiply. A side of 24
    // gives 22 + 19 + ... + 1 = 92 choices of start and block size, hence 92 * 92 = 8464 features.
    return gxSpanPlacements(size.width, 3) * gxSpanPlacements(size.height, 3);
}

} // namespace

GxLBPFeatureParams::GxLBPFeatureParams() {
    name = "lbpFeatureParams";
    // One category for each value an 8-bit code can take, 0 to 255.
    maxCatCount = 256;
}

LbpFeature::LbpFeature(int x, int y, int w, int h, int stride) : rect(x, y, w, h) {
    // Three blocks per side need four grid lines, hence 16 corners. With stride 4 and unit blocks
    // at (0, 0), p[5] is 5 and p[15] is 15.
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) p[4 * r + c] = (y + r * h) * stride + x + c * w;
}

int LbpFeature::code(const int* row) const {
    auto B = [&](int r, int c) {
        return row[p[4 * r + c]] - row[p[4 * r + c + 1]] - row[p[4 * (r + 1) + c]] +
               row[p[4 * (r + 1) + c + 1]];
    };
    int C = B(1, 1);
    // clockwise from the top-left block, most significant bit first
    static const int order[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}};
    int v = 0;
    // Ties set the bit, so a flat area gives 255, not 0.
    for (const auto& rc : order) v = (v << 1) | (B(rc[0], rc[1]) >= C);
    return v;
}

void GxLBPEvaluator::setupEvaluator(const GxFeatureParams* params, int maxSamples, gx::Size size) {
    GX_Assert(maxSamples > 0);
    sum.create(maxSamples, (size.width + 1) * (size.height + 1), GX_32SC1);
    GxFeatureEvaluator::setupEvaluator(params, maxSamples, size);
}

void GxLBPEvaluator::setSample(const gx::Mat& img, uchar clsLabel, int idx) {
    GxFeatureEvaluator::setSample(img, clsLabel, idx);
    // This header borrows row idx of sum, so the integral is written straight into the sample's
    // storage without a copy.
    gx::Mat s(winSize.height + 1, winSize.width + 1, GX_32SC1, sum.ptr<int>(idx));
    gx::integral(img, s, -1);
    // Had integral allocated a new buffer, the row in sum would have stayed unfilled.
    GX_Assert(s.data == sum.ptr(idx));
}

GxFeatureEvaluator::Footprint GxLBPEvaluator::footprint(const GxFeatureParams*,
                                                        gx::Size size) const {
    // The cast comes before the product, so a huge window can't overflow int here.
    const double area = (double)(size.width + 1) * (size.height + 1);
    return {area * sizeof(int) + sizeof(float), (double)lbpFeatureCount(size),
            (double)sizeof(LbpFeature)};
}

float GxLBPEvaluator::featureValue(int featureIdx, int sampleIdx) const {
    return (float)lbpFeatures[(size_t)featureIdx].code(sum.ptr<int>(sampleIdx));
}

void GxLBPEvaluator::writeFeatureList(gx::FileStorage& fs, const gx::Mat& featureMap) const {
    fs << "features"
       << "[";
    // Entries follow the feature index, not the number stored in the map; a negative entry leaves
    // the feature out.
    for (int i = 0; i < featureMap.cols; i++)
        if (featureMap.at<int>(0, i) >= 0) {
            const GxRect& r = lbpFeatures[(size_t)i].rect;
            fs << "{"
               << "rect"
               << "[:" << r.x << r.y << r.width << r.height << "]"
               << "}";
        }
    fs << "]";
}

void GxLBPEvaluator::buildFeatures() {
    int W = winSize.width, H = winSize.height;
    lbpFeatures.clear();
    // The count must match the loops below; the placement test there is the same x + 3w <= W and y
    // + 3h <= H rule.
    lbpFeatures.reserve((size_t)lbpFeatureCount(winSize));
    for (int x = 0; x < W; x++)
        for (int y = 0; y < H; y++)
            for (int w = 1; w <= W / 3; w++)
                for (int h = 1; h <= H / 3; h++)
                    if (x + 3 * w <= W && y + 3 * h <= H)
                        lbpFeatures.emplace_back(x, y, w, h, W + 1);
    numFeatures = (int)lbpFeatures.size();
}
