// patchforge's command line: settings, usage text, printed settings and the job choice.
#pragma once

#include <string>

struct GxPatchforgeSettings {
    std::string infoname, imgname, vecname, bgname;
    bool hasInfo = false, hasImg = false, hasVec = false, hasBg = false;
    int num = 1000;
    int bgcolor = 0;
    int bgthreshold = 80;
    int invert = 0;
    int maxintensitydev = 40;
    double maxxangle = 1.1;
    double maxyangle = 1.1;
    double maxzangle = 0.5;
    int showsamples = 0;
    double scale = 4.0;
    int width = 24;
    int height = 24;
};

enum GxPatchforgeJob {
    GX_PATCHFORGE_FROM_IMAGE,      // samples distorted from one image
    GX_PATCHFORGE_TEST_IMAGES,     // test images and their collection file
    GX_PATCHFORGE_VIEW,            // show a vec file
    GX_PATCHFORGE_FROM_COLLECTION, // samples cut from a collection
    GX_PATCHFORGE_NOTHING,
};

// False when an option that needs a value is the last argument (*error tells which).
bool igxParsePatchforgeArgs(int argc, const char* const* argv, GxPatchforgeSettings* s,
                            std::string* error);
void igxPrintPatchforgeUsage(const char* program);
void igxPrintPatchforgeSettings(const GxPatchforgeSettings& s);
GxPatchforgeJob igxPatchforgeJob(const GxPatchforgeSettings& s);
// Runs the chosen job with its messages; true when it succeeded (or there was nothing to do).
bool igxRunPatchforgeJob(const GxPatchforgeSettings& s);
// The whole program: 0 after usage or a finished job, 1 after a failed one.
int igxPatchforgeMain(int argc, const char* const* argv);
