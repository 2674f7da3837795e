// Writes learnprobe's data sets (comma-separated tables with a fixed seed) and its two model
// validation files into the folder given on the command line.
//
// Every classification set is a known rule with a known share of flipped labels, so the
// expected test error is known in advance: "mean" is the error of the ideal classifier. The
// runner accepts a test error within 6 "sigma" of it; "sigma" is set so that this band is 4
// spreads of the measured error over the test samples plus a small allowance for the excess
// error of a correct learner.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gycore/error.h"
#include "gycore/persistence.hpp"

namespace {

// Samples and training samples of the larger sets.
const int sample_count = 1500;
const int train_count = 1000;
const int test_count = sample_count - train_count;
// The same for the sets of the slower models (kernel machines, perceptrons).
const int small_count = 240;
const int small_train_count = 160;
const double pi = 3.14159265358979323846;

class Source {
  public:
    explicit Source(unsigned seed) : engine(seed) {}
    double uniform() { return engine() * (1.0 / 4294967296.0); }
    bool chance(double p) { return uniform() < p; }
    double normal() {
        double u = 1.0 - uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * pi * v);
    }

  private:
    std::mt19937 engine;
};

// A row of tokens per sample; "?" marks a missing value.
using Table = std::vector<std::vector<std::string>>;
using RowMaker = std::function<std::vector<std::string>(Source&)>;

std::string number(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

// Four ordered predictors in [0, 1); class 1 inside the box x0 < 0.6, x1 > 0.3; 5% of the
// labels flipped. Ideal error 5%.
std::vector<std::string> boxRow(Source& src) {
    std::vector<std::string> row;
    double x[4];
    for (double& v : x) {
        v = src.uniform();
        row.push_back(number(v));
    }
    bool label = x[0] < 0.6 && x[1] > 0.3;
    if (src.chance(0.05)) label = !label;
    row.push_back(label ? "1" : "0");
    return row;
}

// A colour (categorical, 5% missing) and two ordered predictors (10% missing); class 1 when
// the colour is red or blue and x1 > 0.4; 5% of the labels flipped. With a missing colour
// or x1 the ideal classifier guesses from the rest: clean error 0.045 * 0.6 * 0.5 +
// 0.095 * 0.5 * 0.4 + 0.005 * 0.3 = 3.4%, so 5% + 3.4% * 0.9 = 8.1% in all.
std::vector<std::string> mixedRow(Source& src) {
    static const char* const colours[] = {"red", "green", "blue", "grey"};
    int colour = (int)(src.uniform() * 4);
    double x1 = src.uniform(), x2 = src.uniform();
    bool label = (colour == 0 || colour == 2) && x1 > 0.4;
    if (src.chance(0.05)) label = !label;
    std::vector<std::string> row;
    row.push_back(src.chance(0.05) ? "?" : colours[colour]);
    row.push_back(src.chance(0.1) ? "?" : number(x1));
    row.push_back(src.chance(0.1) ? "?" : number(x2));
    row.push_back(label ? "1" : "0");
    return row;
}

// Regression: y = sin(2 pi x0) + N(0, 0.1^2), x1 is noise. Ideal mean squared error 0.01.
std::vector<std::string> sineRow(Source& src) {
    double x0 = src.uniform(), x1 = src.uniform();
    double y = std::sin(2 * pi * x0) + 0.1 * src.normal();
    return {number(x0), number(x1), number(y)};
}

// Three classes (labels 2, 5, 7) of unit normal spread around (0, 0, 0, 0), (2.5, 0, 0, 0)
// and (0, 2.5, 0, 0); the label comes last, or first with label_first.
std::vector<std::string> blobRow(Source& src, bool label_first) {
    static const int labels[] = {2, 5, 7};
    int k = (int)(src.uniform() * 3);
    std::vector<std::string> row;
    for (int v = 0; v < 4; v++)
        row.push_back(number(src.normal() + ((k == 1 && v == 0) || (k == 2 && v == 1) ? 2.5 : 0)));
    row.insert(label_first ? row.begin() : row.end(), std::to_string(labels[k]));
    return row;
}

std::vector<std::string> blobRowLast(Source& src) {
    return blobRow(src, false);
}

std::vector<std::string> blobRowFirst(Source& src) {
    return blobRow(src, true);
}

struct DataSet {
    const char* name;
    unsigned seed;
    RowMaker row;
    int resp_idx;
    const char* types;
    int samples, train_samples;
};

const DataSet data_sets[] = {
    {"box_noise", 101, boxRow, 4, "ord[0-3],cat[4]", sample_count, train_count},
    {"mixed_missing", 202, mixedRow, 3, "cat[0,3],ord[1-2]", sample_count, train_count},
    {"sine_reg", 303, sineRow, 2, "ord[0-2]", sample_count, train_count},
    {"blobs_a", 404, blobRowLast, 4, "ord[0-3],cat[4]", small_count, small_train_count},
    {"blobs_b", 405, blobRowLast, 4, "ord[0-3],cat[4]", small_count, small_train_count},
    {"blobs_c", 406, blobRowLast, 4, "ord[0-3],cat[4]", small_count, small_train_count},
    {"blobs_d", 407, blobRowLast, 4, "ord[0-3],cat[4]", small_count, small_train_count},
    {"blobs_first", 408, blobRowFirst, 0, "cat[0],ord[1-4]", small_count, small_train_count},
    {"sine_a", 304, sineRow, 2, "ord[0-2]", small_count, small_train_count},
    {"sine_b", 305, sineRow, 2, "ord[0-2]", small_count, small_train_count},
};

bool writeTable(const std::string& path, const DataSet& ds) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    Source src(ds.seed);
    for (int i = 0; i < ds.samples; i++) {
        std::vector<std::string> row = ds.row(src);
        for (size_t c = 0; c < row.size(); c++) fprintf(f, "%s%s", c ? "," : "", row[c].c_str());
        fputc('\n', f);
    }
    return fclose(f) == 0;
}

