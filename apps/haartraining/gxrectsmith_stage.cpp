// Training one stage: boosted CART trees over Haar features with a threshold that keeps the
// required share of the positives.
#include <algorithm>
#include <memory>

#include "gxrectsmith.h"
#include "gxtrainutil.h"

int igxStageNodeCount(const GxHaarStage* stage) {
    int n = 0;
    for (int i = 0; i < stage->count; i++) n += stage->classifier[i]->count;
    return n;
}

// Truncation rounds down the number of positives that may be lost, so the hit rate is kept. For
// 1000 positives and a rate of 0.995, the float widens to slightly more than 0.995, the product is
// about 4.999995 and the index is 4: four sorted sums come before the chosen one. The clamp covers
// a rate of 0, where the product equals numpos. With numpos 0 the result is still 0, so the caller
// must rule out an empty list first.
int igxStageThresholdIndex(int numpos, float minhitrate) {
    int at = (int)((double)(float)numpos * (1.0 - (double)minhitrate));
    return std::max(0, std::min(at, numpos - 1));
}

// Gives one row per sample and one column per distinct feature of the stage. Columns follow
// ascending feature index, not tree order, and the caller owns the matrix.
GxMat* igxGetUsedValues(GxHaarSampleSet* data, int first, int num, GxHaarFeatureSet* features,
                        const GxHaarStage* stage) {
    std::vector<int> used;
    for (int i = 0; i < stage->count; i++)
        for (int j = 0; j < stage->classifier[i]->count; j++)
            used.push_back(stage->classifier[i]->compidx[j]);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    GxMat* values = gxCreateMat(num, (int)used.size(), GX_32FC1);
    for (int r = 0; r < num; r++)
        for (size_t j = 0; j < used.size(); j++)
            GX_MAT_ELEM(*values, float, r, (int)j) =
                igxNormalizedFeature(data, features->fastfeature + used[j], first + r);
    return values;
}

void igxMirrorHaarTree(GxHaarTree* tree, int winw) {
    for (int i = 0; i < tree->count; i++) {
        GxHaarFeatureSpec& f = tree->feature[i];
        bool upright = f.desc[0] == 'h';
        for (int j = 0; j < GX_HAAR_RECTS && f.rect[j].weight != 0.0f; j++) {
            GxRect& r = f.rect[j].r;
            if (upright) {
                // The old right edge becomes the left one: with winw 24, x 3 and width 6 the new x
                // is 15.
                r.x = winw - r.x - r.width;
            } else {
                // A tilted rectangle is anchored at a corner, so x is reflected without the width,
                // and the sides trade places because they run along opposite diagonals.
                r.x = winw - r.x;
                std::swap(r.width, r.height);
            }
        }
    }
    // The fast form is derived from the rectangles, so it must be rebuilt once they have moved.
    igxHaarFeaturesToOffsets(tree->feature, tree->fastfeature, tree->count, winw + 1);
}

namespace {

typedef GxHaarPtr<GxHaarTree> HaarTreePtr;

struct BoostStateDeleter {
    void operator()(GxBoostState* s) const { igxBoostEnd(&s); }
};

// Holds the buffers and parameters that the rounds of one stage share. Some members point at
// others: evalVals is a header over evalBuf, and cartParams refers to stumpParams and ud. So
// evalBuf must not be reallocated after setup, and the object must stay where it was built.
struct StageTrainer {
    GxHaarSampleSet* data;
    GxMat* sampleIdx;
    int n, m;
    std::vector<int> listed; // the samples taking part
    GxHaarUserData ud;
    GxStumpParams stumpParams;
    GxCartParams cartParams;
    GxMatPtr trainVals;
    std::vector<float> evalBuf;
    GxMat evalVals;

    const int* sumRow(int s) const { return (const int*)GX_MAT_ELEM_PTR(data->sum, s, 0); }
    const int* tiltRow(int s) const { return (const int*)GX_MAT_ELEM_PTR(data->tilted, s, 0); }
    float treeValue(GxHaarTree* tree, int s) const {
        return tree->eval(tree, sumRow(s), tiltRow(s), data->normfactor.data.fl[s]);
    }

