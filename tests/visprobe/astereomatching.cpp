// Stereo-matching tests: each test runs its matcher on the cases of its case list, measures
// the left disparities in six regions against the ground truth and compares the measures with
// its quality-result file (or, when that file does not exist, records them there).
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "astereoquality.hpp"
#include "framio/framio.hpp"
#include "gx/color.hpp"
#include "gx/stereo.h"
#include "gx/stereo.hpp"
#include "gycore/arithm.hpp"
#include "gycore/persistence.hpp"
#include "visprobe.hpp"

namespace {

// Drives stereo matchers over recorded cases and turns their disparities into error figures per
// image region. A shared run method reads the data set list, then the case list, and for each case
// loads images, calls the virtual runMatcher, and passes the result to evaluateCase. The case
// labels, data set names and matcher parameters are parallel lists joined by case index, so they
// must be filled together before the loop. Derived tests supply parameters, tolerances and one
// matcher call, and must deliver left disparities as positive pixel values to be comparable with
// the scaled truth.
const std::string kAlgorithmFolder = "stereomatching/algorithms/";
const std::string kDatasetFolder = "stereomatching/datasets/";
const std::string kDatasetListFile = "datasets.xml";
const std::string kParamsFileSuffix = "_params.xml";
const std::string kResultFileSuffix = "_res.xml";
const std::string kLeftImageFile = "im2.png";
const std::string kRightImageFile = "im6.png";
const std::string kLeftTruthFile = "disp2.png";
const std::string kRightTruthFile = "disp6.png";
// The order must match that of the six values from computeRegionErrors and of the tolerance lists.
// Each name is joined to a metric to form a key such as "borderedAllRMS", so a changed name no
// longer finds values already stored.
const std::string kRegionNames[6] = {"borderedAll",         "borderedNoOccl",
                                     "borderedOccl",        "borderedTextured",
                                     "borderedTextureless", "borderedDepthDiscont"};
const std::string kRmsName = "RMS";
const std::string kBadFractionName = "BadPxlsFraction";

// The truth images hold disparity times disparityScale. The zero defaults matter: looking up an
// unlisted data set in the map creates such an entry, and run then rejects its scale of 0.
struct StereoDatasetInfo {
    int disparityScale = 0;
    int unknownDisparity = 0;
};

// Text of element i of a node (empty past its end or for other kinds).
std::string textAt(const gx::FileNode& node, int i) {
    return (std::string)node[i];
}

class GX_StereoMatchingTest : public GxTest {
  public:
    // Sets strict tolerances, one per region, which the derived constructors replace with values
    // suited to their matcher.
    explicit GX_StereoMatchingTest(const char* name)
        : GxTest(name, "stereo-matching", ""), rmsTolerances(6, 0.01f),
          badFractionTolerances(6, 1e-6f) {}

