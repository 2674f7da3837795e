// The matrix-product paths of the models against plain per-sample reference routines, on
// random data with many exact ties.
#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

#include "lrn_test_util.hpp"

using namespace lrntest;

namespace {

// Samples on a coarse grid (many equal distances) or uniform, in d dimensions.
Mat random_points(int n, int d, gx::RNG& rng, bool grid) {
    // On the grid each coordinate is 0, 1, 2 or 3, so squared distances are small integers and
    // several samples often lie equally far from a query.
    Mat m(n, d, GX_32FC1);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < d; j++) m.f(i, j) = grid ? (float)(rng.next() % 4) : (float)rng;
    return m;
}

// The k nearest rows of s to x by a full scan: float differences squared and summed in double,
// ties to the earlier row.
std::vector<int> scan_nearest(const Mat& s, const float* x, int k, std::vector<double>& d) {
    const int n = s.m->rows, dims = s.m->cols;
    d.assign(n, 0);
    for (int j = 0; j < n; j++) {
        // The step counts bytes, so the row address is worked out on the byte pointer and cast to
        // float afterwards; widening j first keeps the product out of int range limits.
        const float* p = (const float*)(s.m->data.ptr + (size_t)j * s.m->step);
        // The subtraction is done in float and only the product and the sum are in double. The
        // test compares distances for equality, so doing the subtraction in double could change
        // the expected value.
        for (int v = 0; v < dims; v++) d[j] += (double)(x[v] - p[v]) * (x[v] - p[v]);
    }
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // partial_sort is not stable, so the row number is part of the comparison. Distances {4, 1, 1}
    // with k = 2 then give rows 1 and 2, in that order. The caller must keep k within the number
    // of rows.
    std::partial_sort(order.begin(), order.begin() + k, order.end(),
                      [&](int a, int b) { return d[a] < d[b] || (d[a] == d[b] && a < b); });
    order.resize(k);
    return order;
}

} // namespace

// Runs 24 random data sets of 150 queries each through find_nearest and through scan_nearest, and
// requires the same neighbours in the same order with equal distances, not merely close ones.
TEST(KNearest, NeighboursAreThoseOfAFullScan) {
    gx::RNG rng(2024);
    int cases = 0;
    for (int trial = 0; trial < 24; trial++) {
        const int n = 1 + (int)(rng.next() % 300), d = 1 + (int)(rng.next() % 20);
        // Capping k at min(n, 12) keeps it within the sample count even when n is 1, as the
        // partial sort in scan_nearest requires.
        const int k = 1 + (int)(rng.next() % std::min(n, 12)), queries = 150;
        // The grid falls on even trials and the offset below on multiples of three, so trials 0,
        // 6, 12 and 18 have both, and trials such as 3 have the offset on uniform data.
        const bool grid = trial % 2 == 0;
        Mat s = random_points(n, d, rng, grid), q = random_points(queries, d, rng, grid);
        // offset far from the origin: the product form then cancels badly
        if (trial % 3 == 0)
            for (Mat* m : {&s, &q})
                for (int i = 0; i < m->m->rows; i++)
                    for (int j = 0; j < d; j++) m->f(i, j) += 1000;
        // every sample's response is its row, so the responses name the neighbours
        Mat rows(n, 1, GX_32FC1), dist(queries, k, GX_32FC1), resp(queries, k, GX_32FC1);
        // Row numbers stay below 300, which float holds exactly, so comparing the responses with
        // == identifies a row without rounding.
        for (int i = 0; i < n; i++) rows.f(i, 0) = (float)i;
        GxKNearest knn(s, rows, nullptr, false, k);
        knn.find_nearest(q, k, nullptr, nullptr, resp, dist);
        std::vector<double> ref_d;
        for (int i = 0; i < queries; i++, cases++) {
            std::vector<int> ref = scan_nearest(s, &q.f(i, 0), k, ref_d);
            for (int j = 0; j < k; j++) {
                ASSERT_EQ(resp.f(i, j), (float)ref[j])
                    << "trial " << trial << " query " << i << " neighbour " << j;
                // The reference is summed in double and rounded to float just once, at the
                // comparison, because the result matrix holds floats.
                ASSERT_EQ(dist.f(i, j), (float)ref_d[ref[j]]);
            }
        }
    }
    // A guard against loops that silently did nothing: 24 trials of 150 queries must have counted
    // up to 3600.
    EXPECT_EQ(cases, 24 * 150);
    // a query of no numbers still gets k neighbours, as the full scan gives some
    Mat s = random_points(50, 3, rng, false), q(1, 3, GX_32FC1), resp(1, 4, GX_32FC1);
    Mat rows(50, 1, GX_32FC1);
    for (int i = 0; i < 50; i++) rows.f(i, 0) = (float)i;
    // With NaN in the query every distance is NaN and every comparison of distances is false, so
    // no order is defined. The check below therefore asks only for row numbers from 0 to 49 and
    // not for particular ones.
    for (int j = 0; j < 3; j++) q.f(0, j) = NAN;
    GxKNearest knn(s, rows, nullptr, false, 4);
    knn.find_nearest(q, 4, nullptr, nullptr, resp);
    for (int j = 0; j < 4; j++) EXPECT_TRUE(resp.f(0, j) >= 0 && resp.f(0, j) < 50);
}

