// Plain records of gycore: element types, matrix and image headers, value types.
#pragma once

#include <cstddef>
#include <cstdint>

// Defines the plain data layouts that gycore code shares: the packing of an element type into one
// integer, the headers of dense matrices, n-dimensional arrays and images, and small value
// records. An element type keeps its depth in the low three bits and its channel count minus one
// in the six bits above. Matrix headers add flags and a magic word to that same integer, so one
// field tells both the kind of header and the kind of element. The check macros test that mark
// before any other field is read, and the element access macros then compute addresses from step
// and element size. The value records start zeroed and have small inline makers for plain call
// syntax.
typedef unsigned char uchar;
typedef signed char schar;
typedef unsigned short ushort;
typedef int64_t int64;
typedef uint64_t uint64;

// Being void, it lets a GxArr* take a pointer to any header without a cast. The receiver has to
// find out the kind itself, with the GX_IS_... macros below.
typedef void GxArr;

// ---- element types: depth + (channels - 1) * 8 ----------------------------
#define GX_8U 0
#define GX_8S 1
#define GX_16U 2
#define GX_16S 3
#define GX_32S 4
#define GX_32F 5
#define GX_64F 6
// The last of the eight depths that fit in three bits. GX_DEPTH_BYTES counts 8 bytes for it, and
// DataDepth in values.hpp uses it for pointers.
#define GX_USRTYPE1 7

// Channel counts run from 1 to 64, stored as 0 to 63 in six bits.
#define GX_CN_MAX 64
#define GX_CN_SHIFT 3
#define GX_DEPTH_MAX (1 << GX_CN_SHIFT)
#define GX_MAT_DEPTH_MASK (GX_DEPTH_MAX - 1)
#define GX_MAT_DEPTH(flags) ((flags)&GX_MAT_DEPTH_MASK)
// Example: GX_MAKETYPE(GX_32F, 3) is 5 + (2 << 3) = 21. cn must stay within 1 to GX_CN_MAX; 65
// would set bit 9, which lies outside the type mask.
#define GX_MAKETYPE(depth, cn) (GX_MAT_DEPTH(depth) + (((cn)-1) << GX_CN_SHIFT))
#define GX_MAKE_TYPE GX_MAKETYPE
#define GX_MAT_CN_MASK ((GX_CN_MAX - 1) << GX_CN_SHIFT)
// The reverse of GX_MAKETYPE: for 21 the masked bits are 16, shifted 2, plus one gives 3 channels.
// Flags and magic bits are masked off, so a header's whole type field can be passed.
#define GX_MAT_CN(flags) ((((flags)&GX_MAT_CN_MASK) >> GX_CN_SHIFT) + 1)
// 8 * 64 - 1 = 511, the nine low bits that hold depth and channels.
#define GX_MAT_TYPE_MASK (GX_DEPTH_MAX * GX_CN_MAX - 1)
#define GX_MAT_TYPE(flags) ((flags)&GX_MAT_TYPE_MASK)
#define GX_MAT_CONT_FLAG_SHIFT 14
// Bit 14 lies above the nine type bits and below the magic word, so setting it changes neither.
#define GX_MAT_CONT_FLAG (1 << GX_MAT_CONT_FLAG_SHIFT)
// Gives the flag bit itself (16384) or 0, not 1 or 0; use it as a truth value only.
#define GX_IS_MAT_CONT(flags) ((flags)&GX_MAT_CONT_FLAG)
#define GX_IS_CONT_MAT GX_IS_MAT_CONT
#define GX_SUBMAT_FLAG_SHIFT 15
#define GX_SUBMAT_FLAG (1 << GX_SUBMAT_FLAG_SHIFT)

