// Matrix, n-dimensional and image headers: creation, data, release, ROI and COI.
#include <algorithm>
#include <climits>
#include <cstring>

#include "array_impl.hpp"
#include "gycore/persistence.h"
#include "gycore/sparse.h"

namespace {

// Counted data: the counter sits in front of the elements, one alignment unit ahead.
constexpr size_t kCounterSlot = 64;

// The returned pointer lies 64 bytes into the block, while refcount points at the block's start.
// That start is what has to be freed, so dropCounted frees through the counter and not through the
// data pointer.
uchar* allocCounted(size_t bytes, int** refcount) {
    uchar* block = (uchar*)gxAlloc(kCounterSlot + bytes);
    *refcount = (int*)block;
    **refcount = 1;
    return block + kCounterSlot;
}

// Only the last holder frees the block. A null counter means the header does not own its data, and
// nothing is freed. The header's own pointer is cleared in either case, so a second call does
// nothing.
void dropCounted(int** refcount) {
    if (*refcount && --**refcount == 0) gxFree_(*refcount);
    *refcount = nullptr;
}

// cols x element size, refused when it does not fit a row step.
int minStep(int cols, int type) {
    // The product is formed in 64 bits so that the check sees the true value: 1000000000 columns
    // of 4 bytes make 4000000000, which an int cannot hold.
    int64_t s = (int64_t)cols * GX_ELEM_SIZE(type);
    if (s > INT_MAX) GX_ERROR(GX_ERR_NO_MEMORY, "Too big buffer is allocated");
    return (int)s;
}

// The last row needs only its elements, not a full step: 3 rows of 10 bytes with step 16 take 16 *
// 2 + 10 = 42 bytes. A step of 0 is taken as the packed one, and no rows means no bytes.
size_t matDataSize(const GxMat* m) {
    int step = m->step ? m->step : minStep(m->cols, m->type);
    return m->rows ? (size_t)step * (m->rows - 1) + (size_t)minStep(m->cols, m->type) : 0;
}

// Sums the offset of the last element and adds one element: a 2 x 3 array of 4-byte elements with
// steps 12 and 4 takes 4 + 12 * 1 + 4 * 2 = 24 bytes. Any empty dimension makes the whole array
// empty.
size_t matNDDataSize(const GxMatND* m) {
    size_t extent = GX_ELEM_SIZE(m->type);
    for (int i = 0; i < m->dims; i++) {
        if (m->dim[i].size == 0) return 0;
        extent += (size_t)m->dim[i].step * (m->dim[i].size - 1);
    }
    return extent;
}

// Works from the last dimension outwards: sizes 2 x 3 x 4 with 4-byte elements give steps 48, 16
// and 4. The sizes and the type must be set before the call. Each step is checked before it is
// narrowed to int; the total size is not a step and may exceed that range.
void setContinuousSteps(GxMatND* m) {
    int64_t step = GX_ELEM_SIZE(m->type);
    for (int i = m->dims - 1; i >= 0; i--) {
        if (step > INT_MAX) GX_ERROR(GX_ERR_NO_MEMORY, "Too big buffer is allocated");
        m->dim[i].step = (int)step;
        step *= m->dim[i].size;
    }
    m->type |= GX_MAT_CONT_FLAG;
}

// Gives a new header its data; the header is freed when that fails.
template <typename Hdr> Hdr* withData(Hdr* hdr) {
    // Until the data exists the header is the only thing to free, so gxFree_ is enough here; the
    // error then goes on to the caller.
    try {
        gxCreateData(hdr);
    } catch (...) {
        gxFree_(hdr);
        throw;
    }
    return hdr;
}

// The low byte of the depth holds the bits per channel, and the shift turns them into bytes: width
// 5 with 3 channels of 16 bits gives 5 * 3 * 2 = 30. Width, channels and depth must already be set
// in the header.
int imageMinStep(const PxlImage* img) {
    int64_t s = (int64_t)img->width * img->nChannels * ((img->depth & 255) >> 3);
    if (s > INT_MAX) GX_ERROR(GX_ERR_NO_MEMORY, "Too big buffer is allocated");
    return (int)s;
}

// The cast drops const, so functions that take a const image call this for the check alone and
// keep using their own pointer.
PxlImage* checkedImage(const void* arr) {
    if (!arr) GX_ERROR(GX_ERR_NULL_POINTER, "Null image pointer");
    if (!GX_IS_IMAGE_HDR(arr)) GX_ERROR(GX_ERR_BAD_ARG, "The argument is not an image header");
    return (PxlImage*)arr;
}

} // namespace

