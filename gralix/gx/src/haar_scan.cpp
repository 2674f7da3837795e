// The window scan: the cascade flattened once, placed per scale as offsets into the integral
// images, and run window by window with the variance computed once per window.
#include "haar_scan.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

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
        }
        stages_.push_back(ref);
    }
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
};

struct LbpNode {
    int p[16];
    unsigned subset[kLbpSubsetWords];
    int left, right;
    float leaf[2];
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
// whether every tree is a stump, and the least sum that passes.
struct StageRun {
    int tree, trees, first;
    bool stumps;
    double limit;
};

// The sum of a stage's weak trees for the window that `split` reads, against its limit.
template <typename Split, typename Node>
inline bool stagePasses(const StageRun& r, const Split& split, const Node* nodes,
                        const ScanCascade::TreeRef* trees, const float* leaves) {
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
                if (!haar_.empty()) haar_[k].leaf[0] = left, haar_[k].leaf[1] = right;
                if (!lbp_.empty()) lbp_[k].leaf[0] = left, lbp_[k].leaf[1] = right;
            }
            runs_.push_back(r);
        }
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
        if (c_.kind_ == FeatureKind::Lbp) {
            const int* sum = in.sum + row;
            runRow(lbp_.data(), count, [&](int i) { return LbpSplit{sum + i * step}; });
        } else {
            nf_.resize((size_t)count);
            double* nf = nf_.data();
            for (int i = 0; i < count; i++) nf[i] = normFactor(in, row + i * step);
            // Without tilted features the tilted sum is never read.
            const int* sum = in.sum + row;
            const int* tilted = (in.tilted ? in.tilted : in.sum) + row;
            auto haar = [&](auto inclusive) {
                runRow(haar_.data(), count, [&](int i) {
                    return HaarSplit<decltype(inclusive)::value>{sum + i * step, tilted + i * step,
                                                                 nf[i]};
                });
            };
            if (c_.inclusive_split_)
                haar(std::true_type());
            else
                haar(std::false_type());
        }
        for (int i : hits_) found.emplace_back(i * step, y, width_, height_);
    }

    // Collects in hits_ the windows 0 .. count - 1 of a row that pass; splitOf(i) reads window
    // i. A flat Haar window (factor 0) has the outcome computed once.
    template <typename Node, typename SplitOf>
    void runRow(const Node* nodes, int count, const SplitOf& splitOf) {
        const StageRun* runs = runs_.data();
        const int stages = (int)runs_.size();
        const ScanCascade::TreeRef* trees = c_.trees_.data();
        const float* leaves = c_.leaves_.data();
        const bool chain = c_.chain_;
        for (int i = 0; i < count; i++) {
            const auto split = splitOf(i);
            int accepted;
            if (split.flat()) {
                accepted = flat_result_;
            } else if (chain) {
                int k = 0;
                while (k < stages && stagePasses(runs[k], split, nodes, trees, leaves)) k++;
                accepted = k == stages;
            } else {
                accepted = run(split);
            }
            if (accepted) hits_.push_back(i);
        }
    }

    int width() const { return width_; }
    int height() const { return height_; }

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

    // Depth-first search for a root-to-leaf path of accepting stages; a chain ends at the
    // first stage that rejects.
    template <typename Split> int run(const Split& split) const {
        const int n = (int)runs_.size();
        if (n <= 0) return 1;
        if (c_.chain_) {
            for (int i = 0; i < n; i++)
                if (!stageAccepts(i, split)) return 0;
            return 1;
        }
        const ScanCascade::StageRef* st = c_.stages_.data();
        int node = 0;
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
        std::copy(c_.subsets_.begin() + (long)k * kLbpSubsetWords,
                  c_.subsets_.begin() + (long)(k + 1) * kLbpSubsetWords, n.subset);
        n.left = c_.lefts_[k];
        n.right = c_.rights_[k];
        return n;
    }

    const ScanCascade& c_;
    int width_ = 0, height_ = 0;
    int norm_[4] = {0, 0, 0, 0};
    double norm_area_ = 1, area_ratio_ = 1;
    std::vector<StageRun> runs_;
    int flat_result_ = 0;
    std::vector<double> nf_; // the factors of one row of windows
    std::vector<int> hits_;  // the accepted windows of one row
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
