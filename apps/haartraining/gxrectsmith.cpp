// The tree-cascade and linear cascade trainers.
#include "gxrectsmith.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "gx/detection.h"
#include "gxresultfile.h"
#include "gxtrainutil.h"
#include "gycore/arithm.h"
#include "gycore/persistence.hpp"

namespace {

// Stops the process-wide background readers when the trainer ends, also on an error.
struct BgReadersGuard {
    // False when negatives come from a vec file, where no readers are started; the tree trainer
    // sets it before trying to start them, so the stop call also follows a failed start.
    bool active;
    ~BgReadersGuard() {
        if (active) igxStopBgReaders();
    }
};

// Counting starts at construction, so a timer is declared directly before the step it measures.
struct Timer {
    double start = igxClockSeconds();
    double elapsed() const { return igxClockSeconds() - start; }
};

// Labels 1 and 0 for pos positives and neg negatives; weights 0.5 / used per class (used: the
// positives taking part), or 1 / (used + neg) for all with equal weights.
void setTrainingWeights(GxHaarSampleSet* data, const GxRectsmithSettings& s, int pos, int used,
                        int neg) {
    // With pos 1000, used 200 and neg 500 a positive weighs 0.5 / 200 = 0.0025 and a negative 0.5
    // / 500 = 0.001; equal weights give 1 / 700 to both. All pos positives get the weight, but
    // only the used ones are in the training list, so each class still sums to 0.5 there.
    float pw = s.equalweights ? 1.0f / (used + neg) : 0.5f / used;
    float nw = s.equalweights ? 1.0f / (used + neg) : 0.5f / neg;
    igxSetLabelsWeights(data, pos, pw, 1.0f, neg, nw, 0.0f);
}

// A null node stands for the parent of the first stage, when the cascade is still empty.
std::string nodeName(const GxStageTreeNode* node) {
    return node ? std::to_string(node->idx) : std::string("NULL");
}

// One trained leaf: its single stage and the best clustering of its positives.
struct SplitRecord {
    // Null for the first level. The parent belongs to the cascade, while single and multi belong
    // to the record until writeLevel links them.
    GxStageTreeNode* parent = nullptr;
    GxStageTreeNode* single = nullptr;
    GxStageTreeNode* multi = nullptr;
    // Clusters in multi; stays 1 when no clustering beat the single stage.
    int k = 1;
    // Features of the single stage divided by those of the best clustering, so above 1 exactly
    // when multi is set.
    float gain = 0;
};

// Releases the nodes of the records that were not linked into the cascade.
struct SplitRecords {
    // writeLevel clears both pointers of a record as it links the nodes, so the destructor frees
    // only what an error left behind.
    std::vector<SplitRecord> list;
    ~SplitRecords() {
        for (SplitRecord& r : list) {
            igxReleaseTreeNodes(&r.single);
            igxReleaseTreeNodes(&r.multi);
        }
    }
};

// The cascade folder as the stage files were written: backslashes read as slashes.
std::string slashedFolder(const std::string& dir) {
    std::string folder = dir;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    return folder;
}

// Converts the cascade directory into one XML file named after it: the directory without one
// trailing separator, then ".xml".
void convertToXml(const std::string& dir, GxSize window, const char* func) {
    std::string folder = slashedFolder(dir);
    // Only one separator is dropped, so "out/casc/" becomes "out/casc.xml". Backslashes are kept
    // in this name, while the folder that is read has them turned into slashes.
    std::string name = dir;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    name += ".xml";
    std::unique_ptr<GxHaarClassifierCascade, void (*)(GxHaarClassifierCascade*)> cascade(
        gxLoadHaarClassifierCascade(folder.c_str(), window),
        [](GxHaarClassifierCascade* c) { gxReleaseHaarClassifierCascade(&c); });
    if (!cascade) {
        std::string msg = "Unable to convert the cascade " + dir + " to XML";
        gxError(GX_ERR_GENERAL, func, msg.c_str(), __FILE__, __LINE__);
    }
    // The XML is written to the path given by GxResultFile and takes its final name only in
    // commit().
    GxResultFile xml(name);
    std::string fault; // what the writer raised
    if (xml.ready()) {
        // The object is named after the target, not after the temporary file.
        const std::string object = gx::FileStorage::getDefaultObjectName(name);
        try {
            gxSave(xml.path().c_str(), cascade.get(), object.c_str(), nullptr, gxAttrList());
        } catch (const gx::Exception& e) {
            // The writer's exception is held back so that the error raised below can name the
            // cascade file as well as the cause.
            fault = e.err;
        }
    }
    // The order matters: commit() is not reached once the writer has raised something, so a
    // partial file does not replace the target.
    if (fault.empty() && xml.commit()) return;
    const std::string msg = fault.empty() ? "Unable to write the cascade: " + xml.failure()
                                          : "Unable to write the cascade " + name + ": " + fault;
    gxError(GX_ERR_GENERAL, func, msg.c_str(), __FILE__, __LINE__);
}

// Writes one stage file through a temporary file beside it; false when it cannot be written.
bool writeStageFile(const std::string& path, GxHaarStage* stage, const char* links) {
    if (!igxMakeDirPath(path.c_str())) return false;
    GxResultFile result(path);
    FILE* file = result.ready() ? fopen(result.path().c_str(), "w") : nullptr;
    if (!file) return false;
    stage->save(stage, file);
    if (links) fputs(links, file);
    // The stream error must be read before fclose ends the stream. fclose then comes first in the
    // condition, so the file is closed even after a failed write, and its own result catches data
    // that fails only on the final flush.
    const bool written = ferror(file) == 0;
    return fclose(file) == 0 && written && result.commit();
}

// Refuses a cascade folder that names a file or cannot be created or written, before any
// stage is trained.
void checkCascadeFolder(const std::string& dir, const char* func) {
    std::string folder = slashedFolder(dir);
    struct stat st;
    // The added slash makes the folder itself one of the directories to create; writeStageFile
    // passes a path whose last part is the file.
    bool usable = igxMakeDirPath((folder + "/").c_str()) && stat(folder.c_str(), &st) == 0 &&
                  S_ISDIR(st.st_mode) && access(folder.c_str(), W_OK) == 0;
    if (!usable) {
        std::string msg = "Unable to write the cascade folder " + dir;
        gxError(GX_ERR_GENERAL, func, msg.c_str(), __FILE__, __LINE__);
    }
}

// State shared by the steps of the tree training. For each level, trainLeaf fills one record per
// leaf that goes on, chooseSplits settles each record on one variant, and writeLevel links and
// saves the result. The pointers are borrowed from gxCreateTreeCascadeClassifier, which must set
// them before the first call and keep the objects and the settings alive.
struct TreeCascadeTrainer {
    const GxRectsmithSettings& s;
    const char* func = "gxCreateTreeCascadeClassifier";
    GxStageTree* tcc = nullptr;
    GxHaarFeatureSet* features = nullptr;
    GxHaarSampleSet* data = nullptr;
    GxMat* labels = nullptr;
    GxMat* idx = nullptr;
    // Splits in the cascade so far: k sibling stages count as k - 1. Starts with the number found
    // when the cascade was loaded.
    int splits = 0;
    // Largest k that cluster() tries; it is only ever lowered, as the split allowance is used up.
    int maxClusters = 3;
    // Negatives asked for by the last trainLeaf call, reused by performance(); -1 until a leaf was
    // visited.
    int lastWanted = -1;
    // A null name makes the negatives come from the background readers instead of a vec file.
    const char* bgvec() const { return s.bgvecfile ? s.bgname.c_str() : nullptr; }

