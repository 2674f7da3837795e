// Image files: round trips per format, depth and channel count; load flags; BMP and
// PNM variants built byte by byte; format choice by content and by extension.
#include <gtest/gtest.h>

#include <string>

#include "framio/framio.hpp"
#include "gx/gx.h"
#include "gycore/array.h"
#include "test_support.h"

using namespace framio_test;

namespace {

// One combination of format, depth and channel count that the format can store without loss.
struct RoundTrip {
    const char* ext;
    int depth, channels;
    bool text; // PNM text form
};

class LosslessRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(LosslessRoundTrip, ReadsBackTheSamePixels) {
    const RoundTrip& p = GetParam();
    // Neither 13 nor 7 is a multiple of 4, so BMP rows of 1 or 3 channels need padding, and a
    // reader or writer that forgets it shifts the pixels. The last argument varies with the type,
    // to give the combinations different images.
    gx::Mat img = randomImage(13, 7, p.depth, p.channels, 11u + p.channels * 7 + p.depth);
    TempFile file(p.ext);
    std::vector<int> params;
    // Binary is switched off only for the text cases; the others pass no parameters and so test
    // the defaults.
    if (p.text) params = {GX_IMWRITE_PXM_BINARY, 0};
    ASSERT_TRUE(gx::imwrite(file.path(), img, params));
    // Flag -1 loads as stored. With 0 or 1 the 16-bit and alpha cases would come back as another
    // type.
    gx::Mat back = gx::imread(file.path(), -1);
    ASSERT_FALSE(back.empty());
    EXPECT_TRUE(sameImage(img, back)) << p.ext << " depth " << p.depth << " cn " << p.channels;
}

// Each format is listed only with what it can hold: PNG takes both depths and 1 to 4 channels, BMP
// only 8 bits, PGM one channel, PPM three.
INSTANTIATE_TEST_SUITE_P(
    Formats, LosslessRoundTrip,
    ::testing::Values(RoundTrip{".png", GX_8U, 1, false}, RoundTrip{".png", GX_8U, 2, false},
                      RoundTrip{".png", GX_8U, 3, false}, RoundTrip{".png", GX_8U, 4, false},
                      RoundTrip{".png", GX_16U, 1, false}, RoundTrip{".png", GX_16U, 2, false},
                      RoundTrip{".png", GX_16U, 3, false}, RoundTrip{".png", GX_16U, 4, false},
                      RoundTrip{".bmp", GX_8U, 1, false}, RoundTrip{".bmp", GX_8U, 3, false},
                      RoundTrip{".bmp", GX_8U, 4, false}, RoundTrip{".pgm", GX_8U, 1, false},
                      RoundTrip{".pgm", GX_16U, 1, false}, RoundTrip{".ppm", GX_8U, 3, false},
                      RoundTrip{".ppm", GX_16U, 3, false}, RoundTrip{".pgm", GX_8U, 1, true},
                      RoundTrip{".pgm", GX_16U, 1, true}, RoundTrip{".ppm", GX_8U, 3, true},
                      RoundTrip{".ppm", GX_16U, 3, true}, RoundTrip{".pnm", GX_8U, 3, false}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) {
        const RoundTrip& p = info.param;
        // gtest allows only letters, digits and underscores in these names and wants them unique.
        // So the dot of the extension is skipped and the text form gets a suffix, as in
        // pgm_16U_C1_Text.
        return std::string(p.ext + 1) + (p.depth == GX_8U ? "_8U" : "_16U") + "_C" +
               std::to_string(p.channels) + (p.text ? "_Text" : "");
    });

TEST(Jpeg, RoundTripsGreyAndColourCloselyAtHighQuality) {
    for (int cn : {1, 3}) {
        gx::Mat img = smoothImage(40, 24, cn);
        std::vector<uchar> bytes;
        ASSERT_TRUE(gx::imencode(".jpg", img, bytes, {GX_IMWRITE_JPEG_QUALITY, 98}));
        gx::Mat back = gx::imdecode(bytes, -1);
        ASSERT_EQ(back.type(), img.type());
        ASSERT_EQ(back.size(), img.size());
        // JPEG is lossy, so a smooth image is compared within 6 levels per sample instead of
        // exactly.
        EXPECT_LE(maxDiff(img, back), 6) << cn;
        // Lower quality codes fewer bytes.
        std::vector<uchar> small;
        // Also checks that ".jpeg" is accepted as well as ".jpg".
        ASSERT_TRUE(gx::imencode(".jpeg", img, small, {GX_IMWRITE_JPEG_QUALITY, 10}));
        EXPECT_LT(small.size(), bytes.size());
    }
}

TEST(Jpeg, CmykAndProgressiveFiles) {
    // Inks stored inverted (the library writes an Adobe marker): C 255, M 128, Y 0, K 255
    // is no cyan, half magenta, full yellow, no black.
    gx::Mat cmyk(8, 8, GX_8UC4, gx::Scalar(255, 128, 0, 255));
    // With inverted inks each colour is ink * black / 255: red 255 * 255 / 255 = 255, green 128,
    // blue 0. Pixels are in BGR order, so px[0] is the blue 0. The margin of 2 allows for coding
    // loss.
    gx::Mat bgr = gx::imdecode(libraryJpeg(cmyk, false), 1);
    ASSERT_EQ(bgr.type(), GX_8UC3);
    gx::Vec3b px = bgr.at<gx::Vec3b>(4, 4);
    EXPECT_NEAR(px[0], 0, 2);
    EXPECT_NEAR(px[1], 128, 2);
    EXPECT_NEAR(px[2], 255, 2);
    // Only the type is checked here: a four-channel file must still come down to one grey channel.
    EXPECT_EQ(gx::imdecode(libraryJpeg(cmyk, false), 0).type(), GX_8UC1);

    gx::Mat img = smoothImage(32, 24, 3);
    gx::Mat back = gx::imdecode(libraryJpeg(img, true), -1);
    ASSERT_EQ(back.type(), GX_8UC3);
    EXPECT_LE(maxDiff(back, img), 4);
}

TEST(LoadFlags, GreyColourAndAsStored) {
    gx::Mat bgr(1, 3, GX_8UC3);
    const uchar px[9] = {255, 0, 0, 0, 255, 0, 0, 0, 255}; // blue, green, red
    // One row of three 3-byte pixels, so a single copy of 9 bytes fills the image without touching
    // any row step.
    memcpy(bgr.data, px, 9);
    std::vector<uchar> png;
    ASSERT_TRUE(gx::imencode(".png", bgr, png));
    gx::Mat grey = gx::imdecode(png, 0);
    ASSERT_EQ(grey.type(), GX_8UC1);
    EXPECT_EQ(grey.at<uchar>(0, 0), 29);  // 0.114 * 255
    // The exact value is 149.685, so this sample tells rounding from cutting off, which would give
    // 149.
    EXPECT_EQ(grey.at<uchar>(0, 1), 150); // 0.587 * 255
    EXPECT_EQ(grey.at<uchar>(0, 2), 76);  // 0.299 * 255

    gx::Mat g(2, 2, GX_8UC1, gx::Scalar(77));
    ASSERT_TRUE(gx::imencode(".png", g, png));
    gx::Mat colour = gx::imdecode(png, 1);
    ASSERT_EQ(colour.type(), GX_8UC3);
    // A grey value is repeated in all three channels.
    EXPECT_EQ(colour.at<gx::Vec3b>(1, 1), gx::Vec3b(77, 77, 77));

    // 16 bits and alpha survive only as stored.
    gx::Mat wide(1, 2, GX_16UC4, gx::Scalar(65535, 257, 0, 1000));
    ASSERT_TRUE(gx::imencode(".png", wide, png));
    EXPECT_EQ(gx::imdecode(png, -1).type(), GX_16UC4);
    gx::Mat narrow = gx::imdecode(png, 1);
    ASSERT_EQ(narrow.type(), GX_8UC3);
    // 65535 becomes 255 and 257 becomes 1, whether divided by 257 or cut to the high byte. The
    // alpha of 1000 is dropped, not blended: blending would darken the 255.
    EXPECT_EQ(narrow.at<gx::Vec3b>(0, 0), gx::Vec3b(255, 1, 0));
}

// A grey load of a colour file gives what gx makes of the colour load, so the trainer
// (loading grey) and the detector (converting colour) see the same pixels.
TEST(LoadFlags, GreyLoadAgreesWithColourConversion) {
    // These formats are lossless, so both loads start from the same pixels and any difference
    // comes from the grey conversion itself.
    for (const char* ext : {".png", ".bmp", ".ppm"}) {
        gx::Mat img = randomImage(31, 17, GX_8U, 3, 12);
        std::vector<uchar> bytes;
        ASSERT_TRUE(gx::imencode(ext, img, bytes));
        gx::Mat grey;
        gx::cvtColor(gx::imdecode(bytes, 1), grey, GX_BGR2GRAY);
        // The comparison is exact, so the loader and cvtColor must agree in rounding as well as in
        // weights.
        EXPECT_TRUE(sameImage(gx::imdecode(bytes, 0), grey)) << ext;
    }
}

TEST(Save, TakesPxlImageRoiAndGxMat) {
    gx::Mat img = randomImage(10, 8, GX_8U, 3, 5);
    PxlImage hdr = (PxlImage)img;
    // The region starts at x 2, y 1 and is 5 wide and 4 high. The saved file must hold just that
    // part, not the whole image behind the header.
    gxSetImageROI(&hdr, GxRect(2, 1, 5, 4));
    TempFile file(".png");
    ASSERT_EQ(gxSaveImage(file.c_str(), &hdr), 1);
    gxResetImageROI(&hdr);
    PxlImage* back = gxLoadImage(file.c_str(), GX_LOAD_IMAGE_UNCHANGED);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, 5);
    EXPECT_EQ(back->height, 4);
    EXPECT_EQ(back->nChannels, 3);
    // Compared before the release below, because the Mat is built from back and must not be used
    // once that image is gone.
    EXPECT_TRUE(sameImage(gx::Mat(back), img(gx::Rect(2, 1, 5, 4))));
    // A loaded image belongs to the caller and is released through the pointer's address. hdr is a
    // local header and is not released.
    gxReleaseImage(&back);

