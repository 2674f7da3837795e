// Histogram-of-oriented-gradients descriptors and the linear window detector.
#include <algorithm>
#include <cmath>

#include "gx/geometric.hpp"
#include "gx/hog.hpp"
#include "gx/objdetect.hpp"
#include "gycore/error.h"
#include "hog_people.h"

namespace {

using gx::Point;
using gx::Size;

// Mirrors an index about the edge pixels: with n = 5, -1 gives 1 and 5 gives 3. The loop repeats
// for padding wider than the image: with n = 3, -4 goes to 4 and then to 0. A single pixel is
// handled apart, because mirroring would bounce between -1 and 1 forever.
int reflect101(int i, int n) {
    if (n == 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
    return i;
}

// Each pixel of the padded image votes with its gradient magnitude into two neighbouring
// orientation bins (unsigned orientation, bins centred on multiples of pi / nbins).
struct Gradients {
    // Size of the padded image, not of the source.
    int cols = 0, rows = 0;
    // Entries 2i and 2i + 1 here and in bin belong together: the weight at one index goes to the
    // bin at the same index.
    std::vector<float> weight; // 2 per pixel
    std::vector<int> bin;      // 2 per pixel
};

// The gradient of the padded image (borders reflected without repeating the edge pixel):
// central differences of each channel (square roots of the values with gamma correction),
// the channel of the largest magnitude taken.
Gradients computeGradients(const gx::Mat& img, Size pad, int nbins, bool gamma) {
    if (img.depth() != GX_8U || (img.channels() != 1 && img.channels() != 3))
        GX_Error(GX_ERR_UNSUPPORTED_FORMAT, "HOG needs an 8-bit image of 1 or 3 channels");
    float level[256];
    for (int v = 0; v < 256; v++) level[v] = gamma ? std::sqrt((float)v) : (float)v;
    Gradients g;
    g.cols = img.cols + 2 * pad.width;
    g.rows = img.rows + 2 * pad.height;
    g.weight.resize((size_t)g.cols * g.rows * 2);
    g.bin.resize(g.weight.size());
    // Source column (row) of padded index i - 1, for i in [0, cols + 2).
    std::vector<int> xmap((size_t)g.cols + 2), ymap((size_t)g.rows + 2);
    // The shift by one lets padded column x find its left, centre and right source columns at x, x
    // + 1 and x + 2. Without padding, x = 0 gets columns 1, 0 and 1, so the horizontal gradient on
    // the border is 0.
    for (int i = 0; i < g.cols + 2; i++) xmap[(size_t)i] = reflect101(i - 1 - pad.width, img.cols);
    for (int i = 0; i < g.rows + 2; i++) ymap[(size_t)i] = reflect101(i - 1 - pad.height, img.rows);
    const int cn = img.channels();
    const float bin_scale = (float)(nbins / M_PI);
    for (int y = 0; y < g.rows; y++) {
        const uchar* up = img.ptr<uchar>(ymap[(size_t)y]);
        const uchar* mid = img.ptr<uchar>(ymap[(size_t)y + 1]);
        const uchar* down = img.ptr<uchar>(ymap[(size_t)y + 2]);
        for (int x = 0; x < g.cols; x++) {
            const int l = xmap[(size_t)x] * cn, c = xmap[(size_t)x + 1] * cn,
                      r = xmap[(size_t)x + 2] * cn;
            // -1 lies below any squared magnitude, so the first channel is taken even when its
            // gradient is zero. A later one replaces it only if strictly larger.
            float dx = 0, dy = 0, mag2 = -1;
            for (int k = 0; k < cn; k++) {
                const float gx_ = level[mid[r + k]] - level[mid[l + k]];
                const float gy_ = level[down[c + k]] - level[up[c + k]];
                const float m2 = gx_ * gx_ + gy_ * gy_;
                if (m2 > mag2) mag2 = m2, dx = gx_, dy = gy_;
            }
            float angle = std::atan2(dy, dx);
            // Opposite directions count as one orientation: -45 degrees becomes 135, which leaves
            // angles from 0 to pi.
            if (angle < 0) angle += (float)M_PI;
            // Bin k takes the full weight at (k + 0.5) * pi / nbins. With 9 bins, 25 degrees gives
            // pos = 0.75, so bin 0 gets a quarter of the magnitude and bin 1 three quarters.
            const float pos = angle * bin_scale - 0.5f;
            int b0 = (int)std::floor(pos);
            const float frac = pos - (float)b0;
            // pos can fall to -0.5 and b0 to -1, so nbins is added before the remainder.
            // Orientation is circular: with 9 bins, angle 0 is shared equally by bins 8 and 0.
            b0 = (b0 + nbins) % nbins;
            const size_t i = ((size_t)y * g.cols + x) * 2;
            const float mag = std::sqrt(mag2);
            g.bin[i] = b0;
            g.bin[i + 1] = (b0 + 1) % nbins;
            g.weight[i] = mag * (1 - frac);
            g.weight[i + 1] = mag * frac;
        }
    }
    return g;
}

// Where each pixel of a block votes: up to four cells with their weights (Gaussian over
// the block times bilinear weights between cell centres).
struct BlockLayout {
    struct Vote {
        // Offset of the cell's first orientation bin within the block histogram, already
        // multiplied by nbins.
        int cell[4];
        float w[4];
    };
    // The votes depend on the layout alone, not on the image, so they are worked out once and
    // reused for every block.
    BlockLayout(const gx::HOGDescriptor& d) : block(d.blockSize), nbins(d.nbins) {
        const int ncx = block.width / d.cellSize.width, ncy = block.height / d.cellSize.height;
        // Blocks of 16 by 16 with cells of 8 by 8 and 9 bins give 2 * 2 * 9 = 36 values.
        hist_size = ncx * ncy * nbins;
        const double sigma = d.getWinSigma(), cx = block.width * 0.5, cy = block.height * 0.5;
        votes.resize((size_t)block.width * block.height);
        for (int y = 0; y < block.height; y++)
            for (int x = 0; x < block.width; x++) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                const float gauss = (float)std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
                // Position in units of cells, with 0 at the centre of the first cell. With 8-pixel
                // cells, x = 8 gives 0.5625, so horizontally cell 0 gets 0.4375 of the weight and
                // cell 1 gets 0.5625.
                const double fx = (x + 0.5) / d.cellSize.width - 0.5,
                             fy = (y + 0.5) / d.cellSize.height - 0.5;
                const int x0 = (int)std::floor(fx), y0 = (int)std::floor(fy);
                const float ax = (float)(fx - x0), ay = (float)(fy - y0);
                Vote& v = votes[(size_t)y * block.width + x];
                int k = 0;
                for (int j = 0; j < 2; j++)
                    for (int i = 0; i < 2; i++, k++) {
                        const int ci = x0 + i, cj = y0 + j;
                        const bool inside = ci >= 0 && ci < ncx && cj >= 0 && cj < ncy;
                        // Near the block border some of the four cells do not exist. They point to
                        // cell 0 with weight 0, so histogram can add all four without a test;
                        // their share is dropped, not moved to the other cells.
                        v.cell[k] = inside ? (cj * ncx + ci) * nbins : 0;
                        v.w[k] = inside ? gauss * (i ? ax : 1 - ax) * (j ? ay : 1 - ay) : 0.f;
                    }
            }
    }

    // The normalised histogram of the block with its top-left corner at (x0, y0) of the
    // padded image.
    void histogram(const Gradients& g, int x0, int y0, double clip, float* h) const {
        // h may still hold an earlier block, as the scratch buffer of BlockCache does. The block
        // must lie wholly inside the padded image, since the loops index without checks.
        std::fill(h, h + hist_size, 0.f);
        for (int y = 0; y < block.height; y++) {
            const size_t row = ((size_t)(y0 + y) * g.cols + x0) * 2;
            for (int x = 0; x < block.width; x++) {
                const Vote& v = votes[(size_t)y * block.width + x];
                const float w0 = g.weight[row + 2 * x], w1 = g.weight[row + 2 * x + 1];
                const int b0 = g.bin[row + 2 * x], b1 = g.bin[row + 2 * x + 1];
                for (int k = 0; k < 4; k++) {
                    h[v.cell[k] + b0] += v.w[k] * w0;
                    h[v.cell[k] + b1] += v.w[k] * w1;
                }
            }
        }
        normalizeL2Hys(h, clip);
    }

    // L2 normalisation (damped for faint blocks), clipping at clip, L2 normalisation again.
    void normalizeL2Hys(float* h, double clip) const {
        double sum = 0;
        for (int i = 0; i < hist_size; i++) sum += (double)h[i] * h[i];
        // The added term, 3.6 for 36 values, keeps faint noise from being scaled up to full
        // strength and the division defined for a block of zeros.
        float scale = (float)(1 / (std::sqrt(sum) + 0.1 * hist_size));
        sum = 0;
        for (int i = 0; i < hist_size; i++) {
            // Clipping limits the say of one strong edge. With 36 values and clip 0.2, a lone
            // entry of 96.4 becomes 0.964, is cut to 0.2, and the second scaling brings it to
            // about 0.995.
            h[i] = std::min(h[i] * scale, (float)clip);
            sum += (double)h[i] * h[i];
        }
        scale = (float)(1 / (std::sqrt(sum) + 1e-3));
        for (int i = 0; i < hist_size; i++) h[i] *= scale;
    }

    Size block;
    int nbins, hist_size;
    std::vector<Vote> votes;
};

// Block histograms of one padded image; those on the block-stride grid computed once.
class BlockCache {
  public:
    // Members are initialised in the order of their declaration, and later ones use earlier ones:
    // stride_ gives the grid, and grid and layout_ size the cache. d and g are held by reference
    // and must outlive the object. checkLayout has to pass first, because the strides are
    // divisors.
    BlockCache(const gx::HOGDescriptor& d, const Gradients& g)
        : d_(d), g_(g), layout_(d), stride_(d.blockStride),
          grid_cols_((g.cols - d.blockSize.width) / stride_.width + 1),
          grid_rows_((g.rows - d.blockSize.height) / stride_.height + 1),
          cache_((size_t)std::max(grid_cols_, 0) * std::max(grid_rows_, 0) * layout_.hist_size),
          done_(cache_.size() / (size_t)layout_.hist_size, 0), scratch_((size_t)layout_.hist_size) {
    }

