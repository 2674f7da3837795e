// Shape-descriptor tests: convex hull, least-area rectangle, enclosing circle, perimeter,
// contour moments, ellipse and line fitting on random point sets, each checked
// geometrically against the points.
#include <cfloat>
#include <cmath>

#include "gx/drawing.h"
#include "gx/moments.hpp"
#include "gx/shape.hpp"
#include "gycore/arithm.h"
#include "gycore/array.h"
#include "visprobe.hpp"

namespace {

double dist_pt_pt(GxPoint2D32f a, GxPoint2D32f b) {
    double dx = (double)a.x - b.x, dy = (double)a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Finds the height of the triangle p, a, b over its base from the cross product divided by the
// base length. For a = (0,0), b = (4,0) and p = (1,3) it is |0 * 1 - 4 * 3| / 4 = 3.
double dist_pt_seg(GxPoint2D32f p, GxPoint2D32f a, GxPoint2D32f b) {
    double d0 = dist_pt_pt(p, a), len = dist_pt_pt(a, b);
    // With coinciding ends the division below would be by almost zero, and the distance to a is
    // the answer anyway.
    if (len < FLT_EPSILON) return d0;
    double d1 = dist_pt_pt(p, b);
    double d2 = std::fabs(((double)b.y - a.y) * ((double)p.x - a.x) -
                          ((double)b.x - a.x) * ((double)p.y - a.y)) /
                len;
    return std::min(d0, std::min(d1, d2));
}

// Signed distance from p to the closed polygon v (positive inside).
double point_polygon_test(GxPoint2D32f p, const GxPoint2D32f* v, int n, int* idx = nullptr,
                          int* on_edge = nullptr) {
    // The smallest squared distance is kept as the fraction min_num / min_den, so edges are
    // compared by cross-multiplying, with one division and one root at the end. A new 8/4 replaces
    // 3/1 because 8 * 1 < 3 * 4.
    double min_num = FLT_MAX, min_den = 1;
    int min_idx = -1, min_edge = 0, counter = 0;
    GxPoint2D32f q = v[n - 1];
    for (int i = 0; i < n; i++) {
        GxPoint2D32f c = v[i];
        double dx = (double)c.x - q.x, dy = (double)c.y - q.y;
        double d1x = (double)p.x - q.x, d1y = (double)p.y - q.y;
        double d2x = (double)p.x - c.x, d2y = (double)p.y - c.y;
        double num, den = 1;
        int cur_idx, edge = 0;
        // Projects p onto the edge from q to c. Beyond c the nearest point is vertex i, before q
        // it is the previous vertex (n - 1 when i is 0), and in between it is the edge itself. An
        // edge of zero length gives a dot product of 0 and takes the first case, so the last case
        // never gets a zero den.
        if (d2x * dx + d2y * dy >= 0) {
            num = d2x * d2x + d2y * d2y;
            cur_idx = i;
        } else if (d1x * dx + d1y * dy <= 0) {
            num = d1x * d1x + d1y * d1y;
            cur_idx = i == 0 ? n - 1 : i - 1;
        } else {
            num = d1y * dx - d1x * dy;
            num *= num;
            den = dx * dx + dy * dy;
            cur_idx = i;
            edge = 1;
        }
        if (num * min_den < min_num * den) {
            min_num = num, min_den = den, min_idx = cur_idx, min_edge = edge;
            // An exact hit ends the search with the crossing count incomplete, so the result may
            // be -0.0. The callers compare with d < 0 or d < -0.1, both false for it, so a point
            // on the outline passes as inside.
            if (num == 0) break;
        }
        // Counts the edges crossed by a ray from p towards larger x; an odd count means inside.
        // Pairing <= with > puts a vertex level with p on one side only, so it is not counted
        // twice in passing. In the square (0,0), (2,0), (2,2), (0,2) with p = (1,1), only the edge
        // at x = 2 gets here, with s = 2, and counter becomes 1.
        if (!((q.y <= p.y && c.y <= p.y) || (q.y > p.y && c.y > p.y) || (q.x < p.x && c.x < p.x))) {
            double s = d1y * dx - d1x * dy;
            // The cross product changes sign with the edge direction, so it is flipped for edges
            // of falling y to make s > 0 mean the same for both.
            if (dy < 0) s = -s;
            counter += s > 0;
        }
        q = c;
    }
    double result = std::sqrt(min_num / min_den);
    if (counter % 2 == 0) result = -result;
    if (idx) *idx = min_idx;
    if (on_edge) *on_edge = min_edge;
    return result;
}

// Common frame of the shape tests. prepare_test_case draws a random point set, held as a sequence
// in storage or as the matrix points2, with points_arr pointing at the one in use. A derived
// run_func stores its result in its own fields, and validate_test_results here brings the points
// into points2 as a packed array before the derived checks read them.
class GX_BaseShapeDescrTest : public GxTest {
  public:
    GX_BaseShapeDescrTest(const char* test_name, const char* test_funcs)
        : GxTest(test_name, test_funcs, "") {
        case_count = 500;
        mode_mask = GxTS::MODE_CORRECTNESS;
    }
    ~GX_BaseShapeDescrTest() override { release(); }

    void clear() override {
        GxTest::clear();
        release();
    }

    int write_default_params(GxTsStorage* fs) override {
        GxTest::write_default_params(fs);
        if (ts->testing_mode != GxTS::MODE_TIMING) {
            write_param(fs, "test_case_count", case_count);
            write_param(fs, "min_log_size", min_log_size);
            write_param(fs, "max_log_size", max_log_size);
        }
        return 0;
    }

    int read_params(GxTsStorage* fs) override {
        int code = GxTest::read_params(fs);
        if (code < 0) return code;
        read_int_param(fs, "struct_count", &case_count);
        read_int_param(fs, "min_log_size", &min_log_size);
        read_int_param(fs, "max_log_size", &max_log_size);
        // The limits are exponents of 2, so at most 2^10 = 1024 points are possible. The swap
        // comes after the clamping and turns a reversed pair such as 8 and 3 into 3 and 8.
        min_log_size = std::max(0, std::min(min_log_size, 8));
        max_log_size = std::max(0, std::min(max_log_size, 10));
        if (max_log_size < min_log_size) std::swap(min_log_size, max_log_size);
        return 0;
    }

    int prepare_test_case(int test_case_idx) override {
        GxTest::prepare_test_case(test_case_idx);
        clear();
        uint64_t* rng = &ts->random_state;
        // Spreads the point count evenly on a log scale, so small sets are drawn often: with
        // exponents 0 to 10, u = 0.5 gives 2^5 = 32 points. Since exponents are not negative, n is
        // at least 1, which the modulo by the point count in the perimeter test needs.
        double u = gxTsRandomFraction(rng);
        int n =
            vpNearest(std::exp(std::log(2.0) * (min_log_size + (max_log_size - min_log_size) * u)));
        unsigned w2 = gxTsRandomWord(rng), w3 = gxTsRandomWord(rng);
        int depth = enable_flt_points && (w3 & 1) ? GX_32F : GX_32S;
        // The channel count minus one sits above the three depth bits, so two channels add 8. Both
        // depths are 4 bytes wide, hence the element size dims * 4 below.
        int type = depth + (dims - 1) * 8;
        unsigned w4 = gxTsRandomWord(rng);
        if (w2 & 1) {
            storage = gxCreateMemStorage((int)((w4 % 10) + 1) * 1024);
            points = gxCreateSeq(type, (int)sizeof(GxSeq), dims * 4, storage);
            // No source data is passed, so this only makes room for n elements; generate_point_set
            // gives them their values.
            gxSeqPushMulti(points, nullptr, n, 0);
            points_arr = points;
        } else {
            points2 = (w4 & 1) ? gxCreateMat(n, 1, type) : gxCreateMat(1, n, type);
            points_arr = points2;
        }
        // Draws two opposite corners of a box within plus or minus low_high_range and orders them
        // so that low <= high. Four channels are drawn whatever dims is, so the number of random
        // draws here stays the same.
        for (int k = 0; k < 4; k++) {
            low.val[k] = (gxTsRandomFraction(rng) - 0.5) * 2 * low_high_range;
            high.val[k] = (gxTsRandomFraction(rng) - 0.5) * 2 * low_high_range;
            if (high.val[k] < low.val[k]) std::swap(low.val[k], high.val[k]);
        }
        generate_point_set(points_arr);
        // Drawn last, so generate_point_set cannot depend on it, while derived classes can use it
        // once the base call has returned.
        test_cpp = (gxTsRandomWord(rng) & 16) == 0;
        return 1;
    }

    int validate_test_results(int) override {
        extract_points();
        return 0;
    }

  protected:
    // Number of points and their element type.
    int pointCount() const { return points ? points->total : points2->rows + points2->cols - 1; }
    int pointType() const { return points ? GX_SEQ_ELTYPE(points) : GX_MAT_TYPE(points2->type); }

    // Calls write(index, channel values) for every point and stores what it writes.
    template <typename Write> void write_points(GxArr* arr, Write&& write) {
        const int n = pointCount(), type = pointType(), cn = GX_MAT_CN(type);
        const bool isInt = GX_MAT_DEPTH(type) == GX_32S;
        // The callback has to fill the first cn entries each time. Its doubles are then rounded to
        // the nearest integer or narrowed to float, depending on the element type of the set.
        double values[4];
        auto store = [&](schar* elem) {
            for (int k = 0; k < cn; k++) {
                if (isInt)
                    ((int*)elem)[k] = vpNearest(values[k]);
                else
                    ((float*)elem)[k] = (float)values[k];
            }
        };
        // A sequence may be split over several storage blocks, so it is walked with a reader
        // rather than by pointer arithmetic.
        if (GX_IS_SEQ(arr)) {
            GxSeqReader reader;
            gxStartReadSeq((GxSeq*)arr, &reader, 0);
            for (int i = 0; i < n; i++) {
                write(i, values);
                store(reader.ptr);
                GX_NEXT_SEQ_ELEM(((GxSeq*)arr)->elem_size, reader);
            }
        } else {
            schar* data = (schar*)points2->data.ptr;
            for (int i = 0; i < n; i++) {
                write(i, values);
                store(data + (size_t)i * cn * 4);
            }
        }
    }

    virtual void generate_point_set(GxArr* arr) {
        uint64_t* rng = &ts->random_state;
        const int cn = GX_MAT_CN(pointType());
        write_points(arr, [&](int, double* v) {
            for (int k = 0; k < cn; k++)
                v[k] = low.val[k] + (high.val[k] - low.val[k]) * gxTsRandomFraction(rng);
        });
    }

    // Has to run after the tested function, because it overwrites integer matrix input. A sequence
    // is copied into a new 1 x n matrix instead, which release frees with the rest.
    virtual void extract_points() {
        if (points) {
            points2 = gxCreateMat(1, points->total, GX_SEQ_ELTYPE(points));
            gxCvtSeqToArray(points, points2->data.ptr, GX_WHOLE_SEQ);
        }
        // Int and float are both 4 bytes, so the conversion works in place through a second
        // header. Only temp carries the float type: points2->type still says integer although
        // pointAt now reads floats. With enable_flt_points off the data stays integer.
        if (GX_MAT_DEPTH(points2->type) != GX_32F && enable_flt_points) {
            GxMat temp = gxMat(points2->rows, points2->cols,
                               GX_MAKETYPE(GX_32F, GX_MAT_CN(points2->type)), points2->data.ptr);
            gxConvertScale(points2, &temp, 1, 0);
        }
    }

    // The i-th point as floats (after extract_points).
    GxPoint2D32f pointAt(int i) const { return ((const GxPoint2D32f*)points2->data.ptr)[i]; }

    void release() {
        gxReleaseMemStorage(&storage);
        gxReleaseMat(&points2);
        // The sequence lives inside storage, and points_arr only aliases points or points2, so
        // both would dangle after the releases above.
        points = nullptr;
        points_arr = nullptr;
    }

    // Records a failing case and returns its code.
    int fail(int code) {
        ts->record_result(code, -1);
        return code;
    }

    int min_log_size = 0, max_log_size = 10, dims = 2;
    bool enable_flt_points = true;
    GxMemStorage* storage = nullptr;
    GxSeq* points = nullptr;
    GxMat* points2 = nullptr;
    GxArr* points_arr = nullptr;
    double low_high_range = 50.0;
    GxScalar low, high;
    // Selects the gx:: C++ interface in run_func instead of the C functions.
    bool test_cpp = false;
};

// ---- convex hull ------------------------------------------------------------------------

class GX_ConvHullTest : public GX_BaseShapeDescrTest {
  public:
    GX_ConvHullTest() : GX_BaseShapeDescrTest("shape-convhull", "gxConvexHull2") {}
    ~GX_ConvHullTest() override { gxReleaseMat(&hull_mat); }

    // Only hull_mat is owned here. A hull sequence lives in storage, which the base call has
    // released, and hull_storage merely points at storage or hull_mat, so these two are just
    // reset.
    void clear() override {
        GX_BaseShapeDescrTest::clear();
        gxReleaseMat(&hull_mat);
        hull = nullptr;
        hull_storage = nullptr;
    }

    int prepare_test_case(int test_case_idx) override {
        int r = GX_BaseShapeDescrTest::prepare_test_case(test_case_idx);
        if (r <= 0) return r;
        uint64_t* rng = &ts->random_state;
        orientation = (gxTsRandomWord(rng) & 1) ? GX_CLOCKWISE : GX_COUNTER_CLOCKWISE;
        return_points = (int)(gxTsRandomWord(rng) & 1);
        unsigned w = gxTsRandomWord(rng);
        // The C++ path copies its result into hull_mat, so only the C call may be given a memory
        // storage as its target. Points held in a matrix have no storage yet, and one is made for
        // the hull.
        if ((w & 1) && !test_cpp) {
            if (!storage)
                storage = gxCreateMemStorage((int)((gxTsRandomWord(rng) % 10) + 1) * 1024);
            hull_storage = storage;
        } else {
            // A hull has no more vertices than there are points, so n elements are enough, either
            // as points or as indices into the input.
            int n = pointCount();
            int type = return_points ? pointType() : GX_32SC1;
            hull_mat =
                (gxTsRandomWord(rng) & 1) ? gxCreateMat(n, 1, type) : gxCreateMat(1, n, type);
            hull_storage = hull_mat;
        }
        return r;
    }

    void run_func() override {
        if (!test_cpp) {
            hull = gxConvexHull2(points_arr, hull_storage, orientation, return_points);
            return;
        }
        gx::Mat m = gx::arrayToMat(points_arr);
        bool clockwise = orientation == GX_CLOCKWISE;
        size_t size = 0;
        if (!return_points) {
            std::vector<int> indices;
            gx::convexHull(m, indices, clockwise);
            std::copy(indices.begin(), indices.end(), hull_mat->data.i);
            size = indices.size();
        } else if (pointType() == GX_32SC2) {
            std::vector<gx::Point> pts;
            gx::convexHull(m, pts, clockwise);
            std::copy(pts.begin(), pts.end(), (gx::Point*)hull_mat->data.ptr);
            size = pts.size();
        } else if (pointType() == GX_32FC2) {
            std::vector<gx::Point2f> pts;
            gx::convexHull(m, pts, clockwise);
            std::copy(pts.begin(), pts.end(), (gx::Point2f*)hull_mat->data.ptr);
            size = pts.size();
        }
        // Shrinks the longer side to the number of vertices, so that rows + cols - 1 gives the
        // hull size in validation. A 1 x 1 matrix takes the else branch.
        if (hull_mat->rows > hull_mat->cols)
            hull_mat->rows = (int)size;
        else
            hull_mat->cols = (int)size;
    }

    int validate_test_results(int test_case_idx) override {
        GX_BaseShapeDescrTest::validate_test_results(test_case_idx);
        GxSeq header, hheader, *ptseq, *hseq;
        GxSeqBlock block, hblock;
        // Points and hull are both presented as sequences so that check has one form to read. For
        // a matrix, the header and block on the stack wrap its data without copying, so they have
        // to live until check returns.
        ptseq = points
                    ? points
                    : gxMakeSeqHeaderForArray(GX_MAT_TYPE(points2->type), (int)sizeof(GxSeq),
                                              GX_ELEM_SIZE(points2->type), points2->data.ptr,
                                              points2->rows + points2->cols - 1, &header, &block);
        hseq =
            hull ? hull
                 : gxMakeSeqHeaderForArray(GX_MAT_TYPE(hull_mat->type), (int)sizeof(GxSeq),
                                           GX_ELEM_SIZE(hull_mat->type), hull_mat->data.ptr,
                                           hull_mat->rows + hull_mat->cols - 1, &hheader, &hblock);
        const int n = pointCount(), h = hseq->total;
        GxMat* hull_pts = gxCreateMat(1, std::max(h, 1), GX_32FC2);
        GxMat* mask = gxCreateMat(1, std::max(h, 1), GX_8UC1);
        gxSetZero(mask);
        int code = check(ptseq, hseq, n, h, hull_pts, mask);
        gxReleaseMat(&hull_pts);
        gxReleaseMat(&mask);
        return code < 0 ? fail(code) : code;
    }

  private:
    int check(GxSeq* ptseq, GxSeq* hseq, int n, int h, GxMat* hull_pts, GxMat* mask) {
        GxPoint2D32f* hp = (GxPoint2D32f*)hull_pts->data.ptr;
        if (return_points) {
            gxCvtSeqToArray(hseq, hp, GX_WHOLE_SEQ);
            if (GX_SEQ_ELTYPE(hseq) != GX_32FC2) {
                // Both headers refer to hp, so integer vertices become floats in place; a pair
                // takes 8 bytes in either type.
                GxMat ints = gxMat(1, h, GX_32SC2, hp);
                GxMat floats = gxMat(1, h, GX_32FC2, hp);
                gxConvertScale(&ints, &floats, 1, 0);
            }
        } else {
            GxSeqReader reader;
            gxStartReadSeq(hseq, &reader, 0);
            for (int i = 0; i < h; i++) {
                int index;
                // An element of a hull sequence is a pointer to an input point, while a hull
                // matrix already holds indices. The pointers refer to the original sequence or
                // matrix, not to the copy made by extract_points, which is why ptseq is built from
                // the original.
                if (hull) {
                    schar* ref = *(schar**)reader.ptr;
                    index = gxSeqElemIdx(ptseq, ref, nullptr);
                } else {
                    index = *(int*)reader.ptr;
                }
                GX_NEXT_SEQ_ELEM(hseq->elem_size, reader);
                if (index < 0 || index >= n) {
                    ts->write_message(GxTS::STREAM_TEST_LOG, "Invalid convex hull point #%d\n", i);
                    return GxTS::RESULT_BAD_OUTPUT;
                }
                hp[i] = pointAt(index);
            }
        }
        if (h > 2) {
            GxPoint2D32f prev = hp[h - 1];
            for (int i = 0; i < h; i++) {
                GxPoint2D32f cur = hp[i], next = hp[(i + 1) % h];
                // The cross product of the edges into and out of cur gives the turn: (0,0), (1,0),
                // (1,1) gives 1 * 1 - 0 * 0 = 1. A clockwise hull needs a negative value at each
                // vertex, while a counter-clockwise one accepts zero and above. Since prev starts
                // at the last vertex and next wraps round, the corners at both ends of the list
                // are tested too.
                double cross = (double)(float)(next.y - cur.y) * (float)(cur.x - prev.x) -
                               (double)(float)(cur.y - prev.y) * (float)(next.x - cur.x);
                if ((orientation != GX_COUNTER_CLOCKWISE && cross >= 0) ||
                    (orientation == GX_COUNTER_CLOCKWISE && cross < 0)) {
                    ts->write_message(GxTS::STREAM_TEST_LOG,
                                      "The convex hull is not convex or has a wrong orientation "
                                      "(vtx %d)\n",
                                      i);
                    return GxTS::RESULT_BAD_OUTPUT;
                }
                prev = cur;
            }
        }
        for (int j = 0; j < n; j++) {
            int idx, on_edge;
            double d = point_polygon_test(pointAt(j), hp, h, &idx, &on_edge);
            if (d < 0) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "The point #%d is outside of the convex hull\n", j);
                return GxTS::RESULT_INACCURATE;
            }
            // With on_edge 0, idx names a vertex, and a distance near zero means that this vertex
            // is an input point. If two hull vertices coincide, only the first one reached is
            // marked, and the count below falls short of h.
            if (d < FLT_EPSILON && on_edge == 0) mask->data.ptr[idx] = 1;
        }
        // The mask holds zeros and ones, so its L1 norm is the number of marked vertices. The mask
        // has at least one column even for an empty hull, so this header limits it to h.
        GxMat maskRow = gxMat(1, h, GX_8UC1, mask->data.ptr);
        if (gxNorm(&maskRow, nullptr, GX_L1) != h) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "Not every convex hull vertex coincides with some input point\n");
            return GxTS::RESULT_INACCURATE;
        }
        return 0;
    }

    GxSeq* hull = nullptr;
    GxMat* hull_mat = nullptr;
    void* hull_storage = nullptr;
    int orientation = 0, return_points = 0;
};

