// Tests of the matrix products: trace, dot and cross products, scale-and-add, the
// generalised product, the product with the own transpose, and the per-element linear
// and perspective transforms.
#include <cmath>
#include <cstdio>

#include "amatrix.hpp"
#include "gycore/arithm.h"
#include "gycore/array.h"
#include "gycore/linalg.h"
#include "gycore/linalg.hpp"

// Checks matrix routines by running them on generated arrays and comparing the output with a
// plainly computed reference. For a case, a test class picks sizes and types, the base prepares
// the arrays, run_func calls the routine and prepare_to_validation fills the expected output.
// Choices made while picking sizes, such as transpose flags or the multiplication order, stay in
// members because the later steps must use the same ones. Random words come from the shared
// ts->random_state, so adding or reordering a draw changes the cases that follow. The two tables
// at the top hold timing sizes and depths, closed by -1 entries.
const GxSize matrix_timing_sizes[] = {{3, 3},     {4, 4},     {10, 10}, {30, 30},
                                      {100, 100}, {500, 500}, {-1, -1}};
// The extern declarations in amatrix.hpp give both tables external linkage; a const array at
// namespace scope would otherwise be local to this source file.
const int matrix_timing_depths[] = {GX_32F, GX_64F, -1};

namespace {

// Reads channel k of the element at row r, column c as a double. Rows are step bytes apart, and a
// bare depth doubles as a one-channel type, so its element size is the size of one channel. With
// three 32F channels, c = 2 and k = 1 give 2 * 12 + 1 * 4 = 28 bytes into the row. Indices are not
// checked.
double valueAt(const GxMat* m, int r, int c, int k) {
    const int depth = GX_MAT_DEPTH(m->type);
    return gxTsReadElem(m->data.ptr + (size_t)m->step * r + (size_t)c * GX_ELEM_SIZE(m->type) +
                            k * GX_ELEM_SIZE(depth),
                        depth);
}

// Uses the same addressing as valueAt, so a value stored at (r, c, k) is read back from there,
// after conversion to the depth of the matrix.
void storeAt(GxMat* m, int r, int c, int k, double v) {
    const int depth = GX_MAT_DEPTH(m->type);
    gxTsWriteElem(m->data.ptr + (size_t)m->step * r + (size_t)c * GX_ELEM_SIZE(m->type) +
                      k * GX_ELEM_SIZE(depth),
                  depth, v);
}

// ---- trace, dot product, cross product, scale-and-add -----------------------------------

class GyCore_TraceTest : public GyCore_MatrixTest {
  public:
    GyCore_TraceTest() : GyCore_MatrixTest("matrix-trace", "gxTrace", 1, 1, true, true, 4) {}

  protected:
    void run_func() override {
        GxScalar s = gxTrace(arr(GROUP_IN));
        // Copies four components whatever the channel count, so the trace has to be zero in the
        // channels the input lacks to match the reference.
        for (int k = 0; k < 4; k++) result()[k] = s.val[k];
    }
    void prepare_to_validation(int) override {
        const GxMat* a = in();
        double* e = expected_result();
        // The loop below adds just the channels the input has, while the result holds four
        // doubles, so the rest must be cleared here.
        for (int k = 0; k < 4; k++) e[k] = 0;
        // The smaller side bounds the diagonal, so non-square input works: 3 rows by 5 columns
        // sums (0,0), (1,1) and (2,2).
        for (int i = 0; i < std::min(a->rows, a->cols); i++)
            for (int k = 0; k < GX_MAT_CN(a->type); k++) e[k] += valueAt(a, i, i, k);
    }
};

class GyCore_DotProductTest : public GyCore_MatrixTest {
  public:
    GyCore_DotProductTest()
        : GyCore_MatrixTest("matrix-dotproduct", "gxDotProduct", 2, 1, true, true, 4) {
        // Static because timing_depths keeps a pointer to the list after the constructor has
        // returned.
        static const int depths[] = {GX_8U, GX_16U, GX_16S, GX_32S, GX_32F, GX_64F, -1};
        timing_depths = depths;
    }

