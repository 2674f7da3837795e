// Trains the built-in people detector: a linear SVM (dual coordinate descent on the hinge
// loss) on default HOG descriptors of windows taken from the levels of the image pyramid the
// detector scans over rendered scenes. Windows framing a figure (its box, within a few per
// cent of its size and place) are positives; windows of figure-free scenes and windows off a
// figure's size or place are negatives. Rounds of hard negatives follow: the detector's own
// firings on fresh scenes that are false alarms or frame a figure at the wrong size or place.
// Writes the coefficients as the library's source file.
//   train_people_detector <output .cpp file>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "detector_figures.hpp"
#include "gx/geometric.hpp"
#include "gx/hog.hpp"

namespace {

using detector_figures::PeopleScene;
using detector_figures::Rng;
using detector_figures::uniform;

// Scenes as the detector test's, with figure boxes from kMinFigure to kMaxFigure high; the
// pyramid's scale step as the test's.
const gx::Size kScene(480, 360);
const int kMinFigure = 128, kMaxFigure = 220;
const int kFigureScenes = 200, kBackgroundScenes = 100, kBackgroundWindows = 24;
const int kRounds = 3, kMiningScenes = 60, kHardPerScene = 30;
const double kScaleStep = 1.05;
// The SVM's cost and its solver's limits (epochs, largest projected-gradient spread).
const double kC = 0.1, kTolerance = 0.1;
const int kMaxEpochs = 300;

// Windows framing a figure: height within kPositiveScale of the box's, centre off the box's
// by up to kPositiveShift of its width and height. Firings are right within kFiringScale and
// kFiringShift; windows beyond kNegativeScale in size are negatives.
const double kPositiveScale = 0.05, kNegativeScale = 0.13, kFiringScale = 0.10;
const double kPositiveShift[2] = {0.12, 0.05}, kFiringShift[2] = {0.2, 0.1};

struct Samples {
    std::vector<std::vector<float>> x;
    std::vector<int> y;
};

// One level of the pyramid detectMultiScale scans: the scene scaled down, and the factors
// from level to scene coordinates.
struct Level {
    gx::Mat image;
    double sx, sy;
};

std::vector<Level> pyramid(const gx::Mat& scene, gx::Size win) {
    std::vector<Level> levels;
    for (double s = 1;; s *= kScaleStep) {
        const gx::Size size((int)std::lround(scene.cols / s), (int)std::lround(scene.rows / s));
        if (size.width < win.width || size.height < win.height) break;
        Level l{scene, (double)scene.cols / size.width, (double)scene.rows / size.height};
        if (s > 1) gx::resize(scene, l.image, size, 0, 0, gx::INTER_LINEAR);
        levels.push_back(l);
    }
    return levels;
}

// The scene rectangle of the window at p of level l.
gx::Rect2d sceneWindow(const Level& l, gx::Point p, gx::Size win) {
    return gx::Rect2d(p.x * l.sx, p.y * l.sy, win.width * l.sx, win.height * l.sy);
}

// Adds the descriptors of the windows at points of level l with the label; each computed on
// the window with a pixel of its surround, all its gradients need.
void addWindows(const gx::HOGDescriptor& hog, const Level& l, const std::vector<gx::Point>& points,
                int label, Samples& s) {
    const gx::Rect inside(0, 0, l.image.cols, l.image.rows);
    for (const gx::Point& p : points) {
        const gx::Rect crop =
            gx::Rect(p.x - 1, p.y - 1, hog.winSize.width + 2, hog.winSize.height + 2) & inside;
        std::vector<float> d;
        hog.compute(l.image(crop), d, gx::Size(), gx::Size(), {p - crop.tl()});
        s.x.push_back(std::move(d));
        s.y.push_back(label);
    }
}

// The level point of the window of l centred at (cx, cy) of the scene, if it fits.
bool windowAt(const Level& l, gx::Size win, double cx, double cy, gx::Point& p) {
    p = gx::Point((int)std::lround(cx / l.sx - win.width / 2.0),
                  (int)std::lround(cy / l.sy - win.height / 2.0));
    return p.x >= 0 && p.y >= 0 && p.x + win.width <= l.image.cols &&
           p.y + win.height <= l.image.rows;
}

// Window height over box height, and the offset of the centres in box widths and heights.
struct Fit {
    double scale, dx, dy;
};

Fit fitOf(const gx::Rect2d& w, const gx::Rect& box) {
    return Fit{w.height / box.height, (w.x + w.width / 2 - box.x - box.width / 2.0) / box.width,
               (w.y + w.height / 2 - box.y - box.height / 2.0) / box.height};
}

// Per level, positives around each figure of the level's size, and negatives of the wrong
// size, or of the right size shifted off the figure.
void sampleFigures(const gx::HOGDescriptor& hog, const PeopleScene& scene, Rng& rng, Samples& s) {
    const gx::Size win = hog.winSize;
    for (const Level& l : pyramid(scene.image, win)) {
        std::vector<gx::Point> pos, neg;
        gx::Point p;
        for (const gx::Rect& b : scene.figures) {
            const double scale = win.height * l.sy / b.height;
            const double cx = b.x + b.width / 2.0, cy = b.y + b.height / 2.0;
            if (std::fabs(scale - 1) <= kPositiveScale) {
                for (int k = 0; k < 2; k++)
                    if (windowAt(
                            l, win,
                            cx + b.width * uniform(rng, -kPositiveShift[0], kPositiveShift[0]),
                            cy + b.height * uniform(rng, -kPositiveShift[1], kPositiveShift[1]), p))
                        pos.push_back(p);
                const double side = uniform(rng, 0, 1) < 0.5 ? -1 : 1;
                const bool across = uniform(rng, 0, 1) < 0.5;
                const double dx = across ? side * uniform(rng, 0.25, 0.5) * b.width : 0;
                const double dy = across ? 0 : side * uniform(rng, 0.12, 0.3) * b.height;
                if (windowAt(l, win, cx + dx, cy + dy, p)) neg.push_back(p);
            } else if (std::fabs(scale - 1) >= kNegativeScale && scale > 0.7 && scale < 1.45) {
                if (windowAt(l, win, cx + b.width * uniform(rng, -0.05, 0.05),
                             cy + b.height * uniform(rng, -0.05, 0.05), p))
                    neg.push_back(p);
            }
        }
        addWindows(hog, l, pos, 1, s);
        addWindows(hog, l, neg, -1, s);
    }
}

// Windows anywhere on any level of a figure-free scene.
void sampleBackground(const gx::HOGDescriptor& hog, const gx::Mat& scene, Rng& rng, Samples& s) {
    const std::vector<Level> levels = pyramid(scene, hog.winSize);
    std::vector<std::vector<gx::Point>> points(levels.size());
    for (int k = 0; k < kBackgroundWindows; k++) {
        const size_t i = (size_t)uniform(rng, 0, (double)levels.size());
        const gx::Mat& img = levels[i].image;
        points[i].push_back(gx::Point((int)uniform(rng, 0, img.cols - hog.winSize.width + 1),
                                      (int)uniform(rng, 0, img.rows - hog.winSize.height + 1)));
    }
    for (size_t i = 0; i < levels.size(); i++) addWindows(hog, levels[i], points[i], -1, s);
}

// The detector's firings on the scene that frame no figure at its size and place, up to
// kHardPerScene of them (evenly spread over the firings), as negatives; returns their count.
int mineScene(const gx::HOGDescriptor& detector, const PeopleScene& scene, Samples& s) {
    const std::vector<Level> levels = pyramid(scene.image, detector.winSize);
    std::vector<std::vector<gx::Point>> wrong(levels.size());
    std::vector<std::pair<size_t, gx::Point>> all;
    for (size_t i = 0; i < levels.size(); i++) {
        std::vector<gx::Point> hits;
        detector.detect(levels[i].image, hits);
        for (const gx::Point& p : hits) {
            const gx::Rect2d w = sceneWindow(levels[i], p, detector.winSize);
            bool right = false;
            for (const gx::Rect& b : scene.figures) {
                const Fit f = fitOf(w, b);
                right = right ||
                        (std::fabs(f.scale - 1) <= kFiringScale &&
                         std::fabs(f.dx) <= kFiringShift[0] && std::fabs(f.dy) <= kFiringShift[1]);
            }
            if (!right) all.push_back({i, p});
        }
    }
    const size_t step = all.size() / kHardPerScene + 1;
    int taken = 0;
    for (size_t k = 0; k < all.size(); k += step, taken++)
        wrong[all[k].first].push_back(all[k].second);
    for (size_t i = 0; i < levels.size(); i++) addWindows(detector, levels[i], wrong[i], -1, s);
    return taken;
}

PeopleScene figureScene(Rng& rng) {
    return detector_figures::renderPeopleScene(rng, kScene, 3, kMinFigure, kMaxFigure);
}

// w (with the bias last) minimising |w|^2 / 2 + C sum max(0, 1 - y (w.x + b)); each call
// starts from the solution of the previous one, the samples added since with no weight.
class LinearSvm {
  public:
    std::vector<float> train(const Samples& s, Rng& rng) {
        const size_t n = s.x.size(), dim = s.x[0].size();
        if (w_.empty()) w_.assign(dim + 1, 0.0);
        alpha_.resize(n, 0.0);
        for (size_t i = q_.size(); i < n; i++)
            q_.push_back(1 + std::inner_product(s.x[i].begin(), s.x[i].end(), s.x[i].begin(), 0.0));
        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        for (int epoch = 0; epoch < kMaxEpochs; epoch++) {
            std::shuffle(order.begin(), order.end(), rng);
            double pg_max = -1e300, pg_min = 1e300;
            for (size_t i : order) {
                const std::vector<float>& x = s.x[i];
                double dot = w_[dim];
                for (size_t j = 0; j < dim; j++) dot += w_[j] * x[j];
                const double g = s.y[i] * dot - 1;
                double pg = g;
                if (alpha_[i] == 0) pg = std::min(g, 0.0);
                if (alpha_[i] == kC) pg = std::max(g, 0.0);
                pg_max = std::max(pg_max, pg), pg_min = std::min(pg_min, pg);
                if (pg == 0) continue;
                const double old = alpha_[i];
                alpha_[i] = std::clamp(old - g / q_[i], 0.0, kC);
                const double step = (alpha_[i] - old) * s.y[i];
                for (size_t j = 0; j < dim; j++) w_[j] += step * x[j];
                w_[dim] += step;
            }
            if (pg_max - pg_min < kTolerance) break;
        }
        return std::vector<float>(w_.begin(), w_.end());
    }

