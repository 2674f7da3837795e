// Class forms of the element-wise operations, statistics, sort and linear algebra: each
// creates its outputs and calls the plain function on headers over the data.
#include "gycore/arithm.hpp"

namespace gx {

// ---- operand proxies ---------------------------------------------------------------

int InputArr::type() const {
    return kind == MAT ? mat.type() : kind == ND ? nd.type() : 0;
}

int InputArr::dims() const {
    // An operand that is neither a matrix nor a MatND reports 0 dimensions, so the checks for
    // dims() != 2 further down reject it as well.
    return kind == MAT ? 2 : kind == ND ? nd.dims : 0;
}

int InputArr::size(int i) const {
    // For a matrix every index other than 0 returns the column count, so callers must keep i below
    // dims(). A MatND answers 0 for an index past its last dimension.
    if (kind == MAT) return i == 0 ? mat.rows : mat.cols;
    return kind == ND && i < nd.dims ? nd.size[i] : 0;
}

const GxArr* InputArr::header() const {
    // The header is built in a member of the proxy and the returned pointer refers to it, so it is
    // valid only while the proxy lives, and a later call rewrites the same slot. An operand of
    // neither kind gives null, which is how an absent mask reaches the plain functions.
    if (kind == MAT) return &(hmat = (GxMat)mat);
    if (kind == ND) return &(hnd = (GxMatND)nd);
    return nullptr;
}

void OutputArr::create(int rows, int cols, int type) const {
    // An output wraps either a matrix or a MatND; when mat is null, nd is used without a further
    // check and must be set.
    if (mat) {
        mat->create(rows, cols, type);
    } else {
        int sizes[2] = {rows, cols};
        nd->create(2, sizes, type);
    }
}

void OutputArr::createLike(const InputArr& like, int type) const {
    if (like.empty()) GX_Error(GX_ERR_NULL_POINTER, "The input array is empty");
    if (mat) {
        // A matrix has only rows and columns, so an n-dimensional shape can go only to a MatND
        // output.
        if (like.dims() != 2) GX_Error(GX_ERR_BAD_SIZE, "A matrix output needs a 2-d input");
        mat->create(like.size(0), like.size(1), type);
        return;
    }
    int sizes[GX_MAX_DIM];
    for (int i = 0; i < like.dims(); i++) sizes[i] = like.size(i);
    nd->create(like.dims(), sizes, type);
}

GxArr* OutputArr::header() const {
    // An output without data gives null rather than an empty header. The header is a snapshot of
    // the current array, so call this after create, which can change the size and the data
    // pointer.
    if (mat) return mat->empty() ? nullptr : &(hmat = (GxMat)*mat);
    return nd->empty() ? nullptr : &(hnd = (GxMatND)*nd);
}

namespace {

// The output with a's shape and a's type (or depth 8U, or 8UC1).
enum OutType { SAME, U8, U8C1 };
// Creates the output before taking its header, so the header describes the new storage; it lives
// inside dst. A three-channel input gives 8UC3 under U8 and 8UC1 under U8C1.
GxArr* outputLike(const InputArr& a, const OutputArr& dst, OutType t = SAME) {
    int type = t == SAME ? a.type() : t == U8 ? GX_8UC(GX_MAT_CN(a.type())) : GX_8UC1;
    dst.createLike(a, type);
    return dst.header();
}

// For operations that write into an array the caller has already allocated, where no input exists
// to take a shape from.
GxArr* required(const OutputArr& out) {
    GxArr* h = out.header();
    if (!h) GX_Error(GX_ERR_NULL_POINTER, "The output array is empty");
    return h;
}

Scalar fromGx(const GxScalar& s) {
    return Scalar(s.val[0], s.val[1], s.val[2], s.val[3]);
}

} // namespace

// ---- arithmetic --------------------------------------------------------------------

void add(const InputArr& a, const InputArr& b, const OutputArr& dst, const InputArr& mask) {
    // The output's shape and type come from a alone, so when the operands differ in type, their
    // order decides the type of the result. The other two-array operations here follow the same
    // rule.
    gxAdd(a.header(), b.header(), outputLike(a, dst), mask.header());
}

void add(const InputArr& a, const Scalar& s, const OutputArr& dst, const InputArr& mask) {
    gxAddS(a.header(), s, outputLike(a, dst), mask.header());
}

void subtract(const InputArr& a, const InputArr& b, const OutputArr& dst, const InputArr& mask) {
    gxSub(a.header(), b.header(), outputLike(a, dst), mask.header());
}

void subtract(const InputArr& a, const Scalar& s, const OutputArr& dst, const InputArr& mask) {
    gxSubS(a.header(), s, outputLike(a, dst), mask.header());
}

void subtract(const Scalar& s, const InputArr& a, const OutputArr& dst, const InputArr& mask) {
    gxSubRS(a.header(), s, outputLike(a, dst), mask.header());
}

void addWeighted(const InputArr& a, double alpha, const InputArr& b, double beta, double gamma,
                 const OutputArr& dst) {
    gxAddWeighted(a.header(), alpha, b.header(), beta, gamma, outputLike(a, dst));
}

void absdiff(const InputArr& a, const InputArr& b, const OutputArr& dst) {
    gxAbsDiff(a.header(), b.header(), outputLike(a, dst));
}

void absdiff(const InputArr& a, const Scalar& s, const OutputArr& dst) {
    gxAbsDiffS(a.header(), outputLike(a, dst), s);
}

void multiply(const InputArr& a, const InputArr& b, const OutputArr& dst, double scale) {
    gxMul(a.header(), b.header(), outputLike(a, dst), scale);
}

void divide(const InputArr& a, const InputArr& b, const OutputArr& dst, double scale) {
    // outputLike rejects an empty a while the arguments are evaluated, so gxDiv does not mistake
    // it for the reciprocal form that a null first operand selects.
    gxDiv(a.header(), b.header(), outputLike(a, dst), scale);
}

void divide(double scale, const InputArr& b, const OutputArr& dst) {
    // The null first operand selects the reciprocal branch of gxDiv, so b supplies the output's
    // shape and type, and zeros in b give 0.
    gxDiv(nullptr, b.header(), outputLike(b, dst), scale);
}

void min(const InputArr& a, const InputArr& b, const OutputArr& dst) {
    gxMin(a.header(), b.header(), outputLike(a, dst));
}

void min(const InputArr& a, double s, const OutputArr& dst) {
    gxMinS(a.header(), s, outputLike(a, dst));
}

void max(const InputArr& a, const InputArr& b, const OutputArr& dst) {
    gxMax(a.header(), b.header(), outputLike(a, dst));
}

void max(const InputArr& a, double s, const OutputArr& dst) {
    gxMaxS(a.header(), s, outputLike(a, dst));
}

void convertScaleAbs(const InputArr& src, const OutputArr& dst, double alpha, double beta) {
    // U8 keeps the channel count and changes only the depth, in line with the DST_8U rule that
    // gxConvertScaleAbs uses.
    gxConvertScaleAbs(src.header(), outputLike(src, dst, U8), alpha, beta);
}

// ---- logic and comparison ------------------------------------------------------------

void bitwise_and(const InputArr& a, const InputArr& b, const OutputArr& dst, const InputArr& mask) {
    gxAnd(a.header(), b.header(), outputLike(a, dst), mask.header());
}

void bitwise_and(const InputArr& a, const Scalar& s, const OutputArr& dst, const InputArr& mask) {
    gxAndS(a.header(), s, outputLike(a, dst), mask.header());
}

void bitwise_or(const InputArr& a, const InputArr& b, const OutputArr& dst, const InputArr& mask) {
    gxOr(a.header(), b.header(), outputLike(a, dst), mask.header());
}

void bitwise_or(const InputArr& a, const Scalar& s, const OutputArr& dst, const InputArr& mask) {
    gxOrS(a.header(), s, outputLike(a, dst), mask.header());
}

void bitwise_xor(const InputArr& a, const InputArr& b, const OutputArr& dst, const InputArr& mask) {
    gxXor(a.header(), b.header(), outputLike(a, dst), mask.header());
}

void bitwise_xor(const InputArr& a, const Scalar& s, const OutputArr& dst, const InputArr& mask) {
    gxXorS(a.header(), s, outputLike(a, dst), mask.header());
}

void bitwise_not(const InputArr& a, const OutputArr& dst) {
    gxNot(a.header(), outputLike(a, dst));
}

void compare(const InputArr& a, const InputArr& b, const OutputArr& dst, int cmpop) {
    // The 8U output keeps a's channel count, so each channel has its own result, unlike inRange.
    gxCmp(a.header(), b.header(), outputLike(a, dst, U8), cmpop);
}

void compare(const InputArr& a, double s, const OutputArr& dst, int cmpop) {
    gxCmpS(a.header(), s, outputLike(a, dst, U8), cmpop);
}

void inRange(const InputArr& a, const InputArr& lo, const InputArr& hi, const OutputArr& dst) {
    // The output has a single channel however many a has, so it holds one value per element, not
    // one per channel.
    gxInRange(a.header(), lo.header(), hi.header(), outputLike(a, dst, U8C1));
}

void inRange(const InputArr& a, const Scalar& lo, const Scalar& hi, const OutputArr& dst) {
    gxInRangeS(a.header(), lo, hi, outputLike(a, dst, U8C1));
}

// ---- statistics ----------------------------------------------------------------------

Scalar sum(const InputArr& a) {
    return fromGx(gxSum(a.header()));
}

int countNonZero(const InputArr& a) {
    return gxCountNonZero(a.header());
}

Scalar mean(const InputArr& a, const InputArr& mask) {
    return fromGx(gxAvg(a.header(), mask.header()));
}

void meanStdDev(const InputArr& a, Scalar& mean, Scalar& stddev, const InputArr& mask) {
    GxScalar m, s;
    // The results go through local GxScalar values because the caller's references are of the
    // class type Scalar.
    gxAvgSdv(a.header(), &m, &s, mask.header());
    mean = fromGx(m);
    stddev = fromGx(s);
}

double norm(const InputArr& a, int normType, const InputArr& mask) {
    // The null second operand marks the norm of a alone; the overload below passes b there
    // instead.
    return gxNorm(a.header(), nullptr, normType, mask.header());
}

double norm(const InputArr& a, const InputArr& b, int normType, const InputArr& mask) {
    return gxNorm(a.header(), b.header(), normType, mask.header());
}

void minMaxLoc(const InputArr& a, double* minVal, double* maxVal, Point* minLoc, Point* maxLoc,
               const InputArr& mask) {
    GxPoint lo, hi;
    // Both locations are always requested and then copied only where the caller gave a pointer,
    // while minVal and maxVal are passed on as they are.
    gxMinMaxLoc(a.header(), minVal, maxVal, &lo, &hi, mask.header());
    if (minLoc) *minLoc = Point(lo);
    if (maxLoc) *maxLoc = Point(hi);
}

void minMaxLoc(const MatND& a, double* minVal, double* maxVal, int* minIdx, int* maxIdx,
               const MatND& mask) {
    InputArr in(a), m(mask);
    GxPoint lo, hi;
    gxMinMaxLoc(in.header(), minVal, maxVal, &lo, &hi, m.header());
    // The locations count rows of the last dimension: y rows before, x within the row.
    auto unravel = [&](GxPoint p, int* idx) {
        if (!idx) return;
        // A negative x means that no location was found, and every index is then set to -1.
        if (p.x < 0) {
            for (int i = 0; i < a.dims; i++) idx[i] = -1;
            return;
        }
        // Turns the row and column into one linear position, then peels off indices from the last
        // dimension, which varies fastest. For sizes 2x3x4 and the point x = 1, y = 5, lin is 5 *
        // 4 + 1 = 21, giving 21 % 4 = 1, then 5 % 3 = 2, then 1, so idx is (1, 2, 1). The caller's
        // idx needs a.dims entries.
        size_t lin = (size_t)p.y * a.size[a.dims - 1] + p.x;
        for (int i = a.dims - 1; i >= 0; i--) {
            idx[i] = (int)(lin % a.size[i]);
            lin /= a.size[i];
        }
    };
    unravel(lo, minIdx);
    unravel(hi, maxIdx);
}

void reduce(const InputArr& src, const OutputArr& dst, int dim, int rtype, int dtype) {
    if (src.empty() || src.dims() != 2) GX_ERROR(GX_ERR_BAD_SIZE, "The source must be a 2-d array");
    if (dim != 0 && dim != 1) GX_ERROR(GX_ERR_BAD_ARG, "dim must be 0 or 1");
    // A negative dtype keeps the source depth. Otherwise only the depth of dtype counts, since the
    // channel count is taken from the source.
    int depth = dtype < 0 ? GX_MAT_DEPTH(src.type()) : GX_MAT_DEPTH(dtype);
    // dim 0 collapses the rows and dim 1 the columns: a 4x6 source gives 1x6 or 4x1.
    dst.create(dim == 0 ? 1 : src.size(0), dim == 0 ? src.size(1) : 1,
               GX_MAKETYPE(depth, GX_MAT_CN(src.type())));
    gxReduce(src.header(), dst.header(), dim, rtype);
}

// ---- memory operations -----------------------------------------------------------------

void setIdentity(const OutputArr& m, const Scalar& s) {
    gxSetIdentity(required(m), s);
}

void flip(const InputArr& src, const OutputArr& dst, int flipCode) {
    gxFlip(src.header(), outputLike(src, dst), flipCode);
}

void transpose(const InputArr& src, const OutputArr& dst) {
    if (src.dims() != 2) GX_Error(GX_ERR_BAD_SIZE, "The array must be two-dimensional");
    // Rows and columns swap, so a 2x5 source needs a 5x2 output.
    dst.create(src.size(1), src.size(0), src.type());
    gxTranspose(src.header(), dst.header());
}

void repeat(const InputArr& src, int ny, int nx, const OutputArr& dst) {
    if (src.dims() != 2 || ny < 0 || nx < 0) GX_Error(GX_ERR_BAD_SIZE, "Bad repeat arguments");
    // A 2x3 source with ny = 2 and nx = 3 gives a 4x9 output. A count of 0 is allowed: the output
    // is created with no elements and gxRepeat is skipped.
    dst.create(src.size(0) * ny, src.size(1) * nx, src.type());
    if (ny && nx) gxRepeat(src.header(), dst.header());
}

Mat repeat(const Mat& src, int ny, int nx) {
    Mat dst;
    repeat(src, ny, nx, dst);
    return dst;
}

namespace {

// The caller must provide at least m.channels() entries in planes.
template <typename M> void splitPlanes(const M& m, M* planes) {
    const int cn = m.channels();
    // This check also keeps the loop below within the four slots of hdr.
    if (cn > 4) GX_Error(GX_ERR_BAD_CHANNELS, "At most 4 channels are supported");
    InputArr in(m);
    std::vector<OutputArr> outs; // the headers live in these
    // hdr keeps pointers into the elements of outs, so the vector must not reallocate while it
    // grows; without the reserve, earlier pointers would dangle.
    outs.reserve(cn);
    // Slots past the channel count stay null, so a three-channel array passes null as the fourth
    // plane.
    GxArr* hdr[4] = {};
    for (int i = 0; i < cn; i++) {
        outs.emplace_back(planes[i]);
        outs[i].createLike(in, m.depth());
        hdr[i] = outs[i].header();
    }
    gxSplit(in.header(), hdr[0], hdr[1], hdr[2], hdr[3]);
}

template <typename M> void mergePlanes(const M* planes, size_t count, M& dst) {
    // Checked first because hdr has four slots and ins[0] is read below; an empty vector of planes
    // is stopped here too.
    if (count < 1 || count > 4) GX_Error(GX_ERR_BAD_CHANNELS, "1 to 4 planes can be merged");
    // All proxies are built before any header is taken, so the pointers in hdr stay valid until
    // gxMerge returns.
    std::vector<InputArr> ins(planes, planes + count);
    const GxArr* hdr[4] = {};
    for (size_t i = 0; i < count; i++) hdr[i] = ins[i].header();
    OutputArr out(dst);
    // Shape and depth come from the first plane and the number of planes becomes the channel
    // count: three 32FC1 planes give 32FC3.
    out.createLike(ins[0], GX_MAKETYPE(ins[0].type(), (int)count));
    gxMerge(hdr[0], hdr[1], hdr[2], hdr[3], out.header());
}

// A GxMat header of a 2-d operand (a matrix, or a 2-d MatND).
GxMat matHeader(const GxArr* arr, GxMat* stub) {
    if (!arr) GX_Error(GX_ERR_NULL_POINTER, "The array is empty");
    // The header is returned by value, so callers do not depend on where gxGetMat built it, but it
    // still refers to the array's own data.
    return *gxGetMat(arr, stub, nullptr, 1);
}

} // namespace

void split(const Mat& m, Mat* planes) {
    splitPlanes(m, planes);
}

void split(const MatND& m, MatND* planes) {
    splitPlanes(m, planes);
}

void split(const Mat& m, std::vector<Mat>& planes) {
    // One entry per channel is what splitPlanes requires. The resize happens before the channel
    // limit is checked, so planes has already changed size if that check fails.
    planes.resize(m.channels());
    splitPlanes(m, planes.data());
}

void merge(const Mat* planes, size_t count, Mat& dst) {
    mergePlanes(planes, count, dst);
}

void merge(const MatND* planes, size_t count, MatND& dst) {
    mergePlanes(planes, count, dst);
}

void merge(const std::vector<Mat>& planes, Mat& dst) {
    mergePlanes(planes.data(), planes.size(), dst);
}

// ---- sort and symmetric completion ----------------------------------------------------

void sort(const InputArr& src, const OutputArr& dst, int flags) {
    gxSort(src.header(), outputLike(src, dst), nullptr, flags);
}

void sortIdx(const InputArr& src, const OutputArr& dst, int flags) {
    // gxSort is given somewhere to put the sorted values, but only the indices are wanted. This
    // scratch matrix takes the values and is dropped on return; vh refers to its data, so it must
    // outlive the call.
    Mat values(src.size(0), src.size(1), src.type());
    GxMat vh = values;
    dst.createLike(src, GX_32SC1);
    gxSort(src.header(), &vh, dst.header(), flags);
}

void completeSymm(Mat& m, bool lowerToUpper) {
    // The header shares m's data, so the completion happens in place and m itself changes.
    GxMat h = m;
    gxCompleteSymm(&h, lowerToUpper);
}

// ---- linear algebra ------------------------------------------------------------------------

void gemm(const InputArr& a, const InputArr& b, double alpha, const InputArr& c, double beta,
          const OutputArr& dst, int flags) {
    if (a.dims() != 2 || b.dims() != 2) GX_Error(GX_ERR_BAD_SIZE, "gemm needs 2-d matrices");
    // A transposed operand contributes its other dimension: with GEMM_1_T, a 2x3 a and a 2x4 b
    // give a 3x4 result.
    int rows = flags & GEMM_1_T ? a.size(1) : a.size(0);
    int cols = flags & GEMM_2_T ? b.size(0) : b.size(1);
    dst.create(rows, cols, a.type());
    gxGEMM(a.header(), b.header(), alpha, c.header(), beta, dst.header(), flags);
}

bool solve(const InputArr& a, const InputArr& b, const OutputArr& dst, int flags) {
    // The solution has one row per column of a and one column per right-hand side, so a 5x3 system
    // with a 5x2 b gives 3x2.
    dst.create(a.size(1), b.size(1), a.type());
    return gxSolve(a.header(), b.header(), dst.header(), flags) != 0;
}

double invert(const InputArr& a, const OutputArr& dst, int flags) {
    // The dimensions are swapped so that a non-square input also gets an output of the right
    // shape: 5x3 gives 3x5, as a pseudo-inverse needs.
    dst.create(a.size(1), a.size(0), a.type());
    return gxInvert(a.header(), dst.header(), flags);
}

double determinant(const InputArr& a) {
    return gxDet(a.header());
}

namespace {

void rodrigues(const InputArr& src, const OutputArr& dst, const OutputArr* jacobian) {
    GxMat stub;
    GxMat s = matHeader(src.header(), &stub);
    // Channels are counted as well, so 3x1, 1x3 and a single three-channel element all qualify as
    // a rotation vector. Any other size is handled as a matrix.
    const bool vector = s.rows * s.cols * GX_MAT_CN(s.type) == 3;
    const int depth = GX_MAT_DEPTH(s.type);
    // The conversion runs in the direction the source implies: a vector produces a 3x3 matrix,
    // anything else a 3x1 vector, in the source's depth.
    dst.create(3, vector ? 3 : 1, depth);
    GxMat dstub, jstub;
    GxMat d = matHeader(dst.header(), &dstub), j;
    if (jacobian) {
        // There is one row per input element and one column per output element: 3x9 from vector to
        // matrix, 9x3 the other way.
        jacobian->create(vector ? 3 : 9, vector ? 9 : 3, depth);
        j = matHeader(jacobian->header(), &jstub);
    }
    // j is filled only when a jacobian was requested, so null is passed otherwise.
    gxRodrigues2(&s, &d, jacobian ? &j : nullptr);
}

} // namespace

void Rodrigues(const InputArr& src, const OutputArr& dst) {
    rodrigues(src, dst, nullptr);
}

void Rodrigues(const InputArr& src, const OutputArr& dst, const OutputArr& jacobian) {
    rodrigues(src, dst, &jacobian);
}

// ---- clustering ------------------------------------------------------------------------------

double kmeans(const InputArr& data, int K, const OutputArr& bestLabels, TermCriteria criteria,
              int attempts, int flags, Mat* centers) {
    if (data.dims() != 2) GX_Error(GX_ERR_BAD_SIZE, "The samples must be a 2-d matrix");
    const int n = data.size(0);
    // Looks at what the output already holds, because it may carry the starting labels.
    InputArr labels = bestLabels.asInput();
    // Labels are kept as they are if they form a 32SC1 row or column with one entry per sample:
    // for 100 samples, 1x100 or 100x1.
    const bool fits = labels.type() == GX_32SC1 && labels.dims() == 2 &&
                      (labels.size(0) == 1 || labels.size(1) == 1) &&
                      labels.size(0) * labels.size(1) == n;
    if (!fits) {
        // Creating a new array would lose the starting labels, so a misfit is an error when they
        // are to be used and a plain reallocation otherwise.
        if (flags & KMEANS_USE_INITIAL_LABELS)
            GX_Error(GX_ERR_BAD_SIZE, "The initial labels must be one 32SC1 label per sample");
        bestLabels.create(n, 1, GX_32SC1);
    }
    GxMat ch;
    if (centers) {
        // Each channel counts as a further coordinate: two-channel data with one column and K = 3
        // gives 3x2 centers. The header is taken after create so that it refers to the new
        // storage.
        centers->create(K, data.size(1) * GX_MAT_CN(data.type()), GX_32FC1);
        ch = *centers;
    }
    double compactness = 0;
    gxKMeans2(data.header(), K, bestLabels.header(), criteria, attempts, nullptr, flags,
              centers ? &ch : nullptr, &compactness);
    return compactness;
}

} // namespace gx
