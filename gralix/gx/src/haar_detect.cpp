// Multi-scale detection with a Haar cascade, and grouping of the accepted windows.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <unordered_map>

#include "gx/color.h"
#include "gx/integral.h"
#include "gycore/array.h"
#include "gycore/datastruct.h"
#include "haar_model.h"

namespace {

struct ScaledRect {
    int p0 = 0, p1 = 0, p2 = 0, p3 = 0; // offsets from the window's corner
    double weight = 0;
};

struct ScaledNode {
    ScaledRect rect[GX_HAAR_FEATURE_MAX];
    int nrects = 0;
    bool tilted = false;
    double threshold = 0;
    int left = 0, right = 0;
};

struct ScaledTree {
    std::vector<ScaledNode> nodes;
    const float* leaves = nullptr;
};

// Integral images of one grey image; stride is the row length of all three in elements.
struct Integrals {
    const int* sum = nullptr;
    const double* sqsum = nullptr;
    const int* tilted = nullptr;
    int stride = 0;
};

// The cascade's features placed for one window size.
class ScaledCascade {
  public:
    ScaledCascade(const GxHaarClassifierCascade& cascade, double scale, int stride)
        : cascade_(cascade) {
        const GxSize win = cascade.orig_window_size;
        width_ = gxRound(win.width * scale);
        height_ = gxRound(win.height * scale);
        // Normalisation region: the window without its one-pixel border, scaled.
        int ix = std::max(1, gxRound(scale));
        int iw = std::min(gxRound((win.width - 2) * scale), width_ - 2 * ix);
        int ih = std::min(gxRound((win.height - 2) * scale), height_ - 2 * ix);
        iw = std::max(iw, 1);
        ih = std::max(ih, 1);
        norm_ = uprightRect(GxRect(ix, ix, iw, ih), stride);
        norm_area_ = (double)iw * ih;
        area_ratio_ = (double)(win.width - 2) * (win.height - 2) / norm_area_;

        const int n = cascade.count;
        stages_.resize((size_t)n);
        for (int i = 0; i < n; i++) {
            const GxHaarStageClassifier& s = cascade.stage_classifier[i];
            auto& trees = stages_[(size_t)i];
            trees.resize((size_t)s.count);
            for (int t = 0; t < s.count; t++) {
                const GxHaarClassifier& c = s.classifier[t];
                trees[(size_t)t].leaves = c.alpha;
                trees[(size_t)t].nodes.resize((size_t)c.count);
                for (int k = 0; k < c.count; k++)
                    trees[(size_t)t].nodes[(size_t)k] = scaleNode(
                        c.haar_feature[k], c.threshold[k], c.left[k], c.right[k], scale, stride);
            }
        }
    }

    int width() const { return width_; }
    int height() const { return height_; }

    // 1 when the window whose corner is at offset base is accepted, else 0.
    int accepts(const Integrals& in, int base) const {
        const ScaledRect& r = norm_;
        double s = (double)in.sum[base + r.p0] - in.sum[base + r.p1] - in.sum[base + r.p2] +
                   in.sum[base + r.p3];
        double sq = in.sqsum[base + r.p0] - in.sqsum[base + r.p1] - in.sqsum[base + r.p2] +
                    in.sqsum[base + r.p3];
        double var = norm_area_ * sq - s * s;
        double nf = var > 0 ? std::sqrt(var) * area_ratio_ : 0.0;
        return evalTreeCascade(in, base, nf);
    }

  private:
    static ScaledRect uprightRect(const GxRect& r, int stride) {
        ScaledRect s;
        s.p0 = r.y * stride + r.x;
        s.p1 = r.y * stride + r.x + r.width;
        s.p2 = (r.y + r.height) * stride + r.x;
        s.p3 = (r.y + r.height) * stride + r.x + r.width;
        return s;
    }
    static ScaledRect tiltedRect(const GxRect& r, int stride) {
        ScaledRect s;
        s.p0 = r.y * stride + r.x;
        s.p1 = (r.y + r.height) * stride + r.x - r.height;
        s.p2 = (r.y + r.width) * stride + r.x + r.width;
        s.p3 = (r.y + r.width + r.height) * stride + r.x + r.width - r.height;
        return s;
    }