namespace {

// The per-sample decision of the normal Bayes classifier from its statistics: the class of
// the least Mahalanobis distance plus log determinant minus twice the log prior, and the
// gap to the runner-up.
struct BayesProbe : GxNormalBayesClassifier {
    using GxNormalBayesClassifier::GxNormalBayesClassifier;
    // p is a whole sample row: var_idx maps each of the d used variables to its column, while mean
    // and inv_cov are indexed by position among the used variables. The model must be trained
    // before the call.
    int decide(const float* p, double* gap) const {
        const int d = var_count, m = (int)labels.size();
        std::vector<double> score(m);
        for (int k = 0; k < m; k++) {
            // The statistics of all classes lie one after another, d means and d * d matrix
            // entries for each. With d = 3, class 2 has its means from index 6 and its matrix from
            // index 18.
            const double *mu = &mean[(size_t)k * d], *ic = &inv_cov[(size_t)k * d * d];
            double maha = 0;
            for (int a = 0; a < d; a++)
                for (int b = 0; b < d; b++)
                    maha += (p[var_idx[a]] - mu[a]) * ic[a * d + b] * (p[var_idx[b]] - mu[b]);
            // This is minus twice the log of prior times normal density, without the term in d
            // that is the same for every class. The smallest score therefore marks the most
            // probable class.
            score[k] = maha + log_det[k] - 2 * log_prior[k];
        }
        // Positions are sorted instead of the scores, so that the first two entries give both the
        // winner and the gap. With a single class there is no runner-up, and a gap of 1 makes the
        // caller treat the decision as clear.
        std::vector<int> order(m);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return score[a] < score[b]; });
        *gap = m > 1 ? score[order[1]] - score[order[0]] : 1;
        return labels[order[0]];
    }
};

} // namespace

// Trains on eight data sets of growing width and compares predict, called once on all 500 queries,
// with decide on each row.
TEST(NormalBayes, PredictionsAreThoseOfPerSampleScores) {
    gx::RNG rng(77);
    int cases = 0;
    for (int trial = 0; trial < 8; trial++) {
        // The width runs from 2 to 23 and the classes from 2 to 5. Even the smallest class has 50
        // samples (trial 0: n = 100, two classes), more than the widest sample has variables, so a
        // class covariance is not singular for want of samples.
        const int d = 2 + trial * 3, classes = 2 + trial % 4, n = 40 * classes + 10 * d;
        const int queries = 500;
        Mat x(n, d, GX_32FC1), y(n, 1, GX_32FC1), q(queries, d, GX_32FC1);
        for (int i = 0; i < n; i++) {
            // Labels go round in turn, which keeps the classes nearly equal in size. Class c is
            // shifted by c * (j % 3), so columns 0, 3, 6 and so on tell nothing about the class
            // and the others separate it.
            y.f(i, 0) = (float)(i % classes);
            for (int j = 0; j < d; j++)
                x.f(i, j) = (float)(rng.gaussian(1.0) + (i % classes) * (j % 3));
        }
        for (int i = 0; i < queries; i++)
            for (int j = 0; j < d; j++) q.f(i, j) = (float)rng.gaussian(2.0);
        // every other trial skips the first column
        Mat cols(1, d - trial % 2, GX_32SC1);
        // On odd trials the list starts at column 1 and is one shorter: trial 1 has d = 5 and uses
        // columns 1, 2, 3, 4. This catches code that confuses a position in the list with a column
        // number.
        for (int j = 0; j < cols.m->cols; j++) cols.m->data.i[j] = j + trial % 2;
        BayesProbe nb(x, y, cols, nullptr);
        Mat out(queries, 1, GX_32FC1);
        nb.predict(q, out);
        for (int i = 0; i < queries; i++, cases++) {
            double gap;
            int label = nb.decide(&q.f(i, 0), &gap);
            // When two classes score within 1e-9 of each other, rounding in a different order of
            // summation may tip the choice either way, so such a query is counted but its label is
            // not compared.
            if (gap > 1e-9) {
                ASSERT_EQ(out.f(i, 0), (float)label) << "trial " << trial << " query " << i;
            }
        }
    }
    EXPECT_EQ(cases, 8 * 500);
}

