// Tree cascades with clustered branches, and the linear cascade trainer.
#include <gtest/gtest.h>

#include "gxrectsmith.h"
#include "rectsmith_testdata.h"

namespace {

// Positives of two kinds (upright and upside-down objects): the trainer clusters the leaves'
// positives, trains stages per cluster and splits a leaf into branches (with this data the
// two-cluster stages need fewer features than a single stage somewhere in the cascade); the
// directory holds a consistent tree that loads and resumes.
TEST(RectsmithTree, ClusteredBranchesAreWrittenWithValidLinks) {
    TempDir dir;
    const int W = 12, H = 12;
    writeTrainingData(dir, W, H, 400, true, 6, 1);
    std::string args = "-data '" + dir.file("cascade") + "' -vec '" + dir.file("pos.vec") +
                       "' -bg '" + dir.file("bg.txt") +
                       "' -npos 400 -nneg 400 -nstages 2 -w 12 -h 12 -mem 100000 -maxtreesplits -1 "
                       "-minpos 100 -nonsym";
    ToolRun run = rectsmith(dir, args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("*** 2 clusters ***"), std::string::npos);
    EXPECT_NE(run.out.find("Cluster: 1\n"), std::string::npos);
    EXPECT_NE(run.out.find("Total number of splits: "), std::string::npos);

    int splits = -1;
    testing::internal::CaptureStdout();
    GxHaarPtr<GxStageTree> tcc(
        igxLoadTreeCascadeClassifier(dir.file("cascade").c_str(), GxSize(W, H), &splits));
    testing::internal::GetCapturedStdout();
    ASSERT_GE(tcc->next_idx, 2);
    EXPECT_NE(run.out.find("Chosen number of splits: 1"), std::string::npos);
    EXPECT_GE(splits, 1);
    // The stage files hold what was printed: the split count of the last report.
    size_t at = run.out.rfind("Total number of splits: ");
    EXPECT_EQ(atoi(run.out.c_str() + at + 24), splits);
    // Every node's parent and siblings are consistent with the stage numbers.
    int count = 0, siblings = 0;
    std::vector<GxStageTreeNode*> stack = {tcc->root};
    while (!stack.empty()) {
        GxStageTreeNode* node = stack.back();
        stack.pop_back();
        if (!node) continue;
        count++;
        if (node->parent) {
            EXPECT_LT(node->parent->idx, node->idx);
        }
        if (node->next) {
            siblings++;
            EXPECT_EQ(node->next->idx, node->idx + 1);
            EXPECT_EQ(node->next->parent, node->parent);
        }
        stack.push_back(node->next);
        stack.push_back(node->child);
    }
    EXPECT_EQ(count, tcc->next_idx);
    EXPECT_EQ(siblings, splits);

    ToolRun again = rectsmith(dir, args);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out.find("Stage training time"), std::string::npos);
}

TEST(RectsmithLinear, TrainsAndResumesAChain) {
    TempDir dir;
    const int W = 12, H = 12;
    writeTrainingData(dir, W, H, 200, false, 6, 5);
    GxRectsmithSettings s;
    s.dirname = dir.file("chain");
    s.vecname = dir.file("pos.vec");
    s.bgname = dir.file("bg.txt");
    s.npos = 200;
    s.nneg = 200;
    s.nstages = 2;
    s.winwidth = W;
    s.winheight = H;
    s.mem = 100000;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    gxTrainLinearCascade(s);
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("STAGE: 1\n"), std::string::npos) << out;
    for (int i = 0; i < 2; i++) {
        std::string path = igxStageFilePath(s.dirname.c_str(), i);
        GxHaarPtr<GxHaarStage> stage(igxLoadCARTStageHaarClassifier(path.c_str(), GxSize(W, H)));
        ASSERT_NE(stage, nullptr) << i;
        // Chain stage files hold no tree links.
        std::string text = readText(path);
        EXPECT_EQ(text.find("\n\n"), std::string::npos);
    }
    testing::internal::CaptureStdout();
    gxTrainLinearCascade(s);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("STAGE: 0 LOADED.\nSTAGE: 1 LOADED.\n"), std::string::npos) << out;
    // The tree-cascade loader stops at a link-less stage file.
    testing::internal::CaptureStdout();
    GxHaarPtr<GxStageTree> tcc(igxLoadTreeCascadeClassifier(s.dirname.c_str(), GxSize(W, H)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(tcc->next_idx, 0);
}

} // namespace
