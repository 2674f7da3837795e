// Sequences against a std::deque model on random streams of operations, plus readers,
// writers, element access, slices, sorting and searching.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "gycore/array.h"
#include "gycore/datastruct.h"

namespace {

// Runs the GxSeq functions and checks each result against a plain container or a table of expected
// values. ringConsistent checks the block structure and sameElements checks the contents, so a
// test that calls both catches damage to the links as well as wrong bytes. SeqFixture owns the
// storage and the random generator that its tests share. In the random streams, randomOp changes
// the sequence and the deque by the same step, and the two are compared after each operation. The
// storage has to outlive the sequences and writers made from it, so tests that create one per
// round release it at the end of the round.
typedef std::string Elem; // elem_size bytes
typedef std::deque<Elem> Model;

// The block ring: prev/next agree, start indices count the elements in front of each
// block, no block is empty, the last block lies within block_max, total is the sum.
::testing::AssertionResult ringConsistent(const GxSeq* seq, int expected_total) {
    if (!seq) return ::testing::AssertionFailure() << "null sequence";
    int sum = 0;
    if (seq->first) {
        const GxSeqBlock* first = seq->first;
        // The ring is circular, so the predecessor of the first block is the last one. Starting
        // from it makes the first pass check the closing link too.
        const GxSeqBlock* prev = first->prev;
        const GxSeqBlock* block = first;
        do {
            // Start indices are compared relative to the first block, because that one need not
            // start at 0. With a first start index of 7 and blocks of 3 and 5 elements, the second
            // block must start at 10.
            if (sum != block->start_index - first->start_index || block->count <= 0 ||
                block->prev != prev || prev->next != block)
                return ::testing::AssertionFailure() << "blocks inconsistent at element " << sum;
            sum += block->count;
            prev = block;
            block = block->next;
        } while (block != first);
        // first->prev is the last block, and its used bytes must end at or before block_max.
        if (first->prev->data + (size_t)first->prev->count * seq->elem_size > seq->block_max)
            return ::testing::AssertionFailure() << "last block runs past block_max";
    }
    if (seq->total != sum || sum != expected_total)
        return ::testing::AssertionFailure()
               << "total " << seq->total << ", sum " << sum << ", expected " << expected_total;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameElements(const GxSeq* seq, const Model& model) {
    // The sizes are compared first because the loop below runs model.size() times: surplus
    // elements in the sequence would go unnoticed, and a reader on a shorter one would wrap to the
    // start.
    if (seq->total != (int)model.size())
        return ::testing::AssertionFailure() << "total " << seq->total << " vs " << model.size();
    GxSeqReader reader;
    gxStartReadSeq(seq, &reader);
    for (size_t i = 0; i < model.size(); i++) {
        if (memcmp(reader.ptr, model[i].data(), (size_t)seq->elem_size) != 0)
            return ::testing::AssertionFailure() << "element " << i << " differs";
        GX_NEXT_SEQ_ELEM(seq->elem_size, reader);
    }
    return ::testing::AssertionSuccess();
}

// Shared state for the tests: one storage, from which sequences take their memory, and one
// generator. Sequences are not freed one by one; they go when the storage is released.
class SeqFixture : public ::testing::Test {
  public:
    void TearDown() override { gxReleaseMemStorage(&storage); }

    GxSeq* makeSeq(int elem_size, int block_size = 0) {
        // This overwrites the storage member, so a test that calls makeSeq again must release the
        // previous storage first or it leaks.
        storage = gxCreateMemStorage(block_size);
        return gxCreateSeq(0, sizeof(GxSeq), elem_size, storage);
    }
    Elem randomElem(int elem_size) {
        Elem e((size_t)elem_size, '\0');
        for (char& c : e) c = (char)(rng() & 255);
        return e;
    }
    // Returns n random elements packed back to back, as the multi-element calls expect, and
    // appends the same elements to items for the model. With n of 0 both stay as they were or
    // empty.
    std::vector<char> randomBuffer(int n, int elem_size, Model* items) {
        std::vector<char> buf;
        for (int i = 0; i < n; i++) {
            items->push_back(randomElem(elem_size));
            buf.insert(buf.end(), items->back().begin(), items->back().end());
        }
        return buf;
    }
    void fillSeq(GxSeq* seq, Model& model, int n) {
        for (int i = 0; i < n; i++) {
            model.push_back(randomElem(seq->elem_size));
            // The pushed bytes come from the element just stored in the model, so both sides hold
            // the same value.
            gxSeqPush(seq, model.back().data());
        }
    }

    GxMemStorage* storage = nullptr;
    // The seed is fixed and each test gets a new fixture, so a failing operation number can be
    // reproduced by running the test again.
    std::mt19937 rng{12345};
};

// Applies one random operation to seq and the model; *op receives its code.
void randomOp(GxSeq* seq, Model& model, std::mt19937& rng, GxMemStorage* storage, SeqFixture* fx,
              int* op) {
    // Upper bound on the length. Single insertions need c below it, batches add at most a quarter
    // of the remaining room, and self-insertion needs 2 * c within it, so the length never passes
    // 600.
    const int max_count = 600;
    int es = seq->elem_size;
    int c = (int)model.size();
    // Gives a number from 0 to n - 1, or 0 without using up a random number when n is not
    // positive.
    auto draw = [&](int n) { return n > 0 ? (int)(rng() % (unsigned)n) : 0; };
    // The code is stored before the operation runs, so the caller can report it even when an
    // assertion leaves this function early. Repeated case labels give an operation more weight:
    // single insertions take 3 of the 15 codes, single removals 1.
    switch (*op = draw(15)) {
    case 0:
    case 1:
    case 2: { // one element at the front, in the middle or at the end
        if (c >= max_count) break;
        int kind = draw(3);
        // p is the matching index in the model. The middle draw includes c itself, so gxSeqInsert
        // is also tried at the very end.
        int p = kind == 0 ? 0 : kind == 1 ? draw(c + 1) : c;
        Elem e = fx->randomElem(es);
        schar* got = kind == 0   ? gxSeqPushFront(seq, e.data())
                     : kind == 1 ? gxSeqInsert(seq, p, e.data())
                                 : gxSeqPush(seq, e.data());
        model.insert(model.begin() + p, e);
        // The returned pointer must address the new element in its final place, even if the
        // insertion moved its neighbours.
        ASSERT_EQ(got, gxGetSeqElem(seq, p));
        break;
    }
    case 3: { // one element off the front, the middle or the end
        if (c == 0) break;
        int kind = draw(3);
        // Unlike for insertion, the draw stops at c - 1, since the element must exist.
        int p = kind == 0 ? 0 : kind == 1 ? draw(c) : c - 1;
        Elem out((size_t)es, '\0');
        if (kind == 0)
            gxSeqPopFront(seq, &out[0]);
        else if (kind == 1)
            gxSeqRemove(seq, p);
        else
            gxSeqPop(seq, &out[0]);
        // gxSeqRemove hands nothing back, so the value is compared for the two pops alone, and
        // before the model drops it.
        if (kind != 1) {
            ASSERT_EQ(out, model[p]);
        }
        model.erase(model.begin() + p);
        break;
    }
    case 4:
    case 5:
    case 6: { // n elements at the front, in the middle or at the end
        if (c >= max_count) break;
        // For c = 0 this gives 0 to 150 elements; from c = 597 on it is always 0, so empty batches
        // get tested as well.
        int n = draw(max_count - c + 1) / 4;
        int kind = draw(3);
        int p = kind == 0 ? 0 : kind == 1 ? draw(c + 1) : c;
        Model items;
        std::vector<char> buf = fx->randomBuffer(n, es, &items);
        if (kind == 1) {
            // gxSeqInsertSlice takes a sequence, so the flat buffer is dressed up as one. The
            // header, the block and buf must all stay alive until the call returns.
            GxSeq header;
            GxSeqBlock block;
            gxMakeSeqHeaderForArray(0, sizeof(GxSeq), es, buf.data(), n, &header, &block);
            gxSeqInsertSlice(seq, p, &header);
        } else {
            gxSeqPushMulti(seq, buf.data(), n, kind == 0);
        }
        // (the standard library's deque mishandles inserting an empty range)
        if (n > 0) model.insert(model.begin() + p, items.begin(), items.end());
        break;
    }
    case 7:
    case 8: { // n elements off the front, the middle or the end
        if (c == 0) break;
        int n = draw(c + 1);
        int kind = draw(3);
        // The middle start is at most c - n, which keeps p + n within the sequence; slices that
        // wrap are left to case 9.
        int p = kind == 0 ? 0 : kind == 1 ? draw(c - n + 1) : c - n;
        // The extra byte keeps the vector from being empty when n is 0, so data() still points at
        // something.
        std::vector<char> buf((size_t)n * es + 1);
        if (kind == 1)
            gxSeqRemoveSlice(seq, gxSlice(p, p + n));
        else
            gxSeqPopMulti(seq, buf.data(), n, kind == 0);
        // Elements popped from either end arrive in sequence order, not in the order of removal,
        // so both compare with the model from p upwards.
        for (int i = 0; i < n && kind != 1; i++) {
            ASSERT_EQ(0, memcmp(&buf[(size_t)i * es], model[p + i].data(), (size_t)es));
        }
        model.erase(model.begin() + p, model.begin() + p + n);
        break;
    }
    case 9: { // a slice that runs round the end
        if (c < 2) break;
        // Both values lie in 1 to c - 1, so a wrapping slice never takes the whole sequence. With
        // c = 10, start = 7 and n = 6 it covers elements 7, 8, 9 and then 0, 1, 2.
        int start = 1 + draw(c - 1), n = 1 + draw(c - 1);
        if (start + n <= c) break;
        gxSeqRemoveSlice(seq, gxSlice(start, start + n));
        // The tail is erased first, while start is still a valid index; erasing the front first
        // would shift it. In the example 7 + 6 - 10 = 3 elements then go from the front.
        model.erase(model.begin() + start, model.end());
        model.erase(model.begin(), model.begin() + (start + n - c));
        break;
    }
    case 10:
    case 11: { // a slice with or without copy; the storage is rewound after
        GxMemStoragePos pos;
        // The slice is allocated after this point and is given back by the restore below. Nothing
        // may be added to seq in between, since blocks it took from the storage would be given
        // back too.
        gxSaveMemStoragePos(storage, &pos);
        int copy = draw(2);
        int n = draw(c + 1), start = draw(c - n + 1);
        GxSeq* slice = gxSeqSlice(seq, gxSlice(start, start + n), storage, copy);
        ASSERT_TRUE(ringConsistent(slice, n));
        ASSERT_TRUE(sameElements(slice, Model(model.begin() + start, model.begin() + start + n)));
        if (n > 0) {
            int k = draw(n);
            // Without copy the slice refers to the same element memory as seq; with copy the
            // addresses must differ. So exactly one of shared and copy is true.
            bool shared = gxGetSeqElem(slice, k) == gxGetSeqElem(seq, start + k);
            ASSERT_NE(shared, (bool)copy);
        }
        gxRestoreMemStoragePos(storage, &pos);
        break;
    }
    case 12: { // an insertion at a negative index
        if (c == 0 || c >= max_count) break;
        // p runs from -c to -1, and the new element goes in front of the one that p names. With c
        // = 5 and p = -1 it lands at index 4, before the last element, not after it.
        int p = -1 - draw(c);
        Elem e = fx->randomElem(es);
        gxSeqInsert(seq, p, e.data());
        model.insert(model.begin() + (p + c), e);
        break;
    }
    case 13: // a copy of the sequence into itself
        if (c == 0 || 2 * c > max_count) break;
        {
            int p = draw(c + 1);
            // A deque must not insert a range of its own elements, so the model goes through a
            // copy. The sequence is passed to itself directly, which is what this case tests.
            Model copy = model;
            gxSeqInsertSlice(seq, p, seq);
            model.insert(model.begin() + p, copy.begin(), copy.end());
        }
        break;
    default:
        // Clearing happens on one in four draws of code 14, so that sequences have time to grow
        // between resets.
        if (draw(4) == 0) {
            gxClearSeq(seq);
            model.clear();
            ASSERT_EQ(seq->first, nullptr);
        }
        break;
    }
}

struct StreamCase {
    int block_size;
    int elem_size;
};

class SeqStreams : public SeqFixture, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(SeqStreams, MatchDequeModel) {
    StreamCase tc = GetParam();
    GxSeq* seq = makeSeq(tc.elem_size, tc.block_size);
    // The draw runs up to 9999, far more than the smaller storages can hold, so the clamping of
    // the block size is exercised too.
    gxSetSeqBlockSize(seq, (int)(rng() % 10000));
    Model model;
    for (int iter = 0; iter < 1500; iter++) {
        int op = -1;
        randomOp(seq, model, rng, storage, this, &op);
        // A fatal assertion inside randomOp returns from that function alone. Without this check
        // the loop would go on with the sequence and the model out of step.
        if (HasFatalFailure()) FAIL() << "operation " << iter << ", code " << op;
        ASSERT_TRUE(ringConsistent(seq, (int)model.size()))
            << "operation " << iter << ", code " << op;
        ASSERT_TRUE(sameElements(seq, model)) << "operation " << iter << ", code " << op;
        // first is null exactly when the sequence is empty; emptied sequences must not keep a
        // block in the ring.
        if (!model.empty())
            ASSERT_NE(seq->first, nullptr);
        else
            ASSERT_EQ(seq->first, nullptr);
    }
}

// The third case uses the largest element that a 256-byte storage block takes, and the odd sizes 7
// and 3 test elements that do not fill a block evenly.
INSTANTIATE_TEST_SUITE_P(BlockAndElemSizes, SeqStreams,
                         ::testing::Values(StreamCase{128, 1}, StreamCase{256, 7},
                                           StreamCase{256, 256 - GX_SEQ_BLOCK_OVERHEAD},
                                           StreamCase{1024, 24}, StreamCase{4096, 3},
                                           StreamCase{0, 16}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             const StreamCase& c = info.param;
                             // Test names may hold only letters, digits and underscores and must
                             // differ from each other, so both sizes go into the name, as in
                             // Storage256_Elem7.
                             return (c.block_size ? "Storage" + std::to_string(c.block_size)
                                                  : std::string("StorageDefault")) +
                                    "_Elem" + std::to_string(c.elem_size);
                         });

// An index outside the sequence is corrected by the total once. With 4 elements, -4 to 7 are
// valid: 7 - 4 = 3 gives 13, while 8 - 4 = 4 and -5 + 4 = -1 are still outside and give null.
TEST_F(SeqFixture, GetSeqElemWrapsOnce) {
    GxSeq* seq = makeSeq(4);
    for (int v = 10; v < 14; v++) gxSeqPush(seq, &v);
    struct {
        int index;
        int expected; // -1: null
    } cases[] = {{0, 10}, {3, 13}, {-1, 13}, {-3, 11}, {-4, 10}, {4, 10},
                 {5, 11}, {7, 13}, {-5, -1}, {-6, -1}, {8, -1},  {100, -1}};
    for (auto& c : cases) {
        schar* e = gxGetSeqElem(seq, c.index);
        if (c.expected < 0) {
            EXPECT_EQ(e, nullptr) << c.index;
        } else {
            ASSERT_NE(e, nullptr) << c.index;
            EXPECT_EQ(*(int*)e, c.expected) << c.index;
            // Values start at 10, so value minus 10 is the index. The index that comes back is the
            // wrapped one: element -1 reports 3.
            EXPECT_EQ(gxSeqElemIdx(seq, e), c.expected - 10);
        }
    }
    int outside = 0;
    EXPECT_EQ(gxSeqElemIdx(seq, &outside), -1);
    gxClearSeq(seq);
    EXPECT_EQ(gxGetSeqElem(seq, 0), nullptr);
    EXPECT_EQ(gxSeqElemIdx(seq, &outside), -1);
}

TEST_F(SeqFixture, ReadersWrapRoundTheRingBothWays) {
    GxSeq* seq = makeSeq(4, 256); // small blocks: many of them
    const int n = 150;
    for (int v = 0; v < n; v++) {
        // Even values go to the front and odd ones to the back, giving 148, ..., 2, 0, 1, 3, ...,
        // 149.
        if (v % 2)
            gxSeqPush(seq, &v);
        else
            gxSeqPushFront(seq, &v); // both ends, so the first block starts off 0
    }
    std::vector<int> expected(n);
    gxCvtSeqToArray(seq, expected.data());
    // Guards the setup: with a start index of 0, a reader that forgot to subtract it would still
    // pass.
    ASSERT_GT(seq->first->start_index, 0);

    GxSeqReader reader;
    for (int reverse = 0; reverse < 2; reverse++) {
        gxStartReadSeq(seq, &reader, reverse);
        int pos = reverse ? n - 1 : 0;
        ASSERT_EQ(gxGetSeqReaderPos(&reader), pos);
        // Three laps in each direction cross every block boundary and the seam between last and
        // first block repeatedly.
        for (int step = 0; step < 3 * n; step++) {
            int value;
            if (reverse)
                GX_REV_READ_SEQ_ELEM(value, reader);
            else
                GX_READ_SEQ_ELEM(value, reader);
            ASSERT_EQ(value, expected[pos]) << step;
            // Adding n - 1 modulo n steps back by one without a negative operand: from 0 it gives
            // 149.
            pos = (pos + (reverse ? n - 1 : 1)) % n;
            ASSERT_EQ(gxGetSeqReaderPos(&reader), pos);
        }
    }
    gxStartReadSeq(seq, &reader);
    // The rows build on each other, as a relative move starts where the row before ended. From 13,
    // -20 gives -7, which is n - 7 = 143; then 301 more gives 444, which is 144 after two laps, or
    // n - 6.
    struct {
        int index, relative, pos;
    } moves[] = {
        {5, 0, 5},       {-1, 0, n - 1},        {-n, 0, 0},         {n + 3, 0, 3},     {10, 1, 13},
        {-20, 1, n - 7}, {2 * n + 1, 1, n - 6}, {-3 * n, 1, n - 6}, {n - 1, 0, n - 1}, {1, 1, 0}};
    for (auto& m : moves) {
        gxSetSeqReaderPos(&reader, m.index, m.relative);
        ASSERT_EQ(gxGetSeqReaderPos(&reader), m.pos) << m.index << " " << m.relative;
        ASSERT_EQ(*(int*)reader.ptr, expected[m.pos]);
    }
    // Absolute positions wrap once and are refused beyond that, while the relative moves above may
    // cover several laps.
    EXPECT_THROW(gxSetSeqReaderPos(&reader, 2 * n), gx::Exception);
    EXPECT_THROW(gxSetSeqReaderPos(&reader, -n - 1), gx::Exception);

    GxSeq* empty = gxCreateSeq(0, sizeof(GxSeq), 4, storage);
    gxStartReadSeq(empty, &reader, 1);
    EXPECT_EQ(reader.ptr, nullptr);
}

TEST_F(SeqFixture, WritersBuildAndAppend) {
    storage = gxCreateMemStorage(512);
    GxSeqWriter writer;
    gxStartWriteSeq(0, sizeof(GxSeq) + 12, sizeof(double), storage, &writer);
    // The writer has created its sequence by now but holds no elements yet, so small blocks can
    // still be requested for all the data that follows.
    gxSetSeqBlockSize(writer.seq, 5);
    for (int i = 0; i < 100; i++) {
        double v = i * 0.5;
        GX_WRITE_SEQ_ELEM(v, writer);
        if (i == 40) {
            // Elements written through the macro are counted in the sequence only once the writer
            // is flushed or ended. After i = 40 there are 41 of them, and writing then continues
            // with the same writer.
            gxFlushSeqWriter(&writer);
            ASSERT_TRUE(ringConsistent(writer.seq, 41));
        }
    }
    GxSeq* seq = gxEndWriteSeq(&writer);
    EXPECT_EQ(seq->header_size, (int)sizeof(GxSeq) + 12);
    ASSERT_TRUE(ringConsistent(seq, 100));
    EXPECT_EQ(seq->ptr, seq->block_max); // unused room given back to the storage
    for (int i = 0; i < 100; i++) ASSERT_EQ(*(double*)gxGetSeqElem(seq, i), i * 0.5);

    // Appending has to work although the spare room of the last block has just been given up.
    gxStartAppendToSeq(seq, &writer);
    for (int i = 100; i < 130; i++) {
        double v = i * 0.5;
        GX_WRITE_SEQ_ELEM_VAR(&v, writer);
    }
    gxCreateSeqBlock(&writer); // a block opened and left empty must not stay in the ring
    gxEndWriteSeq(&writer);
    ASSERT_TRUE(ringConsistent(seq, 130));
    EXPECT_EQ(*(double*)gxGetSeqElem(seq, -1), 129 * 0.5);

    // Ending a writer that wrote nothing must still return a usable, empty sequence.
    gxStartWriteSeq(0, sizeof(GxSeq), 3, storage, &writer);
    GxSeq* none = gxEndWriteSeq(&writer);
    EXPECT_TRUE(ringConsistent(none, 0));
    EXPECT_EQ(none->first, nullptr);
}

// Six writers take turns in random order on one storage, so their blocks end up between each
// other's. A writer that ran over its own block would damage another sequence.
TEST_F(SeqFixture, InterleavedWritersShareOneStorage) {
    for (int block_size : {128, 300, 2048}) {
        storage = gxCreateMemStorage(block_size);
        const int count = 6;
        GxSeqWriter writers[count];
        std::vector<Model> models(count);
        std::vector<int> target(count), written(count, -1);
        std::vector<GxSeq*> seqs(count, nullptr);
        for (int i = 0; i < count; i++) {
            // Sizes are powers of two from 1 to 256, capped at what one storage block can hold.
            int elem_size = std::min(1 << (rng() % 9), storage->block_size - GX_SEQ_BLOCK_OVERHEAD);
            target[i] = i == 0 ? 0 : (int)(rng() % 400);
            for (int k = 0; k < target[i]; k++) models[i].push_back(randomElem(elem_size));
        }
        std::vector<int> open_list = {0, 1, 2, 3, 4, 5};
        while (!open_list.empty()) {
            int k = (int)(rng() % open_list.size()), i = open_list[k];
            // An empty model has no element to read the size from, so 4 is used for it.
            int elem_size = models[i].empty() ? 4 : (int)models[i][0].size();
            // -1 marks a writer that is not open yet. It is opened on its first turn and goes on
            // to write or close in that same turn.
            if (written[i] < 0) {
                int header = std::min((int)sizeof(GxSeq) + 4 * (int)(rng() % 10),
                                      storage->block_size - GX_STORAGE_BLOCK_OVERHEAD);
                // Picks at random between letting the writer create the sequence and appending to
                // one that exists but is empty; both must give the same result.
                if (rng() & 1) {
                    gxStartWriteSeq(0, header, elem_size, storage, &writers[i]);
                } else {
                    gxStartAppendToSeq(gxCreateSeq(0, header, elem_size, storage), &writers[i]);
                }
                gxSetSeqBlockSize(writers[i].seq, (int)(rng() % 10000));
                written[i] = 0;
            }
            if (written[i] == target[i]) {
                seqs[i] = gxEndWriteSeq(&writers[i]);
                open_list.erase(open_list.begin() + k);
            } else {
                GX_WRITE_SEQ_ELEM_VAR(models[i][written[i]].data(), writers[i]);
                written[i]++;
            }
        }
        // Contents are compared after the last writer has closed, so damage done by a later writer
        // to a finished sequence shows up.
        for (int i = 0; i < count; i++) {
            ASSERT_TRUE(ringConsistent(seqs[i], target[i])) << block_size << " " << i;
            ASSERT_TRUE(sameElements(seqs[i], models[i])) << block_size << " " << i;
        }
        gxReleaseMemStorage(&storage);
    }
}

TEST_F(SeqFixture, PushMultiKeepsBufferOrderAtBothEnds) {
    GxSeq* seq = makeSeq(2, 256);
    std::vector<short> front(200), back(300);
    for (int i = 0; i < 200; i++) front[i] = (short)(1000 + i);
    for (int i = 0; i < 300; i++) back[i] = (short)i;
    gxSeqPushMulti(seq, back.data(), 300, 0);
    // A batch pushed to the front keeps its order instead of being reversed: the result is 1000 to
    // 1199, then 0 to 299.
    gxSeqPushMulti(seq, front.data(), 200, 1);
    gxSeqPushMulti(seq, nullptr, 0, 1);
    ASSERT_TRUE(ringConsistent(seq, 500));
    std::vector<short> all(500), popped(250);
    gxCvtSeqToArray(seq, all.data());
    for (int i = 0; i < 500; i++) ASSERT_EQ(all[i], i < 200 ? 1000 + i : i - 200);
    gxSeqPopMulti(seq, popped.data(), 250, 1);
    EXPECT_TRUE(std::equal(popped.begin(), popped.end(), all.begin()));
    // popped has room for 250 elements, which is enough because the count is cut to the 250 that
    // remain.
    gxSeqPopMulti(seq, popped.data(), 1000, 0); // more than there are: all the rest
    EXPECT_TRUE(std::equal(popped.begin(), popped.end(), all.begin() + 250));
    EXPECT_TRUE(ringConsistent(seq, 0));
    EXPECT_EQ(seq->first, nullptr);
    // Blocks that were emptied are kept on free_blocks and not dropped.
    EXPECT_NE(seq->free_blocks, nullptr);
    EXPECT_THROW(gxSeqPop(seq, nullptr), gx::Exception);
    EXPECT_THROW(gxSeqPopFront(seq, nullptr), gx::Exception);
    EXPECT_THROW(gxSeqPushMulti(seq, nullptr, -1), gx::Exception);
}

TEST_F(SeqFixture, SliceLengthAndConversion) {
    GxSeq* seq = makeSeq(4, 256);
    Model model;
    fillSeq(seq, model, 90);
    std::vector<char> buf(90 * 4);
    // An end before the start wraps: 80 to 5 is 5 + 90 - 80 = 15 elements. Negative bounds count
    // from the end, so -5 to -1 covers 85 to 88, and an end past the total is cut to 90.
    struct {
        int start, end, length;
    } cases[] = {{0, GX_WHOLE_SEQ_END_INDEX, 90},
                 {10, 20, 10},
                 {-10, 0, 10},
                 {80, 5, 15},
                 {5, 5, 0},
                 {-5, -1, 4},
                 {0, 1000, 90},
                 {30, 10, 70}};
    for (auto& c : cases) {
        GxSlice slice(c.start, c.end);
        ASSERT_EQ(gxSliceLength(slice, seq), c.length) << c.start << ".." << c.end;
        void* got = gxCvtSeqToArray(seq, buf.data(), slice);
        if (c.length == 0) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        int start = c.start < 0 ? c.start + 90 : c.start;
        for (int i = 0; i < c.length; i++)
            ASSERT_EQ(0, memcmp(&buf[4 * i], model[(start + i) % 90].data(), 4));
    }
    GxSeq* empty = gxCreateSeq(0, sizeof(GxSeq), 4, storage);
    EXPECT_EQ(gxSliceLength(gxSlice(-3, -7), empty), 0);
    EXPECT_TRUE(ringConsistent(gxSeqSlice(empty, GX_WHOLE_SEQ, nullptr, 1), 0));
}

TEST_F(SeqFixture, HeaderOverArray) {
    int values[5] = {5, 4, 3, 2, 1};
    GxSeq header;
    GxSeqBlock block;
    GxSeq* seq = gxMakeSeqHeaderForArray(0, sizeof(GxSeq), sizeof(int), values, 5, &header, &block);
    ASSERT_TRUE(ringConsistent(seq, 5));
    // The header refers to the caller's array without copying it, so sorting the sequence below
    // reorders values itself.
    EXPECT_EQ((int*)gxGetSeqElem(seq, 2), &values[2]);
    gxSeqSort(seq, nullptr);
    // bytewise order of little-endian ints below 256 is numeric order
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[4], 5);
    EXPECT_THROW(gxSeqPush(seq, values), gx::Exception); // no storage to grow into

    // With no elements there is no block to describe, so both the array and the block may be null.
    seq = gxMakeSeqHeaderForArray(0, sizeof(GxSeq), sizeof(int), nullptr, 0, &header, nullptr);
    EXPECT_TRUE(ringConsistent(seq, 0));
    EXPECT_EQ(seq->first, nullptr);
    EXPECT_THROW(gxMakeSeqHeaderForArray(0, sizeof(GxSeq) - 8, 4, values, 5, &header, &block),
                 gx::Exception);
}

// Orders elements by unsigned bytes, as memcmp does, so its results can be checked against
// std::sort with memcmp. userdata must be a GxSeq, because the element size is read from it; a
// null would be dereferenced.
int compareBytesAsc(const void* a, const void* b, void* userdata) {
    int n = ((const GxSeq*)userdata)->elem_size;
    for (int i = 0; i < n; i++) {
        int d = ((const uchar*)a)[i] - ((const uchar*)b)[i];
        if (d) return d < 0 ? -1 : 1;
    }
    return 0;
}

TEST_F(SeqFixture, InvertSortSearch) {
    for (int elem_size : {1, 5, 64}) {
        GxSeq* seq = makeSeq(elem_size, 512);
        Model model;
        fillSeq(seq, model, 333);
        gxSeqInvert(seq);
        std::reverse(model.begin(), model.end());
        ASSERT_TRUE(ringConsistent(seq, 333));
        ASSERT_TRUE(sameElements(seq, model));
        // The first round searches the unsorted sequence linearly, the second sorts it and uses
        // binary search.
        for (int sorted = 0; sorted < 2; sorted++) {
            if (sorted) {
                gxSeqSort(seq, compareBytesAsc, seq);
                // Neither sort has to be stable, as elements that compare equal here are identical
                // byte for byte.
                std::sort(model.begin(), model.end(), [](const Elem& a, const Elem& b) {
                    return memcmp(a.data(), b.data(), a.size()) < 0;
                });
                ASSERT_TRUE(ringConsistent(seq, 333));
                ASSERT_TRUE(sameElements(seq, model));
            }
            for (int k = 0; k < 20; k++) {
                const Elem& want = model[rng() % model.size()];
                int idx = -2;
                schar* found = gxSeqSearch(seq, want.data(), k % 2 ? compareBytesAsc : nullptr,
                                           sorted, &idx, seq);
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(0, memcmp(found, want.data(), (size_t)elem_size));
                // The index is checked against the returned pointer and not against the model: 333
                // one-byte elements must contain duplicates, and any equal one is a valid hit.
                EXPECT_EQ(found, gxGetSeqElem(seq, idx));
            }
        }
        // Absent elements: -1 for a linear search, the insertion point for a binary one.
        Elem low((size_t)elem_size, '\0'), high((size_t)elem_size, '\xff');
        // The end is far past the total and is cut to it, so this empties the sequence. The one
        // element pushed next lies strictly between low and high.
        gxSeqRemoveSlice(seq, gxSlice(0, 0x3FFFFFFF));
        gxSeqPush(seq, Elem((size_t)elem_size, '\x10').data());
        int idx = 0;
        EXPECT_EQ(gxSeqSearch(seq, low.data(), nullptr, 0, &idx), nullptr);
        EXPECT_EQ(idx, -1);
        EXPECT_EQ(gxSeqSearch(seq, high.data(), compareBytesAsc, 1, &idx, seq), nullptr);
        EXPECT_EQ(idx, 1);
        gxReleaseMemStorage(&storage);
    }
}

TEST_F(SeqFixture, InvertAndSortTrivialSequences) {
    GxSeq* seq = makeSeq(3);
    gxSeqInvert(seq);
    gxSeqSort(seq, compareBytesAsc, seq);
    EXPECT_TRUE(ringConsistent(seq, 0));
    // The element size is 3, so the terminating zero of the literal is not stored.
    gxSeqPush(seq, "abc");
    gxSeqInvert(seq);
    gxSeqSort(seq, compareBytesAsc, seq);
    int idx = -1;
    EXPECT_EQ(gxSeqSearch(seq, "abc", nullptr, 1, &idx), gxGetSeqElem(seq, 0));
    EXPECT_EQ(idx, 0);
}

TEST_F(SeqFixture, InsertSliceFromMatrixAndErrors) {
    GxSeq* seq = makeSeq(sizeof(int));
    int values[4] = {1, 2, 3, 4};
    GxMat row = gxMat(1, 4, GX_32SC1, values);
    gxSeqInsertSlice(seq, 0, &row);
    GxMat col = gxMat(4, 1, GX_32SC1, values);
    // Rows and columns both count as vectors. Inserting at 2 splits the first batch into 1, 2 and
    // 3, 4 around the new elements.
    gxSeqInsertSlice(seq, 2, &col);
    std::vector<int> all(8);
    gxCvtSeqToArray(seq, all.data());
    EXPECT_EQ(all, (std::vector<int>{1, 2, 1, 2, 3, 4, 3, 4}));
    GxMat bytes = gxMat(1, 4, GX_8UC1, values);
    EXPECT_THROW(gxSeqInsertSlice(seq, 0, &bytes), gx::Exception);
    EXPECT_THROW(gxSeqInsert(seq, 17, values), gx::Exception); // 17 - 8 is still past the end
    // Removal needs an existing element: 16 - 8 = 8 is one past the last, and -9 + 8 = -1 is
    // before the first.
    EXPECT_THROW(gxSeqRemove(seq, 16), gx::Exception);
    EXPECT_THROW(gxSeqRemove(seq, -9), gx::Exception);
    gxSeqRemove(seq, -8); // wraps to 0
    EXPECT_EQ(*(int*)gxGetSeqElem(seq, 0), 2);
    EXPECT_THROW(gxCreateSeq(0, sizeof(GxSeq), 0, storage), gx::Exception);
    EXPECT_THROW(gxCreateSeq(0, 16, 4, storage), gx::Exception);
}

TEST_F(SeqFixture, BlockSizeIsClamped) {
    GxSeq* seq = makeSeq(10, 256);
    int useful = 256 - GX_SEQ_BLOCK_OVERHEAD;
    gxSetSeqBlockSize(seq, 9999);
    // delta_elems counts whole elements, so the usable bytes are divided by the element size and
    // rounded down. A request of 0 selects a default of about 1024 bytes, under the same limit.
    EXPECT_EQ(seq->delta_elems, useful / 10);
    gxSetSeqBlockSize(seq, 0);
    EXPECT_EQ(seq->delta_elems, std::min(1024 / 10, useful / 10));
    EXPECT_THROW(gxSetSeqBlockSize(seq, -1), gx::Exception);
    // The largest element and header that a block holds.
    GxSeq* big = gxCreateSeq(0, 256 - GX_STORAGE_BLOCK_OVERHEAD, useful, storage);
    // Pushing without data adds an element whose bytes are not set here; the check below looks at
    // the blocks and not at the contents.
    for (int i = 0; i < 3; i++) gxSeqPush(big);
    EXPECT_TRUE(ringConsistent(big, 3));
    EXPECT_THROW(gxCreateSeq(0, sizeof(GxSeq), useful + 1, storage), gx::Exception);
}

} // namespace