    // A failure in setup ends the run, while a failure within a case only sets the code and lets
    // the remaining cases go on. One result is recorded at the end.
    void run(int) override {
        const std::string dataPath = ts->get_data_path();
        if (dataPath.empty()) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "dataPath is empty");
            ts->record_result(GxTS::RESULT_CHECK_FAILED, -1);
            return;
        }
        gx::FileStorage datasetList(dataPath + kDatasetFolder + kDatasetListFile,
                                    gx::FileStorage::READ);
        int code = readDatasetList(datasetList);
        if (code != 0) {
            ts->record_result(code, -1);
            return;
        }
        // The test's name selects its files: "stereobm" leads to stereobm_params.xml and
        // stereobm_res.xml in the algorithm folder.
        gx::FileStorage caseFile(dataPath + kAlgorithmFolder + name + kParamsFileSuffix,
                                 gx::FileStorage::READ);
        code = readCaseParams(caseFile);
        caseFile.release();
        if (code != 0) {
            ts->record_result(code, -1);
            return;
        }
        const std::string resultPath = dataPath + kAlgorithmFolder + name + kResultFileSuffix;
        gx::FileStorage resultFile(resultPath, gx::FileStorage::READ);
        // A result file that does not open for reading switches the run to recording. No
        // comparison is made then, so such a run can fail only on its data and not on accuracy.
        const bool writing = !resultFile.isOpened();
        if (writing) {
            if (!resultFile.open(resultPath, gx::FileStorage::WRITE)) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "file %s can not be read or written\n",
                                  resultPath.c_str());
                ts->record_result(GxTS::RESULT_CHECK_FAILED, -1);
                return;
            }
            // Opens the map that holds the cases; the closing brace after the loop belongs to it.
            // Reading takes the first top-level node, whatever its name.
            resultFile << "stereo_matching"
                       << "{";
        }
        int progress = 0;
        const int count = (int)caseLabels.size();
        for (int c = 0; c < count; c++) {
            progress = update_progress(progress, c, count, 0.0);
            const std::string& dataset = caseDatasetNames[c];
            const std::string folder = dataPath + kDatasetFolder + dataset + "/";
            gx::Mat leftImage = gx::imread(folder + kLeftImageFile, 1);
            gx::Mat rightImage = gx::imread(folder + kRightImageFile, 1);
            gx::Mat trueLeft = gx::imread(folder + kLeftTruthFile, 0);
            gx::Mat trueRight = gx::imread(folder + kRightTruthFile, 0);
            // The right truth is missing from this test on purpose of the flow below, which
            // accepts an empty right image; the other three are required.
            if (leftImage.empty() || rightImage.empty() || trueLeft.empty()) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "images or left ground-truth disparities of dataset %s can "
                                  "not be read",
                                  dataset.c_str());
                code = GxTS::RESULT_BAD_TEST_DATA;
                continue;
            }
            // A data set missing from the list (or listed with a scale that is not positive)
            // would make every disparity infinite and every measure NaN, which passes.
            const int scale = datasetsParams[dataset].disparityScale;
            if (scale <= 0) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "dataset %s has no positive disparity scale\n", dataset.c_str());
                code = GxTS::RESULT_BAD_TEST_DATA;
                continue;
            }
            // Brings the stored grey levels back to pixels of disparity: with a scale of 4, a
            // level of 120 becomes 30.0. Converting to float keeps the fractions.
            trueLeft.convertTo(trueLeft, GX_32FC1, 1.0 / scale);
            if (!trueRight.empty()) trueRight.convertTo(trueRight, GX_32FC1, 1.0 / scale);
            gx::Mat leftDisp, rightDisp;
            int border = runMatcher(leftImage, rightImage, leftDisp, rightDisp, c);
            // Leaves out at least 10 pixels at the border, so matchers returning 0 still get a
            // margin. A block matcher with a window of 41 returns 20, and that larger value is
            // kept.
            border = std::max(border, 10);
            // Matchers may deliver integer or float disparities; the evaluation gets float for
            // both. The right one stays unset by matchers that ignore that argument.
            leftDisp.convertTo(leftDisp, GX_32FC1);
            rightDisp.convertTo(rightDisp, GX_32FC1);
            int r = evaluateCase(resultFile, c, writing, leftImage, rightImage, trueLeft, trueRight,
                                 leftDisp, rightDisp, StereoQualityParams(border));
            // Only a non-zero result is stored, so a later good case cannot hide an earlier
            // failure. With several failures the last code is the one reported.
            if (r != 0) code = r;
        }
        if (writing) {
            resultFile << "}";
            resultFile.release();
        }
        ts->record_result(code, -1);
    }

  protected:
    // The matcher on one case; returns the width of the border it leaves unreliable.
    virtual int runMatcher(const gx::Mat& leftImage, const gx::Mat& rightImage, gx::Mat& leftDisp,
                           gx::Mat& rightDisp, int caseIndex) = 0;

    // Only prepares the shared lists; the override in GX_StereoCaseTest calls it first and then
    // fills them.
    virtual int readCaseParams(gx::FileStorage& caseFile) {
        if (!caseFile.isOpened()) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "runParams can not be read ");
            return GxTS::RESULT_BAD_TEST_DATA;
        }
        caseLabels.clear();
        caseDatasetNames.clear();
        return 0;
    }

    // Appends the label and data set of every group of g texts of the case file's first
    // node and hands the group's first element index to addCase.
    template <typename AddCase>
    void readCaseGroups(gx::FileStorage& caseFile, int g, AddCase addCase) {
        // With an unopened file the node is empty and the loop does not run, so calling this after
        // a failed open is harmless. With g = 4 and 8 texts, the groups start at 0 and 4.
        gx::FileNode list = caseFile.isOpened() ? caseFile.getFirstTopLevelNode() : gx::FileNode();
        for (int i = 0; i < (int)list.size(); i += g) {
            caseLabels.push_back(textAt(list, i));
            caseDatasetNames.push_back(textAt(list, i + 1));
            addCase(list, i);
        }
    }

    std::vector<float> rmsTolerances, badFractionTolerances;
    std::map<std::string, StereoDatasetInfo> datasetsParams;
    std::vector<std::string> caseLabels, caseDatasetNames;

  private:
    // Reads groups of three texts: name, scale, unknown value. A name listed twice keeps its last
    // entry, and a scale that is not a number becomes 0 through atoi, which run rejects when a
    // case uses it.
    int readDatasetList(gx::FileStorage& file) {
        if (!file.isOpened()) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "datasetsParams can not be read ");
            return GxTS::RESULT_BAD_TEST_DATA;
        }
        datasetsParams.clear();
        gx::FileNode list = file.getFirstTopLevelNode();
        for (int i = 0; i < (int)list.size(); i += 3) {
            StereoDatasetInfo info;
            info.disparityScale = std::atoi(textAt(list, i + 1).c_str());
            info.unknownDisparity = std::atoi(textAt(list, i + 2).c_str());
            datasetsParams[textAt(list, i)] = info;
        }
        return 0;
    }

    // Computes the six RMS and six bad-pixel values of one case, then either stores them and
    // returns 0, or logs them and compares them with the stored ones.
    int evaluateCase(gx::FileStorage& resultFile, int c, bool writing, const gx::Mat& leftImage,
                     const gx::Mat& rightImage, const gx::Mat& trueLeft, const gx::Mat& trueRight,
                     const gx::Mat& leftDisp, const gx::Mat& rightDisp,
                     const StereoQualityParams& params) {
        const double unknown = datasetsParams[caseDatasetNames[c]].unknownDisparity;
        auto unknownMask = [&](const gx::Mat& truth) {
            gx::Mat diff, mask;
            // Marks pixels where the truth equals the unknown value, with a tiny margin because
            // both are floating point by now. The truth has already been divided by its scale, so
            // the unknown value is compared in disparity units: with 0 as unknown and a scale of
            // 4, level 1 becomes 0.25 and counts as known.
            gx::absdiff(truth, gx::Scalar(unknown), diff);
            gx::compare(diff, 1.1920928955078125e-7, mask, gx::CMP_LT);
            return mask;
        };
        gx::Mat leftUnknown = unknownMask(trueLeft);
        // Without a right truth the mask stays empty as well, so both right-hand inputs are absent
        // together.
        gx::Mat rightUnknown = trueRight.empty() ? gx::Mat() : unknownMask(trueRight);
        std::vector<float> rms, bad;
        computeRegionErrors(leftImage, rightImage, trueLeft, trueRight, leftUnknown, rightUnknown,
                            leftDisp, rightDisp, rms, bad, params);
        if (writing) {
            resultFile << caseLabels[c] << "{";
            gxWriteComment(*resultFile, kRmsName.c_str(), 0);
            writeRegionErrors(kRmsName, rms, &resultFile);
            gxWriteComment(*resultFile, kBadFractionName.c_str(), 0);
            writeRegionErrors(kBadFractionName, bad, &resultFile);
            resultFile << "}";
            return 0;
        }
        ts->write_message(GxTS::STREAM_TEST_LOG, "\nquality of case named %s\n",
                          caseLabels[c].c_str());
        ts->write_message(GxTS::STREAM_TEST_LOG, "%s\n", kRmsName.c_str());
        writeRegionErrors(kRmsName, rms, nullptr);
        ts->write_message(GxTS::STREAM_TEST_LOG, "%s\n", kBadFractionName.c_str());
        writeRegionErrors(kBadFractionName, bad, nullptr);
        // Stored values are found by the case label, so the labels in the parameter file and in
        // the result file have to agree.
        const GxFileNode* caseNode = gxGetFileNodeByName(
            *resultFile, *resultFile.getFirstTopLevelNode(), caseLabels[c].c_str());
        std::vector<float> storedRms, storedBad;
        readRegionErrors(resultFile, caseNode, kRmsName, storedRms);
        readRegionErrors(resultFile, caseNode, kBadFractionName, storedBad);
        // Both comparisons run before the return, so the log shows failures of both metrics even
        // when the first one has already failed.
        int a = compareRegionErrors(rms, storedRms, rmsTolerances, kRmsName);
        int b = compareRegionErrors(bad, storedBad, badFractionTolerances, kBadFractionName);
        return b != 0 ? b : a;
    }

    // The pointer picks the target: with a storage the values are written under their keys, with
    // null they go to the log under the same keys.
    void writeRegionErrors(const std::string& metric, const std::vector<float>& values,
                           gx::FileStorage* storage) {
        for (int k = 0; k < 6; k++) {
            const std::string key = kRegionNames[k] + metric;
            if (storage)
                *storage << key << values[k];
            else
                ts->write_message(GxTS::STREAM_TEST_LOG, "%s = %f\n", key.c_str(), values[k]);
        }
    }

    static void readRegionErrors(const gx::FileStorage& file, const GxFileNode* caseNode,
                                 const std::string& metric, std::vector<float>& values) {
        values.resize(6);
        for (int k = 0; k < 6; k++) {
            const std::string key = kRegionNames[k] + metric;
            // A case absent from the result file gives a null caseNode, which must not be
            // searched; the null is passed on to FileNode instead.
            const GxFileNode* node =
                caseNode ? gxGetFileNodeByName(*file, caseNode, key.c_str()) : nullptr;
            values[k] = (float)gx::FileNode(*file, node);
        }
    }

    // Only a computed error above the stored one by more than the tolerance fails; so does a
    // computed NaN where a number is stored (a NaN difference would otherwise pass).
    int compareRegionErrors(const std::vector<float>& computed, const std::vector<float>& stored,
                            const std::vector<float>& tolerances, const std::string& metric) {
        int code = 0;
        for (int k = 0; k < 6; k++) {
            bool lostValue = std::isnan(computed[k]) && !std::isnan(stored[k]);
            // The test is one-sided, so better results pass. With a stored error of 1.0 and a
            // tolerance of 0.4, a computed 1.3 or 0.2 passes and 1.5 fails.
            if (computed[k] - stored[k] > tolerances[k] || lostValue) {
                ts->write_message(GxTS::STREAM_TEST_LOG, "bad accuracy of %s (valid=%f; calc=%f)\n",
                                  (kRegionNames[k] + metric).c_str(), stored[k], computed[k]);
                code = GxTS::RESULT_INACCURATE;
            }
        }
        return code;
    }
};