    // The histogram of the block at (x, y); valid until the next call.
    const float* at(int x, int y) {
        // A window origin that is not a multiple of the block stride puts blocks between the grid
        // points. These are computed into scratch_ on each request, overwriting the one before.
        if (x % stride_.width || y % stride_.height) {
            layout_.histogram(g_, x, y, d_.L2HysThreshold, scratch_.data());
            return scratch_.data();
        }
        // Overlapping windows ask for the same grid blocks, so a block is computed on first use
        // and read from the cache afterwards.
        const size_t idx = (size_t)(y / stride_.height) * grid_cols_ + x / stride_.width;
        float* h = cache_.data() + idx * layout_.hist_size;
        if (!done_[idx]) {
            layout_.histogram(g_, x, y, d_.L2HysThreshold, h);
            done_[idx] = 1;
        }
        return h;
    }

    // Appends the descriptor of the window at (x, y) of the padded image.
    void window(int x, int y, std::vector<float>& out) {
        // Blocks are taken row by row, left to right. response walks them in the same order, and
        // the two must stay in step for each weight to meet its value.
        for (int by = 0; by + d_.blockSize.height <= d_.winSize.height; by += stride_.height)
            for (int bx = 0; bx + d_.blockSize.width <= d_.winSize.width; bx += stride_.width) {
                const float* h = at(x + bx, y + by);
                out.insert(out.end(), h, h + layout_.hist_size);
            }
    }

