/*
 * Trains one stage of a boosted cascade, writes it to a storage and reads it back. trainStage
 * binds the evaluator's samples to a training data object, which caches feature values and sorted
 * orders within the given memory, then adds trees one by one, reweighting the samples after each.
 * The stage ends when a threshold that keeps the wanted hit rate lets few enough negatives
 * through, when the tree limit is reached, or when no further tree can be grown. A stage that is
 * read back uses a data object without samples, and its predictions take feature values straight
 * from the evaluator.
 */
#include "boost.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <deque>
#include <iomanip>
#include <iostream>
#include <numeric>

#include "gycore/datastruct.h"

// The position of a name is its boost_type value, used as an index in both directions, so the
// order must follow the constants of GxBoost.
const char* const boostTypeNames[4] = {"DAB", "RAB", "LB", "GAB"};

namespace {
// Sums are added up in double while the threshold is a float, so rounding can put a sample just
// below a threshold that was taken from its own sum. The slack keeps such a sample accepted.
const float acceptanceSlack = 0.00001f;
const int maxTreeDepth = 30;
} // namespace

// ---- parameters ------------------------------------------------------------------------------

GxCascadeBoostParams::GxCascadeBoostParams() : minHitRate(0.995f), maxFalseAlarm(0.5f) {
    boost_type = GxBoost::GENTLE;
    // Prediction and the stage file use one split per node, so surrogate splits would be of no use
    // here.
    use_surrogates = use_1se_rule = truncate_pruned_tree = false;
}

void GxCascadeBoostParams::storeParams(gx::FileStorage& fs) const {
    std::string boostTypeStr = tableText(boostTypeNames, boost_type);
    GX_Assert(!boostTypeStr.empty());
    fs << "boostType" << boostTypeStr;
    fs << "minHitRate" << minHitRate;
    fs << "maxFalseAlarm" << maxFalseAlarm;
    fs << "weightTrimRate" << weight_trim_rate;
    fs << "maxDepth" << max_depth;
    fs << "maxWeakCount" << weak_count;
}

// An absent node returns false and leaves the values as they are, whereas a node with bad content
// raises an error. Fields are assigned before the range check, so after an error the object may
// hold refused values.
bool GxCascadeBoostParams::loadParams(const gx::FileNode& node) {
    if (node.empty()) return false;
    gx::FileNode bt = node["boostType"];
    boost_type = bt.isString() ? tableIndex(boostTypeNames, (std::string)bt) : -1;
    if (boost_type < 0) GX_Error(GX_ERR_BAD_ARG, "unsupported Boost type");
    // The two counts must be stored as integers; a missing or fractional one is refused before it
    // is converted.
    for (const char* key : {"maxDepth", "maxWeakCount"})
        if (!node[key].isInt()) GX_Error(GX_ERR_BAD_ARG, "bad parameters range");
    minHitRate = (float)node["minHitRate"];
    maxFalseAlarm = (float)node["maxFalseAlarm"];
    weight_trim_rate = (double)node["weightTrimRate"];
    max_depth = (int)node["maxDepth"];
    weak_count = (int)node["maxWeakCount"];
    if (!rangeError().empty()) GX_Error(GX_ERR_BAD_ARG, "bad parameters range");
    return true;
}

// Returns an empty string when the values are usable, otherwise a message that names the
// command-line option. The real ranges are written as negated conditions so that a NaN, which
// fails every comparison, is refused too.
std::string GxCascadeBoostParams::rangeError() const {
    if (boost_type < 0) return "unknown boost type given with -bt";
    if (!(minHitRate > 0 && minHitRate <= 1)) return "-minHitRate must lie in (0, 1]";
    if (!(maxFalseAlarm > 0 && maxFalseAlarm <= 1)) return "-maxFalseAlarmRate must lie in (0, 1]";
    if (!(weight_trim_rate > 0 && weight_trim_rate <= 1))
        return "-weightTrimRate must lie in (0, 1]";
    if (max_depth < 1 || max_depth > maxTreeDepth)
        return gx::format("-maxDepth must lie in 1 .. %d", maxTreeDepth);
    if (weak_count < 1) return "-maxWeakCount must be at least 1";
    return "";
}