    // Scales one rectangle, keeps it inside the window and corrects its weight for the
    // change of area: the weighted sums stay in the units of the original window, and a
    // zero-sum feature stays zero-sum.
    ScaledRect scaleRect(const GxRect& r, float weight, bool tilted, double scale,
                         int stride) const {
        GxRect q(gxRound(r.x * scale), gxRound(r.y * scale), gxRound(r.width * scale),
                 gxRound(r.height * scale));
        q.width = std::max(q.width, 1);
        q.height = std::max(q.height, 1);
        if (!tilted) {
            q.x = std::min(q.x, width_ - q.width);
            q.y = std::min(q.y, height_ - q.height);
        } else {
            q.x = std::max(q.x, q.height);
            q.width = std::max(1, std::min(q.width, width_ - q.x));
            q.y = std::min(q.y, height_ - q.width - q.height);
        }
        ScaledRect s = tilted ? tiltedRect(q, stride) : uprightRect(q, stride);
        s.weight = (double)weight * ((double)r.width * r.height) / ((double)q.width * q.height);
        return s;
    }

    ScaledNode scaleNode(const GxHaarFeature& f, float threshold, int left, int right, double scale,
                         int stride) const {
        ScaledNode node;
        node.tilted = f.tilted != 0;
        for (int k = 0; k < GX_HAAR_FEATURE_MAX && f.rect[k].weight != 0; k++)
            node.rect[node.nrects++] =
                scaleRect(f.rect[k].r, f.rect[k].weight, node.tilted, scale, stride);
        node.threshold = threshold;
        node.left = left;
        node.right = right;
        return node;
    }

    float evalTree(const ScaledTree& tree, const Integrals& in, int base, double nf) const {
        int idx = 0;
        for (;;) {
            const ScaledNode& node = tree.nodes[(size_t)idx];
            // A flat window (factor 0) has the trainers' feature value 0 for every feature.
            bool left = 0 < node.threshold;
            if (nf > 0) {
                const int* data = node.tilted ? in.tilted : in.sum;
                double v = 0;
                for (int k = 0; k < node.nrects; k++) {
                    const ScaledRect& r = node.rect[k];
                    v += r.weight * (double)(data[base + r.p0] - data[base + r.p1] -
                                             data[base + r.p2] + data[base + r.p3]);
                }
                left = v < node.threshold * nf;
            }
            int entry = left ? node.left : node.right;
            if (entry <= 0) return tree.leaves[-entry];
            idx = entry;
        }
    }

    bool stageAccepts(int i, const Integrals& in, int base, double nf) const {
        float sum = 0;
        for (const ScaledTree& tree : stages_[(size_t)i]) sum += evalTree(tree, in, base, nf);
        return (double)sum >= (double)cascade_.stage_classifier[i].threshold - (double)0.00001f;
    }

    // Depth-first search for a root-to-leaf path of accepting stages, over the stages in use.
    int evalTreeCascade(const Integrals& in, int base, double nf) const {
        const int n = cascade_.count;
        const GxHaarStageClassifier* st = cascade_.stage_classifier;
        if (n <= 0) return 1;
        int node = 0;
        for (;;) {
            if (stageAccepts(node, in, base, nf)) {
                int child = st[node].child;
                if (child < 0 || child >= n) return 1;
                node = child;
                continue;
            }
            for (;;) {
                int next = st[node].next;
                if (next >= 0 && next < n) {
                    node = next;
                    break;
                }
                node = st[node].parent;
                if (node < 0) return 0;
            }
        }
    }

