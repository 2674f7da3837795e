// Histograms: creation and ranges, bin statistics and comparison over dense or sparse
// bins, calculation from planes, back projection and Bayesian probabilities.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gx/histogram.hpp"
#include "gycore/array.h"
#include "gycore/saturate.h"
#include "plane.h"

namespace {

// The bins of a histogram (or of a bare matrix): dense, a flat float array, or sparse.
struct Bins {
    // binsOf sets either sparse or dense, and the helpers below choose their path by testing
    // sparse alone. Neither pointer is owned, so the matrix must outlive the view.
    GxSparseMat* sparse = nullptr;
    float* dense = nullptr;
    int dims = 0;
    int size[GX_MAX_DIM] = {};
    // Product of the sizes, hence the start at 1. For sparse bins it covers the whole grid, stored
    // or not, which the correlation in compareBins relies on.
    size_t total = 1;
};

// Builds a view without copying bins, so writes through it change the matrix behind arr even
// though arr is const.
Bins binsOf(const GxArr* arr) {
    Bins b;
    if (GX_IS_SPARSE_MAT(arr)) {
        b.sparse = (GxSparseMat*)arr;
        b.dims = b.sparse->dims;
        std::copy(b.sparse->size, b.sparse->size + b.dims, b.size);
        if (GX_MAT_TYPE(b.sparse->type) != GX_32FC1)
            GX_ERROR(GX_ERR_UNSUPPORTED_FORMAT, "histogram bins must be 32FC1");
    } else if (GX_IS_MATND(arr)) {
        const GxMatND* m = (const GxMatND*)arr;
        // The dense loops walk total floats from the first one, which is right only when the data
        // has no gaps between rows.
        if (GX_MAT_TYPE(m->type) != GX_32FC1 || !GX_IS_MAT_CONT(m->type))
            GX_ERROR(GX_ERR_UNSUPPORTED_FORMAT, "histogram bins must be continuous 32FC1");
        b.dense = (float*)m->data.ptr;
        b.dims = m->dims;
        for (int i = 0; i < b.dims; i++) b.size[i] = m->dim[i].size;
    } else {
        GX_ERROR(GX_ERR_BAD_ARG, "histogram bins must be a GxMatND or a GxSparseMat");
    }
    for (int i = 0; i < b.dims; i++) b.total *= (size_t)b.size[i];
    return b;
}

// Returns its argument so that the check can sit inside an expression such as
// binsOf(checked(hist)->bins) and run before the header is read.
const GxHistogram* checked(const GxHistogram* h) {
    if (!GX_IS_HIST(h)) GX_ERROR(GX_ERR_BAD_ARG, "invalid histogram header");
    return h;
}

// Gives a writable reference even from a const matrix; scaleBins and countPixels change bins
// through it.
float& nodeValue(const GxSparseMat* m, GxSparseNode* n) {
    return *(float*)GX_NODE_VAL(m, n);
}

// Calls f(value, indices) for each stored sparse bin.
template <typename F> void forEachNode(const GxSparseMat* m, F f) {
    GxSparseMatIterator it;
    // The node is passed as a third argument so that a callback can reuse its hash value. A
    // callback must not remove nodes, because the iterator still has to step on from the current
    // one.
    for (GxSparseNode* n = gxInitSparseMatIterator(m, &it); n; n = gxGetNextSparseNode(&it))
        f(nodeValue(m, n), GX_NODE_IDX(m, n), n);
}

float sparseValue(const GxSparseMat* m, const int* idx, const unsigned* hash) {
    // A bin without a node reads as zero. The hash of a node with the same indices can be handed
    // in to spare computing it again; null means none is at hand.
    GxSparseNode* n = gxSparseMatNode((GxSparseMat*)m, idx, 0, hash);
    return n ? nodeValue(m, n) : 0.f;
}

// Unstored sparse bins are zero, so adding the stored ones gives the full sum. It is kept in
// double to limit rounding over many float bins.
double sumOf(const Bins& b) {
    double s = 0;
    if (b.sparse)
        forEachNode(b.sparse, [&](float v, const int*, GxSparseNode*) { s += v; });
    else
        for (size_t i = 0; i < b.total; i++) s += b.dense[i];
    return s;
}

void scaleBins(const Bins& b, double scale) {
    if (b.sparse)
        forEachNode(b.sparse, [&](float& v, const int*, GxSparseNode*) { v = (float)(v * scale); });
    else
        for (size_t i = 0; i < b.total; i++) b.dense[i] = (float)(b.dense[i] * scale);
}

void normalizeBins(const Bins& b, double factor) {
    // Bins 1 and 3 with factor 1 have the sum 4, so they are scaled by 0.25 to 0.25 and 0.75. A
    // sum within DBL_EPSILON of zero, as in an empty histogram, sets the bins to 0 instead of
    // dividing by it.
    double sum = sumOf(b);
    scaleBins(b, std::fabs(sum) > DBL_EPSILON ? factor / sum : 0.0);
}

// Sums of a comparison over bin pairs (x, y).
struct PairSums {
    // sx and sy are plain sums, qx and qy sums of squares, p the sum of products; inter, bh and
    // chi each serve one method. add leaves sy and qy to the caller, because in the sparse case
    // its pairs leave out bins stored only in y.
    double sx = 0, sy = 0, qx = 0, qy = 0, p = 0, inter = 0, bh = 0, chi = 0;
    void add(double x, double y) {
        sx += x, qx += x * x, p += x * y, inter += std::min(x, y), bh += std::sqrt(x * y);
        // Two empty bins would give 0 / 0, so they add nothing. For 3 and 1 the term is 4 / 4 = 1.
        if (std::fabs(x + y) > DBL_EPSILON) chi += (x - y) * (x - y) / (x + y);
    }
};

// Gathers the sums for all methods in one go, then picks the formula. Sizes and kind must agree,
// because dense bins are paired by flat position and sparse ones by looking up the indices of one
// side in the other.
double compareBins(const GxArr* a, const GxArr* b, int method) {
    Bins x = binsOf(a), y = binsOf(b);
    if (x.dims != y.dims || !std::equal(x.size, x.size + x.dims, y.size) ||
        (x.sparse == nullptr) != (y.sparse == nullptr))
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "the histograms differ in geometry or kind");
    if (method < GX_COMP_CORREL || method > GX_COMP_BHATTACHARYYA)
        GX_ERROR(GX_ERR_BAD_FLAG, "unknown comparison method");
    PairSums s;
    if (!x.sparse) {
        for (size_t i = 0; i < x.total; i++) {
            double u = x.dense[i], v = y.dense[i];
            s.add(u, v);
            s.sy += v, s.qy += v * v;
        }
    } else {
        // Walks the bins stored in x and takes zero where y has no partner. For non-negative bins
        // this completes the products, minima and square roots, since a bin missing from x adds
        // nothing to them.
        forEachNode(x.sparse, [&](float u, const int* idx, GxSparseNode* n) {
            s.add(u, sparseValue(y.sparse, idx, &n->hashval));
        });
        // The sums over y need a walk of their own, because the walk over x does not meet bins
        // that only y has.
        forEachNode(y.sparse, [&](float v, const int* idx, GxSparseNode* n) {
            s.sy += v, s.qy += (double)v * v;
            if (std::fabs(sparseValue(x.sparse, idx, &n->hashval)) < DBL_EPSILON) s.chi += v;
        });
    }
    switch (method) {
    case GX_COMP_CORREL: {
        // Means are taken over the whole grid, so unstored bins count as zeros and sparse bins
        // correlate like dense ones of the same content.
        double n = (double)x.total;
        double den = (s.qy - s.sy * s.sy / n) * (s.qx - s.sx * s.sx / n);
        // den is zero when either histogram is flat and has no variance to correlate; the result
        // is then 1 rather than a division by zero.
        return std::fabs(den) > DBL_EPSILON ? (s.p - s.sx * s.sy / n) / std::sqrt(den) : 1.0;
    }
    case GX_COMP_CHISQR:
        return s.chi;
    case GX_COMP_INTERSECT:
        return s.inter;
    default: {
        // Two equal histograms of sum 4 have bh = 4 and norm = 1 / 4, hence distance 0. Two empty
        // ones keep norm = 1 with bh = 0 and get distance 1. The max stops rounding from putting a
        // small negative number under the root.
        double norm = s.sx * s.sy > FLT_EPSILON ? 1 / std::sqrt(s.sx * s.sy) : 1.0;
        return std::sqrt(std::max(1 - s.bh * norm, 0.0));
    }
    }
}