namespace {

// Both EM steps of the model against per-sample, per-element sums of the same formulas.
struct EmProbe : GxEM {
    // Sets only the shape of the model. The means, inverse covariances and weights come from
    // m_step, so the test calls setup, fills the posteriors and runs m_step before it uses e_step
    // or the reference densities.
    void setup(int k, int d, int cov) {
        nclusters = k;
        dims = d;
        cov_type = cov;
    }
    using GxEM::e_step;
    using GxEM::m_step;
    // Returned by reference so that the test can put its own n * k table in place, row by sample
    // and column by cluster, as the input of m_step.
    std::vector<double>& posteriors() { return probs; }
    // log of weight times density of every cluster at x
    std::vector<double> reference_log_densities(const double* x) const {
        const int d = dims;
        std::vector<double> out(nclusters);
        for (int c = 0; c < nclusters; c++) {
            const double *mu = &means[(size_t)c * d], *ic = &inv_covs[(size_t)c * d * d];
            // For the covariance types other than the generic one, only the diagonal of the
            // inverse enters the sum; whatever stands off the diagonal is ignored.
            double maha = 0;
            for (int a = 0; a < d; a++)
                for (int b = 0; b < d; b++)
                    if (cov_type == COV_MAT_GENERIC || a == b)
                        maha += (x[a] - mu[a]) * ic[a * d + b] * (x[b] - mu[b]);
            // Kept as a logarithm, because the density of a distant sample can underflow to 0 in
            // double while its logarithm is still an ordinary number.
            out[c] = std::log(weights[c]) - 0.5 * (d * 1.8378770664093453 + log_dets[c] + maha);
        }
        return out;
    }
};

} // namespace

// Runs one M step from random posteriors and then one E step from the resulting model, for each
// covariance type. The M step is checked against direct weighted sums, the E step against
// densities computed from the model's own parameters.
TEST(EM, StepsAreThoseOfPerSampleSums) {
    gx::RNG rng(31);
    // The loop counts through the covariance types as integers, and the same number sets the width
    // d, so each type is tried on data of a different width.
    for (int cov = GxEM::COV_MAT_SPHERICAL; cov <= GxEM::COV_MAT_GENERIC; cov++) {
        // more samples than one block of the matrix products
        const int n = 2500, d = 3 + 4 * cov, k = 3;
        std::vector<double> x((size_t)n * d), w((size_t)n * k);
        for (int i = 0; i < n; i++) {
            for (int v = 0; v < d; v++)
                x[(size_t)i * d + v] = rng.gaussian(1.0) + (i % k) * (v % 2);
            double s = 0;
            // Each weight is stored and added to s in one expression; the next loop divides by s,
            // so the posteriors of a sample sum to 1 as the E step would leave them.
            for (int c = 0; c < k; c++) s += w[(size_t)i * k + c] = (double)rng + 0.01;
            for (int c = 0; c < k; c++) w[(size_t)i * k + c] /= s;
        }
        EmProbe em;
        em.setup(k, d, cov);
        // This is a copy: w keeps the weights that the M step saw, and the reference sums below
        // need them.
        em.posteriors() = w;
        em.m_step(x, n);
        // total_var is the variance averaged over the variables, with every sample weighing the
        // same; dividing by n * d inside the loop does the averaging. It sets the size of the term
        // added to the covariance diagonal.
        double total_var = 0;
        for (int v = 0; v < d; v++) {
            double m = 0, s = 0;
            for (int i = 0; i < n; i++) m += x[(size_t)i * d + v] / n;
            for (int i = 0; i < n; i++) s += std::pow(x[(size_t)i * d + v] - m, 2);
            total_var += s / ((double)n * d);
        }
        for (int c = 0; c < k; c++) {
            // nk is the summed weight of cluster c, a fractional sample count. It divides the
            // weighted sums to give the mean and covariance, and nk / n is the expected cluster
            // weight.
            double nk = 0;
            std::vector<double> mu(d, 0.0);
            for (int i = 0; i < n; i++) {
                nk += w[(size_t)i * k + c];
                for (int v = 0; v < d; v++) mu[v] += w[(size_t)i * k + c] * x[(size_t)i * d + v];
            }
            for (double& m : mu) m /= nk;
            EXPECT_NEAR(em.get_weights()[c], nk / n, 1e-12);
            std::vector<double> got = em.get_cov(c);
            for (int a = 0; a < d; a++) {
                EXPECT_NEAR(em.get_means()[(size_t)c * d + a], mu[a], 1e-12);
                for (int b = 0; b < d; b++) {
                    double s = 0;
                    for (int i = 0; i < n; i++)
                        s += w[(size_t)i * k + c] * (x[(size_t)i * d + a] - mu[a]) *
                             (x[(size_t)i * d + b] - mu[b]);
                    // The sum is divided by nk itself, not by nk - 1. Off the diagonal, a type
                    // other than the generic one must hold exactly the expected zero, within the
                    // tolerance.
                    double want = cov == GxEM::COV_MAT_GENERIC || a == b ? s / nk : 0;
                    // Here want is the variance of one variable, which a spherical cluster does
                    // not keep separately, so its covariance entries are not compared; its means
                    // and weight still are.
                    if (cov == GxEM::COV_MAT_SPHERICAL) continue; // the mean of the variances
                    // The model adds a small share of the overall variance to the diagonal, which
                    // keeps the matrix invertible: a total_var of 2 adds 2e-6. The floor of 1e-12
                    // takes over only for data with almost no spread.
                    if (a == b) want += std::max(total_var * 1e-6, 1e-12);
                    EXPECT_NEAR(got[(size_t)a * d + b], want, 1e-10) << cov << " " << a << " " << b;
                }
            }
        }
        double ll = em.e_step(x, n), want_ll = 0;
        for (int i = 0; i < n; i++) {
            std::vector<double> l = em.reference_log_densities(&x[(size_t)i * d]);
            // Subtracting the largest logarithm before exp makes the largest term 1, so s cannot
            // be 0. For logs -1000 and -1001, exp would give 0 twice; shifted, s = 1 + 0.368 =
            // 1.368 and the sample adds -1000 + 0.313 to the likelihood.
            double top = *std::max_element(l.begin(), l.end()), s = 0;
            for (double v : l) s += std::exp(v - top);
            want_ll += top + std::log(s);
            for (int c = 0; c < k; c++)
                ASSERT_NEAR(em.get_probs()[(size_t)i * k + c], std::exp(l[c] - top) / s, 1e-12)
                    << "covariance type " << cov << " sample " << i;
        }
        // The likelihood is a sum over 2500 samples, so the tolerance grows with its size.
        EXPECT_NEAR(ll, want_ll, 1e-9 * std::fabs(want_ll));
    }
}

