// Sequences: the block ring, pushing and popping at both ends, element access,
// readers and writers.
#include <cstdint>

#include "datastruct_impl.hpp"
#include "gycore/datastruct.h"

using gxds::alignDown;
using gxds::alignUp;

namespace {

// Stores elements in a ring of blocks taken from a memory storage, so growing adds room without
// moving elements already there. The ring starts at seq->first, its prev is the last block, and
// seq->ptr and seq->block_max bound the room left at the end. A block's start_index minus that of
// the first block is the index of its first element; the first block's own start_index counts the
// free slots before its data. Emptied blocks wait in free_blocks and are used again before new
// storage is taken. Writers and readers keep their own pointers into a block, and what a writer
// adds is counted only when it is flushed.
const int kSeqBlockHeader = alignUp((int)sizeof(GxSeqBlock), GX_STRUCT_ALIGN);

void checkSeq(const GxSeq* seq) {
    if (!seq) GX_ERROR(GX_ERR_NULL_POINTER, "Null sequence pointer");
}

schar* lastElem(const GxSeq* seq, const GxSeqBlock* block) {
    // The block must hold at least one element.
    return block->data + (size_t)(block->count - 1) * seq->elem_size;
}

// Distance in bytes from a to b as an unsigned number (huge when b lies before a).
size_t byteGap(const void* a, const void* b) {
    return (size_t)((uintptr_t)b - (uintptr_t)a);
}

void checkHeader(int header_size, int elem_size) {
    if (header_size < (int)sizeof(GxSeq) || elem_size <= 0)
        GX_ERROR(GX_ERR_BAD_SIZE, "Too small sequence header or non-positive element size");
}

void initHeader(GxSeq* seq, int seq_flags, int header_size, int elem_size) {
    // Clears header_size bytes, user fields included, and leaves the sequence without storage or
    // blocks until the caller sets them.
    memset((void*)seq, 0, (size_t)header_size);
    seq->header_size = header_size;
    seq->flags = (seq_flags & ~GX_MAGIC_MASK) | GX_SEQ_MAGIC_VAL;
    int elemtype = seq_flags & GX_SEQ_ELTYPE_MASK;
    // A generic element type accepts any size; a specific one must agree with elem_size.
    if (elemtype != GX_SEQ_ELTYPE_GENERIC && GX_ELEM_SIZE(elemtype) != elem_size)
        GX_ERROR(GX_ERR_BAD_SIZE, "Element size doesn't match to the size of predefined element "
                                  "type (try to use 0 for sequence element type)");
    seq->elem_size = elem_size;
}

// Block and address of element index (0 <= index < total), walking from the nearer end.
schar* locate(const GxSeq* seq, int index, GxSeqBlock** out_block) {
    GxSeqBlock* block = seq->first;
    int total = seq->total;
    // With blocks of 4, 4 and 2 elements, index 3 is sought from the front. Index 7 is sought from
    // the back: total falls to 8, then to 4, which is not above 7, so it is element 3 of the
    // second block.
    if (index + index <= total) {
        while (index >= block->count) {
            index -= block->count;
            block = block->next;
        }
    } else {
        do {
            block = block->prev;
            total -= block->count;
        } while (index < total);
        index -= total;
    }
    if (out_block) *out_block = block;
    return block->data + (size_t)index * seq->elem_size;
}

void setReaderBlock(GxSeqReader* reader, GxSeqBlock* block) {
    reader->block = block;
    reader->block_min = block->data;
    // The end of the elements present, unlike seq->block_max, which is the end of the room.
    reader->block_max = block->data + (size_t)block->count * reader->seq->elem_size;
}

} // namespace

