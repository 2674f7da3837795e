// Reference structures of the dynamic-structure tests and their common test base.
#include "adatastruct.hpp"

#include <algorithm>
#include <climits>

#include "baseprobe.hpp"
#include "gycore/timing.h"

// Builds plain heap versions of a sequence, a set and a graph whose results serve as the expected
// answer for the library's dynamic structures, and supplies the driver the tests run on. The
// sequence and the set are one heap block each; the graph also owns a separate vertex set. The
// reference functions do not check indices or capacity, so callers must keep both in range. The
// driver reads and clamps the parameters, then run_generations allocates the pointer arrays and
// calls run_generation until one fails. A failure message prints gen, struct_idx and iter, so
// tests keep these current before they check anything.
const char* const gxds_test_source = "..\\..\\..\\tests\\gycore\\src\\adatastruct";

// ---- reference sequence ----------------------------------------------------------------

GxTsSimpleSeq* gxTsSimpleSeqCreate(int max_count, int elem_size) {
    // One block holds the header and the element bytes, so a single free releases both. The cast
    // makes the product a size_t; 2000 elements of 8 bytes add 16000 bytes after the header. The
    // elements start out uninitialized.
    GxTsSimpleSeq* seq = (GxTsSimpleSeq*)gxAlloc(sizeof(*seq) + (size_t)max_count * elem_size);
    seq->array = (schar*)(seq + 1);
    seq->count = 0;
    seq->max_count = max_count;
    seq->elem_size = elem_size;
    return seq;
}

// Takes the address of the pointer so that the caller's copy becomes null and a later clear does
// not free the block twice.
void gxTsSimpleSeqRelease(GxTsSimpleSeq** seq) {
    if (!seq) return;
    gxFree_(*seq);
    *seq = nullptr;
}

// The element bytes stay as they were; only indices below count are meaningful.
void gxTsSimpleSeqClear(GxTsSimpleSeq* seq) {
    seq->count = 0;
}

// Moves the tail that starts at from_idx so that it starts at to_idx, which inserts when to_idx is
// larger and removes when it is smaller. With 5 elements, (2, 4, data) moves elements 2..4 to
// 4..6, fills 2 and 3 and leaves 7; (3, 2, nullptr) drops element 2 and leaves 4. The caller makes
// sure the new count fits max_count.
void gxTsSimpleSeqShift(GxTsSimpleSeq* seq, int from_idx, int to_idx, const void* data) {
    if (from_idx == to_idx) return;
    size_t elem_size = (size_t)seq->elem_size;
    // Needs the old count, so it runs before the update below. The ranges can overlap, hence
    // memmove; an append at the end has no tail to move.
    if (from_idx < seq->count)
        memmove(seq->array + to_idx * elem_size, seq->array + from_idx * elem_size,
                (seq->count - from_idx) * elem_size);
    seq->count += to_idx - from_idx;
    // The new elements go in only after the tail has left their place, or they would overwrite it.
    if (data && to_idx > from_idx)
        memcpy(seq->array + from_idx * elem_size, data, (to_idx - from_idx) * elem_size);
}

// Swaps pairs from both ends toward the middle. With 5 elements it swaps 0 with 4 and 1 with 3,
// and element 2 stays.
void gxTsSimpleSeqInvert(GxTsSimpleSeq* seq) {
    int n = seq->count;
    for (int k = 0; k < n / 2; k++)
        std::swap_ranges(gxTsSimpleSeqElem(seq, k), gxTsSimpleSeqElem(seq, k) + seq->elem_size,
                         gxTsSimpleSeqElem(seq, n - 1 - k));
}

// ---- reference set -----------------------------------------------------------------------

