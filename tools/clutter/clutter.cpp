#include "clutter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace clutter {
namespace {

const double kPi = 3.14159265358979323846;

struct Rand {
    std::mt19937& g;
    double uni(double a = 0, double b = 1) { return std::uniform_real_distribution<>(a, b)(g); }
    double logUni(double a, double b) { return std::exp(uni(std::log(a), std::log(b))); }
    int below(int n) { return std::uniform_int_distribution<>(0, n - 1)(g); }
    bool chance(double p) { return uni() < p; }
    double normal(double sigma) { return std::normal_distribution<>(0.0, sigma)(g); }
};

// Smooth value noise over a lattice of the given cell size, in -1..1.
struct ValueNoise {
    uint32_t seed;
    double cell;
    double lattice(int64_t i, int64_t j) const {
        uint32_t h = seed ^ (uint32_t)(i * 0x27d4eb2d) ^ (uint32_t)(j * 0x165667b1);
        h ^= h >> 15;
        h *= 0x2c1b3c6d;
        h ^= h >> 12;
        h *= 0x297a2d39;
        h ^= h >> 15;
        return h / 2147483647.5 - 1.0;
    }
    double at(double x, double y) const {
        const double u = x / cell, v = y / cell;
        const double fu = std::floor(u), fv = std::floor(v);
        const int64_t i = (int64_t)fu, j = (int64_t)fv;
        double a = u - fu, b = v - fv;
        a = a * a * (3 - 2 * a);
        b = b * b * (3 - 2 * b);
        const double top = lattice(i, j) + a * (lattice(i + 1, j) - lattice(i, j));
        const double bottom = lattice(i, j + 1) + a * (lattice(i + 1, j + 1) - lattice(i, j + 1));
        return top + b * (bottom - top);
    }
};

// The grey level of a painted shape at a point: flat, a ramp, a grating, a checkerboard, a
// patch of noise, a lattice of dots or of small boxes (windows in a wall, print), each with
// its own orientation and scale.
struct Fill {
    enum Kind { Flat, Ramp, Grating, Checker, Mottle, Dots, Boxes } kind = Flat;
    double level = 128, amp = 0, cosa = 1, sina = 0, period = 8, ox = 0, oy = 0;
    double pitch = 8, holeX = 2, holeY = 2;
    ValueNoise noise{0, 4};

    // Soft inside (1) or outside (0) of a hole of the lattice, one pixel of edge.
    double hole(double u, double v) const {
        const double cu = u - period * (std::floor(u / period) + 0.5);
        const double cv = v - pitch * (std::floor(v / pitch) + 0.5);
        const double d = kind == Dots
                             ? std::hypot(cu / holeX, cv / holeY) * std::min(holeX, holeY) -
                                   std::min(holeX, holeY)
                             : std::max(std::fabs(cu) - holeX, std::fabs(cv) - holeY);
        return std::min(1.0, std::max(0.0, 0.5 - d));
    }

    double at(double x, double y) const {
        const double u = (x - ox) * cosa + (y - oy) * sina;
        const double v = -(x - ox) * sina + (y - oy) * cosa;
        switch (kind) {
        case Ramp:
            return level + amp * std::tanh(u / period);
        case Grating:
            return level + amp * std::sin(2 * kPi * u / period);
        case Checker: {
            const bool odd =
                ((int64_t)std::floor(u / period) + (int64_t)std::floor(v / period)) & 1;
            return level + (odd ? amp : -amp);
        }
        case Mottle:
            return level + amp * noise.at(u, v);
        case Dots:
        case Boxes:
            return level + amp * hole(u, v);
        case Flat:
            break;
        }
        return level;
    }
};

// A shape as a signed distance in pixels (negative inside) in its own frame: centre at the
// origin, axes turned by the shape's angle.
struct Shape {
    enum Kind { Ellipse, Box, Ring, Triangle, Bar } kind = Ellipse;
    double cx = 0, cy = 0, rx = 1, ry = 1, cosa = 1, sina = 0, thick = 1;
    double tx[3] = {0, 0, 0}, ty[3] = {0, 0, 0};

