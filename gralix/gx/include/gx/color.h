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

// Converts between grey, BGR, RGB and their four-channel forms (8U, 16U or 32F; same
// depth and size). Grey = 0.299 R + 0.587 G + 0.114 B; an added alpha is opaque (255,
// 65535 or 1). src may be dst when the channel counts agree.
void gxCvtColor(const GxArr* src, GxArr* dst, int code);
