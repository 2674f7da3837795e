// Writes the expected keypoints of the keypoint detector test from the current detectors:
// the stable SURF and star keypoints of the prepared scene, as "ResultVectorData" (one row
// of 28-byte keypoint records). The build does not run it; its output is reviewed and
// committed as reference/surf.xml and reference/star.xml.
//   make_detector_references <data folder> <output folder>
#include <cstdio>
#include <string>

#include "akeypoints.hpp"
#include "framio/framio.hpp"
#include "gycore/persistence.hpp"

namespace {

bool save(const std::string& path, std::vector<gx::KeyPoint> kps) {
    gx::FileStorage fs(path, gx::FileStorage::WRITE);
    if (!fs.isOpened() || kps.empty()) {
        std::fprintf(stderr, "make_detector_references: cannot write %s (%zu keypoints)\n",
                     path.c_str(), kps.size());
        return false;
    }
    fs << "ResultVectorData"
       << gx::Mat(1, (int)(kps.size() * sizeof(gx::KeyPoint)), GX_8UC1, kps.data());
    std::printf("%s: %zu keypoints\n", path.c_str(), kps.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_detector_references <data folder> <output folder>\n");
        return 1;
    }
    try {
        gx::Mat grey = gx::imread(std::string(argv[1]) + "/shared/graffiti.png", 0);
        if (grey.empty()) {
            std::fprintf(stderr, "make_detector_references: no shared/graffiti.png\n");
            return 1;
        }
        gx::Mat image = vpkeys::detectorTestImage(grey);
        gx::SURF surf(2560, 2, 2, false);
        gx::StarDetector star(45, 30, 10, 8, 5);
        std::string out = argv[2];
        bool ok =
            save(out + "/surf.xml", vpkeys::stableKeypoints(image, vpkeys::SurfNoMask{&surf}));
        ok = save(out + "/star.xml", vpkeys::stableKeypoints(image, star)) && ok;
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_detector_references: %s\n", e.what());
        return 1;
    }
}
