// The filter family base shared by the morphology, linear-filter, smoothing and pyramid
// tests: a random window and anchor, an optional in-place call, and the bordered copy of
// the input that each reference filters.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "visprobe.hpp"
#include "vpref.hpp"

extern const GxSize filter_timing_sizes[];
extern const GxSize filter_timing_whole_sizes[];

class GX_FilterBaseTestImpl : public GxArrTest {
  public:
    GX_FilterBaseTestImpl(const char* test_name, const char* test_funcs, bool fp_kernel);

  protected:
    int read_params(GxTsStorage* fs) override;
    int write_default_params(GxTsStorage* fs) override;
    int prepare_test_case(int test_case_idx) override;
    // The bordered copy of the input (converted first to the scratch type) in scratch 0.
    void prepare_to_validation(int test_case_idx) override;
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override;
    void get_minmax_bounds(int group, int index, int type, GxScalar* low, GxScalar* high) override;

    // The type of the input, output, expected output and scratch arrays.
    static void set_image_types(std::vector<int>* types, int type);
    // The scratch array: the input's size plus the window less one.
    void size_scratch(std::vector<GxSize>* sizes);
    // A window with its anchor at the centre; the kernel array of its size and the type.
    void set_window(std::vector<GxSize>* sizes, std::vector<int>* types, GxSize window,
                    int kernel_type);
    // The library's source: the output when the call runs in place.
    GxArr* filter_source() { return array_at(inplace ? GROUP_OUT : GROUP_IN, 0); }

    GxSize aperture_size;
    GxPoint anchor;
    int max_aperture_size = 13;
    bool fp_kernel;
    bool inplace = false;
};

class GX_FilterBaseTest : public GX_FilterBaseTestImpl {
  public:
    GX_FilterBaseTest(const char* test_name, const char* test_funcs, bool fp_kernel);

  protected:
    int timing_int(const char* name, int fallback);
    std::string timing_string(const char* name, const char* fallback);
};