    const GxHaarClassifierCascade& cascade_;
    int width_ = 0, height_ = 0;
    ScaledRect norm_;
    double norm_area_ = 1, area_ratio_ = 1;
    std::vector<std::vector<ScaledTree>> stages_;
};

// Integral images of an 8-bit grey image, owned.
struct IntegralImages {
    explicit IntegralImages(const GxMat& grey) {
        const int rows = grey.rows + 1, cols = grey.cols + 1;
        sum = gxCreateMat(rows, cols, GX_32SC1);
        sqsum = gxCreateMat(rows, cols, GX_64FC1);
        tilted = gxCreateMat(rows, cols, GX_32SC1);
        gxIntegral(&grey, sum, sqsum, tilted);
    }
    ~IntegralImages() {
        gxReleaseMat(&sum);
        gxReleaseMat(&sqsum);
        gxReleaseMat(&tilted);
    }
    IntegralImages(const IntegralImages&) = delete;
    IntegralImages& operator=(const IntegralImages&) = delete;
    Integrals view() const {
        return Integrals{sum->data.i, sqsum->data.db, tilted->data.i, sum->cols};
    }

    GxMat* sum = nullptr;
    GxMat* sqsum = nullptr;
    GxMat* tilted = nullptr;
};

// The image as an 8-bit grey matrix; conversion into `buffer` when it has colour.
GxMat greyView(const GxArr* image, GxMat** buffer) {
    GxMat header;
    GxMat* src = gxGetMat(image, &header);
    const int type = GX_MAT_TYPE(src->type);
    if (type == GX_8UC1) return *src;
    if (type != GX_8UC3 && type != GX_8UC4)
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "Only 8-bit images with 1, 3 or 4 channels");
    *buffer = gxCreateMat(src->rows, src->cols, GX_8UC1);
    gxCvtColor(src, *buffer, type == GX_8UC3 ? GX_BGR2GRAY : GX_BGRA2GRAY);
    return **buffer;
}

std::vector<GxRect> acceptedWindows(const GxMat& grey, const GxHaarClassifierCascade& cascade,
                                    double scale_factor, GxSize min_size) {
    IntegralImages integrals(grey);
    const Integrals in = integrals.view();
    std::vector<GxRect> found;
    for (double scale = 1.0;; scale *= scale_factor) {
        ScaledCascade scaled(cascade, scale, in.stride);
        const int w = scaled.width(), h = scaled.height();
        if (w > grey.cols || h > grey.rows) break;
        if (w < min_size.width || h < min_size.height) continue;
        const int step = scale < 2.0 ? 1 : 2;
        for (int y = 0; y + h <= grey.rows; y += step)
            for (int x = 0; x + w <= grey.cols; x += step)
                if (scaled.accepts(in, y * in.stride + x)) found.emplace_back(x, y, w, h);
    }
    return found;
}

std::vector<GxAvgComp> detect(const GxArr* image, const GxHaarClassifierCascade* cascade,
                              double scale_factor, int min_neighbors, int flags, GxSize min_size) {
    if (!GX_IS_HAAR_CLASSIFIER(cascade)) GX_Error(GX_ERR_BAD_ARG, "Invalid classifier cascade");
    if (!(scale_factor > 1.0)) GX_Error(GX_ERR_OUT_OF_RANGE, "scale factor must be > 1");
    if (min_neighbors < 0) GX_Error(GX_ERR_OUT_OF_RANGE, "min_neighbors must be >= 0");
    GxMat* buffer = nullptr;
    std::vector<GxRect> windows;
    try {
        GxMat grey = greyView(image, &buffer);
        windows = acceptedWindows(grey, *cascade, scale_factor, min_size);
    } catch (...) {
        gxReleaseMat(&buffer);
        throw;
    }
    gxReleaseMat(&buffer);
    std::vector<GxAvgComp> result = gx::groupDetections(windows, min_neighbors);
    if ((flags & GX_HAAR_FIND_BIGGEST_OBJECT) && result.size() > 1) {
        auto area = [](const GxAvgComp& c) { return (int64)c.rect.width * c.rect.height; };
        GxAvgComp biggest = *std::max_element(
            result.begin(), result.end(),
            [&](const GxAvgComp& a, const GxAvgComp& b) { return area(a) < area(b); });
        result.assign(1, biggest);
    }
    return result;
}

