// Haar feature enumeration and evaluation; the training-data block and its callbacks.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "gxhaarfeatures.h"
#include "gxmemorylimit.h"
#include "gxtrainutil.h"
#include "gycore/array.h"

// Describes Haar features as weighted rectangles, evaluates them on integral images and keeps the
// block of training samples they are measured on. Enumeration builds the rectangles,
// igxHaarFeaturesToOffsets turns them into indices for one row step, and igxEvalHaarOffsets reads
// the sums through those indices. Each sample is one row of flattened integrals plus a
// normalisation factor, so sums and factors must be filled in before igxPrecalculate or the
// callbacks run. The callbacks igxPrecalcValues and igxSplitByHaarFeature receive block and
// features together as a GxHaarUserData.
GxHaarFeatureSpec igxMakeHaarFeature(const char* desc, int x0, int y0, int w0, int h0, float wt0,
                                     int x1, int y1, int w1, int h1, float wt1, int x2, int y2,
                                     int w2, int h2, float wt2) {
    GxHaarFeatureSpec f = GxHaarFeatureSpec();
    std::strncpy(f.desc, desc, GX_HAAR_FEATURE_NAME_MAX - 1);
    // The first letter of the name alone selects the tilted sums, so an upright feature must not
    // get a name starting with t.
    f.tilted = desc[0] == 't';
    f.rect[0].r = GxRect(x0, y0, w0, h0);
    f.rect[0].weight = wt0;
    f.rect[1].r = GxRect(x1, y1, w1, h1);
    f.rect[1].weight = wt1;
    f.rect[2].r = GxRect(x2, y2, w2, h2);
    f.rect[2].weight = wt2;
    return f;
}