// ---- least-area rectangle ---------------------------------------------------------------

class GX_MinAreaRectTest : public GX_BaseShapeDescrTest {
  public:
    GX_MinAreaRectTest()
        : GX_BaseShapeDescrTest("shape-minarearect", "gxMinAreaRect2, gxBoxPoints") {}

    void run_func() override {
        if (!test_cpp) {
            box = gxMinAreaRect2(points_arr, storage);
            gxBoxPoints(box, box_points);
            return;
        }
        gx::RotatedRect r = gx::minAreaRect(gx::arrayToMat(points_arr));
        box = r;
        gx::Point2f corners[4];
        r.points(corners);
        for (int i = 0; i < 4; i++) box_points[i] = corners[i];
    }

    int validate_test_results(int test_case_idx) override {
        GX_BaseShapeDescrTest::validate_test_results(test_case_idx);
        const GxPoint2D32f* v = box_points;
        double a = dist_pt_pt(v[0], v[2]), b = dist_pt_pt(v[1], v[3]);
        double c1x = ((double)v[0].x + v[2].x) / 2, c1y = ((double)v[0].y + v[2].y) / 2;
        double c2x = ((double)v[1].x + v[3].x) / 2, c2y = ((double)v[1].y + v[3].y) / 2;
        // In a rectangle the diagonals share their midpoint and have equal length; the summed
        // error may be up to a tenth of the longer diagonal. If all corners coincide, both sides
        // of the comparison are 0 and the strict > lets the box pass.
        if (std::fabs(c1x - c2x) + std::fabs(a - b) + std::fabs(c1y - c2y) > 0.1 * std::max(a, b)) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "The bounding box is not a rectangle\n");
            return fail(GxTS::RESULT_BAD_OUTPUT);
        }
        int side[4] = {0, 0, 0, 0};
        for (int i = 0; i < pointCount(); i++) {
            double d = point_polygon_test(pointAt(i), v, 4);
            if (d < -0.1) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "The point #%d is outside of the box\n",
                                  i);
                return fail(GxTS::RESULT_INACCURATE);
            }
            // A point near the outline is tried against each side. Side j joins corner j to the
            // one before it, so side 0 runs from corner 3 to corner 0, and a point at a corner
            // marks both sides that meet there.
            if (d < 0.1)
                for (int j = 0; j < 4; j++)
                    if (dist_pt_seg(pointAt(i), v[(j + 3) % 4], v[j]) < 0.1) side[j] = 1;
        }
        // A box with a side that touches no point could be made smaller, so a least-area box needs
        // a point on each side.
        if (side[0] + side[1] + side[2] + side[3] != 4) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "Not every box side has a point nearby\n");
            return fail(GxTS::RESULT_INACCURATE);
        }
        return 0;
    }

  private:
    GxBox2D box;
    GxPoint2D32f box_points[4];
};

