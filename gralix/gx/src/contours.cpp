// Contour retrieval by border following over a labelled copy of the image, chain codes, and
// their approximation by runs or by dominant points.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gx/contours.h"
#include "plane.h"

namespace {

// 8 directions, counter-clockwise on the screen: right, up-right, up, ... down-right.
const int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
const int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

struct Border {
    bool hole;
    int parent; // index of the enclosing border, -1 for the frame
    GxPoint origin;
    std::vector<uchar> codes; // moves round the border back to the origin
};

// Labels the non-zero pixels of a zero-framed copy and follows every border once.
class BorderFollower {
  public:
    explicit BorderFollower(const gxi::Plane& img)
        : w(img.width + 2), h(img.height + 2), f((size_t)w * h, 0) {
        for (int y = 0; y < img.height; y++) {
            const uchar* row = img.row<uchar>(y);
            for (int x = 0; x < img.width; x++) f[index(x + 1, y + 1)] = row[x] != 0;
        }
    }

    std::vector<Border> run() {
        // Label 1 is the frame (a hole of the background); borders get 2, 3, ...
        std::vector<Border> borders;
        std::vector<bool> isHole{true, true}; // by label: 0 unused, 1 frame
        std::vector<int> parentOf{-1, -1};    // by label, as border indices (-1 frame)
        for (int y = 1; y < h - 1; y++) {
            int lnbd = 1;
            for (int x = 1; x < w - 1; x++) {
                int v = f[index(x, y)];
                bool outer = v == 1 && f[index(x - 1, y)] == 0;
                bool hole = !outer && v >= 1 && f[index(x + 1, y)] == 0;
                if (outer || hole) {
                    if (hole && v > 1) lnbd = v;
                    int nbd = (int)borders.size() + 2;
                    // The enclosing border from the last border met on this row.
                    int parentLabel =
                        (outer == isHole[(size_t)lnbd]) ? lnbd : labelOfParent(parentOf, lnbd);
                    Border b;
                    b.hole = hole;
                    b.parent = parentLabel <= 1 ? -1 : parentLabel - 2;
                    b.origin = GxPoint(x - 1, y - 1);
                    follow(x, y, outer ? 4 : 0, nbd, b.codes);
                    borders.push_back(std::move(b));
                    isHole.push_back(hole);
                    parentOf.push_back(borders.back().parent);
                }
                int cur = f[index(x, y)];
                if (cur != 1 && cur != 0) lnbd = std::abs(cur);
            }
        }
        return borders;
    }

  private:
    static int labelOfParent(const std::vector<int>& parentOf, int label) {
        int p = parentOf[(size_t)label];
        return p < 0 ? 1 : p + 2;
    }
    size_t index(int x, int y) const { return (size_t)y * w + x; }
    int at(int x, int y, int d) const { return f[index(x + kDx[d], y + kDy[d])]; }

    // Follows the border through (x0, y0); start is the direction of the zero pixel next to
    // it that the scan came from. Marks the border's pixels with nbd (-nbd where the pixel
    // to their right is background) and records the moves.
    void follow(int x0, int y0, int start, int nbd, std::vector<uchar>& codes) {
        int d1 = -1;
        for (int k = 0; k < 8; k++) { // clockwise from the start direction
            int d = (start - k + 8) & 7;
            if (at(x0, y0, d) != 0) {
                d1 = d;
                break;
            }
        }
        if (d1 < 0) { // an isolated pixel
            f[index(x0, y0)] = -nbd;
            return;
        }
        const int x1 = x0 + kDx[d1], y1 = y0 + kDy[d1];
        int x3 = x0, y3 = y0, back = d1; // direction from the current pixel to the previous one
        for (;;) {
            int d4 = -1;
            bool rightExamined = false;
            for (int k = 1; k <= 8; k++) { // counter-clockwise after the previous pixel
                int d = (back + k) & 7;
                if (at(x3, y3, d) != 0) {
                    d4 = d;
                    break;
                }
                if (d == 0) rightExamined = true;
            }
            int& label = f[index(x3, y3)];
            if (rightExamined)
                label = -nbd;
            else if (label == 1)
                label = nbd;
            codes.push_back((uchar)d4);
            int x4 = x3 + kDx[d4], y4 = y3 + kDy[d4];
            if (x4 == x0 && y4 == y0 && x3 == x1 && y3 == y1) break;
            back = (d4 + 4) & 7;
            x3 = x4, y3 = y4;
        }
    }

