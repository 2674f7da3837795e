// The window scan: the cascade flattened once, placed per scale as offsets into the integral
// images, and run window by window with the variance computed once per window; with AVX2, eight
// windows of a row at once through the leading chain of stages, sixteen with AVX-512 and
// thirty-two LBP windows in 16-bit sums with AVX-512BW, all with the same outcomes.
#include "haar_scan.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define GX_HAAR_AVX2 __attribute__((target("avx2")))
#define GX_HAAR_AVX512 __attribute__((target("avx512f")))
#define GX_HAAR_AVX512BW __attribute__((target("avx512f,avx512bw")))
#define GX_HAAR_INLINE __attribute__((always_inline)) inline
#endif

namespace gx::haar {

ScanCascade::ScanCascade(const Cascade& cascade, int stages)
    : window_(cascade.window), kind_(cascade.kind), inclusive_split_(cascade.inclusive_split) {
    const int n = std::max(0, std::min(stages, (int)cascade.stages.size()));
    for (int i = 0; i < n; i++) {
        const Stage& s = cascade.stages[(size_t)i];
        StageRef ref{(int)trees_.size(), (int)s.trees.size(), s.threshold, -1, -1, s.parent};
        for (int j = i + 1; j < n && ref.child < 0; j++)
            if (cascade.stages[(size_t)j].parent == i) ref.child = j;
        ref.next = s.next >= 0 && s.next < n ? s.next : -1;
        if (ref.next >= 0 || s.parent != i - 1) chain_ = false;
        for (const Tree& t : s.trees) {
            trees_.push_back(
                TreeRef{(int)thresholds_.size(), (int)leaves_.size(), (int)t.nodes.size()});
            for (const Node& node : t.nodes) {
                HaarFeature f{};
                f.tilted = node.tilted;
                // Rectangles are in use up to the first one of weight 0.
                for (const WeightedRect& wr : node.rects) {
                    if (wr.weight == 0 || f.nrects == GX_HAAR_FEATURE_MAX) break;
                    f.rect[f.nrects++] = Rect{wr.r, wr.weight};
                }
                needs_tilted_ |= kind_ == FeatureKind::Haar && f.tilted && f.nrects > 0;
                haar_.push_back(f);
                blocks_.push_back(node.block);
                subsets_.insert(subsets_.end(), node.subset, node.subset + kLbpSubsetWords);
                thresholds_.push_back(node.threshold);
                lefts_.push_back(node.left);
                rights_.push_back(node.right);
            }
            leaves_.insert(leaves_.end(), t.leaves.begin(), t.leaves.end());
            max_tree_nodes_ = std::max(max_tree_nodes_, (int)t.nodes.size());
        }
        stages_.push_back(ref);
    }
    while (prefix_ < n && stages_[(size_t)prefix_].next < 0 &&
           stages_[(size_t)prefix_].parent == prefix_ - 1)
        prefix_++;
}

namespace {

struct HaarNode {
    int p[GX_HAAR_FEATURE_MAX][4];
    double weight[GX_HAAR_FEATURE_MAX];
    double threshold;
    int nrects;
    bool tilted;
    int left, right;
    float leaf[2]; // a stump's left and right values
    float reach;   // in a stage of stumps, the least sum up to it that may still pass
};

struct LbpNode {
    int p[16];
    int w, h; // the block size
    unsigned subset[kLbpSubsetWords];
    int left, right;
    float leaf[2];
    float reach;
};

void uprightOffsets(const GxRect& r, int stride, int* p) {
    p[0] = r.y * stride + r.x;
    p[1] = r.y * stride + r.x + r.width;
    p[2] = (r.y + r.height) * stride + r.x;
    p[3] = (r.y + r.height) * stride + r.x + r.width;
}

void tiltedOffsets(const GxRect& r, int stride, int* p) {
    p[0] = r.y * stride + r.x;
    p[1] = (r.y + r.height) * stride + r.x - r.height;
    p[2] = (r.y + r.width) * stride + r.x + r.width;
    p[3] = (r.y + r.width + r.height) * stride + r.x + r.width - r.height;
}

inline int rectSum(const int* d, const int* p) {
    return d[p[0]] - d[p[1]] - d[p[2]] + d[p[3]];
}

// One stage: its trees, its first node (the nodes of a stage of stumps are contiguous),
// whether every tree is a stump, and the least sum that passes. A stage of one stump has its
// outcome for either side of the split worked out once (passes[0]: left).
struct StageRun {
    int tree, trees, first;
    bool stumps;
    double limit;
    bool single = false;
    bool passes[2] = {false, false};
};

// The sum of a stage's weak trees for the window that `split` reads, against its limit.
template <typename Split, typename Node>
inline bool stagePasses(const StageRun& r, const Split& split, const Node* nodes,
                        const ScanCascade::TreeRef* trees, const float* leaves) {
    if (r.single) return r.passes[split(nodes[r.first]) ? 0 : 1];
    float sum = 0;
    if (r.stumps) {
        for (const Node *n = nodes + r.first, *end = n + r.trees; n != end; n++)
            sum += n->leaf[split(*n) ? 0 : 1];
        return (double)sum >= r.limit;
    }
    const ScanCascade::TreeRef* tree = trees + r.tree;
    for (int t = 0; t < r.trees; t++, tree++) {
        const Node* base = nodes + tree->node;
        int entry, idx = 0;
        do {
            const Node& n = base[idx];
            entry = split(n) ? n.left : n.right;
            idx = entry;
        } while (entry > 0);
        sum += leaves[tree->leaf - entry];
    }
    return (double)sum >= r.limit;
}

#ifdef GX_HAAR_AVX2
// The leaf value of a tree for each active lane of several windows, whose splits at the tree's
// nodes are in node_bits (bit j: lane j goes left).
template <typename Node>
inline void laneLeaves(const Node* base, const ScanCascade::TreeRef& tree, const int* node_bits,
                       const float* leaves, unsigned active, int lanes, float* value) {
    for (int j = 0; j < lanes; j++) {
        if (!(active >> j & 1)) continue;
        int entry, idx = 0;
        do {
            entry = node_bits[idx] >> j & 1 ? base[idx].left : base[idx].right;
            idx = entry;
        } while (entry > 0);
        value[j] = leaves[tree.leaf - entry];
    }
}

// Eight windows at once: lane j is the window j * Step pixels right of the first one. Every
// value is computed as the one-window scan computes it (no fused multiply-add), so the outcomes
// are the same.
namespace x8 {

bool available() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Lanes j read p[j * Step]; a block reads p[0 .. 8 Step - 1].
template <int Step> GX_HAAR_AVX2 inline __m256i load(const int* p) {
    if constexpr (Step == 1) {
        return _mm256_loadu_si256((const __m256i*)p);
    } else {
        const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        const __m256i lo = _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i*)p), even);
        const __m256i hi =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i*)(p + 8)), even);
        return _mm256_permute2x128_si256(lo, hi, 0x20);
    }
}