// ---- enclosing circle --------------------------------------------------------------------

class GX_MinCircleTest : public GX_BaseShapeDescrTest {
  public:
    GX_MinCircleTest() : GX_BaseShapeDescrTest("shape-mincircle", "gxMinEnclosingCircle") {}

    void run_func() override {
        if (!test_cpp) {
            gxMinEnclosingCircle(points_arr, &center, &radius);
            return;
        }
        gx::Point2f c;
        gx::minEnclosingCircle(gx::arrayToMat(points_arr), c, radius);
        center = c;
    }

    int validate_test_results(int test_case_idx) override {
        GX_BaseShapeDescrTest::validate_test_results(test_case_idx);
        const int n = pointCount();
        GxPoint2D32f boundary[3];
        // Counting stops at 3 because three boundary points settle the check below; their
        // positions matter only when there are exactly two.
        int count = 0;
        for (int i = 0; i < n; i++) {
            double d = dist_pt_pt(pointAt(i), center);
            if (d > radius) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "The point #%d is outside of the circle\n",
                                  i);
                return fail(GxTS::RESULT_INACCURATE);
            }
            // Near the boundary: within a ten-thousandth of the radius (and 0.001 absolute).
            if (radius - d <= std::max(1e-3, radius * 1e-4) && count < 3)
                boundary[count++] = pointAt(i);
        }
        // The smallest circle is fixed by three points on it or by two that span a diameter. With
        // two, a radius of 50 asks for a distance of at least 98 / 1.03 = 95.1. Below a radius of
        // 1 the bound is negative and two boundary points are enough; a single input point is
        // exempt.
        if (n >= 2 && (count < 2 || (count == 2 && dist_pt_pt(boundary[0], boundary[1]) <
                                                       (radius - 1) * 2 / 1.03))) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "There should be at at least 3 points near the circle boundary or 2 "
                              "points on the diameter\n");
            return fail(GxTS::RESULT_INACCURATE);
        }
        return 0;
    }

  private:
    GxPoint2D32f center;
    float radius = 0;
};

