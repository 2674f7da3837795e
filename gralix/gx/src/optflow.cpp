// Optical flow: dense Lucas-Kanade, block matching, Horn-Schunck and Farneback flows, and the
// pyramidal Lucas-Kanade trackers with translation and affine window models.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "gx/filters.h"
#include "gx/optflow.h"
#include "gx/optflow.hpp"
#include "gycore/arithm.h"
#include "plane.h"

using gxi::Plane;

namespace {

// The file and line passed on are those of this helper, so func is what tells the user which entry
// point refused the call. The attribute promises that control never comes back, and callers go on
// to use values that hold only if it doesn't.
[[noreturn]] void fail(const char* func, int code, const char* msg) {
    gxError(code, func, msg, __FILE__, __LINE__);
}

// A float image with replicated borders.
struct Img {
    // Pixels lie row by row with no padding, so pixel (x, y) is d[y * w + x]. The GxMat headers
    // built over d in pyramid() rely on this.
    int w = 0, h = 0;
    std::vector<float> d;
    Img() = default;
    Img(int w_, int h_) : w(w_), h(h_), d((size_t)w_ * h_, 0.f) {}
    float* row(int y) { return &d[(size_t)y * w]; }
    const float* row(int y) const { return &d[(size_t)y * w]; }
    // Coordinates outside the image are clamped to the nearest edge pixel: on a 10 wide image x =
    // -3 reads column 0 and x = 12 reads column 9. The image must not be empty, as the upper clamp
    // would then be -1.
    float at(int x, int y) const {
        x = std::min(std::max(x, 0), w - 1);
        y = std::min(std::max(y, 0), h - 1);
        return d[(size_t)y * w + x];
    }
    // Bilinear sample at (x, y).
    float sample(float x, float y) const {
        // Floor, not truncation, keeps the weights in [0, 1) for negative coordinates: x = -0.25
        // gives ix = -1 and ax = 0.75, and both neighbours clamp to column 0. A cast alone would
        // give ix = 0 and a negative weight.
        float fx = std::floor(x), fy = std::floor(y);
        int ix = (int)fx, iy = (int)fy;
        float ax = x - fx, ay = y - fy;
        float a = at(ix, iy), b = at(ix + 1, iy), c = at(ix, iy + 1), e = at(ix + 1, iy + 1);
        return (a + (b - a) * ax) * (1 - ay) + (c + (e - c) * ax) * ay;
    }
};

// Copies the array into a float image, so the algorithms work on their own pixels and need no case
// per type. 8-bit values keep their 0 to 255 range, which matters for thresholds that depend on
// intensity, such as the one in solve2().
Img imageOf(const GxArr* arr, const char* func, const char* what) {
    Plane p = gxi::planeOf(arr, func);
    if (p.type != GX_8UC1 && p.type != GX_32FC1) fail(func, GX_ERR_UNSUPPORTED_FORMAT, what);
    Img img(p.width, p.height);
    for (int y = 0; y < p.height; y++) {
        float* o = img.row(y);
        if (p.type == GX_8UC1)
            std::copy(p.row<uchar>(y), p.row<uchar>(y) + p.width, o);
        else
            std::copy(p.row<float>(y), p.row<float>(y) + p.width, o);
    }
    return img;
}

// The two images of a flow: grey, 8UC1 or 32FC1, one size.
void imagePair(const GxArr* a, const GxArr* b, const char* func, Img* ia, Img* ib) {
    *ia = imageOf(a, func, "the images must be 8UC1 or 32FC1");
    *ib = imageOf(b, func, "the images must be 8UC1 or 32FC1");
    // The two types may differ, since both images are float by now; only the sizes must agree,
    // because later loops index both with one set of bounds.
    if (ia->w != ib->w || ia->h != ib->h)
        fail(func, GX_ERR_UNMATCHED_SIZES, "the images differ in size");
}

// Checks an output plane before any result is computed. The returned Plane refers to the caller's
// pixels, so writing through its rows delivers the flow, and reading them first gives the previous
// flow where a function supports that.
Plane flowPlane(GxArr* arr, int w, int h, const char* func) {
    Plane p = gxi::planeOf(arr, func);
    if (p.type != GX_32FC1 || p.width != w || p.height != h)
        fail(func, GX_ERR_UNMATCHED_SIZES, "the flow planes must be 32FC1 of the expected size");
    return p;
}

// Scharr derivatives, scaled to intensity per pixel.
void gradient(const Img& s, Img* gx, Img* gy) {
    *gx = Img(s.w, s.h);
    *gy = Img(s.w, s.h);
    // The weights 3, 10, 3 sum to 16 and the two sides are 2 pixels apart, hence the division by
    // 32. On a ramp rising by 1 per pixel, r - l = 16 * 2 = 32 and the derivative is 1. In the
    // first and last column the replicated border halves this to 0.5.
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            float l = 3 * s.at(x - 1, y - 1) + 10 * s.at(x - 1, y) + 3 * s.at(x - 1, y + 1);
            float r = 3 * s.at(x + 1, y - 1) + 10 * s.at(x + 1, y) + 3 * s.at(x + 1, y + 1);
            float t = 3 * s.at(x - 1, y - 1) + 10 * s.at(x, y - 1) + 3 * s.at(x + 1, y - 1);
            float b = 3 * s.at(x - 1, y + 1) + 10 * s.at(x, y + 1) + 3 * s.at(x + 1, y + 1);
            gx->row(y)[x] = (r - l) / 32.f;
            gy->row(y)[x] = (b - t) / 32.f;
        }
}

