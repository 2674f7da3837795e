// Memory storages: block sizes, allocation, saved positions, child storages.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "gycore/datastruct.h"

namespace {

// Walks the whole list from the bottom, so blocks beyond the current top, kept for reuse, are
// counted too; an empty storage gives 0.
int blockCount(const GxMemStorage* storage) {
    int n = 0;
    for (const GxMemBlock* b = storage->bottom; b; b = b->next) n++;
    return n;
}

TEST(MemStorage, BlockSizeDefaultsAndClamps) {
    struct {
        int requested, expected;
    } cases[] = {{0, GX_STORAGE_BLOCK_SIZE},
                 {1, GX_STORAGE_MIN_BLOCK_SIZE},
                 {128, GX_STORAGE_MIN_BLOCK_SIZE},
                 {1000, 1000},
                 {1001, 1008},
                 {1 << 20, 1 << 20}};
    // Zero selects the default, small requests are raised to the minimum, and others are rounded
    // up to a multiple of 8: 1001 becomes 1008 while 1000 stays.
    for (auto& c : cases) {
        GxMemStorage* storage = gxCreateMemStorage(c.requested);
        EXPECT_EQ(storage->block_size, c.expected) << c.requested;
        EXPECT_TRUE(GX_IS_STORAGE(storage));
        gxReleaseMemStorage(&storage);
        EXPECT_EQ(storage, nullptr);
    }
    EXPECT_THROW(gxCreateMemStorage(-5), gx::Exception);
    GxMemStorage* none = nullptr;
    gxReleaseMemStorage(&none); // a null storage is accepted
}

TEST(MemStorage, AllocationsAreAlignedAndDisjoint) {
    GxMemStorage* storage = gxCreateMemStorage(256);
    // Every block begins with its own header, so this is the largest request that a 256-byte block
    // can hold.
    const size_t room = 256 - sizeof(GxMemBlock);
    std::vector<std::pair<uintptr_t, size_t>> taken;
    for (size_t size : {1, 7, 8, 100, (int)room, 3, (int)room - 8, 50}) {
        uchar* p = (uchar*)gxMemStorageAlloc(storage, size);
        memset(p, 0xAB, size);
        EXPECT_EQ((uintptr_t)p % GX_STRUCT_ALIGN, 0u);
        // Two ranges are disjoint when one ends at or before the start of the other.
        for (auto& t : taken)
            EXPECT_TRUE((uintptr_t)p + size <= t.first || t.first + t.second <= (uintptr_t)p);
        taken.emplace_back((uintptr_t)p, size);
    }
    // The request for the full room cannot fit in the first block, already in use, and leaves
    // nothing for the 3 bytes after it, hence at least three blocks.
    EXPECT_GE(blockCount(storage), 3);
    try {
        // An allocation must lie within one block, so a single byte over the room is refused, not
        // split.
        gxMemStorageAlloc(storage, room + 1);
        FAIL() << "oversized request accepted";
    } catch (const gx::Exception& e) {
        EXPECT_EQ(e.code, GX_ERR_OUT_OF_RANGE);
    }
    gxReleaseMemStorage(&storage);
}

TEST(MemStorage, RestoreFreesWhatCameAfterTheSavedPosition) {
    GxMemStorage* storage = gxCreateMemStorage(512);
    gxMemStorageAlloc(storage, 40);
    GxMemStoragePos pos;
    gxSaveMemStoragePos(storage, &pos);
    // Remembered because the first allocation of the same size after the restore must return this
    // address.
    void* first_after = gxMemStorageAlloc(storage, 24);
    for (int i = 0; i < 40; i++) gxMemStorageAlloc(storage, 200); // spills into new blocks
    int blocks = blockCount(storage);
    // Restoring rewinds the storage but keeps its blocks. Pointers obtained after the save must
    // not be used from here on, as their memory is handed out again.
    gxRestoreMemStoragePos(storage, &pos);
    EXPECT_EQ(gxMemStorageAlloc(storage, 24), first_after);
    for (int i = 0; i < 40; i++) gxMemStorageAlloc(storage, 200);
    EXPECT_EQ(blockCount(storage), blocks); // the blocks were reused, not added

    // A position saved on an empty storage rewinds to the start of the first block.
    GxMemStorage* fresh = gxCreateMemStorage(512);
    gxSaveMemStoragePos(fresh, &pos);
    void* a = gxMemStorageAlloc(fresh, 16);
    gxRestoreMemStoragePos(fresh, &pos);
    EXPECT_EQ(gxMemStorageAlloc(fresh, 16), a);

    // Clearing a storage without a parent keeps its blocks and moves the top back to the bottom
    // one.
    gxClearMemStorage(storage);
    EXPECT_EQ(blockCount(storage), blocks);
    EXPECT_EQ(storage->top, storage->bottom);
    gxReleaseMemStorage(&fresh);
    gxReleaseMemStorage(&storage);
}

TEST(MemStorage, ChildTakesBlocksFromParentAndGivesThemBack) {
    GxMemStorage* parent = gxCreateMemStorage(1024);
    void* p = gxMemStorageAlloc(parent, 100);
    memset(p, 1, 100);
    GxMemStorage* child = gxCreateChildMemStorage(parent);
    EXPECT_EQ(child->block_size, parent->block_size);
    EXPECT_EQ(child->parent, parent);
    // Three requests of 500 bytes exceed 1024, so a block holds at most two and 20 requests need
    // at least 10 blocks.
    for (int i = 0; i < 20; i++) gxMemStorageAlloc(child, 500);
    int child_blocks = blockCount(child);
    EXPECT_GE(child_blocks, 10);
    EXPECT_EQ(blockCount(parent), 1); // the parent keeps only its own block

    // Unlike a storage without a parent, a cleared child keeps nothing: its blocks join the
    // parent's list behind the block in use, which is why the parent's data survives.
    gxClearMemStorage(child);
    EXPECT_EQ(blockCount(child), 0);
    EXPECT_EQ(blockCount(parent), 1 + child_blocks);
    EXPECT_EQ(((uchar*)p)[99], 1); // the parent's data is untouched

    // A second child reuses the returned blocks; the parent does not grow.
    GxMemStorage* child2 = gxCreateChildMemStorage(parent);
    for (int i = 0; i < 20; i++) gxMemStorageAlloc(child2, 500);
    // Blocks only change hands, so the sum over both storages stays the same as long as nothing
    // new is allocated.
    EXPECT_EQ(blockCount(parent) + blockCount(child2), 1 + child_blocks);
    gxReleaseMemStorage(&child2);
    EXPECT_EQ(child2, nullptr);
    EXPECT_EQ(blockCount(parent), 1 + child_blocks);

    // A child of an empty parent.
    GxMemStorage* empty = gxCreateMemStorage(1024);
    GxMemStorage* child3 = gxCreateChildMemStorage(empty);
    gxMemStorageAlloc(child3, 10);
    // The block went straight to the child; the parent receives it only when the child is
    // released.
    EXPECT_EQ(blockCount(empty), 0);
    gxReleaseMemStorage(&child3);
    EXPECT_EQ(blockCount(empty), 1);

    // Children are released before their parent, since releasing a child puts its blocks into the
    // parent's list.
    gxReleaseMemStorage(&child);
    gxReleaseMemStorage(&empty);
    gxReleaseMemStorage(&parent);
}

TEST(MemStorage, SequencesShareAStorageAndGrowInPlace) {
    GxMemStorage* storage = gxCreateMemStorage(0);
    GxSeq* a = gxCreateSeq(0, sizeof(GxSeq), sizeof(int), storage);
    for (int i = 0; i < 5000; i++) gxSeqPush(a, &i);
    // Growing at the end of the storage's free room extends the last block instead of
    // adding blocks: far fewer blocks than 5000 elements / 256 per new block.
    int blocks = 0;
    // The blocks form a ring without a null end, so the loop counts the first block before testing
    // for the return to it. The sequence must not be empty here.
    const GxSeqBlock* b = a->first;
    do {
        blocks++;
        b = b->next;
    } while (b != a->first);
    EXPECT_LT(blocks, 5);
    // A second sequence now takes room from the same storage, so further growth of a may need a
    // separate block. Indexing must still run through 0 to 5999 without a break, and the other
    // sequence's element must survive.
    GxSeq* other = gxCreateSeq(0, sizeof(GxSeq), 8, storage);
    double d = 1.5;
    gxSeqPush(other, &d);
    for (int i = 5000; i < 6000; i++) gxSeqPush(a, &i);
    for (int i = 0; i < 6000; i++) ASSERT_EQ(*(int*)gxGetSeqElem(a, i), i);
    EXPECT_EQ(*(double*)gxGetSeqElem(other, 0), 1.5);
    gxReleaseMemStorage(&storage);
}

} // namespace
