// Training, tuning, evaluation and release of the boosted-tree classifier.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "gxbtclassifier_internal.h"
#include "gycore/array.h"

namespace {

// Funnels this file's errors into gxError; being noreturn, it lets the checks below carry on
// without a return value after a failed test.
[[noreturn]] void fail(int status, const char* func, const char* message) {
    gxError(status, func, message, __FILE__, __LINE__);
}

// A 1 x 1 matrix counts as a vector too, since one dimension of 1 is enough.
bool isVector(const GxMat* m) {
    return GX_IS_MAT(m) && (m->rows == 1 || m->cols == 1);
}

// The training matrix and the classes must be float matrices of the same sample count.
void checkTrainingSet(const char* func, const GxMat* trainData, int flags,
                      const GxMat* trainClasses) {
    if (!GX_IS_MAT(trainData) || GX_MAT_TYPE(trainData->type) != GX_32FC1)
        fail(GX_ERR_UNSUPPORTED_FORMAT, func, "Invalid trainData");
    if (!isVector(trainClasses) || GX_MAT_TYPE(trainClasses->type) != GX_32FC1)
        fail(GX_ERR_UNSUPPORTED_FORMAT, func, "Invalid trainClasses");
    // The sample count is read from the side chosen by the layout bit: with a 100 x 5 matrix, row
    // samples need 100 classes and column samples need 5.
    int m = GX_IS_ROW_SAMPLE(flags) ? trainData->rows : trainData->cols;
    if (igxVectorLength(trainClasses) != m)
        fail(GX_ERR_UNMATCHED_SIZES, func, "Incorrect trainData and trainClasses sizes");
}

// A vector header over sample s of the training matrix.
GxMat sampleVector(const GxBtTrainer* t, int s) {
    // No values are copied: the header points into trainData, so it is valid only while that
    // matrix lives. In the column layout sample s starts s * sizeof(float) bytes into the first
    // row, byte 8 for sample 2, and the matrix step leads from one feature to the next.
    const GxMat* d = t->trainData;
    GxMat v;
    if (GX_IS_ROW_SAMPLE(t->flags))
        gxInitMatHeader(&v, 1, d->cols, GX_32FC1, d->data.ptr + (size_t)s * d->step);
    else
        gxInitMatHeader(&v, d->rows, 1, GX_32FC1, d->data.ptr + (size_t)s * sizeof(float), d->step);
    return v;
}

// ystep is a distance in bytes, which lets the same read serve a row or a column of classes. s
// must lie in 0 .. m-1.
float response(const GxBtTrainer* t, int s) {
    return *(const float*)(t->ydata + (size_t)s * t->ystep);
}

// A difference of exactly 0 gives 0, so a sample already fitted pulls in neither direction.
float sign(float v) {
    return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f;
}

// Element count / 2 of the values sorted ascending; the values are reordered.
float median(std::vector<float>& v) {
    // The vector must not be empty. With an even count this picks the upper of the two middle
    // values, so 1, 2, 3, 4 gives element 2, which is 3, and no average is taken.
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// A tree with count inner nodes has count + 1 leaves, hence the inclusive bound; one split means
// val[0] and val[1].
template <typename F> void mapLeaves(GxCartModel* tree, F f) {
    for (int i = 0; i <= tree->count; i++) tree->val[i] = f(tree->val[i]);
}

// Fits the tree to the working responses in t->y, so a step must fill y for the samples in use
// before calling this. A null sampleIdx puts no restriction on the samples. The returned owner
// frees the tree if a later part of the step fails.
GxCartPtr trainTree(GxBtTrainer* t, GxMat* sampleIdx) {
    return GxCartPtr(gxTrainCART(t->trainData, t->flags, t->y.get(), nullptr, nullptr, nullptr,
                                 sampleIdx, t->weights.get(), &t->cartParams));
}

// Samples of a tree's leaves: the listed samples grouped by the leaf they reach.
std::vector<std::vector<int>> samplesByLeaf(const GxBtTrainer* t, GxCartModel* tree,
                                            const std::vector<int>& samples) {
    // Leaves that no listed sample reaches keep an empty list, which callers must handle, as
    // trimming can leave out samples. Within a leaf the samples keep their listed order.
    std::vector<std::vector<int>> leaves(tree->count + 1);
    for (int s : samples) {
        GxMat v = sampleVector(t, s);
        leaves[(int)gxEvalCARTClassifierIdx(tree, &v)].push_back(s);
    }
    return leaves;
}

// ---- trimming of the logistic steps ----------------------------------------------------

// The samples to train a tree on, selected by the values h of the samples taking part
// (in their order) as weight trimming selects by weight; all of them with a rate of 1 or
// more, and also when the threshold run starts at the lightest value.
struct Selection {
    bool trimmed = false;
    std::vector<int> samples;
    GxMatPtr list; // the kept samples as a GX_32FC1 list, when trimmed
};

// h[j] belongs to t->samples[j], not to sample number j. Example with rate 0.5 and h = 1, 2, 3, 4:
// the total is 10 and c starts at 5, then falls to 4, 2 and -1, so the run stops at k = 2, the
// threshold d is 3 and the samples with 3 and 4 are kept.
Selection selectByValues(const GxBtTrainer* t, const std::vector<float>& h) {
    Selection sel;
    sel.samples = t->samples;
    int n = (int)h.size();
    float rate = t->param[1];
    // Written as a negated comparison so that a NaN rate also means no trimming.
    if (!(rate < 1.0f) || n == 0) return sel;
    std::vector<float> sorted(h);
    float total = 0.0f;
    for (float v : h) total += v;
    std::sort(sorted.begin(), sorted.end());
    float c = (1.0f - rate) * total;
    int k = 0;
    // Stopping at n - 1 keeps sorted[k] inside the array even when rounding, or a rate of 0 or
    // less, leaves c above 0 to the end; the largest value then becomes the threshold.
    while (k < n - 1) {
        c -= sorted[k];
        if (!(c > 0.0f)) break;
        k++;
    }
    float d = sorted[k];
    // Moves back to the first value equal to d. If that is the lightest value of all, the test h
    // >= d would keep every sample, so the untrimmed selection is returned and no list is built.
    int r = k;
    while (r > 0 && sorted[r - 1] == d) r--;
    if (r == 0) return sel;
    sel.trimmed = true;
    sel.samples.clear();
    // Selecting from h rather than from the sorted copy keeps the samples in their original order
    // and takes in all ties at the threshold.
    for (int j = 0; j < n; j++)
        if (h[j] >= d) sel.samples.push_back(t->samples[j]);
    sel.list.reset(gxCreateMat(1, (int)sel.samples.size(), GX_32FC1));
    for (size_t j = 0; j < sel.samples.size(); j++) sel.list->data.fl[j] = (float)sel.samples[j];
    return sel;
}

// total is the number of samples taking part, which gxBtStart guarantees to be above 0.
double percentOf(size_t used, int total) {
    return 100.0 * (double)used / total;
}

// Leaf values (sum of z) / (sum of h) times scale over the selected samples reaching each
// leaf; 0 where the sum of h is not above 0.
void newtonLeaves(const GxBtTrainer* t, GxCartModel* tree, const Selection& sel,
                  const std::vector<float>& hOfSample, float scale) {
    // The leaf values that CART training left in the tree are replaced; only its splits are kept.
    // Both sums run over the trimmed selection, so samples that were trimmed away affect neither
    // the splits nor the values.
    std::vector<std::vector<int>> leaves = samplesByLeaf(t, tree, sel.samples);
    for (int leaf = 0; leaf <= tree->count; leaf++) {
        float sz = 0.0f, sh = 0.0f;
        for (int s : leaves[leaf]) {
            sz += t->y->data.fl[s];
            sh += hOfSample[s];
        }
        // The test guards the division for leaves without samples and for leaves whose h values
        // are all 0. With z summing to 3, h to 2 and a scale of 0.5, the leaf becomes 0.75.
        tree->val[leaf] = sh > 0.0f ? scale * sz / sh : 0.0f;
    }
}

// ---- steps by type ---------------------------------------------------------------------

void twoClassStep(GxBtTrainer* t, GxCartPtr* trees) {
    GxMat* list = gxTrimWeights(t->weights.get(), t->partIdx.get(), t->param[1]);
    // The trimming call may hand back partIdx itself, which the trainer owns, so only a different
    // list is taken over here; owning partIdx as well would free it twice.
    GxMatPtr ownList(list != t->partIdx.get() ? list : nullptr);
    int used = list ? igxVectorLength(list) : t->m;
    printf("Used samples %%: %g\n", percentOf(used, t->numsamples));
    trees[0] = trainTree(t, list);
    GxCartModel* tree = trees[0].get();
    GxMatPtr eval(gxCreateMat(1, t->m, GX_32FC1));
    // The tree is run on all m samples, not just those it was trained on, because the classes,
    // responses and weights handed to igxBoostNext are vectors of length m.
    for (int s = 0; s < t->m; s++) {
        GxMat v = sampleVector(t, s);
        eval->data.fl[s] = gxEvalCARTClassifier(tree, &v);
    }
    float a =
        igxBoostNext(eval.get(), t->trainClasses, t->y.get(), t->weights.get(), t->boost.get());
    // The leaves are changed only after the outputs for igxBoostNext were collected, so the weight
    // update sees the tree as trained. Scaling by the returned factor here means evaluation can
    // simply add trees up.
    mapLeaves(tree, [a](float v) { return v * a; });
    if (t->type == GX_RABCLASS) mapLeaves(tree, igxClampedLogit);
}

void binLogStep(GxBtTrainer* t, GxCartPtr* trees) {
    // The same values are kept in two orders: h follows the list of samples for selectByValues,
    // hOfSample is indexed by sample number for newtonLeaves.
    std::vector<float> h(t->samples.size()), hOfSample(t->m);
    for (size_t j = 0; j < t->samples.size(); j++) {
        int s = t->samples[j];
        // Maps class 0 to -2 and class 1 to 2. With an output of 0 and class 1, d is 1, z is 2 / 2
        // = 1 and h is 1 * (2 - 1) = 1.
        float ystar = 4.0f * response(t, s) - 2.0f;
        float c = t->f[s] * ystar;
        // The cap keeps expf finite for samples that are already well classified; their z is then
        // about 3e-8 in size instead of exactly 0. Large negative products need no cap, as d goes
        // to 0 and z to ystar.
        float d = expf(std::min(c, 18.0f));
        float z = ystar / (1.0f + d);
        t->y->data.fl[s] = z;
        h[j] = hOfSample[s] = fabsf(z) * (2.0f - fabsf(z));
    }
    Selection sel = selectByValues(t, h);
    if (sel.trimmed) printf("Used samples %%: %g\n", percentOf(sel.samples.size(), t->numsamples));
    trees[0] = trainTree(t, sel.trimmed ? sel.list.get() : t->partIdx.get());
    newtonLeaves(t, trees[0].get(), sel, hOfSample, 1.0f);
}

// Probability of class c for one sample from its outputs F[0 .. k-1]; 0 when another
// class leads by 18 or more, or the normaliser reaches 1e8.
float classProbability(const float* F, int k, int c) {
    const float limit = 1e8f;
    // Starts at 1 for class c's own term, exp(0). For outputs 2 and 0, class 0 gets 1 / (1 +
    // exp(-2)), about 0.88, and class 1 gets 1 / (1 + exp(2)), about 0.12. Working with
    // differences avoids exponentials of the raw outputs.
    float l = 1.0f;
    for (int i = 0; i < k; i++) {
        if (i == c) continue;
        float diff = F[i] - F[c];
        // Tested before expf, so a large lead cannot overflow to infinity.
        if (diff >= 18.0f) return 0.0f;
        float term = expf(diff);
        if (l + term >= limit) return 0.0f;
        l += term;
    }
    return 1.0f / l;
}

void multiLogStep(GxBtTrainer* t, GxCartPtr* trees) {
    int k = t->numclasses;
    std::vector<float> h(t->samples.size()), hOfSample(t->m);
    // The outputs in t->f stay fixed during this loop, since igxBtNext adds the new trees only
    // after the step returns. The k trees of one iteration are therefore fitted to the same
    // probabilities, whatever their order; t->y is refilled for each class.
    for (int c = 0; c < k; c++) {
        for (size_t j = 0; j < t->samples.size(); j++) {
            int s = t->samples[j];
            float p = classProbability(&t->f[(size_t)s * k], k, c);
            // z is 1 - p for the sample's own class and -p for the others, and h comes to p * (1 -
            // p) either way. With three classes and equal outputs, p is 1/3, z is 2/3 or -1/3 and
            // h is 2/9.
            float z = (response(t, s) == (float)c ? 1.0f : 0.0f) - p;
            t->y->data.fl[s] = z;
            h[j] = hOfSample[s] = fabsf(z) * (1.0f - fabsf(z));
        }
        Selection sel = selectByValues(t, h);
        if (sel.trimmed)
            printf("k: %d Used samples %%: %g\n", c, percentOf(sel.samples.size(), t->numsamples));
        trees[c] = trainTree(t, sel.trimmed ? sel.list.get() : t->partIdx.get());
        newtonLeaves(t, trees[c].get(), sel, hOfSample, (float)(k - 1) / k);
    }
}

void sqRegStep(GxBtTrainer* t, GxCartPtr* trees) {
    // Residuals are written for all m samples, but the outputs of samples outside the list are not
    // updated, so only those named in partIdx may be used for training. The leaf values from CART
    // training are kept as they are.
    for (int s = 0; s < t->m; s++) t->y->data.fl[s] = response(t, s) - t->f[s];
    trees[0] = trainTree(t, t->partIdx.get());
}

// Leaf value of the robust regressions from the residuals of its samples (not empty).
typedef float (*LeafFunc)(std::vector<float>& residuals, float delta);

// The second parameter exists only to match LeafFunc.
float medianLeaf(std::vector<float>& r, float) {
    return median(r);
}

float huberLeaf(std::vector<float>& r, float delta) {
    float med = median(r);
    float sum = 0.0f;
    // Each deviation from the median is limited to delta in size before averaging, which bounds
    // the pull of outliers. Residuals 0, 1 and 10 with delta 2 have median 1 and limited
    // deviations -1, 0 and 2, giving 1 + 1/3.
    for (float v : r) sum += sign(v - med) * std::min(delta, fabsf(v - med));
    return med + sum / (float)r.size();
}

// Residuals are taken against the outputs before this tree is added, as igxBtNext updates t->f
// later. Leaves without samples get 0, because the leaf functions need at least one residual.
void robustLeaves(const GxBtTrainer* t, GxCartModel* tree, LeafFunc leafValue, float delta) {
    std::vector<std::vector<int>> leaves = samplesByLeaf(t, tree, t->samples);
    for (int leaf = 0; leaf <= tree->count; leaf++) {
        std::vector<float> r;
        for (int s : leaves[leaf]) r.push_back(response(t, s) - t->f[s]);
        tree->val[leaf] = r.empty() ? 0.0f : leafValue(r, delta);
    }
}

void absRegStep(GxBtTrainer* t, GxCartPtr* trees) {
    // The tree is grown on the signs of the residuals only, so the splits ignore their size; the
    // leaf values are then replaced by medians of the real residuals.
    for (int s : t->samples) t->y->data.fl[s] = sign(response(t, s) - t->f[s]);
    trees[0] = trainTree(t, t->partIdx.get());
    robustLeaves(t, trees[0].get(), medianLeaf, 0.0f);
}

void huberStep(GxBtTrainer* t, GxCartPtr* trees) {
    std::vector<float> absr;
    // For this type param[1] is a quantile, not a trimming rate. With 5 samples and 0.5, the
    // position is floor(4 * 0.5) = 2, so delta is the third smallest absolute residual. It is
    // found anew in each iteration.
    for (int s : t->samples) absr.push_back(fabsf(response(t, s) - t->f[s]));
    std::sort(absr.begin(), absr.end());
    // The quantile's position is kept inside the list whatever the rate.
    double pos = std::floor((double)(absr.size() - 1) * t->param[1]);
    // The negated test also catches NaN, which would otherwise reach the conversion to an index.
    if (!(pos >= 0.0)) pos = 0.0;
    pos = std::min(pos, (double)(absr.size() - 1));
    float delta = absr[(size_t)pos];
    for (int s : t->samples) {
        float r = response(t, s) - t->f[s];
        t->y->data.fl[s] = sign(r) * std::min(fabsf(r), delta);
    }
    trees[0] = trainTree(t, t->partIdx.get());
    robustLeaves(t, trees[0].get(), huberLeaf, delta);
}

typedef void (*StepFunc)(GxBtTrainer* t, GxCartPtr* trees);
// Indexed by the type number, so the order must match the type constants and the parallel tables
// initTable and evalTable.
const StepFunc stepTable[9] = {twoClassStep, twoClassStep, twoClassStep, twoClassStep, binLogStep,
                               multiLogStep, sqRegStep,    absRegStep,   huberStep};

// ---- initial values ----------------------------------------------------------------------

typedef void (*InitFunc)(const GxBtTrainer* t, float* init);

std::vector<float> responsesTakingPart(const GxBtTrainer* t) {
    std::vector<float> v;
    for (int s : t->samples) v.push_back(response(t, s));
    return v;
}

// Summed in double to limit rounding over many samples, and divided by the samples taking part,
// not by m.
float meanResponse(const GxBtTrainer* t) {
    double sum = 0.0;
    for (int s : t->samples) sum += response(t, s);
    return (float)(sum / t->numsamples);
}

void zeroInit(const GxBtTrainer* t, float* init) {
    std::fill(init, init + t->numclasses, 0.0f);
}
void binLogInit(const GxBtTrainer* t, float* init) {
    // The output is kept on half the log-odds scale, because binLogStep multiplies it by 2 or -2
    // inside the exponential; the logit of the mean class is halved to match.
    init[0] = 0.5f * igxClampedLogit(meanResponse(t));
}
void meanInit(const GxBtTrainer* t, float* init) {
    init[0] = meanResponse(t);
}
void medianInit(const GxBtTrainer* t, float* init) {
    std::vector<float> v = responsesTakingPart(t);
    init[0] = median(v);
}

// Only the entries from type 4 on are used, since gxBtStart sets starting outputs for those types
// alone; the first four keep the index equal to the type.
const InitFunc initTable[9] = {zeroInit, zeroInit, zeroInit,   zeroInit,  binLogInit,
                               zeroInit, meanInit, medianInit, medianInit};

// ---- evaluation ---------------------------------------------------------------------------

// Per-class sums of the trees on the sample. Tree failures are reported as failures of
// func; a sample shorter than the features is refused.
std::vector<float> classSums(GxWeakModel* classifier, GxMat* sample, const char* func) {
    if (!classifier) fail(GX_ERR_NULL_POINTER, func, "Invalid classifier parameter");
    const GxBtModel* model = (const GxBtModel*)classifier;
    // Only a float vector is measured here; other samples go on to the tree's own evaluation.
    if (isVector(sample) && GX_MAT_TYPE(sample->type) == GX_32FC1 &&
        igxVectorLength(sample) < model->numfeatures)
        fail(GX_ERR_UNMATCHED_SIZES, func, "Sample has fewer components than the classifier");
    std::vector<float> sums(model->numclasses, 0.0f);
    igxBtInner(func, [&]() {
        igxBtForEachTree(model, [&](int i, GxCartModel* tree) {
            // Trees are stored iteration by iteration with class 0 first, so the remainder gives
            // the class: with 3 classes, tree 7 is class 1 of the third iteration.
            sums[i % model->numclasses] += tree->eval(tree, sample);
        });
    });
    return sums;
}

const GxWeakEvalFunc evalTable[9] = {gxEvalBtClassifier2, gxEvalBtClassifier2, gxEvalBtClassifier2,
                                     gxEvalBtClassifier2, gxEvalBtClassifier2, gxEvalBtClassifierK,
                                     gxEvalBtClassifier,  gxEvalBtClassifier,  gxEvalBtClassifier};

// Runs step, which fills one tree per class, and appends the trees to a trainable
// classifier's sequence. The trees are owned from the moment the step returns (the owners
// are made before it runs), so a failing append frees what it did not store.
template <typename Step> void addIteration(GxBtModel* model, const char* func, Step step) {
    int k = model->numclasses;
    std::vector<GxCartPtr> owned(k);
    std::vector<GxCartModel*> trees(k, nullptr);
    step(trees.data());
    for (int c = 0; c < k; c++) owned[c].reset(trees[c]);
    for (GxCartPtr& tree : owned) {
        GxCartModel* p = tree.get();
        igxBtInner(func, [&]() { return gxSeqPush(model->trees.seq, &p); });
        tree.release();
    }
}

void runIteration(GxBtModel* model, const char* func) {
    printf("Iteration %d\n", model->numiter + 1);
    addIteration(model, func, [&](GxCartModel** trees) { igxBtNext(trees, model->trainer); });
    // Counted only after the trees are stored, so a failed iteration does not raise the number.
    model->numiter++;
}

} // namespace

GxBtModel* igxNewBtModel(int type, int flags) {
    GxBtModel* model = new GxBtModel;
    model->flags = flags;
    model->type = type;
    // An unknown type gets no evaluation function instead of reading past the table.
    // gxCreateBtClassifier builds the model before gxBtStart rejects such a type.
    model->eval = type >= 0 && type <= GX_MREG ? evalTable[type] : nullptr;
    model->tune = gxTuneBtClassifier;
    model->save = gxSaveBtClassifier;
    model->release = gxReleaseBtClassifier;
    return model;
}

// ---- trainer -------------------------------------------------------------------------------

GxBtTrainer* gxBtStart(GxCartModel** trees, GxMat* trainData, int flags, GxMat* trainClasses,
                       GxMat* sampleIdx, int numsplits, int type, int numclasses, float* param) {
    const char* func = "gxBtStart";
    if (!trees) fail(GX_ERR_NULL_POINTER, func, "Invalid trees parameter");
    // The unsigned cast turns negative types into large values, so one comparison covers both ends
    // and protects the table lookups.
    if ((unsigned)type > GX_MREG)
        fail(GX_ERR_UNSUPPORTED_FORMAT, func, "Unsupported type parameter");
    if (type == GX_MULTILOGCLASS) {
        if (numclasses < 2) fail(GX_ERR_INTERNAL, func, "Assertion: numclasses >= 2 failed");
    } else {
        // The caller's class count is ignored here; these types grow one tree per iteration.
        numclasses = 1;
    }
    if (!param) fail(GX_ERR_NULL_POINTER, func, "Invalid param parameter");
    if (numsplits < 1) fail(GX_ERR_INTERNAL, func, "Assertion: numsplits > 0 failed");
    checkTrainingSet(func, trainData, flags, trainClasses);
    int m = igxVectorLength(trainClasses);
    if (sampleIdx && !isVector(sampleIdx))
        fail(GX_ERR_UNSUPPORTED_FORMAT, func, "Invalid sampleIdx");

    // Owned until the end, so a failure in any later step frees the partly built trainer.
    std::unique_ptr<GxBtTrainer> t(igxBtInner(func, []() { return new GxBtTrainer; }));
    t->trainData = trainData;
    t->flags = flags;
    t->trainClasses = trainClasses;
    t->m = m;
    t->ydata = trainClasses->data.ptr;
    t->ystep = gxVecStep(trainClasses);
    t->sampleIdx = sampleIdx;
    t->param[0] = param[0];
    t->param[1] = param[1];
    t->type = type;
    t->numclasses = numclasses;
    t->stumpParams.stumptype = type == GX_DABCLASS   ? GX_STUMP_CLASSIFICATION
                               : type == GX_RABCLASS ? 0
                                                     : GX_STUMP_REGRESSION;
    t->stumpParams.error = type == GX_DABCLASS   ? GX_ERR_MISCLASS
                           : type == GX_RABCLASS ? GX_ERR_GINI
                                                 : GX_ERR_LSQ;
    t->cartParams.count = numsplits;
    t->cartParams.stumpTrainParams = &t->stumpParams;
    t->cartParams.stumpConstructor = gxTrainStumpByPortions;
    std::vector<double> listed;
    igxBtInner(func, [&]() {
        // Entries go through a scalar so that lists of different element types are read alike.
        // They are turned into sample numbers only after this block, because igxBtSampleNumber is
        // given func and m itself.
        for (int j = 0; sampleIdx && j < igxVectorLength(sampleIdx); j++) {
            GxScalar v;
            gxRawDataToScalar(gxVecPtr(sampleIdx, j), GX_MAT_TYPE(sampleIdx->type), &v);
            listed.push_back(v.val[0]);
        }
        // Reserving the full size here means the later push_back calls need no allocation outside
        // the igxBtInner wrapper.
        t->samples.reserve(sampleIdx ? listed.size() : (size_t)m);
        t->y.reset(gxCreateMat(1, m, GX_32FC1));
        t->weights.reset(gxCreateMat(1, m, GX_32FC1));
        gxSet(t->weights.get(), gxScalarAll(1.0));
        t->f.assign(type >= GX_BINLOGCLASS ? (size_t)m * numclasses : 0, 0.0f);
    });
    if (sampleIdx)
        for (double v : listed) t->samples.push_back(igxBtSampleNumber(v, m, func));
    else
        for (int s = 0; s < m; s++) t->samples.push_back(s);
    t->numsamples = (int)t->samples.size();
    if (t->numsamples == 0) fail(GX_ERR_BAD_SIZE, func, "Empty sample list");
    if (sampleIdx) {
        t->partIdx.reset(
            igxBtInner(func, [&]() { return gxCreateMat(1, t->numsamples, GX_32FC1); }));
        // Without a sample list partIdx stays null, and the training calls then get no restriction
        // on the samples.
        for (int j = 0; j < t->numsamples; j++) t->partIdx->data.fl[j] = (float)t->samples[j];
    }

    if (type >= GX_BINLOGCLASS) {
        std::vector<float> init(numclasses);
        initTable[type](t.get(), init.data());
        // Every sample starts from the same values, so the first trees are fitted to what the
        // starting values leave over.
        for (int s = 0; s < m; s++)
            std::copy(init.begin(), init.end(), t->f.begin() + (size_t)s * numclasses);
        igxBtNext(trees, t.get());
        // The starting values are put into the first trees, so that the plain sum of trees equals
        // the trainer's outputs. This must follow igxBtNext: by then t->f has the start and the
        // shrunken tree, and the start itself is not shrunk. With start 5, leaf 2 and shrinkage
        // 0.1, both the stored leaf and the output are 5.2.
        for (int c = 0; c < numclasses; c++)
            mapLeaves(trees[c], [&](float v) { return v + init[c]; });
    } else {
        // The boosting state has to exist before the first igxBtNext, because twoClassStep passes
        // it to igxBoostNext together with y and the weights.
        t->boost.reset(igxBoostStart(trainClasses, t->y.get(), t->weights.get(), nullptr, type));
        igxBtNext(trees, t.get());
    }
    return t.release();
}

void igxBtNext(GxCartModel** trees, GxBtTrainer* t) {
    int k = t->numclasses;
    std::vector<GxCartPtr> made(k);
    stepTable[t->type](t, made.data());
    float shrinkage = t->param[0];
    // Shrinkage is applied before the outputs are updated below, so the next iteration fits what
    // the stored, shrunken trees really leave over.
    if (shrinkage != 1.0f)
        for (GxCartPtr& tree : made) mapLeaves(tree.get(), [&](float v) { return v * shrinkage; });
    if (t->type >= GX_BINLOGCLASS) {
        for (int s : t->samples) {
            GxMat v = sampleVector(t, s);
            for (int c = 0; c < k; c++)
                t->f[(size_t)s * k + c] += gxEvalCARTClassifier(made[c].get(), &v);
        }
    }
    // The caller's array is written only once everything has succeeded; on an earlier failure the
    // new trees are freed and the array is untouched.
    for (int c = 0; c < k; c++) trees[c] = made[c].release();
}

void gxBtEnd(GxBtTrainer** trainer) {
    if (!trainer || !*trainer) fail(GX_ERR_NULL_POINTER, "gxBtEnd", "Invalid trainer parameter");
    delete *trainer;
    *trainer = nullptr;
}

// ---- classifier ------------------------------------------------------------------------------

GxBtModel* gxCreateBtClassifier(GxMat* trainData, int flags, GxMat* trainClasses, GxMat* typeMask,
                                GxMat* missedMeasurementsMask, GxMat* compIdx, GxMat* sampleIdx,
                                GxMat* weights, void* trainParams) {
    const char* func = "gxCreateBtClassifier";
    const struct {
        bool ok;
        const char* message;
    } checks[] = {
        {trainData != nullptr, "Assertion: trainData != NULL failed"},
        {trainClasses != nullptr, "Assertion: trainClasses != NULL failed"},
        {typeMask == nullptr, "Assertion: typeMask == NULL failed"},
        {missedMeasurementsMask == nullptr, "Assertion: missedMeasurementsMask == NULL failed"},
        {compIdx == nullptr, "Assertion: compIdx == NULL failed"},
        {weights == nullptr, "Assertion: weights == NULL failed"},
        {trainParams != nullptr, "Assertion: trainParams != NULL failed"},
    };
    for (const auto& check : checks)
        if (!check.ok) fail(GX_ERR_INTERNAL, func, check.message);
    const GxBtParams* params = (const GxBtParams*)trainParams;
    int type = params->type;
    if (type >= GX_DABCLASS && type <= GX_GABCLASS && sampleIdx)
        fail(GX_ERR_BAD_ARG, func, "Sample indices are not supported for this type");
    checkTrainingSet(func, trainData, flags, trainClasses);
    int numclasses = 1;
    if (type == GX_MULTILOGCLASS) {
        double maxClass = 0.0;
        igxBtInner(func, [&]() { gxMinMaxLoc(trainClasses, nullptr, &maxClass); });
        // The class count comes from the largest class number, so classes 0 to 3 give 4 even if
        // some number in between does not occur.
        double k = std::trunc(maxClass + 1.0);
        // Both limits are tested on the double, before the cast, because converting a value
        // outside the range of int is undefined. The negated form also refuses NaN.
        if (!(k >= 2.0)) fail(GX_ERR_INTERNAL, func, "Assertion: num_classes >= 2 failed");
        if (k > INT_MAX) fail(GX_ERR_OUT_OF_RANGE, func, "Class numbers out of range");
        numclasses = (int)k;
    }
    if (params->numiter <= 0) fail(GX_ERR_INTERNAL, func, "Assertion: num_iter > 0 failed");

    // The model starts trainable whatever the caller asked for, since new trees can only be
    // appended to the sequence. The caller's own flags decide at the end whether it stays so.
    GxBtModelPtr model(igxBtInner(func, [&]() { return igxNewBtModel(type, flags | GX_TUNABLE); }));
    model->numclasses = numclasses;
    model->numfeatures = GX_IS_ROW_SAMPLE(flags) ? trainData->cols : trainData->rows;
    igxBtInner(func, [&]() {
        GxMemStorage* storage = gxCreateMemStorage(0);
        try {
            model->trees.seq = gxCreateSeq(0, sizeof(GxSeq), sizeof(GxCartModel*), storage);
        } catch (...) {
            // Until the sequence exists nothing else refers to the storage, so it must be released
            // here; afterwards it is found through seq->storage.
            gxReleaseMemStorage(&storage);
            throw;
        }
    });

    printf("Iteration %d\n", 1);
    float param[2] = {params->param[0], params->param[1]};
    addIteration(model.get(), func, [&](GxCartModel** trees) {
        // The trainer is stored in the model during the first iteration, and later iterations
        // reach it from there.
        model->trainer = gxBtStart(trees, trainData, flags, trainClasses, sampleIdx,
                                   params->numsplits, type, numclasses, param);
    });
    model->numiter = 1;
    // The first iteration came from gxBtStart, so this loop adds the remaining numiter - 1.
    for (int i = 1; i < params->numiter; i++)
        gxTuneBtClassifier(model.get(), nullptr, GX_TUNABLE, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
    if (!GX_IS_TUNABLE(flags))
        gxTuneBtClassifier(model.get(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
    return model.release();
}

void gxTuneBtClassifier(GxWeakModel* classifier, GxMat*, int flags, GxMat*, GxMat*, GxMat*, GxMat*,
                        GxMat*, GxMat*) {
    const char* func = "gxTuneBtClassifier";
    if (!classifier) fail(GX_ERR_NULL_POINTER, func, "Invalid classifier parameter");
    GxBtModel* model = (GxBtModel*)classifier;
    if (GX_IS_TUNABLE(flags)) {
        if (!GX_IS_TUNABLE(model->flags))
            fail(GX_ERR_UNSUPPORTED_FORMAT, func, "Classifier does not support tune function");
        runIteration(model, func);
        return;
    }
    // Ending the training of a final classifier does nothing, so the call may be repeated.
    if (!GX_IS_TUNABLE(model->flags)) return;
    int count = igxBtTreeCount(model);
    // The array is allocated before anything is given up, so a failed allocation leaves the
    // classifier trainable and whole. The pointers must be copied out before the storage that
    // holds them is released.
    GxCartModel** array = igxBtInner(func, [&]() { return new GxCartModel*[count]; });
    if (count > 0) gxCvtSeqToArray(model->trees.seq, array);
    // seq and array share a union, so the storage pointer has to be fetched before trees.array is
    // assigned. The flag tells which member is valid and changes together with it.
    GxMemStorage* storage = model->trees.seq->storage;
    gxReleaseMemStorage(&storage);
    model->flags &= ~GX_TUNABLE;
    model->trees.array = array;
    gxBtEnd(&model->trainer);
}

namespace {

float treeSum(GxWeakModel* classifier, GxMat* sample, const char* func) {
    std::vector<float> sums = classSums(classifier, sample, func);
    float sum = 0.0f;
    for (float v : sums) sum += v;
    return sum;
}

} // namespace

float gxEvalBtClassifier(GxWeakModel* classifier, GxMat* sample) {
    return treeSum(classifier, sample, "gxEvalBtClassifier");
}

float gxEvalBtClassifier2(GxWeakModel* classifier, GxMat* sample) {
    // A sum of exactly 0 counts as class 1.
    return treeSum(classifier, sample, "gxEvalBtClassifier2") >= 0.0f ? 1.0f : 0.0f;
}

float gxEvalBtClassifierK(GxWeakModel* classifier, GxMat* sample) {
    std::vector<float> sums = classSums(classifier, sample, "gxEvalBtClassifierK");
    // max_element returns the first of equal maxima, which is why ties go to the lowest class.
    return (float)(std::max_element(sums.begin(), sums.end()) - sums.begin());
}

void gxReleaseBtClassifier(GxWeakModel** classifier) {
    if (!classifier || !*classifier) fail(GX_ERR_NULL_POINTER, "gxReleaseBtClassifier", "");
    GxBtModel* model = (GxBtModel*)*classifier;
    // The trees go first, while the sequence or array that lists them still exists; releasing the
    // container alone would leak them.
    igxBtForEachTree(model, [](int, GxCartModel* tree) {
        GxWeakModel* p = tree;
        if (p) p->release(&p);
    });
    if (GX_IS_TUNABLE(model->flags)) {
        if (model->trees.seq) {
            GxMemStorage* storage = model->trees.seq->storage;
            gxReleaseMemStorage(&storage);
        }
    } else {
        delete[] model->trees.array;
    }
    // The trainer is null once training has ended, and deleting a null pointer has no effect.
    delete model->trainer;
    delete model;
    *classifier = nullptr;
}
