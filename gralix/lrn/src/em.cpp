// Expectation-maximisation of normal mixtures: starts, the two steps, prediction and the model
// file.
#include "lrn/em.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "gycore/arithm.h"
#include "lrn_util.hpp"
#include "model_io.hpp"

using namespace gx::lrn;

namespace {
// The natural logarithm of 2 pi; the log density of a normal distribution needs it once per
// dimension.
const double log_2pi = 1.8378770664093453;
// Samples per block of the matrix products of both steps.
const int block_rows = 2048;

// Element (r, c) of a one-channel 32F or 64F matrix.
double element(const GxMat* m, int r, int c) {
    // The step counts bytes, so the row is found on a byte pointer first and only then read as
    // float or double.
    const uchar* row = m->data.ptr + (size_t)r * m->step;
    return GX_MAT_DEPTH(m->type) == GX_64F ? ((const double*)row)[c] : ((const float*)row)[c];
}

// Raises an error unless the matrix has exactly this shape, so orientation matters: weights asked
// for as 1 x k are refused as k x 1.
void check_real_matrix(const GxMat* m, int rows, int cols, const char* what) {
    if (!GX_IS_MAT(m) || (GX_MAT_TYPE(m->type) != GX_32FC1 && GX_MAT_TYPE(m->type) != GX_64FC1) ||
        m->rows != rows || m->cols != cols)
        GX_Error_(GX_ERR_BAD_ARG, ("%s must be a %d x %d 32F or 64F matrix", what, rows, cols));
}
} // namespace

GxEMParams::GxEMParams() : GxEMParams(10) {}

// Only the matrix pointers are kept, so the matrices and the array behind covs must stay alive
// until training has ended.
GxEMParams::GxEMParams(int nclusters_, int cov_mat_type_, int start_step_, GxTermCriteria crit,
                       const GxMat* probs_, const GxMat* weights_, const GxMat* means_,
                       const GxMat** covs_)
    : nclusters(nclusters_), cov_mat_type(cov_mat_type_), start_step(start_step_), probs(probs_),
      weights(weights_), means(means_), covs(covs_), term_crit(crit) {}

// A cluster count of 0 marks an untrained model; predict() and write() test for it.
GxEM::GxEM() : nclusters(0), dims(0), cov_type(COV_MAT_DIAGONAL), log_likelihood(0) {
    default_model_name = "my_em";
}

GxEM::~GxEM() = default;

void GxEM::clear() {
    nclusters = dims = 0;
    cov_type = COV_MAT_DIAGONAL;
    // Emptying the means also matters to m_step(), which takes an empty vector as the sign of its
    // first run.
    for (std::vector<double>* v : {&means, &weights, &covs, &inv_covs, &log_dets, &probs})
        v->clear();
    log_likelihood = 0;
}

// Covariances lie one after another as dims x dims blocks, row by row. With dims = 2, cluster 1
// takes the elements 4 to 7.
std::vector<double> GxEM::get_cov(int k) const {
    if (k < 0 || k >= nclusters) GX_Error(GX_ERR_OUT_OF_RANGE, "no such cluster");
    return std::vector<double>(covs.begin() + (size_t)k * dims * dims,
                               covs.begin() + (size_t)(k + 1) * dims * dims);
}

// Runs fit(), which writes straight into the members, and empties the model when it returns false
// or throws, so a half-built mixture can't be used for prediction.
bool GxEM::train(const GxMat* samples, const GxMat* sample_idx, GxEMParams p, GxMat* labels) {
    clear();
    try {
        bool ok = fit(samples, sample_idx, p, labels);
        if (!ok) clear();
        return ok;
    } catch (...) {
        clear(); // nothing of a failed training stays
        throw;
    }
}

