// The window scan against a brute-force reference, flat windows, and a fixed list of
// detections of a larger cascade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../src/haar_scan.h"
#include "gx/color.h"
#include "gx/detection.h"
#include "gx/objdetect.hpp"
#include "gycore/array.h"
#include "gycore/datastruct.h"
#include "gycore/persistence.hpp"
#include "haar_fixture.h"

namespace {

// ---- a small upright cascade, written as stage files and evaluated pixel by pixel ----------

struct RefRect {
    int x, y, w, h;
    float weight;
};
struct RefNode {
    std::vector<RefRect> rects;
    float threshold;
    int left, right; // > 0 node, <= 0 leaf -entry
};
struct RefTree {
    std::vector<RefNode> nodes;
    std::vector<float> leaves;
};
struct RefStage {
    std::vector<RefTree> trees;
    float threshold;
};
using RefCascade = std::vector<RefStage>;

const int kWin = 12;

// Two stages: an edge stump and a depth-2 tree on a line and a square feature, then a
// stump on a vertical edge that rejects flat windows.
RefCascade smallCascade() {
    RefTree edge{{{{{0, 0, 12, 12, -1}, {6, 0, 6, 12, 2}}, 0.02f, 0, -1}}, {1.0f, -1.0f}};
    RefTree tree{{{{{1, 1, 9, 4, -1}, {4, 1, 3, 4, 3}}, -0.01f, 1, 2},
                  {{{2, 2, 8, 8, -1}, {2, 2, 4, 4, 2}, {6, 6, 4, 4, 2}}, 0.0f, 0, -1},
                  {{{0, 3, 12, 6, -1}, {0, 6, 12, 3, 2}}, 0.03f, -2, -3}},
                 {0.6f, -0.4f, 0.3f, -0.7f}};
    RefTree vertical{{{{{2, 0, 8, 12, -1}, {2, 0, 8, 6, 2}}, 0.015f, 0, -1}}, {-1.0f, 1.0f}};
    return {RefStage{{edge, tree}, -0.2f}, RefStage{{vertical}, 0.0f}};
}

std::string stageText(const RefStage& stage, int index) {
    std::string t = std::to_string(stage.trees.size()) + "\n";
    for (const RefTree& tree : stage.trees) {
        t += std::to_string(tree.nodes.size()) + "\n";
        for (const RefNode& n : tree.nodes) {
            t += std::to_string(n.rects.size()) + "\n";
            for (const RefRect& r : n.rects)
                t += gx::format("%d %d %d %d 0 %d\n", r.x, r.y, r.w, r.h, (int)r.weight);
            t += gx::format("haar\n%.9g %d %d\n", n.threshold, n.left, n.right);
        }
        for (float leaf : tree.leaves) t += gx::format("%.9g ", leaf);
        t += "\n";
    }
    return t + gx::format("%.9g\n\n%d\n-1\n", stage.threshold, index - 1);
}

void writeCascade(const RefCascade& cascade, const CascadeDir& dir) {
    for (size_t i = 0; i < cascade.size(); i++)
        dir.writeStage((int)i, stageText(cascade[i], (int)i));
}

// A grey image as rows of pixels.
struct Grey {
    int cols, rows;
    std::vector<uint8_t> px;
    int at(int x, int y) const { return px[(size_t)y * cols + x]; }
};

// Texture, a step edge and a flat patch, from a fixed generator.
Grey texturedImage(int cols, int rows, uint32_t seed) {
    Grey g{cols, rows, std::vector<uint8_t>((size_t)cols * rows)};
    uint32_t state = seed;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++) {
            state = state * 1664525u + 1013904223u;
            int v = ((x / 5 + y / 7) % 3) * 60 + (int)(state >> 26) + (x > cols / 2 ? 40 : 0);
            if (x < cols / 4 && y < rows / 3) v = 90; // flat area
            g.px[(size_t)y * cols + x] = (uint8_t)std::min(v, 255);
        }
    return g;
}

// Sum of the pixels of a rectangle, added one by one.
int64_t pixelSum(const Grey& g, int x0, int y0, int w, int h, bool squares = false) {
    int64_t s = 0;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) s += squares ? g.at(x, y) * g.at(x, y) : g.at(x, y);
    return s;
}

// The normalisation factor of the window (x, y) of the scaled size by direct pixel sums: over
// the window less a border of max(1, round(scale)), in the units of the original window; 0 for
// a flat region.
double referenceNorm(const Grey& g, int x, int y, double scale) {
    const int w = gxRound(kWin * scale), h = gxRound(kWin * scale);
    const int ix = std::max(1, gxRound(scale));
    const int iw = std::max(1, std::min(gxRound((kWin - 2) * scale), w - 2 * ix));
    const int ih = std::max(1, std::min(gxRound((kWin - 2) * scale), h - 2 * ix));
    const double s = (double)pixelSum(g, x + ix, y + ix, iw, ih);
    const double sq = (double)pixelSum(g, x + ix, y + ix, iw, ih, true);
    const double var = (double)iw * ih * sq - s * s;
    return var > 0 ? std::sqrt(var) * ((kWin - 2.0) * (kWin - 2) / ((double)iw * ih)) : 0;
}

// The value of a node's feature on the window (x, y) of the scaled size: each rectangle
// scaled by rounding and kept in the window, its weight corrected for the change of area.
double referenceFeature(const RefNode& n, const Grey& g, int x, int y, double scale) {
    const int w = gxRound(kWin * scale), h = gxRound(kWin * scale);
    double v = 0;
    for (const RefRect& r : n.rects) {
        int qw = std::max(1, gxRound(r.w * scale)), qh = std::max(1, gxRound(r.h * scale));
        int qx = std::min(gxRound(r.x * scale), w - qw);
        int qy = std::min(gxRound(r.y * scale), h - qh);
        double weight = (double)r.weight * r.w * r.h / ((double)qw * qh);
        v += weight * (double)pixelSum(g, x + qx, y + qy, qw, qh);
    }
    return v;
}

