// The default new camera matrix, undistortion of points and the undistort-rectify maps, on
// random cameras, distortions, rotations and projections.
#include <cmath>
#include <vector>

#include "gx/calib.hpp"
#include "gycore/arithm.h"
#include "gycore/array.h"
#include "visprobe.hpp"
#include "vpref.hpp"

namespace {

const double kPi = 3.141592653589793;

// Each call works on the shared random state, so the order of draws decides a case's values;
// adding or moving one changes what follows.
double fraction(GxTS* ts) {
    return gxTsRandomFraction(&ts->random_state);
}

// The random camera of the undistortion tests, row-major 3 x 3.
void randomCamera(GxTS* ts, GxSize size, double a[9]) {
    // The focal length follows the longer side S: the divisor runs from 0.9 down to 0.3, so S =
    // 900 gives fx between 1000 and 3000. fy is 0.7 to 1.3 times fx, and the principal point lies
    // within 5 pixels of the image centre on each axis.
    const double W = size.width, H = size.height, S = std::max(W, H);
    const double aspect = 0.6 * fraction(ts) + 0.7;
    const double px = (W - 1) * 0.5 + 10 * fraction(ts) - 5;
    const double py = (H - 1) * 0.5 + 10 * fraction(ts) - 5;
    const double fx = S / (0.9 - 0.6 * fraction(ts)), fy = aspect * fx;
    const double m[9] = {fx, 0, px, 0, fy, py, 0, 0, 1};
    std::copy(m, m + 9, a);
}

// k1, k2 (k1 k2 never positive), then p1, p2 (and k3 for n > 4) in three quarters of the cases.
void randomDistortion(GxTS* ts, int n, double k[5]) {
    // Clears all five, so the entries not drawn below are defined as zero, including k[4] when
    // only four coefficients are in use.
    for (int i = 0; i < 5; i++) k[i] = 0;
    k[0] = 0.06 * fraction(ts) - 0.03;
    k[1] = 0.06 * fraction(ts) - 0.03;
    // Opposite signs make the two radial terms work against each other: 0.02 and 0.01 become 0.02
    // and -0.01.
    if (k[0] * k[1] > 0) k[1] = -k[1];
    if (gxTsRandomWord(&ts->random_state) & 3) {
        k[2] = 0.004 * fraction(ts) - 0.002;
        k[3] = 0.004 * fraction(ts) - 0.002;
        if (n > 4) k[4] = 0.004 * fraction(ts) - 0.002;
    }
}

GxSize randomImageSize(GxTS* ts) {
    // Masking with 2047 gives 0 to 2047, and the added 1 rules out an empty image, so each side is
    // 1 to 2048.
    const int w = (int)(gxTsRandomWord(&ts->random_state) & 2047) + 1;
    const int h = (int)(gxTsRandomWord(&ts->random_state) & 2047) + 1;
    return GxSize(w, h);
}

// Distortion size: a column or a row of 4 or 5 coefficients.
GxSize randomDistortionSize(GxTS* ts) {
    const unsigned a = gxTsRandomWord(&ts->random_state), b = gxTsRandomWord(&ts->random_state);
    const int n = b & 1 ? 4 : 5;
    // GxSize takes the width first, so (1, n) is a column of n rows and (n, 1) a single row.
    return a & 1 ? GxSize(1, n) : GxSize(n, 1);
}

int floatType(GxTS* ts) {
    return gxTsRandomWord(&ts->random_state) & 1 ? GX_64FC1 : GX_32FC1;
}

bool libraryFlag(GxTS* ts) {
    // Draws through gxTsLibRandomWord, not gxTsRandomWord as the other helpers do, but on the same
    // random_state. Swapping the two calls could change the cases.
    return gxTsLibRandomWord(&ts->random_state) & 1;
}

void store(const double* v, int rows, int cols, GxMat* dst) {
    // Wraps v in a 64-bit header, so callers can compute in double and leave the conversion to the
    // type chosen for dst to gxTsConvert. v must hold rows * cols values in row order; the cast
    // drops const only because the header takes a plain pointer, as v is just the source.
    GxMat h = gxMat(rows, cols, GX_64FC1, (void*)v);
    gxTsConvert(&h, dst);
}

// ---- default new camera matrix --------------------------------------------------------------

class GX_DefaultNewCameraMatrixTest : public GxArrTest {
  public:
    GX_DefaultNewCameraMatrixTest()
        : GxArrTest("undistort-getDefaultNewCameraMatrix", "getDefaultNewCameraMatrix", "") {
        // One slot per group, which must exist before get_test_array_types_and_sizes writes to
        // index 0 of each.
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT}) array_groups[g].push_back(nullptr);
    }

  protected:
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        matrixType = gxTsRandomWord(&ts->random_state) & 1 ? GX_64FC1 : GX_32FC1;
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT}) {
            types[g][0] = matrixType;
            sizes[g][0] = GxSize(3, 3);
        }
    }
    int prepare_test_case(int test_case_idx) override {
        const int code = GxArrTest::prepare_test_case(test_case_idx);
        if (code <= 0) return code;
        imageSize = randomImageSize(ts);
        centerPrincipalPoint = gxTsRandomWord(&ts->random_state) & 1;
        double a[9];
        randomCamera(ts, imageSize, a);
        store(a, 3, 3, matrix_at(GROUP_IN, 0));
        cameraMatrix = gx::Mat(matrix_at(GROUP_IN, 0));
        return code;
    }
    void run_func() override {
        newCameraMatrix = gx::getDefaultNewCameraMatrix(
            cameraMatrix, gx::Size(imageSize.width, imageSize.height), centerPrincipalPoint);
    }
    void prepare_to_validation(int) override {
        // Converts the result to the type chosen for this case, so that the output and expected
        // arrays match in type whatever depth the library returned.
        GxMat result = gx::toGxMat(newCameraMatrix);
        gxTsConvert(&result, matrix_at(GROUP_OUT, 0));
        // Without centring, the function is expected to hand the camera matrix back unchanged.
        if (!centerPrincipalPoint) {
            gxCopy(matrix_at(GROUP_IN, 0), matrix_at(GROUP_EXPECTED_OUT, 0));
            return;
        }
        GxMat* in = matrix_at(GROUP_IN, 0);
        // With centring, the focal lengths stay and only the principal point moves to the middle
        // of the pixel grid: a width of 640 gives 319.5. The focal lengths are read back from the
        // stored input, so they carry the same float rounding as the matrix the function received.
        const double e[9] = {vpGet(in, 0, 0),
                             0,
                             (imageSize.width - 1) * 0.5,
                             0,
                             vpGet(in, 1, 1),
                             (imageSize.height - 1) * 0.5,
                             0,
                             0,
                             1};
        store(e, 3, 3, matrix_at(GROUP_EXPECTED_OUT, 0));
    }

  private:
    GxSize imageSize;
    gx::Mat cameraMatrix, newCameraMatrix;
    int matrixType = GX_64FC1;
    bool centerPrincipalPoint = false;
};

