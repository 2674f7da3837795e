// Chessboard detection: the image is binarised, the dark squares are pulled apart by eroding
// the dark parts, their outlines are approximated by quadrangles, quadrangles whose corners
// meet are linked, and a linked group that fills a grid of the pattern's size gives the inner
// corners as the midpoints of the linked quadrangle corners.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "gx/chessboard.h"
#include "gx/chessboard.hpp"
#include "gx/color.h"
#include "gx/contours.h"
#include "gx/filters.h"
#include "gx/shape.h"
#include "gx/threshold.h"
#include "gycore/array.h"
#include "gycore/datastruct.h"
#include "gycore/error.h"

namespace {

struct Vec2 {
    double x = 0, y = 0;
};
Vec2 operator-(Vec2 a, Vec2 b) {
    return {a.x - b.x, a.y - b.y};
}
double dist(Vec2 a, Vec2 b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}
double cross(Vec2 a, Vec2 b) {
    return a.x * b.y - a.y * b.x;
}

struct Quad {
    Vec2 c[4]; // clockwise on the screen (y down)
    Vec2 centre;
    double side; // shortest side
    int link[4]; // linked quad per corner, -1 when none
    int linkCorner[4];
    int group = -1;
};

using Image = std::vector<uchar>; // one 8-bit plane, width x height, packed

struct Plane8 {
    int width = 0, height = 0;
    Image data;
    GxMat header() {
        GxMat m;
        gxInitMatHeader(&m, height, width, GX_8UC1, data.data());
        return m;
    }
};

// The grey plane of an 8-bit image of 1, 3 or 4 channels.
Plane8 greyOf(const GxMat* m) {
    Plane8 g;
    g.width = m->cols, g.height = m->rows;
    g.data.resize((size_t)g.width * g.height);
    GxMat dst = g.header();
    int cn = GX_MAT_CN(m->type);
    if (cn == 1)
        gxCopy(m, &dst);
    else
        gxCvtColor(m, &dst, cn == 3 ? GX_BGR2GRAY : GX_BGRA2GRAY);
    return g;
}

// Stretches the grey levels linearly so that the darkest and the brightest 0.5 % of the pixels
// reach 0 and 255.
void normalise(Plane8& g) {
    size_t hist[256] = {0};
    for (uchar v : g.data) hist[v]++;
    size_t cut = g.data.size() / 200, sum = 0;
    int lo = 0, hi = 255;
    for (; lo < 255 && (sum += hist[lo]) <= cut; lo++) {
    }
    sum = 0;
    for (; hi > 0 && (sum += hist[hi]) <= cut; hi--) {
    }
    if (hi <= lo) return;
    uchar lut[256];
    for (int i = 0; i < 256; i++)
        lut[i] = (uchar)std::min(255L, std::max(0L, std::lround(255.0 * (i - lo) / (hi - lo))));
    for (uchar& v : g.data) v = lut[v];
}

// Dark pixels as 255: below level, or below the local mean of a block x block box minus
// offset when block > 0.
Plane8 darkMask(Plane8& g, int level, int block, int offset) {
    Plane8 m;
    m.width = g.width, m.height = g.height;
    m.data.resize(g.data.size());
    if (block <= 0) {
        for (size_t i = 0; i < g.data.size(); i++) m.data[i] = g.data[i] < level ? 255 : 0;
        return m;
    }
    Plane8 mean = m;
    GxMat src = g.header(), dst = mean.header();
    gxSmooth(&src, &dst, GX_BLUR, block, block);
    for (size_t i = 0; i < g.data.size(); i++)
        m.data[i] = g.data[i] + offset < mean.data[i] ? 255 : 0;
    return m;
}

// Drops vertices closer than eps to the line through their neighbours, flattest first: the
// approximation of a closed outline keeps its starting point even where it lies along a side.
void dropFlatVertices(std::vector<GxPoint>& v, double eps) {
    while (v.size() > 4) {
        size_t n = v.size(), flattest = 0;
        double least = HUGE_VAL;
        for (size_t k = 0; k < n; k++) {
            const GxPoint &a = v[(k + n - 1) % n], &b = v[(k + 1) % n], &p = v[k];
            double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
            double d = len > 0 ? std::fabs(dx * (p.y - a.y) - dy * (p.x - a.x)) / len : 0;
            if (d < least) least = d, flattest = k;
        }
        if (least >= eps) return;
        v.erase(v.begin() + flattest);
    }
}

// Moves each vertex of a quadrangle approximating the outline to the outline point farthest
// from the line through its two neighbours, that is, into the corner: an approximation may
// keep a point along a side and drop the corner next to it.
void settleCorners(const std::vector<GxPoint>& outline, GxPoint p[4]) {
    int n = (int)outline.size(), at[4];
    for (int k = 0; k < 4; k++) {
        at[k] = -1;
        for (int i = 0; i < n && at[k] < 0; i++)
            if (outline[i].x == p[k].x && outline[i].y == p[k].y) at[k] = i;
        if (at[k] < 0) return;
    }
    for (int round = 0; round < 3; round++)
        for (int k = 0; k < 4; k++) {
            const GxPoint &a = outline[at[(k + 3) % 4]], &b = outline[at[(k + 1) % 4]];
            double dx = b.x - a.x, dy = b.y - a.y, best = -1;
            // The outline between the neighbours, in either direction of travel.
            int from = at[(k + 3) % 4], to = at[(k + 1) % 4];
            bool forward = ((at[k] - from + n) % n) < ((to - from + n) % n);
            int steps = forward ? (to - from + n) % n : (from - to + n) % n;
            for (int t = 1; t < steps; t++) {
                int i = forward ? (from + t) % n : (from - t + n) % n;
                double d = std::fabs(dx * (outline[i].y - a.y) - dy * (outline[i].x - a.x));
                if (d > best) best = d, at[k] = i;
            }
        }
    for (int k = 0; k < 4; k++) p[k] = outline[at[k]];
}

// Quadrangles of the dark blobs of the mask.
std::vector<Quad> findQuads(Plane8& mask, bool strict) {
    std::vector<Quad> quads;
    std::unique_ptr<GxMemStorage, void (*)(GxMemStorage*)> storage(
        gxCreateMemStorage(), [](GxMemStorage* s) { gxReleaseMemStorage(&s); });
    GxMat m = mask.header();
    GxSeq* first = nullptr;
    gxFindContours(&m, storage.get(), &first, (int)sizeof(GxContour), GX_RETR_LIST,
                   GX_CHAIN_APPROX_SIMPLE);
    double maxArea = (double)mask.width * mask.height / 4;
    for (GxSeq* s = first; s; s = s->h_next) {
        if (GX_IS_SEQ_HOLE(s) || s->total < 4) continue;
        GxRect box = ((GxContour*)s)->rect;
        if (box.x <= 0 || box.y <= 0 || box.x + box.width >= mask.width ||
            box.y + box.height >= mask.height)
            continue;
        double area = std::fabs(gxContourArea(s));
        if (area < 16 || area > maxArea) continue;
        double perimeter = gxArcLength(s, GX_WHOLE_SEQ, 1);
        std::vector<GxPoint> v;
        for (double eps = 1; eps <= std::max(2.0, perimeter * 0.1); eps += 1) {
            GxSeq* poly =
                gxApproxPoly(s, (int)sizeof(GxContour), storage.get(), GX_POLY_APPROX_DP, eps);
            v.resize(poly->total);
            gxCvtSeqToArray(poly, v.data());
            dropFlatVertices(v, eps);
            if (v.size() <= 4) break;
        }
        if (v.size() != 4) continue;
        GxPoint p[4] = {v[0], v[1], v[2], v[3]};
        std::vector<GxPoint> outline(s->total);
        gxCvtSeqToArray(s, outline.data());
        settleCorners(outline, p);
        Quad q;
        for (int k = 0; k < 4; k++) q.c[k] = Vec2{(double)p[k].x, (double)p[k].y};
        // Convex, and clockwise on the screen.
        double turn[4];
        for (int k = 0; k < 4; k++)
            turn[k] = cross(q.c[(k + 1) % 4] - q.c[k], q.c[(k + 2) % 4] - q.c[(k + 1) % 4]);
        bool cw = turn[0] > 0 && turn[1] > 0 && turn[2] > 0 && turn[3] > 0;
        bool ccw = turn[0] < 0 && turn[1] < 0 && turn[2] < 0 && turn[3] < 0;
        if (!cw && !ccw) continue;
        if (ccw) std::swap(q.c[1], q.c[3]);
        double sides[4], diag1 = dist(q.c[0], q.c[2]), diag2 = dist(q.c[1], q.c[3]);
        for (int k = 0; k < 4; k++) sides[k] = dist(q.c[k], q.c[(k + 1) % 4]);
        double lo = *std::min_element(sides, sides + 4), hi = *std::max_element(sides, sides + 4);
        double polyArea = 0.5 * std::fabs(cross(q.c[2] - q.c[0], q.c[3] - q.c[1]));
        if (lo < 3 || lo * 5 < hi) continue;
        // The stricter filter: a quadrangle that covers its blob, with diagonals alike.
        if (strict && (std::min(diag1, diag2) * 4 < std::max(diag1, diag2) ||
                       polyArea < 0.7 * area || polyArea > 1.4 * area))
            continue;
        q.side = lo;
        for (int k = 0; k < 4; k++) {
            q.centre.x += q.c[k].x / 4, q.centre.y += q.c[k].y / 4;
            q.link[k] = q.linkCorner[k] = -1;
        }
        quads.push_back(q);
    }
    return quads;
}

// Links quad corners that face each other across the gap the erosion opened: every pair of
// corners of two quads that lie between the quads' centres and closer than the gap allows is
// a candidate, and candidates are taken nearest first, each corner linked once.
void linkQuads(std::vector<Quad>& quads, int erosions) {
    double gap = (2 * erosions + 1) * 1.8; // the erosion leaves about (2 e + 1) sqrt(2)
    struct Candidate {
        double d;
        int i, k, j, m;
    };
    std::vector<Candidate> candidates;
    int n = (int)quads.size();
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            const Quad &q = quads[i], &p = quads[j];
            double limit = gap + 0.5 * std::min(q.side, p.side);
            if (dist(q.centre, p.centre) > 3 * std::max(q.side, p.side) + 2 * limit) continue;
            for (int k = 0; k < 4; k++)
                for (int m = 0; m < 4; m++) {
                    double d = dist(q.c[k], p.c[m]);
                    if (d >= limit) continue;
                    Vec2 a = q.c[k] - q.centre, b = p.centre - q.centre, c = p.c[m] - p.centre,
                         e = q.centre - p.centre;
                    double ca =
                        (a.x * b.x + a.y * b.y) / (std::hypot(a.x, a.y) * std::hypot(b.x, b.y));
                    double cc =
                        (c.x * e.x + c.y * e.y) / (std::hypot(c.x, c.y) * std::hypot(e.x, e.y));
                    if (ca < 0.7 || cc < 0.7) continue;
                    candidates.push_back({d, i, k, j, m});
                }
        }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.d < b.d; });
    for (const Candidate& c : candidates) {
        Quad &q = quads[c.i], &p = quads[c.j];
        if (q.link[c.k] >= 0 || p.link[c.m] >= 0) continue;
        // Two quads meet at one corner only.
        bool paired = false;
        for (int k = 0; k < 4; k++) paired |= q.link[k] == c.j;
        if (paired) continue;
        q.link[c.k] = c.j, q.linkCorner[c.k] = c.m;
        p.link[c.m] = c.i, p.linkCorner[c.m] = c.k;
    }
}

