// gx::MatND: reference-counted n-dimensional arrays over the plain array functions.
#include <algorithm>
#include <climits>

#include "mat_impl.hpp"

namespace gx {

// Implements n-dimensional arrays as headers that share a data block through a reference counter.
// The constructors start from the empty header made here and then allocate with create, share
// another header's block, or wrap outside memory with no counter. Sub-ranges and reshapes change
// sizes, steps and the data pointer while the elements stay where they are. Code that changes
// sizes or steps must call updateContinuityFlag afterwards, because reshape and the conversion to
// GxMatND rely on that flag.
MatND::MatND()
    : flags(0), dims(0), refcount(nullptr), data(nullptr), datastart(nullptr),
      dataend(nullptr), size{}, step{} {}

MatND::MatND(int dims_, const int* sizes, int type_) : MatND() {
    create(dims_, sizes, type_);
}

MatND::MatND(int dims_, const int* sizes, int type_, const Scalar& value) : MatND() {
    create(dims_, sizes, type_);
    setTo(value);
}

MatND::MatND(const MatND& m) : MatND() {
    *this = m;
}

MatND::MatND(MatND&& m) noexcept : MatND() {
    *this = std::move(m);
}

// Starts as a second reference to the block of m and then narrows each dimension, so ranges must
// hold one entry per dimension.
MatND::MatND(const MatND& m, const Range* ranges) : MatND(m) {
    GX_Assert(ranges != nullptr);
    for (int i = 0; i < dims; i++) {
        const Range& r = ranges[i];
        if (r == Range::all()) continue;
        GX_Assert(0 <= r.start && r.start <= r.end && r.end <= m.size[i]);
        size[i] = r.size();
        // datastart stays at the start of the block, since release frees through it. A range from
        // 2 to 5 in a dimension with step 40 gives size 3 and moves data by 80 bytes.
        data += step[i] * r.start;
    }
    updateContinuityFlag();
}

MatND::MatND(const GxMatND* m, bool copyData) : MatND() {
    if (!GX_IS_MATND_HDR(m)) GX_Error(GX_ERR_BAD_ARG, "The argument is not a GxMatND header");
    if (copyData) {
        // A temporary header wraps the elements of m, and copyTo copies them into this array.
        MatND(m, false).copyTo(*this);
        return;
    }
    flags = MAGIC_VAL | GX_MAT_TYPE(m->type);
    dims = m->dims;
    for (int i = 0; i < dims; i++) {
        size[i] = m->dim[i].size;
        step[i] = (size_t)m->dim[i].step;
    }
    // refcount stays null, so release does not free this memory; its owner must keep it alive as
    // long as the header is in use.
    data = datastart = m->data.ptr;
    dataend = data;
    if (data && total() > 0) {
        dataend += elemSize();
        // Ends just past the last element: 2 x 3 elements of 4 bytes with steps 16 and 4 give 4 +
        // 16 + 8 = 28 bytes. The test of total above keeps out sizes of 0, which would step
        // backwards.
        for (int i = 0; i < dims; i++) dataend += step[i] * (size[i] - 1);
    }
    updateContinuityFlag();
}

MatND::MatND(const Mat& m) : MatND() {
    if (!m.data) return;
    flags = m.flags;
    dims = 2;
    size[0] = m.rows;
    size[1] = m.cols;
    step[0] = m.step;
    step[1] = m.elemSize();
    data = m.data;
    datastart = m.datastart;
    dataend = m.dataend;
    refcount = m.refcount;
    // The counter pointer was copied just above, so this adds the new header as an owner of the
    // block of m.
    addref();
    updateContinuityFlag();
}

MatND::~MatND() {
    release();
}

namespace {

// Copies every header field of src into dst; the shared counter is not incremented.
void copyHeader(MatND& dst, const MatND& src) {
    dst.flags = src.flags;
    dst.dims = src.dims;
    std::copy(src.size, src.size + GX_MAX_DIM, dst.size);
    std::copy(src.step, src.step + GX_MAX_DIM, dst.step);
    dst.data = src.data;
    dst.datastart = src.datastart;
    dst.dataend = src.dataend;
    dst.refcount = src.refcount;
}

} // namespace

MatND& MatND::operator=(const MatND& m) {
    if (this == &m) return *this;
    if (m.refcount) atomicAdd(m.refcount, 1);
    release();
    copyHeader(*this, m);
    return *this;
}

MatND& MatND::operator=(MatND&& m) noexcept {
    if (this == &m) return *this;
    release();
    copyHeader(*this, m);
    // The reference moved with the header, so the count stays as it is. Without this line the
    // release below would drop the reference that this array now holds.
    m.refcount = nullptr;
    m.release();
    return *this;
}

MatND& MatND::operator=(const Scalar& s) {
    return setTo(s);
}

size_t MatND::total() const {
    // The empty product would be 1, so a header without dimensions is handled apart.
    if (dims == 0) return 0;
    size_t n = 1;
    for (int i = 0; i < dims; i++) n *= (size_t)size[i];
    return n;
}

void MatND::updateContinuityFlag() {
    size_t expected = elemSize();
    bool cont = true;
    // Goes from the innermost dimension outwards, comparing each step with the packed size of what
    // lies inside it. For 2 x 3 elements of 4 bytes, steps 12 and 4 are continuous, 16 and 4 are
    // not. The step of a dimension of size 1 or less does not matter.
    for (int i = dims - 1; i >= 0 && cont; i--) {
        cont = size[i] <= 1 || step[i] == expected;
        expected *= (size_t)size[i];
    }
    flags = cont ? flags | CONTINUOUS_FLAG : flags & ~CONTINUOUS_FLAG;
}

void MatND::create(int dims_, const int* sizes, int type_) {
    GX_Assert(0 < dims_ && dims_ <= GX_MAX_DIM && sizes != nullptr);
    type_ = GX_MAT_TYPE(type_);
    // A matching array is kept with its contents and steps, so a sub-array with gaps stays a view
    // of its block.
    if (data && dims == dims_ && type() == type_ && std::equal(sizes, sizes + dims_, size)) return;
    // Sizes are checked before release, while the old contents are still held.
    for (int i = 0; i < dims_; i++) GX_Assert(sizes[i] >= 0);
    release();
    flags = MAGIC_VAL | CONTINUOUS_FLAG | type_;
    dims = dims_;
    size_t total_bytes = elemSize();
    for (int i = dims - 1; i >= 0; i--) {
        size[i] = sizes[i];
        // Steps are built from the last dimension outwards: 2 x 3 x 4 elements of 4 bytes get
        // steps 48, 16 and 4, and 96 bytes in all.
        step[i] = total_bytes;
        total_bytes = arr::mulBytes(total_bytes, (size_t)sizes[i]);
    }
    // An array with a zero size keeps its sizes and type but has no block and no counter.
    if (total_bytes == 0) return;
    data = datastart = arr::allocateCounted(total_bytes, &refcount);
    dataend = data + total_bytes;
}

void MatND::addref() {
    if (refcount) atomicAdd(refcount, 1);
}

void MatND::release() {
    // A result of 1 marks the last owner. The block is freed from datastart because data may point
    // inside it.
    if (refcount && atomicAdd(refcount, -1) == 1) fastFree(datastart);
    data = datastart = dataend = nullptr;
    refcount = nullptr;
    for (int i = 0; i < dims; i++) size[i] = 0;
}

MatND MatND::clone() const {
    MatND m;
    copyTo(m);
    return m;
}

void MatND::copyTo(MatND& m) const {
    matops::copyTo(*this, m);
}

void MatND::copyTo(MatND& m, const MatND& mask) const {
    matops::copyTo(*this, m, mask);
}

void MatND::convertTo(MatND& m, int rtype, double alpha, double beta) const {
    matops::convertTo(*this, m, rtype, alpha, beta);
}

MatND& MatND::setTo(const Scalar& s, const MatND& mask) {
    matops::setTo(*this, s, mask);
    return *this;
}

MatND MatND::reshape(int newcn, int newdims, const int* newsizes) const {
    MatND m(*this);
    int cn = channels();
    if (newcn == 0) newcn = cn;
    GX_Assert(1 <= newcn && newcn <= GX_CN_MAX && dims > 0);
    int newtype = GX_MAKETYPE(depth(), newcn);
    if (newdims == 0) {
        int64_t width = (int64_t)size[dims - 1] * cn;
        // The last dimension must be packed, as its values are regrouped across element borders: 6
        // elements of 2 channels are 12 values, or 4 elements of 3 channels.
        GX_Assert(width % newcn == 0 && (size[dims - 1] <= 1 || step[dims - 1] == elemSize()));
        m.size[dims - 1] = (int)(width / newcn);
        m.step[dims - 1] = GX_ELEM_SIZE(newtype);
    } else {
        GX_Assert(newsizes != nullptr && 0 < newdims && newdims <= GX_MAX_DIM);
        GX_Assert(isContinuous());
        size_t newtotal = (size_t)newcn;
        for (int i = 0; i < newdims; i++) newtotal *= (size_t)newsizes[i];
        // The values are kept in order and number: 24 single-channel elements can become 2 x 4
        // elements of 3 channels.
        GX_Assert(newtotal == total() * cn);
        m.dims = newdims;
        size_t s = GX_ELEM_SIZE(newtype);
        for (int i = newdims - 1; i >= 0; i--) {
            m.size[i] = newsizes[i];
            m.step[i] = s;
            s *= (size_t)newsizes[i];
        }
    }
    m.flags = (flags & ~GX_MAT_TYPE_MASK) | newtype;
    m.updateContinuityFlag();
    return m;
}

MatND::operator Mat() const {
    if (dims == 0 || !data) return Mat();
    GX_Assert(dims <= 2);
    // A one-dimensional array becomes a single column, with its elements as rows.
    int cols = dims == 2 ? size[1] : 1;
    GX_Assert(cols <= 1 || step[dims - 1] == elemSize());
    Mat m(size[0], cols, type(), data, size[0] > 1 ? step[0] : (size_t)Mat::AUTO_STEP);
    m.datastart = datastart;
    m.dataend = dataend;
    // The matrix takes over the counter and then adds its own reference, so the block outlives
    // this array if needed.
    m.refcount = refcount;
    m.addref();
    return m;
}

// The header points at this array's elements without counting a reference, so the array must
// outlive it. An array without dimensions turns into one dimension of size 0.
MatND::operator GxMatND() const {
    GxMatND m;
    int dims_ = dims > 0 ? dims : 1;
    int sizes[GX_MAX_DIM] = {};
    std::copy(size, size + dims, sizes);
    gxInitMatNDHeader(&m, dims_, sizes, type(), data);
    for (int i = 0; i < dims; i++) {
        GX_Assert(step[i] <= (size_t)INT_MAX);
        // The real steps replace those set by gxInitMatNDHeader, because a sub-array may have
        // gaps.
        m.dim[i].step = (int)step[i];
    }
    m.type = (m.type & ~GX_MAT_CONT_FLAG) | (flags & CONTINUOUS_FLAG);
    return m;
}

MatND arrayToMatND(const GxArr* arr, bool copyData) {
    if (!arr) return MatND();
    if (arr::kindOf(arr) == arr::KIND_MATND) return MatND((const GxMatND*)arr, copyData);
    return MatND(arrayToMat(arr, copyData, false, 0));
}

} // namespace gx
