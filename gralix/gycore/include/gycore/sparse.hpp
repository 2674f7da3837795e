// gx::SparseMat, the sparse n-dimensional array of the class interface, with its iterators,
// its conversions from and to dense arrays and its statistics.
//
// A SparseMat holds a plain GxSparseMat (gycore/sparse.h) that copies share, counted by the
// header's hdr_refcount; the last release frees it. A matrix without a header (hdr null) has
// 0 dimensions and no elements.
#pragma once

#include "gycore/matnd.hpp"
#include "gycore/sparse.h"

namespace gx {

class SparseMatConstIterator;
class SparseMatIterator;

class SparseMat {
  public:
    typedef GxSparseNode Node;
    enum { MAX_DIM = GX_MAX_DIM, HASH_SCALE = (int)GX_SPARSE_HASH_SCALE };

    SparseMat() : hdr(nullptr) {}
    SparseMat(int dims, const int* sizes, int type);
    SparseMat(const SparseMat& m);
    SparseMat(SparseMat&& m) noexcept : hdr(m.hdr) { m.hdr = nullptr; }
    // One element per non-zero element of m (an element is zero when all its channels are).
    explicit SparseMat(const Mat& m);
    explicit SparseMat(const MatND& m);
    // A deep copy of a plain sparse matrix.
    explicit SparseMat(const GxSparseMat* m);
    ~SparseMat() { release(); }

    SparseMat& operator=(const SparseMat& m);
    SparseMat& operator=(SparseMat&& m) noexcept;
    SparseMat& operator=(const MatND& m) { return *this = SparseMat(m); }

    // A deep copy.
    SparseMat clone() const;
    void copyTo(SparseMat& m) const { m = clone(); }
    // A dense copy: zeros where this holds no element.
    void copyTo(MatND& m) const;
    // Every element (zero ones included) times alpha in rtype's depth (rtype < 0: this type).
    void convertTo(SparseMat& m, int rtype, double alpha = 1) const;
    // A dense copy times alpha plus beta (beta also where this holds no element).
    void convertTo(MatND& m, int rtype, double alpha = 1, double beta = 0) const;

    // A new empty header (the old one is released).
    void create(int dims, const int* sizes, int type);
    // Removes every element.
    void clear();
    void addref();
    void release();

    // A new plain deep copy (null for a matrix without header); the caller releases it.
    operator GxSparseMat*() const;

    size_t elemSize() const { return hdr ? GX_ELEM_SIZE(hdr->type) : 0; }
    size_t elemSize1() const { return hdr ? GX_ELEM_SIZE1(hdr->type) : 0; }
    int type() const { return hdr ? GX_MAT_TYPE(hdr->type) : 0; }
    int depth() const { return GX_MAT_DEPTH(type()); }
    int channels() const { return GX_MAT_CN(type()); }
    // The sizes (null without a header) and size i (0 outside the dimensions).
    const int* size() const { return hdr ? hdr->size : nullptr; }
    int size(int i) const { return hdr && i >= 0 && i < hdr->dims ? hdr->size[i] : 0; }
    int dims() const { return hdr ? hdr->dims : 0; }
    size_t nzcount() const { return hdr ? (size_t)gxSparseMatNodeCount(hdr) : 0; }

    // The hash of the indices (0 without a header).
    unsigned hash(int i0) const { return hdr ? (unsigned)i0 : 0; }
    unsigned hash(int i0, int i1) const {
        return hdr ? (unsigned)i0 * GX_SPARSE_HASH_SCALE + i1 : 0;
    }
    unsigned hash(int i0, int i1, int i2) const {
        return hdr ? ((unsigned)i0 * GX_SPARSE_HASH_SCALE + i1) * GX_SPARSE_HASH_SCALE + i2 : 0;
    }
    unsigned hash(const int* idx) const { return hdr ? gxSparseHash(idx, hdr->dims) : 0; }

    // The value of an element of a matrix of 1, 2, 3 or any dimensions, created (zeroed) when
    // missing and createMissing is set, else null; hashval: the element's hash, or null. A
    // matrix without a header gives null.
    uchar* ptr(int i0, bool createMissing, const unsigned* hashval = nullptr);
    uchar* ptr(int i0, int i1, bool createMissing, const unsigned* hashval = nullptr);
    uchar* ptr(int i0, int i1, int i2, bool createMissing, const unsigned* hashval = nullptr);
    uchar* ptr(const int* idx, bool createMissing, const unsigned* hashval = nullptr);

