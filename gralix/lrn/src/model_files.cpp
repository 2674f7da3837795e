// Model files of the trees and the boosted ensembles. Every value that prediction uses is
// written exactly (reals with 17 digits) and read back as it was, so a loaded model predicts
// like the saved one and saves the same text again. Files are checked while they are read:
// counts, indices and categories out of range raise -212.
#include <climits>
#include <cstring>

#include "gycore/datastruct.h"
#include "lrn/boost.h"
#include "lrn_util.hpp"
#include "model_io.hpp"

using namespace gx::lrn;

namespace {
// Marked noreturn, so callers can go on as if the tested condition holds.
[[noreturn]] void bad_model(const char* what) {
    GX_Error_(GX_ERR_PARSE_ERROR, ("model file: %s", what));
}
// Bounds var_all, and through it var_count, before any list is sized by them.
const int max_vars = 1 << 24;
} // namespace

// ---- training-data parameters ----------------------------------------------------------------

void GxDTreeTrainData::write_params(GxFileStorage* fs) const {
    // The counts come first because read_params needs them to check the length of the lists that
    // follow.
    gxWriteInt(fs, "is_classifier", is_classifier ? 1 : 0);
    gxWriteInt(fs, "var_all", var_all);
    gxWriteInt(fs, "var_count", var_count);
    gxWriteInt(fs, "ord_var_count", ord_var_count);
    gxWriteInt(fs, "cat_var_count", cat_var_count);
    gxStartWriteStruct(fs, "training_params", GX_NODE_MAP);
    gxWriteInt(fs, "max_categories", params.max_categories);
    gxWriteInt(fs, "max_depth", params.max_depth);
    gxWriteInt(fs, "min_sample_count", params.min_sample_count);
    gxWriteInt(fs, "cv_folds", params.cv_folds);
    gxWriteInt(fs, "use_surrogates", params.use_surrogates ? 1 : 0);
    gxWriteInt(fs, "use_1se_rule", params.use_1se_rule ? 1 : 0);
    gxWriteInt(fs, "truncate_pruned_tree", params.truncate_pruned_tree ? 1 : 0);
    gxWriteReal(fs, "regression_accuracy", params.regression_accuracy);
    // Priors are optional: their presence in the file is what makes read_params set have_priors.
    // There is one per class.
    if (have_priors) {
        std::vector<double> p(params.priors, params.priors + get_num_classes());
        write_reals(fs, "priors", p.data(), (int)p.size());
    }
    gxEndWriteStruct(fs);
    write_ints(fs, "var_idx", var_idx->data.i, var_count);
    std::vector<int> types(var_count);
    // In memory a categorical variable holds its index (0 or more) and an ordered one a negative
    // number. Only the 0 or 1 distinction is written, as read_params can number the variables
    // again.
    for (int vi = 0; vi < var_count; vi++) types[vi] = var_type->data.i[vi] >= 0;
    write_ints(fs, "var_type", types.data(), var_count);
    write_ints(fs, "cat_count", cat_count->data.i, cat_var_count + 1);
    // The last slot, at cat_var_count, belongs to the response classes. With counts 3, 2 and 2 the
    // offsets are 0, 3 and 5, so 5 + 2 = 7 labels are written. The offsets themselves are rebuilt
    // on reading.
    int labels = cat_ofs->data.i[cat_var_count] + cat_count->data.i[cat_var_count];
    write_ints(fs, "cat_map", cat_map->data.i, labels);
}