GxTsSimpleSet* gxTsSimpleSetCreate(int max_count, int pure_size) {
    // The additional byte is the occupied flag, so a set without payload still has slots of one
    // byte.
    int elem_size = pure_size + 1;
    // The int stack comes right after the header and the byte slots last, so the ints stay aligned
    // whatever the slot size is.
    GxTsSimpleSet* set = (GxTsSimpleSet*)gxAlloc(sizeof(*set) + (size_t)max_count * sizeof(int) +
                                                 (size_t)max_count * elem_size);
    set->free_stack = (int*)(set + 1);
    set->array = (schar*)(set->free_stack + max_count);
    set->max_count = max_count;
    set->elem_size = elem_size;
    // Clearing reads max_count, elem_size and both pointers, so it has to follow their assignment.
    // It also gives the flags and the stack their first values.
    gxTsSimpleSetClear(set);
    return set;
}

void gxTsSimpleSetRelease(GxTsSimpleSet** set) {
    if (!set) return;
    gxFree_(*set);
    *set = nullptr;
}

// Stacks the free indices in descending order so that they are popped in ascending order: with
// max_count 4 the stack is 3, 2, 1, 0 and the first added element gets index 0.
void gxTsSimpleSetClear(GxTsSimpleSet* set) {
    for (int k = 0; k < set->max_count; k++) {
        set->array[(size_t)k * set->elem_size] = 0;
        set->free_stack[k] = set->max_count - 1 - k;
    }
    set->free_count = set->max_count;
    set->count = 0;
}

// Returns the payload behind the flag byte, or null for a vacant slot. The index must lie in
// 0..max_count-1.
schar* gxTsSimpleSetFind(GxTsSimpleSet* set, int index) {
    schar* slot = set->array + (size_t)index * set->elem_size;
    return slot[0] ? slot + 1 : nullptr;
}

// Takes the most recently freed index: after removing 5 and then 2, the next two additions return
// 2 and 5. The set must have a free slot.
int gxTsSimpleSetAdd(GxTsSimpleSet* set, const void* data) {
    int idx = set->free_stack[--set->free_count];
    schar* slot = set->array + (size_t)idx * set->elem_size;
    slot[0] = 1;
    if (set->elem_size > 1) memcpy(slot + 1, data, (size_t)set->elem_size - 1);
    // A high-water mark: reusing index 2 while count is 7 leaves it at 7, and removal does not
    // lower it.
    set->count = std::max(set->count, idx + 1);
    return idx;
}

// The index must be occupied; pushing it twice would later hand the same slot to two elements.
void gxTsSimpleSetRemove(GxTsSimpleSet* set, int index) {
    set->free_stack[set->free_count++] = index;
    set->array[(size_t)index * set->elem_size] = 0;
}

// ---- reference graph -----------------------------------------------------------------------

namespace {

// Row i, column j of a square matrix. With 10 vertices and cells of 5 bytes, cell (2, 3) starts at
// byte 23 * 5 = 115.
schar* cell(GxTsSimpleGraph* graph, int i, int j) {
    size_t n = (size_t)graph->vtx->max_count;
    return graph->matrix + ((size_t)i * n + (size_t)j) * graph->edge_size;
}

size_t matrixBytes(const GxTsSimpleGraph* graph) {
    size_t n = (size_t)graph->vtx->max_count;
    return n * n * (size_t)graph->edge_size;
}

} // namespace

GxTsSimpleGraph* gxTsSimpleGraphCreate(int max_vtx_count, int pure_vtx_size, int pure_edge_size,
                                       int oriented) {
    size_t n = (size_t)max_vtx_count;
    size_t edge_size = (size_t)pure_edge_size + 1;
    GxTsSimpleGraph* graph = (GxTsSimpleGraph*)gxAlloc(sizeof(*graph) + n * n * edge_size);
    graph->matrix = (schar*)(graph + 1);
    graph->edge_size = (int)edge_size;
    graph->oriented = oriented;
    // Has to exist before the memset below, because matrixBytes takes the matrix side from
    // vtx->max_count.
    graph->vtx = gxTsSimpleSetCreate(max_vtx_count, pure_vtx_size);
    memset(graph->matrix, 0, matrixBytes(graph));
    return graph;
}

