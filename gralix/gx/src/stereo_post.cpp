// The speckle filter and the left-right check of the stereo matchers.
#include "stereo_post.hpp"

#include <cstdlib>

namespace gxi {

// Rejects doubtful disparities in place by overwriting them with invalid. The semi-global matcher
// checks each finished row against the right view, then filters speckles over the whole map, so
// pixels already rejected separate components.
void filterSpeckles(int16_t* disp, int width, int height, size_t stride, int16_t invalid,
                    int maxSize, int maxDiff) {
    if (maxSize <= 0) return;
    const int npix = width * height;
    std::vector<int> label(npix, 0), stack;
    // Entry 0 is a placeholder, since label 0 means not yet visited.
    std::vector<char> small(1, 0); // per component label: whether it is a speckle
    for (int start = 0; start < npix; start++) {
        int sx = start % width, sy = start / width;
        int16_t& s = disp[sy * stride + sx];
        if (s == invalid) continue;
        if (label[start]) {
            // The fill blanks only its start pixel; the rest of a speckle, all later in scan
            // order, is blanked here.
            if (small[label[start]]) s = invalid;
            continue;
        }
        int id = (int)small.size();
        small.push_back(0);
        int count = 0;
        stack.assign(1, start);
        label[start] = id;
        while (!stack.empty()) {
            int p = stack.back();
            stack.pop_back();
            count++;
            int x = p % width, y = p / width;
            int v = disp[y * stride + x];
            const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; k++) {
                if (nx[k] < 0 || nx[k] >= width || ny[k] < 0 || ny[k] >= height) continue;
                int q = ny[k] * width + nx[k];
                int w = disp[ny[k] * stride + nx[k]];
                if (label[q] || w == invalid || std::abs(w - v) > maxDiff) continue;
                // Labelling on push, not on pop, keeps a pixel from being stacked and counted
                // twice.
                label[q] = id;
                stack.push_back(q);
            }
        }
        if (count < maxSize) {
            small[id] = 1;
            s = invalid;
        }
    }
}

void checkLeftRight(int16_t* disp, const int* rightBest, int width, int16_t invalid, int maxDiff) {
    for (int x = 0; x < width; x++) {
        if (disp[x] == invalid) continue;
        // 40 (2.5 px) gives 48 >> 4 = 3.
        int d = (disp[x] + 8) >> 4; // nearest whole disparity
        int xr = x - d;
        // The bounds tests must precede the rightBest lookup.
        if (xr < 0 || xr >= width || rightBest[xr] < 0 || std::abs(rightBest[xr] - d) > maxDiff)
            disp[x] = invalid;
    }
}

} // namespace gxi