namespace gx {
namespace arr {

// Null and unrecognised headers both give KIND_NONE, which the switches in the functions below
// handle in their default branch.
Kind kindOf(const void* arr) {
    if (!arr) return KIND_NONE;
    if (GX_IS_MAT_HDR_Z(arr)) return KIND_MAT;
    if (GX_IS_MATND_HDR(arr)) return KIND_MATND;
    if (GX_IS_IMAGE_HDR(arr)) return KIND_IMAGE;
    if (GX_IS_SPARSE_MAT_HDR(arr)) return KIND_SPARSE;
    return KIND_NONE;
}

// Joins the image's depth and channel count into one matrix type. Both are checked first, because
// a header may have been filled in by hand.
int imageType(const PxlImage* img) {
    int depth = gxPxlDepthToDepth(img->depth);
    if (depth < 0) GX_ERROR(GX_ERR_BAD_DEPTH, "Unsupported image depth");
    if (img->nChannels < 1 || img->nChannels > GX_CN_MAX)
        GX_ERROR(GX_ERR_BAD_CHANNELS, "Unsupported number of channels");
    return GX_MAKETYPE(depth, img->nChannels);
}

} // namespace arr
} // namespace gx

using gx::arr::kindOf;

// An unknown depth gives -1 rather than an error, so each caller tests for a negative result and
// raises its own.
int gxPxlDepthToDepth(int pxl_depth) {
    switch (pxl_depth) {
    case PXL_DEPTH_8U:
        return GX_8U;
    case PXL_DEPTH_8S:
        return GX_8S;
    case PXL_DEPTH_16U:
        return GX_16U;
    case PXL_DEPTH_16S:
        return GX_16S;
    case PXL_DEPTH_32S:
        return GX_32S;
    case PXL_DEPTH_32F:
        return GX_32F;
    case PXL_DEPTH_64F:
        return GX_64F;
    default:
        return -1;
    }
}

int gxDepthToPxlDepth(int depth) {
    // Indexed by the depth code, so the entries must stay in the order of the codes GX_8U to
    // GX_64F.
    static const int table[] = {PXL_DEPTH_8U,  PXL_DEPTH_8S,  PXL_DEPTH_16U, PXL_DEPTH_16S,
                                PXL_DEPTH_32S, PXL_DEPTH_32F, PXL_DEPTH_64F};
    int d = GX_MAT_DEPTH(depth);
    if (d > GX_64F) GX_ERROR(GX_ERR_BAD_DEPTH, "The depth has no image form");
    return table[d];
}

// ---- GxMat --------------------------------------------------------------------

GxMat* gxInitMatHeader(GxMat* mat, int rows, int cols, int type, void* data, int step) {
    if (!mat) GX_ERROR(GX_ERR_NULL_POINTER, "Null header pointer");
    if (rows < 0 || cols < 0) GX_ERROR(GX_ERR_BAD_SIZE, "Negative number of rows or columns");
    type = GX_MAT_TYPE(type);
    int min_step = minStep(cols, type);
    // Both markers ask for packed rows. An explicit step may be shorter than a row only when there
    // is at most one row, since it is then never used to reach another.
    if (step == GX_AUTOSTEP || step == 0) {
        step = min_step;
    } else if (step < min_step && rows > 1) {
        GX_ERROR(GX_ERR_BAD_STEP, "The row step is smaller than a row");
    }
    // Rows are continuous when no padding separates them, which holds trivially for at most one
    // row.
    mat->type = GX_MAT_MAGIC_VAL | type | (rows <= 1 || step == min_step ? GX_MAT_CONT_FLAG : 0);
    mat->step = step;
    mat->rows = rows;
    mat->cols = cols;
    mat->data.ptr = (uchar*)data;
    // Without a counter the header only borrows data, so releasing it never frees the caller's
    // memory.
    mat->refcount = nullptr;
    mat->hdr_refcount = 0;
    return mat;
}

