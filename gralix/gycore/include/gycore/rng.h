// Random numbers of gycore.
//
// Two multiply-with-carry steps over a 64-bit state (low word x M + high word, the new
// low word is the output):
// - the plain step (GxRNG, gxRandInt) with M = 4164903690, multiplied unsigned, not
//   widened;
// - the class step (gx::RNG::next) with M = 0xFFFFFFFFF83F630A, which is 4164903690
//   sign-extended to 64 bits.
// Both give the same first word for a state, and different sequences after it.
// Array fills take a fixed number of steps per value (uniform: one, or two for 64-bit
// floats; normal: whole rejection rounds), so a fill does not depend on how an array is
// split into pieces. Separately, the 15-bit generator of the training tools.
#pragma once

#include "gycore/matnd.hpp"
#include "gycore/types.h"

// ---- plain interface ------------------------------------------------------------------

typedef uint64 GxRNG;

#define GX_RAND_UNI 0
#define GX_RAND_NORMAL 1

// A state from a seed; 0 becomes 0xFFFFFFFF.
inline GxRNG gxRNG(int64 seed = -1) {
    return seed ? (uint64)seed : (uint64)0xFFFFFFFFu;
}

// One plain step: the next 32-bit word.
inline unsigned gxRandInt(GxRNG* rng) {
    uint64 state = (uint64)(unsigned)*rng * 4164903690u + (*rng >> 32);
    *rng = state;
    return (unsigned)state;
}

// The next word times 2^-32, in [0, 1).
inline double gxRandReal(GxRNG* rng) {
    return gxRandInt(rng) * 2.3283064365386963e-10;
}
#define gxRngFraction gxRandReal

// Fills an array (GxMat, image ROI without COI, continuous GxMatND) of any depth and 1 to
// 4 channels, from the plain step: GX_RAND_UNI uniform in [param1, param2) per channel
// (integer depths: the integers in it, saturated to the depth), GX_RAND_NORMAL normal with
// mean param1 and standard deviation param2 per channel (rounded and saturated).
void gxRandArr(GxRNG* rng, GxArr* arr, int dist_type, GxScalar param1, GxScalar param2);

// Shuffles the elements of a vector (one row or one column) of type GX_8UC1, GX_16SC1,
// GX_32SC1 or GX_32FC1: for i = 0 .. n - 2 element i swaps with element
// i + floor((n - i) * word / 2^32). With rng null the state is seeded from the calendar
// time (its low 32 bits, 0 taken as -1, sign-extended). Other arrays raise
// GX_ERR_UNSUPPORTED_FORMAT.
void gxRandShuffle(GxMat* vec, GxRNG* rng = nullptr);

// ---- the 15-bit generator ---------------------------------------------------------------

#define GX_RAND15_MAX 0x7FFF
// state = state x 214013 + 2531011 (mod 2^32); the value is bits 16 to 30. The state is 1
// at program start.
int gxRand15();
void gxSrand15(unsigned seed);

// ---- class interface ----------------------------------------------------------------------

namespace gx {

class RNG {
  public:
    enum { UNIFORM = GX_RAND_UNI, NORMAL = GX_RAND_NORMAL };

    RNG() : state(0xFFFFFFFFu) {}
    // 0 becomes 0xFFFFFFFF.
    RNG(uint64 seed) : state(seed ? seed : (uint64)0xFFFFFFFFu) {}

    // One class step: the next 32-bit word.
    unsigned next() {
        state = (uint64)(unsigned)state * 0xFFFFFFFFF83F630AULL + (unsigned)(state >> 32);
        return (unsigned)state;
    }

    operator uchar() { return (uchar)next(); }
    operator schar() { return (schar)next(); }
    operator ushort() { return (ushort)next(); }
    operator short() { return (short)next(); }
    operator unsigned() { return next(); }
    operator int() { return (int)next(); }
    // A word times 2^-32 in single precision, below 1.
    operator float();
    // Two words, the first the high half, times 2^-64, below 1.
    operator double();
    unsigned operator()() { return next(); }
    // A word modulo n; 0 for n == 0 (no word is drawn).
    unsigned operator()(unsigned n) { return n ? next() % n : 0; }

    // a + (b - a) u for a word or real u in [0, 1): [a, b) for a < b. The integer form
    // takes a word modulo |b - a| (a when a == b).
    int uniform(int a, int b);
    float uniform(float a, float b);
    double uniform(double a, double b);
    // Normal with mean 0 and standard deviation sigma.
    double gaussian(double sigma);

    // UNIFORM: [a, b) per channel (integer depths: the integers in it, saturated);
    // NORMAL: mean a and standard deviation b per channel. 1 to 4 channels.
    void fill(Mat& mat, int distType, const Scalar& a, const Scalar& b);
    void fill(MatND& mat, int distType, const Scalar& a, const Scalar& b);

    uint64 state;
};

// The default generator (state 0xFFFFFFFF at start).
RNG& theRNG();
// Sets the default generator back to its starting state.
void restoreDefaultRNG();
// Fills from theRNG(): uniform in [low, high) / normal with mean and deviation per channel.
void randUniform(Mat& mat, const Scalar& low, const Scalar& high);
void randn(Mat& mat, const Scalar& mean, const Scalar& stddev);

} // namespace gx
