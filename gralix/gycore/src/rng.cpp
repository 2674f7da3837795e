// Random-number generators: the class step's draws, the default generator, vector
// shuffling and the 15-bit generator.
#include <cmath>
#include <ctime>
#include <type_traits>
#include <utility>

#include "array_impl.hpp"
#include "gycore/array.h"

#include "gycore/rng.h"

namespace gxrng {

// A word times 2^-32 rounded to float; the few words that would round to 1 give the
// largest float below 1.
inline float unitFloat(unsigned word) {
    float u = (float)(word * 2.3283064365386963e-10);
    return u < 1.f ? u : 0.99999994f;
}

// Two words, high first, times 2^-64, kept below 1.
template <class Gen> double unitDouble(Gen& gen) {
    uint64 hi = gen.next();
    uint64 lo = gen.next();
    double u = (double)((hi << 32) | lo) * 5.4210108624275222e-20;
    return u < 1. ? u : 0.99999999999999989;
}

// A standard normal value by the polar method: pairs of signed words scaled to [-1, 1)
// until one falls inside the unit circle; the second value of a pair is not kept, so
// every value is drawn from whole rounds.
template <class Gen> double standardNormal(Gen& gen) {
    for (;;) {
        double x = (int)gen.next() * 4.6566128730773926e-10;
        double y = (int)gen.next() * 4.6566128730773926e-10;
        double s = x * x + y * y;
        if (s < 1. && s > 0.) return x * std::sqrt(-2. * std::log(s) / s);
    }
}

// ---- array fills ------------------------------------------------------------------------

struct PlainStep {
    GxRNG* state;
    unsigned next() { return gxRandInt(state); }
};

// Per-channel draw of one value of depth T.
struct ChannelDraw {
    int dist;
    double a, b;     // bounds, or mean and deviation
    int64 lo;        // integer uniform: first value
    uint64 range;    // integer uniform: number of values (0: always lo)
    bool descending; // integer uniform with b < a: values lo, lo - 1, ...
};

ChannelDraw makeDraw(int dist, double a, double b, bool integer_depth) {
    ChannelDraw d{dist, a, b, 0, 0, false};
    if (dist == GX_RAND_UNI && integer_depth) {
        // The integers x with a <= x < b (or b < x <= a), at most 2^32 of them.
        auto bound = [](double v) {
            return (int64)std::fmin(std::fmax(v, -2147483649.0), 2147483648.0);
        };
        d.descending = b < a;
        d.lo = d.descending ? bound(std::floor(a)) : bound(std::ceil(a));
        int64 hi = d.descending ? bound(std::floor(b)) : bound(std::ceil(b));
        d.range = std::min<uint64>((uint64)(d.descending ? d.lo - hi : hi - d.lo), 1ull << 32);
    }
    return d;
}

// A float uniform draw that rounded onto or past the excluded bound b becomes the nearest
// float on the side of a.
inline float belowBound(float v, const ChannelDraw& d) {
    if (d.a < d.b && (double)v >= d.b) {
        v = (float)d.b;
        if ((double)v >= d.b) v = std::nextafter(v, -INFINITY);
    } else if (d.b < d.a && (double)v <= d.b) {
        v = (float)d.b;
        if ((double)v <= d.b) v = std::nextafter(v, INFINITY);
    }
    return v;
}

template <typename T, class Gen> T drawValue(Gen& gen, const ChannelDraw& d) {
    if (d.dist == GX_RAND_NORMAL) return gx::saturate_cast<T>(d.a + d.b * standardNormal(gen));
    if constexpr (std::is_same_v<T, float>) {
        return belowBound((float)(d.a + (d.b - d.a) * (gen.next() * 2.3283064365386963e-10)), d);
    } else if constexpr (std::is_same_v<T, double>) {
        return d.a + (d.b - d.a) * unitDouble(gen);
    } else {
        int64 offset = (int64)(((uint64)gen.next() * d.range) >> 32);
        return gx::saturate_cast<T>(d.descending ? d.lo - offset : d.lo + offset);
    }
}

// Fills count consecutive elements of cn channels, channel by channel.
template <typename T, class Gen>
void fillElems(Gen& gen, uchar* data, size_t count, int cn, const ChannelDraw* draws) {
    T* p = (T*)data;
    for (size_t i = 0; i < count; i++, p += cn)
        for (int c = 0; c < cn; c++) p[c] = drawValue<T>(gen, draws[c]);
}

// A fill of the elements of an array of one type, run by run.
template <class Gen> class ArrayFill {
  public:
    ArrayFill(Gen& gen, int type, int dist, const double* a, const double* b) : gen(gen) {
        if (dist != GX_RAND_UNI && dist != GX_RAND_NORMAL)
            GX_ERROR(GX_ERR_BAD_FLAG, "Unknown distribution type");
        cn = GX_MAT_CN(type);
        depth = GX_MAT_DEPTH(type);
        if (cn > 4) GX_ERROR(GX_ERR_BAD_CHANNELS, "The array must have 1 to 4 channels");
        if (depth == GX_USRTYPE1) GX_ERROR(GX_ERR_BAD_DEPTH, "Unsupported array depth");
        for (int c = 0; c < cn; c++) draws[c] = makeDraw(dist, a[c], b[c], depth < GX_32F);
    }

    void run(uchar* data, size_t count) {
        gx::arr::withDepth(depth,
                           [&](auto t) { fillElems<decltype(t)>(gen, data, count, cn, draws); });
    }

    void rows(uchar* data, size_t step, int nrows, int ncols) {
        for (int y = 0; y < nrows; y++) run(data + step * y, (size_t)ncols);
    }

  private:
    Gen& gen;
    int cn, depth;
    ChannelDraw draws[4];
};

template <class Gen> void fillND(ArrayFill<Gen>& fill, const gx::MatND& m, uchar* data, int dim) {
    if (dim == m.dims - 1 && m.step[dim] == m.elemSize()) {
        fill.run(data, (size_t)m.size[dim]);
        return;
    }
    for (int i = 0; i < m.size[dim]; i++) {
        if (dim == m.dims - 1)
            fill.run(data + m.step[dim] * i, 1);
        else
            fillND(fill, m, data + m.step[dim] * i, dim + 1);
    }
}

} // namespace gxrng

