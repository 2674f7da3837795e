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

void goNextMemBlock(GxMemStorage* storage);

} // namespace gxds
