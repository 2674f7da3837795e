// Support vector machines: C and nu classification (one against one), one-class
// estimation, epsilon and nu regression, with linear, polynomial, RBF and sigmoid kernels.
#pragma once

#include <vector>

#include "lrn/statmodel.h"

// Defaults: C_SVC with the RBF kernel, degree 0, gamma 1, coef0 0, C 1, nu 0, p 0, no class
// weights, at most 100000 solver steps or a violation of the optimality conditions below
// 0.001.
struct GxSVMParams {
    GxSVMParams();
    GxSVMParams(int svm_type, int kernel_type, double degree, double gamma, double coef0, double C,
                double nu, double p, GxMat* class_weights, GxTermCriteria term_crit);

    int svm_type;
    int kernel_type;
    double degree;        // POLY
    double gamma;         // POLY, RBF, SIGMOID
    double coef0;         // POLY, SIGMOID
    double C;             // C_SVC, EPS_SVR, NU_SVR
    double nu;            // NU_SVC, ONE_CLASS, NU_SVR
    double p;             // EPS_SVR
    GxMat* class_weights; // C_SVC: one factor of C per class in ascending label order
    GxTermCriteria term_crit;
};

class GxSVM : public GxStatModel {
  public:
    enum { C_SVC = 100, NU_SVC = 101, ONE_CLASS = 102, EPS_SVR = 103, NU_SVR = 104 };
    // LINEAR u.v; POLY (gamma u.v + coef0)^degree; RBF exp(-gamma |u - v|^2);
    // SIGMOID tanh(gamma u.v + coef0).
    enum { LINEAR = 0, POLY = 1, RBF = 2, SIGMOID = 3 };
    // Parameter ids of the grids (those of GxParamGrid).
    enum { C = 0, GAMMA = 1, P = 2, NU = 3, COEF = 4, DEGREE = 5 };

    GxSVM();
    ~GxSVM() override;

    // Samples are the rows of a 32FC1 matrix; responses one per row (class labels, rounded,
    // for the classifiers; ignored by ONE_CLASS); var_idx / sample_idx: 32S lists or 8U
    // masks of the columns and rows to use. False for unusable parameters or data (one class
    // only, for instance).
    virtual bool train(const GxMat* train_data, const GxMat* responses,
                       const GxMat* var_idx = nullptr, const GxMat* sample_idx = nullptr,
                       GxSVMParams params = GxSVMParams());
    // Trains with the parameters of the grids that give the least k_fold cross-validation
    // error (misclassified samples, or squared error for regression); a grid whose step is
    // not above 1 keeps the value of params. Only the parameters that the type and kernel
    // use are searched.
    virtual bool train_auto(const GxMat* train_data, const GxMat* responses, const GxMat* var_idx,
                            const GxMat* sample_idx, GxSVMParams params, int k_fold = 10,
                            GxParamGrid C_grid = get_default_grid(C),
                            GxParamGrid gamma_grid = get_default_grid(GAMMA),
                            GxParamGrid p_grid = get_default_grid(P),
                            GxParamGrid nu_grid = get_default_grid(NU),
                            GxParamGrid coef_grid = get_default_grid(COEF),
                            GxParamGrid degree_grid = get_default_grid(DEGREE));

    // The class (most votes of the pairwise decisions, ties: the lower label), 1 inside or
    // -1 outside (ONE_CLASS), or the regression value, for a sample vector of all the
    // training columns (32F). returnDFVal gives the decision value instead for two-class and
    // one-class models: sum of coefficient times kernel minus rho, positive for the higher
    // label (or inside).
    virtual float predict(const GxMat* sample, bool returnDFVal = false) const;

    int get_support_vector_count() const { return sv_count; }
    const float* get_support_vector(int i) const;
    int get_var_count() const { return var_count; }
    const GxSVMParams& get_params() const { return params; }
    static GxParamGrid get_default_grid(int param_id) {
        return GxParamGrid::get_default_grid(param_id);
    }

    void clear() override;
    void write(GxFileStorage* fs, const char* name) const override;
    void read(GxFileStorage* fs, GxFileNode* node) override;

    // One decision function: sum of alpha[i] K(sv[index[i]], x) minus rho.
    struct Decision {
        double rho;
        std::vector<double> alpha;
        std::vector<int> index;
    };

  protected:
    bool set_params(const GxSVMParams& p);
    // Trains on prepared samples (n x var_count) and responses; false when it cannot.
    bool train_prepared(const std::vector<float>& x, const std::vector<float>& y, int n);
    double kernel(const float* a, const float* b) const;
    // The kernel from the sum that kernel() accumulates: u.v, or |u - v|^2 for RBF.
    double kernel_of_sum(double s) const;
    // kernel(a, x_t) for each of n samples x_t, given as the columns of xt (var_count x n).
    void kernel_row(const float* a, const float* xt, int n, float* out) const;
    // Prediction on a prepared sample.
    float predict_prepared(const float* x, bool returnDFVal) const;
    bool is_classifier() const { return params.svm_type == C_SVC || params.svm_type == NU_SVC; }

    GxSVMParams params;
    std::vector<double> class_weights;
    int var_all, var_count, sv_count;
    std::vector<int> var_idx;
    std::vector<int> class_labels;
    std::vector<float> support_vectors; // sv_count x var_count
    std::vector<Decision> decisions;    // class pairs (0,1), (0,2), .. (1,2), ..; or one
};