// Lanes 0 .. 3 read p[j * Step].
template <int Step> GX_HAAR_AVX2 inline __m256d load4(const double* p) {
    if constexpr (Step == 1) {
        return _mm256_loadu_pd(p);
    } else {
        const __m256d mixed = _mm256_unpacklo_pd(_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4));
        return _mm256_permute4x64_pd(mixed, 0xd8);
    }
}

template <int Step> GX_HAAR_AVX2 inline __m256i rectSum(const int* d, const int* p) {
    const __m256i a = _mm256_sub_epi32(load<Step>(d + p[0]), load<Step>(d + p[1]));
    return _mm256_add_epi32(_mm256_sub_epi32(a, load<Step>(d + p[2])), load<Step>(d + p[3]));
}

// q[p0] - q[p1] - q[p2] + q[p3] for four lanes.
template <int Step> GX_HAAR_AVX2 inline __m256d rectSum4(const double* q, const int* p) {
    const __m256d a = _mm256_sub_pd(load4<Step>(q + p[0]), load4<Step>(q + p[1]));
    return _mm256_add_pd(_mm256_sub_pd(a, load4<Step>(q + p[2])), load4<Step>(q + p[3]));
}

GX_HAAR_AVX2 inline __m256d low(__m256i v) {
    return _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
}
GX_HAAR_AVX2 inline __m256d high(__m256i v) {
    return _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
}
GX_HAAR_AVX2 inline int bits(__m256d lo, __m256d hi) {
    return _mm256_movemask_pd(lo) | _mm256_movemask_pd(hi) << 4;
}
// The lanes whose bit is set, as a lane mask.
GX_HAAR_AVX2 inline __m256 laneMask(int bits) {
    const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i set = _mm256_and_si256(_mm256_set1_epi32(bits), lane);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, lane));
}

// The normalisation factors of eight windows (lanes 0 .. 3 in lo, 4 .. 7 in hi).
template <int Step>
GX_HAAR_AVX2 inline void normFactors(const int* s, const double* q, const int* p, double area,
                                     double ratio, __m256d& lo, __m256d& hi) {
    const __m256i sum = rectSum<Step>(s, p);
    const __m256d a = _mm256_set1_pd(area), r = _mm256_set1_pd(ratio), zero = _mm256_setzero_pd();
    const __m256d sums[2] = {low(sum), high(sum)};
    __m256d nf[2];
    for (int h = 0; h < 2; h++) {
        const __m256d sq = rectSum4<Step>(q + h * 4 * Step, p);
        const __m256d var = _mm256_sub_pd(_mm256_mul_pd(a, sq), _mm256_mul_pd(sums[h], sums[h]));
        nf[h] = _mm256_and_pd(_mm256_cmp_pd(var, zero, _CMP_GT_OQ),
                              _mm256_mul_pd(_mm256_sqrt_pd(var), r));
    }
    lo = nf[0];
    hi = nf[1];
}

// The lanes a Haar node sends left.
template <int Step, bool Inclusive> struct HaarSplit {
    static const int lanes = 8;
    const int* sum;
    const int* tilted;
    __m256d nf_lo, nf_hi;
    GX_HAAR_AVX2 int operator()(const HaarNode& n) const {
        const int* d = n.tilted ? tilted : sum;
        __m256i s = rectSum<Step>(d, n.p[0]);
        __m256d w = _mm256_set1_pd(n.weight[0]);
        __m256d lo = _mm256_mul_pd(w, low(s)), hi = _mm256_mul_pd(w, high(s));
        for (int r = 1; r < n.nrects; r++) {
            s = rectSum<Step>(d, n.p[r]);
            w = _mm256_set1_pd(n.weight[r]);
            lo = _mm256_add_pd(lo, _mm256_mul_pd(w, low(s)));
            hi = _mm256_add_pd(hi, _mm256_mul_pd(w, high(s)));
        }
        const __m256d t = _mm256_set1_pd(n.threshold);
        const __m256d bound_lo = _mm256_mul_pd(t, nf_lo), bound_hi = _mm256_mul_pd(t, nf_hi);
        if (Inclusive)
            return bits(_mm256_cmp_pd(lo, bound_lo, _CMP_LE_OQ),
                        _mm256_cmp_pd(hi, bound_hi, _CMP_LE_OQ));
        return bits(_mm256_cmp_pd(lo, bound_lo, _CMP_LT_OQ),
                    _mm256_cmp_pd(hi, bound_hi, _CMP_LT_OQ));
    }
};

// The corner of each block around an LBP grid's centre, clockwise from the top left: the
// sources of code bits 7 .. 0.
const int kLbpRing[8] = {0, 1, 2, 6, 10, 9, 8, 4};

// Block k = 4 r + c of a grid from the differences along its corner rows, h[3 r + c] being
// corner c less corner c + 1 of row r: the rows' differences are shared by the blocks above and
// below them.
GX_HAAR_AVX2 inline __m256i blockSum(const __m256i* h, int k) {
    return _mm256_sub_epi32(h[k - (k >> 2)], h[k - (k >> 2) + 3]);
}

// The lanes an LBP node sends left: the code's bit in the node's subset.
template <int Step> struct LbpSplit {
    static const int lanes = 8;
    const int* sum;
    GX_HAAR_AVX2 int operator()(const LbpNode& n) const {
        __m256i v[16], h[12];
        for (int k = 0; k < 16; k++) v[k] = load<Step>(sum + n.p[k]);
        for (int k = 0; k < 12; k++) h[k] = _mm256_sub_epi32(v[k + k / 3], v[k + k / 3 + 1]);
        const __m256i centre = blockSum(h, 5);
        __m256i code = _mm256_setzero_si256();
        for (int b = 0; b < 8; b++) {
            const __m256i below = _mm256_cmpgt_epi32(centre, blockSum(h, kLbpRing[b]));
            code = _mm256_or_si256(code, _mm256_andnot_si256(below, _mm256_set1_epi32(128 >> b)));
        }
        // The subset's eight words in one register, each lane picking the word of its code.
        const __m256i subset = _mm256_loadu_si256((const __m256i*)n.subset);
        const __m256i word = _mm256_permutevar8x32_epi32(subset, _mm256_srli_epi32(code, 5));
        const __m256i one = _mm256_set1_epi32(1);
        const __m256i bit = _mm256_and_si256(
            _mm256_srlv_epi32(word, _mm256_and_si256(code, _mm256_set1_epi32(31))), one);
        return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(bit, one)));
    }
};

