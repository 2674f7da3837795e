// stagesmith trained end to end on generated data: Haar and LBP cascades, their stage rates,
// resuming from the stage files, and both layouts detecting with the library's runtime.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "file_limit.h"
#include "gx/objdetect.hpp"
#include "gycore/datastruct.h"
#include "gycore/persistence.hpp"
#include "stagesmith_cli.hpp"
#include "stagesmith_test_util.hpp"

using namespace sstest;

namespace {

const int W = 12;

std::string trainArgs(const TempDir& dir, const std::string& folder, int stages) {
    return "-data '" + (dir / folder) + "' -vec '" + (dir / "pos.vec") + "' -bg '" +
           (dir / "bg/bg.txt") + "' -numPos 150 -numNeg 150 -numStages " + std::to_string(stages) +
           " -w 12 -h 12 -maxWeakCount 8 -maxDepth 1 -precalcValBufSize 8" +
           " -precalcIdxBufSize 8";
}

// The last table row ("|   N|   HR|   FA|") of every stage: hit rate and false-alarm rate.
std::vector<std::pair<double, double>> stageRates(const std::string& out) {
    std::vector<std::pair<double, double>> rates;
    std::istringstream lines(out);
    std::string line;
    bool inStage = false;
    while (std::getline(lines, line)) {
        if (line == "<BEGIN") inStage = true, rates.emplace_back(-1, -1);
        if (line == "END>") inStage = false;
        int n;
        double hr, fa;
        if (inStage && sscanf(line.c_str(), "|%d|%lf|%lf|", &n, &hr, &fa) == 3)
            rates.back() = {hr, fa};
    }
    if (inStage) rates.pop_back(); // a stage that was not trained
    return rates;
}

int stageNum(const std::string& cascadeFile) {
    gx::FileStorage fs(cascadeFile, gx::FileStorage::READ);
    return (int)fs.getFirstTopLevelNode()["stageNum"];
}

// A background scene with two objects of `size` planted in it.
struct PlantedScene {
    gx::Mat image;
    const int objects[2][2] = {{10, 12}, {60, 40}};
    const int size;