// ---- perimeter ------------------------------------------------------------------------------

class GX_PerimeterTest : public GX_BaseShapeDescrTest {
  public:
    GX_PerimeterTest() : GX_BaseShapeDescrTest("shape-perimeter", "gxArcLength") {}

    int prepare_test_case(int test_case_idx) override {
        int r = GX_BaseShapeDescrTest::prepare_test_case(test_case_idx);
        if (r < 0) return r;
        uint64_t* rng = &ts->random_state;
        is_closed = (int)(gxTsRandomWord(rng) & 1);
        // A sequence carries its closed state in its flags, so run_func passes -1 for it; a matrix
        // has no such flag and is_closed is passed directly.
        if (points) {
            points->flags |= GX_SEQ_KIND_CURVE;
            if (is_closed) points->flags |= GX_SEQ_FLAG_CLOSED;
        }
        unsigned t = (unsigned)pointCount();
        // About two in three of the C calls measure a random slice. gx::arcLength is given no
        // slice, so the C++ cases use the whole set.
        if (gxTsRandomWord(rng) % 3 != 0 && !test_cpp) {
            slice.start_index = (int)(gxTsRandomWord(rng) % t);
            slice.end_index = (int)(gxTsRandomWord(rng) % t);
        } else {
            slice = GX_WHOLE_SEQ;
        }
        return 1;
    }

