// Pyramid segmentation: bottom-up linking of averaged pyramid nodes into segment trees, then
// merging of neighbouring segments of close colour.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "gx/segmentation.h"
#include "gx/segmentation.hpp"
#include "gycore/saturate.h"
#include "plane.h"

namespace {

// The attribute promises that gxError never comes back; returning from here would be undefined
// behaviour, and the checks below rely on it to stop the call.
[[noreturn]] void fail(int code, const char* msg) {
    gxError(code, "gxPyrSegmentation", msg, __FILE__, __LINE__);
}

struct Node {
    double c[3] = {0, 0, 0};
    // Number of image pixels gathered under this node through the links; 0 marks a parent that no
    // child joined, and such nodes are skipped everywhere.
    double area = 0;
    int link = -1; // index of the parent node, -1 for a segment root
};

double distance(const double* a, const double* b, int cn) {
    double s = 0;
    for (int k = 0; k < cn; k++) s += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(s);
}

// Links the nodes of one level to the parents of the next: each child joins the closest of
// its own parent and the three nearest to its side; the parents become the area-weighted
// means of their children. Children farther than threshold from every candidate stay roots.
std::vector<Node> linkLevel(std::vector<Node>& kids, int kw, int kh, int cn, double threshold) {
    // The halves are exact because gxPyrSegmentation only accepts sides that are multiples of
    // 2^level.
    int pw = kw / 2, ph = kh / 2;
    std::vector<Node> parents((size_t)pw * ph);
    // Rebuilds all parents from the current links, so it must run after each relinking. A parent
    // that lost its last child ends with area 0.
    auto average = [&]() {
        for (Node& p : parents) p = Node();
        for (int y = 0; y < kh; y++)
            for (int x = 0; x < kw; x++) {
                const Node& k = kids[(size_t)y * kw + x];
                // The first pass averages every parent's own 2 x 2 block.
                int target = k.link;
                // Roots belong to no parent, so their colour must not leak into any mean.
                if (target < 0) continue;
                Node& p = parents[target];
                for (int c = 0; c < cn; c++) p.c[c] += k.c[c] * k.area;
                p.area += k.area;
            }
        for (Node& p : parents)
            if (p.area > 0)
                for (int c = 0; c < cn; c++) p.c[c] /= p.area;
    };
    // Start from the plain pyramid: with pw = 4, child (5, 2) links to parent 1 * 4 + 2 = 6.
    for (int y = 0; y < kh; y++)
        for (int x = 0; x < kw; x++) kids[(size_t)y * kw + x].link = (y / 2) * pw + x / 2;
    average();
    // Links and means depend on each other, so they are refined in turn, for at most five passes
    // or until no link changes.
    for (int pass = 0; pass < 5; pass++) {
        bool changed = false;
        for (int y = 0; y < kh; y++)
            for (int x = 0; x < kw; x++) {
                Node& k = kids[(size_t)y * kw + x];
                if (k.area == 0) continue;
                // The second candidate lies on the side of the parent's block where the child
                // sits: x = 5 gives columns 2 and 3, x = 4 gives 2 and 1. Candidates beyond the
                // border are skipped below.
                int px[2] = {x / 2, x % 2 ? x / 2 + 1 : x / 2 - 1};
                int py[2] = {y / 2, y % 2 ? y / 2 + 1 : y / 2 - 1};
                int best = -1;
                double bestd = 0;
                for (int j : py)
                    for (int i : px) {
                        if (i < 0 || j < 0 || i >= pw || j >= ph) continue;
                        const Node& p = parents[(size_t)j * pw + i];
                        // An empty parent has a mean of zero and would otherwise attract dark
                        // children.
                        if (p.area == 0) continue;
                        double d = distance(k.c, p.c, cn);
                        // The strict comparison keeps the earliest candidate on a tie, and the
                        // child's own parent is tried first.
                        if (best < 0 || d < bestd) best = j * pw + i, bestd = d;
                    }
                // The bound is strict as well, so a threshold of 0 links nothing and every pixel
                // becomes a segment of its own.
                int link = best >= 0 && bestd < threshold ? best : -1;
                changed = changed || link != k.link;
                k.link = link;
            }
        average();
        if (!changed) break;
    }
    return parents;
}

struct Segment {
    double sum[3] = {0, 0, 0};
    double area = 0;
    // The rectangle starts empty and is only filled in the output pass, after merging has settled
    // the roots.
    int minx = 0, miny = 0, maxx = -1, maxy = -1;
    // Needs area > 0. That holds for every segment, since an id is only given to a node with
    // pixels beneath it.
    void mean(int cn, double* m) const {
        for (int c = 0; c < cn; c++) m[c] = sum[c] / area;
    }
};

// Finds the representative and halves the path on the way: with up[3] = 2, up[2] = 1 and up[1] =
// 1, a search from 3 sets up[3] to 1 and returns 1.
int findRoot(std::vector<int>& up, int i) {
    while (up[i] != i) i = up[i] = up[up[i]];
    return i;
}

} // namespace

