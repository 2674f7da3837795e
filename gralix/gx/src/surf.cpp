// SURF: determinant-of-Hessian blobs from box filters over an integral image, refined to
// sub-pixel position and scale, each given the dominant direction of its Haar responses
// and a 64- or 128-value descriptor of those responses in a 4 x 4 grid around it.
#include <algorithm>
#include <cmath>

#include "gx/integral.hpp"
#include "gx/keypoints.hpp"

namespace {

const double kPi = 3.14159265358979323846;

// Sums of pixel boxes of an 8-bit image through its 32-bit integral image; boxes are
// clipped to the image.
class BoxSums {
  public:
    explicit BoxSums(const gx::Mat& img) : w(img.cols), h(img.rows) {
        // The integral image has one more row and column than the image, so box limits equal to w
        // or h are valid indices.
        gx::integral(img, sum, GX_32S);
    }
    // Pixels x0 <= x < x1, y0 <= y < y1, without clipping.
    int raw(int x0, int y0, int x1, int y1) const {
        const int* r0 = sum.ptr<int>(y0);
        const int* r1 = sum.ptr<int>(y1);
        // Four lookups give the sum whatever the size of the box. Limits must lie within 0 to w
        // and 0 to h, since nothing here checks them.
        return r1[x1] - r1[x0] - r0[x1] + r0[x0];
    }
    int clipped(int x0, int y0, int x1, int y1) const {
        x0 = std::max(0, std::min(x0, w));
        x1 = std::max(0, std::min(x1, w));
        y0 = std::max(0, std::min(y0, h));
        y1 = std::max(0, std::min(y1, h));
        // A box pushed wholly outside collapses and counts as 0, so samples near or beyond the
        // border need no special case.
        return x1 > x0 && y1 > y0 ? raw(x0, y0, x1, y1) : 0;
    }
    // Horizontal and vertical Haar responses of side 2r centred at (x, y).
    float haarX(int x, int y, int r) const {
        // The right half minus the left half: positive when brightness grows with x. The sum is
        // not divided by the area, which is harmless where only directions and normalised
        // descriptors are derived from it.
        return (float)(clipped(x, y - r, x + r, y + r) - clipped(x - r, y - r, x, y + r));
    }
    float haarY(int x, int y, int r) const {
        return (float)(clipped(x - r, y, x + r, y + r) - clipped(x - r, y - r, x + r, y));
    }

    int w, h;