// Whether the stage passes the window (x, y) of normalisation factor nf; a flat window (nf 0)
// gives every feature the value 0. inclusive: a node goes left when v <= threshold * nf (the
// stage trainer's layout), else when v < threshold * nf.
bool referenceStagePasses(const RefStage& stage, const Grey& g, int x, int y, double scale,
                          double nf, bool inclusive) {
    float sum = 0;
    for (const RefTree& tree : stage.trees) {
        int idx = 0;
        for (;;) {
            const RefNode& n = tree.nodes[(size_t)idx];
            const double v = nf > 0 ? referenceFeature(n, g, x, y, scale) : 0;
            const double bound = nf > 0 ? n.threshold * nf : n.threshold;
            const bool left = inclusive ? v <= bound : v < bound;
            const int entry = left ? n.left : n.right;
            if (entry <= 0) {
                sum += tree.leaves[(size_t)-entry];
                break;
            }
            idx = entry;
        }
    }
    return (double)sum >= (double)stage.threshold - (double)0.00001f;
}

// Accepts the window (x, y) of the scaled size when every stage passes it.
bool referenceAccepts(const RefCascade& cascade, const Grey& g, int x, int y, double scale,
                      bool inclusive = false) {
    const double nf = referenceNorm(g, x, y, scale);
    for (const RefStage& stage : cascade)
        if (!referenceStagePasses(stage, g, x, y, scale, nf, inclusive)) return false;
    return true;
}

// The windows of an image that `accepts` takes, in the detector's scan order: scales 1, f,
// f^2, ... while the window fits, one-pixel steps below scale 2 and two-pixel steps from there.
std::vector<GxRect> scanWindows(int cols, int rows, double factor, GxSize min_size,
                                const std::function<bool(int, int, double)>& accepts) {
    std::vector<GxRect> out;
    for (double scale = 1;; scale *= factor) {
        const int w = gxRound(kWin * scale), h = gxRound(kWin * scale);
        if (w > cols || h > rows) break;
        if (w < min_size.width || h < min_size.height) continue;
        const int step = scale < 2 ? 1 : 2;
        for (int y = 0; y + h <= rows; y += step)
            for (int x = 0; x + w <= cols; x += step)
                if (accepts(x, y, scale)) out.emplace_back(x, y, w, h);
    }
    return out;
}

std::vector<GxRect> referenceWindows(const RefCascade& cascade, const Grey& g, double factor,
                                     GxSize min_size, bool inclusive = false) {
    return scanWindows(g.cols, g.rows, factor, min_size, [&](int x, int y, double scale) {
        return referenceAccepts(cascade, g, x, y, scale, inclusive);
    });
}

size_t windowCount(int cols, int rows, double factor) {
    return scanWindows(cols, rows, factor, GxSize(), [](int, int, double) { return true; }).size();
}

// The image in a matrix of 1 or 4 channels (grey copied into B, G, R; alpha 255).
GxMat* toMat(const Grey& g, int channels) {
    GxMat* m = gxCreateMat(g.rows, g.cols, channels == 1 ? GX_8UC1 : GX_8UC4);
    for (int y = 0; y < g.rows; y++)
        for (int x = 0; x < g.cols; x++)
            for (int c = 0; c < channels; c++)
                m->data.ptr[(size_t)y * m->step + x * channels + c] =
                    c == 3 ? 255 : (uchar)g.at(x, y);
    return m;
}

std::vector<GxAvgComp> detect(const GxArr* img, GxHaarClassifierCascade* c, double factor,
                              int min_neighbors, int flags, GxSize min_size) {
    GxMemStorage* storage = gxCreateMemStorage(0);
    std::vector<GxAvgComp> out;
    try {
        GxSeq* seq = gxHaarDetectObjects(img, c, storage, factor, min_neighbors, flags, min_size);
        for (int i = 0; i < seq->total; i++) out.push_back(*(GxAvgComp*)gxGetSeqElem(seq, i));
    } catch (...) {
        gxReleaseMemStorage(&storage);
        throw;
    }
    gxReleaseMemStorage(&storage);
    return out;
}

std::string text(const GxRect& r) {
    return gx::format("(%d %d %d %d)", r.x, r.y, r.width, r.height);
}

TEST(HaarScan, RawWindowsMatchBruteForce) {
    CascadeDir dir;
    const RefCascade cascade = smallCascade();
    writeCascade(cascade, dir);
    GxHaarClassifierCascade* c = gxLoadHaarClassifierCascade(dir.path().c_str(), GxSize(12, 12));
    ASSERT_NE(c, nullptr);
    const Grey g = texturedImage(61, 47, 5);
    const Grey flat{61, 47, std::vector<uint8_t>(61 * 47, 77)};
    struct Case {
        const char* what;
        const Grey& image;
        int channels;
        int flags;
        GxSize min_size;
    } cases[] = {
        {"grey", g, 1, 0, GxSize()},
        {"BGRA", g, 4, 0, GxSize()},
        {"minimum size", g, 1, 0, GxSize(19, 20)},
        {"minimum size above the image", g, 1, 0, GxSize(80, 80)},
        {"biggest object", g, 1, GX_HAAR_FIND_BIGGEST_OBJECT, GxSize()},
        {"flat background", flat, 1, 0, GxSize()},
    };
    size_t accepted_somewhere = 0;
    for (const Case& k : cases) {
        std::vector<GxRect> want = referenceWindows(cascade, k.image, 1.25, k.min_size);
        if (k.flags & GX_HAAR_FIND_BIGGEST_OBJECT && !want.empty()) {
            GxRect biggest = want[0];
            for (const GxRect& r : want)
                if (r.width * r.height > biggest.width * biggest.height) biggest = r;
            want.assign(1, biggest);
        }
        GxMat* img = toMat(k.image, k.channels);
        std::vector<GxAvgComp> got = detect(img, c, 1.25, 0, k.flags, k.min_size);
        gxReleaseMat(&img);
        ASSERT_EQ(got.size(), want.size()) << k.what;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(text(got[i].rect), text(want[i])) << k.what << " window " << i;
            EXPECT_EQ(got[i].neighbors, 1);
        }
        if (&k.image == &flat) {
            EXPECT_TRUE(got.empty());
        }
        accepted_somewhere += want.size();
    }
    // The case must exercise both outcomes: some windows accepted, most rejected.
    const size_t all = windowCount(g.cols, g.rows, 1.25);
    const size_t grey_accepted = referenceWindows(cascade, g, 1.25, GxSize()).size();
    EXPECT_GT(grey_accepted, 20u);
    EXPECT_LT(grey_accepted * 2, all);
    EXPECT_GT(accepted_somewhere, grey_accepted);
    gxReleaseHaarClassifierCascade(&c);
}

