// The normal Bayes classifier: class statistics, the decision rule and the model file.
#include "lrn/nbayes.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "lrn_util.hpp"
#include "model_io.hpp"

using namespace gx::lrn;

// A var_all of 0 means there are no statistics yet; train then starts afresh even when asked to
// update.
GxNormalBayesClassifier::GxNormalBayesClassifier() : var_all(0), var_count(0) {
    default_model_name = "my_nb";
}

// Since the delegated constructor has completed by then, an exception from train still runs the
// destructor.
GxNormalBayesClassifier::GxNormalBayesClassifier(const GxMat* train_data, const GxMat* responses,
                                                 const GxMat* var_idx_, const GxMat* sample_idx)
    : GxNormalBayesClassifier() {
    train(train_data, responses, var_idx_, sample_idx, false);
}

GxNormalBayesClassifier::~GxNormalBayesClassifier() = default;

// Empty labels make predict and write refuse the model, and the zero var_all makes the next
// training a fresh one.
void GxNormalBayesClassifier::clear() {
    var_all = var_count = 0;
    for (std::vector<double>* v : {&count, &sum, &mean, &inv_cov, &log_det, &log_prior}) v->clear();
    var_idx.clear();
    labels.clear();
}

// Training keeps raw sums per class instead of means and covariances, so an update can simply add
// new samples to them. Each class owns stride doubles in sum: d sums of the variables, then the d
// by d sums of products. With d = 2 the stride is 6, and the product of variables 1 and 0 sits at
// offset 2 + 1 * 2 + 0 = 4.
bool GxNormalBayesClassifier::train(const GxMat* train_data, const GxMat* responses,
                                    const GxMat* var_idx_, const GxMat* sample_idx, bool update) {
    check_samples(train_data, update && var_all ? var_all : -1);
    if (vector_length(responses, "responses") != train_data->rows)
        GX_Error(GX_ERR_UNMATCHED_SIZES, "responses must hold one value per sample");
    std::vector<int> rows = index_list(sample_idx, train_data->rows, "sample_idx", false);
    std::vector<int> cols = index_list(var_idx_, train_data->cols, "var_idx", false);
    // The size and index checks up to here come before clear, so failing one of them leaves the
    // earlier model as it was.
    if (rows.empty() || cols.empty()) GX_Error(GX_ERR_BAD_SIZE, "no samples or no variables");
    if (!update || !var_all) {
        clear();
        var_all = train_data->cols;
        var_idx = cols;
        // Keep the selected columns in this order; the sums, means and matrices are laid out by
        // position in var_idx, not by column number.
        var_count = (int)cols.size();
    } else if (cols != var_idx) {
        GX_Error(GX_ERR_BAD_ARG, "an update must use the same variables");
    }
    const int d = var_count, stride = d + d * d;
    std::vector<int> new_labels = class_labels(responses, rows);
    // merge the labels, keeping the statistics of the known classes
    std::vector<int> all = labels;
    // The merged list is sorted and free of duplicates, which the binary searches below need.
    // Known labels 1, 3 with new labels 2, 3 give 1, 2, 3, so the statistics of class 3 move from
    // slot 1 to slot 2.
    all.insert(all.end(), new_labels.begin(), new_labels.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    std::vector<double> c(all.size(), 0.0), s(all.size() * stride, 0.0);
    for (size_t i = 0; i < labels.size(); i++) {
        // Every old label is in the merged list, so the search hits it exactly and k is its new
        // slot.
        size_t k = std::lower_bound(all.begin(), all.end(), labels[i]) - all.begin();
        c[k] = count[i];
        std::copy(&sum[i * stride], &sum[i * stride] + stride, &s[k * stride]);
    }
    std::vector<double> x(d);
    for (int r : rows) {
        // This rounding has to agree with that of class_labels; a label absent from the list would
        // land in a neighbour's slot or past the end.
        int label = (int)std::lrint(vector_at(responses, r));
        size_t k = std::lower_bound(all.begin(), all.end(), label) - all.begin();
        const float* p = row_ptr(train_data, r);
        for (int v = 0; v < d; v++) x[v] = p[var_idx[v]];
        double* sk = &s[k * stride];
        c[k] += 1;
        for (int v = 0; v < d; v++) sk[v] += x[v];
        // Both halves of the symmetric product matrix are filled, as update_model reads the full
        // square.
        for (int a = 0; a < d; a++)
            for (int b = 0; b < d; b++) sk[d + a * d + b] += x[a] * x[b];
    }
    // The members are replaced together before update_model, which works from them and not from
    // the local copies.
    labels = all;
    count = c;
    sum = s;
    try {
        // This throws when a class has a single sample. On an update the handler then drops the
        // earlier statistics as well, not just the new samples.
        update_model();
    } catch (...) {
        clear(); // nothing of a failed training stays
        throw;
    }
    return true;
}

// Derives everything predict needs from count and sum, so it must run after each change to them.
// The covariance is the product sum less n times the product of the means, over n - 1. For the
// values 1 and 3 of one variable the sum is 4, the product sum 10 and the mean 2, giving (10 - 2 *
// 2 * 2) / 1 = 2.
void GxNormalBayesClassifier::update_model() {
    const int d = var_count, m = (int)labels.size(), stride = d + d * d;
    double total = 0;
    for (double c : count) total += c;
    mean.assign((size_t)m * d, 0.0);
    inv_cov.assign((size_t)m * d * d, 0.0);
    log_det.assign(m, 0.0);
    log_prior.assign(m, 0.0);
    for (int k = 0; k < m; k++) {
        // One sample would make the divisor n - 1 zero.
        if (count[k] < 2) GX_Error(GX_ERR_BAD_SIZE, "every class needs at least two samples");
        const double n = count[k], *sk = &sum[(size_t)k * stride];
        double* mu = &mean[(size_t)k * d];
        for (int v = 0; v < d; v++) mu[v] = sk[v] / n;
        std::vector<double> cov((size_t)d * d);
        double trace = 0;
        for (int a = 0; a < d; a++) {
            for (int b = 0; b < d; b++)
                cov[a * d + b] = (sk[d + a * d + b] - n * mu[a] * mu[b]) / (n - 1);
            trace += cov[a * d + a];
        }
        // a ridge keeps constant or collinear variables from making the matrix singular
        double ridge = std::max(trace / d * 1e-9, 1e-12);
        for (int a = 0; a < d; a++) cov[a * d + a] += ridge;
        // The inverse replaces cov in place, so after a failure the covariance is rebuilt from the
        // sums before a ridge 1000 times larger is added, for example 1e-12, then 1e-9, then 1e-6.
        while (!invert_spd(cov, d, &log_det[k])) {
            for (int a = 0; a < d; a++)
                for (int b = 0; b < d; b++)
                    cov[a * d + b] = (sk[d + a * d + b] - n * mu[a] * mu[b]) / (n - 1);
            ridge *= 1000;
            for (int a = 0; a < d; a++) cov[a * d + a] += ridge;
        }
        std::copy(cov.begin(), cov.end(), &inv_cov[(size_t)k * d * d]);
        // The prior is the class's share of the training samples: 30 of 100 gives log 0.3.
        log_prior[k] = std::log(n / total);
    }
}

// Gives each row the label of the class with the lowest score and returns the label of the first
// row; results may be null when that one is enough. Samples must have the full var_all columns,
// since var_idx picks the used ones here.
float GxNormalBayesClassifier::predict(const GxMat* samples, GxMat* results) const {
    if (labels.empty()) GX_Error(GX_ERR_GENERAL, "the model has not been trained yet");
    check_samples(samples, var_all);
    if (results && vector_length(results, "results") != samples->rows)
        GX_Error(GX_ERR_UNMATCHED_SIZES, "results must hold one element per sample");
    const int d = var_count, m = (int)labels.size(), n = samples->rows;
    // per block of samples and per class, the differences to the class mean and their
    // Mahalanobis distances by one matrix product
    const int block = std::max(1, std::min(n, (1 << 18) / d));
    std::vector<double> diff((size_t)block * d), work, maha(block), best_score(block);
    std::vector<int> best(block);
    float first = 0;
    for (int r0 = 0; r0 < n; r0 += block) {
        const int rows = std::min(block, n - r0);
        // The scores are reused from block to block and must start high again for each.
        std::fill(best_score.begin(), best_score.end(), DBL_MAX);
        for (int k = 0; k < m; k++) {
            const double* mu = &mean[(size_t)k * d];
            for (int i = 0; i < rows; i++) {
                const float* p = row_ptr(samples, r0 + i);
                for (int v = 0; v < d; v++) diff[(size_t)i * d + v] = p[var_idx[v]] - mu[v];
            }
            mahalanobis_rows(diff.data(), rows, d, &inv_cov[(size_t)k * d * d], work, maha.data());
            // -2 log of the posterior, up to a constant
            const double offset = log_det[k] - 2 * log_prior[k];
            for (int i = 0; i < rows; i++)
                if (maha[i] + offset < best_score[i]) best_score[i] = maha[i] + offset, best[i] = k;
        }
        for (int i = 0; i < rows; i++)
            if (results) set_vector(results, r0 + i, labels[best[i]]);
        if (r0 == 0) first = (float)labels[best[0]];
    }
    return first;
}

// The raw sums are stored beside the values derived from them: the first allow further updates
// after loading, the second let predict work without update_model.
void GxNormalBayesClassifier::write(GxFileStorage* fs, const char* name) const {
    if (labels.empty()) GX_Error(GX_ERR_GENERAL, "the model has not been trained yet");
    const int d = var_count, m = (int)labels.size();
    gxStartWriteStruct(fs, name, GX_NODE_MAP);
    gxWriteInt(fs, "var_all", var_all);
    gxWriteInt(fs, "var_count", var_count);
    write_ints(fs, "var_idx", var_idx.data(), d);
    write_ints(fs, "cls_labels", labels.data(), m);
    write_reals(fs, "count", count.data(), m);
    write_reals(fs, "sums", sum.data(), (int)sum.size());
    write_reals(fs, "means", mean.data(), m * d);
    write_reals(fs, "inv_covs", inv_cov.data(), m * d * d);
    write_reals(fs, "log_det", log_det.data(), m);
    write_reals(fs, "log_prior", log_prior.data(), m);
    gxEndWriteStruct(fs);
}

// Sizes are read and checked before the lists that depend on them, and a failure at any step
// leaves an untrained model.
void GxNormalBayesClassifier::read(GxFileStorage* fs, GxFileNode* node) {
    clear();
    try {
        // The limit of 4096 variables keeps d * d + d well inside an int in the checks below.
        var_all = read_int(fs, node, "var_all", 1, 1 << 12);
        var_count = read_int(fs, node, "var_count", 1, var_all);
        const int d = var_count;
        var_idx = read_ints(fs, node, "var_idx", d);
        // Strictly increasing indices below var_all rule out duplicates and keep the row accesses
        // of predict within the sample.
        for (int v = 0; v < d; v++)
            if (var_idx[v] < 0 || var_idx[v] >= var_all || (v && var_idx[v] <= var_idx[v - 1]))
                GX_Error(GX_ERR_PARSE_ERROR, "model file: var_idx is not an increasing list");
        labels = read_ints(fs, node, "cls_labels", -1);
        const int m = (int)labels.size();
        // The bound on m keeps the int products below from overflowing, as m * (d * d + d) cannot
        // exceed 2^26. With d = 10 at most 610080 classes pass.
        if (m < 1 || m > (1 << 26) / (d * d + d))
            GX_Error(GX_ERR_PARSE_ERROR, "model file: a wrong number of classes");
        // A repeated label would make two classes share a slot in a later update, one overwriting
        // the other's statistics.
        for (int k = 1; k < m; k++)
            if (labels[k] <= labels[k - 1])
                GX_Error(GX_ERR_PARSE_ERROR, "model file: class labels are not increasing");
        count = read_reals(fs, node, "count", m);
        sum = read_reals(fs, node, "sums", m * (d + d * d));
        mean = read_reals(fs, node, "means", m * d);
        inv_cov = read_reals(fs, node, "inv_covs", m * d * d);
        log_det = read_reals(fs, node, "log_det", m);
        log_prior = read_reals(fs, node, "log_prior", m);
    } catch (...) {
        clear();
        throw;
    }
}
