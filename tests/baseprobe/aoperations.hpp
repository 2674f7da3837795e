// The "operations" test: checks of the class interface (matrix expressions, typed
// matrices, channel mixing, sparse matrices, small vectors). Its check methods are spread
// over aoperations*.cpp.
#pragma once

#include <string>

#include "baseprobe.hpp"
#include "gycore/gycore.h"

// A matrix of the given size and type set to v.
inline gx::Mat filled(int rows, int cols, int type, const gx::Scalar& v) {
    gx::Mat m(rows, cols, type);
    m = v;
    return m;
}

// The six values h, -h, 1, h, h, 10 of the affine matrix (h: the float root of 2, halved).
void affine_values(float* values);

// The first expression of the tests by explicit calls:
// alpha * affine * (ones + bias + bias + bias) - neg + offset.
gx::Mat explicit_affine_sum(const gx::Mat& affine, const gx::Mat& ones, const gx::Mat& bias,
                            const gx::Mat& neg, double alpha, const gx::Scalar& offset);

class GX_OperationsTest : public GxTest {
  public:
    GX_OperationsTest();

    // A failed check with its text.
    struct test_excep {
        test_excep(const std::string& msg = std::string()) : message(msg) {}
        std::string message;
    };

  protected:
    void run(int) override;

    bool test_mat_expressions();
    bool test_mix_channels();
    bool test_typed_mat();
    bool test_sparse_mat();
    bool test_small_vec();

    // Throw when the infinity norm of a - b is not exactly 0 / is greater than 1e-5.
    void check_exact(const gx::Mat& a, const gx::Mat& b, const std::string& message);
    void check_near(const gx::Mat& a, const gx::Mat& b, const std::string& message);

    // Logs the failed check's text and records the difference.
    void report(const test_excep& e);
};
