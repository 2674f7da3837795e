// Sparse n-dimensional arrays of gycore, plain interface.
//
// A GxSparseMat keeps only the elements that were created: each is a node in a hash table
// keyed by its indices. The hash of indices i0 .. i(d-1) starts at h = i0 and takes
// h = h * 0x5BD1E995 + ik for each further index (unsigned 32-bit arithmetic); callers
// may pass it precomputed. A node's value starts zeroed and stays stored until the
// element is removed, whatever it holds (a node may hold 0). The element functions of
// gycore/array.h (gxPtr*D, gxGet*D, gxSet*D, gxClearND) accept sparse matrices: reads of a
// missing element give 0, writes create it.
#pragma once

#include "gycore/error.h"
#include "gycore/types.h"

struct GxSet; // see gycore/graph.h

struct GxSparseNode {
    int flags;          // the node's slot in the matrix's node set
    unsigned hashval;   // hash of the indices
    GxSparseNode* next; // next node of the same bucket
};

struct GxSparseMat {
    int type; // GX_SPARSE_MAT_MAGIC_VAL | element type
    int dims;
    int* refcount; // always null: the nodes belong to the header
    int hdr_refcount;
    GxSet* heap; // the nodes; heap->active_count is their number
    void** hashtable;
    int hashsize;  // buckets, a power of two
    int valoffset; // bytes from a node to its value
    int idxoffset; // bytes from a node to its indices
    int size[GX_MAX_DIM];
};

#define GX_IS_SPARSE_MAT_HDR(m)                                                                    \
    ((m) != nullptr && (((const GxSparseMat*)(m))->type & GX_MAGIC_MASK) == GX_SPARSE_MAT_MAGIC_VAL)
#define GX_IS_SPARSE_MAT(m) GX_IS_SPARSE_MAT_HDR(m)

// The value and the indices of a node.
#define GX_NODE_VAL(mat, node) ((void*)((uchar*)(node) + (mat)->valoffset))
#define GX_NODE_IDX(mat, node) ((int*)((uchar*)(node) + (mat)->idxoffset))

#define GX_SPARSE_HASH_SCALE 0x5BD1E995u

// The hash of dims indices.
inline unsigned gxSparseHash(const int* idx, int dims) {
    unsigned h = dims > 0 ? (unsigned)idx[0] : 0u;
    for (int i = 1; i < dims; i++) h = h * GX_SPARSE_HASH_SCALE + (unsigned)idx[i];
    return h;
}

// dims 1 to GX_MAX_DIM, every size at least 1; no elements.
GxSparseMat* gxCreateSparseMat(int dims, const int* sizes, int type);
// Frees the header and every node; *mat = null.
void gxReleaseSparseMat(GxSparseMat** mat);
// A deep copy (the same nodes, zero values included).
GxSparseMat* gxCloneSparseMat(const GxSparseMat* mat);
// Removes every node.
void gxClearSparseMat(GxSparseMat* mat);
// Number of nodes.
int gxSparseMatNodeCount(const GxSparseMat* mat);

// The node of idx (hashval: its hash, null to compute it), null when missing unless
// create_node makes it (zeroed). Indices out of range raise GX_ERR_OUT_OF_RANGE.
GxSparseNode* gxSparseMatNode(GxSparseMat* mat, const int* idx, int create_node,
                              const unsigned* precalc_hash = nullptr);
// Removes the node of idx if there is one.
void gxSparseMatRemove(GxSparseMat* mat, const int* idx, const unsigned* precalc_hash = nullptr);

// Walks the nodes bucket by bucket; the order stays fixed while no node is added or
// removed. Removing the current node ends the walk's validity.
struct GxSparseMatIterator {
    GxSparseMat* mat;
    GxSparseNode* node;
    int curidx; // bucket of node
};

// The first node (null when there is none).
GxSparseNode* gxInitSparseMatIterator(const GxSparseMat* mat, GxSparseMatIterator* iterator);
// The next node, or null after the last.
inline GxSparseNode* gxGetNextSparseNode(GxSparseMatIterator* it) {
    if (it->node && it->node->next) return it->node = it->node->next;
    for (int i = it->curidx + 1; i < it->mat->hashsize; i++) {
        GxSparseNode* node = (GxSparseNode*)it->mat->hashtable[i];
        if (node) {
            it->curidx = i;
            return it->node = node;
        }
    }
    it->curidx = it->mat->hashsize;
    return it->node = nullptr;
}
