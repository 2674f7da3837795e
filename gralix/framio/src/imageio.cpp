// Reading and writing image files: format choice, file access and the results as
// PxlImage, GxMat and gx::Mat.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "codecs.h"
#include "framio/framio.h"
#include "framio/framio.hpp"
#include "gycore/array.h"

namespace framio {

Format detectFormat(const uchar* buf, size_t size) {
    static const uchar kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Every test checks size before it touches buf, so empty input reads nothing and ends as
    // Unknown.
    if (size >= 8 && memcmp(buf, kPng, 8) == 0) return Format::Png;
    if (size >= 3 && buf[0] == 0xff && buf[1] == 0xd8 && buf[2] == 0xff) return Format::Jpeg;
    if (size >= 2 && buf[0] == 'B' && buf[1] == 'M') return Format::Bmp;
    if (size >= 3 && buf[0] == 'P' && buf[1] >= '1' && buf[1] <= '6' && isspace(buf[2]))
        return Format::Pnm;
    return Format::Unknown;
}

namespace {

std::string lowerExtension(const std::string& name) {
    size_t slash = name.find_last_of("/\\");
    size_t dot = name.find_last_of('.');
    // A dot before the last slash belongs to a directory: "a.b/file" has no extension, while
    // "photo.PNG" gives "png". imencode passes its ext through here too, so that needs its dot.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = name.substr(dot + 1);
    // The cast matters because tolower is undefined for negative values, which a plain char above
    // 127 may have.
    for (char& c : ext) c = (char)tolower((unsigned char)c);
    return ext;
}

} // namespace

Format formatOfExtension(const std::string& filename) {
    std::string ext = lowerExtension(filename);
    if (ext == "png") return Format::Png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return Format::Jpeg;
    if (ext == "bmp" || ext == "dib") return Format::Bmp;
    if (ext == "pgm" || ext == "ppm" || ext == "pnm") return Format::Pnm;
    return Format::Unknown;
}

void encodableAs(Format fmt, const std::string& filename, int depth, int channels, int* out_depth,
                 int* out_channels) {
    // Only PNG and PNM keep 16-bit samples; every other combination is written with 8 bits.
    bool wide_ok = fmt == Format::Png || fmt == Format::Pnm;
    *out_depth = depth == GX_8U || (wide_ok && depth == GX_16U) ? depth : GX_8U;
    switch (fmt) {
    // JPEG has no alpha here: one channel stays grey and two, three or four become colour.
    case Format::Jpeg:
        *out_channels = channels == 1 ? 1 : 3;
        break;
    // Grey with alpha is widened to four channels, so the alpha is kept.
    case Format::Bmp:
        *out_channels = channels == 2 ? 4 : channels;
        break;
    case Format::Pnm: {
        // The extension can force the channel count: a colour image saved as "pgm" turns grey, and
        // a grey one saved as "ppm" gets three channels. With "pnm" the image decides.
        std::string ext = lowerExtension(filename);
        *out_channels = ext == "pgm" ? 1 : ext == "ppm" ? 3 : channels == 1 ? 1 : 3;
        break;
    }
    default:
        *out_channels = channels;
        break;
    }
}

bool decodeImage(const uchar* buf, size_t size, Want want, ImageBuffer& out) {
    bool ok = false;
    switch (detectFormat(buf, size)) {
    case Format::Png:
        ok = decodePng(buf, size, want, out);
        break;
    case Format::Jpeg:
        ok = decodeJpeg(buf, size, want, out);
        break;
    case Format::Bmp:
        ok = decodeBmp(buf, size, out);
        break;
    case Format::Pnm:
        ok = decodePnm(buf, size, out);
        break;
    case Format::Unknown:
        break;
    }
    // The BMP and PNM decoders are not told what is wanted, and PNG leaves colour for a grey
    // request, so the final form is settled here for all formats.
    if (ok) conformTo(out, want);
    return ok;
}

namespace {

Want wantOf(int flags) {
    // Any negative flag keeps the file's depth and channels, 0 asks for grey and any positive
    // value for colour.
    return flags < 0 ? Want::AsStored : flags == 0 ? Want::Grey : Want::Colour;
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
typedef std::unique_ptr<FILE, FileCloser> File;

// The whole content of a regular file; false when it cannot be read.
bool readFile(const char* path, std::vector<uchar>& content) {
    if (!path) return false;
    File f(fopen(path, "rb"));
    struct stat st;
    // The size from fstat is the content length only for regular files, so directories, pipes and
    // devices are refused.
    if (!f || fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Checked before the resize, so an oversized file costs no memory.
    if ((uint64_t)st.st_size > (uint64_t)kMaxImageBytes) return false;
    content.resize((size_t)st.st_size);
    // A short read, for instance when the file shrank after fstat, counts as failure.
    return fread(content.data(), 1, content.size(), f.get()) == content.size();
}

bool writeFile(const char* path, const std::vector<uchar>& content) {
    File f(fopen(path, "wb"));
    if (!f) return false;
    bool ok = fwrite(content.data(), 1, content.size(), f.get()) == content.size();
    // Buffered bytes may reach the disk only in fclose, so its result counts too. release keeps
    // the deleter from closing the file twice, and calling fclose before testing ok closes it
    // after a failed write as well.
    return fclose(f.release()) == 0 && ok;
}

bool loadFile(const char* path, int flags, ImageBuffer& out) {
    std::vector<uchar> content;
    return readFile(path, content) &&
           decodeImage(content.data(), content.size(), wantOf(flags), out);
}

void copyRows(const ImageBuffer& b, uchar* dst, size_t dst_step) {
    // Only the pixel bytes of a row are copied, since the steps can differ: five BGR pixels of 8
    // bits are 15 bytes, whatever padding the target adds.
    size_t row = (size_t)b.width * b.channels * (b.depth == GX_16U ? 2 : 1);
    for (int y = 0; y < b.height; y++) memcpy(dst + dst_step * y, b.row(y), row);
}

PxlImage* toImage(const ImageBuffer& b) {
    PxlImage* img =
        gxCreateImage(GxSize(b.width, b.height), gxDepthToPxlDepth(b.depth), b.channels);
    copyRows(b, (uchar*)img->imageData, (size_t)img->widthStep);
    return img;
}

gx::Mat toMat(const ImageBuffer& b) {
    gx::Mat m(b.height, b.width, GX_MAKETYPE(b.depth, b.channels));
    copyRows(b, m.data, m.step);
    return m;
}

EncodeOptions optionsOf(const int* params) {
    EncodeOptions opt;
    // params is a list of id and value pairs ended by an id of 0; null means all defaults. Unknown
    // ids are skipped, and of a repeated id the last value wins.
    for (const int* p = params; p && p[0] != 0; p += 2) {
        if (p[0] == GX_IMWRITE_JPEG_QUALITY) opt.jpeg_quality = p[1];
        if (p[0] == GX_IMWRITE_PNG_COMPRESSION) opt.png_compression = p[1];
        if (p[0] == GX_IMWRITE_PXM_BINARY) opt.pnm_binary = p[1] != 0;
    }
    return opt;
}

// Encodes arr in the format of name's extension.
bool encodeArray(const char* func, const std::string& name, const GxArr* arr, const int* params,
                 std::vector<uchar>& out) {
    Format fmt = formatOfExtension(name);
    if (fmt == Format::Unknown)
        gxError(GX_ERR_UNSUPPORTED_FORMAT, func, "could not find a writer for the file extension",
                __FILE__, __LINE__);
    GxMat hdr;
    int coi = 0;
    const GxMat* m = gxGetMat(arr, &hdr, &coi);
    ImageView view;
    view.data = m->data.ptr;
    view.step = (size_t)m->step;
    view.width = m->cols;
    view.height = m->rows;
    view.channels = GX_MAT_CN(m->type);
    view.depth = GX_MAT_DEPTH(m->type);
    if (view.channels > 4)
        gxError(GX_ERR_BAD_CHANNELS, func, "images have 1 to 4 channels", __FILE__, __LINE__);
    // An empty array is an ordinary failure, reported by the result and not through gxError.
    if (view.width < 1 || view.height < 1 || !view.data) return false;
    int depth, channels;
    encodableAs(fmt, name, view.depth, view.channels, &depth, &channels);
    // Declared outside the block below because view points into its pixels until the encoder has
    // returned.
    ImageBuffer converted;
    if (depth != view.depth || channels != view.channels) {
        // The scale of 1.0 means values are saturated, not stretched: a 16-bit sample of 1000
        // saved as JPEG becomes 255, as does a float of 300.
        convertView(view, channels, depth, 1.0, converted);
        view = viewOf(converted);
    }
    EncodeOptions opt = optionsOf(params);
    switch (fmt) {
    case Format::Png:
        return encodePng(view, opt, out);
    case Format::Jpeg:
        return encodeJpeg(view, opt, out);
    case Format::Bmp:
        return encodeBmp(view, out);
    default:
        return encodePnm(view, opt, out);
    }
}

std::vector<int> terminated(const std::vector<int>& params) {
    std::vector<int> p(params);
    // An id without a value is dropped. Otherwise the 0 added below would be read as its value and
    // optionsOf would run past the end: {a, 90, b} becomes {a, 90, 0}.
    if (p.size() % 2) p.pop_back();
    p.push_back(0);
    return p;
}

} // namespace
} // namespace framio

using namespace framio;

PxlImage* gxLoadImage(const char* filename, int iscolor) {
    ImageBuffer b;
    return loadFile(filename, iscolor, b) ? toImage(b) : nullptr;
}

GxMat* gxLoadImageM(const char* filename, int iscolor) {
    ImageBuffer b;
    if (!loadFile(filename, iscolor, b)) return nullptr;
    GxMat* m = gxCreateMat(b.height, b.width, GX_MAKETYPE(b.depth, b.channels));
    // The matrix has its own storage and step, so the rows are copied and b can be freed on
    // return.
    copyRows(b, m->data.ptr, (size_t)m->step);
    return m;
}

PxlImage* gxDecodeImage(const uchar* buf, size_t size, int iscolor) {
    ImageBuffer b;
    if (!buf || !decodeImage(buf, size, wantOf(iscolor), b)) return nullptr;
    return toImage(b);
}

int gxSaveImage(const char* filename, const GxArr* image, const int* params) {
    if (!filename || !image)
        gxError(GX_ERR_NULL_POINTER, "gxSaveImage", "null file name or image", __FILE__, __LINE__);
    std::vector<uchar> bytes;
    // Encoding finishes in memory before the file is opened, so an image that cannot be encoded
    // leaves an existing file untouched.
    return encodeArray("gxSaveImage", filename, image, params, bytes) && writeFile(filename, bytes);
}

namespace gx {

Mat imread(const std::string& filename, int flags) {
    ImageBuffer b;
    return loadFile(filename.c_str(), flags, b) ? toMat(b) : Mat();
}

bool imwrite(const std::string& filename, const Mat& img, const std::vector<int>& params) {
    if (img.empty()) return false;
    GxMat hdr = toGxMat(img);
    // The temporary vector lives until the end of this full expression, so the pointer stays valid
    // throughout the call.
    return gxSaveImage(filename.c_str(), &hdr, terminated(params).data()) != 0;
}

Mat imdecode(const std::vector<uchar>& buf, int flags) {
    ImageBuffer b;
    // Data that cannot be decoded, including an empty vector, gives an empty Mat.
    return decodeImage(buf.data(), buf.size(), wantOf(flags), b) ? toMat(b) : Mat();
}

bool imencode(const std::string& ext, const Mat& img, std::vector<uchar>& buf,
              const std::vector<int>& params) {
    if (img.empty()) return false;
    GxMat hdr = toGxMat(img);
    // ext takes the place of a file name, so ".png" works, while "png" without the dot counts as
    // an unknown format.
    return encodeArray("imencode", ext, &hdr, terminated(params).data(), buf);
}

} // namespace gx
