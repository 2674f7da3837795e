/*
 * Checks a boosted stage from its threshold rule through prediction and its XML form to training.
 * The fixture holds a Haar evaluator filled with four samples; its tests write a stage map as
 * text, read it into a stage, then ask for predictions or write it back. Predictions name a sample
 * only by index, so the evaluator must be set up and filled before they are made. The last tests
 * use evaluators of their own to train small stages and to see how buffer sizes limit what is
 * precalculated.
 */
#include <gtest/gtest.h>

#include "cascadeclassifier.hpp"
#include "haarfeatures.hpp"
#include "lbpfeatures.hpp"
#include "stagesmith_test_util.hpp"

using namespace sstest;

TEST(StageThreshold, KeepsTheRequiredShareOfPositives) {
    // 0.995f makes (1 - minHitRate) * 1000 = 4.9999952, so k = 4: the fifth-smallest sum
    std::vector<float> sums(1000);
    // The sums run from 999 down to 0, so the function has to order them itself.
    for (int i = 0; i < 1000; i++) sums[(size_t)i] = (float)(999 - i);
    float hitRate = 0;
    EXPECT_EQ(stageThresholdFor(sums, 0.995f, hitRate), 4.f);
    // With the threshold at 4, the sums 4 to 999 pass, which is 996 of 1000: slightly more than
    // the share asked for.
    EXPECT_FLOAT_EQ(hitRate, 0.996f);
    // sums equal to the threshold below index k count as hits
    std::vector<float> ties = {1, 1, 1, 2, 3, 4, 5, 6, 7, 8};
    // About (1 - 0.8) * 10 = 2 positives may be lost, but the three smallest sums are all 1. The
    // threshold is therefore 1 whether k comes out as 1 or 2, and all ten sums reach it.
    EXPECT_EQ(stageThresholdFor(ties, 0.8f, hitRate), 1.f);
    EXPECT_FLOAT_EQ(hitRate, 1.f);
    // a rate that would index outside the sums stays inside them
    EXPECT_EQ(stageThresholdFor(ties, 1.f, hitRate), 1.f);
    // With no positives there is nothing to index, and the threshold is 0.
    EXPECT_EQ(stageThresholdFor({}, 0.995f, hitRate), 0.f);
}

namespace {

// A Haar evaluator over 6 x 6 samples whose feature 0 (the horizontal edge at (0, 0),
// 2 x 1) takes known values.
struct StageFixture : ::testing::Test {
    // Members are destroyed in reverse order, so hp, whose address the evaluator receives in
    // SetUp, outlives haar.
    TempDir dir;
    GxHaarFeatureParams hp;
    GxHaarEvaluator haar;
    GxCascadeBoostParams params;

    void SetUp() override {
        haar.setupEvaluator(&hp, 4, gx::Size(6, 6));
        // The fixed seed gives the same pixels on every run, and i % 2 alternates the labels 0 and
        // 1.
        Lcg rng(5);
        for (int i = 0; i < 4; i++)
            haar.setSample(makeImage(6, 6, [&](int, int) { return rng.next(256); }), i % 2, i);
    }

    // Reads one stage from the text of its map.
    void readStage(GxCascadeBoost& stage, const std::string& body, const GxFeatureEvaluator& ev) {
        writeFile(dir / "stage.xml", "<?xml version=\"1.0\"?>\n<gralix_storage>\n<stage>" + body +
                                         "</stage>\n</gralix_storage>\n");
        gx::FileStorage fs(dir / "stage.xml", gx::FileStorage::READ);
        stage.readStage(fs.getFirstTopLevelNode(), &ev, params);
    }