TEST(HaarScan, ArgumentChecks) {
    CascadeDir dir;
    writeCascade(smallCascade(), dir);
    GxHaarClassifierCascade* c = gxLoadHaarClassifierCascade(dir.path().c_str(), GxSize(12, 12));
    ASSERT_NE(c, nullptr);
    GxMat* grey = toMat(texturedImage(30, 30, 1), 1);
    GxMat* wide = gxCreateMat(30, 30, GX_16UC1);
    gxSet(wide, GxScalar(7));
    GxMemStorage* storage = gxCreateMemStorage(0);
    struct Case {
        const char* what;
        std::function<void()> call;
        int status;
    } cases[] = {
        {"scale factor 1", [&] { detect(grey, c, 1.0, 0, 0, GxSize()); }, GX_ERR_OUT_OF_RANGE},
        {"scale factor below 1", [&] { detect(grey, c, 0.5, 0, 0, GxSize()); },
         GX_ERR_OUT_OF_RANGE},
        {"scale factor NaN", [&] { detect(grey, c, std::nan(""), 0, 0, GxSize()); },
         GX_ERR_OUT_OF_RANGE},
        {"negative neighbours", [&] { detect(grey, c, 1.2, -1, 0, GxSize()); },
         GX_ERR_OUT_OF_RANGE},
        {"no cascade", [&] { detect(grey, nullptr, 1.2, 0, 0, GxSize()); }, GX_ERR_BAD_ARG},
        {"16-bit image", [&] { detect(wide, c, 1.2, 0, 0, GxSize()); }, GX_ERR_UNSUPPORTED_FORMAT},
        {"no storage", [&] { gxHaarDetectObjects(grey, c, nullptr, 1.2, 0, 0, GxSize()); },
         GX_ERR_NULL_POINTER},
    };
    for (const Case& k : cases) {
        try {
            k.call();
            ADD_FAILURE() << k.what << ": no error";
        } catch (const gx::Exception& e) {
            EXPECT_EQ(e.code, k.status) << k.what;
        }
    }
    gxReleaseMemStorage(&storage);
    gxReleaseMat(&wide);
    gxReleaseMat(&grey);
    gxReleaseHaarClassifierCascade(&c);
}

// A zero-sum feature on a flat window has the value 0 at every scale, so the flat window
// follows the threshold's sign alone: never an object with threshold 0, always one above it.
TEST(HaarScan, FlatWindowsFollowTheTrainersValue) {
    struct Case {
        const char* threshold;
        bool object;
    } cases[] = {{"0", false}, {"1e-6", true}, {"-1e-6", false}};
    for (const Case& k : cases) {
        for (const char* feature :
             {"2\n0 0 12 12 0 -1\n6 0 6 12 0 2\n", "3\n0 0 12 12 0 -1\n0 0 6 6 0 2\n6 6 6 6 0 2\n",
              "2\n1 0 9 12 0 -1\n4 0 3 12 0 3\n"}) {
            CascadeDir dir;
            dir.writeStage(0, std::string("1\n1\n") + feature + "haar\n" + k.threshold +
                                  " 0 -1\n1 -1\n0\n");
            GxHaarClassifierCascade* c =
                gxLoadHaarClassifierCascade(dir.path().c_str(), GxSize(12, 12));
            ASSERT_NE(c, nullptr);
            for (int value : {0, 128, 255}) {
                GxMat* img = gxCreateMat(97, 131, GX_8UC1);
                gxSet(img, GxScalar(value));
                const size_t all = windowCount(131, 97, 1.07);
                std::vector<GxAvgComp> got = detect(img, c, 1.07, 0, 0, GxSize());
                EXPECT_EQ(got.size(), k.object ? all : 0u)
                    << "threshold " << k.threshold << ", value " << value << ", " << feature;
                gxReleaseMat(&img);
            }
            gxReleaseHaarClassifierCascade(&c);
        }
    }
}

// ---- every scan path against the reference at every step -----------------------------------

// Integral images of sums and of squares, (rows + 1) x (cols + 1), added up by their definition.
struct RefIntegrals {
    int stride;
    std::vector<int> sum;
    std::vector<double> sqsum;
};

RefIntegrals integralsOf(const Grey& g) {
    const int stride = g.cols + 1;
    RefIntegrals in{stride, std::vector<int>((size_t)stride * (g.rows + 1)),
                    std::vector<double>((size_t)stride * (g.rows + 1))};
    for (int y = 0; y < g.rows; y++) {
        int row = 0;
        double row_sq = 0;
        for (int x = 0; x < g.cols; x++) {
            row += g.at(x, y);
            row_sq += (double)g.at(x, y) * g.at(x, y);
            const size_t k = (size_t)(y + 1) * stride + x + 1;
            in.sum[k] = in.sum[k - stride] + row;
            in.sqsum[k] = in.sqsum[k - stride] + row_sq;
        }
    }
    return in;
}

// The scan's own description of a reference cascade: stages 0 .. chain - 1 in a chain, the
// stages after it siblings below the last of the chain.
gx::haar::Cascade modelOf(const RefCascade& cascade, size_t chain, bool inclusive) {
    gx::haar::Cascade m;
    m.window = GxSize(kWin, kWin);
    m.inclusive_split = inclusive;
    for (size_t i = 0; i < cascade.size(); i++) {
        gx::haar::Stage stage;
        stage.threshold = cascade[i].threshold;
        stage.parent = i < chain ? (int)i - 1 : (int)chain - 1;
        stage.next = i >= chain && i + 1 < cascade.size() ? (int)i + 1 : -1;
        for (const RefTree& t : cascade[i].trees) {
            gx::haar::Tree tree;
            tree.leaves = t.leaves;
            for (const RefNode& n : t.nodes) {
                gx::haar::Node node;
                for (const RefRect& r : n.rects)
                    node.rects.push_back({GxRect(r.x, r.y, r.w, r.h), r.weight});
                node.threshold = n.threshold;
                node.left = n.left;
                node.right = n.right;
                tree.nodes.push_back(node);
            }
            stage.trees.push_back(tree);
        }
        m.stages.push_back(stage);
    }
    return m;
}

