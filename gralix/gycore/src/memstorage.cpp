// Memory storages: block lists that hand out memory and free it all at once.
#include "datastruct_impl.hpp"
#include "gycore/array.h"
#include "gycore/datastruct.h"

namespace {

// Hands out memory in pieces cut from a linked list of equal blocks. top is the current block and
// free_space the bytes left in it; blocks after top are spares, used before new ones are
// requested. Clearing a storage without a parent, or restoring a saved position, moves top back
// and keeps the blocks for reuse. A child takes its blocks from its parent and returns them when
// cleared or released, so it must be released before the parent.
void initStorage(GxMemStorage* storage, int block_size) {
    if (block_size < 0) GX_ERROR(GX_ERR_BAD_SIZE, "Negative storage block size");
    if (block_size == 0) block_size = GX_STORAGE_BLOCK_SIZE;
    block_size = gxds::alignUp(std::max(block_size, GX_STORAGE_MIN_BLOCK_SIZE), GX_STRUCT_ALIGN);
    // No block is taken yet; with free_space at 0, the first allocation of one byte or more
    // fetches one.
    memset(storage, 0, sizeof(*storage));
    storage->signature = GX_STORAGE_MAGIC_VAL;
    storage->block_size = block_size;
}

void checkStorage(const GxMemStorage* storage) {
    if (!storage) GX_ERROR(GX_ERR_NULL_POINTER, "Null storage pointer");
    if (!GX_IS_STORAGE(storage)) GX_ERROR(GX_ERR_BAD_ARG, "Invalid memory storage");
}

// Room of a whole block.
int blockRoom(const GxMemStorage* storage) {
    // The block's own header takes up the start of each block.
    return storage->block_size - (int)sizeof(GxMemBlock);
}

// Frees all blocks (a child hands them to its parent behind the parent's top block).
void destroyBlocks(GxMemStorage* storage) {
    GxMemStorage* parent = storage->parent;
    GxMemBlock* dst_top = parent ? parent->top : nullptr;
    for (GxMemBlock* block = storage->bottom; block;) {
        GxMemBlock* cur = block;
        // The link is read before the block is freed or relinked below.
        block = block->next;
        if (!parent) {
            gxFree_(cur);
        } else if (dst_top) {
            // Returned blocks go between the parent's top and its spares: P1 (top), P2 with C1, C2
            // becomes P1, C1, C2, P2. The parent's current block and free space stay unchanged.
            cur->prev = dst_top;
            cur->next = dst_top->next;
            if (cur->next) cur->next->prev = cur;
            dst_top = dst_top->next = cur;
        } else {
            cur->prev = cur->next = nullptr;
            // The parent had no blocks, so the first one returned becomes its current block with
            // all its room free.
            dst_top = parent->bottom = parent->top = cur;
            parent->free_space = blockRoom(parent);
        }
    }
    storage->top = storage->bottom = nullptr;
    storage->free_space = 0;
}

} // namespace

namespace gxds {

// Makes the block after top the current one, taking a new block (from the parent for
// a child) when there is none.
void goNextMemBlock(GxMemStorage* storage) {
    if (!storage->top || !storage->top->next) {
        GxMemBlock* block;
        if (!storage->parent) {
            block = (GxMemBlock*)gxAlloc((size_t)storage->block_size);
        } else {
            GxMemStorage* parent = storage->parent;
            GxMemStoragePos parent_pos;
            // The parent is advanced just to obtain a block, and its position is restored
            // afterwards so that its own allocations go on where they were. The parent may itself
            // be a child, in which case the call below climbs further.
            gxSaveMemStoragePos(parent, &parent_pos);
            goNextMemBlock(parent);
            block = parent->top;
            gxRestoreMemStoragePos(parent, &parent_pos);
            // If the parent had no block, the saved top was null, and restoring it set top to the
            // bottom block, which is the one just obtained.
            if (block == parent->top) { // the parent's only block
                parent->top = parent->bottom = nullptr;
                parent->free_space = 0;
            } else { // cut it out of the parent's list
                parent->top->next = block->next;
                if (block->next) block->next->prev = parent->top;
            }
        }
        block->next = nullptr;
        block->prev = storage->top;
        if (storage->top)
            storage->top->next = block;
        else
            storage->top = storage->bottom = block;
    }
    // The very first block is already top and has no next, so top stays. Otherwise this moves on
    // to the spare or newly linked block, and the room left in the old one goes unused.
    if (storage->top->next) storage->top = storage->top->next;
    storage->free_space = blockRoom(storage);
}

} // namespace gxds