    explicit PlantedScene(int object_size = 2 * W) : size(object_size) {
        Lcg rng(99);
        image = backgroundImage(96, 72, rng);
        for (const auto& o : objects) {
            gx::Mat obj = positiveSample(size, size, rng),
                    roi = image(gx::Rect(o[0], o[1], size, size));
            obj.copyTo(roi);
        }
    }
    // The number of objects with a detection near them.
    int hits(const std::vector<gx::Rect>& found) const {
        int n = 0;
        for (const auto& o : objects)
            n += std::any_of(found.begin(), found.end(), [&](const gx::Rect& d) {
                return std::abs(d.x - o[0]) <= W / 2 && std::abs(d.y - o[1]) <= W / 2 &&
                       std::abs(d.width - size) <= W / 2;
            });
        return n;
    }
    // The objects that gx::CascadeClassifier finds with the cascade file; *share is the part of
    // all windows that it accepts.
    int detectedBy(const std::string& cascade, int min_neighbors = 2,
                   double* share = nullptr) const {
        gx::CascadeClassifier c(cascade);
        EXPECT_FALSE(c.empty()) << c.loadError();
        if (c.empty()) return 0;
        std::vector<gx::Rect> found;
        c.detectMultiScale(image, found, 1.2, min_neighbors);
        if (share) {
            double windows = 0;
            for (double scale = 1; W * scale <= image.rows; scale *= 1.2) {
                const int w = gxRound(W * scale), step = scale < 2 ? 1 : 2;
                windows += (double)((image.cols - w) / step + 1) * ((image.rows - w) / step + 1);
            }
            *share = (double)found.size() / windows;
        }
        return hits(found);
    }
};

struct EndToEnd : ::testing::Test {
    static TempDir* dir;
    static void SetUpTestSuite() {
        dir = new TempDir;
        writeTrainingData(dir->path, W, W, 400, 24, 2024);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
};
TempDir* EndToEnd::dir = nullptr;

} // namespace

TEST_F(EndToEnd, HaarCascadeTrainsResumesAndLoadsInTheOldLayout) {
    (void)system(("mkdir -p '" + (*dir / "haar") + "'").c_str());
    ToolRun r = stagesmith(*dir, trainArgs(*dir, "haar", 3));
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    auto rates = stageRates(r.out);
    ASSERT_EQ(rates.size(), 3u) << r.out;
    for (auto& hf : rates) {
        EXPECT_GE(hf.first, 0.995);
        EXPECT_LE(hf.second, 0.5);
    }
    EXPECT_EQ(stageNum(*dir / "haar/cascade.xml"), 3);
    // the trainer's own layout, run by the library's classifier, finds the objects
    EXPECT_EQ(PlantedScene().detectedBy(*dir / "haar/cascade.xml"), 2);

    // resuming with more stages trains only the new one; with fewer, nothing
    ToolRun more = stagesmith(*dir, trainArgs(*dir, "haar", 4));
    ASSERT_EQ(more.rc, 0) << more.out << more.err;
    EXPECT_NE(more.out.find("Stages 0-2 are loaded"), std::string::npos);
    EXPECT_EQ(more.out.find("===== TRAINING 2-stage"), std::string::npos);
    EXPECT_NE(more.out.find("===== TRAINING 3-stage"), std::string::npos);
    ToolRun fewer = stagesmith(*dir, trainArgs(*dir, "haar", 3) + " -baseFormatSave");
    ASSERT_EQ(fewer.rc, 0) << fewer.out << fewer.err;
    EXPECT_NE(fewer.out.find("Stages 0-2 are loaded"), std::string::npos);
    EXPECT_EQ(fewer.out.find("<BEGIN"), std::string::npos);

    // the older layout: the plain loader and the class find the objects alike
    GxHaarClassifierCascade* cascade =
        gxLoadHaarClassifierCascade((*dir / "haar/cascade.xml").c_str(), GxSize(W, W));
    ASSERT_NE(cascade, nullptr);
    EXPECT_EQ(cascade->count, 3);
    const PlantedScene scene;
    GxMat hdr = scene.image;
    GxMemStorage* storage = gxCreateMemStorage(0);
    GxSeq* found = gxHaarDetectObjects(&hdr, cascade, storage, 1.2, 2);
    std::vector<gx::Rect> plain;
    for (int i = 0; i < found->total; i++) {
        GxRect d = *(GxRect*)gxGetSeqElem(found, i);
        plain.emplace_back(d.x, d.y, d.width, d.height);
    }
    EXPECT_EQ(scene.hits(plain), 2) << plain.size() << " detections";
    gx::CascadeClassifier older(*dir / "haar/cascade.xml");
    ASSERT_FALSE(older.empty()) << older.loadError();
    std::vector<gx::Rect> objects;
    older.detectMultiScale(scene.image, objects, 1.2, 2);
    EXPECT_EQ(objects, plain);
    gxReleaseMemStorage(&storage);
    gxReleaseHaarClassifierCascade(&cascade);
}

TEST_F(EndToEnd, LbpCascadeTrainsAndRefusesTheOldLayout) {
    (void)system(("mkdir -p '" + (*dir / "lbp") + "'").c_str());
    ToolRun bad = stagesmith(*dir, trainArgs(*dir, "lbp", 3) + " -featureType LBP -baseFormatSave");
    EXPECT_EQ(bad.rc, 1);
    EXPECT_NE(bad.err.find("Haar-like features only"), std::string::npos);
    EXPECT_EQ(readFile(*dir / "lbp/cascade.xml"), "");

    ToolRun r = stagesmith(*dir, trainArgs(*dir, "lbp", 3) + " -featureType LBP");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    auto rates = stageRates(r.out);
    ASSERT_EQ(rates.size(), 3u) << r.out;
    for (auto& hf : rates) {
        EXPECT_GE(hf.first, 0.995);
        EXPECT_LE(hf.second, 0.5);
    }
    gx::FileStorage fs(*dir / "lbp/cascade.xml", gx::FileStorage::READ);
    gx::FileNode top = fs.getFirstTopLevelNode();
    EXPECT_EQ((std::string)top["featureType"], "LBP");
    EXPECT_EQ((int)top["stageNum"], (int)rates.size());
    EXPECT_GT(top["features"].size(), 0u);
    // resumed to more stages, the library's runtime finds the planted objects
    ToolRun more = stagesmith(*dir, trainArgs(*dir, "lbp", 6) + " -featureType LBP");
    ASSERT_EQ(more.rc, 0) << more.out << more.err;
    // Every noisy window of this data is a weak match for LBP, so the raw windows are judged:
    // both objects among them, and most windows rejected.
    double share = 1;
    EXPECT_EQ(PlantedScene(W).detectedBy(*dir / "lbp/cascade.xml", 0, &share), 2);
    EXPECT_LT(share, 0.35);
}

namespace {

// Resuming, run in process on a folder trained once by the suite.
struct Resume : EndToEnd {
    StagesmithSettings s;
    std::string folder;

