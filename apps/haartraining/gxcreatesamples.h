// Sample creation: distorted samples of one image, test images with their collection file,
// samples cut from a collection, and viewing a vec file. Each returns 0 after a failed job
// (its message on standard error) and non-zero after a finished one.
#pragma once

#include <climits>

// Invert flag that draws the inversion per sample.
#define GX_RANDOM_INVERT INT_MAX

int gxSamplesFromImage(const char* vecfilename, const char* imgfilename, int bgcolor,
                       int bgthreshold, const char* bgfilename, int count, int invert,
                       int maxintensitydev, double maxxangle, double maxyangle, double maxzangle,
                       int showsamples, int winwidth, int winheight);

int gxTestImagesFromImage(const char* infoname, const char* imgfilename, int bgcolor,
                          int bgthreshold, const char* bgfilename, int count, int invert,
                          int maxintensitydev, double maxxangle, double maxyangle, double maxzangle,
                          int showsamples, int winwidth, int winheight);

// Returns the number of samples written (0 on failure).
int gxSamplesFromCollection(const char* infoname, const char* vecfilename, int count,
                            int showsamples, int winwidth, int winheight);

int gxViewVecSamples(const char* filename, int winwidth, int winheight, double scale);
