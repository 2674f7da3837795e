/*
 * Makes training samples and test images from one object image, cuts samples out of the pictures
 * of a collection, and steps through a finished vec file. The three writing functions share one
 * path: create the folder, open the GxResultFile's own path, write, and let finishResult close and
 * commit it, so that a run which fails earlier does not replace an existing result. Scope objects
 * end the distortion and stop the background readers on every way out. Samples pass through a
 * single reused matrix of the window size, which is filled, shown if asked for, and written.
 */
#include "gxcreatesamples.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framio/framio.h"
#include "gx/gx.h"
#include "gxcollection.h"
#include "gxdistort.h"
#include "gxrectsmith.h"
#include "gxresultfile.h"
#include "gxsamples.h"
#include "gycore/array.h"
#include "gycore/rng.h"

namespace {

const int kEscape = 27;

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) fclose(f);
    }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

// igxDistortionEnd runs only when started is set, so whoever calls igxDistortionStart must store
// its success here.
struct DistortionScope {
    GxDistortionState state;
    bool started = false;
    ~DistortionScope() {
        if (started) igxDistortionEnd(&state);
    }
};

// Stops the readers when the scope ends, also when igxStartBgReaders failed or was never called.
struct BgReadersScope {
    ~BgReadersScope() { igxStopBgReaders(); }
};

// Opens a result file for writing; null (with the reason on standard error) when it cannot.
FilePtr openResult(const GxResultFile& result, const char* mode) {
    // fopen is tried only when the result is ready; in both cases of failure the reason comes from
    // result.failure().
    FilePtr file{result.ready() ? fopen(result.path().c_str(), mode) : nullptr};
    if (!file) fprintf(stderr, "Unable to open file: %s\n", result.failure().c_str());
    return file;
}

// Closes a written result file and moves it into place; false (with a message) on an error.
bool finishResult(FilePtr file, GxResultFile& result) {
    // Read before fclose, after which the stream may not be used.
    const bool written = ferror(file.get()) == 0;
    // The order counts: the file is closed, and so flushed, before commit() moves it, and an error
    // in writing or closing skips the commit.
    if (fclose(file.release()) == 0 && written && result.commit()) return true;
    fprintf(stderr, "Unable to write file: %s\n", result.failure().c_str());
    return false;
}

// Largest side of the window that shows a sample.
const double kMaxDisplaySide = 1 << 14;

struct MatDeleter {
    void operator()(GxMat* m) const { gxReleaseMat(&m); }
};
typedef std::unique_ptr<GxMat, MatDeleter> MatPtr;

// Inverse flag of one sample: drawn for GX_RANDOM_INVERT.
int inverseFlag(int invert) {
    // Drawn anew at each call, so samples of one run can differ; any other value of invert is
    // passed on as it is.
    return invert == GX_RANDOM_INVERT ? gxRand15() > 16383 : invert;
}

// Shows an image and waits for a key; ESC switches showing off.
void showAndWait(const char* window, const GxArr* image, int& showsamples) {
    // showsamples is the caller's own variable: after ESC the remaining samples are still made,
    // without a window or a wait.
    if (!showsamples) return;
    gxShowImage(window, image);
    if (gxWaitKey(0) == kEscape) showsamples = 0;
}

} // namespace

// Writes count distorted copies of the object, each on a background window or on plain bgcolor,
// into a vec file. Returns 1 only once the file is in place, otherwise 0.
int gxSamplesFromImage(const char* vecfilename, const char* imgfilename, int bgcolor,
                       int bgthreshold, const char* bgfilename, int count, int invert,
                       int maxintensitydev, double maxxangle, double maxyangle, double maxzangle,
                       int showsamples, int winwidth, int winheight) {
    int done = 0;
    if (!igxMakeDirPath(vecfilename)) {
        fprintf(stderr, "Unable to create output file: %s\n", vecfilename);
        return 0;
    }
    {
        // Declared in an inner block so that the readers stop, and then the distortion ends,
        // before the progress text is wiped.
        DistortionScope distortion;
        BgReadersScope bg_scope;
        distortion.started =
            igxDistortionStart(imgfilename, bgcolor, bgthreshold, &distortion.state) != 0;
        // Backgrounds are optional: a null bgfilename means plain colour, while a list that is
        // given but cannot be read is an error.
        const bool with_bg = bgfilename && igxStartBgReaders(bgfilename, winwidth, winheight);
        if (!distortion.started) {
            fprintf(stderr, "Unable to load object image: %s\n", imgfilename);
        } else if (bgfilename && !with_bg) {
            fprintf(stderr, "Unable to read background list: %s\n", bgfilename);
        } else {
            // Opened only after the inputs have loaded, so a wrong image name does not touch the
            // output.
            GxResultFile vec(vecfilename);
            if (FilePtr out = openResult(vec, "wb")) {
                // sample is only a header over this buffer, which must outlive it.
                std::vector<uchar> buffer((size_t)winwidth * winheight);
                GxMat sample = gxMat(winheight, winwidth, GX_8UC1, buffer.data());
                // The final count can be written at once, because the loop below writes a record
                // on every pass.
                igxWriteVecHeader(out.get(), count, winwidth, winheight);
                if (showsamples) gxNamedWindow("Sample", GX_WINDOW_AUTOSIZE);
                for (int i = 0; i < count; i++) {
                    if (with_bg)
                        igxNextBgWindow(igxBgList(), igxBgReader(), &sample);
                    else
                        gxSet(&sample, GxScalar(bgcolor));
                    igxDistortSample(&sample, inverseFlag(invert), maxintensitydev, maxxangle,
                                     maxyangle, maxzangle, 0, 0.0, 0.0, &distortion.state);
                    showAndWait("Sample", &sample, showsamples);
                    igxWriteVecRecord(out.get(), &sample);
                    // Progress on every 500th sample: with count = 2000, sample 500 prints 25%.
                    // count cannot be 0 inside the loop, so the division holds.
                    if (i % 500 == 0) {
                        printf("\r%3d%%", 100 * i / count);
                        fflush(stdout);
                    }
                }
                // The only place where done can become nonzero.
                done = finishResult(std::move(out), vec);
            }
        }
    }
    // Blanks out the percentage; reached after success and after a failed load alike.
    printf("\r      \r");
    fflush(stdout);
    return done;
}

