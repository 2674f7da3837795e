// Value types of the class interface: element type traits, Vec, Size_, Point_, Point3_,
// Rect_, Scalar_, Range and TermCriteria.
#pragma once

#include <cstring>
#include <initializer_list>

#include "gycore/saturate.h"
#include "gycore/types.h"

namespace gx {

// ---- element type mapping ----------------------------------------------------------------

template <typename T> struct DataDepth {
    // The fallback for types without a mapping compiles and yields -1. Packed by GX_MAKETYPE, -1
    // is masked to 7, the code of GX_USRTYPE1.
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
    // char is a type of its own in C++, distinct from both schar and uchar, so it needs this
    // entry. It maps to the signed depth even where plain char is unsigned.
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
    // There is no unsigned 32-bit depth, so unsigned shares the code of int. The element size
    // matches, but the type code no longer tells the two apart.
    enum { value = GX_32S, fmt = 'i' };
};
template <> struct DataDepth<float> {
    enum { value = GX_32F, fmt = 'f' };
};
template <> struct DataDepth<double> {
    enum { value = GX_64F, fmt = 'd' };
};
template <typename T> struct DataDepth<T*> {
    // Matches every pointer type, whatever it points to.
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
        // All of these are compile-time constants: for Vec<float, 3> the depth is 5, channels is 3
        // and type is 21.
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

    // Clears every channel; the other value constructors run this first, so channels they do not
    // set stay zero.
    Vec() {
        for (int i = 0; i < cn; i++) val[i] = T();
    }
    // Explicit, so that a lone number never turns into a vector silently. Vec3b(5) holds (5, 0,
    // 0); use all() to fill every channel.
    explicit Vec(T v0) : Vec() { val[0] = v0; }
    // Takes two or more values; the condition leaves the one-value case to the explicit
    // constructor above. Fewer than cn values are allowed and the rest stay zero.
    template <typename... Ts, typename = std::enable_if_t<(sizeof...(Ts) >= 1)>>
    Vec(T v0, Ts... rest) : Vec() {
        static_assert(sizeof...(Ts) + 1 <= (size_t)cn, "too many values for Vec");
        // These are plain casts, not saturating ones: a 300 among the later values of a Vec3b is
        // stored as 44.
        T vs[] = {v0, (T)rest...};
        for (size_t i = 0; i < sizeof...(Ts) + 1; i++) val[i] = vs[i];
    }
    // Reads exactly cn values, so the pointer must refer to at least that many. They are copied,
    // not referenced.
    explicit Vec(const T* values) {
        for (int i = 0; i < cn; i++) val[i] = values[i];
    }
    static Vec all(T v) {
        Vec r;
        for (int i = 0; i < cn; i++) r.val[i] = v;
        return r;
    }
    // Converts channel by channel with rounding and clamping: (300.5, -2, 1.5) as Vec3b becomes
    // (255, 0, 2).
    template <typename T2> operator Vec<T2, cn>() const {
        Vec<T2, cn> r;
        for (int i = 0; i < cn; i++) r.val[i] = saturate_cast<T2>(val[i]);
        return r;
    }
    // The sum is kept in T, so the result must fit T; ddot keeps it in double.
    T dot(const Vec& v) const {
        T s = 0;
        for (int i = 0; i < cn; i++) s += val[i] * v.val[i];
        return s;
    }
    double ddot(const Vec& v) const {
        double s = 0;
        // The first factor is widened before multiplying, so integer products do not overflow int.
        for (int i = 0; i < cn; i++) s += (double)val[i] * v.val[i];
        return s;
    }
    // The index is not checked and must lie in 0 to cn - 1. The call operators below behave the
    // same way.
    const T& operator[](int i) const { return val[i]; }
    T& operator[](int i) { return val[i]; }
    const T& operator()(int i) const { return val[i]; }
    T& operator()(int i) { return val[i]; }

    // The only data member, so an array of Vec lies in memory as interleaved channels, the way a
    // multi-channel matrix row does.
    T val[cn];
};

template <typename T, int cn> bool operator==(const Vec<T, cn>& a, const Vec<T, cn>& b) {
    // Written as a negated equality, so a NaN channel makes two vectors unequal, even a vector and
    // itself.
    for (int i = 0; i < cn; i++)
        if (!(a.val[i] == b.val[i])) return false;
    return true;
}
template <typename T, int cn> bool operator!=(const Vec<T, cn>& a, const Vec<T, cn>& b) {
    return !(a == b);
}
template <typename T, int cn> Vec<T, cn> operator+(const Vec<T, cn>& a, const Vec<T, cn>& b) {
    Vec<T, cn> r;
    // uchar and short operands are promoted to int, so the sum is complete before it is clamped:
    // 200 + 100 in uchar gives 255, not 44.
    for (int i = 0; i < cn; i++) r.val[i] = saturate_cast<T>(a.val[i] + b.val[i]);
    return r;
}
template <typename T, int cn> Vec<T, cn> operator-(const Vec<T, cn>& a, const Vec<T, cn>& b) {
    Vec<T, cn> r;
    // Clamps at the lower end as well: 10 - 20 in uchar gives 0.
    for (int i = 0; i < cn; i++) r.val[i] = saturate_cast<T>(a.val[i] - b.val[i]);
    return r;
}
template <typename T, int cn> Vec<T, cn> operator*(const Vec<T, cn>& a, double s) {
    Vec<T, cn> r;
    // The product is a double, so integer channels are rounded half to even and then clamped: 5 *
    // 0.5 gives 2, and 200 * 2 in uchar gives 255.
    for (int i = 0; i < cn; i++) r.val[i] = saturate_cast<T>(a.val[i] * s);
    return r;
}
template <typename T, int cn> Vec<T, cn> operator*(double s, const Vec<T, cn>& a) {
    return a * s;
}

// In these names the digit is the channel count and the letter the channel type: b uchar, s short,
// i int, f float, d double.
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

// Without this specialization a Vec would fall back to the scalar DataType and get depth -1. Vec3b
// comes out as depth 0 with 3 channels, type 16, the same as GX_8UC3.
template <typename T, int cn>
struct DataType<Vec<T, cn>> : ChannelDataType<Vec<T, cn>, T, Vec<double, cn>, cn> {};

template <typename T> class Size_ {
  public:
    typedef T value_type;
    Size_() : width(0), height(0) {}
    Size_(T w, T h) : width(w), height(h) {}
    Size_(const GxSize& s) : width((T)s.width), height((T)s.height) {}
    // A plain cast that truncates for integer T: a width of 2.7 becomes 2, whereas converting a
    // Size2f to Size rounds it to 3.
    Size_(const GxSize2D32f& s) : width((T)s.width), height((T)s.height) {}
    // Serves direct initialisation such as Size(s) from a Size2f. Without it the call would be
    // ambiguous, since the source also converts to GxSize, GxSize2D32f and Size_<T>. Implicit
    // conversions use the operator below.
    template <typename T2>
    explicit Size_(const Size_<T2>& s)
        : width(saturate_cast<T>(s.width)), height(saturate_cast<T>(s.height)) {}
    // Computed in T, so the product must fit T.
    T area() const { return width * height; }
    template <typename T2> operator Size_<T2>() const {
        return Size_<T2>(saturate_cast<T2>(width), saturate_cast<T2>(height));
    }
    operator GxSize() const {
        // Rounds half to even for floating sizes: (2.5, 3.5) becomes (2, 4).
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

// Declared early because Point_::inside names Rect_. Its body follows after the Rect_ class, where
// contains is known.
template <typename T> class Rect_;

template <typename T> class Point_ {
  public:
    typedef T value_type;
    Point_() : x(0), y(0) {}
    Point_(T x_, T y_) : x(x_), y(y_) {}
    // An int source is cast without clamping, while the two floating sources below are rounded and
    // clamped.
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
    // The sum is formed in the promoted type and clamped at the end: for short points, (200, 200)
    // with itself gives 80000, returned as 32767. ddot returns the full value.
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
    // Negating the smallest short gives 32768 in int, which is clamped to 32767 rather than
    // wrapping.
    return Point_<T>(saturate_cast<T>(-a.x), saturate_cast<T>(-a.y));
}
template <typename T> Point_<T> operator*(const Point_<T>& a, double s) {
    // Each coordinate is rounded on its own, ties to even: (3, 5) * 0.5 is (1.5, 2.5) and becomes
    // (2, 2).
    return Point_<T>(saturate_cast<T>(a.x * s), saturate_cast<T>(a.y * s));
}
template <typename T> Point_<T> operator*(double s, const Point_<T>& a) {
    return a * s;
}
template <typename T> Point_<T>& operator+=(Point_<T>& a, const Point_<T>& b) {
    // Goes through operator+, so the compound form clamps in the same way.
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
    // The right-handed cross product: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1). Unlike dot, it
    // does not clamp, so the differences must fit T.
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
    // Plain casts, with no clamping to the range of T.
    Rect_(const GxRect& r) : x((T)r.x), y((T)r.y), width((T)r.width), height((T)r.height) {}
    Rect_(const Point_<T>& org, const Size_<T>& sz)
        : x(org.x), y(org.y), width(sz.width), height(sz.height) {}
    // The rectangle spanned by two corners (the larger one exclusive).
    Rect_(const Point_<T>& a, const Point_<T>& b) {
        // The corners may come in any order, as each axis is sorted separately. (5, 1) and (2, 4)
        // give x 2, y 1, width 3 and height 3; equal coordinates give a zero extent.
        x = a.x < b.x ? a.x : b.x;
        y = a.y < b.y ? a.y : b.y;
        width = (a.x < b.x ? b.x : a.x) - x;
        height = (a.y < b.y ? b.y : a.y) - y;
    }
    Point_<T> tl() const { return Point_<T>(x, y); }
    // This corner is exclusive: contains(br()) is false.
    Point_<T> br() const { return Point_<T>(x + width, y + height); }
    Size_<T> size() const { return Size_<T>(width, height); }
    T area() const { return width * height; }
    // Left and top edges belong to the rectangle, right and bottom do not, so rectangles side by
    // side share no point. A width or height of zero or less contains nothing.
    bool contains(const Point_<T>& p) const {
        return x <= p.x && p.x < x + width && y <= p.y && p.y < y + height;
    }
    template <typename T2> operator Rect_<T2>() const {
        // The four fields are rounded separately, so the right edge can move: x 1.5 with width 1.5
        // ends at 3, but as integers it becomes x 2, width 2 and ends at 4.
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
    // The overlap starts at the larger of the left and top edges and ends at the smaller of the
    // right and bottom ones. (0, 0, 4, 4) and (2, 2, 4, 4) give edges 2 and 4, hence (2, 2, 2, 2).
    T x1 = a.x > b.x ? a.x : b.x, y1 = a.y > b.y ? a.y : b.y;
    T x2 = a.x + a.width < b.x + b.width ? a.x + a.width : b.x + b.width;
    T y2 = a.y + a.height < b.y + b.height ? a.y + a.height : b.y + b.height;
    // Equality counts as empty, so rectangles that only touch give zeros, and a negative extent is
    // never returned.
    if (x2 <= x1 || y2 <= y1) return Rect_<T>();
    return Rect_<T>(x1, y1, x2 - x1, y2 - y1);
}
// Smallest rectangle holding both.
template <typename T> Rect_<T> operator|(const Rect_<T>& a, const Rect_<T>& b) {
    // Empty operands get no special treatment; their corner counts too. Rect() | Rect(5, 5, 2, 2)
    // is (0, 0, 7, 7).
    T x1 = a.x < b.x ? a.x : b.x, y1 = a.y < b.y ? a.y : b.y;
    T x2 = a.x + a.width > b.x + b.width ? a.x + a.width : b.x + b.width;
    T y2 = a.y + a.height > b.y + b.height ? a.y + a.height : b.y + b.height;
    return Rect_<T>(x1, y1, x2 - x1, y2 - y1);
}
template <typename T> Rect_<T>& operator&=(Rect_<T>& a, const Rect_<T>& b) {
    return a = a & b;
}
template <typename T> Rect_<T> operator+(const Rect_<T>& r, const Point_<T>& p) {
    // Moves the origin only; the size is unchanged and the sums are not clamped.
    return Rect_<T>(r.x + p.x, r.y + p.y, r.width, r.height);
}
typedef Rect_<int> Rect;
typedef Rect_<float> Rect2f;
typedef Rect_<double> Rect2d;

// Inherits storage and arithmetic from Vec. Those operators return Vec<T, 4>, which turns back
// into a Scalar_ through the constructor from Vec below.
template <typename T> class Scalar_ : public Vec<T, 4> {
  public:
    Scalar_() {}
    // One value converts implicitly and sets only the first channel. The members need this->
    // because the base class depends on T.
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
        // Accepts any channel count: missing channels become 0 and those past the fourth are
        // dropped. The test on cn keeps the read inside v.
        for (int i = 0; i < 4; i++) this->val[i] = i < cn ? saturate_cast<T>(v.val[i]) : T(0);
    }
    static Scalar_ all(double v) {
        // Converts once and then copies, so all(300) for uchar gives four times 255.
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
    // True when only the first channel may be non-zero; a scalar of all zeros counts as real.
    bool isReal() const { return this->val[1] == 0 && this->val[2] == 0 && this->val[3] == 0; }
};
typedef Scalar_<double> Scalar;

// Lets points serve as matrix elements with x and y as two channels: Point2f has type 5 + 8 = 13,
// the same as GX_32FC2.
template <typename T>
struct DataType<Point_<T>> : ChannelDataType<Point_<T>, T, Point_<double>, 2> {};
template <typename T>
struct DataType<Point3_<T>> : ChannelDataType<Point3_<T>, T, Point3_<double>, 3> {};
template <typename T> struct DataType<Size_<T>> : ChannelDataType<Size_<T>, T, Size_<double>, 2> {};
// The four channels follow the member order x, y, width, height.
template <typename T> struct DataType<Rect_<T>> : ChannelDataType<Rect_<T>, T, Rect_<double>, 4> {};
template <typename T>
struct DataType<Scalar_<T>> : ChannelDataType<Scalar_<T>, T, Scalar_<double>, 4> {};

// Half-open index range [start, end); all() stands for the whole extent.
class Range {
  public:
    Range() : start(0), end(0) {}
    Range(int s, int e) : start(s), end(e) {}
    Range(const GxSlice& s) : start(s.start_index), end(s.end_index) {}
    // The difference must fit an int, which that of all() does not; compare with all() before
    // asking for the size.
    int size() const { return end - start; }
    // Only equal bounds count as empty; a range with start above end is not empty and has a
    // negative size.
    bool empty() const { return start == end; }
    // A marker recognised by comparison, not real bounds: code that takes a Range must replace it
    // with the actual extent.
    static Range all() { return Range(INT_MIN, INT_MAX); }
    // The whole range has its own form in the plain interface. The way back is not symmetric: the
    // constructor from GxSlice copies the indices, so GX_WHOLE_SEQ becomes a range from 0 to
    // 0x3fffffff that is not equal to all().
    operator GxSlice() const { return *this == all() ? GX_WHOLE_SEQ : GxSlice(start, end); }
    bool operator==(const Range& r) const { return start == r.start && end == r.end; }
    bool operator!=(const Range& r) const { return !(*this == r); }

    int start, end;
};
// Written out in full rather than derived from ChannelDataType. A Range is stored as two int
// channels, and its work type is Range itself, not a double form.
template <> struct DataType<Range> {
    typedef Range value_type;
    typedef int channel_type;
    typedef Range work_type;
    enum { depth = GX_32S, channels = 2, type = GX_32SC2, generic_type = 0, fmt = 'i' };
};

class TermCriteria {
  public:
    // These bits must keep the values of GX_TERMCRIT_ITER and GX_TERMCRIT_EPS, because the
    // conversions to and from GxTermCriteria copy type unchanged.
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

} // namespace gx
