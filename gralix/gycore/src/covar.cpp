// Statistics of vectors: covariance, Mahalanobis distance and principal components.
#include <cmath>
#include <vector>

#include "gycore/linalg.h"
#include "linalg_impl.hpp"

namespace {

using gx::la::Matrix;
using gx::la::View;

// A one-channel 2-d array of any depth as doubles.
Matrix loadPlane(const GxArr* arr) {
    View v = gx::ew::operand(arr);
    if (v.dims != 2 || GX_MAT_CN(v.type) != 1)
        GX_ERROR(GX_ERR_UNSUPPORTED_FORMAT, "The vectors must be 2-d arrays of one channel");
    return gx::la::load(v);
}

// A vector-shaped 32F / 64F array of len elements.
View vectorOf(const GxArr* arr, Eigen::Index len, const char* what) {
    View v = gx::la::floatMatrix(arr, 1, GX_ERR_UNSUPPORTED_FORMAT);
    if ((v.size[0] != 1 && v.size[1] != 1) || (Eigen::Index)v.size[0] * v.size[1] != len)
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, what);
    return v;
}

Eigen::RowVectorXd loadVector(const View& v) {
    Matrix m = gx::la::load(v);
    // A vector-shaped matrix has its elements in sequence in either storage order, so a row and a
    // column load alike. The result is a copy and outlives m.
    return Eigen::Map<const Eigen::RowVectorXd>(m.data(), m.size());
}

void storeVector(const Eigen::RowVectorXd& r, const View& v) {
    gx::la::store(Matrix(Eigen::Map<const Matrix>(r.data(), v.size[0], v.size[1])), v);
}

// The mean of the rows of d into avg (or avg as given); returns the mean as stored, so
// the deviations use the rounded values.
Eigen::RowVectorXd storedMean(const Matrix& d, const View& avg, bool given) {
    if (!given) {
        // Summed row by row in double, then scaled by the reciprocal of the count.
        Eigen::RowVectorXd sum = Eigen::RowVectorXd::Zero(d.cols());
        for (Eigen::Index i = 0; i < d.rows(); i++) sum += d.row(i);
        storeVector(sum * (1.0 / d.rows()), avg);
    }
    return loadVector(avg);
}

// Rounds every element to the depth (32F: to float).
void roundTo(Matrix& m, int depth) {
    if (depth == GX_32F) m = m.cast<float>().cast<double>();
}

// Vectors as rows and the mean subtracted; the layout comes from avg's shape.
struct PcaLayout {
    // True when the vectors are rows; gxProjectPCA needs it to store its result in the same
    // layout.
    bool rows;
    Matrix centred; // one vector per row
};

// avg's shape tells the layout: 1 x n means one vector per row, n x 1 one per column. Columns are
// transposed, so later steps deal with rows only. A 1 x 1 avg counts as rows.
PcaLayout centre(const GxArr* data, const GxArr* avg) {
    Matrix x = gx::la::load(data);
    View va = gx::la::floatMatrix(avg, 1, GX_ERR_UNSUPPORTED_FORMAT);
    const bool rows = va.size[0] == 1;
    if (!rows) x.transposeInPlace();
    Eigen::RowVectorXd mean = loadVector(vectorOf(avg, x.cols(), "avg has a wrong size"));
    x.rowwise() -= mean;
    return {rows, x};
}

} // namespace

// Gathers the vectors as rows of d, subtracts the mean and multiplies d by its own transpose. With
// a ROWS or COLS flag vects[0] holds all vectors and count is ignored; otherwise each of the count
// arrays is one vector, whatever its 2-d shape. avg is read with GX_COVAR_USE_AVG and written
// without it.
void gxCalcCovarMatrix(const GxArr** vects, int count, GxArr* cov, GxArr* avg, int flags) {
    if (!vects || !vects[0] || !cov || !avg)
        GX_ERROR(GX_ERR_NULL_POINTER, "NULL array pointer is passed");
    Matrix d;
    if (flags & (GX_COVAR_ROWS | GX_COVAR_COLS)) {
        if ((flags & GX_COVAR_ROWS) && (flags & GX_COVAR_COLS))
            GX_ERROR(GX_ERR_BAD_FLAG, "GX_COVAR_ROWS and GX_COVAR_COLS exclude each other");
        d = loadPlane(vects[0]);
        if (flags & GX_COVAR_COLS) d.transposeInPlace();
    } else {
        if (count < 1) GX_ERROR(GX_ERR_BAD_SIZE, "The vector count must be positive");
        for (int i = 0; i < count; i++) {
            if (!vects[i]) GX_ERROR(GX_ERR_NULL_POINTER, "NULL vector is passed");
            Matrix v = loadPlane(vects[i]);
            if (i == 0) d.resize(count, v.size());
            if (v.size() != d.cols())
                GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The vectors differ in size");
            d.row(i) = Eigen::Map<const Eigen::RowVectorXd>(v.data(), v.size());
        }
    }
    View va = vectorOf(avg, d.cols(), "avg must have one element per vector component");
    d.rowwise() -= storedMean(d, va, flags & GX_COVAR_USE_AVG);
    // The deviations take the depth of avg, not that of cov, before they are multiplied.
    roundTo(d, GX_MAT_DEPTH(va.type));
    const bool normal = flags & GX_COVAR_NORMAL;
    // For 5 vectors of 3 components, normal gives the 3 x 3 product between components; otherwise
    // the result is the 5 x 5 product between vectors. cov must have that shape.
    Matrix c = gx::la::product(d, normal, d, !normal);
    // Divides by the number of vectors N, not by N - 1.
    if (flags & GX_COVAR_SCALE) c /= (double)d.rows();
    View vc = gx::la::floatMatrix(cov, 1, GX_ERR_UNSUPPORTED_FORMAT);
    if (vc.size[0] != c.rows() || vc.size[1] != c.cols())
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The covariance matrix has a wrong size");
    gx::la::store(c, vc);
}

