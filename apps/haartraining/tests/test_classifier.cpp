/*
 * Checks stages as text, cascade directories, tree-shaped cascades and stage evaluation, using
 * small hand-made stumps. The helpers build on one another: oneStumpStage makes a stage in memory,
 * saved and loadText pass stages through temporary files, and kStageText is the text both
 * directions are compared with. The directory tests append link lines to that text and load whole
 * folders, while TreeBuilder links nodes in memory. Loading problems surface as a null stage with
 * a status, as a null pointer alone, or as a thrown gx::Exception, and the tests pin down which
 * loader gives which.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "gxhaarclassifier.h"
#include "gxrectsmith.h"
#include "haartest_util.h"

namespace {

template <typename T> using Owned = GxHaarPtr<T>;

// The one-stump stage: haar_x2 (0,0,2,1) -1 / (1,0,1,1) +2, node threshold 0.25, leaves -1 and
// 1, stage threshold -0.5.
GxHaarStage* oneStumpStage(float threshold = -0.5f) {
    GxHaarTree* tree = igxCreateHaarTree(1);
    tree->count = 1;
    tree->feature[0] = igxMakeHaarFeature("haar_x2", 0, 0, 2, 1, -1, 1, 0, 1, 1, 2);
    // The step 25 is the row length of the integral images of a 24-pixel-wide window, which have
    // one column more than the window. Offsets made with another step would address the wrong
    // sums.
    igxHaarFeaturesToOffsets(tree->feature, tree->fastfeature, 1, 25);
    tree->threshold[0] = 0.25f;
    // Links that are zero or negative name leaves by their negated index, and positive ones name
    // nodes. So 0 selects val[0] = -1 for values under the threshold, and -1 selects val[1] = 1
    // for the rest.
    tree->left[0] = 0;
    tree->right[0] = -1;
    tree->val[0] = -1;
    tree->val[1] = 1;
    GxHaarStage* stage = igxCreateHaarStage(1, threshold);
    // From here the tree is reached through the stage, so callers keep and release the stage
    // alone.
    stage->classifier[0] = tree;
    return stage;
}

// In order: tree count, node count, rectangle count, two rectangles as x y width height 0 weight,
// the feature name, the node as threshold left right, the leaves and the stage threshold. The
// blank before the newline in the leaf line is part of the format, because saved text is compared
// character by character.
const char* kStageText = "1\n1\n2\n0 0 2 1 0 -1\n1 0 1 1 0 2\nhaar_x2\n2.500000e-01 0 -1\n"
                         "-1.000000e+00 1.000000e+00 \n-5.000000e-01\n";

std::string saved(GxHaarOps* record) {
    TempDir dir;
    std::string path = dir.file("stage.txt");
    FILE* f = fopen(path.c_str(), "w");
    record->save(record, f);
    // Closing flushes the buffered text; reading the file back before this could return an
    // incomplete stage.
    fclose(f);
    return readText(path);
}

// Returns null when the text is refused, with the reason in status; status itself may be null, as
// chainOf passes it. The window decides which rectangles are accepted, so a test of another window
// size must pass its own.
GxHaarStage* loadText(const std::string& text, GxStageReadStatus* status,
                      GxSize window = GxSize(24, 24)) {
    TempDir dir;
    std::string path = dir.file("stage.txt");
    writeText(path, text);
    FILE* f = fopen(path.c_str(), "r");
    GxHaarStage* stage = igxLoadHaarStage(f, window, status);
    fclose(f);
    return stage;
}

TEST(StageText, OneStumpStageIsNineLines) {
    Owned<GxHaarStage> stage(oneStumpStage());
    EXPECT_EQ(saved(stage.get()), kStageText);
}

TEST(StageText, RoundTrip) {
    GxStageReadStatus status;
    Owned<GxHaarStage> stage(loadText(kStageText, &status));
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(status, GX_STAGE_READ_OK);
    EXPECT_EQ(saved(stage.get()), kStageText);
    // The text holds no offsets, so this shows that loading derives them: the second rectangle is
    // (1, 0, 1, 1), and its upper right corner lies at 0 * 25 + 1 + 1 = 2.
    EXPECT_EQ(stage->classifier[0]->fastfeature[0].rect[1].p1, 2);
    // Three-rectangle and tilted features survive too; exponents of any width are read.
    std::string text =
        "2\n1\n3\n0 0 4 4 0 -1\n0 0 2 2 0 2\n2 2 2 2 0 2\nhaar_x2_y2\n1.0e+000 0 -1\n"
        "-2.5e-001 7.5e-01 \n2\n2\n3 0 2 1 0 -1\n3 0 1 1 0 2\ntilted_haar_x2\n-3.0e-01 1 -1\n"
        "2\n5 5 1 1 0 -1\n5 6 1 1 0 2\nhaar_y2\n0.5 0 -2\n1 2 3 \n-1.0\n";
    Owned<GxHaarStage> two(loadText(text, &status));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->count, 2);
    EXPECT_EQ(two->classifier[1]->feature[0].tilted, 1);
    EXPECT_EQ(two->classifier[1]->right[0], -1);
    // The input spells its numbers in other ways, such as 1.0e+000, so it can't be compared with
    // the output directly. Saving, loading and saving again must instead reproduce the first saved
    // text.
    Owned<GxHaarStage> again(loadText(saved(two.get()), &status));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(saved(again.get()), saved(two.get()));
}

// A chain of one stage read from text.
GxHaarStageChain* chainOf(const std::string& text) {
    // If the text is refused, the single slot holds null, so users of the chain assert on
    // classifier[0] before evaluating it.
    GxHaarStageChain* chain = igxCreateStageChain(1);
    chain->classifier[0] = loadText(text, nullptr);
    return chain;
}

TEST(StageEval, TiltedSumsAreReadOnlyWhereAFeatureIsTilted) {
    // One stump each, an upright and a tilted haar_x2, splitting at 0.
    Owned<GxHaarStageChain> upright(
        chainOf("1\n1\n2\n2 3 8 4 0 -1\n2 3 4 4 0 2\nhaar_x2\n0.0 0 -1\n-1 1 \n0\n"));
    Owned<GxHaarStageChain> tilted(
        chainOf("1\n1\n2\n6 2 8 4 0 -1\n6 2 4 4 0 2\ntilted_haar_x2\n0.0 0 -1\n-1 1 \n0\n"));
    ASSERT_NE(upright->classifier[0], nullptr);
    ASSERT_NE(tilted->classifier[0], nullptr);
    // The question can be put to a chain, a stage or a single tree, and the answer for a container
    // follows from the features inside it.
    EXPECT_FALSE(igxCascadeReadsTilted(upright.get()));
    EXPECT_TRUE(igxCascadeReadsTilted(tilted.get()));
    EXPECT_FALSE(igxCascadeReadsTilted(upright->classifier[0]));
    EXPECT_TRUE(igxCascadeReadsTilted(tilted->classifier[0]->classifier[0]));
    // The stub decides through a lambda and has no features to inspect. The expected answer is
    // true, so that tilted sums are supplied whenever they might be read.
    StubCascade stub([](const int*) { return true; });
    EXPECT_TRUE(igxCascadeReadsTilted(&stub));

    // Filled from a vec file, every accepted sample holds the sums and factor of its own
    // record, tilted ones included, and each cascade accepts the records it accepts alone.
    const int W = 24, H = 24, records = 40;
    TempDir dir;
    FILE* f = fopen(dir.file("s.vec").c_str(), "wb");
    igxWriteVecHeader(f, records, W, H);
    std::vector<TestImage> images;
    for (int k = 0; k < records; k++) {
        // Seeding with the record number makes every image reproducible and different from its
        // neighbours.
        std::mt19937 rng(k);
        images.emplace_back(W, H, [&rng](int, int) { return (int)(rng() % 256); });
        igxWriteVecRecord(f, &images.back().mat);
    }
    fclose(f);
    for (GxHaarStageChain* cascade : {upright.get(), tilted.get()}) {
        GxHaarSampleSetPtr data(igxCreateRectsmithData(W, H, records));
        GxHaarSampleSetPtr one(igxCreateRectsmithData(W, H, 1));
        // Indices of the records that the cascade accepts when each is integrated alone in the
        // one-sample set; this is the reference for the run over the file.
        std::vector<int> expected;
        for (int k = 0; k < records; k++) {
            putSample(one.get(), 0, images[k]);
            if (cascade->eval(cascade, one->sum.data.i, one->tilted.data.i,
                              one->normfactor.data.fl[0]) != 0.0f)
                expected.push_back(k);
        }
        // Both bounds are needed: with no accepted record the comparison below would be empty, and
        // with no rejected one it would not show that skipped records leave the accepted ones in
        // the right rows.
        ASSERT_GT(expected.size(), 0u);
        ASSERT_LT(expected.size(), (size_t)records);
        int drawn = 0;
        // Asking for exactly as many samples as can be accepted means the request can be met in
        // full from this file, and row i must then belong to record expected[i].
        ASSERT_EQ(igxGetRectsmithDataFromVec(dir.file("s.vec").c_str(), data.get(), 0,
                                             (int)expected.size(), cascade, &drawn),
                  (int)expected.size());
        // Each sample occupies one matrix row holding a flattened 25 x 25 integral image, 625
        // values.
        const size_t n = (size_t)(W + 1) * (H + 1);
        for (size_t i = 0; i < expected.size(); i++) {
            putSample(one.get(), 0, images[expected[i]]);
            const int* sum = (const int*)GX_MAT_ELEM_PTR(data->sum, i, 0);
            const int* tiltedSum = (const int*)GX_MAT_ELEM_PTR(data->tilted, i, 0);
            EXPECT_TRUE(std::equal(sum, sum + n, one->sum.data.i)) << i;
            EXPECT_TRUE(std::equal(tiltedSum, tiltedSum + n, one->tilted.data.i)) << i;
            EXPECT_EQ(data->normfactor.data.fl[i], one->normfactor.data.fl[0]) << i;
        }
    }
}

TEST(StageText, IncompleteAndDamagedStages) {
    std::string head = "1\n1\n2\n0 0 2 1 0 -1\n1 0 1 1 0 2\nhaar_x2\n2.500000e-01 0 -1\n";
    // Incomplete covers text that ends early, zero counts and an overlong name; damaged covers a
    // value that can't be valid. Most damaged texts also stop right after the bad part, so they
    // must be refused when that value is met, before the missing remainder is noticed. Examples:
    // 20 + 5 = 25 passes the window height of 24, a tilted rectangle at x = 0 with height 1
    // reaches column -1, and leaf link -2 needs a third leaf where one node has two.
    struct Case {
        std::string text;
        GxStageReadStatus status;
    } cases[] = {
        {"", GX_STAGE_READ_INCOMPLETE},
        {"0\n", GX_STAGE_READ_INCOMPLETE},
        {"1\n0\n", GX_STAGE_READ_INCOMPLETE},
        {head + "-1 1 \n-5.000000e-01", GX_STAGE_READ_INCOMPLETE}, // ends at the threshold
        {head + "-1 1 \n", GX_STAGE_READ_INCOMPLETE},
        {"1\n1\n2\n0 0 2 1 0 -1\n1 0 1 1 0 2\nhaar_x2_with_a_too_long_name\n0.25 0 -1\n-1 "
         "1\n-0.5\n",
         GX_STAGE_READ_INCOMPLETE},
        {"1\n1\n4\n0 0 2 1 0 -1\n", GX_STAGE_READ_DAMAGED},                        // 4 rectangles
        {"1\n1\n1\n0 0 2 1 0 -1\nhaar_x2\n", GX_STAGE_READ_DAMAGED},               // 1 rectangle
        {"1\n1\n2\n0 0 25 1 0 -1\n1 0 1 1 0 2\nhaar_x2\n", GX_STAGE_READ_DAMAGED}, // too wide
        {"1\n1\n2\n-1 0 2 1 0 -1\n1 0 1 1 0 2\nhaar_x2\n", GX_STAGE_READ_DAMAGED},
        {"1\n1\n2\n0 20 2 5 0 -1\n1 0 1 1 0 2\nhaar_x2\n", GX_STAGE_READ_DAMAGED},
        {"1\n1\n2\n0 0 2 1 0 -1\n0 0 1 1 0 2\ntilted_haar_x2\n", GX_STAGE_READ_DAMAGED},
        {"1\n1\n2\n0 0 2 1 0 -1\n1 0 1 1 0 2\nhaar_x2\n0.25 1 -1\n", GX_STAGE_READ_DAMAGED},
        {"1\n1\n2\n0 0 2 1 0 -1\n1 0 1 1 0 2\nhaar_x2\n0.25 0 -2\n", GX_STAGE_READ_DAMAGED},
        {"1\n2\n2\n0 0 2 1 0 -1\n1 0 1 1 0 2\nhaar_x2\n0.25 0 1\n2\n0 0 2 1 0 -1\n1 0 1 1 0 "
         "2\nhaar_x2\n0.25 0 1\n",
         GX_STAGE_READ_DAMAGED}, // node 1 points back at itself
        {"1\n100000000\n", GX_STAGE_READ_DAMAGED},
        {"1\n1\n2\n0 0 2 1 0 -1\n1 0 1 1 0 2147483647\nhaar_x2\n", GX_STAGE_READ_DAMAGED},
    };
    for (const Case& c : cases) {
        GxStageReadStatus status;
        GxHaarStage* stage = loadText(c.text, &status);
        EXPECT_EQ(stage, nullptr) << c.text;
        EXPECT_EQ(status, c.status) << c.text;
    }
    // The largest weights accepted are written back as read.
    GxStageReadStatus status;
    // 16777216 is 2 to the power 24, up to which a float represents every integer exactly, so the
    // weight survives the conversion to float and back to text. The far larger 2147483647 is among
    // the damaged cases above.
    GxHaarStage* stage = loadText("1\n1\n2\n0 0 2 1 0 -16777216\n1 0 1 1 0 16777216\nhaar_x2\n"
                                  "0.25 0 -1\n-1 1\n-0.5\n",
                                  &status);
    ASSERT_NE(stage, nullptr);
    FILE* out = tmpfile();
    stage->save(stage, out);
    rewind(out);
    char text[512] = {0};
    EXPECT_GT(fread(text, 1, sizeof(text) - 1, out), 0u);
    fclose(out);
    EXPECT_NE(std::string(text).find("0 0 2 1 0 -16777216\n1 0 1 1 0 16777216\n"),
              std::string::npos)
        << text;
    // Release takes the address of the pointer under its base type, hence the cast; this stage is
    // not held by an Owned.
    stage->release((GxHaarOps**)&stage);
}

TEST(StageEval, AcceptanceMargin) {
    // A sum may fall short of the threshold by a small margin: 0.000005 too little still passes,
    // 0.00002 too little does not. The margin absorbs rounding in summed leaf values.
    EXPECT_TRUE(igxStageAccepts(0.999995f, 1.0f));
    EXPECT_FALSE(igxStageAccepts(0.99998f, 1.0f));
    EXPECT_TRUE(igxStageAccepts(-0.5f, -0.5f));
}

// ---- cascade directories -----------------------------------------------------------------

void writeStage(const std::string& dir, int i, const std::string& links) {
    // The links string follows the stage text as a blank line, the parent index and the index of
    // the next sibling, with -1 for none. An empty string gives a stage without links.
    std::string path = igxStageFilePath(dir.c_str(), i);
    // A failed assertion here leaves only this helper, and the calling test carries on.
    ASSERT_EQ(igxMakeDirPath(path.c_str()), 1);
    writeText(path, kStageText + links);
}

// The -1 values stand until a load succeeds, and an empty error means that nothing was thrown.
struct Loaded {
    int stages = -1;
    int splits = -1;
    std::string error;
};

Loaded load(const std::string& dir) {
    Loaded r;
    try {
        testing::internal::CaptureStdout();
        Owned<GxStageTree> tcc(
            igxLoadTreeCascadeClassifier(dir.c_str(), GxSize(24, 24), &r.splits));
        testing::internal::GetCapturedStdout();
        r.stages = tcc->next_idx;
    } catch (const gx::Exception& e) {
        // The capture has to be ended on this path too, since googletest allows one stdout capture
        // at a time and the next call to load starts another.
        testing::internal::GetCapturedStdout();
        r.error = e.err;
    }
    return r;
}

TEST(CascadeDir, TreeLinks) {
    // Stages are read from 0 upwards until one is absent or has no links: with files 0, 1 and 3
    // the result is 2 stages, and a link-less stage 1 leaves just stage 0. The links of the stages
    // read must then agree in both directions. With 0 naming 1 as its sibling and 2 as a child of
    // 0, there are two root branches, so 3 stages and 1 split.
    struct Case {
        std::vector<std::pair<int, std::string>> files;
        int stages, splits;
        const char* error;
    } cases[] = {
        {{}, 0, 0, ""},
        {{{0, "\n-1\n-1\n"}, {1, "\n0\n-1\n"}, {3, "\n1\n-1\n"}}, 2, 0, ""},
        {{{0, "\n-1\n-1\n"}, {1, "\n1\n-1\n"}}, -1, -1, "Invalid tree links"},
        {{{0, "\n-1\n-1\n"}, {1, "\n0\n3\n"}}, -1, -1, "Invalid tree links"},
        {{{0, "\n-1\n-1\n"}, {1, ""}, {2, "\n0\n-1\n"}}, 1, 0, ""}, // link-less stage 1
        {{{0, "\n-1\n1\n"}, {1, "\n-1\n-1\n"}, {2, "\n0\n-1\n"}}, 3, 1, ""},
        // Stage 2 claims a second first child of 0; stage 1 a sibling with another parent.
        {{{0, "\n-1\n-1\n"}, {1, "\n0\n-1\n"}, {2, "\n0\n-1\n"}}, -1, -1, "Invalid tree links"},
        {{{0, "\n-1\n-1\n"}, {1, "\n0\n2\n"}, {2, "\n1\n-1\n"}}, -1, -1, "Invalid tree links"},
        {{{0, "\n-1\n-1\n"}, {1, "\n-1\n-1\n"}}, -1, -1, "Invalid tree links"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (auto& f : c.files) writeStage(dir.path(), f.first, f.second);
        Loaded r = load(dir.path());
        EXPECT_EQ(r.error, c.error) << c.files.size();
        if (!*c.error) {
            EXPECT_EQ(r.stages, c.stages);
            EXPECT_EQ(r.splits, c.splits);
        }
    }
}

TEST(CascadeDir, DamagedStageFileIsRefused) {
    TempDir dir;
    writeStage(dir.path(), 0, "\n-1\n-1\n");
    std::string path = igxStageFilePath(dir.path().c_str(), 1);
    igxMakeDirPath(path.c_str());
    writeText(path,
              "1\n1\n2\n0 0 30 1 0 -1\n1 0 1 1 0 2\nhaar_x2\n0.25 0 -1\n-1 1\n-0.5\n\n0\n-1\n");
    Loaded r = load(dir.path());
    EXPECT_NE(r.error.find("Damaged stage file"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("rectangle outside the window"), std::string::npos);
    // The single-stage loader separates the two situations: a damaged file throws, whereas a file
    // that does not exist gives null.
    EXPECT_THROW(igxLoadCARTStageHaarClassifier(path.c_str(), GxSize(24, 24)), gx::Exception);
    EXPECT_EQ(igxLoadCARTStageHaarClassifier(dir.file("none.txt").c_str(), GxSize(24, 24)),
              nullptr);
}

// A cascade of nodes with given parents; a node's stage accepts when its threshold is below 0
// (the sample's stage sums are -1 or 1 by the stump).
struct TreeBuilder {
    Owned<GxStageTree> tcc{igxCreateStageTree()};
    std::vector<GxStageTreeNode*> nodes;
    GxStageTreeNode* add(GxStageTreeNode* parent, float threshold = -0.5f) {
        GxStageTreeNode* node = igxCreateTreeCascadeNode();
        node->stage = oneStumpStage(threshold);
        // Nodes are numbered in the order of the add calls, so the index equals the position in
        // nodes, and next_idx below is kept equal to the node count.
        node->idx = (int)nodes.size();
        node->parent = parent;
        // Walks the links themselves, not the nodes, so an empty list and a filled one need no
        // separate handling. The new node goes to the end of its siblings, which makes the order
        // of add calls the order in which branches are tried.
        GxStageTreeNode** link = parent ? &parent->child : &tcc->root;
        while (*link) link = &(*link)->next;
        *link = node;
        nodes.push_back(node);
        tcc->next_idx++;
        return node;
    }
};

TEST(CascadeTree, PrintedShape) {
    TreeBuilder b;
    GxStageTreeNode* n0 = b.add(nullptr);
    GxStageTreeNode* n1 = b.add(n0);
    GxStageTreeNode* n2 = b.add(n1);
    GxStageTreeNode* n3 = b.add(n1);
    b.add(n2);
    b.add(n3);
    testing::internal::CaptureStdout();
    igxPrintStageTree(b.tcc->root);
    std::string out = testing::internal::GetCapturedStdout();
    // The heading numbers the levels, not the nodes: six nodes on four levels give columns 0 to 3.
    // Node 3 is printed under its sibling 2, with its own child 5 to the right.
    EXPECT_EQ(out, "\nTree Classifier\nStage\n+---+---+---+---+\n|  0|  1|  2|  3|\n"
                   "+---+---+---+---+\n\n   0---1---2---4\n           |\n           3---5\n\n");
    testing::internal::CaptureStdout();
    igxPrintStageTree(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nTree Classifier\nStage\n+---+\n|  0|\n+---+\n\n\n");

    // Nodes 4 and 5 are both on the deepest level, and next_leaf chains them in branch order,
    // ending in null.
    GxStageTreeNode* leaves = igxFindDeepestLeaves(b.tcc.get());
    ASSERT_NE(leaves, nullptr);
    EXPECT_EQ(leaves->idx, 4);
    ASSERT_NE(leaves->next_leaf, nullptr);
    EXPECT_EQ(leaves->next_leaf->idx, 5);
    EXPECT_EQ(leaves->next_leaf->next_leaf, nullptr);
}

TEST(CascadeTree, EvaluationTriesBranchesInOrder) {
    // Sample: a bright right half, so haar_x2 at (0,0) is positive and the stump gives 1.
    const int W = 24, H = 24;
    // The pixels alternate between 240 and 10, so the stump's feature has the raw value -(240 +
    // 10) + 2 * 10 = -230.
    TestImage img(W, H, [](int x, int y) { return (x + y) % 2 ? 10 : 240; });
    std::vector<int> sum((W + 1) * (H + 1)), tilted((W + 1) * (H + 1));
    std::vector<double> sq((W + 1) * (H + 1));
    GxMat s, t, q;
    // These headers only point at the vectors' storage, so the vectors must not be resized while
    // the matrices are in use.
    gxInitMatHeader(&s, H + 1, W + 1, GX_32SC1, sum.data());
    gxInitMatHeader(&t, H + 1, W + 1, GX_32SC1, tilted.data());
    gxInitMatHeader(&q, H + 1, W + 1, GX_64FC1, sq.data());
    float nf;
    igxSampleIntegrals(&img.mat, &s, &q, &t, &nf);
    // The stump's answer is measured and both thresholds are derived from it, so the test holds
    // for either leaf. For -1 they are -1.5 to accept and -0.5 to reject.
    Owned<GxHaarStage> probe(oneStumpStage());
    float value = probe->eval(probe.get(), sum.data(), tilted.data(), nf);
    ASSERT_TRUE(value == 1.0f || value == -1.0f);
    float pass = value - 0.5f, fail = value + 0.5f; // thresholds that accept or reject

    // Root level: node 0 rejects, node 1 accepts -> accepted through the second branch.
    TreeBuilder b;
    b.add(nullptr, fail);
    GxStageTreeNode* second = b.add(nullptr, pass);
    EXPECT_EQ(b.tcc->eval(b.tcc.get(), sum.data(), tilted.data(), nf), 1.0f);
    // With a child, node 1 no longer ends a branch, so passing it is not enough. The child
    // rejects, node 0 rejects as before, and no branch is left.
    GxStageTreeNode* child = b.add(second, fail);
    EXPECT_EQ(b.tcc->eval(b.tcc.get(), sum.data(), tilted.data(), nf), 0.0f);
    // The path to the rejecting child rejects; the path ending at node 1 accepts.
    b.tcc->eval = igxEvalStagePath;
    igxSetLeafNode(b.tcc.get(), child);
    // The path begins at the root-level node above the chosen leaf, not at the leaf.
    EXPECT_EQ(b.tcc->path, second);
    EXPECT_EQ(b.tcc->eval(b.tcc.get(), sum.data(), tilted.data(), nf), 0.0f);
    igxSetLeafNode(b.tcc.get(), second);
    EXPECT_EQ(b.tcc->eval(b.tcc.get(), sum.data(), tilted.data(), nf), 1.0f);
    // Without a leaf there is no path and so no stage that could reject: every sample is accepted.
    igxSetLeafNode(b.tcc.get(), nullptr);
    EXPECT_EQ(b.tcc->eval(b.tcc.get(), sum.data(), tilted.data(), nf), 1.0f);
    // A node outside the cascade is refused.
    GxStageTreeNode stray;
    EXPECT_THROW(igxSetLeafNode(b.tcc.get(), &stray), gx::Exception);
}

TEST(CascadeDir, MakeDirPath) {
    TempDir dir;
    // Mixes both separators and a doubled one. Only the folders are created; the last component is
    // taken as a file name and left alone.
    std::string path = dir.path() + "/a\\b//c/file.txt";
    EXPECT_EQ(igxMakeDirPath(path.c_str()), 1);
    struct stat st;
    EXPECT_EQ(stat((dir.path() + "/a/b/c").c_str(), &st), 0);
    EXPECT_NE(stat((dir.path() + "/a/b/c/file.txt").c_str(), &st), 0);
    writeText(dir.file("plain"), "x");
    // A plain file stands where a folder is needed, so the path can't be made and the result is 0.
    EXPECT_EQ(igxMakeDirPath((dir.path() + "/plain/sub/file.txt").c_str()), 0);
}

} // namespace
