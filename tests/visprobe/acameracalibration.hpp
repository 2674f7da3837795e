// The camera-calibration tests on stored cases: the family base with its case loop and the
// plain-function member, which the bundle-adjustment test reuses.
#pragma once

#include <cstdio>

#include "gyts/gyts.h"

class GX_CameraCalibrationTest : public GxTest {
  public:
    GX_CameraCalibrationTest(const char* name, const char* funcs) : GxTest(name, funcs, "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }
    ~GX_CameraCalibrationTest() override { clear(); }
    void run(int start_from) override;
    void clear() override { GxTest::clear(); }

  protected:
    virtual void calibrate(int imageCount, int* pointCounts, int width, int height,
                           double* imagePoints, double* objectPoints, double* distortion,
                           double* cameraMatrix, double* translationVectors,
                           double* rotationMatrices, int flags) = 0;
    virtual void project(int pointCount, const double* objectPoints, const double* rotation,
                         const double* translation, const double* cameraMatrix,
                         const double* distortion, double* imagePoints) = 0;

    int calibrationFlags = 128;      // flags of the calibration calls
    bool progressBeforeCase = false; // progress at the start of each case, not after a pass

  private:
    // One case; returns its result code (0 passed).
    int runCase(FILE* f);
};

class GX_CameraCalibrationTest_C : public GX_CameraCalibrationTest {
  public:
    GX_CameraCalibrationTest_C()
        : GX_CameraCalibrationTest("calibrate-camera-c", "gxCalibrateCamera2") {}

  protected:
    GX_CameraCalibrationTest_C(const char* name, const char* funcs)
        : GX_CameraCalibrationTest(name, funcs) {}
    void calibrate(int imageCount, int* pointCounts, int width, int height, double* imagePoints,
                   double* objectPoints, double* distortion, double* cameraMatrix,
                   double* translationVectors, double* rotationMatrices, int flags) override;
    void project(int pointCount, const double* objectPoints, const double* rotation,
                 const double* translation, const double* cameraMatrix, const double* distortion,
                 double* imagePoints) override;
};
