// Interactive foreground extraction: colour mixtures of the two classes, refined in turns
// with a minimum cut over the pixel grid.
#include <cfloat>
#include <cmath>
#include <vector>

#include "gx/segmentation.hpp"
#include "gycore/arithm.hpp"
#include "gycore/error.h"
#include "maxflow.hpp"

namespace gx {
namespace {

// Fixes the model's row length, 5 * 13 = 65, which the error message in ColorMixture spells out as
// a number.
constexpr int kComponents = 5;
// Per component: weight, mean (3), covariance (9).
constexpr int kModelSize = kComponents * (1 + 3 + 9);
// The weight of a link between two side neighbours of equal colour, and so the greatest weight a
// link can have.
constexpr double kGamma = 50;
// Must exceed all neighbour links of one pixel together, at most 4 * 50 + 4 * 35.4, about 341. At
// 450, cutting a definite pixel from its own side never pays.
constexpr double kLambda = 9 * kGamma;
// The least density a pixel gets, so that its data cost stays finite.
constexpr double kMinDensity = 1e-300;

// Works directly on the storage of the model matrix, so whatever learn writes is at once in the
// caller's matrix. That matrix must outlive the mixture and not be reallocated meanwhile. The
// inverses and scales are derived data, kept in step by prepare.
class ColorMixture {
  public:
    // Reads model, a 1 x kModelSize 64F row, creating a zero one when it is empty.
    explicit ColorMixture(Mat& model) {
        // A zero row means weight 0 throughout, so density gives 0 everywhere until learn has run.
        if (model.empty()) {
            model.create(1, kModelSize, GX_64FC1);
            model.setTo(Scalar(0));
        }
        if (model.type() != GX_64FC1 || model.rows != 1 || model.cols != kModelSize)
            GX_Error(GX_ERR_BAD_ARG, "a colour model is a 1 x 65 row of doubles");
        params_ = model.ptr<double>(0);
        // Components of weight 0 are skipped: their covariance may be all zeros, which prepare
        // would reject as singular.
        for (int k = 0; k < kComponents; k++)
            if (weight(k) > 0) prepare(k);
    }

    // Mixture density at colour c.
    double density(const Vec3d& c) const {
        double p = 0;
        for (int k = 0; k < kComponents; k++) p += weight(k) * density(k, c);
        return p;
    }

    // The component whose weighted density at c is largest.
    int mostLikely(const Vec3d& c) const {
        int best = 0;
        // Starting below 0 makes component 0 the answer even if every density underflows to 0. On
        // a tie the lower index wins.
        double bestP = -1;
        for (int k = 0; k < kComponents; k++) {
            double p = weight(k) * density(k, c);
            if (p > bestP) {
                bestP = p;
                best = k;
            }
        }
        return best;
    }

    // Re-estimates every component from the colours assigned to it.
    void learn(const std::vector<Vec3d>& colors, const std::vector<int>& labels) {
        // One pass gathers counts, sums and products, from which means and covariances follow.
        // labels must run parallel to colors, with values from 0 to kComponents - 1.
        double sum[kComponents][3] = {}, prod[kComponents][3][3] = {};
        int count[kComponents] = {};
        for (size_t i = 0; i < colors.size(); i++) {
            int k = labels[i];
            const Vec3d& c = colors[i];
            count[k]++;
            for (int a = 0; a < 3; a++) {
                sum[k][a] += c[a];
                for (int b = 0; b < 3; b++) prod[k][a][b] += c[a] * c[b];
            }
        }
        for (int k = 0; k < kComponents; k++) {
            double* m = mean(k);
            double* cov = covariance(k);
            // An empty component only loses its weight. Its old mean and covariance stay in the
            // row but are not used, since density and the constructor both test the weight first.
            if (count[k] == 0) {
                params_[k] = 0;
                continue;
            }
            params_[k] = (double)count[k] / (double)colors.size();
            for (int a = 0; a < 3; a++) m[a] = sum[k][a] / count[k];
            // Covariance as the mean of products minus the product of means: for channel values 10
            // and 14 that is 148 - 12 * 12 = 4.
            for (int a = 0; a < 3; a++)
                for (int b = 0; b < 3; b++) cov[a * 3 + b] = prod[k][a][b] / count[k] - m[a] * m[b];
            // a flat component gets a little spread so that its covariance inverts
            if (det3(cov) <= DBL_EPSILON)
                for (int a = 0; a < 3; a++) cov[a * 4] += 0.01;
            // Without this, density would go on using the inverse of the previous covariance. For
            // a component of one single colour the added 0.01 gives a determinant of about 1e-6,
            // well above the limit prepare tests.
            prepare(k);
        }
    }

