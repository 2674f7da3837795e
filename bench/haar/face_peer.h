// The peer detector timed beside the cascades: a HOG face detector, run as its users run it
// on 640 x 480 photographs, with the image upsampled twice first.
#pragma once

#include <cstddef>

// Whether the peer was found at build time.
bool facePeerAvailable();

// The peer's detections in a grey image of width x height (rows `stride` bytes apart),
// upsampled twice.
std::size_t facePeerDetect(const unsigned char* px, int width, int height, int stride);
