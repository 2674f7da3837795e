// Tracking tests: CamShift and MeanShift from a random start window on a filled rotated
// ellipse must settle on it (position, size, angle, window and area).
#include <cfloat>
#include <cmath>

#include "gx/tracking.h"
#include "gycore/arithm.h"
#include "gycore/array.h"
#include "visprobe.hpp"

namespace {

// Draws a filled rotated ellipse into an 8-bit image and keeps the state both trackers share: the
// drawn box, the start window, the pixel count and the returned component. A derived
// prepare_test_case depends on a fixed order: the base drawing first, then area0 counted from that
// image, then chooseWindow, which measures its share against area0. After that run_func passes
// comp to the tracker, and validate_test_results compares it with box0 and area0 through the
// helpers here.
class GX_TrackBaseTest : public GxTest {
  public:
    GX_TrackBaseTest(const char* test_name, const char* test_funcs)
        : GxTest(test_name, test_funcs, "") {
        case_count = 100;
        mode_mask = GxTS::MODE_CORRECTNESS;
    }
    ~GX_TrackBaseTest() override { gxReleaseMat(&img); }

    void clear() override {
        gxReleaseMat(&img);
        GxTest::clear();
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
        for (auto [key, value] : {std::pair<const char*, int*>{"test_case_count", &case_count},
                                  {"min_log_size", &min_log_size},
                                  {"max_log_size", &max_log_size}})
            read_int_param(fs, key, value);
        // Both limits are clamped to 1..10 before the swap, so they end up in range and in order:
        // a minimum of 12 and a maximum of 0 become 10 and 1, then 1 and 10.
        min_log_size = std::max(1, std::min(min_log_size, 10));
        max_log_size = std::max(1, std::min(max_log_size, 10));
        if (max_log_size < min_log_size) std::swap(min_log_size, max_log_size);
        return 0;
    }

    int prepare_test_case(int test_case_idx) override {
        GxTest::prepare_test_case(test_case_idx);
        clear();
        uint64_t* rng = &ts->random_state;
        // The exponent is uniform, not the length, so small and large ellipses are equally common.
        // With the defaults 5 and 8, a fraction of 0.5 gives 2^6.5, about 90.5 pixels.
        float w = (float)std::exp(
            (min_log_size + gxTsRandomFraction(rng) * (max_log_size - min_log_size)) *
            std::log(2.0));
        float h = (float)std::exp(
            (min_log_size + gxTsRandomFraction(rng) * (max_log_size - min_log_size)) *
            std::log(2.0));
        float angle = (float)(gxTsRandomFraction(rng) * 180);
        // From here on the height is the long axis; the angle check in the CamShift test relies on
        // that.
        if (h < w) std::swap(w, h);
        double m = std::max(w, h);
        // Each image side gets its own random margin over the longer axis m: for m = 100 and a
        // fraction of 0.5 the side is 126.
        img_size = GxSize(vpNearest(m + gxTsRandomFraction(rng) * m * 0.5 + 1),
                          vpNearest(m + gxTsRandomFraction(rng) * m * 0.5 + 1));
        // The value is dropped, but the call works on the shared random state, so removing it
        // would change the draws that follow.
        gxTsRandomFraction(rng);
        img_type = GX_8UC1;
        // The centre stays at least m / 2 from the borders, so the ellipse fits at any angle. For
        // a width of 126 and m = 100, x lies between 50 and 76.
        box0.center.x =
            (float)((img_size.width - m) * (gxTsRandomFraction(rng) - 0.5) + img_size.width * 0.5);
        box0.center.y = (float)((img_size.height - m) * (gxTsRandomFraction(rng) - 0.5) +
                                img_size.height * 0.5);
        box0.size = GxSize2D32f(w, h);
        box0.angle = angle;
        criteria = GxTermCriteria(GX_TERMCRIT_ITER | GX_TERMCRIT_EPS, 10, (double)0.1f);
        img = gxCreateMat(img_size.height, img_size.width, img_type);
        // The loop below writes only the pixels inside the ellipse, so the background must be zero
        // beforehand.
        gxSetZero(img);
        double a = w / 2.0, b = h / 2.0, t = angle * M_PI / 180;
        for (int y = 0; y < img_size.height; y++)
            for (int x = 0; x < img_size.width; x++) {
                double dx = x - box0.center.x, dy = y - box0.center.y;
                // Turns the offset into the ellipse's own axes: u runs along the short half-axis
                // a, v along the long half-axis b. At angle 0, v equals dx, so the long axis is
                // horizontal.
                double u = dx * std::sin(t) + dy * std::cos(t),
                       v = dx * std::cos(t) - dy * std::sin(t);
                if (u * u / (a * a) + v * v / (b * b) <= 1)
                    img->data.ptr[(size_t)y * img->step + x] = 1;
            }
        return 1;
    }

