// Persistent sequences: a map of the sequence's flags, its element layout "dt" and its
// elements as one flow sequence; trees of sequences as a list of such maps with levels. The layout
// is the element type of the flags, else the "dt" attribute given to gxWrite, else the element's
// bytes ("12u"). Reading needs the memory storage given when the file storage was opened.
#include <algorithm>
#include <cstring>

#include "gycore/datastruct.h"
#include "persist_impl.hpp"

namespace gx {
namespace persist {

namespace {

const char* const kSeqTypeName = "gx-sequence";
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

GxMemStorage* storageOf(GxFileStorage* fs) {
    GxMemStorage* storage = gxGetFileStorageMemStorage(fs);
    if (!storage)
        GX_ERROR(GX_ERR_NULL_POINTER, "Reading a sequence needs the storage's memory storage");
    return storage;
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
    return readSeqFields(fs, node, storageOf(fs));
}

// Rebuilds the links: a sequence one level deeper than the one before is its first
// v_next child; one at the same level (or back up the tree) follows the last sequence of
// that level as h_next.
void* readTree(GxFileStorage* fs, GxFileNode* node) {
    GxMemStorage* storage = storageOf(fs);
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

const GxType seq_type(kSeqTypeName, isSeq, releaseSeq, readSeq, writeSeq, cloneSeq);
const GxType tree_type(kTreeTypeName, isNever, releaseSeq, readTree, writeSeq);

} // namespace
} // namespace persist
} // namespace gx