// Both images to one-channel grey.
void toGrey(const gx::Mat& left, const gx::Mat& right, gx::Mat& leftGrey, gx::Mat& rightGrey) {
    gx::cvtColor(left, leftGrey, GX_BGR2GRAY, 0);
    gx::cvtColor(right, rightGrey, GX_BGR2GRAY, 0);
}

// Text that is not a number, or an element past the end of the list, gives 0.
int caseInt(const gx::FileNode& list, int i) {
    return std::atoi(textAt(list, i).c_str());
}

// A member test with its per-case matcher parameters, read from groups of GroupSize texts
// (label, data set, then what Params::read takes).
template <typename Params, int GroupSize> class GX_StereoCaseTest : public GX_StereoMatchingTest {
  public:
    using GX_StereoMatchingTest::GX_StereoMatchingTest;

  protected:
    // The base call clears the labels and data set names, and caseParams is cleared beside them.
    // Each group then adds one entry to all three, which keeps index c valid across them. The
    // offset i + 2 skips the label and the data set name.
    int readCaseParams(gx::FileStorage& caseFile) override {
        int r = GX_StereoMatchingTest::readCaseParams(caseFile);
        caseParams.clear();
        readCaseGroups(caseFile, GroupSize, [&](const gx::FileNode& list, int i) {
            caseParams.push_back(Params::read(list, i + 2));
        });
        return r;
    }

    std::vector<Params> caseParams; // entry c belongs to case c
};