double gxMahalanobis(const GxArr* a, const GxArr* b, const GxArr* mat) {
    View vm = gx::la::floatMatrix(mat, 1, GX_ERR_UNSUPPORTED_FORMAT);
    const Eigen::Index n = vm.size[0];
    if (vm.size[1] != n) GX_ERROR(GX_ERR_BAD_SIZE, "The matrix must be square");
    Eigen::RowVectorXd d = loadVector(vectorOf(a, n, "a must have the matrix's order")) -
                           loadVector(vectorOf(b, n, "b must have the matrix's order"));
    Matrix m = gx::la::load(vm);
    // mat is used as given, with no inversion, so for a Mahalanobis distance it must already be
    // the inverse covariance. With the identity, a difference of (3, 4) gives sqrt(9 + 16) = 5.
    return std::sqrt(d.dot(m * d.transpose()));
}

// The row count of eigenvects sets how many components are computed, from 1 to the vector length.
// avg is an output unless GX_PCA_USE_AVG is set.
void gxCalcPCA(const GxArr* data, GxArr* avg, GxArr* eigenvals, GxArr* eigenvects, int flags) {
    if (!data || !avg || !eigenvals || !eigenvects)
        GX_ERROR(GX_ERR_NULL_POINTER, "NULL array pointer is passed");
    View vd = gx::la::floatMatrix(data, 1, GX_ERR_UNSUPPORTED_FORMAT);
    const bool cols = flags & GX_PCA_DATA_AS_COL;
    const int len = cols ? vd.size[0] : vd.size[1];
    View ve = gx::la::floatMatrix(eigenvects, 1, GX_ERR_UNSUPPORTED_FORMAT);
    if (ve.size[1] != len || ve.size[0] < 1 || ve.size[0] > len)
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The eigenvectors must be rows of the vector length");
    // The covariance (scaled by 1/N) in the data's type, then its leading eigenpairs.
    std::vector<uchar> buffer((size_t)len * len * GX_ELEM_SIZE(vd.type));
    // covar only wraps buffer, so buffer must stay alive until gxEigenVV returns.
    GxMat covar = gxMat(len, len, vd.type, buffer.data());
    const GxArr* whole[] = {data};
    // A count of 0 is accepted because a ROWS or COLS flag is always set here.
    gxCalcCovarMatrix(whole, 0, &covar, avg,
                      GX_COVAR_NORMAL | GX_COVAR_SCALE | (cols ? GX_COVAR_COLS : GX_COVAR_ROWS) |
                          (flags & GX_PCA_USE_AVG ? GX_COVAR_USE_AVG : 0));
    gxEigenVV(&covar, eigenvects, eigenvals, 0, 0, ve.size[0] - 1);
}

void gxProjectPCA(const GxArr* data, const GxArr* avg, const GxArr* eigenvects, GxArr* result) {
    PcaLayout l = centre(data, avg);
    View vr = gx::la::floatMatrix(result, 1, GX_ERR_UNSUPPORTED_FORMAT);
    // The result's shape chooses how many leading eigenvectors are used: 10 vectors of 3
    // components with k = 2 give 10 x 3 times 3 x 2, so 10 x 2, which is transposed again for
    // column data.
    const int k = l.rows ? vr.size[1] : vr.size[0];
    Matrix e = gx::la::load(eigenvects);
    if (e.cols() != l.centred.cols() || k < 1 || k > e.rows())
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The eigenvectors do not fit the data and the result");
    Matrix p = gx::la::product(l.centred, false, e.topRows(k), true);
    gx::la::store(l.rows ? p : Matrix(p.transpose()), vr);
}

// Reverses gxProjectPCA: with the projections as rows, N x k times the first k eigenvectors gives
// N vectors of full length, and the mean is added last. Here k comes from proj itself, and
// components left out of the projection are not restored.
void gxBackProjectPCA(const GxArr* proj, const GxArr* avg, const GxArr* eigenvects, GxArr* result) {
    Matrix p = gx::la::load(proj);
    View va = gx::la::floatMatrix(avg, 1, GX_ERR_UNSUPPORTED_FORMAT);
    const bool rows = va.size[0] == 1;
    if (!rows) p.transposeInPlace();
    Matrix e = gx::la::load(eigenvects);
    if (p.cols() < 1 || p.cols() > e.rows())
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The projections do not fit the eigenvectors");
    Matrix x = gx::la::product(p, false, e.topRows(p.cols()), false);
    x.rowwise() += loadVector(vectorOf(avg, x.cols(), "avg has a wrong size"));
    gx::la::store(rows ? x : Matrix(x.transpose()), result);
}
