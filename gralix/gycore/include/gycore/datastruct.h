// Dynamic structures of gycore: memory storages and growable sequences with their
// readers and writers.
//
// A memory storage hands out memory from a list of equally sized blocks; nothing is
// freed one by one: a storage is cleared, rewound to a saved position or released as a
// whole. A child storage takes its blocks from its parent and gives them back on clear.
//
// A sequence lives in a storage. Its elements (elem_size bytes each) are kept in a ring
// of sequence blocks: first->prev is the last block, every block holds count > 0
// elements, and block->start_index - first->start_index is the number of elements in
// front of the block. The first block's start_index is also the number of free slots in
// front of its data; seq->ptr .. seq->block_max is the free room behind the last block.
// An empty sequence has first == null. Blocks given up by a sequence are kept in
// free_blocks (their count then holds their size in bytes) and reused before new memory
// is taken.
#pragma once

#include <cstring>

#include "gycore/error.h"
#include "gycore/types.h"

// ---- memory storage ---------------------------------------------------------------

struct GxMemBlock {
    GxMemBlock* prev;
    GxMemBlock* next;
};

struct GxMemStorage {
    int signature;        // GX_STORAGE_MAGIC_VAL
    GxMemBlock* bottom;   // first block
    GxMemBlock* top;      // block that memory is taken from
    GxMemStorage* parent; // source of the blocks of a child storage
    int block_size;       // bytes per block, its GxMemBlock header included
    int free_space;       // free bytes at the end of top
};

struct GxMemStoragePos {
    GxMemBlock* top;
    int free_space;
};

// Alignment of every allocation in a storage.
#define GX_STRUCT_ALIGN ((int)sizeof(double))
// Block size of gxCreateMemStorage(0).
#define GX_STORAGE_BLOCK_SIZE ((1 << 16) - 128)
// Smallest block size; smaller requests are raised to it, so that any structure header
// (with some user fields) and a sequence block fit into one block.
#define GX_STORAGE_MIN_BLOCK_SIZE 256

#define GX_IS_STORAGE(s)                                                                           \
    ((s) != nullptr &&                                                                             \
     (((const GxMemStorage*)(s))->signature & GX_MAGIC_MASK) == GX_STORAGE_MAGIC_VAL)

// block_size 0 gives GX_STORAGE_BLOCK_SIZE; others are aligned and raised to
// GX_STORAGE_MIN_BLOCK_SIZE. A negative size raises GX_ERR_BAD_SIZE.
GxMemStorage* gxCreateMemStorage(int block_size = 0);
// A storage that takes its blocks from parent (same block size) and returns them on
// clear or release.
GxMemStorage* gxCreateChildMemStorage(GxMemStorage* parent);
// Frees every block (a child gives them to its parent), frees the header, *storage = null.
void gxReleaseMemStorage(GxMemStorage** storage);
// Makes all memory free again; the blocks are kept (a child returns them to its parent).
void gxClearMemStorage(GxMemStorage* storage);
void gxSaveMemStoragePos(const GxMemStorage* storage, GxMemStoragePos* pos);
// Frees everything allocated since the position was saved.
void gxRestoreMemStoragePos(GxMemStorage* storage, GxMemStoragePos* pos);
// size bytes, aligned to GX_STRUCT_ALIGN. A request above the block's room
// (block_size - sizeof(GxMemBlock)) raises GX_ERR_OUT_OF_RANGE.
void* gxMemStorageAlloc(GxMemStorage* storage, size_t size);

// ---- sequences ----------------------------------------------------------------------

struct GxSeqBlock {
    GxSeqBlock* prev;
    GxSeqBlock* next;
    int start_index; // index of the first element, plus first->start_index
    int count;       // elements in use (bytes for a block in free_blocks)
    schar* data;     // first element
};

