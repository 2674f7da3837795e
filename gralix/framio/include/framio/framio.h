// framio, plain interface: image files and windows.
//
// Reading takes the format from the file's content (PNG, JPEG, BMP, PGM/PPM/PBM),
// writing from the file name's extension. Colour images are BGR in memory. A file that
// is missing, damaged or truncated reads as null; nothing read from a file is trusted.
//
// Windows work without a display: a window keeps the last image shown in it, trackbars
// keep their positions, and gxWaitKey returns -1 at once. Where a display exists (and
// the build has its backend) a window also shows its image there and gxWaitKey waits
// for a key.
#pragma once

#include "gycore/types.h"

// ---- image files --------------------------------------------------------------

// Load flags: the image as stored (depth, channels and alpha kept), 8-bit grey,
// 8-bit three-channel colour.
#define GX_LOAD_IMAGE_UNCHANGED -1
#define GX_LOAD_IMAGE_GRAYSCALE 0
#define GX_LOAD_IMAGE_COLOR 1

// Save parameters: pairs (id, value) ending with 0.
#define GX_IMWRITE_JPEG_QUALITY 1     // 0..100, default 95
#define GX_IMWRITE_PNG_COMPRESSION 16 // 0..9, default 3
#define GX_IMWRITE_PXM_BINARY 32      // 1 binary (default), 0 text

// The image of a file, or null when it cannot be read. iscolor: one of the flags above
// (any positive value means colour, any negative value as stored).
PxlImage* gxLoadImage(const char* filename, int iscolor = GX_LOAD_IMAGE_COLOR);
// The same as a matrix.
GxMat* gxLoadImageM(const char* filename, int iscolor = GX_LOAD_IMAGE_COLOR);
// Decodes an image held in memory (a 1-row 8-bit matrix or any 8-bit array).
PxlImage* gxDecodeImage(const uchar* buf, size_t size, int iscolor = GX_LOAD_IMAGE_COLOR);

// Writes a GxMat or a PxlImage (its ROI) in the format of the file name's extension
// (".png", ".jpg"/".jpeg"/".jpe", ".bmp"/".dib", ".pgm"/".ppm"/".pnm"). Depths that
// the format cannot hold are converted (rounded, saturated) to 8 bits; channel counts
// it cannot hold are converted between grey and colour. Returns 1 on success, 0 when
// the file cannot be written. An unknown extension raises GX_ERR_UNSUPPORTED_FORMAT.
int gxSaveImage(const char* filename, const GxArr* image, const int* params = nullptr);

// ---- windows --------------------------------------------------------------------

#define GX_WINDOW_AUTOSIZE 1

typedef void (*GxTrackbarCallback)(int pos);
typedef void (*GxTrackbarCallback2)(int pos, void* userdata);

// Creates the window when it does not exist. Returns 1.
int gxNamedWindow(const char* name, int flags = GX_WINDOW_AUTOSIZE);
// Keeps a copy of the image (its ROI) in the window, creating the window if needed.
void gxShowImage(const char* name, const GxArr* image);
void gxDestroyWindow(const char* name);
void gxDestroyAllWindows();
// With a window on a display: the key pressed within delay milliseconds (any time when
// delay <= 0), else -1. Without one: -1 at once, as there is no keyboard to wait for.
int gxWaitKey(int delay = 0);

// Creates (or replaces) a trackbar with positions 0..count; its position starts at
// *value (clamped) when value is given. Returns 1, or 0 when the window does not exist.
int gxCreateTrackbar(const char* trackbar_name, const char* window_name, int* value, int count,
                     GxTrackbarCallback on_change = nullptr);
int gxCreateTrackbar2(const char* trackbar_name, const char* window_name, int* value, int count,
                      GxTrackbarCallback2 on_change, void* userdata = nullptr);
// The position, or -1 when there is no such trackbar.
int gxGetTrackbarPos(const char* trackbar_name, const char* window_name);
// Moves the trackbar (clamped to 0..count), updates the bound value and calls its callback.
void gxSetTrackbarPos(const char* trackbar_name, const char* window_name, int pos);
