/*
 * Trains a cascade of boosted stages and stores it so that a stopped run can be taken up again.
 * buildCascade opens the sample sources, then either loads the parameters and finished stages from
 * the cascade folder or sets up a new training. For each further stage it fills the evaluator's
 * sample slots with images that the stages so far accept, trains on them and writes a stage file.
 * The finished list goes to cascade.xml in the current or the old layout. The feature evaluator is
 * the shared state: mining writes its slots, and training and prediction work on them by slot
 * number. It is created from the window, feature parameters, sample counts and buffer sizes, so
 * these must be set first.
 */
#include "cascadeclassifier.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>

#include "gxmemorylimit.h"
#include "gxresultfile.h"
#include "haarfeatures.hpp"

// The position in each table is the type's numeric value in memory, while files and options carry
// the text. The order must therefore agree with the type constants.
const char* const stageTypeNames[1] = {"BOOST"};
const char* const featureTypeNames[2] = {"HAAR", "LBP"};

// ---- cascade parameters ----------------------------------------------------------------------

GxCascadeParams::GxCascadeParams() : GxCascadeParams(BOOST, GxFeatureParams::HAAR) {}

GxCascadeParams::GxCascadeParams(int stageType_, int featureType_)
    : stageType(stageType_), featureType(featureType_), winSize(24, 24) {
    name = "cascadeParams";
}

// Writes the types by name, not by number. The asserts keep a type that has no name in its table
// out of the file, because loadParams could not read it back.
void GxCascadeParams::storeParams(gx::FileStorage& fs) const {
    std::string stageTypeStr = tableText(stageTypeNames, stageType);
    GX_Assert(!stageTypeStr.empty());
    fs << "stageType" << stageTypeStr;
    std::string featureTypeStr = tableText(featureTypeNames, featureType);
    GX_Assert(!featureTypeStr.empty());
    fs << "featureType" << featureTypeStr;
    fs << "height" << winSize.height;
    fs << "width" << winSize.width;
}

// Returns false for a missing node, an unknown type name, a size that is not an integer or a
// window out of range. The fields are assigned along the way, so after a failure the object may be
// half changed, with a type of -1, and must not be used.
bool GxCascadeParams::loadParams(const gx::FileNode& node) {
    if (node.empty()) return false;
    gx::FileNode st = node["stageType"], ft = node["featureType"];
    stageType = st.isString() ? tableIndex(stageTypeNames, (std::string)st) : -1;
    if (stageType < 0) return false;
    featureType = ft.isString() ? tableIndex(featureTypeNames, (std::string)ft) : -1;
    if (featureType < 0) return false;
    gx::FileNode h = node["height"], w = node["width"];
    if (!h.isInt() || !w.isInt()) return false;
    winSize.height = (int)h;
    winSize.width = (int)w;
    return rangeError().empty();
}

std::string GxCascadeParams::rangeError() const {
    // Larger windows hold more Haar features than any training can enumerate.
    const int maxSide = 1024;
    // Both limits are inclusive: 3 x 1024 passes, while 2 x 24 and 24 x 1025 are turned down.
    if (winSize.width < 3 || winSize.height < 3 || winSize.width > maxSide ||
        winSize.height > maxSide)
        return gx::format("-w and -h must lie in 3 .. %d", maxSide);
    return "";
}

// The sizes shown as defaults are the object's current ones, which are 24 x 24 as long as nothing
// has been parsed or loaded into it.
void GxCascadeParams::printUsage() const {
    GxParams::printUsage();
    std::cout << "  [-stageType <" << stageTypeNames[0] << "(default)"
              << ">]" << std::endl;
    std::cout << "  [-featureType <{" << featureTypeNames[0] << "(default)"
              << ", " << featureTypeNames[1] << "}>]" << std::endl;
    std::cout << "  [-w <sampleWidth = " << winSize.width << ">]" << std::endl;
    std::cout << "  [-h <sampleHeight = " << winSize.height << ">]" << std::endl;
}

void GxCascadeParams::printValues() const {
    std::cout << "stageType: " << tableText(stageTypeNames, stageType) << std::endl;
    std::cout << "featureType: " << tableText(featureTypeNames, featureType) << std::endl;
    std::cout << "sampleWidth: " << winSize.width << std::endl;
    std::cout << "sampleHeight: " << winSize.height << std::endl;
}

