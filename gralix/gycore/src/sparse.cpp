// Sparse n-dimensional arrays: nodes in a set of the matrix's own memory storage, found
// through a hash table of chained buckets that doubles when it fills.
#include <cstring>

#include "gycore/array.h"
#include "gycore/graph.h"
#include "gycore/sparse.h"

namespace {

// Must be a power of two, since buckets are picked with hash & (size - 1). growTable only doubles
// the size, so that holds from then on.
constexpr int kInitialHashSize = 64;

// Works only when a is a power of two, as ~(a - 1) then clears just the low bits: alignUp(13, 8)
// is 20 & ~7 = 16, and alignUp(16, 8) stays 16.
size_t alignUp(size_t n, size_t a) {
    return (n + a - 1) & ~(a - 1);
}

// Raises an error on a bad header and drops const, so that read-only entry points can share the
// code that works on a plain pointer.
GxSparseMat* checked(const GxSparseMat* mat) {
    if (!GX_IS_SPARSE_MAT_HDR(mat)) GX_ERROR(GX_ERR_BAD_ARG, "Bad sparse matrix header");
    return const_cast<GxSparseMat*>(mat);
}

void** newTable(int size) {
    void** table = (void**)gxAlloc(sizeof(void*) * (size_t)size);
    std::memset(table, 0, sizeof(void*) * (size_t)size);
    return table;
}

// Re-links every node into a table of twice the size.
void growTable(GxSparseMat* mat) {
    int size = mat->hashsize * 2;
    // The new table is allocated before the old one is touched, so an error raised here leaves the
    // matrix as it was.
    void** table = newTable(size);
    for (int i = 0; i < mat->hashsize; i++) {
        GxSparseNode* node = (GxSparseNode*)mat->hashtable[i];
        while (node) {
            // Taken first, because linking the node into its new bucket overwrites node->next.
            GxSparseNode* next = node->next;
            // The stored hash is enough, so no index is hashed again. A node with hash 70 sits in
            // bucket 70 & 63 = 6 of 64 and moves to bucket 70 & 127 = 70 of 128.
            int b = (int)(node->hashval & (unsigned)(size - 1));
            node->next = (GxSparseNode*)table[b];
            table[b] = node;
            node = next;
        }
    }
    gxFree_(mat->hashtable);
    mat->hashtable = table;
    mat->hashsize = size;
}

void checkIndices(const GxSparseMat* mat, const int* idx) {
    if (!idx) GX_ERROR(GX_ERR_NULL_POINTER, "Null index pointer");
    // The unsigned comparison catches both ends at once: an index of -1 turns into 4294967295,
    // which is above any size.
    for (int i = 0; i < mat->dims; i++)
        if ((unsigned)idx[i] >= (unsigned)mat->size[i])
            GX_ERROR(GX_ERR_OUT_OF_RANGE, "index is out of range");
}

bool sameIndices(const GxSparseMat* mat, const GxSparseNode* node, const int* idx) {
    return std::memcmp(GX_NODE_IDX(mat, node), idx, sizeof(int) * (size_t)mat->dims) == 0;
}

} // namespace

GxSparseMat* gxCreateSparseMat(int dims, const int* sizes, int type) {
    if (dims < 1 || dims > GX_MAX_DIM) GX_ERROR(GX_ERR_BAD_SIZE, "Bad number of dimensions");
    if (!sizes) GX_ERROR(GX_ERR_NULL_POINTER, "Null pointer to the sizes");
    for (int i = 0; i < dims; i++)
        if (sizes[i] <= 0) GX_ERROR(GX_ERR_BAD_SIZE, "Non-positive dimension size");
    // Keeps only the element type bits, so a caller such as gxCloneSparseMat may pass the type
    // field of another header with its magic value still in it.
    type = GX_MAT_TYPE(type);
    if (GX_MAT_DEPTH(type) > GX_64F) GX_ERROR(GX_ERR_BAD_DEPTH, "Unsupported element depth");
    GxSparseMat* mat = (GxSparseMat*)gxAlloc(sizeof(GxSparseMat));
    std::memset(mat, 0, sizeof(*mat));
    mat->type = GX_SPARSE_MAT_MAGIC_VAL | type;
    mat->dims = dims;
    mat->hdr_refcount = 1;
    std::memcpy(mat->size, sizes, sizeof(int) * (size_t)dims);
    // A node is one block: the GxSparseNode header, the value aligned for a double, then the
    // indices aligned for an int. A 3-byte value at offset 16, for example, would put the indices
    // at alignUp(19, 4) = 20. The total is rounded to pointer size so that nodes laid side by side
    // keep their links aligned.
    mat->valoffset = (int)alignUp(sizeof(GxSparseNode), sizeof(double));
    mat->idxoffset = (int)alignUp((size_t)mat->valoffset + GX_ELEM_SIZE(type), sizeof(int));
    int node_size = (int)alignUp((size_t)mat->idxoffset + sizeof(int) * dims, sizeof(void*));
    GxMemStorage* storage = gxCreateMemStorage(0);
    // Until the function returns, nobody else knows of the storage or the header, so a failure in
    // either allocation has to free both before the error goes on.
    try {
        mat->heap = gxCreateSet(0, (int)sizeof(GxSet), node_size, storage);
        mat->hashtable = newTable(kInitialHashSize);
    } catch (...) {
        gxReleaseMemStorage(&storage);
        gxFree_(mat);
        throw;
    }
    mat->hashsize = kInitialHashSize;
    return mat;
}