// The lanes that pass a stage of one stump whose split sends `left` left, among `all`.
inline unsigned singleStumpPasses(const StageRun& r, unsigned left, unsigned all) {
    return (r.passes[0] ? left : 0) | (r.passes[1] ? ~left & all : 0);
}

// The active lanes whose sum of the stage's weak trees reaches its limit. A tree of several
// nodes has every node's split taken for all lanes (in node_bits), then each lane's path.
template <typename Split, typename Node>
GX_HAAR_AVX2 inline int stagePasses(const StageRun& r, const Split& split, const Node* nodes,
                                    const ScanCascade::TreeRef* trees, const float* leaves,
                                    int active, int* node_bits) {
    if (r.single) return singleStumpPasses(r, split(nodes[r.first]), 0xff) & active;
    __m256 sum = _mm256_setzero_ps();
    if (r.stumps) {
        // Lanes drop out once their sum so far is below the stump's reach.
        for (const Node *n = nodes + r.first, *end = n + r.trees; n != end; n++) {
            sum = _mm256_add_ps(sum,
                                _mm256_blendv_ps(_mm256_set1_ps(n->leaf[1]),
                                                 _mm256_set1_ps(n->leaf[0]), laneMask(split(*n))));
            active &= _mm256_movemask_ps(_mm256_cmp_ps(sum, _mm256_set1_ps(n->reach), _CMP_GE_OQ));
            if (!active) return 0;
        }
    } else {
        const ScanCascade::TreeRef* tree = trees + r.tree;
        for (int t = 0; t < r.trees; t++, tree++) {
            const Node* base = nodes + tree->node;
            for (int k = 0; k < tree->nodes; k++) node_bits[k] = split(base[k]);
            alignas(32) float value[8] = {};
            laneLeaves(base, *tree, node_bits, leaves, (unsigned)active, 8, value);
            sum = _mm256_add_ps(sum, _mm256_load_ps(value));
        }
    }
    const __m256d limit = _mm256_set1_pd(r.limit);
    const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(sum));
    const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(sum, 1));
    return bits(_mm256_cmp_pd(lo, limit, _CMP_GE_OQ), _mm256_cmp_pd(hi, limit, _CMP_GE_OQ)) &
           active;
}

} // namespace x8

// Sixteen windows at once, lane j as in x8. (The compiler's AVX-512 intrinsics start some
// results from undefined registers, which it then reports as uninitialised.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace x16 {

bool available() {
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    return avx512;
}

// Lanes j read p[j * Step]; a block reads p[0 .. 16 Step - 1].
template <int Step> GX_HAAR_AVX512 inline __m512i load(const int* p) {
    if constexpr (Step == 1) {
        return _mm512_loadu_si512(p);
    } else {
        const __m512i even =
            _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        return _mm512_permutex2var_epi32(_mm512_loadu_si512(p), even, _mm512_loadu_si512(p + 16));
    }
}

// Lanes 0 .. 7 read p[j * Step].
template <int Step> GX_HAAR_AVX512 inline __m512d load8(const double* p) {
    if constexpr (Step == 1) {
        return _mm512_loadu_pd(p);
    } else {
        const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
        return _mm512_permutex2var_pd(_mm512_loadu_pd(p), even, _mm512_loadu_pd(p + 8));
    }
}

template <int Step> GX_HAAR_AVX512 inline __m512i rectSum(const int* d, const int* p) {
    const __m512i a = _mm512_sub_epi32(load<Step>(d + p[0]), load<Step>(d + p[1]));
    return _mm512_add_epi32(_mm512_sub_epi32(a, load<Step>(d + p[2])), load<Step>(d + p[3]));
}

template <int Step> GX_HAAR_AVX512 inline __m512d rectSum8(const double* q, const int* p) {
    const __m512d a = _mm512_sub_pd(load8<Step>(q + p[0]), load8<Step>(q + p[1]));
    return _mm512_add_pd(_mm512_sub_pd(a, load8<Step>(q + p[2])), load8<Step>(q + p[3]));
}

GX_HAAR_AVX512 inline __m512d low(__m512i v) {
    return _mm512_cvtepi32_pd(_mm512_castsi512_si256(v));
}
GX_HAAR_AVX512 inline __m512d high(__m512i v) {
    return _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1));
}

// As x8::normFactors, lanes 0 .. 7 in lo and 8 .. 15 in hi.
template <int Step>
GX_HAAR_AVX512 inline void normFactors(const int* s, const double* q, const int* p, double area,
                                       double ratio, __m512d& lo, __m512d& hi) {
    const __m512i sum = rectSum<Step>(s, p);
    const __m512d a = _mm512_set1_pd(area), r = _mm512_set1_pd(ratio), zero = _mm512_setzero_pd();
    const __m512d sums[2] = {low(sum), high(sum)};
    __m512d nf[2];
    for (int h = 0; h < 2; h++) {
        const __m512d sq = rectSum8<Step>(q + h * 8 * Step, p);
        const __m512d var = _mm512_sub_pd(_mm512_mul_pd(a, sq), _mm512_mul_pd(sums[h], sums[h]));
        nf[h] =
            _mm512_maskz_mul_pd(_mm512_cmp_pd_mask(var, zero, _CMP_GT_OQ), _mm512_sqrt_pd(var), r);
    }
    lo = nf[0];
    hi = nf[1];
}

GX_HAAR_AVX512 inline unsigned bits(__mmask8 lo, __mmask8 hi) {
    return _mm512_kunpackb(hi, lo);
}

