// Sub-pixel corner refinement: the gradient-orthogonality solve of gxFindCornerSubPix and the
// point-symmetry fit of gx::find4QuadCornerSubpix.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gx/chessboard.h"
#include "gx/chessboard.hpp"
#include "gx/color.h"
#include "gycore/array.h"
#include "gycore/error.h"

namespace {

// Keys' cubic convolution weights (a = -0.5) of the four taps round a fraction t in [0, 1).
void cubicWeights(double t, double w[4]) {
    const double a = -0.5;
    // Distances from the sample to the taps at -1, 0, 1 and 2. For t = 0.5 they are 1.5, 0.5, 0.5,
    // 1.5 and give weights -0.0625, 0.5625, 0.5625, -0.0625; for t = 0 the second tap gets weight
    // 1 and the others 0.
    double d[4] = {1 + t, t, 1 - t, 2 - t};
    for (int k = 0; k < 4; k++) {
        double x = d[k];
        w[k] = x <= 1 ? ((a + 2) * x - (a + 3)) * x * x + 1
                      : ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
    }
}

// A (2 r + 3) square patch of a one-channel 8U or 32F image centred at (x, y), sampled by
// cubic convolution with the border pixels repeated. Every sample shares the fraction of the
// centre, so the weights are computed once.
std::vector<float> patchAt(const GxMat* m, double x, double y, int r) {
    // One sample more than r on each side, so that callers can take central differences at offset
    // r. The centre sits at index r + 1 in both directions.
    int side = 2 * r + 3, half = r + 1;
    double fx = std::floor(x), fy = std::floor(y), wx[4], wy[4];
    cubicWeights(x - fx, wx), cubicWeights(y - fy, wy);
    bool is8u = GX_MAT_DEPTH(m->type) == GX_8U;
    auto pixel = [&](int px, int py) {
        // Clamping repeats the border, so a patch may hang over the image edge.
        px = std::min(std::max(px, 0), m->cols - 1), py = std::min(std::max(py, 0), m->rows - 1);
        // The step counts bytes, so the row is found in bytes before it is read as float.
        const uchar* row = m->data.ptr + (size_t)m->step * py;
        return is8u ? (double)row[px] : (double)((const float*)row)[px];
    };
    // Horizontal pass over the rows the vertical taps need, then the vertical pass.
    int x0 = (int)fx - half - 1, y0 = (int)fy - half - 1, rows = side + 3;
    std::vector<double> tmp((size_t)rows * side);
    for (int j = 0; j < rows; j++)
        for (int i = 0; i < side; i++) {
            double v = 0;
            for (int k = 0; k < 4; k++) v += wx[k] * pixel(x0 + i + k, y0 + j);
            tmp[(size_t)j * side + i] = v;
        }
    std::vector<float> buf((size_t)side * side);
    for (int j = 0; j < side; j++)
        for (int i = 0; i < side; i++) {
            double v = 0;
            for (int k = 0; k < 4; k++) v += wy[k] * tmp[(size_t)(j + k) * side + i];
            buf[(size_t)j * side + i] = (float)v;
        }
    return buf;
}

// patchAt of radius r, smoothed by the binomial [1 6 15 20 15 6 1] / 64 each way (sigma 1.2):
// it tames the aliasing of sharp edges, which the interpolation would turn into a bias.
std::vector<float> smoothedPatchAt(const GxMat* m, double x, double y, int r) {
    // Three extra samples on each side feed the seven taps, so big is side + 6.
    int big = 2 * (r + 3) + 3, side = 2 * r + 3;
    std::vector<float> p = patchAt(m, x, y, r + 3), h((size_t)big * side), out((size_t)side * side);
    // The weights add up to 1, so flat areas keep their brightness.
    const float k[7] = {1 / 64.f, 6 / 64.f, 15 / 64.f, 20 / 64.f, 15 / 64.f, 6 / 64.f, 1 / 64.f};
    for (int j = 0; j < big; j++)
        for (int i = 0; i < side; i++) {
            float v = 0;
            // Output i reads inputs i to i + 6, whose middle is i + 3. That shift takes up the
            // wider margin and leaves the centre at index r + 1 of the result.
            for (int t = 0; t < 7; t++) v += k[t] * p[(size_t)j * big + i + t];
            h[(size_t)j * side + i] = v;
        }
    for (int j = 0; j < side; j++)
        for (int i = 0; i < side; i++) {
            float v = 0;
            for (int t = 0; t < 7; t++) v += k[t] * h[(size_t)(j + t) * side + i];
            out[(size_t)j * side + i] = v;
        }
    return out;
}

} // namespace

