// Graph-cut stereo: alpha-expansion over the left disparities with a truncated
// Birchfield-Tomasi data term and a contrast-dependent Potts smoothness term.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "gx/stereo.h"
#include "gycore/array.h"
#include "gycore/error.h"
#include "gycore/mat.hpp"
#include "maxflow.hpp"
#include "stereo_post.hpp"

namespace {

using Graph = gx::detail::MaxFlowGraph<int>;

// Minimises data cost plus smoothness cost over the labels, where a label is a disparity index
// counted from minDisparity. The constructor fills the cost and weight tables that bestData, run
// and expand read. The state and the left image are held by reference and must outlive the object.
class ExpansionMatcher {
  public:
    ExpansionMatcher(const GxStereoGCState& s, const gx::Mat& left, const gx::Mat& right)
        : st(s), w(left.cols), h(left.rows), nd(s.numberOfDisparities), left(left) {
        dataCosts(left, right);
        weights();
    }

    // labels: per pixel the disparity index, refined in place.
    void run(std::vector<int>& labels) {
        // A move is kept only when it strictly lowers the energy, so the energy never rises. After
        // a swap, trial holds the old labels, which the next expand overwrites. A pass over all
        // labels without any gain ends the search before maxIters.
        long long energy = energyOf(labels);
        std::vector<int> trial(labels.size());
        for (int pass = 0; pass < st.maxIters; pass++) {
            bool lowered = false;
            for (int alpha = 0; alpha < nd; alpha++) {
                expand(labels, alpha, trial);
                long long e = energyOf(trial);
                if (e < energy) {
                    energy = e;
                    labels.swap(trial);
                    lowered = true;
                }
            }
            if (!lowered) break;
        }
    }

    // Each pixel's label of lowest data cost (the smaller disparity on ties).
    void bestData(std::vector<int>& labels) const {
        labels.resize((size_t)w * h);
        for (size_t p = 0; p < labels.size(); p++) {
            const uint8_t* c = &cost[p * nd];
            labels[p] = (int)(std::min_element(c, c + nd) - c);
        }
    }

