// Greedy active contour: every point in turn moves to the position of its search window
// with the least weighted sum of continuity, curvature and image energy.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gx/segmentation.h"
#include "gycore/array.h"
#include "gycore/error.h"

namespace {

// Image energy at every pixel: the grey value, or the negated gradient magnitude (3 x 3
// Sobel, borders replicated) so that the contour is drawn to edges.
std::vector<float> imageEnergy(const GxMat& img, bool gradient) {
    int w = img.cols, h = img.rows;
    std::vector<float> e((size_t)w * h);
    auto at = [&](int x, int y) {
        x = std::min(std::max(x, 0), w - 1);
        y = std::min(std::max(y, 0), h - 1);
        return (float)img.data.ptr[(size_t)y * img.step + x];
    };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (!gradient) {
                e[(size_t)y * w + x] = at(x, y);
                continue;
            }
            float gx = at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                       2 * at(x - 1, y) - at(x - 1, y + 1);
            float gy = at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                       2 * at(x, y - 1) - at(x + 1, y - 1);
            e[(size_t)y * w + x] = -std::sqrt(gx * gx + gy * gy);
        }
    return e;
}

// Scales the values to [0, 1] by their range; a flat term contributes nothing.
void normalise(std::vector<float>& v) {
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    float min = *lo, range = *hi - *lo;
    for (float& x : v) x = range > 1e-6f ? (x - min) / range : 0.f;
}

} // namespace

void gxSnakeImage(const GxArr* image, GxPoint* points, int length, float* alpha, float* beta,
                  float* gamma, int coeff_usage, GxSize win, GxTermCriteria criteria,
                  int calc_gradient) {
    GxMat stub;
    const GxMat* img = gxGetMat(image, &stub);
    if (GX_MAT_TYPE(img->type) != GX_8UC1)
        GX_Error(GX_ERR_BAD_ARG, "the snake runs on an 8-bit one-channel image");
    if (!points || !alpha || !beta || !gamma)
        GX_Error(GX_ERR_NULL_POINTER, "null points or energy weights");
    if (length < 3) GX_Error(GX_ERR_BAD_SIZE, "a snake has at least 3 points");
    if (win.width <= 0 || win.height <= 0 || win.width % 2 == 0 || win.height % 2 == 0)
        GX_Error(GX_ERR_BAD_SIZE, "the search window has odd positive sides");
    if (coeff_usage != GX_VALUE && coeff_usage != GX_ARRAY)
        GX_Error(GX_ERR_BAD_FLAG,
                 "coefficients are one value (GX_VALUE) or one per point (GX_ARRAY)");
    if (!(criteria.type & (GX_TERMCRIT_ITER | GX_TERMCRIT_EPS)))
        GX_Error(GX_ERR_BAD_FLAG, "the termination criteria has no condition");
    for (int i = 0; i < length; i++)
        if (points[i].x < 0 || points[i].y < 0 || points[i].x >= img->cols ||
            points[i].y >= img->rows)
            GX_Error(GX_ERR_BAD_POINT, "a snake point lies outside the image");

    const std::vector<float> energy = imageEnergy(*img, calc_gradient != 0);
    const int rx = win.width / 2, ry = win.height / 2;
    const int maxIter = criteria.type & GX_TERMCRIT_ITER ? criteria.max_iter : INT32_MAX;
    // With an epsilon the contour stops once no more than that share of its points moved.
    const int maxMoved =
        criteria.type & GX_TERMCRIT_EPS ? (int)std::floor(criteria.epsilon * length) : 0;
    std::vector<float> cont, curv, ext;
    std::vector<GxPoint> candidates;

    for (int iter = 0; iter < maxIter; iter++) {
        double perimeter = 0;
        for (int i = 0; i < length; i++) {
            const GxPoint& a = points[i];
            const GxPoint& b = points[(i + 1) % length];
            perimeter += std::hypot((double)(a.x - b.x), (double)(a.y - b.y));
        }
        const float meanGap = (float)(perimeter / length);
        int moved = 0;
        for (int i = 0; i < length; i++) {
            const GxPoint prev = points[(i + length - 1) % length];
            const GxPoint next = points[(i + 1) % length];
            const GxPoint cur = points[i];
            candidates.clear();
            size_t current = 0;
            cont.clear();
            curv.clear();
            ext.clear();
            // Window positions in raster order, clipped to the image.
            for (int y = std::max(cur.y - ry, 0); y <= std::min(cur.y + ry, img->rows - 1); y++)
                for (int x = std::max(cur.x - rx, 0); x <= std::min(cur.x + rx, img->cols - 1);
                     x++) {
                    if (x == cur.x && y == cur.y) current = candidates.size();
                    candidates.push_back(GxPoint(x, y));
                    float gap = (float)std::hypot((double)(x - prev.x), (double)(y - prev.y));
                    cont.push_back(std::fabs(meanGap - gap));
                    float cx = (float)(prev.x - 2 * x + next.x),
                          cy = (float)(prev.y - 2 * y + next.y);
                    curv.push_back(cx * cx + cy * cy);
                    ext.push_back(energy[(size_t)y * img->cols + x]);
                }
            normalise(cont);
            normalise(curv);
            normalise(ext);
            int k = coeff_usage == GX_ARRAY ? i : 0;
            auto energyOf = [&](size_t c) {
                return alpha[k] * cont[c] + beta[k] * curv[c] + gamma[k] * ext[c];
            };
            // The point stays unless a position is strictly better; among equals the first
            // in raster order wins.
            size_t best = current;
            float bestEnergy = energyOf(best);
            for (size_t c = 0; c < candidates.size(); c++) {
                float e = energyOf(c);
                if (e < bestEnergy) {
                    best = c;
                    bestEnergy = e;
                }
            }
            if (candidates[best].x != cur.x || candidates[best].y != cur.y) {
                points[i] = candidates[best];
                moved++;
            }
        }
        if (moved <= maxMoved) break;
    }
}