// Stumps and a depth-2 tree over two- and three-rectangle features. Every node's threshold is
// the median of its normalised feature value over the windows of g at scale 1, so that small
// errors in a feature or in the normalisation change outcomes; in every tree the leaf a flat
// window reaches is swapped with the largest one, so that flat windows are accepted.
RefCascade medianCascade(const Grey& g) {
    auto stump = [](std::vector<RefRect> rects) { return RefTree{{{rects, 0, 0, -1}}, {1, -1}}; };
    const RefTree tree{{{{{2, 0, 8, 12, -1}, {2, 0, 8, 6, 2}}, 0, 1, 2},
                        {{{0, 3, 12, 6, -1}, {0, 6, 12, 3, 2}}, 0, 0, -1},
                        {{{0, 0, 4, 12, -1}, {4, 0, 4, 12, 3}}, 0, -2, -3}},
                       {0.6f, -0.4f, 0.3f, -0.7f}};
    RefCascade c = {
        {{stump({{0, 0, 12, 12, -1}, {6, 0, 6, 12, 2}}),
          stump({{0, 0, 12, 12, -1}, {0, 6, 12, 6, 2}}), stump({{1, 1, 9, 4, -1}, {4, 1, 3, 4, 3}}),
          stump({{3, 3, 6, 6, -1}, {3, 3, 3, 3, 4}})},
         -0.5f},
        {{tree, stump({{2, 2, 8, 8, -1}, {2, 2, 4, 4, 2}, {6, 6, 4, 4, 2}})}, -0.2f},
        {{stump({{0, 0, 12, 6, -1}, {3, 0, 6, 6, 2}})}, 0},
        {{stump({{0, 4, 12, 8, -1}, {0, 8, 12, 4, 2}})}, 0},
    };
    for (RefStage& stage : c)
        for (RefTree& t : stage.trees) {
            for (RefNode& n : t.nodes) {
                std::vector<double> values;
                for (int y = 0; y + kWin <= g.rows; y++)
                    for (int x = 0; x + kWin <= g.cols; x++) {
                        const double nf = referenceNorm(g, x, y, 1);
                        if (nf > 0) values.push_back(referenceFeature(n, g, x, y, 1) / nf);
                    }
                std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
                n.threshold = (float)values[values.size() / 2];
            }
            int entry = 0;
            do {
                const RefNode& n = t.nodes[(size_t)entry];
                entry = 0 < n.threshold ? n.left : n.right;
            } while (entry > 0);
            std::swap(t.leaves[(size_t)-entry],
                      *std::max_element(t.leaves.begin(), t.leaves.end()));
        }
    return c;
}

// The scan at scales 1, 1.6 and 2.5 in steps of 1, 2, 3 and 5, over rows too short for eight
// lanes, long enough for eight but not sixteen, and longer, gives the reference's windows: a
// window is accepted when the chain of stages 0 and 1 and one of the sibling stages 2 and 3
// pass it. Both split layouts; the image has a flat area, whose windows are accepted.
TEST(HaarScan, EveryPathAndStepMatchesTheReference) {
    const Grey g = texturedImage(200, 60, 9);
    const RefIntegrals integrals = integralsOf(g);
    const gx::haar::Integrals in{integrals.sum.data(), integrals.sqsum.data(), nullptr,
                                 integrals.stride};
    const RefCascade cascade = medianCascade(g);
    size_t accepted = 0, windows = 0, flat = 0;
    for (bool inclusive : {false, true}) {
        const gx::haar::Cascade model = modelOf(cascade, 2, inclusive);
        ASSERT_EQ(gx::haar::validate(model), "");
        const gx::haar::ScanCascade scan(model, (int)model.stages.size());
        for (double scale : {1.0, 1.6, 2.5}) {
            const int w = gxRound(kWin * scale);
            // Reference outcomes of every corner, at one-pixel steps.
            std::vector<char> accepts((size_t)g.cols * g.rows);
            for (int y = 0; y + w <= g.rows; y++)
                for (int x = 0; x + w <= g.cols; x++) {
                    const double nf = referenceNorm(g, x, y, scale);
                    auto passes = [&](size_t i) {
                        return referenceStagePasses(cascade[i], g, x, y, scale, nf, inclusive);
                    };
                    accepts[(size_t)y * g.cols + x] =
                        passes(0) && passes(1) && (passes(2) || passes(3));
                    flat += !(nf > 0);
                }
            for (int step : {1, 2, 3, 5})
                for (int cols : {w + 4, w + 8 * step + 2, w + 16 * step + 5, g.cols}) {
                    const std::string where =
                        gx::format("scale %g, step %d, %d columns%s", scale, step, cols,
                                   inclusive ? ", inclusive" : "");
                    std::vector<GxRect> want, got;
                    for (int y = 0; y + w <= g.rows; y += step)
                        for (int x = 0; x + w <= cols; x += step)
                            if (accepts[(size_t)y * g.cols + x]) want.emplace_back(x, y, w, w);
                    scan.scanScale(in, cols, g.rows, scale, step, got);
                    ASSERT_EQ(got.size(), want.size()) << where;
                    for (size_t i = 0; i < got.size(); i++)
                        ASSERT_EQ(text(got[i]), text(want[i])) << where;
                    accepted += want.size();
                    windows += (size_t)((g.rows - w) / step + 1) * ((cols - w) / step + 1);
                }
        }
    }
    // Both outcomes occur often, and flat windows are scanned.
    EXPECT_GT(accepted * 10, windows);
    EXPECT_LT(accepted * 10, windows * 9);
    EXPECT_GT(flat, 0u);
}

// ---- a fixed list of detections of a larger cascade ----------------------------------------