namespace {

// The kernel rows the SVM solver caches against its per-pair kernel.
struct SvmProbe : GxSVM {
    // Fills in just what the kernel functions read, without any training. Neither kernel nor
    // kernel_row is given the sample width, so var_count must be set before they are called.
    void setup(int kernel, int d, double degree) {
        params.kernel_type = kernel;
        params.gamma = 0.37;
        params.coef0 = 0.6;
        params.degree = degree;
        var_count = d;
    }
    using GxSVM::kernel;
    using GxSVM::kernel_row;
};

} // namespace

// Checks two things for each pair: that kernel agrees with the formula up to rounding, and that
// kernel_row gives exactly that kernel value rounded to float.
TEST(SVM, KernelRowsAreThePairwiseKernel) {
    gx::RNG rng(5);
    int cases = 0;
    for (int kernel : {GxSVM::LINEAR, GxSVM::POLY, GxSVM::RBF, GxSVM::SIGMOID})
        for (int trial = 0; trial < 3; trial++) {
            // widths and sample counts that leave partial blocks of four
            const int d = 1 + trial * 7, n = 37 + trial * 100;
            SvmProbe svm;
            svm.setup(kernel, d, trial == 2 ? 2 : 3);
            std::vector<float> x((size_t)n * d), xt((size_t)d * n), row(n);
            for (float& v : x) v = (float)rng.gaussian(2.0);
            // xt is the transposed table: the values of one variable for all n samples stand
            // together, at xt[v * n + t]. kernel_row takes its single sample from x and all the
            // others from xt.
            for (int t = 0; t < n; t++)
                for (int v = 0; v < d; v++) xt[(size_t)v * n + t] = x[(size_t)t * d + v];
            for (int s = 0; s < n; s++) {
                svm.kernel_row(&x[(size_t)s * d], xt.data(), n, row.data());
                for (int t = 0; t < n; t++, cases++) {
                    const float *a = &x[(size_t)s * d], *b = &x[(size_t)t * d];
                    // The RBF kernel needs the squared distance and the other three the dot
                    // product. As in the neighbour scan, the difference is taken in float before
                    // it is widened.
                    double sum = 0;
                    for (int v = 0; v < d; v++)
                        sum += kernel == GxSVM::RBF ? (double)(a[v] - b[v]) * (a[v] - b[v])
                                                    : (double)a[v] * b[v];
                    // The numbers 0.37 and 0.6 and the degree repeat what setup was given, so a
                    // change in one place needs the same change in the other.
                    double want = kernel == GxSVM::LINEAR ? sum
                                  : kernel == GxSVM::POLY
                                      ? std::pow(0.37 * sum + 0.6, trial == 2 ? 2 : 3)
                                  : kernel == GxSVM::RBF ? std::exp(-0.37 * sum)
                                                         : std::tanh(0.37 * sum + 0.6);
                    // The tolerance is relative for values above 1 and absolute below: a
                    // polynomial value of 1000 may be off by 1e-11, a value near 0 by 1e-14.
                    ASSERT_NEAR(svm.kernel(a, b), want, 1e-14 * std::max(1.0, std::fabs(want)))
                        << kernel << " " << s << " " << t;
                    // Equality is required here because a row entry and the pairwise value stand
                    // for the same number, and the training must not depend on which of the two
                    // was computed.
                    ASSERT_EQ(row[t], (float)svm.kernel(a, b)) << kernel << " " << s << " " << t;
                }
            }
        }
    // Each of the four kernels compares 1369 + 18769 + 56169 = 76307 pairs, with every sample also
    // paired with itself.
    EXPECT_EQ(cases, 4 * (37 * 37 + 137 * 137 + 237 * 237));
}

namespace {

// A perceptron's block forward and backward passes against per-sample loops.
struct MlpProbe : GxANN_MLP {
    using GxANN_MLP::backward;
    using GxANN_MLP::forward;
    using GxANN_MLP::GxANN_MLP;
    using GxANN_MLP::Work;
    // A mutable reference, so that the test can replace the initial weights by known random ones.
    std::vector<std::vector<double>>& all_weights() { return weights; }
};

} // namespace