  protected:
    void run_func() override {
        put_result(result(), gxDotProduct(arr(GROUP_IN, 0), arr(GROUP_IN, 1)));
    }
    void prepare_to_validation(int) override {
        // The reference is the sum of products over both arrays as one number. As in run_func,
        // put_result places it first and zeroes the other three doubles, so the four-value
        // comparison holds.
        put_result(expected_result(), gxTsCrossCorr(in(0), in(1)));
    }
};

class GyCore_CrossProductTest : public GyCore_MatrixTest {
  public:
    GyCore_CrossProductTest()
        : GyCore_MatrixTest("matrix-crossproduct", "gxCrossProduct", 2, 1, false, false, 1) {
        static const GxSize sizes[] = {{3, 1}, {-1, -1}};
        timing_sizes = sizes;
    }

  protected:
    // Three values: one 3-channel element, a 3x1 row or a 1x3 column.
    void get_test_array_types_and_sizes(int, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        // The base version is not called, so this loop has to set size and type for inputs, output
        // and expected output alike; they share one shape and one depth.
        uint64_t* rng = &ts->random_state;
        unsigned w1 = gxTsRandomWord(rng), w2 = gxTsRandomWord(rng);
        const int depth = GX_32F + w1 % 2, cn = w2 % 2 ? 3 : 1;
        GxSize size(1, 1);
        // With three channels the size stays 1x1. With one channel a further word picks a row or a
        // column, so the number of draws depends on the case.
        if (cn == 1) size = gxTsRandomWord(rng) % 2 ? GxSize(3, 1) : GxSize(1, 3);
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT})
            for (size_t i = 0; i < sizes[g].size(); i++) {
                sizes[g][i] = size;
                types[g][i] = GX_MAKETYPE(depth, cn);
            }
    }
    void run_func() override { gxCrossProduct(arr(GROUP_IN, 0), arr(GROUP_IN, 1), arr(GROUP_OUT)); }
    // The three values, whatever the shape.
    static void read3(const GxMat* m, double* v) {
        // A column is recognised by its rows, then a row by its columns; what remains is a single
        // element whose three channels hold the vector.
        for (int i = 0; i < 3; i++)
            v[i] = m->rows > 1   ? valueAt(m, i, 0, 0)
                   : m->cols > 1 ? valueAt(m, 0, i, 0)
                                 : valueAt(m, 0, 0, i);
    }
    void prepare_to_validation(int) override {
        double a[3], b[3];
        read3(in(0), a);
        read3(in(1), b);
        // The usual determinant expansion: a = (1, 0, 0) and b = (0, 1, 0) give (0, 0, 1). The
        // values are computed in double and narrowed only when storeAt writes them.
        const double r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                             a[0] * b[1] - a[1] * b[0]};
        GxMat* e = expected();
        for (int i = 0; i < 3; i++) {
            if (e->rows > 1)
                storeAt(e, i, 0, 0, r[i]);
            else if (e->cols > 1)
                storeAt(e, 0, i, 0, r[i]);
            else
                storeAt(e, 0, 0, i, r[i]);
        }
    }
};

class GyCore_ScaleAddTest : public GyCore_MatrixTest {
  public:
    GyCore_ScaleAddTest()
        : GyCore_MatrixTest("matrix-scaleadd", "gxScaleAdd", 3, 1, false, false, 4) {}

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GyCore_MatrixTest::get_test_array_types_and_sizes(idx, sizes, types);
        // Must come after the base call, which gives the third input the same type as the other
        // arrays.
        set_scale_array(sizes, types);
        use_class_interface = gxTsRandomWord(&ts->random_state) % 2;
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_MatrixTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                                 use_roi);
        set_scale_array(sizes, types);
        // The surrounding array has to shrink along with the scale array, or the single value
        // would be a region of a larger one.
        whole_sizes[GROUP_IN][2] = GxSize(1, 1);
    }
    void set_scale_array(std::vector<GxSize>* sizes, std::vector<int>* types) {
        sizes[GROUP_IN][2] = GxSize(1, 1);
        // A depth without channel bits is a one-channel type, so the factor is a single number
        // even when the arrays have up to four channels.
        types[GROUP_IN][2] = GX_MAT_DEPTH(types[GROUP_IN][0]);
    }
    int prepare_test_case(int idx) override {
        int code = GyCore_MatrixTest::prepare_test_case(idx);
        if (code > 0) {
            // The factor is read from the filled third input, so it follows the depth and value
            // range of the generated data. It is kept in a member so that the routine and the
            // reference use the same number.
            scale = GxScalar(valueAt(in(2), 0, 0, 0));
            if (use_class_interface) scale.val[1] = 0;
        }
        return code;
    }
    void run_func() override {
        if (use_class_interface)
            gx::scaleAdd(nd(GROUP_IN, 0), scale.val[0], nd(GROUP_IN, 1), nd(GROUP_OUT));
        else
            gxScaleAdd(arr(GROUP_IN, 0), scale, arr(GROUP_IN, 1), arr(GROUP_OUT));
    }
    void prepare_to_validation(int) override {
        // Computes in(0) * scale + in(1) per element, with the same factor on the four components
        // so that no channel is left unscaled. With scale 2, the values 3 and 4 give 10.
        gxTsAdd(in(0), all(scale.val[0]), in(1), all(1), GxScalar(), expected(), 0);
    }

    GxScalar scale;
};

