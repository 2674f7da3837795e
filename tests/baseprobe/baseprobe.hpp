// The test objects of baseprobe. Each function builds its test object on first call (a
// static of the function) and returns it; main calls them in registration order.
#pragma once

#include <string>

#include "gycore/matnd.hpp"
#include "gycore/types.h"
#include "gyts/gyts.h"

// Class-interface view of an array (no copy); an absent array gives an empty view.
inline gx::MatND ndView(GxArr* arr) {
    return arr ? gx::arrayToMatND(arr) : gx::MatND();
}

// Timing lists shared by the element-wise and statistics families.
extern const GxSize gycore_timing_sizes[];
extern const GxSize gycore_timing_whole_sizes[];
extern const int gycore_timing_depths[];
extern const int gycore_timing_channels[];

// Base of those families: it starts with the shared timing lists.
class GyCore_TimedArrTest : public GxArrTest {
  public:
    GyCore_TimedArrTest(const char* test_name, const char* test_funcs)
        : GxArrTest(test_name, test_funcs, "") {
        timing_sizes = gycore_timing_sizes;
        timing_whole_sizes = gycore_timing_whole_sizes;
        timing_depths = gycore_timing_depths;
        timing_channels = gycore_timing_channels;
    }

  protected:
    // Timing parameters of the named tests that add none of their own.
    static constexpr const char* names_plain[] = {"size", "channels", "depth", nullptr};
    static constexpr const char* names_masked[] = {"size", "channels", "depth", "use_mask",
                                                   nullptr};

    // Named tests of the families keep no timing lists of their own.
    void drop_timing_lists() {
        timing_sizes = timing_whole_sizes = nullptr;
        timing_depths = timing_channels = nullptr;
    }
    // The same, with the plain timing parameters (use_mask where a mask is allowed).
    void use_plain_timing(bool mask_allowed) {
        timing_param_names = mask_allowed ? names_masked : names_plain;
        drop_timing_lists();
    }

    // Two draws: a depth of 8U to 64F (8S taken as 16U), then 1 to 4 channels.
    void random_depth_and_channels(int* depth, int* cn) {
        uint64_t* rng = &ts->random_state;
        *depth = gxTsRandomWord(rng) % 7;
        if (*depth == GX_8S) *depth = GX_16U;
        *cn = gxTsRandomWord(rng) % 4 + 1;
    }

    // The string value of a timing parameter, or fallback when it is unset or no string.
    std::string timing_string(const char* param_name, const char* fallback) {
        const GxTsNode* p = find_timing_param(param_name);
        return p && p->kind == GxTsNode::STRING ? p->str : fallback;
    }

    // An array of the case (null when absent) and its class-interface view.
    GxArr* arr(int group, size_t i = 0) { return array_at(group, i); }
    gx::MatND nd(int group, size_t i = 0) { return ndView(arr(group, i)); }

    bool use_class_interface = false;
};

#define BASEPROBE_TEST(fn, Class, ...)                                                             \
    GxTest& fn() {                                                                                 \
        static Class test{__VA_ARGS__};                                                            \
        return test;                                                                               \
    }

// Element-wise operations (aarithm.cpp).
GxTest& arithmGroup();
GxTest& arithmAddTest();
GxTest& arithmSubTest();
GxTest& arithmAddSTest();
GxTest& arithmSubRSTest();
GxTest& arithmAddWeightedTest();
GxTest& arithmAbsDiffTest();
GxTest& arithmAbsDiffSTest();
GxTest& arithmMulTest();
GxTest& arithmDivTest();
GxTest& arithmRecipTest();
GxTest& memGroup();
GxTest& memSetIdentityTest();
GxTest& memSetZeroTest();
GxTest& memFillTest();
GxTest& memCopyTest();
GxTest& memTransposeTest();
GxTest& memFlipTest();
GxTest& memSplitTest();
GxTest& memMergeTest();
GxTest& matrixSymmTest();
GxTest& matrixSortTest();
GxTest& arithmMinTest();
GxTest& arithmMaxTest();
GxTest& arithmMinSTest();
GxTest& arithmMaxSTest();
GxTest& logicGroup();
GxTest& logicAndTest();
GxTest& logicAndSTest();
GxTest& logicOrTest();
GxTest& logicOrSTest();
GxTest& logicXorTest();
GxTest& logicXorSTest();
GxTest& logicNotTest();
GxTest& cmpGroup();
GxTest& cmpCmpTest();
GxTest& cmpCmpSTest();
GxTest& cmpInRangeTest();
GxTest& cmpInRangeSTest();
GxTest& cvtGroup();
GxTest& cvtScaleTest();
GxTest& cvtScaleAbsTest();

// Statistics (astat.cpp).
GxTest& statGroup();
GxTest& statSumTest();
GxTest& statNonZeroTest();
GxTest& statMeanTest();
GxTest& statMeanStdDevTest();
GxTest& statMinMaxLocTest();
GxTest& statNormTest();

// Dynamic structures (adatastruct*.cpp).
GxTest& dsGroup();
GxTest& dsSeqBaseTest();
GxTest& dsSeqSortInvTest();
GxTest& dsSetTest();
GxTest& dsGraphTest();
GxTest& dsGraphScanTest();

// Discrete transforms (adxt.cpp).
GxTest& dxtGroup();
GxTest& dxtDftTest();
GxTest& dxtDctTest();
GxTest& dxtMulSpecTest();

// N-dimensional and sparse arrays (aarray.cpp).
GxTest& arrayOpTest();

// Persistence (aio.cpp).
GxTest& ioTest();

// Random numbers (arand.cpp).
GxTest& randTest();

// Reduction to a row or a column (areduce.cpp).
GxTest& reduceTest();

// Mathematical functions (amath.cpp).
GxTest& mathGroup();
GxTest& mathExpTest();
GxTest& mathLogTest();
GxTest& mathPowTest();
GxTest& mathCartToPolarTest();
GxTest& mathPolarToCartTest();

// Matrix algebra (amatrix*.cpp).
GxTest& matrixGroup();
GxTest& matrixTraceTest();
GxTest& matrixDotProductTest();
GxTest& matrixCrossProductTest();
GxTest& matrixScaleAddTest();
GxTest& matrixGEMMTest();
GxTest& matrixMulTransposedTest();
GxTest& matrixTransformTest();
GxTest& matrixPerspectiveTest();
GxTest& matrixMahalanobisTest();
GxTest& matrixCovarTest();
GxTest& matrixDetTest();
GxTest& matrixInvertTest();
GxTest& matrixSolveTest();
GxTest& matrixSVDTest();
GxTest& matrixSVBkSbTest();

// Principal components (apca.cpp) and polynomial roots (apoly.cpp).
GxTest& pcaTest();
GxTest& solvePolyTest();

// The class interface: matrix operations and the operations test (aoperations*.cpp).
GxTest& matrOpTest();
GxTest& operationsTest();
