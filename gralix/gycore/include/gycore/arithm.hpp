// Element-wise operations, statistics, matrix sort and linear algebra of gycore, class
// interface. Every function calls its plain form of gycore/arithm.h (same semantics)
// on headers over the matrices' data; outputs are created with the needed size and type
// first, which keeps their data when both already match, so views are written in place.
#pragma once

#include "gycore/arithm.h"
#include "gycore/matnd.hpp"

namespace gx {

// An input of the class forms: a Mat, a MatND, or nothing (an empty mask). It shares
// the data, so an output that replaces its data cannot free it during the call.
class InputArr {
  public:
    InputArr() {}
    InputArr(const Mat& m) : mat(m), kind(m.empty() ? NONE : MAT) {}
    InputArr(const MatND& m) : nd(m), kind(m.empty() ? NONE : ND) {}
    // The value of the expression.
    InputArr(const MatExpr& e);

    bool empty() const { return kind == NONE; }
    int type() const;
    // Dimensions and sizes (a Mat has 2: rows, cols).
    int dims() const;
    int size(int i) const;
    // A plain header over the data, valid while this object lives; null when empty.
    const GxArr* header() const;

  private:
    enum Kind { NONE, MAT, ND };
    Mat mat;
    MatND nd;
    Kind kind = NONE;
    mutable GxMat hmat;
    mutable GxMatND hnd;
};

// An output of the class forms: a Mat or a MatND (views may be passed as temporaries).
class OutputArr {
  public:
    OutputArr(const Mat& m) : mat(const_cast<Mat*>(&m)) {}
    OutputArr(const MatND& m) : nd(const_cast<MatND*>(&m)) {}

    // Allocates unless the size and type already match.
    void create(int rows, int cols, int type) const;
    // The shape of like with the given type.
    void createLike(const InputArr& like, int type) const;
    InputArr asInput() const { return mat ? InputArr(*mat) : InputArr(*nd); }
    // A plain header over the current data, valid while this object lives.
    GxArr* header() const;