// Separable correlation with a symmetric kernel of 2 r + 1 taps (k[0] at the centre).
Img filterSep(const Img& s, const std::vector<float>& k) {
    // The kernel holds the centre and one side only, so k must have at least one entry; a single
    // entry just scales the image.
    int r = (int)k.size() - 1;
    Img tmp(s.w, s.h), out(s.w, s.h);
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            float acc = k[0] * s.at(x, y);
            for (int i = 1; i <= r; i++) acc += k[i] * (s.at(x - i, y) + s.at(x + i, y));
            tmp.row(y)[x] = acc;
        }
    // The vertical pass reads rows above and below the current one, so the horizontal pass must
    // have finished the whole of tmp first.
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            float acc = k[0] * tmp.at(x, y);
            for (int i = 1; i <= r; i++) acc += k[i] * (tmp.at(x, y - i) + tmp.at(x, y + i));
            out.row(y)[x] = acc;
        }
    return out;
}

// The weights are left at 1, so the filter gives window sums, not means. farnebackLevel() can use
// it because a common factor cancels when it solves for the displacement.
std::vector<float> boxKernel(int r) {
    return std::vector<float>(r + 1, 1.f);
}

// Returns the centre and one side, normalized over the full kernel so that a flat image keeps its
// level. sigma must be above 0. For r = 1 and sigma = 0.5 the raw weights are 1 and 0.135, the sum
// is 1.271, and the result is about 0.787 and 0.107.
std::vector<float> gaussKernel(int r, double sigma) {
    std::vector<float> k(r + 1);
    double sum = 0;
    for (int i = 0; i <= r; i++) {
        k[i] = (float)std::exp(-i * i / (2 * sigma * sigma));
        // Each weight off the centre stands for two taps, so it counts twice in the sum.
        sum += i ? 2 * k[i] : k[i];
    }
    for (float& v : k) v = (float)(v / sum);
    return k;
}

// Gaussian pyramid of maxLevel + 1 levels by the library's 5 x 5 reduction.
std::vector<Img> pyramid(const Img& base, int maxLevel) {
    // Level 0 is a copy of the base image, so the result has at least one level even when maxLevel
    // is 0.
    std::vector<Img> pyr{base};
    for (int l = 1; l <= maxLevel; l++) {
        // This reference points into the vector and is no longer valid after push_back() below, so
        // it is taken anew in each round.
        const Img& s = pyr.back();
        // Stops early once a side is down to one pixel, so the result can hold fewer levels than
        // asked for; callers must use its size and not maxLevel.
        if (s.w < 2 || s.h < 2) break;
        // Sizes round up, so 5 x 4 becomes 3 x 2. The destination is allocated first because the
        // header below only wraps its memory.
        Img d((s.w + 1) / 2, (s.h + 1) / 2);
        GxMat ms = gxMat(s.h, s.w, GX_32FC1, (void*)s.d.data());
        GxMat md = gxMat(d.h, d.w, GX_32FC1, d.d.data());
        gxPyrDown(&ms, &md);
        pyr.push_back(std::move(d));
    }
    return pyr;
}

// Solves the symmetric 2 x 2 system [a b; b c] x = (p, q); false when ill-conditioned
// relative to the window's pixel count n (smallest eigenvalue of the mean below 1e-4).
bool solve2(double a, double b, double c, double p, double q, double n, double* x, double* y) {
    // The smaller eigenvalue is low unless the gradients vary in both directions. For a window
    // with only a vertical edge, b = c = 0, so the root equals a and minEig is 0: motion along the
    // edge can't be seen and the system is refused. On false, x and y are left untouched.
    double minEig = (a + c - std::sqrt((a - c) * (a - c) + 4 * b * b)) / 2;
    double det = a * c - b * b;
    if (minEig / n < 1e-4 || det == 0) return false;
    *x = (c * p - b * q) / det;
    *y = (a * q - b * p) / det;
    return true;
}

// Solves the 6 x 6 system G x = b; false when it is singular.
bool solve6(const double G[6][6], const double* b, double* x) {
    // The headers wrap the caller's arrays, so the solution lands directly in x. The casts only
    // drop const to suit gxMat().
    GxMat mg = gxMat(6, 6, GX_64FC1, (void*)G), mb = gxMat(6, 1, GX_64FC1, (void*)b),
          mx = gxMat(6, 1, GX_64FC1, x);
    return gxSolve(&mg, &mb, &mx, GX_LU) != 0;
}

// ---- sparse trackers

struct Level {
    Img I, Ix, Iy, J;
};

// Builds both pyramids and pairs them level by level, index 0 being full size. The images are
// moved, not copied, so the gradient must be taken from the Level and not from the emptied pyramid
// entry.
std::vector<Level> trackLevels(const Img& a, const Img& b, int maxLevel) {
    std::vector<Img> pa = pyramid(a, maxLevel), pb = pyramid(b, maxLevel);
    std::vector<Level> levels(std::min(pa.size(), pb.size()));
    for (size_t l = 0; l < levels.size(); l++) {
        levels[l].I = std::move(pa[l]);
        levels[l].J = std::move(pb[l]);
        gradient(levels[l].I, &levels[l].Ix, &levels[l].Iy);
    }
    return levels;
}

