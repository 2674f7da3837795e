// Tests of the determinant, inversion, linear systems, the singular value decomposition
// and back-substitution through it.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "amatrix.hpp"
#include "gycore/arithm.h"
#include "gycore/array.h"
#include "gycore/linalg.h"

namespace {

// A matrix owned for the length of a scope.
struct TempMat {
    // Owned by this object: the constructor creates it and the destructor releases it.
    GxMat* m;
    TempMat(int rows, int cols, int type) : m(gxCreateMat(rows, cols, type)) {}
    ~TempMat() { gxReleaseMat(&m); }
    // Copying is disabled because two objects holding the same pointer would both release it.
    TempMat(const TempMat&) = delete;
    TempMat& operator=(const TempMat&) = delete;
};

// Reads the storage as double without checking the type, so the matrix has to be 64F. The step
// counts bytes, hence the row offset is added before the cast to double; widening it to size_t
// keeps a large offset from overflowing int.
double& at(GxMat* m, int r, int c) {
    return ((double*)(m->data.ptr + (size_t)m->step * r))[c];
}

// Unlike at(), this works for any depth the element reader handles and returns the value as
// double, which lets the checks share code between 32F and 64F matrices.
double valueAt(const GxMat* m, int r, int c) {
    return gxTsReadElem(m->data.ptr + (size_t)m->step * r + (size_t)c * GX_ELEM_SIZE(m->type),
                        GX_MAT_DEPTH(m->type));
}

// The spacing of floating-point numbers just above 1: 2^-23 for 32F and 2^-52 otherwise. Any depth
// other than 32F gets the double value.
double depthEpsilon(const GxMat* m) {
    return GX_MAT_DEPTH(m->type) == GX_32F ? 1.1920928955078125e-07 : 2.220446049250313e-16;
}

// Determinant by Gaussian elimination with partial pivoting; a changes (64F).
double reference_det(GxMat* a) {
    const int rows = a->rows, cols = a->cols;
    double d = 1;
    // Each pass fixes one pivot on the diagonal and multiplies it into d. For rows {0, 2} and {3,
    // 4} the first pass swaps the rows, so d goes from 1 to -1 and then to -3; the second pivot is
    // 2 and the result is -6.
    for (int l = 0; l < std::min(rows, cols); l++) {
        int b = l;
        for (int i = l + 1; i < rows; i++)
            if (std::fabs(at(a, i, l)) > std::fabs(at(a, b, l))) b = i;
        // A row swap flips the sign of the determinant. Columns left of l are not swapped because
        // later steps no longer read them.
        if (b != l) {
            for (int k = l; k < cols; k++) std::swap(at(a, l, k), at(a, b, k));
            d = -d;
        }
        // The pivot has the largest magnitude left in its column, so a zero here means the whole
        // rest of the column is zero and the determinant is exactly 0. Returning also avoids
        // dividing by it below.
        if (at(a, l, l) == 0) return 0;
        // The entries below the pivot are left as they are instead of being set to zero, since no
        // later pass reads column l again. That is why k starts at l + 1.
        for (int i = l + 1; i < rows; i++) {
            const double f = at(a, i, l) / at(a, l, l);
            for (int k = l + 1; k < cols; k++) at(a, i, k) -= f * at(a, l, k);
        }
        d *= at(a, l, l);
    }
    return d;
}

// The product of the singular values of a, and the ratio of the smallest to the
// largest (the depth's largest value when the smallest is tiny).
void singular_value_product(GxMat* a, double* p, double* ratio) {
    // Only the singular values are requested, as a column of n elements in the type of a. Values
    // 4, 2 and 1 give a product of 8 and a ratio of 0.25.
    const int n = std::min(a->rows, a->cols);
    TempMat w(n, 1, GX_MAT_TYPE(a->type));
    gxSVD(a, w.m, nullptr, nullptr, 0);
    *p = 1;
    for (int i = 0; i < n; i++) *p *= valueAt(w.m, i, 0);
    // Singular values come in decreasing order, so the last one is the smallest and the first one
    // the largest.
    const double last = valueAt(w.m, n - 1, 0);
    *ratio = last >= 1.1920928955078125e-07 ? last / valueAt(w.m, 0, 0)
                                            : gxTsMaxVal(GX_MAT_DEPTH(a->type));
}

// Zero output and expected output: the case passes without a comparison.
class GyCore_LinearTest : public GyCore_MatrixTest {
  public:
    using GyCore_MatrixTest::GyCore_MatrixTest;

