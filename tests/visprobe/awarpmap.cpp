// The warping family's map tests: remapping, undistortion and its maps, and sub-pixel
// rectangles and quadrangles.
#include <algorithm>
#include <cmath>

#include "awarp.hpp"
#include "gx/geometric.hpp"
#include "gycore/array.h"

namespace {

// A random pinhole camera and distortion (k1, k2, p1, p2) for a reference size.
struct CameraModel {
    // The matrix is stored row by row: a[0] and a[4] hold the focal lengths in pixels, a[2] and
    // a[5] the centre, and a[8] stays 1.
    double a[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    double k[4] = {0, 0, 0, 0};

    // Outside correctness mode the model is fixed and takes nothing from the generator. A 640 x
    // 480 image then gets focal lengths of 640 / 0.5 = 1280 and the centre (319.5, 239.5).
    CameraModel(GxTS* ts, GxSize size, bool maybe_no_tangential) {
        double cols = size.width, rows = size.height, sz = std::max(cols, rows);
        if (ts->testing_mode != GxTS::MODE_CORRECTNESS) {
            a[0] = a[4] = sz / 0.5;
            a[2] = (cols - 1) * 0.5, a[5] = (rows - 1) * 0.5;
            k[0] = 0.01, k[1] = -0.01, k[2] = 0.001, k[3] = -0.001;
            return;
        }
        uint64_t* rng = &ts->random_state;
        // This fraction is drawn first but used last, for a[4]. The order of the draws decides
        // which camera a given random state yields, so reordering these lines changes the test
        // cases.
        double f1 = gxTsRandomFraction(rng);
        a[2] = (cols - 1) * 0.5 + gxTsRandomFraction(rng) * 10 - 5;
        a[5] = (rows - 1) * 0.5 + gxTsRandomFraction(rng) * 10 - 5;
        // The focal length follows the larger image side. With sz = 640 and a fraction of 0.5 it
        // is 640 / (0.9 - 0.3), about 1067, and a[4] then lies between 0.7 and 1.3 times that as
        // f1 goes from 0 to 1.
        a[0] = sz / (0.9 - gxTsRandomFraction(rng) * 0.6);
        a[4] = a[0] * (0.7 + f1 * 0.6);
        k[0] = gxTsRandomFraction(rng) * 0.06 - 0.03;
        k[1] = gxTsRandomFraction(rng) * 0.06 - 0.03;
        // The two radial coefficients get opposite signs, so their effects partly cancel: 0.02 and
        // 0.01 become 0.02 and -0.01.
        if (k[0] * k[1] > 0) k[1] = -k[1];
        // About one case in four keeps k[2] and k[3] at zero. Because of the short circuit,
        // callers passing false do not use up a random word here.
        if (maybe_no_tangential && gxTsRandomWord(rng) % 4 == 0) return;
        k[2] = gxTsRandomFraction(rng) * 0.004 - 0.002;
        k[3] = gxTsRandomFraction(rng) * 0.004 - 0.002;
    }
    // Converts the camera matrix and the coefficients into the arrays given (non-null).
    void store(GxMat* camera, GxMat* dist) {
        // This is a header over the member array, so the conversion reads a directly and writes it
        // in whatever element type the target has.
        GxMat a64 = gxMat(3, 3, GX_64FC1, a);
        if (camera) gxTsConvert(&a64, camera);
        if (!dist) return;
        // The header borrows the shape of dist, which lets a row or a column receive the
        // coefficients. dist must have exactly four elements, because k holds no more.
        GxMat k64 = gxMat(dist->rows, dist->cols, GX_64FC1, k);
        gxTsConvert(&k64, dist);
    }
};

// The undistortion maps of a camera (3 x 3) and 4 or 5 coefficients: two 32FC1 maps, or
// one 32FC2 map when mapy is null.
void undistort_map_ref(const GxMat* camera, const GxMat* dist, GxMat* mapx, GxMat* mapy) {
    VpMat u(mapx->rows, mapx->cols, GX_32FC1), v(mapx->rows, mapx->cols, GX_32FC1);
    // With four coefficients the conversion leaves k[4] at zero, so the sixth-order radial term
    // drops out.
    double a[9], k[5] = {0, 0, 0, 0, 0};
    GxMat a64 = gxMat(3, 3, GX_64FC1, a);
    GxMat k64 = gxMat(dist->rows, dist->cols, GX_64FC1, k);
    gxTsConvert(camera, &a64);
    gxTsConvert(dist, &k64);
    double fx = a[0], fy = a[4], ox = a[2], oy = a[5];
    for (int r = 0; r < mapx->rows; r++)
        for (int c = 0; c < mapx->cols; c++) {
            // The output pixel is taken back to normalised camera coordinates, distorted there and
            // projected again with the same matrix. With fx = fy = 100, centre (50, 50) and k[0] =
            // 0.1 alone, pixel (150, 50) gives x = 1, y = 0, radial = 1.1 and maps to (160, 50).
            // With all coefficients zero each pixel maps to itself, up to rounding.
            double y = (r - oy) * (1 / fy), x = (c - ox) * (1 / fx), r2 = x * x + y * y;
            double radial = 1 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]));
            double xd = x * radial + 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
            double yd = y * radial + k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y;
            vpSet(&u, r, c, 0, xd * fx + ox);
            vpSet(&v, r, c, 0, yd * fy + oy);
        }
    if (mapy) {
        gxTsCopy(&u, mapx);
        gxTsCopy(&v, mapy);
        return;
    }
    // Without mapy the two planes are interleaved, x in channel 0 and y in channel 1, so mapx must
    // have two channels here.
    gxTsInsert(&u, mapx, 0);
    gxTsInsert(&v, mapx, 1);
}

