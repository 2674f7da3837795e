// Internals shared by the storage and the sequence code.
#pragma once

#include <algorithm>

#include "gycore/datastruct.h"

namespace gxds {

inline int alignUp(int size, int align) {
    return (size + align - 1) & -align;
}
inline int alignDown(int size, int align) {
    return size & -align;
}

// Start of the free room of the storage's top block.
inline schar* freePtr(const GxMemStorage* storage) {
    return (schar*)storage->top + storage->block_size - storage->free_space;
}

// Makes the block after top current, taking a new one when there is none.
void goNextMemBlock(GxMemStorage* storage);

// Gives a sequence (or a set) room for more elements at its end (seq->ptr .. block_max)
// or, in_front, before its first block (first->start_index free slots).
void growSeq(GxSeq* seq, bool in_front);
// Moves the emptied last (or, in_front, first) block of a sequence to free_blocks.
void freeSeqBlock(GxSeq* seq, bool in_front);

} // namespace gxds