    // With the default empty map, feature indexes are written as they are; a filled map replaces
    // each by its new number. The inner block finishes the file before it is read back.
    std::string writeStage(const GxCascadeBoost& stage, const gx::Mat& map = gx::Mat()) {
        {
            gx::FileStorage fs(dir / "out.xml", gx::FileStorage::WRITE);
            fs << "stage"
               << "{";
            stage.writeStage(fs, map);
            fs << "}";
        }
        return readFile(dir / "out.xml");
    }
};

// A node lists left child, right child, feature and threshold. Children of 0 or below are leaves,
// so 0 means leaf 0 and -1 means leaf 1. Nine significant digits restore a float exactly, which
// matters where the threshold equals the feature value itself.
std::string stump(float threshold, float left, float right, float stageThreshold) {
    return gx::format("<maxWeakCount>1</maxWeakCount><stageThreshold>%.9g</stageThreshold>"
                      "<weakClassifiers><_><internalNodes>0 -1 0 %.9g</internalNodes>"
                      "<leafValues>%.9g %.9g</leafValues></_></weakClassifiers>",
                      stageThreshold, threshold, left, right);
}

} // namespace

// The left leaf falls short of the stage threshold 1 by 0.000005 in the first stage, which is
// inside the slack, and by 0.00002 in the second, which is not. Passing true returns the raw sum
// instead of the 0 or 1 decision.
TEST_F(StageFixture, AcceptanceHasASlackOfOneHundredThousandth) {
    float v = haar.featureValue(0, 0);
    GxCascadeBoost stage;
    readStage(stage, stump(v, 1.0f - 0.000005f, 5.f, 1.f), haar);
    EXPECT_FLOAT_EQ(stage.predictSample(0, true), 1.0f - 0.000005f); // v <= threshold: left
    EXPECT_EQ(stage.predictSample(0), 1.f);
    GxCascadeBoost reject;
    readStage(reject, stump(v, 1.0f - 0.00002f, 5.f, 1.f), haar);
    EXPECT_EQ(reject.predictSample(0), 0.f);
    // a sample above the split threshold goes right
    GxCascadeBoost right;
    // The threshold is the next float below v, the smallest step that makes v exceed it.
    readStage(right, stump(std::nextafter(v, -1e9f), 0.f, 5.f, 1.f), haar);
    EXPECT_EQ(right.predictSample(0, true), 5.f);
}

// In the first tree, node 0 splits on feature 4 and points to nodes 1 and 2. Node 1 splits on
// feature 7 and ends in leaves 0 and 1; node 2 splits on feature 9 and ends in leaves 2 and 3.
TEST_F(StageFixture, TreeLayoutsRoundTrip) {
    // a depth-2 tree with four leaves, and a stump
    const std::string depth2 =
        "<maxWeakCount>2</maxWeakCount><stageThreshold>-0.5</stageThreshold><weakClassifiers>"
        "<_><internalNodes>1 2 4 0.25 0 -1 7 -0.5 -2 -3 9 0.75</internalNodes>"
        "<leafValues>0.125 -0.25 0.5 -1.</leafValues></_>"
        "<_><internalNodes>0 -1 3 0.5</internalNodes><leafValues>-1. 1.</leafValues></_>"
        "</weakClassifiers>";
    GxCascadeBoost stage;
    readStage(stage, depth2, haar);
    ASSERT_EQ(stage.weakCount(), 2);
    const GxDTreeNode* root = stage.weakTree(0)->rootNode();
    ASSERT_TRUE(root->left && root->right && root->left->left && root->right->left);
    EXPECT_EQ(root->split->var_idx, 4);
    EXPECT_EQ(root->left->split->var_idx, 7);
    EXPECT_EQ(root->right->split->var_idx, 9);
    EXPECT_EQ(root->left->left->value, 0.125);
    EXPECT_EQ(root->right->right->value, -1.0);
    EXPECT_EQ(stage.stageThreshold(), -0.5f);

    std::string text = writeStage(stage);
    EXPECT_NE(text.find("<internalNodes>1 2 4 0.25 0 -1 7 -0.5 -2 -3 9 0.75</internalNodes>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<leafValues>0.125 -0.25 0.5 -1.</leafValues>"), std::string::npos);
    EXPECT_NE(text.find("<internalNodes>0 -1 3 0.5</internalNodes>"), std::string::npos);
    EXPECT_NE(text.find("<maxWeakCount>2</maxWeakCount>"), std::string::npos);

    // read back: the same sums on every sample
    GxCascadeBoost again;
    {
        gx::FileStorage fs(dir / "out.xml", gx::FileStorage::READ);
        again.readStage(fs.getFirstTopLevelNode(), &haar, params);
    }
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(again.predictSample(i, true), stage.predictSample(i, true));

    // used features, renumbered in the cascade file
    gx::Mat map(1, haar.featureCount(), GX_32SC1);
    map.setTo(gx::Scalar(-1));
    stage.markUsedFeatures(map);
    for (int f : {3, 4, 7, 9}) EXPECT_EQ(map.at<int>(0, f), 1);
    EXPECT_EQ(map.at<int>(0, 5), -1);
    // Used columns are numbered from left to right, so features 3, 4, 7 and 9 become 0, 1, 2 and
    // 3. The first tree's 4, 7 and 9 are then written as 1, 2 and 3.
    for (int i = 0, next = 0; i < map.cols; i++)
        if (map.at<int>(0, i) >= 0) map.at<int>(0, i) = next++;
    EXPECT_NE(writeStage(stage, map).find("<internalNodes>1 2 1 0.25 0 -1 2 -0.5 -2 -3 3 0.75"),
              std::string::npos);
}

