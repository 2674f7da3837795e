// gx::Mat and gx::Mat_, the matrices of the class interface.
//
// A gx::Mat that owns its data keeps an atomic counter beside the data (starting at 1);
// copies share the data and add one; release takes one away and frees the data at zero.
// A header over caller data has no counter and never frees anything. The operations call
// the plain functions of gycore/array.h through header conversions.
#pragma once

#include <vector>

#include "gycore/array.h"
#include "gycore/error.h"
#include "gycore/memory.hpp"
#include "gycore/values.hpp"

namespace gx {

// ---- Mat ----------------------------------------------------------------------------------------

class MatND;
class MatExpr;
template <typename T> class Mat_;

class Mat {
  public:
    enum {
        MAGIC_VAL = GX_CLASSMAT_MAGIC_VAL,
        AUTO_STEP = 0,
        CONTINUOUS_FLAG = GX_MAT_CONT_FLAG,
        SUBMATRIX_FLAG = GX_SUBMAT_FLAG
    };

    // An empty matrix: flags 0, no data.
    Mat();
    Mat(int rows, int cols, int type);
    Mat(Size size, int type);
    Mat(int rows, int cols, int type, const Scalar& value);
    Mat(Size size, int type, const Scalar& value);
    // A header over caller data (no counter); step AUTO_STEP means cols x element size.
    Mat(int rows, int cols, int type, void* data, size_t step = AUTO_STEP);
    Mat(Size size, int type, void* data, size_t step = AUTO_STEP);
    Mat(const Mat& m);
    Mat(Mat&& m) noexcept;
    // Views of a part (shares the data and the counter).
    Mat(const Mat& m, const Range& rowRange, const Range& colRange);
    Mat(const Mat& m, const Rect& roi);
    // A header over a plain matrix (no counter), or a deep copy when copyData is set.
    Mat(const GxMat* m, bool copyData = false);
    // A header over an image's ROI (all channels), or a deep copy when copyData is set.
    Mat(const PxlImage* img, bool copyData = false);
    // A column over the vector's elements (a copy when copyData is set).
    template <typename T> explicit Mat(const std::vector<T>& vec, bool copyData = false);
    // The value of an expression (gycore/matexpr.hpp).
    Mat(const MatExpr& e);
    ~Mat();

    Mat& operator=(const Mat& m);
    Mat& operator=(Mat&& m) noexcept;
    // Sets every element to the scalar (converted to the element type).
    Mat& operator=(const Scalar& s);
    // Evaluates e into this matrix (written in place when the size and type match).
    Mat& operator=(const MatExpr& e);

    Mat row(int y) const { return Mat(*this, Range(y, y + 1), Range::all()); }
    Mat col(int x) const { return Mat(*this, Range::all(), Range(x, x + 1)); }
    Mat rowRange(int startrow, int endrow) const {
        return Mat(*this, Range(startrow, endrow), Range::all());
    }
    Mat rowRange(const Range& r) const { return Mat(*this, r, Range::all()); }
    Mat colRange(int startcol, int endcol) const {
        return Mat(*this, Range::all(), Range(startcol, endcol));
    }
    Mat colRange(const Range& r) const { return Mat(*this, Range::all(), r); }
    // A diagonal as a column view (d > 0 above the main one, d < 0 below).
    Mat diag(int d = 0) const;
    Mat operator()(const Range& rowRange, const Range& colRange) const {
        return Mat(*this, rowRange, colRange);
    }
    Mat operator()(const Rect& roi) const { return Mat(*this, roi); }

    // A deep, continuous copy.
    Mat clone() const;
    // Copies into m (m is created with this size and type; kept when they match).
    void copyTo(Mat& m) const;
    // Copies the elements under the non-zero 8UC1 mask; m is created (zeroed when new).
    void copyTo(Mat& m, const Mat& mask) const;
    // m = this * alpha + beta in type rtype's depth (rtype < 0: this depth); in place allowed.
    void convertTo(Mat& m, int rtype, double alpha = 1, double beta = 0) const;
    Mat& setTo(const Scalar& s, const Mat& mask = Mat());
    // Channels cn (0: keep) and rows (0: keep) over the same data.
    Mat reshape(int cn, int rows = 0) const;
    // The transpose, the inverse (a DECOMP_* method) and the element-wise product.
    MatExpr t() const;
    MatExpr inv(int method = 0) const;
    MatExpr mul(const Mat& m, double scale = 1) const;
    MatExpr mul(const MatExpr& e, double scale = 1) const;

