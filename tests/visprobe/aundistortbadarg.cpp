// Bad-argument tests of undistortion: points, rectification maps and images. Every case
// expects the assertion code.
#include <vector>

#include "gx/calib.h"
#include "gx/calib.hpp"
#include "gx/geometric.h"
#include "gx/geometric.hpp"
#include "visprobe.hpp"

namespace {

// Feeds malformed arguments to three undistortion entry points and counts the cases that do not
// end in the assertion code. In each test, run() builds valid arguments, spoils one aspect for a
// case and calls run_test_case; run_func() takes no parameters and reads what run() left in the
// members. The members must therefore be complete before run_test_case is called. The
// useClassInterface flag decides whether run_func() uses the gx:: matrices or the plain GxMat
// pointers. A nonzero error count fails the test as a whole.
const int kAssert = GX_ERR_ASSERT;

// The camera setup the three tests share (64F): camera, distortion (4 coefficients), new
// camera and rectification rotation of an 800 x 600 image.
struct CameraSetup {
    double camera[9] = {150, 0, 400, 0, 300, 300, 0, 0, 1};
    double distortion[4] = {0.01, 0.02, 0.001, 0.0005};
    double newCamera[9] = {155, 0, 416, 0, 310, 312, 0, 0, 1};
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // These headers refer to the arrays above, so the setup must outlive every pointer taken to
    // them. A copied CameraSetup would carry headers that still point at the arrays of the object
    // it was copied from.
    GxMat cameraHeader, distortionHeader, newCameraHeader, rotationHeader;
    CameraSetup() {
        gxInitMatHeader(&cameraHeader, 3, 3, GX_64FC1, camera);
        gxInitMatHeader(&distortionHeader, 1, 4, GX_64FC1, distortion);
        gxInitMatHeader(&newCameraHeader, 3, 3, GX_64FC1, newCamera);
        gxInitMatHeader(&rotationHeader, 3, 3, GX_64FC1, rotation);
    }
};

// The new camera of the map and image tests, computed from the image size in single
// precision.
void setNewCamera(CameraSetup& s, int w, int h) {
    s.newCamera[0] = 155, s.newCamera[4] = 310;
    // For 800 x 600 this gives 800 / 50 + 400 = 416 and 600 / 50 + 300 = 312. Writing to the array
    // is enough, because newCameraHeader refers to the same storage.
    s.newCamera[2] = (float)(w / 50.0f + w * 0.5f), s.newCamera[5] = (float)(h / 50.0f + h * 0.5f);
}

// Keeps two parallel argument sets, one for each interface. The plain cases run first, and the
// class-interface cases follow once the flag is switched.
class GX_UndistortPointsBadArgTest : public GxBadArgTest {
  public:
    GX_UndistortPointsBadArgTest()
        : GxBadArgTest("undistort-points-badarg", "gxUndistortPoints", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

  private:
    void run_func() override {
        if (useClassInterface)
            gx::undistortPoints(srcPoints, dstPointList, cameraMatrix, distortion, rotation,
                                newCameraMatrix);
        else
            gxUndistortPoints(plainSrc, plainDst, plainCamera, plainDistortion, plainRotation,
                              plainNewCamera);
    }

    void run(int) override {
        imageSize = gx::Size(800, 600);
        CameraSetup s;
        // Eight doubles make the four two-channel points that the 1 x 4 headers below describe.
        // The destination needs no initial values because it is only an output.
        double srcData[8] = {200, 150, 0, 0, 0, 0, 0, 0}, dstData[8];
        GxMat src, dst;
        gxInitMatHeader(&src, 1, 4, GX_64FC2, srcData);
        gxInitMatHeader(&dst, 1, 4, GX_64FC2, dstData);
        PxlImage* image = gxCreateImage(GxSize(800, 600), PXL_DEPTH_8U, 3);
        // The cast only relabels the pointer: the object behind it is still an image header. It
        // serves as the "not a GxMat" argument and must not be read as a matrix here.
        GxMat* asMat = (GxMat*)image;
        // Restores all six plain pointers to valid arguments, so that a case differs from a good
        // call only in what it changes afterwards.
        auto reset = [&] {
            plainCamera = &s.cameraHeader, plainDistortion = &s.distortionHeader;
            plainRotation = &s.rotationHeader, plainNewCamera = &s.newCameraHeader;
            plainSrc = &src, plainDst = &dst;
        };
        useClassInterface = false;
        int errors = 0;
        // One case: the named plain argument replaced by a new matrix of that shape (rows 0:
        // the image header).
        struct Row {
            const char* description;
            // Address of the member pointer to replace, which lets one table spoil different
            // arguments through the same helper.
            GxMat** slot;
            int rows, cols, type;
        };
        const Row rows[] = {
            {"Input data is not GxMat*", &plainSrc, 0, 0, 0},
            {"Output data is not GxMat*", &plainDst, 0, 0, 0},
            {"Invalid input data matrix size", &plainSrc, 2, 3, GX_64FC1},
            {"Invalid output data matrix size", &plainDst, 2, 3, GX_64FC1},
        };
        // Each case adds 0 or 1, so a failing case does not stop the ones after it.
        for (const Row& r : rows)
            errors += spoiled(reset, r.slot, r.rows, r.cols, r.type, asMat, r.description);
        {
            reset();
            // Four elements against three give the size mismatch. The headers live only in this
            // block, so plainSrc and plainDst dangle after it until the next reset, which
            // spoiled() performs before it runs anything.
            gx::Mat a(4, 1, GX_64FC1), b(1, 3, GX_64FC1);
            GxMat ha = a, hb = b;
            plainSrc = &ha, plainDst = &hb;
            errors += run_test_case(kAssert, "Output and input data sizes mismatch") != 0;
        }
        // The shapes miss the valid ones in CameraSetup narrowly: a 4 x 3 rotation has one row too
        // many, a 3 x 2 one lacks a column, and a 1 x 6 distortion holds six coefficients where
        // the valid one holds four.
        const Row more[] = {
            {"Invalid output data matrix type", &plainDst, 1, 3, GX_32SC1},
            {"Invalid input data matrix type", &plainSrc, 1, 3, GX_32SC1},
            {"Invalid camera data matrix size", &plainCamera, 2, 3, GX_64FC1},
            {"Invalid camera data matrix size", &plainCamera, 3, 4, GX_64FC1},
            {"Camera data is not GxMat*", &plainCamera, 0, 0, 0},
            {"Distortion coefficients data is not GxMat*", &plainDistortion, 0, 0, 0},
            {"Invalid distortion coefficients data matrix size", &plainDistortion, 1, 6, GX_64FC1},
            {"Invalid distortion coefficients data matrix size", &plainDistortion, 3, 3, GX_64FC1},
            {"R data is not GxMat*", &plainRotation, 0, 0, 0},
            {"Invalid R data matrix size", &plainRotation, 4, 3, GX_64FC1},
            {"Invalid R data matrix size", &plainRotation, 3, 2, GX_64FC1},
            {"P data is not GxMat*", &plainNewCamera, 0, 0, 0},
            {"Invalid P data matrix size", &plainNewCamera, 4, 3, GX_64FC1},
            {"Invalid P data matrix size", &plainNewCamera, 3, 2, GX_64FC1},
        };
        for (const Row& r : more)
            errors += spoiled(reset, r.slot, r.rows, r.cols, r.type, asMat, r.description);

        reset();
        // From here on run_func() reads the gx::Mat members, so they have to be filled before the
        // first case below.
        useClassInterface = true;
        cameraMatrix = gx::Mat(&s.cameraHeader), distortion = gx::Mat(&s.distortionHeader);
        newCameraMatrix = gx::Mat(&s.newCameraHeader), rotation = gx::Mat(&s.rotationHeader);
        // The 2 x 2 matrix is neither a single row nor a single column of points. The other has a
        // plausible 1 x 4 shape, so its 64-bit type is what the second case is about.
        gx::Mat small(2, 2, GX_32FC2), wrongType(1, 4, GX_64FC2);
        srcPoints = small;
        errors += run_test_case(kAssert, "Invalid input data matrix size") != 0;
        srcPoints = wrongType;
        errors += run_test_case(kAssert, "Invalid input data matrix type") != 0;
        // The argument in this case is an empty, default-constructed matrix.
        srcPoints = gx::Mat();
        errors += run_test_case(kAssert, "Input data matrix is not continuous") != 0;
        ts->record_result(errors > 0 ? GxTS::RESULT_CHECK_FAILED : GxTS::RESULT_OK, -1);
        // The image was handed out as an argument in the plain cases, so it can be released only
        // after the last of them.
        gxReleaseImage(&image);
    }

    // Runs one plain case with *slot replaced (rows 0: by the image header), then resets.
    template <typename Reset>
    int spoiled(Reset& reset, GxMat** slot, int rows, int cols, int type, GxMat* image,
                const char* description) {
        // The reset must come before the slot is replaced, since it would otherwise overwrite the
        // spoiled argument.
        reset();
        // Declared outside the branch so that the matrix and its header both live until the case
        // has run.
        gx::Mat m;
        GxMat header;
        if (rows == 0) {
            *slot = image;
        } else {
            m = gx::Mat(rows, cols, type);
            header = m;
            *slot = &header;
        }
        int failed = run_test_case(kAssert, description) != 0;
        // Drops the pointer to the local header before it goes out of scope.
        reset();
        return failed;
    }

    gx::Size imageSize{0, 0};
    bool useClassInterface = false;
    // Non-owning: they point at locals of run() and are meaningful only while it executes.
    GxMat *plainCamera = nullptr, *plainRotation = nullptr, *plainNewCamera = nullptr,
          *plainDistortion = nullptr, *plainSrc = nullptr, *plainDst = nullptr;
    gx::Mat cameraMatrix, rotation, newCameraMatrix, distortion, srcPoints;
    std::vector<gx::Point2f> dstPointList;
};

// All four cases go through the class interface. Each starts from a full reset and then replaces
// one argument.
class GX_InitUndistortRectifyMapBadArgTest : public GxBadArgTest {
  public:
    GX_InitUndistortRectifyMapBadArgTest()
        : GxBadArgTest("undistort-undistort_rectify_map-badarg", "gxInitUndistortRectifyMap", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

  private:
    void run_func() override {
        if (useClassInterface)
            gx::initUndistortRectifyMap(cameraMatrix, distortion, rotation, newCameraMatrix,
                                        imageSize, map1Type, map1, map2);
        else
            gxInitUndistortRectifyMap(plainCamera, plainDistortion, plainRotation, plainNewCamera,
                                      plainMapX, plainMapY);
    }

    void run(int) override {
        imageSize = gx::Size(800, 600);
        CameraSetup s;
        setNewCamera(s, imageSize.width, imageSize.height);
        std::vector<float> bufX((size_t)800 * 600), bufY((size_t)800 * 600);
        GxMat mapX, mapY;
        // 600 rows of 800 floats, with a row step of 800 * 4 = 3200 bytes. The vectors own the
        // pixels and must outlive the headers and the matrices built on them.
        gxInitMatHeader(&mapX, 600, 800, GX_32FC1, bufX.data(), 800 * 4);
        gxInitMatHeader(&mapY, 600, 800, GX_32FC1, bufY.data(), 800 * 4);
        plainCamera = &s.cameraHeader, plainDistortion = &s.distortionHeader;
        plainRotation = &s.rotationHeader, plainNewCamera = &s.newCameraHeader;
        plainMapX = &mapX, plainMapY = &mapY;
        map1Type = GX_32FC1;
        useClassInterface = true;
        // Valid originals kept apart from the members, because the cases assign over the members.
        const gx::Mat camera(&s.cameraHeader), dist(&s.distortionHeader),
            newCamera(&s.newCameraHeader), rot(&s.rotationHeader);
        auto reset = [&] {
            cameraMatrix = camera, distortion = dist, newCameraMatrix = newCamera, rotation = rot;
            // The maps are outputs of the tested call, so they are rebuilt together with the
            // requested type.
            map1 = gx::Mat(&mapX), map2 = gx::Mat(&mapY), map1Type = GX_32FC1;
        };
        int errors = 0;
        reset();
        // Only the requested type changes here; the maps themselves remain GX_32FC1.
        map1Type = GX_64FC1;
        errors += run_test_case(kAssert, "Invalid map matrix type") != 0;
        reset();
        cameraMatrix = gx::Mat(3, 2, GX_32FC1);
        errors += run_test_case(kAssert, "Invalid camera data matrix size") != 0;
        reset();
        rotation = gx::Mat(4, 3, GX_32FC1);
        errors += run_test_case(kAssert, "Invalid R data matrix size") != 0;
        reset();
        // Six coefficients in a column, against four in the valid setup.
        distortion = gx::Mat(6, 1, GX_32FC1);
        errors += run_test_case(kAssert, "Invalid distortion coefficients data matrix size") != 0;
        reset();
        ts->record_result(errors > 0 ? GxTS::RESULT_CHECK_FAILED : GxTS::RESULT_OK, -1);
    }

    gx::Size imageSize{0, 0};
    bool useClassInterface = false;
    GxMat *plainCamera = nullptr, *plainRotation = nullptr, *plainNewCamera = nullptr,
          *plainDistortion = nullptr, *plainMapX = nullptr, *plainMapY = nullptr;
    gx::Mat cameraMatrix, rotation, newCameraMatrix, distortion, map1, map2;
    int map1Type = 0;
};

// Both cases use the plain interface and vary only the source and destination. The camera pointers
// are set once, so no reset is needed between cases.
class GX_UndistortBadArgTest : public GxBadArgTest {
  public:
    GX_UndistortBadArgTest() : GxBadArgTest("undistort-badarg", "gxUndistort2", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

  private:
    void run_func() override {
        if (useClassInterface)
            gx::undistort(src, dst, cameraMatrix, distortion, newCameraMatrix);
        else
            gxUndistort2(plainSrc, plainDst, plainCamera, plainDistortion, plainNewCamera);
    }

    void run(int) override {
        imageSize = gx::Size(800, 600);
        CameraSetup s;
        setNewCamera(s, imageSize.width, imageSize.height);
        plainCamera = &s.cameraHeader, plainDistortion = &s.distortionHeader;
        plainNewCamera = &s.newCameraHeader;
        useClassInterface = false;
        struct Row {
            const char* description;
            int srcRows, srcCols, srcType, dstRows, dstCols, dstType;
        };
        // Each row breaks one agreement: the first differs by a single column (600 against 601)
        // with equal types, the second only in type with equal sizes.
        const Row rows[] = {
            {"Input and output data matrix sizes mismatch", 800, 600, GX_32FC1, 800, 601, GX_32FC1},
            {"Input and output data matrix types mismatch", 800, 600, GX_32FC1, 800, 600, GX_64FC1},
        };
        int errors = 0;
        for (const Row& r : rows) {
            // The matrices and their headers last for one iteration, and the pointers are set anew
            // in the next one.
            gx::Mat a(r.srcRows, r.srcCols, r.srcType), b(r.dstRows, r.dstCols, r.dstType);
            GxMat ha = a, hb = b;
            plainSrc = &ha, plainDst = &hb;
            errors += run_test_case(kAssert, r.description) != 0;
        }
        ts->record_result(errors > 0 ? GxTS::RESULT_CHECK_FAILED : GxTS::RESULT_OK, -1);
    }

    gx::Size imageSize{0, 0};
    bool useClassInterface = false;
    GxMat *plainCamera = nullptr, *plainNewCamera = nullptr, *plainDistortion = nullptr,
          *plainSrc = nullptr, *plainDst = nullptr;
    gx::Mat cameraMatrix, newCameraMatrix, distortion, src, dst;
};

} // namespace

// The test classes are in an unnamed namespace, so they can be named only within this source file.
VISPROBE_TEST(undistortPointsBadArgTest, GX_UndistortPointsBadArgTest)
VISPROBE_TEST(initUndistortRectifyMapBadArgTest, GX_InitUndistortRectifyMapBadArgTest)
VISPROBE_TEST(undistortBadArgTest, GX_UndistortBadArgTest)
