// Haar trees, stages, chains and tree cascades: evaluation, stage text files, the cascade
// directory loader and the printed cascade shape.
#include "gxhaarclassifier.h"

#include <cstring>
#include <functional>
#include <memory>

#include "gxtrainutil.h"
#include "gycore/error.h"

namespace {

// Largest node count accepted from a stage file.
const int kMaxTreeNodes = 1 << 16;
// Largest rectangle weight magnitude: every such integer is exact as a float, so the stage
// writer gives back what was read.
const int kMaxRectWeight = 1 << 24;

} // namespace

// ---- creation ---------------------------------------------------------------------------

GxHaarTree* igxCreateHaarTree(int count) {
    // A tree needs at least one node, and count nodes have up to count + 1 leaves. The count field
    // is not set here; igxHaarTreeFromCART and the stage reader fill it in.
    GX_Assert(count >= 1);
    GxHaarTree* tree = new GxHaarTree;
    tree->eval = igxEvalHaarTree;
    tree->save = igxSaveHaarTree;
    tree->release = igxReleaseHaarTree;
    tree->specs.assign(count, GxHaarFeatureSpec());
    tree->offsets.assign(count, GxHaarFeatureOffsets());
    tree->ints.assign((size_t)count * 3, 0);
    tree->floats.assign((size_t)count * 2 + 1, 0.0f);
    // The pointers below are views into the tree's own vectors, which must not be resized
    // afterwards. For count = 2, ints holds compidx, left and right as three pairs, and floats
    // holds two thresholds followed by three leaf values.
    tree->feature = tree->specs.data();
    tree->fastfeature = tree->offsets.data();
    tree->compidx = tree->ints.data();
    tree->left = tree->compidx + count;
    tree->right = tree->left + count;
    tree->threshold = tree->floats.data();
    tree->val = tree->threshold + count;
    return tree;
}

GxHaarStage* igxCreateHaarStage(int count, float threshold) {
    GxHaarStage* stage = new GxHaarStage;
    stage->eval = igxEvalHaarStage;
    stage->save = igxSaveHaarStage;
    stage->release = igxReleaseHaarStage;
    stage->count = count;
    stage->threshold = threshold;
    // The slots start empty and the caller fills them; the stage then owns the trees. Release
    // skips empty slots, so a partly filled stage can be freed, but evaluation and saving need
    // every slot set.
    stage->trees.assign(count, nullptr);
    stage->classifier = stage->trees.data();
    return stage;
}

GxHaarStageChain* igxCreateStageChain(int count) {
    GxHaarStageChain* chain = new GxHaarStageChain;
    chain->eval = igxEvalStageChain;
    chain->release = igxReleaseStageChain;
    chain->count = count;
    // As with a stage, the chain owns what is put into its slots, and release tolerates empty ones
    // while evaluation does not.
    chain->stages.assign(count, nullptr);
    chain->classifier = chain->stages.data();
    return chain;
}

GxStageTreeNode* igxCreateTreeCascadeNode() {
    return new GxStageTreeNode;
}

GxStageTree* igxCreateStageTree() {
    GxStageTree* tcc = new GxStageTree;
    // The eval pointer doubles as the record's type tag in igxForEachHaarTree, which also accepts
    // igxEvalStagePath for this type.
    tcc->eval = igxEvalStageTree;
    tcc->release = igxReleaseStageTree;
    return tcc;
}

void igxHaarTreeFromCART(GxHaarTree* tree, const GxCartModel* cart,
                         const GxHaarFeatureSet* features) {
    // The tree must have been created for at least cart->count nodes. compidx picks each node's
    // feature from the set, and its description and offsets are copied into the tree.
    for (int i = 0; i < cart->count; i++) {
        int c = cart->compidx[i];
        tree->feature[i] = features->feature[c];
        tree->fastfeature[i] = features->fastfeature[c];
        tree->threshold[i] = cart->threshold[i];
        tree->left[i] = cart->left[i];
        tree->right[i] = cart->right[i];
        tree->compidx[i] = c;
    }
    tree->count = cart->count;
    // One more leaf value than nodes, hence the inclusive bound.
    for (int i = 0; i <= cart->count; i++) tree->val[i] = cart->val[i];
}

