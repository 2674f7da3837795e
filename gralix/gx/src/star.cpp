// The star detector: centre-surround responses of star-shaped filters (an upright square
// and a 45-degree square of the same size, from the plain and the tilted integral images)
// at a range of sizes, the strongest size per pixel, non-maximum suppression, and the
// removal of responses that lie along edges.
#include <algorithm>
#include <cmath>

#include "gx/integral.hpp"
#include "gx/keypoints.hpp"

namespace {

// Outer half sizes of the filters; the inner star has half the size.
const int kHalfSizes[] = {2, 3, 4, 6, 8, 11, 16, 22, 32, 45, 64};

class StarFilters {
  public:
    StarFilters(const gx::Mat& img, int max_size) : w(img.cols), h(img.rows) {
        gx::Mat sq;
        gx::integral(img, sum, sq, tilted, GX_32S);
        for (int n : kHalfSizes)
            if (2 * n + 1 <= max_size) sizes.push_back(n);
        // The filters read n + 2 pixels out, the edge test half a size more.
        margin = sizes.empty() ? 0 : sizes.back() + sizes.back() / 2 + 4;
    }

    // Mean of the star of half size n centred at (x, y): the square of side 2n + 1 and the
    // four 45-degree squares of side n around the centre (averaged for symmetry).
    double starMean(int x, int y, int n) const {
        double box =
            boxSum(x - n, y - n, x + n + 1, y + n + 1) / (double)((2 * n + 1) * (2 * n + 1));
        double dia = 0;
        for (int dx = 0; dx <= 1; dx++)
            for (int dy = 0; dy <= 1; dy++) dia += diamondSum(x + dx, y - n + dy, n);
        return 0.5 * (box + dia / (8.0 * n * n));
    }
    // Inner star minus the ring between it and the outer star, at filter k.
    double response(int x, int y, int k) const {
        int n = sizes[k], m = std::max(1, n / 2);
        double a_out = (2.0 * n + 1) * (2 * n + 1), a_in = (2.0 * m + 1) * (2 * m + 1);
        double in = starMean(x, y, m), out = starMean(x, y, n);
        return in - (out * a_out - in * a_in) / (a_out - a_in);
    }

    int w, h, margin;
    std::vector<int> sizes;

  private:
    int boxSum(int x0, int y0, int x1, int y1) const {
        return sum.at<int>(y1, x1) - sum.at<int>(y0, x1) - sum.at<int>(y1, x0) +
               sum.at<int>(y0, x0);
    }
    // The 45-degree square with top corner (x, y) and sides n (2 n^2 pixels).
    int diamondSum(int x, int y, int n) const {
        return tilted.at<int>(y, x) - tilted.at<int>(y + n, x - n) - tilted.at<int>(y + n, x + n) +
               tilted.at<int>(y + 2 * n, x);
    }

    gx::Mat sum, tilted;
};

// True when the structure tensor of f over the window around (x, y) is that of an edge:
// (trace^2) / det above (t + 1)^2 / t.
template <typename F> bool isEdge(F&& f, int x, int y, int r, int t) {
    double a = 0, b = 0, c = 0;
    for (int j = -r; j <= r; j++)
        for (int i = -r; i <= r; i++) {
            double gx = f(x + i + 1, y + j) - f(x + i - 1, y + j);
            double gy = f(x + i, y + j + 1) - f(x + i, y + j - 1);
            a += gx * gx;
            b += gx * gy;
            c += gy * gy;
        }
    double det = a * c - b * b, tr = a + c;
    return det <= 0 || tr * tr * t > det * (t + 1.0) * (t + 1.0);
}

} // namespace

namespace gx {

StarDetector::StarDetector(int max_size, int response_threshold, int line_projected,
                           int line_binarized, int suppress_nonmax)
    : maxSize(max_size), responseThreshold(response_threshold),
      lineThresholdProjected(line_projected), lineThresholdBinarized(line_binarized),
      suppressNonmaxSize(suppress_nonmax) {}

void StarDetector::operator()(const Mat& image, std::vector<KeyPoint>& keypoints) const {
    if (image.type() != GX_8UC1)
        gxError(GX_ERR_BAD_DEPTH, "gx::StarDetector", "the image must be 8UC1", __FILE__, __LINE__);
    keypoints.clear();
    StarFilters f(image, maxSize);
    int w = image.cols, h = image.rows, m = f.margin;
    if (f.sizes.empty() || w <= 2 * m || h <= 2 * m) return;
    // Strongest response over the sizes and its size index, per pixel.
    std::vector<float> resp((size_t)w * h, 0.f);
    std::vector<uchar> best((size_t)w * h, 0);
    for (int y = m; y < h - m; y++)
        for (int x = m; x < w - m; x++) {
            double v = 0;
            int bk = 0;
            for (int k = 0; k < (int)f.sizes.size(); k++) {
                double r = f.response(x, y, k);
                if (std::fabs(r) > std::fabs(v)) {
                    v = r;
                    bk = k;
                }
            }
            resp[(size_t)y * w + x] = (float)v;
            best[(size_t)y * w + x] = (uchar)bk;
        }
    int r = std::max(1, suppressNonmaxSize / 2);
    for (int y = m + r; y < h - m - r; y++)
        for (int x = m + r; x < w - m - r; x++) {
            float v = resp[(size_t)y * w + x];
            if (std::fabs(v) <= responseThreshold) continue;
            bool keep = true;
            // Largest magnitude in the window; of equal ones the later (in row order) wins.
            for (int j = -r; j <= r && keep; j++)
                for (int i = -r; i <= r && keep; i++) {
                    if (!i && !j) continue;
                    float a = std::fabs(resp[(size_t)(y + j) * w + x + i]), b = std::fabs(v);
                    bool later = j > 0 || (j == 0 && i > 0);
                    if (later ? a >= b : a > b) keep = false;
                }
            if (!keep) continue;
            int k = best[(size_t)y * w + x], n = f.sizes[k], lr = n / 2 + 1;
            auto projected = [&](int px, int py) { return f.response(px, py, k); };
            auto binarized = [&](int px, int py) { return (double)best[(size_t)py * w + px]; };
            if (isEdge(projected, x, y, lr, lineThresholdProjected)) continue;
            bool flat = true;
            for (int j = -lr - 1; j <= lr + 1 && flat; j++)
                for (int i = -lr - 1; i <= lr + 1 && flat; i++) flat = binarized(x + i, y + j) == k;
            if (!flat && isEdge(binarized, x, y, lr, lineThresholdBinarized)) continue;
            keypoints.push_back(
                KeyPoint(Point2f((float)x, (float)y), (float)(2 * n + 1), -1.f, v, k));
        }
}

} // namespace gx
