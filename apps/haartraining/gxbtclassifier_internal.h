// Pieces shared by the boosted-tree classifier's training and file code.
#pragma once

#include <cstring>
#include <new>

#include "gxbtclassifier.h"
#include "gycore/error.h"

typedef std::unique_ptr<GxCartModel, GxWeakDeleter> GxCartPtr;

struct GxBtModelDeleter {
    void operator()(GxBtModel* model) const {
        GxWeakModel* p = model;
        if (p) gxReleaseBtClassifier(&p);
    }
};
typedef std::unique_ptr<GxBtModel, GxBtModelDeleter> GxBtModelPtr;

// A new empty record of the type with its operations; trees and counts are the caller's.
GxBtModel* igxNewBtModel(int type, int flags);

// Runs a library call; a failure of the library (or of an allocation) is reported as
// "Inner function failed." of the calling function.
template <typename F> auto igxBtInner(const char* func, F&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const gx::Exception&) {
    } catch (const std::bad_alloc&) {
    }
    gxError(GX_ERR_INNER_FAILED, func, "Inner function failed.", __FILE__, __LINE__);
}

// A sample number read from a list: truncated, and inside 0 .. m - 1.
inline int igxBtSampleNumber(double value, int m, const char* func) {
    if (!(value > -1.0 && value < (double)m))
        gxError(GX_ERR_OUT_OF_RANGE, func, "Sample index out of range", __FILE__, __LINE__);
    return (int)value;
}

// Number of trees the classifier holds.
inline int igxBtTreeCount(const GxBtModel* model) {
    if (GX_IS_TUNABLE(model->flags)) return model->trees.seq ? model->trees.seq->total : 0;
    return model->trees.array ? model->numclasses * model->numiter : 0;
}

// Calls visit(index, tree) for every tree in stored order.
template <typename F> void igxBtForEachTree(const GxBtModel* model, F&& visit) {
    int count = igxBtTreeCount(model);
    if (!GX_IS_TUNABLE(model->flags)) {
        for (int i = 0; i < count; i++) visit(i, model->trees.array[i]);
        return;
    }
    if (count == 0) return;
    GxSeqReader reader;
    gxStartReadSeq(model->trees.seq, &reader);
    for (int i = 0; i < count; i++) {
        GxCartModel* tree;
        GX_READ_SEQ_ELEM(tree, reader);
        visit(i, tree);
    }
}