// ---- walking the trees of a record --------------------------------------------------------

namespace {

void visitStageTrees(GxHaarStage* stage, const std::function<void(GxHaarTree*)>& visit) {
    for (int k = 0; k < stage->count; k++) visit(stage->classifier[k]);
}

// Siblings are handled by the loop and children by recursion, so the call depth follows the depth
// of the cascade and not its number of stages.
void visitNodeTrees(GxStageTreeNode* node, const std::function<void(GxHaarTree*)>& visit) {
    for (; node; node = node->next) {
        if (node->stage) visitStageTrees(node->stage, visit);
        visitNodeTrees(node->child, visit);
    }
}

} // namespace

// The record type is recognised by comparing the eval pointer, so a record with some other eval
// function is not visited and gives false. A stage tree is walked from its root even in path mode,
// so trees off the current path are visited too.
bool igxForEachHaarTree(GxHaarOps* cascade, const std::function<void(GxHaarTree*)>& visit) {
    if (cascade->eval == igxEvalStagePath || cascade->eval == igxEvalStageTree) {
        visitNodeTrees(((GxStageTree*)cascade)->root, visit);
    } else if (cascade->eval == igxEvalStageChain) {
        GxHaarStageChain* chain = (GxHaarStageChain*)cascade;
        for (int k = 0; k < chain->count; k++) visitStageTrees(chain->classifier[k], visit);
    } else if (cascade->eval == igxEvalHaarStage) {
        visitStageTrees((GxHaarStage*)cascade, visit);
    } else if (cascade->eval == igxEvalHaarTree) {
        visit((GxHaarTree*)cascade);
    } else {
        return false;
    }
    return true;
}

// Recomputes the offsets from the stored rectangles, so it can be repeated for any step. It is
// needed before evaluating on sum images whose row step differs from the one the offsets were
// built for. A record of unknown type is left unchanged.
void igxSetCascadeSumStep(GxHaarOps* cascade, int step) {
    igxForEachHaarTree(cascade, [step](GxHaarTree* tree) {
        igxHaarFeaturesToOffsets(tree->feature, tree->fastfeature, tree->count, step);
    });
}

// ---- evaluation ----------------------------------------------------------------------------

bool igxStageAccepts(float sum, float threshold) {
    // The small tolerance lets a sum through that falls just short by rounding: 0.999995 passes a
    // threshold of 1. The subtraction is done in double because near 1000 neighbouring floats are
    // about 0.00006 apart and the tolerance would vanish.
    return (double)sum >= (double)threshold - (double)0.00001f;
}

float igxEvalHaarTree(GxHaarOps* self, const int* sum, const int* tilted, float normfactor) {
    const GxHaarTree* tree = (const GxHaarTree*)self;
    // A positive child code is the next node; zero or a negative code is a leaf, at index -code.
    // Node 0 is the root and never a child, so code 0 can mean leaf 0. A single node with left 0
    // and right -1 returns val[0] or val[1].
    int i = 0;
    do {
        float v = igxEvalHaarOffsets(tree->fastfeature + i, sum, tilted);
        // Scaling the threshold by normfactor spares dividing the feature value. Equality goes to
        // the right.
        i = v < tree->threshold[i] * normfactor ? tree->left[i] : tree->right[i];
    } while (i > 0);
    return tree->val[-i];
}

float igxEvalHaarStage(GxHaarOps* self, const int* sum, const int* tilted, float normfactor) {
    const GxHaarStage* stage = (const GxHaarStage*)self;
    float s = 0.0f;
    for (int i = 0; i < stage->count; i++)
        s += stage->classifier[i]->eval(stage->classifier[i], sum, tilted, normfactor);
    return s;
}

namespace {

bool stagePasses(GxHaarStage* stage, const int* sum, const int* tilted, float normfactor) {
    return igxStageAccepts(stage->eval(stage, sum, tilted, normfactor), stage->threshold);
}

} // namespace

float igxEvalStageChain(GxHaarOps* self, const int* sum, const int* tilted, float normfactor) {
    const GxHaarStageChain* chain = (const GxHaarStageChain*)self;
    // The first rejecting stage ends the evaluation; a chain without stages accepts.
    for (int i = 0; i < chain->count; i++)
        if (!stagePasses(chain->classifier[i], sum, tilted, normfactor)) return 0.0f;
    return 1.0f;
}