  protected:
    // The arguments are ignored, so all arrays of a test share one symmetric range. Derived
    // classes change it by setting bound in their constructor.
    void get_minmax_bounds(int, int, int, GxScalar* low, GxScalar* high) override {
        *low = all(-bound);
        *high = all(bound);
    }
    // Both sides are cleared because leftover contents in either one would show up as a
    // difference.
    void skip_comparison() {
        gxTsZero(out());
        gxTsZero(expected());
    }
    // Half the width of the range from which input elements are drawn.
    double bound = 1;
};

// ---- determinant ------------------------------------------------------------------------

class GyCore_DetTest : public GyCore_LinearTest {
  public:
    // The single scratch matrix holds the double copy of the input that the reference elimination
    // destroys.
    GyCore_DetTest() : GyCore_LinearTest("matrix-det", "gxDet", 1, 1, false, true, 1) {
        set_case_limits(100, 7);
        array_groups[GROUP_SCRATCH].resize(1);
        bound = 2;
    }

  protected:
    // The determinant needs a square matrix, so the drawn height is used for both dimensions. The
    // scratch size is taken after that change, and its type is 64F because reference_det() reads
    // doubles directly.
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GyCore_LinearTest::get_test_array_types_and_sizes(idx, sizes, types);
        GxSize& a = sizes[GROUP_IN][0];
        a.width = a.height;
        sizes[GROUP_SCRATCH][0] = a;
        types[GROUP_SCRATCH][0] = GX_64FC1;
    }
    // Zeroing elements after the random fill makes row swaps and zero pivots more likely. It is
    // done only when the base class returns a positive code.
    int prepare_test_case(int idx) override {
        int code = GyCore_LinearTest::prepare_test_case(idx);
        if (code > 0) zero_random_elements(in());
        return code;
    }
    // The determinant is a return value, not an array, so it is stored through put_result() to be
    // compared like an array output.
    void run_func() override { put_result(result(), gxDet(arr(GROUP_IN))); }
    void prepare_to_validation(int) override {
        // The elimination runs on the scratch copy and leaves the input intact. A matrix that is
        // already 64F is copied, any other type is converted.
        if (in()->type == scratch(0)->type)
            gxTsCopy(in(), scratch(0));
        else
            gxTsConvert(in(), scratch(0));
        put_result(expected_result(), reference_det(scratch(0)));
    }
    // The tolerance follows the depth of the input, because a 32F matrix limits the accuracy
    // whatever type carries the result.
    double get_success_error_level(int, int, int) override {
        return GX_MAT_DEPTH(in()->type) == GX_32F ? 0.01 : 1e-05;
    }
};

// ---- inversion and linear systems ----------------------------------------------------------

// The method choice shared by the inversion and the solver in timing runs.
class GyCore_MethodTest : public GyCore_LinearTest {
  public:
    // Scratch 0 receives the library's answer, the inverse or the solution, and scratch 1 is a 64F
    // matrix of the shape of the input. The outputs proper are filled during validation with a
    // product or residual whose right value is known.
    GyCore_MethodTest(const char* test_name, const char* test_funcs, int in_count)
        : GyCore_LinearTest(test_name, test_funcs, in_count, 1, false, false, 1) {
        set_case_limits(100, 7);
        array_groups[GROUP_SCRATCH].resize(2);
        set_timing_names("method");
    }

  protected:
    // The name "method" has to match the one given to set_timing_names() and the one read by
    // timing_string(). The null pointer ends the list.
    int write_default_params(GxTsStorage* fs) override {
        static const char* const methods[] = {"LU", "SVD", nullptr};
        return write_timing_lists(fs, "method", methods);
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_LinearTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                                 use_roi);
        // Any string other than "LU" selects the SVD.
        method = timing_string("method", "LU") == "LU" ? GX_LU : GX_SVD;
    }
    void print_timing_params(int idx, char* ptr, int params_left) override {
        // The test for nonzero relies on GX_LU being 0. Moving ptr past the printed text lets the
        // base class append its own parameters after it.
        ptr += sprintf(ptr, "%s,", method ? "SVD" : "LU");
        GyCore_LinearTest::print_timing_params(idx, ptr, params_left - 1);
    }
    double get_success_error_level(int, int, int) override {
        return GX_MAT_DEPTH(out()->type) == GX_32F ? 0.01 : error_level_64f;
    }
    // The bound of the product and the ratio of singular values below which a case is
    // not compared.
    double exclusion_bound() { return 1000 * depthEpsilon(in()); }

    // Chosen together with the array sizes and then read when the library is called and when its
    // result is checked.
    int method = 0;
    // The library's return value, kept because validation depends on it: for LU, 0 reports a
    // singular matrix.
    double call_result = 0;
    // Tolerance for 64F outputs; a derived class may replace it in its constructor.
    double error_level_64f = 1e-07;
};

