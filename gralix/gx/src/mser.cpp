// Maximally stable extremal regions from a component tree built by union-find. Grey
// images: the level sets in grey order (dark regions, then bright ones); a node is kept
// when its growth over delta levels is a local minimum within the limits. Colour images:
// components grown by joining neighbouring pixels in order of the chi-squared colour
// distance of the smoothed image; a node is kept when its area stays within the area
// threshold over the largest span of distance levels, at least the minimum margin.
//
// Each component's pixels form one linked list; a merge appends one list to the other, so
// the pixels of any earlier state of a component stay one contiguous run (head to tail).
#include <algorithm>
#include <cmath>
#include <numeric>

#include "gx/filters.hpp"
#include "gx/keypoints.hpp"
#include "gycore/curves.h"

namespace {

// Union-find over pixels with the pixel lists of the components.
struct Components {
    std::vector<int> parent, size, head, tail, next;

    explicit Components(int n) : parent(n, -1), size(n, 0), head(n, -1), tail(n, -1), next(n, -1) {}
    bool active(int p) const { return parent[p] >= 0; }
    void add(int p) {
        parent[p] = p;
        size[p] = 1;
        head[p] = tail[p] = p;
    }
    int find(int p) {
        while (parent[p] != p) p = parent[p] = parent[parent[p]];
        return p;
    }
    // Joins the roots a and b (a != b); the larger one stays root, the other's pixels follow.
    int join(int a, int b) {
        if (size[a] < size[b]) std::swap(a, b);
        parent[b] = a;
        size[a] += size[b];
        next[tail[a]] = head[b];
        tail[a] = tail[b];
        return a;
    }
    void collect(int from, int to, int width, std::vector<gx::Point>& pts) const {
        for (int p = from;; p = next[p]) {
            pts.push_back(gx::Point(p % width, p / width));
            if (p == to) break;
        }
    }
};

const int kNeighbours[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

// A node of the component tree: a component as it stood at the end of a level.
struct Node {
    int level, area, head, tail, parent = -1, chain_child = -1;
    float stability = 0; // smaller is more stable
    bool selected = false;
};

// Builds the component tree from pixels and joins given level by level: a node for every
// component that changed during a level, children linked to it.
class TreeBuilder {
  public:
    explicit TreeBuilder(int n) : cs(n), node_of(n, -1), pending(n, -1), stamp(n, -1) {}

    void add(int p) {
        cs.add(p);
        touched.push_back(p);
    }
    void join(int a, int b) {
        a = cs.find(a);
        b = cs.find(b);
        if (a == b) return;
        adopt(a);
        adopt(b);
        int keep = cs.join(a, b), gone = keep == a ? b : a;
        for (int c = pending[gone]; c >= 0;) {
            int nx = sibling[c];
            sibling[c] = pending[keep];
            pending[keep] = c;
            c = nx;
        }
        pending[gone] = -1;
        touched.push_back(keep);
    }
    void endLevel(int level) {
        for (int t : touched) {
            int root = cs.find(t);
            if (stamp[root] == level) continue;
            stamp[root] = level;
            // A component that only absorbed single pixels continues its last node.
            adopt(root);
            Node nd;
            nd.level = level;
            nd.area = cs.size[root];
            nd.head = cs.head[root];
            nd.tail = cs.tail[root];
            int id = (int)nodes.size(), largest = -1;
            for (int c = pending[root]; c >= 0; c = sibling[c]) {
                nodes[c].parent = id;
                if (largest < 0 || nodes[c].area > nodes[largest].area) largest = c;
            }
            nd.chain_child = largest;
            pending[root] = -1;
            nodes.push_back(nd);
            sibling.push_back(-1);
            node_of[root] = id;
        }
        touched.clear();
    }

    Components cs;
    std::vector<Node> nodes;

  private:
    // Moves the root's last node into the children of its next one.
    void adopt(int root) {
        int nd = node_of[root];
        if (nd < 0) return;
        sibling[nd] = pending[root];
        pending[root] = nd;
        node_of[root] = -1;
    }

    std::vector<int> node_of, pending, stamp, touched, sibling;
};

// Keeps the nodes within the area limits whose stability is at most the limit and no
// worse than that of the largest child and, when they are its largest child, of the
// parent (a region that merges into a larger one ends there); of two nested kept nodes
// whose areas differ by less than minDiversity the less stable one goes. Appends their
// pixels, leaving out regions less than three rows or columns thick.
void selectStable(TreeBuilder& t, const GxMSERParams& p, float limit, int width,
                  std::vector<std::vector<gx::Point>>& out) {
    std::vector<Node>& nodes = t.nodes;
    for (Node& nd : nodes) {
        if (nd.area < p.minArea || nd.area > p.maxArea || nd.stability > limit) continue;
        int id = (int)(&nd - nodes.data());
        if (nd.parent >= 0 && nodes[nd.parent].chain_child == id &&
            nd.stability > nodes[nd.parent].stability)
            continue;
        if (nd.chain_child >= 0 && nd.stability > nodes[nd.chain_child].stability) continue;
        nd.selected = true;
    }
    for (size_t i = 0; i < nodes.size(); i++) {
        if (!nodes[i].selected) continue;
        for (int q = nodes[i].parent; q >= 0; q = nodes[q].parent) {
            if (nodes[q].area - nodes[i].area >= p.minDiversity * nodes[q].area) break;
            if (!nodes[q].selected) continue;
            if (nodes[i].stability >= nodes[q].stability)
                nodes[i].selected = false;
            else
                nodes[q].selected = false;
            break;
        }
    }
    for (const Node& nd : nodes) {
        if (!nd.selected) continue;
        std::vector<gx::Point> pts;
        t.cs.collect(nd.head, nd.tail, width, pts);
        // A region one or two pixels thin is a line, not a blob.
        int x0 = pts[0].x, x1 = x0, y0 = pts[0].y, y1 = y0;
        for (const gx::Point& q : pts) {
            x0 = std::min(x0, q.x);
            x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y);
            y1 = std::max(y1, q.y);
        }
        if (x1 - x0 >= 2 && y1 - y0 >= 2) out.push_back(std::move(pts));
    }
}

// Grey: the level sets {value <= v} (or >= v when inverted); a node's stability is its
// relative growth over delta levels.
void greyRegions(const gx::Mat& img, const gx::Mat& mask, bool invert, const GxMSERParams& p,
                 std::vector<std::vector<gx::Point>>& out) {
    int w = img.cols, h = img.rows, n = w * h;
    auto value = [&](int i) {
        int v = img.ptr<uchar>(i / w)[i % w];
        return invert ? 255 - v : v;
    };
    std::vector<int> order(n), start(257, 0);
    for (int i = 0; i < n; i++) start[value(i) + 1]++;
    for (int v = 0; v < 256; v++) start[v + 1] += start[v];
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (int i = 0; i < n; i++) order[fill[value(i)]++] = i;
    TreeBuilder t(n);
    for (int v = 0; v < 256; v++) {
        for (int k = start[v]; k < start[v + 1]; k++) {
            int px = order[k];
            if (!mask.empty() && !mask.ptr<uchar>(px / w)[px % w]) continue;
            t.add(px);
            for (auto& d : kNeighbours) {
                int x = px % w + d[0], y = px / w + d[1];
                if (x >= 0 && y >= 0 && x < w && y < h && t.cs.active(y * w + x))
                    t.join(px, y * w + x);
            }
        }
        t.endLevel(v);
    }
    for (Node& nd : t.nodes) {
        int up = -1;
        for (int q = nd.parent; q >= 0 && t.nodes[q].level <= nd.level + p.delta;
             q = t.nodes[q].parent)
            up = q;
        int area_up = up >= 0 ? t.nodes[up].area : nd.area;
        nd.stability = nd.parent >= 0 ? (float)(area_up - nd.area) / nd.area : 1e30f;
    }
    selectStable(t, p, p.maxVariation, w, out);
}

// The colour distance of two pixels.
float chiSquared(const uchar* a, const uchar* b) {
    float d = 0;
    for (int c = 0; c < 3; c++) {
        float s = (float)a[c] + b[c];
        if (s > 0) d += ((float)a[c] - b[c]) * ((float)a[c] - b[c]) / s;
    }
    return d;
}

struct Edge {
    float d;
    int a, b;
};

// Colour: components joined along neighbour edges in order of the colour distance of the
// smoothed image, in maxEvolution levels of equal distance steps. A node's margin is the share
// of the levels over which its area stays within areaThreshold times; its stability is the
// inverse of the margin, and a margin below minMargin is never kept.
void colourRegions(const gx::Mat& img, const gx::Mat& mask, const GxMSERParams& p,
                   std::vector<std::vector<gx::Point>>& out) {
    int w = img.cols, h = img.rows, n = w * h;
    gx::Mat smooth;
    if (p.edgeBlurSize > 1) {
        int k = p.edgeBlurSize | 1;
        gx::GaussianBlur(img, smooth, gx::Size(k, k), 0);
    } else {
        smooth = img;
    }
    gx::Mat dh(h, w, GX_32FC1, gx::Scalar(0)), dv(h, w, GX_32FC1, gx::Scalar(0));
    for (int y = 0; y < h; y++) {
        const uchar* r = smooth.ptr<uchar>(y);
        const uchar* below = y + 1 < h ? smooth.ptr<uchar>(y + 1) : nullptr;
        for (int x = 0; x < w; x++) {
            if (x + 1 < w) dh.at<float>(y, x) = chiSquared(r + 3 * x, r + 3 * x + 3);
            if (below) dv.at<float>(y, x) = chiSquared(r + 3 * x, below + 3 * x);
        }
    }
    auto inside = [&](int x, int y) { return mask.empty() || mask.ptr<uchar>(y)[x]; };
    std::vector<Edge> edges;
    edges.reserve((size_t)2 * n);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (!inside(x, y)) continue;
            if (x + 1 < w && inside(x + 1, y))
                edges.push_back({dh.at<float>(y, x), y * w + x, y * w + x + 1});
            if (y + 1 < h && inside(x, y + 1))
                edges.push_back({dv.at<float>(y, x), y * w + x, (y + 1) * w + x});
        }
    if (edges.empty()) return;
    std::stable_sort(edges.begin(), edges.end(),
                     [](const Edge& a, const Edge& b) { return a.d < b.d; });
    int levels = std::max(1, p.maxEvolution);
    double scale = levels / std::max((double)edges.back().d, 1e-12);
    TreeBuilder t(n);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (inside(x, y)) t.add(y * w + x);
    t.endLevel(-1);
    size_t e = 0;
    for (int level = 0; level <= levels; level++) {
        for (; e < edges.size() && (level == levels || edges[e].d * scale < level + 1); e++)
            t.join(edges[e].a, edges[e].b);
        t.endLevel(level);
    }
    for (Node& nd : t.nodes) {
        int top = nd.parent;
        while (top >= 0 && t.nodes[top].area <= nd.area * p.areaThreshold)
            top = t.nodes[top].parent;
        int end = top >= 0 ? t.nodes[top].level : levels + 1;
        double margin = (double)(end - nd.level) / levels;
        nd.stability = margin >= p.minMargin && nd.parent >= 0 ? (float)(1 / margin) : 1e30f;
    }
    selectStable(t, p, 1e29f, w, out);
}

