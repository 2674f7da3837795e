// Shared pieces of the camera-geometry sources: reading and writing point sets and small
// matrices of GxMat arrays, and the camera model in double precision.
#pragma once

#include <functional>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "gycore/error.h"
#include "gycore/types.h"

namespace gx {
namespace calib {

using Mat3 = Eigen::Matrix3d;
using Vec3 = Eigen::Vector3d;
using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// True for a valid matrix header with data and a float depth.
bool isFloatMat(const GxMat* m);

// The elements (channels interleaved, rows one after the other) as doubles.
std::vector<double> readElems(const GxMat* m);
// Stores count = rows x cols x channels values, rounded and saturated for integer depths.
void writeElems(GxMat* m, const double* v);

// A point set in the layout rule of calib.h.
struct PointLayout {
    int count = 0, dims = 0;
    bool perColumnPlanar = false; // d x N: coordinate c of point i at (c, i)
    bool perRow = false;          // N x d (or N x 1 with d channels)
};
// The layout of m; dims 0 means any of 2 to 4. Raises status (with msg) when m is not a
// float (or, with allowInt, integer) point set of the wanted coordinate count.
PointLayout pointLayout(const GxMat* m, int dims, int status, const char* msg,
                        bool allowInt = false);
// count x dims values.
std::vector<double> readPoints(const GxMat* m, const PointLayout& l);
void writePoints(GxMat* m, const PointLayout& l, const double* v);
// Convenience: the points of m with dims coordinates (any of 2..4 when dims is 0).
std::vector<double> readPoints(const GxMat* m, int dims, int* count, int* dimsOut = nullptr);

// Elements of a vector of 3 (1 x 3, 3 x 1 or one 3-channel element), 32F or 64F.
bool isVec3(const GxMat* m);
Vec3 readVec3(const GxMat* m);
void writeVec3(GxMat* m, const Vec3& v);
// 4 or 5 float coefficients in one row or column.
bool isDistortion(const GxMat* m);
// rows x cols one-channel float matrix.
bool isFloatMatOf(const GxMat* m, int rows, int cols);
RowMatrix readMatrix(const GxMat* m);
void writeMatrix(GxMat* m, const RowMatrix& v);

// The rotation of a rotation vector (3 elements) or a 3 x 3 matrix, with the vector.
Mat3 rotationOf(const GxMat* m, Vec3* rvec = nullptr);
// Rotation vector <-> matrix; jac (3 x 9, row k = dR/dr_k row-major) may be null.
Mat3 rodriguesMatrix(const Vec3& r, RowMatrix* jac = nullptr);
// jac (9 x 3): dr_k / dR at row 3i+j, column k; may be null.
Vec3 rodriguesVector(const Mat3& R, RowMatrix* jac = nullptr);

// Pinhole camera with up to five distortion coefficients (k1, k2, p1, p2, k3).
struct Intrinsics {
    double fx = 1, fy = 1, cx = 0, cy = 0;
    double k[5] = {0, 0, 0, 0, 0};
};
// Reads a 3 x 3 float camera matrix and 4 or 5 coefficients (null: none); returns the
// coefficient count (0 for null).
int readDistortion(const GxMat* dist, double k[5]);

// Derivatives of one projected point (u, v) by the parameters, each 2 x n row-major.
struct PointJacobian {
    double dr[6], dt[6], df[4], dc[4], dk[10];
};
// Projects X through (R, t) and the camera; jac may be null. dRdr (3 x 9) is needed when
// jac is not null.
void projectPoint(const Vec3& X, const Mat3& R, const Vec3& t, const Intrinsics& cam,
                  const RowMatrix* dRdr, double uv[2], PointJacobian* jac);

// Undistorted normalised coordinates of a distorted pixel (iterative inversion).
void undistortNormalized(double u, double v, const Intrinsics& cam, double* x, double* y);
// Distorts normalised coordinates (no camera matrix).
void distortNormalized(double x, double y, const double k[5], double* xd, double* yd);

} // namespace calib
} // namespace gx

namespace gx {
namespace calib {

// Homography (3 x 3, h22 = 1 when possible) taking n points src (x, y) to dst by the
// normalised direct linear method; false when degenerate.
bool homographyDLT(const double* src, const double* dst, int n, Mat3* H);
// Refines H on the transfer error in dst.
void refineHomography(const double* src, const double* dst, int n, Mat3* H);

// A rigid frame in which the 3-D points (n) lie near z = 0: X' = F (X - c). Returns the
// ratio of the smallest to the largest spread (0 for exactly planar sets).
double planeFrame(const double* X, int n, Mat3* F, Vec3* c);

// Pose (R, t) of object points X seen at normalised image coordinates xn (undistorted,
// camera matrix removed): planar sets through a homography, others by the direct linear
// method (at least 6 points). False when degenerate.
bool initPose(const double* X, const double* xn, int n, Mat3* R, Vec3* t);
// Refines (r, t) on the pixel reprojection error of the camera.
void refinePose(const double* X, const double* uv, int n, const Intrinsics& cam, Vec3* r, Vec3* t);

// Camera characteristics read from / written to a camera matrix and coefficients.
Intrinsics readIntrinsics(const GxMat* camera, const GxMat* dist);
void writeIntrinsics(const Intrinsics& cam, GxMat* camera, GxMat* dist);

} // namespace calib
} // namespace gx

namespace gx {
namespace calib {

// Robust model search over n correspondences. fit makes up to a few models from the
// sample indices; errors gives each correspondence's squared error under a model. Samples
// are drawn from the library's default generator, so a run repeats from its state.
using Model = RowMatrix;
using FitModels = std::function<void(const std::vector<int>& sample, std::vector<Model>* models)>;
using ModelErrors = std::function<void(const Model& model, std::vector<double>* errors)>;

// RANSAC: the model with the most errors <= threshold^2; the iteration count adapts to the
// inlier share for the confidence. mask gets 1 for inliers. False when no model was found.
bool ransacSearch(int n, int sampleSize, double threshold, double confidence, int maxIters,
                  const FitModels& fit, const ModelErrors& errors, Model* model,
                  std::vector<uchar>* mask);
// Least median of squares: the model with the smallest median error; inliers lie within
// 2.5 robust standard deviations.
bool lmedsSearch(int n, int sampleSize, double confidence, int maxIters, const FitModels& fit,
                 const ModelErrors& errors, Model* model, std::vector<uchar>* mask);

} // namespace calib
} // namespace gx