// Bin of value v in dimension d of n bins, -1 outside the ranges.
int binIndex(const GxHistogram* h, int d, int n, double v) {
    if (GX_IS_UNIFORM_HIST(h)) {
        double lo = h->thresh[d][0], hi = h->thresh[d][1];
        // With 8 bins over 0 to 256, v = 100 gives 3.125 and so bin 3, while 256 gives 8 and is
        // outside. The range is tested on the double before the cast, so huge values and NaN end
        // as -1.
        double i = std::floor((v - lo) * n / (hi - lo));
        return i >= 0 && i < n ? (int)i : -1;
    }
    const float* e = h->thresh2[d];
    // Finds the first edge above v; the bin starts one edge earlier. With edges 0, 10, 20 the
    // value 10 gives k = 2 and bin 1, while 20 gives k = 3 and -1, since the last edge is
    // exclusive. A value below the first edge gives k = 0 and also -1.
    int k = (int)(std::upper_bound(e, e + n + 1, v, [](double a, float b) { return a < b; }) - e);
    return k > 0 && k <= n ? k - 1 : -1;
}

// The planes of a calculation and the bin index of their pixels.
struct PlaneBins {
    std::vector<gxi::Plane> planes;
    std::vector<std::vector<int>> lut; // 8-bit planes: the bin of each byte value
    const GxHistogram* hist;
    Bins bins;