// Stage files of a 20 x 20 cascade of eight stages from a fixed generator: stumps and
// depth-2 trees over upright, three-rectangle and tilted features, with a stage tree (stages 2
// and 3 are siblings below stage 1; stage 4 continues 2, stages 5 to 7 continue 3).
void writeMixedCascade(const CascadeDir& dir) {
    // Every value is drawn in a statement of its own, so that all compilers build the same
    // cascade.
    uint32_t state = 11;
    auto next = [&](int n) {
        state = state * 1664525u + 1013904223u;
        return (int)((state >> 8) % (uint32_t)n);
    };
    auto feature = [&]() {
        const int kind = next(5);
        const int dx = 1 + next(4);
        const int dy = 1 + next(4);
        const int x = next(20 - 4 * dx + 1);
        const int y = next(20 - 4 * dy + 1);
        switch (kind) {
        case 0:
            return gx::format("2\n%d %d %d %d 0 -1\n%d %d %d %d 0 2\nhaar_x2\n", x, y, 2 * dx, dy,
                              x + dx, y, dx, dy);
        case 1:
            return gx::format("2\n%d %d %d %d 0 -1\n%d %d %d %d 0 2\nhaar_y2\n", x, y, dx, 2 * dy,
                              x, y + dy, dx, dy);
        case 2:
            return gx::format("2\n%d %d %d %d 0 -1\n%d %d %d %d 0 3\nhaar_x3\n", x, y, 3 * dx, dy,
                              x + dx, y, dx, dy);
        case 3:
            return gx::format("3\n%d %d %d %d 0 -1\n%d %d %d %d 0 2\n%d %d %d %d 0 2\nhaar_x2_y2\n",
                              x, y, 2 * dx, 2 * dy, x, y, dx, dy, x + dx, y + dy, dx, dy);
        default: // tilted edge: x - dy >= 0, y + 2 dx + dy <= 20
            return gx::format("2\n%d %d %d %d 0 -1\n%d %d %d %d 0 2\ntilted_x2\n", x + dy, y,
                              2 * dx, dy, x + dy, y, dx, dy);
        }
    };
    auto real = [&](double lo, double hi) { return lo + (hi - lo) * next(10000) / 9999.0; };
    // A node: its threshold is drawn before its feature.
    auto node = [&](const char* links) {
        const double threshold = real(-0.08, 0.08);
        const std::string f = feature();
        return f + gx::format("%.6f %s\n", threshold, links);
    };
    // The leaves of a tree, drawn from the last to the first.
    auto leaves = [&](int n) {
        std::vector<double> v((size_t)n);
        for (int i = n - 1; i >= 0; i--) v[(size_t)i] = real(-1, 1);
        std::string line;
        for (int i = 0; i < n; i++) line += gx::format(i ? " %.4f" : "%.4f", v[(size_t)i]);
        return line + "\n";
    };
    const int parents[8] = {-1, 0, 1, 1, 2, 3, 5, 6}, nexts[8] = {-1, -1, 3, -1, -1, -1, -1, -1};
    for (int s = 0; s < 8; s++) {
        const int trees = 2 + s % 3;
        std::string t = std::to_string(trees) + "\n";
        for (int k = 0; k < trees; k++) {
            if (next(3) == 0) { // a root with a node on its right
                t += "2\n" + node("0 1");
                t += node("-1 -2");
                t += leaves(3);
            } else {
                t += "1\n" + node("0 -1");
                t += leaves(2);
            }
        }
        const double threshold = real(-0.1, 0.4);
        t += gx::format("%.4f\n\n%d\n%d\n", threshold, parents[s], nexts[s]);
        dir.writeStage(s, t);
    }
}

// A 160 x 120 image of smooth shading, texture, edges and flat areas.
GxMat* naturalImage(uint32_t seed) {
    GxMat* m = gxCreateMat(120, 160, GX_8UC1);
    uint32_t state = seed;
    for (int y = 0; y < m->rows; y++)
        for (int x = 0; x < m->cols; x++) {
            state = state * 1664525u + 1013904223u;
            const int noise = (int)(state >> 27);
            double v = 100 + 60 * std::sin(x * 0.05 + seed) * std::cos(y * 0.07);
            if ((x / 23 + y / 17 + (int)seed) % 4 == 0) v += 50; // blocks with edges
            if (x > 110 && y > 70)
                v = 200; // a flat area
            else
                v += noise;
            m->data.ptr[(size_t)y * m->step + x] = (uchar)std::max(0.0, std::min(255.0, v));
        }
    return m;
}

// Detections of today's scan: the count of accepted windows with an order-sensitive hash of
// them, and the groups of at least three windows.
struct FixedCase {
    uint32_t seed;
    double factor;
    size_t windows;
    uint32_t hash;
    std::vector<GxAvgComp> groups;
};
const FixedCase kFixedCases[] = {
    {1,
     1.1,
     2024,
     0xf313cb5du,
     {{{51, 7, 35, 35}, 244},
      {{77, 8, 44, 44}, 218},
      {{26, 20, 36, 36}, 212},
      {{120, 22, 28, 28}, 85},
      {{94, 36, 36, 36}, 276},
      {{8, 51, 34, 34}, 404},
      {{77, 58, 24, 24}, 37},
      {{102, 57, 36, 36}, 187},
      {{49, 71, 34, 34}, 191},
      {{40, 74, 26, 26}, 9},
      {{18, 94, 21, 21}, 7},
      {{31, 91, 26, 26}, 95},
      {{26, 58, 26, 26}, 4}}},
    {1,
     1.2,
     962,
     0x20bd860du,
     {{{51, 6, 35, 35}, 108},
      {{76, 8, 46, 46}, 100},
      {{27, 20, 35, 35}, 94},
      {{121, 23, 28, 28}, 41},
      {{94, 36, 35, 35}, 128},
      {{8, 42, 30, 30}, 88},
      {{78, 58, 23, 23}, 19},
      {{9, 60, 37, 37}, 97},
      {{102, 58, 35, 35}, 93},
      {{49, 71, 34, 34}, 97},
      {{40, 75, 25, 25}, 6},
      {{18, 94, 20, 20}, 4},
      {{31, 91, 26, 26}, 53}}},
    {3,
     1.1,
     1373,
     0xda0e7cffu,
     {{{7, 7, 30, 30}, 210},
      {{100, 7, 24, 24}, 35},
      {{27, 7, 51, 51}, 171},
      {{74, 22, 30, 30}, 66},
      {{49, 37, 32, 32}, 195},
      {{32, 58, 23, 23}, 17},
      {{117, 56, 36, 36}, 161},
      {{92, 71, 34, 34}, 300},
      {{6, 74, 29, 29}, 124},
      {{77, 91, 25, 25}, 36},
      {{20, 58, 22, 22}, 3}}},
    {3,
     1.2,
     646,
     0x3f52185cu,
     {{{7, 6, 30, 30}, 89},
      {{101, 8, 23, 23}, 16},
      {{27, 7, 52, 52}, 79},
      {{74, 22, 29, 29}, 36},
      {{50, 37, 31, 31}, 94},
      {{33, 59, 23, 23}, 10},
      {{117, 56, 36, 36}, 71},
      {{92, 72, 34, 34}, 133},
      {{6, 73, 29, 29}, 68},
      {{78, 92, 24, 24}, 16},
      {{12, 15, 28, 28}, 7}}},
};

