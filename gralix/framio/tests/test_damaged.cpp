// Damaged and truncated files read as null, never crash, and never make the reader
// allocate what the file claims before it is checked.
#include <gtest/gtest.h>

#include "framio/framio.hpp"
#include "test_support.h"

using namespace framio_test;

namespace {

// Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and so cannot be used in a
// function that returns one. After a failure the caller still gets whatever bytes were written.
std::vector<uchar> encoded(const char* ext, const gx::Mat& img) {
    std::vector<uchar> bytes;
    EXPECT_TRUE(gx::imencode(ext, img, bytes)) << ext;
    return bytes;
}

// Every proper prefix of a valid file is a truncated file: it reads as null from memory and
// from disk, through both interfaces.
TEST(Damaged, EveryTruncationGivesNull) {
    gx::Mat colour = randomImage(9, 5, GX_8U, 3, 21);
    struct Row {
        const char* what;
        const char* ext;
        std::vector<uchar> bytes;
    };
    const Row rows[] = {
        {"PNG", ".png", encoded(".png", colour)},
        {"grey PNG", ".png", encoded(".png", randomImage(8, 8, GX_8U, 1, 2))},
        {"baseline JPEG", ".jpg", encoded(".jpg", colour)},
        {"progressive JPEG", ".jpg", libraryJpeg(smoothImage(24, 16, 3), true)},
        {"BMP", ".bmp", encoded(".bmp", colour)},
        {"PPM", ".ppm", encoded(".ppm", colour)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The whole file must decode first, or the nulls below would prove nothing about
        // truncation.
        ASSERT_FALSE(gx::imdecode(row.bytes, -1).empty());
        TempFile file(row.ext);
        // Runs from the empty file, n = 0, to the file that lacks only its last byte. The full
        // length is left out because it is valid.
        for (size_t n = 0; n < row.bytes.size(); n++) {
            std::vector<uchar> cut(row.bytes.begin(), row.bytes.begin() + n);
            EXPECT_TRUE(gx::imdecode(cut, -1).empty()) << "cut at " << n;
            EXPECT_TRUE(gx::imdecode(cut, 1).empty()) << "cut at " << n;
            EXPECT_EQ(gxDecodeImage(cut.data(), cut.size(), 0), nullptr) << "cut at " << n;
            // The same temporary file is rewritten for each cut, so the two loaders below see
            // exactly the bytes just tested in memory.
            writeBytes(file.path(), cut);
            EXPECT_EQ(gxLoadImage(file.c_str(), 1), nullptr) << "cut at " << n;
            EXPECT_EQ(gxLoadImageM(file.c_str(), -1), nullptr) << "cut at " << n;
        }
    }
}

// A valid file with bytes replaced at an offset.
std::vector<uchar> patched(std::vector<uchar> v, size_t at, const std::vector<uchar>& bytes) {
    // Only overwrites: bytes that would fall past the end are dropped, so the file keeps its size
    // and just the patched field disagrees with the rest.
    for (size_t i = 0; i < bytes.size() && at + i < v.size(); i++) v[at + i] = bytes[i];
    return v;
}

TEST(Damaged, HeadersThatLieGiveNull) {
    gx::Mat grey = randomImage(4, 4, GX_8U, 1, 1);
    std::vector<uchar> bmp8, bmp24, png;
    // These have to succeed, since the cases below patch fixed offsets in the encoded bytes.
    ASSERT_TRUE(gx::imencode(".bmp", grey, bmp8));
    ASSERT_TRUE(gx::imencode(".bmp", randomImage(4, 4, GX_8U, 3, 1), bmp24));
    ASSERT_TRUE(gx::imencode(".png", grey, png));
    struct Case {
        const char* what;
        std::vector<uchar> bytes;
    };
    // BMP fields are little-endian: data offset at 10, info header size at 14, width at 18, height
    // at 22, bits per pixel at 28, compression at 30. So 0xa0, 0x86, 0x01, 0 is 0x000186a0 =
    // 100000. A height of -2^31 is special because its negation does not fit in 32 bits. The PNG
    // width at 16 is big-endian, so 0, 1, 0, 0 is 65536, and its checksum is deliberately left
    // stale.
    const Case cases[] = {
        {"BMP width 100000 in a small file", patched(bmp24, 18, {0xa0, 0x86, 0x01, 0})},
        {"BMP height -2^31", patched(bmp24, 22, {0, 0, 0, 0x80})},
        {"BMP zero width", patched(bmp24, 18, {0, 0, 0, 0})},
        {"BMP 7 bits per pixel", patched(bmp24, 28, {7})},
        {"BMP run-length compression", patched(bmp8, 30, {1})},
        {"BMP data offset past the end", patched(bmp24, 10, {0xff, 0xff, 0xff, 0x7f})},
        {"BMP info header larger than the file", patched(bmp24, 14, {0xff, 0xff, 0, 0})},
        {"BMP info header of 20 bytes", patched(bmp24, 14, {20, 0, 0, 0})},
        {"PNG with its IHDR width changed (bad CRC)", patched(png, 16, {0, 1, 0, 0})},
        {"PNG signature only", std::vector<uchar>(png.begin(), png.begin() + 8)},
        {"PNM width beyond 32 bits", bytesOf("P5\n99999999999 1\n255\n\x01")},
        {"PNM huge size in a tiny file", bytesOf("P6\n30000 30000\n255\n\x01\x02\x03")},
        {"PNM maximum 0", bytesOf("P5\n1 1\n0\n\x00")},
        {"PNM maximum above 65535", bytesOf("P2\n1 1\n70000\n5\n")},
        {"PNM sample above the maximum", bytesOf("P2\n2 1\n10\n5 11\n")},
        {"PNM binary sample above the maximum", bytesOf("P5\n1 1\n100\n\xc8")},
        {"PNM text ends early", bytesOf("P3\n2 1\n255\n1 2 3 4 5\n")},
        {"PNM no white space before the data", bytesOf("P5\n1 1\n255\x07")},
        {"PNM negative width", bytesOf("P5\n-1 1\n255\n\x07")},
        {"PNM bitmap digit 2", bytesOf("P1\n2 1\n1 2\n")},
        {"JPEG marker only", {0xff, 0xd8, 0xff}},
        {"Unknown format", bytesOf("GIF89a")},
        {"Empty", {}},
    };
    // Each case is tried both as stored and as colour, so the conversion to colour must not turn a
    // rejected file into an image.
    for (const Case& c : cases) {
        EXPECT_TRUE(gx::imdecode(c.bytes, -1).empty()) << c.what;
        EXPECT_TRUE(gx::imdecode(c.bytes, 1).empty()) << c.what;
    }
}

TEST(Damaged, PaletteCountBeyondTheBitDepthIsCapped) {
    gx::Mat grey = randomImage(4, 4, GX_8U, 1, 1);
    std::vector<uchar> bmp8;
    ASSERT_TRUE(gx::imencode(".bmp", grey, bmp8));
    // Offset 46 holds the number of palette entries, here set to 0x80000000, or 2147483648, where
    // 8-bit pixels can address only 256. Unlike the lies above, this one is tolerated: the image
    // must come back unchanged.
    EXPECT_TRUE(sameImage(gx::imdecode(patched(bmp8, 46, {0, 0, 0, 0x80}), -1), grey));
}

} // namespace