    // A null list trains on all samples currently counted in data. The budget is the number of
    // features a cluster's stage may still use; trainLeaf passes 0 for the single stage. The
    // caller owns the result and must expect null.
    GxHaarStage* trainStage(GxMat* list, int budget) {
        return igxTrainHaarStage(s.nsplits, s.boosttype, data, list, features, s.minhitrate,
                                 s.maxfalsealarm, s.symmetric, s.weightfraction, s.stumperror,
                                 budget);
    }

    // Clusters the leaf's positives and trains a stage per cluster; keeps the clustering whose
    // stages need the fewest features in all, when that is fewer than best.
    void cluster(int pos, int neg, const GxHaarStage* single, int* best, int* bestk,
                 GxStageTreeNode** multi) {
        // Splitting into k clusters adds k - 1 splits, so k may be at most the remaining splits +
        // 1. With maxtreesplits 4 and 3 splits used, the limit is 2; with none left it is 1 and
        // the loop does not run. A negative maxtreesplits sets no limit.
        if (s.maxtreesplits >= 0) maxClusters = std::min(maxClusters, s.maxtreesplits - splits + 1);
        GxMatPtr values;
        for (int k = 2; k <= maxClusters; k++) {
            printf("*** %d clusters ***\n", k);
            // If pos is below k * minpos, at least one cluster must fall short: with pos 900 and
            // minpos 500, two clusters would need 1000. Larger k would fail too, so the search
            // ends.
            if (pos < k * s.minpos) {
                printf("Clusters are too small. Clustering aborted.\n");
                return;
            }
            // The feature values do not depend on k, so they are gathered once and reused for
            // later k.
            if (k == 2) {
                Timer t;
                values.reset(igxGetUsedValues(data, 0, pos, features, single));
                printf("Getting values for clustering time: %.2f\n", t.elapsed());
                printf("Value matirx size: %d x %d\n", values->rows, values->cols);
                fflush(stdout);
                labels->cols = pos;
                // The list starts with the negatives, samples pos to pos + neg - 1. This part
                // stays the same for every cluster; only the positives behind it are rewritten.
                for (int i = 0; i < neg; i++) idx->data.fl[i] = (float)(pos + i);
            }
            Timer t;
            gxKMeans2(values.get(), k, labels, GxTermCriteria(GX_TERMCRIT_EPS, 1000, 0.00001f), 1,
                      nullptr, 0, nullptr, nullptr);
            printf("Clustering time: %.2f\n", t.elapsed());
            std::vector<int> counts(k, 0);
            for (int i = 0; i < pos; i++) counts[labels->data.i[i]]++;
            // Returning here keeps the best clustering found for a smaller k, as best, bestk and
            // multi are already up to date.
            if (*std::min_element(counts.begin(), counts.end()) < s.minpos) {
                printf("Clusters are too small. Clustering aborted.\n");
                return;
            }
            GxStageTreeNode* list = nullptr;
            GxStageTreeNode** tail = &list;
            int sum = 0;
            // Stops as soon as the clusters together need as many features as the best variant,
            // since the remaining ones could only add more.
            for (int c = 0; c < k && sum < *best; c++) {
                printf("Cluster: %d\n", c);
                int pc = 0;
                for (int i = 0; i < pos; i++)
                    if (labels->data.i[i] == c) idx->data.fl[neg + pc++] = (float)i;
                // The list's length is its column count, which changes with each cluster's number
                // of positives.
                idx->cols = neg + pc;
                printf("# pos: %d of %d. (%d%%)\n", pc, pos, pc * 100 / pos);
                *tail = igxCreateTreeCascadeNode();
                // The node joins the list before its stage is trained, so it is released with the
                // list when the training gives up.
                GxStageTreeNode* node = *tail;
                tail = &node->next;
                setTrainingWeights(data, s, pos, pc, neg);
                fflush(stdout);
                Timer st;
                // Each cluster may use only what is left below the best total: with best 30 and 12
                // features already used, the budget is 18.
                node->stage = trainStage(idx, *best - sum);
                printf("Stage training time: %.2f\n", st.elapsed());
                if (!node->stage) {
                    printf("Stage training aborted.\n");
                    // Pushes the sum past the best, which ends the cluster loop and discards this
                    // clustering.
                    sum = *best + 1;
                } else {
                    int used = igxStageNodeCount(node->stage);
                    sum += used;
                    printf("Number of used features: %d\n", used);
                }
            }
            // Must be strictly fewer, so a tie keeps the variant with fewer clusters. If the
            // single stage uses 30 features and two clusters use 12 + 10, best becomes 22 and
            // three clusters must stay below 22.
            if (sum < *best) {
                igxReleaseTreeNodes(multi);
                *multi = list;
                *bestk = k;
                *best = sum;
            } else {
                igxReleaseTreeNodes(&list);
            }
        }
    }