void gxPyrSegmentation(PxlImage* srcimg, PxlImage* dstimg, GxMemStorage* storage, GxSeq** comp,
                       int level, double threshold1, double threshold2) {
    const char* func = "gxPyrSegmentation";
    if (!storage || !comp) fail(GX_ERR_NULL_POINTER, "null storage or component pointer");
    gxi::Plane src = gxi::planeOf(srcimg, func), dst = gxi::planeOf(dstimg, func);
    int cn = src.channels();
    if (src.depth() != GX_8U || (cn != 1 && cn != 3))
        fail(GX_ERR_UNSUPPORTED_FORMAT, "the image must be 8-bit with 1 or 3 channels");
    if (dst.type != src.type || !gxi::sameSize(src, dst))
        fail(GX_ERR_UNMATCHED_FORMATS, "the output must match the input's type and size");
    if (level < 1 || level > 10) fail(GX_ERR_OUT_OF_RANGE, "the level must be 1 to 10");
    // Written as a negated test so that NaN thresholds are rejected too.
    if (!(threshold1 >= 0 && threshold2 >= 0))
        fail(GX_ERR_BAD_ARG, "the thresholds must not be negative");
    int w = src.width, h = src.height;
    if (w == 0 || h == 0 || w % (1 << level) || h % (1 << level))
        fail(GX_ERR_BAD_SIZE, "the image sides must be non-zero multiples of 2^level");

    // Bottom-up linking through the levels.
    std::vector<std::vector<Node>> levels(1, std::vector<Node>((size_t)w * h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            Node& n = levels[0][(size_t)y * w + x];
            for (int c = 0; c < cn; c++) n.c[c] = src.row<uchar>(y)[x * cn + c];
            n.area = 1;
        }
    // linkLevel also writes the links into the level below, and it is done with that reference
    // before push_back may reallocate levels. threshold2 steers linking, threshold1 the later
    // merging.
    for (int l = 1; l <= level; l++)
        levels.push_back(linkLevel(levels[l - 1], w >> (l - 1), h >> (l - 1), cn, threshold2));

    // Segment ids top-down: a root starts a segment, a linked node takes its parent's.
    std::vector<std::vector<int>> ids(level + 1);
    int segments = 0;
    // Going down from the top makes ids[l + 1] complete before the children look up their parent's
    // id. Nodes without area keep -1, and no node with area links to them.
    for (int l = level; l >= 0; l--) {
        ids[l].assign(levels[l].size(), -1);
        for (size_t i = 0; i < levels[l].size(); i++) {
            const Node& n = levels[l][i];
            if (n.area == 0) continue;
            ids[l][i] = l < level && n.link >= 0 ? ids[l + 1][n.link] : segments++;
        }
    }
    const std::vector<int>& label = ids[0];

    // Segment statistics from the pixels, then merging of close neighbours.
    std::vector<Segment> seg(segments);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            Segment& s = seg[label[(size_t)y * w + x]];
            for (int c = 0; c < cn; c++) s.sum[c] += src.row<uchar>(y)[x * cn + c];
            s.area += 1;
        }
    std::vector<int> up(segments);
    std::iota(up.begin(), up.end(), 0);
    // Compares the current means of the merged groups, so the result depends on the scan order.
    // With threshold1 = 10, means 100 (area 3) and 108 (area 1) merge into 102; a neighbour of 113
    // then stays apart at distance 11, though it is only 5 from 108.
    auto tryMerge = [&](int a, int b) {
        a = findRoot(up, a), b = findRoot(up, b);
        if (a == b) return;
        double ma[3], mb[3];
        seg[a].mean(cn, ma);
        seg[b].mean(cn, mb);
        if (distance(ma, mb, cn) >= threshold1) return;
        if (a > b) std::swap(a, b);
        up[b] = a;
        for (int c = 0; c < cn; c++) seg[a].sum[c] += seg[b].sum[c];
        seg[a].area += seg[b].area;
    };
    // Looking right and down meets each pair of 4-connected pixels once.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int l = label[(size_t)y * w + x];
            if (x + 1 < w && label[(size_t)y * w + x + 1] != l)
                tryMerge(l, label[(size_t)y * w + x + 1]);
            if (y + 1 < h && label[(size_t)(y + 1) * w + x] != l)
                tryMerge(l, label[(size_t)(y + 1) * w + x]);
        }

    // The output image, the components' rectangles and the sequence in raster order.
    std::vector<int> order(segments, -1);
    std::vector<int> firsts;
    // Only labels and segment sums are read from here on, no longer the source pixels.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int r = findRoot(up, label[(size_t)y * w + x]);
            Segment& s = seg[r];
            if (order[r] < 0) {
                order[r] = (int)firsts.size();
                firsts.push_back(r);
                // The first pixel replaces the empty rectangle; taking minima against its initial
                // 0 would pin it to the image corner.
                s.minx = s.maxx = x;
                s.miny = s.maxy = y;
            }
            s.minx = std::min(s.minx, x), s.maxx = std::max(s.maxx, x);
            s.miny = std::min(s.miny, y), s.maxy = std::max(s.maxy, y);
            double m[3];
            s.mean(cn, m);
            for (int c = 0; c < cn; c++)
                dst.row<uchar>(y)[x * cn + c] = gx::saturate_cast<uchar>(m[c]);
        }
    *comp = gxCreateSeq(0, sizeof(GxSeq), sizeof(GxConnectedComp), storage);
    for (int r : firsts) {
        const Segment& s = seg[r];
        GxConnectedComp cc;
        cc.area = s.area;
        // mean fills only cn entries, so a grey image reports 0 in the other two.
        double m[3] = {0, 0, 0};
        s.mean(cn, m);
        cc.value = GxScalar(m[0], m[1], m[2]);
        cc.rect = GxRect(s.minx, s.miny, s.maxx - s.minx + 1, s.maxy - s.miny + 1);
        gxSeqPush(*comp, &cc);
    }
}