// dst (32F) = src (32F) sampled bilinearly at M (j, i, 1), border pixels repeated.
void subpix_ref(const GxMat* src, GxMat* dst, const double* m) {
    int cn = GX_MAT_CN(src->type);
    for (int i = 0; i < dst->rows; i++)
        for (int j = 0; j < dst->cols; j++) {
            // The coordinate is rounded to float before it is split, so the cell and the fraction
            // both come from the same rounded value.
            float x = (float)(j * m[0] + i * m[1] + m[2]);
            float y = (float)(j * m[3] + i * m[4] + m[5]);
            int ix = (int)std::floor(x), iy = (int)std::floor(y), dx = 1, dy = 1;
            float fx = x - ix, fy = y - iy;
            // From the last column on, or left of the first, the sample sits on the border column,
            // and dx = 0 makes both neighbours the same pixel. With 10 columns, x = 8.3 reads
            // columns 8 and 9 with weight 0.3, x = 9 reads column 9 twice, and x = -0.4 reads
            // column 0 twice. Without this the reads would leave the image.
            if (ix < 0 || ix >= src->cols - 1) ix = ix < 0 ? 0 : src->cols - 1, fx = 0, dx = 0;
            if (iy < 0 || iy >= src->rows - 1) iy = iy < 0 ? 0 : src->rows - 1, fy = 0, dy = 0;
            for (int c = 0; c < cn; c++) {
                float p = (float)vpGet(src, iy, ix, c), q = (float)vpGet(src, iy, ix + dx, c);
                float r = (float)vpGet(src, iy + dy, ix, c);
                float s = (float)vpGet(src, iy + dy, ix + dx, c);
                // Interpolation runs along x in both rows and then along y. For p = 10, q = 20, r
                // = 30, s = 40, fx = 0.3 and fy = 0.5 the rows give 13 and 33, and the result is
                // 23.
                float top = p + fx * (q - p), bottom = r + fx * (s - r);
                vpSet(dst, i, j, c, (float)(top + fy * (bottom - top)));
            }
        }
}

