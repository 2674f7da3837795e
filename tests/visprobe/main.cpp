// visprobe's entry point and the registration order of its tests.
#include "visprobe.hpp"

namespace {

// Test objects in registration order; the runner object follows them.
[[maybe_unused]] GxTest* const registered_tests[] = {
    &accumGroup(),
    &accumAccTest(),
    &accumSquareAccTest(),
    &accumMultiplyAccTest(),
    &accumRunningAvgTest(),

    &contourApproxTest(),
    &calonderTest(),
    &calibrateCameraCTest(),
    &calibrateCameraCppTest(),
    &calibMatrixValuesCTest(),
    &calibMatrixValuesCppTest(),
    &projectPointsCTest(),
    &projectPointsCppTest(),
    &calibrateStereoCTest(),
    &calibrateStereoCppTest(),
    &calibrateCameraArtificialTest(),
    &trackGroup(),
    &trackCamShiftTest(),
    &trackMeanShiftTest(),

    &cannyTest(),
    &cascadeDetectorTest(),
    &hogDetectorTest(),

    &chessboardDetectorTest(),

    &colorGroup(),
    &colorGrayTest(),
    &colorYCrCbTest(),
    &colorHSVTest(),
    &colorHLSTest(),
    &colorXYZTest(),
    &colorLabTest(),
    &colorLuvTest(),
    &colorRGBTest(),
    &colorBayerTest(),

    &composeRTTest(),
    &contourFindTest(),

    &shapeGroup(),
    &shapeConvHullTest(),
    &shapeMinAreaRectTest(),
    &shapeMinCircleTest(),
    &shapePerimeterTest(),
    &shapeFitEllipseTest(),
    &shapeFitLineTest(),
    &shapeMomentsTest(),
    &chessboardSubpixelTest(),

    &distransTest(),
    &drawingCppTest(),
    &drawingCTest(),

    &emdTest(),
    &estimateRigidTest(),
    &estimateAffine3DTest(),

    &filterGroup(),
    &morphGroup(),
    &morphErodeTest(),
    &morphDilateTest(),
    &morphExTest(),
    &filterGenericTest(),
    &filterSobelTest(),
    &filterLaplaceTest(),
    &filterBlurTest(),
    &filterGaussianTest(),
    &filterMedianTest(),
    &pyramidGroup(),
    &pyramidDownTest(),
    &pyramidUpTest(),
    &featuresGroup(),
    &featuresMinEigenValTest(),
    &featuresEigenValVecTest(),
    &featuresPreCornerTest(),

    &integralTest(),
    &floodFillTest(),

    &rodriguesTest(),
    &fundamentalTest(),
    &convertHomogeneousTest(),
    &epilinesTest(),

    &histGroup(),
    &histQueryTest(),
    &histMinMaxTest(),
    &histNormalizeTest(),
    &histThresholdTest(),
    &histCompareTest(),
    &histCalcTest(),
    &histBackProjectTest(),
    &histBackProjectPatchTest(),
    &histBayesianProbTest(),

    &warpGroup(),
    &warpResizeTest(),
    &warpAffineTest(),
    &warpPerspectiveTest(),
    &warpRemapTest(),
    &warpUndistortTest(),
    &warpUndistortMapTest(),
    &warpSubpixRectTest(),
    &warpSubpixQuadTest(),

    &kalmanTest(),
    &momentsRasterTest(),
    &momentsHuTest(),

    &mhiGroup(),
    &mhiUpdateTest(),
    &mhiGradientTest(),
    &mhiGlobalTest(),

    &mserTest(),
    &nnLshTest(),
    &nnSpillTreeTest(),
    &nnKdTreeCTest(),
    &nnKdTreeCppTest(),
    &nnFlannLinearTest(),
    &nnFlannKMeansTest(),
    &nnFlannKdTreeTest(),
    &nnFlannCompositeTest(),
    &nnFlannAutotunedTest(),
    &nnFlannSavedTest(),
    &optflowPyrLKTest(),
    &positTest(),
    &segmentationPyramidTest(),
    &reprojectImageTo3DTest(),
    &snakeTest(),
    &stereoBMTest(),
    &stereoGCTest(),
    &stereoSGBMTest(),

    &subdivTest(),

    &matchTemplateTest(),
    &threshTest(),

    &defaultNewCameraMatrixTest(),
    &undistortPointsTest(),
    &undistortRectifyMapTest(),
    &calibrationBadArgTest(),
    &rodriguesBadArgTest(),
    &projectPointsBadArgTest(),
    &chessboardDetectorBadArgTest(),
    &undistortPointsBadArgTest(),
    &initUndistortRectifyMapBadArgTest(),
    &undistortBadArgTest(),

    &featureDetectorsTest(),
    &featuresFastTest(),
    &segmentationGrabcutTest(),

    &guiOnlyTest(),
    &inpaintTest(),

    &optflowAllTest(),
    &chessboardDetectorTimingTest(),
};

// Objects at namespace scope in one source file are initialised in the order they are written, so
// this definition has to stay between the two arrays. By the time it is constructed, the
// initialiser of registered_tests has called its functions from top to bottom, and each has built
// its static test object. segmentationWatershedTest() is called only afterwards. Destruction runs
// in reverse: the watershed test goes first, then the runner, then the earlier tests, which
// therefore outlive it. Moving an entry from one array to the other changes both orders.
GxTS test_system;

// The one test object built after the runner object.
[[maybe_unused]] GxTest* const late_tests[] = {&segmentationWatershedTest()};

} // namespace

// Neither array is handed over here. The pointers in them are not read again in this file; what
// counts is that their initialisers call the functions and so construct the tests. A new test
// therefore needs an entry above as well as its declaration in visprobe.hpp, since a function that
// nobody calls never builds its object.
int main(int argc, char** argv) {
    // The result of run becomes the exit status of the process, which is how a calling script or
    // test learns of a failure. POSIX systems pass on just the low eight bits through the usual
    // wait calls, so 1 arrives as 1 but 256 would arrive as 0.
    return test_system.run(argc, argv);
}
