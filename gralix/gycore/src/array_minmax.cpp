// Smallest and largest element with their locations.
#include "array_impl.hpp"

// Scans one channel, or an image's channel of interest, once in row-major order and tracks both
// extremes in double, whatever the element depth. Strict comparisons keep the first of equal
// elements: in 3, 7, 7 the maximum is reported at x = 1. Each output pointer may be null. When
// nothing is visited, because the array is empty or the mask is all zero, the values are 0 and the
// locations (-1, -1).
void gxMinMaxLoc(const GxArr* arr, double* min_val, double* max_val, GxPoint* min_loc,
                 GxPoint* max_loc, const GxArr* mask) {
    gx::arr::View v[2];
    v[0] = gx::arr::describe(arr, true);
    if (GX_MAT_CN(v[0].type) != 1)
        GX_ERROR(GX_ERR_BAD_CHANNELS,
                 "The array must have a single channel or a channel of interest");
    int n = 1;
    if (mask) v[n++] = gx::arr::describeMask(mask, v[0]);
    double lo = 0, hi = 0;
    GxPoint lo_at(-1, -1), hi_at(-1, -1);
    bool found = false;
    int y = 0;
    gx::arr::withDepth(v[0].type, [&](auto tag) {
        using T = decltype(tag);
        // Rows are not joined here, since x and y would otherwise stop being the column and the
        // row.
        gx::arr::forEachRow(n, v, false, [&](uchar** p, const size_t* st, int len) {
            const uchar* s = p[0];
            const uchar* m = n > 1 ? p[1] : nullptr;
            for (int x = 0; x < len; x++, s += st[0], m += m ? st[1] : 0) {
                if (m && !*m) continue;
                double val = (double)gx::arr::load<T>(s);
                if (!found) {
                    lo = hi = val;
                    lo_at = hi_at = GxPoint(x, y);
                    found = true;
                } else if (val < lo) {
                    lo = val;
                    lo_at = GxPoint(x, y);
                } else if (val > hi) {
                    hi = val;
                    hi_at = GxPoint(x, y);
                }
            }
            y++;
        });
    });
    if (min_val) *min_val = lo;
    if (max_val) *max_val = hi;
    if (min_loc) *min_loc = lo_at;
    if (max_loc) *max_loc = hi_at;
}
