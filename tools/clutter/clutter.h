// Busy grey backgrounds: fractal shading, textured regions, overlapping shapes of every size
// and orientation, thin lines, disc-and-blob decoys and sensor noise.
#pragma once

#include <random>
#include <vector>

namespace clutter {

// A grey image of floats, nominally 0..255, row by row.
struct Canvas {
    int width, height;
    std::vector<float> px;
    Canvas(int w, int h) : width(w), height(h), px((size_t)w * h, 0.0f) {}
    float& at(int x, int y) { return px[(size_t)y * width + x]; }
};

// Paints a whole background; the same generator state gives the same picture.
void paintBackground(Canvas& canvas, std::mt19937& rng);

} // namespace clutter
