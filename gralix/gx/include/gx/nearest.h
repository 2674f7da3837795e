// gx, plain interface: nearest-neighbour search over the rows of a matrix.
//
// Points are the rows of a one-channel GX_32FC1 or GX_64FC1 matrix. A feature tree refers
// to the matrix it was built over (the caller keeps it alive and unchanged); an LSH index
// copies what it is given. Distances are Euclidean. Searches write, per query row, the
// indices of the k nearest points found (nearest first; -1 with distance DBL_MAX where
// fewer were found) into a GX_32SC1 matrix and their distances into a GX_64FC1 matrix,
// both of queries x k.
#pragma once

#include "gycore/types.h"

struct GxFeatureTree;
struct GxLSH;

// ---- feature trees --------------------------------------------------------------------

// A k-d tree: cells split at the median of their widest coordinate, leaves of up to ten
// points. Searches visit leaves nearest-cell-first and stop after emax leaves (emax <= 0:
// exact search).
GxFeatureTree* gxCreateKDTree(GxMat* desc);
// A spill tree: nodes split at the median of the projections on the line through two far
// points; points within tau of the split go to both sides unless a side would then hold
// more than rho of the node's points; leaves hold at most naive points. Searches visit up
// to emax leaves nearest-split-first.
GxFeatureTree* gxCreateSpillTree(const GxMat* raw_data, int naive = 50, double rho = 0.7,
                                 double tau = 0.1);
void gxReleaseFeatureTree(GxFeatureTree* tr);

// The k nearest stored points of every row of query (same depth and columns as the tree's
// points); results and dist are queries x k.
void gxFindFeatures(GxFeatureTree* tr, const GxMat* query, GxMat* results, GxMat* dist, int k,
                    int emax = 20);
// The number of stored points inside the box bounds_min <= p <= bounds_max (two rows of
// the points' depth and columns); writes at most out_indices' element count of their
// indices into it (GX_32SC1). k-d trees only.
int gxFindFeaturesBoxed(GxFeatureTree* tr, GxMat* bounds_min, GxMat* bounds_max,
                        GxMat* out_indices);

// ---- locality-sensitive hashing -------------------------------------------------------

// An index of up to n points of dimension d (type GX_32FC1 or GX_64FC1): L hash tables,
// each keyed by k projections on Gaussian directions cut into bins of width r, drawn from
// a generator seeded with seed.
GxLSH* gxCreateMemoryLSH(int d, int n, int L = 10, int k = 10, int type = GX_64FC1, double r = 4,
                         int64 seed = -1);
void gxReleaseLSH(GxLSH** lsh);
// The number of points stored.
unsigned int gxLSHSize(GxLSH* lsh);
// Adds the rows of data; indices (GX_32SC1, one per row, may be null) gets their indices.
void gxLSHAdd(GxLSH* lsh, const GxMat* data, GxMat* indices = nullptr);
// The k nearest among the points sharing a bucket with each query, over the query's
// buckets table by table up to emax occupied buckets.
void gxLSHQuery(GxLSH* lsh, const GxMat* query_points, GxMat* indices, GxMat* dist, int k,
                int emax);
