// Sequences: operations on ranges of elements (insert, remove, slices, conversion to
// arrays) and on the whole order (sort, search, invert).
#include <algorithm>
#include <vector>

#include "gycore/array.h"
#include "gycore/datastruct.h"

namespace {

void checkSeq(const GxSeq* seq) {
    if (!seq) GX_ERROR(GX_ERR_NULL_POINTER, "Null sequence pointer");
}

// Calls fn(address, element count) for the runs of consecutive elements that make up
// count elements from index on (round the ring past the end).
template <typename Fn> void forEachRun(const GxSeq* seq, int index, int count, Fn fn) {
    // The reader is left alone for an empty range, so callers may pass any index with a zero
    // count.
    if (count <= 0) return;
    GxSeqReader reader;
    gxStartReadSeq(seq, &reader);
    gxSetSeqReaderPos(&reader, index);
    while (count > 0) {
        // The first run may start inside a block and the last may end inside one. With blocks of 4
        // and 3 elements, index 2 and count 4 give runs of 2 and 2.
        int run = std::min(count, (int)((reader.block_max - reader.ptr) / seq->elem_size));
        fn(reader.ptr, run);
        count -= run;
        gxChangeSeqBlock(&reader, 1);
    }
}

// The lambda holds dst by reference, so it advances from run to run and the output is packed
// without gaps. The buffer needs room for count * elem_size bytes.
void copyOut(const GxSeq* seq, int index, schar* dst, int count) {
    size_t elem_size = (size_t)seq->elem_size;
    forEachRun(seq, index, count, [&](schar* src, int n) {
        memcpy(dst, src, n * elem_size);
        dst += n * elem_size;
    });
}

// The counterpart of copyOut: it overwrites slots that already exist and never changes total, so
// insertElems has to open the slots first.
void copyIn(GxSeq* seq, int index, const schar* src, int count) {
    size_t elem_size = (size_t)seq->elem_size;
    forEachRun(seq, index, count, [&](schar* dst, int n) {
        memcpy(dst, src, n * elem_size);
        src += n * elem_size;
    });
}

// Moves count elements from index src to index dst (the ranges may overlap).
void moveElems(GxSeq* seq, int dst, int src, int count) {
    // Indexes refer to the sequence as it stands, so both ranges must already lie inside it.
    // insertElems therefore pushes before moving, and removeElems moves before popping.
    if (count <= 0 || dst == src) return;
    int elem_size = seq->elem_size;
    GxSeqReader to, from;
    gxStartReadSeq(seq, &to);
    gxStartReadSeq(seq, &from);
    // Moving towards the front copies the lowest element first, so each source is read before it
    // is overwritten: src 2, dst 0, count 3 copies 2 to 0, 3 to 1, then 4 to 2.
    if (dst < src) {
        gxSetSeqReaderPos(&to, dst);
        gxSetSeqReaderPos(&from, src);
        for (int i = 0; i < count; i++) {
            memcpy(to.ptr, from.ptr, (size_t)elem_size);
            GX_NEXT_SEQ_ELEM(elem_size, to);
            GX_NEXT_SEQ_ELEM(elem_size, from);
        }
    } else {
        // Moving towards the end runs from the last element back for the same reason: src 1, dst
        // 2, count 3 copies 3 to 4, 2 to 3, then 1 to 2. Ascending order would spread element 1
        // over the whole range.
        gxSetSeqReaderPos(&to, dst + count - 1);
        gxSetSeqReaderPos(&from, src + count - 1);
        for (int i = 0; i < count; i++) {
            memcpy(to.ptr, from.ptr, (size_t)elem_size);
            GX_PREV_SEQ_ELEM(elem_size, to);
            GX_PREV_SEQ_ELEM(elem_size, from);
        }
    }
}

// Opens count slots before index (0 <= index <= total), shifting the shorter side, and
// fills them from src.
void insertElems(GxSeq* seq, int index, const schar* src, int count) {
    // The total from before the push; the tail length below depends on it.
    int total = seq->total;
    if (index < total / 2) {
        // Slots pushed at the front renumber the old elements by count. With total 10, index 2 and
        // count 3, the first two elements now sit at 3 and 4, move back to 0 and 1, and leave 2 to
        // 4 open.
        gxSeqPushMulti(seq, nullptr, count, 1);
        moveElems(seq, 0, count, index);
    } else {
        gxSeqPushMulti(seq, nullptr, count, 0);
        // Only the old tail moves. With total 10, index 7 and count 3, elements 7 to 9 go to 10 to
        // 12 and free 7 to 9.
        moveElems(seq, index + count, index, total - index);
    }
    copyIn(seq, index, src, count);
}

// Removes count elements from index on (index + count <= total), shifting the shorter side.
void removeElems(GxSeq* seq, int index, int count) {
    if (count <= 0) return;
    // The number of elements behind the removed range. With total 10, index 6 and count 2 it is 2,
    // so elements 8 and 9 move to 6 and 7 and the last two slots are popped.
    int tail = seq->total - index - count;
    if (index > tail) {
        moveElems(seq, index, index + count, tail);
        gxSeqPopMulti(seq, nullptr, count, 0);
    } else {
        // The elements before the range slide up against the tail, after which the first count
        // slots hold only leftovers and can be popped from the front.
        moveElems(seq, count, 0, index);
        gxSeqPopMulti(seq, nullptr, count, 1);
    }
}

// An index that may lie in [-total, 2 total), or fails.
int wrapIndex(int index, int total, bool allow_end) {
    int64 i = index;
    // With allow_end, total itself is a valid position, the one behind the last element. For total
    // 5, index 5 then stays 5, 6 becomes 1 and -1 becomes 4; without it, 5 becomes 0.
    int limit = allow_end ? total + 1 : total;
    if (i < 0)
        i += total;
    else if (i >= limit)
        i -= total;
    if (i < 0 || i >= limit) GX_ERROR(GX_ERR_OUT_OF_RANGE, "Invalid index");
    return (int)i;
}

// The default order for sorting and searching is by unsigned bytes in memory order, not by numeric
// value: on a little-endian machine the int 256 sorts before 1.
int compareBytes(const void* a, const void* b, size_t size) {
    return memcmp(a, b, size);
}

// The elements of a sequence, or of a continuous one-row or one-column matrix.
std::vector<schar> sourceElems(const GxArr* from_arr, int elem_size, int* count) {
    std::vector<schar> elems;
    if (GX_IS_SEQ(from_arr) || GX_IS_SET(from_arr)) {
        const GxSeq* from = (const GxSeq*)from_arr;
        if (from->elem_size != elem_size)
            GX_ERROR(GX_ERR_UNMATCHED_SIZES,
                     "Source and destination sequence element sizes are different.");
        *count = from->total;
        elems.resize((size_t)from->total * elem_size);
        copyOut(from, 0, elems.data(), from->total);
        return elems;
    }
    GxMat stub;
    GxMat* mat = gxGetMat(from_arr, &stub);
    int n = mat->rows * mat->cols;
    // The elements are copied below as one block of memory, so they must be adjacent. A single
    // column cut from a wider matrix has gaps between its rows and is refused.
    bool continuous = mat->rows == 1 || GX_IS_MAT_CONT(mat->type) ||
                      mat->step == GX_ELEM_SIZE(mat->type) * mat->cols;
    if ((mat->rows != 1 && mat->cols != 1) || !continuous)
        GX_ERROR(GX_ERR_BAD_SIZE, "Source array must be 1d continuous vector");
    // Only the byte size is compared, not the type, so a float matrix is accepted for a sequence
    // of 4-byte integers and its bits are copied unchanged.
    if (GX_ELEM_SIZE(mat->type) != elem_size)
        GX_ERROR(GX_ERR_UNMATCHED_SIZES,
                 "Source and destination sequence element sizes are different.");
    *count = n;
    elems.assign(mat->data.ptr, mat->data.ptr + (size_t)n * elem_size);
    return elems;
}

} // namespace

