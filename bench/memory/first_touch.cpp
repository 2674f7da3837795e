// Allocation and first fill of a fresh rows x cols matrix (8UC3 or 32FC1) in a fresh process:
// prints, in milliseconds, the first allocation and fill, its page faults, and the best of
// `repeats` later rounds of allocation, fill and release.
//   first_touch rows cols 8UC3|32FC1 [repeats]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gycore/mat.hpp"

namespace {

long pageFaults() {
    rusage r;
    getrusage(RUSAGE_SELF, &r);
    return r.ru_minflt + r.ru_majflt;
}

// Milliseconds taken by a fresh matrix and a fill of all its bytes.
double allocateAndFill(int rows, int cols, int type) {
    const auto t0 = std::chrono::steady_clock::now();
    gx::Mat m(rows, cols, type);
    std::memset(m.data, 1, m.total() * m.elemSize());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: first_touch rows cols 8UC3|32FC1 [repeats]\n");
        return 1;
    }
    const int rows = std::atoi(argv[1]), cols = std::atoi(argv[2]);
    const int repeats = argc > 4 ? std::atoi(argv[4]) : 20;
    const bool bytes = std::strcmp(argv[3], "8UC3") == 0;
    if (!bytes && std::strcmp(argv[3], "32FC1") != 0) {
        std::fprintf(stderr, "first_touch: the type is 8UC3 or 32FC1\n");
        return 1;
    }
    if (rows < 1 || cols < 1 || rows > 100000 || cols > 100000 || repeats < 1) {
        std::fprintf(stderr, "first_touch: sizes must be in 1 .. 100000, repeats positive\n");
        return 1;
    }
    const int type = bytes ? GX_8UC3 : GX_32FC1;
    const long faults = pageFaults();
    const double first = allocateAndFill(rows, cols, type);
    const long first_faults = pageFaults() - faults;
    double later = 1e30;
    for (int i = 0; i < repeats; i++) later = std::min(later, allocateAndFill(rows, cols, type));
    std::printf("%.3f %ld %.3f\n", first, first_faults, later);
    return 0;
}