// Tries each position and cell size dx x dy and keeps the shapes that fit the window. The first
// rectangle covers the whole shape with weight -1 and the others add weight back so that the
// weighted areas cancel: haar_x3 gives -3 + 3 = 0 cells. An evenly lit area therefore scores 0.
// The caller owns the result and frees it with igxReleaseHaarFeatures.
GxHaarFeatureSet* igxEnumerateHaarFeatures(int W, int H, int mode, int symmetric) {
    std::unique_ptr<GxHaarFeatureSet> set(new GxHaarFeatureSet);
    std::vector<GxHaarFeatureSpec>& out = set->specs;
    const bool core = mode >= GX_HAAR_MODE_CORE, all = mode == GX_HAAR_MODE_ALL;
    const bool sym = symmetric != 0;
    out.reserve((size_t)gxHaarFeatureCount(W, H, mode, sym));
    for (int x = 0; x < W; x++)
        for (int y = 0; y < H; y++)
            for (int dx = 1; dx <= W; dx++)
                for (int dy = 1; dy <= H; dy++) {
                    // With symmetric set, an upright shape is kept only if its vertical centre
                    // line is not right of the window's middle. For W = 24 and dx = 3 the test 2 *
                    // (x + 3) <= 24 allows x up to 9, where the centre line is at 12.
                    if (x + 2 * dx <= W && y + dy <= H && (!sym || 2 * (x + dx) <= W))
                        out.push_back(igxMakeHaarFeature("haar_x2", x, y, 2 * dx, dy, -1, x + dx, y,
                                                         dx, dy, 2));
                    if (x + dx <= W && y + 2 * dy <= H && (!sym || 2 * x + dx <= W))
                        out.push_back(igxMakeHaarFeature("haar_y2", x, y, dx, 2 * dy, -1, x, y + dy,
                                                         dx, dy, 2));
                    if (x + 3 * dx <= W && y + dy <= H && (!sym || 2 * x + 3 * dx <= W))
                        out.push_back(igxMakeHaarFeature("haar_x3", x, y, 3 * dx, dy, -1, x + dx, y,
                                                         dx, dy, 3));
                    if (x + dx <= W && y + 3 * dy <= H && (!sym || 2 * x + dx <= W))
                        out.push_back(igxMakeHaarFeature("haar_y3", x, y, dx, 3 * dy, -1, x, y + dy,
                                                         dx, dy, 3));
                    // The middle two of four cells are added back with weight 2, so the areas
                    // balance as -4 + 2 * 2 = 0.
                    if (core && x + 4 * dx <= W && y + dy <= H && (!sym || 2 * (x + 2 * dx) <= W))
                        out.push_back(igxMakeHaarFeature("haar_x4", x, y, 4 * dx, dy, -1, x + dx, y,
                                                         2 * dx, dy, 2));
                    if (core && x + dx <= W && y + 4 * dy <= H && (!sym || 2 * x + dx <= W))
                        out.push_back(igxMakeHaarFeature("haar_y4", x, y, dx, 4 * dy, -1, x, y + dy,
                                                         dx, 2 * dy, 2));
                    // Two diagonal cells get weight 2 over a whole of four cells at -1, which
                    // leaves that diagonal minus the other one. This is the one shape here that
                    // uses the third rectangle.
                    if (x + 2 * dx <= W && y + 2 * dy <= H && (!sym || 2 * (x + dx) <= W))
                        out.push_back(igxMakeHaarFeature("haar_x2_y2", x, y, 2 * dx, 2 * dy, -1, x,
                                                         y, dx, dy, 2, x + dx, y + dy, dx, dy, 2));
                    if (core && x + 3 * dx <= W && y + 3 * dy <= H && (!sym || 2 * x + 3 * dx <= W))
                        out.push_back(igxMakeHaarFeature("haar_point", x, y, 3 * dx, 3 * dy, -1,
                                                         x + dx, y + dy, dx, dy, 9));
                    // Must stay behind the upright shapes, since it skips the rest of the loop
                    // body. Tilted shapes are limited by their top corner, not their centre: for W
                    // = 24, x = 12 is kept and x = 13 is not.
                    if (!all || (sym && x > W / 2)) continue;
                    // A tilted rectangle hangs from its top corner (x, y), reaching width columns
                    // to the right, height columns to the left and width + height rows down. Hence
                    // the bound x >= dy on the left and 2 * dx + dy on the rows.
                    if (x + 2 * dx <= W && y + 2 * dx + dy <= H && x >= dy)
                        out.push_back(igxMakeHaarFeature("tilted_haar_x2", x, y, 2 * dx, dy, -1, x,
                                                         y, dx, dy, 2));
                    if (x + dx <= W && y + dx + 2 * dy <= H && x >= 2 * dy)
                        out.push_back(igxMakeHaarFeature("tilted_haar_y2", x, y, dx, 2 * dy, -1, x,
                                                         y, dx, dy, 2));
                    if (x + 3 * dx <= W && y + 3 * dx + dy <= H && x >= dy)
                        out.push_back(igxMakeHaarFeature("tilted_haar_x3", x, y, 3 * dx, dy, -1,
                                                         x + dx, y + dx, dx, dy, 3));
                    // Going along the height of a tilted rectangle moves one column left for each
                    // row down, so the middle third starts at (x - dy, y + dy).
                    if (x + dx <= W && y + dx + 3 * dy <= H && x >= 3 * dy)
                        out.push_back(igxMakeHaarFeature("tilted_haar_y3", x, y, dx, 3 * dy, -1,
                                                         x - dy, y + dy, dx, dy, 3));
                    if (x + 4 * dx <= W && y + 4 * dx + dy <= H && x >= dy)
                        out.push_back(igxMakeHaarFeature("tilted_haar_x4", x, y, 4 * dx, dy, -1,
                                                         x + dx, y + dx, 2 * dx, dy, 2));
                    if (x + dx <= W && y + dx + 4 * dy <= H && x >= 4 * dy)
                        out.push_back(igxMakeHaarFeature("tilted_haar_y4", x, y, dx, 4 * dy, -1,
                                                         x - dy, y + dy, dx, 2 * dy, 2));
                }
    set->winw = W;
    set->winh = H;
    set->count = (int)out.size();
    set->offsets.resize(out.size());
    // Both pointers look into the set's own vectors, so resizing specs or offsets later would
    // leave them dangling.
    set->feature = out.data();
    set->fastfeature = set->offsets.data();
    // The integral of a W-wide window has W + 1 columns, which makes W + 1 the row step of a
    // sample's sums.
    igxHaarFeaturesToOffsets(set->feature, set->fastfeature, set->count, W + 1);
    return set.release();
}