    double ellipse(double u, double v) const {
        const double k0 = std::hypot(u / rx, v / ry);
        const double k1 = std::hypot(u / (rx * rx), v / (ry * ry));
        return k1 > 0 ? k0 * (k0 - 1) / k1 : -std::min(rx, ry);
    }
    double distance(double x, double y) const {
        const double u = (x - cx) * cosa + (y - cy) * sina;
        const double v = -(x - cx) * sina + (y - cy) * cosa;
        switch (kind) {
        case Ellipse:
            return ellipse(u, v);
        case Box: {
            const double qx = std::fabs(u) - rx, qy = std::fabs(v) - ry;
            return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) +
                   std::min(std::max(qx, qy), 0.0);
        }
        case Ring:
            return std::fabs(ellipse(u, v)) - thick / 2;
        case Bar: {
            // A segment of half-length rx along u with round caps, thickness thick.
            const double t = std::max(-rx, std::min(rx, u));
            return std::hypot(u - t, v) - thick / 2;
        }
        case Triangle: {
            double d = -1e9;
            for (int k = 0; k < 3; k++) {
                const int n = (k + 1) % 3;
                const double ex = tx[n] - tx[k], ey = ty[n] - ty[k];
                const double len = std::hypot(ex, ey);
                if (len <= 0) continue;
                // The corners run counter-clockwise, so the outside is to the right.
                d = std::max(d, ((u - tx[k]) * ey - (v - ty[k]) * ex) / len);
            }
            return d;
        }
        }
        return 1;
    }
    double reach() const {
        double r = std::max(rx, ry) + thick;
        if (kind == Triangle)
            for (int k = 0; k < 3; k++) r = std::max(r, std::hypot(tx[k], ty[k]));
        return r + 1;
    }
};

// Blends the fill into the canvas over the shape, with one pixel of soft edge.
void paint(Canvas& c, const Shape& s, const Fill& f, double opacity) {
    const double r = s.reach();
    const int x0 = std::max(0, (int)std::floor(s.cx - r)),
              x1 = std::min(c.width - 1, (int)(s.cx + r));
    const int y0 = std::max(0, (int)std::floor(s.cy - r)),
              y1 = std::min(c.height - 1, (int)(s.cy + r));
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            const double cover = std::min(1.0, std::max(0.0, 0.5 - s.distance(x, y)));
            if (cover <= 0) continue;
            const double a = opacity * cover;
            float& p = c.at(x, y);
            p = (float)(p * (1 - a) + f.at(x, y) * a);
        }
}

struct Painter {
    Canvas& c;
    Rand r;

    double sampleAt(double x, double y) {
        const int xi = std::max(0, std::min(c.width - 1, (int)x));
        const int yi = std::max(0, std::min(c.height - 1, (int)y));
        return c.at(xi, yi);
    }

    // Any angle, but as in pictures of built things, upright and level ones more often.
    void turn(double& cosa, double& sina) {
        const double a = r.chance(0.5) ? r.uni(0, kPi) : r.below(2) * kPi / 2 + r.normal(0.05);
        cosa = std::cos(a);
        sina = std::sin(a);
    }

    // A level far from the one underneath (strong edges) or close to it (faint ones).
    double contrastingLevel(double under) {
        if (r.chance(0.6)) return r.uni(0, 255);
        const double delta = r.uni(8, 45) * (r.chance(0.5) ? 1 : -1);
        return std::max(0.0, std::min(255.0, under + delta));
    }