bool GxEM::fit(const GxMat* samples, const GxMat* sample_idx, const GxEMParams& p, GxMat* labels) {
    check_samples(samples, -1);
    std::vector<int> rows = index_list(sample_idx, samples->rows, "sample_idx", false);
    const int n = (int)rows.size(), d = samples->cols, k = p.nclusters;
    // An empty selection is refused here too, since k is at least 1 and then exceeds n; the
    // divisions by n further down rely on this.
    if (k < 1 || k > n || p.cov_mat_type < COV_MAT_SPHERICAL || p.cov_mat_type > COV_MAT_GENERIC ||
        p.start_step < START_AUTO_STEP || p.start_step > START_M_STEP)
        return false;
    // The labels are counted by selected rows, not by all rows of the matrix, and label i belongs
    // to sample rows[i].
    if (labels && (vector_length(labels, "labels") != n || GX_MAT_TYPE(labels->type) != GX_32SC1))
        GX_Error(GX_ERR_BAD_ARG, "labels must be a 32SC1 vector of one element per sample");
    nclusters = k;
    dims = d;
    cov_type = p.cov_mat_type;
    std::vector<double> x((size_t)n * d);
    // The selected rows are packed into one block of doubles, so from here on a sample is known by
    // its place in the selection.
    for (int i = 0; i < n; i++) std::copy_n(row_ptr(samples, rows[i]), d, &x[(size_t)i * d]);

    // The loop below opens with an E step, which needs finished parameters. This start takes them
    // from the caller; the other starts fill the probabilities first and let an M step derive the
    // parameters.
    if (p.start_step == START_E_STEP) {
        if (!p.means) GX_Error(GX_ERR_NULL_POINTER, "the E step start needs the means");
        check_real_matrix(p.means, k, d, "means");
        means.resize((size_t)k * d);
        for (int c = 0; c < k; c++)
            for (int v = 0; v < d; v++) means[(size_t)c * d + v] = element(p.means, c, v);
        weights.assign(k, 1.0 / k);
        if (p.weights) {
            check_real_matrix(p.weights, 1, k, "weights");
            for (int c = 0; c < k; c++) weights[c] = element(p.weights, 0, c);
        }
        // without covariances every cluster starts with the variances of all samples
        std::vector<double> mu(d, 0.0), var(d, 0.0);
        for (int i = 0; i < n; i++)
            for (int v = 0; v < d; v++) mu[v] += x[(size_t)i * d + v] / n;
        for (int i = 0; i < n; i++)
            for (int v = 0; v < d; v++) var[v] += std::pow(x[(size_t)i * d + v] - mu[v], 2) / n;
        covs.assign((size_t)k * d * d, 0.0);
        for (int c = 0; c < k; c++)
            for (int a = 0; a < d; a++)
                for (int b = 0; b < d; b++) {
                    // With d = 2, the element (0, 1) of cluster 1 lands at (1 * 2 + 0) * 2 + 1 =
                    // 5.
                    double& e = covs[((size_t)c * d + a) * d + b];
                    if (p.covs) {
                        check_real_matrix(p.covs[c], d, d, "covariance");
                        e = element(p.covs[c], a, b);
                    } else if (a == b) {
                        // A feature that is the same in all samples has variance 0, which
                        // prepare_densities() would reject; the lower limit keeps it positive.
                        e = std::max(var[a], (double)FLT_EPSILON);
                    }
                }
        // The E step reads the inverses and log determinants, not the covariances, so they must be
        // derived before the loop.
        prepare_densities();
    } else {
        probs.assign((size_t)n * k, 0.0);
        if (p.start_step == START_M_STEP) {
            if (!p.probs) GX_Error(GX_ERR_NULL_POINTER, "the M step start needs the probabilities");
            check_real_matrix(p.probs, n, k, "probs");
            for (int i = 0; i < n; i++)
                for (int c = 0; c < k; c++) probs[(size_t)i * k + c] = element(p.probs, i, c);
        } else {
            // K-means works on a float copy, and the matrix headers only point into these vectors,
            // which therefore have to outlive the call.
            std::vector<float> xf(x.begin(), x.end());
            GxMat xs = gxMat(n, d, GX_32FC1, xf.data());
            std::vector<int> km(n);
            GxMat lab = gxMat(n, 1, GX_32SC1, km.data());
            gxKMeans2(&xs, k, &lab, GxTermCriteria(GX_TERMCRIT_ITER | GX_TERMCRIT_EPS, 100, 0.0), 1,
                      nullptr, GX_KMEANS_PP_CENTERS);
            // Each sample belongs wholly to its K-means cluster at first: with k = 3, label 2
            // gives the row 0, 0, 1.
            for (int i = 0; i < n; i++) probs[(size_t)i * k + km[i]] = 1;
        }
        m_step(x, n);
    }

    const bool by_count = (p.term_crit.type & GX_TERMCRIT_ITER) != 0;
    // Without an iteration limit the loop still ends after 10000 rounds; a limit below 1 is raised
    // to 1.
    const int max_iter = by_count ? std::max(p.term_crit.max_iter, 1) : 10000;
    // A value of -1 switches the convergence test off, while an epsilon of 0 stops only when the
    // likelihood repeats exactly.
    const double eps =
        (p.term_crit.type & GX_TERMCRIT_EPS) ? std::max(p.term_crit.epsilon, 0.0) : -1;
    double prev = 0;
    bool converged = false;
    for (int it = 0; it < max_iter; it++) {
        log_likelihood = e_step(x, n);
        // The change is measured relative to the likelihood itself: with eps = 0.01, going from
        // -1005 to -1000 is a change of 5 against an allowed 10, so training stops. The first
        // round has no earlier value to compare with.
        if (it > 0 && eps >= 0 &&
            std::fabs(log_likelihood - prev) <= eps * std::fabs(log_likelihood)) {
            converged = true;
            break;
        }
        prev = log_likelihood;
        m_step(x, n);
    }
    // A converged loop leaves before the M step, so its probabilities fit the parameters. When the
    // rounds run out, the last M step has moved the parameters, and another E step brings
    // probabilities and likelihood into line with them.
    if (!converged) log_likelihood = e_step(x, n);
    if (labels)
        for (int i = 0; i < n; i++) {
            // The first maximum wins, so equal probabilities give the lower cluster number.
            const double* pi = &probs[(size_t)i * k];
            set_vector(labels, i, (double)(std::max_element(pi, pi + k) - pi));
        }
    return true;
}