    GxMat m = gx::toGxMat(img);
    // Overwrites the file saved above. The full image must come back, so the smaller region left
    // from the first save would fail the comparison.
    ASSERT_EQ(gxSaveImage(file.c_str(), &m), 1);
    GxMat* loaded = gxLoadImageM(file.c_str(), -1);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(sameImage(gx::Mat(loaded), img));
    gxReleaseMat(&loaded);
}

TEST(Save, ConvertsWhatTheFormatCannotHold) {
    // Reals are saved at face value, unlike on the display, where displayable() in windows.cpp
    // multiplies them by 255. Here 0.4 becomes 0, not 102.
    gx::Mat f(2, 3, GX_32FC1);
    const float v[6] = {-5.f, 0.4f, 2.5f, 3.5f, 254.6f, 300.f};
    memcpy(f.data, v, sizeof v);
    std::vector<uchar> bytes;
    ASSERT_TRUE(gx::imencode(".png", f, bytes));
    gx::Mat back = gx::imdecode(bytes, -1);
    ASSERT_EQ(back.type(), GX_8UC1);
    const uchar want[6] = {0, 0, 2, 4, 255, 255}; // rounded half to even, saturated
    // Reads the two rows as one run of six bytes, so it relies on the decoded rows lying next to
    // each other without padding.
    for (int i = 0; i < 6; i++) EXPECT_EQ(back.data[i], want[i]) << i;

    // A colour image written as PGM becomes grey; a grey one written as JPEG stays grey.
    gx::Mat colour(1, 1, GX_8UC3, gx::Scalar(0, 0, 255));
    ASSERT_TRUE(gx::imencode(".pgm", colour, bytes));
    back = gx::imdecode(bytes, -1);
    ASSERT_EQ(back.type(), GX_8UC1);
    // Pure red in BGR order: 0.299 * 255 = 76.245, rounded to 76.
    EXPECT_EQ(back.at<uchar>(0, 0), 76);
}