// Unlike the other two releases this one looks inside the structure to reach the vertex set, so a
// null *graph has to be caught first.
void gxTsSimpleGraphRelease(GxTsSimpleGraph** graph) {
    if (!graph || !*graph) return;
    gxTsSimpleSetRelease(&(*graph)->vtx);
    gxFree_(*graph);
    *graph = nullptr;
}

void gxTsSimpleGraphClear(GxTsSimpleGraph* graph) {
    gxTsSimpleSetClear(graph->vtx);
    memset(graph->matrix, 0, matrixBytes(graph));
}

// Clears the flags in the row and the column of the vertex, so that a new vertex given the same
// index does not inherit its edges.
void gxTsSimpleGraphRemoveVertex(GxTsSimpleGraph* graph, int index) {
    gxTsSimpleSetRemove(graph->vtx, index);
    for (int k = 0; k < graph->vtx->max_count; k++) {
        cell(graph, index, k)[0] = 0;
        cell(graph, k, index)[0] = 0;
    }
}

// An unoriented edge is stored in both (i, j) and (j, i), so lookups work in either direction.
// Adding an edge that is already present overwrites its data.
void gxTsSimpleGraphAddEdge(GxTsSimpleGraph* graph, int i, int j, const void* data) {
    for (int pass = 0; pass < (graph->oriented ? 1 : 2); pass++) {
        schar* c = pass ? cell(graph, j, i) : cell(graph, i, j);
        c[0] = 1;
        if (graph->edge_size > 1) memcpy(c + 1, data, (size_t)graph->edge_size - 1);
    }
}

void gxTsSimpleGraphRemoveEdge(GxTsSimpleGraph* graph, int i, int j) {
    cell(graph, i, j)[0] = 0;
    if (!graph->oriented) cell(graph, j, i)[0] = 0;
}

// Both end vertices must be occupied for an edge to be found. In an unoriented graph (i, j) and
// (j, i) give separate copies, so a write through one pointer does not show in the other.
schar* gxTsSimpleGraphFindEdge(GxTsSimpleGraph* graph, int i, int j) {
    if (!gxTsSimpleGraphFindVertex(graph, i) || !gxTsSimpleGraphFindVertex(graph, j))
        return nullptr;
    schar* c = cell(graph, i, j);
    return c[0] ? c + 1 : nullptr;
}

// Adds the 0/1 flags of the row and the column. In an oriented graph that is outgoing plus
// incoming edges. An unoriented edge appears in both, so edges 0-1 and 0-2 sum to 4 for vertex 0
// and are halved to 2.
int gxTsSimpleGraphVertexDegree(GxTsSimpleGraph* graph, int index) {
    int sum = 0;
    for (int k = 0; k < graph->vtx->max_count; k++)
        sum += cell(graph, index, k)[0] + cell(graph, k, index)[0];
    return graph->oriented ? sum : sum / 2;
}

// ---- test base ------------------------------------------------------------------------------

GyCore_DynStructBaseTest::GyCore_DynStructBaseTest(const char* test_name, const char* test_funcs)
    : GxTest(test_name, test_funcs, "") {}

// Virtual dispatch no longer reaches derived classes here, so a derived class must release its own
// resources in its own destructor.
GyCore_DynStructBaseTest::~GyCore_DynStructBaseTest() {
    GyCore_DynStructBaseTest::clear();
}

// Frees the reference array but not the structures it points to; GyCore_SimpleStructTest::clear
// releases those first, while the array still exists. Resetting the pointers lets clear run
// repeatedly.
void GyCore_DynStructBaseTest::clear() {
    GxTest::clear();
    gxReleaseMemStorage(&storage);
    gxFree_(structs);
    gxFree_(simple_structs);
    structs = simple_structs = nullptr;
}

// The names must match those looked up in read_params, or the written values are not read back.
int GyCore_DynStructBaseTest::write_default_params(GxTsStorage* fs) {
    write_param(fs, "struct_count", struct_count);
    write_param(fs, "max_struct_size", max_struct_size);
    write_param(fs, "generations", generations);
    write_param(fs, "iterations", iterations);
    write_param(fs, "min_log_storage_block_size", min_log_storage_block_size);
    write_param(fs, "max_log_storage_block_size", max_log_storage_block_size);
    write_param(fs, "min_log_elem_size", min_log_elem_size);
    write_param(fs, "max_log_elem_size", max_log_elem_size);
    return 0;
}