namespace gxds {

// Gives the sequence room for more elements at its end or (in_front) its start: a block
// from free_blocks, a longer last block when the storage's free room follows it, or a
// new block from the storage.
void growSeq(GxSeq* seq, bool in_front) {
    GxSeqBlock* block = seq->free_blocks;
    if (!block) {
        GxMemStorage* storage = seq->storage;
        if (!storage) GX_ERROR(GX_ERR_NULL_POINTER, "The sequence has no memory storage");
        int elem_size = seq->elem_size;
        // Blocks double in size as the sequence grows: with 256 elements per block, the step to
        // 512 comes once 1024 are stored. gxSetSeqBlockSize cuts the figure to what fits a storage
        // block.
        if ((int64)seq->total >= (int64)seq->delta_elems * 4)
            gxSetSeqBlockSize(seq, (int)std::min<int64>((int64)seq->delta_elems * 2, INT32_MAX));
        int delta_elems = seq->delta_elems;

        // A gap below the alignment means nothing else was allocated after the last block, so it
        // can be lengthened in place. With 12-byte elements, 100 free bytes and a larger
        // delta_elems, it gains 8 elements or 96 bytes.
        if (!in_front && seq->block_max && storage->top &&
            byteGap(seq->block_max, gxds::freePtr(storage)) < (size_t)GX_STRUCT_ALIGN &&
            storage->free_space >= elem_size) {
            seq->block_max += std::min(storage->free_space / elem_size, delta_elems) * elem_size;
            schar* storage_end = (schar*)storage->top + storage->block_size;
            // Measured from the end of the storage block and rounded down, so that the next
            // allocation starts aligned. The ring, count and start_index need no change on this
            // path.
            storage->free_space = alignDown((int)(storage_end - seq->block_max), GX_STRUCT_ALIGN);
            return;
        }
        int size = elem_size * delta_elems + kSeqBlockHeader;
        if (storage->free_space < size) {
            // Rather than waste the rest of the storage block, a smaller block is accepted if
            // about a third of the elements fit. With 4-byte elements and 256 per block, 500 bytes
            // beyond the header give a block of 125; below 85 elements plus one alignment step a
            // new storage block is opened.
            int small_size = std::max(1, delta_elems / 3) * elem_size + kSeqBlockHeader;
            if (storage->free_space >= small_size + GX_STRUCT_ALIGN)
                size = (storage->free_space - kSeqBlockHeader) / elem_size * elem_size +
                       kSeqBlockHeader;
            else
                gxds::goNextMemBlock(storage);
        }
        block = (GxSeqBlock*)gxMemStorageAlloc(storage, (size_t)size);
        block->data = (schar*)block + kSeqBlockHeader;
        block->count = size - kSeqBlockHeader;
        block->prev = block->next = nullptr;
    } else {
        seq->free_blocks = block->next;
    }

    if (!seq->first) {
        seq->first = block;
        block->prev = block->next = block;
    } else {
        // Between the last and the first block is the right place for both ends; for the front
        // only seq->first has to move afterwards.
        block->prev = seq->first->prev;
        block->next = seq->first;
        block->prev->next = block->next->prev = block;
    }

    // A free block's count is its size in bytes.
    if (!in_front) {
        seq->ptr = block->data;
        seq->block_max = block->data + block->count;
        // Continues the numbering of the block before it, whose count must therefore be up to
        // date.
        block->start_index =
            block == block->prev ? 0 : block->prev->start_index + block->prev->count;
    } else {
        int delta = block->count / seq->elem_size;
        // A front block is filled downwards, so data starts at the end of its room.
        block->data += block->count;
        if (block != block->prev)
            seq->first = block;
        else
            seq->block_max = seq->ptr = block->data;
        block->start_index = 0;
        for (;;) {
            // The new block's free slots are added to each start_index in the ring: with 10 slots,
            // the new block and the old first one, which was at 0, both get 10. Differences
            // between the old blocks, and so element indices, stay right.
            block->start_index += delta;
            block = block->next;
            if (block == seq->first) break;
        }
    }
    // Only now, as the size in bytes was needed above.
    block->count = 0;
}

// Moves the emptied last (or, in_front, first) block to free_blocks.
void freeSeqBlock(GxSeq* seq, bool in_front) {
    GxSeqBlock* block = seq->first;
    if (block == block->prev) {
        // Restores the full size from the room behind data and the slots before it. With 4-byte
        // elements and 10 slots, after 3 pushes and 3 front pops data is 12 bytes in: 28 + 12
        // gives 40, and data goes back to the start.
        block->count = (int)(seq->block_max - block->data) + block->start_index * seq->elem_size;
        block->data = seq->block_max - block->count;
        seq->first = nullptr;
        seq->ptr = seq->block_max = nullptr;
        seq->total = 0;
    } else {
        if (!in_front) {
            block = block->prev;
            // seq->ptr has returned to the start of the block by now, so this is its whole size.
            block->count = (int)(seq->block_max - seq->ptr);
            // The block before counts as full from here on, so the next push at the end calls
            // growSeq, which finds the freed block first.
            seq->block_max = seq->ptr =
                block->prev->data + (size_t)block->prev->count * seq->elem_size;
        } else {
            // Once the first block is empty, its start_index covers all its slots, those popped
            // included. Going back that far from data finds the start of the room.
            int delta = block->start_index;
            block->count = delta * seq->elem_size;
            block->data -= block->count;
            for (;;) {
                // Shifts the numbering so that the new first block starts at 0, meaning no free
                // slots before it.
                block->start_index -= delta;
                block = block->next;
                if (block == seq->first) break;
            }
            seq->first = block->next;
        }
        block->prev->next = block->next;
        block->next->prev = block->prev;
    }
    // The free list is linked through next alone, and the block freed last is reused first.
    block->next = seq->free_blocks;
    seq->free_blocks = block;
}

} // namespace gxds