// Places the object at a random size and position in whole background images, saves each as a JPEG
// and lists it in a collection file. Unlike gxSamplesFromImage it cannot do without a background
// list. Returns 1 when all files are in place, otherwise 0.
int gxTestImagesFromImage(const char* infoname, const char* imgfilename, int bgcolor,
                          int bgthreshold, const char* bgfilename, int count, int invert,
                          int maxintensitydev, double maxxangle, double maxyangle, double maxzangle,
                          int showsamples, int winwidth, int winheight) {
    if (!igxMakeDirPath(infoname)) {
        fprintf(stderr, "Unable to create directory hierarchy: %s\n", infoname);
        return 0;
    }
    DistortionScope distortion;
    distortion.started =
        igxDistortionStart(imgfilename, bgcolor, bgthreshold, &distortion.state) != 0;
    if (!distortion.started) {
        fprintf(stderr, "Unable to load object image: %s\n", imgfilename);
        return 0;
    }
    // Declared after distortion and therefore destroyed first: the readers stop before the
    // distortion state ends.
    BgReadersScope bg_scope;
    if (!bgfilename || !igxStartBgReaders(bgfilename, 10, 10)) {
        fprintf(stderr, "Unable to read background list: %s\n", bgfilename ? bgfilename : "");
        return 0;
    }
    GxResultFile collection(infoname);
    FilePtr info = openResult(collection, "w");
    if (!info) return 0;
    // The images stay temporary files until the collection is complete.
    std::vector<std::unique_ptr<GxResultFile>> images;
    if (showsamples) gxNamedWindow("Image", GX_WINDOW_AUTOSIZE);
    const std::string folder = igxCollectionFolder(infoname);
    GxBgImageList* list = igxBgList();
    GxBgWindowReader* reader = igxBgReader();
    // At most as many images as the list has entries.
    count = std::min(count, list->count());
    bool saved_all = true;
    for (int i = 0; i < count; i++) {
        igxNextBgImage(list, reader);
        // The reader's image itself, not a copy: the object is drawn into it and the result is
        // saved from it.
        GxMat& image = reader->src;
        // The largest scale at which the window covers no more than 70% of either side. For a
        // 640x480 image and a 24x24 window this is min(18.67, 14) = 14.
        const float f = std::min(0.7f * image.cols / winwidth, 0.7f * image.rows / winheight);
        // The image is too small even for an unscaled object. It is skipped without a replacement,
        // so the collection may list fewer than count images and the numbers in the names may have
        // gaps.
        if (f < 1.0f) continue;
        // Maps the draw onto 1 .. f. With f = 14, a draw of half GX_RAND15_MAX gives 7.5, and a
        // 24x24 window becomes 180x180.
        const float s = gxRand15() * (f - 1.0f) / GX_RAND15_MAX + 1.0f;
        const int ow = (int)(winwidth * s), oh = (int)(s * winheight);
        // Keeps the object between 10% and 90% of the free space: 640 - 180 = 460 free columns put
        // x between 46 and 414. The 70% limit above keeps that space from being negative.
        const int x = (int)((gxRand15() * 0.8 / GX_RAND15_MAX + 0.1) * (image.cols - ow));
        const int y = (int)((gxRand15() * 0.8 / GX_RAND15_MAX + 0.1) * (image.rows - oh));
        GxMat object;
        // object is a view into image, so distorting it changes the picture that is saved below.
        gxGetSubRect(&image, &object, GxRect(x, y, ow, oh));
        igxDistortSample(&object, inverseFlag(invert), maxintensitydev, maxxangle, maxyangle,
                         maxzangle, 1, 0.0, 0.0, &distortion.state);
        // The running number keeps names apart even when position and size repeat.
        const std::string name = gx::format("%04d_%04d_%04d_%04d_%04d.jpg", i + 1, x, y, ow, oh);
        // One entry as GxCollectionReader reads it: name, object count 1, then the rectangle. The
        // name goes without its folder, because readers add the collection's own.
        fprintf(info.get(), "%s %d %d %d %d %d\n", name.c_str(), 1, x, y, ow, oh);
        images.emplace_back(new GxResultFile(folder + name));
        const GxResultFile& saved = *images.back();
        // A failure is remembered and the loop goes on, so that every image that cannot be written
        // is reported.
        if (!saved.ready() || !gxSaveImage(saved.path().c_str(), &image)) {
            fprintf(stderr, "Unable to write image: %s\n", saved.failure().c_str());
            saved_all = false;
        }
        showAndWait("Image", &image, showsamples);
    }
    // Leaves before anything is committed, neither images nor collection.
    if (!saved_all) return 0;
    // Images move into place first and the collection last, so a collection in place does not list
    // an image whose commit failed.
    for (const std::unique_ptr<GxResultFile>& saved : images)
        if (!saved->commit()) {
            fprintf(stderr, "Unable to write image: %s\n", saved->failure().c_str());
            return 0;
        }
    return finishResult(std::move(info), collection);
}

