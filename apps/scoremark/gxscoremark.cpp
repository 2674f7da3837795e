/*
 * Measures how well a Haar cascade finds the marked objects of an image collection. Each image is
 * run through the detector, its detections are matched to the marked rectangles, and the hits,
 * misses and false alarms go to a table on stdout. One histogram gathers the neighbour counts of
 * all images and is summed up once, after the last image, to give the ROC rows on stderr. The
 * images also share one memory storage, which is cleared before each detection, so a detection
 * sequence is valid only until the next image. Unreadable input or an image that could not be
 * written makes the exit code 1.
 */
#include "gxscoremark.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <sys/stat.h>

#include "framio/framio.h"
#include "gx/detection.h"
#include "gx/gx.h"
#include "gx/objdetect.hpp"
#include "gxcollection.h"
#include "gxresultfile.h"
#include "gxtoolmain.h"
#include "gycore/datastruct.h"
#include "gycore/error.h"

namespace {

// Smallest scale factor: below it the scales of one image are too many to run through.
const double kMinScaleFactor = 1.001;
// Largest ROC table: a row for each neighbour count up to it, far more than a detection has.
const int kMaxRocSize = 100000;

// The column widths have to agree with the %32.32s and %6d fields of the rows printed in
// runScoremark.
const char* const kHeadBorder = "+================================+======+======+======+\n";
const char* const kRowBorder = "+--------------------------------+------+------+------+\n";

struct Totals {
    int hits = 0, misses = 0, falseAlarms = 0;
    double seconds = 0;
};

// Gives the cascade back its own stage count when a detection ends, also by an exception.
class StageCountScope {
  public:
    // The cascade is borrowed and must outlive this object. Its own count is saved in the
    // initializer list, before the body overwrites it.
    StageCountScope(GxHaarClassifierCascade* cascade, int use)
        : cascade_(cascade), own_(cascade->count) {
        cascade_->count = use;
    }
    ~StageCountScope() { cascade_->count = own_; }

  private:
    GxHaarClassifierCascade* cascade_;
    int own_;
};

struct CascadeDeleter {
    // The release function takes the address of a pointer; c is the deleter's own copy, so its
    // address can be passed.
    void operator()(GxHaarClassifierCascade* c) const { gxReleaseHaarClassifierCascade(&c); }
};
struct StorageDeleter {
    void operator()(GxMemStorage* s) const { gxReleaseMemStorage(&s); }
};
struct ImageDeleter {
    void operator()(PxlImage* p) const { gxReleaseImage(&p); }
};
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

// Detects on one image, matches and counts; returns the image's hits, misses, false alarms.
Totals evaluateImage(const GxScoremarkSettings& s, GxHaarClassifierCascade* cascade, int nos,
                     GxMemStorage* storage, PxlImage* image, std::vector<ObjectEntry>& marked,
                     GxRocHistogram& roc) {
    Totals t;
    // Reuses the memory of the previous image, whose detections become invalid here.
    gxClearMemStorage(storage);
    GxSeq* found;
    {
        // The inner block limits the shortened stage count and the timing to the detection itself.
        StageCountScope scope(cascade, nos);
        // clock() counts processor time, so time spent waiting is not part of the total.
        clock_t start = clock();
        found = gxHaarDetectObjects(image, cascade, storage, s.scaleFactor, 1, 0, GxSize(0, 0));
        t.seconds = (double)(clock() - start) / CLOCKS_PER_SEC;
    }
    // A null sequence is treated as no detections, which makes every marked object a miss.
    for (int i = 0; found && i < found->total; i++) {
        const GxAvgComp* d = (const GxAvgComp*)gxGetSeqElem(found, i);
        const GxRect& r = d->rect;
        // The boxes are drawn into the image itself, which is possible only because detection on
        // it has finished; the caller saves it afterwards.
        if (s.saveDetected)
            gxRectangle(image, GxPoint(r.x, r.y), GxPoint(r.x + r.width, r.y + r.height),
                        GxScalar(0, 0, 255, 0), 3, 8, 0);
        // Only detections that match no object are counted here. Hits are counted per marked
        // object below, so with two objects, two detections on the first and one on empty ground
        // give 1 hit, 1 miss and 1 false alarm.
        if (!igxMatchDetection(igxObjectEntry(r, d->neighbors), marked, s.maxPosDiff,
                               s.maxSizeDiff)) {
            t.falseAlarms++;
            roc.addFalseAlarm(d->neighbors);
        }
    }
    for (const ObjectEntry& m : marked) {
        if (m.found) {
            t.hits++;
            roc.addHit(m.neighbours);
        } else {
            t.misses++;
        }
    }
    return t;
}

} // namespace

