// Helpers of the framio tests: test images, temporary files, byte builders.
#pragma once

#include <jpeglib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gycore/mat.hpp"

namespace framio_test {

// A w x h image of the given depth (GX_8U or GX_16U) and channels with random samples.
inline gx::Mat randomImage(int w, int h, int depth, int cn, unsigned seed) {
    // The constructor takes rows before columns, so h comes first.
    gx::Mat m(h, w, GX_MAKETYPE(depth, cn));
    // The standard fixes the output of mt19937 for a given seed, so equal arguments give the same
    // image on every run.
    std::mt19937 rng(seed);
    for (int y = 0; y < h; y++)
        for (int i = 0; i < w * cn; i++) {
            // Each sample takes one 32-bit draw and keeps its low 16 or 8 bits; a depth other than
            // GX_16U is written as bytes.
            if (depth == GX_16U)
                m.ptr<ushort>(y)[i] = (ushort)rng();
            else
                m.ptr<uchar>(y)[i] = (uchar)rng();
        }
    return m;
}

// A smooth 8-bit pattern that lossy coding keeps close.
inline gx::Mat smoothImage(int w, int h, int cn) {
    gx::Mat m(h, w, GX_MAKETYPE(GX_8U, cn));
    // The sum wraps at 256, is halved and raised by 60, so samples lie in 60..187. For x = 100, y
    // = 10, c = 1: 360 % 256 = 104, 104 / 2 + 60 = 112.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < cn; c++)
                m.ptr<uchar>(y)[x * cn + c] = (uchar)((x * 3 + y * 2 + c * 40) % 256 / 2 + 60);
    return m;
}

// Largest absolute difference of two matrices of the same type and size.
inline double maxDiff(const gx::Mat& a, const gx::Mat& b) {
    double worst = 0;
    // Samples per row, channels included. Both matrices are walked with the dimensions of a, so b
    // must not be smaller.
    int n = a.cols * a.channels();
    for (int y = 0; y < a.rows; y++)
        for (int i = 0; i < n; i++) {
            double va = a.depth() == GX_16U ? a.ptr<ushort>(y)[i] : a.ptr<uchar>(y)[i];
            double vb = b.depth() == GX_16U ? b.ptr<ushort>(y)[i] : b.ptr<uchar>(y)[i];
            worst = std::max(worst, std::abs(va - vb));
        }
    return worst;
}

// The type and size tests come first because && stops at the first mismatch, so maxDiff only runs
// on matrices it can walk together.
inline bool sameImage(const gx::Mat& a, const gx::Mat& b) {
    return a.type() == b.type() && a.rows == b.rows && a.cols == b.cols && maxDiff(a, b) == 0;
}

// A file in the temporary folder with the given suffix, removed at the end.
class TempFile {
  public:
    explicit TempFile(const std::string& suffix) {
        std::string pattern = std::string(P_tmpdir) + "/framio_XXXXXX" + suffix;
        // mkstemps overwrites the six X's in place, so it needs a writable, zero-terminated copy,
        // and the suffix length to find them.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        int fd = mkstemps(buf.data(), (int)suffix.size());
        // Only the name is needed: the empty file stays on disk, and users reopen it by path.
        if (fd >= 0) close(fd);
        path_ = buf.data();
    }
    ~TempFile() { remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    const char* c_str() const { return path_.c_str(); }

  private:
    std::string path_;
};

inline void writeBytes(const std::string& path, const std::vector<uchar>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    // An empty vector leaves a file of length zero.
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

inline std::vector<uchar> readBytes(const std::string& path) {
    std::vector<uchar> v;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return v;
    // An int keeps EOF distinct from the byte 0xFF.
    int c;
    while ((c = fgetc(f)) != EOF) v.push_back((uchar)c);
    fclose(f);
    return v;
}

// Low byte first whatever the host's byte order; bits above 16 are dropped. 0x1234 gives 34 12.
inline void put16(std::vector<uchar>& v, uint32_t x) {
    v.push_back((uchar)x);
    v.push_back((uchar)(x >> 8));
}
inline void put32(std::vector<uchar>& v, uint32_t x) {
    put16(v, x & 0xffff);
    put16(v, x >> 16);
}

// A BMP with a 40-byte header; rows as given (bottom-up order unless height < 0),
// each padded to 4 bytes here.
inline std::vector<uchar> makeBmp(int w, int h, int bpp, const std::vector<uint32_t>& palette,
                                  const std::vector<std::vector<uchar>>& rows,
                                  uint32_t compression = 0,
                                  const std::vector<uint32_t>& masks = {}) {
    std::vector<uchar> v;
    // Rounds the row's bits up to whole 32-bit words: w = 5 at 24 bpp is 120 bits, (120 + 31) / 32
    // * 4 = 16 bytes.
    size_t row_bytes = ((size_t)w * bpp + 31) / 32 * 4;
    // Pixels start after the two headers, the masks and the palette; two palette entries alone
    // give 14 + 40 + 8 = 62.
    uint32_t offset = (uint32_t)(14 + 40 + masks.size() * 4 + palette.size() * 4);
    v.push_back('B');
    v.push_back('M');
    // Sizes follow the rows actually passed, not h, which may be negative.
    put32(v, (uint32_t)(offset + row_bytes * rows.size()));
    put32(v, 0);
    put32(v, offset);
    put32(v, 40);
    put32(v, (uint32_t)w);
    put32(v, (uint32_t)h);
    put16(v, 1);
    put16(v, (uint32_t)bpp);
    put32(v, compression);
    put32(v, (uint32_t)(row_bytes * rows.size()));
    put32(v, 2835);
    put32(v, 2835);
    put32(v, (uint32_t)palette.size());
    put32(v, 0);
    for (uint32_t m : masks) put32(v, m);
    for (uint32_t c : palette) put32(v, c);
    for (const auto& r : rows) {
        std::vector<uchar> padded(r);
        // Also cuts a row longer than row_bytes.
        padded.resize(row_bytes, 0);
        v.insert(v.end(), padded.begin(), padded.end());
    }
    return v;
}

inline std::vector<uchar> bytesOf(const std::string& s) {
    return std::vector<uchar>(s.begin(), s.end());
}

// A JPEG written with the codec library directly: CMYK samples (4 channels) or a
// progressive grey or colour image.
inline std::vector<uchar> libraryJpeg(const gx::Mat& img, bool progressive) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error handler must be in place before jpeg_create_compress, which already reports
    // through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // A null buffer of size 0 makes the library allocate the output itself.
    uchar* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = (JDIMENSION)img.cols;
    cinfo.image_height = (JDIMENSION)img.rows;
    cinfo.input_components = img.channels();
    cinfo.in_color_space = img.channels() == 4   ? JCS_CMYK
                           : img.channels() == 3 ? JCS_EXT_BGR
                                                 : JCS_GRAYSCALE;
    // The defaults depend on in_color_space and reset the quality and scan settings, so this call
    // stays between them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = (JSAMPROW)img.ptr(cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // mem and size are final only after jpeg_finish_compress; destroying cinfo does not release
    // the buffer, so it is copied and freed here.
    std::vector<uchar> v(mem, mem + size);
    free(mem);
    return v;
}

} // namespace framio_test