    void run_func() override {
        if (!test_cpp) {
            arc_length = gxArcLength(points_arr, slice, points ? -1 : is_closed);
            return;
        }
        bool closed = points ? GX_IS_SEQ_CLOSED(points) : is_closed != 0;
        arc_length = gx::arcLength(gx::arrayToMat(points_arr), closed);
    }

    int validate_test_results(int test_case_idx) override {
        GX_BaseShapeDescrTest::validate_test_results(test_case_idx);
        const int t = pointCount();
        // Turns the slice into a number of segments. With t = 10, start 7 and end 2, -5 becomes 5
        // and the walk is 7-8, 8-9, 9-0, 0-1, 1-2. A whole set has t segments when closed and t -
        // 1 when open, where the one back to the first point is absent. Equal ends give 0.
        int len = slice.end_index - slice.start_index;
        if (len < 0) len += t;
        if (len > t) len = t;
        if (!is_closed && len == t) len = t - 1;
        double sum = 0;
        GxPoint2D32f prev = pointAt(slice.start_index % t);
        for (int k = 1; k <= len; k++) {
            GxPoint2D32f cur = pointAt((slice.start_index + k) % t);
            sum += dist_pt_pt(prev, cur);
            prev = cur;
        }
        // Has to come before the comparison with sum, which is false for a NaN and would let it
        // pass.
        if (!std::isfinite(arc_length)) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "gxArcLength() returned invalid value (%g)\n",
                              arc_length);
            return fail(GxTS::RESULT_BAD_OUTPUT);
        }
        // The bound is relative, about 1.2e-5 of the expected length, so an expected length of 0
        // requires an exact 0.
        if (std::fabs(arc_length - sum) > sum * FLT_EPSILON * 100) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "The function returned %g, while the correct result is %g\n",
                              arc_length, sum);
            return fail(GxTS::RESULT_INACCURATE);
        }
        return 0;
    }

  private:
    int is_closed = 0;
    GxSlice slice;
    double arc_length = 0;
};

