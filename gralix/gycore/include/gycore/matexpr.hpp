// gx::MatExpr, the lazily evaluated matrix expressions of the class interface.
//
// Operators on matrices, numbers and scalars build an expression of one kind; it is
// evaluated (by the plain functions of gycore) when it becomes a matrix. Chains of one
// kind fuse: scalings and shifts of one or two matrices stay one weighted sum rounded
// once, scaled and transposed factors and an added matrix become one gemm call with its
// transpose flags, and scalings of products, quotients, transposes and inverses stay
// factors. An expression that cannot fuse with its neighbour is evaluated first.
//
// Assigning an expression to a matrix writes into the matrix's data when its size and
// type already match (so views are written in place), through a temporary when the
// matrix shares memory with an operand (A = A * A, A = A.t()).
#pragma once

#include "gycore/arithm.h"
#include "gycore/mat.hpp"

namespace gx {

class MatExpr {
  public:
    enum Kind {
        ADD,       // alpha * a + beta * b + s (b may be empty)
        GEMM,      // alpha * op(a) * op(b) + beta * op(c) (c may be empty), op by flags
        MUL,       // alpha * a .* b
        DIV,       // alpha * a ./ b, or alpha ./ b when a is empty
        CMP,       // a cmpop b, or a cmpop s[0] when b is empty (flags: the GX_CMP_* code)
        AND,       // a & b, or a & s when b is empty
        OR,        // a | b, or a | s
        XOR,       // a ^ b, or a ^ s
        NOT,       // ~a
        MIN,       // min(a, b), or min(a, s[0])
        MAX,       // max(a, b), or max(a, s[0])
        ABS,       // |a|
        TRANSPOSE, // alpha * a^T
        INVERT     // alpha * a^-1 (flags: the DECOMP_* method)
    };

    // A matrix as an expression: 1 * m.
    explicit MatExpr(const Mat& m) : kind(ADD), a(m) {}
    MatExpr(Kind k, const Mat& a_, const Mat& b_ = Mat(), double alpha_ = 1, double beta_ = 0,
            const Scalar& s_ = Scalar(), int flags_ = 0, const Mat& c_ = Mat())
        : kind(k), a(a_), b(b_), c(c_), alpha(alpha_), beta(beta_), s(s_), flags(flags_) {}

    // Evaluates into dst (see the file comment); Mat(e) gives the value as a new matrix.
    void assignTo(Mat& dst) const;

    MatExpr t() const;
    MatExpr inv(int method = 0) const;
    MatExpr mul(const Mat& m, double scale = 1) const;
    MatExpr mul(const MatExpr& e, double scale = 1) const;

    Kind kind;
    Mat a, b, c;
    double alpha = 1, beta = 0;
    Scalar s;
    int flags = 0;