class GyCore_InvertTest : public GyCore_MethodTest {
  public:
    GyCore_InvertTest() : GyCore_MethodTest("matrix-invert", "gxInvert, gxSVD, gxSVBkSb", 1) {}

  protected:
    // The low bits of w pick the method: LU in three of four cases, otherwise SVD. Bit 4 then
    // makes the SVD input square, and bit 8 on top of it selects the symmetric variant. For
    // example, w = 12 gives GX_SVD_SYM, w = 4 a square GX_SVD and w = 8 a GX_SVD of the size as
    // drawn.
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        unsigned w = gxTsRandomWord(&ts->random_state);
        GyCore_MethodTest::get_test_array_types_and_sizes(idx, sizes, types);
        GxSize& a = sizes[GROUP_IN][0];
        const int n = std::min(a.width, a.height);
        if (w & 3) {
            method = GX_LU;
            a = GxSize(n, n);
        } else {
            method = GX_SVD;
            if (w & 4) {
                a = GxSize(n, n);
                if (w & 8) method = GX_SVD_SYM;
            }
        }
        // The inverse, or pseudo-inverse, has the transposed shape of the input. GxSize takes the
        // width first, so an input of 2 rows and 3 columns gives 3 rows and 2 columns.
        sizes[GROUP_SCRATCH][0] = GxSize(a.height, a.width);
        sizes[GROUP_SCRATCH][1] = a;
        types[GROUP_SCRATCH][1] = GX_64FC1;
        // The product checked in validation is square with the smaller dimension, the largest
        // identity a full-rank rectangular matrix can give.
        sizes[GROUP_OUT][0] = sizes[GROUP_EXPECTED_OUT][0] = GxSize(n, n);
    }
    int prepare_test_case(int idx) override {
        int code = GyCore_MethodTest::prepare_test_case(idx);
        if (code > 0) {
            zero_random_elements(in());
            // The symmetric method needs a symmetric input, so the matrix is replaced by its
            // product with its own transpose (flag 2 transposes the second operand). Scratch 0 can
            // hold the product because the input is square here; the library overwrites it later.
            if (method == GX_SVD_SYM) {
                gxTsGEMM(in(), in(), 1, nullptr, 0, scratch(0), 2);
                gxTsCopy(scratch(0), in());
            }
        }
        return code;
    }
    // The inverse goes to scratch 0, not to the output, because validation compares its product
    // with the input and not the inverse itself.
    void run_func() override {
        call_result = gxInvert(arr(GROUP_IN), arr(GROUP_SCRATCH, 0), method);
    }
    void prepare_to_validation(int) override {
        double p, ratio;
        singular_value_product(in(), &p, &ratio);
        gxTsConvert(in(), scratch(1));
        const double eps = exclusion_bound();
        // A nearly singular matrix has no inverse accurate enough to compare. The product of
        // singular values has to reach the bound for every method; LU also needs a nonzero return
        // value and a sufficient ratio, while the SVD methods use their own return value as the
        // ratio.
        const bool compared =
            p >= eps && (method == GX_LU ? call_result != 0 && ratio >= eps : call_result >= eps);
        if (!compared) return skip_comparison();
        // The order of the factors decides whether an identity is possible. With 2 rows and 3
        // columns, A times its pseudo-inverse is a 2x2 identity, while the opposite order gives a
        // 3x3 matrix of rank 2 at most.
        if (in()->rows < in()->cols)
            gxTsGEMM(in(), scratch(0), 1, nullptr, 0, out(), 0);
        else
            gxTsGEMM(scratch(0), in(), 1, nullptr, 0, out(), 0);
        gxTsSetIdentity(expected(), gxRealScalar(1));
    }
};

class GyCore_SolveTest : public GyCore_MethodTest {
  public:
    GyCore_SolveTest() : GyCore_MethodTest("matrix-solve", "gxSolve, gxSVD, gxSVBkSb", 2) {
        error_level_64f = 1e-08;
    }