    // Relearns the thresholds and leaf values of a mirrored tree node by node over the
    // trimmed samples.
    void relearnMirrored(GxHaarTree* tree, GxMat* trimmed) {
        // cartParams points at this same stumpParams, so the one-column setup below has to be
        // undone before the next tree is trained.
        GxStumpParams saved = stumpParams;
        stumpParams.numcomp = 1;
        stumpParams.getTrainData = nullptr;
        stumpParams.sortedIdx = nullptr;
        stumpParams.userdata = nullptr;
        int num = trimmed ? igxVectorLength(trimmed) : n;
        // Each node is refitted on the whole trimmed list, whichever branch a sample would take.
        // Values are stored at the sample's own index, which is what the trimmed list refers to.
        for (int i = 0; i < tree->count; i++) {
            for (int j = 0; j < num; j++) {
                int s = trimmed ? (int)gxVecF(trimmed, j) : j;
                float raw = igxEvalHaarOffsets(tree->fastfeature + i, sumRow(s), tiltRow(s));
                float nf = data->normfactor.data.fl[s];
                evalBuf[s] = nf != 0.0f ? raw / nf : 0.0f;
            }
            std::unique_ptr<GxStumpModel, GxWeakDeleter> stump(
                gxTrainStumpByPortions(&evalVals, GX_COL_SAMPLE, trainVals.get(), nullptr, nullptr,
                                       nullptr, trimmed, &data->weights, &stumpParams));
            tree->threshold[i] = stump->threshold;
            // A child index of 0 or below marks a leaf whose value sits at the negated index: -2
            // means val[2] and 0 means val[0]. Zero is free for this because the root is no node's
            // child.
            if (tree->left[i] <= 0) tree->val[-tree->left[i]] = stump->left;
            if (tree->right[i] <= 0) tree->val[-tree->right[i]] = stump->right;
        }
        stumpParams = saved;
    }
};

} // namespace

