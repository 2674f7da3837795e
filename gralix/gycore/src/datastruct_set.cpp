// Sets: slots with an index-carrying flags word and a LIFO free list.
#include "datastruct_impl.hpp"
#include "gycore/graph.h"

namespace {

// An index shares the flags word with the free flag, so it has to fit in the index mask.
const int kMaxSetTotal = GX_SET_ELEM_IDX_MASK + 1;

void checkSet(const GxSet* set) {
    if (!set) GX_ERROR(GX_ERR_NULL_POINTER, "Null set pointer");
    if (!GX_IS_SET(set)) GX_ERROR(GX_ERR_BAD_ARG, "Invalid set header");
}

// Gives an empty free list new slots at the end of the set, lowest index first.
void growSet(GxSet* set) {
    if (set->total >= kMaxSetTotal) GX_ERROR(GX_ERR_OUT_OF_RANGE, "Too many set elements");
    gxds::growSeq(set, false);
    int elem_size = set->elem_size;
    // All the room growSeq provided becomes slots at once, cut so that no index exceeds the mask.
    int count = (int)((set->block_max - set->ptr) / elem_size);
    count = std::min(count, kMaxSetTotal - set->total);
    schar* ptr = set->ptr;
    for (int k = 0; k < count; k++) {
        GxSetElem* elem = (GxSetElem*)(ptr + (size_t)k * elem_size);
        // Free slots keep their index, so gxSetAdd can read it back: a set of 20 slots growing by
        // 10 numbers them 20 to 29.
        elem->flags = (set->total + k) | GX_SET_ELEM_FREE_FLAG;
        elem->next_free = k + 1 < count ? (GxSetElem*)((schar*)elem + elem_size) : nullptr;
    }
    // This replaces the list head, so the function may only run when no free slots are left.
    set->free_elems = (GxSetElem*)ptr;
    set->first->prev->count += count;
    set->total += count;
    set->ptr = ptr + (size_t)count * elem_size;
}

} // namespace

GxSet* gxCreateSet(int set_flags, int header_size, int elem_size, GxMemStorage* storage) {
    if (!storage) GX_ERROR(GX_ERR_NULL_POINTER, "Null storage pointer");
    // Slots lie side by side, so a size that is a multiple of the pointer size keeps each
    // next_free aligned.
    if (header_size < (int)sizeof(GxSet) || elem_size < (int)sizeof(GxSetElem) ||
        elem_size % (int)sizeof(void*) != 0)
        GX_ERROR(GX_ERR_BAD_SIZE, "Too small set header, or too small or unaligned set element");
    GxSet* set = (GxSet*)gxCreateSeq(set_flags, header_size, elem_size, storage);
    set->flags = (set->flags & ~GX_MAGIC_MASK) | GX_SET_MAGIC_VAL;
    return set;
}

int gxSetAdd(GxSet* set, const GxSetElem* elem, GxSetElem** inserted_elem) {
    checkSet(set);
    if (!set->free_elems) growSet(set);
    GxSetElem* slot = set->free_elems;
    // The link and the index must be read before the copy below overwrites them.
    set->free_elems = slot->next_free;
    int index = slot->flags & GX_SET_ELEM_IDX_MASK;
    if (elem) memcpy(slot, elem, (size_t)set->elem_size);
    // Restores the index over whatever flags the caller's element carried, and clears the free
    // flag.
    slot->flags = index;
    set->active_count++;
    if (inserted_elem) *inserted_elem = slot;
    return index;
}

void gxSetRemove(GxSet* set, int index) {
    checkSet(set);
    // The unsigned comparison also catches negative indexes, which are ignored like those past the
    // end.
    if ((unsigned)index >= (unsigned)set->total) return;
    if (GxSetElem* elem = gxGetSetElem(set, index)) gxSetRemoveByPtr(set, elem);
}

void gxClearSet(GxSet* set) {
    checkSet(set);
    gxClearSeq(set);
    // The list points into slots that gxClearSeq has just given up.
    set->free_elems = nullptr;
    set->active_count = 0;
}