void GxCascadeBoostParams::printUsage() const {
    std::cout << "--boostParams--" << std::endl;
    std::cout << "  [-bt <{" << boostTypeNames[0] << ", " << boostTypeNames[1] << ", "
              << "LB, " << boostTypeNames[3] << "(default)}>]" << std::endl;
    std::cout << "  [-minHitRate <min_hit_rate> = " << minHitRate << ">]" << std::endl;
    std::cout << "  [-maxFalseAlarmRate <max_false_alarm_rate = " << maxFalseAlarm << ">]"
              << std::endl;
    std::cout << "  [-weightTrimRate <weight_trim_rate = " << weight_trim_rate << ">]" << std::endl;
    std::cout << "  [-maxDepth <max_depth_of_weak_tree = " << max_depth << ">]" << std::endl;
    std::cout << "  [-maxWeakCount <max_weak_tree_count = " << weak_count << ">]" << std::endl;
}

void GxCascadeBoostParams::printValues() const {
    std::string boostTypeStr = tableText(boostTypeNames, boost_type);
    GX_Assert(!boostTypeStr.empty());
    std::cout << "boostType: " << boostTypeStr << std::endl;
    std::cout << "minHitRate: " << minHitRate << std::endl;
    std::cout << "maxFalseAlarmRate: " << maxFalseAlarm << std::endl;
    std::cout << "weightTrimRate: " << weight_trim_rate << std::endl;
    std::cout << "maxTreeDepth: " << max_depth << std::endl;
    std::cout << "maxWeakCount: " << weak_count << std::endl;
}

// True means that the option is known, not that its value is good. atof and atoi turn text without
// a number into 0, which lies outside each of these ranges, so rangeError must be called after
// parsing to catch it.
bool GxCascadeBoostParams::parseOption(const std::string& option, const std::string& value) {
    if (option == "-bt") {
        boost_type = tableIndex(boostTypeNames, value); // an unknown name fails rangeError
        return true;
    }
    if (option == "-minHitRate")
        minHitRate = (float)atof(value.c_str());
    else if (option == "-maxFalseAlarmRate")
        maxFalseAlarm = (float)atof(value.c_str());
    else if (option == "-weightTrimRate")
        weight_trim_rate = (float)atof(value.c_str());
    else if (option == "-maxDepth")
        max_depth = atoi(value.c_str());
    else if (option == "-maxWeakCount")
        weak_count = atoi(value.c_str());
    else
        return false;
    return true;
}

// ---- training data ---------------------------------------------------------------------------

void GxCascadeBoostTrainData::setVariables(const GxFeatureEvaluator* evaluator,
                                           const GxDTreeParams& p) {
    // Fills the variable tables of the base class from the feature count alone. No samples are
    // needed, which lets readStage use the same set-up as training.
    GX_Assert(evaluator);
    featureEvaluator = evaluator;
    set_params(p);
    rng = ~(uint64)0;
    is_classifier = have_labels = shared = true;
    have_priors = false;
    int F = evaluator->featureCount();
    var_all = var_count = F;
    // With maxCatCount above 0 every feature is categorical, otherwise every feature is ordered;
    // the two kinds are not mixed. An evaluator without parameters counts as ordered.
    int maxCat = evaluator->params() ? evaluator->params()->maxCatCount : 0;
    max_c_count = std::max(2, maxCat);
    bool categorical = maxCat > 0;
    cat_var_count = categorical ? F : 0;
    ord_var_count = categorical ? 0 : F;
    var_idx = gxCreateMat(1, F, GX_32SC1);
    var_type = gxCreateMat(1, F + 2, GX_32SC1);
    // A categorical feature gets its index into cat_count, an ordered one a negative number. The
    // extra -1 keeps ordered feature 0 from getting 0, which would read as categorical. Three
    // ordered features give -1, -2, -3, and the two entries after them are 0 and 1.
    for (int i = 0; i < F; i++) {
        var_idx->data.i[i] = i;
        var_type->data.i[i] = categorical ? i : -(i + 1);
    }
    var_type->data.i[F] = cat_var_count;
    var_type->data.i[F + 1] = cat_var_count + 1;
    cat_count = gxCreateMat(1, cat_var_count + 1, GX_32SC1);
    for (int i = 0; i < cat_var_count; i++) cat_count->data.i[i] = max_c_count;
    // The entry after the features belongs to the response, which has two classes. The var_type
    // entry at F, set above, points to it.
    cat_count->data.i[cat_var_count] = 2;
    cat_ofs = gxCreateMat(1, cat_var_count + 1, GX_32SC1);
    gxZero(cat_ofs);
    cat_map = gxCreateMat(1, 2, GX_32SC1);
    cat_map->data.i[0] = 0, cat_map->data.i[1] = 1;
    priors = gxCreateMat(1, 2, GX_64FC1);
    priors_mult = gxCreateMat(1, 2, GX_64FC1);
    for (int c = 0; c < 2; c++) priors->data.db[c] = priors_mult->data.db[c] = 1;
    init_heaps();
}

