// Optical-flow tests: five dense flows on a textured pair with one moved square, two sparse
// trackers on a photograph pair, and the plain-function pyramidal tracker against stored tracks.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "framio/framio.h"
#include "framio/framio.hpp"
#include "gx/drawing.hpp"
#include "gx/filters.hpp"
#include "gx/optflow.h"
#include "gx/optflow.hpp"
#include "gycore/array.h"
#include "gycore/persistence.h"
#include "gycore/rng.h"
#include "visprobe.hpp"

namespace {

// Runs the dense checks for a shift to the right and a shift down, then the sparse check on the
// photographs. Each check records its own failure and returns false, so run stops at the first one
// and reaches RESULT_OK only when none failed.
class GX_OptFlowTest : public GxTest {
  public:
    GX_OptFlowTest() : GxTest("optflow-all", "?", "") { mode_mask = GxTS::MODE_CORRECTNESS; }

    void run(int) override {
        if (!check_dense_flows(gx::Point(3, 0))) return;
        if (!check_dense_flows(gx::Point(0, 3))) return;
        if (!check_sparse_flows()) return;
        ts->record_result(GxTS::RESULT_OK, -1);
    }

  private:
    static gx::Mat random_texture_image(gx::Size size, bool smooth) {
        gx::Mat img(size, GX_8UC1, gx::Scalar(0));
        gx::RNG rng;
        for (int y = 0; y < size.height; y++)
            for (int x = 0; x < size.width; x++) img.at<uchar>(y, x) = (uchar)rng.next();
        // Averaging over 3 by 3 pixels turns pixel noise into gradients that span neighbouring
        // pixels, which gradient-based flow needs.
        if (smooth) gx::boxFilter(img, img, -1, gx::Size(3, 3), true);
        return img;
    }

    // Rectangle corners are inclusive, hence the -1: at 8 by 8 the first white square covers 0 to
    // 3 and the second starts at 4. The far corner (8, 8) lies just outside the image and is
    // clipped.
    static gx::Mat two_square_pattern(gx::Size size) {
        gx::Mat img(size, GX_8UC1, gx::Scalar(0));
        gx::rectangle(img, gx::Point(0, 0), gx::Point(size.width / 2 - 1, size.height / 2 - 1),
                      gx::Scalar(255), -1, 8);
        gx::rectangle(img, gx::Point(size.width / 2, size.height / 2),
                      gx::Point(size.width, size.height), gx::Scalar(255), -1, 8);
        return img;
    }

    // Interleaves the two planes into the layout that flow_angle_error reads. Indexing is by
    // float, so pixel 3 of a row takes floats 6 and 7.
    static gx::Mat combine_flow_planes(const gx::Mat& fx, const gx::Mat& fy) {
        gx::Mat flow(fx.size(), GX_32FC2);
        for (int i = 0; i < fx.rows; i++)
            for (int j = 0; j < fx.cols; j++) {
                flow.at<float>(i, 2 * j) = fx.at<float>(i, j);
                flow.at<float>(i, 2 * j + 1) = fy.at<float>(i, j);
            }
        return flow;
    }

    static void dense_flow_lk(const gx::Mat& a, const gx::Mat& b, gx::Size win, gx::Mat& flow) {
        gx::Mat fx(a.size(), GX_32FC1), fy(a.size(), GX_32FC1);
        // These headers refer to the pixels of fx and fy, so the C call fills the planes that are
        // combined below.
        GxMat ca = a, cb = b, cx = fx, cy = fy;
        gxCalcOpticalFlowLK(&ca, &cb, GxSize(win.width, win.height), &cx, &cy);
        flow = combine_flow_planes(fx, fy);
    }

    static void dense_flow_bm(const gx::Mat& a, const gx::Mat& b, gx::Size block, gx::Size shift,
                              gx::Size range, gx::Mat& flow) {
        // There is one vector per block position: 40 pixels with a block of 15 and a step of 1
        // give (40 - 15) / 1 = 25 per side, so the caller must place the result in a full-size
        // field.
        gx::Size out((a.cols - block.width) / shift.width, (a.rows - block.height) / shift.height);
        gx::Mat fx(out, GX_32FC1), fy(out, GX_32FC1);
        GxMat ca = a, cb = b, cx = fx, cy = fy;
        gxCalcOpticalFlowBM(&ca, &cb, GxSize(block.width, block.height),
                            GxSize(shift.width, shift.height), GxSize(range.width, range.height), 0,
                            &cx, &cy);
        flow = combine_flow_planes(fx, fy);
    }