// A categorical node has eight 32-bit subset words in place of the threshold, one bit for each of
// 256 codes. Code 255 falls in word 255 / 32 = 7 at bit 255 % 32 = 31, and a signed word with only
// that bit set reads -2147483648.
TEST_F(StageFixture, CategoricalSplitsUseTheCodeBits) {
    GxLBPFeatureParams lp;
    GxLBPEvaluator lbp;
    lbp.setupEvaluator(&lp, 1, gx::Size(3, 3));
    lbp.setSample(makeImage(3, 3, [](int, int) { return 9; }), 1, 0); // code 255
    // subset words: word 7 bit 31 sends code 255 left
    GxCascadeBoost stage;
    readStage(stage,
              "<maxWeakCount>1</maxWeakCount><stageThreshold>0</stageThreshold><weakClassifiers>"
              "<_><internalNodes>0 -1 0 0 0 0 0 0 0 0 -2147483648</internalNodes>"
              "<leafValues>2. -2.</leafValues></_></weakClassifiers>",
              lbp);
    EXPECT_EQ(stage.predictSample(0, true), 2.f);
    EXPECT_NE(writeStage(stage).find("0 -1 0 0 0 0 0 0 0 0 -2147483648"), std::string::npos);
}

// In row order: a node cut short, one leaf too few, a child index 1 in a tree whose only node is
// 0, a feature index beyond the evaluator's count, and a tree without nodes.
TEST_F(StageFixture, DamagedTreesAreRefused) {
    const char* bad[] = {
        "<_><internalNodes>0 -1 3</internalNodes><leafValues>1. 2.</leafValues></_>",
        "<_><internalNodes>0 -1 3 0.5</internalNodes><leafValues>1.</leafValues></_>",
        "<_><internalNodes>1 -1 3 0.5</internalNodes><leafValues>1. 2.</leafValues></_>",
        "<_><internalNodes>0 -1 999999 0.5</internalNodes><leafValues>1. 2.</leafValues></_>",
        "<_><leafValues>1. 2.</leafValues></_>",
    };
    for (const char* tree : bad) {
        GxCascadeBoost stage;
        EXPECT_THROW(readStage(stage,
                               std::string("<stageThreshold>0</stageThreshold><weakClassifiers>") +
                                   tree + "</weakClassifiers>",
                               haar),
                     gx::Exception)
            << tree;
    }
}