// Re-estimates weights, means and covariances from the probabilities left by e_step() or by the
// start, then refreshes the inverses so that an E step can follow directly.
void GxEM::m_step(const std::vector<double>& x, int n) {
    const int k = nclusters, d = dims;
    // This has to be read before the resize below, after which the means are no longer empty.
    bool first = means.empty();
    means.resize((size_t)k * d, 0.0);
    weights.resize(k, 0.0);
    covs.resize((size_t)k * d * d, 0.0);
    // a floor for the variances: a share of the average variance of all samples
    double total_var = 0;
    {
        std::vector<double> mu(d, 0.0);
        for (int i = 0; i < n; i++)
            for (int v = 0; v < d; v++) mu[v] += x[(size_t)i * d + v] / n;
        for (int i = 0; i < n; i++)
            for (int v = 0; v < d; v++) total_var += std::pow(x[(size_t)i * d + v] - mu[v], 2);
        total_var /= (double)n * d;
    }
    // An average variance of 4 gives a floor of 0.000004; the fixed 1e-12 takes over when all
    // samples coincide and the average is 0.
    const double floor = std::max(total_var * 1e-6, 1e-12);
    // the weighted sums of every cluster: probs^T x
    std::vector<double> nk(k, 0.0), sums((size_t)k * d);
    // The soft size of a cluster is the sum of its probabilities: 0.9, 0.5 and 0.1 count as 1.5
    // samples.
    for (int i = 0; i < n; i++)
        for (int c = 0; c < k; c++) nk[c] += probs[(size_t)i * k + c];
    {
        GxMat pm = gxMat(n, k, GX_64FC1, probs.data()), xm = gxMat(n, d, GX_64FC1, (void*)x.data());
        GxMat sm = gxMat(k, d, GX_64FC1, sums.data());
        gxGEMM(&pm, &xm, 1, nullptr, 0, &sm, GX_GEMM_A_T);
    }
    const int block = std::min(n, block_rows);
    std::vector<double> mu(d), cov((size_t)d * d), diff, weighted;
    if (cov_type == COV_MAT_GENERIC) diff.resize((size_t)block * d), weighted.resize(diff.size());
    for (int c = 0; c < k; c++) {
        // The weight is set before the test for an empty cluster, so such a cluster drops to a
        // weight near 0 while its mean and covariance stay as they were. Dividing by its tiny size
        // would make both meaningless.
        weights[c] = nk[c] / n;
        if (nk[c] < 1e-10) {
            // an empty cluster keeps its place (or starts at the overall spread)
            if (first)
                for (int a = 0; a < d; a++) covs[((size_t)c * d + a) * d + a] = total_var;
            continue;
        }
        for (int v = 0; v < d; v++) mu[v] = sums[(size_t)c * d + v] / nk[c];
        // Both branches below add to this buffer, which still holds the previous cluster's result.
        std::fill(cov.begin(), cov.end(), 0.0);
        if (cov_type == COV_MAT_GENERIC) {
            // the weighted scatter, (w (x - mu))^T (x - mu), block by block
            GxMat cm = gxMat(d, d, GX_64FC1, cov.data());
            for (int r0 = 0; r0 < n; r0 += block) {
                // The last block may be shorter: 5000 samples are taken as 2048, 2048 and 904
                // rows.
                const int rows = std::min(block, n - r0);
                for (int i = 0; i < rows; i++) {
                    const double w = probs[(size_t)(r0 + i) * k + c];
                    const double* xi = &x[(size_t)(r0 + i) * d];
                    for (int v = 0; v < d; v++) {
                        diff[(size_t)i * d + v] = xi[v] - mu[v];
                        // Only one factor of the product carries the weight; with it in both, the
                        // probability would enter squared.
                        weighted[(size_t)i * d + v] = w * diff[(size_t)i * d + v];
                    }
                }
                GxMat dm = gxMat(rows, d, GX_64FC1, diff.data());
                GxMat wm = gxMat(rows, d, GX_64FC1, weighted.data());
                // Each block is scaled by 1 / nk and added to what cov already holds, so after the
                // last block it is the covariance itself and needs no further division.
                gxGEMM(&wm, &dm, 1 / nk[c], &cm, 1, &cm, GX_GEMM_A_T);
            }
            // Rounding can leave the two triangles slightly different because the factors are not
            // the same matrix; copying the lower one makes the result exactly symmetric.
            for (int a = 0; a < d; a++)
                for (int b = 0; b < a; b++) cov[b * d + a] = cov[a * d + b];
        } else {
            for (int i = 0; i < n; i++) {
                const double w = probs[(size_t)i * k + c];
                const double* xi = &x[(size_t)i * d];
                // Only the diagonal is summed; the other elements keep the zeros from the fill.
                for (int a = 0; a < d; a++) cov[a * d + a] += w * (xi[a] - mu[a]) * (xi[a] - mu[a]);
            }
            for (int a = 0; a < d; a++) cov[a * d + a] /= nk[c];
        }
        // One variance shared by all dimensions, the mean of the separate ones: 1 and 3 both
        // become 2.
        if (cov_type == COV_MAT_SPHERICAL) {
            double s = 0;
            for (int a = 0; a < d; a++) s += cov[a * d + a];
            for (int a = 0; a < d; a++) cov[a * d + a] = s / d;
        }
        // Added rather than used as a lower limit, and for all three covariance types. It keeps a
        // cluster sitting on a single point from having variance 0, and a generic matrix from
        // being singular when its samples lie in a plane.
        for (int a = 0; a < d; a++) cov[a * d + a] += floor;
        std::copy(mu.begin(), mu.end(), &means[(size_t)c * d]);
        std::copy(cov.begin(), cov.end(), &covs[(size_t)c * d * d]);
    }
    prepare_densities();
}