// subpix_ref through 32F copies of a source and an expected output of other depths.
void subpix_ref_any(const GxMat* src, GxMat* dst, const double* m) {
    int cn = GX_MAT_CN(src->type);
    // The arithmetic stays in float on both sides, and the depth of dst takes effect in the last
    // conversion alone, so intermediate results are not rounded to bytes.
    VpMat s(src->rows, src->cols, GX_MAKETYPE(GX_32F, cn));
    VpMat d(dst->rows, dst->cols, GX_MAKETYPE(GX_32F, cn));
    gxTsConvert(src, &s);
    subpix_ref(&s, &d, m);
    gxTsConvert(&d, dst);
}

// A map test runs for correctness only; the defaults of a timing run still carry its
// timing table, written by write_timing_defaults.
template <class Base> class GX_MapTest : public Base {
  public:
    // The base class is constructed first, so the two assignments in the body override whatever it
    // set. The members need this-> because Base is a template parameter.
    template <class... Args> explicit GX_MapTest(Args... args) : Base(args...) {
        this->mode_mask = GxTS::MODE_CORRECTNESS;
        this->timing_param_names = nullptr;
    }

  protected:
    // The base writes its own defaults first. A negative code from it, or a mode other than
    // timing, ends the work there; otherwise the derived class adds its table after
    // start_write_param, and the base's code is returned unchanged.
    int write_default_params(GxTsStorage* fs) override {
        int code = Base::write_default_params(fs);
        if (code < 0 || this->ts->testing_mode != GxTS::MODE_TIMING) return code;
        this->start_write_param(fs);
        write_timing_defaults(fs);
        return code;
    }
    virtual void write_timing_defaults(GxTsStorage* fs) = 0;
    // The fixed camera of a timing run: centre and focal fractions, then (k1, k2, p1, p2).
    void write_camera_params(GxTsStorage* fs) {
        static const double params[] = {0.5, 0.5, 0.5, 0.5, 0.01, -0.01, 0.001, -0.001};
        this->write_real_list(fs, "params", params, 8);
    }
};

// Checks gxRemap on maps that come from a lens distortion model. The library call and the
// reference read the same two map arrays, so an error in the maps themselves would not show up
// here.
class GX_RemapTest : public GX_MapTest<GX_ImgWarpBaseTest> {
  public:
    GX_RemapTest() : GX_MapTest("warp-remap", "gxRemap", false) {
        // The two added inputs are the x map and the y map, at indices 1 and 2 after the source.
        array_groups[GROUP_IN].push_back(nullptr);
        array_groups[GROUP_IN].push_back(nullptr);
        shrink_pattern_scale = zoom_pattern_scale;
    }

  protected:
    void write_timing_defaults(GxTsStorage* fs) override { write_camera_params(fs); }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_ImgWarpBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        // The maps keep the sizes chosen by the base class; only their type is forced. The
        // interpolation is set after the base call so that it overrides any value left there, and
        // it must be bilinear because the reference is.
        types[GROUP_IN][1] = types[GROUP_IN][2] = GX_32FC1;
        interpolation = GX_INTER_LINEAR;
    }
    // Inputs are skipped because prepare_test_case computes the maps once the arrays exist; the
    // other groups get the general filling.
    void fill_array(int test_case_idx, int group, int index, GxMat* arr) override {
        if (group != GROUP_IN) GxArrTest::fill_array(test_case_idx, group, index, arr);
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GX_ImgWarpBaseTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        // The camera is built for the source size, since the map values are positions in the
        // source. The local matrices are 64-bit, so the maps are computed without first rounding
        // the model to float.
        GxMat* src = matrix_at(GROUP_IN, 0);
        CameraModel model(ts, GxSize(src->cols, src->rows), false);
        double a[9], k[4];
        GxMat am = gxMat(3, 3, GX_64FC1, a), km = gxMat(1, 4, GX_64FC1, k);
        model.store(&am, &km);
        undistort_map_ref(&am, &km, matrix_at(GROUP_IN, 1), matrix_at(GROUP_IN, 2));
        return code;
    }
    void run_func() override {
        gxRemap(array_at(GROUP_IN, 0), array_at(GROUP_IN_OUT, 0), array_at(GROUP_IN, 1),
                array_at(GROUP_IN, 2), interpolation, gxScalarAll(0));
    }
    void prepare_to_validation(int) override {
        validate_remapped(matrix_at(GROUP_IN, 0), matrix_at(GROUP_IN, 1), matrix_at(GROUP_IN, 2),
                          matrix_at(GROUP_EXPECTED_IN_OUT, 0), matrix_at(GROUP_IN_OUT, 0));
    }
    double get_success_error_level(int, int, int) override { return depth_tolerance(0.05); }
};

