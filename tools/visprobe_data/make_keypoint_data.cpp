// Writes the images of the keypoint tests: textured grey scenes of soft-edged blobs and
// bars (shared/graffiti.png 320 x 240, calonder/baboon200.jpg 200 x 200), a colour scene of
// puzzle pieces (mser/puzzle.png 320 x 240) and a turned chessboard of 10 x 7 squares
// (cameracalibration/chess9.jpg 640 x 480).
//   make_keypoint_data <output folder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "framio/framio.hpp"
#include "gycore/mat.hpp"

namespace {

// A fixed linear congruential sequence, so the scenes never change.
struct Lcg {
    uint32_t s;
    explicit Lcg(uint32_t seed) : s(seed) {}
    double next() {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) / 16777216.0;
    }
    double in(double a, double b) { return a + (b - a) * next(); }
};

// Coverage in [0, 1] of a shape whose signed distance (negative inside) is d pixels.
double coverage(double d) {
    return std::min(1.0, std::max(0.0, 0.5 - d));
}

// A soft-edged ellipse or bar (half sizes a, b, turned by t) painted with value v.
struct Blob {
    double cx, cy, a, b, t;
    int kind; // 0 ellipse, 1 bar
    double v[3];
};

double signedDistance(const Blob& s, double x, double y) {
    double dx = x - s.cx, dy = y - s.cy, c = std::cos(s.t), sn = std::sin(s.t);
    double u = c * dx + sn * dy, w = -sn * dx + c * dy;
    if (s.kind == 1) return std::max(std::fabs(u) - s.a, std::fabs(w) - s.b);
    double r = std::sqrt(u * u / (s.a * s.a) + w * w / (s.b * s.b));
    return (r - 1) * std::min(s.a, s.b);
}

void paint(gx::Mat& img, const Blob& s) {
    int cn = img.channels(), R = (int)std::ceil(std::max(s.a, s.b) * 1.5) + 2;
    for (int y = std::max(0, (int)s.cy - R); y <= std::min(img.rows - 1, (int)s.cy + R); y++)
        for (int x = std::max(0, (int)s.cx - R); x <= std::min(img.cols - 1, (int)s.cx + R); x++) {
            double a = coverage(signedDistance(s, x, y));
            if (a <= 0) continue;
            uchar* p = img.ptr<uchar>(y) + x * cn;
            for (int c = 0; c < cn; c++) p[c] = (uchar)std::lround(p[c] * (1 - a) + s.v[c] * a);
        }
}

// A grey scene: a gradient, then blobs of radius rmin to rmax and a few bars, then grain.
gx::Mat texturedScene(int w, int h, int blobs, double rmin, double rmax, uint32_t seed) {
    gx::Mat img(h, w, GX_8UC1);
    Lcg rng(seed);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) img.at<uchar>(y, x) = (uchar)(90 + 60.0 * x / w + 30.0 * y / h);
    for (int i = 0; i < blobs; i++) {
        Blob b;
        b.cx = rng.in(0, w);
        b.cy = rng.in(0, h);
        b.a = rng.in(rmin, rmax);
        b.b = b.a * rng.in(0.6, 1.0);
        b.t = rng.in(0, 3.14159);
        b.kind = i % 7 == 6 ? 1 : 0;
        if (b.kind) b.b = std::max(2.0, b.b * 0.3);
        b.v[0] = rng.next() < 0.5 ? rng.in(0, 70) : rng.in(180, 255);
        paint(img, b);
    }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int v = img.at<uchar>(y, x) + (int)rng.in(-3, 3);
            img.at<uchar>(y, x) = (uchar)std::min(255, std::max(0, v));
        }
    return img;
}

// Puzzle pieces: a grid of coloured cells, each with a round tab into its right or lower
// neighbour, and a few discs on top.
gx::Mat puzzleScene() {
    const int w = 320, h = 240, cell = 40;
    gx::Mat img(h, w, GX_8UC3, gx::Scalar(128, 128, 128));
    Lcg rng(77);
    for (int gy = 0; gy < h / cell; gy++)
        for (int gx_ = 0; gx_ < w / cell; gx_++) {
            Blob b;
            b.cx = gx_ * cell + cell / 2.0;
            b.cy = gy * cell + cell / 2.0;
            b.a = b.b = cell / 2.0;
            b.t = 0;
            b.kind = 1;
            for (double& c : b.v) c = rng.in(20, 235);
            paint(img, b);
        }
    for (int gy = 0; gy < h / cell; gy++)
        for (int gx_ = 0; gx_ < w / cell; gx_++) {
            Blob tab;
            bool right = rng.next() < 0.5;
            tab.cx = gx_ * cell + cell / 2.0 + (right ? cell / 2.0 : 0);
            tab.cy = gy * cell + cell / 2.0 + (right ? 0 : cell / 2.0);
            tab.a = tab.b = 7;
            tab.t = 0;
            tab.kind = 0;
            const uchar* own = img.ptr<uchar>(gy * cell + cell / 2) + 3 * (gx_ * cell + cell / 2);
            for (int c = 0; c < 3; c++) tab.v[c] = own[c];
            paint(img, tab);
        }
    for (int i = 0; i < 12; i++) {
        Blob d;
        d.cx = rng.in(20, w - 20);
        d.cy = rng.in(20, h - 20);
        d.a = rng.in(6, 16);
        d.b = d.a * rng.in(0.5, 1.0);
        d.t = rng.in(0, 3.14159);
        d.kind = 0;
        for (double& c : d.v) c = rng.in(0, 255);
        paint(img, d);
    }
    return img;
}

// A chessboard of 10 x 7 squares of 40 pixels turned by 8 degrees on a grey ground.
gx::Mat chessboard() {
    const int w = 640, h = 480;
    gx::Mat img(h, w, GX_8UC3);
    double t = 8 * 3.14159265358979 / 180, c = std::cos(t), s = std::sin(t), sq = 40;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Supersampled 2 x 2 for soft square edges.
            double v = 0;
            for (int k = 0; k < 4; k++) {
                double px = x + 0.25 + 0.5 * (k & 1) - w / 2.0,
                       py = y + 0.25 + 0.5 * (k >> 1) - h / 2.0;
                double u = c * px + s * py + 5 * sq, q = -s * px + c * py + 3.5 * sq;
                if (u < 0 || q < 0 || u >= 10 * sq || q >= 7 * sq)
                    v += 160;
                else
                    v += (((int)(u / sq) + (int)(q / sq)) & 1) ? 235 : 25;
            }
            uchar* p = img.ptr<uchar>(y) + 3 * x;
            p[0] = p[1] = p[2] = (uchar)std::lround(v / 4);
        }
    return img;
}

bool save(const std::string& path, const gx::Mat& img) {
    if (gx::imwrite(path, img)) return true;
    std::fprintf(stderr, "make_keypoint_data: cannot write %s\n", path.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_keypoint_data <output folder>\n");
        return 1;
    }
    std::string dir = argv[1];
    bool ok = save(dir + "/shared/graffiti.png", texturedScene(320, 240, 160, 2.5, 14, 11)) &&
              save(dir + "/calonder/baboon200.jpg", texturedScene(200, 200, 110, 2.5, 10, 23)) &&
              save(dir + "/mser/puzzle.png", puzzleScene()) &&
              save(dir + "/cameracalibration/chess9.jpg", chessboard());
    return ok ? 0 : 1;
}
