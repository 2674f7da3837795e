// gx, class interface: the gx:: forms of the image operations of gx/imgproc.h.
#pragma once

#include "gx/imgproc.h"
#include "gycore/mat.hpp"

namespace gx {

enum { INTER_NEAREST = 0, INTER_LINEAR = 1, INTER_CUBIC = 2, INTER_AREA = 3, INTER_LANCZOS4 = 4 };

// dst gets dsize, or (when dsize is empty) the source size times fx and fy, rounded.
void resize(const Mat& src, Mat& dst, Size dsize, double fx = 0, double fy = 0,
            int interpolation = INTER_LINEAR);

// sdepth: depth of sum (and tilted); -1 gives 32S for 8-bit images, else 64F.
void integral(const Mat& src, Mat& sum, int sdepth = -1);
void integral(const Mat& src, Mat& sum, Mat& sqsum, int sdepth = -1);
void integral(const Mat& src, Mat& sum, Mat& sqsum, Mat& tilted, int sdepth = -1);

// kernel: non-zero 8-bit entries form the element (empty: 3 x 3 rectangle); anchor
// (-1, -1) is its centre.
void erode(const Mat& src, Mat& dst, const Mat& kernel, Point anchor = Point(-1, -1),
           int iterations = 1);
void dilate(const Mat& src, Mat& dst, const Mat& kernel, Point anchor = Point(-1, -1),
            int iterations = 1);

// ksize odd; sigma <= 0 comes from the size; sigmaY 0 takes sigmaX.
void GaussianBlur(const Mat& src, Mat& dst, Size ksize, double sigmaX, double sigmaY = 0);

// dcn: destination channels (0: as the code gives).
void cvtColor(const Mat& src, Mat& dst, int code, int dcn = 0);

void line(Mat& img, Point pt1, Point pt2, const Scalar& color, int thickness = 1, int lineType = 8,
          int shift = 0);
void rectangle(Mat& img, Point pt1, Point pt2, const Scalar& color, int thickness = 1,
               int lineType = 8, int shift = 0);

} // namespace gx
