// The distance-transform test: the library's chamfer distances against the test's own
// two-pass transform.
#include <cstdio>
#include <cstring>
#include <string>

#include "gx/distance.h"
#include "visprobe.hpp"
#include "vpref.hpp"

namespace {

// The tables run in parallel: the first case is a 30 x 30 area of a 320 x 240 array, the other two
// are whole arrays.
const GxSize distrans_timing_sizes[] = {{30, 30}, {320, 240}, {720, 480}, {-1, -1}};
const GxSize distrans_timing_whole_sizes[] = {{320, 240}, {320, 240}, {720, 480}, {-1, -1}};

// Computes the expected distances in two passes over a padded work array. The first runs down and
// to the right and takes the cheapest path through neighbours already visited; the second runs
// back with mirrored offsets and writes dst. Types 1, 2 and 3 bring their own weights, so the
// argument counts only for other types.
void distance_transform_reference(const float* weights, const GxMat* src, GxMat* dst, int type,
                                  int m) {
    float a = weights[0], b = weights[1], c = weights[2];
    int n = m;
    if (type == 3 || type == 1) {
        // Types 1 and 3 use the 3 x 3 mask even when m is 5. For an offset of 2 rows and 3 columns
        // the cheapest path is two diagonal steps and a straight one: 2 * 1 + 1 = 3 for type 3, 2
        // * 2 + 1 = 5 for type 1.
        n = 3;
        a = 1;
        b = type == 3 ? 1.f : 2.f;
    } else if (type == 2) {
        if (m == 3)
            a = 0.955f, b = 1.3693f;
        else
            a = 1, b = 1.4f, c = 2.1969f;
    }
    struct Offset {
        int dy, dx;
        float w;
    };
    // The mask holds only neighbours that a raster scan has already passed; negating the offsets
    // makes the same list serve the second pass.
    std::vector<Offset> mask = {{0, -1, a}, {-1, -1, b}, {-1, 0, a}, {-1, 1, b}};
    if (n == 5)
        mask = {{0, -1, a}, {-1, -2, c}, {-1, -1, b}, {-1, 0, a},
                {-1, 1, b}, {-1, 2, c},  {-2, -1, c}, {-2, 1, c}};
    int r = n / 2, rows = src->rows, cols = src->cols;
    VpMat work(rows + n - 1, cols + n - 1, GX_32FC1);
    // The border rows hold a value far above real distances, so the mask can read outside the
    // image without a bounds check and without winning the minimum.
    for (int i = 0; i < r; i++)
        for (int x = 0; x < cols + n - 1; x++) {
            vpSet(&work, i, x, 0, 1000000);
            vpSet(&work, rows + r + i, x, 0, 1000000);
        }
    for (int y = 0; y < rows; y++) {
        for (int i = 0; i < r; i++) {
            vpSet(&work, y + r, i, 0, 1000000);
            vpSet(&work, y + r, cols + r + i, 0, 1000000);
        }
        for (int x = 0; x < cols; x++) {
            float v = 0;
            if (vpGet(src, y, x) != 0) {
                v = 1000000;
                for (const Offset& o : mask)
                    v = std::min(v, (float)vpGet(&work, y + r + o.dy, x + r + o.dx) + o.w);
            }
            vpSet(&work, y + r, x + r, 0, v);
        }
    }
    // The cells to the right and below are already final here, so each value can go straight to
    // dst.
    for (int y = rows - 1; y >= 0; y--)
        for (int x = cols - 1; x >= 0; x--) {
            float v = (float)vpGet(&work, y + r, x + r);
            // No step is cheaper than a, so a value of a or less cannot improve and the mask is
            // skipped.
            if (v > a) {
                for (const Offset& o : mask)
                    v = std::min(v, (float)vpGet(&work, y + r - o.dy, x + r - o.dx) + o.w);
                vpSet(&work, y + r, x + r, 0, v);
            }
            vpSet(dst, y, x, 0, v);
        }
}

// The distance type, mask size and weights of a case live in fields. The two methods that choose
// array types set them; run_func, prepare_to_validation and get_success_error_level read them, so
// they must not change between the call and its check.
class GX_DisTransTest : public GxArrTest {
  public:
    GX_DisTransTest() : GxArrTest("distrans", "gxDistTransform", "") {
        static const char* const names[] = {"size", "dist_type", "labels", nullptr};
        array_groups[GROUP_IN].push_back(nullptr);
        array_groups[GROUP_OUT].resize(2);
        array_groups[GROUP_EXPECTED_OUT].resize(2);
        in_place_result = false;
        option_flag = 1;
        timing_param_names = names;
        timing_sizes = distrans_timing_sizes;
        timing_whole_sizes = distrans_timing_whole_sizes;
        timing_depths = timing_channels = nullptr;
    }