  private:
    gx::Mat sum;
};

// Filter size of layer i of octave o, and the sampling step of octave o.
int filterSize(int o, int i) {
    // Octave 0 gives 9, 15, 21, 27 and octave 1 gives 15, 27, 39, 51. The factor in brackets is
    // always odd, so lobes have a centre pixel and the halves in hessianLayer are exact.
    return 3 * ((1 << (o + 1)) * (i + 1) + 1);
}

// One filter size sampled on an octave's grid, stored row by row. Layers of an octave share the
// grid, so the same index means the same place in each of them.
struct Layer {
    int size;
    std::vector<float> det;
    std::vector<signed char> trace_sign;
};

// Determinant-of-Hessian responses of filter size L on the grid of the step, in the cells
// whose filter lies inside the image with the margin.
void hessianLayer(const BoxSums& s, int L, int step, int cols, int rows, int margin, Layer& out) {
    out.size = L;
    out.det.assign((size_t)cols * rows, 0.f);
    out.trace_sign.assign((size_t)cols * rows, 0);
    // For a size of 9 the lobe is 3, the half extent 4 and the half lobe 1. The second-derivative
    // boxes are then 5 x 9, and the lobe area used for normalising is 3 x 5 = 15.
    int l = L / 3, b = (L - 1) / 2, half = (l - 1) / 2;
    // Normalised by the lobe area, so responses are in grey levels.
    double norm = 1.0 / ((double)l * (2 * l - 1));
    for (int r = 0; r < rows; r++) {
        int y = r * step;
        // The margin covers the octave's largest filter, which is what lets raw be used without
        // clipping. Skipped cells keep a response of 0.
        if (y - margin < 0 || y + margin >= s.h) continue;
        for (int c = 0; c < cols; c++) {
            int x = c * step;
            if (x - margin < 0 || x + margin >= s.w) continue;
            // The whole box minus three times its middle third gives the weights 1, -2, 1, so a
            // flat area yields 0. dxx is the same filter turned sideways.
            double dyy = s.raw(x - l + 1, y - b, x + l, y + b + 1) -
                         3.0 * s.raw(x - l + 1, y - half, x + l, y + half + 1);
            double dxx = s.raw(x - b, y - l + 1, x + b + 1, y + l) -
                         3.0 * s.raw(x - half, y - l + 1, x + half + 1, y + l);
            // Four lobe-sized squares lie around the centre, leaving out its row and column. The
            // two on the main diagonal count positive, the other two negative.
            double dxy = (double)s.raw(x + 1, y + 1, x + l + 1, y + l + 1) +
                         s.raw(x - l, y - l, x, y) - s.raw(x + 1, y - l, x + l + 1, y) -
                         s.raw(x - l, y + 1, x, y + l + 1);
            dxx *= norm;
            dyy *= norm;
            dxy *= norm;
            size_t k = (size_t)r * cols + c;
            // The mixed term is weighted by 0.9 squared, the usual correction for replacing
            // Gaussian derivatives with boxes.
            out.det[k] = (float)(dxx * dyy - 0.81 * dxy * dxy);
            // The sign of the trace tells a bright blob, 1, from a dark one, -1, which the
            // determinant alone cannot do.
            out.trace_sign[k] = dxx + dyy < 0 ? 1 : -1;
        }
    }
}

// x = A^-1 b for a 3 x 3 matrix by Cramer's rule; false when A is singular.
bool solve3(const double* A, const double* b, double* x) {
    auto det3 = [](double a, double b_, double c, double d, double e, double f, double g, double h,
                   double i) {
        return a * (e * i - f * h) - b_ * (d * i - f * g) + c * (d * h - e * g);
    };
    double D = det3(A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7], A[8]);
    // The threshold is absolute, and a nearly flat response that fails it makes the caller drop
    // the candidate.
    if (std::fabs(D) < 1e-12) return false;
    x[0] = det3(b[0], A[1], A[2], b[1], A[4], A[5], b[2], A[7], A[8]) / D;
    x[1] = det3(A[0], b[0], A[2], A[3], b[1], A[5], A[6], b[2], A[8]) / D;
    x[2] = det3(A[0], A[1], b[0], A[3], A[4], b[1], A[6], A[7], b[2]) / D;
    return true;
}

// Position and size are in pixels of the full image, whatever the octave's step.
struct Candidate {
    float x, y, size, response;
    int laplacian, octave;
};

