// Views without copies: matrix headers over any array, sub-rectangles, rows, columns,
// reshaped headers, and the shape queries.
#include <climits>

#include "array_impl.hpp"
#include "gycore/sparse.h"

using gx::arr::kindOf;

namespace {

// ROI of an image, the whole image without one.
GxRect imageRect(const PxlImage* img) {
    if (!img->roi) return GxRect(0, 0, img->width, img->height);
    return GxRect(img->roi->xOffset, img->roi->yOffset, img->roi->width, img->roi->height);
}

// A matrix header that keeps the source's type bits and recomputes the continuity flag.
void setView(GxMat* dst, const GxMat* src, int rows, int cols, int step, uchar* data) {
    int type = GX_MAT_TYPE(src->type);
    // A single row has no gap before a next one, so it counts as continuous whatever its step.
    // Three rows of 5 one-byte elements do so only with step 5.
    bool cont = rows <= 1 || step == cols * GX_ELEM_SIZE(type);
    dst->type = GX_MAT_MAGIC_VAL | type | (cont ? GX_MAT_CONT_FLAG : 0);
    dst->rows = rows;
    dst->cols = cols;
    dst->step = step;
    dst->data.ptr = data;
    // The view shares the elements and holds no reference to them, so the owner of the data must
    // outlive it.
    dst->refcount = nullptr;
    dst->hdr_refcount = 0;
}

} // namespace

// A matrix is returned as it is and header stays untouched, so callers must go on with the
// returned pointer, not with the header they passed. Images and n-d arrays are described in
// header, which is then required. A non-null coi receives the image's COI, or 0 without one.
GxMat* gxGetMat(const GxArr* arr, GxMat* header, int* coi, int allowND) {
    if (coi) *coi = 0;
    switch (kindOf(arr)) {
    case gx::arr::KIND_MAT: {
        GxMat* m = (GxMat*)arr;
        if (!m->data.ptr && m->rows > 0 && m->cols > 0)
            GX_ERROR(GX_ERR_NULL_POINTER, "The matrix has NULL data pointer");
        return m;
    }
    case gx::arr::KIND_IMAGE: {
        const PxlImage* img = (const PxlImage*)arr;
        if (!header) GX_ERROR(GX_ERR_NULL_POINTER, "Null header pointer");
        if (!img->imageData) GX_ERROR(GX_ERR_NULL_POINTER, "The image has NULL data pointer");
        int image_coi = img->roi ? img->roi->coi : 0;
        // A caller that passes no coi cannot learn that one channel is selected, so such an image
        // is refused rather than handed out as whole pixels.
        if (image_coi && !coi)
            GX_ERROR(GX_ERR_COI_UNSUPPORTED, "COI is not supported by the function");
        int type = gx::arr::imageType(img);
        GxRect r = imageRect(img);
        // Start of the ROI: with 3-byte pixels, widthStep 64 and a ROI at (2, 1) the offset is 64
        // + 6 = 70.
        uchar* data = (uchar*)img->imageData + (size_t)r.y * img->widthStep +
                      (size_t)r.x * GX_ELEM_SIZE(type);
        gxInitMatHeader(header, r.height, r.width, type, data, img->widthStep);
        if (coi) *coi = image_coi;
        return header;
    }
    case gx::arr::KIND_MATND: {
        const GxMatND* m = (const GxMatND*)arr;
        if (!allowND) GX_ERROR(GX_ERR_BAD_ARG, "n-dimensional arrays are not supported here");
        if (!header) GX_ERROR(GX_ERR_NULL_POINTER, "Null header pointer");
        if (!m->data.ptr) GX_ERROR(GX_ERR_NULL_POINTER, "The array has NULL data pointer");
        int esz = GX_ELEM_SIZE(m->type);
        // One or two dimensions map directly and may have gaps between rows, as long as the
        // elements of a row are adjacent. A 1-d array becomes a column.
        if (m->dims <= 2 && (m->dims == 1 || m->dim[1].step == esz)) {
            int cols = m->dims == 1 ? 1 : m->dim[1].size;
            return gxInitMatHeader(header, m->dim[0].size, cols, m->type, m->data.ptr,
                                   m->dim[0].step);
        }
        if (!GX_IS_MAT_CONT(m->type))
            GX_ERROR(GX_ERR_BAD_ARG, "Only continuous nD arrays are supported here");
        // Dimension 0 stays the rows and the others are folded into columns: 2 x 3 x 4 becomes 2 x
        // 12. The 64-bit product lets the check below see values past INT_MAX.
        int64_t cols = 1;
        for (int i = 1; i < m->dims; i++) cols *= m->dim[i].size;
        if (cols > INT_MAX) GX_ERROR(GX_ERR_BAD_SIZE, "The array is too large for a matrix");
        return gxInitMatHeader(header, m->dim[0].size, (int)cols, m->type, m->data.ptr);
    }
    default:
        if (!arr) GX_ERROR(GX_ERR_NULL_POINTER, "NULL array pointer is passed");
        GX_ERROR(GX_ERR_BAD_ARG, "Unrecognized or unsupported array type");
    }
}