  protected:
    // The base class is called twice and only the size of the first matrix is kept from the first
    // call. The right-hand side therefore takes its width from a separate draw, and the types come
    // from the second call.
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        unsigned w = gxTsRandomWord(&ts->random_state);
        GyCore_MethodTest::get_test_array_types_and_sizes(idx, sizes, types);
        const GxSize saved = sizes[GROUP_IN][0];
        GyCore_MethodTest::get_test_array_types_and_sizes(idx, sizes, types);
        GxSize& a = sizes[GROUP_IN][0];
        a = saved;
        const int n = std::min(a.width, a.height);
        // Three cases in four use LU, which needs a square matrix. The rest use SVD, half of them
        // squared and half left as drawn to cover least-squares systems.
        if (w & 3) {
            method = GX_LU;
            a = GxSize(n, n);
        } else {
            method = GX_SVD;
            if (w & 4) a = GxSize(n, n);
        }
        set_shapes(sizes, types);
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_MethodTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                                 use_roi);
        // Timing uses a single right-hand side. The dependent shapes are then derived again, and
        // the whole-array sizes come last so that they follow the final sizes.
        sizes[GROUP_IN][1].width = 1;
        set_shapes(sizes, types);
        whole_arrays(sizes, whole_sizes);
    }
    // For A with 5 rows and 3 columns and B with 5 rows and 2 columns, X has 3 rows and 2 columns,
    // and so does the checked A^T(AX - B). For A with 3 rows and 5 columns, X has 5 rows and the
    // checked AX - B has 3, hence the smaller dimension for the output height.
    void set_shapes(std::vector<GxSize>* sizes, std::vector<int>* types) {
        const GxSize a = sizes[GROUP_IN][0];
        GxSize& b = sizes[GROUP_IN][1];
        b.height = a.height;
        sizes[GROUP_SCRATCH][0] = GxSize(b.width, a.width);
        sizes[GROUP_SCRATCH][1] = a;
        types[GROUP_SCRATCH][1] = GX_64FC1;
        sizes[GROUP_OUT][0] = sizes[GROUP_EXPECTED_OUT][0] =
            GxSize(b.width, std::min(a.width, a.height));
    }
    void run_func() override {
        call_result = gxSolve(arr(GROUP_IN, 0), arr(GROUP_IN, 1), arr(GROUP_SCRATCH, 0), method);
    }
    void prepare_to_validation(int) override {
        GxMat *a = in(0), *b = in(1), *x = scratch(0);
        if (method == GX_LU && call_result == 0) {
            // The library reports a singular system: only an exactly zero pivot of the
            // reference elimination agrees.
            gxTsConvert(a, scratch(1));
            // The output is zero and the expected matrix is filled with 0 when the report is right
            // or with 1 when it is wrong, so a false report fails in every element. The
            // elimination works on the converted copy because it overwrites its argument.
            gxTsZero(out());
            const double d = reference_det(scratch(1));
            gxTsAdd(nullptr, GxScalar(), nullptr, GxScalar(), all(d == 0 ? 0 : 1), expected(), 0);
            return;
        }
        // Only LU cases can be skipped for poor conditioning. An SVD solution is checked whatever
        // the rank, since the residual conditions below hold for it as well.
        if (method == GX_LU) {
            double p, ratio;
            singular_value_product(a, &p, &ratio);
            if (p < exclusion_bound() || ratio < exclusion_bound()) return skip_comparison();
        }
        // The residual, or the normal-equation residual of a least-squares solution.
        const bool over = a->rows > a->cols;
        // With more rows than columns the residual has the shape of B, not of the output, so it is
        // written over B. The right-hand side is lost after this point.
        GxMat* r = over ? b : out();
        gxTsGEMM(a, x, 1, b, -1, r, 0);
        // An overdetermined system usually leaves a nonzero residual, but at the least-squares
        // minimum it is orthogonal to the columns of A, so A^T times it is zero. Flag 1 transposes
        // the first operand.
        if (over) gxTsGEMM(a, r, 1, nullptr, 0, out(), 1);
        gxTsZero(expected());
    }
};

// ---- singular value decomposition and back-substitution ------------------------------------

// The layout options shared by both tests.
struct SvdLayout {
    // Passed unchanged to the library; the transposition bits also decide the shapes below and the
    // operand order in validation.
    int flags = 0;
    bool symmetric = false, compact = false, vector_w = false;