// Each pass resamples the patch round the current estimate and solves a 2 by 2 system for the
// point to which the image gradients in the window are most nearly orthogonal. Corners are
// rewritten in place and handled independently of each other.
void gxFindCornerSubPix(const GxArr* image, GxPoint2D32f* corners, int count, GxSize win,
                        GxSize zero_zone, GxTermCriteria criteria) {
    const char* func = "gxFindCornerSubPix";
    if (count < 0) gxError(GX_ERR_BAD_ARG, func, "negative corner count", __FILE__, __LINE__);
    if (count == 0) return;
    if (!corners) gxError(GX_ERR_NULL_POINTER, func, "null corner array", __FILE__, __LINE__);
    if (win.width <= 0 || win.height <= 0)
        gxError(GX_ERR_BAD_SIZE, func, "the window half sizes must be positive", __FILE__,
                __LINE__);
    GxMat hdr;
    const GxMat* m = gxGetMat(image, &hdr);
    int type = GX_MAT_TYPE(m->type);
    if (type != GX_8UC1 && type != GX_32FC1)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "8-bit or 32F one-channel image", __FILE__,
                __LINE__);
    // Bit 1 of the type turns on the pass limit, with at least one pass, and bit 2 the step
    // length. Without a pass limit 100 passes apply; without a length eps is 0, so just a step of
    // exactly zero counts as converged.
    int iterations = (criteria.type & 1) ? std::max(criteria.max_iter, 1) : 100;
    double eps = (criteria.type & 2) ? std::max(criteria.epsilon, 0.0) : 0.0;
    if (!(criteria.type & 3)) iterations = 100, eps = 0;
    int r = std::max(win.width, win.height);
    int side = 2 * r + 3;
    // Gaussian weights over the window, zero in the zero zone.
    std::vector<double> weight((size_t)(2 * win.height + 1) * (2 * win.width + 1));
    for (int dy = -win.height; dy <= win.height; dy++)
        for (int dx = -win.width; dx <= win.width; dx++) {
            // The weight falls to exp(-1), about 0.37, at the middle of a window side and to
            // exp(-2) at its corners.
            double wy = (double)dy / win.height, wx = (double)dx / win.width;
            // A zone of (0, 0) leaves out the centre sample alone; a negative size in either
            // direction leaves out nothing.
            bool zero = std::abs(dx) <= zero_zone.width && std::abs(dy) <= zero_zone.height;
            weight[(size_t)(dy + win.height) * (2 * win.width + 1) + dx + win.width] =
                zero ? 0 : std::exp(-(wx * wx + wy * wy));
        }
    for (int i = 0; i < count; i++) {
        double sx = corners[i].x, sy = corners[i].y, cx = sx, cy = sy;
        for (int it = 0; it < iterations; it++) {
            std::vector<float> p = smoothedPatchAt(m, cx, cy, r);
            double a = 0, b = 0, c = 0, bx = 0, by = 0;
            for (int dy = -win.height; dy <= win.height; dy++)
                for (int dx = -win.width; dx <= win.width; dx++) {
                    double w =
                        weight[(size_t)(dy + win.height) * (2 * win.width + 1) + dx + win.width];
                    if (w == 0) continue;
                    // The patch is square with the larger half size, so the window always lies
                    // inside it and the neighbours one step away in each direction exist.
                    const float* row = &p[(size_t)(dy + r + 1) * side + dx + r + 1];
                    double gx = (row[1] - row[-1]) * 0.5, gy = (row[side] - row[-side]) * 0.5;
                    double gxx = gx * gx * w, gxy = gx * gy * w, gyy = gy * gy * w;
                    // a, b, c form the symmetric matrix of weighted gradient products, and bx, by
                    // are the same products applied to the sample offsets.
                    a += gxx, b += gxy, c += gyy;
                    bx += gxx * dx + gxy * dy, by += gxy * dx + gyy * dy;
                }
            double det = a * c - b * b;
            // When all gradients point one way, as on a single straight edge, a * c equals b * b
            // and the position along the edge is undetermined. The limit is relative to a * c, and
            // the negated test also stops on NaN.
            if (!(std::fabs(det) > 1e-12 * (a * c + 1e-30))) break;
            // Offsets are measured from the current centre, so the solution is a step to add and
            // not a position.
            double mx = (c * bx - b * by) / det, my = (a * by - b * bx) / det;
            cx += mx, cy += my;
            if (mx * mx + my * my <= eps * eps) break;
        }
        // The total drift from the starting point is limited to the window. With a half width of
        // 5, a corner that moved 5.2 pixels returns to its start and is not clamped.
        if (!std::isfinite(cx) || !std::isfinite(cy) || std::fabs(cx - sx) > win.width ||
            std::fabs(cy - sy) > win.height)
            cx = sx, cy = sy;
        corners[i] = GxPoint2D32f((float)cx, (float)cy);
    }
}

