// Tests of the statistics on vectors: Mahalanobis distance and covariance matrices.
#include <cmath>

#include "amatrix.hpp"
#include "gycore/arithm.h"
#include "gycore/array.h"
#include "gycore/linalg.h"

namespace {

class GyCore_MahalanobisTest : public GyCore_MatrixTest {
  public:
    // Scratch 0 holds the difference of the two vectors, scratch 1 its product with the matrix,
    // and scratch 2 the temporary used to make the matrix symmetric.
    GyCore_MahalanobisTest()
        : GyCore_MatrixTest("matrix-mahalanobis", "gxMahalanobis", 3, 1, false, true, 1) {
        case_count = 100;
        array_groups[GROUP_SCRATCH].resize(3);
    }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GyCore_MatrixTest::get_test_array_types_and_sizes(idx, sizes, types);
        GxSize& a = sizes[GROUP_IN][0];
        // One dimension is reduced to 1 at random, so both column and row vectors are tested.
        if (gxTsRandomWord(&ts->random_state) % 2)
            a.width = 1;
        else
            a.height = 1;
        set_shapes(sizes, types);
    }
    void get_timing_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GyCore_MatrixTest::get_timing_test_array_types_and_sizes(idx, sizes, types, whole_sizes,
                                                                 use_roi);
        // Timing runs use row vectors only; the dependent shapes must be set again after this
        // change.
        sizes[GROUP_IN][0].height = 1;
        set_shapes(sizes, types);
        whole_arrays(sizes, whole_sizes);
    }
    void set_shapes(std::vector<GxSize>* sizes, std::vector<int>* types) {
        const GxSize a = sizes[GROUP_IN][0];
        // One of the dimensions is 1, so this is the vector length: a width of 7 and a height of 1
        // give 7. The matrix has to be square with that size.
        const int n = a.width + a.height - 1;
        sizes[GROUP_IN][1] = sizes[GROUP_SCRATCH][0] = sizes[GROUP_SCRATCH][1] = a;
        sizes[GROUP_IN][2] = sizes[GROUP_SCRATCH][2] = GxSize(n, n);
        for (int& t : types[GROUP_SCRATCH]) t = types[GROUP_IN][0];
    }
    // A symmetric, positive semi-definite matrix in correctness runs.
    int prepare_test_case(int idx) override {
        int code = GyCore_MatrixTest::prepare_test_case(idx);
        if (code > 0 && ts->testing_mode == GxTS::MODE_CORRECTNESS) {
            // A matrix times its own transpose cannot give a negative quadratic form beyond
            // rounding, which keeps the square root in validation defined. Timing runs skip this
            // step.
            gxTsGEMM(in(2), in(2), 1, nullptr, 0, scratch(2), 2);
            gxTsCopy(scratch(2), in(2));
        }
        return code;
    }
    void run_func() override {
        put_result(result(), gxMahalanobis(arr(GROUP_IN, 0), arr(GROUP_IN, 1), arr(GROUP_IN, 2)));
    }
    void prepare_to_validation(int) override {
        GxMat *d = scratch(0), *t = scratch(1);
        // The difference of the vectors, formed as the first minus the second.
        gxTsAdd(in(0), all(1), in(1), all(-1), GxScalar(), d, 0);
        // The operand order follows the orientation: a row vector multiplies the matrix from the
        // left, a column from the right. For d = (1, 2) and a diagonal matrix of 2 and 3, t is (2,
        // 6), the dot product with d is 14 and the distance is about 3.74.
        if (in(0)->rows == 1)
            gxTsGEMM(d, in(2), 1, nullptr, 0, t, 0);
        else
            gxTsGEMM(in(2), d, 1, nullptr, 0, t, 0);
        put_result(expected_result(), std::sqrt(gxTsCrossCorr(d, t)));
    }
};

class GyCore_CovarMatrixTest : public GyCore_MatrixTest {
  public:
    // The mean sits in the input-output group because it is read when GX_COVAR_USE_AVG is set and
    // written otherwise. Scratch 0 takes the deviations.
    GyCore_CovarMatrixTest()
        : GyCore_MatrixTest("matrix-covar", "gxCalcCovarMatrix", 1, 1, true, false, 1) {
        case_count = 100;
        mode_mask = 1;
        array_groups[GROUP_IN_OUT].resize(1);
        array_groups[GROUP_EXPECTED_IN_OUT].resize(1);
        array_groups[GROUP_SCRATCH].resize(2);
    }