// Local maxima over 3 x 3 x 3 cells above the threshold, refined by a quadratic fit.
void findMaxima(const std::vector<Layer>& layers, int o, int cols, int rows, int step,
                double threshold, const gx::Mat& mask, std::vector<Candidate>& out) {
    // The first and last layers serve only as neighbours, so candidates come from the layers
    // between them.
    for (size_t i = 1; i + 1 < layers.size(); i++) {
        const Layer *lo = &layers[i - 1], *mid = &layers[i], *hi = &layers[i + 1];
        for (int r = 1; r + 1 < rows; r++)
            for (int c = 1; c + 1 < cols; c++) {
                size_t k = (size_t)r * cols + c;
                float v = mid->det[k];
                if (v <= threshold) continue;
                bool is_max = true;
                for (int dy = -1; dy <= 1 && is_max; dy++)
                    for (int dx = -1; dx <= 1 && is_max; dx++) {
                        size_t n = k + (ptrdiff_t)dy * cols + dx;
                        // The maximum must be strict: of two equal neighbouring cells neither is
                        // accepted, and a plateau yields no keypoint.
                        if (lo->det[n] >= v || hi->det[n] >= v || (n != k && mid->det[n] >= v))
                            is_max = false;
                    }
                if (!is_max) continue;
                // Gradient and Hessian of the response in (column, row, layer).
                auto at = [&](const Layer* L, int dc, int dr) {
                    return (double)L->det[k + (ptrdiff_t)dr * cols + dc];
                };
                // Central differences; the third component is taken between the neighbouring
                // layers, so its unit is one layer.
                double g[3] = {(at(mid, 1, 0) - at(mid, -1, 0)) / 2,
                               (at(mid, 0, 1) - at(mid, 0, -1)) / 2,
                               (at(hi, 0, 0) - at(lo, 0, 0)) / 2};
                double H[9];
                H[0] = at(mid, 1, 0) + at(mid, -1, 0) - 2 * v;
                H[4] = at(mid, 0, 1) + at(mid, 0, -1) - 2 * v;
                H[8] = at(hi, 0, 0) + at(lo, 0, 0) - 2 * v;
                H[1] = H[3] =
                    (at(mid, 1, 1) - at(mid, 1, -1) - at(mid, -1, 1) + at(mid, -1, -1)) / 4;
                H[2] = H[6] = (at(hi, 1, 0) - at(hi, -1, 0) - at(lo, 1, 0) + at(lo, -1, 0)) / 4;
                H[5] = H[7] = (at(hi, 0, 1) - at(hi, 0, -1) - at(lo, 0, 1) + at(lo, 0, -1)) / 4;
                double off[3];
                // The peak of the fitted quadratic lies at minus the inverse Hessian times the
                // gradient, hence the change of sign below.
                if (!solve3(H, g, off)) continue;
                double ox = -off[0], oy = -off[1], os = -off[2];
                // A peak a full cell or more away is outside the neighbourhood the fit was made
                // from, so the candidate is dropped rather than moved.
                if (std::fabs(ox) >= 1 || std::fabs(oy) >= 1 || std::fabs(os) >= 1) continue;
                Candidate cd;
                // The offset is added in cells and then scaled: column 50 with an offset of 0.25
                // and a step of 2 gives x = 100.5.
                cd.x = (float)((c + ox) * step);
                cd.y = (float)((r + oy) * step);
                // Filter sizes grow evenly within an octave, so one difference serves both
                // directions. Between 15 and 21, an offset of 0.5 gives 18 and one of -0.5 gives
                // 12.
                cd.size = (float)(mid->size + os * (hi->size - mid->size));
                // The response is that of the grid cell, not of the fitted peak.
                cd.response = v;
                cd.laplacian = mid->trace_sign[k];
                cd.octave = o;
                if (!mask.empty()) {
                    // The mask is read at the refined position, which can differ from the grid
                    // cell, so the bounds are checked first.
                    int mx = (int)std::lround(cd.x), my = (int)std::lround(cd.y);
                    if (mx < 0 || my < 0 || mx >= mask.cols || my >= mask.rows ||
                        !mask.at<uchar>(my, mx))
                        continue;
                }
                out.push_back(cd);
            }
    }
}

