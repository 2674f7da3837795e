// Random numbers: the two generator steps, the 15-bit generator, draws and array fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "gycore/array.h"
#include "gycore/mat.hpp"
#include "gycore/rng.h"

namespace {

// One multiply-with-carry step computed in 128 bits: lo * m + hi, m given in full.
uint64 referenceStep(uint64 state, unsigned __int128 m) {
    // The 32-bit low word times a multiplier of up to 64 bits stays below 2^96, so neither the
    // product nor the added high word can overflow 128 bits.
    unsigned __int128 next = (unsigned __int128)(uint32_t)state * m + (state >> 32);
    return (uint64)next; // modulo 2^64
}

TEST(RandomSteps, FirstWordsFromKnownStates) {
    // From 0xFFFFFFFF: lo * 4164903690 = 4164903690 * 2^32 - 4164903690, whose low word is
    // 2^32 - 4164903690 = 130063606 and whose high word is 4164903689. The class step's
    // multiplier adds (2^32 - 1) * 2^32, which takes lo = 2^32 - 1 from the high word:
    // 4164903689 - (2^32 - 1) = 4164903690 (mod 2^32), one more than the plain step's.
    GxRNG plain = 0xFFFFFFFFu;
    gx::RNG cls(0xFFFFFFFFu);
    EXPECT_EQ(gxRandInt(&plain), 130063606u);
    EXPECT_EQ(plain >> 32, 4164903689u);
    EXPECT_EQ(cls.next(), 130063606u);
    EXPECT_EQ(cls.state >> 32, 4164903690u);
    // Second words: 130063606 * 4164903690 + high word, modulo 2^32.
    EXPECT_EQ(gxRandInt(&plain), 3003295397u);
    EXPECT_EQ(cls.next(), 3003295398u);

    // Longer runs against the 128-bit computation, from several states.
    const unsigned __int128 plain_m = 4164903690u;
    // The low word is 0xF83F630A = 4164903690, the plain multiplier, and the high word is all
    // ones, as if that word were sign-extended to 64 bits. Both steps thus give the same low word
    // from the same state and differ only in the high word, which reaches the output one step
    // later.
    const unsigned __int128 class_m = 0xFFFFFFFFF83F630AULL;
    // The seeds cover an empty high word, a mixed state and all bits set, which gives the largest
    // product and carry.
    for (uint64 seed : {0xFFFFFFFFull, 1ull, 0x123456789ABCDEFull, ~0ull}) {
        GxRNG p = seed;
        gx::RNG c(seed);
        uint64 rp = seed, rc = seed;
        for (int i = 0; i < 100; i++) {
            rp = referenceStep(rp, plain_m);
            rc = referenceStep(rc, class_m);
            // The word handed out is the low half of the new state. The full states are compared
            // as well, so a wrong carry shows at once and not a step later.
            ASSERT_EQ(gxRandInt(&p), (unsigned)rp);
            ASSERT_EQ(c.next(), (unsigned)rc);
            ASSERT_EQ(p, rp);
            ASSERT_EQ(c.state, rc);
        }
    }
}

TEST(RandomSteps, SeedsAndRealDraws) {
    // Zero is replaced because a zero state would stay there: 0 * m + 0 = 0.
    EXPECT_EQ(gxRNG(0), 0xFFFFFFFFu);
    // The seed is sign-extended, so -1 fills all 64 bits.
    EXPECT_EQ(gxRNG(-1), ~0ull);
    EXPECT_EQ(gxRNG(7), 7u);
    EXPECT_EQ(gx::RNG(0).state, 0xFFFFFFFFu);
    EXPECT_EQ(gx::RNG().state, 0xFFFFFFFFu);

    GxRNG a = 12345, b = 12345;
    EXPECT_EQ(gxRandReal(&a), gxRandInt(&b) / 4294967296.0);

    gx::RNG r(987654321), copy = r;
    double d = (double)r;
    // The declarators are evaluated from left to right, so hi gets the first word and lo the
    // second. That is the order in which the double draw joins them.
    uint64 hi = copy.next(), lo = copy.next();
    EXPECT_EQ(d, std::ldexp((double)((hi << 32) | lo), -64));
    // Equal states show that the double draw took exactly two steps, which also keeps copy in line
    // with r for the float check below.
    EXPECT_EQ(r.state, copy.state);
    float f = (float)r;
    EXPECT_EQ(f, (float)std::ldexp((double)copy.next(), -32));

    // Words close to 2^32 still give a float below 1.
    gx::RNG high;
    for (uint64 s = 0; s < 4096; s++) {
        high.state = s << 32 | 0xFFFFFFFF; // any state: check every float is below 1
        ASSERT_LT((float)high, 1.f);
    }
}

TEST(RandomSteps, Rand15FromStateOne) {
    // Sets the state that the following gxRand15 calls share, so the expected values hold only if
    // nothing else draws in between.
    gxSrand15(1);
    // state = state * 214013 + 2531011: 1 -> 2745024 (>> 16 = 41), then by the same rule.
    uint32_t state = 1;
    const int expected_first[] = {41, 18467, 6334, 26500};
    for (int expected : expected_first) {
        // Unsigned arithmetic wraps modulo 2^32, as the rule needs; the third and later states
        // depend on that wrap.
        state = state * 214013u + 2531011u;
        EXPECT_EQ((int)((state >> 16) & 0x7FFF), expected);
        EXPECT_EQ(gxRand15(), expected);
    }
    for (int i = 0; i < 1000; i++) {
        int v = gxRand15();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, GX_RAND15_MAX);
    }
    // After 1004 draws the same seed gives 41 again, so seeding replaces the whole state.
    gxSrand15(1);
    EXPECT_EQ(gxRand15(), 41);
}