    Fill fillFor(double under, double size) {
        Fill f;
        f.level = contrastingLevel(under);
        turn(f.cosa, f.sina);
        f.ox = r.uni(0, c.width);
        f.oy = r.uni(0, c.height);
        const double pick = r.uni();
        if (pick < 0.5) return f;
        f.amp = r.uni(10, 60);
        if (pick < 0.65) {
            f.kind = Fill::Ramp;
            f.period = size * r.uni(0.3, 1.5);
        } else if (pick < 0.8) {
            f.kind = Fill::Grating;
            f.period = r.logUni(3, std::max(4.0, size / 2));
        } else if (pick < 0.85) {
            f.kind = Fill::Checker;
            f.period = r.logUni(2, std::max(3.0, size / 3));
        } else if (pick < 0.95) {
            // Dark holes on a lighter ground, like windows in a wall or print.
            f.kind = r.chance(0.5) ? Fill::Dots : Fill::Boxes;
            f.level = r.uni(100, 250);
            f.amp = -r.uni(40, f.level);
            f.period = r.logUni(4, std::max(5.0, size / 2));
            f.pitch = f.period * r.logUni(0.6, 1.6);
            f.holeX = f.period * r.uni(0.12, 0.4);
            f.holeY = f.pitch * r.uni(0.1, 0.4);
        } else {
            f.kind = Fill::Mottle;
            f.noise = ValueNoise{(uint32_t)r.g(), r.logUni(1.5, std::max(2.0, size / 3))};
        }
        return f;
    }

    Shape shapeOf(double cx, double cy, double size) {
        Shape s;
        s.cx = cx;
        s.cy = cy;
        turn(s.cosa, s.sina);
        const double elong = r.logUni(1, 4);
        s.rx = size / 2;
        s.ry = std::max(0.7, size / 2 / elong);
        const double pick = r.uni();
        if (pick < 0.35) {
            s.kind = Shape::Ellipse;
        } else if (pick < 0.65) {
            s.kind = Shape::Box;
        } else if (pick < 0.75) {
            s.kind = Shape::Ring;
            s.ry = s.rx / r.uni(1, 1.6);
            s.thick = std::max(1.0, size * r.uni(0.05, 0.25));
        } else if (pick < 0.9) {
            s.kind = Shape::Triangle;
            double a = r.uni(0, 2 * kPi);
            for (int k = 0; k < 3; k++) {
                a += r.uni(0.5, 2.6);
                const double rad = size / 2 * r.uni(0.4, 1);
                s.tx[k] = rad * std::cos(a);
                s.ty[k] = rad * std::sin(a);
            }
            // Keep the corners counter-clockwise.
            const double cross = (s.tx[1] - s.tx[0]) * (s.ty[2] - s.ty[0]) -
                                 (s.ty[1] - s.ty[0]) * (s.tx[2] - s.tx[0]);
            if (cross < 0) {
                std::swap(s.tx[1], s.tx[2]);
                std::swap(s.ty[1], s.ty[2]);
            }
        } else {
            s.kind = Shape::Bar;
            s.thick = std::max(1.0, size * r.uni(0.05, 0.3));
        }
        return s;
    }