template <int Step, bool Inclusive> struct HaarSplit {
    static const int lanes = 16;
    const int* sum;
    const int* tilted;
    __m512d nf_lo, nf_hi;
    GX_HAAR_AVX512 unsigned operator()(const HaarNode& n) const {
        const int* d = n.tilted ? tilted : sum;
        __m512i s = rectSum<Step>(d, n.p[0]);
        __m512d w = _mm512_set1_pd(n.weight[0]);
        __m512d lo = _mm512_mul_pd(w, low(s)), hi = _mm512_mul_pd(w, high(s));
        for (int r = 1; r < n.nrects; r++) {
            s = rectSum<Step>(d, n.p[r]);
            w = _mm512_set1_pd(n.weight[r]);
            lo = _mm512_add_pd(lo, _mm512_mul_pd(w, low(s)));
            hi = _mm512_add_pd(hi, _mm512_mul_pd(w, high(s)));
        }
        const __m512d t = _mm512_set1_pd(n.threshold);
        const __m512d bound_lo = _mm512_mul_pd(t, nf_lo), bound_hi = _mm512_mul_pd(t, nf_hi);
        if (Inclusive)
            return bits(_mm512_cmp_pd_mask(lo, bound_lo, _CMP_LE_OQ),
                        _mm512_cmp_pd_mask(hi, bound_hi, _CMP_LE_OQ));
        return bits(_mm512_cmp_pd_mask(lo, bound_lo, _CMP_LT_OQ),
                    _mm512_cmp_pd_mask(hi, bound_hi, _CMP_LT_OQ));
    }
};

GX_HAAR_AVX512 inline __m512i blockSum(const __m512i* h, int k) {
    return _mm512_sub_epi32(h[k - (k >> 2)], h[k - (k >> 2) + 3]);
}

template <int Step> struct LbpSplit {
    static const int lanes = 16;
    const int* sum;
    GX_HAAR_AVX512 unsigned operator()(const LbpNode& n) const {
        __m512i v[16], h[12];
        for (int k = 0; k < 16; k++) v[k] = load<Step>(sum + n.p[k]);
        for (int k = 0; k < 12; k++) h[k] = _mm512_sub_epi32(v[k + k / 3], v[k + k / 3 + 1]);
        const __m512i centre = blockSum(h, 5);
        __m512i code = _mm512_setzero_si512();
        for (int b = 0; b < 8; b++) {
            const __mmask16 ge = _mm512_cmpge_epi32_mask(blockSum(h, x8::kLbpRing[b]), centre);
            code = _mm512_mask_or_epi32(code, ge, code, _mm512_set1_epi32(128 >> b));
        }
        const __m512i subset = _mm512_broadcast_i64x4(_mm256_loadu_si256((const __m256i*)n.subset));
        const __m512i word = _mm512_permutexvar_epi32(_mm512_srli_epi32(code, 5), subset);
        const __m512i shifted =
            _mm512_srlv_epi32(word, _mm512_and_si512(code, _mm512_set1_epi32(31)));
        return _mm512_test_epi32_mask(shifted, _mm512_set1_epi32(1));
    }
};

// The lanes whose stage sum reaches the limit, compared in double as the one-window scan does.
GX_HAAR_AVX512 inline unsigned reaches(__m512 sum, double limit) {
    const __m512d l = _mm512_set1_pd(limit);
    const __m512d lo = _mm512_cvtps_pd(_mm512_castps512_ps256(sum));
    const __m512d hi =
        _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(sum), 1)));
    return bits(_mm512_cmp_pd_mask(lo, l, _CMP_GE_OQ), _mm512_cmp_pd_mask(hi, l, _CMP_GE_OQ));
}

// A stump's leaf for each of sixteen lanes, left where `left` has the lane's bit.
template <typename Node> GX_HAAR_AVX512 inline __m512 stumpLeaves(const Node& n, unsigned left) {
    return _mm512_mask_blend_ps((__mmask16)left, _mm512_set1_ps(n.leaf[1]),
                                _mm512_set1_ps(n.leaf[0]));
}

// As x8::stagePasses, for sixteen lanes.
template <typename Split, typename Node>
GX_HAAR_AVX512 inline unsigned stagePasses(const StageRun& r, const Split& split, const Node* nodes,
                                           const ScanCascade::TreeRef* trees, const float* leaves,
                                           unsigned active, int* node_bits) {
    if (r.single) return x8::singleStumpPasses(r, split(nodes[r.first]), 0xffff) & active;
    __m512 sum = _mm512_setzero_ps();
    if (r.stumps) {
        for (const Node *n = nodes + r.first, *end = n + r.trees; n != end; n++) {
            sum = _mm512_add_ps(sum, stumpLeaves(*n, split(*n)));
            active &= _mm512_cmp_ps_mask(sum, _mm512_set1_ps(n->reach), _CMP_GE_OQ);
            if (!active) return 0;
        }
    } else {
        const ScanCascade::TreeRef* tree = trees + r.tree;
        for (int t = 0; t < r.trees; t++, tree++) {
            const Node* base = nodes + tree->node;
            for (int k = 0; k < tree->nodes; k++) node_bits[k] = (int)split(base[k]);
            alignas(64) float value[16] = {};
            laneLeaves(base, *tree, node_bits, leaves, active, 16, value);
            sum = _mm512_add_ps(sum, _mm512_load_ps(value));
        }
    }
    return reaches(sum, r.limit) & active;
}

} // namespace x16

