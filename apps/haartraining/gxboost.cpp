// Stumps, CART trees, boosting steps and weight trimming of the training library.
#include "gxboost.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "gxtrainutil.h"
#include "gycore/array.h"
#include "gycore/error.h"

// Checks of the learners raise the assertion error with the condition text and no function.
#define GXB_ASSERT_TEXT(cond, text)                                                                \
    do {                                                                                           \
        if (!(cond)) gx::error(gx::Exception(GX_ERR_ASSERT, text, "", __FILE__, __LINE__));        \
    } while (0)
// Stringizing happens at this level because the argument of # is not macro-expanded, so messages
// keep names such as GX_MAT_TYPE as written. Done inside GXB_ASSERT_TEXT, the text would show
// their expansions.
#define GXB_ASSERT(cond) GXB_ASSERT_TEXT(cond, #cond)

// A row vector whose cols was cut to 0 has length 0, which is how an empty child list made by
// splitByMatrix is recognised.
int igxVectorLength(const GxMat* vec) {
    return vec->rows == 1 ? vec->cols : vec->rows;
}

// The element is converted through gxRawDataToScalar according to the vector's type, so callers
// that accept index lists of several types go through here, while sampleList and splitByMatrix
// read floats directly.
int igxIndexAt(const GxMat* idx, int i) {
    if (!idx) return i;
    const uchar* p = gxVecPtr(idx, i);
    GxScalar s;
    gxRawDataToScalar(p, GX_MAT_TYPE(idx->type), &s);
    return (int)s.val[0];
}

// ---- sorting ---------------------------------------------------------------------------

namespace {

// Float entries are cut to integers. A float holds whole numbers exactly up to 2^24, which bounds
// the sample numbers a float list can carry.
template <typename T> inline int toSample(T v) {
    return (int)v;
}

// Order-preserving map of a float onto an unsigned integer.
inline uint32_t sortKey(float v) {
    // A negative float has a larger bit pattern the further it lies below zero, so all its bits
    // are inverted; the others get the top bit set to land above them. For example -1.0f
    // (0xBF800000) becomes 0x407FFFFF and 1.0f (0x3F800000) becomes 0xBF800000. The key of -0.0f
    // comes directly before that of 0.0f, although the two compare equal.
    uint32_t u;
    std::memcpy(&u, &v, sizeof(u));
    return (u & 0x80000000u) ? ~u : u | 0x80000000u;
}

// Sorts idx by the values its entries point to (equal values may end in any order): from 64
// entries on a stable radix sort of the values' keys, gathered next to their entries, by 8-bit
// digits from the lowest, whose counts one pass takes; a digit that all keys share is skipped.
template <typename T> void sortIdxByValue(T* idx, int num, const uchar* data, size_t step) {
    if (num < 2) return;
    // Keys travel with their entries, so the passes below never go back to data, whose values may
    // lie a whole matrix row apart.
    std::vector<std::pair<uint32_t, T>> a(num), b(num);
    for (int i = 0; i < num; i++)
        a[i] = {sortKey(*(const float*)(data + (size_t)toSample(idx[i]) * step)), idx[i]};
    if (num < 64) {
        std::sort(a.begin(), a.end(),
                  [](const std::pair<uint32_t, T>& x, const std::pair<uint32_t, T>& y) {
                      return x.first < y.first;
                  });
    } else {
        const int digits = 4, buckets = 256;
        // One histogram of 256 counts per digit. How often a digit value occurs does not depend on
        // the order of the entries, so counts taken before the first pass stay valid after later
        // passes have moved them.
        std::vector<int> counts(digits * buckets, 0);
        for (int i = 0; i < num; i++) {
            const uint32_t key = a[i].first;
            counts[key & 255]++;
            counts[buckets + ((key >> 8) & 255)]++;
            counts[2 * buckets + ((key >> 16) & 255)]++;
            counts[3 * buckets + (key >> 24)]++;
        }
        for (int d = 0; d < digits; d++) {
            const int shift = 8 * d;
            int* count = counts.data() + d * buckets;
            // If the first entry's digit value occurs num times, all entries share it and the pass
            // would copy them unchanged. Nothing is swapped then, so a still holds the latest
            // order.
            if (count[(a[0].first >> shift) & 255] == num) continue;
            // Counts become start positions: 3, 0, 2 turn into 0, 3, 3.
            for (int k = 0, sum = 0; k < buckets; k++) {
                int c = count[k];
                count[k] = sum;
                sum += c;
            }
            // Scanning forward keeps entries with equal digits in their present order. The passes
            // over higher digits depend on this, as it preserves the order set by the lower ones.
            for (int i = 0; i < num; i++) b[count[(a[i].first >> shift) & 255]++] = a[i];
            a.swap(b);
        }
    }
    for (int i = 0; i < num; i++) idx[i] = a[i].second;
}

} // namespace

void igxSortIdxByValue_16s(short* idx, int num, const uchar* data, size_t step) {
    sortIdxByValue(idx, num, data, step);
}
void igxSortIdxByValue_32s(int* idx, int num, const uchar* data, size_t step) {
    sortIdxByValue(idx, num, data, step);
}
void igxSortIdxByValue_32f(float* idx, int num, const uchar* data, size_t step) {
    sortIdxByValue(idx, num, data, step);
}

// ---- split finders -------------------------------------------------------------------