  private:
    // The row holds 5 weights, then 5 means of 3, then 5 covariances of 9. Component 1 thus has
    // its weight at 1, its mean at 8 and its covariance at 29.
    double weight(int k) const { return params_[k]; }
    double* mean(int k) { return params_ + kComponents + 3 * k; }
    const double* mean(int k) const { return params_ + kComponents + 3 * k; }
    double* covariance(int k) { return params_ + kComponents * 4 + 9 * k; }

    static double det3(const double* c) {
        return c[0] * (c[4] * c[8] - c[5] * c[7]) - c[1] * (c[3] * c[8] - c[5] * c[6]) +
               c[2] * (c[3] * c[7] - c[4] * c[6]);
    }

    // Inverts the 3 x 3 covariance as its adjugate divided by the determinant. It has to run after
    // each change to a covariance and before density reads it. A model supplied by the caller can
    // also fail here, through the constructor.
    void prepare(int k) {
        const double* c = covariance(k);
        double d = det3(c);
        if (d <= DBL_EPSILON) GX_Error(GX_ERR_BAD_ARG, "a colour model has a singular covariance");
        double* inv = inverse_[k];
        inv[0] = (c[4] * c[8] - c[5] * c[7]) / d;
        inv[1] = -(c[1] * c[8] - c[2] * c[7]) / d;
        inv[2] = (c[1] * c[5] - c[2] * c[4]) / d;
        inv[3] = -(c[3] * c[8] - c[5] * c[6]) / d;
        inv[4] = (c[0] * c[8] - c[2] * c[6]) / d;
        inv[5] = -(c[0] * c[5] - c[2] * c[3]) / d;
        inv[6] = (c[3] * c[7] - c[4] * c[6]) / d;
        inv[7] = -(c[0] * c[7] - c[1] * c[6]) / d;
        inv[8] = (c[0] * c[4] - c[1] * c[3]) / d;
        scale_[k] = 1.0 / std::sqrt(d);
    }

    // Gaussian density without the constant power of 2 pi. That factor is the same for all
    // components and both classes, so it changes neither the choice of component nor the
    // comparison between the classes.
    double density(int k, const Vec3d& c) const {
        if (weight(k) <= 0) return 0;
        const double* m = mean(k);
        const double* inv = inverse_[k];
        double d[3] = {c[0] - m[0], c[1] - m[1], c[2] - m[2]};
        // q is the squared distance from the mean measured in the component's own spread: one
        // standard deviation away gives 1, and the exponential is then about 0.61.
        double q = 0;
        for (int a = 0; a < 3; a++)
            q += d[a] * (inv[a * 3] * d[0] + inv[a * 3 + 1] * d[1] + inv[a * 3 + 2] * d[2]);
        return scale_[k] * std::exp(-0.5 * q);
    }

    // Points into the model matrix and is not owned.
    double* params_;
    // Meaningful only for components with a positive weight; the others keep zeros or values from
    // an earlier round.
    double inverse_[kComponents][9] = {};
    double scale_[kComponents] = {};
};

// Callers also use the result as an index: 0 for background, 1 for foreground.
bool isForeground(uchar label) {
    return label == GC_FGD || label == GC_PR_FGD;
}

// Runs before the models are released or learned, so a bad mask leaves them untouched. Later code
// treats every label other than the two probable ones and GC_BGD as definite foreground, so stray
// values must not get through.
void checkMask(const Mat& image, const Mat& mask) {
    if (mask.empty() || mask.type() != GX_8UC1 || mask.size() != image.size())
        GX_Error(GX_ERR_BAD_ARG, "the mask is an 8-bit one-channel matrix of the image's size");
    for (int y = 0; y < mask.rows; y++) {
        const uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < mask.cols; x++)
            if (m[x] > GC_PR_FGD)
                GX_Error(GX_ERR_BAD_ARG, "mask values are GC_BGD, GC_FGD, GC_PR_BGD or GC_PR_FGD");
    }
}

// Everything outside the rectangle becomes definite background, everything inside only probable
// foreground. The rectangle is clipped to the image. If it misses the image or covers all of it,
// one class has no pixels and initMixtures raises an error.
void maskFromRect(const Mat& image, Mat& mask, Rect rect) {
    mask.create(image.size(), GX_8UC1);
    mask.setTo(Scalar(GC_BGD));
    int x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
    int x1 = std::min(rect.x + rect.width, image.cols),
        y1 = std::min(rect.y + rect.height, image.rows);
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) mask.at<uchar>(y, x) = GC_PR_FGD;
}