  private:
    void dataCosts(const gx::Mat& left, const gx::Mat& right) {
        // Disparities whose right column falls outside the image keep this occlusionCost: with
        // minDisparity = 0, x = 3 and d = 5 point at column -2.
        cost.assign((size_t)w * h * nd, (uint8_t)st.occlusionCost);
        gxi::BTRow l(w), r(w);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                l.v[x] = left.ptr<uint8_t>(y)[x];
                r.v[x] = right.ptr<uint8_t>(y)[x];
            }
            l.finish();
            r.finish();
            for (int x = 0; x < w; x++) {
                uint8_t* c = &cost[((size_t)y * w + x) * nd];
                for (int d = 0; d < nd; d++) {
                    int xr = x - st.minDisparity - d;
                    if (xr < 0 || xr >= w) continue;
                    // The cut at K also keeps the cost within uint8_t, since the caller has
                    // checked that K is at most 255.
                    c[d] = (uint8_t)std::min(gxi::birchfieldTomasi(l, x, r, xr), st.K);
                }
            }
        }
    }

    // Potts weights of the edges to the right (index 0) and lower (index 1) neighbours.
    void weights() {
        edgeWeight[0].assign((size_t)w * h, 0);
        edgeWeight[1].assign((size_t)w * h, 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int v = left.ptr<uint8_t>(y)[x];
                auto weight = [&](int u) {
                    return std::abs(u - v) < st.Ithreshold ? st.lambda1 : st.lambda2;
                };
                if (x + 1 < w)
                    edgeWeight[0][(size_t)y * w + x] = weight(left.ptr<uint8_t>(y)[x + 1]);
                if (y + 1 < h)
                    edgeWeight[1][(size_t)y * w + x] = weight(left.ptr<uint8_t>(y + 1)[x]);
            }
    }

    long long energyOf(const std::vector<int>& labels) const {
        long long e = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                size_t p = (size_t)y * w + x;
                // Each neighbour pair is counted once, from its left or upper pixel. The penalty
                // depends only on whether the labels differ, not on how far apart they are.
                e += cost[p * nd + labels[p]];
                if (x + 1 < w && labels[p] != labels[p + 1]) e += edgeWeight[0][p];
                if (y + 1 < h && labels[p] != labels[p + w]) e += edgeWeight[1][p];
            }
        return e;
    }

    // The best move in which any set of pixels switches to alpha: node p on the sink side
    // takes alpha, on the source side keeps its label.
    void expand(const std::vector<int>& labels, int alpha, std::vector<int>& out) const {
        const int n = w * h;
        // The second argument covers the neighbour pairs, of which there are fewer than 2 * n: a 4
        // x 3 image has 9 + 8 = 17, against 24.
        Graph g(n, 2 * n);
        for (int p = 0; p < n; p++) g.addNode();
        auto unary = [&](int p, int keepCost, int alphaCost) {
            // The cut severs the source link of a node on the sink side, so that link carries the
            // cost of taking alpha and the sink link the cost of keeping the label.
            g.addTerminalWeights(p, alphaCost, keepCost);
        };
        for (int p = 0; p < n; p++)
            unary(p, cost[(size_t)p * nd + labels[p]], cost[(size_t)p * nd + alpha]);
        // A Potts pair E(keep/alpha of p, keep/alpha of q) = A + (C - A) xp + (D - C) xq +
        // (B + C - A - D) (1 - xp) xq, with x = 1 for alpha; B + C - A - D >= 0 for Potts.
        auto pair = [&](int p, int q, int lambda) {
            // With lambda = 15, labels 2 and 2 and alpha = 7, A = 0 and B = C = 15: p gets +15, q
            // gets -15 and cross is 30. Switching q alone then costs -15 + 30 = 15, which is B.
            // The constant A is dropped, as it does not affect which cut is smallest; run gets the
            // true energy from energyOf.
            int lp = labels[p], lq = labels[q];
            int A = lp != lq ? lambda : 0, B = lp != alpha ? lambda : 0;
            int C = alpha != lq ? lambda : 0, D = 0;
            addLinear(g, p, C - A);
            addLinear(g, q, D - C);
            int cross = B + C - A - D;
            // The edge is cut just when p keeps its label and q takes alpha, the case (1 - xp) xq,
            // so the reverse capacity is 0.
            if (cross > 0) g.addEdge(p, q, cross, 0);
        };
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int p = y * w + x;
                if (x + 1 < w) pair(p, p + 1, edgeWeight[0][p]);
                if (y + 1 < h) pair(p, p + w, edgeWeight[1][p]);
            }
        g.maxFlow();
        out.resize(n);
        for (int p = 0; p < n; p++) out[p] = g.inSourceSegment(p) ? labels[p] : alpha;
    }

    // Adds u * x (x = 1 on the sink side) to node p's terminal weights.
    static void addLinear(Graph& g, int p, int u) {
        // Capacities must not be negative, so a negative u is rewritten as u + (-u)(1 - x): the
        // node pays -u for staying on the source side, and the constant u is dropped.
        if (u > 0)
            g.addTerminalWeights(p, u, 0);
        else if (u < 0)
            g.addTerminalWeights(p, 0, -u);
    }

    const GxStereoGCState& st;
    const int w, h, nd;
    const gx::Mat& left;
    std::vector<uint8_t> cost; // nd data costs per pixel
    std::vector<int> edgeWeight[2];
};

// Since it is declared noreturn, the callers go on as if their checks had passed, and gxError must
// not return here.
[[noreturn]] void fail(int code, const char* msg) {
    gxError(code, "gxFindStereoCorrespondenceGC", msg, __FILE__, __LINE__);
}

// The right disparities implied by the left ones (see gx/stereo.h), in pixels.
std::vector<int> rightFromLeft(const std::vector<int>& leftDisp, int w, int h) {
    std::vector<int> right((size_t)w * h, INT_MIN);
    for (int y = 0; y < h; y++) {
        int* r = &right[(size_t)y * w];
        for (int x = 0; x < w; x++) {
            int d = leftDisp[(size_t)y * w + x], xr = x - d;
            // When several left pixels land on one right column the largest disparity wins, as the
            // nearer surface hides the others: x = 10 with d = 4 and x = 12 with d = 6 both reach
            // column 6, which keeps 6.
            if (xr >= 0 && xr < w) r[xr] = std::max(r[xr], d);
        }
        for (int x = 0; x < w; x++) {
            if (r[x] != INT_MIN) continue;
            // x is the first hole of a run, so a ends at the filled column before it, or at -1,
            // and b at the first filled column after it, or at w.
            int a = x, b = x;
            while (a >= 0 && r[a] == INT_MIN) a--;
            while (b < w && r[b] == INT_MIN) b++;
            // The smaller neighbour fills the run, since a hole is taken to belong to the farther
            // surface: 8, hole, hole, 3 becomes 8, 3, 3, 3. A row with no disparity at all becomes
            // 0.
            int fill = INT_MAX;
            if (a >= 0) fill = r[a];
            if (b < w) fill = std::min(fill, r[b]);
            for (int k = x; k < b; k++) r[k] = fill == INT_MAX ? 0 : fill;
            x = b - 1;
        }
    }
    return right;
}

} // namespace