using gxds::freeSeqBlock;
using gxds::growSeq;

GxSeq* gxCreateSeq(int seq_flags, int header_size, int elem_size, GxMemStorage* storage) {
    if (!storage) GX_ERROR(GX_ERR_NULL_POINTER, "Null storage pointer");
    checkHeader(header_size, elem_size);
    GxSeq* seq = (GxSeq*)gxMemStorageAlloc(storage, (size_t)header_size);
    initHeader(seq, seq_flags, header_size, elem_size);
    // Must be set before gxSetSeqBlockSize, which refuses a sequence without storage.
    seq->storage = storage;
    // Aims at blocks of about 1 KB. For elements above 1024 bytes the division gives 0, which the
    // call turns into one element.
    gxSetSeqBlockSize(seq, (1 << 10) / elem_size);
    return seq;
}

void gxSetSeqBlockSize(GxSeq* seq, int delta_elems) {
    checkSeq(seq);
    if (!seq->storage) GX_ERROR(GX_ERR_NULL_POINTER, "The sequence has no memory storage");
    if (delta_elems < 0) GX_ERROR(GX_ERR_OUT_OF_RANGE, "Negative block size");
    // What a fresh storage block can offer one sequence block, so that a full-sized request fits
    // after growSeq has moved to the next one.
    int useful = alignDown(seq->storage->block_size - (int)sizeof(GxMemBlock) - kSeqBlockHeader,
                           GX_STRUCT_ALIGN);
    int elem_size = seq->elem_size;
    if (delta_elems == 0) delta_elems = std::max((1 << 10) / elem_size, 1);
    // Computed in 64 bits because growSeq may ask for up to INT32_MAX elements.
    if ((int64)delta_elems * elem_size > useful) {
        delta_elems = useful / elem_size;
        if (delta_elems == 0)
            GX_ERROR(GX_ERR_OUT_OF_RANGE,
                     "Storage block size is too small to fit the sequence elements");
    }
    // Applies to blocks taken later; existing ones keep their size.
    seq->delta_elems = delta_elems;
}

