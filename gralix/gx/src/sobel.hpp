// Sobel and Scharr kernels as separable terms, shared by the derivative, corner, Canny
// and motion-gradient code.
#pragma once

#include "filter_engine.hpp"
#include "gx/filters.h"

namespace gxi {

// The x kernel of order dx and the y kernel of order dy for the aperture (1, 3, 5, 7 or
// GX_SCHARR); bottom_left negates odd y derivatives.
SeparableTerm<int> sobelTerm(int dx, int dy, int aperture, bool bottom_left = false);

// The window of a term with its anchor at the centre.
template <typename K> Window centredWindow(const SeparableTerm<K>& t) {
    return {(int)t.kx.size(), (int)t.ky.size(), (int)t.kx.size() / 2, (int)t.ky.size() / 2};
}

// dst (float or double planes) = the term correlated with src.
template <typename T, typename D>
void sobelInto(const Plane& src, const Plane& dst, const SeparableTerm<int>& t) {
    typedef LinearWork<T, int> WT;
    SeparableTerm<WT> w = {std::vector<WT>(t.kx.begin(), t.kx.end()),
                           std::vector<WT>(t.ky.begin(), t.ky.end())};
    separableFilter<T, WT, D>(src, dst, centredWindow(t), {w});
}

// An owned plane of w x h elements of T with cn channels.
template <typename T> struct OwnedPlane {
    std::vector<T> data;
    Plane plane;
    OwnedPlane(int w, int h, int type) : data((size_t)w * h * GX_MAT_CN(type)) {
        plane.data = (uchar*)data.data();
        plane.step = (size_t)w * GX_MAT_CN(type) * sizeof(T);
        plane.width = w;
        plane.height = h;
        plane.type = type;
    }
    OwnedPlane(const OwnedPlane&) = delete;
    OwnedPlane& operator=(const OwnedPlane&) = delete;
};

} // namespace gxi
