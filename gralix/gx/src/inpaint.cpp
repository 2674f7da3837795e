// Inpainting by fast marching: damaged pixels are restored in the order of their distance
// to the undamaged part, each from the known pixels around it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>
#include <vector>

#include "gx/inpaint.hpp"
#include "plane.h"

using gxi::Plane;

namespace {

// Stands for "not reached". Any finite arrival time is smaller, so a pixel's first update is
// accepted.
const double kFar = std::numeric_limits<double>::infinity();

// Works on its own copy of the pixels as doubles. The constructor loads it, run() restores damaged
// pixels in order of arrival time, and store() writes them back; the calls must come in that
// order.
class Inpainter {
  public:
    Inpainter(const Plane& src, const Plane& mask, int radius, int method)
        : w(src.width), h(src.height), cn(src.channels()), radius(radius), method(method),
          value((size_t)w * h * cn), time((size_t)w * h, 0), known((size_t)w * h, 1) {
        for (int y = 0; y < h; y++) {
            const uchar* s = src.row<uchar>(y);
            const uchar* m = mask.row<uchar>(y);
            for (int x = 0; x < w; x++) {
                for (int k = 0; k < cn; k++) value[((size_t)y * w + x) * cn + k] = s[x * cn + k];
                // A nonzero mask byte marks damage. Undamaged pixels keep time 0 and known 1, so
                // the front starts at their border.
                if (m[x]) known[(size_t)y * w + x] = 0, time[(size_t)y * w + x] = kFar;
            }
        }
    }

    // Restores every damaged pixel that the known part reaches.
    void run() {
        // Seeds the queue: only damaged pixels with a known 4-neighbour get a finite time here. If
        // the mask covers the whole image nothing is queued, and the loaded values stay as they
        // are.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (!known[at(x, y)]) update(x, y);
        while (!front.empty()) {
            auto [t, i] = front.top();
            front.pop();
            // An improved pixel is queued again and its older entry stays behind. Comparing
            // doubles exactly works because the queued time is the very value stored in time.
            if (known[i] || t != time[i]) continue; // a stale entry
            int x = (int)(i % w), y = (int)(i / w);
            // Restoring comes before marking the pixel known; otherwise derivatives at its
            // neighbours would use its damaged value.
            restore(x, y);
            known[i] = 1;
            static const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
            for (int d = 0; d < 4; d++) {
                int nx = x + dx[d], ny = y + dy[d];
                if (inside(nx, ny) && !known[at(nx, ny)]) update(nx, ny);
            }
        }
    }

    // Touches masked pixels only, so the caller must have put the others into dst. Restored values
    // lie between 8-bit source values, so rounding stays in 0..255.
    void store(const Plane& dst, const Plane& mask) const {
        for (int y = 0; y < h; y++) {
            uchar* d = dst.row<uchar>(y);
            const uchar* m = mask.row<uchar>(y);
            for (int x = 0; x < w; x++)
                if (m[x])
                    for (int k = 0; k < cn; k++)
                        d[x * cn + k] = (uchar)std::lround(value[at(x, y) * cn + k]);
        }
    }