// Thirty-two LBP windows at once, lane j as in x8, from the low 16 bits of the integral image:
// a block sum below 2^16 is exact in 16-bit arithmetic, so grids whose blocks hold at most
// 257 pixels of an 8-bit image give the same codes as in 32 bits.
namespace x32 {

bool available() {
    static const bool bw = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return bw;
}

inline bool exact(const LbpNode& n) {
    return 255 * n.w * n.h <= 0xffff;
}

// Lanes j read p[j * Step]; a block reads p[0 .. 32 Step - 1].
template <int Step> GX_HAAR_AVX512BW inline __m512i load(const std::uint16_t* p) {
    if constexpr (Step == 1) {
        return _mm512_loadu_si512(p);
    } else {
        alignas(64) static const std::uint16_t even[32] = {
            0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,
            32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62};
        return _mm512_permutex2var_epi16(_mm512_loadu_si512(p), _mm512_load_si512(even),
                                         _mm512_loadu_si512(p + 32));
    }
}

template <int Step> struct LbpSplit {
    static const int lanes = 32;
    const std::uint16_t* sum;
    GX_HAAR_AVX512BW GX_HAAR_INLINE unsigned operator()(const LbpNode& n) const {
        __m512i v[16], h[12];
        for (int k = 0; k < 16; k++) v[k] = load<Step>(sum + n.p[k]);
        for (int k = 0; k < 12; k++) h[k] = _mm512_sub_epi16(v[k + k / 3], v[k + k / 3 + 1]);
        auto block = [&](int k) GX_HAAR_AVX512BW {
            return _mm512_sub_epi16(h[k - (k >> 2)], h[k - (k >> 2) + 3]);
        };
        const __m512i centre = block(5);
        __m512i code = _mm512_setzero_si512();
        for (int b = 0; b < 8; b++) {
            const __mmask32 ge = _mm512_cmpge_epu16_mask(block(x8::kLbpRing[b]), centre);
            code = _mm512_mask_add_epi16(code, ge, code, _mm512_set1_epi16((short)(128 >> b)));
        }
        // The subset as sixteen 16-bit words, each lane picking the word of its code.
        const __m512i subset = _mm512_zextsi256_si512(_mm256_loadu_si256((const __m256i*)n.subset));
        const __m512i word = _mm512_permutexvar_epi16(_mm512_srli_epi16(code, 4), subset);
        const __m512i shifted =
            _mm512_srlv_epi16(word, _mm512_and_si512(code, _mm512_set1_epi16(15)));
        return _mm512_test_epi16_mask(shifted, _mm512_set1_epi16(1));
    }
};

// As x8::stagePasses, for thirty-two lanes.
template <typename Split>
GX_HAAR_AVX512BW inline unsigned stagePasses(const StageRun& r, const Split& split,
                                             const LbpNode* nodes,
                                             const ScanCascade::TreeRef* trees, const float* leaves,
                                             unsigned active, int* node_bits) {
    if (r.single) return x8::singleStumpPasses(r, split(nodes[r.first]), ~0u) & active;
    __m512 sum[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
    if (r.stumps) {
        for (const LbpNode *n = nodes + r.first, *end = n + r.trees; n != end; n++) {
            const unsigned left = split(*n);
            for (int half = 0; half < 2; half++)
                sum[half] = _mm512_add_ps(sum[half], x16::stumpLeaves(*n, left >> 16 * half));
            const __m512 reach = _mm512_set1_ps(n->reach);
            active &= _mm512_cmp_ps_mask(sum[0], reach, _CMP_GE_OQ) |
                      (unsigned)_mm512_cmp_ps_mask(sum[1], reach, _CMP_GE_OQ) << 16;
            if (!active) return 0;
        }
    } else {
        const ScanCascade::TreeRef* tree = trees + r.tree;
        for (int t = 0; t < r.trees; t++, tree++) {
            const LbpNode* base = nodes + tree->node;
            for (int k = 0; k < tree->nodes; k++) node_bits[k] = (int)split(base[k]);
            alignas(64) float value[32] = {};
            laneLeaves(base, *tree, node_bits, leaves, active, 32, value);
            for (int half = 0; half < 2; half++)
                sum[half] = _mm512_add_ps(sum[half], _mm512_load_ps(value + 16 * half));
        }
    }
    return (x16::reaches(sum[0], r.limit) | x16::reaches(sum[1], r.limit) << 16) & active;
}

} // namespace x32
#pragma GCC diagnostic pop
#endif

// The cascade placed for one window size.
class ScaledScan {
  public:
    ScaledScan(const ScanCascade& c, double scale, int stride) : c_(c) {
        const GxSize win = c.window_;
        width_ = gxRound(win.width * scale);
        height_ = gxRound(win.height * scale);
        // Normalisation region: the window without its one-pixel border, scaled.
        const int ix = std::max(1, gxRound(scale));
        const int iw = std::max(1, std::min(gxRound((win.width - 2) * scale), width_ - 2 * ix));
        const int ih = std::max(1, std::min(gxRound((win.height - 2) * scale), height_ - 2 * ix));
        uprightOffsets(GxRect(ix, ix, iw, ih), stride, norm_);
        norm_area_ = (double)iw * ih;
        area_ratio_ = (double)(win.width - 2) * (win.height - 2) / norm_area_;
        const size_t nodes = c.thresholds_.size();
        if (c.kind_ == FeatureKind::Haar) {
            haar_.resize(nodes);
            for (size_t k = 0; k < nodes; k++) haar_[k] = scaleHaar(k, scale, stride);
        } else {
            lbp_.resize(nodes);
            for (size_t k = 0; k < nodes; k++) lbp_[k] = scaleLbp(k, scale, stride);
        }
        // Stages of stumps run as one loop over their nodes, each with its two leaf values.
        for (const ScanCascade::StageRef& st : c.stages_) {
            StageRun r{st.tree, st.trees, 0, true, (double)st.threshold - (double)0.00001f};
            for (int t = st.tree; t < st.tree + st.trees; t++) {
                const ScanCascade::TreeRef& tree = c.trees_[(size_t)t];
                if (t == st.tree) r.first = tree.node;
                if (tree.nodes != 1) {
                    r.stumps = false;
                    continue;
                }
                const size_t k = (size_t)tree.node;
                const float left = c.leaves_[(size_t)(tree.leaf - c.lefts_[k])];
                const float right = c.leaves_[(size_t)(tree.leaf - c.rights_[k])];
                float* leaf = stumpValues((int)k).leaf;
                leaf[0] = left;
                leaf[1] = right;
            }
            if (r.stumps) setReach(r);
            if (r.stumps && r.trees == 1) {
                // The sum of the stage as the loop over its stumps forms it.
                const ScanCascade::TreeRef& tree = c.trees_[(size_t)st.tree];
                const size_t k = (size_t)tree.node;
                for (int side = 0; side < 2; side++) {
                    float sum = 0;
                    sum += c.leaves_[(size_t)(tree.leaf - (side ? c.rights_[k] : c.lefts_[k]))];
                    r.passes[side] = (double)sum >= r.limit;
                }
                r.single = true;
            }
            runs_.push_back(r);
        }
        node_bits_.resize((size_t)c.max_tree_nodes_);
#ifdef GX_HAAR_AVX2
        low_exact_ = std::all_of(lbp_.begin(), lbp_.end(), x32::exact);
#endif
        // A flat window gives every Haar feature the value 0, so its outcome is the same
        // everywhere.
        if (c.kind_ == FeatureKind::Haar)
            flat_result_ = c.inclusive_split_ ? run(HaarSplit<true>{nullptr, nullptr, 0.0})
                                              : run(HaarSplit<false>{nullptr, nullptr, 0.0});
    }