// Rebuilds what prediction and node reading need, without any samples. The order matters: counts
// bound the lists, the category counts give the length of cat_map, and the class count gives the
// length of the priors. An error can leave the object partly filled, so the callers in this file
// clear themselves when one is raised.
void GxDTreeTrainData::read_params(GxFileStorage* fs, GxFileNode* node) {
    clear();
    is_classifier = read_int(fs, node, "is_classifier", 0, 1) != 0;
    var_all = read_int(fs, node, "var_all", 1, max_vars);
    var_count = read_int(fs, node, "var_count", 1, var_all);
    ord_var_count = read_int(fs, node, "ord_var_count", 0, var_count);
    cat_var_count = read_int(fs, node, "cat_var_count", 0, var_count);
    if (ord_var_count + cat_var_count != var_count) bad_model("variable counts do not add up");

    GxFileNode* tp = read_struct(fs, node, "training_params", GX_NODE_MAP);
    GxDTreeParams p;
    p.max_categories = read_int(fs, tp, "max_categories", 2, INT_MAX);
    p.max_depth = read_int(fs, tp, "max_depth", 0, 255);
    p.min_sample_count = read_int(fs, tp, "min_sample_count", 1, INT_MAX);
    p.cv_folds = read_int(fs, tp, "cv_folds", 0, 1 << 16);
    p.use_surrogates = read_int(fs, tp, "use_surrogates", 0, 1) != 0;
    p.use_1se_rule = read_int(fs, tp, "use_1se_rule", 0, 1) != 0;
    p.truncate_pruned_tree = read_int(fs, tp, "truncate_pruned_tree", 0, 1) != 0;
    p.regression_accuracy = (float)read_real(fs, tp, "regression_accuracy");
    // Priors cannot be checked until the class count is known, so they start as null and are
    // attached near the end.
    p.priors = nullptr;
    set_params(p);

    std::vector<int> vidx = read_ints(fs, node, "var_idx", var_count);
    std::vector<int> types = read_ints(fs, node, "var_type", var_count);
    std::vector<int> cc = read_ints(fs, node, "cat_count", cat_var_count + 1);
    var_idx = make_row(var_count, GX_32SC1);
    var_type = make_row(var_count + 2, GX_32SC1);
    int ci = 0, oi = 0;
    for (int vi = 0; vi < var_count; vi++) {
        if (vidx[vi] < 0 || vidx[vi] >= var_all || (vi > 0 && vidx[vi] <= vidx[vi - 1]))
            bad_model("var_idx is not an increasing list of columns");
        var_idx->data.i[vi] = vidx[vi];
        if (types[vi] != 0 && types[vi] != 1) bad_model("var_type holds an unknown type");
        // Numbers each kind separately: types 1, 0, 0, 1 become 0, -1, -2, 1. Ordered variables
        // start at -1 so that the sign alone tells the kinds apart.
        var_type->data.i[vi] = types[vi] ? ci++ : -(++oi);
    }
    // Since the two counts add up to var_count, a match here also confirms the number of ordered
    // variables.
    if (ci != cat_var_count) bad_model("var_type does not match cat_var_count");
    // The response takes the category slot after the last categorical predictor.
    var_type->data.i[var_count] = cat_var_count;
    var_type->data.i[var_count + 1] = cat_var_count + 1;
    cat_count = make_row(cat_var_count + 1, GX_32SC1);
    cat_ofs = make_row(cat_var_count + 1, GX_32SC1);
    int total = 0;
    // The largest category count, classes included, fixes the length of the category bit sets that
    // read_node expects. Starting at 2 guarantees at least one word.
    max_c_count = 2;
    for (int i = 0; i <= cat_var_count; i++) {
        if (cc[i] < 0 || cc[i] >= 65535) bad_model("cat_count is out of range");
        cat_count->data.i[i] = cc[i];
        cat_ofs->data.i[i] = total;
        total += cc[i];
        max_c_count = std::max(max_c_count, cc[i]);
    }
    // A classifier needs at least one class label, while a regression response must have none.
    if (is_classifier ? cc[cat_var_count] < 1 : cc[cat_var_count] != 0)
        bad_model("the class count does not fit the response type");
    std::vector<int> map = read_ints(fs, node, "cat_map", total);
    cat_map = make_row(total, GX_32SC1);
    for (int i = 0; i <= cat_var_count; i++)
        for (int j = 0; j < cc[i]; j++) {
            int k = cat_ofs->data.i[i] + j;
            // Labels must rise within one variable only; the next variable starts afresh at its
            // own offset.
            if (j > 0 && map[k] <= map[k - 1]) bad_model("cat_map labels are not increasing");
            cat_map->data.i[k] = map[k];
        }
    if (gxGetFileNodeByName(fs, tp, "priors")) {
        if (!is_classifier) bad_model("priors of a regression model");
        std::vector<double> pr = read_reals(fs, tp, "priors", cc[cat_var_count]);
        priors_store.assign(pr.begin(), pr.end());
        // params points into priors_store, which must therefore not be resized while the pointer
        // is in use.
        params.priors = priors_store.data();
        have_priors = true;
    }
    init_heaps();
}