TEST(RandomDraws, UniformAndGaussianScalars) {
    gx::RNG rng(42);
    for (int i = 0; i < 2000; i++) {
        int k = rng.uniform(-3, 4);
        ASSERT_GE(k, -3);
        ASSERT_LT(k, 4);
        float f = rng.uniform(2.f, 3.f);
        ASSERT_GE(f, 2.f);
        // The upper bound is allowed for floats: near 3 they lie 2^-22 apart, so a value such as 3
        // - 2^-24 rounds to 3.
        ASSERT_LE(f, 3.f);
        double d = rng.uniform(-1.0, 1.0);
        ASSERT_GE(d, -1.0);
        ASSERT_LT(d, 1.0);
    }
    // An empty range returns its bound.
    EXPECT_EQ(rng.uniform(5, 5), 5);
    for (int i = 0; i < 100; i++) { // (b, a] for b < a
        int k = rng.uniform(3, -2);
        ASSERT_GT(k, -2);
        ASSERT_LE(k, 3);
    }
    // A bound of zero returns 0 without taking a step, so the state must not move.
    uint64 before = rng.state;
    EXPECT_EQ(rng(0u), 0u);
    EXPECT_EQ(rng.state, before);
    EXPECT_LT(rng(10u), 10u);
    // With 100000 draws of deviation 2 the standard error of the mean is 2 / sqrt(100000) =
    // 0.0063, so the tolerance of 0.03 is between four and five of them.
    const int n = 100000;
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; i++) {
        double g = rng.gaussian(2.0);
        sum += g;
        sum2 += g * g;
    }
    EXPECT_NEAR(sum / n, 0.0, 0.03);
    EXPECT_NEAR(std::sqrt(sum2 / n), 2.0, 0.03);
}

TEST(RandomDraws, DefaultGenerator) {
    // The default generator keeps its state between calls. It is restored first because earlier
    // code may have drawn from it, and again at the end so that later code starts from the initial
    // state.
    gx::restoreDefaultRNG();
    EXPECT_EQ(gx::theRNG().state, 0xFFFFFFFFu);
    EXPECT_EQ(gx::theRNG().next(), 130063606u);
    gx::restoreDefaultRNG();
    EXPECT_EQ(gx::theRNG().state, 0xFFFFFFFFu);
}