// Diagonal directions of the corners of a quad of rotation 0, clockwise from the top left.
const int kDir[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};

struct Grid {
    std::vector<int> members;
    std::vector<int> x, y, rot; // per member: square position and corner rotation
};

// Places the group of quad seed on the square lattice; false when positions clash.
bool placeGroup(const std::vector<Quad>& quads, int seed, Grid& g) {
    int n = (int)quads.size();
    std::vector<int> index(n, -1);
    g.members.assign(1, seed);
    g.x.assign(1, 0), g.y.assign(1, 0), g.rot.assign(1, 0);
    index[seed] = 0;
    for (size_t at = 0; at < g.members.size(); at++) {
        const Quad& q = quads[g.members[at]];
        for (int k = 0; k < 4; k++) {
            int j = q.link[k];
            if (j < 0) continue;
            int d = (k + g.rot[at]) % 4;
            int px = g.x[at] + kDir[d][0], py = g.y[at] + kDir[d][1];
            // The linked corner points back: direction d + 2.
            int prot = ((d + 2) % 4 - q.linkCorner[k] + 4) % 4;
            if (index[j] < 0) {
                index[j] = (int)g.members.size();
                g.members.push_back(j), g.x.push_back(px), g.y.push_back(py), g.rot.push_back(prot);
            } else if (g.x[index[j]] != px || g.y[index[j]] != py || g.rot[index[j]] != prot) {
                return false;
            }
        }
    }
    return true;
}