    static void dense_flow_hs(const gx::Mat& a, const gx::Mat& b, double lambda,
                              GxTermCriteria crit, gx::Mat& flow) {
        gx::Mat fx(a.size(), GX_32FC1), fy(a.size(), GX_32FC1);
        GxMat ca = a, cb = b, cx = fx, cy = fy;
        gxCalcOpticalFlowHS(&ca, &cb, 0, &cx, &cy, lambda, crit);
        flow = combine_flow_planes(fx, fy);
    }

    // Averages the absolute difference, in radians, between the flow direction inside r and that
    // of shift; vector length plays no part. For shift (0, 3) the target is about 1.571, so a
    // vector (1, 3) at 1.249 adds 0.322.
    static double flow_angle_error(const gx::Mat& flow, gx::Rect r, gx::Point shift) {
        float a0 = (float)std::atan2((float)shift.y, (float)shift.x);
        double sum = 0;
        bool any = false;
        for (int i = r.y; i < r.y + r.height; i++)
            for (int j = r.x; j < r.x + r.width; j++) {
                float u = flow.at<float>(i, 2 * j), v = flow.at<float>(i, 2 * j + 1);
                if (u == 0 && v == 0) continue;
                any = true;
                sum += std::fabs(a0 - (float)std::atan2(v, u));
            }
        // Zero vectors have no direction and add nothing to the sum, so a field made only of them
        // would average to a perfect 0. Returning DBL_MAX makes it fail instead.
        return any ? sum / ((double)r.width * r.height) : DBL_MAX;
    }

    bool check_dense_flows(gx::Point shift) {
        gx::Mat pattern = two_square_pattern(gx::Size(8, 8));
        // The clone gives the second frame its own pixels; in a shared buffer both squares would
        // land in both frames.
        gx::Mat i1 = random_texture_image(gx::Size(40, 40), true), i2 = i1.clone();
        gx::Rect r1(i1.cols / 2 - 4, i1.rows / 2 - 4, 8, 8);
        gx::Rect r2(r1.x + shift.x, r1.y + shift.y, r1.width, r1.height);
        gx::Mat roi1 = i1(r1), roi2 = i2(r2);
        pattern.copyTo(roi1);
        pattern.copyTo(roi2);

        gx::Mat lk, bm, hs, fb, fbg;
        dense_flow_lk(i1, i2, gx::Size(15, 15), lk);
        dense_flow_bm(i1, i2, gx::Size(15, 15), gx::Size(1, 1), gx::Size(15, 15), bm);
        dense_flow_hs(i1, i2, 5.0, GxTermCriteria(1, 400, (float)0.0), hs);
        int win = std::max(shift.x, shift.y) + 10;
        gx::calcOpticalFlowFarneback(i1, i2, fb, 0.5, 3, win, 100, 6, 2.0, 0);
        gx::calcOpticalFlowFarneback(i1, i2, fbg, 0.5, 3, win, 100, 6, 2.0,
                                     gx::OPTFLOW_FARNEBACK_GAUSSIAN);

        // Centres the 25 by 25 block-matching result so that r1 addresses the same pixels in it.
        // The offset (40 - 25) / 2 = 7 is also the middle of a 15-pixel block, so each vector
        // lands on the centre of its block.
        gx::Mat placed(i1.size(), GX_32FC2, gx::Scalar(0, 0));
        gx::Mat placed_roi =
            placed(gx::Rect((i1.cols - bm.cols) / 2, (i1.rows - bm.rows) / 2, bm.cols, bm.rows));
        bm.copyTo(placed_roi);

        const gx::Mat* flows[] = {&lk, &placed, &fb, &fbg};
        bool ok = true;
        // Each listed flow must stay within a mean of 0.2 radians, about 11.5 degrees; after the
        // first miss the && skips the rest.
        for (const gx::Mat* f : flows) ok = ok && flow_angle_error(*f, r1, shift) <= 0.2;
        flow_angle_error(hs, r1, shift);
        if (!ok) ts->record_result(GxTS::RESULT_DIFFERS, -1);
        return ok;
    }