// One point through the pyramid. affine: 6 parameters (a11-1, a12, a21, a22-1, dx, dy) at the
// level's scale; otherwise 2 (dx, dy). Returns false when the point is lost.
bool trackPoint(const std::vector<Level>& levels, GxPoint2D32f p, GxPoint2D32f* guess, bool affine,
                int hw, int hh, GxTermCriteria crit, float* A, float* err) {
    // Without an iteration limit 30 steps are allowed per level, and without an epsilon only a
    // step of exactly zero ends the loop early. A limit below 1 is raised to 1.
    int maxIter = crit.type & GX_TERMCRIT_ITER ? std::max(crit.max_iter, 1) : 30;
    double eps = crit.type & GX_TERMCRIT_EPS ? std::max(crit.epsilon, 0.0) : 0.0;
    int top = (int)levels.size() - 1;
    // Brings the full-size displacement to the top level's scale. With top = 2 a guess 12 pixels
    // away starts as 3, and the doubling after levels 2 and 1 makes it 12 again. The shift is
    // valid because trackAll() caps the level count.
    double scale = 1.0 / (1 << top);
    // Displacement and linear part carried between levels.
    double dx = (guess->x - p.x) * scale, dy = (guess->y - p.y) * scale;
    // The linear part is stored as the difference from identity, so all zeros means a pure
    // translation. For a translation track it stays zero throughout.
    double a11 = 0, a12 = 0, a21 = 0, a22 = 0;
    int n = (2 * hw + 1) * (2 * hh + 1);
    for (int l = top; l >= 0; l--, scale *= 2) {
        const Level& L = levels[l];
        double px = p.x * (1.0 / (1 << l)), py = p.y * (1.0 / (1 << l));
        auto inside = [&L](double x, double y) {
            return x >= 0 && y >= 0 && x <= L.I.w - 1 && y <= L.I.h - 1;
        };
        // The window in the first image doesn't move during a level, so its values and gradients
        // are sampled once and reused by each step. Pixels beyond the border are sampled too, but
        // valid[] keeps them out of the sums.
        std::vector<float> iv(n), gxv(n), gyv(n);
        std::vector<char> valid(n);
        int k = 0;
        for (int j = -hh; j <= hh; j++)
            for (int i = -hw; i <= hw; i++, k++) {
                valid[k] = inside(px + i, py + j);
                iv[k] = L.I.sample((float)(px + i), (float)(py + j));
                gxv[k] = L.Ix.sample((float)(px + i), (float)(py + j));
                gyv[k] = L.Iy.sample((float)(px + i), (float)(py + j));
            }
        int np = affine ? 6 : 2;
        // Kept so that the level's whole contribution can be undone if it carries the point out of
        // the image.
        const double start[6] = {dx, dy, a11, a12, a21, a22};
        // Gauss-Newton steps over the window pixels that lie inside both images; a coarse
        // level without texture leaves the estimate to the finer ones.
        for (int it = 0; it < maxIter; it++) {
            // The matrix is rebuilt in each step, as the set of pixels that land inside J changes
            // with the estimate.
            double G[6][6] = {}, bvec[6] = {};
            int used = 0;
            k = 0;
            for (int j = -hh; j <= hh; j++)
                for (int i = -hw; i <= hw; i++, k++) {
                    // Maps window offset (i, j) through the current estimate, with the linear part
                    // acting about the point itself. With a11 = 0.1 the pixel at i = 5 is read 0.5
                    // further right than under translation alone.
                    double wx = px + dx + i + a11 * i + a12 * j,
                           wy = py + dy + j + a21 * i + a22 * j;
                    if (!valid[k] || !inside(wx, wy)) continue;
                    used++;
                    double diff = iv[k] - L.J.sample((float)wx, (float)wy);
                    // The order must match the step[] updates below: dx, dy, then a11, a12, a21,
                    // a22. The translation model uses the first two entries only, as np limits the
                    // loops.
                    double g[6] = {gxv[k], gyv[k], gxv[k] * i, gxv[k] * j, gyv[k] * i, gyv[k] * j};
                    for (int r = 0; r < np; r++) {
                        bvec[r] += g[r] * diff;
                        for (int c = 0; c < np; c++) G[r][c] += g[r] * g[c];
                    }
                }
            double step[6] = {};
            double t0, t1;
            // The affine case first runs solve2() on the translation block with a zero right side,
            // purely as a texture test; t0 and t1 are thrown away. Testing used > 0 first avoids a
            // division by zero inside solve2(), which takes the pixels really summed as its count.
            bool solved =
                used > 0 && (affine ? solve2(G[0][0], G[0][1], G[1][1], 0, 0, used, &t0, &t1) &&
                                          solve6(G, bvec, step)
                                    : solve2(G[0][0], G[0][1], G[1][1], bvec[0], bvec[1], used,
                                             &step[0], &step[1]));
            // Only the full-size level decides that a point is lost, and this return comes before
            // guess, A or err is written. On a coarser level the steps already made are kept.
            if (!solved) {
                if (l == 0) return false;
                break;
            }
            dx += step[0];
            dy += step[1];
            a11 += step[2];
            a12 += step[3];
            a21 += step[4];
            a22 += step[5];
            // Compares squared lengths in pixels of the current level. Only the translation counts
            // here; changes of the linear part don't keep the loop going.
            if (step[0] * step[0] + step[1] * step[1] <= eps * eps) break;
        }
        // An estimate that left a coarse level's image restarts the finer level from the
        // previous one.
        double cx = px + dx, cy = py + dy;
        // The restore must come before the doubling below, so that the finer level gets the old
        // estimate at its own scale. At level 0 there is nothing finer to fall back on, and the
        // return value decides instead.
        if (l > 0 && !inside(cx, cy)) {
            dx = start[0], dy = start[1], a11 = start[2], a12 = start[3], a21 = start[4],
            a22 = start[5];
        }
        // Displacements double with the image size. The linear part is a ratio of lengths, so it
        // passes to the next level unchanged.
        if (l > 0) {
            dx *= 2;
            dy *= 2;
        } else {
            // The error is the mean absolute difference in intensity under the final estimate,
            // over pixels inside both images. It is measured after the last step, so it can't
            // reuse the differences from the loop.
            double e = 0;
            int used = 0, k = 0;
            for (int j = -hh; j <= hh; j++)
                for (int i = -hw; i <= hw; i++, k++) {
                    double wx = px + dx + i + a11 * i + a12 * j,
                           wy = py + dy + j + a21 * i + a22 * j;
                    if (!inside(px + i, py + j) || !inside(wx, wy)) continue;
                    e += std::fabs(L.I.sample((float)(px + i), (float)(py + j)) -
                                   L.J.sample((float)wx, (float)wy));
                    used++;
                }
            if (err) *err = used ? (float)(e / used) : 0.f;
        }
    }
    guess->x = (float)(p.x + dx);
    guess->y = (float)(p.y + dy);
    // Row-major 2 x 3 matrix: the linear part with identity added back, and the displacement in
    // the third column. A point that didn't move or deform gives 1 0 0, 0 1 0.
    if (A) {
        float m[6] = {(float)(1 + a11), (float)a12,       (float)dx,
                      (float)a21,       (float)(1 + a22), (float)dy};
        std::copy(m, m + 6, A);
    }
    // The final position must lie within the full-size image, edges included; the window around it
    // may reach beyond.
    const Img& I0 = levels[0].I;
    return std::isfinite(guess->x) && std::isfinite(guess->y) && guess->x >= 0 && guess->y >= 0 &&
           guess->x <= I0.w - 1 && guess->y <= I0.h - 1;
}

