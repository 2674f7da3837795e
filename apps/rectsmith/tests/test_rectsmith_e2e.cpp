// rectsmith end to end: judges the small cascade the build trained from generated samples,
// resumes it and refuses damaged input.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "file_limit.h"
#include "gxrectsmith.h"
#include "rectsmith_testdata.h"

namespace {

using namespace rectsmith_fixture;

// The build passes in the folder of its training run. The tests only read it; those that need to
// change stage files work on a copy.
const std::string kFixture = RECTSMITH_FIXTURE;
const std::string kCascade = kFixture + "/cascade";

// Last row of every stage table: hit rate and false-alarm rate.
std::vector<std::pair<float, float>> stageRates(const std::string& out) {
    // A heading row opens a new entry, and each complete row below it overwrites that entry, so
    // the last row of the table is what remains. A table without a complete row keeps -1 for both
    // rates, which then fails the hit-rate check.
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
            // All seven fields have to convert before the rates are taken, so a row with a missing
            // number leaves the earlier one in place. %c does not skip blanks, which lets the flag
            // column be a space.
            if (sscanf(line.c_str(), "|%d|%d%%|%c|%f|%f|%f|%f|", &n, &smp, &f, &thr, &hr, &fa,
                       &err) == 7)
                rates.back() = {hr, fa};
        } else if (line.rfind("+---", 0) != 0) {
            // Border lines keep the table open, while any other line closes it, so rows of a
            // different table further down are not read as stage rows.
            inTable = false;
        }
    }
    return rates;
}

std::string stageFile(const std::string& cascade, int i) {
    return igxStageFilePath(cascade.c_str(), i);
}

// The fixture's training run (exit code -1 when it left no code).
ToolRun training() {
    std::string status = readText(kFixture + "/status.txt");
    // The empty text is tested first because atoi would turn it into 0, the code of a successful
    // run.
    return ToolRun{status.empty() ? -1 : atoi(status.c_str()), readText(kFixture + "/stdout.txt"),
                   readText(kFixture + "/stderr.txt")};
}

// Copies the fixture's stage files into a cascade below dir and returns its folder.
std::string copyCascade(const TempDir& dir) {
    std::string cascade = dir.file("cascade");
    for (int i = 0; i < NSTAGES; i++) {
        std::string path = stageFile(cascade, i);
        // The stage's folder has to exist before its file can be written.
        igxMakeDirPath(path.c_str());
        writeText(path, readText(stageFile(kCascade, i)));
    }
    return cascade;
}

// Judges the training twice: by the rates it printed, and by running the stored stages over the
// positives again. The second part would notice stage files that do not match the printed tables.
TEST(RectsmithTraining, EveryStageMeetsItsRates) {
    ToolRun first = training();
    ASSERT_EQ(first.code, 0) << first.err;
    std::vector<std::pair<float, float>> rates = stageRates(first.out);
    ASSERT_EQ(rates.size(), (size_t)NSTAGES) << first.out;
    const float minHitRate = std::stof(MINHITRATE), maxFalseAlarm = std::stof(MAXFALSEALARM);
    for (auto& r : rates) {
        EXPECT_GE(r.first, minHitRate);
        EXPECT_LE(r.second, maxFalseAlarm);
    }
    for (int i = 0; i < NSTAGES; i++) EXPECT_FALSE(readText(stageFile(kCascade, i)).empty()) << i;
    // Looks one past the last stage: training must not have written more stages than were asked
    // for.
    EXPECT_TRUE(readText(stageFile(kCascade, NSTAGES)).empty());
    EXPECT_NE(first.out.find("Cascade performance"), std::string::npos);

    // The stored cascade keeps at least the required share of the positives that reach each
    // stage (all positives of the file take part in training).
    testing::internal::CaptureStdout();
    GxStageTree* tcc = igxLoadTreeCascadeClassifier(kCascade.c_str(), GxSize(W, H));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(tcc->next_idx, NSTAGES);
    GxHaarSampleSetPtr data(igxCreateRectsmithData(W, H, NPOS));
    // A cascade that accepts every window filters nothing, so the NPOS samples drawn below are the
    // first NPOS of the file, whether or not the trained stages would accept them.
    StubCascade all([](const int*) { return true; });
    testing::internal::CaptureStderr();
    int drawn;
    ASSERT_EQ(igxGetRectsmithDataFromVec((kFixture + "/pos.vec").c_str(), data.get(), 0, NPOS, &all,
                                         &drawn),
              NPOS);
    testing::internal::GetCapturedStderr();
    // Marks the positives that every stage so far has accepted. A sample rejected once stays out,
    // as it would in detection.
    std::vector<bool> reaching(NPOS, true);
    // Following child links alone is enough, because this cascade is a chain without sibling
    // branches.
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
        // The share is taken of the samples that reached this stage, not of NPOS: if 200 arrive
        // and 199 pass, it is 0.995. If none arrive, 0/0 is not a number and the check fails.
        EXPECT_GE((float)passed / reached, minHitRate) << "stage " << node->idx;
    }
    // release wants the address of a GxHaarOps pointer, and the address of tcc has another type,
    // hence the extra variable.
    GxHaarOps* ops = tcc;
    ops->release(&ops);
}

