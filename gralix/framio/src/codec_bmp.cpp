// BMP by hand: 1, 4 and 8 bits with a palette, 16, 24 and 32 bits, with or without bit
// field masks; rows bottom-up or (negative height) top-down. Run-length compressed files
// are not read. Palette images whose colours are all grey read as one channel.
#include <cstring>

#include "codecs.h"

namespace framio {
namespace {

// Converts between BMP files in memory and image buffers. Decoding first parses the header, then
// the palette or the channel masks, and checks that all rows lie inside the input before it
// allocates the output and converts row by row. Encoding appends headers, an optional palette and
// padded rows to a byte vector. Both directions build multi-byte numbers from single bytes, so
// neither the host's byte order nor alignment matters.
enum { kRgb = 0, kBitFields = 3, kAlphaBitFields = 6 };
constexpr size_t kFileHeader = 14;

uint32_t le16(const uchar* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}
uint32_t le32(const uchar* p) {
    return le16(p) | le16(p + 2) << 16;
}
void put16(std::vector<uchar>& v, uint32_t x) {
    v.push_back((uchar)x);
    v.push_back((uchar)(x >> 8));
}
void put32(std::vector<uchar>& v, uint32_t x) {
    put16(v, x & 0xffff);
    put16(v, x >> 16);
}

// One channel of a bit-field pixel: the bits under mask, scaled to 0..255.
struct Field {
    uint32_t mask = 0;
    int shift = 0, bits = 0;

    // Finds the lowest set bit and the length of the run of ones from there: 0x03e0 gives shift 5
    // and bits 5. A zero mask must return early, as the first loop would find no bit to stop at.
    // The bound 32 - shift keeps the second loop from shifting by 32, which is undefined.
    explicit Field(uint32_t m = 0) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) shift++;
        while (bits < 32 - shift && ((m >> (shift + bits)) & 1)) bits++;
    }
    uchar get(uint32_t px, uchar absent) const {
        if (!mask) return absent;
        uint32_t v = (px & mask) >> shift;
        // Wider fields keep their top eight bits; a 10-bit value is shifted right by 2.
        if (bits >= 8) return (uchar)(v >> (bits - 8));
        uint32_t top = (1u << bits) - 1;
        // Scales with rounding so that the largest value becomes 255: for 5 bits, 16 gives (16 *
        // 255 + 15) / 31 = 132 and 31 gives 255.
        return (uchar)((v * 255 + top / 2) / top);
    }
};

struct BmpHeader {
    // 64 bits let decodeBmp negate even the lowest 32-bit height without overflow.
    int64_t width = 0, height = 0;
    int bpp = 0;
    uint32_t compression = 0;
    uint32_t colors_used = 0;
    uint32_t masks[4] = {0, 0, 0, 0}; // R, G, B, A
    size_t palette_pos = 0, palette_entry = 4;
    size_t data_pos = 0;
};

bool readHeader(const uchar* buf, size_t size, BmpHeader& h) {
    // These 26 bytes cover the file header and the shortest info header, so the reads up to the
    // end of the 12-byte branch stay in range.
    if (size < kFileHeader + 12 || buf[0] != 'B' || buf[1] != 'M') return false;
    h.data_pos = le32(buf + 10);
    uint32_t info = le32(buf + kFileHeader);
    const uchar* p = buf + kFileHeader;
    // This short form has unsigned 16-bit sizes, so its rows are bottom-up, and palette entries of
    // three bytes. Compression keeps its default, kRgb.
    if (info == 12) {
        h.width = le16(p + 4);
        h.height = le16(p + 6);
        h.bpp = (int)le16(p + 10);
        h.palette_entry = 3;
        h.palette_pos = kFileHeader + 12;
    } else {
        // At least 40 header bytes must be present before the fields below are read.
        if (info < 40 || info > size - kFileHeader) return false;
        h.width = (int32_t)le32(p + 4);
        h.height = (int32_t)le32(p + 8);
        h.bpp = (int)le16(p + 14);
        h.compression = le32(p + 16);
        h.colors_used = le32(p + 32);
        // Masks sit inside headers of 52 bytes and more, or follow a 40-byte header.
        bool fields = h.compression == kBitFields || h.compression == kAlphaBitFields;
        size_t inside = info >= 56 ? 4 : info >= 52 ? 3 : 0;
        size_t after = info == 40 && fields ? (h.compression == kAlphaBitFields ? 4 : 3) : 0;
        size_t count = inside ? inside : after;
        // The masks start at the same offset whether they are inside or after the header, so one
        // check and one loop serve both cases.
        if (kFileHeader + 40 + 4 * count > size) return false;
        for (size_t i = 0; fields && i < count; i++) h.masks[i] = le32(p + 40 + 4 * i);
        // Masks that follow the header push the palette back by four bytes each.
        h.palette_pos = kFileHeader + info + 4 * after;
    }
    bool known_bpp =
        h.bpp == 1 || h.bpp == 4 || h.bpp == 8 || h.bpp == 16 || h.bpp == 24 || h.bpp == 32;
    bool fields = h.compression == kBitFields || h.compression == kAlphaBitFields;
    if (!known_bpp || (h.compression != kRgb && !(fields && (h.bpp == 16 || h.bpp == 32))))
        return false;
    return h.width > 0 && h.height != 0 && h.width <= 0x7fffffff;
}