    // Takes one plane per histogram dimension, so arr must hold at least that many entries. hist
    // and bins refer to the caller's histogram, which must outlive this object.
    PlaneBins(GxArr** arr, const GxHistogram* h) : hist(h), bins(binsOf(h->bins)) {
        if (!arr) GX_ERROR(GX_ERR_NULL_POINTER, "null plane list");
        if (!GX_HIST_HAS_RANGES(h)) GX_ERROR(GX_ERR_BAD_ARG, "the histogram has no bin ranges");
        for (int d = 0; d < bins.dims; d++) {
            planes.push_back(gxi::planeOf(arr[d], "gxCalcArrHist"));
            const gxi::Plane& p = planes.back();
            // All planes are read at the same coordinates and as one pixel type, so each has to
            // match the first.
            if (p.type != planes[0].type || !gxi::sameSize(p, planes[0]))
                GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "the planes differ in size or type");
        }
        int type = planes[0].type;
        if (type != GX_8UC1 && type != GX_32FC1)
            GX_ERROR(GX_ERR_UNSUPPORTED_FORMAT, "planes must be 8UC1 or 32FC1");
        if (type == GX_8UC1)
            for (int d = 0; d < bins.dims; d++) {
                lut.emplace_back(256);
                // The range test and bin search run once per byte value, which leaves a table
                // lookup per pixel. Bytes outside the ranges hold -1.
                for (int v = 0; v < 256; v++) lut[d][v] = binIndex(h, d, bins.size[d], v);
            }
    }
    int width() const { return planes[0].width; }
    int height() const { return planes[0].height; }
    // The indices of pixel (x, y); false when it is outside the ranges.
    bool index(int x, int y, int* idx) const {
        for (int d = 0; d < bins.dims; d++) {
            // The table is filled only for 8-bit planes, so an empty one means float planes, whose
            // bin is worked out for each pixel.
            idx[d] = lut.empty() ? binIndex(hist, d, bins.size[d], planes[d].row<float>(y)[x])
                                 : lut[d][planes[d].row<uchar>(y)[x]];
            // One dimension out of range rejects the pixel. The rest of idx is then not filled in,
            // so callers use idx only after a true result.
            if (idx[d] < 0) return false;
        }
        return true;
    }
    size_t offset(const int* idx) const {
        size_t o = 0;
        // Row-major position with the last index running fastest: sizes 4 and 5 with indices 2 and
        // 3 give 2 * 5 + 3 = 13.
        for (int d = 0; d < bins.dims; d++) o = o * bins.size[d] + idx[d];
        return o;
    }
};

void clearBins(const Bins& b) {
    if (b.sparse)
        gxClearSparseMat(b.sparse);
    else
        std::fill(b.dense, b.dense + b.total, 0.f);
}