// Two kinds of failure are kept apart: an extension with no known format raises an error, while a
// file that cannot be written is reported by the return value.
TEST(Save, UnknownExtensionRaisesAndUnwritablePathFails) {
    gx::Mat img(2, 2, GX_8UC1, gx::Scalar(1));
    GxMat m = gx::toGxMat(img);
    try {
        gxSaveImage("/tmp/x.unknownext", &m);
        // Reached only when the call above returns normally; FAIL then ends the test.
        FAIL() << "no error raised";
    } catch (const gx::Exception& e) {
        EXPECT_EQ(e.code, GX_ERR_UNSUPPORTED_FORMAT);
    }
    // The folder does not exist, so the file cannot be opened. The C function reports this as 0
    // and the C++ one as false.
    EXPECT_EQ(gxSaveImage("/nonexistent-folder/x.png", &m), 0);
    EXPECT_FALSE(gx::imwrite("/nonexistent-folder/x.png", img));
}

TEST(Load, FormatComesFromTheContent) {
    gx::Mat img = randomImage(5, 4, GX_8U, 3, 9);
    for (const char* ext : {".png", ".bmp", ".ppm"}) {
        std::vector<uchar> bytes;
        ASSERT_TRUE(gx::imencode(ext, img, bytes));
        // The name claims JPEG while the bytes are another format. An exact match shows that the
        // reader went by the content.
        TempFile wrong(".jpg");
        writeBytes(wrong.path(), bytes);
        EXPECT_TRUE(sameImage(gx::imread(wrong.path(), -1), img)) << ext;
    }
}