    // W, U and V sizes (width x height) for A (width x height); U or V 0x0 when not asked.
    void set_sizes(unsigned w, GxSize a, bool have_u, bool have_v, GxSize* ws, GxSize* us,
                   GxSize* vs) const {
        // For A with 5 rows and 3 columns the compact layout gives W 3x3, U 5x3 and V 3x3, in rows
        // by columns; the full layout gives W 5x3, U 5x5 and V 3x3.
        const int n = std::min(a.width, a.height);
        *ws = compact ? GxSize(n, n) : a;
        // A vector W replaces either matrix shape. Bit 256 of w picks a column of n elements,
        // otherwise it is a row.
        if (vector_w) *ws = w & 256 ? GxSize(1, n) : GxSize(n, 1);
        *us = have_u ? GxSize(compact ? n : a.height, a.height) : GxSize(0, 0);
        // The swap changes something only for a compact factor that is not square; the full
        // factors are square.
        if (flags & GX_SVD_U_T) std::swap(us->width, us->height);
        *vs = have_v ? GxSize(compact ? n : a.width, a.width) : GxSize(0, 0);
        if (flags & GX_SVD_V_T) std::swap(vs->width, vs->height);
    }
};

class GyCore_SVDTest : public GyCore_LinearTest {
  public:
    // Output 0 is the reconstruction, 1 and 2 are the products of U and V with themselves, and 3
    // holds one pass mark per singular value. The library's own results go to the scratch group.
    GyCore_SVDTest() : GyCore_LinearTest("matrix-svd", "gxSVD", 1, 4, false, false, 1) {
        case_count = 100;
        array_groups[GROUP_SCRATCH].resize(4);
        set_timing_names("output");
        bound = 2;
    }