// Adds 1 to the bins of the pixels of rect (of the planes) where mask (may be null) is set.
void countPixels(const PlaneBins& pb, const Bins& dst, GxRect r, const gxi::Plane* mask) {
    // dst may be other bins than pb.bins, as in gxCalcArrBackProjectPatch, but must have the same
    // sizes, because offset uses those of pb. Counts are added to what dst holds, so a fresh count
    // needs clearBins first.
    int idx[GX_MAX_DIM];
    // With one 8-bit plane and dense bins, pixels are first counted by byte value and mapped to
    // bins once per value at the end.
    if (!dst.sparse && pb.bins.dims == 1 && !pb.lut.empty()) {
        // Four count tables break the dependency between runs of equal bytes.
        unsigned counts[4][256] = {};
        for (int y = r.y; y < r.y + r.height; y++) {
            const uchar* s = pb.planes[0].row<uchar>(y) + r.x;
            const uchar* m = mask ? mask->row<uchar>(y) + r.x : nullptr;
            int x = 0;
            // A mask needs a test per pixel, so masked rows go entirely through the single-step
            // loop; without a mask that loop takes just the last pixels, three at most.
            if (!m)
                for (; x + 4 <= r.width; x += 4) {
                    counts[0][s[x]]++;
                    counts[1][s[x + 1]]++;
                    counts[2][s[x + 2]]++;
                    counts[3][s[x + 3]]++;
                }
            for (; x < r.width; x++)
                if (!m || m[x]) counts[0][s[x]]++;
        }
        for (int v = 0; v < 256; v++) {
            unsigned c = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
            // Bytes outside the ranges are dropped here. Several byte values can share a bin, so
            // their counts are added up.
            if (c && pb.lut[0][v] >= 0) dst.dense[pb.lut[0][v]] += (float)c;
        }
        return;
    }
    for (int y = r.y; y < r.y + r.height; y++) {
        const uchar* m = mask ? mask->row<uchar>(y) : nullptr;
        for (int x = r.x; x < r.x + r.width; x++) {
            if ((m && !m[x]) || !pb.index(x, y, idx)) continue;
            // Counting needs a node to add to, so 1 asks for one to be made where none is stored;
            // the lookup in sparseValue passes 0.
            if (dst.sparse)
                nodeValue(dst.sparse, gxSparseMatNode(dst.sparse, idx, 1)) += 1;
            else
                dst.dense[pb.offset(idx)] += 1;
        }
    }
}

// Makes a histogram of the same sizes, kind and ranges but with no counts. The caller has to
// release it.
GxHistogram* createLike(const GxHistogram* src) {
    Bins b = binsOf(src->bins);
    GxHistogram* h = gxCreateHist(b.dims, b.size, b.sparse ? GX_HIST_SPARSE : GX_HIST_ARRAY);
    if (GX_HIST_HAS_RANGES(src)) {
        float* uniform[GX_MAX_DIM];
        // Uniform limits are stored inside the header, while gxSetHistBinRanges wants an array of
        // pointers. It copies the values, so this array needs to last only for the call.
        for (int d = 0; d < b.dims; d++) uniform[d] = (float*)src->thresh[d];
        gxSetHistBinRanges(h, GX_IS_UNIFORM_HIST(src) ? uniform : src->thresh2,
                           GX_IS_UNIFORM_HIST(src));
    }
    return h;
}

} // namespace

GxHistogram* gxCreateHist(int dims, const int* sizes, int type, float** ranges, int uniform) {
    if (dims < 1 || dims > GX_MAX_DIM || !sizes)
        GX_ERROR(GX_ERR_BAD_SIZE, "a histogram has 1 to 32 dimensions");
    for (int i = 0; i < dims; i++)
        if (sizes[i] < 1) GX_ERROR(GX_ERR_BAD_SIZE, "every bin count must be positive");
    if (type != GX_HIST_ARRAY && type != GX_HIST_SPARSE)
        GX_ERROR(GX_ERR_BAD_FLAG, "histogram type must be GX_HIST_ARRAY or GX_HIST_SPARSE");
    // Value-initialisation leaves thresh2 null, which matters because gxSetHistBinRanges and
    // gxReleaseHist both free it.
    GxHistogram* h = new GxHistogram{};
    h->type = GX_HIST_MAGIC_VAL;
    if (type == GX_HIST_SPARSE) {
        h->bins = gxCreateSparseMat(dims, sizes, GX_32FC1);
    } else {
        h->bins = gxCreateMatND(dims, sizes, GX_32FC1);
        gxSetZero(h->bins);
    }
    if (ranges) gxSetHistBinRanges(h, ranges, uniform);
    return h;
}