// Shared body of both sparse trackers: checks the arguments, builds the pyramids once and then
// tracks each point independently. matrices and track_error may be null; from, to and status may
// not unless count is 0.
void trackAll(const char* func, const GxArr* prev, const GxArr* curr, const GxPoint2D32f* from,
              GxPoint2D32f* to, float* matrices, int count, GxSize win, int level, char* status,
              float* track_error, GxTermCriteria crit, int flags, bool affine) {
    if (count < 0) fail(func, GX_ERR_OUT_OF_RANGE, "the point count is negative");
    // Returns before the pointer and image checks, so a caller with no points may pass null
    // arrays, as empty vectors may do.
    if (count == 0) return;
    if (!from || !to || !status) fail(func, GX_ERR_NULL_POINTER, "null point or status array");
    if (win.width < 3 || win.height < 3)
        fail(func, GX_ERR_BAD_SIZE, "the window must be at least 3 x 3");
    if (level < 0) fail(func, GX_ERR_OUT_OF_RANGE, "the pyramid level is negative");
    Img a, b;
    imagePair(prev, curr, func, &a, &b);
    // Levels whose image is smaller than the window carry no information of their own.
    int usable = 0;
    // For a 640 x 480 image and a 21 x 21 window, 480 >> 4 = 30 still fits but 480 >> 5 = 15
    // doesn't, so at most 4 reductions are used. The cap of 30 keeps these shifts and those in
    // trackPoint() within the range of int.
    while (usable < std::min(level, 30) && (a.w >> (usable + 1)) >= win.width &&
           (a.h >> (usable + 1)) >= win.height)
        usable++;
    std::vector<Level> levels = trackLevels(a, b, usable);
    for (int i = 0; i < count; i++) {
        // With the flag set, to[] is input as well as output: it holds the guesses in full-size
        // coordinates. Otherwise each search starts with no displacement.
        GxPoint2D32f guess = flags & GX_LKFLOW_INITIAL_GUESSES ? to[i] : from[i];
        float e = 0;
        // The finite test runs first, so a NaN or infinite start never reaches the sampling code
        // and is reported as lost. Halving the window makes it odd: a width of 4 gives hw = 2 and
        // thus 5 columns.
        bool ok = std::isfinite(from[i].x) && std::isfinite(from[i].y) &&
                  trackPoint(levels, from[i], &guess, affine, win.width / 2, win.height / 2, crit,
                             matrices ? matrices + 6 * i : nullptr, &e);
        status[i] = ok ? 1 : 0;
        // trackPoint() may have changed guess before it failed, so a lost point is set back to its
        // start, with error 0. Callers must look at status to tell it from a point that didn't
        // move.
        to[i] = ok ? guess : from[i];
        if (track_error) track_error[i] = ok ? e : 0.f;
    }
}

// ---- Farneback