    // weights . descriptor of the window at (x, y), plus the bias.
    double response(int x, int y, const std::vector<float>& detector) {
        // The detector holds one weight per descriptor value and the bias last. The loop reads
        // weights by pointer, so the caller must have checked the length.
        double s = detector.back();
        const float* w = detector.data();
        for (int by = 0; by + d_.blockSize.height <= d_.winSize.height; by += stride_.height)
            for (int bx = 0; bx + d_.blockSize.width <= d_.winSize.width; bx += stride_.width) {
                const float* h = at(x + bx, y + by);
                // The product is summed straight from the block histograms, so the window's
                // descriptor is not assembled in memory.
                for (int i = 0; i < layout_.hist_size; i++) s += (double)w[i] * h[i];
                w += layout_.hist_size;
            }
        return s;
    }

  private:
    const gx::HOGDescriptor& d_;
    const Gradients& g_;
    BlockLayout layout_;
    Size stride_;
    int grid_cols_, grid_rows_;
    std::vector<float> cache_;
    // One flag per grid block, set once its histogram in cache_ has been filled.
    std::vector<char> done_;
    std::vector<float> scratch_;
};

// Has to run before BlockLayout and BlockCache, which divide by these sizes. Positive sizes are
// tested first because the later checks take remainders by them.
void checkLayout(const gx::HOGDescriptor& d) {
    auto positive = [](Size s) { return s.width > 0 && s.height > 0; };
    if (!positive(d.winSize) || !positive(d.blockSize) || !positive(d.blockStride) ||
        !positive(d.cellSize) || d.nbins <= 0)
        GX_Error(GX_ERR_BAD_ARG, "HOG sizes and the bin count must be positive");
    if (d.blockSize.width % d.cellSize.width || d.blockSize.height % d.cellSize.height)
        GX_Error(GX_ERR_BAD_ARG, "HOG blocks must be whole cells");
    // The window must be one block plus a whole number of strides, so that the last block ends on
    // the window edge: 64 - 16 = 48 is six strides of 8.
    if (d.blockSize.width > d.winSize.width || d.blockSize.height > d.winSize.height ||
        (d.winSize.width - d.blockSize.width) % d.blockStride.width ||
        (d.winSize.height - d.blockSize.height) % d.blockStride.height)
        GX_Error(GX_ERR_BAD_ARG, "HOG block strides must tile the window");
    if (d.histogramNormType != gx::HOGDescriptor::L2Hys)
        GX_Error(GX_ERR_BAD_ARG, "unknown HOG histogram normalisation");
}

// Padded-image corners of the windows: the given image corners shifted by the padding,
// or every stride over the padded image.
std::vector<Point> windowOrigins(const gx::HOGDescriptor& d, const Gradients& g, Size stride,
                                 Size pad, const std::vector<Point>& locations) {
    // If either component is not positive, the whole stride is replaced by the block stride, which
    // also keeps the loops below advancing.
    if (stride.width <= 0 || stride.height <= 0) stride = d.blockStride;
    std::vector<Point> origins;
    if (!locations.empty()) {
        // Locations are in image coordinates and may be negative by up to the padding. When they
        // are given, the stride plays no part.
        for (const Point& p : locations) {
            const Point q(p.x + pad.width, p.y + pad.height);
            if (q.x < 0 || q.y < 0 || q.x + d.winSize.width > g.cols ||
                q.y + d.winSize.height > g.rows)
                GX_Error(GX_ERR_OUT_OF_RANGE, "HOG window outside the padded image");
            origins.push_back(q);
        }
        return origins;
    }
    // Lists only windows that lie wholly inside the padded image; if none fits, the result is
    // empty and not an error.
    for (int y = 0; y + d.winSize.height <= g.rows; y += stride.height)
        for (int x = 0; x + d.winSize.width <= g.cols; x += stride.width)
            origins.push_back(Point(x, y));
    return origins;
}

void checkPadding(Size pad) {
    if (pad.width < 0 || pad.height < 0) GX_Error(GX_ERR_BAD_ARG, "HOG padding must be >= 0");
}

} // namespace

