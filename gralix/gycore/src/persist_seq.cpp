// Persistent sequences: a map of the sequence's flags, its element layout "dt" and its
// elements as one flow sequence; trees of sequences as a list of such maps with levels. The layout
// is the element type of the flags, else the "dt" attribute given to gxWrite, else the element's
// bytes ("12u"). Graphs: a map of the flags, the vertex count, the vertices' and edges' data
// layouts (their bytes beyond the heads, when there are any), the vertex data and the edges
// as (start, end, weight, data) records, the vertices numbered in index order.
#include <algorithm>
#include <cstring>

#include "gycore/datastruct.h"
#include "gycore/graph.h"
#include "persist_impl.hpp"

namespace gx {
namespace persist {

namespace {

const char* const kSeqTypeName = GX_TYPE_NAME_SEQ;
const char* const kTreeTypeName = "gx-sequence-tree";
// Elements read into the sequence per step.
constexpr int kChunk = 256;

std::string seqLayout(const GxSeq* seq, const GxAttrList* attr) {
    int eltype = GX_SEQ_ELTYPE(seq);
    if (eltype != GX_SEQ_ELTYPE_GENERIC && GX_ELEM_SIZE(eltype) == seq->elem_size &&
        GX_MAT_DEPTH(eltype) <= GX_64F) {
        std::string dt(1, "ucwsifd"[GX_MAT_DEPTH(eltype)]);
        return GX_MAT_CN(eltype) > 1 ? std::to_string(GX_MAT_CN(eltype)) + dt : dt;
    }
    if (const char* dt = gxAttrValue(attr, "dt")) {
        if (gxCalcElemSize(dt) != seq->elem_size)
            GX_ERROR(GX_ERR_BAD_ARG, "The \"dt\" attribute does not match the element size");
        return dt;
    }
    return std::to_string(seq->elem_size) + "u";
}

int isSeq(const void* p) {
    return GX_IS_SEQ(p) && GX_SEQ_KIND((const GxSeq*)p) != GX_SEQ_KIND_GRAPH;
}

// Sequences live in their memory storage: releasing one only clears the pointer.
void releaseSeq(void** p) {
    *p = nullptr;
}

// Flags, layout and elements of one sequence into the open map.
void writeSeqFields(GxFileStorage* fs, const GxSeq* seq, const GxAttrList* attributes) {
    std::string dt = seqLayout(seq, attributes);
    gxWriteInt(fs, "flags", seq->flags & ~GX_MAGIC_MASK);
    gxWriteString(fs, "dt", dt.c_str());
    gxStartWriteStruct(fs, "data", GX_NODE_SEQ | GX_NODE_FLOW);
    GxSeqReader reader;
    gxStartReadSeq(seq, &reader);
    for (int i = 0; i < seq->total; i++) {
        gxWriteRawData(fs, reader.ptr, 1, dt.c_str());
        GX_NEXT_SEQ_ELEM(seq->elem_size, reader);
    }
    gxEndWriteStruct(fs);
}

// seq, its h_next siblings and (depth first) their v_next children, with their levels.
void writeTreeLevel(GxFileStorage* fs, const GxSeq* seq, int level, const GxAttrList* attr) {
    for (; seq; seq = seq->h_next) {
        gxStartWriteStruct(fs, nullptr, GX_NODE_MAP);
        gxWriteInt(fs, "level", level);
        writeSeqFields(fs, seq, attr);
        gxEndWriteStruct(fs);
        if (seq->v_next) writeTreeLevel(fs, seq->v_next, level + 1, attr);
    }
}

// With the attribute "recursive" (not "0") the sequence is written with its h_next and
// v_next links as a tree.
void writeSeq(GxFileStorage* fs, const char* name, const void* p, GxAttrList attributes) {
    const GxSeq* seq = (const GxSeq*)p;
    const char* recursive = gxAttrValue(&attributes, "recursive");
    if (recursive && std::strcmp(recursive, "0") != 0) {
        gxStartWriteStruct(fs, name, GX_NODE_MAP, kTreeTypeName);
        gxStartWriteStruct(fs, "sequences", GX_NODE_SEQ);
        writeTreeLevel(fs, seq, 0, &attributes);
        gxEndWriteStruct(fs);
    } else {
        gxStartWriteStruct(fs, name, GX_NODE_MAP, kSeqTypeName);
        writeSeqFields(fs, seq, &attributes);
    }
    gxEndWriteStruct(fs);
}

GxSeq* readSeqFields(const GxFileStorage* fs, const GxFileNode* node, GxMemStorage* storage) {
    const GxFileNode* flags = gxGetFileNodeByName(fs, node, "flags");
    const char* dt = gxReadStringByName(fs, node, "dt", nullptr);
    const GxFileNode* data = gxGetFileNodeByName(fs, node, "data");
    if (!flags || !GX_NODE_IS_INT(flags->tag) || !dt || !data)
        parseError(fs, node->line, "a sequence needs \"flags\", \"dt\" and \"data\"");
    int fields = 0, elem_size = 0;
    try {
        fields = rawFieldCount(dt);
        elem_size = gxCalcElemSize(dt);
    } catch (const gx::Exception&) {
        parseError(fs, node->line, gx::format("\"%s\" is not an element layout", dt));
    }
    int values = gxGetFileNodeCount(data);
    if (values % fields) parseError(fs, node->line, "the data do not fill whole elements");
    int seq_flags = flags->data.i & ~GX_MAGIC_MASK;
    if ((seq_flags & GX_SEQ_KIND_MASK) == GX_SEQ_KIND_GRAPH)
        parseError(fs, node->line, "a graph is not a plain sequence");
    GxSeq* seq = gxCreateSeq(seq_flags, (int)sizeof(GxSeq), elem_size, storage);
    std::vector<schar> buf((size_t)kChunk * elem_size);
    for (int done = 0, total = values / fields; done < total;) {
        int n = std::min(kChunk, total - done);
        readRawValues(fs, data, done * fields, n * fields, buf.data(), dt);
        gxSeqPushMulti(seq, buf.data(), n);
        done += n;
    }
    return seq;
}

void* readSeq(GxFileStorage* fs, GxFileNode* node) {
    return readSeqFields(fs, node, objectStorage(fs));
}

// Rebuilds the links: a sequence one level deeper than the one before is its first
// v_next child; one at the same level (or back up the tree) follows the last sequence of
// that level as h_next.
void* readTree(GxFileStorage* fs, GxFileNode* node) {
    GxMemStorage* storage = objectStorage(fs);
    const GxFileNode* list = gxGetFileNodeByName(fs, node, "sequences");
    if (!list || !GX_NODE_IS_SEQ(list->tag) || list->data.seq.count == 0)
        parseError(fs, node->line, "a sequence tree needs a non-empty \"sequences\" list");
    std::vector<GxSeq*> last; // the latest sequence of each level
    GxSeq* root = nullptr;
    for (int i = 0; i < list->data.seq.count; i++) {
        const GxFileNode* item = list->data.seq.items + i;
        int level = gxReadIntByName(fs, item, "level", -1);
        if (level < 0 || level > (int)last.size())
            parseError(fs, item->line, "bad level in a sequence tree");
        GxSeq* seq = readSeqFields(fs, item, storage);
        if (level < (int)last.size()) {
            last[level]->h_next = seq;
            seq->h_prev = last[level];
            last.resize(level + 1);
            last[level] = seq;
        } else {
            if (level > 0) {
                last[level - 1]->v_next = seq;
                seq->v_prev = last[level - 1];
            }
            last.push_back(seq);
        }
        if (i == 0) root = seq;
    }
    return root;
}

void* cloneSeq(const void* p) {
    return gxCloneSeq((const GxSeq*)p);
}

// Trees are read by their type name; writing goes through the sequence type.
int isNever(const void*) {
    return 0;
}

// ---- graphs ------------------------------------------------------------------------------

// Bytes of a vertex or an edge beyond its head, as a layout ("" when there are none).
std::string extraLayout(int elem_size, size_t head) {
    int extra = elem_size - (int)head;
    return extra > 0 ? std::to_string(extra) + "u" : std::string();
}

int isGraph(const void* p) {
    return GX_IS_GRAPH(p);
}

void writeGraph(GxFileStorage* fs, const char* name, const void* p, GxAttrList) {
    const GxGraph* graph = (const GxGraph*)p;
    std::string vdt = extraLayout(graph->elem_size, sizeof(GxGraphVtx));
    std::string edt = extraLayout(graph->edges->elem_size, sizeof(GxGraphEdge));
    // Vertices are numbered in index order, skipping removed ones.
    std::vector<int> number((size_t)graph->total, -1);
    int count = 0;
    for (int i = 0; i < graph->total; i++)
        if (gxGetGraphVtx(graph, i)) number[i] = count++;
    gxStartWriteStruct(fs, name, GX_NODE_MAP, GX_TYPE_NAME_GRAPH);
    gxWriteInt(fs, "flags", graph->flags & ~GX_MAGIC_MASK);
    gxWriteInt(fs, "vertex_count", count);
    gxWriteString(fs, "vertex_dt", vdt.c_str(), 1);
    gxWriteString(fs, "edge_dt", edt.c_str(), 1);
    gxStartWriteStruct(fs, "vertices", GX_NODE_SEQ | GX_NODE_FLOW);
    for (int i = 0; i < graph->total && !vdt.empty(); i++)
        if (const GxGraphVtx* vtx = gxGetGraphVtx(graph, i))
            gxWriteRawData(fs, vtx + 1, 1, vdt.c_str());
    gxEndWriteStruct(fs);
    gxStartWriteStruct(fs, "edges", GX_NODE_SEQ | GX_NODE_FLOW);
    for (int i = 0; i < graph->edges->total; i++) {
        const GxGraphEdge* edge = (const GxGraphEdge*)gxGetSetElem(graph->edges, i);
        if (!edge) continue;
        int ends[] = {number[edge->vtx[0]->flags & GX_SET_ELEM_IDX_MASK],
                      number[edge->vtx[1]->flags & GX_SET_ELEM_IDX_MASK]};
        gxWriteRawData(fs, ends, 2, "i");
        gxWriteRawData(fs, &edge->weight, 1, "f");
        if (!edt.empty()) gxWriteRawData(fs, edge + 1, 1, edt.c_str());
    }
    gxEndWriteStruct(fs);
    gxEndWriteStruct(fs);
}

// The byte count of a layout read from a file (0 for ""), refused beyond the limit.
int layoutBytes(const GxFileStorage* fs, const GxFileNode* node, const char* dt, int limit) {
    if (!*dt) return 0;
    int bytes = -1;
    try {
        bytes = gxCalcElemSize(dt);
    } catch (const gx::Exception&) {
    }
    if (bytes <= 0 || bytes > limit)
        parseError(fs, node->line, gx::format("\"%s\" is not a data layout of a graph", dt));
    return bytes;
}

void* readGraph(GxFileStorage* fs, GxFileNode* node) {
    const GxFileNode* flags = gxGetFileNodeByName(fs, node, "flags");
    const GxFileNode* vcount = gxGetFileNodeByName(fs, node, "vertex_count");
    const char* vdt = gxReadStringByName(fs, node, "vertex_dt", nullptr);
    const char* edt = gxReadStringByName(fs, node, "edge_dt", nullptr);
    const GxFileNode* vertices = gxGetFileNodeByName(fs, node, "vertices");
    const GxFileNode* edges = gxGetFileNodeByName(fs, node, "edges");
    if (!flags || !GX_NODE_IS_INT(flags->tag) || !vcount || !GX_NODE_IS_INT(vcount->tag) ||
        vcount->data.i < 0 || vcount->data.i > GX_SET_ELEM_IDX_MASK || !vdt || !edt || !vertices ||
        !edges)
        parseError(fs, node->line,
                   "a graph needs \"flags\", \"vertex_count\", \"vertex_dt\", \"edge_dt\", "
                   "\"vertices\" and \"edges\"");
    const int limit = GX_STORAGE_BLOCK_SIZE / 4;
    int vbytes = layoutBytes(fs, node, vdt, limit), ebytes = layoutBytes(fs, node, edt, limit);
    int vfields = vbytes ? rawFieldCount(vdt) : 0, efields = 3 + (ebytes ? rawFieldCount(edt) : 0);
    int nv = vcount->data.i, nvalues = gxGetFileNodeCount(edges);
    if (gxGetFileNodeCount(vertices) != (int64_t)nv * vfields || nvalues % efields)
        parseError(fs, node->line, "the vertex or edge data do not match the layouts");
    auto round = [](int n) { return (n + (int)sizeof(void*) - 1) & -(int)sizeof(void*); };
    GxGraph* graph = gxCreateGraph(flags->data.i & ~GX_MAGIC_MASK, (int)sizeof(GxGraph),
                                   round((int)sizeof(GxGraphVtx) + vbytes),
                                   round((int)sizeof(GxGraphEdge) + ebytes), objectStorage(fs));
    for (int i = 0; i < nv; i++) {
        GxGraphVtx* vtx;
        gxGraphAddVtx(graph, nullptr, &vtx);
        if (vbytes) readRawValues(fs, vertices, i * vfields, vfields, vtx + 1, vdt);
    }
    for (int i = 0; i < nvalues / efields; i++) {
        int ends[2];
        float weight;
        readRawValues(fs, edges, i * efields, 2, ends, "i");
        readRawValues(fs, edges, i * efields + 2, 1, &weight, "f");
        if (ends[0] < 0 || ends[0] >= nv || ends[1] < 0 || ends[1] >= nv || ends[0] == ends[1])
            parseError(fs, node->line, "a graph edge joins no two vertices of the graph");
        GxGraphEdge* edge;
        if (!gxGraphAddEdge(graph, ends[0], ends[1], nullptr, &edge))
            parseError(fs, node->line, "a graph edge is repeated");
        edge->weight = weight;
        if (ebytes) readRawValues(fs, edges, i * efields + 3, efields - 3, edge + 1, edt);
    }
    return graph;
}

void* cloneGraph(const void* p) {
    return gxCloneGraph((const GxGraph*)p);
}

const GxType seq_type(kSeqTypeName, isSeq, releaseSeq, readSeq, writeSeq, cloneSeq);
const GxType tree_type(kTreeTypeName, isNever, releaseSeq, readTree, writeSeq);
const GxType graph_type(GX_TYPE_NAME_GRAPH, isGraph, releaseSeq, readGraph, writeGraph, cloneGraph);

} // namespace
} // namespace persist
} // namespace gx