// Samples 0 to 119 are positives and 120 to 239 are backgrounds. The rates stay at their defaults,
// so each boost type must accept at least (int)(0.995 * 120) = 119 positives and at most 60
// backgrounds.
TEST_F(StageFixture, TrainedStageMeetsItsTargets) {
    const int W = 8, n = 120;
    GxHaarFeatureParams p;
    GxHaarEvaluator ev;
    ev.setupEvaluator(&p, 2 * n, gx::Size(W, W));
    Lcg rng(11);
    for (int i = 0; i < n; i++) ev.setSample(positiveSample(W, W, rng), 1, i);
    for (int i = n; i < 2 * n; i++) {
        gx::Mat bg = backgroundImage(W, W, rng);
        ev.setSample(bg, 0, i);
    }
    for (int type : {GxBoost::DISCRETE, GxBoost::REAL, GxBoost::LOGIT, GxBoost::GENTLE}) {
        GxCascadeBoostParams sp;
        sp.boost_type = type;
        sp.max_depth = 2;
        sp.weak_count = 10;
        GxCascadeBoost stage;
        CoutCapture out;
        stage.trainStage(&ev, 2 * n, 1, 1, sp);
        int hits = 0, falseAlarms = 0;
        // The conditional picks the counter by the sample's index, and the comparison adds 0 or 1
        // to it.
        for (int i = 0; i < 2 * n; i++) (i < n ? hits : falseAlarms) += stage.predictSample(i) != 0;
        EXPECT_GE(hits, (int)(0.995 * n)) << type;
        EXPECT_LE(falseAlarms, n / 2) << type;
        EXPECT_NE(out.text().find("|  N |    HR   |    FA   |"), std::string::npos);
    }
}

TEST(StageTrainingData, BuffersBoundThePrecalculatedFeatures) {
    const int n = 1000;
    GxHaarFeatureParams hp;
    GxHaarEvaluator haar;
    haar.setupEvaluator(&hp, n, gx::Size(8, 8));
    Lcg rng(2);
    for (int i = 0; i < n; i++)
        haar.setSample(makeImage(8, 8, [&](int, int) { return rng.next(256); }), i % 2, i);
    GxCascadeBoostParams sp;
    CoutCapture quiet;
    GxCascadeBoostTrainData d(&haar, n, 1, 1, sp);
    EXPECT_EQ(d.precalcValCount(), (1 << 20) / (4 * n)); // 262 of 2056 features
    // 1048576 / 2000 gives 524 features with index blocks, so the work count checked next is 525.
    // Sample numbers below 1000 fit in 16 bits, which halves the space compared with 32-bit
    // indexes.
    EXPECT_EQ(d.precalcIdxCount(), (1 << 20) / (2 * n)); // 16-bit blocks
    EXPECT_EQ(d.work_var_count, d.precalcIdxCount() + 1);
    EXPECT_TRUE(d.is_buf_16u);
    // Features 0 and 261 are the ends of the precalculated range, while 262 and 2055 lie beyond
    // it. Both groups must give the evaluator's own value.
    for (int f : {0, 261, 262, 2055}) {
        float expected = haar.featureValue(f, 7);
        EXPECT_EQ(d.sampleFeatureValue(f, 7), expected);
    }
    d.free_train_data();
    // Feature 5 was precalculated, yet its value must still be available after the training
    // buffers are freed.
    EXPECT_EQ(d.sampleFeatureValue(5, 7), haar.featureValue(5, 7));
    EXPECT_THROW(GxCascadeBoostTrainData(&haar, n, -1, 1, sp), gx::Exception);

    GxLBPFeatureParams lp;
    GxLBPEvaluator lbp;
    lbp.setupEvaluator(&lp, 10, gx::Size(6, 6));
    for (int i = 0; i < 10; i++)
        lbp.setSample(makeImage(6, 6, [&](int, int) { return rng.next(256); }), i % 2, i);
    // LBP features are categorical and get no index blocks, so the work count is 0 + 1.
    GxCascadeBoostTrainData c(&lbp, 10, 1, 1, sp);
    EXPECT_EQ(c.precalcIdxCount(), 0);
    EXPECT_EQ(c.work_var_count, 1);
    EXPECT_EQ(c.cat_var_count, lbp.featureCount());
    // These entries hold their own index, checked at the last feature and again two places after
    // it.
    EXPECT_EQ(c.var_type->data.i[lbp.featureCount() - 1], lbp.featureCount() - 1);
    EXPECT_EQ(c.var_type->data.i[lbp.featureCount() + 1], lbp.featureCount() + 1);
}
