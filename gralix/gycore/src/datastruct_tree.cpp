// The walk over trees of sequence headers, and linking nodes into them.
#include "gycore/curves.h"

namespace {

GxSeq* asNode(const void* p) {
    return (GxSeq*)p;
}

} // namespace

void gxInitTreeNodeIterator(GxTreeNodeIterator* iterator, const void* first, int max_level) {
    if (!iterator) GX_Error(GX_ERR_NULL_POINTER, "null iterator");
    if (max_level < 0) GX_Error(GX_ERR_OUT_OF_RANGE, "max_level must not be negative");
    iterator->node = first;
    iterator->level = 0;
    iterator->max_level = max_level;
}

// Returns the current node and moves the iterator on in pre-order: children first, then the next
// sibling, then the next sibling of the nearest ancestor that has one.
void* gxNextTreeNode(GxTreeNodeIterator* iterator) {
    if (!iterator) GX_Error(GX_ERR_NULL_POINTER, "null iterator");
    GxSeq* current = asNode(iterator->node);
    if (!current) return nullptr;
    GxSeq* node = current;
    int level = iterator->level;
    // Levels count from 0 at the starting node, so a max_level of 1 visits only its siblings, and
    // 0 does the same.
    if (node->v_next && level + 1 < iterator->max_level) {
        node = node->v_next;
        level++;
    } else {
        while (node && !node->h_next) {
            node = node->v_prev;
            // Climbing above the starting level ends the walk, even if the first node has a parent
            // of its own.
            if (--level < 0) node = nullptr;
        }
        node = node ? node->h_next : nullptr;
    }
    iterator->node = node;
    iterator->level = level;
    return current;
}

void* gxPrevTreeNode(GxTreeNodeIterator* iterator) {
    if (!iterator) GX_Error(GX_ERR_NULL_POINTER, "null iterator");
    GxSeq* current = asNode(iterator->node);
    if (!current) return nullptr;
    GxSeq* node = current;
    int level = iterator->level;
    if (!node->h_prev) {
        node = node->v_prev;
        if (--level < 0) node = nullptr;
    } else {
        node = node->h_prev;
        // The node before a sibling in pre-order is the last one in the previous sibling's
        // subtree, so this goes to the last child at each permitted level.
        while (node->v_next && level + 1 < iterator->max_level) {
            node = node->v_next;
            level++;
            while (node->h_next) node = node->h_next;
        }
    }
    iterator->node = node;
    iterator->level = level;
    return current;
}

void gxInsertNodeIntoTree(void* node_, void* parent_, void* frame) {
    GxSeq *node = asNode(node_), *parent = asNode(parent_);
    if (!node || !parent) GX_Error(GX_ERR_NULL_POINTER, "null node or parent");
    // Children of the frame are top-level nodes: they hang from its v_next but record no parent.
    node->v_prev = parent_ != frame ? parent : nullptr;
    node->h_prev = nullptr;
    node->h_next = parent->v_next;
    if (parent->v_next) parent->v_next->h_prev = node;
    parent->v_next = node;
}

void gxRemoveNodeFromTree(void* node_, void* frame_) {
    GxSeq *node = asNode(node_), *frame = asNode(frame_);
    if (!node) GX_Error(GX_ERR_NULL_POINTER, "null node");
    if (frame && frame->v_next == node) frame->v_next = node->h_next;
    if (node->h_next) node->h_next->h_prev = node->h_prev;
    if (node->h_prev) node->h_prev->h_next = node->h_next;
    // A top-level node has no v_prev, so the frame stands in as its parent.
    GxSeq* parent = node->v_prev ? node->v_prev : frame;
    if (parent && parent->v_next == node) parent->v_next = node->h_next;
    // v_next is kept, so the node's children leave the tree with it.
    node->h_next = node->h_prev = node->v_prev = nullptr;
}