// Each corner lies near the midpoint of its two neighbours along a row and along a column, as
// on any smoothly mapped grid; a corner taken from a wrong link does not.
bool regularGrid(const std::vector<Vec2>& c, int w, int h) {
    auto near = [](const Vec2& a, const Vec2& m, const Vec2& b) {
        return dist(m, Vec2{(a.x + b.x) / 2, (a.y + b.y) / 2}) <= 0.25 * dist(a, b);
    };
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            const Vec2& m = c[(size_t)j * w + i];
            if (i > 0 && i + 1 < w && !near(c[(size_t)j * w + i - 1], m, c[(size_t)j * w + i + 1]))
                return false;
            if (j > 0 && j + 1 < h &&
                !near(c[(size_t)(j - 1) * w + i], m, c[(size_t)(j + 1) * w + i]))
                return false;
        }
    return true;
}

// Orders the inner corners of a board window of the lattice: rows of w corners. at holds the
// window's corners by lattice position (cw columns), black its squares (cw + 1 columns).
std::vector<Vec2> orderCorners(const std::vector<Vec2>& at, const std::vector<char>& black, int cw,
                               int ch, int w, int h) {
    int gw = cw + 1, gh = ch + 1;
    auto squareBlack = [&](int sx, int sy) {
        return sx >= 0 && sy >= 0 && sx < gw && sy < gh && black[(size_t)sy * gw + sx];
    };
    for (int option = 0; option < 8; option++) {
        bool transpose = option & 1, flipA = option & 2, flipB = option & 4;
        if (transpose ? (cw != h || ch != w) : (cw != w || ch != h)) continue;
        // Output corner (i, j) -> lattice corner (a, b), 0-based.
        auto lattice = [&](int i, int j, int& a, int& b) {
            int u = flipA ? w - 1 - i : i, v = flipB ? h - 1 - j : j;
            a = transpose ? v : u, b = transpose ? u : v;
        };
        std::vector<Vec2> out((size_t)w * h);
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) {
                int a, b;
                lattice(i, j, a, b);
                out[(size_t)j * w + i] = at[(size_t)b * cw + a];
            }
        // Rows turn clockwise into columns on the screen.
        if (cross(out[1] - out[0], out[w] - out[0]) <= 0) continue;
        // The square diagonally outside corner 0 must be dark. Corner (a, b) sits at lattice
        // point (a + 1, b + 1); along an axis whose inward step is +1 that square is a, for a
        // step of -1 it is a + 1.
        int a0, b0, a1, b1, a2, b2;
        lattice(0, 0, a0, b0), lattice(1, 0, a1, b1), lattice(0, 1, a2, b2);
        int sx = (a1 - a0) + (a2 - a0) > 0 ? a0 : a0 + 1;
        int sy = (b1 - b0) + (b2 - b0) > 0 ? b0 : b0 + 1;
        if (squareBlack(sx, sy)) return out;
    }
    return {};
}

