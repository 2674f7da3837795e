// gx, plain interface: spatial and central moments of images and of polygons.
#pragma once

#include "gycore/types.h"

// Spatial moments m_pq = sum x^p y^q f(x, y) up to order 3, the central moments mu_pq
// about the centroid (mu00 = m00, mu10 = mu01 = 0 are not stored) and 1 / sqrt(|m00|)
// (0 when m00 is 0).
struct GxMoments {
    double m00, m10, m01, m20, m11, m02, m30, m21, m12, m03;
    double mu20, mu11, mu02, mu30, mu21, mu12, mu03;
    double inv_sqrt_m00;
};

// Moments of a one-channel image (8U, 8S, 16U, 16S, 32F or 64F; an image's channel of
// interest; binary: every non-zero pixel counts 1), or of the polygon a point sequence or a
// one-row / one-column point matrix (GX_32SC2 or GX_32FC2) describes, by Green's theorem
// over the region it encloses (m00 is then its area, made positive whatever the turn).
void gxMoments(const GxArr* arr, GxMoments* moments, int binary = 0);

// The moment of x order p and y order q (p, q >= 0, p + q <= 3; else GX_ERR_OUT_OF_RANGE):
// spatial m_pq; central mu_pq (mu00 = m00, mu10 = mu01 = 0); normalised central
// nu_pq = mu_pq / m00^((p + q) / 2 + 1), through inv_sqrt_m00.
double gxGetSpatialMoment(const GxMoments* moments, int x_order, int y_order);
double gxGetCentralMoment(const GxMoments* moments, int x_order, int y_order);
double gxGetNormalizedCentralMoment(const GxMoments* moments, int x_order, int y_order);

// The seven moments invariant under translation, scale and rotation (hu7 changes sign
// under reflection).
struct GxHuMoments {
    double hu1, hu2, hu3, hu4, hu5, hu6, hu7;
};
void gxGetHuMoments(const GxMoments* moments, GxHuMoments* hu_moments);