// Derives from the covariances what log_densities() reads: inverses and log determinants. It must
// run after each change of the covariances; it works on copies and leaves them as they are.
void GxEM::prepare_densities() {
    const int k = nclusters, d = dims;
    inv_covs.assign(covs.begin(), covs.end());
    log_dets.assign(k, 0.0);
    for (int c = 0; c < k; c++) {
        std::vector<double> a(covs.begin() + (size_t)c * d * d,
                              covs.begin() + (size_t)(c + 1) * d * d);
        if (cov_type == COV_MAT_GENERIC) {
            if (!invert_spd(a, d, &log_dets[c]))
                GX_Error(GX_ERR_BAD_ARG, "a covariance matrix is not positive definite");
        } else {
            for (int v = 0; v < d; v++) {
                double s = a[(size_t)v * d + v];
                // Written as a negation so that a variance that is not a number is refused as
                // well.
                if (!(s > 0)) GX_Error(GX_ERR_BAD_ARG, "a variance is not positive");
                // The determinant of a diagonal matrix is the product of its entries; summing
                // logarithms avoids overflow with many dimensions. Variances 2 and 8 give log 16
                // and the inverse entries 0.5 and 0.125.
                log_dets[c] += std::log(s);
                a[(size_t)v * d + v] = 1 / s;
            }
        }
        std::copy(a.begin(), a.end(), &inv_covs[(size_t)c * d * d]);
    }
}

