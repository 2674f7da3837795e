// Sequence tests: writers, element access, readers and editing operations ("ds-seq-base");
// inversion, sorting, conversion to arrays and searching ("ds-seq-sortinv").
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "adatastruct.hpp"
#include "baseprobe.hpp"

namespace {

// Unsigned bytes in order: -1 or +1 by the first differing byte, 0 when equal.
int byteOrder(const void* a, const void* b, int size) {
    const uchar* x = (const uchar*)a;
    const uchar* y = (const uchar*)b;
    for (int k = 0; k < size; k++)
        if (x[k] != y[k]) return x[k] < y[k] ? -1 : 1;
    return 0;
}

// The sort and search calls pass the sequence itself as userdata, which is where the element size
// comes from.
int seqElemCmp(const void* a, const void* b, void* userdata) {
    return byteOrder(a, b, ((const GxSeq*)userdata)->elem_size);
}

// The comparator of qsort has no user argument, so the element size travels through this variable.
// It must be set right before each qsort call.
int qsort_elem_size = 0;
int qsortElemCmp(const void* a, const void* b) {
    return byteOrder(a, b, qsort_elem_size);
}

// Applies the same random operations to library sequences and to reference sequences and compares
// them after each step. test_multi_create fills both sides with the same data; the other methods
// expect structs[i] and simple_structs[i] to be such a pair. The methods return -1 after a
// reported failure, and callers pass that on at once.
class GyCore_SeqBaseTest : public GyCore_SimpleStructTest<GxTsSimpleSeq, gxTsSimpleSeqRelease> {
  public:
    GyCore_SeqBaseTest(const char* test_name, const char* test_funcs)
        : GyCore_SimpleStructTest(test_name, test_funcs) {}

  protected:
    GxSeq* seq_at(int i) { return (GxSeq*)structs[i]; }
    GxTsSimpleSeq* sseq_at(int i) { return (GxTsSimpleSeq*)simple_structs[i]; }

