// Traces, vector products, products with the own transpose and per-element transforms.
#include <cmath>
#include <type_traits>
#include <vector>

#include "gycore/linalg.h"
#include "linalg_impl.hpp"

namespace {

using gx::la::Matrix;
using gx::la::View;

// The elements of any 2-d array as doubles (channels side by side in a row).
Matrix loadAny(const View& v) {
    // The size is checked before the load because the result has only rows and columns to hold the
    // data.
    if (v.dims != 2) GX_ERROR(GX_ERR_BAD_SIZE, "A 2-d array is expected");
    return gx::la::load(v);
}

// Accepts three one-channel elements in a row or a column, or one element of three channels: the
// element count times the channels has to come to 3 in each case. status is passed on to
// floatMatrix.
View threeVector(const GxArr* arr, int status) {
    View v = gx::la::floatMatrix(arr, 3, status);
    const int n = v.size[0] * v.size[1] * GX_MAT_CN(v.type);
    if (n != 3 || (GX_MAT_CN(v.type) != 1 && GX_MAT_CN(v.type) != 3))
        GX_ERROR(GX_ERR_BAD_SIZE, "The vectors must have three elements");
    return v;
}

// The values of a vector-like array (a row, a column or one element of several
// channels) of one depth.
std::vector<double> vectorValues(const GxArr* arr) {
    View v = gx::ew::operand(arr);
    if (v.dims != 2 || (v.size[0] != 1 && v.size[1] != 1 && GX_MAT_CN(v.type) > 1))
        GX_ERROR(GX_ERR_BAD_SIZE, "A vector is expected");
    // The load puts channels side by side, so a 3x1 one-channel array and a single three-channel
    // element both give three values.
    Matrix m = loadAny(v);
    return std::vector<double>(m.data(), m.data() + m.size());
}

// Calls f(source element, destination element) for the elements of two arrays of one
// shape and one depth (their channels may differ).
template <typename F> void forEachElementPair(const View& src, const View& dst, F f) {
    View views[2] = {src, dst};
    // T is picked from the source's depth alone and is used to read and to write, so callers must
    // have made sure that both arrays share one depth.
    gx::arr::withDepth(src.type, [&](auto zero) {
        using T = decltype(zero);
        gx::arr::forEachRow(2, views, true, [&](uchar** p, const size_t* st, int len) {
            // The steps are in bytes and separate for each array, which lets a three-channel
            // source advance by a different distance than a one-channel destination.
            for (int e = 0; e < len; e++) f((const T*)(p[0] + st[0] * e), (T*)(p[1] + st[1] * e));
        });
    });
}

} // namespace

GxScalar gxTrace(const GxArr* mat) {
    View v = gx::ew::operand(mat);
    if (v.dims != 2) GX_ERROR(GX_ERR_BAD_SIZE, "The trace needs a 2-d array");
    // The diagonal of a non-square array ends at its shorter side: a 2x3 array contributes the
    // elements (0,0) and (1,1).
    const int cn = GX_MAT_CN(v.type), n = std::min(v.size[0], v.size[1]);
    GxScalar s;
    gx::arr::withDepth(v.type, [&](auto zero) {
        using T = decltype(zero);
        for (int i = 0; i < n; i++) {
            // One row step plus one element step per index moves down the diagonal. Each channel
            // is summed into its own component of the result.
            const T* e = (const T*)(v.data + v.step[0] * i + v.step[1] * i);
            for (int c = 0; c < cn; c++) s.val[c] += e[c];
        }
    });
    return s;
}

// Multiplies matching channels of matching elements and adds everything into one number, so the
// channels are not kept apart as they are in gxTrace.
double gxDotProduct(const GxArr* a, const GxArr* b) {
    View va = gx::ew::operand(a), vb = gx::ew::operand(b);
    gx::ew::requireLike(va, vb);
    View views[2] = {va, vb};
    const int cn = GX_MAT_CN(va.type);
    double sum = 0;
    gx::arr::withDepth(va.type, [&](auto zero) {
        using T = decltype(zero);
        gx::arr::forEachRow(2, views, true, [&](uchar** p, const size_t* st, int len) {
            for (int i = 0; i < len; i++) {
                const T* x = (const T*)(p[0] + st[0] * i);
                const T* y = (const T*)(p[1] + st[1] * i);
                // The cast makes the product a double one. Multiplied as int, two 16-bit values
                // such as 65535 and 65535 would overflow.
                for (int c = 0; c < cn; c++) sum += (double)x[c] * y[c];
            }
        });
    });
    return sum;
}