// Sends 300 samples at once through a network of 7 inputs, hidden layers of 5 and 4 units and 3
// outputs, then repeats the work sample by sample and compares activations, deltas and the total
// error.
TEST(Perceptron, BlockPassesAreThoseOfPerSampleLoops) {
    gx::RNG rng(12);
    int sizes[] = {7, 5, 4, 3};
    GxMat layers = gxMat(1, 4, GX_32SC1, sizes);
    for (int activ : {GxANN_MLP::IDENTITY, GxANN_MLP::SIGMOID_SYM, GxANN_MLP::GAUSSIAN}) {
        MlpProbe mlp(&layers, activ, activ == GxANN_MLP::GAUSSIAN ? 0.3 : 0, 0);
        // Biases are overwritten too, as they stand in the same vector as the weights of their
        // layer.
        for (auto& w : mlp.all_weights())
            for (double& v : w) v = rng.gaussian(0.5);
        const int rows = 300;
        std::vector<double> in((size_t)rows * 7), target((size_t)rows * 3), sw(rows);
        for (double& v : in) v = rng.gaussian(1.5);
        for (double& v : target) v = rng.gaussian(1.0);
        for (double& v : sw) v = 0.5 + (double)rng;
        MlpProbe::Work w;
        // forward must come first: backward gets neither the inputs nor the row count, only the
        // targets, the sample weights and the w that forward has filled.
        mlp.forward(in.data(), rows, w);
        double err = mlp.backward(target.data(), sw.data(), w), want_err = 0;
        // These are the parameters the network is expected to use for its constructor arguments:
        // 0.3 and 0 give 0.3 and 1 for the Gaussian, 0 and 0 give 2/3 and 1.7159 for the symmetric
        // sigmoid. The identity uses neither.
        const double a = activ == GxANN_MLP::GAUSSIAN ? 0.3 : 2.0 / 3,
                     b = activ == GxANN_MLP::GAUSSIAN ? 1 : 1.7159;
        auto f = [&](double x) {
            return activ == GxANN_MLP::SIGMOID_SYM ? b * std::tanh(0.5 * a * x)
                   : activ == GxANN_MLP::GAUSSIAN  ? b * std::exp(-a * x * x)
                                                   : x;
        };
        // The derivative reuses the activation fx. For the sigmoid, b * (1 - t * t) * 0.5 * a with
        // t = fx / b becomes the form below; at x = 0 it is 0.5 * a * b, about 0.572.
        auto df = [&](double x, double fx) {
            return activ == GxANN_MLP::SIGMOID_SYM ? 0.5 * a / b * (b * b - fx * fx)
                   : activ == GxANN_MLP::GAUSSIAN  ? -2 * a * x * fx
                                                   : 1.0;
        };
        for (int r = 0; r < rows; r++) {
            // Index 0 is the input layer, which has activations only, so sum[0] and delta[0] stay
            // empty.
            std::vector<std::vector<double>> sum(4), act(4), delta(4);
            act[0].assign(&in[(size_t)r * 7], &in[(size_t)r * 7] + 7);
            for (int l = 1; l < 4; l++) {
                const std::vector<double>& W = mlp.get_weights(l);
                for (int j = 0; j < sizes[l]; j++) {
                    // The biases follow the weights of the layer. Layer 1 has 7 * 5 = 35 weights,
                    // so its biases are at 35 to 39, and the weight from input i to unit j is at i
                    // * 5 + j.
                    double s = W[(size_t)sizes[l - 1] * sizes[l] + j];
                    for (int i = 0; i < sizes[l - 1]; i++)
                        s += act[l - 1][i] * W[(size_t)i * sizes[l] + j];
                    sum[l].push_back(s);
                    act[l].push_back(f(s));
                }
            }
            double e2 = 0;
            for (int j = 0; j < 3; j++) {
                // The error of a sample is half its weighted squared difference, so its derivative
                // by an output's sum is weight times difference times the slope of the activation,
                // which is the delta stored here.
                double e = act[3][j] - target[(size_t)r * 3 + j];
                e2 += e * e;
                delta[3].push_back(sw[r] * e * df(sum[3][j], act[3][j]));
            }
            want_err += 0.5 * sw[r] * e2;
            // Goes from the last hidden layer back to the first, since the deltas of a layer are
            // built from those of the layer after it.
            for (int l = 2; l >= 1; l--) {
                const std::vector<double>& W = mlp.get_weights(l + 1);
                for (int i = 0; i < sizes[l]; i++) {
                    double s = 0;
                    for (int j = 0; j < sizes[l + 1]; j++)
                        s += W[(size_t)i * sizes[l + 1] + j] * delta[l + 1][j];
                    delta[l].push_back(s * df(sum[l][i], act[l][i]));
                }
            }
            for (int l = 1; l < 4; l++)
                for (int j = 0; j < sizes[l]; j++) {
                    // The block results hold one row of units per sample: sample 2, unit 3 of the
                    // five-unit layer is at 2 * 5 + 3 = 13.
                    const size_t k = (size_t)r * sizes[l] + j;
                    ASSERT_NEAR(w.act[l][k], act[l][j], 1e-12)
                        << activ << " row " << r << " layer " << l;
                    ASSERT_NEAR(w.delta[l][k], delta[l][j], 1e-12)
                        << activ << " row " << r << " layer " << l;
                }
        }
        EXPECT_NEAR(err, want_err, 1e-10 * want_err);
    }
}