// Union-find over window indices.
int findRoot(std::vector<int>& parent, int i) {
    while (parent[(size_t)i] != i) i = parent[(size_t)i] = parent[(size_t)parent[(size_t)i]];
    return i;
}

bool similar(const GxRect& a, const GxRect& b, double eps) {
    double delta = eps * (std::min(a.width, b.width) + std::min(a.height, b.height)) * 0.5;
    return std::abs(a.x - b.x) <= delta && std::abs(a.y - b.y) <= delta &&
           std::abs(a.x + a.width - b.x - b.width) <= delta &&
           std::abs(a.y + a.height - b.y - b.height) <= delta;
}

bool inside(const GxRect& inner, const GxRect& outer) {
    int dx = gxRound(outer.width * 0.2), dy = gxRound(outer.height * 0.2);
    return inner.x >= outer.x - dx && inner.y >= outer.y - dy &&
           inner.x + inner.width <= outer.x + outer.width + dx &&
           inner.y + inner.height <= outer.y + outer.height + dy;
}

// Groups by width level (a level's widths lie in [cell, 2 cell) for a power of two cell),
// each level in a grid of such cells, so a group meets only the groups near it whose size
// could contain it.
class GroupIndex {
  public:
    explicit GroupIndex(const std::vector<GxAvgComp>& groups) : groups_(groups) {
        for (size_t i = 0; i < groups.size(); i++) {
            const GxRect& r = groups[i].rect;
            const int level = levelOf(r.width);
            if ((int)levels_.size() <= level) levels_.resize((size_t)level + 1);
            levels_[(size_t)level].cells[key(r.x / cellOf(level), r.y / cellOf(level))].push_back(
                i);
        }
    }

    // True when f(j) holds for a group j whose rectangle may contain group i's (with the
    // margin of a fifth of its size).
    template <typename F> bool any(size_t i, F f) const {
        const GxRect& r = groups_[i].rect;
        // A container is at least r.width / 1.4 wide.
        for (int level = std::max(0, levelOf(r.width) - 1); level < (int)levels_.size(); level++) {
            const int cell = cellOf(level);
            // Widths of a level are below two cells, so a container's corner lies between 2.4
            // cells before and 0.4 cells after r's corner.
            const int x0 = std::max(0, r.x / cell - 3), y0 = std::max(0, r.y / cell - 3);
            for (int cx = x0; cx <= r.x / cell + 1; cx++)
                for (int cy = y0; cy <= r.y / cell + 1; cy++) {
                    auto it = levels_[(size_t)level].cells.find(key(cx, cy));
                    if (it == levels_[(size_t)level].cells.end()) continue;
                    for (size_t j : it->second)
                        if (j != i && f(j)) return true;
                }
        }
        return false;
    }

  private:
    struct Level {
        std::unordered_map<int64, std::vector<size_t>> cells;
    };
    static int levelOf(int width) {
        int level = 0;
        while ((2 << level) <= width) level++;
        return level;
    }
    static int cellOf(int level) { return 2 << level; }
    static int64 key(int64 cx, int64 cy) { return (cx << 32) ^ (cy & 0xffffffff); }

    const std::vector<GxAvgComp>& groups_;
    std::vector<Level> levels_;
};

bool nestedInStronger(const std::vector<GxAvgComp>& groups, const GroupIndex& index, size_t i) {
    const GxAvgComp& a = groups[i];
    return index.any(i, [&](size_t j) {
        const GxAvgComp& b = groups[j];
        bool stronger = b.neighbors > a.neighbors ||
                        (b.neighbors == a.neighbors &&
                         (int64)b.rect.width * b.rect.height > (int64)a.rect.width * a.rect.height);
        return stronger && inside(a.rect, b.rect);
    });
}