bool readPalette(const uchar* buf, size_t size, const BmpHeader& h, uchar palette[256][3],
                 bool* grey) {
    uint32_t n = 1u << h.bpp;
    // Zero means a full palette. A larger claim is ignored, which keeps the copy within the 256
    // rows of the table.
    if (h.colors_used && h.colors_used < n) n = h.colors_used;
    if (h.palette_pos + (uint64_t)n * h.palette_entry > size) return false;
    // Pixels may use an index beyond a short palette; these entries then read as black instead of
    // uninitialised memory.
    memset(palette, 0, 256 * 3);
    *grey = true;
    for (uint32_t i = 0; i < n; i++) {
        const uchar* e = buf + h.palette_pos + i * h.palette_entry;
        memcpy(palette[i], e, 3);
        *grey = *grey && e[0] == e[1] && e[1] == e[2];
    }
    return true;
}

void defaultMasks(BmpHeader& h) {
    // Masks given by the file win. Otherwise 16-bit pixels are taken as 5-5-5 and 32-bit pixels as
    // 8-8-8 with the alpha mask left at zero, so decodeBmp picks three channels.
    if (h.masks[0] | h.masks[1] | h.masks[2]) return;
    if (h.bpp == 16) {
        h.masks[0] = 0x7c00, h.masks[1] = 0x03e0, h.masks[2] = 0x001f;
    } else if (h.bpp == 32) {
        h.masks[0] = 0xff0000, h.masks[1] = 0xff00, h.masks[2] = 0xff;
    }
}

void decodeRow(const uchar* src, uchar* dst, const BmpHeader& h, const uchar palette[256][3],
               int cn, const Field* fields) {
    int w = (int)h.width;
    if (h.bpp <= 8) {
        int per_byte = 8 / h.bpp, mask = (1 << h.bpp) - 1;
        for (int x = 0; x < w; x++) {
            // The leftmost pixel is in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
            // 0; at 1 bit, x = 10 reads byte 1 shifted by 5.
            int shift = 8 - h.bpp * (x % per_byte + 1);
            int idx = (src[x / per_byte] >> shift) & mask;
            // With one channel the three palette bytes are equal, so the first will do.
            if (cn == 1)
                dst[x] = palette[idx][0];
            else
                memcpy(dst + 3 * x, palette[idx], 3);
        }
    } else if (h.bpp == 24) {
        memcpy(dst, src, (size_t)w * 3);
    } else {
        int bytes = h.bpp / 8;
        for (int x = 0; x < w; x++, dst += cn) {
            uint32_t px = bytes == 2 ? le16(src + 2 * x) : le32(src + 4 * x);
            // fields is ordered R, G, B, A while the output is BGR, hence the reversed indices.
            dst[0] = fields[2].get(px, 0);
            dst[1] = fields[1].get(px, 0);
            dst[2] = fields[0].get(px, 0);
            if (cn == 4) dst[3] = fields[3].get(px, 255);
        }
    }
}

} // namespace