// Cuts up to count rectangles out of the listed images, scales each to the window size in grey,
// and returns the number of samples written, or 0 on failure.
int gxSamplesFromCollection(const char* infoname, const char* vecfilename, int count,
                            int showsamples, int winwidth, int winheight) {
    if (!igxMakeDirPath(vecfilename)) {
        fprintf(stderr, "Unable to create directory hierarchy: %s\n", vecfilename);
        return 0;
    }
    FilePtr info{fopen(infoname, "r")};
    if (!info) {
        fprintf(stderr, "Unable to open file: %s\n", infoname);
        return 0;
    }
    GxResultFile result(vecfilename);
    FilePtr vec = openResult(result, "wb");
    if (!vec) return 0;
    MatPtr sample{gxCreateMat(winheight, winwidth, GX_8UC1)};
    // Holds the place of the header with the count asked for; it is corrected below when fewer
    // samples are found.
    igxWriteVecHeader(vec.get(), count, winwidth, winheight);
    if (showsamples) gxNamedWindow("Sample", GX_WINDOW_AUTOSIZE);
    const std::string folder = igxCollectionFolder(infoname);
    GxCollectionReader reader(info.get());
    int total = 0;
    // entry counts the collection's entries from 1, for the messages only.
    for (int entry = 1; total < count; entry++) {
        std::string name;
        int objects = 0;
        // Also false at the end of the file, so running out of entries stops the loop as well; the
        // samples cut so far are kept.
        bool error = !reader.readHead(folder, name, objects);
        // An entry with no objects has no rectangles to read, and the next head follows directly.
        if (!error && objects > 0) {
            const std::string path = folder + name;
            std::unique_ptr<PxlImage, void (*)(PxlImage*)> image(
                gxLoadImage(path.c_str(), GX_LOAD_IMAGE_GRAYSCALE),
                [](PxlImage* p) { gxReleaseImage(&p); });
            // The rectangles of an image that does not load are read past.
            if (!image) fprintf(stderr, "Unable to open image: %s\n", path.c_str());
            for (int k = 0; k < objects && total < count && !error; k++) {
                GxRect rect;
                if (!reader.readRect(rect)) {
                    error = true;
                    break;
                }
                // The rectangle had to be read first, or the next readHead would take its numbers
                // for a name.
                if (!image) continue;
                const GxRect full(0, 0, image->width, image->height);
                // A rectangle must lie wholly inside the image. One that does not is reported and
                // skipped, without counting towards total.
                if (rect.width < 1 || rect.height < 1 || rect.x < 0 || rect.y < 0 ||
                    rect.x + rect.width > full.width || rect.y + rect.height > full.height) {
                    fprintf(stderr, "%s(%d) : rectangle outside the image\n", infoname, entry);
                    continue;
                }
                // Limits gxResize to the rectangle; the region is reset afterwards, ready for the
                // next object of the same image.
                gxSetImageROI(image.get(), rect);
                // Area averaging only when neither side grows: for a 24x24 window, 48x30 is
                // averaged, while 48x20 has to grow in height and is interpolated.
                const bool shrink = rect.width >= winwidth && rect.height >= winheight;
                gxResize(image.get(), sample.get(), shrink ? GX_INTER_AREA : GX_INTER_LINEAR);
                gxResetImageROI(image.get());
                showAndWait("Sample", sample.get(), showsamples);
                igxWriteVecRecord(vec.get(), sample.get());
                total++;
            }
        }
        if (error) {
            fprintf(stderr, "%s(%d) : parse error", infoname, entry);
            break;
        }
    }
    // The header tells the samples written, which may be fewer than asked for.
    if (total < count) {
        // The header has a fixed size, so writing it again at the start leaves the records behind
        // it where they are.
        rewind(vec.get());
        igxWriteVecHeader(vec.get(), total, winwidth, winheight);
    }
    // A run that cut no sample leaves an earlier file in place.
    if (total == 0) return 0;
    return finishResult(std::move(vec), result) ? total : 0;
}