float igxEvalStagePath(GxHaarOps* self, const int* sum, const int* tilted, float normfactor) {
    // Follows the links set by igxSetLeafNode, so only the stages from the top level to the chosen
    // leaf are tested. With no path set, the window is accepted.
    for (GxStageTreeNode* node = ((GxStageTree*)self)->path; node; node = node->next_on_path)
        if (!stagePasses(node->stage, sum, tilted, normfactor)) return 0.0f;
    return 1.0f;
}

float igxEvalStageTree(GxHaarOps* self, const int* sum, const int* tilted, float normfactor) {
    GxStageTreeNode* node = ((GxStageTree*)self)->root;
    if (!node) return 1.0f;
    // Depth-first search that needs no stack because the nodes have parent links. Passing a stage
    // leads to its first child, and passing one without children accepts the window at once.
    for (;;) {
        if (stagePasses(node->stage, sum, tilted, normfactor)) {
            node = node->child;
            if (!node) return 1.0f;
            continue;
        }
        // After a rejection the next sibling is tried. If there is none, the search climbs to the
        // nearest ancestor that has one, as that ancestor's whole branch has failed; climbing past
        // the top level rejects the window.
        while (!node->next) {
            node = node->parent;
            if (!node) return 0.0f;
        }
        node = node->next;
    }
}

// ---- saving ----------------------------------------------------------------------------------

void igxSaveHaarFeature(const GxHaarFeatureSpec* feature, FILE* file) {
    // A zero weight marks the third rectangle as unused. It is then left out, and the reader
    // leaves it at its default.
    int n = feature->rect[2].weight != 0.0f ? 3 : 2;
    fprintf(file, "%d\n", n);
    for (int j = 0; j < n; j++) {
        const GxRect& r = feature->rect[j].r;
        // The constant 0 fills a column that the reader parses and discards. Weights are written
        // as integers, so a fractional part would be lost.
        fprintf(file, "%d %d %d %d %d %d\n", r.x, r.y, r.width, r.height, 0,
                (int)feature->rect[j].weight);
    }
    fprintf(file, "%s\n", feature->desc);
}

void igxSaveHaarTree(GxHaarOps* self, FILE* file) {
    const GxHaarTree* tree = (const GxHaarTree*)self;
    fprintf(file, "%d\n", tree->count);
    for (int i = 0; i < tree->count; i++) {
        igxSaveHaarFeature(tree->feature + i, file);
        // The %e format keeps seven significant digits, so a reloaded threshold can differ
        // slightly from the one in memory.
        fprintf(file, "%e %d %d\n", tree->threshold[i], tree->left[i], tree->right[i]);
    }
    for (int i = 0; i <= tree->count; i++) fprintf(file, "%e ", tree->val[i]);
    fprintf(file, "\n");
}

void igxSaveHaarStage(GxHaarOps* self, FILE* file) {
    const GxHaarStage* stage = (const GxHaarStage*)self;
    fprintf(file, "%d\n", stage->count);
    for (int i = 0; i < stage->count; i++) stage->classifier[i]->save(stage->classifier[i], file);
    // The threshold comes last. The parent and next links that the cascade loader expects after it
    // are not written here.
    fprintf(file, "%e\n", stage->threshold);
}

// ---- release ------------------------------------------------------------------------------------

void igxReleaseHaarTree(GxHaarOps** tree) {
    if (!tree || !*tree) return;
    delete (GxHaarTree*)*tree;
    *tree = nullptr;
}

void igxReleaseHaarStage(GxHaarOps** self) {
    if (!self || !*self) return;
    GxHaarStage* stage = (GxHaarStage*)*self;
    // Each tree is freed through its own release function, and the stage object, with the vector
    // of slots, goes last.
    for (GxHaarTree*& tree : stage->trees)
        if (tree) tree->release((GxHaarOps**)&tree);
    delete stage;
    *self = nullptr;
}

void igxReleaseStageChain(GxHaarOps** self) {
    if (!self || !*self) return;
    GxHaarStageChain* chain = (GxHaarStageChain*)*self;
    for (GxHaarStage*& stage : chain->stages)
        if (stage) stage->release((GxHaarOps**)&stage);
    delete chain;
    *self = nullptr;
}

