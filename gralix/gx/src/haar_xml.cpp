// The cascade as a persistent type: "size" [w h], then "stages", each a map of "trees" (one
// sequence of node maps per tree, breadth first from the root), "stage_threshold", "parent"
// and "next". A node holds "feature" {"rects": [x y w h weight] ..., "tilted"}, "threshold",
// and per side "left_node" / "right_node" (an inner node's number) or "left_val" /
// "right_val" (a leaf's value). The stage trainer's own layout (read only) holds "featureType",
// "width", "height", "featureParams", "stages" of "stageThreshold" and "weakClassifiers" (each
// "internalNodes" and "leafValues") and the list of used "features".
#include <cmath>
#include <deque>
#include <memory>

#include "gycore/persistence.h"
#include "haar_model.h"

namespace gx::haar {
namespace {

// ---- reading ------------------------------------------------------------------------------

bool readInt(const GxFileNode* node, int& value) {
    // A null node counts as a failed read, so callers can pass the result of a lookup straight in.
    // On failure the value is left untouched.
    if (!node || !GX_NODE_IS_INT(node->tag)) return false;
    value = node->data.i;
    return true;
}

bool readReal(const GxFileNode* node, float& value) {
    if (!node || !(GX_NODE_IS_INT(node->tag) || GX_NODE_IS_REAL(node->tag))) return false;
    // An integer node is accepted as well, so a threshold stored as 3 reads as 3.0.
    double v = GX_NODE_IS_INT(node->tag) ? node->data.i : node->data.f;
    if (!std::isfinite(v) || std::fabs(v) > 3.4e38) return false;
    value = (float)v;
    return true;
}

// Gives null for a null parent or one that is not a map, so lookups can be nested and checked once
// at the end.
const GxFileNode* child(const GxFileStorage* fs, const GxFileNode* map, const char* name) {
    return map && GX_NODE_IS_MAP(map->tag) ? gxGetFileNodeByName(fs, map, name) : nullptr;
}

// Requires both "rects" and "tilted". Only the form is checked here; whether the rectangles fit
// the window is left to validate.
bool readFeature(const GxFileStorage* fs, const GxFileNode* map, Node& node) {
    const GxFileNode* rects = child(fs, map, "rects");
    int tilted = 0;
    if (!rects || !GX_NODE_IS_SEQ(rects->tag) || !readInt(child(fs, map, "tilted"), tilted))
        return false;
    const int n = gxGetFileNodeCount(rects);
    if (n < 1 || n > GX_HAAR_FEATURE_MAX) return false;
    node.tilted = tilted != 0;
    for (int k = 0; k < n; k++) {
        const GxFileNode* r = gxGetFileNode(rects, k);
        WeightedRect wr;
        if (!r || !GX_NODE_IS_SEQ(r->tag) || gxGetFileNodeCount(r) != 5 ||
            !readInt(gxGetFileNode(r, 0), wr.r.x) || !readInt(gxGetFileNode(r, 1), wr.r.y) ||
            !readInt(gxGetFileNode(r, 2), wr.r.width) ||
            !readInt(gxGetFileNode(r, 3), wr.r.height) || !readReal(gxGetFileNode(r, 4), wr.weight))
            return false;
        // The rectangles are appended, so the node must come in with an empty list.
        node.rects.push_back(wr);
    }
    return true;
}

// One side of a node: an inner node's number or a leaf value appended to the tree's leaves.
bool readSide(const GxFileStorage* fs, const GxFileNode* map, const char* node_key,
              const char* val_key, int count, Tree& tree, int& entry) {
    if (const GxFileNode* n = child(fs, map, node_key)) {
        // Number 0 is the root, which cannot be a child, so an inner node's number runs from 1 to
        // count - 1. When both keys are present the node key wins.
        return readInt(n, entry) && entry > 0 && entry < count;
    }
    float value = 0;
    if (!readReal(child(fs, map, val_key), value)) return false;
    tree.leaves.push_back(value);
    // Leaf k is coded as -k. The first leaf appended gives entry 0, the third gives -2.
    entry = -(int)(tree.leaves.size() - 1);
    return true;
}

// Leaves are numbered in the order they are met, left side before right. With two nodes, where the
// root has left_node 1 and a right value, the root gets entries 1 and 0 and node 1 gets -1 and -2.
// That the leaves number count + 1 is checked later by validateTree.
bool readTree(const GxFileStorage* fs, const GxFileNode* seq, Tree& tree) {
    if (!seq || !GX_NODE_IS_SEQ(seq->tag)) return false;
    const int count = gxGetFileNodeCount(seq);
    if (count < 1) return false;
    // Sized once before the loop, so the reference to a node stays valid while readSide appends to
    // the leaves.
    tree.nodes.resize((size_t)count);
    for (int k = 0; k < count; k++) {
        const GxFileNode* map = gxGetFileNode(seq, k);
        Node& node = tree.nodes[(size_t)k];
        if (!map || !GX_NODE_IS_MAP(map->tag) ||
            !readFeature(fs, child(fs, map, "feature"), node) ||
            !readReal(child(fs, map, "threshold"), node.threshold) ||
            !readSide(fs, map, "left_node", "left_val", count, tree, node.left) ||
            !readSide(fs, map, "right_node", "right_val", count, tree, node.right))
            return false;
    }
    return true;
}

bool readStage(const GxFileStorage* fs, const GxFileNode* map, Stage& stage) {
    const GxFileNode* trees = child(fs, map, "trees");
    if (!trees || !GX_NODE_IS_SEQ(trees->tag)) return false;
    const int count = gxGetFileNodeCount(trees);
    // An empty list of trees passes here and is refused by validate.
    stage.trees.resize((size_t)count);
    for (int t = 0; t < count; t++)
        if (!readTree(fs, gxGetFileNode(trees, t), stage.trees[(size_t)t])) return false;
    // Unlike the stage text files, this layout must give both links for each stage.
    return readReal(child(fs, map, "stage_threshold"), stage.threshold) &&
           readInt(child(fs, map, "parent"), stage.parent) &&
           readInt(child(fs, map, "next"), stage.next);
}

// The window read from node "size" or from nodes "width" and "height": what is wrong with it,
// or empty.
std::string windowError(GxSize window, const char* width_node, const char* height_node) {
    // Reports the width first, and the height only when the width is in range. The node names go
    // into the message, so the reader of it knows where to look.
    std::string err = windowSideError("width", window.width, width_node);
    return err.empty() ? windowSideError("height", window.height, height_node) : err;
}

// Returns what is wrong with the cascade, or empty when it is sound.
std::string readCascade(const GxFileStorage* fs, const GxFileNode* map, Cascade& cascade) {
    // Fills the window and the stages; kind and inclusive_split stay as the caller's cascade has
    // them.
    const GxFileNode* size = child(fs, map, "size");
    const GxFileNode* stages = child(fs, map, "stages");
    if (!size || !GX_NODE_IS_SEQ(size->tag) || gxGetFileNodeCount(size) != 2 ||
        !readInt(gxGetFileNode(size, 0), cascade.window.width) ||
        !readInt(gxGetFileNode(size, 1), cascade.window.height))
        return "no window size";
    // Checked before the stages, so that a bad size is reported with its node name; validate would
    // report it without one.
    std::string err = windowError(cascade.window, "size", "size");
    if (!err.empty()) return err;
    if (!stages || !GX_NODE_IS_SEQ(stages->tag)) return "no stage list";
    const int count = gxGetFileNodeCount(stages);
    cascade.stages.resize((size_t)count);
    for (int i = 0; i < count; i++)
        if (!readStage(fs, gxGetFileNode(stages, i), cascade.stages[(size_t)i]))
            return format("stage %d is damaged", i);
    // The reading above settles the form; parent and sibling links, leaf counts and rectangle
    // positions are checked here.
    return validate(cascade);
}

// ---- the stage trainer's own layout --------------------------------------------------------

bool readLayoutFeature(const GxFileStorage* fs, const GxFileNode* map, FeatureKind kind, Node& f) {
    // A Haar feature has the same form as in the older layout. An LBP feature is one block of four
    // integers, the top left cell of its grid.
    if (kind == FeatureKind::Haar) return readFeature(fs, map, f);
    const GxFileNode* r = child(fs, map, "rect");
    return r && GX_NODE_IS_SEQ(r->tag) && gxGetFileNodeCount(r) == 4 &&
           readInt(gxGetFileNode(r, 0), f.block.x) && readInt(gxGetFileNode(r, 1), f.block.y) &&
           readInt(gxGetFileNode(r, 2), f.block.width) &&
           readInt(gxGetFileNode(r, 3), f.block.height);
}

// One weak tree: per inner node (breadth first, so a node's number is its position) the left
// and right codes (> 0 a node, <= 0 the leaf -code), the feature index, then the threshold or
// the subset words.
bool readWeakTree(const GxFileStorage* fs, const GxFileNode* map, const std::vector<Node>& features,
                  FeatureKind kind, Tree& tree) {
    const GxFileNode* inner = child(fs, map, "internalNodes");
    const GxFileNode* leaves = child(fs, map, "leafValues");
    if (!inner || !leaves || !GX_NODE_IS_SEQ(inner->tag) || !GX_NODE_IS_SEQ(leaves->tag))
        return false;
    // Left, right and feature index, then one threshold for Haar or kLbpSubsetWords words for LBP.
    const int per_node = kind == FeatureKind::Lbp ? 3 + kLbpSubsetWords : 4;
    const int values = gxGetFileNodeCount(inner), count = values / per_node;
    // For Haar, 8 values make 2 nodes and call for 3 leaves, while 9 values leave a remainder and
    // are refused.
    if (count < 1 || values % per_node != 0 || gxGetFileNodeCount(leaves) != count + 1)
        return false;
    tree.nodes.resize((size_t)count);
    for (int k = 0; k < count; k++) {
        Node& node = tree.nodes[(size_t)k];
        int feature = 0;
        const int at = k * per_node;
        // The feature index is checked here because it is used at once to index the list. The left
        // and right codes are stored as read and checked by validateTree.
        if (!readInt(gxGetFileNode(inner, at), node.left) ||
            !readInt(gxGetFileNode(inner, at + 1), node.right) ||
            !readInt(gxGetFileNode(inner, at + 2), feature) || feature < 0 ||
            feature >= (int)features.size())
            return false;
        // Copying the feature below overwrites the whole node, including the links just read, so
        // these are saved first and put back afterwards.
        const float threshold = node.threshold;
        const int left = node.left, right = node.right;
        node = features[(size_t)feature];
        node.left = left, node.right = right, node.threshold = threshold;
        if (kind == FeatureKind::Haar) {
            if (!readReal(gxGetFileNode(inner, at + 3), node.threshold)) return false;
        } else {
            for (int w = 0; w < kLbpSubsetWords; w++) {
                int word = 0;
                if (!readInt(gxGetFileNode(inner, at + 3 + w), word)) return false;
                // The words are stored as signed integers, and the cast keeps their bits: -1
                // becomes a word with all 32 bits set.
                node.subset[w] = (unsigned)word;
            }
        }
    }
    tree.leaves.resize((size_t)count + 1);
    for (int k = 0; k <= count; k++)
        if (!readReal(gxGetFileNode(leaves, k), tree.leaves[(size_t)k])) return false;
    return true;
}

// Returns false with the reason set at the first thing found wrong; the cascade may then be partly
// filled. On success the reason is empty.
bool readLayoutCascade(const GxFileStorage* fs, const GxFileNode* map, Cascade& cascade,
                       std::string& reason) {
    const GxFileNode* type = child(fs, map, "featureType");
    const std::string kind = type && GX_NODE_IS_STRING(type->tag) ? type->data.str.ptr : "";
    if (kind != "HAAR" && kind != "LBP") {
        reason = "unknown featureType (known: HAAR, LBP)";
        return false;
    }
    // The kind must be settled first, since it decides how the feature parameters, the features
    // and the node values are read.
    cascade.kind = kind == "HAAR" ? FeatureKind::Haar : FeatureKind::Lbp;
    cascade.inclusive_split = true;
    if (!readInt(child(fs, map, "width"), cascade.window.width) ||
        !readInt(child(fs, map, "height"), cascade.window.height)) {
        reason = "no window size";
        return false;
    }
    reason = windowError(cascade.window, "width", "height");
    if (!reason.empty()) return false;
    int max_cat = 0;
    const GxFileNode* params = child(fs, map, "featureParams");
    // LBP needs a positive category count and Haar must not have one. The upper bound is the
    // number of bits in a node's subset, 32 per word.
    if (!params || !readInt(child(fs, params, "maxCatCount"), max_cat) ||
        (cascade.kind == FeatureKind::Lbp) != (max_cat > 0) || max_cat > 32 * kLbpSubsetWords) {
        reason = "bad feature parameters";
        return false;
    }
    const GxFileNode* list = child(fs, map, "features");
    const GxFileNode* stages = child(fs, map, "stages");
    if (!list || !stages || !GX_NODE_IS_SEQ(list->tag) || !GX_NODE_IS_SEQ(stages->tag)) {
        reason = "no stage or feature list";
        return false;
    }
    // The features are held as nodes with just the feature part filled. Several tree nodes may
    // name the same one, and each gets its own copy.
    std::vector<Node> features((size_t)gxGetFileNodeCount(list));
    for (size_t i = 0; i < features.size(); i++)
        if (!readLayoutFeature(fs, gxGetFileNode(list, (int)i), cascade.kind, features[i])) {
            reason = format("feature %d is damaged", (int)i);
            return false;
        }
    cascade.stages.resize((size_t)gxGetFileNodeCount(stages));
    for (size_t i = 0; i < cascade.stages.size(); i++) {
        const GxFileNode* s = gxGetFileNode(stages, (int)i);
        const GxFileNode* weak = child(fs, s, "weakClassifiers");
        Stage& stage = cascade.stages[i];
        bool sound = weak && GX_NODE_IS_SEQ(weak->tag) &&
                     readReal(child(fs, s, "stageThreshold"), stage.threshold);
        // An unsound stage gets no trees, because weak may be null here and must not be counted.
        stage.trees.resize(sound ? (size_t)gxGetFileNodeCount(weak) : 0);
        for (size_t t = 0; sound && t < stage.trees.size(); t++)
            sound = readWeakTree(fs, gxGetFileNode(weak, (int)t), features, cascade.kind,
                                 stage.trees[t]);
        if (!sound) {
            reason = format("stage %d is damaged", (int)i);
            return false;
        }
        // No links are read from this layout: the stages form a chain in list order, stage 0
        // having parent -1 and no stage having a sibling.
        stage.parent = (int)i - 1;
        stage.next = -1;
    }
    reason = validate(cascade);
    return reason.empty();
}

// ---- writing ------------------------------------------------------------------------------

void writeFeature(GxFileStorage* fs, const Node& node) {
    // Each started struct must be ended in reverse order. The keys and the five values per
    // rectangle match what readFeature demands.
    gxStartWriteStruct(fs, "feature", GX_NODE_MAP);
    gxStartWriteStruct(fs, "rects", GX_NODE_SEQ);
    for (const WeightedRect& wr : node.rects) {
        gxStartWriteStruct(fs, nullptr, GX_NODE_SEQ | GX_NODE_FLOW);
        gxWriteInt(fs, nullptr, wr.r.x);
        gxWriteInt(fs, nullptr, wr.r.y);
        gxWriteInt(fs, nullptr, wr.r.width);
        gxWriteInt(fs, nullptr, wr.r.height);
        gxWriteReal(fs, nullptr, wr.weight);
        gxEndWriteStruct(fs);
    }
    gxEndWriteStruct(fs);
    gxWriteInt(fs, "tilted", node.tilted ? 1 : 0);
    gxEndWriteStruct(fs);
}

// Writes the tree's inner nodes breadth first from the root, renumbered in queue order.
void writeTree(GxFileStorage* fs, const Tree& tree) {
    std::vector<int> number(tree.nodes.size(), -1);
    std::deque<int> queue{0};
    number[0] = 0;
    // A child gets the next number when it is queued. The queue is first in, first out and each
    // turn writes one map, so that number is also its position in the written sequence. A root
    // with left 2 and right 1 is written with left_node 1 and right_node 2, and old node 2 comes
    // out second. The tree must have no cycle, or the loop would not end.
    int next_number = 1;
    gxStartWriteStruct(fs, nullptr, GX_NODE_SEQ);
    while (!queue.empty()) {
        const Node& node = tree.nodes[(size_t)queue.front()];
        queue.pop_front();
        gxStartWriteStruct(fs, nullptr, GX_NODE_MAP);
        writeFeature(fs, node);
        gxWriteReal(fs, "threshold", node.threshold);
        const std::pair<int, const char*> sides[] = {{node.left, "left"}, {node.right, "right"}};
        for (const auto& side : sides) {
            std::string key = side.second;
            if (side.first > 0) {
                number[(size_t)side.first] = next_number;
                queue.push_back(side.first);
                gxWriteInt(fs, (key + "_node").c_str(), next_number++);
            } else {
                // The leaf's value is written in place and its index is dropped; readSide numbers
                // the leaves anew on reading.
                gxWriteReal(fs, (key + "_val").c_str(), tree.leaves[(size_t)-side.first]);
            }
        }
        gxEndWriteStruct(fs);
    }
    gxEndWriteStruct(fs);
}

void writeCascade(GxFileStorage* fs, const char* name, const void* ptr, GxAttrList) {
    const auto* record = static_cast<const GxHaarClassifierCascade*>(ptr);
    if (!GX_IS_HAAR_CLASSIFIER(record)) GX_Error(GX_ERR_BAD_ARG, "Invalid classifier cascade");
    // The record is first turned into a Cascade, so writing works on the same flat form that
    // reading produces.
    Cascade cascade = describeRecord(*record);
    gxStartWriteStruct(fs, name, GX_NODE_MAP, GX_TYPE_NAME_HAAR);
    gxStartWriteStruct(fs, "size", GX_NODE_SEQ | GX_NODE_FLOW);
    gxWriteInt(fs, nullptr, cascade.window.width);
    gxWriteInt(fs, nullptr, cascade.window.height);
    gxEndWriteStruct(fs);
    gxStartWriteStruct(fs, "stages", GX_NODE_SEQ);
    for (size_t i = 0; i < cascade.stages.size(); i++) {
        const Stage& stage = cascade.stages[i];
        gxWriteComment(fs, format("stage %d", (int)i).c_str(), 0);
        gxStartWriteStruct(fs, nullptr, GX_NODE_MAP);
        gxStartWriteStruct(fs, "trees", GX_NODE_SEQ);
        for (const Tree& tree : stage.trees) writeTree(fs, tree);
        gxEndWriteStruct(fs);
        gxWriteReal(fs, "stage_threshold", stage.threshold);
        // Both links are written for each stage, -1 included, because readStage fails when either
        // is absent.
        gxWriteInt(fs, "parent", stage.parent);
        gxWriteInt(fs, "next", stage.next);
        gxEndWriteStruct(fs);
    }
    gxEndWriteStruct(fs);
    gxEndWriteStruct(fs);
}

// Reads the older layout only: a map in the trainer's layout has no "size" node and is reported as
// damaged.
void* readCascadeNode(GxFileStorage* fs, GxFileNode* node) {
    Cascade cascade;
    const std::string reason = readCascade(fs, node, cascade);
    if (!reason.empty())
        GX_Error_(GX_ERR_PARSE_ERROR,
                  ("Invalid or damaged Haar classifier cascade: %s", reason.c_str()));
    return buildRecord(cascade);
}

int isCascade(const void* ptr) {
    return GX_IS_HAAR_CLASSIFIER(ptr) ? 1 : 0;
}

void releaseCascade(void** ptr) {
    // The release function takes the address of a typed pointer, so it works on a local copy, and
    // the caller's pointer has to be cleared separately.
    auto* cascade = static_cast<GxHaarClassifierCascade*>(*ptr);
    gxReleaseHaarClassifierCascade(&cascade);
    *ptr = nullptr;
}

void* cloneCascade(const void* ptr) {
    // Copies by converting to a Cascade and building a new record from it, so the clone holds what
    // a Cascade can express. The pointer must refer to a cascade record.
    return buildRecord(describeRecord(*static_cast<const GxHaarClassifierCascade*>(ptr)));
}

// Ties the type name to the functions above. As a namespace-scope object it is constructed during
// static initialisation, not on first use.
const GxType kCascadeType(GX_TYPE_NAME_HAAR, isCascade, releaseCascade, readCascadeNode,
                          writeCascade, cloneCascade);

// Lets unique_ptr release the storage on each return and when an exception passes through.
struct StorageCloser {
    void operator()(GxFileStorage* fs) const { gxReleaseFileStorage(&fs); }
};

} // namespace

// Unreadable means that no cascade was found or that an exception was caught; Damaged means that
// one was found but is unsound. The reason is set in both cases, and the cascade may be partly
// filled.
CascadeFile readCascadeFile(const char* path, Cascade& cascade, std::string& reason) {
    try {
        std::unique_ptr<GxFileStorage, StorageCloser> fs(
            gxOpenFileStorage(path, nullptr, GX_STORAGE_READ));
        if (!fs) {
            reason = "the file cannot be opened or read";
            return CascadeFile::Unreadable;
        }
        // The first top-level map that describes a cascade, with or without a type mark.
        const GxFileNode* root = gxGetRootFileNode(fs.get());
        for (int i = 0; i < gxGetFileNodeCount(root); i++) {
            const GxFileNode* node = gxGetFileNode(root, i);
            // The first map with a "stages" node settles the result. If it proves damaged, later
            // maps are not tried.
            if (!node || !GX_NODE_IS_MAP(node->tag) || !child(fs.get(), node, "stages")) continue;
            // The presence of "featureType" tells the trainer's layout from the older one, since
            // both have "stages".
            if (child(fs.get(), node, "featureType")) {
                const bool ok = readLayoutCascade(fs.get(), node, cascade, reason);
                return ok ? CascadeFile::TrainerLayout : CascadeFile::Damaged;
            }
            reason = readCascade(fs.get(), node, cascade);
            return reason.empty() ? CascadeFile::OlderLayout : CascadeFile::Damaged;
        }
        reason = "no cascade in the file";
    } catch (const Exception& e) {
        // Exceptions raised while the nodes are being read end here too, not just those from
        // opening the file.
        reason = "the file does not parse: " + e.err;
    }
    return CascadeFile::Unreadable;
}

} // namespace gx::haar
