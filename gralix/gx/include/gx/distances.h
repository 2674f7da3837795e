// gx: the distance types of line fitting and of the earth mover's distance.
#pragma once

#define GX_DIST_USER -1
#define GX_DIST_L1 1
#define GX_DIST_L2 2
#define GX_DIST_C 3
#define GX_DIST_L12 4
#define GX_DIST_FAIR 5
#define GX_DIST_WELSCH 6
#define GX_DIST_HUBER 7
