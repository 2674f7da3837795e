// rectsmith end to end: trains a small cascade from generated samples, resumes it and refuses
// damaged input.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "gxrectsmith.h"
#include "rectsmith_testdata.h"

namespace {

const int W = 20, H = 20, NPOS = 300, NNEG = 300;

// Last row of every stage table: hit rate and false-alarm rate.
std::vector<std::pair<float, float>> stageRates(const std::string& out) {
    std::vector<std::pair<float, float>> rates;
    std::istringstream in(out);
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (line.rfind("|  N |", 0) == 0) {
            rates.push_back({-1, -1});
            inTable = true;
        } else if (inTable && line.size() > 12 && line[0] == '|') {
            int n, smp;
            char f;
            float thr, hr, fa, err;
            if (sscanf(line.c_str(), "|%d|%d%%|%c|%f|%f|%f|%f|", &n, &smp, &f, &thr, &hr, &fa,
                       &err) == 7)
                rates.back() = {hr, fa};
        } else if (line.rfind("+---", 0) != 0) {
            inTable = false;
        }
    }
    return rates;
}

class RectsmithTraining : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        writeTrainingData(*dir_, W, H, NPOS, false, 8, 2024);
        first_ = new ToolRun(rectsmith(*dir_, args()));
    }
    static void TearDownTestSuite() {
        delete first_;
        delete dir_;
    }
    static std::string args() {
        return "-data '" + dir_->file("cascade") + "' -vec '" + dir_->file("pos.vec") + "' -bg '" +
               dir_->file("bg.txt") +
               "' -npos 300 -nneg 300 -nstages 3 -w 20 -h 20 "
               "-mem 100000 -minhitrate 0.995 -maxfalsealarm 0.5";
    }
    static std::string stageFile(int i) {
        return igxStageFilePath(dir_->file("cascade").c_str(), i);
    }
    static TempDir* dir_;
    static ToolRun* first_;
};

TempDir* RectsmithTraining::dir_ = nullptr;
ToolRun* RectsmithTraining::first_ = nullptr;

TEST_F(RectsmithTraining, EveryStageMeetsItsRates) {
    ASSERT_EQ(first_->code, 0) << first_->err;
    std::vector<std::pair<float, float>> rates = stageRates(first_->out);
    ASSERT_EQ(rates.size(), 3u) << first_->out;
    for (auto& r : rates) {
        EXPECT_GE(r.first, 0.995f);
        EXPECT_LE(r.second, 0.5f);
    }
    for (int i = 0; i < 3; i++) EXPECT_FALSE(readText(stageFile(i)).empty()) << i;
    EXPECT_TRUE(readText(stageFile(3)).empty());
    EXPECT_NE(first_->out.find("Cascade performance"), std::string::npos);

    // The stored cascade keeps at least the required share of the positives that reach each
    // stage (all positives of the file take part in training).
    testing::internal::CaptureStdout();
    GxStageTree* tcc = igxLoadTreeCascadeClassifier(dir_->file("cascade").c_str(), GxSize(W, H));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(tcc->next_idx, 3);
    GxHaarSampleSetPtr data(igxCreateRectsmithData(W, H, NPOS));
    StubCascade all([](const int*) { return true; });
    testing::internal::CaptureStderr();
    int drawn;
    ASSERT_EQ(igxGetRectsmithDataFromVec(dir_->file("pos.vec").c_str(), data.get(), 0, NPOS, &all,
                                         &drawn),
              NPOS);
    testing::internal::GetCapturedStderr();
    std::vector<bool> reaching(NPOS, true);
    for (GxStageTreeNode* node = tcc->root; node; node = node->child) {
        int reached = 0, passed = 0;
        for (int s = 0; s < NPOS; s++) {
            if (!reaching[s]) continue;
            const int* sum = (const int*)GX_MAT_ELEM_PTR(data->sum, s, 0);
            const int* tilted = (const int*)GX_MAT_ELEM_PTR(data->tilted, s, 0);
            float v = node->stage->eval(node->stage, sum, tilted, data->normfactor.data.fl[s]);
            reached++;
            reaching[s] = igxStageAccepts(v, node->stage->threshold);
            passed += reaching[s];
        }
        EXPECT_GE((float)passed / reached, 0.995f) << "stage " << node->idx;
    }
    GxHaarOps* ops = tcc;
    ops->release(&ops);
}