// Quadratic expansion f(x, y) ~ r0 + r1 x + r2 y + r3 x^2 + r4 y^2 + r5 xy per pixel over a
// (2 n + 1)^2 neighbourhood with Gaussian weights, by separable weighted moments.
std::vector<Img> polyExpansion(const Img& s, int n, double sigma) {
    // The weights aren't normalized. The Gram matrix and the moments below use the same ones, so
    // their scale cancels.
    std::vector<double> w(2 * n + 1);
    for (int i = -n; i <= n; i++) w[i + n] = std::exp(-i * i / (2 * sigma * sigma));
    // Gram matrix of the basis under the weights, and its inverse.
    double G[6][6] = {};
    for (int y = -n; y <= n; y++)
        for (int x = -n; x <= n; x++) {
            double b[6] = {1.0, (double)x, (double)y, (double)x * x, (double)y * y, (double)x * y};
            for (int r = 0; r < 6; r++)
                for (int c = 0; c < 6; c++) G[r][c] += w[x + n] * w[y + n] * b[r] * b[c];
        }
    // One inverse serves all pixels: the replicated border gives each pixel a full neighbourhood,
    // so the Gram matrix doesn't depend on position.
    double Ginv[6][6];
    GxMat mg = gxMat(6, 6, GX_64FC1, G), mi = gxMat(6, 6, GX_64FC1, Ginv);
    gxInvert(&mg, &mi, GX_LU);
    // Row moments sum w(x) x^p f for p = 0, 1, 2, then column moments.
    std::vector<Img> rowm(3, Img(s.w, s.h));
    // Splitting the sums by rows and columns costs about 2 (2 n + 1) reads per pixel for each
    // moment set rather than (2 n + 1)^2. Row results must be complete before the column pass,
    // which reads n rows either way.
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            double m0 = 0, m1 = 0, m2 = 0;
            for (int i = -n; i <= n; i++) {
                double v = w[i + n] * s.at(x + i, y);
                m0 += v;
                m1 += v * i;
                m2 += v * i * i;
            }
            rowm[0].row(y)[x] = (float)m0;
            rowm[1].row(y)[x] = (float)m1;
            rowm[2].row(y)[x] = (float)m2;
        }
    std::vector<Img> out(6, Img(s.w, s.h));
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            // Moments in basis order: 1, x, y, x^2, y^2, xy.
            double m[6] = {};
            for (int j = -n; j <= n; j++) {
                double wj = w[j + n];
                double r0 = rowm[0].at(x, y + j), r1 = rowm[1].at(x, y + j),
                       r2 = rowm[2].at(x, y + j);
                // Each moment joins a power of x from the row pass with a power of y here: r1
                // times j gives xy, r0 times j * j gives y^2. The order must match the basis used
                // for the Gram matrix.
                m[0] += wj * r0;
                m[1] += wj * r1;
                m[2] += wj * j * r0;
                m[3] += wj * r2;
                m[4] += wj * j * j * r0;
                m[5] += wj * j * r1;
            }
            // Multiplying by the inverse Gram matrix turns moments into the weighted least-squares
            // coefficients.
            for (int r = 0; r < 6; r++) {
                double v = 0;
                for (int c = 0; c < 6; c++) v += Ginv[r][c] * m[c];
                out[r].row(y)[x] = (float)v;
            }
        }
    return out;
}

// Displacement updates of one pyramid level, starting from (u, v).
void farnebackLevel(const Img& a, const Img& b, Img* u, Img* v, int winsize, int iterations, int n,
                    double sigma, bool gaussian) {
    std::vector<Img> R1 = polyExpansion(a, n, sigma), R2 = polyExpansion(b, n, sigma);
    // An even winsize gives one extra tap, so 14 filters over 15 pixels. For the Gaussian window
    // sigma grows with the size, 2.25 for 15, and never falls below 0.5.
    int r = std::max(winsize / 2, 0);
    std::vector<float> k = gaussian ? gaussKernel(r, std::max(0.15 * winsize, 0.5)) : boxKernel(r);
    int w = a.w, h = a.h;
    for (int it = 0; it < iterations; it++) {
        std::vector<Img> terms(5, Img(w, h));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                float dx = u->row(y)[x], dy = v->row(y)[x];
                float sx = x + dx, sy = y + dy;
                // Reads R2 where the current flow points and averages the quadratic parts of both
                // expansions. The xy coefficient is twice the off-diagonal matrix entry, so its
                // mean takes 0.25 and not 0.5.
                double a11 = (R1[3].row(y)[x] + R2[3].sample(sx, sy)) * 0.5;
                double a22 = (R1[4].row(y)[x] + R2[4].sample(sx, sy)) * 0.5;
                double a12 = (R1[5].row(y)[x] + R2[5].sample(sx, sy)) * 0.25;
                // For a pure shift d, A d = -(b2 - b1) / 2, where b1 and b2 are the linear parts;
                // adding A times the current flow makes the solution the total displacement, not a
                // correction. With x^2 + y^2 shifted right by 1 and zero flow, a11 = a22 = 1,
                // R2[1] is -2 and R1[1] is 0, so b1 = 1 and the result is u = 1, v = 0.
                double b1 = -0.5 * (R2[1].sample(sx, sy) - R1[1].row(y)[x]) + a11 * dx + a12 * dy;
                double b2 = -0.5 * (R2[2].sample(sx, sy) - R1[2].row(y)[x]) + a12 * dx + a22 * dy;
                // Outside the image the second expansion is extrapolated: weigh it down.
                double wgt = sx < 0 || sy < 0 || sx > w - 1 || sy > h - 1 ? 0.01 : 1.0;
                // The five terms are the distinct entries of A A and A b, the normal equations of
                // A d = b. The weight scales both sides, so it changes nothing for a pixel alone
                // and matters only once neighbours are summed.
                terms[0].row(y)[x] = (float)(wgt * (a11 * a11 + a12 * a12));
                terms[1].row(y)[x] = (float)(wgt * (a12 * (a11 + a22)));
                terms[2].row(y)[x] = (float)(wgt * (a12 * a12 + a22 * a22));
                terms[3].row(y)[x] = (float)(wgt * (a11 * b1 + a12 * b2));
                terms[4].row(y)[x] = (float)(wgt * (a12 * b1 + a22 * b2));
            }
        // Summing the equations over the window, rather than averaging finished displacements,
        // lets textured pixels settle the flow of weak neighbours. The flow is overwritten only
        // after this, so all terms of an iteration come from the same estimate.
        for (Img& t : terms) t = filterSep(t, k);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                double g11 = terms[0].row(y)[x], g12 = terms[1].row(y)[x], g22 = terms[2].row(y)[x];
                double h1 = terms[3].row(y)[x], h2 = terms[4].row(y)[x];
                double det = g11 * g22 - g12 * g12;
                double scale = g11 + g22;
                // The determinant is compared with the squared trace, so the test doesn't depend
                // on contrast or kernel sum. Flat areas, where both are 0, keep the flow they had,
                // and the negated comparison skips a NaN determinant too.
                if (!(std::fabs(det) > 1e-9 * scale * scale) || scale == 0) continue;
                u->row(y)[x] = (float)((g22 * h1 - g12 * h2) / det);
                v->row(y)[x] = (float)((g11 * h2 - g12 * h1) / det);
            }
    }
}