    int w, h;
    std::vector<int> f;
};

// ---- from chains to points ------------------------------------------------------------------

std::vector<GxPoint> chainPoints(GxPoint origin, const std::vector<uchar>& codes) {
    std::vector<GxPoint> pts{origin};
    GxPoint p = origin;
    for (size_t k = 0; k + 1 < codes.size(); k++) {
        p.x += kDx[codes[k]], p.y += kDy[codes[k]];
        pts.push_back(p);
    }
    return pts;
}

double chordDistance(const GxPoint& p, const GxPoint& a, const GxPoint& b, double* len) {
    double dx = b.x - a.x, dy = b.y - a.y;
    *len = std::hypot(dx, dy);
    return *len > 0 ? ((double)(p.x - a.x) * dy - (double)(p.y - a.y) * dx) / *len : 0;
}

// Dominant points of a closed curve: each point's region of support grows while the chord
// lengthens and the point's relative distance from it does not shrink; a point stays when
// its curvature (the turn of its chain codes, or the cosine of the angle its region of
// support spans) is not below that of any point within half its region, and is not zero.
std::vector<int> dominantPoints(const std::vector<GxPoint>& pts, const std::vector<uchar>& codes,
                                bool kcos) {
    const int n = (int)pts.size();
    std::vector<int> keep;
    if (n <= 2) {
        for (int i = 0; i < n; i++) keep.push_back(i);
        return keep;
    }
    auto P = [&](int i) -> const GxPoint& { return pts[(size_t)(((i % n) + n) % n)]; };
    std::vector<int> support((size_t)n);
    std::vector<double> significance((size_t)n);
    for (int i = 0; i < n; i++) {
        int k = 1;
        double len, d = chordDistance(P(i), P(i - 1), P(i + 1), &len);
        while (k < n / 2) {
            double len2, d2 = chordDistance(P(i), P(i - k - 1), P(i + k + 1), &len2);
            if (len2 <= len) break;
            if (d > 0 ? d / len >= d2 / len2 : d < 0 ? d / len <= d2 / len2 : d2 == 0) break;
            k++, len = len2, d = d2;
        }
        support[(size_t)i] = k;
        if (kcos) {
            const GxPoint &a = P(i - k), &b = P(i + k), &c = P(i);
            double ax = a.x - c.x, ay = a.y - c.y, bx = b.x - c.x, by = b.y - c.y;
            double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
            significance[(size_t)i] = la > 0 && lb > 0 ? (ax * bx + ay * by) / (la * lb) + 1 : 0;
        } else {
            // The turn between the code into the point and the code out of it.
            int in = codes[(size_t)((i - 1 + n) % n)], out = codes[(size_t)i];
            int turn = std::abs(((out - in + 12) & 7) - 4);
            significance[(size_t)i] = 4 - turn;
        }
    }
    for (int i = 0; i < n; i++) {
        if (significance[(size_t)i] <= 1e-12) continue;
        bool peak = true;
        for (int j = 1; j <= support[(size_t)i] / 2 && peak; j++)
            peak = significance[(size_t)i] >= significance[(size_t)((i + j) % n)] &&
                   significance[(size_t)i] >= significance[(size_t)((i - j + n) % n)];
        if (peak) keep.push_back(i);
    }
    if (keep.empty())
        keep.push_back((int)(std::max_element(significance.begin(), significance.end()) -
                             significance.begin()));
    return keep;
}

// The points of a closed chain by the method.
std::vector<GxPoint> approximateChain(GxPoint origin, const std::vector<uchar>& codes, int method) {
    std::vector<GxPoint> pts = chainPoints(origin, codes);
    const int n = (int)codes.size();
    if (method == GX_CHAIN_APPROX_NONE || n <= 1) return pts;
    std::vector<GxPoint> out;
    if (method == GX_CHAIN_APPROX_SIMPLE) {
        for (int k = 0; k < n; k++)
            if (codes[(size_t)((k - 1 + n) % n)] != codes[(size_t)k]) out.push_back(pts[(size_t)k]);
        return out;
    }
    for (int i : dominantPoints(pts, codes, method == GX_CHAIN_APPROX_TC89_KCOS))
        out.push_back(pts[(size_t)i]);
    return out;
}

int borderFlags(bool hole) {
    return GX_SEQ_KIND_CURVE | GX_SEQ_FLAG_CLOSED | (hole ? GX_SEQ_FLAG_HOLE : 0);
}

GxSeq* chainSeq(const Border& b, GxMemStorage* storage, int header_size, GxPoint offset) {
    GxChain* chain =
        (GxChain*)gxCreateSeq(borderFlags(b.hole) | GX_SEQ_ELTYPE_CODE, header_size, 1, storage);
    chain->origin = GxPoint(b.origin.x + offset.x, b.origin.y + offset.y);
    if (!b.codes.empty()) gxSeqPushMulti(chain, b.codes.data(), (int)b.codes.size());
    return chain;
}

GxSeq* pointSeq(const std::vector<GxPoint>& pts, bool hole, GxMemStorage* storage, int header_size,
                GxPoint offset) {
    GxContour* c = (GxContour*)gxCreateSeq(borderFlags(hole) | GX_SEQ_ELTYPE_POINT, header_size,
                                           (int)sizeof(GxPoint), storage);
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (GxPoint p : pts) {
        p.x += offset.x, p.y += offset.y;
        gxSeqPush(c, &p);
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x),
        y1 = std::max(y1, p.y);
    }
    c->rect = pts.empty() ? GxRect(0, 0, 0, 0) : GxRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    c->color = hole ? 0 : 1;
    return c;
}