// The header of a sequence. Sets (and graphs) derive from it and add their own fields;
// header_size may exceed sizeof of the record to hold user fields behind it.
struct GxSeq {
    int flags;       // GX_SEQ_MAGIC_VAL | kind | element type | user flags
    int header_size; // bytes of the header
    GxSeq* h_prev;   // links that callers may use to chain headers
    GxSeq* h_next;
    GxSeq* v_prev;
    GxSeq* v_next;
    int total;        // number of elements
    int elem_size;    // bytes per element
    schar* block_max; // end of the last block's room
    schar* ptr;       // end of the last block's elements
    int delta_elems;  // elements per newly allocated block
    GxMemStorage* storage;
    GxSeqBlock* free_blocks;
    GxSeqBlock* first;
};

// Flag layout: bits 0-8 element type (0: generic), bits 9-11 kind, from bit 12 flags of
// the kind, upper 16 bits the magic word.
#define GX_SEQ_ELTYPE_BITS 9
#define GX_SEQ_ELTYPE_MASK ((1 << GX_SEQ_ELTYPE_BITS) - 1)
#define GX_SEQ_ELTYPE_GENERIC 0
#define GX_SEQ_KIND_SHIFT GX_SEQ_ELTYPE_BITS
#define GX_SEQ_KIND_BITS 3
#define GX_SEQ_KIND_MASK (((1 << GX_SEQ_KIND_BITS) - 1) << GX_SEQ_KIND_SHIFT)
#define GX_SEQ_KIND_GENERIC (0 << GX_SEQ_KIND_SHIFT)
#define GX_SEQ_KIND_GRAPH (3 << GX_SEQ_KIND_SHIFT)
#define GX_SEQ_FLAG_SHIFT (GX_SEQ_KIND_SHIFT + GX_SEQ_KIND_BITS)
#define GX_SEQ_ELTYPE(seq) ((seq)->flags & GX_SEQ_ELTYPE_MASK)
#define GX_SEQ_KIND(seq) ((seq)->flags & GX_SEQ_KIND_MASK)

#define GX_IS_SEQ(seq)                                                                             \
    ((seq) != nullptr && (((const GxSeq*)(seq))->flags & GX_MAGIC_MASK) == GX_SEQ_MAGIC_VAL)
#define GX_IS_SET(set)                                                                             \
    ((set) != nullptr && (((const GxSeq*)(set))->flags & GX_MAGIC_MASK) == GX_SET_MAGIC_VAL)

// Bytes of a storage block that element data cannot use: the storage block header and
// the aligned sequence block header. Elements of up to block_size - GX_SEQ_BLOCK_OVERHEAD
// bytes fit; headers of up to block_size - GX_STORAGE_BLOCK_OVERHEAD bytes fit.
#define GX_STORAGE_BLOCK_OVERHEAD ((int)sizeof(GxMemBlock))
#define GX_SEQ_BLOCK_OVERHEAD                                                                      \
    (GX_STORAGE_BLOCK_OVERHEAD +                                                                   \
     (((int)sizeof(GxSeqBlock) + GX_STRUCT_ALIGN - 1) & -GX_STRUCT_ALIGN))

// Fields shared by readers and writers.
struct GxSeqWriter {
    int header_size; // sizeof(GxSeqWriter)
    GxSeq* seq;
    GxSeqBlock* block; // block being written (null before the first)
    schar* ptr;        // where the next element goes
    schar* block_min;
    schar* block_max; // end of the block's room
};

struct GxSeqReader {
    int header_size; // sizeof(GxSeqReader)
    GxSeq* seq;
    GxSeqBlock* block; // block of the current element
    schar* ptr;        // current element (null for an empty sequence)
    schar* block_min;  // first element of the block
    schar* block_max;  // end of the block's elements
    int delta_index;   // first->start_index when reading started
    schar* prev_elem;  // the element before the start (the other end)
};

