// Object detector tests: a validation file lists the detectors, the scenes they search and
// per detector and scene the expected rectangles; detections are paired with them by the
// distance of their centres and by their sizes, and too many unpaired rectangles fail.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framio/framio.hpp"
#include "gx/color.hpp"
#include "gx/histogram.hpp"
#include "gx/hog.hpp"
#include "gx/objdetect.hpp"
#include "gycore/persistence.hpp"
#include "visprobe.hpp"

namespace {

// Runs object detectors over a set of scenes and scores their rectangles against expected ones
// from a validation file. On init the tolerances, detector entries and images are loaded; run then
// sends each detector through run_detector, which calls the virtual detect_objects per image, and
// passes complete results to validate_detections. Derived classes supply the reading of a detector
// entry and the detection itself. Detectors and images are known by index throughout, so the name,
// file name and image lists must stay parallel. The validation file stays open, since the expected
// rectangles are read during scoring.
class GX_DetectorTest : public GxTest {
  public:
    explicit GX_DetectorTest(const char* test_name) : GxTest(test_name, "detectMultiScale", "") {}

    int init(GxTS* system) override {
        clear();
        // The test system must be stored before the next line asks it for the data path.
        ts = system;
        validation_fs.open(ts->get_data_path() + config_filename(), gx::FileStorage::READ);
        return prepare_data(validation_fs);
    }