GxCascadeBoostTrainData::GxCascadeBoostTrainData(const GxFeatureEvaluator* evaluator,
                                                 const GxDTreeParams& p) {
    setVariables(evaluator, p);
}

GxCascadeBoostTrainData::GxCascadeBoostTrainData(const GxFeatureEvaluator* evaluator,
                                                 int sampleCount, int valMB, int idxMB,
                                                 const GxDTreeParams& p) {
    setVariables(evaluator, p);
    bindSamples(sampleCount, valMB, idxMB);
}

GxCascadeBoostTrainData::~GxCascadeBoostTrainData() {
    valueCache.release();
}

void GxCascadeBoostTrainData::bindSamples(int n, int valMB, int idxMB) {
    if (valMB < 0 || idxMB < 0)
        GX_Error(GX_ERR_OUT_OF_RANGE, "_numPrecalcVal and _numPrecalcIdx must be positive or 0");
    // The sample numbers 0 .. n - 1 are passed to the evaluator, so n must not exceed what it has
    // room for.
    GX_Assert(n > 0 && n <= featureEvaluator->maxSampleCount());
    int F = var_count;
    sample_count = n;
    // Sample numbers go up to n - 1, so below 65536 samples they fit into 16 bits and the index
    // buffer takes half the memory.
    is_buf_16u = n < 65536;
    int64 e = is_buf_16u ? 2 : 4;
    // Turns a budget in megabytes into a number of features, at 4 bytes per value and 2 or 4 per
    // index. With 1 MB each and 1000 samples, 1048576 / 4000 gives 262 value rows and 1048576 /
    // 2000 gives 524 sorted orders. The 64-bit type matters, because 2048 MB already overflows an
    // int when shifted.
    numPrecalcVal = (int)std::min<int64>(F, ((int64)valMB << 20) / (4 * (int64)n));
    numPrecalcIdx = (int)std::min<int64>(F, ((int64)idxMB << 20) / (e * n));
    // Categories have no order to sort by, so the index budget is unused for them.
    if (cat_var_count > 0) numPrecalcIdx = 0;
    if (numPrecalcVal > 0) valueCache.create(numPrecalcVal, n, GX_32FC1);
    // This is a header over the evaluator's own label memory, so the labels must stay in place
    // while the stage is trained.
    labelsHeader = gxMat(1, n, GX_32FC1, featureEvaluator->labels().data);
    responses = &labelsHeader;

    // A node has one block for each precalculated sorted order and two more for sample numbers.
    // With 2 orders, work_var_count is 3: blocks 0 and 1 hold the orders, 2 and 3 the numbers. The
    // buffer below is therefore sized with work_var_count + 1.
    work_var_count = numPrecalcIdx + 1;
    buf_count = 2;
    buf = gxCreateMat(2, (work_var_count + 1) * n, is_buf_16u ? GX_16UC1 : GX_32SC1);
    direction = gxCreateMat(1, n, GX_8UC1);
    split_buf = gxCreateMat(1, n, GX_32SC1);
    counts = gxCreateMat(1, 2, GX_32SC1);
    init_heaps();
    // The root has to exist before any block is written, since write_block stores on behalf of a
    // node.
    data_root = new_node(nullptr, n, 0, 0);
    std::vector<int> ids((size_t)n);
    std::iota(ids.begin(), ids.end(), 0);
    write_block(data_root, work_var_count - 1, ids.data(), n);
    write_block(data_root, work_var_count, ids.data(), n);
    // Comes last because it fills the value cache and writes the sorted orders into the root's
    // blocks.
    precalcFeatures();
}