GxMat gxMat(int rows, int cols, int type, void* data) {
    GxMat m;
    gxInitMatHeader(&m, rows, cols, type, data, GX_AUTOSTEP);
    return m;
}

GxMat* gxCreateMatHeader(int rows, int cols, int type) {
    // The header is built on the stack first, so bad arguments raise an error before anything is
    // allocated.
    GxMat m;
    gxInitMatHeader(&m, rows, cols, type);
    GxMat* mat = (GxMat*)gxAlloc(sizeof(GxMat));
    *mat = m;
    // Set to 1 for an allocated header; gxInitMatHeader leaves 0 in one that the caller provides.
    mat->hdr_refcount = 1;
    return mat;
}

GxMat* gxCreateMat(int rows, int cols, int type) {
    return withData(gxCreateMatHeader(rows, cols, type));
}

GxMat* gxCloneMat(const GxMat* src) {
    if (!GX_IS_MAT_HDR_Z(src)) GX_ERROR(GX_ERR_BAD_ARG, "Bad matrix header");
    GxMat* mat = gxCreateMat(src->rows, src->cols, src->type);
    // A source without data still gives a clone with allocated data, whose elements are then not
    // filled in from anywhere.
    if (src->data.ptr) gxCopy(src, mat);
    return mat;
}

void gxReleaseMat(GxMat** pmat) {
    if (!pmat) GX_ERROR(GX_ERR_NULL_POINTER, "Null pointer to a matrix pointer");
    GxMat* mat = *pmat;
    if (!mat) return;
    // Both matrix kinds are accepted because gxReleaseMatND forwards here.
    if (kindOf(mat) != gx::arr::KIND_MAT && kindOf(mat) != gx::arr::KIND_MATND)
        GX_ERROR(GX_ERR_BAD_ARG, "Bad matrix header");
    // The data goes first, since the pointer to its counter is stored in the header freed next.
    // Other headers that share the counter keep the data alive.
    gxReleaseData(mat);
    gxFree_(mat);
    *pmat = nullptr;
}

// ---- GxMatND ------------------------------------------------------------------

GxMatND* gxInitMatNDHeader(GxMatND* mat, int dims, const int* sizes, int type, void* data) {
    if (!mat || !sizes) GX_ERROR(GX_ERR_NULL_POINTER, "Null header or size pointer");
    if (dims <= 0 || dims > GX_MAX_DIM)
        GX_ERROR(GX_ERR_OUT_OF_RANGE, "The number of dimensions is out of range");
    // The type has to be written before setContinuousSteps, which reads the element size from it
    // and adds the continuity flag.
    mat->type = GX_MATND_MAGIC_VAL | GX_MAT_TYPE(type);
    mat->dims = dims;
    for (int i = 0; i < dims; i++) {
        if (sizes[i] < 0) GX_ERROR(GX_ERR_BAD_SIZE, "Negative array size");
        mat->dim[i].size = sizes[i];
    }
    setContinuousSteps(mat);
    mat->data.ptr = (uchar*)data;
    mat->refcount = nullptr;
    mat->hdr_refcount = 0;
    return mat;
}

GxMatND* gxCreateMatNDHeader(int dims, const int* sizes, int type) {
    // As with gxCreateMatHeader, validation runs on a stack copy so that a failure leaves no
    // allocation behind.
    GxMatND m;
    gxInitMatNDHeader(&m, dims, sizes, type);
    GxMatND* mat = (GxMatND*)gxAlloc(sizeof(GxMatND));
    *mat = m;
    mat->hdr_refcount = 1;
    return mat;
}

GxMatND* gxCreateMatND(int dims, const int* sizes, int type) {
    return withData(gxCreateMatNDHeader(dims, sizes, type));
}

GxMatND* gxCloneMatND(const GxMatND* src) {
    if (!GX_IS_MATND_HDR(src)) GX_ERROR(GX_ERR_BAD_ARG, "Bad n-dimensional array header");
    // The sizes sit between the steps in dim, so they are gathered into a plain array for the
    // call. The clone is packed even when the source has padding.
    int sizes[GX_MAX_DIM];
    for (int i = 0; i < src->dims; i++) sizes[i] = src->dim[i].size;
    GxMatND* mat = gxCreateMatND(src->dims, sizes, src->type);
    if (src->data.ptr) gxCopy(src, mat);
    return mat;
}