namespace {

// A missing parameter leaves the member at its current value, which is how the defaults survive.
void readInt(const GxTsNode* node, int* value, int (*to_int)(const GxTsNode*)) {
    if (node) *value = to_int(node);
}

// A product outside the int range, or NaN, becomes INT_MIN, which the later clamp raises to the
// parameter's lower limit.
int scaled(int value, double factor) {
    double v = std::nearbyint(value * factor);
    return v >= INT_MIN && v <= INT_MAX ? (int)v : INT_MIN;
}

void clampTo(int* value, int lo, int hi) {
    *value = std::min(std::max(*value, lo), hi);
}

} // namespace

int GyCore_DynStructBaseTest::read_params(GxTsStorage* fs) {
    int code = GxTest::read_params(fs);
    if (code < 0) return code;
    auto to_int = [](const GxTsNode* node) { return node_to_int(node); };
    readInt(find_param(fs, "struct_count"), &struct_count, to_int);
    readInt(find_param(fs, "max_struct_size"), &max_struct_size, to_int);
    readInt(find_param(fs, "generations"), &generations, to_int);
    readInt(find_param(fs, "iterations"), &iterations, to_int);
    // Both loop counts get the square root, so their product follows workload_scale: at scale 4,
    // 10 x 4000 becomes 20 x 8000, four times the steps.
    double factor = std::sqrt(ts->workload_scale);
    generations = scaled(generations, factor);
    iterations = scaled(iterations, factor);
    readInt(find_param(fs, "min_log_storage_block_size"), &min_log_storage_block_size, to_int);
    readInt(find_param(fs, "max_log_storage_block_size"), &max_log_storage_block_size, to_int);
    readInt(find_param(fs, "min_log_elem_size"), &min_log_elem_size, to_int);
    readInt(find_param(fs, "max_log_elem_size"), &max_log_elem_size, to_int);
    // Clamping comes after scaling so that the limits hold for the final values.
    clampTo(&struct_count, 1, 100);
    clampTo(&max_struct_size, 1, 1 << 20);
    clampTo(&generations, 1, 100);
    clampTo(&iterations, 100, 1 << 20);
    clampTo(&min_log_storage_block_size, 7, 20);
    // Each minimum is clamped before it serves as the lower limit of its maximum, so a pair of 12
    // and 9 ends as 12 and 12 and the range is never reversed.
    clampTo(&max_log_storage_block_size, min_log_storage_block_size, 20);
    clampTo(&min_log_elem_size, 0, 8);
    clampTo(&max_log_elem_size, min_log_elem_size, 10);
    return 0;
}

// Walks the circular block list and compares the running element count with each block's
// start_index, then with seq->total and the expected total. Also sets struct_idx, so a failure
// names the right sequence.
int GyCore_DynStructBaseTest::test_seq_block_consistence(int _struct_idx, GxSeq* seq, int total) {
    static const char* const method = "GyCore_DynStructBaseTest::test_seq_block_consistence";
    struct_idx = _struct_idx;
    GXDS_EXPECT(seq != nullptr, "seq != 0", "Null sequence pointer", method);
    int sum = 0;
    if (GxSeqBlock* block = seq->first) {
        // The first block need not start at 0, so positions are taken relative to it: blocks
        // starting at 5 and 8 agree when the first holds 3 elements.
        int delta_idx = block->start_index;
        // The block before the first one is the last one, so the first pass already checks that
        // the ring is closed.
        GxSeqBlock* prev_block = block->prev;
        do {
            GXDS_EXPECT(sum == block->start_index - delta_idx && block->count > 0 &&
                            block->prev == prev_block && prev_block->next == block,
                        "sum == block->start_index - delta_idx && block->count > 0 && "
                        "block->prev == prev_block && prev_block->next == block",
                        "sequence blocks are inconsistent", method);
            sum += block->count;
            prev_block = block;
            block = block->next;
        } while (block != seq->first);
        // The loop ends on the first block again, so block->prev is the last block, whose data
        // must end at or before block_max.
        GXDS_EXPECT(block->prev->count * seq->elem_size + block->prev->data <= seq->block_max,
                    "block->prev->count * seq->elem_size + block->prev->data <= seq->block_max",
                    "block->data or block_max pointer are incorrect", method);
    }
    GXDS_EXPECT(seq->total == sum && sum == total, "seq->total == sum && sum == total",
                "total number of elements is incorrect", method);
    return 0;
}