namespace {

// Every number a grown tree holds, depth first: node counts, values and risks, and each
// split of the chain (a category subset of at most 32 categories as its word; a threshold
// with its sign and the sorted position of its last left sample).
void flatten(const GxDTreeTrainData& data, const GxDTreeNode* n, std::vector<double>& out) {
    out.insert(out.end(), {(double)n->sample_count, n->value, n->node_risk, n->maxlr});
    // The walk goes on past the first split, so a difference in a later one of the chain also
    // makes the trees unequal.
    for (const GxDTreeSplit* s = n->split; s; s = s->next) {
        out.insert(out.end(), {(double)s->var_idx, (double)s->inversed, (double)s->quality});
        // The sign of a threshold is written separately because -0 and 0 compare equal as numbers,
        // and a mere change of sign would go unseen.
        if (data.get_var_type(s->var_idx) >= 0)
            out.push_back((double)s->subset[0]);
        else
            out.insert(out.end(), {(double)s->ord.c, (double)std::signbit(s->ord.c),
                                   (double)s->ord.split_point});
    }
    // A node without a left child is a leaf; a divided node has both children, so the right one is
    // followed without a check of its own.
    if (!n->left) return;
    flatten(data, n->left, out);
    flatten(data, n->right, out);
}

} // namespace

// First compares the sorted columns of the root sample by sample, then whole trees grown with
// different limits for sorting on demand. The second part needs exact equality of every number
// flatten writes.
TEST(DTree, ColumnsSortedOnDemandGrowTheSameTrees) {
    gx::RNG rng(77);
    for (int trial = 0; trial < 40; trial++) {
        const int n = 20 + (int)(rng.next() % 600), d = 1 + (int)(rng.next() % 8);
        // Gaps fall on trials 1, 5, 9 and so on, all odd, so missing values occur with regression
        // responses, while classification goes with the even trials.
        const bool classes = trial % 2 == 0, grid = trial % 3 != 0, gaps = trial % 4 == 1;
        const bool categorical = trial % 5 == 2, surrogates = trial % 3 == 1;
        Mat x(n, d, GX_32FC1), miss(n, d, GX_8UC1), y(n, 1, classes ? GX_32SC1 : GX_32FC1);
        Mat types(1, d + 1, GX_8UC1);
        if (categorical) types.u(0, 0) = 1;
        types.u(0, d) = classes;
        for (int i = 0; i < n; i++) {
            double s = 0;
            for (int j = 0; j < d; j++) {
                // a grid of four values, with -0 beside 0, or uniform
                float v = grid ? (float)(rng.next() % 4) : (float)rng;
                if (v == 0 && rng.next() % 2) v = -0.0f;
                x.f(i, j) = categorical && j == 0 ? (float)(rng.next() % 5) : v;
                miss.u(i, j) = gaps && rng.next() % 8 == 0;
                // The response is an alternating sum of the columns plus a little noise, which
                // gives the trees something real to split on.
                s += x.f(i, j) * (j % 2 ? 1 : -1);
            }
            s += (float)rng;
            // The remainder keeps the sign of a negative number: floor(-3.5) is -4 and -4 % 3 is
            // -1, so labels run from -2 to 2.
            if (classes)
                y.m->data.i[i] = (int)std::floor(s) % 3;
            else
                y.f(i, 0) = (float)s;
        }
        // bootstrap draws (repeats) or all samples
        Mat draws(1, n, GX_32SC1);
        for (int i = 0; i < n; i++) draws.m->data.i[i] = (int)(rng.next() % (unsigned)n);
        const GxMat* subsample = trial % 2 ? nullptr : draws.m;
        GxDTreeParams p(25, 2, 0, surrogates, 10, 0, false, false, nullptr);
        // a column sorted on demand is the kept one, ties in the same order
        std::vector<GxDTreeTrainData*> pair;
        // The limit 0 leaves the columns stored in sorted order and INT_MAX has every node sort
        // them when asked, so pair[0] is the reference for pair[1]. The limit is set before
        // subsample_data builds the root.
        for (int below : {0, INT_MAX}) {
            pair.push_back(new GxDTreeTrainData(x, GX_ROW_SAMPLE, y, nullptr, nullptr, types,
                                                gaps ? miss.m : nullptr, p, true, false));
            pair.back()->sort_on_demand_below = below;
        }
        GxDTreeNode *kept = pair[0]->subsample_data(subsample),
                    *sorted = pair[1]->subsample_data(subsample);
        const int count = kept->sample_count;
        // Column 0 is passed over when it is categorical, because only ordered variables have a
        // sorted column.
        for (int vi = categorical ? 1 : 0; vi < d; vi++) {
            std::vector<int> ib(count), ib2(count), sb(count), sb2(count);
            std::vector<float> fb(count), fb2(count);
            const float *va, *vb;
            const int *ia, *ibp;
            // The results are read through the returned pointers and not from the buffers handed
            // in, since the pointers say where the data is.
            pair[0]->get_ord_column(kept, vi, fb.data(), ib.data(), &va, &ia, sb.data());
            pair[1]->get_ord_column(sorted, vi, fb2.data(), ib2.data(), &vb, &ibp, sb2.data());
            ASSERT_EQ(kept->get_num_valid(vi), sorted->get_num_valid(vi)) << "trial " << trial;
            const int nv = kept->get_num_valid(vi);
            // The order of all samples must agree, including those behind the valid ones, whereas
            // values are compared only up to nv because a missing value has none to compare.
            ASSERT_TRUE(std::equal(ia, ia + count, ibp)) << "trial " << trial << ", var " << vi;
            for (int j = 0; j < nv; j++) ASSERT_EQ(va[j], vb[j]) << "trial " << trial;
        }
        for (GxDTreeTrainData* data : pair) delete data;
        std::vector<double> want;
        // The limit 0 has to come first, as its tree becomes the reference. With 40, one tree
        // mixes both ways: large nodes keep their columns and small ones sort them.
        for (int below : {0, 40, INT_MAX}) {
            GxDTreeTrainData data(x, GX_ROW_SAMPLE, y, nullptr, nullptr, types,
                                  gaps ? miss.m : nullptr, p, true, false);
            data.sort_on_demand_below = below;
            GxDTree tree;
            ASSERT_TRUE(tree.train(&data, subsample));
            std::vector<double> got;
            flatten(data, tree.get_root(), got);
            if (below == 0)
                want = got;
            else
                ASSERT_EQ(got, want) << "trial " << trial << ", sorted below " << below;
        }
        // A lone root writes 4 numbers. One split adds at least 4 more and its two children 8, so
        // anything above 8 proves a split.
        ASSERT_GT(want.size(), 8u) << "trial " << trial; // the tree was split
    }
}