// Dominant direction in degrees [0, 360) of the Haar responses within 6 scales, weighted
// by a Gaussian of 2.5 scales, over a sliding window of 60 degrees.
float dominantDirection(const BoxSums& s, float x, float y, float scale) {
    // The half side stays at 1 or more, because a radius of 0 would make every response vanish.
    int r = std::max(1, (int)std::lround(2 * scale));
    double sigma = 2.5 * scale;
    std::vector<double> ang, rx, ry;
    for (int j = -6; j <= 6; j++)
        for (int i = -6; i <= 6; i++) {
            if (i * i + j * j > 36) continue;
            int px = (int)std::lround(x + i * scale), py = (int)std::lround(y + j * scale);
            // The scale cancels out, so the weight depends on the grid offset alone: at (3, 4) it
            // is exp(-25 / 12.5), about 0.14.
            double wgt = std::exp(-(i * i + j * j) * scale * scale / (2 * sigma * sigma));
            double dx = wgt * s.haarX(px, py, r), dy = wgt * s.haarY(px, py, r);
            // A zero response has no direction, and atan2 would report it as angle 0.
            if (dx == 0 && dy == 0) continue;
            rx.push_back(dx);
            ry.push_back(dy);
            ang.push_back(std::atan2(dy, dx));
        }
    double best = -1, best_angle = 0;
    // Windows start every 5 degrees and overlap. The one with the longest summed vector wins, and
    // that vector gives the direction, so the result is not limited to steps of 5 degrees.
    for (int a = 0; a < 72; a++) {
        double start = -kPi + a * kPi / 36, sx = 0, sy = 0;
        for (size_t k = 0; k < ang.size(); k++) {
            double d = ang[k] - start;
            // Wraps the difference so that windows can cross 180 degrees: from a start of 170, an
            // angle of -170 gives -340, then 20, and is inside.
            if (d < 0) d += 2 * kPi;
            if (d < kPi / 3) {
                sx += rx[k];
                sy += ry[k];
            }
        }
        // Starting from -1 lets the first window win even when there are no responses; the
        // direction is then 0.
        if (sx * sx + sy * sy > best) {
            best = sx * sx + sy * sy;
            best_angle = std::atan2(sy, sx);
        }
    }
    double deg = best_angle * 180 / kPi;
    if (deg < 0) deg += 360;
    // Adding 360 to a tiny negative angle can round to 360 itself, which is returned as 0.
    return deg >= 360 ? 0.f : (float)deg;
}

// The descriptor of a keypoint: Haar responses at 20 x 20 samples spaced by the scale in
// the keypoint's frame, weighted by a Gaussian of 3.3 scales and summed per 5 x 5 block.
void describe(const BoxSums& s, float x, float y, float scale, float angle_deg, bool extended,
              float* out) {
    // The output must have room for 16 blocks of n values, 64 or 128 in all.
    int n = extended ? 8 : 4;
    std::fill(out, out + 16 * n, 0.f);
    double a = angle_deg * kPi / 180, ca = std::cos(a), sa = std::sin(a);
    int r = std::max(1, (int)std::lround(scale));
    double sigma = 3.3 * scale;
    for (int j = 0; j < 20; j++)
        for (int i = 0; i < 20; i++) {
            // Offsets run from -9.5 to 9.5 scales, so the keypoint lies between the middle
            // samples. The rotation below carries them from the keypoint's frame into the image.
            double u = (i - 9.5) * scale, v = (j - 9.5) * scale;
            int px = (int)std::lround(x + ca * u - sa * v),
                py = (int)std::lround(y + sa * u + ca * v);
            double wgt = std::exp(-(u * u + v * v) / (2 * sigma * sigma));
            double hx = s.haarX(px, py, r), hy = s.haarY(px, py, r);
            // The boxes stay aligned with the image, so the responses are turned into the
            // keypoint's frame instead. At 90 degrees dx becomes hy and dy becomes -hx, which
            // makes the descriptor follow the rotation.
            double dx = wgt * (ca * hx + sa * hy), dy = wgt * (-sa * hx + ca * hy);
            // Blocks are stored row by row: sample i = 12, j = 7 belongs to block 1 * 4 + 2 = 6
            // and starts at value 24 when n is 4.
            float* d = out + ((j / 5) * 4 + i / 5) * n;
            if (!extended) {
                d[0] += (float)dx;
                d[1] += (float)dy;
                d[2] += (float)std::fabs(dx);
                d[3] += (float)std::fabs(dy);
            } else {
                // The extended form splits each pair of sums by the sign of the other response:
                // values 0 to 3 hold dx by the sign of dy, values 4 to 7 hold dy by the sign of
                // dx.
                float* dxs = d + (dy < 0 ? 0 : 2);
                dxs[0] += (float)dx;
                dxs[1] += (float)std::fabs(dx);
                float* dys = d + (dx < 0 ? 4 : 6);
                dys[0] += (float)dy;
                dys[1] += (float)std::fabs(dy);
            }
        }
    double len = 0;
    for (int k = 0; k < 16 * n; k++) len += (double)out[k] * out[k];
    // Unit length removes the effect of contrast. A flat surrounding leaves all zeros and skips
    // the division.
    if (len > 0) {
        double f = 1 / std::sqrt(len);
        for (int k = 0; k < 16 * n; k++) out[k] = (float)(out[k] * f);
    }
}