    void SetUp() override {
        s.numPos = s.numNeg = 150;
        s.cascadeParams.winSize = gx::Size(W, W);
        s.stageParams.weak_count = 8;
        s.precalcValBufSize = s.precalcIdxBufSize = 8;
        folder = *dir / "resume";
        (void)system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str());
    }
    bool build(GxCascadeBuilder& b, int stages, std::string* out = nullptr) {
        CoutCapture capture;
        bool ok = b.buildCascade(folder, *dir / "pos.vec", *dir / "bg/bg.txt", s.numPos, s.numNeg,
                                 s.precalcValBufSize, s.precalcIdxBufSize, stages, s.cascadeParams,
                                 *s.featureParams[0], s.stageParams);
        if (out) *out = capture.text();
        return ok;
    }
    void copy(const std::string& from, const std::string& to) {
        writeFile(folder + "/" + to, readFile(folder + "/" + from));
    }
};

} // namespace

TEST_F(Resume, StoredStagesAreLoadedUpToTheRequestedCount) {
    GxCascadeBuilder first;
    ASSERT_TRUE(build(first, 2));
    ASSERT_EQ(first.stageCount(), 2);
    copy("stage0.xml", "stage2.xml");
    copy("stage0.xml", "stage3.xml");
    copy("stage0.xml", "stage4.xml");
    GxCascadeBuilder again;
    std::string out;
    ASSERT_TRUE(build(again, 3, &out));
    EXPECT_EQ(again.loadedStages(), 3);
    EXPECT_NE(out.find("Stages 0-2 are loaded"), std::string::npos);
    EXPECT_EQ(out.find("<BEGIN"), std::string::npos);
    EXPECT_EQ(stageNum(folder + "/cascade.xml"), 3);
    // the loaded stages predict as the trained ones
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(again.stage(i).stageThreshold(), first.stage(i).stageThreshold());
}

TEST_F(Resume, ParamsAloneRestartWithTheStoredParameters) {
    GxCascadeBuilder first;
    s.stageParams.weak_count = 2;
    ASSERT_TRUE(build(first, 1));
    std::remove((folder + "/stage0.xml").c_str());
    s.stageParams.weak_count = 8; // the command line's value is not used
    GxCascadeBuilder again;
    std::string out;
    ASSERT_TRUE(build(again, 2, &out));
    EXPECT_EQ(again.loadedStages(), 0);
    EXPECT_NE(out.find("maxWeakCount: 2"), std::string::npos);
    ASSERT_GE(again.stageCount(), 1);
    for (int i = 0; i < again.stageCount(); i++) EXPECT_LE(again.stage(i).weakCount(), 2);
    EXPECT_NE(readFile(folder + "/params.xml").find("<maxWeakCount>2</maxWeakCount>"),
              std::string::npos);
}