ObjectEntry igxObjectEntry(const GxRect& r, int neighbours) {
    ObjectEntry e;
    e.centreX = r.x + r.width * 0.5f;
    e.centreY = r.y + r.height * 0.5f;
    // The products are formed in long long, since a side of 50000 squared is already beyond a
    // 32-bit int. The size is the root mean square of the sides: 20 x 20 gives 20, and 30 x 40
    // gives about 35.4.
    const long long squares = (long long)r.width * r.width + (long long)r.height * r.height;
    e.size = std::sqrt((float)(squares * 0.5));
    e.found = 0;
    e.neighbours = neighbours;
    return e;
}

bool igxMatchDetection(const ObjectEntry& d, std::vector<ObjectEntry>& marked, float maxPosDiff,
                       float maxSizeDiff) {
    bool matched = false;
    // The limits scale with the marked object: for size 20, maxPosDiff 0.3 and maxSizeDiff 1.5,
    // the centres must be less than 6 apart and the detection's size between 13.3 and 30. All
    // comparisons are strict. The loop does not stop at a match, so one detection may find several
    // overlapping objects, and each object keeps its highest neighbour count.
    for (ObjectEntry& m : marked) {
        const float dx = d.centreX - m.centreX, dy = d.centreY - m.centreY;
        const float distance = std::sqrt((float)(dx * dx + dy * dy));
        if (distance < m.size * maxPosDiff && d.size > m.size / maxSizeDiff &&
            d.size < m.size * maxSizeDiff) {
            m.found = 1;
            m.neighbours = std::max(m.neighbours, d.neighbours);
            matched = true;
        }
    }
    return matched;
}

void GxRocHistogram::accumulate() {
    // Going down from the top, each entry receives the finished sum of those above it: 1, 0, 2
    // becomes 3, 2, 2. The tables need at least one entry, because size() - 1 is unsigned and
    // would wrap around at zero. A second call would add everything up again.
    for (size_t k = hits.size() - 1; k >= 1; k--) {
        hits[k - 1] += hits[k];
        falseAlarms[k - 1] += falseAlarms[k];
    }
}

// The result is read from *error, so the caller has to pass it in empty. If an option is repeated,
// the last value counts.
bool igxParseScoremarkArgs(int argc, const char* const* argv, GxScoremarkSettings* s,
                           std::string* error) {
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // Each row has exactly one target that is not null, and its type decides how the value is
        // converted.
        struct {
            const char* name;
            std::string* text;
            float* real;
            double* dreal;
            int* integer;
        } const options[] = {
            {"-data", &s->classifier, nullptr, nullptr, nullptr},
            {"-info", &s->infoname, nullptr, nullptr, nullptr},
            {"-maxSizeDiff", nullptr, &s->maxSizeDiff, nullptr, nullptr},
            {"-maxPosDiff", nullptr, &s->maxPosDiff, nullptr, nullptr},
            {"-sf", nullptr, nullptr, &s->scaleFactor, nullptr},
            {"-nos", nullptr, nullptr, nullptr, &s->nos},
            {"-rs", nullptr, nullptr, nullptr, &s->rocsize},
            {"-w", nullptr, nullptr, nullptr, &s->width},
            {"-h", nullptr, nullptr, nullptr, &s->height},
        };
        // The only option without a value, so it is handled before the table, where each match
        // takes the next word.
        if (!strcmp(arg, "-ni")) {
            s->saveDetected = 0;
            continue;
        }
        bool known = false;
        for (const auto& o : options) {
            if (strcmp(arg, o.name)) continue;
            known = true;
            if (i + 1 >= argc) {
                *error = gx::format("option %s needs a value", arg);
                return false;
            }
            // The next word is the value even if it begins with a dash, so -nos -1 works.
            const char* value = argv[++i];
            if (o.text) *o.text = value;
            // Text that is no number converts to 0, which the checks below refuse for -sf, -rs,
            // -w, -h and -maxSizeDiff.
            if (o.real) *o.real = (float)atof(value);
            if (o.dreal) *o.dreal = atof(value);
            if (o.integer) *o.integer = atoi(value);
            break;
        }
        // An unknown option gives a warning and does not end the parsing. Words without a dash are
        // passed over silently, among them a value that followed an unknown option.
        if (!known && arg[0] == '-') igxWarnUnknownOption(argv[0], arg);
    }
    // Only the first failing check is reported. The real numbers are tested in negated form
    // because every comparison with NaN is false, so !(x >= limit) refuses NaN where x < limit
    // would let it pass.
    if (s->rocsize < 1 || s->rocsize > kMaxRocSize)
        *error = gx::format("-rs must lie in 1 .. %d, not %d", kMaxRocSize, s->rocsize);
    else if (!(s->scaleFactor >= kMinScaleFactor) || std::isinf(s->scaleFactor))
        *error = gx::format("-sf must be a finite number of at least %g", kMinScaleFactor);
    else if (s->width < 3 || s->height < 3)
        *error = "-w and -h must be at least 3";
    else if (!(s->maxSizeDiff > 0) || !(s->maxPosDiff >= 0))
        *error = "-maxSizeDiff must be positive and -maxPosDiff not negative";
    return error->empty();
}