schar* gxSeqPush(GxSeq* seq, const void* element) {
    checkSeq(seq);
    // An empty sequence has both pointers null, so it grows here as well.
    if (seq->ptr >= seq->block_max) growSeq(seq, false);
    schar* ptr = seq->ptr;
    // With a null element the slot is left unfilled, and the caller can write it through the
    // returned address.
    if (element) memcpy(ptr, element, (size_t)seq->elem_size);
    seq->first->prev->count++;
    seq->total++;
    seq->ptr = ptr + seq->elem_size;
    return ptr;
}

schar* gxSeqPushFront(GxSeq* seq, const void* element) {
    checkSeq(seq);
    GxSeqBlock* block = seq->first;
    // A start_index of 0 in the first block means no free slot before its data.
    if (!block || block->start_index == 0) {
        growSeq(seq, true);
        block = seq->first;
    }
    schar* ptr = block->data -= seq->elem_size;
    if (element) memcpy(ptr, element, (size_t)seq->elem_size);
    block->count++;
    // Only the first block changes, which moves the base that indices are counted from: each older
    // element's index rises by one.
    block->start_index--;
    seq->total++;
    return ptr;
}

void gxSeqPop(GxSeq* seq, void* element) {
    checkSeq(seq);
    if (seq->total <= 0) GX_ERROR(GX_ERR_BAD_SIZE, "There are no elements in the sequence");
    schar* ptr = seq->ptr -= seq->elem_size;
    if (element) memcpy(element, ptr, (size_t)seq->elem_size);
    seq->total--;
    // The last block must not stay empty in the ring, as the next pop takes its element from
    // there.
    if (--seq->first->prev->count == 0) freeSeqBlock(seq, false);
}

void gxSeqPopFront(GxSeq* seq, void* element) {
    checkSeq(seq);
    if (seq->total <= 0) GX_ERROR(GX_ERR_BAD_SIZE, "There are no elements in the sequence");
    GxSeqBlock* block = seq->first;
    if (element) memcpy(element, block->data, (size_t)seq->elem_size);
    block->data += seq->elem_size;
    // The popped slot becomes free room in front, which gxSeqPushFront can fill again.
    block->start_index++;
    seq->total--;
    if (--block->count == 0) freeSeqBlock(seq, true);
}

void gxSeqPushMulti(GxSeq* seq, const void* elements, int count, int in_front) {
    checkSeq(seq);
    if (count < 0) GX_ERROR(GX_ERR_BAD_SIZE, "number of removed elements is negative");
    int elem_size = seq->elem_size;
    const schar* src = (const schar*)elements;
    if (!in_front) {
        while (count > 0) {
            // Fills the rest of the last block in one copy; in an empty sequence both pointers are
            // null and the result is 0.
            int delta = std::min((int)((seq->block_max - seq->ptr) / elem_size), count);
            if (delta > 0) {
                seq->first->prev->count += delta;
                seq->total += delta;
                count -= delta;
                size_t bytes = (size_t)delta * elem_size;
                if (src) {
                    memcpy(seq->ptr, src, bytes);
                    src += bytes;
                }
                seq->ptr += bytes;
            }
            if (count > 0) growSeq(seq, false);
        }
    } else {
        GxSeqBlock* block = seq->first;
        while (count > 0) {
            if (!block || block->start_index == 0) {
                growSeq(seq, true);
                block = seq->first;
            }
            int delta = std::min(block->start_index, count);
            count -= delta;
            block->start_index -= delta;
            block->count += delta;
            seq->total += delta;
            size_t bytes = (size_t)delta * elem_size;
            block->data -= bytes;
            // The array is taken from its tail, so its order is kept. With 10 elements and 4 free
            // slots, elements 6 to 9 go in first, then 0 to 5 into the blocks before.
            if (src) memcpy(block->data, src + (size_t)count * elem_size, bytes);
        }
    }
}