// The corners of a board of w x h inner corners inside the group: a window of the lattice
// whose dark squares all hold quads, whose inner corners are all linked and from which at
// most one link leaves (to a blob of the background). Empty when there is none.
std::vector<Vec2> boardCorners(const std::vector<Quad>& quads, const Grid& g, int w, int h) {
    int x0 = *std::min_element(g.x.begin(), g.x.end());
    int y0 = *std::min_element(g.y.begin(), g.y.end());
    int gw = *std::max_element(g.x.begin(), g.x.end()) - x0 + 1;
    int gh = *std::max_element(g.y.begin(), g.y.end()) - y0 + 1;
    std::vector<int> cell((size_t)gw * gh, -1);
    for (size_t i = 0; i < g.members.size(); i++) {
        int& c = cell[(size_t)(g.y[i] - y0) * gw + (g.x[i] - x0)];
        if (c >= 0) return {};
        c = (int)i;
    }
    for (int turn = 0; turn < 2; turn++) {
        int W = (turn ? h : w) + 1, H = (turn ? w : h) + 1;
        if (turn && w == h) break;
        for (int oy = 0; oy + H <= gh; oy++)
            for (int ox = 0; ox + W <= gw; ox++) {
                std::vector<char> black((size_t)W * H, 0);
                int inside = 0;
                for (int y = 0; y < H; y++)
                    for (int x = 0; x < W; x++)
                        if (cell[(size_t)(oy + y) * gw + ox + x] >= 0)
                            black[(size_t)y * W + x] = 1, inside++;
                if (inside * 2 < W * H - 1) continue;
                int cw = W - 1, ch = H - 1;
                std::vector<Vec2> at((size_t)cw * ch);
                std::vector<char> seen(at.size(), 0);
                int crossing = 0; // links leaving the window: a larger board, or background
                for (int y = 0; y < H; y++)
                    for (int x = 0; x < W; x++) {
                        int i = cell[(size_t)(oy + y) * gw + ox + x];
                        if (i < 0) continue;
                        const Quad& q = quads[g.members[i]];
                        for (int k = 0; k < 4; k++) {
                            if (q.link[k] < 0) continue;
                            int d = (k + g.rot[i]) % 4;
                            int a = x + (kDir[d][0] + 1) / 2, b = y + (kDir[d][1] + 1) / 2;
                            if (a < 1 || b < 1 || a > cw || b > ch) {
                                crossing++;
                                continue;
                            }
                            const Vec2& u = q.c[k];
                            const Vec2& v = quads[q.link[k]].c[q.linkCorner[k]];
                            size_t idx = (size_t)(b - 1) * cw + (a - 1);
                            at[idx] = Vec2{(u.x + v.x) / 2, (u.y + v.y) / 2};
                            seen[idx] = 1;
                        }
                    }
                // A part of a larger board has a whole side of links leaving it; a blob of
                // the background may touch the board at one corner.
                if (crossing > 1) continue;
                if (std::count(seen.begin(), seen.end(), 1) != (long)seen.size()) continue;
                std::vector<Vec2> out = orderCorners(at, black, cw, ch, w, h);
                if (!out.empty() && regularGrid(out, w, h)) return out;
            }
    }
    return {};
}