// ---- undistortion of points -----------------------------------------------------------------

// Maps ideal points back to distorted pixels: through P (or the identity), the inverse of R
// (or the identity), the distortion (or none) and the camera matrix A.
void distortPoints(const std::vector<double>& points, const GxMat* A, const GxMat* d,
                   const GxMat* R, const GxMat* P, std::vector<double>* out) {
    // The defaults are identities, so a null P or R needs no special case further down. p has room
    // for a 3 x 4 matrix, but its default is laid out in rows of three.
    double a[9], p[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, ir[9];
    double k[5] = {0, 0, 0, 0, 0};
    GxMat ah = gxMat(3, 3, GX_64FC1, a);
    gxTsConvert(A, &ah);
    // Row length of p, used in its indices below. It is 3 when P is null, which matches the layout
    // of the default identity.
    const int pc = P && P->cols != 3 ? 4 : 3;
    if (P) {
        GxMat ph = gxMat(3, pc, GX_64FC1, p);
        gxTsConvert(P, &ph);
    }
    if (R) {
        GxMat rh = gxMat(3, 3, GX_64FC1, r);
        gxTsConvert(R, &rh);
    }
    // Built from r after the optional conversion, so this inverts either the given rotation or the
    // identity.
    GxMat rh = gxMat(3, 3, GX_64FC1, r), irh = gxMat(3, 3, GX_64FC1, ir);
    gxInvert(&rh, &irh, GX_LU);
    const int nk = d ? d->rows * d->cols : 0;
    if (d) {
        GxMat kh = gxMat(d->rows, d->cols, GX_64FC1, k);
        gxTsConvert(d, &kh);
    }
    out->resize(points.size());
    for (size_t i = 0; i < points.size() / 2; i++) {
        // Undoes P: subtract its principal point, then divide by its focal length. With p[2] = 300
        // and p[0] = 800, a point at 700 gives 0.5. A fourth column of P is not used.
        const double x1 = (points[2 * i] - p[2]) / p[0];
        const double y1 = (points[2 * i + 1] - p[pc + 2]) / p[pc + 1];
        double X[3];
        // Rotates the ray (x1, y1, 1) back into the original camera; its third component is 1, so
        // the last column of ir is added as it is.
        for (int j = 0; j < 3; j++) X[j] = ir[3 * j] * x1 + ir[3 * j + 1] * y1 + ir[3 * j + 2];
        // Dividing by the depth brings the rotated ray back to the plane z = 1, where the
        // distortion model applies.
        const double x = X[0] / X[2], y = X[1] / X[2];
        double xd = x, yd = y;
        if (d) {
            // The usual radial and tangential model. With k[0] = 0.02 and the others 0, the point
            // (0.5, 0) has r2 = 0.25 and a factor of 1.005, so it moves to 0.5025.
            const double r2 = x * x + y * y, radial = 1 + k[0] * r2 + k[1] * r2 * r2;
            xd = x * radial + 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
            yd = y * radial + k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y;
            // The fifth coefficient adds the sixth-power radial term. It is kept out of radial
            // because four-coefficient cases do not have it.
            if (nk > 4) xd += k[4] * r2 * r2 * r2 * x, yd += k[4] * r2 * r2 * r2 * y;
        }
        (*out)[2 * i] = xd * a[0] + a[2];
        (*out)[2 * i + 1] = yd * a[4] + a[5];
    }
}

// Checks undistortion by a round trip: the library undistorts ten random pixels, distortPoints
// distorts the result again, and that must give the original pixels. Each case picks the plain or
// the class interface and may leave out the distortion, the rotation or the new camera matrix.
// Both directions must leave out the same ones, or the round trip would not close.
class GX_UndistortPointsTest : public GxArrTest {
  public:
    GX_UndistortPointsTest() : GxArrTest("undistort-points", "gxUndistortPoints", "") {
        // Input slots by index: 0 the points, 1 the camera matrix, 2 the distortion, 3 the
        // rotation, 4 the new camera matrix.
        for (int i = 0; i < 5; i++) array_groups[GROUP_IN].push_back(nullptr);
        for (int g : {GROUP_OUT, GROUP_SCRATCH, GROUP_EXPECTED_OUT})
            array_groups[g].push_back(nullptr);
    }

  protected:
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        uint64_t* rng = &ts->random_state;
        useClassInterface = gxTsRandomWord(rng) & 1;
        // The class interface gets float points only, since its results are read back as float
        // pairs; the plain interface is tried with both depths.
        const int pointType =
            useClassInterface ? GX_32FC2 : (gxTsRandomWord(rng) & 1 ? GX_64FC2 : GX_32FC2);
        for (int i = 1; i <= 4; i++) types[GROUP_IN][i] = floatType(ts);
        const GxSize pointSize = gxTsRandomWord(rng) & 1 ? GxSize(1, 10) : GxSize(10, 1);
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT, GROUP_SCRATCH}) {
            types[g][0] = pointType;
            sizes[g][0] = pointSize;
        }
        sizes[GROUP_IN][3] = sizes[GROUP_IN][1] = GxSize(3, 3);
        // The new camera matrix may also be a 3 x 4 projection: four columns by three rows.
        sizes[GROUP_IN][4] = gxTsRandomWord(rng) & 1 ? GxSize(3, 3) : GxSize(4, 3);
        sizes[GROUP_IN][2] = randomDistortionSize(ts);
    }
    double get_success_error_level(int, int, int) override { return 0.05; }
    int prepare_test_case(int test_case_idx) override {
        const int code = GxArrTest::prepare_test_case(test_case_idx);
        if (code < 1) return code;
        matrixOutput = !(gxTsRandomWord(&ts->random_state) & 1);
        imageSize = randomImageSize(ts);
        const double W = imageSize.width, H = imageSize.height;
        double pts[20], a[9], k[5], p[12] = {0}, rv[3], R[9];
        for (int i = 0; i < 10; i++) {
            pts[2 * i] = fraction(ts) * W;
            pts[2 * i + 1] = fraction(ts) * H;
        }
        randomCamera(ts, imageSize, a);
        GxMat* dist = matrix_at(GROUP_IN, 2);
        const int n = std::max(dist->rows, dist->cols);
        randomDistortion(ts, n, k);
        GxMat* P = matrix_at(GROUP_IN, 4);
        const int pc = P->cols;
        // Element (2, 2), whatever the row length: index 8 for three columns and 10 for four.
        p[2 * pc + 2] = 1;
        // A 3 x 4 matrix always gets real projection values. A 3 x 3 one gets them in about half
        // of the cases and is otherwise the identity, which leaves the points in normalised
        // coordinates.
        bool full = pc == 4;
        if (!full) {
            if (gxTsRandomWord(&ts->random_state) & 1)
                full = true;
            else
                p[0] = p[pc + 1] = 1;
        }
        if (full) {
            // Keeps the new camera near the old one: focal lengths within 10%, so 1000 becomes 900
            // to 1100, and the principal point moved by at most 15% of the image size.
            p[0] = a[0] * (1 + 0.2 * (fraction(ts) - 0.5));
            p[pc + 1] = a[4] * (1 + 0.2 * (fraction(ts) - 0.5));
            p[2] = a[2] + 0.3 * (fraction(ts) - 0.5) * W;
            p[pc + 2] = a[5] + 0.3 * (fraction(ts) - 0.5) * H;
            // The translation column is filled with large values although distortPoints ignores
            // it, so a result that depended on it would fail the round trip.
            if (pc == 4)
                for (int r = 0; r < 3; r++)
                    p[4 * r + 3] = (W + H - 1) * 0.5 + 10 * fraction(ts) - 5;
        }
        // A rotation vector in radians, each component within a quarter turn either way;
        // gxRodrigues2 turns it into the matrix R.
        for (double& v : rv) v = (fraction(ts) - 0.5) * kPi;
        GxMat rvh = gxMat(3, 1, GX_64FC1, rv), Rh = gxMat(3, 3, GX_64FC1, R);
        gxRodrigues2(&rvh, &Rh);
        GxMat* src = matrix_at(GROUP_IN, 0);
        GxMat ph = gxMat(src->rows, src->cols, GX_64FC2, pts);
        gxTsConvert(&ph, src);
        store(a, 3, 3, matrix_at(GROUP_IN, 1));
        store(k, dist->rows, dist->cols, dist);
        store(R, 3, 3, matrix_at(GROUP_IN, 3));
        store(p, 3, pc, P);
        // The matrices are filled in any case; these flags only decide whether run_func and
        // prepare_to_validation pass them on.
        zeroDistortion = libraryFlag(ts);
        zeroNewCamera = libraryFlag(ts);
        zeroRotation = libraryFlag(ts);
        if (useClassInterface) {
            srcPoints = gx::Mat(src->rows, src->cols, GX_32FC2);
            // sh is a header on the pixels of srcPoints, so converting into it fills srcPoints.
            GxMat sh = gx::toGxMat(srcPoints);
            gxTsConvert(src, &sh);
            cameraMatrix = gx::Mat(matrix_at(GROUP_IN, 1));
            distortion = gx::Mat(dist);
            rotation = gx::Mat(matrix_at(GROUP_IN, 3));
            newCameraMatrix = gx::Mat(P);
        }
        return code;
    }
    void run_func() override {
        if (useClassInterface) {
            // An empty Mat plays the part that a null pointer has in the plain call below: the
            // argument is left out.
            const gx::Mat D = zeroDistortion ? gx::Mat() : distortion;
            const gx::Mat Rm = zeroRotation ? gx::Mat() : rotation;
            const gx::Mat Pm = zeroNewCamera ? gx::Mat() : newCameraMatrix;
            // Covers both kinds of output, a matrix and a vector of points; prepare_to_validation
            // uses the same flag to find the result.
            if (matrixOutput)
                gx::undistortPoints(srcPoints, dstPoints, cameraMatrix, D, Rm, Pm);
            else
                gx::undistortPoints(srcPoints, dstPointList, cameraMatrix, D, Rm, Pm);
            return;
        }
        gxUndistortPoints(matrix_at(GROUP_IN, 0), matrix_at(GROUP_SCRATCH, 0),
                          matrix_at(GROUP_IN, 1), zeroDistortion ? nullptr : matrix_at(GROUP_IN, 2),
                          zeroRotation ? nullptr : matrix_at(GROUP_IN, 3),
                          zeroNewCamera ? nullptr : matrix_at(GROUP_IN, 4));
    }
    void prepare_to_validation(int) override {
        std::vector<double> r(20, 0.0), expected;
        if (useClassInterface) {
            // Both outputs are read as 20 floats in x, y order. The list's first element is
            // touched only when it holds ten points, as an empty vector has none.
            const float* f = matrixOutput
                                 ? (const float*)dstPoints.data
                                 : (dstPointList.size() == 10 ? &dstPointList[0].x : nullptr);
            // The copy walks straight through memory, so a matrix must hold ten points without
            // gaps between its rows.
            const bool complete =
                matrixOutput ? dstPoints.total() == 10 && dstPoints.isContinuous() : f != nullptr;
            // A result of another size leaves the points at 0, which fails the comparison.
            for (int i = 0; complete && i < 20; i++) r[i] = f[i];
        } else {
            GxMat* s = matrix_at(GROUP_SCRATCH, 0);
            GxMat rh = gxMat(s->rows, s->cols, GX_64FC2, r.data());
            gxTsConvert(s, &rh);
        }
        // The same flags as in run_func choose the null arguments here, so the reference undoes
        // exactly what the library was asked to do.
        distortPoints(r, matrix_at(GROUP_IN, 1), zeroDistortion ? nullptr : matrix_at(GROUP_IN, 2),
                      zeroRotation ? nullptr : matrix_at(GROUP_IN, 3),
                      zeroNewCamera ? nullptr : matrix_at(GROUP_IN, 4), &expected);
        GxMat* e = matrix_at(GROUP_EXPECTED_OUT, 0);
        GxMat eh = gxMat(e->rows, e->cols, GX_64FC2, expected.data());
        gxTsConvert(&eh, e);
        // The compared groups are not the direct result: the output group takes the original
        // points and the expected group the re-distorted ones, while the undistorted points stay
        // in the scratch group.
        gxCopy(matrix_at(GROUP_IN, 0), matrix_at(GROUP_OUT, 0));
    }

  private:
    bool useClassInterface = false, matrixOutput = false, zeroNewCamera = false,
         zeroDistortion = false, zeroRotation = false;
    GxSize imageSize;
    gx::Mat dstPoints, cameraMatrix, rotation, newCameraMatrix, distortion, srcPoints;
    std::vector<gx::Point2f> dstPointList;
};