namespace {

// Error of one side and its output value, by measure, from the side's weighted sums.
template <int M> inline float sideError(float w, float wy, float wyy, float* value) {
    // An empty side has mean 0 instead of a division by zero. The right side's weight is a
    // difference of float sums and may round to slightly below zero, which this test covers as
    // well.
    float mean = w > 0 ? wy / w : 0.0f;
    if (M == GX_ERR_LSQ) {
        *value = mean;
        // Expanded form of the sum of w * (y - mean)^2, which needs just the three sums. Two
        // samples of weight 1 with responses 1 and 0 give w = 2, wy = 1, wyy = 1, mean 0.5 and
        // error 0.5 + 1 - 1 = 0.5.
        return w * mean * mean + wyy - 2.0f * mean * wy;
    }
    // The other measures expect responses of -1 and +1, so that the mean maps to the share p of
    // positive weight and (w + wy) / 2 is that weight itself. With w = 4 and wy = 2, p is 0.75,
    // pos 3 and neg 1; the misclassification error is 1 and the Gini error 2 * 3 * 0.25 = 1.5.
    float p = (mean + 1.0f) * 0.5f;
    *value = p;
    float pos = (w + wy) * 0.5f;
    float neg = w - pos;
    if (M == GX_ERR_MISCLASS) return std::min(pos, neg);
    if (M == GX_ERR_GINI) return 2.0f * pos * (1.0f - p);
    // A side of a single class would take the logarithm of 0, so the term whose weight vanishes
    // there is left out and the error comes to 0.
    float e = 0.0f;
    if (p > FLT_MIN) e -= pos * logf(p);
    if (p < 1.0f) e -= neg * logf(1.0f - p);
    return e;
}

template <typename T, int M>
int findStumpSplit(const uchar* data, size_t datastep, const uchar* wdata, size_t wstep,
                   const uchar* ydata, size_t ystep, const uchar* idxdata, size_t idxstep, int num,
                   float* lerror, float* rerror, float* threshold, float* left, float* right,
                   float* sumw, float* sumwy, float* sumwyy) {
    // The index list must already be sorted by this component's values, because the scan below
    // treats its order as ascending. The errors, threshold and outputs are in-out: they carry the
    // best split so far from one component to the next, and a return of 1 tells the caller to note
    // the component.
    auto sample = [&](int i) { return toSample(*(const T*)(idxdata + (size_t)i * idxstep)); };
    auto value = [&](int s) { return *(const float*)(data + (size_t)s * datastep); };
    auto weight = [&](int s) { return *(const float*)(wdata + (size_t)s * wstep); };
    auto response = [&](int s) { return *(const float*)(ydata + (size_t)s * ystep); };

    // FLT_MAX in sumw asks for the totals to be computed. They do not depend on the order of the
    // samples, so later calls reuse them, provided those calls cover the same samples with the
    // same weights and responses.
    if (*sumw == FLT_MAX) {
        *sumw = *sumwy = *sumwyy = 0.0f;
        for (int i = 0; i < num; i++) {
            int s = sample(i);
            float w = weight(s), y = response(s);
            float wy = w * y;
            *sumw += w;
            *sumwy += wy;
            *sumwyy += wy * y;
        }
    }
    int found = 0;
    float wl = 0.0f, wyl = 0.0f, wyyl = 0.0f, prev = 0.0f;
    // Before a group of equal values is taken in, the split just below it is tried: the samples
    // passed so far are on the left and the right side is the totals minus the left sums. The
    // first round therefore has an empty left side.
    for (int i = 0; i < num;) {
        float v = value(sample(i));
        float lval, rval;
        float le = sideError<M>(wl, wyl, wyyl, &lval);
        float re = sideError<M>(*sumw - wl, *sumwy - wyl, *sumwyy - wyyl, &rval);
        // The strict comparison keeps the earlier split on a tie, hence the lower component and
        // the lower threshold. The threshold is the midpoint between neighbouring values, 3 for 2
        // and 4; in the first round it is the smallest value itself, which sends all samples right
        // because evaluation goes left on less than.
        if (le + re < *lerror + *rerror) {
            *lerror = le;
            *rerror = re;
            *threshold = i == 0 ? v : (v + prev) * 0.5f;
            *left = lval;
            *right = rval;
            found = 1;
        }
        // Samples of equal value cannot be separated by a threshold, so they move to the left side
        // together. Testing after the body makes the scan advance even for a NaN, which does not
        // equal itself.
        do {
            int s = sample(i);
            float w = weight(s), y = response(s);
            float wy = w * y;
            wl += w;
            wyl += wy;
            wyyl += wy * y;
            i++;
        } while (i < num && value(sample(i)) == v);
        prev = v;
    }
    return found;
}

} // namespace

// One row of the table: the columns follow the numeric values of the GX_ERR_ constants, since
// params->error is used directly as the index.
#define GXB_FINDERS(T)                                                                             \
    { findStumpSplit<T, 0>, findStumpSplit<T, 1>, findStumpSplit<T, 2>, findStumpSplit<T, 3> }
// Rows are in the order that idxTypeRow returns; callers that pass int lists use row 1 directly.
const GxFindSplitFunc igxFindStumpSplit[3][4] = {GXB_FINDERS(short), GXB_FINDERS(int),
                                                 GXB_FINDERS(float)};
#undef GXB_FINDERS

namespace {

// Any type other than the two integer ones is taken as float.
int idxTypeRow(int type) {
    return type == GX_16SC1 ? 0 : type == GX_32SC1 ? 1 : 2;
}

void sortRow(uchar* row, int type, int num, const uchar* data, size_t step) {
    if (type == GX_16SC1)
        igxSortIdxByValue_16s((short*)row, num, data, step);
    else if (type == GX_32SC1)
        igxSortIdxByValue_32s((int*)row, num, data, step);
    else
        igxSortIdxByValue_32f((float*)row, num, data, step);
}

GxStumpModel* createStump() {
    // The error fields start at FLT_MAX so that the first finite split is accepted. If none is
    // found, the stump keeps component 0, threshold 0 and outputs 0 until finishStump.
    GxStumpModel* stump = new GxStumpModel;
    stump->eval = igxStumpEval;
    stump->release = igxStumpRelease;
    stump->lerror = FLT_MAX;
    stump->rerror = FLT_MAX;
    return stump;
}

void finishStump(GxStumpModel* stump, const GxStumpParams* params) {
    // Under the first three error measures the outputs are shares of positive weight, so 0.5 is
    // the majority line, and a tie or an empty side, whose share is 0.5, becomes +1. For other
    // stump types the raw values remain.
    if (params->stumptype == GX_STUMP_CLASSIFICATION) {
        stump->left = stump->left >= 0.5f ? 1.0f : -1.0f;
        stump->right = stump->right >= 0.5f ? 1.0f : -1.0f;
    }
}

// Sample numbers of a list (all m samples without one).
std::vector<int> sampleList(const GxMat* sampleIdx, int m) {
    std::vector<int> list;
    if (sampleIdx) {
        int k = igxVectorLength(sampleIdx);
        list.resize(k);
        // Entries are read as floats without a look at the matrix type, so the list must be
        // GX_32FC1.
        for (int i = 0; i < k; i++) list[i] = (int)*(const float*)gxVecPtr(sampleIdx, i);
    } else {
        list.resize(m);
        for (int i = 0; i < m; i++) list[i] = i;
    }
    return list;
}

} // namespace

