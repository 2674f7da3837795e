// Bad-argument tests of the camera-geometry functions, each case a callable holding the
// arguments of one call.
#include <vector>

#include "badarg_callable.hpp"
#include "generator.hpp"
#include "gx/calib.h"
#include "gycore/arithm.h"
#include "gycore/arithm.hpp"
#include "gycore/mat.hpp"
#include "gycore/rng.h"

namespace {

// Every field zero: not a valid matrix header.
GxMat zeroHeader() {
    GxMat m;
    std::memset(&m, 0, sizeof m);
    return m;
}

// One call with its arguments stored as plain pointers, so a case is made by changing a field
// before the call. It owns nothing: the headers it points to must outlive the call.
struct Rodrigues2Call {
    const GxMat* src;
    GxMat* dst;
    GxMat* jacobian;
    void operator()() const { gxRodrigues2(src, dst, jacobian); }
};

// Runs a table of calls, each made from a valid one by replacing one argument, and gives
// run_functor_case the error code expected for it. The return values are summed, and run records a
// single result for the whole table.
class GX_Rodrigues2BadArgTest : public GX_CallableBadArgTest {
  public:
    GX_Rodrigues2BadArgTest() : GX_CallableBadArgTest("_3d-rodrigues-badarg", "gxRodrigues2", "") {}

