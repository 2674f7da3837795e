// Curves and contour trees of gycore: the kind and flags of point sequences, the contour
// and chain headers, and the walk over trees of headers linked by h_prev / h_next
// (siblings) and v_prev / v_next (parent, first child).
#pragma once

#include "gycore/datastruct.h"

// Sequence kinds and their flags.
#define GX_SEQ_KIND_CURVE (1 << GX_SEQ_KIND_SHIFT)
#define GX_SEQ_KIND_BIN_TREE (2 << GX_SEQ_KIND_SHIFT)
#define GX_SEQ_FLAG_CLOSED (1 << GX_SEQ_FLAG_SHIFT)
#define GX_SEQ_FLAG_SIMPLE (2 << GX_SEQ_FLAG_SHIFT)
#define GX_SEQ_FLAG_CONVEX (4 << GX_SEQ_FLAG_SHIFT)
#define GX_SEQ_FLAG_HOLE (8 << GX_SEQ_FLAG_SHIFT)

// Element types of point sequences beyond the matrix types: 8-direction chain codes and
// pointers to elements of another sequence.
#define GX_SEQ_ELTYPE_POINT GX_32SC2
#define GX_SEQ_ELTYPE_CODE GX_8UC1
#define GX_SEQ_ELTYPE_PPOINT GX_MAKETYPE(GX_USRTYPE1, 1)

#define GX_SEQ_POLYLINE (GX_SEQ_KIND_CURVE | GX_SEQ_ELTYPE_POINT)
#define GX_SEQ_POLYGON (GX_SEQ_FLAG_CLOSED | GX_SEQ_POLYLINE)
#define GX_SEQ_CHAIN (GX_SEQ_KIND_CURVE | GX_SEQ_ELTYPE_CODE)
#define GX_SEQ_CHAIN_CONTOUR (GX_SEQ_FLAG_CLOSED | GX_SEQ_CHAIN)

#define GX_IS_SEQ_CURVE(seq) (GX_SEQ_KIND(seq) == GX_SEQ_KIND_CURVE)
#define GX_IS_SEQ_CLOSED(seq) (((seq)->flags & GX_SEQ_FLAG_CLOSED) != 0)
#define GX_IS_SEQ_HOLE(seq) (((seq)->flags & GX_SEQ_FLAG_HOLE) != 0)
#define GX_IS_SEQ_POINT_SET(seq) (GX_SEQ_ELTYPE(seq) == GX_32SC2 || GX_SEQ_ELTYPE(seq) == GX_32FC2)

// A contour: a closed curve with its bounding rectangle and the colour it was found in.
struct GxContour : GxSeq {
    GxRect rect;
    int color;
    int reserved[3];
};

// A chain: a closed curve of 8-direction codes (0 = +x, counting counter-clockwise in
// image coordinates, so 2 = -y) from origin.
struct GxChain : GxSeq {
    GxPoint origin;
};

// Pre-order walk over a tree: a node, then its children (v_next), then its siblings
// (h_next); going up (v_prev) where a level ends. The walk stays within max_level levels
// below the first node and does not go above it.
struct GxTreeNodeIterator {
    const void* node;
    int level;
    int max_level;
};

void gxInitTreeNodeIterator(GxTreeNodeIterator* iterator, const void* first, int max_level);
// The current node (null at the end), moving the iterator to the next one.
void* gxNextTreeNode(GxTreeNodeIterator* iterator);
// The current node, moving the iterator to the previous one.
void* gxPrevTreeNode(GxTreeNodeIterator* iterator);

// Tree nodes are headers that start as GxSeq does (flags, header size, four links).
// Links node in as the first child of parent; the children of frame (the tree's frame,
// which is not part of the tree) get no parent link.
void gxInsertNodeIntoTree(void* node, void* parent, void* frame);
// Unlinks node from its siblings and its parent (or frame).
void gxRemoveNodeFromTree(void* node, void* frame);