// Reads element i, channel c of a one-row matrix as a double.
double valueAt(const gx::Mat& m, int i, int c) {
    // Byte offset of the channel: whole elements first, then single channels. For three 16-bit
    // channels, i = 2 and c = 1 give 2 * 6 + 1 * 2 = 14.
    const uchar* p = m.ptr() + i * m.elemSize() + c * m.elemSize1();
    GxScalar value;
    // Passing the bare depth makes this a one-channel read, so the value lands in val[0] whichever
    // channel p points to.
    gxRawDataToScalar(p, m.depth(), &value);
    return value.val[0];
}

// lo and hi bound channel 0, with hi excluded for integers; the higher channels get ranges cut out
// of this one.
struct FillCase {
    int depth;
    double lo, hi;
};

TEST(RandomFill, UniformStaysInPerChannelRangesAndIgnoresPieces) {
    const FillCase cases[] = {{GX_8U, 0, 256},    {GX_8S, -128, 128},  {GX_16U, 10, 20000},
                              {GX_16S, -500, 3},  {GX_32S, -1e6, 1e6}, {GX_32F, -1000, 1000},
                              {GX_64F, 0.5, 0.75}};
    const int n = 6000;
    for (const FillCase& tc : cases) {
        for (int cn = 1; cn <= 4; cn++) {
            gx::Scalar lo, hi;
            for (int c = 0; c < cn; c++) { // narrower ranges for the higher channels
                // For 8-bit values and c = 3 this gives lo = 256 * 3 / 8 = 96 and hi = 256 - 256 *
                // 3 / 5 = 102.4. At c = 3 the range keeps 1/40 of its width, so lo stays below hi
                // in each channel.
                lo.val[c] = tc.lo + (tc.hi - tc.lo) * c / 8;
                hi.val[c] = tc.hi - (tc.hi - tc.lo) * c / 5;
            }
            gx::Mat whole(1, n, GX_MAKETYPE(tc.depth, cn)), pieces(1, n, whole.type());
            gx::RNG rng(777), rng2(777);
            rng.fill(whole, gx::RNG::UNIFORM, lo, hi);
            for (int k = 0, start = 0; start < n; k++) { // uneven pieces, some empty
                // The operators run from left to right: k * 7919 % 613, then % (k % 5 + 1), then *
                // 40. For k = 0 the second modulus is 1 and the piece is empty; for k = 1, 563 % 2
                // = 1 gives 40 columns. No piece is longer than 160, and min() stops the last one
                // at n.
                int end = std::min(n, start + k * 7919 % 613 % (k % 5 + 1) * 40);
                gx::Mat piece = pieces.colRange(start, end);
                rng2.fill(piece, gx::RNG::UNIFORM, lo, hi);
                start = end;
            }
            // The pieces must use up exactly as many steps as the whole, with none spent on the
            // empty ones. Otherwise a result would depend on how an array is split.
            ASSERT_EQ(rng.state, rng2.state);
            ASSERT_EQ(0, memcmp(whole.data, pieces.data, n * whole.elemSize()));
            for (int c = 0; c < cn; c++) {
                double mn = 1e300, mx = -1e300, sum = 0;
                for (int i = 0; i < n; i++) {
                    double v = valueAt(whole, i, c);
                    mn = std::min(mn, v);
                    mx = std::max(mx, v);
                    sum += v;
                }
                // integer depths: the integers in [lo, hi), so a .. b inclusive
                bool integer = tc.depth < GX_32F;
                // For the range 96 to 102.4 this gives a = 96 and b = ceil(102.4) - 1 = 102.
                // Taking the ceiling before subtracting also handles a whole upper bound: 256
                // gives 255.
                double a = integer ? std::ceil(lo.val[c]) : lo.val[c];
                double b = integer ? std::ceil(hi.val[c]) - 1 : hi.val[c];
                ASSERT_GE(mn, a) << tc.depth << " cn " << cn << " c " << c;
                if (tc.depth == GX_64F)
                    ASSERT_LT(mx, b);
                else
                    ASSERT_LE(mx, b); // a float draw may round up to the bound
                // the range is covered and the mean sits in the middle
                EXPECT_LE(mn, a + (b - a) * 0.01);
                EXPECT_GE(mx, b - (b - a) * 0.01);
                // The mean of 6000 uniform draws has a standard error of about 0.0037 of the
                // width, so 0.03 leaves wide room.
                EXPECT_NEAR(sum / n, (a + b) / 2, (b - a) * 0.03);
            }
        }
    }
}