// Unites the similar pairs. A rectangle is similar only to rectangles of close size within
// eps * (w + h) / 2 of its corner, so each size class keeps its rectangles in a grid of that
// reach and a rectangle looks only at the nearby cells of the size classes close to its own.
void linkSimilar(const std::vector<GxRect>& rects, double eps, std::vector<int>& parent) {
    struct SizeClass {
        int w, h, cell;
        std::unordered_map<int64, std::vector<int>> cells;
    };
    auto reachOf = [eps](int w, int h) { return eps * (w + h) * 0.5; };
    auto cellKey = [](int64 cx, int64 cy) { return (cx << 32) ^ (cy & 0xffffffff); };
    std::vector<SizeClass> classes;
    for (size_t i = 0; i < rects.size(); i++) {
        const GxRect& r = rects[i];
        size_t c = 0;
        while (c < classes.size() && (classes[c].w != r.width || classes[c].h != r.height)) c++;
        if (c == classes.size())
            classes.push_back(
                SizeClass{r.width, r.height, std::max(1, (int)reachOf(r.width, r.height)), {}});
        classes[c].cells[cellKey(r.x / classes[c].cell, r.y / classes[c].cell)].push_back((int)i);
    }
    for (size_t a = 0; a < rects.size(); a++) {
        const GxRect& r = rects[a];
        const double reach = reachOf(r.width, r.height);
        for (const SizeClass& k : classes) {
            if (std::abs(k.w - r.width) > 2 * reach || std::abs(k.h - r.height) > 2 * reach)
                continue;
            const int x0 = std::max(0, (int)((r.x - reach) / k.cell)),
                      x1 = (int)((r.x + reach) / k.cell);
            const int y0 = std::max(0, (int)((r.y - reach) / k.cell)),
                      y1 = (int)((r.y + reach) / k.cell);
            for (int cx = x0; cx <= x1; cx++)
                for (int cy = y0; cy <= y1; cy++) {
                    auto it = k.cells.find(cellKey(cx, cy));
                    if (it == k.cells.end()) continue;
                    for (int b : it->second)
                        if (b > (int)a && similar(r, rects[(size_t)b], eps))
                            parent[(size_t)findRoot(parent, b)] = findRoot(parent, (int)a);
                }
        }
    }
}

} // namespace