// Reorders idx so that the values it points to ascend. Equal values are ordered by index, which
// makes the result repeatable: values 3, 1, 3 with idx 0, 1, 2 give 1, 0, 2.
void GxCascadeBoostTrainData::sortByValue(int* idx, int count, const float* values) {
    // sorting (value, index) pairs keeps the comparisons in contiguous memory
    std::vector<std::pair<float, int>> pairs((size_t)count);
    for (int i = 0; i < count; i++) pairs[(size_t)i] = {values[idx[i]], idx[i]};
    std::sort(pairs.begin(), pairs.end());
    for (int i = 0; i < count; i++) idx[i] = pairs[(size_t)i].second;
}

// One pass serves both budgets. With 262 value rows and 524 orders, features 0 .. 261 are computed
// into the cache and sorted, while 262 .. 523 go through tmp, which is overwritten by the next
// feature once its order is stored.
void GxCascadeBoostTrainData::precalcFeatures() {
    clock_t start = clock();
    int n = sample_count;
    std::vector<float> tmp((size_t)n);
    std::vector<int> idx((size_t)n);
    int last = std::max(numPrecalcVal, numPrecalcIdx);
    for (int f = 0; f < last; f++) {
        float* vals = f < numPrecalcVal ? valueCache.ptr<float>(f) : tmp.data();
        for (int i = 0; i < n; i++) vals[i] = featureEvaluator->featureValue(f, i);
        if (f < numPrecalcIdx) {
            std::iota(idx.begin(), idx.end(), 0);
            sortByValue(idx.data(), n, vals);
            write_block(data_root, f, idx.data(), n);
        }
    }
    std::cout << "Precalculation time: " << (double)(clock() - start) / CLOCKS_PER_SEC << std::endl;
}

float GxCascadeBoostTrainData::sampleFeatureValue(int featureIdx, int sampleIdx) const {
    // free_train_data releases the cache but leaves numPrecalcVal as it was, so the test for an
    // empty cache is what sends later predictions to the evaluator.
    if (featureIdx < numPrecalcVal && !valueCache.empty())
        return valueCache.at<float>(featureIdx, sampleIdx);
    return featureEvaluator->featureValue(featureIdx, sampleIdx);
}

// The buffer first receives the node's sample numbers, and each is then replaced by its label in
// place. This works because a number is read before its slot is overwritten.
const int* GxCascadeBoostTrainData::get_node_classes(GxDTreeNode* n, int* labelsBuf) {
    get_node_sample_ids(n, labelsBuf);
    for (int i = 0; i < n->sample_count; i++)
        labelsBuf[i] = (int)featureEvaluator->sampleLabel(labelsBuf[i]);
    return labelsBuf;
}

const int* GxCascadeBoostTrainData::get_cat_var_data(GxDTreeNode* n, int vi, int* catValuesBuf) {
    std::vector<int> sid((size_t)n->sample_count);
    get_node_sample_ids(n, sid.data());
    for (int i = 0; i < n->sample_count; i++)
        catValuesBuf[i] = (int)sampleFeatureValue(vi, sid[(size_t)i]);
    return catValuesBuf;
}

void GxCascadeBoostTrainData::get_ord_column(GxDTreeNode* n, int vi, float* ordValuesBuf,
                                             int* sortedIndicesBuf, const float** ordValues,
                                             const int** sortedIndices, int* sampleIndicesBuf) {
    // The sorted indices are positions within the node, not sample numbers. If the node holds
    // samples 4, 7, 9 with values 0.5, 0.1, 0.3, the indices are 1, 2, 0 and the values 0.1, 0.3,
    // 0.5.
    int count = n->sample_count;
    const int* sid = get_node_sample_ids(n, sampleIndicesBuf);
    if (vi < numPrecalcIdx) {
        read_block(n, vi, sortedIndicesBuf);
        for (int i = 0; i < count; i++)
            ordValuesBuf[i] = sampleFeatureValue(vi, sid[sortedIndicesBuf[i]]);
    } else {
        // Features beyond the index budget are evaluated and sorted again for each node that asks,
        // trading time for memory.
        std::vector<float> tmp((size_t)count);
        for (int i = 0; i < count; i++) tmp[(size_t)i] = sampleFeatureValue(vi, sid[i]);
        std::iota(sortedIndicesBuf, sortedIndicesBuf + count, 0);
        sortByValue(sortedIndicesBuf, count, tmp.data());
        for (int i = 0; i < count; i++) ordValuesBuf[i] = tmp[(size_t)sortedIndicesBuf[i]];
    }
    *ordValues = ordValuesBuf;
    *sortedIndices = sortedIndicesBuf;
}