TEST(HaarScan, DetectionsOfAFixedCascadeStayTheSame) {
    CascadeDir dir;
    writeMixedCascade(dir);
    GxHaarClassifierCascade* c = gxLoadHaarClassifierCascade(dir.path().c_str(), GxSize(20, 20));
    ASSERT_NE(c, nullptr);
    for (const FixedCase& k : kFixedCases) {
        GxMat* img = naturalImage(k.seed);
        const std::vector<GxAvgComp> windows = detect(img, c, k.factor, 0, 0, GxSize());
        uint32_t hash = 2166136261u;
        for (const GxAvgComp& w : windows)
            for (int v : {w.rect.x, w.rect.y, w.rect.width})
                hash = (hash ^ (uint32_t)v) * 16777619u;
        EXPECT_EQ(windows.size(), k.windows) << k.seed << " " << k.factor;
        EXPECT_EQ(hash, k.hash) << k.seed << " " << k.factor;
        const std::vector<GxAvgComp> groups = detect(img, c, k.factor, 3, 0, GxSize());
        ASSERT_EQ(groups.size(), k.groups.size()) << k.seed << " " << k.factor;
        for (size_t i = 0; i < groups.size(); i++) {
            EXPECT_EQ(text(groups[i].rect), text(k.groups[i].rect)) << k.seed << " " << k.factor;
            EXPECT_EQ(groups[i].neighbors, k.groups[i].neighbors) << text(groups[i].rect);
        }
        gxReleaseMat(&img);
    }
    gxReleaseHaarClassifierCascade(&c);
}

// ---- the stage trainer's own layout ---------------------------------------------------------

// The top of a cascade file in the stage trainer's layout, up to its stage list.
void writeTrainerHead(gx::FileStorage& fs, const char* type, int max_cat, int stages) {
    fs << "cascade"
       << "{"
       << "stageType"
       << "BOOST"
       << "featureType" << type << "height" << kWin << "width" << kWin << "stageParams"
       << "{"
       << "maxDepth" << 2 << "}"
       << "featureParams"
       << "{"
       << "maxCatCount" << max_cat << "}"
       << "stageNum" << stages;
}

// The cascade in the trainer's layout: every node's feature in the feature list in order.
void writeTrainerHaar(const RefCascade& cascade, const std::string& path) {
    gx::FileStorage fs(path, gx::FileStorage::WRITE);
    writeTrainerHead(fs, "HAAR", 0, (int)cascade.size());
    std::vector<const RefNode*> features;
    fs << "stages"
       << "[";
    for (const RefStage& stage : cascade) {
        fs << "{"
           << "maxWeakCount" << (int)stage.trees.size() << "stageThreshold" << stage.threshold
           << "weakClassifiers"
           << "[";
        for (const RefTree& tree : stage.trees) {
            fs << "{"
               << "internalNodes"
               << "[:";
            for (const RefNode& n : tree.nodes) {
                fs << n.left << n.right << (int)features.size() << n.threshold;
                features.push_back(&n);
            }
            fs << "]"
               << "leafValues"
               << "[:";
            for (float leaf : tree.leaves) fs << leaf;
            fs << "]"
               << "}";
        }
        fs << "]"
           << "}";
    }
    fs << "]"
       << "features"
       << "[";
    for (const RefNode* n : features) {
        fs << "{"
           << "rects"
           << "[";
        for (const RefRect& r : n->rects) fs << "[:" << r.x << r.y << r.w << r.h << r.weight << "]";
        fs << "]"
           << "tilted" << 0 << "}";
    }
    fs << "]"
       << "}";
    fs.release();
}

TEST(TrainerLayout, HaarWindowsMatchBruteForceWithInclusiveSplits) {
    const RefCascade cascade = smallCascade();
    TempFile file(".xml");
    writeTrainerHaar(cascade, file.path());
    gx::CascadeClassifier classifier(file.path());
    ASSERT_FALSE(classifier.empty()) << classifier.loadError();
    EXPECT_EQ(classifier.getOriginalWindowSize().width, kWin);
    const Grey g = texturedImage(61, 47, 9);
    GxMat* img = toMat(g, 1);
    std::vector<gx::Rect> got;
    classifier.detectMultiScale(gx::Mat(img), got, 1.25, 0);
    const std::vector<GxRect> want = referenceWindows(cascade, g, 1.25, GxSize(), true);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(text(GxRect(got[i].x, got[i].y, got[i].width, got[i].height)), text(want[i]));
    gxReleaseMat(&img);

    // A flat window's value 0 meets a threshold of 0: the trainer's layout sends it left.
    RefCascade stump{RefStage{
        {RefTree{{{{{0, 0, 12, 12, -1}, {6, 0, 6, 12, 2}}, 0.0f, 0, -1}}, {1.0f, -1.0f}}}, 0.0f}};
    writeTrainerHaar(stump, file.path());
    ASSERT_TRUE(classifier.load(file.path())) << classifier.loadError();
    const Grey flat{40, 30, std::vector<uint8_t>(40 * 30, 200)};
    img = toMat(flat, 1);
    classifier.detectMultiScale(gx::Mat(img), got, 1.25, 0);
    EXPECT_EQ(got.size(), windowCount(40, 30, 1.25));
    gxReleaseMat(&img);

    // Rows of alternating grey: at scale 1 the edge feature is exactly 0 on textured windows,
    // so every one of them goes left.
    Grey striped{40, 30, std::vector<uint8_t>(40 * 30)};
    for (size_t i = 0; i < striped.px.size(); i++) striped.px[i] = (i / 40) % 2 ? 50 : 200;
    img = toMat(striped, 1);
    classifier.detectMultiScale(gx::Mat(img), got, 1.25, 0);
    const std::vector<GxRect> want_striped = referenceWindows(stump, striped, 1.25, GxSize(), true);
    ASSERT_EQ(got.size(), want_striped.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(text(GxRect(got[i].x, got[i].y, got[i].width, got[i].height)),
                  text(want_striped[i]));
    EXPECT_GE(want_striped.size(), (size_t)(40 - kWin + 1) * (30 - kWin + 1));
    gxReleaseMat(&img);
}

// An LBP node: one grid of 3 x 3 blocks and the codes that go left.
struct LbpNodeRef {
    GxRect block;
    unsigned subset[8];
};

// A weak tree of one node (leaves: left, right) or of two, the second node on the first one's
// left (leaves: second's left, second's right, first's right).
struct LbpTreeRef {
    std::vector<LbpNodeRef> nodes;
    std::vector<float> leaves;
};

int lbpCode(const Grey& g, int x0, int y0, int w, int h) {
    auto block = [&](int r, int c) { return pixelSum(g, x0 + c * w, y0 + r * h, w, h); };
    const int64_t centre = block(1, 1);
    const int order[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}};
    int code = 0;
    for (const auto& rc : order) code = code << 1 | (block(rc[0], rc[1]) >= centre ? 1 : 0);
    return code;
}