TEST(RandomFill, NormalMomentsPerChannel) {
    const int depths[] = {GX_8U, GX_16S, GX_32S, GX_32F, GX_64F};
    const int n = 40000;
    for (int depth : depths) {
        gx::Mat m(1, n, GX_MAKETYPE(depth, 3));
        // Each mean lies at least ten deviations away from 0 and 255, so saturation in the 8-bit
        // case doesn't distort the moments.
        gx::Scalar mean(100, 60, 30), sd(10, 5, 2);
        gx::RNG rng(31337);
        rng.fill(m, gx::RNG::NORMAL, mean, sd);
        for (int c = 0; c < 3; c++) {
            double sum = 0, sum2 = 0;
            int within = 0;
            for (int i = 0; i < n; i++) {
                double v = valueAt(m, i, c);
                sum += v;
                sum2 += v * v;
                within += std::fabs(v - mean.val[c]) <= sd.val[c];
            }
            double mu = sum / n, sigma = std::sqrt(sum2 / n - mu * mu);
            // With 40000 draws the standard error is sd / 200, so the tolerance is six of them.
            EXPECT_NEAR(mu, mean.val[c], sd.val[c] * 0.03) << depth << " " << c;
            // integer depths add the rounding's variance 1/12
            double expected_sd = std::sqrt(sd.val[c] * sd.val[c] + (depth < GX_32F ? 1. / 12 : 0));
            EXPECT_NEAR(sigma, expected_sd, sd.val[c] * 0.03) << depth << " " << c;
            // About 68.27% of a normal distribution lies within one deviation. Rounding spoils
            // this for integers: with sd = 2 the values up to 2 away include draws up to 2.5 away,
            // about 79%.
            if (depth >= GX_32F) {
                EXPECT_NEAR(within / (double)n, 0.6827, 0.02) << depth << c;
            }
        }
    }
}

// Pearson's chi-square of 1e6 draws over equiprobable bins stays below the 0.1% critical
// value: uniform 8-bit integers over their 256 values, uniform floats over 100 bins of
// [0, 1), and standard normal doubles over 100 bins of equal probability.
TEST(RandomFill, ChiSquareOfAMillionDraws) {
    // The degrees of freedom are one less than the number of bins, because the counts must add up
    // to the number of draws.
    const double chi2_999_df99 = 148.23, chi2_999_df255 = 330.52;
    // The distribution function of the standard normal. It turns a value into its probability, so
    // equal steps of phi are equiprobable bins: phi(0) = 0.5 falls into bin 50. Far out in the
    // tail it can round to 1, hence the min(99, ...) below.
    auto phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.)); };
    const struct {
        int type, dist;
        double a, b;
        int bins;
        double critical;
        std::function<int(double)> bin;
    } cases[] = {
        {GX_8UC1, gx::RNG::UNIFORM, 0, 256, 256, chi2_999_df255, [](double v) { return (int)v; }},
        {GX_32FC1, gx::RNG::UNIFORM, 0, 1, 100, chi2_999_df99,
         [](double v) { return (int)(v * 100); }},
        {GX_64FC1, gx::RNG::NORMAL, 0, 1, 100, chi2_999_df99,
         [&](double v) { return std::min(99, (int)(phi(v) * 100)); }},
    };
    const int n = 1000000;
    for (const auto& tc : cases) {
        gx::Mat m(1, n, tc.type);
        gx::RNG rng(20240601);
        rng.fill(m, tc.dist, gx::Scalar(tc.a), gx::Scalar(tc.b));
        std::vector<double> counts(tc.bins, 0);
        for (int i = 0; i < n; i++) {
            int b = tc.bin(valueAt(m, i, 0));
            // Must come before the count, since b indexes the vector; a fatal failure leaves the
            // test before the access.
            ASSERT_TRUE(b >= 0 && b < tc.bins) << "type " << tc.type << " value " << i;
            counts[b]++;
        }
        // For the 256 byte values each bin expects 1000000 / 256 = 3906.25 draws. The squared
        // deviations are divided by that number and summed.
        double expected = (double)n / tc.bins, chi2 = 0;
        for (double o : counts) chi2 += (o - expected) * (o - expected) / expected;
        EXPECT_LT(chi2, tc.critical) << "type " << tc.type;
        // not suspiciously regular either: below the 0.1% lower tail
        EXPECT_GT(chi2, tc.bins * 0.6) << "type " << tc.type;
    }
}