const DataSet& dataSet(const char* name) {
    for (const DataSet& ds : data_sets)
        if (strcmp(ds.name, name) == 0) return ds;
    GX_Error(GX_ERR_BAD_ARG, name);
}

// One entry of a validation file: a model family run on a data set.
struct Entry {
    const char* model;
    const char* data_set;
    std::function<void(gx::FileStorage&)> model_params;
    double mean, sigma; // sigma < 0: no "result" entry
};

void treeParams(gx::FileStorage& fs, int max_depth, int min_sample_count, int cv_folds,
                int use_surrogate) {
    fs << "max_depth" << max_depth << "min_sample_count" << min_sample_count << "max_categories"
       << 10 << "cv_folds" << cv_folds << "use_surrogate" << use_surrogate << "is_pruned" << 1;
}

void boostParams(gx::FileStorage& fs, const char* type, int weak_count, int max_depth,
                 int use_surrogate) {
    fs << "type" << type << "weak_count" << weak_count << "max_depth" << max_depth
       << "weight_trim_rate" << 0.95 << "use_surrogate" << use_surrogate;
}

void forestParams(gx::FileStorage& fs, int max_depth, int min_sample_count, int nactive_vars,
                  int trees, int use_surrogate) {
    fs << "max_depth" << max_depth << "min_sample_count" << min_sample_count << "max_categories"
       << 10 << "nactive_vars" << nactive_vars << "max_trees_num" << trees << "use_surrogate"
       << use_surrogate;
}

struct SvmSetting {
    const char* svm_type;
    const char* kernel_type;
    double degree, gamma, coef0, C, nu, p;
};

void svmParams(gx::FileStorage& fs, const SvmSetting& s) {
    fs << "svm_type" << s.svm_type << "kernel_type" << s.kernel_type << "degree" << s.degree
       << "gamma" << s.gamma << "coef0" << s.coef0 << "C" << s.C << "nu" << s.nu << "p" << s.p;
}