// header_size >= sizeof(GxSeq) and elem_size > 0, else GX_ERR_BAD_SIZE.
GxSeq* gxCreateSeq(int seq_flags, int header_size, int elem_size, GxMemStorage* storage);
// Elements per new block; 0 picks about 1 KiB worth; larger requests are lowered to what
// one storage block holds.
void gxSetSeqBlockSize(GxSeq* seq, int delta_elems);

// Push and pop copy one element (element may be null for push: the slot is left as it
// is). They return the new element.
schar* gxSeqPush(GxSeq* seq, const void* element = nullptr);
schar* gxSeqPushFront(GxSeq* seq, const void* element = nullptr);
// An empty sequence raises GX_ERR_BAD_SIZE; element may be null.
void gxSeqPop(GxSeq* seq, void* element = nullptr);
void gxSeqPopFront(GxSeq* seq, void* element = nullptr);
// count elements from a buffer in sequence order, at the end or (in_front) the start.
void gxSeqPushMulti(GxSeq* seq, const void* elements, int count, int in_front = 0);
// Removes min(count, total) elements from the end or the start; the buffer (may be null)
// receives them in sequence order.
void gxSeqPopMulti(GxSeq* seq, void* elements, int count, int in_front = 0);
// Inserts before index (negative counts from the end, wraps once); returns the element.
schar* gxSeqInsert(GxSeq* seq, int before_index, const void* element = nullptr);
// Removes the element at index (negative and >= total wrap once).
void gxSeqRemove(GxSeq* seq, int index);
void gxClearSeq(GxSeq* seq);

// Element at index; negative indices and indices >= total wrap once; still out of range
// gives null.
schar* gxGetSeqElem(const GxSeq* seq, int index);
// Index of the element at address element (-1 when it is none of the sequence's);
// block receives its block.
int gxSeqElemIdx(const GxSeq* seq, const void* element, GxSeqBlock** block = nullptr);

// Number of elements of a slice: start and end below 0 count from the end; the length
// wraps round once and is clamped to total (GX_WHOLE_SEQ gives total).
int gxSliceLength(GxSlice slice, const GxSeq* seq);
// A new sequence in storage (null: the sequence's) with the slice's elements. Without
// copy_data its blocks point at the sequence's own elements.
GxSeq* gxSeqSlice(const GxSeq* seq, GxSlice slice, GxMemStorage* storage = nullptr,
                  int copy_data = 0);
inline GxSeq* gxCloneSeq(const GxSeq* seq, GxMemStorage* storage = nullptr) {
    return gxSeqSlice(seq, GX_WHOLE_SEQ, storage, 1);
}
// A slice may wrap round the end of the sequence.
void gxSeqRemoveSlice(GxSeq* seq, GxSlice slice);
// Inserts the elements of a sequence or of a continuous one-row / one-column matrix with
// the same element size before index.
void gxSeqInsertSlice(GxSeq* seq, int before_index, const GxArr* from_arr);
// Copies the slice's elements into a buffer; returns it (null for an empty slice).
void* gxCvtSeqToArray(const GxSeq* seq, void* elements, GxSlice slice = GX_WHOLE_SEQ);
// A sequence header with one block over an array of total elements (total may be 0).
GxSeq* gxMakeSeqHeaderForArray(int seq_flags, int header_size, int elem_size, void* elements,
                               int total, GxSeq* seq, GxSeqBlock* block);

// Comparison of two elements: < 0, 0 or > 0.
typedef int (*GxCmpFunc)(const void* a, const void* b, void* userdata);
// Sorts ascending by the comparator (null: unsigned bytes in order).
void gxSeqSort(GxSeq* seq, GxCmpFunc func, void* userdata = nullptr);
// An element equal to elem (by the comparator; null: equal bytes). is_sorted uses a binary
// search. *elem_idx receives its index, or -1 (linear) / the insertion index (sorted)
// when none is found.
schar* gxSeqSearch(GxSeq* seq, const void* elem, GxCmpFunc func, int is_sorted,
                   int* elem_idx = nullptr, void* userdata = nullptr);
