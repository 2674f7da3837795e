// gx::Mat: reference-counted matrices over the plain array functions.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "gycore/arithm.h"
#include "gycore/datastruct.h"
#include "mat_impl.hpp"

namespace gx {

namespace arr {

// The division tests for overflow before the product is formed, as the wrapped product could look
// like a valid small size. The check on b avoids dividing by zero.
size_t mulBytes(size_t a, size_t b) {
    if (b != 0 && a > SIZE_MAX / b) GX_Error(GX_ERR_NO_MEMORY, "Too big buffer is allocated");
    return a * b;
}

// Allocates the data and its reference counter as one block, with the counter behind the data.
// Freeing the data pointer therefore frees both, which Mat::release relies on. The count starts at
// 1, for the caller.
uchar* allocateCounted(size_t bytes, int** refcount) {
    // Rounds the size up to a multiple of sizeof(int) so that the counter is aligned. With 4-byte
    // ints, 10 data bytes put the counter at offset 12 and make a block of 16 bytes.
    size_t counter_at = (bytes + sizeof(int) - 1) & ~(sizeof(int) - 1);
    uchar* block = (uchar*)fastMalloc(counter_at + sizeof(int));
    *refcount = (int*)(block + counter_at);
    **refcount = 1;
    return block;
}

} // namespace arr

namespace {

// A column of the sequence's elements: a header over a single block, else a copy.
Mat seqToMat(const GxSeq* seq, bool copyData) {
    GX_Assert(seq->total > 0 && GX_ELEM_SIZE(seq->flags) == seq->elem_size);
    int type = GX_MAT_TYPE(seq->flags);
    // The blocks form a ring, so a first block that is its own successor is the only one and its
    // elements are contiguous. The header made over it owns nothing: the sequence must outlive the
    // matrix.
    if (!copyData && seq->first->next == seq->first)
        return Mat(seq->total, 1, type, seq->first->data);
    Mat buf(seq->total, 1, type);
    gxCvtSeqToArray(seq, buf.data);
    return buf;
}

} // namespace

Mat::Mat()
    : flags(0), rows(0), cols(0), step(0), data(nullptr), refcount(nullptr), datastart(nullptr),
      dataend(nullptr) {}

// Delegating to Mat() first gives create a valid empty matrix to release; it also means the
// destructor runs if create raises an exception.
Mat::Mat(int rows_, int cols_, int type_) : Mat() {
    create(rows_, cols_, type_);
}

Mat::Mat(Size size_, int type_) : Mat() {
    create(size_.height, size_.width, type_);
}

Mat::Mat(int rows_, int cols_, int type_, const Scalar& value) : Mat() {
    create(rows_, cols_, type_);
    setTo(value);
}

Mat::Mat(Size size_, int type_, const Scalar& value)
    : Mat(size_.height, size_.width, type_, value) {}

// Wraps the caller's memory without a counter, so the matrix does not free it and the caller must
// keep it alive.
Mat::Mat(int rows_, int cols_, int type_, void* data_, size_t step_) : Mat() {
    initHeader(rows_, cols_, type_, data_, step_);
}

Mat::Mat(Size size_, int type_, void* data_, size_t step_) : Mat() {
    initHeader(size_.height, size_.width, type_, data_, step_);
}

Mat::Mat(const Mat& m)
    : flags(m.flags), rows(m.rows), cols(m.cols), step(m.step), data(m.data), refcount(m.refcount),
      datastart(m.datastart), dataend(m.dataend) {
    addref();
}

Mat::Mat(Mat&& m) noexcept
    : flags(m.flags), rows(m.rows), cols(m.cols), step(m.step), data(m.data), refcount(m.refcount),
      datastart(m.datastart), dataend(m.dataend) {
    // Clearing the counter first makes release only reset m's fields; otherwise it would give up
    // the reference that has just been taken over.
    m.refcount = nullptr;
    m.release();
}

// A sub-matrix shares and counts the parent's buffer. Only data moves to the first selected
// element; datastart and dataend stay, because release frees from datastart and locateROI works
// out the offset from them. Ranges are half-open: rows 2 to 5 select three rows and advance data
// by two steps.
Mat::Mat(const Mat& m, const Range& rowRange, const Range& colRange) : Mat(m) {
    if (rowRange != Range::all()) {
        GX_Assert(0 <= rowRange.start && rowRange.start <= rowRange.end && rowRange.end <= m.rows);
        rows = rowRange.size();
        data += step * rowRange.start;
    }
    if (colRange != Range::all()) {
        GX_Assert(0 <= colRange.start && colRange.start <= colRange.end && colRange.end <= m.cols);
        cols = colRange.size();
        data += elemSize() * colRange.start;
    }
    if (rows < m.rows || cols < m.cols) flags |= SUBMATRIX_FLAG;
    // Fewer columns with the parent's step leave gaps between rows, so the inherited continuity
    // flag has to be worked out again.
    updateContinuityFlag();
}

Mat::Mat(const Mat& m, const Rect& roi)
    : Mat(m, Range(roi.y, roi.y + roi.height), Range(roi.x, roi.x + roi.width)) {
    GX_Assert(roi.width >= 0 && roi.height >= 0);
}

Mat::Mat(const GxMat* m, bool copyData) : Mat() {
    if (!GX_IS_MAT_HDR_Z(m)) GX_Error(GX_ERR_BAD_ARG, "The argument is not a GxMat header");
    if (copyData) {
        // The temporary header only borrows m's data; copyTo then gives this matrix a buffer of
        // its own.
        Mat(m, false).copyTo(*this);
        return;
    }
    initHeader(m->rows, m->cols, GX_MAT_TYPE(m->type), m->data.ptr, (size_t)m->step);
}

Mat::Mat(const PxlImage* img, bool copyData) : Mat() {
    GxMat hdr;
    int coi = 0;
    // The local header may be dropped afterwards, since Mat copies its fields. The channel of
    // interest is received but not applied: the matrix covers all channels.
    const GxMat* m = gxGetMat(img, &hdr, &coi);
    *this = Mat(m, copyData);
}

Mat::~Mat() {
    release();
}

Mat& Mat::operator=(const Mat& m) {
    if (this != &m) {
        // The copy takes its reference before the old one is dropped, so a buffer shared by both
        // sides cannot reach a count of zero in between. After the swaps tmp holds the old buffer
        // and releases it on leaving the block.
        Mat tmp(m);
        std::swap(flags, tmp.flags);
        std::swap(rows, tmp.rows);
        std::swap(cols, tmp.cols);
        std::swap(step, tmp.step);
        std::swap(data, tmp.data);
        std::swap(refcount, tmp.refcount);
        std::swap(datastart, tmp.datastart);
        std::swap(dataend, tmp.dataend);
    }
    return *this;
}

Mat& Mat::operator=(Mat&& m) noexcept {
    if (this != &m) {
        release();
        flags = m.flags;
        rows = m.rows;
        cols = m.cols;
        step = m.step;
        data = m.data;
        refcount = m.refcount;
        datastart = m.datastart;
        dataend = m.dataend;
        m.refcount = nullptr;
        m.release();
    }
    return *this;
}

Mat& Mat::operator=(const Scalar& s) {
    return setTo(s);
}

// Fills the header over outside memory without releasing a previous buffer, so it is meant for a
// matrix that owns nothing, as in the constructors.
void Mat::initHeader(int rows_, int cols_, int type_, void* data_, size_t step_) {
    GX_Assert(rows_ >= 0 && cols_ >= 0);
    type_ = GX_MAT_TYPE(type_);
    size_t esz = GX_ELEM_SIZE(type_), min_step = esz * cols_;
    if (step_ == AUTO_STEP) step_ = min_step;
    // The step of a matrix with at most one row is not used to reach another row, so it may be
    // smaller than the row.
    GX_Assert(step_ >= min_step || rows_ <= 1);
    flags = MAGIC_VAL | type_;
    rows = rows_;
    cols = cols_;
    step = step_;
    data = datastart = (uchar*)data_;
    // The end lies behind the last element of the last row, not behind its padding: 3 rows of 10
    // bytes with step 16 end at 2 * 16 + 10 = 42.
    dataend = data && rows ? data + step * (rows - 1) + min_step : data;
    refcount = nullptr;
    updateContinuityFlag();
}

void Mat::updateContinuityFlag() {
    if (rows <= 1 || step == elemSize() * cols)
        flags |= CONTINUOUS_FLAG;
    else
        flags &= ~CONTINUOUS_FLAG;
}

void Mat::create(int rows_, int cols_, int type_) {
    type_ = GX_MAT_TYPE(type_);
    // A matching matrix keeps its buffer, even a shared one or a sub-matrix, so results written to
    // it also appear in the other headers.
    if (data && rows == rows_ && cols == cols_ && type() == type_) return;
    GX_Assert(rows_ >= 0 && cols_ >= 0);
    // This gives up only our own reference. It also zeroes rows, cols and step, so these are set
    // afterwards.
    release();
    size_t esz = GX_ELEM_SIZE(type_);
    flags = MAGIC_VAL | CONTINUOUS_FLAG | type_;
    rows = rows_;
    cols = cols_;
    step = esz * cols_;
    size_t total_bytes = arr::mulBytes(step, rows_);
    // An empty matrix keeps its requested shape and type, such as 0x5, but has no data and no
    // counter.
    if (total_bytes == 0) return;
    data = datastart = arr::allocateCounted(total_bytes, &refcount);
    dataend = data + total_bytes;
}

void Mat::create(Size size_, int type_) {
    create(size_.height, size_.width, type_);
}

void Mat::addref() {
    if (refcount) atomicAdd(refcount, 1);
}

void Mat::release() {
    // atomicAdd yields the count before the change, so 1 means this was the last reference. The
    // block is freed from datastart, as data may point inside it.
    if (refcount && atomicAdd(refcount, -1) == 1) fastFree(datastart);
    data = datastart = dataend = nullptr;
    refcount = nullptr;
    rows = cols = 0;
    step = 0;
}

Mat Mat::diag(int d) const {
    // Positive d lies above the main diagonal, negative below. For a 4x6 matrix d = 3 gives min(4,
    // 3) = 3 elements and d = -1 gives min(3, 6) = 3.
    int len = d >= 0 ? std::min(rows, cols - d) : std::min(rows + d, cols);
    GX_Assert(len >= 0);
    Mat m(*this);
    m.data += d >= 0 ? elemSize() * d : step * -d;
    m.rows = len;
    m.cols = 1;
    // One step plus one element leads down and to the right, so the diagonal reads as a column
    // that shares the matrix's elements.
    m.step = step + elemSize();
    if (len > 1) m.flags &= ~CONTINUOUS_FLAG;
    m.updateContinuityFlag();
    return m;
}

Mat Mat::clone() const {
    Mat m;
    copyTo(m);
    return m;
}

void Mat::copyTo(Mat& m) const {
    matops::copyTo(*this, m);
}

void Mat::copyTo(Mat& m, const Mat& mask) const {
    matops::copyTo(*this, m, mask);
}

void Mat::convertTo(Mat& m, int rtype, double alpha, double beta) const {
    matops::convertTo(*this, m, rtype, alpha, beta);
}

Mat& Mat::setTo(const Scalar& s, const Mat& mask) {
    matops::setTo(*this, s, mask);
    return *this;
}

Mat Mat::reshape(int cn, int new_rows) const {
    Mat m(*this);
    if (!data) return m;
    GxMat src = matops::plain(*this), hdr;
    gxReshape(&src, &hdr, cn, new_rows);
    // Only the type bits and the continuity flag are replaced. The buffer, its counter and its
    // bounds come from the copy, so the result shares the elements.
    m.flags = (flags & ~(GX_MAT_TYPE_MASK | CONTINUOUS_FLAG)) | GX_MAT_TYPE(hdr.type);
    m.rows = hdr.rows;
    m.cols = hdr.cols;
    m.step = (size_t)hdr.step;
    m.updateContinuityFlag();
    return m;
}

Mat Mat::zeros(int rows, int cols, int type) {
    return Mat(rows, cols, type, Scalar());
}
Mat Mat::zeros(Size size, int type) {
    return zeros(size.height, size.width, type);
}
Mat Mat::ones(int rows, int cols, int type) {
    return Mat(rows, cols, type, Scalar(1));
}
Mat Mat::ones(Size size, int type) {
    return ones(size.height, size.width, type);
}
Mat Mat::eye(int rows, int cols, int type) {
    Mat m = zeros(rows, cols, type);
    // d shares m's buffer, so setting d writes the ones into m. The matrix need not be square.
    Mat d = m.diag();
    d.setTo(Scalar(1));
    return m;
}
Mat Mat::eye(Size size, int type) {
    return eye(size.height, size.width, type);
}

void Mat::locateROI(Size& wholeSize, Point& ofs) const {
    size_t esz = elemSize();
    if (!data || !step) {
        wholeSize = size();
        ofs = Point();
        return;
    }
    // Recovers the position from byte distances. For a 10x8 parent of 1-byte elements with step 8
    // and a view at row 2, column 3, delta1 is 19: 19 / 8 gives y = 2, and the rest x = 3.
    ptrdiff_t delta1 = data - datastart, delta2 = dataend - datastart;
    ofs.y = (int)(delta1 / (ptrdiff_t)step);
    ofs.x = (int)((delta1 - (ptrdiff_t)step * ofs.y) / (ptrdiff_t)esz);
    ptrdiff_t minstep = (ofs.x + cols) * (ptrdiff_t)esz;
    // dataend leaves out the last row's padding, so the view's right edge is taken off before
    // dividing. With 5 columns in the example, minstep is 8 and the height (80 - 8) / 8 + 1 = 10;
    // the width is then 80 - 72 = 8.
    wholeSize.height = (int)((delta2 - minstep) / (ptrdiff_t)step + 1);
    wholeSize.height = std::max(wholeSize.height, ofs.y + rows);
    wholeSize.width = (int)((delta2 - (ptrdiff_t)step * (wholeSize.height - 1)) / (ptrdiff_t)esz);
    wholeSize.width = std::max(wholeSize.width, ofs.x + cols);
}

// The plain header borrows the data without counting a reference, so the matrix must outlive it.
// Its step is an int, hence the range check.
Mat::operator GxMat() const {
    GxMat m;
    GX_Assert(step <= (size_t)INT_MAX);
    gxInitMatHeader(&m, rows, cols, type(), data, rows > 1 ? (int)step : GX_AUTOSTEP);
    // A single row was initialised with the automatic step and now gets its real one back.
    if (rows <= 1) m.step = (int)step;
    return m;
}

Mat::operator PxlImage() const {
    PxlImage img;
    GX_Assert(step <= (size_t)INT_MAX);
    gxInitImageHeader(&img, GxSize(cols, rows), gxDepthToPxlDepth(depth()), channels());
    gxSetData(&img, data, (int)step);
    return img;
}

Mat arrayToMat(const GxArr* arr, bool copyData, bool allowND, int coiMode) {
    switch (arr::kindOf(arr)) {
    case arr::KIND_MAT:
        return Mat((const GxMat*)arr, copyData);
    case arr::KIND_IMAGE: {
        const PxlImage* img = (const PxlImage*)arr;
        // With coiMode 0 a selected channel is an error; other modes accept the image and return
        // all its channels.
        if (img->roi && img->roi->coi && coiMode == 0)
            GX_Error(GX_ERR_COI_UNSUPPORTED, "COI is not supported by the function");
        return Mat(img, copyData);
    }
    case arr::KIND_MATND: {
        if (!allowND) GX_Error(GX_ERR_BAD_ARG, "n-dimensional arrays are not supported here");
        GxMat hdr;
        return Mat(gxGetMat(arr, &hdr, nullptr, 1), copyData);
    }
    default:
        // A null pointer stands for an absent array and gives an empty matrix.
        if (!arr) return Mat();
        if (GX_IS_SEQ(arr)) return seqToMat((const GxSeq*)arr, copyData);
        GX_Error(GX_ERR_BAD_ARG, "Unknown array type");
    }
}

} // namespace gx