void gxCrossProduct(const GxArr* a, const GxArr* b, GxArr* dst) {
    View va = threeVector(a, GX_ERR_UNSUPPORTED_FORMAT),
         vb = threeVector(b, GX_ERR_UNSUPPORTED_FORMAT);
    View vd = threeVector(dst, GX_ERR_UNMATCHED_FORMATS);
    // The type includes the channel count, so a 1x3 one-channel vector may be combined with a 3x1
    // one, but not with a single three-channel element.
    if (va.type != vb.type || va.type != vd.type)
        GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "The vectors differ in type");
    // Both operands are copied out before the result is written, so dst may be the same array as a
    // or b.
    double x[3], y[3];
    gx::ew::readReals(va, x);
    gx::ew::readReals(vb, y);
    const double r[3] = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2],
                         x[0] * y[1] - x[1] * y[0]};
    gx::ew::writeReals(r, vd);
}

void gxScaleAdd(const GxArr* a, GxScalar scale, const GxArr* b, GxArr* dst) {
    // Only the first component of scale is used, and it applies to every channel.
    const double s = scale.val[0];
    const GxArr* const src[2] = {a, b};
    gx::ew::map<2, gx::ew::DST_SAME>(src, dst, nullptr,
                                     [s](auto x, auto y, int) { return s * x + (double)y; });
}

// Computes scale * (src - delta)^T * (src - delta) when order is nonzero, and scale * (src -
// delta) * (src - delta)^T when it is 0. With a row of column means as delta, order 1 and a scale
// of 1 / rows, the result is the covariance matrix of the columns.
void gxMulTransposed(const GxArr* src, GxArr* dst, int order, const GxArr* delta, double scale) {
    View vs = gx::ew::operand(src);
    View vd = gx::la::floatMatrix(dst, 1, GX_ERR_UNSUPPORTED_FORMAT);
    if (GX_MAT_CN(vs.type) != 1 || GX_MAT_DEPTH(vs.type) == GX_8S)
        GX_ERROR(GX_ERR_UNSUPPORTED_FORMAT, "The source must have one channel of 8U to 64F");
    // Depth codes are compared as numbers, so a 64F source cannot go into a 32F destination.
    if (GX_MAT_DEPTH(vd.type) < GX_MAT_DEPTH(vs.type))
        GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "The destination depth is lower than the source's");
    Matrix a = loadAny(vs);
    if (delta) {
        View vdl = gx::la::floatMatrix(delta, 1, GX_ERR_UNSUPPORTED_FORMAT);
        if (vdl.type != vd.type)
            GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "delta differs from dst in type");
        const int dr = vdl.size[0], dc = vdl.size[1];
        // Each dimension is checked on its own, so a 1x1 delta passes too and is subtracted from
        // every element.
        if ((dr != a.rows() && dr != 1) || (dc != a.cols() && dc != 1))
            GX_ERROR(GX_ERR_UNMATCHED_SIZES, "delta must have src's size, or be a row or a column");
        Matrix d = gx::la::load(vdl);
        const bool single = GX_MAT_DEPTH(vd.type) == GX_32F;
        for (Eigen::Index i = 0; i < a.rows(); i++)
            for (Eigen::Index j = 0; j < a.cols(); j++) {
                // A dimension of length 1 keeps its index at 0, which repeats a delta row for each
                // source row or a delta column for each source column.
                const double v = a(i, j) - d(dr == 1 ? 0 : i, dc == 1 ? 0 : j);
                // For a 32F destination the difference is rounded to float before it enters the
                // products, although the products are formed from a matrix of doubles.
                a(i, j) = single ? (double)(float)v : v;
            }
    }
    // The result is square, with a side of src's columns for order nonzero and of its rows for
    // order 0: a 5x3 source needs a 3x3 or a 5x5 destination.
    const Eigen::Index n = order ? a.cols() : a.rows();
    if (vd.size[0] != n || vd.size[1] != n)
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The destination has a wrong size");
    Matrix r = gx::la::product(a, order != 0, a, order == 0);
    gx::la::store(r * scale, vd);
}