void gxReleaseMatND(GxMatND** pmat) {
    gxReleaseMat((GxMat**)pmat);
}

// ---- PxlImage -----------------------------------------------------------------

PxlImage* gxInitImageHeader(PxlImage* image, GxSize size, int depth, int channels, int origin,
                            int align) {
    if (!image) GX_ERROR(GX_ERR_NULL_POINTER, "Null image pointer");
    if (size.width < 0 || size.height < 0) GX_ERROR(GX_ERR_BAD_SIZE, "Negative image size");
    if (gxPxlDepthToDepth(depth) < 0) GX_ERROR(GX_ERR_BAD_DEPTH, "Unsupported image depth");
    if (channels < 1 || channels > GX_CN_MAX)
        GX_ERROR(GX_ERR_BAD_CHANNELS, "Unsupported number of channels");
    // Any alignment other than 4 or 8 is silently replaced by the default.
    if (align != 4 && align != 8) align = PXL_DEFAULT_ALIGN;
    std::memset(image, 0, sizeof(*image));
    image->nSize = (int)sizeof(PxlImage);
    image->nChannels = channels;
    image->depth = depth;
    image->origin = origin;
    image->align = align;
    image->width = size.width;
    image->height = size.height;
    // Rounds the row up to a multiple of align, which works because align is a power of two: 15
    // bytes with align 4 give (15 + 3) & -4 = 16.
    int64_t step = ((int64_t)imageMinStep(image) + align - 1) & -(int64_t)align;
    // The step is tested first, so the product of two int-range values fits in 64 bits. The whole
    // image must stay within INT_MAX because imageSize is an int.
    if (step > INT_MAX || step * size.height > INT_MAX)
        GX_ERROR(GX_ERR_NO_MEMORY, "Too big buffer is allocated");
    image->widthStep = (int)step;
    image->imageSize = (int)(step * size.height);
    return image;
}

PxlImage* gxCreateImageHeader(GxSize size, int depth, int channels) {
    PxlImage hdr;
    gxInitImageHeader(&hdr, size, depth, channels);
    PxlImage* img = (PxlImage*)gxAlloc(sizeof(PxlImage));
    *img = hdr;
    return img;
}

PxlImage* gxCreateImage(GxSize size, int depth, int channels) {
    return withData(gxCreateImageHeader(size, depth, channels));
}

PxlImage* gxCloneImage(const PxlImage* src) {
    checkedImage(src);
    PxlImage* img = (PxlImage*)gxAlloc(sizeof(PxlImage));
    *img = *src;
    // The struct copy duplicated the source's pointers. They are cleared before anything can fail,
    // or the cleanup below would free the source's ROI and data; gxCreateData also refuses a
    // header that already has data.
    img->roi = nullptr;
    img->imageData = img->imageDataOrigin = nullptr;
    try {
        if (src->roi) {
            img->roi = (PxlROI*)gxAlloc(sizeof(PxlROI));
            *img->roi = *src->roi;
        }
        if (src->imageData) {
            gxCreateData(img);
            // The copied header has the same row step and image size, so the bytes are copied
            // whole, row padding included and regardless of the ROI.
            std::memcpy(img->imageData, src->imageData, (size_t)src->imageSize);
        }
    } catch (...) {
        gxReleaseImage(&img);
        throw;
    }
    return img;
}

void gxReleaseImageHeader(PxlImage** pimage) {
    if (!pimage) GX_ERROR(GX_ERR_NULL_POINTER, "Null pointer to an image pointer");
    PxlImage* img = *pimage;
    if (!img) return;
    checkedImage(img);
    // The ROI belongs to the header and goes with it. Pixel data is not freed here; gxReleaseImage
    // does that first.
    gxFree_(img->roi);
    gxFree_(img);
    *pimage = nullptr;
}

void gxReleaseImage(PxlImage** pimage) {
    if (!pimage) GX_ERROR(GX_ERR_NULL_POINTER, "Null pointer to an image pointer");
    if (!*pimage) return;
    // Data must go before the header that points to it; gxReleaseImageHeader then clears the
    // caller's pointer.
    gxReleaseData(checkedImage(*pimage));
    gxReleaseImageHeader(pimage);
}

// ---- generic ------------------------------------------------------------------