// Checks a vec file's header and shows its samples one by one until the end, a record that does
// not read, or ESC, all of which return 1. A file that cannot be opened, is damaged, or does not
// fit the sizes returns 0.
int gxViewVecSamples(const char* filename, int winwidth, int winheight, double scale) {
    FilePtr file{fopen(filename, "rb")};
    if (!file) {
        fprintf(stderr, "Unable to open file: %s\n", filename);
        return 0;
    }
    unsigned char header[GX_VEC_HEADER_SIZE];
    const bool complete = fread(header, 1, sizeof(header), file.get()) == sizeof(header);
    // Four bytes, lowest first: 144, 1, 0, 0 give 144 + 256 = 400. The same holds for vecsize
    // below. A short header is not decoded at all.
    const int count = complete ? header[0] | header[1] << 8 | header[2] << 16 | header[3] << 24 : 0;
    const int vecsize =
        complete ? header[4] | header[5] << 8 | header[6] << 16 | header[7] << 24 : 0;
    if (!complete) {
        fprintf(stderr, "Unable to read the header of %s\n", filename);
        return 0;
    }
    // Both numbers come from the file, so they are checked against it before they set any size
    // below.
    if (const char* fault = igxVecHeaderFault(file.get(), count, vecsize)) {
        fprintf(stderr, "Damaged vec file %s: %s\n", filename, fault);
        return 0;
    }
    if (vecsize != winwidth * winheight) {
        fprintf(stderr,
                "Warning: specified sample width=%d and height=%d does not correspond to .vec "
                "file vector size=%d.\n",
                winwidth, winheight, vecsize);
        // Guesses the nearest shape to a square. A vecsize of 600 gives width 24 and height 25;
        // 800, from 20x40 samples, gives 28x28 = 784, which does not match, and is refused.
        winwidth = vecsize >= 1 ? (int)std::floor(std::sqrt((float)vecsize)) : 0;
        winheight = winwidth >= 1 ? vecsize / winwidth : 0;
        if (vecsize < 1 || winwidth < 1 || winheight < 1 || winwidth * winheight != vecsize) {
            fprintf(stderr, "Error: failed to guess sample width and height\n");
            return 0;
        }
        fprintf(stderr, "Guessed width=%d, guessed height=%d\n", winwidth, winheight);
    }
    // Written as a negation so that a NaN scale ends here too. The file has passed its checks by
    // now, so the call still succeeds.
    if (!(scale > 0) || count == 0) return 1;
    // Compared as doubles, before the scaled sides are cast to int for the display matrix.
    if (scale * winwidth > kMaxDisplaySide || scale * winheight > kMaxDisplaySide) {
        fprintf(stderr, "Samples of %dx%d at scale %g do not fit a window\n", winwidth, winheight,
                scale);
        return 0;
    }
    MatPtr sample{gxCreateMat(winheight, winwidth, GX_8UC1)};
    // Stays null at scale 1, where the sample itself is shown.
    MatPtr display;
    if (scale != 1.0)
        display.reset(gxCreateMat(std::max(1, (int)std::ceil(scale * winheight)),
                                  std::max(1, (int)std::ceil(scale * winwidth)), GX_8UC1));
    GxVecFileReader reader;
    // The handle passes to the reader here; file no longer closes it.
    reader.file = file.release();
    reader.count = count;
    reader.vecsize = vecsize;
    // Two bytes for each value and one more for the record: a 24x24 sample takes 2 * 576 + 1 =
    // 1153.
    reader.record.resize((size_t)2 * vecsize + 1);
    gxSetZero(sample.get());
    gxNamedWindow("Sample", GX_WINDOW_AUTOSIZE);
    for (int i = 0; i < count; i++) {
        if (!igxReadVecRecord(sample.get(), &reader)) break;
        if (display) gxResize(sample.get(), display.get(), GX_INTER_LINEAR);
        gxShowImage("Sample", display ? display.get() : sample.get());
        if (gxWaitKey(0) == kEscape) break;
    }
    return 1;
}