// Resizes by bilinear sampling and multiplies the values by factor, which rescales displacements
// along with the grid. It does no smoothing, so a caller that shrinks an image must blur it first.
Img resizeTo(const Img& s, int w, int h, float factor) {
    Img d(w, h);
    float sx = (float)s.w / w, sy = (float)s.h / h;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            d.row(y)[x] = factor * s.sample((x + 0.5f) * sx - 0.5f, (y + 0.5f) * sy - 0.5f);
    return d;
}

} // namespace

// Solves one least-squares system per pixel, in a single pass with no pyramid or iteration, so it
// suits small motions only. Windows at the border are filled with replicated pixels, unlike the
// sparse trackers, which leave such pixels out.
void gxCalcOpticalFlowLK(const GxArr* prev, const GxArr* curr, GxSize win, GxArr* velx,
                         GxArr* vely) {
    const char* func = "gxCalcOpticalFlowLK";
    Img a, b;
    imagePair(prev, curr, func, &a, &b);
    if (win.width < 1 || win.height < 1 || win.width % 2 == 0 || win.height % 2 == 0)
        fail(func, GX_ERR_BAD_SIZE, "the window sides must be odd and positive");
    Plane pu = flowPlane(velx, a.w, a.h, func), pv = flowPlane(vely, a.w, a.h, func);
    Img ix, iy;
    gradient(a, &ix, &iy);
    int hw = win.width / 2, hh = win.height / 2;
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++) {
            double sxx = 0, sxy = 0, syy = 0, sxt = 0, syt = 0;
            for (int j = -hh; j <= hh; j++)
                for (int i = -hw; i <= hw; i++) {
                    double gx = ix.at(x + i, y + j), gy = iy.at(x + i, y + j);
                    // Brightness constancy asks gx * u + gy * v = -gt, hence the negated sums
                    // handed to solve2(). A ramp of slope 1 moved right by one pixel gives gt =
                    // -1, which calls for u = 1.
                    double gt = b.at(x + i, y + j) - a.at(x + i, y + j);
                    sxx += gx * gx;
                    sxy += gx * gy;
                    syy += gy * gy;
                    sxt += gx * gt;
                    syt += gy * gt;
                }
            double u = 0, v = 0;
            // A window without enough texture gets zero flow, so zero can mean either no motion or
            // no answer.
            if (!solve2(sxx, sxy, syy, -sxt, -syt, (double)win.width * win.height, &u, &v))
                u = v = 0;
            pu.row<float>(y)[x] = (float)u;
            pv.row<float>(y)[x] = (float)v;
        }
}

void gxCalcOpticalFlowBM(const GxArr* prev, const GxArr* curr, GxSize block, GxSize shift,
                         GxSize range, int use_previous, GxArr* velx, GxArr* vely) {
    const char* func = "gxCalcOpticalFlowBM";
    Img a, b;
    imagePair(prev, curr, func, &a, &b);
    if (block.width < 1 || block.height < 1 || shift.width < 1 || shift.height < 1 ||
        range.width < 0 || range.height < 0)
        fail(func, GX_ERR_BAD_SIZE, "block and shift must be positive, the range not negative");
    // The output has one cell per block position, not per pixel. A width of 64 with blocks of 16
    // and a shift of 8 gives (64 - 16) / 8 = 6 columns, and the flow planes must have exactly this
    // size.
    int ow = a.w >= block.width ? (a.w - block.width) / shift.width : 0;
    int oh = a.h >= block.height ? (a.h - block.height) / shift.height : 0;
    Plane pu = flowPlane(velx, ow, oh, func), pv = flowPlane(vely, ow, oh, func);
    for (int by = 0; by < oh; by++)
        for (int bx = 0; bx < ow; bx++) {
            int x0 = bx * shift.width, y0 = by * shift.height;
            int cx = 0, cy = 0;
            // The output planes then hold the previous flow, which centres the search. Each cell
            // is read before its own result replaces it.
            if (use_previous) {
                cx = (int)std::lround(pu.row<float>(by)[bx]);
                cy = (int)std::lround(pv.row<float>(by)[bx]);
            }
            double best = std::numeric_limits<double>::max();
            int bestx = 0, besty = 0, bestd = 0;
            for (int dy = cy - range.height; dy <= cy + range.height; dy++)
                for (int dx = cx - range.width; dx <= cx + range.width; dx++) {
                    // Candidates must lie wholly inside the second image, since the rows below are
                    // read through raw pointers without clamping. If none fits, the cell gets zero
                    // flow.
                    if (x0 + dx < 0 || y0 + dy < 0 || x0 + dx + block.width > a.w ||
                        y0 + dy + block.height > a.h)
                        continue;
                    double sad = 0;
                    // Stops adding rows once the sum exceeds the best so far. Equal sums must go
                    // on, because the tie rule below needs them complete.
                    for (int j = 0; j < block.height && sad <= best; j++) {
                        const float* ra = a.row(y0 + j) + x0;
                        const float* rb = b.row(y0 + j + dy) + x0 + dx;
                        for (int i = 0; i < block.width; i++) sad += std::fabs(ra[i] - rb[i]);
                    }
                    int d = std::abs(dx) + std::abs(dy);
                    // Among equal sums the shorter displacement wins, so a flat area reports the
                    // smallest motion in the search range and not its first corner.
                    if (sad < best || (sad == best && d < bestd)) {
                        best = sad;
                        bestx = dx;
                        besty = dy;
                        bestd = d;
                    }
                }
            pu.row<float>(by)[bx] = (float)bestx;
            pv.row<float>(by)[bx] = (float)besty;
        }
}

