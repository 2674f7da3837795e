// Mean-shift and continuously adaptive mean-shift window tracking.
#include <cmath>

#include "gx/tracking.hpp"
#include "plane.h"

namespace {

// Raw moments up to second order. Coordinates count from the corner of the rectangle summed, so
// callers add that corner back to get image positions.
struct WindowMoments {
    double m00 = 0, m10 = 0, m01 = 0, m20 = 0, m11 = 0, m02 = 0;
};

// Moments of the weights inside r (relative to r's corner).
WindowMoments momentsIn(const gxi::Plane& img, GxRect r) {
    // An empty rectangle leaves every sum at zero, which is why callers test m00 before dividing
    // by it.
    WindowMoments m;
    for (int y = 0; y < r.height; y++) {
        // The step counts bytes, so the row address is formed on the byte pointer and cast to
        // float only afterwards.
        const uchar* row = img.data + img.step * (size_t)(r.y + y);
        for (int x = 0; x < r.width; x++) {
            double w = img.depth() == GX_8U ? row[r.x + x] : ((const float*)row)[r.x + x];
            m.m00 += w, m.m10 += w * x, m.m01 += w * y;
            m.m20 += w * x * x, m.m11 += w * x * y, m.m02 += w * y * y;
        }
    }
    return m;
}

// momentsIn treats anything that is not 8U as float and ignores channels, so both trackers must
// obtain their image through this check.
gxi::Plane probabilityImage(const GxArr* arr, const char* func) {
    gxi::Plane img = gxi::planeOf(arr, func);
    if (img.type != GX_8UC1 && img.type != GX_32FC1)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "the image must be 8U or 32F with one channel",
                __FILE__, __LINE__);
    return img;
}

// Intersects r with the image. No overlap gives zero width or height, never a negative one: x =
// 110 with width 20 in an image 100 wide gives width 0.
GxRect clipped(GxRect r, const gxi::Plane& img) {
    int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    int x1 = std::min(r.x + r.width, img.width), y1 = std::min(r.y + r.height, img.height);
    return GxRect(x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0));
}

// Moves window in place until it settles, and returns the number of rounds that moved or confirmed
// it. The area is summed once more at the end, because the last round's moments belong to the
// position before the move.
int shiftWindow(const gxi::Plane& img, GxRect& window, GxTermCriteria criteria, double* area) {
    if (window.width <= 0 || window.height <= 0) GX_Error(GX_ERR_BAD_SIZE, "empty window");
    // Without an iteration limit at most 100 rounds run; a given limit is raised to at least 1.
    int iterations = (criteria.type & GX_TERMCRIT_ITER) ? std::max(criteria.max_iter, 1) : 100;
    double eps = (criteria.type & GX_TERMCRIT_EPS) ? std::max(criteria.epsilon, 0.0) : 1.0;
    int round = 0;
    WindowMoments m;
    for (; round < iterations; round++) {
        GxRect cur = clipped(window, img);
        m = momentsIn(img, cur);
        // With no weight under the window there is no centroid: the window stays where it is and
        // this round is not counted.
        if (m.m00 <= 0) break;
        // The centroid becomes the window's centre.
        int dx = (int)std::lround(cur.x + m.m10 / m.m00 - window.width * 0.5) - window.x;
        // The centroid is relative to the clipped rectangle, while centring uses the full window
        // size. With cur.y = window.y = 10, a centroid at 14 and height 20, the new top is 10 + 14
        // - 10 = 14, so dy = 4.
        int dy = (int)std::lround(cur.y + m.m01 / m.m00 - window.height * 0.5) - window.y;
        // Keeps the window inside the image; one larger than the image is pinned to 0.
        window.x = std::min(std::max(window.x + dx, 0), std::max(img.width - window.width, 0));
        window.y = std::min(std::max(window.y + dy, 0), std::max(img.height - window.height, 0));
        // The zero test is needed when epsilon is 0, as no distance is below that. The break skips
        // the loop's own increment, hence the round++.
        if (std::hypot(dx, dy) < eps || (dx == 0 && dy == 0)) {
            round++;
            break;
        }
    }
    *area = momentsIn(img, clipped(window, img)).m00;
    return round;
}

} // namespace

int gxMeanShift(const GxArr* prob_image, GxRect window, GxTermCriteria criteria,
                GxConnectedComp* comp) {
    gxi::Plane img = probabilityImage(prob_image, "gxMeanShift");
    double area = 0;
    int rounds = shiftWindow(img, window, criteria, &area);
    if (comp) {
        // window is a by-value copy, so the moved position reaches the caller only through comp,
        // cut to the image.
        comp->rect = clipped(window, img);
        comp->area = area;
        comp->value = GxScalar(0);
        comp->contour = nullptr;
    }
    return rounds;
}