void GxCascadeBoostTrainData::free_train_data() {
    GxDTreeTrainData::free_train_data();
    valueCache.release();
}

// ---- weak trees ------------------------------------------------------------------------------

const GxDTreeNode* GxCascadeBoostTree::predictSample(int sampleIdx) const {
    if (!root) GX_Error(GX_ERR_GENERAL, "The tree has not been trained yet");
    const GxCascadeBoostTrainData* d = static_cast<const GxCascadeBoostTrainData*>(data);
    bool categorical = d->cat_var_count > 0;
    const GxDTreeNode* node = root;
    // A node has either both children or none, so testing the left one is enough to recognise a
    // leaf.
    while (node->left) {
        const GxDTreeSplit* s = node->split;
        float v = d->sampleFeatureValue(s->var_idx, sampleIdx);
        bool left;
        if (categorical) {
            int c = (int)v;
            // The subset has one bit per category, and a set bit means left. Category 37 is found
            // in word 1, bit 5.
            left = (s->subset[c >> 5] >> (c & 31)) & 1;
        } else {
            left = v <= s->ord.c;
        }
        node = left ? node->left : node->right;
    }
    return node;
}

// Writes the tree as two flat sequences. Each internal node gives its left code, right code,
// feature and then its threshold or subset words; readTree depends on this order. Leaf values are
// collected during the walk because their sequence can start only after the first is closed.
void GxCascadeBoostTree::writeTree(gx::FileStorage& fs, const gx::Mat& featureMap) const {
    // A lone root has no split and cannot be expressed in this layout. trainStage drops such
    // trees.
    GX_Assert(root && root->left);
    int maxCat = data->cat_var_count > 0 ? data->max_c_count : 0;
    std::vector<float> leafValues;
    fs << "{"
       << "internalNodes"
       << "[:";
    walkInternalNodes(
        root,
        [&](const GxDTreeNode* node, int l, int r) {
            int f = node->split->var_idx;
            // With an empty map the feature keeps its own index; otherwise the map gives the
            // number to be stored.
            int fi = featureMap.empty() ? f : featureMap.at<int>(0, f);
            fs << l << r << fi;
            if (maxCat > 0)
                for (int w = 0; w < (maxCat + 31) / 32; w++) fs << node->split->subset[w];
            else
                fs << node->split->ord.c;
        },
        [&](double v) { leafValues.push_back((float)v); });
    fs << "]"
       << "leafValues"
       << "[:";
    for (float v : leafValues) fs << v;
    fs << "]"
       << "}";
}

namespace {
gx::Exception badStage(const std::string& what) {
    return gx::Exception(GX_ERR_PARSE_ERROR, "stage file: " + what, "readTree", __FILE__, __LINE__);
}
} // namespace

