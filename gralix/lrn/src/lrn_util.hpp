// Internal helpers of the learning module: matrix conversions and argument checks.
#pragma once

#include <functional>
#include <vector>

#include "gycore/array.h"
#include "gycore/error.h"
#include "gycore/types.h"

namespace gx {
namespace lrn {

// Number of elements of a row or column vector; raises -5 for other shapes.
int vector_length(const GxMat* m, const char* what);
// Element i of a row or column vector of any depth, as double.
double vector_at(const GxMat* m, int i);
// Sorted index list from a 32S index list or an 8U mask over n elements; all of 0 .. n-1
// when m is null. Raises -211 for indices out of range. Repeats are kept.
std::vector<int> index_list(const GxMat* m, int n, const char* what, bool allow_repeats);

// Replaces the symmetric positive definite n x n matrix a (row-major) by its inverse through
// a Cholesky factorisation and returns its log determinant; false when a is not positive
// definite.
bool invert_spd(std::vector<double>& a, int n, double* log_det);
// Squared Mahalanobis distances of the rows of diff (rows x n, row-major differences to a mean)
// under the symmetric inverse covariance inv_cov (n x n): the row sums of diff times
// diff * inv_cov, that product computed into work by one matrix product.
void mahalanobis_rows(const double* diff, int rows, int n, const double* inv_cov,
                      std::vector<double>& work, double* out);
// Sorted, distinct labels of a response vector (rounded to integers).
std::vector<int> class_labels(const GxMat* responses, const std::vector<int>& samples);

// Raises -5 unless m is a 32FC1 matrix of samples in rows with at least one row and, when
// cols >= 0, that many columns.
void check_samples(const GxMat* m, int cols);
inline float* row_ptr(const GxMat* m, int r) {
    return (float*)(m->data.ptr + (size_t)r * m->step);
}
// Element i of a row or column vector of depth 32F, 32S or 64F.
void set_vector(GxMat* m, int i, double value);

// A zero-filled 1 x max(n, 1) matrix of the given type.
GxMat* make_row(int n, int type);
inline void release(GxMat*& m) {
    gxReleaseMat(&m);
}

} // namespace lrn
} // namespace gx

class GxMLData;

namespace gx {
namespace lrn {

// Error of predictions on the training (GX_TRAIN_ERROR) or test part of a data set: the
// percentage of mismatches for a categorical response, else the mean squared error;
// -FLT_MAX when the part is empty. predict gets a sample row and its missing mask row.
// Calls train with the parts of a data set: all values (samples in rows), responses, the
// active predictors, the training samples, the variable types (each column's, then the
// response's) and the missing mask.
using TrainCall =
    std::function<bool(const GxMat* values, const GxMat* responses, const GxMat* var_idx,
                       const GxMat* train_idx, const GxMat* var_type, const GxMat* missing)>;
bool train_on_data_set(GxMLData* data, const TrainCall& train);

float part_error(GxMLData* data, int type, std::vector<float>* resp,
                 const std::function<float(const GxMat*, const GxMat*)>& predict);

} // namespace lrn
} // namespace gx
