// framio, class interface: the gx:: forms of the image-file and window functions.
#pragma once

#include <string>
#include <vector>

#include "framio/framio.h"
#include "gycore/mat.hpp"

namespace gx {

// The image of a file, or an empty matrix when it cannot be read (flags as gxLoadImage).
Mat imread(const std::string& filename, int flags = 1);
// Writes the image; params are (id, value) pairs as for gxSaveImage. Returns true on success.
bool imwrite(const std::string& filename, const Mat& img,
             const std::vector<int>& params = std::vector<int>());
// Decodes an image held in memory; an empty matrix when it cannot be decoded.
Mat imdecode(const std::vector<uchar>& buf, int flags = 1);
// Encodes the image in the format of ext (".png", ".jpg", ...) into buf.
bool imencode(const std::string& ext, const Mat& img, std::vector<uchar>& buf,
              const std::vector<int>& params = std::vector<int>());

typedef void (*TrackbarCallback)(int pos, void* userdata);

void namedWindow(const std::string& winname, int flags = GX_WINDOW_AUTOSIZE);
void imshow(const std::string& winname, const Mat& mat);
// A copy of the image last shown in the window (empty when none).
Mat getWindowImage(const std::string& winname);
void destroyWindow(const std::string& winname);
void destroyAllWindows();
int waitKey(int delay = 0);
int createTrackbar(const std::string& trackbarname, const std::string& winname, int* value,
                   int count, TrackbarCallback onChange = nullptr, void* userdata = nullptr);
int getTrackbarPos(const std::string& trackbarname, const std::string& winname);
void setTrackbarPos(const std::string& trackbarname, const std::string& winname, int pos);

} // namespace gx