// ---- trees --------------------------------------------------------------------------------------

void GxDTree::write_node(GxFileStorage* fs, const GxDTreeNode* n) const {
    gxStartWriteStruct(fs, nullptr, GX_NODE_MAP);
    gxWriteInt(fs, "depth", n->depth);
    gxWriteInt(fs, "sample_count", n->sample_count);
    gxWriteReal(fs, "value", n->value);
    if (n->class_idx >= 0) gxWriteInt(fs, "norm_class_idx", n->class_idx);
    gxWriteInt(fs, "Tn", n->Tn);
    gxWriteInt(fs, "complexity", n->complexity);
    gxWriteReal(fs, "alpha", n->alpha);
    gxWriteReal(fs, "node_risk", n->node_risk);
    gxWriteReal(fs, "tree_risk", n->tree_risk);
    gxWriteReal(fs, "maxlr", n->maxlr);
    if (n->left) {
        gxStartWriteStruct(fs, "splits", GX_NODE_SEQ);
        for (const GxDTreeSplit* s = n->split; s; s = s->next) {
            gxStartWriteStruct(fs, nullptr, GX_NODE_MAP);
            gxWriteInt(fs, "var", s->var_idx);
            gxWriteReal(fs, "quality", s->quality);
            gxWriteInt(fs, "inversed", s->inversed);
            // The variable's kind decides which key is written, and read_node makes the same
            // choice from the restored types. A bit set takes one word per 32 categories, rounded
            // up: 32 need (32 + 31) / 32 = 1 word, 33 need 2.
            if (data->get_var_type(s->var_idx) >= 0)
                write_ints(fs, "in", s->subset, (data->max_c_count + 31) / 32);
            else
                gxWriteReal(fs, "le", s->ord.c);
            gxEndWriteStruct(fs);
        }
        gxEndWriteStruct(fs);
    }
    // The map is closed before the children are written, so that they become its siblings in the
    // sequence and are not nested in it.
    gxEndWriteStruct(fs);
    if (n->left) {
        write_node(fs, n->left);
        write_node(fs, n->right);
    }
}

// Writes into a map that the caller has already opened, without the training-data parameters.
// GxBoost uses this form, as its trees share one set of parameters.
void GxDTree::write(GxFileStorage* fs) const {
    if (!root) GX_Error(GX_ERR_GENERAL, "The tree has not been trained yet");
    gxWriteInt(fs, "best_tree_idx", pruned_tree_idx);
    gxStartWriteStruct(fs, "nodes", GX_NODE_SEQ);
    write_node(fs, root);
    gxEndWriteStruct(fs);
}

void GxDTree::write(GxFileStorage* fs, const char* name) const {
    // Tested before the struct is opened, so an untrained tree writes nothing.
    if (!root) GX_Error(GX_ERR_GENERAL, "The tree has not been trained yet");
    gxStartWriteStruct(fs, name, GX_NODE_MAP);
    data->write_params(fs);
    write(fs);
    gxEndWriteStruct(fs);
}