// Checks undistortion through either the C function or the class interface, chosen at random per
// case. The reference builds the maps with undistort_map_ref and then remaps, so it covers both
// steps of the library's work.
class GX_UndistortTest : public GX_MapTest<GX_ImgWarpBaseTest> {
  public:
    GX_UndistortTest() : GX_MapTest("warp-undistort", "gxUndistort2", false) {
        // After the source come the camera matrix, the distortion coefficients and a second camera
        // matrix, at indices 1 to 3.
        for (int k = 0; k < 3; k++) array_groups[GROUP_IN].push_back(nullptr);
        shrink_pattern_scale = zoom_pattern_scale;
    }

  protected:
    void write_timing_defaults(GxTsStorage* fs) override { write_camera_params(fs); }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_ImgWarpBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        // The depth is forced to 8 bits while the channel count drawn by the base is kept. Source,
        // output and expected output must agree on it.
        int type = GX_MAKETYPE(GX_8U, GX_MAT_CN(types[GROUP_IN][0]));
        types[GROUP_IN][0] = types[GROUP_IN_OUT][0] = types[GROUP_EXPECTED_IN_OUT][0] = type;
        // Both camera matrices share one element type, while the coefficients draw theirs
        // separately, so mixed precision is covered too. The coefficients may be a row or a column
        // of four.
        types[GROUP_IN][1] = types[GROUP_IN][3] = gxTsRandomWord(rng) & 1 ? GX_64FC1 : GX_32FC1;
        types[GROUP_IN][2] = gxTsRandomWord(rng) & 1 ? GX_64FC1 : GX_32FC1;
        sizes[GROUP_IN][1] = sizes[GROUP_IN][3] = GxSize(3, 3);
        sizes[GROUP_IN][2] = gxTsRandomWord(rng) & 1 ? GxSize(4, 1) : GxSize(1, 4);
        interpolation = GX_INTER_LINEAR;
    }
    void fill_array(int test_case_idx, int group, int index, GxMat* arr) override {
        if (group != GROUP_IN) GxArrTest::fill_array(test_case_idx, group, index, arr);
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GX_ImgWarpBaseTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        GxMat* src = matrix_at(GROUP_IN, 0);
        uint64_t* rng = &ts->random_state;
        CameraModel model(ts, GxSize(src->cols, src->rows), true);
        CameraModel next = model;
        if (ts->testing_mode == GxTS::MODE_CORRECTNESS) {
            next.a[0] += (gxTsRandomFraction(rng) - 0.5) * 0.2 * model.a[0];
            next.a[4] += (gxTsRandomFraction(rng) - 0.5) * 0.2 * model.a[4];
            next.a[2] += (gxTsRandomFraction(rng) - 0.5) * 0.3 * src->rows;
            next.a[5] += (gxTsRandomFraction(rng) - 0.5) * 0.3 * src->cols;
        }
        model.store(matrix_at(GROUP_IN, 1), nullptr);
        omit_distortion = gxTsLibRandomWord(rng) & 1;
        // The coefficients are stored even when omit_distortion is set, because the C function
        // always receives them. The omission takes effect in the class interface call.
        model.store(nullptr, matrix_at(GROUP_IN, 2));
        gxTsLibRandomWord(rng);
        next.store(matrix_at(GROUP_IN, 3), nullptr);
        use_class_interface = gxTsRandomWord(rng) & 1;
        // These headers are set up here, after the inputs have their final values, so that
        // run_func contains little besides the library call.
        if (use_class_interface) {
            source_mat = gx::Mat(matrix_at(GROUP_IN, 0));
            camera_mat = gx::Mat(matrix_at(GROUP_IN, 1));
            distortion_mat = gx::Mat(matrix_at(GROUP_IN, 2));
            new_camera_mat = gx::Mat(matrix_at(GROUP_IN, 3));
        }
        return code;
    }
    void run_func() override {
        if (!use_class_interface) {
            gxUndistort2(array_at(GROUP_IN, 0), array_at(GROUP_IN_OUT, 0), matrix_at(GROUP_IN, 1),
                         matrix_at(GROUP_IN, 2), nullptr);
            return;
        }
        gx::undistort(source_mat, output_mat, camera_mat,
                      omit_distortion ? gx::Mat() : distortion_mat, gx::Mat());
    }
    // The class interface leaves its result in output_mat, so it is first brought into the output
    // array where the comparison looks. The reference maps are then computed from the stored,
    // possibly 32-bit, matrices, which are the values the library was given.
    void prepare_to_validation(int) override {
        GxMat* out = matrix_at(GROUP_IN_OUT, 0);
        if (use_class_interface) {
            GxMat result = gx::toGxMat(output_mat);
            gxTsConvert(&result, out);
        }
        GxMat* expected = matrix_at(GROUP_EXPECTED_IN_OUT, 0);
        VpMat mapx(expected->rows, expected->cols, GX_32FC1);
        VpMat mapy(expected->rows, expected->cols, GX_32FC1);
        // The class interface was given no coefficients when omit_distortion is set.
        double none[4] = {0, 0, 0, 0};
        // Zero coefficients make the reference map the identity, which matches undistortion
        // without coefficients. The flag is combined with use_class_interface because the C
        // function ignores it.
        GxMat no_distortion = gxMat(1, 4, GX_64FC1, none);
        const bool omitted = use_class_interface && omit_distortion;
        undistort_map_ref(matrix_at(GROUP_IN, 1), omitted ? &no_distortion : matrix_at(GROUP_IN, 2),
                          &mapx, &mapy);
        validate_remapped(matrix_at(GROUP_IN, 0), &mapx, &mapy, expected, out);
    }
    // The level applies to 8-bit grey values, as the output depth is forced to 8 bits in this
    // test.
    double get_success_error_level(int, int, int) override { return 16; }

  private:
    bool use_class_interface = false;
    gx::Mat source_mat, camera_mat, distortion_mat, new_camera_mat, output_mat;
    bool omit_distortion = false;
};