namespace gx {

std::vector<GxAvgComp> groupDetections(const std::vector<GxRect>& rects, int min_neighbors,
                                       double eps) {
    std::vector<GxAvgComp> out;
    if (min_neighbors == 0) {
        for (const GxRect& r : rects) out.push_back(GxAvgComp{r, 1});
        return out;
    }
    const int n = (int)rects.size();
    std::vector<int> parent((size_t)n);
    std::iota(parent.begin(), parent.end(), 0);
    linkSimilar(rects, eps, parent);

    // Groups in the order of their first window.
    std::vector<int> group_of((size_t)n, -1);
    std::vector<int64> sx, sy, sw, sh;
    std::vector<int> count;
    for (int i = 0; i < n; i++) {
        int root = findRoot(parent, i);
        if (group_of[(size_t)root] < 0) {
            group_of[(size_t)root] = (int)count.size();
            sx.push_back(0), sy.push_back(0), sw.push_back(0), sh.push_back(0);
            count.push_back(0);
        }
        size_t g = (size_t)group_of[(size_t)root];
        const GxRect& r = rects[(size_t)i];
        sx[g] += r.x, sy[g] += r.y, sw[g] += r.width, sh[g] += r.height;
        count[g]++;
    }
    std::vector<GxAvgComp> groups;
    for (size_t g = 0; g < count.size(); g++) {
        if (count[g] < min_neighbors) continue;
        auto avg = [&](int64 s) { return (int)((2 * s + count[g]) / (2 * (int64)count[g])); };
        groups.push_back(
            GxAvgComp{GxRect(avg(sx[g]), avg(sy[g]), avg(sw[g]), avg(sh[g])), count[g]});
    }
    // A group nested in a stronger one is a part of the same object.
    const GroupIndex index(groups);
    for (size_t i = 0; i < groups.size(); i++)
        if (!nestedInStronger(groups, index, i)) out.push_back(groups[i]);
    return out;
}

CascadeClassifier::CascadeClassifier() : cascade_(nullptr) {}
CascadeClassifier::CascadeClassifier(const std::string& filename) : cascade_(nullptr) {
    load(filename);
}
CascadeClassifier::~CascadeClassifier() {
    gxReleaseHaarClassifierCascade(&cascade_);
}

bool CascadeClassifier::load(const std::string& filename) {
    gxReleaseHaarClassifierCascade(&cascade_);
    cascade_ = gxLoadHaarClassifierCascade(filename.c_str(), GxSize(24, 24));
    return cascade_ != nullptr;
}

bool CascadeClassifier::empty() const {
    return cascade_ == nullptr;
}

void CascadeClassifier::detectMultiScale(const Mat& image, std::vector<Rect>& objects,
                                         double scaleFactor, int minNeighbors, int flags,
                                         Size minSize) {
    objects.clear();
    if (!cascade_) GX_Error(GX_ERR_NULL_POINTER, "The cascade is not loaded");
    GxMat header = image;
    for (const GxAvgComp& c : detect(&header, cascade_, scaleFactor, minNeighbors, flags,
                                     GxSize(minSize.width, minSize.height)))
        objects.emplace_back(c.rect.x, c.rect.y, c.rect.width, c.rect.height);
}

} // namespace gx

int gxRunHaarClassifierCascade(const GxHaarClassifierCascade* cascade, const GxArr* sum,
                               const GxArr* sqsum, const GxArr* tilted_sum, GxPoint pt,
                               double scale) {
    if (!GX_IS_HAAR_CLASSIFIER(cascade)) GX_Error(GX_ERR_BAD_ARG, "Invalid classifier cascade");
    GxMat sh, qh, th;
    GxMat* s = gxGetMat(sum, &sh);
    GxMat* q = gxGetMat(sqsum, &qh);
    GxMat* t = gxGetMat(tilted_sum, &th);
    if (GX_MAT_TYPE(s->type) != GX_32SC1 || GX_MAT_TYPE(q->type) != GX_64FC1 ||
        GX_MAT_TYPE(t->type) != GX_32SC1)
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "Integral images must be 32SC1, 64FC1 and 32SC1");
    if (!GX_ARE_SIZES_EQ(s, q) || !GX_ARE_SIZES_EQ(s, t) || !GX_IS_MAT_CONT(s->type) ||
        !GX_IS_MAT_CONT(q->type) || !GX_IS_MAT_CONT(t->type))
        GX_Error(GX_ERR_UNMATCHED_SIZES, "Integral images must be continuous and of one size");
    ScaledCascade scaled(*cascade, scale, s->cols);
    if (pt.x < 0 || pt.y < 0 || pt.x + scaled.width() >= s->cols ||
        pt.y + scaled.height() >= s->rows)
        return 0;
    Integrals in{s->data.i, q->data.db, t->data.i, s->cols};
    return scaled.accepts(in, pt.y * s->cols + pt.x);
}

GxSeq* gxHaarDetectObjects(const GxArr* image, GxHaarClassifierCascade* cascade,
                           GxMemStorage* storage, double scale_factor, int min_neighbors, int flags,
                           GxSize min_size) {
    if (!storage) GX_Error(GX_ERR_NULL_POINTER, "Null storage pointer");
    std::vector<GxAvgComp> found =
        detect(image, cascade, scale_factor, min_neighbors, flags, min_size);
    GxSeq* seq = gxCreateSeq(0, sizeof(GxSeq), sizeof(GxAvgComp), storage);
    for (const GxAvgComp& c : found) gxSeqPush(seq, &c);
    return seq;
}