void igxSortedIndices(GxMat* val, GxMat* idx, int layout) {
    GXB_ASSERT(idx != NULL);
    GXB_ASSERT(val != NULL);
    int idxtype = GX_MAT_TYPE(idx->type);
    GXB_ASSERT(idxtype == GX_16SC1 || idxtype == GX_32SC1 || idxtype == GX_32FC1);
    GXB_ASSERT(GX_MAT_TYPE(val->type) == GX_32FC1);
    // One row of idx belongs to one component, so its shape is that of val when components are
    // rows and the transpose when they are columns.
    if (layout) {
        GXB_ASSERT(idx->rows == val->cols);
        GXB_ASSERT(idx->cols == val->rows);
    } else {
        GXB_ASSERT(idx->rows == val->rows);
        GXB_ASSERT(idx->cols == val->cols);
    }
    // Columns of val are sorted from a block of them copied into rows, a cache line of each
    // row of val at a time.
    const int block = layout ? 16 : 1, n = idx->cols;
    // Holds up to 16 components as contiguous rows of n values. With layout 0 the values are
    // already contiguous and the buffer stays empty.
    std::vector<float> columns(layout ? (size_t)block * n : 0);
    for (int r = 0; r < idx->rows; r++) {
        uchar* row = idx->data.ptr + (size_t)r * idx->step;
        // Each row starts as 0 .. n - 1 and is then permuted by the sort. The entry type must be
        // able to hold n - 1; for 16-bit entries that means at most 32767.
        for (int j = 0; j < n; j++) {
            if (idxtype == GX_16SC1)
                ((short*)row)[j] = (short)j;
            else if (idxtype == GX_32SC1)
                ((int*)row)[j] = j;
            else
                ((float*)row)[j] = (float)j;
        }
        if (!layout) {
            sortRow(row, idxtype, n, val->data.ptr + (size_t)r * val->step, sizeof(float));
            continue;
        }
        // The block that row r belongs to and its size, cut at the end: with 20 components, rows
        // 16 to 19 have first = 16 and count = 4.
        const int first = r - r % block, count = std::min(block, idx->rows - first);
        // The buffer is filled once, at the block's first row, and serves the rows after it, so
        // the rows have to be visited in ascending order.
        if (r == first)
            for (int s = 0; s < n; s++) {
                const float* v = (const float*)(val->data.ptr + (size_t)s * val->step) + first;
                for (int k = 0; k < count; k++) columns[(size_t)k * n + s] = v[k];
            }
        sortRow(row, idxtype, n, (const uchar*)(columns.data() + (size_t)(r - first) * n),
                sizeof(float));
    }
}

GxStumpModel* gxTrainStump(GxMat* trainData, int flags, GxMat* trainClasses, GxMat* /*typeMask*/,
                           GxMat* missedMeasurementsMask, GxMat* compIdx, GxMat* sampleIdx,
                           GxMat* weights, void* trainParams) {
    GXB_ASSERT(trainData != NULL);
    GXB_ASSERT(GX_MAT_TYPE(trainData->type) == GX_32FC1);
    GXB_ASSERT(trainClasses != NULL);
    GXB_ASSERT(GX_MAT_TYPE(trainClasses->type) == GX_32FC1);
    GXB_ASSERT(missedMeasurementsMask == NULL);
    GXB_ASSERT(compIdx == NULL);
    GXB_ASSERT(weights != NULL);
    GXB_ASSERT(GX_MAT_TYPE(weights->type) == GX_32FC1);
    GXB_ASSERT(trainParams != NULL);
    const GxStumpParams* params = (const GxStumpParams*)trainParams;
    // The layout is reduced to two distances: sstep leads from one sample to the next within a
    // component, cstep from one component to the next. The rest of the function is the same for
    // both layouts.
    bool rows = GX_IS_ROW_SAMPLE(flags);
    int m = rows ? trainData->rows : trainData->cols;
    int n = rows ? trainData->cols : trainData->rows;
    size_t sstep = rows ? (size_t)trainData->step : sizeof(float);
    size_t cstep = rows ? sizeof(float) : (size_t)trainData->step;

    // One list is sorted again for each component. Sorting only permutes it, so it keeps naming
    // the same samples and the totals from the first scan stay valid.
    std::vector<int> list = sampleList(sampleIdx, m);
    GxStumpModel* stump = createStump();
    // These start as the request for findStumpSplit to sum the totals during the first component;
    // the following components reuse them.
    float sumw = FLT_MAX, sumwy = FLT_MAX, sumwyy = FLT_MAX;
    for (int c = 0; c < n; c++) {
        const uchar* data = trainData->data.ptr + c * cstep;
        igxSortIdxByValue_32s(list.data(), (int)list.size(), data, sstep);
        if (igxFindStumpSplit[1][params->error](
                data, sstep, weights->data.ptr, gxVecStep(weights), trainClasses->data.ptr,
                gxVecStep(trainClasses), (const uchar*)list.data(), sizeof(int), (int)list.size(),
                &stump->lerror, &stump->rerror, &stump->threshold, &stump->left, &stump->right,
                &sumw, &sumwy, &sumwyy))
            stump->compidx = c;
    }
    // Outputs are turned into classes after the last component, as the search itself works on the
    // raw values.
    finishStump(stump, params);
    return stump;
}

