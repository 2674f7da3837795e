// Sets: the index policy (ascending after a clear, last freed first), growth over many
// blocks, clear, and the element heads.
#include <gtest/gtest.h>

#include <vector>

#include "gycore/graph.h"

namespace {

// gtest builds a new fixture for each test, so the storage starts empty. Sets are not released one
// by one; their memory belongs to the storage, so no set or element pointer may be used after the
// destructor.
struct SetFixture : ::testing::Test {
    GxMemStorage* storage = gxCreateMemStorage(256);
    ~SetFixture() override { gxReleaseMemStorage(&storage); }
    GxSet* makeSet(int elem_size = 16) {
        return gxCreateSet(0, (int)sizeof(GxSet), elem_size, storage);
    }
};

TEST_F(SetFixture, IndicesAscendAndFreedOnesComeBackLastFirst) {
    GxSet* set = makeSet();
    for (int i = 0; i < 3; i++) EXPECT_EQ(gxSetAdd(set), i);
    gxSetRemove(set, 1);
    gxSetRemove(set, 0);
    // Freed slots come back as from a stack: 0 was freed after 1, so it is handed out first.
    EXPECT_EQ(gxSetAdd(set), 0);
    EXPECT_EQ(gxSetAdd(set), 1);
    EXPECT_EQ(set->active_count, 3);
    // total counts slots, free ones included, so it may exceed the three active elements.
    EXPECT_GE(set->total, 3);
}

TEST_F(SetFixture, GrowsOverManyBlocksWithoutReorderingAndClearStartsAgainAtZero) {
    GxSet* set = makeSet(48); // a 256-byte storage block holds a few such slots
    std::vector<GxSetElem*> elems;
    for (int i = 0; i < 200; i++) {
        GxSetElem* elem = nullptr;
        ASSERT_EQ(gxSetAdd(set, nullptr, &elem), i);
        elems.push_back(elem);
    }
    for (int i = 0; i < 200; i++) ASSERT_EQ(gxGetSetElem(set, i), elems[i]);
    int total = set->total;
    for (int i = 0; i < 200; i += 2) gxSetRemoveByPtr(set, elems[i]);
    EXPECT_EQ(set->total, total); // removal keeps the slots
    EXPECT_EQ(set->active_count, 100);
    EXPECT_EQ(gxGetSetElem(set, 4), nullptr);
    // The loop frees 0, 2, ..., 198 in that order, which leaves slot 198 on top of the free list.
    EXPECT_EQ(gxSetNew(set), elems[198]);

    gxClearSet(set);
    EXPECT_EQ(set->total, 0);
    EXPECT_EQ(set->first, nullptr);
    EXPECT_EQ(set->free_elems, nullptr);
    // The cleared set keeps its blocks for reuse.
    EXPECT_NE(set->free_blocks, nullptr);
    for (int i = 0; i < 50; i++) ASSERT_EQ(gxSetAdd(set), i);
}

TEST_F(SetFixture, AddCopiesTheDataAndSetsTheFlagsToTheIndex) {
    GxSet* set = makeSet(24);
    struct Item {
        // This int lies where GxSetElem has its flags; the add must overwrite the copied -5 with
        // the slot's index, 1. Six ints fill the 24-byte element.
        int flags;
        int a, b, c, d, e;
    } item = {-5, 1, 2, 3, 4, 5};
    gxSetAdd(set);
    GxSetElem* elem = nullptr;
    EXPECT_EQ(gxSetAdd(set, (GxSetElem*)&item, &elem), 1);
    const Item* stored = (const Item*)elem;
    EXPECT_EQ(stored->flags, 1);
    EXPECT_EQ(stored->e, 5);
    EXPECT_TRUE(GX_IS_SET_ELEM(elem));
    gxSetRemove(set, 1);
    EXPECT_FALSE(GX_IS_SET_ELEM(elem));
    EXPECT_EQ(elem->flags & GX_SET_ELEM_IDX_MASK, 1);
}

TEST_F(SetFixture, BadArgumentsRaise) {
    EXPECT_THROW(makeSet(12), gx::Exception); // not pointer-aligned
    EXPECT_THROW(makeSet(4), gx::Exception);
    EXPECT_THROW(gxCreateSet(0, (int)sizeof(GxSeq), 16, storage), gx::Exception);
    GxSet* set = makeSet();
    GxSetElem* elem = nullptr;
    gxSetAdd(set, nullptr, &elem);
    gxSetRemoveByPtr(set, elem);
    EXPECT_THROW(gxSetRemoveByPtr(set, elem), gx::Exception); // already free
    gxSetRemove(set, 0);                                      // free: ignored
    gxSetRemove(set, 7);                                      // outside: ignored
    EXPECT_EQ(set->active_count, 0);
    // The two ignored calls must not link the slot a second time or lower the count below 0.
    EXPECT_EQ(set->free_elems, elem);
}

} // namespace
