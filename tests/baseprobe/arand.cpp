// Test of gx::RNG::fill: independence from how an array is cut into pieces, ranges,
// chi-square fit of the histograms and, for wide uniform ranges, the volume of the unit ball.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "baseprobe.hpp"
#include "gycore/arithm.hpp"
#include "gycore/rng.h"

namespace {

// 0.01 times these bound the chi-square measure of n degrees of freedom, n = 1 .. 31.
const float chi2_table[] = {3.841f, 5.991f, 7.815f, 9.488f, 11.07f, 12.59f, 14.07f, 15.51f,
                            16.92f, 18.31f, 19.68f, 21.03f, 21.03f, 22.36f, 23.69f, 25.0f,
                            26.3f,  27.59f, 28.87f, 30.14f, 31.41f, 32.67f, 33.92f, 35.17f,
                            36.42f, 37.65f, 38.89f, 40.11f, 41.34f, 42.56f, 43.77f};

// Up to 30 degrees of freedom the table gives the bound at index n - 1; above that a formula takes
// over. For n = 999 it gives about 1073.4, which the caller scales to about 10.73.
double chi2_bound(int n) {
    GX_Assert(n >= 1);
    if (n <= 30) return chi2_table[n - 1];
    return n + 1.64 * std::sqrt(2. * n) + 1.126399999999887;
}

// Chi-square measure of a histogram against the uniform or the normal shape; true when it
// stays within the bound.
bool check_rng_histogram(const std::vector<int>& hist, double scale, int dist, double* bound,
                         double* measure) {
    const int n = (int)hist.size();
    double sum = 0;
    for (int h : hist) sum += h;
    // The scale must be one over the number of counted values, so that the observed shares add up
    // to 1 like the expected ones. An empty histogram fails here.
    GX_Assert(fabs(1. / sum - scale) < FLT_EPSILON);
    std::vector<float> expected(n, 1.f / n);
    if (dist == gx::RNG::NORMAL) {
        double centre = (n - 1) * 0.5, esum = 0;
        for (int i = 0; i < n; i++) {
            // Maps the outer bins to x = -2.83 and 2.83, where exp(-x * x) is exp(-8). That is the
            // normal curve at four deviations from the mean, the same span the caller uses for its
            // bins.
            double x = 2 * std::sqrt(2.) * (i - centre) / centre;
            expected[i] = (float)std::exp(-x * x);
            esum += expected[i];
        }
        // The sampled curve is divided by its own sum to become shares of the total.
        double inv = 1. / esum;
        for (float& e : expected) e = (float)(e * inv);
    }
    *measure = 0;
    for (int i = 0; i < n; i++) {
        double e = expected[i], o = hist[i] * scale;
        // The sum of both shares is the divisor, so a bin with no hits adds its full expected
        // share. Bins with almost no expected share are left out.
        if (e > DBL_EPSILON) *measure += (e - o) * (e - o) / (e + o);
    }
    *bound = chi2_bound(dist == gx::RNG::UNIFORM ? n - 1 : n - 3) * 0.01;
    return *measure <= *bound;
}

class GX_RandTest : public GxTest {
  public:
    GX_RandTest() : GxTest("rand", "gxRandArr, gxRNG", "") { mode_mask = 1; }

  protected:
    void run(int) override {
        case_count = 200;
        // Two generators are in play: this one produces the data under test, while the suite's
        // random state picks the parameters and the cuts.
        gx::RNG rng;
        rng.state = gx::theRNG().state;
        int progress = 0;
        for (int i = 0; i < case_count; i++) {
            progress = update_progress(progress, i, case_count, 0.0);
            ts->enter_test_case(this, i, 0);
            if (!run_case(rng)) {
                ts->record_result(GxTS::RESULT_BAD_OUTPUT, -1);
                return;
            }
        }
    }

  private:
    // Fills arr in 1000 consecutive pieces of random lengths, from generator state start.
    void fill_in_pieces(gx::RNG& rng, uint64_t start, gx::Mat& arr, int dist, const gx::Scalar& a,
                        const gx::Scalar& b) {
        uint64_t* words = &ts->random_state;
        const int sz = arr.cols;
        // Rewinding to the same state makes two calls draw the same sequence, differing only in
        // where the array is cut.
        rng.state = start;
        int from = 0;
        for (int k = 0; k < 1000; k++) {
            // A length can be zero. Once from reaches sz the divisor is 1 and the remaining pieces
            // are empty; otherwise the last piece takes what is left.
            int to = k < 999 ? from + (int)(gxTsRandomWord(words) % (unsigned)(sz - from + 1)) : sz;
            gx::Mat piece = arr.colRange(from, to);
            rng.fill(piece, dist, a, b);
            from = to;
        }
    }