void gxSeqPopMulti(GxSeq* seq, void* elements, int count, int in_front) {
    checkSeq(seq);
    if (count < 0) GX_ERROR(GX_ERR_BAD_SIZE, "number of removed elements is negative");
    // Asking for more than there is empties the sequence without an error.
    count = std::min(count, seq->total);
    int elem_size = seq->elem_size;
    schar* dst = (schar*)elements;
    if (!in_front) {
        // Filling from the back keeps sequence order. Taking 5 elements from blocks of 4, 4 and 2
        // writes places 3 and 4 first, then 0 to 2.
        if (dst) dst += (size_t)count * elem_size;
        while (count > 0) {
            GxSeqBlock* last = seq->first->prev;
            int delta = std::min(last->count, count);
            last->count -= delta;
            seq->total -= delta;
            count -= delta;
            size_t bytes = (size_t)delta * elem_size;
            // ptr must go back before freeSeqBlock, which works out the block's size from it.
            seq->ptr -= bytes;
            if (dst) {
                dst -= bytes;
                memcpy(dst, seq->ptr, bytes);
            }
            if (last->count == 0) freeSeqBlock(seq, false);
        }
    } else {
        while (count > 0) {
            GxSeqBlock* first = seq->first;
            int delta = std::min(first->count, count);
            first->count -= delta;
            seq->total -= delta;
            count -= delta;
            first->start_index += delta;
            size_t bytes = (size_t)delta * elem_size;
            if (dst) {
                memcpy(dst, first->data, bytes);
                dst += bytes;
            }
            // data and start_index must both have moved on before freeSeqBlock, which uses them to
            // find the start of the block.
            first->data += bytes;
            if (first->count == 0) freeSeqBlock(seq, true);
        }
    }
}

void gxClearSeq(GxSeq* seq) {
    checkSeq(seq);
    // The blocks go to free_blocks, not back to the storage, and serve later pushes.
    gxSeqPopMulti(seq, nullptr, seq->total);
}

schar* gxGetSeqElem(const GxSeq* seq, int index) {
    checkSeq(seq);
    int total = seq->total;
    // The unsigned comparison also catches negative indices. An index may then wrap once: with 10
    // elements, -1 gives 9 and 12 gives 2, while -11 and 25 return null.
    if ((unsigned)index >= (unsigned)total) {
        index += index < 0 ? total : 0;
        index -= index >= total ? total : 0;
        if ((unsigned)index >= (unsigned)total) return nullptr;
    }
    return locate(seq, index, nullptr);
}

int gxSeqElemIdx(const GxSeq* seq, const void* element, GxSeqBlock** out_block) {
    checkSeq(seq);
    GxSeqBlock* first = seq->first;
    if (!first) return -1;
    GxSeqBlock* block = first;
    do {
        // For an address before the block the gap is huge, so one comparison tests both ends.
        size_t offset = byteGap(block->data, element);
        if (offset < (size_t)block->count * seq->elem_size) {
            if (out_block) *out_block = block;
            // The division rounds down, so a pointer into the middle of an element gives that
            // element's index.
            return (int)(offset / seq->elem_size) + block->start_index - first->start_index;
        }
        block = block->next;
    } while (block != first);
    return -1;
}

GxSeq* gxMakeSeqHeaderForArray(int seq_flags, int header_size, int elem_size, void* elements,
                               int total, GxSeq* seq, GxSeqBlock* block) {
    checkHeader(header_size, elem_size);
    if (total < 0) GX_ERROR(GX_ERR_BAD_SIZE, "Negative number of elements");
    if (!seq || ((!elements || !block) && total > 0))
        GX_ERROR(GX_ERR_NULL_POINTER, "Null header, block or element pointer");
    initHeader(seq, seq_flags, header_size, elem_size);
    seq->total = total;
    // The elements are used in place, so array and block must outlive the sequence. There is no
    // room at the end and no storage, so pushing onto a full array raises an error in growSeq.
    seq->block_max = seq->ptr = (schar*)elements + (size_t)total * elem_size;
    if (total > 0) {
        seq->first = block;
        block->prev = block->next = block;
        block->start_index = 0;
        block->count = total;
        block->data = (schar*)elements;
    }
    return seq;
}