// Links node as the last child of parent (null: the last top-level node).
struct TreeBuilder {
    GxSeq* first = nullptr;
    GxSeq* lastTop = nullptr;
    std::vector<GxSeq*> lastChild;

    void add(GxSeq* node, GxSeq* parent, int parentIndex) {
        node->v_prev = parent;
        GxSeq*& last = parent ? lastChild[(size_t)parentIndex] : lastTop;
        node->h_prev = last;
        if (last)
            last->h_next = node;
        else if (parent)
            parent->v_next = node;
        else
            first = node;
        last = node;
    }
};

void checkMethod(int method) {
    if (method < GX_CHAIN_CODE || method > GX_CHAIN_APPROX_TC89_KCOS)
        GX_Error(GX_ERR_BAD_ARG, "unknown approximation method");
}

} // namespace

int gxFindContours(GxArr* image, GxMemStorage* storage, GxSeq** first_contour, int header_size,
                   int mode, int method, GxPoint offset) {
    if (!first_contour) GX_Error(GX_ERR_NULL_POINTER, "null result pointer");
    *first_contour = nullptr;
    if (!GX_IS_STORAGE(storage)) GX_Error(GX_ERR_NULL_POINTER, "null storage");
    if (mode < GX_RETR_EXTERNAL || mode > GX_RETR_TREE)
        GX_Error(GX_ERR_BAD_ARG, "unknown retrieval mode");
    checkMethod(method);
    if (header_size < (int)(method == GX_CHAIN_CODE ? sizeof(GxChain) : sizeof(GxContour)))
        GX_Error(GX_ERR_BAD_SIZE, "header too small");
    gxi::Plane img = gxi::planeOf(image, "gxFindContours");
    if (img.type != GX_8UC1)
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "contours are found in 8-bit one-channel images");

    std::vector<Border> borders = BorderFollower(img).run();
    // Which borders are kept and under which parent (-1: top level).
    std::vector<int> parent(borders.size(), -1);
    std::vector<bool> kept(borders.size(), true);
    for (size_t i = 0; i < borders.size(); i++) {
        const Border& b = borders[i];
        switch (mode) {
        case GX_RETR_EXTERNAL:
            kept[i] = !b.hole && b.parent < 0;
            break;
        case GX_RETR_LIST:
            break;
        case GX_RETR_CCOMP:
            parent[i] = b.hole ? b.parent : -1;
            break;
        default:
            parent[i] = b.parent;
            break;
        }
    }
    TreeBuilder tree;
    tree.lastChild.assign(borders.size(), nullptr);
    std::vector<GxSeq*> made(borders.size(), nullptr);
    int count = 0;
    for (size_t i = 0; i < borders.size(); i++) {
        if (!kept[i]) continue;
        const Border& b = borders[i];
        made[i] = method == GX_CHAIN_CODE ? chainSeq(b, storage, header_size, offset)
                                          : pointSeq(approximateChain(b.origin, b.codes, method),
                                                     b.hole, storage, header_size, offset);
        tree.add(made[i], parent[i] >= 0 ? made[(size_t)parent[i]] : nullptr, parent[i]);
        count++;
    }
    *first_contour = tree.first;
    return count;
}

namespace {

GxSeq* approximateChains(GxSeq* chain, GxMemStorage* storage, int method, int minimal_perimeter,
                         bool recursive, GxSeq* parent) {
    GxSeq *first = nullptr, *prev = nullptr;
    for (GxSeq* s = chain; s; s = recursive ? s->h_next : nullptr) {
        if (GX_SEQ_ELTYPE(s) != GX_SEQ_ELTYPE_CODE)
            GX_Error(GX_ERR_BAD_ARG, "the source must be chains");
        if (s->total < minimal_perimeter) continue;
        std::vector<uchar> codes((size_t)s->total);
        if (s->total) gxCvtSeqToArray(s, codes.data(), GX_WHOLE_SEQ);
        for (uchar& c : codes) c &= 7;
        GxSeq* c = pointSeq(approximateChain(((GxChain*)s)->origin, codes, method),
                            GX_IS_SEQ_HOLE(s), storage, (int)sizeof(GxContour), GxPoint(0, 0));
        c->v_prev = parent;
        c->h_prev = prev;
        if (prev)
            prev->h_next = c;
        else
            first = c;
        if (recursive && s->v_next)
            c->v_next = approximateChains(s->v_next, storage, method, minimal_perimeter, true, c);
        prev = c;
    }
    return first;
}

} // namespace

GxSeq* gxApproxChains(GxSeq* src_seq, GxMemStorage* storage, int method, double,
                      int minimal_perimeter, int recursive) {
    if (!GX_IS_SEQ(src_seq)) GX_Error(GX_ERR_NULL_POINTER, "null chain");
    if (!GX_IS_STORAGE(storage)) GX_Error(GX_ERR_NULL_POINTER, "null storage");
    checkMethod(method);
    if (method == GX_CHAIN_CODE) GX_Error(GX_ERR_BAD_ARG, "chains approximate to points");
    return approximateChains(src_seq, storage, method, minimal_perimeter, recursive != 0, nullptr);
}