schar* gxSeqInsert(GxSeq* seq, int before_index, const void* element) {
    checkSeq(seq);
    int index = wrapIndex(before_index, seq->total, true);
    // At either end no element has to be shifted, so the push functions do the whole job.
    if (index == seq->total) return gxSeqPush(seq, element);
    if (index == 0) return gxSeqPushFront(seq, element);
    // The element may lie inside the sequence, which moves.
    std::vector<schar> elem((size_t)seq->elem_size);
    if (element) memcpy(elem.data(), element, elem.size());
    insertElems(seq, index, element ? elem.data() : nullptr, 1);
    // Looked up after the shift, since insertElems may have grown the sequence at either end and
    // moved its elements.
    return gxGetSeqElem(seq, index);
}

// Negative indexes count from the end, so -1 removes the last element. An empty sequence has no
// valid index and raises the range error.
void gxSeqRemove(GxSeq* seq, int index) {
    checkSeq(seq);
    removeElems(seq, wrapIndex(index, seq->total, false), 1);
}

int gxSliceLength(GxSlice slice, const GxSeq* seq) {
    checkSeq(seq);
    int total = seq->total;
    if (total <= 0) return 0;
    int64 length = (int64)slice.end_index - slice.start_index;
    // Equal indexes mean an empty slice and skip the adjustment; otherwise {0, 0} would come out
    // as the whole sequence.
    if (length != 0) {
        int64 start = slice.start_index, end = slice.end_index;
        if (start < 0) start += total;
        // An end of 0 also counts from the back and stands for total: with 10 elements, {-3, 0}
        // becomes 7 to 10, length 3, and {2, -1} becomes 2 to 9, length 7.
        if (end <= 0) end += total;
        length = end - start;
    }
    if (length < 0) {
        // An end before the start means the slice runs round the ring. With 10 elements, {8, 3}
        // gives -5 and then 5: elements 8, 9, 0, 1 and 2.
        length %= total;
        if (length < 0) length += total;
    }
    // The cap is total, not the distance to the end, so a large end index with a start of 4
    // selects every element, beginning at 4 and wrapping round.
    return (int)std::min<int64>(length, total);
}