// ---- writers --------------------------------------------------------------------------

void gxStartAppendToSeq(GxSeq* seq, GxSeqWriter* writer) {
    checkSeq(seq);
    if (!writer) GX_ERROR(GX_ERR_NULL_POINTER, "Null writer pointer");
    memset(writer, 0, sizeof(*writer));
    writer->header_size = sizeof(GxSeqWriter);
    writer->seq = seq;
    writer->block = seq->first ? seq->first->prev : nullptr;
    // From here on the writer's ptr is ahead of the sequence's own; ptr, count and total in the
    // sequence are brought up to date by gxFlushSeqWriter.
    writer->block_min = writer->ptr = seq->ptr;
    writer->block_max = seq->block_max;
}

void gxStartWriteSeq(int seq_flags, int header_size, int elem_size, GxMemStorage* storage,
                     GxSeqWriter* writer) {
    if (!writer) GX_ERROR(GX_ERR_NULL_POINTER, "Null writer pointer");
    // A new sequence has no block, so the writer starts with null pointers and needs
    // gxCreateSeqBlock before the first element.
    gxStartAppendToSeq(gxCreateSeq(seq_flags, header_size, elem_size, storage), writer);
}

void gxFlushSeqWriter(GxSeqWriter* writer) {
    if (!writer || !writer->seq) GX_ERROR(GX_ERR_NULL_POINTER, "Null writer pointer");
    GxSeq* seq = writer->seq;
    // Comes before a possible freeSeqBlock, which reads seq->ptr.
    seq->ptr = writer->ptr;
    GxSeqBlock* block = writer->block;
    if (!block) return;
    // Counted from block->data, not block_min, which may lie inside the block when the writer
    // continues one already begun.
    block->count = (int)((writer->ptr - block->data) / seq->elem_size);
    if (block->count == 0) {
        // A block was opened but nothing written into it: keep the ring free of it.
        freeSeqBlock(seq, false);
        writer->block = block = seq->first ? seq->first->prev : nullptr;
        writer->block_min = writer->ptr = seq->ptr;
        writer->block_max = seq->block_max;
    }
    // Needs only the first and last block, as numbering has no gaps: with start_index 3 in the
    // first and 13 in the last, which holds 5, the total is 15.
    seq->total = block ? block->start_index - seq->first->start_index + block->count : 0;
}

GxSeq* gxEndWriteSeq(GxSeqWriter* writer) {
    gxFlushSeqWriter(writer);
    GxSeq* seq = writer->seq;
    GxMemStorage* storage = seq->storage;
    if (writer->block && storage && storage->top) {
        // Give the unused end of the last block back when the storage's free room follows it.
        schar* storage_end = (schar*)storage->top + storage->block_size;
        if (byteGap(seq->block_max, storage_end - storage->free_space) < (size_t)GX_STRUCT_ALIGN) {
            // If 100 of 256 four-byte slots were written, the other 624 bytes return to the
            // storage, less any rounding.
            storage->free_space = alignDown((int)(storage_end - seq->ptr), GX_STRUCT_ALIGN);
            // Without this a later push would write into bytes the storage may have given to
            // someone else.
            seq->block_max = seq->ptr;
        }
    }
    writer->ptr = nullptr;
    return seq;
}

void gxCreateSeqBlock(GxSeqWriter* writer) {
    if (!writer || !writer->seq) GX_ERROR(GX_ERR_NULL_POINTER, "Null writer pointer");
    GxSeq* seq = writer->seq;
    // Flushing first is needed because growSeq relies on seq->ptr, the last block's count and
    // total.
    gxFlushSeqWriter(writer);
    growSeq(seq, false);
    // growSeq may have lengthened the current block instead of adding one; the writer then goes on
    // in the same block.
    writer->block = seq->first->prev;
    writer->block_min = writer->ptr = seq->ptr;
    writer->block_max = seq->block_max;
}

