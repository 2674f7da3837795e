// Damaged and truncated files read as null, never crash, and never make the reader
// allocate what the file claims before it is checked.
#include <gtest/gtest.h>

#include "framio/framio.hpp"
#include "test_support.h"

using namespace framio_test;

namespace {

// Every proper prefix of a valid file is a truncated file.
TEST(Damaged, EveryTruncationGivesNull) {
    gx::Mat img = randomImage(9, 5, GX_8U, 3, 21);
    for (const char* ext : {".png", ".jpg", ".bmp", ".ppm"}) {
        std::vector<uchar> full;
        ASSERT_TRUE(gx::imencode(ext, img, full));
        ASSERT_FALSE(gx::imdecode(full, -1).empty()) << ext;
        for (size_t n = 0; n < full.size(); n++) {
            std::vector<uchar> cut(full.begin(), full.begin() + n);
            EXPECT_TRUE(gx::imdecode(cut, -1).empty()) << ext << " cut at " << n;
            EXPECT_EQ(gxDecodeImage(cut.data(), cut.size(), 0), nullptr) << ext << " " << n;
        }
    }
}

TEST(Damaged, TruncatedProgressiveJpegGivesNull) {
    std::vector<uchar> full = libraryJpeg(smoothImage(24, 16, 3), true);
    ASSERT_FALSE(gx::imdecode(full, 1).empty());
    for (size_t n = 0; n < full.size(); n += 3) {
        std::vector<uchar> cut(full.begin(), full.begin() + n);
        EXPECT_TRUE(gx::imdecode(cut, 1).empty()) << n;
    }
}

TEST(Damaged, TruncatedFileOnDiskGivesNull) {
    gx::Mat img = randomImage(8, 8, GX_8U, 1, 2);
    std::vector<uchar> bytes;
    ASSERT_TRUE(gx::imencode(".png", img, bytes));
    bytes.resize(bytes.size() / 2);
    TempFile file(".png");
    writeBytes(file.path(), bytes);
    EXPECT_EQ(gxLoadImage(file.c_str(), 1), nullptr);
    EXPECT_EQ(gxLoadImageM(file.c_str(), -1), nullptr);
}

// A valid file with bytes replaced at an offset.
std::vector<uchar> patched(std::vector<uchar> v, size_t at, const std::vector<uchar>& bytes) {
    for (size_t i = 0; i < bytes.size() && at + i < v.size(); i++) v[at + i] = bytes[i];
    return v;
}

TEST(Damaged, HeadersThatLieGiveNull) {
    gx::Mat grey = randomImage(4, 4, GX_8U, 1, 1);
    std::vector<uchar> bmp8, bmp24, png;
    ASSERT_TRUE(gx::imencode(".bmp", grey, bmp8));
    ASSERT_TRUE(gx::imencode(".bmp", randomImage(4, 4, GX_8U, 3, 1), bmp24));
    ASSERT_TRUE(gx::imencode(".png", grey, png));
    struct Case {
        const char* what;
        std::vector<uchar> bytes;
    };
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
    for (const Case& c : cases) {
        EXPECT_TRUE(gx::imdecode(c.bytes, -1).empty()) << c.what;
        EXPECT_TRUE(gx::imdecode(c.bytes, 1).empty()) << c.what;
    }
}

TEST(Damaged, PaletteCountBeyondTheBitDepthIsCapped) {
    gx::Mat grey = randomImage(4, 4, GX_8U, 1, 1);
    std::vector<uchar> bmp8;
    ASSERT_TRUE(gx::imencode(".bmp", grey, bmp8));
    EXPECT_TRUE(sameImage(gx::imdecode(patched(bmp8, 46, {0, 0, 0, 0x80}), -1), grey));
}

TEST(Damaged, CorruptJpegDataNeverCrashes) {
    gx::Mat img = smoothImage(32, 32, 3);
    std::vector<uchar> jpg;
    ASSERT_TRUE(gx::imencode(".jpg", img, jpg));
    // Bytes overwritten across the whole file: any result is acceptable but a crash.
    for (size_t at = 2; at + 4 < jpg.size(); at += 7) {
        gx::Mat m = gx::imdecode(patched(jpg, at, {0xff, 0x00, 0x13, 0x77}), 1);
        if (!m.empty()) {
            EXPECT_EQ(m.type(), GX_8UC3);
        }
    }
}

} // namespace