// ---- generalised product and product with the own transpose ---------------------------

class GyCore_GEMMTest : public GyCore_MatrixTest {
  public:
    GyCore_GEMMTest() : GyCore_MatrixTest("matrix-gemm", "gxGEMM", 5, 1, false, false, 2) {
        // At most 100 cases, with sides limited to 2^10 = 1024 unless a lower limit is already
        // set.
        set_case_limits(100, 10);
        set_timing_names("add_c", "mul_type");
    }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GyCore_MatrixTest::get_test_array_types_and_sizes(idx, sizes, types);
        const GxSize a = sizes[GROUP_IN][0];
        // Called twice so that A keeps the size from the first call while B and the rest get
        // theirs from the second. The types of the second call are the ones that stand.
        GyCore_MatrixTest::get_test_array_types_and_sizes(idx, sizes, types);
        sizes[GROUP_IN][0] = a;
        for (int i : {2, 3}) {
            sizes[GROUP_IN][i] = GxSize(1, 1);
            // Inputs 2 and 3 carry alpha and beta. They are one-channel values even when the
            // matrices have two channels.
            types[GROUP_IN][i] = GX_MAT_DEPTH(types[GROUP_IN][0]);
        }
        uint64_t* rng = &ts->random_state;
        // Bit 1 transposes A, bit 2 transposes B and bit 4 transposes C, which gives eight
        // combinations.
        gemm_flags = gxTsRandomWord(rng) % 8;
        GxSize& b = sizes[GROUP_IN][1];
        GxSize& d = sizes[GROUP_OUT][0];
        // Forces the side of B that meets A to fit and derives the output size, with GxSize taking
        // width first. For A of 2 rows by 3 columns, case 0 makes B 3 rows high and the output 2
        // rows high; case 1, with A transposed, makes B 2 rows high and the output 3 rows high.
        switch (gemm_flags % 4) {
        case 0:
            b.height = a.width;
            d = GxSize(b.width, a.height);
            break;
        case 1:
            b.height = a.height;
            d = GxSize(b.width, a.width);
            break;
        case 2:
            b.width = a.width;
            d = GxSize(b.height, a.height);
            break;
        default:
            b.width = a.height;
            d = GxSize(b.height, a.width);
            break;
        }
        // The comparison needs both outputs to have one shape, so the reference follows the
        // derived size.
        sizes[GROUP_EXPECTED_OUT][0] = d;
        GxSize& c = sizes[GROUP_IN][4];
        // In about half the cases C has size zero, and the routine and the reference then run
        // without that term. Otherwise C matches the output, with its sides swapped when flag 4
        // will transpose it.
        if (gxTsRandomWord(rng) % 2)
            c = GxSize(0, 0);
        else
            c = gemm_flags & 4 ? GxSize(d.height, d.width) : d;
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_MatrixTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                                 use_roi);
        std::string mul = timing_string("mul_type", "AB");
        // An unknown string falls back to 0, the plain product. Flag 4 is not used in timing. The
        // sizes are not adapted to the flags here, so they must fit the chosen product, as the
        // square sizes of matrix_timing_sizes do.
        gemm_flags = mul == "AtB" ? 1 : mul == "ABt" ? 2 : mul == "AtBt" ? 3 : 0;
        const GxTsNode* add_c = find_timing_param("add_c");
        // A missing add_c parameter counts as 0, so C is left out unless it is asked for.
        if (!add_c || node_to_int(add_c) == 0) sizes[GROUP_IN][4] = GxSize(0, 0);
        for (int i : {2, 3}) {
            sizes[GROUP_IN][i] = whole_sizes[GROUP_IN][i] = GxSize(1, 1);
            types[GROUP_IN][i] = GX_MAT_DEPTH(types[GROUP_IN][0]);
        }
    }
    int write_default_params(GxTsStorage* fs) override {
        static const char* const mul_types[] = {"AB", "AtB", "ABt", "AtBt", nullptr};
        static const int add_c[] = {0, 1};
        return write_timing_lists(fs, "mul_type", mul_types, "add_c", add_c, 2);
    }
    void print_timing_params(int idx, char* ptr, int params_left) override {
        // Prints two comma-separated fields, for example "AtB,plusC,", which is why the base call
        // gets params_left - 2. The second field stays empty without C, so the columns keep their
        // places.
        ptr += sprintf(ptr, "%s%s,%s,", gemm_flags & 1 ? "At" : "A", gemm_flags & 2 ? "Bt" : "B",
                       arr(GROUP_IN, 4) ? "plusC" : "");
        GyCore_MatrixTest::print_timing_params(idx, ptr, params_left - 2);
    }
    // The arguments are ignored, so alpha and beta fall in the same range as the matrices. With
    // one channel and an inner side of 1024, a sum of products stays within 10 * 10 * 1024 =
    // 102400 before alpha is applied.
    void get_minmax_bounds(int, int, int, GxScalar* low, GxScalar* high) override {
        *low = all(-10);
        *high = all(10);
    }
    int prepare_test_case(int idx) override {
        int code = GyCore_MatrixTest::prepare_test_case(idx);
        if (code > 0) {
            // Read after the base has filled the arrays; a code of zero or less skips this, and
            // the members keep their earlier values.
            alpha = valueAt(in(2), 0, 0, 0);
            beta = valueAt(in(3), 0, 0, 0);
        }
        return code;
    }
    void run_func() override {
        gxGEMM(arr(GROUP_IN, 0), arr(GROUP_IN, 1), alpha, arr(GROUP_IN, 4), beta, arr(GROUP_OUT),
               gemm_flags);
    }
    void prepare_to_validation(int) override {
        gxTsGEMM(in(0), in(1), alpha, in(4), beta, expected(), gemm_flags);
    }

    int gemm_flags = 0;
    double alpha = 0, beta = 0;
};

