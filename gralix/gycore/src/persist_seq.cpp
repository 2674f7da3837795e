// Persistent sequences: a map of the sequence's flags, its element layout "dt" and its
// elements as one flow sequence. The layout is the element type of the flags, else the
// "dt" attribute given to gxWrite, else the element's bytes ("12u"). Reading needs the
// memory storage given when the file storage was opened.
#include <algorithm>

#include "gycore/datastruct.h"
#include "persist_impl.hpp"

namespace gx {
namespace persist {

namespace {

const char* const kSeqTypeName = "gx-sequence";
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

void writeSeq(GxFileStorage* fs, const char* name, const void* p, GxAttrList attributes) {
    const GxSeq* seq = (const GxSeq*)p;
    std::string dt = seqLayout(seq, &attributes);
    gxStartWriteStruct(fs, name, GX_NODE_MAP, kSeqTypeName);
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
    gxEndWriteStruct(fs);
}

void* readSeq(GxFileStorage* fs, GxFileNode* node) {
    GxMemStorage* storage = gxGetFileStorageMemStorage(fs);
    if (!storage)
        GX_ERROR(GX_ERR_NULL_POINTER, "Reading a sequence needs the storage's memory storage");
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

void* cloneSeq(const void* p) {
    return gxCloneSeq((const GxSeq*)p);
}

const GxType seq_type(kSeqTypeName, isSeq, releaseSeq, readSeq, writeSeq, cloneSeq);

} // namespace
} // namespace persist
} // namespace gx
