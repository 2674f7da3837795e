// JPEG through libjpeg, from and to memory. Fatal errors of the library unwind by
// longjmp into the function that set it up; a file that ends early or whose data
// segment is cut short counts as damaged.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

#include "codecs.h"

namespace framio {
namespace {

// A JPEG may claim at most this many decoded bytes per byte of file.
constexpr uint64_t kJpegRatio = uint64_t(1) << 16;

// Extends libjpeg's error table with the state that the callbacks need. pub must stay the first
// member, because they cast the library's pointer to it back to ErrorManager.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool damaged;
};

// libjpeg requires error_exit not to return. The jump lands in the setjmp of decodeWith or
// encodeWith, which then returns false.
[[noreturn]] void onError(j_common_ptr cinfo) {
    longjmp(((ErrorManager*)cinfo->err)->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
    int code = cinfo->err->msg_code;
    // Negative levels are warnings, after which libjpeg would carry on with made-up data. Only
    // these two codes set the flag; other messages are dropped without printing.
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
        ((ErrorManager*)cinfo->err)->damaged = true;
}

void initErrors(ErrorManager& err) {
    // Fills the whole table with defaults, so the two overrides have to come after it.
    jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    err.damaged = false;
}

// Ink values to BGR; Adobe files store the inks inverted.
void cmykRowToBgr(const uchar* cmyk, uchar* bgr, int width, bool inverted) {
    // Both branches turn ink into light, 255 for no ink, and multiply by the light that black lets
    // through. Without inversion, a colour ink of 0 and a black of 55 give (255 * 200 + 127) / 255
    // = 200. Index 2 - c pairs yellow with blue, magenta with green and cyan with red.
    for (int x = 0; x < width; x++, cmyk += 4, bgr += 3) {
        int k = inverted ? cmyk[3] : 255 - cmyk[3];
        for (int c = 0; c < 3; c++) {
            int ink = inverted ? cmyk[2 - c] : 255 - cmyk[2 - c];
            bgr[c] = (uchar)((ink * k + 127) / 255);
        }
    }
}

bool decodeWith(jpeg_decompress_struct* cinfo, ErrorManager* err, const uchar* buf, size_t size,
                Want want, ImageBuffer& out, std::vector<uchar>& cmyk_row) {
    // Must run before the first libjpeg call that can fail. Objects with destructors, such as
    // cmyk_row, belong to the caller, so a jump back here skips none of them.
    if (setjmp(err->jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, buf, (unsigned long)size);
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
    bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    bool grey = want == Want::Grey || (want == Want::AsStored && cinfo->num_components == 1);
    // libjpeg does not convert CMYK to grey or BGR, so such files are decoded as CMYK and
    // converted here, to three channels even when grey was wanted.
    if (grey && !cmyk)
        cinfo->out_color_space = JCS_GRAYSCALE;
    else
        cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    int cn = cinfo->out_color_space == JCS_GRAYSCALE ? 1 : 3;
    // A file of 1000 bytes may thus decode to at most 65,536,000 bytes.
    uint64_t limit = size * kJpegRatio;
    if (!out.allocate((int)cinfo->image_width, (int)cinfo->image_height, cn, GX_8U, limit))
        return false;
    // Progressive files keep all coefficients (two bytes a sample) while decoding.
    cinfo->mem->max_memory_to_use = (long)(limit < kMaxImageBytes ? limit : kMaxImageBytes) * 4;
    jpeg_start_decompress(cinfo);
    // The buffers were sized from the header, so the rows that libjpeg will write must have
    // exactly that size.
    if ((int)cinfo->output_width != out.width || (int)cinfo->output_height != out.height ||
        cinfo->output_components != (cmyk ? 4 : cn))
        return false;
    if (cmyk) cmyk_row.resize((size_t)out.width * 4);
    while (cinfo->output_scanline < cinfo->output_height && !err->damaged) {
        int y = (int)cinfo->output_scanline;
        JSAMPROW row = cmyk ? cmyk_row.data() : out.row(y);
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
        if (cmyk) cmykRowToBgr(cmyk_row.data(), out.row(y), out.width, cinfo->saw_Adobe_marker);
    }
    if (err->damaged) return false;
    jpeg_finish_decompress(cinfo);
    // Finishing reads on to the end of the file and can set the flag again, hence the second
    // check.
    return !err->damaged;
}

bool encodeWith(jpeg_compress_struct* cinfo, ErrorManager* err, const ImageView& img, int quality,
                uchar** mem, unsigned long* mem_size) {
    if (setjmp(err->jump)) return false;
    jpeg_create_compress(cinfo);
    // libjpeg allocates the output and reports it through mem and mem_size; freeing it is left to
    // encodeJpeg.
    jpeg_mem_dest(cinfo, mem, mem_size);
    cinfo->image_width = (JDIMENSION)img.width;
    cinfo->image_height = (JDIMENSION)img.height;
    cinfo->input_components = img.channels;
    cinfo->in_color_space = img.channels == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // The defaults depend on in_color_space, so it must be set earlier, and the quality afterwards
    // since this call resets it.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality < 0 ? 0 : quality > 100 ? 100 : quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = (JSAMPROW)img.row((int)cinfo->next_scanline);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

} // namespace

bool decodeJpeg(const uchar* buf, size_t size, Want want, ImageBuffer& out) {
    jpeg_decompress_struct cinfo = {}; // destroying a struct never created is a no-op
    ErrorManager err;
    initErrors(err);
    cinfo.err = &err.pub;
    std::vector<uchar> cmyk_row;
    // Errors come back as an ordinary false, so the destroy call below runs on success and failure
    // alike.
    bool ok = decodeWith(&cinfo, &err, buf, size, want, out, cmyk_row);
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

bool encodeJpeg(const ImageView& img, const EncodeOptions& opt, std::vector<uchar>& out) {
    if ((img.channels != 1 && img.channels != 3) || img.depth != GX_8U || img.width < 1 ||
        img.height < 1 || img.width > JPEG_MAX_DIMENSION || img.height > JPEG_MAX_DIMENSION)
        return false;
    jpeg_compress_struct cinfo = {};
    ErrorManager err;
    initErrors(err);
    cinfo.err = &err.pub;
    uchar* mem = nullptr;
    unsigned long mem_size = 0;
    bool ok = encodeWith(&cinfo, &err, img, opt.jpeg_quality, &mem, &mem_size);
    jpeg_destroy_compress(&cinfo);
    // The bytes are copied before the buffer is freed; on failure out is left as it was.
    if (ok) out.assign(mem, mem + mem_size);
    free(mem);
    return ok;
}

} // namespace framio