// Fills out, rows x nclusters, with the logarithm of weight times density. The values are not
// normalised over the clusters; e_step() and predict() do that in their own way.
void GxEM::log_densities(const double* x, int rows, double* out) const {
    const int d = dims, k = nclusters;
    std::vector<double> diff((size_t)rows * d), work, maha(rows);
    for (int c = 0; c < k; c++) {
        const double* mu = &means[(size_t)c * d];
        const double* ic = &inv_covs[(size_t)c * d * d];
        for (int i = 0; i < rows; i++)
            for (int v = 0; v < d; v++) diff[(size_t)i * d + v] = x[(size_t)i * d + v] - mu[v];
        if (cov_type == COV_MAT_GENERIC) {
            mahalanobis_rows(diff.data(), rows, d, ic, work, maha.data());
        } else {
            for (int i = 0; i < rows; i++) {
                const double* di = &diff[(size_t)i * d];
                double s = 0;
                for (int a = 0; a < d; a++) s += ic[a * d + a] * di[a] * di[a];
                maha[i] = s;
            }
        }
        const double log_weight = weights[c] > 0 ? std::log(weights[c]) : -DBL_MAX / 4;
        for (int i = 0; i < rows; i++)
            out[(size_t)i * k + c] = log_weight - 0.5 * (d * log_2pi + log_dets[c] + maha[i]);
    }
}

// Turns the current parameters into the probability of every cluster for each sample and returns
// the log likelihood summed over the samples.
double GxEM::e_step(const std::vector<double>& x, int n) {
    const int k = nclusters, d = dims;
    probs.resize((size_t)n * k);
    double ll = 0;
    for (int r0 = 0; r0 < n; r0 += block_rows) {
        const int rows = std::min(block_rows, n - r0);
        // The log densities are written into the probability table itself and normalised there row
        // by row, so no second table is needed.
        double* l = &probs[(size_t)r0 * k];
        log_densities(&x[(size_t)r0 * d], rows, l);
        for (int i = 0; i < rows; i++, l += k) {
            // Subtracting the largest value first keeps the exponentials from all vanishing. Logs
            // of -1000 and -1001 would both give 0; shifted, they give 1 and 0.368, so lse = -1000
            // + log 1.368 = -999.687 and the probabilities are 0.731 and 0.269.
            double top = *std::max_element(l, l + k), s = 0;
            for (int c = 0; c < k; c++) s += std::exp(l[c] - top);
            double lse = top + std::log(s);
            for (int c = 0; c < k; c++) l[c] = std::exp(l[c] - lse);
            ll += lse;
        }
    }
    return ll;
}

