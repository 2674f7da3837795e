// Scores the detectors of a detector validation file on its scenes against the planted
// rectangles: a detection hits a planted rectangle when they overlap by at least half of
// their union; each planted rectangle is hit at most once. Prints hits, misses and false
// alarms per detector and image, and fails unless every detector finds at least 90 % of the
// planted rectangles with at most one false alarm per image.
//   score_detectors <data folder> <validation file below it>
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "framio/framio.hpp"
#include "gx/color.hpp"
#include "gx/histogram.hpp"
#include "gx/hog.hpp"
#include "gx/objdetect.hpp"
#include "gycore/persistence.hpp"

namespace {

// An entry picks its detector by whether it has a "scale_cascade" key: without one the default HOG
// people detector scans the colour image, with one the cascade file named by "fn" scans an
// equalised grey copy.
std::vector<gx::Rect> detect(const std::string& root, const gx::FileNode& entry,
                             const gx::Mat& image) {
    std::vector<gx::Rect> found;
    const std::string fn = entry["fn"].empty() ? std::string() : (std::string)entry["fn"];
    if (entry["scale_cascade"].empty()) {
        gx::HOGDescriptor hog;
        hog.setSVMDetector(gx::HOGDescriptor::getDefaultPeopleDetector());
        // The pyramid step of 1.05 equals kScaleStep in train_people_detector.cpp, so the
        // coefficients are trained on windows at the scales scanned here.
        hog.detectMultiScale(image, found, 0, gx::Size(), gx::Size(), 1.05, 2);
        return found;
    }
    gx::CascadeClassifier cascade(root + fn);
    if (cascade.empty()) throw std::runtime_error("cannot load " + root + fn);
    gx::Mat grey;
    gx::cvtColor(image, grey, GX_BGR2GRAY);
    gx::equalizeHist(grey, grey);
    // The value matters only here: non-zero passes flags 0, zero passes 2. A key holding 0 is
    // still present, so it still selects the cascade.
    cascade.detectMultiScale(grey, found, 1.1, 3, (int)entry["scale_cascade"] ? 0 : 2);
    return found;
}

// Intersection over union, with the shared area subtracted once because both areas include it. Two
// 10 x 10 boxes 3 columns apart give 70 / 130 = 0.54, a hit; 5 apart give 50 / 150 = 0.33, a miss.
// Disjoint boxes intersect in an empty rectangle and give 0.
double overlap(const gx::Rect& a, const gx::Rect& b) {
    const gx::Rect i = a & b;
    const double inter = (double)i.width * i.height;
    return inter / ((double)a.width * a.height + (double)b.width * b.height - inter);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <data folder> <validation file below it>\n", argv[0]);
        return 2;
    }
    const std::string root = std::string(argv[1]) + "/";
    try {
        gx::FileStorage fs(root + argv[2], gx::FileStorage::READ);
        if (!fs.isOpened()) throw std::runtime_error(std::string("cannot open ") + argv[2]);
        const gx::FileNode top = fs.getFirstTopLevelNode();
        std::vector<std::string> files;
        for (gx::FileNode n : top["image_filenames"]) files.push_back((std::string)n);
        // A validation file that lists no images fails instead of passing with nothing scored.
        bool ok = !files.empty();
        for (gx::FileNode n : top["detector_names"]) {
            const std::string name = (std::string)n;
            int planted = 0, hits = 0, worst_false = 0;
            for (size_t i = 0; i < files.size(); i++) {
                const gx::Mat image = gx::imread(root + files[i], 1);
                if (image.empty()) throw std::runtime_error("cannot read " + files[i]);
                std::vector<int> v;
                // The planted numbers are keyed by the image's position in image_filenames, so
                // reordering that list means renaming the img_ nodes too.
                for (gx::FileNode k : top["validation"][name]["img_" + std::to_string(i)])
                    v.push_back((int)k);
                std::vector<gx::Rect> refs;
                // Four numbers make one rectangle: x, y, width, height. An incomplete group at the
                // end is dropped, so 10 numbers give 2 rectangles.
                for (size_t k = 0; k + 4 <= v.size(); k += 4)
                    refs.push_back(gx::Rect(v[k], v[k + 1], v[k + 2], v[k + 3]));
                std::vector<bool> taken(refs.size(), false);
                const std::vector<gx::Rect> found = detect(root, top["detectors"][name], image);
                int image_hits = 0;
                // Greedy matching in the detector's output order: a detection takes the first free
                // rectangle it overlaps enough, not the best one, and the break stops it from
                // taking a second. A repeat detection of a taken rectangle counts as a false
                // alarm.
                for (const gx::Rect& f : found)
                    for (size_t r = 0; r < refs.size(); r++)
                        if (!taken[r] && overlap(f, refs[r]) >= 0.5) {
                            taken[r] = true;
                            image_hits++;
                            break;
                        }
                const int false_alarms = (int)found.size() - image_hits;
                printf("%s %s: %d planted, %d hits, %d false alarms\n", name.c_str(),
                       files[i].c_str(), (int)refs.size(), image_hits, false_alarms);
                planted += (int)refs.size();
                hits += image_hits;
                worst_false = std::max(worst_false, false_alarms);
            }
            // The 90 % test in whole numbers: of 20 planted, 18 hits pass (180 >= 180) and 17
            // fail. Hits are pooled over the images, while false alarms are judged on the worst
            // single image.
            const bool good = hits * 10 >= planted * 9 && worst_false <= 1;
            printf("%s: %d of %d found, at most %d false alarms per image: %s\n", name.c_str(),
                   hits, planted, worst_false, good ? "good" : "FAIL");
            ok = ok && good;
        }
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        fprintf(stderr, "score_detectors: %s\n", e.what());
        return 1;
    }
}
