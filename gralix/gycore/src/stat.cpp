// Reductions: sum, count of non-zeros, mean, mean and deviation, norms.
#include <algorithm>
#include <cfloat>

#include "arithm_impl.hpp"

namespace {

using gx::ew::View;

// Per-channel sums of f(x) over the elements under the mask, and their count.
template <typename F> int accumulate(const View& v, const GxArr* mask, double* sums, F f) {
    int count = 0;
    // All four sums are cleared whatever the channel count, because toScalar reads all four.
    for (int c = 0; c < 4; c++) sums[c] = 0;
    if (GX_MAT_CN(v.type) > 4) GX_ERROR(GX_ERR_BAD_CHANNELS, "At most 4 channels are supported");
    gx::ew::forEachElem(v, mask, [&](const auto* x, int cn) {
        for (int c = 0; c < cn; c++) sums[c] += f((double)x[c], c);
        // Counts elements and not channel values, so it is the right divisor for each channel's
        // mean.
        count++;
    });
    return count;
}

GxScalar toScalar(const double* v) {
    return GxScalar(v[0], v[1], v[2], v[3]);
}

// Norm of the elements of one view (or of a - b when b is given) under the mask.
double norm(const View& a, const View* b, int type, const GxArr* mask) {
    // The views are packed without gaps and the mask goes last: slot 1 without b, slot 2 with it.
    // This is why the loop finds it at n - 1.
    View v[3] = {a, b ? *b : View(), View()};
    int n = b ? 2 : 1;
    if (mask) v[n++] = gx::arr::describeMask(mask, a);
    const int cn = GX_MAT_CN(a.type);
    double result = 0;
    gx::arr::withDepth(a.type, [&](auto zero) {
        using T = decltype(zero);
        gx::arr::forEachRow(n, v, true, [&](uchar** p, const size_t* st, int len) {
            for (int i = 0; i < len; i++) {
                // One mask value decides for all channels of the element, and any non-zero value
                // selects it.
                if (mask && !p[n - 1][st[n - 1] * i]) continue;
                const T* x = (const T*)(p[0] + st[0] * i);
                // b is read with the element type of a, so both must have the same type; gxNorm
                // checks this with requireLike before it calls here.
                const T* y = b ? (const T*)(p[1] + st[1] * i) : nullptr;
                for (int c = 0; c < cn; c++) {
                    // The subtraction is done in double, so two distant 32-bit integers cannot
                    // overflow.
                    double d = std::fabs(y ? (double)x[c] - y[c] : (double)x[c]);
                    if (type == GX_C)
                        result = std::max(result, d);
                    else
                        result += type == GX_L1 ? d : d * d;
                }
            }
        });
    });
    return type == GX_L2 ? std::sqrt(result) : result;
}

} // namespace

GxScalar gxSum(const GxArr* arr) {
    double sums[4];
    accumulate(gx::ew::operand(arr), nullptr, sums, [](double x, int) { return x; });
    return toScalar(sums);
}

int gxCountNonZero(const GxArr* arr) {
    View v = gx::ew::operand(arr);
    // Only count[0] is returned, so further channels would be lost without notice.
    if (GX_MAT_CN(v.type) != 1)
        GX_ERROR(GX_ERR_BAD_CHANNELS, "The array must have a single channel (or a COI)");
    double count[4];
    accumulate(v, nullptr, count, [](double x, int) { return x != 0 ? 1.0 : 0.0; });
    return (int)count[0];
}

GxScalar gxAvg(const GxArr* arr, const GxArr* mask) {
    GxScalar mean;
    // With no place for the deviation, gxAvgSdv stops after its first pass.
    gxAvgSdv(arr, &mean, nullptr, mask);
    return mean;
}

void gxAvgSdv(const GxArr* arr, GxScalar* mean, GxScalar* std_dev, const GxArr* mask) {
    View v = gx::ew::operand(arr);
    double m[4], sq[4];
    int count = accumulate(v, mask, m, [](double x, int) { return x; });
    // If the mask selects nothing, mean and deviation are 0 instead of a division by zero. The
    // divisor is the full count: for {1, 3} the mean is 2 and the deviation sqrt((1 + 1) / 2) = 1.
    for (int c = 0; c < 4; c++) m[c] = count ? m[c] / count : 0;
    if (mean) *mean = toScalar(m);
    if (!std_dev) return;
    // Second pass over the deviations: no cancellation for data far from zero.
    accumulate(v, mask, sq, [&](double x, int c) { return (x - m[c]) * (x - m[c]); });
    for (int c = 0; c < 4; c++) sq[c] = count ? std::sqrt(sq[c] / count) : 0;
    *std_dev = toScalar(sq);
}

double gxNorm(const GxArr* a, const GxArr* b, int norm_type, const GxArr* mask) {
    int type = norm_type & GX_NORM_MASK;
    if (type != GX_C && type != GX_L1 && type != GX_L2)
        GX_ERROR(GX_ERR_BAD_FLAG, "Unknown norm type");
    View va = gx::ew::operand(a);
    // With a single array GX_RELATIVE has no effect.
    if (!b) return norm(va, nullptr, type, mask);
    View vb = gx::ew::operand(b);
    gx::ew::requireLike(va, vb);
    double n = norm(va, &vb, type, mask);
    // The small term keeps the divisor above zero when b is all zeros. For L1 with a = {3, 5} and
    // b = {2, 2} the result is about (1 + 3) / (2 + 2) = 1.
    if (norm_type & GX_RELATIVE) n /= norm(vb, nullptr, type, mask) + DBL_EPSILON;
    return n;
}