// Reverses write_node. pos is shared by the whole recursion and moves on by one per node, so a
// root with a split left child reads root 0, left 1, its children 2 and 3, and right 4. The
// variable types and max_c_count in data must already be restored.
GxDTreeNode* GxDTree::read_node(GxFileStorage* fs, GxFileNode* seq, int& pos, GxDTreeNode* parent,
                                int depth) {
    GxFileNode* m = gxGetFileNode(seq, pos++);
    if (!m || !GX_NODE_IS_MAP(m->tag)) bad_model("a tree node is missing or not a map");
    // Comparing the stored depth with the recursion depth catches nodes out of place, and the
    // max_depth limit bounds the recursion.
    if (depth > data->params.max_depth || read_int(fs, m, "depth", 0, 255) != depth)
        bad_model("a tree node has a wrong depth");
    GxDTreeNode* n = data->new_node(parent, read_int(fs, m, "sample_count", 0, INT_MAX), 0, 0);
    // The left child is read first, so a filled left slot means that this node is the right one.
    if (parent) (parent->left ? parent->right : parent->left) = n;
    n->value = read_real(fs, m, "value");
    // regression nodes (also the weak trees of LogitBoost and Gentle AdaBoost) have no class
    n->class_idx = gxGetFileNodeByName(fs, m, "norm_class_idx")
                       ? read_int(fs, m, "norm_class_idx", 0, data->get_num_classes() - 1)
                       : -1;
    n->Tn = read_int(fs, m, "Tn", 0, INT_MAX);
    n->complexity = read_int(fs, m, "complexity", 0, INT_MAX);
    n->alpha = read_real(fs, m, "alpha");
    n->node_risk = read_real(fs, m, "node_risk");
    n->tree_risk = read_real(fs, m, "tree_risk");
    n->maxlr = read_real(fs, m, "maxlr");
    GxFileNode* splits = gxGetFileNodeByName(fs, m, "splits");
    // A node without splits is a leaf and ends this branch.
    if (!splits) return n;
    if (!GX_NODE_IS_SEQ(splits->tag) || gxGetFileNodeCount(splits) < 1)
        bad_model("a node's splits are not a non-empty sequence");
    // tail points at the link to fill next, which keeps the splits in file order without a special
    // case for the first.
    GxDTreeSplit** tail = &n->split;
    for (int i = 0, count = gxGetFileNodeCount(splits); i < count; i++) {
        GxFileNode* sm = gxGetFileNode(splits, i);
        if (!GX_NODE_IS_MAP(sm->tag)) bad_model("a split is not a map");
        int vi = read_int(fs, sm, "var", 0, data->var_count - 1);
        float quality = (float)read_real(fs, sm, "quality");
        int inversed = read_int(fs, sm, "inversed", 0, 1);
        GxDTreeSplit* s;
        if (data->get_var_type(vi) >= 0) {
            int words = (data->max_c_count + 31) / 32;
            std::vector<int> subset = read_ints(fs, sm, "in", words);
            s = data->new_split_cat(vi, quality);
            std::copy(subset.begin(), subset.end(), s->subset);
        } else {
            s = data->new_split_ord(vi, (float)read_real(fs, sm, "le"), 0, 0, quality);
        }
        s->inversed = inversed;
        *tail = s;
        tail = &s->next;
    }
    // A split node must be followed by two complete subtrees. The first call consumes all of the
    // left one, leaving pos at the root of the right one.
    read_node(fs, seq, pos, n, depth + 1);
    read_node(fs, seq, pos, n, depth + 1);
    return n;
}

// Reads only the nodes, using training data that the caller has filled by read_params.
void GxDTree::read(GxFileStorage* fs, GxFileNode* node, GxDTreeTrainData* d) {
    // The old tree is dropped while data still points to the training data it was built with.
    free_tree();
    release(var_importance);
    data = d;
    try {
        pruned_tree_idx = read_int(fs, node, "best_tree_idx", 0, INT_MAX);
        GxFileNode* nodes = read_struct(fs, node, "nodes", GX_NODE_SEQ);
        int pos = 0;
        root = read_node(fs, nodes, pos, nullptr, 0);
        // With 5 nodes the recursion must end at pos 5; a lower value means that entries are left
        // over.
        if (pos != gxGetFileNodeCount(nodes)) bad_model("a tree holds nodes after its last leaf");
    } catch (...) {
        // the nodes made so far live in the data's heaps and go with them
        root = nullptr;
        throw;
    }
}

// Reads a tree saved on its own, with its parameters and nodes in the same map. The new data is
// stored in the member before it is filled, so clear() can reach it if reading fails, and the
// caller is left with an empty tree and the original error.
void GxDTree::read(GxFileStorage* fs, GxFileNode* node) {
    clear();
    data = new GxDTreeTrainData;
    try {
        data->read_params(fs, node);
        read(fs, node, data);
    } catch (...) {
        clear();
        throw;
    }
}

void GxBoostTree::read(GxFileStorage* fs, GxFileNode* node, GxBoost* ens, GxDTreeTrainData* d) {
    // The link to the ensemble is in place before any node is read, and the training data is the
    // ensemble's own.
    ensemble = ens;
    GxDTree::read(fs, node, d);
}