namespace {

// A forest that grows single trees for the test: nactive variables per split.
template <class Forest> struct ProbeForest : Forest {
    // The member belongs to a base that depends on the template parameter, so it is found only
    // through this->.
    explicit ProbeForest(int nactive) { this->nactive_vars = nactive; }
};

} // namespace

// Thresholds from per-class counts (a random one, or the best one by value ranks) against
// those of the sorted columns: the same trees of random and extremely randomised forests, on
// values of few levels with -0 beside 0 or far from 0, uniform ones, infinities, missing
// values, a categorical variable, surrogates, priors and bootstrap repeats.
TEST(DTree, CountedThresholdsGrowTheSameTrees) {
    gx::RNG rng(2024);
    int counted_trials = 0;
    const int trials = 60;
    for (int trial = 0; trial < trials; trial++) {
        const int n = 20 + (int)(rng.next() % 900), d = 1 + (int)(rng.next() % 6);
        const int classes = 2 + (int)(rng.next() % 4), levels = 2 + (int)(rng.next() % 20);
        const bool grid = trial % 3 != 0, signed_zeros = trial % 4 == 1, gaps = trial % 5 == 3;
        // A categorical column is used only beside at least one more, so an ordered variable is
        // left for the threshold search.
        const bool categorical = d > 1 && trial % 6 == 2, surrogates = trial % 7 == 4;
        const bool infinities = trial % 8 == 5;
        // far from 0 a random threshold often rounds to one of the values
        const float offset = trial % 5 == 0 ? 1048576.f : 0.f;
        Mat x(n, d, GX_32FC1), miss(n, d, GX_8UC1), y(n, 1, GX_32SC1), types(1, d + 1, GX_8UC1);
        if (categorical) types.u(0, 0) = 1;
        types.u(0, d) = 1;
        for (int i = 0; i < n; i++) {
            double s = 0;
            for (int j = 0; j < d; j++) {
                // Grid values run from -2 to levels - 3: five levels give -2 to 2, while two
                // levels give just -2 and -1, without a zero.
                float v = grid ? (float)(rng.next() % (unsigned)levels) - 2 : (float)rng;
                if (v == 0 && signed_zeros && rng.next() % 2) v = -0.0f;
                if (infinities && rng.next() % 16 == 0) v = rng.next() % 2 ? INFINITY : -INFINITY;
                x.f(i, j) = categorical && j == 0 ? (float)(rng.next() % 5) : v + offset;
                miss.u(i, j) = gaps && rng.next() % 8 == 0;
                // Infinite values are left out of the score; infinity minus infinity would be NaN,
                // which has no valid conversion to an integer label.
                s += std::isfinite(v) ? v * (j % 2 ? 1 : -1) : 0;
            }
            s += 2 * (float)rng;
            // Taking the absolute value first keeps the label within 0 to classes - 1: s = -2.3
            // has floor -3, and 3 % 4 gives class 3.
            y.m->data.i[i] = (int)std::fabs(std::floor(s)) % classes;
        }
        Mat draws(1, n, GX_32SC1);
        for (int i = 0; i < n; i++) draws.m->data.i[i] = (int)(rng.next() % (unsigned)n);
        // priors weigh the samples: no counts then
        const float priors[] = {3, 1, 2, 0.5f, 1};
        // The priors array has five entries because a trial has at most five classes.
        GxDTreeParams p(25, 2, 0, surrogates, 10, 0, false, false,
                        trial % 9 == 7 ? priors : nullptr);
        const int nactive = 1 + (int)(rng.next() % (unsigned)d);
        // One seed per trial: the forest's generator is set back to it before each tree, so that
        // all ways draw the same variables and random thresholds. Without that the trees would
        // differ for reasons unrelated to counting.
        const uint64 seed = rng.next();
        for (bool extra : {false, true}) {
            const GxMat* subsample = extra ? nullptr : draws.m;
            ProbeForest<GxRTrees> random_forest(nactive);
            ProbeForest<GxERTrees> extra_forest(nactive);
            GxRTrees& forest = extra ? (GxRTrees&)extra_forest : random_forest;
            std::vector<double> want;
            // the sorted columns, then counts with every variable ranked or only those of at
            // most 4 values, nodes keeping their sorted columns or not
            struct Way {
                bool counted;
                int max_ranked, below;
            };
            // The way without counts comes first because its tree becomes want, with which the
            // other three are compared.
            for (Way way : {Way{false, 0, 0}, Way{true, 4096, 0}, Way{true, 4, 64},
                            Way{true, 4096, INT_MAX}}) {
                GxDTreeTrainData data(x, GX_ROW_SAMPLE, y, nullptr, nullptr, types,
                                      gaps ? miss.m : nullptr, p, true, true);
                // The settings and the ranks have to be in place before train, which grows the
                // tree from them.
                data.sort_on_demand_below = way.below;
                data.count_ord_splits = way.counted;
                if (way.counted) data.rank_ord_values(way.max_ranked);
                *forest.get_rng() = gx::RNG(seed);
                GxForestTree tree;
                ASSERT_TRUE(tree.train(&data, subsample, &forest));
                std::vector<double> got;
                flatten(data, tree.get_root(), got);
                if (!way.counted) {
                    want = got;
                    const double* pm = data.priors_mult->data.db;
                    // Counts the reference runs in which every class multiplier is exactly 1. Each
                    // trial has two such runs, one per kind of forest, so the total can reach 120
                    // and the check at the end asks for more than half.
                    counted_trials += std::all_of(pm, pm + data.get_num_classes(),
                                                  [](double w) { return w == 1.0; });
                } else {
                    ASSERT_EQ(got, want) << "trial " << trial << (extra ? ", extra" : "")
                                         << ", ranked up to " << way.max_ranked;
                }
            }
            ASSERT_GT(want.size(), 8u) << "trial " << trial; // the tree was split
        }
    }
    // the counts serve only samples that all weigh 1
    EXPECT_GT(counted_trials, trials);
}

