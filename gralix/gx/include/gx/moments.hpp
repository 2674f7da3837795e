// gx, class interface: moments.
#pragma once

#include "gx/moments.h"
#include "gycore/mat.hpp"

namespace gx {

class Moments {
  public:
    Moments();
    Moments(const GxMoments& m);
    operator GxMoments() const;

    double m00, m10, m01, m20, m11, m02, m30, m21, m12, m03;
    double mu20, mu11, mu02, mu30, mu21, mu12, mu03;
};

// Moments of an image or of a point matrix (see gxMoments).
Moments moments(const Mat& array, bool binaryImage = false);
// The seven Hu invariants of the moments (see gxGetHuMoments).
void HuMoments(const Moments& moments, double hu[7]);

} // namespace gx