class GyCore_MulTransposedTest : public GyCore_MatrixTest {
  public:
    GyCore_MulTransposedTest()
        : GyCore_MatrixTest("matrix-multransposed", "gxMulTransposed, gxRepeat", 2, 1, false, false,
                            1) {
        // Passing the current limit leaves max_log_array_size as it was and sets the case count to
        // 100.
        set_case_limits(100, max_log_array_size);
        // The reference needs a work array for the source minus delta; the routine under test does
        // not receive it.
        array_groups[GROUP_SCRATCH].resize(1);
        set_timing_names("use_delta", "mul_type");
    }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        // The bits of w1 each decide one thing: 1 drops delta, 2 makes it one row, 4 makes it one
        // column and 8 picks the order of the product.
        unsigned w1 = gxTsRandomWord(rng), w2 = gxTsRandomWord(rng), w3 = gxTsRandomWord(rng);
        static const int src_depths[] = {GX_8U, GX_16U, GX_16S, GX_32F, GX_64F};
        const int src_depth = src_depths[w2 % 5];
        // The output is floating point and never narrower than the source: a 64F source forces a
        // 64F output, while 8U may get either. This relies on the depth codes rising from 32F to
        // 64F.
        const int dst_depth = std::max<int>(GX_32F + w3 % 2, src_depth);
        GyCore_MatrixTest::get_test_array_types_and_sizes(idx, sizes, types);
        const GxSize a = sizes[GROUP_IN][0];
        GxSize& delta = sizes[GROUP_IN][1];
        if (w1 & 1) {
            delta = GxSize(0, 0);
        } else {
            // Delta starts at the full source size. With both bits set it shrinks to a single
            // value that is subtracted everywhere.
            delta = a;
            if (w1 & 2) delta.height = 1;
            if (w1 & 4) delta.width = 1;
        }
        sizes[GROUP_SCRATCH][0] = a;
        types[GROUP_IN][0] = src_depth;
        // Delta shares the output depth, not the source depth, so a fractional delta can meet an
        // integer source. The scratch array has that depth too, which keeps the difference from
        // being cut to integers.
        for (int* t : {&types[GROUP_IN][1], &types[GROUP_SCRATCH][0], &types[GROUP_OUT][0],
                       &types[GROUP_EXPECTED_OUT][0]})
            *t = dst_depth;
        order = (w1 & 8) != 0;
        set_output_size(sizes);
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_MatrixTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                                 use_roi);
        order = timing_string("mul_type", "AAt") == "AtA";
        const GxTsNode* use_delta = find_timing_param("use_delta");
        if (!use_delta || node_to_int(use_delta) == 0) sizes[GROUP_IN][1] = GxSize(0, 0);
        // Has to follow the choice of order, since the output side depends on it. The surrounding
        // sizes are then set to match, so neither output is a region of a larger array.
        set_output_size(sizes);
        for (int g : {GROUP_OUT, GROUP_EXPECTED_OUT}) whole_sizes[g][0] = sizes[g][0];
    }
    void set_output_size(std::vector<GxSize>* sizes) {
        const GxSize a = sizes[GROUP_IN][0];
        // The transposed source times the source has the source width as its side, the other order
        // its height. A source of 3 rows and 5 columns gives 5x5 or 3x3.
        const int n = order ? a.width : a.height;
        sizes[GROUP_OUT][0] = sizes[GROUP_EXPECTED_OUT][0] = GxSize(n, n);
    }
    int write_default_params(GxTsStorage* fs) override {
        static const char* const mul_types[] = {"AAt", "AtA", nullptr};
        static const int use_delta[] = {0, 1};
        return write_timing_lists(fs, "mul_type", mul_types, "use_delta", use_delta, 2);
    }
    void print_timing_params(int idx, char* ptr, int params_left) override {
        ptr += sprintf(ptr, "%s,%s,", order ? "AtA" : "AAt", arr(GROUP_IN, 1) ? "delta" : "");
        GyCore_MatrixTest::print_timing_params(idx, ptr, params_left - 2);
    }
    void get_minmax_bounds(int, int, int, GxScalar* low, GxScalar* high) override {
        *low = all(-10);
        *high = all(10);
    }
    void run_func() override {
        gxMulTransposed(arr(GROUP_IN, 0), arr(GROUP_OUT), order, arr(GROUP_IN, 1), 1.0);
    }
    void prepare_to_validation(int) override {
        GxMat *a = in(0), *delta = in(1), *d = scratch(0);
        if (!delta) {
            gxTsConvert(a, d);
        } else {
            // A delta smaller than the source is tiled into the scratch array first, as the
            // subtraction needs equal sizes. Scratch is then both input and output of gxTsAdd. For
            // the source row (5, 7) and a single delta of 2, scratch becomes (2, 2), then (3, 5),
            // and the row times its transpose is 34.
            if (delta->rows < a->rows || delta->cols < a->cols) {
                gxRepeat(delta, d);
                delta = d;
            }
            gxTsAdd(a, all(1), delta, all(-1), GxScalar(), d, 0);
        }
        // Both operands are the same matrix, so the flag alone selects the order: 1 transposes the
        // first factor, 2 the second, in step with the order passed to gxMulTransposed.
        gxTsGEMM(d, d, 1, nullptr, 0, expected(), order ? 1 : 2);
    }

    int order = 0;
};