GxSeq* gxSeqSlice(const GxSeq* seq, GxSlice slice, GxMemStorage* storage, int copy_data) {
    checkSeq(seq);
    if (!storage) storage = seq->storage;
    int total = seq->total;
    int length = gxSliceLength(slice, seq);
    int start = slice.start_index;
    if (start < 0)
        start += total;
    else if (start >= total)
        start -= total;
    // An empty slice passes whatever its start is, and gives an empty sequence.
    if (length > 0 && (start < 0 || start >= total))
        GX_ERROR(GX_ERR_OUT_OF_RANGE, "Bad sequence slice");

    int elem_size = seq->elem_size;
    GxSeq* subseq = gxCreateSeq(seq->flags, seq->header_size, elem_size, storage);
    if (copy_data) {
        forEachRun(seq, start, length,
                   [&](schar* src, int n) { gxSeqPushMulti(subseq, src, n, 0); });
        return subseq;
    }
    // Block records of the slice's own over the sequence's elements.
    forEachRun(seq, start, length, [&](schar* src, int n) {
        // Only the block records are new. Their data points into seq's elements, so writes through
        // one sequence show in the other, and the slice is usable only while seq's memory stays in
        // place.
        GxSeqBlock* block = (GxSeqBlock*)gxMemStorageAlloc(storage, sizeof(GxSeqBlock));
        GxSeqBlock* first = subseq->first;
        if (!first) {
            subseq->first = block->prev = block->next = block;
            block->start_index = 0;
        } else {
            // Links the record in between the last block and the first, which keeps the list a
            // ring with first->prev as its tail.
            block->prev = first->prev;
            block->next = first;
            first->prev->next = block;
            first->prev = block;
            block->start_index = block->prev->start_index + block->prev->count;
        }
        block->data = src;
        block->count = n;
        subseq->total += n;
        // With ptr equal to block_max the slice reports no spare room in its last block, so the
        // source's elements behind it are not taken for free space.
        subseq->ptr = subseq->block_max = src + (size_t)n * elem_size;
    });
    return subseq;
}

void gxSeqRemoveSlice(GxSeq* seq, GxSlice slice) {
    checkSeq(seq);
    int total = seq->total;
    int length = gxSliceLength(slice, seq);
    if (length == 0) return;
    int start = slice.start_index;
    if (start < 0)
        start += total;
    else if (start >= total)
        start -= total;
    if (start < 0 || start >= total) GX_ERROR(GX_ERR_OUT_OF_RANGE, "Bad sequence slice");
    // Start and length can each approach total, so their sum is formed in 64 bits.
    int64 end = (int64)start + length;
    if (end <= total) {
        removeElems(seq, start, length);
    } else { // the slice runs round the end
        // The slice covers the back and the front of the sequence, so two pops do it without
        // moving an element: with 10 elements, {8, 3} pops 2 from the back and 3 from the front.
        gxSeqPopMulti(seq, nullptr, total - start, 0);
        gxSeqPopMulti(seq, nullptr, (int)(end - total), 1);
    }
}

