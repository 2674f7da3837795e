/*
 * Checks the Haar cascade code from loading to detection. Stage texts, written through a temporary
 * directory fixture, or XML files are loaded into a cascade, which is then inspected, run on one
 * flat window or scanned over an image holding a planted checkerboard. Stages are linked by parent
 * and next indices, so the same few helpers build chains as well as trees with siblings. Detection
 * results live in a memory storage, so they have to be read or copied before that storage is
 * cleared or released. Each test releases its cascades, matrices and storages itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "gx/detection.h"
#include "gx/gx.h"
#include "gycore/array.h"
#include "gycore/datastruct.h"
#include "haar_fixture.h"

namespace {

// One stump on an edge feature of a 12 x 12 window (right half minus left half).
std::string stumpStage(const char* leaves, const char* stage_threshold, const char* links) {
    // The rectangles weigh the whole window by -1 and the right half by 2, which leaves right
    // minus left. On a flat window of value v that is -144v + 2 * 72v = 0. In the node line "0
    // -1", entries of 0 or less name leaves by their negated index, so left ends in leaf 0 and
    // right in leaf 1.
    return std::string("1\n1\n2\n0 0 12 12 0 -1\n6 0 6 12 0 2\nhaar_x2\n0.000000e+00 0 -1\n") +
           leaves + "\n" + stage_threshold + "\n" + links;
}

// A constant stage: both leaves hold `value`.
std::string constantStage(double value, const char* links) {
    // With equal leaves the direction taken at the node does not matter. Against the stage
    // threshold of 0.0, a value of 1 makes the stage pass and -1 makes it fail on every window.
    std::string v = gx::format("%e %e ", value, value);
    return stumpStage(v.c_str(), "0.0", links);
}

// Stage files carry no window size, so it is supplied here and has to match the 12 x 12 rectangles
// in the stage texts.
GxHaarClassifierCascade* load(const CascadeDir& dir) {
    return gxLoadHaarClassifierCascade(dir.path().c_str(), GxSize(12, 12));
}

// 1 when the cascade accepts the window at the origin of a flat 16 x 16 image.
int acceptsFlatWindow(const GxHaarClassifierCascade* cascade) {
    GxMat* img = gxCreateMat(16, 16, GX_8UC1);
    gxSet(img, GxScalar(100));
    // Integral images have one more row and column than the image, hence 17 x 17 for 16 x 16
    // pixels.
    GxMat* sum = gxCreateMat(17, 17, GX_32SC1);
    GxMat* sq = gxCreateMat(17, 17, GX_64FC1);
    GxMat* tilted = gxCreateMat(17, 17, GX_32SC1);
    gxIntegral(img, sum, sq, tilted);
    int r = gxRunHaarClassifierCascade(cascade, sum, sq, tilted, GxPoint(0, 0));
    gxReleaseMat(&img);
    gxReleaseMat(&sum);
    gxReleaseMat(&sq);
    gxReleaseMat(&tilted);
    return r;
}

TEST(HaarCascade, LoadsChainAndTreeLinks) {
    CascadeDir dir;
    // The last two numbers of a stage file are its parent and its next sibling, -1 meaning none.
    // Stages 0 and 1 are thus sibling roots and stage 2 is the child of stage 1. Child links are
    // not in the files; the loader derives them from the parents.
    dir.writeStage(0, constantStage(1, "\n-1\n1\n"));
    dir.writeStage(1, constantStage(1, "\n-1\n-1\n"));
    dir.writeStage(2, constantStage(1, "\n1\n-1\n"));
    GxHaarClassifierCascade* c = load(dir);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->count, 3);
    EXPECT_EQ(c->orig_window_size.width, 12);
    EXPECT_EQ(c->stage_classifier[0].next, 1);
    EXPECT_EQ(c->stage_classifier[0].child, -1);
    EXPECT_EQ(c->stage_classifier[1].child, 2);
    EXPECT_EQ(c->stage_classifier[2].parent, 1);
    EXPECT_EQ(c->stage_classifier[2].count, 1);
    EXPECT_EQ(c->stage_classifier[2].classifier[0].haar_feature[0].rect[1].weight, 2.0f);
    gxReleaseHaarClassifierCascade(&c);
    EXPECT_EQ(c, nullptr);

    CascadeDir chain; // files without links form a chain
    chain.writeStage(0, constantStage(1, ""));
    chain.writeStage(1, constantStage(1, ""));
    c = load(chain);
    ASSERT_NE(c, nullptr);
    // Without link lines each stage takes the one before it as its parent, so stage 0 gets stage 1
    // as its child.
    EXPECT_EQ(c->stage_classifier[1].parent, 0);
    EXPECT_EQ(c->stage_classifier[0].child, 1);
    gxReleaseHaarClassifierCascade(&c);
}

TEST(HaarCascade, LoadStopsAtMissingStage) {
    CascadeDir dir;
    dir.writeStage(0, constantStage(1, "\n-1\n-1\n"));
    dir.writeStage(1, constantStage(1, "\n0\n-1\n"));
    // There is no stage 2, so loading ends at the gap with two stages and this file has no effect.
    // A gap is the end of the cascade, not an error.
    dir.writeStage(3, constantStage(1, "\n1\n-1\n"));
    GxHaarClassifierCascade* c = load(dir);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->count, 2);
    gxReleaseHaarClassifierCascade(&c);
}

TEST(HaarCascade, DamagedStageFilesAreRefused) {
    const std::string good = constantStage(1, "\n-1\n-1\n");
    // Each entry is the text of stage 1, placed after a sound stage 0. The entries near the int
    // limit guard the bounds check itself: 2147483647 + 12 does not fit in an int, so a plain x +
    // width <= 12 test could be passed by a wrapped sum. A tilted rectangle extends to the left by
    // its height, so one at x = 0 with height 6 leaves the window.
    struct Case {
        const char* what;
        std::string stage1;
    } cases[] = {
        {"parent not below the stage", constantStage(1, "\n1\n-1\n")},
        {"next other than the following stage", constantStage(1, "\n0\n3\n")},
        {"truncated", good.substr(0, good.size() / 2)},
        {"rectangle outside the window",
         "1\n1\n2\n0 0 13 12 0 -1\n6 0 6 12 0 2\nhaar_x2\n0 0 -1\n1 1\n0\n"},
        {"rectangle at y near the int limit",
         "1\n1\n2\n0 2147483647 12 12 0 -1\n6 0 6 12 0 2\nhaar_x2\n0 0 -1\n1 1\n0\n"},
        {"rectangle at x near the int limit",
         "1\n1\n2\n2147483647 0 12 12 0 -1\n6 0 6 12 0 2\nhaar_x2\n0 0 -1\n1 1\n0\n"},
        {"tilted rectangle near the int limit",
         "1\n1\n2\n6 2147483645 3 3 0 -1\n6 0 3 3 0 2\ntilted_x2\n0 0 -1\n1 1\n0\n"},
        {"negative rectangle", "1\n1\n2\n0 0 12 12 0 -1\n6 0 -6 12 0 2\nhaar_x2\n0 0 -1\n1 1\n0\n"},
        {"tilted rectangle outside",
         "1\n1\n2\n0 0 6 6 0 -1\n0 0 3 3 0 2\ntilted_x2\n0 0 -1\n1 1\n0\n"},
        {"child node out of range",
         "1\n1\n2\n0 0 12 12 0 -1\n6 0 6 12 0 2\nhaar_x2\n0 1 -1\n1 1\n0\n"},
        {"leaf out of range", "1\n1\n2\n0 0 12 12 0 -1\n6 0 6 12 0 2\nhaar_x2\n0 0 -2\n1 1\n0\n"},
        {"zero trees", "0\n0\n"},
        {"four rectangles",
         "1\n1\n4\n0 0 1 1 0 1\n0 0 1 1 0 1\n0 0 1 1 0 1\n0 0 1 1 0 1\nx\n0 0 -1\n1 1\n0\n"},
        {"kind name too long",
         "1\n1\n2\n0 0 12 12 0 -1\n6 0 6 12 0 2\nhaar_name_much_too_long\n0 0 -1\n1 1\n0\n"},
        {"not a number", "1\n1\n2\n0 0 12 12 0 -1\n6 0 6 12 0 two\nhaar_x2\n0 0 -1\n1 1\n0\n"},
        {"trailing garbage", good + "7\n"},
        {"node with two parents",
         "1\n3\n2\n0 0 12 12 0 -1\n6 0 6 12 0 2\nhaar_x2\n0 1 2\n"
         "2\n0 0 12 12 0 -1\n6 0 6 12 0 2\nhaar_x2\n0 2 0\n"
         "2\n0 0 12 12 0 -1\n6 0 6 12 0 2\nhaar_x2\n0 -1 -2\n1 1 1 1\n0\n"},
    };
    // One bad stage must make the whole load fail with null, rather than return the sound stage 0
    // alone.
    for (const Case& c : cases) {
        CascadeDir dir;
        dir.writeStage(0, good);
        dir.writeStage(1, c.stage1);
        GxHaarClassifierCascade* cascade = load(dir);
        EXPECT_EQ(cascade, nullptr) << c.what;
        gxReleaseHaarClassifierCascade(&cascade);
    }
    EXPECT_EQ(gxLoadHaarClassifierCascade("/nonexistent/dir", GxSize(12, 12)), nullptr);
    // A directory without stage 0 gives null, not a cascade of zero stages.
    CascadeDir empty;
    EXPECT_EQ(load(empty), nullptr);
}

TEST(HaarCascade, StageThresholdTolerance) {
    // A stage passes when its sum reaches the threshold less 0.00001. For threshold 1.0 the limit
    // is 0.99999, so 0.999995 passes and 0.99998 fails.
    struct Case {
        double leaf;
        int accepted;
    } cases[] = {{0.999995, 1}, {0.99998, 0}, {1.0, 1}};
    for (const Case& k : cases) {
        CascadeDir dir;
        std::string v = gx::format("%.7f %.7f ", k.leaf, k.leaf);
        dir.writeStage(0, stumpStage(v.c_str(), "1.0", ""));
        GxHaarClassifierCascade* c = load(dir);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(acceptsFlatWindow(c), k.accepted) << k.leaf;
        gxReleaseHaarClassifierCascade(&c);
    }
}

TEST(HaarCascade, TreeSearchTriesSiblings) {
    struct Case {
        double first, second, child;
        int accepted;
    } cases[] = {
        {-1, 1, 1, 1},  // first root rejects, its sibling and the sibling's child accept
        {-1, 1, -1, 0}, // the only path below the sibling fails
        {1, -1, -1, 1}, // first root accepts and has no child
        {-1, -1, 1, 0}, // no root accepts
    };
    for (const Case& k : cases) {
        CascadeDir dir;
        // Same tree as in the loading test: roots 0 and 1 are alternatives, and stage 2 must also
        // pass once stage 1 has. A window is accepted as soon as one path from a root to a stage
        // without a child passes.
        dir.writeStage(0, constantStage(k.first, "\n-1\n1\n"));
        dir.writeStage(1, constantStage(k.second, "\n-1\n-1\n"));
        dir.writeStage(2, constantStage(k.child, "\n1\n-1\n"));
        GxHaarClassifierCascade* c = load(dir);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(acceptsFlatWindow(c), k.accepted);
        // Stage 0 still names stage 1 as its next sibling, but a link to an index at or above
        // count must not be followed. The first case shows it: accepted through stages 1 and 2
        // before, rejected now.
        c->count = 1; // only stage 0 in use
        EXPECT_EQ(acceptsFlatWindow(c), k.first > 0 ? 1 : 0);
        gxReleaseHaarClassifierCascade(&c);
    }
}

// An image of grey 128 with a 2 x 2 checkerboard square (bright top-left and bottom-right).
GxMat* planted(int width, int height, GxRect obj) {
    GxMat* img = gxCreateMat(height, width, GX_8UC3);
    gxSet(img, GxScalar(128, 128, 128));
    // Quadrants are numbered row by row, so q % 2 picks the column and q / 2 the row; 0 and 3 are
    // the bright diagonal. Sizes should be even, since halving an odd side would leave a grey
    // strip. The caller releases the returned matrix.
    const int hw = obj.width / 2, hh = obj.height / 2;
    for (int q = 0; q < 4; q++) {
        GxMat part;
        gxGetSubRect(img, &part, GxRect(obj.x + (q % 2) * hw, obj.y + (q / 2) * hh, hw, hh));
        double v = q == 0 || q == 3 ? 230 : 20;
        // The sub-rectangle header shares the pixels of img, so filling it paints the image and
        // there is nothing to release for it.
        gxSet(&part, GxScalar(v, v, v));
    }
    return img;
}

// The feature is the whole window minus twice the bright quadrants. On the 12 x 12 object that is
// 18000 - 2 * 16560 = -15120. The normalisation factor, taken over the inner 10 x 10 pixels, is
// 10500, so the bound is -0.9 * 10500 = -9450 and the window goes left to leaf +1. A flat window
// has the value 0, goes right and is rejected.
TEST(HaarDetect, FindsPlantedObjectAtTwoScales) {
    CascadeDir dir;
    // Goes left (object, leaf +1) when the dark quadrants clearly outweigh the bright ones.
    dir.writeStage(0, std::string("1\n1\n3\n0 0 12 12 0 1\n0 0 6 6 0 -2\n6 6 6 6 0 -2\n"
                                  "haar_x2_y2\n-9.000000e-01 0 -1\n1 -1\n0\n"));
    GxHaarClassifierCascade* c = load(dir);
    ASSERT_NE(c, nullptr);
    GxMemStorage* storage = gxCreateMemStorage(0);
    // The cascade grown over the image, and the image shrunk under the cascade.
    for (int flags : {0, GX_HAAR_SCALE_IMAGE})
        for (GxRect obj : {GxRect(20, 10, 12, 12), GxRect(8, 16, 24, 24), GxRect(4, 2, 48, 48)}) {
            GxMat* img = planted(64, 52, obj);
            // Factor 2.0 gives window sides 12, 24 and 48, exactly the object sizes, which is why
            // the width can be compared for equality below. The next side, 96, no longer fits the
            // 64 x 52 image.
            GxSeq* found = gxHaarDetectObjects(img, c, storage, 2.0, 1, flags, GxSize());
            ASSERT_NE(found, nullptr);
            ASSERT_GE(found->total, 1);
            bool hit = false;
            for (int i = 0; i < found->total; i++) {
                const GxAvgComp* d = (const GxAvgComp*)gxGetSeqElem(found, i);
                EXPECT_GE(d->neighbors, 1);
                EXPECT_LE(d->rect.x + d->rect.width, 64);
                EXPECT_LE(d->rect.y + d->rect.height, 52);
                // Position gets two pixels of slack because a detection is the average of a group
                // of neighbouring windows.
                hit |= std::abs(d->rect.x - obj.x) <= 2 && std::abs(d->rect.y - obj.y) <= 2 &&
                       d->rect.width == obj.width;
            }
            EXPECT_TRUE(hit) << obj.x << "," << obj.y << " flags " << flags;
            // The found sequence lives in the storage, so clearing it has to come after the last
            // read of its elements.
            gxClearMemStorage(storage);
            gxReleaseMat(&img);
        }
    gxReleaseMemStorage(&storage);
    gxReleaseHaarClassifierCascade(&c);
}

TEST(HaarDetect, GroupingCountsNeighbours) {
    std::vector<GxRect> rects = {
        {10, 10, 20, 20}, {11, 10, 20, 20}, {10, 12, 21, 20}, {60, 60, 20, 20}, {14, 14, 8, 8}};
    // The first three rectangles are similar and form one group, averaged and rounded: x = (10 +
    // 11 + 10) / 3 gives 10, width = (20 + 20 + 21) / 3 gives 20.
    std::vector<GxAvgComp> g = gx::groupDetections(rects, 1);
    ASSERT_EQ(g.size(), 2u); // the small window inside the first group is dropped
    EXPECT_EQ(g[0].neighbors, 3);
    EXPECT_EQ(g[0].rect.x, 10);
    EXPECT_EQ(g[0].rect.width, 20);
    EXPECT_EQ(g[1].neighbors, 1);
    // The minimum is the group size needed to survive, so the lone rectangle at (60, 60) goes too.
    // A minimum of 0 turns grouping off and all five inputs come back.
    EXPECT_EQ(gx::groupDetections(rects, 2).size(), 1u);
    EXPECT_EQ(gx::groupDetections(rects, 0).size(), rects.size());
}

} // namespace

namespace {

std::string tempXmlPath() {
    // The template must be a writable array, as mkstemps replaces the X characters in place; 4 is
    // the length of the ".xml" suffix it leaves alone. The file then exists but is empty, and the
    // caller writes it by name and removes it.
    char tmpl[] = "/tmp/haarxmlXXXXXX.xml";
    int fd = mkstemps(tmpl, 4);
    close(fd);
    return tmpl;
}

std::vector<GxAvgComp> detectAll(GxHaarClassifierCascade* c, const GxMat* img) {
    GxMemStorage* storage = gxCreateMemStorage(0);
    GxSeq* seq = gxHaarDetectObjects(img, c, storage, 1.25, 1);
    std::vector<GxAvgComp> out;
    // Elements are copied by value because the sequence disappears with the storage released
    // below.
    for (int i = 0; i < seq->total; i++) out.push_back(*(GxAvgComp*)gxGetSeqElem(seq, i));
    gxReleaseMemStorage(&storage);
    return out;
}

TEST(HaarXml, SaveAndLoadGiveTheSameDetections) {
    CascadeDir dir;
    // A tree cascade: two root branches, the second with a child.
    dir.writeStage(0, std::string("1\n1\n3\n0 0 12 12 0 1\n0 0 6 6 0 -2\n6 6 6 6 0 -2\n"
                                  "haar_x2_y2\n-9.000000e-01 0 -1\n1 -1\n0\n\n-1\n1\n"));
    // A tree of two nodes: the first goes left to node 1 or right to leaf 1, and the second, on a
    // tilted feature, ends in leaf 0 or leaf 2. With threshold 0.4 the leaves 0.5 and 0.75 pass
    // and -0.25 fails.
    dir.writeStage(1, std::string("1\n2\n2\n2 2 8 4 0 -1\n2 4 8 2 0 2\nhaar_y2\n0.1 1 -1\n"
                                  "2\n5 1 4 4 0 -1\n5 1 2 4 0 2\ntilted_x2\n-0.3 0 -2\n"
                                  "0.5 -0.25 0.75\n0.4\n\n-1\n-1\n"));
    dir.writeStage(2, constantStage(1, "\n1\n-1\n"));
    GxHaarClassifierCascade* c = load(dir);
    ASSERT_NE(c, nullptr);
    std::string path = tempXmlPath();
    gxSave(path.c_str(), c, "cascade");
    // The size given here is deliberately wrong: an XML file holds its own window size, and the
    // check for 12 shows that it wins.
    GxHaarClassifierCascade* back = gxLoadHaarClassifierCascade(path.c_str(), GxSize(1, 1));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->orig_window_size.width, 12);
    ASSERT_EQ(back->count, 3);
    const GxHaarClassifier& tree = back->stage_classifier[1].classifier[0];
    ASSERT_EQ(tree.count, 2);
    EXPECT_EQ(tree.haar_feature[1].tilted, 1);
    // Exact float equality is intended; the saved text must carry enough digits to restore the
    // same value.
    EXPECT_EQ(tree.threshold[0], 0.1f);
    EXPECT_EQ(back->stage_classifier[2].parent, 1);

    // Saving the loaded cascade again gives the same file.
    std::string again = tempXmlPath();
    gxSave(again.c_str(), back, "cascade");
    std::ifstream a(path), b(again);
    std::string ta((std::istreambuf_iterator<char>(a)), {}),
        tb((std::istreambuf_iterator<char>(b)), {});
    // Comparing whole files also covers fields that are not checked one by one above.
    EXPECT_EQ(ta, tb);

    GxMat* img = planted(64, 48, GxRect(20, 10, 12, 12));
    std::vector<GxAvgComp> d1 = detectAll(c, img), d2 = detectAll(back, img);
    ASSERT_EQ(d1.size(), d2.size());
    for (size_t i = 0; i < d1.size(); i++) {
        EXPECT_EQ(d1[i].rect.x, d2[i].rect.x);
        EXPECT_EQ(d1[i].rect.width, d2[i].rect.width);
        EXPECT_EQ(d1[i].neighbors, d2[i].neighbors);
    }
    // The class interface reads the same file and, with the same scale factor and minimum
    // neighbours as detectAll, must report as many objects.
    gx::CascadeClassifier classifier(path);
    ASSERT_FALSE(classifier.empty());
    std::vector<gx::Rect> rects;
    classifier.detectMultiScale(gx::Mat(img), rects, 1.25, 1);
    EXPECT_EQ(rects.size(), d1.size());

    gxReleaseMat(&img);
    gxReleaseHaarClassifierCascade(&back);
    gxReleaseHaarClassifierCascade(&c);
    std::remove(path.c_str());
    std::remove(again.c_str());
}

TEST(HaarXml, ReadsUntypedLayoutAndRefusesDamage) {
    const std::string node =
        "<_><feature><rects><_>0 0 12 12 -1.</_><_>6 0 6 12 2.</_></rects><tilted>0</tilted>"
        "</feature><threshold>0.</threshold>";
    // Builds a document of one stage, one tree and one node without type attributes, so that a
    // case can damage the window size, the node's two outcomes or the stage links separately.
    auto doc = [&](const std::string& size, const std::string& sides, const std::string& links) {
        return "<?xml version=\"1.0\"?>\n<gralix_storage>\n<cascade>\n<size>" + size +
               "</size>\n<stages><_><trees><_>" + node + sides +
               "</_></_></trees><stage_threshold>0.</stage_threshold>" + links +
               "</_></stages></cascade>\n</gralix_storage>\n";
    };
    const std::string sides = "<left_val>1.</left_val><right_val>-1.</right_val>";
    const std::string links = "<parent>-1</parent><next>-1</next>";
    struct Case {
        const char* what;
        std::string text;
        bool loads;
    } cases[] = {
        {"sound", doc("12 12", sides, links), true},
        {"rectangle outside the window", doc("10 12", sides, links), false},
        {"missing size", doc("", sides, links), false},
        {"child node out of range",
         doc("12 12", "<left_node>1</left_node><right_val>1.</right_val>", links), false},
        {"missing leaf", doc("12 12", "<left_val>1.</left_val>", links), false},
        {"bad parent", doc("12 12", sides, "<parent>0</parent><next>-1</next>"), false},
        {"truncated", doc("12 12", sides, links).substr(0, 150), false},
        {"not a document", "\x01\x02garbage", false},
    };
    // An empty size is refused although the caller passes one, so the argument is no fallback for
    // XML. A parent of 0 on stage 0 would make the stage its own parent.
    for (const Case& k : cases) {
        std::string path = tempXmlPath();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is loaded.
        std::ofstream(path) << k.text;
        GxHaarClassifierCascade* c = gxLoadHaarClassifierCascade(path.c_str(), GxSize(24, 24));
        EXPECT_EQ(c != nullptr, k.loads) << k.what;
        if (c) {
            EXPECT_EQ(c->orig_window_size.width, 12);
        }
        gxReleaseHaarClassifierCascade(&c);
        std::remove(path.c_str());
    }
}

} // namespace
