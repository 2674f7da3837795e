// The test objects of visprobe. Each function builds its test object on first call (a
// static of the function) and returns it; main calls them in registration order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "gyts/gyts.h"

// The integer nearest to v, ties to even.
inline int vpNearest(double v) {
    return (int)std::nearbyint(v);
}

// Writes formatted text of at most size - 1 characters at ptr; returns its end.
inline char* vpPrint(char* ptr, size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
inline char* vpPrint(char* ptr, size_t size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(ptr, size, fmt, args);
    va_end(args);
    return ptr + std::min<size_t>(n < 0 ? 0 : (size_t)n, size - 1);
}

#define VISPROBE_TEST(fn, Class, ...)                                                              \
    GxTest& fn() {                                                                                 \
        static Class test{__VA_ARGS__};                                                            \
        return test;                                                                               \
    }

// Accumulation (aaccum.cpp).
GxTest& accumGroup();
GxTest& accumAccTest();
GxTest& accumSquareAccTest();
GxTest& accumMultiplyAccTest();
GxTest& accumRunningAvgTest();

// Filter family and morphology (afilter.cpp).
GxTest& filterGroup();
GxTest& morphGroup();
GxTest& morphErodeTest();
GxTest& morphDilateTest();
GxTest& morphExTest();

// Linear filters and derivatives (aderiv.cpp).
GxTest& filterGenericTest();
GxTest& filterSobelTest();
GxTest& filterLaplaceTest();

// Smoothing (asmooth.cpp).
GxTest& filterBlurTest();
GxTest& filterGaussianTest();
GxTest& filterMedianTest();

// Pyramids (apyramid.cpp).
GxTest& pyramidGroup();
GxTest& pyramidDownTest();
GxTest& pyramidUpTest();

// Nearest-neighbour search (anearestneighbors.cpp).
GxTest& nnLshTest();
GxTest& nnSpillTreeTest();
GxTest& nnKdTreeCTest();
GxTest& nnKdTreeCppTest();
GxTest& nnFlannLinearTest();
GxTest& nnFlannKMeansTest();
GxTest& nnFlannKdTreeTest();
GxTest& nnFlannCompositeTest();
GxTest& nnFlannAutotunedTest();
GxTest& nnFlannSavedTest();

// Canny (acanny.cpp).
GxTest& cannyTest();

// Object detectors (adetectors.cpp).
GxTest& cascadeDetectorTest();
GxTest& hogDetectorTest();

// Corner measures (afeatures.cpp).
GxTest& featuresGroup();
GxTest& featuresMinEigenValTest();
GxTest& featuresEigenValVecTest();
GxTest& featuresPreCornerTest();
// Randomized-tree classifier (acalonder.cpp).
GxTest& calonderTest();

// Maximally stable extremal regions (amser.cpp).
GxTest& mserTest();

// Keypoint detectors and FAST corners (akeypoints.cpp).
GxTest& featureDetectorsTest();
GxTest& featuresFastTest();
// Camera calibration on stored cases (acameracalibration.cpp).
GxTest& calibrateCameraCTest();
GxTest& calibrateCameraCppTest();

// Calibration-matrix values, point projection and composed motions (aprojection.cpp).
GxTest& calibMatrixValuesCTest();
GxTest& calibMatrixValuesCppTest();
GxTest& projectPointsCTest();
GxTest& projectPointsCppTest();
GxTest& composeRTTest();

// Rotation vectors, fundamental matrices, homogeneous points and epilines (aprojgeom.cpp).
GxTest& rodriguesTest();
GxTest& fundamentalTest();
GxTest& convertHomogeneousTest();
GxTest& epilinesTest();

// 2-D and 3-D transform estimation and reprojection to 3-D (aestimate.cpp).
GxTest& estimateRigidTest();
GxTest& estimateAffine3DTest();
GxTest& reprojectImageTo3DTest();

// Default new camera matrix, undistortion of points and undistort maps (aundistort.cpp).
GxTest& defaultNewCameraMatrixTest();
GxTest& undistortPointsTest();
GxTest& undistortRectifyMapTest();

// Polygon approximation (acontourapprox.cpp).
GxTest& contourApproxTest();

// Contour finding (acontours.cpp).
GxTest& contourFindTest();

// Shape descriptors (ashapes.cpp).
GxTest& shapeGroup();
GxTest& shapeConvHullTest();
GxTest& shapeMinAreaRectTest();
GxTest& shapeMinCircleTest();
GxTest& shapePerimeterTest();
GxTest& shapeFitEllipseTest();
GxTest& shapeFitLineTest();
GxTest& shapeMomentsTest();

// Earth mover's distance (aemd.cpp).
GxTest& emdTest();

// Motion templates (amotion.cpp).
GxTest& mhiGroup();
GxTest& mhiUpdateTest();
GxTest& mhiGradientTest();
GxTest& mhiGlobalTest();

// Distance transform (adistancetransform.cpp).
GxTest& distransTest();

// Drawing through both interfaces (adrawing.cpp).
GxTest& drawingCppTest();
GxTest& drawingCTest();

// Integral images (aintegral.cpp).
GxTest& integralTest();

// Fixed-level threshold (athreshold.cpp).
GxTest& threshTest();

// Colour conversion (acolor.cpp).
GxTest& colorGroup();
GxTest& colorGrayTest();
GxTest& colorYCrCbTest();
GxTest& colorHSVTest();
GxTest& colorHLSTest();
GxTest& colorXYZTest();
GxTest& colorLabTest();
GxTest& colorLuvTest();
GxTest& colorRGBTest();
GxTest& colorBayerTest();

// Planar subdivision (asubdiv.cpp).
GxTest& subdivTest();

// Image warping (awarp.cpp).
GxTest& warpGroup();
GxTest& warpResizeTest();
GxTest& warpAffineTest();
GxTest& warpPerspectiveTest();
GxTest& warpRemapTest();
GxTest& warpUndistortTest();
GxTest& warpUndistortMapTest();
GxTest& warpSubpixRectTest();
GxTest& warpSubpixQuadTest();

// Optical flow (aoptflow.cpp).
GxTest& optflowPyrLKTest();
GxTest& optflowAllTest();

// Segmentation (asegmentation.cpp, agrabcut.cpp, asnakes.cpp, awatershed.cpp).
GxTest& segmentationGrabcutTest();
GxTest& segmentationPyramidTest();
GxTest& snakeTest();
GxTest& segmentationWatershedTest();

// Tracking (atracking.cpp).
GxTest& trackGroup();
GxTest& trackCamShiftTest();
GxTest& trackMeanShiftTest();

// Kalman filter (akalman.cpp).
GxTest& kalmanTest();

// Stereo matching (astereomatching.cpp).
GxTest& stereoBMTest();
GxTest& stereoGCTest();
GxTest& stereoSGBMTest();

// Histograms (ahistograms.cpp).
GxTest& histGroup();
GxTest& histQueryTest();
GxTest& histMinMaxTest();
GxTest& histNormalizeTest();
GxTest& histThresholdTest();
GxTest& histCompareTest();
GxTest& histCalcTest();
GxTest& histBackProjectTest();
GxTest& histBackProjectPatchTest();
GxTest& histBayesianProbTest();

// Flood fill (afloodfill.cpp).
GxTest& floodFillTest();

// Moments (amoments.cpp).
GxTest& momentsRasterTest();
GxTest& momentsHuTest();

// Template matching (amatchtemplate.cpp).
GxTest& matchTemplateTest();

// Windows without checks (agui.cpp).
GxTest& guiOnlyTest();

// Chessboard tests (achessboard.cpp, achessboard_lists.cpp).
GxTest& chessboardDetectorTest();
GxTest& chessboardSubpixelTest();
GxTest& chessboardDetectorBadArgTest();
GxTest& chessboardDetectorTimingTest();

// POSIT (aposit.cpp).
GxTest& positTest();

// Bad-argument tests of the camera-geometry functions (acalibbadarg.cpp, aundistortbadarg.cpp).
GxTest& calibrationBadArgTest();
GxTest& rodriguesBadArgTest();
GxTest& projectPointsBadArgTest();
GxTest& undistortPointsBadArgTest();
GxTest& initUndistortRectifyMapBadArgTest();
GxTest& undistortBadArgTest();

// Stereo calibration and rectification (astereocalib.cpp).
GxTest& calibrateStereoCTest();
GxTest& calibrateStereoCppTest();

// Calibration from rendered boards (acalibartificial.cpp).
GxTest& calibrateCameraArtificialTest();

// Inpainting (ainpaint.cpp).
GxTest& inpaintTest();
