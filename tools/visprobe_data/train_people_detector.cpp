// Trains the built-in people detector: a linear SVM (dual coordinate descent on the hinge
// loss) on default HOG descriptors of rendered figures against windows of rendered
// backgrounds and windows beside or around figures, with two rounds of hard negatives mined from
// figure-free scenes; writes the coefficients as the library's source file.
//   train_people_detector <output .cpp file>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "detector_figures.hpp"
#include "gx/geometric.hpp"
#include "gx/hog.hpp"

namespace {

using detector_figures::Rng;
using detector_figures::uniform;

const int kPositives = 1600, kNegatives = 3200, kNearMisses = 1600, kMiningScenes = 60,
          kMaxHard = 1500, kHardPerScene = 40;
const double kC = 0.1;

struct Samples {
    std::vector<std::vector<float>> x;
    std::vector<int> y;
    void add(std::vector<float> v, int label) {
        x.push_back(std::move(v));
        y.push_back(label);
    }
};

std::vector<float> describe(const gx::HOGDescriptor& hog, const gx::Mat& window) {
    gx::Mat sized = window;
    if (window.cols != hog.winSize.width || window.rows != hog.winSize.height)
        gx::resize(window, sized, hog.winSize, 0, 0, gx::INTER_LINEAR);
    std::vector<float> d;
    hog.compute(sized, d);
    return d;
}

// A figure rendered at 1 to 2 times the window size over its own background, scaled down to
// the window, as the detector sees figures on the levels of its pyramid.
gx::Mat positiveWindow(Rng& rng, gx::Size win) {
    const double k = uniform(rng, 1.0, 2.0);
    const gx::Size size((int)(win.width * k), (int)(win.height * k));
    gx::Mat img = detector_figures::renderBackground(rng, size.width, size.height);
    detector_figures::renderFigure(img, gx::Rect(0, 0, size.width, size.height), rng);
    return img;
}

// A window beside a figure: the figure's box 0.6 to 0.85 or 1.2 to 1.6 times the window's
// size, or the window shifted off the figure by a third of its width or a quarter of its
// height and more; the detector learns to place and size its windows.
gx::Mat nearMissWindow(Rng& rng, gx::Size win) {
    const double k = uniform(rng, 1.0, 2.0);
    const double ww = win.width * k, wh = win.height * k;
    const gx::Size canvas((int)(2.4 * ww), (int)(2.4 * wh));
    gx::Mat img = detector_figures::renderBackground(rng, canvas.width, canvas.height);
    double scale = 1, dx = 0, dy = 0;
    const double side = uniform(rng, 0, 1) < 0.5 ? -1 : 1;
    switch ((int)uniform(rng, 0, 3)) {
    case 0:
        scale = uniform(rng, 0, 1) < 0.5 ? uniform(rng, 0.6, 0.85) : uniform(rng, 1.2, 1.6);
        break;
    case 1:
        dx = side * uniform(rng, 0.33, 0.7) * ww;
        break;
    default:
        dy = side * uniform(rng, 0.25, 0.5) * wh;
    }
    const double cx = canvas.width / 2.0, cy = canvas.height / 2.0;
    const gx::Rect figure((int)(cx + dx - scale * ww / 2), (int)(cy + dy - scale * wh / 2),
                          (int)(scale * ww), (int)(scale * wh));
    detector_figures::renderFigure(img, figure, rng);
    return img(gx::Rect((int)(cx - ww / 2), (int)(cy - wh / 2), (int)ww, (int)wh));
}

gx::Mat randomWindow(Rng& rng, const gx::Mat& scene, gx::Size win) {
    const double k = uniform(
        rng, 1.0, std::min(scene.cols / (double)win.width, scene.rows / (double)win.height));
    const int w = (int)(win.width * k), h = (int)(win.height * k);
    const gx::Rect r((int)uniform(rng, 0, scene.cols - w), (int)uniform(rng, 0, scene.rows - h), w,
                     h);
    return scene(r);
}

// w (with the bias last) minimising |w|^2 / 2 + C sum max(0, 1 - y (w.x + b)).
std::vector<float> trainLinearSvm(const Samples& s, Rng& rng) {
    const size_t n = s.x.size(), dim = s.x[0].size();
    std::vector<double> w(dim + 1, 0.0), alpha(n, 0.0), q(n);
    for (size_t i = 0; i < n; i++)
        q[i] = 1 + std::inner_product(s.x[i].begin(), s.x[i].end(), s.x[i].begin(), 0.0);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    for (int epoch = 0; epoch < 300; epoch++) {
        std::shuffle(order.begin(), order.end(), rng);
        double pg_max = -1e300, pg_min = 1e300;
        for (size_t i : order) {
            const std::vector<float>& x = s.x[i];
            double dot = w[dim];
            for (size_t j = 0; j < dim; j++) dot += w[j] * x[j];
            const double g = s.y[i] * dot - 1;
            double pg = g;
            if (alpha[i] == 0) pg = std::min(g, 0.0);
            if (alpha[i] == kC) pg = std::max(g, 0.0);
            pg_max = std::max(pg_max, pg), pg_min = std::min(pg_min, pg);
            if (pg == 0) continue;
            const double old = alpha[i];
            alpha[i] = std::clamp(old - g / q[i], 0.0, kC);
            const double step = (alpha[i] - old) * s.y[i];
            for (size_t j = 0; j < dim; j++) w[j] += step * x[j];
            w[dim] += step;
        }
        if (pg_max - pg_min < 1e-3) break;
    }
    return std::vector<float>(w.begin(), w.end());
}

double trainingError(const Samples& s, const std::vector<float>& w) {
    int wrong = 0;
    for (size_t i = 0; i < s.x.size(); i++) {
        double dot = w.back();
        for (size_t j = 0; j < s.x[i].size(); j++) dot += w[j] * s.x[i][j];
        wrong += (dot >= 0) != (s.y[i] > 0);
    }
    return wrong / (double)s.x.size();
}

bool writeSource(const std::string& path, const std::vector<float>& w) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    fputs("// Coefficients of the built-in people detector, written by train_people_detector in\n"
          "// tools/visprobe_data: a linear SVM on the default HOG descriptor of rendered figures\n"
          "// (weights, then the bias).\n"
          "#include \"hog_people.h\"\n\nnamespace gxi {\n\nconst float kPeopleDetector[] = {\n",
          f);
    for (size_t i = 0; i < w.size(); i++)
        fprintf(f, "%s%.8gf,%s", i % 6 ? " " : "    ", w[i], i % 6 == 5 ? "\n" : "");
    fprintf(f,
            "%s};\nconst size_t kPeopleDetectorSize = sizeof kPeopleDetector / sizeof "
            "kPeopleDetector[0];\n\n} // namespace gxi\n",
            w.size() % 6 ? "\n" : "");
    return fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output .cpp file>\n", argv[0]);
        return 2;
    }
    gx::HOGDescriptor hog;
    Rng rng(1227);
    Samples samples;
    for (int i = 0; i < kPositives; i++)
        samples.add(describe(hog, positiveWindow(rng, hog.winSize)), 1);
    std::vector<gx::Mat> backgrounds;
    for (int i = 0; i < kNegatives / 8; i++)
        backgrounds.push_back(detector_figures::renderBackground(rng, 320, 240));
    for (int i = 0; i < kNegatives; i++)
        samples.add(describe(hog, randomWindow(rng, backgrounds[(size_t)i / 8], hog.winSize)), -1);

    for (int i = 0; i < kNearMisses; i++)
        samples.add(describe(hog, nearMissWindow(rng, hog.winSize)), -1);

    std::vector<float> w = trainLinearSvm(samples, rng);
    printf("initial: %zu samples, training error %.4f\n", samples.x.size(),
           trainingError(samples, w));
    for (int round = 0; round < 2; round++) {
        gx::HOGDescriptor detector;
        detector.setSVMDetector(w);
        int hard = 0;
        for (int i = 0; i < kMiningScenes && hard < kMaxHard; i++) {
            const gx::Mat scene = detector_figures::renderBackground(rng, 400, 300);
            std::vector<gx::Rect> hits;
            detector.detectMultiScale(scene, hits, 0, gx::Size(), gx::Size(), 1.05, 0);
            const size_t step = hits.size() / kHardPerScene + 1;
            for (size_t h = 0; h < hits.size() && hard < kMaxHard; h += step) {
                const gx::Rect& r = hits[h];
                const gx::Rect in = r & gx::Rect(0, 0, scene.cols, scene.rows);
                if (in.width < hog.winSize.width || in.height < hog.winSize.height) continue;
                samples.add(describe(hog, scene(in)), -1);
                hard++;
            }
        }
        w = trainLinearSvm(samples, rng);
        printf("round %d: %d hard negatives, %zu samples, training error %.4f\n", round + 1, hard,
               samples.x.size(), trainingError(samples, w));
    }
    if (!writeSource(argv[1], w)) {
        fprintf(stderr, "train_people_detector: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