    void test_multi_create();
    int test_get_seq_elem(int _struct_idx, int iters);
    int test_get_seq_reading(int _struct_idx, int iters);
    int test_seq_ops(int iters);
    // After an insertion: the element at pos exists, equals the reference's and the totals
    // agree.
    int check_added_elem(int pos, const char* missing, const char* wrong_text, const char* wrong);
    int run_generation() override;
};

// Writes all sequences at the same time, one element of a randomly chosen sequence per pass, so
// that their blocks are interleaved in the shared storage. The reference arrays are filled first
// and act as the source.
void GyCore_SeqBaseTest::test_multi_create() {
    static const char* const method = "GyCore_SeqBaseTest::test_multi_create";
    std::vector<GxSeqWriter> writer((size_t)struct_count);
    // A position of -1 means that the writer is not open yet. index lists the sequences still
    // being written.
    std::vector<int> pos((size_t)struct_count, -1), index((size_t)struct_count);
    for (int i = 0; i < struct_count; i++) {
        index[i] = i;
        int elem_size = log_uniform(min_log_elem_size, max_log_elem_size);
        // An element has to fit into one storage block together with the sequence block overhead,
        // so small storage blocks limit the element size.
        elem_size = std::min(elem_size, storage->block_size - GX_SEQ_BLOCK_OVERHEAD);
        // Frees the reference left by an earlier round; the library sequence of that round went
        // with its storage.
        gxTsSimpleSeqRelease((GxTsSimpleSeq**)&simple_structs[i]);
        // The capacity is max_struct_size whatever the starting count, which leaves room for the
        // insertions in test_seq_ops.
        GxTsSimpleSeq* sseq = gxTsSimpleSeqCreate(max_struct_size, elem_size);
        simple_structs[i] = sseq;
        sseq->count = (int)(word() % (unsigned)max_struct_size);
        structs[i] = nullptr;
        // Fills at least one element even for an empty sequence. That fits because the capacity is
        // at least 1.
        fill_random(sseq->array, std::max(sseq->count, 1) * elem_size, 256);
    }
    while (!index.empty()) {
        // k is a place in index and i the sequence found there; the erase below needs k, the
        // arrays need i.
        size_t k = word() % (unsigned)index.size();
        int i = index[k];
        struct_idx = i;
        GxTsSimpleSeq* sseq = sseq_at(i);
        if (pos[i] < 0) {
            // Adds 0 to 36 bytes in steps of 4 to the header, so headers larger than GxSeq are
            // covered, but keeps the header within one storage block.
            int header_size = (int)sizeof(GxSeq) + 4 * (int)(word() % 10);
            header_size = std::min(header_size, storage->block_size - GX_STORAGE_BLOCK_OVERHEAD);
            // Chooses at random between the two ways to open a writer: creating the sequence with
            // it, or appending to an existing empty one.
            if (word() & 1) {
                gxStartWriteSeq(0, header_size, sseq->elem_size, storage, &writer[i]);
            } else {
                GxSeq* seq = gxCreateSeq(0, header_size, sseq->elem_size, storage);
                GXDS_CHECK(method);
                gxStartAppendToSeq(seq, &writer[i]);
            }
            GXDS_CHECK(method);
            // Varies the block size request from 0 to 9999, so the same data ends up split into
            // blocks in different ways.
            gxSetSeqBlockSize(writer[i].seq, (int)(word() % 10000));
            GXDS_CHECK(method);
            pos[i] = 0;
        }
        step_progress();
        // An empty sequence reaches this on its first pass, right after opening. A sequence of n
        // elements takes n + 1 passes in all.
        if (pos[i] == sseq->count) {
            structs[i] = gxEndWriteSeq(&writer[i]);
            GXDS_CHECK(method);
            index.erase(index.begin() + (long)k);
        } else {
            GX_WRITE_SEQ_ELEM_VAR(gxTsSimpleSeqElem(sseq, pos[i]), writer[i]);
            GXDS_CHECK(method);
            pos[i]++;
        }
    }
}

// Looks up random indices, including negative ones and ones past the end, and compares each
// element with the reference. Each element found is then turned back into an index.
int GyCore_SeqBaseTest::test_get_seq_elem(int _struct_idx, int iters) {
    static const char* const method = "GyCore_SeqBaseTest::test_get_seq_elem";
    struct_idx = _struct_idx;
    GxSeq* seq = seq_at(struct_idx);
    GxTsSimpleSeq* sseq = sseq_at(struct_idx);
    int c = sseq->count;
    // An empty sequence has no index to draw, and the modulus below would be zero.
    if (c == 0) return 0;
    for (int k = 0; k < iters; k++) {
        // Covers one and a half lengths on either side of 0: for c = 10 the indices run from -15
        // to 14.
        int idx = (int)(word() % (unsigned)(3 * c)) - (3 * c) / 2;
        // Expects the library to wrap an index by one length at most. For c = 10, -3 means 7 and
        // 14 means 4, while -15 becomes -5 and counts as out of range.
        int idx0 = idx >= 0 && idx < c ? idx : idx < 0 ? idx + c : idx - c;
        bool out_of_range = idx0 < 0 || idx0 >= c;
        schar* elem = gxGetSeqElem(seq, idx);
        GXDS_CHECK(method);
        if (out_of_range) {
            GXDS_EXPECT(elem == nullptr, "elem == 0",
                        "gxGetSeqElem doesn't handle \"out of range\" properly", method);
            continue;
        }
        GXDS_EXPECT(elem != nullptr &&
                        !memcmp(elem, gxTsSimpleSeqElem(sseq, idx0), (size_t)sseq->elem_size),
                    "elem != 0 && !memcmp( elem, gxTsSimpleSeqElem(sseq, idx0), sseq->elem_size )",
                    "gxGetSeqElem returns wrong element", method);
        // The index that comes back must be the wrapped, non-negative one, even when the element
        // was requested with a negative index.
        idx = gxSeqElemIdx(seq, elem, nullptr);
        GXDS_CHECK(method);
        GXDS_EXPECT(idx >= 0 && idx == idx0, "idx >= 0 && idx == idx0", "gxSeqElemIdx is incorrect",
                    method);
    }
    return 0;
}

// Moves a reader at random and keeps the expected position in pos, checking the element read and
// the reader's own position after each move.
int GyCore_SeqBaseTest::test_get_seq_reading(int _struct_idx, int iters) {
    static const char* const method = "GyCore_SeqBaseTest::test_get_seq_reading";
    struct_idx = _struct_idx;
    GxSeq* seq = seq_at(struct_idx);
    GxTsSimpleSeq* sseq = sseq_at(struct_idx);
    int total = seq->total;
    int elem_size = sseq->elem_size;
    std::vector<schar> elem((size_t)elem_size);
    GxSeqReader reader;
    int reverse = word() & 1;
    gxStartReadSeq(seq, &reader, reverse);
    GXDS_CHECK(method);
    // There is nothing to step over in an empty sequence, and the wrapping below needs a positive
    // total.
    if (total == 0) {
        GXDS_EXPECT(reader.ptr == nullptr, "reader.ptr == 0",
                    "Empty sequence reader pointer is not NULL", method);
        return 0;
    }
    // A reverse reader starts on the last element.
    int pos = reverse ? total - 1 : 0;
    GXDS_EXPECT(pos == gxGetSeqReaderPos(&reader), "pos == gxGetSeqReaderPos(&reader)",
                "initial reader position is wrong", method);
    for (iter = 0; iter < iters; iter++) {
        // Values 0 to 14 read and then step by -1, 0 or 1 with equal chance; 15 sets an absolute
        // position and 16 a relative one.
        int op = (int)(word() % 17);
        if (op < 15) {
            int step = op % 3 - 1;
            // The element is copied before the step, because the macros move reader.ptr away from
            // it.
            memcpy(elem.data(), reader.ptr, (size_t)elem_size);
            if (step > 0)
                GX_NEXT_SEQ_ELEM(elem_size, reader);
            else if (step < 0)
                GX_PREV_SEQ_ELEM(elem_size, reader);
            GXDS_CHECK(method);
            GXDS_EXPECT(memcmp(elem.data(), gxTsSimpleSeqElem(sseq, pos), (size_t)elem_size) == 0,
                        "memcmp(elem, gxTsSimpleSeqElem(sseq, pos), sseq->elem_size) == 0",
                        "reading is incorrect", method);
            pos += step;
            // The reader is treated as circular: with 8 elements, stepping on from 7 leads to 0
            // and stepping back from 0 leads to 7.
            pos += pos < 0 ? total : pos >= total ? -total : 0;
            GXDS_EXPECT(pos == gxGetSeqReaderPos(&reader), "pos == gxGetSeqReaderPos( &reader )",
                        "reader doesn't move correctly after reading", method);
        } else {
            bool relative = op == 16;
            // Draws from -total to total - 1. Added to pos, the result lies between -total and 2 *
            // total - 2, so a single wrap is enough: with total 8, pos 6 and a relative move of 5,
            // 11 becomes 3.
            int new_pos = (int)(word() % (unsigned)(2 * total)) - total;
            int pos0 = new_pos + (relative ? pos : 0);
            pos0 += pos0 < 0 ? total : pos0 >= total ? -total : 0;
            gxSetSeqReaderPos(&reader, new_pos, relative);
            GXDS_CHECK(method);
            GXDS_EXPECT(pos0 == gxGetSeqReaderPos(&reader),
                        "new_pos0 == gxGetSeqReaderPos( &reader )",
                        "gxset reader position doesn't work", method);
            pos = pos0;
        }
    }
    return 0;
}

int GyCore_SeqBaseTest::check_added_elem(int pos, const char* missing, const char* wrong_text,
                                         const char* wrong) {
    static const char* const method = "GyCore_SeqBaseTest::test_seq_ops";
    // Both sequences are chosen through struct_idx, and the reference must already contain the
    // insertion, since totals and bytes are compared directly.
    GxSeq* seq = seq_at(struct_idx);
    GxTsSimpleSeq* sseq = sseq_at(struct_idx);
    schar* elem2 = gxGetSeqElem(seq, pos);
    GXDS_CHECK(method);
    GXDS_EXPECT(elem2 != nullptr, "elem2 != 0", missing, method);
    GXDS_EXPECT(seq->total == sseq->count &&
                    memcmp(elem2, gxTsSimpleSeqElem(sseq, pos), (size_t)sseq->elem_size) == 0,
                wrong_text, wrong, method);
    return 0;
}

// Runs random editing operations on both versions of a sequence. Each case calls the library and
// then repeats the change with gxTsSimpleSeqShift; removed elements are compared before the shift,
// while the reference still has them.
int GyCore_SeqBaseTest::test_seq_ops(int iters) {
    static const char* const method = "GyCore_SeqBaseTest::test_seq_ops";
    int max_elem_size = 1;
    // The buffer has to hold a full sequence of the largest element size, because the
    // multi-element cases can move that many at once.
    for (int i = 0; i < struct_count; i++)
        max_elem_size = std::max(max_elem_size, seq_at(i)->elem_size);
    std::vector<schar> buffer((size_t)max_elem_size * max_struct_size);
    schar* buf = buffer.data();

    for (iter = 0; iter < iters; iter++) {
        struct_idx = (int)(word() % (unsigned)struct_count);
        // The cases come in threes for front, middle and end: 0-2 insert one, 3-5 remove one, 6-8
        // insert several and 9-11 remove several. Case 12 takes a slice and 13 clears.
        int op = (int)(word() % 14);
        GxSeq* seq = seq_at(struct_idx);
        GxTsSimpleSeq* sseq = sseq_at(struct_idx);
        // Taken before the operation; the cases use c as the old count.
        int c = sseq->count, max_count = sseq->max_count;
        int elem_size = sseq->elem_size;
        int pos = 0, count = 0;
        schar* elem2 = nullptr;

        switch (op) {
        case 0:
        case 1:
        case 2:
            // A full sequence skips the insertion, but the checks after the switch still run.
            if (c >= max_count) break;
            // There are c + 1 places to insert at, as the new element may also follow the last
            // one.
            pos = op == 0 ? 0 : op == 1 ? (int)(word() % (unsigned)(c + 1)) : c;
            fill_random(buf, elem_size, 255);
            if (op == 0)
                gxSeqPushFront(seq, buf);
            else if (op == 1)
                gxSeqInsert(seq, pos, buf);
            else
                gxSeqPush(seq, buf);
            GXDS_CHECK(method);
            gxTsSimpleSeqShift(sseq, pos, pos + 1, buf);
            if (check_added_elem(pos, "The inserted element could not be retrieved",
                                 "seq->total == sseq->count && memcmp(elem2, "
                                 "gxTsSimpleSeqElem(sseq,pos), elem_size) == 0",
                                 "The inserted sequence element is wrong") < 0)
                return -1;
            break;
        case 3:
        case 4:
        case 5:
            // Nothing can be removed from an empty sequence, and the draw below would have a
            // modulus of zero.
            if (c <= 0) break;
            pos = op == 3 ? 0 : op == 4 ? (int)(word() % (unsigned)c) : c - 1;
            if (op == 3)
                gxSeqPopFront(seq, buf);
            else if (op == 4)
                gxSeqRemove(seq, pos);
            else
                gxSeqPop(seq, buf);
            GXDS_CHECK(method);
            // gxSeqRemove does not hand back the element, so only the two pops can be compared.
            // The reference still holds the element here, hence count - 1.
            if (op != 4)
                GXDS_EXPECT(seq->total == sseq->count - 1 &&
                                memcmp(buf, gxTsSimpleSeqElem(sseq, pos), (size_t)elem_size) == 0,
                            "seq->total == sseq->count - 1 && memcmp( elem, "
                            "gxTsSimpleSeqElem(sseq,pos), elem_size) == 0",
                            "The popped sequence element isn't correct", method);
            // Pulls the tail one place forward over the removed element: with 5 elements and pos
            // 2, elements 3 and 4 become 2 and 3.
            gxTsSimpleSeqShift(sseq, pos + 1, pos, nullptr);
            if (sseq->count == 0) {
                GXDS_EXPECT(seq->first == nullptr, "seq->first == 0",
                            "The sequence doesn't become empty after the final remove", method);
            } else {
                // The element now at pos is the one that followed the removed one. When the last
                // element was removed there is none, so -1 asks for the new last element.
                elem2 = gxGetSeqElem(seq, pos < sseq->count ? pos : -1);
                GXDS_CHECK(method);
                GXDS_EXPECT(elem2 != nullptr, "elem2 != 0",
                            "GetSeqElem fails after removing the element", method);
                // The comparison adds up to 0 or 1, so pos moves back by one exactly when it
                // equals the new count.
                GXDS_EXPECT(memcmp(elem2, gxTsSimpleSeqElem(sseq, pos - (pos == sseq->count)),
                                   (size_t)elem_size) == 0,
                            "memcmp( elem2, gxTsSimpleSeqElem(sseq, pos - (pos == sseq->count)), "
                            "elem_size) == 0",
                            "The first shifted element is not correct after removing another "
                            "element",
                            method);
            }
            break;
        case 6:
        case 7:
        case 8:
            if (c >= max_count) break;
            // The count may be 0, so adding nothing is tested as well, up to filling the sequence
            // completely.
            count = (int)(word() % (unsigned)(max_count - c + 1));
            pos = op == 6 ? 0 : op == 7 ? (int)(word() % (unsigned)(c + 1)) : c;
            fill_random(buf, std::max(count, 1) * elem_size, 255);
            // gxSeqInsertSlice takes a sequence as its source, so buf is presented as one through
            // a header and a block on the stack.
            if (op == 7) {
                GxSeq header;
                GxSeqBlock block;
                gxMakeSeqHeaderForArray(0, (int)sizeof(GxSeq), elem_size, buf, count, &header,
                                        &block);
                GXDS_CHECK(method);
                gxSeqInsertSlice(seq, pos, &header);
            } else {
                // The last argument selects the front. The reference places buf in its own order,
                // so a push to the front must not reverse the elements.
                gxSeqPushMulti(seq, buf, count, op == 6);
            }
            GXDS_CHECK(method);
            gxTsSimpleSeqShift(sseq, pos, pos + count, buf);
            if (sseq->count == 0) {
                GXDS_EXPECT(seq->total == 0 && seq->first == nullptr,
                            "seq->total == 0 && seq->first == 0",
                            "Adding no elements to empty sequence fails", method);
            } else {
                // Checks a random one of the new elements. If none were added, it checks the
                // element just before the insertion point, or element 0.
                pos = count > 0 ? pos + (int)(word() % (unsigned)count) : std::max(pos - 1, 0);
                if (check_added_elem(pos, "multi push operation doesn't add elements",
                                     "seq->total == sseq->count && memcmp( elem2, "
                                     "gxTsSimpleSeqElem(sseq,pos), elem_size) == 0",
                                     "One of the added elements is wrong") < 0)
                    return -1;
            }
            break;
        case 9:
        case 10:
        case 11:
            if (c <= 0) break;
            // Ranges from nothing to the whole sequence, so it can become empty here.
            count = (int)(word() % (unsigned)(c + 1));
            // For c = 10 and count = 4, the middle case draws pos from 0 to 6 and the end case
            // uses 6.
            pos = op == 9 ? 0 : op == 10 ? (int)(word() % (unsigned)(c - count + 1)) : c - count;
            if (op == 10)
                gxSeqRemoveSlice(seq, gxSlice(pos, pos + count));
            else
                gxSeqPopMulti(seq, buf, count, op == 9);
            GXDS_CHECK(method);
            // gxSeqRemoveSlice does not fill buf, and with a count of 0 there is nothing to
            // compare. For a pop from the end, buf must begin with the element at c - count, so
            // the popped elements keep their sequence order.
            if (op != 10 && count > 0)
                GXDS_EXPECT(memcmp(buf, gxTsSimpleSeqElem(sseq, pos), (size_t)elem_size) == 0,
                            "memcmp(elem, gxTsSimpleSeqElem(sseq,pos), elem_size) == 0",
                            "The first (in the sequence order) removed element is wrong after "
                            "popmulti",
                            method);
            GXDS_EXPECT(seq->total == sseq->count - count, "seq->total == sseq->count - count",
                        "The popmulti left a wrong number of elements in the sequence", method);
            gxTsSimpleSeqShift(sseq, pos + count, pos, nullptr);
            if (sseq->count == 0) {
                GXDS_EXPECT(seq->total == 0 && seq->first == nullptr,
                            "seq->total == 0 && seq->first == 0",
                            "The sequence doesn't become empty after final POP", method);
            } else {
                // When the tail was removed, pos equals the new count, so the check falls back to
                // the last element that is left.
                pos = op == 9 ? 0 : std::min(pos, sseq->count - 1);
                elem2 = gxGetSeqElem(seq, pos);
                GXDS_CHECK(method);
                GXDS_EXPECT(elem2 &&
                                memcmp(elem2, gxTsSimpleSeqElem(sseq, pos), (size_t)elem_size) == 0,
                            "elem2 && memcmp( elem2, gxTsSimpleSeqElem(sseq,pos), elem_size) == 0",
                            "The last sequence element is wrong after POP", method);
            }
            break;
        case 12: {
            GxMemStoragePos storage_pos;
            // Remembers the storage position so that whatever the slice allocates can be given
            // back at the end of the case.
            gxSaveMemStoragePos(storage, &storage_pos);
            GXDS_CHECK(method);
            int copy_data = word() & 1;
            // Both draws allow for an empty slice, and pos + count never exceeds the total.
            count = (int)(word() % (unsigned)(seq->total + 1));
            pos = (int)(word() % (unsigned)(seq->total - count + 1));
            GxSeq* seq_slice = gxSeqSlice(seq, gxSlice(pos, pos + count), storage, copy_data);
            GXDS_CHECK(method);
            GXDS_EXPECT(seq_slice && seq_slice->total == count,
                        "seq_slice && seq_slice->total == count",
                        "gxSeqSlice returned incorrect slice", method);
            if (count > 0) {
                int test_idx = (int)(word() % (unsigned)count);
                elem2 = gxGetSeqElem(seq_slice, test_idx);
                schar* elem3 = gxGetSeqElem(seq, pos + test_idx);
                GXDS_CHECK(method);
                GXDS_EXPECT(elem2 && memcmp(elem2, gxTsSimpleSeqElem(sseq, pos + test_idx),
                                            (size_t)elem_size) == 0,
                            "elem2 && memcmp( elem2, gxTsSimpleSeqElem(sseq,pos + test_idx), "
                            "elem_size) == 0",
                            "The extracted slice elements are not correct", method);
                // Without copying, the slice must share the element's address, and with copying it
                // must not: 1 ^ 0 and 0 ^ 1 both give 1, while the two wrong combinations give 0.
                GXDS_EXPECT((elem2 == elem3) ^ copy_data, "(elem2 == elem3) ^ copy_data",
                            "copy_data flag is handled incorrectly", method);
            }
            // The slice must not be used after this, as its memory returns to the storage.
            gxRestoreMemStoragePos(storage, &storage_pos);
            GXDS_CHECK(method);
            break;
        }
        case 13:
            gxClearSeq(seq);
            GXDS_CHECK(method);
            gxTsSimpleSeqClear(sseq);
            GXDS_EXPECT(seq->total == 0 && seq->first == nullptr,
                        "seq->total == 0 && seq->first == 0",
                        "The sequence doesn't become empty after clear", method);
            break;
        }
        // Runs after every operation, also after a skipped one, so a broken block list is noticed
        // at the step that caused it.
        if (test_seq_block_consistence(struct_idx, seq, sseq->count) < 0) return -1;
        if (test_get_seq_elem(struct_idx, 7) < 0) return -1;
        step_progress();
    }
    return 0;
}

int GyCore_SeqBaseTest::run_generation() {
    // The storage may be left from the previous generation, which ends by either releasing or
    // clearing it, so both new and reused storage get tested.
    if (!storage) storage = create_storage();
    test_multi_create();
    // A third of the iterations, 1333 by default, goes to each of the two read-only checks.
    int checks = std::max(iterations / 3, 7);
    for (int i = 0; i < struct_count; i++) {
        // The block list is checked first, because the lookups and the reader depend on its links
        // and on total.
        if (test_seq_block_consistence(i, seq_at(i), sseq_at(i)->count) < 0 ||
            test_get_seq_elem(i, checks) < 0 || test_get_seq_reading(i, checks) < 0)
            return -1;
        step_progress();
    }
    if (test_seq_ops(iterations) < 0) return -1;
    // Either way the sequences are gone; test_multi_create replaces their pointers before they are
    // used again.
    if (word() & 1)
        gxReleaseMemStorage(&storage);
    else
        gxClearMemStorage(storage);
    return 0;
}

// Reuses the random creation of the base class and then inverts and sorts each sequence. The
// reference is changed in the same way, and the results are compared through array conversion and
// through searches.
class GyCore_SeqSortInvTest : public GyCore_SeqBaseTest {
  public:
    GyCore_SeqSortInvTest()
        : GyCore_SeqBaseTest("ds-seq-sortinv",
                             "gxCreateSeq, gxStartAppendToSeq, gxStartWriteSeq, gxEndWriteSeq, "
                             "GX_WRITE_SEQ_ELEM_VAR, gxSeqSort, gxSeqSearch, gxSeqInvert, "
                             "gxCvtSeqToArray, gxGetSeqElem") {}