    // Appends the accepted windows of row y (corners x = 0, step, ... while x + width <= cols).
    void scanRow(const Integrals& in, int y, int cols, int step, std::vector<GxRect>& found) {
        const int count = (cols - width_) / step + 1;
        const int row = y * in.stride;
        hits_.clear();
        int done = 0;
#ifdef GX_HAAR_AVX2
        if (c_.prefix_ > 0 && (step == 1 || step == 2)) {
            if (low_exact_ && in.low && x32::available())
                done = step == 1 ? rowBlocks32<1>(in, row, cols) : rowBlocks32<2>(in, row, cols);
            if (x16::available())
                done = step == 1 ? rowBlocks16<1>(in, row, cols, done)
                                 : rowBlocks16<2>(in, row, cols, done);
            if (x8::available())
                done = step == 1 ? rowBlocks<1>(in, row, cols, done)
                                 : rowBlocks<2>(in, row, cols, done);
        }
#endif
        if (c_.kind_ == FeatureKind::Lbp) {
            const int* sum = in.sum + row;
            runRow(done, count, [&](int i) { return LbpSplit{sum + i * step}; });
        } else {
            // Without tilted features the tilted sum is never read.
            const int* sum = in.sum + row;
            const int* tilted = (in.tilted ? in.tilted : in.sum) + row;
            auto haar = [&](auto inclusive) {
                runRow(done, count, [&](int i) {
                    return HaarSplit<decltype(inclusive)::value>{sum + i * step, tilted + i * step,
                                                                 normFactor(in, row + i * step)};
                });
            };
            if (c_.inclusive_split_)
                haar(std::true_type());
            else
                haar(std::false_type());
        }
        for (int i : hits_) found.emplace_back(i * step, y, width_, height_);
    }

    // Collects in hits_ the windows first .. count - 1 of a row that pass; splitOf(i) reads
    // window i. A flat Haar window (factor 0) has the outcome computed once.
    template <typename SplitOf> void runRow(int first, int count, const SplitOf& splitOf) {
        for (int i = first; i < count; i++) {
            const auto split = splitOf(i);
            if (split.flat() ? flat_result_ : run(split)) hits_.push_back(i);
        }
    }

#ifdef GX_HAAR_AVX2
    // Decides the windows of a row from window `first` on in blocks of Lanes windows whose
    // reads stay within the row's cols + 1 sums, the last block drawn back to the last such
    // place with only its lanes not yet decided in use; block(i, lanes) gives the accepted
    // lanes of the block from window i. Returns the first window left undecided (the hits in
    // hits_).
    template <int Lanes, int Step, typename Block>
    __attribute__((always_inline)) int forBlocks(int cols, int first, const Block& block) {
        const int last = cols - width_ - (Lanes * Step - 1); // the last corner of a block
        if (last < 0) return first;
        const int final_block = last / Step;
        const unsigned all = Lanes == 32 ? ~0u : (1u << Lanes) - 1;
        int i = first;
        for (; i <= final_block; i += Lanes) addHits(i, block(i, all));
        if (i < final_block + Lanes) {
            addHits(final_block, block(final_block, all & ~((1u << (i - final_block)) - 1)));
            i = final_block + Lanes;
        }
        return i;
    }

    void addHits(int first, unsigned accepted) {
        for (; accepted; accepted &= accepted - 1) hits_.push_back(first + __builtin_ctz(accepted));
    }

    template <int Step>
    GX_HAAR_AVX2 int rowBlocks(const Integrals& in, int row, int cols, int first) {
        return forBlocks<8, Step>(cols, first, [&](int i, unsigned lanes) -> unsigned {
            const int base = row + i * Step;
            if (c_.kind_ == FeatureKind::Lbp) return lbpBlock<Step>(in.sum + base, lanes);
            if (c_.inclusive_split_) return haarBlock<Step, true>(in, base, lanes);
            return haarBlock<Step, false>(in, base, lanes);
        });
    }

    // The accepted lanes among `lanes` of the eight Haar windows from offset base; flat windows
    // take the flat outcome.
    template <int Step, bool Inclusive>
    GX_HAAR_AVX2 unsigned haarBlock(const Integrals& in, int base, unsigned lanes) {
        const int* sum = in.sum + base;
        const int* tilted = (in.tilted ? in.tilted : in.sum) + base;
        x8::HaarSplit<Step, Inclusive> split{sum, tilted, {}, {}};
        x8::normFactors<Step>(sum, in.sqsum + base, norm_, norm_area_, area_ratio_, split.nf_lo,
                              split.nf_hi);
        const __m256d zero = _mm256_setzero_pd();
        const unsigned textured = x8::bits(_mm256_cmp_pd(split.nf_lo, zero, _CMP_GT_OQ),
                                           _mm256_cmp_pd(split.nf_hi, zero, _CMP_GT_OQ)) &
                                  lanes;
        alignas(32) double nf[8];
        _mm256_store_pd(nf, split.nf_lo);
        _mm256_store_pd(nf + 4, split.nf_hi);
        const unsigned accepted = runStages(split, haar_.data(), textured, [&](int j) {
            return HaarSplit<Inclusive>{sum + j * Step, tilted + j * Step, nf[j]};
        });
        return accepted | (flat_result_ ? ~textured & lanes : 0);
    }

    // As rowBlocks, sixteen windows at a time from the row's first window.
    template <int Step>
    GX_HAAR_AVX512 int rowBlocks16(const Integrals& in, int row, int cols, int first) {
        return forBlocks<16, Step>(cols, first, [&](int i, unsigned lanes) -> unsigned {
            const int base = row + i * Step;
            if (c_.kind_ == FeatureKind::Lbp) {
                const int* sum = in.sum + base;
                return runStages(x16::LbpSplit<Step>{sum}, lbp_.data(), lanes,
                                 [&](int j) { return LbpSplit{sum + j * Step}; });
            }
            if (c_.inclusive_split_) return haarBlock16<Step, true>(in, base, lanes);
            return haarBlock16<Step, false>(in, base, lanes);
        });
    }

    // As rowBlocks, thirty-two LBP windows at a time from the row's first window.
    template <int Step> GX_HAAR_AVX512BW int rowBlocks32(const Integrals& in, int row, int cols) {
        return forBlocks<32, Step>(
            cols, 0, [&](int i, unsigned lanes) GX_HAAR_AVX512BW __attribute__((flatten)) {
                const int* sum = in.sum + row + i * Step;
                return runStages(x32::LbpSplit<Step>{in.low + row + i * Step}, lbp_.data(), lanes,
                                 [&](int j) { return LbpSplit{sum + j * Step}; });
            });
    }