namespace gx {

void cornerSubPix(const Mat& image, std::vector<Point2f>& corners, Size winSize, Size zeroZone,
                  TermCriteria criteria) {
    GxMat m = image;
    std::vector<GxPoint2D32f> buf(corners.size());
    for (size_t i = 0; i < corners.size(); i++) buf[i] = GxPoint2D32f(corners[i].x, corners[i].y);
    gxFindCornerSubPix(&m, buf.data(), (int)buf.size(), winSize, zeroZone, criteria);
    for (size_t i = 0; i < corners.size(); i++) corners[i] = Point2f(buf[i].x, buf[i].y);
}

// A chessboard corner is the centre of point symmetry of its neighbourhood: I(c + v) equals
// I(c - v). Gauss-Newton steps minimise the weighted sum of (I(c + v) - I(c - v))^2 over the
// half-window.
bool find4QuadCornerSubpix(const Mat& image, std::vector<Point2f>& corners, Size regionSize) {
    const char* func = "find4QuadCornerSubpix";
    if (image.depth() != GX_8U || (image.channels() != 1 && image.channels() != 3))
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "8-bit grey or colour image", __FILE__, __LINE__);
    if (regionSize.width <= 0 || regionSize.height <= 0)
        gxError(GX_ERR_BAD_SIZE, func, "the region half sizes must be positive", __FILE__,
                __LINE__);
    // A colour image is reduced to grey in greyData, which must live as long as grey points into
    // it. The header is set up first because gxCvtColor checks the destination's size and
    // channels.
    GxMat src = image;
    std::vector<uchar> greyData;
    GxMat grey = src;
    if (image.channels() == 3) {
        greyData.resize((size_t)image.rows * image.cols);
        gxInitMatHeader(&grey, image.rows, image.cols, GX_8UC1, greyData.data());
        gxCvtColor(&src, &grey, GX_BGR2GRAY);
    }
    int rw = regionSize.width, rh = regionSize.height, r = std::max(rw, rh) + 1, side = 2 * r + 3;
    bool all = true;
    for (Point2f& corner : corners) {
        double cx = corner.x, cy = corner.y;
        bool moved = false;
        for (int it = 0; it < 20; it++) {
            std::vector<float> p = patchAt(&grey, cx, cy, r);
            auto at = [&](int dx, int dy) {
                return (double)p[(size_t)(dy + r + 1) * side + dx + r + 1];
            };
            double a = 0, b = 0, c = 0, gx = 0, gy = 0;
            for (int dy = -rh; dy <= rh; dy++)
                for (int dx = -rw; dx <= rw; dx++) {
                    // The pairs v and -v give the same squared residual and v = 0 gives none, so
                    // half the window is enough. For half sizes of 1, four of the nine offsets
                    // remain.
                    if (dy < 0 || (dy == 0 && dx <= 0)) continue; // each pair once
                    double res = at(dx, dy) - at(-dx, -dy);
                    // d res / d c: gradient at c + v minus gradient at c - v.
                    double jx =
                        (at(dx + 1, dy) - at(dx - 1, dy) - at(-dx + 1, -dy) + at(-dx - 1, -dy)) *
                        0.5;
                    double jy =
                        (at(dx, dy + 1) - at(dx, dy - 1) - at(-dx, -dy + 1) + at(-dx, -dy - 1)) *
                        0.5;
                    // Normal equations of the least-squares step: the matrix from products of the
                    // derivatives, the right side from derivatives times residual.
                    a += jx * jx, b += jx * jy, c += jy * jy;
                    gx += jx * res, gy += jy * res;
                }
            double det = a * c - b * b;
            // The determinant of such a matrix is not negative apart from rounding, so no absolute
            // value is needed. A flat or one-directional neighbourhood ends here.
            if (!(det > 1e-9 * (a * c + 1e-30))) break;
            double sx = -(c * gx - b * gy) / det, sy = -(a * gy - b * gx) / det;
            cx += sx, cy += sy, moved = true;
            // Stops once the step is shorter than 0.001 pixel.
            if (sx * sx + sy * sy < 1e-6) break;
        }
        // A corner that took no step, or drifted beyond the region, keeps its input position and
        // makes the result false. Steps taken before a singular pass still count.
        if (moved && std::isfinite(cx) && std::isfinite(cy) && std::fabs(cx - corner.x) <= rw &&
            std::fabs(cy - corner.y) <= rh)
            corner = Point2f((float)cx, (float)cy);
        else
            all = false;
    }
    // True for an empty vector as well.
    return all;
}

} // namespace gx