// ranges[d] holds two limits when uniform is set, otherwise one edge more than dimension d has
// bins. The values are copied.
void gxSetHistBinRanges(GxHistogram* hist, float** ranges, int uniform) {
    checked(hist);
    if (!ranges) GX_ERROR(GX_ERR_NULL_POINTER, "null ranges");
    Bins b = binsOf(hist->bins);
    std::free(hist->thresh2);
    hist->thresh2 = nullptr;
    // The flags are cleared before the new ranges are checked and set again at the end. If a check
    // fails, the histogram counts as having no ranges and PlaneBins refuses it.
    hist->type &= ~(GX_HIST_UNIFORM_FLAG | GX_HIST_RANGES_FLAG);
    if (uniform) {
        for (int d = 0; d < b.dims; d++) {
            hist->thresh[d][0] = ranges[d][0];
            hist->thresh[d][1] = ranges[d][1];
            // The negated comparison refuses NaN as well. binIndex divides by the difference of
            // the limits, which must not be zero.
            if (!(ranges[d][0] < ranges[d][1]))
                GX_ERROR(GX_ERR_BAD_ARG, "a uniform range needs low < high");
        }
        hist->type |= GX_HIST_UNIFORM_FLAG | GX_HIST_RANGES_FLAG;
        return;
    }
    size_t edges = 0;
    for (int d = 0; d < b.dims; d++) edges += (size_t)b.size[d] + 1;
    // One block holds the pointers followed by all edges, so a single free releases both. Sizes 4
    // and 2 need 2 pointers and 5 + 3 = 8 floats.
    void* block = std::malloc(sizeof(float*) * b.dims + sizeof(float) * edges);
    if (!block) GX_ERROR(GX_ERR_NO_MEMORY, "out of memory");
    hist->thresh2 = (float**)block;
    float* e = (float*)(hist->thresh2 + b.dims);
    for (int d = 0; d < b.dims; d++) {
        hist->thresh2[d] = e;
        for (int k = 0; k <= b.size[d]; k++) {
            e[k] = ranges[d][k];
            // Equal edges are allowed and make a bin that receives nothing: with 0, 5, 5, 10 the
            // value 5 falls into bin 2, not bin 1.
            if (k > 0 && e[k] < e[k - 1]) GX_ERROR(GX_ERR_BAD_ARG, "bin edges must not decrease");
        }
        e += b.size[d] + 1;
    }
    hist->type |= GX_HIST_RANGES_FLAG;
}

// Accepts a null argument or a pointer to null, and resets the caller's pointer, so a second call
// does nothing.
void gxReleaseHist(GxHistogram** hist) {
    if (!hist || !*hist) return;
    GxHistogram* h = *hist;
    checked(h);
    if (GX_IS_SPARSE_MAT(h->bins)) {
        GxSparseMat* s = (GxSparseMat*)h->bins;
        gxReleaseSparseMat(&s);
    } else {
        GxMatND* m = (GxMatND*)h->bins;
        gxReleaseMatND(&m);
    }
    // Each part goes back the way it came: thresh2 from malloc, the header from new.
    std::free(h->thresh2);
    delete h;
    *hist = nullptr;
}

void gxClearHist(GxHistogram* hist) {
    clearBins(binsOf(checked(hist)->bins));
}

void gxCopyHist(const GxHistogram* src, GxHistogram** dst) {
    checked(src);
    if (!dst) GX_ERROR(GX_ERR_NULL_POINTER, "null destination");
    // Copying a histogram onto itself must stop here, since the next step would release the
    // source.
    if (*dst == src) return;
    // *dst must be null or a valid histogram. It is null after this call and set only at the end,
    // so a failed copy leaves no dangling pointer.
    gxReleaseHist(dst);
    GxHistogram* h = createLike(src);
    Bins from = binsOf(src->bins);
    if (from.sparse) {
        // createLike has already made an empty sparse matrix, which must be released before the
        // clone takes its place.
        GxSparseMat* old = (GxSparseMat*)h->bins;
        gxReleaseSparseMat(&old);
        h->bins = gxCloneSparseMat(from.sparse);
    } else {
        std::copy(from.dense, from.dense + from.total, binsOf(h->bins).dense);
    }
    *dst = h;
}