TEST(Load, MissingFilesAndFoldersGiveNull) {
    EXPECT_EQ(gxLoadImage("/nonexistent/none.png"), nullptr);
    // A folder is a path that exists but holds no image data, a different case from the missing
    // file above.
    EXPECT_EQ(gxLoadImageM("/tmp", 1), nullptr);
    EXPECT_EQ(gxLoadImage(nullptr), nullptr);
    EXPECT_TRUE(gx::imread("").empty());
}

// ---- BMP variants ----

TEST(Bmp, PaletteDepthsAndChannels) {
    // 1 bit, black and white: one grey channel.
    std::vector<uchar> b1 = makeBmp(10, 2, 1, {0x000000, 0xffffff}, {{0xA0, 0x40}, {0xff, 0xc0}});
    gx::Mat m = gx::imdecode(b1, -1);
    ASSERT_EQ(m.type(), GX_8UC1);
    ASSERT_EQ(m.size(), gx::Size(10, 2));
    // Rows are stored bottom-up: the first stored row is the last image row.
    const uchar last[10] = {255, 0, 255, 0, 0, 0, 0, 0, 0, 255};
    // The bits of 0xA0, 0x40 read from the top are 1010 0000 01, so pixels 0, 2 and 9 take palette
    // entry 1, which is white. The last six bits are padding.
    for (int x = 0; x < 10; x++) EXPECT_EQ(m.at<uchar>(1, x), last[x]) << x;
    // 0xff, 0xc0 has its first ten bits set, so the whole top row is white.
    for (int x = 0; x < 10; x++) EXPECT_EQ(m.at<uchar>(0, x), 255) << x;

    // 4 bits with a colour palette: three channels.
    std::vector<uchar> b4 =
        makeBmp(3, 1, 4, {0x000000, 0x0000ff, 0x00ff00, 0xff0000}, {{0x12, 0x30}});
    // The high half of a byte is the left pixel: 0x12 gives entries 1 and 2, and 0x30 gives entry
    // 3 and an unused half. Entries are written as 0xRRGGBB, so entry 1, 0x0000ff, is blue and
    // reads back as (255, 0, 0).
    m = gx::imdecode(b4, -1);
    ASSERT_EQ(m.type(), GX_8UC3);
    EXPECT_EQ(m.at<gx::Vec3b>(0, 0), gx::Vec3b(255, 0, 0));
    EXPECT_EQ(m.at<gx::Vec3b>(0, 1), gx::Vec3b(0, 255, 0));
    EXPECT_EQ(m.at<gx::Vec3b>(0, 2), gx::Vec3b(0, 0, 255));

    // 8-bit grey palette loads as one channel, also when written by the library.
    gx::Mat grey = randomImage(6, 3, GX_8U, 1, 3);
    std::vector<uchar> b8;
    ASSERT_TRUE(gx::imencode(".bmp", grey, b8));
    // Proves that the writer chose 8 bits with a palette, not 24 bits, so the load below really
    // takes the palette path.
    EXPECT_EQ(b8[28], 8); // bits per pixel
    EXPECT_EQ(gx::imdecode(b8, -1).type(), GX_8UC1);
}

