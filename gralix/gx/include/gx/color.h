// gx, plain interface: colour conversion over GxMat and PxlImage arrays (an image is seen
// through its region of interest).
#pragma once

#include "gycore/types.h"

#define GX_BGR2BGRA 0
#define GX_RGB2RGBA GX_BGR2BGRA
#define GX_BGRA2BGR 1
#define GX_RGBA2RGB GX_BGRA2BGR
#define GX_BGR2RGBA 2
#define GX_RGB2BGRA GX_BGR2RGBA
#define GX_RGBA2BGR 3
#define GX_BGRA2RGB GX_RGBA2BGR
#define GX_BGR2RGB 4
#define GX_RGB2BGR GX_BGR2RGB
#define GX_BGRA2RGBA 5
#define GX_RGBA2BGRA GX_BGRA2RGBA
#define GX_BGR2GRAY 6
#define GX_RGB2GRAY 7
#define GX_GRAY2BGR 8
#define GX_GRAY2RGB GX_GRAY2BGR
#define GX_GRAY2BGRA 9
#define GX_GRAY2RGBA GX_GRAY2BGRA
#define GX_BGRA2GRAY 10
#define GX_RGBA2GRAY 11

#define GX_BGR2BGR565 12
#define GX_RGB2BGR565 13
#define GX_BGR5652BGR 14
#define GX_BGR5652RGB 15
#define GX_BGR2BGR555 22
#define GX_RGB2BGR555 23
#define GX_BGR5552BGR 24
#define GX_BGR5552RGB 25
#define GX_BGR2XYZ 32
#define GX_RGB2XYZ 33
#define GX_XYZ2BGR 34
#define GX_XYZ2RGB 35
#define GX_BGR2YCrCb 36
#define GX_RGB2YCrCb 37
#define GX_YCrCb2BGR 38
#define GX_YCrCb2RGB 39
#define GX_BGR2HSV 40
#define GX_RGB2HSV 41
#define GX_BGR2Lab 44
#define GX_RGB2Lab 45
#define GX_BayerBG2BGR 46
#define GX_BayerGB2BGR 47
#define GX_BayerRG2BGR 48
#define GX_BayerGR2BGR 49
#define GX_BGR2Luv 50
#define GX_RGB2Luv 51
#define GX_BGR2HLS 52
#define GX_RGB2HLS 53
#define GX_HSV2BGR 54
#define GX_HSV2RGB 55
#define GX_Lab2BGR 56
#define GX_Lab2RGB 57
#define GX_Luv2BGR 58
#define GX_Luv2RGB 59
#define GX_HLS2BGR 60
#define GX_HLS2RGB 61

// Converts between colour forms (same depth and size). Grey = 0.299 R + 0.587 G + 0.114 B.
// A conversion into a colour space takes a three- or four-channel BGR (or RGB) source and
// gives three channels; one out of a space gives three or four channels. An added fourth
// channel is 0. Depths: 8U, 16U or 32F (HSV, HLS, Lab and Luv: 8U or 32F; the 5-6-5 and
// 5-5-5 packings, two-channel 8U, and the Bayer mosaics, one-channel 8U with a black
// one-pixel frame in the result: 8U only). Integer pixels are scaled to [0, 1] for the
// colour spaces; 8-bit hue is degrees / 2, 8-bit Lab is (2.55 L, a + 128, b + 128), 8-bit
// Luv (2.55 L, 0.720339 u + 96.52542, 0.99609375 v + 139.453125). src may be dst when the
// channel counts agree (never for the Bayer mosaics).
void gxCvtColor(const GxArr* src, GxArr* dst, int code);