    static void sparse_flow_affine(const gx::Mat& a, const gx::Mat& b,
                                   const std::vector<gx::Point2f>& from,
                                   std::vector<gx::Point2f>& to, std::vector<char>& status,
                                   std::vector<float>& errors, std::vector<float>& matrices) {
        size_t n = from.size();
        // The C tracker writes through raw pointers and cannot grow a vector, so the outputs get
        // their sizes first.
        to.resize(n);
        status.resize(n);
        errors.resize(n);
        matrices.resize(6 * n);
        GxMat ca = a, cb = b;
        gxCalcAffineFlowPyrLK(&ca, &cb, nullptr, nullptr, (const GxPoint2D32f*)from.data(),
                              (GxPoint2D32f*)to.data(), matrices.data(), (int)n, GxSize(15, 15), 3,
                              status.data(), errors.data(), GxTermCriteria(3, 30, (float)0.01), 0);
    }

    bool check_sparse_flows() {
        gx::Mat i1 = gx::imread(ts->get_data_path() + "optflow/rock_1.bmp", 0);
        gx::Mat i2 = gx::imread(ts->get_data_path() + "optflow/rock_2.bmp", 0);
        if (i1.empty() || i2.empty()) {
            ts->record_result(GxTS::RESULT_BAD_TEST_DATA, -1);
            return false;
        }
        float xc = (float)(i1.cols / 2), yc = (float)(i1.rows / 2);
        std::vector<gx::Point2f> points;
        // Lays out a 10 by 10 grid pulled halfway to the centre, which leaves a margin for the
        // motion. With a width of 640, a = 0 gives 320 + (0 - 320) * 0.5 = 160 and a = 9 gives
        // 448.
        for (int a = 0; a < 10; a++)
            for (int b = 0; b < 10; b++)
                points.push_back(gx::Point2f(xc + (i1.cols * a / 10 - xc) * 0.5f,
                                             yc + (i1.rows * b / 10 - yc) * 0.5f));
        std::vector<gx::Point2f> next, next_affine;
        std::vector<uchar> status;
        std::vector<char> status_affine;
        std::vector<float> errors, errors_affine, matrices;
        gx::calcOpticalFlowPyrLK(i1, i2, points, next, status, errors, gx::Size(15, 15), 3,
                                 gx::TermCriteria(3, 30, 0.01), 0.5, 0);
        sparse_flow_affine(i1, i2, points, next_affine, status_affine, errors_affine, matrices);
        for (size_t k = 0; k < points.size(); k++) {
            // Both trackers are held to the same test. A point that one of them marks as lost is
            // left out for that tracker alone.
            const bool set[] = {status[k] != 0, status_affine[k] != 0};
            const gx::Point2f* tracked[] = {&next[k], &next_affine[k]};
            for (int t = 0; t < 2; t++) {
                if (!set[t]) continue;
                double d = std::hypot((double)(tracked[t]->x - points[k].x),
                                      (double)(tracked[t]->y - points[k].y));
                // The displacement must be 24 to 26 pixels long, whatever its direction; (15, 20)
                // has length 25 and passes.
                if (std::fabs(d - 25) > 1) {
                    ts->record_result(GxTS::RESULT_DIFFERS, -1);
                    return false;
                }
            }
        }
        return true;
    }
};

// Tracks stored points from one photograph to the other and compares them with stored expected
// positions. The method track does the work and returns a negative result code or 0; run records
// only the negative ones.
class GX_OptFlowPyrLKTest : public GxTest {
  public:
    GX_OptFlowPyrLKTest() : GxTest("optflow-pyrlk", "gxCalcOpticalFlowPyrLK", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

    void run(int) override {
        int code = track();
        if (code < 0) ts->record_result(code, -1);
    }

  private:
    // Owns whatever track has loaded so far, so each early return releases it. The null defaults
    // matter because the destructor also runs when later members were never set.
    struct Loaded {
        GxMat* prev = nullptr;
        GxMat* next = nullptr;
        GxMat* tracked = nullptr;
        PxlImage* img1 = nullptr;
        PxlImage* img2 = nullptr;
        char* status = nullptr;
        ~Loaded() {
            gxFree_(status);
            gxReleaseMat(&prev);
            gxReleaseMat(&next);
            gxReleaseMat(&tracked);
            gxReleaseImage(&img1);
            gxReleaseImage(&img2);
        }
    };

    // No separator is inserted after the data path, so that path must already end with one.
    std::string path_of(const char* name) const {
        char buf[1024];
        std::snprintf(buf, sizeof(buf), "%soptflow/%s", ts->get_data_path().c_str(), name);
        return buf;
    }

    int no_data(const std::string& path) {
        ts->write_message(GxTS::STREAM_TEST_LOG, "could not read %s\n", path.c_str());
        return GxTS::RESULT_NO_DATA;
    }

    int track() {
        Loaded d;
        std::string p = path_of("lk_prev.dat"), n = path_of("lk_next.dat");
        if (!(d.prev = (GxMat*)gxLoad(p.c_str()))) return no_data(p);
        if (!(d.next = (GxMat*)gxLoad(n.c_str()))) return no_data(n);
        // The GX_IS_MAT tests come first because the result of gxLoad was merely cast, and the
        // other fields mean something only once they pass. Both matrices must hold one x, y float
        // pair per row, with matching row counts.
        if (!GX_IS_MAT(d.prev) || !GX_IS_MAT(d.next) || d.prev->cols != 2 || d.next->cols != 2 ||
            GX_MAT_TYPE(d.prev->type) != GX_32FC1 || GX_MAT_TYPE(d.next->type) != GX_32FC1 ||
            d.prev->rows != d.next->rows) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "the loaded matrices of points are not valid\n");
            return GxTS::RESULT_NO_DATA;
        }
        int count = d.prev->rows;
        d.tracked = gxCloneMat(d.prev);
        std::string i1 = path_of("rock_1.bmp"), i2 = path_of("rock_2.bmp");
        if (!(d.img1 = gxLoadImage(i1.c_str(), -1))) return no_data(i1);
        if (!(d.img2 = gxLoadImage(i2.c_str(), -1))) return no_data(i2);
        d.status = (char*)gxAlloc((size_t)count);
        // The matrix data is passed as an array of points, which relies on the rows lying back to
        // back without padding.
        gxCalcOpticalFlowPyrLK(d.img1, d.img2, nullptr, nullptr,
                               (const GxPoint2D32f*)d.prev->data.fl,
                               (GxPoint2D32f*)d.tracked->data.fl, count, GxSize(20, 20), 4,
                               d.status, nullptr, GxTermCriteria(3, 30, (float)0.01), 0);
        float max_err = 0;
        int poor = 0;
        for (int i = 0; i < count; i++) {
            const float* e = (const float*)(d.next->data.ptr + (size_t)i * d.next->step);
            const float* t = (const float*)(d.tracked->data.ptr + (size_t)i * d.tracked->step);
            // NaN as the expected x takes the point out of the comparison, even if the tracker
            // lost it.
            if (std::isnan(e[0])) continue;
            if (!d.status[i]) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "The algorithm lost the point #%d\n", i);
                return GxTS::RESULT_INACCURATE;
            }
            float err = std::fabs(t[0] - e[0]) + std::fabs(t[1] - e[1]);
            max_err = std::max(max_err, err);
            // The counter rises only for errors above 0.2, so two such points are tolerated and a
            // third ends the test. The check after the loop still limits those two to an error of
            // 1.
            if (err > 0.2f && ++poor > 2) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "The number of poorly tracked points is too big (>=%d)\n", poor);
                return GxTS::RESULT_INACCURATE;
            }
        }
        if (max_err > 1) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "Maximum tracking error is too big (=%g)\n",
                              max_err);
            return GxTS::RESULT_INACCURATE;
        }
        return 0;
    }
};

} // namespace

VISPROBE_TEST(optflowPyrLKTest, GX_OptFlowPyrLKTest)
VISPROBE_TEST(optflowAllTest, GX_OptFlowTest)