// ---- ellipse fitting ------------------------------------------------------------------------

class GX_FitEllipseTest : public GX_BaseShapeDescrTest {
  public:
    GX_FitEllipseTest() : GX_BaseShapeDescrTest("shape-fit-ellipse", "gxFitEllipse") {
        min_log_size = 5;
        max_log_size = 10;
    }

    int prepare_test_case(int test_case_idx) override {
        // The limits read from the parameters may be lower, so they are raised again here. At
        // least 2^4 = 16 points remain, more than the five that determine an ellipse.
        min_log_size = std::max(min_log_size, 4);
        max_log_size = std::max(max_log_size, min_log_size);
        return GX_BaseShapeDescrTest::prepare_test_case(test_case_idx);
    }

    void generate_point_set(GxArr* arr) override {
        uint64_t* rng = &ts->random_state;
        double x0 = (low.val[0] + high.val[0]) * 0.5, y0 = (low.val[1] + high.val[1]) * 0.5;
        double w0 = 2 * std::max(high.val[0] - low.val[0], min_ellipse_size);
        double h0 = 2 * std::max(high.val[1] - low.val[1], min_ellipse_size);
        float angle0 = (float)(gxTsRandomFraction(rng) * 180);
        double a = angle0 * M_PI / 180;
        // Height becomes the longer axis; the size and angle checks in validation rely on this
        // order.
        if (h0 < w0) std::swap(w0, h0);
        box0 = GxBox2D{gxPoint2D32f(x0, y0), GxSize2D32f((float)w0, (float)h0), angle0};
        // Places points at random angles on the outline, shifts each by up to 5 percent of the
        // half axes and rotates it. The long axis runs along (cos a, -sin a), so a growing angle0
        // turns it towards smaller y.
        write_points(arr, [&](int, double* v) {
            double t = gxTsRandomFraction(rng) * 2 * M_PI;
            double dx = (std::cos(t) + (gxTsRandomFraction(rng) - 0.5) * 2 * max_noise) * h0 / 2;
            double dy = (std::sin(t) + (gxTsRandomFraction(rng) - 0.5) * 2 * max_noise) * w0 / 2;
            v[0] = x0 + dx * std::cos(a) + dy * std::sin(a);
            v[1] = y0 - dx * std::sin(a) + dy * std::cos(a);
        });
    }

    void run_func() override {
        box = test_cpp ? (GxBox2D)gx::fitEllipse(gx::arrayToMat(points_arr))
                       : gxFitEllipse2(points_arr);
    }

    int validate_test_results(int test_case_idx) override {
        GX_BaseShapeDescrTest::validate_test_results(test_case_idx);
        float vals[5] = {box.center.x, box.center.y, box.size.width, box.size.height, box.angle};
        for (float v : vals)
            if (!std::isfinite(v)) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "Some of the computed ellipse parameters are invalid "
                                  "(x=%g,y=%g,w=%g,h=%g,angle=%g)\n",
                                  vals[0], vals[1], vals[2], vals[3], vals[4]);
                return fail(GxTS::RESULT_BAD_OUTPUT);
            }
        // The generated angle is measured from another axis and in the opposite sense, so the
        // fitted one is converted to 90 - angle and brought into 0 to 360: 120 gives -30 and then
        // 330.
        float angle = 90.f - box.angle;
        if (angle < 0) angle += 360;
        if (angle > 360) angle -= 360;
        if (std::fabs(box.center.x - box0.center.x) > 3 ||
            std::fabs(box.center.y - box0.center.y) > 3 ||
            std::fabs(box.size.width - box0.size.width) > 0.1 * std::fabs(box0.size.width) ||
            std::fabs(box.size.height - box0.size.height) > 0.1 * std::fabs(box0.size.height)) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "The computed ellipse center and/or size are incorrect:\n\t"
                              "(x=%.1f,y=%.1f,w=%.1f,h=%.1f), while it should be "
                              "(x=%.1f,y=%.1f,w=%.1f,h=%.1f)\n",
                              box.center.x, box.center.y, box.size.width, box.size.height,
                              box0.center.x, box0.center.y, box0.size.width, box0.size.height);
            return fail(GxTS::RESULT_INACCURATE);
        }
        // An axis looks the same after half a turn, so differences near 360 and 180 count as near
        // 0. For 150 against 330, d is 180 and then |180 - 180| = 0.
        double d = std::fabs(box0.angle - angle);
        d = std::min(d, std::fabs(d - 360));
        d = std::min(d, std::fabs(d - 180));
        // A nearly round ellipse has no clear long axis, so the angle counts only when the height
        // is at least 1.3 times the width.
        if (box0.size.height >= 1.3 * box0.size.width && d > 30) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "Incorrect ellipse angle (=%1.f, should be %1.f)\n", angle,
                              box0.angle);
            return fail(GxTS::RESULT_INACCURATE);
        }
        return 0;
    }

  private:
    GxBox2D box0, box;
    double min_ellipse_size = 10.0, max_noise = 0.05;
};

// ---- line fitting ---------------------------------------------------------------------------

class GX_FitLineTest : public GX_BaseShapeDescrTest {
  public:
    GX_FitLineTest() : GX_BaseShapeDescrTest("shape-fit-line", "gxFitLine") {
        min_log_size = 5;
        max_log_size = 10;
    }

