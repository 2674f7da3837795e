// gx, plain interface: multi-dimensional histograms with dense or sparse bins.
#pragma once

#include "gycore/sparse.h"
#include "gycore/types.h"

#define GX_HIST_MAGIC_VAL 0x42450000
#define GX_HIST_UNIFORM_FLAG (1 << 10)
#define GX_HIST_RANGES_FLAG (1 << 11)
#define GX_HIST_ARRAY 0
#define GX_HIST_SPARSE 1
#define GX_HIST_UNIFORM 1

#define GX_COMP_CORREL 0
#define GX_COMP_CHISQR 1
#define GX_COMP_INTERSECT 2
#define GX_COMP_BHATTACHARYYA 3

// Bins are a dense 32FC1 GxMatND or a 32FC1 GxSparseMat. A uniform histogram keeps the
// low and high bound of each dimension (thresh); a non-uniform one the dims[i] + 1 bin
// edges of each dimension (thresh2[i]). A value v falls into bin
// floor((v - low) * n / (high - low)) when that is in [0, n), or, with edges, into bin k
// when e[k] <= v < e[k + 1].
struct GxHistogram {
    int type; // GX_HIST_MAGIC_VAL | flags
    GxArr* bins;
    float thresh[GX_MAX_DIM][2];
    float** thresh2; // one block: dims pointers, then the edges
};

#define GX_IS_HIST(h)                                                                              \
    ((h) != nullptr && (((const GxHistogram*)(h))->type & 0xFFFF0000) == GX_HIST_MAGIC_VAL)
#define GX_IS_UNIFORM_HIST(h) (((h)->type & GX_HIST_UNIFORM_FLAG) != 0)
#define GX_HIST_HAS_RANGES(h) (((h)->type & GX_HIST_RANGES_FLAG) != 0)

// dims 1 to GX_MAX_DIM bin counts; type GX_HIST_ARRAY or GX_HIST_SPARSE; ranges (may be
// null: none yet) as for gxSetHistBinRanges. Dense bins start at 0, sparse bins empty.
GxHistogram* gxCreateHist(int dims, const int* sizes, int type, float** ranges = nullptr,
                          int uniform = 1);
// uniform: ranges[i] holds low and high of dimension i; otherwise the sizes[i] + 1 edges.
void gxSetHistBinRanges(GxHistogram* hist, float** ranges, int uniform = 1);
void gxReleaseHist(GxHistogram** hist);
// Zeroes dense bins, empties sparse ones.
void gxClearHist(GxHistogram* hist);
// *dst becomes a copy of src (created when null; its geometry is replaced).
void gxCopyHist(const GxHistogram* src, GxHistogram** dst);

// Smallest and largest bin (sparse: stored bins only; none stored gives 0 and indices -1)
// and their indices (dims ints each); any output may be null. Ties keep the first bin.
void gxGetMinMaxHistValue(const GxHistogram* hist, float* min_value, float* max_value,
                          int* min_idx = nullptr, int* max_idx = nullptr);
// Scales the bins so that they sum to factor (a sum of 0 leaves them 0).
void gxNormalizeHist(GxHistogram* hist, double factor);
// Bins not above threshold become 0 (sparse: are removed).
void gxThreshHist(GxHistogram* hist, double threshold);
// Correlation, chi-square, intersection or Bhattacharyya distance (GX_COMP_*), in double.
double gxCompareHist(const GxHistogram* hist1, const GxHistogram* hist2, int method);

// Counts the pixels of the one-channel 8U or 32F planes (one per dimension, same size)
// into the bins; accumulate 0 clears them first; mask (8UC1, may be null) selects pixels.
void gxCalcArrHist(GxArr** planes, GxHistogram* hist, int accumulate = 0,
                   const GxArr* mask = nullptr);
inline void gxCalcHist(PxlImage** planes, GxHistogram* hist, int accumulate = 0,
                       const GxArr* mask = nullptr) {
    gxCalcArrHist((GxArr**)planes, hist, accumulate, mask);
}
// dst (8U or 32F, one channel, the planes' size) = the bin of each pixel, 0 outside.
void gxCalcArrBackProject(GxArr** planes, GxArr* dst, const GxHistogram* hist);
#define gxCalcBackProject(planes, dst, hist) gxCalcArrBackProject((GxArr**)(planes), dst, hist)
// dst (32FC1, the planes' size less patch_size plus one) = comparison (method) of each
// patch's histogram, normalised to factor, with hist normalised to factor (in place).
void gxCalcArrBackProjectPatch(GxArr** planes, GxArr* dst, GxSize patch_size, GxHistogram* hist,
                               int method, double factor);
#define gxCalcBackProjectPatch(planes, dst, range, hist, method, factor)                           \
    gxCalcArrBackProjectPatch((GxArr**)(planes), dst, range, hist, method, factor)
// dst[k] = src[k] / sum over the count sources, per bin (0 where the sum is 0); dense bins.
void gxCalcBayesianProb(GxHistogram** src, int count, GxHistogram** dst);

// Histogram equalisation of an 8-bit one-channel image: every value v becomes
// round(255 x (share of pixels <= v)); dst has src's size and type (in place allowed).
void gxEqualizeHist(const GxArr* src, GxArr* dst);