Vec3d colorAt(const Mat& image, int y, int x) {
    const Vec3b& c = image.at<Vec3b>(y, x);
    return Vec3d(c[0], c[1], c[2]);
}

// Splits the pixels by class and clusters each class into the mixture's components.
void initMixtures(const Mat& image, const Mat& mask, ColorMixture& bgd, ColorMixture& fgd) {
    std::vector<Vec3d> samples[2];
    for (int y = 0; y < image.rows; y++)
        for (int x = 0; x < image.cols; x++)
            samples[isForeground(mask.at<uchar>(y, x))].push_back(colorAt(image, y, x));
    if (samples[0].empty() || samples[1].empty())
        GX_Error(GX_ERR_BAD_ARG, "both the background and the foreground need pixels");
    ColorMixture* models[2] = {&bgd, &fgd};
    for (int c = 0; c < 2; c++) {
        Mat data((int)samples[c].size(), 3, GX_32FC1);
        for (size_t i = 0; i < samples[c].size(); i++)
            for (int a = 0; a < 3; a++) data.at<float>((int)i, a) = (float)samples[c][i][a];
        // A class with fewer pixels than components gets one cluster per pixel. With 3 pixels the
        // labels are 0 to 2, and learn gives components 3 and 4 weight 0.
        int k = std::min(kComponents, data.rows);
        Mat labels;
        kmeans(data, k, labels, TermCriteria(TermCriteria::MAX_ITER, 10, 0), 1,
               GX_KMEANS_PP_CENTERS);
        // The labels are read as one continuous run of data.rows integers.
        std::vector<int> lab(labels.ptr<int>(0), labels.ptr<int>(0) + data.rows);
        models[c]->learn(samples[c], lab);
    }
}

// Assigns every pixel to its likeliest component of its class and re-learns both mixtures.
void refineMixtures(const Mat& image, const Mat& mask, ColorMixture& bgd, ColorMixture& fgd) {
    // All pixels are labelled with the old models before either mixture is re-learned, so the
    // result does not depend on the order of the pixels' classes.
    std::vector<Vec3d> samples[2];
    std::vector<int> labels[2];
    const ColorMixture* models[2] = {&bgd, &fgd};
    for (int y = 0; y < image.rows; y++)
        for (int x = 0; x < image.cols; x++) {
            int c = isForeground(mask.at<uchar>(y, x));
            Vec3d color = colorAt(image, y, x);
            samples[c].push_back(color);
            labels[c].push_back(models[c]->mostLikely(color));
        }
    // A cut can move every probable pixel to one side, so a class may be empty here even though it
    // had pixels at the start.
    if (samples[0].empty() || samples[1].empty())
        GX_Error(GX_ERR_BAD_ARG, "both the background and the foreground need pixels");
    bgd.learn(samples[0], labels[0]);
    fgd.learn(samples[1], labels[1]);
}