namespace gx {

HOGDescriptor::HOGDescriptor()
    : HOGDescriptor(Size(64, 128), Size(16, 16), Size(8, 8), Size(8, 8), 9, 1, -1, L2Hys, 0.2,
                    true) {}

HOGDescriptor::HOGDescriptor(Size winSize_, Size blockSize_, Size blockStride_, Size cellSize_,
                             int nbins_, int derivAperture_, double winSigma_,
                             int histogramNormType_, double L2HysThreshold_, bool gammaCorrection_,
                             int nlevels_)
    : winSize(winSize_), blockSize(blockSize_), blockStride(blockStride_), cellSize(cellSize_),
      nbins(nbins_), derivAperture(derivAperture_), winSigma(winSigma_),
      histogramNormType(histogramNormType_), L2HysThreshold(L2HysThreshold_),
      gammaCorrection(gammaCorrection_), nlevels(nlevels_) {}

size_t HOGDescriptor::getDescriptorSize() const {
    checkLayout(*this);
    // The default layout has (48 / 8 + 1) * (112 / 8 + 1) = 7 * 15 = 105 blocks of 4 cells with 9
    // bins, so 3780 values.
    const size_t blocks = (size_t)((winSize.width - blockSize.width) / blockStride.width + 1) *
                          (size_t)((winSize.height - blockSize.height) / blockStride.height + 1);
    const size_t cells =
        (size_t)(blockSize.width / cellSize.width) * (size_t)(blockSize.height / cellSize.height);
    return blocks * cells * (size_t)nbins;
}

bool HOGDescriptor::checkDetectorSize() const {
    // The extra element is the bias. An empty detector passes too, and detect then finds nothing.
    return svmDetector.empty() || svmDetector.size() == getDescriptorSize() + 1;
}

double HOGDescriptor::getWinSigma() const {
    // A sigma that is not positive asks for one derived from the block: 16 by 16 gives 32 / 8 = 4.
    return winSigma > 0 ? winSigma : (blockSize.width + blockSize.height) / 8.0;
}

void HOGDescriptor::setSVMDetector(const std::vector<float>& detector) {
    // The length is tested against the current layout, so the sizes must be set before the
    // detector. A refused detector leaves the old one in place.
    if (!detector.empty() && detector.size() != getDescriptorSize() + 1)
        GX_Error(GX_ERR_BAD_ARG, "HOG detector size must be the descriptor size plus one");
    svmDetector = detector;
}

void HOGDescriptor::compute(const Mat& img, std::vector<float>& descriptors, Size winStride,
                            Size padding, const std::vector<Point>& locations) const {
    checkLayout(*this);
    checkPadding(padding);
    const Gradients g = computeGradients(img, padding, nbins, gammaCorrection);
    BlockCache blocks(*this, g);
    descriptors.clear();
    // The descriptors of all windows are joined end to end in the order of windowOrigins,
    // getDescriptorSize() values for each.
    for (const Point& p : windowOrigins(*this, g, winStride, padding, locations))
        blocks.window(p.x, p.y, descriptors);
}

void HOGDescriptor::detect(const Mat& img, std::vector<Point>& foundLocations, double hitThreshold,
                           Size winStride, Size padding,
                           const std::vector<Point>& searchLocations) const {
    checkLayout(*this);
    checkPadding(padding);
    foundLocations.clear();
    if (svmDetector.empty()) return;
    // Tested again here because the layout can change after setSVMDetector, and response relies on
    // the length being right.
    if (!checkDetectorSize())
        GX_Error(GX_ERR_BAD_ARG, "HOG detector size must be the descriptor size plus one");
    const Gradients g = computeGradients(img, padding, nbins, gammaCorrection);
    BlockCache blocks(*this, g);
    // Origins are in padded coordinates, so the padding is taken off each hit. A window that
    // starts in the padding is reported with a negative corner.
    for (const Point& p : windowOrigins(*this, g, winStride, padding, searchLocations))
        if (blocks.response(p.x, p.y, svmDetector) >= hitThreshold)
            foundLocations.push_back(Point(p.x - padding.width, p.y - padding.height));
}

void HOGDescriptor::detectMultiScale(const Mat& img, std::vector<Rect>& foundLocations,
                                     double hitThreshold, Size winStride, Size padding,
                                     double scale, int groupThreshold) const {
    // With a step of 1 or less the image would not shrink from level to level. The negated test
    // refuses NaN as well.
    if (!(scale > 1)) GX_Error(GX_ERR_OUT_OF_RANGE, "HOG scale step must be > 1");
    foundLocations.clear();
    double s = 1;
    for (int level = 0; level < nlevels; level++, s *= scale) {
        const Size size((int)std::lround(img.cols / s), (int)std::lround(img.rows / s));
        // Later levels are smaller still, so the first one that cannot hold a window ends the
        // search.
        if (size.width + 2 * padding.width < winSize.width ||
            size.height + 2 * padding.height < winSize.height)
            break;
        Mat scaled = img;
        if (level > 0) resize(img, scaled, size, 0, 0, INTER_LINEAR);
        std::vector<Point> hits;
        detect(scaled, hits, hitThreshold, winStride, padding);
        // Rounding makes the real ratio differ from s, so it is taken from the sizes: 101 columns
        // at s = 1.05 become 96, sx is about 1.052, and a window 64 wide maps back to 67 columns.
        const double sx = (double)img.cols / size.width, sy = (double)img.rows / size.height;
        for (const Point& p : hits)
            foundLocations.push_back(Rect((int)std::lround(p.x * sx), (int)std::lround(p.y * sy),
                                          (int)std::lround(winSize.width * sx),
                                          (int)std::lround(winSize.height * sy)));
    }
    // One object can be hit at neighbouring positions and on several levels, so the hits are
    // grouped after all levels have been searched. A groupThreshold of 0 or less keeps the raw
    // list.
    groupRectangles(foundLocations, groupThreshold, 0.2);
}

std::vector<float> HOGDescriptor::getDefaultPeopleDetector() {
    // The caller gets its own copy of the table. setSVMDetector accepts it only when its length is
    // the descriptor size plus one, which is 3781 for the default layout.
    return std::vector<float>(gxi::kPeopleDetector,
                              gxi::kPeopleDetector + gxi::kPeopleDetectorSize);
}

void groupRectangles(std::vector<Rect>& rects, int groupThreshold, double eps) {
    if (groupThreshold <= 0) return;
    // rects is both input and output, so its content is copied out before the list is cleared and
    // refilled with one rectangle per group.
    std::vector<GxRect> plain(rects.begin(), rects.end());
    rects.clear();
    for (const GxAvgComp& c : groupDetections(plain, groupThreshold + 1, eps))
        rects.push_back(Rect(c.rect));
}

} // namespace gx