// Frees the matrix whatever hdr_refcount says; counting is left to the caller. A null matrix is
// accepted, and the caller's pointer is cleared at the end.
void gxReleaseSparseMat(GxSparseMat** pmat) {
    if (!pmat) GX_ERROR(GX_ERR_NULL_POINTER, "Null pointer to a sparse matrix pointer");
    GxSparseMat* mat = *pmat;
    if (!mat) return;
    checked(mat);
    GxMemStorage* storage = mat->heap->storage;
    gxReleaseMemStorage(&storage);
    gxFree_(mat->hashtable);
    gxFree_(mat);
    *pmat = nullptr;
}

GxSparseMat* gxCloneSparseMat(const GxSparseMat* src) {
    checked(src);
    GxSparseMat* dst = gxCreateSparseMat(src->dims, src->size, src->type);
    size_t esz = GX_ELEM_SIZE(src->type);
    try {
        GxSparseMatIterator it;
        for (GxSparseNode* n = gxInitSparseMatIterator(src, &it); n; n = gxGetNextSparseNode(&it)) {
            // Passing the stored hash saves computing it again and keeps nodes findable that were
            // added under a caller's own hash.
            GxSparseNode* copy = gxSparseMatNode(dst, GX_NODE_IDX(src, n), 1, &n->hashval);
            std::memcpy(GX_NODE_VAL(dst, copy), GX_NODE_VAL(src, n), esz);
        }
    } catch (...) {
        gxReleaseSparseMat(&dst);
        throw;
    }
    return dst;
}

void gxClearSparseMat(GxSparseMat* mat) {
    checked(mat);
    // The table keeps the size it has grown to, but its buckets must be zeroed, or they would
    // still lead to nodes the set has taken back.
    gxClearSet(mat->heap);
    std::memset(mat->hashtable, 0, sizeof(void*) * (size_t)mat->hashsize);
}

int gxSparseMatNodeCount(const GxSparseMat* mat) {
    return checked(mat)->heap->active_count;
}

// Looks the element up and, if create_node is set, adds it when absent. A precalculated hash is
// used as given, so the same indices must come with the same hash each time, or the lookup misses
// the existing node and a second one is made.
GxSparseNode* gxSparseMatNode(GxSparseMat* mat, const int* idx, int create_node,
                              const unsigned* precalc_hash) {
    checked(mat);
    checkIndices(mat, idx);
    unsigned h = precalc_hash ? *precalc_hash : gxSparseHash(idx, mat->dims);
    int b = (int)(h & (unsigned)(mat->hashsize - 1));
    for (GxSparseNode* n = (GxSparseNode*)mat->hashtable[b]; n; n = n->next)
        if (n->hashval == h && sameIndices(mat, n, idx)) return n;
    if (!create_node) return nullptr;
    // Keeps the average chain at one node or less: with 64 buckets the 65th node triggers the
    // growth. The bucket number depends on the table size and must be worked out again afterwards.
    if (mat->heap->active_count >= mat->hashsize) {
        growTable(mat);
        b = (int)(h & (unsigned)(mat->hashsize - 1));
    }
    GxSparseNode* node = (GxSparseNode*)gxSetNew(mat->heap);
    node->hashval = h;
    std::memcpy(GX_NODE_IDX(mat, node), idx, sizeof(int) * (size_t)mat->dims);
    // A newly created element reads as zero, just like an absent one.
    std::memset(GX_NODE_VAL(mat, node), 0, GX_ELEM_SIZE(mat->type));
    node->next = (GxSparseNode*)mat->hashtable[b];
    mat->hashtable[b] = node;
    return node;
}

void gxSparseMatRemove(GxSparseMat* mat, const int* idx, const unsigned* precalc_hash) {
    checked(mat);
    checkIndices(mat, idx);
    unsigned h = precalc_hash ? *precalc_hash : gxSparseHash(idx, mat->dims);
    // link addresses the pointer that leads to the current node, either the bucket slot or the
    // previous node's next, so removing the head of a chain needs no special case. Indices that
    // are not stored leave the matrix unchanged.
    GxSparseNode** link = (GxSparseNode**)&mat->hashtable[h & (unsigned)(mat->hashsize - 1)];
    for (; *link; link = &(*link)->next) {
        GxSparseNode* n = *link;
        if (n->hashval == h && sameIndices(mat, n, idx)) {
            *link = n->next;
            gxSetRemoveByPtr(mat->heap, n);
            return;
        }
    }
}

GxSparseNode* gxInitSparseMatIterator(const GxSparseMat* mat, GxSparseMatIterator* it) {
    if (!it) GX_ERROR(GX_ERR_NULL_POINTER, "Null iterator pointer");
    it->mat = checked(mat);
    // Null node and index -1 stand for the position before the first bucket, so the ordinary
    // advance also finds the first node.
    it->node = nullptr;
    it->curidx = -1;
    return gxGetNextSparseNode(it);
}
