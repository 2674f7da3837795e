// Set and graph tests: random additions and removals mirrored on the reference set and
// graph ("ds-set", "ds-graph").
#include <algorithm>
#include <vector>

#include "adatastruct.hpp"
#include "baseprobe.hpp"

namespace {

// Integer division drops the remainder, so adding align - 1 first makes a partial step count as a
// whole one: size 13 with align 8 gives 20 / 8 = 2, hence 16, while 16 stays 16. It works for
// positive sizes and any positive align, not just powers of two.
int alignUp(int size, int align) {
    return (size + align - 1) / align * align;
}

// Largest element a storage block holds, at pointer alignment.
int maxElemSize(const GxMemStorage* storage) {
    int size = storage->block_size - GX_SEQ_BLOCK_OVERHEAD;
    // Rounding goes down here, unlike in alignUp, because the result is an upper limit: 1003
    // usable bytes with 8-byte pointers become 1000, which still fits the block.
    return size - size % (int)sizeof(void*);
}

// Runs random operations on library sets and on simple reference sets side by side. Slot i of
// structs and slot i of simple_structs form a pair: run_generation creates both with matching
// payload sizes, and test_set_ops applies each change to both and compares them. A change made to
// one of the pair alone makes later comparisons fail.
class GyCore_SetTest : public GyCore_SimpleStructTest<GxTsSimpleSet, gxTsSimpleSetRelease> {
  public:
    GyCore_SetTest()
        : GyCore_SimpleStructTest("ds-set", "gxCreateSet, gxClearSet, gxSetAdd, gxSetRemove, "
                                            "gxSetNew, gxSetRemoveByPtr, gxGetSetElem") {}