void gxTransform(const GxArr* src, GxArr* dst, const GxMat* transmat, const GxMat* shiftvec) {
    View vs = gx::ew::operand(src), vd = gx::ew::operand(dst);
    gx::arr::checkSameShape(vs, vd);
    // Channel counts may differ here but the depth may not, since forEachElementPair uses one
    // element type for both arrays.
    if (GX_MAT_DEPTH(vs.type) != GX_MAT_DEPTH(vd.type))
        GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "The source and destination differ in depth");
    const int scn = GX_MAT_CN(vs.type), dcn = GX_MAT_CN(vd.type);
    if (!transmat) GX_ERROR(GX_ERR_NULL_POINTER, "NULL transform matrix is passed");
    Matrix m = gx::la::load(transmat);
    if (m.rows() != dcn || (m.cols() != scn && m.cols() != scn + 1))
        GX_ERROR(GX_ERR_BAD_SIZE, "The transform matrix must be dcn x scn or dcn x (scn + 1)");
    // The shift is the sum of two optional parts, the matrix's extra last column and shiftvec. If
    // they hold 5 and 2 for a channel, that channel is shifted by 7.
    std::vector<double> shift(dcn, 0.0);
    if (m.cols() == scn + 1)
        for (int i = 0; i < dcn; i++) shift[i] = m(i, scn);
    if (shiftvec) {
        std::vector<double> s = vectorValues(shiftvec);
        if ((int)s.size() != dcn) GX_ERROR(GX_ERR_BAD_SIZE, "The shift must have dcn values");
        for (int i = 0; i < dcn; i++) shift[i] += s[i];
    }
    forEachElementPair(vs, vd, [&](const auto* x, auto* y) {
        using T = std::remove_reference_t<decltype(*y)>;
        // The input channels are copied first because y may point to the same element as x;
        // otherwise writing y[0] would change the input of the later rows.
        double in[4];
        for (int j = 0; j < scn; j++) in[j] = x[j];
        for (int i = 0; i < dcn; i++) {
            double v = shift[i];
            for (int j = 0; j < scn; j++) v += m(i, j) * in[j];
            y[i] = gx::saturate_cast<T>(v);
        }
    });
}

// Extends each point with a last coordinate of 1, multiplies it by the matrix and divides by the
// last component of the product. A 2-d point whose product is (2, 4, 2) becomes (1, 2).
void gxPerspectiveTransform(const GxArr* src, GxArr* dst, const GxMat* mat) {
    View vs = gx::ew::operand(src), vd = gx::ew::operand(dst);
    gx::ew::requireLike(vs, vd);
    const int cn = GX_MAT_CN(vs.type), depth = GX_MAT_DEPTH(vs.type);
    if ((cn != 2 && cn != 3) || (depth != GX_32F && depth != GX_64F))
        GX_ERROR(GX_ERR_UNSUPPORTED_FORMAT, "The points must be 2- or 3-channel 32F or 64F");
    if (!mat) GX_ERROR(GX_ERR_NULL_POINTER, "NULL matrix is passed");
    Matrix m = gx::la::load(mat);
    if (m.rows() != cn + 1 || m.cols() != cn + 1)
        GX_ERROR(GX_ERR_BAD_SIZE, "The matrix must be 3x3 for 2-d points, 4x4 for 3-d points");
    forEachElementPair(vs, vd, [&](const auto* x, auto* y) {
        using T = std::remove_reference_t<decltype(*y)>;
        // All components are finished before y is written, so the transform also works in place.
        double h[4];
        for (int i = 0; i <= cn; i++) {
            h[i] = 0;
            for (int j = 0; j < cn; j++) h[i] += m(i, j) * x[j];
            h[i] += m(i, cn);
        }
        // A last component of 0 has no finite quotient; the factor 0 then turns finite coordinates
        // into 0 instead of infinities.
        const double s = h[cn] == 0 ? 0 : 1 / h[cn];
        for (int i = 0; i < cn; i++) y[i] = (T)(h[i] * s);
    });
}
