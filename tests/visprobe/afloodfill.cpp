// Flood fill: connectivity, masks, zero / fixed / floating ranges and the mask-only mode
// through either interface against a stack-based reference.
#include <algorithm>
#include <vector>

#include "gx/drawing.h"
#include "gx/floodfill.hpp"
#include "gycore/rng.h"
#include "visprobe.hpp"
#include "vpref.hpp"

namespace {

// Checks the library's flood fill against a stack-based fill on random images.
// get_test_array_types_and_sizes draws one FloodCase plus the mask and interface choices into
// members; fill_array, run_func and prepare_to_validation read those members, so they need that
// step first. run_func leaves nine numbers (area, rectangle, then colour or mean) in the output
// array, and flood_fill_ref writes its own nine in the same order while filling the expected image
// and mask. The comparison is left to the base class, with the tolerances given here.
struct FloodCase {
    GxPoint seed;
    GxScalar new_value, low_diff, up_diff;
    int connectivity = 4, range_type = 0, new_mask_value = 0;
    bool mask_only = false;
};

// Fills img (and mask, may be null) as the library should and writes the nine statistics.
void flood_fill_ref(double* stats, GxMat* img, const FloodCase& c, GxMat* mask) {
    int cn = GX_MAT_CN(img->type), depth = GX_MAT_DEPTH(img->type);
    // Growth reads pixel values from this float copy, so one comparison serves both depths and
    // later writes to img cannot disturb the sums.
    VpMat work(img->rows, img->cols, GX_MAKETYPE(GX_32F, cn));
    gxTsConvert(img, &work);
    // Sixteen bits per element keep two kinds of value apart: those of the caller's 8-bit mask
    // stay within 0..255, while filled pixels get 256 or more.
    VpMat m16(img->rows + 2, img->cols + 2, GX_16UC1);
    if (mask) {
        gxTsConvert(mask, &m16);
    } else {
        // Without a caller's mask, a frame of ones around an empty mask stops the walk at the
        // image edge.
        gxTsZero(&m16);
        gxRectangle(&m16, GxPoint(0, 0), GxPoint(img->cols + 1, img->rows + 1), gxScalarAll(1), 1,
                    8);
    }
    // Coordinates are shifted by one, so x = -1 or y = -1 addresses the frame rather than memory
    // before the buffer.
    auto mk = [&](int x, int y) -> ushort& {
        return ((ushort*)(m16.m->data.ptr + m16.m->step * (y + 1)))[x + 1];
    };
    auto px = [&](int x, int y) { return (float*)(work.m->data.ptr + work.m->step * y) + x * cn; };
    // A mask value of 0 falls back to 1, since a mark of 0 would look unvisited. A value of 37
    // gives the mark 37 << 8 = 9472, and 255 gives 65280, which still fits ushort.
    int mark_value = c.new_mask_value ? c.new_mask_value : 1;
    ushort mark = (ushort)(mark_value << 8);
    std::fill(stats, stats + 9, 0.0);
    // A seed on a non-zero mask element fills nothing: image and mask stay as they are and the
    // nine statistics are 0.
    if (mk(c.seed.x, c.seed.y) != 0) return;
    static const int d4[][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
    static const int d8[][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    float lo[3], hi[3], base_lo[3], base_hi[3];
    // Bounds around the seed's own value, used for range types 0 and 1. A seed of 128 with
    // differences 3 and 5 accepts 125 to 133.
    for (int k = 0; k < cn; k++) {
        lo[k] = (float)-c.low_diff.val[k], hi[k] = (float)c.up_diff.val[k];
        base_lo[k] = lo[k] + px(c.seed.x, c.seed.y)[k];
        base_hi[k] = hi[k] + px(c.seed.x, c.seed.y)[k];
    }
    std::vector<GxPoint> stack{c.seed};
    // Pixels are marked when pushed, not when popped, so each enters the stack at most once.
    mk(c.seed.x, c.seed.y) = mark;
    while (!stack.empty()) {
        GxPoint p = stack.back();
        stack.pop_back();
        float l[3], h[3];
        for (int k = 0; k < cn; k++) {
            // Type 2 measures from the pixel being expanded, so the range drifts: with differences
            // 3 and 5, a pixel of 133 accepts neighbours from 130 to 138.
            l[k] = c.range_type == 2 ? lo[k] + px(p.x, p.y)[k] : base_lo[k];
            h[k] = c.range_type == 2 ? hi[k] + px(p.x, p.y)[k] : base_hi[k];
        }
        for (int d = 0; d < c.connectivity; d++) {
            int x = p.x + (c.connectivity == 8 ? d8[d][0] : d4[d][0]);
            int y = p.y + (c.connectivity == 8 ? d8[d][1] : d4[d][1]);
            if (mk(x, y) != 0) continue; // the frame keeps x and y inside
            bool in = true;
            for (int k = 0; k < cn; k++) in = in && px(x, y)[k] >= l[k] && px(x, y)[k] <= h[k];
            // A rejected pixel stays unmarked, because under type 2 another neighbour may still
            // accept it.
            if (!in) continue;
            mk(x, y) = mark;
            stack.push_back(GxPoint(x, y));
        }
    }
    // For 8-bit images the colour is rounded and clamped to what a byte can hold, so 200.6 becomes
    // 201. In mask-only mode it is not used.
    double value[3] = {0, 0, 0};
    for (int k = 0; k < cn && !c.mask_only; k++)
        value[k] = depth == GX_8U ? std::min(std::max(gxRound(c.new_value.val[k]), 0), 255)
                                  : c.new_value.val[k];
    int area = 0, x0 = c.seed.x, x1 = c.seed.x, y0 = c.seed.y, y1 = c.seed.y;
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < img->rows; y++)
        for (int x = 0; x < img->cols; x++) {
            // Values up to 255 came from the initial mask; the larger ones are pixels marked by
            // this fill, the seed among them, so the area is at least 1 here.
            if (mk(x, y) <= 255) continue;
            if (mask) mask->data.ptr[mask->step * (y + 1) + x + 1] = (uchar)mark_value;
            for (int k = 0; k < cn; k++) {
                if (c.mask_only)
                    sum[k] += px(x, y)[k];
                else
                    vpSet(img, y, x, k, value[k]);
            }
            area++;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    stats[0] = area;
    stats[1] = x0, stats[2] = y0, stats[3] = x1 - x0 + 1, stats[4] = y1 - y0 + 1;
    // Mask-only mode reports the mean of the region in place of the colour. Slot 8 keeps its 0, as
    // at most three channels are handled.
    for (int k = 0; k < 3; k++) stats[5 + k] = c.mask_only ? (area ? sum[k] / area : 0) : value[k];
}

class GX_FloodFillTest : public GxArrTest {
  public:
    GX_FloodFillTest() : GxArrTest("floodfill", "gxFloodFill", "") {
        // Slot 0 of the in-out groups is the image and slot 1 the mask; the output groups carry
        // the nine statistics.
        array_groups[GROUP_IN_OUT].push_back(nullptr);
        array_groups[GROUP_IN_OUT].push_back(nullptr);
        array_groups[GROUP_EXPECTED_IN_OUT].push_back(nullptr);
        array_groups[GROUP_EXPECTED_IN_OUT].push_back(nullptr);
        array_groups[GROUP_OUT].push_back(nullptr);
        array_groups[GROUP_EXPECTED_OUT].push_back(nullptr);
        mode_mask = GxTS::MODE_CORRECTNESS;
        in_place_result = false;
        option_flag = 1;
    }

  protected:
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        int depth = gxTsRandomWord(rng) & 1 ? GX_32F : GX_8U;
        int cn = gxTsRandomWord(rng) & 1 ? 3 : 1;
        use_mask = gxTsRandomWord(rng) & 1;
        // Starting from the defaults keeps the differences of an earlier case out of a case with
        // range type 0, which draws none.
        c = FloodCase();
        c.connectivity = gxTsRandomWord(rng) & 1 ? 4 : 8;
        c.mask_only = use_mask && (gxTsRandomWord(rng) & 1);
        c.new_mask_value = gxTsRandomWord(rng) & 255;
        c.range_type = gxTsRandomWord(rng) % 3;
        GxSize img = sizes[GROUP_IN_OUT][0];
        types[GROUP_IN_OUT][0] = types[GROUP_EXPECTED_IN_OUT][0] = GX_MAKETYPE(depth, cn);
        types[GROUP_IN_OUT][1] = types[GROUP_EXPECTED_IN_OUT][1] = GX_8UC1;
        types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = GX_64FC1;
        sizes[GROUP_OUT][0] = sizes[GROUP_EXPECTED_OUT][0] = GxSize(9, 1);
        sizes[GROUP_IN_OUT][1] = sizes[GROUP_EXPECTED_IN_OUT][1] =
            use_mask ? GxSize(img.width + 2, img.height + 2) : GxSize(0, 0);
        c.seed.x = gxTsRandomWord(rng) % img.width;
        c.seed.y = gxTsRandomWord(rng) % img.height;
        if (c.range_type != 0) {
            double m[8];
            GxMat mm = gxMat(1, 8, GX_64FC1, m);
            gxRandArr(rng, &mm, GX_RAND_NORMAL, gxScalarAll(0), gxScalarAll(4));
            // Magnitudes are taken because a negative difference could put the seed outside its
            // own range.
            for (int k = 0; k < 4; k++)
                c.low_diff.val[k] = std::fabs(m[k]), c.up_diff.val[k] = std::fabs(m[k + 4]);
        }
        for (int k = 0; k < cn; k++) c.new_value.val[k] = gxTsRandomFraction(rng) * 255;
        use_class_interface = (gxTsRandomWord(rng) & 256) == 0;
    }
    void fill_array(int test_case_idx, int group, int index, GxMat* arr) override {
        if (group != GROUP_IN_OUT) return GxArrTest::fill_array(test_case_idx, group, index, arr);
        uint64_t* rng = &ts->random_state;
        if (index == 1) {
            gxRandArr(rng, arr, GX_RAND_UNI, gxScalarAll(-2), gxScalarAll(2));
            // The frame is drawn after the random fill, because flood_fill_ref relies on it to
            // keep neighbour lookups inside the buffer.
            gxRectangle(arr, GxPoint(0, 0), GxPoint(arr->cols - 1, arr->rows - 1), gxScalarAll(1),
                        1, 8);
            return;
        }
        // Values are drawn as bytes even for float images, so equal neighbours occur and a fill of
        // range type 0 can spread; its narrower spread of 2 makes them more frequent.
        VpMat bytes(arr->rows, arr->cols, GX_MAKETYPE(GX_8U, GX_MAT_CN(arr->type)));
        gxRandArr(rng, &bytes, GX_RAND_NORMAL, gxScalarAll(128),
                  gxScalarAll(c.range_type ? 10 : 2));
        gxTsConvert(&bytes, arr);
    }
    // Connectivity 4 with mask value 37 gives 4 + 9472 = 9476. Range type 2 adds no flag of its
    // own.
    int flags() const {
        return c.connectivity + (c.new_mask_value << 8) +
               (c.range_type == 1 ? GX_FLOODFILL_FIXED_RANGE : 0) +
               (c.mask_only ? GX_FLOODFILL_MASK_ONLY : 0);
    }
    void run_func() override {
        double* stats = matrix_at(GROUP_OUT, 0)->data.db;
        GxArr* mask = use_mask ? array_at(GROUP_IN_OUT, 1) : nullptr;
        if (!use_class_interface) {
            GxConnectedComp comp;
            gxFloodFill(array_at(GROUP_IN_OUT, 0), c.seed, c.new_value, c.low_diff, c.up_diff,
                        &comp, flags(), mask);
            double s[9] = {comp.area,
                           (double)comp.rect.x,
                           (double)comp.rect.y,
                           (double)comp.rect.width,
                           (double)comp.rect.height,
                           comp.value.val[0],
                           comp.value.val[1],
                           comp.value.val[2],
                           comp.value.val[3]};
            std::copy(s, s + 9, stats);
            return;
        }
        gx::Mat img(matrix_at(GROUP_IN_OUT, 0));
        gx::Rect rect;
        gx::Scalar v(c.new_value.val[0], c.new_value.val[1], c.new_value.val[2],
                     c.new_value.val[3]);
        gx::Scalar lo(c.low_diff.val[0], c.low_diff.val[1], c.low_diff.val[2], c.low_diff.val[3]);
        gx::Scalar up(c.up_diff.val[0], c.up_diff.val[1], c.up_diff.val[2], c.up_diff.val[3]);
        gx::Point seed(c.seed.x, c.seed.y);
        int area;
        if (use_mask) {
            gx::Mat m(matrix_at(GROUP_IN_OUT, 1));
            area = gx::floodFill(img, m, seed, v, &rect, lo, up, flags());
        } else {
            area = gx::floodFill(img, seed, v, &rect, lo, up, flags());
        }
        // This call hands back no colour, so slots 5 to 8 are 0 here and prepare_to_validation
        // clears the same slots of the expected output.
        double s[9] = {(double)area,
                       (double)rect.x,
                       (double)rect.y,
                       (double)rect.width,
                       (double)rect.height,
                       0,
                       0,
                       0,
                       0};
        std::copy(s, s + 9, stats);
    }
    void prepare_to_validation(int) override {
        double* stats = matrix_at(GROUP_EXPECTED_OUT, 0)->data.db;
        flood_fill_ref(stats, matrix_at(GROUP_EXPECTED_IN_OUT, 0), c,
                       use_mask ? matrix_at(GROUP_EXPECTED_IN_OUT, 1) : nullptr);
        if (use_class_interface) std::fill(stats + 5, stats + 9, 0.0);
    }
    // Mask marks must match exactly; the other arrays get a small tolerance.
    double get_success_error_level(int, int group, int index) override {
        return group == GROUP_IN_OUT && index == 1 ? 0 : 1.1920928955078125e-7;
    }

  private:
    FloodCase c;
    bool use_mask = false, use_class_interface = false;
};

} // namespace

VISPROBE_TEST(floodFillTest, GX_FloodFillTest)