// Returns false only for an option name that does not belong to this class. A type name missing
// from the table leaves the earlier type in place. atoi turns text without a number into 0, which
// rangeError reports as too small.
bool GxCascadeParams::parseOption(const std::string& option, const std::string& value) {
    if (option == "-stageType") {
        int t = tableIndex(stageTypeNames, value);
        if (t >= 0) stageType = t;
    } else if (option == "-featureType") {
        int t = tableIndex(featureTypeNames, value);
        if (t >= 0) featureType = t;
    } else if (option == "-w") {
        winSize.width = atoi(value.c_str());
    } else if (option == "-h") {
        winSize.height = atoi(value.c_str());
    } else {
        return false;
    }
    return true;
}

// ---- builder ---------------------------------------------------------------------------------

std::string cascadePathPrefix(const std::string& folder) {
    return folder + "/";
}

namespace {
bool isWritableFolder(const std::string& dir) {
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(dir.c_str(), W_OK) == 0;
}

// Draws per refill beyond which negative mining gives up: enough to reach the required
// acceptance ratio (a run that gets there stops training anyway).
int64 negativeDrawLimit(int numNeg, double required) {
    double limit = (double)numNeg / std::max(required, 1e-12) + numNeg;
    return (int64)std::min(limit, 1e12);
}

// Writes a file storage whose top-level map, named after the file, body fills; through a
// temporary file beside it, so that a failed write keeps an earlier file. False, with what
// failed on standard output, when it cannot be written.
bool writeStorage(const std::string& name, const char* what,
                  const std::function<void(gx::FileStorage&)>& body) {
    GxResultFile result(name);
    std::string fault; // what the writer raised
    if (result.ready()) {
        try {
            gx::FileStorage fs(result.path(), gx::FileStorage::WRITE);
            if (fs.isOpened()) {
                // The map is named after the final file and not after the temporary path, so the
                // stored name does not depend on how the file is written.
                fs << gx::FileStorage::getDefaultObjectName(name) << "{";
                body(fs);
                fs << "}";
                // Closes the storage before commit puts the file in place, and does so inside the
                // try so that an error raised while finishing the file is also reported.
                fs.release();
            } else {
                fault = "it cannot be opened";
            }
        } catch (const gx::Exception& e) {
            fault = e.err;
        }
    }
    // commit is reached only when the writer raised nothing, so a half-written file does not
    // replace an earlier one. Below, fault tells of the storage writer and result.failure() of the
    // file handling.
    if (fault.empty() && result.commit()) return true;
    if (fault.empty())
        std::cout << what << " can not be written: " << result.failure() << std::endl;
    else
        std::cout << what << " can not be written to " << name << ": " << fault << std::endl;
    return false;
}
} // namespace

// Estimates the memory of the whole training and reports an excess before setupEvaluator is
// called. Needs cascadeParams, featureParams, both sample counts and both buffer sizes to be set,
// whether from the caller or from a resumed training.
void GxCascadeBuilder::createEvaluator() {
    featureEvaluator = GxFeatureEvaluator::createEvaluator(cascadeParams.featureType);
    const gx::Size size = cascadeParams.winSize;
    const GxFeatureEvaluator::Footprint f = featureEvaluator->footprint(featureParams.get(), size);
    // The sums run in double because products of features, samples and bytes soon exceed an int.
    // Example: 100,000 features, 10,000 samples and 1024 MB for each option need about 3815 MB of
    // values and 1907 MB per index buffer; all three are cut to 1024 MB, so precalc is 3072 MB.
    const double samples = (double)numPos + numNeg, mb = 1 << 20;
    // Sample positions below 65536 fit in two bytes; from 65536 samples on, each index is counted
    // as an int.
    const double index = samples < 65536 ? sizeof(unsigned short) : sizeof(int);
    // the boosting's value cache and its two index buffers, each as large as its option allows
    const double precalc = std::min(f.features * samples * sizeof(float), valBufMB * mb) +
                           2 * std::min(f.features * samples * index, idxBufMB * mb);
    const double need = samples * f.sampleBytes + f.features * f.featureBytes + precalc;
    const double limit = gxMemoryLimit();
    if (need > limit)
        gx::error(gx::Exception(
            GX_ERR_NO_MEMORY,
            gx::format("A %d x %d window with -numPos %d and -numNeg %d needs %s (%.0f samples "
                       "of %s, %.0f features of %s and %s of precalculated values from "
                       "-precalcValBufSize %d and -precalcIdxBufSize %d), more than the %s this "
                       "process may use",
                       size.width, size.height, numPos, numNeg, gxByteText(need).c_str(), samples,
                       gxByteText(f.sampleBytes).c_str(), f.features,
                       gxByteText(f.featureBytes).c_str(), gxByteText(precalc).c_str(), valBufMB,
                       idxBufMB, gxByteText(limit).c_str()),
            "", __FILE__, __LINE__));
    featureEvaluator->setupEvaluator(featureParams.get(), numPos + numNeg, size);
}