void annParams(gx::FileStorage& fs, const char* method, double param1, double param2) {
    fs << "train_method" << method << "param1" << param1 << "param2" << param2;
}

// Binomial spread (in percent) of an error rate p measured on the test samples.
double binomialSpread(double p_percent) {
    double p = p_percent / 100;
    return 100 * std::sqrt(p * (1 - p) / test_count);
}

// The "sigma" whose six-fold band, which the runner applies, is 4 spreads plus the allowance.
double bandSigma(double spread, double allowance) {
    return (4 * spread + allowance) / 6;
}

void writeValidation(const std::string& path, const std::vector<Entry>& entries) {
    gx::FileStorage fs(path, gx::FileStorage::WRITE);
    if (!fs.isOpened()) GX_Error(GX_ERR_GENERAL, "cannot write " + path);
    fs << "learnprobe"
       << "{";
    std::vector<std::string> models;
    for (const Entry& e : entries)
        if (std::find(models.begin(), models.end(), e.model) == models.end())
            models.push_back(e.model);
    fs << "run_params"
       << "{";
    for (const std::string& model : models) {
        fs << model << "[";
        for (const Entry& e : entries)
            if (model == e.model) fs << e.data_set;
        fs << "]";
    }
    fs << "}";
    fs << "validation"
       << "{";
    for (const std::string& model : models) {
        fs << model << "{";
        for (const Entry& e : entries) {
            if (model != e.model) continue;
            const DataSet& ds = dataSet(e.data_set);
            fs << e.data_set << "{";
            fs << "data_params"
               << "{"
               << "LS" << ds.train_samples << "resp_idx" << ds.resp_idx << "types" << ds.types
               << "}";
            fs << "model_params"
               << "{";
            e.model_params(fs);
            fs << "}";
            if (e.sigma >= 0)
                fs << "result"
                   << "{"
                   << "iter_count" << 1 << "mean" << e.mean << "sigma" << e.sigma << "}";
            fs << "}";
        }
        fs << "}";
    }
    fs << "}"
       << "}";
    fs.release();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    try {
        for (const DataSet& ds : data_sets) {
            if (!writeTable(dir + ds.name + ".data", ds)) {
                fprintf(stderr, "%s: cannot write %s%s.data\n", argv[0], dir.c_str(), ds.name);
                return 1;
            }
        }
        // A correct learner's excess over the ideal error, added to the 4 spreads: one point
        // for the classifications (the learners here stay within 2 points of the ideal on the
        // box and 3 on the mixed set, whose 4 spreads are 3.9 and 4.9); 0.003 for the sine,
        // whose tree leaves of at least five samples add the noise of their means (up to
        // 0.01 / 5) and the slope inside them.
        const double box_error = 5.0, mixed_error = 8.1;
        const double box_sigma = bandSigma(binomialSpread(box_error), 1.0),
                     mixed_sigma = bandSigma(binomialSpread(mixed_error), 1.0);
        // Mean squared error 0.01; the spread of a mean of 500 squared normal errors is
        // sqrt(2) * 0.01 / sqrt(500).
        const double sine_error = 0.01,
                     sine_sigma = bandSigma(std::sqrt(2.0) * 0.01 / std::sqrt(500.0), 0.003);
        auto tree = [](int depth, int min_count, int folds, int surrogates) {
            return
                [=](gx::FileStorage& fs) { treeParams(fs, depth, min_count, folds, surrogates); };
        };
        auto boost = [](const char* type, int weak, int depth, int surrogates) {
            return [=](gx::FileStorage& fs) { boostParams(fs, type, weak, depth, surrogates); };
        };
        auto forest = [](int depth, int min_count, int nactive, int trees, int surrogates) {
            return [=](gx::FileStorage& fs) {
                forestParams(fs, depth, min_count, nactive, trees, surrogates);
            };
        };
        auto svm = [](SvmSetting setting) {
            return [=](gx::FileStorage& fs) { svmParams(fs, setting); };
        };
        auto ann = [](const char* method, double param1, double param2) {
            return [=](gx::FileStorage& fs) { annParams(fs, method, param1, param2); };
        };
        auto none = [](gx::FileStorage&) {};
        writeValidation(
            dir + "avalidation.xml",
            {{"dtree", "box_noise", tree(8, 5, 10, 0), box_error, box_sigma},
             {"dtree", "mixed_missing", tree(8, 5, 10, 1), mixed_error, mixed_sigma},
             {"dtree", "sine_reg", tree(10, 5, 5, 0), sine_error, sine_sigma},
             {"boost", "box_noise", boost("REAL", 100, 1, 0), box_error, box_sigma},
             {"boost", "mixed_missing", boost("GENTLE", 100, 1, 1), mixed_error, mixed_sigma},
             {"rtrees", "box_noise", forest(10, 5, 2, 50, 0), box_error, box_sigma},
             {"rtrees", "mixed_missing", forest(10, 5, 2, 50, 1), mixed_error, mixed_sigma},
             {"rtrees", "sine_reg", forest(10, 5, 2, 50, 0), sine_error, sine_sigma},
             // one random threshold per variable: all variables are tried
             {"ertrees", "box_noise", forest(10, 5, 4, 50, 0), box_error, box_sigma},
             {"ertrees", "mixed_missing", forest(10, 5, 3, 50, 1), mixed_error, mixed_sigma},
             {"ertrees", "sine_reg", forest(10, 5, 2, 50, 0), sine_error, sine_sigma}});
        writeValidation(dir + "slvalidation.xml",
                        {{"dtree", "box_noise", tree(8, 5, 10, 0), 0, -1},
                         {"dtree", "mixed_missing", tree(8, 5, 10, 1), 0, -1},
                         {"dtree", "sine_reg", tree(10, 5, 5, 0), 0, -1},
                         {"boost", "box_noise", boost("LOGIT", 50, 2, 0), 0, -1},
                         {"boost", "mixed_missing", boost("DISCRETE", 50, 1, 1), 0, -1},
                         {"nbayes", "blobs_a", none, 0, -1},
                         {"nbayes", "blobs_b", none, 0, -1},
                         {"svm", "blobs_a", svm({"C_SVC", "RBF", 0, 0.5, 0, 10, 0, 0}), 0, -1},
                         {"svm", "blobs_b", svm({"NU_SVC", "POLY", 2, 0.5, 1, 0, 0.3, 0}), 0, -1},
                         {"svm", "blobs_c", svm({"ONE_CLASS", "RBF", 0, 0.5, 0, 0, 0.2, 0}), 0, -1},
                         {"svm", "blobs_d", svm({"C_SVC", "SIGMOID", 0, 0.05, 0, 1, 0, 0}), 0, -1},
                         {"svm", "sine_a", svm({"EPS_SVR", "LINEAR", 0, 0, 0, 1, 0, 0.1}), 0, -1},
                         {"svm", "sine_b", svm({"NU_SVR", "RBF", 0, 5, 0, 10, 0.5, 0}), 0, -1},
                         {"ann", "blobs_a", ann("BACKPROP", 0.1, 0.1), 0, -1},
                         {"ann", "blobs_first", ann("RPROP", 0.1, 1.1920928955078125e-07), 0, -1},
                         {"rtrees", "box_noise", forest(10, 5, 2, 30, 0), 0, -1},
                         {"rtrees", "mixed_missing", forest(10, 5, 2, 30, 1), 0, -1},
                         {"rtrees", "sine_reg", forest(10, 5, 1, 30, 0), 0, -1},
                         {"ertrees", "box_noise", forest(10, 5, 2, 30, 0), 0, -1},
                         {"ertrees", "mixed_missing", forest(10, 5, 2, 30, 1), 0, -1},
                         {"ertrees", "sine_reg", forest(10, 5, 1, 30, 0), 0, -1}});
    } catch (const std::exception& e) {
        fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
