// Planar subdivision test: a Delaunay triangulation of random points checked for point
// location, insertion and consistency as it grows, then its Voronoi diagram and
// nearest-vertex queries against a search over the inserted points.
#include <cfloat>
#include <cmath>

#include "gx/subdiv.h"
#include "visprobe.hpp"

namespace {

// A point as the list of inserted points holds it.
struct Point2f {
    float x, y;
};

// Each case runs in two steps: prepare_test_case draws the sizes and creates the storage, then
// validate_test_results calls check, which both exercises the library and judges it. The
// subdivision and the list of inserted points live in storage, so releasing it ends both.
class GX_SubdivTest : public GxTest {
  public:
    GX_SubdivTest()
        : GxTest("subdiv",
                 "gxCreateSubdivDelaunay2D, gxSubdivDelaunay2DInsert, gxSubdiv2DLocate, "
                 "gxCalcSubdivVoronoi2D, "
                 "gxFindNearestPoint2D",
                 "") {
        case_count = 100;
    }
    ~GX_SubdivTest() override { gxReleaseMemStorage(&storage); }

    // Also called at the start of each case, so that the previous case's storage is released
    // before its pointer is overwritten.
    void clear() override {
        GxTest::clear();
        gxReleaseMemStorage(&storage);
    }

    int write_default_params(GxTsStorage* fs) override {
        GxTest::write_default_params(fs);
        if (ts->testing_mode != GxTS::MODE_TIMING) {
            // The keys must stay the same as those in read_params, or a written value would not be
            // read back.
            write_param(fs, "test_case_count", case_count);
            write_param(fs, "min_log_point_count", min_log_point_count);
            write_param(fs, "max_log_point_count", max_log_point_count);
            write_param(fs, "min_log_img_size", min_log_img_size);
            write_param(fs, "max_log_img_size", max_log_img_size);
        }
        return 0;
    }

    int read_params(GxTsStorage* fs) override {
        int code = GxTest::read_params(fs);
        if (code < 0) return code;
        for (auto [key, value] : {std::pair<const char*, int*>{"test_case_count", &case_count},
                                  {"min_log_point_count", &min_log_point_count},
                                  {"max_log_point_count", &max_log_point_count},
                                  {"min_log_img_size", &min_log_img_size},
                                  {"max_log_img_size", &max_log_img_size}})
            read_int_param(fs, key, value);
        // Clamping the exponents to 1..10 keeps point counts and image sides between 2 and 1024.
        for (int* v :
             {&min_log_point_count, &max_log_point_count, &min_log_img_size, &max_log_img_size})
            *v = std::max(1, std::min(*v, 10));
        // Swapping puts a reversed pair in order: 12 and 3 are clamped to 10 and 3, then become 3
        // and 10.
        if (min_log_point_count > max_log_point_count)
            std::swap(min_log_point_count, max_log_point_count);
        if (min_log_img_size > max_log_img_size) std::swap(min_log_img_size, max_log_img_size);
        return 0;
    }

    int prepare_test_case(int test_case_idx) override {
        int code = GxTest::prepare_test_case(test_case_idx);
        if (code < 0) return code;
        clear();
        uint64_t* rng = &ts->random_state;
        // The random fraction scales the exponent, not the count, so small and large cases come up
        // about equally often. With exponents 1 to 10, a fraction of 0.5 gives 2^5.5, rounded to
        // 45 points.
        point_count = vpNearest(
            std::pow(2.0, min_log_point_count + (max_log_point_count - min_log_point_count) *
                                                    gxTsRandomFraction(rng)));
        int w = vpNearest(std::pow(2.0, min_log_img_size + (max_log_img_size - min_log_img_size) *
                                                               gxTsRandomFraction(rng)));
        int h = vpNearest(std::pow(2.0, min_log_img_size + (max_log_img_size - min_log_img_size) *
                                                               gxTsRandomFraction(rng)));
        img_size = GxSize(w, h);
        storage = gxCreateMemStorage(1024);
        return 1;
    }

    int validate_test_results(int) override {
        int code = check();
        // Only negative codes are recorded as failures.
        if (code < 0) ts->record_result(code, -1);
        return code;
    }