// Checks the undistortion maps themselves rather than an image made with them. It therefore
// derives from GxArrTest directly, with the camera and coefficients as inputs and up to two maps
// as outputs.
class GX_UndistortMapTest : public GX_MapTest<GxArrTest> {
  public:
    GX_UndistortMapTest() : GX_MapTest("warp-undistort-map", "gxInitUndistortMap", "") {
        array_groups[GROUP_IN].push_back(nullptr);
        array_groups[GROUP_IN].push_back(nullptr);
        array_groups[GROUP_OUT].push_back(nullptr);
        array_groups[GROUP_OUT].push_back(nullptr);
        array_groups[GROUP_EXPECTED_OUT].push_back(nullptr);
        array_groups[GROUP_EXPECTED_OUT].push_back(nullptr);
        option_flag = 0;
    }

  protected:
    void write_timing_defaults(GxTsStorage* fs) override { write_camera_params(fs); }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        types[GROUP_IN][0] = types[GROUP_IN][1] = gxTsRandomWord(rng) & 1 ? GX_64FC1 : GX_32FC1;
        // Half of the cases ask for a single two-channel map, the others for two one-channel maps.
        // The member records the choice for preparation, the call and the validation, which must
        // all agree.
        two_channel_map = gxTsRandomWord(rng) % 2 == 0;
        int map_type = two_channel_map ? GX_32FC2 : GX_32FC1;
        sizes[GROUP_IN][0] = GxSize(3, 3);
        sizes[GROUP_IN][1] = gxTsRandomWord(rng) & 1 ? GxSize(4, 1) : GxSize(1, 4);
        GxSize drawn = sizes[GROUP_OUT][0];
        // Each side of a map is at least 16, so a drawn size of 5 x 40 becomes 16 x 40. Both
        // output slots and both expected ones get the same size and type, even when the second is
        // not used.
        GxSize map(std::max(drawn.width, 16), std::max(drawn.height, 16));
        for (int g : {GROUP_OUT, GROUP_EXPECTED_OUT})
            for (int k = 0; k < 2; k++) sizes[g][k] = map, types[g][k] = map_type;
    }
    void fill_array(int test_case_idx, int group, int index, GxMat* arr) override {
        if (group != GROUP_IN) GxArrTest::fill_array(test_case_idx, group, index, arr);
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GxArrTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        const GxMat* map = matrix_at(GROUP_OUT, 0);
        // The map size serves as the image size here, which places the camera centre near the
        // middle of the map.
        CameraModel model(ts, GxSize(map->cols, map->rows), false);
        model.store(matrix_at(GROUP_IN, 0), matrix_at(GROUP_IN, 1));
        // With a two-channel map neither the library call nor the reference writes the second
        // slot. Clearing both copies makes them equal, so leftover filling cannot count as a
        // difference.
        if (two_channel_map) {
            gxSetZero(matrix_at(GROUP_OUT, 1));
            gxSetZero(matrix_at(GROUP_EXPECTED_OUT, 1));
        }
        return code;
    }
    void run_func() override {
        gxInitUndistortMap(matrix_at(GROUP_IN, 0), matrix_at(GROUP_IN, 1), array_at(GROUP_OUT, 0),
                           two_channel_map ? nullptr : array_at(GROUP_OUT, 1));
    }
    void prepare_to_validation(int) override {
        undistort_map_ref(matrix_at(GROUP_IN, 0), matrix_at(GROUP_IN, 1),
                          matrix_at(GROUP_EXPECTED_OUT, 0),
                          two_channel_map ? nullptr : matrix_at(GROUP_EXPECTED_OUT, 1));
    }
    double get_success_error_level(int, int, int) override { return 0.001; }

  private:
    bool two_channel_map = false;
};