// Copies the caller's parameters into the builder. The feature parameters are created for the
// chosen type before copyFrom fills them, and createEvaluator comes after both because it reads
// them.
void GxCascadeBuilder::setupNewTraining(const GxCascadeParams& cp, const GxFeatureParams& fp,
                                        const GxCascadeBoostParams& sp) {
    cascadeParams = cp;
    featureParams = GxFeatureParams::createFeatureParams(cascadeParams.featureType);
    featureParams->copyFrom(fp);
    stageParams = gx::RefPtr<GxCascadeBoostParams>(new GxCascadeBoostParams(sp));
    createEvaluator();
    stageClassifiers.reserve((size_t)numStages);
}

// Returns false when the sources, the folder, the first sample set or an output file fail, and
// true once cascade.xml is written. Training may end with fewer than numStages stages and still
// succeed.
bool GxCascadeBuilder::buildCascade(const std::string& dirName, const std::string& vecName,
                                    const std::string& bgName, int numPos_, int numNeg_, int valMB,
                                    int idxMB, int numStages_, const GxCascadeParams& cp,
                                    const GxFeatureParams& fp, const GxCascadeBoostParams& sp,
                                    bool baseFormatSave) {
    if (dirName.empty() || vecName.empty() || bgName.empty())
        GX_Error(GX_ERR_BAD_ARG, "_cascadeDirName or _bgfileName or _vecFileName is NULL");
    std::string prefix = cascadePathPrefix(dirName);
    // These members are set before resumeFromFiles, which reads numStages and sizes the evaluator
    // from the counts and buffer sizes.
    numPos = numPos_;
    numNeg = numNeg_;
    valBufMB = valMB;
    idxBufMB = idxMB;
    numStages = numStages_;
    stageClassifiers.clear();
    if (!imgReader.openSources(vecName, bgName, cp.winSize)) {
        std::cout << "Image reader can not be created from -vec " << vecName << " and -bg "
                  << bgName << "." << std::endl;
        return false;
    }
    // When a stored training is found, its window, types, stage and feature parameters replace cp,
    // fp and sp. Only the counts, buffer sizes and number of stages come from this call.
    if (resumeFromFiles(prefix)) {
        // The reader was opened with the caller's window, while the mining images take the stored
        // one, so the two must agree.
        if (cascadeParams.winSize.width != cp.winSize.width ||
            cascadeParams.winSize.height != cp.winSize.height) {
            std::cout << "The stored training in " << dirName << " has the window size "
                      << cascadeParams.winSize.width << "x" << cascadeParams.winSize.height
                      << "; give -w " << cascadeParams.winSize.width << " -h "
                      << cascadeParams.winSize.height << " to resume it." << std::endl;
            return false;
        }
    } else {
        stageClassifiers.clear();
        setupNewTraining(cp, fp, sp);
    }
    // Checked after the resume, since the feature type may have come from the stored parameters.
    // writeOldLayout relies on it when it casts the evaluator.
    if (baseFormatSave && cascadeParams.featureType != GxFeatureParams::HAAR)
        GX_Error(GX_ERR_BAD_FUNC, "old file format is used for Haar-like features only");
    if (!isWritableFolder(dirName)) {
        std::cerr << "The cascade folder " << dirName << " is not a writable folder." << std::endl;
        return false;
    }

    std::cout << "PARAMETERS:" << std::endl;
    std::cout << "cascadeDirName: " << dirName << std::endl;
    std::cout << "vecFileName: " << vecName << std::endl;
    std::cout << "bgFileName: " << bgName << std::endl;
    std::cout << "numPos: " << numPos << std::endl;
    std::cout << "numNeg: " << numNeg << std::endl;
    std::cout << "numStages: " << numStages << std::endl;
    std::cout << "precalcValBufSize[Mb] : " << valMB << std::endl;
    std::cout << "precalcIdxBufSize[Mb] : " << idxMB << std::endl;
    cascadeParams.printValues();
    stageParams->printValues();
    featureParams->printValues();

    int start = stageCount();
    numLoaded = start;
    if (start > 1)
        std::cout << std::endl << "Stages 0-" << start - 1 << " are loaded" << std::endl;
    else if (start == 1)
        std::cout << std::endl << "Stage 0 is loaded" << std::endl;

    // The false alarm rate at which the whole cascade is good enough: each stage may pass
    // maxFalseAlarm of the negatives that reach it, so the rates multiply. Example: 0.5 over 20
    // stages with depth 1 gives about 9.5e-7; depth 2 halves that.
    double required =
        std::pow((double)stageParams->maxFalseAlarm, (double)numStages) / stageParams->max_depth;
    // Starts behind the loaded stages. If all of them are there already, the loop does not run and
    // only cascade.xml is written anew.
    for (int i = start; i < numStages; i++) {
        std::cout << std::endl << "===== TRAINING " << i << "-stage =====" << std::endl;
        std::cout << "<BEGIN" << std::endl;
        double ratio = 0;
        // The set is refilled for every stage, because the stage added last changes which samples
        // still pass. A failed refill ends the training but keeps the stages trained so far;
        // without any stage there is nothing to save.
        if (!refillSamples(ratio, negativeDrawLimit(numNeg, required))) {
            std::cout << "Train dataset for temp stage can not be filled. "
                         "Branch training terminated."
                      << std::endl;
            if (stageCount() == 0) {
                std::cerr << "No stage could be trained: the samples of -vec " << vecName
                          << " and -bg " << bgName << " do not fill the training set." << std::endl;
                return false;
            }
            break;
        }
        // The ratio measures the stages that exist so far, so the test comes before another one is
        // trained.
        if (ratio <= required) {
            std::cout << "Required leaf false alarm rate achieved. Branch training terminated."
                      << std::endl;
            break;
        }
        gx::RefPtr<GxCascadeBoost> stage(new GxCascadeBoost);
        // Passes the number of slots really filled, which can be smaller than numPos + numNeg when
        // a source ran short. Slots beyond it may hold older samples.
        stage->trainStage(featureEvaluator.get(), curNumSamples, valMB, idxMB, *stageParams);
        stageClassifiers.push_back(stage);
        std::cout << "END>" << std::endl;

        // Written once the first stage is trained and ahead of its stage file, because
        // resumeFromFiles looks at stage files only if params.xml exists.
        if (i == 0 && !writeStorage(prefix + "params.xml", "Parameters",
                                    [this](gx::FileStorage& fs) { writeParamsNode(fs); }))
            return false;
        // The feature map is left empty here: the compact numbering depends on the features of all
        // stages, which are known only at the end, and readStage is given no map to undo it.
        if (!writeStorage(prefix + "stage" + std::to_string(i) + ".xml", "Current stage",
                          [&stage](gx::FileStorage& fs) { stage->writeStage(fs, gx::Mat()); }))
            return false;
    }
    return saveCascade(prefix + "cascade.xml", baseFormatSave);
}

