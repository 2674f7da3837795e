// baseprobe's entry point and the registration order of its tests.
#include "baseprobe.hpp"

namespace {

// Test objects in registration order, up to "solve-poly"; the runner object follows them,
// then the class-interface tests.
// clang-format off
[[maybe_unused]] GxTest* const registered_tests[] = {
    &arithmGroup(),       &arithmAddTest(),      &arithmSubTest(),
    &arithmAddSTest(),    &arithmSubRSTest(),    &arithmAddWeightedTest(),
    &arithmAbsDiffTest(), &arithmAbsDiffSTest(), &arithmMulTest(),
    &arithmDivTest(),     &arithmRecipTest(),

    &memGroup(),          &memSetIdentityTest(), &memSetZeroTest(),
    &memFillTest(),       &memCopyTest(),        &memTransposeTest(),
    &memFlipTest(),       &memSplitTest(),       &memMergeTest(),
    &matrixSymmTest(),    &matrixSortTest(),     &arithmMinTest(),
    &arithmMaxTest(),     &arithmMinSTest(),     &arithmMaxSTest(),

    &logicGroup(),        &logicAndTest(),       &logicAndSTest(),
    &logicOrTest(),       &logicOrSTest(),       &logicXorTest(),
    &logicXorSTest(),     &logicNotTest(),

    &cmpGroup(),          &cmpCmpTest(),         &cmpCmpSTest(),
    &cmpInRangeTest(),    &cmpInRangeSTest(),

    &cvtGroup(),          &cvtScaleTest(),       &cvtScaleAbsTest(),

    &statGroup(),         &statSumTest(),        &statNonZeroTest(),
    &statMeanTest(),      &statMeanStdDevTest(), &statMinMaxLocTest(),
    &statNormTest(),

    &arrayOpTest(),

    &dsGroup(),           &dsSeqBaseTest(),      &dsSeqSortInvTest(),
    &dsSetTest(),         &dsGraphTest(),        &dsGraphScanTest(),

    &dxtGroup(),          &dxtDftTest(),         &dxtDctTest(),
    &dxtMulSpecTest(),

    &ioTest(),

    &mathGroup(),         &mathExpTest(),        &mathLogTest(),
    &mathPowTest(),       &mathCartToPolarTest(), &mathPolarToCartTest(),

    &matrixGroup(),       &matrixTraceTest(),    &matrixDotProductTest(),
    &matrixCrossProductTest(), &matrixScaleAddTest(), &matrixGEMMTest(),
    &matrixMulTransposedTest(), &matrixTransformTest(), &matrixPerspectiveTest(),
    &matrixMahalanobisTest(), &matrixCovarTest(), &matrixDetTest(),
    &matrixInvertTest(),  &matrixSolveTest(),    &matrixSVDTest(),
    &matrixSVBkSbTest(),

    &pcaTest(),

    &randTest(),          &reduceTest(),

    &solvePolyTest(),
};
// clang-format on

GxTS test_system;

// Namespace-scope objects of one file are initialised in the order they are defined, so this line
// has to stay below test_system: its test functions are called only once the runner object has
// been constructed, and those of registered_tests before that. Within the braces the calls go left
// to right, matrOpTest first. Nothing reads the array; calling the functions is its whole purpose,
// and [[maybe_unused]] keeps the compiler quiet about it.
[[maybe_unused]] GxTest* const class_interface_tests[] = {&matrOpTest(), &operationsTest()};

} // namespace

// The initialisers above have already called the test functions, so main builds no tests itself.
// To add a test, put its function into one of the arrays; its place there decides when it is
// constructed.
int main(int argc, char** argv) {
    // The value run returns becomes the exit status of the process, so whoever starts the program
    // sees it unchanged.
    return test_system.run(argc, argv);
}
