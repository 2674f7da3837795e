// gx, plain interface: the earth mover's distance between two weighted signatures.
#pragma once

#include "gx/distances.h"
#include "gycore/types.h"

// Ground distance between the feature parts of two signature rows.
typedef float (*GxDistanceFunction)(const float* a, const float* b, void* userdata);

// Signatures are GX_32FC1 matrices of one row per element: its weight (elements of weight
// <= 0 take no part), then its features (the same number in both). The ground distance is
// GX_DIST_L1, GX_DIST_L2 or GX_DIST_C between feature vectors, or with GX_DIST_USER either
// distance_func (called with the addresses of the rows' feature parts in the signatures) or
// cost_matrix (rows x rows GX_32FC1). The result is the cost of the cheapest transport of
// the smaller total weight divided by that weight; flow (rows x rows GX_32FC1) receives the
// transport. With lower_bound and equal total weights under a built-in distance, the
// distance between the signatures' centroids bounds the result from below: when it reaches
// *lower_bound it is returned without solving, otherwise it is stored in *lower_bound.
float gxCalcEMD2(const GxArr* signature1, const GxArr* signature2, int distance_type,
                 GxDistanceFunction distance_func = nullptr, const GxArr* cost_matrix = nullptr,
                 GxArr* flow = nullptr, float* lower_bound = nullptr, void* userdata = nullptr);
