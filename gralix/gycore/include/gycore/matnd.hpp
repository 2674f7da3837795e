// gx::MatND, the N-dimensional array of the class interface.
#pragma once

#include "gycore/mat.hpp"

namespace gx {

// ---- MatND --------------------------------------------------------------------------------------

class MatND {
  public:
    enum { MAGIC_VAL = GX_CLASSMAT_MAGIC_VAL, CONTINUOUS_FLAG = GX_MAT_CONT_FLAG };

    // An empty array: dims 0, no data.
    MatND();
    MatND(int dims, const int* sizes, int type);
    MatND(int dims, const int* sizes, int type, const Scalar& value);
    MatND(const MatND& m);
    MatND(MatND&& m) noexcept;
    // A view of the part given by one range per dimension (Range::all() for the whole).
    MatND(const MatND& m, const Range* ranges);
    // A header over a plain n-dimensional array (no counter), or a deep copy.
    MatND(const GxMatND* m, bool copyData = false);
    // A 2-dimensional view of a matrix, sharing its data and counter.
    explicit MatND(const Mat& m);
    ~MatND();

    MatND& operator=(const MatND& m);
    MatND& operator=(MatND&& m) noexcept;
    MatND& operator=(const Scalar& s);

    MatND clone() const;
    MatND operator()(const Range* ranges) const { return MatND(*this, ranges); }
    void copyTo(MatND& m) const;
    void copyTo(MatND& m, const MatND& mask) const;
    void convertTo(MatND& m, int rtype, double alpha = 1, double beta = 0) const;
    MatND& setTo(const Scalar& s, const MatND& mask = MatND());
    // A header with newcn channels (0: keep) over the same continuous data;
    // newdims/newsizes (0: keep) give a new shape of the same total size.
    MatND reshape(int newcn, int newdims = 0, const int* newsizes = nullptr) const;

    // Allocates new data unless the dimensions, sizes and type already match.
    void create(int dims, const int* sizes, int type);
    void addref();
    void release();

    // A 2-dimensional header over the same data (dims <= 2).
    operator Mat() const;
    // A plain header over the same data (no counter).
    operator GxMatND() const;

    bool isContinuous() const { return (flags & CONTINUOUS_FLAG) != 0; }
    size_t elemSize() const { return GX_ELEM_SIZE(flags); }
    size_t elemSize1() const { return GX_ELEM_SIZE1(flags); }
    int type() const { return GX_MAT_TYPE(flags); }
    int depth() const { return GX_MAT_DEPTH(flags); }
    int channels() const { return GX_MAT_CN(flags); }
    size_t step1(int i) const { return step[i] / elemSize1(); }
    size_t total() const;
    bool empty() const { return data == nullptr || total() == 0; }

    uchar* ptr(int i0) { return data + step[0] * i0; }
    const uchar* ptr(int i0) const { return data + step[0] * i0; }
    uchar* ptr(int i0, int i1) { return data + step[0] * i0 + step[1] * i1; }
    const uchar* ptr(int i0, int i1) const { return data + step[0] * i0 + step[1] * i1; }
    uchar* ptr(int i0, int i1, int i2) { return data + step[0] * i0 + step[1] * i1 + step[2] * i2; }
    const uchar* ptr(int i0, int i1, int i2) const {
        return data + step[0] * i0 + step[1] * i1 + step[2] * i2;
    }
    uchar* ptr(const int* idx) {
        uchar* p = data;
        for (int i = 0; i < dims; i++) p += step[i] * idx[i];
        return p;
    }
    const uchar* ptr(const int* idx) const { return const_cast<MatND*>(this)->ptr(idx); }
    template <typename T> T& at(int i0) { return *(T*)ptr(i0); }
    template <typename T> const T& at(int i0) const { return *(const T*)ptr(i0); }
    template <typename T> T& at(int i0, int i1) { return *(T*)ptr(i0, i1); }
    template <typename T> const T& at(int i0, int i1) const { return *(const T*)ptr(i0, i1); }
    template <typename T> T& at(int i0, int i1, int i2) { return *(T*)ptr(i0, i1, i2); }
    template <typename T> const T& at(int i0, int i1, int i2) const {
        return *(const T*)ptr(i0, i1, i2);
    }
    template <typename T> T& at(const int* idx) { return *(T*)ptr(idx); }
    template <typename T> const T& at(const int* idx) const { return *(const T*)ptr(idx); }

    int flags;
    int dims;
    int* refcount; // null for headers over caller data
    uchar* data;
    uchar* datastart;
    uchar* dataend;
    int size[GX_MAX_DIM];
    size_t step[GX_MAX_DIM];

  protected:
    void updateContinuityFlag();
};

// A gx::MatND over a GxMatND, GxMat or PxlImage (an image's COI raises as in arrayToMat).
MatND arrayToMatND(const GxArr* arr, bool copyData = false);

} // namespace gx