void igxReleaseTreeNodes(GxStageTreeNode** first) {
    if (!first) return;
    GxStageTreeNode* node = *first;
    while (node) {
        // The sibling link is read before the node is deleted. Children are freed by recursion, so
        // a whole forest goes with its first node.
        GxStageTreeNode* next = node->next;
        igxReleaseTreeNodes(&node->child);
        if (node->stage) node->stage->release((GxHaarOps**)&node->stage);
        delete node;
        node = next;
    }
    *first = nullptr;
}

void igxReleaseStageTree(GxHaarOps** self) {
    if (!self || !*self) return;
    GxStageTree* tcc = (GxStageTree*)*self;
    igxReleaseTreeNodes(&tcc->root);
    delete tcc;
    *self = nullptr;
}

// ---- loading
// -------------------------------------------------------------------------------------

namespace {

// Parses one stage and records why it failed. Incomplete means the text ended or did not parse,
// which the cascade loader tolerates; damaged means a number was read but breaks a limit, which
// both file loaders raise as an error.
struct StageReader {
    FILE* file;
    GxSize window;
    GxStageReadStatus status = GX_STAGE_READ_OK;
    const char* what = "";

    bool incomplete() {
        status = GX_STAGE_READ_INCOMPLETE;
        return false;
    }
    bool damaged(const char* why) {
        status = GX_STAGE_READ_DAMAGED;
        what = why;
        return false;
    }
    bool readInt(int* v) { return fscanf(file, "%d", v) == 1 || incomplete(); }
    bool readFloat(float* v) { return fscanf(file, "%f", v) == 1 || incomplete(); }

    bool rectInside(const GxRect& r, bool tilted) const {
        // Widened to 64 bits so that sums of extreme values from the file cannot overflow and slip
        // past the checks.
        long long x = r.x, y = r.y, w = r.width, h = r.height;
        if (w < 0 || h < 0 || y < 0) return false;
        if (!tilted) return x >= 0 && x + w <= window.width && y + h <= window.height;
        // A tilted rectangle hangs from its top corner (x, y), reaching h columns left, w columns
        // right and w + h rows down. In a 24 x 24 window, x = 10, y = 2, w = 6, h = 4 spans
        // columns 6 to 16 and ends at row 12.
        return x - h >= 0 && x + w <= window.width && y + w + h <= window.height;
    }

    bool readFeature(GxHaarFeatureSpec* f) {
        *f = GxHaarFeatureSpec();
        int n;
        if (!readInt(&n)) return false;
        // Checked before the loop, since n bounds the writes into rect.
        if (n < 2 || n > GX_HAAR_RECTS) return damaged("rectangle count out of range");
        for (int j = 0; j < n; j++) {
            GxRect& r = f->rect[j].r;
            int ignored, weight;
            if (fscanf(file, "%d %d %d %d %d %d", &r.x, &r.y, &r.width, &r.height, &ignored,
                       &weight) != 6)
                return incomplete();
            if (weight < -kMaxRectWeight || weight > kMaxRectWeight)
                return damaged("rectangle weight out of range");
            f->rect[j].weight = (float)weight;
        }
        char name[GX_HAAR_FEATURE_NAME_MAX + 1];
        // The width 20 in the format must not exceed GX_HAAR_FEATURE_NAME_MAX, or the scan could
        // overrun name. The length test leaves room for the terminator in desc.
        if (fscanf(file, "%20s", name) != 1 || std::strlen(name) >= GX_HAAR_FEATURE_NAME_MAX)
            return incomplete();
        std::strcpy(f->desc, name);
        f->tilted = name[0] == 't';
        // The rectangles can be checked only now, because the name that follows them in the file
        // decides whether they are tilted.
        for (int j = 0; j < n; j++)
            if (!rectInside(f->rect[j].r, f->tilted))
                return damaged("rectangle outside the window");
        return true;
    }

    bool validChild(int code, int node, int count) const {
        // A child node must come after its parent, which guarantees that igxEvalHaarTree ends. For
        // node 0 of 2, codes 1, 0, -1 and -2 are valid, while 2 and -3 are not. The 64-bit
        // negation keeps the smallest int from overflowing.
        return code > 0 ? code > node && code < count : -(long long)code <= count;
    }