  protected:
    int run_generation() override;
    int test_set_ops(int ops);
};

// Builds a fresh storage and one set pair per slot, runs the random operations, then releases the
// storage. The library sets are created inside that storage and get no release call of their own
// here, so it has to outlive test_set_ops.
int GyCore_SetTest::run_generation() {
    static const char* const method = "GyCore_SetTest::run";
    storage = create_storage();
    for (int i = 0; i < struct_count; i++) {
        int pure_size = log_uniform(min_log_elem_size, max_log_elem_size);
        // An element is an int of flags followed by the payload. With 4-byte ints and 8-byte
        // pointers, a payload of 5 gives 9, which is rounded up to 16.
        int elem_size = alignUp((int)sizeof(int) + pure_size, (int)sizeof(void*));
        // The lower bound leaves room for the free-list link that GxSetElem holds once a cell is
        // removed; the upper bound keeps one element within a storage block.
        elem_size = std::min(std::max(elem_size, (int)sizeof(GxSetElem)), maxElemSize(storage));
        // When the block limit has cut elem_size, the payload must shrink with it. Otherwise the
        // reference would hold more bytes than a set element has after its flags, and the copies
        // and compares would run past the cell.
        pure_size = std::min(pure_size, elem_size - (int)sizeof(int));
        // The reference set is not part of the storage, so whatever an earlier generation left in
        // this slot is released before the pointer is overwritten.
        gxTsSimpleSetRelease((GxTsSimpleSet**)&simple_structs[i]);
        simple_structs[i] = gxTsSimpleSetCreate(max_struct_size, pure_size);
        structs[i] = gxCreateSet(0, (int)sizeof(GxSet), elem_size, storage);
        GXDS_CHECK(method);
    }
    if (test_set_ops(iterations * 100) < 0) return -1;
    gxReleaseMemStorage(&storage);
    return 0;
}

// Each pass picks one pair, applies a clear, an addition or a removal to both, and checks the
// index, the payload, the free list and the counters. Values taken before the operation serve as
// the expected starting point. Passes that can't do their chosen operation go on to the next
// without the closing checks.
int GyCore_SetTest::test_set_ops(int ops) {
    static const char* const method = "GyCore_SetTest::test_set_ops";
    int max_elem_size = 0;
    for (int i = 0; i < struct_count; i++)
        max_elem_size = std::max(max_elem_size, ((GxSet*)structs[i])->elem_size);
    // One scratch element serves all the sets, so it takes the largest elem_size; fill_random
    // later writes the full elem_size of whichever set was drawn.
    std::vector<schar> buffer((size_t)max_elem_size);
    schar* buf = buffer.data();

    for (iter = 0; iter < ops; iter++) {
        struct_idx = (int)(word() % (unsigned)struct_count);
        GxSet* gxset = (GxSet*)structs[struct_idx];
        GxTsSimpleSet* sset = (GxTsSimpleSet*)simple_structs[struct_idx];
        // The reference's elem_size is one byte more than the payload it was created for, so the
        // byte is taken off before copying or comparing.
        int pure_elem_size = sset->elem_size - 1;
        int prev_total = gxset->total, prev_count = gxset->active_count;
        // The first tenth of the passes only adds, so that removals later find something to
        // remove. With ops = 1000 this covers iter 0 to 100. In that phase op is 0 or 1;
        // afterwards 2 and 3, the two removals, are drawn as well.
        bool adds_only = iter <= ops / 10;
        int op = (int)(word() % (adds_only ? 2u : 4u));
        // The first two links of the free list are saved before the operation, since an addition
        // must take the head and leave the second cell as the new head.
        GxSetElem* first_free = gxset->free_elems;
        GxSetElem* next_free = first_free ? first_free->next_free : nullptr;

        // About one pass in 200 clears the set once the adding phase is over. The short circuit
        // means no random number is drawn here during that phase, so reordering the condition
        // changes the whole sequence that follows.
        if (!adds_only && word() % 200 == 0) {
            gxClearSet(gxset);
            GXDS_CHECK(method);
            gxTsSimpleSetClear(sset);
            // Clearing resets the counters and the free list but has to keep the memory: a set
            // that had cells must now show them in free_blocks. Only a set with a previous total
            // of 0 may have no free blocks.
            GXDS_EXPECT(gxset->active_count == 0 && gxset->total == 0 && gxset->first == nullptr &&
                            gxset->free_elems == nullptr &&
                            (gxset->free_blocks != nullptr || prev_total == 0),
                        "gxset->active_count == 0 && gxset->total == 0 && gxset->first == 0 && "
                        "gxset->free_elems == 0 && (gxset->free_blocks != 0 || prev_total == 0)",
                        "gxClearSet doesn't remove all the elements", method);
            continue;
        }
        if (op < 2) {
            // The reference has a fixed capacity and the library set does not, so an addition is
            // skipped when the reference is full.
            if (sset->free_count == 0) continue;
            // The flags at the front of the scratch element become random too. An addition that
            // took them over from the caller, instead of setting the index itself, would fail the
            // flags check below.
            fill_random(buf, gxset->elem_size, 255);
            const schar* elem_data = buf + sizeof(int);
            GxSetElem* elem2 = nullptr;
            int pass_data = 0, idx = -1;
            if (op == 0) {
                elem2 = gxSetNew(gxset);
                GXDS_CHECK(method);
                GXDS_EXPECT(elem2 != nullptr, "elem2 != 0", "gxSetNew returned NULL pointer",
                            method);
            } else {
                pass_data = word() & 1;
                idx = gxSetAdd(gxset, pass_data ? (GxSetElem*)buf : nullptr, &elem2);
                GXDS_CHECK(method);
                // In a live element flags equals the element's index exactly, with no marker bits
                // set, so it can be compared directly with the returned index.
                GXDS_EXPECT(elem2 != nullptr && elem2->flags == idx,
                            "elem2 != 0 && elem2->flags == idx",
                            "gxSetAdd returned NULL pointer or a wrong index", method);
            }
            // Without source data the payload has to be written by hand, or a later removal would
            // compare unset bytes with the reference. The copy starts after the flags, because
            // overwriting them would lose the index.
            if (!pass_data) memcpy((schar*)elem2 + sizeof(int), elem_data, (size_t)pure_elem_size);
            idx = elem2->flags;
            // Both sides must hand out the same index, which ties them to the same order of reuse.
            // If 3 and then 7 are removed, the next addition has to return 7 and the one after it
            // 3.
            int idx0 = gxTsSimpleSetAdd(sset, elem_data);
            GxSetElem* elem3 = gxGetSetElem(gxset, idx);
            GXDS_CHECK(method);
            GXDS_EXPECT(elem3 && GX_IS_SET_ELEM(elem3) && idx == idx0 && elem3 == elem2 &&
                            (!pass_data || memcmp((schar*)elem3 + sizeof(int), elem_data,
                                                  (size_t)pure_elem_size) == 0),
                        "GX_IS_SET_ELEM(elem3) && idx == idx0 && elem3 == elem2 && (!pass_data || "
                        "memcmp( (char*)elem3 + sizeof(int), elem_data, pure_elem_size) == 0)",
                        "The added element is not correct", method);
            // With no free cell beforehand the set may have to grow, so the position of the new
            // element and the resulting list are left open. With exactly one free cell the element
            // must be that cell, but the new head isn't checked.
            GXDS_EXPECT((!first_free || elem3 == first_free) &&
                            (!next_free || gxset->free_elems == next_free) &&
                            gxset->active_count == prev_count + 1,
                        "(!first_free || elem3 == first_free) && (!next_free || gxset->free_elems "
                        "== next_free) && gxset->active_count == prev_count + 1",
                        "The free node list is modified incorrectly", method);
        } else {
            // The index is drawn from the full capacity, so it may lie past the slots used so far
            // or hit a removed one. Both cases are skipped by the tests that follow.
            int idx = (int)(word() % (unsigned)sset->max_count);
            if (sset->free_count == sset->max_count || idx >= sset->count) continue;
            const schar* elem_data = gxTsSimpleSetFind(sset, idx);
            if (!elem_data) continue;
            GxSetElem* elem = gxGetSetElem(gxset, idx);
            GXDS_CHECK(method);
            // The element is compared with the reference before removal, while both copies still
            // exist. This is where damage done to it by operations on other elements since it was
            // added would show.
            GXDS_EXPECT(elem && GX_IS_SET_ELEM(elem) && elem->flags == idx &&
                            memcmp((schar*)elem + sizeof(int), elem_data, (size_t)pure_elem_size) ==
                                0,
                        "GX_IS_SET_ELEM(elem) && elem->flags == idx && memcmp((char*)elem + "
                        "sizeof(int), elem_data, pure_elem_size) == 0",
                        "gxGetSetElem returned wrong element", method);
            // Removal by pointer and by index must leave the same state, so both share the checks
            // below.
            if (op == 2)
                gxSetRemoveByPtr(gxset, elem);
            else
                gxSetRemove(gxset, idx);
            GXDS_CHECK(method);
            gxTsSimpleSetRemove(sset, idx);
            // The pointer is still read after the removal because the cell stays in the set's
            // memory. It must no longer count as an element, yet keep its index in the masked
            // bits, so that it can be reused under the same number.
            GXDS_EXPECT(!GX_IS_SET_ELEM(elem) && !gxGetSetElem(gxset, idx) &&
                            (elem->flags & GX_SET_ELEM_IDX_MASK) == idx,
                        "!GX_IS_SET_ELEM(elem) && !gxGetSetElem(gxset, idx) && (elem->flags & "
                        "GX_SET_ELEM_IDX_MASK) == idx",
                        "gxSetRemove[ByPtr] didn't release the element properly", method);
            // The removed cell goes to the front of the free list and links to the former head,
            // which makes reuse last in, first out.
            GXDS_EXPECT(elem->next_free == first_free && gxset->free_elems == elem &&
                            gxset->active_count == prev_count - 1,
                        "elem->next_free == first_free && gxset->free_elems == elem && "
                        "gxset->active_count == prev_count - 1",
                        "The free node list has not been updated properly", method);
        }
        // total counts live and free cells together, so a removal lowers active_count but must not
        // lower total.
        GXDS_EXPECT(gxset->active_count == sset->max_count - sset->free_count &&
                        gxset->total >= gxset->active_count &&
                        (gxset->total == 0 || gxset->total >= prev_total),
                    "gxset->active_count == sset->max_count - sset->free_count && gxset->total >= "
                    "gxset->active_count && (gxset->total == 0 || gxset->total >= prev_total)",
                    "The total number of gxset elements is not correct", method);
        // The block check is given total rather than active_count, since removed cells still take
        // up room in the sequence blocks.
        if (test_seq_block_consistence(struct_idx, gxset, gxset->total) < 0) return -1;
        step_progress();
    }
    return 0;
}

// Does for graphs what the set test does for sets. A graph is itself a set of vertices and owns a
// second set, edges, so both are followed with the same free-list and counter checks, and changes
// to vertices are also checked for their effect on edges.
class GyCore_GraphTest : public GyCore_SimpleStructTest<GxTsSimpleGraph, gxTsSimpleGraphRelease> {
  public:
    GyCore_GraphTest()
        : GyCore_SimpleStructTest("ds-graph",
                                  "gxCreateGraph, gxClearGraph, gxGraphAddVtx, gxGraphRemoveVtx, "
                                  "gxGraphRemoveVtxByPtr, gxGraphAddEdge, gxGraphAddEdgeByPtr, "
                                  "gxGraphRemoveEdge, gxGraphRemoveEdgeByPtr, gxGraphVtxDegree, "
                                  "gxGraphVtxDegreeByPtr, gxGetGraphVtx, gxFindGraphEdge, "
                                  "gxFindGraphEdgeByPtr ") {}