// Only logs and records the result; the return of -1 that ends the test comes from GXDS_EXPECT.
void GyCore_DynStructBaseTest::report_failure(const char* condition, const char* message,
                                              const char* method) {
    ts->write_message(GxTS::STREAM_TEST_LOG,
                      "%s: %s\n(\"%s\" failed).\ngeneration = %d, struct_idx = %d, iter = %d\n",
                      method, message, condition, gen, struct_idx, iter);
    ts->record_result(GxTS::RESULT_BAD_OUTPUT, -1);
}

// A negative progress_state, set by run_generations, makes the first call start the clock, so
// setup before the first step is not counted.
void GyCore_DynStructBaseTest::step_progress() {
    if (progress_state < 0) {
        progress_state = 0;
        tick_frequency = gx::getTickFrequency();
        start_tick = gx::getTickCount();
    }
    progress_state =
        update_progress(progress_state, 0, 0, (gx::getTickCount() - start_tick) / tick_frequency);
}

void GyCore_DynStructBaseTest::run_generations(bool with_simple_structs) {
    // The virtual call lets a derived class release what an earlier run left behind before the
    // arrays are replaced.
    clear();
    progress_state = -1;
    // GXDS_CHECK looks at the global error status, so an old error would be blamed on the first
    // call of this run.
    gxSetErrStatus(0);
    structs = (void**)gxAlloc(sizeof(void*) * struct_count);
    // Entries are released through these pointers before they are first assigned, so they must
    // start as null.
    std::fill(structs, structs + struct_count, nullptr);
    if (with_simple_structs) {
        simple_structs = (void**)gxAlloc(sizeof(void*) * struct_count);
        std::fill(simple_structs, simple_structs + struct_count, nullptr);
    }
    for (gen = 0; gen < generations; gen++) {
        struct_idx = iter = -1;
        // The generation is the case that a failure names.
        ts->enter_test_case(this, gen, 0);
        // The first failure ends the run. The storage and the arrays stay allocated until the next
        // clear.
        if (run_generation() < 0) break;
    }
}

// Gives each doubling of size about the same chance instead of favouring large values. For a = 7,
// b = 12 and f = 0.5 it returns round(2^9.5) = 724, so results need not be powers of two.
int GyCore_DynStructBaseTest::log_uniform(int a, int b) {
    double f = gxTsRandomFraction(&ts->random_state);
    return (int)std::nearbyint(std::pow(2.0, a + f * (b - a)));
}

GxMemStorage* GyCore_DynStructBaseTest::create_storage() {
    GxMemStorage* st =
        gxCreateMemStorage(log_uniform(min_log_storage_block_size, max_log_storage_block_size));
    GXDS_CHECK("GyCore_DynStructBaseTest::create_storage");
    return st;
}

// Wraps the memory in a one-row matrix header so that the array generator can fill it. The early
// return keeps an empty matrix from being built.
void GyCore_DynStructBaseTest::fill_random(void* data, int bytes, double hi) {
    if (bytes <= 0) return;
    GxMat m = gxMat(1, bytes, GX_8UC1, data);
    gxRandArr(&ts->random_state, &m, GX_RAND_UNI, gxScalarAll(0), gxScalarAll(hi));
}

BASEPROBE_TEST(dsGroup, GyCore_DynStructBaseTest, "ds", "")