// ---- per-element transforms ---------------------------------------------------------------

class GyCore_TransformTest : public GyCore_MatrixTest {
  public:
    GyCore_TransformTest()
        : GyCore_MatrixTest("matrix-transform", "gxTransform", 3, 1, true, false, 4) {
        static const int depths[] = {GX_8U, GX_16U, GX_16S, GX_32S, GX_32F, GX_64F, -1};
        static const int channels[] = {2, 3, 4, -1};
        use_transform_timing(channels);
        timing_depths = depths;
    }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        uint64_t* rng = &ts->random_state;
        unsigned w1 = gxTsRandomWord(rng);
        GyCore_MatrixTest::get_test_array_types_and_sizes(idx, sizes, types);
        const int depth = GX_MAT_DEPTH(types[GROUP_IN][0]), scn = GX_MAT_CN(types[GROUP_IN][0]);
        // The output channel count is drawn separately from the source, so the matrix need not be
        // square.
        const int dcn = gxTsRandomWord(rng) % 4 + 1;
        types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = GX_MAKETYPE(depth, dcn);
        // Sources below 32S get a 32F matrix and 64F sources a 64F one; 32S and 32F sources are
        // tried with both.
        int mat_depth = depth < GX_32S    ? GX_32F
                        : depth == GX_64F ? GX_64F
                        : w1 % 2          ? GX_32F
                                          : GX_64F;
        types[GROUP_IN][1] = mat_depth;
        types[GROUP_IN][2] = GX_MAKETYPE(mat_depth, dcn);
        // Gives 1, 1/51, 1/101 or 1/151, applied to the matrix once it has been filled.
        scale = 1.0 / ((gxTsRandomWord(rng) % 4) * 50 + 1);
        GxSize& shift = sizes[GROUP_IN][2];
        int mat_cols = scn;
        // The offset takes one of four forms: none, an extra matrix column, one element with dcn
        // channels, or dcn single values in a row or column. A three-channel source with the extra
        // column gets a matrix four columns wide.
        if (w1 & 2) {
            shift = GxSize(0, 0);
            if (w1 & 4) mat_cols = scn + 1;
        } else if (w1 & 4) {
            shift = GxSize(1, 1);
        } else {
            types[GROUP_IN][2] = mat_depth;
            shift = w1 & 8 ? GxSize(dcn, 1) : GxSize(1, dcn);
        }
        sizes[GROUP_IN][1] = GxSize(mat_cols, dcn);
        diagonal = (w1 & 16) != 0;
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_MatrixTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                                 use_roi);
        const int cn = GX_MAT_CN(types[GROUP_IN][0]);
        // Sources of up to three channels are timed with an offset column, so three channels use a
        // matrix of 3 rows by 4 columns. Four channels use a plain 4x4, and no separate shift is
        // passed.
        sizes[GROUP_IN][1] = whole_sizes[GROUP_IN][1] = GxSize(cn <= 3 ? cn + 1 : cn, cn);
        sizes[GROUP_IN][2] = whole_sizes[GROUP_IN][2] = GxSize(0, 0);
        types[GROUP_IN][1] = GX_64FC1;
        types[GROUP_IN][2] = GX_64FC1;
        scale = 0.001;
        diagonal = false;
    }
    void print_timing_params(int idx, char* ptr, int params_left) override {
        const GxMat* m = in(1);
        ptr += sprintf(ptr, "matrix=%dx%d,", m->rows, m->cols);
        GyCore_MatrixTest::print_timing_params(idx, ptr, params_left - 1);
    }
    int prepare_test_case(int idx) override {
        int code = GyCore_MatrixTest::prepare_test_case(idx);
        if (code > 0) {
            GxMat* m = in(1);
            // Scales the matrix in place. The shift input is left at its generated values.
            gxTsAdd(m, all(scale), nullptr, GxScalar(), GxScalar(), m, 0);
            if (diagonal) {
                // Multiplying per element by an identity of the same shape clears what lies off
                // the diagonal, including an extra offset column. The clone belongs to this block
                // and is released here.
                GxMat* identity = gxCloneMat(m);
                gxSetIdentity(identity, gxRealScalar(1));
                gxMul(m, identity, m, 1);
                gxReleaseMat(&identity);
            }
        }
        return code;
    }
    void run_func() override { gxTransform(arr(GROUP_IN, 0), arr(GROUP_OUT), in(1), in(2)); }
    void prepare_to_validation(int) override { gxTsTransform(in(0), expected(), in(1), in(2)); }
    double get_success_error_level(int idx, int group, int index) override {
        const int depth = GX_MAT_DEPTH(in(0)->type);
        // Rounding may differ from the reference by 1 for 8-bit output and by 8 for wider
        // integers. Floating-point depths keep the tolerance of the family base.
        if (depth <= GX_8S) return 1;
        if (depth <= GX_32S) return 8;
        return GyCore_MatrixTest::get_success_error_level(idx, group, index);
    }

    double scale = 1;
    bool diagonal = false;
};