    void run(int) override {
        int result = GxTS::RESULT_OK, progress = 0;
        for (int d = 0; d < case_count; d++) {
            progress = update_progress(progress, d, case_count, 0.0);
            std::vector<std::vector<gx::Rect>> found;
            int code = run_detector(d, found);
            if (code == 0) code = validate_detections(d, found);
            // A later failure replaces an earlier one, and a later success leaves it standing, so
            // one failing detector fails the test while the others still run.
            if (code != 0) result = code;
        }
        if (case_count < 1 || images.empty()) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "validation file is not determined or not correct");
            result = GxTS::RESULT_BAD_TEST_DATA;
        }
        ts->record_result(result, -1);
    }

  protected:
    virtual int prepare_data(gx::FileStorage& fs) {
        if (!fs.isOpened()) {
            // A missing file is not an error here: the count of -1 makes the loop in run do
            // nothing, and run then reports bad test data.
            case_count = -1;
            return 0;
        }
        const gx::FileNode top = fs.getFirstTopLevelNode();
        dist_tolerance = (float)top["distE"];
        size_tolerance = (float)top["sE"];
        no_pair_tolerance = (float)top["noPairE"];
        const gx::FileNode names = top["detector_names"];
        if (!names.empty() && names.size() > 0)
            for (gx::FileNode n : names) {
                detector_names.push_back((std::string)n);
                // Called once per name; the derived classes append one element to their own lists
                // each time, which keeps the detector index valid in all of them.
                read_detector(top["detectors"][detector_names.back()]);
            }
        case_count = (int)detector_names.size();
        const gx::FileNode files = top["image_filenames"];
        if (!files.empty() && files.size() > 0)
            for (gx::FileNode n : files) {
                image_filenames.push_back((std::string)n);
                // Flag 1 loads the scene as a three-channel colour image. A file that cannot be
                // read leaves an empty image in its place, so the indices still match, and
                // run_detector reports it.
                images.push_back(gx::imread(ts->get_data_path() + image_filenames.back(), 1));
            }
        return 0;
    }
    virtual std::string& config_filename() { return config_file; }
    virtual void read_detector(const gx::FileNode& entry) = 0;
    virtual void write_detector(gx::FileStorage& fs, int di) = 0;
    virtual int detect_objects(int di, const gx::Mat& image, std::vector<gx::Rect>& found) = 0;

    // Fills one list of rectangles per image, in image order, and stops at the first error, so
    // scoring sees complete results only.
    int run_detector(int di, std::vector<std::vector<gx::Rect>>& found) {
        for (size_t i = 0; i < images.size(); i++) {
            if (images[i].empty()) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "%s %d %s", "image ", (int)i,
                                  " can not be read");
                return GxTS::RESULT_BAD_TEST_DATA;
            }
            std::vector<gx::Rect> rects;
            const int code = detect_objects(di, images[i], rects);
            if (code != 0) return code;
            found.push_back(rects);
        }
        return 0;
    }

    int validate_detections(int di, const std::vector<std::vector<gx::Rect>>& found) {
        int total_unpaired = 0, total_refs = 0;
        // The number of images serves as the mark for no image having failed.
        size_t stopped = found.size();
        const gx::FileNode detector =
            validation_fs.getFirstTopLevelNode()["validation"][detector_names[(size_t)di]];
        for (size_t i = 0; i < found.size(); i++) {
            const float W = (float)images[i].cols, H = (float)images[i].rows;
            // Tolerances are fractions of the image size: at 0.1 a 640x480 scene allows centres 48
            // pixels apart, widths differing by 64 and heights by 48.
            const float dist_limit = std::min(W, H) * dist_tolerance;
            const float width_limit = W * size_tolerance, height_limit = H * size_tolerance;
            const std::vector<gx::Rect> refs = references(detector["img_" + std::to_string(i)]);
            total_refs += (int)refs.size();
            std::vector<bool> taken(refs.size(), false);
            int unpaired = 0;
            for (const gx::Rect& f : found[i]) {
                if (refs.empty()) {
                    unpaired++;
                    continue;
                }
                const float fx = f.x + 0.5f * f.width, fy = f.y + 0.5f * f.height;
                // The search starts from the image diagonal, so an expected rectangle whose centre
                // is at least that far away is not considered.
                float best = std::sqrt(W * W + H * H);
                int best_ref = -1;
                for (size_t r = 0; r < refs.size(); r++) {
                    const float dx = fx - (refs[r].x + 0.5f * refs[r].width),
                                dy = fy - (refs[r].y + 0.5f * refs[r].height);
                    const float dist = std::sqrt(dx * dx + dy * dy);
                    if (dist < best) best = dist, best_ref = (int)r;
                }
                // Only the nearest expected rectangle is tried. If an earlier detection has taken
                // it, this one counts as unpaired even when another lies within the limits. The
                // test for a negative index comes first because the others use it as a subscript.
                if (best_ref < 0 || taken[(size_t)best_ref] || best > dist_limit ||
                    (float)std::abs(f.width - refs[(size_t)best_ref].width) > width_limit ||
                    (float)std::abs(f.height - refs[(size_t)best_ref].height) > height_limit)
                    unpaired++;
                else
                    taken[(size_t)best_ref] = true;
            }
            // Expected rectangles that nothing matched count too, so a misplaced detection can
            // cost two: itself and the one it missed.
            for (bool t : taken) unpaired += !t;
            total_unpaired += unpaired;
            // One unpaired rectangle is allowed on top of the fraction: at 0.2 with 10 expected, 3
            // pass and 4 fail. With none expected, a single false detection still passes.
            if ((float)unpaired > no_pair_tolerance * (float)refs.size() + 1) {
                stopped = i;
                break;
            }
        }
        if (stopped < found.size()) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "detector %s has overrated count of rectangles without pair on "
                              "%s-image",
                              detector_names[(size_t)di].c_str(), image_filenames[stopped].c_str());
            return GxTS::RESULT_INACCURATE;
        }
        // The extra one is granted once for the whole set, so images that pass alone can fail
        // together: at 0.2, three images with 10 expected and 3 unpaired each give 9 against a
        // limit of 7.
        if ((float)total_unpaired > no_pair_tolerance * (float)total_refs + 1) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "overrated count of rectangles without pair on all images set");
            return GxTS::RESULT_INACCURATE;
        }
        return 0;
    }

    // Groups of four integers: x, y, width, height.
    static std::vector<gx::Rect> references(const gx::FileNode& node) {
        std::vector<int> v;
        if (!node.empty())
            for (gx::FileNode n : node) v.push_back((int)n);
        std::vector<gx::Rect> rects;
        // An incomplete group at the end is dropped, so 9 numbers give 2 rectangles. A missing
        // node gives an empty list.
        for (size_t k = 0; k + 4 <= v.size(); k += 4)
            rects.push_back(gx::Rect(v[k], v[k + 1], v[k + 2], v[k + 3]));
        return rects;
    }

    float dist_tolerance = 0, size_tolerance = 0, no_pair_tolerance = 0;
    std::vector<std::string> detector_names, detector_filenames, image_filenames;
    std::vector<gx::Mat> images;
    std::string config_file;
    gx::FileStorage validation_fs;
};