// Rebuilds a tree by reading both sequences from the end, so that children exist before the parent
// that needs them. Finished nodes wait in a queue and are taken from its front, right child first.
// For a root with internal children 1 and 2, node 2 is read and queued, then node 1; the root
// takes 2 as its right child and 1 as its left.
void GxCascadeBoostTree::readTree(const gx::FileNode& node, GxCascadeBoost* ens,
                                  GxCascadeBoostTrainData* trainData) {
    clear();
    data = trainData;
    ensemble = ens;
    int maxCat = trainData->cat_var_count > 0 ? trainData->max_c_count : 0;
    // Values per node: two child codes, the feature and either one threshold or the subset words.
    // Ordered features give 4; 256 categories give 3 + 8 = 11.
    int words = maxCat > 0 ? (maxCat + 31) / 32 : 1, s = 3 + words;
    gx::FileNode internal = node["internalNodes"], leaves = node["leafValues"];
    if (!internal.isSeq() || !leaves.isSeq()) throw badStage("a tree without its sequences");
    int values = (int)internal.size(), nodeCount = values / s, leafCount = (int)leaves.size();
    // A binary tree with n internal nodes has n + 1 leaves, so any other ratio shows a damaged
    // file before nodes are built.
    if (nodeCount < 1 || values % s != 0 || leafCount != nodeCount + 1)
        throw badStage("a tree of inconsistent length");
    int F = trainData->var_count;
    std::deque<GxDTreeNode*> queue;
    int vpos = values - 1, lpos = leafCount - 1;
    auto readLeaf = [&]() {
        GxDTreeNode* leaf = trainData->new_node(nullptr, 0, 0, 0);
        leaf->value = (double)leaves[lpos--];
        return leaf;
    };
    for (int k = nodeCount - 1; k >= 0; k--) {
        GxDTreeNode* n = trainData->new_node(nullptr, 0, 0, 0);
        GxDTreeSplit* split;
        if (maxCat > 0) {
            split = trainData->new_split_cat(0, 0);
            // The words are read last to first, as the cursor runs backwards through the sequence.
            for (int w = words - 1; w >= 0; w--) split->subset[w] = (int)internal[vpos--];
        } else {
            float t = (float)internal[vpos--];
            split = trainData->new_split_ord(0, t, 0, 0, 0);
        }
        n->split = split;
        split->var_idx = (int)internal[vpos--];
        // The index is later used to fetch feature values, so it is checked here while the file
        // can still be blamed.
        if (split->var_idx < 0 || split->var_idx >= F)
            throw badStage("a feature index out of range");
        // The right code is stored after the left one and so comes first when reading backwards.
        // The two initialisers run in the order written, and swapping them would mirror the tree.
        int right = (int)internal[vpos--], left = (int)internal[vpos--];
        for (int side = 0; side < 2; side++) {
            int code = side == 0 ? right : left;
            GxDTreeNode* child;
            // Just the sign of the code counts: zero or less is a leaf, above zero an internal
            // node. Which node or leaf it is follows from the reading order, not from the number.
            if (code <= 0) {
                if (lpos < 0) throw badStage("too few leaf values");
                child = readLeaf();
            } else {
                // The last stored node is read first, when the queue is still empty, so a positive
                // code in it can name nothing.
                if (queue.empty()) throw badStage("a child that names no node");
                child = queue.front();
                queue.pop_front();
            }
            child->parent = n;
            (side == 0 ? n->right : n->left) = child;
        }
        // Queued after its own children were taken, so a node cannot become its own child.
        queue.push_back(n);
    }
    // When everything links up, the root is the one node that no parent took and the leaf values
    // are used up.
    if (queue.size() != 1 || lpos != -1) throw badStage("a tree whose nodes do not link up");
    root = queue.front();
    // Depths can be set only now, because the nodes were created before their parents. A node's
    // depth is set before its children are pushed, so each child finds its parent's depth ready.
    std::vector<GxDTreeNode*> stack{root};
    while (!stack.empty()) {
        GxDTreeNode* n = stack.back();
        stack.pop_back();
        if (n->parent) n->depth = n->parent->depth + 1;
        if (n->left) stack.push_back(n->left), stack.push_back(n->right);
    }
}

// Sets an entry to 1 for each feature that a split uses and leaves the others alone. The map must
// be an integer row with a column for each feature index in the tree.
void GxCascadeBoostTree::markUsedFeatures(gx::Mat& featureMap) const {
    std::vector<const GxDTreeNode*> stack{root};
    while (!stack.empty()) {
        const GxDTreeNode* n = stack.back();
        stack.pop_back();
        if (!n || !n->left) continue;
        featureMap.at<int>(0, n->split->var_idx) = 1;
        stack.push_back(n->left);
        stack.push_back(n->right);
    }
}

// ---- the stage -------------------------------------------------------------------------------

int GxCascadeBoost::weakCount() const {
    return weak ? weak->total : 0;
}