TEST(RectsmithTraining, ResumesWithoutTraining) {
    ASSERT_EQ(training().code, 0);
    TempDir dir;
    std::string cascade = copyCascade(dir);
    std::vector<std::string> before;
    // The contents are kept from before the run, so a stage that was trained again or rewritten
    // differently shows up in the comparison.
    for (int i = 0; i < NSTAGES; i++) before.push_back(readText(stageFile(cascade, i)));
    ToolRun again = rectsmith(dir, args(kFixture, cascade));
    EXPECT_EQ(again.code, 0) << again.err;
    for (int i = 0; i < NSTAGES; i++) {
        EXPECT_NE(again.out.find("Stage " + std::to_string(i) + " loaded"), std::string::npos);
        EXPECT_EQ(readText(stageFile(cascade, i)), before[i]);
    }
    EXPECT_EQ(again.out.find("Stage training time"), std::string::npos);
    EXPECT_NE(again.out.find("Required number of stages achieved. Branch training terminated."),
              std::string::npos);
    // The finished chain draws no negatives for its leaf, only for the performance report.
    const size_t report = again.out.find("Cascade performance");
    ASSERT_NE(report, std::string::npos);
    // The search starts at the beginning of the output, so a single NEG: line ahead of the report
    // fails the test.
    EXPECT_GT(again.out.find("NEG:"), report);
}

TEST(RectsmithTraining, RefusesADamagedStageFile) {
    ASSERT_EQ(training().code, 0);
    TempDir copy;
    std::string cascade = copyCascade(copy);
    // Stage 1's first rectangle is moved outside the 20 x 20 window.
    std::string path = stageFile(cascade, 1);
    std::string text = readText(path);
    // Steps over three line ends to the start of the fourth line, where the first rectangle
    // stands; its first number, up to the space, becomes 40.
    size_t line = text.find('\n', text.find('\n', text.find('\n') + 1) + 1) + 1;
    text.replace(line, text.find(' ', line) - line, "40");
    writeText(path, text);
    std::string stage2 = readText(stageFile(cascade, 2));
    ToolRun run = rectsmith(copy, args(kFixture, cascade));
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("Damaged stage file"), std::string::npos) << run.err;
    // Refusing must leave the folder as it was: the damaged file is not replaced, and the stage
    // after it is not touched.
    EXPECT_EQ(readText(path), text);
    EXPECT_EQ(readText(stageFile(cascade, 2)), stage2);
}

TEST(RectsmithTraining, AFailedWriteKeepsTheEarlierCascadeFile) {
    ASSERT_EQ(training().code, 0);
    TempDir dir;
    const std::string cascade = copyCascade(dir);
    // The filler is written before the limit applies and is nothing a run would produce, so
    // finding all 3000 characters afterwards proves that the old file was neither cut nor
    // replaced.
    const std::string earlier(3000, 'e');
    writeText(cascade + ".xml", earlier);
    std::string text;
    const std::string command = std::string(RECTSMITH_EXE) + " " + args(kFixture, cascade);
    // The resumed run converts the loaded stages; the XML outgrows the 1 KB files may hold.
    EXPECT_EQ(runWithFileLimit(
                  1024, [&]() { return shellCode(command); }, &text),
              1);
    EXPECT_NE(text.find("Unable to write the cascade " + cascade + ".xml"), std::string::npos)
        << text;
    EXPECT_EQ(readText(cascade + ".xml"), earlier);
    // The failed run must also remove the temporary file it was writing beside the target.
    EXPECT_FALSE(pathPresent(dir.file(".cascade-*")));
    // without the limit the same run replaces it
    EXPECT_EQ(shellCode(command + " >/dev/null"), 0);
    // Being equal to the fixture's XML shows that stages loaded from text files convert to the
    // same cascade as in the run that trained them.
    EXPECT_EQ(readText(cascade + ".xml"), readText(kFixture + "/cascade.xml"));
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
    // v.vec does not exist either, yet the message has to be about the negatives: the background
    // list is read before the positives.
    ToolRun nobg = rectsmith(dir, "-data '" + dir.file("c") + "' -vec v.vec -bg '" +
                                      dir.file("missing.txt") + "' -w 8 -h 8");
    EXPECT_EQ(nobg.code, 1);
    EXPECT_NE(nobg.err.find("Unable to read negative images"), std::string::npos) << nobg.err;
    // The listed x.png is never created. A list that merely names an image gets past the first
    // check, so the run goes on to fail at the missing positives.
    writeText(dir.file("bg.txt"), "x.png\n");
    ToolRun nopos = rectsmith(dir, "-data '" + dir.file("c") + "' -vec '" + dir.file("none.vec") +
                                       "' -bg '" + dir.file("bg.txt") + "' -w 8 -h 8");
    EXPECT_EQ(nopos.code, 1);
    EXPECT_NE(nopos.err.find("Unable to obtain positive samples"), std::string::npos);
}

} // namespace
