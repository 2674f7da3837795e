// Randomized-tree keypoint classifier and the random affine patch views that train it.
#include <algorithm>
#include <cmath>

#include "gx/calonder.hpp"

namespace {

// Trains an ensemble of randomized trees to tell keypoints apart and turns a patch into a vector
// of class scores. Training warps random affine views around each keypoint, smooths them, drops
// them down the trees and counts classes in the leaves, then normalises the counts. A signature
// averages the leaf rows a patch reaches and may project them to fewer dimensions. Signatures need
// a trained classifier, and both paths share the same smoothing and descent.
const int kP = gx::RTreeClassifier::PATCH_SIZE;

[[noreturn]] void fail(int code, const char* func, const char* msg) {
    // The file and line recorded are those of this helper, so func and msg must identify the
    // caller.
    gxError(code, func, msg, __FILE__, __LINE__);
}

} // namespace

namespace gx {

PatchGenerator::PatchGenerator() : PatchGenerator(0, 256, 5) {}

PatchGenerator::PatchGenerator(double bg_min, double bg_max, double noise, bool blur, double l_min,
                               double l_max, double t_min, double t_max, double p_min, double p_max)
    : backgroundMin(bg_min), backgroundMax(bg_max), noiseRange(noise), randomBlur(blur),
      lambdaMin(l_min), lambdaMax(l_max), thetaMin(t_min), thetaMax(t_max), phiMin(p_min),
      phiMax(p_max) {}

// Builds a 2 x 3 matrix that maps src exactly onto dst, with a random linear part. With inverse
// set, the linear part is inverted and the points trade places, so the result maps dst back to
// src.
void PatchGenerator::generateRandomTransform(Point2f src, Point2f dst, Mat& transform, RNG& rng,
                                             bool inverse) const {
    // The draw order is part of the result: reordering these calls gives different views for the
    // same generator state.
    double theta = rng.uniform(thetaMin, thetaMax), phi = rng.uniform(phiMin, phiMax);
    double l1 = rng.uniform(lambdaMin, lambdaMax), l2 = rng.uniform(lambdaMin, lambdaMax);
    double ct = std::cos(theta), st = std::sin(theta), cp = std::cos(phi), sp = std::sin(phi);
    // A = R(theta) R(-phi) diag(l1, l2) R(phi).
    double rp[4] = {cp, -sp, sp, cp}, rm[4] = {cp, sp, -sp, cp}, rt[4] = {ct, -st, st, ct};
    auto mul = [](const double* a, const double* b, double* c) {
        c[0] = a[0] * b[0] + a[1] * b[2];
        c[1] = a[0] * b[1] + a[1] * b[3];
        c[2] = a[2] * b[0] + a[3] * b[2];
        c[3] = a[2] * b[1] + a[3] * b[3];
    };
    double d[4] = {l1 * rp[0], l1 * rp[1], l2 * rp[2], l2 * rp[3]}, t1[4], A[4];
    mul(rm, d, t1);
    mul(rt, t1, A);
    if (inverse) {
        // Rotations have determinant 1, so det equals l1 * l2; the lambda range must keep away
        // from 0.
        double det = A[0] * A[3] - A[1] * A[2];
        double inv[4] = {A[3] / det, -A[1] / det, -A[2] / det, A[0] / det};
        std::copy(inv, inv + 4, A);
        std::swap(src, dst);
    }
    transform.create(2, 3, GX_64FC1);
    double* m = transform.ptr<double>(0);
    m[0] = A[0];
    m[1] = A[1];
    // The translation is whatever remains after the linear part has moved src, which pins src to
    // dst.
    m[2] = dst.x - (A[0] * src.x + A[1] * src.y);
    double* n = transform.ptr<double>(1);
    n[0] = A[2];
    n[1] = A[3];
    n[2] = dst.y - (A[2] * src.x + A[3] * src.y);
}

void PatchGenerator::operator()(const Mat& image, Point2f pt, Mat& patch, Size size,
                                RNG& rng) const {
    // Sampling below reads rows as single bytes, so another pixel type would be misread.
    if (image.type() != GX_8UC1)
        fail(GX_ERR_BAD_DEPTH, "gx::PatchGenerator", "8UC1 image expected");
    Mat T;
    // View points to image points.
    generateRandomTransform(pt, Point2f((size.width - 1) * 0.5f, (size.height - 1) * 0.5f), T, rng,
                            true);
    const double* a = T.ptr<double>(0);
    const double* b = T.ptr<double>(1);
    patch.create(size.height, size.width, GX_8UC1);
    Mat view(size.height, size.width, GX_32FC1);
    for (int v = 0; v < size.height; v++) {
        float* out = view.ptr<float>(v);
        for (int u = 0; u < size.width; u++) {
            double x = a[0] * u + a[1] * v + a[2], y = b[0] * u + b[1] * v + b[2];
            int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
            // Bilinear sampling needs the right and lower neighbours too. With 100 columns, x =
            // 98.5 is sampled, but x = 99 already becomes background.
            if (x0 < 0 || y0 < 0 || x0 + 1 >= image.cols || y0 + 1 >= image.rows) {
                out[u] = (float)rng.uniform(backgroundMin, backgroundMax);
                continue;
            }
            double fx = x - x0, fy = y - y0;
            const uchar* r0 = image.ptr<uchar>(y0) + x0;
            const uchar* r1 = image.ptr<uchar>(y0 + 1) + x0;
            out[u] = (float)((r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) +
                             (r1[0] * (1 - fx) + r1[1] * fx) * fy);
        }
    }
    // The generator advances here only when randomBlur is set. One draw decides for the whole
    // patch.
    bool blur = randomBlur && (rng.next() & 1);
    for (int v = 0; v < size.height; v++)
        for (int u = 0; u < size.width; u++) {
            double s = view.at<float>(v, u);
            if (blur) {
                s = 0;
                // The box reads the untouched float view, not patch, so pixels already written do
                // not feed into later ones; edge pixels are repeated.
                for (int j = -1; j <= 1; j++)
                    for (int i = -1; i <= 1; i++)
                        s += view.at<float>(std::min(std::max(v + j, 0), size.height - 1),
                                            std::min(std::max(u + i, 0), size.width - 1));
                s /= 9;
            }
            // Noise comes after the blur, which would otherwise average it away.
            if (noiseRange > 0) s += rng.uniform(-noiseRange, noiseRange);
            patch.at<uchar>(v, u) = saturate_cast<uchar>(s);
        }
}

RTreeClassifier::RTreeClassifier() = default;

void RTreeClassifier::smooth(const Mat& patch, std::vector<uchar>& out) {
    out.resize((size_t)kP * kP);
    for (int y = 0; y < kP; y++)
        for (int x = 0; x < kP; x++) {
            int s = 0;
            for (int j = -1; j <= 1; j++)
                for (int i = -1; i <= 1; i++)
                    s += patch.at<uchar>(std::min(std::max(y + j, 0), kP - 1),
                                         std::min(std::max(x + i, 0), kP - 1));
            // Adding 4 rounds to the nearest integer: a sum of 13 gives 1, a sum of 14 gives 2.
            out[(size_t)y * kP + x] = (uchar)((s + 4) / 9);
        }
}

// Nodes are numbered as in a heap, with children 2n + 1 and 2n + 2, and ties go left. At depth 2,
// going right then left visits 0, 2, 5, and subtracting the 3 inner nodes gives leaf 2.
int RTreeClassifier::leafOf(const Tree& t, const uchar* p) const {
    int node = 0;
    for (int d = 0; d < depth; d++) {
        int a = t.tests[2 * node], b = t.tests[2 * node + 1];
        node = 2 * node + 1 + (p[a] > p[b] ? 1 : 0);
    }
    return node - ((1 << depth) - 1);
}

void RTreeClassifier::train(const std::vector<BaseKeypoint>& base_set, RNG& rng,
                            PatchGenerator& make_patch, int num_trees, int depth_, int views,
                            size_t reduced_num_dim, int num_quant_bits, bool) {
    const char* fn = "gx::RTreeClassifier::train";
    if (base_set.empty()) fail(GX_ERR_BAD_ARG, fn, "no base keypoints");
    if (num_trees < 1 || depth_ < 1 || depth_ > 14 || views < 1)
        fail(GX_ERR_BAD_ARG, fn, "trees and views must be positive, depth within 1 to 14");
    if (num_quant_bits < 0 || num_quant_bits > 16)
        fail(GX_ERR_BAD_ARG, fn, "quantisation bits must be within 0 to 16");
    for (const BaseKeypoint& k : base_set)
        if (!k.image) fail(GX_ERR_NULL_POINTER, fn, "a base keypoint without image");
    // A class is an index into base_set. Members change only from here on, after the arguments
    // have been checked.
    num_classes = (int)base_set.size();
    depth = depth_;
    int inner = (1 << depth) - 1, leaves = 1 << depth;
    trees.assign((size_t)num_trees, Tree());
    // Tests compare pixels at least 2 away from the patch border.
    for (Tree& t : trees) {
        t.tests.resize((size_t)2 * inner);
        // A position is stored as y * kP + x, the index into the smoothed patch that leafOf uses.
        for (short& s : t.tests) s = (short)((2 + rng(kP - 4)) * kP + 2 + rng(kP - 4));
        t.leaves.assign((size_t)leaves * num_classes, 0.f);
    }
    Mat view;
    std::vector<uchar> sm;
    for (int c = 0; c < num_classes; c++) {
        Mat img(base_set[c].image);
        Point2f pt((float)base_set[c].x, (float)base_set[c].y);
        for (int v = 0; v < views; v++) {
            make_patch(img, pt, view, Size(kP, kP), rng);
            smooth(view, sm);
            // Every tree sees the same view and counts it in one leaf, in the column of class c.
            for (Tree& t : trees) t.leaves[(size_t)leafOf(t, sm.data()) * num_classes + c] += 1;
        }
    }
    // Class distribution per leaf, quantised relative to its largest value.
    float levels = num_quant_bits > 0 ? (float)((1 << num_quant_bits) - 1) : 0;
    for (Tree& t : trees)
        for (int l = 0; l < leaves; l++) {
            float* p = &t.leaves[(size_t)l * num_classes];
            float total = 0, top = 0;
            for (int c = 0; c < num_classes; c++) total += p[c];
            // A leaf no view reached stays all zero and adds nothing to a signature; dividing
            // would give NaN.
            if (total <= 0) continue;
            for (int c = 0; c < num_classes; c++) top = std::max(top, p[c] /= total);
            // With 2 bits there are 3 steps. Counts 5 and 2 become 0.714 and 0.286; the second is
            // 1.2 steps, rounds to 1 and is stored as 0.238, so a row may no longer sum to 1.
            if (levels > 0)
                for (int c = 0; c < num_classes; c++)
                    p[c] = std::round(p[c] / top * levels) * top / levels;
        }
    signature_size = num_classes;
    // An empty projection tells getSignature to return the full class vector, so one from earlier
    // training must go.
    projection.clear();
    if (reduced_num_dim > 0 && (int)reduced_num_dim < num_classes) {
        signature_size = (int)reduced_num_dim;
        projection.resize((size_t)signature_size * num_classes);
        // The scale gives each column unit length: with 4 rows the entries are 0.5 or -0.5, and
        // their squares sum to 1.
        float scale = 1.f / std::sqrt((float)signature_size);
        for (float& f : projection) f = (rng.next() & 1 ? scale : -scale);
    }
}

void RTreeClassifier::getSignature(PxlImage* patch, float* sig) const {
    if (!patch) fail(GX_ERR_NULL_POINTER, "gx::RTreeClassifier::getSignature", "null patch");
    getSignature(Mat(patch), sig);
}

// The caller's sig must have room for signature_size floats.
void RTreeClassifier::getSignature(const Mat& patch, float* sig) const {
    const char* fn = "gx::RTreeClassifier::getSignature";
    if (trees.empty()) fail(GX_ERR_BAD_ARG, fn, "the classifier is not trained");
    if (patch.type() != GX_8UC1 || patch.rows != kP || patch.cols != kP)
        fail(GX_ERR_BAD_SIZE, fn, "the patch must be 32 x 32 8UC1");
    std::vector<uchar> sm;
    // Trees were trained on smoothed views, so the patch needs the same treatment before its
    // pixels are compared.
    smooth(patch, sm);
    std::vector<float> post((size_t)num_classes, 0.f);
    for (const Tree& t : trees) {
        const float* p = &t.leaves[(size_t)leafOf(t, sm.data()) * num_classes];
        for (int c = 0; c < num_classes; c++) post[c] += p[c];
    }
    for (float& f : post) f /= (float)trees.size();
    if (projection.empty()) {
        std::copy(post.begin(), post.end(), sig);
        return;
    }
    // Each output is one row of the row-major projection matrix times the averaged class vector.
    for (int r = 0; r < signature_size; r++) {
        float s = 0;
        for (int c = 0; c < num_classes; c++)
            s += projection[(size_t)r * num_classes + c] * post[c];
        sig[r] = s;
    }
}

} // namespace gx