void gxCalcOpticalFlowHS(const GxArr* prev, const GxArr* curr, int use_previous, GxArr* velx,
                         GxArr* vely, double lambda, GxTermCriteria crit) {
    const char* func = "gxCalcOpticalFlowHS";
    Img a, b;
    imagePair(prev, curr, func, &a, &b);
    // Written as a negation so that NaN is refused as well.
    if (!(lambda > 0)) fail(func, GX_ERR_BAD_ARG, "lambda must be positive");
    Plane pu = flowPlane(velx, a.w, a.h, func), pv = flowPlane(vely, a.w, a.h, func);
    Img ix, iy, u(a.w, a.h), v(a.w, a.h);
    gradient(a, &ix, &iy);
    if (use_previous)
        for (int y = 0; y < a.h; y++) {
            std::copy(pu.row<float>(y), pu.row<float>(y) + a.w, u.row(y));
            std::copy(pv.row<float>(y), pv.row<float>(y) + a.w, v.row(y));
        }
    int maxIter = crit.type & GX_TERMCRIT_ITER ? std::max(crit.max_iter, 1) : 100;
    // Without an epsilon the limit is -1, which change can't fall below, so all iterations run.
    double eps = crit.type & GX_TERMCRIT_EPS ? crit.epsilon : -1;
    for (int it = 0; it < maxIter; it++) {
        // Results go to new images, so each pixel sees only neighbours from the previous iteration
        // and the scan order has no effect.
        Img nu(a.w, a.h), nv(a.w, a.h);
        double change = 0;
        for (int y = 0; y < a.h; y++)
            for (int x = 0; x < a.w; x++) {
                double mu =
                    (u.at(x - 1, y) + u.at(x + 1, y) + u.at(x, y - 1) + u.at(x, y + 1)) * 0.25;
                double mv =
                    (v.at(x - 1, y) + v.at(x + 1, y) + v.at(x, y - 1) + v.at(x, y + 1)) * 0.25;
                double gx = ix.row(y)[x], gy = iy.row(y)[x], gt = b.row(y)[x] - a.row(y)[x];
                // Moves the neighbour mean along the gradient towards the brightness constraint; a
                // larger lambda moves it further. With gx = 1, gy = 0, gt = -1 and a zero mean,
                // lambda = 1 gives u = 0.5 and lambda = 9 gives 0.9. Where the gradient is zero
                // the mean is taken as it is, which spreads flow into flat areas.
                double t = lambda * (gx * mu + gy * mv + gt) / (1 + lambda * (gx * gx + gy * gy));
                nu.row(y)[x] = (float)(mu - gx * t);
                nv.row(y)[x] = (float)(mv - gy * t);
                // Tracks the largest change of any pixel, so the loop ends only when the whole
                // field has settled.
                change = std::max<double>(change, std::fabs(nu.row(y)[x] - u.row(y)[x]) +
                                                      std::fabs(nv.row(y)[x] - v.row(y)[x]));
            }
        u = std::move(nu);
        v = std::move(nv);
        if (change < eps) break;
    }
    for (int y = 0; y < a.h; y++) {
        std::copy(u.row(y), u.row(y) + a.w, pu.row<float>(y));
        std::copy(v.row(y), v.row(y) + a.w, pv.row<float>(y));
    }
}

// The two unnamed arrays are not read; the pyramids are built afresh in each call.
void gxCalcOpticalFlowPyrLK(const GxArr* prev, const GxArr* curr, GxArr*, GxArr*,
                            const GxPoint2D32f* from, GxPoint2D32f* to, int count, GxSize win,
                            int level, char* status, float* track_error, GxTermCriteria crit,
                            int flags) {
    trackAll("gxCalcOpticalFlowPyrLK", prev, curr, from, to, nullptr, count, win, level, status,
             track_error, crit, flags, false);
}

// Fits six parameters per point. matrices, if given, needs room for 6 * count floats, with point i
// at offset 6 * i.
void gxCalcAffineFlowPyrLK(const GxArr* prev, const GxArr* curr, GxArr*, GxArr*,
                           const GxPoint2D32f* from, GxPoint2D32f* to, float* matrices, int count,
                           GxSize win, int level, char* status, float* track_error,
                           GxTermCriteria crit, int flags) {
    trackAll("gxCalcAffineFlowPyrLK", prev, curr, from, to, matrices, count, win, level, status,
             track_error, crit, flags, true);
}