  protected:
    int write_default_params(GxTsStorage* fs) override {
        int code = GxArrTest::write_default_params(fs);
        if (code >= 0 && ts->testing_mode == GxTS::MODE_TIMING) {
            // These names are parsed again when a timing case is set up: "l2_5x5" lacks "3x3" and
            // so gives mask 5, and its second character gives type 2. A new name must fit that
            // scheme.
            static const char* const types[] = {"c_3x3", "l1_3x3", "l2_3x3", "l2_5x5", nullptr};
            static const int with_labels[] = {0, 1, -1};
            start_write_param(fs);
            write_string_list(fs, "dist_type", types);
            write_int_list(fs, "labels", with_labels, -1, -1);
        }
        return code;
    }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        set_types(types);
        uint64_t* rng = &ts->random_state;
        unsigned w1 = gxTsRandomWord(rng), w2 = gxTsRandomWord(rng);
        if (w1 & 1) {
            static const int by_word[] = {3, 1, 2, -1};
            mask_size = 3;
            dist_type = by_word[w2 & 3];
        } else {
            // The table sets the odds: types 3 and 1 get one entry in ten each, types 2 and -1
            // four each. w2 = 27 picks entry 7, which is -1.
            static const int by_word[] = {3, 1, 2, 2, 2, 2, -1, -1, -1, -1};
            mask_size = 5;
            dist_type = by_word[w2 % 10];
        }
        labels = 0;
        sizes[GROUP_OUT][1] = sizes[GROUP_EXPECTED_OUT][1] = GxSize(0, 0);
        if (dist_type == -1) {
            // For fractions from 0 to 1 the weights fall in 0.9 to 1.1, 1.1 to 1.9 and 2 to 3, so
            // the straight step stays the cheapest, as the reference's shortcut requires.
            mask_weights[0] = (float)(1.1 - gxTsRandomFraction(rng) * 0.2);
            mask_weights[1] = (float)(1.9 - gxTsRandomFraction(rng) * 0.8);
            mask_weights[2] = (float)(3 - gxTsRandomFraction(rng));
        }
    }
    void get_timing_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                               std::vector<int>* types,
                                               std::vector<GxSize>* whole_sizes,
                                               bool* use_roi) override {
        GxArrTest::get_timing_test_array_types_and_sizes(test_case_idx, sizes, types, whole_sizes,
                                                         use_roi);
        const GxTsNode* t = find_timing_param("dist_type");
        type_text = t && t->kind == GxTsNode::STRING ? t->str : "l2_5x5";
        mask_size = type_text.find("3x3") != std::string::npos ? 3 : 5;
        dist_type = type_text[0] == 'c' ? 3 : type_text.size() > 1 && type_text[1] == '1' ? 1 : 2;
        const GxTsNode* l = find_timing_param("labels");
        labels = l ? node_to_int(l) : 0;
        set_types(types);
        // Labels are timed, never compared.
        sizes[GROUP_EXPECTED_OUT][1] = whole_sizes[GROUP_EXPECTED_OUT][1] = GxSize(0, 0);
        if (!labels) sizes[GROUP_OUT][1] = whole_sizes[GROUP_OUT][1] = GxSize(0, 0);
    }
    void get_minmax_bounds(int group, int index, int type, GxScalar* low, GxScalar* high) override {
        GxArrTest::get_minmax_bounds(group, index, type, low, high);
        if (type == GX_8UC1) {
            *low = gxScalarAll(0);
            *high = gxScalarAll(10);
        }
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GxArrTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        GxMat* in = matrix_at(GROUP_IN, 0);
        uint64_t* rng = &ts->random_state;
        // Distances are measured to zero pixels, so one is forced in at a random place; without
        // any, the reference would stay at its 1000000 filler.
        int row = gxTsRandomWord(rng) % in->rows;
        int col = gxTsRandomWord(rng) % in->cols;
        vpSet(in, row, col, 0, 0);
        return code;
    }
    void run_func() override {
        gxDistTransform(array_at(GROUP_IN, 0), array_at(GROUP_OUT, 0), dist_type, mask_size,
                        dist_type == -1 ? mask_weights : nullptr, array_at(GROUP_OUT, 1));
    }
    void prepare_to_validation(int) override {
        distance_transform_reference(mask_weights, matrix_at(GROUP_IN, 0),
                                     matrix_at(GROUP_EXPECTED_OUT, 0), dist_type, mask_size);
    }
    double get_success_error_level(int, int, int) override {
        const GxMat* in = matrix_at(GROUP_IN, 0);
        // Small whole-number weights add up exactly in float, so types 1 and 3 get no tolerance.
        // For the rest it grows with the longer side: 3.2 for 320 x 240.
        return dist_type == 3 || dist_type == 1 ? 0 : 0.01 * std::max(in->rows, in->cols);
    }
    void print_timing_params(int test_case_idx, char* ptr, int params_left) override {
        // At most 16 + 1 + 9 + 1 = 27 characters are written, so the limit of 48 does not truncate
        // and the returned length is the true advance of ptr.
        ptr += snprintf(ptr, 48, "%.16s,%s,", type_text.c_str(), labels ? "labels" : "no_labels");
        GxArrTest::print_timing_params(test_case_idx, ptr, params_left - 2);
    }

  private:
    static void set_types(std::vector<int>* types) {
        types[GROUP_IN][0] = GX_8UC1;
        types[GROUP_OUT][0] = types[GROUP_EXPECTED_OUT][0] = GX_32FC1;
        types[GROUP_OUT][1] = types[GROUP_EXPECTED_OUT][1] = GX_32SC1;
    }

    int mask_size = 3, dist_type = 2, labels = 0;
    float mask_weights[3] = {0, 0, 0};
    std::string type_text = "l2_5x5";
};

} // namespace

VISPROBE_TEST(distransTest, GX_DisTransTest)
