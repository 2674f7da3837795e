// gx, class interface: histogram comparison.
#pragma once

#include "gx/histogram.h"
#include "gycore/mat.hpp"
#include "gycore/matnd.hpp"
#include "gycore/sparse.hpp"

namespace gx {

enum { HISTCMP_CORREL = 0, HISTCMP_CHISQR = 1, HISTCMP_INTERSECT = 2, HISTCMP_BHATTACHARYYA = 3 };

// Histograms of the same geometry (one-channel float); as gxCompareHist.
double compareHist(const SparseMat& h1, const SparseMat& h2, int method);
double compareHist(const MatND& h1, const MatND& h2, int method);

// dst (created as src) = src equalised, as gxEqualizeHist.
void equalizeHist(const Mat& src, Mat& dst);

} // namespace gx