#define GX_8UC(n) GX_MAKETYPE(GX_8U, (n))
#define GX_8SC(n) GX_MAKETYPE(GX_8S, (n))
#define GX_16UC(n) GX_MAKETYPE(GX_16U, (n))
#define GX_16SC(n) GX_MAKETYPE(GX_16S, (n))
#define GX_32SC(n) GX_MAKETYPE(GX_32S, (n))
#define GX_32FC(n) GX_MAKETYPE(GX_32F, (n))
#define GX_64FC(n) GX_MAKETYPE(GX_64F, (n))
#define GX_8UC1 GX_8UC(1)
#define GX_8UC2 GX_8UC(2)
#define GX_8UC3 GX_8UC(3)
#define GX_8UC4 GX_8UC(4)
#define GX_8SC1 GX_8SC(1)
#define GX_8SC2 GX_8SC(2)
#define GX_8SC3 GX_8SC(3)
#define GX_8SC4 GX_8SC(4)
#define GX_16UC1 GX_16UC(1)
#define GX_16UC2 GX_16UC(2)
#define GX_16UC3 GX_16UC(3)
#define GX_16UC4 GX_16UC(4)
#define GX_16SC1 GX_16SC(1)
#define GX_16SC2 GX_16SC(2)
#define GX_16SC3 GX_16SC(3)
#define GX_16SC4 GX_16SC(4)
#define GX_32SC1 GX_32SC(1)
#define GX_32SC2 GX_32SC(2)
#define GX_32SC3 GX_32SC(3)
#define GX_32SC4 GX_32SC(4)
#define GX_32FC1 GX_32FC(1)
#define GX_32FC2 GX_32FC(2)
#define GX_32FC3 GX_32FC(3)
#define GX_32FC4 GX_32FC(4)
#define GX_64FC1 GX_64FC(1)
#define GX_64FC2 GX_64FC(2)
#define GX_64FC3 GX_64FC(3)
#define GX_64FC4 GX_64FC(4)

// Bytes of one channel for depths 0..7, packed four bits each.
#define GX_DEPTH_BYTES(depth) ((int)((0x88442211u >> (GX_MAT_DEPTH(depth) * 4)) & 15))
// Accepts a full type as well as a depth, since GX_DEPTH_BYTES masks the channels off. For GX_32F
// the shift is 20 bits and the digit found is 4.
#define GX_ELEM_SIZE1(type) GX_DEPTH_BYTES(type)
// Bytes of a whole element: type 21 (three floats) gives 3 * 4 = 12.
#define GX_ELEM_SIZE(type) (GX_MAT_CN(type) * GX_ELEM_SIZE1(type))

// ---- magic words ------------------------------------------------------------
#define GX_MAGIC_MASK 0xFFFF0000
// The magic word fills the upper 16 bits of a header's type field. The values must differ from
// each other there, as the check macros compare nothing else to tell the kinds apart.
#define GX_MAT_MAGIC_VAL 0x42420000
#define GX_MATND_MAGIC_VAL 0x42430000
#define GX_SPARSE_MAT_MAGIC_VAL 0x42440000
#define GX_SEQ_MAGIC_VAL 0x42990000
#define GX_SET_MAGIC_VAL 0x42980000
#define GX_STORAGE_MAGIC_VAL 0x42890000
#define GX_CLASSMAT_MAGIC_VAL 0x42FF0000
// Sizes the fixed arrays inside the n-dimensional headers, so changing it changes their layout.
#define GX_MAX_DIM 32

// ---- GxMat ----------------------------------------------------------------
struct GxMat {
    int type; // magic | continuity flag | element type
    int step; // row step in bytes
    int* refcount;
    int hdr_refcount;
    // One address seen through several pointer types. The type field, not the union, says which
    // view matches the stored elements.
    union {
        uchar* ptr;
        short* s;
        int* i;
        float* fl;
        double* db;
    } data;
    int rows;
    int cols;
};

// Demands at least one row and one column, so an empty matrix fails. The argument is evaluated
// several times and must have no side effects.
#define GX_IS_MAT_HDR(m)                                                                           \
    ((m) != nullptr && (((const GxMat*)(m))->type & GX_MAGIC_MASK) == GX_MAT_MAGIC_VAL &&          \
     ((const GxMat*)(m))->cols > 0 && ((const GxMat*)(m))->rows > 0)
// Same test, but zero rows or columns pass.
#define GX_IS_MAT_HDR_Z(m)                                                                         \
    ((m) != nullptr && (((const GxMat*)(m))->type & GX_MAGIC_MASK) == GX_MAT_MAGIC_VAL &&          \
     ((const GxMat*)(m))->cols >= 0 && ((const GxMat*)(m))->rows >= 0)