  private:
    Mat* mat = nullptr;
    MatND* nd = nullptr;
    mutable GxMat hmat;
    mutable GxMatND hnd;
};

enum { CMP_EQ = 0, CMP_GT = 1, CMP_GE = 2, CMP_LT = 3, CMP_LE = 4, CMP_NE = 5 };
enum { NORM_INF = 1, NORM_L1 = 2, NORM_L2 = 4, NORM_TYPE_MASK = 7, NORM_RELATIVE = 8 };
enum { GEMM_1_T = 1, GEMM_2_T = 2, GEMM_3_T = 4 };
enum {
    DECOMP_LU = 0,
    DECOMP_SVD = 1,
    DECOMP_EIG = 2,
    DECOMP_CHOLESKY = 3,
    DECOMP_QR = 4,
    DECOMP_NORMAL = 16
};
enum { SORT_EVERY_ROW = 0, SORT_EVERY_COLUMN = 1, SORT_ASCENDING = 0, SORT_DESCENDING = 16 };
enum { KMEANS_RANDOM_CENTERS = 0, KMEANS_USE_INITIAL_LABELS = 1, KMEANS_PP_CENTERS = 2 };

// ---- arithmetic ----------------------------------------------------------------------

void add(const InputArr& a, const InputArr& b, const OutputArr& dst,
         const InputArr& mask = InputArr());
void add(const InputArr& a, const Scalar& s, const OutputArr& dst,
         const InputArr& mask = InputArr());
void subtract(const InputArr& a, const InputArr& b, const OutputArr& dst,
              const InputArr& mask = InputArr());
void subtract(const InputArr& a, const Scalar& s, const OutputArr& dst,
              const InputArr& mask = InputArr());
void subtract(const Scalar& s, const InputArr& a, const OutputArr& dst,
              const InputArr& mask = InputArr());
void addWeighted(const InputArr& a, double alpha, const InputArr& b, double beta, double gamma,
                 const OutputArr& dst);
void absdiff(const InputArr& a, const InputArr& b, const OutputArr& dst);
void absdiff(const InputArr& a, const Scalar& s, const OutputArr& dst);
void multiply(const InputArr& a, const InputArr& b, const OutputArr& dst, double scale = 1);
void divide(const InputArr& a, const InputArr& b, const OutputArr& dst, double scale = 1);
void divide(double scale, const InputArr& b, const OutputArr& dst);
void min(const InputArr& a, const InputArr& b, const OutputArr& dst);
void min(const InputArr& a, double s, const OutputArr& dst);
void max(const InputArr& a, const InputArr& b, const OutputArr& dst);
void max(const InputArr& a, double s, const OutputArr& dst);
void convertScaleAbs(const InputArr& src, const OutputArr& dst, double alpha = 1, double beta = 0);

// ---- logic and comparison ---------------------------------------------------------------

void bitwise_and(const InputArr& a, const InputArr& b, const OutputArr& dst,
                 const InputArr& mask = InputArr());
void bitwise_and(const InputArr& a, const Scalar& s, const OutputArr& dst,
                 const InputArr& mask = InputArr());
void bitwise_or(const InputArr& a, const InputArr& b, const OutputArr& dst,
                const InputArr& mask = InputArr());
void bitwise_or(const InputArr& a, const Scalar& s, const OutputArr& dst,
                const InputArr& mask = InputArr());
void bitwise_xor(const InputArr& a, const InputArr& b, const OutputArr& dst,
                 const InputArr& mask = InputArr());
void bitwise_xor(const InputArr& a, const Scalar& s, const OutputArr& dst,
                 const InputArr& mask = InputArr());
void bitwise_not(const InputArr& a, const OutputArr& dst);
// dst: 8U with a's channels.
void compare(const InputArr& a, const InputArr& b, const OutputArr& dst, int cmpop);
void compare(const InputArr& a, double s, const OutputArr& dst, int cmpop);
// dst: 8UC1.
void inRange(const InputArr& a, const InputArr& lo, const InputArr& hi, const OutputArr& dst);
void inRange(const InputArr& a, const Scalar& lo, const Scalar& hi, const OutputArr& dst);

// ---- statistics ----------------------------------------------------------------------------

Scalar sum(const InputArr& a);
int countNonZero(const InputArr& a);
Scalar mean(const InputArr& a, const InputArr& mask = InputArr());
void meanStdDev(const InputArr& a, Scalar& mean, Scalar& stddev, const InputArr& mask = InputArr());
double norm(const InputArr& a, int normType = NORM_L2, const InputArr& mask = InputArr());
double norm(const InputArr& a, const InputArr& b, int normType = NORM_L2,
            const InputArr& mask = InputArr());

// Smallest and largest element of a one-channel array and their locations (x column, y row;
// ties keep the first in row-major order); any output may be null.
void minMaxLoc(const InputArr& a, double* minVal, double* maxVal = nullptr, Point* minLoc = nullptr,
               Point* maxLoc = nullptr, const InputArr& mask = InputArr());
// The same for an n-dimensional array, the locations as one index per dimension.
void minMaxLoc(const MatND& a, double* minVal, double* maxVal, int* minIdx, int* maxIdx,
               const MatND& mask = MatND());

enum {
    REDUCE_SUM = GX_REDUCE_SUM,
    REDUCE_AVG = GX_REDUCE_AVG,
    REDUCE_MAX = GX_REDUCE_MAX,
    REDUCE_MIN = GX_REDUCE_MIN
};
// gxReduce into dst, created as one row (dim 0) or one column (dim 1) with src's channels and
// dtype's depth (dtype < 0: src's depth).
void reduce(const InputArr& src, const OutputArr& dst, int dim, int rtype, int dtype = -1);

// ---- memory operations ---------------------------------------------------------------------

// Sets the existing matrix to the identity times s.
void setIdentity(const OutputArr& m, const Scalar& s = Scalar(1));
void flip(const InputArr& src, const OutputArr& dst, int flipCode);
void transpose(const InputArr& src, const OutputArr& dst);
void repeat(const InputArr& src, int ny, int nx, const OutputArr& dst);
Mat repeat(const Mat& src, int ny, int nx);
// planes[i] becomes channel i of m (created one-channel of m's depth).
void split(const Mat& m, Mat* planes);
void split(const MatND& m, MatND* planes);
void split(const Mat& m, std::vector<Mat>& planes);
// dst (created with count channels) gets planes 0..count-1 as its channels.
void merge(const Mat* planes, size_t count, Mat& dst);
void merge(const MatND* planes, size_t count, MatND& dst);
void merge(const std::vector<Mat>& planes, Mat& dst);
// Pair i copies channel fromTo[2i] of the inputs (numbered across them in order) to
// channel fromTo[2i+1] of the outputs. All matrices have one size and depth; the outputs
// are allocated by the caller.
void mixChannels(const Mat* src, size_t nsrc, Mat* dst, size_t ndst, const int* fromTo,
                 size_t npairs);

// ---- sort and symmetric completion ------------------------------------------------------

void sort(const InputArr& src, const OutputArr& dst, int flags);
// The original positions (32SC1) of the sorted order.
void sortIdx(const InputArr& src, const OutputArr& dst, int flags);
void completeSymm(Mat& m, bool lowerToUpper = false);

// ---- linear algebra ------------------------------------------------------------------------

// dst = alpha * op(a) * op(b) + beta * op(c); c may be empty.
void gemm(const InputArr& a, const InputArr& b, double alpha, const InputArr& c, double beta,
          const OutputArr& dst, int flags = 0);
// False when the method reports a singular (or not positive definite) system.
bool solve(const InputArr& a, const InputArr& b, const OutputArr& dst, int flags = DECOMP_LU);
double invert(const InputArr& a, const OutputArr& dst, int flags = DECOMP_LU);
double determinant(const InputArr& a);
// Rotation vector (3x1, created) to matrix (3x3, created) or back.
void Rodrigues(const InputArr& src, const OutputArr& dst);
void Rodrigues(const InputArr& src, const OutputArr& dst, const OutputArr& jacobian);

// ---- clustering ------------------------------------------------------------------------------

// gxKMeans2 over the rows of data. bestLabels is used as it is when it holds one 32SC1
// label per row (it must with KMEANS_USE_INITIAL_LABELS), else created n x 1. centers,
// when given, is created k x dims 32F. Draws from a fixed generator state, so every run
// gives the same result. Returns the compactness.
double kmeans(const InputArr& data, int K, const OutputArr& bestLabels, TermCriteria criteria,
              int attempts, int flags, Mat* centers = nullptr);

} // namespace gx