TEST_F(SeqFixture, PopsFromEitherEndCountDownToEmpty) {
    GxSeq* seq = makeSeq(sizeof(int), 128);
    for (int v = 1; v <= 6; v++) gxSeqPush(seq, &v);
    // alternate ends: 6 and 1 leave first, 3 last
    const struct {
        bool front;
        int value, total_after;
    } steps[] = {{false, 6, 5}, {true, 1, 4},  {false, 5, 3},
                 {true, 2, 2},  {false, 4, 1}, {true, 3, 0}};
    for (const auto& s : steps) {
        int got = 0;
        if (s.front)
            gxSeqPopFront(seq, &got);
        else
            gxSeqPop(seq, &got);
        EXPECT_EQ(got, s.value);
        ASSERT_EQ(seq->total, s.total_after);
    }
    EXPECT_EQ(seq->first, nullptr);
    EXPECT_THROW(gxSeqPop(seq, nullptr), gx::Exception);
    EXPECT_THROW(gxSeqPopFront(seq, nullptr), gx::Exception);
    EXPECT_EQ(seq->total, 0);
    // the multi-element pops count down the same way, clamped at empty
    int values[5] = {1, 2, 3, 4, 5}, out[5];
    gxSeqPushMulti(seq, values, 5);
    gxSeqPopMulti(seq, out, 2, 1);
    EXPECT_EQ(seq->total, 3);
    // Folding both values into one number checks their order too: 1 and 2 give 12, the reverse
    // would give 21.
    EXPECT_EQ(out[0] * 10 + out[1], 12);
    gxSeqPopMulti(seq, out, 1, 0);
    EXPECT_EQ(seq->total, 2);
    EXPECT_EQ(out[0], 5);
    // Two elements, 3 and 4, are left, so a request for three takes those two and must not drive
    // the total below 0.
    gxSeqPopMulti(seq, out, 3, 1);
    EXPECT_EQ(seq->total, 0);
    EXPECT_EQ(seq->first, nullptr);
}