  protected:
    // U and V serve both as scratch indices and as output indices, so their values must stay in
    // step with the output order.
    enum { W = 0, U = 1, V = 2, FULL_W = 3 };

    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        unsigned w = gxTsRandomWord(&ts->random_state);
        GyCore_LinearTest::get_test_array_types_and_sizes(idx, sizes, types);
        GxSize& a = sizes[GROUP_IN][0];
        const int n = std::min(a.width, a.height);
        // Each option comes from its own bits of one random word, so all combinations can occur.
        // Bit 256 is left for the orientation of a vector W in set_sizes().
        layout.flags = w % 8;
        have_u = w & 8;
        have_v = w & 16;
        layout.symmetric = w & 32;
        layout.compact = w & 64;
        layout.vector_w = w & 128;
        // This has to come before the other shapes, which are derived from the changed size.
        if (layout.symmetric) a = GxSize(n, n);
        std::vector<GxSize>& s = sizes[GROUP_SCRATCH];
        // A full diagonal matrix is needed only when W is a vector, to rebuild the input from the
        // factors.
        s[FULL_W] = GxSize(0, 0);
        if (layout.vector_w) s[FULL_W] = layout.compact ? GxSize(n, n) : a;
        layout.set_sizes(w, a, have_u, have_v, &s[W], &s[U], &s[V]);
        for (int g : {GROUP_OUT, GROUP_EXPECTED_OUT}) {
            // The reconstruction needs both factors; without one of them the output is empty and
            // validation stops before it.
            sizes[g][0] = have_u && have_v ? a : GxSize(0, 0);
            sizes[g][1] = !have_u          ? GxSize(0, 0)
                          : layout.compact ? GxSize(n, n)
                                           : GxSize(a.height, a.height);
            sizes[g][2] = !have_v          ? GxSize(0, 0)
                          : layout.compact ? GxSize(n, n)
                                           : GxSize(a.width, a.width);
            // One row of n bytes, so the marks can be indexed directly without the step.
            sizes[g][3] = GxSize(n, 1);
            types[g][3] = GX_8UC1;
        }
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_LinearTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                                 use_roi);
        layout.symmetric = false;
        layout.compact = layout.vector_w = true;
        layout.flags = GX_SVD_U_T | GX_SVD_V_T;
        // Either both factors are computed or neither, depending on the "output" parameter.
        have_u = have_v = timing_string("output", "all") == "all";
        const GxSize a = sizes[GROUP_IN][0];
        std::vector<GxSize>& s = sizes[GROUP_SCRATCH];
        layout.set_sizes(0, a, have_u, have_v, &s[W], &s[U], &s[V]);
        s[W] = GxSize(1, a.height);
        s[FULL_W] = GxSize(0, 0);
        // These outputs serve only validation, so timing runs keep a 1x1 placeholder and leave the
        // others empty.
        for (int g : {GROUP_OUT, GROUP_EXPECTED_OUT})
            for (size_t i = 0; i < sizes[g].size(); i++)
                sizes[g][i] = i == 0 ? GxSize(1, 1) : GxSize(0, 0);
        whole_arrays(sizes, whole_sizes);
    }
    int write_default_params(GxTsStorage* fs) override {
        static const char* const outputs[] = {"w", "all", nullptr};
        return write_timing_lists(fs, "output", outputs);
    }
    void print_timing_params(int idx, char* ptr, int params_left) override {
        ptr += sprintf(ptr, "%s,", have_u ? "all" : "w");
        GyCore_LinearTest::print_timing_params(idx, ptr, params_left - 1);
    }
    int prepare_test_case(int idx) override {
        int code = GyCore_LinearTest::prepare_test_case(idx);
        if (code <= 0) return code;
        GxMat* a = in();
        zero_random_elements(a);
        // The product with its own transpose makes the input symmetric. It is formed in the
        // scratch of a requested factor, which is square here and is overwritten by the library
        // later; when neither factor is requested the input stays as drawn.
        if (layout.symmetric && (have_u || have_v)) {
            GxMat* t = scratch(have_u ? U : V);
            gxTsGEMM(a, a, 1, nullptr, 0, t, 2);
            gxTsCopy(t, a);
        }
        // With GX_SVD_MODIFY_A the library may destroy its source, so it works on a copy in output
        // 0 and the input survives for the final comparison.
        if ((layout.flags & GX_SVD_MODIFY_A) && out(0)) gxTsCopy(a, out(0));
        return code;
    }
    void run_func() override {
        // This condition must match the copy in prepare_test_case(). If output 0 is absent, the
        // input itself is passed; that is acceptable because validation then reads only its size
        // and type.
        GxArr* src = (layout.flags & GX_SVD_MODIFY_A) && out(0) ? arr(GROUP_OUT, 0) : arr(GROUP_IN);
        gxSVD(src, arr(GROUP_SCRATCH, W), have_u ? arr(GROUP_SCRATCH, U) : nullptr,
              have_v ? arr(GROUP_SCRATCH, V) : nullptr, layout.flags);
    }
    void prepare_to_validation(int) override {
        GxMat* a = in();
        const double thr = depthEpsilon(a);
        // Orthonormal factors.
        for (int f : {U, V}) {
            GxMat* m = scratch(f);
            if ((f == U && !have_u) || (f == V && !have_v)) continue;
            // The transposed side is chosen so that the product has the output's size. A compact U
            // of 5 rows and 3 columns needs U^T U (flag 1) to give 3x3; stored transposed, as 3
            // rows and 5 columns, it needs flag 2.
            gxTsGEMM(m, m, 1, nullptr, 0, out(f), m->rows == out(f)->rows ? 2 : 1);
            gxTsSetIdentity(expected(f), gxRealScalar(1));
        }
        // Non-negative, decreasing singular values and zeros off the diagonal.
        GxMat* w = scratch(W);
        const int n = std::min(a->rows, a->cols);
        double prev = 0;
        for (int i = 0; i < n; i++) {
            double e, r;
            if (layout.vector_w) {
                // A vector has no off-diagonal elements, so r equals e and the difference test
                // below passes by itself.
                e = r = w->rows > 1 ? valueAt(w, i, 0) : valueAt(w, 0, i);
            } else {
                e = valueAt(w, i, i);
                GxMat row;
                // For a non-negative diagonal element, the sum of magnitudes of the row minus that
                // element is what lies off the diagonal. A row {0, 3, 0} gives 3 - 3 = 0, and
                // {0.5, 3, 0} gives 0.5 and fails.
                r = gxNorm(gxGetRow(w, &row, i), nullptr, GX_L1);
            }
            // The first value has no predecessor to compare with. A NaN fails because every
            // comparison with it is false.
            const bool ok = e >= 0 && std::fabs(r - e) < thr && (i == 0 || e <= prev);
            out(3)->data.ptr[i] = ok;
            prev = e;
        }
        gxTsAdd(nullptr, GxScalar(), nullptr, GxScalar(), all(1), expected(3), 0);
        if (!have_u || !have_v) return;
        // The reconstruction U W V^T.
        if (layout.vector_w) {
            GxMat* full = scratch(FULL_W);
            // Only the diagonal is written below, so the rest has to be cleared first.
            gxTsZero(full);
            for (int i = 0; i < n; i++) {
                const double v = w->rows > 1 ? valueAt(w, i, 0) : valueAt(w, 0, i);
                gxTsWriteElem(full->data.ptr + (size_t)full->step * i +
                                  i * GX_ELEM_SIZE(full->type),
                              GX_MAT_DEPTH(full->type), v);
            }
            w = full;
        }
        // The first operand is transposed when U is stored as U^T. V works the other way round:
        // V^T is what the product needs, so the second operand is transposed only when V is stored
        // plainly.
        const int u_flag = layout.flags & GX_SVD_U_T ? 1 : 0;
        const int v_flag = layout.flags & GX_SVD_V_T ? 0 : 2;
        GxMat *e0 = expected(0), *o0 = out(0);
        // The expected matrix doubles as the intermediate, so the order is chosen to give a
        // product of the shape of A. In the compact layout with 3 rows and 5 columns, W V^T is 3x5
        // and fits, while U W would be 3x3; for a tall matrix it is U W that fits.
        if (a->rows < a->cols) {
            gxTsGEMM(w, scratch(V), 1, nullptr, 0, e0, v_flag);
            gxTsGEMM(scratch(U), e0, 1, nullptr, 0, o0, u_flag);
        } else {
            gxTsGEMM(scratch(U), w, 1, nullptr, 0, e0, u_flag);
            gxTsGEMM(e0, scratch(V), 1, nullptr, 0, o0, v_flag);
        }
        // This must come last, since the expected matrix held the intermediate product until now.
        gxTsCopy(a, e0);
    }

    SvdLayout layout;
    bool have_u = false, have_v = false;
};

