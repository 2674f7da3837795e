// k-nearest neighbours: classification by majority vote or regression by the mean response.
#pragma once

#include <vector>

#include "lrn/statmodel.h"

class GxKNearest : public GxStatModel {
  public:
    GxKNearest();
    GxKNearest(const GxMat* train_data, const GxMat* responses, const GxMat* sample_idx = nullptr,
               bool is_regression = false, int max_k = 32);
    ~GxKNearest() override;

    // Samples are the rows of a 32FC1 matrix; responses one per row (32F or 32S); sample_idx a
    // 32S list or 8U mask of the rows to keep. update_base adds the samples to the ones
    // already held (same variable count, same kind of problem).
    virtual bool train(const GxMat* train_data, const GxMat* responses,
                       const GxMat* sample_idx = nullptr, bool is_regression = false,
                       int max_k = 32, bool update_base = false);

    // For every row of samples (32FC1, get_var_count() columns), the k (1 .. max_k) nearest
    // training samples by Euclidean distance (ties: the earlier sample): their majority
    // response (ties: the response of the nearer neighbour) or their mean. results (n
    // elements, 32F) gets one result per row; neighbors (n * k pointers) the neighbours'
    // rows; neighbor_responses and dist (n x k, 32F) their responses and squared distances.
    // Returns the result of the last row.
    virtual float find_nearest(const GxMat* samples, int k, GxMat* results = nullptr,
                               const float** neighbors = nullptr,
                               GxMat* neighbor_responses = nullptr, GxMat* dist = nullptr) const;

    int get_max_k() const { return max_k; }
    int get_var_count() const { return var_count; }
    int get_sample_count() const { return (int)responses.size(); }
    bool is_regression() const { return regression; }

    void clear() override;
    void write(GxFileStorage* fs, const char* name) const override;
    void read(GxFileStorage* fs, GxFileNode* node) override;

  protected:
    std::vector<float> samples; // sample_count x var_count
    std::vector<float> responses;
    std::vector<double> norms; // squared length of every sample
    int var_count;
    int max_k;
    bool regression;
};
