// Rendered material of the detector tests and of the people detector's training: textured
// colour backgrounds and upright human-like figures.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "gx/drawing.h"
#include "gycore/mat.hpp"

namespace detector_figures {

using Rng = std::mt19937;

inline double uniform(Rng& rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

inline GxScalar randomColour(Rng& rng, double lo, double hi) {
    return GxScalar(uniform(rng, lo, hi), uniform(rng, lo, hi), uniform(rng, lo, hi));
}

// Smooth colour shading with flat and textured boxes, discs, poles and thin lines, and
// pixel noise; 8-bit, 3 channels.
inline gx::Mat renderBackground(Rng& rng, int width, int height) {
    gx::Mat img(height, width, GX_8UC3);
    const double fx = uniform(rng, 0.005, 0.04), fy = uniform(rng, 0.005, 0.04);
    const double phase = uniform(rng, 0, 6.28);
    double base[3], amp[3];
    for (int k = 0; k < 3; k++) base[k] = uniform(rng, 50, 200), amp[k] = uniform(rng, 10, 50);
    for (int y = 0; y < height; y++) {
        uchar* row = img.ptr<uchar>(y);
        for (int x = 0; x < width; x++) {
            const double wave = std::sin(fx * x + phase) * std::cos(fy * y);
            for (int k = 0; k < 3; k++)
                row[3 * x + k] = (uchar)std::clamp(base[k] + amp[k] * wave, 0.0, 255.0);
        }
    }
    GxMat canvas = img;
    const int shapes = 10 + (int)uniform(rng, 0, 25);
    for (int s = 0; s < shapes; s++) {
        const GxScalar colour = randomColour(rng, 0, 255);
        const int x = (int)uniform(rng, 0, width), y = (int)uniform(rng, 0, height);
        const int w = 4 + (int)uniform(rng, 0, width / 3.0),
                  h = 4 + (int)uniform(rng, 0, height / 3.0);
        switch ((int)uniform(rng, 0, 5)) {
        case 0:
            gxRectangle(&canvas, GxPoint(x, y), GxPoint(x + w, y + h), colour, GX_FILLED);
            break;
        case 1:
            gxEllipse(&canvas, GxPoint(x, y), GxSize(w / 2, h / 2), uniform(rng, 0, 180), 0, 360,
                      colour, GX_FILLED);
            break;
        case 2: // a pole or a post
            gxRectangle(&canvas, GxPoint(x, y), GxPoint(x + 2 + w / 8, y + 2 * h), colour,
                        GX_FILLED);
            break;
        case 3:
            gxLine(&canvas, GxPoint(x, y), GxPoint(x + w - width / 6, y + h - height / 6), colour,
                   1 + (int)uniform(rng, 0, 4));
            break;
        default: { // stripes
            const int step = 3 + (int)uniform(rng, 0, 10);
            for (int i = 0; i < w; i += 2 * step)
                gxRectangle(&canvas, GxPoint(x + i, y), GxPoint(x + i + step - 1, y + h), colour,
                            GX_FILLED);
        }
        }
    }
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < height; y++) {
        uchar* row = img.ptr<uchar>(y);
        for (int x = 0; x < 3 * width; x++) row[x] = (uchar)std::clamp(row[x] + noise(rng), 0, 255);
    }
    return img;
}

// Mean brightness of the image inside r (clipped to it).
inline double meanBrightness(const gx::Mat& img, gx::Rect r) {
    double sum = 0;
    int n = 0;
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, img.rows); y++)
        for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, img.cols); x++, n++)
            for (int k = 0; k < 3; k++) sum += img.ptr<uchar>(y)[3 * x + k];
    return n ? sum / (3.0 * n) : 128;
}

// A colour whose brightness differs from background by at least 50.
inline GxScalar contrastingColour(Rng& rng, double background) {
    for (;;) {
        GxScalar c = randomColour(rng, 0, 255);
        if (std::fabs((c.val[0] + c.val[1] + c.val[2]) / 3 - background) >= 50) return c;
    }
}