GxStumpModel* gxTrainStumpByPortions(GxMat* trainData, int flags, GxMat* trainClasses,
                                     GxMat* /*typeMask*/, GxMat* missedMeasurementsMask,
                                     GxMat* compIdx, GxMat* sampleIdx, GxMat* weights,
                                     void* trainParams) {
    GXB_ASSERT(trainParams != NULL);
    GXB_ASSERT(trainClasses != NULL);
    GXB_ASSERT(GX_MAT_TYPE(trainClasses->type) == GX_32FC1);
    GXB_ASSERT(missedMeasurementsMask == NULL);
    GXB_ASSERT(compIdx == NULL);
    int m = igxVectorLength(trainClasses);
    if (weights->rows == 1)
        GXB_ASSERT(weights->cols == m);
    else
        GXB_ASSERT(weights->rows == m);
    const GxStumpParams* params = (const GxStumpParams*)trainParams;
    bool rows = GX_IS_ROW_SAMPLE(flags);

    // Components come from two sources: the first nHeld from trainData, the rest up to n from the
    // callback. Independently of that, the first nSorted have a ready order in sortedIdx and the
    // others are sorted here.
    int nHeld = 0, n = 0;
    if (trainData) n = nHeld = rows ? trainData->cols : trainData->rows;
    if (params->getTrainData || !trainData) n = params->numcomp;
    GxMat* sorted = params->sortedIdx;
    int nSorted = sorted ? sorted->rows : 0;
    int mSorted = sorted ? sorted->cols : 0;
    int sortedType = sorted ? GX_MAT_TYPE(sorted->type) : 0;

    std::vector<int> list = sampleList(sampleIdx, m);
    std::vector<uchar> mask;
    // The ready orders cover samples outside sampleIdx too. A flag per sample lets a row be
    // filtered in one pass that keeps its order, so no new sort is needed.
    if (sorted && sampleIdx) {
        mask.assign(m, 0);
        for (int s : list) mask[s] = 1;
    }
    // The owner releases the stump if the callback or an allocation throws before the end.
    std::unique_ptr<GxStumpModel, GxWeakDeleter> stump(createStump());
    int bestComp = 0;
    float lerror = FLT_MAX, rerror = FLT_MAX, threshold = 0, left = 0, right = 0;
    float sumw = FLT_MAX, sumwy = FLT_MAX, sumwyy = FLT_MAX;
    // P is the largest number of components handled at a time; without a portion size it is all of
    // them.
    int P = params->portion < 1 ? n : params->portion;

    GxMatPtr portion;
    size_t pcstep = 0, psstep = 0;
    // The buffer is needed only when the callback has components to supply. Its steps are worked
    // out from the sizes, which relies on gxCreateMat storing rows without padding.
    if (nHeld < n) {
        portion.reset(rows ? gxCreateMat(m, P, GX_32FC1) : gxCreateMat(P, m, GX_32FC1));
        pcstep = rows ? sizeof(float) : (size_t)m * sizeof(float);
        psstep = rows ? (size_t)P * sizeof(float) : sizeof(float);
    }
    // Serves both the filtered orders and the sorts. Filtering leaves the listed samples in it in
    // another order, so a later sort still sees the whole list, provided the list has no repeats
    // and the sorted rows contain all its samples.
    std::vector<int> work;
    if (!mask.empty() || nSorted < n) work = list;
    std::vector<float> columns;

    const uchar* wdata = weights->data.ptr;
    size_t wstep = gxVecStep(weights);
    const uchar* ydata = trainClasses->data.ptr;
    size_t ystep = gxVecStep(trainClasses);
    // Scans one component and updates the best split shared by all portions; row selects the
    // finder for the index type. The totals are summed on the first call, so all calls must cover
    // the same samples.
    auto find = [&](int row, const uchar* data, size_t sstep, const uchar* idx, size_t idxstep,
                    int num, int c) {
        if (igxFindStumpSplit[row][params->error](data, sstep, wdata, wstep, ydata, ystep, idx,
                                                  idxstep, num, &lerror, &rerror, &threshold, &left,
                                                  &right, &sumw, &sumwy, &sumwyy))
            bestComp = c;
    };

    // A portion never mixes the two sources, because its count is cut at nHeld. With nHeld = 5, n
    // = 12 and P = 4 the portions are 0-3, 4, 5-8 and 9-11.
    for (int first = 0; first < n;) {
        int count;
        const uchar* base;
        size_t cstep, sstep;
        if (first < nHeld) {
            count = std::min(P, nHeld - first);
            base = trainData->data.ptr +
                   (rows ? first * sizeof(float) : (size_t)first * trainData->step);
            cstep = rows ? sizeof(float) : (size_t)trainData->step;
            sstep = rows ? (size_t)trainData->step : sizeof(float);
        } else {
            count = std::min(P, n - first);
            // Component first + j arrives at position j of the buffer, which is why the addresses
            // below use c - first.
            params->getTrainData(portion.get(), sampleIdx, nullptr, first, count, params->userdata);
            base = portion->data.ptr;
            cstep = pcstep;
            sstep = psstep;
            if (rows) {
                // One pass turns the portion's columns into contiguous rows, so that every
                // component is then sorted and scanned in one block of memory.
                columns.resize((size_t)count * m);
                // Only listed samples are copied, since the callback has to supply no others. The
                // remaining cells may hold old values, but no index list used below points to
                // them.
                for (int s : list) {
                    const float* row = (const float*)(portion->data.ptr + (size_t)s * psstep);
                    for (int j = 0; j < count; j++) columns[(size_t)j * m + s] = row[j];
                }
                // From here the scans use the transposed copy, so the steps change together with
                // the base.
                base = (const uchar*)columns.data();
                cstep = (size_t)m * sizeof(float);
                sstep = sizeof(float);
            }
        }
        // Where the ready orders end inside this portion. With nSorted = 6 and components 4 to 7,
        // this loop takes 4 and 5 and the next one sorts 6 and 7. Past nSorted the bound lies at
        // or below first and the loop does not run.
        int sortedEnd = std::min(first + count, nSorted);
        for (int c = first; c < sortedEnd; c++) {
            const uchar* data = base + (c - first) * cstep;
            const uchar* row = sorted->data.ptr + (size_t)c * sorted->step;
            if (!mask.empty()) {
                int num = 0;
                for (int j = 0; j < mSorted; j++) {
                    int s = sortedType == GX_16SC1   ? ((const short*)row)[j]
                            : sortedType == GX_32SC1 ? ((const int*)row)[j]
                                                     : (int)((const float*)row)[j];
                    // At most one entry is written per flagged sample if the row has no repeats,
                    // so work, sized like the list, is large enough.
                    if (mask[s]) work[num++] = s;
                }
                find(1, data, sstep, (const uchar*)work.data(), sizeof(int), num, c);
            } else {
                // Without a sample list the stored row is scanned in place, in its own element
                // type.
                find(idxTypeRow(sortedType), data, sstep, row, GX_ELEM_SIZE(sortedType), mSorted,
                     c);
            }
        }
        for (int c = std::max(first, nSorted); c < first + count; c++) {
            const uchar* data = base + (c - first) * cstep;
            // The order left by the previous component is just a different starting permutation
            // for this sort.
            igxSortIdxByValue_32s(work.data(), (int)list.size(), data, sstep);
            find(1, data, sstep, (const uchar*)work.data(), sizeof(int), (int)list.size(), c);
        }
        first += count;
    }
    // If no split was found, both sums are still built from FLT_MAX, the test fails and the stump
    // keeps its initial state.
    if (lerror + rerror < stump->lerror + stump->rerror) {
        stump->compidx = bestComp;
        stump->lerror = lerror;
        stump->rerror = rerror;
        stump->threshold = threshold;
        stump->left = left;
        stump->right = right;
    }
    finishStump(stump.get(), params);
    return stump.release();
}