  protected:
    // A window round the ellipse's centre holding at least min_share of its pixels.
    bool chooseWindow(double s, double k0, double min_share, int* inside) {
        uint64_t* rng = &ts->random_state;
        // A try can fail at the border or on the pixel share. After 100 failures the result is
        // false, window and *inside stay untouched, and the caller returns 0 for the case.
        for (int i = 0; i < 100; i++) {
            double k[4];
            // Each side of the window gets its own reach of k0 to k0 + 0.2 times s. With s = 80
            // and k0 = 0.45 that is 36 to 52 pixels.
            for (double& v : k) v = gxTsRandomFraction(rng) * 0.2 + k0;
            GxRect r;
            // The left and top edges round down and the far edges round up, so rounding never cuts
            // into the chosen reach. A centre of 60.5 with reaches 36.2 and 40 gives x = 24 and
            // width 77.
            r.x = (int)std::floor(box0.center.x - k[0] * s);
            r.y = (int)std::floor(box0.center.y - k[1] * s);
            r.width = (int)std::ceil(box0.center.x + k[2] * s - r.x);
            r.height = (int)std::ceil(box0.center.y + k[3] * s - r.y);
            // The rectangle must lie inside the image before gxGetSubRect takes it; one that ends
            // exactly at the right or bottom edge is rejected too.
            if (r.x < 0 || r.y < 0 || r.x + r.width >= img_size.width ||
                r.y + r.height >= img_size.height)
                continue;
            GxMat sub;
            gxGetSubRect(img, &sub, r);
            int n = gxCountNonZero(&sub);
            // Needs area0 to be set already: at 0, any window inside the image would pass, even
            // one without ellipse pixels.
            if (n >= min_share * area0) {
                window = r;
                *inside = n;
                return true;
            }
        }
        return false;
    }

    // Failure helpers: log, record, return the code.
    int fail(int code) {
        ts->record_result(code, -1);
        return code;
    }
    int badPosition(double x, double y) {
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "Incorrect GxBox2D position (=(%.1f, %.1f), should be (%.1f, %.1f))\n", x,
                          y, box0.center.x, box0.center.y);
        return fail(GxTS::RESULT_INACCURATE);
    }
    // The component's window must lie within 0.7 m of the drawn centre.
    int checkWindow(double m) {
        // All four edges are tested, so this bounds the window's size as well as its place. With m
        // = 100 and a centre at 80, the edges must stay within 10 to 150.
        double r = 0.7 * m;
        const GxRect& c = comp.rect;
        if (c.x < box0.center.x - r || c.y < box0.center.y - r ||
            c.x + c.width > box0.center.x + r || c.y + c.height > box0.center.y + r) {
            ts->write_message(
                GxTS::STREAM_TEST_LOG,
                "Incorrect GxConnectedComp ((%d,%d,%d,%d) is not within (%.1f,%.1f,%.1f,%.1f))\n",
                c.x, c.y, c.x + c.width, c.y + c.height, box0.center.x - r, box0.center.y - r,
                box0.center.x + r, box0.center.y + r);
            return fail(GxTS::RESULT_INACCURATE);
        }
        return 0;
    }
    int badArea() {
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "Incorrect GxConnectedComp area (=%.1f, should be %d)\n", comp.area,
                          area0);
        return fail(GxTS::RESULT_INACCURATE);
    }

    int min_log_size = 5, max_log_size = 8;
    GxMat* img = nullptr;
    GxBox2D box0;
    GxSize img_size;
    GxTermCriteria criteria;
    int img_type = GX_8UC1;
    GxRect window;
    GxConnectedComp comp;
    // Pixel count of the whole drawn ellipse, set by the derived prepare_test_case.
    int area0 = 0;
};

class GX_CamShiftTest : public GX_TrackBaseTest {
  public:
    GX_CamShiftTest() : GX_TrackBaseTest("track-camshift", "gxCamShift") {}

    int prepare_test_case(int test_case_idx) override {
        int code = GX_TrackBaseTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        area0 = gxCountNonZero(img);
        int inside;
        // The window reaches 0.36 to 0.52 of the longer axis to each side, and a tenth of the
        // ellipse inside it is enough to start from.
        return chooseWindow(std::max(box0.size.width, box0.size.height) * 0.8, 0.45, 0.1, &inside)
                   ? code
                   : 0;
    }

    void run_func() override { gxCamShift(img, window, criteria, &comp, &box); }