// The sequence holds pointers to trees, hence the double pointer. The index is not checked here;
// callers stay within 0 .. weakCount() - 1.
const GxCascadeBoostTree* GxCascadeBoost::weakTree(int i) const {
    return *(GxCascadeBoostTree**)gxGetSeqElem(weak, i);
}

void GxCascadeBoost::setStageParams(const GxCascadeBoostParams& p) {
    minHitRate = p.minHitRate;
    maxFalseAlarm = p.maxFalseAlarm;
    set_params(p);
}

void GxCascadeBoost::trainStage(const GxFeatureEvaluator* evaluator, int n, int valMB, int idxMB,
                                const GxCascadeBoostParams& p) {
    // A stage object that already holds training data must not be trained again, as the assignment
    // below would lose the old pointer.
    GX_Assert(!data);
    clear();
    data = new GxCascadeBoostTrainData(evaluator, n, valMB, idxMB, p);
    storage = gxCreateMemStorage(0);
    weak = gxCreateSeq(0, sizeof(GxSeq), sizeof(GxBoostTree*), storage);
    setStageParams(p);
    // Called without a tree, this sets the starting weights. It needs the data object and the
    // parameters, so it has to follow both.
    reweight_samples(nullptr);
    // Discrete and real boosting grow classification trees, while logit and gentle boosting fit
    // regression trees. The flag is set back to true once the loop is over.
    data->is_classifier = params.boost_type == DISCRETE || params.boost_type == REAL;
    std::cout << "+----+---------+---------+" << std::endl;
    std::cout << "|  N |    HR   |    FA   |" << std::endl;
    std::cout << "+----+---------+---------+" << std::endl;
    for (;;) {
        GxCascadeBoostTree* tree = new GxCascadeBoostTree;
        if (!tree->train(data, subsample_mask, this) || !tree->rootNode()->left) {
            // a tree that cannot be grown ends the stage: the next attempt would fail alike
            delete tree;
            break;
        }
        gxSeqPush(weak, &tree);
        reweight_samples(tree);
        trim_weights();
        // The order of the two tests matters: stageTargetsReached also sets the threshold, so it
        // must run after every tree, including the one that reaches the limit.
        if (stageTargetsReached() || weak->total >= params.weak_count) break;
    }
    data->is_classifier = true;
    data->free_train_data();
}

void GxCascadeBoost::reweight_samples(GxBoostTree* tree) {
    int n = data->sample_count;
    if (!tree) {
        GxBoost::reweight_samples(nullptr);
        std::vector<int> ids((size_t)n);
        std::iota(ids.begin(), ids.end(), 0);
        // Block work_var_count - 1 is filled with plain sample numbers again after the base's
        // set-up, so tree growing finds row i under number i.
        data->write_block(data->data_root, data->work_var_count - 1, ids.data(), n);
        return;
    }
    // Samples masked out by weight trimming took no part in growing the tree, so their outputs are
    // computed here by walking it. The flag is cleared for the base call and then restored, since
    // the mask is still in use.
    if (have_subsample) {
        const GxCascadeBoostTree* t = static_cast<const GxCascadeBoostTree*>(tree);
        for (int i = 0; i < n; i++)
            if (!subsample_mask->data.ptr[i]) weak_eval->data.db[i] = t->predictSample(i)->value;
        have_subsample = false; // the base needs no further outputs
        GxBoost::reweight_samples(tree);
        have_subsample = true;
        return;
    }
    GxBoost::reweight_samples(tree);
}

float GxCascadeBoost::predictSample(int sampleIdx, bool returnSum) const {
    GX_Assert(weak);
    double sum = 0;
    for (int i = 0; i < weak->total; i++) sum += weakTree(i)->predictSample(sampleIdx)->value;
    if (returnSum) return (float)sum;
    // Sums that fall short by no more than the slack are accepted: with a threshold of 0.5,
    // 0.499995 passes and 0.4999 does not.
    return sum < (double)threshold - (double)acceptanceSlack ? 0.f : 1.f;
}

