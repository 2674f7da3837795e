// Depth and channel conversions between what a file holds and what a caller asks for.
#include "codecs.h"

#include "gycore/saturate.h"

namespace framio {
namespace {

// Reads sample i, counted in samples and not bytes, as a double. Any depth code not listed is read
// as double.
double sampleAt(const uchar* row, int depth, size_t i) {
    switch (depth) {
    case GX_8U:
        return row[i];
    case GX_8S:
        return ((const schar*)row)[i];
    case GX_16U:
        return ((const uint16_t*)row)[i];
    case GX_16S:
        return ((const int16_t*)row)[i];
    case GX_32S:
        return ((const int32_t*)row)[i];
    case GX_32F:
        return ((const float*)row)[i];
    default:
        return ((const double*)row)[i];
    }
}

// Luminance with the weights of the colour conversions of gx.
double greyOf(const double* bgr) {
    // The weights sum to 1, so equal channels keep their value: white at 255 stays 255.
    return 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2];
}

// One pixel from src_cn channels (grey, grey + alpha, BGR, BGRA) to cn channels.
void convertPixel(const double* in, int src_cn, double* out, int cn, double opaque) {
    bool src_colour = src_cn >= 3;
    // With two or four channels, alpha is the last one. For example, grey + alpha (80, 128)
    // becomes (80, 80, 80, 128) as BGRA and just 80 as grey.
    bool src_alpha = src_cn == 2 || src_cn == 4;
    double grey = src_colour ? greyOf(in) : in[0];
    double alpha = src_alpha ? in[src_cn - 1] : opaque;
    if (cn <= 2) {
        out[0] = grey;
    } else {
        for (int c = 0; c < 3; c++) out[c] = src_colour ? in[c] : grey;
    }
    if (cn == 2 || cn == 4) out[cn - 1] = alpha;
}

} // namespace

bool ImageBuffer::allocate(int w, int h, int cn, int dp, uint64_t max_bytes) {
    // The checks come before any assignment, so a refused size leaves the buffer and its old
    // pixels as they were.
    if (w <= 0 || h <= 0 || cn < 1 || cn > 4) return false;
    uint64_t row = (uint64_t)w * cn * (dp == GX_16U ? 2 : 1);
    uint64_t total = row * (uint64_t)h;
    // The limit on row also guards the product: with row and h both below 2^31, total stays below
    // 2^62. If total did wrap, row was too large and is refused here anyway.
    if (row > 0x7fffffff || total > max_bytes || total > kMaxImageBytes) return false;
    width = w;
    height = h;
    channels = cn;
    depth = dp;
    // Rows are packed without padding: 100 BGR pixels of 16 bits take 600 bytes.
    step = (size_t)row;
    data.reset(new uchar[(size_t)total]);
    return true;
}

void convertView(const ImageView& src, int channels, int depth, double scale, ImageBuffer& dst) {
    // The result is built aside and moved into dst at the end, because src may point into dst's
    // own pixels, as it does when conformTo calls this.
    ImageBuffer out;
    out.allocate(src.width, src.height, channels, depth, kMaxImageBytes);
    // Filled-in alpha is given in the range of the target depth, and scale is not applied to it.
    // Alpha read from src is scaled like the other channels.
    double opaque = depth == GX_16U ? 65535 : 255;
    for (int y = 0; y < src.height; y++) {
        const uchar* s = src.row(y);
        uchar* d = out.row(y);
        for (int x = 0; x < src.width; x++) {
            double in[4] = {0, 0, 0, 0}, px[4];
            for (int c = 0; c < src.channels; c++)
                in[c] = sampleAt(s, src.depth, (size_t)x * src.channels + c) * scale;
            convertPixel(in, src.channels, px, channels, opaque);
            for (int c = 0; c < channels; c++) {
                size_t i = (size_t)x * channels + c;
                if (depth == GX_16U)
                    ((uint16_t*)d)[i] = gx::saturate_cast<ushort>(px[c]);
                else
                    d[i] = gx::saturate_cast<uchar>(px[c]);
            }
        }
    }
    dst = std::move(out);
}

// 8-bit colour to grey in the 14-bit fixed point of gx's colour conversion, so that a
// grey load and a colour load converted by gx agree.
void greyOf8(const ImageBuffer& src, ImageBuffer& dst) {
    // conformTo passes the same buffer as src and dst, so src has to stay intact until the loop is
    // done.
    ImageBuffer out;
    out.allocate(src.width, src.height, 1, GX_8U, kMaxImageBytes);
    int cn = src.channels;
    for (int y = 0; y < src.height; y++) {
        const uchar* s = src.row(y);
        uchar* d = out.row(y);
        // The weights add up to 16384 = 1 << 14, and 1 << 13 rounds to nearest. Pure blue (255, 0,
        // 0) gives (476340 + 8192) >> 14 = 29. Stepping by cn skips the alpha of BGRA pixels.
        for (int x = 0; x < src.width; x++, s += cn)
            d[x] = (uchar)((s[0] * 1868 + s[1] * 9617 + s[2] * 4899 + (1 << 13)) >> 14);
    }
    dst = std::move(out);
}

void conformTo(ImageBuffer& buf, Want want) {
    if (want == Want::AsStored) return;
    int cn = want == Want::Grey ? 1 : 3;
    // Decoders that already delivered the wanted form, such as PNG for colour, cost nothing more
    // here.
    if (buf.channels == cn && buf.depth == GX_8U) return;
    if (cn == 1 && buf.channels >= 3 && buf.depth == GX_8U) return greyOf8(buf, buf);
    // The factor equals 1/257, which maps 65535 to 255 and 32896 to 128.
    double scale = buf.depth == GX_16U ? 255.0 / 65535.0 : 1.0;
    convertView(viewOf(buf), cn, GX_8U, scale, buf);
}

} // namespace framio