float GxEM::predict(const GxMat* sample, GxMat* out_probs) const {
    if (!nclusters) GX_Error(GX_ERR_GENERAL, "the model has not been trained yet");
    if (vector_length(sample, "sample") != dims ||
        (GX_MAT_DEPTH(sample->type) != GX_32F && GX_MAT_DEPTH(sample->type) != GX_64F))
        GX_Error_(GX_ERR_BAD_ARG, ("sample must be a 32F or 64F vector of %d values", dims));
    if (out_probs && vector_length(out_probs, "probs") != nclusters)
        GX_Error(GX_ERR_BAD_SIZE, "probs must hold one element per cluster");
    std::vector<double> x(dims), l(nclusters);
    for (int v = 0; v < dims; v++) x[v] = vector_at(sample, v);
    log_densities(x.data(), 1, l.data());
    // The logs can be compared directly, because normalising would shift all clusters by the same
    // amount.
    int best = (int)(std::max_element(l.begin(), l.end()) - l.begin());
    if (out_probs) {
        double s = 0;
        // Scaled by the best cluster as in e_step(), so the sum is at least 1 and the division is
        // well defined even for a sample far from all means.
        for (int c = 0; c < nclusters; c++) s += std::exp(l[c] - l[best]);
        for (int c = 0; c < nclusters; c++) set_vector(out_probs, c, std::exp(l[c] - l[best]) / s);
    }
    return (float)best;
}

// The inverses and log determinants are stored beside the covariances, so read() can restore them
// without inverting again.
void GxEM::write(GxFileStorage* fs, const char* name) const {
    if (!nclusters) GX_Error(GX_ERR_GENERAL, "the model has not been trained yet");
    const int k = nclusters, d = dims;
    gxStartWriteStruct(fs, name, GX_NODE_MAP);
    gxWriteInt(fs, "nclusters", k);
    gxWriteInt(fs, "var_count", d);
    gxWriteInt(fs, "cov_mat_type", cov_type);
    gxWriteReal(fs, "log_likelihood", log_likelihood);
    write_reals(fs, "weights", weights.data(), k);
    write_reals(fs, "means", means.data(), k * d);
    write_reals(fs, "covs", covs.data(), k * d * d);
    write_reals(fs, "inv_covs", inv_covs.data(), k * d * d);
    write_reals(fs, "log_dets", log_dets.data(), k);
    gxEndWriteStruct(fs);
}

// Replaces the model; the old one is dropped first, and an error midway leaves it empty rather
// than half read.
void GxEM::read(GxFileStorage* fs, GxFileNode* node) {
    clear();
    try {
        nclusters = read_int(fs, node, "nclusters", 1, 1 << 16);
        dims = read_int(fs, node, "var_count", 1, 1 << 12);
        const int k = nclusters, d = dims;
        // Computed in double because the limits above allow 65536 * 4096 * 4096, far beyond an
        // int. Once this test has passed, the int products below can't overflow.
        if ((double)k * d * d > (1 << 26)) GX_Error(GX_ERR_PARSE_ERROR, "model file: too large");
        cov_type = read_int(fs, node, "cov_mat_type", COV_MAT_SPHERICAL, COV_MAT_GENERIC);
        log_likelihood = read_real(fs, node, "log_likelihood");
        weights = read_reals(fs, node, "weights", k);
        means = read_reals(fs, node, "means", k * d);
        covs = read_reals(fs, node, "covs", k * d * d);
        inv_covs = read_reals(fs, node, "inv_covs", k * d * d);
        log_dets = read_reals(fs, node, "log_dets", k);
    } catch (...) {
        clear();
        throw;
    }
}