// Tests cascade classifiers, each described by a file name and a flag that sets how the search is
// scaled.
class GX_CascadeDetectorTest : public GX_DetectorTest {
  public:
    GX_CascadeDetectorTest() : GX_DetectorTest("cascade-detector") {
        config_file = "cascadeandhog/cascade.xml";
    }

  protected:
    void read_detector(const gx::FileNode& entry) override {
        detector_filenames.push_back((std::string)entry["fn"]);
        // A nonzero scale_cascade is stored as flags 0 and a zero as 2; write_detector turns this
        // back by testing the same bit.
        flags.push_back((int)entry["scale_cascade"] != 0 ? 0 : 2);
    }
    void write_detector(gx::FileStorage& fs, int di) override {
        fs << "fn" << detector_filenames[(size_t)di] << "scale_cascade"
           << ((flags[(size_t)di] & 2) ? 0 : 1);
    }
    int detect_objects(int di, const gx::Mat& image, std::vector<gx::Rect>& found) override {
        const std::string path = ts->get_data_path() + detector_filenames[(size_t)di];
        // The classifier is loaded again for each image, so no state carries over from one scene
        // to the next.
        gx::CascadeClassifier cascade(path);
        if (cascade.empty()) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "cascade %s can not be opened", path.c_str());
            return GxTS::RESULT_BAD_TEST_DATA;
        }
        gx::Mat grey;
        gx::cvtColor(image, grey, GX_BGR2GRAY, 0);
        // The cascade works on one channel, and the contrast is evened out in place before the
        // search.
        gx::equalizeHist(grey, grey);
        cascade.detectMultiScale(grey, found, 1.1, 3, flags[(size_t)di], gx::Size(0, 0));
        return 0;
    }

    std::vector<int> flags;
};

class GX_HOGDetectorTest : public GX_DetectorTest {
  public:
    GX_HOGDetectorTest() : GX_DetectorTest("hog-detector") {
        config_file = "cascadeandhog/hog.xml";
    }

  protected:
    void read_detector(const gx::FileNode& entry) override {
        const gx::FileNode fn = entry["fn"];
        // An entry without a file name still adds an empty string, which keeps the list in step
        // with the names and selects the built-in people detector below.
        detector_filenames.push_back(fn.empty() ? std::string() : (std::string)fn);
    }
    void write_detector(gx::FileStorage& fs, int di) override {
        fs << "fn" << detector_filenames[(size_t)di];
    }
    int detect_objects(int di, const gx::Mat& image, std::vector<gx::Rect>& found) override {
        // The layout must fit the default detector's coefficients: a 64x128 window holds 7 by 15
        // block positions, each with 4 cells of 9 bins, which makes 3780 values.
        gx::HOGDescriptor hog(gx::Size(64, 128), gx::Size(16, 16), gx::Size(8, 8), gx::Size(8, 8),
                              9, 1, -1, gx::HOGDescriptor::L2Hys, 0.2, true);
        if (detector_filenames[(size_t)di].empty())
            hog.setSVMDetector(gx::HOGDescriptor::getDefaultPeopleDetector());
        hog.detectMultiScale(image, found, 0, gx::Size(0, 0), gx::Size(0, 0), 1.05, 2);
        return 0;
    }
};

} // namespace

VISPROBE_TEST(cascadeDetectorTest, GX_CascadeDetectorTest)
VISPROBE_TEST(hogDetectorTest, GX_HOGDetectorTest)