// ---- boosted ensembles
// ----------------------------------------------------------------------------

namespace {
// Indexed by boost_type, so the order must follow the values of that enumeration. The names are
// part of the file format, and changing one would stop saved models from loading.
const char* const boost_type_names[] = {"DiscreteAdaboost", "RealAdaboost", "LogitBoost",
                                        "GentleAdaboost"};
}

void GxBoost::write_params(GxFileStorage* fs) const {
    gxWriteString(fs, "boosting_type", boost_type_names[params.boost_type]);
    gxWriteInt(fs, "splitting_criteria", params.split_criteria);
    gxWriteInt(fs, "ntrees", params.weak_count);
    gxWriteReal(fs, "weight_trimming_rate", params.weight_trim_rate);
    // The tree parameters are written once here, in the ensemble's own map, and not with each
    // tree.
    data->write_params(fs);
}

void GxBoost::read_params(GxFileStorage* fs, GxFileNode* node) {
    const char* type = gxReadString(gxGetFileNodeByName(fs, node, "boosting_type"), "");
    int t = 0;
    while (t < 4 && (!type || strcmp(type, boost_type_names[t]) != 0)) t++;
    // The search stops at 4 when no name matches, so this test also keeps p.boost_type within the
    // name table.
    if (t == 4) bad_model("unknown boosting_type");
    GxBoostParams p;
    p.boost_type = t;
    p.split_criteria = read_int(fs, node, "splitting_criteria", 0, SQERR);
    p.weak_count = read_int(fs, node, "ntrees", 1, INT_MAX);
    p.weight_trim_rate = read_real(fs, node, "weight_trimming_rate");
    data = new GxDTreeTrainData;
    data->read_params(fs, node);
    // Every weak tree is handed this same object, so it is marked as shared before the first of
    // them is read.
    data->shared = true;
    const GxDTreeParams& tp = data->params;
    // Assigns only the base part of p, so the boosting values set above stay as read.
    static_cast<GxDTreeParams&>(p) = tp;
    if (!data->is_classifier || data->get_num_classes() != 2)
        bad_model("a boosted ensemble must have two classes");
    if (!set_params(p)) bad_model("boosting parameters out of range");
}

void GxBoost::write(GxFileStorage* fs, const char* name) const {
    if (!weak || !data)
        GX_Error(GX_ERR_GENERAL, "The boosted tree ensemble has not been trained yet");
    gxStartWriteStruct(fs, name, GX_NODE_MAP);
    write_params(fs);
    gxStartWriteStruct(fs, "trees", GX_NODE_SEQ);
    for (int i = 0; i < weak->total; i++) {
        // Each tree gets a map of its own because GxDTree::write(fs) adds its keys to whatever
        // struct is open.
        gxStartWriteStruct(fs, nullptr, GX_NODE_MAP);
        (*(GxBoostTree**)gxGetSeqElem(weak, i))->write(fs);
        gxEndWriteStruct(fs);
    }
    gxEndWriteStruct(fs);
    gxEndWriteStruct(fs);
}

// Replaces the ensemble. The parameters must come first, since the nodes of each tree are made
// from the data they set up. Any error clears the whole ensemble and is passed on, so no partly
// loaded model remains.
void GxBoost::read(GxFileStorage* fs, GxFileNode* node) {
    clear();
    try {
        read_params(fs, node);
        GxFileNode* trees = read_struct(fs, node, "trees", GX_NODE_SEQ);
        storage = gxCreateMemStorage(0);
        weak = gxCreateSeq(0, sizeof(GxSeq), sizeof(GxBoostTree*), storage);
        // The length of the sequence decides how many trees are loaded, not the ntrees parameter.
        for (int i = 0, n = gxGetFileNodeCount(trees); i < n; i++) {
            GxFileNode* tm = gxGetFileNode(trees, i);
            if (!GX_NODE_IS_MAP(tm->tag)) bad_model("a weak tree is not a map");
            GxBoostTree* tree = new GxBoostTree;
            // The tree is pushed before it is read, so that clear() can find it in weak if its
            // nodes turn out to be invalid.
            gxSeqPush(weak, &tree);
            tree->read(fs, tm, this, data);
        }
    } catch (...) {
        clear();
        throw;
    }
}
