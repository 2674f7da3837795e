// Arrays of gycore, class interface: value types, gx::Mat, gx::Mat_, gx::MatND, RefPtr.
//
// A gx::Mat that owns its data keeps an atomic counter beside the data (starting at 1);
// copies share the data and add one; release takes one away and frees the data at zero.
// A header over caller data has no counter and never frees anything. The operations call
// the plain functions of gycore/array.h through header conversions.
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "gycore/array.h"
#include "gycore/error.h"
#include "gycore/saturate.h"
#include "gycore/types.h"

namespace gx {

// Aligned heap blocks (the allocator behind gxAlloc).
void* fastMalloc(size_t size);
void fastFree(void* ptr);

// Atomic add on a counter; returns the previous value.
inline int atomicAdd(int* counter, int delta) {
    return __atomic_fetch_add(counter, delta, __ATOMIC_ACQ_REL);
}

// ---- element type mapping ----------------------------------------------------------------

template <typename T> struct DataDepth {
    enum { value = -1, fmt = 0 };
};
template <> struct DataDepth<bool> {
    enum { value = GX_8U, fmt = 'u' };
};
template <> struct DataDepth<uchar> {
    enum { value = GX_8U, fmt = 'u' };
};
template <> struct DataDepth<schar> {
    enum { value = GX_8S, fmt = 'c' };
};
template <> struct DataDepth<char> {
    enum { value = GX_8S, fmt = 'c' };
};
template <> struct DataDepth<ushort> {
    enum { value = GX_16U, fmt = 'w' };
};
template <> struct DataDepth<short> {
    enum { value = GX_16S, fmt = 's' };
};
template <> struct DataDepth<int> {
    enum { value = GX_32S, fmt = 'i' };
};
template <> struct DataDepth<unsigned> {
    enum { value = GX_32S, fmt = 'i' };
};
template <> struct DataDepth<float> {
    enum { value = GX_32F, fmt = 'f' };
};
template <> struct DataDepth<double> {
    enum { value = GX_64F, fmt = 'd' };
};
template <typename T> struct DataDepth<T*> {
    enum { value = GX_USRTYPE1, fmt = 'r' };
};

// Element traits of a value V made of cn channels of T; Work is its double form.
template <typename V, typename T, typename Work, int cn> struct ChannelDataType {
    typedef V value_type;
    typedef T channel_type;
    typedef Work work_type;
    enum {
        depth = DataDepth<T>::value,
        channels = cn,
        type = GX_MAKETYPE(depth, cn),
        generic_type = 0,
        fmt = DataDepth<T>::fmt
    };
};

// Element type of a scalar C++ type; Vec, Point, Size, Rect and Scalar add channels.
template <typename T> struct DataType : ChannelDataType<T, T, double, 1> {};

// ---- small value types ----------------------------------------------------------------------

template <typename T, int cn> class Vec {
  public:
    typedef T value_type;
    enum { channels = cn, depth = DataDepth<T>::value, type = GX_MAKETYPE(depth, cn) };

    Vec() {
        for (int i = 0; i < cn; i++) val[i] = T();
    }
    explicit Vec(T v0) : Vec() { val[0] = v0; }
    template <typename... Ts, typename = std::enable_if_t<(sizeof...(Ts) >= 1)>>
    Vec(T v0, Ts... rest) : Vec() {
        static_assert(sizeof...(Ts) + 1 <= (size_t)cn, "too many values for Vec");
        T vs[] = {v0, (T)rest...};
        for (size_t i = 0; i < sizeof...(Ts) + 1; i++) val[i] = vs[i];
    }
    explicit Vec(const T* values) {
        for (int i = 0; i < cn; i++) val[i] = values[i];
    }
    static Vec all(T v) {
        Vec r;
        for (int i = 0; i < cn; i++) r.val[i] = v;
        return r;
    }
    template <typename T2> operator Vec<T2, cn>() const {
        Vec<T2, cn> r;
        for (int i = 0; i < cn; i++) r.val[i] = saturate_cast<T2>(val[i]);
        return r;
    }
    T dot(const Vec& v) const {
        T s = 0;
        for (int i = 0; i < cn; i++) s += val[i] * v.val[i];
        return s;
    }
    double ddot(const Vec& v) const {
        double s = 0;
        for (int i = 0; i < cn; i++) s += (double)val[i] * v.val[i];
        return s;
    }
    const T& operator[](int i) const { return val[i]; }
    T& operator[](int i) { return val[i]; }
    const T& operator()(int i) const { return val[i]; }
    T& operator()(int i) { return val[i]; }

    T val[cn];
};

template <typename T, int cn> bool operator==(const Vec<T, cn>& a, const Vec<T, cn>& b) {
    for (int i = 0; i < cn; i++)
        if (!(a.val[i] == b.val[i])) return false;
    return true;
}
template <typename T, int cn> bool operator!=(const Vec<T, cn>& a, const Vec<T, cn>& b) {
    return !(a == b);
}
template <typename T, int cn> Vec<T, cn> operator+(const Vec<T, cn>& a, const Vec<T, cn>& b) {
    Vec<T, cn> r;
    for (int i = 0; i < cn; i++) r.val[i] = saturate_cast<T>(a.val[i] + b.val[i]);
    return r;
}
template <typename T, int cn> Vec<T, cn> operator-(const Vec<T, cn>& a, const Vec<T, cn>& b) {
    Vec<T, cn> r;
    for (int i = 0; i < cn; i++) r.val[i] = saturate_cast<T>(a.val[i] - b.val[i]);
    return r;
}
template <typename T, int cn> Vec<T, cn> operator*(const Vec<T, cn>& a, double s) {
    Vec<T, cn> r;
    for (int i = 0; i < cn; i++) r.val[i] = saturate_cast<T>(a.val[i] * s);
    return r;
}
template <typename T, int cn> Vec<T, cn> operator*(double s, const Vec<T, cn>& a) {
    return a * s;
}

typedef Vec<uchar, 2> Vec2b;
typedef Vec<uchar, 3> Vec3b;
typedef Vec<uchar, 4> Vec4b;
typedef Vec<short, 2> Vec2s;
typedef Vec<short, 3> Vec3s;
typedef Vec<short, 4> Vec4s;
typedef Vec<int, 2> Vec2i;
typedef Vec<int, 3> Vec3i;
typedef Vec<int, 4> Vec4i;
typedef Vec<float, 2> Vec2f;
typedef Vec<float, 3> Vec3f;
typedef Vec<float, 4> Vec4f;
typedef Vec<float, 6> Vec6f;
typedef Vec<double, 2> Vec2d;
typedef Vec<double, 3> Vec3d;
typedef Vec<double, 4> Vec4d;
typedef Vec<double, 6> Vec6d;

template <typename T, int cn>
struct DataType<Vec<T, cn>> : ChannelDataType<Vec<T, cn>, T, Vec<double, cn>, cn> {};

template <typename T> class Size_ {
  public:
    typedef T value_type;
    Size_() : width(0), height(0) {}
    Size_(T w, T h) : width(w), height(h) {}
    Size_(const GxSize& s) : width((T)s.width), height((T)s.height) {}
    Size_(const GxSize2D32f& s) : width((T)s.width), height((T)s.height) {}
    template <typename T2>
    explicit Size_(const Size_<T2>& s)
        : width(saturate_cast<T>(s.width)), height(saturate_cast<T>(s.height)) {}
    T area() const { return width * height; }
    template <typename T2> operator Size_<T2>() const {
        return Size_<T2>(saturate_cast<T2>(width), saturate_cast<T2>(height));
    }
    operator GxSize() const {
        return GxSize(saturate_cast<int>(width), saturate_cast<int>(height));
    }
    operator GxSize2D32f() const { return GxSize2D32f((float)width, (float)height); }

    T width, height;
};
template <typename T> bool operator==(const Size_<T>& a, const Size_<T>& b) {
    return a.width == b.width && a.height == b.height;
}
template <typename T> bool operator!=(const Size_<T>& a, const Size_<T>& b) {
    return !(a == b);
}
typedef Size_<int> Size2i;
typedef Size2i Size;
typedef Size_<float> Size2f;
typedef Size_<double> Size2d;

template <typename T> class Rect_;

template <typename T> class Point_ {
  public:
    typedef T value_type;
    Point_() : x(0), y(0) {}
    Point_(T x_, T y_) : x(x_), y(y_) {}
    Point_(const GxPoint& p) : x((T)p.x), y((T)p.y) {}
    Point_(const GxPoint2D32f& p) : x(saturate_cast<T>(p.x)), y(saturate_cast<T>(p.y)) {}
    Point_(const GxPoint2D64f& p) : x(saturate_cast<T>(p.x)), y(saturate_cast<T>(p.y)) {}
    Point_(const Size_<T>& s) : x(s.width), y(s.height) {}
    Point_(const Vec<T, 2>& v) : x(v[0]), y(v[1]) {}
    template <typename T2> operator Point_<T2>() const {
        return Point_<T2>(saturate_cast<T2>(x), saturate_cast<T2>(y));
    }
    operator GxPoint() const { return GxPoint(saturate_cast<int>(x), saturate_cast<int>(y)); }
    operator GxPoint2D32f() const { return GxPoint2D32f((float)x, (float)y); }
    operator GxPoint2D64f() const { return GxPoint2D64f((double)x, (double)y); }
    operator Vec<T, 2>() const { return Vec<T, 2>(x, y); }
    T dot(const Point_& p) const { return saturate_cast<T>(x * p.x + y * p.y); }
    double ddot(const Point_& p) const { return (double)x * p.x + (double)y * p.y; }
    bool inside(const Rect_<T>& r) const;

    T x, y;
};
template <typename T> bool operator==(const Point_<T>& a, const Point_<T>& b) {
    return a.x == b.x && a.y == b.y;
}
template <typename T> bool operator!=(const Point_<T>& a, const Point_<T>& b) {
    return !(a == b);
}
template <typename T> Point_<T> operator+(const Point_<T>& a, const Point_<T>& b) {
    return Point_<T>(saturate_cast<T>(a.x + b.x), saturate_cast<T>(a.y + b.y));
}
template <typename T> Point_<T> operator-(const Point_<T>& a, const Point_<T>& b) {
    return Point_<T>(saturate_cast<T>(a.x - b.x), saturate_cast<T>(a.y - b.y));
}
template <typename T> Point_<T> operator-(const Point_<T>& a) {
    return Point_<T>(saturate_cast<T>(-a.x), saturate_cast<T>(-a.y));
}
template <typename T> Point_<T> operator*(const Point_<T>& a, double s) {
    return Point_<T>(saturate_cast<T>(a.x * s), saturate_cast<T>(a.y * s));
}
template <typename T> Point_<T> operator*(double s, const Point_<T>& a) {
    return a * s;
}
template <typename T> Point_<T>& operator+=(Point_<T>& a, const Point_<T>& b) {
    return a = a + b;
}
template <typename T> Point_<T>& operator-=(Point_<T>& a, const Point_<T>& b) {
    return a = a - b;
}
typedef Point_<int> Point2i;
typedef Point2i Point;
typedef Point_<float> Point2f;
typedef Point_<double> Point2d;

template <typename T> class Point3_ {
  public:
    typedef T value_type;
    Point3_() : x(0), y(0), z(0) {}
    Point3_(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
    Point3_(const GxPoint3D32f& p)
        : x(saturate_cast<T>(p.x)), y(saturate_cast<T>(p.y)), z(saturate_cast<T>(p.z)) {}
    Point3_(const GxPoint3D64f& p)
        : x(saturate_cast<T>(p.x)), y(saturate_cast<T>(p.y)), z(saturate_cast<T>(p.z)) {}
    Point3_(const Vec<T, 3>& v) : x(v[0]), y(v[1]), z(v[2]) {}
    template <typename T2> operator Point3_<T2>() const {
        return Point3_<T2>(saturate_cast<T2>(x), saturate_cast<T2>(y), saturate_cast<T2>(z));
    }
    operator GxPoint3D32f() const { return GxPoint3D32f((float)x, (float)y, (float)z); }
    operator GxPoint3D64f() const { return GxPoint3D64f((double)x, (double)y, (double)z); }
    operator Vec<T, 3>() const { return Vec<T, 3>(x, y, z); }
    T dot(const Point3_& p) const { return saturate_cast<T>(x * p.x + y * p.y + z * p.z); }
    double ddot(const Point3_& p) const {
        return (double)x * p.x + (double)y * p.y + (double)z * p.z;
    }
    Point3_ cross(const Point3_& p) const {
        return Point3_(y * p.z - z * p.y, z * p.x - x * p.z, x * p.y - y * p.x);
    }

    T x, y, z;
};
template <typename T> bool operator==(const Point3_<T>& a, const Point3_<T>& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
template <typename T> bool operator!=(const Point3_<T>& a, const Point3_<T>& b) {
    return !(a == b);
}
template <typename T> Point3_<T> operator+(const Point3_<T>& a, const Point3_<T>& b) {
    return Point3_<T>(saturate_cast<T>(a.x + b.x), saturate_cast<T>(a.y + b.y),
                      saturate_cast<T>(a.z + b.z));
}
template <typename T> Point3_<T> operator-(const Point3_<T>& a, const Point3_<T>& b) {
    return Point3_<T>(saturate_cast<T>(a.x - b.x), saturate_cast<T>(a.y - b.y),
                      saturate_cast<T>(a.z - b.z));
}
template <typename T> Point3_<T> operator*(const Point3_<T>& a, double s) {
    return Point3_<T>(saturate_cast<T>(a.x * s), saturate_cast<T>(a.y * s),
                      saturate_cast<T>(a.z * s));
}
typedef Point3_<int> Point3i;
typedef Point3_<float> Point3f;
typedef Point3_<double> Point3d;

template <typename T> class Rect_ {
  public:
    typedef T value_type;
    Rect_() : x(0), y(0), width(0), height(0) {}
    Rect_(T x_, T y_, T w, T h) : x(x_), y(y_), width(w), height(h) {}
    Rect_(const GxRect& r) : x((T)r.x), y((T)r.y), width((T)r.width), height((T)r.height) {}
    Rect_(const Point_<T>& org, const Size_<T>& sz)
        : x(org.x), y(org.y), width(sz.width), height(sz.height) {}
    // The rectangle spanned by two corners (the larger one exclusive).
    Rect_(const Point_<T>& a, const Point_<T>& b) {
        x = a.x < b.x ? a.x : b.x;
        y = a.y < b.y ? a.y : b.y;
        width = (a.x < b.x ? b.x : a.x) - x;
        height = (a.y < b.y ? b.y : a.y) - y;
    }
    Point_<T> tl() const { return Point_<T>(x, y); }
    Point_<T> br() const { return Point_<T>(x + width, y + height); }
    Size_<T> size() const { return Size_<T>(width, height); }
    T area() const { return width * height; }
    bool contains(const Point_<T>& p) const {
        return x <= p.x && p.x < x + width && y <= p.y && p.y < y + height;
    }
    template <typename T2> operator Rect_<T2>() const {
        return Rect_<T2>(saturate_cast<T2>(x), saturate_cast<T2>(y), saturate_cast<T2>(width),
                         saturate_cast<T2>(height));
    }
    operator GxRect() const {
        return GxRect(saturate_cast<int>(x), saturate_cast<int>(y), saturate_cast<int>(width),
                      saturate_cast<int>(height));
    }

    T x, y, width, height;
};
template <typename T> bool Point_<T>::inside(const Rect_<T>& r) const {
    return r.contains(*this);
}
template <typename T> bool operator==(const Rect_<T>& a, const Rect_<T>& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
template <typename T> bool operator!=(const Rect_<T>& a, const Rect_<T>& b) {
    return !(a == b);
}
// Intersection (empty rectangles come out as all zeros).
template <typename T> Rect_<T> operator&(const Rect_<T>& a, const Rect_<T>& b) {
    T x1 = a.x > b.x ? a.x : b.x, y1 = a.y > b.y ? a.y : b.y;
    T x2 = a.x + a.width < b.x + b.width ? a.x + a.width : b.x + b.width;
    T y2 = a.y + a.height < b.y + b.height ? a.y + a.height : b.y + b.height;
    if (x2 <= x1 || y2 <= y1) return Rect_<T>();
    return Rect_<T>(x1, y1, x2 - x1, y2 - y1);
}
// Smallest rectangle holding both.
template <typename T> Rect_<T> operator|(const Rect_<T>& a, const Rect_<T>& b) {
    T x1 = a.x < b.x ? a.x : b.x, y1 = a.y < b.y ? a.y : b.y;
    T x2 = a.x + a.width > b.x + b.width ? a.x + a.width : b.x + b.width;
    T y2 = a.y + a.height > b.y + b.height ? a.y + a.height : b.y + b.height;
    return Rect_<T>(x1, y1, x2 - x1, y2 - y1);
}
template <typename T> Rect_<T>& operator&=(Rect_<T>& a, const Rect_<T>& b) {
    return a = a & b;
}
template <typename T> Rect_<T> operator+(const Rect_<T>& r, const Point_<T>& p) {
    return Rect_<T>(r.x + p.x, r.y + p.y, r.width, r.height);
}
typedef Rect_<int> Rect;
typedef Rect_<float> Rect2f;
typedef Rect_<double> Rect2d;

template <typename T> class Scalar_ : public Vec<T, 4> {
  public:
    Scalar_() {}
    Scalar_(T v0, T v1 = 0, T v2 = 0, T v3 = 0) {
        this->val[0] = v0;
        this->val[1] = v1;
        this->val[2] = v2;
        this->val[3] = v3;
    }
    Scalar_(const GxScalar& s) {
        for (int i = 0; i < 4; i++) this->val[i] = saturate_cast<T>(s.val[i]);
    }
    template <typename T2, int cn> Scalar_(const Vec<T2, cn>& v) {
        for (int i = 0; i < 4; i++) this->val[i] = i < cn ? saturate_cast<T>(v.val[i]) : T(0);
    }
    static Scalar_ all(double v) {
        T t = saturate_cast<T>(v);
        return Scalar_(t, t, t, t);
    }
    operator GxScalar() const {
        return GxScalar(this->val[0], this->val[1], this->val[2], this->val[3]);
    }
    template <typename T2> operator Scalar_<T2>() const {
        return Scalar_<T2>(saturate_cast<T2>(this->val[0]), saturate_cast<T2>(this->val[1]),
                           saturate_cast<T2>(this->val[2]), saturate_cast<T2>(this->val[3]));
    }
    bool isReal() const { return this->val[1] == 0 && this->val[2] == 0 && this->val[3] == 0; }
};
typedef Scalar_<double> Scalar;

template <typename T>
struct DataType<Point_<T>> : ChannelDataType<Point_<T>, T, Point_<double>, 2> {};
template <typename T>
struct DataType<Point3_<T>> : ChannelDataType<Point3_<T>, T, Point3_<double>, 3> {};
template <typename T> struct DataType<Size_<T>> : ChannelDataType<Size_<T>, T, Size_<double>, 2> {};
template <typename T> struct DataType<Rect_<T>> : ChannelDataType<Rect_<T>, T, Rect_<double>, 4> {};
template <typename T>
struct DataType<Scalar_<T>> : ChannelDataType<Scalar_<T>, T, Scalar_<double>, 4> {};

// Half-open index range [start, end); all() stands for the whole extent.
class Range {
  public:
    Range() : start(0), end(0) {}
    Range(int s, int e) : start(s), end(e) {}
    Range(const GxSlice& s) : start(s.start_index), end(s.end_index) {}
    int size() const { return end - start; }
    bool empty() const { return start == end; }
    static Range all() { return Range(INT_MIN, INT_MAX); }
    operator GxSlice() const { return *this == all() ? GX_WHOLE_SEQ : GxSlice(start, end); }
    bool operator==(const Range& r) const { return start == r.start && end == r.end; }
    bool operator!=(const Range& r) const { return !(*this == r); }

    int start, end;
};
template <> struct DataType<Range> {
    typedef Range value_type;
    typedef int channel_type;
    typedef Range work_type;
    enum { depth = GX_32S, channels = 2, type = GX_32SC2, generic_type = 0, fmt = 'i' };
};

class TermCriteria {
  public:
    enum { COUNT = 1, MAX_ITER = COUNT, EPS = 2 };
    TermCriteria() : type(0), maxCount(0), epsilon(0) {}
    TermCriteria(int t, int n, double eps) : type(t), maxCount(n), epsilon(eps) {}
    TermCriteria(const GxTermCriteria& c)
        : type(c.type), maxCount(c.max_iter), epsilon(c.epsilon) {}
    operator GxTermCriteria() const { return GxTermCriteria(type, maxCount, epsilon); }

    int type;
    int maxCount;
    double epsilon;
};

// ---- RefPtr: reference counted smart pointer ---------------------------------------------------

template <typename T> struct RefPtrDeleter {
    void operator()(T* obj) const { delete obj; }
};

// Shares one object between copies; the last release calls delete_obj (delete by default;
// specialise RefPtr<T>::delete_obj for objects released otherwise).
template <typename T> class RefPtr {
  public:
    RefPtr() : obj(nullptr), refcount(nullptr) {}
    RefPtr(T* p) : obj(p), refcount(p ? new int(1) : nullptr) {}
    RefPtr(const RefPtr& p) : obj(p.obj), refcount(p.refcount) { addref(); }
    RefPtr(RefPtr&& p) noexcept : obj(p.obj), refcount(p.refcount) {
        p.obj = nullptr;
        p.refcount = nullptr;
    }
    ~RefPtr() { release(); }
    RefPtr& operator=(const RefPtr& p) {
        if (this != &p) {
            RefPtr tmp(p);
            swap(tmp);
        }
        return *this;
    }
    RefPtr& operator=(RefPtr&& p) noexcept {
        if (this != &p) {
            release();
            swap(p);
        }
        return *this;
    }
    void swap(RefPtr& p) noexcept {
        T* o = obj;
        int* c = refcount;
        obj = p.obj;
        refcount = p.refcount;
        p.obj = o;
        p.refcount = c;
    }
    void addref() {
        if (refcount) atomicAdd(refcount, 1);
    }
    void release() {
        if (refcount && atomicAdd(refcount, -1) == 1) {
            delete_obj();
            delete refcount;
        }
        obj = nullptr;
        refcount = nullptr;
    }
    void delete_obj() { RefPtrDeleter<T>()(obj); }
    bool empty() const { return obj == nullptr; }
    T* get() const { return obj; }
    T* operator->() const { return obj; }
    T& operator*() const { return *obj; }
    operator T*() const { return obj; }

    T* obj;
    int* refcount;
};

// ---- Mat ----------------------------------------------------------------------------------------

class MatND;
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
    ~Mat();

    Mat& operator=(const Mat& m);
    Mat& operator=(Mat&& m) noexcept;
    // Sets every element to the scalar (converted to the element type).
    Mat& operator=(const Scalar& s);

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
    // The transpose (a new matrix).
    Mat t() const;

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

// ---- conversions from plain arrays ------------------------------------------------------------

// A gx::Mat over a GxMat, PxlImage or (allowND) 2-dimensional or continuous GxMatND, or a
// column of a sequence's elements (a non-empty sequence whose element type fits its
// element size, else GX_ERR_ASSERT; a header over a single block, a copy of more blocks).
// An image's channel of interest raises GX_ERR_COI_UNSUPPORTED "COI is not supported by
// the function" when coiMode is 0; any other coiMode returns all channels.
// copyData makes a deep copy.
Mat arrayToMat(const GxArr* arr, bool copyData = false, bool allowND = true, int coiMode = 0);
// A gx::MatND over a GxMatND, GxMat or PxlImage (an image's COI raises as above).
MatND arrayToMatND(const GxArr* arr, bool copyData = false);

} // namespace gx