float igxStumpEval(GxWeakModel* model, GxMat* sample) {
    GxStumpModel* stump = (GxStumpModel*)model;
    // Uses the same rule as the split search: below the threshold is left, equal or above is
    // right, and a NaN goes right. The sample's values must be contiguous floats, because its step
    // is not used.
    return sample->data.fl[stump->compidx] < stump->threshold ? stump->left : stump->right;
}

void igxStumpRelease(GxWeakModel** stump) {
    if (!stump || !*stump) return;
    // The record has to be deleted as the type that createStump allocated, since GxWeakModel has
    // no virtual destructor.
    delete (GxStumpModel*)*stump;
    *stump = nullptr;
}

// ---- CART --------------------------------------------------------------------------------

namespace {

// Owns the arrays that the model's pointers refer to. The vectors must not be resized once
// createCart has set those pointers, or they would dangle.
struct CartStorage : GxCartModel {
    std::vector<int> ints;
    std::vector<float> floats;
};

GxCartModel* createCart(int count) {
    std::unique_ptr<CartStorage> cart(new CartStorage);
    cart->eval = gxEvalCARTClassifier;
    cart->release = igxCartRelease;
    // A binary tree with count inner nodes has count + 1 leaves, hence 3 * count integers and 2 *
    // count + 1 floats. For count = 3, floats 0 to 2 are thresholds and 3 to 6 leaf values. The
    // zeros in left and right mean "no child node yet" to gxTrainCART.
    cart->ints.assign((size_t)count * 3, 0);
    cart->floats.assign((size_t)count * 2 + 1, 0.0f);
    cart->compidx = cart->ints.data();
    cart->left = cart->compidx + count;
    cart->right = cart->left + count;
    cart->threshold = cart->floats.data();
    cart->val = cart->threshold + count;
    return cart.release();
}

// A trained node of the growing tree or a candidate for it. The stump is owned through this
// record, and so is the list unless it is the caller's sampleIdx; copies share the pointers, so
// one copy must be dropped without freeing. parent and side name the link to fill in when the node
// is chosen.
struct CartNode {
    GxMat* idx = nullptr;
    GxStumpModel* stump = nullptr;
    int parent = 0;
    int side = 0; // 0 left, 1 right
    float gain = 0;
};

void splitByMatrix(bool rows, int comp, float threshold, GxMat* idx, GxMat** left, GxMat** right,
                   GxMat* trainData) {
    int m = rows ? trainData->rows : trainData->cols;
    // Either side may receive all samples, so both lists get room for m entries. The owners free
    // the first one if creating the second throws.
    GxMatPtr l(gxCreateMat(1, m, GX_32FC1)), r(gxCreateMat(1, m, GX_32FC1));
    int nl = 0, nr = 0;
    int num = idx ? igxVectorLength(idx) : m;
    for (int i = 0; i < num; i++) {
        int s = idx ? (int)*(const float*)gxVecPtr(idx, i) : i;
        float v = rows ? GX_MAT_ELEM(*trainData, float, s, comp)
                       : GX_MAT_ELEM(*trainData, float, comp, s);
        // The comparison must match that of stump and tree evaluation, so that a child is trained
        // on the samples that later reach it.
        if (v < threshold)
            l->data.fl[nl++] = (float)s;
        else
            r->data.fl[nr++] = (float)s;
    }
    // Only the column count is reduced to the entries written; the allocation stays as it is. An
    // empty side becomes a list of length 0.
    l->cols = nl;
    r->cols = nr;
    *left = l.release();
    *right = r.release();
}

} // namespace

void igxSplitRowSamples(int comp, float threshold, GxMat* idx, GxMat** left, GxMat** right,
                        void* userdata) {
    splitByMatrix(true, comp, threshold, idx, left, right, (GxMat*)userdata);
}

void igxSplitColSamples(int comp, float threshold, GxMat* idx, GxMat** left, GxMat** right,
                        void* userdata) {
    splitByMatrix(false, comp, threshold, idx, left, right, (GxMat*)userdata);
}