  private:
    // Works in three stages: insert random points one by one, locating each beforehand; build the
    // Voronoi diagram; compare nearest-vertex queries with a linear search over seq. The first
    // failure logs a message and ends the check.
    int check() {
        uint64_t* rng = &ts->random_state;
        // A factor just under 1 keeps coordinates inside the rectangle given to
        // gxInitSubdivDelaunay2D: for a width of 1024 the limit is about 1023.9999, which a float
        // still tells apart from 1024.
        double sx = img_size.width * 0.9999998807907104, sy = img_size.height * 0.9999998807907104;
        subdiv = gxCreateSubdiv2D(GX_SEQ_KIND_SUBDIV2D, sizeof(GxSubdiv2D), sizeof(GxSubdiv2DPoint),
                                  sizeof(GxQuadEdge2D), storage);
        gxInitSubdivDelaunay2D(subdiv, GxRect(0, 0, img_size.width, img_size.height));
        GxSeqWriter writer;
        // An independent record of the distinct points in insertion order, against which the
        // subdivision's answers are judged.
        GxSeq* seq = gxCreateSeq(0, sizeof(GxSeq), sizeof(Point2f), storage);
        gxStartAppendToSeq(seq, &writer);
        for (int i = 0; i < point_count; i++) {
            GxPoint2D32f p = gxPoint2D32f((float)(gxTsRandomFraction(rng) * sx),
                                          (float)(gxTsRandomFraction(rng) * sy));
            GxSubdiv2DPoint* vertex = nullptr;
            int location = gxSubdiv2DLocate(subdiv, p, nullptr, &vertex);
            if (location == GX_PTLOC_VERTEX) {
                int k = gxSeqElemIdx(subdiv, vertex, nullptr);
                // The writer buffers its progress, so without a flush the newest points could be
                // missing from the lookup below.
                gxFlushSeqWriter(&writer);
                // The subdivision starts with three vertices of its own enclosing triangle, so its
                // vertex 3 is entry 0 of the list. The offset holds only while both grow together.
                const GxPoint2D32f* listed = (const GxPoint2D32f*)gxGetSeqElem(seq, k - 3);
                if (!listed || std::fabs(listed->x - p.x) > FLT_EPSILON ||
                    std::fabs(listed->y - p.y) > FLT_EPSILON) {
                    ts->write_message(
                        GxTS::STREAM_TEST_LOG,
                        "The point #%d: (%.1f,%.1f) is said to coinside with a subdivision vertex, "
                        "however it could be found in a sequence of inserted points\n",
                        i, p.x, p.y);
                    return GxTS::RESULT_BAD_OUTPUT;
                }
            }
            vertex = gxSubdivDelaunay2DInsert(subdiv, p);
            // Exact comparison is intended: the vertex must carry the very floats that were passed
            // in.
            if (vertex->pt.x != p.x || vertex->pt.y != p.y) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "The point #%d: (%.1f,%.1f) has been incorrectly added\n", i, p.x,
                                  p.y);
                return GxTS::RESULT_BAD_OUTPUT;
            }
            // Runs after every tenth point and after the last one; with 25 points that is at i =
            // 9, 19 and 24.
            if (((i + 1) % 10 == 0 || i == point_count - 1) && !igxSubdiv2DCheck(subdiv)) {
                ts->write_message(
                    GxTS::STREAM_TEST_LOG,
                    "Subdivision consistency check failed after inserting the point #%d\n", i);
                return GxTS::RESULT_BAD_OUTPUT;
            }
            // A point already present adds no vertex, so listing it again would break the k - 3
            // correspondence above.
            if (location != GX_PTLOC_VERTEX) {
                Point2f listed{p.x, p.y};
                GX_WRITE_SEQ_ELEM(listed, writer);
            }
        }
        // The Voronoi step adds its own points and edges to the same structure, hence the second
        // consistency check.
        gxCalcSubdivVoronoi2D(subdiv);
        // Closes the writer so that seq->total covers every listed point when the queries read it.
        gxEndWriteSeq(&writer);
        if (!igxSubdiv2DCheck(subdiv)) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "The subdivision failed consistency check "
                                                     "after building the Voronoi tesselation\n");
            return GxTS::RESULT_BAD_OUTPUT;
        }
        // Up to 64 points this gives 10 queries; 1024 points give 1019 / 10 + 5 = 106.
        const int queries = std::max(10, (point_count - 5) / 10 + 5);
        for (int i = 0; i < queries; i++) {
            GxPoint2D32f q = gxPoint2D32f((float)(gxTsRandomFraction(rng) * sx),
                                          (float)(gxTsRandomFraction(rng) * sy));
            GxSubdiv2DPoint* vertex = gxFindNearestPoint2D(subdiv, q);
            if (!vertex) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "There is no nearest point (?!) for the point (%.1f, %.1f) in "
                                  "the subdivision\n",
                                  q.x, q.y);
                return GxTS::RESULT_BAD_OUTPUT;
            }
            // Squared distances order points just as true distances do, and doubles limit the
            // rounding of the float coordinates' differences.
            auto d2 = [&](GxPoint2D32f a) {
                double dx = (double)a.x - q.x, dy = (double)a.y - q.y;
                return dx * dx + dy * dy;
            };
            double d0 = d2(vertex->pt);
            GxSeqReader reader;
            gxStartReadSeq(seq, &reader, 0);
            for (int j = 0; j < seq->total; j++) {
                Point2f listed;
                GX_READ_SEQ_ELEM(listed, reader);
                GxPoint2D32f r(listed.x, listed.y);
                double dx = (double)r.x - vertex->pt.x, dy = (double)r.y - vertex->pt.y;
                // A closer point counts as an error only if it is clearly a different one: the
                // squared gap to the returned vertex must exceed about 1.19e-4, roughly 0.011
                // pixels. Near-coincident points may therefore stand in for each other.
                if (d2(r) < d0 && dx * dx + dy * dy > FLT_EPSILON * 1000) {
                    ts->write_message(
                        GxTS::STREAM_TEST_LOG,
                        "The triangulation vertex (%.3f,%.3f) was said to be nearest to "
                        "(%.3f,%.3f),\nwhereas another vertex (%.3f,%.3f) is closer\n",
                        vertex->pt.x, vertex->pt.y, q.x, q.y, r.x, r.y);
                    return GxTS::RESULT_INACCURATE;
                }
            }
        }
        return 0;
    }

    // Exponents of two, so the defaults span 2 to 1024 for both points and image sides.
    int min_log_img_size = 1, max_log_img_size = 10, min_log_point_count = 1,
        max_log_point_count = 10;
    int point_count = 0;
    GxSize img_size;
    // Allocated from storage and replaced at the start of each check; it must not be used once
    // storage is released.
    GxSubdiv2D* subdiv = nullptr;
    GxMemStorage* storage = nullptr;
};

} // namespace

VISPROBE_TEST(subdivTest, GX_SubdivTest)