TEST_F(RectsmithTraining, ResumesWithoutTraining) {
    ASSERT_EQ(first_->code, 0);
    std::vector<std::string> before;
    for (int i = 0; i < 3; i++) before.push_back(readText(stageFile(i)));
    ToolRun again = rectsmith(*dir_, args());
    EXPECT_EQ(again.code, 0) << again.err;
    for (int i = 0; i < 3; i++) {
        EXPECT_NE(again.out.find("Stage " + std::to_string(i) + " loaded"), std::string::npos);
        EXPECT_EQ(readText(stageFile(i)), before[i]);
    }
    EXPECT_EQ(again.out.find("Stage training time"), std::string::npos);
    EXPECT_NE(again.out.find("Branch training terminated."), std::string::npos);
}

TEST_F(RectsmithTraining, RefusesADamagedStageFile) {
    ASSERT_EQ(first_->code, 0);
    TempDir copy;
    std::string cascade = copy.file("cascade");
    for (int i = 0; i < 3; i++) {
        std::string path = igxStageFilePath(cascade.c_str(), i);
        igxMakeDirPath(path.c_str());
        writeText(path, readText(stageFile(i)));
    }
    // Stage 1's first rectangle is moved outside the 20 x 20 window.
    std::string path = igxStageFilePath(cascade.c_str(), 1);
    std::string text = readText(path);
    size_t line = text.find('\n', text.find('\n', text.find('\n') + 1) + 1) + 1;
    text.replace(line, text.find(' ', line) - line, "40");
    writeText(path, text);
    std::string stage2 = readText(igxStageFilePath(cascade.c_str(), 2));
    std::string args = RectsmithTraining::args();
    args.replace(args.find(dir_->file("cascade")), dir_->file("cascade").size(), cascade);
    ToolRun run = rectsmith(copy, args);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("Damaged stage file"), std::string::npos) << run.err;
    EXPECT_EQ(readText(path), text);
    EXPECT_EQ(readText(igxStageFilePath(cascade.c_str(), 2)), stage2);
}

TEST(RectsmithProgram, UsageAndRefusedInput) {
    TempDir dir;
    ToolRun usage = rectsmith(dir, "");
    EXPECT_EQ(usage.code, 0);
    EXPECT_EQ(usage.out.rfind("Usage: ", 0), 0u);
    ToolRun bad = rectsmith(dir, "-data d -vec v.vec -bg b.txt -nsplits 0");
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("-nsplits"), std::string::npos);
    EXPECT_TRUE(bad.out.empty());
    ToolRun small = rectsmith(dir, "-data d -vec v.vec -bg b.txt -w 2");
    EXPECT_EQ(small.code, 1);
    ToolRun nobg = rectsmith(dir, "-data '" + dir.file("c") + "' -vec v.vec -bg '" +
                                      dir.file("missing.txt") + "' -w 8 -h 8");
    EXPECT_EQ(nobg.code, 1);
    EXPECT_NE(nobg.err.find("Unable to read negative images"), std::string::npos) << nobg.err;
    writeText(dir.file("bg.txt"), "x.png\n");
    ToolRun nopos = rectsmith(dir, "-data '" + dir.file("c") + "' -vec '" + dir.file("none.vec") +
                                       "' -bg '" + dir.file("bg.txt") + "' -w 8 -h 8");
    EXPECT_EQ(nopos.code, 1);
    EXPECT_NE(nopos.err.find("Unable to obtain positive samples"), std::string::npos);
}

} // namespace