GxCartModel* gxTrainCART(GxMat* trainData, int flags, GxMat* trainClasses, GxMat* typeMask,
                         GxMat* missedMeasurementsMask, GxMat* compIdx, GxMat* sampleIdx,
                         GxMat* weights, void* trainParams) {
    const GxCartParams* params = (const GxCartParams*)trainParams;
    int s = params->count;
    // Growth is best-first: the newest node is divided, a stump is trained for each impure side,
    // and the candidate with the largest error reduction in the whole pool becomes the next node.
    // The numbers are copied into the arrays at the end.
    std::unique_ptr<GxCartModel, GxWeakDeleter> cart(createCart(s));
    GxSplitIdxFunc split = params->splitIdx;
    void* userdata = params->userdata;
    // The default splitters read the matrix from userdata, so the caller's userdata is replaced
    // along with the function. When components come from a callback, params->splitIdx has to be
    // supplied.
    if (!split) {
        split = GX_IS_ROW_SAMPLE(flags) ? igxSplitRowSamples : igxSplitColSamples;
        userdata = trainData;
    }
    auto train = [&](GxMat* idx) {
        return params->stumpConstructor(trainData, flags, trainClasses, typeMask,
                                        missedMeasurementsMask, compIdx, idx, weights,
                                        params->stumpTrainParams);
    };
    // A node's position in chosen is its number in the finished tree; pool holds trained
    // candidates not yet attached.
    std::vector<CartNode> chosen, pool;
    // Frees every stump and every list that is not the caller's, also on an error.
    auto cleanup = [&]() {
        for (std::vector<CartNode>* list : {&chosen, &pool})
            for (CartNode& node : *list) {
                if (node.stump) node.stump->release((GxWeakModel**)&node.stump);
                if (node.idx != sampleIdx) gxReleaseMat(&node.idx);
            }
        chosen.clear();
        pool.clear();
    };
    // The destructor runs cleanup on the normal return as well as on an exception.
    struct Guard {
        decltype(cleanup)& f;
        ~Guard() { f(); }
    } guard{cleanup};

    // With the space reserved, push_back does not reallocate, so a list already released to a new
    // node cannot be lost to a failed allocation.
    chosen.reserve(s);
    pool.reserve(2 * (size_t)s);
    // The root is stored and trained before count is tested, so count must be at least 1 for the
    // arrays to have room.
    chosen.push_back(CartNode{sampleIdx, nullptr, 0, 0, 0});
    chosen[0].stump = train(sampleIdx);
    while ((int)chosen.size() < s) {
        // Only the newest node needs dividing, as candidates from earlier nodes are already in the
        // pool.
        int parent = (int)chosen.size() - 1;
        GxStumpModel* ps = chosen[parent].stump;
        GxMat *lidx = nullptr, *ridx = nullptr;
        split(ps->compidx, ps->threshold, chosen[parent].idx, &lidx, &ridx, userdata);
        // These owners free the list of a side that is skipped below.
        GxMatPtr lists[2] = {GxMatPtr(lidx), GxMatPtr(ridx)};
        float perr[2] = {ps->lerror, ps->rerror};
        for (int side = 0; side < 2; side++) {
            // A side with zero error has nothing to gain from another split and stays a leaf.
            if (perr[side] == 0.0f) continue;
            // The list passes to the pool before the stump is trained, so cleanup can reach it if
            // training throws.
            pool.push_back(CartNode{lists[side].release(), nullptr, parent, side, 0});
            CartNode& node = pool.back();
            node.stump = train(node.idx);
            // How much error the split would remove: a side with error 0.30 whose stump leaves
            // 0.05 + 0.10 has a gain of 0.15.
            node.gain = perr[side] - (node.stump->lerror + node.stump->rerror);
        }
        // No impure side is left, so the tree ends with fewer nodes than asked for.
        if (pool.empty()) break;
        // The largest gain wins and the earliest candidate on a tie. There is no minimum, so even
        // a gain of zero or below is attached while nodes remain to be filled.
        size_t best = 0;
        for (size_t i = 1; i < pool.size(); i++)
            if (pool[i].gain > pool[best].gain) best = i;
        // Numbers given here start at 1, since the root is already in chosen. This leaves 0 free
        // to mean "no child" in the links.
        int number = (int)chosen.size();
        (pool[best].side == 0 ? cart->left : cart->right)[pool[best].parent] = number;
        chosen.push_back(pool[best]);
        // The gap is closed with the last candidate. The chosen node was copied first and the
        // record has no destructor, so its stump and list now belong to chosen alone.
        pool[best] = pool.back();
        pool.pop_back();
    }
    // Links still 0 become leaves, numbered in node order, left before right, and stored negated.
    // If node 1 is the root's left child in a tree of two nodes, left[0] = 1, right[0] = 0,
    // left[1] = -1 and right[1] = -2, with val holding the root's right output and then both
    // outputs of node 1.
    int leaf = 0;
    for (size_t i = 0; i < chosen.size(); i++) {
        cart->compidx[i] = chosen[i].stump->compidx;
        cart->threshold[i] = chosen[i].stump->threshold;
        if (cart->left[i] == 0) {
            cart->val[leaf] = chosen[i].stump->left;
            cart->left[i] = -leaf++;
        }
        if (cart->right[i] == 0) {
            cart->val[leaf] = chosen[i].stump->right;
            cart->right[i] = -leaf++;
        }
    }
    // May be less than params->count if the pool ran empty; the unused array entries remain zero.
    cart->count = (int)chosen.size();
    return cart.release();
}

namespace {

// Walks from the root to a leaf and returns its number. func is the public caller's name, so
// errors are reported under it.
int cartLeaf(GxWeakModel* classifier, GxMat* sample, const char* func) {
    if (!classifier)
        gxError(GX_ERR_INTERNAL, func, "Assertion: classifier != NULL failed", __FILE__, __LINE__);
    if (!sample)
        gxError(GX_ERR_INTERNAL, func, "Assertion: sample != NULL failed", __FILE__, __LINE__);
    if (GX_MAT_TYPE(sample->type) != GX_32FC1)
        gxError(GX_ERR_INTERNAL, func, "Assertion: GX_MAT_TYPE( sample->type ) == GX_32FC1 failed",
                __FILE__, __LINE__);
    if (sample->rows != 1 && sample->cols != 1)
        gxError(GX_ERR_INTERNAL, func, "Assertion: sample->rows == 1 || sample->cols == 1 failed",
                __FILE__, __LINE__);
    const GxCartModel* cart = (const GxCartModel*)classifier;
    int i = 0;
    // The root is always tested, hence the test at the end. No link leads back to node 0, so an
    // index of 0 or below is a leaf, and leaf 0 is simply 0.
    do {
        int c = cart->compidx[i];
        // A row sample is contiguous; in a column sample the components lie step bytes apart.
        float v = sample->rows == 1 ? sample->data.fl[c]
                                    : *(const float*)(sample->data.ptr + (size_t)c * sample->step);
        i = v < cart->threshold[i] ? cart->left[i] : cart->right[i];
    } while (i > 0);
    return -i;
}

} // namespace

float gxEvalCARTClassifier(GxWeakModel* classifier, GxMat* sample) {
    int leaf = cartLeaf(classifier, sample, "gxEvalCARTClassifier");
    return ((const GxCartModel*)classifier)->val[leaf];
}

