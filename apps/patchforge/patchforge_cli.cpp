/*
 * Turns the command line into a sample-creation job and runs it. igxPatchforgeMain fills a
 * GxPatchforgeSettings through igxParsePatchforgeArgs, prints the settings and passes them to
 * igxRunPatchforgeJob. The job is not named by an option: igxPatchforgeJob derives it from which
 * file names were given, so the has... flags steer the program as much as the names do. A parse
 * error or a failed job becomes exit code 1, and the work runs inside igxRunGuarded.
 */
#include "patchforge_cli.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gxcreatesamples.h"
#include "gxtoolmain.h"
#include "gycore/error.h"

namespace {

// Bounds of the sample size, the 8-bit intensities, the distortion angles and the display scale.
const int kMaxSampleSide = 4096;
const int kMaxIntensity = 255;
const double kMaxAngle = 2 * M_PI;
const double kMaxShowScale = 100;

// Goes by the flag and not by the text, so a name given as an empty string prints as empty and not
// as (NULL). The result may point into text and is valid only as long as that string is unchanged.
const char* orNull(const std::string& text, bool given) {
    return given ? text.c_str() : "(NULL)";
}

} // namespace

// Looks each argument up in three tables that tie an option to its field, then handles the options
// without a fixed value. On failure it returns false with *error set, and options read before that
// point have already changed *s. When an option is repeated, the last one wins.
bool igxParsePatchforgeArgs(int argc, const char* const* argv, GxPatchforgeSettings* s,
                            std::string* error) {
    struct NameOption {
        const char* name;
        std::string* value;
        bool* given;
    } names[] = {{"-info", &s->infoname, &s->hasInfo},
                 {"-img", &s->imgname, &s->hasImg},
                 {"-vec", &s->vecname, &s->hasVec},
                 {"-bg", &s->bgname, &s->hasBg}};
    struct IntOption {
        const char* name;
        int* value;
        // Both bounds are inclusive, so 0 is refused for -num but accepted for -bgcolor.
        long long lo, hi;
    } ints[] = {{"-num", &s->num, 1, INT_MAX},
                {"-bgcolor", &s->bgcolor, 0, kMaxIntensity},
                {"-bgthresh", &s->bgthreshold, 0, kMaxIntensity},
                {"-maxidev", &s->maxintensitydev, 0, kMaxIntensity},
                {"-w", &s->width, 1, kMaxSampleSide},
                {"-h", &s->height, 1, kMaxSampleSide}};
    struct RealOption {
        const char* name;
        double* value;
    } reals[] = {{"-maxxangle", &s->maxxangle},
                 {"-maxyangle", &s->maxyangle},
                 {"-maxzangle", &s->maxzangle}};

    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        const bool has_value = i + 1 < argc;
        // arg keeps pointing at the option even after i has moved on to its value, so the messages
        // can name both.
        auto missing = [&]() {
            *error = gx::format("option %s needs a value", arg);
            return false;
        };
        bool matched = false;
        for (NameOption& o : names)
            if (!strcmp(arg, o.name)) {
                if (!has_value) return missing();
                *o.value = argv[++i];
                *o.given = true;
                matched = true;
            }
        for (IntOption& o : ints)
            if (!matched && !strcmp(arg, o.name)) {
                if (!has_value) return missing();
                if (!igxParseInt(argv[++i], o.lo, o.hi, o.value)) {
                    *error = gx::format("option %s needs a whole number from %lld to %lld, not %s",
                                        arg, o.lo, o.hi, argv[i]);
                    return false;
                }
                matched = true;
            }
        for (RealOption& o : reals)
            if (!matched && !strcmp(arg, o.name)) {
                if (!has_value) return missing();
                *o.value = atof(argv[++i]);
                // Written as a negated <= so that NaN, which fails every ordered comparison, is
                // refused too. The bound is 2 * pi, about 6.283, so 6.2 passes and 7 does not.
                if (!(std::fabs(*o.value) <= kMaxAngle)) {
                    *error = gx::format("option %s needs an angle from -%g to %g radians, not %s",
                                        arg, kMaxAngle, kMaxAngle, argv[i]);
                    return false;
                }
                matched = true;
            }
        if (matched) continue;
        if (!strcmp(arg, "-inv")) {
            s->invert = 1;
        } else if (!strcmp(arg, "-randinv")) {
            s->invert = GX_RANDOM_INVERT;
        } else if (!strcmp(arg, "-show")) {
            s->showsamples = 1;
            // The scale is optional, so the next argument is taken only if it is not empty and
            // does not start with a dash: in "-show -w 24" the -w stays an option of its own.
            if (has_value && argv[i + 1][0] != '\0' && argv[i + 1][0] != '-') {
                double scale = strtod(argv[++i], nullptr);
                if (scale > kMaxShowScale) {
                    *error = gx::format("option -show takes a scale of at most %g, not %s",
                                        kMaxShowScale, argv[i]);
                    return false;
                }
                // Zero or a word without a number is used up as the value but leaves the scale as
                // it was.
                if (scale > 0) s->scale = scale;
            }
        } else if (arg[0] == '-') {
            // An unknown option brings a warning and parsing goes on. A word without a leading
            // dash that belongs to no option is passed over silently.
            igxWarnUnknownOption(argv[0], arg);
        }
    }
    return true;
}

