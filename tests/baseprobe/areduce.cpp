// Test of gx::reduce: every supported pair of source and destination types, both
// directions, four shapes and the four reductions, against a double-precision reference.
#include <cfloat>

#include "baseprobe.hpp"
#include "gycore/arithm.hpp"
#include "gycore/rng.h"

namespace {

// The type value itself is the table index, so the names must stay in the numeric order of the
// type constants. Values outside the table get the fallback text instead of an out-of-range read.
const char* type_name(int type) {
    static const char* const names[] = {"GX_8UC1",  "GX_8SC1",  "GX_16UC1", "GX_16SC1",
                                        "GX_32SC1", "GX_32FC1", "GX_64FC1"};
    return type >= 0 && type <= GX_64FC1 ? names[type] : "unsupported matrix type";
}

// Indexed by operation code in the same way: codes 0 to 3 select a name, and other values give the
// fallback.
const char* op_name(int op) {
    static const char* const names[] = {"GX_REDUCE_SUM", "GX_REDUCE_AVG", "GX_REDUCE_MAX",
                                        "GX_REDUCE_MIN"};
    return op >= 0 && op <= 3 ? names[op] : "unknown operation type";
}

struct Reference {
    gx::Mat sum, avg, max, min;
};

// Sums, means, maxima and minima per column (dim 0) or per row (dim 1), in double.
template <typename T> Reference reference_reduce(const gx::Mat& src, int dim) {
    Reference r;
    // One result per column for dim 0 and one per row for dim 1. A source 1000 columns wide and
    // 500 rows high gives a 1 x 1000 reference for dim 0 and a 500 x 1 reference for dim 1, the
    // shapes the reduction result is compared with.
    int len = dim == 0 ? src.cols : src.rows;
    int rows = dim == 0 ? 1 : len, cols = dim == 0 ? len : 1;
    r.sum = gx::Mat(rows, cols, GX_64FC1, gx::Scalar(0));
    // Starting at the lowest finite double lets the first element replace it, even when that
    // element is negative or zero; the minimum starts at the opposite end for the same reason.
    r.max = gx::Mat(rows, cols, GX_64FC1, gx::Scalar(-DBL_MAX));
    r.min = gx::Mat(rows, cols, GX_64FC1, gx::Scalar(DBL_MAX));
    for (int y = 0; y < src.rows; y++)
        for (int x = 0; x < src.cols; x++) {
            double v = (double)src.at<T>(y, x);
            // The result is a single row or a single column, so one index is enough to address it
            // in both directions.
            int i = dim == 0 ? x : y;
            r.sum.at<double>(i) += v;
            if (v > r.max.at<double>(i)) r.max.at<double>(i) = v;
            if (v < r.min.at<double>(i)) r.min.at<double>(i) = v;
        }
    // Each sum covers the elements along the reduced direction, so dim 0 divides by the row count
    // and dim 1 by the column count.
    r.sum.convertTo(r.avg, GX_64FC1, 1. / (dim == 0 ? src.rows : src.cols));
    return r;
}

// Turns the runtime depth into the template argument, because at<T> must read with the real
// element type. The default branch reads elements as double.
Reference reference_for(const gx::Mat& src, int dim) {
    switch (src.depth()) {
    case GX_8U:
        return reference_reduce<uchar>(src, dim);
    case GX_8S:
        return reference_reduce<schar>(src, dim);
    case GX_16U:
        return reference_reduce<ushort>(src, dim);
    case GX_16S:
        return reference_reduce<short>(src, dim);
    case GX_32S:
        return reference_reduce<int>(src, dim);
    case GX_32F:
        return reference_reduce<float>(src, dim);
    default:
        return reference_reduce<double>(src, dim);
    }
}

// Which reductions a pair exercises.
bool pair_allowed(int src_type, int dst_type, int op) {
    // Maximum and minimum are checked only without a type change, and only for the three listed
    // types. The pair 8UC1 to 8UC1 therefore runs these two reductions and no sum or average.
    if (op == GX_REDUCE_MAX || op == GX_REDUCE_MIN)
        return dst_type == src_type &&
               (src_type == GX_8UC1 || src_type == GX_32FC1 || src_type == GX_64FC1);
    // Sums and averages go to a wider or floating-point destination. An 8-bit column of 500 values
    // near 99 adds up to about 49500, far beyond 255.
    switch (src_type) {
    case GX_8UC1:
        return dst_type == GX_32SC1 || dst_type == GX_32FC1 || dst_type == GX_64FC1;
    case GX_16UC1:
    case GX_16SC1:
    case GX_32FC1:
        return dst_type == GX_32FC1 || dst_type == GX_64FC1;
    case GX_64FC1:
        return dst_type == GX_64FC1;
    default:
        return false;
    }
}

class GX_ReduceTest : public GxTest {
  public:
    GX_ReduceTest() : GxTest("reduce", "reduce", "") {}

