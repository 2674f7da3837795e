/*
 * Checks the two readers that supply training images: one cuts windows from the images named in a
 * background list, the other takes samples in sequence from a vec file. The tests write small
 * inputs into a temporary folder, open a reader on them and compare names, offsets, pixels or
 * errors. A reader has to be opened before it is asked for data, and the buffer it fills must have
 * the expected size.
 */
#include <gtest/gtest.h>

#include "imagestorage.hpp"
#include "stagesmith_test_util.hpp"

using namespace sstest;

namespace {

// Pixels count up row by row from base, so a value shows where it came from: with w = 3 and base
// 20, column 2 of row 1 holds 20 + 3 + 2 = 25.
gx::Mat numbered(int w, int h, int base) {
    return makeImage(w, h, [&](int x, int y) { return base + y * w + x; });
}

} // namespace

// Leading spaces belong to the name, a line starting with # gives no name, and a carriage return
// is dropped. Names are resolved against the list's own folder. An empty list still opens; a
// missing one does not.
TEST(BackgroundList, LinesAreNamesUntilTheFirstEmptyLine) {
    TempDir dir;
    struct Case {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"a.jpg\n\nb.jpg\n", {"a.jpg"}},
        {"  c.jpg\n", {"  c.jpg"}},
        {"# two words\nd.png\n", {"d.png"}},
        {"e.png\r\nf.png\r\n", {"e.png", "f.png"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        writeFile(dir / "bg.txt", c.text);
        GxCascadeImageReader::BgReader r;
        ASSERT_TRUE(r.openList(dir / "bg.txt", gx::Size(4, 4)));
        std::vector<std::string> expected;
        for (const std::string& n : c.names) expected.push_back(dir.path + "/" + n);
        EXPECT_EQ(r.names(), expected) << c.text;
    }
    GxCascadeImageReader::BgReader r;
    EXPECT_FALSE(r.openList(dir / "missing.txt", gx::Size(4, 4)));
}

// The 3 x 3 image cannot hold a 4 x 4 window and missing.pgm cannot be read, so the second call
// passes over both and lands on b.pgm.
TEST(BackgroundList, WalkStartMovesOnEveryPassAndUnusableImagesEndIt) {
    TempDir dir;
    writePgm(dir / "a.pgm", numbered(8, 8, 0));
    writePgm(dir / "b.pgm", numbered(8, 8, 100));
    writePgm(dir / "small.pgm", numbered(3, 3, 0));
    writeFile(dir / "bg.txt", "a.pgm\nsmall.pgm\nmissing.pgm\nb.pgm\n");
    GxCascadeImageReader::BgReader r;
    ASSERT_TRUE(r.openList(dir / "bg.txt", gx::Size(4, 4)));
    gx::Mat win(4, 4, GX_8UC1);
    ASSERT_TRUE(r.nextImage());
    EXPECT_EQ(r.walkOffset().x, 0);
    EXPECT_EQ(r.walkOffset().y, 0);
    ASSERT_TRUE(r.nextImage()); // the last listed image already starts one further
    EXPECT_EQ(r.walkOffset().x, 1);
    EXPECT_EQ(r.walkOffset().y, 0);
    ASSERT_TRUE(r.nextWindow(win));
    ASSERT_TRUE(r.nextImage()); // next pass: a.pgm starts at (1, 0) as well
    EXPECT_EQ(r.walkOffset().x, 1);

    writeFile(dir / "bad.txt", "small.pgm\nmissing.pgm\n");
    GxCascadeImageReader::BgReader none;
    ASSERT_TRUE(none.openList(dir / "bad.txt", gx::Size(4, 4)));
    // Opening succeeds because the names are not tried yet; with no usable image the walk must
    // stop and return false instead of going round forever.
    EXPECT_FALSE(none.nextWindow(win));
    gx::Mat wrong(4, 5, GX_8UC1);
    EXPECT_THROW(r.nextWindow(wrong), gx::Exception);
}

// The smaller of the announced and held counts wins: 5 announced with 3 held delivers 3, and so
// does 3 announced with 5 held.
TEST(VecFile, RecordsAreBoundedByTheHeaderAndTheFile) {
    TempDir dir;
    std::vector<gx::Mat> five;
    for (int i = 0; i < 5; i++) five.push_back(numbered(3, 2, 10 * i));
    struct Case {
        int announced, held, delivered;
    } cases[] = {{5, 3, 3}, {3, 5, 3}, {0, 0, 0}};
    for (const Case& c : cases) {
        writeFile(
            dir / "s.vec",
            vecBytes(c.announced, 6, std::vector<gx::Mat>(five.begin(), five.begin() + c.held)));
        GxCascadeImageReader::PosReader r;
        if (c.held == 0) { // exactly the header: opens nothing to read
            EXPECT_FALSE(r.openVec(dir / "s.vec"));
            continue;
        }
        ASSERT_TRUE(r.openVec(dir / "s.vec"));
        gx::Mat img(2, 3, GX_8UC1);
        int n = 0;
        while (r.nextSample(img)) {
            EXPECT_EQ(img.at<uchar>(1, 2), 10 * n + 5);
            n++;
        }
        EXPECT_EQ(n, c.delivered);
        // Rewinding works even after the end was reached, and starts again at record 0, whose
        // first pixel is 0.
        r.rewindVec();
        ASSERT_TRUE(r.nextSample(img));
        EXPECT_EQ(img.at<uchar>(0, 0), 0);
        gx::Mat wrong(3, 3, GX_8UC1);
        EXPECT_THROW(r.nextSample(wrong), gx::Exception);
    }
}

// A file that cannot be opened returns false, while one with a cut header or an impossible sample
// size raises a parse error naming the file.
TEST(VecFile, DamagedHeadersAreRefused) {
    TempDir dir;
    GxCascadeImageReader::PosReader r;
    EXPECT_FALSE(r.openVec(dir / "missing.vec"));
    std::string shortHeader = vecBytes(1, 6, {}).substr(0, 10);
    std::string negativeSize = vecBytes(1, -6, {numbered(3, 2, 0)});
    std::string hugeSize = vecBytes(1, 1 << 30, {numbered(3, 2, 0)});
    for (const std::string& bytes : {shortHeader, negativeSize, hugeSize}) {
        writeFile(dir / "bad.vec", bytes);
        try {
            r.openVec(dir / "bad.vec");
            ADD_FAILURE() << "opened";
        } catch (const gx::Exception& e) {
            EXPECT_EQ(e.code, GX_ERR_PARSE_ERROR);
            EXPECT_EQ(e.err, "wrong file format for " + (dir / "bad.vec") + "\n");
        }
    }
}
