// Expectation-maximisation of a mixture of multivariate normal distributions.
#pragma once

#include <vector>

#include "lrn/statmodel.h"

// Parameters of GxEM::train. The starting values are read only by the start step that
// needs them: START_E_STEP the means (nclusters x dims, required), and the weights (1 x
// nclusters) and covariances (nclusters matrices dims x dims) when given; START_M_STEP the
// probabilities (samples x nclusters, required). Defaults: 10 clusters, diagonal
// covariances, automatic start (k-means), at most 100 iterations or a relative change of
// the log-likelihood below FLT_EPSILON.
struct GxEMParams {
    int nclusters;
    int cov_mat_type;
    int start_step;
    const GxMat* probs;
    const GxMat* weights;
    const GxMat* means;
    const GxMat** covs;
    GxTermCriteria term_crit;

    GxEMParams();
    GxEMParams(int nclusters, int cov_mat_type = 1, int start_step = 0,
               GxTermCriteria term_crit = GxTermCriteria(3, 100, 1.1920928955078125e-07),
               const GxMat* probs = nullptr, const GxMat* weights = nullptr,
               const GxMat* means = nullptr, const GxMat** covs = nullptr);
};

class GxEM : public GxStatModel {
  public:
    // One variance per cluster, one per dimension and cluster, or a full matrix per cluster.
    enum { COV_MAT_SPHERICAL = 0, COV_MAT_DIAGONAL = 1, COV_MAT_GENERIC = 2 };
    // k-means then M step, E step first (from means), M step first (from probabilities).
    enum { START_AUTO_STEP = 0, START_E_STEP = 1, START_M_STEP = 2 };

    GxEM();
    ~GxEM() override;

    // Fits the mixture to the rows of samples (32FC1) selected by sample_idx (32S list or 8U
    // mask; null: all). labels (32SC1, one element per selected row) gets the most probable
    // cluster of each row. False when the parameters are unusable.
    virtual bool train(const GxMat* samples, const GxMat* sample_idx = nullptr,
                       GxEMParams params = GxEMParams(), GxMat* labels = nullptr);
    // The most probable cluster of a sample (1 x dims or dims x 1, 32F or 64F); probs (1 x
    // nclusters, 32F or 64F) gets the posterior of every cluster.
    virtual float predict(const GxMat* sample, GxMat* probs = nullptr) const;

    int get_nclusters() const { return nclusters; }
    int get_var_count() const { return dims; }
    int get_cov_mat_type() const { return cov_type; }
    double get_log_likelihood() const { return log_likelihood; }
    // nclusters x dims means, 1 x nclusters weights, dims x dims covariance of cluster k (64F
    // copies made on demand), training samples' posteriors (samples x nclusters, 64F).
    const std::vector<double>& get_means() const { return means; }
    const std::vector<double>& get_weights() const { return weights; }
    std::vector<double> get_cov(int k) const;
    const std::vector<double>& get_probs() const { return probs; }

    void clear() override;
    void write(GxFileStorage* fs, const char* name) const override;
    void read(GxFileStorage* fs, GxFileNode* node) override;

  protected:
    bool fit(const GxMat* samples, const GxMat* sample_idx, const GxEMParams& p, GxMat* labels);
    void m_step(const std::vector<double>& x, int n);
    // Posteriors of every sample into probs; returns the log-likelihood.
    double e_step(const std::vector<double>& x, int n);
    // Inverse covariances and log determinants from covs.
    void prepare_densities();
    // Log of weight times density of each cluster at each of rows samples x (rows x dims)
    // into out (rows x nclusters).
    void log_densities(const double* x, int rows, double* out) const;

    int nclusters, dims, cov_type;
    std::vector<double> means, weights, covs; // covs: nclusters x dims x dims
    std::vector<double> inv_covs, log_dets;
    std::vector<double> probs;
    double log_likelihood;
};