// Picks the highest of the sorted sums that loses no more than the allowed share of positives. For
// sums 1, 2, 2, 4, 5, 6, 7, 8 and a rate of 0.75, k is 2 and the threshold 2. Six sums lie at or
// after k, and the tie before it makes 7 hits, a rate of 0.875. The vector is taken by value
// because it is sorted.
float stageThresholdFor(std::vector<float> sums, float minHitRate, float& hitRate) {
    int numPos = (int)sums.size();
    if (numPos == 0) {
        hitRate = 0;
        return 0;
    }
    std::sort(sums.begin(), sums.end());
    int k = (int)((1.0f - minHitRate) * (float)numPos);
    // Keeps k a valid index when the share rounds to an extreme; a hit rate of 1 gives k = 0, the
    // lowest sum.
    k = std::min(std::max(k, 0), numPos - 1);
    float threshold = sums[(size_t)k];
    int hits = numPos - k;
    for (int i = 0; i < k; i++)
        if (std::fabs(sums[(size_t)i] - threshold) < FLT_EPSILON) hits++;
    hitRate = (float)hits / (float)numPos;
    return threshold;
}

bool GxCascadeBoost::stageTargetsReached() {
    const GxFeatureEvaluator* ev = trainData()->evaluator();
    int n = data->sample_count;
    std::vector<float> sums;
    for (int i = 0; i < n; i++)
        if (ev->sampleLabel(i) == 1.0f) sums.push_back(predictSample(i, true));
    float hitRate = 0;
    // Must precede the loop over negatives, because predictSample compares with this member. The
    // threshold is chosen anew after each tree, as the sums of the positives have changed.
    threshold = stageThresholdFor(sums, minHitRate, hitRate);
    int numNeg = 0, falseCount = 0;
    for (int i = 0; i < n; i++)
        if (ev->sampleLabel(i) == 0.0f) {
            numNeg++;
            falseCount += predictSample(i, false) != 0;
        }
    // Without negatives the rate is 0, which meets the target and ends the stage.
    float falseAlarm = numNeg > 0 ? (float)falseCount / (float)numNeg : 0.f;
    std::cout << "|" << std::setw(4) << weak->total << "|" << std::setw(9) << hitRate << "|"
              << std::setw(9) << falseAlarm << "|" << std::endl;
    std::cout << "+----+---------+---------+" << std::endl;
    // The hit rate needs no test of its own, since the threshold was chosen to keep it.
    return falseAlarm <= maxFalseAlarm;
}

void GxCascadeBoost::writeStage(gx::FileStorage& fs, const gx::Mat& featureMap) const {
    // Stores the number of trees the stage really has, not the limit it was trained with.
    fs << "maxWeakCount" << weakCount();
    fs << "stageThreshold" << threshold;
    fs << "weakClassifiers"
       << "[";
    for (int i = 0; i < weakCount(); i++) weakTree(i)->writeTree(fs, featureMap);
    fs << "]";
}

void GxCascadeBoost::readStage(const gx::FileNode& node, const GxFeatureEvaluator* evaluator,
                               const GxCascadeBoostParams& p) {
    clear();
    // No samples are bound to this object; the trees need it for the feature count, the kind of
    // feature and the memory of nodes and splits.
    data = new GxCascadeBoostTrainData(evaluator, p);
    setStageParams(p);
    gx::FileNode t = node["stageThreshold"], trees = node["weakClassifiers"];
    // An integer is accepted as well, so a threshold written without a fraction can be read.
    if (!t.isReal() && !t.isInt()) throw badStage("no stage threshold");
    if (!trees.isSeq() || trees.size() == 0) throw badStage("no weak classifiers");
    threshold = (float)t;
    storage = gxCreateMemStorage(0);
    weak = gxCreateSeq(0, sizeof(GxSeq), sizeof(GxBoostTree*), storage);
    for (size_t i = 0; i < trees.size(); i++) {
        GxCascadeBoostTree* tree = new GxCascadeBoostTree;
        // The stage holds the tree before it is read, so when readTree throws, the pointer is not
        // left in this local alone.
        gxSeqPush(weak, &tree);
        tree->readTree(trees[(int)i], this, static_cast<GxCascadeBoostTrainData*>(data));
    }
}

// Marks are added to whatever the map already contains, so one map can gather the features of
// several stages.
void GxCascadeBoost::markUsedFeatures(gx::Mat& featureMap) const {
    for (int i = 0; i < weakCount(); i++) weakTree(i)->markUsedFeatures(featureMap);
}