TEST(RandomFill, SaturatesToTheDepth) {
    gx::Mat m(1, 4000, GX_8UC1);
    gx::RNG rng;
    // The integers drawn are -2, -1, 0 and 1, each with probability 1/4.
    rng.fill(m, gx::RNG::UNIFORM, gx::Scalar(-2), gx::Scalar(2));
    int counts[256] = {0};
    for (int i = 0; i < m.cols; i++) counts[m.at<uchar>(0, i)]++;
    EXPECT_EQ(counts[0] + counts[1], m.cols);
    EXPECT_NEAR(counts[0] / (double)m.cols, 0.75, 0.03); // -2, -1 and 0 all give 0
    gx::Mat five(1, 1, GX_8UC(5));
    // This call is refused for its five channels. The next one is refused for its distribution
    // code 2, since m itself was filled above.
    EXPECT_THROW(rng.fill(five, 0, gx::Scalar(0), gx::Scalar(1)), gx::Exception);
    EXPECT_THROW(rng.fill(m, 2, gx::Scalar(0), gx::Scalar(1)), gx::Exception);
}

TEST(RandomFill, PlainArrayFillUsesThePlainStep) {
    std::vector<uchar> bytes(3000);
    // The header refers to the vector's memory, so the fill can be read back from bytes, which
    // must not be resized meanwhile.
    GxMat hdr = gxMat(1, (int)bytes.size(), GX_8UC1, bytes.data());
    GxRNG state = 5, replay = 5;
    gxRandArr(&state, &hdr, GX_RAND_UNI, gxScalarAll(0), gxScalarAll(256));
    // Every byte is floor(256 * word / 2^32) of one plain step.
    for (uchar b : bytes) ASSERT_EQ(b, (uchar)(((uint64)gxRandInt(&replay) * 256) >> 32));
    // One step for each byte, and none beyond the 3000.
    EXPECT_EQ(state, replay);

    GxMat* m = gxCreateMat(50, 40, GX_64FC2);
    GxRNG s = 99;
    gxRandArr(&s, m, GX_RAND_NORMAL, gxScalar(5, -5), gxScalar(1, 0.5));
    gx::Mat view(m);
    double sum0 = 0, sum1 = 0;
    for (int y = 0; y < 50; y++)
        for (int x = 0; x < 40; x++) {
            sum0 += view.at<gx::Vec2d>(y, x)[0];
            sum1 += view.at<gx::Vec2d>(y, x)[1];
        }
    // Over 2000 elements the standard errors are 1 / sqrt(2000) = 0.022 and half of that for the
    // second channel, so both tolerances are about 4.5 of them.
    EXPECT_NEAR(sum0 / 2000, 5, 0.1);
    EXPECT_NEAR(sum1 / 2000, -5, 0.05);
    gxReleaseMat(&m);
    EXPECT_THROW(gxRandArr(nullptr, &hdr, 0, gxScalarAll(0), gxScalarAll(1)), gx::Exception);
}