// The image faded into a bright ramp, 140 on the left to 255 on the right: the sums of large
// blocks cross 2^16 along it.
Grey brightRamp(Grey g) {
    for (int y = 0; y < g.rows; y++)
        for (int x = 0; x < g.cols; x++) {
            uint8_t& v = g.px[(size_t)y * g.cols + x];
            v = (uint8_t)(140 + 60 * x / (g.cols - 1) + v / 4);
        }
    return g;
}

TEST(TrainerLayout, LbpWindowsMatchBruteForce) {
    // Stage 0: two stumps; stage 1: one stump passing the windows it sends left; stage 2: a
    // tree of two nodes; stage 3: one stump passing those it sends right. Subsets from a
    // fixed generator.
    uint32_t state = 3;
    auto node = [&](GxRect block) {
        LbpNodeRef n{block, {}};
        for (unsigned& w : n.subset) w = (state = state * 1664525u + 1013904223u);
        return n;
    };
    const std::vector<std::vector<LbpTreeRef>> stages = {
        {{{node(GxRect(0, 0, 4, 4))}, {0.8f, -0.6f}}, {{node(GxRect(2, 3, 2, 3))}, {0.5f, -0.5f}}},
        {{{node(GxRect(1, 1, 3, 2))}, {1.0f, -1.0f}}},
        {{{node(GxRect(0, 0, 3, 3)), node(GxRect(1, 2, 2, 2))}, {0.9f, -0.8f, 0.4f}}},
        {{{node(GxRect(0, 2, 2, 2))}, {-0.7f, 0.9f}}}};
    const float thresholds[4] = {-0.2f, 0.0f, 0.1f, 0.1f};

    TempFile file(".xml");
    {
        gx::FileStorage fs(file.path(), gx::FileStorage::WRITE);
        writeTrainerHead(fs, "LBP", 256, (int)stages.size());
        fs << "stages"
           << "[";
        int feature = 0;
        for (size_t i = 0; i < stages.size(); i++) {
            fs << "{"
               << "maxWeakCount" << (int)stages[i].size() << "stageThreshold" << thresholds[i]
               << "weakClassifiers"
               << "[";
            for (const LbpTreeRef& t : stages[i]) {
                fs << "{"
                   << "internalNodes"
                   << "[:";
                // Entries above 0 are nodes, the others leaves (0, -1, -2).
                const int links[2][2] = {{t.nodes.size() > 1 ? 1 : 0, t.nodes.size() > 1 ? -2 : -1},
                                         {0, -1}};
                for (size_t k = 0; k < t.nodes.size(); k++) {
                    fs << links[k][0] << links[k][1] << feature++;
                    for (unsigned w : t.nodes[k].subset) fs << (int)w;
                }
                fs << "]"
                   << "leafValues"
                   << "[:";
                for (float v : t.leaves) fs << v;
                fs << "]"
                   << "}";
            }
            fs << "]"
               << "}";
        }
        fs << "]"
           << "features"
           << "[";
        for (const auto& st : stages)
            for (const LbpTreeRef& t : st)
                for (const LbpNodeRef& n : t.nodes)
                    fs << "{"
                       << "rect"
                       << "[:" << n.block.x << n.block.y << n.block.width << n.block.height << "]"
                       << "}";
        fs << "]"
           << "}";
        fs.release();
    }
    gx::CascadeClassifier classifier(file.path());
    ASSERT_FALSE(classifier.empty()) << classifier.loadError();

    // Blocks scaled by rounding, at most a third of the window, the grid kept inside it.
    auto goesLeft = [](const Grey& g, const LbpNodeRef& n, int x, int y, double scale) {
        const int win = gxRound(kWin * scale);
        const int w = std::max(1, std::min(gxRound(n.block.width * scale), win / 3));
        const int h = std::max(1, std::min(gxRound(n.block.height * scale), win / 3));
        const int bx = std::min(gxRound(n.block.x * scale), win - 3 * w);
        const int by = std::min(gxRound(n.block.y * scale), win - 3 * h);
        const int code = lbpCode(g, x + bx, y + by, w, h);
        return ((n.subset[code >> 5] >> (code & 31)) & 1) != 0;
    };
    auto accepts = [&](const Grey& g, int x, int y, double scale) {
        for (size_t i = 0; i < stages.size(); i++) {
            float sum = 0;
            for (const LbpTreeRef& t : stages[i]) {
                const bool left = goesLeft(g, t.nodes[0], x, y, scale);
                if (t.nodes.size() == 1)
                    sum += left ? t.leaves[0] : t.leaves[1];
                else
                    sum += !left                                  ? t.leaves[2]
                           : goesLeft(g, t.nodes[1], x, y, scale) ? t.leaves[0]
                                                                  : t.leaves[1];
            }
            if (!((double)sum >= (double)thresholds[i] - (double)0.00001f)) return false;
        }
        return true;
    };
    // A small image, and a wide bright one whose largest grids hold block sums beyond 16 bits.
    for (const Grey& g : {texturedImage(61, 47, 4), brightRamp(texturedImage(170, 100, 9))}) {
        SCOPED_TRACE(g.cols);
        const std::vector<GxRect> want =
            scanWindows(g.cols, g.rows, 1.25, GxSize(),
                        [&](int x, int y, double sc) { return accepts(g, x, y, sc); });
        GxMat* img = toMat(g, 1);
        std::vector<gx::Rect> got;
        classifier.detectMultiScale(gx::Mat(img), got, 1.25, 0);
        gxReleaseMat(&img);
        for (size_t i = 0; i < std::min(got.size(), want.size()); i++)
            ASSERT_EQ(text(GxRect(got[i].x, got[i].y, got[i].width, got[i].height)), text(want[i]));
        ASSERT_EQ(got.size(), want.size());
        EXPECT_GT(want.size(), 20u);
        EXPECT_LT(want.size() * 2, windowCount(g.cols, g.rows, 1.25));
    }
}