// Fills the slots from 0 with positives and then negatives that pass all current stages. Fewer
// than asked for are accepted, but none of either kind gives false. The ratio is the share of
// drawn negatives that the cascade wrongly accepts: 1000 kept out of 50,000 drawn is 0.02. Before
// the first stage nothing is rejected, so it is 1.
bool GxCascadeBuilder::refillSamples(double& acceptanceRatio, int64 negDrawLimit) {
    // Each stage picks its positives from the start of the source again, passing over those that
    // an earlier stage rejects.
    imgReader.rewindPositives();
    int64 posConsumed = 0, negConsumed = 0;
    int pos = collectPassingSamples(0, numPos, true, posConsumed, INT64_MAX);
    if (pos == 0) return false;
    std::cout << "POS count : consumed   " << pos << " : " << (int)posConsumed << std::endl;
    // the negatives follow the positives found, so the set holds only real samples
    int neg = collectPassingSamples(pos, numNeg, false, negConsumed, negDrawLimit);
    if (neg == 0) return false;
    curNumSamples = pos + neg;
    acceptanceRatio = negConsumed == 0 ? 0 : (double)neg / (double)negConsumed;
    std::cout << "NEG count : acceptanceRatio    " << neg << " : " << acceptanceRatio << std::endl;
    return true;
}

