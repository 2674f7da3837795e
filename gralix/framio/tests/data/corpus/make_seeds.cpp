// Writes the seed corpus of the decoder replay test into the current folder. Built and
// run by hand when the seeds change:
//   c++ -std=c++17 -I gralix/gycore/include -I gralix/framio/include -I gralix/framio/tests \
//       gralix/framio/tests/data/corpus/make_seeds.cpp -L build/lib -lframio -lgycore -lz \
//       -Wl,-rpath,build/lib -o /tmp/make_seeds && (cd gralix/framio/tests/data/corpus &&
//       /tmp/make_seeds)
#include <zlib.h>

#include <string>
#include <vector>

#include "framio/framio.hpp"
#include "test_support.h"

using namespace framio_test;

namespace {

// Appends one PNG chunk: data length, four-letter type, data, checksum. The length counts the data
// alone, while the checksum covers type and data, which is why start is taken after the length is
// written.
void chunk(std::vector<uchar>& png, const char* type, const std::vector<uchar>& data) {
    uint32_t n = (uint32_t)data.size();
    // Big-endian, as PNG requires: a length of 13 goes out as 0, 0, 0, 13.
    for (int s = 24; s >= 0; s -= 8) png.push_back((uchar)(n >> s));
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    uint32_t crc = (uint32_t)crc32(0, png.data() + start, (uInt)(png.size() - start));
    for (int s = 24; s >= 0; s -= 8) png.push_back((uchar)(crc >> s));
}

// A PNG of the given colour type and bit depth from raw filtered rows (filter byte 0).
std::vector<uchar> handPng(int w, int h, int bits, int colour, const std::vector<uchar>& raw,
                           const std::vector<uchar>& plte, const std::vector<uchar>& trns) {
    std::vector<uchar> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Width and height fill only the lowest of their four bytes, so each must be from 1 to 255.
    std::vector<uchar> ihdr = {0, 0, 0, (uchar)w, 0, 0, 0, (uchar)h, (uchar)bits, (uchar)colour,
                               0, 0, 0};
    chunk(png, "IHDR", ihdr);
    // PNG fixes this order: the palette comes before the transparency, and both before the image
    // data.
    if (!plte.empty()) chunk(png, "PLTE", plte);
    if (!trns.empty()) chunk(png, "tRNS", trns);
    // compressBound gives the worst-case size for the buffer. compress then overwrites n with the
    // size really used, and the resize drops the unused tail, which would otherwise end up inside
    // the IDAT chunk.
    uLongf n = compressBound((uLong)raw.size());
    std::vector<uchar> z(n);
    compress(z.data(), &n, raw.data(), (uLong)raw.size());
    z.resize(n);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    return png;
}

void save(const std::string& name, const std::vector<uchar>& bytes) {
    writeBytes(name, bytes);
}

void encoded(const std::string& name, const gx::Mat& img, const std::vector<int>& params = {}) {
    std::vector<uchar> bytes;
    // The format is taken from the last dot of the name onwards, so "png/grey8.png" gives ".png".
    // A name without a dot makes substr throw.
    gx::imencode(name.substr(name.find_last_of('.')), img, bytes, params);
    save(name, bytes);
}

} // namespace

// The paths are relative, and their folders png, jpeg, bmp and pnm are the ones the replay test is
// instantiated with.
int main() {
    encoded("png/grey8.png", randomImage(7, 5, GX_8U, 1, 1));
    encoded("png/grey_alpha8.png", randomImage(6, 4, GX_8U, 2, 2));
    encoded("png/bgr8.png", smoothImage(9, 6, 3));
    encoded("png/bgra16.png", randomImage(5, 3, GX_16U, 4, 3));
    encoded("png/grey16.png", randomImage(4, 4, GX_16U, 1, 4));
    // Palette with transparency, 4 bits; 1-bit grey.
    save("png/palette4.png", handPng(4, 2, 4, 3, {0, 0x01, 0x23, 0, 0x32, 0x10},
                                     {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9}, {0, 128}));
    // Nine 1-bit pixels need two bytes a row after the filter byte: 0xa5 holds the first eight and
    // the top bit of 0x80 the ninth.
    save("png/grey1.png", handPng(9, 2, 1, 0, {0, 0xa5, 0x80, 0, 0x5a, 0x00}, {}, {}));

    encoded("jpeg/grey.jpg", smoothImage(16, 16, 1));
    encoded("jpeg/colour.jpg", smoothImage(24, 16, 3), {GX_IMWRITE_JPEG_QUALITY, 80});

    // Ten pixels take two bytes: 0xa0, 0x40 sets pixels 0, 2 and 9, and 0xff, 0xc0 sets all ten.
    save("bmp/1bit.bmp", makeBmp(10, 2, 1, {0x000000, 0xffffff}, {{0xa0, 0x40}, {0xff, 0xc0}}));
    save("bmp/4bit.bmp",
         makeBmp(3, 2, 4, {0, 0xff, 0xff00, 0xff0000}, {{0x12, 0x30}, {0x32, 0x10}}));
    encoded("bmp/8grey.bmp", randomImage(5, 3, GX_8U, 1, 5));
    save("bmp/8colour.bmp", makeBmp(2, 2, 8, {0x102030, 0x405060}, {{0, 1}, {1, 0}}));
    // The row holds the little-endian words 0x001f, 0x07e0 and 0xf800, each filling exactly one of
    // the three masks. The negative height marks rows stored top-down.
    save("bmp/16_565.bmp",
         makeBmp(3, -1, 16, {}, {{0x1f, 0, 0xe0, 7, 0, 0xf8}}, 3, {0xf800, 0x07e0, 0x001f}));
    encoded("bmp/24.bmp", randomImage(5, 3, GX_8U, 3, 6));
    save("bmp/24_topdown.bmp", makeBmp(1, -2, 24, {}, {{1, 2, 3}, {4, 5, 6}}));
    encoded("bmp/32_alpha.bmp", randomImage(3, 3, GX_8U, 4, 7));

    save("pnm/p1.pbm", bytesOf("P1\n# bits\n3 2\n0 1 0\n110\n"));
    // A maximum of 15 makes the decoder rescale: 7 stands for 7 * 255 / 15 = 119.
    save("pnm/p2.pgm", bytesOf("P2\n3 1\n15\n0 7 15\n"));
    save("pnm/p3.ppm", bytesOf("P3\n2 1\n255\n1 2 3 4 5 6\n"));
    // Nine pixels again spill into a second byte per row. Unlike in grey1.png, a set bit here
    // means black.
    save("pnm/p4.pbm", {'P', '4', '\n', '9', ' ', '2', '\n', 0xa5, 0x80, 0x5a, 0x00});
    encoded("pnm/p5.pgm", randomImage(5, 4, GX_8U, 1, 8));
    encoded("pnm/p6.ppm", randomImage(4, 3, GX_8U, 3, 9));
    encoded("pnm/p5_16.pgm", randomImage(3, 3, GX_16U, 1, 10));
    encoded("pnm/p6_16.ppm", randomImage(2, 2, GX_16U, 3, 11));
    return 0;
}
