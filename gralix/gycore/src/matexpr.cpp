// gx::MatExpr: building fused expressions and evaluating each kind with the plain functions.
#include "gycore/matexpr.hpp"

#include "gycore/arithm.hpp"

namespace gx {

namespace {

bool isZero(const Scalar& s) {
    return s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0;
}

// The same value in the first cn channels (a shift that one number describes).
bool uniform(const Scalar& s, int cn) {
    // Only channels that exist count: (5, 5, 0, 0) is uniform for two channels but not for three.
    // One channel is always uniform.
    for (int i = 1; i < cn && i < 4; i++)
        if (s[i] != s[0]) return false;
    return true;
}

// alpha * a + s.
bool single(const MatExpr& e) {
    return e.kind == MatExpr::ADD && e.b.empty();
}

// alpha * a.
bool scaled(const MatExpr& e) {
    return single(e) && isZero(e.s);
}

// The operand as a matrix: the matrix itself when e is just a matrix.
Mat value(const MatExpr& e) {
    // A bare matrix is returned as a header sharing its buffer, so nothing is computed or copied;
    // anything else is evaluated into a new matrix.
    return scaled(e) && e.alpha == 1 ? e.a : Mat(e);
}

// Compares the whole buffers behind the matrices, not just the viewed parts. Two separate views of
// one parent therefore count as overlapping, which costs a temporary but never misses a real
// overlap.
bool overlaps(const Mat& x, const Mat& y) {
    return x.data && y.data && x.datastart < y.dataend && y.datastart < x.dataend;
}

// A factor of a product: scaled and transposed matrices stay gemm arguments.
void factor(const MatExpr& e, Mat& m, double& scale, bool& transposed) {
    // A transposed or merely scaled matrix is handed over unevaluated with its factor. Any other
    // operand, such as a sum with a shift or another product, is computed first and then has scale
    // 1.
    transposed = e.kind == MatExpr::TRANSPOSE;
    if (transposed || scaled(e)) {
        m = e.a;
        scale = e.alpha;
    } else {
        m = Mat(e);
        scale = 1;
    }
}

// alpha * a + beta * b + s, rounded once to a's type.
void weightedSum(const MatExpr& e, Mat& dst) {
    const Mat &a = e.a, &b = e.b;
    const int cn = a.channels();
    // The cases run from the cheapest call to the most general; those that return early need only
    // one call on the source elements. A null second matrix means that beta plays no part.
    if (b.empty()) {
        if (isZero(e.s) && e.alpha == 1) return a.copyTo(dst);
        if (uniform(e.s, cn)) return a.convertTo(dst, -1, e.alpha, e.s[0]);
        if (e.alpha == 1) return add(a, e.s, dst);
    } else if (isZero(e.s) && e.alpha == 1 && e.beta == 1) {
        return add(a, b, dst);
    } else if (isZero(e.s) && e.alpha == 1 && e.beta == -1) {
        return subtract(a, b, dst);
    } else if (isZero(e.s) && e.alpha == -1 && e.beta == 1) {
        return subtract(b, a, dst);
    } else if (uniform(e.s, cn)) {
        return addWeighted(a, e.alpha, b, e.beta, e.s[0], dst);
    }
    // A shift that differs per channel: summed in double, then rounded.
    Mat sum, term;
    // Doubles keep intermediate values from being cut to the element range. For 8-bit elements 200
    // + 100 with a shift of -100 gives 200, while a sum stored as 8 bits would stop at 255 and end
    // at 155.
    a.convertTo(sum, GX_64F, e.alpha);
    if (!b.empty()) {
        b.convertTo(term, GX_64F, e.beta);
        add(sum, term, sum);
    }
    add(sum, e.s, sum);
    sum.convertTo(dst, a.depth());
}

void scaleBy(Mat& m, double alpha) {
    if (alpha != 1) m.convertTo(m, -1, alpha);
}

} // namespace

// ---- evaluation ---------------------------------------------------------------------------------

void MatExpr::evaluate(Mat& dst) const {
    // Writes directly into dst, which must not overlap an operand; assignTo sees to that. An empty
    // a or b is a marker here: it selects the form in which a number or scalar takes the operand's
    // place.
    switch (kind) {
    case ADD:
        return weightedSum(*this, dst);
    case GEMM:
        // flags holds the transposition bits for gemm, whereas for CMP it holds the comparison and
        // for INVERT the method.
        return gemm(a, b, alpha, c, beta, dst, flags);
    case MUL:
        return multiply(a, b, dst, alpha);
    case DIV:
        // Without a numerator matrix, alpha is the numerator itself (k / b); with one, it scales
        // the quotient.
        return a.empty() ? divide(alpha, b, dst) : divide(a, b, dst, alpha);
    case CMP:
        return b.empty() ? compare(a, s[0], dst, flags) : compare(a, b, dst, flags);
    case AND:
        return b.empty() ? bitwise_and(a, s, dst) : bitwise_and(a, b, dst);
    case OR:
        return b.empty() ? bitwise_or(a, s, dst) : bitwise_or(a, b, dst);
    case XOR:
        return b.empty() ? bitwise_xor(a, s, dst) : bitwise_xor(a, b, dst);
    case NOT:
        return bitwise_not(a, dst);
    case MIN:
        return b.empty() ? gx::min(a, s[0], dst) : gx::min(a, b, dst);
    case MAX:
        return b.empty() ? gx::max(a, s[0], dst) : gx::max(a, b, dst);
    case ABS:
        return absdiff(a, Scalar::all(0), dst);
    case TRANSPOSE:
        transpose(a, dst);
        // The factor is applied after the transposition, in place and in dst's own type.
        return scaleBy(dst, alpha);
    case INVERT:
        invert(a, dst, flags);
        return scaleBy(dst, alpha);
    }
}

void MatExpr::assignTo(Mat& dst) const {
    // Evaluating A = A.t() straight into A would overwrite elements still to be read, so the
    // result is built aside. copyTo then keeps dst's buffer if size and type match, and an
    // assignment to a sub-matrix reaches its parent.
    if (overlaps(dst, a) || overlaps(dst, b) || overlaps(dst, c)) {
        Mat tmp;
        evaluate(tmp);
        tmp.copyTo(dst);
    } else {
        evaluate(dst);
    }
}

Mat::Mat(const MatExpr& e) : Mat() {
    e.assignTo(*this);
}

Mat& Mat::operator=(const MatExpr& e) {
    e.assignTo(*this);
    return *this;
}

// The expression is evaluated here, so the function receiving the argument sees an ordinary
// matrix.
InputArr::InputArr(const MatExpr& e) : InputArr(Mat(e)) {}

// ---- methods ------------------------------------------------------------------------------------

MatExpr Mat::t() const {
    // Nothing is computed yet: the expression holds a header sharing this matrix's elements, so
    // changes made to them before the evaluation show in the result.
    return MatExpr(MatExpr::TRANSPOSE, *this);
}

MatExpr Mat::inv(int method) const {
    return MatExpr(MatExpr::INVERT, *this, Mat(), 1, 0, Scalar(), method);
}

MatExpr Mat::mul(const Mat& m, double scale) const {
    return MatExpr(MatExpr::MUL, *this, m, scale);
}

MatExpr Mat::mul(const MatExpr& e, double scale) const {
    return mul(value(e), scale);
}

MatExpr MatExpr::t() const {
    // Two transpositions cancel and the factor stays: the transpose of 2 * A.t() is 2 * A, with no
    // evaluation.
    if (kind == TRANSPOSE) return MatExpr(ADD, a, Mat(), alpha);
    if (scaled(*this)) return MatExpr(TRANSPOSE, a, Mat(), alpha);
    return MatExpr(TRANSPOSE, Mat(*this));
}

MatExpr MatExpr::inv(int method) const {
    // The inverse has no slot for an operand's factor, so a scaled operand is evaluated first.
    return value(*this).inv(method);
}

MatExpr MatExpr::mul(const Mat& m, double scale) const {
    // The operand's own factor joins the product's: (2 * A).mul(B, 3) becomes one multiplication
    // with alpha = 6. A shift cannot be folded in, so other operands are evaluated.
    if (scaled(*this)) return MatExpr(MUL, a, m, alpha * scale);
    return MatExpr(MUL, Mat(*this), m, scale);
}

MatExpr MatExpr::mul(const MatExpr& e, double scale) const {
    return mul(value(e), scale);
}

// ---- arithmetic -----------------------------------------------------------------------------

MatExpr operator+(const MatExpr& e1, const MatExpr& e2) {
    // Two terms of this form fuse into one weighted sum with their shifts added: (2 * A + 1) + (3
    // * B + 4) becomes 2 * A + 3 * B + 5.
    if (single(e1) && single(e2))
        return MatExpr(MatExpr::ADD, e1.a, e2.a, e1.alpha, e2.alpha, e1.s + e2.s);
    // A scaled or transposed matrix added to a product is gemm's third term.
    for (const MatExpr* p : {&e1, &e2}) {
        const MatExpr &prod = *p, &term = p == &e1 ? e2 : e1;
        // Either side may be the product. One that already has a third term is passed over, as
        // gemm takes only one.
        if (prod.kind != MatExpr::GEMM || !prod.c.empty()) continue;
        const bool transposed = term.kind == MatExpr::TRANSPOSE;
        if (!transposed && !scaled(term)) continue;
        // For A * B + 2 * C.t() the copy of the product gets c = C, beta = 2 and the flag for a
        // transposed third term; the flags of A and B are kept.
        MatExpr r = prod;
        r.c = term.a;
        r.beta = term.alpha;
        if (transposed) r.flags |= GX_GEMM_C_T;
        return r;
    }
    // What cannot be fused is evaluated and becomes a plain term with weight 1, while the other
    // side keeps its weight and shift.
    if (single(e1)) return MatExpr(MatExpr::ADD, e1.a, Mat(e2), e1.alpha, 1, e1.s);
    if (single(e2)) return MatExpr(MatExpr::ADD, Mat(e1), e2.a, 1, e2.alpha, e2.s);
    return MatExpr(MatExpr::ADD, Mat(e1), Mat(e2), 1, 1);
}

MatExpr operator-(const MatExpr& e1, const MatExpr& e2) {
    // Negation turns the weights round, so A - B becomes a sum with beta = -1, which weightedSum
    // maps to subtract, and A * B - C still fuses into one gemm.
    return e1 + -e2;
}

MatExpr operator-(const MatExpr& e) {
    return e * -1;
}

MatExpr operator+(const MatExpr& e, const Scalar& s) {
    // Only a weighted sum has a shift to add to; other kinds are evaluated first and become its
    // single term.
    if (e.kind != MatExpr::ADD) return MatExpr(MatExpr::ADD, Mat(e), Mat(), 1, 0, s);
    MatExpr r = e;
    r.s = r.s + s;
    return r;
}

MatExpr operator*(const MatExpr& e, double k) {
    MatExpr r = e;
    // The cases fall through so that each kind scales all the parts it has: a sum its shift and
    // both weights, a product both weights, the rest only alpha. (2 * A + 3 * B + 1) * 2 becomes 4
    // * A + 6 * B + 2.
    switch (e.kind) {
    case MatExpr::ADD:
        r.s = e.s * k;
        [[fallthrough]];
    case MatExpr::GEMM:
        r.beta *= k;
        [[fallthrough]];
    case MatExpr::MUL:
    case MatExpr::DIV:
    case MatExpr::TRANSPOSE:
    case MatExpr::INVERT:
        r.alpha *= k;
        return r;
    default:
        // Kinds such as comparisons, minimum or bitwise operations do not use alpha when
        // evaluated, so their result is computed and scaled as a matrix.
        return MatExpr(MatExpr::ADD, Mat(e), Mat(), k);
    }
}

MatExpr operator*(const MatExpr& e1, const MatExpr& e2) {
    Mat a, b;
    double sa, sb;
    bool ta, tb;
    factor(e1, a, sa, ta);
    factor(e2, b, sb, tb);
    // The factors merge into alpha and the transpositions into flags: (2 * A) * (3 * B.t()) is one
    // gemm with alpha = 6 and B transposed. The third term stays empty, which lets operator+ fill
    // it later.
    return MatExpr(MatExpr::GEMM, a, b, sa * sb, 0, Scalar(),
                   (ta ? GX_GEMM_A_T : 0) | (tb ? GX_GEMM_B_T : 0));
}

MatExpr operator/(const MatExpr& e1, const MatExpr& e2) {
    // Only the numerator's factor moves into alpha; a scaled denominator is evaluated by value.
    if (scaled(e1)) return MatExpr(MatExpr::DIV, e1.a, value(e2), e1.alpha);
    return MatExpr(MatExpr::DIV, Mat(e1), value(e2));
}

MatExpr operator/(double k, const MatExpr& e) {
    // The empty first matrix tells evaluate that k, held in alpha, is the numerator.
    return MatExpr(MatExpr::DIV, Mat(), value(e), k);
}

// m is an operand of its own product, so assignTo finds the overlap and computes into a temporary
// before m is overwritten.
Mat& operator*=(Mat& m, const MatExpr& e) {
    if (single(e) && !isZero(e.s))
        MatExpr(MatExpr::GEMM, m, e.a, e.alpha, e.s[0], Scalar(), 0, m).assignTo(m);
    else
        (MatExpr(m) * e).assignTo(m);
    return m;
}

// ---- bitwise operations, comparisons, minimum, maximum, absolute value ------------------------

#define GX_MATEXPR_BINARY_KIND(op, kind)                                                           \
    MatExpr operator op(const MatExpr& e1, const MatExpr& e2) {                                    \
        return MatExpr(MatExpr::kind, value(e1), value(e2));                                       \
    }                                                                                              \
    MatExpr operator op(const MatExpr& e, const Scalar& s) {                                       \
        return MatExpr(MatExpr::kind, value(e), Mat(), 1, 0, s);                                   \
    }
// Each use defines two operators, one for two expressions and one for an expression and a scalar.
// The scalar form leaves b empty, by which evaluate tells them apart.
GX_MATEXPR_BINARY_KIND(&, AND)
GX_MATEXPR_BINARY_KIND(|, OR)
GX_MATEXPR_BINARY_KIND(^, XOR)
#undef GX_MATEXPR_BINARY_KIND

MatExpr operator~(const MatExpr& e) {
    return MatExpr(MatExpr::NOT, value(e));
}

MatExpr compare(const MatExpr& e1, const MatExpr& e2, int cmpop) {
    return MatExpr(MatExpr::CMP, value(e1), value(e2), 1, 0, Scalar(), cmpop);
}

MatExpr compare(const MatExpr& e, double v, int cmpop) {
    // The number travels in s[0] and the comparison in flags, where evaluate picks them up because
    // b is empty.
    return MatExpr(MatExpr::CMP, value(e), Mat(), 1, 0, Scalar(v), cmpop);
}

MatExpr min(const MatExpr& e1, const MatExpr& e2) {
    return MatExpr(MatExpr::MIN, value(e1), value(e2));
}

MatExpr min(const MatExpr& e, double v) {
    // As with comparisons, the empty second matrix makes evaluate take the bound from s[0].
    return MatExpr(MatExpr::MIN, value(e), Mat(), 1, 0, Scalar(v));
}

MatExpr max(const MatExpr& e1, const MatExpr& e2) {
    return MatExpr(MatExpr::MAX, value(e1), value(e2));
}

MatExpr max(const MatExpr& e, double v) {
    return MatExpr(MatExpr::MAX, value(e), Mat(), 1, 0, Scalar(v));
}

MatExpr abs(const MatExpr& e) {
    // The operand is evaluated in its own element type first, and the absolute value is taken of
    // that stored result.
    return MatExpr(MatExpr::ABS, value(e));
}

} // namespace gx