// An image is returned itself, with its ROI and COI, and image_header is left alone. Anything else
// goes through gxGetMat without n-d support, and image_header then points at the matrix's data.
PxlImage* gxGetImage(const GxArr* arr, PxlImage* image_header) {
    if (kindOf(arr) == gx::arr::KIND_IMAGE) return (PxlImage*)arr;
    if (!image_header) GX_ERROR(GX_ERR_NULL_POINTER, "Null header pointer");
    GxMat stub;
    const GxMat* m = gxGetMat(arr, &stub, nullptr, 0);
    if (!m->data.ptr) GX_ERROR(GX_ERR_NULL_POINTER, "The matrix has NULL data pointer");
    gxInitImageHeader(image_header, GxSize(m->cols, m->rows), gxDepthToPxlDepth(m->type),
                      GX_MAT_CN(m->type));
    gxSetData(image_header, m->data.ptr, m->step);
    return image_header;
}

// The rectangle is relative to the ROI when arr is an image. A COI is accepted but dropped: the
// view covers all channels. Zero width or height is allowed.
GxMat* gxGetSubRect(const GxArr* arr, GxMat* submat, GxRect rect) {
    if (!submat) GX_ERROR(GX_ERR_NULL_POINTER, "Null header pointer");
    GxMat stub;
    int coi;
    const GxMat* m = gxGetMat(arr, &stub, &coi);
    // The sums are taken in 64 bits, so a large x plus width cannot wrap around and pass the test.
    if (rect.x < 0 || rect.y < 0 || rect.width < 0 || rect.height < 0 ||
        (int64_t)rect.x + rect.width > m->cols || (int64_t)rect.y + rect.height > m->rows)
        GX_ERROR(GX_ERR_BAD_SIZE, "The rectangle is not inside the array");
    uchar* data = m->data.ptr + (size_t)rect.y * m->step + (size_t)rect.x * GX_ELEM_SIZE(m->type);
    setView(submat, m, rect.height, rect.width, m->step, data);
    return submat;
}

GxMat* gxGetRows(const GxArr* arr, GxMat* submat, int start_row, int end_row, int delta_row) {
    if (!submat) GX_ERROR(GX_ERR_NULL_POINTER, "Null header pointer");
    GxMat stub;
    int coi;
    const GxMat* m = gxGetMat(arr, &stub, &coi);
    if (start_row < 0 || end_row < start_row || end_row > m->rows || delta_row <= 0)
        GX_ERROR(GX_ERR_OUT_OF_RANGE, "The row range is out of range");
    // Rounds up, so a last partial stride still yields its first row: start 0, end 10 and delta 3
    // give (10 + 2) / 3 = 4 rows, namely 0, 3, 6 and 9.
    int rows = (end_row - start_row + delta_row - 1) / delta_row;
    int64_t step = (int64_t)m->step * delta_row;
    if (step > INT_MAX) GX_ERROR(GX_ERR_BAD_STEP, "The row step is too large");
    setView(submat, m, rows, m->cols, (int)step, m->data.ptr + (size_t)start_row * m->step);
    return submat;
}

GxMat* gxGetRow(const GxArr* arr, GxMat* submat, int row) {
    return gxGetRows(arr, submat, row, row + 1, 1);
}

GxMat* gxGetCols(const GxArr* arr, GxMat* submat, int start_col, int end_col) {
    if (!submat) GX_ERROR(GX_ERR_NULL_POINTER, "Null header pointer");
    GxMat stub;
    int coi;
    const GxMat* m = gxGetMat(arr, &stub, &coi);
    if (start_col < 0 || end_col < start_col || end_col > m->cols)
        GX_ERROR(GX_ERR_OUT_OF_RANGE, "The column range is out of range");
    setView(submat, m, m->rows, end_col - start_col, m->step,
            m->data.ptr + (size_t)start_col * GX_ELEM_SIZE(m->type));
    return submat;
}

GxMat* gxGetCol(const GxArr* arr, GxMat* submat, int col) {
    return gxGetCols(arr, submat, col, col + 1);
}