    template <int Step, bool Inclusive>
    GX_HAAR_AVX512 unsigned haarBlock16(const Integrals& in, int base, unsigned lanes) {
        const int* sum = in.sum + base;
        const int* tilted = (in.tilted ? in.tilted : in.sum) + base;
        x16::HaarSplit<Step, Inclusive> split{sum, tilted, {}, {}};
        x16::normFactors<Step>(sum, in.sqsum + base, norm_, norm_area_, area_ratio_, split.nf_lo,
                               split.nf_hi);
        const __m512d zero = _mm512_setzero_pd();
        const unsigned textured = x16::bits(_mm512_cmp_pd_mask(split.nf_lo, zero, _CMP_GT_OQ),
                                            _mm512_cmp_pd_mask(split.nf_hi, zero, _CMP_GT_OQ)) &
                                  lanes;
        alignas(64) double nf[16];
        _mm512_store_pd(nf, split.nf_lo);
        _mm512_store_pd(nf + 8, split.nf_hi);
        const unsigned accepted = runStages(split, haar_.data(), textured, [&](int j) {
            return HaarSplit<Inclusive>{sum + j * Step, tilted + j * Step, nf[j]};
        });
        return accepted | (flat_result_ ? ~textured & lanes : 0);
    }

    template <int Step> GX_HAAR_AVX2 unsigned lbpBlock(const int* sum, unsigned lanes) {
        return runStages(x8::LbpSplit<Step>{sum}, lbp_.data(), lanes,
                         [&](int j) { return LbpSplit{sum + j * Step}; });
    }

    // The lanes of `active` that the cascade accepts: the leading chain of stages for all lanes
    // at once while any remain (a node costs about as much for one window as for all lanes),
    // the stages after it window by window (laneSplit(j) reads lane j alone).
    // Inlined into the callers of every width, whose instruction set it takes.
    template <typename Split, typename Node, typename LaneSplit>
    __attribute__((always_inline)) unsigned runStages(const Split& split, const Node* nodes,
                                                      unsigned active, const LaneSplit& laneSplit) {
        int k = 0;
        for (; k < c_.prefix_ && active; k++)
            active = stagePasses(runs_[(size_t)k], split, nodes, c_.trees_.data(),
                                 c_.leaves_.data(), active, node_bits_.data());
        if (!active || k == (int)runs_.size()) return active;
        unsigned accepted = 0;
        for (int j = 0; j < Split::lanes; j++)
            if (active >> j & 1 && finish(laneSplit(j), k)) accepted |= 1u << j;
        return accepted;
    }
#endif

    int width() const {
        return width_;
    }
    int height() const {
        return height_;
    }

    // 1 when the window whose corner is at offset base is accepted, else 0.
    int accepts(const Integrals& in, int base) const {
        if (c_.kind_ == FeatureKind::Lbp) return run(LbpSplit{in.sum + base});
        const double nf = normFactor(in, base);
        const int* t = in.tilted ? in.tilted + base : nullptr;
        if (c_.inclusive_split_) return run(HaarSplit<true>{in.sum + base, t, nf});
        return run(HaarSplit<false>{in.sum + base, t, nf});
    }

  private:
    // The window's normalisation factor: sqrt(A * sum(x^2) - sum(x)^2) over the scaled region,
    // in the units of the original window; 0 for a flat window.
    double normFactor(const Integrals& in, int base) const {
        const int* s = in.sum + base;
        const double* q = in.sqsum + base;
        const double sum = (double)s[norm_[0]] - s[norm_[1]] - s[norm_[2]] + s[norm_[3]];
        const double sq = q[norm_[0]] - q[norm_[1]] - q[norm_[2]] + q[norm_[3]];
        const double var = norm_area_ * sq - sum * sum;
        return var > 0 ? std::sqrt(var) * area_ratio_ : 0.0;
    }

    // Sends a Haar node left: v < threshold * f (or <=, the inclusive layout). A flat window
    // (f = 0) gives every feature the trainers' value 0.
    template <bool Inclusive> struct HaarSplit {
        const int* sum;
        const int* tilted;
        double nf;
        bool flat() const { return !(nf > 0); }
        bool operator()(const HaarNode& n) const {
            if (!(nf > 0)) return Inclusive ? 0 <= n.threshold : 0 < n.threshold;
            const int* d = n.tilted ? tilted : sum;
            double v = n.weight[0] * (double)rectSum(d, n.p[0]);
            if (n.nrects > 1) v += n.weight[1] * (double)rectSum(d, n.p[1]);
            if (n.nrects > 2) v += n.weight[2] * (double)rectSum(d, n.p[2]);
            return Inclusive ? v <= n.threshold * nf : v < n.threshold * nf;
        }
    };
    // Sends an LBP node left when its code is in the node's subset.
    struct LbpSplit {
        const int* sum;
        static bool flat() { return false; }
        bool operator()(const LbpNode& n) const {
            const int* p = n.p;
            auto block = [&](int r, int c) {
                const int k = 4 * r + c;
                return sum[p[k]] - sum[p[k + 1]] - sum[p[k + 4]] + sum[p[k + 5]];
            };
            const int centre = block(1, 1);
            const int code = (block(0, 0) >= centre) << 7 | (block(0, 1) >= centre) << 6 |
                             (block(0, 2) >= centre) << 5 | (block(1, 2) >= centre) << 4 |
                             (block(2, 2) >= centre) << 3 | (block(2, 1) >= centre) << 2 |
                             (block(2, 0) >= centre) << 1 | (block(1, 0) >= centre);
            return (n.subset[code >> 5] >> (code & 31)) & 1;
        }
    };

    template <typename Split> const auto& nodes() const {
        if constexpr (std::is_same_v<Split, LbpSplit>)
            return lbp_;
        else
            return haar_;
    }

    template <typename Split> bool stageAccepts(int i, const Split& split) const {
        return stagePasses(runs_[(size_t)i], split, nodes<Split>().data(), c_.trees_.data(),
                           c_.leaves_.data());
    }

    // 1 when the cascade accepts the window that `split` reads.
    template <typename Split> int run(const Split& split) const {
        if (runs_.empty()) return 1;
        return c_.prefix_ > 0 ? finish(split, 0) : runFrom(split, 0);
    }

    // 1 when a window that passed the stages before k (k <= prefix) is accepted.
    template <typename Split> int finish(const Split& split, int k) const {
        for (; k < c_.prefix_; k++)
            if (!stageAccepts(k, split)) return 0;
        return k == (int)runs_.size() ? 1 : runFrom(split, c_.stages_[(size_t)k - 1].child);
    }