    static Mat zeros(int rows, int cols, int type);
    static Mat zeros(Size size, int type);
    // Every element Scalar(1): only the first channel is 1, the others 0.
    static Mat ones(int rows, int cols, int type);
    static Mat ones(Size size, int type);
    static Mat eye(int rows, int cols, int type);
    static Mat eye(Size size, int type);

    // Allocates new data unless the size and type already match.
    void create(int rows, int cols, int type);
    void create(Size size, int type);
    void addref();
    // Drops this header's reference (frees at zero) and clears the header.
    void release();
    // The parent's size and this view's offset in it.
    void locateROI(Size& wholeSize, Point& ofs) const;

    operator GxMat() const;
    operator PxlImage() const;

    bool isContinuous() const { return (flags & CONTINUOUS_FLAG) != 0; }
    size_t elemSize() const { return GX_ELEM_SIZE(flags); }
    size_t elemSize1() const { return GX_ELEM_SIZE1(flags); }
    int type() const { return GX_MAT_TYPE(flags); }
    int depth() const { return GX_MAT_DEPTH(flags); }
    int channels() const { return GX_MAT_CN(flags); }
    size_t step1() const { return step / elemSize1(); }
    Size size() const { return Size(cols, rows); }
    bool empty() const { return data == nullptr || rows == 0 || cols == 0; }
    size_t total() const { return (size_t)rows * cols; }

    uchar* ptr(int y = 0) { return data + step * y; }
    const uchar* ptr(int y = 0) const { return data + step * y; }
    template <typename T> T* ptr(int y = 0) { return (T*)(data + step * y); }
    template <typename T> const T* ptr(int y = 0) const { return (const T*)(data + step * y); }
    template <typename T> T& at(int y, int x) { return ((T*)(data + step * y))[x]; }
    template <typename T> const T& at(int y, int x) const {
        return ((const T*)(data + step * y))[x];
    }
    template <typename T> T& at(Point pt) { return at<T>(pt.y, pt.x); }
    template <typename T> const T& at(Point pt) const { return at<T>(pt.y, pt.x); }
    // Element i of a row or column vector.
    template <typename T> T& at(int i) {
        return rows == 1 ? ((T*)data)[i] : *(T*)(data + step * i);
    }
    template <typename T> const T& at(int i) const {
        return rows == 1 ? ((const T*)data)[i] : *(const T*)(data + step * i);
    }

    int flags;
    int rows, cols;
    size_t step;
    uchar* data;
    int* refcount; // null for headers over caller data
    uchar* datastart;
    uchar* dataend;