    // Gathers the samples of one leaf and trains its stages; false when the branch ends.
    bool trainLeaf(GxStageTreeNode* leaf, double goal, int L, SplitRecords* records) {
        printf("\nParent node: %s\n\n", nodeName(leaf).c_str());
        printf("*** 1 cluster ***\n");
        // Samples are drawn through tcc, so it has to evaluate the path to this leaf first;
        // performance() later switches to the whole tree.
        tcc->eval = igxEvalStagePath;
        igxSetLeafNode(tcc, leaf);
        int drawn = 0;
        int pos = igxGetRectsmithDataFromVec(s.vecname.c_str(), data, 0, s.npos, tcc, &drawn);
        printf("POS: %d %d %f\n", pos, drawn, drawn > 0 ? (double)pos / drawn : 0.0);
        if (pos < 1)
            gxError(GX_ERR_GENERAL, func, "Unable to obtain positive samples", __FILE__, __LINE__);
        fflush(stdout);
        // Keeps the requested ratio when fewer positives were obtained: with npos 1000, nneg 3000
        // and pos 800, 2400 negatives are wanted. The result is truncated.
        int wanted = (int)((float)pos * ((float)s.nneg / (float)s.npos));
        // A chain at its stage count ends here whatever its false-alarm rate: drawing the
        // negatives (the slowest draw of the run, at the cascade's lowest rate) would tell
        // nothing.
        if (L == 1 && tcc->next_idx == s.nstages) {
            // Recorded although no negatives are drawn here, because performance() needs the
            // number.
            lastWanted = wanted;
            printf("Required number of stages achieved. Branch training terminated.\n");
            return false;
        }
        double fa = 0;
        bool ranOut = false;
        Timer bt;
        int neg = igxGetRectsmithDataFromBG(bgvec(), wanted, data, pos, tcc, &fa, &ranOut);
        printf("NEG: %d %g\n", neg, fa);
        printf("BACKGROUND PROCESSING TIME: %.2f\n", bt.elapsed());
        lastWanted = wanted;
        // The walk ended without the negatives asked for: no stage is trained on what is
        // left, and the rate it measured says nothing about the goal.
        if (ranOut) {
            printf("Background windows ran out: %d of %d negative samples obtained. "
                   "Branch training terminated.\n",
                   neg, wanted);
            return false;
        }
        if (neg < 1)
            gxError(GX_ERR_GENERAL, func, "Unable to obtain negative samples", __FILE__, __LINE__);
        // Checked before the costly precalculation: the samples reaching this leaf already pass at
        // a rate no higher than the goal, so the branch needs no further stage.
        if (goal >= fa) {
            printf("Required leaf false alarm rate achieved. Branch training terminated.\n");
            return false;
        }
        // Positives occupy samples 0 to pos - 1 and negatives follow. The count must be set before
        // precalculation and training, which work on the samples present.
        igxSetSampleCount(data, pos + neg);
        setTrainingWeights(data, s, pos, pos, neg);
        fflush(stdout);
        Timer pt;
        igxPrecalculate(data, features, s.mem);
        printf("Precalculation time: %.2f\n", pt.elapsed());

        // The record is stored before the training so that its node is released if an error is
        // raised. The reference taken next stays valid because each call adds just one record.
        records->list.push_back(SplitRecord{leaf, igxCreateTreeCascadeNode(), nullptr, 1, 0});
        SplitRecord& rec = records->list.back();
        fflush(stdout);
        Timer st;
        rec.single->stage = trainStage(nullptr, 0);
        printf("Stage training time: %.2f\n", st.elapsed());
        // Unlike a cluster's stage, the single stage has no fallback, so a null result ends the
        // whole training.
        if (!rec.single->stage)
            gxError(GX_ERR_GENERAL, func,
                    "Stage training did not reach the maximum false alarm rate", __FILE__,
                    __LINE__);
        int used = igxStageNodeCount(rec.single->stage);
        printf("Number of used features: %d\n", used);
        int best = used, bestk = 1;
        GxStageTreeNode* multi = nullptr;
        cluster(pos, neg, rec.single->stage, &best, &bestk, &multi);
        rec.multi = multi;
        rec.k = bestk;
        // If one stage used 30 features and the best clustering 22, the gain is about 1.36;
        // without a clustering it is 1.
        rec.gain = (float)used / (float)best;
        return true;
    }