void gxRelease(void** struct_ptr) {
    if (!struct_ptr) GX_ERROR(GX_ERR_NULL_POINTER, "Null pointer to an object pointer");
    if (!*struct_ptr) return;
    switch (kindOf(*struct_ptr)) {
    case gx::arr::KIND_MAT:
    case gx::arr::KIND_MATND:
        gxReleaseMat((GxMat**)struct_ptr);
        break;
    case gx::arr::KIND_IMAGE:
        gxReleaseImage((PxlImage**)struct_ptr);
        break;
    case gx::arr::KIND_SPARSE:
        gxReleaseSparseMat((GxSparseMat**)struct_ptr);
        break;
    default: {
        // Other objects are released through their registered type.
        GxTypeInfo* info = gxTypeOf(*struct_ptr);
        if (!info || !info->release) GX_ERROR(GX_ERR_BAD_ARG, "Unknown object type");
        info->release(struct_ptr);
        *struct_ptr = nullptr;
    }
    }
}

void gxCreateData(GxArr* arr) {
    switch (kindOf(arr)) {
    case gx::arr::KIND_MAT: {
        GxMat* m = (GxMat*)arr;
        if (m->data.ptr) GX_ERROR(GX_ERR_BAD_ARG, "Data is already allocated");
        // A header with step 0 gets the packed step here, so that later row addressing agrees with
        // the size allocated.
        if (!m->step) m->step = minStep(m->cols, m->type);
        m->data.ptr = allocCounted(matDataSize(m), &m->refcount);
        break;
    }
    case gx::arr::KIND_MATND: {
        GxMatND* m = (GxMatND*)arr;
        if (m->data.ptr) GX_ERROR(GX_ERR_BAD_ARG, "Data is already allocated");
        m->data.ptr = allocCounted(matNDDataSize(m), &m->refcount);
        break;
    }
    case gx::arr::KIND_IMAGE: {
        PxlImage* img = (PxlImage*)arr;
        if (img->imageData) GX_ERROR(GX_ERR_BAD_ARG, "Data is already allocated");
        // Image data has no counter. imageDataOrigin keeps the address to free, separately from
        // imageData, which may point to memory the image does not own.
        img->imageDataOrigin = (char*)gxAlloc((size_t)img->imageSize);
        img->imageData = img->imageDataOrigin;
        break;
    }
    default:
        GX_ERROR(GX_ERR_BAD_ARG, "Unrecognized or unsupported array type");
    }
}

void gxReleaseData(GxArr* arr) {
    switch (kindOf(arr)) {
    case gx::arr::KIND_MAT: {
        GxMat* m = (GxMat*)arr;
        // The data pointer is cleared even when other headers still share the block; only this
        // header's hold on it ends.
        m->data.ptr = nullptr;
        dropCounted(&m->refcount);
        break;
    }
    case gx::arr::KIND_MATND: {
        GxMatND* m = (GxMatND*)arr;
        m->data.ptr = nullptr;
        dropCounted(&m->refcount);
        break;
    }
    case gx::arr::KIND_IMAGE: {
        PxlImage* img = (PxlImage*)arr;
        // Only imageDataOrigin is freed. Data attached by gxSetData is recorded in imageData alone
        // and so stays with the caller.
        gxFree_(img->imageDataOrigin);
        img->imageData = img->imageDataOrigin = nullptr;
        break;
    }
    default:
        GX_ERROR(GX_ERR_BAD_ARG, "Unrecognized or unsupported array type");
    }
}