    // The element (created when missing).
    template <typename T> T& ref(int i0, const unsigned* h = nullptr) {
        return *(T*)ptr(i0, true, h);
    }
    template <typename T> T& ref(int i0, int i1, const unsigned* h = nullptr) {
        return *(T*)ptr(i0, i1, true, h);
    }
    template <typename T> T& ref(int i0, int i1, int i2, const unsigned* h = nullptr) {
        return *(T*)ptr(i0, i1, i2, true, h);
    }
    template <typename T> T& ref(const int* idx, const unsigned* h = nullptr) {
        return *(T*)ptr(idx, true, h);
    }
    // The element, or null when missing.
    template <typename T> const T* find(int i0, const unsigned* h = nullptr) const {
        return (const T*)mut().ptr(i0, false, h);
    }
    template <typename T> const T* find(int i0, int i1, const unsigned* h = nullptr) const {
        return (const T*)mut().ptr(i0, i1, false, h);
    }
    template <typename T> const T* find(int i0, int i1, int i2, const unsigned* h = nullptr) const {
        return (const T*)mut().ptr(i0, i1, i2, false, h);
    }
    template <typename T> const T* find(const int* idx, const unsigned* h = nullptr) const {
        return (const T*)mut().ptr(idx, false, h);
    }
    // The element's value, T() when missing.
    template <typename T> T value(int i0, const unsigned* h = nullptr) const {
        const T* p = find<T>(i0, h);
        return p ? *p : T();
    }
    template <typename T> T value(int i0, int i1, const unsigned* h = nullptr) const {
        const T* p = find<T>(i0, i1, h);
        return p ? *p : T();
    }
    template <typename T> T value(int i0, int i1, int i2, const unsigned* h = nullptr) const {
        const T* p = find<T>(i0, i1, i2, h);
        return p ? *p : T();
    }
    template <typename T> T value(const int* idx, const unsigned* h = nullptr) const {
        const T* p = find<T>(idx, h);
        return p ? *p : T();
    }

    // Removes an element; a missing one (or a matrix without a header) is left alone.
    void erase(int i0, int i1, const unsigned* hashval = nullptr);
    void erase(int i0, int i1, int i2, const unsigned* hashval = nullptr);
    void erase(const int* idx, const unsigned* hashval = nullptr);

    // The elements in the order of gxInitSparseMatIterator.
    SparseMatIterator begin();
    SparseMatIterator end();
    SparseMatConstIterator begin() const;
    SparseMatConstIterator end() const;

    GxSparseMat* hdr;

  private:
    SparseMat& mut() const { return const_cast<SparseMat&>(*this); }
};

// Walks the elements of a sparse matrix; end() has no node.
class SparseMatConstIterator {
  public:
    SparseMatConstIterator() : it{nullptr, nullptr, 0} {}
    explicit SparseMatConstIterator(const SparseMat* m);

    const SparseMat::Node* node() const { return it.node; }
    // The indices of the current element.
    const int* idx() const { return GX_NODE_IDX(it.mat, it.node); }
    template <typename T> const T& value() const { return *(const T*)GX_NODE_VAL(it.mat, it.node); }
    const uchar* ptr() const { return (const uchar*)GX_NODE_VAL(it.mat, it.node); }
    SparseMatConstIterator& operator++() {
        gxGetNextSparseNode(&it);
        return *this;
    }
    SparseMatConstIterator operator++(int) {
        SparseMatConstIterator r = *this;
        ++*this;
        return r;
    }
    bool operator==(const SparseMatConstIterator& b) const { return it.node == b.it.node; }
    bool operator!=(const SparseMatConstIterator& b) const { return it.node != b.it.node; }

  protected:
    GxSparseMatIterator it;
};

class SparseMatIterator : public SparseMatConstIterator {
  public:
    SparseMatIterator() {}
    explicit SparseMatIterator(SparseMat* m) : SparseMatConstIterator(m) {}
    template <typename T> T& value() const { return *(T*)GX_NODE_VAL(it.mat, it.node); }
    uchar* ptr() const { return (uchar*)GX_NODE_VAL(it.mat, it.node); }
    SparseMatIterator& operator++() {
        gxGetNextSparseNode(&it);
        return *this;
    }
    SparseMatIterator operator++(int) {
        SparseMatIterator r = *this;
        ++*this;
        return r;
    }
};

inline SparseMatIterator SparseMat::begin() {
    return SparseMatIterator(this);
}
inline SparseMatIterator SparseMat::end() {
    return SparseMatIterator();
}
inline SparseMatConstIterator SparseMat::begin() const {
    return SparseMatConstIterator(this);
}
inline SparseMatConstIterator SparseMat::end() const {
    return SparseMatConstIterator();
}

// Norm of the stored elements over all channels: NORM_INF 1, NORM_L1 2, NORM_L2 4.
double norm(const SparseMat& m, int normType);
// Smallest and largest stored element of a one-channel matrix and their indices (any
// output may be null); ties keep the first in iteration order. Without elements the values
// are 0 and the indices -1.
void minMaxLoc(const SparseMat& m, double* minVal, double* maxVal, int* minIdx = nullptr,
               int* maxIdx = nullptr);
// dst = src scaled so that its norm (NORM_INF 1, NORM_L1 2, NORM_L2 4) becomes alpha; a norm
// of 0 leaves the stored elements 0. dst may be src.
void normalize(const SparseMat& src, SparseMat& dst, double alpha, int normType);

} // namespace gx
