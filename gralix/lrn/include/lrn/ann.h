// Multilayer perceptrons trained by back-propagation or RPROP.
#pragma once

#include <vector>

#include "lrn/statmodel.h"

// Training parameters. Back-propagation (stochastic, one sample at a time in a new random
// order every epoch): param1 the gradient scale (default 0.1; each layer's steps are divided
// by the square root of its fan-in plus one), param2 the momentum (default 0.1). RPROP (batch):
// param1 the first step (default 0.1), param2 the smallest step (default FLT_EPSILON); steps grow
// by 1.2, shrink by 0.5 and stay below 50. Training stops after term_crit.max_iter epochs or when
// the error changes by less than term_crit.epsilon of itself (defaults: 1000 epochs, 0.01).
struct GxANN_MLP_TrainParams {
    enum { BACKPROP = 0, RPROP = 1 };

    GxANN_MLP_TrainParams();
    GxANN_MLP_TrainParams(GxTermCriteria term_crit, int train_method, double param1,
                          double param2 = 0);

    GxTermCriteria term_crit;
    int train_method;
    double bp_dw_scale, bp_moment_scale;
    double rp_dw0, rp_dw_plus, rp_dw_minus, rp_dw_min, rp_dw_max;
};

class GxANN_MLP : public GxStatModel {
  public:
    // Activations: f(x) = x; f(x) = beta (1 - e^(-alpha x)) / (1 + e^(-alpha x)) (defaults
    // alpha 2/3, beta 1.7159); f(x) = beta e^(-alpha x x) (defaults 1 and 1).
    enum { IDENTITY = 0, SIGMOID_SYM = 1, GAUSSIAN = 2 };
    // Training flags: go on from the present weights and scales; leave inputs or outputs
    // unscaled (else inputs get zero mean and unit spread, outputs the activation's range).
    enum { UPDATE_WEIGHTS = 1, NO_INPUT_SCALE = 2, NO_OUTPUT_SCALE = 4 };

    GxANN_MLP();
    GxANN_MLP(const GxMat* layer_sizes, int activ_func = SIGMOID_SYM, double f_param1 = 0,
              double f_param2 = 0);
    ~GxANN_MLP() override;

    // layer_sizes: a 32S vector of at least two positive counts, inputs first, outputs last.
    // Parameters of 0 take the activation's defaults.
    virtual void create(const GxMat* layer_sizes, int activ_func = SIGMOID_SYM, double f_param1 = 0,
                        double f_param2 = 0);
    // inputs and outputs: one sample per row (32F or 64F); sample_weights one positive weight
    // per row (or null); sample_idx the rows to use (32S list or 8U mask; null: all).
    // Returns the number of epochs run.
    virtual int train(const GxMat* inputs, const GxMat* outputs, const GxMat* sample_weights,
                      const GxMat* sample_idx = nullptr,
                      GxANN_MLP_TrainParams params = GxANN_MLP_TrainParams(), int flags = 0);
    // Outputs (rows x outputs, 32F or 64F) of every row of inputs; returns the index of the
    // largest output of the first row.
    virtual float predict(const GxMat* inputs, GxMat* outputs) const;

    int get_layer_count() const { return (int)layer_sizes.size(); }
    const std::vector<int>& get_layer_sizes() const { return layer_sizes; }
    // Weights into layer l (1 .. count - 1): (size[l - 1] + 1) x size[l], the bias last.
    const std::vector<double>& get_weights(int layer) const;

    void clear() override;
    void write(GxFileStorage* fs, const char* name) const override;
    void read(GxFileStorage* fs, GxFileNode* node) override;

  protected:
    using Layers = std::vector<std::vector<double>>;
    // Per layer, for a block of rows samples (row-major, rows x layer size): weighted sums,
    // activations (act[0]: the scaled inputs), error terms.
    struct Work {
        int rows = 0;
        Layers sum, act, delta;
    };

    void init_weights();
    void set_scales(const Layers& in, const Layers& out, int flags);
    // The layers of rows samples in (rows x inputs, scaled), one matrix product per layer.
    void forward(const double* in, int rows, Work& w) const;
    // Error terms of the samples of the last forward with targets (scaled, rows x outputs)
    // and weights sw; returns their error.
    double backward(const double* targets, const double* sw, Work& w) const;
    double activation(double x) const;
    double derivative(double x, double fx) const;
    int train_backprop(const Layers& in, const Layers& out, const std::vector<double>& sw,
                       const GxANN_MLP_TrainParams& p);
    int train_rprop(const Layers& in, const Layers& out, const std::vector<double>& sw,
                    const GxANN_MLP_TrainParams& p);

    std::vector<int> layer_sizes;
    int activ_func;
    double f_param1, f_param2;
    std::vector<std::vector<double>> weights; // weights[l], l >= 1
    std::vector<double> input_scale;          // per input: factor, offset
    std::vector<double> output_scale;         // per output: factor, offset (into the net)
    std::vector<double> inv_output_scale;     // per output: factor, offset (out of the net)
};