GxMemStorage* gxCreateMemStorage(int block_size) {
    GxMemStorage* storage = (GxMemStorage*)gxAlloc(sizeof(GxMemStorage));
    try {
        initStorage(storage, block_size);
    } catch (...) {
        gxFree_(storage);
        throw;
    }
    return storage;
}

GxMemStorage* gxCreateChildMemStorage(GxMemStorage* parent) {
    checkStorage(parent);
    // The child needs the parent's block size, because blocks pass between the two lists and
    // blockRoom works from the storage's own size.
    GxMemStorage* storage = gxCreateMemStorage(parent->block_size);
    storage->parent = parent;
    return storage;
}

void gxReleaseMemStorage(GxMemStorage** storage) {
    if (!storage) GX_ERROR(GX_ERR_NULL_POINTER, "Null pointer to the storage pointer");
    // The caller's pointer is cleared before the checks and the release, so it is not left
    // pointing at a freed storage.
    GxMemStorage* st = *storage;
    *storage = nullptr;
    if (!st) return;
    checkStorage(st);
    destroyBlocks(st);
    gxFree_(st);
}

void gxClearMemStorage(GxMemStorage* storage) {
    checkStorage(storage);
    if (storage->parent) {
        destroyBlocks(storage);
    } else {
        storage->top = storage->bottom;
        storage->free_space = storage->bottom ? blockRoom(storage) : 0;
    }
}

void gxSaveMemStoragePos(const GxMemStorage* storage, GxMemStoragePos* pos) {
    checkStorage(storage);
    if (!pos) GX_ERROR(GX_ERR_NULL_POINTER, "Null position pointer");
    pos->top = storage->top;
    pos->free_space = storage->free_space;
}

void gxRestoreMemStoragePos(GxMemStorage* storage, GxMemStoragePos* pos) {
    checkStorage(storage);
    if (!pos) GX_ERROR(GX_ERR_NULL_POINTER, "Null position pointer");
    // The position must come from this storage, and its block must still be in the list.
    if (pos->free_space < 0 || pos->free_space > blockRoom(storage))
        GX_ERROR(GX_ERR_BAD_SIZE, "Invalid storage position");
    storage->top = pos->top;
    storage->free_space = pos->free_space;
    // The position was saved before the storage had a block, so restoring it means starting again
    // at the bottom block.
    if (!storage->top) {
        storage->top = storage->bottom;
        storage->free_space = storage->top ? blockRoom(storage) : 0;
    }
}

void* gxMemStorageAlloc(GxMemStorage* storage, size_t size) {
    checkStorage(storage);
    // A negative size converted to size_t becomes huge and fails here as well. The limit is what a
    // fresh block can give, so moving on one block is enough below.
    if (size > (size_t)gxds::alignDown(blockRoom(storage), GX_STRUCT_ALIGN))
        GX_ERROR(GX_ERR_OUT_OF_RANGE, "requested size is negative or too big");
    if ((size_t)storage->free_space < size) gxds::goNextMemBlock(storage);
    schar* ptr = gxds::freePtr(storage);
    // Rounding down keeps the next piece aligned: with an alignment of 8, taking 10 bytes from
    // 1000 leaves 984. The pointer is taken first, as it depends on the old free space.
    storage->free_space = gxds::alignDown(storage->free_space - (int)size, GX_STRUCT_ALIGN);
    return ptr;
}