void gxGetMinMaxHistValue(const GxHistogram* hist, float* min_value, float* max_value, int* min_idx,
                          int* max_idx) {
    Bins b = binsOf(checked(hist)->bins);
    float lo = 0, hi = 0;
    int lo_at[GX_MAX_DIM], hi_at[GX_MAX_DIM];
    // A sparse histogram with no stored bins reports these -1 positions, with 0 as both values.
    std::fill(lo_at, lo_at + b.dims, -1);
    std::fill(hi_at, hi_at + b.dims, -1);
    if (b.sparse) {
        bool first = true;
        // Only stored bins compete, so an unstored zero is not reported as the minimum.
        forEachNode(b.sparse, [&](float v, const int* idx, GxSparseNode*) {
            if (first || v < lo) lo = v, std::copy(idx, idx + b.dims, lo_at);
            if (first || v > hi) hi = v, std::copy(idx, idx + b.dims, hi_at);
            first = false;
        });
    } else {
        size_t lo_i = 0, hi_i = 0;
        for (size_t i = 1; i < b.total; i++) {
            // Strict comparisons keep the first of several equal bins.
            if (b.dense[i] < b.dense[lo_i]) lo_i = i;
            if (b.dense[i] > b.dense[hi_i]) hi_i = i;
        }
        lo = b.dense[lo_i], hi = b.dense[hi_i];
        for (int d = b.dims - 1; d >= 0; d--) {
            // Undoes PlaneBins::offset from the last dimension up: with sizes 4 and 5, position 13
            // gives 13 % 5 = 3 and then 13 / 5 = 2.
            lo_at[d] = (int)(lo_i % b.size[d]), lo_i /= b.size[d];
            hi_at[d] = (int)(hi_i % b.size[d]), hi_i /= b.size[d];
        }
    }
    if (min_value) *min_value = lo;
    if (max_value) *max_value = hi;
    if (min_idx) std::copy(lo_at, lo_at + b.dims, min_idx);
    if (max_idx) std::copy(hi_at, hi_at + b.dims, max_idx);
}

void gxNormalizeHist(GxHistogram* hist, double factor) {
    normalizeBins(binsOf(checked(hist)->bins), factor);
}

void gxThreshHist(GxHistogram* hist, double threshold) {
    Bins b = binsOf(checked(hist)->bins);
    if (!b.sparse) {
        // A bin equal to the threshold is cleared too, and so is NaN, because the test is negated.
        for (size_t i = 0; i < b.total; i++)
            if (!(b.dense[i] > threshold)) b.dense[i] = 0;
        return;
    }
    // Removing nodes during the walk would upset the iterator, so their indices are gathered
    // first, dims integers per bin.
    std::vector<int> dropped;
    forEachNode(b.sparse, [&](float v, const int* idx, GxSparseNode*) {
        if (!(v > threshold)) dropped.insert(dropped.end(), idx, idx + b.dims);
    });
    for (size_t i = 0; i < dropped.size(); i += b.dims) gxSparseMatRemove(b.sparse, &dropped[i]);
}

double gxCompareHist(const GxHistogram* hist1, const GxHistogram* hist2, int method) {
    return compareBins(checked(hist1)->bins, checked(hist2)->bins, method);
}

void gxCalcArrHist(GxArr** planes, GxHistogram* hist, int accumulate, const GxArr* mask) {
    PlaneBins pb(planes, checked(hist));
    gxi::Plane m;
    if (mask) {
        m = gxi::planeOf(mask, "gxCalcArrHist");
        if (m.type != GX_8UC1 || !gxi::sameSize(m, pb.planes[0]))
            GX_ERROR(GX_ERR_BAD_MASK, "the mask must be 8UC1 of the planes' size");
    }
    // Clearing waits until planes and mask have passed the checks, so a refused call keeps the old
    // counts.
    if (!accumulate) clearBins(pb.bins);
    countPixels(pb, pb.bins, GxRect{0, 0, pb.width(), pb.height()}, mask ? &m : nullptr);
}