  protected:
    void initHeader(int rows, int cols, int type, void* data, size_t step);
    void updateContinuityFlag();
};

template <typename T> Mat::Mat(const std::vector<T>& vec, bool copyData) : Mat() {
    if (vec.empty()) return;
    Mat hdr((int)vec.size(), 1, DataType<T>::type, (void*)vec.data());
    if (copyData)
        hdr.copyTo(*this);
    else
        *this = hdr;
}

// A plain header over the matrix's data (no counter).
inline GxMat toGxMat(const Mat& m) {
    return (GxMat)m;
}

// ---- Mat_ ---------------------------------------------------------------------------------------

// Walks the elements of a typed matrix row by row.
template <typename T> class MatIterator_ {
  public:
    MatIterator_() : m(nullptr), y(0), x(0) {}
    MatIterator_(Mat_<T>* mat, int y_, int x_) : m(mat), y(y_), x(x_) {}
    T& operator*() const { return ((T*)(m->data + m->step * y))[x]; }
    T* operator->() const { return &**this; }
    MatIterator_& operator++() {
        if (++x >= m->cols) {
            x = 0;
            ++y;
        }
        return *this;
    }
    MatIterator_ operator++(int) {
        MatIterator_ it = *this;
        ++*this;
        return it;
    }
    bool operator==(const MatIterator_& it) const { return m == it.m && y == it.y && x == it.x; }
    bool operator!=(const MatIterator_& it) const { return !(*this == it); }
    Point pos() const { return Point(x, y); }

  private:
    Mat_<T>* m;
    int y, x;
};

template <typename T> class MatConstIterator_ {
  public:
    MatConstIterator_() : m(nullptr), y(0), x(0) {}
    MatConstIterator_(const Mat_<T>* mat, int y_, int x_) : m(mat), y(y_), x(x_) {}
    const T& operator*() const { return ((const T*)(m->data + m->step * y))[x]; }
    const T* operator->() const { return &**this; }
    MatConstIterator_& operator++() {
        if (++x >= m->cols) {
            x = 0;
            ++y;
        }
        return *this;
    }
    MatConstIterator_ operator++(int) {
        MatConstIterator_ it = *this;
        ++*this;
        return it;
    }
    bool operator==(const MatConstIterator_& it) const {
        return m == it.m && y == it.y && x == it.x;
    }
    bool operator!=(const MatConstIterator_& it) const { return !(*this == it); }
    Point pos() const { return Point(x, y); }

  private:
    const Mat_<T>* m;
    int y, x;
};

// Fills a typed matrix element by element: Mat_<double>(2, 2) << 1, 2, 3, 4.
template <typename T> class MatCommaInitializer_ {
  public:
    explicit MatCommaInitializer_(Mat_<T>* mat) : m(mat), it(mat->begin()) {}
    template <typename T2> MatCommaInitializer_& operator,(T2 v) {
        GX_Assert(it != m->end());
        *it = saturate_cast<T>(v);
        ++it;
        return *this;
    }
    operator Mat_<T>() const { return *m; }
    operator Mat() const { return *m; }

  private:
    Mat_<T>* m;
    MatIterator_<T> it;
};

template <typename T> class Mat_ : public Mat {
  public:
    typedef T value_type;
    typedef typename DataType<T>::channel_type channel_type;
    typedef MatIterator_<T> iterator;
    typedef MatConstIterator_<T> const_iterator;

    Mat_() : Mat() { flags = (flags & ~GX_MAT_TYPE_MASK) | DataType<T>::type; }
    Mat_(int rows, int cols) : Mat(rows, cols, DataType<T>::type) {}
    Mat_(int rows, int cols, const T& value) : Mat(rows, cols, DataType<T>::type) { *this = value; }
    explicit Mat_(Size size) : Mat(size.height, size.width, DataType<T>::type) {}
    Mat_(Size size, const T& value) : Mat(size.height, size.width, DataType<T>::type) {
        *this = value;
    }
    Mat_(int rows, int cols, T* data, size_t step = AUTO_STEP)
        : Mat(rows, cols, DataType<T>::type, data, step) {}
    Mat_(const Mat_& m) : Mat(m) {}
    Mat_(const MatExpr& e);
    // Shares m's data when the type matches, else converts (channel counts must agree).
    Mat_(const Mat& m) : Mat() { *this = m; }
    Mat_(const Mat_& m, const Range& rowRange, const Range& colRange)
        : Mat(m, rowRange, colRange) {}
    Mat_(const Mat_& m, const Rect& roi) : Mat(m, roi) {}
    explicit Mat_(const std::vector<T>& vec, bool copyData = false) : Mat(vec, copyData) {}

    Mat_& operator=(const Mat_& m) {
        Mat::operator=(m);
        return *this;
    }
    Mat_& operator=(const MatExpr& e);
    Mat_& operator=(const Mat& m) {
        if (m.type() == DataType<T>::type || m.empty()) {
            Mat::operator=(m);
            if (m.empty()) flags = (flags & ~GX_MAT_TYPE_MASK) | DataType<T>::type;
            return *this;
        }
        GX_Assert(m.channels() == DataType<T>::channels);
        m.convertTo(*this, DataType<T>::type);
        return *this;
    }
    // Sets every element to value.
    Mat_& operator=(const T& value) {
        for (int y = 0; y < rows; y++) {
            T* p = (T*)(data + step * y);
            for (int x = 0; x < cols; x++) p[x] = value;
        }
        return *this;
    }
    Mat_& operator=(const Scalar& s) {
        setTo(s);
        return *this;
    }
    MatCommaInitializer_<T> operator<<(T v) {
        MatCommaInitializer_<T> init(this);
        return (init, v);
    }

    void create(int rows, int cols) { Mat::create(rows, cols, DataType<T>::type); }
    void create(Size size) { Mat::create(size.height, size.width, DataType<T>::type); }

    iterator begin() { return iterator(this, 0, 0); }
    iterator end() { return iterator(this, cols > 0 ? rows : 0, 0); }
    const_iterator begin() const { return const_iterator(this, 0, 0); }
    const_iterator end() const { return const_iterator(this, cols > 0 ? rows : 0, 0); }

    Mat_ row(int y) const { return Mat_(*this, Range(y, y + 1), Range::all()); }
    Mat_ col(int x) const { return Mat_(*this, Range::all(), Range(x, x + 1)); }
    Mat_ rowRange(int s, int e) const { return Mat_(*this, Range(s, e), Range::all()); }
    Mat_ colRange(int s, int e) const { return Mat_(*this, Range::all(), Range(s, e)); }
    Mat_ diag(int d = 0) const { return Mat_(Mat::diag(d)); }
    Mat_ operator()(const Range& r, const Range& c) const { return Mat_(*this, r, c); }
    Mat_ operator()(const Rect& roi) const { return Mat_(*this, roi); }
    Mat_ clone() const { return Mat_(Mat::clone()); }
    Mat_ t() const { return Mat_(Mat::t()); }
    MatExpr inv(int method = 0) const;
    // The typed form keeps the channels and changes the row count.
    Mat_ reshape(int rows) const { return Mat_(Mat::reshape(0, rows)); }
    Mat reshape(int cn, int rows) const { return Mat::reshape(cn, rows); }

    T& operator()(int y, int x) { return ((T*)(data + step * y))[x]; }
    const T& operator()(int y, int x) const { return ((const T*)(data + step * y))[x]; }
    T& operator()(Point pt) { return (*this)(pt.y, pt.x); }
    const T& operator()(Point pt) const { return (*this)(pt.y, pt.x); }
    T& operator()(int i) { return at<T>(i); }
    const T& operator()(int i) const { return at<T>(i); }
    T* operator[](int y) { return (T*)(data + step * y); }
    const T* operator[](int y) const { return (const T*)(data + step * y); }

    size_t stepT() const { return step / sizeof(T); }

    static Mat_ zeros(int rows, int cols) {
        return Mat_(Mat::zeros(rows, cols, DataType<T>::type));
    }
    static Mat_ zeros(Size size) { return zeros(size.height, size.width); }
    static Mat_ ones(int rows, int cols) { return Mat_(Mat::ones(rows, cols, DataType<T>::type)); }
    static Mat_ ones(Size size) { return ones(size.height, size.width); }
    static Mat_ eye(int rows, int cols) { return Mat_(Mat::eye(rows, cols, DataType<T>::type)); }
    static Mat_ eye(Size size) { return eye(size.height, size.width); }
};

typedef Mat_<uchar> Mat1b;
typedef Mat_<Vec3b> Mat3b;
typedef Mat_<short> Mat1s;
typedef Mat_<int> Mat1i;
typedef Mat_<float> Mat1f;
typedef Mat_<Vec2f> Mat2f;
typedef Mat_<Vec3f> Mat3f;
typedef Mat_<double> Mat1d;
typedef Mat_<Vec2d> Mat2d;
typedef Mat_<Vec3d> Mat3d;

// ---- conversions from plain arrays ------------------------------------------------------------

// A gx::Mat over a GxMat, PxlImage or (allowND) 2-dimensional or continuous GxMatND, or a
// column of a sequence's elements (a non-empty sequence whose element type fits its
// element size, else GX_ERR_ASSERT; a header over a single block, a copy of more blocks).
// An image's channel of interest raises GX_ERR_COI_UNSUPPORTED "COI is not supported by
// the function" when coiMode is 0; any other coiMode returns all channels.
// copyData makes a deep copy.
Mat arrayToMat(const GxArr* arr, bool copyData = false, bool allowND = true, int coiMode = 0);

} // namespace gx

#include "gycore/matexpr.hpp"
