// Operations that set or rearrange elements: identity, flip, transpose, split, merge,
// repeat.
#include <cstring>
#include <vector>

#include "arithm_impl.hpp"

namespace {

using gx::ew::View;

// A two-dimensional view (a matrix, an image's ROI or a 2-d array).
View plane(const GxArr* arr) {
    View v = gx::ew::operand(arr);
    if (v.dims != 2) GX_ERROR(GX_ERR_BAD_SIZE, "The array must be two-dimensional");
    return v;
}

uchar* at(const View& v, int y, int x) {
    return v.data + v.step[0] * y + v.step[1] * x;
}

// Copies the elements of s into d (same shape; elements of s's size).
void copyElems(const View& s, const View& d) {
    View v[2] = {s, d};
    const size_t esz = GX_ELEM_SIZE(s.type);
    gx::arr::forEachRow(2, v, true, [&](uchar** p, const size_t* st, int len) {
        for (int i = 0; i < len; i++) std::memcpy(p[1] + st[1] * i, p[0] + st[0] * i, esz);
    });
}

// Channel ch of a multi-channel view as a one-channel view of the same data.
View channel(const View& v, int ch) {
    View c = v;
    c.data += (size_t)ch * GX_ELEM_SIZE1(v.type);
    c.type = GX_MAT_DEPTH(v.type);
    return c;
}

// The planes of a split or merge: each present one is one channel of multi's depth.
void checkPlanes(const View& multi, const GxArr* const* planes, View* views) {
    const int cn = GX_MAT_CN(multi.type);
    for (int i = 0; i < 4; i++) {
        if (!planes[i]) continue;
        if (i >= cn) GX_ERROR(GX_ERR_BAD_CHANNELS, "More planes than channels");
        views[i] = gx::ew::operand(planes[i]);
        gx::ew::requireLike(channel(multi, i), views[i]);
    }
}

// A contiguous copy of v's elements, described by a view, when dst shares v's data.
struct Snapshot {
    std::vector<uchar> buf;
    View view;
    Snapshot(const View& v, const View& dst) : view(v) {
        if (v.data != dst.data) return;
        const size_t esz = GX_ELEM_SIZE(v.type);
        buf.resize(v.total() * esz);
        view.data = buf.data();
        view.step[1] = esz;
        view.step[0] = esz * v.size[1];
        copyElems(v, view);
    }
};

} // namespace

void gxSetIdentity(GxArr* arr, GxScalar value) {
    View v = plane(arr);
    uchar one[GX_CN_MAX * 8], zero[GX_CN_MAX * 8] = {};
    gxScalarToRawData(&value, one, v.type);
    const size_t esz = GX_ELEM_SIZE(v.type);
    for (int y = 0; y < v.size[0]; y++)
        for (int x = 0; x < v.size[1]; x++) std::memcpy(at(v, y, x), x == y ? one : zero, esz);
}

void gxFlip(const GxArr* src, GxArr* dst, int flip_mode) {
    View s = plane(src), d = dst ? plane(dst) : s;
    gx::ew::requireLike(s, d);
    Snapshot snap(s, d);
    const View& from = snap.view;
    const size_t esz = GX_ELEM_SIZE(s.type);
    const int rows = s.size[0], cols = s.size[1];
    for (int y = 0; y < rows; y++) {
        int sy = flip_mode > 0 ? y : rows - 1 - y;
        for (int x = 0; x < cols; x++) {
            int sx = flip_mode == 0 ? x : cols - 1 - x;
            std::memcpy(at(d, y, x), at(from, sy, sx), esz);
        }
    }
}

void gxTranspose(const GxArr* src, GxArr* dst) {
    View s = plane(src), d = dst ? plane(dst) : s;
    if (s.type != d.type) GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "The arrays differ in type");
    if (d.size[0] != s.size[1] || d.size[1] != s.size[0])
        GX_ERROR(GX_ERR_UNMATCHED_SIZES, "The destination must have the transposed size");
    Snapshot snap(s, d);
    const size_t esz = GX_ELEM_SIZE(s.type);
    for (int y = 0; y < d.size[0]; y++)
        for (int x = 0; x < d.size[1]; x++) std::memcpy(at(d, y, x), at(snap.view, x, y), esz);
}

void gxSplit(const GxArr* src, GxArr* dst0, GxArr* dst1, GxArr* dst2, GxArr* dst3) {
    View s = gx::ew::operand(src), planes[4];
    const GxArr* dsts[4] = {dst0, dst1, dst2, dst3};
    checkPlanes(s, dsts, planes);
    for (int i = 0; i < 4; i++)
        if (dsts[i]) copyElems(channel(s, i), planes[i]);
}

void gxMerge(const GxArr* src0, const GxArr* src1, const GxArr* src2, const GxArr* src3,
             GxArr* dst) {
    View d = gx::ew::operand(dst), planes[4];
    const GxArr* srcs[4] = {src0, src1, src2, src3};
    checkPlanes(d, srcs, planes);
    for (int i = 0; i < 4; i++)
        if (srcs[i]) copyElems(planes[i], channel(d, i));
}

void gxRepeat(const GxArr* src, GxArr* dst) {
    View s = plane(src), d = plane(dst);
    if (s.type != d.type) GX_ERROR(GX_ERR_UNMATCHED_FORMATS, "The arrays differ in type");
    Snapshot snap(s, d);
    const size_t esz = GX_ELEM_SIZE(s.type);
    for (int y = 0; y < d.size[0]; y++)
        for (int x = 0; x < d.size[1]; x++)
            std::memcpy(at(d, y, x), at(snap.view, y % s.size[0], x % s.size[1]), esz);
}