struct BlockMatchCaseParams {
    int disparityCount;
    int windowSize;
    static BlockMatchCaseParams read(const gx::FileNode& list, int i) {
        return {caseInt(list, i), caseInt(list, i + 1)};
    }
};

// The group size of 4 is the label and the data set plus the two numbers read by the parameter
// type; it must change together with that type's read method.
class GX_StereoBMTest : public GX_StereoCaseTest<BlockMatchCaseParams, 4> {
  public:
    GX_StereoBMTest() : GX_StereoCaseTest("stereobm") {
        rmsTolerances.assign(6, 0.4f);
        badFractionTolerances.assign(6, 0.022f);
    }

  protected:
    // Matches grey images and asks for float output, so the disparities need no rescaling. Half
    // the window is returned as the border: 21 gives 10 in integer division.
    int runMatcher(const gx::Mat& leftImage, const gx::Mat& rightImage, gx::Mat& leftDisp, gx::Mat&,
                   int c) override {
        const BlockMatchCaseParams& p = caseParams[c];
        gx::Mat leftGrey, rightGrey;
        toGrey(leftImage, rightImage, leftGrey, rightGrey);
        gx::StereoBM bm(gx::StereoBM::BASIC_PRESET, p.disparityCount, p.windowSize);
        bm(leftGrey, rightGrey, leftDisp, GX_32F);
        return p.windowSize / 2;
    }
};