// Reinterprets the same data; zero for new_cn or new_rows keeps the current value. Changing the
// channels regroups values within each row, which works with gaps between rows. Changing the rows
// moves the row boundaries and so needs continuous data.
GxMat* gxReshape(const GxArr* arr, GxMat* header, int new_cn, int new_rows) {
    if (!header) GX_ERROR(GX_ERR_NULL_POINTER, "Null header pointer");
    GxMat stub;
    int coi;
    const GxMat* m = gxGetMat(arr, &stub, &coi, 1);
    int cn = GX_MAT_CN(m->type);
    if (new_cn == 0) new_cn = cn;
    if (new_cn < 1 || new_cn > GX_CN_MAX) GX_ERROR(GX_ERR_BAD_CHANNELS, "Bad number of channels");
    int64_t row_width = (int64_t)m->cols * cn; // channel values per row
    int rows = m->rows, step = m->step;
    if (new_rows != 0 && new_rows != m->rows) {
        if (new_rows < 0) GX_ERROR(GX_ERR_OUT_OF_RANGE, "Negative number of rows");
        if (!GX_IS_MAT_CONT(m->type))
            GX_ERROR(GX_ERR_BAD_STEP,
                     "The matrix is not continuous, thus its number of rows can not be changed");
        // Four rows of 6 single-channel elements hold 24 values: new_rows = 3 gives a row width of
        // 8, and new_cn = 2 then makes 4 columns.
        int64_t total = row_width * m->rows;
        if (total % new_rows != 0)
            GX_ERROR(GX_ERR_BAD_ARG, "The total number of matrix elements is not divisible by "
                                     "the new number of rows");
        rows = new_rows;
        row_width = total / new_rows;
    }
    if (row_width % new_cn != 0)
        GX_ERROR(GX_ERR_BAD_ARG, "The total width is not divisible by the new number of channels");
    int new_type = GX_MAKETYPE(GX_MAT_DEPTH(m->type), new_cn);
    int cols = (int)(row_width / new_cn);
    // With the row count unchanged the old step stays valid, padding included. New rows are
    // packed, and a single row takes its own width as the step.
    if (rows != m->rows || rows <= 1) step = cols * GX_ELEM_SIZE(new_type);
    uchar* data = m->data.ptr;
    GxMat tmp = *m;
    tmp.type = (tmp.type & ~GX_MAT_TYPE_MASK) | new_type;
    setView(header, &tmp, rows, cols, step, data);
    return header;
}

// ---- shape queries ----------------------------------------------------------------

GxSize gxGetSize(const GxArr* arr) {
    switch (kindOf(arr)) {
    case gx::arr::KIND_MAT:
        return GxSize(((const GxMat*)arr)->cols, ((const GxMat*)arr)->rows);
    case gx::arr::KIND_IMAGE: {
        GxRect r = imageRect((const PxlImage*)arr);
        return GxSize(r.width, r.height);
    }
    case gx::arr::KIND_MATND: {
        const GxMatND* m = (const GxMatND*)arr;
        if (m->dims > 2) GX_ERROR(GX_ERR_BAD_ARG, "The array has more than two dimensions");
        return GxSize(m->dims == 2 ? m->dim[1].size : 1, m->dim[0].size);
    }
    default:
        GX_ERROR(GX_ERR_BAD_ARG, "Array should be GxMat or PxlImage");
    }
}

int gxGetElemType(const GxArr* arr) {
    switch (kindOf(arr)) {
    case gx::arr::KIND_MAT:
    case gx::arr::KIND_MATND:
        // One cast serves both headers, which relies on type being at the same place in GxMat and
        // GxMatND.
        return GX_MAT_TYPE(((const GxMat*)arr)->type);
    case gx::arr::KIND_IMAGE:
        return gx::arr::imageType((const PxlImage*)arr);
    case gx::arr::KIND_SPARSE:
        return GX_MAT_TYPE(((const GxSparseMat*)arr)->type);
    default:
        GX_ERROR(GX_ERR_BAD_ARG, "Unrecognized or unsupported array type");
    }
}

// Sizes are written outermost first, so height precedes width, the reverse of GxSize. A non-null
// sizes must have room for every dimension; null asks for the count alone.
int gxGetDims(const GxArr* arr, int* sizes) {
    switch (kindOf(arr)) {
    case gx::arr::KIND_MAT:
    case gx::arr::KIND_IMAGE: {
        GxSize s = gxGetSize(arr);
        if (sizes) {
            sizes[0] = s.height;
            sizes[1] = s.width;
        }
        return 2;
    }
    case gx::arr::KIND_MATND: {
        const GxMatND* m = (const GxMatND*)arr;
        if (sizes)
            for (int i = 0; i < m->dims; i++) sizes[i] = m->dim[i].size;
        return m->dims;
    }
    case gx::arr::KIND_SPARSE: {
        const GxSparseMat* m = (const GxSparseMat*)arr;
        if (sizes)
            for (int i = 0; i < m->dims; i++) sizes[i] = m->size[i];
        return m->dims;
    }
    default:
        GX_ERROR(GX_ERR_BAD_ARG, "Unrecognized or unsupported array type");
    }
}

int gxGetDimSize(const GxArr* arr, int index) {
    int sizes[GX_MAX_DIM];
    int dims = gxGetDims(arr, sizes);
    if (index < 0 || index >= dims) GX_ERROR(GX_ERR_OUT_OF_RANGE, "bad dimension index");
    return sizes[index];
}

// Any output may be null. An image gives the start and size of its ROI, with no sign of a COI; an
// array of more than two dimensions gives the folded shape from gxGetMat.
void gxGetRawData(const GxArr* arr, uchar** data, int* step, GxSize* roi_size) {
    GxMat stub;
    int coi;
    const GxMat* m = gxGetMat(arr, &stub, &coi, 1);
    if (data) *data = m->data.ptr;
    if (step) *step = m->step;
    if (roi_size) *roi_size = GxSize(m->cols, m->rows);
}
