/*
 * Tests the training of one boosted stage and the helpers around it: the threshold index, the
 * printed round table, the used feature values and the mirroring of trees. StageData generates a
 * repeatable labelled sample set with its features, and its rates method runs a trained stage over
 * the same samples to measure hits and false alarms independently of the printed table. The
 * training tests capture stdout around igxTrainHaarStage and read the rounds back through
 * flipColumn. Precalculation, where used, comes before training.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <sstream>

#include "gxrectsmith.h"
#include "haartest_util.h"

namespace {

// Positives: a dark left half and a bright right half with noise; negatives: noise only.
struct StageData {
    static const int W = 8, H = 8;
    int pos, neg;
    GxHaarSampleSetPtr data;
    GxHaarFeatureSetPtr features;
    // identical: the negatives are copies of the first positives.
    StageData(int p, int n, bool identical = false)
        : pos(p), neg(n), data(igxCreateRectsmithData(W, H, p + n)),
          features(igxEnumerateHaarFeatures(W, H, GX_HAAR_MODE_BASIC, 0)) {
        unsigned state = 12345;
        // The fixed start state makes the samples the same on each run. Unsigned overflow wraps by
        // definition, and the shift and mask give values from 0 to 32767.
        auto rnd = [&state]() { return (state = state * 1103515245u + 12345u) >> 16 & 0x7fff; };
        igxSetSampleCount(data.get(), p + n);
        for (int s = 0; s < p + n; s++) {
            bool object = s < p;
            int shift = (int)(rnd() % 60);
            // In a positive the halves do not overlap: even at shift 59 the left half reaches at
            // most 40 + 59 + 39 = 138 and the right half starts at 200 - 59 = 141. A left-right
            // edge feature can therefore separate the classes.
            TestImage img(W, H, [&](int x, int) {
                int base = object ? (x < W / 2 ? 40 + shift : 200 - shift) : 60 + shift;
                return base + (int)(rnd() % (object ? 40 : 140));
            });
            if (identical && !object) {
                // Sums, tilted sums and norm factor are all copied, so no feature value can tell
                // the pair apart. With 20 positives, sample 20 becomes a copy of sample 0.
                int* sum = (int*)GX_MAT_ELEM_PTR(data->sum, s, 0);
                int* tilted = (int*)GX_MAT_ELEM_PTR(data->tilted, s, 0);
                std::copy_n((const int*)GX_MAT_ELEM_PTR(data->sum, s - p, 0), data->sum.cols, sum);
                std::copy_n((const int*)GX_MAT_ELEM_PTR(data->tilted, s - p, 0), data->sum.cols,
                            tilted);
                data->normfactor.data.fl[s] = data->normfactor.data.fl[s - p];
                continue;
            }
            putSample(data.get(), s, img);
        }
        // Each class gets half of the total weight whatever its size: 60 positives weigh 0.5 / 60
        // each and 80 negatives 0.5 / 80.
        igxSetLabelsWeights(data.get(), p, 0.5f / p, 1.0f, n, 0.5f / n, 0.0f);
    }
    // Hit and false-alarm rates of a stage on the samples.
    std::pair<float, float> rates(GxHaarStage* stage) const {
        int hits = 0, fas = 0;
        for (int s = 0; s < pos + neg; s++) {
            float sum = stage->eval(stage, (const int*)GX_MAT_ELEM_PTR(data->sum, s, 0),
                                    (const int*)GX_MAT_ELEM_PTR(data->tilted, s, 0),
                                    data->normfactor.data.fl[s]);
            if (igxStageAccepts(sum, stage->threshold)) (s < pos ? hits : fas)++;
        }
        return {(float)hits / pos, (float)fas / neg};
    }
};

// Column F of the printed round table.
std::string flipColumn(const std::string& table) {
    // The round number ends in column 4, so a digit there picks out the data rows; the heading has
    // a blank at that place and the border lines start with '+'. The result has one character for
    // each round.
    std::istringstream in(table);
    std::string line, flips;
    while (std::getline(in, line))
        if (line.size() > 12 && line[0] == '|' && line[12] == '|' && isdigit((uchar)line[4]))
            flips += line[11];
    return flips;
}

TEST(StageTraining, ThresholdIndex) {
    struct Case {
        int numpos;
        float rate;
        int index;
    } cases[] = {{1000, 0.995f, 4}, {1000, 1.0f, 0}, {10, 0.5f, 5}, {1, 0.0f, 0}, {3, -1.0f, 2}};
    // The index is (1 - rate) * numpos cut to a whole number and held to numpos - 1. 0.995f lies
    // slightly above 0.995, so 1000 positives give 4.999995 and thus 4, not 5. A rate of -1 with 3
    // positives gives 6, held to 2.
    for (const Case& c : cases)
        EXPECT_EQ(igxStageThresholdIndex(c.numpos, c.rate), c.index) << c.numpos << " " << c.rate;
}

TEST(StageTraining, StagesMeetTheirRates) {
    struct Case {
        int boost, splits, mem, sym;
    } cases[] = {{GX_DABCLASS, 1, 0, 0},
                 {GX_RABCLASS, 1, 200, 0},
                 {GX_LBCLASS, 2, 0, 1},
                 {GX_GABCLASS, 2, 200, 1},
                 {GX_GABCLASS, 1, 100000, 0}};
    for (const Case& c : cases) {
        StageData d(60, 80);
        igxPrecalculate(d.data.get(), d.features.get(), c.mem);
        testing::internal::CaptureStdout();
        GxHaarPtr<GxHaarStage> stage(igxTrainHaarStage(c.splits, c.boost, d.data.get(), nullptr,
                                                       d.features.get(), 0.95f, 0.3f, c.sym, 0.95f,
                                                       GX_ERR_MISCLASS, 0));
        std::string table = testing::internal::GetCapturedStdout();
        ASSERT_NE(stage, nullptr) << c.boost;
        auto r = d.rates(stage.get());
        // At these rates at least 57 of the 60 positives must pass and at most 24 of the 80
        // negatives.
        EXPECT_GE(r.first, 0.95f) << c.boost;
        EXPECT_LE(r.second, 0.3f) << c.boost;
        EXPECT_EQ(table.rfind("+----+----+-+---------+---------+---------+---------+\n"
                              "|  N |%SMP|F|  ST.THR |    HR   |    FA   | EXP. ERR|\n",
                              0),
                  0u);
        EXPECT_EQ(flipColumn(table).size(), (size_t)stage->count);
        for (int i = 0; i < stage->count; i++) {
            EXPECT_LE(stage->classifier[i]->count, c.splits);
            // Discrete boosting: every leaf is +alpha or -alpha.
            for (int l = 0; c.boost == GX_DABCLASS && l <= stage->classifier[i]->count; l++) {
                EXPECT_NEAR(std::fabs(stage->classifier[i]->val[l]),
                            std::fabs(stage->classifier[i]->val[0]), 1e-6f);
            }
        }
    }
}

TEST(StageTraining, SampleListAndSymmetricRounds) {
    StageData d(60, 80);
    // Train on every second sample only; a budget of 3 stumps with an unreachable false-alarm
    // rate ends the stage with no result after three rounds: '-', '+', '-'.
    std::vector<float> list;
    // The list takes samples 0, 2, ..., 138, which are 30 positives and 40 negatives. The matrix
    // header below only refers to this vector, so the vector must outlive the training call.
    for (int s = 0; s < 140; s += 2) list.push_back((float)s);
    GxMat idx;
    gxInitMatHeader(&idx, 1, (int)list.size(), GX_32FC1, list.data());
    testing::internal::CaptureStdout();
    GxHaarStage* stage = igxTrainHaarStage(1, GX_GABCLASS, d.data.get(), &idx, d.features.get(),
                                           1.0f, -1.0f, 1, 0.95f, GX_ERR_MISCLASS, 3);
    std::string table = testing::internal::GetCapturedStdout();
    EXPECT_EQ(stage, nullptr);
    EXPECT_EQ(flipColumn(table), "-+-");
}

TEST(StageTraining, UnreachableFalseAlarmRateEnds) {
    StageData d(20, 20, true); // negatives identical in kind to the positives
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A hit rate of 1 keeps all positives, and their copies among the negatives get the same sums,
    // so the false-alarm rate cannot fall. The last argument, 5, ends the training after five
    // rounds.
    GxHaarStage* stage = igxTrainHaarStage(1, GX_GABCLASS, d.data.get(), nullptr, d.features.get(),
                                           1.0f, 0.0f, 0, 0.95f, GX_ERR_MISCLASS, 0, 5);
    std::string table = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stage, nullptr);
    EXPECT_EQ(flipColumn(table).size(), 5u);
    EXPECT_NE(err.find("Stage training stopped"), std::string::npos);
}

TEST(StageTraining, UsedValuesAndNodeCount) {
    StageData d(3, 2);
    GxHaarPtr<GxHaarStage> stage(igxCreateHaarStage(2, 0.0f));
    // Three nodes use two distinct features. The values come back with one column for each feature
    // in ascending order, 3 and then 7, although 7 is used twice. The -1 is not stored, as the
    // second tree has one node.
    int comps[2][2] = {{7, 3}, {7, -1}};
    for (int t = 0; t < 2; t++) {
        GxHaarTree* tree = igxCreateHaarTree(2);
        tree->count = t == 0 ? 2 : 1;
        for (int i = 0; i < tree->count; i++) tree->compidx[i] = comps[t][i];
        stage->classifier[t] = tree;
    }
    EXPECT_EQ(igxStageNodeCount(stage.get()), 3);
    GxMat* values = igxGetUsedValues(d.data.get(), 1, 3, d.features.get(), stage.get());
    ASSERT_EQ(values->rows, 3);
    ASSERT_EQ(values->cols, 2);
    // Row r belongs to sample r + 1, because the range asked for starts at sample 1.
    for (int r = 0; r < 3; r++) {
        EXPECT_EQ(GX_MAT_ELEM(*values, float, r, 0),
                  igxNormalizedFeature(d.data.get(), d.features->fastfeature + 3, r + 1));
        EXPECT_EQ(GX_MAT_ELEM(*values, float, r, 1),
                  igxNormalizedFeature(d.data.get(), d.features->fastfeature + 7, r + 1));
    }
    gxReleaseMat(&values);
}

TEST(StageTraining, MirroringUprightFeatures) {
    GxHaarTree* tree = igxCreateHaarTree(1);
    tree->count = 1;
    tree->feature[0] = igxMakeHaarFeature("haar_x3", 1, 2, 9, 3, -1, 4, 2, 3, 3, 3);
    igxMirrorHaarTree(tree, 24);
    // A mirrored x is window width - x - width: 24 - 1 - 9 = 14 here and 24 - 4 - 3 = 17 for the
    // inner rectangle. The fast offsets must follow, in rows of 24 + 1 integral entries.
    EXPECT_EQ(tree->feature[0].rect[0].r.x, 14);
    EXPECT_EQ(tree->feature[0].rect[1].r.x, 17);
    EXPECT_EQ(tree->feature[0].rect[1].r.width, 3);
    EXPECT_EQ(tree->fastfeature[0].rect[0].p0, 2 * 25 + 14);
    // The release function takes the address of a base pointer, and a GxHaarTree** does not
    // convert to that, hence the extra variable.
    GxHaarOps* ops = tree;
    igxReleaseHaarTree(&ops);
}

} // namespace