void gxSetData(GxArr* arr, void* data, int step) {
    switch (kindOf(arr)) {
    case gx::arr::KIND_MAT: {
        GxMat* m = (GxMat*)arr;
        // Releasing first drops this header's hold on its old data and leaves refcount null, so
        // the new data is treated as borrowed.
        gxReleaseData(m);
        int min_step = minStep(m->cols, m->type);
        if (step == GX_AUTOSTEP || step == 0) step = min_step;
        // The step matters only when there is data and a second row to reach.
        if (step < min_step && m->rows > 1 && data)
            GX_ERROR(GX_ERR_BAD_STEP, "The row step is smaller than a row");
        m->step = step;
        m->data.ptr = (uchar*)data;
        // The old flag is cleared first, because the new step may add padding between the rows.
        m->type = (m->type & ~GX_MAT_CONT_FLAG) |
                  (m->rows <= 1 || step == min_step ? GX_MAT_CONT_FLAG : 0);
        break;
    }
    case gx::arr::KIND_MATND: {
        GxMatND* m = (GxMatND*)arr;
        gxReleaseData(m);
        // The step argument is not used for this kind: the new data is taken as packed, and steps
        // left from an earlier layout are replaced.
        setContinuousSteps(m);
        m->data.ptr = (uchar*)data;
        break;
    }
    case gx::arr::KIND_IMAGE: {
        PxlImage* img = (PxlImage*)arr;
        gxReleaseData(img);
        int min_step = imageMinStep(img);
        if (step == GX_AUTOSTEP || step == 0) step = min_step;
        if (step < min_step && img->height > 1 && data)
            GX_ERROR(GX_ERR_BAD_STEP, "The row step is smaller than a row");
        // The total is checked in 64 bits before the product below is stored in the int imageSize.
        if ((int64_t)step * img->height > INT_MAX)
            GX_ERROR(GX_ERR_NO_MEMORY, "Too big buffer is allocated");
        img->widthStep = step;
        img->imageSize = step * img->height;
        img->imageData = (char*)data;
        break;
    }
    default:
        GX_ERROR(GX_ERR_BAD_ARG, "Unrecognized or unsupported array type");
    }
}

// ---- ROI / COI ----------------------------------------------------------------

void gxSetImageROI(PxlImage* image, GxRect rect) {
    checkedImage(image);
    if (rect.width < 0 || rect.height < 0)
        GX_ERROR(GX_ERR_BAD_SIZE, "Negative size of the region of interest");
    // The rectangle is clipped to the image, in 64 bits so that x + width cannot overflow. For an
    // image 100 wide, x = -10 and width = 30 give x0 = 0 and x1 = 20, so the ROI is 20 wide.
    int64_t x0 = std::max<int64_t>(rect.x, 0), y0 = std::max<int64_t>(rect.y, 0);
    int64_t x1 = std::min<int64_t>((int64_t)rect.x + rect.width, image->width);
    int64_t y1 = std::min<int64_t>((int64_t)rect.y + rect.height, image->height);
    // A rectangle beyond the right or bottom edge ends up empty at that edge: x = 150 with image
    // width 100 gives xOffset 100 and width 0.
    x0 = std::min<int64_t>(x0, image->width);
    y0 = std::min<int64_t>(y0, image->height);
    // An existing ROI is reused and keeps its COI; a new one starts with no channel selected.
    if (!image->roi) {
        image->roi = (PxlROI*)gxAlloc(sizeof(PxlROI));
        image->roi->coi = 0;
    }
    image->roi->xOffset = (int)x0;
    image->roi->yOffset = (int)y0;
    image->roi->width = (int)std::max<int64_t>(x1 - x0, 0);
    image->roi->height = (int)std::max<int64_t>(y1 - y0, 0);
}

// The COI is stored in the ROI, so this clears the channel selection as well.
void gxResetImageROI(PxlImage* image) {
    checkedImage(image);
    gxFree_(image->roi);
    image->roi = nullptr;
}

GxRect gxGetImageROI(const PxlImage* image) {
    checkedImage(image);
    if (!image->roi) return GxRect(0, 0, image->width, image->height);
    return GxRect(image->roi->xOffset, image->roi->yOffset, image->roi->width, image->roi->height);
}

void gxSetImageCOI(PxlImage* image, int coi) {
    checkedImage(image);
    // Values from 1 to nChannels select a channel and 0 selects none, so nChannels itself is
    // valid.
    if (coi < 0 || coi > image->nChannels)
        GX_ERROR(GX_ERR_OUT_OF_RANGE, "The channel of interest is out of range");
    if (!image->roi) {
        // No ROI already means no selected channel, so there is nothing to store.
        if (coi == 0) return;
        image->roi = (PxlROI*)gxAlloc(sizeof(PxlROI));
        *image->roi = PxlROI{0, 0, 0, image->width, image->height};
    }
    // Setting 0 on an existing ROI clears only the channel; the rectangle stays in force.
    image->roi->coi = coi;
}

int gxGetImageCOI(const PxlImage* image) {
    checkedImage(image);
    return image->roi ? image->roi->coi : 0;
}