    // Smooth shading: a ramp of light across the picture and noise at every scale.
    void shade() {
        const double base = r.uni(50, 200), slope = r.uni(-0.15, 0.15);
        double cosa, sina;
        turn(cosa, sina);
        std::vector<ValueNoise> octaves;
        std::vector<double> weights;
        const double strength = r.uni(15, 50);
        for (double cell = 256; cell >= 2; cell /= 2) {
            octaves.push_back(ValueNoise{(uint32_t)r.g(), cell});
            weights.push_back(strength * std::pow(cell / 256, 0.6));
        }
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++) {
                double v =
                    base + slope * ((x - c.width / 2.0) * cosa + (y - c.height / 2.0) * sina);
                for (size_t k = 0; k < octaves.size(); k++) v += weights[k] * octaves[k].at(x, y);
                c.at(x, y) = (float)v;
            }
    }

    // Shapes from large to small, denser as they get smaller, so that every scale of the
    // detector's window finds structure: octaves [lo, 2 lo] from lo = largest / 2 down to
    // lo >= smallest.
    void shapes(double largest, double smallest) {
        const double area = (double)c.width * c.height;
        std::vector<double> sizes;
        for (double lo = largest / 2; lo >= smallest; lo /= 2) {
            const int n = (int)(std::min(0.35 / (lo * lo), 1.0 / 600) * area);
            for (int k = 0; k < n; k++) sizes.push_back(r.logUni(lo, lo * 2));
        }
        for (double size : sizes) {
            const double x = r.uni(-size / 4, c.width + size / 4);
            const double y = r.uni(-size / 4, c.height + size / 4);
            const Shape s = shapeOf(x, y, size);
            paint(c, s, fillFor(sampleAt(x, y), size), r.chance(0.75) ? 1.0 : r.uni(0.3, 0.8));
        }
    }

    // Thin lines and long edges at every angle.
    void lines() {
        const int n = (int)(c.width * c.height / 4000);
        for (int k = 0; k < n; k++) {
            Shape s;
            s.kind = Shape::Bar;
            s.cx = r.uni(0, c.width);
            s.cy = r.uni(0, c.height);
            turn(s.cosa, s.sina);
            s.rx = r.logUni(5, std::max(c.width, c.height) / 2.0);
            s.ry = 0;
            s.thick = r.logUni(0.8, 4);
            Fill f;
            f.level = contrastingLevel(sampleAt(s.cx, s.cy));
            paint(c, s, f, r.uni(0.5, 1));
        }
    }

    Shape disc(double cx, double cy, double radius) {
        Shape s;
        s.cx = cx;
        s.cy = cy;
        s.rx = s.ry = radius;
        return s;
    }

    // Things a detector of the object must learn to tell from it: plain discs, discs with
    // only some of its dark parts or with them misplaced, lone pairs of dark blobs.
    void decoys() {
        const int n = (int)(c.width * c.height / 6000);
        for (int k = 0; k < n; k++) {
            const double radius = r.logUni(5, 100);
            const double x = r.uni(0, c.width), y = r.uni(0, c.height);
            const double face = r.uni(110, 250), dark = r.uni(0, 90);
            const int kind = r.below(5);
            Fill skin, spot;
            skin.level = face;
            spot.level = dark;
            if (kind != 4) paint(c, disc(x, y, radius), skin, 1);
            const double eyeR = radius * r.uni(0.15, 0.3), spread = radius * r.uni(0.25, 0.55);
            const double eyeY = y - radius * r.uni(-0.2, 0.4);
            const bool leftEye = kind == 1 || kind == 3 || kind == 4;
            const bool rightEye = kind == 1 || kind == 4;
            const bool mouth = kind == 2 || kind == 3;
            if (leftEye) paint(c, disc(x - spread, eyeY, eyeR), spot, 1);
            if (rightEye) paint(c, disc(x + spread, eyeY, eyeR), spot, 1);
            if (mouth) {
                Shape m;
                m.kind = Shape::Box;
                m.cx = x + radius * r.uni(-0.2, 0.2);
                m.cy = y + radius * r.uni(0.2, 0.5);
                m.rx = radius * r.uni(0.2, 0.5);
                m.ry = radius * r.uni(0.05, 0.15);
                paint(c, m, spot, 1);
            }
        }
    }

    void grain() {
        const double sigma = r.uni(1.5, 6);
        for (float& p : c.px) p = (float)(p + r.normal(sigma));
    }
};

} // namespace

void paintBackground(Canvas& canvas, std::mt19937& rng) {
    Painter p{canvas, Rand{rng}};
    const double largest = 0.6 * std::min(canvas.width, canvas.height);
    p.shade();
    p.shapes(largest, 16);
    p.decoys();
    p.lines();
    p.shapes(16, 2);
    p.grain();
}

} // namespace clutter