void igxPrintScoremarkUsage(const char* program) {
    // The defaults are printed from a fresh settings object, so the usage text follows any change
    // to them.
    const GxScoremarkSettings d;
    printf("Usage: %s\n  -data <classifier_directory_name>\n  -info <collection_file_name>\n"
           "  [-maxSizeDiff <max_size_difference = %f>]\n"
           "  [-maxPosDiff <max_position_difference = %f>]\n  [-sf <scale_factor = %f>]\n"
           "  [-ni]\n  [-nos <number_of_stages = %d>]\n  [-rs <roc_size = %d>]\n"
           "  [-w <sample_width = %d>]\n  [-h <sample_height = %d>]\n",
           program, (double)d.maxSizeDiff, (double)d.maxPosDiff, d.scaleFactor, d.nos, d.rocsize,
           d.width, d.height);
}

static int runScoremark(const GxScoremarkSettings& s) {
    gx::CascadeLoadError error;
    std::unique_ptr<GxHaarClassifierCascade, CascadeDeleter> cascade(
        gx::loadHaarClassifierCascade(s.classifier, gx::Size(s.width, s.height), &error));
    if (!cascade) {
        printf("Unable to load classifier from %s\n", s.classifier.c_str());
        fflush(stdout);
        fprintf(stderr, "scoremark: %s: %s\n", s.classifier.c_str(), error.reason.c_str());
        if (error.newer_layout)
            fprintf(stderr, "scoremark: stagesmith writes the layout scoremark reads when given "
                            "-baseFormatSave\n");
        return 1;
    }
    // Running sum of weak classifiers up to each stage: stages of 3, 5 and 9 give 3, 8 and 17, so
    // a run with two stages reports 8.
    std::vector<int> weak((size_t)cascade->count);
    for (int i = 0; i < cascade->count; i++)
        weak[(size_t)i] = (i ? weak[(size_t)i - 1] : 0) + cascade->stage_classifier[i].count;
    std::unique_ptr<GxMemStorage, StorageDeleter> storage(gxCreateMemStorage(0));
    // Anything outside 1 .. count means the whole cascade.
    const int nos = s.nos < 1 || s.nos > cascade->count ? cascade->count : s.nos;

    struct stat infoStat;
    // fopen can succeed on a directory, so the file type is checked before opening.
    const bool regular = stat(s.infoname.c_str(), &infoStat) == 0 && S_ISREG(infoStat.st_mode);
    std::unique_ptr<FILE, FileCloser> info(regular ? fopen(s.infoname.c_str(), "r") : nullptr);
    if (!info) {
        fprintf(stderr, "Unable to open collection file: %s\n", s.infoname.c_str());
        return 1;
    }
    const std::string folder = igxCollectionFolder(s.infoname);
    GxRocHistogram roc(s.rocsize);
    Totals total;
    printf("%s|            File Name           | Hits |Missed| False|\n%s", kHeadBorder,
           kHeadBorder);
    GxCollectionReader reader(info.get());
    std::string name;
    int count = 0;
    int unwritten = 0;
    // Declared outside the loop because its last value tells why the walk ended: false when no
    // further entry was read, true when an entry had a negative count.
    bool head = false;
    // An entry with no object is an image of background: its detections are false alarms.
    while ((head = reader.readHead(folder, name, count)) && count >= 0) {
        std::unique_ptr<PxlImage, ImageDeleter> image(
            gxLoadImage((folder + name).c_str(), GX_LOAD_IMAGE_COLOR));
        std::vector<ObjectEntry> marked;
        bool complete = true;
        // The rectangles are read even if the image did not load, since the reader has to get past
        // them to reach the next entry.
        for (int k = 0; k < count && complete; k++) {
            GxRect r;
            complete = reader.readRect(r);
            if (complete) marked.push_back(igxObjectEntry(r, 0));
        }
        // An entry skipped here appears neither in the table nor in the totals, so its objects do
        // not count as misses.
        if (!image || !complete) continue;

        Totals t = evaluateImage(s, cascade.get(), nos, storage.get(), image.get(), marked, roc);
        total.hits += t.hits, total.misses += t.misses, total.falseAlarms += t.falseAlarms;
        total.seconds += t.seconds;
        printf("|%32.32s|%6d|%6d|%6d|\n%s", name.c_str(), t.hits, t.misses, t.falseAlarms,
               kRowBorder);
        fflush(stdout);
        if (s.saveDetected) {
            // The temporary file keeps the image's extension: the writer's codec follows it.
            GxResultFile det(folder + "det-" + igxCollectionLocalName(name));
            // The order matters: the image is written to the temporary path and takes its final
            // name only by commit, after a successful save. A failure is counted and the
            // evaluation goes on.
            if (!det.ready() || !gxSaveImage(det.path().c_str(), image.get()) || !det.commit()) {
                fprintf(stderr, "Unable to write image: %s\n", det.failure().c_str());
                unwritten++;
            }
        }
    }
    // The walk stops at the end of the file, or at an entry that does not read (damaged).
    const bool damaged = head || !reader.ended();
    if (damaged) fprintf(stderr, "Damaged collection file: %s\n", s.infoname.c_str());
    printf("|%32.32s|%6d|%6d|%6d|\n%s", "Total", total.hits, total.misses, total.falseAlarms,
           kHeadBorder);
    printf("Number of stages: %d\n", nos);
    // A cascade without stages gives nos 0 and an empty table, which must not be indexed.
    printf("Number of weak classifiers: %d\n", nos > 0 ? weak[(size_t)nos - 1] : 0);
    printf("Total time: %f\n", total.seconds);
    fflush(stdout);

    roc.accumulate();
    const float objects = (float)(total.hits + total.misses);
    fprintf(stderr, "%d\n", nos);
    // Without any marked object the shares are 0 instead of a division by zero. False alarms are
    // divided by the number of objects too, so their share can exceed 1: 30 of them for 20 objects
    // give 1.5.
    auto share = [objects](int n) { return objects > 0 ? n / objects : 0.0f; };
    for (int k = 0; k < s.rocsize; k++)
        fprintf(stderr, "\t%d\t%d\t%f\t%f\n", roc.hits[(size_t)k], roc.falseAlarms[(size_t)k],
                share(roc.hits[(size_t)k]), share(roc.falseAlarms[(size_t)k]));
    if (unwritten > 0)
        fprintf(stderr, "scoremark: %d detection image%s could not be written\n", unwritten,
                unwritten > 1 ? "s" : "");
    return damaged || unwritten > 0 ? 1 : 0;
}

int igxScoremarkMain(int argc, const char* const* argv) {
    if (argc == 1) {
        igxPrintScoremarkUsage(argv[0]);
        return 0;
    }
    // Parsing and the run both happen inside the guarded call, whose callback returns the exit
    // code.
    return igxRunGuarded(argv[0], [&]() {
        GxScoremarkSettings settings;
        std::string error;
        if (!igxParseScoremarkArgs(argc, argv, &settings, &error)) {
            fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
            return 1;
        }
        return runScoremark(settings);
    });
}