void gxCalcArrBackProject(GxArr** planes, GxArr* dst, const GxHistogram* hist) {
    PlaneBins pb(planes, checked(hist));
    gxi::Plane d = gxi::planeOf(dst, "gxCalcArrBackProject");
    if ((d.type != GX_8UC1 && d.type != GX_32FC1) || !gxi::sameSize(d, pb.planes[0]))
        GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "dst must be 8UC1 or 32FC1 of the planes' size");
    int idx[GX_MAX_DIM];
    for (int y = 0; y < pb.height(); y++)
        for (int x = 0; x < pb.width(); x++) {
            // Pixels outside the ranges get 0. Bin values are written unscaled, so for an 8-bit
            // dst the histogram should be scaled to 0 to 255 beforehand.
            float v = 0;
            if (pb.index(x, y, idx))
                v = pb.bins.sparse ? sparseValue(pb.bins.sparse, idx, nullptr)
                                   : pb.bins.dense[pb.offset(idx)];
            if (d.type == GX_8UC1)
                d.row<uchar>(y)[x] = gx::saturate_cast<uchar>(v);
            else
                d.row<float>(y)[x] = v;
        }
}

void gxCalcArrBackProjectPatch(GxArr** planes, GxArr* dst, GxSize patch, GxHistogram* hist,
                               int method, double factor) {
    PlaneBins pb(planes, checked(hist));
    gxi::Plane d = gxi::planeOf(dst, "gxCalcArrBackProjectPatch");
    if (patch.width < 1 || patch.height < 1 || patch.width > pb.width() ||
        patch.height > pb.height())
        GX_ERROR(GX_ERR_BAD_SIZE, "the patch must fit the planes");
    // There is one output per patch position, stored at the patch's top-left corner: planes of 100
    // by 80 and a patch of 11 by 11 give 90 by 70.
    if (d.type != GX_32FC1 || d.width != pb.width() - patch.width + 1 ||
        d.height != pb.height() - patch.height + 1)
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "dst must be 32FC1 of the planes' size less the patch");
    // This rescales the caller's histogram in place. The patch histograms get the same factor
    // below, so the comparison does not depend on the patch area.
    normalizeBins(pb.bins, factor);
    GxHistogram* local = createLike(hist);
    Bins lb = binsOf(local->bins);
    try {
        for (int y = 0; y < d.height; y++)
            for (int x = 0; x < d.width; x++) {
                clearBins(lb);
                // Each position is counted afresh, so the time grows with the patch area times the
                // output size.
                countPixels(pb, lb, GxRect{x, y, patch.width, patch.height}, nullptr);
                normalizeBins(lb, factor);
                d.row<float>(y)[x] = (float)compareBins(local->bins, hist->bins, method);
            }
    } catch (...) {
        // local is a raw pointer, so an exception from the loop has to release it before passing
        // on.
        gxReleaseHist(&local);
        throw;
    }
    gxReleaseHist(&local);
}

void gxCalcBayesianProb(GxHistogram** src, int count, GxHistogram** dst) {
    if (!src || !dst || count < 1) GX_ERROR(GX_ERR_BAD_ARG, "no histograms");
    std::vector<Bins> s, r;
    for (int k = 0; k < count; k++) {
        s.push_back(binsOf(checked(src[k])->bins));
        r.push_back(binsOf(checked(dst[k])->bins));
        if (s[k].sparse || r[k].sparse)
            GX_ERROR(GX_ERR_UNSUPPORTED_FORMAT, "Bayesian probabilities take dense bins");
        // Bins are paired by flat position and only their total is compared, so a 4 by 3 histogram
        // matches one of 12 bins.
        if (s[k].total != s[0].total || r[k].total != s[0].total)
            GX_ERROR(GX_ERR_UNMATCHED_SIZES, "the histograms differ in size");
    }
    for (size_t i = 0; i < s[0].total; i++) {
        // Bin i of each source is divided by the sum of bin i over all sources: 2 and 6 give 0.25
        // and 0.75, and all zeros give zeros. The sum is finished before anything is written, so
        // dst[k] may be src[k].
        double sum = 0;
        for (int k = 0; k < count; k++) sum += s[k].dense[i];
        double scale = sum > DBL_EPSILON ? 1 / sum : 0;
        for (int k = 0; k < count; k++) r[k].dense[i] = (float)(s[k].dense[i] * scale);
    }
}

namespace gx {

double compareHist(const SparseMat& h1, const SparseMat& h2, int method) {
    return compareBins(h1.hdr, h2.hdr, method);
}

double compareHist(const MatND& h1, const MatND& h2, int method) {
    GxMatND a = h1, b = h2;
    return compareBins(&a, &b, method);
}

} // namespace gx