    GxHaarTree* readTree() {
        int count;
        if (!readInt(&count)) return nullptr;
        if (count < 1) return incomplete(), nullptr;
        // The limit is tested before the arrays are allocated, so a corrupt count cannot request a
        // huge block.
        if (count > kMaxTreeNodes) return damaged("node count out of range"), nullptr;
        // The holder frees the half-read tree on every early return; release() below hands it to
        // the caller.
        GxHaarPtr<GxHaarTree> tree(igxCreateHaarTree(count));
        tree->count = count;
        for (int i = 0; i < count; i++) {
            if (!readFeature(tree->feature + i)) return nullptr;
            if (fscanf(file, "%f %d %d", tree->threshold + i, tree->left + i, tree->right + i) != 3)
                return incomplete(), nullptr;
            if (!validChild(tree->left[i], i, count) || !validChild(tree->right[i], i, count))
                return damaged("child code out of range"), nullptr;
        }
        for (int i = 0; i <= count; i++)
            if (!readFloat(tree->val + i)) return nullptr;
        // The offsets assume sum images one column wider than the window. For any other row step,
        // igxSetCascadeSumStep must be called.
        igxHaarFeaturesToOffsets(tree->feature, tree->fastfeature, count, window.width + 1);
        return tree.release();
    }

    GxHaarStage* readStage() {
        int count;
        if (!readInt(&count)) return nullptr;
        if (count < 1) return incomplete(), nullptr;
        // Trees are collected one at a time instead of reserving count slots, so an absurd count
        // fails when the text runs out and not on allocation.
        std::vector<GxHaarPtr<GxHaarTree>> trees;
        for (int i = 0; i < count; i++) {
            GxHaarTree* tree = readTree();
            if (!tree) return nullptr;
            trees.emplace_back(tree);
        }
        float threshold;
        // Reaching the end of the file right behind the threshold counts as incomplete, since its
        // last digits may be cut off. In a finished file the newline stops the scan first.
        if (!readFloat(&threshold) || feof(file)) return incomplete(), nullptr;
        GxHaarStage* stage = igxCreateHaarStage(count, threshold);
        for (int i = 0; i < count; i++) stage->classifier[i] = trees[i].release();
        return stage;
    }
};

} // namespace

GxHaarStage* igxLoadHaarStage(FILE* file, GxSize window, GxStageReadStatus* status,
                              const char** what) {
    // The file stays open and is left just behind the threshold, where the cascade loader goes on
    // to read the links.
    StageReader reader{file, window};
    GxHaarStage* stage = reader.readStage();
    if (status) *status = reader.status;
    if (what) *what = reader.what;
    return stage;
}