void gxCalcOpticalFlowFarneback(const GxArr* prev, const GxArr* next, GxArr* flowarr,
                                double pyr_scale, int levels, int winsize, int iterations,
                                int poly_n, double poly_sigma, int flags) {
    const char* func = "gxCalcOpticalFlowFarneback";
    Img a, b;
    imagePair(prev, next, func, &a, &b);
    if (!(pyr_scale > 0 && pyr_scale < 1))
        fail(func, GX_ERR_OUT_OF_RANGE, "pyr_scale must be in (0, 1)");
    if (levels < 1 || winsize < 1 || iterations < 1 || poly_n < 1 || !(poly_sigma > 0))
        fail(func, GX_ERR_OUT_OF_RANGE,
             "levels, winsize, iterations, poly_n and poly_sigma must be positive");
    Plane pf = gxi::planeOf(flowarr, func);
    if (pf.type != GX_32FC2 || pf.width != a.w || pf.height != a.h)
        fail(func, GX_ERR_UNMATCHED_SIZES, "the flow must be 32FC2 of the images' size");
    Img u, v;
    // Runs from the coarsest level to full size, each level refining the flow handed up by the one
    // before. Level 0 has scale 1, so the last u and v match the output size.
    for (int l = levels - 1; l >= 0; l--) {
        double scale = std::pow(pyr_scale, l);
        // At least one pixel per side is kept, so large level counts on small images still work
        // and the size ratios below never divide by zero.
        int w = std::max((int)std::lround(a.w * scale), 1),
            h = std::max((int)std::lround(a.h * scale), 1);
        Img la = a, lb = b;
        if (l > 0) {
            // Each level is blurred and shrunk from the full-size image, not from its neighbour
            // level. At scale 0.5 sigma is 0.5 and the radius 2; at 0.25 they are 1.5 and 5.
            double s = (1 / scale - 1) * 0.5;
            std::vector<float> k = gaussKernel(std::max((int)std::ceil(3 * s), 1), s);
            la = resizeTo(filterSep(a, k), w, h, 1.f);
            lb = resizeTo(filterSep(b, k), w, h, 1.f);
        }
        if (l == levels - 1) {
            u = Img(w, h);
            v = Img(w, h);
            if (flags & GX_OPTFLOW_USE_INITIAL_FLOW) {
                // The caller's flow is in full-size pixels, so it is shrunk in grid and in value.
                // It is read here in full, before the final loop overwrites the same array.
                Img iu(a.w, a.h), iv(a.w, a.h);
                for (int y = 0; y < a.h; y++)
                    for (int x = 0; x < a.w; x++) {
                        iu.row(y)[x] = pf.row<float>(y)[2 * x];
                        iv.row(y)[x] = pf.row<float>(y)[2 * x + 1];
                    }
                u = resizeTo(iu, w, h, (float)((double)w / a.w));
                v = resizeTo(iv, w, h, (float)((double)h / a.h));
            }
        } else {
            // The factor comes from the real sizes and not from pyr_scale, since rounding shifts
            // them: 101 columns at 0.5 become 51, and the step back up multiplies u by 101 / 51.
            // Columns scale u and rows scale v.
            u = resizeTo(u, w, h, (float)((double)w / u.w));
            v = resizeTo(v, w, h, (float)((double)h / v.h));
        }
        farnebackLevel(la, lb, &u, &v, winsize, iterations, poly_n, poly_sigma,
                       (flags & GX_OPTFLOW_FARNEBACK_GAUSSIAN) != 0);
    }
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++) {
            pf.row<float>(y)[2 * x] = u.row(y)[x];
            pf.row<float>(y)[2 * x + 1] = v.row(y)[x];
        }
}

namespace gx {

// Converts between vectors and the C arrays. The points are copied to local arrays before any
// output is written, so one vector may serve as both prevPts and nextPts.
void calcOpticalFlowPyrLK(const Mat& prevImg, const Mat& nextImg,
                          const std::vector<Point2f>& prevPts, std::vector<Point2f>& nextPts,
                          std::vector<uchar>& status, std::vector<float>& err, Size winSize,
                          int maxLevel, TermCriteria criteria, double derivLambda, int flags) {
    if (!(derivLambda >= 0 && derivLambda <= 1))
        gxError(GX_ERR_OUT_OF_RANGE, "calcOpticalFlowPyrLK", "derivLambda must be in [0, 1]",
                __FILE__, __LINE__);
    size_t n = prevPts.size();
    std::vector<GxPoint2D32f> from(n), to(n);
    for (size_t i = 0; i < n; i++) from[i] = GxPoint2D32f(prevPts[i].x, prevPts[i].y);
    // Guesses are used only when there is one for each point. Otherwise the flag must be cleared,
    // or the zeros in to[] would be taken as guesses at the image origin.
    if (flags & GX_LKFLOW_INITIAL_GUESSES && nextPts.size() == n)
        for (size_t i = 0; i < n; i++) to[i] = GxPoint2D32f(nextPts[i].x, nextPts[i].y);
    else
        flags &= ~GX_LKFLOW_INITIAL_GUESSES;
    std::vector<char> st(n);
    err.resize(n);
    GxMat a = toGxMat(prevImg), b = toGxMat(nextImg);
    gxCalcOpticalFlowPyrLK(&a, &b, nullptr, nullptr, from.data(), to.data(), (int)n,
                           GxSize(winSize.width, winSize.height), maxLevel, st.data(), err.data(),
                           criteria, flags);
    nextPts.resize(n);
    status.resize(n);
    for (size_t i = 0; i < n; i++) {
        nextPts[i] = Point2f(to[i].x, to[i].y);
        status[i] = (uchar)st[i];
    }
}

void calcOpticalFlowFarneback(const Mat& prev, const Mat& next, Mat& flow, double pyr_scale,
                              int levels, int winsize, int iterations, int poly_n,
                              double poly_sigma, int flags) {
    // With an initial flow the matrix must keep its contents, so the caller has to supply it as
    // 32FC2 of the image size, which the C function checks.
    if (!(flags & OPTFLOW_USE_INITIAL_FLOW)) flow.create(prev.size(), GX_32FC2);
    // The header for flow must be built after create(), which may give the matrix new memory.
    GxMat a = toGxMat(prev), b = toGxMat(next), f = toGxMat(flow);
    gxCalcOpticalFlowFarneback(&a, &b, &f, pyr_scale, levels, winsize, iterations, poly_n,
                               poly_sigma, flags);
}

} // namespace gx
