#include "gxmemorylimit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

double gxMemoryLimit() {
    double limit = (double)sysconf(_SC_PHYS_PAGES) * (double)sysconf(_SC_PAGESIZE);
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit r;
        if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
            limit = std::min(limit, (double)r.rlim_cur);
    }
    return limit;
}

std::string gxByteText(double bytes) {
    const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    int unit = 0;
    while (bytes >= 1000 && unit + 1 < (int)(sizeof(units) / sizeof(units[0]))) {
        bytes /= 1000;
        unit++;
    }
    char text[32];
    snprintf(text, sizeof(text), unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

long long gxSpanPlacements(int side, int multiple, int mirror) {
    long long count = 0;
    for (long long d = 1; multiple * d <= side; d++) {
        if (mirror > 0 && mirror * d > side) break;
        long long last = side - multiple * d;
        if (mirror > 0) last = std::min(last, (side - mirror * d) / 2);
        count += last + 1;
    }
    return count;
}

namespace {

// Tilted features with x + a dx <= W, y + a dx + c dy <= H and x >= c dy (x <= W / 2 when
// mirrored).
long long tiltedPlacements(int W, int H, int a, int c, bool symmetric) {
    long long count = 0;
    for (long long dx = 1; a * dx <= W; dx++) {
        const long long xmax = symmetric ? std::min(W - a * dx, (long long)W / 2) : W - a * dx;
        for (long long dy = 1;; dy++) {
            const long long nx = xmax - c * dy + 1, ny = H - a * dx - c * dy + 1;
            if (nx <= 0 || ny <= 0) break;
            count += nx * ny;
        }
    }
    return count;
}

} // namespace

long long gxHaarFeatureCount(int W, int H, int mode, bool symmetric) {
    // upright: x and y multiples of dx and dy, the mirror condition's multiple of dx, the
    // lowest mode
    struct Upright {
        int xs, ys, mirror, mode;
    } const upright[] = {{2, 1, 2, 0}, {1, 2, 1, 0}, {3, 1, 3, 0}, {1, 3, 1, 0},
                         {4, 1, 4, 1}, {1, 4, 1, 1}, {2, 2, 2, 0}, {3, 3, 3, 1}};
    // tilted: the multiples of dx and dy along the two diagonals
    struct Tilted {
        int a, c;
    } const tilted[] = {{2, 1}, {1, 2}, {3, 1}, {1, 3}, {4, 1}, {1, 4}};
    long long count = 0;
    for (const Upright& k : upright)
        if (mode >= k.mode)
            count +=
                gxSpanPlacements(W, k.xs, symmetric ? k.mirror : 0) * gxSpanPlacements(H, k.ys);
    if (mode >= 2)
        for (const Tilted& k : tilted) count += tiltedPlacements(W, H, k.a, k.c, symmetric);
    return count;
}