// The offsets hold for one row step only and must be made again for sums of another width. fast
// needs room for count entries.
void igxHaarFeaturesToOffsets(const GxHaarFeatureSpec* features, GxHaarFeatureOffsets* fast,
                              int count, int step) {
    for (int i = 0; i < count; i++) {
        fast[i].tilted = features[i].tilted;
        for (int j = 0; j < GX_HAAR_RECTS; j++) {
            fast[i].rect[j].weight = features[i].rect[j].weight;
            // A zero weight ends the list, and it is stored before the break so that evaluation
            // sees it. The first two rectangles need nonzero weights, because igxEvalHaarOffsets
            // reads their offsets without a test.
            if (fast[i].rect[j].weight == 0.0f) break;
            const GxRect& r = features[i].rect[j].r;
            auto& o = fast[i].rect[j];
            if (!fast[i].tilted) {
                // Corners in the order top left, top right, bottom left, bottom right. Rectangle
                // (2, 3, 4, 5) with step 25 gives 77, 81, 202 and 206.
                o.p0 = r.y * step + r.x;
                o.p1 = r.y * step + r.x + r.width;
                o.p2 = (r.y + r.height) * step + r.x;
                o.p3 = (r.y + r.height) * step + r.x + r.width;
            } else {
                // Corners in the order top, left, right, bottom, so the same p0 - p1 - p2 + p3
                // works on the tilted sums. Rectangle (5, 1, 3, 2) with step 25 gives 30, 78, 108
                // and 156.
                o.p0 = r.y * step + r.x;
                o.p1 = (r.y + r.height) * step + r.x - r.height;
                o.p2 = (r.y + r.width) * step + r.x + r.width;
                o.p3 = (r.y + r.width + r.height) * step + r.x + r.width - r.height;
            }
        }
    }
}

float igxEvalHaarOffsets(const GxHaarFeatureOffsets* f, const int* sum, const int* tilted) {
    // Only the chosen array is read, so tilted may be null for an upright feature; GxCascadeJudge
    // relies on this.
    const int* I = f->tilted ? tilted : sum;
    // Differences of the wrapping 32-bit sums, exact for any rectangle of fewer than 2^23
    // pixels, on a window's integral or on that of a whole image.
    auto rectSum = [I](const auto& r) {
        return (int)((uint32_t)I[r.p0] - (uint32_t)I[r.p1] - (uint32_t)I[r.p2] + (uint32_t)I[r.p3]);
    };
    // The result is not normalised: callers divide by the sample's factor or scale their threshold
    // by it.
    float ret = (float)((double)rectSum(f->rect[1]) * f->rect[1].weight +
                        (double)rectSum(f->rect[0]) * f->rect[0].weight);
    if (f->rect[2].weight != 0.0f)
        ret = (float)(ret + (double)rectSum(f->rect[2]) * f->rect[2].weight);
    return ret;
}

void igxReleaseHaarFeatures(GxHaarFeatureSet** features) {
    if (!features) return;
    delete *features;
    *features = nullptr;
}

float igxNormFactor(const int* sum, const double* sqsum, int W, int H) {
    int step = W + 1;
    // Corners of the window without its one-pixel border, columns 1 to W - 2 and rows 1 to H - 2.
    // For a 24 x 24 window they are 26, 48, 576 and 598, enclosing 22 * 22 = 484 pixels.
    int a = step + 1, b = step + W - 1, c = (H - 1) * step + 1, d = (H - 1) * step + W - 1;
    double s = (double)sum[a] - sum[b] - sum[c] + sum[d];
    double q = sqsum[a] - sqsum[b] - sqsum[c] + sqsum[d];
    return igxNormFactorOfSums(s, q, W, H);
}

