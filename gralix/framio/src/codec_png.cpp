// PNG through libpng, from and to memory. Errors of libpng unwind by longjmp into the
// function that set it up; no object with a destructor is created after setjmp.
#include <png.h>

#include <cstring>

#include "codecs.h"

namespace framio {
namespace {

// Deflate expands at most about 1032:1; a file cannot hold more raw pixel data.
constexpr uint64_t kDeflateRatio = 1040;

// A cursor over the caller's buffer, which it doesn't own. pos never passes size, so size - pos
// can't wrap.
struct MemReader {
    const uchar* data;
    size_t size;
    size_t pos;
};

// libpng requires that its error callback not return. The jump makes setjmp in decodeWith or
// encodeWith yield 1, and that function then returns false.
[[noreturn]] void onError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep out, png_size_t n) {
    MemReader* r = (MemReader*)png_get_io_ptr(png);
    // Comparing with the bytes left, not pos + n with size, avoids overflow: with size 100 and pos
    // 90, a request for 20 fails because only 10 remain. png_error does not return, so memcpy is
    // never reached with too large a count.
    if (n > r->size - r->pos) png_error(png, "truncated");
    memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

void writeToVector(png_structp png, png_bytep data, png_size_t n) {
    std::vector<uchar>* v = (std::vector<uchar>*)png_get_io_ptr(png);
    v->insert(v->end(), data, data + n);
}
// Given a null flush callback, libpng would fall back to its stdio flush, which takes the io
// pointer for a FILE; here it is a vector.
void flushNothing(png_structp) {}

// PNG stores 16-bit samples high byte first, so both directions need a byte swap on little-endian
// machines only.
bool isLittleEndian() {
    const uint16_t one = 1;
    return *(const uchar*)&one == 1;
}

// Read transforms that deliver want (BGR order, 8 or 16 bits).
void setTransforms(png_structp png, png_infop info, Want want) {
    int color = png_get_color_type(png, info);
    int bits = png_get_bit_depth(png, info);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && bits < 8) png_set_expand_gray_1_2_4_to_8(png);
    // A tRNS chunk gives transparency without an alpha channel. As stored, it becomes real alpha,
    // so an RGB file can decode to four channels.
    bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (want == Want::AsStored) {
        if (trns) png_set_tRNS_to_alpha(png);
        if (bits == 16 && isLittleEndian()) png_set_swap(png);
    } else {
        // No swap is needed on this path, since samples end up as single bytes. A colour file
        // wanted as grey keeps three channels here; conformTo reduces it later.
        if (bits == 16) png_set_scale_16(png);
        png_set_strip_alpha(png);
        if (want == Want::Colour && !(color & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    }
    png_set_bgr(png);
    png_set_interlace_handling(png);
    // From here on libpng reports channels, depth and row bytes as they are after the transforms.
    // decodeWith sizes its buffer from them, so every transform has to be requested before this
    // call.
    png_read_update_info(png, info);
}

bool decodeWith(png_structp png, png_infop info, MemReader* reader, Want want, ImageBuffer& out,
                std::vector<png_bytep>& rows) {
    // After an error control comes back here a second time. rows belongs to the caller because
    // longjmp runs no destructors.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, reader, readFromMemory);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // Taken before setTransforms, because the size check needs the bits as the file stores them,
    // not the expanded ones.
    int raw_bits = png_get_bit_depth(png, info) * png_get_channels(png, info);
    // Rows round up to whole bytes and each has one filter byte: 100 x 50 pixels of 24 bits give
    // 300 * 50 + 50 = 15050.
    uint64_t raw_bytes = ((uint64_t)w * raw_bits + 7) / 8 * h + h;
    // Refuses a header that promises more pixels than the file could inflate to, before any pixel
    // memory is allocated. The constant term leaves room for very small files.
    if (raw_bytes > reader->size * kDeflateRatio + 65536) return false;
    setTransforms(png, info, want);
    int cn = png_get_channels(png, info);
    int depth = png_get_bit_depth(png, info) == 16 ? GX_16U : GX_8U;
    if (w > 0x7fffffff || h > 0x7fffffff ||
        !out.allocate((int)w, (int)h, cn, depth, kMaxImageBytes))
        return false;
    // libpng writes this many bytes through each row pointer, so a mismatch with the buffer's step
    // would overrun rows or leave bytes unset.
    if (png_get_rowbytes(png, info) != (size_t)w * cn * (depth == GX_16U ? 2 : 1)) return false;
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; y++) rows[y] = out.row((int)y);
    png_read_image(png, rows.data());
    // Reads the chunks after the pixels too, so a file cut off behind its image data still fails.
    png_read_end(png, nullptr);
    return true;
}

bool encodeWith(png_structp png, png_infop info, const ImageView& img, const EncodeOptions& opt,
                std::vector<uchar>* out, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    static const int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                      PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_write_fn(png, out, writeToVector, flushNothing);
    // Out-of-range levels are clamped, not refused: -3 becomes 0 and 12 becomes 9.
    int level = opt.png_compression < 0 ? 0 : opt.png_compression > 9 ? 9 : opt.png_compression;
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, img.width, img.height, img.depth == GX_16U ? 16 : 8,
                 kColorTypes[img.channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // These come after png_write_info because png_set_swap acts only once libpng has recorded a
    // depth of 16 from the header.
    png_set_bgr(png);
    if (img.depth == GX_16U && isLittleEndian()) png_set_swap(png);
    rows.resize(img.height);
    for (int y = 0; y < img.height; y++) rows[y] = (png_bytep)img.row(y);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    return true;
}

} // namespace

bool decodePng(const uchar* buf, size_t size, Want want, ImageBuffer& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    MemReader reader{buf, size, 0};
    std::vector<png_bytep> rows;
    // Errors land inside decodeWith, so this call returns normally either way and the structs
    // below are released on both paths.
    bool ok = info && decodeWith(png, info, &reader, want, out, rows);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return ok;
}

bool encodePng(const ImageView& img, const EncodeOptions& opt, std::vector<uchar>& out) {
    // The channel check also guards the colour type table in encodeWith, which is indexed by
    // channels - 1.
    if (img.channels < 1 || img.channels > 4 || img.width < 1 || img.height < 1) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    // Output is appended piece by piece, so old content has to go first. After a failure out may
    // hold part of a file.
    out.clear();
    bool ok = info && encodeWith(png, info, img, opt, &out, rows);
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return ok;
}

} // namespace framio
