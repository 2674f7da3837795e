// Dynamic-structure tests: plain reference structures and the test base shared by the
// sequence, set, graph and graph-scanner tests.
#pragma once

#include <cmath>
#include <cstring>

#include "gycore/array.h"
#include "gycore/datastruct.h"
#include "gycore/graph.h"
#include "gycore/rng.h"
#include "gyts/gyts.h"

// ---- reference structures (plain heap blocks) -----------------------------------------

struct GxTsSimpleSeq {
    schar* array;
    int count;
    int max_count;
    int elem_size;
};

struct GxTsSimpleSet {
    schar* array; // slots: byte 0 occupied flag, then the data
    int count;    // one more than the highest index handed out since the last clear
    int max_count;
    int elem_size; // pure size + 1
    int* free_stack;
    int free_count;
};

struct GxTsSimpleGraph {
    schar* matrix; // n x n cells: byte 0 edge-present flag, then the data
    int edge_size; // pure edge size + 1
    int oriented;
    GxTsSimpleSet* vtx;
};

GxTsSimpleSeq* gxTsSimpleSeqCreate(int max_count, int elem_size);
void gxTsSimpleSeqRelease(GxTsSimpleSeq** seq);
inline schar* gxTsSimpleSeqElem(GxTsSimpleSeq* seq, int index) {
    return seq->array + (size_t)index * seq->elem_size;
}
void gxTsSimpleSeqClear(GxTsSimpleSeq* seq);
void gxTsSimpleSeqShift(GxTsSimpleSeq* seq, int from_idx, int to_idx, const void* data);
void gxTsSimpleSeqInvert(GxTsSimpleSeq* seq);

GxTsSimpleSet* gxTsSimpleSetCreate(int max_count, int pure_size);
void gxTsSimpleSetRelease(GxTsSimpleSet** set);
void gxTsSimpleSetClear(GxTsSimpleSet* set);
schar* gxTsSimpleSetFind(GxTsSimpleSet* set, int index);
int gxTsSimpleSetAdd(GxTsSimpleSet* set, const void* data);
void gxTsSimpleSetRemove(GxTsSimpleSet* set, int index);

GxTsSimpleGraph* gxTsSimpleGraphCreate(int max_vtx_count, int pure_vtx_size, int pure_edge_size,
                                       int oriented);
void gxTsSimpleGraphRelease(GxTsSimpleGraph** graph);
void gxTsSimpleGraphClear(GxTsSimpleGraph* graph);
inline int gxTsSimpleGraphAddVertex(GxTsSimpleGraph* graph, const void* data) {
    return gxTsSimpleSetAdd(graph->vtx, data);
}
inline schar* gxTsSimpleGraphFindVertex(GxTsSimpleGraph* graph, int index) {
    return gxTsSimpleSetFind(graph->vtx, index);
}
void gxTsSimpleGraphRemoveVertex(GxTsSimpleGraph* graph, int index);
void gxTsSimpleGraphAddEdge(GxTsSimpleGraph* graph, int i, int j, const void* data);
void gxTsSimpleGraphRemoveEdge(GxTsSimpleGraph* graph, int i, int j);
schar* gxTsSimpleGraphFindEdge(GxTsSimpleGraph* graph, int i, int j);
int gxTsSimpleGraphVertexDegree(GxTsSimpleGraph* graph, int index);

// ---- test base ---------------------------------------------------------------------------

// Source path that the errors of these tests carry.
extern const char* const gxds_test_source;

class GyCore_DynStructBaseTest : public GxTest {
  public:
    GyCore_DynStructBaseTest(const char* test_name, const char* test_funcs);
    ~GyCore_DynStructBaseTest() override;

    bool can_do_fast_forward() override { return false; }
    void clear() override;
    int write_default_params(GxTsStorage* fs) override;
    int read_params(GxTsStorage* fs) override;
    void run_func() override {}

  protected:
    int test_seq_block_consistence(int _struct_idx, GxSeq* seq, int total);
    void report_failure(const char* condition, const char* message, const char* method);
    void step_progress();
    // Skeleton of run: clear, arrays of struct_count null pointers, then the generations.
    void run_generations(bool with_simple_structs);
    // One generation; returns 0, or -1 after a failure.
    virtual int run_generation() { return 0; }
    unsigned word() { return gxTsRandomWord(&ts->random_state); }
    // Releases every reference structure (when the array exists).
    template <typename T> void release_simple_structs(void (*release)(T**)) {
        if (simple_structs)
            for (int i = 0; i < struct_count; i++) release((T**)&simple_structs[i]);
    }
    // round(2^(a + f (b - a))), f the next random fraction.
    int log_uniform(int a, int b);
    GxMemStorage* create_storage();
    // Fills bytes bytes with uniform random bytes in [0, hi).
    void fill_random(void* data, int bytes, double hi);

    int struct_count = 2;
    int max_struct_size = 2000;
    int iterations = 4000;
    int generations = 10;
    int min_log_storage_block_size = 7, max_log_storage_block_size = 12;
    int min_log_elem_size = 0, max_log_elem_size = 8;
    int gen = -1;
    int struct_idx = -1;
    int iter = -1;
    int progress_state = -1;
    int64 start_tick = 0;
    double tick_frequency = 1;
    void** structs = nullptr;
    void** simple_structs = nullptr;
    GxMemStorage* storage = nullptr;
};

// Base of the tests that keep reference structures of type T, freed by Release.
template <typename T, void (*Release)(T**)>
class GyCore_SimpleStructTest : public GyCore_DynStructBaseTest {
  public:
    using GyCore_DynStructBaseTest::GyCore_DynStructBaseTest;
    ~GyCore_SimpleStructTest() override { GyCore_SimpleStructTest::clear(); }

    void clear() override {
        release_simple_structs(Release);
        GyCore_DynStructBaseTest::clear();
    }
    void run(int) override { run_generations(true); }
};

// A library call failed without raising: the inner-failure error of the method.
#define GXDS_CHECK(method)                                                                         \
    do {                                                                                           \
        if (gxGetErrStatus() < 0)                                                                  \
            gxError(GX_ERR_INNER_FAILED, (method), "Inner function failed.", gxds_test_source,     \
                    __LINE__);                                                                     \
    } while (0)

// A failed check: reported with its condition text, then the method returns -1.
#define GXDS_EXPECT(cond, text, message, method)                                                   \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            report_failure((text), (message), (method));                                           \
            return -1;                                                                             \
        }                                                                                          \
    } while (0)