void extract(const gx::Mat& img, const gx::Mat& mask, const GxMSERParams& p,
             std::vector<std::vector<gx::Point>>& out) {
    out.clear();
    if (img.type() != GX_8UC1 && img.type() != GX_8UC3)
        gxError(GX_ERR_BAD_DEPTH, "gxExtractMSER", "the image must be 8UC1 or 8UC3", __FILE__,
                __LINE__);
    if (!mask.empty() && (mask.type() != GX_8UC1 || mask.size() != img.size()))
        gxError(GX_ERR_BAD_MASK, "gxExtractMSER", "the mask must be 8UC1 of the image size",
                __FILE__, __LINE__);
    if (p.delta < 1 || p.minArea < 1 || p.maxArea < p.minArea || p.areaThreshold < 1)
        gxError(GX_ERR_BAD_ARG, "gxExtractMSER", "bad region parameters", __FILE__, __LINE__);
    if (img.empty()) return;
    if (img.type() == GX_8UC1) {
        greyRegions(img, mask, false, p, out);
        greyRegions(img, mask, true, p, out);
    } else {
        colourRegions(img, mask, p, out);
    }
}

} // namespace

GxMSERParams gxMSERParams(int delta, int min_area, int max_area, float max_variation,
                          float min_diversity, int max_evolution, double area_threshold,
                          double min_margin, int edge_blur_size) {
    GxMSERParams p;
    p.delta = delta;
    p.minArea = min_area;
    p.maxArea = max_area;
    p.maxVariation = max_variation;
    p.minDiversity = min_diversity;
    p.maxEvolution = max_evolution;
    p.areaThreshold = area_threshold;
    p.minMargin = min_margin;
    p.edgeBlurSize = edge_blur_size;
    return p;
}

