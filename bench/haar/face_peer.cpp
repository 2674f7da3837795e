// The peer face detector through its public interface; built only when the peer was found.
#include "face_peer.h"

#ifdef GRALIX_FACE_PEER
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

// Wraps dlib's frontal face detector behind two plain functions; without GRALIX_FACE_PEER the same
// two report false and zero, so callers link either way and need facePeerAvailable() to tell "no
// faces" from "no detector".
bool facePeerAvailable() {
    return true;
}

std::size_t facePeerDetect(const unsigned char* px, int width, int height, int stride) {
    // Built on the first call only, whose time therefore includes the construction.
    static dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::array2d<unsigned char> img(height, width);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) img[y][x] = px[(std::size_t)y * stride + x];
    // Each pass roughly doubles both sides, so the detector scans about 16 times the pixels passed
    // in.
    for (int up = 0; up < 2; up++) dlib::pyramid_up(img);
    return detector(img).size();
}
#else
bool facePeerAvailable() {
    return false;
}

std::size_t facePeerDetect(const unsigned char*, int, int, int) {
    return 0;
}
#endif