void checkImage(const gx::Mat& img, const gx::Mat& mask, const char* func) {
    if (img.type() != GX_8UC1)
        gxError(GX_ERR_BAD_DEPTH, func, "the image must be 8UC1", __FILE__, __LINE__);
    // An empty mask means the whole image is searched.
    if (!mask.empty() && (mask.type() != GX_8UC1 || mask.size() != img.size()))
        gxError(GX_ERR_BAD_MASK, func, "the mask must be 8UC1 of the image size", __FILE__,
                __LINE__);
}

} // namespace

namespace gxi {

// Detection (unless provided) and description shared by both interfaces.
void surfRun(const gx::Mat& img, const gx::Mat& mask, const GxSURFParams& p, bool provided,
             std::vector<gx::KeyPoint>& kps, std::vector<int>& laplacians,
             std::vector<float>* descriptors) {
    // Detection replaces the keypoints, whereas provided ones keep their position, size and order
    // and get a new direction. The mask is validated in both cases but applied only in detection.
    checkImage(img, mask, "gxExtractSURF");
    if (p.nOctaves < 1 || p.nOctaveLayers < 1)
        gxError(GX_ERR_BAD_ARG, "gxExtractSURF", "octaves and layers must be positive", __FILE__,
                __LINE__);
    BoxSums sums(img);
    if (!provided) {
        kps.clear();
        laplacians.clear();
        std::vector<Candidate> cands;
        for (int o = 0; o < p.nOctaves; o++) {
            // The grid size is rounded up so the last sampled column counts: 101 pixels with a
            // step of 2 give 51 columns, the last at x = 100.
            int step = 1 << o, cols = (img.cols + step - 1) / step,
                rows = (img.rows + step - 1) / step;
            // With four layers, octave 0 goes up to a filter of 39 and a margin of 20, so both
            // image sides must exceed 40. Larger octaves need even more, hence the break.
            int margin = filterSize(o, p.nOctaveLayers + 1) / 2 + 1;
            if (2 * margin >= img.cols || 2 * margin >= img.rows) break;
            // Two layers more than requested, so that each requested one has a neighbour below and
            // above.
            std::vector<Layer> layers((size_t)p.nOctaveLayers + 2);
            for (int i = 0; i < p.nOctaveLayers + 2; i++)
                hessianLayer(sums, filterSize(o, i), step, cols, rows, margin, layers[i]);
            findMaxima(layers, o, cols, rows, step, p.hessianThreshold, mask, cands);
        }
        for (const Candidate& c : cands) {
            // The smallest filter, size 9, corresponds to a scale of 1.2, and other sizes are
            // proportional: 15 gives 2.
            float scale = c.size * 1.2f / 9;
            kps.push_back(gx::KeyPoint(gx::Point2f(c.x, c.y), c.size,
                                       dominantDirection(sums, c.x, c.y, scale), c.response,
                                       c.octave));
            laplacians.push_back(c.laplacian);
        }
    } else {
        // The blob sign is not computed for provided keypoints; gxExtractSURF takes it from the
        // caller's records instead.
        laplacians.assign(kps.size(), 0);
        for (gx::KeyPoint& k : kps)
            k.angle = dominantDirection(sums, k.pt.x, k.pt.y, k.size * 1.2f / 9);
    }
    if (!descriptors) return;
    int n = p.extended ? 128 : 64;
    // One flat array in which descriptor k starts at k * n, in the order of the keypoints.
    descriptors->assign(kps.size() * n, 0.f);
    for (size_t k = 0; k < kps.size(); k++)
        describe(sums, kps[k].pt.x, kps[k].pt.y, kps[k].size * 1.2f / 9, kps[k].angle,
                 p.extended != 0, descriptors->data() + k * n);
}

} // namespace gxi

