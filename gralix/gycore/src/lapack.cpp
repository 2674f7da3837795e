// The dense factorisations on LAPACK (single-threaded OpenBLAS): LU, the singular value
// decomposition and the symmetric eigen decomposition, in double. LAPACK stores columns;
// row-major matrices are copied into column order and back.
#include <algorithm>

#include "linalg_impl.hpp"

extern "C" {
// The Fortran interface takes each argument by address, scalars included, so sizes and flags are
// held in named variables. A negative info gives the position of an illegal argument.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
             const int* lwork, int* info);
void dgesdd_(const char* jobz, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork,
             int* iwork, int* info);
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
             double* work, const int* lwork, int* iwork, const int* liwork, int* info);
}

namespace gx {
namespace la {

namespace {

// Serves the calls in which a positive info is a failure. Lu's constructor tests info itself,
// because from dgetrf a positive value only marks an exactly zero pivot.
void check(int info, const char* what) {
    if (info < 0) GX_ERROR(GX_ERR_INTERNAL, what);
    if (info > 0) GX_ERROR(GX_ERR_INTERNAL, "The decomposition did not converge");
}

} // namespace

// The pivots are sized from lu, not from a, which has already been moved from, so lu has to be
// initialised first. At least one entry is kept even for an empty matrix.
Lu::Lu(Eigen::MatrixXd a) : lu(std::move(a)), pivots(std::max<Eigen::Index>(lu.rows(), 1)) {
    if (lu.rows() != lu.cols()) GX_ERROR(GX_ERR_BAD_SIZE, "The matrix must be square");
    const int n = (int)lu.rows(), ld = std::max(n, 1);
    if (n) dgetrf_(&n, &n, lu.data(), &ld, pivots.data(), &info);
    if (info < 0) GX_ERROR(GX_ERR_INTERNAL, "Bad LU arguments");
}

double Lu::determinant() const {
    if (singular()) return 0;
    double d = 1;
    // Pivot indices count from 1, and an entry that differs from its own position is a row swap,
    // which flips the sign. For the rows (0, 1) and (1, 0) the pivots are {2, 2} and the diagonal
    // is 1, 1, so d becomes -1 and stays -1. An empty matrix gives 1.
    for (Eigen::Index i = 0; i < lu.rows(); i++) d *= pivots[i] != i + 1 ? -lu(i, i) : lu(i, i);
    return d;
}

// b must have as many rows as the factors, since ld also serves as the leading dimension of x;
// dgetrs then overwrites x with the solution. luSolve handles singular factors before calling
// this.
Matrix Lu::solve(const Matrix& b) const {
    const int n = (int)lu.rows(), nrhs = (int)b.cols(), ld = std::max(n, 1);
    Eigen::MatrixXd x = b;
    int status = 0;
    if (n && nrhs) dgetrs_("N", &n, &nrhs, lu.data(), &ld, pivots.data(), x.data(), &ld, &status);
    check(status, "Bad LU solve arguments");
    return x;
}

// Consumes the object: dgetri overwrites the factors with the inverse, so the determinant or a
// solution has to be taken before.
Eigen::MatrixXd Lu::inverse() && {
    const int n = (int)lu.rows(), ld = std::max(n, 1);
    int status = 0, lwork = -1;
    double size = 0;
    if (!n) return std::move(lu);
    // With lwork = -1 LAPACK only writes the best workspace length into size; the second call does
    // the work.
    dgetri_(&n, lu.data(), &ld, pivots.data(), &size, &lwork, &status);
    lwork = std::max(1, (int)size);
    std::vector<double> work(lwork);
    dgetri_(&n, lu.data(), &ld, pivots.data(), work.data(), &lwork, &status);
    check(status, "Bad LU inversion arguments");
    return std::move(lu);
}

Svd svd(const Matrix& a, bool factors, bool full) {
    const int m = (int)a.rows(), n = (int)a.cols(), p = std::min(m, n);
    Svd r;
    r.s.resize(p);
    const int ucols = full ? m : p, vrows = full ? n : p;
    // Without factors, u and vt keep one column and one row as placeholders, because LAPACK wants
    // leading dimensions of at least 1 even for arrays it does not use.
    Eigen::MatrixXd ac = a, u(m, factors ? ucols : 1), vt(factors ? vrows : 1, n);
    if (p == 0) {
        r.u = Matrix::Identity(m, factors ? ucols : 0);
        r.vt = Matrix::Identity(factors ? vrows : 0, n);
        return r;
    }
    // For a 4x2 matrix 'S' yields a 4x2 u and a 2x2 vt, while 'A' extends u to 4x4.
    const char jobz = !factors ? 'N' : full ? 'A' : 'S';
    const int lda = m, ldu = m, ldvt = factors ? vrows : 1;
    std::vector<int> iwork(8 * (size_t)p);
    int info = 0, lwork = -1;
    double size = 0;
    dgesdd_(&jobz, &m, &n, ac.data(), &lda, r.s.data(), u.data(), &ldu, vt.data(), &ldvt, &size,
            &lwork, iwork.data(), &info);
    check(info, "Bad SVD arguments");
    lwork = std::max(1, (int)size);
    std::vector<double> work(lwork);
    dgesdd_(&jobz, &m, &n, ac.data(), &lda, r.s.data(), u.data(), &ldu, vt.data(), &ldvt,
            work.data(), &lwork, iwork.data(), &info);
    check(info, "Bad SVD arguments");
    if (factors) {
        r.u = u;
        r.vt = vt;
    }
    return r;
}

// Returns the eigenvalues in decreasing order, with the matching eigenvectors in the rows of
// *vectors. Symmetry is not checked: the other triangle is simply not read.
Eigen::VectorXd symmetricEigen(const Matrix& a, Matrix* vectors) {
    const int n = (int)a.rows(), ld = std::max(n, 1);
    if (a.cols() != n) GX_ERROR(GX_ERR_BAD_SIZE, "The matrix must be square");
    // Row-major storage is column-major storage of the transpose: its upper triangle is
    // a's lower one.
    Matrix work_matrix = a;
    Eigen::VectorXd w(n);
    if (!n) {
        if (vectors) *vectors = Matrix(0, 0);
        return w;
    }
    const char jobz = vectors ? 'V' : 'N';
    int info = 0, lwork = -1, liwork = -1, isize = 0;
    double size = 0;
    dsyevd_(&jobz, "U", &n, work_matrix.data(), &ld, w.data(), &size, &lwork, &isize, &liwork,
            &info);
    check(info, "Bad eigen decomposition arguments");
    lwork = std::max(1, (int)size);
    liwork = std::max(1, isize);
    std::vector<double> work(lwork);
    std::vector<int> iwork(liwork);
    dsyevd_(&jobz, "U", &n, work_matrix.data(), &ld, w.data(), work.data(), &lwork, iwork.data(),
            &liwork, &info);
    check(info, "Bad eigen decomposition arguments");
    // Increasing from LAPACK; the eigenvectors are the columns of the column-major result,
    // that is the rows of work_matrix.
    Eigen::VectorXd values = w.reverse();
    // Reversing each column reverses the order of the rows, so row i still belongs to values(i).
    if (vectors) *vectors = work_matrix.colwise().reverse().eval();
    return values;
}

} // namespace la
} // namespace gx
