// The first DCT of a process: one fresh process per measurement (dxt_first_call.py runs it
// many times). Prints, in microseconds, the first forward DCT of a 1 x n double row, the
// second, and the best of 200 later ones; with "dft" a complex DFT of the same length runs
// first (its time printed too); last the page faults of the first DCT.
//   dxt_first_call [n] [dft]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gycore/array.h"
#include "gycore/dxt.h"

namespace {

long pageFaults() {
    rusage r;
    getrusage(RUSAGE_SELF, &r);
    return r.ru_minflt + r.ru_majflt;
}

double microseconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 4096;
    const bool dft_first = argc > 2 && std::strcmp(argv[2], "dft") == 0;
    if (n < 1 || n > (1 << 24)) {
        std::fprintf(stderr, "dxt_first_call: the length must be in 1 .. 2^24\n");
        return 1;
    }
    std::vector<double> x(n), y(n), z(2 * (size_t)n), spectrum(2 * (size_t)n);
    for (int i = 0; i < n; i++) x[i] = (i * 37 % 101) / 50.0 - 1;
    for (int i = 0; i < 2 * n; i++) z[i] = (i * 53 % 97) / 48.0 - 1;
    GxMat a = gxMat(1, n, GX_64FC1, x.data()), b = gxMat(1, n, GX_64FC1, y.data());
    GxMat c = gxMat(1, n, GX_64FC2, z.data()), d = gxMat(1, n, GX_64FC2, spectrum.data());
    double dft = 0;
    if (dft_first) {
        const auto t0 = std::chrono::steady_clock::now();
        gxDFT(&c, &d, GX_DXT_FORWARD, 0);
        dft = microseconds(t0);
    }
    const long faults = pageFaults();
    auto t0 = std::chrono::steady_clock::now();
    gxDCT(&a, &b, GX_DXT_FORWARD);
    const double first = microseconds(t0);
    const long first_faults = pageFaults() - faults;
    t0 = std::chrono::steady_clock::now();
    gxDCT(&a, &b, GX_DXT_FORWARD);
    const double second = microseconds(t0);
    double later = 1e30;
    for (int i = 0; i < 200; i++) {
        t0 = std::chrono::steady_clock::now();
        gxDCT(&a, &b, GX_DXT_FORWARD);
        later = std::min(later, microseconds(t0));
    }
    std::printf("%.2f %.2f %.2f %.2f %ld\n", dft, first, second, later, first_faults);
    return 0;
}
