/*
 * Tests how training samples get into a sample set: from vec files, from background image lists,
 * and through the window walk over scaled images, keeping what a cascade accepts. The tests build
 * their files in a TempDir from flat or computed pixels, so expected counts, sums and positions
 * can be worked out by hand. writeVec makes the files that readAll and the filling tests consume;
 * acceptFrom and randomCascade supply the judging. Lists and readers opened directly are released
 * by the test, while igxStartBgReaders sets up shared state that has to be stopped again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "gxrectsmith.h"
#include "gxsamples.h"
#include "haartest_util.h"

namespace {

typedef GxHaarSampleSetPtr Data;

// A vec file of count announced records; record k is a flat sample of value k % 256.
void writeVec(const std::string& path, int announced, int records, int w, int h, int cutLast = 0) {
    FILE* f = fopen(path.c_str(), "wb");
    igxWriteVecHeader(f, announced, w, h);
    for (int k = 0; k < records; k++) {
        TestImage img(w, h, [k](int, int) { return k % 256; });
        igxWriteVecRecord(f, &img.mat);
    }
    fclose(f);
    // The uncut size is the 12-byte header plus 1 + 2 * w * h bytes a record. Five 24x24 records
    // make 12 + 5 * 1153 = 5777 bytes, and cutLast = 1 leaves the fifth one byte short. The cut
    // has to follow fclose, which still writes out buffered bytes.
    if (cutLast) (void)!truncate(path.c_str(), 12 + (long)records * (1 + 2 * w * h) - cutLast);
}

TEST(VecFile, Layout) {
    TempDir dir;
    std::string path = dir.file("a.vec");
    FILE* f = fopen(path.c_str(), "wb");
    igxWriteVecHeader(f, 3, 24, 24);
    // A region of interest of a larger image: only its pixels are written.
    TestImage big(30, 30, [](int x, int y) { return x == 2 && y == 1 ? 255 : (x == 3 ? 1 : 7); });
    GxMat roi;
    gxGetSubRect(&big.mat, &roi, GxRect(2, 1, 24, 24));
    for (int k = 0; k < 3; k++) igxWriteVecRecord(f, &roi);
    fclose(f);
    std::string bytes = readText(path);
    ASSERT_EQ(bytes.size(), 12u + 3 * 1153u);
    const uchar* b = (const uchar*)bytes.data();
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[4] | b[5] << 8, 576);
    for (int i = 8; i < 12; i++) EXPECT_EQ(b[i], 0);
    // The third record starts at 12 + 2 * 1153 = 2318. After the gap byte each pixel takes two
    // bytes, low byte first, so 255 must come out as FF 00 and not sign-extended as FF FF.
    const uchar* rec2 = b + 2318;
    EXPECT_EQ(rec2[0], 0);    // gap byte
    EXPECT_EQ(rec2[1], 0xFF); // pixel 255
    EXPECT_EQ(rec2[2], 0x00);
    EXPECT_EQ(rec2[3], 0x01); // pixel 1
    EXPECT_EQ(rec2[4], 0x00);
    EXPECT_EQ(rec2[5], 7);
}

struct VecRead {
    int records;
    bool opened;
};

// Counts records until the reader reports the end and checks that record k carries k % 256, so a
// skipped or repeated record shows up. One pixel is enough because writeVec makes flat samples. An
// exception raised on opening passes through to the caller.
VecRead readAll(const std::string& path, int w, int h) {
    GxVecFileReader reader;
    VecRead r{0, igxOpenVecFile(&reader, path.c_str(), w, h, "test")};
    if (!r.opened) return r;
    TestImage img(w, h, [](int, int) { return 0; });
    while (igxReadVecRecord(&img.mat, &reader)) {
        EXPECT_EQ(img.px[0], r.records % 256);
        r.records++;
    }
    return r;
}

TEST(VecFile, EdgeFiles) {
    TempDir dir;
    struct Case {
        // Reading ends at the announced count or at the last whole record, whichever comes first.
        // 1000 announced with 3 present deliver 3, and 2 announced with 5 present deliver 2. Five
        // records cut by one byte deliver 4, and cutting 1153 bytes takes one whole record away
        // from four.
        int announced, records, cut;
        bool opened;
        int delivered;
    } cases[] = {{0, 0, 0, true, 0},
                 {1000, 3, 0, true, 3},
                 {5, 5, 1, true, 4},
                 {2, 5, 0, true, 2},
                 {4, 4, 1153, true, 3}};
    for (const Case& c : cases) {
        std::string path = dir.file("e.vec");
        writeVec(path, c.announced, c.records, 24, 24, c.cut);
        if (c.announced == 0) {
            EXPECT_EQ(readText(path).size(), 12u);
        }
        VecRead r = readAll(path, 24, 24);
        EXPECT_EQ(r.opened, c.opened);
        EXPECT_EQ(r.records, c.delivered) << c.announced << " " << c.records << " " << c.cut;
    }
    writeText(dir.file("short.vec"), std::string(7, '\0'));
    EXPECT_FALSE(readAll(dir.file("short.vec"), 24, 24).opened);
    EXPECT_FALSE(readAll(dir.file("missing.vec"), 24, 24).opened);
    // A sample of 20 * 20 = 400 values does not match the 576 asked for. This is raised as an
    // exception, unlike the short and missing files, and carries the name "test" that readAll
    // passed in.
    writeVec(dir.file("small.vec"), 1, 1, 20, 20);
    try {
        readAll(dir.file("small.vec"), 24, 24);
        FAIL();
    } catch (const gx::Exception& e) {
        EXPECT_EQ(e.code, GX_ERR_GENERAL);
        EXPECT_EQ(e.err, "Vec file sample size mismatch");
        EXPECT_EQ(e.func, "test");
    }
}

// Accepts samples whose flat pixel value is at least limit.
StubCascade acceptFrom(int limit, int W, int H) {
    // Compares sums, so no division is needed: for an 8x8 window and limit 50 the bound is 50 * 64
    // = 3200, which a flat 49 (3136) misses and a flat 50 just meets.
    return StubCascade([=](const int* sum) { return totalSum(sum, W, H) >= limit * W * H; });
}

TEST(Filling, PositivesSkipRejectedRecords) {
    TempDir dir;
    const int W = 8, H = 8;
    writeVec(dir.file("p.vec"), 1000, 200, W, H); // values 0..199
    Data data(igxCreateRectsmithData(W, H, 200));
    StubCascade cascade = acceptFrom(50, W, H);
    int drawn = -1;
    testing::internal::CaptureStderr();
    // Records 0 to 49 are refused and records 50 to 149 fill the 100 slots, which makes 150 drawn
    // out of the 200 present.
    int got =
        igxGetRectsmithDataFromVec(dir.file("p.vec").c_str(), data.get(), 0, 100, &cascade, &drawn);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, 100);
    EXPECT_EQ(drawn, 150);
    // Slot 0 holds record 50.
    EXPECT_EQ(totalSum((const int*)GX_MAT_ELEM_PTR(data->sum, 0, 0), W, H), 50 * W * H);
    drawn = -1;
    EXPECT_EQ(igxGetRectsmithDataFromVec(dir.file("none.vec").c_str(), data.get(), 0, 10, &cascade,
                                         &drawn),
              0);
    EXPECT_EQ(drawn, -1);
}

TEST(Filling, NegativesFromVecRunDry) {
    TempDir dir;
    const int W = 8, H = 8;
    writeVec(dir.file("n.vec"), 40, 40, W, H); // values 0..39, 10 of them >= 30
    Data data(igxCreateRectsmithData(W, H, 200));
    StubCascade cascade = acceptFrom(30, W, H);
    double ratio = -1;
    testing::internal::CaptureStderr();
    // The file ends before the 100 samples asked for are found. Values 30 to 39 pass, so the call
    // returns 10 and the rate is 10 / 40.
    int got =
        igxGetRectsmithDataFromBG(dir.file("n.vec").c_str(), 100, data.get(), 50, &cascade, &ratio);
    testing::internal::GetCapturedStderr();
    // the rate is of the windows accepted among those drawn, not of the number asked for
    EXPECT_EQ(got, 10);
    EXPECT_DOUBLE_EQ(ratio, 0.25);
}

TEST(Background, ListPrefixAndTokens) {
    EXPECT_EQ(igxBgListPrefix("C:\\data\\bg.txt"), "C:/data/");
    EXPECT_EQ(igxBgListPrefix("bg.txt"), "");
    EXPECT_EQ(igxBgListPrefix("/x/y/bg.txt"), "/x/y/");
    EXPECT_EQ(igxBgListPrefix("a/b\\c.txt"), "a/b/");
    TempDir dir;
    // Names are split at blanks, tabs and line ends, CR LF included. A token starting with # is
    // dropped alone, not with the rest of its line, so sky and images after a lone # count as
    // names, and so does c.png after #old.jpg. The 600-character name is left out with a message.
    writeText(dir.file("bg.txt"),
              "a.jpg b.jpg\r\n# sky images\n#old.jpg\tc.png\n" + std::string(600, 'x') + "\n");
    testing::internal::CaptureStderr();
    GxBgImageList* list = igxReadBgList(dir.file("bg.txt").c_str(), 24, 24);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too long"), std::string::npos);
    ASSERT_NE(list, nullptr);
    std::string p = dir.path() + "/";
    EXPECT_EQ(list->names, std::vector<std::string>(
                               {p + "a.jpg", p + "b.jpg", p + "sky", p + "images", p + "c.png"}));
    igxReleaseBgList(&list);
    EXPECT_EQ(list, nullptr);
    writeText(dir.file("empty.txt"), "  \n# \n");
    EXPECT_EQ(igxReadBgList(dir.file("empty.txt").c_str(), 24, 24), nullptr);
    EXPECT_EQ(igxReadBgList(dir.file("missing.txt").c_str(), 24, 24), nullptr);
}

TEST(Background, WindowWalk) {
    TempDir dir;
    writePgm(dir.file("img.pgm"),
             TestImage(100, 50, [](int x, int y) { return (x * 3 + y) % 256; }));
    writeText(dir.file("bg.txt"), "img.pgm\n");
    GxBgImageList* list = igxReadBgList(dir.file("bg.txt").c_str(), 24, 24);
    ASSERT_NE(list, nullptr);
    GxBgWindowReader* reader = igxNewBgReader();
    TestImage sample(24, 24, [](int, int) { return 0; });
    // The first scale is the smallest at which the image still covers the window: the larger of 24
    // / 100 and 24 / 50 is 0.48, which gives 48 by 24 pixels. After the call the reader already
    // stands at the next window, half a window width further on, so point.x is 12.
    igxNextBgWindow(list, reader, &sample.mat);
    EXPECT_FLOAT_EQ(reader->scale, 0.48f);
    EXPECT_EQ(reader->img.cols, 48);
    EXPECT_EQ(reader->img.rows, 24);
    EXPECT_EQ(reader->point.x, 12);
    // The window at x = 12 is the last one taken at this scale, so the same call moves the reader
    // on to the next scale, 67 by 33, and back to (0, 0).
    igxNextBgWindow(list, reader, &sample.mat);
    EXPECT_EQ(reader->img.cols, 67);
    EXPECT_EQ(reader->img.rows, 33);
    EXPECT_EQ(reader->point.x, 0);
    EXPECT_EQ(reader->point.y, 0);
    igxReleaseBgReader(&reader);
    igxReleaseBgList(&list);
    // Every pass over the list starts its walks one position further: pass 3 at (2, 0),
    // pass 25 at (0, 1), pass 577 at (0, 0) again.
    list = igxReadBgList(dir.file("bg.txt").c_str(), 24, 24);
    reader = igxNewBgReader();
    // With one image in the list, each igxNextBgImage call is a whole pass. The offset comes from
    // pass - 1, counted along x first over 24 by 24 positions: pass 25 gives 24, which is x = 0, y
    // = 1, and pass 577 gives 576 = 24 * 24, which wraps to the start.
    for (int pass = 1; pass <= 577; pass++) {
        igxNextBgImage(list, reader);
        GxPoint expect = pass == 3 ? GxPoint(2, 0) : pass == 25 ? GxPoint(0, 1) : GxPoint(-1, -1);
        if (pass == 577) expect = GxPoint(0, 0);
        if (expect.x >= 0) {
            EXPECT_EQ(reader->offset.x, expect.x) << pass;
            EXPECT_EQ(reader->offset.y, expect.y) << pass;
            EXPECT_EQ(reader->point.x, expect.x) << pass;
        }
    }
    igxReleaseBgReader(&reader);
    igxReleaseBgList(&list);
}

// A chain of two stages of three stumps on random upright features; a stage passes when
// one of its stumps votes for it, so that many random windows pass and many do not.
GxHaarPtr<GxHaarStageChain> randomCascade(const GxHaarFeatureSet& features, unsigned seed) {
    std::mt19937 rng(seed);
    GxHaarPtr<GxHaarStageChain> chain(igxCreateStageChain(2));
    for (int k = 0; k < 2; k++) {
        // Three votes of -1 or +1 add up to -3, -1, 1 or 3. Against a threshold of -1.5 just -3
        // fails, so one vote in favour carries the stage.
        GxHaarStage* stage = chain->classifier[k] = igxCreateHaarStage(3, -1.5f);
        for (int t = 0; t < 3; t++) {
            GxHaarTree* tree = stage->classifier[t] = igxCreateHaarTree(1);
            int f;
            // Tilted features are drawn again because the cascade is later evaluated with nullptr
            // for the tilted integral. The set must hold at least one upright feature, or this
            // loop would not end.
            do f = (int)(rng() % features.count);
            while (features.feature[f].tilted);
            tree->count = 1;
            tree->feature[0] = features.feature[f];
            tree->fastfeature[0] = features.fastfeature[f];
            tree->threshold[0] = ((int)(rng() % 2001) - 1000) * 0.000005f;
            // The links name leaves by their negated index: 0 stands for val[0] and -1 for val[1].
            tree->left[0] = 0;
            tree->right[0] = -1;
            tree->val[0] = -1.0f;
            tree->val[1] = 1.0f;
        }
    }
    return chain;
}

// The walk that judges each window on the sums of the whole scaled image gives the verdicts,
// the factors and the accepted pixels of the copied window judged on its own integral, over
// every scale of many passes, and leaves the cascade's offsets as they were.
TEST(Background, JudgedWindowsMatchTheCopiedWindow) {
    TempDir dir;
    std::mt19937 rng(7);
    auto noise = [&](int, int) { return rng() % 5 == 0 ? 255 * (rng() & 1) : (int)(rng() % 256); };
    writePgm(dir.file("a.pgm"), TestImage(97, 71, noise));
    writePgm(dir.file("b.pgm"), TestImage(64, 40, noise));
    writeText(dir.file("bg.txt"), "a.pgm b.pgm\n");
    for (const GxSize win : {GxSize(20, 20), GxSize(24, 18), GxSize(13, 29)}) {
        const int W = win.width, H = win.height;
        GxHaarFeatureSetPtr features(igxEnumerateHaarFeatures(W, H, GX_HAAR_MODE_ALL, 0));
        // The same seed gives two equal cascades. The judge works on the offsets of judgedCascade,
        // while copiedCascade stays untouched as the reference for the verdicts and for the
        // offsets compared at the end.
        auto copiedCascade = randomCascade(*features, W * 100 + H);
        auto judgedCascade = randomCascade(*features, W * 100 + H);
        GxBgImageList* lists[2] = {igxReadBgList(dir.file("bg.txt").c_str(), W, H),
                                   igxReadBgList(dir.file("bg.txt").c_str(), W, H)};
        ASSERT_NE(lists[0], nullptr);
        GxBgWindowReader* readers[2] = {igxNewBgReader(), igxNewBgReader()};
        TestImage copied(W, H, [](int, int) { return 0; }), judged = copied;
        // Points the header at judged's own pixels. If both headers shared one buffer, the two
        // walks would overwrite each other and the pixel comparison would prove nothing.
        gxInitMatHeader(&judged.mat, H, W, GX_8UC1, judged.px.data());
        std::vector<int> ref((size_t)(W + 1) * (H + 1));
        std::vector<double> sq(ref.size());
        GxMat refMat, sqMat;
        gxInitMatHeader(&refMat, H + 1, W + 1, GX_32SC1, ref.data());
        gxInitMatHeader(&sqMat, H + 1, W + 1, GX_64FC1, sq.data());
        int wrongVerdicts = 0, wrongFactors = 0, wrongPixels = 0, accepted = 0;
        const int drawn = 6000;
        {
            // The inner scope ends the judge's life before the offsets are compared, because the
            // cascade is expected to have its own offsets back once the judge is gone.
            GxCascadeJudge judge(judgedCascade.get(), W);
            for (int k = 0; k < drawn; k++) {
                igxNextBgWindow(lists[0], readers[0], &copied.mat);
                float expected, factor;
                igxSampleIntegrals(&copied.mat, &refMat, &sqMat, nullptr, &expected);
                const bool want =
                    copiedCascade->eval(copiedCascade.get(), ref.data(), nullptr, expected) != 0;
                const bool got = igxNextBgWindowJudged(lists[1], readers[1], judge.judge(),
                                                       &judged.mat, &factor);
                accepted += want;
                wrongVerdicts += got != want;
                // Factors are compared bit for bit, since a difference in the last place could
                // flip a verdict close to a threshold.
                wrongFactors += memcmp(&factor, &expected, sizeof factor) != 0;
                wrongPixels += got && judged.px != copied.px;
            }
        }
        EXPECT_EQ(wrongVerdicts, 0) << W << "x" << H;
        EXPECT_EQ(wrongFactors, 0) << W << "x" << H;
        EXPECT_EQ(wrongPixels, 0) << W << "x" << H;
        // Both verdicts are common, and many passes walked many offsets and scales.
        EXPECT_GT(accepted, drawn / 10) << W << "x" << H;
        EXPECT_LT(accepted, drawn * 9 / 10) << W << "x" << H;
        EXPECT_GT(lists[1]->taken, 40);
        // The judge gave the cascade its window offsets back.
        for (int k = 0; k < 2; k++)
            for (int t = 0; t < 3; t++) {
                const GxHaarFeatureOffsets& a =
                    judgedCascade->classifier[k]->classifier[t]->fastfeature[0];
                const GxHaarFeatureOffsets& b =
                    copiedCascade->classifier[k]->classifier[t]->fastfeature[0];
                EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << W << "x" << H;
            }
        for (int k = 0; k < 2; k++) {
            igxReleaseBgReader(&readers[k]);
            igxReleaseBgList(&lists[k]);
        }
    }
}

TEST(Background, LaterPassesReadTheCachedPixels) {
    TempDir dir;
    auto first = [](int x, int y) { return (x + 2 * y) % 256; };
    writePgm(dir.file("a.pgm"), TestImage(40, 30, first));
    writePgm(dir.file("b.pgm"), TestImage(30, 30, [](int x, int) { return x; }));
    writeText(dir.file("bg.txt"), "a.pgm b.pgm\n");
    GxBgImageList* list = igxReadBgList(dir.file("bg.txt").c_str(), 12, 12);
    ASSERT_NE(list, nullptr);
    // The limit is 40 * 30 = 1200 bytes, one for each pixel. Image a fills it exactly, so the 900
    // bytes of b no longer fit and b has to be read from its file on the next pass.
    list->cacheLimit = 40 * 30; // room for a only
    GxBgWindowReader* reader = igxNewBgReader();
    igxNextBgImage(list, reader);
    igxNextBgImage(list, reader);
    EXPECT_EQ(list->cached, 1200u);
    // Both files change: the second pass walks a as first read and reads b again.
    writePgm(dir.file("a.pgm"), TestImage(40, 30, [](int, int) { return 9; }));
    writePgm(dir.file("b.pgm"), TestImage(30, 30, [](int, int) { return 7; }));
    igxNextBgImage(list, reader);
    ASSERT_EQ(reader->src.cols, 40);
    ASSERT_EQ(reader->src.rows, 30);
    int wrong = 0;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++)
            wrong += reader->src.data.ptr[y * reader->src.step + x] != first(x, y);
    EXPECT_EQ(wrong, 0);
    igxNextBgImage(list, reader);
    ASSERT_EQ(reader->src.cols, 30);
    // The earlier b.pgm had 0 at x = 0, so a 7 here shows that the file was read again.
    EXPECT_EQ(reader->src.data.ptr[0], 7);
    igxReleaseBgReader(&reader);
    igxReleaseBgList(&list);
}

TEST(Background, NoUsableImageRaisesTheListError) {
    TempDir dir;
    // Neither entry can give a 24x24 window: one file does not exist and the other is too small.
    // The error comes when a window is asked for, not when the list is read.
    writePgm(dir.file("small.pgm"), TestImage(10, 10, [](int, int) { return 5; }));
    writeText(dir.file("bg.txt"), "missing.png small.pgm\n");
    GxBgImageList* list = igxReadBgList(dir.file("bg.txt").c_str(), 24, 24);
    GxBgWindowReader* reader = igxNewBgReader();
    TestImage sample(24, 24, [](int, int) { return 0; });
    testing::internal::CaptureStdout();
    try {
        igxNextBgWindow(list, reader, &sample.mat);
        // ADD_FAILURE lets the test go on. FAIL would return here, leaving stdout captured and the
        // reader and list unreleased.
        ADD_FAILURE() << "no error raised";
    } catch (const gx::Exception& e) {
        EXPECT_EQ(e.err, "Invalid background description file.");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid background description file.\n");
    igxReleaseBgReader(&reader);
    igxReleaseBgList(&list);
}

TEST(Background, DrawsEndWhenNoWindowIsAccepted) {
    TempDir dir;
    const int W = 12, H = 12;
    writePgm(dir.file("a.pgm"), TestImage(40, 30, [](int x, int y) { return (x * y) % 200; }));
    writePgm(dir.file("b.pgm"), TestImage(30, 30, [](int x, int) { return x * 5; }));
    writeText(dir.file("bg.txt"), "a.pgm b.pgm\n");
    // Sets up the shared background list, which the filling calls below draw from because they
    // pass nullptr instead of a file name. Without the stop at the end it would stay open for
    // later tests.
    ASSERT_TRUE(igxStartBgReaders(dir.file("bg.txt").c_str(), W, H));
    Data data(igxCreateRectsmithData(W, H, 100));
    StubCascade none([](const int*) { return false; });
    double ratio = -1;
    testing::internal::CaptureStderr();
    // The walk starts over after the last image, so it has no natural end when each window is
    // refused. The call has to give up by itself, report it on stderr and return 0 with a ratio of
    // 0.
    EXPECT_EQ(igxGetRectsmithDataFromBG(nullptr, 50, data.get(), 0, &none, &ratio), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Background windows ran out"), std::string::npos);
    EXPECT_NE(err.find("0 of 50 negative samples"), std::string::npos);
    EXPECT_EQ(ratio, 0.0);
    // Everything accepted: all 50 slots are filled.
    StubCascade all([](const int*) { return true; });
    testing::internal::CaptureStderr();
    EXPECT_EQ(igxGetRectsmithDataFromBG(nullptr, 50, data.get(), 0, &all, &ratio), 50);
    testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(ratio, 1.0);
    igxStopBgReaders();
    // After the stop the shared list is null, and asking for a window returns 0.
    EXPECT_EQ(igxBgList(), nullptr);
    TestImage sample(W, H, [](int, int) { return 0; });
    EXPECT_EQ(igxBgWindowSource(&sample.mat, nullptr), 0);
}

} // namespace
