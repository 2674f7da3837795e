// Keypoint detector tests: SURF and the star detector must find stable keypoints (kept
// under rotation, zoom, blur and brightness) that match the stored lists; FAST corners
// must equal the stored ones byte for byte.
#include <algorithm>
#include <cstring>

#include "akeypoints.hpp"
#include "framio/framio.hpp"
#include "gx/color.hpp"
#include "gycore/persistence.hpp"
#include "visprobe.hpp"

namespace {

using gx::KeyPoint;
using Keypoints = std::vector<KeyPoint>;

// The keypoint records of a 1 x 28n 8UC1 matrix node; a remainder under 28 bytes is ignored.
Keypoints keypointsOf(const gx::Mat& m) {
    Keypoints out;
    if (m.empty()) return out;
    size_t bytes = m.total() * m.elemSize();
    out.resize(bytes / sizeof(KeyPoint));
    // One copy from row 0 covers the list because the matrix has a single row; the bytes must
    // already be in this build's KeyPoint layout.
    if (!out.empty()) std::memcpy(out.data(), m.ptr<uchar>(0), out.size() * sizeof(KeyPoint));
    return out;
}

// A 1 x 28n 8UC1 header over the list, no copy.
gx::Mat keypointMatrix(Keypoints& kps) {
    if (kps.empty()) return gx::Mat();
    // The header borrows the vector's storage, so the list must outlive the matrix and must not be
    // resized while it is in use.
    return gx::Mat(1, (int)(kps.size() * sizeof(KeyPoint)), GX_8UC1, kps.data());
}

gx::Mat readMatrixNode(const gx::FileStorage& fs, const char* name) {
    gx::Mat m;
    // The empty matrix is the default for a node that is not there, so a caller sees a missing
    // list as an empty one.
    gx::read(gx::FileNode(*fs, gxGetFileNodeByName(*fs, nullptr, name)), m, gx::Mat());
    return m;
}

// Strict ordering by distance from (0, 0), as std::sort requires: (3, 4) and (5, 0) are both at
// distance 5, so neither comes before the other. Coordinates are widened to double before
// squaring.
bool closerToOrigin(const KeyPoint& a, const KeyPoint& b) {
    return std::sqrt((double)a.pt.x * a.pt.x + (double)a.pt.y * a.pt.y) <
           std::sqrt((double)b.pt.x * b.pt.x + (double)b.pt.y * b.pt.y);
}

// Runs SURF and then the star detector on one prepared image, reusing a single expected list.
// testDetector records a mismatch itself and returns false, so RESULT_OK is recorded here after
// both have passed.
class GX_DetectorsTest : public GxTest {
  public:
    GX_DetectorsTest() : GxTest("feature-detectors", "?", "") {
        mode_mask = GxTS::MODE_CORRECTNESS;
    }

    void run(int) override {
        std::string root = ts->get_data_path();
        gx::Mat grey = gx::imread(root + "shared/graffiti.png", 0);
        if (grey.empty()) {
            ts->record_result(GxTS::RESULT_BAD_TEST_DATA, -1);
            return;
        }
        gx::Mat image = vpkeys::detectorTestImage(grey);
        Keypoints expected;
        loadExpected(root + "detectors/surf.xml", expected);
        if (expected.empty()) return;
        // These settings decide which keypoints come out, so changing them calls for a new
        // surf.xml; the same holds for the star detector and star.xml.
        gx::SURF surf(2560, 2, 2, false);
        if (!testDetector(image, vpkeys::SurfNoMask{&surf}, expected)) return;
        loadExpected(root + "detectors/star.xml", expected);
        if (expected.empty()) return;
        gx::StarDetector star(45, 30, 10, 8, 5);
        if (testDetector(image, star, expected)) ts->record_result(GxTS::RESULT_OK, -1);
    }

  private:
    // Replaces the list with the stored one. If the file can't be opened it records bad test data
    // and clears the list, so keypoints from the previous detector can't be compared by mistake.
    void loadExpected(const std::string& path, Keypoints& list) {
        gx::FileStorage fs(path, gx::FileStorage::READ);
        if (!fs.isOpened()) {
            ts->record_result(GxTS::RESULT_BAD_TEST_DATA, -1);
            list.clear();
            return;
        }
        list = keypointsOf(readMatrixNode(fs, "ResultVectorData"));
    }