// ---- readers --------------------------------------------------------------------------

void gxStartReadSeq(const GxSeq* seq, GxSeqReader* reader, int reverse) {
    if (!seq || !reader) GX_ERROR(GX_ERR_NULL_POINTER, "Null sequence or reader pointer");
    memset(reader, 0, sizeof(*reader));
    reader->header_size = sizeof(GxSeqReader);
    reader->seq = (GxSeq*)seq;
    // For an empty sequence the reader keeps a null block and ptr, and gxGetSeqReaderPos returns
    // 0.
    GxSeqBlock* first = seq->total > 0 ? seq->first : nullptr;
    if (!first) return;
    GxSeqBlock* last = first->prev;
    // Kept so that gxGetSeqReaderPos can count positions from 0 even when the first block has free
    // slots in front.
    reader->delta_index = first->start_index;
    if (reverse) {
        setReaderBlock(reader, last);
        reader->ptr = lastElem(seq, last);
        // The ring is treated as closed: the element before the starting one is the first when
        // reading backwards and the last when reading forwards.
        reader->prev_elem = first->data;
    } else {
        setReaderBlock(reader, first);
        reader->ptr = first->data;
        reader->prev_elem = lastElem(seq, last);
    }
}

void gxChangeSeqBlock(GxSeqReader* reader, int direction) {
    if (!reader || !reader->block) GX_ERROR(GX_ERR_NULL_POINTER, "Null or empty reader");
    // As the blocks form a ring, going past the last one leads to the first and the other way
    // round. The caller has to count elements to know when to stop.
    if (direction > 0) {
        setReaderBlock(reader, reader->block->next);
        reader->ptr = reader->block->data;
    } else {
        setReaderBlock(reader, reader->block->prev);
        reader->ptr = lastElem(reader->seq, reader->block);
    }
}

int gxGetSeqReaderPos(const GxSeqReader* reader) {
    if (!reader || !reader->seq) GX_ERROR(GX_ERR_NULL_POINTER, "Null reader pointer");
    if (!reader->block) return 0;
    // With ptr 2 elements into a block whose start_index is 13 and a delta_index of 3, the
    // position is 12.
    return (int)((reader->ptr - reader->block_min) / reader->seq->elem_size) +
           reader->block->start_index - reader->delta_index;
}

void gxSetSeqReaderPos(GxSeqReader* reader, int index, int is_relative) {
    if (!reader || !reader->seq) GX_ERROR(GX_ERR_NULL_POINTER, "Null reader pointer");
    const GxSeq* seq = reader->seq;
    int total = seq->total;
    if (total <= 0 || !reader->block) GX_ERROR(GX_ERR_OUT_OF_RANGE, "The sequence is empty");
    // 64 bits keep the sum with a large relative offset from overflowing.
    int64 pos = index;
    if (is_relative) {
        pos += (reader->ptr - reader->block_min) / seq->elem_size + reader->block->start_index -
               seq->first->start_index;
        pos %= total;
        // The remainder keeps the sign of pos. With 10 elements and the reader at 8, a step of 5
        // gives 3; a step of -9 gives -1 and so 9.
        if (pos < 0) pos += total;
    } else {
        // Absolute positions wrap once at most: with 10 elements, -10 gives 0 and 12 gives 2, but
        // 20 is an error.
        if (pos < 0)
            pos += total;
        else if (pos >= total)
            pos -= total;
        if (pos < 0 || pos >= total)
            GX_ERROR(GX_ERR_OUT_OF_RANGE, "Reader position is out of range");
    }
    GxSeqBlock* block;
    schar* ptr = locate(seq, (int)pos, &block);
    setReaderBlock(reader, block);
    reader->ptr = ptr;
}