// Fills slots first to first + count - 1 without gaps and returns how many were filled, which is
// less than count when the source ends or the draw limit is reached. consumed also counts the
// rejected images, as the acceptance ratio needs.
int GxCascadeBuilder::collectPassingSamples(int first, int count, bool positive, int64& consumed,
                                            int64 drawLimit) {
    gx::Size ws = cascadeParams.winSize;
    gx::Mat img(ws.height, ws.width, GX_8UC1);
    for (int s = first; s < first + count; s++) {
        for (;;) {
            if (consumed >= drawLimit) return s - first;
            bool got = positive ? imgReader.nextPositive(img) : imgReader.nextNegative(img);
            if (!got) return s - first;
            consumed++;
            // The image must be in the evaluator before the stages can judge it. A rejected one
            // stays in slot s only until the next draw overwrites it, and a last rejected one lies
            // beyond the returned count.
            featureEvaluator->setSample(img, positive ? 1 : 0, s);
            if (passesAllStages(s)) break;
        }
    }
    return count;
}

// Stops at the first stage that rejects the sample, so most of the work on easy negatives is
// saved. With no stages every sample passes.
bool GxCascadeBuilder::passesAllStages(int slot) const {
    for (const auto& stage : stageClassifiers)
        if (stage->predictSample(slot) == 0) return false;
    return true;
}

// Returns false only when params.xml cannot be opened, which makes the caller start a new
// training. A file that exists but does not read is raised as an error instead, so that a damaged
// training is not taken for a fresh start.
bool GxCascadeBuilder::resumeFromFiles(const std::string& prefix) {
    const std::string paramsName = prefix + "params.xml";
    if (!std::ifstream(paramsName)) return false;
    gx::FileStorage fs;
    std::string fault;
    try {
        if (!fs.open(paramsName, gx::FileStorage::READ))
            fault = "it does not read as a file storage";
        else if (!readParamsNode(fs.getFirstTopLevelNode()))
            fault = "its parameters are missing or out of range";
    } catch (const gx::Exception& e) {
        fault = e.err;
    }
    if (!fault.empty())
        gx::error(gx::Exception(GX_ERR_PARSE_ERROR,
                                "The parameters file " + paramsName + " is damaged: " + fault, "",
                                __FILE__, __LINE__));
    // Stands outside the try so that a memory error is not reported as a damaged file, and before
    // the loop because readStage takes the evaluator.
    createEvaluator();
    fs.release();
    // Loads stages in order and stops at the first gap, since each stage was trained on what the
    // ones before it let through. Example: if stage2.xml is damaged, stages 0 and 1 are kept, and
    // training goes on at 2 even if stage3.xml exists.
    for (int i = 0; i < numStages; i++) {
        gx::FileStorage sfs;
        std::string name = prefix + "stage" + std::to_string(i) + ".xml";
        try {
            if (!sfs.open(name, gx::FileStorage::READ)) break;
            gx::RefPtr<GxCascadeBoost> stage(new GxCascadeBoost);
            stage->readStage(sfs.getFirstTopLevelNode(), featureEvaluator.get(), *stageParams);
            // Added only after readStage has returned, so a stage that fails halfway does not
            // enter the list.
            stageClassifiers.push_back(stage);
        } catch (const gx::Exception& e) {
            std::cout << "Stage file " << name << " can not be read: " << e.err << std::endl;
            break;
        }
    }
    return true;
}

// The cascade's own values come first because the feature type read there decides which kind of
// feature parameters to create.
bool GxCascadeBuilder::readParamsNode(const gx::FileNode& node) {
    if (!node.isMap() || !cascadeParams.loadParams(node)) return false;
    stageParams = gx::RefPtr<GxCascadeBoostParams>(new GxCascadeBoostParams);
    if (!stageParams->loadParams(node["stageParams"])) return false;
    featureParams = GxFeatureParams::createFeatureParams(cascadeParams.featureType);
    return featureParams->loadParams(node["featureParams"]);
}