// ---- undistort-rectify maps -----------------------------------------------------------------

class GX_InitUndistortRectifyMapTest : public GxArrTest {
  public:
    GX_InitUndistortRectifyMapTest()
        : GxArrTest("undistort-undistort_rectify_map", "gxInitUndistortRectifyMap", "") {
        for (int i = 0; i < 5; i++) array_groups[GROUP_IN].push_back(nullptr);
        for (int g : {GROUP_OUT, GROUP_EXPECTED_OUT}) array_groups[g].push_back(nullptr);
    }
    // A case that stops before prepare_to_validation leaves its plain maps allocated, so they are
    // released here as well.
    ~GX_InitUndistortRectifyMapTest() override { releasePlainMaps(); }

  protected:
    void get_test_array_types_and_sizes(int test_case_idx, std::vector<GxSize>* sizes,
                                        std::vector<int>* types) override {
        GxArrTest::get_test_array_types_and_sizes(test_case_idx, sizes, types);
        useClassInterface = gxTsRandomWord(&ts->random_state) & 1;
        for (int g : {GROUP_IN, GROUP_OUT, GROUP_EXPECTED_OUT}) {
            // One row of 100 positions in double, which is why they are read back below as row 0,
            // column i.
            types[g][0] = GX_64FC2;
            sizes[g][0] = GxSize(100, 1);
        }
        for (int i = 1; i <= 4; i++) types[GROUP_IN][i] = floatType(ts);
        sizes[GROUP_IN][3] = sizes[GROUP_IN][1] = sizes[GROUP_IN][4] = GxSize(3, 3);
        sizes[GROUP_IN][2] = randomDistortionSize(ts);
    }
    double get_success_error_level(int, int, int) override { return 8.0; }
    int prepare_test_case(int test_case_idx) override {
        const int code = GxArrTest::prepare_test_case(test_case_idx);
        if (code < 1) return code;
        // Must run before the pointers are overwritten, because maps from a case that never
        // reached validation may still be held.
        releasePlainMaps();
        imageSize = randomImageSize(ts);
        const int W = imageSize.width, H = imageSize.height;
        const unsigned w = gxTsRandomWord(&ts->random_state);
        if (useClassInterface) {
            // Later draws override earlier ones: a quarter of the cases end as GX_32FC2, 3/16 as
            // -1, and the rest split evenly between the first two types.
            map1Type = w & 1 ? GX_16SC2 : GX_32FC1;
            if ((gxTsRandomWord(&ts->random_state) & 3) == 0) map1Type = -1;
            if ((gxTsRandomWord(&ts->random_state) & 3) == 0) map1Type = GX_32FC2;
        } else {
            // Both maps test the same bit of w, so their types stay paired: GX_16SC2 goes with
            // GX_16UC1, and GX_32FC1 with GX_32FC1. They are created as H rows by W columns, one
            // entry per image pixel.
            plainMapX = gxCreateMat(H, W, w & 1 ? GX_16SC2 : GX_32FC1);
            plainMapY = gxCreateMat(H, W, w & 1 ? GX_16UC1 : GX_32FC1);
        }
        std::vector<double> pos(200);
        for (int i = 0; i < 100; i++)
            pos[2 * i] = fraction(ts) * W, pos[2 * i + 1] = fraction(ts) * H;
        double a[9], k[5], p[9] = {0}, rv[3], R[9];
        randomCamera(ts, imageSize, a);
        GxMat* dist = matrix_at(GROUP_IN, 2);
        randomDistortion(ts, std::max(dist->rows, dist->cols), k);
        // Here the new camera matrix is always a full 3 x 3 one; p starts as zeros, so only its
        // five non-zero elements are set.
        p[8] = 1;
        p[0] = a[0] * (1 + 0.2 * (fraction(ts) - 0.5));
        p[4] = a[4] * (1 + 0.2 * (fraction(ts) - 0.5));
        p[2] = a[2] + 0.3 * (fraction(ts) - 0.5) * W;
        p[5] = a[5] + 0.3 * (fraction(ts) - 0.5) * H;
        // Smaller turns than in the point test: at most pi / 16 (11.25 degrees) for the first two
        // components and pi / 6 (30 degrees) for the third.
        rv[0] = (fraction(ts) - 0.5) * kPi / 8;
        rv[1] = (fraction(ts) - 0.5) * kPi / 8;
        rv[2] = (fraction(ts) - 0.5) * kPi / 3;
        GxMat rvh = gxMat(3, 1, GX_64FC1, rv), Rh = gxMat(3, 3, GX_64FC1, R);
        gxRodrigues2(&rvh, &Rh);
        GxMat ph = gxMat(1, 100, GX_64FC2, pos.data());
        gxTsConvert(&ph, matrix_at(GROUP_IN, 0));
        store(a, 3, 3, matrix_at(GROUP_IN, 1));
        store(k, dist->rows, dist->cols, dist);
        store(R, 3, 3, matrix_at(GROUP_IN, 3));
        store(p, 3, 3, matrix_at(GROUP_IN, 4));
        zeroDistortion = libraryFlag(ts);
        zeroNewCamera = libraryFlag(ts);
        zeroRotation = libraryFlag(ts);
        if (useClassInterface) {
            cameraMatrix = gx::Mat(matrix_at(GROUP_IN, 1));
            distortion = gx::Mat(dist);
            rotation = gx::Mat(matrix_at(GROUP_IN, 3));
            newCameraMatrix = gx::Mat(matrix_at(GROUP_IN, 4));
        }
        return code;
    }
    void run_func() override {
        if (useClassInterface) {
            const gx::Mat D = zeroDistortion ? gx::Mat() : distortion;
            const gx::Mat Rm = zeroRotation ? gx::Mat() : rotation;
            const gx::Mat Pm = zeroNewCamera ? gx::Mat() : newCameraMatrix;
            gx::initUndistortRectifyMap(cameraMatrix, D, Rm, Pm,
                                        gx::Size(imageSize.width, imageSize.height), map1Type, map1,
                                        map2);
            return;
        }
        // The plain call takes no type argument; it gets maps that were already created with the
        // size and types of this case.
        gxInitUndistortRectifyMap(
            matrix_at(GROUP_IN, 1), zeroDistortion ? nullptr : matrix_at(GROUP_IN, 2),
            zeroRotation ? nullptr : matrix_at(GROUP_IN, 3),
            zeroNewCamera ? nullptr : matrix_at(GROUP_IN, 4), plainMapX, plainMapY);
    }
    void prepare_to_validation(int) override {
        // Puts the plain maps under the same names as the class results, so one path checks both
        // interfaces.
        if (!useClassInterface) map1 = gx::Mat(plainMapX), map2 = gx::Mat(plainMapY);
        gx::Mat mapX, mapY;
        // Brings each map format to two float planes, so that the at<float> reads below are valid
        // for packed and fixed-point maps too.
        gx::convertMaps(map1, map2, mapX, mapY, GX_32FC1, false);
        GxMat* in = matrix_at(GROUP_IN, 0);
        std::vector<double> q(200), expected(200);
        for (int i = 0; i < 100; i++) {
            // Truncation gives the pixel whose map entry is read, but the comparison uses the
            // fractional position. For 12.7, column 12 is looked up, so 0.7 of the difference
            // comes from this step and has to fit in the error level.
            const int col = (int)vpGet(in, 0, i, 0), row = (int)vpGet(in, 0, i, 1);
            q[2 * i] = mapX.at<float>(row, col);
            q[2 * i + 1] = mapY.at<float>(row, col);
        }
        GxMat qh = gxMat(1, 100, GX_64FC2, q.data()), eh = gxMat(1, 100, GX_64FC2, expected.data());
        GxMat* A = matrix_at(GROUP_IN, 1);
        // A map entry says where in the distorted image a corrected pixel comes from, so
        // undistorting that place should lead back to the pixel.
        gxUndistortPoints(&qh, &eh, A, zeroDistortion ? nullptr : matrix_at(GROUP_IN, 2),
                          zeroRotation ? nullptr : matrix_at(GROUP_IN, 3),
                          zeroNewCamera ? A : matrix_at(GROUP_IN, 4));
        gxTsConvert(&eh, matrix_at(GROUP_EXPECTED_OUT, 0));
        gxCopy(in, matrix_at(GROUP_OUT, 0));
        // Drops the Mats built on the plain maps before those maps are freed in the next step, so
        // that neither can outlast the pixels it was made from. In the class case the two Mats are
        // the function's own output and may stay.
        if (!useClassInterface) map1.release(), map2.release();
        releasePlainMaps();
    }

  private:
    // Called before each new case, after validation and on destruction. In class-interface cases
    // no plain maps are created, hence the null tests.
    void releasePlainMaps() {
        if (plainMapX) gxReleaseMat(&plainMapX);
        if (plainMapY) gxReleaseMat(&plainMapY);
    }

    bool useClassInterface = false, zeroNewCamera = false, zeroDistortion = false,
         zeroRotation = false;
    GxSize imageSize;
    gx::Mat cameraMatrix, rotation, newCameraMatrix, distortion, map1, map2;
    GxMat* plainMapX = nullptr;
    GxMat* plainMapY = nullptr;
    // Map type asked for through the class interface only; the plain interface takes its types
    // from the created maps.
    int map1Type = GX_32FC1;
};

} // namespace

VISPROBE_TEST(defaultNewCameraMatrixTest, GX_DefaultNewCameraMatrixTest)
VISPROBE_TEST(undistortPointsTest, GX_UndistortPointsTest)
VISPROBE_TEST(undistortRectifyMapTest, GX_InitUndistortRectifyMapTest)
