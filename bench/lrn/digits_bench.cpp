// Times one model on a table written by digits_vs_peer.py: for every fold, training on the
// other folds and predicting the fold, each the fastest of some repeats in processor time. Prints
// the mean seconds per fold of both, the mean accuracy (or the share of inliers for the one-class
// SVM, nothing for EM) and a model figure (support vectors, epochs, trees, EM's log-likelihood per
// sample).
//
// usage: lrn_digits_bench <table> <model> [repeats]
// The table: a line "rows cols folds", then one line per row: its fold, its label, its values.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gycore/array.h"
#include "lrn/lrn.h"

namespace {

// Row i has its fold in fold[i], its label in label[i] and its values in x from i * cols on.
struct Table {
    int rows = 0, cols = 0, folds = 0;
    std::vector<int> fold, label;
    std::vector<float> x;
};

// A file that cannot be opened fails at the first extraction, like a malformed header. At least
// two folds are required, since with one there would be no other fold to train on. On false t may
// be partly filled; text after the last row is not read.
bool load(const char* path, Table& t) {
    std::ifstream in(path);
    if (!(in >> t.rows >> t.cols >> t.folds) || t.rows < 1 || t.cols < 1 || t.folds < 2)
        return false;
    t.fold.resize(t.rows);
    t.label.resize(t.rows);
    t.x.resize((size_t)t.rows * t.cols);
    for (int i = 0; i < t.rows; i++) {
        if (!(in >> t.fold[i] >> t.label[i])) return false;
        for (int j = 0; j < t.cols; j++)
            if (!(in >> t.x[(size_t)i * t.cols + j])) return false;
    }
    return true;
}

// Rows of one part of a fold split, as matrices the models take.
struct Part {
    // x and y own the numbers while xm and ym are headers pointing into them. A copied Part would
    // have headers that still point into the original's vectors, so parts are passed by reference.
    int n, d;
    std::vector<float> x, y;
    std::vector<int> label;
    GxMat xm, ym;
    // Comparing the fold test with held_out serves both halves. For fold 2 and held_out false, a
    // row of fold 2 gives true == false and is skipped, while a row of fold 0 gives false == false
    // and is taken.
    Part(const Table& t, int fold, bool held_out) : n(0), d(t.cols) {
        for (int i = 0; i < t.rows; i++)
            if ((t.fold[i] == fold) == held_out) {
                x.insert(x.end(), &t.x[(size_t)i * d], &t.x[(size_t)(i + 1) * d]);
                y.push_back((float)t.label[i]);
                label.push_back(t.label[i]);
                n++;
            }
        // The headers are set only after the loop, because growing the vectors may move their
        // storage.
        xm = gxMat(n, d, GX_32FC1, x.data());
        ym = gxMat(n, 1, GX_32FC1, y.data());
    }
    // A one-row header over sample i without copying; i must be below n, and the header is valid
    // as long as the Part lives.
    GxMat row(int i) { return gxMat(1, d, GX_32FC1, &x[(size_t)i * d]); }
};

// 1 / (columns x variance of all values), the scale a gamma of "scale" takes.
double scale_gamma(const Part& p) {
    // Variance is the mean of the squares less the square of the mean. The values 0, 0, 2, 2 in
    // two columns have mean 1 and mean square 2, so variance 1 and result 1 / (2 * 1) = 0.5. The
    // values must not all be equal, or the variance is 0.
    double s = 0, s2 = 0;
    for (float v : p.x) s += v, s2 += (double)v * v;
    double m = s / p.x.size();
    return 1.0 / (p.d * (s2 / p.x.size() - m * m));
}

// A model's training and its predictions of the held-out part: the labels (or +1 / -1).
struct Model {
    // train must run before predict: both functions hold the same model object, and predict uses
    // what the last training left in it.
    std::function<double(Part&)> train; // returns the model figure
    std::function<void(Part&, int*)> predict;
};

// Both lambdas capture the shared pointer by value, so the classifier outlives this function and
// the predictions see the trained state. The other factories below work the same way.
Model svm(int type, int kernel, double degree, double coef0, bool scale) {
    auto m = std::make_shared<GxSVM>();
    Model r;
    r.train = [=](Part& p) {
        GxSVMParams q;
        q.svm_type = type;
        q.kernel_type = kernel;
        q.degree = degree;
        q.coef0 = coef0;
        q.C = 1;
        q.nu = 0.1;
        // The scale comes from the training part alone, so the held-out rows do not influence it.
        // Without scale, 64 columns give 1 / 64 = 0.015625.
        q.gamma = scale ? scale_gamma(p) : 1.0 / p.d;
        m->train(&p.xm, &p.ym, nullptr, nullptr, q);
        return (double)m->get_support_vector_count();
    };
    r.predict = [=](Part& p, int* out) {
        for (int i = 0; i < p.n; i++) {
            GxMat s = p.row(i);
            // Rounding instead of truncating keeps a label that comes back as 6.9999 from turning
            // into 6.
            out[i] = (int)std::lrint(m->predict(&s));
        }
    };
    return r;
}

// Either kind of forest is held through a GxRTrees pointer, so one pair of lambdas serves both.
Model forest(bool extra) {
    std::shared_ptr<GxRTrees> f =
        extra ? std::make_shared<GxERTrees>() : std::make_shared<GxRTrees>();
    Model r;
    r.train = [=](Part& p) {
        // One entry per column plus a last one for the response. Marking that one categorical
        // makes the labels classes instead of quantities to regress on.
        std::vector<uchar> t(p.d + 1, GX_VAR_ORDERED);
        t[p.d] = GX_VAR_CATEGORICAL;
        GxMat types = gxMat(1, p.d + 1, GX_8UC1, t.data());
        // The rounded square root of the column count is passed, 8 for 64 columns. With only the
        // iteration flag set, the number of trees ends the training.
        GxRTParams q(25, 2, 0, false, 10, nullptr, false, (int)std::lrint(std::sqrt(p.d)), 100, 0,
                     GX_TERMCRIT_ITER);
        f->train(&p.xm, GX_ROW_SAMPLE, &p.ym, nullptr, nullptr, &types, nullptr, q);
        return (double)f->get_tree_count();
    };
    r.predict = [=](Part& p, int* out) {
        for (int i = 0; i < p.n; i++) {
            GxMat s = p.row(i);
            out[i] = (int)std::lrint(f->predict(&s));
        }
    };
    return r;
}

// Labels must be 0 to 9, since they index the ten outputs. create runs at every training, so each
// repeat and fold sets up the network again for its column count.
Model mlp() {
    auto m = std::make_shared<GxANN_MLP>();
    Model r;
    r.train = [=](Part& p) {
        int sizes[] = {p.d, 32, 10};
        GxMat layers = gxMat(1, 3, GX_32SC1, sizes);
        m->create(&layers, GxANN_MLP::SIGMOID_SYM);
        std::vector<float> out((size_t)p.n * 10, -1.f);
        // Targets are 1 for the sample's class and -1 elsewhere, to suit the symmetric sigmoid.
        // Label 3 in row 2 sets element 23.
        for (int i = 0; i < p.n; i++) out[(size_t)i * 10 + p.label[i]] = 1;
        GxMat om = gxMat(p.n, 10, GX_32FC1, out.data());
        GxANN_MLP_TrainParams q(GxTermCriteria(GX_TERMCRIT_ITER, 300, 0),
                                GxANN_MLP_TrainParams::RPROP, 0.1, FLT_EPSILON);
        return (double)m->train(&p.xm, &om, nullptr, nullptr, q);
    };
    r.predict = [=](Part& p, int* out) {
        std::vector<float> o((size_t)p.n * 10);
        GxMat om = gxMat(p.n, 10, GX_32FC1, o.data());
        m->predict(&p.xm, &om);
        for (int i = 0; i < p.n; i++) {
            const float* oi = &o[(size_t)i * 10];
            // The class is the position of the largest output; on a tie the lowest class wins.
            out[i] = (int)(std::max_element(oi, oi + 10) - oi);
        }
    };
    return r;
}

// Trains without labels, so the predictions are cluster numbers that need not match the digits;
// main therefore leaves the score at 0 for this model.
Model em() {
    auto m = std::make_shared<GxEM>();
    Model r;
    r.train = [=](Part& p) {
        GxEMParams q(10, GxEM::COV_MAT_GENERIC, GxEM::START_AUTO_STEP,
                     GxTermCriteria(GX_TERMCRIT_ITER, 100, 0));
        m->train(&p.xm, nullptr, q);
        return m->get_log_likelihood() / p.n;
    };
    r.predict = [=](Part& p, int* out) {
        for (int i = 0; i < p.n; i++) {
            GxMat s = p.row(i);
            out[i] = (int)m->predict(&s);
        }
    };
    return r;
}

// Predicts all rows in one call, unlike the models above that go row by row. It has no model
// figure, so train returns 0.
Model nbayes() {
    auto m = std::make_shared<GxNormalBayesClassifier>();
    Model r;
    r.train = [=](Part& p) {
        m->train(&p.xm, &p.ym);
        return 0.0;
    };
    r.predict = [=](Part& p, int* out) {
        std::vector<float> o(p.n);
        GxMat om = gxMat(p.n, 1, GX_32FC1, o.data());
        m->predict(&p.xm, &om);
        for (int i = 0; i < p.n; i++) out[i] = (int)std::lrint(o[i]);
    };
    return r;
}

// The neighbour count 5 appears in both training and search; change the two together.
Model knearest() {
    auto m = std::make_shared<GxKNearest>();
    Model r;
    r.train = [=](Part& p) {
        m->train(&p.xm, &p.ym, nullptr, false, 5);
        return 0.0;
    };
    r.predict = [=](Part& p, int* out) {
        std::vector<float> o(p.n);
        GxMat om = gxMat(p.n, 1, GX_32FC1, o.data());
        m->find_nearest(&p.xm, 5, &om);
        for (int i = 0; i < p.n; i++) out[i] = (int)std::lrint(o[i]);
    };
    return r;
}

// An unknown name returns false and leaves m unset. The names "one_class" and "em" are compared
// again in main, and the usage text repeats the whole list, so a renamed model must change there
// too.
bool make_model(const std::string& name, Model& m) {
    if (name == "svc_rbf")
        m = svm(GxSVM::C_SVC, GxSVM::RBF, 0, 0, false);
    else if (name == "svc_linear")
        m = svm(GxSVM::C_SVC, GxSVM::LINEAR, 0, 0, false);
    else if (name == "svc_poly")
        m = svm(GxSVM::C_SVC, GxSVM::POLY, 3, 1, true);
    else if (name == "one_class")
        m = svm(GxSVM::ONE_CLASS, GxSVM::RBF, 0, 0, true);
    else if (name == "rtrees")
        m = forest(false);
    else if (name == "ertrees")
        m = forest(true);
    else if (name == "mlp")
        m = mlp();
    else if (name == "em")
        m = em();
    else if (name == "nbayes")
        m = nbayes();
    else if (name == "knearest")
        m = knearest();
    else
        return false;
    return true;
}

// Processor time of the process: single-threaded work measured apart from the machine's load.
double cpu_seconds() {
    // This clock adds up the time of all threads of the process, so a model that ran in parallel
    // would not look faster by it.
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

double seconds(const std::function<void()>& f) {
    double start = cpu_seconds();
    f();
    return cpu_seconds() - start;
}

} // namespace

int main(int argc, char** argv) {
    Table t;
    Model model;
    // The order matters: argv[1] and argv[2] are read only once argc shows that they exist.
    if (argc < 3 || !load(argv[1], t) || !make_model(argv[2], model)) {
        std::fprintf(stderr, "usage: lrn_digits_bench <table> <model> [repeats]\n"
                             "(the table from digits_vs_peer.py; models: svc_rbf svc_linear "
                             "svc_poly one_class rtrees ertrees mlp em nbayes knearest)\n");
        return 2;
    }
    // At least one repeat, even for text that atoi turns into 0; otherwise the best times would
    // keep their starting value 1e300.
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    const bool one_class = !std::strcmp(argv[2], "one_class"),
               clusters = !std::strcmp(argv[2], "em");
    double train = 0, predict = 0, score = 0, figure = 0;
    for (int f = 0; f < t.folds; f++) {
        // Both parts are built before the clock starts, so copying the rows is not timed.
        Part fit(t, f, false), test(t, f, true);
        std::vector<int> out(test.n);
        double best_train = 1e300, best_predict = 1e300;
        for (int r = 0; r < repeats; r++) {
            double fig = 0;
            best_train = std::min(best_train, seconds([&] { fig = model.train(fit); }));
            best_predict =
                std::min(best_predict, seconds([&] { model.predict(test, out.data()); }));
            // The figure is taken from the first repeat only, since adding it at each repeat would
            // multiply the mean by their number.
            if (r == 0) figure += fig / t.folds;
        }
        int hits = 0;
        // After the repeats, out holds the last predictions. For the one-class model a hit is an
        // inlier, 1, whatever the label.
        for (int i = 0; i < test.n; i++) hits += one_class ? out[i] == 1 : out[i] == test.label[i];
        train += best_train / t.folds;
        predict += best_predict / t.folds;
        // Folds weigh equally whatever their size: 90 of 100 and 40 of 50 give (0.9 + 0.8) / 2 =
        // 0.85, not 130 / 150. Each fold needs at least one row for the division.
        if (!clusters) score += (double)hits / test.n / t.folds;
    }
    std::printf("train %.6f predict %.6f score %.4f figure %.4f\n", train, predict, score, figure);
    return 0;
}