bool decodeBmp(const uchar* buf, size_t size, ImageBuffer& out) {
    BmpHeader h;
    if (!readHeader(buf, size, h)) return false;
    uchar palette[256][3];
    bool grey = false;
    if (h.bpp <= 8 && !readPalette(buf, size, h, palette, &grey)) return false;
    defaultMasks(h);
    int cn = h.bpp <= 8 ? (grey ? 1 : 3) : h.bpp == 32 && h.masks[3] ? 4 : 3;
    bool top_down = h.height < 0;
    int64_t height = top_down ? -h.height : h.height;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits give (120 + 31) / 32 * 4 = 16.
    uint64_t row_bytes = ((uint64_t)h.width * h.bpp + 31) / 32 * 4;
    // data_pos is compared with size first, so the subtraction cannot wrap. With width and height
    // both below 2^31 the product fits in 64 bits.
    if (height > 0x7fffffff || h.data_pos > size || row_bytes * height > size - h.data_pos)
        return false;
    if (!out.allocate((int)h.width, (int)height, cn, GX_8U, kMaxImageBytes)) return false;
    Field fields[4] = {Field(h.masks[0]), Field(h.masks[1]), Field(h.masks[2]), Field(h.masks[3])};
    for (int64_t y = 0; y < height; y++) {
        const uchar* src = buf + h.data_pos + row_bytes * y;
        // In a bottom-up file of height 3 the first stored row goes to output row 2.
        int dst_y = (int)(top_down ? y : height - 1 - y);
        decodeRow(src, out.row(dst_y), h, palette, cn, fields);
    }
    return true;
}

bool encodeBmp(const ImageView& img, std::vector<uchar>& out) {
    int cn = img.channels;
    if ((cn != 1 && cn != 3 && cn != 4) || img.depth != GX_8U || img.width < 1 || img.height < 1)
        return false;
    // Four channels need the longer header, which has room for an alpha mask.
    uint32_t info = cn == 4 ? 108 : 40;
    uint32_t palette = cn == 1 ? 256 * 4 : 0;
    uint64_t row_bytes = ((uint64_t)img.width * cn * 8 + 31) / 32 * 4;
    uint64_t offset = kFileHeader + info + palette;
    uint64_t total = offset + row_bytes * img.height;
    // The file stores its total size and pixel offset in 32-bit fields.
    if (total > 0xffffffffu) return false;
    out.clear();
    out.reserve(total);
    out.push_back('B');
    out.push_back('M');
    put32(out, (uint32_t)total);
    put32(out, 0);
    put32(out, (uint32_t)offset);
    put32(out, info);
    put32(out, (uint32_t)img.width);
    // A positive height announces bottom-up rows, so it must agree with the descending row loop
    // below.
    put32(out, (uint32_t)img.height);
    put16(out, 1);
    put16(out, (uint32_t)cn * 8);
    put32(out, cn == 4 ? kBitFields : kRgb);
    put32(out, (uint32_t)(row_bytes * img.height));
    put32(out, 2835); // 72 dpi
    put32(out, 2835);
    put32(out, cn == 1 ? 256 : 0);
    put32(out, 0);
    if (cn == 4) {
        for (uint32_t m : {0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0xff000000u}) put32(out, m);
        put32(out, 0x73524742); // "sRGB"
        // 40 bytes of fields, 16 of masks, 4 of colour space and these 48 zeros make up the 108
        // bytes announced in info.
        out.resize(out.size() + 36 + 12, 0);
    }
    // Entry i is grey level i, so pixel values serve directly as indices and readPalette
    // recognises the file as grey.
    for (uint32_t i = 0; i < palette / 4; i++) {
        out.insert(out.end(), {(uchar)i, (uchar)i, (uchar)i, 0});
    }
    size_t pad = (size_t)(row_bytes - (uint64_t)img.width * cn);
    for (int y = img.height - 1; y >= 0; y--) {
        const uchar* r = img.row(y);
        out.insert(out.end(), r, r + (size_t)img.width * cn);
        out.resize(out.size() + pad, 0);
    }
    return true;
}

} // namespace framio