void gxExtractMSER(GxArr* image, GxArr* mask, GxSeq** contours, GxMemStorage* storage,
                   GxMSERParams params) {
    if (!image || !contours || !storage)
        gxError(GX_ERR_NULL_POINTER, "gxExtractMSER", "null image, contours or storage", __FILE__,
                __LINE__);
    GxMat ih, mh;
    gx::Mat img(gxGetMat(image, &ih)), m;
    if (mask) m = gx::Mat(gxGetMat(mask, &mh));
    std::vector<std::vector<gx::Point>> regions;
    extract(img, m, params, regions);
    GxSeq* seq = gxCreateSeq(0, sizeof(GxSeq), sizeof(GxSeq*), storage);
    for (const auto& r : regions) {
        GxSeq* c = gxCreateSeq(GX_SEQ_ELTYPE_POINT, sizeof(GxSeq), sizeof(GxPoint), storage);
        for (const gx::Point& q : r) {
            GxPoint pt(q.x, q.y);
            gxSeqPush(c, &pt);
        }
        gxSeqPush(seq, &c);
    }
    *contours = seq;
}

namespace gx {

MSER::MSER() : GxMSERParams(gxMSERParams()) {}

MSER::MSER(int delta_, int min_area, int max_area, float max_variation, float min_diversity,
           int max_evolution, double area_threshold, double min_margin, int edge_blur_size)
    : GxMSERParams(gxMSERParams(delta_, min_area, max_area, max_variation, min_diversity,
                                max_evolution, area_threshold, min_margin, edge_blur_size)) {}

void MSER::operator()(const Mat& image, std::vector<std::vector<Point>>& msers,
                      const Mat& mask) const {
    extract(image, mask, *this, msers);
}

} // namespace gx
