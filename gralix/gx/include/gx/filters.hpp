// gx, class interface: neighbourhood operations (the plain functions of gx/filters.h over
// matrices; each makes its output). Anchors (-1, -1) are the window's centre.
#pragma once

#include "gx/filters.h"
#include "gycore/mat.hpp"

namespace gx {

enum { MORPH_RECT = 0, MORPH_CROSS = 1, MORPH_ELLIPSE = 2 };
enum {
    MORPH_ERODE = 0,
    MORPH_DILATE = 1,
    MORPH_OPEN = 2,
    MORPH_CLOSE = 3,
    MORPH_GRADIENT = 4,
    MORPH_TOPHAT = 5,
    MORPH_BLACKHAT = 6
};

// An 8UC1 element of the shape: 1 at its points, 0 elsewhere.
Mat getStructuringElement(int shape, Size ksize, Point anchor = Point(-1, -1));

// kernel: non-zero 8-bit entries form the element (empty: 3 x 3 rectangle).
void erode(const Mat& src, Mat& dst, const Mat& kernel, Point anchor = Point(-1, -1),
           int iterations = 1);
void dilate(const Mat& src, Mat& dst, const Mat& kernel, Point anchor = Point(-1, -1),
            int iterations = 1);
void morphologyEx(const Mat& src, Mat& dst, int op, const Mat& kernel, Point anchor = Point(-1, -1),
                  int iterations = 1);

// ddepth -1: the source's depth.
void boxFilter(const Mat& src, Mat& dst, int ddepth, Size ksize, bool normalize = true);
void blur(const Mat& src, Mat& dst, Size ksize);
// ksize odd; sigma <= 0 comes from the size; sigmaY 0 takes sigmaX.
void GaussianBlur(const Mat& src, Mat& dst, Size ksize, double sigmaX, double sigmaY = 0);
void medianBlur(const Mat& src, Mat& dst, int ksize);

// kernel: 32FC1 (other depths are converted).
void filter2D(const Mat& src, Mat& dst, const Mat& kernel, Point anchor = Point(-1, -1));
// ddepth -1: 16S for 8-bit sources, else the source's depth.
void Sobel(const Mat& src, Mat& dst, int ddepth, int dx, int dy, int ksize = 3);
void Scharr(const Mat& src, Mat& dst, int ddepth, int dx, int dy);
void Laplacian(const Mat& src, Mat& dst, int ddepth, int ksize = 1);

void pyrDown(const Mat& src, Mat& dst);
void pyrUp(const Mat& src, Mat& dst);

} // namespace gx