// Runs the mean shift first, then refits size and angle from second-order moments around the place
// where it stopped.
int gxCamShift(const GxArr* prob_image, GxRect window, GxTermCriteria criteria,
               GxConnectedComp* comp, GxBox2D* box) {
    gxi::Plane img = probabilityImage(prob_image, "gxCamShift");
    double area = 0;
    int rounds = shiftWindow(img, window, criteria, &area);
    const int margin = 10;
    // Measuring a margin beyond the window lets weight just outside it count, so the tracked
    // region can grow between calls.
    GxRect around = clipped(GxRect(window.x - margin, window.y - margin, window.width + 2 * margin,
                                   window.height + 2 * margin),
                            img);
    WindowMoments m = momentsIn(img, around);
    GxBox2D result;
    // These defaults stand when the surroundings hold no weight: a zero-size box, and the shifted
    // window as the rectangle.
    result.center = gxPoint2D32f(around.x + around.width * 0.5, around.y + around.height * 0.5);
    result.size = GxSize2D32f(0, 0);
    result.angle = 0;
    GxRect rect = clipped(window, img);
    if (m.m00 > 0) {
        double cx = m.m10 / m.m00, cy = m.m01 / m.m00;
        // Central second moments, the mean of the products less the product of the means.
        double a = m.m20 / m.m00 - cx * cx, b = m.m11 / m.m00 - cx * cy,
               c = m.m02 / m.m00 - cy * cy;
        // Principal axes of the covariance [a b; b c].
        double root = std::sqrt(std::max((a - c) * (a - c) + 4 * b * b, 0.0));
        // Eigenvalues of the covariance, held at zero against rounding. With a = 25, b = 0, c = 4
        // the root is 21, so major is 25 and minor is 4.
        double major = std::max((a + c + root) / 2, 0.0), minor = std::max((a + c - root) / 2, 0.0);
        double theta = 0.5 * std::atan2(2 * b, a - c); // direction of the major axis
        double angle = theta * 180 / M_PI;
        // Halving atan2 gives -90 .. 90 degrees, folded into [0, 180): -30 becomes 150. A tiny
        // negative angle can round to exactly 180 here, which the next line turns into 0.
        if (angle < 0) angle += 180;
        if (angle >= 180) angle -= 180;
        result.center = gxPoint2D32f(around.x + cx, around.y + cy);
        // Each side is four standard deviations, the full axis of a uniformly filled ellipse. The
        // height is the long side, along theta: variances 25 and 4 give height 20 and width 8.
        result.size = GxSize2D32f((float)(4 * std::sqrt(minor)), (float)(4 * std::sqrt(major)));
        result.angle = (float)angle;
        // The bounding rectangle of the ellipse the box describes, clipped.
        double t = theta, A = result.size.height / 2.0, B = result.size.width / 2.0;
        // Half extents of the rotated ellipse along x and y. With theta 0 and half axes 10 and 4,
        // ex is 10 and ey is 4.
        double ex =
            std::sqrt(A * A * std::cos(t) * std::cos(t) + B * B * std::sin(t) * std::sin(t));
        double ey =
            std::sqrt(A * A * std::sin(t) * std::sin(t) + B * B * std::cos(t) * std::cos(t));
        int x0 = (int)std::floor(result.center.x - ex), y0 = (int)std::floor(result.center.y - ey);
        // The + 1 makes the last pixel part of the rectangle: a centre at 50 with ex = 10 gives
        // columns 40 .. 60, width 21.
        rect = clipped(GxRect(x0, y0, (int)std::ceil(result.center.x + ex) - x0 + 1,
                              (int)std::ceil(result.center.y + ey) - y0 + 1),
                       img);
        // The rectangle has changed, so its weight is summed anew to keep area and rect
        // consistent.
        area = momentsIn(img, rect).m00;
    }
    if (comp) {
        comp->rect = rect;
        comp->area = area;
        comp->value = GxScalar(0);
        comp->contour = nullptr;
    }
    if (box) *box = result;
    return rounds;
}

namespace gx {

int meanShift(const Mat& probImage, Rect& window, TermCriteria criteria) {
    GxMat img = probImage;
    GxConnectedComp comp;
    int rounds = gxMeanShift(&img, window, criteria, &comp);
    // The clipped result replaces the caller's window, ready to start the next search.
    window = comp.rect;
    return rounds;
}

// Both results are always requested: the rectangle becomes the caller's next window, and the box
// is returned. The round count is dropped.
RotatedRect CamShift(const Mat& probImage, Rect& window, TermCriteria criteria) {
    GxMat img = probImage;
    GxConnectedComp comp;
    GxBox2D box;
    gxCamShift(&img, window, criteria, &comp, &box);
    window = comp.rect;
    return RotatedRect(box);
}

} // namespace gx
