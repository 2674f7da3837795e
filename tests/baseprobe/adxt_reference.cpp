// Reference transforms of the transform tests: plain O(n^2) sums over GxMat vectors.
#include "adxt.hpp"

#include <cmath>

#include "gycore/arithm.h"
#include "gycore/array.h"
#include "gyts/tsref.h"

namespace {

const double kPi = 3.141592653589793238462643383279502884;

// Element k of a vector at data + k * stride elements: stride 1 for a continuous matrix,
// the row step in elements otherwise (a column of a larger matrix).
class Vec {
  public:
    // The length formula holds only when one side is 1: a 1 x 8 row and an 8 x 1 column both give
    // 8.
    explicit Vec(const GxMat* m)
        : data(m->data.ptr), depth(GX_MAT_DEPTH(m->type)), len(m->rows + m->cols - 1) {
        size_t esz = GX_ELEM_SIZE(m->type);
        // The stride is kept in bytes. A row header must carry the continuity mark, otherwise its
        // elements would be taken a whole matrix row apart.
        stride = GX_IS_MAT_CONT(m->type) ? esz : (size_t)m->step;
    }
    double re(int k) const { return gxTsReadElem(at(k), depth); }
    // The second channel lies one scalar after the first, so this is meaningful for two-channel
    // vectors only; on a real one it would reach into the next element.
    double im(int k) const { return gxTsReadElem(at(k) + GX_DEPTH_BYTES(depth), depth); }
    void set(int k, double re, double im) const {
        gxTsWriteElem(at(k), depth, re);
        gxTsWriteElem(at(k) + GX_DEPTH_BYTES(depth), depth, im);
    }
    void set(int k, double re) const { gxTsWriteElem(at(k), depth, re); }
    int size() const { return len; }

  private:
    uchar* at(int k) const { return data + stride * k; }
    uchar* data;
    int depth, len;
    size_t stride;
};

GxMat row(const GxMat* m, int i) {
    // The header refers to the elements of m, which is how the passes write into their matrices.
    // It needs no release but must not outlive m.
    GxMat r;
    gxGetRows(m, &r, i, i + 1, 1);
    return r;
}

GxMat col(const GxMat* m, int i) {
    GxMat c;
    gxGetCols(m, &c, i, i + 1);
    return c;
}

// Rows of src into the columns of a transposed temporary, then, without the rows flag, the
// rows of that into the columns of dst; each pass with a table for its length.
template <typename MakeTable, typename Pass, typename Transpose>
void rowsThenColumns(const GxMat* src, int flags, GxMat* dst, MakeTable make_table, Pass pass,
                     Transpose transpose) {
    // A two-pass transform keeps its first pass in double, so that 32F results are rounded
    // once; a single pass is stored in dst's type and transposed.
    int tmp_depth = flags & 4 ? GX_MAT_DEPTH(dst->type) : GX_64F;
    // The temporary has swapped sides: for a 3 x 5 dst it is 5 x 3, and row i of src ends up in
    // its column i.
    GxMat* tmp = gxCreateMat(dst->cols, dst->rows, GX_MAKETYPE(tmp_depth, GX_MAT_CN(dst->type)));
    GxMat* table = make_table(dst->cols, flags & 1);
    for (int i = 0; i < dst->rows; i++) {
        GxMat s = row(src, i), t = col(tmp, i);
        // The flags go to each pass, so DFT scaling multiplies up: a 4 x 8 array gets 1/8 here and
        // 1/4 in the second pass, 1/32 in all. With the rows flag only the 1/8 applies.
        pass(&s, &t, table, flags);
    }
    if (flags & 4) {
        transpose(tmp, dst);
    } else {
        // The second pass works on vectors of dst->rows elements, so the table can be kept only
        // for a square array.
        if (dst->rows != dst->cols) {
            gxReleaseMat(&table);
            table = make_table(dst->rows, flags & 1);
        }
        for (int i = 0; i < dst->cols; i++) {
            GxMat s = row(tmp, i), d = col(dst, i);
            pass(&s, &d, table, flags);
        }
    }
    gxReleaseMat(&table);
    gxReleaseMat(&tmp);
}

// One packed vector (direct source s, mirror source t) into its full spectrum.
void unpackVector(const Vec& s, const Vec& t, const Vec& d) {
    // Packed order is Re0, Re1, Im1, Re2, Im2 and so on, with a lone real last value for even n.
    // For n = 4, packed a b c d gives (a, 0), (b, c), (d, 0), (b, -c). The upper half is the
    // conjugate of the mirror vector, which is the vector itself in one dimension.
    int n = d.size();
    d.set(0, s.re(0), 0);
    for (int k = 1; k < (n + 1) / 2; k++) {
        d.set(k, s.re(2 * k - 1), s.re(2 * k));
        d.set(n - k, t.re(2 * k - 1), -t.re(2 * k));
    }
    if (n % 2 == 0 && n > 1) d.set(n / 2, s.re(n - 1), 0);
}

} // namespace

GxMat* dft_twiddle_table(int n, int inverse) {
    GxMat* table = gxCreateMat(1, n, GX_64FC2);
    double theta = (inverse ? 2 : -2) * kPi / n, c = std::cos(theta), s = std::sin(theta);
    double re = 1, im = 0;
    double* w = table->data.db;
    for (int k = 0; k < n; k++) {
        w[2 * k] = re;
        w[2 * k + 1] = im;
        // The new real part waits in r because the imaginary part still needs the old one. For n =
        // 4 forward, the table is (1, 0), (0, -1), (-1, 0), (0, 1) up to rounding.
        double r = re * c - im * s;
        im = re * s + im * c;
        re = r;
    }
    return table;
}

