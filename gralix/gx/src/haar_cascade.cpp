// The cascade record: building it from a description, loading and releasing it.
#include <sys/stat.h>

#include <memory>

#include "gx/objdetect.hpp"
#include "haar_model.h"

namespace gx::haar {
namespace {

// Storage behind a record's arrays.
struct RecordStorage {
    // The stages and trees of the record point into these flat vectors, each at its own run, so
    // the vectors must not grow once those pointers are taken.
    std::vector<GxHaarStageClassifier> stages;
    std::vector<GxHaarClassifier> trees;
    std::vector<GxHaarFeature> features;
    std::vector<float> thresholds, leaves;
    std::vector<int> lefts, rights;
    GxHaarClassifierCascade record{};
};

// Slots past the last rectangle keep the weight 0 they start with. The description must hold no
// more rectangles than rect has slots.
GxHaarFeature toFeature(const Node& node) {
    GxHaarFeature f{};
    f.tilted = node.tilted ? 1 : 0;
    for (size_t k = 0; k < node.rects.size(); k++) {
        f.rect[k].r = node.rects[k].r;
        f.rect[k].weight = node.rects[k].weight;
    }
    return f;
}

} // namespace

// The record does not carry kind or inclusive_split, so a cascade that passes through it comes
// back from describeRecord with the defaults, Haar features and the strict split.
GxHaarClassifierCascade* buildRecord(const Cascade& cascade) {
    auto storage = std::make_unique<RecordStorage>();
    size_t tree_count = 0, node_count = 0;
    for (const Stage& s : cascade.stages) {
        tree_count += s.trees.size();
        for (const Tree& t : s.trees) node_count += t.nodes.size();
    }
    // Reserve first so that the pointers taken below stay valid.
    storage->stages.reserve(cascade.stages.size());
    storage->trees.reserve(tree_count);
    storage->features.reserve(node_count);
    storage->thresholds.reserve(node_count);
    storage->lefts.reserve(node_count);
    storage->rights.reserve(node_count);
    // A tree of k nodes has k + 1 leaves: two trees of 1 and 3 nodes need 4 node slots and 4 + 2 =
    // 6 leaf slots.
    storage->leaves.reserve(node_count + tree_count);

    const int n = (int)cascade.stages.size();
    for (int i = 0; i < n; i++) {
        const Stage& s = cascade.stages[(size_t)i];
        GxHaarStageClassifier stage{};
        stage.count = (int)s.trees.size();
        stage.threshold = s.threshold;
        stage.parent = s.parent;
        stage.next = s.next;
        stage.child = -1;
        // The child is the first later stage that names stage i as its parent; its siblings are
        // reached through next. In a plain chain stage 0 gets child 1, and the last stage keeps
        // -1.
        for (int j = i + 1; j < n && stage.child < 0; j++)
            if (cascade.stages[(size_t)j].parent == i) stage.child = j;
        // Taken before the trees are pushed, so it marks the slot where this stage's first tree
        // will land.
        stage.classifier = storage->trees.data() + storage->trees.size();
        for (const Tree& t : s.trees) {
            GxHaarClassifier tree{};
            tree.count = (int)t.nodes.size();
            tree.haar_feature = storage->features.data() + storage->features.size();
            tree.threshold = storage->thresholds.data() + storage->thresholds.size();
            tree.left = storage->lefts.data() + storage->lefts.size();
            tree.right = storage->rights.data() + storage->rights.size();
            tree.alpha = storage->leaves.data() + storage->leaves.size();
            for (const Node& node : t.nodes) {
                storage->features.push_back(toFeature(node));
                storage->thresholds.push_back(node.threshold);
                storage->lefts.push_back(node.left);
                storage->rights.push_back(node.right);
            }
            // A left or right entry of 0 or less picks leaf -entry counted from this tree's own
            // alpha, so leaves must stay in the order of the description.
            storage->leaves.insert(storage->leaves.end(), t.leaves.begin(), t.leaves.end());
            storage->trees.push_back(tree);
        }
        storage->stages.push_back(stage);
    }
    GxHaarClassifierCascade& rec = storage->record;
    rec.flags = GX_HAAR_MAGIC_VAL;
    rec.count = n;
    rec.orig_window_size = cascade.window;
    rec.stage_classifier = storage->stages.data();
    // The record lies inside the storage, and this link lets describeRecord and the release
    // function get back from one to the other.
    rec.owner = storage.get();
    // Ownership passes to the caller only here; an exception in any earlier step still frees the
    // whole storage.
    return &storage.release()->record;
}

// Works only on records made by buildRecord, because it needs owner. The stage number comes from
// the storage, so a changed record.count drops no stage here; child links are left out since they
// follow from parent.
Cascade describeRecord(const GxHaarClassifierCascade& record) {
    Cascade cascade;
    cascade.window = record.orig_window_size;
    const auto* storage = static_cast<const RecordStorage*>(record.owner);
    const int n = (int)storage->stages.size();
    for (int i = 0; i < n; i++) {
        const GxHaarStageClassifier& s = record.stage_classifier[i];
        Stage stage;
        stage.threshold = s.threshold;
        stage.parent = s.parent;
        stage.next = s.next;
        for (int t = 0; t < s.count; t++) {
            const GxHaarClassifier& c = s.classifier[t];
            Tree tree;
            for (int k = 0; k < c.count; k++) {
                Node node;
                const GxHaarFeature& f = c.haar_feature[k];
                node.tilted = f.tilted != 0;
                // The first two slots are kept even at weight 0, the third only when weighted.
                // Weights 1, 0, 0 give two rectangles, and the scan stops at the second.
                for (int r = 0; r < GX_HAAR_FEATURE_MAX; r++)
                    if (f.rect[r].weight != 0 || r < 2)
                        node.rects.push_back(WeightedRect{f.rect[r].r, f.rect[r].weight});
                node.threshold = c.threshold[k];
                node.left = c.left[k];
                node.right = c.right[k];
                tree.nodes.push_back(node);
            }
            tree.leaves.assign(c.alpha, c.alpha + c.count + 1);
            stage.trees.push_back(tree);
        }
        cascade.stages.push_back(stage);
    }
    return cascade;
}

} // namespace gx::haar