  private:
    void evaluate(Mat& dst) const;
};

// ---- arithmetic -----------------------------------------------------------------------------

MatExpr operator+(const MatExpr& e1, const MatExpr& e2);
MatExpr operator-(const MatExpr& e1, const MatExpr& e2);
MatExpr operator*(const MatExpr& e1, const MatExpr& e2); // the matrix product
MatExpr operator/(const MatExpr& e1, const MatExpr& e2); // element by element
MatExpr operator+(const MatExpr& e, const Scalar& s);
MatExpr operator*(const MatExpr& e, double k);
MatExpr operator/(double k, const MatExpr& e);
MatExpr operator-(const MatExpr& e);

inline MatExpr operator-(const Mat& m) {
    return -MatExpr(m);
}
inline MatExpr operator+(const Scalar& s, const MatExpr& e) {
    return e + s;
}
inline MatExpr operator-(const MatExpr& e, const Scalar& s) {
    return e + Scalar(-s[0], -s[1], -s[2], -s[3]);
}
inline MatExpr operator-(const Scalar& s, const MatExpr& e) {
    return -e + s;
}
inline MatExpr operator*(double k, const MatExpr& e) {
    return e * k;
}
inline MatExpr operator/(const MatExpr& e, double k) {
    return e * (1. / k);
}
inline MatExpr operator+(const MatExpr& e, double v) {
    return e + Scalar(v);
}
inline MatExpr operator+(double v, const MatExpr& e) {
    return e + Scalar(v);
}
inline MatExpr operator-(const MatExpr& e, double v) {
    return e + Scalar(-v);
}
inline MatExpr operator-(double v, const MatExpr& e) {
    return -e + Scalar(v);
}

// ---- bitwise operations, comparisons, minimum, maximum, absolute value ------------------------

MatExpr operator&(const MatExpr& e1, const MatExpr& e2);
MatExpr operator|(const MatExpr& e1, const MatExpr& e2);
MatExpr operator^(const MatExpr& e1, const MatExpr& e2);
MatExpr operator&(const MatExpr& e, const Scalar& s);
MatExpr operator|(const MatExpr& e, const Scalar& s);
MatExpr operator^(const MatExpr& e, const Scalar& s);
MatExpr operator~(const MatExpr& e);
inline MatExpr operator~(const Mat& m) {
    return ~MatExpr(m);
}
#define GX_MATEXPR_SWAPPED_SCALAR(op)                                                              \
    inline MatExpr operator op(const Scalar& s, const MatExpr& e) {                                \
        return e op s;                                                                             \
    }                                                                                              \
    inline MatExpr operator op(const MatExpr& e, double v) {                                       \
        return e op Scalar(v);                                                                     \
    }                                                                                              \
    inline MatExpr operator op(double v, const MatExpr& e) {                                       \
        return e op Scalar(v);                                                                     \
    }
GX_MATEXPR_SWAPPED_SCALAR(&)
GX_MATEXPR_SWAPPED_SCALAR(|)
GX_MATEXPR_SWAPPED_SCALAR(^)
#undef GX_MATEXPR_SWAPPED_SCALAR

// a cmpop b gives an 8-bit mask: 255 where the relation holds, 0 elsewhere.
MatExpr compare(const MatExpr& e1, const MatExpr& e2, int cmpop);
MatExpr compare(const MatExpr& e, double v, int cmpop);
#define GX_MATEXPR_COMPARISON(op, code, swapped)                                                   \
    inline MatExpr operator op(const MatExpr& e1, const MatExpr& e2) {                             \
        return compare(e1, e2, code);                                                              \
    }                                                                                              \
    inline MatExpr operator op(const MatExpr& e, double v) {                                       \
        return compare(e, v, code);                                                                \
    }                                                                                              \
    inline MatExpr operator op(double v, const MatExpr& e) {                                       \
        return compare(e, v, swapped);                                                             \
    }
GX_MATEXPR_COMPARISON(==, GX_CMP_EQ, GX_CMP_EQ)
GX_MATEXPR_COMPARISON(!=, GX_CMP_NE, GX_CMP_NE)
GX_MATEXPR_COMPARISON(<, GX_CMP_LT, GX_CMP_GT)
GX_MATEXPR_COMPARISON(<=, GX_CMP_LE, GX_CMP_GE)
GX_MATEXPR_COMPARISON(>, GX_CMP_GT, GX_CMP_LT)
GX_MATEXPR_COMPARISON(>=, GX_CMP_GE, GX_CMP_LE)
#undef GX_MATEXPR_COMPARISON

MatExpr min(const MatExpr& e1, const MatExpr& e2);
MatExpr min(const MatExpr& e, double v);
MatExpr max(const MatExpr& e1, const MatExpr& e2);
MatExpr max(const MatExpr& e, double v);
inline MatExpr min(double v, const MatExpr& e) {
    return min(e, v);
}
inline MatExpr max(double v, const MatExpr& e) {
    return max(e, v);
}
MatExpr abs(const MatExpr& e);
inline MatExpr abs(const Mat& m) {
    return abs(MatExpr(m));
}

// ---- the same operators with plain matrices as operands ---------------------------------------

// Every binary operator over two expressions also takes a matrix on either side, and the
// scalar forms a matrix in place of the expression.
#define GX_MATEXPR_MAT_FORMS(op)                                                                   \
    inline MatExpr operator op(const Mat& m1, const Mat& m2) {                                     \
        return MatExpr(m1) op MatExpr(m2);                                                         \
    }                                                                                              \
    inline MatExpr operator op(const Mat& m, const MatExpr& e) {                                   \
        return MatExpr(m) op e;                                                                    \
    }                                                                                              \
    inline MatExpr operator op(const MatExpr& e, const Mat& m) {                                   \
        return e op MatExpr(m);                                                                    \
    }
#define GX_MATEXPR_MAT_SCALAR_FORMS(op, S)                                                         \
    inline MatExpr operator op(const Mat& m, S v) {                                                \
        return MatExpr(m) op v;                                                                    \
    }                                                                                              \
    inline MatExpr operator op(S v, const Mat& m) {                                                \
        return v op MatExpr(m);                                                                    \
    }
#define GX_MATEXPR_ALL_FORMS(op)                                                                   \
    GX_MATEXPR_MAT_FORMS(op)                                                                       \
    GX_MATEXPR_MAT_SCALAR_FORMS(op, double)                                                        \
    GX_MATEXPR_MAT_SCALAR_FORMS(op, const Scalar&)
GX_MATEXPR_ALL_FORMS(+)
GX_MATEXPR_ALL_FORMS(-)
GX_MATEXPR_ALL_FORMS(&)
GX_MATEXPR_ALL_FORMS(|)
GX_MATEXPR_ALL_FORMS(^)
GX_MATEXPR_MAT_FORMS(*)
GX_MATEXPR_MAT_SCALAR_FORMS(*, double)
GX_MATEXPR_MAT_FORMS(/)
GX_MATEXPR_MAT_FORMS(==)
GX_MATEXPR_MAT_FORMS(!=)
GX_MATEXPR_MAT_FORMS(<)
GX_MATEXPR_MAT_FORMS(<=)
GX_MATEXPR_MAT_FORMS(>)
GX_MATEXPR_MAT_FORMS(>=)
GX_MATEXPR_MAT_SCALAR_FORMS(==, double)
GX_MATEXPR_MAT_SCALAR_FORMS(!=, double)
GX_MATEXPR_MAT_SCALAR_FORMS(<, double)
GX_MATEXPR_MAT_SCALAR_FORMS(<=, double)
GX_MATEXPR_MAT_SCALAR_FORMS(>, double)
GX_MATEXPR_MAT_SCALAR_FORMS(>=, double)
#undef GX_MATEXPR_ALL_FORMS
#undef GX_MATEXPR_MAT_SCALAR_FORMS
#undef GX_MATEXPR_MAT_FORMS
inline MatExpr operator/(const Mat& m, double k) {
    return MatExpr(m) / k;
}
inline MatExpr operator/(double k, const Mat& m) {
    return k / MatExpr(m);
}
#define GX_MATEXPR_MINMAX_FORMS(f)                                                                 \
    inline MatExpr f(const Mat& m1, const Mat& m2) {                                               \
        return f(MatExpr(m1), MatExpr(m2));                                                        \
    }                                                                                              \
    inline MatExpr f(const Mat& m, const MatExpr& e) {                                             \
        return f(MatExpr(m), e);                                                                   \
    }                                                                                              \
    inline MatExpr f(const MatExpr& e, const Mat& m) {                                             \
        return f(e, MatExpr(m));                                                                   \
    }                                                                                              \
    inline MatExpr f(const Mat& m, double v) {                                                     \
        return f(MatExpr(m), v);                                                                   \
    }                                                                                              \
    inline MatExpr f(double v, const Mat& m) {                                                     \
        return f(MatExpr(m), v);                                                                   \
    }
GX_MATEXPR_MINMAX_FORMS(min)
GX_MATEXPR_MINMAX_FORMS(max)
#undef GX_MATEXPR_MINMAX_FORMS

// ---- compound assignment ------------------------------------------------------------------------

// m *= e is the matrix product m * e, except that a shifted single matrix e = alpha * B + s
// acts as alpha * B + s * I there: m becomes alpha * m * B + s * m.
Mat& operator*=(Mat& m, const MatExpr& e);
#define GX_MATEXPR_COMPOUND(op, binary)                                                            \
    inline Mat& operator op(Mat& m, const MatExpr& e) {                                            \
        (MatExpr(m) binary e).assignTo(m);                                                         \
        return m;                                                                                  \
    }                                                                                              \
    inline Mat& operator op(Mat& m, const Mat& m2) {                                               \
        return m op MatExpr(m2);                                                                   \
    }
GX_MATEXPR_COMPOUND(+=, +)
GX_MATEXPR_COMPOUND(-=, -)
GX_MATEXPR_COMPOUND(/=, /)
GX_MATEXPR_COMPOUND(&=, &)
GX_MATEXPR_COMPOUND(|=, |)
GX_MATEXPR_COMPOUND(^=, ^)
#undef GX_MATEXPR_COMPOUND
inline Mat& operator*=(Mat& m, const Mat& m2) {
    return m *= MatExpr(m2);
}
#define GX_MATEXPR_COMPOUND_SCALAR(op, binary, S)                                                  \
    inline Mat& operator op(Mat& m, S v) {                                                         \
        (MatExpr(m) binary v).assignTo(m);                                                         \
        return m;                                                                                  \
    }
GX_MATEXPR_COMPOUND_SCALAR(+=, +, const Scalar&)
GX_MATEXPR_COMPOUND_SCALAR(-=, -, const Scalar&)
GX_MATEXPR_COMPOUND_SCALAR(&=, &, const Scalar&)
GX_MATEXPR_COMPOUND_SCALAR(|=, |, const Scalar&)
GX_MATEXPR_COMPOUND_SCALAR(^=, ^, const Scalar&)
GX_MATEXPR_COMPOUND_SCALAR(+=, +, double)
GX_MATEXPR_COMPOUND_SCALAR(-=, -, double)
GX_MATEXPR_COMPOUND_SCALAR(*=, *, double)
GX_MATEXPR_COMPOUND_SCALAR(/=, /, double)
#undef GX_MATEXPR_COMPOUND_SCALAR

// ---- typed matrices -------------------------------------------------------------------------

template <typename T> Mat_<T>::Mat_(const MatExpr& e) : Mat() {
    flags = (flags & ~GX_MAT_TYPE_MASK) | DataType<T>::type;
    *this = Mat(e);
}
template <typename T> Mat_<T>& Mat_<T>::operator=(const MatExpr& e) {
    Mat m = e;
    if (!empty() && m.type() == type() && m.size() == size())
        m.copyTo(*this);
    else
        *this = m;
    return *this;
}
template <typename T> MatExpr Mat_<T>::inv(int method) const {
    return Mat::inv(method);
}

} // namespace gx