  private:
    void run(int) override {
        start_cases();
        GxMat zero = zeroHeader();
        gx::Mat src(3, 1, GX_32FC1), dst(3, 3, GX_32FC1), jac(3, 9, GX_32FC1);
        // These headers refer to the memory of the gx::Mat objects above, which must therefore
        // stay in scope until the last case has run.
        GxMat s = src, d = dst, j = jac;
        // Each row spoils one argument of the valid call (src, dst, jacobian).
        struct Row {
            int code;
            const char* description;
            int rows, cols, type; // the replacement matrix; rows 0: a null or the zero header
            int slot;             // 0 src, 1 dst, 2 jacobian
        };
        // The row with 3, 2, GX_32FC1 and slot 1, for example, puts a 3 by 2 float matrix in place
        // of dst, leaves src and the jacobian valid, and expects GX_ERR_BAD_SIZE.
        const Row rows[] = {
            {GX_ERR_NULL_POINTER, "Src is zero pointer", 0, 0, 0, 0},
            {GX_ERR_NULL_POINTER, "Dst is zero pointer", 0, 0, 0, 1},
            {GX_ERR_UNSUPPORTED_FORMAT, "Bad src formart", 3, 1, GX_8UC1, 0},
            {GX_ERR_UNMATCHED_FORMATS, "Bad dst formart", 3, 1, GX_8UC1, 1},
            {GX_ERR_BAD_ARG, "Bad jacobian ", -1, 0, 0, 2},
            {GX_ERR_UNMATCHED_FORMATS, "Bad jacobian format", 3, 1, GX_8UC1, 2},
            {GX_ERR_UNMATCHED_FORMATS, "Bad jacobian format", 3, 1, GX_32FC2, 2},
            {GX_ERR_BAD_SIZE, "Bad jacobian format", 3, 1, GX_32FC1, 2},
            {GX_ERR_BAD_SIZE, "Bad src format", 1, 1, GX_32FC1, 0},
            {GX_ERR_BAD_SIZE, "Bad dst format", 2, 1, GX_32FC1, 1},
            {GX_ERR_BAD_SIZE, "Bad dst format", 3, 2, GX_32FC1, 1},
            {GX_ERR_BAD_SIZE, "Bad dst format", 3, 3, GX_32FC2, 1},
        };
        int errors = 0;
        for (const Row& r : rows) {
            // Each row starts again from the valid arguments, so a spoiled one does not carry over
            // into the next case.
            Rodrigues2Call call{&s, &d, &j};
            // Both stand outside the if below because call keeps a pointer to header, and header
            // refers to the memory of spoiled, until the case has run.
            gx::Mat spoiled;
            GxMat header;
            // The sign of rows selects the replacement: a negative value gives the zeroed header,
            // 0 a null pointer, and a positive value the real matrix built below.
            GxMat* replacement = r.rows < 0 ? &zero : nullptr;
            if (r.rows > 0) {
                spoiled = gx::Mat(r.rows, r.cols, r.type);
                header = spoiled;
                replacement = &header;
            }
            if (r.slot == 0) call.src = replacement;
            if (r.slot == 1) call.dst = replacement;
            if (r.slot == 2) call.jacobian = replacement;
            errors += run_functor_case(r.code, r.description, call);
        }
        // The matrix-to-vector direction with a destination of the wrong size.
        gx::Mat rotation(3, 3, GX_32FC1), wide(5, 5, GX_32FC1);
        GxMat rm = rotation, wm = wide;
        errors += run_functor_case(GX_ERR_BAD_SIZE, "Bad dst format", Rodrigues2Call{&rm, &wm, &j});
        // One result stands for all the cases, so the case descriptions are what tells them apart.
        ts->record_result(errors != 0 ? GxTS::RESULT_DIFFERS : GxTS::RESULT_OK, -1);
    }
};

// The width and height are separate fields so that a case can spoil just one of them; the GxSize
// is put together only at the call.
struct CalibrateCamera2Call {
    GxMat *objectPoints, *imagePoints, *pointCounts;
    int width, height;
    GxMat *cameraMatrix, *distortion, *rotationVectors, *translationVectors;
    int flags;
    void operator()() const {
        gxCalibrateCamera2(objectPoints, imagePoints, pointCounts, GxSize(width, height),
                           cameraMatrix, distortion, rotationVectors, translationVectors, flags);
    }
};

// Builds one valid calibration call for a single view and derives the cases from copies of it:
// null pointers, image sizes, element types, shapes and finally contents. Since the valid call is
// constant, the order of the cases matters only for the camera guesses, which share one array that
// is changed in place.
class GX_CameraCalibrationBadArgTest : public GX_CallableBadArgTest {
  public:
    GX_CameraCalibrationBadArgTest()
        : GX_CallableBadArgTest("calibrate-camera-c-badarg", "gxCalibrateCamera2", ""),
          imageSize(800, 600) {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

  private:
    // The board's true corners, rendered on first use: construction runs before main, so
    // the rendering waits for the run.
    const gx::Mat& boardCorners() {
        // An empty corners matrix means that nothing has been rendered yet. cornerGrid is set in
        // the same branch, so it is usable only after this method has been called.
        if (corners.empty()) {
            gx::Mat camera(3, 3, GX_32FC1, gx::Scalar(0));
            // The principal point is the middle of the image, (400, 300) for 800 by 600.
            camera.at<float>(0, 0) = 300, camera.at<float>(0, 2) = (float)(imageSize.width * 0.5);
            camera.at<float>(1, 1) = 300, camera.at<float>(1, 2) = (float)(imageSize.height * 0.5);
            camera.at<float>(2, 2) = 1;
            gx::Mat dist(1, 5, GX_32FC1, gx::Scalar(0));
            dist.at<float>(0, 0) = 1.2f, dist.at<float>(0, 1) = 0.2f;
            ChessboardImageGenerator generator(gx::Size(8, 6));
            cornerGrid = generator.cornerGridSize();
            gx::Mat background(imageSize.height, imageSize.width, GX_8UC1, gx::Scalar(0));
            std::vector<gx::Point2f> list;
            generator(background, camera, dist, list);
            // The inner matrix only points into list, which is destroyed at the end of this block.
            // The clone gives corners memory of its own.
            corners = gx::Mat(cornerGrid.height, cornerGrid.width, GX_32FC2, list.data()).clone();
        }
        return corners;
    }

    void run(int) override {
        start_cases();
        // This call has to come before the next line: until the board is rendered, cornerGrid is 0
        // by 0 and n would be 0.
        const gx::Mat& board = boardCorners();
        int n = cornerGrid.width * cornerGrid.height;
        GxMat zero = zeroHeader();
        // The point in row i and column j is (j, i, 0), a flat board with squares of side one. The
        // reshape below turns the grid into a single row of n points, in the same order as the
        // image points.
        gx::Mat objectPoints(cornerGrid.height, cornerGrid.width, GX_32FC3);
        for (int i = 0; i < cornerGrid.height; i++)
            for (int j = 0; j < cornerGrid.width; j++)
                objectPoints.at<gx::Vec3f>(i, j) = gx::Vec3f((float)j, (float)i, 0.f);
        objectPoints = objectPoints.reshape(3, 1);
        // The clone keeps the cached corners apart from whatever the calls do with their
        // arguments, so a later run finds them unchanged.
        gx::Mat imagePoints = board.clone().reshape(2, 1);
        // A single count means a single view, which is why rvecs and tvecs below hold one
        // three-channel element each.
        gx::Mat counts(1, 1, GX_32SC1, gx::Scalar(n));
        gx::Mat camera(3, 3, GX_32FC1), dist(5, 1, GX_32FC1), rvecs(1, 1, GX_32FC3),
            tvecs(1, 1, GX_32FC3);
        GxMat objH = objectPoints, imgH = imagePoints, cntH = counts, camH = camera, distH = dist,
              rH = rvecs, tH = tvecs;
        // The values follow the field order of CalibrateCamera2Call. Many neighbouring fields
        // share a type, so reordering them there would mix up arguments here without an error from
        // the compiler.
        const CalibrateCamera2Call valid{
            &objH, &imgH, &cntH, imageSize.width, imageSize.height, &camH, &distH, &rH, &tH, 0};
        int errors = 0;
        // Copies the valid call, lets change alter the copy, runs it and adds the outcome to
        // errors. The parameter is auto because each lambda passed in has a type of its own.
        auto with = [&](int code, const char* description, auto change) {
            CalibrateCamera2Call call = valid;
            change(call);
            errors += run_functor_case(code, description, call);
        };
        // A case of a spoiled matrix argument: a new matrix of the given shape in the field.
        std::vector<gx::Mat> keep;
        std::vector<GxMat> headers;
        // matrix returns addresses of elements of this vector, so it must not reallocate. The 32
        // places cover the 12 matrices made below, two for the counts and ten for the shapes; more
        // cases than that need a larger number.
        headers.reserve(32);
        // keep holds the element memory that the headers refer to. It may grow freely, because a
        // gx::Mat that is copied to a new place still refers to the same data.
        auto matrix = [&](int rows, int cols, int type) {
            keep.push_back(gx::Mat(rows, cols, type, gx::Scalar(0)));
            headers.push_back(keep.back());
            return &headers.back();
        };
        with(GX_ERR_BAD_ARG, "Zero passed in objPts", [](auto& c) { c.objectPoints = nullptr; });
        with(GX_ERR_BAD_ARG, "Zero passed in imgPts", [](auto& c) { c.imagePoints = nullptr; });
        with(GX_ERR_BAD_ARG, "Zero passed in npoints", [](auto& c) { c.pointCounts = nullptr; });
        with(GX_ERR_BAD_ARG, "Zero passed in cameraMatrix",
             [](auto& c) { c.cameraMatrix = nullptr; });
        with(GX_ERR_BAD_ARG, "Zero passed in distCoeffs", [](auto& c) { c.distortion = nullptr; });
        with(GX_ERR_OUT_OF_RANGE, "Bad image width", [](auto& c) { c.width = -1; });
        with(GX_ERR_OUT_OF_RANGE, "Bad image height", [](auto& c) { c.height = -1; });
        // The shape matches the valid count, so the element type is what this case is about: float
        // where an integer matrix is expected.
        GxMat* floatCount = matrix(1, 1, GX_32FC1);
        gxSetReal2D(floatCount, 0, 0, 1.0);
        with(GX_ERR_UNSUPPORTED_FORMAT, "Bad npoints format",
             [&](auto& c) { c.pointCounts = floatCount; });
        GxMat* squareCounts = matrix(3, 3, GX_32SC1);
        // Every entry holds the true count, which leaves the 3 by 3 shape as the reason for the
        // refusal.
        gxSet(squareCounts, gxScalarAll(n));
        with(GX_ERR_UNSUPPORTED_FORMAT, "Bad npoints size",
             [&](auto& c) { c.pointCounts = squareCounts; });
        // A pointer to the zeroed header is not null but leads to something that is no valid
        // matrix, so these two cases differ in kind from the null pointers above.
        with(GX_ERR_BAD_ARG, "Bad rvecs header", [&](auto& c) { c.rotationVectors = &zero; });
        with(GX_ERR_BAD_ARG, "Bad tvecs header", [&](auto& c) { c.translationVectors = &zero; });
        // Spoiled shapes, each a new matrix in one field.
        struct Shape {
            int code;
            const char* description;
            // A pointer to member lets a table row name the field to replace; c.*s.field below
            // writes the new matrix into that field of the copied call.
            GxMat* CalibrateCamera2Call::*field;
            int rows, cols, type;
        };
        // With one view in the valid call, 2 by 1 and 1 by 2 vectors hold one element too many.
        // The camera rows spoil first the type, then the row count, then the column count of a 3
        // by 3 matrix.
        const Shape shapes[] = {
            {GX_ERR_BAD_ARG, "Bad rvecs header", &CalibrateCamera2Call::rotationVectors, 2, 1,
             GX_32FC3},
            {GX_ERR_BAD_ARG, "Bad rvecs header", &CalibrateCamera2Call::rotationVectors, 1, 2,
             GX_32FC3},
            {GX_ERR_BAD_ARG, "Bad tvecs header", &CalibrateCamera2Call::translationVectors, 2, 1,
             GX_32FC3},
            {GX_ERR_BAD_ARG, "Bad tvecs header", &CalibrateCamera2Call::translationVectors, 1, 2,
             GX_32FC3},
            {GX_ERR_BAD_ARG, "Bad camearaMatrix header", &CalibrateCamera2Call::cameraMatrix, 3, 3,
             GX_32SC1},
            {GX_ERR_BAD_ARG, "Bad camearaMatrix header", &CalibrateCamera2Call::cameraMatrix, 2, 3,
             GX_32FC1},
            {GX_ERR_BAD_ARG, "Bad camearaMatrix header", &CalibrateCamera2Call::cameraMatrix, 3, 2,
             GX_64FC1},
            {GX_ERR_BAD_ARG, "Bad distCoeffs header", &CalibrateCamera2Call::distortion, 1, 5,
             GX_32SC1},
            {GX_ERR_BAD_ARG, "Bad distCoeffs header", &CalibrateCamera2Call::distortion, 2, 2,
             GX_64FC1},
            {GX_ERR_BAD_ARG, "Bad distCoeffs header", &CalibrateCamera2Call::distortion, 1, 6,
             GX_64FC1},
        };
        for (const Shape& s : shapes) {
            GxMat* m = matrix(s.rows, s.cols, s.type);
            with(s.code, s.description, [&](auto& c) { c.*s.field = m; });
        }
        // Camera matrices refused as a guess (flags 1); the entries carry over between cases.
        double a[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        GxMat guess;
        // guess is a header over a and not a copy, so whatever is written to a below is what the
        // next call sees.
        gxInitMatHeader(&guess, 3, 3, GX_64FC1, a);
        const int W = imageSize.width, H = imageSize.height;
        struct Entry {
            int index;
            double value;
        };
        // An index is row * 3 + column: 0 and 4 are the focal lengths, 2 and 5 the centre. The
        // first step is empty and leaves the matrix all zero; the fourth puts the centre at x =
        // 2.0 * 800 = 1600 in an image 800 wide. From the eighth step on, each step first sets the
        // entry spoiled by the one before it back to zero, so the steps cannot be reordered or
        // dropped singly.
        const std::vector<std::vector<Entry>> steps = {
            {},
            {{0, 500}, {4, 0}},
            {{0, 500}, {4, 500}, {2, -1}},
            {{0, 500}, {4, 500}, {2, 2.0 * W}},
            {{0, 500}, {4, 500}, {2, (double)(W / 2)}, {5, -1}},
            {{0, 500}, {4, 500}, {2, (double)(W / 2)}, {5, 2.0 * H}},
            {{0, 500}, {4, 500}, {2, (double)(W / 2)}, {5, (double)(H / 2)}, {1, 0.1}},
            {{1, 0}, {3, 0.1}},
            {{3, 0}, {6, 0.1}},
            {{6, 0}, {7, 0.1}},
            {{7, 0}, {8, 1.1}},
        };
        for (const std::vector<Entry>& step : steps) {
            for (const Entry& e : step) a[e.index] = e.value;
            with(GX_ERR_OUT_OF_RANGE, "Bad camearaMatrix data", [&](auto& c) {
                c.cameraMatrix = &guess;
                c.flags = 1;
            });
        }
        // Object points lifted off the plane at the first point.
        gx::Mat lifted = objectPoints.clone();
        for (int i = 0; i < lifted.rows; i++)
            lifted.at<gx::Vec3f>(0, i)[2] += (float)gx::theRNG() - 0.5f;
        GxMat liftedH = lifted;
        with(GX_ERR_BAD_ARG, "Bad objPts data", [&](auto& c) { c.objectPoints = &liftedH; });
        ts->record_result(errors != 0 ? GxTS::RESULT_DIFFERS : GxTS::RESULT_OK, -1);
    }

    gx::Size imageSize;
    gx::Size cornerGrid{0, 0};
    // Empty until boardCorners fills it, then kept for later runs of the same object.
    gx::Mat corners;
};

// Holds the inputs, the projected points and the five jacobian outputs of one call, again as
// pointers it does not own. The initialiser of valid in the test below relies on this field order.
struct ProjectPoints2Call {
    GxMat *objectPoints, *rotationVector, *translationVector, *cameraMatrix, *distortion,
        *imagePoints, *dpdrot, *dpdt, *dpdf, *dpdc, *dpddist;
    double aspectRatio;
    void operator()() const {
        gxProjectPoints2(objectPoints, rotationVector, translationVector, cameraMatrix, distortion,
                         imagePoints, dpdrot, dpdt, dpdf, dpdc, dpddist, aspectRatio);
    }
};

// Works like the calibration test, but all cases fit one table whose rows name a field and the
// pointer to put there. The camera and distortion are set in the constructor, and run works on
// clones of them.
class GX_ProjectPoints2BadArgTest : public GX_CallableBadArgTest {
  public:
    GX_ProjectPoints2BadArgTest()
        : GX_CallableBadArgTest("projectPoints-badarg", "gxProjectPoints2", ""),
          cameraMatrix(3, 3, GX_32FC1, gx::Scalar(0)), distortion(1, 5, GX_32FC1, gx::Scalar(0)) {
        cameraMatrix.at<float>(0, 0) = 300, cameraMatrix.at<float>(0, 2) = 400;
        cameraMatrix.at<float>(1, 1) = 300, cameraMatrix.at<float>(1, 2) = 300;
        cameraMatrix.at<float>(2, 2) = 1;
        distortion.at<float>(0, 0) = 1.2f, distortion.at<float>(0, 1) = 0.2f;
    }

  private:
    void run(int) override {
        start_cases();
        GxMat zero = zeroHeader();
        gx::Mat image(1, 10, GX_32FC2), object(1, 10, GX_32FC3);
        // Coordinates from 1 up to 10, together with the zero rotation and translation below, keep
        // each point at a depth of at least 1, so the valid projection has no division by zero.
        gx::theRNG().fill(object, gx::RNG::UNIFORM, gx::Scalar::all(1), gx::Scalar::all(10));
        gx::Mat rvec(3, 1, GX_32FC1, gx::Scalar(0)), tvec(1, 3, GX_32FC1, gx::Scalar(0));
        gx::Mat camera = cameraMatrix.clone(), dist = distortion.clone();
        // Ten points give twenty projected coordinates, an x and a y each, so the valid jacobians
        // have 20 rows. Their column counts depend on the parameter they differentiate by.
        gx::Mat dr(20, 3, GX_32FC1), dt(20, 3, GX_32FC1), df(20, 2, GX_32FC1), dc(20, 2, GX_32FC1),
            dk(20, 4, GX_32FC1);
        GxMat imgH = image, objH = object, rH = rvec, tH = tvec, aH = camera, kH = dist, drH = dr,
              dtH = dt, dfH = df, dcH = dc, dkH = dk;
        const ProjectPoints2Call valid{&objH, &rH,  &tH,  &aH,  &kH,  &imgH,
                                       &drH,  &dtH, &dfH, &dcH, &dkH, 1.0};
        std::vector<gx::Mat> keep;
        std::vector<GxMat> headers;
        // The table stores addresses of elements of this vector, so it must not reallocate. 15
        // matrices are made, four shared ones and eleven inside the table, which fits in the 32
        // places.
        headers.reserve(32);
        auto matrix = [&](int rows, int cols, int type) {
            keep.push_back(gx::Mat(rows, cols, type));
            headers.push_back(keep.back());
            return &headers.back();
        };
        // The bad matrices that several cases share.
        GxMat* intJacobian = matrix(20, 3, GX_32SC1);
        // dr.cols is 3, so this is a 4 by 3 matrix, the next one 3 by 7 and the last 4 by 2. None
        // of them has the 20 rows of the valid jacobians.
        GxMat* tallJacobian3 = matrix(dr.cols + 1, 3, GX_32FC1);
        GxMat* wideJacobian = matrix(dr.cols, 7, GX_32FC1);
        GxMat* tallJacobian2 = matrix(dr.cols + 1, 2, GX_32FC1);
        using Field = GxMat* ProjectPoints2Call::*;
        struct Row {
            int code;
            const char* description;
            Field field;
            GxMat* value;
        };
        // The last row sets distortion to null while dpddist keeps its valid matrix, which asks
        // for derivatives by coefficients that were not given. It alone expects
        // GX_ERR_NULL_POINTER; the other rows expect GX_ERR_BAD_ARG, also for their null pointers.
        const Row rows[] = {
            {GX_ERR_BAD_ARG, "Zero objectPoints", &ProjectPoints2Call::objectPoints, nullptr},
            {GX_ERR_BAD_ARG, "Zero r_vec", &ProjectPoints2Call::rotationVector, nullptr},
            {GX_ERR_BAD_ARG, "Zero t_vec", &ProjectPoints2Call::translationVector, nullptr},
            {GX_ERR_BAD_ARG, "Zero camMat", &ProjectPoints2Call::cameraMatrix, nullptr},
            {GX_ERR_BAD_ARG, "Zero imagePoints", &ProjectPoints2Call::imagePoints, nullptr},
            {GX_ERR_BAD_ARG, "Bad rvec format", &ProjectPoints2Call::rotationVector,
             matrix(rvec.rows, rvec.cols, GX_32SC1)},
            {GX_ERR_BAD_ARG, "Bad rvec format", &ProjectPoints2Call::rotationVector,
             matrix(2, 2, GX_32FC1)},
            {GX_ERR_BAD_ARG, "Bad rvec format", &ProjectPoints2Call::rotationVector,
             matrix(rvec.rows, rvec.cols, GX_32FC2)},
            {GX_ERR_BAD_ARG, "Bad tvec format", &ProjectPoints2Call::translationVector,
             matrix(tvec.rows, tvec.cols, GX_32SC1)},
            {GX_ERR_BAD_ARG, "Bad tvec format", &ProjectPoints2Call::translationVector,
             matrix(2, 2, GX_32FC1)},
            {GX_ERR_BAD_ARG, "Bad tvec format", &ProjectPoints2Call::translationVector,
             matrix(1, 1, GX_32FC2)},
            {GX_ERR_BAD_ARG, "Bad A format", &ProjectPoints2Call::cameraMatrix,
             matrix(camera.rows, camera.cols, GX_32SC1)},
            {GX_ERR_BAD_ARG, "Bad A format", &ProjectPoints2Call::cameraMatrix,
             matrix(2, 2, GX_32FC1)},
            {GX_ERR_BAD_ARG, "Bad distCoeffs format", &ProjectPoints2Call::distortion, &zero},
            {GX_ERR_BAD_ARG, "Bad distCoeffs format", &ProjectPoints2Call::distortion,
             matrix(dist.rows, dist.cols, GX_32SC1)},
            {GX_ERR_BAD_ARG, "Bad distCoeffs format", &ProjectPoints2Call::distortion,
             matrix(2, 2, GX_32FC1)},
            {GX_ERR_BAD_ARG, "Bad distCoeffs format", &ProjectPoints2Call::distortion,
             matrix(1, 7, GX_32FC1)},
            {GX_ERR_BAD_ARG, "Bad dpdr format", &ProjectPoints2Call::dpdrot, &zero},
            {GX_ERR_BAD_ARG, "Bad dpdr format", &ProjectPoints2Call::dpdrot, intJacobian},
            {GX_ERR_BAD_ARG, "Bad dpdr format", &ProjectPoints2Call::dpdrot, tallJacobian3},
            {GX_ERR_BAD_ARG, "Bad dpdr format", &ProjectPoints2Call::dpdrot, wideJacobian},
            {GX_ERR_BAD_ARG, "Bad dpdt format", &ProjectPoints2Call::dpdt, &zero},
            {GX_ERR_BAD_ARG, "Bad dpdt format", &ProjectPoints2Call::dpdt, intJacobian},
            {GX_ERR_BAD_ARG, "Bad dpdt format", &ProjectPoints2Call::dpdt, tallJacobian3},
            {GX_ERR_BAD_ARG, "Bad dpdt format", &ProjectPoints2Call::dpdt, wideJacobian},
            {GX_ERR_BAD_ARG, "Bad dpdf format", &ProjectPoints2Call::dpdf, &zero},
            {GX_ERR_BAD_ARG, "Bad dpdf format", &ProjectPoints2Call::dpdf, intJacobian},
            {GX_ERR_BAD_ARG, "Bad dpdf format", &ProjectPoints2Call::dpdf, tallJacobian2},
            {GX_ERR_BAD_ARG, "Bad dpdf format", &ProjectPoints2Call::dpdf, wideJacobian},
            {GX_ERR_BAD_ARG, "Bad dpdc format", &ProjectPoints2Call::dpdc, &zero},
            {GX_ERR_BAD_ARG, "Bad dpdc format", &ProjectPoints2Call::dpdc, intJacobian},
            {GX_ERR_BAD_ARG, "Bad dpdc format", &ProjectPoints2Call::dpdc, tallJacobian2},
            {GX_ERR_BAD_ARG, "Bad dpdc format", &ProjectPoints2Call::dpdc, wideJacobian},
            {GX_ERR_BAD_ARG, "Bad dpdk format", &ProjectPoints2Call::dpddist, &zero},
            {GX_ERR_BAD_ARG, "Bad dpdk format", &ProjectPoints2Call::dpddist, intJacobian},
            {GX_ERR_BAD_ARG, "Bad dpdk format", &ProjectPoints2Call::dpddist, tallJacobian2},
            {GX_ERR_BAD_ARG, "Bad dpdk format", &ProjectPoints2Call::dpddist, wideJacobian},
            {GX_ERR_NULL_POINTER, "distCoeffs is NULL while dpdk is not",
             &ProjectPoints2Call::distortion, nullptr},
        };
        int errors = 0;
        for (const Row& r : rows) {
            // A new copy for each row, so the field written through the pointer to member is the
            // only one that differs from the valid call.
            ProjectPoints2Call call = valid;
            call.*r.field = r.value;
            errors += run_functor_case(r.code, r.description, call);
        }
        ts->record_result(errors != 0 ? GxTS::RESULT_DIFFERS : GxTS::RESULT_OK, -1);
    }

    // Filled by the constructor and only cloned in run, so repeated runs start from the same
    // values.
    gx::Mat cameraMatrix, distortion;
};

} // namespace

VISPROBE_TEST(calibrationBadArgTest, GX_CameraCalibrationBadArgTest)
VISPROBE_TEST(projectPointsBadArgTest, GX_ProjectPoints2BadArgTest)
VISPROBE_TEST(rodriguesBadArgTest, GX_Rodrigues2BadArgTest)