    // Hands out the remaining splits greedily, highest gain first. Each round releases one variant
    // of the picked record, which takes it out of the search, so the loop ends with one variant
    // per record. It relies on igxReleaseTreeNodes clearing the pointer.
    void chooseSplits(SplitRecords* records) {
        for (;;) {
            SplitRecord* pick = nullptr;
            for (SplitRecord& r : records->list)
                if (r.single && r.multi && r.gain > 0 && (!pick || r.gain > pick->gain)) pick = &r;
            if (!pick) return;
            // With maxtreesplits 3 and 2 splits used, a record with k 2 still fits, while one with
            // k 3 falls back to its single stage.
            if (s.maxtreesplits < 0 || pick->k <= s.maxtreesplits - splits + 1) {
                igxReleaseTreeNodes(&pick->single);
                splits += pick->k - 1;
            } else {
                igxReleaseTreeNodes(&pick->multi);
            }
        }
    }

    // A stage that cannot be written ends the training: a later run would stop loading there.
    void saveStage(const GxStageTreeNode* node) {
        std::string path = igxStageFilePath(s.dirname.c_str(), node->idx);
        // The next sibling has no number yet, but writeLevel numbers siblings consecutively, so it
        // will be idx + 1. For siblings 4 and 5 under stage 3 the links are 3 and 5, then 3 and
        // -1.
        const std::string links = gx::format("\n%d\n%d\n", node->parent ? node->parent->idx : -1,
                                             node->next ? node->idx + 1 : -1);
        if (!writeStageFile(path, node->stage, links.c_str())) {
            printf("Failed to save classifier into %s\n", path.c_str());
            std::string msg = "Failed to save classifier into " + path;
            gxError(GX_ERR_GENERAL, func, msg.c_str(), __FILE__, __LINE__);
        }
    }