class GyCore_SVBkSbTest : public GyCore_LinearTest {
  public:
    // The inputs are A and the right-hand side B, the output is X, and the scratch group holds the
    // W, U and V that the back-substitution reads.
    GyCore_SVBkSbTest() : GyCore_LinearTest("matrix-svbksb", "gxSVBkSb", 2, 1, false, false, 1) {
        case_count = 100;
        array_groups[GROUP_SCRATCH].resize(3);
        bound = 2;
    }

  protected:
    enum { W = 0, U = 1, V = 2 };

    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        unsigned w = gxTsRandomWord(rng);
        GyCore_LinearTest::get_test_array_types_and_sizes(idx, sizes, types);
        GxSize& a = sizes[GROUP_IN][0];
        const int n = std::min(a.width, a.height);
        layout.flags = w % 8;
        // Without B the library gets a null pointer and the result is the pseudo-inverse itself,
        // as if B were the identity.
        have_b = w & 16;
        layout.symmetric = w & 32;
        layout.compact = w & 64;
        layout.vector_w = w & 128;
        if (layout.symmetric) a = GxSize(n, n);
        GxSize& b = sizes[GROUP_IN][1];
        b = GxSize(0, 0);
        // One to 100 right-hand sides, each as long as a column of A.
        if (have_b) b = GxSize(gxTsRandomWord(rng) % 100 + 1, a.height);
        std::vector<GxSize>& s = sizes[GROUP_SCRATCH];
        layout.set_sizes(w, a, true, true, &s[W], &s[U], &s[V]);
        // X has as many rows as A has columns, and one column per right-hand side, or per row of A
        // when B is absent.
        sizes[GROUP_OUT][0] = sizes[GROUP_EXPECTED_OUT][0] =
            GxSize(have_b ? b.width : a.height, a.width);
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_LinearTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                                 use_roi);
        layout.symmetric = false;
        layout.compact = layout.vector_w = have_b = true;
        layout.flags = GX_SVD_U_T | GX_SVD_V_T;
        const GxSize a = sizes[GROUP_IN][0];
        std::vector<GxSize>& s = sizes[GROUP_SCRATCH];
        layout.set_sizes(0, a, true, true, &s[W], &s[U], &s[V]);
        // A single right-hand side is timed, and W replaces the row shape chosen by set_sizes()
        // with a column.
        s[W] = sizes[GROUP_IN][1] = GxSize(1, a.height);
        sizes[GROUP_OUT][0] = sizes[GROUP_EXPECTED_OUT][0] = GxSize(1, a.height);
        whole_arrays(sizes, whole_sizes);
    }
    int prepare_test_case(int idx) override {
        int code = GyCore_LinearTest::prepare_test_case(idx);
        if (code <= 0) return code;
        GxMat* a = in();
        zero_random_elements(a);
        if (layout.symmetric) {
            gxTsGEMM(a, a, 1, nullptr, 0, scratch(U), 2);
            gxTsCopy(scratch(U), a);
        }
        // The decomposition is part of the preparation, so run_func() covers the back-substitution
        // alone. GX_SVD_MODIFY_A may destroy A here; validation later uses only its shape and
        // type.
        gxSVD(a, scratch(W), scratch(U), scratch(V), layout.flags);
        return code;
    }
    void run_func() override {
        gxSVBkSb(arr(GROUP_SCRATCH, W), arr(GROUP_SCRATCH, U), arr(GROUP_SCRATCH, V),
                 have_b ? arr(GROUP_IN, 1) : nullptr, arr(GROUP_OUT), layout.flags);
    }
    // X = V W^+ U^T B in double.
    void prepare_to_validation(int) override {
        GxMat *a = in(), *w = scratch(W);
        const int n = std::min(a->rows, a->cols);
        // The caller owns the returned matrix, so each one is released at the end of this method.
        // A return added in between would leak them.
        auto as64f = [](const GxMat* m) {
            GxMat* d = gxCreateMat(m->rows, m->cols, GX_64FC1);
            gxTsConvert(m, d);
            return d;
        };
        GxMat *u = as64f(scratch(U)), *v = as64f(scratch(V)), *b = have_b ? as64f(in(1)) : nullptr;
        // The pseudo-inverse of W has the transposed shape of W: n x n when compact, otherwise
        // columns by rows of A.
        TempMat wp(layout.compact ? n : a->cols, layout.compact ? n : a->rows, GX_64FC1);
        gxTsZero(wp.m);
        // Singular values up to this threshold count as zero, because the reciprocal of rounding
        // noise would swamp the result. For 64F values 3, 1 and 1e-17 the threshold is about
        // 1.8e-15, so the reciprocals are 1/3, 1 and 0.
        const double thr = 2 * gxSum(w).val[0] * depthEpsilon(a);
        for (int i = 0; i < n; i++) {
            const double x = layout.vector_w ? (w->rows > 1 ? valueAt(w, i, 0) : valueAt(w, 0, i))
                                             : valueAt(w, i, i);
            at(wp.m, i, i) = x > thr ? 1 / x : 0;
        }
        const bool u_t = layout.flags & GX_SVD_U_T;
        const int urows = u_t ? u->rows : u->cols; // rows of U^T
        // Holds U^T B, or U^T alone when there is no B; the column count in the second case is the
        // number of rows of A.
        TempMat t1(urows, b ? b->cols : (u_t ? u->cols : u->rows), GX_64FC1);
        if (b)
            gxTsGEMM(u, b, 1, nullptr, 0, t1.m, u_t ? 0 : 1);
        else if (u_t)
            gxTsCopy(u, t1.m);
        else
            gxTsTranspose(u, t1.m);
        TempMat t2(wp.m->rows, t1.m->cols, GX_64FC1);
        gxTsGEMM(wp.m, t1.m, 1, nullptr, 0, t2.m, 0);
        TempMat x(expected()->rows, expected()->cols, GX_64FC1);
        // V is needed plain on the left, so it is transposed back when stored as V^T.
        gxTsGEMM(v, t2.m, 1, nullptr, 0, x.m, layout.flags & GX_SVD_V_T ? 1 : 0);
        // Rounding to the output type happens once, after all products have been formed in double.
        gxTsConvert(x.m, expected());
        gxReleaseMat(&u);
        gxReleaseMat(&v);
        if (b) gxReleaseMat(&b);
    }
    // The depth of A sets the tolerance.
    double get_success_error_level(int, int, int) override {
        return GX_MAT_DEPTH(in()->type) == GX_32F ? 0.001 : 1e-07;
    }

    SvdLayout layout;
    bool have_b = false;
};

} // namespace

BASEPROBE_TEST(matrixDetTest, GyCore_DetTest)
BASEPROBE_TEST(matrixInvertTest, GyCore_InvertTest)
BASEPROBE_TEST(matrixSolveTest, GyCore_SolveTest)
BASEPROBE_TEST(matrixSVDTest, GyCore_SVDTest)
BASEPROBE_TEST(matrixSVBkSbTest, GyCore_SVBkSbTest)
