// Colour conversion between grey, BGR, RGB and the four-channel forms.
#include "gx/color.h"
#include "gycore/saturate.h"
#include "plane.h"

using gxi::Plane;

namespace {

struct Conversion {
    int scn, dcn;
    bool swap_rb; // red and blue change places (or, to grey: the source is RGB)
};

// Indexed by conversion code.
const Conversion kConversions[] = {
    {3, 4, false}, {4, 3, false}, {3, 4, true},  {4, 3, true},  {3, 3, true},  {4, 4, true},
    {3, 1, false}, {3, 1, true},  {1, 3, false}, {1, 4, false}, {4, 1, false}, {4, 1, true},
};

// Grey weights of B, G, R; 8-bit pixels in 14-bit fixed point, others in float.
template <typename T> struct Pixel {
    static constexpr double kOpaque = 65535;
    static T grey(T b, T g, T r) {
        return gx::saturate_cast<T>(0.114f * b + 0.587f * g + 0.299f * r);
    }
};
template <> struct Pixel<float> {
    static constexpr double kOpaque = 1.0;
    static float grey(float b, float g, float r) { return 0.114f * b + 0.587f * g + 0.299f * r; }
};
template <> struct Pixel<uchar> {
    static constexpr double kOpaque = 255;
    static uchar grey(int b, int g, int r) {
        return (uchar)((b * 1868 + g * 9617 + r * 4899 + (1 << 13)) >> 14);
    }
};

template <typename T> void convert(const Plane& src, const Plane& dst, const Conversion& cv) {
    int bi = cv.swap_rb ? 2 : 0;
    T opaque = (T)Pixel<T>::kOpaque;
    for (int y = 0; y < src.height; y++) {
        const T* s = src.row<T>(y);
        T* d = dst.row<T>(y);
        for (int x = 0; x < src.width; x++, s += cv.scn, d += cv.dcn) {
            // Read the whole pixel first: src may be dst.
            T p[4] = {s[0], cv.scn > 1 ? s[1] : s[0], cv.scn > 2 ? s[2] : s[0],
                      cv.scn > 3 ? s[3] : opaque};
            if (cv.dcn == 1) {
                d[0] = Pixel<T>::grey(p[bi], p[1], p[2 - bi]);
                continue;
            }
            d[0] = p[bi];
            d[1] = p[1];
            d[2] = p[2 - bi];
            if (cv.dcn == 4) d[3] = p[3];
        }
    }
}

} // namespace

void gxCvtColor(const GxArr* srcarr, GxArr* dstarr, int code) {
    Plane src = gxi::planeOf(srcarr, "gxCvtColor"), dst = gxi::planeOf(dstarr, "gxCvtColor");
    if (code < 0 || code >= (int)(sizeof kConversions / sizeof kConversions[0]))
        gxError(GX_ERR_BAD_FLAG, "gxCvtColor", "unknown conversion code", __FILE__, __LINE__);
    const Conversion& cv = kConversions[code];
    if (src.channels() != cv.scn || dst.channels() != cv.dcn)
        gxError(GX_ERR_BAD_CHANNELS, "gxCvtColor", "channel counts do not fit the conversion",
                __FILE__, __LINE__);
    if (src.depth() != dst.depth() || !gxi::sameSize(src, dst))
        gxError(GX_ERR_UNMATCHED_FORMATS, "gxCvtColor", "source and destination differ", __FILE__,
                __LINE__);
    switch (src.depth()) {
    case GX_8U:
        convert<uchar>(src, dst, cv);
        break;
    case GX_16U:
        convert<ushort>(src, dst, cv);
        break;
    case GX_32F:
        convert<float>(src, dst, cv);
        break;
    default:
        gxError(GX_ERR_UNSUPPORTED_FORMAT, "gxCvtColor", "depth must be 8U, 16U or 32F", __FILE__,
                __LINE__);
    }
}