// The small cascade as a directory and in both XML layouts.
struct SmallCascadeFiles {
    CascadeDir dir;
    TempFile older{".xml"}, trainer{".xml"};
    SmallCascadeFiles() {
        writeCascade(smallCascade(), dir);
        GxHaarClassifierCascade* c =
            gxLoadHaarClassifierCascade(dir.path().c_str(), GxSize(kWin, kWin));
        EXPECT_NE(c, nullptr);
        if (c) gxSave(older.path().c_str(), c, "cascade");
        gxReleaseHaarClassifierCascade(&c);
        writeTrainerHaar(smallCascade(), trainer.path());
    }
};

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes text with its first `from` replaced by `to` to path; false when text holds no `from`.
bool writeReplaced(const std::string& text, const std::string& from, const std::string& to,
                   const std::string& path) {
    const size_t at = text.find(from);
    if (at == std::string::npos) return false;
    std::ofstream(path) << text.substr(0, at) << to << text.substr(at + from.size());
    return true;
}

TEST(TrainerLayout, LoadFailuresAreExplained) {
    SmallCascadeFiles files;
    const CascadeDir& dir = files.dir;
    const TempFile &older = files.older, &trainer = files.trainer;
    TempFile damaged(".xml");
    // A feature index beyond the feature list.
    ASSERT_TRUE(writeReplaced(fileText(trainer.path()), "<internalNodes>0 -1 0 ",
                              "<internalNodes>0 -1 99 ", damaged.path()));

    struct Case {
        const char* what;
        std::string path;
        bool loads;
        const char* reason;
    } cases[] = {
        {"older layout", older.path(), true, ""},
        {"trainer layout", trainer.path(), true, ""},
        {"directory", dir.path(), false, "is a cascade directory"},
        {"missing file", dir.path() + "/none.xml", false, "no such file"},
        {"damaged trainer layout", damaged.path(), false, "stage 0 is damaged"},
        {"empty name", "", false, "no cascade name"},
    };
    for (const Case& k : cases) {
        gx::CascadeClassifier c;
        EXPECT_EQ(c.load(k.path), k.loads) << k.what;
        EXPECT_EQ(c.empty(), !k.loads) << k.what;
        EXPECT_NE(c.loadError().find(k.reason), std::string::npos)
            << k.what << ": " << c.loadError();
    }
    // The plain loader reads the older layout and tells why it refuses the trainer's.
    gx::CascadeLoadError error;
    GxHaarClassifierCascade* c =
        gx::loadHaarClassifierCascade(trainer.path(), gx::Size(kWin, kWin), &error);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(error.newer_layout);
    EXPECT_NE(error.reason.find("gx::CascadeClassifier"), std::string::npos);
    c = gx::loadHaarClassifierCascade(dir.path(), gx::Size(kWin - 1, kWin), &error);
    EXPECT_EQ(c, nullptr);
    EXPECT_FALSE(error.newer_layout);
    EXPECT_NE(error.reason.find("11 x 12"), std::string::npos) << error.reason;
}

// A window side outside 3 .. 16384 is refused in both layouts, by the class and the plain
// loader, naming the node and the value; the bound itself loads.
TEST(TrainerLayout, WindowSidesOutsideTheBoundAreRefused) {
    SmallCascadeFiles files;
    TempFile edited(".xml");
    const std::string olderText = fileText(files.older.path()),
                      trainerText = fileText(files.trainer.path());
    const struct {
        const std::string& file;
        std::string from, to;
        const char* reason; // null: loads
    } cases[] = {
        {olderText, "<size>12 12</size>", "<size>16384 16384</size>", nullptr},
        {olderText, "<size>12 12</size>", "<size>100000 100000</size>",
         "width 100000 (node \"size\")"},
        {olderText, "<size>12 12</size>", "<size>12 16385</size>", "height 16385 (node \"size\")"},
        {trainerText, "<width>12</width>", "<width>16384</width>", nullptr},
        {trainerText, "<width>12</width>", "<width>2147483647</width>",
         "width 2147483647 (node \"width\")"},
        {trainerText, "<height>12</height>", "<height>100000</height>",
         "height 100000 (node \"height\")"},
        {trainerText, "<width>12</width>", "<width>2</width>", "width 2 (node \"width\")"},
    };
    for (const auto& k : cases) {
        ASSERT_TRUE(writeReplaced(k.file, k.from, k.to, edited.path())) << k.from;
        gx::CascadeClassifier c;
        EXPECT_EQ(c.load(edited.path()), k.reason == nullptr) << k.to;
        if (!k.reason) {
            EXPECT_EQ(c.getOriginalWindowSize().width, 16384);
            continue;
        }
        EXPECT_NE(c.loadError().find(k.reason), std::string::npos) << c.loadError();
        if (&k.file != &olderText) continue;
        gx::CascadeLoadError error;
        EXPECT_EQ(gx::loadHaarClassifierCascade(edited.path(), gx::Size(kWin, kWin), &error),
                  nullptr);
        EXPECT_NE(error.reason.find(k.reason), std::string::npos) << error.reason;
    }
}

} // namespace
