// Writes the data of the cascade and HOG detector tests: colour scenes with planted objects
// (copies of the cascades' object, upright figures for the people detector) and the two
// validation files listing the detectors, the scenes and the planted rectangles; or, with
// --backgrounds, negatives for training the cascades: grey scenes with decoys (copies of
// the object with its eyes or its mouth filled in) and mosaics of squares beside objects,
// equalised as the cascade test equalises its scenes; with --positives, the cascades'
// training samples; with --pairing, small data sets of the pairing rule's limits.
//   make_detector_scenes <data folder> <object image>
//   make_detector_scenes --backgrounds <folder> <count> <seed> <object image>
//   make_detector_scenes --positives <sample file> <count> <seed> <object image>
//   make_detector_scenes --pairing <folder>
// Output: cascadeandhog/cascade.xml, cascadeandhog/hog.xml and cascadeandhog/scenes/*.png
// below the data folder; or bg_NNN.png, near_NNN.png and bg.txt (their names) in the folder.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "detector_figures.hpp"
#include "framio/framio.hpp"
#include "gx/color.hpp"
#include "gx/geometric.hpp"
#include "gx/histogram.hpp"
#include "gycore/persistence.hpp"

namespace {

using detector_figures::placeObjects;
using detector_figures::Rng;
using detector_figures::uniform;

struct Scene {
    std::string file;
    std::vector<gx::Rect> objects;
};

struct Detector {
    const char* name;
    const char* file;  // below the data folder; empty: the built-in detector
    int scale_cascade; // -1: not a cascade
};

const int kScenes = 10;

// The object scaled into r, its dark surround (values up to 10) left out, its brightness
// varied. A decoy has its dark parts (values below 100) in the rows from fill_from to
// fill_to (shares of the height) filled with the light level (the object's largest value).
void plantObject(gx::Mat& img, const gx::Mat& object, gx::Rect r, Rng& rng, double fill_from = 0,
                 double fill_to = 0) {
    gx::Mat scaled;
    // Enlarged without interpolation, so that its edges stay as sharp as when it is shrunk.
    gx::resize(object, scaled, r.size(), 0, 0,
               r.width > object.cols ? gx::INTER_NEAREST : gx::INTER_LINEAR);
    const double gain = uniform(rng, 0.85, 1.1);
    int light = 0;
    for (int y = 0; y < r.height; y++)
        for (int x = 0; x < r.width; x++) light = std::max(light, (int)scaled.ptr<uchar>(y)[x]);
    for (int y = 0; y < r.height; y++)
        for (int x = 0; x < r.width; x++) {
            int v = scaled.ptr<uchar>(y)[x];
            if (v <= 10) continue;
            if (v < 100 && y >= fill_from * r.height && y < fill_to * r.height) v = light;
            uchar* p = img.ptr<uchar>(r.y + y) + 3 * (r.x + x);
            p[0] = p[1] = p[2] = (uchar)std::min(255.0, v * gain);
        }
}

bool save(const std::string& path, const gx::Mat& img) {
    if (gx::imwrite(path, img)) return true;
    fprintf(stderr, "make_detector_scenes: cannot write %s\n", path.c_str());
    return false;
}

void writeValidation(const std::string& path, double distE, double sE, double noPairE,
                     const std::vector<Detector>& detectors, const std::vector<Scene>& scenes) {
    gx::FileStorage fs(path, gx::FileStorage::WRITE);
    fs << "cascadeandhog"
       << "{";
    fs << "distE" << distE << "sE" << sE << "noPairE" << noPairE;
    fs << "detector_names"
       << "[";
    for (const Detector& d : detectors) fs << d.name;
    fs << "]"
       << "detectors"
       << "{";
    for (const Detector& d : detectors) {
        fs << d.name << "{"
           << "fn" << d.file;
        if (d.scale_cascade >= 0) fs << "scale_cascade" << d.scale_cascade;
        fs << "}";
    }
    fs << "}"
       << "image_filenames"
       << "[";
    for (const Scene& s : scenes) fs << s.file;
    fs << "]"
       << "validation"
       << "{";
    for (const Detector& d : detectors) {
        fs << d.name << "{";
        for (size_t i = 0; i < scenes.size(); i++) {
            fs << "img_" + std::to_string(i) << "[:";
            for (const gx::Rect& r : scenes[i].objects) fs << r.x << r.y << r.width << r.height;
            fs << "]";
        }
        fs << "}";
    }
    fs << "}"
       << "}";
    fs.release();
}

int makeTestData(const std::string& root, const std::string& object_path) {
    const gx::Mat object = gx::imread(object_path, 0);
    if (object.empty()) {
        fprintf(stderr, "make_detector_scenes: cannot read %s\n", object_path.c_str());
        return 1;
    }
    const std::string dir = root + "/cascadeandhog";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/scenes").c_str(), 0755);
    Rng rng(20261227);
    bool ok = true;

    std::vector<Scene> objects, people;
    for (int i = 0; i < kScenes; i++) {
        char name[64];
        snprintf(name, sizeof name, "cascadeandhog/scenes/objects_%02d.png", i);
        gx::Mat img = detector_figures::renderBackground(rng, 320, 240);
        Scene s{name, placeObjects(rng, img.cols, img.rows, 4, 0.15, [](Rng& r) {
                    const int side = (int)uniform(r, 28, 72);
                    return gx::Size(side, side);
                })};
        for (const gx::Rect& r : s.objects) plantObject(img, object, r, rng);
        ok = save(root + "/" + name, img) && ok;
        objects.push_back(s);
    }
    for (int i = 0; i < kScenes; i++) {
        char name[64];
        snprintf(name, sizeof name, "cascadeandhog/scenes/people_%02d.png", i);
        detector_figures::PeopleScene scene =
            detector_figures::renderPeopleScene(rng, gx::Size(480, 360), 3, 128, 200);
        ok = save(root + "/" + name, scene.image) && ok;
        Scene s{name, scene.figures};
        people.push_back(s);
    }
    const std::vector<Detector> cascades = {
        {"haar_rectsmith", "cascadeandhog/haar_rectsmith.xml", 1},
        {"haar_rectsmith_image_scaled", "cascadeandhog/haar_rectsmith.xml", 0},
        {"lbp_stagesmith", "cascadeandhog/lbp_stagesmith.xml", 0},
    };
    writeValidation(dir + "/cascade.xml", 0.05, 0.05, 0.1, cascades, objects);
    writeValidation(dir + "/hog.xml", 0.05, 0.05, 0.1, {{"people", "", -1}}, people);
    return ok ? 0 : 1;
}

gx::Mat equalisedGrey(const gx::Mat& img) {
    gx::Mat grey;
    gx::cvtColor(img, grey, GX_BGR2GRAY);
    gx::equalizeHist(grey, grey);
    return grey;
}

// Near misses: 8 x 6 tiles of 40 x 40, each a square about an object's size off its centre
// by a third of its side or more, so that no window anywhere holds a whole object.
gx::Mat nearMissMosaic(Rng& rng, const gx::Mat& object) {
    const int tile = 40, cols = 8, rows = 6;
    gx::Mat mosaic(rows * tile, cols * tile, GX_8UC1);
    int filled = 0;
    while (filled < cols * rows) {
        gx::Mat img = detector_figures::renderBackground(rng, 320, 240);
        const std::vector<gx::Rect> objects =
            placeObjects(rng, img.cols, img.rows, 6, 0.4, [](Rng& g) {
                const int side = (int)uniform(g, 30, 60);
                return gx::Size(side, side);
            });
        for (const gx::Rect& r : objects) plantObject(img, object, r, rng);
        const gx::Mat grey = equalisedGrey(img);
        for (size_t k = 0; k < objects.size() && filled < cols * rows; k++) {
            const gx::Rect& r = objects[k];
            double dx, dy;
            do {
                dx = uniform(rng, -0.5, 0.5), dy = uniform(rng, -0.5, 0.5);
            } while (std::max(std::fabs(dx), std::fabs(dy)) < 0.33);
            const int side = (int)(r.width * uniform(rng, 0.9, 1.1));
            const gx::Rect crop((int)(r.x + r.width / 2.0 + dx * r.width - side / 2.0),
                                (int)(r.y + r.height / 2.0 + dy * r.height - side / 2.0), side,
                                side);
            if ((crop & gx::Rect(0, 0, grey.cols, grey.rows)) != crop) continue;
            gx::Mat dst = mosaic(gx::Rect(filled % cols * tile, filled / cols * tile, tile, tile));
            gx::resize(grey(crop), dst, dst.size(), 0, 0, gx::INTER_LINEAR);
            filled++;
        }
    }
    return mosaic;
}

// Data sets of the pairing rule, each a featureless image (on which the people detector finds
// nothing, so every reference stays unpaired) with a validation file: "fits" one reference,
// accepted with noPairE 0; "image" two references on one image, over the limit of that image;
// "all" one reference on each of three images, within each image's limit but over the set's.
int makePairingSets(const std::string& root) {
    const struct {
        const char* name;
        double no_pair;
        std::vector<std::vector<gx::Rect>> images;
    } sets[] = {
        {"fits", 0, {{gx::Rect(10, 10, 64, 128)}}},
        {"image", 0, {{gx::Rect(10, 10, 64, 128), gx::Rect(80, 10, 64, 128)}}},
        {"all",
         0.5,
         {{gx::Rect(10, 10, 64, 128)}, {gx::Rect(10, 10, 64, 128)}, {gx::Rect(10, 10, 64, 128)}}},
    };
    mkdir(root.c_str(), 0755);
    bool ok = true;
    for (const auto& set : sets) {
        const std::string dir = root + "/" + set.name;
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/cascadeandhog").c_str(), 0755);
        ok = save(dir + "/cascadeandhog/blank.png",
                  gx::Mat(160, 160, GX_8UC3, gx::Scalar::all(128))) &&
             ok;
        std::vector<Scene> scenes;
        for (const auto& refs : set.images)
            scenes.push_back(Scene{"cascadeandhog/blank.png", refs});
        writeValidation(dir + "/cascadeandhog/hog.xml", 0.1, 0.1, set.no_pair, {{"people", "", -1}},
                        scenes);
    }
    return ok ? 0 : 1;
}

void putLE32(FILE* f, uint32_t v) {
    const uchar b[4] = {(uchar)v, (uchar)(v >> 8), (uchar)(v >> 16), (uchar)(v >> 24)};
    fwrite(b, 1, 4, f);
}

// Positives for the cascades, planted and equalised as in the test's scenes, each cut out
// with the slack of a window scan (0.93 to 1.07 times the object's side, off its centre by
// up to 4 % of it) and shrunk to 20 x 20; written as a sample file (a count, the pixels per
// sample and 4 zero bytes, then per sample a zero byte and each pixel as 16 bits).
int makePositives(const std::string& path, int count, unsigned seed,
                  const std::string& object_path) {
    const gx::Mat object = gx::imread(object_path, 0);
    FILE* f = object.empty() ? nullptr : fopen(path.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "make_detector_scenes: cannot read %s or write %s\n", object_path.c_str(),
                path.c_str());
        return 1;
    }
    const int side = 20;
    putLE32(f, (uint32_t)count);
    putLE32(f, side * side);
    putLE32(f, 0);
    Rng rng(seed);
    std::vector<uchar> record(1 + 2 * side * side, 0);
    for (int written = 0; written < count;) {
        gx::Mat img = detector_figures::renderBackground(rng, 320, 240);
        const std::vector<gx::Rect> objects =
            placeObjects(rng, img.cols, img.rows, 4, 0.1, [](Rng& g) {
                const int s = (int)uniform(g, 24, 76);
                return gx::Size(s, s);
            });
        for (const gx::Rect& r : objects) plantObject(img, object, r, rng);
        const gx::Mat grey = equalisedGrey(img);
        for (const gx::Rect& r : objects) {
            if (written == count) break;
            const double w = r.width * uniform(rng, 0.93, 1.07);
            const double cx = r.x + r.width * (0.5 + uniform(rng, -0.04, 0.04)),
                         cy = r.y + r.height * (0.5 + uniform(rng, -0.04, 0.04));
            const gx::Rect crop((int)std::lround(cx - w / 2), (int)std::lround(cy - w / 2),
                                (int)std::lround(w), (int)std::lround(w));
            if ((crop & gx::Rect(0, 0, grey.cols, grey.rows)) != crop) continue;
            gx::Mat sample;
            gx::resize(grey(crop), sample, gx::Size(side, side), 0, 0, gx::INTER_AREA);
            for (int y = 0; y < side; y++)
                for (int x = 0; x < side; x++)
                    record[1 + 2 * (y * side + x)] = sample.ptr<uchar>(y)[x];
            fwrite(record.data(), 1, record.size(), f);
            written++;
        }
    }
    if (fclose(f) != 0) {
        fprintf(stderr, "make_detector_scenes: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}

int makeBackgrounds(const std::string& dir, int count, unsigned seed,
                    const std::string& object_path) {
    const gx::Mat object = gx::imread(object_path, 0);
    if (object.empty()) {
        fprintf(stderr, "make_detector_scenes: cannot read %s\n", object_path.c_str());
        return 1;
    }
    mkdir(dir.c_str(), 0755);
    Rng rng(seed);
    std::string list;
    bool ok = true;
    for (int i = 0; i < count; i++) {
        char name[32];
        snprintf(name, sizeof name, "bg_%03d.png", i);
        gx::Mat img = detector_figures::renderBackground(rng, 320, 240);
        for (const gx::Rect& r : placeObjects(rng, img.cols, img.rows, 3, 0, [](Rng& g) {
                 const int side = (int)uniform(g, 24, 80);
                 return gx::Size(side, side);
             })) {
            const bool eyes = uniform(rng, 0, 1) < 0.5;
            plantObject(img, object, r, rng, eyes ? 0 : 0.55, eyes ? 0.55 : 1);
        }
        ok = save(dir + "/" + name, equalisedGrey(img)) && ok;
        list += std::string(name) + "\n";
        if (i % 2) continue;
        snprintf(name, sizeof name, "near_%03d.png", i);
        ok = save(dir + "/" + name, nearMissMosaic(rng, object)) && ok;
        list += std::string(name) + "\n";
    }
    FILE* f = fopen((dir + "/bg.txt").c_str(), "w");
    if (!f || fputs(list.c_str(), f) < 0 || fclose(f) != 0) {
        fprintf(stderr, "make_detector_scenes: cannot write %s/bg.txt\n", dir.c_str());
        return 1;
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 6 && (mode == "--backgrounds" || mode == "--positives")) {
        const int count = atoi(argv[3]);
        if (count <= 0 || count > 100000) {
            fprintf(stderr, "make_detector_scenes: bad count %s\n", argv[3]);
            return 2;
        }
        const unsigned seed = (unsigned)strtoul(argv[4], nullptr, 10);
        return mode == "--positives" ? makePositives(argv[2], count, seed, argv[5])
                                     : makeBackgrounds(argv[2], count, seed, argv[5]);
    }
    if (argc == 3 && mode == "--pairing") return makePairingSets(argv[2]);
    if (argc != 3) {
        fprintf(stderr,
                "usage: %s <data folder> <object image>\n"
                "       %s --backgrounds <folder> <count> <seed> <object image>\n"
                "       %s --positives <sample file> <count> <seed> <object image>\n"
                "       %s --pairing <folder>\n",
                argv[0], argv[0], argv[0], argv[0]);
        return 2;
    }
    try {
        return makeTestData(argv[1], argv[2]);
    } catch (const std::exception& e) {
        fprintf(stderr, "make_detector_scenes: %s\n", e.what());
        return 1;
    }
}