using namespace gx::haar;

namespace gx {

// The window matters only for a directory; an XML file is read without it. On failure the result
// is null and the reason goes to error, if given.
GxHaarClassifierCascade* loadHaarClassifierCascade(const std::string& path, Size window,
                                                   CascadeLoadError* error) {
    CascadeLoadError ignored;
    CascadeLoadError& e = error ? *error : ignored;
    // Clears what an earlier call left, so a reused error object never mixes two loads.
    e = CascadeLoadError();
    Cascade cascade;
    if (path.empty()) {
        e.reason = "no cascade name";
        return nullptr;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        e.reason = "no such file or directory";
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        if (readCascadeDirectory(path, GxSize(window.width, window.height), cascade))
            return buildRecord(cascade);
        e.reason = "the directory holds no sound cascade of stage files " + path +
                   "/0/AdaBoostCARTHaarClassifier.txt, ... for the window " +
                   std::to_string(window.width) + " x " + std::to_string(window.height);
        return nullptr;
    }
    switch (readCascadeFile(path.c_str(), cascade, e.reason)) {
    case CascadeFile::OlderLayout:
        return buildRecord(cascade);
    case CascadeFile::TrainerLayout:
        e.reason = "the file holds a cascade in the stage trainer's own layout, which this loader "
                   "does not read (gx::CascadeClassifier does)";
        // Lets a caller tell this case from a damaged file without reading the text.
        e.newer_layout = true;
        return nullptr;
    default:
        // The reader has already put its reason into e.reason.
        return nullptr;
    }
}

} // namespace gx

GxHaarClassifierCascade* gxLoadHaarClassifierCascade(const char* directory,
                                                     GxSize orig_window_size) {
    // A null directory becomes an empty name and fails like one; the reason is dropped.
    return gx::loadHaarClassifierCascade(directory ? directory : "",
                                         gx::Size(orig_window_size.width, orig_window_size.height),
                                         nullptr);
}

// Clearing the caller's pointer makes a second release through it do nothing, but other copies of
// the pointer are left dangling.
void gxReleaseHaarClassifierCascade(GxHaarClassifierCascade** cascade) {
    if (!cascade || !*cascade) return;
    if (!GX_IS_HAAR_CLASSIFIER(*cascade)) GX_Error(GX_ERR_BAD_ARG, "Invalid classifier pointer");
    // This frees the record too, as it is a member of the storage.
    delete static_cast<RecordStorage*>((*cascade)->owner);
    *cascade = nullptr;
}