// Sub-pixel tests: source 8U or 32F, 1 or 3 channels; an 8U source may give a 32F output.
void draw_subpix_types(uint64_t* rng, std::vector<int>* types) {
    // The source type is stored before depth may change, so the second draw affects the outputs
    // only. With even draws, half of the cases are 32F throughout, a quarter 8U throughout, and a
    // quarter go from 8U to 32F.
    int depth = gxTsRandomWord(rng) & 1 ? GX_32F : GX_8U;
    int cn = gxTsRandomWord(rng) & 1 ? 3 : 1;
    types[GxArrTest::GROUP_IN][0] = GX_MAKETYPE(depth, cn);
    if (depth == GX_8U && gxTsRandomWord(rng) & 1) depth = GX_32F;
    types[GxArrTest::GROUP_IN_OUT][0] = types[GxArrTest::GROUP_EXPECTED_IN_OUT][0] =
        GX_MAKETYPE(depth, cn);
}

// The byte level also tells the two callers apart: the rectangle test passes 1 and gets 0.001 for
// a 32F source, while the quadrangle test passes 4 and gets 0.01. An 8U source with a 32F output
// gets 0.01 in both.
double subpix_tolerance(const GxMat* src, const GxMat* out, double byte_level) {
    if (GX_MAT_DEPTH(src->type) == GX_32F) return byte_level == 1 ? 0.001 : 0.01;
    return GX_MAT_DEPTH(out->type) == GX_8U ? byte_level : 0.01;
}