    // Checks both directions: enough expected keypoints must be found among the stable ones, and
    // enough stable ones among the expected. The second check catches a detector that returns the
    // right points plus many extra ones. The expected list must not be empty, as its size is a
    // divisor, and it is reordered in place.
    template <typename Detector>
    bool testDetector(const gx::Mat& image, const Detector& detect, Keypoints& expected) {
        Keypoints stable = vpkeys::stableKeypoints(image, detect);
        std::sort(stable.begin(), stable.end(), closerToOrigin);
        std::sort(expected.begin(), expected.end(), closerToOrigin);
        int found1 = 0, found2 = 0;
        // Each match adds 1, and matches need not be one to one: two expected points close
        // together may both count against the same stable point.
        for (const KeyPoint& e : expected) found1 += vpkeys::anyMatch(e, stable);
        for (const KeyPoint& s : stable) found2 += vpkeys::anyMatch(s, expected);
        // As a float widened to double this is slightly below 0.9, so 9 matches out of 10 pass and
        // 8 out of 10 fail.
        const double level = 0.9f;
        // The test for an empty stable list stands before the division by its size.
        if ((double)found1 / expected.size() < level || stable.empty() ||
            (double)found2 / stable.size() < level) {
            ts->record_result(GxTS::RESULT_DIFFERS, -1);
            return false;
        }
        return true;
    }
};

class GX_FastTest : public GxTest {
  public:
    GX_FastTest() : GxTest("features-fast", "gx::FAST", "") { mode_mask = GxTS::MODE_CORRECTNESS; }

    void run(int) override {
        std::string root = ts->get_data_path();
        gx::Mat image1 = gx::imread(root + "inpaint/orig.jpg", 1);
        gx::Mat image2 = gx::imread(root + "cameracalibration/chess9.jpg", 1);
        std::string ref = root + "fast/result.xml";
        if (image1.empty() || image2.empty()) {
            ts->record_result(GxTS::RESULT_BAD_TEST_DATA, -1);
            return;
        }
        gx::Mat grey1, grey2;
        gx::cvtColor(image1, grey1, 6);
        gx::cvtColor(image2, grey2, 6);
        Keypoints kps1, kps2;
        gx::FAST(grey1, kps1, 30, true);
        gx::FAST(grey2, kps2, 30, true);
        // These headers point into kps1 and kps2, which must stay unchanged until the final
        // comparison.
        gx::Mat m1 = keypointMatrix(kps1), m2 = keypointMatrix(kps2);
        gx::FileStorage fs(ref, gx::FileStorage::READ);
        // Without a readable reference the current corners are written as the new one, then read
        // back and compared, so such a run checks the storage round trip and not the detector.
        if (!fs.isOpened()) {
            fs.open(ref, gx::FileStorage::WRITE);
            fs << "exp_kps1" << m1 << "exp_kps2" << m2;
            fs.release();
        }
        // After writing, the storage has been released and is reopened for reading; a reference
        // that opened at first skips this step.
        if (!fs.isOpened()) fs.open(ref, gx::FileStorage::READ);
        if (!fs.isOpened()) {
            ts->record_result(GxTS::RESULT_BAD_TEST_DATA, -1);
            return;
        }
        gx::Mat exp1 = readMatrixNode(fs, "exp_kps1"), exp2 = readMatrixNode(fs, "exp_kps2");
        fs.release();
        bool same = sameBytes(exp1, m1) && sameBytes(exp2, m2);
        ts->record_result(same ? GxTS::RESULT_OK : GxTS::RESULT_DIFFERS, -1);
    }

  private:
    // L2 norm of the difference, zero; matrices of different sizes differ.
    static bool sameBytes(const gx::Mat& a, const gx::Mat& b) {
        // Two empty lists are equal, and an empty one differs from a filled one; this is settled
        // before any norm is taken.
        if (a.empty() || b.empty()) return a.empty() && b.empty();
        // Size and type are checked first, so the norm sees only matrices of the same shape. One
        // extra corner makes the row 28 columns longer and fails on size.
        return a.size() == b.size() && a.type() == b.type() && gx::norm(a, b, gx::NORM_L2) == 0;
    }
};

} // namespace

VISPROBE_TEST(featureDetectorsTest, GX_DetectorsTest)
VISPROBE_TEST(featuresFastTest, GX_FastTest)