TEST(RandomFill, FloatUniformExcludesABoundThatRoundsUp) {
    // State hi = 2^32 - 1, lo = 0: the first plain step gives the word 2^32 - 1, whose
    // fraction rounds to the upper bound in single precision.
    const GxRNG topWord = (GxRNG)0xFFFFFFFFu << 32;
    // The last range is reversed: it starts at 101, which may occur, and runs down to 100, which
    // may not.
    const struct { double lo, hi; } ranges[] = {{0, 1}, {100, 101}, {101, 100}};
    for (const auto& r : ranges) {
        float v = 0;
        GxMat hdr = gxMat(1, 1, GX_32FC1, &v);
        // Set again for each range, because the fill moves the state on.
        GxRNG state = topWord;
        gxRandArr(&state, &hdr, GX_RAND_UNI, gxScalarAll(r.lo), gxScalarAll(r.hi));
        if (r.lo < r.hi) {
            EXPECT_LT(v, r.hi) << r.lo;
            // The result must be the nearest float below the bound: 1 - 2^-24 for 1, and 101 -
            // 2^-17 for 101.
            EXPECT_EQ(v, std::nextafter((float)r.hi, -INFINITY)) << r.lo;
        } else {
            EXPECT_GT(v, r.hi) << r.lo;
        }
        // The starting bound belongs to the range in both directions, so equality is allowed here.
        EXPECT_TRUE(r.lo < r.hi ? v >= r.lo : v <= r.lo) << r.lo;
    }
}

TEST(RandomShuffle, PermutesVectorsOfTheFourTypes) {
    std::vector<int> ints(200);
    // Starting from 0 to 199 in order, any lost or repeated element shows up as a gap once the
    // result is sorted.
    for (int i = 0; i < 200; i++) ints[i] = i;
    GxMat row = gxMat(1, 200, GX_32SC1, ints.data());
    GxRNG state = 2024;
    gxRandShuffle(&row, &state);
    EXPECT_FALSE(std::is_sorted(ints.begin(), ints.end()));
    std::vector<int> sorted = ints;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 200; i++) ASSERT_EQ(sorted[i], i);

    // Two elements: they swap when j = floor(2 * word / 2^32) is 1, that is word >= 2^31.
    for (uint64 seed : {0xFFFFFFFFull, 77ull, 123456ull, 5ull}) {
        short pair[2] = {1, 2};
        GxMat col = gxMat(2, 1, GX_16SC1, pair);
        GxRNG s = seed, probe = seed;
        gxRandShuffle(&col, &s);
        // probe replays the first word of the shuffle. The seeds reach both outcomes: 0xFFFFFFFF
        // gives 130063606, below 2^31, and the pair stays; 5 gives 3644649266 and it swaps.
        bool swapped = gxRandInt(&probe) >= 0x80000000u;
        EXPECT_EQ(pair[0], swapped ? 2 : 1);
    }

    std::vector<float> floats = {1.5f, 2.5f, 3.5f};
    GxMat f = gxMat(3, 1, GX_32FC1, floats.data());
    gxRandShuffle(&f); // seeded from the clock
    // The order differs from run to run, and may even be unchanged, so only the set of values can
    // be checked.
    std::sort(floats.begin(), floats.end());
    EXPECT_EQ(floats, (std::vector<float>{1.5f, 2.5f, 3.5f}));

    double dbl[2] = {0, 1};
    GxMat bad_type = gxMat(1, 2, GX_64FC1, dbl);
    EXPECT_THROW(gxRandShuffle(&bad_type), gx::Exception);
    int grid[4] = {0, 1, 2, 3};
    // The element type was accepted above, so the 2 x 2 shape is the reason for the error here.
    GxMat bad_shape = gxMat(2, 2, GX_32SC1, grid);
    try {
        gxRandShuffle(&bad_shape);
        // Reports a missing exception and returns from the test; it throws no gx::Exception, so
        // the handler below isn't entered.
        FAIL();
    } catch (const gx::Exception& e) {
        EXPECT_EQ(e.code, GX_ERR_UNSUPPORTED_FORMAT);
    }
}

} // namespace