// Checks the extraction of an upright patch around a sub-pixel centre, through the C function or
// the class interface. The reference treats it as an affine sampling without rotation.
class GX_GetRectSubPixTest : public GX_MapTest<GX_ImgWarpBaseTest> {
  public:
    GX_GetRectSubPixTest() : GX_MapTest("warp-subpix-rect", "gxGetRectSubPix", false) {
        shrink_pattern_scale = zoom_pattern_scale;
    }

  protected:
    void write_timing_defaults(GxTsStorage* fs) override {
        static const double rect_sizes[] = {11, 11, 21, 21, 41, 41, 0};
        write_table(fs, "rect_size", rect_sizes, 2, 1, true);
    }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_ImgWarpBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        draw_subpix_types(rng, types);
        GxSize src = sizes[GROUP_IN][0];
        // The square root keeps patches small next to the source: a width of 100 and a fraction of
        // 0.25 give sqrt(25) + 1 = 6. The limit below matters for tiny sources, where the rounding
        // can yield 2 for a width of 1.
        int dw = gxRound(std::sqrt(gxTsRandomFraction(rng) * src.width) + 1);
        int dh = gxRound(std::sqrt(gxTsRandomFraction(rng) * src.height) + 1);
        sizes[GROUP_IN_OUT][0] = sizes[GROUP_EXPECTED_IN_OUT][0] =
            GxSize(std::min(dw, src.width), std::min(dh, src.height));
        // The centre may fall anywhere over the source, so patches often reach past its edge and
        // exercise the repeated border pixels.
        center.x = (float)(gxTsRandomFraction(rng) * src.width);
        center.y = (float)(gxTsRandomFraction(rng) * src.height);
        interpolation = GX_INTER_LINEAR;
        use_class_interface = (gxTsRandomWord(rng) & 256) == 0;
    }
    void run_func() override {
        if (!use_class_interface) {
            gxGetRectSubPix(array_at(GROUP_IN, 0), array_at(GROUP_IN_OUT, 0), center);
            return;
        }
        GxMat* out = matrix_at(GROUP_IN_OUT, 0);
        // The size and type requested are those of the output array, and no copy follows the call.
        // The test relies on the result being written through patch into that array.
        gx::Mat patch(out);
        gx::getRectSubPix(gx::Mat(matrix_at(GROUP_IN, 0)), gx::Size(out->cols, out->rows),
                          gx::Point2f(center.x, center.y), patch, out->type);
    }
    void prepare_to_validation(int) override {
        GxMat* dst = matrix_at(GROUP_EXPECTED_IN_OUT, 0);
        // The centre belongs to the middle of the patch, (cols - 1) / 2, so the offset is the
        // source position of its first pixel. A centre at 10 with 5 columns starts at 8 and covers
        // 8 to 12; with 4 columns it covers 8.5 to 11.5.
        double m[6] = {1, 0, center.x - 0.5 * dst->cols + 0.5,
                       0, 1, center.y - 0.5 * dst->rows + 0.5};
        subpix_ref_any(matrix_at(GROUP_IN, 0), dst, m);
    }
    double get_success_error_level(int, int, int) override {
        return subpix_tolerance(matrix_at(GROUP_IN, 0), matrix_at(GROUP_IN_OUT, 0), 1);
    }

  private:
    GxPoint2D32f center;
    bool use_class_interface = false;
};

// Checks the sampling of a rotated and scaled patch given by a 2 x 3 matrix. That matrix is input
// 1, which the base class is asked to provide through its with_matrix argument.
class GX_GetQuadSubPixTest : public GX_MapTest<GX_ImgWarpBaseTest> {
  public:
    GX_GetQuadSubPixTest() : GX_MapTest("warp-subpix-quad", "gxGetQuadSubPix", true) {
        shrink_pattern_scale = zoom_pattern_scale;
    }