void gxSeqInsertSlice(GxSeq* seq, int before_index, const GxArr* from_arr) {
    checkSeq(seq);
    if (!from_arr) GX_ERROR(GX_ERR_NULL_POINTER, "Null source array");
    int count = 0;
    // A copy first: the source may share elements with the sequence.
    std::vector<schar> elems = sourceElems(from_arr, seq->elem_size, &count);
    // An empty source returns before before_index is looked at, so even an invalid index raises no
    // error then.
    if (count == 0) return;
    insertElems(seq, wrapIndex(before_index, seq->total, true), elems.data(), count);
}

void* gxCvtSeqToArray(const GxSeq* seq, void* elements, GxSlice slice) {
    checkSeq(seq);
    int length = gxSliceLength(slice, seq);
    // An empty slice returns null without needing a buffer, so a null result does not signal an
    // error.
    if (length == 0) return nullptr;
    if (!elements) GX_ERROR(GX_ERR_NULL_POINTER, "Null buffer pointer");
    // The start is passed on as given; bringing it into range is left to gxSetSeqReaderPos.
    copyOut(seq, slice.start_index, (schar*)elements, length);
    return elements;
}

void gxSeqSort(GxSeq* seq, GxCmpFunc func, void* userdata) {
    checkSeq(seq);
    int total = seq->total;
    if (total <= 1) return;
    size_t elem_size = (size_t)seq->elem_size;
    std::vector<schar> elems(total * elem_size);
    copyOut(seq, 0, elems.data(), total);
    // Pointers are sorted instead of elements, so the sort moves no element data. They point into
    // elems, which must not be resized until the elements are written back.
    std::vector<const schar*> order(total);
    for (int i = 0; i < total; i++) order[i] = elems.data() + i * elem_size;
    // A merge sort stays in bounds even with an inconsistent comparator.
    std::stable_sort(order.begin(), order.end(), [&](const schar* a, const schar* b) {
        // The comparator sees addresses inside the copy, not inside the sequence. Elements it
        // calls equal keep their previous order.
        return (func ? func(a, b, userdata) : compareBytes(a, b, elem_size)) < 0;
    });
    GxSeqReader reader;
    gxStartReadSeq(seq, &reader);
    for (const schar* elem : order) {
        memcpy(reader.ptr, elem, elem_size);
        GX_NEXT_SEQ_ELEM(seq->elem_size, reader);
    }
}

schar* gxSeqSearch(GxSeq* seq, const void* elem, GxCmpFunc func, int is_sorted, int* elem_idx,
                   void* userdata) {
    checkSeq(seq);
    if (!elem) GX_ERROR(GX_ERR_NULL_POINTER, "Null element pointer");
    size_t elem_size = (size_t)seq->elem_size;
    // The sought element is the first argument, so a negative result means it belongs before item;
    // the bisection below relies on that.
    auto compare = [&](const schar* item) {
        return func ? func(elem, item, userdata) : compareBytes(elem, item, elem_size);
    };
    int total = seq->total;
    schar* found = nullptr;
    int idx = -1;
    if (!is_sorted) {
        GxSeqReader reader;
        gxStartReadSeq(seq, &reader);
        for (int i = 0; i < total; i++) {
            if (compare(reader.ptr) == 0) {
                found = reader.ptr;
                idx = i;
                break;
            }
            GX_NEXT_SEQ_ELEM(seq->elem_size, reader);
        }
    } else {
        int lo = 0, hi = total;
        while (hi > lo) {
            int mid = lo + (hi - lo) / 2;
            schar* item = gxGetSeqElem(seq, mid);
            int code = compare(item);
            if (code == 0) {
                found = item;
                // Closing the range ends the loop and makes idx the match. Among equal elements
                // this is whichever the bisection meets first, not necessarily the lowest.
                lo = hi = mid;
            } else if (code < 0) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        // Without a match this is where the element would have to be inserted: searching 25 in 10,
        // 20, 30 gives 2. The unsorted search reports -1 instead.
        idx = hi;
    }
    if (elem_idx) *elem_idx = idx;
    return found;
}

void gxSeqInvert(GxSeq* seq) {
    checkSeq(seq);
    int elem_size = seq->elem_size;
    int total = seq->total;
    if (total < 2) return;
    GxSeqReader left, right;
    gxStartReadSeq(seq, &left, 0);
    gxStartReadSeq(seq, &right, 1);
    // Half the elements are enough, as each swap settles two; with an odd total the middle one
    // stays.
    for (int i = 0; i < total / 2; i++) {
        std::swap_ranges(left.ptr, left.ptr + elem_size, right.ptr);
        GX_NEXT_SEQ_ELEM(elem_size, left);
        GX_PREV_SEQ_ELEM(elem_size, right);
    }
}