  protected:
    int run_generation() override;
    int test_graph_ops(int ops);
    // Two existing vertices of the reference, the edge between them present or absent as
    // asked; false when ten draws found none.
    bool draw_vertex_pair(GxTsSimpleGraph* sgraph, bool edge_present, int* v_idx);
};

// Creates graph pairs in a fresh storage, with separate payload sizes for vertices and edges, and
// releases the storage after the random operations. Index 0 of the small arrays stands for
// vertices and index 1 for edges.
int GyCore_GraphTest::run_generation() {
    static const char* const method = "GyCore_GraphTest::run";
    storage = create_storage();
    for (int i = 0; i < struct_count; i++) {
        // Orientation alternates by slot and flips when gen changes parity: slot 0 is unoriented
        // for an even gen and oriented for an odd one. Even a single slot thus meets both kinds
        // over two successive generations.
        int oriented = (gen + i) & 1;
        const int heads[2] = {(int)sizeof(GxGraphVtx), (int)sizeof(GxGraphEdge)};
        int pure[2], sizes[2];
        for (int k = 0; k < 2; k++) {
            // Taking 1 off lets a draw of 1 produce an empty payload. The checks on pure_vtx_size
            // and pure_edge_size further down exist for that case.
            pure[k] = log_uniform(min_log_elem_size, max_log_elem_size) - 1;
            sizes[k] =
                std::min(alignUp(heads[k] + pure[k], (int)sizeof(void*)), maxElemSize(storage));
            // If the block limit reduced the record, the payload is cut to what remains after the
            // header, keeping the reference and the graph at the same length.
            pure[k] = std::min(pure[k], sizes[k] - heads[k]);
        }
        gxTsSimpleGraphRelease((GxTsSimpleGraph**)&simple_structs[i]);
        // The capacity is at least 1, because test_graph_ops uses it as a divisor when drawing a
        // vertex index.
        simple_structs[i] =
            gxTsSimpleGraphCreate(std::max(max_struct_size / 4, 1), pure[0], pure[1], oriented);
        // The orientation given to the graph must equal the one given to the reference, or edge
        // lookups and degrees could differ between the two.
        int flags = GX_SEQ_KIND_GRAPH | (oriented ? GX_GRAPH_FLAG_ORIENTED : 0);
        structs[i] = gxCreateGraph(flags, (int)sizeof(GxGraph), sizes[0], sizes[1], storage);
        GXDS_CHECK(method);
    }
    if (test_graph_ops(iterations * 10) < 0) return -1;
    gxReleaseMemStorage(&storage);
    return 0;
}

// The first existing vertex drawn is kept, and the remaining draws only look for a partner to it.
// Draws that hit a removed vertex, the same vertex or an unsuitable pair also use up the ten
// tries. On false v_idx[0] may already be set, so the caller must not use the pair.
bool GyCore_GraphTest::draw_vertex_pair(GxTsSimpleGraph* sgraph, bool edge_present, int* v_idx) {
    v_idx[0] = v_idx[1] = -1;
    for (int k = 0; k < 10; k++) {
        // The divisor is not zero because the caller first makes sure that at least two vertices
        // exist.
        int v = (int)(word() % (unsigned)sgraph->vtx->count);
        if (!gxTsSimpleGraphFindVertex(sgraph, v)) continue;
        if (v_idx[0] < 0) {
            v_idx[0] = v;
        } else if (v != v_idx[0] &&
                   (gxTsSimpleGraphFindEdge(sgraph, v_idx[0], v) != nullptr) == edge_present) {
            v_idx[1] = v;
            return true;
        }
    }
    return false;
}

// Each pass clears a graph, adds or removes a vertex, or adds or removes an edge, then repeats the
// step on the reference. The counters of both the vertex set and the edge set are saved first,
// since removing a vertex changes both.
int GyCore_GraphTest::test_graph_ops(int ops) {
    static const char* const method = "GyCore_GraphTest::test_graph_ops";
    int max_elem_size = 0;
    for (int i = 0; i < struct_count; i++) {
        GxGraph* graph = (GxGraph*)structs[i];
        // The scratch buffer holds a vertex at one time and an edge at another, so it needs the
        // larger of the two record sizes over all graphs.
        max_elem_size = std::max({max_elem_size, graph->elem_size, graph->edges->elem_size});
    }
    std::vector<schar> buffer((size_t)max_elem_size);
    schar* buf = buffer.data();

    for (iter = 0; iter < ops; iter++) {
        struct_idx = (int)(word() % (unsigned)struct_count);
        GxGraph* graph = (GxGraph*)structs[struct_idx];
        GxSet* edges = graph->edges;
        GxTsSimpleGraph* sgraph = (GxTsSimpleGraph*)simple_structs[struct_idx];
        int n = sgraph->vtx->max_count;
        int pure_vtx_size = sgraph->vtx->elem_size - 1;
        int pure_edge_size = sgraph->edge_size - 1;
        int prev_vtx_total = graph->total, prev_edge_total = edges->total;
        int prev_vtx_count = graph->active_count, prev_edge_count = edges->active_count;
        int vtx_count = n - sgraph->vtx->free_count;
        // 0 adds a vertex, 1 removes one, 2 adds an edge and 3 removes one. The value is drawn
        // before the chance of clearing and is ignored when the graph is cleared.
        int op = (int)(word() & 3);

        // Clearing can happen from the first pass on, and control then continues to the common
        // checks at the end of the loop, unlike in the set test.
        if (word() % 200 == 0) {
            gxClearGraph(graph);
            GXDS_CHECK(method);
            gxTsSimpleGraphClear(sgraph);
            GXDS_EXPECT(
                graph->active_count == 0 && graph->total == 0 && graph->first == nullptr &&
                    graph->free_elems == nullptr &&
                    (graph->free_blocks != nullptr || prev_vtx_total == 0),
                "graph->active_count == 0 && graph->total == 0 && graph->first == 0 && "
                "graph->free_elems == 0 && (graph->free_blocks != 0 || prev_vtx_total == 0)",
                "The graph is not empty after clearing", method);
            // Edges live in a set of their own, so clearing the vertices alone would leave them
            // behind; the same conditions are therefore required of both sets.
            GXDS_EXPECT(
                edges->active_count == 0 && edges->total == 0 && edges->first == nullptr &&
                    edges->free_elems == nullptr &&
                    (edges->free_blocks != nullptr || prev_edge_total == 0),
                "edges->active_count == 0 && edges->total == 0 && edges->first == 0 && "
                "edges->free_elems == 0 && (edges->free_blocks != 0 || prev_edge_total == 0)",
                "The graph is not empty after clearing", method);
        } else if (op == 0) {
            if (sgraph->vtx->free_count == 0) continue;
            GxSetElem* first_free = graph->free_elems;
            GxSetElem* next_free = first_free ? first_free->next_free : nullptr;
            // The whole record is filled, header included, so the later demand that first is null
            // and flags equals the index shows that these fields are set by the graph and not
            // copied from the caller.
            if (pure_vtx_size > 0) fill_random(buf, graph->elem_size, 255);
            const schar* vtx_data = buf + sizeof(GxGraphVtx);
            int idx0 = gxTsSimpleGraphAddVertex(sgraph, vtx_data);
            int pass_data = word() & 1;
            GxGraphVtx* vtx2 = nullptr;
            int idx = gxGraphAddVtx(graph, pass_data ? (GxGraphVtx*)buf : nullptr, &vtx2);
            GXDS_CHECK(method);
            // vtx2 + 1 is the first byte after the vertex header, where the payload starts. It is
            // filled here when no source was passed, so that a later removal can compare it with
            // the reference.
            if (!pass_data && pure_vtx_size > 0 && vtx2)
                memcpy(vtx2 + 1, vtx_data, (size_t)pure_vtx_size);
            GxGraphVtx* vtx3 = gxGetGraphVtx(graph, idx);
            GXDS_CHECK(method);
            // Stricter than either alternative alone: the index must be the reference's too.
            GXDS_EXPECT(vtx3 && GX_IS_SET_ELEM(vtx3) && vtx3->flags == idx &&
                            vtx3->first == nullptr && idx == idx0 && vtx3 == vtx2 &&
                            (!pass_data || pure_vtx_size == 0 ||
                             memcmp(vtx3 + 1, vtx_data, (size_t)pure_vtx_size) == 0),
                        "GX_IS_SET_ELEM(vtx3) && vtx3->flags == idx && vtx3->first == 0 && idx == "
                        "idx0 && vtx3 == vtx2 && (!pass_data || pure_vtx_size == 0 || "
                        "memcmp(vtx3 + 1, vtx + 1, pure_vtx_size) == 0)",
                        "The added element is not correct", method);
            GXDS_EXPECT((!first_free || first_free == (GxSetElem*)vtx3) &&
                            (!next_free || graph->free_elems == next_free) &&
                            graph->active_count == prev_vtx_count + 1,
                        "(!first_free || first_free == (GxSetElem*)vtx3) && (!next_free || "
                        "graph->free_elems == next_free) && graph->active_count == prev_vtx_count "
                        "+ 1",
                        "The free node list is modified incorrectly", method);
        } else if (op == 1) {
            int idx = (int)(word() % (unsigned)n);
            if (vtx_count == 0 || idx >= sgraph->vtx->count) continue;
            const schar* vtx_data = gxTsSimpleGraphFindVertex(sgraph, idx);
            if (!vtx_data) continue;
            GxSetElem* first_free = graph->free_elems;
            // The reference degree is read before either side removes the vertex, as its edges
            // disappear along with it.
            int vtx_degree0 = gxTsSimpleGraphVertexDegree(sgraph, idx);
            GxGraphVtx* vtx = gxGetGraphVtx(graph, idx);
            GXDS_CHECK(method);
            GXDS_EXPECT(
                vtx && GX_IS_SET_ELEM(vtx) && vtx->flags == idx &&
                    (pure_vtx_size == 0 || memcmp(vtx + 1, vtx_data, (size_t)pure_vtx_size) == 0),
                "GX_IS_SET_ELEM(vtx) && vtx->flags == idx && (pure_vtx_size == 0 || "
                "memcmp( vtx + 1, vtx_data, pure_vtx_size) == 0)",
                "gxGetGraphVtx returned wrong element", method);
            int vtx_degree;
            // The degree is queried through the same form, pointer or index, as the removal, and
            // has to come first while the vertex still exists.
            if (word() & 1) {
                vtx_degree = gxGraphVtxDegreeByPtr(graph, vtx);
                gxGraphRemoveVtxByPtr(graph, vtx);
            } else {
                vtx_degree = gxGraphVtxDegree(graph, idx);
                gxGraphRemoveVtx(graph, idx);
            }
            GXDS_CHECK(method);
            gxTsSimpleGraphRemoveVertex(sgraph, idx);
            GXDS_EXPECT(vtx_degree == vtx_degree0, "vtx_degree == vtx_degree0",
                        "Number of incident edges is different in two graph representations",
                        method);
            GXDS_EXPECT(!GX_IS_SET_ELEM(vtx) && !gxGetGraphVtx(graph, idx) &&
                            (vtx->flags & GX_SET_ELEM_IDX_MASK) == idx,
                        "!GX_IS_SET_ELEM(vtx) && !gxGetGraphVtx(graph, idx) && (vtx->flags & "
                        "GX_SET_ELEM_IDX_MASK) == idx",
                        "gxGraphRemoveVtx[ByPtr] didn't release the vertex properly", method);
            // Edges join two different vertices, so each incident edge counts once in the degree.
            // With 5 edges and a removed vertex of degree 2, exactly 3 must remain.
            GXDS_EXPECT(edges->active_count == prev_edge_count - vtx_degree,
                        "graph->edges->active_count == prev_edge_count - vtx_degree",
                        "gxGraphRemoveVtx[ByPtr] didn't remove all the incident edges (or removed "
                        "some extra)",
                        method);
            GXDS_EXPECT(((GxSetElem*)vtx)->next_free == first_free &&
                            graph->free_elems == (GxSetElem*)vtx &&
                            graph->active_count == prev_vtx_count - 1,
                        "((GxSetElem*)vtx)->next_free == first_free && graph->free_elems == "
                        "(GxSetElem*)vtx && graph->active_count == prev_vtx_count - 1",
                        "The free node list has not been updated properly", method);
        } else {
            bool adding = op == 2;
            if (vtx_count < 2) continue;
            GxSetElem* first_free = edges->free_elems;
            GxSetElem* next_free = first_free ? first_free->next_free : nullptr;
            int v_idx[2];
            // An addition needs a pair without an edge and a removal a pair with one, hence the
            // negated flag.
            if (!draw_vertex_pair(sgraph, !adding, v_idx)) continue;
            GxGraphEdge* edge = nullptr;
            GxGraphEdge* edge2 = nullptr;
            const schar* edge_data;
            int pass_data = 0;
            if (adding) {
                // The reference says the pair is not joined, and the graph has to agree before the
                // addition, because the result 1 expected below stands for a newly added edge.
                edge = gxFindGraphEdge(graph, v_idx[0], v_idx[1]);
                GXDS_CHECK(method);
                GXDS_EXPECT(edge == nullptr, "edge == 0", "Extra edge appeared in the graph",
                            method);
                // This has to come before the weight is set, as the fill covers the edge header as
                // well and would overwrite it.
                if (pure_edge_size > 0) fill_random(buf, edges->elem_size, 255);
                ((GxGraphEdge*)buf)->weight = (float)(v_idx[0] + v_idx[1]);
                edge_data = buf + sizeof(GxGraphEdge);
                pass_data = word() & 1;
            } else {
                edge_data = gxTsSimpleGraphFindEdge(sgraph, v_idx[0], v_idx[1]);
            }
            GxGraphVtx* vtx = gxGetGraphVtx(graph, v_idx[0]);
            GxGraphVtx* vtx2 = gxGetGraphVtx(graph, v_idx[1]);
            GXDS_CHECK(method);
            GXDS_EXPECT(
                vtx != nullptr && vtx2 != nullptr && vtx->flags == v_idx[0] &&
                    vtx2->flags == v_idx[1],
                "vtx != 0 && vtx2 != 0 && vtx->flags == v_idx[0] && vtx2->flags == v_idx[1]",
                "Some of the vertices are missing", method);
            // Drawn once per pass, so that the degree, search, add and remove calls all use the
            // same form, either vertex pointers or indices.
            bool by_ptr = word() & 1;
            int v_prev_degree[2], v_degree[2];
            auto degrees = [&](int* d) {
                d[0] =
                    by_ptr ? gxGraphVtxDegreeByPtr(graph, vtx) : gxGraphVtxDegree(graph, v_idx[0]);
                d[1] =
                    by_ptr ? gxGraphVtxDegreeByPtr(graph, vtx2) : gxGraphVtxDegree(graph, v_idx[1]);
            };
            auto find = [&]() {
                return by_ptr ? gxFindGraphEdgeByPtr(graph, vtx, vtx2)
                              : gxFindGraphEdge(graph, v_idx[0], v_idx[1]);
            };
            // An unoriented graph may store the two ends in either order, so the checks accept a
            // swapped pair there; an oriented one must keep the order given.
            bool oriented = GX_IS_GRAPH_ORIENTED(graph);
            if (adding) {
                degrees(v_prev_degree);
                const GxGraphEdge* src = pass_data ? (GxGraphEdge*)buf : nullptr;
                int res = by_ptr ? gxGraphAddEdgeByPtr(graph, vtx, vtx2, src, &edge2)
                                 : gxGraphAddEdge(graph, v_idx[0], v_idx[1], src, &edge2);
                degrees(v_degree);
                GXDS_CHECK(method);
                GXDS_EXPECT(res == 1 && edge2 != nullptr && GX_IS_SET_ELEM(edge2) &&
                                ((edge2->vtx[0] == vtx && edge2->vtx[1] == vtx2) ||
                                 (!oriented && edge2->vtx[0] == vtx2 && edge2->vtx[1] == vtx)) &&
                                (!pass_data || pure_edge_size == 0 ||
                                 memcmp(edge2 + 1, edge_data, (size_t)pure_edge_size) == 0),
                            "res == 1 && edge2 != 0 && GX_IS_SET_ELEM(edge2) && ((edge2->vtx[0] == "
                            "vtx && edge2->vtx[1] == vtx2) || (!GX_IS_GRAPH_ORIENTED(graph) && "
                            "edge2->vtx[0] == vtx2 && edge2->vtx[1] == vtx)) && (!pass_data || "
                            "pure_edge_size == 0 || memcmp( edge2 + 1, edge + 1, pure_edge_size ) "
                            "== 0)",
                            "The edge has been added incorrectly", method);
                // An edge added without a source gets its payload and weight here. The weight is
                // the sum of the two indices, 11 for vertices 3 and 8, and stays the same if the
                // ends are swapped, so the removal branch can recompute it from any drawn order.
                if (!pass_data) {
                    if (pure_edge_size > 0) memcpy(edge2 + 1, edge_data, (size_t)pure_edge_size);
                    edge2->weight = (float)(v_idx[0] + v_idx[1]);
                }
                // Both ends must gain one, in oriented graphs too: the degree counts incoming as
                // well as outgoing edges.
                GXDS_EXPECT(v_degree[0] == v_prev_degree[0] + 1 &&
                                v_degree[1] == v_prev_degree[1] + 1,
                            "v_degree[0] == v_prev_degree[0] + 1 && v_degree[1] == "
                            "v_prev_degree[1] + 1",
                            "The vertices lists have not been updated properly", method);
                gxTsSimpleGraphAddEdge(sgraph, v_idx[0], v_idx[1], edge_data);
                GXDS_EXPECT((!first_free || first_free == (GxSetElem*)edge2) &&
                                (!next_free || edges->free_elems == next_free) &&
                                edges->active_count == prev_edge_count + 1,
                            "(!first_free || first_free == (GxSetElem*)edge2) && (!next_free || "
                            "graph->edges->free_elems == next_free) && graph->edges->active_count "
                            "== prev_edge_count + 1",
                            "The free node list is modified incorrectly", method);
            } else {
                // The pointer is kept beyond the removal, where it is used to check that the cell
                // was marked free and put at the head of the free list.
                edge = find();
                degrees(v_prev_degree);
                GXDS_CHECK(method);
                // The edge may have been added many passes ago, so its weight and payload show
                // whether it survived the changes made since then.
                GXDS_EXPECT(edge != nullptr && edge->weight == v_idx[0] + v_idx[1] &&
                                ((edge->vtx[0] == vtx && edge->vtx[1] == vtx2) ||
                                 (!oriented && edge->vtx[1] == vtx && edge->vtx[0] == vtx2)) &&
                                (pure_edge_size == 0 ||
                                 memcmp(edge + 1, edge_data, (size_t)pure_edge_size) == 0),
                            "edge != 0 && edge->weight == v_idx[0] + v_idx[1] && ((edge->vtx[0] "
                            "== vtx && edge->vtx[1] == vtx2) || (!GX_IS_GRAPH_ORIENTED(graph) && "
                            "edge->vtx[1] == vtx && edge->vtx[0] == vtx2)) && (pure_edge_size == 0 "
                            "|| memcmp(edge + 1, edge_data, pure_edge_size) == 0)",
                            "An edge is missing or incorrect", method);
                if (by_ptr)
                    gxGraphRemoveEdgeByPtr(graph, vtx, vtx2);
                else
                    gxGraphRemoveEdge(graph, v_idx[0], v_idx[1]);
                // The two vertices are still in place, so the search can be repeated with the same
                // pointers or indices and must now find nothing.
                edge2 = find();
                degrees(v_degree);
                GXDS_CHECK(method);
                GXDS_EXPECT(!edge2 && !GX_IS_SET_ELEM(edge), "!edge2 && !GX_IS_SET_ELEM(edge)",
                            "The edge has not been removed from the edge set", method);
                GXDS_EXPECT(v_degree[0] == v_prev_degree[0] - 1 &&
                                v_degree[1] == v_prev_degree[1] - 1,
                            "v_degree[0] == v_prev_degree[0] - 1 && v_degree[1] == "
                            "v_prev_degree[1] - 1",
                            "The vertices lists have not been updated properly", method);
                gxTsSimpleGraphRemoveEdge(sgraph, v_idx[0], v_idx[1]);
                // The freed edge becomes the head of the edge set's own free list; the free list
                // of the vertices is separate and plays no part here.
                GXDS_EXPECT(edges->free_elems == (GxSetElem*)edge &&
                                edges->free_elems->next_free == first_free &&
                                edges->active_count == prev_edge_count - 1,
                            "graph->edges->free_elems == (GxSetElem*)edge && "
                            "graph->edges->free_elems->next_free == first_free && "
                            "graph->edges->active_count == prev_edge_count - 1",
                            "The free edge list has not been modified properly", method);
            }
        }
        // A total of 0 is allowed because a cleared graph also arrives here; in other cases the
        // vertex total may not fall below its earlier value.
        GXDS_EXPECT(graph->active_count == sgraph->vtx->max_count - sgraph->vtx->free_count &&
                        graph->total >= graph->active_count &&
                        (graph->total == 0 || graph->total >= prev_vtx_total),
                    "graph->active_count == sgraph->vtx->max_count - sgraph->vtx->free_count && "
                    "graph->total >= graph->active_count && (graph->total == 0 || graph->total >= "
                    "prev_vtx_total)",
                    "The total number of graph vertices is not correct", method);
        GXDS_EXPECT(edges->total >= edges->active_count &&
                        (edges->total == 0 || edges->total >= prev_edge_total),
                    "graph->edges->total >= graph->edges->active_count && (graph->edges->total == "
                    "0 || graph->edges->total >= prev_edge_total)",
                    "The total number of graph vertices is not correct", method);
        // Vertices and edges are stored in separate sequences, so the blocks of each are checked
        // against their own total.
        if (test_seq_block_consistence(struct_idx, graph, graph->total) < 0 ||
            test_seq_block_consistence(struct_idx, edges, edges->total) < 0)
            return -1;
        step_progress();
    }
    return 0;
}

} // namespace

// The test classes are in the unnamed namespace and can't be named from another source file, so
// they have to be registered here.
BASEPROBE_TEST(dsSetTest, GyCore_SetTest)
BASEPROBE_TEST(dsGraphTest, GyCore_GraphTest)