  protected:
    void write_timing_defaults(GxTsStorage* fs) override { write_rotate_scale(fs); }
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GX_ImgWarpBaseTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        draw_subpix_types(rng, types);
        // This is a reference into sizes, so the assignment below enlarges the real source to at
        // least 4 x 4. That guarantees m >= 4, and the limits on the patch sides cannot conflict.
        GxSize& src = sizes[GROUP_IN][0];
        src = GxSize(std::max(src.width, 4), std::max(src.height, 4));
        int m = std::min(src.width, src.height);
        int side[2];
        // A side is drawn as a square root and then held between 4 and the shorter source side.
        // With m = 100 and a fraction of 0.25 it is 6; with a fraction of 0 the drawn 1 is raised
        // to 4.
        for (int& s : side)
            s = std::max(std::min(gxRound(std::sqrt(gxTsRandomFraction(rng) * m) + 1), m), 4);
        sizes[GROUP_IN_OUT][0] = sizes[GROUP_EXPECTED_IN_OUT][0] = GxSize(side[0], side[1]);
        sizes[GROUP_IN][1] = GxSize(3, 2);
    }
    int prepare_test_case(int test_case_idx) override {
        int code = GX_ImgWarpBaseTest::prepare_test_case(test_case_idx);
        if (code <= 0 || ts->testing_mode != GxTS::MODE_CORRECTNESS) return code;
        const GxMat* src = matrix_at(GROUP_IN, 0);
        uint64_t* rng = &ts->random_state;
        // The fixed point of the rotation may lie outside the source by up to a tenth of its size,
        // so that part of the patch can fall beyond the border.
        double ox = (float)((gxTsRandomFraction(rng) * 1.2 - 0.1) * src->cols);
        double oy = (float)((gxTsRandomFraction(rng) * 1.2 - 0.1) * src->rows);
        double s = 1 / (gxTsRandomFraction(rng) * 0.2 + 0.9);
        double angle = gxTsRandomFraction(rng) * 360 * 0.017453292519943295;
        double a = std::cos(angle) * s, b = std::sin(angle) * s;
        // This rotates and scales about (ox, oy): putting that point in gives it back, since the a
        // and b terms cancel in both rows. The scale s lies between 1 / 1.1 and 1 / 0.9.
        double m[6] = {a, b, ox - a * ox - b * oy, -b, a, oy + b * ox - a * oy};
        GxMat m64 = gxMat(2, 3, GX_64FC1, m);
        gxTsConvert(&m64, matrix_at(GROUP_IN, 1));
        return code;
    }
    void run_func() override {
        gxGetQuadrangleSubPix(array_at(GROUP_IN, 0), array_at(GROUP_IN_OUT, 0),
                              matrix_at(GROUP_IN, 1));
    }
    void prepare_to_validation(int) override {
        GxMat* dst = matrix_at(GROUP_EXPECTED_IN_OUT, 0);
        double m[6];
        GxMat m64 = gxMat(2, 3, GX_64FC1, m);
        // The matrix is read back from the input array rather than recomputed, so the reference
        // works with the same rounded values as the library.
        gxTsConvert(matrix_at(GROUP_IN, 1), &m64);
        // The library's matrix counts from the patch centre, while subpix_ref counts from its
        // first pixel. Subtracting the image of (w, h) makes the centre land on the original
        // offset: for an unrotated 5 x 5 patch with m[2] = 10, w is 2 and sampling starts at 8.
        double w = (dst->cols - 1) * 0.5, h = (dst->rows - 1) * 0.5;
        m[2] -= m[0] * w + m[1] * h;
        m[5] -= m[3] * w + m[4] * h;
        subpix_ref_any(matrix_at(GROUP_IN, 0), dst, m);
    }
    double get_success_error_level(int, int, int) override {
        return subpix_tolerance(matrix_at(GROUP_IN, 0), matrix_at(GROUP_IN_OUT, 0), 4);
    }
};

} // namespace

VISPROBE_TEST(warpRemapTest, GX_RemapTest)
VISPROBE_TEST(warpUndistortTest, GX_UndistortTest)
VISPROBE_TEST(warpUndistortMapTest, GX_UndistortMapTest)
VISPROBE_TEST(warpSubpixRectTest, GX_GetRectSubPixTest)
VISPROBE_TEST(warpSubpixQuadTest, GX_GetQuadSubPixTest)