    // Links the level's stages into the cascade, writes them and returns the new leaves.
    GxStageTreeNode* writeLevel(SplitRecords* records) {
        // Collects the new nodes of all records through next_leaf, across different parents. With
        // no records it stays null, which ends the training loop.
        GxStageTreeNode* leaves = nullptr;
        GxStageTreeNode** tail = &leaves;
        for (SplitRecord& r : records->list) {
            GxStageTreeNode* nodes = r.multi ? r.multi : r.single;
            bool split = r.multi != nullptr;
            // From here the cascade owns the nodes; clearing the record first prevents a second
            // release if saving a stage raises an error.
            r.multi = r.single = nullptr;
            if (r.parent)
                r.parent->child = nodes;
            else if (!tcc->root)
                tcc->root = nodes;
            for (GxStageTreeNode* node = nodes; node; node = node->next) {
                *tail = node;
                tail = &node->next_leaf;
                node->next_leaf = nullptr;
                node->parent = r.parent;
                // The number must be set before saveStage, which takes both the file path and the
                // sibling link from it.
                node->idx = tcc->next_idx++;
                saveStage(node);
            }
            printf("\nParent node: %s\n", nodeName(r.parent).c_str());
            printf("Chosen number of splits: %d\n\n", split ? r.k - 1 : 0);
        }
        printf("Total number of splits: %d\n", splits);
        igxPrintStageTree(tcc->root);
        return leaves;
    }