// Reverses the order of the elements.
void gxSeqInvert(GxSeq* seq);

// ---- writers and readers ---------------------------------------------------------------

void gxStartAppendToSeq(GxSeq* seq, GxSeqWriter* writer);
// gxCreateSeq and gxStartAppendToSeq in one.
void gxStartWriteSeq(int seq_flags, int header_size, int elem_size, GxMemStorage* storage,
                     GxSeqWriter* writer);
// Updates the sequence's total and end with what was written.
void gxFlushSeqWriter(GxSeqWriter* writer);
// Flushes, gives back unused room of the last block to the storage, returns the sequence.
GxSeq* gxEndWriteSeq(GxSeqWriter* writer);
// Gives the writer room for further elements.
void gxCreateSeqBlock(GxSeqWriter* writer);

// Starts at the first element, or the last one when reverse is set. An empty sequence
// gives ptr == null.
void gxStartReadSeq(const GxSeq* seq, GxSeqReader* reader, int reverse = 0);
// Moves the reader to the next (direction > 0) or previous block of the ring.
void gxChangeSeqBlock(GxSeqReader* reader, int direction);
// Index of the current element.
int gxGetSeqReaderPos(const GxSeqReader* reader);
// Absolute: index in [-total, 2 total) (wrapped once, else GX_ERR_OUT_OF_RANGE); relative:
// any step, round the ring.
void gxSetSeqReaderPos(GxSeqReader* reader, int index, int is_relative = 0);

#define GX_WRITE_SEQ_ELEM_VAR(elem_ptr, writer)                                                    \
    do {                                                                                           \
        if ((writer).ptr >= (writer).block_max) gxCreateSeqBlock(&(writer));                       \
        memcpy((writer).ptr, (elem_ptr), (size_t)(writer).seq->elem_size);                         \
        (writer).ptr += (writer).seq->elem_size;                                                   \
    } while (0)

#define GX_WRITE_SEQ_ELEM(elem, writer)                                                            \
    do {                                                                                           \
        GX_Assert((writer).seq->elem_size == (int)sizeof(elem));                                   \
        if ((writer).ptr >= (writer).block_max) gxCreateSeqBlock(&(writer));                       \
        memcpy((writer).ptr, &(elem), sizeof(elem));                                               \
        (writer).ptr += sizeof(elem);                                                              \
    } while (0)

#define GX_NEXT_SEQ_ELEM(elem_size, reader)                                                        \
    do {                                                                                           \
        if (((reader).ptr += (elem_size)) >= (reader).block_max) gxChangeSeqBlock(&(reader), 1);   \
    } while (0)

#define GX_PREV_SEQ_ELEM(elem_size, reader)                                                        \
    do {                                                                                           \
        if (((reader).ptr -= (elem_size)) < (reader).block_min) gxChangeSeqBlock(&(reader), -1);   \
    } while (0)

#define GX_READ_SEQ_ELEM(elem, reader)                                                             \
    do {                                                                                           \
        GX_Assert((reader).seq->elem_size == (int)sizeof(elem));                                   \
        memcpy(&(elem), (reader).ptr, sizeof(elem));                                               \
        GX_NEXT_SEQ_ELEM(sizeof(elem), reader);                                                    \
    } while (0)

#define GX_REV_READ_SEQ_ELEM(elem, reader)                                                         \
    do {                                                                                           \
        GX_Assert((reader).seq->elem_size == (int)sizeof(elem));                                   \
        memcpy(&(elem), (reader).ptr, sizeof(elem));                                               \
        GX_PREV_SEQ_ELEM(sizeof(elem), reader);                                                    \
    } while (0)

#define GX_GET_SEQ_ELEM(elem_type, seq, index) ((elem_type*)gxGetSeqElem((GxSeq*)(seq), (index)))