GxStereoGCState* gxCreateStereoGCState(int numberOfDisparities, int maxIters) {
    if (numberOfDisparities <= 0) fail(GX_ERR_BAD_ARG, "numberOfDisparities must be positive");
    if (maxIters <= 0) fail(GX_ERR_BAD_ARG, "maxIters must be positive");
    // The values are matched to the fields by position, so they must follow the order in which
    // GxStereoGCState declares them.
    return new GxStereoGCState{5, 30, 15, 5, 30, 0, numberOfDisparities, maxIters};
}

void gxReleaseStereoGCState(GxStereoGCState** state) {
    // A null state, or a pointer to a null one, is accepted, and the caller's pointer is cleared
    // after the delete.
    if (!state) return;
    delete *state;
    *state = nullptr;
}

void gxFindStereoCorrespondenceGC(const GxArr* left, const GxArr* right, GxArr* dispLeft,
                                  GxArr* dispRight, GxStereoGCState* state, int useDisparityGuess) {
    if (!left || !right || !dispLeft || !state) fail(GX_ERR_NULL_POINTER, "null argument");
    GxMat lh, rh, dlh, drh;
    gx::Mat l(gxGetMat(left, &lh)), r(gxGetMat(right, &rh)), dl(gxGetMat(dispLeft, &dlh));
    gx::Mat dr = dispRight ? gx::Mat(gxGetMat(dispRight, &drh)) : gx::Mat();
    if (l.type() != GX_8UC1 || r.type() != GX_8UC1)
        fail(GX_ERR_UNSUPPORTED_FORMAT, "the images must be 8UC1");
    if (l.size() != r.size()) fail(GX_ERR_UNMATCHED_SIZES, "the images differ in size");
    if (dl.type() != GX_16SC1 || dl.size() != l.size() ||
        (dispRight && (dr.type() != GX_16SC1 || dr.size() != l.size())))
        fail(GX_ERR_UNMATCHED_SIZES, "the disparity maps must be 16SC1 of the images' size");
    const GxStereoGCState& s = *state;
    // K and occlusionCost are stored as uint8_t costs, hence the limit of 255; negative lambdas
    // would break the non-negative edge capacities that expand needs.
    if (s.numberOfDisparities <= 0 || s.maxIters <= 0 || s.K < 1 || s.K > 255 ||
        s.occlusionCost < 0 || s.occlusionCost > 255 || s.lambda1 < 0 || s.lambda2 < 0)
        fail(GX_ERR_BAD_ARG, "the state's parameters are out of range");
    const int w = l.cols, h = l.rows;
    ExpansionMatcher matcher(s, l, r);
    std::vector<int> labels((size_t)w * h);
    // The guess is read from dispLeft, which holds negated disparities, before the result
    // overwrites it. With minDisparity = 4, a stored -20 gives label 16; values outside the range
    // are clamped to the nearest label.
    if (useDisparityGuess) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                labels[(size_t)y * w + x] =
                    std::min(std::max(-dl.ptr<int16_t>(y)[x] - s.minDisparity, 0),
                             s.numberOfDisparities - 1);
    } else {
        matcher.bestData(labels);
    }
    matcher.run(labels);
    // From here on labels holds disparities in pixels, as rightFromLeft expects. The left map
    // stores them negated, the right map with their own sign.
    for (int& v : labels) v += s.minDisparity;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) dl.ptr<int16_t>(y)[x] = (int16_t)-labels[(size_t)y * w + x];
    if (!dispRight) return;
    std::vector<int> rd = rightFromLeft(labels, w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) dr.ptr<int16_t>(y)[x] = (int16_t)rd[(size_t)y * w + x];
}
