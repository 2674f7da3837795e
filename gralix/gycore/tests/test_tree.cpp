// Trees of sequence headers: linking, unlinking and the pre-order walk with its level bound.
#include <gtest/gtest.h>

#include <vector>

#include "gycore/curves.h"

namespace {

// The frame is an artificial root: top-level nodes hang from its v_next and it carries no number
// itself. All headers live in the storage, so the vector holds plain pointers.
struct Forest {
    GxMemStorage* storage = gxCreateMemStorage(0);
    GxSeq* frame = gxCreateSeq(0, sizeof(GxSeq), 4, storage);
    std::vector<GxSeq*> nodes;
    ~Forest() { gxReleaseMemStorage(&storage); }
    GxSeq* add(GxSeq* parent) {
        GxSeq* s = gxCreateSeq(0, sizeof(GxSeq), 4, storage);
        // The sequences stay empty, so total is free to serve as a label; appending elements would
        // change it.
        s->total = (int)nodes.size(); // the node's number, for the checks
        gxInsertNodeIntoTree(s, parent ? parent : frame, frame);
        nodes.push_back(s);
        return s;
    }
};

std::vector<int> walk(const void* first, int max_level, bool backwards = false) {
    GxTreeNodeIterator it;
    gxInitTreeNodeIterator(&it, first, max_level);
    std::vector<int> order;
    while (GxSeq* s = (GxSeq*)(backwards ? gxPrevTreeNode(&it) : gxNextTreeNode(&it)))
        order.push_back(s->total);
    return order;
}

TEST(Tree, PreOrderWalkWithLevels) {
    Forest f;
    GxSeq* a = f.add(nullptr); // 0
    GxSeq* b = f.add(a);       // 1
    f.add(b);                  // 2
    f.add(a);                  // 3, linked before 1
    f.add(nullptr);            // 4, linked before 0
    // A top-level node has a null v_prev and does not point to the frame, unlike node 2, which
    // points to its parent.
    EXPECT_EQ(f.nodes[0]->v_prev, nullptr);
    EXPECT_EQ(f.nodes[2]->v_prev, b);
    GxSeq* root = f.frame->v_next;
    EXPECT_EQ(walk(root, 0x7fffffff), (std::vector<int>{4, 0, 3, 1, 2}));
    // The bound counts levels from the starting node, so 1 visits just that node and its following
    // siblings.
    EXPECT_EQ(walk(root, 1), (std::vector<int>{4, 0}));
    EXPECT_EQ(walk(root, 2), (std::vector<int>{4, 0, 3, 1}));
    EXPECT_EQ(walk(a, 0x7fffffff), (std::vector<int>{0, 3, 1, 2})); // never above the start
    EXPECT_EQ(walk(a, 0x7fffffff, true), (std::vector<int>{0, 4}));
    EXPECT_EQ(walk(f.nodes[2], 0x7fffffff, true), (std::vector<int>{2}));
    EXPECT_TRUE(walk(nullptr, 3).empty());

    // Unlinking b takes its child 2 out of the walk as well.
    gxRemoveNodeFromTree(b, f.frame);
    EXPECT_EQ(walk(f.frame->v_next, 0x7fffffff), (std::vector<int>{4, 0, 3}));
    gxRemoveNodeFromTree(f.nodes[4], f.frame);
    // Node 4 was the first child, so the frame's link must move on to a.
    EXPECT_EQ(f.frame->v_next, a);
    GxTreeNodeIterator it;
    EXPECT_THROW(gxInitTreeNodeIterator(&it, a, -1), gx::Exception);
}

} // namespace