    bool run_case(gx::RNG& rng) {
        // Both tables are indexed by depth, 0 to 6, and give the span from which the parameters
        // are drawn.
        static const int lows[] = {0, -128, 0, -32768, -1000000, -1000, -1000};
        static const int highs[] = {256, 128, 65536, 32768, 1000000, 1000, 1000};
        uint64_t* words = &ts->random_state;
        const int depth = gxTsRandomWord(words) % 7;
        const int cn = gxTsRandomWord(words) % 4 + 1;
        const int dist = gxTsRandomWord(words) % 2;
        // The total stays at 1200000 values for each channel count from 1 to 4, for example 400000
        // elements of 3 channels.
        const int sz = 1200000 / cn;
        const int low = lows[depth], high = highs[depth];
        const unsigned d = (unsigned)(high - low);
        gx::Mat arr[2] = {gx::Mat(1, sz, GX_MAKETYPE(depth, cn)),
                          gx::Mat(1, sz, GX_MAKETYPE(depth, cn))};
        bool single = dist == gx::RNG::UNIFORM && depth < GX_32F;
        bool sphere = dist == gx::RNG::UNIFORM;
        gx::Scalar A, B;
        int hsz[4];
        for (int c = 0; c < cn; c++) {
            if (dist == gx::RNG::UNIFORM) {
                int a = (int)(gxTsRandomWord(words) % d) + low, b;
                // Redrawn until the ends differ by at least 2, which leaves two or more histogram
                // bins and so at least one degree of freedom.
                do b = (int)(gxTsRandomWord(words) % d) + low;
                while (std::abs(a - b) <= 1);
                if (a > b) std::swap(a, b);
                int r = b - a;
                // Stays true only if the range in each channel is a power of two up to 256, such
                // as 64, where 64 & 63 is 0. In that case one array is filled and the comparison
                // of cuts is skipped.
                single = single && r <= 256 && (r & (r - 1)) == 0;
                // The ball check needs a range of at least 100 in each channel, as few integer
                // steps would make the mapped points too coarse.
                sphere = sphere && r >= 100;
                A[c] = a;
                B[c] = b;
                // One bin for each integer up to 1000 values; wider ranges share 1000 bins.
                hsz[c] = std::min(r, 1000);
            } else {
                // For bytes the span is 256, so q = 16, sdmin = 12 and sdmax = 32. The mean then
                // falls in 120 to 135 and the deviation in 12 to 31, well inside the type's range.
                int q = (int)d / 16, sdmin = std::max(5, (int)d / 20),
                    sdmax = std::min((int)d / 8, 10000);
                // For 32-bit integers sdmin exceeds sdmax: the deviation is drawn from the
                // interval between them whichever way round they are.
                int sdlo = std::min(sdmin, sdmax), sdhi = std::max(sdmin, sdmax);
                int mean = (int)(gxTsRandomWord(words) % (unsigned)q) + (low + high) / 2 - q / 2;
                int dev = (int)(gxTsRandomWord(words) % (unsigned)(sdhi - sdlo)) + sdlo;
                A[c] = mean;
                B[c] = dev;
                hsz[c] = std::min(9 * dev, 1000);
            }
        }

        const uint64_t start = rng.state;
        for (int k = 0; k < (single ? 1 : 2); k++) fill_in_pieces(rng, start, arr[k], dist, A, B);
        // Same start state and parameters, different cuts: a single differing element means that
        // the output depends on the piece lengths.
        if (!single && gx::norm(arr[0], arr[1], gx::NORM_INF) != 0) {
            ts->write_message(GxTS::STREAM_TEST_LOG, "RNG output depends on the array lengths "
                                                     "(some generated numbers get lost?)");
            return false;
        }

        gx::Mat values; // the first array's values in double, channels interleaved
        arr[0].convertTo(values, GX_MAKETYPE(GX_64F, cn));
        const double* vals = values.ptr<double>();
        for (int c = 0; c < cn; c++) {
            // A normal channel is binned over four deviations on each side of the mean, the span
            // that check_rng_histogram assumes for its curve.
            double lo = dist == gx::RNG::UNIFORM ? A[c] : A[c] - 4 * B[c];
            double hi = dist == gx::RNG::UNIFORM ? B[c] : A[c] + 4 * B[c];
            // Sends lo to bin 0 and hi to one past the last bin. With lo = 10, hi = 20 and 10
            // bins, the scale is 1 and the value 19 lands in bin 9.
            double scale = hsz[c] / (hi - lo), shift = -lo * scale;
            std::vector<int> hist(hsz[c], 0);
            int in_range = 0;
            for (int i = 0; i < sz; i++) {
                double v = vals[i * cn + c];
                int bin = (int)std::floor(v * scale + shift);
                if (bin >= 0 && bin < hsz[c]) {
                    hist[bin]++;
                    in_range++;
                } else if (dist == gx::RNG::UNIFORM) {
                    // Rounding in the bin formula can push a valid value just outside, so it is
                    // put in the nearest end bin. Floating point types may also round up to hi
                    // itself, which is accepted.
                    if ((lo <= v && v < hi) || (depth >= GX_32F && v == hi)) {
                        hist[bin < 0 ? 0 : hsz[c] - 1]++;
                        in_range++;
                    } else {
                        std::putchar('^');
                    }
                }
            }
            if (dist == gx::RNG::UNIFORM && in_range != sz) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "Uniform RNG gave values out of the range [%g,%g) on channel "
                                  "%d/%d\n",
                                  A[c], B[c], c, cn);
                return false;
            }
            // Normal values may fall outside four deviations, but at least 90% must lie within.
            // This also keeps in_range above zero for the division below.
            if (dist == gx::RNG::NORMAL && in_range < 0.9 * sz) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "Normal RNG gave too many values out of the range "
                                  "(%g+4*%g,%g+4*%g) on channel %d/%d\n",
                                  A[c], B[c], A[c], B[c], c, cn);
                return false;
            }
            double bound, measure;
            // Scaled by the values counted, not by sz, so the tails left out of a normal histogram
            // do not lower the observed shares.
            if (!check_rng_histogram(hist, 1. / in_range, dist, &bound, &measure)) {
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "RNG failed Chi-square test (got %g vs probable maximum %g) on "
                                  "channel %d/%d\n",
                                  measure, bound, c, cn);
                return false;
            }
        }

        if (sphere) return check_sphere_volume(vals, sz, cn, A, B);
        return true;
    }

    // Points of dim consecutive values mapped to [-1, 1) fill the unit ball in proportion to
    // its volume.
    bool check_sphere_volume(const double* vals, int sz, int cn, const gx::Scalar& A,
                             const gx::Scalar& B) {
        // The dimension is 2 to 10. Points are cut from the interleaved values, so one point can
        // mix channels and span several elements.
        const int dim = gxTsRandomWord(&ts->random_state) % 9 + 2;
        const int values = sz * cn, n0 = values / dim;
        int count = 0;
        for (int i = 0; i <= values - dim; i += dim) {
            double s = 0;
            for (int j = i; j < i + dim; j++) {
                // The channel of each value selects the range that maps it to [-1, 1).
                int k = j % cn;
                double x = 2 * (vals[j] - A[k]) / (B[k] - A[k]) - 1;
                s += x * x;
            }
            if (s <= 1) count++;
        }
        // The cube from -1 to 1 has volume 2 to the power dim, so the share of points inside times
        // that volume estimates the ball.
        double v = (double)count / n0 * (1 << dim);
        // The volume grows by a factor of 2 * pi / k for each two dimensions, from 1 for dimension
        // 0 or 2 for dimension 1. For dim = 3 this gives 2 * 2 * pi / 3, about 4.19.
        double v0 = dim % 2 ? 2 : 1;
        for (int k = dim % 2 + 2; k <= dim; k += 2) v0 *= 2 * M_PI / k;
        // In ten dimensions the ball fills about 0.25% of the cube, so only some 300 of 120000
        // points fall inside and the estimate is noisy. The tolerance is 20% of the true volume.
        if (std::fabs(v - v0) <= 0.2 * std::fabs(v0)) return true;
        ts->write_message(GxTS::STREAM_TEST_LOG,
                          "RNG failed %d-dim sphere volume test (got %g instead of %g)\n", dim, v,
                          v0);
        return false;
    }
};

} // namespace

BASEPROBE_TEST(randTest, GX_RandTest)