  protected:
    int run_generation() override;
    // The buffer holds the slice's elements (a random one, or all) of the reference.
    int compare_slice(int i, const char* message);
    int check_searches(int i, bool sorted);
    std::vector<schar> buffer;
};

// Converts the whole sequence or a random part of it to an array and compares the bytes with the
// reference. The shared buffer must already be large enough for the whole sequence.
int GyCore_SeqSortInvTest::compare_slice(int i, const char* message) {
    static const char* const method = "GyCore_SeqSortInvTest::run";
    GxSeq* seq = seq_at(i);
    GxTsSimpleSeq* sseq = sseq_at(i);
    int c = sseq->count;
    GxSlice slice(0, GX_WHOLE_SEQ_END_INDEX);
    if (c > 0 && !(word() & 1)) {
        // Draws a length from 1 to c and then a start that keeps the slice inside the sequence.
        int n = (int)(word() % (unsigned)c) + 1;
        slice.start_index = (int)(word() % (unsigned)(c - n + 1));
        slice.end_index = slice.start_index + n;
    }
    gxCvtSeqToArray(seq, buffer.data(), slice);
    GXDS_CHECK(method);
    // The library was given the open end marker; the comparison needs the real end, so it is cut
    // to the count afterwards.
    slice.end_index = std::min(slice.end_index, c);
    GXDS_EXPECT(sseq->count == 0 ||
                    memcmp(buffer.data(), sseq->array + slice.start_index * sseq->elem_size,
                           (size_t)(slice.end_index - slice.start_index) * sseq->elem_size) == 0,
                "sseq->count == 0 || memcmp( buffer->data.ptr, sseq->array + "
                "slice.start_index*sseq->elem_size, (slice.end_index - "
                "slice.start_index)*sseq->elem_size ) == 0",
                message, method);
    return 0;
}

// Looks up 10 random elements and then searches for each by value, linearly after inversion and by
// binary search after sorting.
int GyCore_SeqSortInvTest::check_searches(int i, bool sorted) {
    static const char* const method = "GyCore_SeqSortInvTest::run";
    GxSeq* seq = seq_at(i);
    GxTsSimpleSeq* sseq = sseq_at(i);
    int c = sseq->count;
    if (c == 0) return 0;
    for (int k = 0; k < 10; k++) {
        int idx = (int)(word() % (unsigned)c);
        schar* elem0 = gxTsSimpleSeqElem(sseq, idx);
        schar* elem = gxGetSeqElem(seq, idx);
        GXDS_CHECK(method);
        GXDS_EXPECT(elem != nullptr && memcmp(elem0, elem, (size_t)seq->elem_size) == 0,
                    "elem != 0 && memcmp( elem0, elem, seq->elem_size ) == 0",
                    sorted ? "gxSeqSort gives incorrect result"
                           : "gxSeqInvert gives incorrect result",
                    method);
        // A binary search needs the order the sequence was sorted by, so it gets the comparator
        // each time. A linear search alternates between the comparator and none, to cover both
        // ways of matching.
        GxCmpFunc cmp = sorted || k % 2 ? seqElemCmp : nullptr;
        // The key points into the reference array, not into the sequence. The search overwrites
        // idx, and equal elements may make it differ from the index drawn, so the check compares
        // bytes and looks up the returned index.
        schar* elem2 = gxSeqSearch(seq, elem0, cmp, sorted, &idx, seq);
        GXDS_CHECK(method);
        GXDS_EXPECT(elem2 != nullptr && memcmp(elem0, elem2, (size_t)seq->elem_size) == 0 &&
                        elem2 == gxGetSeqElem(seq, idx),
                    "elem2 != 0 && memcmp( elem0, elem2, seq->elem_size ) == 0 && elem2 == "
                    "gxGetSeqElem( seq, idx )",
                    sorted ? "gxSeqSearch failed (binary search)"
                           : "gxSeqSearch failed (linear search)",
                    method);
    }
    return 0;
}

int GyCore_SeqSortInvTest::run_generation() {
    static const char* const method = "GyCore_SeqSortInvTest::run";
    if (!storage) storage = create_storage();
    // Each round builds, inverts and sorts all sequences, so it runs a tenth of the configured
    // iterations.
    for (iter = 0; iter < iterations / 10; iter++) {
        test_multi_create();
        // Starts at 1 so that the buffer has memory even if all sequences are empty.
        size_t needed = 1;
        for (int i = 0; i < struct_count; i++)
            needed = std::max(needed, (size_t)sseq_at(i)->elem_size * sseq_at(i)->count);
        if (buffer.size() < needed) buffer.assign(needed, 0);
        for (int i = 0; i < struct_count; i++) {
            GxSeq* seq = seq_at(i);
            GxTsSimpleSeq* sseq = sseq_at(i);
            int c = sseq->count;
            // Inversion is tested first, while the data is still in random order. Sorting comes
            // last, since the binary searches rely on it.
            gxSeqInvert(seq);
            GXDS_CHECK(method);
            gxTsSimpleSeqInvert(sseq);
            if (test_seq_block_consistence(i, seq, c) < 0) return -1;
            if (compare_slice(i, "gxSeqInvert returned wrong result") < 0) return -1;
            if (check_searches(i, false) < 0) return -1;
            gxSeqSort(seq, seqElemCmp, seq);
            GXDS_CHECK(method);
            if (test_seq_block_consistence(i, seq, c) < 0) return -1;
            if (c > 0) {
                qsort_elem_size = sseq->elem_size;
                // Ties cannot cause a mismatch between the two sorts: elements that compare equal
                // have identical bytes, so their order does not show.
                qsort(sseq->array, (size_t)c, (size_t)sseq->elem_size, qsortElemCmp);
            }
            if (compare_slice(i, "gxSeqSort returned wrong result") < 0) return -1;
            if (check_searches(i, true) < 0) return -1;
        }
        // Drops the sequences of this round in one step; the reference arrays are replaced by the
        // next test_multi_create.
        gxClearMemStorage(storage);
        GXDS_CHECK(method);
    }
    // Unlike the base test, this one releases the storage after each generation, so the next one
    // draws a new block size.
    gxReleaseMemStorage(&storage);
    return 0;
}

} // namespace

// The base class gets its name and function list here, because its constructor leaves both to the
// caller; the sort test passes its own.
BASEPROBE_TEST(dsSeqBaseTest, GyCore_SeqBaseTest, "ds-seq-base",
               "gxCreateSeq, gxClearSeq, gxSeqSlice, gxStartAppendToSeq, gxStartWriteSeq, "
               "gxEndWriteSeq, GX_WRITE_SEQ_ELEM_VAR, gxGetSeqElem, gxSeqElemIdx, gxStartReadSeq, "
               "GX_NEXT_SEQ_ELEM, GX_PREV_SEQ_ELEM, gxSetSeqReaderPos, gxGetSeqReaderPos, "
               "gxSeqPush, gxSeqPushFront, gxSeqPop, gxSeqPopFront, gxSeqPushMulti, "
               "gxSeqPopMulti, gxSeqInsert, gxSeqRemove, gxSeqInsertSlice, gxSeqRemoveSlice, "
               "gxMakeSeqHeaderForArray")
BASEPROBE_TEST(dsSeqSortInvTest, GyCore_SeqSortInvTest)