    // Depth-first search from stage `node` for a path of accepting stages down to a stage
    // without children; siblings are tried in order. A node < 0 accepts.
    template <typename Split> int runFrom(const Split& split, int node) const {
        if (node < 0) return 1;
        const ScanCascade::StageRef* st = c_.stages_.data();
        for (;;) {
            if (stageAccepts(node, split)) {
                if (st[node].child < 0) return 1;
                node = st[node].child;
                continue;
            }
            for (;;) {
                if (st[node].next >= 0) {
                    node = st[node].next;
                    break;
                }
                node = st[node].parent;
                if (node < 0) return 0;
            }
        }
    }

    // Scales one rectangle, keeps it inside the window and corrects its weight for the
    // change of area: the weighted sums stay in the units of the original window.
    void scaleRect(const GxRect& r, double weight, bool tilted, double scale, int stride, int* p,
                   double& scaled_weight) const {
        GxRect q(gxRound(r.x * scale), gxRound(r.y * scale), gxRound(r.width * scale),
                 gxRound(r.height * scale));
        q.width = std::max(q.width, 1);
        q.height = std::max(q.height, 1);
        if (!tilted) {
            q.x = std::min(q.x, width_ - q.width);
            q.y = std::min(q.y, height_ - q.height);
            uprightOffsets(q, stride, p);
        } else {
            q.x = std::max(q.x, q.height);
            q.width = std::max(1, std::min(q.width, width_ - q.x));
            q.y = std::min(q.y, height_ - q.width - q.height);
            tiltedOffsets(q, stride, p);
        }
        scaled_weight = weight * ((double)r.width * r.height) / ((double)q.width * q.height);
    }

    HaarNode scaleHaar(size_t k, double scale, int stride) const {
        const ScanCascade::HaarFeature& f = c_.haar_[k];
        HaarNode n{};
        n.nrects = f.nrects;
        n.tilted = f.tilted;
        for (int r = 0; r < f.nrects; r++)
            scaleRect(f.rect[r].r, f.rect[r].weight, f.tilted, scale, stride, n.p[r], n.weight[r]);
        n.threshold = c_.thresholds_[k];
        n.left = c_.lefts_[k];
        n.right = c_.rights_[k];
        return n;
    }

    // The grid's blocks scaled by rounding, at most a third of the window, and the grid kept
    // inside the window.
    LbpNode scaleLbp(size_t k, double scale, int stride) const {
        const GxRect& b = c_.blocks_[k];
        const int w = std::max(1, std::min(gxRound(b.width * scale), width_ / 3));
        const int h = std::max(1, std::min(gxRound(b.height * scale), height_ / 3));
        const int x = std::min(gxRound(b.x * scale), width_ - 3 * w);
        const int y = std::min(gxRound(b.y * scale), height_ - 3 * h);
        LbpNode n{};
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) n.p[4 * r + c] = (y + r * h) * stride + x + c * w;
        n.w = w;
        n.h = h;
        std::copy(c_.subsets_.begin() + (long)k * kLbpSubsetWords,
                  c_.subsets_.begin() + (long)(k + 1) * kLbpSubsetWords, n.subset);
        n.left = c_.lefts_[k];
        n.right = c_.rights_[k];
        return n;
    }

    // Gives each stump of a stage of stumps the least partial sum from which the stage can still
    // pass: the limit less the largest values of the stumps after it and a bound on the float
    // rounding of the rest of the sum (each addition errs by at most u times the sum of the
    // leaves' magnitudes), rounded down to float.
    void setReach(const StageRun& r) {
        double total = 0, rest = 0;
        for (int t = 0; t < r.trees; t++) {
            const float* leaf = stumpValues(r.first + t).leaf;
            total += std::max(std::fabs(leaf[0]), std::fabs(leaf[1]));
        }
        const double slack = 2.0 * r.trees * std::ldexp(total, -24);
        for (int t = r.trees - 1; t >= 0; t--) {
            const NodeValues v = stumpValues(r.first + t);
            const double least = r.limit - rest - slack;
            v.reach = (float)least;
            if ((double)v.reach > least) v.reach = std::nextafter(v.reach, -HUGE_VALF);
            rest += std::max(v.leaf[0], v.leaf[1]);
        }
    }
    // A stump's leaf values and reach, in the nodes of the cascade's kind.
    struct NodeValues {
        float* leaf;
        float& reach;
    };
    NodeValues stumpValues(int k) {
        if (!haar_.empty()) return {haar_[(size_t)k].leaf, haar_[(size_t)k].reach};
        return {lbp_[(size_t)k].leaf, lbp_[(size_t)k].reach};
    }

    const ScanCascade& c_;
    int width_ = 0, height_ = 0;
    int norm_[4] = {0, 0, 0, 0};
    double norm_area_ = 1, area_ratio_ = 1;
    std::vector<StageRun> runs_;
    int flat_result_ = 0;
    bool low_exact_ = false;     // every LBP block sum fits in 16 bits
    std::vector<int> hits_;      // the accepted windows of one row
    std::vector<int> node_bits_; // the lanes each node of a tree sends left
    std::vector<HaarNode> haar_;
    std::vector<LbpNode> lbp_;
};

} // namespace

int ScanCascade::acceptsWindow(const Integrals& in, int cols, int rows, GxPoint pt,
                               double scale) const {
    ScaledScan scaled(*this, scale, in.stride);
    if (pt.x < 0 || pt.y < 0 || pt.x + scaled.width() >= cols || pt.y + scaled.height() >= rows)
        return 0;
    return scaled.accepts(in, pt.y * in.stride + pt.x);
}

std::vector<GxRect> ScanCascade::scan(const Integrals& in, int cols, int rows, double scale_factor,
                                      GxSize min_size) const {
    std::vector<GxRect> found;
    for (double scale = 1.0;; scale *= scale_factor) {
        const int w = gxRound(window_.width * scale), h = gxRound(window_.height * scale);
        if (w > cols || h > rows) break;
        if (w < min_size.width || h < min_size.height) continue;
        scanScale(in, cols, rows, scale, scale < 2.0 ? 1 : 2, found);
    }
    return found;
}

void ScanCascade::scanScale(const Integrals& in, int cols, int rows, double scale, int step,
                            std::vector<GxRect>& found) const {
    ScaledScan scaled(*this, scale, in.stride);
    if (scaled.width() > cols) return;
    for (int y = 0; y + scaled.height() <= rows; y += step)
        scaled.scanRow(in, y, cols, step, found);
}

} // namespace gx::haar