// Zeros of both signs below infinities: every threshold search, random or best, counted or
// sorted, cuts between the zeros and infinity at the last left zero in node order (-0), with
// the Gini gain 4/2 + 4/2 - 8/4 = 2.
TEST(DTree, CountedThresholdsKeepTheLastLeftZero) {
    Mat x(4, 1, GX_32FC1), y(4, 1, GX_32SC1), types(1, 2, GX_8UC1);
    const float v[] = {0.0f, -0.0f, INFINITY, INFINITY};
    // The labels are 0, 0, 1, 1, so the cut between the zeros and the infinities separates the
    // classes completely.
    for (int i = 0; i < 4; i++) x.f(i, 0) = v[i], y.m->data.i[i] = i / 2;
    types.u(0, 1) = 1;
    GxDTreeParams p(1, 1, 0, false, 10, 0, false, false, nullptr);
    for (bool extra : {false, true})
        for (bool counted : {false, true}) {
            GxDTreeTrainData data(x, GX_ROW_SAMPLE, y, nullptr, nullptr, types, nullptr, p, true,
                                  true);
            data.count_ord_splits = counted;
            if (counted) data.rank_ord_values(16);
            ProbeForest<GxERTrees> forest(1);
            GxForestTree tree;
            GxDTree best;
            if (extra)
                ASSERT_TRUE(tree.train(&data, nullptr, &forest));
            else
                ASSERT_TRUE(best.train(&data, nullptr));
            // The split belongs to the tree, so it is read while both trees are still in scope.
            const GxDTreeSplit* s = (extra ? tree.get_root() : best.get_root())->split;
            ASSERT_TRUE(s) << extra << counted;
            // This equality holds for either zero; the sign check after it makes sure that it is
            // -0, the value of sample 1. The split point 1 is that sample's position in sorted
            // order, counted from 0.
            EXPECT_EQ(s->ord.c, 0.0f);
            EXPECT_TRUE(std::signbit(s->ord.c)) << extra << counted;
            EXPECT_EQ(s->ord.split_point, 1);
            EXPECT_EQ(s->quality, 2.0f);
        }
}