// The cascade values go straight into the open map, and the other two groups into maps of their
// own. The key names must match those in readParamsNode, which reads params.xml back.
void GxCascadeBuilder::writeParamsNode(gx::FileStorage& fs) const {
    cascadeParams.storeParams(fs);
    fs << "stageParams"
       << "{";
    stageParams->storeParams(fs);
    fs << "}";
    fs << "featureParams"
       << "{";
    featureParams->storeParams(fs);
    fs << "}";
}

// Gives the features used by any stage consecutive new numbers in their old order and leaves -1
// for the rest. Example: with five features of which 1 and 4 are used, the map becomes -1, 0, -1,
// -1, 1.
void GxCascadeBuilder::buildUsedFeatureMap(gx::Mat& featureMap) const {
    featureMap.create(1, featureEvaluator->featureCount(), GX_32SC1);
    featureMap.setTo(gx::Scalar(-1));
    for (const auto& stage : stageClassifiers) stage->markUsedFeatures(featureMap);
    for (int i = 0, next = 0; i < featureMap.cols; i++)
        if (featureMap.at<int>(0, i) >= 0) featureMap.at<int>(0, i) = next++;
}

void GxCascadeBuilder::writeStageList(gx::FileStorage& fs, const gx::Mat& featureMap) const {
    fs << "stages"
       << "[";
    for (size_t i = 0; i < stageClassifiers.size(); i++) {
        gxWriteComment(*fs, gx::format("stage %d", (int)i).c_str(), 0);
        fs << "{";
        stageClassifiers[i]->writeStage(fs, featureMap);
        fs << "}";
    }
    fs << "]";
}

void GxCascadeBuilder::writeUsedFeatures(gx::FileStorage& fs, const gx::Mat& featureMap) const {
    featureEvaluator->writeFeatureList(fs, featureMap);
}

// Writes each feature inside the node that uses it, so this layout needs neither a feature map nor
// a separate feature list.
void GxCascadeBuilder::writeOldLayout(gx::FileStorage& fs) const {
    const GxHaarEvaluator& haar = static_cast<const GxHaarEvaluator&>(*featureEvaluator);
    fs << "size"
       << "[:" << cascadeParams.winSize.width << cascadeParams.winSize.height << "]";
    fs << "stages"
       << "[";
    for (size_t i = 0; i < stageClassifiers.size(); i++) {
        const GxCascadeBoost& stage = *stageClassifiers[i];
        fs << "{"
           << "trees"
           << "[";
        for (int t = 0; t < stage.weakCount(); t++) {
            fs << "[";
            // Nodes are visited in the order in which walkInternalNodes numbers them, so a child's
            // number is also its position in the written list.
            walkInternalNodes(
                stage.weakTree(t)->rootNode(),
                [&](const GxDTreeNode* node, int l, int r) {
                    fs << "{"
                       << "feature"
                       << "{";
                    haar.writeFeature(fs, node->split->var_idx);
                    fs << "}"
                       << "threshold" << node->split->ord.c;
                    // A positive code is an internal child; 0 and below are leaves, as the root,
                    // number 0, is nobody's child. Example: an internal left child and a leaf on
                    // the right get codes 1 and 0, written as left_node 1 and right_val with the
                    // leaf's value.
                    if (l > 0)
                        fs << "left_node" << l;
                    else
                        fs << "left_val" << node->left->value;
                    if (r > 0)
                        fs << "right_node" << r;
                    else
                        fs << "right_val" << node->right->value;
                    fs << "}";
                },
                [](double) {});
            fs << "]";
        }
        fs << "]"
           << "stage_threshold" << stage.stageThreshold();
        // The stages form a plain chain: stage 0 has parent -1, stage 1 has parent 0, and so on,
        // with no sibling in next.
        fs << "parent" << (int)i - 1 << "next" << -1 << "}";
    }
    fs << "]";
}

bool GxCascadeBuilder::saveCascade(const std::string& filename, bool baseFormat) const {
    return writeStorage(filename, "Cascade", [&](gx::FileStorage& fs) {
        if (baseFormat) {
            writeOldLayout(fs);
            return;
        }
        gx::Mat featureMap;
        // The map is built once over all stages and passed to both writers below, so that the
        // feature numbers in the trees agree with the feature list.
        buildUsedFeatureMap(featureMap);
        writeParamsNode(fs);
        fs << "stageNum" << stageCount();
        writeStageList(fs, featureMap);
        writeUsedFeatures(fs, featureMap);
    });
}