double squaredDistance(const Vec3d& a, const Vec3d& b) {
    double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// Neighbours that come earlier in raster order: left, up-left, up, up-right.
const int kNeighbourDx[4] = {-1, -1, 0, 1};
// Looking only backwards visits each pair of neighbours once. The odd entries are the diagonals,
// which segment relies on when it tests n % 2, so the order of both tables matters.
const int kNeighbourDy[4] = {0, -1, -1, -1};

// Contrast scale: the inverse of twice the mean squared colour step between neighbours.
double contrastScale(const Mat& image) {
    double sum = 0;
    long long pairs = 0;
    for (int y = 0; y < image.rows; y++)
        for (int x = 0; x < image.cols; x++)
            for (int n = 0; n < 4; n++) {
                int nx = x + kNeighbourDx[n], ny = y + kNeighbourDy[n];
                // ny needs no upper test, because no offset points down.
                if (nx < 0 || ny < 0 || nx >= image.cols) continue;
                sum += squaredDistance(colorAt(image, y, x), colorAt(image, ny, nx));
                pairs++;
            }
    // With a mean squared step of 100 the result is 1 / 200 = 0.005, so a link across such a step
    // is weakened by exp(-0.5). An image without contrast gives 0, which avoids dividing by zero
    // and leaves all links at full weight.
    return sum <= DBL_EPSILON * (double)std::max(pairs, 1LL) ? 0 : (double)pairs / (2 * sum);
}

// One minimum cut: the probable pixels take the side of the cut they fall on.
// beta is the image's contrast scale.
void segment(const Mat& image, Mat& mask, const ColorMixture& bgd, const ColorMixture& fgd,
             double beta) {
    // Four edges per pixel is an upper bound, as pixels at the border have fewer earlier
    // neighbours.
    detail::MaxFlowGraph<double> graph(image.rows * image.cols, 4 * image.rows * image.cols);
    for (int y = 0; y < image.rows; y++)
        for (int x = 0; x < image.cols; x++) {
            // Nodes are added in raster order, and the rest of the function takes the number of
            // pixel (x, y) to be y * cols + x. Edges lead only to earlier pixels, so both ends
            // exist when an edge is added.
            int node = graph.addNode();
            Vec3d color = colorAt(image, y, x);
            uchar label = mask.at<uchar>(y, x);
            double toSource, toSink;
            if (label == GC_PR_BGD || label == GC_PR_FGD) {
                // The source side is foreground. A pixel ending on the sink side cuts its source
                // link, so that link carries the cost of being background, and the other way
                // round. The density floor caps either cost at about 691.
                toSource = -std::log(std::max(bgd.density(color), kMinDensity));
                toSink = -std::log(std::max(fgd.density(color), kMinDensity));
            } else if (label == GC_BGD) {
                // Definite background is tied to the sink alone, and definite foreground below to
                // the source alone.
                toSource = 0;
                toSink = kLambda;
            } else {
                toSource = kLambda;
                toSink = 0;
            }
            graph.addTerminalWeights(node, toSource, toSink);
            for (int n = 0; n < 4; n++) {
                int nx = x + kNeighbourDx[n], ny = y + kNeighbourDy[n];
                if (nx < 0 || ny < 0 || nx >= image.cols) continue;
                // Diagonal neighbours are farther apart by the square root of 2, so their links
                // start from about 35.4 and not 50. The weight falls as the colours differ, which
                // draws the cut towards edges in the image.
                double w = (n % 2 ? kGamma / std::sqrt(2.0) : kGamma) *
                           std::exp(-beta * squaredDistance(color, colorAt(image, ny, nx)));
                // The same weight goes in both directions, since either pixel may end up on the
                // foreground side.
                graph.addEdge(node, ny * image.cols + nx, w, w);
            }
        }
    graph.maxFlow();
    for (int y = 0; y < image.rows; y++)
        for (int x = 0; x < image.cols; x++) {
            uchar& label = mask.at<uchar>(y, x);
            // Definite labels are left as they are; only probable ones may switch, and they stay
            // probable so that the next round can change them again.
            if (label == GC_PR_BGD || label == GC_PR_FGD)
                label = graph.inSourceSegment(y * image.cols + x) ? GC_PR_FGD : GC_PR_BGD;
        }
}

} // namespace

// Each round fits the mixtures to the current labels and then cuts again with them. mask and both
// models are input and output, so a later GC_EVAL call can continue from them. With iterCount 0 an
// initialising mode only prepares the mask and models, without any cut.
void grabCut(const Mat& image, Mat& mask, Rect rect, Mat& bgdModel, Mat& fgdModel, int iterCount,
             int mode) {
    if (image.empty() || image.type() != GX_8UC3)
        GX_Error(GX_ERR_BAD_ARG, "grabCut takes an 8-bit three-channel image");
    if (mode != GC_INIT_WITH_RECT && mode != GC_INIT_WITH_MASK && mode != GC_EVAL)
        GX_Error(GX_ERR_BAD_FLAG, "unknown grabCut mode");
    if (mode == GC_EVAL && (bgdModel.empty() || fgdModel.empty()))
        GX_Error(GX_ERR_BAD_ARG, "GC_EVAL continues from models that an initialisation made");
    // In this mode the caller's mask is overwritten; the other modes read it and need it filled
    // in.
    if (mode == GC_INIT_WITH_RECT) maskFromRect(image, mask, rect);
    checkMask(image, mask);
    if (mode != GC_EVAL) {
        // Released so that the ColorMixture constructor starts from zero rows and does not check
        // or read what the caller left there.
        bgdModel.release();
        fgdModel.release();
    }
    ColorMixture bgd(bgdModel), fgd(fgdModel);
    if (mode != GC_EVAL) initMixtures(image, mask, bgd, fgd);
    // Depends on the image alone, so one computation serves all rounds.
    const double beta = iterCount > 0 ? contrastScale(image) : 0;
    for (int i = 0; i < iterCount; i++) {
        // Has to come before segment, which changes the probable labels; the mixtures then follow
        // those changes in the next round.
        refineMixtures(image, mask, bgd, fgd);
        segment(image, mask, bgd, fgd, beta);
    }
}

} // namespace gx
