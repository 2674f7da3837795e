// Operations shared by gx::Mat and gx::MatND: both go through their plain headers.
#pragma once

#include "array_impl.hpp"
#include "gycore/matnd.hpp"

namespace gx {
namespace matops {

inline GxMat plain(const Mat& m) {
    return (GxMat)m;
}
inline GxMatND plain(const MatND& m) {
    return (GxMatND)m;
}
inline void createLike(Mat& dst, const Mat& src, int type) {
    dst.create(src.rows, src.cols, type);
}
inline void createLike(MatND& dst, const MatND& src, int type) {
    dst.create(src.dims, src.size, type);
}

// dst gets src's size and type (its buffer kept when they match) and src's elements.
template <class M> void copyTo(const M& src, M& dst) {
    if (&src == &dst) return;
    if (!src.data) {
        dst.release();
        return;
    }
    createLike(dst, src, src.type());
    if (dst.data == src.data) return;
    auto s = plain(src), d = plain(dst);
    gxCopy(&s, &d);
}

// As copyTo, but only under the non-zero mask; a newly created dst starts at zero.
template <class M> void copyTo(const M& src, M& dst, const M& mask) {
    if (!mask.data) return copyTo(src, dst);
    M keep(src); // dst may be src
    uchar* before = dst.data;
    createLike(dst, keep, keep.type());
    if (dst.data != before) dst.setTo(Scalar());
    auto s = plain(keep), d = plain(dst), m = plain(mask);
    gxCopy(&s, &d, &m);
}

// dst = src * alpha + beta in rtype's depth (rtype < 0: src's); in place allowed.
template <class M> void convertTo(const M& src, M& dst, int rtype, double alpha, double beta) {
    rtype = rtype < 0 ? src.type() : GX_MAKETYPE(GX_MAT_DEPTH(rtype), src.channels());
    if (!src.data) {
        dst.release();
        return;
    }
    if (dst.data == src.data && rtype != src.type()) {
        M tmp;
        convertTo(src, tmp, rtype, alpha, beta);
        dst = tmp;
        return;
    }
    M keep(src);
    createLike(dst, keep, rtype);
    auto s = plain(keep), d = plain(dst);
    gxConvertScale(&s, &d, alpha, beta);
}

template <class M> void setTo(M& dst, const Scalar& value, const M& mask) {
    if (!dst.data) return;
    auto d = plain(dst);
    if (mask.data) {
        auto m = plain(mask);
        gxSet(&d, value, &m);
    } else {
        gxSet(&d, value);
    }
}

} // namespace matops
} // namespace gx