int expectedQuads(int w, int h) {
    return ((w + 1) * (h + 1) + 1) / 2;
}

// Groups linked quads; returns the groups' member lists, largest first.
std::vector<Grid> groups(const std::vector<Quad>& quads) {
    std::vector<Grid> out;
    std::vector<char> done(quads.size(), 0);
    for (size_t i = 0; i < quads.size(); i++) {
        if (done[i]) continue;
        Grid g;
        bool ok = placeGroup(quads, (int)i, g);
        for (int m : g.members) done[m] = 1;
        if (ok && g.members.size() > 1) out.push_back(std::move(g));
    }
    std::sort(out.begin(), out.end(),
              [](const Grid& a, const Grid& b) { return a.members.size() > b.members.size(); });
    return out;
}

struct Attempt {
    int level, block, offset, erosions;
};

// The binarisations tried, in order.
std::vector<Attempt> attempts(const Plane8& g, int w, int h, bool adaptive) {
    std::vector<Attempt> out;
    int side = std::min(g.width, g.height) / (std::max(w, h) + 3);
    for (int e = 1; e <= 3; e++) {
        if (adaptive) {
            for (int block : {2 * side + 1, 4 * side + 1})
                for (int offset : {0, 10}) out.push_back({0, std::max(block, 3), offset, e});
        } else {
            double mean = 0;
            for (uchar v : g.data) mean += v;
            mean /= std::max<size_t>(g.data.size(), 1);
            for (int level : {(int)mean, 128, (int)mean - 30, (int)mean + 30})
                out.push_back({std::min(std::max(level, 10), 245), 0, 0, e});
        }
    }
    return out;
}