TEST(Bmp, TopDownBitFieldsAndAlpha) {
    // 16-bit 5-6-5 pixels, top-down rows.
    std::vector<uchar> row = {0x1f, 0x00, 0xe0, 0x07, 0x00, 0xf8}; // blue, green, red
    std::vector<uchar> b16 = makeBmp(3, -1, 16, {}, {row}, 3, {0xf800, 0x07e0, 0x001f});
    gx::Mat m = gx::imdecode(b16, -1);
    ASSERT_EQ(m.type(), GX_8UC3);
    // The first word, 0x001f, fills the 5-bit blue mask. A full field must widen to 255: 31 of 31
    // for blue and red, 63 of 63 for green.
    EXPECT_EQ(m.at<gx::Vec3b>(0, 0), gx::Vec3b(255, 0, 0));
    EXPECT_EQ(m.at<gx::Vec3b>(0, 1), gx::Vec3b(0, 255, 0));
    EXPECT_EQ(m.at<gx::Vec3b>(0, 2), gx::Vec3b(0, 0, 255));

    // Two top-down rows keep their order.
    std::vector<uchar> b24 = makeBmp(1, -2, 24, {}, {{1, 2, 3}, {4, 5, 6}});
    m = gx::imdecode(b24, -1);
    // With a positive height the first stored row would be the bottom one and these two pixels
    // would be swapped.
    EXPECT_EQ(m.at<gx::Vec3b>(0, 0), gx::Vec3b(1, 2, 3));
    EXPECT_EQ(m.at<gx::Vec3b>(1, 0), gx::Vec3b(4, 5, 6));

    // 32 bits without an alpha mask give three channels.
    std::vector<uchar> b32 = makeBmp(1, 1, 32, {}, {{9, 8, 7, 0}});
    m = gx::imdecode(b32, -1);
    // The fourth byte, 0, must not be taken for alpha: without a mask it has no meaning, and a
    // fourth channel would make the pixel fully transparent.
    ASSERT_EQ(m.type(), GX_8UC3);
    EXPECT_EQ(m.at<gx::Vec3b>(0, 0), gx::Vec3b(9, 8, 7));
}

// ---- PNM variants ----

TEST(Pnm, TextBinaryBitmapsAndScaledMaxima) {
    struct Case {
        // A C string ends at its first zero byte, so binary samples in these cases must not
        // contain one.
        const char* text;
        int type;
        std::vector<int> values;
    };
    // In P1 and P4 a 1 is black, so 0 reads as 255; 0xa0 starts with the bits 101 and gives 0,
    // 255, 0. A maximum above 255 selects 16 bits, scaled to the full range: 500 of 1000 is
    // 32767.5, rounded to 32768. Colour files store RGB with the high byte first, so bytes 1 to 6
    // come back as blue 0x0506, green 0x0304, red 0x0102.
    const Case cases[] = {
        {"P1\n# comment\n3 2\n0 1 0\n110\n", GX_8UC1, {255, 0, 255, 0, 0, 255}},
        {"P2 2 1 15 0 15\n", GX_8UC1, {0, 255}},
        {"P2\n1 1\n1000\n500\n", GX_16UC1, {32768}},
        {"P3\n1 1\n255\n1 2 3\n", GX_8UC3, {3, 2, 1}},
        {"P4\n3 1\n\xa0", GX_8UC1, {0, 255, 0}},
        {"P5\n2 1\n255\n\x07\x09", GX_8UC1, {7, 9}},
        {"P6\n1 1\n65535\n\x01\x02\x03\x04\x05\x06", GX_16UC3, {0x0506, 0x0304, 0x0102}},
    };
    for (const Case& c : cases) {
        gx::Mat m = gx::imdecode(bytesOf(c.text), -1);
        // Has to stop on a mismatch, because the loop below picks the sample width from the depth
        // and reads as many samples as the expected type holds.
        ASSERT_EQ(m.type(), c.type) << c.text;
        for (size_t i = 0; i < c.values.size(); i++) {
            // Indexes straight through the data across rows and channels: in the 3 by 2 bitmap,
            // sample 3 is the first pixel of the second row.
            int v = m.depth() == GX_16U ? ((ushort*)m.data)[i] : m.data[i];
            EXPECT_EQ(v, c.values[i]) << c.text << " sample " << i;
        }
    }
}

} // namespace