  private:
    size_t at(int x, int y) const { return (size_t)y * w + x; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    double knownTime(int x, int y) const {
        return inside(x, y) && known[at(x, y)] ? time[at(x, y)] : kFar;
    }

    // Arrival time of (x, y) from its known neighbours (the discrete eikonal equation with
    // unit speed); queues the pixel when it improves.
    void update(int x, int y) {
        double a = std::min(knownTime(x - 1, y), knownTime(x + 1, y));
        double b = std::min(knownTime(x, y - 1), knownTime(x, y + 1));
        // Without this return both times would be infinite and the formula below would give NaN.
        if (a == kFar && b == kFar) return;
        // Solves (t - a)^2 + (t - b)^2 = 1 for the later root. With a = b = 0, t is about 0.707;
        // with a = 0 and b infinite, the first branch gives 1.
        double t = std::fabs(a - b) >= 1 ? std::min(a, b) + 1
                                         : (a + b + std::sqrt(2 - (a - b) * (a - b))) / 2;
        size_t i = at(x, y);
        if (t < time[i]) {
            time[i] = t;
            front.push({t, i});
        }
    }

    // Difference quotient of f along one axis at (x, y) over known pixels: central where both
    // neighbours are known, one-sided where one is, else 0.
    template <typename F> double derivative(int x, int y, int sx, int sy, F f) const {
        bool fwd = inside(x + sx, y + sy) && known[at(x + sx, y + sy)];
        bool back = inside(x - sx, y - sy) && known[at(x - sx, y - sy)];
        if (fwd && back) return (f(x + sx, y + sy) - f(x - sx, y - sy)) / 2;
        if (fwd) return f(x + sx, y + sy) - f(x, y);
        if (back) return f(x, y) - f(x - sx, y - sy);
        return 0;
    }

    double channel(int x, int y, int k) const { return value[at(x, y) * cn + k]; }
    double grey(int x, int y) const {
        double s = 0;
        for (int k = 0; k < cn; k++) s += channel(x, y, k);
        return s / cn;
    }

    // How well the offset r from a known pixel q to the restored pixel follows the method's
    // preferred direction, in (0, 1].
    double alignment(int qx, int qy, double rx, double ry, double nx, double ny) const {
        double ux, uy; // the preferred direction
        if (method == GX_INPAINT_FLUID) {
            auto g = [&](int x, int y) { return grey(x, y); };
            double gx = derivative(qx, qy, 1, 0, g), gy = derivative(qx, qy, 0, 1, g);
            ux = -gy, uy = gx; // along the level line
        } else {
            ux = nx, uy = ny;
        }
        // The product of both lengths turns the dot product below into a cosine.
        double norm = std::hypot(ux, uy) * std::hypot(rx, ry);
        // Flat surroundings give no preferred direction, so all offsets then count alike.
        if (norm < 1e-9) return 1;
        // The 0.01 floor keeps a perpendicular offset's weight above zero; an offset at 45 degrees
        // gets about 0.71. The absolute value treats opposite directions alike.
        return 0.01 + 0.99 * std::fabs(rx * ux + ry * uy) / norm;
    }

    // Sets the pixel to a weighted mean of linear extrapolations from the known pixels in a disc
    // around it. Its own arrival time must already be final.
    void restore(int x, int y) {
        auto t = [&](int px, int py) { return time[at(px, py)]; };
        // The front's normal from the arrival times of the known neighbours.
        double nx = derivative(x, y, 1, 0, t), ny = derivative(x, y, 0, 1, t);
        // Four slots suffice because gxInpaint rejects images with more channels.
        double sum[4] = {0, 0, 0, 0}, lo[4], hi[4], weights = 0;
        std::fill(lo, lo + 4, kFar), std::fill(hi, hi + 4, -kFar);
        double tp = time[at(x, y)];
        for (int qy = std::max(0, y - radius); qy <= std::min(h - 1, y + radius); qy++)
            for (int qx = std::max(0, x - radius); qx <= std::min(w - 1, x + radius); qx++) {
                double rx = x - qx, ry = y - qy, d2 = rx * rx + ry * ry;
                // Keeps a disc out of the square window: with radius 3, offset (2, 2) has d2 = 8
                // and counts, while (3, 1) has 10 and does not.
                if (d2 == 0 || d2 > (double)radius * radius || !known[at(qx, qy)]) continue;
                // Near pixels with a similar arrival time weigh most. Full alignment at distance 2
                // with a time difference of 1 gives 1 / 4 / 2 = 0.125.
                double weight =
                    alignment(qx, qy, rx, ry, nx, ny) / d2 / (1 + std::fabs(time[at(qx, qy)] - tp));
                for (int k = 0; k < cn; k++) {
                    auto f = [&](int px, int py) { return channel(px, py, k); };
                    double v = channel(qx, qy, k);
                    // Follows the gradient at q to the restored pixel: value 100 rising by 2 per
                    // pixel, with rx = 3 and ry = 0, predicts 106.
                    double guess =
                        v + derivative(qx, qy, 1, 0, f) * rx + derivative(qx, qy, 0, 1, f) * ry;
                    sum[k] += weight * guess;
                    // The limits come from the source values, not from the guesses, so a steep
                    // gradient cannot overshoot them.
                    lo[k] = std::min(lo[k], v), hi[k] = std::max(hi[k], v);
                }
                weights += weight;
            }
        if (weights <= 0) return; // cannot happen: a known 4-neighbour lies in the radius
        // The extrapolation stays within the values it came from.
        for (int k = 0; k < cn; k++)
            value[at(x, y) * cn + k] = std::min(hi[k], std::max(lo[k], sum[k] / weights));
    }

    int w, h, cn, radius, method;
    // value interleaves the channels, cn per pixel, while time and known have one entry per pixel.
    std::vector<double> value, time;
    std::vector<uchar> known;
    using Entry = std::pair<double, size_t>;
    // std::greater puts the smallest time on top; equal times are ordered by pixel index.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> front;
};

} // namespace

void gxInpaint(const GxArr* src, const GxArr* mask, GxArr* dst, double inpaint_range, int flags) {
    const char* func = "gxInpaint";
    Plane s = gxi::planeOf(src, func), m = gxi::planeOf(mask, func), d = gxi::planeOf(dst, func);
    if (s.depth() != GX_8U || s.channels() > 4 || s.type != d.type)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func,
                "src and dst must be 8-bit images of one type with 1 to 4 channels", __FILE__,
                __LINE__);
    if (m.type != GX_8UC1)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "the mask must be 8UC1", __FILE__, __LINE__);
    if (!gxi::sameSize(s, m) || !gxi::sameSize(s, d))
        gxError(GX_ERR_UNMATCHED_SIZES, func, "src, mask and dst must have one size", __FILE__,
                __LINE__);
    if (flags != GX_INPAINT_FLUID && flags != GX_INPAINT_MARCH)
        gxError(GX_ERR_BAD_ARG, func, "unknown inpainting method", __FILE__, __LINE__);
    // Written as a negation so that NaN is rejected too.
    if (!(inpaint_range >= 0) || inpaint_range > 100)
        gxError(GX_ERR_BAD_ARG, func, "the radius must be in 0..100", __FILE__, __LINE__);
    // A radius of at least 1 guarantees that the known 4-neighbour that queued a pixel is inside
    // its disc; a range of 0.4 rounds to 0 and becomes 1.
    Inpainter work(s, m, std::max(1, (int)std::lround(inpaint_range)), flags);
    work.run();
    // Undamaged pixels reach dst through this copy, which must precede store() or it would
    // overwrite the restored ones. In-place calls skip it.
    if (d.data != s.data)
        for (int y = 0; y < s.height; y++)
            memcpy(d.row<uchar>(y), s.row<uchar>(y), (size_t)s.width * s.channels());
    work.store(d, m);
}

namespace gx {

void inpaint(const Mat& src, const Mat& inpaintMask, Mat& dst, double inpaintRadius, int flags) {
    Mat source = src.data == dst.data ? src.clone() : src;
    // Gives dst the size and type that gxInpaint requires to match the source.
    dst.create(source.size(), source.type());
    GxMat s = toGxMat(source), m = toGxMat(inpaintMask), d = toGxMat(dst);
    gxInpaint(&s, &m, &d, inpaintRadius, flags);
}

} // namespace gx