void dft_1d_reference(const GxMat* src, GxMat* dst, const GxMat* table, int flags) {
    Vec s(src), d(dst);
    const int n = d.size();
    // A table passed in must have n entries and the wanted direction, as the inverse flag is
    // looked at only when the table is built here. Only the own table is released.
    GxMat* own = table ? nullptr : dft_twiddle_table(n, flags & 1);
    const double* w = (table ? table : own)->data.db;
    const double scale = flags & 2 ? 1.0 / n : 1.0;
    for (int i = 0; i < n; i++) {
        double re = 0, im = 0;
        // idx follows i * k mod n by addition, which keeps the product from overflowing: for n = 8
        // and i = 3 it runs 0, 3, 6, 1, 4, 7, 2, 5. Every sum reads the whole source, so dst must
        // not share its elements.
        for (int k = 0, idx = 0; k < n; k++, idx = (idx + i) % n) {
            double sr = s.re(k), si = s.im(k), wr = w[2 * idx], wi = w[2 * idx + 1];
            re += sr * wr - si * wi;
            im += sr * wi + si * wr;
        }
        d.set(i, re * scale, im * scale);
    }
    gxReleaseMat(&own);
}

void dft_2d_reference(const GxMat* src, int flags, GxMat* dst) {
    rowsThenColumns(src, flags, dst, dft_twiddle_table, dft_1d_reference, gxTsTranspose);
}

GxMat* dct_basis_matrix(int n, int inverse) {
    GxMat* m = gxCreateMat(n, n, GX_64FC1);
    for (int i = 0; i < n; i++) {
        double* r = (double*)(m->data.ptr + (size_t)m->step * i);
        // The smaller weight of row 0 makes all rows unit length, so the transpose is the inverse.
        // For n = 2 the rows are (0.7071, 0.7071) and (0.7071, -0.7071).
        for (int j = 0; j < n; j++)
            r[j] = i == 0 ? std::sqrt(1.0 / n)
                          : std::sqrt(2.0 / n) * std::cos((2 * j + 1) * i * kPi / (2 * n));
    }
    if (inverse) gxTsTranspose(m, m);
    return m;
}

void dct_1d_reference(const GxMat* src, GxMat* dst, const GxMat* basis, int flags) {
    Vec s(src), d(dst);
    const int n = d.size();
    // The scale flag has no effect here, since the orthonormal basis needs no factor in either
    // direction.
    GxMat* own = basis ? nullptr : dct_basis_matrix(n, flags & 1);
    const GxMat* b = basis ? basis : own;
    for (int i = 0; i < n; i++) {
        const double* r = (const double*)(b->data.ptr + (size_t)b->step * i);
        double sum = 0;
        for (int j = 0; j < n; j++) sum += r[j] * s.re(j);
        d.set(i, sum);
    }
    gxReleaseMat(&own);
}

void dct_2d_reference(const GxMat* src, int flags, GxMat* dst) {
    rowsThenColumns(src, flags, dst, dct_basis_matrix, dct_1d_reference,
                    [](const GxMat* a, GxMat* b) { gxTranspose(a, b); });
}

void ccs_to_complex(const GxMat* src, const GxMat* mirror, GxMat* dst, int flags) {
    const int rows = dst->rows, cols = dst->cols;
    // A single column counts as a matrix only with the rows flag; otherwise it is one packed
    // vector, like a single row, and is handled at the end.
    if (rows > 1 && (cols > 1 || (flags & 4))) {
        for (int i = 0; i < rows; i++) {
            // In a two-dimensional spectrum the conjugate partner of row i is row rows - i, with
            // row 0 its own: for 4 rows the partners are 0, 3, 2, 1. Rows transformed separately
            // are their own partners.
            int m = (flags & 4) || i == 0 ? i : rows - i;
            GxMat s = row(src, i), t = row(mirror, m), d = row(dst, i);
            unpackVector(Vec(&s), Vec(&t), Vec(&d));
        }
        if (flags & 4) return;
        // Column 0 is itself packed along its height, and for even widths so is the last one,
        // which belongs at cols / 2: packed column 7 of 8 goes to column 4. The row loop has put
        // wrong values there, so these columns must be written after it.
        GxMat s0 = col(src, 0), d0 = col(dst, 0);
        unpackVector(Vec(&s0), Vec(&s0), Vec(&d0));
        if (cols % 2 == 0) {
            GxMat sl = col(src, cols - 1), dl = col(dst, cols / 2);
            unpackVector(Vec(&sl), Vec(&sl), Vec(&dl));
        }
        return;
    }
    unpackVector(Vec(src), Vec(mirror), Vec(dst));
}

void mul_complex_spectra(const GxMat* a, const GxMat* b, GxMat* dst, int flags) {
    for (int i = 0; i < dst->rows; i++) {
        GxMat ra = row(a, i), rb = row(b, i), rd = row(dst, i);
        Vec va(&ra), vb(&rb), vd(&rd);
        for (int k = 0; k < a->cols; k++) {
            // All four parts are read before the store, which is what lets dst be b. For 1 + 2i
            // and 3 + 4i the product is -5 + 10i, and 11 + 2i with the second factor conjugated.
            double ar = va.re(k), ai = va.im(k), br = vb.re(k), bi = vb.im(k);
            if (flags & 8)
                vd.set(k, ar * br + ai * bi, ai * br - ar * bi);
            else
                vd.set(k, ar * br - ai * bi, ai * br + ar * bi);
        }
    }
}