    int validate_test_results(int) override {
        const double m = std::max(box0.size.width, box0.size.height);
        // Must come before the accuracy checks: a NaN makes each "greater than" comparison false
        // and would slip through them as a pass.
        if (!std::isfinite(box.size.width) || box.size.width <= 0 ||
            !std::isfinite(box.size.height) || box.size.height <= 0 ||
            !std::isfinite(box.center.x) || !std::isfinite(box.center.y) ||
            !std::isfinite(box.angle) || box.angle < -180 || box.angle > 180 ||
            !std::isfinite(comp.area) || comp.area <= 0) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "Invalid GxBox2D or GxConnectedComp was returned by gxCamShift\n");
            return fail(GxTS::RESULT_BAD_OUTPUT);
        }
        // The drawn long axis points along (cos t, -sin t), so the returned angle is mirrored
        // before the comparison: 30 becomes 150. The member itself changes, and the log prints the
        // mirrored value.
        box.angle = 180 - box.angle;
        if (std::fabs(box.size.width - box0.size.width) > box0.size.width * 0.2 ||
            std::fabs(box.size.height - box0.size.height) > box0.size.height * 0.3) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "Incorrect GxBox2D size (=%.1f x %.1f, should be %.1f x %.1f)\n",
                              box.size.width, box.size.height, box0.size.width, box0.size.height);
            return fail(GxTS::RESULT_INACCURATE);
        }
        if (std::fabs(box.center.x - box0.center.x) > m * 0.1 ||
            std::fabs(box.center.y - box0.center.y) > m * 0.1)
            return badPosition(box.center.x, box.center.y);
        if (box.angle < 0) box.angle += 180;
        float d = box0.angle - box.angle;
        // An axis turned by 180 degrees is the same axis, so a difference near -180 counts as
        // small: 5 drawn against 175 gives -170, and the smaller of 170 and 10 is kept.
        d = std::min(std::fabs(d), std::fabs(d + 180));
        // A nearly round ellipse has no clear main axis, so its angle is not judged.
        if (d > 30 && box0.size.height > box0.size.width * 1.2) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "Incorrect GxBox2D angle (=%1.f, should be %1.f)\n", box.angle,
                              box0.angle);
            return fail(GxTS::RESULT_INACCURATE);
        }
        if (int code = checkWindow(m)) return code;
        if (std::fabs(comp.area - area0) > area0 * 0.1) return badArea();
        return 0;
    }

  private:
    GxBox2D box;
};

class GX_MeanShiftTest : public GX_TrackBaseTest {
  public:
    GX_MeanShiftTest() : GX_TrackBaseTest("track-meanshift", "gxMeanShift") {}

    int prepare_test_case(int test_case_idx) override {
        int code = GX_TrackBaseTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        area0 = gxCountNonZero(img);
        // Stricter than the CamShift start: half of the ellipse must already be inside.
        // chooseWindow also stores the count in start_area for the area check.
        return chooseWindow((box0.size.width + box0.size.height) * 0.5, 0.4, 0.5, &start_area)
                   ? code
                   : 0;
    }

    void run_func() override { gxMeanShift(img, window, criteria, &comp); }

    int validate_test_results(int) override {
        const double m = std::max(box0.size.width, box0.size.height);
        if (!std::isfinite(comp.area) || comp.area <= 0) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "Invalid GxConnectedComp was returned by gxMeanShift\n");
            return fail(GxTS::RESULT_BAD_OUTPUT);
        }
        // MeanShift gives no rotated box, so the position is taken from the middle of the returned
        // window.
        float cx = (float)(comp.rect.x + comp.rect.width * 0.5f),
              cy = (float)(comp.rect.y + comp.rect.height * 0.5f);
        if (std::fabs(cx - box0.center.x) > m * 0.1 || std::fabs(cy - box0.center.y) > m * 0.1)
            return badPosition(cx, cy);
        if (int code = checkWindow(m)) return code;
        // MeanShift moves the window without resizing it, so the area may miss area0 by as much as
        // the start did, plus 5%. With area0 = 1000 and a start of 800, the slack is 200 + 50 =
        // 250.
        if (std::fabs(comp.area - area0) > std::fabs((double)start_area - area0) + area0 * 0.05)
            return badArea();
        return 0;
    }

  private:
    int start_area = 0;
};

// The family object: it draws the cases and accepts them.
class GX_TrackGroup : public GX_TrackBaseTest {
  public:
    GX_TrackGroup() : GX_TrackBaseTest("track", "") {}
};

} // namespace

VISPROBE_TEST(trackGroup, GX_TrackGroup)
VISPROBE_TEST(trackCamShiftTest, GX_CamShiftTest)
VISPROBE_TEST(trackMeanShiftTest, GX_MeanShiftTest)
