// Matrix algebra of gycore, class interface: thin forms of gycore/linalg.h (same
// semantics) that create their outputs.
#pragma once

#include "gycore/arithm.hpp"
#include "gycore/linalg.h"

namespace gx {

// dst (created like src) = the points of src mapped by the projective transform m.
void perspectiveTransform(const InputArr& src, const OutputArr& dst, const InputArr& m);
// dst = alpha * a + b.
void scaleAdd(const InputArr& a, double alpha, const InputArr& b, const OutputArr& dst);
// Eigenvalues (a column, created n x 1) and eigenvectors (rows, created n x n) of a
// symmetric matrix, decreasing; lowindex..highindex (0-based) keeps a part, -1 all.
bool eigen(const InputArr& src, const OutputArr& eigenvalues, int lowindex = -1,
           int highindex = -1);
bool eigen(const InputArr& src, const OutputArr& eigenvalues, const OutputArr& eigenvectors,
           int lowindex = -1, int highindex = -1);
double Mahalanobis(const InputArr& a, const InputArr& b, const InputArr& icovar);

enum { PCA_DATA_AS_ROW = GX_PCA_DATA_AS_ROW, PCA_DATA_AS_COL = GX_PCA_DATA_AS_COL };

// Principal component analysis of vectors laid out as rows or columns of data.
class PCA {
  public:
    PCA() {}
    // An empty mean asks for the vectors' mean; maxComponents <= 0 keeps every component.
    PCA(const Mat& data, const Mat& mean, int flags, int maxComponents = 0);
    PCA& operator()(const Mat& data, const Mat& mean, int flags, int maxComponents = 0);
    // Projections of vectors in the analysis' layout, and the vectors back from them.
    Mat project(const Mat& vec) const;
    void project(const Mat& vec, Mat& result) const;
    Mat backProject(const Mat& vec) const;
    void backProject(const Mat& vec, Mat& result) const;

    Mat eigenvectors; // components x length, one eigenvector per row
    Mat eigenvalues;  // components x 1, decreasing
    Mat mean;         // 1 x length (rows layout) or length x 1
};

} // namespace gx