// Floods the positive markers into the pixels marked 0, in place. Pixels reached by two different
// labels become -1, and negative input markers act as barriers that are neither filled nor
// counted.
void gxWatershed(const GxArr* imagearr, GxArr* markerarr) {
    const char* func = "gxWatershed";
    gxi::Plane img = gxi::planeOf(imagearr, func), mk = gxi::planeOf(markerarr, func);
    if (img.type != GX_8UC3)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "the image must be 8UC3", __FILE__, __LINE__);
    if (mk.type != GX_32SC1 || !gxi::sameSize(img, mk))
        gxError(GX_ERR_UNMATCHED_FORMATS, func, "the markers must be 32SC1 of the image's size",
                __FILE__, __LINE__);
    const int w = img.width, h = img.height;
    // Being non-zero it stops a second queueing, and being negative it does not count as a label.
    // Each queued pixel is later overwritten by its label or -1.
    const int kQueued = -2; // internal mark of a pixel waiting in the queue
    // Largest channel difference, 0 to 255, which is the index of a queue: (10, 20, 30) against
    // (12, 15, 30) gives 5.
    auto step = [&](int x0, int y0, int x1, int y1) {
        const uchar* a = img.row<uchar>(y0) + 3 * x0;
        const uchar* b = img.row<uchar>(y1) + 3 * x1;
        int d = 0;
        for (int c = 0; c < 3; c++) d = std::max(d, std::abs(a[c] - b[c]));
        return d;
    };
    // One FIFO per colour step: the flooding order is by step, then by arrival.
    std::vector<std::vector<int>> queues(256);
    std::vector<size_t> heads(256, 0);
    const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
    auto pushNeighbours = [&](int x, int y) {
        for (int k = 0; k < 4; k++) {
            int nx = x + dx[k], ny = y + dy[k];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            int& m = mk.row<int>(ny)[nx];
            if (m != 0) continue;
            m = kQueued;
            queues[step(x, y, nx, ny)].push_back(ny * w + nx);
        }
    };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (mk.row<int>(y)[x] > 0) pushNeighbours(x, y);
    for (int level = 0; level < 256;) {
        if (heads[level] == queues[level].size()) {
            level++;
            continue;
        }
        int p = queues[level][heads[level]++];
        int x = p % w, y = p / w, label = 0;
        // The neighbour that queued this pixel is still positive, so a label is found. Once two
        // labels disagree, label stays -1 for the remaining neighbours.
        for (int k = 0; k < 4; k++) {
            int nx = x + dx[k], ny = y + dy[k];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            int m = mk.row<int>(ny)[nx];
            if (m <= 0) continue;
            if (label == 0)
                label = m;
            else if (m != label)
                label = -1;
        }
        mk.row<int>(y)[x] = label == 0 ? -1 : label;
        // A boundary pixel does not spread, which keeps the basins apart.
        if (label > 0) {
            pushNeighbours(x, y);
            // A lower step opened by this pixel is flooded before the current level goes on.
            for (int l = 0; l < level; l++)
                if (heads[l] < queues[l].size()) {
                    level = l;
                    break;
                }
        }
    }
}

namespace gx {

void watershed(const Mat& image, Mat& markers) {
    GxMat i = toGxMat(image), m = toGxMat(markers);
    gxWatershed(&i, &m);
}

} // namespace gx