    void performance() {
        printf("\nCascade performance\n");
        // Evaluates the complete tree instead of the single path that trainLeaf selected.
        tcc->eval = igxEvalStageTree;
        int drawn = 0;
        int pos = igxGetRectsmithDataFromVec(s.vecname.c_str(), data, 0, s.npos, tcc, &drawn);
        printf("POS: %d %d %f\n", pos, drawn, drawn >= 1 ? (double)pos / drawn : 0.0);
        if (pos < 1) fprintf(stderr, "Warning: unable to obtain positive samples\n");
        // Falls back to nneg when no leaf was visited, as with nstages 0.
        int wanted = lastWanted >= 0 ? lastWanted : s.nneg;
        double fa = 0;
        Timer bt;
        int neg = igxGetRectsmithDataFromBG(bgvec(), wanted, data, pos, tcc, &fa);
        printf("NEG: %d %g\n", neg, fa);
        printf("BACKGROUND PROCESSING TIME: %.2f\n", bt.elapsed());
        if (neg < 1) fprintf(stderr, "Warning: unable to obtain negative samples\n");
    }
};

} // namespace

// The overall rate maxfalsealarm ^ nstages is shared equally among the permitted leaves. With 0.5,
// 10 stages and 3 splits it is 0.000977 / 4, about 0.000244.
double igxLeafFalseAlarmGoal(const GxRectsmithSettings& s) {
    // No splits and unlimited splits (negative) both count as one leaf.
    int L = s.maxtreesplits < 1 ? 1 : s.maxtreesplits + 1;
    return std::pow((double)s.maxfalsealarm, (double)s.nstages) / L;
}

// Resumes from the stages already in the directory, grows the tree level by level, converts the
// directory to XML and measures the result. With nstages 0 or less it only measures the loaded
// cascade.
void gxCreateTreeCascadeClassifier(const GxRectsmithSettings& s) {
    const GxSize window(s.winwidth, s.winheight);
    double goal = igxLeafFalseAlarmGoal(s);
    int L = s.maxtreesplits < 1 ? 1 : s.maxtreesplits + 1;
    printf("Required leaf false alarm rate: %g\n", goal);
    int total = s.npos + s.nneg;
    // Both buffers have room for every sample; cluster() narrows their column counts as needed.
    GxMatPtr labels(gxCreateMat(1, total, GX_32SC1));
    GxMatPtr idx(gxCreateMat(1, total, GX_32FC1));
    TreeCascadeTrainer t{s};
    GxHaarPtr<GxStageTree> tcc(igxLoadTreeCascadeClassifier(s.dirname.c_str(), window, &t.splits));
    GxStageTreeNode* leaves = igxFindDeepestLeaves(tcc.get());
    igxPrintStageTree(tcc->root);
    GxHaarFeatureSetPtr features(
        igxEnumerateHaarFeatures(s.winwidth, s.winheight, s.mode, s.symmetric));
    printf("Number of features used : %d\n", features->count);
    GxHaarSampleSetPtr data(igxCreateRectsmithData(s.winwidth, s.winheight, total));
    t.tcc = tcc.get();
    t.features = features.get();
    t.data = data.get();
    t.labels = labels.get();
    t.idx = idx.get();

    BgReadersGuard bg{!s.bgvecfile};
    bool bgReady = s.bgvecfile ||
                   igxStartBgReaders(s.hasBg ? s.bgname.c_str() : nullptr, s.winwidth, s.winheight);
    // Missing background images are an error only if stages are to be trained.
    if (!bgReady && s.nstages > 0)
        gxError(GX_ERR_GENERAL, t.func, "Unable to read negative images", __FILE__, __LINE__);
    if (s.nstages > 0) {
        checkCascadeFolder(s.dirname, t.func);
        for (;;) {
            // Lives for one level, so leftovers are released before the next level starts.
            SplitRecords records;
            GxStageTreeNode* leaf = leaves;
            do {
                // The result can be ignored: a branch that ends adds no record and so yields no
                // new leaf.
                t.trainLeaf(leaf, goal, L, &records);
            } while (leaf && (leaf = leaf->next_leaf) != nullptr);
            t.chooseSplits(&records);
            leaves = t.writeLevel(&records);
            if (!leaves) break;
        }
        // Reads the stage files back from the directory, so stages of earlier runs are included.
        convertToXml(s.dirname, window, t.func);
    }
    t.performance();
}