// An upright figure (head, torso, arms, legs in a random stance and clothing) standing in
// box, whose proportions are those of the detector window (1 x 2): the figure is three
// quarters of the box high and centred in it, so that the box is the window framing it.
inline void renderFigure(gx::Mat& img, gx::Rect box, Rng& rng) {
    GxMat canvas = img;
    const double bg = meanBrightness(img, box);
    const GxScalar skin = contrastingColour(rng, bg), shirt = contrastingColour(rng, bg),
                   trousers = contrastingColour(rng, bg);
    const double H = box.height * 0.75;
    const double cx = box.x + box.width * 0.5;
    const double top = box.y + (box.height - H) / 2;
    auto pt = [&](double dx, double dy) {
        return GxPoint((int)std::lround(cx + dx * H), (int)std::lround(top + dy * H));
    };
    auto thick = [&](double t) { return std::max(1, (int)std::lround(t * H)); };
    const double shoulder = uniform(rng, 0.10, 0.13), hip = uniform(rng, 0.07, 0.10);
    // Legs first, so the torso covers their tops.
    const double stride = uniform(rng, 0.02, 0.13), leg = thick(uniform(rng, 0.06, 0.08));
    gxLine(&canvas, pt(-0.045, 0.5), pt(-stride, 0.97), trousers, (int)leg);
    gxLine(&canvas, pt(0.045, 0.5), pt(stride * uniform(rng, 0.3, 1.0), 0.97), trousers, (int)leg);
    const GxPoint torso[4] = {pt(-shoulder, 0.16), pt(shoulder, 0.16), pt(hip, 0.53),
                              pt(-hip, 0.53)};
    gxFillConvexPoly(&canvas, torso, 4, shirt);
    const int arm = thick(uniform(rng, 0.04, 0.055));
    for (int side = -1; side <= 1; side += 2) {
        const double reach = uniform(rng, 0.12, 0.22), drop = uniform(rng, 0.42, 0.52);
        gxLine(&canvas, pt(side * (shoulder - 0.01), 0.18), pt(side * reach, drop), shirt, arm);
    }
    gxLine(&canvas, pt(0, 0.11), pt(0, 0.17), skin, thick(0.04));
    gxEllipse(&canvas, pt(0, 0.07), GxSize(thick(0.055), thick(0.07)), 0, 0, 360, skin, GX_FILLED);
}

inline bool overlapsAny(const gx::Rect& r, const std::vector<gx::Rect>& placed) {
    for (const gx::Rect& p : placed)
        if ((r & p).area() > 0) return true;
    return false;
}

// Up to count rectangles of the size rule, apart from one another and at least border times
// their height from the image's edges (so that windows somewhat larger than an object fit
// around it).
template <typename SizeRule>
std::vector<gx::Rect> placeObjects(Rng& rng, int width, int height, int count, double border,
                                   SizeRule size) {
    std::vector<gx::Rect> placed;
    for (int attempt = 0; attempt < 200 && (int)placed.size() < count; attempt++) {
        const gx::Size s = size(rng);
        const int b = (int)(border * s.height);
        if (s.width + 2 * b >= width || s.height + 2 * b >= height) continue;
        const gx::Rect r(b + (int)uniform(rng, 0, width - s.width - 2 * b),
                         b + (int)uniform(rng, 0, height - s.height - 2 * b), s.width, s.height);
        const gx::Rect margin(r.x - 6, r.y - 6, r.width + 12, r.height + 12);
        if (!overlapsAny(margin, placed)) placed.push_back(r);
    }
    return placed;
}

struct PeopleScene {
    gx::Mat image;
    std::vector<gx::Rect> figures;
};

// A background with up to count figures in boxes 1 x 2 of even heights from min_height to
// max_height, at least 12 % of their height from the edges.
inline PeopleScene renderPeopleScene(Rng& rng, gx::Size size, int count, int min_height,
                                     int max_height) {
    PeopleScene s{renderBackground(rng, size.width, size.height), {}};
    s.figures = placeObjects(rng, size.width, size.height, count, 0.12, [&](Rng& r) {
        const int h = 2 * (int)uniform(r, min_height / 2, max_height / 2);
        return gx::Size(h / 2, h);
    });
    for (const gx::Rect& r : s.figures) renderFigure(s.image, r, rng);
    return s;
}

} // namespace detector_figures
