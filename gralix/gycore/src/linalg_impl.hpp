// Shared pieces of the dense linear algebra: matrices of doubles loaded from and stored
// into arrays of 32F or 64F elements, and the BLAS-backed product.
#pragma once

#include <Eigen/Dense>
#include <vector>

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

// The same two for column-major matrices (one-channel views), converting while transposing.
Eigen::MatrixXd loadColumnMajor(const View& v);
void storeColumnMajor(const Eigen::MatrixXd& m, const View& v);

// op(a) * op(b) through BLAS (op transposes with ta / tb).
Matrix product(const Matrix& a, bool ta, const Matrix& b, bool tb);

// The singular value decomposition a = u diag(s) vt through LAPACK: s decreasing, u with
// a's rows and (full) as many columns or (thin) min(rows, cols), vt likewise with a's
// columns. Without factors only s is computed.
struct Svd {
    Eigen::VectorXd s;
    Matrix u, vt;
};
Svd svd(const Matrix& a, bool factors, bool full);

// Eigenvalues of a symmetric matrix (its lower triangle is read) in decreasing order and,
// when asked, the eigenvectors as the rows of vectors in the same order.
Eigen::VectorXd symmetricEigen(const Matrix& a, Matrix* vectors);

// LU factorisation with partial pivoting (LAPACK); singular() is true at an exactly
// zero pivot.
class Lu {
  public:
    explicit Lu(Eigen::MatrixXd columnMajor);
    explicit Lu(const Matrix& a) : Lu(Eigen::MatrixXd(a)) {}
    Eigen::Index size() const { return lu.rows(); }
    bool singular() const { return info > 0; }
    double determinant() const;
    // A^-1 B (a is not singular).
    Matrix solve(const Matrix& b) const;
    // A^-1 in column order, computed over the factors (a is not singular).
    Eigen::MatrixXd inverse() &&;

  private:
    Eigen::MatrixXd lu; // column-major factors
    std::vector<int> pivots;
    int info = 0;
};

} // namespace la
} // namespace gx
