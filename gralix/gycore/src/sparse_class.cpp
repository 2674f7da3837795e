// gx::SparseMat over the plain sparse matrix, its dense conversions and statistics.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "array_impl.hpp"
#include "gycore/sparse.hpp"

namespace gx {

namespace {

// A dense element is stored when any byte of it is non-zero (so -0.0 counts as non-zero
// only through its sign bit; the values compare as numbers elsewhere).
bool isZero(const uchar* p, int type) {
    // Channels are compared as numbers, so -0.0 equals zero and is dropped, while NaN differs from
    // zero and is stored. One non-zero channel is enough to keep the whole element.
    bool zero = true;
    arr::withDepth(type, [&](auto tag) {
        using T = decltype(tag);
        for (int c = 0; c < GX_MAT_CN(type); c++)
            if (arr::load<T>(p + c * sizeof(T)) != 0) zero = false;
    });
    return zero;
}

// Converts one element of cn channels: dst = src * alpha + beta in dst's depth.
void convertElem(const uchar* src, int stype, uchar* dst, int dtype, double alpha, double beta) {
    // The channel count comes from the source alone, so dtype must have the same number; both
    // convertTo forms build it that way.
    int cn = GX_MAT_CN(stype);
    arr::withDepth(stype, [&](auto stag) {
        using S = decltype(stag);
        // The nested dispatch gives one loop for each pair of source and destination depths. The
        // arithmetic runs in double and is narrowed once at the end: 200 * 2 + 0 = 400 becomes 255
        // in 8 bits.
        arr::withDepth(dtype, [&](auto dtag) {
            using D = decltype(dtag);
            for (int c = 0; c < cn; c++)
                arr::store(dst + c * sizeof(D),
                           saturate_cast<D>(arr::load<S>(src + c * sizeof(S)) * alpha + beta));
        });
    });
}

// Visits every element of a dense array with its indices.
template <typename F> void forEachDense(const MatND& m, F f) {
    // An array with a zero-sized dimension must stop here, because the loop below calls f before
    // it tests any index.
    if (m.dims == 0 || m.total() == 0) return;
    int idx[GX_MAX_DIM] = {0};
    for (;;) {
        f(m.ptr(idx), idx);
        // Counts like an odometer with the last index fastest: for sizes {2, 3}, {0, 2} is
        // followed by {1, 0}. After {1, 2} both indices wrap, d reaches -1 and the walk ends.
        int d = m.dims - 1;
        while (d >= 0 && ++idx[d] == m.size[d]) idx[d--] = 0;
        if (d < 0) return;
    }
}

} // namespace

SparseMat::SparseMat(int dims, const int* sizes, int type) : hdr(nullptr) {
    create(dims, sizes, type);
}

// Copies share one header and its nodes, so a change through one is seen by the other; clone makes
// a separate matrix.
SparseMat::SparseMat(const SparseMat& m) : hdr(m.hdr) {
    addref();
}

SparseMat::SparseMat(const Mat& m) : SparseMat(MatND(m)) {}

SparseMat::SparseMat(const MatND& m) : hdr(nullptr) {
    if (m.dims == 0) return;
    create(m.dims, m.size, m.type());
    size_t esz = m.elemSize();
    forEachDense(m, [&](const uchar* p, const int* idx) {
        // Only non-zero elements get a node, as ptr with true creates whatever it does not find.
        if (!isZero(p, m.type())) std::memcpy(ptr(idx, true), p, esz);
    });
}

// Makes a deep copy, so the caller still owns m and has to release it.
SparseMat::SparseMat(const GxSparseMat* m) : hdr(m ? gxCloneSparseMat(m) : nullptr) {}

SparseMat& SparseMat::operator=(const SparseMat& m) {
    // Sharing the same header already, self-assignment included, means there is nothing to do.
    // Otherwise tmp takes a reference to the new header and, after the swap, carries the old one
    // away.
    if (m.hdr != hdr) {
        SparseMat tmp(m);
        std::swap(hdr, tmp.hdr);
    }
    return *this;
}

SparseMat& SparseMat::operator=(SparseMat&& m) noexcept {
    if (this != &m) {
        // Drops this object's own reference and takes over the one held by m, so the count of the
        // moved header needs no change.
        release();
        hdr = m.hdr;
        m.hdr = nullptr;
    }
    return *this;
}

SparseMat SparseMat::clone() const {
    SparseMat m;
    if (hdr) m.hdr = gxCloneSparseMat(hdr);
    return m;
}

void SparseMat::copyTo(MatND& m) const {
    convertTo(m, -1);
}

void SparseMat::convertTo(SparseMat& m, int rtype, double alpha) const {
    if (!hdr) {
        m.release();
        return;
    }
    // Only the depth of rtype is used; the channel count stays that of this matrix, and a negative
    // rtype keeps the type.
    int dtype = rtype < 0 ? type() : GX_MAKETYPE(GX_MAT_DEPTH(rtype), channels());
    // The result is built apart from m, so m may be this very matrix.
    SparseMat out(hdr->dims, hdr->size, dtype);
    for (SparseMatConstIterator it = begin(); it != end(); ++it) {
        // The hash belongs to the position and not to the value, so it can be carried over to the
        // new matrix.
        unsigned h = it.node()->hashval;
        // The offset is fixed at 0 because absent elements have to stay zero. Results that come
        // out as zero still get a node.
        convertElem(it.ptr(), type(), out.ptr(it.idx(), true, &h), dtype, alpha, 0);
    }
    m = std::move(out);
}

void SparseMat::convertTo(MatND& m, int rtype, double alpha, double beta) const {
    if (!hdr) {
        m.release();
        return;
    }
    int dtype = rtype < 0 ? type() : GX_MAKETYPE(GX_MAT_DEPTH(rtype), channels());
    m.create(hdr->dims, hdr->size, dtype);
    // Absent elements count as zero, and 0 * alpha + beta is beta, so the array is filled with it
    // first and the loop then overwrites just the stored positions.
    m.setTo(Scalar::all(beta));
    for (SparseMatConstIterator it = begin(); it != end(); ++it)
        convertElem(it.ptr(), type(), m.ptr(it.idx()), dtype, alpha, beta);
}

void SparseMat::create(int dims, const int* sizes, int type) {
    // Created before the old header is released, so an error leaves the matrix unchanged and sizes
    // may point into the old header.
    GxSparseMat* m = gxCreateSparseMat(dims, sizes, type);
    release();
    hdr = m;
}

void SparseMat::clear() {
    if (hdr) gxClearSparseMat(hdr);
}

void SparseMat::addref() {
    if (hdr) atomicAdd(&hdr->hdr_refcount, 1);
}

void SparseMat::release() {
    // atomicAdd gives back the count before the change, so 1 means this was the last reference and
    // the matrix is freed. The pointer is cleared in either case.
    if (hdr && atomicAdd(&hdr->hdr_refcount, -1) == 1) gxReleaseSparseMat(&hdr);
    hdr = nullptr;
}

SparseMat::operator GxSparseMat*() const {
    // The result is an independent copy that the caller must free with gxReleaseSparseMat.
    return hdr ? gxCloneSparseMat(hdr) : nullptr;
}

uchar* SparseMat::ptr(int i0, bool createMissing, const unsigned* hashval) {
    if (!hdr) return nullptr;
    // The array form reads hdr->dims indices from this address, so the count has to match exactly.
    GX_Assert(hdr->dims == 1);
    return ptr(&i0, createMissing, hashval);
}

uchar* SparseMat::ptr(int i0, int i1, bool createMissing, const unsigned* hashval) {
    if (!hdr) return nullptr;
    GX_Assert(hdr->dims == 2);
    int idx[] = {i0, i1};
    return ptr(idx, createMissing, hashval);
}

uchar* SparseMat::ptr(int i0, int i1, int i2, bool createMissing, const unsigned* hashval) {
    if (!hdr) return nullptr;
    GX_Assert(hdr->dims == 3);
    int idx[] = {i0, i1, i2};
    return ptr(idx, createMissing, hashval);
}

// Returns null for an absent element unless createMissing is set, and null for a matrix with no
// header even then. The pointer survives growth of the table, which relinks nodes without moving
// them.
uchar* SparseMat::ptr(const int* idx, bool createMissing, const unsigned* hashval) {
    if (!hdr) return nullptr;
    GxSparseNode* node = gxSparseMatNode(hdr, idx, createMissing, hashval);
    return node ? (uchar*)GX_NODE_VAL(hdr, node) : nullptr;
}

void SparseMat::erase(int i0, int i1, const unsigned* hashval) {
    if (!hdr) return;
    GX_Assert(hdr->dims == 2);
    int idx[] = {i0, i1};
    erase(idx, hashval);
}

void SparseMat::erase(int i0, int i1, int i2, const unsigned* hashval) {
    if (!hdr) return;
    GX_Assert(hdr->dims == 3);
    int idx[] = {i0, i1, i2};
    erase(idx, hashval);
}

void SparseMat::erase(const int* idx, const unsigned* hashval) {
    if (hdr) gxSparseMatRemove(hdr, idx, hashval);
}

SparseMatConstIterator::SparseMatConstIterator(const SparseMat* m) : it{nullptr, nullptr, 0} {
    // Without a header the iterator keeps its null node.
    if (m->hdr) gxInitSparseMatIterator(m->hdr, &it);
}

// Type 1 is the largest absolute value, 2 their sum and 4 the root of the sum of squares: stored
// values 3 and -4 give 4, 7 and 5. Absent elements would add nothing, so visiting the stored ones
// is enough.
double norm(const SparseMat& m, int normType) {
    if (normType != 1 && normType != 2 && normType != 4)
        GX_ERROR(GX_ERR_BAD_FLAG, "Unknown norm type");
    double result = 0;
    int cn = m.channels();
    for (SparseMatConstIterator it = m.begin(); it != m.end(); ++it) {
        GxScalar s;
        gxRawDataToScalar(it.ptr(), m.type(), &s);
        for (int c = 0; c < cn; c++) {
            double v = std::fabs(s.val[c]);
            if (normType == 1)
                result = v > result ? v : result;
            else
                result += normType == 2 ? v : v * v;
        }
    }
    return normType == 4 ? std::sqrt(result) : result;
}

// Looks at stored elements only: with 5 and 7 stored, the minimum is 5 even if other positions are
// absent. With nothing stored both values are 0 and the indices -1.
void minMaxLoc(const SparseMat& m, double* minVal, double* maxVal, int* minIdx, int* maxIdx) {
    if (m.hdr && m.channels() != 1)
        GX_ERROR(GX_ERR_BAD_CHANNELS, "The sparse matrix must have a single channel");
    double lo = 0, hi = 0;
    // These point into the nodes themselves and, while null, also mark that no value has been seen
    // yet. The strict comparisons below keep the first of equal values in iteration order.
    const int *lo_at = nullptr, *hi_at = nullptr;
    for (SparseMatConstIterator it = m.begin(); it != m.end(); ++it) {
        GxScalar s;
        gxRawDataToScalar(it.ptr(), m.type(), &s);
        double v = s.val[0];
        if (!lo_at || v < lo) {
            lo = v;
            lo_at = it.idx();
        }
        if (!hi_at || v > hi) {
            hi = v;
            hi_at = it.idx();
        }
    }
    if (minVal) *minVal = lo;
    if (maxVal) *maxVal = hi;
    for (int i = 0; i < m.dims(); i++) {
        if (minIdx) minIdx[i] = lo_at ? lo_at[i] : -1;
        if (maxIdx) maxIdx[i] = hi_at ? hi_at[i] : -1;
    }
}

void normalize(const SparseMat& src, SparseMat& dst, double alpha, int normType) {
    double n = norm(src, normType);
    SparseMat scaled;
    // A norm near zero gives the factor 0 instead of a huge quotient. Values 3 and 4 with normType
    // 4 and alpha 10 have norm 5, so they are scaled by 2 to 6 and 8. The separate result lets dst
    // be src.
    src.convertTo(scaled, -1, n > DBL_EPSILON ? alpha / n : 0.0);
    dst = std::move(scaled);
}

} // namespace gx