std::string igxStageFilePath(const char* directory, int i) {
    std::string path = std::string(directory) + "/" + std::to_string(i) + "/" + GX_STAGE_FILE_NAME;
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

namespace {

[[noreturn]] void damagedFile(const char* func, const std::string& path, const char* what) {
    std::string msg = "Damaged stage file " + path + ": " + what;
    gxError(GX_ERR_GENERAL, func, msg.c_str(), __FILE__, __LINE__);
}

} // namespace

GxHaarStage* igxLoadCARTStageHaarClassifier(const char* filename, GxSize window) {
    std::string path(filename);
    for (char& c : path)
        if (c == '\\') c = '/';
    FILE* file = fopen(path.c_str(), "r");
    if (!file) return nullptr;
    GxStageReadStatus status;
    const char* what;
    GxHaarStage* stage = igxLoadHaarStage(file, window, &status, &what);
    fclose(file);
    // Raised only after the file is closed. A null result therefore stands for a file that did not
    // open or that is incomplete.
    if (status == GX_STAGE_READ_DAMAGED) damagedFile("igxLoadCARTStageHaarClassifier", path, what);
    return stage;
}

GxStageTree* igxLoadTreeCascadeClassifier(const char* directory, GxSize window, int* splits) {
    if (splits) *splits = 0;
    GxHaarPtr<GxStageTree> tcc(igxCreateStageTree());
    int n = 0;
    // Counts the stage files that open, numbered from 0 without a gap; a file after the first
    // missing number is not considered.
    for (;; n++) {
        FILE* f = fopen(igxStageFilePath(directory, n).c_str(), "r");
        if (!f) break;
        fclose(f);
    }
    // Nodes are owned here until they are linked into the cascade.
    std::vector<std::unique_ptr<GxStageTreeNode>> nodes;
    // marked[j] records that stage j names a next sibling, which must then be stage j + 1.
    std::vector<int> parents, marked;
    // Deleting a node does not free its stage, so this guard does it if the function is left by an
    // exception. It is declared after nodes and is therefore destroyed before them.
    struct NodeGuard {
        std::vector<std::unique_ptr<GxStageTreeNode>>& nodes;
        ~NodeGuard() {
            for (auto& node : nodes)
                if (node && node->stage) node->stage->release((GxHaarOps**)&node->stage);
        }
    } guard{nodes};
    for (int j = 0; j < n; j++) {
        std::string path = igxStageFilePath(directory, j);
        FILE* file = fopen(path.c_str(), "r");
        if (!file) break;
        GxStageReadStatus status;
        const char* what;
        GxHaarPtr<GxHaarStage> stage(igxLoadHaarStage(file, window, &status, &what));
        int parent = 0, next = 0;
        // The links follow the stage text: the parent's number, or -1 at the top level, then the
        // next sibling's number or -1. A stage that did not load has none.
        bool links = stage && fscanf(file, "%d%d", &parent, &next) == 2;
        fclose(file);
        if (status == GX_STAGE_READ_DAMAGED)
            damagedFile("igxLoadTreeCascadeClassifier", path, what);
        // An unfinished stage ends loading without an error: the stages before j are kept, and
        // later files are not read.
        if (!links) {
            fprintf(stderr,
                    "Warning: stage file %s is incomplete; stages are trained anew from %d\n",
                    path.c_str(), j);
            break;
        }
        // A node is the next sibling of node j - 1 (same parent) or the first child of its
        // parent (the first root-level node for -1); anything else would share or lose nodes.
        bool prevMarked = j > 0 && marked[j - 1];
        // Links (-1, -1), (0, 2), (0, -1) are valid: stage 0 is the root, 1 its first child and 2
        // the sibling of 1. The range test on parent comes first because the tests below index
        // nodes with it.
        bool ok = (parent == -1 || (parent >= 0 && parent < j)) && (next == -1 || next == j + 1);
        if (ok && prevMarked) ok = parents[j - 1] == parent;
        if (ok && !prevMarked) ok = parent == -1 ? j == 0 : nodes[parent]->child == nullptr;
        if (!ok)
            gxError(GX_ERR_GENERAL, "igxLoadTreeCascadeClassifier", "Invalid tree links", __FILE__,
                    __LINE__);
        nodes.emplace_back(igxCreateTreeCascadeNode());
        GxStageTreeNode* node = nodes.back().get();
        node->stage = stage.release();
        node->idx = j;
        node->parent = parent >= 0 ? nodes[parent].get() : nullptr;
        // Only the first child is linked from the parent; later ones are reached through next.
        if (!prevMarked && node->parent) node->parent->child = node;
        if (prevMarked) nodes[j - 1]->next = node;
        parents.push_back(parent);
        marked.push_back(next != -1);
        printf("Stage %d loaded\n", j);
    }
    int count = (int)nodes.size();
    // Each stage that names a next sibling counts as one split, even the last loaded one whose
    // sibling is not there.
    for (int j = 0; j < count; j++)
        if (marked[j] && splits) ++*splits;
    tcc->root = count ? nodes[0].get() : nullptr;
    tcc->next_idx = count;
    // The cascade owns the nodes once root is set. Letting go of them and clearing the vector
    // leaves the guard nothing to release; otherwise their stages would be freed twice.
    for (auto& node : nodes) node.release();
    nodes.clear();
    return tcc.release();
}

// ---- paths, leaves and printing ---------------------------------------------------------------

void igxSetLeafNode(GxStageTree* tcc, GxStageTreeNode* leaf) {
    GxStageTreeNode* prev = nullptr;
    GxStageTreeNode* node = leaf;
    GxStageTreeNode* top = nullptr;
    // Climbs from the leaf to the top level and turns the parent links into forward links. The
    // leaf gets a null next_on_path because prev starts null. A null leaf skips the loop and
    // clears the path.
    while (node) {
        node->next_on_path = prev;
        prev = node;
        top = node;
        node = node->parent;
    }
    if (!leaf) {
        tcc->path = nullptr;
        return;
    }
    // The branch must end at a top-level node of this very cascade. The path is set only after
    // that is confirmed, though the nodes' next_on_path links have been rewritten by then.
    for (GxStageTreeNode* r = tcc->root; r; r = r->next)
        if (r == top) {
            tcc->path = top;
            return;
        }
    gxError(GX_ERR_GENERAL, "igxSetLeafNode", "Invalid tcc or leaf node.", __FILE__, __LINE__);
}

namespace {

// Visits the nodes depth first (first child before next sibling) with their depths.
template <typename F> void walkDepthFirst(const GxStageTreeNode* root, F visit) {
    std::vector<std::pair<const GxStageTreeNode*, int>> stack;
    if (root) stack.push_back({root, 0});
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        visit(node, depth);
        // The sibling is pushed first so that the child is popped first, which keeps a whole
        // branch ahead of the next sibling.
        if (node->next) stack.push_back({node->next, depth});
        if (node->child) stack.push_back({node->child, depth + 1});
    }
}

} // namespace