// Both numbers go unchanged, in this order, to gxCreateStereoGCState.
struct GraphCutCaseParams {
    int first, second;
    static GraphCutCaseParams read(const gx::FileNode& list, int i) {
        return {caseInt(list, i), caseInt(list, i + 1)};
    }
};

class GX_StereoGCTest : public GX_StereoCaseTest<GraphCutCaseParams, 4> {
  public:
    GX_StereoGCTest() : GX_StereoCaseTest("stereogc") {
        rmsTolerances.assign(6, 3.0f);
        // The values follow the order of kRegionNames, so the widest one, 0.25, applies to the
        // third region, borderedOccl.
        badFractionTolerances = {0.05f, 0.05f, 0.25f, 0.05f, 0.1f, 0.1f};
    }

  protected:
    int runMatcher(const gx::Mat& leftImage, const gx::Mat& rightImage, gx::Mat& leftDisp,
                   gx::Mat& rightDisp, int c) override {
        const GraphCutCaseParams& p = caseParams[c];
        gx::Mat leftGrey, rightGrey;
        toGrey(leftImage, rightImage, leftGrey, rightGrey);
        // The outputs need their storage before the headers below are made, because the matcher
        // fills these matrices through dl and dr.
        leftDisp.create(leftGrey.size(), GX_16SC1);
        rightDisp.create(rightGrey.size(), GX_16SC1);
        GxMat l = leftGrey, r = rightGrey, dl = leftDisp, dr = rightDisp;
        GxStereoGCState* state = gxCreateStereoGCState(p.first, p.second);
        gxFindStereoCorrespondenceGC(&l, &r, &dl, &dr, state, 0);
        // The state is created anew for each case and has to be released here, as nothing else
        // owns it.
        gxReleaseStereoGCState(&state);
        // Flips the sign of the left disparities, since the truth is positive: -12 becomes 12. The
        // right ones are left as the matcher wrote them.
        leftDisp.convertTo(leftDisp, leftDisp.type(), -1);
        return 0;
    }
};

// Three numbers follow the label and data set, hence the group size of 5 below. Any non-zero third
// number turns fullDP on.
struct SemiGlobalCaseParams {
    int disparityCount;
    int windowSize;
    bool fullDP;
    static SemiGlobalCaseParams read(const gx::FileNode& list, int i) {
        return {caseInt(list, i), caseInt(list, i + 1), caseInt(list, i + 2) != 0};
    }
};

class GX_StereoSGBMTest : public GX_StereoCaseTest<SemiGlobalCaseParams, 5> {
  public:
    GX_StereoSGBMTest() : GX_StereoCaseTest("stereosgbm") {
        rmsTolerances.assign(6, 0.25f);
        badFractionTolerances.assign(6, 0.01f);
    }

  protected:
    int runMatcher(const gx::Mat& leftImage, const gx::Mat& rightImage, gx::Mat& leftDisp, gx::Mat&,
                   int c) override {
        const SemiGlobalCaseParams& p = caseParams[c];
        const int w = p.windowSize;
        // The two weights grow with the window area, so they keep their ratio of 1 to 4 at each
        // size: a window of 5 gives 250 and 1000.
        gx::StereoSGBM sgbm(0, p.disparityCount, w, 10 * w * w, 40 * w * w, 1, 63, 10, 100, 32,
                            p.fullDP);
        // Takes the images as loaded, without the grey conversion that the other two matchers
        // need.
        sgbm(leftImage, rightImage, leftDisp);
        // Divides by 16 to get whole-pixel units, so a raw 320 becomes 20. The matrix type is
        // unchanged at this point; the conversion to float follows in run.
        leftDisp.convertTo(leftDisp, leftDisp.type(), 0.0625);
        return 0;
    }
};

} // namespace

VISPROBE_TEST(stereoBMTest, GX_StereoBMTest)
VISPROBE_TEST(stereoGCTest, GX_StereoGCTest)
VISPROBE_TEST(stereoSGBMTest, GX_StereoSGBMTest)