    int prepare_test_case(int test_case_idx) override {
        uint64_t* rng = &ts->random_state;
        // Has to be drawn before the base call, which derives the element type and the point data
        // from dims.
        dims = 2 + (int)(gxTsRandomWord(rng) & 1);
        min_log_size = std::max(min_log_size, 5);
        max_log_size = std::max(max_log_size, min_log_size);
        int r = GX_BaseShapeDescrTest::prepare_test_case(test_case_idx);
        dist_type = (int)(gxTsRandomWord(rng) % 6) + 1;
        if (dist_type == GX_DIST_C) dist_type = GX_DIST_L12;
        reps = 0.1;
        aeps = 0.01;
        return r;
    }

    void generate_point_set(GxArr* arr) override {
        uint64_t* rng = &ts->random_state;
        double len = 0;
        // The first dims entries of line0 hold the direction, the next dims a point on the line,
        // which is the same layout as in line. The point is the centre of the box, and random
        // signs let the line slope either way.
        for (int k = 0; k < dims; k++) {
            line0[dims + k] = (float)((low.val[k] + high.val[k]) * 0.5);
            double d = high.val[k] - low.val[k];
            if (gxTsRandomWord(rng) & 1) d = -d;
            line0[k] = (float)d;
            len += d * d;
        }
        len = std::sqrt(len);
        for (int k = 0; k < dims; k++) line0[k] = (float)(line0[k] / len);
        write_points(arr, [&](int, double* v) {
            // The direction has length 1, so points lie up to low_high_range from the centre along
            // the line. Each coordinate is then off by at most 0.05, before any rounding to
            // integers.
            double s = (gxTsRandomFraction(rng) - 0.5) * 2 * low_high_range;
            for (int k = 0; k < dims; k++)
                v[k] = (float)(line0[dims + k] + s * line0[k] +
                               (gxTsRandomFraction(rng) - 0.5) * 2 * max_noise);
        });
    }

    void run_func() override {
        if (!test_cpp) {
            gxFitLine(points_arr, dist_type, 0, reps, aeps, line);
            return;
        }
        gx::Mat m = gx::arrayToMat(points_arr);
        if (dims == 2) {
            gx::Vec4f l;
            gx::fitLine(m, l, dist_type, 0, reps, aeps);
            for (int i = 0; i < 4; i++) line[i] = l[i];
        } else {
            gx::Vec6f l;
            gx::fitLine(m, l, dist_type, 0, reps, aeps);
            for (int i = 0; i < 6; i++) line[i] = l[i];
        }
    }

    int validate_test_results(int test_case_idx) override {
        GX_BaseShapeDescrTest::validate_test_results(test_case_idx);
        const int d = dims;
        float r[6], t[6];
        std::copy(line, line + 2 * d, r);
        std::copy(line0, line0 + 2 * d, t);
        for (int i = 0; i < 2 * d; i++)
            if (!std::isfinite(r[i])) {
                ts->write_message(
                    GxTS::STREAM_TEST_LOG,
                    "Some of the computed line parameters are invalid (line[%d]=%g)\n", i, r[i]);
                return fail(GxTS::RESULT_BAD_OUTPUT);
            }
        // Picks the largest direction component of the true line. In a unit vector it is at least
        // 0.57, so its sign is reliable and it can be divided by below. With d = 2 the second test
        // looks at t[1] again and changes nothing.
        int k = std::fabs(t[0]) < std::fabs(t[1]) ? 1 : 0;
        if (std::fabs(t[k]) < std::fabs(t[d - 1])) k = d - 1;
        // A direction and its opposite describe the same line, so both vectors are turned to make
        // component k positive before they are compared.
        if (t[k] < 0)
            for (int i = 0; i < d; i++) t[i] = -t[i];
        if (r[k] < 0)
            for (int i = 0; i < d; i++) r[i] = -r[i];
        double e = 0;
        for (int i = 0; i < d; i++) e += ((double)r[i] - t[i]) * ((double)r[i] - t[i]);
        if (std::sqrt(e) > 0.05) {
            if (d == 2)
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "The computed line vector (%.2f,%.2f) is different from the "
                                  "actual (%.2f,%.2f)\n",
                                  r[0], r[1], t[0], t[1]);
            else
                ts->write_message(
                    GxTS::STREAM_TEST_LOG,
                    "The computed line vector (%.2f,%.2f,%.2f) is different from the actual "
                    "(%.2f,%.2f,%.2f)\n",
                    r[0], r[1], r[2], t[0], t[1], t[2]);
            return fail(GxTS::RESULT_INACCURATE);
        }
        // The fitted point may lie anywhere along the line, so s steps from the true point to
        // where coordinate k equals the fitted one, and the remaining offset is the error. With
        // direction (0.6, 0.8), true point (0,0) and fitted point (7,8), s = 8 / 0.8 = 10 and v is
        // -1, then 0.
        double s = ((double)r[d + k] - t[d + k]) / t[k];
        for (int i = 0; i < d; i++) {
            double v = t[d + i] + s * t[i] - r[d + i];
            e += v * v;
        }
        // The allowance grows with the distance s, because a small error in direction moves the
        // line further off the further out one goes. In the example above it is 10.
        if (std::sqrt(e) > std::max(1.0, std::fabs(s))) {
            if (d == 2)
                ts->write_message(
                    GxTS::STREAM_TEST_LOG,
                    "The computed line point (%.2f,%.2f) is too far from the actual line\n", r[d],
                    r[d + 1]);
            else
                ts->write_message(
                    GxTS::STREAM_TEST_LOG,
                    "The computed line point (%.2f,%.2f,%.2f) is too far from the actual line\n",
                    r[d], r[d + 1], r[d + 2]);
            return fail(GxTS::RESULT_INACCURATE);
        }
        return 0;
    }

  private:
    double max_noise = 0.05, reps = 0, aeps = 0;
    float line[6] = {0}, line0[6] = {0};
    int dist_type = 0;
};

// ---- contour moments ----------------------------------------------------------------------

