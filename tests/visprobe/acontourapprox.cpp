// Polygon approximation test: Douglas-Peucker approximations of random closed polygons at
// ten growing precisions must keep, in order, points of the source.
#include <cmath>

#include "gx/shape.h"
#include "visprobe.hpp"

namespace {

// Checks polygon approximation on random closed contours without a reference answer, by testing
// that the result is made of contour points in the right order. The run method builds a contour in
// a fresh memory storage, approximates it with a growing tolerance, and hands each result to
// check_approx. The first failure sets a code that ends both loops and is recorded at the end.
// Random numbers come from the state shared through ts, so the order of the draws decides which
// contours a seed gives.
class GX_ApproxPolyTest : public GxTest {
  public:
    GX_ApproxPolyTest() : GxTest("contour-approx", "gxApproxPoly", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

    void clear() override { GxTest::clear(); }

    void run(int) override {
        int code = 0;
        GxMemStorage* storage = nullptr;
        for (int i = 0; i < 30 && code == 0; i++) {
            ts->enter_test_case(this, i, 0);
            GxSeq* contour;
            double d2;
            // Contours whose bounding box diagonal is under 10 are thrown away and drawn again, so
            // the tolerance step below is at least about one pixel. A contour of one point has a
            // diagonal of 0 and is rejected here.
            do {
                gxReleaseMemStorage(&storage);
                storage = gxCreateMemStorage(0);
                contour = gen_random_contour(storage, &d2);
            } while ((int)(std::sqrt(d2) / 10) == 0);
            float s = (float)std::sqrt(d2), step = s / 10;
            // A diagonal of 100 gives tolerances 10, 20 and so on up to 90.
            for (float eps = step; eps < s; eps += step) {
                GxMemStoragePos pos;
                // The position is saved after the contour was built, so restoring it drops the
                // polygon but keeps the contour for the next tolerance.
                gxSaveMemStoragePos(storage, &pos);
                GxSeq* poly =
                    gxApproxPoly(contour, contour->header_size, storage, GX_POLY_APPROX_DP, eps, 0);
                if (!poly) {
                    ts->write_message(GxTS::STREAM_TEST_LOG,
                                      "gxApproxPoly returned NULL for contour #%d, espilon = %g\n",
                                      i, eps);
                    code = GxTS::RESULT_BAD_OUTPUT;
                    break;
                }
                if (check_approx(contour, poly)) {
                    ts->write_message(
                        GxTS::STREAM_TEST_LOG,
                        "Incorrect result for the contour #%d approximated with epsilon=%g\n", i,
                        eps);
                    code = GxTS::RESULT_INACCURATE;
                    break;
                }
                gxRestoreMemStoragePos(storage, &pos);
            }
            gxReleaseMemStorage(&storage);
        }
        gxReleaseMemStorage(&storage);
        if (code < 0) ts->record_result(code, -1);
    }

  private:
    GxSeq* gen_random_contour(GxMemStorage* storage, double* d2) {
        uint64_t* rng = &ts->random_state;
        int n = (int)(gxTsRandomWord(rng) % 1000) + 1;
        int c = (int)(gxTsRandomWord(rng) % 1000);
        int radius = (int)(gxTsRandomWord(rng) % 1000);
        int angle = (int)(gxTsRandomWord(rng) % 360);
        GxSeq* contour = gxCreateSeq(0x120C, (int)sizeof(GxContour), 8, storage);
        // Whole-number division: 100 points step by 3 degrees, while more than 360 points step by
        // 0 and lie along one ray, moved by the radius alone.
        int step = 360 / n;
        int xmin = INT32_MAX, xmax = INT32_MIN, ymin = INT32_MAX, ymax = INT32_MIN;
        for (int i = 0; i < n; i++) {
            unsigned w = gxTsRandomWord(rng);
            GxPoint p((int)std::nearbyint(c + std::cos(angle * 0.017453292519943295) * radius),
                      (int)std::nearbyint(c - std::sin(angle * 0.017453292519943295) * radius));
            angle += step;
            radius += (int)(w % 10) - 5;
            gxSeqPush(contour, &p);
            xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x);
            ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
        }
        *d2 = (double)(xmax - xmin) * (xmax - xmin) + (double)(ymax - ymin) * (ymax - ymin);
        return contour;
    }

    // 0 when the vertices of poly occur in order, once round, among the contour's points.
    static int check_approx(GxSeq* contour, GxSeq* poly) {
        if (poly->total == 0) return 1; // an approximation needs a vertex
        GxSeqReader a, b;
        gxStartReadSeq(poly, &a, 0);
        gxStartReadSeq(contour, &b, 0);
        const int n = contour->total;
        struct {
            int x, y;
        } pt, p;
        GX_READ_SEQ_ELEM(pt, a);
        for (int j = 0; j < n; j++) {
            GX_READ_SEQ_ELEM(p, b);
            if (p.x == pt.x && p.y == pt.y) break;
        }
        // Counts contour points passed over without a match, summed over all vertices. For contour
        // A B C D E and polygon A C, B is skipped before C, then D and E before A, which makes 3.
        int j = 0;
        // One read more than there are vertices: the reader wraps round to the first vertex, so
        // the closing edge is checked too.
        for (int i = 1; i <= poly->total; i++) {
            GX_READ_SEQ_ELEM(pt, a);
            for (;;) {
                if (j >= n) return 1;
                GX_READ_SEQ_ELEM(p, b);
                if (p.x == pt.x && p.y == pt.y) break;
                j++;
            }
        }
        return 0;
    }
};

} // namespace

VISPROBE_TEST(contourApproxTest, GX_ApproxPolyTest)