  protected:
    void get_test_array_types_and_sizes(int idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        unsigned w = gxTsRandomWord(&ts->random_state);
        GyCore_MatrixTest::get_test_array_types_and_sizes(idx, sizes, types);
        covar_flags = w % 16;
        columns = (w & 256) != 0;
        GxSize& data = sizes[GROUP_IN][0];
        // Each row or each column of the data is one vector, and at least two vectors are used.
        // The size is written back because the count may have been raised.
        if (!columns) {
            vector_length = data.width;
            vector_count = std::max(data.height, 2);
            data = GxSize(vector_length, vector_count);
        } else {
            vector_length = data.height;
            vector_count = std::max(data.width, 2);
            data = GxSize(vector_count, vector_length);
        }
        const bool one_matrix = covar_flags & GX_COVAR_ROWS;
        // The drawn flag asks for one whole matrix by rows; when the vectors are columns it has to
        // be exchanged for the column flag.
        if (one_matrix && columns) covar_flags = (covar_flags & ~GX_COVAR_ROWS) | GX_COVAR_COLS;
        int& data_type = types[GROUP_IN][0];
        if (data_type == GX_32SC1) data_type = GX_32FC1;
        // The normal form is indexed by vector elements, the other by vectors. Three vectors of
        // length 5 give 5x5 or 3x3.
        const int n = covar_flags & GX_COVAR_NORMAL ? vector_length : vector_count;
        const GxSize avg = columns ? GxSize(1, vector_length) : GxSize(vector_length, 1);
        // Results are 64F for 64F data, so precision is not reduced; for other data one bit of w
        // chooses between 64F and 32F.
        const int real_type = data_type == GX_64FC1 || (w & 512) ? GX_64FC1 : GX_32FC1;
        for (int g : {GROUP_IN_OUT, GROUP_EXPECTED_IN_OUT}) {
            sizes[g][0] = avg;
            types[g][0] = real_type;
        }
        for (int g : {GROUP_OUT, GROUP_EXPECTED_OUT}) {
            sizes[g][0] = GxSize(n, n);
            types[g][0] = real_type;
        }
        sizes[GROUP_SCRATCH][0] = data;
        types[GROUP_SCRATCH][0] = real_type;
        image_headers = (w & 1024) != 0;
        // The pointers are filled in prepare_test_case(); here only their number is fixed, and it
        // sets how many headers are made.
        vectors.assign(one_matrix ? 1 : vector_count, nullptr);
    }
    // One header per vector (or one for the whole matrix), of the drawn kind.
    int prepare_test_case(int idx) override {
        int code = GyCore_MatrixTest::prepare_test_case(idx);
        if (code <= 0) return code;
        const GxArr* data = arr(GROUP_IN);
        // Both header arrays get their final size before the loop, since the pointers stored below
        // refer to their elements and would dangle if the storage moved.
        matrix_headers.assign(vectors.size(), GxMat());
        image_headers_block.assign(vectors.size(), PxlImage());
        for (size_t i = 0; i < vectors.size(); i++) {
            GxMat& m = matrix_headers[i];
            // With a row or column flag the loop runs once and the single header describes the
            // whole matrix. Otherwise header i covers row or column i.
            if (covar_flags & (GX_COVAR_ROWS | GX_COVAR_COLS))
                m = *in();
            else if (columns)
                gxGetCols(data, &m, (int)i, (int)i + 1);
            else
                gxGetRows(data, &m, (int)i, (int)i + 1, 1);
            vectors[i] = image_headers ? (const GxArr*)gxGetImage(&m, &image_headers_block[i])
                                       : (const GxArr*)&m;
        }
        return code;
    }
    // The count is the number of vectors even when a single header carries all of them.
    void run_func() override {
        gxCalcCovarMatrix(vectors.data(), vector_count, arr(GROUP_OUT), arr(GROUP_IN_OUT),
                          covar_flags);
    }
    void prepare_to_validation(int) override {
        GxMat* data = in();
        GxMat* avg = matrix_at(GROUP_EXPECTED_IN_OUT, 0);
        // With GX_COVAR_USE_AVG the mean is an input and is used as given.
        if (!(covar_flags & GX_COVAR_USE_AVG)) {
            // The sum accumulates in double and is rounded once, as the mean is.
            GxMat* sum = gxCreateMat(avg->rows, avg->cols, GX_64FC1);
            gxTsZero(sum);
            for (int i = 0; i < vector_count; i++) {
                GxMat header;
                // With a whole-matrix flag the vector is cut from the data, otherwise it is
                // reached through the same headers the library received, which may be image
                // headers.
                const GxMat* v = covar_flags & GX_COVAR_ROWS ? gxGetRows(data, &header, i, i + 1, 1)
                                 : covar_flags & GX_COVAR_COLS ? gxGetCols(data, &header, i, i + 1)
                                                               : gxGetMat(vectors[i], &header);
                gxTsAdd(v, all(1), sum, all(1), GxScalar(), sum, 0);
            }
            gxTsAdd(sum, all(1.0 / vector_count), nullptr, GxScalar(), GxScalar(), avg, 0);
            gxReleaseMat(&sum);
        }
        const double scale = covar_flags & GX_COVAR_SCALE ? 1.0 / vector_count : 1;
        GxMat* deviations = scratch(0);
        // The mean is tiled over the shape of the data, so one subtraction yields all deviations.
        gxRepeat(avg, deviations);
        gxTsAdd(data, all(1), deviations, all(-1), GxScalar(), deviations, 0);
        const bool normal = covar_flags & GX_COVAR_NORMAL;
        // Flag 2 gives D D^T and flag 1 gives D^T D. With 3 row vectors of length 5, D is 3x5: the
        // normal form needs D^T D, which is 5x5, and the other form D D^T, which is 3x3. Column
        // vectors swap the two, hence the comparison of both conditions.
        gxTsGEMM(deviations, deviations, scale, nullptr, 0, expected(), columns == normal ? 2 : 1);
        vectors.assign(vectors.size(), nullptr);
    }

    // Points into the two header arrays below, which are members so that they outlive
    // prepare_test_case() and are still valid in run_func() and validation.
    std::vector<const GxArr*> vectors;
    std::vector<GxMat> matrix_headers;
    std::vector<PxlImage> image_headers_block;
    int covar_flags = 0;
    bool columns = false;
    int vector_length = 0, vector_count = 0;
    bool image_headers = false;
};

} // namespace

BASEPROBE_TEST(matrixMahalanobisTest, GyCore_MahalanobisTest)
BASEPROBE_TEST(matrixCovarTest, GyCore_CovarMatrixTest)