class GX_ContourMomentsTest : public GX_BaseShapeDescrTest {
  public:
    GX_ContourMomentsTest() : GX_BaseShapeDescrTest("shape-moments", "gxMoments, gxContourArea") {
        low_high_range = 200.0;
        min_log_size = 3;
        max_log_size = 8;
        // Keeps the input integer and stops extract_points from converting it, since validation
        // reads points2 as integer pairs and fills a polygon from them.
        enable_flt_points = false;
    }

    int prepare_test_case(int test_case_idx) override {
        min_log_size = std::max(min_log_size, 3);
        max_log_size = std::max(std::min(max_log_size, 8), min_log_size);
        return GX_BaseShapeDescrTest::prepare_test_case(test_case_idx);
    }

    void generate_point_set(GxArr* arr) override {
        uint64_t* rng = &ts->random_state;
        axes[0] = (float)((gxTsRandomFraction(rng) * 0.9 + 0.1) * low_high_range);
        axes[1] = (float)((gxTsRandomFraction(rng) * 0.9 + 0.1) * low_high_range);
        double m = std::max(axes[0], axes[1]);
        // With a range of 200 the half axes are 20 to 200 and the image is 440 wide. The centre
        // moves by at most 0.4 * (s - 2 * m), so the contour stays inside: for m = 200 that is 16,
        // which leaves 220 - 16 - 200 = 4 pixels.
        int s = vpNearest(low_high_range * 2.2);
        img_size = GxSize(s, s);
        center[0] = (float)((s - 2 * m) * (gxTsRandomFraction(rng) - 0.5) * 0.8 + s * 0.5);
        center[1] = (float)((s - 2 * m) * (gxTsRandomFraction(rng) - 0.5) * 0.8 + s * 0.5);
        // At most 0.15. The factor r below lies between 1 - noise and 1, so noise pulls points
        // inwards and cannot push them out of the image.
        noise = max_noise_percent * gxTsRandomFraction(rng) * 0.01;
        angle = gxTsRandomFraction(rng) * 360;
        double ca = std::cos(angle * M_PI / 180), sa = std::sin(angle * M_PI / 180);
        const int n = pointCount();
        write_points(arr, [&](int i, double* v) {
            // The angle grows with i, so the points follow each other round the ellipse. In random
            // order the outline would cross itself, and area and moments would lose their meaning.
            double phi = i * 2 * M_PI / n, r = (1 - noise) + noise * gxTsRandomFraction(rng);
            double u = axes[1] * r * std::cos(phi), w = axes[0] * r * std::sin(phi);
            v[0] = center[0] + u * ca - w * sa;
            v[1] = center[1] + u * sa + w * ca;
        });
        if (points) points->flags = (int)0x4299120C;
    }

    void run_func() override {
        if (!test_cpp) {
            gxMoments(points_arr, &moments, 0);
            area = gxContourArea(points_arr, GX_WHOLE_SEQ, 0);
            return;
        }
        moments = gx::moments(gx::arrayToMat(points_arr), false);
        area = gx::contourArea(gx::arrayToMat(points_arr), false);
    }

    int validate_test_results(int test_case_idx) override {
        GX_BaseShapeDescrTest::validate_test_results(test_case_idx);
        // Builds the reference from pixels: the polygon is filled with ones and the moments of
        // that image are taken. With pixel value 1, m00 is the number of filled pixels, so it also
        // serves as the expected area.
        GxMat* img = gxCreateMat(img_size.height, img_size.width, GX_8UC1);
        gxSetZero(img);
        GxPoint* pts = (GxPoint*)points2->data.ptr;
        // The points form a single row or column, so one of the two sides is 1 and this sum is the
        // point count.
        int npts = points2->rows + points2->cols - 1;
        gxFillPoly(img, &pts, &npts, 1, gxScalarAll(1), 8, 0);
        gxMoments(img, &ref_moments, 0);
        gxReleaseMat(&img);
        // Both structures are read as 18 consecutive doubles starting at m00. Index 18 in the loop
        // stands for the contour area.
        const double* got = &moments.m00;
        const double* want = &ref_moments.m00;
        double M = 0;
        // The largest reference moment sets one absolute tolerance for all the comparisons, the
        // area included. It is wide because the pixel sum and the contour differ along the
        // outline.
        for (int i = 0; i < 18; i++) M = std::max(M, std::fabs(want[i]));
        for (int i = 0; i <= 18; i++) {
            const char* name = i < 18 ? "moment" : "area";
            double value = i < 18 ? got[i] : area, expected = i < 18 ? want[i] : want[0];
            if (!std::isfinite(value)) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "The contour %s is invalid (=%g)\n", name,
                                  value);
                return fail(GxTS::RESULT_BAD_OUTPUT);
            }
            if (std::fabs(value - expected) > 0.1 * M) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "The computed contour %s is %g, while it should be %g\n", name,
                                  value, expected);
                return fail(GxTS::RESULT_INACCURATE);
            }
        }
        return 0;
    }

  private:
    GxMoments ref_moments, moments;
    double area = 0, noise = 0, angle = 0;
    float axes[2] = {0, 0}, center[2] = {0, 0};
    int max_noise_percent = 15;
    GxSize img_size;
};

} // namespace

VISPROBE_TEST(shapeGroup, GX_BaseShapeDescrTest, "shape", "")
VISPROBE_TEST(shapeConvHullTest, GX_ConvHullTest)
VISPROBE_TEST(shapeMinAreaRectTest, GX_MinAreaRectTest)
VISPROBE_TEST(shapeMinCircleTest, GX_MinCircleTest)
VISPROBE_TEST(shapePerimeterTest, GX_PerimeterTest)
VISPROBE_TEST(shapeFitEllipseTest, GX_FitEllipseTest)
VISPROBE_TEST(shapeFitLineTest, GX_FitLineTest)
VISPROBE_TEST(shapeMomentsTest, GX_ContourMomentsTest)