bool detect(Plane8& g, int w, int h, int flags, std::vector<Vec2>& found) {
    if (flags & GX_CALIB_CB_NORMALIZE_IMAGE) normalise(g);
    for (const Attempt& a : attempts(g, w, h, (flags & GX_CALIB_CB_ADAPTIVE_THRESH) != 0)) {
        Plane8 mask = darkMask(g, a.level, a.block, a.offset);
        GxMat m = mask.header();
        gxErode(&m, &m, nullptr, a.erosions);
        std::vector<Quad> quads = findQuads(mask, (flags & GX_CALIB_CB_FILTER_QUADS) != 0);
        linkQuads(quads, a.erosions);
        for (const Grid& grid : groups(quads)) {
            if ((int)grid.members.size() < expectedQuads(w, h) - 1) break;
            std::vector<Vec2> corners = boardCorners(quads, grid, w, h);
            if (!corners.empty()) {
                found = corners;
                return true;
            }
        }
    }
    return false;
}

void checkImage(const GxMat* m, const char* func) {
    int depth = GX_MAT_DEPTH(m->type), cn = GX_MAT_CN(m->type);
    if (depth != GX_8U || (cn != 1 && cn != 3 && cn != 4))
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "the image must be 8-bit with 1, 3 or 4 channels",
                __FILE__, __LINE__);
}

void checkPattern(GxSize size, const char* func) {
    if (size.width <= 2 || size.height <= 2)
        gxError(GX_ERR_OUT_OF_RANGE, func, "both pattern sides must be above 2", __FILE__,
                __LINE__);
}

} // namespace

int gxFindChessboardCorners(const void* image, GxSize pattern_size, GxPoint2D32f* corners,
                            int* corner_count, int flags) {
    const char* func = "gxFindChessboardCorners";
    if (!corners) gxError(GX_ERR_NULL_POINTER, func, "null corner array", __FILE__, __LINE__);
    if (corner_count) *corner_count = 0;
    GxMat hdr;
    const GxMat* m = gxGetMat(image, &hdr);
    checkImage(m, func);
    checkPattern(pattern_size, func);
    Plane8 g = greyOf(m);
    if ((flags & GX_CALIB_CB_FAST_CHECK) && g.width > 0) {
        GxMat gm = g.header();
        if (!gxCheckChessboard(&gm, pattern_size)) return 0;
    }
    std::vector<Vec2> found;
    if (!detect(g, pattern_size.width, pattern_size.height, flags, found)) return 0;
    for (size_t i = 0; i < found.size(); i++)
        corners[i] = GxPoint2D32f((float)found[i].x, (float)found[i].y);
    if (corner_count) *corner_count = (int)found.size();
    return 1;
}

int gxCheckChessboard(const GxArr* image, GxSize pattern_size) {
    const char* func = "gxCheckChessboard";
    GxMat hdr;
    const GxMat* m = gxGetMat(image, &hdr);
    if (GX_MAT_TYPE(m->type) != GX_8UC1)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "the image must be 8-bit grey", __FILE__,
                __LINE__);
    checkPattern(pattern_size, func);
    Plane8 g = greyOf(m);
    int w = pattern_size.width, h = pattern_size.height, need = expectedQuads(w, h);
    for (const Attempt& a : attempts(g, w, h, false)) {
        if (a.erosions != 1) continue;
        Plane8 mask = darkMask(g, a.level, 0, 0);
        GxMat mm = mask.header();
        gxErode(&mm, &mm, nullptr, 1);
        std::vector<Quad> quads = findQuads(mask, false);
        if ((int)quads.size() < need / 2) continue;
        linkQuads(quads, 1);
        std::vector<Grid> all = groups(quads);
        if (!all.empty() && (int)all[0].members.size() * 2 >= need) return 1;
    }
    return 0;
}

namespace gx {

bool findChessboardCorners(const Mat& image, Size patternSize, std::vector<Point2f>& corners,
                           int flags) {
    GxMat m = image;
    corners.resize((size_t)std::max(patternSize.width, 0) * std::max(patternSize.height, 0));
    std::vector<GxPoint2D32f> buf(std::max<size_t>(corners.size(), 1));
    int count = 0;
    int found = gxFindChessboardCorners(&m, patternSize, buf.data(), &count, flags);
    corners.resize(count);
    for (int i = 0; i < count; i++) corners[i] = Point2f(buf[i].x, buf[i].y);
    return found != 0;
}

bool checkChessboard(const Mat& image, Size patternSize) {
    GxMat m = image;
    return gxCheckChessboard(&m, patternSize) != 0;
}

} // namespace gx