// Trains a plain chain of stages, keeping those already on disk. Apart from errors raised by the
// functions it calls, a failure is printed and ends the run; stage files written before it remain
// for a later run.
void gxTrainLinearCascade(const GxRectsmithSettings& s) {
    const GxSize window(s.winwidth, s.winheight);
    if (!igxStartBgReaders(s.bgname.c_str(), s.winwidth, s.winheight)) {
        printf("FAILED TO INITIALIZE BACKGROUND READERS\n");
        return;
    }
    BgReadersGuard bg{true};
    GxHaarSampleSetPtr data(igxCreateRectsmithData(s.winwidth, s.winheight, s.npos + s.nneg));
    GxHaarFeatureSetPtr features(
        igxEnumerateHaarFeatures(s.winwidth, s.winheight, s.mode, s.symmetric));
    printf("Number of features used : %d\n", features->count);
    // Created with nstages slots, then the count is reset so that it tells how many stages are
    // filled and evaluated.
    GxHaarPtr<GxHaarStageChain> chain(igxCreateStageChain(std::max(s.nstages, 0)));
    chain->count = 0;
    for (int i = 0; i < s.nstages; i++) {
        std::string path = igxStageFilePath(s.dirname.c_str(), i);
        // Null means the file is missing or incomplete, and the stage is trained below; a damaged
        // file raises an error.
        GxHaarStage* loaded = igxLoadCARTStageHaarClassifier(path.c_str(), window);
        if (!igxMakeDirPath(path.c_str())) {
            // The stage is not in the chain yet, so it must be released here.
            if (loaded) loaded->release((GxHaarOps**)&loaded);
            printf("UNABLE TO CREATE DIRECTORY: %s\n", path.c_str());
            break;
        }
        if (loaded) {
            printf("STAGE: %d LOADED.\n", i);
            chain->classifier[chain->count++] = loaded;
            continue;
        }
        printf("STAGE: %d\n", i);
        int drawn = 0;
        int pos = igxGetRectsmithDataFromVec(s.vecname.c_str(), data.get(), 0, s.npos, chain.get(),
                                             &drawn);
        printf("POS: %d %d %f\n", pos, drawn, drawn > 0 ? (double)pos / drawn : 0.0);
        if (pos < 1) {
            printf("UNABLE TO OBTAIN POS SAMPLES\n");
            break;
        }
        double fa = 0;
        Timer bt;
        // Asks for the full nneg even when fewer positives were obtained, unlike the tree trainer,
        // which scales the number.
        int neg = igxGetRectsmithDataFromBG(nullptr, s.nneg, data.get(), pos, chain.get(), &fa);
        printf("NEG: %d %g\n", neg, fa);
        printf("BACKGROUND PROCESSING TIME: %.2f\n", bt.elapsed());
        if (neg < 1) {
            printf("UNABLE TO OBTAIN NEG SAMPLES\n");
            break;
        }
        igxSetSampleCount(data.get(), pos + neg);
        setTrainingWeights(data.get(), s, pos, pos, neg);
        Timer pt;
        igxPrecalculate(data.get(), features.get(), s.mem);
        printf("PRECALCULATION TIME: %.2f\n", pt.elapsed());
        Timer st;
        GxHaarStage* stage = igxTrainHaarStage(s.nsplits, s.boosttype, data.get(), nullptr,
                                               features.get(), s.minhitrate, s.maxfalsealarm,
                                               s.symmetric, s.weightfraction, s.stumperror, 0);
        printf("STAGE TRAINING TIME: %.2f\n", st.elapsed());
        if (!stage) {
            printf("UNABLE TO TRAIN STAGE %d\n", i);
            break;
        }
        // The chain takes ownership before the file is written, so a failed save is only reported
        // and the next stage still trains against this one.
        chain->classifier[chain->count++] = stage;
        if (!writeStageFile(path, stage, nullptr))
            printf("FAILED TO SAVE STAGE CLASSIFIER IN FILE %s\n", path.c_str());
    }
    // Any break above leaves the count short, so an unfinished cascade is not converted.
    if (chain->count == s.nstages) convertToXml(s.dirname, window, "gxTrainLinearCascade");
}