  private:
    std::vector<double> w_, alpha_, q_;
};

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
    for (int i = 0; i < kFigureScenes; i++) sampleFigures(hog, figureScene(rng), rng, samples);
    const long positives = std::count(samples.y.begin(), samples.y.end(), 1);
    for (int i = 0; i < kBackgroundScenes; i++)
        sampleBackground(hog, detector_figures::renderBackground(rng, kScene.width, kScene.height),
                         rng, samples);
    LinearSvm svm;
    std::vector<float> w = svm.train(samples, rng);
    printf("initial: %ld positives, %zu samples, training error %.4f\n", positives,
           samples.x.size(), trainingError(samples, w));
    for (int round = 0; round < kRounds; round++) {
        gx::HOGDescriptor detector;
        detector.setSVMDetector(w);
        int hard = 0;
        for (int i = 0; i < kMiningScenes; i++) {
            // Every other scene without figures: false alarms on backgrounds alone.
            const PeopleScene scene = i % 2 ? PeopleScene{detector_figures::renderBackground(
                                                              rng, kScene.width, kScene.height),
                                                          {}}
                                            : figureScene(rng);
            hard += mineScene(detector, scene, samples);
        }
        w = svm.train(samples, rng);
        printf("round %d: %d hard negatives, %zu samples, training error %.4f\n", round + 1, hard,
               samples.x.size(), trainingError(samples, w));
    }
    if (!writeSource(argv[1], w)) {
        fprintf(stderr, "train_people_detector: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