// Adds one tree per round and refits the threshold to the positives' summed scores each time,
// until the false alarm rate is low enough. Returns null when a limit ends the rounds before that;
// otherwise the caller owns the stage.
GxHaarStage* igxTrainHaarStage(int nsplits, int boosttype, GxHaarSampleSet* data, GxMat* sampleIdx,
                               GxHaarFeatureSet* features, float minhitrate, float maxfalsealarm,
                               int symmetric, float weightfraction, int errtype, int maxsplits,
                               int maxrounds) {
    const char* border = "+----+----+-+---------+---------+---------+---------+\n";
    printf("%s", border);
    printf("|  N |%%SMP|F|  ST.THR |    HR   |    FA   | EXP. ERR|\n");
    printf("%s", border);

    StageTrainer t;
    t.data = data;
    t.sampleIdx = sampleIdx;
    t.n = igxSampleCount(data);
    t.m = sampleIdx ? igxVectorLength(sampleIdx) : t.n;
    GX_Assert(t.m > 0 && nsplits >= 1);
    t.listed.resize(t.m);
    for (int j = 0; j < t.m; j++) t.listed[j] = sampleIdx ? (int)gxVecF(sampleIdx, j) : j;
    t.ud = GxHaarUserData{data, features};
    GxStumpParams& sp = t.stumpParams;
    sp.stumptype = boosttype == GX_DABCLASS ? GX_STUMP_CLASSIFICATION : GX_STUMP_REGRESSION;
    // These two boosting types fit least squares whatever errtype says.
    sp.error = boosttype == GX_LBCLASS || boosttype == GX_GABCLASS ? GX_ERR_LSQ : errtype;
    sp.portion = 100;
    sp.numcomp = features->count;
    sp.getTrainData = igxPrecalcValues;
    sp.sortedIdx = data->idxcache;
    sp.userdata = &t.ud;
    GxCartParams& cp = t.cartParams;
    cp.count = nsplits;
    cp.stumpTrainParams = &sp;
    cp.stumpConstructor = gxTrainStumpByPortions;
    cp.splitIdx = igxSplitByHaarFeature;
    cp.userdata = &t.ud;
    t.trainVals.reset(gxCreateMat(1, t.n, GX_32FC1));
    t.evalBuf.assign(t.n, 0.0f);
    gxInitMatHeader(&t.evalVals, 1, t.n, GX_32FC1, t.evalBuf.data());

    std::vector<HaarTreePtr> trees;
    std::vector<float> stageSum(t.n, 0.0f), posSums;
    std::unique_ptr<GxBoostState, BoostStateDeleter> state(
        igxBoostStart(&data->cls, t.trainVals.get(), &data->weights, sampleIdx, boosttype));
    int nodes = 0;
    float threshold = 0.0f, falseAlarm = 1.0f;
    for (int round = 1;; round++) {
        GxMat* trimmedRaw = gxTrimWeights(&data->weights, sampleIdx, weightfraction);
        // Trimming may hand back sampleIdx itself, which belongs to the caller, so only a
        // different list is owned and freed here.
        GxMatPtr trimmedOwned(trimmedRaw != sampleIdx ? trimmedRaw : nullptr);
        int smp = (trimmedRaw ? igxVectorLength(trimmedRaw) : t.n) * 100 / t.m;

        std::unique_ptr<GxCartModel, GxWeakDeleter> cart(
            gxTrainCART(data->valcache, GX_ROW_SAMPLE, t.trainVals.get(), nullptr, nullptr, nullptr,
                        trimmedRaw, &data->weights, &cp));
        HaarTreePtr tree(igxCreateHaarTree(nsplits));
        igxHaarTreeFromCART(tree.get(), cart.get(), features);
        nodes += tree->count;
        cart.reset();

        // The new tree is not yet in the list, so an odd size picks the second, fourth and later
        // even rounds.
        bool flipped = symmetric && trees.size() % 2 == 1;
        if (flipped) {
            igxMirrorHaarTree(tree.get(), data->winw);
            t.relearnMirrored(tree.get(), trimmedRaw);
        }
        trimmedOwned.reset();

        // The boosting step needs the tree's unscaled outputs, so they are gathered before the
        // leaves are multiplied by alpha.
        for (int s : t.listed) t.evalBuf[s] = t.treeValue(tree.get(), s);
        float alpha =
            igxBoostNext(&t.evalVals, &data->cls, t.trainVals.get(), &data->weights, state.get());
        // A tree with count splits has count + 1 leaves, hence the inclusive bound.
        for (int i = 0; i <= tree->count; i++) {
            float v = tree->val[i];
            if (boosttype == GX_RABCLASS) v = igxClampedLogit(v);
            tree->val[i] = alpha * v;
        }
        // The leaves are now scaled, so adding this tree alone keeps the running sum equal to the
        // whole stage's output.
        for (int s : t.listed) stageSum[s] += t.treeValue(tree.get(), s);
        trees.push_back(std::move(tree));

        posSums.clear();
        int numneg = 0;
        for (int s : t.listed) {
            if (data->cls.data.fl[s] == 1.0f)
                posSums.push_back(stageSum[s]);
            else
                numneg++;
        }
        int numpos = (int)posSums.size();
        std::sort(posSums.begin(), posSums.end());
        threshold = numpos > 0 ? posSums[igxStageThresholdIndex(numpos, minhitrate)] : 0.0f;

        int hits = 0, falseHits = 0, errors = 0;
        for (int s : t.listed) {
            bool object = data->cls.data.fl[s] == 1.0f;
            if (igxStageAccepts(stageSum[s], threshold)) (object ? hits : falseHits)++;
            // This error is measured against a fixed cut at zero, not against the stage threshold,
            // so it can move differently from the two rates.
            if ((stageSum[s] >= 0.0f) != object) errors++;
        }
        float hitRate = numpos > 0 ? (float)hits / numpos : 0.0f;
        // Without negatives the rate is 0, which meets any target of 0 or more and ends training
        // after this round.
        falseAlarm = numneg > 0 ? (float)falseHits / numneg : 0.0f;
        float expErr = (float)errors / t.m;
        printf("|%4d|%3d%%|%c|%9f|%9f|%9f|%9f|\n", (int)trees.size(), smp, flipped ? '+' : '-',
               threshold, hitRate, falseAlarm, expErr);
        printf("%s", border);
        fflush(stdout);

        // The target is tested before the limits, so a tree that reaches it in the last permitted
        // round still counts as success.
        if (falseAlarm <= maxfalsealarm) break;
        // A maxsplits of 0 means no limit. The test follows a complete tree, so the total can
        // overshoot: a limit of 10 with three-node trees stops at 12.
        if (maxsplits && nodes >= maxsplits) break;
        if (round >= maxrounds) {
            fprintf(stderr,
                    "Stage training stopped: false alarm rate %f is still above %f after %d "
                    "trees.\n",
                    falseAlarm, maxfalsealarm, round);
            break;
        }
    }
    state.reset();
    if (!(falseAlarm <= maxfalsealarm)) return nullptr;
    GxHaarStage* stage = igxCreateHaarStage((int)trees.size(), threshold);
    // Ownership passes from the smart pointers to the stage, in training order.
    for (size_t i = 0; i < trees.size(); i++) stage->classifier[i] = trees[i].release();
    return stage;
}