// Takes the pixel sum s and squared sum q of the inner rectangle and returns its area times the
// standard deviation. For W = H = 4 and inner pixels 0, 0, 2, 2, s = 4 and q = 8 give sqrt(4 * 8 -
// 16) = 4. A flat interior gives 0, which the dividing functions here test for.
float igxNormFactorOfSums(double s, double q, int W, int H) {
    double area = (double)(W - 2) * (H - 2);
    return (float)std::sqrt(area * q - s * s);
}

// ---- training data -------------------------------------------------------------------

GxHaarSampleSet* igxCreateRectsmithData(int winw, int winh, int maxnum) {
    std::unique_ptr<GxHaarSampleSet> data(new GxHaarSampleSet);
    data->winw = winw;
    data->winh = winh;
    data->maxnum = maxnum;
    size_t area = (size_t)(winw + 1) * (winh + 1);
    // One allocation holds all upright sums followed by all tilted ones, and floatdata likewise
    // holds factors, classes and weights in turn. The matrix headers only point into these
    // vectors, which must not be resized afterwards.
    data->intdata.assign(area * 2 * maxnum, 0);
    data->floatdata.assign((size_t)3 * maxnum, 0.0f);
    int* ints = data->intdata.data();
    float* floats = data->floatdata.data();
    gxInitMatHeader(&data->sum, maxnum, (int)area, GX_32SC1, ints);
    gxInitMatHeader(&data->tilted, maxnum, (int)area, GX_32SC1, ints + area * maxnum);
    gxInitMatHeader(&data->normfactor, 1, maxnum, GX_32FC1, floats);
    gxInitMatHeader(&data->cls, 1, maxnum, GX_32FC1, floats + maxnum);
    gxInitMatHeader(&data->weights, 1, maxnum, GX_32FC1, floats + 2 * (size_t)maxnum);
    return data.release();
}

// Changes the headers only. The storage keeps room for maxnum samples, so the count can shrink and
// grow again without losing data, but existing caches keep the size they were built with.
void igxSetSampleCount(GxHaarSampleSet* data, int num) {
    GX_Assert(num >= 0 && num <= data->maxnum);
    data->sum.rows = data->tilted.rows = num;
    data->normfactor.cols = data->cls.cols = data->weights.cols = num;
}

// Samples 0 to num1 - 1 form the first group and the next num2 the second. The bound is maxnum,
// not the current sample count, so labels can be set before igxSetSampleCount.
void igxSetLabelsWeights(GxHaarSampleSet* data, int num1, float weight1, float cls1, int num2,
                         float weight2, float cls2) {
    GX_Assert(num1 >= 0 && num2 >= 0 && num1 + num2 <= data->maxnum);
    for (int i = 0; i < num1 + num2; i++) {
        bool first = i < num1;
        data->weights.data.fl[i] = first ? weight1 : weight2;
        data->cls.data.fl[i] = first ? cls1 : cls2;
    }
}

void igxReleaseCaches(GxHaarSampleSet** data) {
    if (!data || !*data) return;
    gxReleaseMat(&(*data)->valcache);
    gxReleaseMat(&(*data)->idxcache);
}

void igxFreeRectsmithData(GxHaarSampleSet** data) {
    if (!data || !*data) return;
    // The caches are separate matrices from gxCreateMat, unlike the other headers, whose memory
    // goes with the vectors on delete.
    igxReleaseCaches(data);
    delete *data;
    *data = nullptr;
}

float igxSampleFeature(const GxHaarSampleSet* data, const GxHaarFeatureOffsets* feature, int s) {
    return igxEvalHaarOffsets(feature, (const int*)GX_MAT_ELEM_PTR(data->sum, s, 0),
                              (const int*)GX_MAT_ELEM_PTR(data->tilted, s, 0));
}