GxSURFParams gxSURFParams(double threshold, int extended) {
    GxSURFParams p;
    p.extended = extended;
    p.hessianThreshold = threshold;
    p.nOctaves = 3;
    p.nOctaveLayers = 4;
    return p;
}

void gxExtractSURF(const GxArr* image, const GxArr* mask, GxSeq** keypoints, GxSeq** descriptors,
                   GxMemStorage* storage, GxSURFParams params, int useProvided) {
    if (!image || !keypoints || !storage)
        gxError(GX_ERR_NULL_POINTER, "gxExtractSURF", "null image, keypoints or storage", __FILE__,
                __LINE__);
    GxMat ihdr, mhdr;
    gx::Mat img(gxGetMat(image, &ihdr)), m;
    if (mask) m = gx::Mat(gxGetMat(mask, &mhdr));
    std::vector<gx::KeyPoint> kps;
    std::vector<int> lap;
    // A request to use provided keypoints with no sequence given falls back to detection.
    bool provided = useProvided && *keypoints;
    if (provided)
        for (int i = 0; i < (*keypoints)->total; i++) {
            const GxSURFPoint* sp = (const GxSURFPoint*)gxGetSeqElem(*keypoints, i);
            kps.push_back(gx::KeyPoint(gx::Point2f(sp->pt.x, sp->pt.y), (float)sp->size, sp->dir,
                                       sp->hessian));
        }
    std::vector<float> desc;
    gxi::surfRun(img, m, params, provided, kps, lap, descriptors ? &desc : nullptr);
    GxSeq* kseq = gxCreateSeq(0, sizeof(GxSeq), sizeof(GxSURFPoint), storage);
    for (size_t i = 0; i < kps.size(); i++) {
        GxSURFPoint sp;
        sp.pt = GxPoint2D32f(kps[i].pt.x, kps[i].pt.y);
        // The caller's sequence is read again here, so the pointer may be replaced only after this
        // loop.
        sp.laplacian =
            provided ? ((const GxSURFPoint*)gxGetSeqElem(*keypoints, (int)i))->laplacian : lap[i];
        // The record stores a whole-number size. Passing these keypoints back in therefore uses a
        // slightly different scale: 18.4 returns as 18.
        sp.size = (int)std::lround(kps[i].size);
        sp.dir = kps[i].angle;
        sp.hessian = kps[i].response;
        gxSeqPush(kseq, &sp);
    }
    *keypoints = kseq;
    if (descriptors) {
        int n = params.extended ? 128 : 64;
        GxSeq* dseq = gxCreateSeq(0, sizeof(GxSeq), n * (int)sizeof(float), storage);
        // Descriptors are pushed in keypoint order, so equal indices in the two sequences belong
        // together.
        for (size_t i = 0; i < kps.size(); i++) gxSeqPush(dseq, desc.data() + i * n);
        *descriptors = dseq;
    }
}

namespace gx {

SURF::SURF() : SURF(100) {}

SURF::SURF(double threshold, int octaves, int layers, bool ext) {
    hessianThreshold = threshold;
    nOctaves = octaves;
    nOctaveLayers = layers;
    extended = ext ? 1 : 0;
}

void SURF::operator()(const Mat& img, const Mat& mask, std::vector<KeyPoint>& keypoints) const {
    std::vector<int> lap;
    // A null descriptor pointer ends the run after detection and directions. The blob signs are
    // dropped, as this interface has no place for them.
    gxi::surfRun(img, mask, *this, false, keypoints, lap, nullptr);
}

void SURF::operator()(const Mat& img, const Mat& mask, std::vector<KeyPoint>& keypoints,
                      std::vector<float>& descriptors, bool useProvidedKeypoints) const {
    std::vector<int> lap;
    // The object itself is passed as the parameter set. With provided keypoints the caller's
    // vector is kept and only its angles are overwritten.
    gxi::surfRun(img, mask, *this, useProvidedKeypoints, keypoints, lap, &descriptors);
}

} // namespace gx