#define GX_IS_MAT(m) (GX_IS_MAT_HDR(m) && ((const GxMat*)(m))->data.ptr != nullptr)
// XOR leaves only the differing bits, and the mask keeps depth and channels, so matrices that
// differ just in continuity still compare equal.
#define GX_ARE_TYPES_EQ(m1, m2) ((((m1)->type ^ (m2)->type) & GX_MAT_TYPE_MASK) == 0)
#define GX_ARE_SIZES_EQ(m1, m2) ((m1)->rows == (m2)->rows && (m1)->cols == (m2)->cols)
// The step is widened to size_t before the multiplication, so row offsets of large matrices do not
// overflow int. With step 64, row 2, column 3 and pix_size 4 the offset is 128 + 12 = 140. Neither
// index is checked.
#define GX_MAT_ELEM_PTR_FAST(mat, row, col, pix_size)                                              \
    ((mat).data.ptr + (size_t)(mat).step * (row) + (pix_size) * (col))
#define GX_MAT_ELEM_PTR(mat, row, col) GX_MAT_ELEM_PTR_FAST(mat, row, col, GX_ELEM_SIZE((mat).type))
// Columns advance by sizeof(elemtype), so elemtype must cover the whole element, all channels
// included.
#define GX_MAT_ELEM(mat, elemtype, row, col)                                                       \
    (*(elemtype*)GX_MAT_ELEM_PTR_FAST(mat, row, col, sizeof(elemtype)))

// ---- GxMatND --------------------------------------------------------------
struct GxMatND {
    int type;
    int dims;
    int* refcount;
    int hdr_refcount;
    union {
        uchar* ptr;
        float* fl;
        double* db;
        int* i;
        short* s;
    } data;
    // Each dimension has its own size and step; the entries from dims onward carry no dimension.
    struct {
        int size;
        int step;
    } dim[GX_MAX_DIM];
};

// Tests only the magic word; unlike GX_IS_MAT_HDR it says nothing about the sizes.
#define GX_IS_MATND_HDR(m)                                                                         \
    ((m) != nullptr && (((const GxMatND*)(m))->type & GX_MAGIC_MASK) == GX_MATND_MAGIC_VAL)
#define GX_IS_MATND(m) (GX_IS_MATND_HDR(m) && ((const GxMatND*)(m))->data.ptr != nullptr)

// ---- PxlImage -------------------------------------------------------------
#define PXL_DEPTH_SIGN 0x80000000
#define PXL_DEPTH_1U 1
#define PXL_DEPTH_8U 8
#define PXL_DEPTH_16U 16
#define PXL_DEPTH_32F 32
#define PXL_DEPTH_64F 64
// The cast to int makes the constant the same signed type as PxlImage::depth. The low bits still
// hold the bit count, 8 here.
#define PXL_DEPTH_8S ((int)(PXL_DEPTH_SIGN | 8))
#define PXL_DEPTH_16S ((int)(PXL_DEPTH_SIGN | 16))
#define PXL_DEPTH_32S ((int)(PXL_DEPTH_SIGN | 32))

#define PXL_ORIGIN_TL 0
#define PXL_ORIGIN_BL 1
#define PXL_DEFAULT_ALIGN 4

struct PxlROI {
    int coi; // 0: all channels, 1..n: one channel
    int xOffset;
    int yOffset;
    int width;
    int height;
};

struct PxlImage {
    int nSize; // sizeof(PxlImage)
    int nChannels;
    int depth; // bits per channel, PXL_DEPTH_SIGN for signed depths
    int origin;
    int align;
    int width;
    int height;
    PxlROI* roi;
    int imageSize;
    char* imageData;
    int widthStep;
    char* imageDataOrigin; // owned buffer, null for a header over caller data
};

// Images carry no magic word: a header is recognised by its first int being equal to
// sizeof(PxlImage), so nSize must be filled in before the image is passed on.
#define GX_IS_IMAGE_HDR(img)                                                                       \
    ((img) != nullptr && ((const PxlImage*)(img))->nSize == (int)sizeof(PxlImage))
#define GX_IS_IMAGE(img) (GX_IS_IMAGE_HDR(img) && ((const PxlImage*)(img))->imageData != nullptr)

