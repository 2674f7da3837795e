// Shared pieces of the dense linear algebra: matrices of doubles loaded from and stored
// into arrays of 32F or 64F elements, and the BLAS-backed product.
#pragma once

#include <Eigen/Dense>

#include "arithm_impl.hpp"

namespace gx {
namespace la {

using arr::View;
using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The view of a 2-d matrix of 32F or 64F with at most maxChannels channels; raises
// status otherwise.
View floatMatrix(const GxArr* arr, int maxChannels, int status);
// The elements as doubles, channels side by side in a row.
Matrix load(const View& v);
// load of a one-channel 32F / 64F matrix.
Matrix load(const GxArr* arr);
// Stores m (of the view's rows and columns times channels) with rounding to its depth.
void store(const Matrix& m, const View& v);
void store(const Matrix& m, GxArr* arr);

// op(a) * op(b) through BLAS (op transposes with ta / tb).
Matrix product(const Matrix& a, bool ta, const Matrix& b, bool tb);

} // namespace la
} // namespace gx