GxStageTreeNode* igxFindDeepestLeaves(GxStageTree* tcc) {
    GxStageTreeNode* first = nullptr;
    GxStageTreeNode* last = nullptr;
    int best = -1;
    walkDepthFirst(tcc->root, [&](const GxStageTreeNode* cnode, int depth) {
        GxStageTreeNode* node = const_cast<GxStageTreeNode*>(cnode);
        if (node->child) return;
        // A deeper leaf starts the list afresh, and one at the same depth is appended. Leaves at
        // depths 2, 3, 3, 1 give the two at depth 3 in visiting order. Shallower leaves may keep
        // old next_leaf values, so follow the list only from the returned node.
        if (depth > best) {
            best = depth;
            first = last = node;
            node->next_leaf = nullptr;
        } else if (depth == best) {
            last->next_leaf = node;
            last = node;
            node->next_leaf = nullptr;
        }
    });
    // Null for an empty cascade.
    return first;
}

void igxPrintStageTree(const GxStageTreeNode* root) {
    int maxDepth = 0;
    // The deepest level is needed first, because the header has one column per level.
    walkDepthFirst(root, [&](const GxStageTreeNode*, int depth) {
        if (depth > maxDepth) maxDepth = depth;
    });
    printf("\nTree Classifier\n");
    printf("Stage\n");
    auto border = [&](const char* end) {
        for (int i = 0; i <= maxDepth; i++) printf("+---");
        printf("%s", end);
    };
    border("+\n");
    for (int i = 0; i <= maxDepth; i++) printf("|%3d", i);
    printf("|\n");
    border("+\n\n");
    if (!root) {
        printf("\n");
        fflush(stdout);
        return;
    }
    std::string line;
    const GxStageTreeNode* node = root;
    for (;;) {
        line += gx::format("%3d", node->idx);
        // Runs down the first children on one line, padding each number to four characters so that
        // it lines up with the header. Stages 0, 1 and 12 in a row give "  0---1--12".
        while (node->child) {
            node = node->child;
            int i = node->idx;
            line += gx::format(i < 10 ? "---%d" : i < 100 ? "--%d" : "-%d", i);
        }
        printf(" %s\n", line.c_str());
        // At the end of a branch, climbs to the nearest ancestor with another sibling; running
        // past the top level means that all nodes are printed.
        while (!node->next) {
            node = node->parent;
            if (!node) {
                printf("\n");
                fflush(stdout);
                return;
            }
        }
        node = node->next;
        line.clear();
        // Rebuilds the indent from the innermost ancestor outward, putting four characters per
        // level in front, with a bar where that ancestor still has siblings to come. The line is
        // kept after the connector is printed, and the next pass appends the node's number to it.
        for (const GxStageTreeNode* a = node->parent; a; a = a->parent)
            line = (a->next ? "  | " : "    ") + line;
        printf(" %s  |\n", line.c_str());
    }
}
