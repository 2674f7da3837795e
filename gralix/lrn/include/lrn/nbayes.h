// The normal Bayes classifier: one multivariate normal distribution per class.
#pragma once

#include <vector>

#include "lrn/statmodel.h"

class GxNormalBayesClassifier : public GxStatModel {
  public:
    GxNormalBayesClassifier();
    GxNormalBayesClassifier(const GxMat* train_data, const GxMat* responses,
                            const GxMat* var_idx = nullptr, const GxMat* sample_idx = nullptr);
    ~GxNormalBayesClassifier() override;

    // Samples are the rows of a 32FC1 matrix, responses one class label per row (32F values
    // are rounded, or 32S); var_idx / sample_idx: 32S lists or 8U masks of the columns and
    // rows to use. update adds the samples to the statistics of the earlier training (same
    // columns). Each class needs two samples; a degenerate covariance is regularised.
    virtual bool train(const GxMat* train_data, const GxMat* responses,
                       const GxMat* var_idx = nullptr, const GxMat* sample_idx = nullptr,
                       bool update = false);

    // The class of the highest posterior for every row of samples (32FC1, all columns of the
    // training data, of which the var_idx ones are used) into results (n elements, 32F or
    // 32S); returns the class of the first row.
    virtual float predict(const GxMat* samples, GxMat* results = nullptr) const;

    int get_class_count() const { return (int)labels.size(); }
    int get_var_count() const { return var_count; }

    void clear() override;
    void write(GxFileStorage* fs, const char* name) const override;
    void read(GxFileStorage* fs, GxFileNode* node) override;

  protected:
    // Means, inverse covariances and log determinants from the sums.
    void update_model();

    int var_all, var_count;
    std::vector<int> var_idx;  // the columns used
    std::vector<int> labels;   // class labels, ascending
    std::vector<double> count; // samples per class
    std::vector<double> sum;   // per class: sum of x (var_count), then of x x^T (var_count^2)
    std::vector<double> mean, inv_cov, log_det, log_prior;
};