  protected:
    void run(int) override {
        static const GxSize shapes[] = {GxSize(1, 1), GxSize(1, 100), GxSize(100, 1),
                                        GxSize(1000, 500)}; // (cols, rows)
        int code = 0;
        for (const GxSize& shape : shapes)
            for (int dim = 0; dim < 2; dim++) {
                // A failure does not stop the loops, so one run logs each failing combination; the
                // code recorded at the end is the last non-zero one.
                int r = check_direction(dim, shape);
                if (r) code = r;
            }
        ts->record_result(code, -1);
    }

  private:
    int check_reduction(const gx::Mat& src, int dst_type, int op, const gx::Mat& reference, int dim,
                        double tolerance) {
        // Combinations that are not exercised count as passed, which lets check_pair try the four
        // operations on each pair.
        if (!pair_allowed(src.type(), dst_type, op)) return 0;
        gx::Mat result, result64;
        gx::reduce(src, result, dim, op, dst_type);
        // The reference is in double, so the result is converted to the same type before the norm
        // is taken.
        result.convertTo(result64, GX_64FC1);
        // The infinity norm is the largest absolute difference, so a single bad element is enough
        // to fail. A NaN norm also fails, since its comparison is false.
        if (gx::norm(result64, reference, gx::NORM_INF) <= tolerance) return 0;
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "bad accuracy with srcType = %s, dstType = %s, opType = %s, dim = %s",
                          type_name(src.type()), type_name(dst_type), op_name(op),
                          dim == 0 ? "ROWS" : "COLS");
        return GxTS::RESULT_INACCURATE;
    }

    int check_pair(int src_type, int dst_type, int dim, GxSize shape) {
        gx::Mat src(shape.height, shape.width, src_type);
        gx::theRNG().fill(src, gx::RNG::UNIFORM, gx::Scalar(0), gx::Scalar(100));
        // Computed once and shared by the four checks; the table below holds references into it,
        // so it has to outlive the loop.
        Reference ref = reference_for(src, dim);
        const double eps = 1.1920928955078125e-07;
        // Float sums accumulate rounding: with 1000 values below 100 the total can approach
        // 100000, where neighbouring floats are about 0.008 apart. Integer sources stay exact in
        // float at that size, so they keep the tight limit.
        double sum_tol = src_type == GX_32FC1 && dst_type == GX_32FC1 ? 0.05 : eps;
        // An integer destination rounds the mean, which can move it by up to 0.5: a mean of 49.5
        // is stored as a whole number. The limit of 0.6 leaves room for that.
        double avg_tol = dst_type == GX_32SC1 ? 0.6 : 7e-05;
        int code = 0;
        const struct {
            int op;
            const gx::Mat& reference;
            double tolerance;
        } checks[] = {{GX_REDUCE_SUM, ref.sum, sum_tol},
                      {GX_REDUCE_AVG, ref.avg, avg_tol},
                      {GX_REDUCE_MAX, ref.max, eps},
                      {GX_REDUCE_MIN, ref.min, eps}};
        for (const auto& c : checks) {
            int r = check_reduction(src, dst_type, c.op, c.reference, dim, c.tolerance);
            if (r) code = r;
        }
        return code;
    }

    int check_direction(int dim, GxSize shape) {
        // Source type first, destination type second. A new pair also needs a matching case in
        // pair_allowed, otherwise its checks are skipped and reported as passed.
        static const int pairs[][2] = {
            {GX_8UC1, GX_8UC1},   {GX_8UC1, GX_32SC1},  {GX_8UC1, GX_32FC1},  {GX_8UC1, GX_64FC1},
            {GX_16UC1, GX_32FC1}, {GX_16UC1, GX_64FC1}, {GX_16SC1, GX_32FC1}, {GX_16SC1, GX_64FC1},
            {GX_32FC1, GX_32FC1}, {GX_32FC1, GX_64FC1}, {GX_64FC1, GX_64FC1}};
        int code = 0;
        for (const auto& p : pairs) {
            int r = check_pair(p[0], p[1], dim, shape);
            if (r) code = r;
        }
        return code;
    }
};

} // namespace

BASEPROBE_TEST(reduceTest, GX_ReduceTest)
