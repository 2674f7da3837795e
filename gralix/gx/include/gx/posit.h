// gx, plain interface: pose of a known rigid object from one perspective image (POSIT).
#pragma once

#include "gycore/types.h"

struct GxPOSITObject;

// The object's points (at least 4, not all in one plane), the first the reference point of
// the translation. Errors: null points GX_ERR_NULL_POINTER; fewer than 4 points
// GX_ERR_BAD_SIZE; coplanar points GX_ERR_BAD_ARG.
GxPOSITObject* gxCreatePOSITObject(const GxPoint3D32f* points, int point_count);
// The rotation (row-major 3 x 3) and translation taking object coordinates to camera
// coordinates, for image points relative to the principal point (pixels) and focal_length
// (pixels). The scaled-orthographic pose is corrected by the points' depths until no corrected
// image coordinate moves by more than criteria.epsilon pixels (GX_TERMCRIT_EPS) or for
// criteria.max_iter rounds (GX_TERMCRIT_ITER).
void gxPOSIT(GxPOSITObject* object, const GxPoint2D32f* image_points, double focal_length,
             GxTermCriteria criteria, float* rotation, float* translation);
// Frees the object and clears the pointer; null is allowed.
void gxReleasePOSITObject(GxPOSITObject** object);