// Gives the position in val instead of the value stored there.
float gxEvalCARTClassifierIdx(GxWeakModel* classifier, GxMat* sample) {
    return (float)cartLeaf(classifier, sample, "gxEvalCARTClassifierIdx");
}

void igxCartRelease(GxWeakModel** classifier) {
    if (!classifier || !*classifier) return;
    // Deleting as CartStorage also frees the vectors behind the model's arrays.
    delete (CartStorage*)*classifier;
    *classifier = nullptr;
}

// ---- boosting ---------------------------------------------------------------------------------

struct GxBoostState {
    int type;
    int count;             // samples taking part
    std::vector<int> list; // their numbers; empty: 0 .. count - 1
    std::vector<float> F;  // logit boosting: sum of the weak outputs per sample
    // Turns a position among the samples taking part into a sample number. Vectors of weights,
    // classes and outputs are addressed by that number, not by the position.
    int sample(int j) const { return list.empty() ? j : list[j]; }
};

namespace {

typedef void (*BoostBeginFunc)(GxMat* trainClasses, GxMat* weakTrainVals, GxMat* weights,
                               GxBoostState* state);
typedef float (*BoostStepFunc)(GxMat* weakEvalVals, GxMat* trainClasses, GxMat* weakTrainVals,
                               GxMat* weights, GxBoostState* state);

void boostBegin(GxMat* trainClasses, GxMat* weakTrainVals, GxMat*, GxBoostState* state) {
    for (int j = 0; j < state->count; j++) {
        int s = state->sample(j);
        // Classes 0 and 1 become responses -1 and +1. The starting weights are left to the caller.
        gxVecF(weakTrainVals, s) = 2.0f * gxVecF(trainClasses, s) - 1.0f;
    }
}

void logitBoostUpdate(GxMat* trainClasses, GxMat* weakTrainVals, GxMat* weights,
                      GxBoostState* state) {
    for (int j = 0; j < state->count; j++) {
        int s = state->sample(j);
        // p is the current probability of class 1. With F = 0 it is 0.5, the weight 0.25 and the
        // response +2 or -2.
        float p = 1.0f / (1.0f + expf(-state->F[s]));
        float w = p * (1.0f - p);
        // The floor keeps samples that are already well fitted from losing all weight.
        gxVecF(weights, s) = w < 0.0001f ? 0.0001f : w;
        // The responses are (y - p) / (p * (1 - p)) reduced for y = 1 and y = 0. The floor of 0.01
        // under the divisor limits them to between -100 and 100. A class other than exactly 1
        // counts as 0.
        if (gxVecF(trainClasses, s) == 1.0f)
            gxVecF(weakTrainVals, s) = 1.0f / std::max(p, 0.01f);
        else
            gxVecF(weakTrainVals, s) = -1.0f / std::max(1.0f - p, 0.01f);
    }
}

void logitBoostBegin(GxMat* trainClasses, GxMat* weakTrainVals, GxMat* weights,
                     GxBoostState* state) {
    // Sized for all samples rather than for count, because it is addressed by sample number.
    state->F.assign(igxVectorLength(trainClasses), 0.0f);
    logitBoostUpdate(trainClasses, weakTrainVals, weights, state);
}

void checkBoostArgs(GxMat* weakEvalVals, GxMat* trainClasses, GxMat* weights, bool spacedText) {
    GXB_ASSERT(weakEvalVals != NULL);
    GXB_ASSERT(GX_MAT_TYPE(weakEvalVals->type) == GX_32FC1);
    GXB_ASSERT(trainClasses != NULL);
    GXB_ASSERT(GX_MAT_TYPE(trainClasses->type) == GX_32FC1);
    GXB_ASSERT(weights != NULL);
    // The flag changes only the wording of the message, not the test.
    GXB_ASSERT_TEXT(GX_MAT_TYPE(weights->type) == GX_32FC1,
                    spacedText ? "GX_MAT_TYPE( weights ->type ) == GX_32FC1"
                               : "GX_MAT_TYPE( weights->type ) == GX_32FC1");
}

void normalizeWeights(GxMat* weights, const GxBoostState* state) {
    // Samples not taking part are neither summed nor changed. The sum must be above zero for the
    // division to be meaningful.
    float sum = 0.0f;
    for (int j = 0; j < state->count; j++) sum += gxVecF(weights, state->sample(j));
    for (int j = 0; j < state->count; j++) gxVecF(weights, state->sample(j)) /= sum;
}

float dabStep(GxMat* weakEvalVals, GxMat* trainClasses, GxMat*, GxMat* weights,
              GxBoostState* state) {
    checkBoostArgs(weakEvalVals, trainClasses, weights, true);
    // The outputs are compared exactly, so the weak classifier has to return -1 or +1, as a
    // classification stump does.
    auto missed = [&](int s) {
        return 2.0f * gxVecF(trainClasses, s) - 1.0f != gxVecF(weakEvalVals, s);
    };
    float sumw = 0.0f, err = 0.0f;
    for (int j = 0; j < state->count; j++) {
        int s = state->sample(j);
        float w = gxVecF(weights, s);
        sumw += w;
        if (missed(s)) err += w;
    }
    err /= sumw;
    // This is log((1 - err) / err). For err = 0.2 the coefficient is log 4, about 1.386, and
    // missed weights grow by 4: 0.8 missed against 0.8 correct, so each group holds half the
    // weight after normalizing. The clamp keeps it finite, about 11.5, when nothing is missed.
    float a = -igxClampedLogit(err);
    float factor = expf(a);
    for (int j = 0; j < state->count; j++) {
        int s = state->sample(j);
        if (missed(s)) gxVecF(weights, s) *= factor;
    }
    normalizeWeights(weights, state);
    return a;
}

float rabStep(GxMat* weakEvalVals, GxMat* trainClasses, GxMat*, GxMat* weights,
              GxBoostState* state) {
    checkBoostArgs(weakEvalVals, trainClasses, weights, true);
    int m = igxVectorLength(weakEvalVals);
    int ynum = igxVectorLength(trainClasses);
    int wnum = igxVectorLength(weights);
    GXB_ASSERT(m == ynum);
    GXB_ASSERT(m == wnum);
    for (int j = 0; j < state->count; j++) {
        int s = state->sample(j);
        // The weak output is taken as a probability of class 1, and the factor is exp of half its
        // logit, with the sign set by the class. For an output of 0.8 the weight is halved in
        // class 1 and doubled in class 0.
        gxVecF(weights, s) *=
            expf(igxClampedLogit(gxVecF(weakEvalVals, s)) * (0.5f - gxVecF(trainClasses, s)));
    }
    normalizeWeights(weights, state);
    return 1.0f;
}

float lbStep(GxMat* weakEvalVals, GxMat* trainClasses, GxMat* weakTrainVals, GxMat* weights,
             GxBoostState* state) {
    // The sums must be updated first, as the weights and responses are recomputed from them.
    // Unlike in the other steps, the old weights are overwritten, not scaled, and they are not
    // normalized.
    for (int j = 0; j < state->count; j++) {
        int s = state->sample(j);
        state->F[s] += gxVecF(weakEvalVals, s);
    }
    logitBoostUpdate(trainClasses, weakTrainVals, weights, state);
    return 1.0f;
}

float gabStep(GxMat* weakEvalVals, GxMat* trainClasses, GxMat*, GxMat* weights,
              GxBoostState* state) {
    checkBoostArgs(weakEvalVals, trainClasses, weights, false);
    for (int j = 0; j < state->count; j++) {
        int s = state->sample(j);
        // The exponent is minus the signed class times the output: 0.5 scales a sample of class 1
        // by about 0.61 and one of class 0 by about 1.65.
        gxVecF(weights, s) *=
            expf(-(2.0f * gxVecF(trainClasses, s) - 1.0f) * gxVecF(weakEvalVals, s));
    }
    normalizeWeights(weights, state);
    return 1.0f;
}

// Both tables are indexed by the boosting type, so their order must follow the values of
// GX_DABCLASS to GX_GABCLASS.
const BoostBeginFunc boostBeginTable[4] = {boostBegin, boostBegin, logitBoostBegin, boostBegin};
const BoostStepFunc boostStepTable[4] = {dabStep, rabStep, lbStep, gabStep};

} // namespace