class GyCore_PerspectiveTransformTest : public GyCore_MatrixTest {
  public:
    GyCore_PerspectiveTransformTest()
        : GyCore_MatrixTest("matrix-perspective", "gxPerspectiveTransform", 2, 1, false, false, 2) {
        static const int channels[] = {2, 3, -1};
        use_transform_timing(channels);
    }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        unsigned w1 = gxTsRandomWord(&ts->random_state);
        GyCore_MatrixTest::get_test_array_types_and_sizes(idx, sizes, types);
        const int depth = GX_MAT_DEPTH(types[GROUP_IN][0]);
        // The base draws one or two channels; adding one gives points with two or three
        // coordinates. Input and both outputs must then be retyped together.
        const int cn = GX_MAT_CN(types[GROUP_IN][0]) + 1;
        for (int* t : {&types[GROUP_IN][0], &types[GROUP_OUT][0], &types[GROUP_EXPECTED_OUT][0]})
            *t = GX_MAKETYPE(depth, cn);
        // The matrix works on homogeneous coordinates, so it has one more row and column than a
        // point has coordinates: 3x3 or 4x4.
        sizes[GROUP_IN][1] = GxSize(cn + 1, cn + 1);
        types[GROUP_IN][1] = depth == GX_64F ? GX_64FC1 : w1 % 2 ? GX_32FC1 : GX_64FC1;
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_MatrixTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                                 use_roi);
        // The timing channel list already holds 2 and 3, so nothing is added here, unlike in the
        // random cases.
        const int cn = GX_MAT_CN(types[GROUP_IN][0]);
        sizes[GROUP_IN][1] = whole_sizes[GROUP_IN][1] = GxSize(cn + 1, cn + 1);
        types[GROUP_IN][1] = GX_64FC1;
    }
    void run_func() override { gxPerspectiveTransform(arr(GROUP_IN, 0), arr(GROUP_OUT), in(1)); }
    void prepare_to_validation(int) override {
        const GxMat *src = in(0), *mat = in(1);
        GxMat* dst = expected();
        const int cn = GX_MAT_CN(src->type);
        // Room for the 4x4 case. This and the buffers x and h below limit the points to three
        // channels.
        double m[16];
        for (int i = 0; i <= cn; i++)
            for (int j = 0; j <= cn; j++) m[i * (cn + 1) + j] = valueAt(mat, i, j, 0);
        for (int r = 0; r < src->rows; r++)
            for (int c = 0; c < src->cols; c++) {
                double x[3], h[4];
                for (int k = 0; k < cn; k++) x[k] = valueAt(src, r, c, k);
                for (int i = 0; i <= cn; i++) {
                    h[i] = 0;
                    for (int k = 0; k < cn; k++) h[i] += m[i * (cn + 1) + k] * x[k];
                    // The last column is added unmultiplied, as the point has an implied final
                    // coordinate of 1.
                    h[i] += m[i * (cn + 1) + cn];
                }
                // A zero divisor yields a zero point instead of a division by zero. With two
                // channels, first row (1, 0, 3), last row (0, 0, 2) and the point (5, 7), h[0] is
                // 8, h[2] is 2 and the first output is 4.
                const double s = h[cn] == 0 ? 0 : 1 / h[cn];
                for (int k = 0; k < cn; k++) storeAt(dst, r, c, k, h[k] * s);
            }
    }
    double get_success_error_level(int, int, int) override {
        // Input here is 32F or 64F, so two tolerances are enough.
        return GX_MAT_DEPTH(in(0)->type) == GX_32F ? 1e-04 : 1e-08;
    }
};

} // namespace

// This entry uses the base class directly with no arrays, and its constructor leaves the shared
// timing tables set, which GyCore_MatrixTest clears. Its max_channels is 0, so the random size and
// type step, which takes a remainder by it, must not run for this object.
BASEPROBE_TEST(matrixGroup, GyCore_MatrixTestImpl, "matrix", "", 0, 0, false, false, 0)
BASEPROBE_TEST(matrixTraceTest, GyCore_TraceTest)
BASEPROBE_TEST(matrixDotProductTest, GyCore_DotProductTest)
BASEPROBE_TEST(matrixCrossProductTest, GyCore_CrossProductTest)
BASEPROBE_TEST(matrixScaleAddTest, GyCore_ScaleAddTest)
BASEPROBE_TEST(matrixGEMMTest, GyCore_GEMMTest)
BASEPROBE_TEST(matrixMulTransposedTest, GyCore_MulTransposedTest)
BASEPROBE_TEST(matrixTransformTest, GyCore_TransformTest)
BASEPROBE_TEST(matrixPerspectiveTest, GyCore_PerspectiveTransformTest)