TEST_F(Resume, DamagedStageFileEndsTheLoadingAndAnotherWindowIsRefused) {
    GxCascadeBuilder first;
    ASSERT_TRUE(build(first, 2));
    writeFile(folder + "/stage1.xml", readFile(folder + "/stage1.xml").substr(0, 200));
    GxCascadeBuilder again;
    std::string out;
    ASSERT_TRUE(build(again, 2, &out));
    EXPECT_EQ(again.loadedStages(), 1);
    EXPECT_NE(out.find("===== TRAINING 1-stage"), std::string::npos);

    s.cascadeParams.winSize = gx::Size(10, 10);
    GxCascadeBuilder other;
    EXPECT_FALSE(build(other, 3, &out));
    EXPECT_NE(out.find("give -w 12 -h 12 to resume it"), std::string::npos) << out;
}

// A cascade file that cannot be written leaves the earlier file as it was, and a FIFO that no
// process reads is refused without a wait.
TEST_F(Resume, AFailedWriteKeepsTheEarlierCascadeFile) {
    GxCascadeBuilder first;
    ASSERT_TRUE(build(first, 1));
    const std::string cascade = folder + "/cascade.xml";
    ASSERT_GT(readFile(cascade).size(), 1024u);
    const std::string earlier(3000, 'e');
    writeFile(cascade, earlier);
    auto resume = [&]() {
        GxCascadeBuilder again;
        std::string out;
        const bool ok = build(again, 1, &out);
        std::fputs(out.c_str(), stdout);
        return ok ? 0 : 1;
    };
    std::string text;
    EXPECT_EQ(runWithFileLimit(1024, resume, &text), 1);
    EXPECT_NE(text.find("Cascade can not be written to " + cascade), std::string::npos) << text;
    EXPECT_EQ(readFile(cascade), earlier);
    EXPECT_NE(shellCode("ls -A '" + folder + "' | grep -q '^\\.'"), 0); // no temporary file left

    std::remove(cascade.c_str());
    ASSERT_EQ(mkfifo(cascade.c_str(), 0600), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(resume(), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Cascade can not be written: " + cascade +
                                                          " is a FIFO that no process reads"),
              std::string::npos);
    struct stat st;
    EXPECT_TRUE(lstat(cascade.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// The library's runtime accepts exactly the windows the trained stages accept, for both feature
// types: fresh samples are put into the trainer's evaluator (slot 0) and into a window of the
// same size.
TEST_F(Resume, TheRuntimeAcceptsWhatTheTrainerAccepts) {
    for (int type : {0, 1}) {
        s.cascadeParams.featureType = type;
        GxCascadeBuilder builder;
        CoutCapture capture;
        ASSERT_TRUE(builder.buildCascade(folder, *dir / "pos.vec", *dir / "bg/bg.txt", s.numPos,
                                         s.numNeg, s.precalcValBufSize, s.precalcIdxBufSize, 3,
                                         s.cascadeParams, *s.featureParams[type], s.stageParams));
        gx::CascadeClassifier runtime(folder + "/cascade.xml");
        ASSERT_FALSE(runtime.empty()) << runtime.loadError();
        auto* evaluator = const_cast<GxFeatureEvaluator*>(builder.evaluator());
        Lcg rng(5);
        int accepted = 0;
        for (int i = 0; i < 100; i++) {
            gx::Mat img = i % 2 ? positiveSample(W, W, rng) : backgroundImage(W, W, rng);
            evaluator->setSample(img, 1, 0);
            bool trainer = true;
            for (int k = 0; k < builder.stageCount() && trainer; k++)
                trainer = builder.stage(k).predictSample(0, false) != 0;
            std::vector<gx::Rect> found;
            runtime.detectMultiScale(img, found, 1.2, 0);
            EXPECT_EQ(!found.empty(), trainer) << "feature type " << type << ", sample " << i;
            accepted += trainer;
        }
        EXPECT_GT(accepted, 20) << type;
        EXPECT_LT(accepted, 90) << type;
        (void)system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str());
    }
}
