// gx, plain interface: contours of binary images and their chain codes.
#pragma once

#include "gycore/curves.h"
#include "gycore/types.h"

// Retrieval modes.
#define GX_RETR_EXTERNAL 0 // the outer borders of the components that touch the background
#define GX_RETR_LIST 1     // every border, as one list
#define GX_RETR_CCOMP 2    // outer borders on top, the holes of each below it
#define GX_RETR_TREE 3     // the whole nesting of borders and holes

// Approximation methods.
#define GX_CHAIN_CODE 0             // GxChain: the start point and 8-direction codes
#define GX_CHAIN_APPROX_NONE 1      // every border pixel
#define GX_CHAIN_APPROX_SIMPLE 2    // the ends of horizontal, vertical and diagonal runs
#define GX_CHAIN_APPROX_TC89_L1 3   // dominant points by the L1 curvature
#define GX_CHAIN_APPROX_TC89_KCOS 4 // dominant points by the k-cosine curvature

// Borders of the non-zero regions of an 8-bit one-channel image (components are
// 8-connected, holes 4-connected; the image is read as if framed by zeros and is not
// changed). The contours go into storage as GxContour (GxChain for GX_CHAIN_CODE) headers
// of header_size bytes, points shifted by offset; holes carry GX_SEQ_FLAG_HOLE. Each border
// is traced from its first pixel in raster order, outer borders counter-clockwise on the
// screen. *first_contour receives the first top-level contour (null when none); the
// others follow through h_next, children through v_next. Returns the number of contours.
int gxFindContours(GxArr* image, GxMemStorage* storage, GxSeq** first_contour,
                   int header_size = (int)sizeof(GxContour), int mode = GX_RETR_LIST,
                   int method = GX_CHAIN_APPROX_SIMPLE, GxPoint offset = GxPoint(0, 0));

// Turns chains (recursive: the whole tree below and beside src_seq) into point contours by
// the method, keeping their links; chains shorter than minimal_perimeter codes are left out
// (with their children). parameter is unused. Returns the first contour.
GxSeq* gxApproxChains(GxSeq* src_seq, GxMemStorage* storage, int method = GX_CHAIN_APPROX_SIMPLE,
                      double parameter = 0, int minimal_perimeter = 0, int recursive = 0);