void igxPrintPatchforgeUsage(const char* program) {
    // The defaults shown come from a freshly constructed settings object, so the help text follows
    // any change to them.
    const GxPatchforgeSettings d;
    printf("Usage: %s\n  [-info <collection_file_name>]\n  [-img <image_file_name>]\n"
           "  [-vec <vec_file_name>]\n  [-bg <background_file_name>]\n"
           "  [-num <number_of_samples = %d>]\n  [-bgcolor <background_color = %d>]\n"
           "  [-inv] [-randinv] [-bgthresh <background_color_threshold = %d>]\n"
           "  [-maxidev <max_intensity_deviation = %d>]\n"
           "  [-maxxangle <max_x_rotation_angle = %f>]\n"
           "  [-maxyangle <max_y_rotation_angle = %f>]\n"
           "  [-maxzangle <max_z_rotation_angle = %f>]\n  [-show [<scale = %f>]]\n"
           "  [-w <sample_width = %d>]\n  [-h <sample_height = %d>]\n",
           program, d.num, d.bgcolor, d.bgthreshold, d.maxintensitydev, d.maxxangle, d.maxyangle,
           d.maxzangle, d.scale, d.width, d.height);
}

void igxPrintPatchforgeSettings(const GxPatchforgeSettings& s) {
    printf("Info file name: %s\n", orNull(s.infoname, s.hasInfo));
    printf("Img file name: %s\n", orNull(s.imgname, s.hasImg));
    printf("Vec file name: %s\n", orNull(s.vecname, s.hasVec));
    printf("BG  file name: %s\n", orNull(s.bgname, s.hasBg));
    printf("Num: %d\n", s.num);
    printf("BG color: %d\n", s.bgcolor);
    printf("BG threshold: %d\n", s.bgthreshold);
    // The random setting is tested first, because any other nonzero value prints as TRUE.
    printf("Invert: %s\n", s.invert == GX_RANDOM_INVERT ? "RANDOM" : s.invert ? "TRUE" : "FALSE");
    printf("Max intensity deviation: %d\n", s.maxintensitydev);
    printf("Max x angle: %g\n", s.maxxangle);
    printf("Max y angle: %g\n", s.maxyangle);
    printf("Max z angle: %g\n", s.maxzangle);
    printf("Show samples: %s\n", s.showsamples ? "TRUE" : "FALSE");
    if (s.showsamples) printf("Scale: %g\n", s.scale);
    printf("Width: %d\n", s.width);
    printf("Height: %d\n", s.height);
}