namespace gx {

RNG::operator float() {
    return gxrng::unitFloat(next());
}

RNG::operator double() {
    return gxrng::unitDouble(*this);
}

int RNG::uniform(int a, int b) {
    if (a == b) return a;
    int64 diff = (int64)b - a;
    unsigned word = next();
    return diff > 0 ? (int)(a + (int64)(word % (uint64)diff))
                    : (int)(a - (int64)(word % (uint64)-diff));
}

float RNG::uniform(float a, float b) {
    return a + (b - a) * (float)*this;
}

double RNG::uniform(double a, double b) {
    return a + (b - a) * (double)*this;
}

double RNG::gaussian(double sigma) {
    return gxrng::standardNormal(*this) * sigma;
}

void RNG::fill(Mat& mat, int distType, const Scalar& a, const Scalar& b) {
    gxrng::ArrayFill<RNG> fill(*this, mat.type(), distType, a.val, b.val);
    if (!mat.empty()) fill.rows(mat.data, mat.step, mat.rows, mat.cols);
}

void RNG::fill(MatND& mat, int distType, const Scalar& a, const Scalar& b) {
    gxrng::ArrayFill<RNG> fill(*this, mat.type(), distType, a.val, b.val);
    if (mat.empty()) return;
    if (mat.isContinuous())
        fill.run(mat.data, mat.total());
    else
        gxrng::fillND(fill, mat, mat.data, 0);
}

RNG& theRNG() {
    static RNG rng;
    return rng;
}

void restoreDefaultRNG() {
    theRNG() = RNG();
}

void randUniform(Mat& mat, const Scalar& low, const Scalar& high) {
    theRNG().fill(mat, RNG::UNIFORM, low, high);
}

void randn(Mat& mat, const Scalar& mean, const Scalar& stddev) {
    theRNG().fill(mat, RNG::NORMAL, mean, stddev);
}

} // namespace gx

namespace {

template <typename T> void shuffleElems(uchar* data, int count, size_t stride, GxRNG* rng) {
    for (int i = 0; i < count - 1; i++) {
        unsigned word = gxRandInt(rng);
        int j = i + (int)(((uint64)(count - i) * word) >> 32);
        std::swap(*(T*)(data + stride * i), *(T*)(data + stride * j));
    }
}

unsigned rand15State = 1;

} // namespace

void gxRandArr(GxRNG* rng, GxArr* arr, int dist_type, GxScalar param1, GxScalar param2) {
    if (!rng) GX_ERROR(GX_ERR_NULL_POINTER, "Null pointer to the generator state");
    GxMat stub;
    int coi = 0;
    GxMat* mat = gxGetMat(arr, &stub, &coi, 1);
    if (coi != 0) GX_ERROR(GX_ERR_COI_UNSUPPORTED, "COI is not supported by the function");
    gxrng::PlainStep step{rng};
    gxrng::ArrayFill<gxrng::PlainStep> fill(step, mat->type, dist_type, param1.val, param2.val);
    fill.rows(mat->data.ptr, (size_t)mat->step, mat->rows, mat->cols);
}

void gxRandShuffle(GxMat* vec, GxRNG* rng) {
    if (!GX_IS_MAT(vec) || (vec->rows != 1 && vec->cols != 1))
        GX_ERROR(GX_ERR_UNSUPPORTED_FORMAT, "");
    GxRNG state;
    if (!rng) {
        int seed = (int)(unsigned)(uint64)time(nullptr);
        state = (uint64)(int64)(seed ? seed : -1);
        rng = &state;
    }
    int count = vec->rows * vec->cols;
    size_t stride = vec->rows == 1 ? (size_t)GX_ELEM_SIZE(vec->type) : (size_t)vec->step;
    switch (GX_MAT_TYPE(vec->type)) {
    case GX_8UC1:
        shuffleElems<uchar>(vec->data.ptr, count, stride, rng);
        break;
    case GX_16SC1:
        shuffleElems<short>(vec->data.ptr, count, stride, rng);
        break;
    case GX_32SC1:
        shuffleElems<int>(vec->data.ptr, count, stride, rng);
        break;
    case GX_32FC1:
        shuffleElems<float>(vec->data.ptr, count, stride, rng);
        break;
    default:
        GX_ERROR(GX_ERR_UNSUPPORTED_FORMAT, "");
    }
}

int gxRand15() {
    rand15State = rand15State * 214013u + 2531011u;
    return (int)((rand15State >> 16) & GX_RAND15_MAX);
}

void gxSrand15(unsigned seed) {
    rand15State = seed;
}