float igxNormalizedFeature(const GxHaarSampleSet* data, const GxHaarFeatureOffsets* feature,
                           int s) {
    float f = data->normfactor.data.fl[s];
    // A factor of 0 gives the value 0 instead of a division by zero, the same rule as in
    // igxPrecalcValues.
    return f != 0.0f ? igxSampleFeature(data, feature, s) / f : 0.0f;
}

void igxPrecalculate(GxHaarSampleSet* data, GxHaarFeatureSet* features, int limit) {
    igxReleaseCaches(&data);
    // Rounds down to whole hundreds, then caps at the feature count: a limit of 250 gives 200, or
    // 180 if there are only 180 features. A limit below 100 leaves the data without caches.
    int k = (limit / 100) * 100;
    if (k > features->count) k = features->count;
    if (k <= 0) return;
    int n = igxSampleCount(data);
    // The sorted-index cache holds sample numbers as 16-bit integers.
    GX_Assert(n <= 32767);
    // Values are stored with a row per sample, sorted indices with a row per feature.
    data->valcache = gxCreateMat(n, k, GX_32FC1);
    data->idxcache = gxCreateMat(k, n, GX_16SC1);
    GxHaarUserData ud{data, features};
    igxPrecalcValues(data->valcache, nullptr, nullptr, 0, k, &ud);
    igxSortedIndices(data->valcache, data->idxcache, 1);
}

void igxPrecalcValues(GxMat* mat, GxMat* sampleIdx, GxMat*, int first, int num, void* userdata) {
    const GxHaarUserData* ud = (const GxHaarUserData*)userdata;
    int rows = sampleIdx ? igxVectorLength(sampleIdx) : mat->rows;
    for (int r = 0; r < rows; r++) {
        // The row written is the sample's own number, not its place in sampleIdx, so mat needs a
        // row for every sample listed; other rows stay untouched.
        int s = sampleIdx ? (int)gxVecF(sampleIdx, r) : r;
        float* out = (float*)GX_MAT_ELEM_PTR(*mat, s, 0);
        const int* sum = (const int*)GX_MAT_ELEM_PTR(ud->data->sum, s, 0);
        const int* tilted = (const int*)GX_MAT_ELEM_PTR(ud->data->tilted, s, 0);
        float nf = ud->data->normfactor.data.fl[s];
        // Column j holds feature first + j: with first = 200, feature 205 lands in column 5.
        const GxHaarFeatureOffsets* f = ud->features->fastfeature + first;
        for (int j = 0; j < num; j++)
            out[j] = nf != 0.0f ? igxEvalHaarOffsets(f + j, sum, tilted) / nf : 0.0f;
    }
}

void igxSplitByHaarFeature(int compidx, float threshold, GxMat* idx, GxMat** left, GxMat** right,
                           void* userdata) {
    const GxHaarUserData* ud = (const GxHaarUserData*)userdata;
    const GxHaarSampleSet* data = ud->data;
    int n = igxSampleCount(data);
    // Either side may receive every sample, so both start with room for n and their cols then
    // count up from 0. idx must therefore list no more than n entries. The caller owns both
    // results, and one may be empty.
    GxMatPtr l(gxCreateMat(1, n, GX_32FC1)), r(gxCreateMat(1, n, GX_32FC1));
    l->cols = r->cols = 0;
    const GxHaarFeatureOffsets* f = ud->features->fastfeature + compidx;
    int num = idx ? igxVectorLength(idx) : n;
    for (int i = 0; i < num; i++) {
        int s = idx ? (int)gxVecF(idx, i) : i;
        // Scales the threshold instead of dividing the feature: for threshold 0.5 and factor 200
        // the limit is 100, so 99 goes left and 100 goes right.
        GxMat* side = igxSampleFeature(data, f, s) < threshold * data->normfactor.data.fl[s]
                          ? l.get()
                          : r.get();
        side->data.fl[side->cols++] = (float)s;
    }
    *left = l.release();
    *right = r.release();
}