GxBoostState* igxBoostStart(GxMat* trainClasses, GxMat* weakTrainVals, GxMat* weights,
                            GxMat* sampleIdx, int type) {
    // The type indexes the function tables, here and in each later igxBoostNext, so it is checked
    // before any use.
    GX_Assert(type >= GX_DABCLASS && type <= GX_GABCLASS);
    std::unique_ptr<GxBoostState> state(new GxBoostState);
    state->type = type;
    if (sampleIdx) {
        state->count = igxVectorLength(sampleIdx);
        state->list.resize(state->count);
        // The numbers are copied, so sampleIdx need not outlive this call.
        for (int j = 0; j < state->count; j++) state->list[j] = igxIndexAt(sampleIdx, j);
    } else {
        state->count = igxVectorLength(trainClasses);
    }
    // Fills weakTrainVals for the first weak classifier; logit boosting also overwrites the
    // weights. The state then goes through igxBoostNext once per weak classifier and is freed by
    // igxBoostEnd.
    boostBeginTable[type](trainClasses, weakTrainVals, weights, state.get());
    return state.release();
}

float igxBoostNext(GxMat* weakEvalVals, GxMat* trainClasses, GxMat* weakTrainVals, GxMat* weights,
                   GxBoostState* state) {
    return boostStepTable[state->type](weakEvalVals, trainClasses, weakTrainVals, weights, state);
}

void igxBoostEnd(GxBoostState** state) {
    if (!state) return;
    delete *state;
    *state = nullptr;
}

float igxClampedLogit(float p) {
    // Probabilities of 0 and 1 would give infinite logits. The limits keep the result within about
    // -11.5 to 11.5; 0.5 gives 0.
    if (std::min(p, 0.99999f) <= 0.00001f)
        p = 0.00001f;
    else if (p >= 0.99999f)
        p = 0.99999f;
    return logf(p / (1.0f - p));
}

GxMat* gxTrimWeights(GxMat* weights, GxMat* idx, float factor) {
    if (GX_MAT_TYPE(weights->type) != GX_32FC1)
        gxError(GX_ERR_INTERNAL, "gxTrimWeights",
                "Assertion: GX_MAT_TYPE( weights->type ) == GX_32FC1 failed", __FILE__, __LINE__);
    // A rate outside the open range 0 to 1, or a NaN, turns trimming off.
    if (!(factor > 0.0f && factor < 1.0f)) return idx;
    int n = idx ? igxVectorLength(idx) : igxVectorLength(weights);
    if (n == 0) return idx;
    std::vector<float> buf(n);
    float total = 0.0f;
    for (int i = 0; i < n; i++) {
        buf[i] = gxVecF(weights, igxIndexAt(idx, i));
        total += buf[i];
    }
    std::sort(buf.begin(), buf.end());
    // c is the weight that may still be dropped. With weights 0.1, 0.2, 0.3, 0.4 and a factor of
    // 0.75 it starts at 0.25, falls to 0.15 after the first and below 0 at the second, so k stops
    // at 1 and 0.2 is the lightest weight kept. Stopping at n - 1 retains at least the heaviest
    // sample.
    float c = (1.0f - factor) * total;
    int k = 0;
    while (k < n - 1) {
        c -= buf[k];
        if (!(c > 0.0f)) break;
        k++;
    }
    float d = buf[k];
    // Moving back to the first weight equal to d keeps all equal weights together. It also makes n
    // - r the exact number of entries that pass the comparison with d below, which sizes the list.
    int r = k;
    while (r > 0 && buf[r - 1] == d) r--;
    if (r == 0) {
        // A float list can be handed back as it is. Other index types are converted, because the
        // trainers read sample lists as floats.
        if (!idx || GX_MAT_TYPE(idx->type) == GX_32FC1) return idx;
        d = -FLT_MAX; // another index type: every entry is kept, as floats
    }
    GxMat* list = gxCreateMat(1, n - r, GX_32FC1);
    int j = 0;
    // Goes through the original entries, not the sorted weights, so the new list keeps the order
    // of idx.
    for (int i = 0; i < n; i++) {
        int s = igxIndexAt(idx, i);
        if (gxVecF(weights, s) >= d) list->data.fl[j++] = (float)s;
    }
    return list;
}