// ---- value types ----------------------------------------------------------
struct GxSize {
    int width = 0, height = 0;
    GxSize() = default;
    GxSize(int w, int h) : width(w), height(h) {}
};
struct GxSize2D32f {
    float width = 0, height = 0;
    GxSize2D32f() = default;
    GxSize2D32f(float w, float h) : width(w), height(h) {}
};
struct GxPoint {
    int x = 0, y = 0;
    GxPoint() = default;
    GxPoint(int x_, int y_) : x(x_), y(y_) {}
};
struct GxPoint2D32f {
    float x = 0, y = 0;
    GxPoint2D32f() = default;
    GxPoint2D32f(float x_, float y_) : x(x_), y(y_) {}
};
struct GxPoint2D64f {
    double x = 0, y = 0;
    GxPoint2D64f() = default;
    GxPoint2D64f(double x_, double y_) : x(x_), y(y_) {}
};
struct GxPoint3D32f {
    float x = 0, y = 0, z = 0;
    GxPoint3D32f() = default;
    GxPoint3D32f(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
};
struct GxPoint3D64f {
    double x = 0, y = 0, z = 0;
    GxPoint3D64f() = default;
    GxPoint3D64f(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
};
struct GxRect {
    int x = 0, y = 0, width = 0, height = 0;
    GxRect() = default;
    GxRect(int x_, int y_, int w, int h) : x(x_), y(y_), width(w), height(h) {}
};
struct GxScalar {
    double val[4] = {0, 0, 0, 0};
    GxScalar() = default;
    // Converts implicitly from one number and sets just the first value: 5 becomes (5, 0, 0, 0).
    // Use gxScalarAll to fill all four.
    GxScalar(double v0, double v1 = 0, double v2 = 0, double v3 = 0) : val{v0, v1, v2, v3} {}
};
struct GxSlice {
    int start_index = 0, end_index = 0;
    GxSlice() = default;
    GxSlice(int s, int e) : start_index(s), end_index(e) {}
};

// The criteria are separate bits, so both can be set together as 3.
#define GX_TERMCRIT_ITER 1
#define GX_TERMCRIT_NUMBER GX_TERMCRIT_ITER
#define GX_TERMCRIT_EPS 2
struct GxTermCriteria {
    int type = 0; // GX_TERMCRIT_ITER | GX_TERMCRIT_EPS
    int max_iter = 0;
    double epsilon = 0;
    GxTermCriteria() = default;
    GxTermCriteria(int t, int n, double eps) : type(t), max_iter(n), epsilon(eps) {}
};

// A connected region as the region functions (flood fill, trackers, segmentation) report
// it: its area, its value, its bounding rectangle and, where kept, its contour.
struct GxSeq;
struct GxConnectedComp {
    double area = 0;
    GxScalar value;
    GxRect rect;
    GxSeq* contour = nullptr;
};

// An end index standing for "up to the end"; Range converts its all() to this slice.
#define GX_WHOLE_SEQ_END_INDEX 0x3fffffff
#define GX_WHOLE_SEQ GxSlice(0, GX_WHOLE_SEQ_END_INDEX)
#define GX_WHOLE_ARR GX_WHOLE_SEQ

inline GxSize gxSize(int w, int h) {
    return GxSize(w, h);
}
inline GxPoint gxPoint(int x, int y) {
    return GxPoint(x, y);
}
inline GxPoint2D32f gxPoint2D32f(double x, double y) {
    // Takes doubles for the caller's convenience and narrows them to float, which can lose digits.
    return GxPoint2D32f((float)x, (float)y);
}
inline GxPoint2D64f gxPoint2D64f(double x, double y) {
    return GxPoint2D64f(x, y);
}
inline GxPoint3D32f gxPoint3D32f(double x, double y, double z) {
    return GxPoint3D32f((float)x, (float)y, (float)z);
}
inline GxRect gxRect(int x, int y, int w, int h) {
    return GxRect(x, y, w, h);
}
inline GxScalar gxScalar(double v0, double v1 = 0, double v2 = 0, double v3 = 0) {
    return GxScalar(v0, v1, v2, v3);
}
inline GxScalar gxRealScalar(double v) {
    return GxScalar(v);
}
inline GxScalar gxScalarAll(double v) {
    return GxScalar(v, v, v, v);
}
inline GxSlice gxSlice(int s, int e) {
    return GxSlice(s, e);
}
inline GxTermCriteria gxTermCriteria(int type, int n, double eps) {
    return GxTermCriteria(type, n, eps);
}
