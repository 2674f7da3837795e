// The image-warping family base: element types and interpolation of a case, the smooth
// source pattern, and the bilinear remapping reference with its border mask.
#pragma once

#include <vector>

#include "visprobe.hpp"
#include "vpref.hpp"

class GX_ImgWarpBaseTestImpl : public GxArrTest {
  public:
    GX_ImgWarpBaseTestImpl(const char* test_name, const char* test_funcs, bool with_matrix);

  protected:
    int prepare_test_case(int test_case_idx) override;
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override;
    void fill_array(int test_case_idx, int group, int index, GxMat* arr) override;
    void get_minmax_bounds(int group, int index, int type, GxScalar* low, GxScalar* high) override;

    // Remaps the source into the expected output with warp_remap_ref and zeroes the border
    // pixels it marks in both outputs.
    void validate_remapped(const GxMat* src, const GxMat* mapx, const GxMat* mapy, GxMat* expected,
                           GxMat* output);
    // The 8-bit or 16-bit tolerance by source depth, and the float one.
    double depth_tolerance(double float_level);
    // The timing table "rotate_scale": rows of the centre (as fractions of the source
    // size), the angle in degrees and the scale.
    void write_rotate_scale(GxTsStorage* fs);
    // The current "rotate_scale" row into v[4]; the first default row when none is set.
    void current_rotate_scale(double* v);
    // Prints the current "rotate_scale" row; returns the end of the text.
    char* print_rotate_scale(char* ptr);

    int interpolation = 0;
    int interpolation_count = 5;
    double zoom_pattern_scale = 0.01;
    double shrink_pattern_scale = 0.005;
};

class GX_ImgWarpBaseTest : public GX_ImgWarpBaseTestImpl {
  public:
    GX_ImgWarpBaseTest(const char* test_name, const char* test_funcs, bool with_matrix);
};

// dst = src sampled bilinearly at (mapx, mapy); mask (may be null) gets 1 at the pixels
// outside the inner limits of interpolation's margin; pixels beyond the outer limits are
// left as they are.
void warp_remap_ref(const GxMat* src, GxMat* dst, const GxMat* mapx, const GxMat* mapy, GxMat* mask,
                    int interpolation);