// The order of the tests decides when several files are given. An image with a vec file comes
// first, even if -info or -bg is present too. Without a vec file, an image with a background makes
// test images if -info is also given. A vec file alone is viewed, and together with -info it is
// filled from the collection.
GxPatchforgeJob igxPatchforgeJob(const GxPatchforgeSettings& s) {
    if (s.hasImg && s.hasVec) return GX_PATCHFORGE_FROM_IMAGE;
    if (s.hasImg && s.hasBg) return s.hasInfo ? GX_PATCHFORGE_TEST_IMAGES : GX_PATCHFORGE_NOTHING;
    if (!s.hasInfo && s.hasVec) return GX_PATCHFORGE_VIEW;
    if (s.hasInfo && s.hasVec) return GX_PATCHFORGE_FROM_COLLECTION;
    return GX_PATCHFORGE_NOTHING;
}

// Returns whether the job succeeded. "Done" is printed either way, so the return value is what
// tells failure apart. Having nothing to do counts as success.
bool igxRunPatchforgeJob(const GxPatchforgeSettings& s) {
    // A missing background is passed on as a null pointer, not as an empty name.
    const char* bg = s.hasBg ? s.bgname.c_str() : nullptr;
    bool ok = true;
    switch (igxPatchforgeJob(s)) {
    case GX_PATCHFORGE_FROM_IMAGE:
        printf("Create training samples from single image applying distortions...\n");
        ok = gxSamplesFromImage(s.vecname.c_str(), s.imgname.c_str(), s.bgcolor, s.bgthreshold, bg,
                                s.num, s.invert, s.maxintensitydev, s.maxxangle, s.maxyangle,
                                s.maxzangle, s.showsamples, s.width, s.height);
        printf("Done\n");
        break;
    case GX_PATCHFORGE_TEST_IMAGES:
        printf("Create test samples from single image applying distortions...\n");
        ok = gxTestImagesFromImage(s.infoname.c_str(), s.imgname.c_str(), s.bgcolor, s.bgthreshold,
                                   bg, s.num, s.invert, s.maxintensitydev, s.maxxangle, s.maxyangle,
                                   s.maxzangle, s.showsamples, s.width, s.height);
        printf("Done\n");
        break;
    case GX_PATCHFORGE_VIEW:
        printf("View samples from vec file (press ESC to exit)...\n");
        ok = gxViewVecSamples(s.vecname.c_str(), s.width, s.height, s.scale);
        printf("Done\n");
        break;
    case GX_PATCHFORGE_FROM_COLLECTION: {
        printf("Create training samples from images collection...\n");
        int created = gxSamplesFromCollection(s.infoname.c_str(), s.vecname.c_str(), s.num,
                                              s.showsamples, s.width, s.height);
        printf("Done. Created %d samples\n", created);
        // This job reports a count instead of a flag, and creating no sample counts as failure.
        ok = created > 0;
        break;
    }
    case GX_PATCHFORGE_NOTHING:
        printf("Nothing to do\n");
        break;
    }
    // Standard output may be buffered, so it is flushed here to put the job's lines out before
    // control returns to the caller.
    fflush(stdout);
    return ok;
}

int igxPatchforgeMain(int argc, const char* const* argv) {
    if (argc == 1) {
        igxPrintPatchforgeUsage(argv[0]);
        return 0;
    }
    // Settings and error text live inside the lambda, and the value it returns is the exit code of
    // a normal run. Settings are printed before the job starts, so the log shows them even if the
    // job fails.
    return igxRunGuarded(argv[0], [&]() {
        GxPatchforgeSettings settings;
        std::string error;
        if (!igxParsePatchforgeArgs(argc, argv, &settings, &error)) {
            fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
            return 1;
        }
        igxPrintPatchforgeSettings(settings);
        return igxRunPatchforgeJob(settings) ? 0 : 1;
    });
}
